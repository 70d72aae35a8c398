#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "willow/willow_address.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::online::ui {

// The systems stored on the online account, one row per id in the given order: a filled radio
// for the current system, the system's name on this device (or "Not on this device"), and the
// id (its first 8 characters when longer). Ids neither on this device nor current get a
// "Remove from list" button; with two or more of them, "Remove all N not on this device"
// follows the rows. The buttons ask `onRemove` with the ids to drop; with no removal action (the
// page is busy) they are disabled.
//
// The ids are namespace ids in lower-case hex. The names come from the system registry and
// follow its changes.
//
// Requires: `container` outlives the list. UI thread only.
class OnlineSystemsList : public QWidget {
    Q_OBJECT
public:
    using RemoveAction = std::function<void(std::vector<std::string> ids)>;

    OnlineSystemsList(state::Container& container, std::vector<std::string> ids,
                      std::optional<willow::WillowAddress> current, RemoveAction onRemove,
                      QWidget* parent = nullptr);

    // A new removal action, or none while the page is busy.
    void setRemoveAction(RemoveAction onRemove);

    [[nodiscard]] std::vector<QToolButton*> removeButtons() const { return m_removeButtons; }
    [[nodiscard]] QPushButton* removeAllButton() const { return m_removeAll; }  // or null

private:
    void rebuild();

    state::Container& m_container;
    std::vector<std::string> m_ids;
    std::optional<willow::WillowAddress> m_current;
    RemoveAction m_onRemove;
    QVBoxLayout* m_rows;
    std::vector<QToolButton*> m_removeButtons;
    QPushButton* m_removeAll = nullptr;
};

}  // namespace tambrel::online::ui
