/*
 * Tests the secret store on top of the Windows Credential Manager. Two tests run checks shared
 * with other stores against the system's store. The other two go around the store and use the
 * Windows calls directly: one reads back what the store wrote, the other writes entries for the
 * store to read. Together they pin down the stored form, a generic credential named after the id
 * with .Morvalen added and holding UTF-16LE text. The credentials outlive the process, so the
 * tests remove what they wrote.
 */
#include "platform/windows/credential_store.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincred.h>

#include <string>

#include "platform/secret_contract.hpp"
#include "platform/secret_entry.hpp"
#include "platform/secret_store_factory.hpp"
#include "platform/windows/text.hpp"

using namespace morvalen;

namespace {

// Takes the bytes as they lie in memory, which on Windows is little-endian: u"kept" gives the 8
// bytes k 0 e 0 p 0 t 0, without a terminator.
std::string blob_of(std::u16string_view units) {
    return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

}  // namespace

TEST(CredentialStore, Contract) {
    auto store = platform::make_system_secret_store();
    morvalen::testing::exercise_secret_store(*store, "wine-");
}

TEST(CredentialStore, IdOfTheLimit) {
    // Wine keeps each credential under a registry key named after its target, and a
    // registry key name has at most 255 characters; Windows takes target names of
    // up to 32,767 characters.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        // 300 characters is past the 255 of a registry key name, so a trial write shows whether
        // the limit applies here. The strings are not const because the structure takes writable
        // pointers.
        std::wstring target(300, L't'), user = L"u";
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        cred.Persist = CRED_PERSIST_ENTERPRISE;
        if (!CredWriteW(&cred, 0))
            GTEST_SKIP() << "wine stores no credential whose target name has more than 255 characters";
        // The trial entry was stored after all, so it has to go before the real check.
        CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0);
    }
    auto store = platform::make_system_secret_store();
    morvalen::testing::exercise_longest_id(*store, "wine-");
}

TEST(CredentialStore, TheStoredCredential) {
    auto store = platform::windows::make_credential_store();
    // Seven bytes of UTF-8 go in: one for h, two for e-acute, four for U+1F600. They become four
    // UTF-16 units, the last two being D83D and DE00, and so the 8 bytes compared below.
    ASSERT_TRUE(store->set("abc", "h\xc3\xa9\xf0\x9f\x98\x80"));
    PCREDENTIALW cred = nullptr;
    ASSERT_TRUE(CredReadW(L"abc.Morvalen", CRED_TYPE_GENERIC, 0, &cred)) << GetLastError();
    EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(cred->Flags, 0u);
    EXPECT_EQ(std::wstring(cred->TargetName), L"abc.Morvalen");
    ASSERT_NE(cred->UserName, nullptr);
    EXPECT_EQ(std::wstring(cred->UserName), L"abc");
    // Windows may report a missing alias as null or as an empty string; both count as none.
    EXPECT_TRUE(cred->TargetAlias == nullptr || *cred->TargetAlias == 0);
    EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(cred->AttributeCount, 0u);
    // UTF-16LE without a terminator: h, e-acute, a surrogate pair.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
              std::string("h\0\xe9\0\x3d\xd8\x00\xde", 8));
    // CredReadW returns the structure and its strings as one allocation, so this call frees them
    // all and no field may be read afterwards.
    CredFree(cred);

    // The empty secret is a blob of zero bytes, and still a secret.
    ASSERT_TRUE(store->set("abc", ""));
    ASSERT_TRUE(CredReadW(L"abc.Morvalen", CRED_TYPE_GENERIC, 0, &cred));
    EXPECT_EQ(cred->CredentialBlobSize, 0u);
    CredFree(cred);
    auto got = store->get("abc");
    // The outer result says that reading worked, the inner one that an entry exists. An empty
    // secret must not look like an absent one.
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "");
    ASSERT_TRUE(store->remove("abc"));
    EXPECT_FALSE(CredReadW(L"abc.Morvalen", CRED_TYPE_GENERIC, 0, &cred));
    // Read straight after the failed call, before another system call can replace the error code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST(CredentialStore, ForeignBlobsUnderTheSameTarget) {
    auto store = platform::windows::make_credential_store();
    for (const auto& c : morvalen::testing::kForeignBlobs) {
        SCOPED_TRACE(c.name);
        std::wstring target = L"bad.Morvalen", user = L"bad";
        // A copy, because CredentialBlob wants a writable pointer.
        std::string blob = c.blob;
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
        // Writing to the same target replaces the entry of the previous round, so one removal
        // after the loop is enough.
        ASSERT_TRUE(CredWriteW(&cred, 0));
        auto r = store->get("bad");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.want);
    }
    // Removal has to work even though the content left by the last round cannot be read as a
    // secret.
    ASSERT_TRUE(store->remove("bad"));
    // Entries written earlier are found by their type and target name alone.
    std::wstring target = L"old.Morvalen";
    std::string blob = blob_of(u"kept");
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    // This entry has no user name and another persistence than the store's own entries, and get
    // must find it all the same.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    ASSERT_TRUE(CredWriteW(&cred, 0));
    auto got = store->get("old");
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, "kept");
    ASSERT_TRUE(store->remove("old"));
}
