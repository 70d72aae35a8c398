#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"
#include "wtp_server/codec_error.h"

namespace tambrel::wtp_server {

using willow::Id32;
using willow::Signature64;
using willow::WillowPath;

// The primitive encodings of WTP messages. WTP has its own integers (unsigned LEB128 and 8-byte
// little-endian), not the CompactU64 of the Willow formats; paths are a VarU64 component count
// followed by each component as a VarU64 length and its UTF-8 bytes (the same bytes as the
// Willow library's VarU64 path, which the encoders below use).
//
// A WtpReader reads one whole message from a read position that starts after the tag byte and
// only moves forward. It never looks past the message's end and never requires the message to
// end where its caller stops reading. After a failed read the reader is dropped: where the
// position stands then is unspecified. Positions in errors count the tag byte as 0.
//
// The bytes are borrowed and must outlive the reader. Not thread-safe; one reader per caller.
class WtpReader {
public:
    // Requires: position <= message.size().
    explicit WtpReader(base::ByteView message, size_t position = 1)
        : m_data(message), m_pos(position) {}

    [[nodiscard]] size_t position() const { return m_pos; }
    [[nodiscard]] size_t remaining() const { return m_data.size() - m_pos; }
    [[nodiscard]] bool at_end() const { return m_pos == m_data.size(); }

    // One byte; Underflow with need 1, have 0 at the end.
    [[nodiscard]] CodecResult<uint8_t> read_byte();
    // 1 to 10 bytes, least significant group first. A tenth byte ends the number: with its high
    // bit set it is VarU64Overflow, else its lowest bit is bit 63. Longer encodings than needed
    // are accepted. A missing byte is Underflow at its position with need 1, have 0.
    [[nodiscard]] CodecResult<uint64_t> read_var_u64();
    // 8 bytes, little-endian.
    [[nodiscard]] CodecResult<uint64_t> read_u64_le();
    // The next n bytes, borrowed from the message; Underflow at the unchanged position.
    [[nodiscard]] CodecResult<base::ByteView> read_exact_bytes(uint64_t n);
    [[nodiscard]] CodecResult<Id32> read_id32();
    [[nodiscard]] CodecResult<Signature64> read_signature();
    // A VarU64 length n, then n bytes (copied); Underflow at the position after the length.
    [[nodiscard]] CodecResult<base::Bytes> decode_length_prefixed_bytes();
    // A component count, then each component (length and bytes), each valid UTF-8 (else
    // InvalidUtf8 with the component and the cause). Only the message length limits the count
    // and the lengths; the component list never reserves more entries than bytes are left.
    [[nodiscard]] CodecResult<WillowPath> decode_path();

private:
    base::ByteView m_data;
    size_t m_pos;
};

// Appends v as unsigned LEB128 (1 to 10 bytes).
void write_var_u64(base::Bytes& out, uint64_t v);
// Appends the 8 little-endian bytes of v.
void write_u64_le(base::Bytes& out, uint64_t v);
// Appends the path: component count, then each component's length and bytes.
void encode_path(base::Bytes& out, const WillowPath& path);
// Appends a VarU64 length and the bytes.
void write_length_prefixed_bytes(base::Bytes& out, base::ByteView bytes);

template <typename Array>
void write_array(base::Bytes& out, const Array& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace tambrel::wtp_server
