// What a session's events carried, read back from a CollectingSink's list.
#pragma once

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/json_read.hpp"
#include "support/collecting_sink.hpp"

namespace morvalen::testing {

// Joins the decoded bytes of one session's ssh-data events in list order, so output split over
// several events reads as one text. The name is tested before parsing, as other events' payloads
// need not be JSON.
inline std::string session_output(const std::vector<Event>& events, const std::string& id) {
    std::string out;
    for (const auto& e : events) {
        if (e.name != "ssh-data") continue;
        auto j = json::parse(e.payload);
        if (j["sessionId"] != id) continue;
        auto bytes = base64_decode(j["b64"].get<std::string>());
        out.append(bytes->begin(), bytes->end());
    }
    return out;
}

inline std::vector<std::string> closed_reasons(const std::vector<Event>& events, const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        // A session with no ssh-closed event gives an empty list; repeated events each add a
        // reason.
        if (e.name != "ssh-closed") continue;
        auto j = json::parse(e.payload);
        if (j["sessionId"] == id) out.push_back(j["reason"]);
    }
    return out;
}

}  // namespace morvalen::testing
