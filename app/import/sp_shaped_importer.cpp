#include "import/sp_shaped_importer.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/async/on_worker.h"
#include "core/clock.h"
#include "core/text.h"
#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/pk_id.h"
#include "import/import_document.h"
#include "import/import_records.h"
#include "journal/journal_records.h"
#include "journal/space_writes.h"
#include "persistence/yield_budget.h"

namespace tambrel::importing {

using graph::AtomProvenance;
using graph::EdgeType;
using graph::FieldAtomTargetType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

namespace {

// Long loops give the event loop a turn this often, so large histories do not freeze the screen.
constexpr size_t kYieldEvery = 500;
// From this many records on, the store's tables are made on a worker.
constexpr size_t kReserveOnWorkerFrom = 50'000;
// Labels of tags made from groups are cut to this many characters.
constexpr size_t kTagLabelLength = 24;
// Order keys of numbered custom fields are zero-filled to this width so that they sort as text.
constexpr size_t kOrderKeyWidth = 9;

// The sections custom fronts come in: ours, and Simply Plural's own name for them.
constexpr std::string_view kCustomFrontSections[] = {"customFronts", "frontStatuses"};

// Every top-level section a run reads; the records of any other list are named as not imported.
constexpr std::string_view kReadSections[] = {
    "users",         "members",      "customFields", "groups",       "customFronts",
    "frontStatuses", "frontHistory", "channels",     "chatMessages", "notes"};

// Member keys copied as they stand when the record has them.
constexpr std::string_view kPassThroughKeys[] = {
    "tambrelId", "pkUuid",    "pkDesc", "bannerUrl",        "webhookAvatarUrl",
    "proxyTags", "keepProxy", "tts",    "autoproxyEnabled", "pkPrivacy"};

Json nullOr(const std::optional<std::string_view>& text) {
    return text ? Json(std::string(*text)) : Json();
}

std::string lowerUtf8(std::string_view text) { return toUtf8(toQString(text).toLower()); }

std::string trimmedText(std::string_view text) { return toUtf8(toQString(text).trimmed()); }

using Entry = SectionRecord;

// Freeing a document of many thousand records takes longer than a frame: a worker does it.
void releaseOnWorker(Json document) {
    auto held = std::make_shared<Json>(std::move(document));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

}  // namespace

struct SpShapedImporter::Run {
    Run(graph::DeviceIdentity& deviceIds, const Clock& clock) : recorder(deviceIds, clock) {}

    SpImportOptions options;
    int64_t importTime = 0;
    std::string deviceId;
    graph::AtomRecorder recorder;
    ImportSkips skipped;
    // Long loops give the event loop a turn at every 500th record, and sooner when a stretch of
    // work has run for longer than a frame allows.
    persistence::YieldBudget budget;

    [[nodiscard]] bool turnDue(size_t count) const {
        return count % kYieldEvery == 0 || budget.exhausted();
    }

    void skip(std::string_view section, size_t position, std::string recordId, SkipReason reason,
              std::string detail = {}, std::string part = {}) {
        skipped.push_back({std::string(section), position, std::move(recordId), reason,
                           std::move(detail), std::move(part)});
    }

    std::vector<SectionRecord> section(const Json& document, std::string_view key) {
        return readSection(document, key, &skipped);
    }

    std::optional<std::string> idOf(std::string_view key, const SectionRecord& entry) {
        return readRecordId(entry, key, "_id", skipped);
    }

    // The record's "lastOperationTime", else 0. Not the import time: the revision is part of
    // the atom ids, which must come out the same when the same export is imported again, and an
    // undated value must not win over values that carry a time.
    [[nodiscard]] static int64_t revisionOf(const Json& record) {
        return intAt(record, "lastOperationTime").value_or(0);
    }
};

bool spShapedSectionRead(std::string_view key) {
    return std::find(std::begin(kReadSections), std::end(kReadSections), key) !=
           std::end(kReadSections);
}

SpShapedImporter::SpShapedImporter(StoreRef store, graph::DeviceIdentity& deviceIds,
                                   const Clock& clock)
    : m_store(std::move(store)), m_deviceIds(&deviceIds), m_clock(&clock) {}

fronts::MemberViews SpShapedImporter::build(const graph::InMemoryGraphStore& store) {
    return fronts::buildMemberRoster(store);
}

QCoro::Task<fronts::MemberViews> SpShapedImporter::buildOnWorker(StoreRef store) {
    // The roster of a large system takes longer than a frame. Only reads run on the worker, and
    // nobody writes the store until the run is over. The roster is moved out, not copied.
    auto read = [filled = std::move(store)] { return build(*filled); };
    auto building = onWorker<fronts::MemberViews>(std::move(read));
    fronts::MemberViews views = co_await std::move(building);
    co_return views;
}

QCoro::Task<ImportOutcome> SpShapedImporter::importSpShapedDocument(Json document,
                                                                    SpImportOptions options) {
    if (!document.is_object()) {
        throw ImportTypeError(QStringLiteral("The import document is not a JSON object."));
    }
    Run run(*m_deviceIds, *m_clock);
    run.options = std::move(options);
    m_store->clear();
    // Room for what the document will become, so that the store's tables do not grow in steps
    // that each hold the event loop for longer than a frame: each front history entry becomes a
    // switch atom and then a front event with its edge. The tables of a large document are made
    // on a worker; the store, just emptied, is this import's alone until it ends.
    const auto sizeOf = [&document](std::string_view key) {
        const auto it = document.find(key);
        return it != document.end() && it->is_array() ? it->size() : size_t{0};
    };
    const size_t nodes = sizeOf("members") * 16 + sizeOf("frontHistory") * 2 +
                         sizeOf("customFronts") * 5 + sizeOf("chatMessages") * 5 +
                         sizeOf("groups") * 6;
    const size_t edges =
        sizeOf("members") * 4 + sizeOf("frontHistory") * 2 + sizeOf("chatMessages") * 3;
    if (nodes + edges < kReserveOnWorkerFrom) {
        m_store->reserve(nodes, edges);
    } else {
        auto reserve = [store = m_store, nodes, edges] {
            store->reserve(nodes, edges);
            return true;
        };
        auto reserving = onWorker<bool>(std::move(reserve));
        (void)co_await std::move(reserving);
    }
    run.importTime = m_clock->nowMs();
    run.deviceId = co_await m_deviceIds->deviceIdOrUnknown();

    const std::optional<std::string> systemId = co_await importSpSystem(run, document);
    co_await importSpMembers(run, document, systemId);
    co_await importSpCustomFields(run, document);
    if (!run.options.intoExistingSystem && run.options.importGroups) {
        co_await importSpGroups(run, document);
    }
    co_await importSpCustomFronts(run, document);
    co_await importSpFrontHistory(run, document);
    co_await importSpChannels(run, document);
    co_await importSpNotes(run, document);
    listUnreadSections(run, document);

    // Apart from the initialiser: g++ 12 miscompiles a co_await inside a braced initialiser.
    ImportOutcome outcome;
    outcome.members = co_await SpShapedImporter::buildOnWorker(m_store);
    outcome.skipped = std::move(run.skipped);
    releaseOnWorker(std::move(document));
    co_return outcome;
}

QCoro::Task<void> SpShapedImporter::writeFieldAtoms(Run& run, Json values, int64_t revision,
                                                    std::string nodeId,
                                                    FieldAtomTargetType target) {
    auto task = run.recorder.writeFieldAtoms(std::move(values), run.options.source, revision,
                                             *m_store, std::move(nodeId), target);
    (void)co_await std::move(task);
}

QCoro::Task<void> SpShapedImporter::writeEdge(Run& run, GraphEdge edge, int64_t revision) {
    m_store->upsertEdge(edge);
    auto task = run.recorder.recordEdgeAtom(edge.type, edge.from, edge.to, true, run.options.source,
                                            revision, *m_store);
    (void)co_await std::move(task);
}

// ---- System -------------------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> SpShapedImporter::importSpSystem(Run& run,
                                                                         const Json& document) {
    const std::vector<Entry> users = run.section(document, "users");
    if (users.empty()) co_return std::nullopt;
    const Json& user = *users.front().record;
    // One document is one system: a second owner record is named, not folded into the first.
    for (size_t i = 1; i < users.size(); ++i) {
        run.skip("users", users[i].position, textOr(*users[i].record, "_id"),
                 SkipReason::NotImported, "(one system per import)");
    }

    std::string id = "system";
    bool idFromSource = false;
    for (const std::string_view key : {"_id", "uid"}) {
        const std::optional<std::string> text = textAt(user, key);
        if (text && !trimmedAscii(*text).empty()) {
            id = *text;
            idFromSource = true;
            break;
        }
    }
    const int64_t revision = run.revisionOf(user);

    Json tracked = Json::object();
    tracked["username"] = textOr(user, "username");
    tracked["desc"] = textOr(user, "desc");
    tracked["color"] = textOr(user, "color");
    tracked["avatarUrl"] = spAvatarUrl(user, run.options.avatarBaseUrl);
    Json props = tracked;
    props["avatarUuid"] = textOr(user, "avatarUuid");
    props["localAvatarPath"] = textOr(user, "localAvatarPath");
    if (const auto pkSystemId = graph::normalizePkIdString(textAt(user, "pkSystemId"))) {
        props["pkSystemId"] = *pkSystemId;
    }
    // The owner record of an export file names the Simply Plural system: a second import of the
    // same file is then known as that system again, as a PluralKit system is by its id.
    if (idFromSource && run.options.source == AtomProvenance::SpExport) {
        props["spSystemId"] = trimmedText(id);
    }
    m_store->upsertNode(GraphNode(id, NodeType::System, std::move(props)));
    co_await writeFieldAtoms(run, std::move(tracked), revision, id, FieldAtomTargetType::System);
    co_return id;
}

// ---- Members ------------------------------------------------------------------------------

QCoro::Task<void> SpShapedImporter::importSpMembers(Run& run, const Json& document,
                                                    const std::optional<std::string>& systemId) {
    const auto list = document.find("members");
    const int total =
        list != document.end() && list->is_array() ? static_cast<int>(list->size()) : 0;
    const std::vector<Entry> members = run.section(document, "members");
    const bool defaultTags = !run.options.intoExistingSystem && !run.options.skipDefaultTags;
    const std::optional<std::string_view> integrationKey =
        integrationKeyForProvenance(run.options.source);

    // Progress counts every element of the list, those that are not records too.
    size_t next = 0;
    for (int position = 1; position <= total; ++position) {
        if (run.options.onProgress) co_await run.options.onProgress(position, total);
        if (run.turnDue(static_cast<size_t>(position))) co_await run.budget.yieldNow();
        if (next >= members.size() || members[next].position != static_cast<size_t>(position)) {
            continue;
        }
        const Entry entry = members[next++];
        const std::optional<std::string> found = run.idOf("members", entry);
        if (!found) continue;
        const std::string id = *found;
        const Json& record = *entry.record;
        const std::string color = textOr(record, "color");
        const int64_t revision = run.revisionOf(record);
        const std::string tagId = "tag_default_" + id;

        if (defaultTags) {
            Json tag = Json::object();
            tag["label"] = slugFirstWord(textOr(record, "name"));
            tag["color"] = color;
            tag["symbol"] = defaultTagSymbol(color);
            tag["parentId"] = nullptr;
            tag["importSource"] = nullOr(integrationKey);
            m_store->upsertNode(GraphNode(tagId, NodeType::Tag, tag));
            co_await writeFieldAtoms(run, std::move(tag), revision, tagId,
                                     FieldAtomTargetType::Tag);
        }

        // A member without a name gets one the user can tell apart and change.
        std::string name = textOr(record, "name");
        if (isBlankName(name)) {
            name = nameForUnnamed(id);
            run.skip("members", entry.position, id, SkipReason::Unnamed, name);
        }
        Json tracked = Json::object();
        tracked["name"] = std::move(name);
        tracked["pronouns"] = textOr(record, "pronouns");
        tracked["desc"] = textOr(record, "desc");
        tracked["avatarUrl"] = textOr(record, "avatarUrl");
        tracked["color"] = color;
        tracked["archived"] = boolOr(record, "archived", false);
        tracked["displayName"] = textOr(record, "displayName");
        tracked["birthday"] = textOr(record, "birthday");
        Json props = tracked;
        props["avatarUuid"] = textOr(record, "avatarUuid");
        props["localAvatarPath"] = "";
        props["pkId"] = graph::normalizePkIdString(textAt(record, "pkId")).value_or("");
        props["scale"] = "medium";
        props["supportDescMarkdown"] = boolOr(record, "supportDescMarkdown", true);
        for (const std::string_view key : kPassThroughKeys) {
            const auto it = record.find(key);
            if (it != record.end()) props[std::string(key)] = withoutReservedKeys(*it);
        }
        m_store->upsertNode(GraphNode(id, NodeType::Member, std::move(props)));
        co_await writeFieldAtoms(run, std::move(tracked), revision, id,
                                 FieldAtomTargetType::Member);

        if (systemId) {
            co_await writeEdge(
                run,
                GraphEdge("edge_sys_" + *systemId + "_" + id, *systemId, id, EdgeType::HasMember),
                revision);
        }
        if (defaultTags) {
            co_await writeEdge(run,
                               GraphEdge("edge_primary_tag_" + id, id, tagId, EdgeType::PrimaryTag),
                               revision);
            co_await writeEdge(run, GraphEdge("edge_tag_" + id, id, tagId, EdgeType::TaggedWith),
                               revision);
        }
    }
}

// ---- Custom fields ------------------------------------------------------------------------

namespace {

SpFieldDefinition readFieldDefinition(const std::string& sourceId, const Json& record) {
    SpFieldDefinition def;
    def.nodeId = "cf_sp_" + sourceId;
    def.name = trimmedText(textOr(record, "name"));
    const auto order = record.find("order");
    if (order != record.end() && order->is_number()) {
        const std::string digits = std::to_string(coerceInt(*order).value_or(0));
        def.orderKey = digits.size() < kOrderKeyWidth
                           ? std::string(kOrderKeyWidth - digits.size(), '0') + digits
                           : digits;
    } else if (order != record.end() && order->is_string()) {
        def.orderKey = order->get<std::string>();
    }
    const auto type = record.find("type");
    def.type = type != record.end() && type->is_number() && coerceInt(*type) == 1 &&
                       type->get<double>() == 1.0
                   ? graph::CustomFieldType::Color
                   : graph::CustomFieldType::Text;
    return def;
}

std::string normalisedFieldValue(const SpFieldDefinition& def, const std::string& value) {
    if (def.type == graph::CustomFieldType::Color) {
        return rgbHexText(graph::colorFromHex(value));
    }
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
        out += value[i];
    }
    return out;
}

}  // namespace

QCoro::Task<void> SpShapedImporter::importSpCustomFields(Run& run, const Json& document) {
    // Listed once already by the member step; read quietly here.
    auto quiet = [](const Json& doc, std::string_view key) {
        std::vector<const Json*> out;
        const auto it = doc.find(key);
        if (it == doc.end() || !it->is_array()) return out;
        for (const Json& element : *it) {
            if (element.is_object()) out.push_back(&element);
        }
        return out;
    };
    const std::vector<const Json*> members = quiet(document, "members");
    const std::vector<const Json*> users = quiet(document, "users");

    std::set<std::string, std::less<>> usedIds;
    for (const Json* member : members) {
        const auto info = member->find("info");
        if (info == member->end() || !info->is_object()) continue;
        for (const auto& [key, value] : info->items()) usedIds.insert(key);
    }

    std::map<std::string, SpFieldDefinition> defined;
    std::vector<std::string> order;  // first definition order, for a stable sort below
    auto define = [&](const std::string& sourceId, const Json& record) {
        if (!defined.contains(sourceId)) order.push_back(sourceId);
        defined[sourceId] = readFieldDefinition(sourceId, record);
    };
    for (const Entry& entry : run.section(document, "customFields")) {
        const std::optional<std::string> id = run.idOf("customFields", entry);
        if (!id) continue;
        const std::string name = trimmedText(textOr(*entry.record, "name"));
        if (spFieldDefinitionWanted(*id, name, usedIds)) {
            define(*id, *entry.record);
        } else {
            // Its name is blank or only the id the source gave it, and it holds nothing: it
            // would arrive as a field nobody could tell what it is for.
            run.skip("customFields", entry.position, *id, SkipReason::NotImported,
                     "(no name, and no member holds a value)");
        }
    }
    if (!users.empty()) {
        const auto fields = users.front()->find("fields");
        if (fields != users.front()->end() && fields->is_object()) {
            for (const auto& [key, value] : fields->items()) {
                if (key.empty() || defined.contains(key) || !usedIds.contains(key) ||
                    !value.is_object()) {
                    continue;
                }
                define(key, value);
            }
        }
    }

    std::vector<std::string> sorted = order;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const std::string& a, const std::string& b) {
        const SpFieldDefinition& x = defined.at(a);
        const SpFieldDefinition& y = defined.at(b);
        if (x.orderKey != y.orderKey) return x.orderKey < y.orderKey;
        return lowerUtf8(x.name) < lowerUtf8(y.name);
    });
    int position = 0;
    for (const std::string& sourceId : sorted) {
        const SpFieldDefinition& def = defined.at(sourceId);
        Json props = Json::object();
        props["label"] = def.name.empty() ? std::string("Imported field") : def.name;
        props["order"] = position++;
        props["type"] = def.type == graph::CustomFieldType::Color ? "color" : "text";
        m_store->upsertNode(GraphNode(def.nodeId, NodeType::CustomField, std::move(props)));
    }

    for (const Entry& entry : readSection(document, "members", nullptr)) {
        const Json* member = entry.record;
        if (run.budget.exhausted()) co_await run.budget.yieldNow();
        const std::optional<std::string> id = textAt(*member, "_id");
        if (!id || trimmedAscii(*id).empty()) continue;
        const auto info = member->find("info");
        if (info == member->end() || !info->is_object()) continue;
        Json values = Json::object();
        for (const auto& [key, value] : info->items()) {
            // A value whose field the export no longer defines, or that is not a text, has
            // nowhere to go: it is named, not dropped in silence.
            const auto def = defined.find(key);
            if (def == defined.end()) {
                run.skip("members", entry.position, *id, SkipReason::UnknownField, key,
                         "value of field " + key);
                continue;
            }
            if (value.is_null()) continue;
            if (!value.is_string()) {
                run.skip("members", entry.position, *id, SkipReason::UnreadableRecord, "",
                         "value of field " + key);
                continue;
            }
            const std::string& text = value.get_ref<const std::string&>();
            if (text.empty()) continue;
            values[def->second.nodeId] = normalisedFieldValue(def->second, text);
        }
        if (values.empty()) continue;
        const std::optional<GraphNode> node = m_store->nodeById(*id);
        if (!node) continue;
        Json props = node->properties.copy();
        props["customFields"] = values;
        m_store->upsertNode(node->withData(std::move(props)));
        Json atoms = Json::object();
        for (const auto& [fieldId, value] : values.items())
            atoms["customFields." + fieldId] = value;
        co_await writeFieldAtoms(run, std::move(atoms), run.revisionOf(*member), *id,
                                 FieldAtomTargetType::Member);
    }
}

// ---- Groups -------------------------------------------------------------------------------

namespace {

struct SpGroupEntry {
    std::string sourceId;
    size_t position = 0;
    std::string name;
    std::string emoji;
    std::string parent;
    std::string color;
    std::vector<std::string> memberIds;  // in first-listed order, each once
    std::unordered_set<std::string> memberSet;

    void addMembers(const Json& record) {
        const auto list = record.find("members");
        if (list == record.end() || !list->is_array()) return;
        for (const Json& id : *list) {
            if (!id.is_string()) continue;
            const std::string& text = id.get_ref<const std::string&>();
            if (memberSet.insert(text).second) memberIds.push_back(text);
        }
    }
};

}  // namespace

QCoro::Task<void> SpShapedImporter::importSpGroups(Run& run, const Json& document) {
    const std::vector<Entry> groups = run.section(document, "groups");
    if (groups.empty()) co_return;

    // Raw records by id (the later of two wins), then the groups folded by name, emoji and
    // parent: Simply Plural lets the same group exist twice, and a tag tree must not.
    std::unordered_map<std::string, const Json*> raw;
    std::vector<std::pair<Entry, std::string>> withIds;
    for (const Entry& entry : groups) {
        const std::optional<std::string> id = run.idOf("groups", entry);
        if (!id) continue;
        raw[*id] = entry.record;
        withIds.emplace_back(entry, *id);
    }
    std::vector<SpGroupEntry> entries;
    std::unordered_map<std::string, size_t> byKey;
    std::unordered_map<std::string, std::string> canonical;
    for (const auto& [entry, id] : withIds) {
        const Json& record = *entry.record;
        std::string parent = textOr(record, "parent");
        if (trimmedAscii(parent).empty()) parent = "root";
        SpGroupEntry group;
        group.sourceId = id;
        group.position = entry.position;
        group.name = trimmedText(textOr(record, "name"));
        group.emoji = trimmedText(textOr(record, "emoji"));
        group.parent = parent;
        group.color = textOr(record, "color");
        const std::string key = lowerUtf8(group.name) + "|" + group.emoji + "|" + group.parent;
        const auto found = byKey.find(key);
        if (found != byKey.end()) {
            // The same group twice arrives as one tag holding the members of both.
            entries[found->second].addMembers(record);
            canonical[id] = entries[found->second].sourceId;
            run.skip("groups", entry.position, id, SkipReason::FoldedInto,
                     entries[found->second].sourceId);
            continue;
        }
        group.addMembers(record);
        canonical[id] = id;
        byKey.emplace(key, entries.size());
        entries.push_back(std::move(group));
    }

    // Each group's parent among the groups that arrive. A tag tree needs a root at the top of
    // every branch: a group whose parent the export does not hold, and the first group of a loop
    // of parents, are placed at the top, and each is listed as changed.
    std::unordered_map<std::string, size_t> entryOf;
    for (size_t i = 0; i < entries.size(); ++i) entryOf.emplace(entries[i].sourceId, i);
    std::vector<std::optional<std::string>> parents(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const SpGroupEntry& group = entries[i];
        if (group.parent == "root") continue;
        const auto parent = canonical.find(group.parent);
        if (parent == canonical.end()) {
            run.skip("groups", group.position, group.sourceId, SkipReason::ParentMissing,
                     group.parent);
            continue;
        }
        parents[i] = parent->second;
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        std::unordered_set<std::string> seen;
        for (std::optional<std::string> up = parents[i]; up; up = parents[entryOf.at(*up)]) {
            if (*up == entries[i].sourceId) {
                run.skip("groups", entries[i].position, entries[i].sourceId,
                         SkipReason::ParentLoop);
                parents[i].reset();
                break;
            }
            // A loop above this group that does not pass through it: broken at its own first
            // group.
            if (!seen.insert(*up).second) break;
        }
    }

    const std::optional<std::string_view> integrationKey =
        integrationKeyForProvenance(run.options.source);
    std::vector<int64_t> revisions;
    revisions.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const SpGroupEntry& group = entries[i];
        if (run.budget.exhausted()) co_await run.budget.yieldNow();
        const std::string tagId = "tag_group_" + group.sourceId;
        std::optional<std::string> parentTagId;
        if (parents[i]) parentTagId = "tag_group_" + *parents[i];
        const int64_t revision = run.revisionOf(*raw.at(group.sourceId));
        revisions.push_back(revision);
        Json tag = Json::object();
        tag["label"] = firstCharacters(group.name, kTagLabelLength);
        tag["color"] = group.color;
        tag["symbol"] = group.emoji.empty() ? Json() : Json(group.emoji);
        tag["parentId"] = parentTagId ? Json(*parentTagId) : Json();
        tag["importSource"] = nullOr(integrationKey);
        m_store->upsertNode(GraphNode(tagId, NodeType::Tag, tag));
        co_await writeFieldAtoms(run, std::move(tag), revision, tagId, FieldAtomTargetType::Tag);
        if (parentTagId) {
            co_await writeEdge(run,
                               GraphEdge("edge_childof_" + tagId + "_" + *parentTagId, tagId,
                                         *parentTagId, EdgeType::ChildOf),
                               revision);
        }
    }

    // A member's primary group is the first group that lists it.
    struct Primary {
        std::string memberId;
        std::string tagId;
        int64_t revision;
    };
    std::vector<Primary> primaries;
    std::unordered_set<std::string> hasPrimary;
    for (size_t i = 0; i < entries.size(); ++i) {
        const SpGroupEntry& group = entries[i];
        const std::string tagId = "tag_group_" + group.sourceId;
        for (const std::string& memberId : group.memberIds) {
            if (run.budget.exhausted()) co_await run.budget.yieldNow();
            const std::optional<GraphNode> member = m_store->nodeById(memberId);
            if (!member || member->type != NodeType::Member) {
                // The group arrives; only its link to a member nobody has is left out.
                run.skip("groups", group.position, group.sourceId, SkipReason::UnknownMember,
                         memberId, "membership of " + memberId);
                continue;
            }
            co_await writeEdge(run,
                               GraphEdge("edge_tag_" + memberId + "_" + tagId, memberId, tagId,
                                         EdgeType::TaggedWith),
                               revisions[i]);
            if (hasPrimary.insert(memberId).second) {
                primaries.push_back({memberId, tagId, revisions[i]});
            }
        }
    }
    for (const Primary& primary : primaries) {
        if (run.budget.exhausted()) co_await run.budget.yieldNow();
        // The group takes the place of the default tag as the member's primary tag.
        for (const GraphEdge& edge :
             m_store->liveEdgesFrom(primary.memberId, EdgeType::PrimaryTag)) {
            m_store->deleteEdge(edge.id);
        }
        co_await writeEdge(run,
                           GraphEdge("edge_primary_tag_" + primary.memberId + "_" + primary.tagId,
                                     primary.memberId, primary.tagId, EdgeType::PrimaryTag),
                           primary.revision);
    }
}

// ---- Custom fronts ------------------------------------------------------------------------

QCoro::Task<void> SpShapedImporter::importSpCustomFronts(Run& run, const Json& document) {
    // Simply Plural's own export keeps its custom fronts under "frontStatuses".
    for (const std::string_view key : kCustomFrontSections) {
        co_await importSpCustomFrontList(run, document, key);
    }
}

QCoro::Task<void> SpShapedImporter::importSpCustomFrontList(Run& run, const Json& document,
                                                            std::string_view key) {
    for (const Entry& entry : run.section(document, key)) {
        if (run.budget.exhausted()) co_await run.budget.yieldNow();
        const std::optional<std::string> id = run.idOf(key, entry);
        if (!id) continue;
        const Json& record = *entry.record;
        if (boolOr(record, "private", false) && textAt(record, "member")) {
            run.skip(key, entry.position, *id, SkipReason::Private);
            continue;
        }
        std::string name = textOr(record, "name");
        if (isBlankName(name)) {
            name = nameForUnnamed(*id);
            run.skip(key, entry.position, *id, SkipReason::Unnamed, name);
        }
        // A custom front is a member record of the custom-front kind, in the system as the
        // custom fronts made here are: the front history that names it then finds it as one.
        // Its values are recorded as a custom front's, so that what the source brought in
        // counts it as one, not as a member.
        Json tracked = Json::object();
        tracked["name"] = std::move(name);
        tracked["desc"] = textOr(record, "desc");
        tracked["color"] = textOr(record, "color");
        tracked["avatarUrl"] = spAvatarUrl(record, run.options.avatarBaseUrl);
        Json props = tracked;
        props["kind"] = "customFront";
        props["leavesFront"] = true;
        props["archived"] = false;
        props["avatarUuid"] = textOr(record, "avatarUuid");
        props["localAvatarPath"] = "";
        const int64_t revision = run.revisionOf(record);
        m_store->upsertNode(GraphNode(*id, NodeType::Member, std::move(props)));
        co_await writeFieldAtoms(run, std::move(tracked), revision, *id,
                                 FieldAtomTargetType::CustomFront);
        if (const std::optional<GraphNode> system = m_store->systemNode()) {
            co_await writeEdge(run,
                               GraphEdge("edge_sys_" + system->id + "_" + *id, system->id, *id,
                                         EdgeType::HasMember),
                               revision);
        }
    }
}

// ---- Front history ------------------------------------------------------------------------

QCoro::Task<void> SpShapedImporter::importSpFrontHistory(Run& run, const Json& document) {
    const auto list = document.find("frontHistory");
    if (list == document.end() || !list->is_array() || list->empty()) {
        (void)run.section(document, "frontHistory");  // lists a value that is not a list
        co_return;
    }
    const std::vector<Entry> rows = run.section(document, "frontHistory");
    const int64_t observedAt = m_clock->nowMs();
    size_t count = 0;
    for (const Entry& entry : rows) {
        if (run.turnDue(++count)) co_await run.budget.yieldNow();
        const std::optional<std::string> id = run.idOf("frontHistory", entry);
        if (!id) continue;
        const Json& row = *entry.record;
        // The derivation places a row by its start and its fronter; a row without either would
        // become an event at the wrong time or of nobody.
        const std::optional<int64_t> startTime = intAt(row, "startTime");
        if (!startTime) {
            run.skip("frontHistory", entry.position, *id, SkipReason::UnreadableTime, "startTime");
            continue;
        }
        // An ended row whose end lies before its start would become a period of no length at
        // the wrong place; the export does not say which of the two times is wrong.
        if (!boolOr(row, "live", false)) {
            const std::optional<int64_t> endTime = intAt(row, "endTime");
            if (endTime && *endTime < *startTime) {
                run.skip("frontHistory", entry.position, *id, SkipReason::EndsBeforeStart);
                continue;
            }
        }
        const std::optional<std::string> fronter =
            textAt(row, "member") ? textAt(row, "member") : textAt(row, "uid");
        const std::optional<GraphNode> node =
            fronter ? m_store->nodeById(*fronter) : std::optional<GraphNode>();
        if (!node || node->type != NodeType::Member) {
            run.skip("frontHistory", entry.position, *id, SkipReason::UnknownMember,
                     fronter.value_or(""));
            continue;
        }
        graph::SwitchAtom atom;
        atom.id = std::string(graph::switchAtomIdPrefix(graph::AtomKind::SpFront)) + *id;
        atom.kind = graph::AtomKind::SpFront;
        atom.provenance = run.options.source;
        atom.sourceId = *id;
        atom.observedAt = observedAt;
        atom.sourceRev =
            intAt(row, "lastOperationTime").value_or(intAt(row, "startTime").value_or(0));
        atom.payload = withoutReservedKeys(row);
        atom.deviceId = run.deviceId;
        m_store->upsertNode(atom.toNode());
    }
    fronts::DerivationContext context;
    context.nowMs = m_clock->nowMs();
    context.deviceId = run.deviceId;

    co_await fronts::rederiveFrontState(m_store, std::move(context));
}

// ---- Channels and messages ----------------------------------------------------------------

QCoro::Task<void> SpShapedImporter::importSpChannels(Run& run, const Json& document) {
    const std::vector<Entry> channels = run.section(document, "channels");
    const std::vector<Entry> messages = run.section(document, "chatMessages");

    struct Message {
        Entry entry;
        std::string id;
        std::string channel;
        int64_t writtenAt;
    };
    std::unordered_map<std::string, std::vector<Message>> byChannel;
    std::vector<Message> inOrder;
    for (const Entry& entry : messages) {
        const std::optional<std::string> id = run.idOf("chatMessages", entry);
        if (!id) continue;
        const std::optional<std::string> channel = textAt(*entry.record, "channel");
        if (!channel) {
            run.skip("chatMessages", entry.position, *id, SkipReason::UnknownChannel);
            continue;
        }
        const std::optional<int64_t> writtenAt = intAt(*entry.record, "writtenAt");
        if (!writtenAt) {
            run.skip("chatMessages", entry.position, *id, SkipReason::UnreadableTime, "writtenAt");
            continue;
        }
        inOrder.push_back({entry, *id, *channel, *writtenAt});
        byChannel[*channel].push_back(inOrder.back());
    }
    for (auto& [channel, list] : byChannel) {
        std::stable_sort(list.begin(), list.end(), [](const Message& a, const Message& b) {
            return a.writtenAt < b.writtenAt;
        });
    }

    std::unordered_set<std::string> placed;
    size_t count = 0;
    for (const Entry& entry : channels) {
        if (run.budget.exhausted()) co_await run.budget.yieldNow();
        const std::optional<std::string> found = run.idOf("channels", entry);
        if (!found) continue;
        const std::string channelId = *found;
        if (!placed.insert(channelId).second) continue;  // a repeated channel is one space
        const auto group = byChannel.find(channelId);
        const std::vector<Message> none;
        const std::vector<Message>& list = group != byChannel.end() ? group->second : none;
        const int64_t revision = run.revisionOf(*entry.record);
        const int64_t createdAt =
            !list.empty() ? list.front().writtenAt
                          : intAt(*entry.record, "lastOperationTime").value_or(run.importTime);
        const int64_t updatedAt = list.empty() ? createdAt : list.back().writtenAt;

        Json space = Json::object();
        space["title"] = textOr(*entry.record, "name");
        space["kind"] = std::string(journal::nameOf(journal::SpaceKind::Chat));
        space["createdAt"] = createdAt;
        space["updatedAt"] = updatedAt;
        space["tagIds"] = "";
        space["memberIds"] = "";
        space["pinnedMessageIds"] = "";
        const GraphNode spaceNode(channelId, NodeType::Space, std::move(space));
        m_store->upsertNode(spaceNode);
        (void)co_await run.recorder.recordFieldAtoms(spaceNode, run.options.source, revision,
                                                     *m_store);

        // Replies point at the first message of their thread, and only ever backwards.
        std::unordered_map<std::string, std::optional<std::string>> replyOf;
        for (const Message& message : list) {
            if (run.turnDue(++count)) co_await run.budget.yieldNow();
            const Json& record = *message.entry.record;
            const int64_t writtenAt = message.writtenAt;
            const int64_t editedAt = intAt(record, "updatedAt").value_or(writtenAt);
            std::optional<std::string> target;
            if (const auto replyTo = textAt(record, "replyTo"); replyTo && !replyTo->empty()) {
                const auto earlier = replyOf.find(*replyTo);
                if (earlier != replyOf.end()) target = earlier->second.value_or(*replyTo);
            }
            replyOf[message.id] = target;
            std::optional<std::string> author = textAt(record, "writer");
            if (author && !m_store->nodeById(*author)) author.reset();

            Json props = Json::object();
            props["spaceId"] = channelId;
            props["body"] = journal::MessageBody::ofText(textOr(record, "message")).toStoredText();
            props["createdAt"] = writtenAt;
            props["updatedAt"] = editedAt;
            if (author) props["authorMemberId"] = *author;
            if (target) props["replyToId"] = *target;
            props["attachments"] = "";
            props["pinned"] = false;
            const GraphNode node(message.id, NodeType::SpaceMessage, std::move(props));
            m_store->upsertNode(node);
            (void)co_await run.recorder.recordFieldAtoms(
                node, run.options.source, intAt(record, "lastOperationTime").value_or(editedAt),
                *m_store);
            m_store->upsertEdge(GraphEdge(journal::hasMessageEdgeId(channelId, message.id),
                                          channelId, message.id, EdgeType::HasMessage,
                                          Json{{"seq", writtenAt}}));
            if (author) {
                m_store->upsertEdge(GraphEdge(journal::authoredByEdgeId(message.id, *author),
                                              message.id, *author, EdgeType::AuthoredBy));
            }
            if (target) {
                m_store->upsertEdge(GraphEdge(journal::replyToEdgeId(message.id, *target),
                                              message.id, *target, EdgeType::ReplyTo));
            }
        }
    }
    for (const Message& message : inOrder) {
        if (placed.contains(message.channel)) continue;
        run.skip("chatMessages", message.entry.position, message.id, SkipReason::UnknownChannel,
                 message.channel);
    }
}

// ---- Notes ---------------------------------------------------------------------------------

QCoro::Task<void> SpShapedImporter::importSpNotes(Run& run, const Json& document) {
    // Notes land in the journal as entries, which the load-time pass then turns into journal
    // spaces like any other entry. The note's member is its author.
    for (const Entry& entry : run.section(document, "notes")) {
        if (run.budget.exhausted()) co_await run.budget.yieldNow();
        const std::optional<std::string> id = run.idOf("notes", entry);
        if (!id) continue;
        const Json& record = *entry.record;
        const int64_t revision = run.revisionOf(record);
        const int64_t createdAt =
            intAt(record, "date").value_or(revision ? revision : run.importTime);
        std::string author;
        if (const auto member = textAt(record, "member"); member && !member->empty()) {
            const std::optional<GraphNode> node = m_store->nodeById(*member);
            if (node && node->type == NodeType::Member) {
                author = *member;
            } else {
                run.skip("notes", entry.position, *id, SkipReason::UnknownMember, *member,
                         "author " + *member);
            }
        }
        Json props = Json::object();
        props["title"] = textOr(record, "title");
        props["content"] = textOr(record, "note");
        props["createdAt"] = createdAt;
        props["updatedAt"] = revision ? revision : createdAt;
        props["tagIds"] = "";
        props["memberIds"] = author;
        const GraphNode node(*id, NodeType::JournalEntry, std::move(props));
        m_store->upsertNode(node);
        (void)co_await run.recorder.recordFieldAtoms(node, run.options.source, revision, *m_store);
    }
}

// ---- Sections no step reads ---------------------------------------------------------------

void SpShapedImporter::listUnreadSections(Run& run, const Json& document) {
    for (const auto& [key, value] : document.items()) {
        if (!value.is_array() || spShapedSectionRead(key)) continue;
        // Records of kinds this system has no place for (chat categories, polls, board
        // messages and the like): each is named with its kind and id.
        size_t position = 0;
        for (const Json& element : value) {
            ++position;
            std::string id;
            if (element.is_object()) {
                id = textAt(element, "_id").value_or(textAt(element, "id").value_or(""));
            }
            run.skip(key, position, std::move(id), SkipReason::NotImported);
        }
    }
}

}  // namespace tambrel::importing
