/*
 * Keeps each secret as one generic credential in the Windows Credential Manager. Reading, writing
 * and deleting all take the target name from secret_entry, so an id has to give the same target
 * each time or its stored secret is no longer found. encode_secret makes the blob on the way in
 * and decode_secret reads it on the way out. The class holds no state of its own, and the factory
 * functions at the end hand it out through its base.
 */
#include "platform/windows/credential_store.hpp"

#include <windows.h>
#include <wincred.h>

#include "platform/secret_entry.hpp"
#include "platform/secret_store_factory.hpp"
#include "platform/windows/text.hpp"

namespace morvalen::platform {
namespace windows {
namespace {

class CredentialStore : public SecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        const std::wstring target = to_wide(entry->target);
        PCREDENTIALW cred = nullptr;
        if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            const DWORD code = GetLastError();
            // A missing credential is a normal answer: a success that holds an empty optional.
            // Other codes become errors.
            if (code == ERROR_NOT_FOUND) return std::optional<std::string>{};
            return err("keyring get: " + os_error_text(code));
        }
        // Copied by its size, since a blob need not end in a zero, and released before decoding so
        // that an early return on a decoding error leaks nothing.
        const std::string blob(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
        CredFree(cred);
        auto text = decode_secret(blob);
        if (!text) return text.error();
        return std::optional<std::string>{std::move(*text)};
    }

    Result<void> set(std::string_view id, std::string_view secret) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        auto blob = encode_secret(secret);
        if (!blob) return blob.error();
        // CREDENTIALW takes pointers to writable text, hence these local copies; they must live
        // until CredWriteW has returned.
        std::wstring target = to_wide(entry->target);
        std::wstring user = to_wide(entry->user);
        std::wstring comment(kCredentialComment);
        CREDENTIALW cred{};
        cred.Flags = 0;
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.Comment = comment.data();
        cred.CredentialBlobSize = static_cast<DWORD>(blob->size());
        cred.CredentialBlob = blob->empty() ? nullptr : reinterpret_cast<LPBYTE>(blob->data());
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        cred.AttributeCount = 0;
        cred.Attributes = nullptr;
        cred.TargetAlias = nullptr;
        cred.UserName = user.data();
        if (!CredWriteW(&cred, 0)) return err("keyring set: " + last_error_text());
        return {};
    }

    Result<void> remove(std::string_view id) override {
        auto entry = secret_entry(id);
        if (!entry) return entry.error();
        const std::wstring target = to_wide(entry->target);
        if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            // Deleting what is not there counts as done, so a repeated remove succeeds.
            if (code != ERROR_NOT_FOUND) return err("keyring delete: " + os_error_text(code));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_credential_store() { return std::make_unique<CredentialStore>(); }

}  // namespace windows

std::unique_ptr<SecretStore> make_system_secret_store() { return windows::make_credential_store(); }

}  // namespace morvalen::platform
