/*
 * Links the members of a system to the alters of one instance and stores each link on the member's
 * graph node. sweepTallowquillLinks picks the store, checks that it may be edited and that the
 * instance is linked, gathers the members and runs a TallowquillLinker. The linker lists the
 * alters once, indexes them in an AiApMappingTable and then matches, creates or skips member by
 * member. New links return through a callback that changes the in-memory store at once, while
 * saving happens once, after the sweep. A set of claimed alter ids keeps the sweep from handing
 * out an alter that is already taken.
 */
#include "companion_bot/tallowquill_linker.h"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>
#include <utility>

#include "companion_bot/tallowquill_alter_write.h"
#include "companion_bot/tallowquill_matcher_providers.h"
#include "companion_bot/tallowquill_providers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/text.h"
#include "graph/json_value.h"
#include "history/edit_gate.h"
#include "systems/clock_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::companion_bot {

namespace {

std::string trimmed(std::string_view text) { return toUtf8(toQString(text).trimmed()); }

// Treats a missing entry (null) and an empty text alike, as no value. The text is copied, so the
// result does not point into the map it came from.
std::optional<std::string> nonEmpty(const std::string* text) {
    if (text == nullptr || text->empty()) return std::nullopt;
    return *text;
}

// The display name wins; the username stands in when it is empty.
std::string alterNameOf(const TallowquillAlterSummary& alter) {
    return alter.displayName.empty() ? alter.username : alter.displayName;
}

std::string logInstance(TallowquillInstanceId id) { return std::string(fronts::nameOf(id)); }

}  // namespace

// The table's index and the member names looked up in it both go through this function, so " Ash"
// and "ASH" meet as "ash". Normalising one side differently would make name matches fail without
// any error.
std::string normaliseAlterName(std::string_view text) {
    return toUtf8(toQString(text).trimmed().toLower());
}

// The wording for users; log lines use fronts::nameOf instead.
std::string_view instanceLabel(TallowquillInstanceId id) {
    return id == TallowquillInstanceId::Upstream ? "Tallowquill" : "Mossvane";
}

// The entry in tqAlterIds comes first. The single tqAlterId counts for MossVane only: a member
// holding just tqAlterId "42" gives "42" for MossVane and nothing for Upstream.
std::optional<std::string> alterIdForInstance(const Member& member, TallowquillInstanceId id) {
    if (auto own = nonEmpty(member.tqAlterIds.find(fronts::nameOf(id)))) return own;
    if (id == TallowquillInstanceId::MossVane && member.tqAlterId && !member.tqAlterId->empty()) {
        return member.tqAlterId;
    }
    return std::nullopt;
}

// The same rule on raw node properties. It must stay in step with the Member overload, or a member
// would count as linked in one place and not in the other.
std::optional<std::string> alterIdForInstance(const Json& properties, TallowquillInstanceId id) {
    const graph::TextMap ids = graph::readTextMap(graph::valueOrNull(properties, "tqAlterIds"));
    if (auto own = nonEmpty(ids.find(fronts::nameOf(id)))) return own;
    if (id != TallowquillInstanceId::MossVane) return std::nullopt;
    const Json& single = graph::valueOrNull(properties, "tqAlterId");
    // The type is checked before get, which would throw on a stored number or object.
    if (single.is_string() && !single.get<std::string>().empty()) {
        return single.get<std::string>();
    }
    return std::nullopt;
}

// ---- The mapping table ----------------------------------------------------------------------

std::string_view nameOf(AiApMappingKind kind) {
    // There is no default case, so a compiler can warn when a new kind is left out; the return
    // below only covers values outside the enum.
    switch (kind) {
        case AiApMappingKind::manual: return "manual";
        case AiApMappingKind::botLink: return "botLink";
        case AiApMappingKind::nameMatch: return "nameMatch";
        case AiApMappingKind::unmapped: return "unmapped";
        case AiApMappingKind::ambiguous: return "ambiguous";
    }
    return "unmapped";
}

// The indexes hold positions in m_alters rather than pointers. The list must therefore not be
// reordered or shortened after construction.
AiApMappingTable::AiApMappingTable(std::vector<TallowquillAlterSummary> alters)
    : m_alters(std::move(alters)) {
    // Each alter adds at most two names, its username and its display name.
    m_nameIndex.reserve(m_alters.size() * 2);
    for (size_t i = 0; i < m_alters.size(); ++i) {
        const TallowquillAlterSummary& a = m_alters[i];
        const std::string user = normaliseAlterName(a.username);
        const std::string shown = normaliseAlterName(a.displayName);
        if (!user.empty()) m_nameIndex[user].push_back(i);
        // An alter with username "ash" and display name "Ash" gets one entry under "ash", not two.
        if (!shown.empty() && shown != user) m_nameIndex[shown].push_back(i);
        if (a.tambrelMemberId && !a.tambrelMemberId->empty()) {
            // When two alters name the same member, the later one in the listing wins.
            m_byLinkedMember[*a.tambrelMemberId] = i;
        }
        m_byId[a.alterId] = i;
    }
}

// Null when no alter has the name. The pointer leads into the table and is good only as long as
// the table is.
const std::vector<size_t>* AiApMappingTable::named(const std::string& key) const {
    const auto it = m_nameIndex.find(key);
    return it == m_nameIndex.end() ? nullptr : &it->second;
}

const TallowquillAlterSummary* AiApMappingTable::byId(const std::string& alterId) const {
    const auto it = m_byId.find(alterId);
    return it == m_byId.end() ? nullptr : &m_alters[it->second];
}

const TallowquillAlterSummary* AiApMappingTable::byLinkedMember(const std::string& memberId) const {
    const auto it = m_byLinkedMember.find(memberId);
    return it == m_byLinkedMember.end() ? nullptr : &m_alters[it->second];
}

// An alter that already names this member wins without any look at names. Otherwise the member's
// name and display name are searched together, and the result is a match only if all hits are one
// alter. With name "Ash" and display name "Robin", alters "ash" and "robin" make it ambiguous,
// while a single alter carrying both names is a nameMatch.
AiApMappingTable::Match AiApMappingTable::match(const Member& member) const {
    if (const TallowquillAlterSummary* a = byLinkedMember(member.id)) {
        return {AiApMappingKind::botLink, a};
    }
    // Few alters answer to one name: a short list beats a hash set here.
    const TallowquillAlterSummary* found = nullptr;
    bool several = false;
    auto collect = [&](const std::string& key) {
        // An empty key is skipped, and once two alters were found a further search cannot change
        // the result.
        if (key.empty() || several) return;
        const std::vector<size_t>* list = named(key);
        if (list == nullptr) return;
        for (size_t i : *list) {
            const TallowquillAlterSummary* a = &m_alters[i];
            if (found == nullptr) {
                found = a;
            } else if (found->alterId != a->alterId) {
                // Hits are compared by alterId, so meeting the same alter again through the other
                // name is not a conflict.
                several = true;
                return;
            }
        }
    };
    collect(normaliseAlterName(member.name));
    if (member.displayName) collect(normaliseAlterName(*member.displayName));
    // Must come before the check of found, which still points to the first hit when there were
    // several.
    if (several) return {AiApMappingKind::ambiguous, nullptr};
    if (found == nullptr) return {AiApMappingKind::unmapped, nullptr};
    return {AiApMappingKind::nameMatch, found};
}

// A non-empty explicit id beats every kind of match.
AiApMapping AiApMappingTable::resolve(const Member& member,
                                      const std::optional<std::string>& explicitId) const {
    AiApMapping out;
    out.member = member;
    if (explicitId && !explicitId->empty()) {
        out.kind = AiApMappingKind::manual;
        out.alterId = explicitId;
        // An explicit id that is not in the listing is kept all the same; only alterName stays
        // unset.
        if (const TallowquillAlterSummary* a = byId(*explicitId)) out.alterName = alterNameOf(*a);
        return out;
    }
    const Match m = match(member);
    out.kind = m.kind;
    if (m.alter != nullptr) {
        out.alterId = m.alter->alterId;
        out.alterName = alterNameOf(*m.alter);
    }
    return out;
}

// ---- Recording a link -----------------------------------------------------------------------

std::optional<Json> alterLinkFields(const graph::GraphNode& member, TallowquillInstanceId instance,
                                    const std::string& alterId) {
    // An empty result means there is nothing to write: the node is deleted, is no member, or
    // already holds the link.
    if (member.isTombstoned() || member.type != graph::NodeType::Member) return std::nullopt;
    const Json& props = member.properties.json();
    const std::string key(fronts::nameOf(instance));
    const bool moss = instance == TallowquillInstanceId::MossVane;
    // Only text entries count; anything else stored there is dropped on the rewrite.
    Json ids = Json::object();
    if (const Json& stored = graph::valueOrNull(props, "tqAlterIds"); stored.is_object()) {
        for (const auto& [k, v] : stored.items()) {
            if (v.is_string() && !v.get<std::string>().empty()) ids[k] = v;
        }
    }
    const Json& single = graph::valueOrNull(props, "tqAlterId");
    // contains is asked first, because ids[key] on a missing key would insert a null and get would
    // then throw.
    const bool entryHeld = ids.contains(key) && ids[key].get<std::string>() == alterId;
    const bool singleHeld = single.is_string() && single.get<std::string>() == alterId;
    // A MossVane link lives in two properties and is held only when both agree. With tqAlterIds
    // giving "42" but no tqAlterId, the fields are still returned, so the single one gets filled
    // in.
    if (entryHeld && (!moss || singleHeld)) return std::nullopt;
    ids[key] = alterId;
    Json fields = Json::object();
    // This is the whole map, with the text entries of other instances carried over, because the
    // caller replaces the property instead of merging into it.
    fields["tqAlterIds"] = std::move(ids);
    if (moss) fields["tqAlterId"] = alterId;
    return fields;
}

// Returns true only if the node changed. An unknown member, a deleted one and a link already held
// all give false, which lets the caller skip the save.
bool linkMemberToAlter(graph::InMemoryGraphStore& store, const std::string& memberId,
                       TallowquillInstanceId instance, const std::string& alterId) {
    const graph::GraphNode* node = store.findNode(memberId);
    if (node == nullptr) return false;
    const std::optional<Json> fields = alterLinkFields(*node, instance, alterId);
    if (!fields) return false;
    // Starts from a copy of all properties, so those outside the link fields survive the upsert.
    Json next = node->properties.copy();
    for (const auto& [k, v] : fields->items()) next[k] = v;
    store.upsertNode(node->withData(std::move(next)));
    return true;
}

// ---- The sweep ------------------------------------------------------------------------------

std::string_view nameOf(TallowquillLinkStatus status) {
    switch (status) {
        case TallowquillLinkStatus::alreadyLinked: return "alreadyLinked";
        case TallowquillLinkStatus::linked: return "linked";
        case TallowquillLinkStatus::created: return "created";
        case TallowquillLinkStatus::unmatched: return "unmatched";
        case TallowquillLinkStatus::ambiguous: return "ambiguous";
        case TallowquillLinkStatus::unusableName: return "unusableName";
        case TallowquillLinkStatus::failed: return "failed";
    }
    return "failed";
}

// Counts over the results on each call; no separate tally has to be kept in step.
size_t TallowquillLinkSweepReport::countOf(TallowquillLinkStatus status) const {
    return static_cast<size_t>(std::count_if(results.begin(), results.end(),
                                             [&](const auto& r) { return r.status == status; }));
}

// Turns a report into one sentence for the user. The refused listing is handled first, because
// such a report has no results either and would otherwise read as "Nothing to link".
std::string reportTallowquillLinkSweep(const TallowquillLinkSweepReport& report,
                                       TallowquillInstanceId instance) {
    const std::string label(instanceLabel(instance));
    if (report.listingRefused) {
        return label +
               " would not list your alters — re-link it and approve every permission it asks for.";
    }
    if (report.results.empty()) return "Nothing to link on " + label + ".";
    using S = TallowquillLinkStatus;
    std::vector<std::string> parts;
    // Zero counts are left out. Two linked, one failed and one unusable name on MossVane give
    // "Mossvane: 2 linked by name, 2 could not be done."
    auto add = [&](size_t count, const char* words) {
        if (count > 0) parts.push_back(std::to_string(count) + words);
    };
    add(report.countOf(S::linked), " linked by name");
    add(report.countOf(S::created), " created");
    add(report.countOf(S::ambiguous), " need an ID set by hand");
    add(report.countOf(S::failed) + report.countOf(S::unusableName), " could not be done");
    // alreadyLinked and unmatched add no part, so a sweep with only those results ends here.
    if (parts.empty()) return label + " was already up to date.";
    std::string joined;
    for (const std::string& p : parts) joined += (joined.empty() ? "" : ", ") + p;
    return label + ": " + joined + ".";
}

TallowquillLinker::TallowquillLinker(std::shared_ptr<TallowquillApi> api,
                                     TallowquillInstance instance,
                                     std::shared_ptr<pluralkit::TallowquillAlterWriting> writer)
    : m_api(std::move(api)), m_instance(std::move(instance)), m_writer(std::move(writer)) {}

// Gives no result when there is no writer. Both parameters are references that the coroutine does
// not copy, so the caller has to keep them alive until the task is done; linkMembers awaits it at
// once.
QCoro::Task<std::optional<pluralkit::AlterWriteResult>> TallowquillLinker::writeOnto(
    const LinkMember& m, const std::string& alterId) {
    if (!m_writer) co_return std::nullopt;
    auto writing = m_writer->write(alterId, m.fields, true, Json::object());
    co_return co_await std::move(writing);
}

QCoro::Task<TallowquillLinkSweepReport> TallowquillLinker::sweep(std::vector<LinkMember> members,
                                                                 bool createMissing,
                                                                 RecordLink record,
                                                                 ExplicitAlterId explicitIdOf) {
    TallowquillLinkSweepReport report;
    // Without members the alters are not even requested.
    if (members.empty()) co_return report;
    const std::string inst = logInstance(m_instance.id);
    TallowquillListing<TallowquillAlterSummary> listing;
    try {
        auto listing_ = listTallowquillAlters(m_api);
        listing = co_await std::move(listing_);
    } catch (const TallowquillApiException& e) {
        // Only a refused scope becomes a report, since the user can cure it by linking again.
        // Other API errors go on to the caller.
        if (!e.isScopeRefusal()) throw;
        log("TallowquillLinker", inst + " refused list-alters (" + e.code() + ": " + e.message() +
                                     "); nothing can be linked until the grant is renewed");
        report.listingRefused = true;
        co_return report;
    }
    // linkMembers takes the table by reference. It lives in this coroutine's frame, which stays
    // until the await below has finished.
    const AiApMappingTable table(std::move(listing.items));
    auto linking = linkMembers(table, std::move(members), createMissing, std::move(record),
                               std::move(explicitIdOf));
    co_return co_await std::move(linking);
}

// Yields one result per member, in the order given. Members are handled one after another, so a
// claim made for one is seen by all that follow.
QCoro::Task<TallowquillLinkSweepReport> TallowquillLinker::linkMembers(
    const AiApMappingTable& table, std::vector<LinkMember> members, bool createMissing,
    RecordLink record, ExplicitAlterId explicitIdOf) {
    TallowquillLinkSweepReport report;
    const std::string inst = logInstance(m_instance.id);
    std::unordered_set<std::string> claimed;
    // Claims every explicit id before any matching starts. If an early member matches alter 7 by
    // name and a later one already holds 7, the early one ends as ambiguous instead of taking it.
    for (const LinkMember& m : members) {
        if (auto own = explicitIdOf(m.member)) claimed.insert(*own);
    }
    // An exception from the callback is logged and goes no further, so one member that cannot be
    // recorded does not end the sweep for the rest.
    auto recordSafely = [&](const std::string& memberId, const std::string& alterId) {
        try {
            record(memberId, alterId);
        } catch (...) {
            log("TallowquillLinker", "recording " + inst + " link for " + memberId +
                                         " failed: " + errorMessage(std::current_exception()));
        }
    };

    using S = TallowquillLinkStatus;
    for (const LinkMember& m : members) {
        TallowquillLinkResult result;
        // The link is already stored, so nothing is recorded again; only the fields are sent, if
        // there is a writer.
        if (const auto own = explicitIdOf(m.member)) {
            result.status = S::alreadyLinked;
            if (m_writer) {
                auto writing = writeOnto(m, *own);
                result.writeResult = co_await std::move(writing);
            }
            report.results.push_back(std::move(result));
            continue;
        }
        const AiApMappingTable::Match mapping = table.match(m.member);
        switch (mapping.kind) {
            case AiApMappingKind::botLink:
            case AiApMappingKind::nameMatch: {
                // Never null here: match sets the alter for exactly these two kinds.
                const std::string& alterId = mapping.alter->alterId;
                // insert reports false when the id is already in the set, so this one call both
                // tests and claims.
                if (!claimed.insert(alterId).second) {
                    log("TallowquillLinker", "alter " + alterId +
                                                 " already claimed in this sweep; leaving \"" +
                                                 m.member.name + "\" unlinked rather than sharing it");
                    result.status = S::ambiguous;
                    break;
                }
                // Recorded before the awaited write, so the link does not depend on the write's
                // result.
                recordSafely(m.member.id, alterId);
                if (m_writer) {
                    auto writing = writeOnto(m, alterId);
                    result.writeResult = co_await std::move(writing);
                }
                result.status = S::linked;
                break;
            }
            case AiApMappingKind::unmapped: {
                if (!createMissing) {
                    result.status = S::unmatched;
                    break;
                }
                const std::string name = trimmed(m.member.name);
                // A result here is an objection to the name, so no request is made for it.
                if (checkAlterUsername(name)) {
                    result.status = S::unusableName;
                    break;
                }
                // The trimmed name was checked before clamping; the clamped form is what the
                // service gets.
                const std::string username = clampTallowquillUsername(name);
                // A display name that is missing or only blanks ends up empty, and the username is
                // shown in its place.
                const std::string shown = trimmed(m.member.displayName.value_or(""));
                std::optional<TallowquillAlter> created;
                try {
                    auto creating = m_api->createAlter(shown.empty() ? username : shown, username);
                    created = co_await std::move(creating);
                } catch (const TallowquillApiException& e) {
                    log("TallowquillLinker", "creating an alter for \"" + m.member.name + "\" on " +
                                                 inst + " failed: " + e.message());
                    result.status = S::failed;
                    // Leaves the switch, not the loop: the failure is noted for this member and
                    // the next one is still tried.
                    break;
                } catch (...) {
                    log("TallowquillLinker", "creating an alter for \"" + m.member.name + "\" on " +
                                                 inst + " failed: " +
                                                 errorMessage(std::current_exception()));
                    result.status = S::failed;
                    break;
                }
                // An alter without an id could not be linked, so it counts as failed.
                if (!created || created->alterId.empty()) {
                    result.status = S::failed;
                    break;
                }
                // The table was built before this alter existed, so later members cannot match it
                // by name; the claim covers its id.
                claimed.insert(created->alterId);
                recordSafely(m.member.id, created->alterId);
                // No test of m_writer is needed, since writeOnto returns nothing without one.
                auto writing = writeOnto(m, created->alterId);
                result.writeResult = co_await std::move(writing);
                result.status = S::created;
                break;
            }
            // match does not return manual, which only resolve sets; the label keeps the switch
            // complete.
            case AiApMappingKind::ambiguous:
            case AiApMappingKind::manual:
                result.status = S::ambiguous;
                break;
        }
        report.results.push_back(std::move(result));
    }
    co_return report;
}

// Collects the members a sweep should look at, each with the raw properties to send to its alter.
// Nodes that fail a filter are left out without a result in the report.
std::vector<LinkMember> membersForLinking(const graph::InMemoryGraphStore& store,
                                          bool onlyPluralKitMembers,
                                          const std::map<std::string, std::string>& avatarOverrides) {
    std::vector<LinkMember> out;
    store.forEachNodeOfType(graph::NodeType::Member, [&](const graph::GraphNode& node) {
        LinkMember m;
        // A node that cannot be read is logged and skipped, so it does not stop the others from
        // being swept.
        try {
            m.member = graph::memberFromNode(node);
        } catch (...) {
            log("TallowquillLinker", "member " + node.id + " could not be read; not swept: " +
                                         errorMessage(std::current_exception()));
            return;
        }
        // Replaced before the fields are filled, so the same avatar reaches both the member and
        // its fields.
        if (const auto it = avatarOverrides.find(node.id); it != avatarOverrides.end()) {
            m.member.avatarUrl = it->second;
        }
        // Members of another kind take part only if they already hold an alter id on either
        // instance.
        if (m.member.kind != graph::MemberKind::Alter &&
            !alterIdForInstance(m.member, TallowquillInstanceId::MossVane) &&
            !alterIdForInstance(m.member, TallowquillInstanceId::Upstream)) {
            return;
        }
        if (onlyPluralKitMembers && (!m.member.pkId || m.member.pkId->empty())) return;
        const Json& props = node.properties.json();
        for (const TallowquillAlterField& f : tallowquillAlterFieldTable) {
            const Json& v = graph::valueOrNull(props, f.memberKey);
            // Null and missing properties are left out of the fields rather than sent as null.
            if (!v.is_null()) m.fields[std::string(f.memberKey)] = v;
        }
        // Set after the loop, so an override wins over a raw property of the same name.
        if (m.member.avatarUrl) m.fields["avatarUrl"] = *m.member.avatarUrl;
        out.push_back(std::move(m));
    });
    // The order decides conflicts: of two members matching one alter, the first in this list gets
    // it and the other is reported as ambiguous.
    std::sort(out.begin(), out.end(), [](const LinkMember& a, const LinkMember& b) {
        return graph::byArchivedThenNaturalName(a.member, b.member) < 0;
    });
    return out;
}

// Runs a whole sweep for one system, by default the active one. No value means that the sweep did
// not run or failed; an empty report means that there were no members to link.
QCoro::Task<std::optional<TallowquillLinkSweepReport>> sweepTallowquillLinks(
    state::Container& container, TallowquillInstanceId instance, TallowquillSweepOptions options,
    std::optional<graph::WillowAddress> address) {
    const std::string inst = logInstance(instance);
    const auto registry = container.read(systems::systemRegistryProvider);
    if (!address) {
        if (const auto active = container.read(systems::activeAddressProvider)) {
            address = active->address;
        }
    }
    systems::StoreRef store;
    if (address && registry) {
        // A system stored here whose store is not loaded is loaded to be swept.
        auto loading = registry->loadStore(*address);
        store = co_await std::move(loading);
    } else {
        store = container.read(systems::activeStoreProvider);
    }
    if (!store) co_return std::nullopt;
    // Checked before the service is contacted, since links found for a system that cannot be
    // edited could not be stored.
    if (address && !history::isSystemEditable(*address, registry ? registry->entryFor(*address)
                                                                 : std::nullopt)) {
        log("SyncNotifier", inst + " link sweep skipped: this system cannot be edited");
        co_return std::nullopt;
    }
    bool linked = false;
    try {
        auto reading = container.future(tallowQuillLinkedProvider(instance));
        linked = co_await std::move(reading);
    } catch (...) {
        log("SyncNotifier",
            "Tallowquill link state unreadable: " + errorMessage(std::current_exception()));
        // An unreadable link state ends the call just like an instance that is not linked.
        co_return std::nullopt;
    }
    if (!linked) co_return std::nullopt;
    const std::shared_ptr<TallowquillApi> api = container.read(tallowQuillApiProvider(instance));
    if (!api) co_return std::nullopt;
    // Stays null unless writeAlters is set; the linker then records links without sending member
    // fields.
    std::shared_ptr<pluralkit::TallowquillAlterWriting> writer;
    if (options.writeAlters) {
        bool canWrite = false;
        try {
            auto scope = container.future(tallowQuillAltersWriteScopeProvider(instance));
            canWrite = co_await std::move(scope);
        } catch (...) {
            canWrite = false;  // the writer then reports notPermitted for each member
        }
        writer = std::make_shared<TallowquillAlterWriter>(api, api->instance(), canWrite,
                                                          *container.read(systems::clockProvider));
    }
    std::vector<LinkMember> members =
        membersForLinking(*store, options.onlyPluralKitMembers,
                          container.read(systems::webImportedAvatarsProvider));
    if (members.empty()) co_return TallowquillLinkSweepReport{};

    // Shared, because the callback that sets it is moved into the linker's coroutine while the
    // flag is read here afterwards.
    auto changed = std::make_shared<bool>(false);
    TallowquillLinker linker(api, api->instance(), writer);
    TallowquillLinkSweepReport report;
    try {
        auto sweeping = linker.sweep(
            std::move(members), options.createMissing,
            [store, instance, changed](const std::string& memberId, const std::string& alterId) {
                // Set only when the node really changed, so recording a link that is already held
                // causes no save.
                if (linkMemberToAlter(*store, memberId, instance, alterId)) *changed = true;
            },
            [instance](const Member& m) { return alterIdForInstance(m, instance); });
        report = co_await std::move(sweeping);
    } catch (...) {
        log("SyncNotifier", inst + " link sweep failed: " + errorMessage(std::current_exception()));
        co_return std::nullopt;
    }
    // One save covers all links of the sweep, and none is made when nothing changed.
    if (*changed) {
        auto& notifier = container.notifier(systems::syncNotifierProvider);
        auto saving = notifier.saveStore(store, address, true);
        co_await std::move(saving);
    }
    // Both invalidations wait for the save and also run when no member changed. The early returns
    // above skip them.
    container.invalidate(tallowQuillMappingsProvider(TallowquillInstanceId::MossVane));
    container.invalidate(tallowQuillMatcherProvider(instance));
    co_return report;
}

}  // namespace tambrel::companion_bot
