#pragma once
// The token state of a paired computer: the token exchange and the pairing.

#include "async/clock.h"
#include "auth/vault.h"
#include "error.h"
#include "http.h"
#include "records.h"

#include <QCoroTask>
#include <cstdint>
#include <optional>
#include <string>

struct Paired {
    Credentials credentials;
    // The current access token; empty means none yet.
    std::string token;
    // When the access token expires, on a clock that counts suspended time.
    async::BootInstant expires;
    // Why the vault does not hold `credentials` yet: empty while their first
    // save is under way, the vault's words once a save failed. None once the
    // vault has them.
    std::optional<std::string> unsaved = std::nullopt;

    // Fresh from the vault: no token, so the first call exchanges one.
    static Paired from_vault(Credentials credentials, const async::Clock& clock);

    // The cached access token while more than 90 seconds remain before it
    // expires; none when a token exchange is due.
    std::optional<std::string> valid_token(const async::Clock& clock) const;
    // Takes the answer of a token exchange and gives its access token. The
    // new refresh token replaces the spent one at once and is owed to the
    // vault (`unsaved`) until a save takes it; the access token is usable
    // meanwhile.
    std::string take(const Tokens& tokens, const async::Clock& clock);
};

namespace auth {

// The present instant plus a number of seconds, held at the clock's end
// rather than overflowing.
async::BootInstant expiry(async::BootInstant now, std::uint64_t seconds);

// Reads the answer of the pairing or the token exchange.
QCoro::Task<Result<Tokens>> answer(http::Reply& reply);

// The token exchange: the refresh token of these credentials and a DPoP proof
// made with their key buy new tokens. It changes nothing itself.
QCoro::Task<Result<Tokens>> exchange_tokens(HttpClient http, Credentials credentials,
                                            const async::Clock& clock);

// The pairing exchange: a new device key and a 6-digit code become a device
// id, tokens and a saved vault record.
QCoro::Task<Result<Paired>> pair(HttpClient http, std::string engine_url, std::string code,
                                 std::string device_name,
                                 const async::Clock& clock = async::real_clock());

} // namespace auth
