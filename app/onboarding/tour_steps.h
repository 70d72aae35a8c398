#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>
#include <optional>
#include <string>
#include <vector>

#include "core/preferences/terminology.h"

namespace tambrel::onboarding {

// The way the mascot points at a tour step's target.
enum class MascotDirection { Up, Down, Left, Right };

// The mascot's pictures are drawn at this size; the pointing points are fractions of it.
inline constexpr double kMascotPictureWidth = 260;
inline constexpr double kMascotPictureHeight = 320;

// The point of the picture that touches the target, as fractions of its width and height.
[[nodiscard]] QPointF mascotPointFraction(MascotDirection direction);
// Where that point lies for a picture drawn in `rect`.
[[nodiscard]] QPointF mascotTipPoint(const QRectF& rect, MascotDirection direction);

enum class BubbleSide { Above, Below };

// One step of the home table's guided tour: the anchor it spotlights, its texts in the user's
// words, how the mascot points and where the bubble prefers to sit, and the table scene to
// bring on screen first ("front", "members"; none: the header).
struct TourStep {
    std::string id;
    QString title;
    QString body;
    MascotDirection mascot = MascotDirection::Down;
    BubbleSide bubble = BubbleSide::Above;
    std::optional<std::string> scene;
};

// The mascot's name as the steps say it.
[[nodiscard]] QString mascotName();

// The ten steps in order, worded with `words`.
[[nodiscard]] std::vector<TourStep> buildTourSteps(const Terminology& words);

// The mascot picture width tried first for a window `windowWidth` wide (28 % of it, within
// 112 .. 180), and the height of a picture `width` wide.
[[nodiscard]] double mascotFirstWidth(double windowWidth);
inline constexpr double kMascotSmallWidth = 112;
[[nodiscard]] inline double mascotHeightFor(double width) {
    return width * kMascotPictureHeight / kMascotPictureWidth;
}

struct MascotPlacement {
    QRectF rect;
    MascotDirection direction;
    bool operator==(const MascotPlacement&) const = default;
};

// Places a `size` picture 8 px beside `target`, pointing at it, inside `area`, covering neither
// the target nor `bubble`: the preferred direction first, then up, down, left, right. None when
// the picture does not fit the area or no direction works.
[[nodiscard]] std::optional<MascotPlacement> placeMascot(QSizeF size, MascotDirection preferred,
                                                         const QRectF& area, const QRectF& target,
                                                         const QRectF& bubble);

}  // namespace tambrel::onboarding
