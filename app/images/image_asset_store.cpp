/*
 * Keeps picture records in memory, backed by a JSON index and one blob file per picture. Work on
 * the list first awaits load(), which for a keyed store takes over the older shared layout and
 * then reads the index. Changes build a new list, set marks in the mirror state and mostly go
 * through commitAssets, which swaps the list, saves the index and announces a new revision. Other
 * calls may run during a co_await, so methods that write a blob first look at the list again
 * afterwards. The registry hands out one store per key; its stores share the support folder and
 * the migration queue.
 */
#include "images/image_asset_store.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/log.h"
#include "graph/json_document.h"

namespace tambrel::images {

namespace {

constexpr std::string_view kTag = "ImageAssetStore";
// The marker counts by existing; its content is not read back.
constexpr const char* kMarkerText = "migrated";

// cleanPath folds doubled slashes and also ".." parts, so this does not hold a name inside the
// folder. Ids and keys have to be checked before they get here.
QString joinPath(const QString& folder, const QString& name) {
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

QString markerPath(const QString& support) {
    return joinPath(support, QStringLiteral("image_assets/.migrated_v1"));
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The names of the plain files in a folder; empty when it does not exist. One listing per folder
// instead of a look-up per record keeps a load of thousands of pictures to the index read.
std::set<QString> fileNamesIn(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists()) return {};
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    return std::set<QString>(names.begin(), names.end());
}

// A missing or null list leaves `into` as it is, which fits encodeImageIndex leaving out empty
// sets. A wrong entry fails the load, because dropping it would lose a pending mark without
// notice.
void readTextArray(const Json& mirror, const char* key, OrderedTextSet& into) {
    auto it = mirror.find(key);
    if (it == mirror.end() || it->is_null()) return;
    if (!it->is_array())
        throw FormatError(std::string("image index: mirror \"") + key + "\" is not a list");
    for (const Json& item : *it) {
        if (!item.is_string()) {
            throw FormatError(std::string("image index: mirror \"") + key +
                              "\" holds a value that is not a text");
        }
        into.insert(item.get<std::string>());
    }
}

void readTimeMap(const Json& mirror, const char* key, OrderedTimeMap& into) {
    auto it = mirror.find(key);
    // Anything but an object counts as no times at all, while a wrong value inside an object fails
    // the load.
    if (it == mirror.end() || !it->is_object()) return;
    for (const auto& [name, value] : it->items()) {
        if (!value.is_number_integer()) {
            throw FormatError(std::string("image index: mirror \"") + key +
                              "\" holds a value that is not an integer");
        }
        into.set(name, value.get<int64_t>());
    }
}

std::vector<ImageAsset> readAssetArray(const Json& doc) {
    if (!doc.is_object()) throw FormatError("image index is not an object");
    auto assets = doc.find("assets");
    if (assets == doc.end() || !assets->is_array()) {
        throw FormatError("image index has no \"assets\" list");
    }
    std::vector<ImageAsset> out;
    out.reserve(assets->size());
    // One unreadable record fails the whole list, so a caller does not receive a list with records
    // silently missing.
    for (const Json& item : *assets) out.push_back(ImageAsset::fromJson(item));
    return out;
}

// Keeps the first record of each (owner, role, id); a later copy takes its place only when it is
// primary and the kept one is not.
std::vector<ImageAsset> withoutDuplicates(std::vector<ImageAsset> records) {
    std::vector<ImageAsset> kept;
    kept.reserve(records.size());
    // Maps a key to a position in `kept`, not to a pointer, so it stays valid while the vector
    // changes. For A, B and a second A that is primary, the result is the second A, then B: the
    // replacement takes over the earlier place.
    std::unordered_map<std::string, size_t> where;
    for (ImageAsset& record : records) {
        std::string key = record.ownerId;
        key.push_back('\0');
        key.append(nameOf(record.role));
        key.push_back('\0');
        key.append(record.id);
        auto it = where.find(key);
        if (it == where.end()) {
            where.emplace(std::move(key), kept.size());
            kept.push_back(std::move(record));
        } else if (record.isPrimary && !kept[it->second].isPrimary) {
            kept[it->second] = std::move(record);
        }
    }
    return kept;
}

// Gives none for a missing file but throws for one that cannot be read. readImageIndex needs the
// difference: an unreadable index taken for a new store would be overwritten by the next save.
std::optional<std::string> readWholeFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("cannot open: ") + file.errorString(), path);
    }
    const QByteArray raw = file.readAll();
    // readAll has no failure result of its own; after a read error it returns the bytes it got.
    // The error state is what tells a cut-off read from a complete one.
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("cannot read: ") + file.errorString(), path);
    }
    return raw.toStdString();
}

// Whether `path` is a plain file (not a link) directly inside one of the older shared blob
// folders. The shared index is outside input: a record naming any other file (a document, a
// key file) must not make the migration move that file into a picture folder.
bool isLegacyBlob(const QString& path, const QString& support) {
    const QFileInfo info(path);
    // exists() and isFile() follow links, so the link itself needs its own test. An empty path
    // does not exist and ends here too.
    if (!info.exists() || info.isSymLink() || !info.isFile()) return false;
    // Both sides are compared in canonical form, so a linked or differently spelled support folder
    // still matches. The parent must be the folder itself: "images/ab.jpg" passes,
    // "images/x/ab.jpg" does not.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty()) return false;
    for (const char* folder : {"images", "images_synced"}) {
        const QString legacy =
            QFileInfo(joinPath(support, QLatin1String(folder))).canonicalFilePath();
        if (!legacy.isEmpty() && parent == legacy) return true;
    }
    return false;
}

// The one-time take-over of the shared layout by the first keyed store to load. Blocking (it
// runs on a worker, inside the registry's migration queue); answers the log lines to write.
std::vector<std::string> migrateBlocking(const QString& support, const std::string& key,
                                         const ImageStorePaths& paths) {
    std::vector<std::string> lines;
    const QString marker = markerPath(support);
    // Keyed stores that load later stop here, with nothing to log.
    if (QFileInfo::exists(marker)) return lines;
    // The marker is written into this folder at the end, also when there is no shared index, so
    // the folder has to exist in either case.
    QDir().mkpath(joinPath(support, QStringLiteral("image_assets")));

    const QString legacyIndex = joinPath(support, QStringLiteral("image_assets.json"));
    if (QFileInfo::exists(legacyIndex)) {
        lines.push_back("migrating legacy assets to " + key);
        std::string text;
        try {
            text = readWholeFile(legacyIndex).value_or(std::string());
        } catch (const std::exception&) {
            text.clear();
        }
        std::vector<ImageAsset> records;
        if (!text.empty()) {
            try {
                records = readAssetArray(graph::parseJsonDocument(text));
            } catch (const std::exception& e) {
                lines.push_back(std::string("legacy index parse failed: ") + e.what());
                records.clear();
            }
        }
        // A rename does not create missing folders, so the target folder comes first.
        QDir().mkpath(paths.blobs);
        for (ImageAsset& record : records) {
            const QString from = qs(record.localPath);
            // A skipped record stays in the list with its old path, which does no harm because
            // readImageIndex works out localPath anew. When two records share a blob, the first
            // one moves it and the second finds no file and is skipped here.
            if (!isLegacyBlob(from, support)) continue;
            const QString to = joinPath(paths.blobs, qs(record.blobFileName()));
            // With an error_code the rename reports a failure instead of throwing, so one stuck
            // file does not stop the others. The paths go over as UTF-16 because Windows would
            // read a narrow string in its local code page.
            std::error_code ec;
            std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                                    std::filesystem::path(to.toStdU16String()), ec);
            if (ec) {
                lines.push_back("migrate move failed " + record.id + ": " + ec.message());
                continue;
            }
            record.localPath = to.toStdString();
        }
        if (!records.empty()) {
            try {
                writeBytesAtomicallyBlocking(paths.index,
                                             encodeImageIndex(records, ImageMirrorState{}));
            } catch (const std::exception& e) {
                // The shared index stays and no marker is written, so the next start tries
                // again; pictures already moved are found in the blob folder by their names.
                lines.push_back(std::string("migration index write failed: ") + e.what());
                return lines;
            }
        }
        // When there are records, this point is reached only after the new index was written. A
        // stop before it leaves the shared index in place for another attempt.
        QFile::remove(legacyIndex);
        for (const char* folder : {"images", "images_synced"}) {
            // rmdir removes empty folders only: a picture that was not moved stays put.
            QDir().rmdir(joinPath(support, QLatin1String(folder)));
        }
        lines.push_back("migration complete, " + std::to_string(records.size()) + " assets moved");
    }
    // Also reached without a shared index, so that later loads can skip the search. A failed write
    // is just logged: this load goes on, and the next keyed store to load runs through the
    // migration again.
    try {
        writeBytesAtomicallyBlocking(marker, kMarkerText);
    } catch (const std::exception& e) {
        lines.push_back(std::string("migration marker write failed: ") + e.what());
    }
    return lines;
}

}  // namespace

// ---- Paths and the index ------------------------------------------------------------------

bool isValidStoreKey(const std::string& key) {
    // The key becomes a folder name. Upper-case digits are refused so that one key has one
    // spelling; on a file system that ignores case, two spellings would be two stores over the
    // same folder.
    return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

ImageStorePaths imageStorePaths(const QString& support, const std::string& key) {
    // The empty key stands for the default store, which lives in the shared layout itself, the
    // same image_assets.json that migrateBlocking takes over.
    if (key.empty()) {
        return {joinPath(support, QStringLiteral("image_assets.json")),
                joinPath(support, QStringLiteral("images")),
                joinPath(support, QStringLiteral("images_synced"))};
    }
    const QString folder = joinPath(support, QStringLiteral("image_assets/") + qs(key));
    return {joinPath(folder, QStringLiteral("index.json")),
            joinPath(folder, QStringLiteral("blobs")),
            joinPath(folder, QStringLiteral("blobs_synced"))};
}

std::string encodeImageIndex(const std::vector<ImageAsset>& assets,
                             const ImageMirrorState& mirror) {
    Json doc = Json::object();
    doc["version"] = 1;
    Json list = Json::array();
    for (const ImageAsset& asset : assets) list.push_back(asset.toJson());
    doc["assets"] = std::move(list);
    // Empty parts are left out at both levels, and readImageIndex takes a missing part as empty. A
    // store without marks writes no "mirror" key.
    if (!mirror.empty()) {
        Json m = Json::object();
        auto texts = [&m](const char* key, const OrderedTextSet& set) {
            if (!set.empty()) m[key] = set.items();
        };
        auto times = [&m](const char* key, const OrderedTimeMap& map) {
            if (map.empty()) return;
            Json object = Json::object();
            for (const auto& [name, value] : map.items()) object[name] = value;
            m[key] = std::move(object);
        };
        texts("dirty", mirror.dirty);
        texts("deleted", mirror.deleted);
        times("at", mirror.at);
        texts("slotDirty", mirror.slotDirty);
        texts("slotDeleted", mirror.slotDeleted);
        times("slotAt", mirror.slotAt);
        doc["mirror"] = std::move(m);
    }
    return toJsonText(doc);
}

LoadedImageIndex readImageIndex(const ImageStorePaths& paths) {
    LoadedImageIndex loaded;
    const std::optional<std::string> text = readWholeFile(paths.index);
    // A missing or empty index is a new store, not an error.
    if (!text || text->empty()) return loaded;
    try {
        const Json doc = graph::parseJsonDocument(*text);
        std::vector<ImageAsset> records = readAssetArray(doc);
        auto mirror = doc.find("mirror");
        if (mirror != doc.end() && mirror->is_object()) {
            readTextArray(*mirror, "dirty", loaded.mirror.dirty);
            readTextArray(*mirror, "deleted", loaded.mirror.deleted);
            readTextArray(*mirror, "slotDirty", loaded.mirror.slotDirty);
            readTextArray(*mirror, "slotDeleted", loaded.mirror.slotDeleted);
            readTimeMap(*mirror, "at", loaded.mirror.at);
            readTimeMap(*mirror, "slotAt", loaded.mirror.slotAt);
        }
        // This must come before the marks are converted and the paths set, so that both work on
        // the records that are kept.
        records = withoutDuplicates(std::move(records));

        // Older versions marked whole pictures dirty: those marks become marks of the slots that
        // still use the picture, and only ids of pictures that no longer exist stay behind.
        for (const ImageAsset& record : records) {
            // If "p1" is marked dirty and two slots use it, both slot keys are entered here.
            if (loaded.mirror.dirty.contains(record.id))
                loaded.mirror.slotDirty.insert(record.slotKey());
        }
        // This needs a second pass: erasing "p1" in the loop above, right after its first slot,
        // would leave its second slot unmarked. A picture that still has records also loses its
        // deleted mark.
        for (const ImageAsset& record : records) {
            loaded.mirror.dirty.erase(record.id);
            loaded.mirror.deleted.erase(record.id);
        }

        const std::set<QString> current = fileNamesIn(paths.blobs);
        const std::set<QString> older = fileNamesIn(paths.olderBlobs);
        for (ImageAsset& record : records) {
            // The stored localPath is ignored, so a moved support folder does no harm. A blob
            // found just in the older folder is used from there; one found in both folders or in
            // neither gets the path in the current folder, where writeFile would put it.
            const QString name = qs(record.blobFileName());
            const QString& folder =
                !current.count(name) && older.count(name) ? paths.olderBlobs : paths.blobs;
            record.localPath = joinPath(folder, name).toStdString();
        }
        loaded.assets = std::move(records);
    } catch (const Error&) {
        // Errors of the program's own kind keep their type. Others, such as those of the JSON
        // library, are wrapped as FormatError below.
        throw;
    } catch (const std::exception& e) {
        throw FormatError(std::string("image index: ") + e.what());
    }
    return loaded;
}

// ---- The store ------------------------------------------------------------------------------

ImageAssetStore::ImageAssetStore(std::string key, std::shared_ptr<detail::StoreFolders> folders)
    : m_key(std::move(key)),
      m_folders(std::move(folders)),
      m_paths(imageStorePaths(m_folders->supportDirectory, m_key)),
      m_firstLoad([this] { return loadFromDisk(); }) {}

ImageAssetStore::~ImageAssetStore() = default;

QCoro::Task<std::vector<ImageAsset>> ImageAssetStore::load() {
    // Holds the store alive while this coroutine is suspended, even if the caller lets go of it.
    // It needs a store owned by a shared_ptr, as the registry makes them; the same line in the
    // other methods does the same.
    const auto keepAlive = shared_from_this();
    // m_assets stays unset until a load succeeds. After a failed load the next call comes through
    // here again, and once the list is set the disk is not touched.
    if (!m_assets) {
        auto loading = m_firstLoad.run();
        co_await std::move(loading);
        if (!m_assets) throw StateError(QStringLiteral("the image store did not load"));
    }
    // A copy in a local: QCoro's return_value moves from any non-const lvalue it is given, which
    // would empty the store's own list.
    std::vector<ImageAsset> copy = *m_assets;
    co_return copy;
}

QCoro::Task<void> ImageAssetStore::loadFromDisk() {
    const auto keepAlive = shared_from_this();
    // The migration must finish before the index is read, because it may be what writes that
    // index. The default store is the shared layout and has nothing to take over.
    if (!m_key.empty()) {
        auto migrating = migrateSharedLayout();
        co_await std::move(migrating);
    }
    // The worker gets its own copy of the paths and so does not touch the store from another
    // thread.
    const ImageStorePaths paths = m_paths;
    QFuture<LoadedImageIndex> reading =
        QtConcurrent::run([paths] { return readImageIndex(paths); });
    LoadedImageIndex loaded = co_await std::move(reading);
    // There is no co_await between these two assignments, so no other coroutine on this thread
    // sees the new marks without the list. Setting m_assets is what makes the store count as
    // loaded.
    m_mirror = std::move(loaded.mirror);
    m_assets = std::move(loaded.assets);
}

QCoro::Task<void> ImageAssetStore::migrateSharedLayout() {
    const auto keepAlive = shared_from_this();
    std::shared_ptr<detail::StoreFolders> folders = m_folders;
    const std::string key = m_key;
    const ImageStorePaths paths = m_paths;
    // The captures live in the lambda object, not in the coroutine's frame, so the object has to
    // outlast the run; it is moved into the queue below. They are copies, so the job does not
    // depend on this store's members.
    auto job = [folders, key, paths]() -> QCoro::Task<void> {
        QFuture<std::vector<std::string>> migrating =
            QtConcurrent::run([support = folders->supportDirectory, key, paths] {
                return migrateBlocking(support, key, paths);
            });
        const std::vector<std::string> lines = co_await std::move(migrating);
        // The worker hands its lines back instead of logging them, so logging happens on this side
        // of the co_await.
        for (const std::string& line : lines) log(kTag, line);
    };
    auto queued = folders->migrations.run(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<std::vector<ImageAsset>> ImageAssetStore::listAssets(std::optional<std::string> ownerId,
                                                                 std::optional<ImageRole> role) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    std::vector<ImageAsset> all = co_await std::move(loading);
    std::vector<ImageAsset> out;
    // Moving the records out is fine here, since load() returned a copy and not the store's own
    // list.
    for (ImageAsset& asset : all) {
        if (ownerId && asset.ownerId != *ownerId) continue;
        if (role && asset.role != *role) continue;
        out.push_back(std::move(asset));
    }
    // Newest first. The sort is stable: times 5, 9, 5 come out as 9 and then the two fives in the
    // order they had in the list.
    std::stable_sort(out.begin(), out.end(), [](const ImageAsset& a, const ImageAsset& b) {
        return a.createdAt.micros > b.createdAt.micros;
    });
    co_return out;
}

QCoro::Task<std::optional<ImageAsset>> ImageAssetStore::findAsset(std::string ownerId,
                                                                  ImageRole role) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    const std::vector<ImageAsset> all = co_await std::move(loading);
    for (const ImageAsset& asset : all) {
        // A slot that holds pictures but no primary one gives none as well.
        if (asset.ownerId == ownerId && asset.role == role && asset.isPrimary) co_return asset;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<std::string>> ImageAssetStore::readBytes(ImageAsset asset) const {
    const auto keepAlive = shared_from_this();
    const QString path = qs(asset.localPath);
    // Records read from the sync form carry an empty path. Like a missing or unreadable file
    // below, that gives none, while an existing empty file gives an empty text.
    if (path.isEmpty()) co_return std::nullopt;
    QFuture<std::optional<std::string>> reading =
        QtConcurrent::run([path]() -> std::optional<std::string> {
            try {
                return readWholeFile(path);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        });
    co_return co_await std::move(reading);
}

QCoro::Task<QString> ImageAssetStore::writeFile(ImageAsset asset, std::string bytes) {
    const auto keepAlive = shared_from_this();
    // A record need not come from fromJson, so the id is checked again before it becomes part of a
    // path.
    if (!isSafeAssetId(asset.id)) {
        throw ArgumentError(QStringLiteral("an image id must be a plain file name"));
    }
    const QString path = joinPath(m_paths.blobs, qs(asset.blobFileName()));
    auto writing = writeBytesAtomically(path, std::move(bytes));
    co_await std::move(writing);
    co_return path;
}

QCoro::Task<ImageAsset> ImageAssetStore::putAsset(ImageAsset asset, std::string bytes) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    // The blob is written before the record is listed. If the write fails, the exception leaves
    // here with the list and the marks untouched.
    auto writing = writeFile(asset, std::move(bytes));
    const QString path = co_await std::move(writing);
    if (!m_assets) throw StateError(QStringLiteral("the image store is not loaded"));

    // The list as it is now, after the write: changes made while the blob was written stay.
    ImageAsset stored = asset.copyWith({.localPath = path.toStdString()});
    const std::string slot = stored.slotKey();
    std::vector<ImageAsset> next;
    next.reserve(m_assets->size() + 1);
    // An earlier record of the same picture in this slot is left out and the new one is added at
    // the end, so the slot does not hold the id twice.
    for (const ImageAsset& existing : *m_assets) {
        const bool sameSlot = existing.ownerId == stored.ownerId && existing.role == stored.role;
        if (sameSlot && existing.id == stored.id) {
            // The same picture again: it keeps the slot's primary place it held.
            if (existing.isPrimary) stored.isPrimary = true;
            continue;
        }
        next.push_back(existing);
    }
    // This tests the caller's flag, not the one `stored` may have inherited above. An inherited
    // primary place means the slot's primary record was this same picture, so there is no other
    // record to demote.
    if (asset.isPrimary) {
        for (ImageAsset& other : next) {
            if (other.ownerId == stored.ownerId && other.role == stored.role && other.isPrimary) {
                other = other.copyWith({.isPrimary = false});
                // isPrimary is part of the sync form, so the demoted record has changed for the
                // mirror too.
                m_mirror.slotDirty.insert(other.slotKey());
            }
        }
    }
    next.push_back(stored);

    // Storing the picture again takes back an earlier deletion of the slot, and the slot's mark
    // replaces marks on the whole picture. The marks are set before commitAssets encodes the
    // index, so they reach the disk together with the list.
    m_mirror.slotDeleted.erase(slot);
    m_mirror.slotDirty.insert(slot);
    m_mirror.deleted.erase(stored.id);
    m_mirror.dirty.erase(stored.id);

    auto committing = commitAssets(std::move(next));
    co_await std::move(committing);
    ImageAsset result = m_assets->back();
    co_return result;
}

// Writes the whole index, the list included, and not just the mirror part. It does not touch
// m_assets or the revision; that is left to the callers.
QCoro::Task<void> ImageAssetStore::saveMirrorState(std::vector<ImageAsset> list) {
    const auto keepAlive = shared_from_this();
    const QString path = m_paths.index;
    // The text is made before the job is handed over, so it shows the list and the marks of this
    // moment, whatever changes while the job waits.
    std::string text = encodeImageIndex(list, m_mirror);
    // The job moves its text out and can therefore run just once.
    auto job = [path, text = std::move(text)]() mutable -> QCoro::Task<void> {
        auto writing = writeBytesAtomically(path, std::move(text));
        co_await std::move(writing);
    };
    auto queued = m_saves.run(std::move(job));
    co_await std::move(queued);
}

QCoro::Task<void> ImageAssetStore::commitAssets(std::vector<ImageAsset> next) {
    const auto keepAlive = shared_from_this();
    m_assets = next;
    std::exception_ptr failure;
    try {
        auto saving = saveMirrorState(std::move(next));
        co_await std::move(saving);
    } catch (...) {
        // Kept until the revision has been raised. A caller that gets this exception has to reckon
        // with the change being in memory although it was not saved.
        failure = std::current_exception();
    }
    // The list in memory is the truth either way, so views are told of it; the next save that
    // succeeds writes it.
    bumpRevision();
    if (failure) std::rethrow_exception(failure);
}

void ImageAssetStore::bumpRevision() {
    // Raised before the signal, because directly connected slots run inside the emit and may read
    // the revision.
    ++m_revision;
    emit revisionChanged(m_revision);
}

// Applies the change to every record with this id, whatever its slot. It sets no slotDirty mark,
// so a transform should keep to fields outside the sync form, as the callers below do; a change to
// isPrimary made this way would not be marked for the mirror. An unknown id gives false, with no
// save and no new revision.
QCoro::Task<bool> ImageAssetStore::updateAsset(
    std::string id, std::function<ImageAsset(const ImageAsset&)> transform) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    bool replaced = false;
    std::vector<ImageAsset> next = *m_assets;
    for (ImageAsset& asset : next) {
        if (asset.id != id) continue;
        asset = transform(asset);
        replaced = true;
    }
    if (!replaced) co_return false;
    auto committing = commitAssets(std::move(next));
    co_await std::move(committing);
    co_return true;
}

QCoro::Task<bool> ImageAssetStore::markUploaded(std::string id, std::string address) {
    const auto keepAlive = shared_from_this();
    auto task = updateAsset(std::move(id), [address](const ImageAsset& a) {
        // The empty inner optional clears the last error. The upload wish stays as it was.
        return a.copyWith({.remoteUrl = std::optional<std::string>(address),
                           .lastUploadError = std::optional<std::string>()});
    });
    co_return co_await std::move(task);
}

QCoro::Task<bool> ImageAssetStore::markUploadFailed(std::string id, std::string message) {
    const auto keepAlive = shared_from_this();
    auto task = updateAsset(std::move(id), [message](const ImageAsset& a) {
        // Drops the address and sets the wish, so the record stands as still wanting its upload,
        // with the message as the reason.
        return a.copyWith({.remoteUrl = std::optional<std::string>(),
                           .wantsRemoteUpload = true,
                           .lastUploadError = std::optional<std::string>(message)});
    });
    co_return co_await std::move(task);
}

QCoro::Task<bool> ImageAssetStore::setWantsRemoteUpload(std::string id, bool wants) {
    const auto keepAlive = shared_from_this();
    auto task = updateAsset(std::move(id), [wants](const ImageAsset& a) {
        ImageAssetChanges changes{.wantsRemoteUpload = wants};
        // Without the wish an old failure no longer matters, so it goes too. Turning the wish on
        // leaves the last error in place.
        if (!wants) changes.lastUploadError = std::optional<std::string>();
        return a.copyWith(changes);
    });
    co_return co_await std::move(task);
}

QCoro::Task<bool> ImageAssetStore::setWantsEncryptedSync(std::string id, bool wants) {
    const auto keepAlive = shared_from_this();
    auto task = updateAsset(std::move(id), [wants](const ImageAsset& a) {
        ImageAssetChanges changes{.wantsEncryptedSync = wants};
        // Same pattern as for the upload wish. The time of the last sync is kept.
        if (!wants) changes.lastSyncError = std::optional<std::string>();
        return a.copyWith(changes);
    });
    co_return co_await std::move(task);
}

QCoro::Task<void> ImageAssetStore::setPrimary(std::string id, std::string ownerId, ImageRole role) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    auto inSlot = [&](const ImageAsset& r) { return r.ownerId == ownerId && r.role == role; };
    // Checked before anything is changed: with an unknown id the loop below would demote the
    // current primary record and leave the slot without one.
    if (std::none_of(m_assets->begin(), m_assets->end(),
                     [&](const ImageAsset& r) { return r.id == id && inSlot(r); })) {
        throw StateError(QStringLiteral("ImageAsset not found: ") + qs(id));
    }
    std::vector<ImageAsset> next;
    next.reserve(m_assets->size());
    for (const ImageAsset& record : *m_assets) {
        // Skips records whose flag is already right. With A primary and B chosen, A (true, wanted
        // false) and B (false, wanted true) are changed and marked, while a third record C stays
        // as it is and unmarked.
        if (!inSlot(record) || record.isPrimary == (record.id == id)) {
            next.push_back(record);
            continue;
        }
        m_mirror.slotDirty.insert(slotKeyOf(record.id, record.ownerId, record.role));
        ImageAsset changed = record;
        changed.isPrimary = record.id == id;
        next.push_back(std::move(changed));
    }
    auto committing = commitAssets(std::move(next));
    co_await std::move(committing);
}

QCoro::Task<bool> ImageAssetStore::deleteFromSlot(std::string id, std::string ownerId,
                                                  ImageRole role) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    std::vector<ImageAsset> next;
    std::vector<ImageAsset> removed;
    for (const ImageAsset& record : *m_assets) {
        const bool inSlot = record.id == id && record.ownerId == ownerId && record.role == role;
        (inSlot ? removed : next).push_back(record);
    }
    if (removed.empty()) co_return false;
    const std::string key = slotKeyOf(id, ownerId, role);
    // A local deletion sets both marks. A removal that arrives from the mirror, as in
    // applyRemoteTombstone, sets slotDeleted without slotDirty.
    m_mirror.slotDirty.insert(key);
    m_mirror.slotDeleted.insert(key);
    // The blob is named by the id, so records of other slots may share the file, and it has to
    // stay while one of them is left.
    const bool stillUsed =
        std::any_of(next.begin(), next.end(), [&id](const ImageAsset& r) { return r.id == id; });
    auto committing = commitAssets(std::move(next));
    co_await std::move(committing);
    // Files go after the index has been saved. If the save throws, this part is not reached and
    // the blob stays.
    if (!stillUsed) {
        for (const ImageAsset& record : removed) {
            auto deleting = deleteFileIfPresent(qs(record.localPath));
            co_await std::move(deleting);
        }
    }
    co_return true;
}

QCoro::Task<std::vector<ImageSlotBundle>> ImageAssetStore::sortedBundles() {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    std::vector<ImageSlotBundle> out;
    // There is no co_await between reading the list and reading the marks, so the bundles show
    // both at the same moment.
    for (auto& [id, bundle] : bundlesByOwner(*m_assets, m_mirror)) out.push_back(std::move(bundle));
    co_return out;
}

QCoro::Task<PictureSyncState> ImageAssetStore::pictureSyncState(std::string id) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    // The qualified name is needed: inside this method the plain name would find the method
    // itself.
    co_return images::pictureSyncState(*m_assets, m_mirror, id);
}

QCoro::Task<bool> ImageAssetStore::applyFetchedBundle(ImageSlotBundle bundle, std::string picture,
                                                      MirrorMicros t) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    // Reads m_mirror anew at each call. The same question asked before and after the blob is
    // written can therefore get different answers, which is what protects a slot changed in
    // between.
    auto accepted = [this, &bundle, t](std::string_view ownerId, ImageRole role) {
        return mayApplyRemoteSlot(m_mirror, bundle.id, ownerId, role, t);
    };
    const bool anyAsset =
        std::any_of(bundle.assets.begin(), bundle.assets.end(),
                    [&](const ImageAsset& a) { return accepted(a.ownerId, a.role); });
    const bool anyRemoved =
        std::any_of(bundle.removed.begin(), bundle.removed.end(),
                    [&](const RemovedSlot& r) { return accepted(r.ownerId, r.role); });
    // With nothing to accept, no blob is written and no index saved.
    if (!anyAsset && !anyRemoved) co_return false;

    std::optional<QString> written;
    if (anyAsset) {
        // One file serves the whole bundle, named by the id and format of its first record. The
        // list cannot be empty here, since anyAsset found a record in it.
        auto writing = writeFile(bundle.assets.front(), std::move(picture));
        written = co_await std::move(writing);
    }
    // The list and the mirror state as they are after the write: a slot changed here meanwhile
    // keeps its local state.
    std::vector<ImageAsset> next = *m_assets;
    bool changed = false;
    if (written) {
        for (const ImageAsset& asset : bundle.assets) {
            // Asked again because the write above gave other calls time to change the slot.
            if (!accepted(asset.ownerId, asset.role)) continue;
            next = placeSlotRecord(next, m_mirror,
                                   asset.copyWith({.localPath = written->toStdString()}), t);
            changed = true;
        }
    }
    // Records taken out of the list are kept here because their paths are needed for deleting the
    // files at the end.
    std::vector<ImageAsset> setAside;
    for (const RemovedSlot& slot : bundle.removed) {
        if (!accepted(slot.ownerId, slot.role)) continue;
        std::vector<ImageAsset> kept;
        for (ImageAsset& record : next) {
            const bool inSlot = record.id == bundle.id && record.ownerId == slot.ownerId &&
                                record.role == slot.role;
            (inSlot ? setAside : kept).push_back(std::move(record));
        }
        next = std::move(kept);
        const std::string key = slotKeyOf(bundle.id, slot.ownerId, slot.role);
        m_mirror.slotDeleted.insert(key);
        // Records the time of the accepted removal for this slot. slotDirty is left alone, since
        // the change came from the mirror and not from here.
        m_mirror.raiseSlotTime(key, t);
        changed = true;
    }
    const bool stillUsed = std::any_of(next.begin(), next.end(),
                                       [&](const ImageAsset& r) { return r.id == bundle.id; });
    if (changed) {
        if (stillUsed) m_mirror.deleted.erase(bundle.id);
        m_mirror.raisePictureTime(bundle.id, t);
        auto committing = commitAssets(std::move(next));
        co_await std::move(committing);
    }
    // If the slots changed during the write and no record was placed, the new blob may belong to
    // nothing and is removed again. The set keeps a path from being deleted twice when several
    // records name the same file.
    if (!stillUsed) {
        std::set<QString> files;
        if (written) files.insert(*written);
        for (const ImageAsset& record : setAside) files.insert(qs(record.localPath));
        for (const QString& file : files) {
            auto deleting = deleteFileIfPresent(file);
            co_await std::move(deleting);
        }
    }
    co_return changed;
}

QCoro::Task<bool> ImageAssetStore::applyRemoteTombstone(std::string id, MirrorMicros t) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    // A dirty mark on the whole picture refuses the deletion outright, before the slots are looked
    // at.
    if (m_mirror.dirty.contains(id)) co_return false;
    std::vector<ImageAsset> removed;
    std::vector<ImageAsset> remaining;
    for (const ImageAsset& record : *m_assets) {
        // Decided slot by slot: a slot that mayApplyRemoteSlot refuses keeps its record, even
        // though the tombstone is for the whole picture.
        const bool take =
            record.id == id && mayApplyRemoteSlot(m_mirror, id, record.ownerId, record.role, t);
        (take ? removed : remaining).push_back(record);
    }
    const bool stillUsed = std::any_of(remaining.begin(), remaining.end(),
                                       [&id](const ImageAsset& r) { return r.id == id; });
    // Records exist but none may be taken, so nothing changes. A picture without records here goes
    // on: its deletion and time are still noted, and the result is true.
    if (stillUsed && removed.empty()) co_return false;
    for (const ImageAsset& record : removed) {
        m_mirror.slotDeleted.insert(record.slotKey());
        m_mirror.raiseSlotTime(record.slotKey(), t);
    }
    if (!stillUsed) m_mirror.deleted.insert(id);
    m_mirror.raisePictureTime(id, t);
    // Does not use commitAssets, because that would raise the revision even when no record was
    // removed. As there, a failed save is held back until the rest is done.
    m_assets = remaining;
    std::exception_ptr failure;
    try {
        auto saving = saveMirrorState(std::move(remaining));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!stillUsed) {
        for (const ImageAsset& record : removed) {
            auto deleting = deleteFileIfPresent(qs(record.localPath));
            co_await std::move(deleting);
        }
    }
    // The revision stands for changes to the list. Noting the deletion of a picture that has no
    // records here is saved without telling the views.
    if (!removed.empty()) bumpRevision();
    if (failure) std::rethrow_exception(failure);
    co_return true;
}

QCoro::Task<void> ImageAssetStore::markBundleSynced(ImageSlotBundle bundle, MirrorMicros t) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    m_mirror.raisePictureTime(bundle.id, t);
    (void)applyRemoteBundle(m_mirror, *m_assets, bundle, t);
    // Saved whatever applyRemoteBundle answered, because the picture's time may have been raised
    // above. The list itself is unchanged, so there is no new revision.
    auto saving = saveMirrorState(*m_assets);
    co_await std::move(saving);
}

QCoro::Task<void> ImageAssetStore::settleBundles(std::vector<ImageSlotBundle> bundles) {
    const auto keepAlive = shared_from_this();
    auto loading = load();
    co_await std::move(loading);
    bool changed = false;
    for (const ImageSlotBundle& bundle : bundles) {
        // The |= calls applyRemoteBundle for each bundle. Written with ||, the loop would skip the
        // remaining bundles after the first change.
        changed |= applyRemoteBundle(m_mirror, *m_assets, bundle, std::nullopt);
    }
    if (!changed) co_return;
    auto saving = saveMirrorState(*m_assets);
    co_await std::move(saving);
}

QCoro::Task<bool> ImageAssetStore::markSynced(std::string id) {
    const auto keepAlive = shared_from_this();
    auto task = updateAsset(std::move(id), [](const ImageAsset& a) {
        // Confirms the picture and clears the last sync error in one change. Each record with this
        // id gets its time when the transform runs.
        return a.copyWith(
            {.encryptedSyncedAt = std::optional<ImageDateTime>(ImageDateTime::nowLocal()),
             .lastSyncError = std::optional<std::string>()});
    });
    co_return co_await std::move(task);
}

QCoro::Task<bool> ImageAssetStore::markSyncFailed(std::string id) {
    const auto keepAlive = shared_from_this();
    auto task = updateAsset(std::move(id), [](const ImageAsset& a) {
        // Just the error is set; a time from an earlier successful sync stays.
        return a.copyWith(
            {.lastSyncError = std::optional<std::string>("the mirror would not take it")});
    });
    co_return co_await std::move(task);
}

// A file that is already gone counts as deleted. A failure is logged and not thrown, so callers
// can go on with the next file. It uses no member of the store and so holds no keepAlive.
QCoro::Task<void> ImageAssetStore::deleteFileIfPresent(QString path) {
    if (path.isEmpty()) co_return;
    QFuture<bool> deleting =
        QtConcurrent::run([path] { return !QFileInfo::exists(path) || QFile::remove(path); });
    if (!co_await std::move(deleting)) log(kTag, "could not delete " + path.toStdString());
}

// ---- The registry -------------------------------------------------------------------------

ImageAssetStoreRegistry::ImageAssetStoreRegistry(QString supportDirectory)
    : m_folders(std::make_shared<detail::StoreFolders>()) {
    // Qt builds this location from the application's name and organization, so they have to be set
    // before a registry is made without a folder.
    if (supportDirectory.isEmpty()) {
        supportDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    m_folders->supportDirectory = std::move(supportDirectory);
    // Must come after the support folder is set, because a store works out its paths in its
    // constructor.
    m_default = std::make_shared<ImageAssetStore>(std::string(), m_folders);
}

std::shared_ptr<ImageAssetStore> ImageAssetStoreRegistry::forKey(const std::string& key) {
    if (key.empty()) return m_default;
    // Checked before a store is made, because the key becomes a folder name under the support
    // folder.
    if (!isValidStoreKey(key)) {
        throw ArgumentError(QStringLiteral("an image store key is 64 lower-case hex digits"));
    }
    auto it = m_stores.find(key);
    // The same key gives the same object, and so one list and one line of saves per index file.
    // Two stores over one index would overwrite each other's changes.
    if (it == m_stores.end()) {
        it = m_stores.emplace(key, std::make_shared<ImageAssetStore>(key, m_folders)).first;
    }
    return it->second;
}

}  // namespace tambrel::images
