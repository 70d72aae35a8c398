#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/json.h"

namespace tambrel::graph {
struct Member;
}
namespace tambrel::willow {
class WillowPath;
}

// The projection of a system: a read-only view of its member list (names, pronouns, pictures,
// proxy tags) for a reader outside the device, the companion bot. The document is built fresh
// for every publish and never stored here; its JSON text is a wire contract with the reader, so
// its key order, the keys it leaves out and the text rules below are fixed.

namespace tambrel::sharing {

inline constexpr int kProjectionSchemaVersion = 2;
inline constexpr size_t kProjectionNameLimit = 100;
inline constexpr size_t kProjectionDescriptionLimit = 1000;
// The plain path of the companion bot's projection.
inline constexpr std::string_view kProjectionPathRoot = "a";

[[nodiscard]] std::vector<std::string> defaultProjectionPath();

struct ProjectionProxyTag {
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;
    bool operator==(const ProjectionProxyTag&) const = default;
};

struct ProjectionMember {
    std::string id;
    std::string displayName;
    std::optional<std::string> pronouns;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> webhookAvatarUrl;
    std::optional<std::string> bannerUrl;
    std::optional<std::string> color;
    std::optional<std::string> description;
    std::vector<ProjectionProxyTag> proxyTags;
    bool keepProxy = false;
    bool tts = false;
    bool autoproxyEnabled = true;
    bool operator==(const ProjectionMember&) const = default;

    // The display name falls back to the name, then the id; texts are cut and URLs checked as
    // the rules below say; tags with neither prefix nor suffix text are left out.
    [[nodiscard]] static ProjectionMember fromMember(const graph::Member& member);
    // "id", "displayName", "pronouns", "avatarUrl", "webhookAvatarUrl", "bannerUrl", "color",
    // "description", "proxyTags", "keepProxy", "tts", "autoproxyEnabled"; absent fields have no
    // key.
    [[nodiscard]] Json toJson() const;
    // The same object as compact JSON text, appended without building a JSON value.
    void appendJsonText(std::string& out) const;
};

struct ProjectionSystem {
    std::string id;  // the address's text key
    std::string ownerDiscordUserId;
    std::string displayName;  // trimmed
    bool operator==(const ProjectionSystem&) const = default;

    // {"id", "ownerDiscordUserId", "displayName"}.
    [[nodiscard]] Json toJson() const;
    void appendJsonText(std::string& out) const;
};

struct ProjectionDocument {
    std::string revision;  // decimal; empty until the publisher takes one
    int64_t generatedAtMicros = 0;
    ProjectionSystem system;
    std::vector<ProjectionMember> members;

    // {"schemaVersion": 2, "revision": text, "generatedAt", "system", "members"}.
    [[nodiscard]] Json toJson() const;
    // The sealed plaintext: the compact UTF-8 text of toJson().
    [[nodiscard]] std::string toJsonText() const;
};

// Templates and custom fronts are never projected; every other kind is, archived ones too.
[[nodiscard]] bool isProjectedMember(const graph::Member& member);

// The projected members of `members`, in their order, with an empty revision.
[[nodiscard]] ProjectionDocument buildProjectionDocument(int64_t generatedAtMicros,
                                                         const std::vector<graph::Member>& members,
                                                         ProjectionSystem system);

// Throws StateError "projection revision <r> is outside the wire contract (positive, at most 19
// digits)" unless the revision is 1 to 19 decimal digits without a leading zero.
void checkProjectionRevision(const std::string& revision);

// ---- Text rules --------------------------------------------------------------------------------

// Trimmed at both ends (Unicode white space); none when nothing is left; otherwise at most the
// first `limit` UTF-16 code units (a surrogate pair is never split: a cut that would split one
// ends before it).
[[nodiscard]] std::optional<std::string> cutProjectionText(std::string_view text, size_t limit);
// The trimmed text when it is an http or https URI with a non-empty authority; else none.
[[nodiscard]] std::optional<std::string> projectionWebUrl(std::string_view text);
// "#rrggbb" of an ARGB colour, lower-case, without alpha.
[[nodiscard]] std::string projectionColor(uint32_t argb);
// ISO-8601 in UTC with milliseconds, and microseconds when they are not zero: "...T...Z".
[[nodiscard]] std::string projectionTimestamp(int64_t micros);

// The nonce context of a sealed projection: the encrypted components joined by one NUL each.
[[nodiscard]] base::Bytes projectionNonceContext(const willow::WillowPath& encryptedPath);

// Appends `text` as a JSON string (quoted, escaped).
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tambrel::sharing
