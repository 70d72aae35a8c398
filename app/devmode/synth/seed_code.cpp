/*
 * Packs the settings of a generated system into a fixed byte layout with a checksum, writes that
 * as base 32 text and reads it back. toBytes is the common source: fullCode encodes its bytes and
 * phrase hashes them to pick four words. In the other direction parse cleans the text, decodes it
 * and hands the bytes to fromBytes, which checks them before filling any field. A phrase cannot be
 * turned back into settings. The alphabet, the field order, the kind numbers and the word order
 * are all part of the format, so changing one changes existing codes or phrases.
 */
#include "devmode/synth/seed_code.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <cctype>
#include <unordered_set>

namespace tambrel::synth {

namespace {

// A character's position is its 5-bit value: a is 0, z is 25, 2 is 26 and 7 is 31.
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kWordListSize = 1024;

// Each list starts with its own words; compounds of two of them fill it to 1024 in a fixed
// order. Only the first 256 entries can appear in a phrase.
const char* const kGensokyoBase[] = {
    "Shrine",    "Torii",     "Bamboo",     "Misty",      "Lake",       "Mountain",   "Valley",
    "Meadow",    "Forest",    "Grove",      "Brook",      "River",      "Spring",     "Waterfall",
    "Cavern",    "Ridge",     "Summit",     "Hollow",     "Field",      "Garden",     "Orchard",
    "Terrace",   "Pathway",   "Bridge",     "Lantern",    "Gate",       "Fence",      "Tower",
    "Pagoda",    "Village",   "Market",     "Teahouse",   "Library",    "Mansion",    "Cottage",
    "Harbor",    "Pier",      "Island",     "Marsh",      "Reed",       "Moss",       "Fern",
    "Maple",     "Willow",    "Cedar",      "Pine",       "Plum",       "Peach",      "Cherry",
    "Camellia",  "Wisteria",  "Lotus",      "Iris",       "Clover",     "Thistle",    "Sage",
    "Mint",      "Poppy",     "Lily",       "Daisy",      "Bellflower", "Acorn",      "Chestnut",
    "Pebble",    "Boulder",   "Crystal",    "Amber",      "Jade",       "Pearl",      "Coral",
    "Copper",    "Silver",    "Golden",     "Crimson",    "Scarlet",    "Azure",      "Indigo",
    "Violet",    "Emerald",   "Ivory",      "Ebony",      "Saffron",    "Rosy",       "Dusky",
    "Twilight",  "Dawn",      "Dusk",       "Midnight",   "Noon",       "Moonlit",    "Starlit",
    "Sunlit",    "Cloudy",    "Rainy",      "Snowy",      "Foggy",      "Breezy",     "Stormy",
    "Frosty",    "Thunder",   "Rainbow",    "Drizzle",    "Blossom",    "Petal",      "Leaf",
    "Root",      "Branch",    "Acre",       "Burrow",     "Fox",        "Tanuki",     "Crane",
    "Heron",     "Sparrow",   "Swallow",    "Owl",        "Crow",       "Raven",      "Kitten",
    "Rabbit",    "Deer",      "Badger",     "Otter",      "Carp",       "Firefly",    "Cricket",
    "Dragonfly", "Moth",      "Beetle",     "Snail",      "Frog",       "Turtle",     "Tortoise",
    "Weasel",    "Boar",      "Monkey",     "Wolf",       "Hound",      "Pony",       "Goat",
    "Lamb",      "Mole",      "Hedgehog",   "Quiet",      "Gentle",     "Sleepy",     "Merry",
    "Lucky",     "Brave",     "Curious",    "Patient",    "Humble",     "Wistful",    "Cheerful",
    "Drowsy",    "Bold",      "Shy",        "Kind",       "Clever",     "Charm",      "Amulet",
    "Talisman",  "Ribbon",    "Bell",       "Chime",      "Mirror",     "Fan",        "Parasol",
    "Scroll",    "Brush",     "Inkwell",    "Teacup",     "Kettle",     "Lamp",       "Candle",
    "Rope",      "Knot",      "Thread",     "Needle",     "Basket",     "Bowl",       "Spoon",
    "Ladle",     "Sandal",    "Kimono",     "Sash",       "Mask",       "Kite",       "Drum",
    "Flute",     "Harp",      "Lute",       "Compass",    "Anchor",     "Feather",    "Shell",
    "Seed",      "Sprout",    "Bud",        "Berry",      "Honey",      "Mochi",      "Dumpling",
    "Rice",      "Barley",    "Tea",        "Sake",       "Plumwine",   "Sweetbean",  "Starfall",
    "Moonbeam",  "Sunrise",   "Riverbend",  "Hillside",   "Woodland",   "Pinecone",   "Snowdrop",
    "Sunflower", "Nightjar",  "Rainfall",   "Cloudbank",  "Mistwood",   "Stonepath",  "Fernbank",
    "Lakeshore", "Windchime", "Hearthfire", "Moonpool",   "Dewdrop",    "Frostfern",  "Thornbush",
    "Ashfall",   "Tidepool",  "Mossbank",   "Brightleaf", "Emberglow",  "Stillwater", "Duskwing",
    "Greenhill", "Oldoak",    "Bluebell",   "Redcap",     "Softrain",
};

// Position decides which digest byte selects a word, so inserting, removing or moving one changes
// existing phrases. Both base lists hold fewer than 256 words, so the first compounds can appear
// in phrases as well.
const char* const kVoiceSynthBase[] = {
    "Melody",    "Harmony",   "Chorus",      "Verse",      "Bridge",     "Tempo",      "Rhythm",
    "Beat",      "Bass",      "Treble",      "Octave",     "Chord",      "Scale",      "Cadence",
    "Echo",      "Reverb",    "Synth",       "Sampler",    "Vinyl",      "Cassette",   "Stereo",
    "Mono",      "Fader",     "Mixer",       "Track",      "Remix",      "Encore",     "Anthem",
    "Ballad",    "Lullaby",   "Aria",        "Duet",       "Solo",       "Quartet",    "Refrain",
    "Overture",  "Prelude",   "Finale",      "Crescendo",  "Staccato",   "Legato",     "Vibrato",
    "Falsetto",  "Tremolo",   "Pulse",       "Wave",       "Signal",     "Static",     "Feedback",
    "Amplifier", "Speaker",   "Headphone",   "Microphone", "Studio",     "Stage",      "Spotlight",
    "Neon",      "Laser",     "Glow",        "Shine",      "Glimmer",    "Sparkle",    "Flash",
    "Prism",     "Spectrum",  "Beam",        "Halo",       "Aurora",     "Sunset",     "Sunrise",
    "Twilight",  "Starlight", "Moonlight",   "Glitter",    "Azure",      "Cyan",       "Teal",
    "Mint",      "Lime",      "Lemon",       "Peach",      "Coral",      "Rose",       "Magenta",
    "Violet",    "Lilac",     "Indigo",      "Cobalt",     "Silver",     "Chrome",     "Pastel",
    "Candy",     "Sugar",     "Caramel",     "Toffee",     "Cookie",     "Muffin",     "Cupcake",
    "Donut",     "Waffle",    "Pancake",     "Pudding",    "Jelly",      "Gummy",      "Lollipop",
    "Sorbet",    "Gelato",    "Parfait",     "Macaron",    "Truffle",    "Fudge",      "Meringue",
    "Cocoa",     "Vanilla",   "Cinnamon",    "Honey",      "Syrup",      "Cream",      "Biscuit",
    "Praline",   "Avenue",    "Boulevard",   "Plaza",      "Arcade",     "Station",    "Platform",
    "Rooftop",   "Skyline",   "Alley",       "Crossing",   "Corner",     "Market",     "Harbor",
    "Pier",      "Terrace",   "Subway",      "Tram",       "Canal",      "Bridgeway",  "Tower",
    "Lobby",     "Gallery",   "Cafe",        "Bakery",     "Theater",    "Cinema",     "Diner",
    "Boutique",  "Garden",    "Park",        "Fountain",   "Lantern",    "Billboard",  "Marquee",
    "Monorail",  "Elevator",  "Escalator",   "Balcony",    "Courtyard",  "Downtown",   "Uptown",
    "Midtown",   "Riverside", "Harborfront", "Lakeside",   "Seaside",    "Hilltop",    "Overpass",
    "Underpass", "Quarter",   "District",    "Block",      "Loft",       "Bright",     "Happy",
    "Lively",    "Dreamy",    "Breezy",      "Sunny",      "Starry",     "Cosmic",     "Electric",
    "Magnetic",  "Velvet",    "Crystal",     "Silky",      "Fizzy",      "Bubbly",     "Snappy",
    "Zippy",     "Jazzy",     "Funky",       "Groovy",     "Peppy",      "Mellow",     "Dizzy",
    "Sleepy",    "Cheery",    "Giddy",       "Plucky",     "Spunky",     "Sparky",     "Bouncy",
    "Starbeat",  "Moonwave",  "Sunchord",    "Popstar",    "Dreamtone",  "Nightdrive", "Skydance",
    "Heartbeat", "Daydream",  "Soundcheck",  "Backbeat",   "Downbeat",   "Upbeat",     "Afterglow",
    "Lightshow", "Stardust",  "Moonbeam",    "Sugarrush",  "Candyfloss", "Neonlight",  "Citylight",
    "Rainbeat",
};

// Drops repeated base words, then joins pairs of base words until the list is full. Nothing is
// random, so the same base always gives the same list.
template <size_t N>
std::vector<std::string> buildWordList(const char* const (&base)[N]) {
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    for (const char* word : base) {
        if (seen.insert(word).second) words.emplace_back(word);
    }
    // Fixed before the loop adds anything, so compounds are made from base words only and never
    // from other compounds.
    const size_t n = words.size();
    for (size_t i = 0; words.size() < kWordListSize; ++i) {
        const std::string& a = words[i % n];
        // For the first list, i = 0 joins words 0 and 3 into Shrinemisty, and i = 1 joins words 1
        // and 10 into Toriibrook. The i / n term moves the partner by one each round. Without it
        // the same n pairs would come back every round and the loop would never reach 1024.
        const std::string& b = words[(i * 7 + 3 + i / n) % n];
        if (a == b) continue;
        std::string compound = a;
        // The second word is lowered so that a compound has one capital, at its start. The cast to
        // unsigned char is needed because tolower is undefined for negative values.
        for (const char c : b)
            compound += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The push may reallocate the vector and leave a and b dangling, so they must not be used
        // after it.
        if (seen.insert(compound).second) words.push_back(std::move(compound));
    }
    return words;
}

// Gives the number stored in the low half of byte 0, independent of the enumerators' own values.
// It must match the order of kKinds in fromBytes. A value outside the enum gives 255, which
// toBytes masks to 15 and fromBytes then refuses.
size_t kindIndex(graph::SystemKind kind) {
    switch (kind) {
        case graph::SystemKind::UserOwned:
            return 0;
        case graph::SystemKind::UserLockedPrivate:
            return 1;
        case graph::SystemKind::TouhouGen:
            return 2;
        case graph::SystemKind::VocaloidGen:
            return 3;
        case graph::SystemKind::PpGen:
            return 4;
        case graph::SystemKind::RemoteSocial:
            return 5;
    }
    return 255;
}

// Writes the lowest byte first, so a count of 500 (0x1F4) in four bytes becomes F4 01 00 00. Going
// through uint64_t keeps the bit pattern of a negative seed. The size must not exceed 8.
template <typename T>
void putLittle(std::vector<uint8_t>& out, T value, size_t size) {
    const auto bits = static_cast<uint64_t>(value);
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Reverses putLittle. It does no bounds check, so the caller must know that offset + size lies
// within the bytes. Each byte is widened before the shift, as shifting a plain int by 32 or more
// is undefined.
uint64_t readLittle(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint64_t(bytes[offset + i]) << (8 * i);
    return value;
}

bool isSeparator(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

}  // namespace

// Works from the highest bit down. For the single byte 0x01, seven shifts bring it to 0x80 and the
// eighth carries the bit out and leaves 0x07. Size 0 gives 0.
uint8_t seedCrc8(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07)
                               : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

// Collects bits from the top of each byte and writes a character for every five. The byte 0x20
// gives 00100, which is e, and the remaining 000 is padded to 00000, which is a. The 152 bits of a
// version 2 code make 30 full characters and one for the last two bits.
std::string encodeSeedBase32(const std::vector<uint8_t>& bytes) {
    std::string out;
    uint32_t buffer = 0;
    int pending = 0;
    for (const uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        pending += 8;
        while (pending >= 5) {
            out += kAlphabet[(buffer >> (pending - 5)) & 31];
            pending -= 5;
        }
        // Keeps only the bits not yet written, at most four, so the buffer never holds more than
        // 12.
        buffer &= (1u << pending) - 1;
    }
    // The last one to four bits move to the top of a final character and zeros fill the rest.
    if (pending > 0) out += kAlphabet[(buffer << (5 - pending)) & 31];
    return out;
}

std::optional<std::vector<uint8_t>> decodeSeedBase32(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t buffer = 0;
    int pending = 0;
    // Tells a text made only of separators, which is refused, from one with too few characters for
    // a byte.
    bool any = false;
    for (const char raw : text) {
        if (isSeparator(raw)) continue;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        const size_t value = kAlphabet.find(c);
        // The digits 0, 1, 8 and 9 and the padding sign end up here. One such character rejects
        // the whole text.
        if (value == std::string_view::npos) return std::nullopt;
        any = true;
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        pending += 5;
        if (pending >= 8) {
            out.push_back(static_cast<uint8_t>(buffer >> (pending - 8)));
            pending -= 8;
            buffer &= (1u << pending) - 1;
        }
    }
    if (!any) return std::nullopt;
    // The result can be empty: a single character carries only five bits. fromBytes turns that
    // case away. For 31 characters, 155 bits give 19 bytes and 3 bits are dropped.
    return out;
}

const std::vector<std::string>& gensokyoWords() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The language makes this initialisation thread-safe.
    static const std::vector<std::string> words = buildWordList(kGensokyoBase);
    return words;
}

const std::vector<std::string>& voiceSynthWords() {
    static const std::vector<std::string> words = buildWordList(kVoiceSynthBase);
    return words;
}

SeedCode SeedCode::forGenerated(GenerationTheme theme, SeedColour colour, uint32_t count) {
    SeedCode code;
    switch (theme) {
        case GenerationTheme::GensokyoForge:
            code.kind = graph::SystemKind::TouhouGen;
            break;
        case GenerationTheme::VocaloidFields:
            code.kind = graph::SystemKind::VocaloidGen;
            break;
        case GenerationTheme::Orchard:
            code.kind = graph::SystemKind::PpGen;
            break;
    }
    code.seed = colour.rgb();
    // The high byte carries the theme's numeric value and bit 0 marks VocaloidFields. theme()
    // reads both places, so the enumerators' values and its switch have to agree.
    code.flags = static_cast<uint16_t>(static_cast<unsigned>(theme) * 256 +
                                       (theme == GenerationTheme::VocaloidFields ? 1 : 0));
    code.count = count;
    code.colour = colour;
    return code;
}

// Byte 0 is version and kind, 1 to 8 the seed, 9 and 10 the flags, 11 to 14 the count, 15 to 17
// the colour and 18 the CRC. The version written is always 2, so a version 1 code that was read in
// comes out as a longer, different text.
std::vector<uint8_t> SeedCode::toBytes() const {
    std::vector<uint8_t> out;
    out.reserve(19);
    out.push_back(static_cast<uint8_t>(0x20 | (kindIndex(kind) & 0x0F)));
    putLittle(out, seed, 8);
    putLittle(out, flags, 2);
    putLittle(out, count, 4);
    out.push_back(colour.red);
    out.push_back(colour.green);
    out.push_back(colour.blue);
    // Must come last, since the CRC covers the 18 bytes already written. It is computed before
    // push_back adds its own byte.
    out.push_back(seedCrc8(out.data(), out.size()));
    return out;
}

std::string SeedCode::fullCode() const { return encodeSeedBase32(toBytes()); }

// Hashes the complete bytes, so every field has a say in the words. The result has no separators;
// the capitals show where each word starts, and a word can occur twice.
std::string SeedCode::phrase() const {
    const std::vector<uint8_t> bytes = toBytes();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256);
    const auto& words =
        kind == graph::SystemKind::VocaloidGen ? voiceSynthWords() : gensokyoWords();
    std::string out;
    // The cast keeps a digest byte within 0 to 255 where char is signed; a negative index would
    // otherwise result. With 1024 words the remainder leaves the byte unchanged.
    for (int j = 0; j < 4; ++j) out += words[static_cast<uint8_t>(digest[j]) % words.size()];
    return out;
}

// Bits 8 and 9 decide, and bit 0 counts only when both are zero. Flags of 0x0200 give Orchard,
// 0x0001 gives VocaloidFields, and 0 or a value of 3 in the two bits gives GensokyoForge.
GenerationTheme SeedCode::theme() const {
    unsigned t = (flags >> 8) & 3u;
    if (t == 0) t = flags & 1u;
    switch (t) {
        case 1:
            return GenerationTheme::VocaloidFields;
        case 2:
            return GenerationTheme::Orchard;
        default:
            return GenerationTheme::GensokyoForge;
    }
}

std::optional<SeedCode> SeedCode::parse(std::string_view text) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    // Everything up to the first dot is dropped, so a code may follow a phrase and a dot. Later
    // dots are skipped by the decoder, and a text that ends at the first dot is refused there as
    // empty.
    if (const size_t dot = text.find('.'); dot != std::string_view::npos)
        text.remove_prefix(dot + 1);
    const auto bytes = decodeSeedBase32(text);
    if (!bytes) return std::nullopt;
    return fromBytes(*bytes);
}

std::optional<SeedCode> SeedCode::fromBytes(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    const int version = bytes[0] >> 4;
    // Ties each version to its exact length, 1 + 8 + 2 + 2 + 3 + 1 = 17 or, with a four-byte
    // count, 19. The fixed offsets read below depend on this check.
    if (!((version == 1 && bytes.size() == 17) || (version == 2 && bytes.size() == 19)))
        return std::nullopt;
    if (seedCrc8(bytes.data(), bytes.size() - 1) != bytes.back()) return std::nullopt;
    const int kind = bytes[0] & 0x0F;
    static constexpr graph::SystemKind kKinds[] = {
        graph::SystemKind::UserOwned, graph::SystemKind::UserLockedPrivate,
        graph::SystemKind::TouhouGen, graph::SystemKind::VocaloidGen,
        graph::SystemKind::PpGen,     graph::SystemKind::RemoteSocial};
    // Four bits can hold up to 15 but the table has six entries, so this must stand before the
    // lookup.
    if (kind >= 6) return std::nullopt;
    SeedCode code;
    code.kind = kKinds[kind];
    code.seed = static_cast<int64_t>(readLittle(bytes, 1, 8));
    code.flags = static_cast<uint16_t>(readLittle(bytes, 9, 2));
    // Version 1 stores the count in two bytes, at most 65535. The colour therefore starts at byte
    // 13 there and at byte 15 in version 2.
    const size_t countSize = version == 2 ? 4 : 2;
    code.count = static_cast<uint32_t>(readLittle(bytes, 11, countSize));
    const size_t colourAt = 11 + countSize;
    code.colour = {bytes[colourAt], bytes[colourAt + 1], bytes[colourAt + 2]};
    return code;
}

}  // namespace tambrel::synth
