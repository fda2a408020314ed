// EventSink: where the back end's events to the page leave.
#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// Implementations must accept calls from any thread and keep the order of the
// calls of one thread. The window host posts to the GTK loop; tests collect.
class EventSink {
public:
    virtual ~EventSink() = default;
    // payload is compact JSON text.
    virtual void emit(std::string_view event, std::string payload) = 0;
};

}  // namespace morvalen
