/*
 * Pairs this computer with the engine and trades refresh tokens for access tokens, keeping the
 * token state in `Paired`. Both network calls go through `exchange`, which signs a DPoP proof for
 * a POST to the exact URL and sends a sorted JSON body; `answer` then turns the reply into
 * `Tokens` or an error. `pair` makes a new key and saves the new `Credentials` to the vault before
 * it returns. `exchange_tokens` changes no state; its result goes to `Paired::take`, which swaps
 * in the new refresh token and marks it as owed to the vault. Expiry instants come from `expiry`,
 * which stops at the clock's end instead of overflowing.
 */
#include "auth/tokens.h"

#include "json.h"
#include "links.h"

namespace {

const std::string pair_path = "/v1/agent/pair";
const std::string token_path = "/v1/agent/token";

// The two unauthenticated calls: a DPoP proof and a sorted JSON body.
QCoro::Task<Result<http::Reply>> exchange(const HttpClient& http, const auth::DeviceKey& key,
                                          const std::string& url, const json::Value& body,
                                          const async::Clock& clock) {
    // The proof covers the method and this exact URL, so the same `url` string is used for the
    // request below; a proof that fails to build means nothing is sent.
    auto dpop = auth::proof(key, "POST", url, clock);
    if (!dpop)
        co_return dpop.error();
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("DPoP", std::move(*dpop));
    request.json = json::write_sorted(body);
    co_return co_await http->send(std::move(request));
}

// Strips the six ASCII whitespace characters from both ends only, so a pasted "  123456\n" becomes
// "123456"; text made only of whitespace gives an empty string.
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(space);
    // The length is inclusive of both ends: for " ab " first is 1 and last is 2, so two characters
    // are kept.
    return text.substr(first, last - first + 1);
}

} // namespace

Paired Paired::from_vault(Credentials credentials, const async::Clock& clock) {
    // An empty token with `expires` set to now makes `valid_token` give none, so the first call
    // runs a token exchange.
    return Paired{std::move(credentials), {}, clock.boot_now()};
}

std::optional<std::string> Paired::valid_token(const async::Clock& clock) const {
    // The comparison is strict: with expiry at now+100 s the token is still given, but at now+90 s
    // it is not.
    if (!token.empty() && clock.boot_now() + std::chrono::seconds(90) < expires)
        return token;
    return std::nullopt;
}

std::string Paired::take(const Tokens& tokens, const async::Clock& clock) {
    // The old refresh token is spent once the engine has answered, whatever
    // the vault does with the new one.
    credentials.refresh_token = tokens.refresh_token;
    // An empty string, not none, records that the new refresh token is not in the vault yet and a
    // save is owed.
    unsaved = std::string();
    expires = auth::expiry(clock.boot_now(), tokens.expires_in);
    token = tokens.access_token;
    return token;
}

namespace auth {

// `room` is the whole seconds left before the largest instant, truncated. With room 100, 99
// seconds gives now+99, while 100 or more gives the largest instant; room 0 or less always gives
// it.
async::BootInstant expiry(async::BootInstant now, std::uint64_t seconds) {
    using std::chrono::duration_cast;
    const auto room = duration_cast<std::chrono::seconds>(async::BootInstant::max() - now).count();
    if (room <= 0 || seconds >= static_cast<std::uint64_t>(room))
        return async::BootInstant::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// The HTTP status is not checked here: the JSON `success` flag alone decides between tokens and an
// error, and the status only appears in the text of unreadable answers.
QCoro::Task<Result<Tokens>> answer(http::Reply& reply) {
    const std::string status = http::status_text(reply.status());
    auto unreadable = [&](const std::string& why) {
        return Error("HTTP " + status + ", unreadable answer (" + why + ")");
    };
    auto body = co_await reply.body();
    if (!body)
        co_return unreadable(body.error().text());
    auto value = json::parse(*body);
    if (!value)
        co_return unreadable("error decoding response body for url (" + reply.url() + ")");

    const json::Value* success = value->find("success");
    if (success && success->is_bool() && success->as_bool()) {
        const json::Value* data = value->find("data");
        auto tokens = json::from_value<Tokens>(data ? *data : json::Value());
        if (!tokens)
            co_return Error(tokens.error().text());
        co_return std::move(*tokens);
    }
    // Reached when `success` is missing, not a boolean, or false; the engine's own message is
    // preferred over the fixed text.
    if (const json::Value* message = value->find("message"); message && message->is_string())
        co_return Error(message->text());
    co_return Error("the engine refused");
}

QCoro::Task<Result<Tokens>> exchange_tokens(HttpClient http, Credentials credentials,
                                            const async::Clock& clock) {
    // The stored key is decoded first, so a damaged key fails before any request is made.
    auto key = credentials.signing_key();
    if (!key)
        co_return key.error();
    // `pair` stores the engine URL with trailing slashes removed, which keeps this join from
    // doubling the slash.
    const std::string url = credentials.engine_url + token_path;
    const json::Value body = json::Value::object({{"refreshToken", credentials.refresh_token}});
    auto reply = co_await exchange(http, *key, url, body, clock);
    if (!reply)
        co_return reply.error();
    // A 401 becomes the signed-out error before the body is read; every other status is left to
    // `answer`.
    if (reply->status() == 401)
        co_return Error::signed_out();
    co_return co_await answer(*reply);
}

QCoro::Task<Result<Paired>> pair(HttpClient http, std::string engine_url, std::string code,
                                 std::string device_name, const async::Clock& clock) {
    auto key = new_key();
    if (!key)
        co_return key.error();
    const std::string base(links::without_trailing_slashes(engine_url));
    const std::string url = base + pair_path;
    const json::Value body = json::Value::object({
        {"appVersion", std::string(TELLVANE_VERSION)},
        {"code", trimmed(code)},
        {"deviceName", device_name},
        {"platform", "linux"},
    });
    auto reply = co_await exchange(http, *key, url, body, clock);
    if (!reply)
        co_return reply.error();
    auto tokens = co_await answer(*reply);
    if (!tokens)
        co_return tokens.error();

    // Fields follow `Credentials` order; the key is kept as unpadded URL-safe base64 of the secret
    // scalar, the text `signing_key` reads back.
    Credentials credentials{base, tokens->device_id, tokens->kind, base64url(key->secret()),
                            tokens->refresh_token};
    // The record must be in the vault before a `Paired` is given, so a refused save fails the
    // whole pairing and its tokens are dropped; `unsaved` stays none because the vault holds them.
    if (Status saved = co_await credentials.save(); !saved)
        co_return saved.error();
    co_return Paired{std::move(credentials), tokens->access_token,
                     expiry(clock.boot_now(), tokens->expires_in)};
}

} // namespace auth
