#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <functional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/member.h"
#include "systems/system_registry_entry.h"

class QLabel;
class QAbstractButton;

namespace tambrel::deck::ui {

// The other systems a card can be cloned into: the registry's entries, in registry order, whose
// address is not the active one (all of them when none is active).
[[nodiscard]] std::vector<systems::SystemRegistryEntry> cloneTargets(state::Container& container);

// Copies the member with that id from the viewed system into the system of `target`, as the
// undoable step "copy member", and saves the target. Throws when the copy fails or either
// system is not loaded.
[[nodiscard]] QCoro::Task<void> cloneMemberFromCard(state::Container& container,
                                                    std::string memberId,
                                                    systems::SystemRegistryEntry target);

// "Clone \"Ada\" to…" and "1 member" / "3 members".
[[nodiscard]] QString cloneSheetTitle(const graph::Member& member);
[[nodiscard]] QString memberCountText(int64_t count);

// The sheet that copies a member as a separate card into another loaded system: one row per
// other system (or "No other systems loaded."). Tapping a row copies once: further taps are
// ignored while it runs, the sheet closes when it succeeds and its rows are enabled again when
// it fails. Follows the registry while open. Deletes itself when closed.
//
// `container` must outlive the sheet. UI thread only.
class CloneMemberSheet : public QDialog {
    Q_OBJECT
public:
    using CloneAction =
        std::function<QCoro::Task<void>(std::string memberId, systems::SystemRegistryEntry target)>;
    // `clone` defaults to cloneMemberFromCard over `container`.
    CloneMemberSheet(graph::Member member, state::Container& container, CloneAction clone = {},
                     QWidget* parent = nullptr);

    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] QString title() const;
    // One button per other system, in registry order.
    [[nodiscard]] const std::vector<QAbstractButton*>& rows() const { return m_rows; }
    [[nodiscard]] QLabel* emptyNote() const { return m_empty; }
    // What tapping row `index` does.
    void chooseRow(size_t index);

signals:
    // A copy finished (the sheet then closes) or failed (the sheet stays open).
    void cloneFinished(bool succeeded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildRows();
    void setBusy(bool busy);
    QCoro::Task<void> runClone(systems::SystemRegistryEntry target);

    graph::Member m_member;
    state::Container& m_container;
    CloneAction m_clone;
    bool m_busy = false;
    QLabel* m_title;
    QWidget* m_list;
    QLabel* m_empty = nullptr;
    QLabel* m_failure = nullptr;
    std::vector<QAbstractButton*> m_rows;
    std::vector<systems::SystemRegistryEntry> m_targets;
    std::vector<state::Subscription> m_subscriptions;
};

// Opens the clone sheet over `context`'s window; nothing when no other system is loaded.
CloneMemberSheet* openCloneSheet(QWidget* context, state::Container& container,
                                 graph::Member member);

}  // namespace tambrel::deck::ui
