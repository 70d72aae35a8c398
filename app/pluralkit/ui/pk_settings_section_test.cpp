/*
 * Drives the settings section with mouse clicks against a fake PluralKit server, then checks
 * labels, visibility, snack bars, stored settings and the requests the server saw. open() builds
 * the container and the window anew from the fixture's fields, so a test sets those fields first
 * and opens second. Work finishes on the event loop or on the preference store's worker, so checks
 * come after settle(), runTask() or a timed wait. A second fixture replaces the fixed token with
 * the real token store to test the held-back notice. The wording of sync outcomes and the intro
 * card around the section are tested at the end.
 */
#include "pluralkit/ui/pk_settings_section.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/wizmode_gate.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/graph_test_util.h"
#include "history/history_test_support.h"
#include "online/integration_secrets.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_dispatch.h"
#include "pluralkit/pk_member_push_target.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "pluralkit/ui/front_sync_dialogs.h"
#include "pluralkit/ui/pk_intro_card.h"
#include "pluralkit/ui/sync_failure_sentence.h"
#include "systems/member_service.h"
#include "testing/fault_injection_file_system.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::pluralkit::ui {
namespace {

using graph::NodeType;
using graph::testing::J;
using graph::testing::node;
using systems::SyncJobKind;
using systems::SyncJobSource;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// The active system 0x10 with one linked and one local-only member, a PluralKit fake, and the
// connection state each test chooses (token, write-back) given to the section's providers.
class PkSettingsSectionTest : public history::testing::HistoryFixture {
protected:
    // May run again in one test: the last section, container and preferences go first.
    void open(bool withToken, bool writeback, bool background = false) {
        // The window goes first because the section inside it needs the container to outlive it,
        // and the container goes before the preferences it was given.
        window.reset();
        container.reset();
        prefs.open();
        server.setToken("tok", "sysaa");
        server.addSystem(J(R"({"id":"sysaa","uuid":"u"})"));
        if (!withToken) token.reset();
        // Unlike the token provider below, which gets the value as it is now, this lookup reads
        // the fixture's token at each call and gives the same one for any address.
        auto lookup = std::make_shared<systems::PkConnectionLookup>();
        lookup->tokenFor = [this](const std::optional<graph::WillowAddress>&) { return token; };
        // The preference store is the faulty one if a test has set it up, else the plain one in
        // memory. Token, store and retired-notice states are fixed values here, so changing the
        // fixture's fields later does not move those providers.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(faultyPrefs ? faultyPrefs.get()
                                                                  : prefs.get()),
            systems::pkConnectionLookupProvider.overrideWithValue(
                std::shared_ptr<const systems::PkConnectionLookup>(lookup)),
            pkApiTokenProvider.overrideWithValue(token),
            pkTokenStoreUnreadableProvider.overrideWithValue(storeUnreadable),
            activePkDispatchRetiredNoticeProvider.overrideWithValue(retired),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                // Each client is pointed at the fake server's address, whatever token it is made
                // for.
                return std::make_unique<PkApiClient>(t, std::make_unique<PlatformHttpClient>(),
                                                     server.baseUrl());
            })),
            pkMemberPushTargetOverride()});
        // The system is loaded and made active before the section exists, so the settings kept per
        // system are already those of 0x10 when the section first reads them.
        store = load(systems::testing::address(0x10));
        registry().setActive(systems::testing::address(0x10));
        // This member has a PluralKit id and the next has none, so a push has exactly one
        // candidate, "ana".
        store->upsertNode(node("linked", NodeType::Member, R"({"name":"L","pkId":"aaaaa"})"));
        store->upsertNode(node("ana", NodeType::Member, R"({"name":"Ana"})"));
        if (writeback) {
            // Stored before the section is built, which therefore starts out in the wanted mode.
            runTask(setPkWritebackEnabled(*container, systems::testing::address(0x10).key(), true));
        }
        runTask(container->notifier(pkBackgroundSyncEnabledProvider).set(background));
        window = std::make_unique<QWidget>();
        // The window owns the snack bar host and the section. Both raw pointers are dead once
        // window is reset, until the next open() sets them.
        snacks = new widgets::SnackBarHost(window.get(), clock);
        section = new PkSettingsSection(*container, window.get());
        window->resize(480, 900);
        section->resize(480, 900);
        // isVisible() is true only while all parents are shown too, so the visibility checks
        // depend on this call.
        window->show();
        settle();
    }
    void TearDown() override {
        // The section goes before the base fixture takes down the rest.
        window.reset();
        prefs.flush();
        if (faultyPrefs) {
            // A test may have left the disk away with a write still waiting. It is brought back so
            // that the flush can end, and the flush's own result doesn't matter here.
            faults.set_active(true);
            (void)runTask(faultyPrefs->flush());
        }
        HistoryFixture::TearDown();
    }
    // One event often posts another, such as a provider change that leads to a refresh and then to
    // a layout pass, so a single round would not be enough.
    void settle() {
        for (int i = 0; i < 5; ++i) drainEvents();
    }
    // Empty when no snack bar is up, which is what waitForSnack() tests.
    QString snack() const {
        return snacks->current() ? snacks->current()->definition().text : QString();
    }
    // Waits until a snack bar shows: the write's answer comes from the store's worker.
    void waitForSnack() {
        tambrel::testing::waitUntil([&] { return !snack().isEmpty(); });
    }
    // Looks among the top-level widgets, since a dialog is a window of its own even with a parent.
    // The visibility check leaves out one that is closed but not deleted yet.
    QDialog* pushDialog() const {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("pkPushMembersDialog") && w->isVisible()) {
                return static_cast<QDialog*>(w);
            }
        }
        return nullptr;
    }
    // Sets the sync state directly, so a test can look at a running or failed job without any job
    // running.
    void publish(SyncJobKind kind) {
        notifier().publishJobState(kind, SyncJobSource::PluralKit);
        settle();
    }

    testing::FakePluralKitServer server;
    tambrel::testing::MemoryPreferences prefs;
    // When set, the section's preferences: a file whose disk can be taken away.
    tambrel::testing::MemoryFileSystem faultyMemory;
    // Declared after the memory it wraps and before the preferences that use it: members are
    // destroyed in reverse order, so the user of the file system goes first.
    tambrel::testing::FaultInjectionFileSystem faults{faultyMemory};
    std::unique_ptr<PreferenceStore> faultyPrefs;
    // These three are inputs to open(). The defaults describe a healthy connection: a token, a
    // readable store and no retired notice.
    std::optional<std::string> token = std::string("tok");
    bool storeUnreadable = false;
    bool retired = false;
    systems::StoreRef store;
    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* snacks = nullptr;
    PkSettingsSection* section = nullptr;
};

TEST_F(PkSettingsSectionTest, WhatIsShownAndEnabledFollowsTheConnectionAndTheJob) {
    // The first three flags choose the situation and the last four say what must follow. A failed
    // job counts as finished and leaves both buttons usable, while a job waiting for review still
    // counts as running and disables both.
    struct Case {
        const char* name;
        bool token;
        bool writeback;
        SyncJobKind job;
        bool writebackBlock;  // and the snapshots note
        bool pushEnabled;
        bool pushHint;
        bool syncEnabled;
    } cases[] = {
        {"no token", false, false, SyncJobKind::SyncIdle, false, false, false, true},
        {"read-only", true, false, SyncJobKind::SyncIdle, true, false, true, true},
        {"two-way", true, true, SyncJobKind::SyncIdle, true, true, false, true},
        {"two-way after a failure", true, true, SyncJobKind::SyncFailed, true, true, false, true},
        {"review waiting", true, true, SyncJobKind::SyncAwaitingReview, true, false, false, false},
        {"applying", true, true, SyncJobKind::SyncApplying, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // open(false, ...) clears the field and nothing in open() sets it again, so without this
        // line the rows after "no token" would run without a token too.
        token = std::string("tok");
        open(c.token, c.writeback);
        publish(c.job);
        EXPECT_EQ(section->writebackBlock()->isVisible(), c.writebackBlock);
        // The note and the write-back block depend on the same thing, a token being there, so one
        // column serves both.
        EXPECT_EQ(section->snapshotsNote()->isVisible(), c.writebackBlock);
        EXPECT_TRUE(section->pushButton()->isVisible());
        EXPECT_EQ(section->pushButton()->isEnabled(), c.pushEnabled);
        EXPECT_EQ(section->pushHint()->isVisible(), c.pushHint);
        EXPECT_EQ(section->syncButton()->isEnabled(), c.syncEnabled);
        // One flag in refresh() drives the button's text and its enablement, so syncEnabled can
        // choose the expected text as well.
        EXPECT_EQ(section->syncButton()->text(), c.syncEnabled ? "SYNC FRONT NOW" : "SYNCING…");
        EXPECT_EQ(section->pushButton()->text(), "PUSH MEMBERS TO PK");
        // The background switch is a setting and not a job, so no state in the table disables it.
        EXPECT_TRUE(section->backgroundSwitch()->isEnabled());
    }
}

// "Update PluralKit" pressed after write-back went off for the system: nothing goes out, the
// question closes, and the person is told why nothing was sent.
TEST_F(PkSettingsSectionTest, UpdatingAPluralKitSwitchWithWriteBackOffSaysNothingWasSent) {
    open(true, false);
    // The pending overwrite is made by hand with a single step that needs confirmation, so that
    // the dialog has something to answer without a sync having run.
    FrontSyncStep step;
    step.kind = FrontSyncStepKind::NeedsConfirmation;
    step.atom = "pk_atom_1";
    PendingPkOverwrite pending{systems::testing::address(0x10), {step}};
    container->notifier(pendingPkOverwriteProvider).set(pending);
    auto* dialog = new PendingPkOverwriteDialog(*container, pending, window.get());
    // With this, the search for the dialog below comes back empty once it has closed and the
    // events have run.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    settle();
    QTest::mouseClick(dialog->updateButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(window->findChild<PendingPkOverwriteDialog*>(), nullptr);
    EXPECT_EQ(snack(), QStringLiteral("Nothing was sent to PluralKit: this system's write-back is "
                                      "off or it has no token. The edit stays on this device, "
                                      "and you'll be asked again."));
    EXPECT_FALSE(container->read(pendingPkOverwriteProvider));
}

// The write-back switch changed while the preferences file cannot be written: said, since the
// choice lasts only until the app ends.
TEST_F(PkSettingsSectionTest, AWriteBackChoiceTheFileRefusesIsSaid) {
    // The file has to hold valid JSON before the store is opened over it. "{}" stands for no
    // settings at all.
    faultyMemory.set_contents(tambrel::testing::MemoryPreferences::kPath.toStdString(),
                              base::to_bytes(std::string("{}")));
    // Set before open(), which takes this store in place of the plain one as soon as the pointer
    // is not null.
    faultyPrefs =
        runTask(PreferenceStore::open(tambrel::testing::MemoryPreferences::kPath, &faults));
    open(true, false);
    widgets::SwitchToggle* writeback = section->writebackSwitch();
    ASSERT_NE(writeback, nullptr);
    // The switch sits in the block shown only with a token, hence open(true, ...). A click on a
    // hidden switch would prove nothing.
    ASSERT_TRUE(writeback->isVisible());
    faults.set_active(false);  // the disk went away
    QTest::mouseClick(writeback, Qt::LeftButton);
    waitForSnack();
    EXPECT_EQ(snack(), QStringLiteral("Couldn't save the PluralKit write-back setting — it "
                                      "applies until you restart."));
}

// "Done" on the retired live-updates notice while the file cannot be written: said, since the
// notice may come back.
TEST_F(PkSettingsSectionTest, ARetiredNoticeDismissalTheFileRefusesIsSaid) {
    const std::string key = systems::testing::address(0x10).key();
    // The active system's key is already in the list on disk, so that dismissing the notice is a
    // change that has to be written.
    faultyMemory.set_contents(
        tambrel::testing::MemoryPreferences::kPath.toStdString(),
        base::to_bytes(R"({"pk_dispatch_retired_notice_addresses":[")" + key + R"("]})"));
    faultyPrefs =
        runTask(PreferenceStore::open(tambrel::testing::MemoryPreferences::kPath, &faults));
    // open() gives the provider this as a fixed value, so the notice stays up after "Done" here.
    // The test is about the failed save, not about the notice going away.
    retired = true;
    open(true, false);
    ASSERT_TRUE(section->retiredDoneButton()->isVisible());
    faults.set_active(false);  // the disk went away
    QTest::mouseClick(section->retiredDoneButton(), Qt::LeftButton);
    waitForSnack();
    EXPECT_EQ(snack(), QStringLiteral("Couldn't save that the notice was read — it may show "
                                      "again after a restart."));
}

TEST_F(PkSettingsSectionTest, TheDescriptionNamesTheModeInTheUsersWords) {
    open(true, false);
    Terminology words;
    // Only the singular front word is changed. The other words keep their defaults, which is why
    // the write-back text further down still says "fronters" while the rest says "switch".
    words.frontSingular = "Switch";
    runTask(container->notifier(terminologyProvider).saveTerminology(words));
    settle();
    EXPECT_EQ(section->modeText()->text(),
              "Switch is managed locally. Turn on to keep PluralKit in sync (useful if you use the "
              "watch app, the PK dashboard, or another device).");
    // First step through the three modes: from local to read-only, as write-back is still off.
    QTest::mouseClick(section->backgroundSwitch(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(container->read(pkBackgroundSyncEnabledProvider));
    EXPECT_EQ(section->modeText()->text().toStdString(),
              "Polls PluralKit while open and adopts PK switch changes. Read-only: your local "
              "switch changes are never sent to PK.");
    EXPECT_EQ(section->syncButton()->text(), "SYNC SWITCH NOW");

    // Second step, from read-only to two-way.
    QTest::mouseClick(section->writebackSwitch(), Qt::LeftButton);
    // The push button needs write-back to be on in the provider, so its enablement shows that the
    // click has gone all the way through. The choice is written asynchronously, hence the timed
    // wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->pushButton()->isEnabled(); }, 5000));
    // Reads the preference store itself, so the choice is known to be kept and not only shown.
    EXPECT_TRUE(isPkWritebackEnabled(*prefs.get(), systems::testing::address(0x10).key()));
    EXPECT_EQ(section->modeText()->text(),
              "Polls PluralKit while open and pushes your local switch changes automatically. "
              "Conflicts surface a prompt asking which history to keep.");
    EXPECT_EQ(section->writebackText()->text(),
              "While \"Sync switch with PluralKit\" is on, Tambrel mirrors new fronters and edits "
              "to PluralKit. Foreign switches you didn't create here are still left untouched "
              "until you confirm.");
    EXPECT_TRUE(section->pushButton()->isEnabled());
}

TEST_F(PkSettingsSectionTest, TheTokenNoticeShowsForAnySystemAndTryAgainLiftsItsPause) {
    open(true, true);
    EXPECT_FALSE(section->tokenNotice()->isVisible());
    // Not the active system, which is 0x10: the notice has to show all the same, and "Try again"
    // has to act on this one.
    const auto other = systems::testing::address(0x22);
    auto failures = container->read(pkSyncFailureStateProvider);
    ASSERT_TRUE(failures);
    // Records a failure so that the backoff count is above 0. Otherwise the later check for 0
    // would pass without the button having done anything.
    failures->scheduleBackoff(other.key(), clock.nowMs());
    ASSERT_GT(failures->backoffCount(other.key()), 0);

    // The second value tells whether the token was removed. False is the pause, with its token
    // kept and "Try again" on offer.
    container->notifier(pkAutoDisconnectNoticeProvider).set({other, false});
    settle();
    EXPECT_TRUE(section->tokenNotice()->isVisible());
    EXPECT_TRUE(section->tokenNoticeText()->text().startsWith("PluralKit sync is paused"));
    ASSERT_TRUE(section->tryAgainButton()->isVisible());
    QTest::mouseClick(section->tryAgainButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(failures->backoffCount(other.key()), 0);
    EXPECT_FALSE(section->tokenNotice()->isVisible());

    // The same system with the token removed: the other text, and no "Try again". Only closing is
    // left, and it must clear the provider.
    container->notifier(pkAutoDisconnectNoticeProvider).set({other, true});
    settle();
    EXPECT_TRUE(section->tokenNoticeText()->text().startsWith(
        "PluralKit says this token can no longer reach your system"));
    EXPECT_FALSE(section->tryAgainButton()->isVisible());
    QTest::mouseClick(section->closeNoticeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(container->read(pkAutoDisconnectNoticeProvider));
}

TEST_F(PkSettingsSectionTest, TheStoreAndRetiredNoticesFollowTheirProviders) {
    // Both are set before open(), which hands them to the container as fixed values.
    storeUnreadable = true;
    retired = true;
    // Opened without a token, which shows that neither notice depends on a connection.
    open(false, false);
    EXPECT_TRUE(section->storeNotice()->isVisible());
    EXPECT_TRUE(section->retiredNotice()->isVisible());
}

// The section over the real token store, its PluralKit clients pointed at `baseUrl` as start-up
// binds them; every client it opens talks to the loopback fake.
class PkHeldBackNoticeTest : public PkSettingsSectionTest {
protected:
    // What the keyring holds before start-up. BuiltInMap puts the tokens by address under the
    // plain key, OlderSingleToken is one token with no address beside it, and DeveloperMap puts
    // the same map under a key bound to the fake server's address.
    enum class Stored { Nothing, BuiltInMap, OlderSingleToken, DeveloperMap };

    // Works like open(), but leaves the token providers alone so that they read from the keyring.
    // It makes no snack bar host, so snack() is not for tests that only call this.
    void openAt(const std::string& baseUrl, Stored stored = Stored::Nothing) {
        window.reset();
        container.reset();
        prefs.open();
        // A new keyring for each call, so that no token is left over from the previous case.
        keyring = std::make_unique<MemorySecureStorage>();
        // A JSON object from address key to token, here with the single entry for system 0x10.
        const std::string map = Json{{systems::testing::address(0x10).key(), "tok"}}.dump();
        switch (stored) {
            case Stored::Nothing:
                break;
            case Stored::BuiltInMap:
                runTask(keyring->write(kPkTokensByAddressKey, map));
                break;
            case Stored::OlderSingleToken:
                runTask(keyring->write(kPkApiTokenKey, "tok"));
                break;
            case Stored::DeveloperMap:
                // The key is derived from the plain key and the two hosts, so a token given by the
                // developer server is kept apart from those of the built-in one.
                runTask(keyring->write(
                    hostBoundKey(kPkTokensByAddressKey, server.baseUrl(), defaultPkBaseUrl()),
                    map));
                break;
        }
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            pkBaseUrlProvider.overrideWithValue(baseUrl),
            pkClientMakerProvider.overrideWithValue(PkClientMaker([this](const std::string& t) {
                return std::make_unique<PkApiClient>(t, std::make_unique<PlatformHttpClient>(),
                                                     server.baseUrl());
            })),
            pkConnectionLookupOverride(), pkMemberPushTargetOverride()});
        // The secrets are installed and bound to the client's host before the system is loaded and
        // the section built, so that the first token read already goes through them. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(online::installIntegrationSecrets(*container, *keyring));
        bindPkTokensToClientHost(*container);
        store = load(systems::testing::address(0x10));
        registry().setActive(systems::testing::address(0x10));
        window = std::make_unique<QWidget>();
        section = new PkSettingsSection(*container, window.get());
        window->resize(480, 900);
        section->resize(480, 900);
        window->show();
        settle();
    }
    // Settled once the token has been read.
    bool tokenRead() { return container->read(pkApiTokenProvider).hasData(); }
    // The frame has two labels, one for the icon and one for the sentence. The icon's has no text,
    // so joining them all gives the sentence without needing to know which is which.
    QString noticeText() const {
        QString text;
        for (QLabel* label : section->heldBackNotice()->findChildren<QLabel*>()) {
            text += label->text();
        }
        return text;
    }

    std::unique_ptr<MemorySecureStorage> keyring;
};

TEST_F(PkHeldBackNoticeTest, ShownOnlyWhileTheDeveloperServerHasNoTokenOfItsOwn) {
    // The notice is expected in exactly the rows with the developer server and no token of its
    // own. A token of the built-in host, in either of its two forms, doesn't count there.
    const struct {
        const char* name;
        bool developer;  // else the built-in host
        Stored stored;
        bool shown;
    } cases[] = {
        {"built-in host, no token", false, Stored::Nothing, false},
        {"built-in host, its token", false, Stored::BuiltInMap, false},
        {"developer server, no token", true, Stored::Nothing, true},
        {"developer server, only the built-in host's token", true, Stored::BuiltInMap, true},
        {"developer server, only the older single token", true, Stored::OlderSingleToken, true},
        {"developer server, a token it gave", true, Stored::DeveloperMap, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openAt(c.developer ? server.baseUrl() : defaultPkBaseUrl(), c.stored);
        // An unread token looks the same to the section as no token, so a check made too early
        // could pass or fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tokenRead(); }, 5000));
        settle();
        EXPECT_EQ(section->heldBackNotice()->isVisible(), c.shown);
        // A held-back token never reads as a connection.
        EXPECT_EQ(section->writebackBlock()->isVisible(), !c.shown && c.stored != Stored::Nothing);
        if (c.shown) {
            EXPECT_TRUE(noticeText().contains(QString::fromStdString(server.baseUrl())))
                << noticeText().toStdString();
            EXPECT_TRUE(noticeText().contains(QStringLiteral("wizmode page")))
                << noticeText().toStdString();
        }
    }
}

TEST_F(PkHeldBackNoticeTest, ATokenEnteredForTheDeveloperServerHidesItAndForgettingItBringsItBack) {
    // Starts with only the built-in host's token, so there is a token in the keyring and still no
    // connection.
    openAt(server.baseUrl(), Stored::BuiltInMap);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tokenRead(); }, 5000));
    settle();
    ASSERT_TRUE(section->heldBackNotice()->isVisible());

    // The tokens are bound to the developer server at this point, so this one is stored under that
    // server's key and makes the section connected.
    runTask(storePkTokenForAddress(*container, systems::testing::address(0x10), "dev-tok"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->heldBackNotice()->isVisible(); }, 5000));
    EXPECT_TRUE(section->writebackBlock()->isVisible());
    // The built-in host's token is left as it was.
    EXPECT_EQ(
        runTask(keyring->read(kPkTokensByAddressKey)),
        std::optional<std::string>(Json{{systems::testing::address(0x10).key(), "tok"}}.dump()));

    // Removes the developer server's token. The built-in host's token is still in the keyring, and
    // the section must not fall back to it: the notice returns and the write-back block goes.
    runTask(forgetPkToken(*container, systems::testing::address(0x10).key()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->heldBackNotice()->isVisible(); }, 5000));
    EXPECT_FALSE(section->writebackBlock()->isVisible());
}

TEST_F(PkSettingsSectionTest, PushAsksFirstAndOnlyPushCreatesTheLocalOnlyMembers) {
    open(true, true);
    // The order of the rows matters, as they share one open(). The push comes last because it
    // links "ana", after which no local-only member is left, and because the snack bar is still
    // empty until then.
    struct Case {
        const char* name;
        const char* button;  // null: the dialog is closed with Escape
        bool pushed;
    } cases[] = {{"cancel", "cancelButton", false},
                 {"dismissed", nullptr, false},
                 {"push", "pushButton", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps its requests from one row to the next, so each row compares the growth
        // and not the total.
        const size_t requests = server.requests().size();
        QTest::mouseClick(section->pushButton(), Qt::LeftButton);
        settle();
        QDialog* dialog = pushDialog();
        ASSERT_TRUE(dialog);
        // The title is the first label created in the dialog, and findChild() returns the first
        // one it meets.
        EXPECT_EQ(dialog->findChild<QLabel*>()->text(), "Push members to PluralKit?");
        if (c.button) {
            QTest::mouseClick(dialog->findChild<QPushButton*>(c.button), Qt::LeftButton);
        } else {
            // QDialog answers Escape with reject(), so this takes the same path without a key
            // event.
            dialog->reject();
        }
        // For the rows that push nothing the condition holds at once, and the settle() below gives
        // a wrongly started push the chance to show itself in the request count.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !snack().isEmpty() || !c.pushed; }, 5000));
        settle();
        EXPECT_EQ(server.requests().size() > requests, c.pushed);
    }
    EXPECT_EQ(snack(), "Pushed 1 members to PluralKit.");
    // The snack bar alone would not prove the link, so the stored member is read again: it must
    // have a PluralKit id now.
    const auto ana = store->nodeById("ana");
    ASSERT_TRUE(ana);
    EXPECT_FALSE(ana->properties.json().value("pkId", std::string()).empty());
}

// Write-back goes off while the question stands: the push sends nothing, and the person is told
// so rather than that every member is already linked.
TEST_F(PkSettingsSectionTest, APushWhoseWriteBackWentOffMeanwhileSaysNothingWasSent) {
    open(true, true);
    QTest::mouseClick(section->pushButton(), Qt::LeftButton);
    settle();
    QDialog* dialog = pushDialog();
    ASSERT_TRUE(dialog);
    // Turned off directly in the settings, behind the open dialog, which stays up and can still be
    // answered with "Push".
    runTask(setPkWritebackEnabled(*container, systems::testing::address(0x10).key(), false));
    // Counted after the setting has changed, so that only requests caused by the answer would make
    // a difference.
    const size_t requests = server.requests().size();
    QTest::mouseClick(dialog->findChild<QPushButton*>("pushButton"), Qt::LeftButton);
    waitForSnack();
    EXPECT_EQ(snack(),
              "Nothing was sent to PluralKit: this system's write-back is off or it has no token. "
              "Turn on \"Push edits to PluralKit\" with a token stored, then push again.");
    EXPECT_EQ(server.requests().size(), requests);
    // Nothing was created, so the member must still be without an id and remain a candidate for
    // the next push.
    const auto ana = store->nodeById("ana");
    ASSERT_TRUE(ana);
    EXPECT_TRUE(ana->properties.json().value("pkId", std::string()).empty());
}

TEST_F(PkSettingsSectionTest, SyncNowWithoutATokenReportsThroughTheSyncState) {
    open(false, false);
    // The sync button is enabled without a token, so the click goes through and the sync itself
    // has to refuse.
    QTest::mouseClick(section->syncButton(), Qt::LeftButton);
    // Waits for the sync state first, as this is where the outcome goes in any case. The snack bar
    // is checked separately below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return container->read(systems::syncNotifierProvider).kind == SyncJobKind::SyncFailed;
        },
        5000));
    EXPECT_EQ(container->read(systems::syncNotifierProvider).message,
              "No PluralKit token - add one above first.");
    // The refusal comes before anything is sent.
    EXPECT_TRUE(server.requests().empty());
    // Without a status line from the host, the snack bar says it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snack().isEmpty(); }, 5000));
    EXPECT_EQ(snack(), "No PluralKit token - add one above first.");
}

// The snack bar words the outcome in the app's language, not the sync state's text.
TEST_F(PkSettingsSectionTest, SyncNowSaysItsOutcomeInTheAppsLanguage) {
    // Made before the section, so that the translation is in place when the outcome is put into
    // words.
    tambrel::testing::WordTranslator words(
        {{"No PluralKit token - add one above first.",
          QStringLiteral("Kein PluralKit-Token - füge oben eins hinzu.")}});
    open(false, false);
    QTest::mouseClick(section->syncButton(), Qt::LeftButton);
    // The sentence can only match if it was translated when the snack bar was made: the sync state
    // carries the English text, as the test above checks.
    waitForSnack();
    EXPECT_EQ(snack(), QStringLiteral("Kein PluralKit-Token - füge oben eins hinzu."));
}

// Each outcome's sentence goes through the translation; words from PluralKit are set into
// their sentence, and a reason already worded stands as it is.
TEST(SyncFailureSentence, EachOutcomeIsTranslatedWithItsWordsSetIn) {
    // Needs no fixture, since the sentences are made from the result alone, without a container or
    // a server.
    tambrel::testing::WordTranslator words({
        {"PluralKit error - %1", QStringLiteral("PluralKit-Fehler: %1")},
        {"PluralKit sync is paused after repeated failures - try again later.",
         QStringLiteral("Pausiert.")},
        {"Sync had no changes!", QStringLiteral("Keine Änderungen!")},
        {"Sync complete!", QStringLiteral("Fertig!")},
    });
    // Each row gives a result, its sentence and whether it counts as a failure. PluralKit's own
    // "No system data" goes into the %1 unchanged, giving "PluralKit-Fehler: No system data".
    // "Sync had no changes!" counts as a failure too, so of these only a completed sync is none.
    struct Case {
        PkFrontSyncNowResult result;
        QString said;
        bool failure;
    } cases[] = {
        {{PkFrontSyncNowOutcome::failed, {SyncFailureKind::pluralKitSaid, "No system data"}},
         QStringLiteral("PluralKit-Fehler: No system data"),
         true},
        {{PkFrontSyncNowOutcome::failed, {SyncFailureKind::paused, {}}},
         QStringLiteral("Pausiert."),
         true},
        {{PkFrontSyncNowOutcome::failed, {SyncFailureKind::stateReason, "Already worded."}},
         QStringLiteral("Already worded."),
         true},
        {{PkFrontSyncNowOutcome::noChanges, {}}, QStringLiteral("Keine Änderungen!"), true},
        {{PkFrontSyncNowOutcome::completed, {}}, QStringLiteral("Fertig!"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said.toStdString());
        EXPECT_EQ(frontSyncNowSentence(c.result), c.said);
        EXPECT_EQ(isFrontSyncNowFailure(c.result), c.failure);
    }
}

// ---- The intro card and its options ---------------------------------------------------------

TEST_F(PkSettingsSectionTest, SetCurrentFrontNeedsBackgroundSyncAndTheOptionsAreStored) {
    open(true, false);
    // The card has a settings section of its own on the same container as the one from open(), and
    // both follow the same providers. As a local variable it is gone before the fixture takes the
    // container down.
    PkIntroCard card(*container);
    card.resize(480, 1200);
    card.show();
    settle();
    PkSyncOptionsSection* options = card.options();
    EXPECT_FALSE(options->body()->isVisible());
    // The options start folded, and their switches can be clicked only once the header has opened
    // the body.
    QTest::mouseClick(options->header(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(options->body()->isVisible());

    // Stored on, shown off and locked while background sync is off.
    EXPECT_TRUE(container->read(pkImportOptionsProvider).setFront);
    // The switch shows the stored choice only in combination with background sync, so what is seen
    // here and what the provider holds differ on purpose.
    EXPECT_FALSE(options->setFrontSwitch()->isChecked());
    EXPECT_FALSE(options->setFrontSwitch()->isEnabled());
    EXPECT_TRUE(options->disabledNote()->isVisible());
    EXPECT_EQ(options->disabledNote()->text(),
              "Disabled - turn on \"Sync front with PluralKit\" above to import the current "
              "front.");

    // The first value of the stored options is the front choice and the second the member details.
    // This click turns only the second off, giving {true, false}, so the locked front choice is
    // kept as it was.
    QTest::mouseClick(options->memberDetailsSwitch(), Qt::LeftButton);
    settle();
    EXPECT_EQ(container->read(pkImportOptionsProvider), (PkImportOptions{true, false}));

    // Turning background sync on brings the stored front choice back into view without the person
    // setting it again.
    QTest::mouseClick(card.settings()->backgroundSwitch(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(options->setFrontSwitch()->isChecked());
    EXPECT_TRUE(options->setFrontSwitch()->isEnabled());
    EXPECT_FALSE(options->disabledNote()->isVisible());
    // Now the switch is unlocked and its click is stored, which takes the options from {true,
    // false} to {false, false}.
    QTest::mouseClick(options->setFrontSwitch(), Qt::LeftButton);
    settle();
    EXPECT_EQ(container->read(pkImportOptionsProvider), (PkImportOptions{false, false}));

    // The card and its options follow the terminology as well: "Helm" and "Headmate" appear in
    // lower case inside the sentences.
    Terminology words;
    words.frontSingular = "Helm";
    words.memberSingular = "Headmate";
    runTask(container->notifier(terminologyProvider).saveTerminology(words));
    settle();
    EXPECT_EQ(options->setFrontTitle()->text(), "Set current helm");
    EXPECT_EQ(card.sentence()->text(),
              "PluralKit is a Discord proxy bot. Tambrel can keep its helm and yours pointed at "
              "the same headmate, in one direction or both.");
}

}  // namespace
}  // namespace tambrel::pluralkit::ui
