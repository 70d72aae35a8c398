/*
 * Checks the seed code format from the bottom up: checksum byte, base32 text, packed bytes,
 * parsing, and last the word phrase made from a code. A code goes from SeedCode through toBytes
 * and fullCode to text, and parse takes the way back, giving an empty optional for a malformed
 * code. forgeDefault supplies the valid code that the round trip, rejection and substitution tests
 * start from. withCrc gives a hand-altered body a matching checksum, so a rejection must come from
 * the altered field.
 */
#include "devmode/synth/seed_code.h"

#include <gtest/gtest.h>

#include <set>

namespace tambrel::synth {
namespace {

using graph::SystemKind;

// The seed equals the colour, 13477964 being 0xcda84c, so the byte checks can tell the
// little-endian seed from the colour, which is stored red first.
SeedCode forgeDefault() {
    SeedCode code;
    code.kind = SystemKind::TouhouGen;
    code.seed = 13477964;
    code.flags = 0;
    code.count = 50000;
    code.colour = SeedColour::fromRgb(0xcda84c);
    return code;
}

// The checksum covers the whole vector as passed in and is computed before push_back appends it.
// Pass a body without its old checksum, or the result is one byte too long.
std::vector<uint8_t> withCrc(std::vector<uint8_t> bytes) {
    bytes.push_back(seedCrc8(bytes.data(), bytes.size()));
    return bytes;
}

TEST(SeedCrc8, CheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(seedCrc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF4);
    EXPECT_EQ(seedCrc8(nullptr, 0), 0x00);
}

TEST(SeedBase32, Rfc4648LowerCaseWithoutPadding) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "my"},
        {"fo", "mzxq"},
        {"foo", "mzxw6"},
        {"foob", "mzxw6yq"},
        {"fooba", "mzxw6ytb"},
        {"foobar", "mzxw6ytboi"},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(encodeSeedBase32(bytes), c.text) << c.bytes;
        if (!c.text.empty()) {
            EXPECT_EQ(decodeSeedBase32(c.text), bytes) << c.text;
        }
    }
    EXPECT_EQ(decodeSeedBase32("MZ-XW 6_Y.TB"), std::vector<uint8_t>({'f', 'o', 'o', 'b', 'a'}));
    EXPECT_EQ(decodeSeedBase32(" - _ "), std::nullopt);
    EXPECT_EQ(decodeSeedBase32("mzx1"), std::nullopt);  // 1 is not in the alphabet
}

TEST(SeedCode, RoundTripsTheForgeDefault) {
    const SeedCode code = forgeDefault();
    const std::vector<uint8_t> bytes = code.toBytes();
    // One byte of version and kind, 8 of seed, 2 of flags, 4 of count, 3 of colour and 1 of
    // checksum make 19. In 0x22 the high digit is version 2 and the low digit the kind.
    ASSERT_EQ(bytes.size(), 19u);
    EXPECT_EQ(bytes[0], 0x22);
    EXPECT_EQ(bytes[1], 0x4c);  // little-endian seed
    EXPECT_EQ(bytes[3], 0xcd);
    EXPECT_EQ(bytes[11], 0x50);  // 50000 = 0xC350
    EXPECT_EQ(bytes[12], 0xc3);
    EXPECT_EQ(bytes[15], 0xcd);
    EXPECT_EQ(bytes[17], 0x4c);
    const std::string text = code.fullCode();
    EXPECT_EQ(text.size(), 31u);
    const auto back = SeedCode::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, code);
    EXPECT_EQ(back->theme(), GenerationTheme::GensokyoForge);

    for (auto theme : {GenerationTheme::GensokyoForge, GenerationTheme::VocaloidFields,
                       GenerationTheme::Orchard}) {
        const SeedCode made = SeedCode::forGenerated(theme, SeedColour::fromRgb(0x123456), 77);
        EXPECT_EQ(SeedCode::parse(made.fullCode()), made);
        EXPECT_EQ(made.theme(), theme);
        EXPECT_EQ(made.seed & 0xFFFFFF, int64_t(made.colour.rgb()));
    }
    EXPECT_EQ(SeedCode::forGenerated(GenerationTheme::VocaloidFields, {}, 1).kind,
              SystemKind::VocaloidGen);
    EXPECT_EQ(SeedCode::forGenerated(GenerationTheme::Orchard, {}, 1).kind, SystemKind::PpGen);

    // The whole signed range of the seed and the unsigned count survive.
    SeedCode extreme = code;
    extreme.seed = std::numeric_limits<int64_t>::min();
    extreme.count = 0xFFFFFFFFu;
    extreme.flags = 0xFFFF;
    EXPECT_EQ(SeedCode::parse(extreme.fullCode()), extreme);
}

// The rows give bits 8 and 9 precedence over bit 0: 0x0201 is Orchard although bit 0 is set. With
// both clear, bit 0 selects VocaloidFields. 0x0300 gives GensokyoForge, and 0x0400 does not change
// the outcome.
TEST(SeedCode, ThemeFromFlags) {
    const struct {
        uint16_t flags;
        GenerationTheme theme;
    } cases[] = {
        {0x0000, GenerationTheme::GensokyoForge},  {0x0001, GenerationTheme::VocaloidFields},
        {0x0100, GenerationTheme::VocaloidFields}, {0x0201, GenerationTheme::Orchard},
        {0x0200, GenerationTheme::Orchard},        {0x0300, GenerationTheme::GensokyoForge},
        {0x0401, GenerationTheme::VocaloidFields},
    };
    for (const auto& c : cases) {
        SeedCode code;
        code.flags = c.flags;
        EXPECT_EQ(code.theme(), c.theme) << c.flags;
    }
}

TEST(SeedCode, ParseRejectsEveryMalformedCode) {
    const std::string valid = forgeDefault().fullCode();
    std::string grouped;
    for (size_t i = 0; i < valid.size(); ++i) {
        if (i > 0 && i % 5 == 0) grouped += '-';
        grouped += static_cast<char>(std::toupper(static_cast<unsigned char>(valid[i])));
    }
    std::vector<uint8_t> v2 = forgeDefault().toBytes();
    std::vector<uint8_t> badCrc = v2;
    badCrc.back() ^= 0x01;
    // The old checksum is cut off because withCrc appends a new one in the table below. v3, kind6
    // and unknownKind then have only their first byte to fail on.
    std::vector<uint8_t> v3(v2.begin(), v2.end() - 1);
    v3[0] = 0x32;
    std::vector<uint8_t> kind6(v2.begin(), v2.end() - 1);
    kind6[0] = 0x26;
    std::vector<uint8_t> unknownKind(v2.begin(), v2.end() - 1);
    unknownKind[0] = 0x2F;
    // Sixteen bytes plus a checksum make 17, the length of version 1, under a version 2 header.
    // longV1 is the reverse, so the length has to be judged by the version.
    std::vector<uint8_t> shortV2(v2.begin(), v2.begin() + 16);
    std::vector<uint8_t> longV1(v2.begin(), v2.end() - 1);
    longV1[0] = 0x12;
    // Text up to the dot is a label and must be dropped before decoding, since its letters are in
    // the alphabet and would count as data. An "a" in front without a dot makes 32 characters,
    // which decode to 20 bytes and fail. A lone "a" holds 5 bits, less than one byte.
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"valid", valid, true},
        {"grouped upper case", grouped, true},
        {"blanks and underscores", "  " + valid.substr(0, 10) + " _ " + valid.substr(10) + "\n",
         true},
        {"after a label", "label." + valid, true},
        {"label with blanks", "my system." + valid, true},
        {"leading character", "a" + valid, false},
        {"one character short", valid.substr(0, 30), false},
        {"empty", "", false},
        {"blank", "   ", false},
        {"only a label", "label.", false},
        {"outside the alphabet", valid.substr(0, 30) + "1", false},
        {"bad CRC", encodeSeedBase32(badCrc), false},
        {"version 3", encodeSeedBase32(withCrc(v3)), false},
        {"kind index 6", encodeSeedBase32(withCrc(kind6)), false},
        {"unknown kind 15", encodeSeedBase32(withCrc(unknownKind)), false},
        {"version 2 of 17 bytes", encodeSeedBase32(withCrc(shortV2)), false},
        {"version 1 of 19 bytes", encodeSeedBase32(withCrc(longV1)), false},
        {"no bytes left", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SeedCode::parse(c.text).has_value(), c.accepted) << c.name;
    }
}

TEST(SeedCode, ReadsTheSeventeenByteVersionOne) {
    // Version 1 stores the count in 2 bytes, here 0x2710 = 10000, so the colour starts at byte 13
    // and not at 15. These 16 bytes and the checksum make 17.
    std::vector<uint8_t> bytes = {0x13, 0x2a, 0,    0,    0,    0,    0,    0,
                                  0,    0x01, 0x00, 0x10, 0x27, 0x11, 0x22, 0x33};
    const auto code = SeedCode::fromBytes(withCrc(bytes));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->kind, SystemKind::VocaloidGen);
    EXPECT_EQ(code->seed, 42);
    EXPECT_EQ(code->flags, 1);
    EXPECT_EQ(code->count, 10000u);
    EXPECT_EQ(code->colour, (SeedColour{0x11, 0x22, 0x33}));
    EXPECT_EQ(SeedCode::parse(encodeSeedBase32(withCrc(bytes))), code);
}

TEST(SeedCode, EverySingleSubstitutionIsCaught) {
    const std::string valid = forgeDefault().fullCode();
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
    // 19 bytes are 152 bits; 31 characters carry 155, so the last one's three low bits are loose.
    const size_t lastValue = alphabet.find(valid.back());
    // One character covers five neighbouring bits, and a CRC-8 detects any error confined to eight
    // neighbouring bits, so a single changed character shows.
    for (size_t i = 0; i < valid.size(); ++i) {
        for (const char c : alphabet) {
            if (c == valid[i]) continue;
            std::string changed = valid;
            changed[i] = c;
            // Shifting by 3 leaves the two bits that carry data. Eight alphabet values share each
            // pair, as a to h share 00, so seven replacements of the last character still parse
            // and the others must fail.
            const bool loose = i == valid.size() - 1 && (alphabet.find(c) >> 3) == (lastValue >> 3);
            EXPECT_EQ(SeedCode::parse(changed).has_value(), loose) << i << " " << c;
        }
    }
}

TEST(SeedCode, PhraseIsStableAndUsesTheFirstWordsOfItsList) {
    ASSERT_EQ(gensokyoWords().size(), 1024u);
    ASSERT_EQ(voiceSynthWords().size(), 1024u);
    for (const auto* list : {&gensokyoWords(), &voiceSynthWords()}) {
        EXPECT_EQ(std::set<std::string>(list->begin(), list->end()).size(), 1024u);
        for (const std::string& word : *list) {
            ASSERT_FALSE(word.empty());
            EXPECT_TRUE(std::isupper(static_cast<unsigned char>(word[0]))) << word;
        }
    }
    auto startsWithWordOf = [](const std::vector<std::string>& list, std::string_view phrase) {
        for (size_t i = 0; i < 256; ++i) {
            if (phrase.starts_with(list[i])) return true;
        }
        return false;
    };
    std::set<std::string> phrases;
    // 4099 is 0x1003, so each step changes both lower colour bytes, and 63 * 4099 = 258237 still
    // fits in 24 bits. 64 colours in 2 themes give 128 phrases; the limit below lets at most seven
    // be lost to repeats.
    for (uint32_t rgb = 0; rgb < 64; ++rgb) {
        for (auto theme : {GenerationTheme::GensokyoForge, GenerationTheme::VocaloidFields}) {
            const SeedCode code =
                SeedCode::forGenerated(theme, SeedColour::fromRgb(rgb * 4099), 50);
            const std::string phrase = code.phrase();
            EXPECT_EQ(phrase, code.phrase());
            const auto& list =
                theme == GenerationTheme::VocaloidFields ? voiceSynthWords() : gensokyoWords();
            EXPECT_TRUE(startsWithWordOf(list, phrase)) << phrase;
            phrases.insert(phrase);
        }
    }
    EXPECT_GT(phrases.size(), 120u);
}

}  // namespace
}  // namespace tambrel::synth
