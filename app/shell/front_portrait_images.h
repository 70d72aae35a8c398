#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "fronts/front_portraits.h"

namespace tambrel::images {
class ImageAssetStoreRegistry;
}

namespace tambrel::shell {

// The front display's portraits from the systems' picture stores: the member's primary avatar
// in its system's store, else the picture at its profile picture address, else at its avatar
// address (a bounded download), cut on a worker to a 96 x 96 centre square and encoded as base64
// PNG. Any failure (no picture, a refused download, bytes that do not decode) is the empty text.
class ImageFrontPortraits final : public fronts::FrontPortraitMaker {
public:
    // Fetches the bytes at a picture address, none when there are none.
    using Download =
        std::function<QCoro::Task<std::optional<std::string>>(std::optional<std::string>)>;

    // `stores` must outlive every portrait asked for. An empty `download` uses the bounded
    // picture download (http and https only, 4 s, 5 MiB, status 200).
    explicit ImageFrontPortraits(std::shared_ptr<images::ImageAssetStoreRegistry> stores,
                                 Download download = {});

    void watchSources(state::Ref& ref) override;
    QCoro::Task<std::string> portrait(willow::WillowAddress system, graph::Member member) override;

private:
    std::shared_ptr<images::ImageAssetStoreRegistry> m_stores;
    Download m_download;
};

// The container's portrait maker over its picture store registry.
[[nodiscard]] state::Override imageFrontPortraitsOverride();

}  // namespace tambrel::shell
