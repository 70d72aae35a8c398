#pragma once

#include <QtWidgets/QToolButton>

#include "core/state/state_container.h"

namespace tambrel::table::ui {

// The menu button that picks the system a container shows: "Follow the active system" or one of
// the systems on the device, as check items. Its face is the server-rack icon, full while a
// system is chosen and dimmed while the container follows the active system. It works on the
// containerSystemProvider of `container`: inside a view-filter scope the choice is stored for
// that container, elsewhere it is kept in memory only.
//
// Requires: `container` outlives the picker. UI thread only.
class ContainerSystemPicker : public QToolButton {
    Q_OBJECT
public:
    explicit ContainerSystemPicker(state::Container& container, QWidget* parent = nullptr);

    // Sets what choosing the item `value` sets (see containerSystemForChoice).
    void choose(const std::string& value);

private:
    void refresh();

    state::Container& m_container;
    state::Subscription m_systems;
    state::Subscription m_shown;
};

}  // namespace tambrel::table::ui
