#include "deck/ui/deck_tile.h"

#include <QtCore/QStringList>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

#include "shell/color.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

using widgets::toQColor;

namespace {

QColor withAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

QColor withOpacity(QColor c, double opacity) {
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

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

}  // namespace

shell::Argb tileMemberColor(const graph::Member& member) {
    if (member.hasColor) return member.color;
    if (!member.tags.empty()) return member.tags.front().color;
    return graph::kFallbackColor;
}

TileDecoration tileDecoration(const TileState& state, shell::Argb memberColor,
                              const shell::ThemeLook& look) {
    const QColor c = toQColor(memberColor);
    const QColor accent = toQColor(look.accent);
    TileDecoration out;
    std::optional<TileShadow> frontShadow;
    if (state.fronting) frontShadow = TileShadow{withOpacity(c, 0.45), 16, 1};
    if (state.highlighted) {
        out.border = accent;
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

double tileAvatarSize(double width) { return std::clamp(0.42 * width, 72.0, 100.0); }

TagRowPlan tagRowPlan(int tagCount, int limit) {
    if (limit < 1 || tagCount <= 0) return {};
    const int chips = std::min(tagCount, limit);
    return TagRowPlan{.chips = chips, .more = tagCount - chips};
}

QString tileAccessibleHint(bool fronting, const QString& frontingVerbLower) {
    const QString opens = DeckTile::tr("Opens details");
    return fronting ? frontingVerbLower + QStringLiteral(". ") + opens : opens;
}

DeckTile::DeckTile(graph::Member member, TileState state, int tagLimit, Actions actions,
                   QWidget* parent)
    : QWidget(parent),
      m_member(std::move(member)),
      m_state(state),
      m_tagLimit(tagLimit),
      m_actions(std::move(actions)) {
    setMinimumSize(160, 250);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
    refreshAccessibility();
}

void DeckTile::setState(TileState state) {
    m_state = state;
    refreshAccessibility();
    update();
}

void DeckTile::setFrontingVerb(const QString& verbLower) {
    m_frontingVerb = verbLower;
    refreshAccessibility();
}

void DeckTile::refreshAccessibility() {
    setAccessibleName(QString::fromStdString(m_member.shownName()));
    setAccessibleDescription(tileAccessibleHint(m_state.fronting, m_frontingVerb));
}

TileDecoration DeckTile::decoration() const {
    return tileDecoration(m_state, tileMemberColor(m_member), widgets::currentThemeLook());
}

void DeckTile::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const TileDecoration d = decoration();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_member.archived) painter.setOpacity(kArchivedOpacity);
    const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
    QPainterPath shape;
    shape.addRoundedRect(box, kRadius, kRadius);
    if (d.shadow) {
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

    const QColor primary = toQColor(look.textPrimary);
    const QColor muted = toQColor(look.textTertiary);
    double y = box.top() + 12;
    QFont status = painter.font();
    status.setPixelSize(10);
    status.setBold(true);
    painter.setFont(status);
    painter.setPen(m_state.fronting ? toQColor(look.live) : muted);
    const QString statusText =
        m_state.staged ? (m_state.stagedValue.value_or(true) ? tr("+ FRONT") : tr("− FRONT"))
                       : (m_state.fronting ? tr("FRONTING") : QString());
    painter.drawText(QRectF(box.left(), y, box.width(), 14), Qt::AlignCenter, statusText);
    y += 14 + 10;
    const double avatar = tileAvatarSize(box.width());
    const QRectF avatarBox(box.center().x() - avatar / 2, y, avatar, avatar);
    painter.setPen(QPen(d.border, d.borderWidth));
    painter.setBrush(toQColor(tileMemberColor(m_member)));
    painter.drawEllipse(avatarBox);
    painter.setBrush(Qt::NoBrush);
    y += avatar + 8;
    QFont name = painter.font();
    name.setPixelSize(16);
    name.setWeight(QFont::DemiBold);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    painter.setFont(name);
    painter.setPen(primary);
    const QFontMetricsF nameMetrics(name);
    painter.drawText(QRectF(box.left() + 8, y, box.width() - 16, nameMetrics.height()),
                     Qt::AlignCenter,
                     nameMetrics.elidedText(QString::fromStdString(m_member.shownName()),
                                            Qt::ElideRight, box.width() - 16));
    y += nameMetrics.height();
    if (m_member.pronouns && !m_member.pronouns->empty()) {
        QFont pronouns = painter.font();
        pronouns.setPixelSize(11);
        pronouns.setItalic(true);
        pronouns.setWeight(QFont::Normal);
        painter.setFont(pronouns);
        painter.setPen(muted);
        painter.drawText(QRectF(box.left() + 8, y + 2, box.width() - 16, 14), Qt::AlignCenter,
                         QString::fromStdString(*m_member.pronouns));
        y += 16;
    }
    const TagRowPlan plan = tagRowPlan(static_cast<int>(m_member.tags.size()), m_tagLimit);
    if (plan.chips > 0) {
        y += 10;
        QFont chip = painter.font();
        chip.setPixelSize(10);
        chip.setItalic(false);
        painter.setFont(chip);
        QStringList labels;
        for (int i = 0; i < plan.chips; ++i) {
            labels << QString::fromStdString(m_member.tags[static_cast<size_t>(i)].label);
        }
        if (plan.more > 0) labels << QStringLiteral("+%1").arg(plan.more);
        painter.setPen(muted);
        painter.drawText(QRectF(box.left() + 8, y, box.width() - 16, 14), Qt::AlignCenter,
                         labels.join(QStringLiteral("  ")));
    }
}

void DeckTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_actions.open) {
        m_actions.open();
    }
}

void DeckTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_actions.toggleFront) m_actions.toggleFront();
}

void DeckTile::contextMenuEvent(QContextMenuEvent* event) {
    if (m_actions.menu) m_actions.menu(event->globalPos());
}

}  // namespace tambrel::deck::ui
