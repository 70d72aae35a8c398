#pragma once

// Linking a local member to a PluralKit member by hand: looking a typed id up on PluralKit with
// the active system's token, and finding another local member already linked to the same id.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "core/state/state_container.h"

namespace tambrel::pluralkit {

// What a lookup of a member id came to. The screen words each one; only `pluralKitSaid` carries
// words of PluralKit's own (its answer to a request it found wrong).
enum class PkMemberLookupOutcome {
    linked,         // found, `name` holds its display name, else its name
    verified,       // found, with neither name
    noToken,        // nothing sent: the system has no token
    notFound,       // PluralKit has no member with that id
    otherSystem,    // the member belongs to another system
    tokenRefused,   // PluralKit refused the token
    busy,           // PluralKit held the request back
    serverTrouble,  // PluralKit failed on its side
    refused,        // PluralKit refused the check otherwise
    pluralKitSaid,  // `name` holds PluralKit's own words
    networkError,   // the check never got an answer
};

struct PkMemberLookup {
    PkMemberLookupOutcome outcome = PkMemberLookupOutcome::networkError;
    std::string name;
    // PluralKit's id in compact form, on success (empty when PluralKit sent none).
    std::string compactId;
    [[nodiscard]] bool isError() const {
        return outcome != PkMemberLookupOutcome::linked &&
               outcome != PkMemberLookupOutcome::verified;
    }
    bool operator==(const PkMemberLookup&) const = default;
};

// Looks the member up on PluralKit (GET /members/<id>) with the active system's token. `id` is
// a parsed PluralKit id. Without a token nothing is sent (`noToken`). A found member gives
// `linked` with its display name, else its name (`verified` when both are empty); PluralKit's
// refusals and anything else give the outcome of what happened, with the technical cause in the
// log. Never throws.
[[nodiscard]] QCoro::Task<PkMemberLookup> lookUpPkMember(state::Container& container,
                                                         std::string id);

// The node id of a member, in every system of the device, whose pkId equals `id` in any letter
// case, leaving out `exceptMemberId`; none when there is none. The systems not loaded are loaded
// first (without suspending when every system is loaded); then the loaded systems are searched
// in the registry's order.
[[nodiscard]] QCoro::Task<std::optional<std::string>> findMemberLinkedToPkId(
    state::Container& container, std::string id, std::optional<std::string> exceptMemberId);

}  // namespace tambrel::pluralkit
