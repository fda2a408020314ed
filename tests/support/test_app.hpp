// TestApp: an App with a collecting sink, a pool and a dispatcher, plus a
// blocking call helper.
#pragma once

#include <future>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "base/app.hpp"
#include "support/collecting_sink.hpp"

namespace morvalen::testing {

struct CallResult {
    bool ok = false;
    std::string text;  // compact JSON reply, or the error text
};

class TestApp {
public:
    TestApp() {
        app.events = &sink;
        app.pool = &pool;
        app_setup(app);
    }

    CallResult call(std::string_view name, json args = json::object()) {
        std::promise<CallResult> done;
        auto fut = done.get_future();
        auto p = std::make_shared<std::promise<CallResult>>(std::move(done));
        dispatcher.call(name, std::move(args), [p](Result<json> r) {
            if (r) p->set_value({true, r->dump()});
            else p->set_value({false, r.error().text});
        });
        return fut.get();
    }

    CollectingSink sink;
    TaskPool pool;
    App app;
    Dispatcher dispatcher{app};
};

}  // namespace morvalen::testing
