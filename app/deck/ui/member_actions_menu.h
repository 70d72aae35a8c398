#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QPoint>
#include <QtWidgets/QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "deck/ui/card_menu.h"
#include "graph/member.h"

class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

class CardMenu;

// How a caller opens the member menu.
struct MemberMenuOptions {
    bool allowDelete = false;
    // Every entry disabled, and no clone entry.
    bool readOnly = false;
    std::optional<QPoint> globalPosition = std::nullopt;
    // Entries of the view the card sits in (the deck grid's arrange and park), after a divider
    // at the end, so that one menu offers everything a card does.
    std::vector<MenuSlot> extraSlots = {};
};

// What the menu hands to parts of the deck built beside it. An entry whose hook is empty is
// left out.
struct MemberMenuHooks {
    // Adds the member to the side deck of the active system and opens the side deck tray.
    std::function<void(const graph::Member&)> sendToSideDeck;
    // Opens the clone sheet for the member (shown only when another system is on the device).
    std::function<void(QWidget* context, const graph::Member&)> openCloneSheet;
};

// The entries of a member's menu, by whether it fronts now: status and removal for a fronter,
// "Set as" and "Add to" otherwise; then the side deck and clone entries, archive or unarchive,
// and "Delete permanently" when allowed. Front changes go through the staged toggle; archive and
// delete are the member service's steps (members/member_mutations.h) on the viewed system,
// through the edit gate; failures are shown over `context`'s window.
//
// Requires: `container` outlives the menu and what its entries start. UI thread only.
[[nodiscard]] std::vector<MenuSlot> memberActionEntries(
    QWidget* context, state::Container& container, const graph::Member& member, bool isFronting,
    const MemberMenuOptions& options, const MemberMenuHooks& hooks);

// Opens the member menu titled with the member's shown name (enabled unless read-only).
CardMenu* showMemberActionsMenu(QWidget* context, state::Container& container,
                                const graph::Member& member, bool isFronting,
                                MemberMenuOptions options = {}, MemberMenuHooks hooks = {});

// The same for a member id of the viewed system, as a card holds it; null when the viewed
// system has no such member.
CardMenu* showMemberActionsMenuFor(QWidget* context, state::Container& container,
                                   const std::string& memberId, bool isFronting,
                                   MemberMenuOptions options = {}, MemberMenuHooks hooks = {});

// Opens a member's page from a card: drops the keyboard focus, then pushes the member's route
// (view mode) for the viewed system.
void openMemberRoute(QWidget* context, state::Container& container, const std::string& memberId);

// Parks a member's card on the side deck; the side deck takes cards of the active system only,
// so a card of another system shown here gets a snack bar near `context` saying why it stayed.
void parkMemberOrExplain(const QWidget* context, state::Container& container,
                         const std::string& memberId);

// Whether the device holds a system other than the active one.
[[nodiscard]] bool hasOtherSystems(state::Container& container);

// The delete confirmation: "Delete " + name + "?", the warning (with the PluralKit sentence
// for a member with a PluralKit id), "Cancel" and "Delete". Delete closes it, then runs
// `onDelete`. Deletes itself when closed.
class DeleteMemberDialog : public QDialog {
    Q_OBJECT
public:
    DeleteMemberDialog(const graph::Member& member, std::function<void()> onDelete,
                       QWidget* parent);
    [[nodiscard]] QString bodyText() const { return m_body; }
    [[nodiscard]] QPushButton* deleteButton() const { return m_delete; }

private:
    QString m_body;
    QPushButton* m_delete;
};

}  // namespace tambrel::deck::ui
