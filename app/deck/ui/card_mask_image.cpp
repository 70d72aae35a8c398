/*
 * Turns a member's custom mask into a shared, decoded picture in two stages. A string key is first
 * chosen from the listed assets or the mask address, then the provider family resolves that key to
 * bytes and the bytes to an image. The key's prefix is the only link between the stages:
 * cardMaskImageKey writes it and buildCardMaskImage branches on it, so both must change together.
 * Bytes come from the image store or from the fetch function held by a provider, and decoding runs
 * on a worker thread.
 */
#include "deck/ui/card_mask_image.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QBuffer>
#include <QtCore/QString>
#include <QtGui/QImageReader>
#include <cmath>

#include "core/error_kind.h"
#include "core/errors.h"
#include "core/log.h"
#include "images/image_download.h"
#include "images/image_store_providers.h"

namespace tambrel::deck::ui {

namespace {

constexpr std::string_view kAssetPrefix = "asset:";
constexpr std::string_view kUrlPrefix = "url:";

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// Takes the store and id by value, so the coroutine frame owns them while it is suspended. The
// first asset with the id is read; an id that is not listed gives nullopt.
QCoro::Task<std::optional<std::string>> storedBytes(images::ImageStorePtr store, std::string id) {
    auto listing = store->listAssets();
    const std::vector<images::ImageAsset> assets = co_await std::move(listing);
    for (const auto& asset : assets) {
        if (asset.id != id) continue;
        auto reading = store->readBytes(asset);
        co_return co_await std::move(reading);
    }
    co_return std::nullopt;
}

}  // namespace

std::optional<std::string> cardMaskImageKey(
    const std::optional<std::vector<images::ImageAsset>>& assets, std::string_view memberId,
    const std::optional<std::string>& maskUrl) {
    if (assets) {
        for (const auto& a : *assets) {
            // The first primary mask of this member in list order wins, so an id of "a7" gives
            // "asset:a7".
            if (a.ownerId == memberId && a.role == images::ImageRole::Mask && a.isPrimary)
                return std::string(kAssetPrefix) + a.id;
        }
    }
    if (maskUrl) {
        // An address of spaces alone trims to empty and gives no key.
        std::string url = trimmed(*maskUrl);
        if (!url.empty()) return std::string(kUrlPrefix) + url;
    }
    return std::nullopt;
}

QSize maskPictureDecodeSize(QSize announced) {
    const int longer = std::max(announced.width(), announced.height());
    if (longer <= kMaskPictureMaxSide) return announced;
    // For 2000 x 1000 the scale is 0.256, giving 512 x 256. For 4000 x 2 the height comes to 0.256
    // and rounds to 0, so the floor of 1 keeps the size from being empty.
    const double scale = double(kMaskPictureMaxSide) / longer;
    return QSize(std::max(1, int(std::lround(announced.width() * scale))),
                 std::max(1, int(std::lround(announced.height() * scale))));
}

QImage decodeMaskPicture(const std::string& bytes, int allocationLimitMiB) {
    if (bytes.empty()) return {};
    // The array borrows the string's memory without copying, so `bytes` must outlive the buffer
    // and the reader.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limit is checked against what the codec allocates (the full picture for codecs that
    // cannot decode scaled), so a small file announcing a huge picture is refused before the
    // memory is taken.
    reader.setAllocationLimit(allocationLimitMiB);
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.isEmpty()) return {};
    const QSize target = maskPictureDecodeSize(announced);
    if (target != announced) reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Guarantees the target size whatever the codec returned. The aspect can be ignored because
    // the target already keeps it, to within rounding.
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

MaskPictureFetch boundedMaskPictureFetch() {
    return [](std::string url) -> QCoro::Task<std::optional<std::string>> {
        auto downloading = images::downloadImageBytes(std::move(url));
        co_return co_await std::move(downloading);
    };
}

const state::Provider<MaskPictureFetch> maskPictureFetchProvider{
    "maskPictureFetchProvider", [](state::Ref&) { return boundedMaskPictureFetch(); }};

QCoro::Task<MaskPicture> buildCardMaskImage(state::Ref ref, std::string key) {
    std::optional<std::string> bytes;
    if (key.starts_with(kAssetPrefix)) {
        // The value is unused; the watch only makes this build depend on the store's revision.
        ref.watch(images::viewImageStoreRevisionProvider);
        const images::ImageStorePtr store = ref.watch(images::viewImageStoreProvider);
        auto reading = storedBytes(store, key.substr(kAssetPrefix.size()));
        bytes = co_await std::move(reading);
    } else if (key.starts_with(kUrlPrefix)) {
        const MaskPictureFetch fetch = ref.watch(maskPictureFetchProvider);
        try {
            auto fetching = fetch(key.substr(kUrlPrefix.size()));
            bytes = co_await std::move(fetching);
        } catch (const std::exception& e) {
            // The address may carry a token: the line names the kind of failure only.
            log(LogLevel::Warning, "card mask",
                std::string("mask picture fetch failed: ") + errorKindName(e));
        }
    }
    // An unknown prefix, an unlisted id and a caught fetch failure all arrive here with no bytes.
    if (!bytes || bytes->empty()) co_return MaskPicture{};
    auto decoding =
        QtConcurrent::run([](std::string b) { return decodeMaskPicture(b); }, std::move(*bytes));
    QImage picture = co_await std::move(decoding);
    if (picture.isNull()) co_return MaskPicture{};
    co_return std::make_shared<const QImage>(std::move(picture));
}

const state::AsyncProviderFamily<MaskPicture, std::string> cardMaskImageProvider{
    "cardMaskImageProvider",
    buildCardMaskImage,
    {.dependencies =
         state::dependsOn({&images::viewImageStoreProvider, &images::viewImageStoreRevisionProvider,
                           &maskPictureFetchProvider})}};

}  // namespace tambrel::deck::ui
