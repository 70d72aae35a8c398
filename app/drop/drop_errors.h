#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "core/errors.h"

// The failures of the Drop reader and writer. Readers of graph files sort them into load
// failure kinds by class and, when only the text reaches them, by text form, so the text forms
// here are part of the contract: "DropHeaderException: " + message for a bad header, and the
// messages of the Willow codec errors unchanged.

namespace tambrel::drop {

// The first five bytes are not a Drop header this build reads (too short, wrong magic, unknown
// version). Text form "DropHeaderException: " + message.
class DropHeaderException : public Error {
    TAMBREL_ERROR_CLASS(DropHeaderException)
public:
    explicit DropHeaderException(const std::string& message)
        : Error("DropHeaderException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// A well-formed Drop that uses a feature this reader does not support (relative auth tokens,
// sparse payloads).
class UnsupportedOperationError : public Error {
    TAMBREL_ERROR_CLASS(UnsupportedOperationError)
public:
    using Error::Error;
};

// Turns a Willow codec error into the application's exception of the same kind: a state error
// (ran out of bytes) into StateError, a format error into FormatError, an argument error into
// ArgumentError, anything else into Error. The message is kept as it is.
[[noreturn]] void throwCodecError(const base::Error& error);

// The value of a codec result, or its error thrown as above.
template <typename T>
T valueOrThrow(base::Result<T> result) {
    if (!result.ok()) throwCodecError(result.error());
    return std::move(result).value();
}
inline void valueOrThrow(base::Status status) {
    if (!status.ok()) throwCodecError(status.error());
}

}  // namespace tambrel::drop
