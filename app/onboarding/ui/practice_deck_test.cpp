/*
 * Checks the practice deck through its public functions and against the real catalogue, so the
 * expected characters are worked out here and not listed. The member tests compare two decks or
 * look at the shape of the profiles instead of pinning whole ones. The move and size tests run
 * tables of cases, and a failure prints the case's name or values.
 */
#include "onboarding/ui/practice_deck.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "devmode/synth/catalogue.h"

namespace tambrel::onboarding::ui {
namespace {

// The two decks are asked in different orders, so a member that depended on earlier requests would
// differ. The numbers 70 and 5000 lie past kMemberCount, which memberAt() does not treat as a
// limit.
TEST(PracticeDeck, MembersAreTheSameOnEveryVisit) {
    PracticeDeck first;
    PracticeDeck second;
    // A later visit may ask for its members in another order.
    (void)second.memberAt(5);
    for (int n : {0, 1, 63, 70, 5000}) {
        SCOPED_TRACE(n);
        const graph::Member& a = first.memberAt(n);
        const graph::Member& b = second.memberAt(n);
        EXPECT_EQ(a.id, practiceMemberId(n));
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.displayName, b.displayName);
        EXPECT_EQ(a.base, b.base);
        EXPECT_EQ(a.color, b.color);
        EXPECT_EQ(a.birthday, b.birthday);
        EXPECT_EQ(a.desc, b.desc);
        ASSERT_EQ(a.tags.size(), b.tags.size());
        for (size_t i = 0; i < a.tags.size(); ++i) EXPECT_EQ(a.tags[i].id, b.tags[i].id);
    }
    EXPECT_EQ(first.frontStatus(), second.frontStatus());
    // Asking again answers the same member, not a new draw.
    EXPECT_EQ(&first.memberAt(0), &first.memberAt(0));
}

TEST(PracticeDeck, CharactersAreTheCataloguesPlushEntriesInOrder) {
    PracticeDeck deck;
    size_t plush = 0;
    for (const auto& card : synth::gameCharacterCards()) {
        if (synth::isPlushSlug(synth::slugify(card.name))) ++plush;
    }
    // Without this a catalogue with no plush entries would pass, since both counts would be 0 and
    // the loop below would not run.
    ASSERT_GT(plush, 0u);
    ASSERT_EQ(deck.characters().size(), plush);
    size_t last = 0;
    const auto& catalogue = synth::gameCharacterCards();
    for (const std::string& name : deck.characters()) {
        const auto at = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const auto& card) { return card.name == name; });
        ASSERT_NE(at, catalogue.end()) << name;
        EXPECT_TRUE(synth::isPlushSlug(synth::slugify(name))) << name;
        const auto index = static_cast<size_t>(at - catalogue.begin());
        // Equal positions are allowed because find_if() stops at the first card of that name, so
        // two cards sharing a name would give the same index.
        EXPECT_GE(index, last) << name;
        last = index;
    }
}

TEST(PracticeDeck, EveryMemberIsAWellFormedPlushProfile) {
    PracticeDeck deck;
    const QRegularExpression birthday(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const std::set<std::string> statuses = {"Co-fronting", "Napping on the shelf", "Being held",
                                            "Driving"};
    EXPECT_TRUE(statuses.contains(deck.frontStatus()));
    std::set<std::string> bases;
    for (int n = 0; n < PracticeDeck::kMemberCount; ++n) {
        SCOPED_TRACE(n);
        const graph::Member& m = deck.memberAt(n);
        // ASSERT ends the test here, as the lines below dereference base.
        ASSERT_TRUE(m.base);
        bases.insert(*m.base);
        EXPECT_NE(std::find(deck.characters().begin(), deck.characters().end(), *m.base),
                  deck.characters().end());
        // rfind() with position 0 can match only at the start, so this is a prefix test: the name
        // is the character, with or without a suffix.
        EXPECT_EQ(m.name.rfind(*m.base, 0), 0u) << m.name;
        const std::string shortName = m.base->substr(0, m.base->find(' '));
        ASSERT_TRUE(m.displayName);
        EXPECT_EQ(m.displayName->rfind(shortName + " ", 0), 0u);
        EXPECT_TRUE(m.fumo);
        EXPECT_TRUE(m.hasColor);
        EXPECT_TRUE(m.rarity);
        ASSERT_FALSE(m.tags.empty());
        // A member draws one to three tags and drops repeats, so fewer may be left than were
        // drawn.
        EXPECT_LE(m.tags.size(), 3u);
        std::set<std::string> ids;
        for (const auto& t : m.tags) ids.insert(t.id);
        EXPECT_EQ(ids.size(), m.tags.size()) << "tags are distinct";
        ASSERT_TRUE(m.desc);
        EXPECT_EQ(m.desc->rfind("**" + shortName + "**", 0), 0u) << *m.desc;
        EXPECT_NE(m.desc->find("\n\n_Tags:_ " + m.tags[0].label), std::string::npos);
        ASSERT_TRUE(m.birthday);
        const auto match = birthday.match(QString::fromStdString(*m.birthday));
        ASSERT_TRUE(match.hasMatch()) << *m.birthday;
        EXPECT_GE(match.captured(1).toInt(), 1996);
        // The last year is 1996 plus the highest draw, 27.
        EXPECT_LE(match.captured(1).toInt(), 2023);
        EXPECT_GE(match.captured(2).toInt(), 1);
        EXPECT_LE(match.captured(2).toInt(), 12);
        EXPECT_GE(match.captured(3).toInt(), 1);
        EXPECT_LE(match.captured(3).toInt(), 28);
        ASSERT_EQ(m.proxyTags.size(), 2u);
        EXPECT_EQ(m.proxyTags[1].prefix, "[");
        EXPECT_EQ(m.proxyTags[1].suffix, "]");
    }
    // The draw plus 7 × n walks the whole set of characters.
    EXPECT_GT(bases.size(), 20u);
}

TEST(PracticeDeck, MovingACardFollowsTheLockAndExtendsTheOrder) {
    struct Case {
        const char* name;
        bool locked;
        int from, to;
        bool changed;
        size_t size;
        // (place, member) pairs the order must hold afterwards
        std::vector<std::pair<int, int>> expect;
    };
    // Cards between the two places shift by one. In "later" card 3 goes to place 5 while cards 4
    // and 5 move down to 3 and 4. "From past the end" first grows the order to 81, then card 80
    // takes place 0 and card 79 ends at place 80. The refused cases expect the size to stay 64.
    const Case cases[] = {
        {"locked", true, 3, 5, false, 64, {{3, 3}, {5, 5}}},
        {"onto itself", false, 4, 4, false, 64, {{4, 4}}},
        {"later", false, 3, 5, true, 64, {{3, 4}, {4, 5}, {5, 3}, {6, 6}}},
        {"earlier", false, 5, 1, true, 64, {{1, 5}, {2, 1}, {5, 4}, {6, 6}}},
        {"past the end", false, 3, 70, true, 71, {{3, 4}, {63, 64}, {69, 70}, {70, 3}}},
        {"from past the end", false, 80, 0, true, 81, {{0, 80}, {1, 0}, {80, 79}}},
        {"negative", false, -1, 3, false, 64, {{3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> order;
        for (int i = 0; i < 64; ++i) order.push_back(i);
        EXPECT_EQ(movePracticeCard(order, c.from, c.to, c.locked), c.changed);
        EXPECT_EQ(order.size(), c.size);
        for (const auto& [place, member] : c.expect) {
            EXPECT_EQ(order[static_cast<size_t>(place)], member) << "place " << place;
        }
        // Sorted, the order must read 0, 1, 2 and so on, which shows that no card was lost or
        // doubled, even at places the case does not list.
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 0; i < sorted.size(); ++i) {
            ASSERT_EQ(sorted[i], static_cast<int>(i)) << "still one of each";
        }
    }
}

TEST(PracticeDeck, CardSizesStepWithinChibiToPortraitLarge) {
    struct Case {
        CardSize from;
        int direction;
        CardSize to;
    };
    // Both ends hold: Chibi stays on a step down and PortraitLarge on a step up. Editor can be
    // left but not entered.
    const Case cases[] = {
        {CardSize::Chibi, -1, CardSize::Chibi},
        {CardSize::Chibi, 1, CardSize::TinyRow},
        {CardSize::Row, -1, CardSize::TinyRow},
        {CardSize::List, 1, CardSize::Square},
        {CardSize::Portrait, 1, CardSize::PortraitLarge},
        {CardSize::PortraitLarge, 1, CardSize::PortraitLarge},
        {CardSize::PortraitLarge, -1, CardSize::Portrait},
        {CardSize::Editor, -1, CardSize::PortraitLarge},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stepCardSize(c.from, c.direction), c.to)
            << static_cast<int>(c.from) << " by " << c.direction;
    }
}

TEST(PracticeDeck, TheSheetHoldsTheSpotsOfTheSettingsList) {
    const auto& steps = practiceSteps();
    ASSERT_EQ(steps.size(), 8u);
    std::vector<bool> sheet;
    for (const auto& step : steps) sheet.push_back(isSheetSpot(step.spot));
    // The values follow the order of the steps: Deck, then the five settings from Dwell to
    // Details, then Zoom and Lock. Dragging is tested by itself because no step points at it.
    EXPECT_EQ(sheet, (std::vector<bool>{false, true, true, true, true, true, false, false}));
    EXPECT_FALSE(isSheetSpot(PracticeSpot::Dragging));
}

}  // namespace
}  // namespace tambrel::onboarding::ui
