#include "services/florality/florality_importer.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/clock.h"
#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/graph_errors.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "import/ampersand_importer.h"
#include "import/import_values.h"
#include "persistence/yield_budget.h"

namespace tambrel::services {

using graph::AtomProvenance;
using graph::EdgeType;
using graph::FieldAtomTargetType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

namespace {

constexpr size_t kYieldEvery = 500;

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

// The text under `key`: missing or null is none; another type than a text fails the import.
std::optional<std::string> textOf(const Json& object, std::string_view key) {
    if (!object.is_object()) throw graph::GraphTypeError("Florality record is no object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw graph::GraphTypeError("Florality \"" + std::string(key) + "\" is no text");
    }
    return it->get<std::string>();
}

std::string trimmedText(const Json& object, std::string_view key) {
    return trimmed(textOf(object, key).value_or(""));
}

// An id: a text as it is, a number as its text; none when missing or empty.
std::optional<std::string> idOf(const Json& object, std::string_view key = "_id") {
    if (!object.is_object()) throw graph::GraphTypeError("Florality record is no object");
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    std::string id = it->is_string() ? it->get<std::string>() : it->dump();
    if (id.empty()) return std::nullopt;
    return id;
}

const Json* findKey(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first `n` characters (code points) of a UTF-8 text.
std::string firstChars(const std::string& text, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

bool isHiddenGroupName(const Json& group) {
    const std::string name = lower(textOf(group, "name").value_or(""));
    return name.empty() || name == "root";
}

std::vector<Json> listAt(const Json& object, std::string_view key) {
    const Json* value = findKey(object, key);
    if (value == nullptr || value->is_null()) return {};
    if (!value->is_array())
        throw graph::GraphTypeError("Florality \"" + std::string(key) + "\" is no list");
    return std::vector<Json>(value->begin(), value->end());
}

const Json& objectAt(const Json& object, std::string_view key, const Json& fallback) {
    const Json* value = findKey(object, key);
    if (value == nullptr || value->is_null()) return fallback;
    if (!value->is_object())
        throw graph::GraphTypeError("Florality \"" + std::string(key) + "\" is no object");
    return *value;
}

}  // namespace

std::string resolveFloralityImageUrl(const Json* value, const std::string& origin) {
    if (value == nullptr || value->is_null()) return {};
    if (!value->is_string()) throw graph::GraphTypeError("Florality image link is no text");
    const std::string url = trimmed(value->get<std::string>());
    if (url.empty()) return {};
    if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) return url;
    if (url.rfind("/api/", 0) == 0) return origin + url;
    return url;
}

struct FloralityImporter::Run {
    Run(graph::DeviceIdentity& deviceIds, const Clock& clock) : recorder(deviceIds, clock) {}
    FloralityImportInput input;
    int64_t runTime = 0;
    std::string deviceId;
    graph::AtomRecorder recorder;
    persistence::YieldBudget budget;

    int64_t recordTime(const Json& record) const {
        if (const Json* at = findKey(record, "updatedAt")) {
            if (auto t = importing::coerceJsonInt(*at)) return *t;
        }
        return runTime;
    }
};

FloralityImporter::FloralityImporter(std::shared_ptr<graph::InMemoryGraphStore> store,
                                     graph::DeviceIdentity& deviceIds, const Clock& clock,
                                     std::string origin)
    : m_store(std::move(store)),
      m_deviceIds(&deviceIds),
      m_clock(&clock),
      m_origin(std::move(origin)) {}

QCoro::Task<void> FloralityImporter::writeEdge(Run& run, std::string id, std::string from,
                                               std::string to, int edgeType, int64_t revision) {
    const auto type = static_cast<EdgeType>(edgeType);
    m_store->upsertEdge(GraphEdge(std::move(id), from, to, type, Json::object()));
    auto recording = run.recorder.recordEdgeAtom(type, std::move(from), std::move(to), true,
                                                 AtomProvenance::FlorApi, revision, *m_store);
    (void)co_await std::move(recording);
}

QCoro::Task<fronts::MemberViews> FloralityImporter::importAll(FloralityImportInput input) {
    Run run(*m_deviceIds, *m_clock);
    run.input = std::move(input);
    run.runTime = m_clock->nowMs();
    auto device = m_deviceIds->deviceIdOrUnknown();
    run.deviceId = co_await std::move(device);

    m_store->clear();
    m_skipped.clear();
    const std::optional<std::string> systemId = co_await importSystem(run);
    co_await importMembers(run, systemId);
    co_await importTags(run);
    co_await importCustomFieldValues(run, importCustomFields(run));
    co_await importStatuses(run);
    co_await importEntries(run);
    co_await importSessions(run);
    attachSystemExtras(run, systemId);
    co_return fronts::buildMemberRoster(*m_store);
}

QCoro::Task<fronts::MemberViews> FloralityImporter::mapExport(const Json& exportObject,
                                                              bool importTags,
                                                              FloralityProgress progress,
                                                              bool skipDefaultTags) {
    if (!exportObject.is_object()) throw FormatError(kFloralityExportNotAnObject);
    static const Json kEmpty = Json::object();
    FloralityImportInput input;
    input.systems = objectAt(exportObject, "systems", kEmpty);
    const Json& members = objectAt(exportObject, "members", kEmpty);
    input.members = listAt(members, "active");
    const Json& byMember = objectAt(members, "customFieldsByMember", kEmpty);
    for (const auto& [id, list] : byMember.items()) {
        if (list.is_null()) {
            input.customFieldsByMember[id] = {};
        } else if (list.is_array()) {
            input.customFieldsByMember[id] = std::vector<Json>(list.begin(), list.end());
        } else {
            throw graph::GraphTypeError("Florality custom fields of a member are no list");
        }
    }
    input.frontHistory = listAt(objectAt(exportObject, "front", kEmpty), "history");
    input.groups = listAt(objectAt(exportObject, "directories", kEmpty), "list");
    input.importTags = importTags;
    input.progress = std::move(progress);
    input.skipDefaultTags = skipDefaultTags;
    auto importing = importAll(std::move(input));
    co_return co_await std::move(importing);
}

QCoro::Task<std::optional<std::string>> FloralityImporter::importSystem(Run& run) {
    const std::vector<Json> sides = listAt(run.input.systems, "sideSystems");
    if (sides.empty()) co_return std::nullopt;
    std::optional<std::string> activeId;
    if (const Json* active = findKey(run.input.systems, "active"); active && active->is_object()) {
        if (const Json* id = findKey(*active, "sideSystemId"); id && id->is_string()) {
            activeId = id->get<std::string>();
        }
    }
    const Json* chosen = &sides.front();
    if (activeId) {
        for (const Json& side : sides) {
            if (idOf(side) == activeId) {
                chosen = &side;
                break;
            }
        }
    }
    const std::string id = idOf(*chosen).value_or("system");
    const std::optional<std::string> name = textOf(*chosen, "name");
    Json fields = Json::object();
    fields["username"] = name ? trimmed(*name) : std::string("Floralitys system");
    fields["desc"] = trimmedText(*chosen, "description");
    fields["color"] = trimmedText(*chosen, "tagColor");
    fields["avatarUrl"] = "";
    Json props = fields;
    props["avatarUuid"] = "";
    props["localAvatarPath"] = "";
    if (auto tag = textOf(*chosen, "tagCode"); tag && !tag->empty()) props["florTagCode"] = *tag;
    m_store->upsertNode(GraphNode(id, NodeType::System, std::move(props)));
    auto recording = run.recorder.writeFieldAtoms(std::move(fields), AtomProvenance::FlorApi,
                                                  run.recordTime(*chosen), *m_store, id,
                                                  FieldAtomTargetType::System);
    (void)co_await std::move(recording);
    co_return id;
}

QCoro::Task<void> FloralityImporter::importMembers(Run& run,
                                                   const std::optional<std::string>& systemId) {
    const int total = static_cast<int>(run.input.members.size());
    int number = 0;
    for (const Json& member : run.input.members) {
        ++number;
        if (run.input.progress) {
            auto telling = run.input.progress(number, total);
            co_await std::move(telling);
        } else if (run.budget.exhausted()) {
            co_await run.budget.yieldNow();
        }
        const std::optional<std::string> florId = idOf(member);
        if (!florId) {
            m_skipped.push_back(
                {"members", size_t(number), "", importing::SkipReason::MissingId, ""});
            continue;
        }
        const std::string nodeId = "flor_" + *florId;
        const int64_t at = run.recordTime(member);
        const std::string name = trimmedText(member, "name");
        const std::string tagId = "tag_default_" + nodeId;
        if (!run.input.skipDefaultTags) {
            Json tag = {{"label", importing::defaultTagLabel(name)},
                        {"color", ""},
                        {"symbol", "◇"},
                        {"parentId", nullptr},
                        {"importSource", "florality"}};
            m_store->upsertNode(GraphNode(tagId, NodeType::Tag, tag));
            auto recording =
                run.recorder.writeFieldAtoms(std::move(tag), AtomProvenance::FlorApi, at, *m_store,
                                             tagId, FieldAtomTargetType::Tag);
            (void)co_await std::move(recording);
        }
        Json fields = Json::object();
        fields["name"] = name;
        fields["pronouns"] = trimmedText(member, "pronouns");
        fields["desc"] = trimmedText(member, "about");
        fields["avatarUrl"] = resolveFloralityImageUrl(findKey(member, "avatarUrl"), m_origin);
        fields["bannerUrl"] = resolveFloralityImageUrl(findKey(member, "backgroundUrl"), m_origin);
        fields["color"] = "";
        const Json* archivedAt = findKey(member, "archivedAt");
        fields["archived"] = archivedAt != nullptr && !archivedAt->is_null();
        fields["displayName"] = trimmedText(member, "displayName");
        fields["birthday"] = "";
        Json props = fields;
        props["avatarUuid"] = "";
        props["localAvatarPath"] = "";
        props["pkId"] = "";
        props["scale"] = "medium";
        props["supportDescMarkdown"] = true;
        props["florMemberId"] = *florId;
        if (const Json* tags = findKey(member, "aboutTags"); tags && tags->is_array()) {
            props["florAboutTags"] = *tags;
        }
        for (const auto& [from, to] : {std::pair{"profileStyle", "florProfileStyle"},
                                       std::pair{"directoryId", "florDirectoryId"},
                                       std::pair{"createdAt", "florFormedAt"}}) {
            if (const Json* value = findKey(member, from)) props[to] = *value;
        }
        m_store->upsertNode(GraphNode(nodeId, NodeType::Member, std::move(props)));
        auto recording =
            run.recorder.writeFieldAtoms(std::move(fields), AtomProvenance::FlorApi, at, *m_store,
                                         nodeId, FieldAtomTargetType::Member);
        (void)co_await std::move(recording);
        if (systemId) {
            co_await writeEdge(run, "edge_sys_" + *systemId + "_" + nodeId, *systemId, nodeId,
                               int(EdgeType::HasMember), at);
        }
        if (!run.input.skipDefaultTags) {
            co_await writeEdge(run, "edge_primary_tag_" + nodeId, nodeId, tagId,
                               int(EdgeType::PrimaryTag), at);
            co_await writeEdge(run, "edge_tag_" + nodeId, nodeId, tagId, int(EdgeType::TaggedWith),
                               at);
        }
    }
}

QCoro::Task<void> FloralityImporter::importTags(Run& run) {
    if (!run.input.importTags) co_return;
    // Directory id -> member ids, in first-seen order.
    std::vector<std::pair<std::string, std::vector<std::string>>> directories;
    for (const Json& member : run.input.members) {
        const auto memberId = idOf(member);
        const auto directory = textOf(member, "directoryId");
        if (!memberId || !directory || directory->empty()) continue;
        auto it = std::find_if(directories.begin(), directories.end(),
                               [&](const auto& d) { return d.first == *directory; });
        if (it == directories.end()) {
            directories.emplace_back(*directory, std::vector<std::string>{});
            it = std::prev(directories.end());
        }
        it->second.push_back(*memberId);
    }
    if (run.input.groups.empty() && directories.empty()) co_return;

    std::map<std::string, const Json*> index;
    for (const Json& group : run.input.groups) {
        if (auto id = idOf(group)) index.emplace(*id, &group);
    }
    size_t position = 0;
    for (const Json& group : run.input.groups) {
        ++position;
        const auto id = idOf(group);
        if (!id) {
            m_skipped.push_back({"groups", position, "", importing::SkipReason::MissingId, ""});
            continue;
        }
        if (isHiddenGroupName(group)) continue;
        const std::string tagId = "tag_flor_" + *id;
        const int64_t at = run.recordTime(group);
        std::optional<std::string> parent;
        if (auto parentId = textOf(group, "parentId"); parentId && !parentId->empty()) {
            const auto known = index.find(*parentId);
            if (known == index.end() || !isHiddenGroupName(*known->second)) {
                parent = "tag_flor_" + *parentId;
            }
        }
        Json tag = {{"label", firstChars(trimmedText(group, "name"), 24)},
                    {"color", ""},
                    {"symbol", nullptr},
                    {"parentId", parent ? Json(*parent) : Json(nullptr)},
                    {"importSource", "florality"}};
        m_store->upsertNode(GraphNode(tagId, NodeType::Tag, tag));
        auto recording = run.recorder.writeFieldAtoms(std::move(tag), AtomProvenance::FlorApi, at,
                                                      *m_store, tagId, FieldAtomTargetType::Tag);
        (void)co_await std::move(recording);
        if (parent) {
            co_await writeEdge(run, "edge_childof_" + tagId + "_" + *parent, tagId, *parent,
                               int(EdgeType::ChildOf), at);
        }
    }

    std::vector<std::pair<std::string, std::string>> primaries;  // member node id, tag id
    std::set<std::string> withPrimary;
    for (const auto& [directory, memberIds] : directories) {
        const auto known = index.find(directory);
        if (known != index.end() && isHiddenGroupName(*known->second)) continue;
        const std::string tagId = "tag_flor_" + directory;
        const int64_t at = known != index.end() ? run.recordTime(*known->second) : run.runTime;
        for (const std::string& memberId : memberIds) {
            const std::string nodeId = "flor_" + memberId;
            co_await writeEdge(run, "edge_tag_" + nodeId + "_" + tagId, nodeId, tagId,
                               int(EdgeType::TaggedWith), at);
            if (withPrimary.insert(nodeId).second) primaries.emplace_back(nodeId, tagId);
        }
    }
    // One pass over the edges for every member at once: the default tags' primary edges go.
    if (!withPrimary.empty()) {
        m_store->deleteEdgesWhere([&](const GraphEdge& e) {
            return e.type == EdgeType::PrimaryTag && !e.isTombstoned() &&
                   withPrimary.count(e.from) > 0;
        });
    }
    for (const auto& [nodeId, tagId] : primaries) {
        co_await writeEdge(run, "edge_primary_tag_" + nodeId + "_" + tagId, nodeId, tagId,
                           int(EdgeType::PrimaryTag), run.runTime);
    }
}

namespace {

struct FieldDefinition {
    std::string id;
    std::string label;
    int64_t order = 0;
    std::string kind;
};

std::string fieldKind(const Json& value) {
    const std::string type = textOf(value, "type").value_or("");
    if (type == "color") return "color";
    if (type == "url") return "hyperlink";
    return "text";
}

}  // namespace

Json FloralityImporter::importCustomFields(Run& run) {
    Json lookup = Json::object();
    if (run.input.customFieldsByMember.empty()) return lookup;
    std::vector<FieldDefinition> definitions;
    std::map<std::string, size_t> byKey;
    for (const auto& [memberId, values] : run.input.customFieldsByMember) {
        for (const Json& value : values) {
            const std::string label = trimmedText(value, "label");
            if (label.empty()) continue;
            const std::string kind = fieldKind(value);
            int64_t order = 0;
            if (const Json* o = findKey(value, "orderIndex")) {
                order = importing::coerceJsonInt(*o).value_or(0);
            }
            const std::string key = kind + "|" + lower(label);
            const auto known = byKey.find(key);
            if (known == byKey.end()) {
                byKey.emplace(key, definitions.size());
                definitions.push_back(
                    {"cf_flor_" + importing::fieldKeySlug(key), label, order, kind});
            } else if (order < definitions[known->second].order) {
                definitions[known->second].order = order;
            }
        }
    }
    std::stable_sort(definitions.begin(), definitions.end(),
                     [](const FieldDefinition& a, const FieldDefinition& b) {
                         if (a.order != b.order) return a.order < b.order;
                         return lower(a.label) < lower(b.label);
                     });
    for (size_t i = 0; i < definitions.size(); ++i) {
        const FieldDefinition& d = definitions[i];
        m_store->upsertNode(GraphNode(
            d.id, NodeType::CustomField,
            Json{{"label", d.label}, {"order", static_cast<int64_t>(i)}, {"type", d.kind}}));
    }
    // For the values: of two definitions with the same label the later one wins.
    for (const FieldDefinition& d : definitions) {
        lookup[lower(d.label)] = Json{{"id", d.id}, {"kind", d.kind}};
    }
    return lookup;
}

QCoro::Task<void> FloralityImporter::importCustomFieldValues(Run& run, Json lookup) {
    if (run.input.customFieldsByMember.empty()) co_return;
    size_t position = 0;
    for (const Json& member : run.input.members) {
        ++position;
        const auto florId = idOf(member);
        if (!florId) continue;
        const auto values = run.input.customFieldsByMember.find(*florId);
        if (values == run.input.customFieldsByMember.end() || values->second.empty()) continue;
        Json collected = Json::object();
        for (const Json& value : values->second) {
            const Json* raw = findKey(value, "value");
            // An empty value is no value, whatever its field's kind would make of it.
            if (raw == nullptr || raw->is_null() ||
                (raw->is_string() && trimmed(raw->get<std::string>()).empty())) {
                continue;
            }
            const std::string label = lower(trimmedText(value, "label"));
            if (label.empty()) {
                // No label, so no field to file it under: listed rather than lost unseen.
                m_skipped.push_back({"members", position, *florId,
                                     importing::SkipReason::UnknownField, "",
                                     "value of a field without a label"});
                continue;
            }
            if (!lookup.contains(label)) continue;
            const Json& def = lookup[label];
            const std::string text =
                importing::fieldValueText(*raw, def["kind"].get<std::string>());
            if (!text.empty()) collected[def["id"].get<std::string>()] = text;
        }
        const std::string nodeId = "flor_" + *florId;
        const GraphNode* node = m_store->findNode(nodeId);
        if (collected.empty() || node == nullptr) continue;
        Json props = node->properties.copy();
        props["customFields"] = collected;
        m_store->upsertNode(GraphNode(nodeId, NodeType::Member, std::move(props)));
        Json atoms = Json::object();
        for (const auto& [id, text] : collected.items()) atoms["customFields." + id] = text;
        auto recording = run.recorder.writeFieldAtoms(std::move(atoms), AtomProvenance::FlorApi,
                                                      run.recordTime(member), *m_store, nodeId,
                                                      FieldAtomTargetType::Member);
        (void)co_await std::move(recording);
    }
}

QCoro::Task<void> FloralityImporter::importStatuses(Run& run) {
    for (const auto& [memberId, statuses] : run.input.statusesByMember) {
        const std::string nodeId = "flor_" + memberId;
        const GraphNode* node = m_store->findNode(nodeId);
        if (node == nullptr) continue;
        Json kept = Json::array();
        for (const Json& status : statuses) {
            if (textOf(status, "targetKind").value_or("") != "member") continue;
            Json reduced = Json::object();
            for (const char* key : {"name", "icon", "iconType", "colour", "definitionId"}) {
                if (const Json* value = findKey(status, key)) reduced[key] = *value;
            }
            kept.push_back(std::move(reduced));
        }
        if (kept.empty()) continue;
        Json props = node->properties.copy();
        props["florStatuses"] = kept;
        m_store->upsertNode(GraphNode(nodeId, NodeType::Member, std::move(props)));
        auto recording = run.recorder.writeFieldAtoms(
            Json{{"florStatuses", kept}}, AtomProvenance::FlorApi, run.runTime, *m_store, nodeId,
            FieldAtomTargetType::Member);
        (void)co_await std::move(recording);
    }
}

QCoro::Task<void> FloralityImporter::importEntries(Run& run) {
    std::set<std::string> seen;
    std::vector<const Json*> all;
    for (const auto& [memberId, entries] : run.input.entriesByMember) {
        for (const Json& entry : entries) all.push_back(&entry);
    }
    for (const Json& entry : run.input.entries) all.push_back(&entry);
    size_t position = 0;
    for (const Json* entry : all) {
        ++position;
        const auto id = idOf(*entry);
        if (!id) {
            m_skipped.push_back({"entries", position, "", importing::SkipReason::MissingId, ""});
            continue;
        }
        if (!seen.insert(*id).second) continue;
        const std::string nodeId = "flor_entry_" + *id;
        std::vector<std::string> memberIds;
        for (const Json& member : listAt(*entry, "members")) {
            if (auto memberId = idOf(member, "id")) memberIds.push_back("flor_" + *memberId);
        }
        std::string joined;
        for (const std::string& m : memberIds) joined += (joined.empty() ? "" : ",") + m;
        Json fields = Json::object();
        fields["title"] = trimmedText(*entry, "title");
        fields["content"] = textOf(*entry, "content").value_or("");
        const Json* created = findKey(*entry, "createdAt");
        fields["createdAt"] = created && !created->is_null() ? *created : Json(run.runTime);
        const Json* updated = findKey(*entry, "updatedAt");
        fields["updatedAt"] = updated ? *updated : Json(nullptr);
        fields["memberIds"] = joined;
        Json props = fields;
        props["florEntryId"] = *id;
        m_store->upsertNode(GraphNode(nodeId, NodeType::JournalEntry, std::move(props)));
        auto recording = run.recorder.writeFieldAtoms(
            std::move(fields), AtomProvenance::FlorApi, run.runTime, *m_store, nodeId,
            FieldAtomTargetType::JournalEntry, /*skipNulls=*/true);
        (void)co_await std::move(recording);
    }
}

QCoro::Task<void> FloralityImporter::importSessions(Run& run) {
    if (run.input.frontHistory.empty()) co_return;
    const int64_t observedAt = m_clock->nowMs();
    size_t count = 0;
    for (const Json& item : run.input.frontHistory) {
        if (++count % kYieldEvery == 0 || run.budget.exhausted()) co_await run.budget.yieldNow();
        const Json* session = findKey(item, "session");
        if (session == nullptr || !session->is_object()) {
            m_skipped.push_back({"frontHistory", count, "", importing::SkipReason::NotARecord, ""});
            continue;
        }
        const auto id = idOf(*session);
        const auto memberId = idOf(*session, "memberId");
        const Json* started = findKey(*session, "startedAt");
        const std::optional<int64_t> start =
            started ? importing::coerceJsonInt(*started) : std::nullopt;
        if (!id || !memberId || !start) {
            importing::ImportSkip skip{"frontHistory", count, id.value_or(""),
                                       importing::SkipReason::MissingId, ""};
            if (id && !memberId) skip.reason = importing::SkipReason::UnknownMember;
            if (id && memberId) {
                skip.reason = importing::SkipReason::UnreadableTime;
                skip.detail = "startedAt";
            }
            m_skipped.push_back(std::move(skip));
            continue;
        }
        const Json* ended = findKey(*session, "endedAt");
        const std::optional<int64_t> end = ended ? importing::coerceJsonInt(*ended) : std::nullopt;
        const std::string rowId = "flor_sess_" + *id;
        Json row = Json::object();
        row["_id"] = rowId;
        row["member"] = "flor_" + *memberId;
        row["startTime"] = *start;
        if (end) row["endTime"] = *end;
        row["live"] = !end.has_value();
        row["lastOperationTime"] = end.value_or(*start);
        if (auto note = textOf(*session, "note"); note && !note->empty())
            row["customStatus"] = *note;

        graph::SwitchAtom atom;
        atom.id = std::string(graph::switchAtomIdPrefix(graph::AtomKind::SpFront)) + rowId;
        atom.kind = graph::AtomKind::SpFront;
        atom.provenance = AtomProvenance::FlorApi;
        atom.sourceId = rowId;
        atom.observedAt = observedAt;
        atom.sourceRev = end.value_or(*start);
        atom.payload = importing::withoutReservedKeys(std::move(row));
        atom.deviceId = run.deviceId;
        m_store->upsertNode(atom.toNode());
    }
    fronts::DerivationContext context;
    context.nowMs = m_clock->nowMs();
    context.deviceId = run.deviceId;
    auto deriving = fronts::rederiveFrontState(m_store, std::move(context));
    co_await std::move(deriving);
}

void FloralityImporter::attachSystemExtras(Run& run, const std::optional<std::string>& systemId) {
    if (!systemId) return;
    Json extras = Json::object();
    if (run.input.statusDefinitions) {
        extras["florStatusDefinitions"] = Json(*run.input.statusDefinitions);
    }
    if (run.input.terminology) extras["florTerminology"] = *run.input.terminology;
    if (run.input.appearance) extras["florAppearance"] = *run.input.appearance;
    if (run.input.privacyBuckets) {
        extras["florPrivacyBuckets"] = Json(*run.input.privacyBuckets);
    }
    if (run.input.groupTree) extras["florGroupTree"] = *run.input.groupTree;
    const GraphNode* node = m_store->findNode(*systemId);
    if (extras.empty() || node == nullptr) return;
    Json props = node->properties.copy();
    for (auto& [key, value] : extras.items()) props[key] = value;
    m_store->upsertNode(GraphNode(*systemId, NodeType::System, std::move(props)));
}

}  // namespace tambrel::services
