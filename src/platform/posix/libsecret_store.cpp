#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/threads.hpp"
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
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

std::string take_error(GError* e) {
    std::string text = e && e->message ? e->message : "unknown failure";
    if (e) g_error_free(e);
    return text;
}

// A failure to reach the store names what is missing, the session bus or a Secret
// Service on it, before the library's own words.
std::string take_reach_error(GError* e) {
    const bool no_service = g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    const std::string text = take_error(e);
    if (!no_service) return text;
    return "the Secret Service cannot be reached: nothing provides it on the D-Bus session bus (" + text + ")";
}

// The items of one target in every collection, found on a connection of this
// call's own. With unlock, locked items are offered to the store's unlock prompt;
// an item that stays locked is reported as such by the callers, since a plain
// lookup would answer "no secret" for it.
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
    bool any_locked() const {
        for (auto* item : items)
            if (secret_item_get_locked(item)) return true;
        return false;
    }
};

constexpr std::string_view kLocked = "the credential collection is locked";

// Tells the waiting caller that the store has answered: from here on a call may
// wait on the user (an unlock prompt) and gets no time limit.
using Answered = std::function<void()>;

std::vector<SecretItem*> search(SecretService* service, const std::string& target, GCancellable* c, GError** e) {
    GHashTable* attrs = secret_attributes_build(&kSchema, "target", target.c_str(), nullptr);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GList* list = secret_service_search_sync(service, &kSchema, attrs, flags, c, e);
    g_hash_table_unref(attrs);
    std::vector<SecretItem*> items;
    for (GList* l = list; l; l = l->next) items.push_back(static_cast<SecretItem*>(l->data));
    g_list_free(list);
    return items;
}

Result<Found> find_items(const std::string& target, GCancellable* c, const Answered& answered, bool unlock) {
    GError* e = nullptr;
    // The bus first, so that its absence is told as such: libsecret's own words for
    // it ("Could not connect: No such file or directory") do not say what is missing.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, c, &e);
    if (!bus) return err("the Secret Service cannot be reached: there is no D-Bus session bus (" + take_error(e) + ")");
    g_object_unref(bus);
    Found found;
    found.service = static_cast<SecretService*>(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, c, &e));
    if (!found.service) return err(take_reach_error(e));
    found.items = search(found.service, target, c, &e);
    if (e) return err(take_reach_error(e));
    answered();
    if (unlock && found.any_locked()) {
        GList* locked = nullptr;
        for (auto* item : found.items)
            if (secret_item_get_locked(item)) locked = g_list_append(locked, item);
        // Waits as long as the prompt is up; a dismissed prompt leaves the items locked.
        secret_service_unlock_sync(found.service, locked, c, nullptr, &e);
        g_list_free(locked);
        if (e) return err(take_error(e));
        // Looked up afresh: the unlocked items' secrets can be loaded only now.
        for (auto* item : found.items) g_object_unref(item);
        found.items = search(found.service, target, c, &e);
        if (e) return err(take_error(e));
    }
    return found;
}

// The outcome of one store call, shared with its worker thread, which may
// outlive a caller that stopped waiting.
struct Call {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    bool done = false;
    Result<std::optional<std::string>> result{std::optional<std::string>{}};
};

class LibsecretStore : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result<std::optional<std::string>> get(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        return run(
            "keyring get: ",
            [target = entry->target](GCancellable* c, const Answered& answered) -> Result<std::optional<std::string>> {
                auto found = find_items(target, c, answered, true);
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

    // One entry per id across all collections: the existing item takes the new
    // secret where it is (another collection than the default one included), and
    // any further item of the id is removed; only without any is one created.
    Result<void> set(std::string_view id, std::string_view secret) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        auto blob = encode_secret(secret);
        if (!blob) return blob.error();
        auto r = run("keyring set: ",
                     [entry = *entry, blob = std::move(*blob)](
                         GCancellable* c, const Answered& answered) -> Result<std::optional<std::string>> {
                         auto found = find_items(entry.target, c, answered, true);
                         if (!found) return err("keyring set: " + found.error().text);
                         if (found->any_locked()) return err("keyring set: " + std::string(kLocked));
                         GError* e = nullptr;
                         SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()),
                                                               "application/octet-stream");
                         gboolean ok = FALSE;
                         if (!found->items.empty()) {
                             ok = secret_item_set_secret_sync(found->items.front(), value, c, &e);
                         } else {
                             const std::string label = "Morvalen secret of " + entry.user;
                             ok = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                                    value, c, &e, "target", entry.target.c_str(),
                                                                    "user", entry.user.c_str(), nullptr);
                         }
                         secret_value_unref(value);
                         if (!ok) return err("keyring set: " + take_error(e));
                         for (std::size_t i = 1; i < found->items.size(); ++i)
                             if (!secret_item_delete_sync(found->items[i], c, &e))
                                 return err("keyring set: " + take_error(e));
                         return std::optional<std::string>{};
                     });
        if (!r) return r.error();
        return {};
    }

    // Asks for no unlock: a locked item cannot be removed, and deleting is never
    // worth a prompt.
    Result<void> remove(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        auto r = run(
            "keyring delete: ",
            [target = entry->target](GCancellable* c, const Answered& answered) -> Result<std::optional<std::string>> {
                auto found = find_items(target, c, answered, false);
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
    using Body = std::function<Result<std::optional<std::string>>(GCancellable*, const Answered&)>;

    // Runs body on its own thread (libsecret's sync calls run a private main
    // context there). A store that has not answered within timeout_ is given up
    // on; once it has answered, the call may wait on the user's prompt for as
    // long as the prompt is up.
    Result<std::optional<std::string>> run(std::string_view step, Body body) {
        auto call = std::make_shared<Call>();
        std::shared_ptr<GCancellable> cancel(g_cancellable_new(), g_object_unref);
        start_owned_thread("secret-call", [call, cancel, body = std::move(body)] {
            const Answered answered = [call] {
                {
                    std::lock_guard lock(call->mu);
                    call->answered = true;
                }
                call->cv.notify_all();
            };
            auto r = body(cancel.get(), answered);
            {
                std::lock_guard lock(call->mu);
                call->result = std::move(r);
                call->done = true;
            }
            call->cv.notify_all();
        });
        std::unique_lock lock(call->mu);
        if (!call->cv.wait_for(lock, timeout_, [&] { return call->done || call->answered; })) {
            g_cancellable_cancel(cancel.get());
            return err(std::string(step) + "the credential store did not answer within " +
                       std::to_string(timeout_.count()) + " ms");
        }
        call->cv.wait(lock, [&] { return call->done; });
        return std::move(call->result);
    }

    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::chrono::milliseconds timeout) {
    return std::make_unique<LibsecretStore>(timeout);
}

std::unique_ptr<SecretStore> make_system_secret_store() { return make_libsecret_store(std::chrono::seconds(10)); }

}  // namespace morvalen::platform
