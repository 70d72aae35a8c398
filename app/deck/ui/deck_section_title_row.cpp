/*
 * Draws a section's title line by hand on top of QAbstractButton, which supplies the pressed state
 * and the click. The two actions drive the rest: setting either one goes through refreshAccess,
 * which switches the row between a button and a plain heading. A left press starts the hold timer
 * when there is a long-press action; if it runs out while the row is still down, hold() marks the
 * press as used, and the click from its release is then ignored. Size hints and painting add up
 * the same widths, so they have to change together.
 */
#include "deck/ui/deck_section_title_row.h"

#include <QtCore/QTimer>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {

// Pixel widths shared by sizeHint and paintEvent; a part added to one needs its room in the other.
constexpr int kSquareGap = 8;
constexpr int kSwapGap = 4;
constexpr int kSwapSide = 14;
constexpr int kRuleGap = 12;
constexpr int kEndGap = 8;
constexpr int kInkRadius = 6;
constexpr int kPadding = 4;
constexpr int kMinHeight = 28;

}  // namespace

DeckSectionTitleRow::DeckSectionTitleRow(QWidget* parent)
    : QAbstractButton(parent), m_holdTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("deckSectionTitleRow"));
    // The height is fixed by the hint, while spare width goes to the row and lengthens its rule.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    widgets::setTextStyle(this, shell::TextRole::LabelSmall, 11, 700, 1.2);
    widgets::setTextRole(this, widgets::TextColorRole::Secondary);
    // paintEvent takes the title's colour from the palette under this role.
    setForegroundRole(QPalette::WindowText);
    m_holdTimer->setSingleShot(true);
    m_holdTimer->setInterval(kHoldMs);
    connect(m_holdTimer, &QTimer::timeout, this, [this] { hold(); });
    // Painting reads the look afresh, so a repaint is enough to follow a change.
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this,
            [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The button still emits clicked on the release that ends a hold; without this check the
        // tap would run after the long press.
        if (m_held) return;
        if (m_onTap) m_onTap();
    });
    refreshAccess();
}

void DeckSectionTitleRow::setTitle(const QString& title) {
    if (title == text()) return;
    setText(title);
    refreshAccess();
    updateGeometry();
    update();
}

// With no colour the accent is looked up at paint time, so it follows the current look.
void DeckSectionTitleRow::setColor(std::optional<shell::Argb> color) {
    m_color = color;
    update();
}

// An empty function removes the action. The swap mark comes and goes with the tap, which changes
// the width asked for, hence updateGeometry; a long press adds nothing drawn and does without it.
void DeckSectionTitleRow::setTapAction(std::function<void()> onTap) {
    m_onTap = std::move(onTap);
    refreshAccess();
    updateGeometry();
    update();
}

void DeckSectionTitleRow::setLongPressAction(std::function<void()> onLongPress) {
    m_onLongPress = std::move(onLongPress);
    refreshAccess();
}

void DeckSectionTitleRow::setHint(const QString& hint) { setAccessibleDescription(hint); }

void DeckSectionTitleRow::refreshAccess() {
    // A plain heading takes no focus and no press; an interactive row is one button named by
    // its title.
    setFocusPolicy(isInteractive() ? Qt::StrongFocus : Qt::NoFocus);
    // Its focus shows as the window's ring around it: the faint highlight of a hovered row was
    // all it showed of the focus, which a person could not see.
    setAttribute(Qt::WA_TransparentForMouseEvents, !isInteractive());
    setCursor(isInteractive() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(text());
}

// The share covers the square and its gap as well as the title. At width 200: 192 inside the
// padding, 70 % is 134, less 14 leaves 120 for the text. A very narrow row would go below zero, so
// it stops at 0.
int DeckSectionTitleRow::titleWidthLimit() const {
    return std::max(0, int((width() - 2 * kPadding) * kMaxTitleShare) - kSquare - kSquareGap);
}

QString DeckSectionTitleRow::shownTitle() const {
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, titleWidthLimit());
}

void DeckSectionTitleRow::hold() {
    // isDown() is false once the button is released or the pointer has been dragged off the row,
    // so a late timeout does nothing.
    if (!m_onLongPress || !isDown()) return;
    // Set before the action runs, so the mark is there even if the release arrives while the
    // action is still working.
    m_held = true;
    m_onLongPress();
}

// Asks for the whole title, uncut: its advance plus 42 pixels, or plus 60 with the swap mark.
QSize DeckSectionTitleRow::sizeHint() const {
    const QFontMetrics fm(font());
    int w = 2 * kPadding + kSquare + kSquareGap + fm.horizontalAdvance(text());
    if (m_onTap) w += kSwapGap + kSwapSide;
    w += kRuleGap + kEndGap;
    // Never under the height a pointer needs to find it.
    return {w, std::max({fm.height() + 2 * kPadding, kSwapSide + 2 * kPadding, kMinHeight})};
}

// Room for the square and a few letters only, so a layout may squeeze the row and let shownTitle
// cut the text.
QSize DeckSectionTitleRow::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return {2 * kPadding + kSquare + kSquareGap + fm.horizontalAdvance(QStringLiteral("MM…")),
            sizeHint().height()};
}

void DeckSectionTitleRow::mousePressEvent(QMouseEvent* event) {
    // Each mouse press starts unheld; otherwise one long press would silence the taps after it.
    m_held = false;
    QAbstractButton::mousePressEvent(event);
    if (m_onLongPress && event->button() == Qt::LeftButton) m_holdTimer->start();
}

void DeckSectionTitleRow::mouseReleaseEvent(QMouseEvent* event) {
    // Stopped before the base class emits clicked, so the hold cannot fire while the tap action
    // runs.
    m_holdTimer->stop();
    QAbstractButton::mouseReleaseEvent(event);
}

void DeckSectionTitleRow::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DeckSectionTitleRow::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DeckSectionTitleRow::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box = rect();
    // Pressed is drawn stronger than hovered. Focus alone adds nothing here.
    if (isInteractive() && (m_hovered || isDown())) {
        QColor ink = widgets::toQColor(look.textPrimary);
        ink.setAlphaF(isDown() ? 0.12 : 0.06);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(box), kInkRadius, kInkRadius);
    }
    const int mid = box.center().y();
    int x = kPadding;
    p.setPen(Qt::NoPen);
    p.setBrush(widgets::toQColor(m_color.value_or(look.accent)));
    // center() names a pixel row, and the half moves to that row's middle: in a row 29 high, mid
    // is 14 and the square spans 11.5 to 17.5.
    p.drawRect(QRectF(x, mid - kSquare / 2.0 + 0.5, kSquare, kSquare));
    x += kSquare + kSquareGap;

    const QString shown = shownTitle();
    const QFontMetrics fm(font());
    const int titleWidth = fm.horizontalAdvance(shown);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    // One pixel wider than measured, to leave the last glyph some room.
    p.drawText(QRect(x, box.top(), titleWidth + 1, box.height()), Qt::AlignVCenter | Qt::AlignLeft,
               shown);
    x += titleWidth;

    if (m_onTap) {
        x += kSwapGap;
        QColor mark = widgets::toQColor(look.textSecondary);
        mark.setAlphaF(0.7);
        p.drawPixmap(
            QRect(x, mid - kSwapSide / 2, kSwapSide, kSwapSide),
            widgets::iconPixmap(widgets::IconKind::Swap, mark, kSwapSide, devicePixelRatioF()));
        x += kSwapSide;
    }

    x += kRuleGap;
    // The rule takes what is left. At width 200 with a 40-pixel title and a swap mark, x is 88 and
    // end 191, giving 103 pixels; when nothing is left, no rule is drawn.
    const int end = box.right() - kEndGap;
    if (end > x) {
        const int thickness = look.highContrast ? 2 : 1;
        p.setPen(Qt::NoPen);
        p.setBrush(widgets::toQColor(look.border));
        p.drawRect(QRect(x, mid - thickness / 2, end - x, thickness));
    }
}

}  // namespace tambrel::deck::ui
