#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "drop/drop_reader.h"
#include "willow/willow_types.h"

namespace tambrel::drop {

// One entry of a version-4 Drop as views into the file: what DropReader::read gives as a
// DropEntry, without building the path or copying the payload.
struct DropEntryView {
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};
    // The path's components, pointing into the file. Valid until the walker's next step.
    std::span<const std::string_view> path;
    int64_t timestamp = 0;
    uint64_t payloadLength = 0;
    willow::Id32 digest{};
    // The 64 signature bytes, in the file.
    const uint8_t* signature = nullptr;
    bool hasPayload = false;
    // The payload bytes as DropEntry::payload holds them, when hasPayload and the walker
    // gathers payloads: a view into the file when they lie there in one piece (raw payloads,
    // one-chunk streams), else into the walker's own buffer (valid until its next step).
    std::string_view payload;
    // The payload was gathered into the walker's buffer (it lies in the file in pieces).
    bool payloadGathered = false;
    uint64_t firstChunk = 0;
};

// Where a walk stands between two entries: all a walker needs to go on from there alone.
struct DropWalkPoint {
    size_t position = 0;  // in the file
    size_t index = 0;     // entries before this point
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};
    std::vector<std::string_view> path;  // the previous entry's path, into the file
    bool done = false;                   // the previous entry was the last
};

// Checks a Drop's header as DropReader::read does (DropHeaderException with the same texts) and
// gives the version.
[[nodiscard]] uint8_t checkDropHeader(base::ByteView bytes);

// Walks the entries of a version-4 Drop one at a time, with the reader's checks, in the
// reader's order and with its error texts and classes (see DropReader::read), but without
// allocating per entry: paths and payloads stay in the file. A walk from the start of a file
// that ends without an error has checked all that read checks; a walk from a point saved by an
// earlier walk of the same bytes gives the same entries from there on.
//
// The bytes must outlive the walker and every view it gives. Not thread-safe; one walker per
// thread (walkers over the same bytes are independent).
class DropWalker {
public:
    // Requires: `bytes` starts with a version-4 header (checkDropHeader). With gatherPayloads
    // false the payload of an entry is checked and stepped over, and `payload` is set only when
    // it lies in the file in one piece.
    DropWalker(base::ByteView bytes, DropWalkPoint from, bool gatherPayloads);
    // From the first entry.
    DropWalker(base::ByteView bytes, bool gatherPayloads);

    [[nodiscard]] bool atEnd() const { return m_done || m_pos == m_bytes.size(); }
    // The next entry. Requires: !atEnd(). Throws the reader's errors.
    const DropEntryView& next();
    // The point after the last entry given.
    [[nodiscard]] DropWalkPoint point() const;
    [[nodiscard]] size_t index() const { return m_index; }

private:
    // The field readers. Each takes its field in place when the bytes are there and otherwise
    // leaves it to the codec's reader at the same position, which fails with the reader's text.
    uint8_t readByte();
    uint64_t readCompact(uint64_t tag, int width);
    uint64_t readCompactByte();
    const uint8_t* take(uint64_t n);
    // Their hand-overs to the codec's reader, kept out of the walk's loop.
    [[gnu::noinline]] uint8_t readByteSlow();
    [[gnu::noinline]] uint64_t readCompactSlow(uint64_t tag, int width);
    [[gnu::noinline]] uint64_t readCompactByteSlow();
    [[gnu::noinline]] void takeSlow(uint64_t n);
    void skip(uint64_t n);
    void readId(willow::Id32& out);

    void readPath();
    void readPayload(uint8_t form);
    void takeStream(uint64_t first, uint64_t count);
    void takeBytes(uint64_t n);

    base::ByteView m_bytes;
    size_t m_pos = 0;
    bool m_gather;
    bool m_done = false;
    size_t m_index = 0;
    std::vector<std::string_view> m_path;
    std::string m_buffer;
    // Pieces of the current payload: 0, 1 (a view in the file) or more (gathered in m_buffer).
    size_t m_pieces = 0;
    DropEntryView m_view;
};

// The entry as DropReader::read gives it. Throws FormatError for a path that is not UTF-8
// (never, for a view a walker gave).
[[nodiscard]] DropEntry toDropEntry(const DropEntryView& view);

// The view of a read entry; `path` receives its components and must outlive the view.
[[nodiscard]] DropEntryView viewOf(const DropEntry& entry, std::vector<std::string_view>& path);

// "[" + the components joined by ", " + "]": how log lines name an entry.
[[nodiscard]] std::string pathListText(std::span<const std::string_view> path);

// The load check's digest and UTF-8 steps for one payload: whether the payload's digest is
// `digest` (compared in constant time), and the FormatError text of a payload that is not
// UTF-8 (empty when it is).
[[nodiscard]] bool payloadMatchesDigest(std::string_view payload, const willow::Id32& digest);
[[nodiscard]] std::string payloadUtf8Error(std::span<const std::string_view> path,
                                           std::string_view payload);

}  // namespace tambrel::drop
