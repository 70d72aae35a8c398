#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <array>
#include <optional>

#include "onboarding/tour_steps.h"

namespace tambrel::onboarding::ui {

class TourShared;

// The mascot's eight pictures (each direction with the mouth open and shut), painted in code at
// 260 x 320, each pointing its hand at its direction's pointing point.
class MascotPictures {
public:
    // Paints the pictures not painted yet.
    void prepare();
    [[nodiscard]] const QImage& picture(MascotDirection direction, bool mouthOpen);

private:
    std::array<QImage, 8> m_pictures;
};

// Paints one picture of the mascot into `rect` (any size of the pictures' shape).
void paintMascot(QPainter& painter, const QRectF& rect, MascotDirection direction,
                 bool mouthOpen);

// The layer over the window that draws the mascot beside the spotlighted target, pointing at it
// without covering it or the bubble: placed whenever the shared rectangles or the mouth change.
// It takes no input and is hidden from assistive technology.
//
// Requires: `pictures` outlives the layer. UI thread only.
class TourMascotLayer : public QWidget {
    Q_OBJECT
public:
    TourMascotLayer(TourShared& shared, MascotPictures& pictures, MascotDirection preferred,
                    QWidget* parent);

    void setHostArea(std::optional<QRectF> area) { m_host = area; place(); }
    // Where the mascot stands now, or none when there is no room for it.
    [[nodiscard]] const std::optional<MascotPlacement>& placement() const { return m_placement; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    TourShared& m_shared;
    MascotPictures& m_pictures;
    MascotDirection m_preferred;
    std::optional<QRectF> m_host;
    std::optional<MascotPlacement> m_placement;
};

}  // namespace tambrel::onboarding::ui
