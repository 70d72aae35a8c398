/*
 * Makes up the practice cards and holds the rules for moving and resizing them. The constructor
 * gathers the plush characters, the tags and the front status; memberAt() then builds a member on
 * first request from a stream seeded by its number, and keeps it in a map. A draw's result depends
 * on the draws before it, so adding, dropping or reordering a draw or a table entry can change the
 * made-up profiles. The free functions use no state of the deck: the caller passes in its card
 * order or size.
 */
#include "onboarding/ui/practice_deck.h"

#include <QtCore/QtGlobal>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "devmode/synth/catalogue.h"

namespace tambrel::onboarding::ui {

namespace {

// SplitMix64: small, fast and fully determined by its 64-bit seed on every platform. Each draw
// below k is the high part of the product of the draw's top 32 bits and k, which is uniform
// enough for k this small.
class PracticeRandom {
public:
    explicit PracticeRandom(uint64_t seed) : m_state(seed) {}
    // Answers 0 to bound − 1: a draw whose top 32 bits are 0x80000000 gives 5 for a bound of 10,
    // as half of the range maps to half of the bound.
    uint32_t below(uint32_t bound) {
        return static_cast<uint32_t>(((next() >> 32) * static_cast<uint64_t>(bound)) >> 32);
    }

private:
    uint64_t next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t m_state;
};

struct TagRow {
    const char* label;
    const char* symbol;
    graph::Argb color;
};
// The practice tags' labels are screen texts of the page (translated where shown).
constexpr std::array<TagRow, 12> kTagRows{{
    {QT_TRANSLATE_NOOP("CardPractice", "Shrine shelf"), "\u26E9\uFE0F", 0xFFE05A6B},
    {QT_TRANSLATE_NOOP("CardPractice", "Plushie"), "\U0001F9F8", 0xFFF2C14E},
    {QT_TRANSLATE_NOOP("CardPractice", "Lantern vale"), "\U0001F338", 0xFFFF8FAB},
    {QT_TRANSLATE_NOOP("CardPractice", "Night owl"), "\U0001F319", 0xFF4D96FF},
    {QT_TRANSLATE_NOOP("CardPractice", "Snack hunter"), "\U0001F361", 0xFFFFA45B},
    {QT_TRANSLATE_NOOP("CardPractice", "Protector"), "\U0001F6E1\uFE0F", 0xFF6BCB77},
    {QT_TRANSLATE_NOOP("CardPractice", "Little"), "\U0001F37C", 0xFFC3B1E1},
    {QT_TRANSLATE_NOOP("CardPractice", "Gatekeeper"), "\U0001F6AA", 0xFF9AD0C2},
    {QT_TRANSLATE_NOOP("CardPractice", "Artist"), "\U0001F3A8", 0xFFB980F0},
    {QT_TRANSLATE_NOOP("CardPractice", "Starlight"), "\u2728", 0xFF48CAE4},
    {QT_TRANSLATE_NOOP("CardPractice", "Fluffy"), "\u2601\uFE0F", 0xFFDDE6ED},
    {QT_TRANSLATE_NOOP("CardPractice", "Collector"), "\U0001F48E", 0xFF48CAE4},
}};

constexpr std::array<const char*, 4> kFrontStatuses = {"Co-fronting", "Napping on the shelf",
                                                       "Being held", "Driving"};
constexpr std::array<const char*, 10> kSuffixes = {
    "", "", "Plush", "Deluxe", "Mini", "Ver. 1.5", "Ver. 2", "the Squishy", "of the Shrine Shelf",
    "Limited Run"};
constexpr std::array<const char*, 6> kPlushWords = {"plushie", "plush", "bean",
                                                    "smol",    "blob",  "pillow"};
constexpr std::array<graph::Argb, 10> kColors = {0xFFE05A6B, 0xFFF2C14E, 0xFF6BCB77, 0xFF4D96FF,
                                                 0xFFB980F0, 0xFFFF8FAB, 0xFF48CAE4, 0xFFFFA45B,
                                                 0xFFC3B1E1, 0xFF9AD0C2};
constexpr std::array<const char*, 7> kQuirks = {
    "Sits on the top shelf and judges everyone.",
    "Has survived three washing machines.",
    "Prefers to be carried head-first.",
    "Absolutely refuses to stand up straight.",
    "Squeaks when hugged, which it denies.",
    "Was a convention impulse buy and regrets nothing.",
    "Always ends up in the middle of the bed.",
};
constexpr std::array<const char*, 7> kPronouns = {"she/her",  "he/him",  "they/them", "plu/sh",
                                                  "it/its",   "she/they", "any/all"};
constexpr std::array<graph::MemberScale, 3> kScales = {
    graph::MemberScale::Large, graph::MemberScale::Medium, graph::MemberScale::Small};

// tolower() needs a value that fits an unsigned char, hence the lambda's parameter type: a byte of
// a UTF-8 letter could otherwise arrive negative.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string practiceMemberId(int n) { return "fumo-preview-" + std::to_string(n); }

PracticeDeck::PracticeDeck() {
    // Keeps the names whose slug has plush art. The list may end up empty, which memberAt()
    // handles with a fallback name.
    for (const auto& card : synth::gameCharacterCards()) {
        if (synth::isPlushSlug(synth::slugify(card.name))) m_characters.emplace_back(card.name);
    }
    for (size_t i = 0; i < kTagRows.size(); ++i) {
        graph::TagRecord tag;
        tag.id = "fumo-preview-tag-" + std::to_string(i);
        tag.label = kTagRows[i].label;
        tag.symbol = kTagRows[i].symbol;
        tag.color = kTagRows[i].color;
        tag.order = static_cast<int64_t>(i);
        tag.description = "A practice tag. It only exists on this screen.";
        m_tags.push_back(std::move(tag));
    }
    // The seed is a constant, so each deck gets the same status. The first draw is thrown away but
    // still advances the stream; without it the status would come from a different number.
    PracticeRandom random(kFrontStatusSeed);
    (void)random.below(40);
    m_frontStatus = kFrontStatuses[random.below(kFrontStatuses.size())];
}

// Negative numbers answer member 0, and there is no upper limit: a number at or above kMemberCount
// gets a profile too. The returned reference stays valid while the deck lives, because a std::map
// does not move its entries when others are added.
const graph::Member& PracticeDeck::memberAt(int n) {
    n = std::max(n, 0);
    if (const auto it = m_members.find(n); it != m_members.end()) return it->second;

    // The product is taken in 64 bits and cannot wrap for an int, so two different numbers never
    // share a seed. Member 0 gets kSeed itself.
    const uint64_t seed = (static_cast<uint64_t>(n) * 2654435761ull) ^ static_cast<uint64_t>(kSeed);
    PracticeRandom random(seed);
    graph::Member m;
    m.id = practiceMemberId(n);

    // 1. The character.
    std::string base = "Plush";
    // Both branches use up exactly one draw, so the later draws fall the same with or without
    // characters.
    if (!m_characters.empty()) {
        // Neighbouring numbers start 7 entries apart and the draw adds 0 to 2: member 0 picks from
        // entries 0 to 2, member 1 from 7 to 9. The remainder wraps the pick; with 20 characters,
        // member 3 would start at 21 and land on entries 1 to 3.
        const uint64_t pick = random.below(3) + 7ull * static_cast<uint64_t>(n);
        base = m_characters[pick % m_characters.size()];
    } else {
        (void)random.below(3);
    }
    // Without a space find() gives npos and substr() takes the whole name, so the fallback stays
    // "Plush".
    const std::string shortName = base.substr(0, base.find(' '));
    // 2. The name's suffix; 3. the plush word of the display name.
    const std::string suffix = kSuffixes[random.below(kSuffixes.size())];
    m.name = suffix.empty() ? base : base + " " + suffix;
    m.displayName = shortName + " " + kPlushWords[random.below(kPlushWords.size())];
    m.showOnlyDisplayName = false;
    // 4. The tags, distinct, in order of first draw.
    const uint32_t extra = random.below(3);
    // The loop runs extra + 1 times, so one to three tags are drawn. The first is always kept,
    // which gives each member at least one tag; a repeat is dropped and not drawn again, so draws
    // of tags 4, 9 and 4 leave two tags.
    for (uint32_t i = 0; i <= extra; ++i) {
        const graph::TagRecord& tag = m_tags[random.below(m_tags.size())];
        if (std::find(m.tags.begin(), m.tags.end(), tag) == m.tags.end()) m.tags.push_back(tag);
    }
    // 5. Colour; 6. birthday.
    m.color = kColors[random.below(kColors.size())];
    m.hasColor = true;
    // Each part is drawn in its own statement: as arguments of one call their order would be
    // unspecified and could differ between compilers. The year runs from 1996 to 2023, and a day
    // of at most 28 exists in each month, so no date needs checking.
    const uint32_t year = 1996 + random.below(28);
    const uint32_t month = random.below(12) + 1;
    const uint32_t day = random.below(28) + 1;
    char birthday[16];
    std::snprintf(birthday, sizeof birthday, "%04u-%02u-%02u", year, month, day);
    m.birthday = birthday;
    // 7. Quirk; 8. pronouns; 9. scale; 10. shiny; 11. text to speech.
    const std::string quirk = kQuirks[random.below(kQuirks.size())];
    m.pronouns = kPronouns[random.below(kPronouns.size())];
    m.scale = kScales[random.below(kScales.size())];
    m.shiny = random.below(12) == 0;
    m.tts = random.below(2) == 0;

    std::string labels;
    for (const auto& tag : m.tags) labels += (labels.empty() ? "" : ", ") + tag.label;
    m.desc = "**" + shortName + "**, as a plushie. " + quirk + "\n\n_Tags:_ " + labels;
    m.supportDescMarkdown = true;
    m.base = base;
    m.rarity = synth::rarityOfCharacter(base);
    m.fumo = true;
    m.proxyTags = {graph::ProxyTag{.prefix = lower(shortName) + ":", .suffix = std::nullopt},
                   graph::ProxyTag{.prefix = "[", .suffix = "]"}};
    m.kind = graph::MemberKind::Alter;
    m.leavesFront = true;
    return m_members.emplace(n, std::move(m)).first->second;
}

// The place `to` is where the card ends up once it has been taken out. With 0 1 2 3 4 5 6, moving
// from 3 to 5 first leaves 0 1 2 4 5 6, then gives 0 1 2 4 5 3 6.
bool movePracticeCard(std::vector<int>& order, int from, int to, bool locked) {
    if (locked || from == to || from < 0 || to < 0) return false;
    // Growing to the larger place first keeps both positions in range: 64 cards and a move from 3
    // to 70 append 64 to 70. After the erase 70 entries remain, so inserting at 70 puts the card
    // at the end.
    const int larger = std::max(from, to);
    while (static_cast<int>(order.size()) <= larger) order.push_back(static_cast<int>(order.size()));
    const int moved = order[static_cast<size_t>(from)];
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, moved);
    return true;
}

// Steps along the list below, with any direction that is not negative counting as larger. Editor
// is in the list so that a step down from it reaches PortraitLarge, while a step up from
// PortraitLarge meets it and stays.
CardSize stepCardSize(CardSize size, int direction) {
    constexpr std::array<CardSize, 8> kOrder = {
        CardSize::Chibi,  CardSize::TinyRow,  CardSize::Row,           CardSize::List,
        CardSize::Square, CardSize::Portrait, CardSize::PortraitLarge, CardSize::Editor};
    const auto at = std::find(kOrder.begin(), kOrder.end(), size);
    if (at == kOrder.end()) return size;
    const auto index = static_cast<size_t>(at - kOrder.begin());
    if (direction < 0) return index == 0 ? size : kOrder[index - 1];
    // The length test comes first: from Editor, at index 7, there is no index 8 to look at.
    if (index + 1 >= kOrder.size() || kOrder[index + 1] == CardSize::Editor) return size;
    return kOrder[index + 1];
}

// A spot added to the enum answers false until it is listed here, as the default case takes it;
// Deck, Dragging, Zoom and Lock go that way now.
bool isSheetSpot(PracticeSpot spot) {
    switch (spot) {
        case PracticeSpot::Dwell:
        case PracticeSpot::Grip:
        case PracticeSpot::Center:
        case PracticeSpot::Sideways:
        case PracticeSpot::Details:
            return true;
        default:
            return false;
    }
}

// The list is built on the first call and kept for the rest of the run, so callers may hold the
// reference. QT_TRANSLATE_NOOP only marks the texts for extraction under the CardPractice context,
// which the lookup has to use as well.
const std::vector<PracticeStep>& practiceSteps() {
    static const std::vector<PracticeStep> kSteps = {
        {QT_TRANSLATE_NOOP("CardPractice", "A practice deck"), PracticeSpot::Deck,
         QT_TRANSLATE_NOOP("CardPractice",
                           "These plushies are a stand-in for your deck. Pick them up, open their "
                           "menus and try layouts. Nothing here changes your system.")},
        {QT_TRANSLATE_NOOP("CardPractice", "Pick-up delay"), PracticeSpot::Dwell,
         QT_TRANSLATE_NOOP("CardPractice",
                           "On a touch screen, touching a card for this long will pick it up. "
                           "Shorter times feel more responsive, longer times prevent accidental "
                           "pickups. Try it out live after tweaking the setting.")},
        {QT_TRANSLATE_NOOP("CardPractice", "Grab handle"), PracticeSpot::Grip,
         QT_TRANSLATE_NOOP(
             "CardPractice",
             "With this on, a thin strip at the top of each card marks a grab zone and shows "
             "where it is. It\u2019s normally invisible. It picks the card up at once if the "
             "pick-up delay is 0, or when you swipe sideways with \u201CEnable sideways-only "
             "instant pickup\u201D on. Otherwise it waits out the pick-up delay like the rest of "
             "the card. Nothing is picked up while Card dragging is off.")},
        {QT_TRANSLATE_NOOP("CardPractice", "Center grab zone"), PracticeSpot::Center,
         QT_TRANSLATE_NOOP(
             "CardPractice",
             "With this on, a square in the center of each card marks a grab zone and shows "
             "where it is. It\u2019s also normally invisible. It picks the card up at once if "
             "the pick-up delay is 0, or when you swipe sideways with \u201CEnable sideways-only "
             "instant pickup\u201D on. Otherwise it waits out the pick-up delay like the rest of "
             "the card. Nothing is picked up while Card dragging is off.")},
        {QT_TRANSLATE_NOOP("CardPractice", "Sideways-only instant pickup"), PracticeSpot::Sideways,
         QT_TRANSLATE_NOOP(
             "CardPractice",
             "With this on, a touch that starts in a grab zone picks the card up the moment you "
             "swipe sideways, even with a pick-up delay. Swipe up or down from the zone and the "
             "deck scrolls instead of picking the card up. It needs a grab zone switched on. "
             "Outside the zones the pick-up delay applies as usual.")},
        {QT_TRANSLATE_NOOP("CardPractice", "Card details menu"), PracticeSpot::Details,
         QT_TRANSLATE_NOOP("CardPractice",
                           "Adds a \u2022\u2022\u2022 button to each card\u2019s corner. "
                           "Right-click a card, or press and hold it, to open the same menu "
                           "either way.")},
        {QT_TRANSLATE_NOOP("CardPractice", "Try layouts"), PracticeSpot::Zoom,
         QT_TRANSLATE_NOOP("CardPractice",
                           "Use \u2212 and + to try card sizes. The front row and deck rows each "
                           "have their own zoom levels.")},
        {QT_TRANSLATE_NOOP("CardPractice", "Lock card order"), PracticeSpot::Lock,
         QT_TRANSLATE_NOOP("CardPractice",
                           "Lock changes to custom card ordering to prevent accidentally "
                           "re-arranging the deck while scrolling quickly. Tap the lock to toggle "
                           "it and drag and drop to change order freely. Won\u2019t affect "
                           "dragging cards anywhere else.")},
    };
    return kSteps;
}

}  // namespace tambrel::onboarding::ui
