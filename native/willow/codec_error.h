#pragma once

#include <string>

#include "base/result.h"

namespace tambrel::willow {

// The decoders and encoders of this library fail with three kinds of error, each a fixed English
// text. They map onto the native error codes as follows, so that a caller (and the application's
// wrapper, which turns them into its named exceptions) can tell them apart:
//   state error    — ran out of bytes, or a value overflowed while reading:  ErrorCode::OutOfRange
//   format error   — the bytes are malformed:                                ErrorCode::Corruption
//   argument error — a value of the wrong size or out of its domain:         ErrorCode::InvalidArgument
enum class CodecErrorKind { State, Format, Argument, Other };

inline base::Error state_error(std::string text) {
    return base::Error::out_of_range(std::move(text));
}
inline base::Error format_error(std::string text) {
    return base::Error::corruption(std::move(text));
}
inline base::Error argument_error(std::string text) {
    return base::Error::invalid_argument(std::move(text));
}

[[nodiscard]] inline CodecErrorKind kind_of(const base::Error& error) {
    switch (error.code) {
        case base::ErrorCode::OutOfRange: return CodecErrorKind::State;
        case base::ErrorCode::Corruption: return CodecErrorKind::Format;
        case base::ErrorCode::InvalidArgument: return CodecErrorKind::Argument;
        default: return CodecErrorKind::Other;
    }
}

}  // namespace tambrel::willow
