#pragma once

#include <QtWidgets/QDialog>
#include <functional>

#include "graph/member.h"

class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::deck::ui {

// The bottom sheet of a member card's more-actions control: the member's shown name, a divider
// and, when the device holds another system, "Clone to side-system…", which closes this sheet
// and then opens the clone sheet. Deletes itself when closed.
//
// Requires: `container` outlives the sheet. UI thread only.
class MemberMoreSheet : public QDialog {
    Q_OBJECT
public:
    MemberMoreSheet(state::Container& container, graph::Member member,
                    std::function<void(QWidget* context, const graph::Member&)> openCloneSheet,
                    QWidget* parent);
    // The clone row, or null when no other system is on the device.
    [[nodiscard]] QPushButton* cloneRow() const { return m_clone; }
    // Parks a copy of the member on the side deck and opens it.
    [[nodiscard]] QPushButton* sideDeckRow() const { return m_sideDeck; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    graph::Member m_member;
    QPushButton* m_clone = nullptr;
    QPushButton* m_sideDeck = nullptr;
};

// The member card's "more" action: opens the sheet over `context`'s window when the device
// holds a system other than the active one; otherwise does nothing and gives null.
MemberMoreSheet* openMemberMoreSheet(
    QWidget* context, state::Container& container, graph::Member member,
    std::function<void(QWidget* context, const graph::Member&)> openCloneSheet);

// Opens the sheet over `context`'s window.
MemberMoreSheet* showMemberMoreSheet(
    QWidget* context, state::Container& container, graph::Member member,
    std::function<void(QWidget* context, const graph::Member&)> openCloneSheet);

}  // namespace tambrel::deck::ui
