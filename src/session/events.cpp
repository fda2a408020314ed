#include "session/events.hpp"

#include <nlohmann/json.hpp>

#include "base/base64.hpp"

namespace morvalen::session {

std::string ssh_data_payload(std::string_view session_id, std::span<const std::uint8_t> bytes) {
    std::string out = "{\"sessionId\":";
    out += nlohmann::json(session_id).dump();
    out += ",\"b64\":\"";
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

void emit_ssh_data(EventSink& sink, std::string_view session_id, std::span<const std::uint8_t> bytes) {
    sink.before_output(session_id, bytes.size());
    if (!sink.queue_output(session_id, bytes)) sink.emit("ssh-data", ssh_data_payload(session_id, bytes));
}

bool try_emit_ssh_data(EventSink& sink, std::string_view session_id, std::span<const std::uint8_t> bytes,
                       int wake_fd, int& retry_ms) {
    if (!sink.try_output(session_id, bytes.size(), wake_fd, retry_ms)) return false;
    sink.emit("ssh-data", ssh_data_payload(session_id, bytes));
    return true;
}

void emit_ssh_closed(EventSink& sink, std::string_view session_id, std::string_view reason) {
    sink.output_ended(session_id);
    sink.emit("ssh-closed", ssh_closed_payload(session_id, reason));
}

}  // namespace morvalen::session
