/*
 * Pins the text rules of the member fields, mostly with tables of inputs and expected results.
 * Birthdays, link chips and the alter check run as parameterized suites, so each row is reported
 * under its own name. The shorter rules loop over a local table and print the failing input.
 * Picker results are reduced to ids, which makes order and filtering visible in one comparison.
 */
#include "members/member_form_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/case_name.h"

namespace tambrel::members {
namespace {

using tambrel::testing::caseName;

// ---- Birthday --------------------------------------------------------------------------------

struct BirthdayCase {
    const char* name;
    const char* text;
    std::optional<Birthday> parsed;
    // Not read when parsed is empty.
    const char* shown;  // "" when it does not parse
};

class BirthdayText : public ::testing::TestWithParam<BirthdayCase> {};

// The display is checked only after a successful parse, because dereferencing an empty optional is
// undefined.
TEST_P(BirthdayText, ParsesAndShows) {
    const BirthdayCase& c = GetParam();
    const auto parsed = parseBirthday(c.text);
    EXPECT_EQ(parsed, c.parsed);
    if (parsed) {
        EXPECT_EQ(birthdayDisplay(*parsed), c.shown);
    }
}

// The accepted rows show that only the shape is tested: month 13 parses and is shown as its
// number. One-digit parts and trailing text break the shape, so they give no birthday.
INSTANTIATE_TEST_SUITE_P(
    Cases, BirthdayText,
    ::testing::Values(BirthdayCase{"full date", "1990-03-05", Birthday{1990, 3, 5}, "Mar 5, 1990"},
                      BirthdayCase{"blanks around", "  1990-03-05 ", Birthday{1990, 3, 5},
                                   "Mar 5, 1990"},
                      BirthdayCase{"hidden year", "0004-12-25", Birthday{4, 12, 25}, "Dec 25"},
                      BirthdayCase{"month out of range shows its number", "2001-13-02",
                                   Birthday{2001, 13, 2}, "13 2, 2001"},
                      BirthdayCase{"one digit month and day", "1990-3-5", std::nullopt, ""},
                      BirthdayCase{"trailing text", "1990-03-05x", std::nullopt, ""},
                      BirthdayCase{"empty", "", std::nullopt, ""}),
    [](const auto& p) { return caseName(p.param.name); });

TEST(BirthdayText, TheHideYearSwitchWritesYearFourOrTheCurrentYear) {
    EXPECT_EQ(withYearHidden("1990-03-05", true, 2026), "0004-03-05");
    // The year comes from the argument, as the text "0004-12-25" no longer holds the real one.
    EXPECT_EQ(withYearHidden("0004-12-25", false, 2026), "2026-12-25");
    // Not a birthday: the switch changes nothing.
    EXPECT_EQ(withYearHidden("soon", true, 2026), "soon");
    // Each part is padded to its own width, four digits for the year and two for month and day, so
    // the result can be parsed again.
    EXPECT_EQ(formatBirthday({7, 1, 2}), "0007-01-02");
}

// ---- Member-list values ------------------------------------------------------------------------

TEST(MemberIdList, ReadsLenientlyAndWritesCanonically) {
    struct Case {
        const char* text;
        std::vector<std::string> ids;
    };
    // In the third row the parts are "a", " b", "" and "a": the second is trimmed, the empty one
    // dropped and the repeat ignored. The prefix is optional, and alone it gives no ids.
    const Case cases[] = {
        {"", {}}, {"   ", {}}, {"member:a, b,,a", {"a", "b"}}, {"a,b", {"a", "b"}}, {"member:", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseMemberIdList(c.text), c.ids) << c.text;
    // Trimming comes before the checks for empty and repeated ids, so " b " is written as "b" and
    // the blank entry vanishes. With nothing left, the prefix is not written either.
    EXPECT_EQ(formatMemberIdList({"a", " b ", "", "a"}), "member:a,b");
    EXPECT_EQ(formatMemberIdList({}), "");
    EXPECT_EQ(formatMemberIdList({" ", ""}), "");
}

// ---- Link chips ------------------------------------------------------------------------------

struct LinkCase {
    const char* name;
    const char* text;
    // The opt-in passed to linkChipInfo; only the second row turns it on.
    bool favicons;
    LinkIcon icon;
    const char* label;
    // Empty when no favicon may be looked up.
    const char* favicon;
    bool mayOpen;
    // Expected opensDirectly. A row with mayOpen true and this false is a link that needs a
    // question first.
    bool direct;
};

class LinkChipText : public ::testing::TestWithParam<LinkCase> {};

// All five fields are compared in each row, so a change to one scheme's label cannot quietly alter
// what a tap does.
TEST_P(LinkChipText, LabelsIconsAndWhatATapMayDo) {
    const LinkCase& c = GetParam();
    const LinkChipInfo info = linkChipInfo(c.text, c.favicons);
    EXPECT_EQ(info.icon, c.icon);
    EXPECT_EQ(info.label, c.label);
    EXPECT_EQ(info.faviconDomain, c.favicon);
    EXPECT_EQ(info.mayOpen, c.mayOpen);
    EXPECT_EQ(info.opensDirectly, c.direct);
}

// The first two rows differ only in the opt-in, and only the favicon domain follows it. The file
// and script rows still get a label and an icon, so the user sees what the link is although it
// never opens.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkChipText,
    ::testing::Values(LinkCase{"https without favicon opt in", "https://example.org/a", false,
                               LinkIcon::Globe, "example.org", "", true, true},
                      LinkCase{"https with favicon opt in", "https://example.org/a", true,
                               LinkIcon::Globe, "example.org", "example.org", true, true},
                      LinkCase{"telegram asks first", "tg://resolve?domain=x", false,
                               LinkIcon::OpenInNew, "Telegram", "", true, false},
                      LinkCase{"mail opens", "mailto:a@example.org", false, LinkIcon::OpenInNew,
                               "Email", "", true, true},
                      LinkCase{"unknown scheme shows itself", "steam://run/1", false,
                               LinkIcon::OpenInNew, "steam", "", true, false},
                      LinkCase{"file never opens", "file:///etc/passwd", false, LinkIcon::OpenInNew,
                               "file", "", false, false},
                      LinkCase{"script never opens", "javascript:alert(1)", false,
                               LinkIcon::OpenInNew, "javascript", "", false, false},
                      LinkCase{"plain text", "not a link", false, LinkIcon::Link, "not a link", "",
                               false, false}),
    [](const auto& p) { return caseName(p.param.name); });

TEST(LinkChipText, WhiteSpaceIsRemovedFromTypedLinks) {
    // Blanks inside the text go as well, including the tab and the line break, which trimming the
    // ends would leave in place.
    EXPECT_EQ(withoutWhiteSpace(" https://a .org/\tb\n"), "https://a.org/b");
}

// ---- Refused picture hosts -------------------------------------------------------------------

TEST(ImageLinkPolicy, RefusedHostsAndTheirSubdomainsOnlyWhenChanged) {
    struct Case {
        const char* link;
        std::optional<std::string> label;
    };
    // Subdomains such as cdn and media count as the host, but "notdiscord.com" merely ends in the
    // same letters and must pass. An empty link is not refused.
    const Case cases[] = {
        {"https://cdn.discordapp.com/a.png", "Discord"},
        {"https://media.discordapp.net/a.png", "Discord"},
        {"https://discord.com/a.png", "Discord"},
        {"https://files.catbox.moe/a.png", "catbox"},
        {"https://notdiscord.com/a.png", std::nullopt},
        {"https://example.org/a.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(refusedImageHost(c.link), c.label) << c.link;

    const std::string refused = "https://cdn.discordapp.com/a.png";
    // Each pair holds the current link, then the saved one. An unchanged link passes even on a
    // refused host, so old records can still be saved.
    EXPECT_EQ(imageLinkPolicyError({{refused, refused}}), std::nullopt);
    // A leading blank alone does not make the link count as changed.
    EXPECT_EQ(imageLinkPolicyError({{" " + refused, refused}}), std::nullopt);
    // The first pair is changed but acceptable, so the check has to go on to the second to find
    // the refused link.
    EXPECT_EQ(imageLinkPolicyError({{"https://ok.org/a.png", ""}, {refused, ""}}),
              std::optional<std::string>(
                  "Can't save Discord links for images... Tap \"Move to Mossvane\" or remove the "
                  "link."));
}

// ---- Single-member picker --------------------------------------------------------------------

graph::Member named(std::string id, std::string name,
                    std::optional<std::string> displayName = std::nullopt) {
    graph::Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.displayName = std::move(displayName);
    // With the flag off, "Bo" is sorted by its name. Sorted by its display name "Alistair" it
    // would come before "Ash", and the orders expected below would not hold.
    m.showOnlyDisplayName = false;
    return m;
}

std::vector<std::string> idsOf(const std::vector<graph::Member>& members) {
    std::vector<std::string> ids;
    for (const auto& m : members) ids.push_back(m.id);
    return ids;
}

TEST(SingleMemberPicker, SortsLowerCasedPutsTheLastOneLastAndFilters) {
    // Given out of order and in mixed case on purpose. Comparing the raw names would put "Bo"
    // before "bea", as capitals sort before small letters; lower-cased, "bea" comes first.
    const std::vector<graph::Member> members = {named("c", "cole"), named("a", "Ash"),
                                                named("b", "bea"), named("o", "Bo", "Alistair")};
    struct Case {
        const char* query;
        std::optional<std::string> last;
        std::vector<std::string> ids;
    };
    // In the second row "a" would sort first but is moved to the end. In the fourth the query
    // still applies to that last member, so "co" keeps only "cole". A query of blanks filters
    // nothing.
    const Case cases[] = {
        {"", std::nullopt, {"a", "b", "o", "c"}},
        {"", "a", {"b", "o", "c", "a"}},
        {"  ", std::nullopt, {"a", "b", "o", "c"}},
        {"co", "a", {"c"}},
        {" ALI ", std::nullopt, {"o"}},  // by display name only
        {"zzz", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(idsOf(pickerMembersForQuery(members, c.query, c.last)), c.ids) << c.query;
    }
    EXPECT_TRUE(pickerMembersForQuery({}, "", std::nullopt).empty());
}

struct MossvaneCase {
    const char* name;
    // The member's stored JSON as text.
    const char* node;
    bool expected;
};

class HasMossvaneAlter : public ::testing::TestWithParam<MossvaneCase> {};

TEST_P(HasMossvaneAlter, ReadsTheInstancesAlterId) {
    const MossvaneCase& c = GetParam();
    // Building the member from JSON also covers how the stored keys reach tqAlterIds, tqAlterId
    // and kind.
    const graph::Member member =
        graph::memberFromNode(graph::GraphNode("m", graph::NodeType::Member, Json::parse(c.node)));
    EXPECT_EQ(hasMossvaneAlter(member), c.expected);
}

// The third row shows the fallback: the map exists but has no "mossVane" entry, so the older id
// counts. Without that id, an entry for another instance is not enough. The last row has a usable
// older id and still fails, because the kind is checked first.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasMossvaneAlter,
    ::testing::Values(
        MossvaneCase{"entry for the instance", R"({"tqAlterIds":{"mossVane":"123"}})", true},
        MossvaneCase{"older single id", R"({"tqAlterId":"77"})", true},
        MossvaneCase{"older id when the map lacks the instance",
                     R"({"tqAlterIds":{"upstream":"5"},"tqAlterId":"77"})", true},
        MossvaneCase{"other instance only", R"({"tqAlterIds":{"upstream":"5"}})", false},
        MossvaneCase{"no alter id", R"({"name":"A"})", false},
        MossvaneCase{"custom fronts never", R"({"kind":"customFront","tqAlterId":"77"})", false}),
    tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::members
