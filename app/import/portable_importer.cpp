/*
 * Writes a portable document into the graph store as nodes, edges and the atoms that record where
 * each value came from. The whole document is checked before the first write, so a refused one
 * leaves the store as it was. One Run then carries the shared state through the steps in a fixed
 * order: system, members, groups, notes, front periods. Later steps link to nodes of earlier ones
 * through ids computed from the record ids, not looked up. Front periods become atoms first, and
 * the front state is derived from them at the end. Records left out or changed gather in the Run's
 * skip list and go back with the result.
 */
#include "import/portable_importer.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "images/image_asset.h"
#include "images/image_asset_store.h"
#include "images/image_date_time.h"
#include "images/image_format.h"
#include "images/image_transcode.h"
#include "import/sp_shaped_importer.h"

namespace tambrel::importing {
namespace {

using exporting::GmEnvelope;
using exporting::GmMember;
using exporting::GmWarningSeverity;
using exporting::PortableDocumentReader;
using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using images::ImageAsset;
using images::ImageFormat;

// Counted in front atoms over the whole document, not per period.
constexpr size_t kYieldEvery = 500;

Json textOrEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// The raw records of one of the document's lists, by id (the first of an id wins).
std::unordered_map<std::string, const Json*> rawById(const Json& document, const char* list) {
    // The values point into the document passed in, so it must outlive the map and stay unchanged
    // while the map is used.
    std::unordered_map<std::string, const Json*> out;
    const auto it = document.find(list);
    if (it == document.end() || !it->is_array()) return out;
    for (const Json& record : *it) {
        if (!record.is_object()) continue;
        const auto id = record.find("id");
        if (id != record.end() && id->is_string()) out.try_emplace(id->get<std::string>(), &record);
    }
    return out;
}

// An empty optional compares unequal to each text, so a missing type ends at Png just as an
// unlisted one does.
ImageFormat formatOfMime(const std::optional<std::string>& mime) {
    if (mime == "image/jpeg") return ImageFormat::Jpeg;
    if (mime == "image/webp") return ImageFormat::Webp;
    if (mime == "image/avif") return ImageFormat::Avif;
    if (mime == "image/heic") return ImageFormat::Heic;
    return ImageFormat::Png;
}

// The custom-front flag: the member's extensions, under the producer's app id, hold an object
// whose "isCustomFront" or "isDissociativeState" is true.
bool isCustomFrontRecord(const GmMember& member, const std::string& appId) {
    const Json& extensions = member.extensions();
    const auto it = extensions.find(appId);
    if (it == extensions.end() || !it->is_object()) return false;
    for (const char* key : {"isCustomFront", "isDissociativeState"}) {
        const auto flag = it->find(key);
        // Only a real boolean counts: the text "true" or the number 1 leaves the member an
        // ordinary one.
        if (flag != it->end() && flag->is_boolean() && flag->get<bool>()) return true;
    }
    return false;
}

// A record the reader dropped, placed by its warning's pointer ("/front_periods/1").
ImportSkip droppedRecord(const exporting::GmWarning& warning) {
    ImportSkip s;
    s.reason = SkipReason::UnreadableRecord;
    s.detail = "(" + warning.message + ")";
    const std::string pointer = warning.pointer.value_or(std::string());
    // The search starts at 1 to pass the leading slash. For "/front_periods/1" it finds index 14,
    // so the section is the 13 characters of "front_periods". An empty pointer gives npos.
    const size_t slash = pointer.find('/', 1);
    s.section = pointer.substr(pointer.empty() ? 0 : 1,
                               slash == std::string::npos ? std::string::npos : slash - 1);
    // A warning without a pointer is listed under its code, so that the entry still has a heading.
    if (s.section.empty()) s.section = warning.code;
    if (slash != std::string::npos) {
        // When no further slash follows, find gives npos and the length stays far larger than the
        // text, so substr takes the rest. "/members/4/name" gives "4" as well.
        const std::string index =
            pointer.substr(slash + 1, pointer.find('/', slash + 1) - slash - 1);
        if (!index.empty() && index.find_first_not_of("0123456789") == std::string::npos) {
            // Pointers count from 0 and the skip list from 1, so "/front_periods/1" is listed as
            // #2.
            s.position = static_cast<size_t>(std::stoull(index)) + 1;
        }
    }
    return s;
}

// Throws, so the code after a call runs only when the condition that led to it did not hold.
void refuse(const char* sentence) { throw FormatError(QString::fromUtf8(sentence)); }

// Refuses a document that does not hold exactly one system whose records all point at it and at
// each other. Nothing is written before this has passed.
void checkDocument(const GmEnvelope& doc) {
    // This has to come first: the next line takes the front of the list, which is undefined on an
    // empty one.
    if (doc.systems.size() != 1) refuse(kPortableOneSystem);
    const std::string& systemId = doc.systems.front().id;
    // Both sets hold views into the ids of the document, which stay valid because the document is
    // const here and outlives the call.
    std::unordered_set<std::string_view> members;
    std::unordered_set<std::string_view> groups;
    for (const auto& m : doc.members) {
        if (!members.insert(m.id).second) refuse(kPortableDuplicateIds);
    }
    for (const auto& g : doc.groups) {
        if (!groups.insert(g.id).second) refuse(kPortableDuplicateIds);
    }
    // References are checked only once both sets are full, so a group may name a parent that
    // stands later in the list.
    for (const auto& m : doc.members) {
        if (m.systemId != systemId) refuse(kPortableUnresolved);
    }
    for (const auto& g : doc.groups) {
        if (g.systemId != systemId || (g.parentGroupId && !groups.contains(*g.parentGroupId))) {
            refuse(kPortableUnresolved);
        }
    }
    for (const auto& link : doc.groupMemberships) {
        if (!members.contains(link.memberId) || !groups.contains(link.groupId)) {
            refuse(kPortableUnresolved);
        }
    }
    for (const auto& period : doc.frontPeriods) {
        if (period.systemId != systemId) refuse(kPortableUnresolved);
        for (const auto& a : period.assignments) {
            if (!members.contains(a.memberId)) refuse(kPortableUnresolved);
        }
    }
    for (const auto& note : doc.notes) {
        if (note.systemId != systemId ||
            (note.authorMemberId && !members.contains(*note.authorMemberId))) {
            refuse(kPortableUnresolved);
        }
    }
}

// The size of a decoded picture. Width and height mean something only when ok is true.
struct Decoded {
    bool ok = false;
    int64_t width = 0;
    int64_t height = 0;
};

// Works on the bytes alone and touches no shared state, because the importer runs it on a pool
// thread. Bytes of no known format are turned away before the costlier decoding, and a picture
// that fails to decode also comes back with ok false.
Decoded decodeSize(const std::string& bytes) {
    Decoded out;
    if (!images::sniffImageFormat(bytes)) return out;
    const std::optional<images::RgbaImage> frame = images::decodeFirstFrame(bytes);
    if (!frame) return out;
    out.ok = true;
    out.width = frame->width;
    out.height = frame->height;
    return out;
}

}  // namespace

// Joins the four parts with slashes and encodes them as base64url without padding, so the id is
// made of letters, digits, "-" and "_". For example "a", "s", "k" and "r" give "a/s/k/r" and then
// "ps_YS9zL2svcg". The same record gets the same id in each import, which is what lets a second
// import update a node instead of adding one.
std::string portableNodeId(std::string_view appId, std::string_view systemId, std::string_view kind,
                           std::string_view recordId) {
    QByteArray raw;
    // The 3 is for the slashes between the four parts.
    raw.reserve(
        static_cast<qsizetype>(appId.size() + systemId.size() + kind.size() + recordId.size() + 3));
    raw.append(appId.data(), static_cast<qsizetype>(appId.size()));
    raw.append('/');
    raw.append(systemId.data(), static_cast<qsizetype>(systemId.size()));
    raw.append('/');
    raw.append(kind.data(), static_cast<qsizetype>(kind.size()));
    raw.append('/');
    raw.append(recordId.data(), static_cast<qsizetype>(recordId.size()));
    const QByteArray encoded =
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return "ps_" + encoded.toStdString();
}

// The atom's id depends on the source id alone, so writing the same source again lands on the same
// atom. Optional fields that are empty leave no key in the payload.
graph::SwitchAtom writeAmpersandFrontAtom(const AmpersandFrontAtomFields& fields,
                                          graph::InMemoryGraphStore& store,
                                          const std::string& deviceId) {
    graph::SwitchAtom atom;
    atom.id = ampersandAtomId(fields.sourceId);
    atom.kind = graph::AtomKind::AmpersandFront;
    atom.provenance = fields.provenance;
    atom.sourceId = fields.sourceId;
    atom.observedAt = fields.observedAt;
    // The revision is the start of the front, not the export time that the field and edge atoms of
    // a document carry.
    atom.sourceRev = fields.startMs;
    atom.deviceId = deviceId;
    Json payload = Json::object();
    payload["member"] = fields.memberNodeId;
    payload["startTime"] = fields.startMs;
    // A front still running has no "endTime" key at all, rather than a null.
    if (fields.endMs) payload["endTime"] = *fields.endMs;
    payload["isMainFronter"] = fields.isMainFronter;
    if (fields.customStatus && !fields.customStatus->empty()) {
        payload["customStatus"] = *fields.customStatus;
    }
    if (fields.influencing && !fields.influencing->empty()) {
        payload["influencing"] = *fields.influencing;
    }
    atom.payload = std::move(payload);
    store.upsertNode(atom.toNode());
    return atom;
}

// Loads the full list of assets and scans it for the id. Both parameters are taken by value, so
// they live in the coroutine while it waits for the load, whatever the caller does with its own.
QCoro::Task<std::optional<ImageAsset>> findImageAsset(
    std::shared_ptr<images::ImageAssetStore> images, std::string assetId) {
    auto loading = images->load();
    std::vector<ImageAsset> assets = co_await std::move(loading);
    for (ImageAsset& asset : assets) {
        if (asset.id == assetId) {
            std::optional<ImageAsset> found = std::move(asset);
            co_return found;
        }
    }
    co_return std::nullopt;
}

// The state of one apply: the checked document, its producer, provenance and revision.
struct PortableImporter::Run {
    PortableImporter* owner;
    PortableDocumentReader reader;
    // Refers into the reader above, so it must stay declared after it: members are initialised in
    // declaration order, and the ones below read from doc in turn. For the same reason a Run must
    // not be copied or moved, as the reference would still point into the old one.
    const GmEnvelope& doc;
    std::string appId;
    std::string systemRecordId;
    graph::AtomProvenance provenance;
    int64_t revision;
    int64_t nowMs;
    std::string deviceId;
    graph::AtomRecorder recorder;
    ImportSkips skipped;

    Run(PortableImporter* o, PortableDocumentReader r)
        : owner(o),
          reader(std::move(r)),
          doc(reader.envelope()),
          appId(doc.producer.appId),
          systemRecordId(doc.systems.empty() ? std::string() : doc.systems.front().id),
          provenance(provenanceForPortableApp(appId)),
          revision(0),
          nowMs(o->m_clock->nowMs()),
          recorder(*o->m_deviceIds, *o->m_clock) {
        // A document without an export time takes the time of this run, so importing it again
        // later gives a different revision.
        revision = doc.exportedAt.value_or(nowMs);
    }

    [[nodiscard]] std::string nodeId(std::string_view kind, std::string_view record) const {
        return portableNodeId(appId, systemRecordId, kind, record);
    }

    // Merges the given properties over those of a live node with the same id, so keys that the
    // import does not name survive. Field atoms are written for the given properties only, not for
    // the ones that were already there.
    QCoro::Task<void> upsert(std::string id, NodeType type, Json props) {
        graph::InMemoryGraphStore& store = *owner->m_store;
        auto looking = graph::nodeByIdAsync(store, id);
        const std::optional<GraphNode> existing = co_await std::move(looking);
        // A tombstoned node starts again from nothing, so its old values do not come back with it.
        Json merged =
            existing && !existing->isTombstoned() ? existing->properties.copy() : Json::object();
        // The merge has to read props before they are moved into the recorder below.
        for (auto it = props.begin(); it != props.end(); ++it) merged[it.key()] = it.value();
        store.upsertNode(GraphNode(id, type, std::move(merged)));
        // A node type that has no field-atom target of its own is recorded under Member.
        const auto target = graph::fieldAtomTargetTypeFromName(graph::nodeTypeName(type));
        auto writing =
            recorder.writeFieldAtoms(std::move(props), provenance, revision, store, std::move(id),
                                     target.value_or(graph::FieldAtomTargetType::Member));
        co_await std::move(writing);
    }

    // Writes the edge and then the atom that records it. The edge id is built from the type and
    // both ends, so linking the same pair again meets the same edge instead of adding a second.
    QCoro::Task<void> link(EdgeType type, std::string from, std::string to) {
        graph::InMemoryGraphStore& store = *owner->m_store;
        std::string id = "portable_";
        id += graph::edgeTypeName(type);
        id += "_" + from + "_" + to;
        store.upsertEdge(GraphEdge(std::move(id), from, to, type, Json::object()));
        auto recording = recorder.recordEdgeAtom(type, std::move(from), std::move(to), true,
                                                 provenance, revision, store);
        co_await std::move(recording);
    }

    // Lists the picture as skipped; the member it belongs to is still imported, only without a
    // local picture.
    void skipAsset(const std::string& ref, const char* why) {
        ImportSkip s;
        s.section = "assets";
        s.recordId = ref;
        s.reason = SkipReason::UnreadableRecord;
        s.detail = why;
        skipped.push_back(std::move(s));
    }

    // The local path of the member's avatar once stored, or none (no picture, or one skipped).
    QCoro::Task<std::optional<std::string>> avatar(const GmMember& member,
                                                   const std::string& memberNodeId) {
        // Without an image store no pictures are kept, and none is listed as skipped.
        if (!owner->m_images || !member.avatarAssetId) co_return std::nullopt;
        const std::string& ref = *member.avatarAssetId;
        if (!isSafePortableAssetId(ref)) {
            skipAsset(ref, "(unsafe file name)");
            co_return std::nullopt;
        }
        const exporting::GmAsset* record = nullptr;
        for (const auto& asset : doc.assets) {
            if (asset.id == ref) {
                record = &asset;
                break;
            }
        }
        if (record != nullptr) {
            // Both the uri and the file name are checked. Web and data addresses are exempt
            // because slashes and dots are ordinary parts of them; for the rest, "../a.png",
            // "/a.png" and a path with a backslash are refused.
            for (const auto& path : {record->uri, record->filename}) {
                if (path && !path->starts_with("https:") && !path->starts_with("http:") &&
                    !path->starts_with("data:") &&
                    (path->find("..") != std::string::npos || path->starts_with('/') ||
                     path->find('\\') != std::string::npos)) {
                    skipAsset(ref, "(path outside the document's folder)");
                    co_return std::nullopt;
                }
            }
        }
        std::optional<std::string> bytes = reader.assetBytes(ref);
        // A picture whose bytes the reader cannot give is left out without an entry in the skip
        // list.
        if (!bytes) co_return std::nullopt;
        // The hash covers the member's node id and the bytes. The same picture on the same member
        // is therefore found again, while two members sharing a picture get an asset each, as an
        // asset names a single owner.
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(
            QByteArrayView(memberNodeId.data(), static_cast<qsizetype>(memberNodeId.size())));
        hash.addData(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
        const std::string id = hash.result().toHex().toStdString();

        // Looking first lets a repeated import reuse the stored file without decoding or writing
        // it again.
        auto finding = findImageAsset(owner->m_images, id);
        if (std::optional<ImageAsset> stored = co_await std::move(finding)) {
            std::optional<std::string> path = stored->localPath;
            co_return path;
        }
        // Decoding runs on the thread pool so that a large picture does not block this thread. The
        // task gets its own copy of the bytes, as they are still needed here for storing.
        auto decoding = QtConcurrent::run(decodeSize, *bytes);
        const Decoded decoded = co_await std::move(decoding);
        if (!decoded.ok) {
            skipAsset(ref, "(not a picture)");
            co_return std::nullopt;
        }
        ImageAsset asset;
        asset.id = id;
        asset.ownerType = "member";
        asset.ownerId = memberNodeId;
        asset.role = images::ImageRole::Avatar;
        asset.format = formatOfMime(record != nullptr ? record->mimeType : std::nullopt);
        asset.qualityMode = images::ImageQualityMode::Lossless;
        asset.metadataStripped = false;
        asset.width = decoded.width;
        asset.height = decoded.height;
        // The size must be read before the bytes are moved into putAsset.
        asset.bytes = static_cast<int64_t>(bytes->size());
        asset.createdAt = images::ImageDateTime::nowLocal();
        asset.isPrimary = true;
        auto putting = owner->m_images->putAsset(std::move(asset), std::move(*bytes));
        const ImageAsset stored = co_await std::move(putting);
        std::optional<std::string> path = stored.localPath;
        co_return path;
    }

    // Returns the id of the node that the members are linked to. A system already in the store
    // keeps its id, name and description, and only the source document is added to it; a new node
    // is made only when there is none.
    QCoro::Task<std::string> writeSystem() {
        graph::InMemoryGraphStore& store = *owner->m_store;
        const auto& system = doc.systems.front();
        // App id and system id are part of the key, so documents from different sources lie side
        // by side on one system node, and a repeated import replaces its own entry.
        const std::string key = "portableSource:" + appId + ":" + system.id;
        Json props = Json::object();
        std::string id;
        if (const std::optional<GraphNode> existing = store.systemNode()) {
            id = existing->id;
        } else {
            id = nodeId("systems", system.id);
            props["name"] = system.name;
            props["username"] = system.name;
            props["desc"] = textOrEmpty(system.description);
        }
        props[key] = reader.document();
        auto writing = upsert(id, NodeType::System, std::move(props));
        co_await std::move(writing);
        co_return id;
    }

    // Stores the picture, builds the properties, writes the node and links it to the system, one
    // member at a time in document order.
    QCoro::Task<void> writeMembers(const std::string& systemNode) {
        const auto raw = rawById(reader.document(), "members");
        size_t position = 0;
        for (const GmMember& m : doc.members) {
            ++position;
            const bool customFront = isCustomFrontRecord(m, appId);
            const std::string id = nodeId("members", m.id);
            auto storing = avatar(m, id);
            const std::optional<std::string> localPath = co_await std::move(storing);
            Json refs = Json::array();
            for (const auto& ref : m.sourceRefs) refs.push_back(ref.toJson());
            const auto avatarUrl =
                m.avatarAssetId ? portableAvatarUrl(doc, *m.avatarAssetId) : std::nullopt;
            // A member without a name gets one the user can tell apart and change, made from
            // the id its source gave it.
            std::string name = m.name;
            // The position counts from 1 and advances for each member, so it matches the place in
            // the file.
            if (isBlankName(name)) {
                // Prefers the id of the first source reference and falls back to the document's
                // own id when there is no reference or its id is empty.
                const std::string sourceId =
                    !m.sourceRefs.empty() && !m.sourceRefs.front().id.empty()
                        ? m.sourceRefs.front().id
                        : m.id;
                name = nameForUnnamed(sourceId);
                ImportSkip changed;
                changed.section = "members";
                changed.position = position;
                changed.recordId = m.id;
                changed.reason = SkipReason::Unnamed;
                changed.detail = name;
                skipped.push_back(std::move(changed));
            }
            Json p = Json::object();
            p["name"] = std::move(name);
            p["displayName"] = textOrEmpty(m.displayName);
            p["desc"] = textOrEmpty(m.description);
            // These extra keys have to be set before the conversion further down, which takes the
            // properties as those of a custom front.
            if (customFront) {
                p["description"] = textOrEmpty(m.description);
                p["colorHex"] = textOrEmpty(m.color);
                p["memberIds"] = Json::array();
            }
            p["pronouns"] = textOrEmpty(m.pronouns);
            p["color"] = textOrEmpty(m.color);
            p["birthday"] = textOrEmpty(m.birthday);
            p["archived"] = m.archived;
            p["friendVisible"] = false;
            // An address the import does not keep is written as null and so replaces an earlier
            // one. The local path below is left out instead, so the merge in upsert keeps a path
            // from an earlier import.
            p["avatarUrl"] = avatarUrl ? Json(*avatarUrl) : Json(nullptr);
            if (localPath) p["localAvatarPath"] = *localPath;
            p["source_refs"] = std::move(refs);
            // at throws when the raw list has no record with this id, so this relies on the reader
            // keeping the ids exactly as the document has them.
            p["portableRecord"] = *raw.at(m.id);
            // A custom front is kept as the custom fronts made here are, a member record of the
            // custom-front kind: the front history, the deck and the member lookups find it as
            // one now, and the next start has nothing left to convert.
            if (customFront) {
                p = graph::convertCustomFrontToMember(
                        GraphNode(id, NodeType::CustomFront, std::move(p)))
                        .properties.copy();
            }
            auto writing = upsert(id, NodeType::Member, std::move(p));
            co_await std::move(writing);
            // Comes after the member is written, so both ends of the edge are in the store when it
            // is added.
            auto linking = link(EdgeType::HasMember, systemNode, id);
            co_await std::move(linking);
        }
    }

    // Groups become tags in three passes: the nodes, the links to parents, the memberships. It
    // must run after writeMembers, whose nodes the memberships start from.
    QCoro::Task<void> writeGroups() {
        const auto raw = rawById(reader.document(), "groups");
        for (const auto& g : doc.groups) {
            Json p = Json::object();
            p["label"] = g.name;
            // The parent is kept twice, as a property here and as a ChildOf edge in the next loop.
            // The id can be computed before the parent is written, because it depends only on the
            // record id.
            p["parentId"] =
                g.parentGroupId ? Json(nodeId("groups", *g.parentGroupId)) : Json(nullptr);
            p["importSource"] = appId;
            p["description"] = textOrEmpty(g.description);
            p["color"] = textOrEmpty(g.color);
            p["portableRecord"] = *raw.at(g.id);
            auto writing = upsert(nodeId("groups", g.id), NodeType::Tag, std::move(p));
            co_await std::move(writing);
        }
        // A separate pass, since a child may stand before its parent in the list and its edge
        // would otherwise point at a node not yet written.
        for (const auto& g : doc.groups) {
            if (!g.parentGroupId) continue;
            auto linking =
                link(EdgeType::ChildOf, nodeId("groups", g.id), nodeId("groups", *g.parentGroupId));
            co_await std::move(linking);
        }
        for (const auto& membership : doc.groupMemberships) {
            auto linking = link(EdgeType::TaggedWith, nodeId("members", membership.memberId),
                                nodeId("groups", membership.groupId));
            co_await std::move(linking);
        }
    }

    // Notes become journal entries. A note without an author gets an empty text in memberIds, and
    // one with an author gets that member's node id as a plain text, not a list.
    QCoro::Task<void> writeNotes() {
        const auto raw = rawById(reader.document(), "notes");
        for (const auto& n : doc.notes) {
            Json p = Json::object();
            p["title"] = textOrEmpty(n.title);
            p["content"] = textOrEmpty(n.body);
            // Without a time of its own the note takes the export time, or the time of the run
            // when the document has none.
            p["createdAt"] = n.createdAt.value_or(revision);
            p["updatedAt"] = n.updatedAt ? Json(*n.updatedAt) : Json(nullptr);
            p["memberIds"] = n.authorMemberId ? nodeId("members", *n.authorMemberId) : "";
            p["portableRecord"] = *raw.at(n.id);
            auto writing = upsert(nodeId("notes", n.id), NodeType::JournalEntry, std::move(p));
            co_await std::move(writing);
        }
    }

    // Yields to the event loop every few hundred atoms, so a long history never holds the UI
    // thread for more than a frame or so.
    QCoro::Task<void> writeFrontPeriods() {
        graph::InMemoryGraphStore& store = *owner->m_store;
        size_t written = 0;
        size_t position = 0;
        for (const auto& period : doc.frontPeriods) {
            ++position;
            // An end before the start would become a period of no length at the wrong place;
            // the document does not say which of the two times is wrong.
            if (period.endedAt && *period.endedAt < period.startedAt) {
                ImportSkip left;
                left.section = "front_periods";
                left.position = position;
                left.recordId = period.id;
                left.reason = SkipReason::EndsBeforeStart;
                skipped.push_back(std::move(left));
                continue;
            }
            // A period gives one atom per assigned member, all with the same times and status.
            for (const auto& a : period.assignments) {
                // Counts atoms across periods, so the pause comes at the 500th, the 1000th and so
                // on, even if each period has one member. The zero sleep hands control to the
                // event loop once.
                if (++written % kYieldEvery == 0) {
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                }
                AmpersandFrontAtomFields f;
                f.customStatus = period.status;
                f.endMs = period.endedAt;
                f.isMainFronter = a.frontRole == "primary";
                f.memberNodeId = nodeId("members", a.memberId);
                f.provenance = provenance;
                // The member is part of the source id, because two members of one period would
                // otherwise share an atom id and the second would overwrite the first.
                f.sourceId = nodeId("periods", period.id + "/" + a.memberId);
                f.startMs = period.startedAt;
                // Read once when the run began, so the atoms of one import share the same time.
                f.observedAt = nowMs;
                writeAmpersandFrontAtom(f, store, deviceId);
            }
        }
    }
};

// The device identity and the clock are kept as plain pointers and must outlive the importer. The
// image store may be null, in which case no pictures are stored.
PortableImporter::PortableImporter(std::shared_ptr<images::ImageAssetStore> images,
                                   std::shared_ptr<graph::InMemoryGraphStore> store,
                                   graph::DeviceIdentity& deviceIds, const Clock& clock)
    : m_images(std::move(images)),
      m_store(std::move(store)),
      m_deviceIds(&deviceIds),
      m_clock(&clock) {}

// Checks, then writes in the order the links need. The run keeps a pointer to this importer, so
// the importer must stay alive until the task has finished.
QCoro::Task<PortableImportResult> PortableImporter::apply(PortableDocumentReader reader) {
    // Must stay ahead of the Run and the writes: a document refused halfway would leave part of
    // itself in the store.
    checkDocument(reader.envelope());
    Run run(this, std::move(reader));
    for (const auto& warning : run.doc.warnings) {
        // Warnings of other severities are not listed, as only a dropped record is missing from
        // the import.
        if (warning.severity == GmWarningSeverity::Dropped)
            run.skipped.push_back(droppedRecord(warning));
    }
    auto device = m_deviceIds->deviceIdOrUnknown();
    // Has to be set before the front atoms are written, as they carry it, and the derivation below
    // uses it too.
    run.deviceId = co_await std::move(device);

    auto system = run.writeSystem();
    const std::string systemNode = co_await std::move(system);
    auto members = run.writeMembers(systemNode);
    co_await std::move(members);
    auto groups = run.writeGroups();
    co_await std::move(groups);
    auto notes = run.writeNotes();
    co_await std::move(notes);
    auto periods = run.writeFrontPeriods();
    co_await std::move(periods);
    // Runs only after the last atom is written, since the fronts are computed from the atoms in
    // the store. It gets the time the atoms were stamped with, so both agree on what now is.
    if (!run.doc.frontPeriods.empty()) {
        fronts::DerivationContext context;
        context.nowMs = run.nowMs;
        context.deviceId = run.deviceId;
        auto deriving = fronts::rederiveFrontState(m_store, std::move(context));
        co_await std::move(deriving);
    }
    PortableImportResult result;
    // Built from the store after the writes, not from the document.
    result.members = SpShapedImporter::build(*m_store);
    result.skipped = std::move(run.skipped);
    co_return result;
}

// Text that does not parse and JSON that is not an object are refused with the same sentence. The
// view is read only before the first co_await, but the importer is held by reference and must live
// until the task ends.
QCoro::Task<PortableImportResult> applyPortableDocument(PortableImporter& importer,
                                                        std::string_view jsonText) {
    Json document;
    try {
        document = parseJson(jsonText);
    } catch (const FormatError&) {
        refuse(kPortableNotAnObject);
    }
    if (!document.is_object()) refuse(kPortableNotAnObject);
    auto applying = importer.apply(PortableDocumentReader::fromMap(std::move(document)));
    PortableImportResult result = co_await std::move(applying);
    co_return result;
}

QCoro::Task<PortableImportResult> importPortableDocument(
    std::shared_ptr<graph::InMemoryGraphStore> store, Json document,
    std::shared_ptr<images::ImageAssetStore> images, graph::DeviceIdentity& deviceIds,
    const Clock& clock, exporting::AssetOverrides overrides) {
    if (!document.is_object()) refuse(kPortableNotAnObject);
    // The importer lives in this coroutine, so it stays alive for as long as apply runs. The
    // caller has to keep only the device identity and the clock alive.
    PortableImporter importer(std::move(images), std::move(store), deviceIds, clock);
    auto applying = importer.apply(PortableDocumentReader::create(document, std::move(overrides)));
    PortableImportResult result = co_await std::move(applying);
    co_return result;
}

}  // namespace tambrel::importing
