#pragma once

#include <qcoro/qcorotask.h>

#include <QtGui/QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "images/image_asset.h"

namespace tambrel::deck::ui {

// Mask pictures are decoded at most this large on their longer side.
inline constexpr int kMaskPictureMaxSide = 512;
// The most memory (MiB) a codec may take for one mask picture before the decode is refused.
inline constexpr int kMaskPictureAllocationLimitMiB = 64;

// The key of a member's custom mask picture: "asset:" and the id of the member's live mask
// picture in the store (`assets`, none while the store has not loaded), else "url:" and the
// trimmed mask address, else none. A stored picture wins over an address.
[[nodiscard]] std::optional<std::string> cardMaskImageKey(
    const std::optional<std::vector<images::ImageAsset>>& assets, std::string_view memberId,
    const std::optional<std::string>& maskUrl);

// The size a picture of `announced` is decoded at: as it is when its longer side is at most 512,
// else scaled so that side is 512, each side rounded to the nearest whole number.
[[nodiscard]] QSize maskPictureDecodeSize(QSize announced);

// Decodes a mask picture's bytes at maskPictureDecodeSize, under the codec allocation limit; a
// null image when the bytes are empty, do not decode or need more memory than the limit. Safe on
// a worker.
[[nodiscard]] QImage decodeMaskPicture(const std::string& bytes,
                                       int allocationLimitMiB = kMaskPictureAllocationLimitMiB);

// A decoded mask picture, shared by every card that shows it.
using MaskPicture = std::shared_ptr<const QImage>;

// The decoded picture of a mask key, or none: "asset:" reads the viewed store's bytes of that
// id, "url:" fetches the address through the bounded picture download (http and https only,
// 4 s, status 200, at most 5 MiB); any other key, a failed fetch, no bytes or bytes that do not
// decode give none and the card stays unmasked. Decoded once per key, on a worker.
[[nodiscard]] QCoro::Task<MaskPicture> buildCardMaskImage(state::Ref ref, std::string key);
extern const state::AsyncProviderFamily<MaskPicture, std::string> cardMaskImageProvider;

// How a url: key's bytes are fetched; tests point it at a loopback server.
using MaskPictureFetch = std::function<QCoro::Task<std::optional<std::string>>(std::string)>;
[[nodiscard]] MaskPictureFetch boundedMaskPictureFetch();
extern const state::Provider<MaskPictureFetch> maskPictureFetchProvider;

}  // namespace tambrel::deck::ui
