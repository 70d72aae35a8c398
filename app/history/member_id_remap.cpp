/*
 * Rewrites whatever names a merged-away member so that it names the survivor: id properties, id
 * lists, joined id texts, polls, links in free text and edges. `remapMemberRefs` applies the
 * rewrites that fit the node's type and then sweeps the user fields for links, collecting the
 * changes in a `PropertyEdit`. The helpers answer nothing when there is nothing to change, and so
 * does the node function, which lets a caller skip the write. A lookup takes one step, so a
 * survivor must not itself be a key of the map. `rewireEdges` writes to the store directly and
 * only adds edges; the caller deletes the merged members afterwards.
 */
#include "history/member_id_remap.h"

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "graph/card_ref.h"
#include "graph/graph_normalizers.h"
#include "graph/headspace_document.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/node_type.h"
#include "graph/text_order.h"

namespace tambrel::history {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

namespace {

constexpr std::string_view kLinkScheme = "tambrel://";
constexpr std::string_view kMembersPath = "/members/";
// Separates the ids in properties that hold a list as one text, such as "m1||m2".
constexpr std::string_view kJoin = "||";

// Null means the id was not merged away. The pointer leads into the map, so it holds as long as
// the map is left unchanged. The whole id has to match: an entry for "m2" does not touch "m20".
const std::string* replacementOf(const MemberIdMap& idMap, std::string_view id) {
    const auto it = idMap.find(std::string(id));
    return it == idMap.end() ? nullptr : &it->second;
}

// Empty parts are kept, so joining the parts again gives back the same text: "a||" splits into "a"
// and an empty part. The parts are views and must not outlive the text they were cut from.
std::vector<std::string_view> splitJoined(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const size_t at = text.find(kJoin);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text = text.substr(at + kJoin.size());
    }
    return parts;
}

// A template because the callers hold their parts in different types: strings after a remap, views
// after a removal of repeats.
template <typename Parts>
std::string joinIds(const Parts& parts) {
    std::string out;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) out += kJoin;
        out += part;
        first = false;
    }
    return out;
}

// ---- Member links ----------------------------------------------------------------------------

// The length of the UTF-8 sequence at `at` and its code point; a malformed byte reads as itself.
std::pair<size_t, char32_t> decodeAt(std::string_view text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 1;
    char32_t cp = lead;
    // The lead byte tells the length and gives the topmost bits, and each following byte adds six.
    // For E3 80 80 the lead gives 3, then 3 << 6 is 0xC0, and 0xC0 << 6 is 0x3000, the ideographic
    // space.
    if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
        cp = lead & 0x07;
    } else if (lead >= 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else {
        return {1, cp};
    }
    // A sequence cut off by the end of the text is read as one byte. The caller can thus step by
    // the returned length without passing the end.
    if (at + length > text.size()) return {1, lead};
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return {1, lead};
        cp = (cp << 6) | (next & 0x3F);
    }
    return {length, cp};
}

// What "\s" matches in the link pattern: the white space of the JavaScript-style expressions
// every device evaluates it with, so that all of them end a host at the same character.
bool isPatternSpace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            // The run of spaces from U+2000 to U+200A. U+200B lies just past it and does not end a
            // host.
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// The end of a member link starting at `start` (which holds the scheme) and where its id
// begins; none when the text there does not match the pattern. The host class holds neither "/"
// nor the characters that end it, so the host runs up to the first of them and only
// "/members/" may follow: no other split of the text can match.
std::optional<std::pair<size_t, size_t>> matchLinkAt(std::string_view text, size_t start) {
    size_t at = start + kLinkScheme.size();
    while (at < text.size()) {
        const char c = text[at];
        if (c == '/' || c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']') {
            break;
        }
        const auto [length, cp] = decodeAt(text, at);
        if (isPatternSpace(cp)) break;
        at += length;
    }
    if (text.substr(at, kMembersPath.size()) != kMembersPath) return std::nullopt;
    const size_t idStart = at + kMembersPath.size();
    size_t idEnd = idStart;
    while (idEnd < text.size() && isIdChar(text[idEnd])) ++idEnd;
    // "/members/" without an id behind it is no link.
    if (idEnd == idStart) return std::nullopt;
    return std::make_pair(idStart, idEnd);
}

// Copies the text in stretches: `copied` marks how far the input has been taken over, and a
// stretch is added only when an id after it is replaced. Text without a replaced id gives no
// result, so its owner is not marked as changed.
std::optional<std::string> remapLinksInText(std::string_view text, const MemberIdMap& idMap) {
    size_t search = text.find(kLinkScheme);
    if (search == std::string_view::npos) return std::nullopt;
    std::string out;
    size_t copied = 0;
    bool changed = false;
    while (search != std::string_view::npos) {
        const auto match = matchLinkAt(text, search);
        if (!match) {
            search = text.find(kLinkScheme, search + 1);
            continue;
        }
        const auto [idStart, idEnd] = *match;
        if (const std::string* survivor =
                replacementOf(idMap, text.substr(idStart, idEnd - idStart))) {
            out.append(text.substr(copied, idStart - copied));
            out += *survivor;
            copied = idEnd;
            changed = true;
        }
        search = text.find(kLinkScheme, idEnd);
    }
    if (!changed) return std::nullopt;
    // What follows the last replaced id, including any later links that were left alone.
    out.append(text.substr(copied));
    return out;
}

// ---- Kind-specific rewrites ---------------------------------------------------------------

// The properties being rewritten: copied from the node at the first change only.
class PropertyEdit {
public:
    // Keeps a reference to the node, so the node has to outlive the edit.
    explicit PropertyEdit(const GraphNode& node) : m_node(node) {}

    // Later rewrites see the results of earlier ones, since this answers the copy once there is
    // one. A pointer obtained here or from `find` should not be used after a `set`: it may lead to
    // the old value.
    [[nodiscard]] const Json& current() const {
        return m_copy ? *m_copy : m_node.properties.json();
    }
    [[nodiscard]] const Json* find(std::string_view key) const {
        return graph::findKey(current(), key);
    }
    // The first call is what makes the edit count as changed, even if the value equals the old
    // one. Callers therefore compare before they call.
    void set(std::string_view key, Json value) {
        if (!m_copy) m_copy = m_node.properties.copy();
        graph::setKey(*m_copy, key, std::move(value));
    }
    [[nodiscard]] bool changed() const { return m_copy.has_value(); }
    // Call it only when `changed()` is true, as it takes the copy without checking, and only once,
    // as it moves the copy out.
    [[nodiscard]] GraphNode result() && { return m_node.withData(std::move(*m_copy)); }

private:
    const GraphNode& m_node;
    std::optional<Json> m_copy;
};

// Null for a missing value, a value that is not text and an id that was not merged. A result that
// is not null thus proves that `value` is a text, which the callers rely on when they read it
// again.
const std::string* textReplacement(const Json* value, const MemberIdMap& idMap) {
    if (value == nullptr || !value->is_string()) return nullptr;
    return replacementOf(idMap, value->get_ref<const std::string&>());
}

// The comparison keeps a map entry that names its own id from marking the node as changed.
void remapPlainId(PropertyEdit& edit, std::string_view key, const MemberIdMap& idMap) {
    const Json* value = edit.find(key);
    const std::string* survivor = textReplacement(value, idMap);
    if (survivor != nullptr && *survivor != value->get_ref<const std::string&>()) {
        edit.set(key, *survivor);
    }
}

// A list is touched only if it names a merged id. With "m2" mapped to "m1", ["m2","m1"] becomes
// ["m1"], while ["m1","m1"] stays as it is. Once a list is rewritten, entries that are not texts
// are gone from it too, because `remapIdList` passes over them.
std::optional<Json> remappedIdList(const Json* list, const MemberIdMap& idMap) {
    if (list == nullptr || !list->is_array() || !anyIdRemapped(*list, idMap)) return std::nullopt;
    Json next = Json::array();
    for (auto& id : remapIdList(*list, idMap)) next.push_back(std::move(id));
    if (graph::deepEquals(next, *list)) return std::nullopt;
    return next;
}

void remapIdListField(PropertyEdit& edit, std::string_view key, const MemberIdMap& idMap) {
    if (auto next = remappedIdList(edit.find(key), idMap)) edit.set(key, std::move(*next));
}

// The layout's zones -> layers -> tiles; the document is replaced only when a tile changed.
void remapHeadspace(PropertyEdit& edit, const MemberIdMap& idMap) {
    const Json* doc = edit.find("headspace");
    if (doc == nullptr || !doc->is_object()) return;
    if (auto next = graph::remapHeadspaceMemberIds(*doc, idMap)) {
        edit.set("headspace", std::move(*next));
    }
}

// Mentions need their own step, because the general link sweep would rewrite each entry but leave
// two equal links side by side. Here the first of equal links stays in its place, and a repeat
// counts as a change even if no id was replaced. Entries that are not texts pass through as they
// are.
void remapMentions(PropertyEdit& edit, const MemberIdMap& idMap) {
    const Json* mentions = edit.find("mentions");
    if (mentions == nullptr || !mentions->is_array()) return;
    Json next = Json::array();
    std::set<std::string> seen;
    bool changed = false;
    for (const auto& item : *mentions) {
        if (!item.is_string()) {
            next.push_back(item);
            continue;
        }
        std::string text = item.get<std::string>();
        if (auto ref = graph::parseCardLink(text); ref && ref->kind == graph::CardKind::Member) {
            if (const std::string* survivor = replacementOf(idMap, ref->id)) {
                // The link is put together again from its system and the new id; the system part
                // has to stay, as it says whose member is meant.
                std::string rewritten =
                    std::string(kLinkScheme) + ref->system + "/members/" + *survivor;
                changed = changed || rewritten != text;
                text = std::move(rewritten);
            }
        }
        if (!seen.insert(text).second) {
            changed = true;
            continue;
        }
        next.push_back(std::move(text));
    }
    if (changed) edit.set("mentions", std::move(next));
}

// The payload may name members both in "memberIds" and in "member". Both are read from the
// original and written into one shared copy, made at the first change, so neither change can undo
// the other and "payload" is set once.
void remapSwitchPayload(PropertyEdit& edit, const MemberIdMap& idMap) {
    const Json* payload = edit.find("payload");
    if (payload == nullptr || !payload->is_object()) return;
    std::optional<Json> next;
    if (auto ids = remappedIdList(graph::findKey(*payload, "memberIds"), idMap)) {
        next = *payload;
        graph::setKey(*next, "memberIds", std::move(*ids));
    }
    const Json* member = graph::findKey(*payload, "member");
    const std::string* survivor = textReplacement(member, idMap);
    if (survivor != nullptr && *survivor != member->get_ref<const std::string&>()) {
        if (!next) next = *payload;
        graph::setKey(*next, "member", *survivor);
    }
    if (next) edit.set("payload", std::move(*next));
}

// Writes `next` over a text property when it differs.
void setTextIfChanged(PropertyEdit& edit, std::string_view key,
                      const std::optional<std::string>& next) {
    // No value means that the helper before it found nothing to replace.
    if (!next) return;
    const Json* value = edit.find(key);
    if (value != nullptr && value->is_string() && value->get_ref<const std::string&>() == *next) {
        return;
    }
    edit.set(key, *next);
}

// Answers a copy, not a pointer, so the text stays valid while the same edit is written to.
std::optional<std::string> textOf(const PropertyEdit& edit, std::string_view key) {
    const Json* value = edit.find(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The rewrites shared by `remapMemberRefs` and `remapMemberRefsInContent`. Repeated ids are left
// in joined texts here; `remapMemberRefs` folds them in a step of its own.
void remapContent(PropertyEdit& edit, NodeType type, const MemberIdMap& idMap) {
    if (idMap.empty()) return;
    switch (type) {
        case NodeType::SpaceMessage: {
            if (const auto author = textOf(edit, "authorMemberId")) {
                if (const std::string* survivor = replacementOf(idMap, *author))
                    setTextIfChanged(edit, "authorMemberId", *survivor);
            }
            if (const auto body = textOf(edit, "body"))
                setTextIfChanged(edit, "body", remapPollMemberRefs(*body, idMap));
            return;
        }
        // An atom holds the name of a property in "field" and its content in "value", so the name
        // decides how the value is read: as joined ids, as one id or as a message body. Atoms of
        // other fields are left alone here.
        case NodeType::FieldAtom: {
            const auto field = textOf(edit, "field");
            const auto value = textOf(edit, "value");
            if (!field || !value) return;
            if (*field == "memberIds") {
                setTextIfChanged(edit, "value", remapJoinedIds(*value, idMap));
            } else if (*field == "authorMemberId") {
                if (const std::string* survivor = replacementOf(idMap, *value))
                    setTextIfChanged(edit, "value", *survivor);
            } else if (*field == "body") {
                setTextIfChanged(edit, "value", remapPollMemberRefs(*value, idMap));
            }
            return;
        }
        case NodeType::JournalEntry:
        case NodeType::Space:
            if (const auto ids = textOf(edit, "memberIds"))
                setTextIfChanged(edit, "memberIds", remapJoinedIds(*ids, idMap));
            return;
        default:
            return;
    }
}

}  // namespace

// ---- Values and id lists -------------------------------------------------------------------

std::optional<Json> remapMemberLinks(const Json& value, const MemberIdMap& idMap) {
    // Walks objects and arrays to any depth and rewrites the texts in them, but not the keys. A
    // container is copied when the first change below it turns up. The loops run over the original
    // and write to the copy, so their iterators stay valid.
    if (idMap.empty()) return std::nullopt;
    if (value.is_string()) {
        auto next = remapLinksInText(value.get_ref<const std::string&>(), idMap);
        if (!next) return std::nullopt;
        return Json(std::move(*next));
    }
    if (value.is_object()) {
        std::optional<Json> copy;
        for (auto it = value.begin(); it != value.end(); ++it) {
            auto next = remapMemberLinks(it.value(), idMap);
            if (!next) continue;
            if (!copy) copy = value;
            (*copy)[it.key()] = std::move(*next);
        }
        return copy;
    }
    if (value.is_array()) {
        std::optional<Json> copy;
        for (size_t i = 0; i < value.size(); ++i) {
            auto next = remapMemberLinks(value[i], idMap);
            if (!next) continue;
            if (!copy) copy = value;
            (*copy)[i] = std::move(*next);
        }
        return copy;
    }
    return std::nullopt;
}

// Replaces part by part and keeps order, empty parts and repeats: with "m2" mapped to "m1",
// "m1||m2" becomes "m1||m1". Folding that is the work of `dedupeJoinedIds`.
std::optional<std::string> remapJoinedIds(std::string_view text, const MemberIdMap& idMap) {
    if (text.empty() || idMap.empty()) return std::nullopt;
    std::vector<std::string> ids;
    bool replaced = false;
    for (const auto part : splitJoined(text)) {
        if (const std::string* survivor = replacementOf(idMap, part)) {
            ids.push_back(*survivor);
            replaced = true;
        } else {
            ids.emplace_back(part);
        }
    }
    if (!replaced) return std::nullopt;
    return joinIds(ids);
}

// The first of equal parts stays: "a||b||a" becomes "a||b". Parts are only ever left out, so an
// equal count means an unchanged text, and nothing is returned.
std::optional<std::string> dedupeJoinedIds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto parts = splitJoined(text);
    std::vector<std::string_view> kept;
    std::unordered_set<std::string_view> seen;
    for (const auto part : parts) {
        if (seen.insert(part).second) kept.push_back(part);
    }
    if (kept.size() == parts.size()) return std::nullopt;
    return joinIds(kept);
}

// Unlike its joined counterpart, this drops repeats at once, and it does so even when no id was
// replaced. Callers that want to leave such lists alone ask `anyIdRemapped` first.
std::vector<std::string> remapIdList(const Json& list, const MemberIdMap& idMap) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    std::unordered_set<std::string> seen;
    for (const auto& item : list) {
        if (!item.is_string()) continue;
        const std::string& id = item.get_ref<const std::string&>();
        const std::string* survivor = replacementOf(idMap, id);
        std::string next = survivor != nullptr ? *survivor : id;
        if (seen.insert(next).second) out.push_back(std::move(next));
    }
    return out;
}

bool anyIdRemapped(const Json& list, const MemberIdMap& idMap) {
    if (!list.is_array() || idMap.empty()) return false;
    return std::any_of(list.begin(), list.end(), [&](const Json& item) {
        return item.is_string() &&
               replacementOf(idMap, item.get_ref<const std::string&>()) != nullptr;
    });
}

std::optional<std::string> remapPollMemberRefs(std::string_view body, const MemberIdMap& idMap) {
    // The search for the quoted key spares parsing a body that cannot hold a member reference.
    if (idMap.empty() || body.find("\"memberRef\"") == std::string_view::npos) {
        return std::nullopt;
    }
    Json doc;
    try {
        doc = parseJson(body);
    } catch (const FormatError&) {
        // A body need not be JSON. One that does not parse is left as it is.
        return std::nullopt;
    }
    if (!doc.is_object()) return std::nullopt;
    const Json* poll = graph::findKey(doc, "poll");
    if (poll == nullptr || !poll->is_object()) return std::nullopt;
    const Json* options = graph::findKey(*poll, "options");
    if (options == nullptr || !options->is_array()) return std::nullopt;
    // Changed in a copy, because `poll` and `options` point into `doc`. The copies are put back
    // from the inside out, and `doc` is written last, when those pointers are no longer used.
    Json nextOptions = *options;
    bool changed = false;
    for (auto& option : nextOptions) {
        const Json* ref = option.is_object() ? graph::findKey(option, "memberRef") : nullptr;
        const std::string* survivor = textReplacement(ref, idMap);
        if (survivor == nullptr || *survivor == ref->get_ref<const std::string&>()) continue;
        graph::setKey(option, "memberRef", *survivor);
        changed = true;
    }
    // The text is written anew only after a real change, since parsing and printing may alter
    // spacing even where the content is the same.
    if (!changed) return std::nullopt;
    Json nextPoll = *poll;
    graph::setKey(nextPoll, "options", std::move(nextOptions));
    graph::setKey(doc, "poll", std::move(nextPoll));
    return toJsonText(doc);
}

// ---- Nodes ------------------------------------------------------------------------------------

std::optional<GraphNode> remapMemberRefsInContent(const GraphNode& node, const MemberIdMap& idMap) {
    // The narrow form of `remapMemberRefs`: it covers messages, atoms, journal entries and spaces,
    // sweeps no links, and leaves repeated ids in a joined text.
    PropertyEdit edit(node);
    remapContent(edit, node.type, idMap);
    if (!edit.changed()) return std::nullopt;
    return std::move(edit).result();
}

std::optional<GraphNode> remapMemberRefs(const GraphNode& node, const MemberIdMap& idMap) {
    if (idMap.empty()) return std::nullopt;
    PropertyEdit edit(node);
    switch (node.type) {
        case NodeType::System:
            remapHeadspace(edit, idMap);
            break;
        case NodeType::Member:
            remapMentions(edit, idMap);
            remapPlainId(edit, "primaryMemberId", idMap);
            break;
        case NodeType::FrontEvent:
            remapIdListField(edit, "memberIds", idMap);
            break;
        case NodeType::CustomFront:
            remapIdListField(edit, "memberIds", idMap);
            remapPlainId(edit, "primaryMemberId", idMap);
            break;
        case NodeType::JournalEntry:
        case NodeType::Space:
        case NodeType::SpaceMessage:
        case NodeType::FieldAtom: {
            remapContent(edit, node.type, idMap);
            // Two ids may have become one: "m1||m2" is "m1||m1" by now and is folded to "m1". This
            // happens only after a change, so a list that held repeats before but names no merged
            // member keeps them.
            if (edit.changed() && node.type != NodeType::SpaceMessage) {
                if (const auto ids = textOf(edit, "memberIds"))
                    setTextIfChanged(edit, "memberIds", dedupeJoinedIds(*ids));
            }
            break;
        }
        case NodeType::PkSwitchAtom:
        case NodeType::SpFrontAtom:
        case NodeType::TambrelSwitchAtom:
        case NodeType::AmpersandSwitchAtom:
            remapSwitchPayload(edit, idMap);
            break;
        default:
            break;
    }
    // Links may sit in any field: a message body, a description, a custom field's value.
    const Json& props = edit.current();
    // Collected first, because `set` may alter the very object the loop is walking. Fields that
    // are not user fields are skipped.
    std::vector<std::pair<std::string, Json>> linkChanges;
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (!graph::isUserField(it.key())) continue;
        if (auto next = remapMemberLinks(it.value(), idMap))
            linkChanges.emplace_back(it.key(), std::move(*next));
    }
    for (auto& [key, value] : linkChanges) edit.set(key, std::move(value));
    if (!edit.changed()) return std::nullopt;
    return std::move(edit).result();
}

// ---- Edges ------------------------------------------------------------------------------------

namespace {

// Names the relation an edge states, whatever its id: two edges with the same key say the same
// thing.
std::string edgeKey(EdgeType type, std::string_view from, std::string_view to) {
    std::string key(graph::edgeTypeName(type));
    key += '|';
    key += from;
    key += '|';
    key += to;
    return key;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    size_t at = text.find(from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        // Goes on behind the inserted text. The new id may contain the old one: with "u1" replaced
        // by "member_pk_u1", searching from the same place would find "u1" again and never end.
        at = text.find(from, at + to.size());
    }
}

}  // namespace

void rewireEdges(graph::InMemoryGraphStore& store, const MemberIdMap& idMap) {
    if (idMap.empty()) return;
    // A copy of the edges, so the writes below do not disturb the loop, and the pointers in
    // `candidates` stay valid.
    const auto edges = store.liveEdges();
    std::unordered_set<std::string> keys;
    std::unordered_set<std::string> primaryTagHolders;
    std::vector<const GraphEdge*> candidates;
    keys.reserve(edges.size());
    for (const auto& e : edges) {
        keys.insert(edgeKey(e.type, e.from, e.to));
        const bool touched = idMap.contains(e.from) || idMap.contains(e.to);
        // Nodes that stay and already have a primary tag. A survivor's own primary tag thus wins
        // over those of the members merged into it.
        if (e.type == EdgeType::PrimaryTag && !idMap.contains(e.from))
            primaryTagHolders.insert(e.from);
        if (touched) candidates.push_back(&e);
    }
    // The first candidate to claim a relation or a primary tag wins, so the order has to be fixed.
    // By id, the outcome does not depend on how the store lists its edges.
    std::sort(candidates.begin(), candidates.end(),
              [](const GraphEdge* a, const GraphEdge* b) { return graph::textLess(a->id, b->id); });
    for (const GraphEdge* old : candidates) {
        const std::string* fromSurvivor = replacementOf(idMap, old->from);
        const std::string* toSurvivor = replacementOf(idMap, old->to);
        const std::string& from = fromSurvivor != nullptr ? *fromSurvivor : old->from;
        const std::string& to = toSurvivor != nullptr ? *toSurvivor : old->to;
        // An edge between two members that are now one would lead from the survivor to itself.
        if (from == to) continue;
        // Inserting both tests and claims: if two merged members each had a primary tag and the
        // survivor had none, the first edge is moved and the second finds the place taken.
        if (old->type == EdgeType::PrimaryTag && !primaryTagHolders.insert(from).second) continue;
        // The relation is stated already, by a live edge or by one added in an earlier round.
        if (!keys.insert(edgeKey(old->type, from, to)).second) continue;

        // The new id follows the old one's pattern: "edge_tag_m2_t" becomes "edge_tag_m1_t". An id
        // that mentions neither changed end would stay the same and overwrite the old edge, so it
        // gets a suffix.
        std::string id = old->id;
        if (from != old->from) replaceAll(id, old->from, from);
        if (to != old->to) replaceAll(id, old->to, to);
        if (id == old->id) id += "_merged";
        // The rewritten id may name a live edge between other ends (ids are texts, not keys):
        // writing over it would move that edge, so the copy steps aside.
        for (const GraphEdge* held = store.findEdge(id);
             held != nullptr && !held->isTombstoned() &&
             (held->type != old->type || held->from != from || held->to != to);
             held = store.findEdge(id)) {
            // Each round makes the id longer, so the search ends at one that is free. A deleted
            // edge does not block its id.
            id += "_merged";
        }

        // Carries over the user's fields alone; the rest belongs to the old edge's record.
        Json props = Json::object();
        for (const auto& [key, value] : old->properties.json().items()) {
            if (graph::isUserField(key)) props[key] = value;
        }
        store.upsertEdge(GraphEdge(std::move(id), from, to, old->type, std::move(props)));
    }
}

}  // namespace tambrel::history
