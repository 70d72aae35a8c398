#pragma once

// The two questions PluralKit front sync asks the user, shown over any screen: the front
// conflict (both sides changed since the last sync) and the edits of PluralKit switches that
// were not made in the app. A host watches what front sync leaves pending and opens them.

#include <qcoro/qcorotask.h>

#include <QtWidgets/QDialog>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fronts/pending_front_conflict.h"
#include "pluralkit/front_sync_answers.h"
#include "pluralkit/front_sync_plan.h"

class QLabel;
class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::pluralkit::ui {

// "Sync conflict": both sides with their times and fronters, and the three answers. Closes
// itself after an answer that succeeded or when the conflict is cleared elsewhere; a failed
// answer shows its sentence and the buttons work again.
class FrontSyncConflictDialog : public QDialog {
    Q_OBJECT
public:
    FrontSyncConflictDialog(state::Container& container, fronts::PendingFrontConflict conflict,
                            QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* button(FrontConflictChoice choice) const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool busy() const { return m_busy; }
    // The names shown on one side's card.
    [[nodiscard]] QStringList names(bool pkSide) const;
    // The second line of the device's answer (it depends on the write-back switch).
    [[nodiscard]] QString localDescription() const;
    // "2026-03-07 09:05" in local time.
    [[nodiscard]] static QString formatTime(int64_t ms);

    // Runs one answer (the buttons call it).
    QCoro::Task<void> resolve(FrontConflictChoice choice);

private:
    void setBusy(bool busy);
    // Reads the active system's write-back switch and words the device's answer by it.
    QCoro::Task<void> readWriteBack();
    QWidget* card(const QString& label, int64_t timeMs, const std::vector<std::string>& ids,
                  bool pkSide);

    state::Container& m_container;
    fronts::PendingFrontConflict m_conflict;
    bool m_busy = false;
    QLabel* m_error;
    std::map<FrontConflictChoice, QPushButton*> m_buttons;
    std::map<bool, QWidget*> m_chips;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "Change a PluralKit switch?" with "Keep here only" and "Update PluralKit".
class PendingPkOverwriteDialog : public QDialog {
    Q_OBJECT
public:
    PendingPkOverwriteDialog(state::Container& container, PendingPkOverwrite pending,
                             QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* keepButton() const { return m_keep; }
    [[nodiscard]] QPushButton* updateButton() const { return m_update; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString bodyText() const;
    [[nodiscard]] QString errorText() const;

    QCoro::Task<void> answer(bool update);

private:
    state::Container& m_container;
    PendingPkOverwrite m_pending;
    QLabel* m_title;
    QLabel* m_body;
    QLabel* m_error;
    QPushButton* m_keep;
    QPushButton* m_update;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Opens the dialogs over `host` whenever front sync leaves something pending, and says once in
// the app's snack bar when PluralKit sync stopped for a system. Lives as a child of `host`.
void bindFrontSyncDialogs(QWidget* host, state::Container& container);

}  // namespace tambrel::pluralkit::ui
