/*
 * Drives the tag editor, its parent picker and the sheet that promotes a tag to a subsystem
 * through their widgets, then compares what they show with the nodes in `storeA`. A typical test
 * seeds nodes as JSON, settles so the container sees them, opens a sheet, acts on it, settles
 * again and reads the store. The fixtures build on one another: the editor fixture adds ways to
 * open a sheet and read tags back, and the PluralKit one puts a fake server behind the real API
 * client. Sheets load and save through coroutines and the event loop, so checks wait for a visible
 * result instead of expecting it right after a click.
 */
#include "tags/ui/tag_editor_sheet.h"

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/testing/fake_pluralkit_server.h"
#include "history/edit_gate.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_group_link.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/member_service.h"
#include "tags/ui/promote_tag_sheet.h"
#include "tags/ui/tag_search_field.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/editor_app_bar.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::tags::ui {
namespace {

using Ids = std::vector<std::string>;
using namespace tambrel::tags::testing;

// Fills in only what the parent rule needs: an id and a parent. The label repeats the id so that a
// failure is easy to read.
graph::TagRecord tagOf(const std::string& id, std::optional<std::string> parent = std::nullopt) {
    graph::TagRecord t;
    t.id = id;
    t.label = id;
    t.parentId = std::move(parent);
    return t;
}

TEST(TagEditorRules, TheParentsOfATagLeaveOutItsWholeSubtree) {
    // a > b > c, a > d, e; and a cycle x <-> y.
    const std::vector<graph::TagRecord> all = {tagOf("a"),      tagOf("b", "a"), tagOf("c", "b"),
                                               tagOf("d", "a"), tagOf("e"),      tagOf("x", "y"),
                                               tagOf("y", "x")};
    // From a the search finds b and d, which name it as parent, then c through b. The root tag e
    // and the pair x, y have no link to a, so they stay allowed as parents.
    EXPECT_EQ(excludedParentIds("a", all), (std::set<std::string>{"a", "b", "c", "d"}));
    // Only downward links count: b's own parent a and its sibling d remain allowed.
    EXPECT_EQ(excludedParentIds("b", all), (std::set<std::string>{"b", "c"}));
    // y is found as a child of x, and x, the parent of y, is in the set already, so the search
    // ends there instead of going round for ever.
    EXPECT_EQ(excludedParentIds("x", all), (std::set<std::string>{"x", "y"}));
    EXPECT_TRUE(excludedParentIds(std::nullopt, all).empty());  // a new tag may go anywhere
}

TEST(TagEditorRules, ThePreviewShowsWhatIsSetOrTheWordTag) {
    EXPECT_EQ(tagPreviewText("", ""), "tag");
    EXPECT_EQ(tagPreviewText("", "♠"), "♠");
    EXPECT_EQ(tagPreviewText("Hosts", ""), "Hosts");
    // The symbol comes first with one space after it, although the label is the first argument.
    EXPECT_EQ(tagPreviewText("Hosts", "♠"), "♠ Hosts");
}

class TagEditorTest : public testing::TagsUiFixture {
protected:
    // Opens the editor over the fixture's window and waits until it shows. No record means a new
    // tag. `box` replaces the fixture's container, for instance by one that refuses writes; the
    // sheet keeps a reference to it, not a copy.
    TagEditorSheet* open(std::optional<graph::TagRecord> record = std::nullopt,
                         state::Container* box = nullptr) {
        TagEditorSheet* sheet =
            openTagEditor(window.get(), box ? *box : *container, std::move(record));
        testing::spinUntil([&] { return sheet->isVisible(); });
        return sheet;
    }
    // The parsed record, in the form the editor takes. An unknown id gives nullopt, which `open`
    // would read as a request for a new tag, so the id has to match a seeded and settled one.
    std::optional<graph::TagRecord> stored(const std::string& id) {
        for (const auto& t : allTags()) {
            if (t.id == id) return t;
        }
        return std::nullopt;
    }
    // The properties as the store holds them, before any parsing, so a test can see the exact text
    // that was written. A missing node gives a null value.
    Json props(const std::string& id) {
        const auto n = storeA->nodeById(id);
        return n ? n->toJson()["properties"] : Json();
    }
    // Counts tags in the store itself and takes live nodes only, so it shows whether a save made a
    // second tag or none at all.
    std::vector<std::string> tagIds() {
        std::vector<std::string> ids;
        for (const auto& n : storeA->liveNodes()) {
            if (n.type == NodeType::Tag) ids.push_back(n.id);
        }
        return ids;
    }
};

TEST_F(TagEditorTest, ANewTagWithOnlyASymbolSavesOnceAndThenUpdates) {
    TagEditorSheet* sheet = open();
    EXPECT_EQ(sheet->bar()->title()->text(), "NEW TAG");
    EXPECT_EQ(sheet->previewLabel()->text(), "tag");
    // A new tag starts with a colour already filled in. That default must not count as an edit, or
    // closing an untouched sheet would ask about unsaved changes.
    EXPECT_EQ(sheet->colorField()->text(), "#CDA84C");
    EXPECT_FALSE(sheet->hasChanges());
    EXPECT_EQ(sheet->deleteButton(), nullptr);

    // The preview shows the text as typed, spaces included, while the save trims it: " ♠ " is
    // stored as "♠". The sheet must still count as unchanged afterwards.
    sheet->symbolField()->setText(QStringLiteral(" ♠ "));
    EXPECT_EQ(sheet->previewLabel()->text(), " ♠ ");
    EXPECT_TRUE(sheet->hasChanges());
    ASSERT_TRUE(runTask(sheet->save()));
    settle();
    ASSERT_EQ(tagIds().size(), 1u);
    const std::string id = tagIds()[0];
    EXPECT_EQ(props(id)["label"], "");
    EXPECT_EQ(props(id)["symbol"], "♠");
    EXPECT_FALSE(sheet->hasChanges());
    // The title stays that of a new tag even though the tag now exists; the sheet does not turn
    // into an "EDIT TAG" one.
    EXPECT_EQ(sheet->bar()->title()->text(), "NEW TAG");

    // The second save of the same sheet updates the tag it made.
    sheet->labelField()->setText(QStringLiteral("Spades"));
    ASSERT_TRUE(runTask(sheet->save()));
    settle();
    // The same single id shows that the sheet remembered the tag it made. Without that, the second
    // save would add another tag.
    EXPECT_EQ(tagIds(), Ids{id});
    EXPECT_EQ(props(id)["label"], "Spades");
}

TEST_F(TagEditorTest, ATagWithNeitherLabelNorSymbolIsNotSavedAndTheSheetSaysSo) {
    TagEditorSheet* sheet = open();
    // Three spaces count as an empty label, and a description alone is not enough to save a tag.
    sheet->labelField()->setText(QStringLiteral("   "));
    sheet->descriptionField()->setPlainText(QStringLiteral("Something"));
    EXPECT_FALSE(runTask(sheet->save()));
    settle();
    EXPECT_TRUE(tagIds().empty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->errorLabel()->isHidden());
    EXPECT_FALSE(sheet->errorLabel()->text().isEmpty());
    // The refused save must leave the typed text marked as unsaved, so that closing the sheet
    // still asks about it.
    EXPECT_TRUE(sheet->hasChanges());
}

TEST_F(TagEditorTest, AnExistingColourOpensInLowerCaseWithItsPresetMarked) {
    tag("t", R"({"label":"Hosts","color":"#CDA84C"})");
    settle();
    TagEditorSheet* sheet = open(stored("t"));
    EXPECT_EQ(sheet->bar()->title()->text(), "EDIT TAG");
    // The store holds "#CDA84C" but the field opens with "#cda84c". The difference in case must
    // neither count as a change nor keep the first preset from being marked.
    EXPECT_EQ(sheet->colorField()->text(), "#cda84c");
    EXPECT_FALSE(sheet->hasChanges());
    ASSERT_EQ(sheet->presetButtons().size(), 10u);
    EXPECT_TRUE(sheet->presetButtons()[0]->isChecked());
    EXPECT_EQ(sheet->presetButtons()[0]->accessibleName(), "Preset color #CDA84C");
    sheet->presetButtons()[3]->click();
    // A preset writes its own upper-case spelling into the field, and the mark moves with the
    // colour, so only the matching preset stays checked.
    EXPECT_EQ(sheet->colorField()->text(), "#61AFEF");
    EXPECT_FALSE(sheet->presetButtons()[0]->isChecked());
    EXPECT_TRUE(sheet->presetButtons()[3]->isChecked());
}

TEST_F(TagEditorTest, AColourThatDoesNotParseIsStoredAsTypedAndReadsAsTheFallback) {
    tag("t", R"({"label":"Hosts","color":"#112233"})");
    settle();
    TagEditorSheet* sheet = open(stored("t"));
    // Trimmed to "sea green", this is still no colour. The save accepts it and keeps the words in
    // the store, while the parsed record answers with the fallback colour, which is why both are
    // checked below.
    sheet->colorField()->setText(QStringLiteral(" sea green "));
    ASSERT_TRUE(runTask(sheet->save()));
    settle();
    EXPECT_EQ(props("t")["color"], "sea green");
    EXPECT_EQ(stored("t")->color, graph::kFallbackColor);
}

TEST_F(TagEditorTest, ChoosingTheRootClearsAParentOnlyWhenThereWasOne) {
    tag("p", R"({"label":"Parent","order":0})");
    tag("c", R"({"label":"Child","order":1,"parentId":"p"})");
    tag("r", R"({"label":"Root","order":2})");
    settle();

    TagEditorSheet* root = open(stored("r"));
    EXPECT_EQ(root->parentField()->shownText(), "None (root)");
    EXPECT_EQ(root->parentField()->accessibleName(), "Category");
    EXPECT_EQ(root->parentField()->accessibleDescription(), "None (root)");
    TagParentPickerSheet* picker = root->parentField()->openPicker();
    picker->choose(std::nullopt);
    // The tag had no parent and the choice is again no parent, so nothing differs from the saved
    // state.
    EXPECT_FALSE(root->hasChanges());
    root->reject();

    TagEditorSheet* child = open(stored("c"));
    EXPECT_EQ(child->parentField()->shownText(), "Parent");
    picker = child->parentField()->openPicker();
    // The rows come in after the picker opens, so wait for all three: the root row, p and r.
    ASSERT_TRUE(testing::spinUntil([&] { return picker->rowIds().size() == 3; }));
    // The tag itself is not offered; the root row comes first and carries the check.
    EXPECT_EQ(picker->rowIds(), (Ids{"", "p", "r"}));
    // While the picker is open, the mark sits on the row of the present parent, p.
    EXPECT_NE(picker->row("p")->findChild<QLabel*>("tagParentChosen"), nullptr);
    // The row with the empty id reports no parent, not a parent whose id is empty.
    QTest::mouseClick(picker->row(""), Qt::LeftButton);
    EXPECT_EQ(child->parentField()->shownText(), "None (root)");
    EXPECT_TRUE(child->hasChanges());
    ASSERT_TRUE(runTask(child->save()));
    settle();
    EXPECT_TRUE(props("c")["parentId"].is_null());
}

TEST_F(TagEditorTest, TheParentPickerLeavesOutTheSubtreeAndSearchBringsAncestors) {
    tag("a", R"({"label":"Animals","order":0})");
    tag("b", R"({"label":"Birds","order":1,"parentId":"a"})");
    tag("o", R"({"label":"Owls","order":2,"parentId":"b"})");
    tag("x", R"({"label":"Books","order":3})");
    settle();
    TagEditorSheet* birds = open(stored("b"));
    TagParentPickerSheet* picker = birds->parentField()->openPicker();
    ASSERT_TRUE(testing::spinUntil([&] { return !picker->rowIds().empty(); }));
    // Editing b leaves out b and its child o. Its present parent a stays on offer, as does the
    // unrelated x.
    EXPECT_EQ(picker->rowIds(), (Ids{"", "a", "x"}));
    // The count covers tags only: three rows, but the root row is not one of the two.
    EXPECT_EQ(picker->searchField()->countText(), "2 tags");
    picker->reject();
    birds->reject();

    // A new tag may go under any tag; a search shows the match with its ancestors and no root.
    TagEditorSheet* fresh = open();
    picker = fresh->parentField()->openPicker();
    ASSERT_TRUE(testing::spinUntil([&] { return picker->rowIds().size() == 5; }));
    picker->searchField()->edit()->setText(QStringLiteral("owl"));
    // Only "Owls" matches, whatever the case. Its ancestors a and b are added so that the match
    // appears in its place in the tree, and they count as well: three shown of four.
    EXPECT_EQ(picker->rowIds(), (Ids{"a", "b", "o"}));
    EXPECT_EQ(picker->searchField()->countText(), "3 / 4 match");
    picker->searchField()->edit()->setText(QStringLiteral("zebra"));
    // The root row is gone during a search too, so a search without a match leaves no rows and the
    // text takes their place.
    EXPECT_TRUE(picker->rowIds().empty());
    EXPECT_FALSE(picker->emptyText()->isHidden());
    EXPECT_EQ(picker->emptyText()->text(), "No tags match.");
}

TEST_F(TagEditorTest, AWriteTheContainerRefusesKeepsTheSheetOpenWithItsSentence) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    // A container layered over the fixture's one, with only the writer replaced. The rest still
    // comes from the fixture, so the sheet works as usual until it tries to write.
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    TagEditorSheet* sheet = open(stored("t"), &readOnly);
    sheet->labelField()->setText(QStringLiteral("Guests"));
    EXPECT_FALSE(runTask(sheet->save()));
    settle();
    EXPECT_EQ(props("t")["label"], "Hosts");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->errorLabel()->isHidden());
    EXPECT_TRUE(sheet->hasChanges());
    // Deleting is refused the same way.
    sheet->setDeleteConfirm([](QWidget*) -> QCoro::Task<bool> { co_return true; });
    EXPECT_FALSE(runTask(sheet->deleteTag()));
    EXPECT_TRUE(storeA->nodeById("t").has_value());
    EXPECT_TRUE(sheet->isVisible());
    sheet->deleteLater();
}

TEST_F(TagEditorTest, DeleteWaitsForTheDeleteAndThenClosesTheSheet) {
    tag("t", R"({"label":"Hosts"})");
    member("m");
    // The tag is in use by a member, so the test also covers deleting a tag that still has an
    // edge.
    storeA->upsertEdge(edge("e", "m", "t", EdgeType::TaggedWith));
    settle();
    TagEditorSheet* sheet = open(stored("t"));
    // The sheet may be destroyed once it closes. The QPointer then turns null, and the wait below
    // accepts either a hidden or a destroyed sheet.
    QPointer<TagEditorSheet> alive(sheet);
    sheet->setDeleteConfirm([](QWidget*) -> QCoro::Task<bool> { co_return true; });
    sheet->deleteButton()->click();
    ASSERT_TRUE(testing::spinUntil([&] { return !alive || !alive->isVisible(); }));
    settle();
    EXPECT_FALSE(storeA->nodeById("t").has_value());
    EXPECT_EQ(undoLabels().back(), "delete tag");
}

TEST_F(TagEditorTest, CancellingTheDeleteQuestionKeepsTheTag) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    TagEditorSheet* sheet = open(stored("t"));
    sheet->setDeleteConfirm([](QWidget*) -> QCoro::Task<bool> { co_return false; });
    sheet->deleteButton()->click();
    // Lets the work started by the click run to its answer; otherwise the checks below could pass
    // just because nothing had happened yet.
    tambrel::testing::drainEvents();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(storeA->nodeById("t").has_value());
}

// ---- Promote sheet -----------------------------------------------------------------------------

class PromoteTagTest : public testing::TagsUiFixture {};

TEST_F(PromoteTagTest, SaysWhenEveryTagIsASubsystemAlready) {
    // A system with no tags at all is told so, and offered to make one.
    PromoteTagSheet* empty = openPromoteTagSheet(window.get(), *container);
    ASSERT_TRUE(testing::spinUntil([&] { return empty->isVisible(); }));
    EXPECT_EQ(empty->emptyText()->text(),
              "No tags yet. Make one with \u201CNew tag\u201D to scope the deck to the members on "
              "it.");
    EXPECT_TRUE(empty->createButton()->isVisible());
    empty->reject();

    tag("s", R"({"label":"Front room","subsystem":true})");
    settle();
    PromoteTagSheet* sheet = openPromoteTagSheet(window.get(), *container);
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->isVisible(); }));
    // The only tag is a subsystem already, so there is nothing to offer. The text differs from the
    // one for a system without tags, although the list is empty in both cases.
    EXPECT_TRUE(sheet->rowIds().empty());
    EXPECT_EQ(sheet->emptyText()->text(), "Every tag is already a subsystem.");
}

// A tag promoted in a view whose system takes no writes stays a tag, the sheet stays open to
// try again, and the window says so.
TEST_F(PromoteTagTest, PromotingInAReadOnlyViewSaysNothingChanged) {
    tag("t", R"({"label":"Night crew"})");
    settle();
    // The host has to be on the window before the tap, since the refusal is reported there and not
    // in the sheet.
    auto* host = new widgets::SnackBarHost(window.get(), clock);
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    PromoteTagSheet* sheet = openPromoteTagSheet(window.get(), readOnly);
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->row("t") != nullptr; }));
    QTest::mouseClick(sheet->row("t"), Qt::LeftButton);
    EXPECT_TRUE(testing::spinUntil([&] {
        return host->current() != nullptr &&
               host->current()->definition().text ==
                   QStringLiteral(
                       "Couldn't promote this tag \u2014 this system is read-only "
                       "here, so nothing changed.");
    }));
    settle();
    // A missing "subsystem" key reads as false, so this holds whether the key was never written or
    // is false.
    EXPECT_FALSE(storeA->nodeById("t")->properties.json().value("subsystem", false));
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();
}

// "New tag" in the promote sheet makes the tag and promotes it, closing the sheet.
TEST_F(PromoteTagTest, ATagMadeFromTheSheetBecomesASubsystem) {
    PromoteTagSheet* sheet = openPromoteTagSheet(window.get(), *container);
    QPointer<PromoteTagSheet> alive(sheet);
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->isVisible(); }));
    QTest::mouseClick(sheet->createButton(), Qt::LeftButton);
    TagEditorSheet* editor = nullptr;
    // The button does not hand back the editor it opens, so look for it among the window's
    // children until it shows.
    ASSERT_TRUE(testing::spinUntil([&] {
        editor = window->findChild<TagEditorSheet*>();
        return editor != nullptr && editor->isVisible();
    }));
    editor->labelField()->setText(QStringLiteral("Night crew"));
    ASSERT_TRUE(runTask(editor->save()));
    // Read the id before the editor closes, as the sheet may be gone after that.
    const std::optional<std::string> id = editor->createdTagId();
    ASSERT_TRUE(id.has_value());
    // Saving leaves the editor open. The new tag's id is passed on when the editor closes, and
    // that is what lets the promote sheet go on and close itself.
    editor->accept();
    ASSERT_TRUE(testing::spinUntil([&] { return !alive || !alive->isVisible(); }));
    settle();
    EXPECT_TRUE(storeA->nodeById(*id)->toJson()["properties"]["subsystem"].get<bool>());
}

TEST_F(PromoteTagTest, ATapPromotesTheTagAndClosesTheSheet) {
    tag("a", R"({"label":"Inner world","symbol":"x","order":0})");
    tag("b", R"({"label":"Outer","order":1})");
    tag("s", R"({"label":"Worldly","order":2,"subsystem":true})");
    settle();
    PromoteTagSheet* sheet = openPromoteTagSheet(window.get(), *container);
    QPointer<PromoteTagSheet> alive(sheet);
    // Two rows for three tags: s is a subsystem already and is left out.
    ASSERT_TRUE(testing::spinUntil([&] { return sheet->rowIds().size() == 2; }));
    EXPECT_EQ(sheet->searchField()->countText(), "2 tags");
    // The close button at the field's end: only while searching, and it clears the search.
    QAction* clear = sheet->searchField()->clearAction();
    // Finds the button that the line edit shows for the clear action, so the test can click it as
    // a user would instead of triggering the action.
    const auto closeButton = [&]() -> QToolButton* {
        for (auto* button : sheet->searchField()->edit()->findChildren<QToolButton*>()) {
            if (button->defaultAction() == clear) return button;
        }
        return nullptr;
    };
    EXPECT_FALSE(clear->isVisible());
    // Spaces alone are no search, so there is nothing to clear yet.
    sheet->searchField()->edit()->setText(QStringLiteral("   "));
    EXPECT_FALSE(clear->isVisible());
    // The label is searched, the symbol is not.
    sheet->searchField()->edit()->setText(QStringLiteral(" WORLD"));
    // Trimmed and compared without regard to case, " WORLD" finds "Inner world". "Worldly" would
    // match as well, but it is a subsystem and was never on offer.
    EXPECT_EQ(sheet->rowIds(), Ids{"a"});
    sheet->searchField()->edit()->setText(QStringLiteral("x"));
    EXPECT_TRUE(sheet->rowIds().empty());
    EXPECT_EQ(sheet->emptyText()->text(), "No tags match.");
    ASSERT_TRUE(clear->isVisible());
    ASSERT_NE(closeButton(), nullptr);
    QTest::mouseClick(closeButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->searchField()->text(), QString());
    EXPECT_EQ(sheet->rowIds().size(), 2u);
    EXPECT_FALSE(clear->isVisible());
    QTest::mouseClick(sheet->row("b"), Qt::LeftButton);
    ASSERT_TRUE(testing::spinUntil([&] { return !alive || !alive->isVisible(); }));
    settle();
    EXPECT_TRUE(storeA->nodeById("b")->toJson()["properties"]["subsystem"].get<bool>());
    EXPECT_EQ(undoLabels().back(), "update tag");
}

// ---- The matching PluralKit group ------------------------------------------------------------

// The active system connected to PluralKit (the fake server) with write-back on, its group
// requests sent through the real API client.
class TagEditorPkTest : public TagEditorTest {
protected:
    // The server knows the token and its system before the base set-up runs. The token has to be
    // the same "tok" that the overrides below give the app.
    void SetUp() override {
        server.setToken("tok", "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"u"})"));
        TagEditorTest::SetUp();
    }
    // Gives the app a token and write-back both through the providers for the active system and
    // through the connection lookup. The client maker keeps the HTTP client it is handed and
    // changes only the base URL, so requests go to the fake server.
    std::vector<state::Override> moreOverrides() override {
        auto lookup = std::make_shared<systems::PkConnectionLookup>();
        lookup->tokenFor = [](const std::optional<graph::WillowAddress>&) {
            return std::optional<std::string>("tok");
        };
        lookup->writeBackEnabled = [] { return true; };
        return {pluralkit::pkApiTokenProvider.overrideWithValue(std::optional<std::string>("tok")),
                pluralkit::activePkWritebackEnabledProvider.overrideWithValue(true),
                systems::pkConnectionLookupProvider.overrideWithValue(
                    std::shared_ptr<const systems::PkConnectionLookup>(lookup)),
                pkGroupClientMakerProvider.overrideWithValue(PkGroupClientMaker(
                    [this](const std::string& token, std::unique_ptr<HttpClient> http) {
                        return std::make_unique<pluralkit::PkApiGroupClient>(
                            std::make_unique<pluralkit::PkApiClient>(token, std::move(http),
                                                                     server.baseUrl()));
                    }))};
    }
    // The block appears some time after the sheet does, so wait for it before a test clicks its
    // button.
    TagEditorSheet* openHosts() {
        tag("t", R"({"label":"Hosts","color":"#336699"})");
        settle();
        TagEditorSheet* sheet = open(stored("t"));
        EXPECT_TRUE(testing::spinUntil([&] { return sheet->pkGroupBlock()->isVisible(); }));
        return sheet;
    }
    // An enabled button alone could also mean that the work has not begun, so the wait asks for an
    // outcome too: a linked group or a visible error. A failed ASSERT leaves only this helper, so
    // the tests check the outcome again themselves.
    void create(TagEditorSheet* sheet) {
        sheet->pkGroupButton()->click();
        ASSERT_TRUE(testing::spinUntil([&] {
            return sheet->pkGroupButton()->isEnabled() &&
                   (sheet->linkedGroupId() || sheet->errorLabel()->isVisible());
        }));
    }
    // The names of the groups the app asked the server to make, in request order. Matching the end
    // of the path leaves out requests to longer paths below a group.
    std::vector<std::string> groupPosts() {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            if (r.method == "POST" && r.target.ends_with("/groups")) {
                out.push_back(Json::parse(r.body.toStdString()).value("name", std::string()));
            }
        }
        return out;
    }

    tambrel::testing::FakePluralKitServer server;
};

TEST_F(TagEditorPkTest, SavesTheTagFirstThenLinksTheGroupPluralKitConfirmed) {
    member("m", R"({"name":"Ash","pkId":"aaaaa"})");
    // The member carries both the tag and a PluralKit id, so that id, "aaaaa", is expected in the
    // new group on the server.
    storeA->upsertEdge(edge("e_m_t", "m", "t", EdgeType::TaggedWith));
    TagEditorSheet* sheet = openHosts();
    EXPECT_EQ(sheet->pkGroupButton()->text(), "Create matching PluralKit group");
    sheet->labelField()->setText("Fronters");  // unsaved: the group takes the saved label
    create(sheet);
    ASSERT_TRUE(sheet->linkedGroupId()) << sheet->errorLabel()->text().toStdString();
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    EXPECT_FALSE(sheet->hasChanges());
    EXPECT_EQ(props("t")["label"], "Fronters");
    // The link has to be stored on the tag, not just shown in the sheet.
    EXPECT_EQ(props("t")["linkedGroupId"], *sheet->linkedGroupId());
    EXPECT_EQ(groupPosts(), std::vector<std::string>{"Fronters"});
    const std::string pkId = props(*sheet->linkedGroupId())["pkId"].get<std::string>();
    ASSERT_FALSE(pkId.empty());
    EXPECT_EQ(server.group(pkId)["members"], J(R"(["aaaaa"])"));
    EXPECT_FALSE(sheet->pkGroupButton()->isVisible());
    ASSERT_TRUE(sheet->pkGroupOpenButton()->isVisible());

    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    // The "OPEN" button finds its router through the window, so the router must be attached before
    // the click.
    widgets::markRouterHost(window.get(), router);
    sheet->pkGroupOpenButton()->click();
    EXPECT_EQ(router.location(), "/group/" + *sheet->linkedGroupId() + "/edit");
}

TEST_F(TagEditorPkTest, AGroupPluralKitRefusedIsNotShownAsLinked) {
    TagEditorSheet* sheet = openHosts();
    // The queued answer goes to the next request, so the attempt to make the group meets a server
    // error.
    server.queueAnswer(500, R"({"message":"Internal server error","code":0})");
    create(sheet);
    // A group may exist locally by now, but without PluralKit's confirmation the sheet must not
    // report a link. The button stays usable for another try.
    EXPECT_FALSE(sheet->linkedGroupId());
    EXPECT_EQ(sheet->errorLabel()->text(),
              "Group created locally, but PluralKit did not confirm it. Check your token and try "
              "again.");
    EXPECT_TRUE(sheet->pkGroupButton()->isVisible());
    EXPECT_TRUE(sheet->pkGroupButton()->isEnabled());
}

TEST_F(TagEditorPkTest, ATagThatCannotBeSavedMakesNoGroup) {
    TagEditorSheet* sheet = openHosts();
    // The tag has no symbol either, so the save that comes before the group fails, and no request
    // may reach the server.
    sheet->labelField()->clear();
    create(sheet);
    EXPECT_FALSE(sheet->linkedGroupId());
    EXPECT_EQ(sheet->errorLabel()->text(), "Give the tag a label or a symbol to save it.");
    EXPECT_TRUE(groupPosts().empty());
    EXPECT_EQ(sheet->pkGroupButton()->text(), "Create matching PluralKit group");
}

TEST_F(TagEditorPkTest, ANewTagHasNoGroupBlock) { EXPECT_EQ(open()->pkGroupBlock(), nullptr); }

TEST_F(TagEditorTest, WithoutAPluralKitTokenTheGroupBlockStaysHidden) {
    tag("t", R"({"label":"Hosts"})");
    settle();
    TagEditorSheet* sheet = open(stored("t"));
    ASSERT_NE(sheet->pkGroupBlock(), nullptr);
    // Nothing will happen that could be waited for, so a fixed pause gives the block time to
    // appear if it wrongly would. It exists for a saved tag, unlike for a new one, but stays
    // hidden.
    QTest::qWait(50);
    EXPECT_FALSE(sheet->pkGroupBlock()->isVisible());
}

}  // namespace
}  // namespace tambrel::tags::ui
