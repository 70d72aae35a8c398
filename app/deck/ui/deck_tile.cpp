/*
 * Works out how a member's tile looks from plain values, then paints it and turns mouse input into
 * the tile's actions. Free functions turn state, colours and tag counts into a decoration, a tag
 * plan and chip boxes, which the two widgets paint from. DeckTile keeps its state apart from the
 * decoration on screen, so setState can store the new state at once while the box blends towards
 * it. Height and painting of the tag row go through the same flow, so they agree on where rows
 * break. A press arms a timer on the tile's clock, and the release then decides whether it was a
 * tap.
 */
#include "deck/ui/deck_tile.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtCore/QVariantAnimation>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "deck/ui/card_front_status_row.h"
#include "deck/ui/rarity_visuals.h"
#include "images/ui/member_avatar.h"
#include "shell/color.h"
#include "tags/ui/tag_chip_metrics.h"
#include "widgets/look.h"
#include "widgets/readable_ink.h"

namespace tambrel::deck::ui {

using images::ui::MemberAvatar;
using widgets::toQColor;

namespace {

// Takes alpha as 0..255, where withOpacity below takes 0..1.
QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Lays one translucent colour on another and gives a single colour with the same effect. For alpha
// 18 over alpha 230, a is 0.071, b is 0.902 * 0.929 = 0.838 and out is 0.909, so the top colour
// supplies about 8 % of the mix. Two fully transparent colours would divide by zero, hence the
// early return.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    const double b = bottom.alphaF() * (1 - a);
    const double out = a + b;
    if (out <= 0) return QColor(0, 0, 0, 0);
    QColor c;
    c.setRgbF(static_cast<float>((top.redF() * a + bottom.redF() * b) / out),
              static_cast<float>((top.greenF() * a + bottom.greenF() * b) / out),
              static_cast<float>((top.blueF() * a + bottom.blueF() * b) / out),
              static_cast<float>(out));
    return c;
}

// The default tile width of 220 less the 12 px margin on each side.
constexpr int kDefaultTileInner = 196;

}  // namespace

shell::Argb tileMemberColor(const graph::Member& member) {
    if (member.hasColor) return member.color;
    if (!member.tags.empty()) return member.tags.front().color;
    return graph::kFallbackColor;
}

// Border and shadow are chosen separately. A fronting tile with a staged change takes the accent
// or danger border but keeps the shadow in the member's colour; only the highlight replaces both.
TileDecoration tileDecoration(const TileState& state, shell::Argb memberColor,
                              const shell::ThemeLook& look) {
    const QColor c = toQColor(memberColor);
    const QColor accent = toQColor(look.accent);
    TileDecoration out;
    std::optional<TileShadow> frontShadow;
    if (state.fronting) frontShadow = TileShadow{withOpacity(c, 0.45), 16, 1};
    if (state.highlighted) {
        out.border = accent;
        // A staged change with no value counts as one that will front, so only an explicit false
        // reaches the danger border below.
        out.borderWidth = 3;
    } else if (state.staged && state.stagedValue.value_or(true)) {
        out.border = accent;
        out.borderWidth = 1.6;
    } else if (state.staged) {
        out.border = toQColor(look.danger);
        out.borderWidth = 1.6;
    } else if (state.fronting) {
        out.border = withAlpha(toQColor(shell::lightenColor(memberColor, 0.05)), 220);
        out.borderWidth = 1.6;
    } else {
        out.border = withAlpha(c, 180);
        out.borderWidth = 1.4;
    }
    out.shadow = state.highlighted ? std::optional(TileShadow{withOpacity(accent, 0.6), 18, 2})
                                   : frontShadow;
    out.background = over(withAlpha(c, 18), withAlpha(toQColor(look.surface), 230));
    return out;
}

// A tile 220 wide gets 92.4; below about 171 wide the result stays at 72, and above about 238 at
// 100.
double tileAvatarSize(double width) { return std::clamp(0.42 * width, 72.0, 100.0); }

// Five tags under a limit of 3 give 3 chips and "+2"; three tags under the same limit give 3 chips
// and no extra one. The "+N" chip is not counted in the limit.
TagRowPlan tagRowPlan(int tagCount, int limit) {
    if (limit < 1 || tagCount <= 0) return {};
    const int chips = std::min(tagCount, limit);
    return TagRowPlan{.chips = chips, .more = tagCount - chips};
}

QString tileAccessibleHint(bool fronting, const QString& frontingVerbLower) {
    const QString opens = DeckTile::tr("Opens details");
    return fronting ? frontingVerbLower + QStringLiteral(". ") + opens : opens;
}

std::optional<graph::Rarity> rarityForCard(const graph::Member& member) { return member.rarity; }

// Fills rows greedily in the given order, then centres each. Widths 90, 90 and 60 with 196
// available and a gap of 6: the first two need 186 and fit, the third would need 252 and starts a
// new row. The first row begins at x = 5, and with chips 20 high the height is 46. There is one
// box for each width, in the same order, which callers rely on when they index.
ChipFlow flowChips(const std::vector<double>& widths, double chipHeight, double available,
                   double gap) {
    ChipFlow out;
    if (widths.empty()) return out;
    std::vector<std::vector<double>> rows(1);
    double used = 0;
    for (const double w : widths) {
        const double need = rows.back().empty() ? w : used + gap + w;
        // The first chip of a row is taken whatever its width, so one wider than the space gets a
        // row of its own instead of leaving an empty row before it.
        if (!rows.back().empty() && need > available) {
            rows.emplace_back();
            used = w;
        } else {
            used = need;
        }
        rows.back().push_back(w);
    }
    double y = 0;
    for (const auto& row : rows) {
        // Starting at minus one gap cancels the gap that the loop adds after the last chip.
        double total = -gap;
        for (const double w : row) total += w + gap;
        double x = (available - total) / 2;
        for (const double w : row) {
            out.boxes.emplace_back(x, y, w, chipHeight);
            x += w + gap;
        }
        y += chipHeight + gap;
    }
    out.height = y - gap;
    return out;
}

namespace {

// The sizes follow the width of the whole window, not of the row, so the same row can need another
// height in another window.
tags::ui::TagChipMetrics rowMetrics(const QWidget& row) {
    return tags::ui::tagChipMetrics(row.window()->width(), true);
}

// The chip's text colour, made to stand out from its fill over the tile's surface as body text
// needs (a pale tag's own darker shade may not).
QColor chipInk(const tags::ui::TagChipColors& colors, const shell::ThemeLook& look) {
    const QColor fill = toQColor(shell::alphaBlend(colors.fill, shell::opaque(look.surface)));
    return widgets::readableInk(toQColor(colors.text), fill, 4.5);
}

// Bold changes both weight and letter spacing, so a chip must be measured with the same flag it is
// painted with. The floor of 1 is there because Qt accepts only pixel sizes above zero.
QFont chipFont(const tags::ui::TagChipMetrics& metrics, bool bold) {
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(metrics.labelSize))));
    font.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    font.setLetterSpacing(QFont::AbsoluteSpacing, bold ? 0.3 : 0);
    return font;
}

}  // namespace

// The plan counts m_tags, not the parameter, which has been moved from by then. This depends on
// m_tags being declared before m_plan in the class.
DeckTagRow::DeckTagRow(std::vector<graph::TagRecord> tags, int limit, QWidget* parent)
    : QWidget(parent),
      m_tags(std::move(tags)),
      m_plan(tagRowPlan(static_cast<int>(m_tags.size()), limit)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Colours are read from the look on each paint, so a repaint is enough here. qOverload picks
    // the update() without arguments.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

// The plan never holds more chips than there are tags, so the index stays in range.
QStringList DeckTagRow::chipTexts() const {
    QStringList out;
    for (int i = 0; i < m_plan.chips; ++i) {
        out << QString::fromStdString(m_tags[static_cast<size_t>(i)].label);
    }
    if (m_plan.more > 0) out << QStringLiteral("+%1").arg(m_plan.more);
    return out;
}

// Gives one width for each entry of chipTexts(), in the same order. A text 40.2 wide with a
// padding of 6 gives 41 + 12 + 2 = 55; a long label stops at kChipMaxWidth and is elided when
// painted.
std::vector<double> DeckTagRow::chipWidths() const {
    std::vector<double> out;
    const tags::ui::TagChipMetrics m = rowMetrics(*this);
    const QStringList texts = chipTexts();
    for (int i = 0; i < texts.size(); ++i) {
        // The last entry is the "+N" chip only if the plan has a remainder; otherwise it is an
        // ordinary tag.
        const bool more = m_plan.more > 0 && i == texts.size() - 1;
        const QFontMetricsF metrics(chipFont(m, more));
        // The text, both paddings and the outline.
        out.push_back(std::min(kChipMaxWidth, std::ceil(metrics.horizontalAdvance(texts[i])) +
                                                  2 * m.horizontalPadding + 2));
    }
    return out;
}

// Measured with the plain font for the "+N" chip too, so the rows have one common height.
double DeckTagRow::chipHeight() const {
    const tags::ui::TagChipMetrics m = rowMetrics(*this);
    return std::ceil(QFontMetricsF(chipFont(m, false)).height() + 2 * m.verticalPadding);
}

// Rounded up, since a whole number below the flow's height would cut into the last row.
int DeckTagRow::heightForWidth(int width) const {
    if (m_plan.chips == 0) return 0;
    return static_cast<int>(
        std::ceil(flowChips(chipWidths(), chipHeight(), width, rowMetrics(*this).gap).height));
}

// The height is the one needed at the default inner width; heightForWidth answers for the width
// the layout really gives.
QSize DeckTagRow::sizeHint() const {
    return {static_cast<int>(kDefaultTileInner), heightForWidth(kDefaultTileInner)};
}

void DeckTagRow::paintEvent(QPaintEvent*) {
    if (m_plan.chips == 0) return;
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const tags::ui::TagChipMetrics m = rowMetrics(*this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QStringList texts = chipTexts();
    // Laid out at the current width with the same inputs as heightForWidth, so the rows break
    // where the reserved height expects them to.
    const ChipFlow flow = flowChips(chipWidths(), chipHeight(), width(), m.gap);
    for (int i = 0; i < texts.size(); ++i) {
        const QRectF outer = flow.boxes[static_cast<size_t>(i)];
        // The half pixel inset keeps a 1 px outline, which is drawn centred on its path, inside
        // the chip's box.
        const QRectF box = outer.adjusted(0.5, 0.5, -0.5, -0.5);
        const bool more = m_plan.more > 0 && i == texts.size() - 1;
        painter.setFont(chipFont(m, more));
        if (more) {
            painter.setPen(QPen(toQColor(look.border), 0.6));
            painter.setBrush(toQColor(look.surfaceHigh));
            painter.drawRoundedRect(box, m.radius, m.radius);
            painter.setPen(toQColor(look.textTertiary));
            painter.drawText(box, Qt::AlignCenter, texts[i]);
            continue;
        }
        const tags::ui::TagChipColors colors =
            tags::ui::tagChipColors(m_tags[static_cast<size_t>(i)].color, look.isDark());
        painter.setPen(QPen(toQColor(colors.outline), 1));
        painter.setBrush(toQColor(colors.fill));
        painter.drawRoundedRect(box, m.radius, m.radius);
        painter.setPen(chipInk(colors, look));
        const QFontMetricsF metrics(painter.font());
        // Takes off the outline and padding that chipWidths added, so a label below the width cap
        // has its full room and only a capped one is shortened.
        const QRectF text = outer.adjusted(1 + m.horizontalPadding, 0, -1 - m.horizontalPadding, 0);
        painter.drawText(text, Qt::AlignCenter,
                         metrics.elidedText(texts[i], Qt::ElideRight, text.width()));
    }
}

// Reports what paintEvent draws, without a painter: it repeats the same flow, font and ink
// choices, so a change to either method belongs in both.
std::vector<widgets::PaintedText> DeckTagRow::paintedTexts() const {
    std::vector<widgets::PaintedText> out;
    if (m_plan.chips == 0) return out;
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const tags::ui::TagChipMetrics m = rowMetrics(*this);
    const QStringList texts = chipTexts();
    const ChipFlow flow = flowChips(chipWidths(), chipHeight(), width(), m.gap);
    for (int i = 0; i < texts.size(); ++i) {
        const QRectF outer = flow.boxes[static_cast<size_t>(i)];
        const bool more = m_plan.more > 0 && i == texts.size() - 1;
        const QFont font = chipFont(m, more);
        const QColor ink = more ? toQColor(look.textTertiary)
                                : chipInk(tags::ui::tagChipColors(
                                              m_tags[static_cast<size_t>(i)].color, look.isDark()),
                                          look);
        const QRectF text = outer.adjusted(1 + m.horizontalPadding, 0, -1 - m.horizontalPadding, 0);
        // toAlignedRect rounds outwards to whole pixels, and the intersection cuts the result back
        // to the widget.
        out.push_back({text.toAlignedRect() & rect(),
                       QFontMetricsF(font).elidedText(texts[i], Qt::ElideRight, text.width()), ink,
                       font});
    }
    return out;
}

// Builds the column once. Later changes replace only the contents of the status row and, when its
// size changes, the avatar; the name, rarity mark, pronouns and tags come from the member, which
// stays the same for the tile's life.
DeckTile::DeckTile(graph::Member member, TileState state, int tagLimit, Actions actions,
                   QWidget* parent, Clock& clock)
    : QWidget(parent),
      m_member(std::move(member)),
      m_state(state),
      m_tagLimit(tagLimit),
      m_actions(std::move(actions)),
      m_clock(clock) {
    setMinimumSize(160, 250);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Set directly, so the first paint shows the final box with no blend from an empty one.
    m_shown = decoration();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 14, 12, 12);
    column->setSpacing(0);
    // This holder stays in the column for good; rebuildStatus swaps what is inside it.
    m_status = new QWidget(this);
    new QHBoxLayout(m_status);
    m_status->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_status, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    // The layout has not sized the tile yet, so this avatar's size is provisional and resizeEvent
    // corrects it.
    rebuildAvatar();
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    if (const auto rarity = rarityForCard(m_member)) {
        column->addSpacing(8);
        auto* dot = new QWidget;
        dot->setFixedSize(11, 11);
        dot->setStyleSheet(
            QStringLiteral("background: %1; border-radius: 5px;").arg(rarityColor(*rarity).name()));
        // The number comes from the member's id, so tiles of the same member pass the same one.
        m_rarity = new RarityGlow(*rarity, rarityColor(*rarity),
                                  static_cast<int64_t>(qHash(QString::fromStdString(m_member.id))),
                                  dot, this);
        m_rarity->setObjectName(QStringLiteral("tileRarity"));
        column->addWidget(m_rarity, 0, Qt::AlignHCenter);
        column->addSpacing(4);
    } else {
        column->addSpacing(8);
    }
    m_name = new QLabel(this);
    QFont name = m_name->font();
    name.setPixelSize(16);
    name.setWeight(QFont::DemiBold);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    m_name->setFont(name);
    m_name->setAlignment(Qt::AlignCenter);
    widgets::setTextRole(m_name, widgets::TextColorRole::Primary);
    column->addWidget(m_name);
    if (m_member.pronouns && !m_member.pronouns->empty()) {
        column->addSpacing(2);
        m_pronouns = new QLabel(QString::fromStdString(*m_member.pronouns), this);
        QFont pronouns = m_pronouns->font();
        pronouns.setPixelSize(11);
        pronouns.setItalic(true);
        pronouns.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
        m_pronouns->setFont(pronouns);
        m_pronouns->setAlignment(Qt::AlignCenter);
        widgets::setTextRole(m_pronouns, widgets::TextColorRole::Tertiary);
        column->addWidget(m_pronouns);
    }
    // Asking the plan first also leaves out the 10 px gap when there are no chips to show.
    if (tagRowPlan(static_cast<int>(m_member.tags.size()), m_tagLimit).chips > 0) {
        column->addSpacing(10);
        m_tags = new DeckTagRow(m_member.tags, m_tagLimit, this);
        column->addWidget(m_tags);
    }
    // Takes up spare height at the bottom, so the content stays at the top of a tall tile.
    column->addStretch(1);
    rebuildStatus();
    refreshName();
    if (m_member.archived) {
        // An effect on the tile fades its child widgets as well, which painting the box with
        // opacity would not do. The widget takes ownership of the effect.
        auto* fade = new QGraphicsOpacityEffect(this);
        fade->setOpacity(kArchivedOpacity);
        setGraphicsEffect(fade);
    }
    // The decoration depends on the theme's accent, danger and surface colours, so both the box
    // and the avatar's ring are worked out again.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        m_shown = decoration();
        rebuildAvatar();
        update();
    });
    refreshAccessibility();
}

// The old and new states are compared before the old one is overwritten. The highlight is left out
// of the comparison because the status row does not use it, so moving the highlight does not
// rebuild that row. The avatar's ring takes its new colour at once, while the box blends.
void DeckTile::setState(TileState state) {
    const bool statusChanged =
        state.fronting != m_state.fronting || state.staged != m_state.staged ||
        state.stagedValue != m_state.stagedValue || state.lastFronted != m_state.lastFronted;
    m_state = state;
    if (statusChanged) rebuildStatus();
    blendTo(decoration());
    rebuildAvatar();
    refreshAccessibility();
    update();
}

void DeckTile::rebuildStatus() {
    QLayout* row = m_status->layout();
    // A layout item does not own its widget, so both are deleted. takeAt(0) gives null once the
    // row is empty, which ends the loop.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const CardFrontStatus status{.frontingNow = m_state.fronting,
                                 .staged = m_state.staged,
                                 .stagedToFront = m_state.stagedValue.value_or(true),
                                 .lastFronted = m_state.lastFronted};
    row->addWidget(
        new CardFrontStatusRow(status, graph::instantFromEpochMs(m_clock.nowMs()), m_status));
}

// Makes a new avatar only when there is none or its size has changed; otherwise it just updates
// the ring. The ring follows decoration(), the target look, and not the blended one on screen.
void DeckTile::rebuildAvatar() {
    const double size = tileAvatarSize(width() > 0 ? width() : kDefaultWidth);
    const TileDecoration d = decoration();
    auto* avatar = qobject_cast<MemberAvatar*>(m_avatar);
    if (avatar == nullptr || size != m_avatarSize) {
        auto* fresh = new MemberAvatar(m_member, size, m_state.fronting, this);
        fresh->setObjectName(QStringLiteral("tileAvatar"));
        if (m_avatar != nullptr) {
            if (auto* column = qobject_cast<QVBoxLayout*>(layout())) {
                // The layout hands back the old avatar's item, which is ours to delete.
                delete column->replaceWidget(m_avatar, fresh);
            }
            // replaceWidget takes the old avatar out of the layout but leaves it a child of the
            // tile, so it is hidden now and deleted once control is back in the event loop.
            m_avatar->hide();
            m_avatar->deleteLater();
        }
        m_avatar = fresh;
        m_avatarSize = size;
        avatar = fresh;
    }
    // rgba() keeps the border's alpha, such as 180 for an idle tile; rgb() would report it as
    // opaque.
    const QRgb rgba = d.border.rgba();
    avatar->setRing(d.borderWidth, static_cast<shell::Argb>(rgba));
}

// Shortens from the member's full name each time, not from the label's text, so a tile that grows
// gets its letters back. The 24 is the two side margins; a tile with no room yet uses the default
// width.
void DeckTile::refreshName() {
    const QFontMetricsF metrics(m_name->font());
    const double room = std::max(0.0, static_cast<double>(width()) - 24);
    m_name->setText(metrics.elidedText(QString::fromStdString(m_member.shownName()), Qt::ElideRight,
                                       room > 0 ? room : kDefaultWidth - 24));
}

void DeckTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshName();
    // Widths that give the same clamped size need no work: going from 300 to 400 wide keeps the
    // avatar at 100.
    if (tileAvatarSize(width()) != m_avatarSize) rebuildAvatar();
}

// Moves the drawn box to the target. A running blend is dropped first, so two never write m_shown
// at the same time.
void DeckTile::blendTo(const TileDecoration& target) {
    if (m_blend != nullptr) {
        m_blend->stop();
        m_blend->deleteLater();
        m_blend = nullptr;
    }
    if (target == m_shown) return;
    // A hidden tile, or one under reduced motion, jumps straight to the target. Nothing is
    // repainted here; setState calls update() afterwards.
    if (!isVisible() || widgets::lookNotifier().reducedMotion()) {
        m_shown = target;
        return;
    }
    // Starting from what is on screen lets a blend that was cut short carry on from its halfway
    // colours without a jump.
    m_from = m_shown;
    m_blend = new QVariantAnimation(this);
    m_blend->setStartValue(0.0);
    m_blend->setEndValue(1.0);
    m_blend->setDuration(kDecorationMs);
    // The target is captured by value because the caller's object is a temporary, gone before the
    // later steps run.
    connect(m_blend, &QVariantAnimation::valueChanged, this, [this, target](const QVariant& v) {
        const double t = v.toDouble();
        const auto mix = [t](const QColor& a, const QColor& b) {
            QColor c;
            c.setRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                      static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                      static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                      static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
            return c;
        };
        m_shown.border = mix(m_from.border, target.border);
        m_shown.borderWidth = m_from.borderWidth + (target.borderWidth - m_from.borderWidth) * t;
        m_shown.background = mix(m_from.background, target.background);
        // The shadow may be absent on either side, so it is not mixed but switched at the
        // midpoint, 75 ms into the blend.
        m_shown.shadow = t < 0.5 ? m_from.shadow : target.shadow;
        // Mixing can leave small rounding differences. Copying the exact target lets the equality
        // test at the top of blendTo recognise it next time.
        if (t >= 1) m_shown = target;
        update();
    });
    m_blend->start();
}

void DeckTile::setFrontingVerb(const QString& verbLower) {
    m_frontingVerb = verbLower;
    refreshAccessibility();
}

// Depends on the state and the verb, so setState and setFrontingVerb both call it after storing
// theirs.
void DeckTile::refreshAccessibility() {
    setAccessibleName(QString::fromStdString(m_member.shownName()));
    setAccessibleDescription(tileAccessibleHint(m_state.fronting, m_frontingVerb));
}

TileDecoration DeckTile::decoration() const {
    return tileDecoration(m_state, tileMemberColor(m_member), widgets::currentThemeLook());
}

void DeckTile::paintEvent(QPaintEvent*) {
    // Paints the decoration on its way to the target, not the target itself, which is what makes
    // the blend visible.
    const TileDecoration& d = m_shown;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset leaves a margin inside the widget for the outer half of the border and the shadow
    // strokes.
    const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    if (d.shadow) {
        // Imitates a blur with three strokes along the outline, each at a third of the shadow's
        // alpha, widest first. With blur 16 and spread 1 the widths are 9, 6.3 and 3.7, so they
        // overlap most near the edge and thin out away from it. The background is filled
        // afterwards, over their inner halves.
        for (int i = 3; i >= 1; --i) {
            QColor ring = d.shadow->color;
            ring.setAlphaF(ring.alphaF() / 3);
            painter.setPen(QPen(ring, d.shadow->spread + d.shadow->blur * i / 6.0));
            painter.drawPath(shape);
        }
    }
    painter.fillPath(shape, d.background);
    painter.setPen(QPen(d.border, d.borderWidth));
    painter.drawPath(shape);
}

// Cancels a pending timer, so the clock is not left holding one for a tile that is gone.
DeckTile::~DeckTile() { stopLongPress(); }

// Can be called at any time: clearing the id makes a second call do nothing.
void DeckTile::stopLongPress() {
    if (m_longPress) m_clock.cancelTimer(*m_longPress);
    m_longPress.reset();
}

// Only the left button arms the timer. The press point is kept in global coordinates, both for
// measuring movement and for placing the menu.
void DeckTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressGlobal = event->globalPosition().toPoint();
        m_longPressed = false;
        stopLongPress();
        // The callback holds a guarded pointer, which turns null if the tile is destroyed first.
        QPointer<DeckTile> self(this);
        m_longPress = m_clock.startTimer(kLongPressMs, [self] {
            if (!self) return;
            // The timer has fired, so its id is dropped, and the flag is set before the menu is
            // called. A release that arrives while the menu is still open then already counts as
            // the end of a long press.
            self->m_longPress.reset();
            self->m_longPressed = true;
            if (self->m_actions.menu) self->m_actions.menu(self->m_pressGlobal);
        });
    }
    QWidget::mousePressEvent(event);
}

void DeckTile::mouseMoveEvent(QMouseEvent* event) {
    const QPoint moved = event->globalPosition().toPoint() - m_pressGlobal;
    // Horizontal and vertical distance are added: a move of 4 and 4 keeps the timer, 5 and 4
    // cancels it. This cancels only the long press; a release still inside the tile opens it.
    if (moved.manhattanLength() > 8) stopLongPress();
    QWidget::mouseMoveEvent(event);
}

void DeckTile::mouseReleaseEvent(QMouseEvent* event) {
    stopLongPress();
    if (m_longPressed) {
        // The long press opened the menu: no tap as well.
        m_longPressed = false;
        return;
    }
    // A release outside the tile is not a tap, so dragging off it backs out of the press.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_actions.open) {
        m_actions.open();
    }
}

// Qt sends this event in place of the second press, so that press arms no long-press timer.
void DeckTile::mouseDoubleClickEvent(QMouseEvent* event) {
    stopLongPress();
    if (event->button() == Qt::LeftButton && m_actions.toggleFront) m_actions.toggleFront();
}

// Passes global coordinates, as the long press does, so one menu callback serves both.
void DeckTile::contextMenuEvent(QContextMenuEvent* event) {
    if (m_actions.menu) m_actions.menu(event->globalPos());
}

}  // namespace tambrel::deck::ui
