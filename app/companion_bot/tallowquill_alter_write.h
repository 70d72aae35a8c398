#pragma once

// Planning a member's changes into an alter edit for the companion bot: the field table between
// member and alter, the bot's text limits (counted in UTF-16 code units), the four planning
// steps (member changes onto the alter, the instance's own values onto the alter, the
// difference, the clamped edit body), fill mode, the username check, and the writer that sends
// the body and reads back the fields the bot may silently refuse.

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "companion_bot/tallowquill_alter.h"
#include "companion_bot/tallowquill_instance.h"
#include "core/json.h"
#include "pluralkit/tallowquill_member_push.h"

namespace tambrel {
class Clock;
}

namespace tambrel::companion_bot {

class TallowquillApi;

using pluralkit::AlterWriteResult;
using pluralkit::AlterWriteStatus;

struct TallowquillAlterField {
    std::string_view memberKey;
    std::string_view alterKey;
    std::string_view label;
};
// The nine member fields that reach an alter, in order.
extern const std::array<TallowquillAlterField, 9> tallowquillAlterFieldTable;

inline constexpr size_t kUsernameLimit = 100;
inline constexpr size_t kDisplayNameLimit = 100;
inline constexpr size_t kPronounsLimit = 100;
inline constexpr size_t kDescriptionLimit = 1000;
inline constexpr size_t kProxyAffixLimit = 100;
inline constexpr size_t kServerIdLimit = 20;
inline constexpr size_t kServerNameLimit = 100;
inline constexpr size_t kFieldKeyLimit = 20;
inline constexpr size_t kFieldValueLimit = 150;

// The first `units` UTF-16 code units of a text (a surrogate pair is never split: its first half
// goes too).
[[nodiscard]] std::string cutToUtf16(std::string_view text, size_t units);

// Without white space, "@", "\" and "/", then cut to the username limit. Does not trim.
[[nodiscard]] std::string clampTallowquillUsername(std::string_view text);
// None when the name can become a username, else the sentence saying why not.
[[nodiscard]] std::optional<std::string> checkAlterUsername(std::string_view name);

// The alter's values under the member keys of the field table.
[[nodiscard]] Json alterAsMemberFields(const TallowquillAlter& alter);

// `changes` (member key → new value) put into a copy of the alter; only the field table's keys
// act. A "name", "prefix" or "suffix" of the wrong kind fails with FormatError. `nowMs` seeds
// the ids of new proxy tags.
[[nodiscard]] TallowquillAlter applyMemberChangesToAlter(const Json& changes,
                                                         const TallowquillAlter& alter,
                                                         int64_t nowMs);
// The alter's new proxy tags: the bot's ids kept by position, fresh ids for the rest; rows with
// neither prefix nor suffix are dropped but keep their position.
[[nodiscard]] std::vector<TallowquillProxyTag> buildAlterProxyTags(
    const Json& tags, const std::vector<TallowquillProxyTag>& current, int64_t nowMs);
// nowMs × 1000 + the first offset below 1000 not in `used`.
[[nodiscard]] std::string newAlterProxyTagId(const std::set<std::string>& used, int64_t nowMs);
// The instance's own values ("nameMap", "avatarUrl", "avatarUrlMap", "webhookAvatarUrl",
// "alterMode", "tagIds", "public", "fields", "description", "username") put into a copy of the
// alter; a value of the wrong kind is skipped, an unknown key logged and skipped.
[[nodiscard]] TallowquillAlter applyHostOnlyFields(const TallowquillAlter& alter,
                                                   const Json& hostOnly);
// The edit body: each key of the planned alter's edit map whose value differs from the fetched
// one; a cleared value goes as an empty text, except "color", which is left out.
[[nodiscard]] Json diffAlterEditMaps(const TallowquillAlter& fetched,
                                     const TallowquillAlter& planned);
// The body with every limit of the bot applied.
[[nodiscard]] Json clampAlterEditBody(const Json& body);
// Fill mode's change map: the member's non-empty values; a member without a display name
// lends its name when the alter's display name is blank.
[[nodiscard]] Json nonEmptyMemberFields(const Json& memberFields, const TallowquillAlter& fetched);

// The keys of an edit the bot may accept without keeping; only these are read back.
inline constexpr std::array<std::string_view, 3> kReadBackKeys = {"public", "tagIds", "alterMode"};

// One instance's writer. Holds a share of the API client; never throws from write().
class TallowquillAlterWriter final : public pluralkit::TallowquillAlterWriting {
public:
    TallowquillAlterWriter(std::shared_ptr<TallowquillApi> api, TallowquillInstance instance,
                           bool canWrite, Clock& clock);

    [[nodiscard]] QCoro::Task<AlterWriteResult> write(std::optional<std::string> alterId,
                                                      Json changes, bool fill,
                                                      Json hostOnly) override;
    // The compared keys of `sent` that the alter as read again does not hold; none when reading
    // it failed (logged).
    [[nodiscard]] QCoro::Task<std::optional<std::set<std::string>>> readBack(std::string alterId,
                                                                             Json sent);

private:
    std::shared_ptr<TallowquillApi> m_api;
    TallowquillInstance m_instance;
    bool m_canWrite;
    Clock* m_clock;
};

}  // namespace tambrel::companion_bot
