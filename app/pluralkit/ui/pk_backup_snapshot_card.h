#pragma once

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "pluralkit/pk_records.h"
#include "pluralkit/pull/pk_snapshots.h"

class QLabel;
class QMenu;

namespace tambrel::state {
class Container;
}

namespace tambrel::widgets {
class IconActionButton;
class SmallSpinner;
}  // namespace tambrel::widgets

namespace tambrel::pluralkit::ui {

// Asks where to save a file: the dialog's title and suggested name in, the chosen path out;
// none when the user cancels.
using SavePathChooser =
    std::function<std::optional<QString>(QWidget* context, const QString& title,
                                         const QString& suggestedName)>;

// "PLURALKIT BACKUP": the backup copies of the shown system's PluralKit side. A shield, the
// title, when the latest copy was taken and what it holds, a refresh that takes a new copy from
// PluralKit (a small ring while it runs) and, once there is a copy, a menu that saves the latest
// or the first one to a file. Takes no space while the shown system is not linked to PluralKit.
// Results are told in the snack bar.
//
// Requires: the container outlives the card. UI thread only.
class PkBackupSnapshotCard : public QWidget {
    Q_OBJECT
public:
    explicit PkBackupSnapshotCard(state::Container& container, QWidget* parent = nullptr);

    void setSavePathChooser(SavePathChooser chooser) { m_choosePath = std::move(chooser); }

    [[nodiscard]] QLabel* line() const { return m_line; }
    [[nodiscard]] widgets::IconActionButton* refreshButton() const { return m_refresh; }
    [[nodiscard]] widgets::IconActionButton* saveButton() const { return m_save; }
    [[nodiscard]] QMenu* saveMenu() const { return m_menu; }
    [[nodiscard]] bool isBusy() const { return m_busy; }

    // "2024-03-05 09:07" in local time.
    [[nodiscard]] static QString timeText(int64_t ms);

private:
    void rebuild();
    void setBusy(bool busy);
    void startRefresh();
    void saveCopy(PkSnapshotKind kind);

    state::Container& m_container;
    QLabel* m_line = nullptr;
    widgets::IconActionButton* m_refresh = nullptr;
    widgets::SmallSpinner* m_spinner = nullptr;
    widgets::IconActionButton* m_save = nullptr;
    QMenu* m_menu = nullptr;
    bool m_busy = false;
    SavePathChooser m_choosePath;
};

}  // namespace tambrel::pluralkit::ui
