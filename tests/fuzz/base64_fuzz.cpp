// base64: the strict decoder, and both round trips.
#include "base/base64.hpp"

#include "fuzz_support.hpp"

using namespace morvalen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    // Canonical form only: whatever decodes encodes back to the same text.
    if (auto bytes = base64_decode(text)) {
        FUZZ_CHECK(base64_encode(*bytes) == text, text);
    } else {
        FUZZ_CHECK(!bytes.error().text.empty(), text);
    }
    const std::string encoded = base64_encode(std::span(data, size));
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4, encoded);
    auto back = base64_decode(encoded);
    FUZZ_CHECK(back && std::equal(back->begin(), back->end(), data, data + size), encoded);
    return 0;
}
