#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "graph/color_hex.h"
#include "graph/in_memory_graph_store.h"
#include "graph/system_kind.h"
#include "willow/willow_address.h"

namespace tambrel::systems {

using willow::WillowAddress;

// A loaded system's graph. The registry hands out the very object it holds: identity of the
// pointer, not equality of content, tells two stores apart.
using StoreRef = std::shared_ptr<graph::InMemoryGraphStore>;

// The stored cloud-sync setting of one namespace.
struct CloudSyncSetting {
    bool enabled = false;
    std::optional<int64_t> lastMillis;

    bool operator==(const CloudSyncSetting&) const = default;
};

// The summary of one registered system that lists and switchers show. An immutable value: change
// it with copyWith.
struct SystemRegistryEntry {
    WillowAddress address{};
    std::string name = "System";
    std::optional<std::string> cutePhrase = std::nullopt;
    std::optional<std::string> avatarUrl = std::nullopt;
    std::optional<std::string> localAvatarPath = std::nullopt;
    int64_t memberCount = 0;
    graph::SystemKind kind = graph::SystemKind::UserOwned;
    graph::SystemMode mode = graph::SystemMode::Authoring;
    std::optional<graph::Argb> accentColor = std::nullopt;
    std::optional<int64_t> lastOpenedAtMillis = std::nullopt;
    bool cloudSyncEnabled = false;
    std::optional<int64_t> lastCloudSyncMillis = std::nullopt;
    // Of a system whose store is not loaded: who fronted there when it was last saved, as its
    // stored summary lists them (each {"id", "properties"}); none when the summary does not say
    // (then only the store knows). A loaded system's fronters are read from its store.
    std::optional<Json> storedFronters = std::nullopt;
    // Of a system whose store is not loaded: how many of its members may hold field conflicts
    // (never fewer than do) when it was last saved; none when the summary does not say.
    std::optional<int64_t> storedConflictCount = std::nullopt;

    // The values copyWith may replace; a field left empty keeps its old value, so an optional
    // field cannot be cleared this way, and address and the two avatar fields cannot change.
    struct Changes {
        std::optional<std::string> name = std::nullopt;
        std::optional<std::string> cutePhrase = std::nullopt;
        std::optional<int64_t> memberCount = std::nullopt;
        std::optional<graph::SystemKind> kind = std::nullopt;
        std::optional<graph::SystemMode> mode = std::nullopt;
        std::optional<graph::Argb> accentColor = std::nullopt;
        std::optional<int64_t> lastOpenedAtMillis = std::nullopt;
        std::optional<bool> cloudSyncEnabled = std::nullopt;
        std::optional<int64_t> lastCloudSyncMillis = std::nullopt;
    };
    [[nodiscard]] SystemRegistryEntry copyWith(const Changes& changes) const;

    // Keys in field order: "address" (text key), "name", "cutePhrase", "avatarUrl",
    // "localAvatarPath", "memberCount", "kind", "mode", "accentColorArgb", "lastOpenedAtMillis",
    // "cloudSyncEnabled", "lastCloudSyncMillis"; optional fields are left out when empty,
    // "cloudSyncEnabled" is always written.
    [[nodiscard]] Json toJson() const;

    bool operator==(const SystemRegistryEntry&) const = default;
};

// The store's system node: the first live node of kind system in store order, or none.
[[nodiscard]] std::optional<graph::GraphNode> systemNodeOf(const graph::InMemoryGraphStore& store);

// Live member nodes, custom fronts left out: they are stored as member nodes but a person does
// not count them among the system's members.
[[nodiscard]] int64_t liveMemberCount(const graph::InMemoryGraphStore& store);

// The entry of a system from its store and its previous entry: the store's system node decides
// name, avatar, colour, cute phrase (each when a non-empty text), kind and mode (always); the
// open, cloud-sync and last-sync values come from the previous entry.
[[nodiscard]] SystemRegistryEntry buildSystemRegistryEntry(
    const WillowAddress& address, const graph::InMemoryGraphStore& store,
    const std::optional<SystemRegistryEntry>& existing);

// The entry of a system not loaded, from the summary the graph index stores for it (none: the
// index has no summary of it). Name (when a non-empty text), member count, kind, mode, avatar,
// accent colour ("color", a hex text), cute phrase, fronters, the count of members with
// conflicts and the last-opened time come from the summary; a field
// it lacks, as a summary written by an older version lacks some, keeps the default (for
// fronters: none, "load the store to know").
[[nodiscard]] SystemRegistryEntry entryFromStoredSummary(const WillowAddress& address,
                                                         const std::optional<Json>& summary);

}  // namespace tambrel::systems
