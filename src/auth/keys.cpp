/*
 * Creates P-256 device keys, encodes bytes as unpadded base64url and signs DPoP proofs. Random
 * 32-byte scalars pass through from_scalar, which checks each one and derives its public point.
 * proof() writes the header and claims as sorted JSON, encodes both and signs the joined text with
 * deterministic ECDSA. getrandom supplies the scalars, the blinding bytes and the proof id.
 */
#include "auth/keys.h"

#include "json.h"

#include <cerrno>
#include <cstring>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>
#include <sys/random.h>

namespace auth {

namespace {

// Owners of mbedTLS state, so every exit path frees it.
struct Group {
    mbedtls_ecp_group g;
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

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps one base64url character to its 6-bit value; any other character gives -1, which
// from_base64url treats as an error.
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
    return -1;
}

} // namespace

// The scalar is a big-endian integer d, accepted only when mbedTLS finds it a valid private key
// for the curve. The public point d·G is written out as two left-padded 32-byte coordinates. Every
// failure gives nullopt.
std::optional<DeviceKey> DeviceKey::from_scalar(const std::array<std::uint8_t, 32>& scalar) {
    Group group;
    Mpi d;
    Point q;
    if (mbedtls_mpi_read_binary(&d.m, scalar.data(), scalar.size()) != 0)
        return std::nullopt;
    // A zero scalar, or one not below the group order, stops here.
    if (mbedtls_ecp_check_privkey(&group.g, &d.m) != 0)
        return std::nullopt;
    if (mbedtls_ecp_mul(&group.g, &q.p, &d.m, &group.g.G, blinding, nullptr) != 0)
        return std::nullopt;
    DeviceKey key;
    key.secret_ = scalar;
    if (mbedtls_mpi_write_binary(&q.p.X, key.x_.data(), key.x_.size()) != 0 ||
        mbedtls_mpi_write_binary(&q.p.Y, key.y_.data(), key.y_.size()) != 0)
        return std::nullopt;
    return key;
}

// getrandom may give fewer bytes than asked for, so the loop keeps filling from done. EINTR
// retries, and any other errno ends with its text.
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

// Up to 8 draws; a random-source error returns at once, and a scalar from_scalar refuses leads to
// another draw.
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

// Unpadded encoding: 3 bytes give 4 characters, and a tail of 1 or 2 bytes gives 2 or 3. For
// example, 16 bytes give 5 groups (20 characters) plus 1 byte (2 characters), 22 in all.
std::string base64url(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (rest == 2) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

std::string base64url(std::string_view bytes) {
    return base64url(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Collects 6 bits per character in acc and emits a byte each time 8 are pending. For example, 22
// characters (132 bits) give 16 bytes, and the 4 bits left over are dropped.
Result<Bytes> from_base64url(std::string_view text) {
    Bytes out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = sextet(c);
        if (v < 0)
            return Error("bad base64");
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Accepts 24 to 32 decoded bytes and right-aligns them in a zeroed 32-byte array, which keeps the
// big-endian value unchanged. Any other length, or a refused scalar, gives the damaged-key error.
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

// SHA-256 of the message, then a deterministic ECDSA signature whose nonce is derived from the key
// and hash. Any mbedTLS failure gives the same error.
Result<std::array<std::uint8_t, 64>> sign(const DeviceKey& key, std::string_view message) {
    const Error failed("could not sign the proof");
    std::array<unsigned char, 32> hash{};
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
    // r fills bytes 0 to 31 and s bytes 32 to 63, each left-padded, the fixed-size form ES256
    // expects.
    if (mbedtls_mpi_write_binary(&r.m, out.data(), 32) != 0 ||
        mbedtls_mpi_write_binary(&s.m, out.data() + 32, 32) != 0)
        return failed;
    return out;
}

// Returns header.claims.signature, the first two parts being base64url of key-sorted JSON. The
// claims bind the proof to the method, the URL and the current second, and a random jti makes
// every proof distinct.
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

    std::array<std::uint8_t, 16> jti{};
    if (Status s = system_random(jti); !s)
        return s.error();

    const auto since_epoch = clock.utc_now().time_since_epoch();
    // Refuses a wall clock before the epoch, so iat is never negative.
    if (since_epoch < decltype(since_epoch)::zero())
        return Error("second time provided was later than self");
    const std::int64_t iat = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

    const Value claims = Value::object({
        {"htm", std::string(method)},
        {"htu", std::string(url)},
        {"iat", iat},
        {"jti", base64url(jti)},
    });

    // This joined text is what gets signed, so the sorted key order fixes the exact bytes.
    std::string input =
        base64url(json::write_sorted(header)) + "." + base64url(json::write_sorted(claims));
    auto signature = sign(key, input);
    if (!signature)
        return signature.error();
    return input + "." + base64url(*signature);
}

} // namespace auth
