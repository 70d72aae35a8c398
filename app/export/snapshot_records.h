#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "persistence/snapshot_record.h"

namespace tambrel::exporting {

using persistence::SnapshotOrigin;
using persistence::SnapshotRecord;

// Thinning keeps the snapshots of one system within this many bytes (kept and imported
// snapshots are never dropped for it, nor the newest one).
inline constexpr int64_t kSnapshotSizeLimitBytes = int64_t{256} * 1024 * 1024;
inline constexpr int64_t kHourMicros = int64_t{3'600'000'000};
inline constexpr int64_t kDayMicros = 24 * kHourMicros;

// The index entry of a record: "id", "savedAtMillis", "origin" (member name), "title", "digest",
// "sizeBytes", "appId" (only when set), "memberCount", "groupCount", "frontPeriodCount",
// "noteCount".
[[nodiscard]] Json snapshotRecordToJson(const SnapshotRecord& record);
// Reads one index entry leniently: none without a non-empty text "id" that is a plain file name; a
// missing or non-integer save time comes from a decimal id, else 0; unknown origins read as auto; a
// missing or null title is "Snapshot"; other missing or mistyped fields take "" or 0.
[[nodiscard]] std::optional<SnapshotRecord> snapshotRecordFromJson(const Json& entry);

// A record for a document: the digest under which two snapshots count as the same content (the
// lower-case hex SHA-256 of the document without its "exported_at" time, so an unchanged system
// taken again an hour later is recognised, or of the raw text when it is not a JSON object), the
// producer's "app_id" and the member, group,
// front period and note counts of the portable reader (none and zeros when the text does not
// read as a portable document). Without an id the save time in decimal is used.
[[nodiscard]] SnapshotRecord snapshotRecordFromDocument(int64_t savedAtMillis,
                                                        std::string_view documentText,
                                                        SnapshotOrigin origin, int64_t sizeBytes,
                                                        std::string title,
                                                        std::optional<std::string> id = {});

struct EncodedSnapshot {
    std::string gzip;
    SnapshotRecord record;
};
// The file bytes (gzip level 6 of the UTF-8 text) and the record of one snapshot. Pure and
// slow: run it on a worker.
[[nodiscard]] EncodedSnapshot encodeSnapshotInBackground(int64_t savedAtMillis, std::string id,
                                                         std::string documentText,
                                                         SnapshotOrigin origin, std::string title);

// The age bucket an automatic snapshot competes in: "h0".."h23" within the first day (a future
// save time counts as a negative age: "h0" within its first hour, "h-1" and below beyond it),
// "d1".."d6" in the first week, "w1".."w3" up to day 27, none from day 28 on.
[[nodiscard]] std::optional<std::string> snapshotAgeBucket(int64_t ageMicros);

struct ThinResult {
    std::vector<SnapshotRecord> dropped;
    std::vector<SnapshotRecord> kept;
};
// Which of a system's snapshots (newest first) stay at nowMs: the newest automatic one of each
// age bucket, every kept and imported one; then, while the kept ones total more than
// kSnapshotSizeLimitBytes, automatic ones from the oldest up to (not including) the newest.
// Dropped: bucket losers in walking order, then size drops oldest first. Kept keeps input order.
[[nodiscard]] ThinResult thinSnapshots(const std::vector<SnapshotRecord>& newestFirst,
                                       int64_t nowMs);

}  // namespace tambrel::exporting
