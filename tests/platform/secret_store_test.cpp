/*
 * Checks the secret stores from both sides: through the app's commands and config functions, and
 * directly through the store interface. exercise runs one sequence of set, get, has and delete
 * against the store it is handed, be it the memory store or the libsecret one. Some libsecret
 * tests then look past the store with the library's own calls, to count or read the items it left
 * in the keyring. Others point the session bus address at a missing or silent socket, so the
 * process environment is state that the tests share.
 */
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <tuple>

#include "config/secrets.hpp"
#include "config/temp_home.hpp"
#include "platform/memory_secret_store.hpp"
#include "platform/secret_contract.hpp"
#include "platform/secret_store_factory.hpp"
#include "support/pace.hpp"
#include "support/test_app.hpp"

using namespace morvalen;
using morvalen::testing::TestApp;

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

const std::string kGrin = "\xf0\x9f\x98\x80";  // outside the BMP: two UTF-16 units

// What every store must do, driven through the commands and get_secret.
void exercise(platform::SecretStore& store, const std::string& prefix) {
    // The app only borrows the store, as a plain pointer: the store has to live as long as t uses
    // it.
    TestApp t;
    t.app.secrets = &store;
    // Reads go to config::get_secret directly because has_secret answers just true or false and
    // would not show the stored text.
    auto get = [&](const std::string& id) { return config::get_secret(t.app, id); };
    auto set = [&](const std::string& id, const std::string& secret) {
        return t.call("set_secret", {{"serverId", id}, {"secret", secret}});
    };
    auto has = [&](const std::string& id) { return t.call("has_secret", {{"serverId", id}}); };

    struct Case {
        std::string name, secret;
    };
    const Case round_trips[] = {
        {"non-BMP text", "p\xc3\xa4" + kGrin + "ss"},
        {"empty secret is a secret", ""},
        {"1,280 units", repeat(kGrin, 640)},
    };
    for (const auto& c : round_trips) {
        SCOPED_TRACE(c.name);
        const std::string id = prefix + "round-" + c.name;
        ASSERT_EQ(set(id, c.secret).text, "null");
        auto got = get(id);
        ASSERT_TRUE(got) << got.error().text;
        ASSERT_TRUE(got->has_value());
        EXPECT_EQ(**got, c.secret);
        EXPECT_EQ(has(id).text, "true");
        ASSERT_TRUE(config::delete_secret(t.app, id));
    }

    const std::string id = prefix + "adhoc-1-host";
    EXPECT_EQ(has(id).text, "false");
    ASSERT_TRUE(set(id, "first").ok);
    ASSERT_TRUE(set(id, "second").ok);
    EXPECT_EQ(get(id)->value_or("none"), "second");

    // 1,279 units plus one pair make 1,281. The refused write must leave "second" in place, so the
    // length has to be checked before the old value is touched.
    auto over = set(id, repeat("a", 1279) + kGrin);
    EXPECT_EQ(over.text, "keyring set: the secret has 1281 UTF-16 code units, more than the limit of 1280");
    EXPECT_EQ(get(id)->value_or("none"), "second");

    ASSERT_TRUE(config::delete_secret(t.app, id));
    EXPECT_EQ(has(id).text, "false");
    EXPECT_TRUE(config::delete_secret(t.app, id)) << "deleting nothing succeeds";

    // The prefix is part of the 513 bytes: "morvalen-test-" has 14, so 499 follow it. A prefix
    // longer than 513 would wrap the unsigned subtraction.
    const std::string id513 = prefix + repeat("i", 513 - prefix.size());
    EXPECT_EQ(set(id513, "x").text, "null");
    EXPECT_EQ(has(id513).text, "true");
    ASSERT_TRUE(config::delete_secret(t.app, id513));
    const std::string id514 = id513 + "i";
    const std::string too_long = "keyring: the id has 514 bytes, more than the limit of 513";
    EXPECT_EQ(set(id514, "x").text, too_long);
    EXPECT_EQ(has(id514).text, too_long);
    EXPECT_EQ(config::delete_secret(t.app, id514).error().text, too_long);
}

// Only the first character is looked at: "1" and "10" both count as required, while an unset
// variable, an empty one or "0" does not.
bool keyring_required() {
    const char* v = std::getenv("MORVALEN_KEYRING_REQUIRED");
    return v && *v == '1';
}

}  // namespace

TEST(MemorySecretStore, Contract) {
    platform::MemorySecretStore store;
    exercise(store, "");
}

// The tables every store's test runs, the Windows Credential Manager's included.
TEST(MemorySecretStore, StoreContract) {
    platform::MemorySecretStore store;
    morvalen::testing::exercise_secret_store(store, "mem-");
    morvalen::testing::exercise_longest_id(store, "mem-");
}

TEST(MemorySecretStore, EntryFormAndForeignBlobs) {
    platform::MemorySecretStore store;
    ASSERT_TRUE(store.set("abc", "h\xc3\xa9"));
    const auto items = store.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, "abc.Morvalen");
    EXPECT_EQ(items.begin()->second.user, "abc");
    // U+00E9 is two bytes in UTF-8 but one unit, E9 00, here, so the two characters make 4 bytes.
    // The length is passed because the blob holds zero bytes, which would end a plain C string.
    EXPECT_EQ(items.begin()->second.blob, std::string("h\0\xe9\0", 4));

    struct Case {
        std::string name, blob, want;
    };
    const Case cases[] = {
        {"odd length", "abc", "keyring get: the stored secret has an odd number of bytes, it is not UTF-16 text"},
        {"lone surrogate", std::string("\x00\xd8", 2),
         "keyring get: the stored secret holds an unpaired surrogate, it is not UTF-16 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // put_raw goes around set and its encoding, so get meets a blob that set would not have
        // written. Both cases use the same entry name.
        store.put_raw("bad.Morvalen", {"bad", c.blob});
        auto r = store.get("bad");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.want);
    }
}

TEST(MemorySecretStore, UnreachableIsAnErrorNotFalse) {
    platform::MemorySecretStore store;
    store.set_reachable(false);
    TestApp t;
    t.app.secrets = &store;
    EXPECT_EQ(t.call("has_secret", {{"serverId", "a"}}).text, "keyring get: the credential store cannot be reached");
    EXPECT_EQ(t.call("set_secret", {{"serverId", "a"}, {"secret", "s"}}).text,
              "keyring set: the credential store cannot be reached");
}

// Runs against the session's Secret Service when one answers; tests/suites/keyring.sh
// starts a private gnome-keyring and requires it.
TEST(LibsecretStore, ContractAgainstTheSessionKeyring) {
    auto store = platform::make_libsecret_store(std::chrono::seconds(10));
    // A missing id is a success holding no value, so a false probe means that the service itself
    // failed. That skips the test, or fails it where the keyring is required.
    auto probe = store->get("morvalen-test-probe");
    if (!probe) {
        if (keyring_required()) FAIL() << probe.error().text;
        GTEST_SKIP() << "no Secret Service reachable: " << probe.error().text;
    }
    exercise(*store, "morvalen-test-");

    // One item per id, named by the entry's target and user, holding the UTF-16LE blob.
    const SecretSchema schema = {
        "org.morvalen.Credential", SECRET_SCHEMA_NONE, {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    ASSERT_TRUE(store->set("morvalen-test-abc", "one"));
    ASSERT_TRUE(store->set("morvalen-test-abc", "h\xc3\xa9"));
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL a single match would come back at most, and the count below could
    // not show a duplicate left by the second set.
    GList* found = secret_password_search_sync(
        &schema, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error, "target", "morvalen-test-abc.Morvalen", nullptr);
    // The message is evaluated only when the assertion fails, so a null error is not dereferenced
    // here.
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(found), 1u);
    auto* item = static_cast<SecretRetrievable*>(found->data);
    GHashTable* attrs = secret_retrievable_get_attributes(item);
    EXPECT_STREQ(static_cast<const char*>(g_hash_table_lookup(attrs, "user")), "morvalen-test-abc");
    g_hash_table_unref(attrs);
    SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
    ASSERT_NE(value, nullptr);
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    EXPECT_EQ(std::string(bytes, len), std::string("h\0\xe9\0", 4));
    secret_value_unref(value);
    // Drops the reference to each item and frees the list nodes; item must not be used from here
    // on.
    g_list_free_full(found, g_object_unref);
    ASSERT_TRUE(store->remove("morvalen-test-abc"));
}

// Sets an environment variable (or removes it) for one scope.
class EnvVar {
public:
    // The old value is copied before the change because a later setenv or unsetenv may invalidate
    // the pointer getenv returned. No value in the argument means that the variable is removed.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Not copied: the caller's text must outlive the object, as a string literal does.
    const char* name_;
    // Empty when the variable was not set, which differs from set to an empty text; the destructor
    // unsets it in that case.
    std::optional<std::string> old_;
};

// Without a session bus, or with one that nobody provides the Secret Service on,
// the text says which is missing and keeps the library's own words after it.
TEST(LibsecretStore, AnUnreachableStoreNamesWhatIsMissing) {
    morvalen::testing::TempHome home;
    EnvVar display("DISPLAY", std::nullopt);
    EnvVar runtime("XDG_RUNTIME_DIR", home.root().string());
    const std::string no_bus = "the Secret Service cannot be reached: there is no D-Bus session bus (";
    // The store is made before either address below is set and serves both blocks, so the expected
    // texts need it to look for the bus when it is called.
    auto store = platform::make_libsecret_store(std::chrono::seconds(20));
    TestApp t;
    t.app.secrets = store.get();
    {
        // Nothing creates this socket, so connecting fails with ENOENT; its text is what stands in
        // the brackets below.
        EnvVar bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
        EXPECT_EQ(t.call("has_secret", {{"serverId", "a"}}).text,
                  "keyring get: " + no_bus + "Could not connect: No such file or directory)");
        EXPECT_EQ(t.call("set_secret", {{"serverId", "a"}, {"secret", "s"}}).text,
                  "keyring set: " + no_bus + "Could not connect: No such file or directory)");
        EXPECT_EQ(store->remove("a").error().text,
                  "keyring delete: " + no_bus + "Could not connect: No such file or directory)");
    }
    {
        // No address at all, no bus in the runtime folder, no display to start one for.
        EnvVar bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        auto r = t.call("set_secret", {{"serverId", "a"}, {"secret", "s"}});
        // rfind with position 0 can match at the start alone, which makes this a starts-with test.
        // The library's words after the bracket are left open.
        EXPECT_EQ(r.text.rfind("keyring set: " + no_bus, 0), 0u) << r.text;
    }
}

// A session bus on which nothing provides the Secret Service; tests/suites/keyring.sh
// runs it on a bus of its own that activates nothing.
TEST(LibsecretStore, ABusWithoutTheServiceNamesIt) {
    const char* v = std::getenv("MORVALEN_BUS_WITHOUT_SECRETS");
    if (!v || *v != '1') GTEST_SKIP() << "runs inside tests/suites/keyring.sh";
    auto store = platform::make_libsecret_store(std::chrono::seconds(20));
    TestApp t;
    t.app.secrets = store.get();
    for (const auto& [command, args, prefix] :
         {std::tuple{"has_secret", json{{"serverId", "a"}}, "keyring get: "},
          std::tuple{"set_secret", json{{"serverId", "a"}, {"secret", "s"}}, "keyring set: "}}) {
        auto r = t.call(command, args);
        EXPECT_EQ(
            r.text.rfind(std::string(prefix) +
                             "the Secret Service cannot be reached: nothing provides it on the D-Bus session bus (",
                         0),
            0u)
            << r.text;
        EXPECT_NE(r.text.find("org.freedesktop.secrets"), std::string::npos) << r.text;
    }
}

// A socket that accepts connections into its backlog and never answers.
class SilentBus {
public:
    // path_ and fd_ are initialised before this body runs, the socket by its default initialiser.
    // A failed socket, bind or listen throws nothing and shows in listening() alone, so callers
    // must check it.
    explicit SilentBus(const std::filesystem::path& at) : path_(at.string()) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // One byte is held back, and addr is zeroed, so the path stays terminated. It has to fit:
        // anything longer is cut off.
        path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
        listening_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
    }
    ~SilentBus() {
        if (fd_ >= 0) close(fd_);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    bool listening() const { return listening_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool listening_ = false;
};

TEST(LibsecretStore, SilentBusTimesOutInsteadOfHanging) {
    morvalen::testing::TempHome home;
    SilentBus silent(home.root() / "silent-bus");
    ASSERT_TRUE(silent.listening());
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + silent.path()).c_str(), 1);

    auto store = platform::make_libsecret_store(std::chrono::milliseconds(300));
    // Result has to start as something; with this error the text check fails if the call never
    // assigned r.
    Result<std::optional<std::string>> r = err("not run");
    const auto took = morvalen::testing::timed([&] { r = store->get("a"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "keyring get: the credential store did not answer within 300 ms");
    EXPECT_LT(took.seconds, took.bound(5.0)) << "slowdown " << took.slowdown;
}

// delete_server changes the file on the calling (main) thread and leaves the store's
// part to the pool: with a store that never answers, the call returns at once, the
// record is gone, the next command answers, and the reply follows the store's limit.
TEST(LibsecretStore, DeleteServerDoesNotHoldTheMainThreadForASilentStore) {
    morvalen::testing::TempHome home;
    SilentBus silent(home.root() / "silent-bus");
    ASSERT_TRUE(silent.listening());
    EnvVar bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + silent.path());

    // The limit only bounds the test: the check below is of order, not of time.
    auto store = platform::make_libsecret_store(std::chrono::seconds(8));
    TestApp t;
    t.app.secrets = store.get();
    ASSERT_TRUE(t.call("save_server", {{"server", {{"id", "d"}, {"name", "gone"}}}}).ok);
    ASSERT_TRUE(t.call("save_server", {{"server", {{"id", "k"}, {"name", "kept"}}}}).ok);

    std::promise<morvalen::testing::CallResult> deleted;
    auto reply = deleted.get_future();
    // The reply can arrive on another thread, so it crosses over in a promise. The callback holds
    // the promise by reference, so deleted has to outlive the reply.
    ASSERT_TRUE(t.dispatcher.invoke("delete_server", {{"id", "d"}}, [&deleted](Result<json> r) {
        deleted.set_value({static_cast<bool>(r), r ? r->dump() : r.error().text});
    }));
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "delete_server answered inside the call: it waited for the store there";
    std::optional<std::string> config;
    // config is a plain local without a lock: load_config has to answer inside invoke, which the
    // assertion after it checks.
    ASSERT_TRUE(t.dispatcher.invoke("load_config", json::object(), [&](Result<json> r) {
        if (r) config = r->dump();
    }));
    ASSERT_TRUE(config) << "load_config did not answer inside its call";
    const auto servers = json::parse(*config)["servers"];
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]["id"], "k");

    // The store gives up after 8 s, far inside this wait. The silent bus cannot have confirmed a
    // deletion, yet the reply is null: a failing store does not turn the removal of the record
    // into an error.
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(reply.get().text, "null");
}

// An entry of the id in another collection than the default one (the default
// changed since it was stored) takes the new secret where it is: one entry left.
TEST(LibsecretStore, SetReplacesTheEntryInAnotherCollection) {
    if (!keyring_required()) GTEST_SKIP() << "runs inside tests/suites/keyring.sh";
    // Lists user too because the planting calls store it; libsecret refuses attribute names that
    // the schema does not have.
    const SecretSchema schema = {
        "org.morvalen.Credential",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"user", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    const std::string id = "morvalen-test-moved";
    const std::string target = id + ".Morvalen";
    GError* error = nullptr;
    // The text old in UTF-16LE, three units or 6 bytes. The length leaves out the terminator that
    // the literal adds.
    SecretValue* old = secret_value_new("o\0l\0d\0", 6, "application/octet-stream");
    // The session collection is not the default one, so a set that wrote to the default without
    // looking further would leave this entry and add a second.
    ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_SESSION, "planted", old, nullptr, &error,
                                                  "target", target.c_str(), "user", id.c_str(), nullptr))
        << error->message;
    secret_value_unref(old);

    auto store = platform::make_libsecret_store(std::chrono::seconds(10));
    TestApp t;
    t.app.secrets = store.get();
    ASSERT_EQ(t.call("set_secret", {{"serverId", id}, {"secret", "new"}}).text, "null");
    auto got = config::get_secret(t.app, id);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->value_or("<none>"), "new");

    GList* found = secret_password_search_sync(&schema, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr,
                                               &error, "target", target.c_str(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_EQ(g_list_length(found), 1u);
    g_list_free_full(found, g_object_unref);
    // Two entries of one id (both collections): the next set leaves one.
    SecretValue* again = secret_value_new("x\0", 2, "application/octet-stream");
    ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "planted", again, nullptr, &error,
                                                  "target", target.c_str(), "user", id.c_str(), nullptr));
    secret_value_unref(again);
    ASSERT_EQ(t.call("set_secret", {{"serverId", id}, {"secret", "third"}}).text, "null");
    found = secret_password_search_sync(&schema, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL), nullptr, &error,
                                        "target", target.c_str(), nullptr);
    EXPECT_EQ(g_list_length(found), 1u);
    g_list_free_full(found, g_object_unref);
    EXPECT_EQ(config::get_secret(t.app, id)->value_or("<none>"), "third");
    ASSERT_TRUE(store->remove(id));
}

// A locked collection wants a prompt nobody can answer here: an error, never none
// and never a hang. Needs the private keyring of tests/suites/keyring.sh.
TEST(LibsecretStore, LockedCollectionGivesAnError) {
    if (!keyring_required()) GTEST_SKIP() << "runs inside tests/suites/keyring.sh";
    auto store = platform::make_libsecret_store(std::chrono::seconds(3));
    // Has to come first: once the collection is locked, a set fails, as the end of the test shows.
    ASSERT_TRUE(store->set("morvalen-test-locked", "pw"));

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_NE(login, nullptr) << (error ? error->message : "no default collection");
    // The list only points at login. g_list_free releases the nodes alone, so login still has to
    // be unreferenced at the end.
    GList* objects = g_list_append(nullptr, login);
    // Returns how many objects were locked; with 0 the checks below would run against an open
    // collection.
    ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << (error ? error->message : "");
    g_list_free(objects);

    Result<std::optional<std::string>> r = err("not run");
    const auto took = morvalen::testing::timed([&] { r = store->get("morvalen-test-locked"); });
    EXPECT_LT(took.seconds, took.bound(10.0)) << "slowdown " << took.slowdown;
    // The streamed text reads r's value, which exists exactly when this assertion fails.
    ASSERT_FALSE(r) << "a locked store answered " << (r->has_value() ? "a secret" : "none");
    EXPECT_EQ(r.error().text.rfind("keyring get: ", 0), 0u) << r.error().text;
    // remove and set must fail too, each under its own prefix: a success here would tell the
    // caller of a change that did not happen.
    auto removed = store->remove("morvalen-test-locked");
    ASSERT_FALSE(removed) << "a locked store reported the secret removed";
    EXPECT_EQ(removed.error().text.rfind("keyring delete: ", 0), 0u) << removed.error().text;
    auto set = store->set("morvalen-test-locked", "new");
    ASSERT_FALSE(set) << "a locked store reported the secret stored";
    EXPECT_EQ(set.error().text.rfind("keyring set: ", 0), 0u) << set.error().text;
    g_object_unref(login);
    g_object_unref(service);
}
