#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "online/server_restore.h"
#include "widgets/settings_page.h"
#include "willow/willow_address.h"

class QLabel;
class QProgressBar;

namespace tambrel::ui {
class ProviderBinding;
class ScreenRegistry;
}  // namespace tambrel::ui
namespace tambrel::widgets {
class SettingsLinkTile;
}

namespace tambrel::online::ui {

class OnlineSystemsList;

// "/settings/online", "TAMBREL ONLINE": while a backup or restore runs a progress bar and its
// line (not while the page only waits for a sheet's answer); "GET IN" with
// "Sign in or restore a system" and, while a system is open, "Back up the system you have
// open"; while the account holds systems, "YOUR SYSTEMS" with their list (those not on this
// device can be taken off it, after a question); then that system's recovery keys under
// "RECOVERY KEYS"; then "WHAT YOU GET" and the cloud backup's promises. Follows the open system.
//
// Reads the container of the root view it is shown in. UI thread only.
class OnlineAccountPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit OnlineAccountPage(QWidget* parent = nullptr);
    ~OnlineAccountPage() override;

    [[nodiscard]] QWidget* recoveryBlock() const { return m_recovery; }
    [[nodiscard]] widgets::SettingsLinkTile* signInTile() const { return m_signIn; }
    [[nodiscard]] widgets::SettingsLinkTile* backUpTile() const { return m_backUp; }
    [[nodiscard]] QLabel* progressLabel() const { return m_progressText; }
    // The account's systems, or null while it holds none.
    [[nodiscard]] OnlineSystemsList* systemsList() const { return m_systemsList; }
    [[nodiscard]] bool busy() const { return m_busy; }
    // Whether the progress bar and its line show: a transfer runs.
    [[nodiscard]] bool progressShown() const;

    // "Back up the system you have open" (and the chooser's "Back up this system").
    QCoro::Task<void> backUpToOnline();
    // "Sign in or restore a system".
    QCoro::Task<void> signInOrRestore();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static std::vector<QWidget*> sections();
    QCoro::Task<void> runAccountPageAction(std::function<QCoro::Task<void>()> action);
    QCoro::Task<void> backUpOpenSystem();
    void showProgress(const std::optional<RestoreProgress>& progress);
    void setBusy(bool busy);
    void showWorking(bool working);
    void rebuild();
    void rebuildSystems();
    // Removal from the account's list, or none while the page is busy.
    [[nodiscard]] std::function<void(std::vector<std::string>)> removeAction();
    // Asks, then takes the ids off the account's list while the page is still shown.
    QCoro::Task<void> removeOnlineSystems(std::vector<std::string> ids);

    QWidget* m_recovery;
    QWidget* m_systems;
    OnlineSystemsList* m_systemsList = nullptr;
    QWidget* m_systemsInset = nullptr;  // the list's inset, which owns it
    widgets::SettingsLinkTile* m_signIn;
    widgets::SettingsLinkTile* m_backUp;
    QProgressBar* m_progress;
    QLabel* m_progressText;
    bool m_busy = false;
    std::optional<willow::WillowAddress> m_shown;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Registers the online account's routes ("/settings/online", "/online/setup").
void addOnlineScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::online::ui
