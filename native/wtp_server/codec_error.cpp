/*
 * Checks UTF-8 byte by byte, and builds and prints the error values that message decoders return.
 * validate_utf8 takes a sequence's length from its first byte, then tests the following bytes in
 * order and stops at the first fault, which it gives back as a Utf8Error. invalid_utf8 can wrap
 * that fault in a CodecError, whose kind selects the wording in to_text and debug_string. to_error
 * carries the display text on into a native error.
 */
#include "wtp_server/codec_error.h"

#include <cstdio>

namespace tambrel::wtp_server {

namespace {

// Length of the sequence a first byte announces; 0 for a byte that cannot start one.
int sequence_width(uint8_t first) {
    if (first < 0x80) return 1;
    // Covers the continuation bytes 0x80 to 0xBF, and also 0xC0 and 0xC1, whose two-byte forms
    // could only encode values below 0x80 and so would be overlong.
    if (first < 0xC2) return 0;
    if (first < 0xE0) return 2;
    if (first < 0xF0) return 3;
    // 0xF4 is the last usable first byte; anything higher could only lead past U+10FFFF, so it
    // falls through to 0.
    if (first < 0xF5) return 4;
    return 0;
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The second byte of a three- or four-byte sequence is narrowed by the first, which is what
// rules out overlong forms, surrogates and code points above U+10FFFF.
bool second_byte_fits(uint8_t first, uint8_t second) {
    switch (first) {
        // E0 with a second byte below 0xA0 would encode a value under 0x800, which fits in two
        // bytes.
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        // ED followed by 0xA0 or more would give U+D800 to U+DFFF, the surrogates.
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        // F4 90 would already be U+110000, one past the last code point.
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return is_continuation(second);
    }
}

std::string byte_list(base::ByteView bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) out += ", ";
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

// The backslash goes in before the character it escapes. Other characters, control characters
// included, are copied unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string hex_byte(uint8_t byte) {
    // Two hex digits and the terminating NUL; a uint8_t never needs more.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", byte);
    return buf;
}

}  // namespace

std::string Utf8Error::to_text() const {
    if (errorLen) {
        return "invalid utf-8 sequence of " + std::to_string(*errorLen) + " bytes from index " +
               std::to_string(validUpTo);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(validUpTo);
}

std::optional<Utf8Error> validate_utf8(base::ByteView text) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const uint8_t first = text[i];
        const int width = sequence_width(first);
        if (width == 1) {
            ++i;
            continue;
        }
        // From here on i stays put until the whole sequence has passed, so start is the length of
        // the valid prefix for both kinds of fault.
        const size_t start = i;
        auto invalid = [&](uint8_t len) { return Utf8Error{start, len}; };
        const Utf8Error incomplete{start, std::nullopt};
        if (width == 0) return invalid(1);
        // Each following byte is checked as soon as it is reached; running out of input before a
        // wrong byte is met makes the sequence incomplete rather than invalid.
        if (start + 1 >= n) return incomplete;
        if (width == 2) {
            // The wrong second byte is not counted as part of the bad sequence: C3 28 gives length
            // 1.
            if (!is_continuation(text[start + 1])) return invalid(1);
        } else if (!second_byte_fits(first, text[start + 1])) {
            return invalid(1);
        }
        // k is also the number of bytes accepted so far, hence the length reported. For E2 82 28
        // the width is 3, byte 28 fails at k = 2 and the result is {0, 2}; E2 82 alone runs out of
        // input at k = 2 and is incomplete.
        for (int k = 2; k < width; ++k) {
            if (start + k >= n) return incomplete;
            if (!is_continuation(text[start + k])) return invalid(static_cast<uint8_t>(k));
        }
        i = start + width;
    }
    return std::nullopt;
}

// Like the other factories, sets only the fields of its kind and leaves the rest at their
// defaults. operator== compares every field, so a stray value in an unused one would make equal
// errors differ.
CodecError CodecError::underflow(uint64_t at, uint64_t need, uint64_t have) {
    CodecError e;
    e.kind = CodecErrorKind::Underflow;
    e.at = at;
    e.need = need;
    e.have = have;
    return e;
}

CodecError CodecError::var_u64_overflow() {
    CodecError e;
    e.kind = CodecErrorKind::VarU64Overflow;
    return e;
}

CodecError CodecError::invalid_utf8(base::Bytes bytes, Utf8Error cause) {
    CodecError e;
    e.kind = CodecErrorKind::InvalidUtf8;
    e.bytes = std::move(bytes);
    e.utf8 = cause;
    return e;
}

CodecError CodecError::invalid_tag(std::string what, uint8_t tag) {
    CodecError e;
    e.kind = CodecErrorKind::InvalidTag;
    e.what = std::move(what);
    e.tag = tag;
    return e;
}

CodecError CodecError::invalid(std::string what, std::string reason) {
    CodecError e;
    e.kind = CodecErrorKind::Invalid;
    e.what = std::move(what);
    // The reason shares the text field with the description of ConflictingFlags; kind tells them
    // apart.
    e.text = std::move(reason);
    return e;
}

CodecError CodecError::conflicting_flags(std::string text) {
    CodecError e;
    e.kind = CodecErrorKind::ConflictingFlags;
    e.text = std::move(text);
    return e;
}

CodecError CodecError::unexpected_message_tag(uint8_t tag) {
    CodecError e;
    e.kind = CodecErrorKind::UnexpectedMessageTag;
    e.tag = tag;
    return e;
}

// A default-constructed CodecError already has the kind Empty.
CodecError CodecError::empty() { return CodecError{}; }

std::string CodecError::to_text() const {
    switch (kind) {
        case CodecErrorKind::Underflow:
            return "buffer underflow at position " + std::to_string(at) + ": needed " +
                   std::to_string(need) + " bytes, have " + std::to_string(have);
        case CodecErrorKind::VarU64Overflow:
            return "VarU64 exceeds 64 bits";
        case CodecErrorKind::InvalidUtf8:
            return "invalid UTF-8 in path component: " + utf8.to_text();
        case CodecErrorKind::InvalidTag:
            return "invalid " + what + " tag: " + std::to_string(tag);
        case CodecErrorKind::Invalid:
            return "invalid " + what + ": " + text;
        case CodecErrorKind::ConflictingFlags:
            return "conflicting flag bits: " + text;
        case CodecErrorKind::UnexpectedMessageTag:
            // The tag is in hex here but in decimal in debug_string: 0xAB gives 0xab and 171.
            return "unexpected message tag: 0x" + hex_byte(tag);
        case CodecErrorKind::Empty:
            return "empty message";
    }
    // Reached only if kind holds a value outside the enumeration. The switch has no default, so
    // compilers can warn when a new kind lacks a case.
    return "empty message";
}

std::string CodecError::debug_string() const {
    switch (kind) {
        case CodecErrorKind::Underflow:
            return "Underflow { at: " + std::to_string(at) + ", need: " + std::to_string(need) +
                   ", have: " + std::to_string(have) + " }";
        case CodecErrorKind::VarU64Overflow:
            return "VarU64Overflow";
        case CodecErrorKind::InvalidUtf8: {
            // errorLen has to be tested before it is dereferenced; an incomplete sequence has none
            // and prints None.
            const std::string len =
                utf8.errorLen ? "Some(" + std::to_string(*utf8.errorLen) + ")" : "None";
            return "InvalidUtf8 { bytes: " + byte_list(bytes) +
                   ", error: Utf8Error { valid_up_to: " + std::to_string(utf8.validUpTo) +
                   ", error_len: " + len + " } }";
        }
        case CodecErrorKind::InvalidTag:
            return "InvalidTag { what: " + quoted(what) + ", tag: " + std::to_string(tag) + " }";
        case CodecErrorKind::Invalid:
            return "Invalid { what: " + quoted(what) + ", reason: " + quoted(text) + " }";
        case CodecErrorKind::ConflictingFlags:
            return "ConflictingFlags(" + quoted(text) + ")";
        case CodecErrorKind::UnexpectedMessageTag:
            return "UnexpectedMessageTag(" + std::to_string(tag) + ")";
        case CodecErrorKind::Empty:
            return "Empty";
    }
    return "Empty";
}

base::Error CodecError::to_error() const { return base::Error::corruption(to_text()); }

}  // namespace tambrel::wtp_server
