/*
 * Ties two widgets to a card drag: one reserves room at the bottom of the drop overlay, the other
 * takes dropped cards. The inset finds its layer by walking up its parents when shown, and each
 * change of layer goes through one method that withdraws the old entry before adding the new. The
 * card zone hands its rules to its base class as callbacks, and derives its text, height and
 * painting from the hover state and the compact flag, so a change of either must be followed by a
 * refresh.
 */
#include "widgets/drop_zone_areas.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QVBoxLayout>
#include <utility>

#include "widgets/drop_zone_layer.h"
#include "widgets/look.h"

namespace tambrel::widgets {

DropZoneInset::DropZoneInset(QWidget* child, double inset, QWidget* parent)
    : QWidget(parent), m_child(child), m_inset(inset) {
    // A layout rather than a set geometry, so that the inset is as tall as its child asks to be
    // where a layout of its own places it.
    auto* fill = new QVBoxLayout(this);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->setSpacing(0);
    // The layout makes the child a child of this widget, which then deletes it.
    if (m_child != nullptr) fill->addWidget(m_child);
}

// The layer keys insets by this address, so the entry has to go before the address does. The hide
// override can't be relied on here, as it is no longer reached once the base destructor runs.
DropZoneInset::~DropZoneInset() { attach(nullptr); }

DropZoneLayer* DropZoneInset::layer() const { return m_layer.data(); }

void DropZoneInset::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    attach(DropZoneLayer::of(this));
}

void DropZoneInset::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    attach(nullptr);
}

void DropZoneInset::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Changing the parent hides a widget, so the layer is usually dropped here and looked up again
    // by the next show event.
    if (event->type() == QEvent::ParentChange)
        attach(isVisible() ? DropZoneLayer::of(this) : nullptr);
}

// Repeated show events end at the first test. If the old layer has been deleted, the guarded
// pointer is null and there is nothing to withdraw; 0 removes the entry from a layer that still
// lives.
void DropZoneInset::attach(DropZoneLayer* layer) {
    if (layer == m_layer) return;
    if (m_layer) m_layer->setInset(this, 0);
    m_layer = layer;
    if (m_layer) m_layer->setInset(this, m_inset);
}

bool pinnedZoneAccepts(graph::CardKind kind) {
    return kind == graph::CardKind::Tag || kind == graph::CardKind::JournalEntry;
}

PinnedCardDropZone::PinnedCardDropZone(bool compact,
                                       std::function<void(const graph::CardRef&)> onDropped,
                                       QWidget* parent)
    : CardDropTarget(parent), m_compact(compact), m_onDropped(std::move(onDropped)) {
    // The carry kind is tested first, since the card reference matters only when a card is
    // carried.
    setAccept([](const Carried& c) {
        return c.kind == CarryKind::Card && pinnedZoneAccepts(c.card.ref.kind);
    });
    setVerbFor([](const Carried&, QPointF, QSizeF) {
        return DropVerb{
            .label = tr("Drop into deck"), .rect = std::nullopt, .shape = VerbShape::Fill};
    });
    setOnDrop([this](const Carried& c, const DropVerb&) {
        if (m_onDropped) m_onDropped(c.card.ref);
    });
    connect(this, &CardDropTarget::hoverChanged, this, &PinnedCardDropZone::refresh);
    // Colours are read from the look at each paint, so a repaint is enough and the height stays.
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, qOverload<>(&QWidget::update));
    refresh();
}

void PinnedCardDropZone::setCompact(bool compact) {
    if (compact == m_compact) return;
    m_compact = compact;
    refresh();
}

QString PinnedCardDropZone::text() const {
    if (hover()) return tr("Drop into deck");
    return m_compact ? QString() : tr("Drop zone");
}

QSize PinnedCardDropZone::sizeHint() const {
    // Must be the same condition under which the text is empty, or the box would be painted into
    // the 4 high gap.
    if (m_compact && !hover()) return {0, kCompactHeight};
    // A font 16 high gives 16 + 2 × (8 + 4) = 40.
    return {0, fontMetrics().height() + 2 * (kMarginY + kPaddingY)};
}

void PinnedCardDropZone::refresh() {
    setFixedHeight(sizeHint().height());
    // Outside compact mode a hover changes the text and colours but not the height, so the resize
    // alone might not repaint.
    update();
}

void PinnedCardDropZone::paintEvent(QPaintEvent*) {
    if (text().isEmpty()) return;
    const shell::ThemeLook& look = currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    QColor accent = toQColor(look.accent);
    if (hover()) {
        QColor fill = accent;
        fill.setAlphaF(0.08F);
        painter.fillPath(shape, fill);
        accent.setAlphaF(0.55F);
        painter.setPen(QPen(accent, 1));
    } else {
        QColor outline = toQColor(look.border);
        outline.setAlphaF(0.25F);
        painter.setPen(QPen(outline, 1));
    }
    painter.drawPath(shape);
    QFont font = painter.font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    painter.setFont(font);
    painter.setPen(toQColor(look.textSecondary));
    // Taking off margins and padding leaves exactly one font height for the text.
    painter.drawText(box.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY), Qt::AlignCenter,
                     text());
}

}  // namespace tambrel::widgets
