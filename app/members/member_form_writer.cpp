/*
 * Turns an editor form or a patch into graph records, saves them in the scope's system as an
 * undoable step, and then passes the change to the push target. In writeMemberForm the checks and
 * the computed values come first, so a missing system or member fails before anything is touched.
 * The step then merges, upserts and saves, and a refused save is rolled back in memory through
 * PriorMemberRecords. Update pushes start after the step has ended and compare with the record
 * read before it. The step lambdas capture locals by reference, so each must be awaited inside the
 * coroutine that made it.
 */
#include "members/member_form_writer.h"

#include <QtCore/QString>
#include <algorithm>
#include <exception>
#include <map>
#include <regex>
#include <set>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "fronts/member_queries.h"
#include "graph/graph_normalizers.h"
#include "graph/member_lineage.h"
#include "graph/pk_id.h"
#include "graph/random_id.h"
#include "history/history_applier.h"
#include "history/undo_recording.h"
#include "members/member_form_texts.h"
#include "members/member_pushes.h"
#include "systems/member_service.h"

namespace tambrel::members {

using graph::GraphEdge;
using graph::GraphNode;
using graph::MemberKind;
using graph::NodeType;

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each character counts
// once, at its first byte: "é" is two bytes and gives 1. The result is a character count only for
// valid UTF-8.
size_t codePoints(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Works byte by byte on its own copy. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which the bytes of non-ASCII letters can be where char is signed.
std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Text that pkIdParse does not accept is kept, lower-cased, instead of being dropped, so what the
// user typed stays visible in the record. An empty result means no link, and a template gets one
// whatever was typed.
std::string normalizedPkId(const MemberEditForm& form, const MemberSaveTarget& target) {
    if (target.isTemplate) return {};
    const std::string text = trimmed(form.pkId);
    if (text.empty()) return {};
    if (auto parsed = graph::pkIdParse(text)) return parsed->value;
    return lowerAscii(text);
}

// Writes the contains links of a custom front so that exactly `wanted` are active, keeping the
// history of ended links (they are ended, not deleted).
void writeContains(graph::InMemoryGraphStore& store, const std::string& frontId,
                   const std::vector<std::string>& wanted, int64_t nowMs) {
    // Both loops work from this one index, built before any write, so a link ended by the first
    // loop cannot change what the second one decides.
    const graph::LineageEdgeIndex index = graph::buildLineageEdgeIndex(store);
    const std::vector<std::string> current =
        index.related(frontId, graph::LineageRelation::Contains);
    const std::set<std::string> wantedSet(wanted.begin(), wanted.end());
    const std::set<std::string> currentSet(current.begin(), current.end());
    // First pass: ends the active links of this front whose member is no longer wanted. Links of
    // other fronts and other relations are passed over, and so are links that ended earlier, which
    // keep their old end time.
    for (const graph::LineageLink& link : index.links()) {
        if (link.relation != graph::LineageRelation::Contains || link.from != frontId ||
            !link.active || wantedSet.count(link.to) != 0) {
            continue;
        }
        // The index is const, so the link is changed in a copy. toEdge gives the copy the same
        // edge id, and the upsert replaces the stored edge instead of adding a second one.
        graph::LineageLink ended = link;
        ended.active = false;
        ended.endedAt = graph::instantFromEpochMs(nowMs);
        store.upsertEdge(ended.toEdge());
    }
    // Second pass: opens links for newly wanted members. Those already linked are skipped so that
    // they keep their start time, and the front itself is skipped so that it cannot contain
    // itself. With current {a} and wanted {b}, the first pass ends a and this one starts b.
    for (const std::string& id : wanted) {
        if (id == frontId || currentSet.count(id) != 0) continue;
        graph::LineageLink link;
        link.relation = graph::LineageRelation::Contains;
        link.from = frontId;
        link.to = id;
        link.startedAt = graph::instantFromEpochMs(nowMs);
        store.upsertEdge(link.toEdge());
    }
}

// Decides whether a form value counts as an edit of the stored one. With the key absent, "" or
// false is the same and true is a change; with "she/her" stored, "" is a change because only one
// side is blank.
bool sameStoredValue(const Json& props, const std::string& key, const Json& value) {
    const auto it = props.find(key);
    if (it == props.end() || it->is_null()) {
        // An absent field reads as its blank or false default: writing that default is no edit.
        return graph::isBlankValue(value) || value == Json(false);
    }
    // Lists and maps compare by content: a rebuilt but equal proxy tag list is no edit.
    return *it == value || (graph::isBlankValue(*it) && graph::isBlankValue(value));
}

// What a member's save writes, as it stood before the save: the member's record and every edge
// at it (the system's link to the member, a custom front's "contains" links). When the store
// refuses the save (a locked keyring, a full disk), they are put back as they were: a member, or
// a change to one, that was never stored must not turn up later on the deck as if it had been,
// nor go along with the next save of something else.
class PriorMemberRecords {
public:
    // Must be built before the first upsert of the save. Node and edges are copied because the
    // store's own objects are about to be overwritten; for a new member no node is found and
    // m_node stays empty, which restore reads as "did not exist".
    PriorMemberRecords(const graph::InMemoryGraphStore& store, std::string memberId)
        : m_id(std::move(memberId)) {
        if (const GraphNode* node = store.findNode(m_id)) m_node = *node;
        for (const std::string& id : edgeIdsAt(store)) {
            if (const GraphEdge* edge = store.findEdge(id)) m_edges.emplace(id, *edge);
        }
    }

    // Brings the member and its edges back to the copies in memory only; it does not save. The
    // node goes first, because deleting it can take edges along, and the edge ids are gathered
    // from the store after that.
    void restore(graph::InMemoryGraphStore& store) const {
        const GraphNode* current = store.findNode(m_id);
        if (!m_node || m_node->isTombstoned()) {
            // Also takes every edge at the member along.
            if (current != nullptr && !current->isTombstoned()) store.deleteNode(m_id);
        } else {
            const Json* now = current != nullptr ? &current->properties.json() : nullptr;
            store.upsertNode(m_node->withData(
                graph::PropertyMap(history::userFieldsForRestore(m_node->properties.json(), now))));
        }
        // The union is needed because each list alone misses a case: edges the save added are
        // known only to the store, while recorded edges may no longer be listed there. The set
        // makes an edge found in both lists handled once.
        std::set<std::string> ids;
        for (const std::string& id : edgeIdsAt(store)) ids.insert(id);
        for (const auto& [id, edge] : m_edges) ids.insert(id);
        for (const std::string& id : ids) {
            const GraphEdge* now = store.findEdge(id);
            const auto before = m_edges.find(id);
            // The edge did not exist before the save, or was already deleted then, so it must not
            // be live afterwards. One that is already gone or tombstoned needs no second delete.
            if (before == m_edges.end() || before->second.isTombstoned()) {
                if (now != nullptr && !now->isTombstoned()) store.deleteEdge(id);
                continue;
            }
            const Json* fields = now != nullptr ? &now->properties.json() : nullptr;
            store.upsertEdge(before->second.withData(graph::PropertyMap(
                history::userFieldsForRestore(before->second.properties.json(), fields))));
        }
    }

private:
    // An edge from the member to itself would be listed twice. Both callers put the ids into a map
    // or a set, so a duplicate has no effect there.
    [[nodiscard]] std::vector<std::string> edgeIdsAt(const graph::InMemoryGraphStore& store) const {
        std::vector<std::string> ids = store.outgoingEdgeIds(m_id);
        std::vector<std::string> incoming = store.incomingEdgeIds(m_id);
        ids.insert(ids.end(), incoming.begin(), incoming.end());
        return ids;
    }

    std::string m_id;
    // Empty when the store had no node under this id at the time of the copy.
    std::optional<GraphNode> m_node;
    std::map<std::string, GraphEdge> m_edges;
};

}  // namespace

// Only reports names and leaves the values uncut: 100 characters pass, 101 are reported. Keys that
// are absent or hold something other than a string are skipped, and the result keeps the order of
// the list below.
std::vector<std::string> pkTruncatedFields(const Json& fields) {
    std::vector<std::string> out;
    for (const char* key : {"name", "displayName", "pronouns"}) {
        const auto it = fields.find(key);
        if (it != fields.end() && it->is_string() && codePoints(it->get<std::string>()) > 100) {
            out.emplace_back(key);
        }
    }
    return out;
}

// Fills the full map first and narrows it afterwards by record and kind, so the order of the later
// blocks matters. A key missing from the result means "leave the stored value alone" to the merge
// in writeMemberForm, while a blank value overwrites what is stored.
Json buildMemberFields(const MemberEditForm& form, const MemberSaveTarget& target) {
    const MemberFormChoices& c = form.choices;
    Json f = Json::object();
    f["name"] = trimmed(form.name);
    f["displayName"] = trimmed(form.displayName);
    f["showOnlyDisplayName"] = c.showOnlyDisplayName;
    f["removeProfileFrame"] = c.removeProfileFrame;
    f["cardMask"] = std::string(graph::nameOf(c.cardMask));
    f["cardMaskUrl"] = trimmed(c.cardMaskUrl);
    f["overrideBannerDisplay"] = c.overrideBannerDisplay;
    f["pronouns"] = trimmed(form.pronouns);
    f["desc"] = form.desc;
    f["pkDesc"] = trimmed(form.pkDesc);
    f["color"] = lowerAscii(trimmed(form.color));
    f["avatarUrl"] = trimmed(form.avatarUrl);
    f["profileAvatarUrl"] = trimmed(form.profileAvatarUrl);
    f["bannerUrl"] = trimmed(form.bannerUrl);
    f["cardArtUrl"] = trimmed(form.cardArtUrl);
    f["pkId"] = normalizedPkId(form, target);
    // These blanks are written out instead of omitted, because the merge would otherwise keep the
    // ids the record already has.
    if (target.isTemplate) {
        f["pkUuid"] = "";
        f["tqAlterId"] = "";
        f["tqAlterIds"] = Json::object();
    }
    f["frontOnlyLink"] = c.frontOnlyLink;
    f["friendVisible"] = c.friendVisible;
    Json buckets = Json::array();
    // When the member is not shared the list is still written, but empty, so buckets chosen
    // earlier are cleared from the record instead of lingering.
    if (c.friendVisible) {
        for (const std::string& id : c.privacyBucketIds) buckets.push_back(id);
    }
    f["privacyBucketIds"] = std::move(buckets);
    f["birthday"] = trimmed(form.birthday);
    f["webhookAvatarUrl"] = trimmed(form.webhookAvatarUrl);
    Json tags = Json::array();
    // A row with one side filled yields only that key: the rows {"a:", ""}, {"", ""} and {"",
    // "-b"} become [{"prefix":"a:"},{"suffix":"-b"}].
    for (const ProxyTagRow& row : form.proxyTagRows) {
        if (row.prefix.empty() && row.suffix.empty()) continue;
        Json tag = Json::object();
        if (!row.prefix.empty()) tag["prefix"] = row.prefix;
        if (!row.suffix.empty()) tag["suffix"] = row.suffix;
        tags.push_back(std::move(tag));
    }
    f["proxyTags"] = std::move(tags);
    f["keepProxy"] = c.keepProxy;
    f["tts"] = c.tts;
    // Three states: true, false, or null when no choice was made. The null is written as a value
    // so that it replaces an earlier true or false.
    f["autoproxyEnabled"] = c.autoproxyEnabled ? Json(*c.autoproxyEnabled) : Json();
    Json privacy = Json::object();
    for (const auto& [k, v] : form.pkPrivacy) privacy[k] = v;
    f["pkPrivacy"] = std::move(privacy);

    // The link is compared as typed with the text the form was loaded with, and a missing saved
    // text counts as empty. Leaving the key out keeps whatever avatar the record holds; a new
    // member has no such value, so its link is written.
    if (target.memberId) {
        const auto saved = form.savedTexts.find("avatarUrl");
        const std::string savedAvatar = saved == form.savedTexts.end() ? "" : saved->second;
        if (form.avatarUrl == savedAvatar) f.erase("avatarUrl");
    }
    // Works as an allow list: a field added to the map above stays out of custom fronts until its
    // key is listed here. The avatar rule has already run, so an unchanged link is missing from
    // this result too.
    if (target.kind == MemberKind::CustomFront) {
        static const std::set<std::string> kKept = {
            "name",         "pronouns",           "desc",        "color",
            "avatarUrl",    "profileAvatarUrl",   "bannerUrl",   "cardArtUrl",
            "cardMask",     "removeProfileFrame", "cardMaskUrl", "overrideBannerDisplay",
            "friendVisible"};
        Json kept = Json::object();
        for (auto it = f.begin(); it != f.end(); ++it) {
            if (kKept.count(it.key()) != 0) kept[it.key()] = it.value();
        }
        kept["leavesFront"] = c.addMembersWithFront;
        return kept;
    }
    // Templates are passed over because the alter forms could fill in again the outside ids that
    // were blanked above.
    if (!target.isTemplate) putAlterFormFields(form.alterForms, form.storedAlterLinks, f);
    Json truncated = Json::array();
    // Measured on the finished map, so blanks around a name have been trimmed and do not count
    // towards the 100. An empty list is written as well and clears an earlier mark.
    for (const std::string& name : pkTruncatedFields(f)) truncated.push_back(name);
    f["pkTruncated"] = std::move(truncated);
    if (c.ignoreMossvaneSwitches != form.savedChoices.ignoreMossvaneSwitches) {
        f["ignoreMossvaneSwitches"] = c.ignoreMossvaneSwitches;
    }
    return f;
}

// Gives the text one stored form per type, so the save can tell an edit from a mere difference in
// typing by comparing strings. Empty input stays empty, which the save takes as "remove this
// value".
std::string normalizeCustomFieldValue(fronts::CustomFieldType type, std::string_view text) {
    switch (type) {
        case fronts::CustomFieldType::MemberConnection:
            // Parsing and formatting again removes blanks, empty entries and repeats: " a, b,a"
            // becomes "member:a,b", and " , ," becomes "".
            return formatMemberIdList(parseMemberIdList(text));
        case fronts::CustomFieldType::Color: {
            // Six hex digits typed without "#" are a colour code all the same.
            const std::string lower = lowerAscii(trimmed(text));
            // Lower-casing comes first, so the pattern needs only a-f. Exactly six digits get the
            // "#": "ABCDEF" becomes "#abcdef", while "Teal" becomes "teal" and the seven digits
            // "ABCDEF0" become "abcdef0".
            static const std::regex hex("^[0-9a-f]{6}$");
            return std::regex_match(lower, hex) ? "#" + lower : lower;
        }
        case fronts::CustomFieldType::Hyperlink: {
            // Without a scheme ("name:" at the start) the link is a web address.
            const std::string link = withoutWhiteSpace(text);
            static const std::regex scheme("^[a-zA-Z][a-zA-Z0-9+.\\-]*:");
            if (link.empty() || std::regex_search(link, scheme)) return link;
            return "https://" + link;
        }
        case fronts::CustomFieldType::Text:
            break;
    }
    return trimmed(text);
}

// The scope, form, target and field types are taken by value, so they live in the coroutine frame
// across each suspension. The clock and the push target are not, which is why the caller must keep
// them alive.
QCoro::Task<std::string> writeMemberForm(systems::SyncScope scope, MemberEditForm form,
                                         MemberSaveTarget target,
                                         std::map<std::string, fronts::CustomFieldType> fieldTypes,
                                         const Clock& clock, MemberPushTarget* pushes,
                                         bool pkWriteAllowed, bool createOnPk) {
    const systems::StoreRef store = scope.activeStore();
    if (!store) {
        throw StateError(QStringLiteral(
            "The system being edited is no longer loaded. Reopen the editor and retry."));
    }
    // Holds the record as it was before the save. It is the base of the merge, its presence
    // separates update from create below, and the push later uses it as the "before" side.
    std::optional<GraphNode> existing;
    if (target.memberId) {
        existing = store->nodeById(*target.memberId);
        if (!existing || existing->type != NodeType::Member) {
            throw StateError(QStringLiteral(
                "This member is no longer in the system being edited. Reopen the editor and "
                "retry."));
        }
    }
    const Json fields = buildMemberFields(form, target);
    Json customValues = Json::object();
    bool customChanged = false;
    // Compares the normalised text with the baseline, so a baseline of "hi" typed as " hi " is no
    // change. A field without a known type is handled as text, and one without a baseline counts
    // as empty before.
    for (const auto& [id, text] : form.customFieldValues) {
        const auto type = fieldTypes.find(id);
        const std::string value = normalizeCustomFieldValue(
            type == fieldTypes.end() ? fronts::CustomFieldType::Text : type->second, text);
        const auto saved = form.customFieldBaseline.find(id);
        if (value == (saved == form.customFieldBaseline.end() ? "" : saved->second)) continue;
        customValues[id] = value;
        customChanged = true;
    }
    // The lists are compared in order, so a mere reordering counts as changed here; writeContains
    // then finds no link to end or to start.
    const bool containsChanged =
        target.kind == MemberKind::CustomFront &&
        form.choices.customFrontMemberIds != form.savedChoices.customFrontMemberIds;
    const int64_t nowMs = clock.nowMs();
    // The id is fixed before the step starts, because the rollback copy, the node, the system edge
    // and the result must agree on it.
    std::string memberId = target.memberId.value_or(graph::newMemberId());
    // Only alters outside templates become PluralKit members.
    const bool creatingOnPk = createOnPk && pushes != nullptr && pkWriteAllowed &&
                              !target.isTemplate && target.kind == MemberKind::Alter;
    const auto pkIdOf = [](const Json& props) {
        const auto it = props.find("pkId");
        return it != props.end() && it->is_string() ? it->get<std::string>() : std::string();
    };

    // Carries a failure that happens after the first successful save out of the step. Thrown
    // inside the step, it would make a stored change look like a refused one.
    std::exception_ptr afterSaveFailure;
    auto step = [&]() -> QCoro::Task<std::string> {
        const PriorMemberRecords prior(*store, memberId);
        // Starting from the stored properties keeps keys the form knows nothing about.
        Json props = existing ? existing->properties.json() : Json::object();
        std::set<std::string> localEdits = graph::parseLocalEdits(props);
        bool marked = false;
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const bool changed = !sameStoredValue(props, it.key(), it.value());
            // Must run before the assignment below, which overwrites the value it compares with. A
            // new member marks nothing, since there is no earlier value to differ from.
            if (existing && changed && systems::isPkWriteBackField(it.key())) {
                // The insert stands left of the "or" on purpose: the other way round, it would be
                // skipped once marked is true and later fields would be lost. A key already listed
                // does not set marked again.
                marked = localEdits.insert(it.key()).second || marked;
            }
            props[it.key()] = it.value();
        }
        if (marked) {
            props["localEdits"] = graph::joinLocalEdits(localEdits);
            props["pending_writeback"] = true;
        }
        if (!props.contains("tambrelId") || !props["tambrelId"].is_string()) {
            props["tambrelId"] = graph::newUuidV4();
        }
        // Set on creation only; an update leaves the stored kind untouched whatever the target
        // says.
        if (!existing) props["kind"] = std::string(graph::nameOf(target.kind));
        // A new member asks for its id before the first upsert, so record and link go out in one
        // save. An id typed into the form is kept and nothing is created; an empty answer leaves
        // "pkId" as it was.
        if (!existing && creatingOnPk && pkIdOf(props).empty()) {
            auto creating = createPkMemberLogged(*pushes, props);
            const std::string created = co_await std::move(creating);
            if (!created.empty()) props["pkId"] = created;
        }
        if (customChanged) {
            // Starts from the stored map so that unchanged fields survive. An emptied field loses
            // its key: {"cf_old":"x"} with cf_old cleared and cf_new set to "#abcdef" becomes
            // {"cf_new":"#abcdef"}. A stored value that is not an object is replaced.
            Json map = props.contains("customFields") && props["customFields"].is_object()
                           ? props["customFields"]
                           : Json::object();
            for (auto it = customValues.begin(); it != customValues.end(); ++it) {
                if (it.value().get<std::string>().empty()) {
                    map.erase(it.key());
                } else {
                    map[it.key()] = it.value();
                }
            }
            props["customFields"] = std::move(map);
        }
        // The properties are moved into the node, so nothing after this line may read props; later
        // parts fetch the record from the store again.
        store->upsertNode(GraphNode(memberId, NodeType::Member, std::move(props)));
        if (!existing) {
            // Links a new member to the first system node found. The edge id is built from both
            // ids, so the same pair gives the same id; a store without a system node gets the
            // member without this edge.
            const auto systemsNodes = store->nodesOfType(NodeType::System);
            if (!systemsNodes.empty()) {
                const std::string& systemId = systemsNodes.front().id;
                store->upsertEdge(GraphEdge("edge_hm_" + systemId + "_" + memberId, systemId,
                                            memberId, graph::EdgeType::HasMember, Json::object()));
            }
        }
        if (containsChanged)
            writeContains(*store, memberId, form.choices.customFrontMemberIds, nowMs);
        try {
            auto save = scope.saveStore(store);
            co_await std::move(save);
        } catch (...) {
            // The rollback comes before the rethrow, so whoever catches the failure already sees
            // the earlier records.
            prior.restore(*store);
            throw;
        }
        if (existing && creatingOnPk) {
            try {
                // The record is read again because the save suspended this coroutine and the copy
                // in props is gone. Only a record that still has no id gets one created, which
                // keeps an id entered in the form from being replaced.
                const auto written = store->nodeById(memberId);
                if (written && pkIdOf(written->properties.json()).empty()) {
                    auto creating = createPkMemberLogged(*pushes, written->properties.json());
                    const std::string created = co_await std::move(creating);
                    if (!created.empty()) {
                        Json linked = written->properties.json();
                        linked["pkId"] = created;
                        store->upsertNode(GraphNode(memberId, NodeType::Member, std::move(linked)));
                        auto again = scope.saveStore(store);
                        co_await std::move(again);
                    }
                }
            } catch (...) {
                // The member was saved before this failed: its step is still recorded.
                afterSaveFailure = std::current_exception();
            }
        }
        co_return memberId;
    };
    // A refused save restored the records it touched, so it records no step that changes
    // nothing; a step whose save went through is recorded even when a later part failed.
    auto undoable = history::runUndoableFor<std::string>(
        step, scope.address(), existing ? "update member" : "create member", scope);
    std::string saved = co_await std::move(undoable);
    // Comes after the step is recorded and before the push, so a failure in the later part reaches
    // the caller and the update is not pushed.
    if (afterSaveFailure) std::rethrow_exception(afterSaveFailure);
    if (pushes != nullptr && existing && !target.isTemplate &&
        target.kind != MemberKind::CustomFront) {
        // The id and the front-only flag come from the record as stored now, so an id obtained
        // inside the step is used for this push already.
        const auto after = store->nodeById(saved);
        const Json merged = after ? after->properties.json() : Json::object();
        // The type is checked first because reading a string out of another JSON type throws. The
        // comparison with Json(true) below avoids the same problem for the flag.
        const std::string pkId = merged.value("pkId", Json("")).is_string()
                                     ? merged.value("pkId", std::string())
                                     : std::string();
        const bool frontOnly = merged.value("frontOnlyLink", Json(false)) == Json(true);
        Json instanceValues = Json::object();
        for (const auto& [instance, edits] : alterEditsForSave(form.alterForms)) {
            instanceValues[std::string(fronts::nameOf(instance))] = edits;
        }
        // An empty id stands for "not to PluralKit", while the call itself is still made for the
        // companion bot. The earlier properties go along so that blanks which were blank before
        // can be left out.
        auto push =
            pushMemberUpdate(*pushes, saved, pkWriteAllowed ? pkId : std::string(), frontOnly,
                             fields, existing->properties.json(), std::move(instanceValues));
        co_await std::move(push);
    }
    co_return saved;
}

// Ends quietly where writeMemberForm would throw: a system that is not loaded, a missing node or
// one of another type is no error here. A blank link returns before the step, so no empty undo
// entry appears.
QCoro::Task<void> clearProfileAvatarUrl(systems::SyncScope scope, std::string memberId) {
    const systems::StoreRef store = scope.activeStore();
    if (!store) co_return;
    const auto node = store->nodeById(memberId);
    if (!node || node->type != NodeType::Member) co_return;
    const Json props = node->properties.json();
    const auto link = props.find("profileAvatarUrl");
    if (link == props.end() || graph::isBlankValue(*link)) co_return;
    auto step = [&]() -> QCoro::Task<int> {
        Json next = props;
        // The key stays with an empty text instead of being erased, the same form
        // buildMemberFields writes for an empty link.
        next["profileAvatarUrl"] = "";
        store->upsertNode(GraphNode(memberId, NodeType::Member, std::move(next)));
        auto save = scope.saveStore(store);
        co_await std::move(save);
        co_return 0;
    };
    auto undoable = history::runUndoable<int>(step, "update member", scope);
    (void)co_await std::move(undoable);
}

// The merge is shallow: each key of the patch replaces the stored value whole, so a nested object
// must be passed complete. A null in the patch is stored as null and does not remove the key.
QCoro::Task<void> updateMemberRecord(systems::SyncScope scope, std::string memberId, Json patch,
                                     MemberPushTarget* pushes, bool pkWriteAllowed) {
    const systems::StoreRef store = scope.activeStore();
    if (!store) co_return;
    const auto node = store->nodeById(memberId);
    if (!node || node->type != NodeType::Member) co_return;
    const Json before = node->properties.json();
    Json next = before;
    for (const auto& [key, value] : patch.items()) next[key] = value;
    // Compared after the merge, so a patch that repeats stored values ends here without a save, an
    // undo entry or a push.
    if (next == before) co_return;
    auto step = [&]() -> QCoro::Task<int> {
        store->upsertNode(GraphNode(memberId, NodeType::Member, next));
        auto save = scope.saveStore(store);
        co_await std::move(save);
        co_return 0;
    };
    auto undoable = history::runUndoable<int>(step, "update member", scope);
    (void)co_await std::move(undoable);
    // Whether and where to push is decided by the record before the patch. A "pkId" inside the
    // patch is therefore sent as data and does not change which member this push addresses.
    const bool isTemplate = before.value("isTemplate", Json(false)) == Json(true);
    const bool customFront = before.value("kind", Json("")) == Json("customFront");
    if (pushes == nullptr || isTemplate || customFront) co_return;
    const std::string pkId =
        before.value("pkId", Json("")).is_string() ? before.value("pkId", std::string()) : "";
    const bool frontOnly = before.value("frontOnlyLink", Json(false)) == Json(true);
    // The patch is moved only here, at its last use, after the merge has read it. Only the patch
    // is sent, not the whole record, with the earlier properties for comparison.
    auto push = pushMemberUpdate(*pushes, memberId, pkWriteAllowed ? pkId : std::string(),
                                 frontOnly, std::move(patch), before);
    co_await std::move(push);
}

}  // namespace tambrel::members
