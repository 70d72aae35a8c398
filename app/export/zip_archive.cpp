/*
 * Writes and reads plain ZIP files held wholly in memory. Archive keeps the entries in a vector,
 * with a name index pointing into it by position. encodeZip builds the entry data and the central
 * directory side by side, then joins them and adds the end record. decodeZip goes the other way:
 * it finds the end record, walks the central directory and follows each offset to its data,
 * throwing at the first thing that does not fit.
 */
#include "export/zip_archive.h"

#include <QtCore/QDateTime>
#include <limits>
#include <utility>

#include "core/errors.h"
#include "export/gzip_codec.h"

namespace tambrel::exporting {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint16_t kVersionNeeded = 20;
// The high byte 3 names Unix as the host system, which tells readers to take a Unix mode from the
// upper 16 bits of the external attributes; kRegularFile0644 is shifted there for that reason.
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr uint16_t kUtf8Names = 0x0800;
constexpr uint16_t kEncrypted = 0x0001;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint32_t kRegularFile0644 = 0100644u << 16;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads two bytes with no bounds check, so callers compare offsets with the buffer size first. The
// casts to unsigned char stop bytes above 0x7f from sign-extending.
uint16_t get16(std::string_view in, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) |
                                 (static_cast<unsigned char>(in[at + 1]) << 8));
}
uint32_t get32(std::string_view in, size_t at) {
    return static_cast<uint32_t>(get16(in, at)) | (static_cast<uint32_t>(get16(in, at + 2)) << 16);
}

struct DosTime {
    uint16_t time = 0;
    uint16_t date = 0;
};

DosTime dosTime(int64_t timeMs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(timeMs);
    const QDate d = local.date();
    const QTime t = local.time();
    DosTime out;
    if (d.year() < 1980) return {0, (1 << 5) | 1};  // 1980-01-01, the earliest ZIP date
    // The year counts from 1980 above 4 bits of month and 5 of day: 2024-03-15 gives 44 << 9 | 3
    // << 5 | 15 = 22639. Seconds are halved to fit 5 bits, so an odd second is rounded down.
    out.date = static_cast<uint16_t>(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    out.time = static_cast<uint16_t>((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return out;
}

[[noreturn]] void damaged(const char* what) {
    throw FormatError(std::string("the archive is damaged: ") + what);
}

}  // namespace

void Archive::add(std::string name, std::string bytes) {
    // try_emplace copies the name as its key, which leaves the caller's string whole for the move
    // into the new entry below. The position is the size before the push, that is, the index the
    // entry gets.
    const auto [at, added] = m_positions.try_emplace(name, m_entries.size());
    if (!added) {
        m_entries[at->second].bytes = std::move(bytes);
        return;
    }
    m_entries.push_back({std::move(name), std::move(bytes)});
}

std::vector<ArchiveEntry> Archive::takeEntries() {
    m_positions.clear();
    return std::exchange(m_entries, {});
}

const ArchiveEntry* Archive::find(std::string_view name) const {
    const auto at = m_positions.find(name);
    // The pointer leads into m_entries, so a later add that grows the vector, or takeEntries,
    // invalidates it.
    return at == m_positions.end() ? nullptr : &m_entries[at->second];
}

std::string encodeZip(const Archive& archive, int64_t timeMs) {
    constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
    if (archive.entries().size() > std::numeric_limits<uint16_t>::max()) {
        throw ArgumentError("too many entries for a ZIP archive");
    }
    const DosTime stamp = dosTime(timeMs);
    std::string out;
    std::string central;
    for (const ArchiveEntry& entry : archive.entries()) {
        if (entry.name.size() > std::numeric_limits<uint16_t>::max() ||
            entry.bytes.size() > kMax32 || out.size() > kMax32) {
            throw ArgumentError("an entry is too large for a ZIP archive");
        }
        const std::string deflated = deflateRaw(entry.bytes, 6);
        const uint32_t crc = crc32Of(entry.bytes);
        const auto offset = static_cast<uint32_t>(out.size());
        // These 26 bytes are the same in both headers. With the signature they make the 30-byte
        // local header; the central one adds the maker before them and 14 bytes after, giving 46.
        // The checksum and sizes are known before writing, so no data descriptor is needed.
        auto common = [&](std::string& to) {
            put16(to, kVersionNeeded);
            put16(to, kUtf8Names);
            put16(to, kMethodDeflate);
            put16(to, stamp.time);
            put16(to, stamp.date);
            put32(to, crc);
            put32(to, static_cast<uint32_t>(deflated.size()));
            put32(to, static_cast<uint32_t>(entry.bytes.size()));
            put16(to, static_cast<uint16_t>(entry.name.size()));
            put16(to, 0);  // extra field
        };
        put32(out, kLocalHeader);
        common(out);
        out += entry.name;
        out += deflated;

        put32(central, kCentralHeader);
        put16(central, kMadeByUnix);
        common(central);
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, kRegularFile0644);
        put32(central, offset);
        central += entry.name;
    }
    // Checked before the casts below. It also covers the last entry, whose data was added after
    // the loop's own check of out.
    if (out.size() > kMax32 || central.size() > kMax32) {
        throw ArgumentError("the archive is too large for ZIP");
    }
    const auto centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    put32(out, kEndOfDirectory);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint16_t>(archive.entries().size()));
    put16(out, static_cast<uint16_t>(archive.entries().size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

Archive decodeZip(std::string_view zip, ZipLimits limits) {
    if (zip.size() < kEndSize) throw FormatError("not a ZIP archive");
    // The end record sits in the last 22 bytes plus at most a 65,535-byte comment.
    size_t end = std::string_view::npos;
    const size_t lowest = zip.size() > kEndSize + 0xffff ? zip.size() - kEndSize - 0xffff : 0;
    // Searches backwards, so the record nearest the end wins. The test comes before the decrement:
    // for a 22-byte file, at starts at 1, the body runs once with 0, and the loop ends without
    // wrapping into a read.
    for (size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
        if (get32(zip, at) == kEndOfDirectory) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos) throw FormatError("not a ZIP archive");
    const size_t count = get16(zip, end + 10);
    const size_t centralSize = get32(zip, end + 12);
    const size_t centralOffset = get32(zip, end + 16);
    // These all-ones values are how ZIP64 files say that the real number is kept elsewhere.
    if (count == 0xffff || centralOffset == 0xffffffffu) damaged("ZIP64 is not supported");
    if (count > limits.maxEntries) damaged("too many entries");
    // The first comparison keeps the subtraction in the second from wrapping below zero.
    if (centralOffset > end || centralSize > end - centralOffset) damaged("bad directory");

    Archive archive;
    size_t total = 0;
    size_t at = centralOffset;
    for (size_t i = 0; i < count; ++i) {
        if (at + kCentralHeaderSize > end || get32(zip, at) != kCentralHeader) {
            damaged("bad directory entry");
        }
        const uint16_t flags = get16(zip, at + 8);
        const uint16_t method = get16(zip, at + 10);
        const uint32_t crc = get32(zip, at + 16);
        const size_t packed = get32(zip, at + 20);
        const size_t size = get32(zip, at + 24);
        const size_t nameLength = get16(zip, at + 28);
        const size_t extraLength = get16(zip, at + 30);
        const size_t commentLength = get16(zip, at + 32);
        const size_t local = get32(zip, at + 42);
        if (at + kCentralHeaderSize + nameLength > end) damaged("bad directory entry");
        std::string name(zip.substr(at + kCentralHeaderSize, nameLength));
        // The extra field and comment are skipped without a check here; if they run past the end
        // record, the next round's bounds test fails.
        at += kCentralHeaderSize + nameLength + extraLength + commentLength;

        if (name.empty()) damaged("an entry has no name");
        if ((flags & kEncrypted) != 0) damaged("encrypted entries are not supported");
        // The declared size is tested before unpacking, so an oversized entry is refused before
        // its data is inflated.
        if (size > limits.maxEntryBytes || size > limits.maxTotalBytes - total) {
            damaged("an entry is too large");
        }
        if (local + kLocalHeaderSize > zip.size() || get32(zip, local) != kLocalHeader) {
            damaged("bad entry header");
        }
        // The local header has its own name and extra lengths, and its extra field may differ from
        // the directory's, so the data start must be worked out from these. Sizes and checksum
        // come from the directory.
        const size_t dataAt =
            local + kLocalHeaderSize + get16(zip, local + 26) + get16(zip, local + 28);
        if (dataAt > zip.size() || packed > zip.size() - dataAt) damaged("an entry is cut short");
        const std::string_view data = zip.substr(dataAt, packed);
        std::string bytes;
        if (method == kMethodStored) {
            if (packed != size) damaged("bad stored entry");
            bytes.assign(data);
        } else if (method == kMethodDeflate) {
            bytes = inflateRaw(data, size);
        } else {
            damaged("unsupported compression");
        }
        if (crc32Of(bytes) != crc) damaged("checksum mismatch");
        total += bytes.size();
        // Directories carry nothing.
        if (!name.empty() && name.back() == '/') continue;
        // When two entries share a name, the later bytes replace the earlier ones and the first
        // position stays.
        archive.add(std::move(name), std::move(bytes));
    }
    return archive;
}

}  // namespace tambrel::exporting
