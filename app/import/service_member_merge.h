#pragma once

#include <qcoro/qcorotask.h>

#include <string_view>
#include <vector>

#include "core/json.h"
#include "import/store_merge.h"

namespace tambrel::state {
class Container;
}

// The member rules of the service imports, handed to mergeStores: the incoming service data wins
// by default, a few presentation fields of the existing member stay (mergeMemberBasics), and
// with keep-local on chosen fields keep their local values while the differing service values
// are parked as field conflicts for the resolver.

namespace tambrel::importing {

inline constexpr std::string_view kSimplyPluralSource = "SimplyPlural";
inline constexpr std::string_view kFloralitySource = "Florality";

// The merged properties with the locally edited fields among `fields` protected: every listed
// field for a front-only link ("frontOnlyLink" true), else with keep-local the fields in the
// existing "localEdits", else none. A protected field the existing member has takes its value.
// A non-empty set is written back as "localEdits" (sorted, comma-separated); a front-only link
// keeps "frontOnlyLink" true instead.
[[nodiscard]] Json preserveLocalEdits(const std::vector<std::string_view>& fields,
                                      const Json& existing, Json merged, bool keepLocal);

// The Simply Plural rule: "spId" the incoming one, else the incoming node's id; locally edited
// fields (of the six compared ones, the avatar fields and "pkId") protected; with keep-local a
// conflict for each locally edited field whose Simply Plural value differs.
[[nodiscard]] GraphNode mergeSpMember(const GraphNode& incoming, const GraphNode& existing,
                                      bool keepLocal = true);

// The rule of the Florality-shaped imports (Florality, Ampersand): "florMemberId" the incoming
// one, else the existing one; with keep-local every differing existing value that is not blank
// stays and becomes a "Florality" conflict.
[[nodiscard]] GraphNode mergeFloralityMember(const GraphNode& incoming, const GraphNode& existing,
                                             bool keepLocal = true);

// mergeStores with the Simply Plural rule: the active store (none when no system is loaded)
// into the imported one, keep-local read once from the preserve-local-edits setting.
[[nodiscard]] QCoro::Task<StoreMergeReport> mergeSpImportedStore(state::Container& container,
                                                                 StoreRef active,
                                                                 StoreRef imported);

// mergeStores with the Florality-shaped rule, the same way.
[[nodiscard]] QCoro::Task<StoreMergeReport> mergeImportedStore(state::Container& container,
                                                               StoreRef old, StoreRef imported);

}  // namespace tambrel::importing
