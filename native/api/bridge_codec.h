#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "tambrel_native/bridge_ids.h"

namespace tambrel::api {

// The first byte of every result buffer (shared with the application).
using native_api::BridgeResultCode;

// Reads the arguments of one dispatcher call from the caller's buffer, in the value encoding of
// tambrel_native/api.h. Every failure is a fault of the caller (it becomes a Panic result): a
// read past the end of the buffer, a negative length or count, a string that is not UTF-8, or
// arguments that do not end exactly at the data length.
//
// The reader borrows the buffer; it must outlive the reader. Not thread-safe.
class BridgeReader {
public:
    // `bufferLength` bytes are readable; the arguments must end at `dataLength`.
    BridgeReader(const uint8_t* buffer, size_t bufferLength)
        : m_data(buffer), m_size(buffer == nullptr ? 0 : bufferLength) {}

    [[nodiscard]] base::Result<uint8_t> u8();
    [[nodiscard]] base::Result<bool> boolean();
    [[nodiscard]] base::Result<uint16_t> u16();
    [[nodiscard]] base::Result<uint32_t> u32();
    [[nodiscard]] base::Result<uint64_t> u64();
    [[nodiscard]] base::Result<base::Bytes> bytes();
    // The same value where it lies in the buffer, valid as long as the buffer.
    [[nodiscard]] base::Result<base::ByteView> bytes_view();
    [[nodiscard]] base::Result<std::string> string();
    [[nodiscard]] base::Result<std::vector<uint32_t>> u32_list();
    [[nodiscard]] base::Result<std::vector<base::Bytes>> bytes_list();
    // The same list read into one buffer, for lists of many short items: item i is
    // data[ends[i - 1], ends[i]) (from 0 for the first).
    struct PackedBytes {
        base::Bytes data;
        std::vector<size_t> ends;

        // Views of the items into `data`, valid while it lives unchanged.
        [[nodiscard]] std::vector<base::ByteView> views() const;
    };
    [[nodiscard]] base::Result<PackedBytes> bytes_list_packed();

    // Requires the position to equal `dataLength` exactly.
    [[nodiscard]] base::Status finish(int64_t dataLength) const;

    [[nodiscard]] size_t position() const { return m_pos; }

private:
    [[nodiscard]] base::Status need(size_t n) const;
    [[nodiscard]] base::Result<size_t> length(std::string_view what);

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Builds one result buffer: the code byte, then values in the same encoding.
class BridgeWriter {
public:
    explicit BridgeWriter(BridgeResultCode code) { m_out.push_back(static_cast<uint8_t>(code)); }

    // Makes room for `n` bytes in all, when the size of the result is known ahead.
    BridgeWriter& reserve(size_t n) {
        m_out.reserve(n);
        return *this;
    }

    BridgeWriter& u8(uint8_t v);
    BridgeWriter& boolean(bool v);
    BridgeWriter& u16(uint16_t v);
    BridgeWriter& u32(uint32_t v);
    BridgeWriter& u64(uint64_t v);
    // Requires: at most INT32_MAX bytes (the encoding's length field); longer throws
    // std::length_error, which the dispatcher reports as a fault.
    BridgeWriter& bytes(base::ByteView v);
    BridgeWriter& string(std::string_view v);
    BridgeWriter& count(size_t n);
    BridgeWriter& bool_list(const std::vector<bool>& v);
    BridgeWriter& bytes_list(const std::vector<base::Bytes>& v);
    BridgeWriter& string_list(const std::vector<std::string>& v);

    // Moves the buffer out; the writer is spent.
    [[nodiscard]] base::Bytes take() { return std::move(m_out); }

private:
    base::Bytes m_out;
};

// Whole result buffers: Success with one bytes value, Error and Panic with their message.
[[nodiscard]] base::Bytes bytes_result(base::ByteView value);
// The same around `value` itself: its bytes move back to make room for the frame, in place when
// its capacity allows, so a large value is not copied to a new buffer.
[[nodiscard]] base::Bytes bytes_result(base::Bytes&& value);
// The frame of a Success with one bytes value: the code byte and the value's length.
inline constexpr size_t kBytesResultFrame = 1 + 4;
// The same where `framed` already leaves kBytesResultFrame bytes free in front of the value:
// the frame is written there and nothing moves. Requires: framed.size() >= kBytesResultFrame,
// and a value of at most INT32_MAX bytes (longer throws std::length_error).
[[nodiscard]] base::Bytes framed_bytes_result(base::Bytes&& framed);
// The same frame written into the first kBytesResultFrame bytes of `framed`, wherever it lies
// (a receiver's payload sent from where it was verified). Same requirements.
void write_bytes_result_frame(std::span<uint8_t> framed);
[[nodiscard]] base::Bytes error_result(std::string_view message);
[[nodiscard]] base::Bytes panic_result(std::string_view message);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace tambrel::api
