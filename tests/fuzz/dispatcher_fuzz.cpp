// Command calls through the dispatcher, as the page sends them. Input: up to eight
// lines "{name} {JSON arguments}", run in order against one private home.
#include "app/dispatcher.hpp"
#include "app/setup.hpp"

#include <future>
#include <memory>
#include <set>

#include "app/commands.hpp"
#include "config/store.hpp"
#include "fuzz_support.hpp"
#include "platform/memory_secret_store.hpp"
#include "session/manager.hpp"

using namespace morvalen;

namespace {

// Events are dropped: a run of millions of calls would keep them all.
struct NullSink : EventSink {
    void emit(std::string_view, std::string) override {}
};

// Member order matters: home comes first so that HOME is set before app_setup runs, and the
// dispatcher comes after the app it refers to, so it is destroyed before it. The names are views,
// so they rely on the command table's text outliving the harness.
struct Harness {
    fuzz::PrivateHome home;
    NullSink sink;
    TaskPool pool;
    platform::MemorySecretStore secrets;
    App app;
    std::unique_ptr<Dispatcher> dispatcher;
    std::set<std::string_view> names;

    Harness() {
        // A shell of a local session is /bin/true (see sandbox.cpp); none is looked up.
        setenv("SHELL", "/bin/true", 1);
        app.events = &sink;
        app.pool = &pool;
        app.secrets = &secrets;
        app_setup(app);
        dispatcher = std::make_unique<Dispatcher>(app);
        for (const auto& c : command_table()) names.insert(c.name);
    }

    // Turns the callback interface into a blocking call. The counter and the promise are shared
    // with the callback, because a second answer could arrive after this function has returned.
    Result<json> call(std::string_view name, json args) {
        auto count = std::make_shared<std::atomic<int>>(0);
        auto done = std::make_shared<std::promise<Result<json>>>();
        auto answer = done->get_future();
        dispatcher->call(name, std::move(args), [count, done](Result<json> r) {
            // Only the first answer fills the promise; setting it twice would throw and hide the
            // counter check below.
            if (count->fetch_add(1) == 0) done->set_value(std::move(r));
        });
        // There is no time limit here, so a command that does not answer shows up as a hang.
        auto r = answer.get();
        FUZZ_CHECK(count->load() == 1, "a call answered more than once");
        return r;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and kept for the run. reset() empties only the home folder; what
    // the members hold in memory carries over.
    static Harness h;
    h.home.reset();
    const std::string_view input = fuzz::as_text(data, size);
    std::size_t start = 0;
    for (int calls = 0; calls < 8 && start < input.size(); ++calls) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        const std::size_t blank = line.find(' ');
        const std::string_view name = line.substr(0, blank);
        // A line without a blank is all name and gets an empty object: "load_config" runs as
        // load_config with {}. Text that is not JSON gives a discarded value instead of an
        // exception, and the line is skipped.
        json args = blank == std::string_view::npos ? json::object()
                                                    : json::parse(line.substr(blank + 1), nullptr, false);
        if (args.is_discarded()) continue;

        auto r = h.call(name, std::move(args));
        // A name outside the table must be refused with exactly the standard text, whatever its
        // arguments were.
        if (!h.names.contains(name)) {
            FUZZ_CHECK(!r && r.error().text == command_not_found(name), line);
            continue;
        }
        if (!r) {
            FUZZ_CHECK(!r.error().text.empty(), line);
            continue;
        }
        (void)r->dump(-1, ' ', false, json::error_handler_t::replace);
        // A successful connect returns the session id as a string. It is closed at once so that
        // sessions do not pile up over the run.
        if ((name == "local_connect" || name == "ssh_connect") && r->is_string())
            (void)h.call("ssh_disconnect", {{"sessionId", *r}});
        // Whatever a command saved loads again.
        if (name.starts_with("save_") || name == "delete_server" || name == "import_ssh_config") {
            auto loaded = h.call("load_config", json::object());
            FUZZ_CHECK(loaded, std::string(line) + "\n" + loaded.error().text);
        }
    }
    return 0;
}
