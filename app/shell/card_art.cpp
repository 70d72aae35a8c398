/*
 * Turns a "<pack>:<id>" reference into an image path or a numbered picture.
 * resolveCardArtReference splits the text and picks the pack, whose resolve() tries byName first
 * and falls back to a number. That number comes from artNumberFromText, which reads base 32 and
 * hashes whatever does not parse, so every reference ends in some art and none is refused. The
 * lookup for touhou names is passed in as a function.
 */
#include "shell/card_art.h"

#include <array>
#include <cctype>
#include <limits>
#include <utility>

#include "core/text.h"
#include "devmode/synth/catalogue.h"

namespace tambrel::shell {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct TarotName {
    std::string_view name;
    TarotArchetype archetype;
};

// Compared with a lower-cased key, so an entry with a capital letter would never match. Several
// spellings may share one archetype.
constexpr TarotName kTarotNames[] = {
    {"fool", TarotArchetype::Fool},
    {"magician", TarotArchetype::Magician},
    {"high_priestess", TarotArchetype::HighPriestess},
    {"highpriestess", TarotArchetype::HighPriestess},
    {"priestess", TarotArchetype::HighPriestess},
    {"empress", TarotArchetype::Empress},
    {"emperor", TarotArchetype::Emperor},
    {"hierophant", TarotArchetype::Hierophant},
    {"lovers", TarotArchetype::Lovers},
    {"chariot", TarotArchetype::Chariot},
    {"strength", TarotArchetype::Strength},
    {"hermit", TarotArchetype::Hermit},
    {"wheel", TarotArchetype::Wheel},
    {"justice", TarotArchetype::Justice},
    {"hanged_man", TarotArchetype::HangedMan},
    {"hangedman", TarotArchetype::HangedMan},
    {"death", TarotArchetype::Death},
    {"temperance", TarotArchetype::Temperance},
    {"devil", TarotArchetype::Devil},
    {"tower", TarotArchetype::Tower},
    {"star", TarotArchetype::Star},
    {"moon", TarotArchetype::Moon},
    {"sun", TarotArchetype::Sun},
    {"judgement", TarotArchetype::Judgement},
    {"judgment", TarotArchetype::Judgement},
    {"world", TarotArchetype::World},
};

// Matched exactly, letter case included, and used as the file name of the picture.
constexpr std::array<std::string_view, 11> kVocaloidSlugs = {
    "hatsune_miku", "kagamine_rin", "kagamine_len", "megurine_luka", "kaito",         "meiko",
    "gumi",         "kamui_gakupo", "ia",           "kasane_teto",   "yuzuki_yukari",
};

}  // namespace

NamedCollectibleSlug catalogueNamedSlug() {
    return [](std::string_view id) { return synth::namedCollectibleSlug(id); };
}

std::optional<TarotArchetype> tarotArchetypeNamed(std::string_view name) {
    const std::string key = lowered(name);
    for (const auto& entry : kTarotNames) {
        if (entry.name == key) return entry.archetype;
    }
    return std::nullopt;
}

std::string_view CardArtPack::kindText() const {
    switch (m_kind) {
        case CardArtPackKind::Host:
            return "host";
        case CardArtPackKind::Tarot:
            return "tarot";
        case CardArtPackKind::Touhou:
            return "touhou";
        case CardArtPackKind::Vocaloid:
            return "vocaloid";
    }
    return "tarot";
}

std::optional<CardArt> CardArtPack::byName(std::string_view id) const {
    switch (m_kind) {
        case CardArtPackKind::Host:
            return std::nullopt;
        case CardArtPackKind::Tarot:
            if (const auto archetype = tarotArchetypeNamed(id)) {
                // The card index goes into the top byte (16777216 is 2 to the 24th) and the low 24
                // bits stay zero: hanged_man is 12, giving 0x0C000000. Reordering TarotArchetype
                // would therefore change the art of existing references.
                return CardArtRef{"tarot", static_cast<uint32_t>(*archetype) * 16777216u};
            }
            return std::nullopt;
        case CardArtPackKind::Touhou: {
            // Calling an empty std::function throws, so a pack without a lookup has to leave here;
            // resolve() then numbers the id.
            if (!m_namedSlug) return std::nullopt;
            // The lookup expects the full collectible id, so the prefix cut off by
            // resolveCardArtReference is put back.
            const auto slug = m_namedSlug("touhou:" + std::string(id));
            // The slug becomes a path: only the slug alphabet may reach it.
            if (!slug || slug->empty()) return std::nullopt;
            for (const char c : *slug) {
                if (!(std::islower(static_cast<unsigned char>(c)) ||
                      std::isdigit(static_cast<unsigned char>(c)) || c == '_')) {
                    return std::nullopt;
                }
            }
            return CardArtAsset{"assets/touhou/" + *slug + ".png"};
        }
        case CardArtPackKind::Vocaloid:
            for (const std::string_view slug : kVocaloidSlugs) {
                if (slug == id)
                    return CardArtAsset{"assets/vocaloid/" + std::string(slug) + ".png"};
            }
            return std::nullopt;
    }
    return std::nullopt;
}

CardArt CardArtPack::byNumber(uint32_t value) const {
    return CardArtRef{std::string(kindText()), value};
}

CardArt CardArtPack::resolve(std::string_view id) const {
    // Names win over numbers: "fool" is also valid base 32, but the tarot pack finds the card
    // first, while the host pack, having no names, reads 516885.
    if (auto named = byName(id)) return *std::move(named);
    return byNumber(artNumberFromText(id));
}

CardArtPackKind cardArtPackKindNamed(std::string_view name) {
    if (name == "touhou") return CardArtPackKind::Touhou;
    if (name == "vocaloid") return CardArtPackKind::Vocaloid;
    if (name == "host") return CardArtPackKind::Host;
    return CardArtPackKind::Tarot;
}

CardArt resolveCardArtReference(std::string_view reference, const NamedCollectibleSlug& namedSlug) {
    // Only the first colon splits; in "tarot:a:b" the id is "a:b", which is hashed.
    const auto colon = reference.find(':');
    if (colon == std::string_view::npos) return CardArtRef{"tarot", 0};
    const CardArtPack pack(cardArtPackKindNamed(reference.substr(0, colon)), namedSlug);
    return pack.resolve(reference.substr(colon + 1));
}

std::optional<int64_t> parseBase32Integer(std::string_view text) {
    auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // One sign is taken; a second one, as in "+-1", fails below as a non-digit.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the smallest 64-bit value fits.
    int64_t value = 0;
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    for (const char raw : text) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'v') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Tested before multiplying, as signed overflow is undefined. kMin is a multiple of 32, so
        // the quotient is exact and the product cannot fall below kMin.
        if (value < kMin / 32) return std::nullopt;
        value *= 32;
        // Same test for the subtraction, rearranged so that it cannot overflow itself.
        if (value < kMin + digit) return std::nullopt;
        value -= digit;
    }
    if (negative) return value;
    // The positive counterpart of kMin is one above the largest int64_t, so negating it would
    // overflow.
    if (value == kMin) return std::nullopt;
    return -value;
}

uint32_t fnv1a32Utf16(std::string_view utf8) {
    uint32_t hash = 0x811C9DC5u;
    for (const char16_t unit : toQString(utf8).toStdU16String()) {
        // Mixes in a whole 16-bit unit per round, not single bytes, so results differ from a
        // byte-wise FNV-1a of the same UTF-8 text. The multiplication wraps modulo 2 to the 32nd.
        hash ^= unit;
        hash *= 16777619u;
    }
    return hash;
}

uint32_t artNumberFromText(std::string_view text) {
    if (text.empty()) return 0;
    // The cast keeps the low 32 bits, so "-1" becomes 0xFFFFFFFF. Text of blanks alone is not
    // empty, fails to parse and is hashed.
    if (const auto number = parseBase32Integer(text)) return static_cast<uint32_t>(*number);
    return fnv1a32Utf16(text);
}

}  // namespace tambrel::shell
