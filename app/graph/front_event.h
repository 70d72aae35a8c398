#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "graph/graph_node.h"
#include "graph/instant.h"

namespace tambrel::graph {

// Stored times of front events lie within ±8,640,000,000,000,000 ms of the epoch.
inline constexpr int64_t kMaxEventTimeMs = 8'640'000'000'000'000;

// One fronting period, read from a frontEvent node. Equal when the ids are equal.
struct FrontEvent {
    std::string id;
    std::vector<std::string> memberIds;  // a set custom front first
    Instant start{};
    std::optional<Instant> end;  // none while live
    bool isLive = false;
    std::optional<std::string> customStatus;
    std::optional<std::string> customFrontId;
    std::vector<std::string> sourceAtomIds;

    // More than one member fronts.
    [[nodiscard]] bool isCoFront() const { return memberIds.size() > 1; }
    // "FrontEvent(co-front|front, N member(s), live=true|false)".
    [[nodiscard]] std::string toString() const;
    bool operator==(const FrontEvent& other) const { return id == other.id; }
};

// The frontEvent node of an event: "memberIds", "startTime", "endTime" (null while open),
// "isLive", then "isCoFront" (only with several members), "customStatus", "customFrontId" and
// "sourceAtomIds" (each only when set). No stamps: the store stamps on write.
[[nodiscard]] GraphNode frontEventToNode(const FrontEvent& event);

// Reads a frontEvent node. Throws GraphTypeError for a property of the wrong kind (a text
// "startTime", non-text member ids) and ArgumentError for a time out of range. The stored
// "isCoFront" is not read back. A map still held as its stored text is read from the text (see
// frontEventFromText).
[[nodiscard]] FrontEvent frontEventFromNode(const GraphNode& node);

// Reads a frontEvent node as frontEventFromNode does, straight from the stored text of a map that
// is still text: no JSON values are built and the map stays undecoded. None when the map is
// decoded already or the text alone does not answer (a field of a kind the JSON reader might read
// otherwise or refuse): the decoded map then decides, and words any error.
[[nodiscard]] std::optional<FrontEvent> frontEventFromText(const GraphNode& node);

// What a reader that only counts fronting time needs of a frontEvent node, without copying any
// text: views into the node's properties, valid while the node (or a copy of it) lives.
struct FrontEventSpan {
    Instant start{};
    std::optional<Instant> end;
    bool isLive = false;
    // The stored list of member ids (every element a text), or null when there is none.
    const Json* storedMemberIds = nullptr;
    std::optional<std::string_view> customStatus;
    std::optional<std::string_view> customFrontId;
    // The stored list of source atom ids (every element a text), or null when there is none.
    const Json* storedSourceAtomIds = nullptr;

    // Calls fn(std::string_view) with each id of FrontEvent::memberIds, in that order (repeats
    // included).
    template <typename Fn>
    void forEachMemberId(Fn&& fn) const {
        if (customFrontId && !customFrontId->empty() && !listsMember(*customFrontId)) {
            fn(*customFrontId);
        }
        if (storedMemberIds == nullptr) return;
        for (const Json& id : *storedMemberIds) {
            fn(std::string_view(id.get_ref<const std::string&>()));
        }
    }

private:
    [[nodiscard]] bool listsMember(std::string_view id) const;
};

// Reads a frontEvent node as frontEventFromNode does, failing exactly when it fails.
[[nodiscard]] FrontEventSpan frontEventSpanFromNode(const GraphNode& node);

// The times of a frontEvent node, as frontEventSpanFromNode reads them.
struct FrontEventTimes {
    Instant start{};
    std::optional<Instant> end;
    bool isLive = false;
};

// Reads a frontEvent node's times and calls memberId(std::string_view) with each id
// FrontEventSpan::forEachMemberId gives, in that order, failing exactly when
// frontEventSpanFromNode fails (and then before any call). A map still held as its stored text is
// read from the text: no JSON values are built and the map stays undecoded. The views given to
// memberId last for the call only; memberId must not read front events itself.
template <typename Fn>
FrontEventTimes readFrontEventMembers(const GraphNode& node, Fn&& memberId) {
    return readFrontEventMembers(node, &memberId, [](void* f, std::string_view id) {
        (*static_cast<std::remove_reference_t<Fn>*>(f))(id);
    });
}
FrontEventTimes readFrontEventMembers(const GraphNode& node, void* fn,
                                      void (*call)(void*, std::string_view));

// A custom front: a member node whose kind reads customFront. Equal when the ids are equal.
struct CustomFront {
    std::string id;
    std::string name;
    std::vector<std::string> memberIds;  // members it contains (lineage)
    std::optional<std::string> primaryMemberId;
    std::optional<std::string> symbol;
    std::optional<std::string> color;
    std::optional<std::string> description;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> localAvatarPath;
    bool leavesFront = true;

    bool operator==(const CustomFront& other) const { return id == other.id; }
};

// Reads a custom-front member node; memberIds are given by the caller (the contains links).
[[nodiscard]] CustomFront customFrontFromNode(const GraphNode& node,
                                              std::vector<std::string> memberIds = {});

enum class FrontGraphKind { Replace, Split, Merge, Extend };
// "FrontGraphKind.replace".
[[nodiscard]] std::string toText(FrontGraphKind kind);

// ---- Ids of fronts ---------------------------------------------------------------------------

// "fe_local_" + start ms + "_" + a random version-4 UUID.
[[nodiscard]] std::string frontEventIdFor(int64_t startMs);
// "fe_late_" + switch time ms.
[[nodiscard]] std::string lateFrontEventId(int64_t switchMs);
// "tb_atom_" + event id.
[[nodiscard]] std::string atomIdFor(std::string_view eventId);
// "edge_fb_" + event id + "_" + member id.
[[nodiscard]] std::string frontedByEdgeId(std::string_view eventId, std::string_view memberId);
// old event id + "_edit_" + now ms.
[[nodiscard]] std::string editedFrontEventId(std::string_view oldEventId, int64_t nowMs);
// "pk_atom_" + PluralKit switch id or timestamp.
[[nodiscard]] std::string pkAtomIdFor(std::string_view switchIdOrTimestamp);

}  // namespace tambrel::graph

// Identity records hash by id, as they compare.
template <>
struct std::hash<tambrel::graph::FrontEvent> {
    size_t operator()(const tambrel::graph::FrontEvent& r) const noexcept {
        return std::hash<std::string>()(r.id);
    }
};
template <>
struct std::hash<tambrel::graph::CustomFront> {
    size_t operator()(const tambrel::graph::CustomFront& r) const noexcept {
        return std::hash<std::string>()(r.id);
    }
};
