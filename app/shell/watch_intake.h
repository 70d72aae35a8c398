#pragma once

// The foreground handling of the wearable's requests: the root view listens to the four request
// streams for the life of its container and carries each request out. Switch requests run one
// after another; each is checked against the device's systems (WatchSwitchTarget), applied to the
// active system's front only when its system is loaded and is the active one, and acknowledged.
// A request naming an address that does not parse, or members that cannot be resolved, is logged
// and acknowledged, never applied.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/graph_node.h"
#include "sharing/watch_requests.h"

namespace tambrel::shell {

enum class WatchSwitchTarget { Apply, Wait, Drop };
// "WatchSwitchTarget.apply", "WatchSwitchTarget.wait", "WatchSwitchTarget.drop".
[[nodiscard]] std::string_view toText(WatchSwitchTarget target);

// Where a switch for `systemAddress` (none: the active system) goes: apply when its system is
// loaded, wait when it is stored here but not loaded, drop when there is no such system (or the
// address does not parse).
[[nodiscard]] QCoro::Task<WatchSwitchTarget> watchSwitchTarget(
    state::Container& container, std::optional<std::string> systemAddress);

// The local member ids for the requested ids: member node ids as they are, otherwise (unless the
// ids are graph ids) the member whose PluralKit id or UUID it is; none when any id cannot be
// resolved. Without repeats, in first-seen order.
[[nodiscard]] std::optional<std::vector<std::string>> resolveWatchMemberIds(
    const std::vector<graph::GraphNode>& members, const std::vector<std::string>& ids,
    bool graphIds);

// Applies one switch request to the active system's front: true when the front was set. Not
// applied (false, logged) when the request names another system or an unknown member.
QCoro::Task<bool> applyWatchSwitch(state::Container& container,
                                   const sharing::WatchSwitchRequest& request);

// Handles one system switch request: parses the address and makes it active, logging either
// way, and acknowledges the request id when there is one.
void handleWatchSystemSwitch(state::Container& container,
                             const sharing::WatchSystemSwitchRequest& request);

// Adds the bases the wearable saw to the collection's seen bases (stored when any was new).
// Stops quietly once `alive` answers false.
QCoro::Task<void> recordSeenBases(state::Container& container, state::Liveness alive,
                                  std::vector<std::string> bases);

// Listens to the container's wearable requests while it lives. UI thread only.
class WatchIntake {
public:
    // `alive` answers false once `container` is gone: work still running then stops quietly.
    WatchIntake(state::Container& container, state::Liveness alive);
    ~WatchIntake();
    WatchIntake(const WatchIntake&) = delete;
    WatchIntake& operator=(const WatchIntake&) = delete;

    // Completes when every switch request received so far has been handled.
    QCoro::Task<void> idle();

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// The container's intake, made on first use and kept as long as the container.
extern const state::Provider<std::shared_ptr<WatchIntake>> watchIntakeProvider;

// The window's link to the wearable, for the life of `container`: watch publishing on, the
// request intake listening, and the direct-push credentials refreshed now and whenever the
// direct-push switch, the active system or PluralKit background sync changes.
void startWatchLink(state::Container& container);

}  // namespace tambrel::shell
