#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tambrel::shell {

// Card-art packs: a short art reference "<pack>:<id>" names generated art, which a pack turns
// into either numbered art (kind and a 32-bit value, from which the painter derives the picture)
// or an image asset of the application. Packs are built in: a reference is data and selects
// among them, it never brings art of its own.

struct CardArtRef {
    std::string kind;  // "host", "tarot", "touhou" or "vocaloid"
    uint32_t value = 0;
    bool operator==(const CardArtRef&) const = default;
};
struct CardArtAsset {
    std::string path;
    bool operator==(const CardArtAsset&) const = default;
};
using CardArt = std::variant<CardArtRef, CardArtAsset>;

// The 22 major tarot cards, indexes 0 to 21.
enum class TarotArchetype {
    Fool,
    Magician,
    HighPriestess,
    Empress,
    Emperor,
    Hierophant,
    Lovers,
    Chariot,
    Strength,
    Hermit,
    Wheel,
    Justice,
    HangedMan,
    Death,
    Temperance,
    Devil,
    Tower,
    Star,
    Moon,
    Sun,
    Judgement,
    World,
};
inline constexpr int kTarotArchetypeCount = 22;

// The archetype a tarot name means: the card's name in lower case with "_" between words
// ("high_priestess", "hanged_man", "wheel"), or one of the aliases "highpriestess", "priestess",
// "hangedman" and "judgment"; any letter case.
[[nodiscard]] std::optional<TarotArchetype> tarotArchetypeNamed(std::string_view name);

// The named character of a "touhou:" collectible id: its slug, or none for a numbered id or a
// text that is no collectible id.
using NamedCollectibleSlug = std::function<std::optional<std::string>(std::string_view id)>;
// The lookup of the generated systems' character catalogue, which packs use unless given
// another.
[[nodiscard]] NamedCollectibleSlug catalogueNamedSlug();

enum class CardArtPackKind { Host, Tarot, Touhou, Vocaloid };

// One pack: the kind text its numbered art carries, and its two ways of turning an id into art.
class CardArtPack {
public:
    explicit CardArtPack(CardArtPackKind kind,
                         NamedCollectibleSlug namedSlug = catalogueNamedSlug())
        : m_kind(kind), m_namedSlug(std::move(namedSlug)) {}

    [[nodiscard]] CardArtPackKind kind() const { return m_kind; }
    [[nodiscard]] std::string_view kindText() const;

    // The art an id names, or none when the pack knows no such name.
    [[nodiscard]] std::optional<CardArt> byName(std::string_view id) const;
    // The pack's numbered art for a value.
    [[nodiscard]] CardArt byNumber(uint32_t value) const;
    // By name and, failing that, by number: the id read as a base-32 integer, else its hash.
    [[nodiscard]] CardArt resolve(std::string_view id) const;

private:
    CardArtPackKind m_kind;
    NamedCollectibleSlug m_namedSlug;
};

// The pack a reference's pack name selects: "touhou", "vocaloid", "tarot" or "host"; any other
// name means tarot.
[[nodiscard]] CardArtPackKind cardArtPackKindNamed(std::string_view name);

// The art of a reference "<pack>:<id>" (the text before the first colon selects the pack). A
// text without a colon is tarot art with value 0 (the fool, variant 0).
[[nodiscard]] CardArt resolveCardArtReference(
    std::string_view reference, const NamedCollectibleSlug& namedSlug = catalogueNamedSlug());

// The number of an id that names no art: 0 for an empty text; the value of a base-32 integer
// (digits 0-9 and a-v in either case, an optional sign, blanks around it ignored, within the
// signed 64-bit range), truncated to 32 bits; otherwise the 32-bit FNV-1a of its UTF-16 units.
[[nodiscard]] uint32_t artNumberFromText(std::string_view text);
[[nodiscard]] std::optional<int64_t> parseBase32Integer(std::string_view text);
[[nodiscard]] uint32_t fnv1a32Utf16(std::string_view utf8);

}  // namespace tambrel::shell
