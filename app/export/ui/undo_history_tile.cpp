/*
 * Shows a settings row whose subtitle sums up the undo history. The first show that finds a state
 * container binds the tile to the history version, and refresh then rebuilds the subtitle from the
 * stack's undo and redo views.
 */
#include "export/ui/undo_history_tile.h"

#include <algorithm>

#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "shell/router.h"
#include "widgets/navigation.h"

namespace tambrel::exporting::ui {

UndoHistoryTile::UndoHistoryTile(QWidget* parent)
    : SettingsLinkTile(widgets::IconKind::History, tr("Undo history"), {}, parent) {
    setObjectName(QStringLiteral("undoHistoryTile"));
    setTapAction([this] {
        if (shell::Router* router = widgets::routerOf(this)) router->push("/actions");
    });
    m_subtitle = tr("Nothing to undo yet.");
    setSubtitle(m_subtitle);
}

void UndoHistoryTile::showEvent(QShowEvent* event) {
    // The container is looked up on show because the parent may still be null at construction. A
    // show without one leaves m_container null and the next show tries again; once set, it stays,
    // so the tile is bound only once.
    if (m_container == nullptr) {
        if (state::Container* container = tambrel::ui::containerOf(this)) {
            m_container = container;
            auto* binding = new tambrel::ui::ProviderBinding(this, *container);
            binding->watch(history::historyVersionProvider, [this](const int64_t&) { refresh(); });
        }
    }
    SettingsLinkTile::showEvent(event);
}

void UndoHistoryTile::refresh() {
    const std::shared_ptr<history::HistoryStack> stack =
        m_container ? m_container->read(history::historyStackProvider) : nullptr;
    const auto undo = stack ? stack->undoView() : std::vector<history::HistoryEntryPtr>{};
    const auto redo = stack ? stack->redoView() : std::vector<history::HistoryEntryPtr>{};
    if (undo.empty()) {
        m_subtitle = tr("Nothing to undo yet.");
    } else {
        // With 12 undo entries, 3 of them archived, and 2 redo entries: "12 undoable · 2 rewound ·
        // 3 from before the last restart".
        QStringList parts{tr("%1 undoable").arg(undo.size())};
        if (!redo.empty()) parts << tr("%1 rewound").arg(redo.size());
        const auto archived =
            std::count_if(undo.begin(), undo.end(), [](const auto& e) { return e->fromArchive(); });
        if (archived > 0) parts << tr("%1 from before the last restart").arg(archived);
        m_subtitle = parts.join(QStringLiteral(" · "));
    }
    setSubtitle(m_subtitle);
}

}  // namespace tambrel::exporting::ui
