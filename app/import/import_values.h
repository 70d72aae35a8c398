#pragma once

// Value rules the importers share: reading loosely typed numbers and texts from foreign
// records, the default member tag's label and symbol, which custom fields are worth importing,
// and the integration key an import source writes on the tags it makes.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/json.h"
#include "graph/color_hex.h"
#include "graph/provenance_atoms.h"

namespace tambrel::importing {

// Where Simply Plural keeps uploaded avatars; an avatar link is this, "/" and the avatar's uuid.
inline constexpr std::string_view kSpAvatarBaseUrl = "https://spaces.apparyllis.com/avatars";

// An integer as it is; a real number truncated toward zero; a text holding a decimal integer
// (white space around it allowed). Anything else, and a value outside 64 bits, is none.
[[nodiscard]] std::optional<int64_t> coerceInt(const Json& value);

// The first word of the trimmed text (words split at runs of white space), lower-cased and cut
// to its first 24 characters; "-" when the text has no word.
[[nodiscard]] std::string slugFirstWord(std::string_view text);

// The first `count` characters of the text (whole code points).
[[nodiscard]] std::string firstCharacters(std::string_view text, size_t count);

// "pluralkit" for pkApi and pkExport, "simplyplural" for spApi and spExport, "florality" for
// florApi, "ampersand" for ampersandExport; none for every other source.
[[nodiscard]] std::optional<std::string_view> integrationKeyForProvenance(
    graph::AtomProvenance source);

// Whether a Simply Plural custom field definition is worth importing: always when a member uses
// its id; otherwise only with a name that is not a bare hexadecimal id (32 or more hex digits
// once white space is removed), which is what deleted fields leave behind.
[[nodiscard]] bool spFieldDefinitionWanted(std::string_view sourceId, std::string_view trimmedName,
                                           const std::set<std::string, std::less<>>& usedIds);

// The avatar link of a Simply Plural record: its non-empty "avatarUrl"; else, with a non-empty
// "avatarUuid", the base address, "/" and the uuid; else "".
[[nodiscard]] std::string spAvatarUrl(const Json& record,
                                      std::string_view avatarBaseUrl = kSpAvatarBaseUrl);

// The symbol of a default member tag, chosen by the colour's hue: "◇" for colours of little
// saturation (below 0.15, which includes the parser's fallback), else "♦", "★", "♣", "◆", "♠",
// "♥", "♦" for hues below 30, 75, 150, 200, 270, 330 and the rest.
[[nodiscard]] std::string defaultTagSymbol(std::string_view colorText);

// The name a record that came without one (missing, empty or white space only) is given, made
// from what it has, its source id: "Unnamed (myriad)". The user can change it afterwards.
[[nodiscard]] std::string nameForUnnamed(std::string_view sourceId);
// Whether a name counts as missing: empty once white space is trimmed.
[[nodiscard]] bool isBlankName(std::string_view name);

// "#rrggbb" in lower case (alpha left out).
[[nodiscard]] std::string rgbHexText(graph::Argb color);

// The value with the keys the graph reserves for itself ("__tombstone", "__vv", "__hlc.…",
// "__conflict.…") removed from every object in it, at any depth: imported data must not carry
// stamps or tombstones of its own into the store, which stamps what it writes.
[[nodiscard]] Json withoutReservedKeys(Json value);

// Loose readers of foreign records: a value of the wrong kind reads as missing.
// The text under key, none when missing or not a text.
[[nodiscard]] std::optional<std::string> textAt(const Json& record, std::string_view key);
// The text under key, "" when missing or not a text.
[[nodiscard]] std::string textOr(const Json& record, std::string_view key);
// The truth value under key, the fallback when missing or not a truth value.
[[nodiscard]] bool boolOr(const Json& record, std::string_view key, bool fallback);
// coerceInt of the value under key.
[[nodiscard]] std::optional<int64_t> intAt(const Json& record, std::string_view key);

}  // namespace tambrel::importing
