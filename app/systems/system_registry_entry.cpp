/*
 * Builds and serializes the summary entry of a system from one of two sources: a loaded graph
 * store, or the JSON summary kept for a system that is not loaded. The store path starts from the
 * previous entry and lays the system node over it; the summary path starts from the defaults and
 * takes only values of the expected JSON type. Both read text through one helper that treats empty
 * as absent, and both set the kind before the mode, because parsing the mode takes the kind.
 * Nothing here keeps state between calls.
 */
#include "systems/system_registry_entry.h"

#include "graph/json_value.h"
#include "graph/member.h"

namespace tambrel::systems {

namespace {

// Folds a missing and an empty text into one answer, so a caller's plain `if` leaves its field as
// it was: {"username":""} keeps the previous name. The result owns its characters and does not
// depend on props staying alive.
std::optional<std::string> nonEmptyText(const Json& props, std::string_view key) {
    auto text = graph::textAt(props, key);
    if (!text || text->empty()) return std::nullopt;
    return std::string(*text);
}

template <typename T>
void replaceWhenGiven(T& field, const std::optional<T>& value) {
    if (value) field = *value;
}

// Needed beside the overload above: for an optional<int64_t> field that one would have to deduce T
// as both optional<int64_t> and int64_t, and the call would not compile.
template <typename T>
void replaceWhenGiven(std::optional<T>& field, const std::optional<T>& value) {
    if (value) field = *value;
}

}  // namespace

// Copies the whole entry first, so fields that Changes lacks, the stored fronters and conflict
// count among them, carry over. A field added to Changes has no effect until it gets its own line
// here.
SystemRegistryEntry SystemRegistryEntry::copyWith(const Changes& changes) const {
    SystemRegistryEntry next = *this;
    replaceWhenGiven(next.name, changes.name);
    replaceWhenGiven(next.cutePhrase, changes.cutePhrase);
    replaceWhenGiven(next.memberCount, changes.memberCount);
    replaceWhenGiven(next.kind, changes.kind);
    replaceWhenGiven(next.mode, changes.mode);
    replaceWhenGiven(next.accentColor, changes.accentColor);
    replaceWhenGiven(next.lastOpenedAtMillis, changes.lastOpenedAtMillis);
    replaceWhenGiven(next.cloudSyncEnabled, changes.cloudSyncEnabled);
    replaceWhenGiven(next.lastCloudSyncMillis, changes.lastCloudSyncMillis);
    return next;
}

// Not the counterpart of entryFromStoredSummary: the colour goes out as a number under
// "accentColorArgb", while that function reads a hex text under "color". The stored fronters and
// conflict count are not written.
Json SystemRegistryEntry::toJson() const {
    Json json = Json::object();
    json["address"] = address.key();
    json["name"] = name;
    if (cutePhrase) json["cutePhrase"] = *cutePhrase;
    if (avatarUrl) json["avatarUrl"] = *avatarUrl;
    if (localAvatarPath) json["localAvatarPath"] = *localAvatarPath;
    json["memberCount"] = memberCount;
    json["kind"] = std::string(graph::nameOf(kind));
    json["mode"] = std::string(graph::nameOf(mode));
    if (accentColor) json["accentColorArgb"] = *accentColor;
    if (lastOpenedAtMillis) json["lastOpenedAtMillis"] = *lastOpenedAtMillis;
    json["cloudSyncEnabled"] = cloudSyncEnabled;
    if (lastCloudSyncMillis) json["lastCloudSyncMillis"] = *lastCloudSyncMillis;
    return json;
}

std::optional<graph::GraphNode> systemNodeOf(const graph::InMemoryGraphStore& store) {
    return store.systemNode();
}

int64_t liveMemberCount(const graph::InMemoryGraphStore& store) {
    // Counted in place: a save counts them again, and copying every member would cost more. A
    // custom front is stored as a member record but is no member of the system.
    int64_t count = 0;
    store.forEachNodeOfType(graph::NodeType::Member, [&count](const graph::GraphNode& node) {
        if (graph::memberKindOf(node.properties.json()) != graph::MemberKind::CustomFront) ++count;
    });
    return count;
}

SystemRegistryEntry buildSystemRegistryEntry(const WillowAddress& address,
                                             const graph::InMemoryGraphStore& store,
                                             const std::optional<SystemRegistryEntry>& existing) {
    SystemRegistryEntry entry;
    if (existing) {
        entry = *existing;
    } else {
        // The kind is still the default here, so this mode lasts only when the store has no system
        // node; otherwise the node's kind and mode replace both below.
        entry.mode = graph::defaultSystemMode(entry.kind);
    }
    // Set after the copy, so a previous entry made under another address still yields one for this
    // address.
    entry.address = address;
    entry.memberCount = liveMemberCount(store);
    entry.storedFronters.reset();  // the store says who fronts now
    entry.storedConflictCount.reset();

    if (auto node = systemNodeOf(store)) {
        const Json& props = node->properties.json();
        if (auto v = nonEmptyText(props, "username")) entry.name = *v;
        if (auto v = nonEmptyText(props, "avatarUrl")) entry.avatarUrl = *v;
        if (auto v = nonEmptyText(props, "localAvatarPath")) entry.localAvatarPath = *v;
        if (auto v = nonEmptyText(props, "color")) entry.accentColor = graph::colorFromHex(*v);
        if (auto v = nonEmptyText(props, "cutePhrase")) entry.cutePhrase = *v;
        // Kind and mode always follow the node: a node without them is the user's own,
        // authoring system whatever the previous entry said.
        entry.kind = graph::parseSystemKind(graph::textAt(props, "kind"));
        // Must follow the line that sets the kind: a node with kind "touhouGen" and no mode gets
        // the Collectathon mode, which comes from the kind.
        entry.mode = graph::parseSystemMode(graph::textAt(props, "mode"), entry.kind);
    }
    return entry;
}

SystemRegistryEntry entryFromStoredSummary(const WillowAddress& address,
                                           const std::optional<Json>& summary) {
    SystemRegistryEntry entry;
    entry.address = address;
    entry.mode = graph::defaultSystemMode(entry.kind);
    // A summary that is absent or no JSON object gives a usable entry: the address, the name
    // "System", zero members and the default mode set above.
    if (!summary || !summary->is_object()) return entry;
    const Json& props = *summary;
    if (auto v = nonEmptyText(props, "name")) entry.name = *v;
    // Only a JSON integer counts: the text "3" leaves the count at 0.
    if (const auto count = props.find("memberCount");
        count != props.end() && count->is_number_integer()) {
        entry.memberCount = count->get<int64_t>();
    }
    entry.kind = graph::parseSystemKind(graph::textAt(props, "kind"));
    entry.mode = graph::parseSystemMode(graph::textAt(props, "mode"), entry.kind);
    if (auto v = nonEmptyText(props, "avatarUrl")) entry.avatarUrl = *v;
    if (auto v = nonEmptyText(props, "localAvatarPath")) entry.localAvatarPath = *v;
    if (auto v = nonEmptyText(props, "color")) entry.accentColor = graph::colorFromHex(*v);
    if (auto v = nonEmptyText(props, "cutePhrase")) entry.cutePhrase = *v;
    // An empty array is kept and means that nobody fronted, while a missing key or another type
    // leaves the field empty, meaning not known.
    if (const auto fronters = props.find("fronters");
        fronters != props.end() && fronters->is_array()) {
        entry.storedFronters = *fronters;
    }
    if (const auto conflicts = props.find("conflictCount");
        conflicts != props.end() && conflicts->is_number_integer()) {
        entry.storedConflictCount = conflicts->get<int64_t>();
    }
    if (const auto opened = props.find("lastOpenedAtMillis");
        opened != props.end() && opened->is_number_integer()) {
        entry.lastOpenedAtMillis = opened->get<int64_t>();
    }
    return entry;
}

}  // namespace tambrel::systems
