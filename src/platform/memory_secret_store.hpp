// MemorySecretStore: a SecretStore held in memory, with the stored form and
// limits of the system store; for tests and for hosts without a system store.
#pragma once

#include <map>
#include <mutex>

#include "platform/secret_entry.hpp"
#include "platform/secret_store.hpp"

namespace morvalen::platform {

// Every get, set and remove resolves its id before locking, so an id that secret_entry refuses
// fails the same way whether or not the store is reachable. The mutex then covers the flag and the
// map together.
class MemorySecretStore : public SecretStore {
public:
    struct Item {
        std::string user;
        std::string blob;  // UTF-16LE
    };

    Result<std::optional<std::string>> get(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        std::lock_guard lock(mu_);
        if (!reachable_) return err("keyring get: " + std::string(kUnreachable));
        const auto it = items_.find(entry->target);
        // A missing item is a success holding an empty optional, distinct from an unreachable
        // store or a blob that does not decode.
        if (it == items_.end()) return std::optional<std::string>{};
        auto text = decode_secret(it->second.blob);
        if (!text) return text.error();
        return std::optional<std::string>{std::move(*text)};
    }

    Result<void> set(std::string_view id, std::string_view secret) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        // Encoded before the map is touched, so a refused secret leaves the stored item as it was.
        auto blob = encode_secret(secret);
        if (!blob) return blob.error();
        std::lock_guard lock(mu_);
        if (!reachable_) return err("keyring set: " + std::string(kUnreachable));
        items_[entry->target] = Item{entry->user, std::move(*blob)};
        return {};
    }

    Result<void> remove(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        std::lock_guard lock(mu_);
        if (!reachable_) return err("keyring delete: " + std::string(kUnreachable));
        // Erasing an absent target does nothing, so a second remove succeeds too.
        items_.erase(entry->target);
        return {};
    }

    // Test controls: the stored items by target name, and an unreachable store.
    std::map<std::string, Item> items() const {
        std::lock_guard lock(mu_);
        return items_;
    }
    // Skips encode_secret and the reachable flag, so a test can plant a blob that set would not
    // produce.
    void put_raw(const std::string& target, Item item) {
        std::lock_guard lock(mu_);
        items_[target] = std::move(item);
    }
    // The items stay in place while the store is unreachable.
    void set_reachable(bool reachable) {
        std::lock_guard lock(mu_);
        reachable_ = reachable;
    }

private:
    static constexpr std::string_view kUnreachable = "the credential store cannot be reached";
    // Mutable so that the const items() can lock it.
    mutable std::mutex mu_;
    std::map<std::string, Item> items_;
    bool reachable_ = true;
};

}  // namespace morvalen::platform
