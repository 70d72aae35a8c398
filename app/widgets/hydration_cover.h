#pragma once

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <utility>
#include <vector>

#include "core/preferences/setting_enums.h"

class QPainter;
class QVariantAnimation;

namespace tambrel::state {
class Container;
template <typename T>
class AsyncValue;
}  // namespace tambrel::state

namespace tambrel::widgets {

class BootSplash;

// Whether the start-up cover shows for a state of the boot hydration: only while it loads for
// the first time (loading and no value yet). A failed hydration, and every later reload (which
// has a value by then), leave it hidden.
template <typename T>
[[nodiscard]] bool hydrationCoverShown(const state::AsyncValue<T>& hydration) {
    return hydration.isLoading() && !hydration.previous().has_value();
}

// The start-up cover laid over the whole of its host (the root view) while the device's systems
// are first loaded: the start-up splash in the dark look setting, always left to right. It comes
// and goes by a 400 ms cross-fade (ease-out) and lets every pointer event through from the moment
// it starts to go, so the screen beneath is usable at once.
//
// While it fades out, the screen beneath is drawn from one picture of it taken as the fade
// starts (and again whenever something beneath moves, changes or takes input), so that each step
// of the fade blends the splash over that picture instead of painting the whole screen anew; the
// live screen shows again when the fade is through. The cover writes each step's blend of the
// two pictures straight into the window's picture in one pass, the pixels drawing the picture
// and then the splash at the fade's opacity would leave (where the window's picture is not a
// plain image, it does just that); covering fully the splash is opaque, and its turning rings
// repaint nothing but themselves.
//
// The cover is a child of the host and follows its size. Requires: a container bound with
// bind() outlives the cover. UI thread only.
class HydrationCover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 400;

    explicit HydrationCover(QWidget* host);
    ~HydrationCover() override;

    // Follows the boot hydration and the dark look of the container from now on.
    void bind(state::Container& container);

    // Shows or hides the cover, fading.
    void setCovering(bool covering);
    // Whether it covers (or is fading in): false from the moment it starts to go.
    [[nodiscard]] bool covering() const { return m_covering; }
    void setDarkLook(DarkLook look);
    [[nodiscard]] QWidget* splash() const;
    // The splash's opacity: 1 while it covers, 0 once it is gone, in between while it fades.
    [[nodiscard]] double opacity() const { return m_opacity; }
    // Whether the screen beneath is drawn from its picture at this moment.
    [[nodiscard]] bool showsPictureBeneath() const { return !m_beneath.isNull(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHost();
    // Draws a step of the fade into `p`'s picture in one pass: the splash's frame blended over
    // the picture beneath, where `region` needs it. False, drawing nothing, where the splash
    // covers fully or is gone, or `p` draws into anything but a plain image one to one.
    bool blendStep(QPainter& p, const QRegion& region);
    // For each row of the splash's still picture, the pixels from the first to the last that
    // differ from the row's first one (empty, at the row's end, where none do); found once for
    // each picture.
    const std::vector<std::pair<int, int>>& variedSpans(const QImage& still);
    void setOpacity(double opacity);
    void fadeFinished();
    // Takes the picture of everything beneath the cover and paints it from now on. Requires:
    // the cover is visible.
    void takePictureBeneath();
    // Lets the live screen show through again.
    void dropPictureBeneath();
    void watchBeneath(bool watch);
    // Whether `event` on `watched` may change what the screen beneath shows.
    [[nodiscard]] bool changesBeneath(QObject* watched, const QEvent* event) const;

    bool m_covering = true;
    DarkLook m_look = DarkLook::Warm;
    double m_opacity = 1;
    BootSplash* m_splash = nullptr;
    QVariantAnimation* m_fade;
    QPixmap m_beneath;  // the screen beneath, in device pixels; null when it shows live
    bool m_watchingBeneath = false;
    bool m_pictureStale = false;  // the picture no longer shows what lies beneath
    bool m_taking = false;
    std::vector<std::pair<int, int>> m_varied;  // variedSpans() of the picture m_variedOf
    qint64 m_variedOf = 0;
};

}  // namespace tambrel::widgets
