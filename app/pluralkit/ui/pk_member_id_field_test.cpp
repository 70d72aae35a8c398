/*
 * Drives the field through its real widgets against a fake PluralKit server, with member graphs
 * held in memory. Each test calls open, which fills the server, builds the container and the two
 * systems and shows the field; type then replaces the text by key presses. Checks are either run
 * to their end through runTask or started by a click, where a test has to act while they are under
 * way. The texts handed to the change callback collect in changes, whose last entry is what the
 * host would now hold.
 */
#include "pluralkit/ui/pk_member_id_field.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/net/http_client.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "history/history_test_support.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_tokens.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"

namespace tambrel::pluralkit::ui {
namespace {

using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using Check = PkMemberIdField::Check;

// Two loaded systems: the active one holds the edited member "me" (linked to "mmmmm"), the
// other a member linked to "ABCDE". PluralKit knows "abcde" (with a display name) and "nonam"
// (with neither name).
class PkMemberIdFieldTest : public history::testing::HistoryFixture {
protected:
    // A token of nullopt stands for a system without one. With otherLoaded false the second system
    // is registered but its store is loaded on demand, through loadOther.
    void open(std::optional<std::string> token = std::string("tok"), bool otherLoaded = true) {
        // The same "tok" as the default argument, so the server accepts the client's requests
        // unless a test queues another answer.
        server.setToken("tok", "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"u"})"));
        server.addMember(J(R"({"id":"abcde","uuid":"0f0f0f0f-0000-4000-8000-00000000000a",
                              "name":"Ana","display_name":"Ana Bee"})"));
        // With an empty name and no display name there is nothing to put into the "Linked to"
        // sentence, which leads to "Verified".
        server.addMember(J(R"({"id":"nonam","uuid":"u-n","name":""})"));
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            pkApiTokenProvider.overrideWithValue(token),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                // Waits between retried answers pass at once.
                return std::make_unique<PkApiClient>(
                    t, std::make_unique<PlatformHttpClient>(), server.baseUrl(),
                    [](int64_t) -> QCoro::Task<void> { co_return; });
            }))});
        const auto active = load(systems::testing::address(0x10));
        active->upsertNode(node("me", NodeType::Member, R"({"name":"Me","pkId":"mmmmm"})"));
        if (otherLoaded) {
            const auto other = load(systems::testing::address(0x20));
            // Stored in capitals while tests type "abcde", so finding this member also shows that
            // case does not matter.
            other->upsertNode(node("twin", NodeType::Member, R"({"name":"Twin","pkId":"ABCDE"})"));
        } else {
            // On the device, its store not loaded: loaded when something needs it.
            otherStore->upsertNode(
                node("twin", NodeType::Member, R"({"name":"Twin","pkId":"ABCDE"})"));
            systems::SystemRegistryEntry entry;
            entry.address = systems::testing::address(0x20);
            registry().addUnloaded({entry});
            registry().setStoreLoader([this](willow::WillowAddress a) { return loadOther(a); });
        }
        // The registry needs the edited member's system as the active one; the second system
        // serves only as the place where a duplicate is found.
        registry().setActive(systems::testing::address(0x10));
        // Passing "me" as the edited member keeps its own link to "mmmmm" from being taken for a
        // duplicate.
        field = std::make_unique<PkMemberIdField>(
            *container, QStringLiteral("mmmmm"), std::string("me"),
            [this](const QString& t) { changes.push_back(t); });
        field->resize(420, 200);
        // isVisible is true only for a child whose window is shown, so without this every
        // visibility check would see false.
        field->show();
        // Lets the duplicate search run that the constructor puts off with a zero timer.
        drainEvents();
    }
    void TearDown() override {
        // The field holds a reference to the container, so it goes before the fixture takes its
        // own state down.
        field.reset();
        HistoryFixture::TearDown();
    }
    // Clearing and each key press are separate edits. Going from "nonam" to "abcde" adds six
    // entries to changes: the empty text, then "a", "ab" and so on up to "abcde".
    void type(const QString& text) {
        field->lineEdit()->clear();
        QTest::keyClicks(field->lineEdit(), text);
    }

    // Stands in for reading a store from the device. It counts its calls, and registers the store
    // under the address before handing it back.
    QCoro::Task<systems::StoreRef> loadOther(willow::WillowAddress a) {
        ++otherLoads;
        registry().load(a, otherStore, systems::SystemRegistryEntry{.address = a});
        co_return otherStore;
    }

    testing::FakePluralKitServer server;
    // Gets its member only when open is told to leave the second system unloaded.
    systems::StoreRef otherStore = std::make_shared<graph::InMemoryGraphStore>();
    int otherLoads = 0;
    std::unique_ptr<PkMemberIdField> field;
    std::vector<QString> changes;
};

// Checks the state right after typing, without waiting for anything. "abcdefg" fails for its seven
// characters and "ab_de" for its underscore, though it has five; the empty text is not invalid but
// leaves nothing to verify, copy or unlink.
TEST_F(PkMemberIdFieldTest, WhatTheTextAllowsIsShownAtOnce) {
    open();
    struct Case {
        const char* text;
        bool invalid;
        bool verify;
        bool copyAndUnlink;
    } cases[] = {
        {"ABCDE", false, true, true},   {"abcdef", false, true, true},
        {"abcdefg", true, false, true}, {"0f0f0f0f-0000-4000-8000-00000000000a", false, true, true},
        {"ab_de", true, false, true},   {"", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        type(QString::fromUtf8(c.text));
        EXPECT_EQ(field->invalidLine()->isVisible(), c.invalid);
        EXPECT_EQ(field->verifyButton()->isEnabled(), c.verify);
        EXPECT_EQ(field->copyButton()->isVisible(), c.copyAndUnlink);
        EXPECT_EQ(field->unlinkButton()->isVisible(), c.copyAndUnlink);
        // Typing alone never starts a check.
        EXPECT_EQ(field->check(), Check::Idle);
    }
    // The last case empties the field, so the callback's last text is the empty one.
    EXPECT_EQ(changes.back(), QString());
}

TEST_F(PkMemberIdFieldTest, VerifyTellsWhatPluralKitAnswered) {
    open();
    // Without a queued answer the server replies from the members it was given. The field after
    // tells what the text must be once the check is over: "ABCDE" and the UUID both end as
    // "abcde", while a failed check leaves the text alone.
    struct Case {
        const char* typed;
        std::optional<std::pair<int, const char*>> queued;  // status (0: no answer), body
        QString said;
        bool isError;
        QString after;
        int answers = 1;  // how many times the queued answer is given
    } cases[] = {
        {"ABCDE", {}, "Linked to \"Ana Bee\"", false, "abcde"},
        {"0F0F0F0F-0000-4000-8000-00000000000A", {}, "Linked to \"Ana Bee\"", false, "abcde"},
        {"nonam", {}, "Verified", false, "nonam"},
        {"zzzzz", {}, "No PK member found for that ID", true, "zzzzz"},
        // PluralKit's own text for these is a status line: each reads as a sentence instead.
        {"abcde",
         std::pair<int, const char*>{500, R"({"message":"500: Internal Server Error","code":0})"},
         "PluralKit is having trouble right now, so the ID was not checked - try again in a few "
         "minutes.",
         true, "abcde"},
        {"abcde", std::pair<int, const char*>{500, "not json"},
         "PluralKit is having trouble right now, so the ID was not checked - try again in a few "
         "minutes.",
         true, "abcde"},
        {"abcde",
         std::pair<int, const char*>{
             401, R"({"message":"401: Missing or invalid Authorization header","code":0})"},
         "PluralKit refused the token, so the ID was not checked - check the token in the "
         "PluralKit settings.",
         true, "abcde"},
        {"abcde", std::pair<int, const char*>{403, R"({"message":"Not own member","code":30002})"},
         "That member belongs to another PluralKit system, so it was not linked.", true, "abcde"},
        {"abcde", std::pair<int, const char*>{429, R"({"message":"429: too many requests"})"},
         "PluralKit is busy, so the ID was not checked - try again in a moment.", true, "abcde",
         PkApiClient::kMaxAttempts},
        {"abcde", std::pair<int, const char*>{409, R"({"message":"409: Conflict","code":0})"},
         "PluralKit refused the check, so the ID was not checked - try again later.", true,
         "abcde"},
        // A request PluralKit found wrong keeps PluralKit's own words.
        {"abcde", std::pair<int, const char*>{400, R"({"message":"Invalid member ID","code":0})"},
         "Invalid member ID", true, "abcde"},
        {"abcde", std::pair<int, const char*>{0, ""}, "Network error during verify", true, "abcde"},
        {"abcdefg", {}, "Enter a 5-6 char short ID or a UUID", true, "abcdefg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " answered " +
                     (c.queued ? std::to_string(c.queued->first) : std::string("as PluralKit")));
        // Typing also returns the phase to Idle, so the Result seen below comes from this case and
        // not from the one before.
        type(QString::fromUtf8(c.typed));
        // Status 0 is no HTTP answer: it makes the server unreachable instead of queueing
        // anything.
        const bool unreachable = c.queued && c.queued->first == 0;
        server.setUnreachable(unreachable);
        // The client tries again after a 429, so that case queues kMaxAttempts answers and the
        // last attempt is turned down too.
        for (int i = 0; c.queued && !unreachable && i < c.answers; ++i) {
            server.queueAnswer(c.queued->first, c.queued->second);
        }
        // Called directly because the button is disabled for "abcdefg", where verify itself must
        // give the message.
        runTask(field->verify());
        // Reset at once, so the next case reaches the server again.
        server.setUnreachable(false);
        EXPECT_EQ(field->check(), Check::Result);
        EXPECT_EQ(field->resultLine()->text().toStdString(), c.said.toStdString());
        EXPECT_TRUE(field->resultLine()->isVisible());
        EXPECT_EQ(field->text(), c.after);
        // After a success the host must hold the text the check left in the field: for "ABCDE"
        // that is "abcde".
        if (!c.isError) {
            EXPECT_EQ(changes.back(), c.after);
        }
    }
}

// The outcome reaches the line in the app's language, a found member's name set into its
// sentence.
TEST_F(PkMemberIdFieldTest, TheOutcomeIsSaidInTheAppsLanguage) {
    // Made before the field and kept until the end of the test, since the outcome is translated
    // only when a check finishes. The name is put in after translation, so "Ana Bee" lands between
    // the German quotation marks.
    tambrel::testing::WordTranslator words({
        {"Linked to \"%1\"", QStringLiteral("Verknüpft mit »%1«")},
        {"Verified", QStringLiteral("Geprüft")},
        {"No PK member found for that ID", QStringLiteral("Kein PK-Mitglied mit dieser ID")},
    });
    open();
    struct Case {
        const char* typed;
        QString said;
    } cases[] = {
        {"abcde", QStringLiteral("Verknüpft mit »Ana Bee«")},
        {"nonam", QStringLiteral("Geprüft")},
        {"zzzzz", QStringLiteral("Kein PK-Mitglied mit dieser ID")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type(QString::fromUtf8(c.typed));
        runTask(field->verify());
        EXPECT_EQ(field->resultLine()->text(), c.said);
    }
}

// The capitals matter: had a compact id been put into the field, the text would now read "abcde".
// The empty request list shows that the lookup ended before it reached the network.
TEST_F(PkMemberIdFieldTest, WithoutATokenNothingIsSentAndTheTextStays) {
    open(std::nullopt);
    type(QStringLiteral("ABCDE"));
    runTask(field->verify());
    EXPECT_EQ(
        field->resultLine()->text(),
        "No PluralKit token is set for this system, so the ID was not checked - save to keep it "
        "as typed.");
    EXPECT_EQ(field->text(), "ABCDE");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PkMemberIdFieldTest, EditingWhileTheCheckRunsDropsItsOutcome) {
    open();
    type(QStringLiteral("abcde"));
    // The check runs as far as its first wait inside the click, so the Verifying phase can be seen
    // right after it.
    QTest::mouseClick(field->verifyButton(), Qt::LeftButton);
    EXPECT_EQ(field->check(), Check::Verifying);
    EXPECT_EQ(field->verifyButton()->text(), "VERIFYING…");
    EXPECT_FALSE(field->verifyButton()->isEnabled());
    // "abcdef" is a valid id as well, so the outcome must be dropped because the id differs, not
    // because the text became invalid.
    QTest::keyClicks(field->lineEdit(), QStringLiteral("f"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, 5000));
    // Once the request has arrived, these rounds give its answer time to come back. Without them
    // the checks below could pass before there was an outcome to drop.
    for (int i = 0; i < 20; ++i) drainEvents();
    EXPECT_EQ(field->check(), Check::Idle);
    EXPECT_EQ(field->text(), "abcdef");
    EXPECT_FALSE(field->resultLine()->isVisible());
}

// Both stores are loaded, so the search answers during typing and the test needs no waiting.
TEST_F(PkMemberIdFieldTest, AnotherLinkedMemberIsWarnedOfAndUnlinkForgetsIt) {
    open();
    EXPECT_FALSE(field->duplicate());  // its own id is never a duplicate
    type(QStringLiteral("abcde"));
    EXPECT_EQ(field->duplicate(), std::optional<std::string>("twin"));
    EXPECT_TRUE(field->duplicateLine()->isVisible());
    QTest::mouseClick(field->unlinkButton(), Qt::LeftButton);
    // The warning must go at once, although unlink starts no new search.
    EXPECT_FALSE(field->duplicate());
    EXPECT_FALSE(field->duplicateLine()->isVisible());
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(changes.back(), QString());
}

TEST_F(PkMemberIdFieldTest, AMemberLinkedInASystemNotLoadedIsWarnedOfOnceItHasLoaded) {
    open(std::string("tok"), false);
    EXPECT_FALSE(field->duplicate());
    type(QStringLiteral("abcde"));
    // The answer comes only after the second store has loaded, so the test waits for it here.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return field->duplicate().has_value(); }));
    EXPECT_EQ(field->duplicate(), std::optional<std::string>("twin"));
    EXPECT_TRUE(field->duplicateLine()->isVisible());
    // However many searches the field has started by now, the store is loaded once, and loading it
    // leaves the active system as it was.
    EXPECT_EQ(otherLoads, 1);
    EXPECT_EQ(registry().activeAddress(), systems::testing::address(0x10));
}

TEST_F(PkMemberIdFieldTest, CopyPutsTheTrimmedTextOnTheClipboard) {
    open();
    type(QStringLiteral(" abcde "));
    QTest::mouseClick(field->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abcde");
    EXPECT_EQ(field->resultLine()->text(), "Copied");
    // After unlink the text is empty, so copy returns early and "Copied" does not appear again.
    // The label still holds the word, which is why its visibility is checked.
    field->unlink();
    field->copy();
    EXPECT_EQ(field->check(), Check::Idle);
    EXPECT_FALSE(field->resultLine()->isVisible());
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
