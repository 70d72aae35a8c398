#pragma once

// The member editor's form: what the user has typed and chosen for one member, template or
// custom front, the values it was loaded with (the baseline) and whether the two differ. Pure
// values (no widgets): the editor screen mirrors its controls into it on every change.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "graph/member.h"
#include "members/tallowquill_alter_form.h"

namespace tambrel::members {

// One proxy tag being edited: a prefix and a suffix text.
struct ProxyTagRow {
    std::string prefix;
    std::string suffix;
    bool operator==(const ProxyTagRow&) const = default;
};

// Each row as prefix, U+0000, suffix; rows joined by "|" in row order.
[[nodiscard]] std::string joinProxyTags(const std::vector<ProxyTagRow>& rows);
// "#rrggbb" of a colour, alpha dropped.
[[nodiscard]] std::string memberColorText(graph::Argb color);
// Trimmed, first "#" removed, exactly six hex digits: that colour, opaque; else none.
[[nodiscard]] std::optional<graph::Argb> parseFormColor(std::string_view text);
// The member's stored bucket ids; else {"friends"} when shared with friends; else none.
[[nodiscard]] std::set<std::string> visibleBucketsOfMember(const graph::Member& member);

// The values that are copied into the record on save, apart from the texts: kept twice, as
// edited and as saved, and compared by content.
struct MemberFormChoices {
    bool showOnlyDisplayName = true;
    bool removeProfileFrame = false;
    graph::CardMask cardMask = graph::CardMask::None;
    std::string cardMaskUrl;
    bool overrideBannerDisplay = false;
    bool frontOnlyLink = false;
    bool friendVisible = false;
    std::set<std::string> privacyBucketIds;
    bool keepProxy = false;
    bool tts = false;
    std::optional<bool> autoproxyEnabled;
    std::vector<std::string> customFrontMemberIds;
    bool addMembersWithFront = true;  // stored as "leavesFront"
    bool ignoreMossvaneSwitches = false;

    bool operator==(const MemberFormChoices&) const = default;
};

// The form state of one open member editor. Filled once (`loaded`); later reloads of the record
// never overwrite what the user typed.
//
// Not thread-safe; one per editor.
struct MemberEditForm {
    // Text fields.
    std::string name;
    std::string displayName;
    std::string pronouns;
    std::string desc;
    std::string pkDesc;
    std::string color;
    std::string avatarUrl;
    std::string profileAvatarUrl;
    std::string bannerUrl;
    std::string cardArtUrl;
    std::string pkId;
    std::string birthday;
    std::string webhookAvatarUrl;
    std::vector<ProxyTagRow> proxyTagRows;
    // PluralKit privacy field name -> "private" or "public".
    std::map<std::string, std::string> pkPrivacy;
    MemberFormChoices choices;
    // Custom field id -> its text; and the text each had when the baseline was taken.
    std::map<std::string, std::string> customFieldValues;
    std::map<std::string, std::string> customFieldBaseline;

    // The saved values: exactly the 15 keys of savedTextKeys(), empty until the first capture.
    std::map<std::string, std::string> savedTexts;
    MemberFormChoices savedChoices;
    // The companion-bot alter forms, made when an instance's section first shows, and the
    // member's stored per-instance links they change.
    TallowquillAlterForms alterForms;
    StoredAlterLinks storedAlterLinks;

    bool loaded = false;
    bool saving = false;
    bool busy = false;

    [[nodiscard]] static const std::vector<std::string_view>& savedTextKeys();

    // Fills the form from the record once (nothing when already loaded) and captures the
    // baseline. `containedIds` are a custom front's members; `customValues` the member's
    // custom field texts.
    void loadFrom(const graph::Member& member, const std::vector<std::string>& containedIds,
                  const std::vector<std::pair<std::string, std::string>>& customValues);
    // A new member's form from the route's prefill map ("name", "displayName", "pronouns",
    // "avatarUrl" and "color" trimmed, "desc" as given; blanks and other keys ignored).
    void prefill(const Json& values);
    // Records the current values as saved.
    void captureBaseline();

    // The keys of pkPrivacy sorted, each "key=value", joined by ",".
    [[nodiscard]] std::string privacySnapshot() const;
    [[nodiscard]] bool hasChanges() const;
    // The refused-host message of the first changed picture link, else none.
    [[nodiscard]] std::optional<std::string> imageLinkError() const;
    // A copy of the record showing the form's names, colour and pictures, without conflicts.
    [[nodiscard]] graph::Member previewMember(const graph::Member& record,
                                              graph::Argb previewColor) const;

private:
    [[nodiscard]] std::string savedText(std::string_view key) const;
};

}  // namespace tambrel::members
