// UTF-8 and UTF-16 conversions and the system's error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvalen::platform::windows {

// Invalid input (a stray byte, an unpaired surrogate) becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// The system's message for an error code, then " (os error {code})".
std::string os_error_text(std::uint32_t code);
// The same for the calling thread's last error.
std::string last_error_text();

// The full default lower-case form of UTF-8 text (the root locale): the system's
// simple mapping, U+0130 as "i" + U+0307, and capital sigma as final sigma at the
// end of a word. Ill-formed UTF-8 is mapped as the system decodes it.
std::string full_lower_case(std::string_view utf8);

}  // namespace morvalen::platform::windows
