#include "widgets/boot_splash.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include "widgets/look.h"
#include "widgets/shimmer_scope.h"
#include "widgets/tool_painters.h"

namespace tambrel::widgets {

BootSplash::BootSplash(DarkLook look, QWidget* parent) : QWidget(parent), m_look(look) {
    setObjectName(QStringLiteral("bootSplash"));
    setAccessibleName(tr("Drawing the cards\u2026"));
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 4) % 360;
        update();
    });
    if (!lookNotifier().reducedMotion()) m_timer.start();
}

void BootSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook look = shell::basePaletteFor(shell::ThemeSlot::Dark, m_look);
    QColor top, middle;
    switch (m_look) {
        case DarkLook::Oled:
            top = QColor(0x1C, 0x14, 0x10);
            middle = QColor(0x0E, 0x0A, 0x08);
            break;
        case DarkLook::Navy:
            top = QColor(0x27, 0x23, 0x20);
            middle = QColor(0x15, 0x16, 0x1F);
            break;
        case DarkLook::Warm:
            top = QColor(0x32, 0x22, 0x17);
            middle = QColor(0x24, 0x1A, 0x13);
            break;
    }
    QLinearGradient backdrop(0, 0, 0, height());
    backdrop.setColorAt(0, top);
    backdrop.setColorAt(0.32, middle);
    backdrop.setColorAt(0.62, toQColor(look.background));
    backdrop.setColorAt(1, toQColor(look.background));
    p.fillRect(rect(), backdrop);

    const double blockHeight = 156 + 24 + 34 + 8 + 18;
    const QPointF centre(width() / 2.0, (height() - blockHeight) / 2.0 + 78);
    // The app mark: a rounded card with the accent's glow, in two turning rings.
    const QRectF mark(centre.x() - 48, centre.y() - 48, 96, 96);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 115));
    p.drawRoundedRect(mark.translated(0, 12), 24, 24);
    p.setBrush(toQColor(look.surface));
    p.setPen(QPen(toQColor(look.border), 1));
    p.drawRoundedRect(mark, 24, 24);
    p.setPen(QPen(toQColor(look.accent), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(mark.adjusted(30, 22, -30, -22), 5, 5);
    const int turn = lookNotifier().reducedMotion() ? 0 : m_angle;
    // Two arcs turn around the mark, the outer one the other way.
    const struct {
        double side;
        double opacity;
        int degrees;
    } arcs[] = {{148, 0.5, -turn}, {124, 1.0, turn}};
    for (const auto& arc : arcs) {
        p.save();
        p.translate(centre);
        p.rotate(arc.degrees);
        p.translate(-arc.side / 2, -arc.side / 2);
        LoadingArcPainter(toQColor(shell::withOpacity(look.accent, arc.opacity)))
            .paint(p, QSizeF(arc.side, arc.side));
        p.restore();
    }

    QFont name = fontFor(currentThemeData().text.style(shell::TextRole::HeadlineMedium));
    name.setPixelSize(28);
    name.setWeight(QFont::DemiBold);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    p.setFont(name);
    p.setPen(toQColor(look.textPrimary));
    const double textTop = centre.y() + 78 + 24;
    // The product's name, the same in every language.
    p.drawText(QRectF(0, textTop, width(), 34), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("Tambrel"));
    QFont caption = fontFor(currentThemeData().text.style(shell::TextRole::BodyMedium));
    caption.setPixelSize(13);
    caption.setWeight(QFont::Medium);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(caption);
    p.setPen(toQColor(look.textSecondary));
    p.drawText(QRectF(0, textTop + 34 + 8, width(), 20), Qt::AlignHCenter | Qt::AlignTop,
               tr("Drawing the cards\u2026"));
}

}  // namespace tambrel::widgets
