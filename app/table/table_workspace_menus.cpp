// The container menus and the arrange actions of the table workspace.
#include <QtCore/QCoreApplication>
#include <algorithm>

#include "table/table_workspace_state.h"

namespace tambrel::table {

namespace {

// Looks the text up at each call, so a menu built later follows the language then installed.
// QT_TRANSLATE_NOOP at the callers only marks the literals for extraction, and its context has to
// match the "TableMenu" used here.
QString menuText(const char* text) { return QCoreApplication::translate("TableMenu", text); }

}  // namespace

// Moves a container past its open neighbour in the linear layouts, where parked ones are not
// counted. With front open, tags parked and members open, moving front by +1 targets members and
// gives tags, members, front. A parked id, or a step beyond either end, changes nothing.
void TableWorkspaceState::moveAmongOpen(const std::string& id, int step) {
    const std::vector<std::string> open = m_arrangement.openIds();
    const auto it = std::find(open.begin(), open.end(), id);
    if (it == open.end()) return;
    const long long target = (it - open.begin()) + step;
    if (target < 0 || target >= static_cast<long long>(open.size())) return;
    // Parked containers between the two stay where they are, so they end up on the far side.
    commitArrangement(
        m_arrangement.moveEntry(id, open[static_cast<size_t>(target)], /*after=*/step > 0));
}

// Counts parked containers too, unlike moveAmongOpen. The menu disables the entries that would ask
// for index -1 or for one past the last.
void TableWorkspaceState::moveToIndex(const std::string& id, long long index) {
    commitArrangement(m_arrangement.moveEntryTo(id, index));
    fitAllAfterFrame();
}

// Runs a menu action by its id string, which has to match the ids built in containerMenuItems. An
// unknown container or action is ignored. The fit after a change acts on the canvas only, since
// fitAllAfterFrame returns early in a linear layout.
void TableWorkspaceState::runContainerAction(const std::string& id, const std::string& action) {
    const auto index = m_arrangement.indexOf(id);
    if (!index) return;
    const long long a = static_cast<long long>(*index);
    if (action == "collapse") {
        commitArrangement(m_arrangement.withCollapsed(id, true));
        fitAllAfterFrame();
    } else if (action == "close") {
        commitArrangement(m_arrangement.without(id));
        fitAllAfterFrame();
    } else if (action == "duplicate") {
        // Copied because addContainer replaces the arrangement that owns this string.
        const std::string source = m_arrangement.entries()[*index].source;
        addContainer(source);
    } else if (action == "previous") {
        if (isLinear()) {
            moveAmongOpen(id, -1);
        } else {
            moveToIndex(id, a - 1);
        }
    } else if (action == "next") {
        if (isLinear()) {
            moveAmongOpen(id, +1);
        } else {
            moveToIndex(id, a + 1);
        }
    }
}

// The two view switches go to the def's own setters and leave the arrangement alone; other choices
// are container actions. An unset embeddedFront counts as shown and an unset showArchived as
// hidden, so the first toggle gives false and true respectively.
void TableWorkspaceState::runMenuChoice(const std::string& id, const TableContainerDef& def,
                                        const std::string& choice) {
    if (choice == "embedded-front") {
        if (def.setEmbeddedFront) def.setEmbeddedFront(!def.embeddedFront.value_or(true));
    } else if (choice == "show-archived") {
        if (def.setShowArchived) def.setShowArchived(!def.showArchived.value_or(false));
    } else {
        runContainerAction(id, choice);
    }
}

std::vector<TableMenuEntry> TableWorkspaceState::containerMenuItems(const std::string& id,
                                                                    const TableContainerDef& def,
                                                                    size_t arrangementIndex) const {
    // The layout decides which order limits the moves. With tags parked at 0 and front open at 1,
    // front has i = 0 and a = 1: "Move earlier" is disabled in a linear layout but enabled on the
    // canvas.
    const bool linear = isLinear();
    const std::vector<std::string> open = m_arrangement.openIds();
    const auto at = std::find(open.begin(), open.end(), id);
    // A parked container gets -1, which disables both moves in a linear layout.
    const long long i = at == open.end() ? -1 : at - open.begin();
    const long long openCount = static_cast<long long>(open.size());
    const long long a = static_cast<long long>(arrangementIndex);
    const long long n = static_cast<long long>(m_arrangement.size());

    std::vector<TableMenuEntry> items;
    items.push_back({"previous", menuText(QT_TRANSLATE_NOOP("TableMenu", "Move earlier")),
                     linear ? i > 0 : a > 0});
    items.push_back({"next", menuText(QT_TRANSLATE_NOOP("TableMenu", "Move later")),
                     linear ? (i >= 0 && i < openCount - 1) : a < n - 1});
    if (def.duplicable) {
        items.push_back(
            {"duplicate", menuText(QT_TRANSLATE_NOOP("TableMenu", "Duplicate linked view")), true});
    }
    // Offered only when the def supplies both the current value and a setter. The label names what
    // the click will do, not the present state.
    if (def.embeddedFront && def.setEmbeddedFront) {
        items.push_back({"embedded-front",
                         *def.embeddedFront
                             ? menuText(QT_TRANSLATE_NOOP("TableMenu", "Hide Front view"))
                             : menuText(QT_TRANSLATE_NOOP("TableMenu", "Show Front view")),
                         true});
    }
    if (def.showArchived && def.setShowArchived) {
        items.push_back({"show-archived",
                         *def.showArchived
                             ? menuText(QT_TRANSLATE_NOOP("TableMenu", "Hide archived members"))
                             : menuText(QT_TRANSLATE_NOOP("TableMenu", "Show archived members")),
                         true});
    }
    items.push_back({"collapse",
                     menuText(QT_TRANSLATE_NOOP("TableMenu", "Collapse container to stack")),
                     true});
    items.push_back({"close", menuText(QT_TRANSLATE_NOOP("TableMenu", "Close container")), true});
    return items;
}

// Gives an empty menu when the id is not in the arrangement or its source is no longer offered.
std::vector<TableMenuEntry> TableWorkspaceState::containerMenuItems(const std::string& id) const {
    const auto index = m_arrangement.indexOf(id);
    if (!index) return {};
    const TableContainerDef* def = defFor(m_arrangement.entries()[*index].source);
    if (!def) return {};
    return containerMenuItems(id, *def, *index);
}

std::vector<TableMenuEntry> TableWorkspaceState::sourceMenuItems() const {
    std::vector<TableMenuEntry> items;
    items.reserve(m_defs.size());
    for (const auto& def : m_defs) {
        // A parked copy counts as taken too. A taken source stays in the list, disabled; a
        // duplicable one can be added again.
        const bool taken = !def.duplicable && m_arrangement.firstOfSource(def.sourceKey);
        items.push_back({def.sourceKey, def.title, !taken});
    }
    return items;
}

// Built on the first call and then reused. The lambdas hold `this` and read m_arrangement when
// they run, so they act on the current arrangement but must not be called once the state is gone.
const ContainerActions& TableWorkspaceState::actions() {
    if (!m_actions) {
        ContainerActions made;
        made.swap = [this](const std::string& a, const std::string& b) {
            commitArrangement(m_arrangement.swapEntries(a, b));
            fitAllAfterFrame();
        };
        made.move = [this](const std::string& id, const std::string& target, bool after) {
            commitArrangement(m_arrangement.moveEntry(id, target, after));
            fitAllAfterFrame();
        };
        made.park = [this](const std::string& id) {
            commitArrangement(m_arrangement.withCollapsed(id, true));
            fitAllAfterFrame();
        };
        // Needs no fit, because expandAndFocus arranges its own camera move.
        made.open = [this](const std::string& id) { expandAndFocus(id); };
        m_actions = std::move(made);
    }
    return *m_actions;
}

}  // namespace tambrel::table
