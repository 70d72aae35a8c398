/*
 * Decodes a Drop file of version 2, 3 or 4 into DropEntry values in file order. DropReader::read
 * checks the header and picks the reader for the version. That reader and its helpers all draw
 * from one ByteReader over the whole buffer, so the order of the read calls is the file layout and
 * can't be changed freely. Fields such as the path and subspace lean on the entry before, so
 * entries can only be decoded front to back. Payload bytes are collected here but not compared
 * with the entry's digest. Failures surface as exceptions, and no partial list is returned.
 */
#include "sync/drop_reader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "bab/bab_geometry.h"
#include "bab/stream_walk.h"
#include "sync/drop_errors.h"
#include "sync/drop_format.h"
#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/mc_capability.h"
#include "willow/payload_digest.h"

namespace tambrel::sync {

namespace {

using willow::ByteReader;
using willow::Id32;
using willow::WillowPath;

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

uint8_t readByte(ByteReader& r) { return valueOrThrow(r.readByte()); }
// `tag` is a small bit field already cut out of a flags or header byte, and `width` is its size in
// bits, so the caller's mask and width must agree (0x03 goes with 2).
uint64_t readCompact(ByteReader& r, uint64_t tag, int width) {
    return valueOrThrow(r.readCompactU64(tag, width));
}
uint64_t readCompactByte(ByteReader& r) { return valueOrThrow(r.readCompactU64Byte()); }

// The reader runs over the whole file, so its position indexes `all`: bytes are taken as views
// into the file and copied once, into the payload.
void appendBytes(ByteReader& r, base::ByteView all, uint64_t n, std::string& out) {
    if (r.remaining() < n) (void)valueOrThrow(r.readBytes(n));  // the reader's own error
    // The position has to be taken before the skip, since it marks where the copied bytes begin.
    const size_t at = r.position();
    out.append(reinterpret_cast<const char*>(all.data() + at), static_cast<size_t>(n));
    valueOrThrow(r.skip(n));
}

// Reads a Bab stream of `count` chunks from `first` of a payload of `length` bytes without
// checking its labels: every label pair the stream carries is skipped and the chunk bytes are
// kept. The walk is the one every producer of these streams follows (bab::StreamWalk), so the
// bytes consumed are exactly the stream's. Whether the chunks belong to the entry is decided by
// the digest check of the caller.
void appendStreamChunks(ByteReader& r, base::ByteView all, uint64_t length, uint64_t first,
                        uint64_t count, std::string& out) {
    const uint64_t chunks = bab::chunk_count_for_length(length);
    if (count == 0) throw ArgumentError("sliceLength must not be zero");
    // Written as a subtraction because `first + count` could wrap. With 5 chunks, first 3 and
    // count 3, 3 > 5 - 3 rejects the slice; the test of `first` beforehand keeps the subtraction
    // from going below zero.
    if (first >= chunks || count > chunks - first) {
        throw ArgumentError("slice exceeds the chunk count");
    }
    // `length` is only a claim from the file, so the reservation is capped by the input that is
    // left. Later frames of the same payload find `out` filled and skip this.
    if (out.empty()) out.reserve(static_cast<size_t>(std::min<uint64_t>(length, r.remaining())));
    bab::StreamWalk walk(first, count, chunks, bab::kAllLabels);
    for (;;) {
        const bab::StreamItem item = walk.next_item();
        if (item.kind == bab::StreamItem::Kind::End) return;
        const uint64_t n = item.kind == bab::StreamItem::Kind::Node
                               ? item.labelBytes()
                               : bab::chunk_length(item.chunk_index, chunks, length);
        // Tested ahead of the skip or copy so that a cut-off stream is reported as such, not with
        // the general reader error of appendBytes.
        if (r.remaining() < n) {
            throw FormatError("bab stream truncated: buffer ended before the slice completed");
        }
        if (item.kind == bab::StreamItem::Kind::Node) {
            valueOrThrow(r.skip(n));
        } else {
            appendBytes(r, all, n, out);
        }
    }
}

// `bytes` is unset when the entry carries no payload, which differs from a payload that is present
// but empty. `firstChunk` is the chunk index at which `bytes` begins; it stays 0 for the raw and
// whole-stream forms.
struct Payload {
    std::optional<std::string> bytes;
    uint64_t firstChunk = 0;
};

Payload readV4Payload(ByteReader& r, base::ByteView all, uint8_t form, uint64_t length) {
    Payload payload;
    switch (form) {
        case drop::kFormNone:
            return payload;
        case drop::kFormRaw: {
            payload.bytes.emplace();
            appendBytes(r, all, length, *payload.bytes);
            return payload;
        }
        case drop::kFormStream: {
            const uint64_t count = readCompactByte(r);
            payload.bytes.emplace();
            appendStreamChunks(r, all, length, 0, count, *payload.bytes);
            return payload;
        }
        default:
            break;
    }
    // Form 3: one slice, or a run of frames.
    const std::optional<uint8_t> next = r.peek();
    // The byte is only peeked at, because with the frame bit set it is itself the first frame
    // header. At the end of the input there is no byte, the loop below does not run, and the
    // result is a present but empty payload.
    if (next && (*next & drop::kFrameBit) == 0) {
        const uint8_t grouping = readByte(r);
        if (grouping != 0) {
            throw FormatError("Drop v4 slice: unsupported k-grouping " + std::to_string(grouping));
        }
        const uint64_t first = readCompactByte(r);
        const uint64_t count = readCompactByte(r);
        payload.bytes.emplace();
        appendStreamChunks(r, all, length, first, count, *payload.bytes);
        payload.firstChunk = first;
        return payload;
    }
    payload.bytes.emplace();
    uint64_t cursor = 0;
    bool firstFrame = true;
    // The run has no count of its own: it ends at the first byte without kFrameBit or at the end
    // of the input. That byte is left unread, as it belongs to the next entry.
    while (r.peek() && (*r.peek() & drop::kFrameBit) != 0) {
        const uint8_t header = readByte(r);
        // The gap counts from the end of the frame before. Gap 2 with count 3 covers chunks 2 to 4
        // and leaves the cursor at 5; a following gap 1 with count 2 then starts at 6 and leaves
        // it at 8.
        const uint64_t gap =
            readCompact(r, (header >> drop::kFrameGapShift) & drop::kFrameGapMask, 3);
        const uint64_t count = readCompact(r, header & drop::kFrameCountMask, 4);
        const uint64_t start = cursor + gap;
        // An unsigned sum that wrapped is smaller than the cursor, and without this test it would
        // point back to earlier chunks.
        if (start < cursor) throw ArgumentError("slice exceeds the chunk count");
        if (firstFrame) payload.firstChunk = start;
        firstFrame = false;
        // appendStreamChunks throws on a zero count, so an empty frame bypasses it and merely
        // moves the cursor by its gap.
        if (count > 0) appendStreamChunks(r, all, length, start, count, *payload.bytes);
        // This can't wrap: a nonzero count was just held to the chunk count by appendStreamChunks.
        cursor = start + count;
    }
    return payload;
}

// Computed in unsigned arithmetic, where a huge delta wraps instead of being undefined signed
// overflow. From 1000, a delta of 250 gives 1250 with `add` and 750 without.
int64_t applyDelta(int64_t previous, uint64_t delta, bool add) {
    const auto base = static_cast<uint64_t>(previous);
    return static_cast<int64_t>(add ? base + delta : base - delta);
}

willow::WillowEntry makeEntry(const Id32& ns, const Id32& ss, WillowPath path, int64_t timestamp,
                              uint64_t length, const Id32& digest) {
    return valueOrThrow(willow::WillowEntry::create(ns, ss, std::move(path), timestamp,
                                                    static_cast<int64_t>(length),
                                                    willow::PayloadDigest(digest)));
}

// Reads entries until one has the kV4Last flag or the input ends. Namespace and subspace persist
// across entries and are replaced only when the flags say a new one follows; both start as zero
// ids.
void readV4(ByteReader& r, base::ByteView all, std::vector<DropEntry>& out) {
    Id32 ns{};
    Id32 ss{};
    const WillowPath empty;
    // Entries already in `out` at the call do not count as predecessors, so the first path read
    // here is relative to the empty path.
    const size_t first = out.size();
    while (!r.atEnd()) {
        // The previous entry's path, read in place (it is not copied per entry).
        const WillowPath& previousPath = out.size() > first ? out.back().entry.path() : empty;
        const uint8_t flags = readByte(r);
        if ((flags & drop::kV4Marker) != 0) {
            throw FormatError("Drop v4 entry: marker bit set (0x80)");
        }
        if ((flags & drop::kV4Namespace) != 0) ns = valueOrThrow(r.readId32());
        if ((flags & drop::kV4Subspace) != 0) ss = valueOrThrow(r.readId32());
        // `previousPath` refers into the last element of `out`, so it must be used before the
        // push_back below, which may move the elements.
        WillowPath path = valueOrThrow(r.readRelativePath(previousPath));
        // Unlike versions 2 and 3, the timestamp is stored whole and not as a delta.
        const uint64_t timestamp = readCompact(r, (flags >> drop::kV4TimestampShift) & 0x03, 2);
        const uint64_t length = readCompactByte(r);
        const Id32 digest = valueOrThrow(r.readId32());
        const uint8_t auth = readByte(r);
        if (auth == drop::kAuthRelative) {
            throw UnsupportedOperationError(
                "Drop v4 relative auth tokens (flag 0x01) are not supported by this reader; "
                "lurren writes opaque tokens by default");
        }
        if (auth != drop::kAuthCapability) {
            throw FormatError("Drop v4 auth: unknown flag " + std::to_string(auth));
        }
        // The capability is carried but not checked: a graph file's entries are trusted by
        // their digests and their namespace.
        valueOrThrow(r.skip(readCompactByte(r)));
        const willow::Signature64 signature = valueOrThrow(r.readSignature64());
        Payload payload = readV4Payload(r, all, flags & drop::kV4FormMask, length);

        out.push_back(DropEntry{
            makeEntry(ns, ss, std::move(path), static_cast<int64_t>(timestamp), length, digest),
            signature, std::move(payload.bytes), payload.firstChunk});
        if ((flags & drop::kV4Last) != 0) return;
    }
}

// Version 3 payload pieces: length byte and bytes until the payload length is reached, or a
// zero byte followed by a gap (only gap 0 is read). A payload whose pieces do not add up to its
// length is not carried.
std::optional<std::string> readV3Pieces(ByteReader& r, base::ByteView all, uint64_t length) {
    // For a length of 0 the loop reads nothing, and the result is an empty string rather than
    // nullopt.
    std::string bytes;
    while (bytes.size() < length) {
        // One byte holds a piece's size, so longer payloads need several: 300 bytes could come as
        // 255 and 45.
        const uint8_t piece = readByte(r);
        if (piece == 0) {
            const uint64_t gap = readCompactByte(r);
            if (gap != 0) {
                throw UnsupportedOperationError("sparse Drop payloads (gap=" + std::to_string(gap) +
                                                ") are not supported by this reader");
            }
            break;
        }
        appendBytes(r, all, piece, bytes);
    }
    // Pieces may also overshoot: 8 and 8 for a length of 10 give 16 bytes and nullopt. Their bytes
    // are consumed all the same, so the next entry is read from the right place.
    if (bytes.size() != length) return std::nullopt;
    return bytes;
}

// One namespace, read up front, serves all entries. The first entry's timestamp delta counts from
// 0 and its path from the empty path.
void readV3(ByteReader& r, base::ByteView all, std::vector<DropEntry>& out) {
    const Id32 ns = valueOrThrow(r.readId32());
    Id32 ss{};
    int64_t timestamp = 0;
    WillowPath previousPath;
    while (!r.atEnd()) {
        const uint8_t flags = readByte(r);
        if ((flags & drop::kV3Subspace) != 0) ss = valueOrThrow(r.readId32());
        WillowPath path = valueOrThrow(r.readRelativePath(previousPath));
        const uint64_t delta = readCompact(r, (flags >> drop::kV3DeltaShift) & 0x03, 2);
        timestamp = applyDelta(timestamp, delta, (flags & drop::kV3AddDelta) != 0);
        const uint64_t length = readCompact(r, flags & drop::kV3LengthMask, 3);
        const Id32 digest = valueOrThrow(r.readId32());
        (void)valueOrThrow(willow::readCapability(r));
        const willow::Signature64 signature = valueOrThrow(r.readSignature64());
        std::optional<std::string> payload = readV3Pieces(r, all, length);

        // Copied before the move into makeEntry below, after which `path` no longer has a
        // dependable value.
        previousPath = path;
        out.push_back(DropEntry{makeEntry(ns, ss, std::move(path), timestamp, length, digest),
                                signature, std::move(payload), 0});
        if ((flags & drop::kV3Last) != 0) return;
    }
}

// Driven by the leading count instead of a last-entry flag, so input that ends early makes a read
// fail rather than ending the list.
void readV2(ByteReader& r, base::ByteView all, std::vector<DropEntry>& out) {
    const uint64_t count = readCompactByte(r);
    const Id32 ns = valueOrThrow(r.readId32());
    Id32 ss{};
    int64_t timestamp = 0;
    WillowPath previousPath;
    // No reservation by the claimed count: every entry takes well over 100 bytes, so the list
    // never outgrows the input.
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t flags = readByte(r);
        if ((flags & drop::kV2Subspace) != 0) ss = valueOrThrow(r.readId32());
        WillowPath path = valueOrThrow(r.readRelativePath(previousPath));
        const uint64_t delta = readCompact(r, (flags >> drop::kV2DeltaShift) & 0x03, 2);
        timestamp = applyDelta(timestamp, delta, (flags & drop::kV2AddDelta) != 0);
        const uint64_t length = readCompact(r, flags & drop::kV2LengthMask, 2);
        const Id32 digest = valueOrThrow(r.readId32());
        (void)valueOrThrow(willow::readCapability(r));
        const willow::Signature64 signature = valueOrThrow(r.readSignature64());
        std::optional<std::string> payload;
        // Without the flag the payload stays unset; with it and a length of 0 the payload is an
        // empty string.
        if ((flags & drop::kV2Payload) != 0) {
            payload.emplace();
            appendBytes(r, all, length, *payload);
        }

        previousPath = path;
        out.push_back(DropEntry{makeEntry(ns, ss, std::move(path), timestamp, length, digest),
                                signature, std::move(payload), 0});
    }
}

}  // namespace

std::vector<DropEntry> DropReader::read(base::ByteView bytes) {
    // Must come first, as the magic comparison and the version byte below index into the header
    // unchecked.
    if (bytes.size() < drop::kHeaderSize) {
        throw DropHeaderException("Drop too short to contain header (" +
                                  std::to_string(bytes.size()) + " bytes)");
    }
    if (!std::equal(drop::kMagic.begin(), drop::kMagic.end(), bytes.begin())) {
        throw DropHeaderException("Bad Drop magic: expected W25D, got " +
                                  base::toHex(bytes.subspan(0, 4)));
    }
    const uint8_t version = bytes[4];
    if (version < drop::kVersion2 || version > drop::kHighestVersion) {
        throw DropHeaderException("Unsupported Drop version 0x" + hexByte(version) +
                                  " (expected 0x02..0x" + hexByte(drop::kHighestVersion) + ")");
    }
    // Positions in error texts count from the start of the file.
    ByteReader r(bytes);
    // The reader spans the whole file and skips the header, rather than starting after it, because
    // appendBytes uses its position as an index into `bytes`.
    valueOrThrow(r.skip(drop::kHeaderSize));
    std::vector<DropEntry> entries;
    switch (version) {
        case drop::kVersion2:
            readV2(r, bytes, entries);
            break;
        case drop::kVersion3:
            readV3(r, bytes, entries);
            break;
        default:
            readV4(r, bytes, entries);
            break;
    }
    return entries;
}

// Maps the kind of a codec error to the matching exception class, keeping its text. Every path
// throws, so control never returns to the caller; kinds without a class of their own end in the
// plain Error.
void throwCodecError(const base::Error& error) {
    switch (willow::kindOf(error)) {
        case willow::CodecErrorKind::State:
            throw StateError(QString::fromStdString(error.text));
        case willow::CodecErrorKind::Format:
            throw FormatError(error.text);
        case willow::CodecErrorKind::Argument:
            throw ArgumentError(error.text);
        case willow::CodecErrorKind::Other:
            break;
    }
    throw Error(error.text);
}

}  // namespace tambrel::sync
