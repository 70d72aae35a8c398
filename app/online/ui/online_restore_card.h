#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QFrame>
#include <functional>
#include <memory>
#include <optional>

#include "online/server_restore.h"
#include "recovery/restore_choice.h"
#include "willow/willow_address.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::online::ui {

// Onboarding's "Tambrel Online" card: it asks how the user gets their system back, restores it
// from Tambrel Online (or the custom server typed under "Advanced: custom server"), shows the
// restore's progress and hands the restored address on. A restore through this card is the only
// thing it does while busy; once its stage is done it only says so.
//
// Requires: the container outlives the card. UI thread only.
class OnlineRestoreCard : public QFrame {
    Q_OBJECT
public:
    struct Hooks {
        bool addNew = false;             // no system stays active while the restore runs
        std::function<void(bool)> busy;  // the card's busy state, for the page
        std::function<void(const willow::WillowAddress&)> restored;
        // The set-up answer and "Back up this system": opens the online setup page. Without it
        // the chooser offers neither.
        std::function<void()> openSetup;
        // Asks for the recovery phrase; without it the phrase entry screen does.
        std::function<QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>>()> askPhrase;
    };

    OnlineRestoreCard(state::Container& container, Hooks hooks, QWidget* parent = nullptr);

    void setDone(bool done);
    void setDimmed(bool dimmed);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QPushButton* connectButton() const { return m_connect; }
    [[nodiscard]] QLineEdit* customServerField() const { return m_server; }
    [[nodiscard]] QLabel* progressLabel() const { return m_progressText; }

    // "CONNECT": the way, then the restore.
    QCoro::Task<void> restoreFromOnlineCard();

private:
    void setBusy(bool busy);
    void showProgress(const RestoreProgress& progress);
    void refresh();

    state::Container& m_container;
    Hooks m_hooks;
    QLabel* m_title = nullptr;
    QLineEdit* m_server = nullptr;
    QPushButton* m_connect = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_progressText = nullptr;
    bool m_busy = false;
    bool m_done = false;
    bool m_dimmed = false;
    std::optional<int64_t> m_progressStartMs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The restore's sentence of progress: "Connecting…" before the first report, then "Restoring
// <done> of <total> data cards…".
[[nodiscard]] QString restoreProgressText(const std::optional<RestoreProgress>& progress);

}  // namespace tambrel::online::ui
