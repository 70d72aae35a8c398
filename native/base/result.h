#pragma once

#include <string>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error_code.h"

namespace tambrel::base {

// A failure: a code and a short English text. The text never holds secret material.
struct Error {
    ErrorCode code = ErrorCode::Internal;
    std::string text;

    static Error not_found(std::string text) { return {ErrorCode::NotFound, std::move(text)}; }
    static Error corruption(std::string text) { return {ErrorCode::Corruption, std::move(text)}; }
    static Error not_supported(std::string text) {
        return {ErrorCode::NotSupported, std::move(text)};
    }
    static Error invalid_argument(std::string text) {
        return {ErrorCode::InvalidArgument, std::move(text)};
    }
    static Error io_error(std::string text) { return {ErrorCode::IoError, std::move(text)}; }
    static Error already_exists(std::string text) {
        return {ErrorCode::AlreadyExists, std::move(text)};
    }
    static Error out_of_range(std::string text) { return {ErrorCode::OutOfRange, std::move(text)}; }
    static Error unavailable(std::string text) {
        return {ErrorCode::Unavailable, std::move(text)};
    }
    static Error internal(std::string text) { return {ErrorCode::Internal, std::move(text)}; }

    // "corruption: bad record length"
    [[nodiscard]] std::string to_string() const {
        return std::string(base::to_text(code)) + ": " + text;
    }
    bool operator==(const Error&) const = default;
};

// Holds either a value or an error of type E (base::Error unless a module has a richer error type
// of its own). Build with a value, or with an error (implicitly).
//
//   Result<int> parse(std::string_view s) {
//       if (s.empty()) return Error::invalid_argument("empty");
//       return 42;
//   }
template <typename T, typename E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT
    Expected(E error) : m_state(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Requires: ok().
    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Requires: !ok().
    [[nodiscard]] const E& error() const& { return std::get<1>(m_state); }
    [[nodiscard]] E&& error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, E> m_state;
};

// Success, or an error of type E.
template <typename E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    Expected(E error) : m_error(std::move(error)) {}  // NOLINT

    [[nodiscard]] bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    // Requires: !ok().
    [[nodiscard]] const E& error() const& { return *m_error; }
    [[nodiscard]] E&& error() && { return std::move(*m_error); }

private:
    std::optional<E> m_error;
};

template <typename T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

inline Status ok_status() { return {}; }

}  // namespace tambrel::base

// Returns the error of a failed Status/Result expression from the enclosing function.
#define TAMBREL_RETURN_IF_ERROR(expr)                                  \
    do {                                                               \
        auto&& _tambrel_status = (expr);                               \
        if (!_tambrel_status.ok()) return std::move(_tambrel_status).error(); \
    } while (false)
