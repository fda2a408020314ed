#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/secret_entry.hpp"
#include "platform/secret_store_factory.hpp"

namespace morvalen::platform {
namespace {

// One item per id: attributes target ("{id}.Morvalen") and user (the id); items
// are found by target alone. The secret is the UTF-16LE blob.
const SecretSchema kSchema = {
    "org.morvalen.Credential",
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown failure";
    if (e) g_error_free(e);
    return text;
}

// The items of one target, found on a connection of this call's own. A locked
// collection is asked to unlock; an item that stays locked is reported as such,
// since a plain lookup would answer "no secret" for it.
struct Found {
    SecretService* service = nullptr;
    std::vector<SecretItem*> items;
    Found() = default;
    Found(Found&& o) noexcept : service(std::exchange(o.service, nullptr)), items(std::move(o.items)) {}
    Found(const Found&) = delete;
    ~Found() {
        for (auto* item : items) g_object_unref(item);
        if (service) g_object_unref(service);
    }
};

constexpr std::string_view kLocked = "the credential collection is locked";

Result<Found> find_items(const std::string& target, GCancellable* c) {
    GError* e = nullptr;
    Found found;
    found.service = static_cast<SecretService*>(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, &e));
    if (!found.service) return err(take_error(e));
    GHashTable* attrs = secret_attributes_build(&kSchema, "target", target.c_str(), nullptr);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* list = secret_service_search_sync(found.service, &kSchema, attrs, flags, c, &e);
    g_hash_table_unref(attrs);
    if (e) {
        g_list_free_full(list, g_object_unref);
        return err(take_error(e));
    }
    for (GList* l = list; l; l = l->next) found.items.push_back(static_cast<SecretItem*>(l->data));
    g_list_free(list);
    return found;
}

// The outcome of one store call, shared with its worker thread, which may
// outlive a caller that stopped waiting.
struct Call {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Result<std::optional<std::string>> result{std::optional<std::string>{}};
};

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result<std::optional<std::string>> get(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        return run("keyring get: ", [target = entry->target](GCancellable* c) -> Result<std::optional<std::string>> {
            auto found = find_items(target, c);
            if (!found) return err("keyring get: " + found.error().text);
            if (found->items.empty()) return std::optional<std::string>{};
            SecretItem* item = found->items.front();
            if (secret_item_get_locked(item)) return err("keyring get: " + std::string(kLocked));
            SecretValue* value = secret_item_get_secret(item);
            if (!value) return err("keyring get: the secret could not be loaded");
            gsize len = 0;
            const gchar* bytes = secret_value_get(value, &len);
            std::string blob(bytes ? bytes : "", bytes ? len : 0);
            secret_value_unref(value);
            auto text = decode_secret(blob);
            if (!text) return text.error();
            return std::optional<std::string>{std::move(*text)};
        });
    }

    Result<void> set(std::string_view id, std::string_view secret) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        auto blob = encode_secret(secret);
        if (!blob) return blob.error();
        auto r = run("keyring set: ", [entry = *entry, blob = std::move(*blob)](GCancellable* c)
                                          -> Result<std::optional<std::string>> {
            GError* e = nullptr;
            SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()), "application/octet-stream");
            const std::string label = "Morvalen secret of " + entry.user;
            const gboolean ok = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                                  c, &e, "target", entry.target.c_str(), "user",
                                                                  entry.user.c_str(), nullptr);
            secret_value_unref(value);
            if (!ok) return err("keyring set: " + take_error(e));
            return std::optional<std::string>{};
        });
        if (!r) return r.error();
        return {};
    }

    Result<void> remove(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        auto r = run("keyring delete: ", [target = entry->target](GCancellable* c) -> Result<std::optional<std::string>> {
            auto found = find_items(target, c);
            if (!found) return err("keyring delete: " + found.error().text);
            for (SecretItem* item : found->items) {
                if (secret_item_get_locked(item)) return err("keyring delete: " + std::string(kLocked));
                GError* e = nullptr;
                if (!secret_item_delete_sync(item, c, &e)) return err("keyring delete: " + take_error(e));
            }
            return std::optional<std::string>{};
        });
        if (!r) return r.error();
        return {};
    }

private:
    using Body = std::function<Result<std::optional<std::string>>(GCancellable*)>;

    // Runs body on its own thread (libsecret's sync calls run a private main
    // context there) and waits at most timeout_; then cancels and answers.
    Result<std::optional<std::string>> run(std::string_view step, Body body) {
        auto call = std::make_shared<Call>();
        std::shared_ptr<GCancellable> cancel(g_cancellable_new(), g_object_unref);
        std::thread([call, cancel, body = std::move(body)] {
            auto r = body(cancel.get());
            {
                std::lock_guard lock(call->mu);
                call->result = std::move(r);
                call->done = true;
            }
            call->cv.notify_all();
        }).detach();
        std::unique_lock lock(call->mu);
        if (!call->cv.wait_for(lock, timeout_, [&] { return call->done; })) {
            g_cancellable_cancel(cancel.get());
            return err(std::string(step) + "the credential store did not answer within " +
                       std::to_string(timeout_.count()) + " ms");
        }
        return std::move(call->result);
    }

    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds timeout) {
    return std::make_unique<LibsecretStore>(timeout);
}

std::unique_ptr<SecretStore> make_system_secret_store() {
    return make_libsecret_store(std::chrono::seconds(10));
}

}  // namespace morvalen::platform
