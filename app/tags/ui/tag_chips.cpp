/*
 * Draws a tag as a chip and arranges chips in a strip or in a path of ancestors. A chip takes its
 * sizes from tagChipMetrics() for its window's width and its colours at paint time. The strip
 * first asks planTagStrip() how many chips to show and whether a "+N" or "less" button follows,
 * then builds one body widget from that plan. Resizing, expanding and collapsing all go through
 * rebuild(), which replaces the body when the plan has changed. Taps end in the caller's function,
 * or for a path in openTagPage().
 */
#include "tags/ui/tag_chips.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "fronts/ui/chip_flow_layout.h"
#include "shell/router.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::tags::ui {

namespace {

// Treats a missing text and an empty one alike, so neither takes up room in a chip.
bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

QFont weightedFont(double pixelSize) {
    QFont font =
        widgets::fontFor(widgets::currentThemeData().text.style(shell::TextRole::BodyMedium));
    // Rounds to whole pixels and never below 1, since QFont does not accept a pixel size of zero
    // or less. A dense label on a very wide window is 11 * 1.35 = 14.85, so 15.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixelSize))));
    font.setWeight(QFont::DemiBold);
    return font;
}

QColor argbColor(shell::Argb c) { return widgets::toQColor(c); }

// Strip sizes, normal / compact; not scaled with the window.
int stripSpacing(bool compact) { return compact ? 4 : 6; }
double badgeTextSize(bool compact) { return compact ? 10 : 13; }
double badgePadding(bool compact) { return compact ? 6 : 10; }

}  // namespace

QString importSourceName(std::string_view source) {
    // Matching is exact, case included. An unknown source falls through to the general word at the
    // end.
    if (source == "pluralkit") return QStringLiteral("PluralKit");
    if (source == "simplyplural") return QStringLiteral("SimplyPlural");
    if (source == "florality") return QStringLiteral("Florality");
    if (source == "ampersand") return QStringLiteral("Ampersand");
    return TagChip::tr("import");
}

// Spells out what the chip shows by sight: a tag labelled "Two" without an import source reads as
// "Tag Two", and an imported one has its source added after a comma.
QString tagChipAccessibleName(const graph::TagRecord& tag) {
    QString name = TagChip::tr("Tag ") + toQString(tag.label);
    if (hasText(tag.importSource)) {
        name += QStringLiteral(", ") + TagChip::tr("imported from ") +
                importSourceName(*tag.importSource);
    }
    return name;
}

// ---- TagChip ----------------------------------------------------------------------------------

TagChip::TagChip(graph::TagRecord tag, bool compact, std::optional<double> labelWidth,
                 std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      m_tag(std::move(tag)),
      m_compact(compact),
      m_labelWidth(labelWidth),
      m_onTap(std::move(onTap)),
      m_metrics(tagChipMetrics(0, compact)) {
    setObjectName(QStringLiteral("tagChip:") + toQString(m_tag.id));
    setAccessibleName(tagChipAccessibleName(m_tag));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    if (hasText(m_tag.importSource)) {
        setToolTip(tr("Imported from ") + importSourceName(*m_tag.importSource));
    }
    // A chip without an action takes no keyboard focus and keeps the normal cursor, so it does not
    // look as if it could be pressed.
    if (m_onTap) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    // Without a parent the chip keeps the unscaled sizes it was initialised with, until
    // showEvent() finds its real window.
    if (parent) setScaleFrom(parent->window()->width());
    // A repaint is enough when the look changes, because paintEvent() reads the theme afresh each
    // time.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { update(); });
}

void TagChip::setScaleFrom(double windowWidth) {
    const TagChipMetrics next = tagChipMetrics(windowWidth, m_compact);
    m_windowWidth = windowWidth;
    // Most width changes stay within one scale step, and then no new layout is needed: 1300 and
    // 1500 both give 1.1.
    if (next == m_metrics) return;
    m_metrics = next;
    updateGeometry();
    update();
}

void TagChip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The chip may have been created without a parent or moved since, as in TagPath, so the scale
    // is taken again from the window it is shown in.
    setScaleFrom(window()->width());
}

QFont TagChip::chipFont() const { return weightedFont(m_metrics.labelSize); }

QString TagChip::shownLabel() const {
    const QString label = toQString(m_tag.label);
    if (!m_labelWidth) return label;
    return QFontMetricsF(chipFont()).elidedText(label, Qt::ElideRight, *m_labelWidth);
}

// Adds up the same parts that paintEvent() draws, so the two must change together. At scale 1 a
// normal chip with a symbol 20 wide and a label 50 wide needs 28 + 2 + 20 + 6 + 50 = 106.
QSize TagChip::sizeHint() const {
    const QFontMetricsF fm(chipFont());
    const bool symbol = hasText(m_tag.symbol);
    const bool imported = hasText(m_tag.importSource);
    const QString label = shownLabel();
    double width = 2 * m_metrics.horizontalPadding + 2;
    if (symbol) {
        width += fm.horizontalAdvance(toQString(*m_tag.symbol));
        if (!label.isEmpty()) width += m_metrics.gap;
    }
    width += fm.horizontalAdvance(label);
    if (imported) width += 0.6 * m_metrics.gap + m_metrics.importIconSize;
    if (m_labelWidth) {
        // With a label limit, the total is capped as well. The cap allows a symbol the icon size,
        // so a wider symbol takes its extra room from the label, which is then shortened when
        // painted.
        width = std::min(width, tagChipMaxWidth(m_metrics, *m_labelWidth, symbol, imported));
    }
    const double height = 2 * m_metrics.verticalPadding + fm.height() + 2;
    // Rounds up, so that a fraction of a pixel does not cost the last letter.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

// Lets a layout squeeze the chip down to its paddings and outline; paintEvent() then shortens the
// label to the room that is left.
QSize TagChip::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {std::min(hint.width(), static_cast<int>(2 * m_metrics.horizontalPadding + 2)),
            hint.height()};
}

void TagChip::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const TagChipColors colors = tagChipColors(m_tag.color, look.isDark());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(argbColor(colors.outline), 1));
    p.setBrush(argbColor(colors.fill));
    p.drawRoundedRect(box, m_metrics.radius, m_metrics.radius);
    if (hasFocus()) {
        p.setPen(QPen(argbColor(look.accent), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), m_metrics.radius, m_metrics.radius);
    }

    const QFont font = chipFont();
    const QFontMetricsF fm(font);
    p.setFont(font);
    const QColor text = argbColor(colors.text);
    p.setPen(text);
    const bool imported = hasText(m_tag.importSource);
    double x = 1 + m_metrics.horizontalPadding;
    double right = width() - 1 - m_metrics.horizontalPadding;
    // The import mark sits at the right end, so its width and gap are set aside before the label
    // gets its room.
    if (imported) right -= m_metrics.importIconSize + 0.6 * m_metrics.gap;
    const QString label = toQString(m_tag.label);
    if (hasText(m_tag.symbol)) {
        const QString symbol = toQString(*m_tag.symbol);
        const double w = fm.horizontalAdvance(symbol);
        p.drawText(QRectF(x, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, symbol);
        x += w + (label.isEmpty() ? 0 : m_metrics.gap);
    }
    if (!label.isEmpty()) {
        // In a squeezed chip the symbol alone may pass the right edge; the room is then 0 and not
        // negative.
        double room = std::max(0.0, right - x);
        if (m_labelWidth) room = std::min(room, *m_labelWidth);
        // The box is 1 wider than the room used for shortening, so that rounding does not clip the
        // text.
        p.drawText(QRectF(x, 0, room + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(label, Qt::ElideRight, room));
    }
    if (imported) {
        QColor faint = text;
        faint.setAlpha(150);
        const int size = static_cast<int>(std::lround(m_metrics.importIconSize));
        const QPixmap mark =
            widgets::icon(widgets::IconKind::CloudUpload, faint, size).pixmap(size, size);
        const double left = width() - 1 - m_metrics.horizontalPadding - size;
        p.drawPixmap(QPointF(left, (height() - size) / 2.0), mark);
    }
}

void TagChip::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release, and only inside the chip, so a press can be called off by dragging away.
    // Without an action the base class ignores the event, which passes it on to the parent.
    if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->pos())) {
        // The action may close the chip's page: keep no reference to this past it.
        auto tap = m_onTap;
        tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void TagChip::keyPressEvent(QKeyEvent* event) {
    if (m_onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                    event->key() == Qt::Key_Space)) {
        // Works on a copy for the same reason as a mouse release: the action may delete this chip
        // and m_onTap with it.
        auto tap = m_onTap;
        tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- TagChipStrip -----------------------------------------------------------------------------

TagStripPlan planTagStrip(int count, const TagStripSettings& settings, bool expanded,
                          const std::vector<double>& chipWidths, double badgeWidth, double spacing,
                          std::optional<double> available) {
    TagStripPlan plan;
    if (count <= 0) return plan;
    const bool showAll = expanded || !settings.collapsible;
    // Clamping covers odd limits: a negative one shows no chips, and one above the count shows
    // them all with nothing hidden.
    const int visible = showAll ? count : std::clamp(settings.limit, 0, count);
    const int hidden = count - visible;
    // The wrapping case needs no widths. With 7 tags and a limit of 3 the plan is 3 chips and a
    // badge of 4; expanded, it is 7 chips, no badge and the "less" button.
    if (showAll || settings.layout != 1) {
        plan.chips = visible;
        plan.badge = hidden;
        plan.less = expanded && settings.collapsible;
        plan.wrap = true;
        return plan;
    }
    plan.wrap = false;
    int taken = 0;
    double used = 0;
    // Fills one row from the left and stops at the first chip that does not fit. A chip with no
    // measured width counts as 0.
    for (int i = 0; i < visible; ++i) {
        const double width = i < static_cast<int>(chipWidths.size()) ? chipWidths[i] : 0;
        // If anything would follow this chip, be it another chip or a tag over the limit, the
        // badge must still fit after it.
        const bool more = i + 1 < visible || hidden > 0;
        const double need =
            used + (taken > 0 ? spacing : 0) + width + (more ? spacing + badgeWidth : 0);
        // Widths 50, 60 and 70 with spacing 6, a badge of 30 and 160 available: the first needs 86
        // and the second 152, but the third needs 192, so 2 chips and "+1" are shown. Without a
        // known width there is no limit.
        if (available && need > *available) break;
        used += (taken > 0 ? spacing : 0) + width;
        ++taken;
    }
    plan.chips = taken;
    // Counts the tags over the limit together with those that found no room.
    plan.badge = count - taken;
    return plan;
}

TagChipStrip::TagChipStrip(std::vector<graph::TagRecord> tags, TagStripSettings settings,
                           QWidget* parent)
    : QWidget(parent), m_tags(std::move(tags)), m_settings(std::move(settings)) {
    setObjectName(QStringLiteral("tagChipStrip"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Wrapped chips take more rows as the strip gets narrower, so the height has to be asked for
    // per width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuild();
}

// Measures a chip that does not exist yet, because the plan decides which chips are created at
// all. The result steers the plan only; a created chip reports its own size.
double TagChipStrip::estimateChipWidth(const graph::TagRecord& tag) const {
    const TagChipMetrics m = tagChipMetrics(window()->width(), m_settings.compact);
    const QFontMetricsF fm(weightedFont(m.labelSize));
    double label = fm.horizontalAdvance(toQString(tag.label));
    if (m_settings.labelWidth) label = std::min(label, *m_settings.labelWidth);
    double symbol = 0;
    if (hasText(tag.symbol)) {
        symbol = fm.horizontalAdvance(toQString(*tag.symbol));
        if (m_settings.labelWidth) symbol = std::min(symbol, *m_settings.labelWidth);
        if (!tag.label.empty()) symbol += m.gap;
    }
    return 2 * m.horizontalPadding + 1.6 + symbol + label;
}

double TagChipStrip::badgeWidth() const {
    const QFontMetricsF fm(weightedFont(badgeTextSize(m_settings.compact)));
    // Measured with the count of all tags, which the shown number never exceeds. With 12 tags room
    // is kept for "+12" even if the badge ends up as "+9".
    return 2 * badgePadding(m_settings.compact) + 1.6 +
           fm.horizontalAdvance(QStringLiteral("+") + QString::number(m_tags.size()));
}

TagStripPlan TagChipStrip::planFor(std::optional<double> width) const {
    std::vector<double> widths;
    // This is the same condition under which planTagStrip() lays out one row. It must stay in step
    // with that function, as widths left out here would count as 0 there.
    const bool oneRow = m_settings.collapsible && !m_expanded && m_settings.layout == 1;
    if (oneRow) {
        const int visible = std::clamp(m_settings.limit, 0, static_cast<int>(m_tags.size()));
        widths.reserve(static_cast<size_t>(visible));
        for (int i = 0; i < visible; ++i) widths.push_back(estimateChipWidth(m_tags[i]));
    }
    return planTagStrip(static_cast<int>(m_tags.size()), m_settings, m_expanded, widths,
                        badgeWidth(), stripSpacing(m_settings.compact), width);
}

std::vector<TagChip*> TagChipStrip::chips() const {
    std::vector<TagChip*> out;
    if (!m_body) return out;
    for (QObject* child : m_body->children()) {
        if (auto* chip = qobject_cast<TagChip*>(child)) out.push_back(chip);
    }
    return out;
}

void TagChipStrip::rebuild() {
    // Before the strip is shown or resized, its width is just a default and says nothing about the
    // room. The plan is then made without a limit, and resizeEvent() makes it again with the real
    // width.
    const std::optional<double> width = isVisible() || testAttribute(Qt::WA_Resized)
                                            ? std::optional<double>(this->width())
                                            : std::nullopt;
    const TagStripPlan plan = planFor(width);
    // Keeps the present widgets when the plan is unchanged, so resizing does not recreate chips or
    // lose their focus. The check on m_body makes sure the first call builds a body, even for an
    // empty plan.
    if (m_body && plan == m_plan) return;
    m_plan = plan;
    // The chips and both buttons are children of the body and go with it, so the two button
    // pointers are cleared right after.
    delete m_body;
    m_badge = nullptr;
    m_less = nullptr;
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("tagChipStripBody"));
    QLayout* layout = nullptr;
    const int spacing = stripSpacing(m_settings.compact);
    if (m_plan.wrap) {
        layout = new fronts::ui::ChipFlowLayout(m_body, spacing);
    } else {
        auto* row = new QHBoxLayout(m_body);
        row->setSpacing(spacing);
        layout = row;
    }
    layout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < m_plan.chips; ++i) {
        const graph::TagRecord& tag = m_tags[static_cast<size_t>(i)];
        std::function<void()> tap;
        // The tap holds copies of the callback and the tag, so it does not depend on the strip's
        // members.
        if (m_settings.onTap) tap = [onTap = m_settings.onTap, tag] { onTap(tag); };
        layout->addWidget(
            new TagChip(tag, m_settings.compact, m_settings.labelWidth, std::move(tap), m_body));
    }
    const QString badgeStyle =
        QStringLiteral(
            "QPushButton { border: none; background: transparent; padding: 0 %1px;"
            " font-size: %2px; font-weight: 600; }")
            .arg(badgePadding(m_settings.compact))
            .arg(badgeTextSize(m_settings.compact));
    if (m_plan.badge > 0) {
        m_badge = new QPushButton(QStringLiteral("+") + QString::number(m_plan.badge), m_body);
        m_badge->setObjectName(QStringLiteral("tagStripMore"));
        m_badge->setAccessibleName(tr("%1 more tags").arg(m_plan.badge));
        widgets::setTextRole(m_badge, widgets::TextColorRole::Secondary);
        m_badge->setStyleSheet(badgeStyle);
        m_badge->setCursor(Qt::PointingHandCursor);
        connect(m_badge, &QPushButton::clicked, this, [this] {
            m_expanded = true;
            // Rebuilding deletes the very button whose click is being handled, so it is queued
            // until the handler has returned. With the strip as its context, the call is dropped
            // if the strip is deleted first.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        layout->addWidget(m_badge);
    }
    if (m_plan.less) {
        m_less = new QPushButton(tr("less"), m_body);
        m_less->setObjectName(QStringLiteral("tagStripLess"));
        m_less->setAccessibleName(tr("Show fewer tags"));
        widgets::setTextRole(m_less, widgets::TextColorRole::Secondary);
        m_less->setStyleSheet(badgeStyle);
        m_less->setCursor(Qt::PointingHandCursor);
        connect(m_less, &QPushButton::clicked, this, [this] {
            m_expanded = false;
            // Queued for the same reason as for the badge: this button belongs to the body that
            // rebuild() deletes.
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        layout->addWidget(m_less);
    }
    // Keeps a single row packed to the left; the flow layout fails the cast and gets no stretch.
    if (auto* row = qobject_cast<QHBoxLayout*>(layout)) row->addStretch(1);
    // The strip has no layout of its own, so the body is placed by hand. It also has to be shown
    // explicitly, since a child added to a visible parent starts hidden.
    m_body->setGeometry(rect());
    m_body->show();
    updateGeometry();
}

QSize TagChipStrip::sizeHint() const {
    if (m_tags.empty() || !m_body) return {0, 0};
    return m_body->sizeHint();
}

bool TagChipStrip::hasHeightForWidth() const { return !m_tags.empty(); }

int TagChipStrip::heightForWidth(int width) const {
    if (m_tags.empty() || !m_body || !m_body->layout()) return 0;
    QLayout* layout = m_body->layout();
    // The wrapping layout answers per width, while a single row has the same height at any width.
    return layout->hasHeightForWidth() ? layout->heightForWidth(width)
                                       : layout->sizeHint().height();
}

void TagChipStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
    // Needed even after rebuild(), which returns early when the plan is unchanged and then leaves
    // the body at its old size.
    if (m_body) m_body->setGeometry(rect());
}

// ---- TagPath ----------------------------------------------------------------------------------

TagPath::TagPath(const std::vector<graph::TagRecord>& ancestors, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tagPath"));
    auto* flow = new fronts::ui::ChipFlowLayout(this, 4);
    flow->setContentsMargins(0, 0, 0, 0);
    const QColor muted = widgets::toQColor(widgets::currentThemeLook().textTertiary);
    // Each ancestor gets a chevron after it, the last one included, and an empty list leaves the
    // path empty.
    for (const graph::TagRecord& tag : ancestors) {
        // The chip has no action of its own; the surface around it handles the tap and carries the
        // hint.
        auto* chip = new TagChip(tag, true);
        const std::string id = tag.id;
        auto* surface = new widgets::LabeledTapSurface(
            toQString(tag.label), chip, [this, id] { openTagPage(this, id); }, this);
        surface->setObjectName(QStringLiteral("tagPathItem:") + toQString(id));
        surface->setHint(tr("Opens tag"));
        surface->setRadius(4);
        flow->addWidget(surface);
        auto* chevron = new QLabel(this);
        chevron->setPixmap(
            widgets::icon(widgets::IconKind::ChevronRight, muted, 14).pixmap(14, 14));
        chevron->setAccessibleName(QString());
        flow->addWidget(chevron);
    }
}

std::vector<TagChip*> TagPath::chips() const {
    // Searches at all depths, because the chips sit inside their tap surfaces and not directly
    // under the path.
    const auto found = findChildren<TagChip*>();
    return {found.begin(), found.end()};
}

void openTagPage(const QWidget* context, const std::string& tagId) {
    // Does nothing when no router is found for the context widget.
    if (shell::Router* router = widgets::routerOf(context)) router->push("/tag/" + tagId);
}

}  // namespace tambrel::tags::ui
