// The JSON tokenizer alone over any valid UTF-8 text: each line reads as the DOM reader
// reads it, and the same however the bytes are cut into pieces.
#include "usage/json_tokenizer.hpp"

#include "config/text.hpp"
#include "fuzz_support.hpp"
#include "usage/reference_scan.hpp"

using namespace morvalen;
using namespace morvalen::usage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (!config::is_valid_utf8(text)) return 0;  // the caller checks that before the tokenizer

    const auto whole = reference::tokenized_lines(text);
    FUZZ_CHECK(reference::tokenized_lines(text, {1 + size % 13, 1, 7, 3}) == whole, text);

    std::size_t start = 0, line = 0;
    for (;; ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = size;
        FUZZ_CHECK(line < whole.size(), text);
        FUZZ_CHECK(whole[line] == reference::json_line(text.substr(start, end - start)),
                   text.substr(start, end - start));
        if (end == size) break;
        start = end + 1;
    }
    FUZZ_CHECK(line + 1 == whole.size(), text);
    return 0;
}
