/*
 * Imports a PluralKit export file into the graph store and returns the resulting members with a
 * list of what was left out. importDocument clears the store, then writes the system, the members
 * and the switches in that order, since each step relies on ids the earlier ones settled. One Run
 * carries the revision, device id, atom recorder, skip list and yield budget through the steps.
 * Most records are written twice, as a node or edge for the current state and as atoms for its
 * history. Records that cannot be used are added to the skip list and the import goes on.
 */
#include "import/pluralkit_file_importer.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/pk_id.h"
#include "import/import_document.h"
#include "import/import_records.h"
#include "import/import_values.h"
#include "persistence/yield_budget.h"
#include "pluralkit/pk_records.h"
#include "pluralkit/pk_switch_atoms.h"

namespace tambrel::importing {

using graph::AtomProvenance;
using graph::EdgeType;
using graph::FieldAtomTargetType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

namespace {

constexpr size_t kYieldEvery = 500;
constexpr AtomProvenance kSource = AtomProvenance::PkExport;

// Node ids and the lookup of switch members both go through this form, so a reference finds its
// member even where the two are spelled differently but share a compact form.
std::string compactId(std::string_view received) {
    return graph::PkId(std::string(received)).compact();
}

// The member's proxy tags: one object per tag, "prefix" and "suffix" each only when it is a text.
Json proxyTagsOf(const Json& member) {
    Json out = Json::array();
    const auto tags = member.find("proxy_tags");
    if (tags == member.end() || !tags->is_array()) return out;
    for (const Json& tag : *tags) {
        if (!tag.is_object()) continue;
        // A tag with neither a prefix nor a suffix still gives an empty object, so the number of
        // object entries is kept.
        Json item = Json::object();
        if (const auto prefix = textAt(tag, "prefix")) item["prefix"] = *prefix;
        if (const auto suffix = textAt(tag, "suffix")) item["suffix"] = *suffix;
        out.push_back(std::move(item));
    }
    return out;
}

// The privacy settings of a member or system that read as "public" or "private".
template <size_t N>
Json privacyOf(const Json& record, const std::array<std::string_view, N>& keys) {
    // A setting that is absent or has an unknown value is left out instead of being given a
    // default.
    Json out = Json::object();
    const auto privacy = record.find("privacy");
    if (privacy == record.end() || !privacy->is_object()) return out;
    for (const std::string_view key : keys) {
        const auto text = textAt(*privacy, key);
        if (!text) continue;
        if (const auto value = pluralkit::pkPrivacyFromText(*text)) {
            out[std::string(key)] = std::string(pluralkit::pkPrivacyText(*value));
        }
    }
    return out;
}

}  // namespace

namespace {

// The sections an export run reads; the entries of any other list (groups, linked accounts) are
// named as not imported.
constexpr std::string_view kReadSections[] = {"members", "switches"};

}  // namespace

// Must agree with the lists the import steps read: a key missing here would have its entries
// reported as not imported although they were.
bool pluralKitExportSectionRead(std::string_view key) {
    return std::find(std::begin(kReadSections), std::end(kReadSections), key) !=
           std::end(kReadSections);
}

// The document itself is the system record, so its "privacy" object is read by importPkSystem and
// must not be reported as left out.
bool pluralKitExportObjectRead(std::string_view key) { return key == "privacy"; }

// A reference the normaliser gives no value for is kept as received, so it can still be stored
// with the switch and named in the skip list.
std::string normalizeSwitchMemberRef(std::string_view reference) {
    return graph::normalizePkIdString(reference).value_or(std::string(reference));
}

// The state of one import. It lives in the frame of importDocument, and the steps hold it by
// reference across their suspensions, so each must be awaited before that frame ends.
struct PluralKitFileImporter::Run {
    Run(graph::DeviceIdentity& deviceIds, const Clock& clock) : recorder(deviceIds, clock) {}

    bool skipDefaultTags = false;
    ImportProgressCallback onProgress;
    int64_t revision = 0;
    std::string deviceId;
    graph::AtomRecorder recorder;
    ImportSkips skipped;
    // Long loops give the event loop a turn at every 500th record, and sooner when a stretch of
    // work has run for longer than a frame allows.
    persistence::YieldBudget budget;

    [[nodiscard]] bool turnDue(size_t count) const {
        // Callers count from 1, so the first turn by count comes at record 500, then 1000.
        // Counting from 0 would yield at once.
        return count % kYieldEvery == 0 || budget.exhausted();
    }
};

// The device identity and the clock are kept as plain pointers and must outlive the importer and
// any import still running.
PluralKitFileImporter::PluralKitFileImporter(StoreRef store, graph::DeviceIdentity& deviceIds,
                                             const Clock& clock)
    : m_store(std::move(store)), m_deviceIds(&deviceIds), m_clock(&clock) {}

// The document is taken by value because the steps keep pointers to its records while they are
// suspended; the coroutine's own copy keeps those valid.
QCoro::Task<ImportOutcome> PluralKitFileImporter::importDocument(
    Json document, bool skipDefaultTags, ImportProgressCallback onProgress) {
    // Checked before the store is cleared, so a document of the wrong kind leaves the stored data
    // as it was.
    if (!document.is_object()) {
        throw ImportTypeError(QStringLiteral("The import document is not a JSON object."));
    }
    Run run(*m_deviceIds, *m_clock);
    run.skipDefaultTags = skipDefaultTags;
    run.onProgress = std::move(onProgress);
    m_store->clear();
    const auto created = textAt(document, "created");
    const auto createdAt = created ? pluralkit::parsePkTime(*created) : std::nullopt;
    // Part of every atom id: a file without a creation time gets 0, not the import time, so
    // that importing it again writes the same atoms.
    run.revision = createdAt ? pluralkit::pkTimeMillis(*createdAt) : 0;
    // Needed before the switches, whose atoms and front derivation both carry the device id.
    run.deviceId = co_await m_deviceIds->deviceIdOrUnknown();

    // The members need the system id for their edges. Without one they are still imported, only
    // not linked to a system.
    const std::optional<std::string> systemId = co_await importPkSystem(run, document);
    co_await importPkMembers(run, document, systemId);
    co_await importPkSwitches(run, document);
    listUnreadSections(run, document);

    // Apart from the initialiser: g++ 12 miscompiles a co_await inside a braced initialiser.
    ImportOutcome outcome;
    // Comes after every write, because it builds the result from the store the steps above have
    // filled.
    outcome.members = co_await SpShapedImporter::buildOnWorker(m_store);
    outcome.skipped = std::move(run.skipped);
    co_return outcome;
}

QCoro::Task<std::optional<std::string>> PluralKitFileImporter::importPkSystem(Run& run,
                                                                              const Json& system) {
    // The system's fields sit at the top level of the export, so the whole document is read as the
    // system record.
    const std::string compact = compactId(textOr(system, "id"));
    if (compact.empty()) {
        run.skipped.push_back({"system", 0, "", SkipReason::MissingId, ""});
        co_return std::nullopt;
    }
    const std::string id = "pk_system_" + compact;
    // `tracked` holds the fields that also get atoms; `props` starts as a copy and adds those kept
    // on the node only. A field added to just one of them will be missing from the atoms.
    Json tracked = Json::object();
    tracked["username"] = textOr(system, "name");
    tracked["desc"] = textOr(system, "description");
    tracked["color"] = textOr(system, "color");
    tracked["avatarUrl"] = textOr(system, "avatar_url");
    Json props = tracked;
    props["localAvatarPath"] = "";
    props["pkSystemId"] = compact;
    // The rest of what a PluralKit system holds, under the names the PluralKit sync gives them.
    props["tag"] = textOr(system, "tag");
    props["pronouns"] = textOr(system, "pronouns");
    props["bannerUrl"] = textOr(system, "banner");
    props["pkSystemPrivacy"] = privacyOf(system, pluralkit::kPkSystemPrivacyKeys);
    m_store->upsertNode(GraphNode(id, NodeType::System, std::move(props)));
    (void)co_await run.recorder.writeFieldAtoms(std::move(tracked), kSource, run.revision, *m_store,
                                                id, FieldAtomTargetType::System);
    co_return id;
}

QCoro::Task<void> PluralKitFileImporter::importPkMembers(
    Run& run, const Json& document, const std::optional<std::string>& systemId) {
    const auto list = document.find("members");
    // Counts all entries, including those readSection leaves out, so progress reaches the length
    // of the list in the file.
    const int total =
        list != document.end() && list->is_array() ? static_cast<int>(list->size()) : 0;
    const std::vector<SectionRecord> members = readSection(document, "members", &run.skipped);

    // The edge is taken by value so that it lives in the coroutine's frame while the atom is being
    // written. The lambda captures by reference, so each call must be awaited here.
    auto edge = [&](GraphEdge e) -> QCoro::Task<void> {
        m_store->upsertEdge(e);
        (void)co_await run.recorder.recordEdgeAtom(e.type, e.from, e.to, true, kSource,
                                                   run.revision, *m_store);
    };

    // Walks `members` in step with the file's positions, which start at 1. If the second of three
    // entries is unreadable, `members` holds positions 1 and 3: at 2 the cursor sees 3 and waits,
    // and at 3 it matches. Progress is still reported for 2.
    size_t next = 0;
    for (int position = 1; position <= total; ++position) {
        if (run.onProgress) co_await run.onProgress(position, total);
        if (run.turnDue(static_cast<size_t>(position))) co_await run.budget.yieldNow();
        if (next >= members.size() || members[next].position != static_cast<size_t>(position)) {
            continue;
        }
        // The cursor moves on before any check can skip the record; otherwise one member without
        // an id would block all later ones.
        const SectionRecord entry = members[next++];
        const std::optional<std::string> received =
            readRecordId(entry, "members", "id", run.skipped);
        if (!received) continue;
        const Json& record = *entry.record;
        const std::string compact = compactId(*received);
        const std::string id = "pk_" + compact;
        // The ids derive from the member's compact id alone, so a duplicate entry leads to the
        // same node and tag ids, and edges can be named without a lookup.
        const std::string tagId = "tag_default_" + id;
        const std::string receivedName = textOr(record, "name");
        const std::string color = textOr(record, "color");
        // A member without a name gets one the user can tell apart and change.
        std::string name = receivedName;
        if (isBlankName(name)) {
            name = nameForUnnamed(*received);
            run.skipped.push_back(
                {"members", entry.position, *received, SkipReason::Unnamed, name});
        }

        if (!run.skipDefaultTags) {
            Json tag = Json::object();
            // The label is taken from the name as received, not from the replacement given to an
            // unnamed member.
            tag["label"] = slugFirstWord(receivedName);
            tag["color"] = color;
            tag["symbol"] = defaultTagSymbol(color);
            tag["parentId"] = nullptr;
            tag["importSource"] = "pluralkit";
            // The node gets a copy because the same object is moved into the atoms just below;
            // unlike the member, each field of the tag is tracked.
            m_store->upsertNode(GraphNode(tagId, NodeType::Tag, tag));
            (void)co_await run.recorder.writeFieldAtoms(std::move(tag), kSource, run.revision,
                                                        *m_store, tagId, FieldAtomTargetType::Tag);
        }

        Json tracked = Json::object();
        tracked["name"] = name;
        tracked["displayName"] = textOr(record, "display_name");
        tracked["pronouns"] = textOr(record, "pronouns");
        tracked["desc"] = textOr(record, "description");
        tracked["avatarUrl"] = textOr(record, "avatar_url");
        tracked["color"] = color;
        tracked["archived"] = false;
        tracked["birthday"] = textOr(record, "birthday");
        Json props = tracked;
        props["avatarUuid"] = "";
        props["localAvatarPath"] = "";
        props["pkId"] = compact;
        props["scale"] = "medium";
        props["supportDescMarkdown"] = true;
        props["pkUuid"] = textOr(record, "uuid");
        props["bannerUrl"] = textOr(record, "banner");
        props["webhookAvatarUrl"] = textOr(record, "webhook_avatar_url");
        props["proxyTags"] = proxyTagsOf(record);
        props["keepProxy"] = boolOr(record, "keep_proxy", false);
        props["tts"] = boolOr(record, "tts", false);
        // Set only for a real boolean, so a member without a setting of its own stays different
        // from one where it is switched off.
        if (const auto it = record.find("autoproxy_enabled");
            it != record.end() && it->is_boolean()) {
            props["autoproxyEnabled"] = *it;
        }
        props["pkPrivacy"] = privacyOf(record, pluralkit::kPkMemberPrivacyKeys);
        m_store->upsertNode(GraphNode(id, NodeType::Member, std::move(props)));
        (void)co_await run.recorder.writeFieldAtoms(std::move(tracked), kSource, run.revision,
                                                    *m_store, id, FieldAtomTargetType::Member);

        if (systemId) {
            co_await edge(
                GraphEdge("edge_sys_" + *systemId + "_" + id, *systemId, id, EdgeType::HasMember));
        }
        // The default tag is linked twice, as the primary tag and as an ordinary one. Both edges
        // need the tag node, which is written under the same condition.
        if (!run.skipDefaultTags) {
            co_await edge(GraphEdge("edge_primary_tag_" + id, id, tagId, EdgeType::PrimaryTag));
            co_await edge(GraphEdge("edge_tag_" + id, id, tagId, EdgeType::TaggedWith));
        }
    }
}

QCoro::Task<void> PluralKitFileImporter::importPkSwitches(Run& run, const Json& document) {
    const std::vector<SectionRecord> switches = readSection(document, "switches", &run.skipped);
    // With no usable switches the derivation of the front state at the end is skipped too.
    if (switches.empty()) co_return;

    // PluralKit ids of the members written, compact, to their node ids.
    std::unordered_map<std::string, std::string> nodeOf;
    // The members are read a second time without a skip list, as their problems were already
    // reported by importPkMembers.
    for (const SectionRecord& entry : readSection(document, "members", nullptr)) {
        const auto received = textAt(*entry.record, "id");
        if (!received) continue;
        const std::string compact = compactId(*received);
        if (!compact.empty()) nodeOf.emplace(compact, "pk_" + compact);
    }

    // Read once, so all switches of this import share one observation time, apart from the time
    // each took place.
    const int64_t observedAt = m_clock->nowMs();
    size_t count = 0;
    for (const SectionRecord& entry : switches) {
        if (run.turnDue(++count)) co_await run.budget.yieldNow();
        const Json& record = *entry.record;
        const std::string switchId = textOr(record, "id");
        // A switch is placed by its time alone; one without a readable time would land at the
        // epoch and end every later front at once.
        const auto timestamp = textAt(record, "timestamp");
        const auto time = timestamp ? pluralkit::parsePkTime(*timestamp) : std::nullopt;
        if (!time) {
            run.skipped.push_back(
                {"switches", entry.position, switchId, SkipReason::UnreadableTime, "timestamp"});
            continue;
        }
        // The atoms are identified by the switch's time in PluralKit's text form, not by its id.
        // Unknown members are reported under it as well; only an entry without a readable time has
        // to fall back to the id.
        const std::string sourceId = pluralkit::pkTimeText(*time);
        // `references` holds each usable reference, `nodeIds` only those that match an imported
        // member. With abcde imported and zzzzz not, the references hold both and the node ids
        // hold pk_abcde alone.
        std::vector<std::string> references;
        std::vector<std::string> nodeIds;
        // A switch without members is still recorded, with both lists empty, so it keeps its place
        // in the timeline.
        if (const auto list = record.find("members"); list != record.end() && list->is_array()) {
            for (const Json& member : *list) {
                if (!member.is_string()) continue;
                std::string reference = normalizeSwitchMemberRef(member.get<std::string>());
                if (reference.empty()) continue;
                const auto node = nodeOf.find(compactId(reference));
                if (node != nodeOf.end()) {
                    nodeIds.push_back(node->second);
                } else {
                    // The switch arrives and keeps the reference; only the link is missing.
                    run.skipped.push_back({"switches", entry.position, sourceId,
                                           SkipReason::UnknownMember, reference,
                                           "member " + reference});
                }
                // Must come last, because the move empties the text that the lookup and the skip
                // entry use.
                references.push_back(std::move(reference));
            }
        }
        (void)pluralkit::recordPkSwitchAtoms(std::move(nodeIds), std::move(references), kSource,
                                             sourceId, *m_store, pluralkit::pkTimeMillis(*time),
                                             observedAt, run.deviceId);
    }
    // Runs once after the loop, since fronts depend on the order of the switches in time and the
    // file's order is not relied on.
    fronts::DerivationContext context;
    context.nowMs = m_clock->nowMs();
    context.deviceId = run.deviceId;
    co_await fronts::rederiveFrontState(m_store, std::move(context));
}

void PluralKitFileImporter::listUnreadSections(Run& run, const Json& document) {
    // Single values at the top level, such as texts and numbers, are neither objects nor lists and
    // pass through without an entry.
    for (const auto& [key, value] : document.items()) {
        // A block of settings ("config") is one record left out, naming what it holds.
        if (value.is_object() && !pluralKitExportObjectRead(key)) {
            // Builds one readable list of the keys: "first_key" and "second_key" become "(first
            // key, second key)". An empty object gives an empty text, without brackets.
            std::string held;
            for (const auto& [setting, ignored] : value.items()) {
                std::string words = setting;
                std::replace(words.begin(), words.end(), '_', ' ');
                held += (held.empty() ? "(" : ", ") + words;
            }
            if (!held.empty()) held += ")";
            run.skipped.push_back({key, 0, "", SkipReason::NotImported, std::move(held)});
            continue;
        }
        if (!value.is_array() || pluralKitExportSectionRead(key)) continue;
        size_t position = 0;
        for (const Json& element : value) {
            ++position;
            std::string id;
            if (element.is_object()) {
                // Falls back to the uuid when there is no text id; if both are absent the position
                // alone identifies the entry.
                id = textAt(element, "id").value_or(textAt(element, "uuid").value_or(""));
            } else if (element.is_string() || element.is_number()) {
                // A text is taken directly because dump would put quotes around it; a number has
                // no quotes, so dump gives its digits.
                id = element.is_string() ? element.get<std::string>() : element.dump();
            }
            run.skipped.push_back({key, position, std::move(id), SkipReason::NotImported, ""});
        }
    }
}

}  // namespace tambrel::importing
