// Arguments of a page call: a missing or mistyped member reads as empty or false.
#pragma once

#include <string>

#include "base/json_read.hpp"

namespace morvalen::host {

inline std::string text_arg(const json& args, const char* key) {
    const auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline bool bool_arg(const json& args, const char* key) {
    const auto it = args.is_object() ? args.find(key) : args.end();
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace morvalen::host
