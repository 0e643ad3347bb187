#include "auth.h"

#include <cerrno>
#include <cstring>
#include <libsecret/secret.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/sha256.h>
#include <mutex>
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

std::optional<DeviceKey> DeviceKey::from_scalar(const std::array<std::uint8_t, 32>& scalar) {
    Group group;
    Mpi d;
    Point q;
    if (mbedtls_mpi_read_binary(&d.m, scalar.data(), scalar.size()) != 0)
        return std::nullopt;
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
    if (mbedtls_mpi_write_binary(&r.m, out.data(), 32) != 0 ||
        mbedtls_mpi_write_binary(&s.m, out.data() + 32, 32) != 0)
        return failed;
    return out;
}

// The Secret Service through libsecret. Every call blocks until the vault
// answers, so callers keep it off the async thread.
namespace {

const SecretSchema& schema() {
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

constexpr const char* service_name = "quelbrin-tellvane";
constexpr const char* user_name = "device";

struct GErrorOwner {
    GError* e = nullptr;
    ~GErrorOwner() {
        if (e)
            g_error_free(e);
    }
    std::string text() const { return e && e->message ? e->message : "unknown vault error"; }
};

template <class T> struct GObjectOwner {
    T* p = nullptr;
    ~GObjectOwner() {
        if (p)
            g_object_unref(p);
    }
};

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

class SecretServiceVault final : public Vault {
public:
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
        std::string text(bytes, length);
        secret_value_unref(value);
        return text;
    }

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
        secret_value_unref(value);
        if (!stored)
            return Error("could not save to the password vault", {err.text()});
        return {};
    }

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

std::mutex vault_lock;
std::shared_ptr<Vault>& current_vault() {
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

void use_vault(std::shared_ptr<Vault> v) {
    std::lock_guard lock(vault_lock);
    current_vault() = std::move(v);
}

} // namespace auth
