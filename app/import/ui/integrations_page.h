#pragma once

// The integrations page ("/settings/integrations") and the pieces other screens take from it:
// the hub block with the import and sync status lines, the front confirmation card, the
// "CONNECT A SERVICE" card of onboarding, and the prompt that opens a PluralKit sync's review
// while one of those screens is shown.

#include <QtCore/QObject>
#include <QtWidgets/QFrame>
#include <functional>
#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "import/integration_catalogue.h"
#include "systems/sync_notifier.h"
#include "widgets/settings_page.h"

namespace tambrel::widgets {
class SettingsSwitchCard;
}
namespace tambrel::importing::ui {

class IntegrationsHub;

// Opens the review of a PluralKit pull that stopped for it, once per pull, after the frame in
// which the notifier published it; never a second review over an open one. Closing the review
// without a choice cancels the pull; a choice applies it. Lives as long as its screen widget.
class PkSyncReviewPrompt : public QObject {
    Q_OBJECT
public:
    PkSyncReviewPrompt(state::Container& container, QWidget* screen);
    ~PkSyncReviewPrompt() override;
    [[nodiscard]] bool reviewOpen() const { return m_open; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void consider(const systems::SyncJobState& state);

    state::Container& m_container;
    QWidget* m_screen;
    bool m_open = false;
    int64_t m_handledSerial = -1;
    std::optional<state::Subscription> m_watch;
};

// The order of the hub on this build: the companion bot's configured instances from
// companionBotLinkProvider around PluralKit, then the fixed services.
[[nodiscard]] std::vector<IntegrationSource> hubOrderFor(state::Container& container);

// "CONNECT A SERVICE" with the hub over every service and the active system (none without one).
// `onConnected` hears the source of a finished import or link.
class ConnectServiceCard : public QFrame {
    Q_OBJECT
public:
    ConnectServiceCard(state::Container& container,
                       std::function<void(IntegrationSource)> onConnected, bool enabled = true,
                       QWidget* parent = nullptr);
    [[nodiscard]] IntegrationsHub* hub() const { return m_hub; }

private:
    IntegrationsHub* m_hub;
};

// One switch, "Require " + the front word + " Confirmation", over frontConfirmationProvider.
class FrontConfirmationCard : public QFrame {
    Q_OBJECT
public:
    explicit FrontConfirmationCard(state::Container& container, QWidget* parent = nullptr);
    [[nodiscard]] widgets::SettingsSwitchCard* switchCard() const { return m_switch; }

private:
    widgets::SettingsSwitchCard* m_switch;
};

// The page: the hub (disabled while a PluralKit sync runs), ADD / IMPORT for another system,
// the import and sync status lines, and the front confirmation card. Builds its blocks when
// first shown in a root view; without one it shows only its frame.
class IntegrationsPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit IntegrationsPage(QWidget* parent = nullptr);
    [[nodiscard]] IntegrationsHub* hub() const { return m_hub; }
    [[nodiscard]] PkSyncReviewPrompt* reviewPrompt() const { return m_prompt; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(state::Container& container);

    IntegrationsHub* m_hub = nullptr;
    PkSyncReviewPrompt* m_prompt = nullptr;
    bool m_built = false;
};

}  // namespace tambrel::importing::ui
