#pragma once

// The edit gate: every change to a graph made from a screen passes writeGraph, which runs it only
// when the container the screen views may be written and hands it the scope of the system it
// must write. The target system is an argument all the way down: the action gets a SyncScope
// bound to it and passes that scope (or its address) to everything it calls; nothing ambient
// carries it across awaits.
//
//   auto done = co_await writeGraph<bool>(panelContainer,
//       [](SyncNotifier&, SyncScope scope) -> QCoro::Task<bool> {
//           StoreRef store = scope.activeStore();
//           store->upsertNode(node);
//           auto save = scope.saveStore(store);
//           co_await std::move(save);
//           co_return true;
//       });

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

#include "core/declined_error.h"
#include "core/state/state_container.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::history {

using systems::SyncNotifier;
using systems::SyncScope;
using systems::SystemRegistryEntry;
using systems::WillowAddress;

// Whether and where the viewed container writes. No target address: the active system.
struct ContainerWriter {
    std::optional<WillowAddress> targetAddress;
    bool writable = true;

    bool operator==(const ContainerWriter&) const = default;
};

// Communal addresses, collections (collectathon mode), friends' systems and generated showcase
// systems are not edited; everything else is, also a system without an entry.
[[nodiscard]] bool isSystemEditable(const WillowAddress& address,
                                    const std::optional<SystemRegistryEntry>& entry);

// The viewed container's writer: (none, writable) for the active system or no view; otherwise
// the viewed address and whether it is editable. Rebuilt when the viewed or the active address
// changes; the registry entry is read, not watched.
[[nodiscard]] ContainerWriter buildContainerWriter(state::Ref& ref);
extern const state::Provider<ContainerWriter> containerWriterProvider;

// The failure of a change the viewed system does not take (the gate refused it): its reason is
// the sentence a person reads after "Couldn't ...".
[[nodiscard]] DeclinedError readOnlyWriteError();

namespace detail {
// The action lives in this frame until its task has finished: a lambda coroutine's captures
// belong to the closure object, which must outlive every suspension of its body.
template <typename T>
QCoro::Task<T> runHeld(std::function<QCoro::Task<T>(SyncNotifier&, SyncScope)> action,
                       SyncNotifier* notifier, SyncScope scope) {
    auto task = action(*notifier, std::move(scope));
    co_return co_await std::move(task);
}

template <typename T>
QCoro::Task<std::optional<T>> runWritable(
    std::function<QCoro::Task<T>(SyncNotifier&, SyncScope)> action, SyncNotifier* notifier,
    SyncScope scope) {
    auto task = action(*notifier, std::move(scope));
    T result = co_await std::move(task);
    co_return std::optional<T>(std::move(result));
}

template <typename T>
QCoro::Task<T> orDeclined(QCoro::Task<std::optional<T>> written) {
    std::optional<T> result = co_await std::move(written);
    if (!result) throw readOnlyWriteError();
    co_return std::move(*result);
}
}  // namespace detail

// Runs the action with the notifier and the scope bound to `address` (the default scope, which
// means the active system, for none). The action's result and its exceptions pass unchanged; the
// action is kept alive until its task has finished.
template <typename T>
QCoro::Task<T> runWithTargetSystem(std::function<QCoro::Task<T>(SyncNotifier&, SyncScope)> action,
                                   std::optional<WillowAddress> address, SyncNotifier& notifier) {
    return detail::runHeld<T>(std::move(action), &notifier, notifier.scopeFor(address));
}

// Runs a screen's change when the container it views is writable, aimed at that container's
// system; none (and the action never runs) when the write is refused. `container` is the
// screen's container: a panel's child container sees its own viewed address.
template <typename T>
QCoro::Task<std::optional<T>> writeGraph(
    state::Container& container, std::function<QCoro::Task<T>(SyncNotifier&, SyncScope)> action) {
    const ContainerWriter writer = container.read(containerWriterProvider);
    SyncNotifier& notifier = container.notifier(systems::syncNotifierProvider);
    if (!writer.writable) {
        return []() -> QCoro::Task<std::optional<T>> { co_return std::optional<T>(); }();
    }
    return detail::runWritable<T>(std::move(action), &notifier,
                                  notifier.scopeFor(writer.targetAddress));
}

// writeGraph for a change whose refusal is said: the action's result, or a readOnlyWriteError
// (and the action never runs) when the container's system may not be written.
template <typename T>
QCoro::Task<T> writeGraphOrDecline(state::Container& container,
                                   std::function<QCoro::Task<T>(SyncNotifier&, SyncScope)> action) {
    return detail::orDeclined<T>(writeGraph<T>(container, std::move(action)));
}

}  // namespace tambrel::history
