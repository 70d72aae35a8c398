#include "graph/front_event.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/errors.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "graph/random_id.h"

namespace tambrel::graph {
namespace {

// Every key a frontEvent node is read by, found in one pass over its map.
constexpr std::array<std::string_view, 7> kEventKeys = {
    "memberIds", "startTime", "endTime", "isLive", "customStatus", "customFrontId", "sourceAtomIds",
};

constexpr KeySet kEventKeysSet{kEventKeys};

consteval size_t K(std::string_view key) { return slotOf(kEventKeys, key); }

// A list of texts: null when the value is missing or not a list.
const Json* textList(const Json* v, std::string_view key) {
    if (v == nullptr || !v->is_array()) return nullptr;
    for (const auto& item : *v) {
        if (!item.is_string()) throwWrongType(key, item, "text");
    }
    return v;
}

std::vector<std::string> copyTextList(const Json* list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    out.reserve(list->size());
    for (const auto& item : *list) out.push_back(item.get<std::string>());
    return out;
}

std::optional<Instant> readTime(const Json* v, std::string_view key) {
    const auto ms = readOptionalIntValue(v, key);
    if (!ms) return std::nullopt;
    if (*ms > kMaxEventTimeMs || *ms < -kMaxEventTimeMs) {
        throw ArgumentError("\"" + std::string(key) + "\" is out of range: " + std::to_string(*ms));
    }
    return instantFromEpochMs(*ms);
}

std::optional<std::string_view> optionalText(const Json* v, std::string_view key) {
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) throwWrongType(key, *v, "text");
    return std::string_view(v->get_ref<const std::string&>());
}

std::optional<std::string> nonEmptyTextAt(const Json& p, std::string_view key) {
    auto v = textAt(p, key);
    if (!v || v->empty()) return std::nullopt;
    return std::string(*v);
}

namespace dom = simdjson::dom;

// A time read from the stored text, or none when the value is missing or null. False when the
// JSON reader would read it otherwise or refuse it (not an integer that fits, out of range).
bool textTime(const dom::element* v, std::optional<Instant>& out) {
    if (v == nullptr || v->is_null()) return true;
    int64_t ms = 0;
    if (v->type() == dom::element_type::INT64) {
        ms = int64_t(*v);
    } else if (v->type() == dom::element_type::UINT64) {
        const uint64_t u = uint64_t(*v);
        if (u > static_cast<uint64_t>(INT64_MAX)) return false;
        ms = static_cast<int64_t>(u);
    } else {
        return false;
    }
    if (ms > kMaxEventTimeMs || ms < -kMaxEventTimeMs) return false;
    out = instantFromEpochMs(ms);
    return true;
}

// A text or none (missing or null); false for a value of another kind.
bool textOrNone(const dom::element* v, std::optional<std::string_view>& out) {
    if (v == nullptr || v->is_null()) return true;
    if (v->type() != dom::element_type::STRING) return false;
    out = std::string_view(*v);
    return true;
}

// The texts of a list (none when the value is not a list); false when an item is not a text.
bool textItems(const dom::element* v, std::vector<std::string_view>* out) {
    if (v == nullptr || v->type() != dom::element_type::ARRAY) return true;
    for (const dom::element item : dom::array(*v)) {
        if (item.type() != dom::element_type::STRING) return false;
        if (out != nullptr) out->emplace_back(std::string_view(item));
    }
    return true;
}

// What the text readers read of a map's JSON text. The texts are views into the parser.
struct TextFields {
    FrontEventTimes times;
    std::vector<std::string_view> memberIds;
    std::optional<std::string_view> customFrontId;
    std::optional<std::string_view> customStatus;
    std::vector<std::string_view> sourceAtomIds;
};

// Reads the fields from the text with `parser`, giving false for anything the JSON reader might
// read otherwise or refuse (that reader then decides, and words any error). The status and the
// source atoms are kept only when `everyField` is set; they are checked either way, so both
// readers refuse the same texts.
bool readTextFields(dom::parser& parser, std::string_view text, TextFields& out,
                    bool everyField) {
    dom::element root;
    if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return false;
    if (root.type() != dom::element_type::OBJECT) return false;
    // Of a key given twice the last value counts, as the decoded map holds it.
    std::array<std::optional<dom::element>, kEventKeys.size()> found;
    for (const dom::key_value_pair field : dom::object(root)) {
        const size_t i = kEventKeysSet.indexOf(field.key);
        if (i != decltype(kEventKeysSet)::kNone) found[i] = field.value;
    }
    const auto at = [&found](size_t i) -> const dom::element* {
        return found[i] ? &*found[i] : nullptr;
    };
    std::optional<Instant> start;
    if (!textItems(at(K("memberIds")), &out.memberIds)) return false;
    if (!textTime(at(K("startTime")), start)) return false;
    out.times.start = start.value_or(Instant{});
    if (!textTime(at(K("endTime")), out.times.end)) return false;
    if (const dom::element* live = at(K("isLive")); live != nullptr && !live->is_null()) {
        if (live->type() != dom::element_type::BOOL) return false;
        out.times.isLive = bool(*live);
    }
    if (!textOrNone(at(K("customStatus")), out.customStatus)) return false;
    if (!textOrNone(at(K("customFrontId")), out.customFrontId)) return false;
    return textItems(at(K("sourceAtomIds")), everyField ? &out.sourceAtomIds : nullptr);
}

// The custom front goes first unless the list names it, as FrontEventSpan::forEachMemberId.
bool customFrontLeads(const TextFields& fields) {
    return fields.customFrontId && !fields.customFrontId->empty() &&
           std::find(fields.memberIds.begin(), fields.memberIds.end(), *fields.customFrontId) ==
               fields.memberIds.end();
}

}  // namespace

std::string FrontEvent::toString() const {
    return std::string("FrontEvent(") + (isCoFront() ? "co-front" : "front") + ", " +
           std::to_string(memberIds.size()) + " member(s), live=" + (isLive ? "true" : "false") +
           ")";
}

GraphNode frontEventToNode(const FrontEvent& event) {
    Json props = Json::object();
    Json members = Json::array();
    for (const auto& id : event.memberIds) members.push_back(id);
    props["memberIds"] = std::move(members);
    props["startTime"] = epochMsOf(event.start);
    props["endTime"] = event.end ? Json(epochMsOf(*event.end)) : Json();
    props["isLive"] = event.isLive;
    if (event.memberIds.size() > 1) props["isCoFront"] = true;
    if (event.customStatus) props["customStatus"] = *event.customStatus;
    if (event.customFrontId) props["customFrontId"] = *event.customFrontId;
    if (!event.sourceAtomIds.empty()) {
        Json atoms = Json::array();
        for (const auto& id : event.sourceAtomIds) atoms.push_back(id);
        props["sourceAtomIds"] = std::move(atoms);
    }
    return GraphNode(event.id, NodeType::FrontEvent, std::move(props));
}

bool FrontEventSpan::listsMember(std::string_view id) const {
    if (storedMemberIds == nullptr) return false;
    for (const Json& item : *storedMemberIds) {
        if (item.get_ref<const std::string&>() == id) return true;
    }
    return false;
}

FrontEventSpan frontEventSpanFromNode(const GraphNode& node) {
    const KeySlots<kEventKeys.size()> f(node.properties.json(), kEventKeysSet);
    FrontEventSpan s;
    s.storedMemberIds = textList(f.slot(K("memberIds")), "memberIds");
    s.start = readTime(f.slot(K("startTime")), "startTime").value_or(Instant{});
    s.end = readTime(f.slot(K("endTime")), "endTime");
    s.isLive = readOptionalBoolValue(f.slot(K("isLive")), "isLive").value_or(false);
    s.customStatus = optionalText(f.slot(K("customStatus")), "customStatus");
    s.customFrontId = optionalText(f.slot(K("customFrontId")), "customFrontId");
    s.storedSourceAtomIds = textList(f.slot(K("sourceAtomIds")), "sourceAtomIds");
    return s;
}

FrontEventTimes readFrontEventMembers(const GraphNode& node, void* fn,
                                      void (*call)(void*, std::string_view)) {
    thread_local dom::parser parser;
    TextFields fields;
    bool read = false;
    (void)node.properties.readUndecodedText(
        [&](std::string_view text) { read = readTextFields(parser, text, fields, false); });
    if (read) {
        if (customFrontLeads(fields)) call(fn, *fields.customFrontId);
        for (const std::string_view id : fields.memberIds) call(fn, id);
        return fields.times;
    }
    const FrontEventSpan s = frontEventSpanFromNode(node);
    s.forEachMemberId([&](std::string_view id) { call(fn, id); });
    return FrontEventTimes{s.start, s.end, s.isLive};
}

std::optional<FrontEvent> frontEventFromText(const GraphNode& node) {
    thread_local dom::parser parser;
    std::optional<FrontEvent> out;
    // The views into the parser are copied before it reads another text.
    (void)node.properties.readUndecodedText([&](std::string_view text) {
        TextFields fields;
        if (!readTextFields(parser, text, fields, true)) return;
        FrontEvent& e = out.emplace();
        e.id = node.id;
        e.memberIds.reserve(fields.memberIds.size() + 1);
        if (customFrontLeads(fields)) e.memberIds.emplace_back(*fields.customFrontId);
        for (const std::string_view id : fields.memberIds) e.memberIds.emplace_back(id);
        e.start = fields.times.start;
        e.end = fields.times.end;
        e.isLive = fields.times.isLive;
        if (fields.customStatus) e.customStatus = std::string(*fields.customStatus);
        if (fields.customFrontId) e.customFrontId = std::string(*fields.customFrontId);
        e.sourceAtomIds.reserve(fields.sourceAtomIds.size());
        for (const std::string_view id : fields.sourceAtomIds) e.sourceAtomIds.emplace_back(id);
    });
    return out;
}

FrontEvent frontEventFromNode(const GraphNode& node) {
    // A long history is read event by event as a system opens: from the stored text, the map
    // stays undecoded and no JSON values are built.
    if (std::optional<FrontEvent> read = frontEventFromText(node)) return std::move(*read);
    const FrontEventSpan s = frontEventSpanFromNode(node);
    FrontEvent e;
    e.id = node.id;
    s.forEachMemberId([&e](std::string_view id) { e.memberIds.emplace_back(id); });
    e.start = s.start;
    e.end = s.end;
    e.isLive = s.isLive;
    if (s.customStatus) e.customStatus = std::string(*s.customStatus);
    if (s.customFrontId) e.customFrontId = std::string(*s.customFrontId);
    e.sourceAtomIds = copyTextList(s.storedSourceAtomIds);
    return e;
}

CustomFront customFrontFromNode(const GraphNode& node, std::vector<std::string> memberIds) {
    const Json& p = node.properties.json();
    CustomFront c;
    c.id = node.id;
    if (auto name = textAt(p, "name")) c.name = std::string(*name);
    c.memberIds = std::move(memberIds);
    c.primaryMemberId = nonEmptyTextAt(p, "primaryMemberId");
    c.symbol = nonEmptyTextAt(p, "symbol");
    c.color = nonEmptyTextAt(p, "color");
    c.description = nonEmptyTextAt(p, "desc");
    c.avatarUrl = nonEmptyTextAt(p, "profileAvatarUrl");
    if (!c.avatarUrl) c.avatarUrl = nonEmptyTextAt(p, "avatarUrl");
    c.localAvatarPath = nonEmptyTextAt(p, "localAvatarPath");
    const Json* leaves = findKey(p, "leavesFront");
    c.leavesFront = leaves == nullptr || !leaves->is_boolean() || leaves->get<bool>();
    return c;
}

std::string toText(FrontGraphKind kind) {
    switch (kind) {
        case FrontGraphKind::Replace:
            return "FrontGraphKind.replace";
        case FrontGraphKind::Split:
            return "FrontGraphKind.split";
        case FrontGraphKind::Merge:
            return "FrontGraphKind.merge";
        case FrontGraphKind::Extend:
            return "FrontGraphKind.extend";
    }
    return "FrontGraphKind.replace";
}

std::string frontEventIdFor(int64_t startMs) {
    return "fe_local_" + std::to_string(startMs) + "_" + newUuidV4();
}

std::string lateFrontEventId(int64_t switchMs) { return "fe_late_" + std::to_string(switchMs); }

std::string atomIdFor(std::string_view eventId) { return "tb_atom_" + std::string(eventId); }

std::string frontedByEdgeId(std::string_view eventId, std::string_view memberId) {
    return "edge_fb_" + std::string(eventId) + "_" + std::string(memberId);
}

std::string editedFrontEventId(std::string_view oldEventId, int64_t nowMs) {
    return std::string(oldEventId) + "_edit_" + std::to_string(nowMs);
}

std::string pkAtomIdFor(std::string_view switchIdOrTimestamp) {
    return "pk_atom_" + std::string(switchIdOrTimestamp);
}

}  // namespace tambrel::graph
