/*
 * Paints a fixed-size warning icon, looking up its colour in the current look at each paint, so
 * that a look change needs no more than a repaint.
 */
#include "widgets/warning_sign.h"

#include <QtGui/QPainter>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

WarningSign::WarningSign(QWidget* parent, shell::Argb shell::ThemeLook::*colour, int size)
    : QWidget(parent), m_colour(colour), m_size(size) {
    setObjectName(QStringLiteral("warningSign"));
    setFixedSize(size, size);
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, qOverload<>(&QWidget::update));
}

void WarningSign::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // The device pixel ratio is passed so that the icon suits the screen it is on.
    painter.drawPixmap(0, 0,
                       iconPixmap(IconKind::Warning, toQColor(currentThemeLook().*m_colour), m_size,
                                  devicePixelRatioF()));
}

}  // namespace tambrel::widgets
