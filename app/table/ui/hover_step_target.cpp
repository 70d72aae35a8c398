/*
 * Turns a resting drag into a callback: the accept test starts a clock timer on an accepted drag,
 * and leaving, dropping or destroying the target cancels it through cancelWait().
 */
#include "table/ui/hover_step_target.h"

#include <QtCore/QPointer>

namespace tambrel::table::ui {

HoverStepTarget::HoverStepTarget(Clock& clock, QWidget* control, std::function<void()> onOpen,
                                 QWidget* parent)
    : CardDropTarget(parent), m_clock(clock), m_onOpen(std::move(onOpen)) {
    setContent(control);
    setSizePolicy(control->sizePolicy());
    setAccept([this](const widgets::Carried& carried) {
        if (m_accepts && !m_accepts(carried)) return false;
        // A nonzero id means a wait is running, and further calls of the test leave it as it is.
        if (m_timer == 0) {
            QPointer<HoverStepTarget> self(this);
            m_timer = m_clock.startTimer(kHoverDelayMs, [self] {
                if (!self) return;
                // Cleared before the callback, so isWaiting() is already false inside it.
                self->m_timer = 0;
                if (self->m_onOpen) self->m_onOpen();
            });
        }
        return true;
    });
    setOnLeave([this] { cancelWait(); });
    setOnDrop([this](const widgets::Carried&, const widgets::DropVerb&) { cancelWait(); });
}

HoverStepTarget::~HoverStepTarget() { cancelWait(); }

// Zero stands for no timer, so calling this twice or before any drag does nothing.
void HoverStepTarget::cancelWait() {
    if (m_timer != 0) m_clock.cancelTimer(m_timer);
    m_timer = 0;
}

QSize HoverStepTarget::sizeHint() const {
    return content() ? content()->sizeHint() : CardDropTarget::sizeHint();
}

QSize HoverStepTarget::minimumSizeHint() const {
    return content() ? content()->minimumSizeHint() : CardDropTarget::minimumSizeHint();
}

}  // namespace tambrel::table::ui
