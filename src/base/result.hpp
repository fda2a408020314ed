// Result<T>: a value or the user-visible error text of a failure.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace morvalen {

struct Error {
    std::string text;
};

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain value or err(...) directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    explicit operator bool() const noexcept { return v_.index() == 0; }
    bool ok() const noexcept { return v_.index() == 0; }

    // std::get throws std::bad_variant_access when an Error is held, so test the result before
    // taking the value.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // Moves the value out; the result still reports ok afterwards but holds a moved-from T.
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Throws std::bad_variant_access on a success, the mirror of value().
    const Error& error() const& { return std::get<1>(v_); }
    Error error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

// A variant cannot hold void, so success is a flag here, and `return {};` means success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), ok_(false) {}

    explicit operator bool() const noexcept { return ok_; }
    bool ok() const noexcept { return ok_; }
    // Unlike the general template this does not throw on a success; it gives an empty text.
    const Error& error() const& { return error_; }
    Error error() && { return std::move(error_); }

private:
    Error error_;
    bool ok_ = true;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

}  // namespace morvalen
