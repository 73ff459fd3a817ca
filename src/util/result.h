#pragma once
// Errors as values: every fallible operation of the launcher yields either its
// value or one human-readable message text. No exception crosses a module.
// util/ uses no other module.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace ostrel {

// The failure side of a Result: the message a user or a log line gets to see.
struct Error {
    std::string message;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<T>(state_); }
    const T& value() const& { assert(ok()); return std::get<T>(state_); }
    T&& value() && { assert(ok()); return std::get<T>(std::move(state_)); }

    const std::string& error() const { assert(!ok()); return std::get<Error>(state_).message; }

private:
    std::variant<T, Error> state_;
};

// For operations that only succeed or fail.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { assert(failed_); return error_; }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace ostrel
