/*
 * Exercises the linker from its parts up to the whole sweep. The mapping table, the id lookup, the
 * writer of a member's alter id, the summary sentence and the member order are called directly on
 * plain values or a bare store. The sweep tests then run everything together on the mossVane
 * instance against a test server, and read the outcome back from member properties, server alters,
 * request and save counts, and log lines. Statuses come back in sweep order, by shown name, not in
 * the order a test adds its members, so each expected list has to be read against the sorted
 * names.
 */
#include "companion_bot/tallowquill_linker.h"

#include <gtest/gtest.h>

#include "companion_bot/companion_system_test_support.h"
#include "companion_bot/tallowquill_matcher_providers.h"
#include "persistence/persistence_test_support.h"

namespace tambrel::companion_bot {
namespace {

using testing::CompanionSystemTest;
using testing::Id;
using testing::runTask;
using S = TallowquillLinkStatus;

Member member(std::string id, std::string name, std::optional<std::string> display = {}) {
    Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.displayName = std::move(display);
    return m;
}

// Fills the summary by position: id, username, display name, linked member id. An empty display
// name makes a resolved mapping show the username, as "birch" does below.
TallowquillAlterSummary alter(std::string id, std::string username, std::string display = "",
                              std::optional<std::string> linked = {}) {
    return TallowquillAlterSummary{std::move(id), std::move(username), std::move(display),
                                   std::move(linked)};
}

TEST(AiApMappingTable, ResolvesByOwnIdBotLinkAndNames) {
    // One table serves every case, so the alters must not disturb each other's names. 5 and 6
    // collide on purpose once lower-cased, and 9 holds two inner spaces so that "rowan tree" with
    // one space misses it.
    const AiApMappingTable table({
        alter("1", "Rowan"),
        alter("2", "ash", "ASH"),  // both names alike: one candidate
        alter("3", "wren", "Wren Bird"),
        alter("4", "birch", "", std::string("m_linked")),
        alter("5", "Sky"),
        alter("6", "sky"),
        alter("7", "fern"),
        alter("8", "moss"),
        alter("9", "rowan  tree"),
    });
    struct Case {
        const char* what;
        Member m;
        // Passed as the explicit id, so it is tried before the bot's link and the names.
        std::optional<std::string> own;
        AiApMappingKind kind;
        std::optional<std::string> alterId;
        // Stays empty when no single alter was found, and also for an own id the listing lacks:
        // "999" is still manual but has no name to show.
        std::optional<std::string> alterName;
    };
    // Two keys can lead to one alter or to two. "Ash" reaches alter 2 through both its username
    // and its display name, which counts once and is a nameMatch. "fern" with display name "moss"
    // reaches 7 and 8, so the answer is ambiguous and carries no id.
    const std::vector<Case> cases = {
        {"case and blanks fold", member("a", "  rOWAN "), {}, AiApMappingKind::nameMatch, "1",
         "Rowan"},
        {"inner spaces stay", member("a", "rowan tree"), {}, AiApMappingKind::unmapped, {}, {}},
        {"username and display name alike", member("a", "Ash"), {}, AiApMappingKind::nameMatch,
         "2", "ASH"},
        {"display name matches", member("a", "nobody", "wren bird"), {},
         AiApMappingKind::nameMatch, "3", "Wren Bird"},
        {"name and display name reach two alters", member("a", "fern", "moss"), {},
         AiApMappingKind::ambiguous, {}, {}},
        {"two alters of one name", member("a", "SKY"), {}, AiApMappingKind::ambiguous, {}, {}},
        {"the bot's link beats names", member("m_linked", "Rowan"), {}, AiApMappingKind::botLink,
         "4", "birch"},
        {"own id beats everything, named when listed", member("m_linked", "Rowan"), "7",
         AiApMappingKind::manual, "7", "fern"},
        {"own id not listed", member("a", "Rowan"), "999", AiApMappingKind::manual, "999", {}},
        {"blank names match nothing", member("a", "   ", "  "), {}, AiApMappingKind::unmapped, {},
         {}},
    };
    for (const Case& c : cases) {
        const AiApMapping got = table.resolve(c.m, c.own);
        EXPECT_EQ(got.kind, c.kind) << c.what;
        EXPECT_EQ(got.alterId, c.alterId) << c.what;
        EXPECT_EQ(got.alterName, c.alterName) << c.what;
    }
    // The vector type is spelled out because bare braces could also stand for a default-built
    // table.
    EXPECT_TRUE(AiApMappingTable(std::vector<TallowquillAlterSummary>{}).isEmpty());
}

TEST(AlterIdForInstance, MossvaneFallsBackToTheSingleId) {
    Member m = member("a", "A");
    // With only the older single id set, mossVane finds it and upstream must not, since that id
    // belongs to mossVane alone.
    m.tqAlterId = "old";
    EXPECT_EQ(alterIdForInstance(m, Id::MossVane), "old");
    EXPECT_EQ(alterIdForInstance(m, Id::Upstream), std::nullopt);
    // "old" is still set on the member here, but the entry in the map now wins.
    m.tqAlterIds = {{{"mossVane", "new"}, {"upstream", "up"}}};
    EXPECT_EQ(alterIdForInstance(m, Id::MossVane), "new");
    EXPECT_EQ(alterIdForInstance(m, Id::Upstream), "up");
}

TEST(LinkMemberToAlter, WritesTheInstanceEntryOnceAndKeepsOtherEntries) {
    graph::InMemoryGraphStore store;
    store.upsertNode(graph::GraphNode(
        "m1", graph::NodeType::Member,
        Json{{"name", "A"}, {"tqAlterIds", {{"upstream", "u1"}, {"junk", 5}}}}));
    EXPECT_TRUE(linkMemberToAlter(store, "m1", Id::MossVane, "42"));
    Json p = store.nodeById("m1")->properties.json();
    // Compares the whole object: the upstream entry survives the write, while "junk", whose value
    // is a number and not an id, is dropped.
    EXPECT_EQ(p["tqAlterIds"], (Json{{"upstream", "u1"}, {"mossVane", "42"}}));
    EXPECT_EQ(p["tqAlterId"], "42");
    EXPECT_FALSE(linkMemberToAlter(store, "m1", Id::MossVane, "42"));  // nothing to change

    EXPECT_TRUE(linkMemberToAlter(store, "m1", Id::Upstream, "u2"));
    // Read again because p is a copy taken before the second write.
    p = store.nodeById("m1")->properties.json();
    EXPECT_EQ(p["tqAlterIds"]["upstream"], "u2");
    EXPECT_EQ(p["tqAlterId"], "42");  // upstream never touches the single id
    EXPECT_FALSE(linkMemberToAlter(store, "nobody", Id::Upstream, "u2"));
}

TEST(ReportLinkSweep, SummarisesWhatAPersonMustKnow) {
    auto report = [](std::vector<S> statuses, bool refused = false) {
        TallowquillLinkSweepReport r;
        r.listingRefused = refused;
        for (S s : statuses) r.results.push_back({s, std::nullopt});
        return r;
    };
    struct Case {
        TallowquillLinkSweepReport report;
        Id instance;
        std::string text;
    };
    // A refusal also has empty results, so it must be told apart from "Nothing to link". Unmatched
    // and already linked members add no clause of their own. In the last case failed and
    // unusableName are summed: 1 + 1 gives "2 could not be done".
    const std::vector<Case> cases = {
        {report({}, true), Id::Upstream,
         "Tallowquill would not list your alters — re-link it and approve every permission it "
         "asks for."},
        {report({}), Id::MossVane, "Nothing to link on Mossvane."},
        {report({S::unmatched, S::alreadyLinked}), Id::MossVane, "Mossvane was already up to date."},
        {report({S::linked, S::linked, S::created, S::ambiguous, S::failed, S::unusableName}),
         Id::Upstream,
         "Tallowquill: 2 linked by name, 1 created, 1 need an ID set by hand, 2 could not be "
         "done."},
    };
    for (const Case& c : cases) EXPECT_EQ(reportTallowquillLinkSweep(c.report, c.instance), c.text);
}

TEST(MembersForLinking, SortsNaturallyAndKeepsOnlyWhatCanLink) {
    graph::InMemoryGraphStore store;
    auto add = [&](const char* id, Json p) {
        store.upsertNode(graph::GraphNode(id, graph::NodeType::Member, std::move(p)));
    };
    add("a", Json{{"name", "Item 10"}});
    add("b", Json{{"name", "item 9"}, {"pkId", "abcde"}});
    add("c", Json{{"name", "Item 1"}, {"archived", true}});
    add("front", Json{{"name", "Sleep"}, {"kind", "customFront"}});
    add("front2", Json{{"name", "Work"}, {"kind", "customFront"}, {"tqAlterIds", {{"upstream", "9"}}}});
    std::vector<std::string> ids;
    for (const LinkMember& m : membersForLinking(store, false)) ids.push_back(m.member.id);
    // Natural order puts "item 9" before "item 10", where plain text order would not. "Item 1"
    // would lead by name but is archived, so it goes last. "front" has no alter id and drops out;
    // "front2" stays because an id on either instance is enough.
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "front2", "c"}));
    ids.clear();
    for (const LinkMember& m : membersForLinking(store, true)) ids.push_back(m.member.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b"}));
}

class LinkSweepTest : public CompanionSystemTest {
protected:
    // With default options the sweep only links: it creates no alters and writes no fields onto
    // them.
    std::optional<TallowquillLinkSweepReport> sweep(TallowquillSweepOptions options = {}) {
        return runTask(sweepTallowquillLinks(*container, Id::MossVane, options));
    }
    std::vector<S> statuses(const TallowquillLinkSweepReport& r) {
        std::vector<S> out;
        for (const auto& x : r.results) out.push_back(x.status);
        return out;
    }
};

TEST_F(LinkSweepTest, HandsEachAlterToOneMemberAndSavesTheLinks) {
    signIn("alters:read");
    server.putAlter(Json{{"alterId", "111"}, {"username", "ROWAN"}});
    server.putAlter(Json{{"alterId", "222"}, {"username", "ash"}});
    server.putAlter(Json{{"alterId", "333"}, {"username", "birch"}, {"tambrelMemberId", "m_b"}});
    addMember("m_r1", Json{{"name", "rowan"}});
    addMember("m_r2", Json{{"name", "ROWAN "}});     // the same name once trimmed and folded
    addMember("m_own", Json{{"name", "zed"}, {"tqAlterIds", {{"mossVane", "222"}}}});
    addMember("m_ash", Json{{"name", "Ash"}});      // 222 is claimed by m_own's own id
    addMember("m_b", Json{{"name", "nobody"}});     // the bot's link
    persistence::testing::LogLines log;
    // Taken after the setup, so that only saves made by the sweep are counted.
    const size_t savesBefore = files.saves.size();

    // Ash comes first and matches 222 by name, yet loses it: the claimed set starts from every
    // member's own id, so zed holds 222 although it is swept last. "nobody" gets 333 through the
    // bot's link, with no name in common. m_r1 then takes 111, and m_r2 finds it claimed and is
    // reported ambiguous.
    const auto report = sweep();
    ASSERT_TRUE(report);
    // Sweep order: Ash, nobody, rowan, ROWAN, zed.
    EXPECT_EQ(statuses(*report), (std::vector<S>{S::ambiguous, S::linked, S::linked, S::ambiguous,
                                                 S::alreadyLinked}));
    EXPECT_EQ(log.count("alter 111 already claimed in this sweep; leaving \"ROWAN \" unlinked"), 1);
    EXPECT_EQ(props("m_b")["tqAlterIds"]["mossVane"], "333");
    EXPECT_EQ(props("m_r1")["tqAlterId"], "111");
    EXPECT_FALSE(props("m_r2").contains("tqAlterIds"));
    EXPECT_FALSE(props("m_ash").contains("tqAlterIds"));
    // Two members were linked but the store is saved once, after the sweep.
    EXPECT_EQ(files.saves.size(), savesBefore + 1);
    EXPECT_EQ(apiRequestsTo("list-alters"), 1u);  // one listing however many members

    // Again: nothing changes, nothing is saved.
    const auto again = sweep();
    ASSERT_TRUE(again);
    EXPECT_EQ(files.saves.size(), savesBefore + 1);
    // The three linked members now count as already linked and go unmentioned; Ash and "ROWAN "
    // are still without an alter.
    EXPECT_EQ(reportTallowquillLinkSweep(*again, Id::MossVane),
              "Mossvane: 2 need an ID set by hand.");
}

TEST_F(LinkSweepTest, CreatesMissingAltersButNeverForAnUnusableName) {
    signIn("alters:read alters:write");
    addMember("m_new", Json{{"name", " Fern "}, {"displayName", " Fern Leaf "}});
    addMember("m_bad", Json{{"name", " @ / @ "}});
    const auto report = sweep({.createMissing = true});
    ASSERT_TRUE(report);
    // "@" sorts before "fern", so the unusable name is reported first although it was added
    // second.
    EXPECT_EQ(statuses(*report), (std::vector<S>{S::unusableName, S::created}));
    // One request for two members without an alter: the unusable name is turned down before
    // anything is sent.
    EXPECT_EQ(apiRequestsTo("create-alter"), 1u);
    const std::string newId = props("m_new")["tqAlterIds"]["mossVane"].get<std::string>();
    const auto created = server.alter(newId);
    ASSERT_TRUE(created);
    // Both names reach the new alter without their outer blanks.
    EXPECT_EQ((*created)["username"], "Fern");
    EXPECT_EQ((*created)["displayName"], "Fern Leaf");
}

TEST_F(LinkSweepTest, WritingAltersFillsTheAlterFromTheMemberAndReportsEachWrite) {
    signIn("alters:read alters:write");
    server.putAlter(Json{{"alterId", "111"}, {"username", "rowan"}, {"pronouns", ""}});
    server.putAlter(Json{{"alterId", "222"}, {"username", "ash"}, {"pronouns", "she/her"}});
    addMember("m_r", Json{{"name", "Rowan"}, {"pronouns", "they/them"}});
    addMember("m_a", Json{{"name", "ash"}, {"tqAlterIds", {{"mossVane", "222"}}}});
    const auto report = sweep({.writeAlters = true});
    ASSERT_TRUE(report);
    // Stops the test here on a wrong count, since the checks below index into the results.
    ASSERT_EQ(report->results.size(), 2u);
    // ash: already linked, and a blank member field leaves the alter's value.
    EXPECT_EQ(report->results[0].status, S::alreadyLinked);
    // An existing link does not skip the write: this member has a write result as well.
    ASSERT_TRUE(report->results[0].writeResult);
    EXPECT_EQ((*server.alter("222"))["pronouns"], "she/her");
    EXPECT_EQ(report->results[1].status, S::linked);
    ASSERT_TRUE(report->results[1].writeResult);
    EXPECT_EQ(report->results[1].writeResult->status, pluralkit::AlterWriteStatus::pushed);
    EXPECT_EQ((*server.alter("111"))["pronouns"], "they/them");
}

TEST_F(LinkSweepTest, RefusalFailureAndNothingToSweep) {
    addMember("m1", Json{{"name", "A"}});
    EXPECT_EQ(sweep(), std::nullopt);  // not signed in: nothing to sweep against
    signIn("alters:read");

    // The queued answer is used up by the next API request, which is the sweep's listing. A scope
    // refusal still yields a report, with the flag set, so that the user can be told to approve
    // the permissions.
    server.queueApiAnswer(403, R"({"errors":[{"type":"invalid-scopes","message":"no"}]})");
    auto refused = sweep();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->listingRefused);
    EXPECT_TRUE(refused->results.empty());

    persistence::testing::LogLines log;
    server.queueApiAnswer(500, R"({"errors":[{"type":"server","message":"down"}]})");
    // Any other listing failure gives no report at all, only a log line.
    EXPECT_EQ(sweep(), std::nullopt);
    EXPECT_EQ(log.count("[SyncNotifier] mossVane link sweep failed"), 1);

    // m1 holds no pkId, so the sweep has no members. That is a report with empty results, not the
    // missing report of a failed sweep.
    const auto onlyPk = sweep({.onlyPluralKitMembers = true});
    ASSERT_TRUE(onlyPk);
    EXPECT_TRUE(onlyPk->results.empty());
}

TEST_F(LinkSweepTest, UnreachableServiceFailsTheSweepWithoutTouchingMembers) {
    // Signed in at a host that is away (a sign-in belongs to the host that gave it).
    (void)runTask(prefs->setString(kMossvaneBaseUrlOverrideKey, "http://127.0.0.1:9"));
    signIn("alters:read");
    addMember("m1", Json{{"name", "A"}});
    persistence::testing::LogLines log;
    EXPECT_EQ(sweep(), std::nullopt);
    EXPECT_EQ(log.count("link sweep failed"), 1);
    // The listing comes before any linking, so a sweep that fails there has recorded nothing.
    EXPECT_FALSE(props("m1").contains("tqAlterIds"));
}

}  // namespace
}  // namespace tambrel::companion_bot
