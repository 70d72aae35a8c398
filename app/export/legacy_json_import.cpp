/*
 * Replaces the store's contents with those of an older JSON backup made of named sections, and
 * returns the member roster built from the result. A document with an object under "graph" is
 * handed to importAppJson instead. For the rest, SectionReader walks the sections in a fixed order
 * and turns them into a flat list of steps, reading values through Fields, which throws
 * AppJsonImportError for a value of the wrong kind. The importer then clears the store and replays
 * the list, awaiting each recorded atom or switch before the next step and yielding at intervals.
 */
#include "export/legacy_json_import.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "export/app_archive.h"
#include "fronts/front_service.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/pk_id.h"
#include "graph/provenance_atoms.h"
#include "journal/journal_records.h"
#include "journal/space_writes.h"

namespace tambrel::exporting {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

// Used by hasSections to recognise a document without a "format" key. The reader's methods spell
// the keys out again, so a new section needs an entry here as well as a method there.
constexpr const char* kSections[] = {"system",       "members",        "tags",  "customFields",
                                     "frontHistory", "journalEntries", "spaces"};
// Counted in steps, not records: a member under a system makes at least three, for progress, node
// and membership edge.
constexpr size_t kYieldEvery = 500;

// The import is read in full before the store is touched: every record becomes one step, in the
// order the store must see them, and only a document that reads without a fault is written.
struct NodeStep {
    // Spent once its step has run with recordAtoms set, because the node is then moved into the
    // recorder.
    GraphNode node;
    bool recordAtoms = false;
};
// recordAtom is set for membership, tag parent and tagging edges. Edges of fronts and messages are
// written to the store without an atom.
struct EdgeStep {
    GraphEdge edge;
    bool recordAtom = false;
};
// Queued right after the node of its front event, so the event is in the store when the switch is
// recorded.
struct SwitchStep {
    fronts::SwitchRecord record;
};
// Being a step, a report goes out when the writing reaches it, not while the document is read.
// Only readMembers queues these, so the numbers count member elements and later sections run after
// the last report.
struct ProgressStep {
    size_t done = 0;
    size_t total = 0;
};
using Step = std::variant<NodeStep, EdgeStep, SwitchStep, ProgressStep>;

// Where a value was read, so that a value of the wrong kind can be named in the sentence.
struct Where {
    const char* section;
    size_t entry = 0;              // 1-based; 0 for the section itself
    const char* within = nullptr;  // the entry's list the value sits in ("messages", "votes")
    size_t withinEntry = 0;
};

// Builds the place from the inside out. Entry 2 of "spaces" with message 3 and key "createdAt"
// gives: in entry 3 of its "messages" in entry 2 of "spaces", "createdAt" is not a whole number.
[[noreturn]] void wrongKind(const Where& at, std::string_view key, const char* expected) {
    std::string place = "\"" + std::string(at.section) + "\"";
    if (at.entry > 0) place = "entry " + std::to_string(at.entry) + " of " + place;
    if (at.within != nullptr) {
        place =
            "entry " + std::to_string(at.withinEntry) + " of its \"" + at.within + "\" in " + place;
    }
    // pop_back takes off one byte, so kDamagedBackup has to be non-empty and end in a one-byte
    // full stop.
    std::string sentence = std::string(kDamagedBackup);
    sentence.pop_back();  // the full stop
    // An empty key means that the place itself has the wrong kind, as when a section is not a
    // list.
    sentence += key.empty()
                    ? ": " + place + " is not " + expected + "."
                    : ": in " + place + ", \"" + std::string(key) + "\" is not " + expected + ".";
    throw AppJsonImportError(sentence);
}

// Typed reads of one element's fields. A field that is absent or null reads as none; one of
// another kind fails the import.
class Fields {
public:
    // Keeps a pointer to the element, not a copy, so the document must outlive this object and
    // stay unchanged while it is in use.
    Fields(const Json& object, Where at) : m_object(&object), m_at(at) {}

    [[nodiscard]] const Json* find(const char* key) const {
        const auto it = m_object->find(key);
        if (it == m_object->end() || it->is_null()) return nullptr;
        return &*it;
    }
    [[nodiscard]] std::optional<std::string> text(const char* key) const {
        const Json* v = find(key);
        if (v == nullptr) return std::nullopt;
        if (!v->is_string()) wrongKind(m_at, key, "text");
        return v->get<std::string>();
    }
    // The fallback stands in for an absent or null field only. An empty text is a value and is
    // kept, so "scale": "" stays empty instead of becoming "medium".
    [[nodiscard]] std::string textOr(const char* key, std::string fallback) const {
        return text(key).value_or(std::move(fallback));
    }
    [[nodiscard]] std::optional<int64_t> integer(const char* key) const {
        const Json* v = find(key);
        if (v == nullptr) return std::nullopt;
        // A number written as 1.0 is held as floating point and is refused here, even though its
        // value is whole.
        if (!v->is_number_integer()) wrongKind(m_at, key, "a whole number");
        // Non-negative numbers may be held unsigned. One above INT64_MAX, such as
        // 9223372036854775808, would turn negative in the conversion below, so it is refused
        // first.
        if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)) {
            wrongKind(m_at, key, "a whole number");
        }
        return v->get<int64_t>();
    }
    [[nodiscard]] bool flagOr(const char* key, bool fallback) const {
        const Json* v = find(key);
        if (v == nullptr) return fallback;
        if (!v->is_boolean()) wrongKind(m_at, key, "true or false");
        return v->get<bool>();
    }
    [[nodiscard]] const Json* object(const char* key) const {
        const Json* v = find(key);
        if (v != nullptr && !v->is_object()) wrongKind(m_at, key, "an object");
        return v;
    }
    // Checks the list itself but not its entries, which are left to the caller.
    [[nodiscard]] const Json* list(const char* key) const {
        const Json* v = find(key);
        if (v != nullptr && !v->is_array()) wrongKind(m_at, key, "a list");
        return v;
    }
    // The texts of a list field, other entries left out; empty when absent.
    [[nodiscard]] std::vector<std::string> texts(const char* key) const {
        std::vector<std::string> out;
        if (const Json* v = list(key)) {
            for (const Json& e : *v) {
                if (e.is_string()) out.push_back(e.get<std::string>());
            }
        }
        return out;
    }
    // Journal entries, spaces and messages store their id lists as one joined text, whereas front
    // events keep a JSON array from texts().
    [[nodiscard]] std::string joinedTexts(const char* key) const {
        return journal::joinIdList(texts(key));
    }
    // The element's text "id", or none: an element without one is skipped. An empty id names no
    // record (a node under it could never be told from the missing one) and counts as none.
    [[nodiscard]] std::optional<std::string> id() const {
        // Looks the key up directly instead of through text(), so that an id of another kind, such
        // as a number, skips the element rather than failing the whole import.
        const auto it = m_object->find("id");
        if (it == m_object->end() || !it->is_string()) return std::nullopt;
        if (it->get_ref<const std::string&>().empty()) return std::nullopt;
        return it->get<std::string>();
    }

private:
    const Json* m_object;
    Where m_at;
};

// A section of the document that must be a list: none when absent or null.
const Json* sectionList(const Json& document, const char* key) {
    const auto it = document.find(key);
    if (it == document.end() || it->is_null()) return nullptr;
    // With entry left at 0 and no key, the sentence names the section itself.
    if (!it->is_array()) wrongKind(Where{key}, {}, "a list");
    return &*it;
}

// The pkId forms older exports wrote, canonical, or none.
std::optional<std::string> pkIdOf(const Fields& f, const char* key) {
    // A value that isn't text fails the import, while a text that has no canonical form merely
    // reads as none.
    const std::optional<std::string> given = f.text(key);
    if (!given) return std::nullopt;
    return graph::normalizePkIdString(*given);
}

// Reads the sections into steps. Owns nothing but the steps it builds.
class SectionReader {
public:
    // The document is held by pointer and must outlive the reader.
    SectionReader(const Json& document, bool skipDefaultMemberTags)
        : m_doc(&document), m_skipDefaultTags(skipDefaultMemberTags) {}

    // The order is part of the result. Members need the system id for their membership edges, and
    // the default-tag check in readMemberTags needs the tag ids already noted, which is why the
    // members are walked twice. The steps are moved out at the end, so a reader serves for one
    // call.
    std::vector<Step> read() {
        readSystem();
        readMembers();
        readTags();
        readCustomFields();
        readMemberTags();
        readFrontHistory();
        readJournalEntries();
        readSpaces();
        return std::move(m_steps);
    }

private:
    // The id is noted before it is moved into the node; the other way round, an emptied text could
    // be noted. Ids of all node types share the one set.
    void node(std::string id, NodeType type, Json props, bool atoms) {
        m_nodeIds.insert(id);
        m_steps.emplace_back(NodeStep{GraphNode(std::move(id), type, std::move(props)), atoms});
    }
    void edge(std::string id, std::string from, std::string to, EdgeType type, bool atom,
              Json props = Json::object()) {
        m_steps.emplace_back(EdgeStep{
            GraphEdge(std::move(id), std::move(from), std::move(to), type, std::move(props)),
            atom});
    }

    void readSystem() {
        const auto it = m_doc->find("system");
        if (it == m_doc->end() || it->is_null()) return;
        if (!it->is_object()) wrongKind(Where{"system"}, {}, "an object");
        const Fields f(*it, Where{"system"});
        // A system without an id is not skipped like other elements but gets the id "system".
        // Setting m_systemId also switches on the membership edges in readMembers; without a
        // system section, members are written with no such edge.
        m_systemId = f.textOr("id", "system");
        Json p = Json::object();
        p["username"] = f.textOr("name", "");
        p["desc"] = f.textOr("desc", "");
        p["color"] = f.textOr("color", "");
        p["avatarUrl"] = f.textOr("avatarUrl", "");
        p["avatarUuid"] = f.textOr("avatarUuid", "");
        // Written empty whatever the document holds; a local path in the backup is not taken over.
        p["localAvatarPath"] = "";
        if (auto pk = pkIdOf(f, "pkSystemId")) p["pkSystemId"] = *pk;
        node(*m_systemId, NodeType::System, std::move(p), true);
    }

    void readMembers() {
        const Json* members = sectionList(*m_doc, "members");
        if (members == nullptr) return;
        for (size_t k = 0; k < members->size(); ++k) {
            // Queued before the element is checked, so skipped elements count too. With three
            // elements of which the second is not an object, the reports are still 1, 2 and 3 of
            // 3.
            m_steps.emplace_back(ProgressStep{k + 1, members->size()});
            const Json& element = (*members)[k];
            if (!element.is_object()) continue;
            const Fields f(element, Where{"members", k + 1});
            const std::optional<std::string> id = f.id();
            if (!id) continue;
            Json p = Json::object();
            p["name"] = f.textOr("name", "");
            p["displayName"] = f.textOr("displayName", "");
            p["showOnlyDisplayName"] = f.flagOr("showOnlyDisplayName", true);
            p["pronouns"] = f.textOr("pronouns", "");
            p["desc"] = f.textOr("desc", "");
            p["color"] = f.textOr("color", "");
            p["avatarUrl"] = f.textOr("avatarUrl", "");
            p["avatarUuid"] = f.textOr("avatarUuid", "");
            p["localAvatarPath"] = "";
            // Present even when there is no usable id, as an empty text; the system's pkSystemId
            // is left out instead.
            p["pkId"] = pkIdOf(f, "pkId").value_or("");
            p["archived"] = f.flagOr("archived", false);
            p["scale"] = f.textOr("scale", "medium");
            p["supportDescMarkdown"] = f.flagOr("supportDescMarkdown", true);
            // The object is copied whole. The kinds of the values inside it are not checked.
            const Json* custom = f.object("customFields");
            p["customFields"] = custom != nullptr ? *custom : Json::object();
            // Checked here so that a wrongly typed tag list fails before anything is written.
            (void)f.list("tagIds");
            (void)f.text("primaryTagId");
            node(*id, NodeType::Member, std::move(p), true);
            // Comes after the member's own node step, so both ends are in the store before the
            // edge is written.
            if (m_systemId) {
                edge("edge_sys_" + *m_systemId + "_" + *id, *m_systemId, *id, EdgeType::HasMember,
                     true);
            }
        }
    }

    void readTags() {
        const Json* tags = sectionList(*m_doc, "tags");
        if (tags == nullptr) return;
        for (size_t k = 0; k < tags->size(); ++k) {
            const Json& element = (*tags)[k];
            if (!element.is_object()) continue;
            const Fields f(element, Where{"tags", k + 1});
            const std::optional<std::string> id = f.id();
            if (!id) continue;
            const std::optional<std::string> symbol = f.text("symbol");
            const std::optional<std::string> parent = f.text("parentId");
            Json p = Json::object();
            p["label"] = f.textOr("label", "");
            p["color"] = f.textOr("color", "");
            // An absent symbol or parent is stored as an explicit null here, whereas a custom
            // field simply goes without the key.
            p["symbol"] = symbol ? Json(*symbol) : Json(nullptr);
            p["parentId"] = parent ? Json(*parent) : Json(nullptr);
            p["order"] = f.integer("order").value_or(0);
            node(*id, NodeType::Tag, std::move(p), true);
            // An empty parent id stays in the properties but names no tag, so it gets no edge.
            if (parent && !parent->empty()) {
                edge("edge_childof_" + *id + "_" + *parent, *id, *parent, EdgeType::ChildOf, true);
            }
        }
    }

    void readCustomFields() {
        const Json* fields = sectionList(*m_doc, "customFields");
        if (fields == nullptr) return;
        for (size_t k = 0; k < fields->size(); ++k) {
            const Json& element = (*fields)[k];
            if (!element.is_object()) continue;
            const Fields f(element, Where{"customFields", k + 1});
            const std::optional<std::string> id = f.id();
            if (!id) continue;
            Json p = Json::object();
            p["label"] = f.textOr("label", "");
            p["order"] = f.integer("order").value_or(0);
            if (auto symbol = f.text("symbol")) p["symbol"] = *symbol;
            if (auto type = f.text("type")) p["type"] = *type;
            // Written without field atoms, unlike systems, members and tags.
            node(*id, NodeType::CustomField, std::move(p), false);
        }
    }

    // Second walk over the members, once the tag nodes are queued. It has to skip the same
    // elements as readMembers, or an edge would start at a member that was not written.
    void readMemberTags() {
        const Json* members = sectionList(*m_doc, "members");
        if (members == nullptr) return;
        for (size_t k = 0; k < members->size(); ++k) {
            const Json& element = (*members)[k];
            if (!element.is_object()) continue;
            const Fields f(element, Where{"members", k + 1});
            const std::optional<std::string> id = f.id();
            if (!id) continue;
            const std::vector<std::string> tagIds = f.texts("tagIds");
            // The edge id is built from both ends, so a tag listed twice produces the same id
            // twice.
            for (const std::string& tagId : tagIds) {
                edge("edge_tag_" + *id + "_" + tagId, *id, tagId, EdgeType::TaggedWith, true);
            }
            const std::optional<std::string> primary = f.text("primaryTagId");
            // A named primary tag wins and gets just the primary edge. Otherwise a member with no
            // tags at all falls back to its default tag, if the document holds one and the caller
            // did not turn this off: for member "m1" that is a node with the id "tag_default_m1",
            // which then becomes both primary tag and ordinary tag.
            if (primary && !primary->empty()) {
                edge("edge_primary_tag_" + *id + "_" + *primary, *id, *primary,
                     EdgeType::PrimaryTag, true);
            } else if (tagIds.empty() && !m_skipDefaultTags &&
                       m_nodeIds.contains("tag_default_" + *id)) {
                // The store was cleared, so the nodes read so far are all it holds.
                const std::string tag = "tag_default_" + *id;
                // These two ids carry the member alone, without the tag part that the edges above
                // have.
                edge("edge_primary_tag_" + *id, *id, tag, EdgeType::PrimaryTag, true);
                edge("edge_tag_" + *id, *id, tag, EdgeType::TaggedWith, true);
            }
        }
    }

    void readFrontHistory() {
        const Json* history = sectionList(*m_doc, "frontHistory");
        if (history == nullptr) return;
        // The original index is kept through the sort, so that an error still names the entry's
        // place in the document.
        struct Entry {
            size_t index;
            int64_t start;
        };
        std::vector<Entry> entries;
        for (size_t k = 0; k < history->size(); ++k) {
            const Json& element = (*history)[k];
            if (!element.is_object()) continue;
            const Fields f(element, Where{"frontHistory", k + 1});
            // An entry without a start time counts as 0 and sorts ahead of those with positive
            // times. The time is checked here even for entries that are later skipped for want of
            // an id.
            entries.push_back({k, f.integer("startTime").value_or(0)});
        }
        // Stable, so fronts with the same start keep the document's order and the chain of edges
        // below comes out the same on each import.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.start < b.start; });
        // Id of the front written last, to which the next one is linked. Fronts a, b and c
        // starting at 30, 10 and 20 are written as b, c, a, with the edges c to b and a to c.
        std::optional<std::string> previous;
        for (const Entry& entry : entries) {
            const Fields f((*history)[entry.index], Where{"frontHistory", entry.index + 1});
            const std::optional<std::string> id = f.id();
            // Skipped before `previous` is touched, so the chain closes over the gap.
            if (!id) continue;
            const std::vector<std::string> memberIds = f.texts("memberIds");
            const std::optional<int64_t> end = f.integer("endTime");
            const bool isLive = f.flagOr("isLive", false);
            const std::optional<std::string> status = f.text("customStatus");
            Json p = Json::object();
            p["memberIds"] = memberIds;
            p["startTime"] = entry.start;
            // A front without an end keeps the key with a null value; customStatus below is left
            // out when absent.
            p["endTime"] = end ? Json(*end) : Json(nullptr);
            p["isLive"] = isLive;
            if (status) p["customStatus"] = *status;
            node(*id, NodeType::FrontEvent, std::move(p), false);

            // Repeats the event's data for the switch log, tied to the node by eventId and marked
            // as coming from a legacy import.
            fronts::SwitchRecord r;
            r.isLive = isLive;
            r.memberIds = memberIds;
            r.source = graph::AtomProvenance::LegacyImport;
            r.eventId = *id;
            r.startMs = entry.start;
            r.endTime = end;
            r.customStatus = status;
            m_steps.emplace_back(SwitchStep{std::move(r)});

            for (const std::string& member : memberIds) {
                edge(graph::frontedByEdgeId(*id, member), *id, member, EdgeType::FrontedBy, false);
            }
            if (previous) {
                edge("edge_time_" + *id + "_" + *previous, *id, *previous, EdgeType::OccurredAfter,
                     false);
            }
            previous = *id;
        }
    }

    void readJournalEntries() {
        const Json* entries = sectionList(*m_doc, "journalEntries");
        if (entries == nullptr) return;
        for (size_t k = 0; k < entries->size(); ++k) {
            const Json& element = (*entries)[k];
            if (!element.is_object()) continue;
            const Fields f(element, Where{"journalEntries", k + 1});
            const std::optional<std::string> id = f.id();
            if (!id) continue;
            const std::optional<int64_t> created = f.integer("createdAt");
            const std::optional<int64_t> updated = f.integer("updatedAt");
            const std::optional<int64_t> entryDate = f.integer("entryDate");
            Json p = Json::object();
            p["title"] = f.textOr("title", "");
            p["content"] = f.textOr("content", "");
            p["createdAt"] = created.value_or(0);
            // Left out when absent, while spaces and messages fall back to their creation time.
            if (updated) p["updatedAt"] = *updated;
            // Falls back to the creation time and then to 0: with createdAt 1700 and no entryDate,
            // 1700 is stored.
            p["entryDate"] = entryDate.value_or(created.value_or(0));
            p["tagIds"] = f.joinedTexts("tagIds");
            p["memberIds"] = f.joinedTexts("memberIds");
            node(*id, NodeType::JournalEntry, std::move(p), false);
        }
    }

    void readSpaces() {
        const Json* spaces = sectionList(*m_doc, "spaces");
        if (spaces == nullptr) return;
        for (size_t k = 0; k < spaces->size(); ++k) {
            const Json& element = (*spaces)[k];
            if (!element.is_object()) continue;
            // Passed on to readMessages, so that a fault in a message can name its space as well.
            const Where at{"spaces", k + 1};
            const Fields f(element, at);
            const std::optional<std::string> id = f.id();
            if (!id) continue;
            const std::optional<int64_t> created = f.integer("createdAt");
            Json p = Json::object();
            p["title"] = f.textOr("title", "");
            p["kind"] = f.textOr("kind", "chat");
            if (auto legacyTitle = f.text("legacyTitle")) p["legacyTitle"] = *legacyTitle;
            p["createdAt"] = created.value_or(0);
            p["updatedAt"] = f.integer("updatedAt").value_or(created.value_or(0));
            p["tagIds"] = f.joinedTexts("tagIds");
            p["memberIds"] = f.joinedTexts("memberIds");
            p["pinnedMessageIds"] = f.joinedTexts("pinnedMessageIds");
            // Read before the node is queued, and handled after it, so the space precedes its
            // messages in the steps.
            const Json* messages = f.list("messages");
            node(*id, NodeType::Space, std::move(p), true);
            if (messages != nullptr) readMessages(*id, *messages, at);
        }
    }

    void readMessages(const std::string& spaceId, const Json& messages, const Where& space) {
        for (size_t j = 0; j < messages.size(); ++j) {
            const Json& element = messages[j];
            if (!element.is_object()) continue;
            // A copy, so that each message sets its own position without changing the space's.
            Where at = space;
            at.within = "messages";
            at.withinEntry = j + 1;
            const Fields f(element, at);
            const std::optional<std::string> id = f.id();
            if (!id) continue;
            const Json* body = f.object("body");
            const std::optional<int64_t> created = f.integer("createdAt");
            const std::optional<std::string> author = f.text("authorMemberId");
            const std::optional<std::string> reply = f.text("replyToId");
            // Checked together with the other fields, before the node is queued; the votes are
            // walked only after the message's own edges.
            const Json* votes = f.list("votes");
            Json p = Json::object();
            p["spaceId"] = spaceId;
            // The body is stored as JSON text, not as a nested object. A message without one gets
            // an empty text body.
            p["body"] =
                toJsonText(body != nullptr ? *body : Json{{"kind", "text"}, {"markdown", ""}});
            p["createdAt"] = created.value_or(0);
            p["updatedAt"] = f.integer("updatedAt").value_or(created.value_or(0));
            if (author) p["authorMemberId"] = *author;
            if (reply) p["replyToId"] = *reply;
            p["attachments"] = f.joinedTexts("attachments");
            p["pinned"] = f.flagOr("pinned", false);
            node(*id, NodeType::SpaceMessage, std::move(p), true);

            // Position of the message within its space: the creation time, or else the zero-based
            // index. The third message without a time gets 2.
            const int64_t seq = created.value_or(static_cast<int64_t>(j));
            edge(journal::hasMessageEdgeId(spaceId, *id), spaceId, *id, EdgeType::HasMessage, false,
                 Json{{"seq", seq}});
            // An empty author or reply id stays in the properties but gets no edge, since it names
            // no record.
            if (author && !author->empty()) {
                edge(journal::authoredByEdgeId(*id, *author), *id, *author, EdgeType::AuthoredBy,
                     false);
            }
            if (reply && !reply->empty()) {
                edge(journal::replyToEdgeId(*id, *reply), *id, *reply, EdgeType::ReplyTo, false);
            }
            if (votes == nullptr) continue;
            // Looser than the other fields: a vote whose voterId or optionId is missing or not
            // text is passed over and does not fail the import.
            for (const Json& vote : *votes) {
                if (!vote.is_object()) continue;
                const auto voter = vote.find("voterId");
                const auto option = vote.find("optionId");
                if (voter == vote.end() || !voter->is_string() || option == vote.end() ||
                    !option->is_string()) {
                    continue;
                }
                const std::string voterId = voter->get<std::string>();
                const std::string optionId = option->get<std::string>();
                // The edge id includes the option, so one voter can hold votes for several options
                // of the same message.
                edge(journal::voteEdgeId(*id, voterId, optionId), *id, voterId, EdgeType::VotedBy,
                     false, Json{{"optionId", optionId}});
            }
        }
    }

    const Json* m_doc;
    bool m_skipDefaultTags;
    // Set only when the document has a system section.
    std::optional<std::string> m_systemId;
    // Ids of the nodes queued so far; readMemberTags looks up default tags in it.
    std::unordered_set<std::string> m_nodeIds;
    std::vector<Step> m_steps;
};

// Presence is enough: a section key with a null value counts as well.
bool hasSections(const Json& document) {
    return std::any_of(std::begin(kSections), std::end(kSections),
                       [&](const char* key) { return document.contains(key); });
}

}  // namespace

// A coroutine that takes the document by value, so it stays alive across suspensions. The importer
// and the store, device ids and clock it points to must live until the task has finished.
QCoro::Task<fronts::MemberViews> LegacyJsonImporter::importDocument(Json document,
                                                                    bool skipDefaultMemberTags,
                                                                    AppJsonImportProgress progress) {
    if (!document.is_object()) throw AppJsonImportError(kNotOurBackup);
    // Only an object counts. A "graph" of another kind falls through to the checks for the
    // sectioned form.
    if (const auto graphIt = document.find("graph");
        graphIt != document.end() && graphIt->is_object()) {
        co_await importAppJson(std::move(document), *m_store, std::move(progress));
        co_return fronts::buildMemberRoster(*m_store);
    }
    const auto format = document.find("format");
    // A "format" key decides alone when present: a different value is refused even if the document
    // has sections. The sections are consulted only when the key is absent.
    const bool ours = format != document.end() ? *format == kAppJsonFormat : hasSections(document);
    if (!ours) throw AppJsonImportError(kNotOurBackup);

    std::vector<Step> steps = SectionReader(document, skipDefaultMemberTags).read();

    graph::AtomRecorder recorder(*m_deviceIds, *m_clock);
    constexpr auto kProvenance = graph::AtomProvenance::LegacyImport;
    graph::InMemoryGraphStore& store = *m_store;
    // Placed after the reader has finished, since its errors must come while the old contents are
    // still there.
    store.clear();
    for (size_t i = 0; i < steps.size(); ++i) {
        Step& step = steps[i];
        if (auto* n = std::get_if<NodeStep>(&step)) {
            // The store takes the node first, because the recorder below receives it by move.
            store.upsertNode(n->node);
            if (n->recordAtoms) {
                co_await recorder.recordFieldAtoms(std::move(n->node), kProvenance, 0, store);
            }
        } else if (auto* e = std::get_if<EdgeStep>(&step)) {
            store.upsertEdge(e->edge);
            if (e->recordAtom) {
                co_await recorder.recordEdgeAtom(e->edge.type, e->edge.from, e->edge.to, true,
                                                 kProvenance, 0, store);
            }
        } else if (auto* s = std::get_if<SwitchStep>(&step)) {
            co_await fronts::recordSwitch(s->record, store, *m_clock, m_deviceIds);
        } else if (auto* p = std::get_if<ProgressStep>(&step)) {
            // The callback is optional; an empty one skips the report.
            if (progress) progress(p->done, p->total);
        }
        // A sleep of zero hands control back to the event loop so that other work can run during a
        // long import. Counting from i + 1 puts the pauses after steps 500, 1000 and so on, not
        // after the first.
        if ((i + 1) % kYieldEvery == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    co_return fronts::buildMemberRoster(store);
}

}  // namespace tambrel::exporting
