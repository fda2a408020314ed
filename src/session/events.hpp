// The two session events, "ssh-data" and "ssh-closed".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/event_sink.hpp"

namespace morvalen::session {

std::string ssh_data_payload(std::string_view session_id, std::span<const std::uint8_t> bytes);
std::string ssh_closed_payload(std::string_view session_id, std::string_view reason);

// Any thread; one call, one event. Output may wait for the sink's reader.
void emit_ssh_data(EventSink& sink, std::string_view session_id, std::span<const std::uint8_t> bytes);
void emit_ssh_closed(EventSink& sink, std::string_view session_id, std::string_view reason);
// For a loop that must not wait: emits when the sink's reader lets the bytes go
// now, else emits nothing and returns false (see EventSink::try_output).
bool try_emit_ssh_data(EventSink& sink, std::string_view session_id, std::span<const std::uint8_t> bytes,
                       int wake_fd, int& retry_ms);

}  // namespace morvalen::session
