#pragma once

#include <optional>

#include "widgets/settings_page.h"
#include "willow/willow_address.h"

namespace tambrel::ui {
class ProviderBinding;
class ScreenRegistry;
}  // namespace tambrel::ui

namespace tambrel::online::ui {

// "/settings/online", "TAMBREL ONLINE": while a system is open, its recovery keys under
// "RECOVERY KEYS"; then "WHAT YOU GET" and the cloud backup's promises. Follows the open system.
//
// Reads the container of the root view it is shown in. UI thread only.
class OnlineAccountPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit OnlineAccountPage(QWidget* parent = nullptr);

    [[nodiscard]] QWidget* recoveryBlock() const { return m_recovery; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    static std::vector<QWidget*> sections();
    void rebuild();

    QWidget* m_recovery;
    std::optional<willow::WillowAddress> m_shown;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
};

// Registers the online account's routes.
void addOnlineScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::online::ui
