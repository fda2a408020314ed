// CollectingSink: an EventSink that keeps every event, for tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/event_sink.hpp"

namespace morvalen::testing {

struct Event {
    std::string name;
    std::string payload;
};

class CollectingSink : public EventSink {
public:
    void emit(std::string_view event, std::string payload) override {
        {
            // The inner scope releases mu_ before notify_all, so a woken wait_for need not block
            // on a lock that emit still holds.
            std::lock_guard lock(mu_);
            events_.push_back({std::string(event), std::move(payload)});
        }
        cv_.notify_all();
    }

    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        // Returns a copy made under the lock, so callers can read it while other threads go on
        // emitting.
        return events_;
    }

    // Waits until pred(events) holds; false at the deadline.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        // pred runs with mu_ held, so it must not call events() or emit() on this sink: std::mutex
        // is not recursive.
        return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

}  // namespace morvalen::testing
