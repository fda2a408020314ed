// The usage scan over one log file of any bytes: a file counts as the sum of its
// lines, each line counted on its own.
#include "usage/scan.hpp"

#include <cmath>
#include <fstream>

#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::usage;

namespace {

UsageToday scan_text(const std::filesystem::path& dir, std::string_view text) {
    {
        std::ofstream out(dir / "session.jsonl", std::ios::binary | std::ios::trunc);
        out << text;
    }
    return scan_logs(dir, Instant{-(std::int64_t{1} << 62), 0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::PrivateHome home;
    const auto dir = home.home() / "projects";
    std::filesystem::create_directories(dir);
    const std::string_view text = fuzz::as_text(data, size);

    const UsageToday all = scan_text(dir, text);
    FUZZ_CHECK(all.found, "found");
    FUZZ_CHECK(std::isfinite(all.cost_usd) && all.cost_usd >= 0, text);
    FUZZ_CHECK(all.messages <= static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1, text);
    (void)to_json(all).dump();

    // Line by line, only for valid UTF-8 (a file that is not is skipped whole).
    if (all.messages == 0 || size > 4096) return 0;
    UsageToday sum;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const UsageToday one = scan_text(dir, text.substr(start, end - start));
        sum.input += one.input;
        sum.output += one.output;
        sum.cache_read += one.cache_read;
        sum.cache_write += one.cache_write;
        sum.messages += one.messages;
        start = end + 1;
    }
    FUZZ_CHECK(sum.messages == all.messages && sum.input == all.input && sum.output == all.output &&
                   sum.cache_read == all.cache_read && sum.cache_write == all.cache_write,
               text);
    return 0;
}
