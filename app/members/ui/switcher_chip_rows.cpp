/*
 * Builds the small controls of the system switcher: rows of identity and kind chips, a badge that
 * counts passkeys, and the row that creates a system. The chip rows keep no selection of their
 * own; a tap changes the registry or the switcher controller, and the provider binding then
 * rebuilds the whole row from that state. Dialogs, menus and saving run as coroutines started
 * through runFlow(), which logs their failures. A row can disappear while such a flow waits, so
 * flows hold it through a QPointer and check it before use. The container is held by reference and
 * has to outlive the rows and their flows.
 */
#include "members/ui/switcher_chip_rows.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "keys/keys_providers.h"
#include "members/identity_providers.h"
#include "members/ui/switcher_dialogs.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/layout_clear.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

namespace tambrel::members::ui {

namespace {

// Translation context for the free functions below, which have no class to supply one.
// Translations are looked up by this exact string, so changing it detaches the existing ones.
const char* const kContext = "tambrel::members::ui::Switcher";
QString tr(const char* text) { return QCoreApplication::translate(kContext, text); }

// Read from the theme at each call. Icons are painted with the colour once, so a chip keeps the
// colour that was current when it was built.
QColor ink() { return QColor::fromRgba(widgets::currentThemeLook().textPrimary); }

// A chip: a checkable outlined button with an icon. A press held for 500 ms (or a right click)
// runs `onLongPress` instead of the tap.
class ChipButton : public QPushButton {
public:
    ChipButton(const QString& text, std::optional<widgets::IconKind> iconKind, bool selected,
               QWidget* parent)
        : QPushButton(text, parent) {
        // Checkable only so that the selected state can be shown. The state comes in through the
        // constructor, and a change of selection arrives as a new button.
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        if (selected) {
            widgets::setButtonRole(this, widgets::ButtonRole::Filled);
        } else {
            widgets::setButtonRole(this, widgets::ButtonRole::Outlined);
            widgets::setTextRole(this, widgets::TextColorRole::Primary);
        }
        if (iconKind) setIcon(widgets::icon(*iconKind, ink(), 16));
        // Single shot, because a repeating timer would run the long press again every 500 ms while
        // the button is held down.
        m_hold.setSingleShot(true);
        m_hold.setInterval(500);
        // Runs while the mouse button is still down. The flag is set before the callback, so that
        // the click which follows on release is already known to belong to a long press. Without a
        // callback the flag stays false and even a slow press counts as a tap.
        connect(&m_hold, &QTimer::timeout, this, [this] {
            if (!m_onLongPress) return;
            m_longPressed = true;
            m_onLongPress(QCursor::pos());
        });
    }
    std::function<void()> onTap;
    void setOnLongPress(std::function<void(QPoint)> fn) { m_onLongPress = std::move(fn); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // A right click runs the callback at once and skips the base class, so it neither presses
        // the button nor starts the timer.
        if (event->button() == Qt::RightButton && m_onLongPress) {
            m_onLongPress(event->globalPosition().toPoint());
            return;
        }
        // Clears what an earlier long press may have left behind. If that press was released
        // outside the button, no click followed and fire() never got to reset the flag; the next
        // real tap would then be swallowed.
        m_longPressed = false;
        if (event->button() == Qt::LeftButton) m_hold.start();
        QPushButton::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Stopped before the base class handles the release, since that is where the click is
        // emitted. A release after 300 ms therefore ends as a tap and can't turn into a long press
        // later.
        m_hold.stop();
        QPushButton::mouseReleaseEvent(event);
    }
    void nextCheckState() override {}  // the switcher state decides, never the click

public:
    // Called for each click. Example: a press held for 700 ms sets the flag at 500 ms, and the
    // click on release finds it, clears it and returns without running onTap. The next short press
    // goes through to onTap.
    void fire() {
        if (m_longPressed) {
            m_longPressed = false;
            return;
        }
        if (onTap) onTap();
    }

private:
    QTimer m_hold;
    bool m_longPressed = false;
    std::function<void(QPoint)> m_onLongPress;
};

// Creates a chip, adds it at the end of `row` and returns it, so that the caller can attach a
// property or a long press. `parent` owns the chip; the layout only places it.
ChipButton* chip(QWidget* parent, QHBoxLayout* row, const QString& objectName, const QString& text,
                 std::optional<widgets::IconKind> iconKind, bool selected,
                 std::function<void()> onTap) {
    auto* b = new ChipButton(text, iconKind, selected, parent);
    b->setObjectName(objectName);
    b->onTap = std::move(onTap);
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    b->setMinimumHeight(32);
    // Clicks go through fire() instead of straight to onTap, as fire() is what drops the click at
    // the end of a long press.
    QObject::connect(b, &QPushButton::clicked, b, [b] { b->fire(); });
    row->addWidget(b);
    return b;
}

// The identity filter is not stored: only the controller's state changes.
void setIdentityFilter(state::Container& container, bool on) {
    auto& controller = container.notifier(switcherControllerProvider);
    // Works on a copy of the whole state and changes one member, so the kind filter and everything
    // else in it survive the replace.
    SwitcherState next = controller.state();
    next.flag = on;
    controller.replace(std::move(next));
}

// The registry name of a system, else the first 16 hex digits of its namespace id.
std::string systemNameFor(state::Container& container, const willow::WillowAddress& address) {
    return defaultGroupName(*container.read(systems::systemRegistryProvider), address);
}

// Runs a fire-and-forget flow, logging what it throws.
void runFlow(QCoro::Task<void> task, const char* what) {
    // Task and name are passed as parameters, not captured. A coroutine copies its parameters into
    // its own frame, whereas captures live in the lambda object, which is gone after this
    // statement while the task may still be waiting. The catch is needed because nobody awaits the
    // returned task, so an exception would otherwise vanish unseen.
    [](QCoro::Task<void> t, std::string name) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            logError("Switcher", name + " failed: " + errorMessage(std::current_exception()));
        }
    }(std::move(task), what);
}

}  // namespace

// ---- Identity chips -------------------------------------------------------------------------

IdentityChipRow::IdentityChipRow(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("identityChipRow"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(8, 4, 8, 4);
    m_row->setSpacing(6);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // The constructor makes no chips itself; they come from rebuild(). Whatever rebuild() reads
    // has to be covered by a provider listed here, or the chips go stale when only that value
    // changes.
    binding->rebuildOn([this] { rebuild(); }, keys::identityVersionProvider, identitiesProvider,
                       switcherControllerProvider);
}

// Replaces every chip with a set made from the current registry and switcher state. With no
// identities there is a single "Create identity" chip. Otherwise the row holds "All", one chip per
// identity, the add chip and, while an identity is active, "Roster".
void IdentityChipRow::rebuild() {
    // A tap on one of these chips changes the state that this row watches, so a chip may still be
    // inside its click handler now. Deleting it on the spot would destroy the handler while it
    // runs.
    widgets::clearLayoutLater(m_row);
    auto registry = m_container.read(keys::identityRegistryProvider);
    const auto identities = m_container.read(identitiesProvider);
    const SwitcherState state = m_container.read(switcherControllerProvider);
    state::Container& container = m_container;
    // The callbacks below capture the row through this pointer, which turns null when the row is
    // destroyed, and the container by reference.
    QPointer<IdentityChipRow> self(this);
    auto create = [self, &container] {
        if (self) runFlow(createIdentityFromPrompt(self, container), "create identity");
    };
    if (identities.empty()) {
        chip(this, m_row, QStringLiteral("createIdentityChip"), tr("Create identity"),
             widgets::IconKind::PersonAdd, false, create);
        m_row->addStretch(1);
        return;
    }
    // "All" is selected exactly when the identity filter is off. An identity can still be active
    // then, but its chip isn't filled. With i1 active, filter on fills i1 and filter off fills
    // "All".
    chip(this, m_row, QStringLiteral("allIdentitiesChip"), tr("All"), std::nullopt, !state.flag,
         [&container] { setIdentityFilter(container, false); });
    const auto& activeId = registry->document().activeId;
    for (const auto& identity : identities) {
        // activeId may be unset, in which case no chip counts as active.
        const bool active = activeId && *activeId == identity.id;
        // The globe marks the active identity alone, and only while the registry reports online
        // fan-in; every other chip shows the at sign.
        const bool globe = active && registry->activeOnlineFanIn();
        const QString label = identity.label.empty() ? tr("Identity") : toQString(identity.label);
        auto* b = chip(this, m_row, QStringLiteral("identityChip"), label,
                       globe ? widgets::IconKind::Globe : widgets::IconKind::At,
                       state.flag && active, [&container, id = identity.id] {
                           // The identity is made active before the filter goes on, so the filter
                           // never applies to the previously active one in between.
                           container.read(keys::identityRegistryProvider)->setActiveIdentity(id);
                           setIdentityFilter(container, true);
                       });
        // Identity chips share one object name, so this property is what tells them apart.
        b->setProperty("identityId", toQString(identity.id));
        // The id is captured by value, because `identity` refers into a local list that ends with
        // this rebuild, while the menu is opened later.
        b->setOnLongPress([self, &container, id = identity.id](QPoint at) {
            if (self) runFlow(showIdentityMenu(self, container, at, id), "identity menu");
        });
    }
    chip(this, m_row, QStringLiteral("addIdentityChip"), tr("Identity"), widgets::IconKind::Add,
         false, create);
    // The roster chip is offered only when there is an active identity.
    if (registry->activeIdentity()) {
        chip(this, m_row, QStringLiteral("identityRosterChip"), tr("Roster"),
             widgets::IconKind::People, false, [self] {
                 if (self) emit self->rosterRequested();
             });
    }
    m_row->addStretch(1);
}

// Asks for a name and creates an identity that starts with the active system, or with no systems
// if none is active. `context` only serves the dialog and isn't touched after the wait, so it
// needs no guard.
QCoro::Task<void> createIdentityFromPrompt(QWidget* context, state::Container& container) {
    QCoro::Task<std::optional<QString>> naming =
        askForText(context, {.objectName = QStringLiteral("nameIdentityDialog"),
                             .title = tr("Name this identity"),
                             .fieldLabel = tr("Identity name"),
                             .initial = {},
                             .hint = tr("e.g. Home, Work, Online"),
                             .confirmLabel = tr("Create")});
    std::optional<QString> name = co_await std::move(naming);
    // An empty optional means that the dialog gave no name, and nothing is created. An empty
    // string is a different case and is passed on.
    if (!name) co_return;
    std::vector<willow::WillowAddress> addresses;
    if (auto active = container.read(systems::activeAddressProvider)) {
        addresses.push_back(active->address);
    }
    (void)container.read(keys::identityRegistryProvider)
        ->createIdentity(toUtf8(*name), std::move(addresses));
}

// Shows the menu of one identity and carries out the chosen entry. `identityId` is taken by value,
// since the coroutine is still running after the caller's string may have gone.
QCoro::Task<void> showIdentityMenu(QWidget* context, state::Container& container, QPoint at,
                                   std::string identityId) {
    auto registry = container.read(keys::identityRegistryProvider);
    std::optional<keys::Identity> identity;
    // Looks the identity up afresh and copies it. It may have been deleted since the chip was
    // built, and then no menu opens. The copy also keeps the label and addresses stable while the
    // menu and dialogs are open.
    for (const auto& candidate : registry->listIdentities()) {
        if (candidate.id == identityId) {
            identity = candidate;
            break;
        }
    }
    if (!identity) co_return;
    std::vector<MenuItem> items{
        {tr("Rename"), QStringLiteral("__rename"), widgets::IconKind::Edit},
        {tr("Delete identity"), QStringLiteral("__delete"), widgets::IconKind::Delete}};
    if (!identity->addresses.empty()) {
        items.push_back({});
        // One entry for each bound system. The address key is placed in the entry's id, so the
        // choice alone says which system to unbind.
        for (const auto& address : identity->addresses) {
            items.push_back({tr("Unbind %1").arg(toQString(systemNameFor(container, address))),
                             QStringLiteral("unbind:") + toQString(address.key()),
                             widgets::IconKind::LinkOff});
        }
    }
    // Taken before the first wait, because the widget can be destroyed while the menu is open. The
    // check after the wait comes before any dialog that needs it as parent.
    QPointer<QWidget> guard(context);
    QCoro::Task<std::optional<QString>> choosing =
        chooseFromMenu(context, at, std::move(items), QStringLiteral("identityMenu"));
    std::optional<QString> chosen = co_await std::move(choosing);
    if (!chosen || !guard) co_return;
    if (*chosen == QStringLiteral("__rename")) {
        QCoro::Task<std::optional<QString>> renaming =
            askForText(guard, {.objectName = QStringLiteral("renameIdentityDialog"),
                               .title = tr("Rename identity"),
                               .fieldLabel = tr("Identity name"),
                               .initial = toQString(identity->label),
                               .hint = {},
                               .confirmLabel = tr("Save")});
        std::optional<QString> label = co_await std::move(renaming);
        // Only the registry is used from here on, not the widget, so the guard needs no second
        // check.
        if (label) registry->renameIdentity(identityId, toUtf8(*label));
    } else if (*chosen == QStringLiteral("__delete")) {
        QCoro::Task<bool> confirming = askToConfirm(
            guard,
            {.objectName = QStringLiteral("deleteIdentityDialog"),
             .title = tr("Delete identity?"),
             .text = tr("This removes the identity grouping for \"%1\". The systems and their data "
                        "are NOT deleted, they just stop being grouped under this identity. Any "
                        "passkey stays enrolled on its system.")
                         .arg(toQString(identity->label)),
             .cancelLabel = tr("Cancel"),
             .confirmLabel = tr("Delete"),
             .confirmRole = widgets::ButtonRole::Danger});
        const bool yes = co_await std::move(confirming);
        // Deletes only after an explicit confirmation; any other way out of the dialog leaves the
        // identity as it was.
        if (yes) registry->deleteIdentity(identityId);
    } else if (chosen->startsWith(QStringLiteral("unbind:"))) {
        // "unbind:" has 7 characters, so mid(7) turns "unbind:abc" into "abc", which is parsed
        // back into an address. A key that doesn't parse changes nothing. If the prefix is
        // changed, this number has to follow.
        if (auto address = willow::WillowAddress::parseKey(toUtf8(chosen->mid(7)))) {
            registry->removeSystemFromIdentity(identityId, *address);
        }
    }
}

// ---- Kind chips -----------------------------------------------------------------------------

SystemKindFilterRow::SystemKindFilterRow(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container) {
    setObjectName(QStringLiteral("systemKindFilterRow"));
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(8, 4, 8, 4);
    m_row->setSpacing(6);
    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // The two unlock providers are watched along with the filter because they decide which kinds
    // are offered, not just which are selected.
    binding->rebuildOn([this] { rebuild(); }, switcherControllerProvider, wizmodeUnlockedProvider,
                       orchardUnlockedProvider);
}

// Makes one chip for each kind on offer. Several can be selected at once, and with an empty filter
// none is.
void SystemKindFilterRow::rebuild() {
    widgets::clearLayoutLater(m_row);
    const SwitcherState state = m_container.read(switcherControllerProvider);
    const bool developer = m_container.read(wizmodeUnlockedProvider);
    const bool orchard = m_container.read(orchardUnlockedProvider);
    state::Container& container = m_container;
    for (const KindChip& kind : kindFilterChips(developer, orchard)) {
        // The filter stores kinds by name, so the comparison and the chip's object name use the
        // name as well, not the enum value.
        const std::string name(graph::nameOf(kind.kind));
        const bool selected = std::find(state.kindFilter.begin(), state.kindFilter.end(), name) !=
                              state.kindFilter.end();
        auto* b = chip(
            this, m_row, QStringLiteral("kindChip_") + toQString(name),
            QCoreApplication::translate("SystemKind", kind.label),
            widgets::systemKindIcon(static_cast<int>(kind.kind)), selected,
            [self = QPointer<SystemKindFilterRow>(this), &container, kind = kind.kind] {
                // The filter is read at the time of the tap and not taken from the rebuild, so the
                // change is based on the current selection.
                auto& controller = container.notifier(switcherControllerProvider);
                // Row, notifier and kinds are parameters of the inner coroutine for the same
                // reason as in runFlow(): the lambda object doesn't outlive this call.
                runFlow(
                    [](QPointer<SystemKindFilterRow> row, SwitcherControllerNotifier& notifier,
                       std::vector<std::string> kinds) -> QCoro::Task<void> {
                        auto saving = saveSwitcherKindFilter(notifier, std::move(kinds));
                        // The row may be gone once the save has finished. `row` is then null and
                        // the failure isn't shown here, though saveSwitcherKindFilter() has
                        // already logged it.
                        const bool stored = co_await std::move(saving);
                        // The filter already applies; only remembering it failed.
                        if (!stored && row) {
                            widgets::showFailureSnackBar(
                                row, tr("This filter could not be saved, so it applies only "
                                        "until Tambrel closes. Choose it again to retry."));
                        }
                    }(self, controller, toggledKindFilter(controller.state().kindFilter, kind)),
                    "kind filter");
            });
        (void)b;
    }
    m_row->addStretch(1);
}

// Returns true only if the filter was stored. A refused write and an exception both end in false
// after a log line, so the caller has one result to test and nothing to catch. The controller has
// to live until the task ends.
QCoro::Task<bool> saveSwitcherKindFilter(SwitcherControllerNotifier& controller,
                                         std::vector<std::string> kinds) {
    try {
        QCoro::Task<bool> saving = controller.setKindFilter(std::move(kinds));
        if (co_await std::move(saving)) co_return true;
        log("SwitcherController", "save kind filter failed: the preferences refused the write");
    } catch (...) {
        log("SwitcherController",
            "save kind filter failed: " + errorMessage(std::current_exception()));
    }
    co_return false;
}

// ---- Lock badge and create row -----------------------------------------------------------

SystemLockBadge::SystemLockBadge(state::Container& container, willow::WillowAddress address,
                                 QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("systemLockBadge"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_icon = new QLabel(this);
    m_text = new QLabel(this);
    widgets::setTextStyle(m_text, shell::TextRole::LabelSmall, -1, 600);
    row->addWidget(m_icon);
    row->addWidget(m_text);
    // Gives the badge its unlocked look until the first credentials arrive. showCount() ignores an
    // unchanged count, so this call only has an effect if m_count starts at something other than
    // 0.
    showCount(0);
    try {
        auto* binding = new tambrel::ui::ProviderBinding(this, container);
        binding->watch(keys::credentialSetProvider(address),
                       [this](const keys::CredentialSetNotifier::Value& value) {
                           // Counts 0 unless there is data and the set is present. Loading, a
                           // failure and a missing set therefore all look like a system without
                           // passkeys.
                           int count = 0;
                           if (value.hasData() && value.value()) {
                               count = static_cast<int>(value.value()->credentials.size());
                           }
                           showCount(count);
                       });
    } catch (...) {
        // No vault (no keystore yet): nothing is enrolled that the badge could count.
        showCount(0);
    }
}

// Switches the badge between two looks. A count above 0 gives a closed lock with the number; 0
// gives a dimmed open lock without one.
void SystemLockBadge::showCount(int count) {
    // Skips repainting for repeated notifications. The theme colours are thus picked up only when
    // the count changes.
    if (count == m_count) return;
    m_count = count;
    const auto& look = widgets::currentThemeLook();
    if (count > 0) {
        // The pixel ratio is passed along so that the icon is drawn at the screen's real
        // resolution.
        m_icon->setPixmap(widgets::iconPixmap(
            widgets::IconKind::Lock, QColor::fromRgba(look.textPrimary), 14, devicePixelRatioF()));
        m_text->setText(QString::number(count));
        m_text->setVisible(true);
        // Qt replaces %n with the count and uses it to choose the plural form.
        setToolTip(QCoreApplication::translate(kContext, "%n passkeys", nullptr, count));
    } else {
        QColor dim = QColor::fromRgba(look.textTertiary);
        m_icon->setPixmap(
            widgets::iconPixmap(widgets::IconKind::LockOpen, dim, 14, devicePixelRatioF()));
        m_text->clear();
        // Hidden rather than just cleared, since a layout leaves out hidden widgets and the icon
        // then stands without a gap beside it.
        m_text->setVisible(false);
        setToolTip(tr("No passkey"));
    }
}

// A plain widget that acts as a button, so focus, cursor, accessible name, mouse and keys are all
// set up by hand. For the word "system" it reads "Create new system…".
CreateSystemRow::CreateSystemRow(const QString& systemWordLower, std::function<void()> onCreate,
                                 QWidget* parent)
    : QWidget(parent), m_onCreate(std::move(onCreate)) {
    setObjectName(QStringLiteral("createSystemRow"));
    // Lets the row take focus by Tab as well as by click; without focus, keyPressEvent() would not
    // be reached.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Create new %1\u2026").arg(systemWordLower));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    auto* plus = new QLabel(this);
    plus->setPixmap(
        widgets::iconPixmap(widgets::IconKind::AddCircle, ink(), 20, devicePixelRatioF()));
    auto* text = new QLabel(tr("Create new %1\u2026").arg(systemWordLower), this);
    text->setObjectName(QStringLiteral("createSystemText"));
    widgets::setTextRole(text, widgets::TextColorRole::Primary);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(
        widgets::iconPixmap(widgets::IconKind::ChevronRight, ink(), 18, devicePixelRatioF()));
    row->addWidget(plus);
    // The text takes all spare width, which keeps the chevron at the far end.
    row->addWidget(text, 1);
    row->addWidget(chevron);
}

void CreateSystemRow::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release and only inside the row, so pressing, dragging off and letting go cancels.
    // Other buttons, or an empty callback, go to the base class.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onCreate) {
        m_onCreate();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CreateSystemRow::keyPressEvent(QKeyEvent* event) {
    // Return, the keypad's Enter and Space all start the same callback as a click. Other keys go
    // to the base class, which leaves them unhandled so that a parent widget can use them.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        m_onCreate) {
        m_onCreate();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tambrel::members::ui
