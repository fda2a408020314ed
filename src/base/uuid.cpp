/*
 * Fills 16 bytes from the operating system's random source, sets the version and variant bits and
 * prints them as hex, returning an error if the source fails.
 */
#include "base/uuid.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace morvalen {

Result<std::string> new_uuid_v4() {
    std::uint8_t b[16];
#ifdef _WIN32
    if (const NTSTATUS st = BCryptGenRandom(nullptr, b, sizeof b, BCRYPT_USE_SYSTEM_PREFERRED_RNG); st != 0)
        return err("random source: status " + std::to_string(static_cast<unsigned long>(st)));
#else
    std::size_t got = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so the loop runs until all 16
    // are filled.
    while (got < sizeof b) {
        const ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(std::string("random source: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
#endif
    // The high half of byte 6 becomes the version, 4: 0xAB turns into 0x4B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become the variant, binary 10: 0xC5 turns into 0x85.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(hex[b[i] >> 4]);
        s.push_back(hex[b[i] & 15]);
    }
    return s;
}

}  // namespace morvalen
