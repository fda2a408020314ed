#include "usage/scan.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "config/text.hpp"
#include "platform/paths.hpp"

namespace morvalen::usage {
namespace fs = std::filesystem;
namespace {

struct Prices {
    double input, output, cache_write, cache_read;  // USD per million tokens
};
constexpr Prices kOpus{15, 75, 18.75, 1.5};
constexpr Prices kSonnet{3, 15, 3.75, 0.3};
constexpr Prices kHaiku{0.8, 4, 1.0, 0.08};

const Prices& model_prices(std::string_view model) {
    std::string lower;
    icu::UnicodeString::fromUTF8(icu::StringPiece(model.data(), static_cast<std::int32_t>(model.size())))
        .toLower(icu::Locale::getRoot())  // the process locale must not change the family
        .toUTF8String(lower);
    if (lower.find("opus") != std::string::npos) return kOpus;
    if (lower.find("haiku") != std::string::npos) return kHaiku;
    return kSonnet;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// A count: a non-negative integer written without fraction or exponent; else 0.
std::uint64_t count_of(simdjson::dom::object u, std::string_view key) {
    simdjson::dom::element v;
    if (u[key].get(v)) return 0;
    if (v.is_uint64()) return v.get_uint64().value_unsafe();
    if (v.is_int64()) {
        const auto n = v.get_int64().value_unsafe();
        return n < 0 ? 0 : static_cast<std::uint64_t>(n);
    }
    return 0;
}

struct Counter {
    UsageToday total;
    Instant cutoff;
    simdjson::dom::parser parser;

    void line(std::string_view text) {
        text = config::trim_unicode_space(text);
        if (text.empty()) return;
        simdjson::dom::element doc;
        if (parser.parse(text.data(), text.size(), true).get(doc)) return;
        simdjson::dom::object obj;
        if (doc.get(obj)) return;
        std::string_view stamp;
        if (obj["timestamp"].get(stamp)) return;
        const auto at = parse_rfc3339(stamp);
        if (!at || *at < cutoff) return;
        simdjson::dom::object m = obj;
        simdjson::dom::element message;
        if (!obj["message"].get(message) && message.get(m)) return;  // present but no object
        simdjson::dom::element usage;
        if (m["usage"].get(usage)) return;
        std::string_view model = "sonnet";
        if (std::string_view named; !m["model"].get(named)) model = named;
        std::uint64_t in = 0, out = 0, cw = 0, cr = 0;
        if (simdjson::dom::object u; !usage.get(u)) {
            in = count_of(u, "input_tokens");
            out = count_of(u, "output_tokens");
            cw = count_of(u, "cache_creation_input_tokens");
            cr = count_of(u, "cache_read_input_tokens");
        }
        if (in + out + cw + cr == 0) return;
        const Prices& p = model_prices(model);
        total.messages += 1;
        total.input += in;
        total.output += out;
        total.cache_write += cw;
        total.cache_read += cr;
        total.cost_usd += static_cast<double>(in) * (p.input / 1e6) + static_cast<double>(out) * (p.output / 1e6) +
                          static_cast<double>(cw) * (p.cache_write / 1e6) +
                          static_cast<double>(cr) * (p.cache_read / 1e6);
    }

    void file(const fs::path& path) {
        std::error_code ec;
        const auto mtime = fs::last_write_time(path, ec);
        if (!ec) {
            const auto sys = std::chrono::file_clock::to_sys(mtime);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
            const Instant at{ns >= 0 ? ns / 1'000'000'000 : (ns - 999'999'999) / 1'000'000'000,
                             static_cast<std::uint32_t>(((ns % 1'000'000'000) + 1'000'000'000) % 1'000'000'000)};
            if (at < cutoff) return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad() || !config::is_valid_utf8(text)) return;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view l(text.data() + start, end - start);
            if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
            line(l);
            start = end + 1;
        }
    }
};

bool has_jsonl_extension(const fs::path& p) {
    const std::string name = p.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return false;
    return std::string_view(name).substr(dot + 1) == "jsonl";
}

// ancestors holds the folders on the path from the logs folder down to dir: entering
// one of them again is a cycle. Folders reached a second way by another path are walked again.
void collect(const fs::path& dir, std::vector<fs::path>& files, std::vector<std::pair<dev_t, ino_t>>& ancestors) {
    struct stat st {};
    const bool known = ::stat(dir.c_str(), &st) == 0;
    if (known) {
        const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
        for (const auto& a : ancestors)
            if (a == id) return;
        ancestors.push_back(id);
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = dir / it->path().filename();
        std::error_code sec;
        const auto status = fs::status(path, sec);
        if (!sec && fs::is_directory(status)) collect(path, files, ancestors);
        else if (has_jsonl_extension(path)) files.push_back(path);
    }
    if (known) ancestors.pop_back();
}

}  // namespace

json to_json(const UsageToday& u) {
    json j = json::object();
    j["input"] = u.input;
    j["output"] = u.output;
    j["cacheRead"] = u.cache_read;
    j["cacheWrite"] = u.cache_write;
    j["costUsd"] = u.cost_usd;
    j["messages"] = u.messages;
    j["found"] = u.found;
    return j;
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
    int y, mo, d, h, mi, sec;
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap(y)) || h > 23 || mi > 59 || sec > 60)
        return std::nullopt;
    std::size_t i = 19;
    std::uint32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t from = i;
        std::uint32_t scale = 100'000'000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == from) return std::nullopt;
    }
    if (i >= s.size()) return std::nullopt;  // a zone is required
    std::int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        offset = (s[i] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    const std::int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                              h * 3600 + mi * 60 + std::min(sec, 59) + (sec == 60) - offset;
    return Instant{secs, nanos};
}

void collect_jsonl_files(const fs::path& dir, std::vector<fs::path>& files) {
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    collect(dir, files, ancestors);
}

UsageToday scan_logs(const fs::path& logs_dir, Instant cutoff) {
    std::error_code ec;
    (void)fs::status(logs_dir, ec);
    if (ec) return {};
    std::vector<fs::path> files;
    collect_jsonl_files(logs_dir, files);
    Counter c;
    c.cutoff = cutoff;
    for (const auto& f : files) c.file(f);
    c.total.found = true;
    return c.total;
}

Result<UsageToday> compute_usage_today() {
    auto home = platform::home_dir();
    if (!home) return err("no home dir");
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    const Instant cutoff{ns / 1'000'000'000 - 86400, static_cast<std::uint32_t>(ns % 1'000'000'000)};
    return scan_logs(*home / ".claude" / "projects", cutoff);
}

}  // namespace morvalen::usage
