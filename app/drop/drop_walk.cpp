/*
 * Decodes the entries of a version-4 Drop one at a time, in place. Each call of next() reads one
 * entry in file order through small field readers that advance m_pos, and fills m_view, which the
 * caller gets by reference and the next call overwrites. Ids and path carry over from entry to
 * entry in m_view and m_path, so a walk must go in order or resume from a saved point. A field
 * that does not fit in the bytes left is handed to the codec's ByteReader for its error. Free
 * functions turn views into owned entries and back, and check payloads.
 */
#include "drop/drop_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bab/bab_geometry.h"
#include "bab/stream_walk.h"
#include "crypto/constant_time.h"
#include "drop/drop_errors.h"
#include "drop/drop_format.h"
#include "william3/william3.h"
#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/payload_digest.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"

namespace tambrel::drop {

namespace {

using willow::ByteReader;

// Digits are not padded, so version 5 reads as 0x5 in a message. Callers pass single bytes, which
// need two digits at most.
std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// A view, not a copy. There is no bounds check here: callers pass what take() returned for the
// same n.
std::string_view textAt(const uint8_t* at, uint64_t n) {
    return {reinterpret_cast<const char*>(at), static_cast<size_t>(n)};
}

// The body width of a CompactU64 tag of `width` bits: 0 (the tag is the value), 1, 2, 4 or 8.
// Every tag of the widths read here is valid.
int bodyWidth(uint64_t tag, int width) {
    // The four highest tags announce a body and the lower ones are the value. For width 4, m is
    // 16: tags 0 to 11 stand for themselves, 12 means one byte, 13 two, 14 four and 15 eight. For
    // width 2, m - 4 is 0, so no tag is its own value and tag 0 already means one byte.
    const uint64_t m = uint64_t{1} << width;
    if (tag < m - 4) return 0;
    if (tag == m - 4) return 1;
    if (tag == m - 3) return 2;
    if (tag == m - 2) return 4;
    return 8;
}

// Runs a read of the codec's reader from `pos`: it fails exactly as DropReader::read does at
// that field (positions in its texts count from the start of the file).
template <typename Read>
auto readerAt(base::ByteView bytes, size_t& pos, Read&& read) {
    // The reader is moved to pos over the whole file, not given a subspan, so that its texts show
    // file positions. pos is written only after a successful read.
    ByteReader r(bytes);
    valueOrThrow(r.skip(pos));
    auto value = valueOrThrow(read(r));
    pos = r.position();
    return value;
}

}  // namespace

uint8_t checkDropHeader(base::ByteView bytes) {
    // The size is tested first, since the magic and the version byte at index 4 are then read
    // without further checks.
    if (bytes.size() < format::kHeaderSize) {
        throw DropHeaderException("Drop too short to contain header (" +
                                  std::to_string(bytes.size()) + " bytes)");
    }
    if (!std::equal(format::kMagic.begin(), format::kMagic.end(), bytes.begin())) {
        throw DropHeaderException("Bad Drop magic: expected W25D, got " +
                                  base::to_hex(bytes.subspan(0, 4)));
    }
    const uint8_t version = bytes[4];
    if (version < format::kVersion2 || version > format::kHighestVersion) {
        throw DropHeaderException("Unsupported Drop version 0x" + hexByte(version) +
                                  " (expected 0x02..0x" + hexByte(format::kHighestVersion) + ")");
    }
    // Older versions pass here too, but DropWalker reads version 4 alone, so the caller has to
    // look at the result before walking.
    return version;
}

// The first entry inherits zeroed ids and an empty path wherever its flags and path header name
// nothing else.
DropWalker::DropWalker(base::ByteView bytes, bool gatherPayloads)
    : DropWalker(bytes, DropWalkPoint{format::kHeaderSize, 0, {}, {}, {}, false}, gatherPayloads) {}

// The position is clamped to the file size because the bounds checks subtract m_pos from that
// size, which would wrap around if m_pos were larger.
DropWalker::DropWalker(base::ByteView bytes, DropWalkPoint from, bool gatherPayloads)
    : m_bytes(bytes),
      m_pos(std::min(from.position, bytes.size())),
      m_gather(gatherPayloads),
      m_done(from.done),
      m_index(from.index),
      m_path(std::move(from.path)) {
    m_view.namespaceId = from.namespaceId;
    m_view.subspaceId = from.subspaceId;
}

DropWalkPoint DropWalker::point() const {
    // Use this between entries: after next() has thrown, m_pos may lie inside an entry. The path
    // vector is copied, but its components still point into the file.
    return DropWalkPoint{m_pos, m_index, m_view.namespaceId, m_view.subspaceId, m_path, m_done};
}

// ---- Field readers

inline uint8_t DropWalker::readByte() {
    if (m_pos < m_bytes.size()) [[likely]] {
        return m_bytes[m_pos++];
    }
    return readByteSlow();
}

uint8_t DropWalker::readByteSlow() {
    return readerAt(m_bytes, m_pos, [](ByteReader& r) { return r.readByte(); });
}

inline uint64_t DropWalker::readCompact(uint64_t tag, int width) {
    const int n = bodyWidth(tag, width);
    if (n == 0) return tag;
    // The tag is already consumed here, so the slow path gets it as an argument and starts at the
    // body.
    if (m_bytes.size() - m_pos < static_cast<size_t>(n)) [[unlikely]] {
        return readCompactSlow(tag, width);
    }
    uint64_t value = 0;
    // The body is big-endian: bytes 01 2c give 300.
    for (int i = 0; i < n; ++i) value = (value << 8) | m_bytes[m_pos++];
    return value;
}

uint64_t DropWalker::readCompactSlow(uint64_t tag, int width) {
    return readerAt(m_bytes, m_pos, [&](ByteReader& r) { return r.readCompactU64(tag, width); });
}

inline uint64_t DropWalker::readCompactByte() {
    if (m_pos < m_bytes.size()) [[likely]] {
        const uint8_t tag = m_bytes[m_pos];
        // The tag is only peeked at until its body is known to fit, so that the slow path can read
        // the whole field again from the tag. The comparison is strict because the tag takes a
        // byte itself: tag 0xfd has a two-byte body and needs three bytes.
        if (m_bytes.size() - m_pos > static_cast<size_t>(bodyWidth(tag, 8))) [[likely]] {
            ++m_pos;
            return readCompact(tag, 8);
        }
    }
    return readCompactByteSlow();
}

uint64_t DropWalker::readCompactByteSlow() {
    return readerAt(m_bytes, m_pos, [](ByteReader& r) { return r.readCompactU64Byte(); });
}

inline const uint8_t* DropWalker::take(uint64_t n) {
    // n can be any 64-bit value from the file. Comparing it with the bytes left avoids the
    // overflow that m_pos + n could have.
    if (m_bytes.size() - m_pos < n) [[unlikely]] {
        takeSlow(n);
    }
    const uint8_t* at = m_bytes.data() + m_pos;
    m_pos += static_cast<size_t>(n);
    return at;
}

void DropWalker::takeSlow(uint64_t n) {
    (void)readerAt(m_bytes, m_pos, [&](ByteReader& r) { return r.readBytes(n); });
}

void DropWalker::skip(uint64_t n) {
    if (m_bytes.size() - m_pos < n) {
        // The codec's skip is used, not its readBytes as in takeSlow, because their texts differ:
        // "Cannot skip 127 bytes" against "Buffer underflow: need 127 bytes".
        ByteReader r(m_bytes);
        valueOrThrow(r.skip(m_pos));
        valueOrThrow(r.skip(n));
    }
    m_pos += static_cast<size_t>(n);
}

void DropWalker::readId(willow::Id32& out) {
    std::memcpy(out.data(), take(out.size()), out.size());
}

// ---- Entries

const DropEntryView& DropWalker::next() {
    const uint8_t flags = readByte();
    if ((flags & format::kV4Marker) != 0) throw FormatError("Drop v4 entry: marker bit set (0x80)");
    // Without its flag an id keeps the previous entry's value, which is still in m_view.
    if ((flags & format::kV4Namespace) != 0) readId(m_view.namespaceId);
    if ((flags & format::kV4Subspace) != 0) readId(m_view.subspaceId);
    readPath();
    // The timestamp's tag sits in the flags byte, its body here after the path. Flags 0x35 hold
    // tag 1, so two bytes follow.
    m_view.timestamp =
        static_cast<int64_t>(readCompact((flags >> format::kV4TimestampShift) & 0x03, 2));
    m_view.payloadLength = readCompactByte();
    readId(m_view.digest);
    const uint8_t auth = readByte();
    if (auth == format::kAuthRelative) {
        throw UnsupportedOperationError(
            "Drop v4 relative auth tokens (flag 0x01) are not supported by this reader; "
            "lurren writes opaque tokens by default");
    }
    if (auth != format::kAuthCapability) {
        throw FormatError("Drop v4 auth: unknown flag " + std::to_string(auth));
    }
    // The capability is stepped over by its length and does not appear in the view.
    skip(readCompactByte());
    m_view.signature = take(std::tuple_size_v<willow::Signature64>);
    // Must follow the payload length, from which the raw size and the chunk count are taken.
    readPayload(flags & format::kV4FormMask);
    // The entry itself refuses a length beyond the signed 64-bit range, after its payload.
    if (static_cast<int64_t>(m_view.payloadLength) < 0) {
        throwCodecError(willow::argument_error("payloadLength must be non-negative"));
    }
    // Set after readPath, whose resize and push_back may have moved the vector's storage and left
    // the old span dangling.
    m_view.path = m_path;
    // Reached only once the entry has passed its checks. After an entry with the last flag atEnd()
    // is true even if bytes follow, and those are not read.
    ++m_index;
    if ((flags & format::kV4Last) != 0) m_done = true;
    return m_view;
}

// The relative path in place: a width-8 count of the previous path's components kept, then a
// compact path with the limits, checks and texts of ByteReader::readRelativePath.
void DropWalker::readPath() {
    const uint64_t shared = readCompactByte();
    const uint8_t header = readByte();
    // The high four bits are the tag of the total byte length, the low four that of the component
    // count. In 22 01 6e 61 the total is 2 and the count 2: 01 6e is the first component, and the
    // last has no length of its own but takes the remaining 2 - 1 = 1 byte, 61.
    const uint64_t total = readCompact(header >> 4, 4);
    const uint64_t count = readCompact(header & 0x0F, 4);
    const auto signedCount = static_cast<int64_t>(count);
    const auto signedTotal = static_cast<int64_t>(total);
    if (signedCount < 0 || signedCount > willow::kMaxPathComponents) {
        throwCodecError(
            willow::format_error("Path count " + std::to_string(signedCount) + " exceeds max"));
    }
    if (signedTotal < 0 || signedTotal > willow::kMaxPathTotalLength) {
        throwCodecError(willow::format_error("Path total length " + std::to_string(signedTotal) +
                                             " exceeds max"));
    }
    // A count beyond the previous path keeps all of it: 9 shared after a one-component path keep
    // that one.
    m_path.resize(static_cast<size_t>(std::min<uint64_t>(shared, m_path.size())));
    uint64_t sum = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t length;
        if (i + 1 == count) {
            // Without this the subtraction below would wrap. A total of 3 with a first component
            // of 5 bytes reports -2.
            if (sum > total) {
                throwCodecError(willow::format_error("Invalid path component length -" +
                                                     std::to_string(sum - total)));
            }
            length = total - sum;
        } else {
            length = readCompactByte();
        }
        const auto signedLength = static_cast<int64_t>(length);
        if (signedLength < 0 || signedLength > willow::kMaxPathComponentLength) {
            throwCodecError(willow::format_error("Invalid path component length " +
                                                 std::to_string(signedLength)));
        }
        const std::string_view component = textAt(take(length), length);
        if (const std::string fault = willow::detail::utf8_fault(component); !fault.empty()) {
            throwCodecError(willow::format_error("path component " + std::to_string(i) +
                                                 " is not valid UTF-8: " + fault));
        }
        m_path.push_back(component);
        sum += length;
    }
    // The last component always fills up the total, so this can fail only when count is 0: header
    // 0x30 declares 3 bytes and has no component.
    if (sum != total) {
        throwCodecError(willow::format_error("Path declares " + std::to_string(signedTotal) +
                                             " bytes but its components hold " +
                                             std::to_string(sum)));
    }
}

void DropWalker::takeBytes(uint64_t n) {
    const std::string_view piece = textAt(take(n), n);
    if (m_pieces == 0) {
        m_view.payload = piece;
    } else if (m_gather) {
        // The second piece starts the buffer with a copy of the first, until now only a view into
        // the file. Later pieces are just appended.
        if (m_pieces == 1) m_buffer.assign(m_view.payload);
        m_buffer.append(piece);
        // Renewed after each append, which may have moved the buffer.
        m_view.payload = m_buffer;
        m_view.payloadGathered = true;
    } else {
        m_view.payload = {};
    }
    ++m_pieces;
}

// A Bab stream of `count` chunks from `first`, its labels stepped over unchecked, as the
// reader's stream walk takes it (the digest check decides whether the chunks belong).
void DropWalker::takeStream(uint64_t first, uint64_t count) {
    const uint64_t length = m_view.payloadLength;
    const uint64_t chunks = bab::chunk_count_for_length(length);
    if (count == 0) throw ArgumentError("sliceLength must not be zero");
    // The order matters: once first is below chunks, chunks - first cannot wrap, and first + count
    // is never formed.
    if (first >= chunks || count > chunks - first) {
        throw ArgumentError("slice exceeds the chunk count");
    }
    bab::StreamWalk walk(first, count, chunks, bab::kAllLabels);
    for (;;) {
        const bab::StreamItem item = walk.next_item();
        if (item.kind == bab::StreamItem::Kind::End) return;
        const uint64_t n = item.kind == bab::StreamItem::Kind::Node
                               ? item.label_bytes()
                               : bab::chunk_length(item.chunk_index, chunks, length);
        // Checked here because take() would fail with a different class and text. After this the
        // take() in takeBytes has its bytes.
        if (m_bytes.size() - m_pos < n) {
            throw FormatError("bab stream truncated: buffer ended before the slice completed");
        }
        if (item.kind == bab::StreamItem::Kind::Node) {
            m_pos += static_cast<size_t>(n);
        } else {
            takeBytes(n);
        }
    }
}

void DropWalker::readPayload(uint8_t form) {
    m_view.hasPayload = form != format::kFormNone;
    m_view.payload = {};
    m_view.payloadGathered = false;
    m_view.firstChunk = 0;
    // Reset per entry, not per stream, so that the chunks of all frames in a run gather into one
    // payload.
    m_pieces = 0;
    switch (form) {
        case format::kFormNone:
            return;
        case format::kFormRaw:
            takeBytes(m_view.payloadLength);
            return;
        case format::kFormStream:
            takeStream(0, readCompactByte());
            return;
        default:
            break;
    }
    // Form 3: one slice, or a run of frames.
    if (m_pos < m_bytes.size() && (m_bytes[m_pos] & format::kFrameBit) == 0) {
        const uint8_t grouping = readByte();
        if (grouping != 0) {
            throw FormatError("Drop v4 slice: unsupported k-grouping " + std::to_string(grouping));
        }
        const uint64_t first = readCompactByte();
        const uint64_t count = readCompactByte();
        takeStream(first, count);
        m_view.firstChunk = first;
        return;
    }
    uint64_t cursor = 0;
    bool firstFrame = true;
    // The run has no count. It ends at the first byte without the frame bit, such as the next
    // entry's flags, or at the end of the file, so a form-3 entry with nothing after it has a
    // payload that is present but empty.
    while (m_pos < m_bytes.size() && (m_bytes[m_pos] & format::kFrameBit) != 0) {
        const uint8_t header = readByte();
        const uint64_t gap =
            readCompact((header >> format::kFrameGapShift) & format::kFrameGapMask, 3);
        const uint64_t count = readCompact(header & format::kFrameCountMask, 4);
        // A gap counts from the end of the previous frame. Header 0x81 (gap 0, count 1) takes
        // chunk 0 and leaves the cursor at 1; 0x91 (gap 1, count 1) then starts at chunk 2.
        const uint64_t start = cursor + gap;
        if (start < cursor) throw ArgumentError("slice exceeds the chunk count");
        if (firstFrame) m_view.firstChunk = start;
        firstFrame = false;
        // takeStream refuses a count of 0, which is allowed in a frame and only moves the cursor.
        if (count > 0) takeStream(start, count);
        cursor = start + count;
    }
}

// Path, signature and payload are copied, so the result outlives the walker and the file. A
// payload in pieces from a walker that does not gather comes out present but empty.
DropEntry toDropEntry(const DropEntryView& view) {
    willow::WillowPath path = valueOrThrow(
        willow::WillowPath::create(std::vector<std::string>(view.path.begin(), view.path.end())));
    willow::WillowEntry entry = valueOrThrow(willow::WillowEntry::create(
        view.namespaceId, view.subspaceId, std::move(path), view.timestamp,
        static_cast<int64_t>(view.payloadLength), willow::PayloadDigest(view.digest)));
    DropEntry out{std::move(entry), {}, std::nullopt, view.firstChunk};
    std::memcpy(out.signature.data(), view.signature, out.signature.size());
    if (view.hasPayload) out.payload.emplace(view.payload);
    return out;
}

// The view borrows from the entry as well as from the path vector, whose earlier contents are
// replaced.
DropEntryView viewOf(const DropEntry& entry, std::vector<std::string_view>& path) {
    const willow::WillowEntry& e = entry.entry;
    path.assign(e.path().components().begin(), e.path().components().end());
    DropEntryView view;
    view.namespaceId = e.namespaceId();
    view.subspaceId = e.subspaceId();
    view.path = path;
    view.timestamp = e.timestamp();
    view.payloadLength = static_cast<uint64_t>(e.payloadLength());
    view.digest = e.payloadDigest().bytes();
    view.signature = entry.signature.data();
    view.hasPayload = entry.payload.has_value();
    if (entry.payload) view.payload = *entry.payload;
    view.firstChunk = entry.firstChunk;
    return view;
}

std::string pathListText(std::span<const std::string_view> path) {
    std::string text = "[";
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) text += ", ";
        text += path[i];
    }
    text += ']';
    return text;
}

bool payloadMatchesDigest(std::string_view payload, const willow::Id32& digest) {
    // Hashes exactly the bytes given, so a payload that lies in pieces has to be gathered first.
    const willow::PayloadDigest actual(william3::william3_digest(base::as_bytes(payload)));
    return crypto::constant_time_equal(actual.bytes(), digest);
}

std::string payloadUtf8Error(std::span<const std::string_view> path, std::string_view payload) {
    const std::string fault = willow::detail::utf8_fault(payload);
    if (fault.empty()) return fault;
    return "payload of " + pathListText(path) + " is not valid UTF-8: " + fault;
}

}  // namespace tambrel::drop
