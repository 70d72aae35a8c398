#include "widgets/readable_width_box.h"

#include <QtCore/QEvent>
#include <algorithm>
#include <cmath>

namespace tambrel::widgets {

int ReadableWidthBox::childWidth(int width, int minimum, int maximum, int breakpoint) {
    if (width < breakpoint) return width;
    const double golden = 0.6180339887 * width;
    return static_cast<int>(std::lround(std::clamp(golden, double(minimum), double(maximum))));
}

ReadableWidthBox::ReadableWidthBox(QWidget* child, int minimum, int maximum, int breakpoint,
                                   QWidget* parent)
    : QWidget(parent), m_child(child), m_min(minimum), m_max(maximum), m_breakpoint(breakpoint) {
    m_child->setParent(this);
    // A scroll area reads the size policy, not hasHeightForWidth, to learn that this box's
    // height follows its width: without it a column of wrapped text got its unwrapped height
    // and squeezed what came below.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The box has no layout of its own: when the child's layout changes (a section shown, an
    // editor stacking its preview), whoever holds the box must ask it for its size again.
    m_child->installEventFilter(this);
}

bool ReadableWidthBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_child && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QWidget::eventFilter(watched, event);
}

QSize ReadableWidthBox::sizeHint() const { return m_child->sizeHint(); }

QSize ReadableWidthBox::minimumSizeHint() const { return {0, m_child->minimumSizeHint().height()}; }

int ReadableWidthBox::heightForWidth(int width) const {
    const int h = m_child->heightForWidth(childWidth(width, m_min, m_max, m_breakpoint));
    return h >= 0 ? h : m_child->sizeHint().height();
}

void ReadableWidthBox::resizeEvent(QResizeEvent*) {
    const int w = std::min(width(), childWidth(width(), m_min, m_max, m_breakpoint));
    m_child->setGeometry((width() - w) / 2, 0, w, height());
}

}  // namespace tambrel::widgets
