/*
 * Picking a picture reads and prepares the file on a worker thread, then builds the record and
 * stores it from the awaiting coroutine. The worker reports trouble as a value, which the
 * coroutine turns into a throw before it touches the store, so a failed pick leaves the stored
 * list as it was. Removal loads the whole list, filters it and commits what is left. Lookup and
 * removal both match a slot by owner id and role.
 */
#include "members/member_image_import.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <utility>

#include "core/errors.h"
#include "images/image_format.h"
#include "images/image_transcode.h"

namespace tambrel::members {

using images::ImageAsset;
using images::ImageRole;

namespace {

// What the worker hands back: the prepared picture, or the failure to raise on the UI thread
// (named errors do not cross the worker as themselves).
struct PickedImage {
    // Meaningful only while failure is None; the early returns leave this and id as default-made
    // values.
    images::PreparedImage prepared;
    std::string id;
    enum class Failure { None, Unreadable, TooLarge, NotAPicture } failure = Failure::None;
};

PickedImage readPickedImage(const QString& path, ImageRole role) {
    PickedImage out;
    QFile file(path);
    // The size is checked before reading, so a huge file is never held in memory.
    if (!file.open(QIODevice::ReadOnly)) {
        out.failure = PickedImage::Failure::Unreadable;
        return out;
    }
    if (file.size() > kMaxPickedImageBytes) {
        out.failure = PickedImage::Failure::TooLarge;
        return out;
    }
    // Asks for one byte past the limit, so a file that grew after the size check is still caught:
    // 33554432 bytes pass, 33554433 are refused.
    const QByteArray raw = file.read(kMaxPickedImageBytes + 1);
    if (raw.size() > kMaxPickedImageBytes) {
        out.failure = PickedImage::Failure::TooLarge;
        return out;
    }
    // The explicit length keeps zero bytes, which picture data may contain.
    std::string bytes(raw.constData(), static_cast<size_t>(raw.size()));
    // Kept as picked (lossless, as is), so the bytes must at least be a picture the store keeps.
    if (!images::sniffImageFormat(bytes)) {
        out.failure = PickedImage::Failure::NotAPicture;
        return out;
    }
    // The key comes from the bytes as picked, and has to be taken here because the call below
    // receives them by move.
    out.id = images::imageHashKey(bytes);
    const images::ImageImportSettings settings{
        .qualityMode = images::ImageQualityMode::Lossless,
        .losslessFormat = images::LosslessFormatChoice::AsIs,
    };
    out.prepared = images::prepareImportImage(std::move(bytes), settings,
                                              QFileInfo(path).fileName().toStdString(), true, role);
    return out;
}

}  // namespace

std::optional<ImageAsset> memberImageOf(const std::vector<ImageAsset>& assets,
                                        const std::string& memberId, ImageRole role) {
    std::optional<ImageAsset> first;
    for (const ImageAsset& asset : assets) {
        if (asset.ownerId != memberId || asset.role != role) continue;
        if (asset.isPrimary) return asset;
        // Remembers only the earliest match; the scan goes on, since a primary further along still
        // wins.
        if (!first) first = asset;
    }
    return first;
}

QCoro::Task<ImageAsset> importMemberImage(std::shared_ptr<images::ImageAssetStore> store,
                                          std::string memberId, ImageRole role, QString filePath,
                                          std::string ownerType) {
    // The coroutine suspends on this future instead of blocking its thread while the file is read.
    auto future = QtConcurrent::run(readPickedImage, filePath, role);
    PickedImage picked = co_await std::move(future);
    switch (picked.failure) {
        case PickedImage::Failure::Unreadable:
            throw IoError(QStringLiteral("The picked file could not be read"));
        case PickedImage::Failure::TooLarge:
            throw IoError(QStringLiteral("The picked file is larger than 32 MiB"));
        case PickedImage::Failure::NotAPicture:
            throw FormatError(QStringLiteral("Unable to decode picked image"));
        case PickedImage::Failure::None:
            break;
    }
    ImageAsset asset;
    asset.id = picked.id;
    asset.ownerType = std::move(ownerType);
    asset.ownerId = std::move(memberId);
    asset.role = role;
    asset.format = picked.prepared.format;
    asset.qualityMode = images::ImageQualityMode::Lossless;
    asset.width = picked.prepared.width;
    asset.height = picked.prepared.height;
    // Must be read before putAsset below, which is given the bytes by move.
    asset.bytes = static_cast<int64_t>(picked.prepared.bytes.size());
    asset.createdAt = images::ImageDateTime::nowLocal();
    asset.isPrimary = true;
    asset.wasStubbedFrom = picked.prepared.stubbedFrom;
    auto putting = store->putAsset(std::move(asset), std::move(picked.prepared.bytes));
    ImageAsset stored = co_await std::move(putting);
    co_return stored;
}

QCoro::Task<bool> removeMemberImage(std::shared_ptr<images::ImageAssetStore> store,
                                    std::string memberId, ImageRole role) {
    auto loading = store->load();
    std::vector<ImageAsset> assets = co_await std::move(loading);
    std::vector<ImageAsset> kept;
    bool removed = false;
    // Matching records are left behind and the others move into kept in their old order, so assets
    // is spent after the loop.
    for (ImageAsset& asset : assets) {
        if (asset.ownerId == memberId && asset.role == role) {
            // Other devices drop the slot too, and do not bring the picture back.
            store->mirrorState().slotDirty.erase(asset.slotKey());
            // The key leaves slotDirty as it enters slotDeleted, so one slot is not marked both
            // changed and deleted.
            store->mirrorState().slotDeleted.insert(asset.slotKey());
            removed = true;
            continue;
        }
        kept.push_back(std::move(asset));
    }
    // With no match the list is unchanged, so nothing is committed and a repeated removal simply
    // answers false.
    if (!removed) co_return false;
    auto committing = store->commitAssets(std::move(kept));
    co_await std::move(committing);
    co_return true;
}

}  // namespace tambrel::members
