// Args: the argument object of one command call and its strict readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.hpp"

namespace morvalen {

// Every failure is the host's text naming the command and the key:
// "command {name} missing required key {key}" or
// "invalid args `{key}` for command `{name}`: {reason}".
class Args {
public:
    Args(std::string_view command, const json& object) : command_(command), object_(object) {}

    std::string_view command() const { return command_; }
    // The member under key, or null when it is missing (or the arguments are no object).
    const json* find(std::string_view key) const;

    Result<std::string> text(std::string_view key) const;
    // The same without a copy: valid while the arguments are.
    Result<std::string_view> text_view(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;  // missing or null: none
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint16_t> u16(std::string_view key) const;
    Result<std::uint32_t> u32(std::string_view key) const;
    Result<std::vector<std::string>> texts(std::string_view key) const;

    // A record read by its own reader, Result<T>(const json&), whose error is a reason.
    template <class Reader>
    auto record(std::string_view key, Reader&& reader) const -> decltype(reader(std::declval<const json&>())) {
        const json* v = find(key);
        if (!v) return missing(key);
        auto r = reader(*v);
        if (!r) return invalid(key, r.error().text);
        return r;
    }

    Error missing(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view reason) const;

private:
    template <class T, class F>
    Result<T> read(std::string_view key, F reader) const;

    std::string_view command_;
    const json& object_;
};

}  // namespace morvalen
