/*
 * Converts between servers.toml text and Config. Reading scans the raw text for over-long dotted
 * keys, parses it with toml++, turns the document into a JSON tree and hands that to read_config,
 * which builds the records. Writing goes the other way without the library: a small line writer
 * collects the output in one string, in a fixed order that TOML's table rules partly dictate. The
 * quoting helpers choose a form for each string and key that reads back as the same text.
 */
#include "config/toml_io.hpp"

#include <charconv>
#include <cmath>

#include <toml++/toml.h>

namespace morvalen::config {
namespace {

// Recurses once per nested table or array, so the limit on key parts bounds its stack use for
// dotted keys too.
json to_tree(const toml::node& node) {
    if (auto* t = node.as_table()) {
        json o = json::object();
        for (const auto& [k, v] : *t) o[std::string(k.str())] = to_tree(v);
        return o;
    }
    if (auto* a = node.as_array()) {
        json arr = json::array();
        for (const auto& v : *a) arr.push_back(to_tree(v));
        return arr;
    }
    if (auto* s = node.as_string()) return s->get();
    if (auto* i = node.as_integer()) return static_cast<std::int64_t>(i->get());
    if (auto* f = node.as_floating_point()) return f->get();
    if (auto* b = node.as_boolean()) return b->get();
    // An empty binary value marks these types. No other branch produces one, so a date cannot pass
    // for a string or a number.
    return json::binary({});  // date, time and date-time
}

// Decides whether a key may stand unquoted. An empty key must be quoted, and so must one with a
// dot: a.b written bare would read back as table a holding key b.
bool is_bare_key(std::string_view k) {
    if (k.empty()) return false;
    for (char c : k)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::string basic_string(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // Unsigned, because with a signed char the bytes of non-ASCII UTF-8 would be negative,
        // pass the c < 0x20 test below and be escaped one by one.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char hex[] = "0123456789ABCDEF";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// A text with a backslash (a Windows key path) reads better as a literal string,
// which can hold neither a quote nor control characters.
std::string string_value(std::string_view s) {
    // C:\keys\id comes out as 'C:\keys\id'. With an apostrophe in it, the text falls through to
    // the basic form and its backslashes are doubled.
    if (s.find('\\') != std::string_view::npos) {
        bool literal_ok = true;
        for (char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == '\'' || (c < 0x20 && c != '\t') || c == 0x7F) literal_ok = false;
        }
        if (literal_ok) return "'" + std::string(s) + "'";
    }
    return basic_string(s);
}

std::string key_text(std::string_view k) { return is_bare_key(k) ? std::string(k) : basic_string(k); }

// The 64-bit widening of the stored value in its shortest form, ".0" for whole numbers.
std::string float_value(float f) {
    // Widening keeps the float's exact value, so 1.2f is written as 1.2000000476837158, not 1.2.
    const double d = f;
    if (std::isnan(d)) return std::signbit(d) ? "-nan" : "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // Fixed notation of a widened float needs far fewer than 400 characters even at the extremes
    // of its range, so the result's error code is not consulted.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    // Without a point TOML would read the value back as an integer: 1 has to become 1.0.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// One item stays on the key's line. Two or more get a line each with a trailing comma, which TOML
// allows in arrays.
std::string list_value(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    if (items.size() == 1) return "[" + string_value(items[0]) + "]";
    std::string out = "[\n";
    for (const auto& item : items) out += "    " + string_value(item) + ",\n";
    return out + "]";
}

class Writer {
public:
    // The key is written as given, so it must be a bare key or have gone through key_text.
    void line(std::string_view key, const std::string& value) {
        out_ += key;
        out_ += " = ";
        out_ += value;
        out_ += '\n';
    }
    void text(std::string_view key, const std::string& v) { line(key, string_value(v)); }
    void opt(std::string_view key, const std::optional<std::string>& v) {
        // TOML has no null, so an absent value writes no line, while a present but empty string is
        // still written as an empty string.
        if (v) text(key, *v);
    }
    void flag(std::string_view key, bool v) { line(key, v ? "true" : "false"); }
    void number(std::string_view key, std::uint64_t v) { line(key, std::to_string(v)); }
    void header(std::string_view h) {
        out_ += '\n';
        out_ += h;
        out_ += '\n';
    }
    // Moves the text out, so it is the last call on a Writer.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Most parts of one dotted key (a.b.c has three) or table header the reader
// takes. Each part nests a table, and the TOML library recurses once per part,
// so a key of a hundred thousand parts would exhaust the stack.
constexpr std::size_t kMaxKeyParts = 128;

// Finds a key or header of more parts than the limit without parsing: counts
// the dots between two of = , [ ] { } and a line end, outside strings and
// comments. Values hold at most a few dots (1.5, a date-time), so only dotted
// keys reach the limit.
std::optional<std::string> key_too_deep(std::string_view t) {
    std::size_t line = 1, line_start = 0, dots = 0;
    // Returns the index just past the closing quotes, or the end of the text when they are
    // missing. Only basic strings have escapes, and only triple-quoted ones may cross lines.
    const auto skip_to = [&](std::size_t from, std::string_view close, bool escapes, bool multi) {
        std::size_t i = from;
        while (i < t.size()) {
            if (t[i] == '\n') {
                // The newline is left unread so that the main loop counts the line and resets the
                // dots.
                if (!multi) return i;  // an unclosed string: the parser reports it
                ++line;
                line_start = i + 1;
            }
            if (escapes && t[i] == '\\') {
                // Steps over the escaped character, so \" does not close the string. After a final
                // backslash i is one past the end, which the i < t.size() tests tolerate.
                i += 2;
                continue;
            }
            if (t.compare(i, close.size(), close) == 0) return i + close.size();
            ++i;
        }
        return i;
    };
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '#') {
            while (i < t.size() && t[i] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // Three quotes must be tested for first. An empty "" is not triple, so its second
            // quote closes it at once.
            const bool multi = t.compare(i, 3, c == '"' ? "\"\"\"" : "'''") == 0;
            const std::string close(multi ? 3 : 1, c);
            i = skip_to(i + close.size(), close, c == '"', multi);
        } else {
            // A key of 128 parts has 127 dots and passes; the 128th dot is refused. Dots inside
            // quoted parts are skipped with their string and do not count.
            if (c == '.' && ++dots > kMaxKeyParts - 1)
                return "a dotted key of more than " + std::to_string(kMaxKeyParts) + " parts at line " +
                       std::to_string(line) + ", column " + std::to_string(i - line_start + 1);
            if (c == '\n') {
                ++line;
                line_start = i + 1;
            }
            // A delimiter ends the run of dots, so those in values such as 1.5 do not add up
            // across a long list or file.
            if (c == '=' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}' || c == '\n') dots = 0;
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace

Result<Config> parse_config_toml(std::string_view text) {
    // Must precede toml::parse, since exhausting the stack there is not an exception the catch
    // below could handle.
    if (auto deep = key_too_deep(text)) return err(std::move(*deep));
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        return err(std::string(e.description()) + " at line " + std::to_string(at.line) + ", column " +
                   std::to_string(at.column));
    }
    return read_config(to_tree(doc), Source::Toml);
}

std::string config_to_toml(const Config& c) {
    Writer w;
    w.number("version", c.version);
    // An empty list has no [[folders]] header to show it, so it is written as a root value. This
    // has to happen before the first header, or the key would belong to [settings]. A list with
    // entries must not be written here, because TOML forbids extending a plain array with
    // [[folders]].
    if (c.folders.empty()) w.line("folders", "[]");
    if (c.servers.empty()) w.line("servers", "[]");

    const Settings& s = c.settings;
    w.header("[settings]");
    w.text("theme", s.theme);
    w.text("font", s.font);
    w.number("fontSize", s.font_size);
    w.number("scrollback", s.scrollback);
    w.text("cursorStyle", s.cursor_style);
    w.flag("cursorBlink", s.cursor_blink);
    w.flag("copyOnSelect", s.copy_on_select);
    w.line("lineHeight", float_value(s.line_height));
    w.number("termPadBottom", s.term_pad_bottom);
    w.text("rightClick", s.right_click);
    w.text("defaultShell", s.default_shell);
    w.flag("restoreSessions", s.restore_sessions);
    w.text("startupMode", s.startup_mode);
    w.line("pinnedServers", list_value(s.pinned_servers));
    w.flag("autoReconnect", s.auto_reconnect);
    w.flag("visualBell", s.visual_bell);
    w.flag("agentDetect", s.agent_detect);
    w.flag("notifyEnabled", s.notify_enabled);
    w.flag("notifyAgentsOnly", s.notify_agents_only);
    w.flag("pasteUpload", s.paste_upload);

    // Has to follow the last plain setting: a setting written after this header would be read as a
    // key binding.
    w.header("[settings.keybinds]");
    // Binding names are free text, so they go through key_text; one like Ctrl+K is quoted because
    // of the plus sign.
    for (const auto& [k, v] : s.keybinds) w.line(key_text(k), string_value(v));

    for (const auto& f : c.folders) {
        w.header("[[folders]]");
        w.text("name", f.name);
    }
    for (const auto& sv : c.servers) {
        w.header("[[servers]]");
        w.text("id", sv.id);
        w.text("kind", sv.kind);
        w.text("name", sv.name);
        w.opt("folder", sv.folder);
        w.opt("path", sv.path);
        w.text("host", sv.host);
        w.number("port", sv.port);
        w.text("user", sv.user);
        w.text("auth", sv.auth);
        w.opt("keyRef", sv.key_ref);
        w.opt("jump", sv.jump);
        w.text("term", sv.term);
        w.opt("startup", sv.startup);
        w.flag("applyMorvPreset", sv.apply_morv_preset);
        w.line("tags", list_value(sv.tags));
    }
    return w.take();
}

}  // namespace morvalen::config
