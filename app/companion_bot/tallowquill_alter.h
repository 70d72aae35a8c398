#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tambrel::companion_bot {

// How the bot proxies for an alter.
enum class TallowquillAlterMode { Nickname, Webhook, Both };
// "nickname", "webhook", "both".
[[nodiscard]] std::string_view wireWord(TallowquillAlterMode mode);
// nickname and both by their wire words; every other value (also "webhook") is webhook.
[[nodiscard]] TallowquillAlterMode alterModeFromJson(const Json& value);

// The aspects of an alter that can be public: the alter's `public` field ORs their values. 64
// belongs to no flag.
enum class AlterProtectionFlag : int64_t {
    Visibility = 1,
    Name = 2,
    Description = 4,
    Banner = 8,
    Pronouns = 16,
    Avatar = 32,
    Tags = 128,
    MessageCount = 256,
    Username = 512,
};
struct AlterProtectionFlagInfo {
    AlterProtectionFlag flag;
    std::string_view keyWord;  // "visibility"
    std::string_view label;    // "Visible at all"
};
extern const std::array<AlterProtectionFlagInfo, 9> kAlterProtectionFlags;
[[nodiscard]] constexpr bool hasFlag(int64_t bits, AlterProtectionFlag flag) {
    return (bits & static_cast<int64_t>(flag)) != 0;
}

// The name an alter carries in one Discord server.
struct TallowquillServerProfile {
    std::string server;
    std::string name;
    bool operator==(const TallowquillServerProfile&) const = default;
};

struct TallowquillProxyTag {
    std::string prefix;
    std::string suffix;
    std::string id;
    bool operator==(const TallowquillProxyTag&) const = default;
};

// The fields of an alter an edit may replace. A field without a value keeps the old one; the six
// optional texts take an inner none to clear them.
struct TallowquillAlterChanges {
    std::optional<std::string> username;
    std::optional<std::string> displayName;
    std::optional<std::vector<TallowquillServerProfile>> nameMap;
    std::optional<std::optional<std::string>> color;
    std::optional<std::optional<std::string>> description;
    std::optional<std::optional<std::string>> pronouns;
    std::optional<std::optional<std::string>> avatarUrl;
    std::optional<std::map<std::string, std::string>> avatarUrlMap;
    std::optional<std::optional<std::string>> webhookAvatarUrl;
    std::optional<std::optional<std::string>> banner;
    std::optional<TallowquillAlterMode> alterMode;
    std::optional<std::vector<TallowquillProxyTag>> proxyTags;
    std::optional<std::vector<std::string>> tagIds;
    std::optional<int64_t> publicFlags;
    std::optional<std::map<std::string, std::string>> fields;
};

// One alter as the bot's JSON gives it. Immutable: copyWith makes a changed copy.
struct TallowquillAlter {
    std::string alterId;
    std::string systemId;
    std::string username;
    std::string displayName;
    std::vector<TallowquillServerProfile> nameMap;
    std::optional<std::string> color;
    std::optional<std::string> description;
    std::optional<std::string> pronouns;
    std::optional<std::string> avatarUrl;
    std::map<std::string, std::string> avatarUrlMap;
    std::optional<std::string> webhookAvatarUrl;
    std::optional<std::string> banner;
    TallowquillAlterMode alterMode = TallowquillAlterMode::Webhook;
    std::vector<TallowquillProxyTag> proxyTags;
    std::vector<std::string> tagIds;
    int64_t publicFlags = 0;  // the JSON key "public"
    std::map<std::string, std::string> fields;
    std::optional<std::string> tambrelMemberId;
    int64_t messageCount = 0;
    std::optional<int64_t> createdMs;  // UTC, epoch milliseconds
    std::optional<int64_t> lastMessageTimestampMs;

    // The edit-shaped map: "username", "displayName", "nameMap", "color", "description",
    // "pronouns", "avatarUrl", "avatarUrlMap", "webhookAvatarUrl", "banner", "alterMode",
    // "proxyTags", "tagIds", "public", "fields", in this order; a none optional text is null.
    [[nodiscard]] Json toEditMap() const;
    [[nodiscard]] TallowquillAlter copyWith(const TallowquillAlterChanges& changes) const;

    bool operator==(const TallowquillAlter&) const = default;
};

// Reads an alter object. Wrongly shaped lists, maps and items are dropped; a text member of
// another kind fails the read with FormatError, as does a millisecond time out of range.
[[nodiscard]] TallowquillAlter readTallowquillAlter(const Json& object);

// The alter of a fetch reply {"data": {...}}; none when the reply or its data is not an object,
// the data is marked "redacted" or has no "alterId".
[[nodiscard]] std::optional<TallowquillAlter> parseTallowquillAlterReply(const Json& reply);

// Wraps the digits of every `"alterId": <digits>` of a raw reply in double quotes, so that ids
// too large for a double arrive whole; nothing else changes.
[[nodiscard]] std::string quoteNumericAlterIds(std::string_view body);
// The same for the numeric values of another member, named without its quotes.
[[nodiscard]] std::string quoteNumericMember(std::string_view body, std::string_view name);

}  // namespace tambrel::companion_bot
