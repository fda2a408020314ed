/*
 * Looks a key up in the call's argument object, hands the value to a strict JSON reader and wraps
 * a failure's reason with the command and key. The required readers share one template for this;
 * the view and optional readers repeat its steps with their own handling.
 */
#include "base/args.hpp"

namespace morvalen {

const json* Args::find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

Error Args::missing(std::string_view key) const {
    return err("command " + std::string(command_) + " missing required key " + std::string(key));
}

Error Args::invalid(std::string_view key, std::string_view reason) const {
    // For a u16 key `port` holding 70000 the reason part is "invalid value: integer `70000`,
    // expected u16".
    return err("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
               "`: " + std::string(reason));
}

template <class T, class F>
Result<T> Args::read(std::string_view key, F reader) const {
    const json* v = find(key);
    if (!v) return missing(key);
    auto r = reader(*v);
    if (!r) return invalid(key, r.error().text);
    return std::move(r).value();
}

Result<std::string> Args::text(std::string_view key) const { return read<std::string>(key, read_string); }
Result<std::string_view> Args::text_view(std::string_view key) const {
    const json* v = find(key);
    if (!v) return missing(key);
    // read_string is called here only for its error text, which it must give because the value is
    // no string.
    if (!v->is_string()) return invalid(key, read_string(*v).error().text);
    return std::string_view(v->get_ref<const std::string&>());
}
Result<bool> Args::boolean(std::string_view key) const { return read<bool>(key, read_bool); }
Result<std::uint16_t> Args::u16(std::string_view key) const { return read<std::uint16_t>(key, read_u16); }
Result<std::uint32_t> Args::u32(std::string_view key) const { return read<std::uint32_t>(key, read_u32); }
Result<std::vector<std::string>> Args::texts(std::string_view key) const {
    return read<std::vector<std::string>>(key, read_string_list);
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    const json* v = find(key);
    // A missing key ends here and null becomes none in the reader, but a wrong type is still an
    // error.
    if (!v) return std::optional<std::string>{};
    auto r = read_opt_string(*v);
    if (!r) return invalid(key, r.error().text);
    return r;
}

}  // namespace morvalen
