/*
 * Shows the newest end of the side deck's card list as an overlapping fan on a bottom edge, or a
 * small tab when there are no cards to fan. A store change or new counts run rebuild(), which
 * replaces the child widgets; place() then works out targets and jumps or springs to them, and
 * layoutCards() turns the current places into geometry. m_cards, m_sources and m_shown share one
 * index and are refilled together. Hover and taps go through place(), while a carried card slides
 * the whole fan away on a second tween.
 */
#include "deck/ui/side_deck_fan.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>
#include <cmath>
#include <map>

#include "core/state/state_container.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "deck/side_deck_store.h"
#include "graph/color_hex.h"
#include "table/table_motion.h"
#include "widgets/card_drag_source.h"
#include "widgets/drop_zone_layer.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QColor look(shell::Argb shell::ThemeLook::*field) {
    // Read from the current theme on each call, so a repaint after a theme change uses the new
    // colour.
    return widgets::toQColor(widgets::currentThemeLook().*field);
}

// Black or white, whichever reads on `background`.
QColor inkOn(const QColor& background) {
    // HSL lightness is the mean of the largest and smallest channel. For 0xFFCA28 that is (255 +
    // 40) / 510, about 0.58, so the ink is white.
    return background.lightnessF() > 0.6 ? QColor(Qt::black) : QColor(Qt::white);
}

// A small pair of scissors.
void paintScissors(QPainter& p, const QRectF& box, const QColor& color) {
    p.save();
    p.setPen(QPen(color, 1.2));
    p.setBrush(Qt::NoBrush);
    // Two rings at the bottom are the handles, and each blade runs from above its ring to the
    // opposite top corner. A box 10 wide gives rings of radius 2.
    const double r = box.width() * 0.2;
    p.drawEllipse(QPointF(box.left() + r, box.bottom() - r), r, r);
    p.drawEllipse(QPointF(box.right() - r, box.bottom() - r), r, r);
    p.drawLine(QPointF(box.left() + r * 1.6, box.bottom() - r * 1.8), box.topRight());
    p.drawLine(QPointF(box.right() - r * 1.6, box.bottom() - r * 1.8), box.topLeft());
    p.restore();
}

}  // namespace

QString sideDeckLabel(int total, int conflicts) {
    // The total is expected to include the conflicts, as rebuild() passes it: 3 with 1 conflict
    // reads "Side deck, 3 items, 1 to resolve".
    if (total <= 0) return SideDeckFan::tr("Side deck, empty");
    QString text = SideDeckFan::tr("Side deck, %1 item%2")
                       .arg(total)
                       .arg(total == 1 ? QString() : QStringLiteral("s"));
    if (conflicts > 0) text += SideDeckFan::tr(", %1 to resolve").arg(conflicts);
    return text;
}

FanGeometry fanGeometry(int n, bool expanded, double bottomInset) {
    const double spacing = expanded ? 44 : 26;
    const double peek = expanded ? 64 : 22;
    // The 48 is a margin of 24 on each side, which fanCardPlace and fanHoverIndex rely on. max()
    // keeps the width from shrinking below one card when n is 0. With no inset the height is 30 +
    // 22 = 52 closed and 104 expanded.
    const double width = spacing * std::max(0, n - 1) + SideDeckFanCard::kWidth + 48;
    const double height = expanded ? 104 + bottomInset : 30 + peek + bottomInset;
    return {spacing, peek, width, height};
}

FanCardPlace fanCardPlace(int index, int n, bool expanded, bool hovered, double bottomInset) {
    const FanGeometry g = fanGeometry(n, expanded, bottomInset);
    // Distance from the middle of the fan, in cards: -2 to 2 for five cards, and halves for an
    // even count. The drop grows with its square, so the end cards of five sit 1.6 x 4 = 6.4 lower
    // and the row forms an arc.
    const double offset = index - (n - 1) / 2.0;
    const double drop = 1.6 * offset * offset;
    FanCardPlace place{};
    place.left = 24 + g.spacing * index;
    // Measured from the fan's bottom edge to the card's own bottom edge. Taking the height off the
    // peek puts the card's top peek pixels above the edge, before the drop; a hovered card stands
    // with its bottom 6 above the edge instead.
    place.bottom = (hovered ? 6 : g.peek - SideDeckFanCard::kHeight) - drop + bottomInset;
    place.scale = hovered ? 1.14 : 1.0;
    place.turns = hovered ? 0.0 : 0.012 * offset;
    return place;
}

int fanHoverIndex(double x, int n, bool expanded) {
    // Also keeps the clamp below valid, since its upper bound would be -1 for an empty fan.
    if (n <= 0) return 0;
    const FanGeometry g = fanGeometry(n, expanded, 0);
    const double row = g.spacing * (n - 1) + SideDeckFanCard::kWidth;
    // Takes off the margin of 24 and half a card, which leaves the distance from the first card's
    // centre. Expanded, 60 pixels past that centre is 60 / 44 = 1.36, so card 1. Points in the
    // margins go to the end cards.
    const double at = (x - (g.width - row) / 2 - SideDeckFanCard::kWidth / 2.0) / g.spacing;
    return std::clamp(static_cast<int>(std::lround(at)), 0, n - 1);
}

// Pixels per second with y growing downwards, so a flick up is negative; exactly -80 is not
// enough.
bool opensByFling(double velocityY) { return velocityY < -80; }

std::vector<SideDeckItem> fannedItems(const std::vector<SideDeckItem>& items) {
    std::vector<SideDeckItem> cards;
    for (const auto& item : items) {
        if (item.kind == SideDeckItemKind::Card && item.ref) cards.push_back(item);
    }
    // Keeps the last seven in their order: of ten cards the first three go. The size test is
    // needed because end() - 7 would lie before the start of a shorter list.
    if (cards.size() >= 8) cards.erase(cards.begin(), cards.end() - 7);
    return cards;
}

widgets::CarriedCard parkedCardRefOf(const SideDeckItem& item) {
    return widgets::CarriedCard::parked(item.id, item.ref, item.sourceAddress.value_or(""));
}

QColor sideDeckItemColor(const SideDeckItem& item) {
    // Held in a local because the view passed on points into it. An empty text goes on as no
    // colour at all.
    const std::string text = item.colorText();
    return widgets::toQColor(
        graph::colorFromHex(text.empty() ? std::nullopt : std::optional<std::string_view>(text)));
}

// ---- Fan card ---------------------------------------------------------------------------

SideDeckFanCard::SideDeckFanCard(SideDeckItem item, QColor color, QWidget* parent)
    : QWidget(parent), m_item(std::move(item)), m_color(std::move(color)) {
    // Sized to the part of it that shows above the fan's bottom edge; it draws itself whole.
    resize(kWidth, kHeight);
    // The painted card shows just an initial until it is highlighted, so the full title is given
    // here as well.
    setAccessibleName(toQString(m_item.title()));
    setToolTip(toQString(m_item.title()));
}

QString SideDeckFanCard::initialOf(const QString& title) {
    if (title.isEmpty()) return QStringLiteral("?");
    // A character outside the basic plane takes two QChars, and cutting after one would leave half
    // a character.
    return title.left(title.at(0).isHighSurrogate() ? 2 : 1).toUpper();
}

void SideDeckFanCard::setHighlighted(bool highlighted) {
    // place() sets this on every card each time, so unchanged cards skip the repaint.
    if (m_highlighted == highlighted) return;
    m_highlighted = highlighted;
    update();
}

void SideDeckFanCard::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the card is no tap. A handled tap does not reach the base class, which
    // would ignore the event and let it travel on to the parent widgets.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_tap) {
        m_tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SideDeckFanCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Taken from the width because layoutCards() cuts the height to the visible part. Everything
    // below is drawn in unscaled card units, and what lies past the bottom is clipped.
    const double scale = width() / static_cast<double>(kWidth);
    p.scale(scale, scale);
    const QRectF box = QRectF(0, 0, kWidth, kHeight).adjusted(1, 1, -1, -1);
    QPainterPath outline;
    outline.addRoundedRect(box, 10, 10);
    // The theme's surface goes under the tint, which at 0.12 would hardly hide the neighbouring
    // card by itself.
    p.fillPath(outline, look(&shell::ThemeLook::surface));
    p.fillPath(outline, withAlpha(m_color, m_highlighted ? 0.22 : 0.12));
    p.setPen(QPen(withAlpha(m_color, m_highlighted ? 0.9 : 0.45), m_highlighted ? 1.4 : 1.0));
    p.drawPath(outline);

    // Placed at the left because a later card is stacked over the earlier one. The disc ends at 1
    // + 7 + 18 = 26, just the spacing of the closed fan, so the next card does not cover it.
    const QRectF disc(box.left() + 7, box.top() + 7, 18, 18);
    const QColor fill = withAlpha(m_color, 0.85);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(disc);
    QFont initial = font();
    initial.setPixelSize(10);
    initial.setBold(true);
    p.setFont(initial);
    p.setPen(inkOn(m_color));
    p.drawText(disc, Qt::AlignCenter, initialOf(toQString(m_item.title())));
    if (m_item.op == SideDeckOp::Cut) {
        paintScissors(p, QRectF(box.right() - 17, box.top() + 11, 10, 10),
                      look(&shell::ThemeLook::textSecondary));
    }
    // Title and source belong to the raised card alone; on the others they would mostly be
    // covered.
    if (!m_highlighted) return;
    QFont title = font();
    title.setPixelSize(11);
    title.setWeight(QFont::DemiBold);
    QFont source = font();
    source.setPixelSize(9);
    const bool named = m_item.sourceSystemName.has_value();
    // Leaves 12 pixels at the bottom for the source line when there is one.
    const QRectF text(box.left() + 6, box.top() + 30, box.width() - 12,
                      box.height() - 36 - (named ? 12 : 0));
    p.setFont(title);
    p.setPen(look(&shell::ThemeLook::textPrimary));
    // Cut to the length of about two lines before wrapping. The 8 taken off allows for room lost
    // where a word moves to the next line.
    const QString shown = QFontMetrics(title).elidedText(toQString(m_item.title()), Qt::ElideRight,
                                                         text.width() * 2 - 8);
    p.drawText(text, Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, shown);
    if (named) {
        p.setFont(source);
        p.setPen(look(&shell::ThemeLook::textSecondary));
        const QRectF line(text.left(), text.bottom(), text.width(), 12);
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(source).elidedText(toQString(*m_item.sourceSystemName),
                                                   Qt::ElideRight, static_cast<int>(line.width())));
    }
}

// ---- Overflow chip ----------------------------------------------------------------------

SideDeckOverflowChip::SideDeckOverflowChip(int count, bool conflicts, QWidget* parent)
    : QWidget(parent), m_count(count), m_conflicts(conflicts) {
    setAccessibleName(text());
    // Moves and clicks over the chip reach the fan beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString SideDeckOverflowChip::text() const {
    return QStringLiteral("+") + QString::number(m_count);
}

QSize SideDeckOverflowChip::sizeHint() const {
    // The same font as in paintEvent, or the number would not fit; the 14 is padding for both
    // sides.
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    return {QFontMetrics(f).horizontalAdvance(text()) + 14, 18};
}

void SideDeckOverflowChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = look(&shell::ThemeLook::accent);
    // Half a pixel in on each side, so the 1 pixel outline falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(m_conflicts ? withAlpha(accent, 0.2) : look(&shell::ThemeLook::surface));
    p.setPen(QPen(m_conflicts ? accent : withAlpha(look(&shell::ThemeLook::border), 0.4), 1));
    p.drawRoundedRect(box, 8, 8);
    QFont f = font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(m_conflicts ? accent : look(&shell::ThemeLook::textSecondary));
    p.drawText(box, Qt::AlignCenter, text());
}

// ---- Compact header ---------------------------------------------------------------------

SideDeckCompactHeader::SideDeckCompactHeader(QString label, int count, bool conflicts,
                                             std::function<void()> open, QWidget* parent)
    : QAbstractButton(parent), m_count(count), m_conflicts(conflicts), m_open(std::move(open)) {
    setObjectName(QStringLiteral("sideDeckCompactHeader"));
    setToolTip(tr("Side deck"));
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The base class may also send clicked for the release that ended a fling, and that
        // release has opened the deck already.
        if (m_flung) return;
        if (m_open) m_open();
    });
}

QSize SideDeckCompactHeader::sizeHint() const { return {m_count > 0 ? 100 : 72, 44}; }

void SideDeckCompactHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = look(&shell::ThemeLook::accent);
    const QColor bar = m_conflicts ? accent : withAlpha(look(&shell::ThemeLook::border), 0.8);
    // A throwaway chip, used to measure the count and then to paint it, so the tab and the fan
    // show the same chip.
    SideDeckOverflowChip chip(m_count, m_conflicts);
    const QSize chipSize = chip.sizeHint();
    // The bar is 40 wide, with a gap of 6 before the chip. A chip of 26 makes a row of 72, which
    // starts at 14 in a tab of 100.
    const double rowWidth = 40 + (m_count > 0 ? 6 + chipSize.width() : 0);
    const double left = (width() - rowWidth) / 2;
    const double middle = height() - 6 - chipSize.height() / 2.0;
    // A surface under the bar, so the tab reads over any page.
    p.setPen(QPen(withAlpha(look(&shell::ThemeLook::border), 0.6), 1));
    p.setBrush(look(&shell::ThemeLook::surfaceHigh));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(left, middle - 2.5, 40, 5), 3, 3);
    if (m_count > 0) {
        p.translate(left + 46, middle - chipSize.height() / 2.0);
        // The chip was never laid out, so it needs its size before it is rendered. Leaving out the
        // window background flag keeps a filled rectangle from showing around its round corners.
        chip.resize(chipSize);
        chip.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
}

void SideDeckCompactHeader::mousePressEvent(QMouseEvent* event) {
    m_pressAt = event->globalPosition();
    m_pressTime = event->timestamp();
    // Each press starts afresh, or a fling would block the clicks after it.
    m_flung = false;
    QAbstractButton::mousePressEvent(event);
}

void SideDeckCompactHeader::mouseReleaseEvent(QMouseEvent* event) {
    // At least one millisecond, so a press and release with the same timestamp do not divide by
    // zero.
    const double seconds = std::max<quint64>(1, event->timestamp() - m_pressTime) / 1000.0;
    const double velocity = (event->globalPosition().y() - m_pressAt.y()) / seconds;
    const bool moved = std::abs(event->globalPosition().y() - m_pressAt.y()) > 8;
    // Going 20 pixels up in 100 ms is -200 per second and opens. A tremble of 2 pixels in 10 ms
    // has the same speed, which is why the distance must be over 8 too.
    if (moved && opensByFling(velocity)) {
        m_flung = true;
        // The base class still has to see the release to let the button up; m_flung is set before
        // it so that the click is ignored.
        QAbstractButton::mouseReleaseEvent(event);
        if (m_open) m_open();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// ---- Fan ---------------------------------------------------------------------------------

SideDeckFan::SideDeckFan(state::Container& container, std::function<void()> open, Clock& clock,
                         QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_open(std::move(open)),
      m_clock(clock),
      m_tween(clock),
      m_slideTween(clock) {
    setObjectName(QStringLiteral("sideDeckFan"));
    // Without tracking, move events come while a button is held down and hovering would pick no
    // card.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // Spelled out from the global namespace, since a bare ui:: in here means tambrel::deck::ui.
    auto* binding = new ::tambrel::ui::ProviderBinding(this, container);
    binding->rebuildOn([this] { rebuild(); }, sideDeckProvider);
}

SideDeckFan::~SideDeckFan() = default;

void SideDeckFan::setCounts(int conflicts, int templates) {
    if (conflicts == m_conflicts && templates == m_templates) return;
    m_conflicts = conflicts;
    m_templates = templates;
    rebuild();
}

QSize SideDeckFan::targetSize() const {
    if (m_cards.empty()) return m_header ? m_header->sizeHint() : QSize(72, 44);
    const FanGeometry g = fanGeometry(static_cast<int>(m_cards.size()), m_expanded, 0);
    return {static_cast<int>(std::ceil(g.width)), static_cast<int>(std::ceil(g.height))};
}

// m_box is valid while a tween is between two sizes, so a layout that asks then gets the size in
// motion and not the final one.
QSize SideDeckFan::sizeHint() const { return m_box.isValid() ? m_box : targetSize(); }

void SideDeckFan::resizeBox(QSize size) {
    if (this->size() == size) return;
    resize(size);
    // Sent after the resize and for a real change alone, so a listener reads the new size.
    emit sizeChanged();
}

void SideDeckFan::rebuild() {
    // The running tween writes into m_shown for the old cards, so it must end before the lists are
    // replaced.
    m_tween.stop();
    // Cards still shown move on from where they are now; a new card starts in its place.
    std::map<std::string, FanCardPlace> before;
    for (size_t i = 0; i < m_cards.size() && i < m_shown.size(); ++i) {
        before.emplace(m_cards[i]->item().id, m_shown[i]);
    }
    m_box = {};
    m_shown.clear();
    // Deferred deletion, so a rebuild may start inside an event handler of one of these widgets.
    for (auto* source : m_sources) source->deleteLater();
    m_sources.clear();
    m_cards.clear();
    if (m_header) m_header->deleteLater();
    m_header = nullptr;
    if (m_chip) m_chip->deleteLater();
    m_chip = nullptr;
    // The index belongs to the old list and could point at another card or past the end; the next
    // mouse move sets it again.
    m_hovered.reset();

    const auto& items = m_container.read(sideDeckProvider);
    const auto shown = fannedItems(items);
    // Counts every stored item, including those that cannot be fanned, so the tab can show a
    // number while no card is fanned.
    const int total = static_cast<int>(items.size()) + m_conflicts + m_templates;
    m_label = sideDeckLabel(total, m_conflicts);
    setAccessibleName(m_label);
    setAccessibleDescription(tr("Opens the side deck"));
    if (shown.empty()) {
        m_header = new SideDeckCompactHeader(m_label, total, m_conflicts > 0, m_open, this);
        m_header->show();
        place();
        return;
    }
    for (const auto& item : shown) {
        auto* card = new SideDeckFanCard(item, sideDeckItemColor(item));
        card->setOnTap([this] { tapped(); });
        widgets::CardDragSource::Options options;
        // A copy for the closure, because the payload is asked for later, when the local list is
        // gone.
        const SideDeckItem carried = item;
        options.payload = [carried] {
            widgets::CardAction action;
            action.kind = widgets::CarryKind::Card;
            action.label = toQString(carried.title());
            action.color = sideDeckItemColor(carried);
            return widgets::Carried{.kind = widgets::CarryKind::Card,
                                    .card = parkedCardRefOf(carried),
                                    .containerId = {},
                                    .action = action};
        };
        options.longPressMenu = false;
        auto* source = new widgets::CardDragSource(card, std::move(options), {}, m_clock, this);
        source->setObjectName(QStringLiteral("sideDeckFanCard:") + toQString(item.id));
        source->show();
        m_sources.push_back(source);
        m_cards.push_back(card);
    }
    const int n = static_cast<int>(m_cards.size());
    for (int i = 0; i < n; ++i) {
        const auto it = before.find(m_cards[static_cast<size_t>(i)]->item().id);
        // Matched by id and not by index, so a card whose neighbour was removed slides over from
        // where it was.
        m_shown.push_back(it != before.end() ? it->second
                                             : fanCardPlace(i, n, m_expanded, false, 0));
    }
    // Ten cards and one conflict make a total of 11; seven are fanned, so the chip reads +4.
    const int overflow = total - static_cast<int>(shown.size());
    if (overflow > 0) {
        m_chip = new SideDeckOverflowChip(overflow, m_conflicts > 0, this);
        // A child added to a parent that is already visible stays hidden until it is shown.
        m_chip->show();
    }
    place();
}

void SideDeckFan::place() {
    const QSize wanted = targetSize();
    if (m_header) {
        m_tween.stop();
        m_box = {};
        resizeBox(wanted);
        layoutCards();
        return;
    }
    const int n = static_cast<int>(m_cards.size());
    std::vector<FanCardPlace> targets;
    for (int i = 0; i < n; ++i) {
        // An empty m_hovered equals no index, so no card is raised then.
        targets.push_back(fanCardPlace(i, n, m_expanded, m_hovered == i, 0));
        m_cards[static_cast<size_t>(i)]->setHighlighted(m_hovered == i);
    }
    // Springing needs one starting place per target. Without that, or while hidden or with reduced
    // motion, the cards take their targets at once.
    if (m_shown.size() != targets.size() || !isVisible() ||
        widgets::lookNotifier().reducedMotion()) {
        m_tween.stop();
        m_shown = targets;
        m_box = {};
        resizeBox(wanted);
    } else {
        // Starts from the places now on screen and not from the last targets, so a hover that
        // interrupts a move does not make the cards jump.
        m_from = m_shown;
        const QSize fromBox = size();
        m_tween.start(kMoveMs, [this, targets, fromBox, wanted](double progress) {
            const double e = table::springCurve(progress);
            // Card 1 goes from 24 + 26 = 50 to 24 + 44 = 68 when the fan spreads; at e = 0.5 its
            // left edge is at 59.
            const auto mix = [e](double a, double b) { return a + (b - a) * e; };
            for (size_t i = 0; i < targets.size() && i < m_shown.size(); ++i) {
                m_shown[i] = {
                    mix(m_from[i].left, targets[i].left), mix(m_from[i].bottom, targets[i].bottom),
                    mix(m_from[i].scale, targets[i].scale), mix(m_from[i].turns, targets[i].turns)};
            }
            // The box follows the same spring; the dock keeps it on the bottom edge.
            m_box =
                progress >= 1
                    ? QSize()
                    : QSize(static_cast<int>(std::lround(mix(fromBox.width(), wanted.width()))),
                            static_cast<int>(std::lround(mix(fromBox.height(), wanted.height()))));
            // The last step uses the wanted size itself, with m_box already invalid again, so no
            // rounding is left over.
            resizeBox(progress >= 1 ? wanted : m_box);
            layoutCards();
        });
    }
    // Run once right away in both cases, which gives new cards a geometry and raises the hovered
    // one before the next tween step.
    layoutCards();
}

void SideDeckFan::layoutCards() {
    // Sliding away moves everything down inside the box, which cuts it at its bottom edge.
    const int dy = static_cast<int>(std::lround(m_slide * height()));
    if (m_header) {
        m_header->setGeometry(rect().translated(0, dy));
        return;
    }
    const int n = static_cast<int>(std::min(m_cards.size(), m_shown.size()));
    const double h = height();
    for (int i = 0; i < n; ++i) {
        const FanCardPlace& at = m_shown[static_cast<size_t>(i)];
        auto* source = m_sources[static_cast<size_t>(i)];
        const int w = static_cast<int>(std::lround(SideDeckFanCard::kWidth * at.scale));
        const int cardH = static_cast<int>(std::lround(SideDeckFanCard::kHeight * at.scale));
        // For the middle card of a closed fan the bottom is 22 less the card height, so in a box
        // of 52 its top comes to 52 - 22 = 30 and 22 pixels of it show.
        const int top = static_cast<int>(std::lround(h - at.bottom - cardH));
        // Only what shows above the bottom edge is laid out; the card draws the rest cut off.
        const int shown = std::max(1, std::min(cardH, static_cast<int>(h) - top));
        source->setGeometry(static_cast<int>(std::lround(at.left)), top + dy, w, shown);
        // Neighbours overlap, so the hovered card has to come to the front to be seen whole.
        if (m_hovered == i) source->raise();
    }
    if (m_chip) {
        const FanGeometry g = fanGeometry(n, m_expanded, 0);
        const QSize chip = m_chip->sizeHint();
        // Right-aligned, with its lower edge 6 below the peek line. Closed and 18 high, it starts
        // at 52 - 16 - 18 = 18.
        m_chip->setGeometry(width() - chip.width(),
                            static_cast<int>(h - (g.peek - 6) - chip.height()) + dy, chip.width(),
                            chip.height());
        // After the cards, because raising the hovered one would otherwise put it over the chip.
        m_chip->raise();
    }
}

void SideDeckFan::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (m_cards.empty() || m_expanded) return;
    m_expanded = true;
    place();
}

void SideDeckFan::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Nothing to undo, so the tween is not started again; this is also the usual way out for the
    // bare tab.
    if (!m_expanded && !m_hovered) return;
    m_expanded = false;
    m_hovered.reset();
    place();
}

void SideDeckFan::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (m_cards.empty()) return;
    const int index =
        fanHoverIndex(event->position().x(), static_cast<int>(m_cards.size()), m_expanded);
    // Movement within one card's share of the row must not restart the spring at each pixel.
    if (m_hovered == index) return;
    m_hovered = index;
    place();
}

void SideDeckFan::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // A release beside the cards counts as a tap as well, so the gaps and margins work like the
    // cards.
    if (event->button() == Qt::LeftButton) tapped();
}

void SideDeckFan::tapped() {
    // The tab opens the deck through its own callback. With a mouse, enterEvent has normally
    // spread the fan already, so the first click opens the deck.
    if (m_cards.empty()) return;
    // The first touch spreads the fan, the next one opens the side deck.
    if (!m_expanded) {
        m_expanded = true;
        place();
        return;
    }
    if (m_open) m_open();
}

void SideDeckFan::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Looked up and connected once. If no layer is found the pointer stays null, and the next show
    // tries again.
    if (m_layer) return;
    m_layer = widgets::DropZoneLayer::of(this);
    if (!m_layer) return;
    connect(m_layer, &widgets::DropZoneLayer::changed, this, [this] { followLayer(); });
    // A card may already be carried when the fan first appears, and no change signal would tell of
    // it.
    followLayer();
}

void SideDeckFan::followLayer() {
    // The conditional makes a temporary optional, which this reference keeps alive until the
    // function ends.
    const auto& carried = m_layer ? m_layer->carried() : std::nullopt;
    const bool away = carried && carried->action && carried->action->canPark();
    // The layer can change many times during one drag; the slide starts just when the answer
    // flips.
    if (away == m_slidAway) return;
    m_slidAway = away;
    // Out of the way of the drop at once; out of sight over the same time the cards move.
    setAttribute(Qt::WA_TransparentForMouseEvents, away);
    // A finished slide has hidden the widget, so it must be visible again before it can slide
    // back.
    if (!away) show();
    // Starts from the current slide, so a drag cancelled at 0.4 goes back from 0.4 rather than
    // from 1.
    const double from = m_slide;
    const double to = away ? 1 : 0;
    const int duration = widgets::lookNotifier().reducedMotion() ? 0 : kMoveMs;
    m_slideTween.start(duration, [this, from, to](double progress) {
        // Clamped so that a curve value outside 0 to 1 cannot lift the cards above their place or
        // push them further down than the box is high.
        m_slide = std::clamp(from + (to - from) * table::springCurve(progress), 0.0, 1.0);
        layoutCards();
        // Hidden at the end of the way out alone; a slide back ends with the fan still shown.
        if (progress >= 1 && m_slidAway) hide();
    });
}

}  // namespace tambrel::deck::ui
