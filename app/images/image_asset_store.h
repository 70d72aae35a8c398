#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/async/shared_start.h"
#include "images/image_asset.h"
#include "images/image_mirror_state.h"

namespace tambrel::images {

class ImageAssetStoreRegistry;

namespace detail {
// What every store of one registry shares: the support folder and the queue that runs the
// one-time migration of the shared layout, so two stores can never both take it over.
struct StoreFolders {
    QString supportDirectory;
    SerialQueue migrations;
};
}  // namespace detail

// The file names of one store below the support folder.
struct ImageStorePaths {
    QString index;
    QString blobs;
    QString olderBlobs;
};
[[nodiscard]] ImageStorePaths imageStorePaths(const QString& supportDirectory,
                                              const std::string& key);

// One system's pictures on this device: the index of its ImageAsset records with the mirror
// state, and one blob file per picture id. The key is the system's namespace id in lower-case
// hex; the default store (empty key) serves the layout older versions shared between systems.
//
//   image_assets/<key>/index.json   {"version":1,"assets":[...],"mirror":{...}}, compact
//   image_assets/<key>/blobs/       <id>.<ext>, written
//   image_assets/<key>/blobs_synced/ older blobs, only searched
//   image_assets.json, images/, images_synced/   the default store's (older) layout
//   image_assets/.migrated_v1       "migrated": the shared layout was taken over
//
// The first load reads the index (on a worker), and from then on the list in memory is the truth:
// listing, finding and filtering never touch the disk, and every change writes the whole index.
// Loads are shared: callers that ask while the first load runs wait for that one, so a change
// made meanwhile cannot be dropped by a second load. An index that cannot be read fails the load
// and is never written over: every operation that loads first fails the same way until the file
// can be read.
//
// Index writes run one after another in the order saveMirrorState was called, each writing the
// state of its call, through writeBytesAtomically (a reader sees the old index or the new one,
// never a torn one); blob writes go the same way. After each change views must see, `revision`
// goes up by one and revisionChanged is emitted.
//
// Made by its registry, which keeps it for its own life. Each operation also keeps the store
// until it finishes, so a registry dropped while a read or a save runs on a worker (the state
// container closing) never cuts that work off: the store goes when its last operation ends.
// UI thread only.
class ImageAssetStore : public QObject, public std::enable_shared_from_this<ImageAssetStore> {
    Q_OBJECT
public:
    ImageAssetStore(std::string key, std::shared_ptr<detail::StoreFolders> folders);
    ~ImageAssetStore() override;

    [[nodiscard]] const std::string& key() const { return m_key; }
    [[nodiscard]] const ImageStorePaths& paths() const { return m_paths; }
    // The records, in index order; none until the first successful load.
    [[nodiscard]] const std::optional<std::vector<ImageAsset>>& assets() const { return m_assets; }
    [[nodiscard]] bool isLoaded() const { return m_assets.has_value(); }
    [[nodiscard]] int64_t revision() const { return m_revision; }
    [[nodiscard]] const ImageMirrorState& mirror() const { return m_mirror; }
    // The mirror operations change the mirror state through this.
    [[nodiscard]] ImageMirrorState& mirrorState() { return m_mirror; }

    // The loaded list at once when loaded, else the first load's.
    QCoro::Task<std::vector<ImageAsset>> load();
    // After load: the records of that owner and role (each when given), newest first.
    QCoro::Task<std::vector<ImageAsset>> listAssets(std::optional<std::string> ownerId = {},
                                                    std::optional<ImageRole> role = {});
    // After load: the first primary record of the slot, or none.
    QCoro::Task<std::optional<ImageAsset>> findAsset(std::string ownerId, ImageRole role);
    // The bytes of the record's file, or none when no file is there.
    QCoro::Task<std::optional<std::string>> readBytes(ImageAsset asset) const;
    // Writes the blob of the record (creating the folder) and answers its full path.
    QCoro::Task<QString> writeFile(ImageAsset asset, std::string bytes);
    // Stores a new picture or a new state of one under the primary rules; answers the record
    // as stored. A failing blob write fails before anything changed; a failing index write
    // fails after the list, the mirror state and the blob changed (later saves write them).
    QCoro::Task<ImageAsset> putAsset(ImageAsset asset, std::string bytes);
    // Queues the write of the index with `list` and the mirror state as it is now; completes
    // when that write is done, with its failure. A failed write never stops later ones.
    QCoro::Task<void> saveMirrorState(std::vector<ImageAsset> list);
    // Makes `next` the list, saves it and tells the views, also when the save fails (then
    // rethrown).
    QCoro::Task<void> commitAssets(std::vector<ImageAsset> next);
    void bumpRevision();

    // Replaces every record with that id by transform(record); when any was replaced, saves and
    // raises the revision. Answers whether any was. Leaves the mirror state alone.
    QCoro::Task<bool> updateAsset(std::string id,
                                  std::function<ImageAsset(const ImageAsset&)> transform);
    QCoro::Task<bool> markUploaded(std::string id, std::string address);
    QCoro::Task<bool> markUploadFailed(std::string id, std::string message);
    QCoro::Task<bool> setWantsRemoteUpload(std::string id, bool wants);
    QCoro::Task<bool> setWantsEncryptedSync(std::string id, bool wants);

    // Makes the record with that id the only primary picture of its slot (owner id, role); other
    // slots are untouched and the slot key of each changed record is marked for the mirror. The
    // index is saved and the revision raised even when nothing changed. Throws StateError
    // "ImageAsset not found: <id>" when the slot holds no record with that id (nothing saved).
    QCoro::Task<void> setPrimary(std::string id, std::string ownerId, ImageRole role);

    // Takes the picture out of one slot here: the record goes, the slot is announced as removed
    // to the other devices, and the blob is deleted once no record keeps the picture. Answers
    // whether a record was removed.
    QCoro::Task<bool> deleteFromSlot(std::string id, std::string ownerId, ImageRole role);

    // ---- The mirror between devices --------------------------------------------------------
    // Each loads first and saves the index after a change; times are sync entry times.

    // One bundle per picture id, in id order.
    QCoro::Task<std::vector<ImageSlotBundle>> sortedBundles();
    QCoro::Task<PictureSyncState> pictureSyncState(std::string id);
    // Applies a fetched picture: the bytes are written once (as the blob of the first record)
    // when some slot of it may take the remote state, and each slot that still may after the
    // write is placed; removed slots that may are emptied. Answers whether anything changed.
    // Requires: the bundle's id is a content id the caller checked against the entry's path and
    // the bytes.
    QCoro::Task<bool> applyFetchedBundle(ImageSlotBundle bundle, std::string picture,
                                         MirrorMicros t);
    // Applies a fetched tombstone: refused while the picture has a change the mirror has not
    // confirmed; else each slot that may take the remote state is emptied. Answers whether the
    // tombstone was applied.
    QCoro::Task<bool> applyRemoteTombstone(std::string id, MirrorMicros t);
    // The mirror holds this bundle at time t (it accepted the push, or listed the same entry).
    QCoro::Task<void> markBundleSynced(ImageSlotBundle bundle, MirrorMicros t);
    // The mirror holds these bundles identically (no time known).
    QCoro::Task<void> settleBundles(std::vector<ImageSlotBundle> bundles);
    // The records of a picture after the mirror took it, or refused it.
    QCoro::Task<bool> markSynced(std::string id);
    QCoro::Task<bool> markSyncFailed(std::string id);
    // Deletes a file when it exists (on a worker); a failure is logged, never thrown.
    static QCoro::Task<void> deleteFileIfPresent(QString path);

signals:
    void revisionChanged(qint64 revision);

private:
    QCoro::Task<void> loadFromDisk();
    QCoro::Task<void> migrateSharedLayout();

    std::string m_key;
    std::shared_ptr<detail::StoreFolders> m_folders;
    ImageStorePaths m_paths;
    std::optional<std::vector<ImageAsset>> m_assets;
    ImageMirrorState m_mirror;
    int64_t m_revision = 0;
    SharedStart m_firstLoad;
    SerialQueue m_saves;
};

// The stores of one support folder: one per key for the life of the registry, plus the default
// store. Start-up makes the application's and hands it to the state container; a container
// given none makes its own; tests make theirs over a temporary folder.
//
// UI thread only.
class ImageAssetStoreRegistry {
public:
    // Empty: the platform's application support folder.
    explicit ImageAssetStoreRegistry(QString supportDirectory = {});
    ImageAssetStoreRegistry(const ImageAssetStoreRegistry&) = delete;
    ImageAssetStoreRegistry& operator=(const ImageAssetStoreRegistry&) = delete;

    // The store of a system's namespace id in lower-case hex, made on first use. The empty key
    // gives the default store. Throws ArgumentError for any other text: a key names a folder.
    [[nodiscard]] std::shared_ptr<ImageAssetStore> forKey(const std::string& key);
    [[nodiscard]] std::shared_ptr<ImageAssetStore> defaultStore() const { return m_default; }
    [[nodiscard]] const QString& supportDirectory() const { return m_folders->supportDirectory; }

private:
    std::shared_ptr<detail::StoreFolders> m_folders;
    std::shared_ptr<ImageAssetStore> m_default;
    std::map<std::string, std::shared_ptr<ImageAssetStore>> m_stores;
};

// 64 lower-case hex digits: the only keys a keyed store accepts.
[[nodiscard]] bool isValidStoreKey(const std::string& key);

// ---- The index file, for the store and its tests -----------------------------------------

// The index text for these records and this mirror state.
[[nodiscard]] std::string encodeImageIndex(const std::vector<ImageAsset>& assets,
                                           const ImageMirrorState& mirror);

// An index as a load reads it: the records after de-duplication, older whole-picture marks
// turned into slot marks, and every localPath pointing at the blob it has (see the .cpp).
struct LoadedImageIndex {
    std::vector<ImageAsset> assets;
    ImageMirrorState mirror;
};
// Reads and decodes the index of a store (blocking; for a worker). Throws FormatError for an
// unreadable index and FileSystemError when the file cannot be read.
[[nodiscard]] LoadedImageIndex readImageIndex(const ImageStorePaths& paths);

}  // namespace tambrel::images
