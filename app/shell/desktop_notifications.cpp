/*
 * Turns a front list into D-Bus calls to the desktop's notification service, and the service's
 * signals back into opened routes and dropped records. syncFronts drives the sending: one Notify
 * per system, the returned id and the route stored in m_shown, then a close for each system the
 * list no longer has. The signal slots search the same map by id. Both channels forward method
 * names to a shared DesktopNotifications, and the overrides at the end put them into the
 * container.
 */
#include "shell/desktop_notifications.h"

#include <qcoro/qcorodbuspendingcall.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCall>
#include <set>

#include "core/errors.h"
#include "core/log.h"
#include "fronts/front_summary.h"

namespace tambrel::shell {

namespace {

// Sent as the action key with Notify and compared with the key that ActionInvoked brings back, so
// both uses must agree.
constexpr const char* kDefaultAction = "default";

// A missing key and a value that is not a string both read as empty, so callers need a single
// check.
QString textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return QString::fromStdString(it->get<std::string>());
}

// The snapshot fields the notification's words are made of.
fronts::FrontSnapshot wordsOf(const Json& front) {
    // The system id and the route are not filled in here; syncFronts reads them from the JSON
    // itself.
    fronts::FrontSnapshot s;
    s.systemName = textOf(front, "systemName").toStdString();
    if (const auto it = front.find("names"); it != front.end() && it->is_array()) {
        for (const Json& name : *it) {
            if (name.is_string()) s.names.push_back(name.get<std::string>());
        }
    }
    const QString status = textOf(front, "status");
    if (!status.isEmpty()) s.status = status.toStdString();
    const auto available = front.find("available");
    // A missing or non-boolean value counts as not available.
    s.available = available != front.end() && available->is_boolean() && available->get<bool>();
    return s;
}

// Notification servers may read the body as markup: names and statuses are shown as typed.
QString plain(const QString& text) { return text.toHtmlEscaped(); }

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(
        QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath),
        QLatin1String(kNotificationsInterface), QLatin1String(method));
}

// An error message and a missing answer both become a PlatformCallError, so callers can read the
// reply's arguments without testing its type again.
void throwIfError(const QDBusMessage& reply, const char* what) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw PlatformCallError(
            QStringLiteral("%1 failed: %2 %3")
                .arg(QLatin1String(what), reply.errorName(), reply.errorMessage()));
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw PlatformCallError(QStringLiteral("%1 got no answer").arg(QLatin1String(what)));
    }
}

}  // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_alive(std::make_shared<bool>(true)) {
    // Without a bus the object still exists but has no subscriptions; syncFronts then reports the
    // missing bus when there is something to show.
    if (!m_bus.isConnected()) return;
    // Only the notification service's own signals count (the bus resolves the name to its
    // owner): another peer on the bus cannot make the window open a route.
    m_bus.connect(QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath),
                  QLatin1String(kNotificationsInterface), QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath),
                  QLatin1String(kNotificationsInterface), QStringLiteral("NotificationClosed"),
                  this, SLOT(onNotificationClosed(uint, uint)));
}

DesktopNotifications::~DesktopNotifications() {
    *m_alive = false;
    // The flag was cleared first: a syncFronts still waiting holds the same flag and returns on
    // waking without touching the destroyed map.
    if (!m_bus.isConnected()) return;
    // The arguments repeat those of the constructor, because a disconnect has to match its
    // connection.
    m_bus.disconnect(QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath),
                     QLatin1String(kNotificationsInterface), QStringLiteral("ActionInvoked"), this,
                     SLOT(onActionInvoked(uint, QString)));
    m_bus.disconnect(QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath),
                     QLatin1String(kNotificationsInterface), QStringLiteral("NotificationClosed"),
                     this, SLOT(onNotificationClosed(uint, uint)));
}

std::map<std::string, uint32_t> DesktopNotifications::shown() const {
    std::map<std::string, uint32_t> out;
    for (const auto& [system, shown] : m_shown) out.emplace(system, shown.id);
    return out;
}

// The list is taken by value because the coroutine reads it again after each wait. For example,
// with a shown as 41 and b as 42, a list holding just a sends Notify replacing 41 and then closes
// 42.
QCoro::Task<void> DesktopNotifications::syncFronts(Json fronts) {
    if (!fronts.is_array()) throw ArgumentError("the front list is not a list");
    // Clearing what was never shown needs no service: a desktop without one starts quietly.
    if (fronts.empty() && m_shown.empty()) co_return;
    if (!m_bus.isConnected()) {
        throw PlatformCallError(QStringLiteral("no session bus: ") + m_bus.lastError().message());
    }
    // A copy in the coroutine's own frame, so the flag can still be read after this object is
    // gone.
    const std::shared_ptr<bool> alive = m_alive;
    std::set<std::string> listed;
    for (const Json& front : fronts) {
        if (!front.is_object()) continue;
        const std::string system = textOf(front, "systemId").toStdString();
        // An element without an id could not be matched to a later list. Of two elements for the
        // same system, the first is shown and the second skipped.
        if (system.empty() || !listed.insert(system).second) continue;
        const auto previous = m_shown.find(system);
        // 0 asks the service for a new notification; another value names the one to replace.
        const uint32_t replaces = previous == m_shown.end() ? 0 : previous->second.id;
        QCoro::Task<uint32_t> showing = notify(replaces, front);
        const uint32_t id = co_await std::move(showing);
        if (!*alive) co_return;
        // Looked up again by key instead of through `previous`, since onNotificationClosed may
        // have erased that entry during the wait.
        m_shown[system] = Shown{id, textOf(front, "route").toStdString()};
    }
    // Collected first, because onNotificationClosed can erase from m_shown during the waits below,
    // which could invalidate a loop over the map.
    std::vector<std::pair<std::string, uint32_t>> stale;
    for (const auto& [system, shown] : m_shown) {
        if (!listed.contains(system)) stale.emplace_back(system, shown.id);
    }
    for (const auto& [system, id] : stale) {
        QCoro::Task<void> closing = close(id);
        co_await std::move(closing);
        if (!*alive) co_return;
        // Erasing by key does nothing if the service's closing signal has already removed the
        // entry.
        m_shown.erase(system);
    }
}

// `front` is a reference and must stay alive while this runs; syncFronts keeps the list in its
// frame and waits for the result. The id returned is the one to use for later replacing and
// closing.
QCoro::Task<uint32_t> DesktopNotifications::notify(uint32_t replaces, const Json& front) {
    const fronts::FrontSnapshot words = wordsOf(front);
    // The summary line and the status are escaped separately and joined by a line break: Ann, Bo
    // and Cy with the status resting give "Ann · Bo · +1" and, below it, "resting".
    QString body = plain(QString::fromStdString(fronts::frontSummaryLine(words)));
    if (words.status && !words.status->empty()) {
        body += QLatin1Char('\n') + plain(QString::fromStdString(*words.status));
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("presence"));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("tambrel"));
    // A quiet display that stays until replaced or closed.
    hints.insert(QStringLiteral("resident"), true);
    // The notification standard defines urgency as a byte, hence the uchar; an int would travel as
    // another D-Bus type. 0 is low.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(0));
    QDBusMessage message = call("Notify");
    // The order and types are those Notify defines: application name, id to replace, icon,
    // summary, body, actions, hints, timeout. Actions are pairs of key and label, and a timeout of
    // 0 means that the notification does not expire.
    message << QStringLiteral("Tambrel") << uint(replaces) << QString()
            << QString::fromStdString(words.systemName) << body
            << QStringList{QLatin1String(kDefaultAction),
                           QCoreApplication::translate("tambrel::shell::DesktopNotifications",
                                                       "Open")}
            << hints << int(0);
    QDBusPendingCall pending = m_bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    throwIfError(reply, "Notify");
    const QList<QVariant> arguments = reply.arguments();
    // Without an id the notification could be neither replaced nor closed later, so this counts as
    // a failure.
    if (arguments.isEmpty() || !arguments.front().canConvert<uint>()) {
        throw PlatformCallError("Notify answered without an id");
    }
    co_return arguments.front().toUInt();
}

QCoro::Task<void> DesktopNotifications::close(uint32_t id) {
    QDBusMessage message = call("CloseNotification");
    message << uint(id);
    QDBusPendingCall pending = m_bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    throwIfError(reply, "CloseNotification");
}

// A refusal or a timeout gives false instead of an exception, so a caller can treat it as a plain
// no.
QCoro::Task<bool> DesktopNotifications::serviceAnswers() {
    if (!m_bus.isConnected()) co_return false;
    QDBusPendingCall pending = m_bus.asyncCall(call("GetServerInformation"), kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

// The service's signals also cover other programs' notifications, so an id not found in m_shown is
// ignored. With no opener set, the route goes to m_kept, where a later click replaces an earlier
// one.
void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    if (actionKey != QLatin1String(kDefaultAction)) return;
    for (const auto& [system, shown] : m_shown) {
        if (shown.id != id) continue;
        if (!m_open && !shown.route.empty()) {
            m_kept = shown.route;  // the window opens it once it can
        } else if (m_open && !shown.route.empty()) {
            // This runs in a slot called from Qt's event handling, which exceptions must not pass
            // through.
            try {
                m_open(shown.route);
            } catch (...) {
                logError("front_notifications", "opening a notification's route failed: " +
                                                    errorMessage(std::current_exception()));
            }
        }
        return;
    }
}

// Once the entry is gone, the next list sends this system with 0 as the id to replace and gets a
// new notification. The signal also follows closings that syncFronts asked for.
void DesktopNotifications::onNotificationClosed(uint id, uint /*reason*/) {
    for (auto it = m_shown.begin(); it != m_shown.end(); ++it) {
        if (it->second.id == id) {
            m_shown.erase(it);
            return;
        }
    }
}

QCoro::Task<void> DesktopFrontDisplayChannel::invoke(std::string method, Json arguments) {
    if (method != fronts::kSyncFrontsMethod) {
        throw PlatformCallError(QStringLiteral("no handler for ") + QString::fromStdString(method));
    }
    // Held in the coroutine's frame, so the notifications outlive the wait even if the channel is
    // destroyed meanwhile.
    const std::shared_ptr<DesktopNotifications> held = m_notifications;
    const auto fronts = arguments.find("fronts");
    // Arguments without "fronts" count as an empty list, which closes whatever is shown.
    QCoro::Task<void> syncing =
        held->syncFronts(fronts == arguments.end() ? Json::array() : *fronts);
    co_await std::move(syncing);
}

QCoro::Task<Json> DesktopPermissionChannel::invoke(std::string method, Json /*arguments*/) {
    // Answered without asking the service, so a kept route can be fetched even when there is none.
    if (method == "takeRoute") {
        const std::optional<std::string> route = m_notifications->takeRoute();
        co_return route ? Json(*route) : Json(nullptr);
    }
    if (method != "requestPermission") {
        throw PlatformCallError(QStringLiteral("no handler for ") + QString::fromStdString(method));
    }
    const std::shared_ptr<DesktopNotifications> held = m_notifications;
    QCoro::Task<bool> asking = held->serviceAnswers();
    const bool answers = co_await std::move(asking);
    co_return Json(answers);
}

const state::Provider<std::shared_ptr<DesktopNotifications>> desktopNotificationsProvider{
    "desktopNotificationsProvider", [](state::Ref&) {
        return std::make_shared<DesktopNotifications>(QDBusConnection::sessionBus());
    }};

// Both overrides read the same provider, so "takeRoute" looks in the very object that showed the
// notification and received the click.
std::vector<state::Override> desktopNotificationOverrides() {
    return {fronts::frontSnapshotPublisherProvider.overrideWith([](state::Ref& ref) {
                return std::make_shared<fronts::FrontSnapshotPublisher>(
                    std::make_shared<DesktopFrontDisplayChannel>(
                        ref.read(desktopNotificationsProvider)));
            }),
            notificationPermissionChannelProvider.overrideWith(
                [](state::Ref& ref) -> std::shared_ptr<NotificationPermissionChannel> {
                    return std::make_shared<DesktopPermissionChannel>(
                        ref.read(desktopNotificationsProvider));
                })};
}

}  // namespace tambrel::shell
