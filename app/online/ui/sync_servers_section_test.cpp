/*
 * Drives the server section through real mouse and key events against an in-memory preference
 * store, a fake clock and an HTTP stub, then reads back widget text, snack bars, provider values
 * and the clipboard. The fixture's `open` builds one container, window and section from a
 * preferences string, and each test calls it before touching a widget. Manual passes come in two
 * forms: a scripted notifier whose states the test publishes, or the real notifier, which two
 * tests run over a mirror service whose host fails to open any session. Widgets are found by
 * object name, so those names are part of what these tests pin down. Most updates land on a later
 * event-loop turn, hence the waits between acting and checking.
 */
#include "online/ui/sync_servers_section.h"

#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <functional>

#include "core/clock.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "keys/envelope_cloud_vault.h"
#include "online/gate_client.h"
#include "online/manual_sync.h"
#include "online/online_sync_lock.h"
#include "online/sync_endpoints.h"
#include "online/ui/sync_servers_health.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"

namespace tambrel::online::ui {
namespace {

// Answers 200 on the paths it was told of and refuses every other request without touching the
// network, so that no probe leaves the process.
class TableHttp final : public HttpClient {
public:
    // `sent` is shared with the fixture, because a client is made inside the container and may be
    // gone by the time a test reads the count.
    TableHttp(std::vector<std::string> ok, std::shared_ptr<int> sent)
        : m_ok(std::move(ok)), m_sent(std::move(sent)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // Counted before the lookup, so a refused request counts as well; the recheck test relies
        // on that, as three of its first four requests are refused.
        ++*m_sent;
        HttpResponse response;
        response.status = 404;
        // The whole URL must match, query included. The 404 set above only marks "no match": it is
        // turned into an exception below and is not returned to the caller.
        for (const auto& url : m_ok) {
            if (request.url == url) response.status = 200;
        }
        // Thrown inside a coroutine, so the error is kept in the task and reaches the caller where
        // it awaits the result, as a real connection failure would.
        if (response.status != 200) throw SocketError(QStringLiteral("connection refused"));
        co_return response;
    }

private:
    std::vector<std::string> m_ok;
    std::shared_ptr<int> m_sent;
};

// The manual pass as a test scripts it: states are published by hand.
class ScriptedManualSync final : public ManualSyncNotifier {
public:
    // Makes the notifier's `setState` reachable from a test. What is published stands until the
    // next call, so a test can hold the section in the middle of a pass for as long as it needs.
    void publish(std::optional<SyncServerStatus> status) { setState(std::move(status)); }

protected:
    // No value means that no pass has been started, which is the resting state with both pass
    // buttons usable.
    std::optional<SyncServerStatus> build(state::Ref&) override { return std::nullopt; }
};

// One fixed address serves both as the active system in `open` and as the answer of
// `RefusingHost::activeAddress`, so the screen and the mirror service speak of the same system.
willow::WillowAddress someAddress() {
    willow::WillowAddress a;
    a.namespaceId.fill(0x11);
    a.subspaceId.fill(0x22);
    return a;
}

// The saved servers of a run, each failing to open its session as the table says: the mirror
// service runs for real over it, and nothing leaves the process.
class RefusingHost final : public MirrorServiceHost {
public:
    // `saved` sets the servers of a pass and their order, which is also the order of the failures
    // in the outcome line. `refusals` is keyed by exact URL; a saved server without an entry fails
    // with a plain connection error.
    RefusingHost(std::vector<SyncEndpoint> saved,
                 std::map<std::string, std::exception_ptr> refusals)
        : m_saved(std::move(saved)), m_refusals(std::move(refusals)) {}
    std::optional<willow::WillowAddress> activeAddress() const override { return someAddress(); }
    // Saying yes for every address lets a pass go on to the servers, so that the failures shown
    // come from `openTargetSession` and not from a store that is not there.
    bool hasStore(const willow::WillowAddress&) const override { return true; }
    QCoro::Task<std::vector<SyncEndpoint>> savedTargets() override {
        // Hands out a copy, so the same host can serve several passes: one test runs a backup and
        // then a restore over it.
        std::vector<SyncEndpoint> copy = m_saved;
        co_return copy;
    }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openTargetSession(
        willow::WillowAddress, std::string url) override {
        if (auto it = m_refusals.find(url); it != m_refusals.end()) {
            // The exception is stored as a pointer so that its concrete type survives the map. The
            // wording on screen depends on that type, which a copy into a common base would lose.
            std::rethrow_exception(it->second);
        }
        throw SocketError(QStringLiteral("connection refused"));
        // Not reached, but the `co_return` is what makes this function a coroutine. Without it the
        // throws above would leave at the call itself instead of where the task is awaited.
        co_return std::shared_ptr<sync::wtp::WtpSession>();
    }
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession>) override { co_return; }
    void storeChanged(const willow::WillowAddress&, bool) override {}
    void markSynced(const willow::WillowAddress&) override {}
    void refreshEndpointHealth() override {}

private:
    std::vector<SyncEndpoint> m_saved;
    std::map<std::string, std::exception_ptr> m_refusals;
};

// `::testing` needs its leading colons here: inside `tambrel` the bare name `testing` finds
// `tambrel::testing`, the project's own helpers, such as the `FakeClock` used below.
class SyncServersSectionTest : public ::testing::Test {
protected:
    // Builds a fresh screen over `prefs`, a JSON object of preference keys. `withSystem` false
    // leaves no active system, `scriptedPass` false keeps the real manual pass, and `extra` adds
    // overrides such as a mirror service. To call it twice in one test, call `TearDown` in
    // between, or the old container would be replaced while the old section still refers to it.
    void open(const std::string& prefs, bool withSystem = true, bool scriptedPass = true,
              std::vector<state::Override> extra = {}) {
        preferences.open(prefs);
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(preferences.get()),
            httpClientMakerOverride([sent = requests] {
                // The counter is captured by value as a shared pointer, so every client this maker
                // builds adds to the same total. The one address that answers is the health
                // address of the second server in `kTwoServers`.
                return std::make_unique<TableHttp>(
                    std::vector<std::string>{"http://10.0.0.9:2/health"}, sent);
            }),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            systems::activeAddressProvider.overrideWithValue(
                withSystem ? std::optional(systems::SystemId{someAddress()}) : std::nullopt)};
        for (state::Override& o : extra) overrides.push_back(std::move(o));
        if (scriptedPass) {
            overrides.push_back(willowManualSyncProvider.overrideWith(
                [] { return std::make_unique<ScriptedManualSync>(); }));
        }
        container = std::make_unique<state::Container>(std::move(overrides));
        window = std::make_unique<QWidget>();
        window->resize(480, 900);
        // Both raw pointers are children of `window`, which deletes them. They dangle after
        // `TearDown` until `open` sets them again.
        snacks = new widgets::SnackBarHost(window.get(), clock);
        section = new SyncServersSection(*container, window.get());
        section->resize(480, 900);
        window->show();
        QApplication::processEvents();
    }
    // The window goes first because it owns the section, and the section holds a reference to the
    // container. Resetting the container first would leave the section with a dead reference
    // during its own destruction. A second call finds both pointers null, which matters to the
    // test that calls this by hand.
    void TearDown() override {
        window.reset();
        container.reset();
        preferences.flush();
    }
    // Searches anew on each call. Callers should not keep the pointers across a change of the
    // list, because a rebuild replaces the row widgets.
    std::vector<QFrame*> rows() {
        const auto found = section->findChildren<QFrame*>(QStringLiteral("serverRow"));
        return {found.begin(), found.end()};
    }
    // Rows are replaced on the next turn; wait until the list shows `n`.
    bool waitForRows(size_t n) {
        // The condition is tested before any event is processed, so this returns at once when the
        // count is already `n`. It proves a change only if the count was different before.
        return QTest::qWaitFor([&] { return rows().size() == n; });
    }
    template <typename W>
    W* find(const char* name) {
        return section->findChild<W*>(QString::fromLatin1(name));
    }
    // Empty when no snack bar is showing, so a test can wait for the first one by waiting for
    // text.
    QString snackText() {
        return snacks->current() != nullptr ? snacks->current()->definition().text : QString();
    }
    std::vector<SyncEndpoint> targets() { return container->read(syncServerTargetsProvider); }

    std::shared_ptr<int> requests = std::make_shared<int>(0);
    testing::FakeClock clock;
    testing::MemoryPreferences preferences;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* snacks = nullptr;
    SyncServersSection* section = nullptr;
};

// The preference value is a string that itself holds a JSON list, hence the escaped quotes. The
// two entries differ on purpose: the first has a label and a token and is refused by `TableHttp`,
// the second has neither and its health address answers.
constexpr const char* kTwoServers =
    R"({"willow_sync_endpoints_v1": "[{\"url\":\"ws://127.0.0.1:1/wtp?token=s3cret\",\"label\":\"Den\"},{\"url\":\"ws://10.0.0.9:2/wtp\"}]"})";

TEST_F(SyncServersSectionTest, RowsShowNamesReachabilityAndNeverTheToken) {
    open(kTwoServers);
    ASSERT_TRUE(waitForRows(2));
    // The board has one entry per probed server, so a size of 2 means both probes have ended and
    // the status dots have a result to show.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container->read(serverHealthBoardProvider).size() == 2; }));
    QApplication::processEvents();
    const auto list = rows();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->findChild<QLabel*>(QStringLiteral("serverName"))->text(),
              QStringLiteral("Den"));
    // Only the token's value is replaced by the ellipsis; host, port, path and the parameter's
    // name stay, so the user can still tell servers apart.
    EXPECT_EQ(list[0]->findChild<QLabel*>(QStringLiteral("serverUrl"))->text(),
              QString::fromUtf8("ws://127.0.0.1:1/wtp?token=…"));
    EXPECT_EQ(list[0]->findChild<QWidget*>(QStringLiteral("serverStatusDot"))->toolTip(),
              QStringLiteral("Unreachable"));
    EXPECT_EQ(list[0]->findChild<QToolButton*>(QStringLiteral("removeServer"))->toolTip(),
              QStringLiteral("Remove Den"));
    // A server without a label shows its URL once, as the name.
    EXPECT_EQ(list[1]->findChild<QLabel*>(QStringLiteral("serverName")), nullptr);
    // Online although its challenge request was refused like any other unknown path: the health
    // request alone, answered with 200, is enough.
    EXPECT_EQ(list[1]->findChild<QWidget*>(QStringLiteral("serverStatusDot"))->toolTip(),
              QStringLiteral("Online"));
    // Visibility is asked relative to the section, so the answer depends on what the section has
    // hidden and not on the state of the window around it.
    EXPECT_TRUE(find<QPushButton>("addTambrelOnline")->isVisibleTo(section));
    EXPECT_TRUE(find<QPushButton>("backUp")->isEnabled());
    EXPECT_FALSE(find<QLabel>("noActiveSystem")->isVisibleTo(section));
}

TEST_F(SyncServersSectionTest, RecheckAsksEveryServerAgain) {
    open(kTwoServers);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container->read(serverHealthBoardProvider).size() == 2; }));
    QApplication::processEvents();
    // Each server: the challenge, then the health request.
    const int first = *requests;
    // Two servers with two requests each give 4. The check after another event turn shows that
    // probing has settled, so the rise to 8 further down can only come from the click.
    EXPECT_EQ(first, 4);
    QApplication::processEvents();
    EXPECT_EQ(*requests, first);
    QTest::mouseClick(find<QToolButton>("recheckServers"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *requests == 2 * first; }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container->read(serverHealthBoardProvider).size() == 2; }));
}

// The three inputs run in one section, in order: a blank is dropped without a message, a wrong
// scheme is refused with one, and a padded URL is stored without its spaces. The list must still
// be empty after the first two for the final count of 1 to mean anything.
TEST_F(SyncServersSectionTest, TheAddFieldTrimsRefusesPlainHttpAndIgnoresBlanks) {
    open(R"({"willow_sync_endpoints_v1": "[]"})");
    ASSERT_NE(find<QLabel>("serversEmpty"), nullptr);
    EXPECT_EQ(find<QLabel>("serversEmpty")->text(),
              QString::fromUtf8("No servers yet — add one below."));
    QLineEdit* field = section->urlField();

    field->setText(QStringLiteral("   "));
    QTest::mouseClick(find<QToolButton>("addServer"), Qt::LeftButton);
    EXPECT_TRUE(targets().empty());

    field->setText(QStringLiteral("http://10.0.0.9:2/wtp"));
    QTest::mouseClick(find<QToolButton>("addServer"), Qt::LeftButton);
    EXPECT_EQ(snackText(), QStringLiteral("Server URLs start with ws:// or wss://"));
    // A refused URL stays in the field so that it can be corrected; only an accepted one clears
    // it, as checked at the end.
    EXPECT_EQ(field->text(), QStringLiteral("http://10.0.0.9:2/wtp"));
    EXPECT_TRUE(targets().empty());

    field->setText(QStringLiteral("  ws://10.0.0.9:2/wtp  "));
    // Return in the field must do the same as the add button, so the accepted case goes through
    // the keyboard.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitForRows(1));
    ASSERT_EQ(targets().size(), 1u);
    EXPECT_EQ(targets()[0], (SyncEndpoint{"ws://10.0.0.9:2/wtp", std::nullopt}));
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(SyncServersSectionTest, TheOnlineServiceIsOfferedOnlyWhileMissing) {
    open(R"({"willow_sync_endpoints_v1": "[{\"url\":\"ws://10.0.0.9:2/wtp\"}]"})");
    ASSERT_TRUE(waitForRows(1));
    auto* addOnline = find<QPushButton>("addTambrelOnline");
    ASSERT_TRUE(addOnline->isVisibleTo(section));
    QTest::mouseClick(addOnline, Qt::LeftButton);
    ASSERT_TRUE(waitForRows(2));
    // The service is added at the end, so row 0 is still the server that was there before, and
    // that is the one removed next.
    EXPECT_EQ(targets().back().url, defaultSyncEndpoint(nullptr));
    EXPECT_FALSE(addOnline->isVisibleTo(section));

    QTest::mouseClick(rows()[0]->findChild<QToolButton*>(QStringLiteral("removeServer")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitForRows(1));
    ASSERT_EQ(targets().size(), 1u);
    EXPECT_EQ(targets()[0].url, defaultSyncEndpoint(nullptr));
    // Unlike the server without a label in the first test, which shows only its URL, the built-in
    // service has a name of its own.
    EXPECT_EQ(rows()[0]->findChild<QLabel*>(QStringLiteral("serverName"))->text(),
              QStringLiteral("Tambrel Online"));
}

// A change the preferences file refused still shows in the list, but would be gone at the next
// start: each way of changing the list says so.
TEST_F(SyncServersSectionTest, AChangeTheFileRefusedIsToldNotLostInSilence) {
    struct Case {
        const char* name;
        std::function<void()> act;
        size_t rowsAfter;
    };
    // The table is built before the first `open`, while `section` is still null. The lambdas
    // capture `this` and read `section` when run, so each acts on the section of its own round.
    // Starting from one saved server, `rowsAfter` is 2 after either way of adding and 0 after the
    // removal.
    const std::vector<Case> cases{
        {"typed URL",
         [this] {
             section->urlField()->setText(QStringLiteral("ws://10.0.0.7:3/wtp"));
             QTest::mouseClick(find<QToolButton>("addServer"), Qt::LeftButton);
         },
         2},
        {"online service",
         [this] { QTest::mouseClick(find<QPushButton>("addTambrelOnline"), Qt::LeftButton); }, 2},
        {"remove",
         [this] {
             QTest::mouseClick(rows()[0]->findChild<QToolButton*>(QStringLiteral("removeServer")),
                               Qt::LeftButton);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(R"({"willow_sync_endpoints_v1": "[{\"url\":\"ws://10.0.0.9:2/wtp\"}]"})");
        ASSERT_TRUE(waitForRows(1));
        // Refused only once the screen is up, so the starting list loads normally and the failing
        // write is the one made by the action.
        preferences.refuseWrites();
        c.act();
        EXPECT_TRUE(testing::waitUntil([&] {
            return snackText() ==
                   QString::fromUtf8(
                       "Couldn't save the server list — the change applies until you restart.");
        }));
        // The row count must follow the action even though the write failed: the change holds in
        // memory for this run.
        EXPECT_TRUE(waitForRows(c.rowsAfter));
        // Writes are accepted again before `TearDown`, which flushes the store. The explicit
        // `TearDown` then clears the window before its container, so that the next round's `open`
        // starts from nothing; the framework calls it once more after the test.
        preferences.refuseWrites(false);
        TearDown();
    }
}

TEST_F(SyncServersSectionTest, WhileAPassRunsOnlyRecheckAndCopyStayEnabled) {
    open(kTwoServers);
    ASSERT_TRUE(waitForRows(2));
    // This cast holds only because `open` put a `ScriptedManualSync` behind the provider. After an
    // `open` with `scriptedPass` false the notifier is a different type and the cast would be
    // undefined behaviour.
    auto& manual = static_cast<ScriptedManualSync&>(container->notifier(willowManualSyncProvider));
    ManualSyncProgress progress;
    progress.targetLabel = "Den";
    progress.targetNumber = 1;
    progress.targetCount = 2;
    // The step's direction differs from the pass's on purpose: a backup can be in a checking step.
    // The button's text must follow the pass ("BACKING UP…"), and the progress strip the step
    // ("Checking 3 of 9").
    progress.direction = SyncDirection::down;
    progress.done = 3;
    progress.total = 9;
    manual.publish(SyncServerStatus{SyncDirection::up, progress, std::nullopt, false});
    ASSERT_TRUE(waitForRows(2));
    // The list already had two rows before the publish, so the wait above returns at once. This
    // turn of the event loop is what gives the widgets time to take up the new state.
    QApplication::processEvents();

    EXPECT_EQ(find<QPushButton>("backUp")->text(), QString::fromUtf8("BACKING UP…"));
    EXPECT_EQ(find<QPushButton>("restoreFromServer")->text(),
              QStringLiteral("RESTORE FROM SERVER"));
    for (const char* name : {"backUp", "restoreFromServer", "addTambrelOnline", "findDevices"}) {
        EXPECT_FALSE(find<QPushButton>(name)->isEnabled()) << name;
    }
    EXPECT_FALSE(find<QToolButton>("addServer")->isEnabled());
    EXPECT_FALSE(section->urlField()->isEnabled());
    for (QFrame* row : rows()) {
        EXPECT_FALSE(row->findChild<QToolButton*>(QStringLiteral("removeServer"))->isEnabled());
    }
    EXPECT_TRUE(find<QToolButton>("recheckServers")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("copyDiagnostics")->isEnabled());
    auto* strip = find<QWidget>("manualSyncProgress");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->accessibleName(), QStringLiteral("Checking 3 of 9 data cards on Den"));
    EXPECT_FALSE(find<QWidget>("manualSyncOutcome")->isVisibleTo(section));

    // The progress is still filled in, yet the buttons must come back: it is the presence of an
    // outcome that ends a pass, not the absence of progress. The last field is the failure flag,
    // which the outcome widget exposes as its `failed` property.
    manual.publish(SyncServerStatus{
        SyncDirection::up, progress,
        ManualSyncOutcome{MirrorRunResult{0, 1, 0, {{"Den", "refused the connection"}}, {}, {}},
                          {}},
        true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return find<QPushButton>("backUp")->isEnabled(); }));
    EXPECT_EQ(find<QPushButton>("backUp")->text(), QStringLiteral("BACK UP"));
    EXPECT_TRUE(find<QWidget>("manualSyncOutcome")->isVisibleTo(section));
    EXPECT_TRUE(find<QWidget>("manualSyncOutcome")->property("failed").toBool());
    EXPECT_TRUE(find<QLabel>("manualSyncOutcomeText")->text().startsWith("Couldn't back up."));
}

// A mark is told by its shape, whatever colour the look draws it in.
QImage shapeOf(const QPixmap& drawn) {
    // Alpha8 keeps only the opacity of each pixel, so an icon tinted by the theme and the same
    // icon drawn in black compare equal.
    return drawn.toImage().convertToFormat(QImage::Format_Alpha8);
}
// `size` must be the size at which the widget draws its mark, 18 for the button and 16 for the
// outcome line, since images of different dimensions are unequal whatever their content.
QImage shapeOf(widgets::IconKind kind, int size) {
    return shapeOf(widgets::iconPixmap(kind, Qt::black, size));
}

// The outcome line leads with a failure's mark or a ringed tick, and a restore shows a download.
TEST_F(SyncServersSectionTest, TheOutcomeAndTheRestoreButtonCarryTheirMarks) {
    open(kTwoServers);
    ASSERT_TRUE(waitForRows(2));
    EXPECT_EQ(shapeOf(find<QPushButton>("restoreFromServer")->icon().pixmap(18)),
              shapeOf(widgets::IconKind::Download, 18));
    auto& manual = static_cast<ScriptedManualSync&>(container->notifier(willowManualSyncProvider));
    struct Case {
        bool failed;
        widgets::IconKind mark;
    };
    for (const Case& c : {Case{true, widgets::IconKind::ErrorOutline},
                          Case{false, widgets::IconKind::CheckCircle}}) {
        // The counts are servers reached, servers tried and data cards moved: 0 of 1 with no cards
        // for the failure, 1 of 1 with one card for the success.
        const MirrorRunResult result{c.failed ? 0 : 1, 1, c.failed ? 0 : 1, {}, {}, {}};
        manual.publish(SyncServerStatus{SyncDirection::up, std::nullopt,
                                        ManualSyncOutcome{result, {}}, c.failed});
        // In the second round the line is still visible from the first, so only the flipped
        // `failed` property shows that the new outcome has arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return find<QWidget>("manualSyncOutcome")->property("failed").toBool() == c.failed &&
                   find<QWidget>("manualSyncOutcome")->isVisibleTo(section);
        }));
        EXPECT_EQ(shapeOf(find<QLabel>("manualSyncOutcomeMark")->pixmap()), shapeOf(c.mark, 16))
            << c.failed;
    }
}

// The outcome line words the run in the screen's language, with the counts put in.
TEST_F(SyncServersSectionTest, TheOutcomeLineReadsInTheScreensLanguage) {
    open(kTwoServers);
    ASSERT_TRUE(waitForRows(2));
    auto& manual = static_cast<ScriptedManualSync&>(container->notifier(willowManualSyncProvider));
    // Created before the publish and kept to the end of the test, so it is in force when the
    // outcome is put into words. The result itself carries the English reason, which is translated
    // only for display.
    const tambrel::testing::WordTranslator translating(
        {{"Restored %n data cards from %1", QStringLiteral("%n Karten von %1")},
         {"%1 of %n servers", QStringLiteral("%1 von %n Servern")},
         {"the connection dropped", QStringLiteral("Verbindung weg")}});
    manual.publish(SyncServerStatus{
        SyncDirection::down, std::nullopt,
        ManualSyncOutcome{MirrorRunResult{1, 2, 5, {{"Den", "the connection dropped"}}, {}, {}},
                          {}},
        false});
    auto* line = find<QLabel>("manualSyncOutcomeText");
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return line->isVisibleTo(section); }));
    // The result {1, 2, 5} fills two phrases: "1 von 2 Servern" is built first and then becomes
    // the %1 of the outer phrase, whose %n is 5. The failure of "Den" follows as a sentence of its
    // own.
    EXPECT_EQ(line->text(), QStringLiteral("5 Karten von 1 von 2 Servern. Den: Verbindung weg."));
}

// The real manual pass, for a system this device has not loaded: the failure ends on the outcome
// line, and the buttons come back.
TEST_F(SyncServersSectionTest, AFailedPassEndsOnTheOutcomeLine) {
    // The active address is set, so the buttons are enabled and the pass can start; it then fails
    // inside the real pass and not at the button.
    open(kTwoServers, true, false);
    struct Case {
        const char* name;
        std::map<std::string, QString> words;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"english", {}, "Couldn't back up: No active system to sync."},
        {"translated",
         {{"Couldn't back up: %1", QStringLiteral("Keine Sicherung: %1")},
          {"No active system to sync.", QStringLiteral("Kein System offen.")}},
         "Keine Sicherung: Kein System offen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tambrel::testing::WordTranslator translating(c.words);
        QTest::mouseClick(find<QPushButton>("backUp"), Qt::LeftButton);
        // Waiting for the button to go off first is essential: it is enabled before the pass
        // begins, so the later wait for it to come back would otherwise succeed too early.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !find<QPushButton>("backUp")->isEnabled(); }));
        EXPECT_EQ(find<QPushButton>("backUp")->text(), QString::fromUtf8("BACKING UP…"));
        // The outcome waits until the pass has been on screen long enough to be read.
        clock.advance(kMinimumProgressMs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return find<QPushButton>("backUp")->isEnabled(); }));
        EXPECT_TRUE(find<QWidget>("manualSyncOutcome")->isVisibleTo(section));
        EXPECT_TRUE(find<QWidget>("manualSyncOutcome")->property("failed").toBool());
        EXPECT_EQ(find<QLabel>("manualSyncOutcomeText")->text().toStdString(), c.said);
        EXPECT_EQ(rows().size(), 2u);
    }
}

TEST_F(SyncServersSectionTest, AnOutcomeAfterTheSectionHasGoneComesAsASnackBar) {
    open(kTwoServers, true, false);
    QTest::mouseClick(find<QPushButton>("backUp"), Qt::LeftButton);
    // The clock has not moved yet, so the pass is still holding back its outcome. The pass belongs
    // to the container and carries on without the section, while the snack bar host lives on in
    // the window. Deleting a child takes it out of its parent, so the window will not delete it
    // again.
    delete section;
    section = nullptr;
    clock.advance(kMinimumProgressMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("Couldn't back up: No active system to sync."));
}

TEST_F(SyncServersSectionTest, WithoutAnActiveSystemNeitherPassCanStart) {
    open(kTwoServers, false);
    EXPECT_TRUE(find<QLabel>("noActiveSystem")->isVisibleTo(section));
    EXPECT_EQ(find<QLabel>("noActiveSystem")->text(), QStringLiteral("No active system to sync."));
    EXPECT_FALSE(find<QPushButton>("backUp")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("restoreFromServer")->isEnabled());
    EXPECT_TRUE(find<QPushButton>("findDevices")->isEnabled());

    // A press on them is answered in one sentence, and starts nothing.
    QTest::mouseClick(find<QPushButton>("restoreFromServer"), Qt::LeftButton);
    // A disabled `QPushButton` emits no `clicked`, so this sentence cannot come from a click
    // handler. The section overrides `eventFilter`, which can see a press on a widget that ignores
    // it.
    EXPECT_EQ(snackText(),
              QStringLiteral("Nothing to restore into yet: a restore brings newer data "
                             "of a system this device already holds, and this device "
                             "holds none — start or add a system first."));
    QTest::mouseClick(find<QPushButton>("backUp"), Qt::LeftButton);
    // Read straight after the second press: the new message takes the place of the first at once
    // and does not queue behind it.
    EXPECT_EQ(snackText(), QStringLiteral("Nothing to back up yet: this device holds no system — "
                                          "start or add one first."));
    // The scripted notifier starts without a value, so any value here would mean that a press had
    // set a pass going.
    EXPECT_FALSE(container->read(willowManualSyncProvider).has_value());
}

TEST_F(SyncServersSectionTest, CopiesTheDiagnosticsAsOneJsonList) {
    open(R"({"willow_sync_endpoints_v1": "[]",
             "sync_transport_diagnostics_v1": ["{\"requests\":1}", "{\"requests\":2}"]})");
    QTest::mouseClick(find<QPushButton>("copyDiagnostics"), Qt::LeftButton);
    // Each stored entry is already the text of a JSON object. Joining them with commas inside
    // brackets gives one valid list, and with no write pending the copy is done within the click.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("[\n{\"requests\":1},\n{\"requests\":2}\n]"));
    EXPECT_EQ(snackText(), QStringLiteral("Sync timings and transfer counts copied."));
}

// A pass that has just ended may still be writing its record: the copy waits for it, so the
// last pass is in what is copied.
TEST_F(SyncServersSectionTest, TheCopyWaitsForTheRecordStillBeingWritten) {
    open(R"({"willow_sync_endpoints_v1": "[]",
             "sync_transport_diagnostics_v1": ["{\"requests\":1}"]})");
    const auto appends = container->read(transportDiagnosticsAppendsProvider);
    ASSERT_NE(appends, nullptr);
    // Marks a write as under way before the click. The clipboard text set next is a marker: if it
    // is still there once events have drained, the copy has not run early.
    appends->begin();
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::mouseClick(find<QPushButton>("copyDiagnostics"), Qt::LeftButton);
    tambrel::testing::drainEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    tambrel::testing::runTask(
        preferences.get()->setStringList(std::string(sync::wtp::kTransportDiagnosticsKey),
                                         {"{\"requests\":1}", "{\"requests\":2}"}));
    // The new list is stored before the write is declared over, because `end` is what lets the
    // waiting copy go ahead. In the other order the copy could read the list with one record.
    appends->end();
    tambrel::testing::drainEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("[\n{\"requests\":1},\n{\"requests\":2}\n]"));
    EXPECT_EQ(snackText(), QStringLiteral("Sync timings and transfer counts copied."));
}

// BACK UP and RESTORE list each server's failure as a plain sentence: a server answering 500 or
// a sign-in service failing on its side names no status code, and the built-in address, which
// nobody typed, is not called a URL to check.
TEST_F(SyncServersSectionTest, FailureListsNameNoStatusCodeAndNoUntypedUrl) {
    const std::string typed = "ws://10.0.0.9:2/wtp";
    const std::string gated = "ws://10.0.0.7:2/wtp";
    const std::vector<SyncEndpoint> saved = {{keys::builtInSyncEndpoint(), std::nullopt},
                                             {typed, std::string("Den")},
                                             {gated, std::string("Attic")}};
    // Three kinds of failure, one per server: a failed address lookup, an HTTP transport error and
    // a sign-in service that is unavailable. Their own texts contain a URL or a status code, which
    // the expected sentences must not repeat.
    auto host = std::make_shared<RefusingHost>(
        saved,
        std::map<std::string, std::exception_ptr>{
            {keys::builtInSyncEndpoint(),
             std::make_exception_ptr(SocketError(QStringLiteral("GET https://x: host not found")))},
            {typed, std::make_exception_ptr(sync::wtp::WtpHttpTransportException(
                        "session open returned HTTP 500 with 21 bytes"))},
            {gated, std::make_exception_ptr(OnlineServiceUnavailable(
                        "the Online service is unavailable right now (500)"))}});
    auto lock = std::make_shared<OnlineSyncLock>();
    std::shared_ptr<WillowMirrorService> service =
        std::make_shared<WillowMirrorService>(*host, *lock, clock, MirrorPassRunner{});
    std::vector<state::Override> extra;
    extra.push_back(willowMirrorServiceProvider.overrideWithValue(service));
    // The saved list in the preferences is empty, yet the pass has three servers: they come from
    // the host's `savedTargets`, not from this store.
    open(R"({"willow_sync_endpoints_v1": "[]"})", true, false, std::move(extra));
    struct Case {
        const char* button;
        QString said;
    };
    const QString reasons = QString::fromUtf8(
        "Tambrel Online: couldn't look up its address — check that this device is connected to "
        "the internet. Den: the server ran into a problem on its side — try again later. Attic: "
        "its sign-in service is having trouble on its side — try again later");
    // Both buttons share the same reasons; only the opening differs, and a failed backup adds that
    // the data is still on this device, which a restore does not say.
    for (const Case& c :
         {Case{"backUp", QStringLiteral("Couldn't back up. ") + reasons +
                             QStringLiteral(". Your data is still on this device.")},
          Case{"restoreFromServer",
               QStringLiteral("Couldn't restore. ") + reasons + QStringLiteral(".")}}) {
        SCOPED_TRACE(c.button);
        QTest::mouseClick(find<QPushButton>(c.button), Qt::LeftButton);
        auto* outcome = find<QLabel>("manualSyncOutcomeText");
        ASSERT_NE(outcome, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            // Time moves only when the test moves it, so each poll pushes the clock on until the
            // minimum display time has passed, whenever in the polling the pass began.
            clock.advance(kMinimumProgressMs);
            return outcome->isVisibleTo(section) && find<QPushButton>(c.button)->isEnabled() &&
                   outcome->text().startsWith(c.said.left(16));
        })) << outcome->text().toStdString();
        EXPECT_EQ(outcome->text().toStdString(), c.said.toStdString());
        EXPECT_FALSE(outcome->text().contains(QStringLiteral("500")));
    }
}

// An error none of the sync's known kinds describes speaks for a developer: its address, its
// token and the server's reply stay in the log, and the outcome line reads a plain sentence.
TEST_F(SyncServersSectionTest, AnUnexpectedErrorShowsNoneOfItsOwnWords) {
    const std::string typed = "ws://10.0.0.9:2/wtp";
    auto host = std::make_shared<RefusingHost>(
        std::vector<SyncEndpoint>{{typed, std::string("Den")}},
        std::map<std::string, std::exception_ptr>{
            {typed, std::make_exception_ptr(std::runtime_error(
                        "[json.exception.parse_error.101] GET http://10.0.0.9:2/wtp?token=s3cret "
                        "answered {\"error\":\"boom\"}"))}});
    auto lock = std::make_shared<OnlineSyncLock>();
    std::shared_ptr<WillowMirrorService> service =
        std::make_shared<WillowMirrorService>(*host, *lock, clock, MirrorPassRunner{});
    std::vector<state::Override> extra;
    extra.push_back(willowMirrorServiceProvider.overrideWithValue(service));
    open(R"({"willow_sync_endpoints_v1": "[]"})", true, false, std::move(extra));
    QTest::mouseClick(find<QPushButton>("backUp"), Qt::LeftButton);
    auto* outcome = find<QLabel>("manualSyncOutcomeText");
    ASSERT_NE(outcome, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        clock.advance(kMinimumProgressMs);
        return outcome->isVisibleTo(section) && find<QPushButton>("backUp")->isEnabled() &&
               !outcome->text().isEmpty();
    })) << outcome->text().toStdString();
    EXPECT_EQ(outcome->text().toStdString(),
              "Couldn't back up. Den: something unexpected stopped it — try again, and if it "
              "keeps happening, let us know. Your data is still on this device.");
}

// Before any session has finished there is nothing to copy: the section says so and leaves the
// clipboard as it was, rather than claiming a copy of an empty list.
TEST_F(SyncServersSectionTest, WithNoDiagnosticsYetSaysSoAndCopiesNothing) {
    open(R"({"willow_sync_endpoints_v1": "[]"})");
    // The marker text shows that the clipboard was left alone; without it, an untouched clipboard
    // could not be told from one overwritten with the same content.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    QTest::mouseClick(find<QPushButton>("copyDiagnostics"), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    EXPECT_EQ(snackText(), QStringLiteral("Nothing to copy yet: no sync with a server or device "
                                          "has finished on this device."));
}

}  // namespace
}  // namespace tambrel::online::ui
