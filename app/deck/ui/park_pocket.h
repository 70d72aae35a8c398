#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "widgets/card_drop_target.h"

class QVariantAnimation;

namespace tambrel::widgets {
class DropZoneLayer;
class DropZoneLayerHost;
}  // namespace tambrel::widgets

namespace tambrel::deck::ui {

// The screen-wide picture of a drag, laid by the layer host over everything: the drop overlay
// (the active zone, dimming around it for a carried container), faded in while something is
// carried. Transparent for the mouse.
class DropFeedbackOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 160;

    DropFeedbackOverlay(widgets::DropZoneLayer& layer, QWidget* parent = nullptr);
    [[nodiscard]] double opacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QPointer<widgets::DropZoneLayer> m_layer;
    double m_opacity = 0;
    bool m_shown = false;
    QVariantAnimation* m_fade = nullptr;
};

// The pocket at the bottom right that puts a carried card on the side deck: shown (sliding up)
// only while the carried thing can be parked; a drop target naming "Park" with the well shape.
// It fills its host and places its pocket box itself; only the box takes pointer input.
class ParkPocket : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWidth = 264;
    static constexpr double kHeight = 132;
    static constexpr double kRightMargin = 24;
    static constexpr int kSlideMs = 240;
    static constexpr int kPillPopMs = 140;
    static constexpr double kPillHoverScale = 1.08;
    static constexpr double kPillRise = 0.62;

    ParkPocket(widgets::DropZoneLayer& layer, QWidget* parent = nullptr);

    [[nodiscard]] bool canPark() const;
    [[nodiscard]] widgets::CardDropTarget* target() const { return m_target; }
    // The pocket box in this widget's coordinates where it rests while it can park.
    [[nodiscard]] QRectF restingBox() const;
    [[nodiscard]] bool isHovered() const { return m_target->hover().has_value(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Face;
    void follow();
    void place();

    QPointer<widgets::DropZoneLayer> m_layer;
    widgets::CardDropTarget* m_target;
    Face* m_face;
    double m_slide = 0;  // 0 hidden below, 1 in place
    bool m_shown = false;
    QVariantAnimation* m_slider = nullptr;
};

// Adds the drop overlay and the park pocket to a layer host, over its content.
void installDragFeedback(widgets::DropZoneLayerHost& host);

}  // namespace tambrel::deck::ui
