#pragma once
// The vault record of a paired computer and where it is kept.

#include "async/channel.h"
#include "auth/keys.h"
#include "error.h"
#include "json.h"

#include <QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace auth {

// Where the vault record is kept: the Secret Service, unless a test swaps it.
class Vault {
public:
    virtual ~Vault() = default;
    // The stored secret; none when there is no entry or no vault.
    virtual std::optional<std::string> read() = 0;
    // Creates or replaces the entry.
    virtual Status write(const std::string& secret) = 0;
    // Deletes the entry; a missing entry counts as deleted.
    virtual Status erase() = 0;
};

std::shared_ptr<Vault> secret_service_vault();
std::shared_ptr<Vault> vault();
void use_vault(std::shared_ptr<Vault> vault);

// The kind of an agent's own computer, and the default kind.
std::string personal();

// What went wrong in a failed save, as the agent is told it: the vault's own
// words for a refusal, the whole text when there is no vault.
std::string vault_cause(const Error& error);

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
    // The same without waiting: the outcome arrives on the receiver.
    async::Receiver<Status> start_save() const;
    // Deletes the stored record; no record counts as deleted.
    static QCoro::Task<Status> forget();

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
