/*
 * Builds the controls above the deck and shows a DeckToolbarState on them. The constructor makes
 * the widgets once and ends by applying an empty state; from then on setState rewrites texts,
 * tooltips and visibility from the state it is given and the current terminology. A click calls a
 * callback handed in, writes the shared scope provider or opens the system sheet. It does not
 * change the toolbar's own display, which follows with the next setState.
 */
#include "deck/ui/deck_toolbar.h"

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "deck/ui/deck_search_field.h"
#include "deck/ui/front_confirm_button.h"
#include "deck/ui/rarity_distribution.h"
#include "fronts/front_queries.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {

namespace {
// The count is never narrower than this, however short its text.
constexpr int kCountMinWidth = 56;
}  // namespace

QString deckMemberCountText(int shown, int total, bool searching, const std::string& memberSingular,
                            const std::string& memberPlural) {
    if (searching) return QStringLiteral("%1 / %2").arg(shown).arg(total);
    // The word goes in last, so a percent sign within it is not taken for a placeholder. Only a
    // total of 1 takes the singular; 0 reads with the plural.
    return QStringLiteral("%1 %2").arg(total).arg(
        toQString(total == 1 ? memberSingular : memberPlural));
}

DeckToolbar::DeckToolbar(state::Container& container, std::function<void()> primary,
                         std::function<void()> discard, std::function<void()> newMember,
                         QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("deckToolbar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_stagedRow = new QWidget(this);
    auto* staged = new QHBoxLayout(m_stagedRow);
    staged->setContentsMargins(0, 0, 0, 8);
    staged->setSpacing(6);
    staged->addStretch(1);
    m_discard = new QToolButton(m_stagedRow);
    m_discard->setObjectName(QStringLiteral("deckDiscardStaged"));
    m_discard->setIcon(widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::danger, 14));
    m_discard->setAutoRaise(true);
    connect(m_discard, &QToolButton::clicked, this, [discard] {
        if (discard) discard();
    });
    staged->addWidget(m_discard);
    m_confirm = new FrontConfirmButton(m_stagedRow);
    m_confirm->setObjectName(QStringLiteral("deckConfirmFront"));
    connect(m_confirm, &QPushButton::clicked, this, [primary] {
        if (primary) primary();
    });
    staged->addWidget(m_confirm);
    column->addWidget(m_stagedRow);

    auto* main = new QHBoxLayout();
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    m_scope = new QPushButton(this);
    m_scope->setObjectName(QStringLiteral("deckScopeChip"));
    m_scope->setIcon(widgets::lookIcon(widgets::IconKind::Close, &shell::ThemeLook::accent, 12));
    // Right to left puts the closing cross after the label.
    m_scope->setLayoutDirection(Qt::RightToLeft);
    // May shrink but not grow past its size hint, which leaves the spare width to the search
    // field.
    m_scope->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    widgets::setButtonRole(m_scope, widgets::ButtonRole::Outlined);
    connect(m_scope, &QPushButton::clicked, this, [this] { clearScope(); });
    // While the deck is scoped the chip breathes, so a narrowed deck is never mistaken for the
    // whole one.
    m_scopeFade = new QGraphicsOpacityEffect(m_scope);
    m_scopeFade->setOpacity(1.0);
    m_scope->setGraphicsEffect(m_scopeFade);
    m_scopePulse = new QVariantAnimation(this);
    // Starts and ends at full opacity, so the endless loop has no jump: 1.0 at 0 ms, 0.6 at 800
    // ms, 1.0 again at 1600 ms.
    m_scopePulse->setKeyValueAt(0.0, 1.0);
    m_scopePulse->setKeyValueAt(0.5, 0.6);
    m_scopePulse->setKeyValueAt(1.0, 1.0);
    m_scopePulse->setDuration(1600);
    m_scopePulse->setEasingCurve(QEasingCurve::InOutSine);
    m_scopePulse->setLoopCount(-1);
    connect(m_scopePulse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_scopeFade->setOpacity(v.toDouble()); });
    main->addWidget(m_scope);
    main->addSpacing(6);
    m_search = new DeckSearchField(container, {}, this);
    main->addWidget(m_search, 1);
    main->addSpacing(8);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("deckMemberCount"));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    widgets::setTextRole(m_count, widgets::TextColorRole::Secondary);
    QFont small = m_count->font();
    small.setPixelSize(11);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    m_count->setFont(small);
    main->addWidget(m_count);
    auto* info = new QToolButton(this);
    info->setObjectName(QStringLiteral("deckSystemInfo"));
    info->setIcon(widgets::lookIcon(widgets::IconKind::Info, &shell::ThemeLook::textSecondary, 16));
    info->setToolTip(tr("System info"));
    info->setAccessibleName(tr("System info"));
    info->setAutoRaise(true);
    connect(info, &QToolButton::clicked, this, [this] { showSystemInfoSheet(this, m_container); });
    main->addWidget(info);
    main->addSpacing(8);
    // The member editor's first run relies on this button's name ("deckAddMember").
    m_new = new QPushButton(this);
    m_new->setObjectName(QStringLiteral("deckAddMember"));
    m_new->setIcon(widgets::lookIcon(widgets::IconKind::Add, &shell::ThemeLook::accent, 16));
    widgets::setButtonRole(m_new, widgets::ButtonRole::Outlined);
    connect(m_new, &QPushButton::clicked, this, [newMember] {
        if (newMember) newMember();
    });
    main->addWidget(m_new);
    column->addLayout(main);

    m_outside = new QPushButton(this);
    m_outside->setObjectName(QStringLiteral("deckOutsideScope"));
    m_outside->setIcon(
        widgets::lookIcon(widgets::IconKind::ExpandMore, &shell::ThemeLook::textSecondary, 14));
    widgets::setButtonRole(m_outside, widgets::ButtonRole::Text);
    connect(m_outside, &QPushButton::clicked, this, [this] { clearScope(); });
    column->addSpacing(6);
    column->addWidget(m_outside, 0, Qt::AlignLeft);
    // Comes last because setState touches the widgets made above. The empty state hides the staged
    // row, the scope chip and the outside-scope button until the owner sends another.
    setState({});
}

bool DeckToolbar::scopeChipPulsing() const {
    return m_scopePulse->state() == QAbstractAnimation::Running;
}

void DeckToolbar::refreshScopePulse() {
    // isHidden tells whether the chip itself was hidden, so this also holds while the toolbar is
    // not on screen yet, when isVisible would be false. The chip's visibility must be set before
    // this is called.
    const bool run = !m_scope->isHidden() && !widgets::lookNotifier().reducedMotion();
    // A running pulse is left alone, since a restart on each new state would make the chip jump
    // back to full opacity.
    if (run && !scopeChipPulsing()) m_scopePulse->start();
    if (!run) {
        m_scopePulse->stop();
        // Stopping freezes the opacity wherever the pulse was, perhaps at 0.6, so it is put back
        // to full.
        m_scopeFade->setOpacity(1.0);
    }
}

// Shared by the scope chip and the outside-scope button. Only the provider is written; both
// widgets stay as they are until the next setState.
void DeckToolbar::clearScope() {
    m_container.notifier(fronts::subsystemScopeProvider).set(std::nullopt);
}

void DeckToolbar::handStagedFocusToDeck() {
    QWidget* focused = QApplication::focusWidget();
    // Starts above the toolbar and takes the first ancestor that accepts focus by click; one
    // reachable only by Tab is passed over, as is one disabled or not visible.
    for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if ((w->focusPolicy() & Qt::ClickFocus) != 0 && w->isEnabled() && w->isVisible()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // No ancestor qualified, so the focus is dropped rather than left to slide into the search
    // field.
    if (focused != nullptr) focused->clearFocus();
}

void DeckToolbar::setState(const DeckToolbarState& state) {
    // A staged-row button that holds the focus loses it as it is disabled (while saving) or
    // hidden, and the focus would move on along the chain into the search field, where Ctrl+Z
    // is the field's own. It goes to the deck instead, where the window's keys work.
    if (QWidget* focused = QApplication::focusWidget();
        focused != nullptr && m_stagedRow->isAncestorOf(focused) &&
        (!state.staged || (focused == m_confirm && state.saving))) {
        // Has to run before the row is hidden or the button disabled below, since Qt moves the
        // focus at that moment. When the row stays and a save begins, only the confirm button
        // gives the focus up; the discard button keeps it.
        handStagedFocusToDeck();
    }
    const Terminology words = m_container.read(terminologyProvider);
    const QString front = toQString(words.frontWordLower());
    const QString member = toQString(words.memberWordLower());
    m_stagedRow->setVisible(state.staged);
    // Hidden with its row, and on its own too, so "hidden" reads true of the button itself.
    m_confirm->setVisible(state.staged);
    m_discard->setVisible(state.staged);
    const QString discard = tr("Discard staged %1 changes").arg(front);
    m_discard->setToolTip(discard);
    m_discard->setAccessibleName(discard);
    m_confirm->setState(state.saving, front);

    m_scope->setVisible(state.scopeLabel.has_value());
    refreshScopePulse();
    if (state.scopeLabel) {
        const QString label = toQString(*state.scopeLabel);
        m_scope->setText(tr("in: %1").arg(label));
        m_scope->setAccessibleName(tr("Clear scope filter: %1").arg(label));
    }
    // A scope that hides members counts like a search: "2 / 9", not the whole deck's "9".
    const bool narrowed = state.searching || (state.scopeLabel && state.shown != state.total);
    // A scope that hides nobody does not count as narrowing: with 9 of 9 shown the text is the
    // total and the member word, unless a search is on, which gives "9 / 9".
    m_count->setText(deckMemberCountText(state.shown, state.total, narrowed,
                                         words.memberWordLower(), words.memberWordLower(true)));
    // As wide as the widest count this deck can show, so the search field beside it keeps one
    // width while typing narrows the deck: every digit as the widest one, searching or not.
    const QFontMetrics metrics(m_count->font());
    // Digits may differ in width in a proportional font, so the widest is measured for the font in
    // use.
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest)) {
            widest = QLatin1Char(digit);
        }
    }
    // Takes the text by value, so the digits are replaced in a copy and the label keeps the real
    // count.
    const auto widestForm = [&](QString text) {
        for (QChar& c : text) {
            if (c.isDigit()) c = widest;
        }
        return metrics.horizontalAdvance(text);
    };
    // The total on both sides of the slash stands for the longest search text. If 4 is the widest
    // digit, 12 members are measured as "44 / 44" and as "44" with the member word, and the larger
    // width wins if it is above kCountMinWidth. The number shown plays no part, so the width holds
    // while a search narrows the list.
    const int countWidth = std::max(
        {kCountMinWidth,
         widestForm(deckMemberCountText(state.total, state.total, true, words.memberWordLower(),
                                        words.memberWordLower(true))),
         widestForm(deckMemberCountText(state.shown, state.total, false, words.memberWordLower(),
                                        words.memberWordLower(true)))});
    m_count->setFixedWidth(countWidth + 2);
    const QString add = tr("New %1").arg(member);
    // The button has only an icon, so the tooltip and the accessible name carry its meaning.
    m_new->setToolTip(add);
    m_new->setAccessibleName(add);

    m_outside->setVisible(state.outsideScope > 0);
    m_outside->setText(tr("+%1 more outside scope — tap to expand").arg(state.outsideScope));
    m_outside->setAccessibleName(tr("%1 more outside scope, show all").arg(state.outsideScope));
}

}  // namespace tambrel::deck::ui
