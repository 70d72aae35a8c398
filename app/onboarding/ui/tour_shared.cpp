#include "onboarding/ui/tour_shared.h"

namespace tambrel::onboarding::ui {

void TourShared::setRevealed(int count) {
    if (count == m_revealed) return;
    m_revealed = count;
    emit revealedChanged();
}

void TourShared::setMouthOpen(bool open) {
    if (open == m_mouth) return;
    m_mouth = open;
    emit mouthChanged();
}

void TourShared::setTarget(std::optional<QRectF> rect) {
    if (rect == m_target) return;
    m_target = rect;
    emit rectsChanged();
}

void TourShared::setBubble(std::optional<QRectF> rect) {
    if (rect == m_bubble) return;
    m_bubble = rect;
    emit rectsChanged();
}

}  // namespace tambrel::onboarding::ui
