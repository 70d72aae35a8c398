/*
 * Draws a zone's header from a dot, a shortened label, an optional swap button and a divider.
 * ZoneHeaderRow wraps one ZoneLabel, adding the insets, text style and an optional trailing
 * widget. Each resize cuts the stored full text again, and the divider takes the width left over.
 * Swaps come from the button's click, taps from a left release that reaches the label.
 */
#include "widgets/zone_header_row.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "shell/theme_look.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// The divider: a line across the middle of the space left.
class ZoneDivider final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& look = currentThemeLook();
        const int thickness = look.highContrast ? 2 : 1;
        QPainter p(this);
        // Integer division picks the row: at height 24, a 1-pixel or a 2-pixel line starts at y =
        // 11.
        p.fillRect(QRect(0, (height() - thickness) / 2, width(), thickness), toQColor(look.border));
    }
};

}  // namespace

ZoneLabel::ZoneLabel(QString label, shell::Argb dotColor, std::function<void()> onSwap,
                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_text(std::move(label)), m_dot(dotColor), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("zoneLabel"));
    auto* row = new QHBoxLayout(this);
    // The left margin leaves the dot its 6 pixels plus an 8-pixel gap; paintEvent draws there, as
    // the dot is not a child widget.
    row->setContentsMargins(kDot + 8, 0, 0, 0);
    row->setSpacing(8);
    m_label = new QLabel;
    m_label->setObjectName(QStringLiteral("zoneLabelText"));
    // Carries the full text, so assistive tools still get the whole label when the visible one is
    // cut.
    m_label->setAccessibleName(m_text);
    // The label is cut to fit rather than widening the row.
    m_label->setMinimumWidth(1);
    row->addWidget(m_label);
    if (onSwap) {
        m_swap = new QToolButton;
        m_swap->setObjectName(QStringLiteral("zoneSwap"));
        m_swap->setIcon(icon(IconKind::Swap, toQColor(currentThemeLook().textTertiary), 14));
        m_swap->setAutoRaise(true);
        m_swap->setToolTip(tr("Swap"));
        m_swap->setAccessibleName(tr("Swap"));
        connect(m_swap, &QToolButton::clicked, this, [action = std::move(onSwap)] { action(); });
        row->addWidget(m_swap);
    }
    m_divider = new ZoneDivider;
    m_divider->setMinimumWidth(8);
    m_divider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_divider, 1);
    if (m_onTap) setCursor(Qt::PointingHandCursor);
    elide();
}

QString ZoneLabel::shownText() const { return m_label->text(); }

// Starts from m_text, not from the text on show, so a label that was cut grows back when the row
// widens. At width 300 the text gets at most 210 pixels. At width 0 nothing is cut and the cap is
// lifted.
void ZoneLabel::elide() {
    const int room = std::max(0, static_cast<int>(width() * kMaxLabelShare));
    const QFontMetrics metrics(m_label->font());
    const QString text = width() > 0 ? metrics.elidedText(m_text, Qt::ElideRight, room) : m_text;
    m_label->setText(text);
    m_label->setMaximumWidth(width() > 0 ? room : QWIDGETSIZE_MAX);
}

void ZoneLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elide();
}

void ZoneLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(m_dot));
    // Dividing by 2.0 keeps the half pixel: at height 25 the dot starts at y = 9.5, still centred.
    p.drawEllipse(QRectF(0, (height() - kDot) / 2.0, kDot, kDot));
}

// Releases over the text or the divider arrive here too, because those children ignore mouse
// events, while the swap button consumes its own. Without a tap action, or for another button, the
// base class ignores the event and the parent may have it.
void ZoneLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (m_onTap && event->button() == Qt::LeftButton) {
        m_onTap();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// The label is created without a parent; addWidget below hands it, and any trailing widget, to
// this row, which then deletes them. The fallback accent is read once, at construction.
ZoneHeaderRow::ZoneHeaderRow(QString label, std::optional<shell::Argb> dotColor, bool compact,
                             QWidget* trailing, std::function<void()> onSwap,
                             std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      m_zone(new ZoneLabel(std::move(label), dotColor.value_or(currentThemeLook().accent),
                           std::move(onSwap), std::move(onTap))) {
    setObjectName(QStringLiteral("zoneHeaderRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, compact ? 6 : 14, 8, compact ? 2 : 6);
    row->setSpacing(8);
    setTextStyle(m_zone->labelView(), shell::TextRole::LabelSmall, -1, 700, 1.2);
    setTextRole(m_zone->labelView(), TextColorRole::Tertiary);
    // Stretch 1 gives the label all the spare width, so the trailing widget keeps its own size at
    // the right edge.
    row->addWidget(m_zone, 1);
    if (trailing != nullptr) row->addWidget(trailing, 0, Qt::AlignVCenter);
}

}  // namespace tambrel::widgets
