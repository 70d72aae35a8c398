#include "drop/drop_reader.h"

#include <algorithm>
#include <utility>

#include "drop/drop_errors.h"
#include "drop/drop_format.h"
#include "drop/drop_walk.h"
#include "willow/byte_reader.h"
#include "willow/codec_error.h"
#include "willow/mc_capability.h"
#include "willow/payload_digest.h"

namespace tambrel::drop {

namespace {

using willow::ByteReader;
using willow::Id32;
using willow::WillowPath;

uint8_t readByte(ByteReader& r) { return valueOrThrow(r.readByte()); }
uint64_t readCompact(ByteReader& r, uint64_t tag, int width) {
    return valueOrThrow(r.readCompactU64(tag, width));
}
uint64_t readCompactByte(ByteReader& r) { return valueOrThrow(r.readCompactU64Byte()); }

// The reader runs over the whole file, so its position indexes `all`: bytes are taken as views
// into the file and copied once, into the payload.
void appendBytes(ByteReader& r, base::ByteView all, uint64_t n, std::string& out) {
    if (r.remaining() < n) (void)valueOrThrow(r.readBytes(n));  // the reader's own error
    const size_t at = r.position();
    out.append(reinterpret_cast<const char*>(all.data() + at), static_cast<size_t>(n));
    valueOrThrow(r.skip(n));
}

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

// Version 3 payload pieces: length byte and bytes until the payload length is reached, or a
// zero byte followed by a gap (only gap 0 is read). A payload whose pieces do not add up to its
// length is not carried.
std::optional<std::string> readV3Pieces(ByteReader& r, base::ByteView all, uint64_t length) {
    std::string bytes;
    while (bytes.size() < length) {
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
    if (bytes.size() != length) return std::nullopt;
    return bytes;
}

void readV3(ByteReader& r, base::ByteView all, std::vector<DropEntry>& out) {
    const Id32 ns = valueOrThrow(r.read_id32());
    Id32 ss{};
    int64_t timestamp = 0;
    WillowPath previousPath;
    while (!r.at_end()) {
        const uint8_t flags = readByte(r);
        if ((flags & format::kV3Subspace) != 0) ss = valueOrThrow(r.read_id32());
        WillowPath path = valueOrThrow(r.readRelativePath(previousPath));
        const uint64_t delta = readCompact(r, (flags >> format::kV3DeltaShift) & 0x03, 2);
        timestamp = applyDelta(timestamp, delta, (flags & format::kV3AddDelta) != 0);
        const uint64_t length = readCompact(r, flags & format::kV3LengthMask, 3);
        const Id32 digest = valueOrThrow(r.read_id32());
        (void)valueOrThrow(willow::readCapability(r));
        const willow::Signature64 signature = valueOrThrow(r.read_signature64());
        std::optional<std::string> payload = readV3Pieces(r, all, length);

        previousPath = path;
        out.push_back(DropEntry{makeEntry(ns, ss, std::move(path), timestamp, length, digest),
                                signature, std::move(payload), 0});
        if ((flags & format::kV3Last) != 0) return;
    }
}

void readV2(ByteReader& r, base::ByteView all, std::vector<DropEntry>& out) {
    const uint64_t count = readCompactByte(r);
    const Id32 ns = valueOrThrow(r.read_id32());
    Id32 ss{};
    int64_t timestamp = 0;
    WillowPath previousPath;
    // No reservation by the claimed count: every entry takes well over 100 bytes, so the list
    // never outgrows the input.
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t flags = readByte(r);
        if ((flags & format::kV2Subspace) != 0) ss = valueOrThrow(r.read_id32());
        WillowPath path = valueOrThrow(r.readRelativePath(previousPath));
        const uint64_t delta = readCompact(r, (flags >> format::kV2DeltaShift) & 0x03, 2);
        timestamp = applyDelta(timestamp, delta, (flags & format::kV2AddDelta) != 0);
        const uint64_t length = readCompact(r, flags & format::kV2LengthMask, 2);
        const Id32 digest = valueOrThrow(r.read_id32());
        (void)valueOrThrow(willow::readCapability(r));
        const willow::Signature64 signature = valueOrThrow(r.read_signature64());
        std::optional<std::string> payload;
        if ((flags & format::kV2Payload) != 0) {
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
    const uint8_t version = checkDropHeader(bytes);
    std::vector<DropEntry> entries;
    if (version >= format::kVersion4) {
        // Version 4 is walked in place, as the graph load walks it, and each entry built once.
        DropWalker walker(bytes, true);
        while (!walker.atEnd()) entries.push_back(toDropEntry(walker.next()));
        return entries;
    }
    // Positions in error texts count from the start of the file.
    ByteReader r(bytes);
    valueOrThrow(r.skip(format::kHeaderSize));
    if (version == format::kVersion2) {
        readV2(r, bytes, entries);
    } else {
        readV3(r, bytes, entries);
    }
    return entries;
}

void throwCodecError(const base::Error& error) {
    switch (willow::kind_of(error)) {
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

}  // namespace tambrel::drop
