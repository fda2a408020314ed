/*
 * Builds the JSON payloads by joining text, with the ids and the reason quoted and escaped by
 * nlohmann::json.
 */
#include "session/events.hpp"

#include <nlohmann/json.hpp>

#include "base/base64.hpp"

namespace morvalen::session {

std::string ssh_data_payload(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    std::string out = "{\"sessionId\":";
    out += nlohmann::json(session_id).dump();
    out += ",\"b64\":\"";
    // Base64 has no character that JSON must escape, so it goes between the quotes as it is.
    out += base64_encode(bytes);
    out += "\"}";
    return out;
}

std::string ssh_closed_payload(std::string_view session_id, std::string_view reason) {
    std::string out = "{\"sessionId\":";
    out += nlohmann::json(session_id).dump();
    out += ",\"reason\":";
    out += nlohmann::json(reason).dump();
    out += "}";
    return out;
}

}  // namespace morvalen::session
