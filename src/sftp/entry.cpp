#include "sftp/entry.hpp"

#include <algorithm>

#ifdef _WIN32
#include "platform/windows/text.hpp"
#else
#include <unicode/locid.h>
#include <unicode/unistr.h>
#endif

#include "config/text.hpp"

namespace morvalen::sftp {
namespace {

// Full default lower-case mapping (root locale): U+0130 becomes "i" + U+0307 and
// capital sigma becomes final sigma where the Final_Sigma condition holds.
std::string lower_key(std::string_view name) {
#ifdef _WIN32
    return platform::windows::full_lower_case(name);
#else
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
#endif
}

}  // namespace

bool sftp_entry_less(const SftpEntry& a, const SftpEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    // std::string compares char_traits<char>, which orders bytes as unsigned char.
    return lower_key(a.name) < lower_key(b.name);
}

std::string join_remote(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::vector<SftpEntry> build_listing(std::string_view folder, const std::vector<NameEntry>& collected) {
    struct Keyed {
        SftpEntry e;
        std::string key;
    };
    std::vector<Keyed> list;
    list.reserve(collected.size());
    for (const auto& n : collected) {
        if (n.name == "." || n.name == "..") continue;
        SftpEntry e{n.name, join_remote(folder, n.name), n.attrs.is_dir(), n.attrs.size.value_or(0),
                    n.attrs.mtime.value_or(0)};
        std::string key = lower_key(e.name);
        list.push_back({std::move(e), std::move(key)});
    }
    // Same order as sftp_entry_less, with each key computed once.
    std::stable_sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) {
        if (a.e.is_dir != b.e.is_dir) return a.e.is_dir;
        return a.key < b.key;
    });
    std::vector<SftpEntry> out;
    out.reserve(list.size());
    for (auto& k : list) out.push_back(std::move(k.e));
    return out;
}

json entries_json(const std::vector<SftpEntry>& entries) {
    json out = json::array();
    for (const auto& e : entries) {
        // Names that are not UTF-8 cannot be JSON text: invalid bytes become U+FFFD.
        out.push_back(json{{"name", config::lossy_utf8(e.name)},
                           {"path", config::lossy_utf8(e.path)},
                           {"isDir", e.is_dir},
                           {"size", e.size},
                           {"mtime", e.mtime}});
    }
    return out;
}

}  // namespace morvalen::sftp
