/*
 * Builds reproducible system members from a 24-bit seed and a theme. The seed is hashed with a
 * text label into a word, the word is expanded into a generator's four state words, and the draws
 * pick entries from the theme's lists. Tags and members use separate labels and so separate
 * generators. A stream carries one generator from member to member, so adding, dropping or
 * reordering a single draw in memberAt changes what follows for existing seeds.
 */
#include "devmode/synth/seeded_member_generator.h"

#include <cstdio>
#include <set>

#include "core/errors.h"

namespace tambrel::synth {

namespace {

// k must lie in 1 to 31: for 0 the right shift would be by the full 32 bits, which is undefined.
uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// The five mixing steps after the additive step of the label hash.
uint32_t mix(uint32_t e) {
    // Products wrap modulo 2^32. Each step is invertible, so different inputs give different
    // words, and 0 maps to 0; that is why callers bring in a constant first.
    e ^= e >> 16;
    e *= 0x85EBCA6Bu;
    e ^= e >> 13;
    e *= 0xC2B2AE35u;
    return e ^ (e >> 16);
}

// The words of each theme are the project's own.
const ThemeVocabulary kForge{
    {"d9b3ff", "b6a4ff", "9abcff", "aee2ff", "cdf0ff", "ffc5d9", "f7b5d9", "e7a3c8", "dbb6e6",
     "c2a4d6", "a9c9ff", "7ec0ff", "b0ddff"},
    {"A {flavor} echo of {base}, drifting through the Vezev.",
     "{name} appears near the {flavor} edge of the forest.",
     "Carries a {flavor} spell card themed around {tags}.",
     "Witnessed during a {flavor} incident; tagged {tags}.",
     "A spirit of {flavor} disposition. Affinities: {tags}.",
     "{name} - {flavor}, half-remembered, never quite still.",
     "Shares territory with {tags}; demeanour {flavor}.",
     "Bound to the {flavor} season. Reputation: {tags}."},
    {"pale", "lantern-lit", "misty", "lunar", "crimson", "cherry", "twilight", "shrouded",
     "untamed", "folded", "humming", "crystalline", "paper-thin"},
    {"lantern village", "glass lake",   "reed forest",  "ember shrine", "cloud terrace",
     "moss library", "salt marsh",      "sky bridge",   "old mill",     "spirit",
     "sprite",       "wisp",            "moth folk",    "stone giant",  "river imp",
     "spell card",   "danmaku",         "midboss",      "final boss",   "extra stage",
     "phantasm",     "bullet storm",    "graze",        "bomb",         "last word",
     "shrine maiden", "lantern keeper", "night parade", "festival",     "full moon",
     "border",       "dream",           "incident"}};

// Entries are picked by nextInt(size) and tags are shuffled by position, so a changed length or
// order in these lists changes the members that existing seeds give.
const ThemeVocabulary kFields{
    {"39c5bb", "5cd8c9", "ff4d8b", "ff7fbf", "ffaa00", "00d4ff", "0066ff", "8b5cf6", "a855f7",
     "e879f9", "ff5cad", "ff8b3d"},
    {"A {flavor} voicebank cut for {tags}.",
     "{name} sings in a {flavor} register. Genres: {tags}.",
     "Tuned by a {flavor} producer; demo tracks tagged {tags}.",
     "A {flavor} synth fork that leans into {tags}.",
     "{name} - {flavor}, hyperreal, faintly off-key.",
     "Lives on a {flavor} chart; resonates with {tags}.",
     "Stage presence: {flavor}. Crowd shouts back {tags}."},
    {"neon", "glitched", "hyper", "pastel", "electric", "cracked", "shimmering", "overdriven",
     "autotuned", "sidechained", "cyber", "lo-fi", "arcade"},
    {"cyan",      "magenta",  "amber",    "violet",  "dual tone", "glowstick", "tuning",
     "octave",    "glitch",   "nightcore", "eurobeat", "hyperpop", "remix",    "cover",
     "duet",      "chorus",   "autotune", "pitch",   "reverb",    "sidechain", "stem",
     "demo",      "live",     "falsetto", "vibrato", "harmony",   "synthwave", "ballad",
     "chiptune",  "breakbeat", "drop",    "encore",  "soundcheck", "mixdown"}};

const ThemeVocabulary kOrchard{
    {"d4a574", "b8860b", "cd853f", "8b6f47", "a0522d", "6b4423", "daa520", "b87333"},
    {"A {flavor} card surfaced in the spread. Reads as {tags}.",
     "{name} hangs in a {flavor} reversal; querent contemplates {tags}.",
     "The deck offers {flavor} counsel here. Notes: {tags}.",
     "{name} - {flavor}, weighty, drawn under {tags}."},
    {"gilded", "shadowed", "inverted", "numinous", "sun-warmed", "weighty", "whispered",
     "archetypal", "silvered"},
    {"major arcana", "minor arcana", "cups",     "swords",     "wands",  "pentacles", "court card",
     "fool",         "magician",     "priestess", "empress",   "emperor", "lovers",   "chariot",
     "strength",     "hermit",       "wheel",    "justice",    "hanged", "death",     "temperance",
     "devil",        "tower",        "star",     "moon",       "sun",    "judgement", "world",
     "reversed",     "upright",      "spread",   "querent",    "shadow", "omen"}};

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        // Stepping past the inserted text keeps a replacement that contains the placeholder from
        // being expanded again without end. The placeholder itself must not be empty.
        text.replace(at, what.size(), with);
        at += with.size();
    }
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string hexPadded(uint32_t value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*x", digits, value);
    return buffer;
}

}  // namespace

uint32_t SeededRandom::next() {
    // The result comes from the state before the update, and t must be saved before m_s[1]
    // changes. With state 1 2 3 4: 2 * 5 = 10, rotated left by 7 is 1280, times 9 is 11520. The
    // xor lines read words already updated above them, so their order matters.
    const uint32_t result = rotl(m_s[1] * 5u, 7) * 9u;
    const uint32_t t = m_s[1] << 9;
    m_s[2] ^= m_s[0];
    m_s[3] ^= m_s[1];
    m_s[1] ^= m_s[2];
    m_s[0] ^= m_s[3];
    m_s[2] ^= t;
    m_s[3] = rotl(m_s[3], 11);
    return result;
}

uint32_t SeededRandom::nextInt(int64_t bound) {
    if (bound <= 0) throw ArgumentError(QStringLiteral("max must be > 0"));
    const uint64_t b = static_cast<uint64_t>(bound);
    // Lemire's multiply-shift: a low word below the threshold is the biased sliver, drawn again.
    uint64_t m = b * next();
    // The high word of m is the result, the low word decides about a redraw. The threshold is 2^32
    // mod b and so less than b, which lets this test skip the division in most cases. For b = 10
    // it is 6, so low words 0 to 5 are drawn again. Powers of two give a threshold of 0 and take
    // exactly one draw, 2^32 included.
    if (static_cast<uint32_t>(m) < b) {
        const uint64_t threshold = ((1ull << 32) - b) % b;
        while (static_cast<uint32_t>(m) < threshold) m = b * next();
    }
    return static_cast<uint32_t>(m >> 32);
}

double SeededRandom::nextDouble() {
    // Separate statements fix which draw comes first; within one expression the order would be
    // unspecified. The top 27 bits of a are shifted up by 26 and joined by the top 26 of b, then
    // divided by 2^53, so the largest result stays below 1.
    const uint32_t a = next();
    const uint32_t b = next();
    return (double(a >> 5) * 67108864.0 + double(b >> 6)) / 9007199254740992.0;
}

uint32_t hashSeed32(uint32_t seed, std::string_view label) {
    uint32_t h = seed;
    // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
    // give another hash there.
    for (const char c : label) h = mix((h ^ static_cast<unsigned char>(c)) + 0x9E3779B9u);
    return mix(h + 0x9E3779B9u);
}

SeededRandom seedRandomFromWord(uint32_t word) {
    uint32_t s0 = hashSeed32(word, "xoshiro-s0");
    const uint32_t s1 = hashSeed32(word, "xoshiro-s1");
    const uint32_t s2 = hashSeed32(word, "xoshiro-s2");
    const uint32_t s3 = hashSeed32(word, "xoshiro-s3");
    if ((s0 | s1 | s2 | s3) == 0) s0 = 1;
    return SeededRandom(s0, s1, s2, s3);
}

const ThemeVocabulary& themeVocabulary(GenerationTheme theme) {
    switch (theme) {
        case GenerationTheme::VocaloidFields:
            return kFields;
        case GenerationTheme::Orchard:
            return kOrchard;
        case GenerationTheme::GensokyoForge:
            break;
    }
    return kForge;
}

const std::vector<std::string_view>& generatedPronouns() {
    static const std::vector<std::string_view> pronouns{"she/her",  "he/him",  "they/them", "it/its",
                                                        "she/they", "he/they", ""};
    return pronouns;
}

// The repeated empty slots are weights: 7 of 13 draws leave the base name undecorated. Removing
// the duplicates would change both the odds and the names.
const std::vector<std::string_view>& generatedNameSuffixes() {
    static const std::vector<std::string_view> suffixes{
        "", "", "", "", "", "", "", "echo", "ghost", "beta", "shard", "remix", "mirror"};
    return suffixes;
}

// Bits above the 24 of the colour are dropped. A negative count becomes 0, which gives a stream
// that is done at once. A batch size below 1 becomes 1, since otherwise next() would hand out
// empty batches without advancing.
MemberStreamGenerator::MemberStreamGenerator(uint32_t seed, GenerationTheme theme,
                                             std::string systemNodeId, int memberCount,
                                             int batchSize)
    : m_seed(seed & 0xFFFFFFu),
      m_theme(theme),
      m_systemNodeId(std::move(systemNodeId)),
      m_count(std::max(0, memberCount)),
      m_batch(std::max(1, batchSize)) {}

const std::vector<std::string>& MemberStreamGenerator::systemTags() {
    if (!m_tags) {
        // With a generator of its own, the tag list is the same whether it is asked for before,
        // during or after a stream, and member draws are not shifted by it.
        SeededRandom r = seedRandomFromWord(hashSeed32(m_seed, "streaming-tags"));
        const uint32_t extra = r.nextInt(7);
        const auto& vocabulary = themeVocabulary(m_theme).tags;
        std::vector<std::string> copy(vocabulary.begin(), vocabulary.end());
        shuffleInPlace(copy, r);
        // extra is 0 to 6, hence 12 to 18 tags. The min keeps a shorter vocabulary from being
        // padded with empty strings.
        copy.resize(std::min(copy.size(), size_t(12 + extra)));
        m_tags = std::move(copy);
    }
    return *m_tags;
}

std::string MemberStreamGenerator::memberIdFor(int index) const {
    return m_systemNodeId + "-" + hexPadded(m_seed, 8) + "-" +
           hexPadded(static_cast<uint32_t>(index), 4);
}

// The index feeds only the id and the plush flag; the other values depend on where the generator
// stands. To get the same member again, start from the same state and go through the members in
// the same order.
Json MemberStreamGenerator::memberAt(int index, SeededRandom& r, const RarityPools& pools,
                                     const std::vector<std::string>& all,
                                     const std::vector<std::string>& tags) const {
    const ThemeVocabulary& words = themeVocabulary(m_theme);
    // 1. The base character.
    std::string base;
    if (auto picked = pools.pickCharacter(r)) {
        base = std::move(*picked);
    } else {
        base = all.empty() ? "Member" : all[r.nextInt(static_cast<int64_t>(all.size()))];
    }
    // 2. The decorated name.
    const auto& suffixes = generatedNameSuffixes();
    const std::string_view suffix = suffixes[r.nextInt(static_cast<int64_t>(suffixes.size()))];
    const std::string name = suffix.empty() ? base : base + " " + std::string(suffix);
    // 3. One to three of the system's tags, in the order first drawn.
    std::vector<std::string> memberTags;
    if (!tags.empty()) {
        const uint32_t k = r.nextInt(3);
        std::set<size_t> seen;
        // k is 0 to 2, so one to three tags are wanted. Repeats use up a draw without adding a
        // tag, and the cap of 12 ends the loop when the list has fewer distinct places than
        // wanted.
        for (int draw = 0; draw < 12 && memberTags.size() < k + 1; ++draw) {
            const size_t at = r.nextInt(static_cast<int64_t>(tags.size()));
            if (seen.insert(at).second) memberTags.push_back(tags[at]);
        }
    }
    // 4. The description.
    std::string desc(words.templates[r.nextInt(static_cast<int64_t>(words.templates.size()))]);
    const std::string flavour(words.flavours[r.nextInt(static_cast<int64_t>(words.flavours.size()))]);
    std::string tagText;
    for (const auto& tag : memberTags) tagText += (tagText.empty() ? "" : ", ") + tag;
    if (memberTags.empty()) tagText = lowerAscii(base);
    replaceAll(desc, "{base}", base);
    replaceAll(desc, "{name}", name);
    replaceAll(desc, "{flavor}", flavour);
    replaceAll(desc, "{tags}", tagText);
    // 5. to 8.: rarity, shiny, plush and id.
    const Rarity rarity = rarityOfCharacter(base);
    const bool shiny = r.nextInt(8192) == 0;
    // This takes no draw from r, so the flag depends on index and seed alone. Without the last
    // constant, index 0 with seed 0 would mix 0 into 0 and be plush. The unsigned product may
    // wrap.
    uint32_t f = (static_cast<uint32_t>(index) * 0x9E3779B1u) ^ m_seed ^ 0x632BE5ABu;
    f = mix(f);
    const bool plush = (f & 0x3FFu) == 0;
    // 9. and 10.
    const auto& pronouns = generatedPronouns();
    const std::string_view pronoun = pronouns[r.nextInt(static_cast<int64_t>(pronouns.size()))];
    const std::string_view colour = words.palette[r.nextInt(static_cast<int64_t>(words.palette.size()))];

    Json m = Json::object();
    m["id"] = memberIdFor(index);
    m["name"] = name;
    m["displayName"] = "";
    m["showOnlyDisplayName"] = false;
    m["pronouns"] = std::string(pronoun);
    m["desc"] = desc;
    m["color"] = "#" + std::string(colour);
    m["avatarUrl"] = "";
    m["avatarUuid"] = "";
    m["localAvatarPath"] = "";
    m["pkId"] = "";
    m["archived"] = false;
    m["scale"] = "medium";
    m["supportDescMarkdown"] = true;
    m["customFields"] = Json::object();
    m["base"] = base;
    m["rarity"] = std::string(graph::nameOf(rarity));
    m["tagSlugs"] = memberTags;
    // The key is present only when true, so readers must take a missing key as false.
    if (shiny) m["shiny"] = true;
    if (plush) m["fumo"] = true;
    return m;
}

// Members are initialised in their declared order, and m_all needs m_pools to be built before it.
// Each stream seeds its own generator and so starts again at the first member. The call to
// systemTags fills the owner's cache if nothing has yet.
MemberStreamGenerator::Stream::Stream(MemberStreamGenerator& owner)
    : m_owner(&owner),
      m_random(seedRandomFromWord(hashSeed32(owner.m_seed, "streaming-members"))),
      m_pools(buildRarityPools(owner.m_theme)),
      m_all(m_pools.allNames()),
      m_tags(owner.systemTags()) {}

std::optional<MemberBatch> MemberStreamGenerator::Stream::next() {
    if (done()) return std::nullopt;
    const int end = std::min(m_start + m_owner->m_batch, m_owner->m_count);
    MemberBatch batch;
    batch.reserve(static_cast<size_t>(end - m_start));
    for (int j = m_start; j < end; ++j)
        batch.push_back(m_owner->memberAt(j, m_random, m_pools, m_all, m_tags));
    m_start = end;
    return batch;
}

MemberStreamGenerator::Stream MemberStreamGenerator::streamMemberBatches() {
    return Stream(*this);
}

}  // namespace tambrel::synth
