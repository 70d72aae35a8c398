#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tambrel::persistence {

// Where a snapshot came from.
enum class SnapshotOrigin {
    Auto,      // taken by the snapshot scheduler; thinned by age
    Kept,      // kept by the user as a read-only snapshot; never thinned
    Imported,  // recognised when reading; never thinned
};

// "SnapshotOrigin." + "auto", "kept" or "imported".
[[nodiscard]] std::string toText(SnapshotOrigin origin);

// One row of a system's snapshot list: a snapshot, or a set-aside graph file shown like one.
struct SnapshotRecord {
    std::string id;
    int64_t savedAtMillis = 0;
    SnapshotOrigin origin = SnapshotOrigin::Auto;
    std::string title;
    std::string digest;  // lower-case hex SHA-256 of the document text; empty when unknown
    int64_t sizeBytes = 0;
    std::optional<std::string> appId;
    int64_t memberCount = 0;
    int64_t groupCount = 0;
    int64_t frontPeriodCount = 0;
    int64_t noteCount = 0;

    bool operator==(const SnapshotRecord&) const = default;
};

}  // namespace tambrel::persistence
