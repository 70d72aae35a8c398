#pragma once

// PluralKit's wire records as the application holds them: systems, members, groups, switches,
// system settings, proxy tags and the three privacy records, read from and written to the JSON
// of API version 2.
//
// Reading: a missing key or null gives none (or the stated default); a value of the wrong JSON
// type fails the whole read with FormatError; a time is read only from a non-empty text and a
// text that does not parse gives none. Writing leaves out what is none; times are UTC with "Z",
// milliseconds and, when not zero, microseconds; ids are written compact.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "graph/pk_id.h"
#include "images/image_date_time.h"

namespace tambrel::pluralkit {

using graph::PkId;

// A PluralKit time: always UTC, to the microsecond.
using PkTime = images::ImageDateTime;

// None for an empty text or one that does not parse; a time with an offset becomes UTC.
[[nodiscard]] std::optional<PkTime> parsePkTime(std::string_view text);
// "2024-05-01T12:30:05.123Z", three more digits when the microseconds are not zero.
[[nodiscard]] std::string pkTimeText(const PkTime& time);
[[nodiscard]] PkTime pkTimeFromMillis(int64_t millis);
[[nodiscard]] int64_t pkTimeMillis(const PkTime& time);

enum class PkPrivacy { Public, Private };

// Exactly "public" or "private"; anything else is none.
[[nodiscard]] std::optional<PkPrivacy> pkPrivacyFromText(std::string_view text);
[[nodiscard]] std::string_view pkPrivacyText(PkPrivacy privacy);

inline constexpr std::array<std::string_view, 9> kPkSystemPrivacyKeys = {
    "name_privacy",       "description_privacy", "avatar_privacy",
    "banner_privacy",     "pronoun_privacy",     "member_list_privacy",
    "group_list_privacy", "front_privacy",       "front_history_privacy"};
inline constexpr std::array<std::string_view, 9> kPkMemberPrivacyKeys = {
    "visibility",       "name_privacy",    "description_privacy",
    "birthday_privacy", "pronoun_privacy", "avatar_privacy",
    "banner_privacy",   "metadata_privacy", "proxy_privacy"};
inline constexpr std::array<std::string_view, 7> kPkGroupPrivacyKeys = {
    "name_privacy", "description_privacy", "banner_privacy", "icon_privacy",
    "list_privacy", "metadata_privacy",    "visibility"};

// One privacy record: each of its known keys public, private or unset. An absent or null
// "privacy" object reads as all unset (a value that is not an object fails the read); written
// as an object of the set keys only.
template <const auto& Keys>
struct PkPrivacyRecord {
    std::array<std::optional<PkPrivacy>, Keys.size()> values{};

    [[nodiscard]] std::optional<PkPrivacy> get(std::string_view key) const;
    [[nodiscard]] static PkPrivacyRecord fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] bool operator==(const PkPrivacyRecord&) const = default;
};

using PkSystemPrivacy = PkPrivacyRecord<kPkSystemPrivacyKeys>;
using PkMemberPrivacy = PkPrivacyRecord<kPkMemberPrivacyKeys>;
using PkGroupPrivacy = PkPrivacyRecord<kPkGroupPrivacyKeys>;
extern template struct PkPrivacyRecord<kPkSystemPrivacyKeys>;
extern template struct PkPrivacyRecord<kPkMemberPrivacyKeys>;
extern template struct PkPrivacyRecord<kPkGroupPrivacyKeys>;

struct PkProxyTag {
    std::optional<std::string> prefix;
    std::optional<std::string> suffix;

    [[nodiscard]] bool operator==(const PkProxyTag&) const = default;
};

struct PkSystem {
    PkId id;
    std::string uuid;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> tag;
    std::optional<std::string> pronouns;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> banner;
    std::optional<std::string> color;  // hex digits without "#", as sent
    std::optional<PkTime> created;
    PkSystemPrivacy privacy;

    [[nodiscard]] static PkSystem fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
    // "PkSystem(<display id>, <name>)".
    [[nodiscard]] std::string toText() const;
};

struct PkMember {
    PkId id;
    std::string uuid;
    std::optional<std::string> system;
    std::string name;
    std::optional<std::string> displayName;
    std::optional<std::string> color;
    std::optional<std::string> birthday;
    std::optional<std::string> pronouns;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> webhookAvatarUrl;
    std::optional<std::string> banner;
    std::optional<std::string> description;
    std::optional<PkTime> created;
    std::vector<PkProxyTag> proxyTags;
    bool keepProxy = false;
    bool tts = false;
    std::optional<bool> autoproxyEnabled;
    std::optional<int64_t> messageCount;
    std::optional<PkTime> lastMessageTimestamp;
    PkMemberPrivacy privacy;

    [[nodiscard]] static PkMember fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string toText() const;
};

struct PkGroup {
    PkId id;
    std::string uuid;
    std::optional<std::string> system;
    std::string name;
    std::optional<std::string> displayName;
    std::optional<std::string> description;
    std::optional<std::string> icon;
    std::optional<std::string> banner;
    std::optional<std::string> color;
    std::optional<PkTime> created;
    std::optional<std::vector<std::string>> members;  // member ids as sent
    PkGroupPrivacy privacy;

    [[nodiscard]] static PkGroup fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] std::string toText() const;
};

struct PkSwitch {
    std::string id;
    PkTime timestamp;  // the epoch when absent or unreadable
    std::vector<std::string> memberIds;
    // Set when PluralKit sent whole member objects (the fronters answer); memberIds are then
    // their compact ids.
    std::optional<std::vector<PkMember>> members;

    [[nodiscard]] static PkSwitch fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
    // "PkSwitch(<id>, <n> member(s), <timestamp>)".
    [[nodiscard]] std::string toText() const;
};

struct PkSystemSettings {
    std::optional<std::string> timezone;
    std::optional<bool> pingsEnabled;
    std::optional<int64_t> latchTimeout;
    std::optional<bool> memberDefaultPrivate;
    std::optional<bool> groupDefaultPrivate;
    std::optional<bool> showPrivateInfo;
    std::optional<int64_t> memberLimit;
    std::optional<int64_t> groupLimit;

    [[nodiscard]] static PkSystemSettings fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;
};

// The PluralKit enums the sync steps share.
enum class PkSnapshotKind { First, Latest };
enum class FrontSyncDecision { AdoptPk, Conflict, PushLocal, UpToDate };
enum class PkMemberResolutionAction { CreateLocal, LinkExact, LinkExisting, Skip };
enum class PkResolutionSource { PkSync };

}  // namespace tambrel::pluralkit
