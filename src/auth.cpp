/*
 * Makes and uses the computer's P-256 device key, builds signed DPoP proofs, keeps the credential
 * record in the Secret Service vault, and runs the pairing and token-refresh exchanges with the
 * engine. Keys go from random scalars through from_scalar to public coordinates. proof()
 * base64url-encodes the sorted JSON of a header and claims and signs the joined text with
 * deterministic ECDSA. Vault calls block, so Credentials load, save and forget each run one on a
 * detached thread and receive its result over a channel. pair() makes a new key, posts the code
 * and saves the record before giving a Paired, which refreshes its access token near expiry and
 * saves the rotated refresh token.
 */
#include "auth.h"

#include "json.h"

#include <cerrno>
#include <cstring>
#include <libsecret/secret.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>
#include <mutex>
#include <optional>
#include <sys/random.h>
#include <thread>
#include <type_traits>

namespace auth {

namespace {

// Owners of mbedTLS state, so every exit path frees it.
struct Group {
    mbedtls_ecp_group g;
    // Loads the secp256r1 (P-256) curve parameters that every key and signature here uses.
    Group() {
        mbedtls_ecp_group_init(&g);
        mbedtls_ecp_group_load(&g, MBEDTLS_ECP_DP_SECP256R1);
    }
    ~Group() { mbedtls_ecp_group_free(&g); }
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
};

struct Mpi {
    mbedtls_mpi m;
    Mpi() { mbedtls_mpi_init(&m); }
    ~Mpi() { mbedtls_mpi_free(&m); }
    Mpi(const Mpi&) = delete;
    Mpi& operator=(const Mpi&) = delete;
};

struct Point {
    mbedtls_ecp_point p;
    Point() { mbedtls_ecp_point_init(&p); }
    ~Point() { mbedtls_ecp_point_free(&p); }
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;
};

// Blinding randomness for mbedTLS; the nonce itself is deterministic.
int blinding(void*, unsigned char* out, size_t len) {
    return system_random({out, len}).ok() ? 0 : MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

// Index i holds the character for the 6-bit value i; '-' and '_' in the last two places make this
// the URL-safe alphabet, and sextet() is its inverse.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    // Any other character, '=' padding included, gives -1, so from_base64url rejects padded or
    // standard-alphabet text.
    return -1;
}

} // namespace

// Reads the 32 bytes as a big-endian integer d and keeps it only if it is a valid P-256 private
// key. It then computes Q = d·G and stores the scalar with Q's X and Y as 32-byte big-endian
// coordinates. Any mbedTLS failure gives nullopt, not an error text.
std::optional<DeviceKey> DeviceKey::from_scalar(const std::array<std::uint8_t, 32>& scalar) {
    Group group;
    Mpi d;
    Point q;
    if (mbedtls_mpi_read_binary(&d.m, scalar.data(), scalar.size()) != 0)
        return std::nullopt;
    // Zero, or a value at or above the group order, is refused here; new_key() then draws again.
    if (mbedtls_ecp_check_privkey(&group.g, &d.m) != 0)
        return std::nullopt;
    // Blinding bytes come from getrandom; if that fails, the multiplication fails and no key is
    // made.
    if (mbedtls_ecp_mul(&group.g, &q.p, &d.m, &group.g.G, blinding, nullptr) != 0)
        return std::nullopt;
    DeviceKey key;
    key.secret_ = scalar;
    // write_binary left-pads with zeros, so a coordinate with leading zero bytes still fills
    // exactly 32 bytes.
    if (mbedtls_mpi_write_binary(&q.p.X, key.x_.data(), key.x_.size()) != 0 ||
        mbedtls_mpi_write_binary(&q.p.Y, key.y_.data(), key.y_.size()) != 0)
        return std::nullopt;
    return key;
}

// Loops because getrandom may give fewer bytes than asked for. An EINTR interruption retries, and
// any other error ends with the errno text. An empty span returns success without a call.
Status system_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error(std::string("no random numbers: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<DeviceKey> new_key() {
    return new_key(system_random);
}

// Draws up to 8 scalars and returns the first one that from_scalar accepts. A failing random
// source ends the loop at once with its error. Eight rejected draws in a row give a generic error.
Result<DeviceKey> new_key(const RandomSource& random) {
    for (int draw = 0; draw < 8; ++draw) {
        std::array<std::uint8_t, 32> scalar{};
        if (Status s = random(scalar); !s)
            return s.error();
        if (auto key = DeviceKey::from_scalar(scalar))
            return *key;
    }
    return Error("could not make a device key");
}

// Encodes without '=' padding: each 3 bytes become 4 characters, and a tail of 1 or 2 bytes
// becomes 2 or 3. For example, 32 bytes give 10 full groups (40 characters) plus 2 leftover bytes
// (3 characters), 43 in all.
std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string out;
    // (n*4+2)/3 rounds 4n/3 up, the exact unpadded length: 130/3 = 43 for 32 bytes.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Packs the three bytes into 24 bits, then emits four 6-bit groups from the top down.
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One leftover byte has 8 bits, so two characters (12 bits, the last 4 zero) carry it.
        std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        // Two leftover bytes have 16 bits and need three characters, the last 2 bits zero.
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    // Treats the characters as raw bytes, so JSON text is encoded byte for byte.
    return base64url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Accepts unpadded base64url. Each character adds 6 bits to acc, and a byte is emitted whenever 8
// or more bits are pending. Fewer than 8 bits left over at the end are dropped, so 43 characters
// (258 bits) give 32 bytes. A character outside the alphabet fails the whole decode, and empty
// text gives an empty result.
Result<Bytes> from_base64url(std::string_view text) {
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0)
            return Error("bad base64");
        // Older bits shift off the top of the 32-bit acc, but at most the lowest 21 bits (bits+8)
        // are read back, so any lost bits were emitted earlier.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Decodes the vault's key text, left-pads it with zeros into the 32-byte big-endian scalar, then
// derives the public point again. For example, 31 decoded bytes land at offsets 1 to 31 with
// scalar[0] = 0, the same integer. Fewer than 24 or more than 32 bytes, or a scalar from_scalar
// refuses, is reported as a damaged key; bad characters give the decoder's own error.
Result<DeviceKey> key_from_text(std::string_view text) {
    auto bytes = from_base64url(text);
    if (!bytes)
        return std::move(bytes).error();
    const Error damaged("the device key in the vault is damaged");
    if (bytes->size() < 24 || bytes->size() > 32)
        return damaged;
    std::array<std::uint8_t, 32> scalar{};
    std::memcpy(scalar.data() + (32 - bytes->size()), bytes->data(), bytes->size());
    auto key = DeviceKey::from_scalar(scalar);
    if (!key)
        return damaged;
    return *key;
}

// Hashes the message with SHA-256 and signs the hash with deterministic ECDSA, so the nonce comes
// from the key and hash. The result is r then s, each 32 bytes big-endian, the raw 64-byte form
// that ES256 uses rather than DER.
Result<std::array<std::uint8_t, 64>> sign(const DeviceKey& key, std::string_view message) {
    const Error failed("could not sign the proof");
    std::array<unsigned char, 32> hash{};
    // The final 0 selects SHA-256 rather than SHA-224.
    if (mbedtls_sha256_ret(reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           hash.data(), 0) != 0)
        return failed;
    Group group;
    Mpi d, r, s;
    if (mbedtls_mpi_read_binary(&d.m, key.secret().data(), key.secret().size()) != 0)
        return failed;
    if (mbedtls_ecdsa_sign_det_ext(&group.g, &r.m, &s.m, &d.m, hash.data(), hash.size(),
                                   MBEDTLS_MD_SHA256, blinding, nullptr) != 0)
        return failed;
    std::array<std::uint8_t, 64> out{};
    // Fixed 32-byte halves: a short r or s is left-padded with zeros, so the signature is always
    // 64 bytes.
    if (mbedtls_mpi_write_binary(&r.m, out.data(), 32) != 0 ||
        mbedtls_mpi_write_binary(&s.m, out.data() + 32, 32) != 0)
        return failed;
    return out;
}

// The header names ES256 and carries the public key as a JWK. The claims carry the HTTP method,
// the URL, issued-at seconds and a random id. Each part is written as key-sorted JSON and
// base64url-encoded, and the result is header.claims.signature.
Result<std::string> proof(const DeviceKey& key, std::string_view method, std::string_view url,
                          const async::Clock& clock) {
    using json::Member;
    using json::Value;
    const Value header = Value::object({
        {"alg", "ES256"},
        {"jwk", Value::object({{"crv", "P-256"},
                               {"kty", "EC"},
                               {"x", base64url(key.x())},
                               {"y", base64url(key.y())}})},
        {"typ", "dpop+jwt"},
    });

    // 16 random bytes encode to a 22-character jti that is new for each proof.
    std::array<std::uint8_t, 16> jti{};
    if (Status s = system_random(jti); !s)
        return s.error();

    const auto since_epoch = clock.utc_now().time_since_epoch();
    // A wall clock before the epoch is refused, so iat is never negative.
    if (since_epoch < decltype(since_epoch)::zero())
        return Error("second time provided was later than self");
    // Truncated to whole seconds: 1.9 s past a second gives that second.
    const std::int64_t iat = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

    const Value claims = Value::object({
        {"htm", std::string(method)},
        {"htu", std::string(url)},
        {"iat", iat},
        {"jti", base64url(jti)},
    });

    // The signature covers exactly this text, the two encoded parts joined by '.', so the parts
    // must not change after signing.
    std::string input =
        base64url(json::write_sorted(header)) + "." + base64url(json::write_sorted(claims));
    auto signature = sign(key, input);
    if (!signature)
        return signature.error();
    return input + "." + base64url(*signature);
}

// The Secret Service through libsecret. Every call blocks until the vault
// answers, so callers keep it off the async thread.
namespace {

// A generic-secret schema with two string attributes, service and username; the null entry ends
// the attribute list. DONT_MATCH_NAME makes lookups and clears match on the attributes alone, not
// on the schema name.
const SecretSchema& schema() {
    // Built once and handed out by reference, since every libsecret call takes its address.
    static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return s;
}

// The two attribute values that pick out the one record; read, write and erase all match on them.
constexpr const char* service_name = "quelbrin-tellvane";
constexpr const char* user_name = "device";

// Owns the GError that libsecret fills through &e and frees it on any return. text() falls back to
// a fixed message when no error was set.
struct GErrorOwner {
    GError* e = nullptr;
    ~GErrorOwner() {
        if (e)
            g_error_free(e);
    }
    std::string text() const { return e && e->message ? e->message : "unknown vault error"; }
};

// Drops one reference when it leaves scope; each vault method holds the service only for the
// length of that call.
template <class T> struct GObjectOwner {
    T* p = nullptr;
    ~GObjectOwner() {
        if (p)
            g_object_unref(p);
    }
};

// The table is made without destroy functions, so it points at the two string constants without
// copying or freeing them, and only the table itself is unreffed. The const_casts exist only
// because the table takes gpointer.
struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes() {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service_name));
        g_hash_table_insert(table, const_cast<char*>("username"), const_cast<char*>(user_name));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Each method connects to the Secret Service and opens a session on its own, blocking until the
// service answers.
class SecretServiceVault final : public Vault {
public:
    // Gives nullopt both when no service can be reached and when no item matches, and drops the
    // error, so the two cases look the same to the caller.
    std::optional<std::string> read() override {
        GErrorOwner err;
        GObjectOwner<SecretService> service{
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e)};
        if (!service.p)
            return std::nullopt;
        Attributes attributes;
        SecretValue* value =
            secret_service_lookup_sync(service.p, &schema(), attributes.table, nullptr, &err.e);
        if (!value)
            return std::nullopt;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Copied with its length, so the text may hold any bytes; the SecretValue is released
        // right after.
        std::string text(bytes, length);
        secret_value_unref(value);
        return text;
    }

    // Stores into the default collection under a readable label. The Secret Service updates an
    // item whose attributes already match instead of adding another.
    Status write(const std::string& secret) override {
        GErrorOwner err;
        GObjectOwner<SecretService> service{
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e)};
        if (!service.p)
            return Error("no password vault on this computer", {err.text()});
        Attributes attributes;
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const std::string label = std::string(service_name) + " (" + user_name + ")";
        gboolean stored = secret_service_store_sync(service.p, &schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &err.e);
        // Our reference is dropped whether or not the store succeeded.
        secret_value_unref(value);
        if (!stored)
            return Error("could not save to the password vault", {err.text()});
        return {};
    }

    // Best effort: a missing service or a failed clear is ignored.
    void erase() override {
        GErrorOwner err;
        GObjectOwner<SecretService> service{
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e)};
        if (!service.p)
            return;
        Attributes attributes;
        secret_service_clear_sync(service.p, &schema(), attributes.table, nullptr, &err.e);
    }
};

// Guards current_vault(), so vault() and use_vault() may run on different threads. A shared_ptr
// already handed out stays valid after a swap.
std::mutex vault_lock;
std::shared_ptr<Vault>& current_vault() {
    // Made on first use. A use_vault() before any vault() still builds the Secret Service vault
    // first, then replaces it.
    static std::shared_ptr<Vault> v = secret_service_vault();
    return v;
}

} // namespace

std::shared_ptr<Vault> secret_service_vault() {
    return std::make_shared<SecretServiceVault>();
}

std::shared_ptr<Vault> vault() {
    std::lock_guard lock(vault_lock);
    return current_vault();
}

// Changes the vault that later calls get; a task that already captured the old shared_ptr keeps
// using it.
void use_vault(std::shared_ptr<Vault> v) {
    std::lock_guard lock(vault_lock);
    current_vault() = std::move(v);
}

std::string personal() {
    return "PERSONAL";
}

// The vault record is the five Credentials fields as JSON in this order; from_vault_text reads it
// back.
std::string vault_text(const Credentials& c) {
    return json::write_ordered(json::Value::object({
        {"engine_url", c.engine_url},
        {"device_id", c.device_id},
        {"kind", c.kind},
        {"key", c.key},
        {"refresh_token", c.refresh_token},
    }));
}

// Text that does not parse, or lacks a required field, gives nullopt, the same as having no
// record.
std::optional<Credentials> from_vault_text(std::string_view text) {
    auto record = json::from_text<Credentials>(text);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

} // namespace auth

// The reader that from_text<Credentials> uses. kind is read with defaulted() and the other four
// fields with required(), so a record without kind still loads.
Status read_value(const json::Value& v, Credentials& out) {
    return json::Fields(v, "Credentials")
        .required("engine_url", out.engine_url)
        .required("device_id", out.device_id)
        .defaulted("kind", out.kind)
        .required("key", out.key)
        .required("refresh_token", out.refresh_token)
        .status();
}

namespace {

// Runs one blocking vault call on a thread of its own and gives its result.
// Nothing waits for that thread at exit, so a vault that never answers cannot
// hold up a quit; a record being saved is still stored whole or not at all,
// as the vault replaces an item in one call.
template <class F> QCoro::Task<std::invoke_result_t<F>> off_thread(F work) {
    using T = std::invoke_result_t<F>;
    // The detached thread sends the result over the channel; meanwhile the coroutine is suspended
    // on recv() instead of blocking its thread.
    auto [sender, receiver] = async::channel<T>();
    std::thread([work = std::move(work), sender = std::move(sender)]() mutable {
        (void)sender.send(work());
    }).detach();
    std::optional<T> done = co_await receiver.recv();
    co_return std::move(*done);
}

} // namespace

// The tasks are made in statements of their own: GCC 12 destroys a lambda
// that is built inside a co_await expression twice.
QCoro::Task<std::optional<Credentials>> Credentials::load() {
    // Captures the vault current at call time, so a use_vault() during the read does not affect
    // it. No service, no record and unreadable text all give nullopt.
    QCoro::Task<std::optional<std::string>> read =
        off_thread([vault = auth::vault()] { return vault->read(); });
    std::optional<std::string> text = co_await std::move(read);
    if (!text)
        co_return std::nullopt;
    co_return auth::from_vault_text(*text);
}

QCoro::Task<Status> Credentials::save() const {
    // The record text is built from *this before the thread starts, so later changes to the
    // credentials are not part of this save.
    QCoro::Task<Status> written = off_thread(
        [vault = auth::vault(), text = auth::vault_text(*this)] { return vault->write(text); });
    co_return co_await std::move(written);
}

QCoro::Task<> Credentials::forget() {
    // Returns a placeholder bool, because off_thread sends a value over a channel and a void
    // result has none to send.
    QCoro::Task<bool> erased = off_thread([vault = auth::vault()] {
        vault->erase();
        return true;
    });
    (void)co_await std::move(erased);
}

// Derives the key from the stored text again on each call; fails when the record's key is damaged.
Result<auth::DeviceKey> Credentials::signing_key() const {
    return auth::key_from_text(key);
}

namespace {

// Appended to the engine base URL, which pair() stores without trailing slashes, so exactly one
// slash separates them.
const std::string pair_path = "/v1/agent/pair";
const std::string token_path = "/v1/agent/token";

// The two unauthenticated calls: a DPoP proof and a sorted JSON body.
QCoro::Task<Result<http::Reply>> exchange(const HttpClient& http, const auth::DeviceKey& key,
                                          const std::string& url, const json::Value& body,
                                          const async::Clock& clock) {
    // The proof is bound to POST and this exact URL, and the request below uses the same two
    // values.
    auto dpop = auth::proof(key, "POST", url, clock);
    if (!dpop)
        co_return dpop.error();
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers.emplace_back("DPoP", std::move(*dpop));
    // The body is written with sorted keys, like the proof parts.
    request.json = json::write_sorted(body);
    co_return co_await http->send(std::move(request));
}

std::string without_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

// Strips the standard whitespace characters at both ends; empty or all-blank text gives an empty
// string.
std::string trimmed(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

} // namespace

// Starts with no access token and an expiry of now, so the first access_token() call refreshes.
Paired Paired::from_vault(Credentials credentials, const async::Clock& clock) {
    return Paired{std::move(credentials), {}, clock.boot_now()};
}

// Reuses the cached token only while it still has more than 90 seconds left on the boot clock. A
// token with 100 s left is reused; one with 60 s left, or none at all, leads to a refresh.
QCoro::Task<Result<std::string>> Paired::access_token(HttpClient http, const async::Clock& clock) {
    // A copy: co_return of an lvalue moves from it.
    if (!token.empty() && clock.boot_now() + std::chrono::seconds(90) < expires)
        co_return std::string(token);
    co_return co_await refresh(std::move(http), clock);
}

// Posts the refresh token with a new proof from the stored key. A 401 means the engine no longer
// takes this device and gives the signed-out error. On success the rotated refresh token is saved
// before the access token is cached, so a failed save leaves the old token and expiry in place.
QCoro::Task<Result<std::string>> Paired::refresh(HttpClient http, const async::Clock& clock) {
    auto key = credentials.signing_key();
    if (!key)
        co_return key.error();
    const std::string url = credentials.engine_url + token_path;
    const json::Value body = json::Value::object({{"refreshToken", credentials.refresh_token}});
    auto reply = co_await exchange(http, *key, url, body, clock);
    if (!reply)
        co_return reply.error();
    if (reply->status() == 401)
        co_return Error::signed_out();
    auto tokens = co_await auth::answer(*reply);
    if (!tokens)
        co_return tokens.error();

    // The new refresh token replaces the old one even when the vault refuses
    // it: the old one is spent.
    credentials.refresh_token = tokens->refresh_token;
    if (Status saved = co_await credentials.save(); !saved)
        co_return saved.error();

    // Computed after the save, so time spent in the vault counts against the token's lifetime.
    expires = auth::expiry(clock.boot_now(), tokens->expires_in);
    token = tokens->access_token;
    co_return std::string(token);
}

namespace auth {

// Adds the lifetime to now but stops at BootInstant::max(). room is the number of whole seconds
// left before max; no room, or a lifetime at or above it, gives max instead of overflowing. A
// typical 3600 s simply gives now plus an hour.
async::BootInstant expiry(async::BootInstant now, std::uint64_t seconds) {
    using std::chrono::duration_cast;
    const auto room = duration_cast<std::chrono::seconds>(async::BootInstant::max() - now).count();
    if (room <= 0 || seconds >= static_cast<std::uint64_t>(room))
        return async::BootInstant::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

// Reads the engine's envelope. A true success flag gives Tokens read from data; missing data is
// read as an empty value and fails there. Otherwise a string message becomes the error, and
// anything else is a generic refusal. An unreadable body or text that is not JSON gives an error
// naming the HTTP status.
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

    // success must be a JSON true; a missing flag or any other value takes the failure path.
    const json::Value* success = value->find("success");
    if (success && success->is_bool() && success->as_bool()) {
        const json::Value* data = value->find("data");
        auto tokens = json::from_value<Tokens>(data ? *data : json::Value());
        if (!tokens)
            co_return Error(tokens.error().text());
        co_return std::move(*tokens);
    }
    if (const json::Value* message = value->find("message"); message && message->is_string())
        co_return Error(message->text());
    co_return Error("the engine refused");
}

// Makes a new key for every pairing attempt and posts the trimmed code with the device name and
// platform. On success it stores the record before returning. The stored engine URL is the base
// without trailing slashes, so later token_path joins line up.
QCoro::Task<Result<Paired>> pair(HttpClient http, std::string engine_url, std::string code,
                                 std::string device_name, const async::Clock& clock) {
    auto key = new_key();
    if (!key)
        co_return key.error();
    const std::string base = without_trailing_slashes(std::move(engine_url));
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

    // The key is kept as the base64url text of its 32-byte scalar, 43 characters, which
    // key_from_text reads back.
    Credentials credentials{base, tokens->device_id, tokens->kind, base64url(key->secret()),
                            tokens->refresh_token};
    // A failed save fails the pairing even though the engine accepted it, so no Paired exists
    // without a stored record.
    if (Status saved = co_await credentials.save(); !saved)
        co_return saved.error();
    co_return Paired{std::move(credentials), tokens->access_token,
                     expiry(clock.boot_now(), tokens->expires_in)};
}

} // namespace auth
