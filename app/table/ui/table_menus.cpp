/*
 * Turns the workspace's menu entries into Qt menus and sends each choice back to the workspace.
 * Both makers read the entries once, as the menu is built, so texts and enabled flags stay as they
 * were then. The callbacks reach the workspace through a QPointer and check that it is still
 * mounted, since a menu may outlive it.
 */
#include "table/ui/table_menus.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <utility>

namespace tambrel::table::ui {

void fillTableMenu(QMenu& menu, const std::vector<TableMenuEntry>& entries,
                   std::function<void(const std::string& value)> onChoice) {
    menu.setStyleSheet(
        QStringLiteral("QMenu::item { min-height: %1px; padding: 0 16px; }").arg(kMenuEntryHeight));
    // One callback object serves the lambdas of all the actions. The menu is the context of their
    // connections, so these end with it.
    auto shared = std::make_shared<std::function<void(const std::string&)>>(std::move(onChoice));
    for (const auto& entry : entries) {
        QAction* action = menu.addAction(entry.text);
        action->setEnabled(entry.enabled);
        // Kept on the action too, so that a caller can find an action by its value instead of its
        // displayed text.
        action->setData(QString::fromStdString(entry.value));
        QObject::connect(action, &QAction::triggered, &menu,
                         [shared, value = entry.value] { (*shared)(value); });
    }
}

QMenu* makeContainerMenu(TableWorkspaceState& state, const std::string& id, QWidget* parent) {
    const std::vector<TableMenuEntry> entries = state.containerMenuItems(id);
    if (entries.empty()) return nullptr;
    auto* menu = new QMenu(parent);
    fillTableMenu(
        *menu, entries,
        [workspace = QPointer<TableWorkspaceState>(&state), id](const std::string& value) {
            if (!workspace || !workspace->isMounted()) return;
            // The def is looked up again: the host may have rebuilt the table while the menu was
            // open, and a toggle must flip the value the container shows now.
            const TableArrangementEntry* entry = workspace->arrangement().find(id);
            if (!entry) return;
            const TableContainerDef* def = workspace->defFor(entry->source);
            if (!def) return;
            // Copied before the choice runs, so the call does not lean on the looked-up pointer
            // while it changes the table.
            const TableContainerDef current = *def;
            workspace->runMenuChoice(id, current, value);
        });
    return menu;
}

QMenu* makeSourceMenu(TableWorkspaceState& state, QWidget* parent) {
    auto* menu = new QMenu(parent);
    fillTableMenu(*menu, state.sourceMenuItems(),
                  [workspace = QPointer<TableWorkspaceState>(&state)](const std::string& source) {
                      if (workspace && workspace->isMounted()) workspace->addContainer(source);
                  });
    return menu;
}

}  // namespace tambrel::table::ui
