/*
 * Keeps backup documents as JSON inside the graph and prepares the rows and words the snapshots
 * page shows. Reading goes from the system node's property through parseKeptDocuments to records
 * with their texts; keptDocumentsToJson makes the same shape again for storing.
 * buildSnapshotPageRows merges those records with the device's own and sorts them into lists, and
 * describeSnapshot writes the line under one entry. Stored elements that cannot be read are left
 * out rather than reported.
 */
#include "export/kept_documents.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QStringDecoder>
#include <QtCore/QTimeZone>
#include <algorithm>
#include <array>

#include "core/errors.h"
#include "export/gzip_codec.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel::exporting {

namespace {

// A text the snapshots page shows, in the user's language; `arg` fills "%1".
std::string shown(const char* text, const std::string& arg = {}) {
    QString out = QCoreApplication::translate("KeptDocuments", text);
    // QString::arg warns when a text has no place marker, so it is called only when there is one.
    if (out.contains(QLatin1String("%1"))) out = out.arg(QString::fromStdString(arg));
    return out.toStdString();
}

// A count in its singular or plural text ("%1" in the plural stands for the number).
std::string counted(const char* one, const char* many, int64_t n) {
    // The singular text holds no "%1", so no number is passed for it.
    return n == 1 ? shown(one) : shown(many, std::to_string(n));
}

// Standard base64 with padding; none for anything else.
std::optional<std::string> fromBase64(const std::string& text) {
    // Without the abort flag Qt would skip characters outside the alphabet and return whatever the
    // rest decodes to.
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(text),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

bool isUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() is lazy: the bytes are only converted when its result becomes a QString, so
    // hasError() has nothing to tell before this line has run.
    const QString decoded =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    (void)decoded;
    return !decoder.hasError();
}

std::string toBase64(std::string_view bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

}  // namespace

// Taken over the uncompressed text, so it does not depend on how the text is packed. The result is
// 64 lower-case hex digits.
std::string documentDigest(std::string_view text) {
    return QCryptographicHash::hash(
               QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Compresses the whole text just to measure it, so it costs as much as storing it. The level
// matches the one in keptDocumentToJson, so the size is that of the stored gzip data before
// base64.
int64_t gzipSizeOf(std::string_view text) {
    return static_cast<int64_t>(gzipBytes(text, 6).size());
}

KeptDocument createKeptDocument(std::string text, std::string title, int64_t savedAtMillis) {
    // The text is read here, for the size and again for the digest, and may be moved only in the
    // return.
    SnapshotRecord record = snapshotRecordFromDocument(savedAtMillis, text, SnapshotOrigin::Kept,
                                                       gzipSizeOf(text), std::move(title));
    record.id = std::to_string(savedAtMillis);
    record.digest = documentDigest(text);
    return KeptDocument{std::move(record), std::move(text)};
}

std::optional<KeptDocument> parseKeptDocument(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    // Used only if the record has to be built anew below; a record read from the element brings
    // its own.
    std::string title = "Snapshot";
    if (const auto it = element.find("title"); it != element.end() && it->is_string()) {
        title = it->get<std::string>();
    }
    std::string text;
    int64_t size = 0;
    try {
        // "gzip" wins over "bytes". If it is a string but cannot be decoded, the element is
        // dropped without trying "bytes".
        if (const auto gz = element.find("gzip"); gz != element.end() && gz->is_string()) {
            const std::optional<std::string> bytes = fromBase64(gz->get<std::string>());
            if (!bytes) return std::nullopt;
            text = gunzipBytes(*bytes, kMaxKeptDocumentBytes);
            // The size is that of the compressed data in both branches: here it is simply the
            // decoded length, while the "bytes" branch has to compress the text to learn it.
            size = static_cast<int64_t>(bytes->size());
        } else if (const auto raw = element.find("bytes");
                   raw != element.end() && raw->is_string()) {
            std::optional<std::string> bytes = fromBase64(raw->get<std::string>());
            // Raw bytes do not pass through gunzipBytes, so the same limit is applied by hand.
            if (!bytes || bytes->size() > kMaxKeptDocumentBytes) return std::nullopt;
            text = std::move(*bytes);
            size = gzipSizeOf(text);
        } else {
            return std::nullopt;
        }
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!isUtf8(text)) return std::nullopt;
    std::optional<SnapshotRecord> record = snapshotRecordFromJson(element);
    const auto saved = element.find("savedAtMillis");
    // When the record's fields are unusable the text is still worth keeping, so a record is made
    // from the text itself. Its time of 0 makes formatSavedLabel say "Saved earlier".
    if (!record || saved == element.end() || !saved->is_number_integer()) {
        record = snapshotRecordFromDocument(0, text, SnapshotOrigin::Kept, size, title);
        record->id = "0";
        record->digest = documentDigest(text);
    }
    return KeptDocument{std::move(*record), std::move(text)};
}

std::vector<KeptDocument> parseKeptDocuments(const Json& value) {
    std::vector<KeptDocument> out;
    if (!value.is_array()) return out;
    for (const Json& element : value) {
        // One unreadable element does not cost the others, which keep their order.
        if (std::optional<KeptDocument> doc = parseKeptDocument(element)) {
            out.push_back(std::move(*doc));
        }
    }
    return out;
}

Json keptDocumentToJson(const KeptDocument& document) {
    Json json = snapshotRecordToJson(document.record);
    // Set after snapshotRecordToJson, so these values win over whatever it wrote under the same
    // keys.
    json["title"] = document.record.title;
    json["digest"] = document.record.digest;
    // The text is always written as "gzip", so a document that was read from "bytes" changes form
    // when it is stored again.
    json["gzip"] = toBase64(gzipBytes(document.text, 6));
    return json;
}

Json keptDocumentsToJson(const std::vector<KeptDocument>& documents) {
    Json list = Json::array();
    for (const KeptDocument& doc : documents) list.push_back(keptDocumentToJson(doc));
    return list;
}

std::optional<graph::GraphNode> systemNodeOf(const graph::InMemoryGraphStore& store) {
    std::optional<graph::GraphNode> found;
    store.forEachNodeOfType(graph::NodeType::System, [&](const graph::GraphNode& node) {
        // The visit goes on after a match, so the check on found makes the first live node win. It
        // is copied, and the result does not depend on the store afterwards.
        if (!found && !node.isTombstoned()) found = node;
    });
    return found;
}

std::vector<KeptDocument> keptDocumentsOf(const graph::InMemoryGraphStore& store) {
    const std::optional<graph::GraphNode> node = systemNodeOf(store);
    if (!node) return {};
    // The pointer leads into the local copy of the node, so the value is parsed before that copy
    // goes away.
    const Json* value = node->properties.find(kPortableDocumentsKey);
    return value ? parseKeptDocuments(*value) : std::vector<KeptDocument>{};
}

bool isOwnFormat(const SnapshotRecord& record) {
    // A record without an app id counts as ours.
    return !record.appId || *record.appId == "tambrel";
}

std::string formatSavedLabel(const SnapshotRecord& record, const QDateTime& now) {
    // A time below 1 stands for an unknown one; without this check a document with time 0 would be
    // shown as saved in 1970.
    if (record.savedAtMillis < 1) return shown(QT_TRANSLATE_NOOP("KeptDocuments", "Saved earlier"));
    return shown(QT_TRANSLATE_NOOP("KeptDocuments", "Saved %1"), formatSavedTime(record, now));
}

std::string formatSavedTime(const SnapshotRecord& record, const QDateTime& now) {
    // Repeated here because this function can also be called on its own.
    if (record.savedAtMillis < 1) return shown(QT_TRANSLATE_NOOP("KeptDocuments", "earlier"));
    static constexpr std::array<const char*, 12> kMonths = {
        QT_TRANSLATE_NOOP("KeptDocuments", "Jan"), QT_TRANSLATE_NOOP("KeptDocuments", "Feb"),
        QT_TRANSLATE_NOOP("KeptDocuments", "Mar"), QT_TRANSLATE_NOOP("KeptDocuments", "Apr"),
        QT_TRANSLATE_NOOP("KeptDocuments", "May"), QT_TRANSLATE_NOOP("KeptDocuments", "Jun"),
        QT_TRANSLATE_NOOP("KeptDocuments", "Jul"), QT_TRANSLATE_NOOP("KeptDocuments", "Aug"),
        QT_TRANSLATE_NOOP("KeptDocuments", "Sep"), QT_TRANSLATE_NOOP("KeptDocuments", "Oct"),
        QT_TRANSLATE_NOOP("KeptDocuments", "Nov"), QT_TRANSLATE_NOOP("KeptDocuments", "Dec")};
    // The zone of `now` decides the day and the hour, so the label and the year check below use
    // the same calendar. 1714555812345 in UTC gives "1 May 09:30" during 2024 and "1 May 2024
    // 09:30" in other years.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(record.savedAtMillis, now.timeZone())
                             .toTimeZone(now.timeZone());
    const QDate date = at.date();
    const QTime time = at.time();
    // QDate counts months from 1 and the array from 0.
    std::string label =
        std::to_string(date.day()) + " " + shown(kMonths[static_cast<size_t>(date.month() - 1)]);
    if (date.year() != now.date().year()) label += " " + std::to_string(date.year());
    const auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    label += " " + two(time.hour()) + ":" + two(time.minute());
    return label;
}

SnapshotPageRows buildSnapshotPageRows(const std::vector<SnapshotRecord>& device,
                                       const std::vector<KeptDocument>& kept,
                                       const std::vector<persistence::OrphanedGraphRow>& orphans) {
    std::vector<SnapshotListEntry> all;
    all.reserve(device.size() + kept.size());
    for (const SnapshotRecord& record : device) all.push_back({record, std::nullopt, true});
    for (const KeptDocument& doc : kept) all.push_back({doc.record, std::nullopt, false});
    // Newest first, with unknown times of 0 after the dated ones. The sort is stable, so of two
    // entries with the same time the device's comes before the kept one.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.record.savedAtMillis > b.record.savedAtMillis;
    });
    SnapshotPageRows rows;
    // Split after sorting, so both lists stay newest first. std::move is only a cast, so the
    // record is still whole when isOwnFormat looks at it.
    for (SnapshotListEntry& entry : all) {
        (isOwnFormat(entry.record) ? rows.own : rows.other).push_back(std::move(entry));
    }
    // Orphans are not sorted; they keep the order they were given in.
    for (const persistence::OrphanedGraphRow& orphan : orphans) {
        rows.orphans.push_back({orphan.row, orphan.file, false});
    }
    return rows;
}

const std::vector<PortableSourceApp>& portableSourceApps() {
    // Built on the first call and kept for the rest of the program, so the returned reference
    // stays valid. A null id marks an app that is listed but cannot be matched to a record.
    static const std::vector<PortableSourceApp> apps = {
        {"Tambrel", "tambrel"},       {"SimplyPlural", "simplyplural"}, {"Ampersand", "ampersand"},
        {"PluralKit", "pluralkit"},   {"Tupperbox", "tupperbox"},       {"Octocon", "octocon"},
        {"PluralStar", "pluralstar"}, {"PluralSpace", "pluralspace"},   {"Ferrywick", nullptr},
        {"Gathermere", nullptr},
    };
    return apps;
}

std::optional<std::string> sourceAppLabelFor(const std::optional<std::string>& appId) {
    if (!appId) return std::nullopt;
    for (const PortableSourceApp& app : portableSourceApps()) {
        // The null check has to come first, as comparing a std::string with a null pointer is
        // undefined. A record without an id gets no label, though isOwnFormat counts it as ours.
        if (app.appId && *appId == app.appId) return std::string(app.label);
    }
    return std::nullopt;
}

std::string describeSnapshot(const SnapshotListEntry& entry, const QDateTime& now,
                             const std::string& size) {
    const SnapshotRecord& r = entry.record;
    // Parts are joined in the order they are added. A kept document of ours with 12 members, 1 tag
    // and the size text "4 KB" reads "Tambrel · Saved 1 May 09:30 · 12 members, 1 tag · 4 KB ·
    // kept across devices".
    std::vector<std::string> parts;
    if (auto label = sourceAppLabelFor(r.appId)) parts.push_back(*label);
    parts.push_back(formatSavedLabel(r, now));
    std::vector<std::string> counts;
    // Counts of zero are left out, so the line never says "0 members".
    if (r.memberCount > 0) {
        counts.push_back(counted(QT_TRANSLATE_NOOP("KeptDocuments", "1 member"),
                                 QT_TRANSLATE_NOOP("KeptDocuments", "%1 members"), r.memberCount));
    }
    if (r.frontPeriodCount > 0) {
        counts.push_back(counted(QT_TRANSLATE_NOOP("KeptDocuments", "1 front"),
                                 QT_TRANSLATE_NOOP("KeptDocuments", "%1 fronts"),
                                 r.frontPeriodCount));
    }
    if (r.groupCount > 0) {
        // Our own documents carry the system's tags as their group records (the portable format
        // has no other place for them; the system's own groups travel in the graph alone), so
        // what they count is tags, as in a graph file set aside. Other apps' group records are
        // their groups.
        counts.push_back(isOwnFormat(r) || entry.orphan
                             ? counted(QT_TRANSLATE_NOOP("KeptDocuments", "1 tag"),
                                       QT_TRANSLATE_NOOP("KeptDocuments", "%1 tags"), r.groupCount)
                             : counted(QT_TRANSLATE_NOOP("KeptDocuments", "1 group"),
                                       QT_TRANSLATE_NOOP("KeptDocuments", "%1 groups"),
                                       r.groupCount));
    }
    std::string countText;
    for (const std::string& c : counts) countText += (countText.empty() ? "" : ", ") + c;
    // Empty when nothing was counted; the join below skips empty parts, so no double separator
    // appears.
    parts.push_back(countText);
    parts.push_back(size);
    // Tested before onThisDevice, because orphan rows are built with that flag false and would
    // otherwise be described as kept across devices.
    if (entry.orphan) {
        parts.push_back(shown(entry.orphan->kind == OrphanedGraphKind::QuarantinedDrop
                                  ? QT_TRANSLATE_NOOP("KeptDocuments",
                                                      "An older version of Tambrel set this aside "
                                                      "when it could not read it. It may well be "
                                                      "newer than what is loaded now.")
                                  : QT_TRANSLATE_NOOP("KeptDocuments",
                                                      "Left from before this system moved to the "
                                                      "current storage format. It has not been "
                                                      "updated since.")));
    } else if (!entry.onThisDevice) {
        parts.push_back(shown(QT_TRANSLATE_NOOP("KeptDocuments", "kept across devices")));
    }
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        out += (out.empty() ? "" : " · ") + p;
    }
    return out;
}

}  // namespace tambrel::exporting
