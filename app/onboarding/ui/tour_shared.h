#pragma once

#include <QtCore/QObject>
#include <QtCore/QRectF>
#include <optional>

namespace tambrel::onboarding::ui {

// What the guided tour shares with its bubble, typewriter and mascot, kept by the tour so that
// a bubble built again for the same step goes on where the last one stopped: how many
// characters of the step's text are shown, whether the mascot's mouth is open, and the
// rectangles (in the window's coordinates) of the spotlighted target and of the bubble grown by
// its margin. Each setter announces a change only when the value differs.
class TourShared : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    [[nodiscard]] int revealed() const { return m_revealed; }
    void setRevealed(int count);
    [[nodiscard]] bool mouthOpen() const { return m_mouth; }
    void setMouthOpen(bool open);
    [[nodiscard]] const std::optional<QRectF>& target() const { return m_target; }
    void setTarget(std::optional<QRectF> rect);
    [[nodiscard]] const std::optional<QRectF>& bubble() const { return m_bubble; }
    void setBubble(std::optional<QRectF> rect);

signals:
    void revealedChanged();
    void mouthChanged();
    void rectsChanged();

private:
    int m_revealed = 0;
    bool m_mouth = false;
    std::optional<QRectF> m_target;
    std::optional<QRectF> m_bubble;
};

}  // namespace tambrel::onboarding::ui
