#pragma once

#include <functional>

#include "core/clock.h"
#include "widgets/card_drop_target.h"

namespace tambrel::table::ui {

// A control that acts when a drag rests on it: a dragged item held over it for the hover delay
// (550 ms) without leaving or being dropped runs `onOpen` once. Moving about inside it does not
// restart the wait; leaving and coming back does. It never takes the dragged item: a drop on it
// only ends the wait. The control itself is its content, drawn unchanged.
//
// Drags reach it through the drop-zone layer above it (widgets::DropZoneLayer), like every
// card drop target. Requires: `clock` outlives the target. UI thread only.
class HoverStepTarget : public widgets::CardDropTarget {
    Q_OBJECT
public:
    static constexpr int kHoverDelayMs = 550;

    HoverStepTarget(Clock& clock, QWidget* control, std::function<void()> onOpen,
                    QWidget* parent = nullptr);
    ~HoverStepTarget() override;

    // Only items this test accepts start the wait; none accepts everything.
    void setAccepts(std::function<bool(const widgets::Carried&)> accepts) {
        m_accepts = std::move(accepts);
    }
    [[nodiscard]] bool isWaiting() const { return m_timer != 0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void cancelWait();

    Clock& m_clock;
    std::function<void()> m_onOpen;
    std::function<bool(const widgets::Carried&)> m_accepts;
    Clock::TimerId m_timer = 0;
};

}  // namespace tambrel::table::ui
