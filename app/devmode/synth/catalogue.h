#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devmode/synth/synth_random.h"
#include "graph/member.h"

namespace tambrel::synth {

// The character catalogues of generated systems: every member of a generated system is based on
// one of their entries, rolled by rarity. Entries are fixed data; their order within a tier is
// part of the catalogue, since it decides which name a draw selects.

using graph::Rarity;
inline constexpr size_t kRarityCount = 7;

// The flavour of a generated system; it picks the catalogue its members are based on.
enum class GenerationTheme { GensokyoForge, VocaloidFields, Orchard };

// Columns of the game-character catalogue. Stored names are the member names in lower camel
// case ("windowsEra1", "stageBoss").
enum class TouhouEra { WindowsEra1, WindowsEra2, WindowsEra3, Print, Modern, Pc98, Fighting };
enum class TouhouRole {
    PlayableLead,
    StageBoss,
    Midboss,
    ExtraBoss,
    Phantasm,
    Supporting,
    PrintOnly
};
// Columns of the singer catalogue: the producers' common vendor and the five voice lines.
enum class VocaloidVendor {
    ProducerArchetype,
    Brightwave,
    LumenTone,
    CinderVox,
    HarborSound,
    QuillVoice
};
enum class VocaloidRole { Vocalist, Producer };

[[nodiscard]] std::string_view nameOf(GenerationTheme v);
[[nodiscard]] std::string_view nameOf(TouhouEra v);
[[nodiscard]] std::string_view nameOf(TouhouRole v);
[[nodiscard]] std::string_view nameOf(VocaloidVendor v);
[[nodiscard]] std::string_view nameOf(VocaloidRole v);

struct SingerCard {
    std::string_view name;
    VocaloidVendor vendor;
    VocaloidRole role;
    Rarity rarity;
};
struct GameCharacterCard {
    std::string_view name;
    TouhouEra era;
    TouhouRole role;
    Rarity rarity;
};
struct SpecialCard {
    std::string_view name;
    Rarity rarity;  // always mythic
};

// The game characters in their fixed order (143). The 34 singers and the one special entry are
// reached through the pools and the lookups below.
[[nodiscard]] const std::vector<GameCharacterCard>& gameCharacterCards();

// The entry whose name equals the text exactly (case-sensitive), or none.
[[nodiscard]] const SingerCard* lookupSingerCard(std::string_view name);
[[nodiscard]] const GameCharacterCard* lookupGameCharacterCard(std::string_view name);
[[nodiscard]] const SpecialCard* lookupSpecialCard(std::string_view name);

// Mythic for the special entry, else the game character's rarity, else the singer's, else epic.
[[nodiscard]] Rarity rarityOfCharacter(std::string_view name);

// The tier a roll in [0, 1) lands in; a roll of 1 or more, or not a number, is mythic.
[[nodiscard]] Rarity rarityForRoll(double x);

// Names by tier, in tier order, catalogue order within a tier.
class RarityPools {
public:
    [[nodiscard]] const std::vector<std::string>& pool(Rarity r) const {
        return m_pools[static_cast<size_t>(r)];
    }
    void append(Rarity r, std::string name) {
        m_pools[static_cast<size_t>(r)].push_back(std::move(name));
    }
    [[nodiscard]] std::vector<std::string> allNames() const;

    // Rolls a tier with one nextDouble, steps down past empty tiers, then picks a name of the
    // tier with one nextInt. None, without drawing, when every pool is empty.
    template <typename Source>
    std::optional<std::string> pickCharacter(Source& random) const {
        bool any = false;
        for (const auto& p : m_pools) any = any || !p.empty();
        if (!any) return std::nullopt;
        size_t tier = static_cast<size_t>(rarityForRoll(random.nextDouble()));
        while (m_pools[tier].empty() && tier > 0) --tier;
        const auto& names = m_pools[tier];
        if (names.empty()) return std::nullopt;
        return names[random.nextInt(names.size())];
    }

private:
    std::array<std::vector<std::string>, kRarityCount> m_pools;
};

// The pools a theme draws from: game characters (gensokyoForge, orchard) or singers
// (vocaloidFields), and the special entry under mythic.
[[nodiscard]] RarityPools buildRarityPools(GenerationTheme theme);

// The one slug rule of character names, asset paths and achievement ids: lower case; digits and
// a to z kept; every other run of code points one "_", none for a run at the start; no trailing
// "_".
[[nodiscard]] std::string slugify(std::string_view text);

// Collectible ids: "touhou:" and a rest, naming a catalogue character by slug or a number.
struct NamedCollectibleId {
    std::string slug;
    bool operator==(const NamedCollectibleId&) const = default;
};
struct NumberedCollectibleId {
    int64_t number = 0;
    bool operator==(const NumberedCollectibleId&) const = default;
};
using CollectibleId = std::variant<NamedCollectibleId, NumberedCollectibleId>;

inline constexpr std::string_view kCollectiblePrefix = "touhou:";

// 137 slugs of game-character names that have named art.
[[nodiscard]] bool isNamedCollectibleSlug(std::string_view slug);
// 27 slugs of characters with plush art.
[[nodiscard]] bool isPlushSlug(std::string_view slug);

[[nodiscard]] std::optional<CollectibleId> parseCollectibleId(std::string_view text);
// The id's number (a named id: the FNV-1a of its slug), or none for a text that is no id.
[[nodiscard]] std::optional<int64_t> collectibleNumber(std::string_view text);
// The slug a named collectible id names; none for numbered ids and other texts.
[[nodiscard]] std::optional<std::string> namedCollectibleSlug(std::string_view id);
// The slug of a name when a plush picture of it exists.
[[nodiscard]] std::optional<std::string> namedCharacterSlugFor(std::string_view name);

}  // namespace tambrel::synth
