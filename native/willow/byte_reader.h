#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/result.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"

namespace tambrel::willow {

// A cursor over a received byte string, through which every decoder of the Willow formats
// reads. The bytes are not copied: they must outlive the reader. Every read checks the bytes
// that are left before it takes any, and a failed read (also a failed composite read such as a
// path or an entry) leaves the position where it was. Each read returns a fresh copy of only the
// bytes it consumed.
//
// Failures are state errors (running out of bytes), format errors (malformed data) and argument
// errors (values out of their domain), see codec_error.h; no read returns a partial result.
//
// Thread-safety: none; one reader belongs to one caller.
class ByteReader {
public:
    explicit ByteReader(base::ByteView data) : m_data(data) {}

    [[nodiscard]] size_t position() const { return m_pos; }
    [[nodiscard]] size_t remaining() const { return m_data.size() - m_pos; }
    [[nodiscard]] bool at_end() const { return m_pos == m_data.size(); }

    // "Buffer underflow at " + position.
    [[nodiscard]] base::Result<uint8_t> readByte();
    // "Buffer underflow: need " + n + " bytes at " + position + ", have " + remaining.
    [[nodiscard]] base::Result<base::Bytes> readBytes(uint64_t n);
    [[nodiscard]] base::Result<Id32> read_id32();
    [[nodiscard]] base::Result<Signature64> read_signature64();
    // The byte at the position, or none at the end; the position does not move.
    [[nodiscard]] std::optional<uint8_t> peek() const;
    // "Cannot skip " + n + " bytes at " + position.
    [[nodiscard]] base::Status skip(uint64_t n);
    // A copy of the bytes from the position to the end; the position does not move.
    [[nodiscard]] base::Bytes rest() const;

    // 1 to 10 bytes; "VarU64 overflow" (a state error) when a tenth byte asks for more.
    [[nodiscard]] base::Result<uint64_t> readVarU64();
    [[nodiscard]] base::Result<uint64_t> readU64LE();
    // The body that `tag` announces with the given tag width, read big-endian.
    [[nodiscard]] base::Result<uint64_t> readCompactU64(uint64_t tag, int tagWidth);
    // One width-8 tag byte and its body.
    [[nodiscard]] base::Result<uint64_t> readCompactU64Byte();

    // A VarU64 path; components are decoded as strict UTF-8. No limits beyond the bytes left.
    [[nodiscard]] base::Result<WillowPath> readVarPath();
    // A compact path, with the count, total and component-length limits above.
    [[nodiscard]] base::Result<WillowPath> readPath();
    // A width-8 CompactU64 n, then a compact path: the first n components of the reference
    // (all of them when it has fewer) followed by the components read.
    [[nodiscard]] base::Result<WillowPath> readRelativePath(const WillowPath& reference);
    // A compact path layout appended to `prefix`, without the limits of readPath().
    [[nodiscard]] base::Result<WillowPath> readPathSuffix(const WillowPath& prefix);

    // Entry wire bytes (see WillowEntry::encode).
    [[nodiscard]] base::Result<WillowEntry> readEntry();
    // Entry wire bytes and the 64-byte token.
    [[nodiscard]] base::Result<AuthorisedEntry> readAuthorisedEntry();

private:
    // Runs a composite read and puts the position back when it fails.
    template <typename F>
    auto restoring(F&& read) -> decltype(read());

    base::Result<WillowPath> read_compact_layout(const WillowPath& prefix, bool limited);

    base::ByteView m_data;
    size_t m_pos = 0;
};

}  // namespace tambrel::willow
