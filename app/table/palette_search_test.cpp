/*
 * Runs PaletteSearchIndex over small in-memory lists and checks which items are found, in which
 * order, and what the hit functions show for them. The helpers make records with only the fields a
 * test needs. The fixture keeps its lists in sources, and its search builds a new index from them
 * on each call, so a test changes sources first and searches afterwards. The other tests stand
 * alone: they cover reading the lists from a container, local dates under several time zones, and
 * the cap on each kind.
 */
#include "table/palette_search.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>

#include "fronts/front_queries.h"
#include "fronts/front_time_format.h"
#include "testing/run_task.h"
#include "testing/time_zone.h"

namespace tambrel::table {
namespace {

graph::Member member(std::string id, std::string name) {
    graph::Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    return m;
}

graph::TagRecord tag(std::string id, std::string label, std::optional<std::string> parent = {},
                     std::optional<std::string> symbol = {}) {
    graph::TagRecord t;
    t.id = std::move(id);
    t.label = std::move(label);
    t.parentId = std::move(parent);
    t.symbol = std::move(symbol);
    return t;
}

// The start is given as local wall-clock time and turned into an instant, so a test can expect the
// same local date and time whatever zone it runs in.
graph::FrontEvent event(std::string id, std::vector<std::string> members,
                        fronts::LocalDateTime start, std::optional<std::string> status = {}) {
    graph::FrontEvent e;
    e.id = std::move(id);
    e.memberIds = std::move(members);
    e.start = fronts::instantOfLocal(start);
    e.customStatus = std::move(status);
    return e;
}

journal::JournalEntry entry(std::string id, std::string title, std::string content) {
    journal::JournalEntry e;
    e.id = std::move(id);
    e.title = std::move(title);
    e.content = std::move(content);
    return e;
}

// Reads the combined list, so one comparison checks the hits, the order of the kinds and the
// encoding of the ids.
std::vector<std::string> routes(const SearchResults& results) {
    std::vector<std::string> out;
    for (const SearchHit& hit : results.all) out.push_back(hitRoute(hit));
    return out;
}

// A small system where each way of being found has exactly one item.
class PaletteSearch : public ::testing::Test {
protected:
    // The ids "m/2" and "j 1" hold characters that a route must percent-encode. The tags loop1 and
    // loop2 name each other as parent, f2 names a member that is not in the list, and f3 has no
    // members at all.
    PaletteSearch() {
        graph::Member luna = member("m1", "Luna");
        luna.pronouns = "she/her";
        luna.desc = "Keeps the garden";
        luna.hasColor = true;
        luna.color = 0xFF3366CC;
        graph::Member sky = member("m/2", "Sky");
        sky.displayName = "Skylar";
        sky.tags = {tag("t9", "Protector")};
        sources.members = {luna, sky};
        sources.tags = {tag("animals", "Animals"), tag("birds", "Birds", "animals", "♣"),
                        tag("owls", "Owls", "birds"), tag("loop1", "Knot", "loop2"),
                        tag("loop2", "Tangle", "loop1")};
        sources.journalEntries = {entry("j 1", "Red fox", "A red fox crossed the path"),
                                  entry("j2", "", "ÉCOLE day")};
        sources.frontEvents = {event("f1", {"m1", "m/2"}, {2024, 3, 5, 9, 30}, "tired"),
                               event("f2", {"gone"}, {2023, 11, 20, 8, 0}),
                               event("f3", {}, {2022, 1, 2, 8, 0})};
    }
    // The index prepares its texts when it is built, so a fresh one per call is what lets a test's
    // edits to sources take effect.
    SearchResults search(std::string_view text) { return PaletteSearchIndex(sources).search(text); }
    PaletteSources sources;
};

// Some hits come from related records: "skylar" finds f1 through its second member, and "animals"
// finds birds and owls through their ancestors. Terms side by side must all match, so "birds owls"
// leaves out the tag birds, whose text has no "owls". Case is folded but accents count: "école"
// finds "ÉCOLE" while "ecole" finds nothing. "luna NOT she" drops the member because of her
// pronouns but keeps f1, whose text holds only the members' shown names.
TEST_F(PaletteSearch, EachKindIsFoundByItsParts) {
    struct Case {
        const char* query;
        std::vector<std::string> routes;
    } const cases[] = {
        {"she/her", {"/member/m1"}},
        {"garden", {"/member/m1"}},
        {"skylar", {"/member/m%2F2", "/front/f1"}},
        {"protector", {"/member/m%2F2"}},
        {"animals", {"/tag/animals", "/tag/birds", "/tag/owls"}},
        {"♣", {"/tag/birds"}},
        {"birds owls", {"/tag/owls"}},
        {"\"red fox\"", {"/journal/j%201"}},
        {"école", {"/journal/j2"}},
        {"ecole", {}},
        {"tired", {"/front/f1"}},
        {"2024-03", {"/front/f1"}},
        {"2023-11-20", {"/front/f2"}},
        {"knot", {"/tag/loop1", "/tag/loop2"}},
        {"luna OR tangle", {"/member/m1", "/tag/loop1", "/tag/loop2", "/front/f1"}},
        {"luna NOT she", {"/front/f1"}},
        {"", {}},
        {"and", {}},
        {"a )", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(routes(search(c.query)), c.routes) << c.query;
}

// A custom front is stored as a member record: search lists it under no members' heading, while
// its front periods are still found by its name.
TEST_F(PaletteSearch, ACustomFrontIsNoMemberHit) {
    graph::Member blurry = member("cf1", "Blurry");
    blurry.kind = graph::MemberKind::CustomFront;
    sources.members.push_back(blurry);
    sources.frontEvents.push_back(event("f9", {"cf1"}, {2024, 4, 1, 10, 0}));
    const SearchResults results = search("blurry");
    // The record stays in the member list, because the front event takes the name it is found by
    // from there; only the member hits leave it out.
    EXPECT_TRUE(results.members.empty());
    EXPECT_EQ(routes(results), std::vector<std::string>{"/front/f9"});
}

TEST_F(PaletteSearch, TagHitsCarryTheirPathRootFirstAndCyclesStop) {
    const SearchResults owls = search("owls");
    // The size is asserted before the elements are read, since indexing past the end of a vector
    // is undefined.
    ASSERT_EQ(owls.tags.size(), 1u);
    ASSERT_EQ(owls.tags[0].ancestors.size(), 2u);
    EXPECT_EQ(owls.tags[0].ancestors[0].id, "animals");
    EXPECT_EQ(owls.tags[0].ancestors[1].id, "birds");
    const SearchResults knot = search("knot");
    // Both tags of the cycle match: loop1 by its own label, loop2 because Knot is its ancestor.
    ASSERT_EQ(knot.tags.size(), 2u);
    ASSERT_EQ(knot.tags[0].ancestors.size(), 1u);
    // From loop1 the walk takes loop2, whose parent is loop1 again, and stops there. The path
    // therefore holds one tag and not the starting tag itself.
    EXPECT_EQ(knot.tags[0].ancestors[0].id, "loop2");
}

TEST_F(PaletteSearch, FrontEventsAreLabelledByTheirFirstMember) {
    // The start years 2024, 2023 and 2022 all contain "20", so this query brings back the three
    // events in source order.
    const SearchResults results = search("20");
    ASSERT_EQ(results.frontEvents.size(), 3u);
    EXPECT_EQ(results.frontEvents[0].label, "Luna");
    EXPECT_EQ(results.frontEvents[0].color, std::optional<graph::Argb>(0xFF3366CC));
    // An id that names no member (f2) and an empty member list (f3) end in the same label.
    EXPECT_EQ(results.frontEvents[1].label, "(unknown member)");
    EXPECT_EQ(results.frontEvents[1].color, std::nullopt);
    EXPECT_EQ(results.frontEvents[2].label, "(unknown member)");
    EXPECT_EQ(hitIcon(results.all.back()), HitIcon::Timeline);
}

TEST_F(PaletteSearch, JournalEntriesReadAsPlainTextWithMentionsNamed) {
    sources.journalEntries = {entry("j3", "Walk", "## Out\n**Far** with tambrel:///members/m%2F2"),
                              entry("j4", "", "gone tambrel:///members/zz")};
    // The quoted phrase runs from the written text into the mention, so it matches only if the
    // link was replaced by the shown name before the text was indexed.
    const SearchResults named = search("\"with skylar\"");
    ASSERT_EQ(named.journal.size(), 1u);
    const std::string subtitle = hitSubtitle(named.all.back()).value_or("");
    EXPECT_TRUE(subtitle.ends_with("  •  Out Far with Skylar")) << subtitle;
    EXPECT_EQ(routes(search("members")), (std::vector<std::string>{"/journal/j4"}))
        << "only a link to no known member stays as written";
}

TEST_F(PaletteSearch, TilesTitleAndSubtitleEachKind) {
    // With "line one" and the line break the content has 9 + 81 = 90 characters, ten more than a
    // subtitle keeps.
    const std::string long81(81, 'x');
    sources.journalEntries.push_back(entry("j3", "", "line one\n" + long81));
    sources.frontEvents[0].isLive = true;
    // Gives six hits: Luna and Sky, then the tags birds and owls, then the new entry, then f1. The
    // checks below index into that order.
    const SearchResults results = search("luna OR birds OR xxxxx OR skylar");
    std::vector<std::string> titles;
    std::vector<std::string> subtitles;
    for (const SearchHit& hit : results.all) {
        titles.push_back(hitTitle(hit));
        subtitles.push_back(hitSubtitle(hit).value_or("<none>"));
    }
    // The line break counts as one blank, so 9 + 71 = 80 characters stay and the ellipsis comes on
    // top of them.
    const std::string cut = "line one " + std::string(71, 'x') + "…";
    EXPECT_EQ(titles, (std::vector<std::string>{"Luna", hitTitle(results.all[1]), "♣  Birds",
                                                "Owls", "(untitled entry)", "Live · Luna (+1)"}));
    EXPECT_EQ(subtitles[0], "she/her");
    // Sky has a tag but no pronouns, so the tag stands alone without the separator.
    EXPECT_EQ(subtitles[1], "Protector");
    EXPECT_EQ(subtitles[2], "Animals");
    EXPECT_EQ(subtitles[3], "Animals › Birds");
    // The helper sets no date on the entry, so only the part after the date is compared.
    EXPECT_TRUE(subtitles[4].ends_with("  •  " + cut)) << subtitles[4];
    EXPECT_TRUE(subtitles[5].ends_with(" 09:30  •  tired")) << subtitles[5];
    EXPECT_EQ(hitColor(results.all[0]), std::optional<graph::Argb>(0xFF3366CC));
    EXPECT_EQ(hitColor(results.all[1]), std::nullopt);
    EXPECT_EQ(hitColor(results.all[4]), std::nullopt);
}

// A journal hit's line: the date, then the text on one line, cut only past 80 characters; the
// date alone when the text is only blanks and line breaks.
TEST_F(PaletteSearch, JournalSubtitlesKeepEightyCharactersAndFallBackToTheDate) {
    struct Case {
        std::string title;
        std::string content;
        std::string subtitle;
    };
    // Eighty characters exactly are kept without an ellipsis, blanks and line breaks alone add
    // nothing after the date, and a line break inside the text becomes one blank.
    const std::vector<Case> cases = {
        {"Kestrel", std::string(80, 'x'), "2026-01-02  •  " + std::string(80, 'x')},
        {"Heron", " \n\r\n ", "2026-01-02"},
        {"Plover", "a\nb", "2026-01-02  •  a b"},
    };
    for (const Case& c : cases) {
        journal::JournalEntry e = entry("j-" + c.title, c.title, c.content);
        // The date is set at local noon, and the subtitle is expected to show that same local day.
        e.date = fronts::instantOfLocal({2026, 1, 2, 12, 0});
        sources.journalEntries.push_back(std::move(e));
    }
    const SearchResults results = search("kestrel OR heron OR plover");
    ASSERT_EQ(results.journal.size(), cases.size());
    for (const Case& c : cases) {
        // Looks the hit up by its title, which differs in each case, so the check does not depend
        // on the order of the results.
        const auto hit = std::find_if(results.all.begin(), results.all.end(),
                                      [&](const SearchHit& h) { return hitTitle(h) == c.title; });
        ASSERT_NE(hit, results.all.end()) << c.title;
        EXPECT_EQ(hitSubtitle(*hit).value_or("<none>"), c.subtitle) << c.title;
    }
}

// The dates of front events are local dates, also on either side of a change to summer time
// and in zones whose offset is not whole hours.
// While the front history is read again (on a worker, for a long one), the palette still finds
// the events of the last one.
TEST(PaletteSources, AHistoryReadAgainStillAnswersWithTheLastOne) {
    // Counts the runs of the provider. It is declared before the container because the override
    // refers to it and must not outlive it.
    int builds = 0;
    state::Container container({fronts::frontHistoryProvider.overrideWith(
        [&builds](state::Ref) -> QCoro::Task<std::vector<graph::FrontEvent>> {
            // The first run finishes without waiting; later ones sleep for a millisecond, which
            // gives the test a moment in which the provider is loading.
            if (++builds > 1) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            co_return std::vector<graph::FrontEvent>{event("f1", {"m1"}, {2024, 3, 5, 9, 30})};
        })});
    (void)tambrel::testing::runTask(container.future(fronts::frontHistoryProvider));
    EXPECT_EQ(readPaletteSources(container).frontEvents.size(), 1u);
    container.invalidate(fronts::frontHistoryProvider);
    // Makes sure the second run is still under way; otherwise the next check could pass on a
    // finished list and prove nothing.
    ASSERT_TRUE(container.read(fronts::frontHistoryProvider).isLoading());
    EXPECT_EQ(readPaletteSources(container).frontEvents.size(), 1u);
    // Read again, nothing is left pending.
    (void)tambrel::testing::runTask(container.future(fronts::frontHistoryProvider));
}

TEST(PaletteSearchDates, FrontEventsAreDatedInLocalTimeAcrossOffsetChanges) {
    const auto utc = [](int64_t ms) { return graph::Instant(std::chrono::milliseconds(ms)); };
    struct Case {
        const char* zone;
        int64_t utcMs;
        const char* date;
    } const cases[] = {
        // 2024-03-30 23:30 UTC is 00:30 CET on the 31st; 2024-03-31 22:30 UTC is 00:30 CEST.
        {"Europe/Berlin", 1711841400000, "2024-03-31"},
        {"Europe/Berlin", 1711924200000, "2024-04-01"},
        // 2024-03-31 00:59 UTC, a minute before the change: 01:59 CET.
        {"Europe/Berlin", 1711846740000, "2024-03-31"},
        // Kathmandu is UTC+05:45: 2024-01-01 18:20 UTC is 00:05 on the 2nd.
        {"Asia/Kathmandu", 1704133200000, "2024-01-02"},
        // Lord Howe falls back by half an hour at 15:00 UTC on 2024-04-06: ten minutes later it
        // is 01:40 on the 7th.
        {"Australia/Lord_Howe", 1712416200000, "2024-04-07"},
        {"America/New_York", 1710054000000, "2024-03-10"},
    };
    // The New York instant is 07:00 UTC on 2024-03-10, exactly when clocks there jump from 02:00
    // to 03:00.
    for (const auto& c : cases) {
        // The zone must be set before the index is built, because the local date is written into
        // the search text at that point.
        tambrel::testing::ScopedTimeZone zone(c.zone);
        PaletteSources one;
        // The event has no members and no status, so the date is the only thing the query can
        // match.
        one.frontEvents.push_back(graph::FrontEvent{});
        one.frontEvents[0].id = "f";
        one.frontEvents[0].start = utc(c.utcMs);
        const PaletteSearchIndex index(one);
        EXPECT_EQ(index.search(c.date).frontEvents.size(), 1u) << c.zone << " " << c.date;
    }
}

TEST(PaletteSearchCaps, EachKindKeepsItsFirstHitsInSourceOrder) {
    PaletteSources many;
    // Sixty of each kind is more than either cap, 50 or 30. The events are found through the name
    // of m0, their only member.
    for (int i = 0; i < 60; ++i) {
        many.members.push_back(member("m" + std::to_string(i), "Rowan " + std::to_string(i)));
        many.tags.push_back(tag("t" + std::to_string(i), "Rowan tag"));
        many.journalEntries.push_back(entry("j" + std::to_string(i), "Rowan day", ""));
        many.frontEvents.push_back(event("f" + std::to_string(i), {"m0"}, {2024, 1, 1, 0, 0}));
    }
    const SearchResults results = PaletteSearchIndex(many).search("rowan");
    EXPECT_EQ(results.members.size(), kMemberHitCap);
    EXPECT_EQ(results.tags.size(), kTagHitCap);
    EXPECT_EQ(results.journal.size(), kJournalHitCap);
    EXPECT_EQ(results.frontEvents.size(), kFrontEventHitCap);
    // The combined list holds 160 hits, so the kinds begin at positions 0, 50, 100 and 130, which
    // the route checks below rely on.
    EXPECT_EQ(results.all.size(), 50u + 50u + 30u + 30u);
    EXPECT_EQ(results.members.front().member.id, "m0");
    EXPECT_EQ(results.members.back().member.id, "m49");
    EXPECT_EQ(hitRoute(results.all[50]), "/tag/t0");
    EXPECT_EQ(hitRoute(results.all[100]), "/journal/j0");
    EXPECT_EQ(hitRoute(results.all[130]), "/front/f0");
    // The cap counts hits and not the items looked at: m50 to m59 lie past the first fifty members
    // and are still found.
    const SearchResults once = PaletteSearchIndex(many).search("rowan 5");
    ASSERT_EQ(once.members.size(), 15u);  // 5, 15, 25, 35, 45 and 50..59
    EXPECT_EQ(once.members[0].member.id, "m5");
}

}  // namespace
}  // namespace tambrel::table
