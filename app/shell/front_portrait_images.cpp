/*
 * Finds a member's picture and turns it into thumbnail text. portrait tries the stored avatar,
 * then one download, then has a worker thread decode and cut the bytes, with a second, reduced
 * decode if the first gives nothing. Each stage catches its own exceptions, so a failure leads to
 * the next stage or to the empty string, never to the caller. imageFrontPortraitsOverride makes
 * this the container's portrait maker.
 */
#include "shell/front_portrait_images.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "core/errors.h"
#include "core/log.h"
#include "images/image_asset_store.h"
#include "images/image_download.h"
#include "images/image_store_providers.h"
#include "images/image_transcode.h"

namespace tambrel::shell {

namespace {

constexpr int kReducedDecodeWidth = 192;

// The reference parameters are used across suspensions, so what they refer to must last until the
// task ends; portrait awaits it at once and holds the values in its own frame.
QCoro::Task<std::optional<std::string>> storedAvatar(images::ImageAssetStoreRegistry& stores,
                                                     const willow::WillowAddress& system,
                                                     const std::string& memberId) {
    const std::shared_ptr<images::ImageAssetStore> store = stores.forKey(system.namespace_hex());
    // The loaded list is dropped; the load is awaited so that the store has its assets before
    // findAsset searches it.
    QCoro::Task<std::vector<images::ImageAsset>> loading = store->load();
    (void)co_await std::move(loading);
    QCoro::Task<std::optional<images::ImageAsset>> finding =
        store->findAsset(memberId, images::ImageRole::Avatar);
    const std::optional<images::ImageAsset> asset = co_await std::move(finding);
    if (!asset) co_return std::nullopt;
    QCoro::Task<std::optional<std::string>> reading = store->readBytes(*asset);
    co_return co_await std::move(reading);
}

}  // namespace

ImageFrontPortraits::ImageFrontPortraits(std::shared_ptr<images::ImageAssetStoreRegistry> stores,
                                         Download download)
    : m_stores(std::move(stores)), m_download(std::move(download)) {
    // Calling an empty std::function throws bad_function_call, which the catch in portrait would
    // quietly turn into "no picture"; hence the default.
    if (!m_download) {
        m_download = [](std::optional<std::string> reference) {
            return images::downloadImageBytes(std::move(reference));
        };
    }
}

// Only the watch matters, not the value: it ties the caller's ref to changes in the picture
// stores.
void ImageFrontPortraits::watchSources(state::Ref& ref) {
    (void)ref.watch(images::imageStoreRevisionProvider);
}

// Both parameters are taken by value, so the coroutine owns them and a caller may pass
// temporaries.
QCoro::Task<std::string> ImageFrontPortraits::portrait(willow::WillowAddress system,
                                                       graph::Member member) {
    std::optional<std::string> bytes;
    try {
        if (m_stores) {
            QCoro::Task<std::optional<std::string>> reading =
                storedAvatar(*m_stores, system, member.id);
            bytes = co_await std::move(reading);
        }
    } catch (...) {
        log(LogLevel::Warning, "front-notifications",
            "stored portrait unreadable: " + errorMessage(std::current_exception()));
    }
    if (!bytes || bytes->empty()) {
        std::optional<std::string> address = member.profileAvatarUrl;
        // The address is chosen once, and an empty one counts as missing. If the download from a
        // non-empty profile address fails, avatarUrl is not tried.
        if (!address || address->empty()) address = member.avatarUrl;
        if (address && !address->empty()) {
            try {
                QCoro::Task<std::optional<std::string>> downloading = m_download(address);
                bytes = co_await std::move(downloading);
            } catch (...) {
                // A refused or timed-out download: the display shows the initial.
                bytes.reset();
            }
        }
    }
    if (!bytes || bytes->empty()) co_return std::string();
    // The two worker runs share this one copy of the bytes, and each lambda's own pointer keeps it
    // alive even if the coroutine is destroyed while the worker still reads.
    auto raw = std::make_shared<const std::string>(std::move(*bytes));
    std::string picture;
    try {
        QFuture<std::string> cutting =
            QtConcurrent::run([raw] { return images::thumbnailPngBase64(*raw); });
        picture = co_await std::move(cutting);
    } catch (...) {
        picture.clear();
    }
    if (!picture.empty()) co_return picture;
    // The full decode gave up (a picture too large to hold whole, among others): the decoder's
    // own reduced read, at most twice the portrait's width, then the same cut.
    try {
        QFuture<std::string> reduced = QtConcurrent::run([raw] {
            const std::optional<images::RgbaImage> small =
                images::decodeScaledToWidth(*raw, kReducedDecodeWidth);
            return small ? images::thumbnailPngBase64(*small) : std::string();
        });
        picture = co_await std::move(reduced);
    } catch (...) {
        picture.clear();  // bytes no decoder reads: no portrait
    }
    co_return picture;
}

state::Override imageFrontPortraitsOverride() {
    return fronts::frontPortraitMakerProvider.overrideWith(
        [](state::Ref& ref) -> std::shared_ptr<fronts::FrontPortraitMaker> {
            return std::make_shared<ImageFrontPortraits>(
                ref.read(images::imageStoreRegistryProvider));
        });
}

}  // namespace tambrel::shell
