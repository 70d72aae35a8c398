/*
 * Builds a backup of the application as a zip: the graph and preferences as one JSON envelope,
 * with the pictures beside it when asked for. buildPreferencesBlock makes the settings part, which
 * the caller hands to buildExportArchive; that runs writeExportArchive, which serializes the
 * envelope and gathers pictures, and then compressExportArchive. Writing the JSON text and zipping
 * run on worker threads, while the coroutines await them and report progress by stage. Damaged
 * settings and failed avatar fetches are passed over, but a picture file that exists and cannot be
 * read ends the export with an exception.
 */
#include "export/app_archive.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QUrl>
#include <algorithm>
#include <set>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/terminology.h"
#include "core/text.h"
#include "export/portable_export.h"
#include "graph/in_memory_graph_store.h"
#include "images/image_asset_store.h"
#include "images/image_download.h"
#include "images/image_enums.h"
#include "images/image_format.h"
#include "images/remote_image_cache.h"

namespace tambrel::exporting {
namespace {

// Each getter answers none for a key that is absent or holds another kind of value: a damaged
// setting must not stop a backup.
template <typename Get>
auto stored(Get get) -> decltype(get()) {
    try {
        return get();
    } catch (const std::exception&) {
        // The getter has to return an optional, because this answer must convert to the same type.
        return std::nullopt;
    }
}

// The fallback is Json rather than text so that a caller can ask for null: an unset "sp_last_sync"
// is exported as null, not as an empty string.
Json textOr(const PreferenceStore& prefs, const char* key, const Json& fallback) {
    const auto value = stored([&] { return prefs.getString(key); });
    return value ? Json(*value) : fallback;
}

Json boolOr(const PreferenceStore& prefs, const char* key, bool fallback) {
    return stored([&] { return prefs.getBool(key); }).value_or(fallback);
}

// Only the outer shape is checked: any stored JSON object is passed on as it is, and anything else
// becomes version 1 with no profiles.
Json storedThemeProfiles(const PreferenceStore& prefs) {
    if (auto object = decodeJsonObject(stored([&] { return prefs.getString("theme_profiles"); }))) {
        return *object;
    }
    return Json{{"version", 1}, {"profiles", Json::object()}};
}

// The bytes of a data URI ("data:[type][;base64],payload"), or none.
std::optional<std::string> dataUriBytes(const std::string& text) {
    if (text.rfind("data:", 0) != 0) return std::nullopt;
    // The first comma ends the header, so later commas belong to the payload. In
    // "data:image/png;base64,AAAA" it is at index 21 and the header is the 16 characters
    // "image/png;base64".
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string header = text.substr(5, comma - 5);
    const QByteArray payload = QByteArray::fromStdString(text.substr(comma + 1));
    QByteArray bytes;
    // The length test comes first because size() - 7 is unsigned and would wrap for a shorter
    // header such as "a".
    if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) {
        // Without the abort flag Qt skips characters that are not base64 and returns whatever is
        // left, so damaged text would pass for a picture.
        const auto decoded = QByteArray::fromBase64Encoding(
            payload, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return std::nullopt;
        bytes = *decoded;
    } else {
        bytes = QByteArray::fromPercentEncoding(payload);
    }
    // An empty payload counts as no picture, which lets the caller test the optional alone.
    if (bytes.isEmpty()) return std::nullopt;
    return bytes.toStdString();
}

// An absent property and one of another kind both read as "", so callers need only test empty().
std::string propText(const Json& props, const char* key) {
    const auto it = props.find(key);
    return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The stored bytes of an asset; none when its file is gone. A file that is there but cannot be
// read fails the export: a backup that quietly lacks a picture is found out only when it is
// needed, while a failed one can be run again once the file is readable.
QCoro::Task<std::optional<std::string>> assetBytes(const images::ImageAssetStore& store,
                                                   images::ImageAsset asset) {
    // The path is copied out first because the asset is moved into the read on the next line.
    const QString path = toQString(asset.localPath);
    std::optional<std::string> bytes = co_await store.readBytes(std::move(asset));
    // The file's presence tells the two failures apart: a missing file, or an asset without a
    // path, gives none, while a file still on disk raises the error.
    if (!bytes && !path.isEmpty() && QFileInfo::exists(path)) {
        throw FileSystemError(QStringLiteral("a picture's file cannot be read"), path);
    }
    co_return bytes;
}

// Picture hosts answer these as they would a phone's browser; some refuse a bare request.
QCoro::Task<std::optional<std::string>> downloadOverHttps(std::shared_ptr<HttpClient> client,
                                                          std::string url) {
    const QUrl parsed(toQString(url));
    if (!parsed.isValid() || parsed.scheme() != QStringLiteral("https")) co_return std::nullopt;
    // The client is a parameter held in the coroutine's frame, so it lives across the download
    // whether it was passed in or made here for this one call.
    if (!client) client = std::make_shared<PlatformHttpClient>(kAvatarDownloadMaxBytes);
    images::ImageDownloadLimits limits;
    limits.maxBytes = kAvatarDownloadMaxBytes;
    limits.timeoutMs = kAvatarDownloadTimeoutMs;
    std::optional<std::string> bytes = co_await images::downloadImageBytes(
        *client, std::move(url), limits, images::browserImageHeaders());
    co_return bytes;
}

}  // namespace

std::string toText(ExportStage stage) {
    switch (stage) {
        case ExportStage::Serializing:
            return "ExportStage.serializing";
        case ExportStage::BundlingImages:
            return "ExportStage.bundlingImages";
        case ExportStage::Compressing:
            return "ExportStage.compressing";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new stage is not handled.
    return "ExportStage.serializing";
}

// The value here is a default ThemeProfilesAccess. buildPreferencesBlock tests its read before
// calling it and falls back to the stored text when it is not set.
const state::Provider<ThemeProfilesAccess> themeProfilesAccessProvider{
    "themeProfilesAccessProvider", [](state::Ref&) { return ThemeProfilesAccess{}; }};

// Absent, empty, unparsable and non-object text all give none, so callers have one case to handle:
// "[1]" parses but is still refused.
std::optional<Json> decodeJsonObject(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    try {
        Json value = parseJson(*text);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> decodeCardCustomOrder(
    const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    Json value;
    try {
        value = parseJson(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    // Length and order are kept by turning other kinds into their JSON text: ["a", 7, null]
    // becomes "a", "7", "null". An empty array gives an empty list, which is different from none.
    for (const Json& element : value) {
        out.push_back(element.is_string() ? element.get<std::string>() : element.dump());
    }
    return out;
}

std::string avatarFileExtension(const std::string& pathOrUrl,
                                const std::optional<std::string>& mimeType) {
    // The view borrows the text of mimeType, which outlives this call.
    return images::imageFileExtension(
        pathOrUrl, mimeType ? std::optional<std::string_view>(*mimeType) : std::nullopt);
}

Json buildPreferencesBlock(const PreferenceStore& prefs,
                           const std::optional<std::string>& addressKey,
                           const ThemeProfilesAccess& themes) {
    // Each key below is written on every call, with a default or null where nothing usable is
    // stored, so a reader of the block need not know which settings were ever touched.
    Json p = Json::object();
    std::optional<std::string> deckSort;
    if (addressKey)
        deckSort = stored([&] { return prefs.getString("deck_sort_mode_" + *addressKey); });
    // The order is the address's own mode, then the shared one, then "lastFront". With address key
    // "x" that means "deck_sort_mode_x" before "deck_sort_mode"; a value of the wrong kind under
    // the first also falls through to the second.
    if (!deckSort) deckSort = stored([&] { return prefs.getString("deck_sort_mode"); });
    p["deckSortMode"] = deckSort.value_or("lastFront");
    p["frontSyncSource"] = textOr(prefs, "front_sync_source", "local");
    p["pkLiveSync"] = boolOr(prefs, "pk_live_sync", false);
    p["frontActionMode"] = textOr(prefs, "front_action_mode", "addToFront");
    p["hasSeenCredits"] = boolOr(prefs, "has_seen_credits", false);
    p["hasSeenTour"] = boolOr(prefs, "has_seen_tour", false);
    p["doziTutorialsEnabled"] = boolOr(prefs, "dozi_tutorials_enabled", true);
    p["doziSeenViews"] = stored([&] {
                             return prefs.getStringList("dozi_seen_views");
                         }).value_or(std::vector<std::string>{});
    p["frontActivityEnabled"] = boolOr(prefs, "front_activity_enabled", false);
    p["frontConfirmation"] = boolOr(prefs, "front_confirmation", true);
    p["proxyTagAuthoring"] = boolOr(prefs, "proxy_tag_authoring", true);

    // All eleven keys, whatever the stored text holds.
    p["terminology"] =
        terminologyJsonFromText(stored([&] { return prefs.getString("terminology"); }));

    // Stored options only override these defaults when they are booleans, and other keys are
    // dropped: {"setFront": "no", "syncMemberDetails": false} exports true and false.
    Json pk = {{"setFront", true}, {"syncMemberDetails", true}};
    if (auto object =
            decodeJsonObject(stored([&] { return prefs.getString("pk_import_options"); }))) {
        for (const char* key : {"setFront", "syncMemberDetails"}) {
            const auto it = object->find(key);
            if (it != object->end() && it->is_boolean()) pk[key] = *it;
        }
    }
    p["pkImportOptions"] = pk;
    const auto order =
        decodeCardCustomOrder(stored([&] { return prefs.getString("card_custom_order"); }));
    // A stored empty order is exported as [], and a missing or unreadable one as null.
    p["cardCustomOrder"] = order ? Json(*order) : Json(nullptr);
    p["spLastSyncAt"] = textOr(prefs, "sp_last_sync", nullptr);
    p["pkLastSyncAt"] = textOr(prefs, "pk_last_sync", nullptr);
    p["icloudBackupEnabled"] = boolOr(prefs, "icloud_backup_enabled", false);
    const auto delay = stored([&] { return prefs.getInt("pickup_delay_ms"); });
    // Null records that no delay was stored, instead of presenting a default as the user's choice.
    p["pickupDelayMs"] = delay ? Json(*delay) : Json(nullptr);
    p["instantGrabHandle"] = boolOr(prefs, "instant_grab_handle", false);
    p["centerGrabZone"] = boolOr(prefs, "center_grab_zone", false);
    p["sidewaysInstantPickup"] = boolOr(prefs, "sideways_instant_pickup", false);
    p["cardDetailsMenu"] = boolOr(prefs, "card_details_menu", false);
    p["cardDraggingEnabled"] = boolOr(prefs, "card_dragging_enabled", true);
    p["deckFrontViewEnabled"] = boolOr(prefs, "deck_front_view_enabled", true);
    p["frontHistoryCollapsed"] = boolOr(prefs, "front_history_collapsed", false);
    p["themeProfiles"] = themes.read ? themes.read(prefs) : storedThemeProfiles(prefs);
    return Json{{"version", 1}, {"preferences", std::move(p)}};
}

std::function<QCoro::Task<std::optional<std::string>>(std::string url)> cachedAvatarFrom(
    const images::RemoteImageCache& cache) {
    // Only a pointer is captured, so the cache must outlive the returned function and each task it
    // starts.
    const images::RemoteImageCache* source = &cache;
    return [source](std::string url) -> QCoro::Task<std::optional<std::string>> {
        std::optional<std::string> bytes;
        if (const std::optional<QString> path = source->savedFile(url)) {
            QFile file(*path);
            // A saved file that cannot be opened leaves bytes unset, the same answer as for an
            // address that was never saved, so writeExportArchive moves on to its download.
            if (file.open(QIODevice::ReadOnly)) bytes = file.readAll().toStdString();
        }
        co_return bytes;
    };
}

std::function<QCoro::Task<std::optional<std::string>>(std::string url)> avatarDownloadThrough(
    std::shared_ptr<HttpClient> client) {
    // This lambda is not itself a coroutine: it copies the client into downloadOverHttps, whose
    // frame then owns it, so a running download does not depend on the function object staying
    // alive.
    return [client = std::move(client)](std::string url) {
        return downloadOverHttps(client, std::move(url));
    };
}

// The null client given to avatarDownloadThrough means that each download makes its own platform
// client until downloadAvatar is replaced. The image store may be null too; writeExportArchive
// then skips the assets and looks for avatars elsewhere.
AppArchiveExporter::AppArchiveExporter(const graph::InMemoryGraphStore& store,
                                       std::shared_ptr<images::ImageAssetStore> imageStore,
                                       const Clock& clock)
    : downloadAvatar(avatarDownloadThrough(nullptr)),
      m_store(store),
      m_imageStore(std::move(imageStore)),
      m_clock(clock) {}

QCoro::Task<Json> AppArchiveExporter::buildAppJsonEnvelope(std::optional<Json> appState,
                                                           ExportProgressCallback onProgress) {
    // This is local time to the millisecond, and the text carries no zone offset.
    const QString exportedAt = QDateTime::fromMSecsSinceEpoch(m_clock.nowMs())
                                   .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    // It stays empty when the caller wants no progress, so the graph writer is not handed a
    // wrapper around an empty callback.
    GraphProgress progress;
    if (onProgress) {
        progress = [onProgress](size_t done, size_t total) {
            onProgress({ExportStage::Serializing, static_cast<int64_t>(done),
                        static_cast<int64_t>(total)});
        };
    }
    Json graphJson = co_await envelopeGraph(m_store, std::move(progress));
    Json envelope = Json::object();
    envelope["format"] = kAppJsonFormat;
    envelope["version"] = kAppJsonVersion;
    envelope["exportedAt"] = toUtf8(exportedAt);
    envelope["graph"] = std::move(graphJson);
    // Without an app state the key is left out altogether, not written as null.
    if (appState) envelope["appState"] = std::move(*appState);
    co_return envelope;
}

QCoro::Task<std::string> AppArchiveExporter::appJsonEnvelopeText(
    std::optional<Json> appState, ExportProgressCallback onProgress) {
    Json envelope = co_await buildAppJsonEnvelope(std::move(appState), std::move(onProgress));
    // Shared results: taking a value from a future copies it on this thread.
    QFuture<std::shared_ptr<std::string>> writing =
        QtConcurrent::run([](const Json& e) { return std::make_shared<std::string>(e.dump(2)); },
                          std::move(envelope));
    const std::shared_ptr<std::string> text = co_await writing;
    // Moving out of the shared string saves a second copy of the whole envelope; nothing reads the
    // future's result after this.
    std::string out = std::move(*text);
    co_return out;
}

namespace {

// A copy of what the avatar pass needs from a node. The pass suspends many times, so it works from
// these copies and not from node references given during the visit.
struct AvatarOwner {
    std::string id;
    Json properties;
};

}  // namespace

QCoro::Task<Archive> AppArchiveExporter::writeExportArchive(
    Json preferencesBlock, bool includeImages, ExportProgressCallback onProgress,
    std::map<std::string, std::string> importedAvatars) {
    Archive archive;
    // The envelope goes in first, and the preferences block becomes its appState. onProgress is
    // copied here because the picture pass below still uses it.
    archive.add(kArchiveEnvelopeEntry,
                co_await appJsonEnvelopeText(std::move(preferencesBlock), onProgress));
    if (!includeImages) co_return archive;

    std::vector<AvatarOwner> owners;
    std::set<std::string> ownerIds;
    for (const graph::NodeType type :
         {graph::NodeType::Member, graph::NodeType::System, graph::NodeType::CustomFront}) {
        m_store.forEachNodeOfType(type, [&](const graph::GraphNode& node) {
            // A tombstoned node enters neither list, so its avatar is not looked for and its
            // assets are dropped by the ownerIds test below.
            if (node.isTombstoned()) return;
            owners.push_back({node.id, node.properties.json()});
            ownerIds.insert(node.id);
        });
    }
    images::ImageAssetStore* imageStore = m_imageStore.get();
    std::vector<images::ImageAsset> assets;
    if (imageStore) {
        (void)co_await imageStore->load();
        assets = co_await imageStore->listAssets();
    }
    const auto total = static_cast<int64_t>(assets.size() + owners.size());
    int64_t count = 0;
    // Called at the head of both loops, before any item can be skipped, so the count still ends at
    // the total: 3 assets and 5 owners report 1 to 8 of 8.
    auto report = [&] {
        ++count;
        if (onProgress) onProgress({ExportStage::BundlingImages, count, total});
    };

    Json records = Json::array();
    for (const images::ImageAsset& asset : assets) {
        report();
        // An asset whose owner is not a live member, system or custom front is left out of the
        // archive.
        if (!ownerIds.contains(asset.ownerId)) continue;
        const std::optional<std::string> bytes = co_await assetBytes(*imageStore, asset);
        if (!bytes || bytes->empty()) continue;
        const std::string entry = "image_assets/blobs/" + asset.id + "." +
                                  std::string(images::fileExtension(asset.format));
        archive.add(entry, *bytes);
        // The record is made only after its bytes are in the archive, so the index does not list a
        // picture that was skipped.
        Json record = asset.toJson();
        // The device path means nothing where the archive is opened, so the record points to the
        // entry that holds the bytes.
        record["localPath"] = entry;
        records.push_back(std::move(record));
    }
    // With no bundled asset there is no index entry either, rather than an index with an empty
    // list.
    if (!records.empty()) {
        archive.add("image_assets/index.json",
                    Json{{"version", 1}, {"assets", std::move(records)}}.dump());
    }

    std::set<std::string> withAvatar;
    for (const AvatarOwner& owner : owners) {
        report();
        // One avatar per id: an owner listed twice would otherwise add a second entry. Only ids
        // that got a picture are in the set, so a repeat still gets a try if the first found
        // nothing.
        if (withAvatar.contains(owner.id)) continue;
        const std::string url = propText(owner.properties, "avatarUrl");
        const std::string localPath = propText(owner.properties, "localAvatarPath");
        std::optional<std::string> mime;
        if (const auto it = owner.properties.find("avatarMimeType");
            it != owner.properties.end() && it->is_string()) {
            mime = it->get<std::string>();
        }
        // A first choice from the address, then the local path, then "webp"; it holds unless the
        // image store supplies the bytes below.
        std::string ext = !url.empty()         ? avatarFileExtension(url, mime)
                          : !localPath.empty() ? avatarFileExtension(localPath, mime)
                                               : "webp";
        // The sources are tried in order, each only while this is unset: image store, local file,
        // imported data URI, saved copy, download. A new source belongs where its priority lies in
        // that chain.
        std::optional<std::string> bytes;
        if (imageStore) {
            if (auto asset = co_await imageStore->findAsset(owner.id, images::ImageRole::Avatar)) {
                auto stored = co_await assetBytes(*imageStore, *asset);
                if (stored && !stored->empty()) {
                    bytes = std::move(stored);
                    // The extension follows the asset that supplied the bytes, since the address
                    // and MIME property may describe a different picture.
                    ext = std::string(images::fileExtension(asset->format));
                }
            }
        }
        if (!bytes && !localPath.empty()) {
            QFile file(toQString(localPath));
            if (file.exists()) {
                // As in assetBytes, a file that exists but cannot be opened fails the export,
                // while a missing one lets the next source be tried.
                if (!file.open(QIODevice::ReadOnly)) {
                    throw FileSystemError(file.errorString(), file.fileName());
                }
                bytes = file.readAll().toStdString();
                // The path travels with the member from the other devices: only a picture is
                // taken from it, never whatever other file it may name.
                if (!images::sniffImageMimeType(*bytes)) {
                    log(LogLevel::Warning, "export",
                        "a member's local picture path names a file that is not a picture; "
                        "it is left out");
                    // Dropping the bytes also gives the later sources their turn.
                    bytes.reset();
                }
            }
        }
        // An imported picture stands in only for an owner without an address; with one, the saved
        // copy or the download is used instead.
        if (!bytes && url.empty()) {
            if (const auto it = importedAvatars.find(owner.id); it != importedAvatars.end()) {
                bytes = dataUriBytes(it->second);
            }
        }
        if (!bytes && !url.empty() && cachedAvatar) {
            // However the lookup fails, the export goes on with its own download.
            try {
                bytes = co_await cachedAvatar(url);
            } catch (const std::exception& e) {
                log(LogLevel::Info, "export", std::string("no cached avatar: ") + e.what());
                bytes.reset();
            }
            // An empty result counts as a miss; left in place it would block the download and add
            // an empty entry.
            if (bytes && bytes->empty()) bytes.reset();
        }
        if (!bytes && !url.empty() && downloadAvatar) {
            // A picture that cannot be fetched only leaves the owner without one.
            try {
                // If this throws, the assignment does not happen and bytes stays unset, so the
                // handler has nothing to clear.
                bytes = co_await downloadAvatar(url);
            } catch (const std::exception& e) {
                log(LogLevel::Info, "export", std::string("avatar not fetched: ") + e.what());
            }
            if (bytes && bytes->empty()) bytes.reset();
        }
        // The owner keeps its node in the envelope and merely has no file under avatars/.
        if (!bytes) continue;
        archive.add("avatars/" + owner.id + "." + ext, std::move(*bytes));
        withAvatar.insert(owner.id);
    }
    co_return archive;
}

QCoro::Task<std::string> AppArchiveExporter::compressExportArchive(
    Archive archive, ExportProgressCallback onProgress) {
    // Compression has no finer steps to report: 0 of 0 marks the start and 1 of 1 the end.
    if (onProgress) onProgress({ExportStage::Compressing, 0, 0});
    // Compression of a large system takes far longer than a frame, so it runs on a worker.
    QFuture<std::shared_ptr<std::string>> encoding = QtConcurrent::run(
        [](const Archive& entries, int64_t timeMs) {
            // The worker gets the archive by move and the time as a value read before it starts,
            // so it touches no member of the exporter.
            return std::make_shared<std::string>(encodeZip(entries, timeMs));
        },
        std::move(archive), m_clock.nowMs());
    const std::shared_ptr<std::string> encoded = co_await encoding;
    std::string zip = std::move(*encoded);
    // Sent only after the encoding succeeded; if it throws, the last report stays 0 of 0.
    if (onProgress) onProgress({ExportStage::Compressing, 1, 1});
    co_return zip;
}

QCoro::Task<std::string> AppArchiveExporter::buildExportArchive(
    Json preferencesBlock, bool includeImages, ExportProgressCallback onProgress,
    std::map<std::string, std::string> importedAvatars) {
    // onProgress is passed as a copy because both steps report through it, in the order
    // serializing, bundling images if included, compressing.
    Archive archive = co_await writeExportArchive(std::move(preferencesBlock), includeImages,
                                                  onProgress, std::move(importedAvatars));
    std::string zip = co_await compressExportArchive(std::move(archive), onProgress);
    co_return zip;
}

}  // namespace tambrel::exporting
