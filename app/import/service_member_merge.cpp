/*
 * Combines an incoming service member with the existing one, property by property, and runs that
 * combination over two whole stores. Both member rules start from mergeMemberBasics and return a
 * new node under the incoming id and type. The Simply Plural rule then puts protected fields back
 * and builds its conflicts here, while the Florality rule hands that work to keepLocalValues. The
 * two store coroutines read the keep-local setting and pass mergeStores a lambda that calls the
 * matching rule.
 */
#include "import/service_member_merge.h"

#include <set>
#include <string>
#include <utility>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "graph/graph_normalizers.h"
#include "graph/json_value.h"

namespace tambrel::importing {

using graph::findKey;
using graph::setKey;

namespace {

// The nine fields a Simply Plural import protects.
const std::vector<std::string_view> kSpProtectedFields = {"name",  "displayName",     "pronouns",
                                                          "desc",  "avatarUrl",       "avatarUuid",
                                                          "color", "localAvatarPath", "pkId"};

// Only a JSON true counts: a missing key, the text "true" or the number 1 gives false.
bool isFrontOnlyLink(const Json& props) {
    const Json* link = findKey(props, "frontOnlyLink");
    return link != nullptr && link->is_boolean() && link->get<bool>();
}

void setConflicts(Json& merged, const Json& conflicts) {
    if (!conflicts.empty()) {
        setKey(merged, "fieldConflicts", conflicts);
    } else {
        clearNestedMapEntry(merged, "fieldConflicts");
    }
}

}  // namespace

Json preserveLocalEdits(const std::vector<std::string_view>& fields, const Json& existing,
                        Json merged, bool keepLocal) {
    const bool frontOnly = isFrontOnlyLink(existing);
    std::set<std::string> kept;
    // The link is tested first, so it protects the whole list even with keepLocal false, and
    // "localEdits" is then not read.
    if (frontOnly) {
        kept.insert(fields.begin(), fields.end());
    } else if (keepLocal) {
        kept = graph::parseLocalEdits(existing);
    }
    // Without this return, a member with nothing protected would still get an empty "localEdits"
    // written below.
    if (kept.empty()) return merged;
    // The walk is over `fields`, so a name in "localEdits" that is not listed there is not copied,
    // yet it stays in the "localEdits" written back.
    for (std::string_view field : fields) {
        if (!kept.count(std::string(field))) continue;
        // A protected field the existing member lacks keeps the value already in `merged`.
        if (const Json* value = findKey(existing, field)) setKey(merged, field, *value);
    }
    if (frontOnly) {
        setKey(merged, "frontOnlyLink", true);
    } else {
        setKey(merged, "localEdits", graph::joinLocalEdits(kept));
    }
    return merged;
}

GraphNode mergeSpMember(const GraphNode& incoming, const GraphNode& existing, bool keepLocal) {
    const Json& in = incoming.properties.json();
    const Json& was = existing.properties.json();
    Json props = mergeMemberBasics(in, was);
    auto spId = graph::textAt(in, "spId");
    setKey(props, "spId", spId && !spId->empty() ? std::string(*spId) : incoming.id);
    props = preserveLocalEdits(kSpProtectedFields, was, std::move(props), keepLocal);
    if (keepLocal) {
        // Holds just the compared fields the service sent; a field absent from the import proposes
        // nothing.
        Json proposed = Json::object();
        for (const char* field : kComparedMemberFields) {
            if (const Json* value = findKey(in, field)) proposed[field] = *value;
        }
        setConflicts(props, buildFieldConflicts(was, kSimplyPluralSource, proposed, false));
    }
    return GraphNode(incoming.id, incoming.type, std::move(props));
}

GraphNode mergeFloralityMember(const GraphNode& incoming, const GraphNode& existing,
                               bool keepLocal) {
    const Json& in = incoming.properties.json();
    const Json& was = existing.properties.json();
    Json props = mergeMemberBasics(in, was);
    // The incoming side comes first and the break makes it win; a null id counts as missing, so
    // the existing id is then taken.
    for (const Json* side : {&in, &was}) {
        const Json* id = findKey(*side, "florMemberId");
        if (id != nullptr && !id->is_null()) {
            setKey(props, "florMemberId", *id);
            break;
        }
    }
    if (keepLocal) keepLocalValues(props, in, was, kFloralitySource, true);
    return GraphNode(incoming.id, incoming.type, std::move(props));
}

QCoro::Task<StoreMergeReport> mergeSpImportedStore(state::Container& container, StoreRef active,
                                                   StoreRef imported) {
    // Read before the first suspension, so one value holds for the whole merge.
    const bool keepLocal = container.read(preserveLocalEditsProvider);
    auto merging = mergeStores([](const GraphNode& in, const GraphNode& was,
                                  bool keep) { return mergeSpMember(in, was, keep); },
                               std::move(active), keepLocal, std::move(imported));
    StoreMergeReport report = co_await std::move(merging);
    co_return report;
}

QCoro::Task<StoreMergeReport> mergeImportedStore(state::Container& container, StoreRef old,
                                                 StoreRef imported) {
    const bool keepLocal = container.read(preserveLocalEditsProvider);
    auto merging = mergeStores([](const GraphNode& in, const GraphNode& was,
                                  bool keep) { return mergeFloralityMember(in, was, keep); },
                               std::move(old), keepLocal, std::move(imported));
    StoreMergeReport report = co_await std::move(merging);
    co_return report;
}

}  // namespace tambrel::importing
