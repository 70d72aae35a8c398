/*
 * Draws one icon at a fixed square size and picks its colour at paint time, so that a change of
 * look needs no more than the repaint connected in the constructor.
 */
#include "widgets/system_kind_icon.h"

#include <QtGui/QPainter>

#include "widgets/look.h"

namespace tambrel::widgets {

SystemKindIcon::SystemKindIcon(int kindIndex, int size, std::optional<shell::Argb> color,
                               QWidget* parent)
    : QWidget(parent), m_kind(kindIndex), m_size(size), m_color(color) {
    setFixedSize(size, size);
    connect(&lookNotifier(), &LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

void SystemKindIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A colour given at construction wins over the look's.
    const shell::Argb color = m_color.value_or(currentThemeLook().textTertiary);
    p.drawPixmap(0, 0, iconPixmap(iconKind(), toQColor(color), m_size, devicePixelRatioF()));
}

}  // namespace tambrel::widgets
