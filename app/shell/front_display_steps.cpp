/*
 * Registers two root steps and one lifecycle step for the front display. The notification step
 * installs a route opener, then asks the platform for a route it kept. The refresh step creates
 * the container's follower before it awaits a forced refresh. The follower holds one subscription
 * to the switch and, while that is on, one to the snapshots; both lead to detached refreshes
 * without force.
 */
#include "shell/front_display_steps.h"

#include <optional>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "fronts/front_snapshot.h"
#include "shell/desktop_notifications.h"

namespace tambrel::shell {

namespace {

void refreshLater(state::Container& container, bool force) {
    startDetached(fronts::refreshFrontDisplayNotification(container, force), "front-notifications",
                  "front display refresh");
}

// Follows the switch for the life of the container; listens to the snapshots only while the
// switch is on, so no portrait is fetched for a display that is off.
class FrontDisplayFollower {
public:
    explicit FrontDisplayFollower(state::Container& container) : m_container(container) {
        m_flag = container.listen(frontActivityEnabledProvider, [this](const bool& on) {
            followSnapshots(on);
            refreshLater(m_container, false);
        });
        // The listener handles changes; this read covers a switch that is already on when the
        // follower is made. It starts no refresh, since the FrontDisplayRefresh step awaits its
        // own right after.
        followSnapshots(container.read(frontActivityEnabledProvider));
    }

private:
    void followSnapshots(bool on) {
        if (!on) {
            m_snapshots.reset();
            return;
        }
        // A second "on" in a row keeps the present subscription instead of dropping it and
        // listening anew.
        if (m_snapshots) return;
        m_snapshots.emplace(m_container.listen(
            fronts::ownFrontSnapshotsProvider,
            [this](const state::AsyncValue<std::vector<fronts::FrontSnapshot>>& value) {
                if (!value.hasData()) return;
                // The switch is read again on delivery, so a list that arrives when it is already
                // off starts no refresh.
                if (!m_container.read(frontActivityEnabledProvider)) return;
                refreshLater(m_container, false);
            }));
    }

    state::Container& m_container;
    // The callbacks capture `this`, so the subscriptions are members and go when the follower
    // goes.
    state::Subscription m_flag;
    std::optional<state::Subscription> m_snapshots;
};

// The provider keeps what it built, which is what limits a container to one follower however often
// followFrontDisplay is called.
const state::Provider<std::shared_ptr<FrontDisplayFollower>> frontDisplayFollowerProvider{
    "frontDisplayFollowerProvider",
    [](state::Ref& ref) { return std::make_shared<FrontDisplayFollower>(ref.container()); }};

}  // namespace

void followFrontDisplay(state::Container& container) {
    (void)container.read(frontDisplayFollowerProvider);
}

void addFrontDisplaySteps(ShellHooks& hooks) {
    hooks.setRootStep(RootStep::NotificationChannel, [](RootContext& ctx) -> QCoro::Task<void> {
        if (!ctx.container) co_return;
        // Copied, because the opener stays with the notifications object after this step ends and
        // must not refer to ctx.
        auto open = ctx.openNotificationRoute;
        ctx.container->read(desktopNotificationsProvider)
            ->setRouteOpener([open](const std::string& route) { open(route); });
        // A notification clicked before the window was there: its route opens now.
        try {
            const std::shared_ptr<NotificationPermissionChannel> channel =
                ctx.container->read(notificationPermissionChannelProvider);
            if (!channel) co_return;
            QCoro::Task<Json> taking = channel->invoke("takeRoute", Json::object());
            const Json route = co_await std::move(taking);
            if (route.is_string()) open(route.get<std::string>());
        } catch (...) {
            // A channel without a platform side keeps no route.
        }
    });
    hooks.setRootStep(RootStep::FrontDisplayRefresh, [](RootContext& ctx) -> QCoro::Task<void> {
        if (!ctx.container) co_return;
        state::Container& container = *ctx.container;
        followFrontDisplay(container);
        QCoro::Task<void> refreshing = fronts::refreshFrontDisplayNotification(container, true);
        co_await std::move(refreshing);
    });
    hooks.setLifecycleStep(LifecycleStep::RefreshFrontDisplay, [](RootContext& ctx) {
        if (ctx.container) refreshLater(*ctx.container, true);
    });
}

}  // namespace tambrel::shell
