#pragma once

// The page of "/front/:id": one front event with its state, times, status and members, and an
// edit button that opens the front-event editor.

#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "graph/member.h"

class QLabel;
class QToolButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::fronts::ui {

// A member for an id the member list does not hold: named "(unknown)", in the muted colour.
[[nodiscard]] graph::Member placeholderMember(const std::string& id);

// Binds on first show to the container of its window and follows the event through its
// provider: edits, undo and sync rebuild it; a deleted event turns it into the not-found line.
// Keeps no state of its own.
class FrontEventDetailScreen : public QWidget {
    Q_OBJECT
public:
    explicit FrontEventDetailScreen(std::string eventId, QWidget* parent = nullptr);

    void bind(state::Container& container);

    // Null until the event is shown.
    [[nodiscard]] QToolButton* editButton() const { return m_edit; }
    // The line shown instead of the event ("Loading", "… not found"); null while it shows.
    [[nodiscard]] QLabel* notice() const { return m_notice; }
    [[nodiscard]] QLabel* membersLabel() const { return m_membersLabel; }
    // The members listed, in the event's order.
    [[nodiscard]] const std::vector<graph::Member>& shownMembers() const { return m_members; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();

    std::string m_eventId;
    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    QWidget* m_content = nullptr;
    QToolButton* m_edit = nullptr;
    QLabel* m_notice = nullptr;
    QLabel* m_membersLabel = nullptr;
    std::vector<graph::Member> m_members;
};

}  // namespace tambrel::fronts::ui
