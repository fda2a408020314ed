// The payloads of the two session events, "ssh-data" and "ssh-closed".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvalen::session {

std::string ssh_data_payload(std::string_view session_id, std::span<const std::uint8_t> bytes);
std::string ssh_closed_payload(std::string_view session_id, std::string_view reason);

}  // namespace morvalen::session
