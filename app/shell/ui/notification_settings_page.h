#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fronts/front_snapshot.h"
#include "widgets/settings_page.h"

class QVBoxLayout;

namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ProviderBinding;
}

namespace tambrel::shell::ui {

// "/settings/notifications": the front display and the look of friends' front alerts.
//
// Under "YOUR FRONT", the "Show my front" switch and, from the notification preferences, the
// display options: "Follow the active system", one box per system of the user's own ("Keep this
// system visible, including when you switch systems"), "Show artwork", "Show front status", and
// under "PREVIEW" one summary card per snapshot the display would show (a click opens its
// route). Then the failure of the page's last change, in the error colour; the front display's
// last send failure with "Retry front display"; and under "FRIEND FRONT CHANGES" the friend
// alert switches. Every change runs through the page's status (runNotificationSettingAction):
// while one runs, every switch and box is disabled. The lock-screen switch is not offered: a
// desktop notification has no lock-screen form.
//
// The blocks read the container of the root view the page is shown in, so they are made when
// the page is first shown there. UI thread only.
class NotificationSettingsPage : public widgets::SettingsPage {
    Q_OBJECT
public:
    explicit NotificationSettingsPage(QWidget* parent = nullptr);
    ~NotificationSettingsPage() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct ErrorFollower;

    void bind(state::Container& container);
    void rebuild();
    void buildFront(QVBoxLayout& column, bool busy);
    void buildOptions(QVBoxLayout& column, const NotificationPreferences& prefs, bool busy);
    void buildPreview(QVBoxLayout& column);
    void buildFriends(QVBoxLayout& column, bool busy);
    [[nodiscard]] NotificationPreferences currentPrefs() const;
    void save(NotificationPreferences record);
    void openRoute(const std::string& route);

    state::Container* m_container = nullptr;
    tambrel::ui::ProviderBinding* m_binding = nullptr;
    std::unique_ptr<ErrorFollower> m_errors;
    QWidget* m_frontHost;
    QWidget* m_messagesHost;
    QWidget* m_friendsHost;
};

}  // namespace tambrel::shell::ui
