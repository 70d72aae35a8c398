/*
 * Builds the index records of snapshots, converts them to and from JSON, and decides which
 * snapshots to drop. For a new snapshot, encodeSnapshotInBackground compresses the text and passes
 * the compressed size to snapshotRecordFromDocument, which gets the digest and the counts from
 * readDocument. snapshotRecordFromJson tolerates damaged fields but not an unusable id.
 * thinSnapshots works on records alone, first by age bucket and then by total size. The functions
 * share no state and touch no files; acting on the dropped list is left to the caller.
 */
#include "export/snapshot_records.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <charconv>
#include <set>

#include "export/gzip_codec.h"
#include "export/portable_document.h"

namespace tambrel::exporting {
namespace {

// snapshotRecordFromJson compares against the same words, so a changed or added name has to be
// changed there too.
std::string_view originName(SnapshotOrigin origin) {
    switch (origin) {
        case SnapshotOrigin::Kept:
            return "kept";
        case SnapshotOrigin::Imported:
            return "imported";
        case SnapshotOrigin::Auto:
            break;
    }
    return "auto";
}

std::optional<int64_t> decimalValue(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be one number that fits: "1700" gives 1700, while "17a" stops before the
    // end and an overflowing number sets ec.
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// The id names a file in the snapshot folder: it must stay a plain file name.
bool isSafeId(const std::string& id) {
    // "." and ".." hold no separator, so the search below would let them through.
    if (id.empty() || id == "." || id == "..") return false;
    // Both slashes are refused on every platform, and a NUL would end the name early in C file
    // calls.
    return id.find_first_of("/\\") == std::string::npos && id.find('\0') == std::string::npos;
}

int64_t integerOr0(const Json& entry, const char* key) {
    const auto it = entry.find(key);
    // A number written with a fraction, even 3.0, is not an integer to the JSON library and reads
    // as 0.
    if (it == entry.end() || !it->is_number_integer()) return 0;
    return it->get<int64_t>();
}

std::string sha256Hex(std::string_view bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

}  // namespace

Json snapshotRecordToJson(const SnapshotRecord& record) {
    // Keys are written in the order they are assigned here, so moving a line changes the dumped
    // text.
    Json out = Json::object();
    out["id"] = record.id;
    out["savedAtMillis"] = record.savedAtMillis;
    out["origin"] = originName(record.origin);
    out["title"] = record.title;
    out["digest"] = record.digest;
    out["sizeBytes"] = record.sizeBytes;
    if (record.appId) out["appId"] = *record.appId;
    out["memberCount"] = record.memberCount;
    out["groupCount"] = record.groupCount;
    out["frontPeriodCount"] = record.frontPeriodCount;
    out["noteCount"] = record.noteCount;
    return out;
}

std::optional<SnapshotRecord> snapshotRecordFromJson(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto id = entry.find("id");
    // The id is the one field that can reject an entry; the fields after it fall back to a
    // default.
    if (id == entry.end() || !id->is_string() || !isSafeId(id->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    SnapshotRecord record;
    record.id = id->get<std::string>();
    if (const auto saved = entry.find("savedAtMillis");
        saved != entry.end() && saved->is_number_integer()) {
        record.savedAtMillis = saved->get<int64_t>();
    } else {
        // Ids made by snapshotRecordFromDocument without a given id are the save time itself, so
        // "1700" recovers 1700; an id such as "manual" gives 0.
        record.savedAtMillis = decimalValue(record.id).value_or(0);
    }
    const auto origin = entry.find("origin");
    if (origin != entry.end() && origin->is_string()) {
        const auto& name = origin->get_ref<const std::string&>();
        if (name == "kept") record.origin = SnapshotOrigin::Kept;
        if (name == "imported") record.origin = SnapshotOrigin::Imported;
    }
    const auto title = entry.find("title");
    if (title == entry.end() || title->is_null()) {
        record.title = "Snapshot";
    } else if (title->is_string()) {
        record.title = title->get<std::string>();
    } else {
        // Other JSON types keep their JSON text as the title, so 42 becomes "42".
        record.title = title->dump();
    }
    if (const auto digest = entry.find("digest"); digest != entry.end() && digest->is_string()) {
        record.digest = digest->get<std::string>();
    }
    if (const auto appId = entry.find("appId"); appId != entry.end() && appId->is_string()) {
        record.appId = appId->get<std::string>();
    }
    record.sizeBytes = integerOr0(entry, "sizeBytes");
    record.memberCount = integerOr0(entry, "memberCount");
    record.groupCount = integerOr0(entry, "groupCount");
    record.frontPeriodCount = integerOr0(entry, "frontPeriodCount");
    record.noteCount = integerOr0(entry, "noteCount");
    return record;
}

namespace {

// The digest is filled on every path; the reader is empty when the text can't be read as a
// portable document.
struct ReadDocument {
    std::string digest;
    std::optional<PortableDocumentReader> reader;
};

ReadDocument readDocument(std::string_view text) {
    ReadDocument out;
    Json document;
    try {
        // One parse serves both the digest and the reader.
        document = parseJson(text);
    } catch (const std::exception&) {
        out.digest = sha256Hex(text);
        return out;
    }
    if (!document.is_object()) {
        out.digest = sha256Hex(text);
        return out;
    }
    // Hashed without its export time, which is then put back (the reader finds keys by name).
    std::optional<Json> exportedAt;
    if (const auto it = document.find("exported_at"); it != document.end()) {
        // Moved out first, since erasing destroys the value.
        exportedAt = std::move(*it);
        document.erase(it);
    }
    // Hashing the dump instead of the input makes differences in whitespace irrelevant. It has to
    // happen before the export time goes back in.
    out.digest = sha256Hex(document.dump());
    if (exportedAt) document["exported_at"] = std::move(*exportedAt);
    try {
        out.reader = PortableDocumentReader::fromMap(std::move(document));
    } catch (const std::exception&) {
        // The digest computed above stays valid; only the counts and the app id are lost.
        out.reader.reset();
    }
    return out;
}

}  // namespace

SnapshotRecord snapshotRecordFromDocument(int64_t savedAtMillis, std::string_view documentText,
                                          SnapshotOrigin origin, int64_t sizeBytes,
                                          std::string title, std::optional<std::string> id) {
    const ReadDocument read = readDocument(documentText);
    SnapshotRecord record;
    record.id = id ? std::move(*id) : std::to_string(savedAtMillis);
    record.savedAtMillis = savedAtMillis;
    record.origin = origin;
    record.title = std::move(title);
    record.digest = read.digest;
    record.sizeBytes = sizeBytes;
    if (read.reader) {
        const GmEnvelope& envelope = read.reader->envelope();
        // An empty app id counts as none, which keeps the key out of the index entry.
        if (!envelope.producer.appId.empty()) record.appId = envelope.producer.appId;
        record.memberCount = static_cast<int64_t>(envelope.members.size());
        record.groupCount = static_cast<int64_t>(envelope.groups.size());
        record.frontPeriodCount = static_cast<int64_t>(envelope.frontPeriods.size());
        record.noteCount = static_cast<int64_t>(envelope.notes.size());
    }
    return record;
}

EncodedSnapshot encodeSnapshotInBackground(int64_t savedAtMillis, std::string id,
                                           std::string documentText, SnapshotOrigin origin,
                                           std::string title) {
    EncodedSnapshot out;
    // Compression comes first because the record's sizeBytes is the compressed size. The text is
    // only viewed by both calls, so it must stay intact until the second is done.
    out.gzip = gzipBytes(documentText, 6);
    out.record = snapshotRecordFromDocument(savedAtMillis, documentText, origin,
                                            static_cast<int64_t>(out.gzip.size()), std::move(title),
                                            std::move(id));
    return out;
}

std::optional<std::string> snapshotAgeBucket(int64_t ageMicros) {
    // Division truncates towards zero: 90 minutes gives "h1", and one millisecond ahead of now
    // gives "h0". Negative ages end here too, as they are below one day.
    if (ageMicros < kDayMicros) return "h" + std::to_string(ageMicros / kHourMicros);
    const int64_t days = ageMicros / kDayMicros;
    if (days < 7) return "d" + std::to_string(days);
    if (days >= 28) return std::nullopt;
    // Only days 7 to 27 get this far, so the quotient is 1 to 3; day 27 gives "w3".
    return "w" + std::to_string(days / 7);
}

ThinResult thinSnapshots(const std::vector<SnapshotRecord>& newestFirst, int64_t nowMs) {
    ThinResult out;
    // Buckets already won. The input must be newest first, because the first record to claim a
    // bucket keeps it and no sorting is done here.
    std::set<std::string> taken;
    for (const SnapshotRecord& record : newestFirst) {
        // These records don't claim a bucket, so one kept by hand never displaces an automatic
        // snapshot of the same hour.
        if (record.origin != SnapshotOrigin::Auto) {
            out.kept.push_back(record);
            continue;
        }
        const std::optional<std::string> bucket =
            snapshotAgeBucket((nowMs - record.savedAtMillis) * 1000);
        // The empty bucket is tested first so that it is never dereferenced. insert reports false
        // when a newer record already holds the bucket.
        if (!bucket || !taken.insert(*bucket).second) {
            out.dropped.push_back(record);
        } else {
            out.kept.push_back(record);
        }
    }
    // Kept and imported records count towards the total although they can't be dropped, so the
    // result may still exceed the limit.
    int64_t total = 0;
    for (const SnapshotRecord& record : out.kept) total += record.sizeBytes;
    // Walk from the oldest towards the second; the newest kept record always stays.
    for (size_t i = out.kept.size(); total > kSnapshotSizeLimitBytes && i > 1; --i) {
        // i is one more than the index, which lets the unsigned counter stop before index 0.
        // Walking backwards means an erase shifts only entries already visited.
        const SnapshotRecord& record = out.kept[i - 1];
        if (record.origin != SnapshotOrigin::Auto) continue;
        total -= record.sizeBytes;
        out.dropped.push_back(record);
        out.kept.erase(out.kept.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
    return out;
}

}  // namespace tambrel::exporting
