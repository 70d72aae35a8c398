#include "widgets/home_top_bar.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>

#include "shell/color.h"
#include "widgets/icon_action_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

HomeTopBar::HomeTopBar(std::function<void()> editAction, std::function<void()> settingsAction,
                       int panelIndex, QWidget* switcher, std::function<void()> searchAction,
                       QWidget* parent)
    : QWidget(parent), m_edit(std::move(editAction)), m_panel(panelIndex) {
    setObjectName(QStringLiteral("homeTopBar"));
    setSurfaceRole(this, SurfaceRole::Surface);
    setMinimumHeight(60);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 8, 0);
    row->addSpacing(27);  // the mark, painted
    row->addSpacing(8);
    auto* area = new QHBoxLayout();
    if (switcher) {
        switcher->setParent(this);
        area->addWidget(switcher, 0, Qt::AlignLeft | Qt::AlignVCenter);
    }
    area->addStretch(1);
    row->addLayout(area, 1);
    auto add = [&](const QString& tip, IconKind kind, std::function<void()> action,
                   const char* name) {
        auto* b = new IconActionButton(tip, kind, std::move(action), std::nullopt, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIconSize(QSize(20, 20));
        // In the muted text colour of the look in effect, also after the look changes.
        b->setIconColorRole(&shell::ThemeLook::textTertiary);
        row->addWidget(b);
    };
    add(tr("Search (Cmd/Ctrl + K)"), IconKind::Search, std::move(searchAction), "searchButton");
    add(tr("Edit system"), IconKind::Edit, m_edit, "editButton");
    add(tr("Settings"), IconKind::Settings, std::move(settingsAction), "settingsButton");
}

void HomeTopBar::mouseReleaseEvent(QMouseEvent* event) {
    // A tap on the title area, outside the switcher and the buttons, edits the system.
    if (event->button() == Qt::LeftButton && m_edit) m_edit();
}

void HomeTopBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = currentThemeLook();
    // The mark: two cards fanned, the front one filled in the accent with a small diamond on
    // its face (an outline alone would read as an empty button).
    const QRectF mark(12, (height() - 27) / 2.0, 27, 27);
    const QRectF card = mark.adjusted(6, 2, -6, -2);
    p.save();
    p.translate(mark.center());
    p.rotate(-14);
    p.translate(-mark.center());
    p.setPen(QPen(toQColor(shell::withOpacity(look.accent, 0.55)), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(card.translated(-2, 0), 3, 3);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(look.accent));
    p.drawRoundedRect(card.translated(2, 0), 3, 3);
    const QPointF face = card.translated(2, 0).center();
    QPolygonF diamond;
    diamond << face + QPointF(0, -4) << face + QPointF(3, 0) << face + QPointF(0, 4)
            << face + QPointF(-3, 0);
    p.setBrush(toQColor(look.surface));
    p.drawPolygon(diamond);
    const int thickness = look.highContrast ? 2 : 1;
    p.fillRect(QRect(0, height() - thickness, width(), thickness), toQColor(look.border));
}

}  // namespace tambrel::widgets
