#pragma once

// The front display on a Linux desktop. The desktop's notification service
// (org.freedesktop.Notifications on the session bus) shows one notification per shown system:
// a front list replaces each system's notification in place (Notify with its replaces_id),
// closes those of systems no longer shown (CloseNotification) and, when empty, closes them all.
// Activating a notification (its default action) opens the snapshot's route in the window.
//
// The two channel faces the front display and its settings use are thin adapters over one
// DesktopNotifications: the snapshot channel ("syncFronts") and the permission channel
// ("requestPermission": granted when the service answers).

#include <qcoro/qcorotask.h>

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/state/state_container.h"
#include "fronts/front_snapshot.h"
#include "shell/settings_actions.h"

namespace tambrel::shell {

inline constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
inline constexpr const char* kNotificationsInterface = "org.freedesktop.Notifications";

// One connection's notifications of the front display. UI thread only.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // How long one call to the service may take.
    static constexpr int kCallTimeoutMs = 5000;

    explicit DesktopNotifications(QDBusConnection bus, QObject* parent = nullptr);
    ~DesktopNotifications() override;

    // Shows `fronts` (the display's list of snapshot objects): one notification per element,
    // replacing the one shown for the same system, and closes the rest. Throws PlatformError when
    // the bus is not there or the service refuses or does not answer a call; what was shown
    // before a failed call stays recorded, so the next list replaces it.
    QCoro::Task<void> syncFronts(Json fronts);

    // True when the notification service answers (its server information).
    QCoro::Task<bool> serviceAnswers();

    // Where an activated notification's route goes (the root view's notification routes).
    // Until one is set, the route of the last activated notification is kept for takeRoute.
    void setRouteOpener(std::function<void(const std::string&)> open) { m_open = std::move(open); }
    // The route kept from a notification activated while no opener was set, handed out once.
    [[nodiscard]] std::optional<std::string> takeRoute() { return std::exchange(m_kept, {}); }

    // The notification id shown for each system id, for tests and diagnostics.
    [[nodiscard]] std::map<std::string, uint32_t> shown() const;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Shown {
        uint32_t id = 0;
        std::string route;
    };

    QCoro::Task<uint32_t> notify(uint32_t replaces, const Json& front);
    QCoro::Task<void> close(uint32_t id);

    QDBusConnection m_bus;
    std::map<std::string, Shown> m_shown;  // by system id
    std::function<void(const std::string&)> m_open;
    std::optional<std::string> m_kept;
    std::shared_ptr<bool> m_alive;
};

// "syncFronts" over the desktop notifications.
class DesktopFrontDisplayChannel final : public fronts::FrontDisplayChannel {
public:
    explicit DesktopFrontDisplayChannel(std::shared_ptr<DesktopNotifications> notifications)
        : m_notifications(std::move(notifications)) {}
    QCoro::Task<void> invoke(std::string method, Json arguments) override;

private:
    std::shared_ptr<DesktopNotifications> m_notifications;
};

// "requestPermission" over the desktop notifications: true when the service answers, false
// (refused) when there is no service to show the display. "takeRoute": the route kept from a
// notification activated before the window could open it, or null.
class DesktopPermissionChannel final : public NotificationPermissionChannel {
public:
    explicit DesktopPermissionChannel(std::shared_ptr<DesktopNotifications> notifications)
        : m_notifications(std::move(notifications)) {}
    QCoro::Task<Json> invoke(std::string method, Json arguments) override;

private:
    std::shared_ptr<DesktopNotifications> m_notifications;
};

// The container's desktop notifications over the session bus, made on first use.
extern const state::Provider<std::shared_ptr<DesktopNotifications>> desktopNotificationsProvider;

// The front display publisher and the permission channel of the application's container, both
// over desktopNotificationsProvider.
[[nodiscard]] std::vector<state::Override> desktopNotificationOverrides();

}  // namespace tambrel::shell
