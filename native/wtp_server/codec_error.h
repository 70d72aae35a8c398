#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"

namespace tambrel::wtp_server {

// Why a byte string is not well-formed UTF-8, in the terms peers see in error texts: the length
// of the valid prefix, and the length of the invalid sequence that follows it (none when the
// input simply ends inside a sequence).
struct Utf8Error {
    size_t validUpTo = 0;
    std::optional<uint8_t> errorLen;

    // "invalid utf-8 sequence of " + n + " bytes from index " + i, or
    // "incomplete utf-8 byte sequence from index " + i.
    [[nodiscard]] std::string to_text() const;
    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF). Bytes are taken one at
// a time, so a sequence that is already wrong is reported as invalid even when the input ends
// before its declared length. Empty when the text is well-formed.
[[nodiscard]] std::optional<Utf8Error> validate_utf8(base::ByteView text);

enum class CodecErrorKind {
    Underflow,
    VarU64Overflow,
    InvalidUtf8,
    InvalidTag,
    Invalid,
    ConflictingFlags,
    UnexpectedMessageTag,
    Empty,
};

// The error of every WTP message decoder. One value per failure; only the fields of its kind
// carry meaning (positions are counted from the message's tag byte as 0).
struct CodecError {
    CodecErrorKind kind = CodecErrorKind::Empty;
    uint64_t at = 0;    // Underflow: the read position
    uint64_t need = 0;  // Underflow: bytes needed
    uint64_t have = 0;  // Underflow: bytes left from `at`
    std::string what;   // InvalidTag, Invalid: the enumeration or range
    std::string text;   // Invalid: the reason; ConflictingFlags: the description
    uint8_t tag = 0;    // InvalidTag, UnexpectedMessageTag
    base::Bytes bytes;  // InvalidUtf8: the component
    Utf8Error utf8;     // InvalidUtf8: the cause

    [[nodiscard]] static CodecError underflow(uint64_t at, uint64_t need, uint64_t have);
    [[nodiscard]] static CodecError var_u64_overflow();
    [[nodiscard]] static CodecError invalid_utf8(base::Bytes bytes, Utf8Error cause);
    [[nodiscard]] static CodecError invalid_tag(std::string what, uint8_t tag);
    [[nodiscard]] static CodecError invalid(std::string what, std::string reason);
    [[nodiscard]] static CodecError conflicting_flags(std::string text);
    [[nodiscard]] static CodecError unexpected_message_tag(uint8_t tag);
    [[nodiscard]] static CodecError empty();

    // The display text, for example "buffer underflow at position 1: needed 1 bytes, have 0".
    [[nodiscard]] std::string to_text() const;
    // The variant name with its fields, for example "Underflow { at: 1, need: 1, have: 0 }".
    [[nodiscard]] std::string debug_string() const;
    // The display text as a native error (a corruption: the peer sent malformed bytes).
    [[nodiscard]] base::Error to_error() const;

    friend bool operator==(const CodecError&, const CodecError&) = default;
};

// A value or the error that stopped the operation producing it.
template <typename T, typename E>
using Outcome = base::Expected<T, E>;

// A decoded value or the CodecError that stopped the decoder.
template <typename T>
using CodecResult = Outcome<T, CodecError>;

}  // namespace tambrel::wtp_server

// Returns the error of a failed Outcome expression from the enclosing function, else binds its
// value to `var`.
#define TAMBREL_WTP_TRY(var, expr)                                  \
    auto var##_result = (expr);                                     \
    if (!var##_result.ok()) return std::move(var##_result).error(); \
    auto var = std::move(var##_result).value()

// Like TAMBREL_WTP_TRY, but stores the value in `target` (a field or variable).
#define TAMBREL_WTP_ASSIGN(target, expr)                            \
    do {                                                            \
        auto tambrel_wtp_result = (expr);                           \
        if (!tambrel_wtp_result.ok()) {                             \
            return std::move(tambrel_wtp_result).error();           \
        }                                                           \
        target = std::move(tambrel_wtp_result).value();             \
    } while (false)
