/*
 * Checks the member editor's form state through its public calls, with no widgets involved. Most
 * cases start from storedMember, which loaded passes to loadFrom, so the form already holds a
 * baseline; they then edit fields directly and ask hasChanges or imageLinkError for the verdict.
 * Other cases use a form that was never loaded, where there is no saved record to compare with.
 * The remaining ones check the helper functions for buckets, colours and proxy tags on plain
 * values.
 */
#include "members/member_edit_form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/case_name.h"

namespace tambrel::members {
namespace {

using tambrel::testing::caseName;

// The first proxy tag has no suffix and the second no prefix, and visibility is added before
// name_privacy, so the cases below can test absent values and key order.
graph::Member storedMember() {
    graph::Member m;
    m.id = "m1";
    m.name = "Ash";
    m.displayName = "Ashes";
    m.proxyTags = {{"a:", std::nullopt}, {std::nullopt, "-b"}};
    m.pkPrivacy.emplace_back("visibility", "private");
    m.pkPrivacy.emplace_back("name_privacy", "public");
    m.privacyBucketIds = std::vector<std::string>{"close", "friends"};
    m.friendVisible = true;
    return m;
}

// The custom field cf_1 is part of the baseline, so a case can edit it as an existing value.
MemberEditForm loaded(const graph::Member& m = storedMember()) {
    MemberEditForm form;
    form.loadFrom(m, {}, {{"cf_1", "blue"}});
    return form;
}

// ---- Change detection after loading -------------------------------------------------------------

struct ChangeCase {
    const char* name;
    std::function<void(MemberEditForm&)> edit;
    bool changed;
};

class MemberFormChanges : public ::testing::TestWithParam<ChangeCase> {};

// The unedited form must report no change first. Otherwise a baseline that never matches would
// make each case expecting true pass for the wrong reason.
TEST_P(MemberFormChanges, ComparesTheEditedFormWithItsBaseline) {
    MemberEditForm form = loaded();
    ASSERT_FALSE(form.hasChanges());
    GetParam().edit(form);
    EXPECT_EQ(form.hasChanges(), GetParam().changed);
}

// Equality is by content. A blank added to a loaded name counts, and so does row order, while
// values put back or rebuilt the same do not. The autoproxy case relies on an unset optional being
// different from one that holds false.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemberFormChanges,
    ::testing::Values(
        ChangeCase{"typed name", [](MemberEditForm& f) { f.name += "!"; }, true},
        ChangeCase{"blank added to a name counts", [](MemberEditForm& f) { f.name += " "; }, true},
        ChangeCase{"birthday", [](MemberEditForm& f) { f.birthday = "1990-03-05"; }, true},
        ChangeCase{"custom field value",
                   [](MemberEditForm& f) { f.customFieldValues["cf_1"] = "red"; }, true},
        ChangeCase{"reordered proxy tag rows",
                   [](MemberEditForm& f) { std::swap(f.proxyTagRows[0], f.proxyTagRows[1]); },
                   true},
        ChangeCase{"proxy tag rows rebuilt with the same texts",
                   [](MemberEditForm& f) {
                       // The stored tags lack a suffix and a prefix, and they must load as empty
                       // texts for these rows to match the baseline.
                       f.proxyTagRows = {{"a:", ""}, {"", "-b"}};
                   },
                   false},
        ChangeCase{"privacy changed and back",
                   [](MemberEditForm& f) {
                       f.pkPrivacy["visibility"] = "public";
                       f.pkPrivacy["visibility"] = "private";
                   },
                   false},
        ChangeCase{"privacy map rebuilt in another order",
                   [](MemberEditForm& f) {
                       // The map sorts by key, so name_privacy comes before visibility whichever
                       // is inserted first. A further key added by loading would show here as a
                       // change.
                       f.pkPrivacy = {};
                       f.pkPrivacy["name_privacy"] = "public";
                       f.pkPrivacy["visibility"] = "private";
                   },
                   false},
        ChangeCase{"bucket set copied",
                   [](MemberEditForm& f) {
                       auto copy = f.choices.privacyBucketIds;
                       f.choices.privacyBucketIds = copy;
                   },
                   false},
        ChangeCase{"bucket removed",
                   [](MemberEditForm& f) { f.choices.privacyBucketIds.erase("close"); }, true},
        ChangeCase{"autoproxy set from unset",
                   [](MemberEditForm& f) { f.choices.autoproxyEnabled = false; }, true},
        ChangeCase{"display only flag",
                   [](MemberEditForm& f) {
                       // Flipping the flag, rather than setting it, makes a difference whatever
                       // value loading gave it.
                       f.choices.showOnlyDisplayName = !f.choices.showOnlyDisplayName;
                   },
                   true}),
    [](const auto& p) { return caseName(p.param.name); });

// ---- Loading and new members -------------------------------------------------------------------

TEST(MemberEditForm, LoadingWithoutAColourShowsTheDefaultAndIsUnchanged) {
    graph::Member m;
    m.id = "m";
    // The record has no colour, so the default text must enter the baseline as well. If only the
    // field got it, an untouched member would look edited.
    MemberEditForm form = loaded(m);
    EXPECT_EQ(form.color, "#9896aa");
    EXPECT_FALSE(form.hasChanges());
    // savedTexts is empty until a capture, so the equal size shows that loading took the baseline.
    EXPECT_EQ(form.savedTexts.size(), MemberEditForm::savedTextKeys().size());
    // A second load (a later rebuild, a sync) never overwrites what was typed.
    form.name = "typed";
    graph::Member renamed = m;
    renamed.name = "from sync";
    form.loadFrom(renamed, {}, {});
    EXPECT_EQ(form.name, "typed");
}

TEST(MemberEditForm, BucketsAreTheStoredOnesElseFriendsWhenShared) {
    graph::Member stored = storedMember();
    EXPECT_EQ(visibleBucketsOfMember(stored), (std::set<std::string>{"close", "friends"}));
    // Without a stored list the friendVisible flag decides, which gives "friends". Clearing the
    // flag next leaves no source at all, hence the empty set.
    stored.privacyBucketIds.reset();
    EXPECT_EQ(visibleBucketsOfMember(stored), (std::set<std::string>{"friends"}));
    stored.friendVisible = false;
    EXPECT_TRUE(visibleBucketsOfMember(stored).empty());
}

TEST(MemberEditForm, ANewMemberChangesOnlyWithVisibleText) {
    // This form was never loaded, so blanks alone are no change, unlike the blank added to a
    // loaded name above.
    MemberEditForm form;
    form.name = "   ";
    EXPECT_FALSE(form.hasChanges());
    form.name = "  a";
    EXPECT_TRUE(form.hasChanges());
    // The name is emptied so that the custom field alone must account for the change.
    form.name.clear();
    form.customFieldValues["cf"] = "x";
    EXPECT_TRUE(form.hasChanges());
}

TEST(MemberEditForm, PrefillTrimsTakesKnownKeysAndIgnoresOtherValues) {
    MemberEditForm form;
    form.prefill(Json::parse(
        R"({"name":"  Ash ","desc":"  kept as is","color":" #AbCdEf","pkId":"abcde","pronouns":"   "})"));
    EXPECT_EQ(form.name, "Ash");
    EXPECT_EQ(form.desc, "  kept as is");
    // The blank and the "#" go, but the letter case stays as given.
    EXPECT_EQ(form.color, "AbCdEf");
    EXPECT_EQ(form.pkId, "");
    EXPECT_EQ(form.pronouns, "");
    // An array instead of an object must leave the form empty rather than fail.
    MemberEditForm other;
    other.prefill(Json::parse(R"(["name"])"));
    EXPECT_EQ(other.name, "");
}

TEST(MemberEditForm, FormColourParsing) {
    struct Case {
        const char* text;
        std::optional<graph::Argb> colour;
    };
    // Short "#fff" is not expanded, and eight digits are refused, so a typed text cannot set
    // alpha.
    const Case cases[] = {{"#ff0000", 0xFFFF0000}, {" ABCDEF ", 0xFFABCDEF},
                          {"#fff", std::nullopt},  {"#ff00zz", std::nullopt},
                          {"", std::nullopt},      {"#80ff0000", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parseFormColor(c.text), c.colour) << c.text;
    EXPECT_EQ(memberColorText(0xFF9896AA), "#9896aa");
}

TEST(MemberEditForm, OnlyAChangedPictureLinkOnARefusedHostBlocksTheSave) {
    graph::Member m = storedMember();
    m.avatarUrl = "https://cdn.discordapp.com/old.png";
    // Loading makes the old link the baseline, so it passes although its host is refused. Only the
    // replacement on the same host gives a message.
    MemberEditForm form = loaded(m);
    EXPECT_EQ(form.imageLinkError(), std::nullopt);
    form.avatarUrl = "https://cdn.discordapp.com/new.png";
    // The assertion stops the test here on an empty result, since the next line dereferences it.
    ASSERT_TRUE(form.imageLinkError().has_value());
    EXPECT_NE(form.imageLinkError()->find("Discord"), std::string::npos);
    form.avatarUrl = "https://example.org/new.png";
    EXPECT_EQ(form.imageLinkError(), std::nullopt);
}

TEST(MemberEditForm, ProxyTagsJoinWithANulBetweenPrefixAndSuffix) {
    // The explicit length 6 is needed because a string built from the bare literal would end at
    // the first NUL, leaving just "a".
    EXPECT_EQ(joinProxyTags({{"a", "b"}, {"", "c"}}), std::string("a\0b|\0c", 6));
    EXPECT_EQ(joinProxyTags({}), "");
}

}  // namespace
}  // namespace tambrel::members
