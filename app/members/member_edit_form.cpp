/*
 * Holds the editable state of a member form as plain texts, rows and choices, and tells whether it
 * differs from what was last saved. loadFrom fills the form from a record once and ends by taking
 * a baseline; hasChanges and imageLinkError compare the current values with that baseline. prefill
 * changes texts without touching the baseline, so what it brings in counts as an edit.
 * previewMember goes the other way and lays the current values over a copy of a record.
 */
#include "members/member_edit_form.h"

#include <cmath>
#include <cstdio>

#include "members/member_form_texts.h"

namespace tambrel::members {

namespace {

// Texts of nothing but blanks count as empty, so stray spaces in a new form do not count as input.
bool anyNonBlank(std::initializer_list<const std::string*> texts) {
    for (const std::string* t : texts) {
        if (!trimmed(*t).empty()) return true;
    }
    return false;
}

}  // namespace

// Flattens the rows into one text so that they can be kept and compared like the other baseline
// texts. The NUL between prefix and suffix keeps "ab" with no suffix apart from "a" with suffix
// "b". A row with both parts empty still adds its NUL, so adding a blank row to an empty list
// changes the result.
std::string joinProxyTags(const std::vector<ProxyTagRow>& rows) {
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += '|';
        out += rows[i].prefix;
        out += '\0';
        out += rows[i].suffix;
    }
    return out;
}

std::string memberColorText(graph::Argb color) {
    // Eight bytes hold exactly the hash sign, six digits and the closing NUL. The alpha byte is
    // dropped: 0xFF1A2B3C becomes "#1a2b3c".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (color >> 16) & 0xFF, (color >> 8) & 0xFF,
                  color & 0xFF);
    return text;
}

// Reads six hex digits of either case, with or without a hash sign, and returns an opaque color:
// "#1A2B3C" gives 0xFF1A2B3C. Short forms such as "#abc" give nothing, since three digits are left
// after the hash sign is removed.
std::optional<graph::Argb> parseFormColor(std::string_view text) {
    std::string t = trimmed(text);
    if (const size_t hash = t.find('#'); hash != std::string::npos) t.erase(hash, 1);
    if (t.size() != 6) return std::nullopt;
    graph::Argb rgb = 0;
    for (char c : t) {
        // Stays at -1 for a character that is no hex digit, which rejects the whole text; a second
        // hash sign ends here too.
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        // Each digit moves the earlier ones up by four bits, so "1a" becomes 0x1 and then 0x1A.
        rgb = (rgb << 4) | static_cast<graph::Argb>(digit);
    }
    return 0xFF000000u | rgb;
}

std::set<std::string> visibleBucketsOfMember(const graph::Member& member) {
    // A list that is present decides even when it is empty: the member is then in no bucket,
    // whatever friendVisible says. The flag counts only for members without a list.
    if (member.privacyBucketIds) {
        return {member.privacyBucketIds->begin(), member.privacyBucketIds->end()};
    }
    if (member.friendVisible) return {"friends"};
    return {};
}

// These are the keys that captureBaseline writes into savedTexts; a text added to one list has to
// be added to the other. The views point at string literals, so they stay valid.
const std::vector<std::string_view>& MemberEditForm::savedTextKeys() {
    static const std::vector<std::string_view> keys = {
        "name",  "displayName", "pronouns",         "desc",      "pkDesc",
        "color", "avatarUrl",   "profileAvatarUrl", "bannerUrl", "cardArtUrl",
        "pkId",  "birthday",    "webhookAvatarUrl", "proxyTags", "pkPrivacy"};
    return keys;
}

void MemberEditForm::loadFrom(
    const graph::Member& m, const std::vector<std::string>& containedIds,
    const std::vector<std::pair<std::string, std::string>>& customValues) {
    // A second call does nothing, so edits already made are not overwritten when the record is
    // handed in again.
    if (loaded) return;
    loaded = true;
    name = m.name;
    displayName = m.displayName.value_or("");
    pronouns = m.pronouns.value_or("");
    desc = m.desc.value_or("");
    pkDesc = m.pkDesc.value_or("");
    color = memberColorText(m.color);
    avatarUrl = m.avatarUrl.value_or("");
    bannerUrl = m.bannerUrl.value_or("");
    cardArtUrl = m.cardArtUrl.value_or("");
    pkId = m.pkId.value_or("");
    birthday = m.birthday.value_or("");
    webhookAvatarUrl = m.webhookAvatarUrl.value_or("");
    profileAvatarUrl = m.profileAvatarUrl.value_or("");
    choices.showOnlyDisplayName = m.showOnlyDisplayName;
    choices.removeProfileFrame = m.removeProfileFrame;
    choices.cardMask = m.cardMask;
    choices.cardMaskUrl = m.cardMaskUrl.value_or("");
    choices.overrideBannerDisplay = m.overrideBannerDisplay;
    choices.frontOnlyLink = m.frontOnlyLink;
    choices.friendVisible = m.friendVisible;
    choices.privacyBucketIds = visibleBucketsOfMember(m);
    choices.keepProxy = m.keepProxy;
    choices.tts = m.tts;
    choices.autoproxyEnabled = m.autoproxyEnabled;
    choices.ignoreMossvaneSwitches = m.ignoreMossvaneSwitches;
    storedAlterLinks = {m.tqAlterIds, m.tqUsernames, m.tqDescs};
    pkPrivacy.clear();
    for (const auto& [k, v] : m.pkPrivacy) pkPrivacy[k] = v;
    proxyTagRows.clear();
    for (const graph::ProxyTag& tag : m.proxyTags) {
        proxyTagRows.push_back({tag.prefix.value_or(""), tag.suffix.value_or("")});
    }
    // The contained ids matter for custom fronts only; for other kinds the argument is ignored and
    // these two choices keep the values they had.
    if (m.kind == graph::MemberKind::CustomFront) {
        choices.customFrontMemberIds = containedIds;
        choices.addMembersWithFront = m.leavesFront;
    }
    customFieldValues.clear();
    for (const auto& [id, value] : customValues) customFieldValues[id] = value;
    // Has to come last, because it copies the fields as they stand: anything filled in after it
    // would show up as an unsaved change.
    captureBaseline();
}

// Takes over suggested values where there are any. A key that is missing or not a string reads as
// empty, and put then leaves the field as it was, so this can fill a field but not clear one.
void MemberEditForm::prefill(const Json& values) {
    if (!values.is_object() || values.empty()) return;
    const auto text = [&values](const char* key) -> std::string {
        const auto it = values.find(key);
        return it != values.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto put = [](std::string& field, std::string value) {
        if (!value.empty()) field = std::move(value);
    };
    put(name, trimmed(text("name")));
    put(displayName, trimmed(text("displayName")));
    put(pronouns, trimmed(text("pronouns")));
    // Unlike its neighbours the description is not trimmed, so leading and trailing line breaks
    // survive.
    put(desc, text("desc"));
    // The color is stored without its hash sign, which parseFormColor accepts just as well; it is
    // not checked here.
    std::string c = trimmed(text("color"));
    if (const size_t hash = c.find('#'); hash != std::string::npos) c.erase(hash, 1);
    put(color, std::move(c));
    put(avatarUrl, trimmed(text("avatarUrl")));
}

// Makes the current values the ones that hasChanges compares with. After this savedTexts is no
// longer empty, which is how hasChanges knows that there is a baseline.
void MemberEditForm::captureBaseline() {
    savedTexts = {{"name", name},
                  {"displayName", displayName},
                  {"pronouns", pronouns},
                  {"desc", desc},
                  {"pkDesc", pkDesc},
                  {"color", color},
                  {"avatarUrl", avatarUrl},
                  {"profileAvatarUrl", profileAvatarUrl},
                  {"bannerUrl", bannerUrl},
                  {"cardArtUrl", cardArtUrl},
                  {"pkId", pkId},
                  {"birthday", birthday},
                  {"webhookAvatarUrl", webhookAvatarUrl},
                  {"proxyTags", joinProxyTags(proxyTagRows)},
                  {"pkPrivacy", privacySnapshot()}};
    // Fields no longer shown keep their old baseline entry.
    for (const auto& [id, value] : customFieldValues) customFieldBaseline[id] = value;
    savedChoices = choices;
}

std::string MemberEditForm::savedText(std::string_view key) const {
    const auto it = savedTexts.find(std::string(key));
    // An unknown key reads as empty, and before the first baseline every key does.
    return it == savedTexts.end() ? std::string() : it->second;
}

std::string MemberEditForm::privacySnapshot() const {
    // std::map is ordered by key: the snapshot does not depend on the stored order.
    std::string out;
    for (const auto& [k, v] : pkPrivacy) {
        if (!out.empty()) out += ',';
        out += k + "=" + v;
    }
    return out;
}

bool MemberEditForm::hasChanges() const {
    // Without a baseline there is nothing to compare with, so the form counts as changed once one
    // of these texts or a custom field holds more than blanks.
    if (savedTexts.empty()) {
        if (anyNonBlank({&name, &displayName, &pronouns, &desc, &pkDesc, &color, &avatarUrl,
                         &bannerUrl, &cardArtUrl, &pkId})) {
            return true;
        }
        for (const auto& [id, value] : customFieldValues) {
            if (!trimmed(value).empty()) return true;
        }
        return false;
    }
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"name", &name},
        {"displayName", &displayName},
        {"pronouns", &pronouns},
        {"desc", &desc},
        {"pkDesc", &pkDesc},
        {"color", &color},
        {"avatarUrl", &avatarUrl},
        {"profileAvatarUrl", &profileAvatarUrl},
        {"bannerUrl", &bannerUrl},
        {"cardArtUrl", &cardArtUrl},
        {"pkId", &pkId},
        {"birthday", &birthday},
        {"webhookAvatarUrl", &webhookAvatarUrl}};
    for (const auto& [key, value] : texts) {
        // Compared exactly, without trimming: a space added at the end of a name is a change.
        if (*value != savedText(key)) return true;
    }
    for (const auto& [id, value] : customFieldValues) {
        const auto it = customFieldBaseline.find(id);
        // A field without a baseline entry is compared with the empty text, so a newly shown field
        // counts only once something is in it.
        if (value != (it == customFieldBaseline.end() ? std::string() : it->second)) return true;
    }
    if (joinProxyTags(proxyTagRows) != savedText("proxyTags")) return true;
    if (privacySnapshot() != savedText("pkPrivacy")) return true;
    // Each nested form answers for itself; its values are not part of this baseline.
    for (const auto& [instance, alterForm] : alterForms) {
        if (alterForm.hasChanges()) return true;
    }
    // The set and the list compare by content: a reloaded copy with the same ids is unchanged.
    return !(choices == savedChoices);
}

std::optional<std::string> MemberEditForm::imageLinkError() const {
    // Each link goes in together with its saved text, so the policy can tell a link just entered
    // from one that was already there.
    return imageLinkPolicyError({{avatarUrl, savedText("avatarUrl")},
                                 {profileAvatarUrl, savedText("profileAvatarUrl")},
                                 {bannerUrl, savedText("bannerUrl")},
                                 {cardArtUrl, savedText("cardArtUrl")}});
}

graph::Member MemberEditForm::previewMember(const graph::Member& record,
                                            graph::Argb previewColor) const {
    // Starting from the record keeps what is not overwritten below, such as its id and
    // description.
    graph::Member m = record;
    const auto orNone = [](const std::string& t) {
        return t.empty() ? std::nullopt : std::optional<std::string>(t);
    };
    m.name = name;
    m.displayName = orNone(displayName);
    m.pronouns = orNone(pronouns);
    // The color comes from the caller and not from the text field, which may hold an unfinished
    // entry.
    m.color = previewColor;
    m.hasColor = true;
    m.showOnlyDisplayName = choices.showOnlyDisplayName;
    // Links are trimmed before the empty check, so a link of blanks alone becomes none.
    m.avatarUrl = orNone(trimmed(avatarUrl));
    m.profileAvatarUrl = orNone(trimmed(profileAvatarUrl));
    m.bannerUrl = orNone(trimmed(bannerUrl));
    m.cardArtUrl = orNone(trimmed(cardArtUrl));
    m.removeProfileFrame = choices.removeProfileFrame;
    m.cardMask = choices.cardMask;
    m.cardMaskUrl = orNone(choices.cardMaskUrl);
    m.overrideBannerDisplay = choices.overrideBannerDisplay;
    m.fieldConflicts = Json::object();
    return m;
}

}  // namespace tambrel::members
