#pragma once
// The computer's own credentials: the device key, DPoP proofs, the vault
// record and the token state of a paired computer.

#include "async.h"
#include "error.h"
#include "http.h"
#include "records.h"

#include <QCoroTask>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace auth {

using Bytes = std::vector<std::uint8_t>;

// The device's P-256 key pair: the secret scalar and the public point, each
// coordinate 32 bytes big-endian. It has no printing operator on purpose.
class DeviceKey {
public:
    // The key of a 32-byte big-endian scalar, or none when it is 0 or not
    // below the group order.
    static std::optional<DeviceKey> from_scalar(const std::array<std::uint8_t, 32>& scalar);

    const std::array<std::uint8_t, 32>& secret() const { return secret_; }
    const std::array<std::uint8_t, 32>& x() const { return x_; }
    const std::array<std::uint8_t, 32>& y() const { return y_; }

private:
    DeviceKey() = default;
    std::array<std::uint8_t, 32> secret_{};
    std::array<std::uint8_t, 32> x_{};
    std::array<std::uint8_t, 32> y_{};
};

// Fills the buffer with random bytes, or fails with "no random numbers: {}".
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// The operating system's random source.
Status system_random(std::span<std::uint8_t> out);

Result<DeviceKey> new_key();
Result<DeviceKey> new_key(const RandomSource& random);

// Unpadded URL-safe base64.
std::string base64url(std::span<const std::uint8_t> bytes);
std::string base64url(std::string_view bytes);
// The strict decoder of stored key text: only the 64 URL-safe characters.
Result<Bytes> from_base64url(std::string_view text);

// The device key of stored key text.
Result<DeviceKey> key_from_text(std::string_view text);

// ES256 with a deterministic nonce: r then s, 32 bytes each.
Result<std::array<std::uint8_t, 64>> sign(const DeviceKey& key, std::string_view message);

// A DPoP proof for one request, stamped with the clock's wall-clock time.
Result<std::string> proof(const DeviceKey& key, std::string_view method, std::string_view url,
                          const async::Clock& clock = async::real_clock());

// Where the vault record is kept: the Secret Service, unless a test swaps it.
class Vault {
public:
    virtual ~Vault() = default;
    // The stored secret; none when there is no entry or no vault.
    virtual std::optional<std::string> read() = 0;
    // Creates or replaces the entry.
    virtual Status write(const std::string& secret) = 0;
    // Deletes the entry; failures are nobody's business.
    virtual void erase() = 0;
};

std::shared_ptr<Vault> secret_service_vault();
std::shared_ptr<Vault> vault();
void use_vault(std::shared_ptr<Vault> vault);

// The kind of an agent's own computer, and the default kind.
std::string personal();

} // namespace auth

// The vault record: what a computer needs to stay paired. `key` and
// `refresh_token` are secrets; there is no printing operator.
struct Credentials {
    std::string engine_url;
    std::string device_id;
    std::string kind = auth::personal();
    std::string key;
    std::string refresh_token;

    bool operator==(const Credentials&) const = default;

    // The vault calls block until the vault answers, so each runs on a thread
    // of its own, which nothing waits for at exit, while the caller awaits it.
    // The stored record; none on any failure.
    static QCoro::Task<std::optional<Credentials>> load();
    // Creates or replaces the stored record.
    QCoro::Task<Status> save() const;
    // Deletes the stored record; failures are ignored.
    static QCoro::Task<> forget();

    // The device key of `key`.
    Result<auth::DeviceKey> signing_key() const;
};

Status read_value(const json::Value& v, Credentials& out);

namespace auth {
// The vault's JSON text: compact, members in declared order.
std::string vault_text(const Credentials& credentials);
// The record of a vault text, or none.
std::optional<Credentials> from_vault_text(std::string_view text);
} // namespace auth

// The token state of a paired computer. `token` is a secret.
struct Paired {
    Credentials credentials;
    // The current access token; empty means none yet.
    std::string token;
    // When the access token expires, on a clock that counts suspended time.
    async::BootInstant expires;

    // Fresh from the vault: no token, so the first call exchanges one.
    static Paired from_vault(Credentials credentials, const async::Clock& clock);

    // A valid access token, running the token exchange when the cached one
    // is missing or within 90 seconds of expiry. Call it with the engine's
    // lock held.
    QCoro::Task<Result<std::string>> access_token(HttpClient http, const async::Clock& clock);
    // The token exchange: the refresh token and a DPoP proof buy a new
    // access token; the new refresh token is saved before it is used.
    QCoro::Task<Result<std::string>> refresh(HttpClient http, const async::Clock& clock);
};

namespace auth {

// The present instant plus a number of seconds, held at the clock's end
// rather than overflowing.
async::BootInstant expiry(async::BootInstant now, std::uint64_t seconds);

// Reads the answer of the pairing or the token exchange.
QCoro::Task<Result<Tokens>> answer(http::Reply& reply);

// The pairing exchange: a new device key and a 6-digit code become a device
// id, tokens and a saved vault record.
QCoro::Task<Result<Paired>> pair(HttpClient http, std::string engine_url, std::string code,
                                 std::string device_name,
                                 const async::Clock& clock = async::real_clock());

} // namespace auth
