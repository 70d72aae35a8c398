/*
 * Shows which system a container displays and lets the user pick another from a menu. The choice
 * lives in containerSystemProvider, not in the button: choose() writes it there, the listener
 * calls refresh(), and that rebuilds icon and menu from the stored value. A change in the
 * registry's content takes the same path, so both are always drawn together.
 */
#include "table/ui/container_system_picker.h"

#include <QtGui/QActionGroup>
#include <QtWidgets/QMenu>

#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "table/view_filters.h"
#include "widgets/icons.h"
#include "widgets/look.h"

namespace tambrel::table::ui {

ContainerSystemPicker::ContainerSystemPicker(state::Container& container, QWidget* parent)
    : QToolButton(parent), m_container(container) {
    setObjectName(QStringLiteral("containerSystemPicker"));
    setToolTip(tr("System shown in this container"));
    setAccessibleName(toolTip());
    setPopupMode(QToolButton::InstantPopup);
    setMenu(new QMenu(this));
    m_systems = container.listen(systems::registryContentVersionProvider,
                                 [this](const auto&) { refresh(); });
    m_shown = container.listen(containerSystemProvider, [this](const auto&) { refresh(); });
    refresh();
}

// A value that containerSystemForChoice does not accept leaves the stored choice as it is.
void ContainerSystemPicker::choose(const std::string& value) {
    const auto next = containerSystemForChoice(value);
    if (!next) return;
    m_container.notifier(containerSystemProvider).set(*next);
}

void ContainerSystemPicker::refresh() {
    const std::optional<graph::SystemId> shown = m_container.read(containerSystemProvider);
    std::vector<systems::SystemRegistryEntry> entries;
    // Without a registry the entries stay empty, and the menu is still rebuilt.
    if (const auto registry = m_container.read(systems::systemRegistryProvider)) {
        entries = registry->entries();
    }
    const int side = iconSize().width();
    setIcon(shown
                ? widgets::lookIcon(widgets::IconKind::ServerRack, &shell::ThemeLook::accent, side)
                : widgets::lookIcon(widgets::IconKind::ServerRackOutline,
                                    &shell::ThemeLook::textTertiary, side));
    // True while no system is chosen for this container.
    setProperty("following", !shown.has_value());

    QMenu* items = menu();
    items->clear();
    auto* group = new QActionGroup(items);
    group->setExclusive(true);
    for (const auto& choice : containerSystemChoices(std::move(entries), shown)) {
        QAction* action = items->addAction(choice.text);
        action->setCheckable(true);
        action->setChecked(choice.checked);
        action->setData(QString::fromStdString(choice.value));
        group->addAction(action);
        // Copied, because the action is triggered long after the loop variable is gone.
        const std::string value = choice.value;
        connect(action, &QAction::triggered, this, [this, value] { choose(value); });
    }
}

}  // namespace tambrel::table::ui
