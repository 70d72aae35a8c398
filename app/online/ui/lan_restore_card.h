#pragma once

#include <qcoro/qcorotask.h>

#include <QtWidgets/QFrame>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/native_bridge.h"
#include "recovery/restore_choice.h"
#include "willow/willow_address.h"

class QLabel;
class QMouseEvent;
class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}

namespace tambrel::online {
struct RestoreProgress;
}

namespace tambrel::online::ui {

// One device found on the local network, offered as a source for onboarding: "COPY" restores
// a system from that device's server, which is then saved among the sync servers (behind the
// others). The device's name is its own claim, shown as it came.
//
// Which system to copy is the user's to say: a device-only identity (what onboarding's first
// stage holds) names no system, so COPY asks for the recovery phrase (with its kit, no internet
// needed) or the email and password and uses that identity for this one copy. A failure stays
// on the card until the next COPY, or until a system arrives on this device another way (an
// import, another restore, a fresh start): the line would then speak of a state that is gone.
//
// Requires: the container outlives the card. UI thread only.
class LanRestoreCard : public QFrame {
    Q_OBJECT
public:
    struct Hooks {
        bool addNew = false;
        std::function<void(bool)> busy;
        // The restored system and the device it came from.
        std::function<void(const willow::WillowAddress&, const bridge::LanPeer&)> restored;
        // Asks for the recovery phrase; without it the phrase entry screen does.
        std::function<QCoro::Task<std::optional<recovery::RecoveryPhraseEntry>>()> askPhrase;
    };

    LanRestoreCard(state::Container& container, bridge::LanPeer peer, Hooks hooks,
                   QWidget* parent = nullptr);

    [[nodiscard]] const bridge::LanPeer& peer() const { return m_peer; }
    [[nodiscard]] QPushButton* copyButton() const { return m_copy; }
    // The last copy's failure, shown until the next COPY; hidden when there is none.
    [[nodiscard]] QLabel* failureLabel() const { return m_failure; }
    [[nodiscard]] bool dimmed() const { return m_dimmed; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool done() const { return m_done; }
    void setDone(bool done);
    void setDimmed(bool dimmed);

    QCoro::Task<void> restoreFromLanPeer();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    // Whether a tap starts a copy.
    [[nodiscard]] bool open() const;
    void setBusy(bool busy);
    void showProgress(const RestoreProgress& progress);
    void showFailure(const QString& text);
    // Clears the failure once a system that was not on the device when it was shown is there,
    // with no import or restore still running.
    void clearFailureAfterArrival();

    state::Container& m_container;
    bridge::LanPeer m_peer;
    Hooks m_hooks;
    QLabel* m_mark = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_caption = nullptr;
    QWidget* m_progressSlot = nullptr;
    QString m_progressSentence;
    QLabel* m_failure = nullptr;
    QPushButton* m_copy = nullptr;
    // The systems on the device when the failure was shown.
    std::vector<willow::WillowAddress> m_systemsAtFailure;
    bool m_busy = false;
    bool m_asking = false;  // the chooser of the system to copy is open
    bool m_done = false;
    bool m_dimmed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "Copy from a device on this network": "FIND DEVICES" scans the network, and each device found
// gets a LanRestoreCard. Requires: the container outlives the section.
class LanRestoreSection : public QFrame {
    Q_OBJECT
public:
    LanRestoreSection(state::Container& container, LanRestoreCard::Hooks hooks,
                      QWidget* parent = nullptr);
    [[nodiscard]] QPushButton* findButton() const { return m_find; }
    [[nodiscard]] QList<LanRestoreCard*> cards() const;
    void setDimmed(bool dimmed);
    // A device's card reports that it restored; the page marks the card of that device (by the
    // key it announced: two devices may share a name) done.
    void markDone(const std::string& peerKey);

private:
    void rebuild();

    state::Container& m_container;
    LanRestoreCard::Hooks m_hooks;
    QPushButton* m_find = nullptr;
    QLabel* m_note = nullptr;
    QVBoxLayout* m_list = nullptr;
    std::set<std::string> m_doneKeys;
    bool m_dimmed = false;
    bool m_scanned = false;
};

}  // namespace tambrel::online::ui
