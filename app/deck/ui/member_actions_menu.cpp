/*
 * Builds the action menu of a member card and carries out what its entries start. A caller comes
 * in with a member, or with an id that is first looked up in the viewed store; the entries are
 * assembled as a list of slots and passed to the card menu. Each entry is a closure holding its
 * own copies of the id or member plus a pointer to the container, so nothing it needs ends with
 * the call that built it. Archiving and deleting are coroutines that pass through the edit gate,
 * and deleting first asks in a dialog.
 */
#include "deck/ui/member_actions_menu.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/json.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "deck/deck_state.h"
#include "deck/side_deck_transfer.h"
#include "deck/ui/front_status_sheet.h"
#include "fronts/member_queries.h"
#include "fronts/staged_front_changes.h"
#include "history/edit_gate.h"
#include "history/undo_recording.h"
#include "members/member_mutations.h"
#include "shell/router.h"
#include "systems/system_session.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::deck::ui {

namespace {

QIcon menuIcon(widgets::IconKind kind) {
    return widgets::icon(kind, widgets::toQColor(widgets::currentThemeLook().textSecondary), 18);
}

// A member operation of the member service, run through the edit gate on the system the
// container views; on a read-only one nothing runs and the refusal is said.
QCoro::Task<void> throughGate(state::Container& container,
                              std::function<QCoro::Task<void>(systems::SyncScope)> operation) {
    // The gate is used here with a bool result while the operation yields nothing, so the inner
    // coroutine returns true merely to have a value, and the result is dropped below.
    auto written = history::writeGraphOrDecline<bool>(
        container,
        [operation](systems::SyncNotifier&, systems::SyncScope scope) -> QCoro::Task<bool> {
            auto run = operation(std::move(scope));
            co_await std::move(run);
            co_return true;
        });
    (void)co_await std::move(written);
}

}  // namespace

void parkMemberOrExplain(const QWidget* context, state::Container& container,
                         const std::string& memberId) {
    // The send comes first in the condition, so a null context still parks the card; it only means
    // that a refusal goes unexplained.
    if (sendMemberToSideDeck(container, memberId, false) || context == nullptr) return;
    widgets::showAppSnackBar(
        context, QCoreApplication::translate(
                     "DeckMembersView",
                     "Couldn't park this card \u2014 only cards of the active system go on the "
                     "side deck, so nothing changed. Switch to its system to park it."));
}

void openMemberRoute(QWidget* context, state::Container& container, const std::string& memberId) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    // A missing system stays nullopt rather than becoming an empty key, so the route builder can
    // tell the two apart.
    const auto keyOf = [](const std::optional<graph::SystemId>& id) {
        return id ? std::optional<std::string>(id->address.key()) : std::nullopt;
    };
    const std::string location =
        memberRoute(memberId, false, keyOf(container.read(systems::viewAddressProvider)),
                    keyOf(container.read(systems::activeAddressProvider)));
    // Without a router around the context nothing is pushed, though the keyboard focus has been
    // dropped by then.
    if (shell::Router* router = widgets::routerOf(context)) router->push(location);
}

bool hasOtherSystems(state::Container& container) {
    const auto active = container.read(systems::activeAddressProvider);
    for (const auto& address : container.read(systems::systemRegistryProvider)->addresses()) {
        // With no active system, one registered address is enough. For a registry of A and B with
        // A active the answer is true at B; with A alone and active it is false; an empty registry
        // gives false.
        if (!active || address != active->address) return true;
    }
    return false;
}

// The list is a snapshot: wording, colours, fronting and archived state are read once here, and
// later changes show only in a newly built list. In this function `readOnly` only leaves out the
// clone entry; the disabling is done by showMemberActionsMenu, so a caller using the list directly
// has to see to it itself.
std::vector<MenuSlot> memberActionEntries(QWidget* context, state::Container& container,
                                          const graph::Member& member, bool isFronting,
                                          const MemberMenuOptions& options,
                                          const MemberMenuHooks& hooks) {
    const Terminology words = container.read(terminologyProvider);
    const QString front = toQString(words.frontWordLower());
    const QString memberWord = toQString(words.memberWordLower());
    // Failures are told over the window: the card that opened the menu may be rebuilt by then.
    QWidget* window = context != nullptr ? context->window() : nullptr;
    // The closures capture this pointer because capturing `container` by value would copy the
    // container itself.
    state::Container* box = &container;
    const std::string id = member.id;
    // Returns the action for an entry instead of running it: the staged toggle is created only
    // when the entry is chosen. `fronting` is the state the menu was built with, not one read
    // again at the click.
    auto toggle = [window, box, id](bool fronting, FrontActionMode mode) {
        return [window, box, id, fronting, mode] {
            startReported(window, fronts::toggleFrontStaged(*box, id, fronting, mode),
                          "change the front");
        };
    };

    std::vector<MenuSlot> menuSlots;
    if (isFronting) {
        menuSlots.push_back(MenuAction{menuIcon(widgets::IconKind::Edit),
                                       QObject::tr("Set ") + front + QObject::tr(" status…"),
                                       [window, box] { showFrontStatusSheet(window, *box); },
                                       std::nullopt});
        menuSlots.push_back(MenuAction{menuIcon(widgets::IconKind::Close),
                                       QObject::tr("Remove from ") + front,
                                       toggle(true, FrontActionMode::AddToFront), std::nullopt});
    } else {
        menuSlots.push_back(MenuAction{menuIcon(widgets::IconKind::People),
                                       QObject::tr("Set as ") + front,
                                       toggle(false, FrontActionMode::SetAsFront), std::nullopt});
        menuSlots.push_back(MenuAction{menuIcon(widgets::IconKind::Add),
                                       QObject::tr("Add to ") + front,
                                       toggle(false, FrontActionMode::AddToFront), std::nullopt});
    }
    // An empty slot is a divider; the entries that act on the front end here.
    menuSlots.push_back(std::nullopt);
    if (hooks.sendToSideDeck) {
        // The hook and the member are both copied into the closure, since `hooks` and `member` are
        // references that may be gone when the entry is chosen.
        menuSlots.push_back(
            MenuAction{menuIcon(widgets::IconKind::Layers), QObject::tr("Send to side deck"),
                       [send = hooks.sendToSideDeck, member] { send(member); }, std::nullopt});
    }
    // The registry is read last, only for a menu that has the hook and may be edited.
    if (hooks.openCloneSheet && !options.readOnly && hasOtherSystems(container)) {
        menuSlots.push_back(MenuAction{
            menuIcon(widgets::IconKind::Copy), QObject::tr("Clone to side-system…"),
            [open = hooks.openCloneSheet, window, member] { open(window, member); }, std::nullopt});
    }
    menuSlots.push_back(std::nullopt);
    // Label, icon, operation and failure text all follow this one value, so they can't disagree.
    // For an archived member the entry reads "Unarchive", passes false to setMemberArchived and
    // reports a failure to "unarchive this member".
    const bool archived = member.archived;
    menuSlots.push_back(
        MenuAction{menuIcon(archived ? widgets::IconKind::Restart : widgets::IconKind::FolderZip),
                   (archived ? QObject::tr("Unarchive ") : QObject::tr("Archive ")) + memberWord,
                   [window, box, id, archived] {
                       startReported(window,
                                     throughGate(*box,
                                                 [id, archived](systems::SyncScope scope) {
                                                     return members::setMemberArchived(
                                                         std::move(scope), id, !archived);
                                                 }),
                                     archived ? "unarchive this member" : "archive this member");
                   },
                   std::nullopt});
    if (options.allowDelete) {
        // The last field of an action is its colour; the other entries built here leave it empty.
        const shell::Argb danger = widgets::currentThemeLook().danger;
        menuSlots.push_back(
            MenuAction{menuIcon(widgets::IconKind::Delete), QObject::tr("Delete permanently"),
                       [window, box, member] {
                           // No one keeps the pointer: the dialog deletes itself on closing. The
                           // entry holds a whole member because the dialog needs its name and
                           // PluralKit id, while the confirmed delete needs only the id.
                           auto* dialog = new DeleteMemberDialog(
                               member,
                               [window, box, id = member.id] {
                                   startReported(window,
                                                 throughGate(*box,
                                                             [id](systems::SyncScope scope) {
                                                                 return members::deleteMember(
                                                                     std::move(scope), id);
                                                             }),
                                                 "delete this member");
                               },
                               window);
                           // open() returns at once, so the menu action ends before the user has
                           // answered; the deletion runs later from the callback, if at all.
                           dialog->open();
                       },
                       danger});
    }
    // The divider is added only along with extra entries, so a list without them doesn't end in
    // one. Slots are copied as they are, including empty ones, which lets a view bring its own
    // dividers.
    if (!options.extraSlots.empty()) {
        menuSlots.push_back(std::nullopt);
        for (const MenuSlot& slot : options.extraSlots) menuSlots.push_back(slot);
    }
    return menuSlots;
}

CardMenu* showMemberActionsMenu(QWidget* context, state::Container& container,
                                const graph::Member& member, bool isFronting,
                                MemberMenuOptions options, MemberMenuHooks hooks) {
    // The last argument is the enabled flag, hence the negation of `readOnly`.
    return showCardMenu(context,
                        memberActionEntries(context, container, member, isFronting, options, hooks),
                        options.globalPosition, toQString(member.shownName()), !options.readOnly);
}

CardMenu* showMemberActionsMenuFor(QWidget* context, state::Container& container,
                                   const std::string& memberId, bool isFronting,
                                   MemberMenuOptions options, MemberMenuHooks hooks) {
    const systems::StoreRef store = container.read(systems::viewStoreProvider);
    // No viewed store and no such member give the same null result, so a caller has to expect null
    // even for an id it took from a card.
    if (!store) return nullptr;
    std::optional<graph::Member> member;
    // A throwing read leaves `member` empty and so ends at the same return as a missing one.
    try {
        member = fronts::memberById(*store, memberId, {});
    } catch (const std::exception&) {
        // A member node that does not read as a member offers no menu.
    }
    if (!member) return nullptr;
    return showMemberActionsMenu(context, container, *member, isFronting, std::move(options),
                                 std::move(hooks));
}

DeleteMemberDialog::DeleteMemberDialog(const graph::Member& member, std::function<void()> onDelete,
                                       QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("deleteMemberDialog"));
    // Qt deletes the dialog after it closes, so it has to be created with new, and a pointer to it
    // must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    const QString name = toQString(member.shownName());
    setWindowTitle(tr("Delete ") + name + tr("?"));
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Delete ") + name + tr("?"), this);
    QFont font = title->font();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);
    // The delete is one undoable step: the text says what goes and that Undo brings it back.
    m_body =
        tr("This member and its place in the front history will be removed. Undo brings "
           "them back.\n\n");
    // An absent id and an empty one are treated alike: both leave the PluralKit paragraph out.
    if (member.pkId && !member.pkId->empty()) {
        m_body +=
            tr("Tambrel will never delete PluralKit members. This member may re-appear on "
               "next sync if still elsewhere.\n\n");
    }
    // The text has to be complete before the label is made, because the label takes it as it is at
    // that moment; bodyText() returns the same string.
    m_body += tr("Are you sure?");
    auto* body = new QLabel(m_body, this);
    body->setObjectName(QStringLiteral("deleteMemberBody"));
    body->setWordWrap(true);
    QFont bodyFont = body->font();
    bodyFont.setPixelSize(13);
    body->setFont(bodyFont);
    column->addWidget(body);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    m_delete = new QPushButton(tr("Delete"), this);
    m_delete->setObjectName(QStringLiteral("deleteMemberConfirm"));
    widgets::setButtonRole(m_delete, widgets::ButtonRole::Danger);
    buttons->addWidget(cancel);
    buttons->addWidget(m_delete);
    column->addLayout(buttons);
    // Rejecting closes the dialog without touching `onDelete`, so cancelling changes nothing.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_delete, &QPushButton::clicked, this, [this, onDelete = std::move(onDelete)] {
        // The dialog may be on its way out once closed; the action is kept apart from it.
        const std::function<void()> run = onDelete;
        accept();
        // An empty callback is allowed: calling an empty std::function would throw, so the dialog
        // then just closes.
        if (run) run();
    });
}

}  // namespace tambrel::deck::ui
