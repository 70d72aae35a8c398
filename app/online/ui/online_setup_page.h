#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "online/sync_endpoints.h"
#include "widgets/settings_page.h"
#include "willow/willow_address.h"

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::shell {
class Router;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::online::ui {

// What the opener of "/online/setup" hands the page (as the route's extra value): called once,
// with the open system's address when the user continues after the first backup, with none
// when the page closes otherwise.
struct OnlineSetupReturn {
    std::function<void(std::optional<willow::WillowAddress>)> done;
    // Where the first backup goes: a server the person typed; none for Tambrel Online.
    std::optional<SyncEndpoint> target;
};

// Pushes "/online/setup" on the router; `done` and `target` as above.
void openOnlineSetup(shell::Router& router,
                     std::function<void(std::optional<willow::WillowAddress>)> done,
                     std::optional<SyncEndpoint> target = std::nullopt);

// "/online/setup", "Set up Tambrel Online": three steps, each a card with its state, its text
// and its controls: choose (or create) the system, save a recovery key, save the first backup.
// Every action but "Continue with my system" runs one at a time (runSetupAction); a failure is
// the page's message and the page stays usable.
//
// Reads the container of the root view it is shown in. UI thread only.
class OnlineSetupPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit OnlineSetupPage(OnlineSetupReturn onReturn = {}, QWidget* parent = nullptr);
    ~OnlineSetupPage() override;

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] QProgressBar* progressBar() const { return m_progress; }
    [[nodiscard]] QLabel* messageLabel() const { return m_message; }
    [[nodiscard]] QLineEdit* nameField() const { return m_name; }
    [[nodiscard]] QPushButton* createButton() const { return m_create; }
    [[nodiscard]] QPushButton* recoveryKeyButton() const { return m_addKey; }
    [[nodiscard]] QPushButton* backUpButton() const { return m_backUp; }
    [[nodiscard]] QPushButton* continueButton() const { return m_continue; }
    // The buttons of the systems offered in step 1, in registry order.
    [[nodiscard]] std::vector<QPushButton*> systemButtons() const;
    // Whether step `n` (1 to 3) shows as done.
    [[nodiscard]] bool stepDone(int n) const;
    // What step `n` (1 to 3) says under its title.
    [[nodiscard]] QString stepDescription(int n) const;

    // The actions behind the controls.
    QCoro::Task<void> chooseSetupSystem(willow::WillowAddress address);
    QCoro::Task<void> createSetupSystem();
    QCoro::Task<void> openRecoveryKeySheet();
    QCoro::Task<void> finishSetupBackup();
    void continueWithSystem();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Step;
    // `working`: the action does the work itself, so the progress bar shows while it runs; an
    // action that waits on a sheet of its own leaves the bar to that sheet.
    QCoro::Task<void> runSetupAction(std::function<QCoro::Task<void>()> action,
                                     bool working = true);
    // "Tambrel Online", or the server the person typed.
    [[nodiscard]] QString serverName() const;
    void rebuild();
    void refreshBusy();
    void setMessage(const std::optional<QString>& message);
    void finish(std::optional<willow::WillowAddress> address);
    void followCredentials(const std::optional<willow::WillowAddress>& address);

    OnlineSetupReturn m_return;
    QProgressBar* m_progress = nullptr;
    QLabel* m_message = nullptr;
    std::unique_ptr<Step> m_steps[3];
    QWidget* m_systems = nullptr;
    QLineEdit* m_name = nullptr;
    QPushButton* m_create = nullptr;
    QPushButton* m_addKey = nullptr;
    QPushButton* m_backUp = nullptr;
    QPushButton* m_continue = nullptr;
    bool m_busy = false;
    bool m_working = false;
    bool m_hasRecoveryKey = false;
    bool m_chosen = false;
    std::optional<willow::WillowAddress> m_open;
    std::optional<willow::WillowAddress> m_backedUp;
    std::optional<willow::WillowAddress> m_credentialsOf;
    std::vector<std::pair<willow::WillowAddress, std::string>> m_offered;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    tambrel::ui::ProviderBinding* m_credentials = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::online::ui
