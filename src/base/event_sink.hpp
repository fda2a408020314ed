// EventSink: where the back end's events to the page leave.
#pragma once

#include <string>
#include <string_view>

namespace morvalen {

// Implementations must accept calls from any thread and keep the order of the
// calls of one thread. The window host posts to the GTK loop; tests collect.
// Session output takes its own road (session/output_flow.hpp), which ends here while
// no reader paces it.
class EventSink {
public:
    virtual ~EventSink() = default;
    // payload is compact JSON text.
    virtual void emit(std::string_view event, std::string payload) = 0;
};

}  // namespace morvalen
