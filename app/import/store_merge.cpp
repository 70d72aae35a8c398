/*
 * Merges an old member store into an imported one: members of both sides are paired, each pair
 * becomes one record under the imported id, and other local data is carried over. mergeStores runs
 * mergeStoresNow on a worker. There matchMembers finds the pairs, the MemberMerge callback builds
 * the merged members, and the resulting old-to-new id map drives first the carry-over plan and
 * then retireRemappedIds, which deletes replaced ids from the result. The field conflict functions
 * decide per field and source whether a local value outlasts the imported one, and they rely on
 * conflicts and dismissals stored in the member's own properties.
 */
#include "import/store_merge.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/async/release_on_worker.h"
#include "core/text.h"
#include "graph/graph_errors.h"
#include "graph/graph_normalizers.h"
#include "graph/json_value.h"
#include "graph/member.h"
#include "graph/pk_id.h"
#include "graph/store_records.h"
#include "history/member_id_remap.h"

namespace tambrel::importing {

using graph::findKey;
using graph::NodeType;
using graph::setKey;

namespace {

// ---- Matching ----------------------------------------------------------------------------------

std::string lowerAscii(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Treats an empty text like a missing one, so members that merely carry a blank id never match
// each other through it.
std::optional<std::string> nonEmptyText(const Json& props, std::string_view key) {
    auto text = graph::textAt(props, key);
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

// Lower-cased so that two spellings of one id that differ in ASCII case give the same key.
std::optional<std::string> tambrelKeyOf(const GraphNode& m) {
    auto id = nonEmptyText(m.properties.json(), "tambrelId");
    if (!id) return std::nullopt;
    return lowerAscii(std::move(*id));
}

// One PluralKit id in whatever form it was written: trimmed, lower-cased, without dashes.
std::optional<std::string> pkKeyOf(const GraphNode& m) {
    auto id = graph::textAt(m.properties.json(), "pkId");
    if (!id) return std::nullopt;
    std::string key = graph::compactPkId(trimmedAscii(*id));
    // An id that trims down to nothing is no key; otherwise all members with a blank id would
    // share one.
    if (key.empty()) return std::nullopt;
    return key;
}

// Goes through normalizeNameKey, so names that differ in letter case or spacing share a key. A
// name of spaces alone gives no key.
std::optional<std::string> nameKeyOf(const GraphNode& m) {
    auto name = graph::textAt(m.properties.json(), "name");
    if (!name) return std::nullopt;
    std::string key = normalizeNameKey(*name);
    if (key.empty()) return std::nullopt;
    return key;
}

using KeyOf = std::optional<std::string> (*)(const GraphNode&);

// Wraps the plain id in the KeyOf signature so that byKey can use it like the other keys; it gives
// a key for every member.
std::optional<std::string> nodeIdOf(const GraphNode& m) { return m.id; }

struct Matching {
    // Per old member: the position of the imported member it matched.
    std::vector<std::optional<size_t>> matchOf;
    // Names that could not be matched because a side holds them more than once, filled by
    // collectSharedNames after the matching passes.
    std::vector<SharedName> sharedNames;
};

// Collects matches over several byKey passes. A pair made in one pass is final: later passes skip
// the old member and cannot claim the imported one again, so the order of the passes is their
// priority. It keeps references to both member lists, which must outlive it and stay unchanged,
// since matches are stored as positions in them.
class Matcher {
public:
    Matcher(const std::vector<GraphNode>& old, const std::vector<GraphNode>& imported)
        : m_old(old), m_imported(imported), m_claimed(imported.size(), false) {
        m_result.matchOf.resize(old.size());
    }

    // Matches the old members still unmatched through one key. `uniqueOnly`: a key that two
    // members of either side hold matches nobody; else the first imported member with a key
    // stands for it.
    void byKey(KeyOf keyOf, bool uniqueOnly, bool sameKind = false) {
        // Key to imported position. An empty position marks a key seen more than once under
        // uniqueOnly; the entry stays in the map, so a third holder cannot bring the key back.
        std::unordered_map<std::string, std::optional<size_t>> index;
        for (size_t j = 0; j < m_imported.size(); ++j) {
            auto key = keyOf(m_imported[j]);
            if (!key) continue;
            auto [it, added] = index.try_emplace(std::move(*key), j);
            if (!added && uniqueOnly) it->second.reset();
        }
        std::unordered_map<std::string, int> oldCounts;
        if (uniqueOnly) {
            // Members matched in earlier passes are counted too: if two old members are called
            // "Sam" and one was matched by id, the other is still not matched by that name.
            for (const GraphNode& m : m_old) {
                if (auto key = keyOf(m)) ++oldCounts[*key];
            }
        }
        for (size_t i = 0; i < m_old.size(); ++i) {
            if (m_result.matchOf[i]) continue;
            auto key = keyOf(m_old[i]);
            if (!key) continue;
            if (uniqueOnly && oldCounts[*key] != 1) continue;
            auto it = index.find(*key);
            // Without uniqueOnly, two old members with one key compete for the same imported
            // member: the first in list order claims it, the second stays unmatched. The search
            // does not move on to a second imported member with that key.
            if (it == index.end() || !it->second || m_claimed[*it->second]) continue;
            const size_t j = *it->second;
            // The kind is checked before the claim, so a pair of different kinds leaves the
            // imported member free.
            if (sameKind && graph::memberKindOf(m_old[i].properties.json()) !=
                                graph::memberKindOf(m_imported[j].properties.json())) {
                continue;
            }
            m_claimed[j] = true;
            m_result.matchOf[i] = j;
        }
    }

    // The name keys that two members of one side hold, with the members of both sides still
    // apart under them; only keys both sides hold.
    void collectSharedNames() {
        // Counts all members, matched or not, because a name is ambiguous even if one of its
        // holders has found its partner. With two old "Sam" and one imported "Sam" the pair is (2,
        // 1), and the name qualifies.
        std::map<std::string, std::pair<int, int>> counts;  // key -> (old, imported)
        for (const GraphNode& m : m_old) {
            if (auto key = nameKeyOf(m)) ++counts[*key].first;
        }
        for (const GraphNode& m : m_imported) {
            if (auto key = nameKeyOf(m)) ++counts[*key].second;
        }
        // Name key to index in sharedNames. These indexes hold only while nothing is removed from
        // the list, so entries are erased after both loops.
        std::map<std::string, size_t> position;
        for (size_t i = 0; i < m_old.size(); ++i) {
            if (m_result.matchOf[i]) continue;
            auto key = nameKeyOf(m_old[i]);
            if (!key) continue;
            const auto [o, n] = counts[*key];
            // A name held once on each side is not shared, even if its two members stayed apart,
            // for instance because their kinds differ.
            if (o < 2 && n < 2) continue;
            if (n == 0) continue;
            auto [it, added] = position.try_emplace(*key, m_result.sharedNames.size());
            if (added) m_result.sharedNames.push_back(SharedName{*key, {}, {}});
            m_result.sharedNames[it->second].oldMemberIds.push_back(m_old[i].id);
        }
        for (size_t j = 0; j < m_imported.size(); ++j) {
            if (m_claimed[j]) continue;
            auto key = nameKeyOf(m_imported[j]);
            if (!key) continue;
            auto it = position.find(*key);
            if (it != position.end()) {
                m_result.sharedNames[it->second].importedMemberIds.push_back(m_imported[j].id);
            }
        }
        // An entry is left without imported members when all holders on that side were claimed
        // through another key; then there is nothing left to pair up.
        std::erase_if(m_result.sharedNames,
                      [](const SharedName& s) { return s.importedMemberIds.empty(); });
    }

    // Moves the result out, so this is the last call on a matcher.
    Matching take() { return std::move(m_result); }

private:
    const std::vector<GraphNode>& m_old;
    const std::vector<GraphNode>& m_imported;
    // Parallel to m_imported: true once an old member has taken that position. This keeps the
    // matching one to one, which the count of new members in mergeStoresNow relies on.
    std::vector<bool> m_claimed;
    Matching m_result;
};

// Runs the keys from the strongest to the weakest: node id, tambrelId, PluralKit id, external id,
// and the name last. The name pass demands a key that is unique on both sides and members of the
// same kind, as different members can share a name. Shared names are collected at the end because
// they need the final matches.
Matching matchMembers(const std::vector<GraphNode>& old, const std::vector<GraphNode>& imported) {
    Matcher matcher(old, imported);
    matcher.byKey(nodeIdOf, false);
    matcher.byKey(tambrelKeyOf, true);
    matcher.byKey(pkKeyOf, false);
    matcher.byKey(externalIdOf, false);
    matcher.byKey(nameKeyOf, true, true);
    matcher.collectSharedNames();
    return matcher.take();
}

// ---- Member rules ------------------------------------------------------------------------------

bool isSet(const Json* value) { return value != nullptr && !value->is_null(); }

// The canonical "pkId" of a member, none when it has none or it does not parse.
std::optional<std::string> canonicalPkId(const Json& props) {
    const Json* value = findKey(props, "pkId");
    if (!isSet(value)) return std::nullopt;
    // Null counts as missing, but any other type that is not a text aborts the merge with an
    // exception, which mergeStores passes on to its caller.
    if (!value->is_string()) {
        throw graph::GraphTypeError("member \"pkId\" must be a text, got " +
                                    std::string(graph::jsonTypeName(*value)));
    }
    return graph::normalizePkIdString(value->get_ref<const std::string&>());
}

// A field the old member lacks is erased, not skipped; otherwise the imported value already in
// merged would stay although the local state was chosen.
void restoreField(Json& merged, const Json& old, std::string_view field) {
    if (const Json* value = findKey(old, field)) {
        setKey(merged, field, *value);
    } else {
        graph::eraseKey(merged, field);
    }
}

GraphNode mergeImportedMember(const std::string& source, const GraphNode& imported,
                              const GraphNode& old, bool preserveLocal) {
    const Json& in = imported.properties.json();
    const Json& was = old.properties.json();
    Json props = mergeMemberBasics(in, was);
    // mergeMemberBasics lets the imported value win for these ids, so they are set again with the
    // old side first. With "a1" in the old member and "b2" in the import, "a1" stays. A null or
    // empty value passes the turn to the other side.
    for (const char* key : {"spId", "florMemberId", "ampMemberId"}) {
        for (const Json* side : {&was, &in}) {
            const Json* value = findKey(*side, key);
            if (isSet(value) && !graph::textForm(*value).empty()) {
                setKey(props, key, *value);
                break;
            }
        }
    }
    if (preserveLocal) keepLocalValues(props, in, was, source, true);
    // The merged member lives on under the imported id and type. The old id is translated through
    // the report's idMap and retired later.
    return GraphNode(imported.id, imported.type, std::move(props));
}

}  // namespace

// ---- The merge ---------------------------------------------------------------------------------

fronts::CarryOverSteps mergeCarryOverSteps() {
    fronts::CarryOverSteps steps;
    steps.push_back(std::make_unique<fronts::UnmatchedMembersCarryOver>(true));
    steps.push_back(std::make_unique<fronts::ArchivedFlagsCarryOver>());
    steps.push_back(std::make_unique<fronts::CustomFieldValuesCarryOver>());
    steps.push_back(std::make_unique<fronts::CustomFieldDefinitionsCarryOver>(
        fronts::CustomFieldDefinitionRestore::FillMissing));
    steps.push_back(std::make_unique<fronts::MessagesCarryOver>(
        [](const GraphNode& node, const IdRemap& remap) {
            // Without a rewritten node the original is carried over unchanged.
            auto rewritten = history::remapMemberRefsInContent(node, remap);
            return rewritten ? *rewritten : node;
        }));
    steps.push_back(std::make_unique<fronts::FrontEventCarryOver>(false));
    steps.push_back(std::make_unique<fronts::TagCarryOver>());
    steps.push_back(std::make_unique<fronts::GroupMembershipCarryOver>());
    steps.push_back(std::make_unique<fronts::LocalOnlyRecordsCarryOver>());
    steps.push_back(std::make_unique<fronts::TombstoneCarryOver>());
    return steps;
}

// Does the whole merge on the calling thread and writes into result. Without an old store it
// returns an empty report and leaves result alone. An exception from memberMerge leaves the
// members merged so far in result.
StoreMergeReport mergeStoresNow(const MemberMerge& memberMerge, const StoreRef& oldStore,
                                bool preserveLocal, InMemoryGraphStore& result) {
    StoreMergeReport report;
    if (!oldStore) return report;
    report.oldStoreVersion = oldStore->version();
    // Captured before anything is written.
    const std::vector<GraphNode> oldMembers = oldStore->nodesOfType(NodeType::Member);
    fronts::LocalDataCarryOverPlan plan(mergeCarryOverSteps());
    plan.captureNow(oldStore);

    const std::optional<GraphNode> system = result.systemNode();
    const std::optional<std::string> systemId =
        system ? std::optional<std::string>(system->id) : std::nullopt;
    // A copy taken before the loop below writes to result, because the match positions refer to
    // this order.
    const std::vector<GraphNode> imported = result.nodesOfType(NodeType::Member);
    Matching matching = matchMembers(oldMembers, imported);

    fronts::CarryOverRestoreOptions options;
    options.systemNodeId = systemId;
    for (size_t i = 0; i < oldMembers.size(); ++i) {
        const GraphNode& old = oldMembers[i];
        if (!matching.matchOf[i]) {
            // An unmatched member keeps its id, so it maps to itself; retireRemappedIds skips such
            // entries. Being selected is what hands it to the carry-over, as this loop writes
            // matched members alone.
            report.idMap[old.id] = old.id;
            report.unmatchedOldIds.push_back(old.id);
            options.selectedMemberIds.insert(old.id);
            continue;
        }
        const GraphNode& match = imported[*matching.matchOf[i]];
        report.idMap[old.id] = match.id;
        ++report.matched;
        GraphNode merged = memberMerge(match, old, preserveLocal);
        const Json* conflicts = findKey(merged.properties.json(), "fieldConflicts");
        if (conflicts != nullptr && conflicts->is_object() && !conflicts->empty()) {
            ++report.membersWithConflicts;
        }
        result.upsertNode(merged);
    }
    // Each imported member is matched at most once, so the rest are new: 5 imported with 3 matched
    // gives 2.
    report.newMembers = static_cast<int>(imported.size()) - report.matched;
    report.sharedNames = std::move(matching.sharedNames);

    plan.restoreIntoNow(result, report.idMap, options);
    // Comes after the restore because it looks up which nodes and edges result holds by then, and
    // leaves those alone.
    report.retiredIds = retireRemappedIds(result, *oldStore, report.idMap, systemId);
    return report;
}

// Runs the merge on a worker and resumes once it has finished. Result is written from that worker,
// so nobody else may use it until the task is done. A failure there is rethrown to whoever awaits
// this task.
QCoro::Task<StoreMergeReport> mergeStores(MemberMerge memberMerge, StoreRef oldStore,
                                          bool preserveLocal, StoreRef result) {
    if (!oldStore) co_return StoreMergeReport{};
    struct Outcome {
        StoreMergeReport report;
        std::exception_ptr error;
    };
    // The snapshot costs one pointer per 1024 records; the copy of the old store the steps read
    // is built from it on the worker, and freed there.
    auto outcome = std::make_shared<Outcome>();
    QFuture<void> future = QtConcurrent::run(
        [outcome, snapshot = oldStore->records(), version = oldStore->version(),
         clock = &oldStore->clock(), memberMerge = std::move(memberMerge), preserveLocal, result] {
            try {
                auto old =
                    std::make_shared<InMemoryGraphStore>(graph::storeFromRecords(snapshot, *clock));
                outcome->report = mergeStoresNow(memberMerge, old, preserveLocal, *result);
                // Replaces the version mergeStoresNow read from the rebuilt copy with that of the
                // store the snapshot came from.
                outcome->report.oldStoreVersion = version;
                releaseOnWorker(std::move(old));
            } catch (...) {
                outcome->error = std::current_exception();
            }
        });
    co_await future;
    if (outcome->error) std::rethrow_exception(outcome->error);
    StoreMergeReport report = std::move(outcome->report);
    co_return report;
}

// An explicit spId wins; otherwise the node id itself serves as the external id, unless its prefix
// rules that out. So an old member with spId "abc" matches an imported one whose node id is "abc",
// while "member_12" without a spId has no external id.
std::optional<std::string> externalIdOf(const GraphNode& member) {
    if (auto sp = nonEmptyText(member.properties.json(), "spId")) return sp;
    if (member.id.starts_with("member_") || member.id.starts_with("pk_")) return std::nullopt;
    return member.id;
}

std::string normalizeNameKey(std::string_view text) {
    // simplified() trims the ends and turns inner runs of whitespace into one space, so "  Sam
    // Lee " becomes "sam lee". The lower-casing is Unicode-aware, unlike lowerAscii.
    return toUtf8(toQString(text).simplified().toLower());
}

// ---- Member rules ------------------------------------------------------------------------------

Json mergeMemberBasics(const Json& imported, const Json& old) {
    // Starts from the old properties and lays the imported ones over them: fields the import lacks
    // survive, fields it has win, even with a null. The steps below then correct the fields that
    // follow another rule.
    Json props = old.is_object() ? old : Json::object();
    if (imported.is_object()) {
        for (auto it = imported.begin(); it != imported.end(); ++it) {
            // The user's dismissals belong to the old member; taking the imported map would bring
            // dismissed conflicts back.
            if (it.key() == "dismissedConflicts" && findKey(old, "dismissedConflicts")) continue;
            setKey(props, it.key(), it.value());
        }
    }
    // The imported id goes first, the old one fills in when it is missing or does not parse. The
    // key is always written, with an empty text when neither side has an id.
    std::optional<std::string> pk = canonicalPkId(imported);
    if (!pk) pk = canonicalPkId(old);
    setKey(props, "pkId", pk.value_or(""));

    const Json* incomingName = findKey(imported, "displayName");
    if (isSet(incomingName) && !incomingName->is_string()) {
        throw graph::GraphTypeError("member \"displayName\" must be a text, got " +
                                    std::string(graph::jsonTypeName(*incomingName)));
    }
    // A display name set locally beats the imported one, while an empty one gives way to it.
    if (auto own = nonEmptyText(old, "displayName")) {
        setKey(props, "displayName", *own);
    } else {
        setKey(props, "displayName", isSet(incomingName) ? *incomingName : Json(""));
    }
    // The old value wins if it is not null, then the imported one, then the fallback. A false
    // counts as set: a member with "archived" false stays so even if the import says true.
    auto firstSet = [&](std::string_view key, Json fallback) {
        for (const Json* side : {&old, &imported}) {
            const Json* value = findKey(*side, key);
            if (isSet(value)) return *value;
        }
        return fallback;
    };
    setKey(props, "showOnlyDisplayName", firstSet("showOnlyDisplayName", true));
    setKey(props, "scale", firstSet("scale", "medium"));
    setKey(props, "archived", firstSet("archived", false));
    return props;
}

// Expects merged to hold the imported values already and puts the old ones back where the local
// side wins. With recordWhenLocalSet, any non-blank local value can raise a conflict, not just one
// the user edited.
void keepLocalValues(Json& merged, const Json& imported, const Json& old,
                     std::string_view sourceLabel, bool recordWhenLocalSet) {
    Json incoming = Json::object();
    for (const char* field : kComparedMemberFields) {
        // Fields the import does not mention stay out, so a missing field is never taken for a
        // cleared one.
        if (const Json* value = findKey(imported, field)) incoming[field] = *value;
    }
    const Json conflicts = buildFieldConflicts(old, sourceLabel, incoming, recordWhenLocalSet);
    for (const char* field : kComparedMemberFields) {
        if (keepsLocalValue(field, conflicts, sourceLabel, old, incoming)) {
            restoreField(merged, old, field);
        }
    }
    // These two follow the decision made for avatarUrl; restoring them separately could combine
    // the avatar data of two different pictures.
    if (keepsLocalValue("avatarUrl", conflicts, sourceLabel, old, incoming)) {
        restoreField(merged, old, "avatarUuid");
        restoreField(merged, old, "localAvatarPath");
    }
    if (!conflicts.empty()) {
        setKey(merged, "fieldConflicts", conflicts);
    } else {
        clearNestedMapEntry(merged, "fieldConflicts");
    }
}

MemberMerge importMemberMerge(std::string sourceLabel) {
    return [source = std::move(sourceLabel)](const GraphNode& imported, const GraphNode& old,
                                             bool preserveLocal) {
        return mergeImportedMember(source, imported, old, preserveLocal);
    };
}

// ---- Field conflicts ---------------------------------------------------------------------------

bool conflictValuesDiffer(std::string_view field, const Json& local, const Json& incoming) {
    // Blank values are equal whatever form they take, and colors ignore letter case, so "#FF00AA"
    // against "#ff00aa" is no conflict.
    if (graph::isBlankValue(local) && graph::isBlankValue(incoming)) return false;
    if (field == "color" && local.is_string() && incoming.is_string() &&
        lowerAscii(local.get<std::string>()) == lowerAscii(incoming.get<std::string>())) {
        return false;
    }
    return !graph::deepEquals(local, incoming);
}

namespace {

// The field -> (source -> value) map under the key, map entries only.
Json nestedMapAt(const Json& props, std::string_view key) {
    Json out = Json::object();
    const Json* map = findKey(props, key);
    if (map == nullptr || !map->is_object()) return out;
    for (auto it = map->begin(); it != map->end(); ++it) {
        // Other entries are dropped because buildFieldConflicts erases sources from them, and
        // erasing by key throws on a JSON value that is not an object.
        if (it.value().is_object()) out[it.key()] = it.value();
    }
    return out;
}

}  // namespace

Json readDismissedConflicts(const Json& props) { return nestedMapAt(props, "dismissedConflicts"); }

// Empties an existing map but does not add the key to a member that never had it.
void clearNestedMapEntry(Json& props, std::string_view key) {
    if (findKey(props, key) != nullptr) setKey(props, key, Json::object());
}

namespace {

// The pointer leads into record, so it is valid only as long as record lives unchanged.
const Json* entryOf(const Json& record, std::string_view field, std::string_view source) {
    const Json* byField = findKey(record, field);
    return byField != nullptr ? findKey(*byField, source) : nullptr;
}

}  // namespace

// Updates the conflicts stored with the local member for one source. Entries of other sources, and
// of fields missing from incoming, are kept. Example: with an edited local name "Sam" and an
// incoming "Samuel", out["name"][source] becomes "Samuel"; when a later import brings "Sam", that
// entry goes away again.
Json buildFieldConflicts(const Json& localProps, std::string_view sourceLabel, const Json& incoming,
                         bool recordWhenLocalSet) {
    Json out = nestedMapAt(localProps, "fieldConflicts");
    const std::set<std::string> edits = graph::parseLocalEdits(localProps);
    const Json dismissed = readDismissedConflicts(localProps);
    const std::string source(sourceLabel);
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        const std::string& field = it.key();
        const Json& local = graph::valueOrNull(localProps, field);
        const bool counts =
            edits.count(field) > 0 || (recordWhenLocalSet && !graph::isBlankValue(local));
        const Json* turnedDown = entryOf(dismissed, field, source);
        // A dismissal covers just the value that was turned down; a different incoming value
        // raises the conflict anew.
        const bool dismissedAlready =
            turnedDown != nullptr && graph::deepEquals(*turnedDown, it.value());
        if (conflictValuesDiffer(field, local, it.value()) && counts && !dismissedAlready) {
            out[field][source] = it.value();
            continue;
        }
        if (out.contains(field)) {
            out[field].erase(source);
            // A field without sources is removed, so that an empty result means there are no
            // conflicts, which keepLocalValues tests for.
            if (out[field].empty()) out.erase(field);
        }
    }
    return out;
}

// True for an open conflict and also for a dismissed one. The second case needs its own check: a
// dismissed value leaves no conflict entry, yet the local value must still stay. Conflicts must be
// the result of buildFieldConflicts for the same incoming values.
bool keepsLocalValue(std::string_view field, const Json& conflicts, std::string_view sourceLabel,
                     const Json& oldProps, const Json& incoming) {
    if (entryOf(conflicts, field, sourceLabel) != nullptr) return true;
    const Json* value = findKey(incoming, field);
    if (value == nullptr) return false;
    const Json dismissed = readDismissedConflicts(oldProps);
    const Json* turnedDown = entryOf(dismissed, field, sourceLabel);
    return turnedDown != nullptr && graph::deepEquals(*turnedDown, *value);
}

// ---- The system node and retired ids -----------------------------------------------------------

GraphNode combineSystemNodes(const GraphNode& imported, const GraphNode& active, bool newSystem) {
    const Json& in = imported.properties.json();
    const Json& own = active.properties.json();
    Json props = in.is_object() ? in : Json::object();
    for (auto it = own.begin(); it != own.end(); ++it) setKey(props, it.key(), it.value());
    // For the profile fields the active system's values win, or the imported ones if newSystem is
    // set. A blank value falls through to the other side: an imported empty "desc" still yields
    // the active one.
    const Json& first = newSystem ? in : own;
    const Json& second = newSystem ? own : in;
    for (const char* key : {"username", "desc", "color", "avatarUrl", "avatarUuid",
                            "localAvatarPath", "tag", "pronouns", "bannerUrl"}) {
        for (const Json* side : {&first, &second}) {
            const Json& value = graph::valueOrNull(*side, key);
            if (!graph::isBlankValue(value)) {
                setKey(props, key, value);
                break;
            }
        }
    }
    // This id comes from the active system alone; one brought by the import is erased.
    if (const Json* id = findKey(own, "tambrelSystemId")) {
        setKey(props, "tambrelSystemId", *id);
    } else {
        graph::eraseKey(props, "tambrelSystemId");
    }
    auto pkOf = [](const Json& p) -> std::optional<std::string> {
        auto text = graph::textAt(p, "pkSystemId");
        return text ? graph::normalizePkIdString(*text) : std::nullopt;
    };
    std::optional<std::string> pk = pkOf(own);
    if (!pk) pk = pkOf(in);
    if (pk) {
        // Without a valid id on either side the shape of the active node is kept: no key if it had
        // none, an empty text if it had one.
        setKey(props, "pkSystemId", *pk);
    } else if (findKey(own, "pkSystemId") == nullptr) {
        graph::eraseKey(props, "pkSystemId");
    } else {
        setKey(props, "pkSystemId", "");
    }
    return GraphNode(imported.id, imported.type, std::move(props));
}

// Deletes in result the old ids that were replaced, including the old system node's if it changed,
// and returns how many. With an idMap of A to B and C to C, only A is retired.
int retireRemappedIds(InMemoryGraphStore& result, const InMemoryGraphStore& old,
                      const IdRemap& idMap, const std::optional<std::string>& resultSystemId) {
    std::set<std::string> retired;
    for (const auto& [from, to] : idMap) {
        if (from != to) retired.insert(from);
    }
    if (resultSystemId) {
        if (auto system = old.systemNode(); system && system->id != *resultSystemId) {
            retired.insert(system->id);
        }
    }
    if (retired.empty()) return 0;
    // An edge whose other end the result holds nowhere (a front event the import had already,
    // say) is left out: it is dead wherever its retired end is deleted, and a front history
    // would otherwise cost a write and a deletion per event.
    std::vector<graph::GraphEdge> edges;
    for (const std::string& id : retired) {
        for (const auto& edgeIds : {old.outgoingEdgeIds(id), old.incomingEdgeIds(id)}) {
            for (const std::string& edgeId : edgeIds) {
                // Edges result already holds are left as they are, since the carry-over may have
                // put a newer form of them there.
                if (result.findEdge(edgeId) != nullptr) continue;
                const graph::GraphEdge* e = old.findEdge(edgeId);
                if (e == nullptr) continue;
                const std::string& other = e->from == id ? e->to : e->from;
                if (!retired.count(other) && result.findNode(other) == nullptr) continue;
                edges.push_back(*e);
            }
        }
    }
    for (graph::GraphEdge& e : edges) {
        // The second lookup is not redundant: an edge between two retired ids was collected once
        // from each end, and the first copy is in result by now. Edges go in before the nodes
        // below, so they are present when deleteNode runs.
        if (result.findEdge(e.id) == nullptr) result.putEdgeOp(std::move(e));
    }
    int count = 0;
    for (const std::string& id : retired) {
        const GraphNode* node = old.findNode(id);
        // An id that result still uses for a node of its own must not be deleted, and one the old
        // store does not hold has no record to retire.
        if (node == nullptr || result.findNode(id) != nullptr) continue;
        // Putting the old node in first gives deleteNode something to delete under an id that
        // result did not hold.
        result.putNodeOp(*node);
        result.deleteNode(id);
        ++count;
    }
    return count;
}

}  // namespace tambrel::importing
