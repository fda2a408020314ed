// known_hosts: lookup and rewrite of any file. Input: a first line
// "{host} {port} {fingerprint}", then the file's bytes.
#include "config/known_hosts.hpp"

#include <charconv>
#include <fstream>
#include <vector>

#include "config/text.hpp"
#include "fuzz_support.hpp"

using namespace morvalen;
using namespace morvalen::config;

namespace {

// A line feed ends a line instead of separating two, so "a\n" gives one line and empty text gives
// none.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::size_t end = nl;
        // A CR is dropped only in front of a line feed. In a last line without one, it is part of
        // the content.
        if (nl < text.size() && end > start && text[end - 1] == '\r') --end;
        lines.emplace_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Host names and fingerprints as a handshake gives them: no blanks, no line breaks.
bool plain(std::string_view s) {
    if (s.empty() || !is_valid_utf8(s)) return false;
    std::size_t len = 0;
    return find_unicode_space(s, 0, len) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One home serves the whole run without a reset, since the file is truncated and rewritten for
    // each input.
    static const fuzz::PrivateHome home;
    const std::string_view input = fuzz::as_text(data, size);
    const std::size_t nl = input.find('\n');
    if (nl == std::string_view::npos) return 0;
    const std::string_view head = input.substr(0, nl), body = input.substr(nl + 1);
    // If the first blank is missing, b2 is npos too, so one test covers both. The fingerprint is
    // the rest of the line and may itself hold blanks.
    const std::size_t b1 = head.find(' '), b2 = b1 == std::string_view::npos ? b1 : head.find(' ', b1 + 1);
    if (b2 == std::string_view::npos) return 0;
    const std::string_view host = head.substr(0, b1), port_text = head.substr(b1 + 1, b2 - b1 - 1),
                           fp = head.substr(b2 + 1);
    std::uint16_t port = 0;
    const auto parsed = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole field must be a number that fits 16 bits: "22x" stops before the end and "70000"
    // is out of range, so both are skipped.
    if (parsed.ec != std::errc() || parsed.ptr != port_text.data() + port_text.size()) return 0;

    const auto file = home.config_dir() / "known_hosts";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << body;
    }
    // Looked up before host and fingerprint are checked for blanks, so the lookup has to answer
    // for any text.
    auto status = check_known_host_in(file, host, port, fp);
    if (!status) {
        // An unreadable file is never rewritten.
        FUZZ_CHECK(status.error().text.starts_with("read known_hosts: "), status.error().text);
        FUZZ_CHECK(!save_known_host_in(file, host, port, fp), "saved over an unreadable file");
        FUZZ_CHECK(slurp(file) == body, "file changed");
        return 0;
    }
    if (!plain(host) || !plain(fp)) return 0;

    // The blank at the end is part of the key: without it, "h:22" would also match a line for
    // "h:220".
    const std::string key = std::string(host) + ":" + std::to_string(port) + " ";
    std::vector<std::string> others;
    for (auto& l : split_lines(body))
        if (!l.starts_with(key)) others.push_back(l);

    // The other lines are written back byte for byte (a last line's lone CR then ends
    // in CR LF), the key's line last.
    auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
        return text;
    };
    // With the body "a:22 X\nb:22 Y\n" and the head "a 22 Z", the file must become "b:22 Y\na:22
    // Z\n". Duplicate lines of the key collapse into the new one.
    std::vector<std::string> want = others;
    want.push_back(key + std::string(fp));
    FUZZ_CHECK(save_known_host_in(file, host, port, fp), "save");
    FUZZ_CHECK(slurp(file) == joined(want) + "\n", slurp(file));
    auto after_save = check_known_host_in(file, host, port, fp);
    FUZZ_CHECK(after_save && *after_save == HostKeyStatus::Match, slurp(file));

    // Taken from the saved file, not from others: a last line "x\r" gained a line feed in the
    // save, so it now splits as "x" without its CR.
    std::vector<std::string> kept;
    for (auto& l : split_lines(slurp(file)))
        if (!l.starts_with(key)) kept.push_back(l);
    FUZZ_CHECK(forget_known_host_in(file, host, port), "forget");
    // Unlike after a save, no line feed follows the last line here, and an empty list leaves an
    // empty file.
    FUZZ_CHECK(slurp(file) == joined(kept), slurp(file));
    auto after_forget = check_known_host_in(file, host, port, fp);
    FUZZ_CHECK(after_forget && *after_forget == HostKeyStatus::Unknown, slurp(file));
    return 0;
}
