/*
 * Drives the hub, its sections and the whole integrations page with mouse clicks and key presses,
 * against fakes for the clock, storage, file picker and PluralKit server. The fixtures build on
 * each other: the base one gives a device with one active system, those for the companion bot fill
 * its seam before the base set-up hands it to the container, and another connects the sources. The
 * work under test runs in coroutines, so a test drains events or waits for a state, while timers
 * on the fake clock fire only when the test advances it. The fixture near the end does without the
 * hub and answers token checks one by one.
 */
#include "import/ui/integrations_hub.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariantAnimation>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QToolButton>
#include <map>
#include <set>
#include <stdexcept>

#include "companion_bot/ui/tallowquill_instance_card.h"
#include "core/async/shared_result.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "core/ui/container_lookup.h"
#include "fronts/pending_front_conflict.h"
#include "history/history_test_support.h"
#include "import/import_sources.h"
#include "import/service_clients.h"
#include "import/ui/companion_bot_link_card.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/integration_pieces.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_page.h"
#include "import/ui/token_connect_form.h"
#include "import/ui/token_recovery_dialog.h"
#include "online/integration_secrets.h"
#include "online/lan_mirror.h"
#include "online/sync_status.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_background_sync.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_snapshots.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "services/ui/discord_account_card.h"
#include "services/ui/pluralsync_settings_card.h"
#include "shell/settings_actions.h"
#include "systems/graph_version.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/snack_bar.h"

namespace tambrel::importing::ui {
namespace {

using S = IntegrationSource;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

constexpr const char* kToken = "pk-secret-token";

// A device with one system of its own (active), the fake PluralKit server holding one system
// with one member, and an open window the hub is shown in.
class HubTest : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        history::testing::HistoryFixture::SetUp();
        // The preferences have to be open before the list below takes the store from them.
        prefs.open();
        // The container gets its replacements once, here. A derived fixture that wants another
        // companion bot therefore has to fill `companion` before it calls this set-up; the file
        // picker and the server can still be changed later, as they are reached through the
        // fixture.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            pluralkit::pkConnectionLookupOverride(),
            pluralkit::pkSnapshotSupportDirectoryProvider.overrideWithValue(root()),
            companionBotLinkProvider.overrideWithValue(companion),
            integrationFilePickerProvider.overrideWithValue(IntegrationFilePicker(
                [this](QWidget*, QString,
                       std::vector<std::string> extensions) -> QCoro::Task<std::optional<QString>> {
                    // Runs at the time of the pick, so a test may set `pickedFile` after the
                    // section is open. The extensions are kept for the test to compare with the
                    // source's own filter.
                    askedExtensions = std::move(extensions);
                    co_return pickedFile;
                })),
            pluralkit::pkClientMakerProvider.overrideWithValue(
                pluralkit::PkClientMaker([this](const std::string& t) {
                    // A real HTTP client talks to the fake server's address, so requests do cross
                    // a socket and need waiting for. The last argument is a wait that ends at
                    // once, so a pause between requests costs the test no time.
                    return std::make_unique<pluralkit::PkApiClient>(
                        t, std::make_unique<PlatformHttpClient>(), server.baseUrl(),
                        [](int64_t) -> QCoro::Task<void> { co_return; });
                }))});
        secrets = online::installIntegrationSecrets(*container, keyring);
        home = systems::testing::address(1);
        // The system is loaded before it is made active, and both come before any hub: a section's
        // actions need the store of its target address.
        load(home, systems::testing::storeWith(R"({"username":"Home"})"));
        registry().setActive(home);
        // Ties the token to the system added below. A token the server was not told of is refused,
        // which the tests of failed connects use.
        server.setToken(kToken, "sysaa");
        server.addSystem(graph::testing::J(
            R"({"id":"sysaa","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff","name":"Meadow"})"));
        server.addMember(graph::testing::J(
            R"({"id":"aaaaa","uuid":"11111111-1111-4111-8111-111111111111","name":"Ash"})"));
        window = std::make_unique<QWidget>();
        window->resize(700, 900);
    }
    void TearDown() override {
        // The order matters: the widgets hold references to the container, so they go first.
        // Draining then runs the deletions and resumed coroutines they left behind while the
        // container still exists, and only after that is it destroyed.
        window.reset();
        drainEvents();
        container.reset();
        prefs.flush();
        history::testing::HistoryFixture::TearDown();
    }

    // Builds a hub for the given sources inside the test window, aimed at the home system, and
    // notes each source it reports in `imported`. The window owns the hub, so a test deletes it
    // only when it wants it gone earlier. Events are drained so that the first layout has happened
    // when the pointer is returned.
    IntegrationsHub* showHub(std::vector<S> sources, int width = 700) {
        IntegrationsHub::Options options;
        options.sources = std::move(sources);
        options.targetAddress = home;
        options.onImported = [this](S source) { imported.push_back(source); };
        auto* hub = new IntegrationsHub(*container, std::move(options), window.get());
        hub->setGeometry(0, 0, width, 800);
        hub->show();
        window->show();
        drainEvents();
        return hub;
    }
    static void tap(IntegrationsHub* hub, S source) {
        // A real click on the tap surface rather than a call to tapSource, so that the surface's
        // own active state counts too.
        QTest::mouseClick(hub->tapSurfaceOf(source), Qt::LeftButton);
        drainEvents();
    }
    template <typename Pred>
    static bool waitUntil(Pred pred) {
        // Runs the event loop while it waits, which lets sockets and coroutines go on, and gives
        // up after five seconds with false. The fake clock does not move meanwhile.
        return QTest::qWaitFor(pred, 5000);
    }

    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    tambrel::testing::FakePluralKitServer server;
    // Empty by default, which makes the companion-bot sources say that they were not built in.
    CompanionBotLink companion;
    systems::WillowAddress home{};
    std::unique_ptr<QWidget> window;
    // The sources whose sections reported a finished import or link, in order; a repeated report
    // shows up as a second entry.
    std::vector<S> imported;
    // What the file picker answers, and the extensions it was asked for.
    std::optional<QString> pickedFile;
    // Overwritten at each pick, so a test that repeats a pick clears it first when an old value
    // could pass for a new one.
    std::vector<std::string> askedExtensions;
};

// The hub order with both companion-bot instances included, ten tiles in all, for tests that need
// the sources side by side.
const std::vector<S> kAllTen = integrationHubOrder({S::MossVane, S::TallowQuill});

TEST_F(HubTest, TilesWrapWhenTooNarrowAndALoneTileNever) {
    EXPECT_TRUE(showHub(kAllTen, 700)->wrapped());  // (700 − 72) / 10 = 62.8 each
    // Narrower than the 62.8 that made ten tiles wrap, and still one row, so the rule is not about
    // the width of a tile alone. Two tiles at 600 get (600 − 8) / 2 = 296 each and stay in one row
    // as well.
    EXPECT_FALSE(showHub({S::PluralKit}, 50)->wrapped());
    EXPECT_FALSE(showHub({S::PluralKit, S::Ampersand}, 600)->wrapped());
}

TEST_F(HubTest, OneSectionAtATimeAndAnotherSourceGetsAFreshOne) {
    IntegrationsHub* hub = showHub(kAllTen);
    EXPECT_EQ(hub->section(), nullptr);
    tap(hub, S::PluralKit);
    ASSERT_NE(hub->section(), nullptr);
    EXPECT_EQ(hub->section()->source(), S::PluralKit);
    EXPECT_EQ(hub->regionAnimation()->duration(), IntegrationsHub::kRevealMs);
    // Checks where the animation is heading, not the height, since the animation runs on real time
    // and may be anywhere between when this line is reached.
    EXPECT_GT(hub->regionAnimation()->endValue().toInt(), 0);
    // Text typed into the first section serves as its mark: if a later section showed it, the old
    // widget or its text would have been reused.
    hub->section()->tokenField()->setText(QStringLiteral("typed"));
    QPointer<IntegrationSection> first = hub->section();

    tap(hub, S::Florality);
    ASSERT_NE(hub->section(), nullptr);
    EXPECT_EQ(hub->section()->source(), S::Florality);
    // The old section is hidden at once but deleted from the event loop, so after draining it may
    // be gone already or still waiting. Either is right, as long as it does not show.
    EXPECT_TRUE(first.isNull() || first->isHidden());
    EXPECT_TRUE(hub->section()->tokenField()->text().isEmpty());
    EXPECT_FALSE(hub->section()->actionState().busy());

    tap(hub, S::PluralKit);
    EXPECT_TRUE(hub->section()->tokenField()->text().isEmpty());  // not the old section's text
    // The second tap on the selected tile closes the section, and the region heads back to 0.
    tap(hub, S::PluralKit);
    EXPECT_EQ(hub->section(), nullptr);
    EXPECT_EQ(hub->selected(), std::nullopt);
    EXPECT_EQ(hub->regionAnimation()->endValue().toInt(), 0);

    tap(hub, S::Ampersand);
    // Closing from the section's header has to clear the hub's selection too, or the tile would
    // stay marked and the next tap on it would only deselect.
    QTest::mouseClick(hub->section()->closeButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_EQ(hub->selected(), std::nullopt);
}

TEST_F(HubTest, ADisabledHubIgnoresTapsAndKeepsItsOpenSection) {
    IntegrationsHub* hub = showHub(kAllTen);
    tap(hub, S::Tupperbox);
    hub->setHubEnabled(false);
    // The surfaces are switched off as well as the hub's own check in tapSource, so a disabled
    // tile does not look pressable.
    for (S source : kAllTen) EXPECT_FALSE(hub->tapSurfaceOf(source)->active());
    tap(hub, S::PluralKit);
    // The tap went to another source on purpose: it would have replaced the open section if it had
    // been heard.
    ASSERT_NE(hub->section(), nullptr);
    EXPECT_EQ(hub->section()->source(), S::Tupperbox);
}

TEST_F(HubTest, FileSourcesShowConnectedOnlyOnceAnImportWasRecorded) {
    IntegrationsHub* hub = showHub(kAllTen);
    const auto tileOf = [&](S source) {
        for (auto* tile : hub->tiles()) {
            if (tile->source() == source) return tile;
        }
        // A lambda needs one return type, so the null pointer is cast to that of the loop's
        // return.
        return static_cast<IntegrationSourceTile*>(nullptr);
    };
    // A value that is still loading also counts as not connected, so the test first waits for a
    // stored value to arrive before it reads anything into a missing mark.
    ASSERT_TRUE(waitUntil([&] { return !container->read(ampLastImportTimeProvider).isLoading(); }));
    EXPECT_FALSE(tileOf(S::PluralStar)->connected());
    // The time is written straight to the preferences and the provider then invalidated, so it
    // reads again. The test does not touch the hub; its own binding has to notice and mark the
    // tile.
    runTask(prefs->setString("portable_last_import_pluralstar", "2024-05-01T10:00:00Z"));
    container->invalidate(portableLastImportTimeProvider("pluralstar"));
    EXPECT_TRUE(waitUntil([&] { return tileOf(S::PluralStar)->connected(); }));
    EXPECT_FALSE(tileOf(S::Tupperbox)->connected());
    EXPECT_FALSE(tileOf(S::PluralSpace)->connected());  // never
    tap(hub, S::PluralStar);
    EXPECT_TRUE(hub->section()->showsConnectedPanel());
    // Connected sections carry the bare name, while an unconnected one is titled with "Connect "
    // in front of it.
    EXPECT_EQ(hub->section()->titleLabel()->text(), QStringLiteral("PluralStar"));
}

// A file source's main button leads with the upload mark in its label's colour; while the
// section is busy a small spinner turns in the mark's place.
TEST_F(HubTest, TheFileButtonShowsTheUploadMarkOrASpinnerWhileBusy) {
    IntegrationsHub* hub = showHub({S::Tupperbox, S::Ampersand});
    for (const S source : {S::Tupperbox, S::Ampersand}) {
        SCOPED_TRACE(int(source));
        tap(hub, source);
        IntegrationSection* section = hub->section();
        ASSERT_NE(section, nullptr);
        auto* button = section->findChild<QPushButton*>(QStringLiteral("integrationMainButton"));
        auto* spinner = section->findChild<QWidget*>(QStringLiteral("integrationFileSpinner"));
        ASSERT_NE(button, nullptr);
        ASSERT_NE(spinner, nullptr);
        // The expected picture is drawn by the same function with the button's ink and size, so
        // the comparison of images covers the colour and not just that there is some icon.
        const QImage upload =
            widgets::iconPixmap(widgets::IconKind::CloudUpload, sourceButtonInk(source), 18)
                .toImage();
        EXPECT_EQ(button->icon().pixmap(18).toImage(), upload);
        // isVisibleTo asks whether the spinner would show if the section did, so the answer does
        // not depend on how far the region has opened.
        EXPECT_FALSE(spinner->isVisibleTo(section));

        // The state is set directly: no file is picked and no import runs, so the change on the
        // button comes from the action state alone.
        section->markBusy();
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(button->icon().isNull());
        EXPECT_TRUE(spinner->isVisibleTo(section));

        section->markIdleIfBusy();
        EXPECT_TRUE(button->isEnabled());
        // The mark has to come back exactly as it was, in the same ink, and not merely as some
        // icon.
        EXPECT_EQ(button->icon().pixmap(18).toImage(), upload);
        EXPECT_FALSE(spinner->isVisibleTo(section));
    }
}

TEST_F(HubTest, EachSourceOpensItsOwnConnectArea) {
    // One row per source: the object name of the body it should build and, where the area explains
    // itself, how its first sentence begins. An empty text skips that second check.
    struct Case {
        S source;
        const char* area;
        QString firstText;  // the start of the area's first sentence, where one is given
    };
    // The rows are visited in order on one hub, so each tap also replaces the section before it.
    // Mossvane ends on the sentence about the build because the fixture's companion bot is empty.
    const Case cases[] = {
        {S::PluralKit, "tokenConnectForm", {}},
        {S::Florality, "tokenConnectForm", {}},
        {S::SimplyPlural, "integrationFileArea",
         QStringLiteral("SimplyPlural's servers shut down")},
        {S::Ampersand, "integrationFileArea", QStringLiteral("Ampersand is offline-only")},
        {S::Octocon, "integrationFileArea", QStringLiteral("Octocon's servers shut down")},
        {S::PluralSpace, "pluralSpaceArea", {}},
        {S::MossVane, "tallowquillLinkCard",
         QStringLiteral("This build was compiled without Mossvane")},
    };
    IntegrationsHub* hub = showHub(kAllTen);
    for (const Case& c : cases) {
        tap(hub, c.source);
        IntegrationSection* section = hub->section();
        ASSERT_NE(section, nullptr) << c.area;
        ASSERT_NE(section->body(), nullptr);
        EXPECT_EQ(section->body()->objectName(), QString::fromLatin1(c.area));
        EXPECT_TRUE(section->titleLabel()->text().startsWith(QStringLiteral("Connect ")));
        if (!c.firstText.isEmpty()) {
            // findChild without a name returns the first label it meets, so this also holds the
            // explanation to its place ahead of the area's other labels.
            auto* first = section->body()->findChild<QLabel*>();
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(first->text().startsWith(c.firstText)) << first->text().toStdString();
        }
    }
    // The portable footnotes: the ZIP sentence for Plural Star only.
    tap(hub, S::PluralStar);
    auto* star = hub->section()->findChild<QLabel*>(QStringLiteral("integrationFileFootnote"));
    ASSERT_NE(star, nullptr);
    EXPECT_TRUE(star->text().startsWith(QStringLiteral("The ZIP keeps member images")));
    tap(hub, S::Tupperbox);
    auto* tupper = hub->section()->findChild<QLabel*>(QStringLiteral("integrationFileFootnote"));
    ASSERT_NE(tupper, nullptr);
    EXPECT_TRUE(
        tupper->text().startsWith(QStringLiteral("Read-only, Tambrel never writes back to ")));
    // Octocon's area gives one reason, once.
    tap(hub, S::Octocon);
    // Counts both phrases over all labels of the area. Two labels with one phrase each would give
    // 2, and so would a single label with both, so 1 means one reason was given once.
    int reasons = 0;
    for (const QLabel* label : hub->section()->body()->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("no public API"))) ++reasons;
        if (label->text().contains(QStringLiteral("servers shut down"))) ++reasons;
    }
    EXPECT_EQ(reasons, 1);
}

TEST_F(HubTest, TheCheckButtonTestsAPasteButNeverTyping) {
    IntegrationsHub* hub = showHub({S::PluralKit});
    tap(hub, S::PluralKit);
    auto* form = hub->section()->findChild<TokenConnectForm*>();
    ASSERT_NE(form, nullptr);
    TokenCheckButton* check = form->checkButton();
    // Remembered so that the check after the typing can tell "no new request" from requests made
    // earlier.
    const size_t asked = server.requests().size();
    // Three key presses change the text by one character each. A second of clock time afterwards
    // is far beyond the delay of a paste, yet nothing may be asked.
    QTest::keyClicks(form->tokenField(), QStringLiteral("abc"));
    clock.advance(1000);
    drainEvents();
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);
    EXPECT_EQ(server.requests().size(), asked);

    struct Case {
        QString token;
        TokenCheckButton::Status result;
    };
    for (const Case& c : {Case{QString::fromLatin1(kToken), TokenCheckButton::Status::Passed},
                          Case{QStringLiteral("wrong-token"), TokenCheckButton::Status::Failed}}) {
        // Emptying the field first makes the next change run from nothing to the whole token,
        // which is what a paste looks like to the button; the two rounds would otherwise influence
        // each other.
        form->tokenField()->clear();
        form->tokenField()->setText(c.token);  // a paste: more than one character at once
        // The delay is 350 milliseconds: at 349 the button is still idle, and the next millisecond
        // starts the check. Advancing in two steps pins the limit from both sides.
        clock.advance(349);
        EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);
        clock.advance(1);
        EXPECT_EQ(check->status(), TokenCheckButton::Status::Testing);
        // The check goes over a real socket, so its end is waited for in real time instead of
        // being advanced to.
        ASSERT_TRUE(
            waitUntil([&] { return check->status() != TokenCheckButton::Status::Testing; }));
        EXPECT_EQ(check->status(), c.result);
        const bool failed = c.result == TokenCheckButton::Status::Failed;
        EXPECT_EQ(form->checkFailure()->isVisible(), failed);
        // The failure line explains without repeating what was pasted, so a token does not end up
        // on the screen in plain text.
        EXPECT_FALSE(form->checkFailure()->text().contains(c.token));
    }
    // Changing the text returns to idle and takes the failure line away.
    form->tokenField()->setText(QStringLiteral("wrong-token!"));
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);
    EXPECT_FALSE(form->checkFailure()->isVisible());
    // Nothing of any of it was stored.
    EXPECT_EQ(runTask(container->future(pluralkit::pkApiTokenProvider)), std::nullopt);
}

TEST_F(HubTest, AWrongTokenFailsOnTheLineWithNothingStoredAndBlanksDoNothing) {
    IntegrationsHub* hub = showHub({S::PluralKit});
    tap(hub, S::PluralKit);
    IntegrationSection* section = hub->section();
    auto* form = section->findChild<TokenConnectForm*>();
    // Spaces only: the token is trimmed before it is used, so this counts as blank and the click
    // must not even make the section busy.
    form->tokenField()->setText(QStringLiteral("   "));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    EXPECT_FALSE(section->busy());

    form->tokenField()->setText(QStringLiteral("wrong-token"));
    // Return in the field starts the same connect as the button does.
    QTest::keyClick(form->tokenField(), Qt::Key_Return);
    // Busy is set before the key press returns, so these checks need no waiting. The flag for a
    // running import is raised in the same stretch, before the server has answered.
    EXPECT_TRUE(section->busy());
    EXPECT_FALSE(form->connectButton()->isEnabled());
    EXPECT_TRUE(container->read(online::rawImportInFlightProvider));
    ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
    EXPECT_TRUE(section->failureLabel()->isVisible());
    // The line repeats the sync notifier's own message, so the section has no second wording for
    // the same failure.
    EXPECT_EQ(section->failureLabel()->text().toStdString(),
              container->read(systems::syncNotifierProvider).message);
    EXPECT_FALSE(section->failureLabel()->text().contains(QStringLiteral("wrong-token")));
    // The typed text stays after a failure, so it can be corrected instead of entered again.
    EXPECT_EQ(form->tokenField()->text(), QStringLiteral("wrong-token"));
    EXPECT_FALSE(container->read(online::rawImportInFlightProvider));
    EXPECT_EQ(runTask(container->future(pluralkit::pkApiTokenProvider)), std::nullopt);
    // The same pointer as before, so the section was neither closed nor rebuilt.
    EXPECT_EQ(hub->section(), section);  // still open
    EXPECT_TRUE(imported.empty());
}

TEST_F(HubTest, AConnectToASilentPluralKitEndsInTimeOrOnCancelWithOneFailureLine) {
    IntegrationsHub* hub = showHub({S::PluralKit});
    tap(hub, S::PluralKit);
    IntegrationSection* section = hub->section();
    auto* form = section->findChild<TokenConnectForm*>();
    ASSERT_NE(form->cancelButton(), nullptr);
    // The button exists from the start and is merely hidden, as there is nothing to cancel before
    // a connect runs.
    EXPECT_FALSE(form->cancelButton()->isVisible());
    // A pasted token is checked against a server that answers 500.
    server.queueAnswer(500, R"({"message":"500: Internal Server Error","code":0})");
    form->tokenField()->setText(QString::fromLatin1(kToken));
    // Exactly the paste delay, which starts the check that takes the queued 500.
    clock.advance(350);
    ASSERT_TRUE(waitUntil(
        [&] { return form->checkButton()->status() == TokenCheckButton::Status::Failed; }));
    EXPECT_TRUE(form->checkFailure()->isVisible());

    {
        SCOPED_TRACE("the server never answers: the connect ends at the check's limit");
        const size_t asked = server.requests().size();
        // The fake takes the request but keeps its answer back, so only the time limit can end the
        // wait.
        server.holdNextAnswer();
        QTest::mouseClick(form->connectButton(), Qt::LeftButton);
        EXPECT_TRUE(section->busy());
        EXPECT_FALSE(form->checkFailure()->isVisible()) << "the older line goes";
        EXPECT_TRUE(form->cancelButton()->isVisible());
        // The request must have reached the server before the clock moves: advanced too early, the
        // limit might not be running yet and the connect would then hang until the test gives up.
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() > asked; }));
        clock.advance(pluralkit::PkApiClient::kTokenCheckLimitMs);
        ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
        EXPECT_EQ(section->failureLabel()->text().toStdString(),
                  "Connection failed - check your network and try again.");
        EXPECT_TRUE(section->failureLabel()->isVisible());
        // The failure belongs to the connect, so it stands on the section's line alone and the
        // form's own line for pasted tokens stays hidden.
        EXPECT_FALSE(form->checkFailure()->isVisible());
        EXPECT_FALSE(form->cancelButton()->isVisible());
    }
    {
        SCOPED_TRACE("CANCEL ends the wait with nothing changed");
        // Counted again, because the round before added a request of its own and would satisfy the
        // wait below at once.
        const size_t asked = server.requests().size();
        server.holdNextAnswer();
        QTest::mouseClick(form->connectButton(), Qt::LeftButton);
        // Starting a new connect takes the failure of the last one away right at the click.
        EXPECT_FALSE(section->failureLabel()->isVisible());
        ASSERT_TRUE(waitUntil([&] { return server.requests().size() > asked; }));
        QTest::mouseClick(form->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
        EXPECT_FALSE(section->failureLabel()->isVisible());
        // A cancel is an end without a failure: the notifier is idle, the token is still in the
        // field, the active system is the same and no token was stored.
        EXPECT_EQ(container->read(systems::syncNotifierProvider).kind,
                  systems::SyncJobKind::SyncIdle);
        EXPECT_EQ(form->tokenField()->text(), QString::fromLatin1(kToken));
        EXPECT_FALSE(container->read(online::rawImportInFlightProvider));
        EXPECT_EQ(registry().activeAddress(), home);
        EXPECT_EQ(runTask(container->future(pluralkit::pkApiTokenProvider)), std::nullopt);
        EXPECT_EQ(hub->section(), section);
    }
}

TEST_F(HubTest, TheIntegrationsPageSaysAFailedConnectOnceOnItsSection) {
    // The page takes no container argument, so it has to find one through the window; this comes
    // before the page is built.
    tambrel::ui::setContainerOf(window.get(), container.get());
    auto* page = new IntegrationsPage(window.get());
    page->resize(700, 900);
    window->show();
    page->show();
    drainEvents();
    ASSERT_NE(page->hub(), nullptr);
    tap(page->hub(), S::PluralKit);
    IntegrationSection* section = page->hub()->section();
    ASSERT_NE(section, nullptr);
    auto* form = section->findChild<TokenConnectForm*>();
    form->tokenField()->setText(QStringLiteral("wrong-token"));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
    drainEvents();
    ASSERT_TRUE(section->failureLabel()->isVisible());
    const QString said = section->failureLabel()->text();
    // Searches the whole page and not only the section, with contains instead of equality, so a
    // banner that wraps the sentence in more words would be counted as a second showing.
    int shown = 0;
    for (const QLabel* label : page->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(said)) ++shown;
    }
    EXPECT_EQ(shown, 1) << said.toStdString();
}

// The person leaves the page for another one on top while the pull reads PluralKit: the review
// it stops for opens when they come back, instead of the connect waiting on a sheet nobody sees.
TEST_F(HubTest, AReviewThatArrivesWhileThePageIsCoveredOpensWhenItShowsAgain) {
    tambrel::ui::setContainerOf(window.get(), container.get());
    auto* page = new IntegrationsPage(window.get());
    page->resize(700, 900);
    window->show();
    page->show();
    drainEvents();
    tap(page->hub(), S::PluralKit);
    auto* form = page->hub()->section()->findChild<TokenConnectForm*>();
    form->tokenField()->setText(QString::fromLatin1(kToken));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    page->hide();  // what the router does to a page another one covers
    // The pull runs on while the page is hidden and stops by itself at the review, which is the
    // moment a sheet would open.
    ASSERT_TRUE(waitUntil([&] {
        return container->read(systems::syncNotifierProvider).kind ==
               systems::SyncJobKind::SyncAwaitingReview;
    }));
    drainEvents();
    const auto shownSheet = [] {
        // A sheet is a window of its own, so it is looked for among the application's top-level
        // widgets; one that exists but is hidden does not count.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* s = qobject_cast<pluralkit::ui::StagedReviewSheet*>(w); s && s->isVisible())
                return s;
        }
        return static_cast<pluralkit::ui::StagedReviewSheet*>(nullptr);
    };
    EXPECT_EQ(shownSheet(), nullptr) << "no sheet over a page the person cannot see";

    page->show();
    ASSERT_TRUE(waitUntil([&] { return shownSheet() != nullptr; }));
    // Rejecting the sheet cancels the review. The pull that waited on it then returns to idle, and
    // the pending result is dropped from the session.
    shownSheet()->reject();
    ASSERT_TRUE(waitUntil([&] {
        return container->read(systems::syncNotifierProvider).kind ==
               systems::SyncJobKind::SyncIdle;
    }));
    EXPECT_FALSE(container->read(pluralkit::pkSyncSessionProvider)->pending().has_value());
}

TEST_F(HubTest, ThePluralSyncAndDiscordTilesShareOneRowEqually) {
    tambrel::ui::setContainerOf(window.get(), container.get());
    auto* page = new IntegrationsPage(window.get());
    page->resize(700, 900);
    window->show();
    page->show();
    drainEvents();
    auto* pluralSync = page->findChild<services::ui::PluralSyncTile*>();
    auto* discord = page->findChild<services::ui::DiscordChip*>();
    ASSERT_NE(pluralSync, nullptr);
    ASSERT_NE(discord, nullptr);
    const QRect left = pluralSync->geometry();
    const QRect right = discord->geometry();
    // One pixel of difference is allowed for, since an odd number of pixels cannot be shared
    // equally.
    EXPECT_LE(std::abs(left.center().y() - right.center().y()), 1);
    EXPECT_LE(std::abs(left.width() - right.width()), 1);
    // QRect::right is the last pixel inside the rectangle, hence the extra 1: if the left tile
    // ends on pixel 345 and the right one starts on 354, then 354 − 345 − 1 = 8 pixels lie between
    // them.
    EXPECT_EQ(right.left() - left.right() - 1, 8);
    EXPECT_GT(left.width(), 220);
}

TEST_F(HubTest, AMissingTargetStoreIsABadStateBeforeAnythingRuns) {
    IntegrationsHub::Options options;
    options.sources = {S::PluralKit};
    // The hub accepts the address without looking it up; the missing store is found only when the
    // connect starts.
    options.targetAddress = systems::testing::address(9);  // not loaded on this device
    auto* hub = new IntegrationsHub(*container, std::move(options), window.get());
    hub->setGeometry(0, 0, 600, 600);
    window->show();
    tap(hub, S::PluralKit);
    hub->section()->tokenField()->setText(QString::fromLatin1(kToken));
    // Called directly instead of through the button, which shows that the entry point makes the
    // check itself.
    hub->section()->startIntegrationImport();
    ASSERT_TRUE(waitUntil([&] { return !hub->section()->busy(); }));
    EXPECT_EQ(hub->section()->failureLabel()->text(),
              QStringLiteral("Restore this system before connecting."));
    // Setting the text also arms the check of a pasted token, but the clock is not advanced here,
    // so a count of zero speaks for the connect.
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_FALSE(container->read(online::rawImportInFlightProvider));
}

TEST_F(HubTest, AReadOnlyConnectWaitsForTheReviewAndACancelEndsIdleAndOpen) {
    IntegrationsHub* hub = showHub({S::PluralKit});
    tap(hub, S::PluralKit);
    IntegrationSection* section = hub->section();
    auto* form = section->findChild<TokenConnectForm*>();
    EXPECT_TRUE(form->twoWayOption()->isChecked());
    // Two-way is the form's default, so read-only has to be chosen before the connect for it to
    // reach the pending sync as writeBack false.
    QTest::mouseClick(form->readOnlyOption(), Qt::LeftButton);
    EXPECT_FALSE(section->twoWay());
    form->tokenField()->setText(QString::fromLatin1(kToken));
    QTest::mouseClick(form->connectButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        return container->read(systems::syncNotifierProvider).kind ==
               systems::SyncJobKind::SyncAwaitingReview;
    }));
    drainEvents();
    // Waiting for a person still counts as running, so the controls stay disabled until the review
    // has ended.
    EXPECT_TRUE(section->busy());
    auto* progress = form->findChild<SyncProgressLine*>();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->text(), QStringLiteral("Waiting for your review…"));
    EXPECT_FALSE(form->cancelButton()->isVisible()) << "the review has its own cancel";
    const auto& pending = container->read(pluralkit::pkSyncSessionProvider)->pending();
    ASSERT_TRUE(pending.has_value());
    EXPECT_FALSE(pending->writeBack);
    // Pressing Enter while it runs starts nothing more.
    QTest::keyClick(form->tokenField(), Qt::Key_Return);

    // Cancels the pending sync directly instead of through a sheet, then waits for the section to
    // see that the notifier has settled.
    runTask(pluralkit::cancelPendingPkSync(*container));
    ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
    EXPECT_EQ(hub->section(), section);
    // A cancelled review is neither a failure nor an import: no line appears, nothing is reported
    // and the section stays open for another try.
    EXPECT_FALSE(section->actionState().failed());
    EXPECT_TRUE(imported.empty());
}

TEST_F(HubTest, AStoredWriteBackOffOpensTheSectionReadOnly) {
    // The direction is stored per system, as a map from the address key to a flag. It is written
    // before the hub exists, since the section reads it when it is built.
    runTask(
        prefs->setString(pluralkit::kPkWritebackByAddressKey, Json{{home.key(), false}}.dump()));
    IntegrationsHub* hub = showHub({S::PluralKit});
    tap(hub, S::PluralKit);
    EXPECT_FALSE(hub->section()->twoWay());
    // The flag has to reach the radio button as well as the section, or the form would show one
    // direction and use the other.
    EXPECT_TRUE(hub->section()->findChild<TokenConnectForm*>()->readOnlyOption()->isChecked());
}

TEST_F(HubTest, ASourceWithoutItsClientSaysSoAndOffersNothingToPress) {
    IntegrationsHub* hub = showHub({S::Florality});
    tap(hub, S::Florality);
    auto* form = hub->section()->findChild<TokenConnectForm*>();
    auto* missing = form->findChild<QLabel*>(QStringLiteral("integrationClientMissing"));
    // The form is still built without a client, so the reason can be read where the token would
    // go, but both the field and the button are disabled.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(), QStringLiteral("Florality is not available in this build yet."));
    EXPECT_FALSE(form->connectButton()->isEnabled());
    EXPECT_FALSE(form->tokenField()->isEnabled());
}

// The companion bot's room has filled the seam: its own instance is ready to link, and the
// link waits for the test's gate before the browser fails.
class ReadyCompanionTest : public HubTest {
protected:
    // Fills the seam first and calls the base set-up last, because that is where the container
    // receives it.
    void SetUp() override {
        companion.instanceSources = {S::TallowQuill};
        companion.availability = [](S) { return CompanionBotAvailability::Ready; };
        // The lambda keeps its own shared pointers to the gate and the answer, so what a test sets
        // after the set-up still reaches a link started later.
        companion.link = [gate = gate, answer = answer](
                             S) -> QCoro::Task<std::optional<CompanionBotLinkOutcome>> {
            (void)co_await *gate;
            // Only the outer optional decides on failure. When it holds a value, that value is
            // returned as it is, including the empty one that stands for a cancelled sign-in.
            if (!*answer) throw StateError(QStringLiteral("the browser never answered"));
            co_return **answer;
        };
        HubTest::SetUp();
    }
    // Holds the link until it is resolved. Once open it stays open, so a second link in the same
    // test passes straight through.
    std::shared_ptr<SharedResult<bool>> gate = std::make_shared<SharedResult<bool>>();
    // What the link answers once the gate opens: none fails, an empty outcome is a cancelled
    // sign-in.
    std::shared_ptr<std::optional<std::optional<CompanionBotLinkOutcome>>> answer =
        std::make_shared<std::optional<std::optional<CompanionBotLinkOutcome>>>();
};

TEST_F(ReadyCompanionTest, TheLinkShowsItsBusyLabelAndEndsOnTheFailedLine) {
    IntegrationsHub* hub = showHub(integrationHubOrder(companion.instanceSources));
    ASSERT_NE(hub->tapSurfaceOf(S::TallowQuill), nullptr);
    // Only one instance is listed as a source, so the hub order leaves out the other and it gets
    // no tile.
    EXPECT_EQ(hub->tapSurfaceOf(S::MossVane), nullptr);
    tap(hub, S::TallowQuill);
    auto* card = hub->section()->findChild<TallowquillLinkCard*>();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->linkButton(), nullptr);
    EXPECT_EQ(card->linkButton()->text(), QStringLiteral("LINK TALLOWQUILL"));
    QTest::mouseClick(card->linkButton(), Qt::LeftButton);
    // The gate is still closed, so the link hangs in its first step and the busy label can be read
    // without a race.
    EXPECT_EQ(card->linkButton()->text(), QStringLiteral("OPENING BROWSER…"));
    EXPECT_FALSE(card->linkButton()->isEnabled());
    // Opening the gate with no answer set makes the link throw; the thrown text then has to appear
    // unchanged on the section's failed line.
    gate->resolve(true);
    ASSERT_TRUE(waitUntil([&] { return !hub->section()->busy(); }));
    EXPECT_EQ(hub->section()->failureLabel()->text(), QStringLiteral("the browser never answered"));
}

// A companion-bot room that tells the link's steps: the browser opens at once, then the sign-in
// there and the bringing-in wait for the test's gates.
class SteppedCompanionTest : public HubTest {
protected:
    void SetUp() override {
        companion.instanceSources = {S::TallowQuill};
        companion.availability = [](S) { return CompanionBotAvailability::Ready; };
        // The plain link answers like a cancelled sign-in, at once. If the card used it although
        // the one with steps is there, the labels this fixture is for would not appear.
        companion.link = [](S) -> QCoro::Task<std::optional<CompanionBotLinkOutcome>> {
            co_return std::nullopt;
        };
        companion.linkWithSteps = [signedIn = signedIn, broughtIn = broughtIn](
                                      S, CompanionBotLinkSteps steps)
            -> QCoro::Task<std::optional<CompanionBotLinkOutcome>> {
            // These two steps follow each other without an await, so by the time the click returns
            // the button already shows the second one.
            steps(CompanionBotLinkStep::OpeningBrowser);
            steps(CompanionBotLinkStep::WaitingForSignIn);
            (void)co_await *signedIn;
            steps(CompanionBotLinkStep::BringingIn);
            (void)co_await *broughtIn;
            // An outcome with no counts, which is still a finished link and not a cancelled one.
            co_return CompanionBotLinkOutcome{};
        };
        HubTest::SetUp();
    }
    std::shared_ptr<SharedResult<bool>> signedIn = std::make_shared<SharedResult<bool>>();
    std::shared_ptr<SharedResult<bool>> broughtIn = std::make_shared<SharedResult<bool>>();
};

TEST_F(SteppedCompanionTest, TheButtonSaysOpeningBrowserOnlyUntilTheBrowserOpened) {
    IntegrationsHub* hub = showHub(integrationHubOrder(companion.instanceSources));
    tap(hub, S::TallowQuill);
    auto* card = hub->section()->findChild<TallowquillLinkCard*>();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->linkButton(), Qt::LeftButton);
    EXPECT_EQ(card->linkButton()->text(), QStringLiteral("FINISH SIGNING IN IN YOUR BROWSER…"));
    // Resolving lets the coroutine go on, but the label changes only when it next runs, which is
    // why the text is waited for and not read at once.
    signedIn->resolve(true);
    ASSERT_TRUE(
        waitUntil([&] { return card->linkButton()->text() == QStringLiteral("LINKING…"); }));
    EXPECT_FALSE(card->linkButton()->isEnabled());
    broughtIn->resolve(true);
    // The test is about the labels, so either end is accepted: a section that has closed or one
    // that is idle again.
    ASSERT_TRUE(waitUntil([&] { return !hub->section() || !hub->section()->busy(); }));
}

// The companion bot's link succeeds and sums up what it brought.
class LinkingCompanionTest : public HubTest {
protected:
    void SetUp() override {
        companion.instanceSources = {S::TallowQuill};
        companion.availability = [](S) { return CompanionBotAvailability::Ready; };
        companion.link = [](S) -> QCoro::Task<std::optional<CompanionBotLinkOutcome>> {
            CompanionBotLinkOutcome outcome;
            outcome.created = 2;
            co_return outcome;
        };
        HubTest::SetUp();
        // Comes after the base set-up, which creates the window the host is attached to. The
        // window owns it and takes it along in the tear-down.
        host = new widgets::SnackBarHost(window.get(), clock);
    }
    widgets::SnackBarHost* host = nullptr;
};

TEST_F(LinkingCompanionTest, TheSummaryShowsWithTheWayToTheDashboard) {
    IntegrationsHub* hub = showHub({S::TallowQuill});
    tap(hub, S::TallowQuill);
    auto* card = hub->section()->findChild<TallowquillLinkCard*>();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->linkButton(), Qt::LeftButton);
    // The message appears only after the link has finished, so waiting for it also waits for the
    // link.
    ASSERT_TRUE(waitUntil([&] { return host->current() != nullptr; }));
    const widgets::SnackBarDef& said = host->current()->definition();
    EXPECT_EQ(said.text, QStringLiteral("Linked to Tallowquill. 2 brought in."));
    EXPECT_EQ(said.actionLabel, QStringLiteral("DASHBOARD"));
    EXPECT_EQ(imported, std::vector<S>{S::TallowQuill});
    // Runs the action the snack bar's button carries, without clicking it, and then waits for the
    // dashboard sheet to appear under the window.
    said.onAction();
    companion_bot::ui::TallowquillInstanceSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = window->findChild<companion_bot::ui::TallowquillInstanceSheet*>();
        return sheet != nullptr;
    }));
    // The sheet has to belong to the instance that was linked, since there is more than one kind.
    EXPECT_EQ(sheet->card()->instance(), companion_bot::TallowquillInstanceId::Upstream);
    sheet->close();
}

TEST_F(ReadyCompanionTest, AFinishedLinkSaysWhatItBroughtInWithTheDashboardAtHand) {
    // Lives on the stack, so it leaves the window at the end of the test, before the tear-down
    // destroys the window itself.
    widgets::SnackBarHost host(window.get(), clock);
    IntegrationsHub* hub = showHub(integrationHubOrder(companion.instanceSources));
    tap(hub, S::TallowQuill);
    auto* card = hub->section()->findChild<TallowquillLinkCard*>();
    ASSERT_NE(card, nullptr);
    // Opened before the first click, so in this test only the answer decides how a link ends.
    gate->resolve(true);
    // A cancelled sign-in says nothing and reports nothing.
    *answer = std::optional<CompanionBotLinkOutcome>();
    QTest::mouseClick(card->linkButton(), Qt::LeftButton);
    // Waits on busy because a cancelled sign-in leaves no message to wait for; the checks after it
    // are all about things that did not happen.
    ASSERT_TRUE(waitUntil([&] { return !hub->section()->busy(); }));
    EXPECT_EQ(host.current(), nullptr);
    EXPECT_TRUE(imported.empty());
    EXPECT_FALSE(hub->section()->actionState().failed());

    CompanionBotLinkOutcome outcome;
    outcome.created = 2;
    outcome.matched = 3;
    // The first number counts members linked by name. The three zeros are left out of the sentence
    // below instead of being read out as zeros.
    outcome.sweep = CompanionBotLinkOutcome::SweepCounts{1, 0, 0, 0};
    *answer = outcome;
    QTest::mouseClick(card->linkButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return host.current() != nullptr; }));
    EXPECT_EQ(host.current()->definition().text,
              QStringLiteral("Linked to Tallowquill. 2 brought in, 3 matched up, Tallowquill: 1 "
                             "linked by name."));
    EXPECT_EQ(host.current()->definition().actionLabel, QStringLiteral("DASHBOARD"));
    // One entry after two links, so the cancelled one was not reported.
    EXPECT_EQ(imported, std::vector<S>{S::TallowQuill});
    EXPECT_EQ(hub->section()->source(), S::TallowQuill);  // the section stays open
}

TEST(TallowquillLinkMessage, NamesWhatCameInOrThatNothingDid) {
    // Builds an outcome from just the three values that choose the wording, leaving the sweep out.
    const auto message = [](int created, int matched, bool mirrored) {
        CompanionBotLinkOutcome outcome;
        outcome.created = created;
        outcome.matched = matched;
        outcome.mirrored = mirrored;
        return TallowquillLinkCard::linkMessage(QStringLiteral("Mossvane"), outcome);
    };
    // The front is mirrored here too, yet the sentence does not say so: that remark is kept for a
    // link that brought nothing in, as the third case shows.
    EXPECT_EQ(message(2, 3, true),
              QStringLiteral("Linked to Mossvane. 2 brought in, 3 matched up."));
    EXPECT_EQ(message(0, 1, false), QStringLiteral("Linked to Mossvane. 1 matched up."));
    EXPECT_EQ(message(0, 0, true), QStringLiteral("Linked to Mossvane. Nothing new to bring in — "
                                                  "your front is now mirrored there."));
    EXPECT_EQ(message(0, 0, false), QStringLiteral("Linked to Mossvane. Nothing new to bring in."));
}

// The sweep's part names each of its counts under the bot's name, and is worded through the
// translation like the rest of the message.
TEST(TallowquillLinkMessage, TheSweepsPartCountsWhatItDidInTheUsersLanguage) {
    CompanionBotLinkOutcome outcome;
    outcome.created = 1;
    // In order: linked by name, created, in need of an ID and failed. With no zero among them, the
    // sentence has to name all four, after the counts of the link itself.
    outcome.sweep = CompanionBotLinkOutcome::SweepCounts{2, 1, 3, 1};
    EXPECT_EQ(TallowquillLinkCard::linkMessage(QStringLiteral("Mossvane"), outcome),
              QStringLiteral("Linked to Mossvane. 1 brought in, Mossvane: 2 linked by name, 1 "
                             "created, 3 need an ID set by hand, 1 could not be done."));
    // Translates two phrases only, so the rest of the sentence stays in English and shows which
    // parts were looked up one by one. It works for as long as this object lives.
    const tambrel::testing::WordTranslator german({
        {"%n linked by name", QStringLiteral("%n nach Namen verknüpft")},
        {"%n need an ID set by hand", QStringLiteral("%n brauchen eine ID von Hand")},
    });
    outcome.created = 0;
    // The two zeros fall on phrases without a translation here, and with nothing created either,
    // the sentence consists of the frame and the two translated parts.
    outcome.sweep = CompanionBotLinkOutcome::SweepCounts{1, 0, 2, 0};
    EXPECT_EQ(TallowquillLinkCard::linkMessage(QStringLiteral("Mossvane"), outcome),
              QStringLiteral("Linked to Mossvane. Mossvane: 1 nach Namen verknüpft, 2 brauchen "
                             "eine ID von Hand."));
}

TEST_F(HubTest, AFileAreaPicksByItsExtensionsAndEndsOnTheFailedLineOrNothing) {
    QTemporaryDir folder;
    const QString broken = folder.filePath(QStringLiteral("broken.json"));
    {
        // The inner block closes the file at its end, so the content is on disk before the import
        // opens it by its path.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ this is not an export");
    }
    IntegrationsHub* hub = showHub({S::PluralStar, S::Ampersand});
    const size_t nodes = registry().storeFor(home)->nodeCount();
    // What the picker answers for a source, the filter it should be asked with and whether the
    // import ends in a failure. No path means that the pick was cancelled.
    struct Case {
        S source;
        std::optional<QString> picked;
        std::vector<std::string> extensions;
        bool fails;
    };
    // The two rows of a source run on the same section. Cancelling comes first, so the section is
    // shown to be usable afterwards; the last row names a file that does not exist, so reading
    // fails before there is anything to parse.
    const Case cases[] = {
        {S::PluralStar, std::nullopt, {"json", "zip"}, false},  // the user cancelled
        {S::PluralStar, broken, {"json", "zip"}, true},
        {S::Ampersand, broken, {"ampdb", "ampar", "json"}, true},
        {S::Ampersand,
         folder.filePath(QStringLiteral("missing.ampdb")),
         {"ampdb", "ampar", "json"},
         true},
    };
    for (const Case& c : cases) {
        // Tapping the selected source again would close its section, so a second row for the same
        // source goes on in the open one.
        if (hub->selected() != c.source) tap(hub, c.source);
        IntegrationSection* section = hub->section();
        pickedFile = c.picked;
        auto* button = section->findChild<QPushButton*>(QStringLiteral("integrationMainButton"));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
        EXPECT_EQ(askedExtensions, c.extensions);
        EXPECT_EQ(section->actionState().failed(), c.fails);
        EXPECT_EQ(section->failureLabel()->isVisible(), c.fails);
        // The name also ties the line to this row: for the missing backup, the message left from
        // the broken file would not match.
        if (c.fails) {
            // One sentence that names the file.
            EXPECT_TRUE(section->failureLabel()->text().contains(QFileInfo(*c.picked).fileName()))
                << section->failureLabel()->text().toStdString();
        }
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_TRUE(imported.empty());
    // Nothing of the refused files was applied or marked as imported.
    EXPECT_EQ(registry().storeFor(home)->nodeCount(), nodes);
    EXPECT_FALSE(prefs->getString("amp_last_import"));
    EXPECT_FALSE(prefs->getString("portable_last_import_pluralstar"));
}

// The Ampersand section's import lists, over the page, each record of the backup it left out or
// changed, brings in the rest and, done, closes the section.
TEST_F(HubTest, AnAmpersandBackupListsWhatItCouldNotTakeWhole) {
    QTemporaryDir folder;
    const QString backup = folder.filePath(QStringLiteral("home.ampdb"));
    {
        QFile file(backup);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Only the first member is complete. The second has no id and cannot be kept, the third
        // has no name and is kept under a made-up one, and the front entry ends an hour before it
        // starts.
        file.write(R"json({"database": {
          "systems": [{"uuid": "sys1", "name": "Amp Home"}],
          "members": [{"uuid": "mA", "name": "Ash"}, {"name": "No id"}, {"uuid": "mB"}],
          "frontingEntries": [{"uuid": "fe1", "member": "mA",
                               "startTime": "2024-01-02T10:00:00Z",
                               "endTime": "2024-01-02T09:00:00Z"}]}})json");
    }
    IntegrationsHub* hub = showHub({S::Ampersand});
    tap(hub, S::Ampersand);
    IntegrationSection* section = hub->section();
    ASSERT_NE(section, nullptr);
    pickedFile = backup;
    QTest::mouseClick(section->findChild<QPushButton*>(QStringLiteral("integrationMainButton")),
                      Qt::LeftButton);
    ImportSkipsDialog* list = nullptr;
    // Waits for both ends of the import: the list over the page and the closed section. Either may
    // come first, so checking one of them alone could run too early.
    ASSERT_TRUE(waitUntil([&] {
        list = hub->window()->findChild<ImportSkipsDialog*>();
        return list != nullptr && hub->section() == nullptr;
    }));
    EXPECT_TRUE(list->isVisible());
    QStringList lines;
    // Left-out and changed records stand in two lists. They are joined and sorted here, so the
    // expected text does not depend on which list is read first.
    for (const QListWidget* rows : {list->records(), list->changedRecords()}) {
        for (int i = 0; i < rows->count(); ++i) lines << rows->item(i)->text();
    }
    lines.sort();
    EXPECT_EQ(lines.join(QStringLiteral(" | ")).toStdString(),
              "Fronting entries #1 (fe1): ends before it starts | "
              "Members #2: no id | "
              "Members #3 (mB): had no name, now Unnamed (mB)");
    EXPECT_EQ(imported, std::vector<S>{S::Ampersand});
    EXPECT_TRUE(prefs->getString("amp_last_import"));
    std::set<std::string> names;
    // Reads the member names back from the store, to show that the list did not stop the rest: the
    // complete member and the renamed one are there.
    for (const graph::GraphNode& n :
         registry().storeFor(home)->nodesOfType(graph::NodeType::Member)) {
        names.insert(n.properties.json().value("name", std::string()));
    }
    EXPECT_TRUE(names.contains("Ash"));
    EXPECT_TRUE(names.contains("Unnamed (mB)"));
    list->close();
}

// The file exports of the other services list, over the page, what their import left out or
// brought in without a part, as the Ampersand backup does.
TEST_F(HubTest, AServiceExportFileListsWhatItCouldNotTakeWhole) {
    struct Case {
        S source;
        const char* file;
        const char* contents;
        const char* lines;
    };
    // One damaged link per export: the group counts t9 among its members and the front names
    // ghost, and neither is in its file. The last field is the whole expected list, so a second
    // entry would fail the comparison.
    const Case cases[] = {
        // The conversion drops the group's link to a member the export does not hold.
        {S::Tupperbox, "tuppers.json",
         R"({"tuppers":[{"id":"t1","name":"Tess"}],
             "groups":[{"id":"g1","name":"Crew","members":["t1","t9"]}]})",
         "Groups #1 (g1) membership of t9: names no member t9"},
        {S::SimplyPlural, "sp.json",
         R"({"users":[{"_id":"u1","username":"Home"}],"members":[{"_id":"m1","name":"Ash"}],
             "frontHistory":[{"_id":"f1","member":"ghost","startTime":1000,"endTime":2000}]})",
         "Front history #1 (f1): names no member ghost"},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = folder.filePath(QString::fromLatin1(c.file));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.contents);
        }
        // A fresh hub for each export, holding only the source under test, so the tile to tap and
        // the reported import cannot be those of the round before.
        IntegrationsHub* hub = showHub({c.source});
        tap(hub, c.source);
        IntegrationSection* section = hub->section();
        ASSERT_NE(section, nullptr);
        pickedFile = path;
        QTest::mouseClick(section->findChild<QPushButton*>(QStringLiteral("integrationMainButton")),
                          Qt::LeftButton);
        ImportSkipsDialog* list = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            list = hub->window()->findChild<ImportSkipsDialog*>();
            return list != nullptr && hub->section() == nullptr;
        }));
        EXPECT_TRUE(list->isVisible());
        QStringList lines;
        for (const QListWidget* rows : {list->records(), list->changedRecords()}) {
            for (int i = 0; i < rows->count(); ++i) lines << rows->item(i)->text();
        }
        EXPECT_EQ(lines.join(QStringLiteral(" | ")).toStdString(), c.lines);
        // Both go before the next round: the search for a dialog below the window would otherwise
        // find this one at once and compare its lines with the next export.
        delete list;
        delete hub;
    }
}

TEST_F(HubTest, TheConnectedPanelCountsWhatTheSourceBroughtIn) {
    // Written before the hub reads it for the first time, so no provider has to be invalidated.
    runTask(prefs->setString("portable_last_import_tupperbox", "2024-05-01T10:00:00Z"));
    IntegrationsHub* hub = showHub({S::Tupperbox});
    ASSERT_TRUE(waitUntil([&] { return hub->tiles().front()->connected(); }));
    tap(hub, S::Tupperbox);
    auto* summary = hub->section()->findChild<IntegrationDataSummary*>();
    ASSERT_NE(summary, nullptr);
    // Connected does not mean that there is data: the import's time is stored, but no node in the
    // store comes from this source yet.
    EXPECT_EQ(summary->text(), QStringLiteral("No data yet."));
    const systems::StoreRef store = registry().storeFor(home);
    // Goes into the store without an import. The summary counts it through its provenance and the
    // member it points to, which is why the text below speaks of one member.
    store->upsertNode(graph::testing::node(
        "field_atom_1", graph::NodeType::FieldAtom,
        R"({"provenance":"tupperboxExport","targetType":"member","targetNodeId":"m1"})"));
    // The store was changed behind the providers' backs, so the version is raised by hand; the
    // open panel then counts again without being rebuilt.
    container->notifier(systems::graphVersionProvider).bump();
    EXPECT_TRUE(waitUntil([&] { return summary->text() == QStringLiteral("1 member"); }));
}

TEST_F(HubTest, JsonExportsImportOnlyUtf8TextAndThenClose) {
    QTemporaryDir folder;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    // The byte E9 is "é" in Latin-1. In UTF-8 it opens a sequence of three bytes, and the "m"
    // after it cannot continue one, so the text is invalid although it would look like proper
    // JSON.
    const QString latin1 = write("latin1.json", QByteArray("{\"name\":\"R\xE9mi\"}"));
    const QString good = write("pluralspace.json",
                               R"({"ferrywick_version":"0.1","gathermere_version":"0.1",
            "producer":{"app_id":"pluralspace","app":"PluralSpace"},
            "exported_at":"2024-03-01T12:00:00.000Z","systems":[{"id":"ps","name":"Meadow"}],
            "members":[{"id":"m1","system_id":"ps","name":"Iris"}]})");
    IntegrationsHub* hub = showHub({S::PluralSpace, S::SimplyPlural});
    IntegrationSection* section = nullptr;
    // Captures the section variable by reference, so after each change of section it finds the
    // button of the present one.
    const auto importButton = [&] {
        return section->findChild<QPushButton*>(QStringLiteral("integrationMainButton"));
    };
    const size_t nodes = registry().storeFor(home)->nodeCount();
    // Both JSON exports refuse a file that is not UTF-8 before anything is read into the system.
    for (S source : {S::SimplyPlural, S::PluralSpace}) {
        SCOPED_TRACE(integrationSourceText(source));
        tap(hub, source);
        section = hub->section();
        ASSERT_NE(section, nullptr);
        pickedFile = latin1;
        // Cleared so that the comparison below cannot be met by the extensions of the source
        // before.
        askedExtensions.clear();
        QTest::mouseClick(importButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
        EXPECT_EQ(askedExtensions, std::vector<std::string>{"json"});
        EXPECT_EQ(section->failureLabel()->text(),
                  QStringLiteral("latin1.json is not UTF-8 text."));
        // The refusal comes before the import is called, so the store has as many nodes as at the
        // start.
        EXPECT_EQ(registry().storeFor(home)->nodeCount(), nodes);
        EXPECT_TRUE(imported.empty());
    }
    // The loop ended on PluralSpace, so `section` is its section; this button belongs to that
    // source's area.
    EXPECT_NE(section->findChild<QPushButton*>(QStringLiteral("pluralSpaceDevPage")), nullptr);
    ASSERT_EQ(importButton()->text(), QStringLiteral("IMPORT EXPORT FILE (.JSON)"));

    // The good file goes through the section that has just refused the bad one, so a failure must
    // not block the next try.
    pickedFile = good;
    QTest::mouseClick(importButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return hub->section() == nullptr; }));
    EXPECT_EQ(imported, std::vector<S>{S::PluralSpace});
    EXPECT_GT(registry().storeFor(home)->nodeCount(), nodes);
}

// ---- The connected panel ---------------------------------------------------------------------

// Every source connected at once: the three tokens (PluralKit's for this system and another),
// the file imports' marks and the two sync times.
class ConnectedTest : public HubTest {
protected:
    void SetUp() override {
        // The base set-up comes first here, unlike in the companion-bot fixtures: the secret
        // storage, the preferences and the container have to exist before they can be filled.
        HubTest::SetUp();
        other = systems::testing::address(2);
        runTask(secrets->tokens.write("sp_api_token", "sp-key"));
        runTask(secrets->tokens.write("flor_api_token", "flor-key"));
        // All PluralKit tokens live in one map under one key, from the system's address to its
        // token. The second system's entry is there to show that a disconnect leaves it alone.
        runTask(secrets->tokens.write(
            pluralkit::kPkTokensByAddressKey,
            "{\"" + home.key() + "\":\"" + kToken + "\",\"" + other.key() + "\":\"pk-other\"}"));
        for (const char* key : {"amp_last_import", "portable_last_import_pluralstar",
                                "portable_last_import_tupperbox", "portable_last_import_octocon",
                                "sp_last_sync", "flor_last_sync"}) {
            runTask(prefs->setString(key, "2024-05-01T10:00:00Z"));
        }
        // The PluralKit token is read again when the map's version rises, while the values below
        // are invalidated one by one. Without either step, what was loaded from the empty storage
        // could still be served.
        container->notifier(pluralkit::pkTokenMapVersionProvider).bump();
        for (const state::ProviderBase* p : std::initializer_list<const state::ProviderBase*>{
                 &spApiTokenProvider, &florApiTokenProvider, &ampLastImportTimeProvider,
                 &lastSyncTimeProvider, &florLastSyncTimeProvider}) {
            container->invalidate(*p);
        }
        for (const char* key : {"pluralstar", "tupperbox", "octocon"}) {
            container->invalidate(portableLastImportTimeProvider(key));
        }
    }
    // Whether the source counts as connected once its providers have loaded.
    bool connected(S source) {
        // Waits for each provider's value instead of reading what is there, because a loading
        // value would pass for a source that is not connected.
        runTask(container->future(spApiTokenProvider));
        runTask(container->future(florApiTokenProvider));
        runTask(container->future(pluralkit::pkApiTokenProvider));
        runTask(container->future(ampLastImportTimeProvider));
        for (const char* key : {"pluralstar", "tupperbox", "octocon"}) {
            runTask(container->future(portableLastImportTimeProvider(key)));
        }
        return isSourceConnected(*container, source);
    }
    // Opens the connected panel of a source, or returns the one already open, since a tap on a
    // selected tile would close it. It uses EXPECT because ASSERT cannot leave a function that
    // returns a value; callers check the pointer themselves.
    IntegrationSection* open(IntegrationsHub* hub, S source) {
        EXPECT_TRUE(waitUntil([&] { return connected(source); }));
        if (hub->selected() != source) tap(hub, source);
        IntegrationSection* section = hub->section();
        EXPECT_TRUE(section && section->showsConnectedPanel());
        return section;
    }
    template <typename T = QPushButton>
    static T* part(QWidget* section, const char* name) {
        // Null when the section has no widget of that name and type, which some tests use to show
        // that a part is absent.
        return section->findChild<T*>(QString::fromLatin1(name));
    }

    systems::WillowAddress other{};
};

TEST_F(ConnectedTest, DisconnectRemovesOnlyItsOwnSourceKeepsTheDataAndCloses) {
    const std::vector<S> sources = {S::SimplyPlural, S::PluralKit, S::Florality, S::PluralStar,
                                    S::Tupperbox,    S::Octocon,   S::Ampersand};
    IntegrationsHub* hub = showHub(sources);
    const size_t nodes = registry().storeFor(home)->nodeCount();
    // Which ledger entry a disconnect should leave. The file-only sources leave the slot empty and
    // are not checked for one.
    struct Case {
        S source;
        std::string ledgerScope;  // where the disconnect is noted; empty: not noted
        std::string ledgerSlot;
    };
    const Case cases[] = {
        {S::SimplyPlural, "global", "sp"},
        {S::PluralKit, "", "pk"},  // scope: the system's key
        {S::Florality, "global", "flor"},
        {S::PluralStar, "", ""},
        {S::Tupperbox, "", ""},
        {S::Octocon, "", ""},
        {S::Ampersand, "", ""},
    };
    // Grows by one source per round. After each disconnect every source is checked against it, so
    // one that went too early or came back would show.
    std::set<S> gone;
    for (const Case& c : cases) {
        SCOPED_TRACE(integrationSourceText(c.source));
        // A front conflict PluralKit's sync left waiting for this system.
        container->notifier(fronts::pendingFrontConflictProvider).set({{"aaaaa"}, {"bbbbb"}, 1, 2});
        IntegrationSection* section = open(hub, c.source);
        ASSERT_NE(section, nullptr);
        QTest::mouseClick(part(section, "integrationDisconnectButton"), Qt::LeftButton);
        // A disconnect closes its section when it is done, so the closed section is the sign that
        // the storage can be looked at.
        ASSERT_TRUE(waitUntil([&] { return hub->section() == nullptr; }));
        gone.insert(c.source);
        for (S s : sources) EXPECT_EQ(connected(s), !gone.count(s)) << integrationSourceText(s);
        // The count of nodes stays the same: disconnecting removes the connection, not the data
        // that came through it.
        EXPECT_EQ(registry().storeFor(home)->nodeCount(), nodes);
        // Only PluralKit's own disconnect drops the question its token was needed for.
        EXPECT_EQ(container->read(fronts::pendingFrontConflictProvider).has_value(),
                  c.source != S::PluralKit);
        const online::IntegrationLedger ledger = runTask(secrets->ledger.load());
        if (!c.ledgerSlot.empty()) {
            // PluralKit is connected per system, so its note lies under the system's address key;
            // the other two sources with a note are connected for the whole device.
            const std::string scope = c.source == S::PluralKit ? home.key() : c.ledgerScope;
            ASSERT_TRUE(ledger.count(scope) && ledger.at(scope).count(c.ledgerSlot));
            // The slot is kept with an empty value and not erased, so the ledger still tells that
            // something was disconnected.
            EXPECT_EQ(ledger.at(scope).at(c.ledgerSlot).value, "");
        }
    }
    // The other system's PluralKit connection stays.
    EXPECT_EQ(runTask(pluralkit::readPkTokensByAddress(secrets->tokens)),
              (pluralkit::PkTokenMap{{other.key(), "pk-other"}}));
}

TEST_F(ConnectedTest, DisconnectingPluralKitClearsWhatItLeftAsOneUndoStep) {
    const systems::StoreRef store = registry().storeFor(home);
    // Conflicts are kept per field and, within a field, per source. The name has PluralKit's value
    // only, the pronouns have another source's beside it, and one dismissed conflict is
    // PluralKit's as well, so each kind of clearing has a case.
    store->upsertNode(graph::GraphNode(
        "m_conflicted", graph::NodeType::Member,
        graph::testing::J(R"({"name":"Ana","pkId":"aaaaa","pkFieldConflicts":{"name":"Anna"},
              "fieldConflicts":{"name":{"PluralKit":"Anna"},"pronouns":{"PluralKit":"she",
              "Simply Plural":"they"}},"dismissedConflicts":{"desc":{"PluralKit":"old"}}})")));
    // A linked member without conflicts, beside the one that has them.
    store->upsertNode(graph::GraphNode("m_plain", graph::NodeType::Member,
                                       graph::testing::J(R"({"name":"Bo","pkId":"bbbbb"})")));
    IntegrationsHub* hub = showHub({S::PluralKit});
    IntegrationSection* section = open(hub, S::PluralKit);
    ASSERT_NE(section, nullptr);
    // Taken before the click, so the test can demand exactly one step more, however many the
    // set-up left.
    const size_t steps = stack()->undoView().size();
    QTest::mouseClick(part(section, "integrationDisconnectButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return hub->section() == nullptr; }));

    const Json props = registry().storeFor(home)->nodeById("m_conflicted")->properties.copy();
    // Emptied and not removed: the key is still there, with an object that holds nothing.
    EXPECT_EQ(props.at("pkFieldConflicts"), Json::object());
    // Another source's conflict stays, and so do the member's PluralKit links.
    EXPECT_EQ(props.at("fieldConflicts"),
              graph::testing::J(R"({"pronouns":{"Simply Plural":"they"}})"));
    EXPECT_EQ(props.at("dismissedConflicts"), Json::object());
    EXPECT_EQ(props.at("pkId"), "aaaaa");
    const auto labels = history::testing::labelsOf(stack()->undoView());
    // Several properties changed, yet a single undo brings them all back.
    ASSERT_EQ(labels.size(), steps + 1);
    EXPECT_EQ(labels.back(), "disconnect PluralKit");
}

TEST_F(ConnectedTest, PluralKitWithoutAnySystemRemovesNothingButStillCloses) {
    IntegrationsHub::Options options;
    // No target address is given, so the section has no system of its own to act for.
    options.sources = {S::PluralKit};
    auto* hub = new IntegrationsHub(*container, std::move(options), window.get());
    hub->show();
    window->show();
    IntegrationSection* section = open(hub, S::PluralKit);
    ASSERT_NE(section, nullptr);
    // Done only after the panel is open: PluralKit counts as connected through the active system's
    // token, so without one the connected panel could not have been opened.
    registry().setActive(std::nullopt);
    QTest::mouseClick(part(section, "integrationDisconnectButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return hub->section() == nullptr; }));
    // Both systems' tokens are still stored. With no system to choose, nothing is removed, and the
    // section closes all the same.
    EXPECT_EQ(runTask(pluralkit::readPkTokensByAddress(secrets->tokens)).size(), 2u);
}

TEST_F(ConnectedTest, TheStatusLineSaysWhenTheSourceLastSynced) {
    IntegrationsHub* hub = showHub({S::Ampersand, S::PluralKit});
    struct Case {
        S source;
        std::optional<int64_t> agoMs;  // none: no time stored
        QString text;
    };
    // The ages fall to either side of the units: 59 seconds is still "just now", 61 minutes is cut
    // to one hour and 13 days to one week, since parts of a unit are dropped.
    const Case cases[] = {
        {S::PluralKit, std::nullopt, QStringLiteral("Connected. No sync yet.")},
        {S::Ampersand, 59'000, QStringLiteral("Last synced just now")},
        {S::Ampersand, 61 * 60'000, QStringLiteral("Last synced 1h ago")},
        {S::Ampersand, 13 * 86'400'000LL, QStringLiteral("Last synced 1w ago")},
    };
    for (const Case& c : cases) {
        if (c.agoMs) {
            // Written with its offset, as the imports now write it.
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(clock.nowMs() - *c.agoMs);
            runTask(prefs->setString(
                "amp_last_import",
                at.toOffsetFromUtc(3600).toString(Qt::ISODateWithMs).toStdString()));
            container->invalidate(ampLastImportTimeProvider);
        }
        // The later rows find the section already open, so they also show that the line follows a
        // newly stored time without the panel being opened again.
        IntegrationSection* section = open(hub, c.source);
        ASSERT_NE(section, nullptr);
        auto* status = part<QLabel>(section, "integrationConnectedStatus");
        EXPECT_TRUE(waitUntil([&] { return status->text() == c.text; }))
            << status->text().toStdString();
    }
}

// The age of the last sync is worded in the app's language, unit by unit.
TEST_F(ConnectedTest, TheLastSyncAgeSpeaksTheAppsLanguage) {
    const tambrel::testing::WordTranslator words({
        {"Last synced %1", QStringLiteral("Zuletzt %1")},
        {"just now", QStringLiteral("gerade eben")},
        {"%1 min ago", QStringLiteral("vor %1 Min.")},
        {"%1h ago", QStringLiteral("vor %1 Std.")},
        {"%1d ago", QStringLiteral("vor %1 Tagen")},
        {"%1w ago", QStringLiteral("vor %1 Wochen")},
    });
    IntegrationsHub* hub = showHub({S::Ampersand});
    struct Case {
        int64_t agoMs;
        QString text;
    };
    // Each unit appears once. Six days is the last age told in days before the weeks begin, and 13
    // days gives 13 / 7, cut to 1.
    const Case cases[] = {
        {59'000, QStringLiteral("Zuletzt gerade eben")},
        {2 * 60'000, QStringLiteral("Zuletzt vor 2 Min.")},
        {61 * 60'000, QStringLiteral("Zuletzt vor 1 Std.")},
        {6 * 86'400'000LL, QStringLiteral("Zuletzt vor 6 Tagen")},
        {13 * 86'400'000LL, QStringLiteral("Zuletzt vor 1 Wochen")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agoMs);
        const QDateTime at = QDateTime::fromMSecsSinceEpoch(clock.nowMs() - c.agoMs);
        // Without an offset this time: Qt writes a local time bare, so the older form of the
        // stored value has to be understood too.
        runTask(prefs->setString("amp_last_import", at.toString(Qt::ISODateWithMs).toStdString()));
        container->invalidate(ampLastImportTimeProvider);
        // Opens the panel in the first round only; afterwards the same status line is expected to
        // change its words as the stored time changes.
        if (hub->section() == nullptr) (void)open(hub, S::Ampersand);
        IntegrationSection* section = hub->section();
        ASSERT_NE(section, nullptr);
        auto* status = part<QLabel>(section, "integrationConnectedStatus");
        EXPECT_TRUE(waitUntil([&] { return status->text() == c.text; }))
            << status->text().toStdString();
    }
}

TEST_F(ConnectedTest, TheRecoveredTokenIsShownShortCopiedWholeAndClearedAMinuteLater) {
    const std::string token = "pk_0123456789abcdefghijklmnopqrstuvwxyzA";
    // Replaces the whole map, so only the home system has a token now, and one long enough to be
    // shortened.
    runTask(secrets->tokens.write(pluralkit::kPkTokensByAddressKey,
                                  "{\"" + home.key() + "\":\"" + token + "\"}"));
    container->notifier(pluralkit::pkTokenMapVersionProvider).bump();
    IntegrationsHub* hub = showHub({S::PluralKit, S::Ampersand});
    IntegrationSection* section = open(hub, S::PluralKit);
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(waitUntil([&] { return section->revealButton()->isVisible(); }));
    // A source without a stored token has nothing to reveal.
    tap(hub, S::Ampersand);
    EXPECT_FALSE(hub->section()->revealButton()->isVisible());
    // The tap on the other source destroyed the first section, so the pointer has to be taken anew
    // before it is used again.
    section = open(hub, S::PluralKit);

    // The first round leaves the copied token on the clipboard, the second puts other text there
    // before the time is up.
    for (const bool copyOtherText : {false, true}) {
        QTest::mouseClick(section->revealButton(), Qt::LeftButton);
        drainEvents();
        auto* dialog = window->findChild<QDialog*>(QStringLiteral("tokenRecoveryDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(part<QLabel>(dialog, "tokenRecoveryTitle")->text(),
                  QStringLiteral("Recover PluralKit token"));
        // The first six and the last four characters with dots between: enough to recognise the
        // token, not enough to use it.
        EXPECT_EQ(part<QLabel>(dialog, "tokenRecoveryShort")->text(),
                  QStringLiteral("pk_012...xyzA"));
        // Goes through every label of the dialog, so the full token cannot slip in through a
        // heading or a hint either.
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QString::fromStdString(token)));
        }
        QTest::mouseClick(part<QToolButton>(dialog, "tokenRecoveryCopy"), Qt::LeftButton);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(token));
        if (copyOtherText) QGuiApplication::clipboard()->setText(QStringLiteral("a shopping list"));
        // The dialog is closed before the clock moves, so the clearing has to outlive it.
        QTest::mouseClick(part(dialog, "tokenRecoveryDone"), Qt::LeftButton);
        drainEvents();
        // One millisecond short of the limit the text is still there; the last one clears it. The
        // two steps show that it goes neither early nor late.
        clock.advance(kCopiedTokenClearMs - 1);
        EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
        clock.advance(1);
        // Cleared only while it still holds the token.
        EXPECT_EQ(QGuiApplication::clipboard()->text(),
                  copyOtherText ? QStringLiteral("a shopping list") : QString());
    }
}

TEST_F(ConnectedTest, WhileBusyOnlyTheRevealButtonStaysEnabled) {
    IntegrationsHub* hub = showHub({S::PluralKit});
    IntegrationSection* section = open(hub, S::PluralKit);
    ASSERT_NE(section, nullptr);
    ASSERT_TRUE(waitUntil([&] { return section->revealButton()->isVisible(); }));
    // The sync button leads with the sync mark; the spinner takes its place while busy.
    auto* syncButton = section->findChild<QPushButton*>(QStringLiteral("integrationSyncButton"));
    ASSERT_NE(syncButton, nullptr);
    const QImage syncMark =
        widgets::iconPixmap(widgets::IconKind::Sync, sourceButtonInk(S::PluralKit), 18).toImage();
    EXPECT_EQ(syncButton->icon().pixmap(18).toImage(), syncMark);
    // Sets busy without starting a sync, so each control has to react to the state by itself.
    section->markBusy();
    EXPECT_TRUE(syncButton->icon().isNull());
    EXPECT_FALSE(section->closeButton()->isEnabled());
    EXPECT_FALSE(part(section, "integrationDashboardButton")->isEnabled());
    EXPECT_FALSE(part(section, "integrationSyncButton")->isEnabled());
    EXPECT_FALSE(part(section, "integrationDisconnectButton")->isEnabled());
    EXPECT_TRUE(section->findChild<SyncProgressLine*>()->isVisibleTo(section));
    EXPECT_TRUE(part<QWidget>(section, "integrationSyncSpinner")->isVisibleTo(section));
    // Looking at the token changes nothing, so it remains possible even while a sync runs or
    // hangs.
    EXPECT_TRUE(section->revealButton()->isEnabled());
    // A disconnect asked for while busy does nothing.
    QTest::mouseClick(part(section, "integrationDisconnectButton"), Qt::LeftButton);
    drainEvents();
    // Reads the stored connection again instead of trusting the panel: the click on the disabled
    // button has removed nothing.
    EXPECT_TRUE(connected(S::PluralKit));
    section->markIdleIfBusy();
    EXPECT_TRUE(part(section, "integrationSyncButton")->isEnabled());
    EXPECT_FALSE(part<QWidget>(section, "integrationSyncSpinner")->isVisibleTo(section));
    EXPECT_EQ(syncButton->icon().pixmap(18).toImage(), syncMark);
}

TEST_F(ConnectedTest, TheSyncButtonRunsTheSourcesSyncAndKeepsTheSectionOpen) {
    IntegrationsHub* hub = showHub({S::PluralKit, S::Florality, S::Ampersand});
    // The button's label and the line expected after the click; an empty line means that the sync
    // should succeed.
    struct Case {
        S source;
        QString label;
        QString failure;  // empty: reported as done
    };
    const Case cases[] = {
        // The fake PluralKit has no switch and the device no front: both sides agree.
        {S::PluralKit, QStringLiteral("SYNC FRONT NOW"), QString()},
        {S::Florality, QStringLiteral("RE-IMPORT FROM FLORALITY"),
         QStringLiteral("Florality is not available in this build yet.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(integrationSourceText(c.source));
        IntegrationSection* section = open(hub, c.source);
        ASSERT_NE(section, nullptr);
        auto* sync = part(section, "integrationSyncButton");
        EXPECT_EQ(sync->text(), c.label);
        QTest::mouseClick(sync, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
        EXPECT_EQ(hub->section(), section);
        // Compared in both cases: a success has to leave the line empty, not just hidden with an
        // old text in it.
        EXPECT_EQ(section->failureLabel()->text(), c.failure);
        // The comparison is between a count and a flag: one report after a success, none after a
        // failure. Two reports for one sync would fail as well.
        EXPECT_EQ(std::count(imported.begin(), imported.end(), c.source), c.failure.isEmpty());
    }
    EXPECT_FALSE(server.requests().empty());  // the pass asked the fake, never a real service
    // A file source's button picks its next backup, with its own filter, even though connected.
    IntegrationSection* section = open(hub, S::Ampersand);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(part(section, "integrationSyncButton")->text(),
              QStringLiteral("IMPORT ANOTHER BACKUP"));
    // With no file to answer, the pick counts as cancelled, which still shows the filter asked for
    // and must not leave a failure.
    pickedFile.reset();
    QTest::mouseClick(part(section, "integrationSyncButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
    EXPECT_EQ(askedExtensions, (std::vector<std::string>{"ampdb", "ampar", "json"}));
    EXPECT_FALSE(section->actionState().failed());
}

// With a token set and PluralKit failing with its own 500 answer, the section's line is one
// sentence: no status, no address, no body.
TEST_F(ConnectedTest, APluralKitFiveHundredReadsAsOneSentenceOnTheSection) {
    // Kept in a variable for the length of the test, so that what happens to PluralKit's sync
    // reaches the status registry read further down.
    const state::Subscription reporting = pluralkit::PkStatusBinder::bind(*container);
    IntegrationsHub* hub = showHub({S::PluralKit});
    IntegrationSection* section = open(hub, S::PluralKit);
    ASSERT_NE(section, nullptr);
    // Several equal answers are queued, so a request made again after the first refusal meets the
    // same 500 and not a proper reply.
    for (int i = 0; i < 4; ++i) {
        server.queueAnswer(500, R"({"message":"500: Internal Server Error","code":0})");
    }
    QTest::mouseClick(part(section, "integrationSyncButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
    const QString line = section->failureLabel()->text();
    EXPECT_TRUE(section->failureLabel()->isVisible());
    EXPECT_EQ(line.toStdString(),
              "PluralKit is having trouble right now, so nothing was synced - try again in a "
              "few minutes.");
    // Any digit, "http" or opening brace would betray a status code, an address or a piece of the
    // answer's body.
    EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("[0-9]|http|\\{"))));
    EXPECT_EQ(hub->section(), section);
    // No success line beside the trouble.
    EXPECT_FALSE(part<QLabel>(section, "integrationConnectedStatus")->isVisible());
    const auto pkStatus = [&] {
        return container->read(online::syncStatusRegistryProvider)
            .statusOf(online::SyncProviderId::pluralkit);
    };
    // The registry has to know of the trouble before the disconnect, or its absence afterwards
    // would prove nothing.
    ASSERT_EQ(pkStatus().health, online::SyncProviderHealth::error);

    // Disconnected, it leaves nothing to attend to.
    QTest::mouseClick(part(section, "integrationDisconnectButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return hub->section() == nullptr; }));
    // Not tied to one particular state: what counts is that the error and its message are gone
    // with the connection.
    EXPECT_NE(pkStatus().health, online::SyncProviderHealth::error);
    EXPECT_EQ(pkStatus().message, std::nullopt);
}

// A signed-in companion-bot instance whose room counts its calls.
class SignedInCompanionTest : public ConnectedTest {
protected:
    void SetUp() override {
        companion.instanceSources = {S::TallowQuill};
        companion.availability = [](S) { return CompanionBotAvailability::Ready; };
        // The lambdas read the fixture's fields when they are called, so a disconnect that clears
        // the flag is seen by the next look. The container that holds them is destroyed in the
        // tear-down, before the fixture is.
        companion.signedIn = [this](S) { return signedIn; };
        companion.lastPullTime = [this](S) {
            // Two minutes before the fake clock's present, which the panel words as "2 min ago".
            return std::optional<int64_t>(clock.nowMs() - 120'000);
        };
        companion.sync = [this](S source) -> QCoro::Task<void> {
            calls.push_back("sync " + integrationSourceText(source));
            co_return;
        };
        companion.disconnect = [this](S source) -> QCoro::Task<void> {
            // Throws before the call is noted and before the flag changes, so a refused disconnect
            // leaves the instance signed in.
            if (refuseDisconnect) throw StateError(QStringLiteral("the revoke was refused"));
            calls.push_back("disconnect " + integrationSourceText(source));
            signedIn = false;
            co_return;
        };
        ConnectedTest::SetUp();
    }
    bool signedIn = true;
    bool refuseDisconnect = false;
    std::vector<std::string> calls;
};

TEST_F(SignedInCompanionTest, TheInstancePanelSyncsAndDisconnectsThroughItsRoom) {
    IntegrationsHub* hub = showHub({S::TallowQuill});
    tap(hub, S::TallowQuill);
    IntegrationSection* section = hub->section();
    // Needs no waiting, unlike the sources with stored tokens: the sign-in is answered by a plain
    // function and not by a value that has to load.
    ASSERT_TRUE(section && section->showsConnectedPanel());
    EXPECT_EQ(part<QLabel>(section, "integrationConnectedStatus")->text(),
              QStringLiteral("Last synced 2 min ago"));
    // No token to recover and no data summary; the dashboard opens the instance's card.
    EXPECT_FALSE(section->revealButton()->isVisible());
    EXPECT_EQ(section->findChild<IntegrationDataSummary*>(), nullptr);
    ASSERT_NE(part(section, "integrationDashboardButton"), nullptr);
    EXPECT_EQ(part(section, "integrationDashboardButton")->text(),
              QStringLiteral("TALLOWQUILL DASHBOARD"));
    QTest::mouseClick(part(section, "integrationDashboardButton"), Qt::LeftButton);
    companion_bot::ui::TallowquillInstanceSheet* card = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        card = hub->window()->findChild<companion_bot::ui::TallowquillInstanceSheet*>();
        return card != nullptr;
    }));
    EXPECT_EQ(card->card()->instance(), companion_bot::TallowquillInstanceId::Upstream);
    // The dashboard is closed again before the section's buttons are used below.
    card->close();
    EXPECT_EQ(part(section, "integrationSyncButton")->text(),
              QStringLiteral("SYNC MEMBERS & FRONT"));
    QTest::mouseClick(part(section, "integrationSyncButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
    QTest::mouseClick(part(section, "integrationDisconnectButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return hub->section() == nullptr; }));
    // Both the number of calls and their order are compared, so a sync run twice or a disconnect
    // that syncs first would show.
    EXPECT_EQ(calls, (std::vector<std::string>{"sync IntegrationSource.tallowQuill",
                                               "disconnect IntegrationSource.tallowQuill"}));
    const online::IntegrationLedger ledger = runTask(secrets->ledger.load());
    // The instance has a slot of its own under the scope for the whole device, written next to the
    // call to its room.
    ASSERT_TRUE(ledger.count("global") && ledger.at("global").count("tallowquill.upstream"));
    // Everything else stays connected.
    for (S s : {S::SimplyPlural, S::PluralKit, S::Florality, S::Ampersand})
        EXPECT_TRUE(connected(s));
}

TEST_F(SignedInCompanionTest, ADisconnectThatFailsSaysSoAndKeepsTheSectionOpen) {
    refuseDisconnect = true;
    IntegrationsHub* hub = showHub({S::TallowQuill});
    tap(hub, S::TallowQuill);
    IntegrationSection* section = hub->section();
    ASSERT_TRUE(section && section->showsConnectedPanel());
    QTest::mouseClick(part(section, "integrationDisconnectButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !section->busy(); }));
    EXPECT_EQ(hub->section(), section);
    EXPECT_EQ(section->failureLabel()->text(), QStringLiteral("the revoke was refused"));
    // The failure ends the busy state, so the disconnect can be tried again right away.
    EXPECT_TRUE(part(section, "integrationDisconnectButton")->isEnabled());
    const online::IntegrationLedger ledger = runTask(secrets->ledger.load());
    // The note is missing because the disconnect did not happen: writing it regardless would
    // record a connection as removed that still exists.
    EXPECT_FALSE(ledger.count("global") && ledger.at("global").count("tallowquill.upstream"));
}

TEST(IntegrationPieces, ProgressAndSummaryWords) {
    using systems::SyncJobKind;
    // Fills in only the parts a row needs. An omitted count stays empty, which is not the same as
    // zero.
    const auto job = [](SyncJobKind kind, std::string message = {},
                        std::optional<int64_t> done = {}, std::optional<int64_t> total = {},
                        std::optional<int64_t> switches = {}) {
        systems::SyncJobState state;
        state.kind = kind;
        state.message = std::move(message);
        state.done = done;
        state.total = total;
        state.switchCount = switches;
        return state;
    };
    struct ProgressCase {
        systems::SyncJobState state;
        std::optional<QString> text;
    };
    // A total of 0 is no total, so the first row shows neither "3 / 0" nor the 3, and its missing
    // message falls back to a stock sentence. Two of five are shown as "2 / 5", and a completed
    // job has no text at all.
    const ProgressCase progress[] = {
        {job(SyncJobKind::SyncImportProgress, {}, 3, 0), QStringLiteral("Fetching members…")},
        {job(SyncJobKind::SyncImportProgress, "Importing members…", 2, 5),
         QStringLiteral("Importing members…  2 / 5")},
        {job(SyncJobKind::SyncApplying, {}, {}, {}, 40),
         QStringLiteral("Fetching front history…  40 switches")},
        {job(SyncJobKind::SyncStarted), QStringLiteral("Checking token…")},
        {job(SyncJobKind::SyncCompleted), std::nullopt},
    };
    for (const ProgressCase& c : progress) EXPECT_EQ(SyncProgressLine::textFor(c.state), c.text);

    struct SummaryCase {
        // In order: members, groups, tags, custom fronts and front events, as the rows below spell
        // out.
        IntegrationDataCounts counts;
        QString text;
    };
    // Counts of zero are skipped, and a count of 1 takes the singular. Only when all five are zero
    // does the sentence about missing data appear.
    const SummaryCase summaries[] = {
        {{0, 0, 0, 0, 0}, QStringLiteral("No data yet.")},
        {{2, 0, 0, 0, 0}, QStringLiteral("2 members")},
        {{0, 0, 1, 1, 0}, QStringLiteral("1 tag · 1 custom front")},
        {{12, 0, 3, 0, 40}, QStringLiteral("12 members · 3 tags · 40 front events")},
        {{0, 1, 0, 0, 1}, QStringLiteral("1 group · 1 front event")},
    };
    for (const SummaryCase& c : summaries) {
        EXPECT_EQ(IntegrationDataSummary::textFor(c.counts), c.text);
    }
}

// ---- The token check button on its own ---------------------------------------------------------

// A token field and its check button over a service whose checks the test answers one by one.
class TokenCheckRuns : public ::testing::Test {
protected:
    // The answer is passed by value, so the coroutine keeps its own share of it and can still wait
    // after the button, or the test's map entry, has gone.
    static QCoro::Task<void> answerWhenTold(std::shared_ptr<SharedResult<bool>> answer) {
        const bool accepted = co_await *answer;
        if (!accepted) throw std::runtime_error("the service refused the key");
    }

    void SetUp() override {
        ServiceClients clients;
        // Not a coroutine itself: it notes the question at once under its token and returns the
        // waiting task, so a test can see that a check has begun before it answers.
        clients.checkToken = [this](state::Container&, TokenApi, std::string token) {
            auto answer = std::make_shared<SharedResult<bool>>();
            asked[token] = answer;
            return answerWhenTold(answer);
        };
        // The wording is fixed, since these tests look at the button's status and not at the
        // sentence beside it.
        clients.failureText = [](const std::exception_ptr&) { return std::string("refused"); };
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            serviceClientsProvider.overrideWithValue(clients)});
    }
    TokenCheckButton* buttonFor(QLineEdit& field) {
        // The window is the parent, but a test may delete the button earlier; Qt then takes it out
        // of the window's children.
        return new TokenCheckButton(*container, TokenApi::SimplyPlural, &field, {}, &window);
    }
    // Pastes `text` over the field's text, as one change from empty.
    static void paste(QLineEdit& field, const char* text) {
        field.clear();
        field.setText(QString::fromLatin1(text));
    }

    tambrel::testing::FakeClock clock;
    std::unique_ptr<state::Container> container;
    // The open checks by token. Resolving an entry with true accepts the token, with false refuses
    // it.
    std::map<std::string, std::shared_ptr<SharedResult<bool>>> asked;
    // Declared last and so destroyed first: the buttons still in it go while the clock and the
    // container they refer to exist.
    QWidget window;
};

// A check of an earlier paste that ends after a later paste's check began does not speak for
// the later text, whichever way it ends.
TEST_F(TokenCheckRuns, AnEarlierCheckEndingLateLeavesTheLaterChecksStatus) {
    // The two checks always end in opposite ways, so the final status tells which one the button
    // listened to.
    for (const bool earlierPasses : {false, true}) {
        SCOPED_TRACE(earlierPasses);
        asked.clear();
        QLineEdit field(&window);
        TokenCheckButton* check = buttonFor(field);
        paste(field, "sp-old-key");
        clock.advance(shell::IntegrationTokenRetest::kDelayMs);
        ASSERT_EQ(check->status(), TokenCheckButton::Status::Testing);
        // The second paste comes while the first check is still open; the button returns to idle
        // at once and waits out the delay again before it asks.
        paste(field, "sp-new-key");
        EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);
        clock.advance(shell::IntegrationTokenRetest::kDelayMs);
        ASSERT_EQ(check->status(), TokenCheckButton::Status::Testing);
        // Both checks are under way: the first was not called off, its result only no longer
        // counts.
        ASSERT_EQ(asked.size(), 2u);

        // The outdated check answers first. The button has to stay on testing, since its own
        // question is still open.
        asked["sp-old-key"]->resolve(earlierPasses);
        drainEvents();
        EXPECT_EQ(check->status(), TokenCheckButton::Status::Testing);
        asked["sp-new-key"]->resolve(!earlierPasses);
        drainEvents();
        EXPECT_EQ(check->status(), earlierPasses ? TokenCheckButton::Status::Failed
                                                 : TokenCheckButton::Status::Passed);
        // Deleted before the field, which ends with this round of the loop while the button would
        // live on in the window.
        delete check;
    }
}

// The button counts a paste from the text the field held when it was made: one character typed
// after a key that was already there is typing, and checks nothing.
TEST_F(TokenCheckRuns, ATextAlreadyInTheFieldIsNotAPaste) {
    // The text is in the field before the button exists, so the button has to take its length as
    // the starting point. Counted from nothing, the seven characters of the next text would look
    // like a paste.
    QLineEdit field(QStringLiteral("sp-key"), &window);
    TokenCheckButton* check = buttonFor(field);
    field.setText(QStringLiteral("sp-key2"));
    // No timer is waiting, so no check was even planned; the second look after the delay confirms
    // it.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(shell::IntegrationTokenRetest::kDelayMs);
    EXPECT_EQ(check->status(), TokenCheckButton::Status::Idle);
    EXPECT_TRUE(asked.empty());
}

// A check still running when the button goes ends without touching it.
TEST_F(TokenCheckRuns, ACheckEndingAfterTheButtonWentIsDropped) {
    QLineEdit field(&window);
    TokenCheckButton* check = buttonFor(field);
    paste(field, "sp-key");
    clock.advance(shell::IntegrationTokenRetest::kDelayMs);
    // Makes sure that the check has really started, as the deletion below would otherwise meet no
    // running work.
    ASSERT_EQ(asked.size(), 1u);
    delete check;
    // The answer arrives when the button is already gone; draining lets the waiting coroutine run
    // its last part, which must not reach for it.
    asked["sp-key"]->resolve(true);
    drainEvents();
    // There is nothing left to compare: getting here without a crash is the result.
    SUCCEED();
}

}  // namespace
}  // namespace tambrel::importing::ui
