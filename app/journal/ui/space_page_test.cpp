#include "journal/ui/space_page.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/screen_registry.h"
#include "fronts/sync_scope_front_target.h"
#include "images/ui/attached_image_thumbnail.h"
#include "journal/journal_queries.h"
#include "journal/space_access.h"
#include "journal/space_service.h"
#include "journal/ui/journal_screens.h"
#include "journal/ui/space_access_sheet.h"
#include "journal/ui/space_composer.h"
#include "journal/ui/space_message_bubble.h"
#include "journal/ui/space_pool.h"
#include "journal/ui/space_thread_view.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "tags/ui/tags_ui_test_support.h"
#include "widgets/keyboard_hints.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

namespace tambrel::journal::ui {
namespace {

using namespace tambrel::tags::ui::testing;
using tambrel::testing::drainEvents;

// Friends and buckets as the sharing room will give them, with a republish that can fail.
class FakeSharing : public SpaceSharing {
public:
    bool available() const override { return true; }
    std::vector<SharingAudience> privacyAudiences() const override {
        return {{"friends", "Friends"}, {"close", "Close friends"}};
    }
    std::vector<SharingFriend> activeFriends() const override {
        return {{"f1", "Fern"}, {"f2", "Moss"}};
    }
    QCoro::Task<void> republish() override {
        ++republished;
        if (failRepublish) throw Error("the sync server did not answer");
        co_return;
    }
    int republished = 0;
    bool failRepublish = false;
};

class SpacePageTest : public TagsUiFixture {
protected:
    std::vector<state::Override> moreOverrides() override {
        sharing = std::make_shared<FakeSharing>();
        std::vector<state::Override> out;
        out.push_back(fronts::frontServiceFactoryOverride());
        out.push_back(spaceServiceFactoryOverride());
        if (withSharing) {
            out.push_back(
                spaceSharingProvider.overrideWithValue(std::shared_ptr<SpaceSharing>(sharing)));
        }
        return out;
    }
    void SetUp() override {
        TagsUiFixture::SetUp();
        facts.systems = true;
        facts.seenCredits = true;
        router = std::make_unique<shell::Router>(facts);
        router->go("/");
        widgets::markRouterHost(window.get(), *router);
        snacks = std::make_unique<widgets::SnackBarHost>(window.get(), clock);
        member("ann", R"({"name":"Ann","proxyTags":[{"prefix":"[","suffix":"]"}]})");
        member("bo", R"({"name":"Bo","pronouns":"she/her"})");
        storeA->upsertNode(
            node("spc_1", NodeType::Space, R"({"kind":"chat","title":"Lunch","createdAt":1})"));
    }
    void TearDown() override {
        snacks.reset();
        window.reset();
        TagsUiFixture::TearDown();
    }
    void message(const std::string& id, int64_t at, Json extra = Json::object(),
                 std::string body = R"({"kind":"text","markdown":"hi"})",
                 const std::string& space = "spc_1") {
        Json props = {{"spaceId", space}, {"createdAt", at}, {"body", body}};
        if (extra.is_object()) props.update(extra);
        storeA->upsertNode(node(id, NodeType::SpaceMessage, props.dump()));
        storeA->upsertEdge(edge("edge_hm_" + id, space, id, EdgeType::HasMessage, R"({"seq":0})"));
    }
    SpacePage* open(const std::string& id = "spc_1") {
        notifier().flushNow();
        auto* page = new SpacePage(id, window.get());
        page->resize(700, 800);
        page->show();
        spinUntil([&] { return std::string(page->shownState()) != "loading"; });
        return page;
    }
    std::vector<SpaceMessageBubble*> bubbles(SpacePage* page) {
        std::vector<SpaceMessageBubble*> out;
        for (size_t i : page->thread()->builtRows()) {
            out.push_back(static_cast<SpaceMessageBubble*>(page->thread()->rowWidget(i)));
        }
        return out;
    }
    // The bubbles top to bottom, by message id.
    std::vector<std::string> shownIds(SpacePage* page) {
        std::vector<std::pair<int, std::string>> rows;
        for (SpaceMessageBubble* row : bubbles(page))
            rows.emplace_back(row->y(), row->message().id);
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> out;
        for (auto& [y, id] : rows) out.push_back(id);
        return out;
    }
    SpaceMessageBubble* bubble(SpacePage* page, const std::string& id) {
        for (SpaceMessageBubble* row : bubbles(page)) {
            if (row->message().id == id) return row;
        }
        return nullptr;
    }
    QString snackText() {
        return snacks->current() ? snacks->current()->definition().text : QString();
    }
    std::vector<SpaceMessage> stored(const std::string& space = "spc_1") {
        return spaceMessages(*storeA, space);
    }
    void type(SpacePage* page, const QString& text) {
        page->composer()->field()->setPlainText(text);
    }
    void pressEnter(SpacePage* page, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(page->composer()->field(), Qt::Key_Return, mods);
    }
    void waitIdle(SpacePage* page) {
        spinUntil([&] { return !page->isSending(); });
        settle();
    }

    bool withSharing = false;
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
    page->composer()->sendButton()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_O, Qt::NoModifier);
    EXPECT_TRUE(listener->handleKey(press));
    EXPECT_TRUE(page->composer()->field()->hasFocus());
    // Typing an "o" in the field is text, not the key.
    EXPECT_FALSE(listener->handleKey(press));
}

TEST_F(SpacePageTest, TheThreadShowsMessagesOldestAtTheTopNewestAtTheBottom) {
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
    QWidget* screen = (*screens.find(current.match.route->pattern))(
        tambrel::ui::ScreenRequest{current.match, *router, current.key});
    auto* page = qobject_cast<SpacePage*>(screen);
    ASSERT_NE(page, nullptr);
    page->setParent(window.get());
    page->resize(700, 700);
    page->show();
    ASSERT_TRUE(spinUntil([&] { return page->messages().size() == 1; }));
    EXPECT_EQ(page->spaceId(), "spc_1");
    EXPECT_STREQ(page->shownState(), "thread");
}

TEST_F(SpacePageTest, RepliesQuoteTheirTargetWhileItIsThere) {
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
    const Case cases[] = {
        {"text", {"Reply", "Pin", "Copy", "Delete"}},
        {"poll", {"Reply", "Pin", "Delete"}},
        {"reply", {"Unpin", "Copy", "Delete"}},
    };
    for (const Case& c : cases) {
        QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(40, 20), QPoint(40, 20));
        QCoreApplication::sendEvent(bubble(page, c.id), &press);
        MessageActionsSheet* sheet = page->actionsSheet();
        ASSERT_NE(sheet, nullptr) << c.id;
        QStringList shown;
        for (auto* button : sheet->findChildren<QPushButton*>()) shown << button->text();
        EXPECT_EQ(shown, c.entries) << c.id;
        sheet->reject();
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
    ASSERT_TRUE(spinUntil([&] { return spaceById(*storeA, "spc_1") && stored()[0].pinned; }));
}

TEST_F(SpacePageTest, DeletingAMessageAsksFirst) {
    message("m1", 1000);
    SpacePage* page = open();
    ASSERT_TRUE(spinUntil([&] { return bubbles(page).size() == 1; }));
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
        spinUntil([&] { return stored().empty() == yes; });
        settle();
        EXPECT_EQ(stored().size(), yes ? 0u : 1u);
        spinUntil([&] {
            return window->findChild<QDialog*>(QStringLiteral("deleteMessageDialog")) == nullptr;
        });
    }
}

TEST_F(SpacePageTest, TheComposerPostsAsTheSpeakerOrTheProxiedMember) {
    SpacePage* page = open();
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
        const size_t before = stored().size();
        type(page, QString::fromUtf8(c.typed));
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
        const size_t before = stored().size();
        if (c.targetChange.is_null()) {
            storeA->deleteNode(c.target);
        } else {
            Json props = storeA->nodeById(c.target)->properties.json();
            props.update(c.targetChange);
            storeA->upsertNode(node(c.target, NodeType::SpaceMessage, props.dump()));
        }
        type(page, QStringLiteral("answer"));
        pressEnter(page);
        waitIdle(page);
        EXPECT_EQ(stored().size(), before - (c.targetChange.is_null() ? 1 : 0)) << c.name;
        EXPECT_EQ(page->composer()->field()->toPlainText(), QStringLiteral("answer")) << c.name;
        ASSERT_TRUE(page->replyTarget().has_value()) << c.name;
        EXPECT_EQ(page->pendingAttachments(), std::vector<std::string>{"pic_1"}) << c.name;
        EXPECT_FALSE(snackText().isEmpty()) << c.name;
        if (c.targetChange.is_object()) {
            EXPECT_EQ(snackText(), c.sentence) << c.name;
        }
        page->removePendingAttachment("pic_1");
        page->clearReplyTarget();
    }
}

TEST_F(SpacePageTest, TheSpeakerSheetSearchesAndClosingItKeepsTheSpeaker) {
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
    page->speakerSheet()->choose(0);
    EXPECT_EQ(page->currentSpeaker(), std::optional<std::string>("bo"));
    EXPECT_EQ(page->composer()->speakerChip()->toolTip(),
              QStringLiteral("Speaking as Bo — tap to change"));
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

TEST_F(SpacePageTest, ExpiredPollsCloseOnShowAndEveryMinuteUntilThePageCloses) {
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
    router->push("/spaces/spc_1");
    EXPECT_EQ(page->menuEntries(), (QStringList{"Space access", "Delete space"}));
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

    storeA->upsertNode(node("spc_2", NodeType::Space, R"({"kind":"chat","title":""})"));
    SpacePage* other = open("spc_2");
    EXPECT_EQ(other->titleLabel()->text(), QStringLiteral("Space"));
    storeA->deleteNode("spc_2");
    notifier().flushNow();
    ASSERT_TRUE(spinUntil([&] { return std::string(other->shownState()) == "notFound"; }));
    EXPECT_STREQ(open("spc_404")->shownState(), "notFound");
}

TEST_F(SpacePageTest, TheAccessSheetIsOfferedForOwnSpacesAndSaysSharingIsNotThereYet) {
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
    EXPECT_TRUE(runTask(sheet->save()));
    settle();
    EXPECT_EQ(spaceById(*storeA, "spc_1")->visibility, SpaceVisibility::Hangout);
}

class SpaceAccessSheetTest : public SpacePageTest {
protected:
    void SetUp() override {
        withSharing = true;
        SpacePageTest::SetUp();
        storeA->upsertNode(node(
            "spc_1", NodeType::Space,
            R"({"kind":"chat","title":"Lunch","visibility":"hangout","privacyBucketIds":["friends"],
                "knockRequests":{"f1":5,"f_gone":6}})"));
        notifier().flushNow();
    }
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
    again->section("spaceAccessKnocks")
        ->findChildren<QPushButton*>(QStringLiteral("spaceAccessApprove"))[0]
        ->click();
    again->radio(SpaceVisibility::Local)->click();
    EXPECT_TRUE(runTask(again->save()));
    settle();
    const auto space = spaceById(*storeA, "spc_1");
    EXPECT_EQ(space->visibility, SpaceVisibility::Local);
    EXPECT_FALSE(space->sharedWithFriends);
    EXPECT_EQ(space->approvedFriendIds, std::vector<std::string>{"f1"});
    EXPECT_EQ(space->knockRequests, (std::map<std::string, int64_t>{{"f_gone", 6}}));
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
        if (c.deleteSpace) storeA->deleteNode("spc_1");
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

}  // namespace
}  // namespace tambrel::journal::ui
