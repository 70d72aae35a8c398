#pragma once

#include <string_view>

namespace tambrel::base {

// The kinds of failure a native operation reports. The text forms are stable: they appear in
// error results that cross the C interface.
enum class ErrorCode {
    Ok,
    NotFound,
    Corruption,
    NotSupported,
    InvalidArgument,
    IoError,
    AlreadyExists,
    OutOfRange,
    Unavailable,
    Internal,
};

[[nodiscard]] constexpr std::string_view to_text(ErrorCode code) {
    switch (code) {
        case ErrorCode::Ok: return "ok";
        case ErrorCode::NotFound: return "not found";
        case ErrorCode::Corruption: return "corruption";
        case ErrorCode::NotSupported: return "not supported";
        case ErrorCode::InvalidArgument: return "invalid argument";
        case ErrorCode::IoError: return "io error";
        case ErrorCode::AlreadyExists: return "already exists";
        case ErrorCode::OutOfRange: return "out of range";
        case ErrorCode::Unavailable: return "unavailable";
        case ErrorCode::Internal: return "internal error";
    }
    return "unknown error";
}

}  // namespace tambrel::base
