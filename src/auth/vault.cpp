/*
 * Keeps the `Credentials` record as one Secret Service item through libsecret, found by a fixed
 * pair of attributes, and runs each blocking vault call on a detached thread so coroutines can
 * await it. The active `Vault` is shared behind a mutex; `use_vault` can swap it, and each call
 * copies the pointer when it starts. The record travels as compact JSON in declared member order,
 * written by `vault_text` and read back through `read_value`. `load`, `save`, `start_save` and
 * `forget` build their text and capture the vault before the thread starts.
 */
#include "auth/vault.h"

#include "async/channel.h"
#include "json.h"

#include <libsecret/secret.h>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace auth {

// The Secret Service through libsecret. Every call blocks until the vault
// answers, so callers keep it off the async thread.
namespace {

// `SECRET_SCHEMA_DONT_MATCH_NAME` makes lookups match on the two string attributes alone, not the
// schema name; the entry with a null name ends the attribute list and the remaining fields stay
// zero.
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

// Frees the error at scope exit; `text` gives a fixed message when a call failed without setting
// an error or the error has no message.
struct GErrorOwner {
    GError* e = nullptr;
    ~GErrorOwner() {
        if (e)
            g_error_free(e);
    }
    std::string text() const { return e && e->message ? e->message : "unknown vault error"; }
};

// Drops one reference at scope exit and does nothing for a null pointer, so early returns need no
// cleanup.
template <class T> struct GObjectOwner {
    T* p = nullptr;
    ~GObjectOwner() {
        if (p)
            g_object_unref(p);
    }
};

// The table hashes keys by string content and, with no free functions given, holds the constant
// strings without copying or freeing them; copying is deleted so the table is released only once.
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
    // Every failure, whether no service, no item or an error, gives none, and the error text is
    // dropped.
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
        // The explicit length copies the secret whole without relying on a terminator, before the
        // value is released.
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
        // The value is released after the store call whether or not the store succeeded.
        SecretValue* value =
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        // The label is only what the vault shows; lookups use the attributes, not this text.
        const std::string label = std::string(service_name) + " (" + user_name + ")";
        gboolean stored = secret_service_store_sync(service.p, &schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &err.e);
        secret_value_unref(value);
        if (!stored)
            return Error("could not save to the password vault", {err.text()});
        return {};
    }

    Status erase() override {
        GErrorOwner err;
        GObjectOwner<SecretService> service{
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e)};
        if (!service.p)
            return Error("no password vault on this computer", {err.text()});
        Attributes attributes;
        // False without an error: there was nothing to delete.
        if (!secret_service_clear_sync(service.p, &schema(), attributes.table, nullptr, &err.e) &&
            err.e)
            return Error("could not remove the record from the password vault", {err.text()});
        return {};
    }
};

// The mutex guards only the shared pointer; the vault is made on first use, and `vault()` hands
// out a copy, so a later `use_vault` does not destroy a vault a running thread still holds.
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

std::string personal() {
    return "PERSONAL";
}

// Only the save-refusal error with causes is unwrapped: causes "a" and "b" give "a: b". Any other
// error, including a missing vault, gives its whole text.
std::string vault_cause(const Error& error) {
    if (error.message() != "could not save to the password vault" || error.causes().empty())
        return error.text();
    std::string out = error.causes().front();
    for (std::size_t i = 1; i < error.causes().size(); ++i)
        out += ": " + error.causes()[i];
    return out;
}

std::string vault_text(const Credentials& c) {
    return json::write_ordered(json::Value::object({
        {"engine_url", c.engine_url},
        {"device_id", c.device_id},
        {"kind", c.kind},
        {"key", c.key},
        {"refresh_token", c.refresh_token},
    }));
}

// A parse error or a missing required field gives none, and the reason is dropped.
std::optional<Credentials> from_vault_text(std::string_view text) {
    auto record = json::from_text<Credentials>(text);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

} // namespace auth

// `kind` may be absent from a stored record; the four other members must be present.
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
template <class F> async::Receiver<std::invoke_result_t<F>> start_off_thread(F work) {
    using T = std::invoke_result_t<F>;
    // The detached thread owns both the work and the sender, so it outlives this call and the
    // caller needs only the receiver.
    auto [sender, receiver] = async::channel<T>();
    // The send result is ignored: when the receiver is already gone, the outcome is simply
    // dropped.
    std::thread([work = std::move(work), sender = std::move(sender)]() mutable {
        (void)sender.send(work());
    }).detach();
    return std::move(receiver);
}

template <class F> QCoro::Task<std::invoke_result_t<F>> off_thread(F work) {
    auto receiver = start_off_thread(std::move(work));
    // Suspends until the thread's single send arrives.
    auto done = co_await receiver.recv();
    co_return std::move(*done);
}

} // namespace

// The tasks are made in statements of their own: GCC 12 destroys a lambda
// that is built inside a co_await expression twice.
QCoro::Task<std::optional<Credentials>> Credentials::load() {
    // The vault is captured when `load` is called; a missing entry and an entry that is not a
    // valid record both give none.
    QCoro::Task<std::optional<std::string>> read =
        off_thread([vault = auth::vault()] { return vault->read(); });
    std::optional<std::string> text = co_await std::move(read);
    if (!text)
        co_return std::nullopt;
    co_return auth::from_vault_text(*text);
}

QCoro::Task<Status> Credentials::save() const {
    // The JSON text is built now and captured by value, so later changes to this object do not
    // reach the save.
    QCoro::Task<Status> written = off_thread(
        [vault = auth::vault(), text = auth::vault_text(*this)] { return vault->write(text); });
    co_return co_await std::move(written);
}

async::Receiver<Status> Credentials::start_save() const {
    // The thread starts at once; the caller may await the receiver or drop it, and the write goes
    // ahead either way.
    return start_off_thread(
        [vault = auth::vault(), text = auth::vault_text(*this)] { return vault->write(text); });
}

QCoro::Task<Status> Credentials::forget() {
    QCoro::Task<Status> erased = off_thread([vault = auth::vault()] { return vault->erase(); });
    co_return co_await std::move(erased);
}

// The key text is decoded anew on each call; nothing is cached.
Result<auth::DeviceKey> Credentials::signing_key() const {
    return auth::key_from_text(key);
}
