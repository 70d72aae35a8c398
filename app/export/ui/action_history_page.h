#pragma once

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/history_entry.h"
#include "widgets/settings_page.h"

class QVBoxLayout;
class QPushButton;

namespace tambrel::state {
class Container;
}
namespace tambrel::history {
struct HistoryWalk;
}

namespace tambrel::exporting::ui {

// How long ago a step was: "just now", "5m ago", "3h ago", "2d ago" (more than 23 whole hours).
[[nodiscard]] QString relativeAgeLabel(int64_t whenMicros, int64_t nowMicros);
// "HH:mm · <age>" and " · <system>" when a name is given.
[[nodiscard]] QString historyRowSubtitle(const history::HistoryEntry& entry, int64_t nowMicros,
                                         const std::optional<std::string>& systemName);
// The details lines of an expanded row.
[[nodiscard]] std::vector<QString> historyRowDetails(const history::HistoryEntry& entry);
// What the page says after a walk through the rows down to `target`: what it undid (or redid),
// and, when it ended before `target`, where and why.
[[nodiscard]] QString historyWalkMessage(const history::HistoryWalk& walk,
                                         const history::HistoryEntry& target, bool isUndo);

// "/actions": every step of the device's undo history, newest first, each with an UNDO (or, once
// rewound, REDO) button that rewinds through that row; the pause banner with RESUME while sync
// with outside services is paused. A whole-system step restores the whole store, which its row
// says. Rebuilds on every history change. Reads the container of the root view it is shown in.
// UI thread only.
class ActionHistoryPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit ActionHistoryPage(QWidget* parent = nullptr);

    // The row buttons top to bottom (redo rows first), for tests.
    [[nodiscard]] std::vector<QPushButton*> rowButtons() const;
    [[nodiscard]] QWidget* body() const { return m_body; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ActionHistoryPage(QWidget* body, QWidget* parent);
    void bind(state::Container& container);
    void rebuild();
    void runThrough(history::HistoryEntryPtr entry, bool undo);
    void resumeAutoSync();

    state::Container* m_container = nullptr;
    QWidget* m_body;
    QVBoxLayout* m_rows;
    std::set<const history::HistoryEntry*> m_expanded;
};

}  // namespace tambrel::exporting::ui
