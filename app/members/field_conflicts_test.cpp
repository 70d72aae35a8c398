/*
 * Checks conflict handling from the bottom up: routing, texts, offers and record edits on plain
 * JSON first, then the take and keep actions on a member in a loaded store. The table tests stream
 * the failing row's input, so a failure names its case. The action tests seed a member "m", run
 * one action at a time and compare the properties and undo labels afterwards. Properties are read
 * as a copy, so a test that edits them has to write them back to the store.
 */
#include "members/field_conflicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/history_test_support.h"
#include "testing/run_task.h"

namespace tambrel::members {
namespace {

using graph::NodeType;
using graph::testing::node;
using history::testing::address;
using systems::StoreRef;
using tambrel::testing::runTask;

// Only PluralKit's own map sends a conflict to the PluralKit resolvers; a PluralKit entry in the
// general map, or a map of another shape, stays with the general ones.
TEST(ConflictRouting, PluralKitsOwnMapIsTheOnlyPluralKitConflict) {
    struct Case {
        const char* props;
        const char* field;
        const char* source;
        bool pk;
    };
    // The first row meets every condition. The later ones break one each: another source, another
    // field, the general map, a list or a text in place of the map, and properties that are not a
    // map at all.
    const Case cases[] = {
        {R"({"pkFieldConflicts":{"pronouns":"she"}})", "pronouns", "PluralKit", true},
        {R"({"pkFieldConflicts":{"pronouns":"she"}})", "pronouns", "Florality", false},
        {R"({"pkFieldConflicts":{"pronouns":"she"}})", "name", "PluralKit", false},
        {R"({"fieldConflicts":{"pronouns":{"PluralKit":"she"}}})", "pronouns", "PluralKit", false},
        {R"({"pkFieldConflicts":["pronouns"]})", "pronouns", "PluralKit", false},
        {R"({"pkFieldConflicts":"pronouns"})", "pronouns", "PluralKit", false},
        {"[]", "pronouns", "PluralKit", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPkFieldConflict(Json::parse(c.props), c.field, c.source), c.pk)
            << c.props << " " << c.field << " " << c.source;
    }
}

// The editor's rows and the resolver's incoming side show the same value differently on
// purpose; one table keeps both readings side by side.
TEST(ConflictTexts, TheTwoIncomingRenderersSideBySide) {
    struct Case {
        const char* json;
        const char* resolver;
        const char* editor;
    };
    // The two readings part in three rows: the empty list, the proxy tags and the filled map. The
    // escaped bytes are the UTF-8 form of the ellipsis between prefix and suffix.
    const Case cases[] = {
        {"null", "(empty)", "(empty)"},
        {R"("")", "(empty)", "(empty)"},
        {R"("Ash")", "Ash", "Ash"},
        {"true", "true", "true"},
        {"[]", "(empty)", "(none)"},
        {"{}", "(empty)", "(empty)"},
        {R"([{"prefix":"a:"},{"suffix":"-b"}])", "prefix: a:, suffix: -b",
         "[a:\xE2\x80\xA6], [\xE2\x80\xA6-b]"},
        {R"({"visibility":"private"})", "visibility: private", "visibility=private"},
        {"3", "3", "3"},
    };
    for (const Case& c : cases) {
        const Json value = Json::parse(c.json);
        EXPECT_EQ(describeConflictValue(value), c.resolver) << c.json;
        EXPECT_EQ(conflictValueText(value), c.editor) << c.json;
    }
}

TEST(ConflictTexts, TheMembersOwnSide) {
    graph::Member m;
    m.name = "Ash";
    struct Case {
        const char* field;
        const char* text;
    };
    // Apart from the name, the member is as constructed, so these rows fix what unset values read
    // like. cardMask is a field the function has no branch for.
    const Case before[] = {{"name", "Ash"},          {"color", "(empty)"},
                           {"proxyTags", "(empty)"}, {"autoproxyEnabled", "(inherit)"},
                           {"pronouns", "(empty)"},  {"cardMask", "(unknown field)"}};
    for (const Case& c : before) EXPECT_EQ(describeLocalFieldValue(m, c.field), c.text) << c.field;
    // The leading FF does not show in the text, which is "#abcdef". The flag in the next line
    // matters just as much, since without it the colour would still read "(empty)".
    m.color = 0xFFABCDEF;
    m.hasColor = true;
    // One tag has only a prefix and the other only a suffix, so each missing part is seen to add
    // nothing.
    m.proxyTags = {{"a:", std::nullopt}, {std::nullopt, "-b"}};
    // False must read differently from the unset state above, which gave "(inherit)".
    m.autoproxyEnabled = false;
    EXPECT_EQ(describeLocalFieldValue(m, "color"), "#abcdef");
    EXPECT_EQ(describeLocalFieldValue(m, "proxyTags"), "a:text, text-b");
    EXPECT_EQ(describeLocalFieldValue(m, "autoproxyEnabled"), "false");
    EXPECT_EQ(fieldConflictLabel("color"), "Accent color");
    EXPECT_EQ(fieldConflictLabel("cardMask"), "cardMask");
}

TEST(ConflictOffers, InlineRowsHideValuesEqualToTheFieldAndTheRestGoToTheSection) {
    // Mixes inline fields (color, name) with fields for the section (desc, proxyTags), and
    // includes a number and an empty list as values.
    const Json conflicts = Json::parse(R"({
        "color": {"PluralKit": " #ABCDEF", "Import": "#000000"},
        "name": {"PluralKit": 5},
        "desc": {"PluralKit": "long"},
        "proxyTags": {"Import": []}})");
    // " #ABCDEF" and "abcdef" both reduce to "abcdef", so the PluralKit offer is hidden and only
    // the Import one remains.
    const auto colour = inlineConflictOffers(conflicts, "color", "abcdef");
    ASSERT_EQ(colour.size(), 1u);
    EXPECT_EQ(colour[0].source, "Import");
    EXPECT_EQ(inlineConflictOffers(conflicts, "name", "5").size(), 1u);  // not a text: shown
    EXPECT_TRUE(inlineConflictOffers(conflicts, "pronouns", "").empty());
    const auto section = syncConflictOffers(conflicts);
    // color and name are inline and stay out. The empty proxy tag list is still an offer, because
    // the section does not compare values with the member's own.
    ASSERT_EQ(section.size(), 2u);
    EXPECT_EQ(section[0].field, "desc");
    EXPECT_EQ(section[1].field, "proxyTags");
}

TEST(ConflictRecords, ResolvingTheLastEntryLeavesAnEmptyMap) {
    // The entry "bad" is not a map of sources; it is there to show that the first rewrite drops
    // it.
    Json record = Json::parse(R"({"fieldConflicts":{"name":{"A":"x","B":"y"},"bad":3}})");
    EXPECT_EQ(readFieldConflict(record, "name", "A"), std::optional<Json>("x"));
    EXPECT_EQ(readFieldConflict(record, "name", "C"), std::nullopt);
    resolveFieldConflict(record, "name", "A");
    EXPECT_EQ(record["fieldConflicts"], Json::parse(R"({"name":{"B":"y"}})"));  // bad entry dropped
    // Removes the field's last source, so "name" disappears while the property stays as an empty
    // map.
    resolveFieldConflict(record, "name", "B");
    EXPECT_EQ(record["fieldConflicts"], Json::object());
    Json edits = Json::parse(R"({"localEdits":"name,pronouns","pending_writeback":true})");
    clearLocalEditMark(edits, "name");
    EXPECT_EQ(edits["localEdits"], "pronouns");
    EXPECT_EQ(edits["pending_writeback"], true);
    // The second removal empties the list, and only then does the write-back flag turn false.
    clearLocalEditMark(edits, "pronouns");
    EXPECT_EQ(edits["localEdits"], "");
    EXPECT_EQ(edits["pending_writeback"], false);
}

// Gives the action tests one loaded, active system and a scope bound to that same address, so the
// actions and the checks work on the same store.
class ConflictActionsTest : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        HistoryFixture::SetUp();
        (void)container->read(history::historyApplierBootstrapProvider);
        store = load(address(0x10));
        registry().setActive(address(0x10));
    }
    systems::SyncScope scope() { return notifier().scopeFor(address(0x10)); }
    // Returns a copy, as the node it is read from is a temporary. The lookup is not checked, so a
    // test must have put "m" into the store first.
    Json props() { return store->nodeById("m")->properties.json(); }
    std::vector<std::string> undoLabels() {
        return history::testing::labelsOf(stack()->undoView());
    }
    StoreRef store;
};

TEST_F(ConflictActionsTest, TakingTheOlderPluralKitFormIsOneUndoableStep) {
    // Sets up all that a take has to touch: the local value, its edit mark, the write-back flag
    // and an entry in PluralKit's own map.
    store->upsertNode(node("m", NodeType::Member,
                           R"({"name":"Ash","pronouns":"she","localEdits":"pronouns",
                               "pending_writeback":true,"pkFieldConflicts":{"pronouns":"they"}})"));
    const auto taken = runTask(acceptFieldConflict(scope(), "m", "pronouns", kPluralKitSource));
    EXPECT_EQ(taken, std::optional<Json>("they"));
    EXPECT_EQ(props()["pronouns"], "they");
    // The emptied map stays on the node instead of being removed.
    EXPECT_EQ(props()["pkFieldConflicts"], Json::object());
    EXPECT_EQ(props()["localEdits"], "");
    EXPECT_EQ(props()["pending_writeback"], false);
    EXPECT_EQ(undoLabels(), (std::vector<std::string>{"accept PK field"}));
}

TEST_F(ConflictActionsTest, KeepMineRemembersTheValueAndALaterTakeForgetsIt) {
    // Two sources wait on one field, so settling Import must leave the PluralKit entry, a stored
    // null, in place.
    store->upsertNode(
        node("m", NodeType::Member,
             R"({"name":"Ash","fieldConflicts":{"name":{"Import":"Ashe","PluralKit":null}}})"));
    runTask(keepLocalFieldValue(scope(), "m", "name", "Import"));
    EXPECT_EQ(props()["fieldConflicts"], Json::parse(R"({"name":{"PluralKit":null}})"));
    EXPECT_EQ(props()["dismissedConflicts"], Json::parse(R"({"name":{"Import":"Ashe"}})"));
    EXPECT_TRUE(undoLabels().empty());  // keeping is not an undoable step

    // Puts a new Import value beside the existing dismissal, as if the source had sent another
    // one, so that the take has a dismissal to forget.
    auto record = props();
    record["fieldConflicts"]["name"]["Import"] = "Ashes";
    store->upsertNode(node("m", NodeType::Member, record.dump()));
    (void)runTask(acceptFieldConflict(scope(), "m", "name", "Import"));
    EXPECT_EQ(props()["name"], "Ashes");
    EXPECT_EQ(props()["dismissedConflicts"], Json::object());
    EXPECT_EQ(props()["fieldConflicts"], Json::parse(R"({"name":{"PluralKit":null}})"));
    // A stored null is a value too: taking it empties the field.
    (void)runTask(acceptFieldConflict(scope(), "m", "name", kPluralKitSource));
    EXPECT_TRUE(props()["name"].is_null());
    // PluralKit's value came from the general map here, so the label carries the full source name
    // and not the "PK" of the older form.
    EXPECT_EQ(undoLabels(),
              (std::vector<std::string>{"accept Import field", "accept PluralKit field"}));
    // Nothing to take: nothing happens.
    EXPECT_EQ(runTask(acceptFieldConflict(scope(), "m", "name", "Import")), std::nullopt);
    // A member that does not exist gives the same answer as an entry that does not.
    EXPECT_EQ(runTask(acceptFieldConflict(scope(), "gone", "name", "Import")), std::nullopt);
}

}  // namespace
}  // namespace tambrel::members
