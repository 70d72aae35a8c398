#pragma once

// Linking a local member to a PluralKit member by hand: looking a typed id up on PluralKit with
// the active system's token, and finding another local member already linked to the same id.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "core/state/state_container.h"

namespace tambrel::pluralkit {

// What a lookup of a member id answered: the sentence to show, whether it is a failure, and on
// success PluralKit's id in compact form (empty when PluralKit sent none).
struct PkMemberLookup {
    std::string message;
    bool isError = true;
    std::string compactId;
    bool operator==(const PkMemberLookup&) const = default;
};

// Looks the member up on PluralKit (GET /members/<id>) with the active system's token. `id` is
// a parsed PluralKit id. Without a token nothing is sent, and the sentence says the id was not
// checked and is kept as typed. A found member gives "Linked to "<display name, else name>""
// (or "Verified" when both are empty); PluralKit's not-found gives "No PK member found for that
// ID"; its other refusals and anything else give a plain sentence of what happened, with the
// technical cause in the log. Never throws.
[[nodiscard]] QCoro::Task<PkMemberLookup> lookUpPkMember(state::Container& container,
                                                         std::string id);

// The node id of a member, in the loaded systems in the registry's order, whose pkId equals `id`
// in any letter case, leaving out `exceptMemberId`; none when there is none.
[[nodiscard]] std::optional<std::string> findMemberLinkedToPkId(
    state::Container& container, const std::string& id,
    const std::optional<std::string>& exceptMemberId);

}  // namespace tambrel::pluralkit
