// A plain, sequential usage scan read straight from the rules: each file slurped, each line
// parsed whole by a DOM JSON reader. The streaming, parallel scan must give exactly its results,
// and the JSON tokenizer alone the DOM reader's view of each line.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "config/text.hpp"
#include "usage/json_tokenizer.hpp"
#include "usage/scan.hpp"

namespace morvalen::usage::reference {

inline Family family(const std::string& model) {
    std::string lower;
    icu::UnicodeString::fromUTF8(model).toLower(icu::Locale::getRoot()).toUTF8String(lower);
    if (lower.find("opus") != std::string::npos) return Family::Opus;
    if (lower.find("haiku") != std::string::npos) return Family::Haiku;
    return Family::Sonnet;
}

inline std::optional<LineUsage> line(std::string_view text, Instant cutoff) {
    text = config::trim_unicode_space(text);
    if (text.empty()) return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // this reader would pass over the mark
    // JSON text holds no raw NUL, and this reader would end the input at one.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    const auto ts = v.find("timestamp");
    if (ts == v.end() || !ts->is_string()) return std::nullopt;
    const auto at = parse_rfc3339(ts->get<std::string>());
    if (!at || *at < cutoff) return std::nullopt;
    const nlohmann::json* m = &v;
    if (const auto msg = v.find("message"); msg != v.end()) {
        if (!msg->is_object()) return std::nullopt;
        m = &*msg;
    }
    const auto usage = m->find("usage");
    if (usage == m->end()) return std::nullopt;
    std::string model = "sonnet";
    if (const auto md = m->find("model"); md != m->end() && md->is_string()) model = md->get<std::string>();
    auto count = [&](const char* key) -> std::uint64_t {
        if (!usage->is_object()) return 0;
        const auto c = usage->find(key);
        return c != usage->end() && c->is_number_unsigned() ? c->get<std::uint64_t>() : 0;
    };
    LineUsage u{count("input_tokens"), count("output_tokens"), count("cache_creation_input_tokens"),
                count("cache_read_input_tokens"), Family::Sonnet};
    if (u.input + u.output + u.cache_write + u.cache_read == 0) return std::nullopt;
    u.family = family(model);
    return u;
}

// A line as the DOM reader sees it, for the JSON tokenizer: the object, or none when the
// line is not one object (after trimming Unicode white space). A number that is not a
// whole non-negative value below 2^64 stands as an empty binary value: the tokenizer
// gives only the value of those.
inline std::optional<nlohmann::json> json_line(std::string_view text) {
    text = config::trim_unicode_space(text);
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;           // this reader would pass over the mark
    if (text.find('\0') != std::string_view::npos) return std::nullopt;  // it would end the input at one
    auto v = nlohmann::json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    auto plain = [](auto& self, nlohmann::json& j) -> void {
        if (j.is_number() && !j.is_number_unsigned()) j = nlohmann::json::binary({});
        if (j.is_structured())
            for (auto& e : j) self(self, e);
    };
    plain(plain, v);
    return v;
}

// Rebuilds each line from the JSON tokenizer's events, in json_line's form.
class JsonRecorder {
public:
    std::vector<std::optional<nlohmann::json>> lines;

    bool key_begin(std::size_t depth) {
        ok_ = ok_ && depth == stack_.size() && !stack_.empty() && stack_.back()->is_object();
        text_.clear();
        return true;
    }
    bool string_begin() {
        text_.clear();
        return true;
    }
    void text(const char* p, std::size_t n) { text_.append(p, n); }
    void key_end() { key_ = text_; }
    void string_end() { put(text_); }
    void open(bool object, std::size_t depth) {
        stack_.push_back(&put(object ? nlohmann::json::object() : nlohmann::json::array()));
        ok_ = ok_ && depth == stack_.size();
    }
    void close() { stack_.pop_back(); }
    void number(std::optional<std::uint64_t> whole) {
        put(whole ? nlohmann::json(*whole) : nlohmann::json::binary({}));
    }
    void literal(JsonLiteral l) {
        put(l == JsonLiteral::True ? nlohmann::json(true) : l == JsonLiteral::False ? nlohmann::json(false) : nullptr);
    }
    void line_end(bool object) {
        if (object && ok_ && stack_.empty() && root_.is_object()) lines.emplace_back(std::move(root_));
        else lines.emplace_back(std::nullopt);
        root_ = nullptr;
        stack_.clear();
        ok_ = true;
    }

private:
    nlohmann::json& put(nlohmann::json v) {
        if (stack_.empty()) return root_ = std::move(v);
        nlohmann::json& top = *stack_.back();
        if (top.is_object()) return top[key_] = std::move(v);
        top.push_back(std::move(v));
        return top.back();
    }

    nlohmann::json root_;
    std::vector<nlohmann::json*> stack_;
    std::string key_, text_;
    bool ok_ = true;
};

// The lines of text as the tokenizer reads them, fed in pieces of the given sizes (cycled;
// none: whole).
inline std::vector<std::optional<nlohmann::json>> tokenized_lines(std::string_view text,
                                                                  const std::vector<std::size_t>& pieces = {}) {
    JsonTokenizer tokens;
    JsonRecorder rec;
    for (std::size_t at = 0, i = 0; at < text.size(); ++i) {
        const std::size_t n = pieces.empty() ? text.size() : std::min(pieces[i % pieces.size()], text.size() - at);
        tokens.feed(text.substr(at, n), rec);
        at += n;
    }
    tokens.finish(rec);
    return std::move(rec.lines);
}

inline void collect(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files,
                    std::vector<std::pair<dev_t, ino_t>>& ancestors) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return;
    for (const auto& a : ancestors)
        if (a == std::pair{st.st_dev, st.st_ino}) return;
    ancestors.emplace_back(st.st_dev, st.st_ino);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto path = dir / it->path().filename();
        std::error_code sec;
        if (std::filesystem::is_directory(std::filesystem::status(path, sec))) {
            collect(path, files, ancestors);
            continue;
        }
        const std::string name = path.filename().native();
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "jsonl") files.push_back(path);
    }
    ancestors.pop_back();
}

inline UsageToday scan(const std::filesystem::path& logs, Instant cutoff) {
    std::error_code ec;
    (void)std::filesystem::status(logs, ec);
    if (ec) return {};
    UsageToday total;
    total.found = true;
    std::vector<std::filesystem::path> files;
    std::vector<std::pair<dev_t, ino_t>> ancestors;
    collect(logs, files, ancestors);
    for (const auto& f : files) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0 &&
            Instant{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)} < cutoff)
            continue;
        std::ifstream in(f, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in || !config::is_valid_utf8(text)) continue;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view l(text.data() + start, end - start);
            if (l.ends_with('\r')) l.remove_suffix(1);
            start = end + 1;
            const auto u = line(l, cutoff);
            if (!u) continue;
            static constexpr double kPrices[3][4] = {{3, 15, 3.75, 0.3}, {15, 75, 18.75, 1.5}, {0.8, 4, 1.0, 0.08}};
            const double* p = kPrices[static_cast<int>(u->family)];
            total.messages += 1;
            total.input += u->input;
            total.output += u->output;
            total.cache_write += u->cache_write;
            total.cache_read += u->cache_read;
            total.cost_usd += static_cast<double>(u->input) * (p[0] / 1e6) +
                              static_cast<double>(u->output) * (p[1] / 1e6) +
                              static_cast<double>(u->cache_write) * (p[2] / 1e6) +
                              static_cast<double>(u->cache_read) * (p[3] / 1e6);
        }
    }
    return total;
}

}  // namespace morvalen::usage::reference
