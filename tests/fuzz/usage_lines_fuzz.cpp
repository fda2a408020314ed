// The usage line scanner over one log file of any bytes: the counted lines are the same
// however the bytes are cut into pieces, and each line counts as the plain reference
// reader (a whole-line DOM parse) says.
#include "usage/line_scan.hpp"

#include <cmath>

#include "config/text.hpp"
#include "fuzz_support.hpp"
#include "usage/reference_scan.hpp"

using namespace morvalen;
using namespace morvalen::usage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Instant cutoff = *parse_rfc3339("2026-06-01T00:00:00Z");
    const std::string_view text = fuzz::as_text(data, size);
    if (!config::is_valid_utf8(text)) return 0;  // the scan skips such a file whole

    std::vector<LineUsage> whole, pieces;
    {
        LineScanner s(cutoff);
        s.feed(text, whole);
        s.finish(whole);
    }
    {
        LineScanner s(cutoff);
        std::size_t at = 0;
        for (std::size_t i = 0; at < size; ++i) {
            const std::size_t n = std::min<std::size_t>(1 + (i * 7 + size) % 13, size - at);
            s.feed(text.substr(at, n), pieces);
            at += n;
        }
        s.finish(pieces);
    }
    FUZZ_CHECK(whole == pieces, text);

    std::vector<LineUsage> want;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = size;
        const std::string_view line = text.substr(start, end - start);
        const auto ref = reference::line(line, cutoff);
        FUZZ_CHECK(scan_line(line, cutoff) == ref, line);
        if (ref) {
            want.push_back(*ref);
            FUZZ_CHECK(std::isfinite(line_cost(*ref)) && line_cost(*ref) >= 0, line);
        }
        start = end + 1;
    }
    FUZZ_CHECK(whole == want, text);
    return 0;
}
