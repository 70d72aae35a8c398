/*
 * Checks how an alter edit form is loaded, compared with its baseline, reseeded and turned into
 * the map of edits for saving. alterOf supplies the loaded alter; the tests then change the form's
 * fields directly and look at hasChanges, alterEditMap or alterEditsForSave. Username cleaning is
 * checked through the map and on its own. The tests share no state, since each builds its own
 * form.
 */
#include "members/tallowquill_alter_form.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::members {
namespace {

// The name map and the tags stand out of sorted order ("2" before "1"), which lets a test tell a
// kept order from a sorted one. "app" is the key the tests use for the note; "x" is an unrelated
// field.
LoadedAlter alterOf(std::string id) {
    LoadedAlter a;
    a.alterId = std::move(id);
    a.username = "ash";
    a.avatarUrl = "https://img.test/a.png";
    a.nameMap = {{"2", "Two"}, {"1", "One"}};
    a.avatarUrlMap = {{"9", "https://img.test/9.png"}};
    a.alterMode = "both";
    a.publicFlags = 3;
    a.tagIds = {"t2", "t1"};
    a.fields = {{"app", "note"}, {"x", "y"}};
    return a;
}

TEST(TallowquillAlterForm, AlterIdDigitsIgnoreEverythingElse) {
    const struct {
        const char* typed;
        std::optional<std::string> digits;
    } cases[] = {{"12 34-5", "12345"}, {"", std::nullopt}, {"abc", std::nullopt}, {"007", "007"}};
    for (const auto& c : cases) {
        TallowquillAlterForm form;
        form.alterId = c.typed;
        EXPECT_EQ(form.alterIdDigits(), c.digits) << c.typed;
    }
}

TEST(TallowquillAlterForm, LoadsOnceInTheAltersOrderAndKeepsTheOverrides) {
    graph::Member member;
    member.tqUsernames.emplace_back("upstream", "mine");
    member.tqDescs.emplace_back("upstream", "about");
    TallowquillAlterForm form =
        TallowquillAlterForm::create(TallowquillInstanceId::Upstream, "app", member);
    form.loadFrom(alterOf("5"));
    EXPECT_TRUE(form.open);
    EXPECT_FALSE(form.hasChanges());
    EXPECT_EQ(form.username, "mine");
    EXPECT_EQ(form.description, "about");
    EXPECT_EQ(form.note, "note");
    ASSERT_EQ(form.nameRows.size(), 2u);
    EXPECT_EQ(form.nameRows[0], (ServerValueRow{"2", "Two"}));
    form.note = "edited";
    LoadedAlter again = alterOf("5");
    again.fields["app"] = "from the bot";
    form.loadFrom(again);  // a repeated read keeps the edit
    EXPECT_EQ(form.note, "edited");
    EXPECT_TRUE(form.hasChanges());
    form.note = "note";
    EXPECT_FALSE(form.hasChanges());
    form.addNameRow();  // even an empty row is a change
    EXPECT_TRUE(form.hasChanges());
    form.removeNameRow(2);
    EXPECT_FALSE(form.hasChanges());
}

TEST(TallowquillAlterForm, AReseedLoadsTheNewAlterButStaysUnsaved) {
    TallowquillAlterForm form;
    form.noteKey = "app";
    const std::string before = form.signature();
    // The baseline is the signature of the empty form. The reseed changes the content but not
    // this, so the form counts as changed and is picked for saving.
    form.baseline = before;
    form.reseedKeepingBaseline(alterOf("77"));
    EXPECT_EQ(form.alterId, "77");
    EXPECT_EQ(form.baseline, before);
    EXPECT_TRUE(form.hasChanges());
    EXPECT_EQ(alterEditsForSave({{TallowquillInstanceId::MossVane, form}}).size(), 1u);
}

TEST(TallowquillAlterForm, TheEditMapCleansTheUsernameAndSendsOnlyChangedLinks) {
    TallowquillAlterForm form;
    form.noteKey = "app";
    form.loadFrom(alterOf("5"));
    form.username = " @a b/";
    form.nameRows.push_back({"", ""});
    form.nameRows.push_back({" 3 ", " Three "});
    Json edits = alterEditMap(form);
    EXPECT_EQ(edits["username"], "ab");
    EXPECT_FALSE(edits.contains("description"));
    EXPECT_FALSE(edits.contains("avatarUrl"));
    EXPECT_EQ(edits["alterMode"], "both");
    EXPECT_EQ(edits["public"], 3);
    EXPECT_EQ(edits["nameMap"], Json::parse(R"([{"server":"2","name":"Two"},
        {"server":"1","name":"One"},{"server":"3","name":"Three"}])"));
    form.avatarUrl = "";
    // A blank note takes its key out of the sent fields, while the other field stays.
    form.note = " ";
    form.username = std::string(120, 'x');
    edits = alterEditMap(form);
    EXPECT_EQ(edits["avatarUrl"], "");  // cleared: sent as empty
    EXPECT_EQ(edits["fields"], Json::parse(R"({"x":"y"})"));
    EXPECT_EQ(edits["username"], std::string(100, 'x'));
}

TEST(TallowquillAlterForm, CleanedUsernamesCountUtf16Units) {
    // 99 letters and a character outside the basic plane: the pair is not split.
    const std::string text = std::string(99, 'a') + "\U0001F600" + "b";
    // 99 units plus 2 for the pair make 101, over the limit of 100, so the pair is dropped and the
    // "b" after it does not fill the last place. With 98 letters the sum is exactly 100 and the
    // pair stays.
    EXPECT_EQ(cleanedAlterUsername(text), std::string(99, 'a'));
    EXPECT_EQ(cleanedAlterUsername(std::string(98, 'a') + "\U0001F600b"),
              std::string(98, 'a') + "\U0001F600");
}

}  // namespace
}  // namespace tambrel::members
