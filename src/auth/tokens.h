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
    // Why the vault does not hold `credentials` yet: a token exchange whose
    // save failed still gave its token. None once the vault has them.
    std::optional<std::string> unsaved = std::nullopt;

    // Fresh from the vault: no token, so the first call exchanges one.
    static Paired from_vault(Credentials credentials, const async::Clock& clock);

    // A valid access token, running the token exchange when the cached one
    // is missing or within 90 seconds of expiry. Call it with the engine's
    // lock held.
    QCoro::Task<Result<std::string>> access_token(HttpClient http, const async::Clock& clock);
    // The token exchange: the refresh token and a DPoP proof buy a new
    // access token. The new refresh token is saved before the access token is
    // used; when the vault refuses it, it is owed (`unsaved`) and saved again
    // before the next exchange.
    QCoro::Task<Result<std::string>> refresh(HttpClient http, const async::Clock& clock);
    // Saves credentials the vault refused; gives `unsaved` afterwards.
    QCoro::Task<std::optional<std::string>> save_owed();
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
