#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tambrel::exporting {

// One file of an archive: its name ("/" separators) and bytes.
struct ArchiveEntry {
    std::string name;
    std::string bytes;
};

// An ordered list of named entries, built in memory. Adding under a name already present
// replaces that entry in its place. Adding and finding take constant time on average, so that
// reading an archive is linear in its entries.
class Archive {
public:
    void add(std::string name, std::string bytes);
    [[nodiscard]] const std::vector<ArchiveEntry>& entries() const { return m_entries; }
    // The entries, moved out; the archive is left empty.
    [[nodiscard]] std::vector<ArchiveEntry> takeEntries();
    // The entry of that name, or null.
    [[nodiscard]] const ArchiveEntry* find(std::string_view name) const;
    [[nodiscard]] bool contains(std::string_view name) const { return find(name) != nullptr; }

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    std::vector<ArchiveEntry> m_entries;
    // Name → position in m_entries.
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> m_positions;
};

// What decodeZip accepts from a file it cannot trust.
struct ZipLimits {
    size_t maxEntries = 200'000;
    size_t maxEntryBytes = size_t{1} << 30;
    size_t maxTotalBytes = size_t{2} << 30;
};

// A standard ZIP file of the entries in order: each deflated (level 6), a regular file with
// permission bits 0644, stamped with the local time of timeMs, names marked UTF-8. Throws
// ArgumentError for what plain ZIP cannot hold (65,535 entries, 4 GiB). Pure: any thread.
[[nodiscard]] std::string encodeZip(const Archive& archive, int64_t timeMs);

// The entries of a ZIP file (stored or deflated, no ZIP64, no encryption), in central directory
// order. Throws FormatError ("not a ZIP archive", a damaged entry, an entry without a name, a CRC
// mismatch, a limit passed) without returning anything partial.
[[nodiscard]] Archive decodeZip(std::string_view zip, ZipLimits limits = {});

}  // namespace tambrel::exporting
