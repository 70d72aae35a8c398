/*
 * Drives the chat space page, its composer, its poll cards and its access sheet as real widgets in
 * a window, and checks both what they show and what ends up in the graph store. Tests seed spaces,
 * messages and votes straight into storeA or storeB as nodes and edges; open() then flushes the
 * change notifier, builds a page and waits for it to leave its loading state. From there a test
 * clicks, types or moves the test clock, waits with spinUntil or settle, and reads the widgets or
 * the store again. SpacePageTest holds the shared setup, and the poll and access sheet fixtures
 * extend it with a save that can be refused and with a fake sharing service. Provider overrides
 * must be decided before the base SetUp runs, and bubbles must be looked up again after a change
 * because the thread may rebuild them.
 */
#include "journal/ui/space_page.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/secure_storage.h"
#include "core/ui/screen_registry.h"
#include "fronts/front_queries.h"
#include "fronts/sync_scope_front_target.h"
#include "images/image_store_providers.h"
#include "images/ui/attached_image_thumbnail.h"
#include "journal/journal_queries.h"
#include "journal/space_access.h"
#include "journal/space_service.h"
#include "journal/ui/journal_screens.h"
#include "journal/ui/new_poll_dialog.h"
#include "journal/ui/poll_card.h"
#include "journal/ui/space_access_sheet.h"
#include "journal/ui/space_composer.h"
#include "journal/ui/space_message_bubble.h"
#include "journal/ui/space_pool.h"
#include "journal/ui/space_thread_view.h"
#include "members/ui/member_edit_screen.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "systems/graph_files.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/elided_text.h"
#include "widgets/keyboard_hints.h"
#include "widgets/member_picker_sheet.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::journal::ui {
namespace {

using namespace tambrel::tags::ui::testing;
using tambrel::testing::drainEvents;

// Friends and buckets as the sharing room will give them, with a republish that can fail.
class FakeSharing : public SpaceSharing {
public:
    // With this fake in place sharing always counts as available, so when the sheet still shows
    // its notice the cause is failLists or a panel of another system. The case of no sharing at
    // all is tested by leaving the override out.
    bool available() const override { return true; }
    std::vector<SharingAudience> privacyAudiences() const override {
        return {{"friends", "Friends"}, {"close", "Close friends"}};
    }
    std::vector<SharingFriend> activeFriends() const override {
        // Only the friends list fails, the audiences still answer. The sheet is nevertheless
        // expected to hide its buckets section as well as its knocks when this throws.
        if (failLists) throw Error("friends list unreadable");
        // Just f1 and f2 are active friends. Other friend ids in the tests, such as f_gone, are
        // missing here on purpose, so that they stand for friends the sheet can't list.
        return {{"f1", "Fern"}, {"f2", "Moss"}};
    }
    QCoro::Task<void> republish() override {
        // Counted before the failures below, so a republish that fails still counts as one that
        // was tried. That is how a test tells "written but not sent on" (1) from "never written"
        // (0).
        ++republished;
        // failWith comes first, so a test can choose the exact exception type; failRepublish gives
        // a plain Error. Both are thrown inside the coroutine, so the caller meets them when it
        // awaits the task, as it would a real failure.
        if (failWith) failWith();
        if (failRepublish) throw Error("the sync server did not answer");
        co_return;
    }
    int republished = 0;
    bool failRepublish = false;
    std::function<void()> failWith;  // throws the republish's failure, when set
    bool failLists = false;
};

// Shared fixture with one window, one router at "/", one snack bar host, the members Ann and Bo
// and the chat space spc_1. Pages are children of the window, so a test need not delete them; the
// tests that do so want to see what the page's end does, or want a fresh page for their next case.
class SpacePageTest : public TagsUiFixture {
protected:
    // A new fake is made for each test and kept in `sharing`, so that a test can change its
    // answers after the providers have been set up. It exists even when withSharing is false; then
    // it is simply not handed to the provider.
    std::vector<state::Override> moreOverrides() override {
        sharing = std::make_shared<FakeSharing>();
        std::vector<state::Override> out;
        out.push_back(fronts::frontServiceFactoryOverride());
        out.push_back(spaceServiceFactoryOverride());
        // Stands in for the file dialog. The lambda reads pickedFile when it is called, not when
        // the override is made, so a test may set the path after SetUp, as long as it does so
        // before clicking the attach button.
        out.push_back(members::ui::imageFilePickerProvider.overrideWithValue(
            members::ui::ImageFilePicker([this](QWidget*) -> QCoro::Task<std::optional<QString>> {
                co_return pickedFile;
            })));
        // Left out by default, so the plain page tests see the provider as it is without a sharing
        // service. The access sheet fixture turns it on.
        if (withSharing) {
            out.push_back(
                spaceSharingProvider.overrideWithValue(std::shared_ptr<SpaceSharing>(sharing)));
        }
        return out;
    }
    // The base fixture goes first because the window, the clock and the stores used below come
    // from it. The seeded nodes are not flushed here; open() does that once the test has added its
    // own.
    void SetUp() override {
        TagsUiFixture::SetUp();
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        // This is the place the tests expect to come back to: a page pushed on top of it and then
        // left must end at "/".
        router->go("/");
        // Ties the window to this router, so a click on a widget inside the window, such as a tile
        // of the space pool, can be followed by looking at router->location().
        widgets::markRouterHost(window.get(), *router);
        snacks = std::make_unique<widgets::SnackBarHost>(window.get(), clock);
        // Tests count on Ann being the first member, because she speaks when nobody fronts, and on
        // her "[" and "]" proxy tags. Bo has no tags, so he shows the plain speaker case, and his
        // pronouns are what the speaker search finds.
        member("ann", R"({"name":"Ann","proxyTags":[{"prefix":"[","suffix":"]"}]})");
        member("bo", R"({"name":"Bo","pronouns":"she/her"})");
        storeA->upsertNode(
            node("spc_1", NodeType::Space, R"({"kind":"chat","title":"Lunch","createdAt":1})"));
    }
    void TearDown() override {
        // The snack bar host was made on the window, so it goes before it, and the window takes
        // its pages along before the base fixture ends what they read from. The router is a member
        // and lives on until after the window is gone.
        snacks.reset();
        window.reset();
        TagsUiFixture::TearDown();
    }
    // Writes a message the way the store keeps it: a node plus the edge that hangs it on its
    // space. Calling it again with the same id replaces both, since the edge id is derived from
    // the message id; the unreadable message is mended that way.
    void message(const std::string& id, int64_t at, Json extra = Json::object(),
                 std::string body = R"({"kind":"text","markdown":"hi"})",
                 const std::string& space = "spc_1") {
        // The body is a JSON text stored as a string inside the properties, not as a nested
        // object. A test can therefore store a body that does not parse while the node around it
        // stays well formed.
        Json props = {{"spaceId", space}, {"createdAt", at}, {"body", body}};
        // A caller that writes {} for `extra` passes a null Json, not an empty object, and
        // update() accepts only objects. Keys in `extra` win over the three set above.
        if (extra.is_object()) props.update(extra);
        storeA->upsertNode(node(id, NodeType::SpaceMessage, props.dump()));
        // The seq is 0 for every message made here, so the order a test sees can't come from the
        // edge; it has to follow createdAt.
        storeA->upsertEdge(edge("edge_hm_" + id, space, id, EdgeType::HasMessage, R"({"seq":0})"));
    }
    SpacePage* open(const std::string& id = "spc_1") {
        // Nodes written straight to the store reach the providers through the notifier. Without
        // the flush the page could start from what was there before the test's own writes.
        notifier().flushNow();
        auto* page = new SpacePage(id, window.get());
        page->resize(700, 800);
        page->show();
        // shownState() gives a C string, so it is wrapped to compare the text and not the pointer.
        // Leaving "loading" may mean "thread" or "notFound"; a test that cares checks which.
        spinUntil([&] { return std::string(page->shownState()) != "loading"; });
        return page;
    }
    // Lists the rows the thread has built at this moment, which may be none just after opening, so
    // tests wait for the expected number first. The cast rests on each row widget of this thread
    // being a message bubble. Don't keep the pointers across a change to the messages.
    std::vector<SpaceMessageBubble*> bubbles(SpacePage* page) {
        std::vector<SpaceMessageBubble*> out;
        for (size_t i : page->thread()->builtRows()) {
            out.push_back(static_cast<SpaceMessageBubble*>(page->thread()->rowWidget(i)));
        }
        return out;
    }
    // The bubbles top to bottom, by message id.
    std::vector<std::string> shownIds(SpacePage* page) {
        // Sorted by the y position rather than by the order of builtRows(), so the result is what
        // a person sees from top to bottom and not the order in which rows were built.
        std::vector<std::pair<int, std::string>> rows;
        for (SpaceMessageBubble* row : bubbles(page))
            rows.emplace_back(row->y(), row->message().id);
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& [y, id] : rows) out.push_back(id);
        return out;
    }
    // Gives nullptr while the row is not built, which waiting conditions use: they test the
    // pointer first and only then ask the bubble something.
    SpaceMessageBubble* bubble(SpacePage* page, const std::string& id) {
        for (SpaceMessageBubble* row : bubbles(page)) {
            if (row->message().id == id) return row;
        }
        return nullptr;
    }
    // An empty string means that no snack bar is up, so tests use it both to wait for a message
    // and to check that nothing was said.
    QString snackText() {
        return snacks->current() ? snacks->current()->definition().text : QString();
    }
    std::vector<SpaceMessage> stored(const std::string& space = "spc_1") {
        return spaceMessages(*storeA, space);
    }
    // Replaces the whole text at once and sends no key events. The composer still notices the
    // change, which is why a proxy chip can be checked right after this call.
    void type(SpacePage* page, const QString& text) {
        page->composer()->field()->setPlainText(text);
    }
    void pressEnter(SpacePage* page, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(page->composer()->field(), Qt::Key_Return, mods);
    }
    // Waits for the end of a send and then lets the rest of the queued work run, so the stored
    // messages and the cleared or kept field can be read afterwards. When nothing is being sent it
    // goes straight to the settle.
    void waitIdle(SpacePage* page) {
        spinUntil([&] { return !page->isSending(); });
        settle();
    }

    // Has to be set before SetUp, because moreOverrides() looks at it while the providers are put
    // together; setting it inside a test body would come too late.
    bool withSharing = false;
    std::optional<QString> pickedFile;
    std::shared_ptr<FakeSharing> sharing;
    shell::RouteFacts facts;
    std::unique_ptr<shell::Router> router;
    std::unique_ptr<widgets::SnackBarHost> snacks;
};

TEST_F(SpacePageTest, TheComposerShowsTheOpenKeyAndThePageAnswersItWithTheField) {
    SpacePage* page = open();
    auto* badge = page->composer()->findChild<widgets::KeyboardHintBadge*>();
    auto* listener = page->findChild<widgets::OpenKeyListener*>();
    ASSERT_NE(badge, nullptr);
    ASSERT_NE(listener, nullptr);
    // The cap stands between the message field and the send button.
    QHBoxLayout* row = page->composer()->inputRow();
    EXPECT_EQ(row->indexOf(badge), row->indexOf(page->composer()->sendButton()) - 1);
    EXPECT_TRUE(badge->text().isEmpty());

    (void)runTask(container->notifier(keyboardNavStyleProvider).set(KeyboardNavStyle::Vim));
    settle();
    EXPECT_EQ(badge->text(), QStringLiteral("o"));
    // Focus has to be outside the text field for the key to count. With the send button focused
    // the listener takes the "o" and moves focus into the field; the same event offered again is
    // then refused, so that it can be typed.
    page->composer()->sendButton()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier);
    EXPECT_TRUE(listener->handleKey(press));
    EXPECT_TRUE(page->composer()->field()->hasFocus());
    // Typing an "o" in the field is text, not the key.
    EXPECT_FALSE(listener->handleKey(press));
}

TEST_F(SpacePageTest, TheThreadShowsMessagesOldestAtTheTopNewestAtTheBottom) {
    // Written out of order on purpose, so a thread that kept the order of insertion would fail.
    // The author "gone" was never made a member, which looks the same to the page as one that was
    // deleted.
    message("m3", 3000, {{"authorMemberId", "ann"}});
    message("m1", 1000, {{"authorMemberId", "gone"}});
    message("m2", 2000, {{"authorMemberId", "bo"}, {"pinned", true}});
    SpacePage* page = open();
    ASSERT_STREQ(page->shownState(), "thread");
    EXPECT_EQ(page->titleLabel()->text(), QStringLiteral("Lunch"));
    ASSERT_TRUE(spinUntil([&] { return bubbles(page).size() == 3; }));
    EXPECT_EQ(shownIds(page), (std::vector<std::string>{"m1", "m2", "m3"}));
    EXPECT_EQ(page->thread()->objectName(), QStringLiteral("space-messages-spc_1"));
    // The newest sits at the bottom of the list.
    SpaceMessageBubble* newest = bubble(page, "m3");
    // QRect::bottom() is the top plus the height minus one, so a bubble that ends exactly at the
    // edge of the viewport has its bottom at the viewport height minus 1.
    EXPECT_EQ(newest->geometry().bottom(), page->thread()->viewport()->height() - 1);
    // A deleted author reads "System" with the placeholder; a pinned message has its mark.
    SpaceMessageBubble* orphan = bubble(page, "m1");
    EXPECT_EQ(orphan->authorText(), QStringLiteral("System"));
    EXPECT_FALSE(orphan->hasAuthorAvatar());
    EXPECT_NE(bubble(page, "m2")->findChild<QLabel*>(QStringLiteral("spaceMessagePin")), nullptr);
    EXPECT_EQ(orphan->findChild<QLabel*>(QStringLiteral("spaceMessagePin")), nullptr);
}

TEST_F(SpacePageTest, ATileOfTheSpacesSectionOpensThePageOfItsRoute) {
    message("m1", 1000, {{"authorMemberId", "ann"}});
    notifier().flushNow();
    auto* pool = new SpacePool(*container, window.get());
    pool->resize(400, 500);
    pool->show();
    ASSERT_TRUE(spinUntil([&] { return pool->findChildren<SpacePoolTile*>().size() == 1; }));
    QTest::mouseClick(pool->findChildren<SpacePoolTile*>()[0], Qt::LeftButton);
    ASSERT_EQ(router->location(), "/spaces/spc_1");
    tambrel::ui::ScreenRegistry screens;
    addJournalScreens(screens);
    const shell::Router::Page& current = router->current();
    // Builds the screen through the registry by the pattern of the matched route, so the test
    // covers the whole way from the tile to the page: the location the tile pushes, the pattern it
    // matches and the factory registered for it.
    QWidget* screen = (*screens.find(current.match.route->pattern))(
        tambrel::ui::ScreenRequest{current.match, *router, current.key});
    auto* page = qobject_cast<SpacePage*>(screen);
    ASSERT_NE(page, nullptr);
    // The factory is given no parent, so the window becomes the owner here. QWidget::setParent()
    // hides the widget, which is why show() has to come after it.
    page->setParent(window.get());
    page->resize(700, 700);
    page->show();
    ASSERT_TRUE(spinUntil([&] { return page->messages().size() == 1; }));
    EXPECT_EQ(page->spaceId(), "spc_1");
    EXPECT_STREQ(page->shownState(), "thread");
}

TEST_F(SpacePageTest, RepliesQuoteTheirTargetWhileItIsThere) {
    // The quote is the target's text trimmed, with its line break turned into a blank: this body
    // must read "line one line two". A poll is quoted by its question, a target without visible
    // text by the word "Message", and a target that isn't there gives no quote at all.
    message("t_text", 1000, {}, R"({"kind":"text","markdown":"  line one\nline two "})");
    message("t_poll", 1100, {}, R"({"kind":"poll","poll":{"question":"Soup?","options":[]}})");
    message("t_empty", 1200, {}, R"({"kind":"text","markdown":"  "})");
    message("r_text", 2000, {{"replyToId", "t_text"}});
    message("r_poll", 2100, {{"replyToId", "t_poll"}});
    message("r_empty", 2200, {{"replyToId", "t_empty"}});
    message("r_gone", 2300, {{"replyToId", "deleted"}});
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return bubbles(page).size() == 7; }));
    struct Case {
        const char* id;
        const char* quote;
    };
    for (const Case c : {Case{"r_text", "line one line two"}, Case{"r_poll", "Soup?"},
                         Case{"r_empty", "Message"}, Case{"r_gone", ""}}) {
        EXPECT_EQ(bubble(page, c.id)->quoteText(), QString::fromUtf8(c.quote)) << c.id;
    }
}

TEST_F(SpacePageTest, OwnMessagesFollowTheSpeaker) {
    message("a", 1000, {{"authorMemberId", "ann"}});
    message("b", 2000, {{"authorMemberId", "bo"}});
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return bubbles(page).size() == 2; }));
    // Nobody fronts: the first member speaks.
    EXPECT_EQ(page->currentSpeaker(), std::optional<std::string>("ann"));
    EXPECT_TRUE(bubble(page, "a")->isOwn());
    EXPECT_FALSE(bubble(page, "b")->isOwn());
    // Taken while Ann is the speaker and her box sits on the own side. After Bo takes over, her
    // box must end further left than this, which shows that the layout changed and not just the
    // isOwn() flag. The box is looked up again later, since the bubble may have been rebuilt.
    const int annRight =
        bubble(page, "a")->findChild<QFrame*>("spaceMessageBox")->geometry().right();
    page->chooseSpeaker("bo");
    ASSERT_TRUE(spinUntil([&] { return bubble(page, "b") && bubble(page, "b")->isOwn(); }));
    EXPECT_FALSE(bubble(page, "a")->isOwn());
    EXPECT_LT(bubble(page, "a")->findChild<QFrame*>("spaceMessageBox")->geometry().right(),
              annRight);
}

TEST_F(SpacePageTest, TheActionSheetOffersWhatTheMessageAllows) {
    message("text", 1000);
    message("poll", 1100, {}, R"({"kind":"poll","poll":{"question":"Q","options":[]}})");
    message("reply", 1200, {{"replyToId", "text"}, {"pinned", true}});
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return bubbles(page).size() == 3; }));
    struct Case {
        const char* id;
        QStringList entries;
    };
    // A poll has no text to copy, so it lacks Copy. A reply lacks Reply, because replies go one
    // level deep, and being pinned turns its Pin into Unpin. The entries are compared in order, so
    // the order of the buttons is part of the rule.
    const Case cases[] = {
        {"text", {"Reply", "Pin", "Copy", "Delete"}},
        {"poll", {"Reply", "Pin", "Delete"}},
        {"reply", {"Unpin", "Copy", "Delete"}},
    };
    for (const Case& c : cases) {
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(40, 20), QPoint(40, 20));
        // sendEvent delivers the event before it returns, so the sheet can be read on the next
        // line without waiting.
        QCoreApplication::sendEvent(bubble(page, c.id), &press);
        MessageActionsSheet* sheet = page->actionsSheet();
        ASSERT_NE(sheet, nullptr) << c.id;
        QStringList shown;
        for (auto* button : sheet->findChildren<QPushButton*>()) shown << button->text();
        EXPECT_EQ(shown, c.entries) << c.id;
        sheet->reject();
        // The page must have let go of this sheet before the next press; otherwise actionsSheet()
        // could still answer with the old one and the entries of the wrong message would be
        // compared.
        spinUntil([&] { return page->actionsSheet() == nullptr; });
    }
    // Reply sets the target; Copy puts the markdown as stored on the clipboard; Pin pins.
    QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(40, 20), QPoint(40, 20));
    QCoreApplication::sendEvent(bubble(page, "text"), &press);
    page->actionsSheet()->button(MessageAction::Copy)->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hi"));
    spinUntil([&] { return page->actionsSheet() == nullptr; });
    QCoreApplication::sendEvent(bubble(page, "text"), &press);
    page->actionsSheet()->button(MessageAction::Reply)->click();
    ASSERT_TRUE(page->replyTarget().has_value());
    EXPECT_EQ(page->replyTarget()->id, "text");
    EXPECT_EQ(page->composer()->replyLabel()->text(), QStringLiteral("Replying to hi"));
    spinUntil([&] { return page->actionsSheet() == nullptr; });
    QCoreApplication::sendEvent(bubble(page, "text"), &press);
    page->actionsSheet()->button(MessageAction::TogglePin)->click();
    // The message "text" is the oldest of the three, so it is the first one stored. The pin is
    // read from the store, because the click only starts the write.
    ASSERT_TRUE(spinUntil([&] { return spaceById(*storeA, "spc_1") && stored()[0].pinned; }));
}

TEST_F(SpacePageTest, DeletingAMessageAsksFirst) {
    message("m1", 1000);
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return bubbles(page).size() == 1; }));
    // Cancel comes first and Delete second, on the same message: the second round can only work if
    // the first one left the message in place.
    for (const bool yes : {false, true}) {
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(40, 20), QPoint(40, 20));
        QCoreApplication::sendEvent(bubble(page, "m1"), &press);
        page->actionsSheet()->button(MessageAction::Delete)->click();
        QDialog* question = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            question = window->findChild<QDialog*>(QStringLiteral("deleteMessageDialog"));
            return question && question->isVisible();
        }));
        question
            ->findChild<QPushButton*>(yes ? QStringLiteral("deleteButton")
                                          : QStringLiteral("cancelButton"))
            ->click();
        // After Cancel this holds at once, since the message is still there. The settle that
        // follows is what gives a deletion that should not have started the time to show itself
        // before the count is checked.
        spinUntil([&] { return stored().empty() == yes; });
        settle();
        EXPECT_EQ(stored().size(), yes ? 0u : 1u);
        // Waits until the dialog is gone, because the next round looks it up by the same name and
        // must not find the one already answered.
        spinUntil([&] {
            return window->findChild<QDialog*>(QStringLiteral("deleteMessageDialog")) == nullptr;
        });
    }
}

TEST_F(SpacePageTest, TheComposerPostsAsTheSpeakerOrTheProxiedMember) {
    SpacePage* page = open();
    // One row for each way a typed text can end. When `markdown` is null the post must not happen,
    // and the typed text must still stand in the field afterwards.
    struct Case {
        const char* typed;
        bool dismissProxy;
        const char* markdown;  // null: nothing posted
        const char* author;
    };
    const Case cases[] = {
        {"   ", false, nullptr, nullptr},            // blanks only, no picture: nothing
        {"hello ", false, "hello ", "bo"},           // posted as typed, the blank kept
        {"[as Ann] ", false, "as Ann", "ann"},       // the proxy member, tags gone
        {"[]", false, nullptr, nullptr},             // only the tags, no picture
        {"[kept tags]", true, "[kept tags]", "bo"},  // dismissed: the speaker, tags kept
    };
    page->chooseSpeaker("bo");
    for (const Case& c : cases) {
        clock.advance(10);  // message ids carry the time
        // Counting before each send lets the cases share one page and one store. With the clock
        // moved on for each case, the new message is the last one stored.
        const size_t before = stored().size();
        type(page, QString::fromUtf8(c.typed));
        // The chip appears as soon as the text matches Ann's tags, before anything is sent.
        // Dismissing it gives the message back to the chosen speaker, and since the tags then have
        // no meaning they stay in the text.
        if (c.dismissProxy) {
            ASSERT_TRUE(page->composer()->proxyChip()->isVisibleTo(page)) << c.typed;
            EXPECT_EQ(page->composer()->proxyLabel()->toolTip(), QStringLiteral("Posting as Ann"));
            page->composer()->proxyDismissButton()->click();
            EXPECT_FALSE(page->composer()->proxyChip()->isVisibleTo(page));
        }
        pressEnter(page);
        waitIdle(page);
        const auto messages = stored();
        if (c.markdown == nullptr) {
            EXPECT_EQ(messages.size(), before) << c.typed;
            EXPECT_EQ(page->composer()->field()->toPlainText(), QString::fromUtf8(c.typed));
            continue;
        }
        ASSERT_EQ(messages.size(), before + 1) << c.typed;
        EXPECT_EQ(messages.back().body.text()->markdown, c.markdown) << c.typed;
        EXPECT_EQ(messages.back().authorMemberId, std::optional<std::string>(c.author)) << c.typed;
        EXPECT_TRUE(page->composer()->field()->toPlainText().isEmpty()) << c.typed;
    }
    // The dismissal ended with the send: the tags show their member again.
    type(page, QStringLiteral("[again]"));
    EXPECT_TRUE(page->composer()->proxyChip()->isVisibleTo(page));
    // With proxy authoring off no chip shows and the tags are posted as typed.
    clock.advance(10);
    // The field still holds "[again]" from above, so the chip has to go because the setting
    // changed, without anything being typed. The same text is then posted by Bo with its brackets.
    runTask(container->notifier(proxyTagAuthoringProvider).set(false));
    spinUntil([&] { return !page->composer()->proxyChip()->isVisibleTo(page); });
    EXPECT_FALSE(page->composer()->proxyChip()->isVisibleTo(page));
    pressEnter(page);
    waitIdle(page);
    EXPECT_EQ(stored().back().body.text()->markdown, "[again]");
    EXPECT_EQ(stored().back().authorMemberId, std::optional<std::string>("bo"));
}

TEST_F(SpacePageTest, ShiftEnterBreaksTheLineAndEnterSendsUnlessASendRuns) {
    SpacePage* page = open();
    type(page, QStringLiteral("one"));
    // setPlainText() leaves the cursor at the start of the text, so without this move the line
    // break and "two" would land in front of "one".
    page->composer()->field()->moveCursor(QTextCursor::End);
    pressEnter(page, Qt::ShiftModifier);
    QTest::keyClicks(page->composer()->field(), QStringLiteral("two"));
    EXPECT_EQ(page->composer()->field()->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_TRUE(stored().empty());
    pressEnter(page);
    waitIdle(page);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].body.text()->markdown, "one\ntwo");
    EXPECT_TRUE(page->composer()->sendButton()->isEnabled());

    // While a send runs, Enter is swallowed and the send button is off.
    SpaceComposer composer;
    int sends = 0;
    QObject::connect(&composer, &SpaceComposer::sendRequested, [&sends] { ++sends; });
    ComposerView view;
    view.sending = true;
    composer.setView(view);
    composer.field()->setPlainText(QStringLiteral("x"));
    // The field must still read exactly "x" afterwards: the key neither sends nor falls through to
    // the text edit as a line break. The later press uses Key_Enter, the key of the number pad,
    // which has to send just as Key_Return does.
    QTest::keyClick(composer.field(), Qt::Key_Return);
    EXPECT_EQ(sends, 0);
    EXPECT_EQ(composer.field()->toPlainText(), QStringLiteral("x"));
    EXPECT_FALSE(composer.sendButton()->isEnabled());
    view.sending = false;
    composer.setView(view);
    QTest::keyClick(composer.field(), Qt::Key_Enter);
    EXPECT_EQ(sends, 1);
}

TEST_F(SpacePageTest, ARefusedPostKeepsTheTextTheReplyTargetAndThePictures) {
    message("t1", 1000);
    message("t2", 1100);
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return page->messages().size() == 2; }));
    // In both cases the target is fine when it is chosen and changes before the send, so it is the
    // write that has to refuse. Whatever the reason, the user's text, target and picture must
    // still be there to try again.
    struct Case {
        const char* target;
        const char* name;
        Json targetChange;  // what happens to the target before the send; null: it is deleted
        QString sentence;
    };
    const Case cases[] = {
        {"t1", "target became a reply", Json{{"replyToId", "older"}},
         QStringLiteral("Replies are one level deep, cannot reply to a reply (target message "
                        "t1 is itself a reply).")},
        {"t2", "target deleted", Json(),
         QStringLiteral("Couldn't post the message — something went wrong. Try again.")},
    };
    for (const Case& c : cases) {
        for (const SpaceMessage& m : page->messages()) {
            if (m.id == c.target) page->setReplyTarget(m);
        }
        ASSERT_TRUE(page->replyTarget().has_value()) << c.name;
        page->addPendingAttachment("pic_1");
        // Counted before the target is touched, so the check after the send has to allow for the
        // deletion made here.
        const size_t before = stored().size();
        if (c.targetChange.is_null()) {
            storeA->deleteNode(c.target);
        } else {
            // upsertNode is given the full set of properties, so the current ones are read and
            // merged with the change. Writing the change alone would drop the space id and the
            // body.
            Json props = storeA->nodeById(c.target)->properties.json();
            props.update(c.targetChange);
            storeA->upsertNode(node(c.target, NodeType::SpaceMessage, props.dump()));
        }
        type(page, QStringLiteral("answer"));
        pressEnter(page);
        waitIdle(page);
        // Nothing may be added in either case. The first starts with 2 messages and keeps 2; the
        // second starts with 2 and ends with 1, the missing one being the target the test deleted
        // itself.
        EXPECT_EQ(stored().size(), before - (c.targetChange.is_null() ? 1 : 0)) << c.name;
        EXPECT_EQ(page->composer()->field()->toPlainText(), QStringLiteral("answer")) << c.name;
        ASSERT_TRUE(page->replyTarget().has_value()) << c.name;
        EXPECT_EQ(page->pendingAttachments(), std::vector<std::string>{"pic_1"}) << c.name;
        EXPECT_FALSE(snackText().isEmpty()) << c.name;
        if (c.targetChange.is_object()) {
            EXPECT_EQ(snackText(), c.sentence) << c.name;
        }
        // A refused post keeps these on purpose, so they have to be cleared by hand or the next
        // case would start with this one's picture and target.
        page->removePendingAttachment("pic_1");
        page->clearReplyTarget();
    }
}

TEST_F(SpacePageTest, TheSpeakerSheetSearchesAndClosingItKeepsTheSpeaker) {
    // Gives the search a member who matches by display name alone: "SHE" finds Cy through
    // "Sheriff" and Bo through "she/her", whatever the case of the letters, so the count reads 2
    // of 3.
    member("cy", R"({"name":"Cy","displayName":"Sheriff"})");
    SpacePage* page = open();
    page->composer()->speakerChip()->click();
    ASSERT_TRUE(spinUntil([&] { return page->speakerSheet() != nullptr; }));
    SpeakerPickerSheet* sheet = page->speakerSheet();
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("3/3"));
    sheet->searchField()->setText(QStringLiteral("SHE"));
    EXPECT_EQ(sheet->countLabel()->text(), QStringLiteral("2/3"));
    sheet->searchField()->setText(QStringLiteral("zzz"));
    EXPECT_TRUE(sheet->emptyText()->isVisibleTo(sheet));
    sheet->reject();
    spinUntil([&] { return page->speakerSheet() == nullptr; });
    EXPECT_EQ(page->currentSpeaker(), std::optional<std::string>("ann"));
    page->composer()->speakerChip()->click();
    ASSERT_TRUE(spinUntil([&] { return page->speakerSheet() != nullptr; }));
    page->speakerSheet()->searchField()->setText(QStringLiteral("she/her"));
    // The index counts the rows left by the search, not the full member list. Ann is first among
    // all the members, but with "she/her" typed the only row is Bo, so 0 picks Bo.
    page->speakerSheet()->choose(0);
    EXPECT_EQ(page->currentSpeaker(), std::optional<std::string>("bo"));
    EXPECT_EQ(page->composer()->speakerChip()->toolTip(),
              QStringLiteral("Speaking as Bo — tap to change"));
}

// A space or its messages that cannot be read say so in one sentence, instead of calling the
// space missing or loading for ever, and the page comes back once they read again.
TEST_F(SpacePageTest, AnUnreadableSpaceOrMessageSaysSoAndComesBack) {
    const struct Case {
        const char* name;
        // The cases hold functions, not finished changes, so building the table leaves the store
        // alone and each case spoils it only when its turn comes. The first case mends the space
        // again, which the second one needs to reach the thread.
        std::function<void()> spoil;
        std::function<void()> mend;
        const char* where;
        const char* says;
    } cases[] = {
        {"space",
         [&] {
             // The title is a number where a text is expected, so the node is there but can't be
             // read as a space. The page has to say that instead of treating the space as missing.
             storeA->upsertNode(
                 node("spc_1", NodeType::Space, R"({"kind":"chat","title":5,"createdAt":1})"));
         },
         [&] {
             storeA->upsertNode(node("spc_1", NodeType::Space,
                                     R"({"kind":"chat","title":"Lunch","createdAt":1})"));
         },
         "spaceNotFoundText", "Couldn't read this space"},
        {"messages", [&] { message("m_bad", 5, Json::object(), "{not json"); },
         [&] { message("m_bad", 5); }, "spaceMessagesError", "Couldn't read this space's messages"},
    };
    for (const Case& c : cases) {
        c.spoil();
        SpacePage* page = open();
        auto* line = page->findChild<QLabel*>(QString::fromLatin1(c.where));
        ASSERT_NE(line, nullptr) << c.name;
        ASSERT_TRUE(spinUntil([&] { return line->isVisibleTo(page); })) << c.name;
        EXPECT_TRUE(line->text().startsWith(QString::fromUtf8(c.says)))
            << c.name << ": " << line->text().toStdString();
        EXPECT_TRUE(line->text().contains(QStringLiteral("Nothing was changed")))
            << c.name << ": " << line->text().toStdString();
        // The page stays open while the store is mended, so coming back has to happen through the
        // notifier and not through opening the page anew.
        c.mend();
        notifier().flushNow();
        ASSERT_TRUE(spinUntil([&] {
            return std::string(page->shownState()) == "thread" && !line->isVisibleTo(page) &&
                   !page->thread()->isHidden() && page->thread()->isVisibleTo(page);
        })) << c.name;
        // The lines are found by name inside the page, and the next case must judge a page that
        // was opened while its own data was spoiled.
        delete page;
    }
}

TEST_F(SpacePageTest, PendingPicturesShowAsThumbnailsAndPostWithABlankText) {
    SpacePage* page = open();
    page->addPendingAttachment("pic_a");
    page->addPendingAttachment("pic_b");
    auto thumbs = page->composer()->findChildren<images::ui::AttachedImageThumbnail*>();
    ASSERT_EQ(thumbs.size(), 2);
    // The remove button takes that picture out.
    for (auto* t : thumbs) {
        if (t->pictureId() == "pic_a") t->removeButton()->click();
    }
    EXPECT_EQ(page->pendingAttachments(), std::vector<std::string>{"pic_b"});
    // Ann's tags with nothing between them would not post without a picture. With pic_b waiting
    // the message goes out with an empty text, and the tags still make Ann its author.
    type(page, QStringLiteral("[]"));  // only the tags: posts because a picture waits
    pressEnter(page);
    waitIdle(page);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].attachments, std::vector<std::string>{"pic_b"});
    EXPECT_EQ(stored()[0].body.text()->markdown, "");
    EXPECT_EQ(stored()[0].authorMemberId, std::optional<std::string>("ann"));
    EXPECT_TRUE(page->pendingAttachments().empty());
    // The posted message shows its picture box (no bytes stored: the broken-picture box).
    ASSERT_TRUE(spinUntil([&] { return !bubbles(page).empty(); }));
    auto pictures = bubbles(page)[0]->findChildren<MessageAttachmentImage*>();
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_FALSE(pictures[0]->hasPicture());
    EXPECT_EQ(pictures[0]->size(), QSize(180, 120));
}

// A picture kept here whose public copy could not be made waits to be sent, and the reason is
// said in words, without the failure's own name around them.
TEST_F(SpacePageTest, AnAttachedPictureWithoutAPublicCopySaysWhyPlainly) {
    (void)runTask(prefs->setBool("image_import.publish_public", true));
    pickedFile = root() + QStringLiteral("/picked.png");
    QImage picture(8, 8, QImage::Format_RGB32);
    // A real image file is needed, because the test goes the whole way from the picked path to a
    // stored picture and only the last step, the public upload, is to fail.
    picture.fill(qRgb(0, 120, 0));
    ASSERT_TRUE(picture.save(*pickedFile, "PNG"));
    SpacePage* page = open();
    page->composer()->findChild<QToolButton*>(QStringLiteral("spaceAttachButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return page->pendingAttachments().size() == 1; }));
    // Waited for on its own: the picture being attached and the notice about the upload are two
    // results, and the first must hold even though the upload behind the second failed.
    ASSERT_TRUE(spinUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_TRUE(
        snackText().startsWith(QStringLiteral("Attached on this device. Remote upload failed: ")))
        << snackText().toStdString();
    EXPECT_FALSE(snackText().contains(QStringLiteral("UploadException")))
        << snackText().toStdString();
    EXPECT_FALSE(snackText().contains(QLatin1Char('('))) << snackText().toStdString();
}

// A panel on another of the user's systems keeps a picture attached to its space in that
// system's picture store, where its message is, and shows it there once sent.
TEST_F(SpacePageTest, APictureAttachedInAPanelOfAnotherSystemStaysWithThatSystem) {
    storeB->upsertNode(
        node("spc_b", NodeType::Space, R"({"kind":"chat","title":"Garden","createdAt":1})"));
    pickedFile = root() + QStringLiteral("/picked.png");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(qRgb(30, 60, 170));  // a picture of its own: ids follow the bytes
    ASSERT_TRUE(picture.save(*pickedFile, "PNG"));
    // A child container that overrides only the viewed system. What is read through it about the
    // viewed system answers for system b, while the outer container keeps the active one.
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(systems::SystemId{b})});
    auto* host = new QWidget(window.get());
    // Done before the page is built below the host, so that the page finds the panel's container
    // from the start and not the window's.
    tambrel::ui::setContainerOf(host, &panel);
    auto* column = new QVBoxLayout(host);
    notifier().flushNow();
    auto* page = new SpacePage("spc_b", host);
    column->addWidget(page);
    host->resize(700, 800);
    host->show();
    ASSERT_TRUE(spinUntil([&] { return std::string(page->shownState()) != "loading"; }));
    page->composer()->findChild<QToolButton*>(QStringLiteral("spaceAttachButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return page->pendingAttachments().size() == 1; }));
    const std::string id = page->pendingAttachments()[0];
    // Lists the ids of the pictures held by one store, so the same question can be put to the
    // panel's store, which must hold the picture once, and to the active system's store, which
    // must not hold it.
    const auto idsIn = [&](const images::ImageStorePtr& store) {
        std::vector<std::string> ids;
        for (const images::ImageAsset& asset : runTask(store->listAssets()))
            ids.push_back(asset.id);
        return ids;
    };
    const std::vector<std::string> viewed = idsIn(panel.read(images::viewImageStoreProvider));
    EXPECT_EQ(std::count(viewed.begin(), viewed.end(), id), 1);
    const std::vector<std::string> active =
        idsIn(container->read(images::activeImageStoreProvider));
    EXPECT_EQ(std::count(active.begin(), active.end(), id), 0);
    // Enter with an empty field is enough here, since a waiting picture allows a message without
    // text.
    pressEnter(page);
    waitIdle(page);
    settle();
    ASSERT_TRUE(spinUntil([&] { return !bubbles(page).empty(); }));
    auto pictures = bubbles(page)[0]->findChildren<MessageAttachmentImage*>();
    ASSERT_EQ(pictures.size(), 1);
    // Here the bytes were really stored, so the bubble has to find and load them through the
    // panel's system. It is waited for because loading ends some time after the bubble appears.
    EXPECT_TRUE(spinUntil([&] { return pictures[0]->hasPicture(); }));
}

// A long name or message takes its one line (the quote in a bubble two), cut with an ellipsis,
// inside the chips' widths.
TEST_F(SpacePageTest, LongNamesAndQuotesAreCutWithAnEllipsis) {
    // Eighty times "word " makes 400 characters in one line, far more than two lines of a bubble
    // can hold in a page 700 wide.
    QString words;
    for (int i = 0; i < 80; ++i) words += QStringLiteral("word ");
    const std::string longName(60, 'N');
    // The proxy tag has a prefix and no suffix, so "{hello" is enough to match it. The same member
    // is also chosen as speaker, so one long name fills both the speaker chip and the proxy chip.
    member("long",
           Json{{"name", longName}, {"proxyTags", Json::array({{{"prefix", "{"}}})}}.dump());
    message("m1", 1, Json::object(),
            Json{{"kind", "text"}, {"markdown", words.toStdString()}}.dump());
    message("m2", 2, Json{{"replyToId", "m1"}});
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return page->messages().size() == 2; }));
    page->chooseSpeaker("long");
    // The same long message feeds two places: as the reply target it fills the banner above the
    // field, and as the target of m2 it fills the quote in that bubble.
    for (const SpaceMessage& m : page->messages()) {
        if (m.id == "m1") page->setReplyTarget(m);
    }
    type(page, QStringLiteral("{hello"));
    ASSERT_TRUE(spinUntil([&] { return bubble(page, "m2") != nullptr; }));
    // Lets pending layout work finish, because the checks below read widths, heights and the lines
    // that were really drawn.
    drainEvents();
    struct Case {
        const char* name;
        QWidget* holder;
        const char* label;
        int lines;
    };
    const Case cases[] = {
        {"speaker", page->composer()->speakerChip(), "spaceSpeakerName", 1},
        {"proxy", page->composer(), "spaceProxyText", 1},
        {"reply banner", page->composer()->replyBanner(), "spaceReplyText", 1},
        {"quote", bubble(page, "m2"), "spaceMessageQuote", 2},
    };
    for (const Case& c : cases) {
        // However long the text, it never asks for the width of its whole line.
        auto* plain = c.holder->findChild<QLabel*>(QString::fromLatin1(c.label));
        ASSERT_NE(plain, nullptr) << c.name;
        EXPECT_LT(plain->minimumSizeHint().width(), 100) << c.name;
        auto* label = qobject_cast<widgets::ElidedLabel*>(plain);
        ASSERT_NE(label, nullptr) << c.name;
        ASSERT_TRUE(label->isVisibleTo(page)) << c.name;
        const QStringList shown = label->shownLines();
        EXPECT_EQ(shown.size(), c.lines) << c.name;
        ASSERT_FALSE(shown.isEmpty()) << c.name;
        EXPECT_TRUE(shown.back().endsWith(QChar(0x2026)))
            << c.name << ": " << shown.back().toStdString();
    }
    EXPECT_LE(page->composer()->speakerChip()->width(), 200);
    // The bubble has the room of both lines of its quote.
    auto* quote = bubble(page, "m2")->findChild<QLabel*>(QStringLiteral("spaceMessageQuote"));
    // Counting two shown lines is not enough, as the label could be squeezed and its second line
    // cut off; so its height is compared with two line spacings of its own font.
    EXPECT_GE(quote->height(), 2 * quote->fontMetrics().lineSpacing());
}

TEST_F(SpacePageTest, ExpiredPollsCloseOnShowAndEveryMinuteUntilThePageCloses) {
    // The sweep runs when the page is shown and then every 60 s. The first poll is already due and
    // closes at once; the one due after 30 s closes at the tick at 60 s; the one due after 150 s
    // must still be open then.
    const int64_t now = clock.nowMs();
    const auto poll = [](int64_t closesAt) {
        return Json{{"kind", "poll"},
                    {"poll",
                     {{"question", "Q"},
                      {"options", Json::array()},
                      {"closed", false},
                      {"closesAt", closesAt}}}}
            .dump();
    };
    message("p_past", 1000, {}, poll(now - 1));
    message("p_soon", 1100, {}, poll(now + 30'000));
    message("p_late", 1200, {}, poll(now + 150'000));
    const auto closed = [&](const std::string& id) {
        for (const SpaceMessage& m : stored()) {
            if (m.id == id) return m.body.poll()->closed;
        }
        return false;
    };
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return closed("p_past"); }));
    EXPECT_FALSE(closed("p_soon"));
    EXPECT_TRUE(page->sweepScheduled());
    clock.advance(60'000);
    ASSERT_TRUE(spinUntil([&] { return closed("p_soon"); }));
    EXPECT_FALSE(closed("p_late"));
    // Fewer timers after the delete show that the page took its own timer along. The clock then
    // goes on to 180 s, past the 150 s of the last poll, which must stay open because no page is
    // left to close it.
    const size_t timers = clock.pendingTimers();
    delete page;
    EXPECT_LT(clock.pendingTimers(), timers);
    clock.advance(120'000);
    drainEvents();
    settle();
    EXPECT_FALSE(closed("p_late"));
}

TEST_F(SpacePageTest, DeletingTheSpaceAsksAndLeavesAndADeletionElsewhereShowsNotFound) {
    message("m1", 1000);
    SpacePage* page = open();
    // Leaving the page goes back in the router, so there has to be an entry above "/" to leave.
    // The page was built by hand and not by this push.
    router->push("/spaces/spc_1");
    EXPECT_EQ(page->menuEntries(), (QStringList{"Space access", "Delete space"}));
    // Started without waiting, because the task stays open until the question is answered and the
    // answer is given further down in this same test.
    startDetached(page->deleteSpace(), "test", "delete");
    QDialog* question = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        question = window->findChild<QDialog*>(QStringLiteral("deleteSpaceDialog"));
        return question && question->isVisible();
    }));
    question->findChild<QPushButton*>(QStringLiteral("deleteButton"))->click();
    ASSERT_TRUE(spinUntil([&] { return router->location() == "/"; }));
    settle();
    EXPECT_FALSE(spaceById(*storeA, "spc_1").has_value());

    // This space has an empty title, so the page must fall back to "Space". The deletion that
    // follows goes straight to the store, as a change from elsewhere would, and the open page has
    // to notice it.
    storeA->upsertNode(node("spc_2", NodeType::Space, R"({"kind":"chat","title":""})"));
    SpacePage* other = open("spc_2");
    EXPECT_EQ(other->titleLabel()->text(), QStringLiteral("Space"));
    storeA->deleteNode("spc_2");
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] { return std::string(other->shownState()) == "notFound"; }));
    EXPECT_STREQ(open("spc_404")->shownState(), "notFound");
}

TEST_F(SpacePageTest, TheAccessSheetIsOfferedForOwnSpacesAndSaysSharingIsNotThereYet) {
    // An ownerFriendId marks the space as a friend's, so the entry for its access is missing from
    // the menu and only deleting is left.
    storeA->upsertNode(
        node("spc_f", NodeType::Space, R"({"kind":"chat","title":"Theirs","ownerFriendId":"f9"})"));
    EXPECT_EQ(open("spc_f")->menuEntries(), QStringList{"Delete space"});
    SpacePage* page = open();
    QAction* access = page->findChild<QAction*>(QStringLiteral("spaceMenuAccess"));
    ASSERT_NE(access, nullptr);
    access->trigger();
    ASSERT_TRUE(spinUntil([&] { return page->accessSheet() != nullptr; }));
    SpaceAccessSheet* sheet = page->accessSheet();
    sheet->radio(SpaceVisibility::Hangout)->click();
    // No friends room yet: a plain sentence, not empty lists.
    EXPECT_TRUE(sheet->unavailableNotice()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->section("spaceAccessInvites"), nullptr);
    // Without a sharing service the sheet still saves the visibility and counts that as a success;
    // there are simply no lists to fill in.
    EXPECT_TRUE(runTask(sheet->save()));
    settle();
    EXPECT_EQ(spaceById(*storeA, "spc_1")->visibility, SpaceVisibility::Hangout);
}

// ---- Polls --------------------------------------------------------------------------------

class SpacePollTest : public SpacePageTest {
protected:
    // The graph saves, refused as a locked keyring refuses them while `keyringLocked` is set.
    std::vector<state::Override> moreOverrides() override {
        // The base overrides must be kept, and built first; leaving them out would drop the
        // service factories, the file picker and the sharing switch.
        std::vector<state::Override> out = SpacePageTest::moreOverrides();
        // Works on a copy of the file operations, so the rest keeps going to the test files and
        // only the save is wrapped. The old save is captured by the lambda before the member is
        // assigned, so the wrapper calls that one and not itself.
        auto ops = std::make_shared<systems::GraphFileOps>(*files.ops());
        ops->save = [this, save = ops->save](systems::StoreRef store,
                                             willow::WillowAddress address) -> QCoro::Task<void> {
            if (keyringLocked) {
                // The lock lasts for one save and then clears itself. A test can therefore read
                // the flag afterwards: false means that a save was really tried and refused.
                keyringLocked = false;
                throw KeyringLockedError("locked while testing");
            }
            auto saving = save(std::move(store), address);
            co_await std::move(saving);
        };
        out.push_back(systems::graphFileOpsProvider.overrideWithValue(
            std::shared_ptr<const systems::GraphFileOps>(std::move(ops))));
        return out;
    }
    static PollOption option(const std::string& id, const std::string& label,
                             std::optional<std::string> memberRef = std::nullopt) {
        return PollOption{id, label, std::move(memberRef)};
    }
    // Writes the poll in the stored form the app's own MessageBody makes, so a test doesn't have
    // to know how a poll looks as text.
    void pollMessage(const std::string& id, Poll poll, int64_t at = 1000) {
        message(id, at, {}, MessageBody::ofPoll(std::move(poll)).toStoredText());
    }
    // A vote is an edge from the message to the voter, with the option in its properties. Written
    // directly, it skips the rules of the card: a voter need not be a member, and one voter can be
    // given several options.
    void votes(const std::string& messageId, const std::string& optionId,
               const std::vector<std::string>& voters) {
        for (const std::string& voter : voters) {
            storeA->upsertEdge(edge("edge_vote_" + messageId + "_" + voter + "_" + optionId,
                                    messageId, voter, EdgeType::VotedBy,
                                    Json{{"optionId", optionId}}.dump()));
        }
    }
    // The card of the message once its votes are shown (bubbles are built again on changes).
    PollCard* card(SpacePage* page, const std::string& id) {
        // Set anew on each try, so a card found before a rebuild is never handed out after it. The
        // result may go stale with the next change, which is why the tests call card() again
        // instead of keeping it.
        PollCard* found = nullptr;
        until([&] {
            SpaceMessageBubble* row = bubble(page, id);
            found = row ? row->pollCard() : nullptr;
            return found && std::string(found->shownState()) == "votes";
        });
        return found;
    }
    // Runs the event loop, letting writes reach the providers, until `done` holds.
    bool until(const std::function<bool()>& done) {
        return spinUntil([&] {
            settle();
            return done();
        });
    }
    std::optional<Poll> storedPoll(const std::string& id) {
        for (const SpaceMessage& m : stored()) {
            if (m.id == id && m.body.poll()) return *m.body.poll();
        }
        return std::nullopt;
    }
    std::vector<SpaceMessage> storedPolls() {
        std::vector<SpaceMessage> out;
        for (const SpaceMessage& m : stored()) {
            if (m.body.poll()) out.push_back(m);
        }
        return out;
    }
    // Option label -> (count, mine, winner, enabled) as the card shows them.
    struct Shown {
        int count;
        bool mine;
        bool winner;
        bool enabled;
        bool operator==(const Shown&) const = default;
    };
    // Keyed by the label, so comparisons don't depend on the order of the rows. Two options with
    // the same label would fall together, so the tests give each option its own.
    std::map<std::string, Shown> shown(PollCard* c) {
        std::map<std::string, Shown> out;
        for (PollOptionRow* row : c->rows()) {
            out[row->option().label] = {row->count(), row->isMine(), row->isWinner(),
                                        row->isEnabled()};
        }
        return out;
    }
    // Settles first, because closing a poll changes the front after the poll itself has been
    // written, and the answer has to include that.
    std::vector<std::string> fronterIds() {
        settle();
        std::vector<std::string> out;
        for (const graph::Member& m : runTask(container->future(fronts::currentFrontersProvider)))
            out.push_back(m.id);
        return out;
    }
    bool keyringLocked = false;

    // Gives nullptr when the click opened nothing; tests that look into the dialog assert on that
    // first. When it did open, it is waited for until it can be seen, so that mouse clicks reach
    // its controls.
    NewPollDialog* openDialog(SpacePage* page) {
        QTest::mouseClick(page->newPollButton(), Qt::LeftButton);
        NewPollDialog* dialog = page->newPollDialog();
        if (dialog) until([&] { return dialog->isVisible(); });
        return dialog;
    }
};

TEST_F(SpacePollTest, TheNewPollButtonMakesAFronterPickerPollOfThePickedMembers) {
    SpacePage* page = open();
    page->chooseSpeaker("bo");
    EXPECT_EQ(page->newPollButton()->toolTip(), QStringLiteral("New poll"));
    NewPollDialog* dialog = openDialog(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New poll"));
    EXPECT_EQ(dialog->promptField()->text(), QStringLiteral("Who should front?"));
    EXPECT_TRUE(dialog->fronterPickerSwitch()->isChecked());
    EXPECT_FALSE(dialog->coFrontSwitch()->isChecked());
    // Several winners are co-fronters only in a fronter picker.
    EXPECT_EQ(dialog->coFrontLabel()->text(), QStringLiteral("Allow co-front winners"));
    dialog->fronterPickerSwitch()->click();
    EXPECT_EQ(dialog->coFrontLabel()->text(), QStringLiteral("Allow several winners"));
    EXPECT_EQ(dialog->coFrontSwitch()->accessibleName(), QStringLiteral("Allow several winners"));
    dialog->fronterPickerSwitch()->click();
    EXPECT_EQ(dialog->coFrontLabel()->text(), QStringLiteral("Allow co-front winners"));
    EXPECT_TRUE(dialog->fronterPickerSwitch()->isChecked());
    EXPECT_TRUE(dialog->closingField()->text().isEmpty());
    EXPECT_EQ(dialog->closingField()->placeholderText(), QStringLiteral("Optional"));
    // The free-text options wait, prefilled, for the picker to be turned off.
    EXPECT_FALSE(dialog->optionsField()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->optionsField()->toPlainText(), QStringLiteral("Option one\nOption two"));
    EXPECT_TRUE(dialog->memberChips().empty());
    EXPECT_EQ(dialog->pickButton()->text(), QStringLiteral("Pick members"));

    // Bo ticked before Ann: the chips still follow the member list.
    QTest::mouseClick(dialog->pickButton(), Qt::LeftButton);
    widgets::MemberPickerSheet* sheet = dialog->pickerSheet();
    ASSERT_NE(sheet, nullptr);
    for (const char* id : {"bo", "ann"}) {
        for (int i = 0; i < sheet->list()->count(); ++i) {
            // The rows carry the member id as their user data, so the rows are found by id and not
            // by the name shown or by their place.
            if (sheet->list()->item(i)->data(Qt::UserRole).toString() == QLatin1String(id)) {
                sheet->list()->item(i)->setCheckState(Qt::Checked);
            }
        }
    }
    sheet->actionButton()->click();
    ASSERT_TRUE(until([&] { return dialog->memberChips().size() == 2; }));
    const auto chipNames = [&] {
        QStringList out;
        for (QWidget* chip : dialog->memberChips()) {
            out << chip->findChild<QLabel*>(QStringLiteral("newPollMemberName"))->text();
        }
        return out;
    };
    EXPECT_EQ(chipNames(), (QStringList{"Ann", "Bo"}));
    ASSERT_NE(dialog->pickButton(), nullptr);
    EXPECT_EQ(dialog->pickButton()->text(), QStringLiteral("Add more"));
    // The picker offers only who is not picked yet.
    QTest::mouseClick(dialog->pickButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return dialog->pickerSheet() != nullptr; }));
    // There are two members and both are picked, so nobody is left to offer. Closing this empty
    // picker must not lose the two chips.
    EXPECT_EQ(dialog->pickerSheet()->list()->count(), 0);
    dialog->pickerSheet()->reject();
    ASSERT_TRUE(until([&] { return dialog->pickerSheet() == nullptr; }));
    EXPECT_EQ(chipNames(), (QStringList{"Ann", "Bo"}));
    // Ann's chip is taken away again.
    QTest::mouseClick(
        dialog->memberChips()[0]->findChild<QToolButton*>(QStringLiteral("newPollMemberRemove")),
        Qt::LeftButton);
    ASSERT_TRUE(until([&] { return dialog->memberChips().size() == 1; }));
    EXPECT_EQ(chipNames(), QStringList{"Bo"});

    QTest::keyClicks(dialog->closingField(), QStringLiteral("30"));
    QTest::mouseClick(dialog->coFrontSwitch(), Qt::LeftButton);
    // The test clock stands still until it is advanced, so the time read here is also the time of
    // the post. The option id, opt_<time>_0, and the closing time, 30 minutes or 1,800,000 ms
    // later, are checked against it exactly.
    const int64_t postedAt = clock.nowMs();
    QTest::mouseClick(dialog->postButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return storedPolls().size() == 1; }));
    const SpaceMessage posted = storedPolls()[0];
    const Poll& poll = *posted.body.poll();
    EXPECT_EQ(posted.authorMemberId, std::optional<std::string>("bo"));
    EXPECT_EQ(poll.question, "Who should front?");
    EXPECT_EQ(poll.kind, PollKind::FronterPicker);
    EXPECT_TRUE(poll.multiSelect);
    EXPECT_FALSE(poll.closed);
    const std::string t = std::to_string(postedAt);
    // Ann was removed before posting, so Bo is option 0. A picked member gives the option both its
    // label, the name, and its member reference, the id that puts the winner in front later.
    EXPECT_EQ(poll.options, (std::vector<PollOption>{option("opt_" + t + "_0", "Bo", "bo")}));
    ASSERT_TRUE(poll.closesAt.has_value());
    EXPECT_EQ(graph::epochMsOf(*poll.closesAt), postedAt + 30 * 60'000);

    // The bubble holds its card.
    PollCard* shownCard = card(page, posted.id);
    ASSERT_NE(shownCard, nullptr);
    EXPECT_EQ(shownCard->header()->text(), QStringLiteral("Who should front?"));
    EXPECT_EQ(shownCard->badges(), (QStringList{"front", "multi"}));
    EXPECT_EQ(shownCard->statusLabel()->text(), QStringLiteral("Closes in 30m"));
    EXPECT_EQ(shown(shownCard), (std::map<std::string, Shown>{{"Bo", {0, false, false, true}}}));
}

TEST_F(SpacePollTest, TheDialogPostsFreeTextOptionsAndNothingWithoutAnOption) {
    struct Case {
        const char* name;
        bool picker;          // the fronter picker left on, nobody picked
        const char* options;  // typed with the picker off
        const char* minutes;
        bool cancel;
        std::vector<std::string> labels;  // empty: nothing posted
        bool closes;
    };
    // A case with no labels must post nothing and say nothing. The minutes show that a blank, a
    // word and 0 all mean that the poll has no closing time.
    const Case cases[] = {
        {"lines kept, blanks skipped", false, " a \n\n   \nb", "0", false, {"a", "b"}, false},
        {"a word is no closing time", false, "soup", "soon", false, {"soup"}, false},
        {"no line with text", false, "\n  \n", "", false, {}, false},
        {"picker without members", true, "", "5", false, {}, false},
        {"cancelled", false, "a", "", true, {}, false},
    };
    SpacePage* page = open();
    for (const Case& c : cases) {
        // Message and option ids are made from the time, so each case needs a time of its own.
        clock.advance(1000);
        const size_t before = storedPolls().size();
        NewPollDialog* dialog = openDialog(page);
        ASSERT_NE(dialog, nullptr) << c.name;
        if (!c.picker) {
            QTest::mouseClick(dialog->fronterPickerSwitch(), Qt::LeftButton);
            EXPECT_TRUE(dialog->optionsField()->isVisibleTo(dialog)) << c.name;
            EXPECT_FALSE(dialog->pickButton()->isVisibleTo(dialog)) << c.name;
            EXPECT_EQ(dialog->optionsField()->placeholderText(),
                      QStringLiteral("One option per line"));
            dialog->optionsField()->setPlainText(QString::fromUtf8(c.options));
        }
        dialog->promptField()->setText(QStringLiteral("  Lunch?  "));
        dialog->closingField()->setText(QString::fromUtf8(c.minutes));
        QTest::mouseClick(c.cancel ? dialog->cancelButton() : dialog->postButton(), Qt::LeftButton);
        // The dialog closes in every one of these cases, whether or not a poll comes out of it.
        ASSERT_TRUE(until([&] { return page->newPollDialog() == nullptr; })) << c.name;
        settle();
        if (c.labels.empty()) {
            EXPECT_EQ(storedPolls().size(), before) << c.name;
            EXPECT_TRUE(snackText().isEmpty()) << c.name;
            continue;
        }
        ASSERT_TRUE(until([&] { return storedPolls().size() == before + 1; })) << c.name;
        const Poll poll = *storedPolls().back().body.poll();
        EXPECT_EQ(poll.question, "Lunch?") << c.name;
        EXPECT_EQ(poll.kind, PollKind::Generic) << c.name;
        std::vector<std::string> labels;
        // The numbers in the ids count the options that were kept, not the lines typed. In the
        // first case "b" stands on the fourth line, but it is the second option and ends in _1.
        for (size_t j = 0; j < poll.options.size(); ++j) {
            labels.push_back(poll.options[j].label);
            EXPECT_EQ(poll.options[j].id,
                      "opt_" + std::to_string(clock.nowMs()) + "_" + std::to_string(j));
            EXPECT_FALSE(poll.options[j].memberRef.has_value());
        }
        EXPECT_EQ(labels, c.labels) << c.name;
        EXPECT_EQ(poll.closesAt.has_value(), c.closes) << c.name;
    }
}

TEST_F(SpacePollTest, TheCardVotesAsTheSpeakerAndShowsTheWinnersOnceClosed) {
    Poll poll;
    poll.question = "";
    poll.options = {option("o_a", "Soup"), option("o_b", "Salad"), option("o_c", "Bread")};
    pollMessage("p", poll);
    // One vote is there before Ann comes in, by someone who is not even a member. So Salad starts
    // at 1, and the counts below tell Ann's own vote from the rest.
    votes("p", "o_b", {"cy"});
    SpacePage* page = open();
    page->chooseSpeaker("ann");
    PollCard* c = card(page, "p");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->header()->text(), QStringLiteral("Poll"));
    EXPECT_TRUE(c->badges().isEmpty());
    EXPECT_EQ(c->statusLabel()->text(), QStringLiteral("Open"));
    // Looks the card up on every click, since each recorded vote may have rebuilt it.
    const auto clickRow = [&](const std::string& label) {
        for (PollOptionRow* row : card(page, "p")->rows()) {
            if (row->option().label == label) QTest::mouseClick(row, Qt::LeftButton);
        }
    };
    const auto counts = [&] {
        std::map<std::string, int> out;
        for (const auto& [label, row] : shown(card(page, "p"))) out[label] = row.count;
        return out;
    };
    // A vote, a move to another option, and the same option again.
    clickRow("Soup");
    ASSERT_TRUE(until([&] { return counts()["Soup"] == 1; }));
    EXPECT_TRUE(shown(card(page, "p"))["Soup"].mine);
    clickRow("Salad");
    ASSERT_TRUE(until([&] { return counts()["Salad"] == 2; }));
    EXPECT_EQ(counts()["Soup"], 0);
    clickRow("Salad");
    // The repeated vote should change nothing, so there is no new state to wait for; the settle
    // gives a wrong change the chance to appear.
    settle();
    EXPECT_EQ(counts(), (std::map<std::string, int>{{"Bread", 0}, {"Salad", 2}, {"Soup", 0}}));
    EXPECT_EQ(pollVotesOf(*storeA, "p"), (PollVotes{{"o_b", {"ann", "cy"}}}));
    // Each row's bar is its share of all votes.
    for (PollOptionRow* row : card(page, "p")->rows()) {
        // Both votes are on Salad, so its share is 2 of 2 and the others have 0 of 2.
        EXPECT_DOUBLE_EQ(row->share(), row->option().label == "Salad" ? 1.0 : 0.0);
    }

    ASSERT_NE(card(page, "p")->closeButton(), nullptr);
    EXPECT_EQ(card(page, "p")->closeButton()->text(), QStringLiteral("Close"));
    QTest::mouseClick(card(page, "p")->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(until([&] {
        PollCard* now = card(page, "p");
        return now && now->statusLabel()->text() == QStringLiteral("Closed");
    }));
    EXPECT_TRUE(storedPoll("p")->closed);
    c = card(page, "p");
    EXPECT_EQ(c->closeButton(), nullptr);
    EXPECT_EQ(shown(c), (std::map<std::string, Shown>{{"Bread", {0, false, false, false}},
                                                      {"Salad", {2, true, true, false}},
                                                      {"Soup", {0, false, false, false}}}));
    // A closed poll takes no vote.
    clickRow("Soup");
    settle();
    // Checked in the store and not just on the card, so a vote that was written but not shown
    // would be caught too.
    EXPECT_EQ(pollVotesOf(*storeA, "p"), (PollVotes{{"o_b", {"ann", "cy"}}}));
}

TEST_F(SpacePollTest, WithNobodyToSpeakTheOptionsCannotBeTapped) {
    Poll poll;
    poll.question = "Q";
    poll.options = {option("o_a", "A")};
    SpaceMessage m;
    m.id = "p";
    m.spaceId = "spc_1";
    m.body = MessageBody::ofPoll(poll);
    int voted = 0;
    // The context is left without a speaker, which a page with members would not do; so the bubble
    // is built directly. The vote action is set all the same, so a count of 0 means that the row
    // held the click back and not that nobody was listening.
    BubbleContext context;
    context.pollActions.vote = [&voted](const std::string&, const std::string&) { ++voted; };
    notifier().flushNow();
    auto* shownBubble = new SpaceMessageBubble(m, context, window.get());
    shownBubble->show();
    PollCard* shownCard = shownBubble->pollCard();
    ASSERT_TRUE(until([&] { return std::string(shownCard->shownState()) == "votes"; }));
    ASSERT_EQ(shownCard->rows().size(), 1u);
    PollOptionRow* row = shownCard->rows()[0];
    EXPECT_FALSE(row->isEnabled());
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(voted, 0);
    EXPECT_EQ(shownBubble->authorText(), QStringLiteral("System"));
}

TEST_F(SpacePollTest, ClosingAFronterPickerPollPutsItsWinnersInFront) {
    member("cy", R"({"name":"Cy"})");
    member("dee", R"({"name":"Dee"})");
    // Cy's option comes first but has 1 vote, while Ann and Bo have 2 each. A single choice goes
    // to Ann, the earlier of the two in the list of options; with several winners allowed both
    // come in front, in that same order.
    struct Case {
        const char* name;
        bool multiSelect;
        bool withVotes;
        std::vector<std::string> fronters;
    };
    const Case cases[] = {
        {"single choice tie: the first winner alone", false, true, {"ann"}},
        {"co-front: every winner, in option order", true, true, {"ann", "bo"}},
        {"no votes: no front change", false, false, {}},
    };
    SpacePage* page = open();
    int n = 0;
    // The cases build on each other: the last one starts with Ann and Bo in front from the case
    // before, so "no front change" is checked against a front that isn't empty.
    for (const Case& c : cases) {
        const std::string id = "p" + std::to_string(++n);
        Poll poll;
        poll.question = "Who should front?";
        poll.kind = PollKind::FronterPicker;
        poll.multiSelect = c.multiSelect;
        poll.options = {option("o_cy", "Cy", "cy"), option("o_ann", "Ann", "ann"),
                        option("o_bo", "Bo", "bo")};
        pollMessage(id, poll, 1000 + n);
        if (c.withVotes) {
            // Dee is given two votes, which the card itself would not allow; it is a short way to
            // a tie in which the first option is not a winner.
            votes(id, "o_cy", {"dee"});
            votes(id, "o_ann", {"cy", "bo"});
            votes(id, "o_bo", {"ann", "dee"});
        }
        notifier().flushNow();
        const std::vector<std::string> before = fronterIds();
        PollCard* shownCard = card(page, id);
        ASSERT_NE(shownCard, nullptr) << c.name;
        QTest::mouseClick(shownCard->closeButton(), Qt::LeftButton);
        ASSERT_TRUE(until([&] { return storedPoll(id) && storedPoll(id)->closed; })) << c.name;
        settle();
        EXPECT_EQ(fronterIds(), c.fronters.empty() ? before : c.fronters) << c.name;
        EXPECT_TRUE(snackText().isEmpty()) << c.name;
    }
}

TEST_F(SpacePollTest, AFailedSaveOfAPollSaysSoOnScreen) {
    Poll poll;
    poll.question = "Q";
    poll.options = {option("o_a", "A", "ann"), option("o_b", "B", "bo")};
    poll.kind = PollKind::FronterPicker;
    pollMessage("p", poll);
    SpacePage* page = open();
    page->chooseSpeaker("ann");
    ASSERT_NE(card(page, "p"), nullptr);
    // Turning the picker off is enough to have something to post, because the free-text options
    // are already filled in with two lines.
    const auto post = [&] {
        NewPollDialog* dialog = openDialog(page);
        QTest::mouseClick(dialog->fronterPickerSwitch(), Qt::LeftButton);
        QTest::mouseClick(dialog->postButton(), Qt::LeftButton);
    };
    const auto voteFirst = [&] { QTest::mouseClick(card(page, "p")->rows()[0], Qt::LeftButton); };
    const auto close = [&] { QTest::mouseClick(card(page, "p")->closeButton(), Qt::LeftButton); };
    constexpr const char* kDisk = "this device wouldn't let us read or write that file.";
    constexpr const char* kLocked =
        "the system keyring is locked, so Tambrel can't reach the keys that protect your data, "
        "and nothing new can be saved. Your data is safe: unlock the keyring (it takes your "
        "login password), then try again.";
    struct Case {
        const char* name;
        bool locked;  // else the disk refuses
        std::function<void()> act;
        const char* action;
        const char* reason;
    };
    const Case cases[] = {
        {"post, keyring locked", true, post, "post the poll", kLocked},
        {"post, disk", false, post, "post the poll", kDisk},
        {"vote, keyring locked", true, voteFirst, "record the vote", kLocked},
        {"close, disk", false, close, "close the poll", kDisk},
    };
    for (const Case& c : cases) {
        // The snack bar of the case before has to be gone first, or the wait for a message would
        // end at once with the old sentence.
        snacks->hideCurrent();
        until([&] { return snackText().isEmpty(); });
        (c.locked ? keyringLocked : files.failNext) = true;
        c.act();
        ASSERT_TRUE(until([&] { return !snackText().isEmpty(); })) << c.name;
        EXPECT_EQ(snackText(), QStringLiteral("Couldn't %1 — %2")
                                   .arg(QString::fromUtf8(c.action), QString::fromUtf8(c.reason)))
            << c.name;
        // Each refusal works once, so both flags must be down again: the save was tried and
        // refused by this action, and nothing is left over to spoil the next case.
        EXPECT_FALSE(keyringLocked || files.failNext) << c.name;
    }
}

TEST_F(SpacePollTest, AnExpiredPollClosesOnTheTimerAndTheStatusFollowsTheClock) {
    Poll poll;
    poll.question = "Q";
    poll.kind = PollKind::FronterPicker;
    poll.options = {option("o_bo", "Bo", "bo")};
    // 90 s are left at first, which is shown as full minutes, so "1m". After the first tick 30 s
    // are left, less than a minute, and the poll stays open; the second tick, at 120 s, is past
    // the time and closes it.
    poll.closesAt = graph::instantFromEpochMs(clock.nowMs() + 90'000);
    pollMessage("p", poll);
    votes("p", "o_bo", {"ann"});
    SpacePage* page = open();
    ASSERT_NE(card(page, "p"), nullptr);
    EXPECT_EQ(card(page, "p")->statusLabel()->text(), QStringLiteral("Closes in 1m"));
    // Nothing is written at this tick: the page reads the status again by itself.
    clock.advance(60'000);
    ASSERT_TRUE(spinUntil([&] {
        SpaceMessageBubble* row = bubble(page, "p");
        return row &&
               row->pollCard()->statusLabel()->text() == QStringLiteral("Closes in under a minute");
    }));
    EXPECT_FALSE(storedPoll("p")->closed);
    clock.advance(60'000);
    ASSERT_TRUE(
        until([&] { return card(page, "p")->statusLabel()->text() == QStringLiteral("Closed"); }));
    EXPECT_TRUE(storedPoll("p")->closed);
    // A poll closed by the timer puts its winner in front just as one closed by its button does:
    // Bo has the only vote.
    EXPECT_EQ(fronterIds(), std::vector<std::string>{"bo"});
}

TEST_F(SpacePollTest, ASweepThatCannotSaveSaysSoOnceUntilOneGetsThrough) {
    const int64_t now = clock.nowMs();
    // The closing times lie 60 s apart, at 30, 90, 150 and 210 s, and the ticks come at 60, 120,
    // 180 and 240 s. So each step of the loop below has exactly one newly expired poll.
    for (const auto& [id, in] : {std::pair{"p1", 30'000}, std::pair{"p2", 90'000},
                                 std::pair{"p3", 150'000}, std::pair{"p4", 210'000}}) {
        Poll poll;
        poll.question = id;
        poll.options = {option("o", "A")};
        poll.closesAt = graph::instantFromEpochMs(now + in);
        pollMessage(id, poll);
    }
    SpacePage* page = open();
    ASSERT_NE(card(page, "p1"), nullptr);
    const QString sentence = QStringLiteral(
        "Couldn't close the expired polls — the system keyring is locked, so Tambrel can't reach "
        "the keys that protect your data, and nothing new can be saved. Your data is safe: unlock "
        "the keyring (it takes your login password), then try again.");
    struct Step {
        bool locked;
        const char* due;
        bool said;
    };
    // p1 fails and is said; p2 fails again unsaid; p3 gets through; p4 fails and is said.
    for (const Step& step : {Step{true, "p1", true}, Step{true, "p2", false},
                             Step{false, "p3", false}, Step{true, "p4", true}}) {
        snacks->hideCurrent();
        until([&] { return snackText().isEmpty(); });
        keyringLocked = step.locked;
        clock.advance(60'000);
        // The poll reads as closed in the store even in the steps where the save is refused, so
        // the same wait fits all four. What differs is whether the refusal is said on screen.
        ASSERT_TRUE(until([&] { return storedPoll(step.due)->closed; })) << step.due;
        settle();
        EXPECT_EQ(snackText(), step.said ? sentence : QString()) << step.due;
        // For the silent failure of p2 this is the proof that a save was tried at all; the empty
        // snack bar alone could also mean that nothing happened.
        EXPECT_FALSE(keyringLocked) << step.due;
    }
}

class SpaceAccessSheetTest : public SpacePageTest {
protected:
    void SetUp() override {
        // Has to come before the base SetUp, which is when the sharing override is either added or
        // left out.
        withSharing = true;
        SpacePageTest::SetUp();
        // Replaces the plain spc_1 of the base with one that already allows something: one bucket,
        // the knock of the active friend f1 and that of f_gone, whom the fake doesn't list. Tests
        // use these to see what a save keeps.
        storeA->upsertNode(node(
            "spc_1", NodeType::Space,
            R"({"kind":"chat","title":"Lunch","visibility":"hangout","privacyBucketIds":["friends"],
                "knockRequests":{"f1":5,"f_gone":6}})"));
        notifier().flushNow();
    }
    // The sheet starts from the space as it is stored at this moment and not from a page, so the
    // space must still exist when this is called. Later changes to the store can then be made
    // behind the open sheet.
    SpaceAccessSheet* openSheet() {
        auto space = spaceById(*storeA, "spc_1");
        auto* sheet = new SpaceAccessSheet(*container, *space, window.get());
        sheet->show();
        return sheet;
    }
    QStringList sectionNames(SpaceAccessSheet* sheet) {
        QStringList out;
        for (const char* name : {"spaceAccessBuckets", "spaceAccessInvites", "spaceAccessKnocks",
                                 "spaceAccessApproved"}) {
            // Cuts off the 11 letters of "spaceAccess", so "spaceAccessKnocks" is compared as
            // "Knocks".
            if (sheet->section(name)) out << QString::fromLatin1(name).mid(11);
        }
        return out;
    }
};

TEST_F(SpaceAccessSheetTest, SectionsFollowTheVisibilityAndKnocksMoveOnApproval) {
    SpaceAccessSheet* sheet = openSheet();
    EXPECT_FALSE(sheet->unavailableNotice()->isVisibleTo(sheet));
    EXPECT_EQ(sectionNames(sheet), (QStringList{"Buckets", "Invites", "Knocks"}));
    // Only active friends are listed: the knock of a friend who is not stays unseen.
    QWidget* knocks = sheet->section("spaceAccessKnocks");
    ASSERT_EQ(knocks->findChildren<QPushButton*>(QStringLiteral("spaceAccessApprove")).size(), 1);
    // Approving moves f1 in the draft only; the Approved section appears at once because the sheet
    // shows the draft, while the store still has no approved friend until a save.
    knocks->findChildren<QPushButton*>(QStringLiteral("spaceAccessApprove"))[0]->click();
    EXPECT_EQ(sectionNames(sheet), (QStringList{"Buckets", "Invites", "Knocks", "Approved"}));
    EXPECT_EQ(sheet->draft().approvedFriendIds, std::vector<std::string>{"f1"});
    sheet->radio(SpaceVisibility::Public)->click();
    EXPECT_EQ(sectionNames(sheet), (QStringList{"Buckets", "Invites"}));
    sheet->radio(SpaceVisibility::Private)->click();
    EXPECT_EQ(sectionNames(sheet), (QStringList{"Invites"}));
    sheet->radio(SpaceVisibility::Local)->click();
    EXPECT_TRUE(sectionNames(sheet).isEmpty());
    // Cancel leaves the space as it was.
    sheet->cancelButton()->click();
    settle();
    EXPECT_EQ(spaceById(*storeA, "spc_1")->approvedFriendIds, std::vector<std::string>{});

    // Saved as local: every hidden section is kept, the knock of the other friend too.
    SpaceAccessSheet* again = openSheet();
    // Approve first and go local second: the approval has to survive although its section is
    // hidden by the time the sheet is saved.
    again->section("spaceAccessKnocks")
        ->findChildren<QPushButton*>(QStringLiteral("spaceAccessApprove"))[0]
        ->click();
    again->radio(SpaceVisibility::Local)->click();
    EXPECT_TRUE(runTask(again->save()));
    settle();
    // The sheet has gone; the window says the change was kept.
    EXPECT_EQ(snackText(), QStringLiteral("Space access saved."));
    const auto space = spaceById(*storeA, "spc_1");
    EXPECT_EQ(space->visibility, SpaceVisibility::Local);
    EXPECT_FALSE(space->sharedWithFriends);
    EXPECT_EQ(space->approvedFriendIds, std::vector<std::string>{"f1"});
    // The knock of f1 is gone because it was approved. The one of f_gone was never shown, and a
    // save must not drop what the sheet couldn't show.
    EXPECT_EQ(space->knockRequests, (std::map<std::string, int64_t>{{"f_gone", 6}}));
    // Counts both sheets of this test, so the 1 also shows that the cancelled one sent nothing to
    // friends.
    EXPECT_EQ(sharing->republished, 1);
}

TEST_F(SpaceAccessSheetTest, AFailedWriteAndAFailedRepublishSayDifferentThings) {
    struct Case {
        const char* name;
        bool deleteSpace;
        bool failRepublish;
        const char* sentence;
        int republished;
    };
    const Case cases[] = {
        {"republish failed", false, true,
         "Saved permissions may still need to reach friends: the sync server did not answer", 1},
        {"write refused", true, false,
         "Couldn't save space access — Only the space owner can change entry permissions.", 0},
    };
    // The space goes in the last case.
    for (const Case& c : cases) {
        sharing->republished = 0;
        sharing->failRepublish = c.failRepublish;
        SpaceAccessSheet* sheet = openSheet();
        sheet->radio(SpaceVisibility::Private)->click();
        // Deleted after the sheet was opened, so the draft is still whole and the write itself has
        // to refuse. The republish comes after the write, so it must not be reached: 0 against the
        // 1 of the other case.
        if (c.deleteSpace) storeA->deleteNode("spc_1");
        // False in both cases, although the first one did store the new visibility. The result
        // says whether everything went through; the message on the sheet says which half did not,
        // and the sheet stays open with its save button on for another try.
        EXPECT_FALSE(runTask(sheet->save())) << c.name;
        EXPECT_TRUE(sheet->isVisible()) << c.name;
        EXPECT_EQ(sheet->messageLabel()->text(), QString::fromUtf8(c.sentence)) << c.name;
        EXPECT_TRUE(sheet->saveButton()->isEnabled()) << c.name;
        EXPECT_EQ(sharing->republished, c.republished) << c.name;
        if (!c.deleteSpace) {
            settle();
            EXPECT_EQ(spaceById(*storeA, "spc_1")->visibility, SpaceVisibility::Private);
        }
        sheet->reject();
    }
}

// Friends that cannot be read are said so, not shown as nobody; a save keeps what the space
// already allowed.
TEST_F(SpaceAccessSheetTest, ListsThatCannotBeReadAreSaidAndKept) {
    // Set before the sheet is opened, since the sheet's first look at the lists is what has to
    // fail.
    sharing->failLists = true;
    SpaceAccessSheet* sheet = openSheet();
    EXPECT_TRUE(sheet->unavailableNotice()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->unavailableNotice()->text().startsWith(
        QStringLiteral("Your friends and privacy buckets could not be read just now")));
    EXPECT_EQ(sheet->section("spaceAccessBuckets"), nullptr);
    EXPECT_EQ(sheet->section("spaceAccessKnocks"), nullptr);
    sheet->radio(SpaceVisibility::Private)->click();
    EXPECT_TRUE(runTask(sheet->save()));
    settle();
    const auto space = spaceById(*storeA, "spc_1");
    EXPECT_EQ(space->visibility, SpaceVisibility::Private);
    // The sheet could show neither buckets nor knocks, and an empty list on screen must not be
    // saved as an empty list: both come back as they were, the knock of f1 included.
    EXPECT_EQ(space->privacyBucketIds, std::vector<std::string>{"friends"});
    EXPECT_EQ(space->knockRequests, (std::map<std::string, int64_t>{{"f1", 5}, {"f_gone", 6}}));
}

// A panel on another of the user's systems: the active system's buckets and friends are not
// offered for its space, and its save keeps what the space allowed and republishes nothing.
TEST_F(SpaceAccessSheetTest, APanelOfAnotherSystemListsNoneOfTheActiveSystemsSharing) {
    storeB->upsertNode(
        node("spc_b", NodeType::Space,
             R"({"kind":"chat","title":"Garden","visibility":"hangout","privacyBucketIds":["close"],
            "knockRequests":{"f1":5}})"));
    state::Container panel(*container,
                           {systems::viewAddressProvider.overrideWithValue(systems::SystemId{b})});
    // The sheet gets the panel's container and a space of system b, while the fake sharing still
    // belongs to the active system. The ids "close" and "f1" exist there too, so a sheet that
    // mixed up the systems would find them and list them.
    auto* sheet = new SpaceAccessSheet(panel, *spaceById(*storeB, "spc_b"), window.get());
    sheet->show();
    EXPECT_TRUE(sheet->unavailableNotice()->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->unavailableNotice()->text().startsWith(
        QStringLiteral("Privacy buckets and friends are chosen for the system that is open now")));
    // A space open to hangouts would show buckets, invites and knocks in the active system; here
    // all of them must be missing.
    EXPECT_TRUE(sectionNames(sheet).isEmpty());
    sheet->radio(SpaceVisibility::Private)->click();
    EXPECT_TRUE(runTask(sheet->save()));
    settle();
    const auto space = spaceById(*storeB, "spc_b");
    EXPECT_EQ(space->visibility, SpaceVisibility::Private);
    EXPECT_EQ(space->privacyBucketIds, std::vector<std::string>{"close"});
    EXPECT_EQ(space->knockRequests, (std::map<std::string, int64_t>{{"f1", 5}}));
    // The space of the active system is still as SetUp left it, so the save went to the panel's
    // own store and nowhere else.
    EXPECT_EQ(spaceById(*storeA, "spc_1")->visibility, SpaceVisibility::Hangout);
    EXPECT_EQ(sharing->republished, 0);
}

// What a person reads of a failed republish: the sentence of our own failure without the lead
// that names its kind, and a network failure by its kind, never its technical text.
TEST_F(SpaceAccessSheetTest, AFailedRepublishIsSaidWithoutItsTechnicalText) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* reason;
    };
    // The first failure is one of the app's own sentences and is shown as it stands. The other two
    // carry technical text, which must be replaced by a plain sentence chosen by the type of the
    // exception.
    const Case cases[] = {
        {"state", [] { throw StateError(QStringLiteral("Open your own system before sharing.")); },
         "Open your own system before sharing."},
        {"socket", [] { throw SocketError(QStringLiteral("ECONNREFUSED 10.0.0.2:443")); },
         "the connection dropped. Check your network and try again."},
        {"timeout", [] { throw TimeoutError(QStringLiteral("no answer after 15000 ms")); },
         "it took too long to respond. Try again in a moment."},
    };
    for (const Case& c : cases) {
        // The function runs inside the fake's republish, so the exception takes the same way to
        // the sheet as one from a real service. The permissions were already written by then,
        // which is why the sentence starts with "Saved".
        sharing->failWith = c.fail;
        SpaceAccessSheet* sheet = openSheet();
        EXPECT_FALSE(runTask(sheet->save())) << c.name;
        EXPECT_EQ(sheet->messageLabel()->text(),
                  QStringLiteral("Saved permissions may still need to reach friends: ") +
                      QString::fromUtf8(c.reason))
            << c.name;
        sheet->reject();
    }
}

}  // namespace
}  // namespace tambrel::journal::ui
