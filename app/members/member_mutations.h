#pragma once

// The member service's mutations of one member: delete (detached first from the front history
// and the switch records that name it), archive and unarchive, unfuse (with the fusion's parts
// taking its place at the front), and the copy of a member card into another system. Each is
// one labelled undoable step of the scope's system that ends with the scope's save.
//
// They take the scope they write through: the member service's own (`MemberService::scope()`,
// the active system) or the one the edit gate hands a screen for the system it views.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "graph/in_memory_graph_store.h"
#include "systems/member_service.h"
#include "systems/sync_notifier.h"

namespace tambrel::members {

// Detaches a member from every record that names it: a front event drops the id from
// "memberIds" (deleted when no member is left); a node whose "payload" holds a "memberIds" list
// drops it (deleted when the list is left empty); a node whose payload names the member under
// "member" is deleted. A custom front whose "primaryMemberId" is the member gets "". Pure store
// work, no step and no save.
void detachMemberFromRecords(graph::InMemoryGraphStore& store, const std::string& memberId);

// "delete member": detaches the member (above), then tombstones its node and every edge at it.
// Nothing (and no step) without a store for the scope.
[[nodiscard]] QCoro::Task<void> deleteMember(systems::SyncScope scope, std::string memberId);

// "archive member" / "unarchive member": the live member node's "archived" set to the flag.
// Nothing (and no step) without a store or a live member node of that id.
[[nodiscard]] QCoro::Task<void> setMemberArchived(systems::SyncScope scope, std::string memberId,
                                                  bool archived);

// "unfuse": every active fusedFrom link of the fusion ended now (the container's clock), and the
// fusion archived. Nothing (and no step) without a store.
[[nodiscard]] QCoro::Task<void> unfuseMember(systems::SyncScope scope, std::string memberId);

// The profile's "Unfuse": unfuseMember, then, when the fusion was fronting, the front switched
// to the other fronters in their order followed by each former part that is not fronting yet.
// The switch goes through the notifier's front service for the active system, and through a
// front service of its own over the scope for another system.
[[nodiscard]] QCoro::Task<void> unfuseFromProfile(systems::SyncNotifier& notifier,
                                                  systems::SyncScope scope, std::string memberId);

// The card's clone into another system: copyMemberToSystem from the service's system (none
// without an address, nothing changed) into `target`. Answers the new member's id.
[[nodiscard]] QCoro::Task<std::optional<std::string>> copyMemberIntoSystemFromCard(
    std::shared_ptr<systems::MemberService> service, std::string memberId,
    systems::WillowAddress target);

}  // namespace tambrel::members
