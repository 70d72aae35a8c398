#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QFrame>
#include <functional>
#include <memory>
#include <optional>

#include "online/server_restore.h"
#include "online/sync_endpoints.h"
#include "recovery/restore_choice.h"
#include "willow/willow_address.h"

class QLabel;
class QMouseEvent;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tambrel::state {
class Container;
}

namespace tambrel::online::ui {

// What the card brought in: a system restored, one set up for backups (its first backup
// saved), or one the setup made on this device whose first backup did not happen; and whether
// the server was one the person typed under "Advanced: custom server" rather than Tambrel Online.
struct OnlineCardResult {
    enum class Kind { Restored, SetUp, MadeHere };
    Kind kind = Kind::Restored;
    bool customServer = false;
    bool operator==(const OnlineCardResult&) const = default;
};

// Onboarding's "Tambrel Online" card: it asks how the user gets their system back, restores it
// from Tambrel Online (or the custom server typed under "Advanced: custom server"), shows the
// restore's progress and hands the restored address on. A restore through this card is the only
// thing it does while busy; once its stage is done it only says so. A failed restore's sentence
// stays on the card until the next CONNECT, and a recovery phrase that did not lead to a system
// comes back typed in the next phrase entry, so a try on a better connection needs no retyping.
//
// Requires: the container outlives the card. UI thread only.
class OnlineRestoreCard : public QFrame {
    Q_OBJECT
public:
    struct Hooks {
        bool addNew = false;             // the visit adds another system beside those here
        std::function<void(bool)> busy;  // the card's busy state, for the page
        std::function<void(const willow::WillowAddress&, const OnlineCardResult&)> restored;
        // The set-up row, the set-up answer and "Back up this system" open the online setup page
        // (through the router of the page the card is on); without it none of them is offered.
        bool offerSetUp = true;
        // Asks for the recovery phrase; without it the phrase entry screen does.
        std::function<QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>>()> askPhrase;
    };

    OnlineRestoreCard(state::Container& container, Hooks hooks, QWidget* parent = nullptr);

    void setDone(bool done);
    void setDimmed(bool dimmed);
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QPushButton* connectButton() const { return m_connect; }
    [[nodiscard]] QLineEdit* customServerField() const { return m_server; }
    // While busy: the shared transfer view with the restore's sentence; otherwise hidden.
    [[nodiscard]] QWidget* progressView() const { return m_progressSlot; }
    // The last restore's failure, shown until the next CONNECT; hidden when there is none.
    [[nodiscard]] QLabel* failureLabel() const { return m_failure; }
    [[nodiscard]] QPushButton* setUpButton() const { return m_setUp; }
    [[nodiscard]] QPushButton* advancedToggle() const { return m_advanced; }

    // "CONNECT": the way, then the restore.
    QCoro::Task<void> restoreFromOnlineCard();
    // The set-up row: busy while "/online/setup" is open, the custom server typed on the card
    // being where its first backup goes. Once it has closed, the system it finished with (or,
    // when it closed without, the one it made on this device) is handed on.
    void openSetup();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setBusy(bool busy);
    void showProgress(const RestoreProgress& progress);
    void showFailure(const QString& text);
    void refresh();
    // Where the restore comes from, as its progress names it.
    [[nodiscard]] QString restoringFrom() const;

    state::Container& m_container;
    Hooks m_hooks;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QPushButton* m_advanced = nullptr;
    QLineEdit* m_server = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_setUp = nullptr;
    QWidget* m_progressSlot = nullptr;
    QString m_progressSentence;
    QLabel* m_failure = nullptr;
    // The phrase of the last restore that failed, offered again by the next phrase entry.
    std::optional<recovery::PendingIdentity> m_typedPhrase;
    // The custom server typed on the card, trimmed; none when blank.
    [[nodiscard]] std::optional<SyncEndpoint> customTarget() const;
    void handOn(const willow::WillowAddress& address, OnlineCardResult result);

    OnlineCardResult m_result;
    bool m_busy = false;
    bool m_done = false;
    bool m_dimmed = false;
    std::optional<int64_t> m_progressStartMs;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// What the chooser and the sheets behind it answered: set up online (the setup page), back up
// the open system, or an identity to restore with; all empty when the user closed a sheet or
// the view went.
struct OnlineWayAnswer {
    bool setUp = false;
    bool backUp = false;
    std::optional<recovery::PendingIdentity> identity;
};

// Asks for the way to reach Tambrel Online over `over` (the chooser, then the email sheet or the
// phrase entry): the set-up and back-up answers only with `offerSetUp` (the caller can open the
// setup page), back up only while a system is active. `askPhrase` replaces the phrase entry
// screen when given. `over` guards the later steps: once it is gone the answer is empty.
[[nodiscard]] QCoro::Task<OnlineWayAnswer> askOnlineWay(
    QWidget* over, state::Container& container, bool offerSetUp,
    std::function<QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>>()> askPhrase = {});

// The restore's sentence of progress (syncProgressSentence, restoring): "Connecting to <from>…"
// before the first report, then "Restoring <done> of <total> data cards from <from>"; without
// `from`, "Connecting to backup…" and no source.
// Puts the shared transfer view of a restore (direction down, 220 wide, `sentence` under its bar)
// into `slot`, in place of the one it held.
void showRestoreTransfer(QWidget& slot, const std::optional<RestoreProgress>& progress,
                         const QString& sentence);

// A restore card that has done its work is edged in the accent; until then in the look's
// ordinary card edge.
void edgeFinishedCard(QFrame& card, bool finished);

[[nodiscard]] QString restoreProgressText(const std::optional<RestoreProgress>& progress,
                                          const std::optional<QString>& from = {});

}  // namespace tambrel::online::ui
