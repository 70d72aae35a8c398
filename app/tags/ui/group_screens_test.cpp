/*
 * Checks the form rules directly, then drives real group screens inside a test window. A screen
 * test usually writes nodes and edges to the store, opens a page, acts on it through clicks, keys
 * or its public methods, and then reads back the store, the router's location and the snack bar.
 * Derived fixtures set switches in their constructors, because the base fixture reads them while
 * it collects the container's overrides. Much of the work runs detached, so the tests spin the
 * event loop until a state is reached before they read it.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTranslator>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "graph/json_value.h"
#include "history/edit_gate.h"
#include "images/remote_image_cache.h"
#include "pluralkit/pk_reconcile.h"
#include "shell/route_redirect.h"
#include "shell/route_table.h"
#include "shell/router.h"
#include "tags/group_ops.h"
#include "tags/ui/group_edit_page.h"
#include "tags/ui/groups_page.h"
#include "tags/ui/tag_detail_page.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/editor_app_bar.h"
#include "widgets/editor_save_button.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/navigation.h"
#include "widgets/small_pieces.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::tags::ui {
namespace {

using namespace tambrel::tags::testing;

// ---- Pure rules ----------------------------------------------------------------------------

TEST(GroupFormRules, DiffersFollowsTextsTheMemberSetAndThePrivacyMap) {
    // The base holds two members and one private key, so that each case below departs from it in a
    // single respect.
    GroupFormValues base;
    base.name = "Choir";
    base.memberIds = {"a", "b"};
    base.pkPrivacy = {};
    base.pkPrivacy.emplace_back("visibility", "private");
    struct Case {
        const char* what;
        std::function<void(GroupFormValues&)> change;
        bool differs;
    };
    // Texts are compared as typed, so "Choir " differs from "Choir". A key added as "public"
    // differs too: the map grows from one entry to two, even though the new key says nothing is
    // private.
    const Case cases[] = {
        {"nothing", [](GroupFormValues&) {}, false},
        {"a trailing blank in the name", [](GroupFormValues& v) { v.name += " "; }, true},
        {"the colour", [](GroupFormValues& v) { v.color = "#ffffff"; }, true},
        {"the members in another order",
         [](GroupFormValues& v) {
             // The set is still a and b, so this must not count as an edit.
             v.memberIds = {"b", "a"};
         },
         false},
        {"one member more", [](GroupFormValues& v) { v.memberIds.push_back("c"); }, true},
        {"another member",
         [](GroupFormValues& v) {
             // The count stays at two, so comparing sizes alone would miss this change.
             v.memberIds = {"a", "c"};
         },
         true},
        {"a privacy value", [](GroupFormValues& v) { v.pkPrivacy[0].second = "public"; }, true},
        {"a privacy key added as public",
         [](GroupFormValues& v) { v.pkPrivacy.emplace_back("list_privacy", "public"); }, true},
    };
    for (const Case& c : cases) {
        GroupFormValues now = base;
        c.change(now);
        EXPECT_EQ(groupFormDiffers(now, base), c.differs) << c.what;
    }
}

TEST(GroupFormRules, MemberChipTextsFindTheMemberByIdThenByPluralKitUuid) {
    // The three members cover the three ways a lookup can go: a display name that wins over the
    // name, a member without one who is also known by an upper case uuid, and an archived member.
    graph::Member ash;
    ash.id = "m_ash";
    ash.name = "Ash";
    ash.displayName = "Ash ✿";
    graph::Member rowan;
    rowan.id = "m_rowan";
    rowan.name = "Rowan";
    rowan.pkUuid = "ABC-123";
    graph::Member gone;
    gone.id = "m_gone";
    gone.name = "Gone";
    gone.archived = true;
    const std::vector<graph::Member> members{ash, rowan, gone};
    // "abc-123" reaches Rowan because the stored "ABC-123" is compared in lower case. "m_gone"
    // does match an id, but its member is archived, so it gets the same text as an id that nobody
    // has.
    const std::pair<std::string, QString> cases[] = {
        {"m_ash", QStringLiteral("Ash ✿")},
        {"m_rowan", QStringLiteral("Rowan")},
        {"abc-123", QStringLiteral("Rowan")},
        {"m_gone", QStringLiteral("Unlinked PluralKit member")},
        {"nobody", QStringLiteral("Unlinked PluralKit member")},
    };
    for (const auto& [entry, text] : cases) {
        EXPECT_EQ(groupMemberChipText(entry, members), text) << entry;
    }
}

TEST(GroupFormRules, TheInitialIsTheFirstCharacterAsAPersonSeesIt) {
    EXPECT_EQ(groupInitial(QString()), QStringLiteral("?"));
    EXPECT_EQ(groupInitial(QStringLiteral("choir")), QStringLiteral("C"));
    // A family emoji is one character of several code points.
    const QString family = QStringLiteral("👩‍👩‍👧 home");
    // The family is three emoji held together by two joiners, eight UTF-16 units in all. Taking
    // the first unit or the first code point would cut it apart, so the expected initial is
    // everything before the blank.
    EXPECT_EQ(groupInitial(family), family.left(family.indexOf(QLatin1Char(' '))));
}

// ---- Screens -------------------------------------------------------------------------------

class GroupScreensTest : public testing::TagsUiFixture {
protected:
    // Reads installPull and writeBack, so a fixture that wants other values must set them in its
    // constructor, which has run before SetUp begins.
    std::vector<state::Override> moreOverrides() override {
        std::vector<state::Override> out;
        // The cast shares ownership: the container and the test hold the same object, so what a
        // test changes on it is seen by the code under test.
        out.push_back(pkGroupLinkProvider.overrideWithValue(
            std::shared_ptr<PkGroupLink>(std::static_pointer_cast<PkGroupLink>(link))));
        // An empty writeBack leaves the provider as it is. A stored false is an override of its
        // own, not the same as no value.
        if (writeBack) {
            out.push_back(
                pluralkit::activePkWritebackEnabledProvider.overrideWithValue(*writeBack));
        }
        if (installPull) {
            // A pull that waits for the test to let it finish.
            auto gate = pullGate;
            // The gate is captured as a shared pointer, so the pull and the test wait on and
            // resolve the same object. Its value is ignored; what counts is that it has been
            // resolved.
            out.push_back(pkGroupsPullProvider.overrideWithValue(
                PkGroupsPull([gate](state::Container&) -> QCoro::Task<QString> {
                    (void)co_await *gate;
                    co_return QStringLiteral("Pulled 2 groups.");
                })));
        }
        return out;
    }
    // The base goes first, since the router mark and the snack bar host need its window. The facts
    // are filled in before the router is made from them.
    void SetUp() override {
        TagsUiFixture::SetUp();
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        widgets::markRouterHost(window.get(), *router);
        snacks = std::make_unique<widgets::SnackBarHost>(window.get(), clock);
    }
    // The snack bar host was built on the window, so it is released before the base tears down.
    // The router lives on until the fixture itself is destroyed.
    void TearDown() override {
        snacks.reset();
        TagsUiFixture::TearDown();
    }
    // Opens an editor owned by the window and waits until it is ready, or idle with its bar built
    // when an id was given. The result of the wait is dropped, so a test that depends on a loaded
    // form has to assert the status itself.
    GroupEditPage* openEditor(std::optional<std::string> id) {
        auto* page = new GroupEditPage(std::move(id), window.get());
        page->resize(800, 800);
        page->show();
        testing::spinUntil([&] {
            return page->status() == GroupEditPage::Status::Ready ||
                   (page->groupId() && page->status() == GroupEditPage::Status::Idle &&
                    page->bar() != nullptr && settledOnce(page));
        });
        return page;
    }
    // An editor for a missing group settles in idle once its load has run.
    bool settledOnce(GroupEditPage*) {
        // Runs one round of events and returns true, so that it can stand last in the condition
        // above; it is reached when the page is idle and its bar exists.
        QCoreApplication::processEvents();
        return true;
    }
    // Runs the save to its end, then lets the work it started come to rest before the caller reads
    // the store. An exception from the save passes straight through and skips that settling.
    bool save(GroupEditPage* page) {
        const bool saved = runTask(page->save());
        settle();
        return saved;
    }
    // Gives an empty text when no snack bar is showing, so "nothing was said" can be compared like
    // any other text.
    QString snack() const {
        return snacks->current() ? snacks->current()->definition().text : QString();
    }
    std::optional<graph::GraphNode> groupNode(const std::string& id) {
        return storeA->nodeById(id);
    }
    std::vector<std::string> groupNodeIds() {
        std::vector<std::string> out;
        for (const auto& n : storeA->nodesOfType(NodeType::Group)) out.push_back(n.id);
        return out;
    }
    std::string prop(const std::string& id, const char* key) {
        const auto n = groupNode(id);
        if (!n) return "<none>";
        const Json& p = n->properties.json();
        if (!p.contains(key)) return "<absent>";
        return p[key].is_string() ? p[key].get<std::string>() : p[key].dump();
    }

    // While false, no pull is given to the container, and the list page hides its pull button.
    bool installPull = false;
    std::optional<bool> writeBack;
    // Shared between the test and the overridden pull, which can't finish before the test resolves
    // it.
    std::shared_ptr<SharedResult<bool>> pullGate = std::make_shared<SharedResult<bool>>();
    // Declared before the router made from it, and so destroyed after it.
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<widgets::SnackBarHost> snacks;
};

// The screens are looked up by their route patterns, ":id" as written, not by a filled-in path.
TEST_F(GroupScreensTest, TheRoutesOpenTheScreens) {
    tambrel::ui::ScreenRegistry screens;
    addTagScreens(screens);
    EXPECT_NE(screens.find("/groups"), nullptr);
    EXPECT_NE(screens.find("/group/new"), nullptr);
    EXPECT_NE(screens.find("/group/:id/edit"), nullptr);
    EXPECT_TRUE(screens.faults().empty());
}

TEST_F(GroupScreensTest, TheListShowsGroupsInOrderAndATapOpensTheEditor) {
    auto* page = new GroupsPage(window.get());
    page->resize(600, 600);
    page->show();
    ASSERT_TRUE(testing::spinUntil([&] { return page->findChild<QLabel*>("groupsEmpty"); }));
    EXPECT_EQ(page->findChild<QLabel*>("groupsEmpty")->text(),
              QStringLiteral("No groups yet. Tap + to create one."));

    // Beta is written first, so the expected "Alpha", "beta" can't come from the order of
    // insertion.
    storeA->upsertNode(node("g_b", NodeType::Group, R"({"name":"beta","desc":"Second\nline"})"));
    storeA->upsertNode(node("g_a", NodeType::Group, R"({"name":"Alpha","color":"#ff0000"})"));
    settle();
    ASSERT_TRUE(testing::spinUntil(
        [&] { return page->findChildren<QLabel*>("groupRowTitle").size() == 2; }));
    QStringList titles;
    for (auto* t : page->findChildren<QLabel*>("groupRowTitle")) titles << t->text();
    EXPECT_EQ(titles, (QStringList{"Alpha", "beta"}));
    // Beta alone has a description, so there is one subtitle for two rows. The single divider
    // shows that it stands between rows and not after each one.
    EXPECT_EQ(page->findChildren<QLabel*>("groupRowSubtitle").size(), 1);
    EXPECT_EQ(page->findChildren<QFrame*>("groupsDivider").size(), 1);

    // Index 1 is the second row, beta, so the tap must open g_b. Opening the first group whatever
    // was tapped would be caught here.
    QWidget* row = page->findChildren<QFrame*>("groupRow").at(1);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(router->location(), "/group/g_b/edit");
    QTest::mouseClick(page->newButton(), Qt::LeftButton);
    EXPECT_EQ(router->location(), "/group/new");
}

// Answers the one picture it holds; anything else finds no host.
class OnePictureServer final : public HttpClient {
public:
    OnePictureServer(std::string url, std::string png)
        : m_url(std::move(url)), m_png(std::move(png)) {}
    // This is a coroutine, so the exception for any other address is kept in the task and reaches
    // whoever awaits it, as a network failure would; the call itself doesn't throw.
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        if (request.url != m_url) throw SocketError(QStringLiteral("connection refused"));
        HttpResponse response;
        response.status = 200;
        response.headers = {{"content-type", "image/png"}};
        response.body = m_png;
        co_return response;
    }

private:
    std::string m_url;
    std::string m_png;
};

// Three upright bands, red, green and blue, three times as wide as high.
std::string bandsPng() {
    QImage image(24, 8, QImage::Format_RGB32);
    for (int x = 0; x < 24; ++x) {
        // Columns 0 to 7 are red, 8 to 15 green and 16 to 23 blue.
        const QRgb band = x < 8 ? qRgb(255, 0, 0) : x < 16 ? qRgb(0, 255, 0) : qRgb(0, 0, 255);
        for (int y = 0; y < 8; ++y) image.setPixel(x, y, band);
    }
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    // PNG loses nothing, so the green read back from the screen can be compared exactly.
    image.save(&out, "PNG");
    return bytes.toStdString();
}

class GroupIconTest : public GroupScreensTest {
protected:
    // Extends the base's overrides instead of replacing them, so that the link and the switches
    // still apply.
    std::vector<state::Override> moreOverrides() override {
        auto out = GroupScreensTest::moreOverrides();
        cache = std::make_shared<images::RemoteImageCache>(
            pictures.path(), clock,
            std::make_unique<OnePictureServer>("https://img.example/g.png", bandsPng()));
        out.push_back(images::avatarCacheManagerProvider.overrideWithValue(cache));
        return out;
    }
    // A new directory for each test, so the picture has to be fetched and can't be left over from
    // an earlier run.
    QTemporaryDir pictures;
    std::shared_ptr<images::RemoteImageCache> cache;
};

// A wide group icon fills the round avatar from its middle, as a cover, not squeezed to fit.
TEST_F(GroupIconTest, AWideIconCoversTheAvatarFromItsMiddle) {
    storeA->upsertNode(
        node("g", NodeType::Group, R"({"name":"Alpha","icon":"https://img.example/g.png"})"));
    settle();
    auto* page = new GroupsPage(window.get());
    page->resize(600, 600);
    page->show();
    QWidget* avatar = nullptr;
    // The picture arrives some time after the page shows. A green middle pixel is the sign that it
    // has been loaded and drawn.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] {
        avatar = page->findChild<QWidget*>("groupAvatar");
        return avatar && QColor(avatar->grab().toImage().pixel(20, 20)) == QColor(0, 255, 0);
    }));
    const QImage drawn = avatar->grab().toImage();
    // A cover shows the middle 8 of the 24 columns, all green, so points far left and right are
    // green as well. Were the whole picture squeezed into a 40 pixel avatar, x 6 would fall on
    // column 3, which is red, and x 34 on column 20, which is blue. Both points lie on the middle
    // row, where the circle is widest.
    EXPECT_EQ(QColor(drawn.pixel(6, 20)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(drawn.pixel(34, 20)), QColor(0, 255, 0));
}

TEST_F(GroupScreensTest, WithoutAnInstalledPullThePullIsHidden) {
    auto* page = new GroupsPage(window.get());
    page->show();
    // The buttons are read after the body exists; before that, a hidden button would prove
    // nothing.
    ASSERT_TRUE(testing::spinUntil([&] { return page->body() != nullptr; }));
    EXPECT_FALSE(page->pullButton()->isVisible());
    EXPECT_TRUE(page->newButton()->isVisible());
}

class GroupPullTest : public GroupScreensTest {
protected:
    // Set here and not in a test body, where the overrides have already been collected.
    GroupPullTest() { installPull = true; }
};

// The header's pieces keep apart: the title clear of the back button, the two buttons with a
// gap between them.
TEST_F(GroupPullTest, TheHeaderKeepsItsPiecesApart) {
    auto* page = new GroupsPage(window.get());
    page->resize(900, 600);
    page->show();
    ASSERT_TRUE(testing::spinUntil([&] { return page->pullButton()->isVisible(); }));
    auto* back = page->findChild<widgets::RoundBackButton*>();
    auto* title = page->findChild<QLabel*>(QStringLiteral("groupsTitle"));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(title, nullptr);
    // A label's frame may begin before its text, so the left edge of its contents is added to
    // measure from where the text can start.
    const int textLeft = title->geometry().left() + title->contentsRect().left();
    // right() is the last column inside a rectangle, so a difference of 12 leaves 11 free columns:
    // with the button ending at 51 and the text starting at 63, columns 52 to 62 are free. These
    // positions are relative to the parent and compare only while the pieces share one.
    EXPECT_GE(textLeft - back->geometry().right(), 12);
    EXPECT_GE(page->newButton()->geometry().left() - page->pullButton()->geometry().right(), 6);
}

TEST_F(GroupPullTest, ThePullIsBusyWhileItRunsAndTellsItsOutcome) {
    auto* page = new GroupsPage(window.get());
    page->show();
    ASSERT_TRUE(testing::spinUntil([&] { return page->pullButton()->isVisible(); }));
    QTest::mouseClick(page->pullButton(), Qt::LeftButton);
    // Read with no turn of the event loop after the click, so the page has to become busy within
    // the click itself. The unresolved gate then holds it there.
    EXPECT_TRUE(page->isBusy());
    EXPECT_TRUE(page->pullRing()->isVisible());
    EXPECT_FALSE(page->pullButton()->isVisible());
    pullGate->resolve(true);
    ASSERT_TRUE(testing::spinUntil([&] { return !page->isBusy(); }));
    EXPECT_TRUE(page->pullButton()->isVisible());
    EXPECT_FALSE(page->pullRing()->isVisible());
    EXPECT_EQ(snack(), QStringLiteral("Pulled 2 groups."));
}

TEST_F(GroupScreensTest, ANewGroupIsSavedTrimmedAndASecondSaveUpdatesIt) {
    GroupEditPage* page = openEditor(std::nullopt);
    ASSERT_EQ(page->status(), GroupEditPage::Status::Ready);
    EXPECT_EQ(page->bar()->title()->text(), QStringLiteral("CREATE GROUP"));
    EXPECT_FALSE(page->hasChanges());
    EXPECT_EQ(page->findChild<QLabel*>("groupMembersFirst")->text(),
              QStringLiteral("Save the group first to assign members."));
    auto* name = page->findChild<QLineEdit*>("groupNameField");
    // The two trailing blanks show both sides of the rule: the store gets "Choir", while the field
    // keeps what was typed.
    QTest::keyClicks(name, "Choir  ");
    EXPECT_TRUE(page->hasChanges());
    ASSERT_TRUE(save(page));
    ASSERT_EQ(groupNodeIds().size(), 1u);
    const std::string id = groupNodeIds()[0];
    EXPECT_EQ(prop(id, "name"), "Choir");
    // The baseline keeps what was typed: no change is left over.
    EXPECT_FALSE(page->hasChanges());
    // PluralKit was asked to create it (the editor asks for the push).
    ASSERT_FALSE(pk.requests.empty());
    EXPECT_EQ(pk.requests[0].kind, "create");

    // The page was opened without an id, so this save must write to the group that the first one
    // created. A second node here would mean that id had been lost.
    QTest::keyClicks(page->findChild<QLineEdit*>("groupDisplayNameField"), "The Choir");
    ASSERT_TRUE(save(page));
    EXPECT_EQ(groupNodeIds().size(), 1u);
    EXPECT_EQ(prop(id, "displayName"), "The Choir");
}

// Ctrl+S on a new group saves it and leaves the editor open as that group's editor, where its
// members can be added at once.
TEST_F(GroupScreensTest, CtrlSOnANewGroupOpensItsEditorToAddMembers) {
    // The page is opened by hand, so the route is pushed as well to give the router the location
    // that the save is to replace.
    router->push("/group/new");
    GroupEditPage* page = openEditor(std::nullopt);
    ASSERT_EQ(page->status(), GroupEditPage::Status::Ready);
    // The editor's pieces show a turn after the page (they are made when it first shows).
    ASSERT_TRUE(testing::spinUntil([&] { return page->bar()->isVisible(); }));
    // A shortcut fires only in the active window, so the window is activated and the field focused
    // before Ctrl+S is sent.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    auto* name = page->findChild<QLineEdit*>("groupNameField");
    name->setFocus();
    QTest::keyClicks(name, "Choir");
    QTest::keyClick(name, Qt::Key_S, Qt::ControlModifier);
    // The shortcut starts the save without handing back a task to wait for, so the new node in the
    // store is the sign that it has been written.
    ASSERT_TRUE(testing::spinUntil([&] { return groupNodeIds().size() == 1; }));
    const std::string id = groupNodeIds()[0];
    EXPECT_TRUE(testing::spinUntil([&] { return router->location() == "/group/" + id + "/edit"; }))
        << router->location();
    // A tap on save saves and closes: back on the list, with no editor opened in its place.
    router->go("/groups");
    router->push("/group/new");
    GroupEditPage* second = openEditor(std::nullopt);
    QTest::keyClicks(second->findChild<QLineEdit*>("groupNameField"), "Band");
    QTest::mouseClick(second->bar()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(testing::spinUntil([&] { return groupNodeIds().size() == 2; }));
    EXPECT_TRUE(testing::spinUntil([&] { return router->location() == "/groups"; }))
        << router->location();
    // A late move to the new group's editor would come after the list was reached. A few more
    // rounds of events give it the chance to show up.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(router->location(), "/groups");
}

TEST_F(GroupScreensTest, AGroupWithoutAColourLoadsAndSavesEmpty) {
    storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"Choir"})"));
    settle();
    GroupEditPage* page = openEditor("g1");
    ASSERT_EQ(page->status(), GroupEditPage::Status::Ready);
    EXPECT_EQ(page->bar()->title()->text(), QStringLiteral("EDIT GROUP"));
    EXPECT_EQ(page->text(GroupEditPage::Color), QString());
    EXPECT_EQ(page->pkIdLabel()->text(), QStringLiteral("Not linked to PluralKit"));
    // Another field is changed so that the save really writes, which is when an invented colour
    // would slip into the store.
    page->setText(GroupEditPage::DisplayName, QStringLiteral("Singers"));
    ASSERT_TRUE(save(page));
    EXPECT_EQ(prop("g1", "displayName"), "Singers");
    // An empty text and a missing key both mean that no colour was made up.
    const std::string color = prop("g1", "color");
    EXPECT_TRUE(color == "" || color == "<absent>") << color;
}

TEST_F(GroupScreensTest, AGroupWithAColourShowsItsHexText) {
    storeA->upsertNode(
        node("g1", NodeType::Group, R"({"name":"Choir","color":"#00FF80","pkId":"abcde"})"));
    settle();
    GroupEditPage* page = openEditor("g1");
    // The stored "#00FF80" is shown in lower case. The baseline must hold that same form, or an
    // untouched group would open with unsaved changes.
    EXPECT_EQ(page->text(GroupEditPage::Color), QStringLiteral("#00ff80"));
    EXPECT_EQ(page->pkIdLabel()->text(), QStringLiteral("abcde"));
    EXPECT_FALSE(page->hasChanges());
}

TEST_F(GroupScreensTest, ARefusedPictureLinkBlocksTheSaveAndWritesNothing) {
    storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"Choir"})"));
    settle();
    GroupEditPage* page = openEditor("g1");
    // Taken after the page has opened, so an equal version later means that the refused save wrote
    // nothing at all, not even an unchanged value.
    const uint64_t before = storeA->version();
    page->setText(GroupEditPage::Icon,
                  QStringLiteral("https://cdn.discordapp.com/attachments/1/2/a.png"));
    ASSERT_FALSE(page->imageLinkError().isEmpty());
    EXPECT_TRUE(page->bar()->saveButton()->unavailable());
    // Called directly, past the unavailable button, because the save has to refuse by itself:
    // Ctrl+S or a caller could reach it without the button.
    EXPECT_FALSE(save(page));
    EXPECT_EQ(snack(), page->imageLinkError());
    EXPECT_EQ(storeA->version(), before);
    EXPECT_EQ(prop("g1", "icon"), "<absent>");
    EXPECT_EQ(page->status(), GroupEditPage::Status::Ready);
}

TEST_F(GroupScreensTest, AFailedSaveReturnsToEditingWithTheChangesKept) {
    storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"Choir"})"));
    settle();
    GroupEditPage* page = openEditor("g1");
    page->setText(GroupEditPage::Name, QStringLiteral("Quire"));
    files.failNext = true;
    // Runs the task itself instead of using the save helper, as the exception would skip the
    // helper's settling.
    EXPECT_ANY_THROW(runTask(page->save()));
    settle();
    EXPECT_EQ(page->status(), GroupEditPage::Status::Ready);
    EXPECT_TRUE(page->hasChanges());
    // The next save goes through.
    ASSERT_TRUE(save(page));
    EXPECT_EQ(prop("g1", "name"), "Quire");
}

// The whole notice of a member list kept from PluralKit, its reason too, is the translator's.
TEST_F(GroupScreensTest, AMemberListKeptFromPluralKitIsToldInTranslatedWords) {
    class Shouting final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            // An empty result means "no translation", so texts of other contexts keep their source
            // words.
            if (QByteArrayView(context) != "tags") return {};
            return QString::fromUtf8(source).toUpper();
        }
        // A translator without a loaded file counts as empty, and installTranslator would return
        // false for it.
        bool isEmpty() const override { return false; }
    };
    // Lives as long as the test; a QTranslator takes itself out of the application when it is
    // destroyed, so later tests see the plain texts.
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"Choir","pkId":"abcde"})"));
    storeA->upsertNode(node("m_ash", NodeType::Member, R"({"name":"Ash"})"));
    // Ash is in the group but has no PluralKit id, which is what keeps the member list from being
    // sent.
    storeA->upsertEdge(edge("edge_ig_m_ash_g1", "m_ash", "g1", EdgeType::InGroup));
    settle();
    GroupEditPage* page = openEditor("g1");
    page->setText(GroupEditPage::Name, QStringLiteral("Quire"));
    ASSERT_TRUE(save(page));
    // Any piece that bypassed the translator would still be in lower case, so comparing the whole
    // text covers the reason as well.
    EXPECT_EQ(snack(), QStringLiteral("SAVED HERE; NOT SENT TO PLURALKIT: 1 MEMBER ISN'T ON "
                                      "PLURALKIT YET"));
    EXPECT_TRUE(pk.requests.empty());
}

TEST_F(GroupScreensTest, APluralKitRefusalIsToldAfterTheLocalSave) {
    storeA->upsertNode(
        node("g1", NodeType::Group, R"({"name":"Choir","pkId":"abcde","pkUuid":"u-1"})"));
    settle();
    pk.backgroundSync = true;
    pk.failNext = true;
    GroupEditPage* page = openEditor("g1");
    page->setText(GroupEditPage::Name, QStringLiteral("Quire"));
    // The save still reports true: the local write stands whatever PluralKit answers, and the
    // refusal shows only in the notice.
    ASSERT_TRUE(save(page));
    EXPECT_EQ(prop("g1", "name"), "Quire");
    EXPECT_TRUE(snack().startsWith(QStringLiteral("Saved here; PluralKit didn't accept it: ")))
        << snack().toStdString();
}

TEST_F(GroupScreensTest, PrivacySwitchesWriteTheirKeysAndOffAgainIsStillAChange) {
    GroupEditPage* page = openEditor(std::nullopt);
    auto* visibility = page->privacySwitch("visibility");
    ASSERT_NE(visibility, nullptr);
    QTest::mouseClick(visibility, Qt::LeftButton);
    EXPECT_TRUE(visibility->isChecked());
    QTest::mouseClick(visibility, Qt::LeftButton);
    EXPECT_FALSE(visibility->isChecked());
    const GroupFormValues values = page->values();
    ASSERT_NE(values.pkPrivacy.find("visibility"), nullptr);
    // Switching off stores "public" instead of dropping the key. The form goes from no such key to
    // one, so it counts as changed although the switch looks as it did at the start.
    EXPECT_EQ(*values.pkPrivacy.find("visibility"), "public");
    EXPECT_TRUE(page->hasChanges());
}

TEST_F(GroupScreensTest, MemberChipsRemoveAndThePickerOnlyAdds) {
    member("m_ash", R"({"name":"Ash"})");
    member("m_old", R"({"name":"Old","archived":true})");
    member("m_new", R"({"name":"New"})");
    storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"Choir"})"));
    storeA->upsertEdge(edge("edge_ig_m_ash_g1", "m_ash", "g1", EdgeType::InGroup));
    // Old is in the group but archived, so its chip can't show a name, yet its id must stay in the
    // list until somebody removes it.
    storeA->upsertEdge(edge("edge_ig_m_old_g1", "m_old", "g1", EdgeType::InGroup));
    settle();
    GroupEditPage* page = openEditor("g1");
    ASSERT_TRUE(testing::spinUntil(
        [&] { return page->findChildren<QLabel*>("groupMemberChipText").size() == 2; }));
    QStringList chips;
    for (auto* c : page->findChildren<QLabel*>("groupMemberChipText")) chips << c->text();
    EXPECT_EQ(chips, (QStringList{"Ash", "Unlinked PluralKit member"}));

    // The picker offers only who is not in the group, and adding keeps the others.
    page->openMemberPicker();
    widgets::MemberPickerSheet* sheet = nullptr;
    ASSERT_TRUE(testing::spinUntil([&] {
        // The sheet is a window of its own and not a child of the page, so it is looked for among
        // the application's top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* s = qobject_cast<widgets::MemberPickerSheet*>(w); s && s->isVisible())
                sheet = s;
        }
        return sheet != nullptr;
    }));
    sheet->close();
    // Stands in for ticking New in the sheet, which was closed without a choice. It must add to
    // the members and leave Ash and Old in place.
    page->addMembers({"m_new"});

    // Deleting the unlinked chip drops that id on the next save.
    QToolButton* removeOld = nullptr;
    // A chip is told apart by its text, and the remove button is taken from that same chip.
    for (auto* chip : page->findChildren<QFrame*>("groupMemberChip")) {
        if (chip->findChild<QLabel*>("groupMemberChipText")->text() ==
            QStringLiteral("Unlinked PluralKit member")) {
            removeOld = chip->findChild<QToolButton*>("groupMemberChipRemove");
        }
    }
    ASSERT_NE(removeOld, nullptr);
    QTest::mouseClick(removeOld, Qt::LeftButton);
    ASSERT_TRUE(save(page));
    // From Ash and Old, plus New, minus Old, the store must hold Ash and New. They are compared as
    // sets, because the order isn't what is tested.
    const std::vector<std::string> ids = groupMemberIds(*storeA, "g1");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
              (std::set<std::string>{"m_ash", "m_new"}));
}

// The delete question of the group in `props`, with background sync as given.
class GroupDeleteQuestionTest : public GroupScreensTest {
protected:
    GroupDeleteQuestionTest() { writeBack = true; }
    // Opens the delete question for g1, collects the texts of its labels and cancels. The list is
    // empty when no dialog appeared, so callers assert on its title before they read a missing
    // phrase as a result.
    QStringList questionFor(const char* props, bool backgroundSync) {
        storeA->upsertNode(node("g1", NodeType::Group, props));
        settle();
        runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(backgroundSync));
        GroupEditPage* page = openEditor("g1");
        // The task doesn't finish until the dialog is answered, so it is started detached; waiting
        // for it here would never reach the click.
        startDetached(page->confirmDelete(), "tags", "test delete");
        QDialog* dialog = nullptr;
        testing::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "deleteGroupDialog" && w->isVisible())
                    dialog = qobject_cast<QDialog*>(w);
            }
            if (!dialog) dialog = window->findChild<QDialog*>("deleteGroupDialog");
            return dialog != nullptr;
        });
        QStringList texts;
        if (!dialog) return texts;
        for (auto* l : dialog->findChildren<QLabel*>()) texts << l->text();
        QTest::mouseClick(dialog->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
        settle();
        // The next case asks about the same g1 in the same window, so this editor and what belongs
        // to it go first.
        delete page;
        return texts;
    }
};

TEST_F(GroupDeleteQuestionTest, ItSaysPluralKitOnlyForALinkedGroupWithBothSwitchesOn) {
    struct Case {
        const char* props;
        bool backgroundSync;
        bool reachesPk;
    };
    // One case reaches PluralKit, and each other case takes away one condition. A missing pkId and
    // an empty one both count as not linked.
    const Case cases[] = {
        {R"({"name":"A","pkId":"abcde"})", true, true},
        {R"({"name":"A","pkId":"abcde"})", false, false},
        {R"({"name":"A"})", true, false},
        {R"({"name":"A","pkId":""})", true, false},
    };
    for (const Case& c : cases) {
        const QStringList texts = questionFor(c.props, c.backgroundSync);
        ASSERT_TRUE(texts.contains("Delete group?")) << c.props;
        EXPECT_EQ(texts.join("|").contains("locally and on PluralKit"), c.reachesPk)
            << c.props << " " << c.backgroundSync;
        EXPECT_TRUE(texts.join("|").contains("Members are not deleted")) << c.props;
        // Cancel changes nothing.
        EXPECT_TRUE(groupNode("g1").has_value());
    }
}

class GroupDeleteWithoutWriteBackTest : public GroupDeleteQuestionTest {
protected:
    // Runs after the base constructor, so this false replaces the true set there before the
    // overrides are collected.
    GroupDeleteWithoutWriteBackTest() { writeBack = false; }
};

TEST_F(GroupDeleteWithoutWriteBackTest, WithWriteBackOffItStaysLocal) {
    // A linked group with background sync on, the same as the one case that mentions PluralKit, so
    // write-back alone makes the difference.
    const QStringList texts = questionFor(R"({"name":"A","pkId":"abcde"})", true);
    ASSERT_TRUE(texts.contains("Delete group?"));
    EXPECT_FALSE(texts.join("|").contains("locally and on PluralKit"));
}

TEST_F(GroupScreensTest, DeletingLeavesTheEditorAndRemovesTheGroup) {
    storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"Choir"})"));
    settle();
    router->push("/groups");
    GroupEditPage* page = openEditor("g1");
    startDetached(page->confirmDelete(), "tags", "test delete");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(testing::spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "deleteGroupDialog" && w->isVisible())
                dialog = qobject_cast<QDialog*>(w);
        }
        if (!dialog) dialog = window->findChild<QDialog*>("deleteGroupDialog");
        return dialog != nullptr;
    }));
    QTest::mouseClick(dialog->findChild<QPushButton*>("deleteButton"), Qt::LeftButton);
    // The deletion runs detached, so each round settles pending work before it looks at the store
    // again.
    ASSERT_TRUE(testing::spinUntil([&] {
        settle();
        return storeA->nodesOfType(NodeType::Group).empty();
    }));
}

// A group opened in a view whose system takes no writes stays, and so does its page, when it
// is deleted; the window says so.
TEST_F(GroupScreensTest, DeletingInAReadOnlyViewSaysNothingChanged) {
    storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"Choir"})"));
    settle();
    router->push("/groups");
    const std::string before = router->location();
    // A child of the fixture's container that replaces only the writer, so the page reads the same
    // groups but may not write them.
    state::Container readOnly(*container, {history::containerWriterProvider.overrideWithValue(
                                              history::ContainerWriter{std::nullopt, false})});
    auto* view = new QWidget(window.get());
    // Set before the page is shown, because the page looks up its container on first show and
    // would otherwise find the window's writable one.
    tambrel::ui::setContainerOf(view, &readOnly);
    view->show();
    auto* page = new GroupEditPage(std::string("g1"), view);
    page->resize(800, 800);
    page->show();
    ASSERT_TRUE(testing::spinUntil([&] { return page->status() == GroupEditPage::Status::Ready; }));
    startDetached(page->confirmDelete(), "tags", "test delete");
    QDialog* dialog = nullptr;
    ASSERT_TRUE(testing::spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == "deleteGroupDialog" && w->isVisible())
                dialog = qobject_cast<QDialog*>(w);
        }
        if (!dialog) dialog = window->findChild<QDialog*>("deleteGroupDialog");
        return dialog != nullptr;
    }));
    QTest::mouseClick(dialog->findChild<QPushButton*>("deleteButton"), Qt::LeftButton);
    EXPECT_TRUE(testing::spinUntil([&] {
        return snack() == QStringLiteral(
                              "Couldn't delete this group \u2014 this system is "
                              "read-only here, so nothing changed.");
    })) << snack().toStdString();
    // The notice alone doesn't prove that nothing follows it. Settling first gives a late removal
    // or a late move away from the page time to show.
    settle();
    EXPECT_TRUE(groupNode("g1").has_value());
    EXPECT_EQ(router->location(), before);
    // The view belongs to the window, which outlives this test's read-only container. It is
    // deleted here so that the page doesn't stay bound to a container that is gone.
    delete view;
}

TEST_F(GroupDeleteQuestionTest, AFailedPluralKitRemovalIsToldAsALocalOneWithItsReason) {
    struct Case {
        const char* name;
        bool fail;
        bool token;
        const char* said;  // the start of the snack bar's text; empty: nothing said
    } cases[] = {
        {"removed on PluralKit", false, true, ""},
        {"PluralKit refused", true, true, "Removed here only; PluralKit still has the group: "},
        {"no token", false, false, "Removed here only; PluralKit still has the group: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before deleted g1, so each case creates it again.
        storeA->upsertNode(node("g1", NodeType::Group, R"({"name":"A","pkId":"abcde"})"));
        settle();
        runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(true));
        pk.backgroundSync = true;
        pk.failNext = c.fail;
        pk.token = c.token ? std::optional<std::string>("tok") : std::nullopt;
        // Hides the notice of the case before, which could otherwise be read as this one's.
        snacks->hideCurrent();
        router->push("/groups");
        GroupEditPage* page = openEditor("g1");
        startDetached(page->confirmDelete(), "tags", "test delete");
        QDialog* dialog = nullptr;
        ASSERT_TRUE(testing::spinUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == "deleteGroupDialog" && w->isVisible())
                    dialog = qobject_cast<QDialog*>(w);
            }
            if (!dialog) dialog = window->findChild<QDialog*>("deleteGroupDialog");
            return dialog != nullptr;
        }));
        QTest::mouseClick(dialog->findChild<QPushButton*>("deleteButton"), Qt::LeftButton);
        ASSERT_TRUE(testing::spinUntil([&] {
            settle();
            return storeA->nodesOfType(NodeType::Group).empty();
        }));
        // The wait above ends once the group has left the store; the notice may come after that,
        // so pending work is settled once more before it is read.
        settle();
        if (std::string(c.said).empty()) {
            EXPECT_EQ(snack(), QString());
        } else {
            EXPECT_TRUE(snack().startsWith(QString::fromUtf8(c.said))) << snack().toStdString();
        }
    }
    // The last case ran without a token and its notice is still showing, so the reason at its end
    // can be checked here.
    EXPECT_TRUE(snack().endsWith(QStringLiteral("no PluralKit token for this system.")));
}

TEST_F(GroupScreensTest, AMissingGroupShowsAnEmptyEditFormWhoseSaveDoesNothing) {
    GroupEditPage* page = openEditor("g_missing");
    ASSERT_TRUE(testing::spinUntil([&] { return page->status() == GroupEditPage::Status::Idle; }));
    EXPECT_EQ(page->bar()->title()->text(), QStringLiteral("EDIT GROUP"));
    // An editor with an id that matches no group must not create one, so the save reports false
    // and the store stays without groups.
    EXPECT_FALSE(save(page));
    EXPECT_TRUE(groupNodeIds().empty());
}

}  // namespace
}  // namespace tambrel::tags::ui
