/*
 * Builds a tappable card with an icon, a title, an optional badge and one trailing sign at the
 * right edge. The busy and expanded states are stored here, and each setter ends in refresh(),
 * which asks trailing() for the sign to show. Whether the tile is enabled is kept by the tap
 * surface around the card, not here.
 */
#include "widgets/sign_in_method_tile.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/small_spinner.h"

namespace tambrel::widgets {

SignInMethodTile::SignInMethodTile(IconKind icon, const QString& title, const QString& badge,
                                   std::function<void()> onTap, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("signInMethodTile"));
    const shell::ThemeLook& look = currentThemeLook();
    auto* card = new QFrame();
    card->setObjectName(QStringLiteral("signInMethodCard"));
    // The selector names the card because QLabel is itself a QFrame: a plain QFrame rule would put
    // the background and border on the labels inside too.
    card->setStyleSheet(QStringLiteral("QFrame#signInMethodCard { background: %1; border: 1px "
                                       "solid %2; border-radius: 12px; }")
                            .arg(cssColor(look.surface), cssColor(look.border)));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto* iconLabel = new QLabel(card);
    iconLabel->setPixmap(iconPixmap(icon, toQColor(look.accent), 22));
    row->addWidget(iconLabel);
    auto* titleLabel = new QLabel(title, card);
    titleLabel->setObjectName(QStringLiteral("signInMethodTitle"));
    setTextRole(titleLabel, TextColorRole::Primary);
    setTextStyle(titleLabel, shell::TextRole::BodyLarge);
    row->addWidget(titleLabel);
    if (!badge.isEmpty()) {
        m_badge = new QLabel(badge, card);
        m_badge->setObjectName(QStringLiteral("signInMethodBadge"));
        setTextStyle(m_badge, shell::TextRole::LabelSmall, 10, QFont::Bold, 1.2);
        m_badge->setStyleSheet(
            QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; "
                           "border-radius: 6px; padding: 1px 6px; }")
                .arg(cssColor(look.accent), cssColor(shell::withOpacity(look.accent, 0.12))));
        row->addWidget(m_badge);
    }
    row->addStretch(1);
    m_spinner = new SmallSpinner(18, card);
    row->addWidget(m_spinner);
    m_chevron = new QLabel(card);
    m_chevron->setObjectName(QStringLiteral("signInMethodChevron"));
    row->addWidget(m_chevron);

    // onTap is moved into the surface and must not be used after this line.
    m_surface = new LabeledTapSurface(title, card, std::move(onTap), this);
    m_surface->setRadius(12);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_surface);
    // Has to come last, since it uses the spinner and the chevron created above.
    refresh();
}

// Changes the trailing sign only; taps are switched on and off separately through
// setTileEnabled().
void SignInMethodTile::setBusy(bool busy) {
    m_busy = busy;
    refresh();
}

void SignInMethodTile::setTileEnabled(bool enabled) { m_surface->setActive(enabled); }

bool SignInMethodTile::tileEnabled() const { return m_surface->active(); }

void SignInMethodTile::setExpanded(std::optional<bool> expanded) {
    m_expanded = expanded;
    refresh();
}

// Busy wins over the expanded state. With no expanded value the chevron points right; true gives
// up and false gives down.
SignInMethodTile::Trailing SignInMethodTile::trailing() const {
    if (m_busy) return Trailing::Spinner;
    if (!m_expanded) return Trailing::ChevronRight;
    return *m_expanded ? Trailing::ChevronUp : Trailing::ChevronDown;
}

// Goes through the surface's own key handling instead of calling the callback directly. sendEvent
// delivers before it returns, so the event can live on the stack.
void SignInMethodTile::tap() {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(m_surface, &enter);
}

void SignInMethodTile::refresh() {
    const Trailing sign = trailing();
    m_spinner->setVisible(sign == Trailing::Spinner);
    m_chevron->setVisible(sign != Trailing::Spinner);
    // The spinner case also falls through to ChevronRight, which does not show because the chevron
    // is hidden then.
    const IconKind kind = sign == Trailing::ChevronUp     ? IconKind::ExpandLess
                          : sign == Trailing::ChevronDown ? IconKind::ExpandMore
                                                          : IconKind::ChevronRight;
    m_chevron->setPixmap(iconPixmap(kind, toQColor(currentThemeLook().textSecondary), 20));
}

}  // namespace tambrel::widgets
