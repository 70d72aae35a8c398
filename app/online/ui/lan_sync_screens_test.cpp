/*
 * Drives the LAN sync widgets with simulated clicks and key presses, then checks their labels,
 * icons and focus, and the state of the providers behind them. A test calls open() first, since
 * the container and window are null until then. open() wires a fake clock, in-memory preferences,
 * a hand-published mirror and a refusing HTTP client into one container, plus a scripted server
 * backend if the test passes one. Data flows from the backend or mirror through the container's
 * providers into the widgets, which are found by object name. Work finishes asynchronously, so
 * most steps run the event loop until a condition holds, and timed retries pass only when the test
 * advances the clock.
 */
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTranslator>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <deque>

#include "bridge/native_errors.h"
#include "core/async/shared_result.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "online/lan_discovery.h"
#include "online/lan_mirror.h"
#include "online/lan_server.h"
#include "online/sync_endpoints.h"
#include "online/ui/lan_device_picker_sheet.h"
#include "online/ui/lan_restore_card.h"
#include "online/ui/lan_sync_card.h"
#include "online/ui/online_restore_card.h"
#include "online/ui/sync_servers_section.h"
#include "online/ui/sync_servers_sheet.h"
#include "online/ui/sync_status_sheet.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "testing/word_translator.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/qr_code.h"
#include "widgets/setting_change.h"
#include "widgets/snack_bar.h"
#include "widgets/switch_toggle.h"

namespace tambrel::online::ui {
namespace {

using tambrel::testing::runTask;

// The library as a test scripts it: starts answer from a list (an empty list refuses), and
// browses return the queued peer lists (then nothing).
class ScriptedBackend final : public LanServerBackend {
public:
    // Completes at once, so a test never waits for the library to load.
    QCoro::Task<void> ready() override { co_return; }
    // The outcome depends on the list alone: each call uses up one entry, and technicalFailure
    // matters only when the list is empty. Two pushed entries mean two successful starts and a
    // refused third. The two exception types exist because the card words them differently: the
    // text of a NativeCallException is shown to the user, that of a runtime_error is not.
    QCoro::Task<LanServerInfo> start(LanServerStartArgs) override {
        if (starts.empty() && technicalFailure) throw std::runtime_error("bind: errno 98");
        if (starts.empty()) throw bridge::NativeCallException("address in use");
        LanServerInfo info = starts.front();
        starts.pop_front();
        co_return info;
    }
    QCoro::Task<void> stop() override { co_return; }
    std::optional<LanServerInfo> status() override { return std::nullopt; }
    QCoro::Task<std::vector<LanPeer>> browse(uint64_t) override {
        // Counted before the failure check, so refused attempts count too. The picker test relies
        // on this when it compares the total with kLanScanAttempts.
        ++browses;
        if (browseFails) throw bridge::NativeCallException("multicast is blocked");
        // An empty queue is a successful search that found nobody, which the widgets word
        // differently from a failed one.
        if (browsed.empty()) co_return {};
        std::vector<LanPeer> peers = browsed.front();
        browsed.pop_front();
        co_return peers;
    }

    std::deque<LanServerInfo> starts;
    std::deque<std::vector<LanPeer>> browsed;
    bool browseFails = false;
    // The refused start throws a library's own text instead of one of our errors.
    bool technicalFailure = false;
    // Calls to browse() since construction, across scans; nothing resets it.
    int browses = 0;
};

// The mirror as a test scripts it: no passes run, the status is published by hand.
class ScriptedMirror final : public LanMirrorNotifier {
public:
    // Replaces the whole status at once, so whatever listens to lanMirrorProvider sees the new
    // rows without a mirror pass.
    void publish(LanMirrorStatus status) { setState(std::move(status)); }

protected:
    // The starting state has no rows, so the list stays hidden until a test publishes something.
    LanMirrorStatus build(state::Ref&) override { return {}; }
};

class RefusingHttp final : public HttpClient {
public:
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        throw SocketError(QStringLiteral("connection refused"));
        // Not reached, but the co_return makes this function a coroutine. Without it the throw
        // would leave send() directly at the call, instead of being stored in the task and raised
        // where the task is awaited.
        co_return HttpResponse{};
    }
};

// A mark is told by its shape, whatever colour the look draws it in.
QImage shapeOf(const QPixmap& drawn) {
    // Alpha8 keeps only the transparency of each pixel, so two drawings of one icon in different
    // colours become equal images.
    return drawn.toImage().convertToFormat(QImage::Format_Alpha8);
}
// Black is arbitrary, as the colour is dropped. The size is not: QImage comparison also fails on
// different dimensions, so it must be the one the widget draws at, such as 14 for a mirror row, 20
// for the card's own mark and 24 for a restore card.
QImage shapeOf(widgets::IconKind kind, int size) {
    return shapeOf(widgets::iconPixmap(kind, Qt::black, size));
}

// Owns what the widgets borrow. The order of the fields matters: members are destroyed in reverse,
// so the clock, preferences and temporary folder outlive the container and window that use them.
class LanScreensTest : public ::testing::Test {
protected:
    // Builds the world of one test. A null backend leaves lanServerBackendProvider as it is, so
    // the switch then starts the real server. The preferences are given as JSON text whose keys
    // are the preference names; the default is an empty store.
    void open(std::shared_ptr<LanServerBackend> backend = nullptr,
              const std::string& prefs = "{}") {
        // Must come before the overrides, which take the value of preferences.get() on the spot.
        preferences.open(prefs);
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(preferences.get()),
            lanStoreFolderProvider.overrideWithValue(folder.filePath("lan_lurren").toStdString()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))};
        // The overrides are complete before the container is built, because the list is moved into
        // it.
        if (backend) overrides.push_back(lanServerBackendProvider.overrideWithValue(backend));
        overrides.push_back(
            lanMirrorProvider.overrideWith([] { return std::make_unique<ScriptedMirror>(); }));
        // No request leaves the process: every probe of a server is refused.
        overrides.push_back(
            httpClientMakerOverride([] { return std::make_unique<RefusingHttp>(); }));
        container = std::make_unique<state::Container>(std::move(overrides));
        window = std::make_unique<QWidget>();
        window->resize(480, 900);
        snacks = new widgets::SnackBarHost(window.get(), clock);
        window->show();
    }
    void TearDown() override {
        // The container is null if the test never called open(). hasData() is asked before value()
        // because the provider may still be loading or hold an error, and the value itself is an
        // optional that is empty while the server is off. A server left running is stopped here,
        // while the container that manages it still exists.
        if (container && container->read(lanServerProvider).hasData() &&
            container->read(lanServerProvider).value()) {
            runTask(container->notifier(lanServerProvider).disable());
        }
        // The window goes first: its cards keep a reference to the container and must not outlive
        // it.
        window.reset();
        container.reset();
        preferences.flush();
    }
    // Searches the whole subtree and returns the first match, or null. Rows share their object
    // names, so pass the row itself as the root to read one particular row.
    template <typename W>
    static W* child(QWidget* in, const char* name) {
        return in->findChild<W*>(QString::fromLatin1(name));
    }
    // A missing label reads as an empty string, so comparing with QString() passes for an absent
    // label as well as a blank one. Where presence itself matters, the tests look for the child
    // instead.
    static QString textOf(QWidget* in, const char* name) {
        auto* label = child<QLabel>(in, name);
        return label != nullptr ? label->text() : QString();
    }

    // Declared first and so removed last, after the container whose LAN store lives in it.
    QTemporaryDir folder;
    // Shared by address with the container and by reference with the snack bar host, so the tests
    // move time for both with one advance().
    testing::FakeClock clock;
    testing::MemoryPreferences preferences;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
    // Null until open(), and not to be used once the window is gone.
    widgets::SnackBarHost* snacks = nullptr;
};

// Our own native server on loopback: the switch really starts it, and what the card shows is
// what it serves.
TEST_F(LanScreensTest, TheSwitchStartsTheServerAndTheCardShowsItsAddresses) {
    open();
    auto* card = new LanSyncCard(*container, window.get());
    card->show();
    EXPECT_EQ(textOf(card, "lanServerOff"),
              QStringLiteral("Your devices sync directly over Wi-Fi / Tailscale."));
    EXPECT_FALSE(card->toggle()->isChecked());
    // isVisibleTo() asks whether the widget would show if the card did, so the answer does not
    // depend on the window being on screen.
    EXPECT_FALSE(card->qrCode()->isVisibleTo(card));

    // The click only begins the start. The wait runs the event loop until the serving label
    // appears, for up to ten seconds since a real server has to come up, and on a timeout the
    // failure message carries the card's own error text.
    QTest::mouseClick(card->toggle(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return child<QLabel>(card, "lanServingAs") != nullptr; }, 10000))
        << textOf(card, "lanServerError").toStdString();
    const LanServerInfo info = *container->read(lanServerProvider).value();
    // Guards the front() calls below, which need at least one address.
    ASSERT_FALSE(info.urls.empty());
    EXPECT_TRUE(card->toggle()->isChecked());
    EXPECT_EQ(textOf(card, "lanServingAs"),
              QStringLiteral("Serving as \"%1\".").arg(QString::fromStdString(info.deviceName)));
    const auto urlRows = card->findChildren<QWidget*>(QStringLiteral("lanUrlRow"));
    EXPECT_EQ(static_cast<size_t>(urlRows.size()), info.urls.size());
    std::vector<std::string> sorted = info.urls;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_TRUE(card->qrCode()->isVisibleTo(card));
    EXPECT_EQ(card->qrCode()->text(), QString::fromStdString(sorted.front()));
    EXPECT_GT(card->qrCode()->matrix().size, 0);
    EXPECT_TRUE(textOf(card, "lanInstruction").startsWith("On your other device: Settings"));

    // A row's accessible name is the address it copies, so the clipboard and the snack bar are
    // both checked against it.
    QTest::mouseClick(urlRows.front(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), urlRows.front()->accessibleName());
    EXPECT_EQ(snacks->current()->definition().text,
              QStringLiteral("Copied ") + urlRows.front()->accessibleName());

    // The same switch turns the server off again, and the stored preference has to follow, not
    // just the picture on the card.
    QTest::mouseClick(card->toggle(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return child<QLabel>(card, "lanServerOff") != nullptr; }, 10000));
    EXPECT_FALSE(card->toggle()->isChecked());
    EXPECT_FALSE(card->qrCode()->isVisibleTo(card));
    EXPECT_EQ(preferences->getBool(kLanServerEnabledKey), false);
}

// A library whose start waits until the test lets it answer.
class GatedBackend final : public LanServerBackend {
public:
    QCoro::Task<void> ready() override { co_return; }
    QCoro::Task<LanServerInfo> start(LanServerStartArgs) override {
        // The local copy lives in the coroutine frame, so the gate survives while start() is
        // suspended even if the backend is destroyed meanwhile.
        std::shared_ptr<SharedResult<bool>> gate = open;
        (void)co_await *gate;
        // Reached only after the test resolves the gate; the resolved value itself is ignored. The
        // empty last field means there is no warning to show.
        co_return LanServerInfo{41420, {"ws://192.168.1.7:41420/wtp"}, "ab", "Desk", {}};
    }
    QCoro::Task<void> stop() override { co_return; }
    std::optional<LanServerInfo> status() override { return std::nullopt; }
    QCoro::Task<std::vector<LanPeer>> browse(uint64_t) override { co_return {}; }

    // Holds the server provider in its loading state for as long as the test needs to look at it.
    std::shared_ptr<SharedResult<bool>> open = std::make_shared<SharedResult<bool>>();
};

// Space on the focused switch turns the server on; while it switches, the focus stays in the
// card (never on the next control, the × that removes a server, where a second Space would
// delete it), and it is back on the switch once the server runs.
TEST_F(LanScreensTest, TurningTheServerOnKeepsTheFocusOffTheRemoveButtons) {
    auto backend = std::make_shared<GatedBackend>();
    // The preference is a string that itself contains JSON, hence the escaped quotes. The one
    // saved server gives the section a remove button for the focus to land on.
    open(backend, R"({"willow_sync_endpoints_v1": "[{\"url\":\"ws://10.0.0.2:4/wtp\"}]"})");
    auto* column = new QVBoxLayout(window.get());
    // Created before the section on purpose: Qt's focus chain follows creation order, and Qt hands
    // the focus to the next widget in it when the focused one is disabled. The section's controls
    // therefore come right after the card's.
    auto* card = new LanSyncCard(*container, window.get());
    column->addWidget(card);
    auto* section = new SyncServersSection(*container, window.get());
    column->addWidget(section);
    // QApplication::focusWidget() reports a widget only in the active window, so the focus checks
    // below depend on this.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QToolButton>(section, "removeServer"); }));

    card->toggle()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), card->toggle());
    QTest::keyClick(card->toggle(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->read(lanServerProvider).isLoading(); }));
    // Lets the card finish what it does on entering the loading state, including any move of the
    // focus, before the focus is read.
    QCoreApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_NE(focused->objectName(), QStringLiteral("removeServer"));
    EXPECT_TRUE(card->isAncestorOf(focused)) << focused->objectName().toStdString();

    QTest::keyClick(focused, Qt::Key_Space);  // a second press while it switches deletes nothing
    // Releases the suspended start(), after which the card can show the running server.
    backend->open->resolve(true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return child<QLabel>(card, "lanServingAs") != nullptr; }, 10000));
    EXPECT_EQ(QApplication::focusWidget(), card->toggle());
    // The server saved at the beginning is still there; had either press of Space reached its
    // remove button, the list would be empty.
    EXPECT_EQ(container->read(syncServerTargetsProvider).size(), 1u);
}

// A start refused with a text that is not ours shows a plain sentence, never that text.
TEST_F(LanScreensTest, AStartFailureWithATechnicalTextReadsAsASentence) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->technicalFailure = true;
    open(backend);
    auto* card = new LanSyncCard(*container, window.get());
    card->show();
    runTask(container->notifier(lanServerProvider).enable());
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] { return child<QLabel>(card, "lanServerError") != nullptr; }));
    // Compared as a whole, so any trace of "errno 98" in the label would fail the test.
    EXPECT_EQ(textOf(card, "lanServerError"),
              QStringLiteral("Could not start the LAN server, so it stays off. Turn it on again "
                             "to retry."));
    EXPECT_FALSE(card->toggle()->isChecked());
}

// The switch turned on while the preferences file cannot be written: the server runs all the
// same, and the card's window says the choice lasts only until the app ends.
TEST_F(LanScreensTest, ASwitchTheFileCannotKeepIsSaidAndTheServerRunsAllTheSame) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->starts.push_back({41420, {"ws://192.168.1.7:41420/wtp?token=abc"}, "ab", "Desk", ""});
    open(backend);
    auto* card = new LanSyncCard(*container, window.get());
    card->show();
    // Refused only now, after open() has set the store up, so that the write made by the switch is
    // the one that fails.
    preferences.refuseWrites();
    QTest::mouseClick(card->toggle(), Qt::LeftButton);
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return snacks->current() != nullptr; }));
    EXPECT_EQ(snacks->current()->definition().text, widgets::settingNotSavedSentence());
    const auto& server = container->read(lanServerProvider);
    EXPECT_TRUE(server.hasData() && server.value().has_value());
    // Writing is allowed again before TearDown(), which turns the server off and flushes the
    // store.
    preferences.refuseWrites(false);
}

// Takes one card through a refused start and then a successful start with a warning, which also
// shows that a failed start can be retried on the same container.
TEST_F(LanScreensTest, FailuresAndWarningsReadAsTheySay) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->starts.push_back(
        {41420, {"ws://192.168.1.7:41420/wtp?token=abc"}, "ab", "Desk", "no multicast route"});
    open(backend);
    auto* card = new LanSyncCard(*container, window.get());
    card->show();
    // The refused start: the error under the header, the switch off.
    backend->starts.clear();
    // With the list empty and technicalFailure unset, start() throws a NativeCallException, whose
    // text the card appends to its own sentence.
    runTask(container->notifier(lanServerProvider).enable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QLabel>(card, "lanServerError") != nullptr; }));
    EXPECT_TRUE(textOf(card, "lanServerError").startsWith("Could not start the LAN server: "));
    EXPECT_TRUE(textOf(card, "lanServerError").contains("address in use"));
    EXPECT_FALSE(card->toggle()->isChecked());
    // The error takes the place of the "off" hint; the two are not shown together.
    EXPECT_EQ(child<QLabel>(card, "lanServerOff"), nullptr);

    // A server that runs but could not announce itself: the warning, and the URLs still there
    // (without their token, also in the QR code).
    backend->starts.push_back(
        {41420, {"ws://192.168.1.7:41420/wtp?token=abc"}, "ab", "Desk", "no multicast route"});
    runTask(container->notifier(lanServerProvider).enable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QLabel>(card, "lanMdnsWarning") != nullptr; }));
    // The last field of the server's info supplies the words in brackets, here "no multicast
    // route".
    EXPECT_EQ(textOf(card, "lanMdnsWarning"),
              QStringLiteral("Other devices cannot find this one automatically (no multicast "
                             "route). Type one of the URLs above on the other device instead."));
    // The value after "token=" is replaced by an ellipsis, so "token=abc" reads "token=…" in the
    // row and in the code.
    EXPECT_EQ(card->findChildren<QWidget*>(QStringLiteral("lanUrlRow")).front()->accessibleName(),
              QString::fromUtf8("ws://192.168.1.7:41420/wtp?token=…"));
    EXPECT_EQ(card->qrCode()->text(), QString::fromUtf8("ws://192.168.1.7:41420/wtp?token=…"));
}

// Checks both conditions for the list to show: the server runs and the status has rows. Each is
// taken away in turn.
TEST_F(LanScreensTest, TheMirrorListFollowsTheMirrorWhileTheServerRuns) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->starts.push_back({41420, {"ws://192.168.1.7:41420/wtp"}, "ab", "Desk", {}});
    open(backend);
    auto* card = new LanSyncCard(*container, window.get());
    card->show();
    // The cast holds because open() overrides lanMirrorProvider with a ScriptedMirror in each
    // container it builds.
    auto& mirror = static_cast<ScriptedMirror&>(container->notifier(lanMirrorProvider));
    // The first entry is this device's own server, the nested list holds the other targets. No
    // reason (nullopt) means in step; otherwise the reason is shown as the row's state.
    mirror.publish({LanMirrorStatusEntry{"ws://127.0.0.1:41420/wtp", std::nullopt},
                    {LanMirrorStatusEntry{"ws://192.168.1.9:4/wtp", "unreachable"}}});
    QApplication::processEvents();
    // There are two rows by now, but the server is off, so the list stays hidden.
    EXPECT_FALSE(card->mirrorList()->isVisibleTo(card));

    runTask(container->notifier(lanServerProvider).enable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->mirrorList()->isVisibleTo(card); }));
    // Found in the order of the rows, so index 0 is this device and index 1 the other target.
    const auto states = card->mirrorList()->findChildren<QLabel*>(QStringLiteral("lanMirrorState"));
    ASSERT_EQ(states.size(), 2);
    EXPECT_EQ(states[0]->text(), QStringLiteral("in step"));
    EXPECT_EQ(states[1]->text(), QStringLiteral("unreachable"));
    // In step reads as a ringed tick, a reason as the sync problem mark; the card's own mark is
    // the local network's.
    const auto marks = card->mirrorList()->findChildren<QLabel*>(QStringLiteral("lanMirrorMark"));
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(shapeOf(marks[0]->pixmap()), shapeOf(widgets::IconKind::CheckCircle, 14));
    EXPECT_EQ(shapeOf(marks[1]->pixmap()), shapeOf(widgets::IconKind::SyncProblem, 14));
    EXPECT_EQ(shapeOf(child<QLabel>(card, "lanSyncMark")->pixmap()),
              shapeOf(widgets::IconKind::Wifi, 20));

    // An empty status hides the list although the server is still running.
    mirror.publish({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->mirrorList()->isVisibleTo(card); }));
}

// The mirror's own words on a row, this device's name and a target's trouble, are read in the
// language of the screen.
TEST_F(LanScreensTest, TheMirrorListShowsItsOwnWordsInTheScreensLanguage) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->starts.push_back({41420, {"ws://192.168.1.7:41420/wtp"}, "ab", "Desk", {}});
    open(backend);
    auto* card = new LanSyncCard(*container, window.get());
    card->show();
    runTask(container->notifier(lanServerProvider).enable());
    class Shouting final : public QTranslator {
    public:
        // Upper-cases whatever passes through translation, so a text still in its own case was
        // never translated.
        QString translate(const char*, const char* source, const char*, int) const override {
            return QString::fromLatin1(source).toUpper();
        }
        // A QTranslator that has loaded no file calls itself empty, and installTranslator()
        // returns false for an empty one, which would end the test at the ASSERT below.
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    auto& mirror = static_cast<ScriptedMirror&>(container->notifier(lanMirrorProvider));
    // Published while the translator is installed. The entries carry the source words; translating
    // them is left to the list.
    mirror.publish({LanMirrorStatusEntry{"This device", "timed out"},
                    {LanMirrorStatusEntry{"Desk in the hall", "unreachable"}}});
    // The result is kept rather than asserted here, because a failing ASSERT returns at once and
    // would skip taking the translator off again.
    const bool shown = QTest::qWaitFor([&] { return card->mirrorList()->isVisibleTo(card); });
    const auto names = card->mirrorList()->findChildren<QLabel*>(QStringLiteral("lanMirrorName"));
    const auto states = card->mirrorList()->findChildren<QLabel*>(QStringLiteral("lanMirrorState"));
    QCoreApplication::removeTranslator(&shouting);
    ASSERT_TRUE(shown);
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(states.size(), 2);
    // The mirror's own name for this device is translated; a name the user gave stays theirs.
    EXPECT_EQ(names[0]->text(), QStringLiteral("THIS DEVICE"));
    // Had this name gone through translation, it would read "DESK IN THE HALL".
    EXPECT_EQ(names[1]->text(), QStringLiteral("Desk in the hall"));
    EXPECT_EQ(states[0]->text(), QStringLiteral("TIMED OUT"));
    EXPECT_EQ(states[1]->text(), QStringLiteral("UNREACHABLE"));
}

// A server can run without having any address to offer. The card then says it is serving but has
// no rows to tap.
TEST_F(LanScreensTest, ARunningServerWithoutAddressesShowsAnEmptyCode) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->starts.push_back({41420, {}, "ab", "Desk", std::nullopt});
    open(backend);
    auto* card = new LanSyncCard(*container, window.get());
    runTask(container->notifier(lanServerProvider).enable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QLabel>(card, "lanServingAs") != nullptr; }));
    EXPECT_TRUE(card->findChildren<QWidget*>(QStringLiteral("lanUrlRow")).isEmpty());
    EXPECT_EQ(card->qrCode()->text(), QString());
    // An empty text still encodes: 21 by 21 modules is the smallest standard QR symbol (version
    // 1), so the view draws a valid code instead of nothing.
    EXPECT_EQ(card->qrCode()->matrix().size, 21);
}

// Keeps the peer lists short; the second argument is what LanPeer exposes as publicKeyHex.
LanPeer peer(std::string name, std::string key, std::vector<std::string> urls) {
    return LanPeer{std::move(name), std::move(key), std::move(urls)};
}

// The two peers cover the edges of a row. The badge shows at most six characters of the key:
// "abcde" has five and stays whole, "0123456789" is cut to "012345". The second peer has no
// address, so its address text is empty.
TEST_F(LanScreensTest, ThePickerListsWhatDevicesClaimAndClosesWithTheTappedOne) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->browsed.push_back(
        {peer("Den PC", "abcde", {"ws://192.168.1.9:4/wtp"}), peer("Laptop", "0123456789", {})});
    open(backend);
    std::optional<LanPeer> picked;
    // The callback stores a copy, which stays valid after the sheet and its rows are gone.
    LanDevicePickerSheet* sheet =
        pickLanDevice(window.get(), *container, [&](const LanPeer& p) { picked = p; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet->findChildren<QFrame*>(QStringLiteral("lanPeerRow")).size() == 2; }));
    const auto rows = sheet->findChildren<QFrame*>(QStringLiteral("lanPeerRow"));
    EXPECT_EQ(textOf(rows[0], "lanPeerName"), QStringLiteral("Den PC"));
    EXPECT_EQ(shapeOf(child<QLabel>(rows[0], "lanPeerMark")->pixmap()),
              shapeOf(widgets::IconKind::Devices, 20));
    EXPECT_EQ(textOf(rows[0], "lanPeerUrl"), QStringLiteral("ws://192.168.1.9:4/wtp"));
    EXPECT_EQ(textOf(rows[0], "lanPeerKey"), QStringLiteral("abcde"));
    EXPECT_EQ(textOf(rows[1], "lanPeerKey"), QStringLiteral("012345"));
    EXPECT_EQ(textOf(rows[1], "lanPeerUrl"), QString());
    // The badge is the device's own claim, and says so.
    EXPECT_EQ(textOf(rows[1], "lanPeerKeyUnverified"), QStringLiteral("unverified"));
    EXPECT_TRUE(child<QLabel>(rows[1], "lanPeerKey")->toolTip().contains("unverified"));
    EXPECT_TRUE(sheet->scanAgainButton()->isEnabled());

    // A QPointer turns null when its object is deleted, which makes the sheet's end observable.
    // The plain pointer must not be used after the click.
    QPointer<LanDevicePickerSheet> watch(sheet);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    // Checked without a wait, so the callback has to run within the click itself; the sheet may be
    // deleted later.
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->deviceName, "Den PC");
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }));
}

// Covers the whole cycle: scanning with the button disabled, giving up after repeated failures,
// then a second scan that succeeds.
TEST_F(LanScreensTest, ThePickerExplainsAnEmptyNetworkAndScansAgain) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->browseFails = true;
    open(backend);
    LanDevicePickerSheet* sheet = pickLanDevice(window.get(), *container, [](const LanPeer&) {});
    EXPECT_EQ(textOf(sheet, "lanScanning"), QString::fromUtf8("Scanning your network…"));
    EXPECT_FALSE(sheet->scanAgainButton()->isEnabled());
    // Four attempts, 1.2 s apart.
    for (int i = 0; i < 4 && child<QLabel>(sheet, "lanNoDevices") == nullptr; ++i) {
        // The pause between attempts is measured on the fake clock, so without this the scan would
        // wait forever. The short real wait then lets the next attempt run and begin its own pause
        // before time moves again.
        clock.advance(kLanScanRetryDelayMs);
        QTest::qWait(20);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return child<QLabel>(sheet, "lanNoDevices") != nullptr; }));
    EXPECT_EQ(backend->browses, kLanScanAttempts);
    // The library's own reason stays in the log.
    EXPECT_EQ(textOf(sheet, "lanScanError").toStdString(), kLanBrowseRefusedReason);
    EXPECT_TRUE(textOf(sheet, "lanNoDevices").startsWith("No Tambrel devices found.\n\n"));
    ASSERT_TRUE(sheet->scanAgainButton()->isEnabled());

    backend->browseFails = false;
    // Queued before the click, since the new scan asks the backend afresh. The eight-character key
    // again shows as six.
    backend->browsed.push_back({peer("Den PC", "abcdef99", {"ws://192.168.1.9:4/wtp"})});
    QTest::mouseClick(sheet->scanAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet->findChildren<QFrame*>(QStringLiteral("lanPeerRow")).size() == 1; }));
    EXPECT_EQ(textOf(sheet, "lanPeerKey"), QStringLiteral("abcdef"));
    sheet->close();
}

// Onboarding's copy section has no address field of its own: an empty network points to the
// one the page has, the custom server of the Tambrel Online card above it.
TEST_F(LanScreensTest, TheCopySectionsEmptyNetworkPointsToTheFieldThePageHas) {
    auto backend = std::make_shared<ScriptedBackend>();
    // Nothing is queued, so the searches succeed with no peers. This is the empty-network path,
    // not the failed-scan one.
    open(backend);
    auto* section = new LanRestoreSection(*container, {}, window.get());
    section->resize(480, 600);
    section->show();
    QTest::mouseClick(section->findButton(), Qt::LeftButton);
    const auto note = [&] { return textOf(section, "lanRestoreNote"); };
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The condition moves the clock on each time it is polled, so the scan gets through its
        // retries without the test counting them.
        clock.advance(kLanScanRetryDelayMs);
        return note().startsWith(QStringLiteral("No other Tambrel devices on this network."));
    })) << note().toStdString();
    EXPECT_TRUE(
        note().contains(QStringLiteral("into \"Advanced: custom server\" on the Tambrel "
                                       "Online card above")))
        << note().toStdString();
    EXPECT_TRUE(section->cards().isEmpty());
}

// The copy section: a failed scan says why in the error colour, the button then scans again,
// and a restored device's card is told apart from another device of the same name by its key.
TEST_F(LanScreensTest, TheCopySectionShowsAFailedScanAndMarksTheDeviceByItsKey) {
    // Translates just the refusal reason. The other texts checked here keep their source wording.
    const tambrel::testing::WordTranslator words(
        {{kLanBrowseRefusedReason, QStringLiteral("Die Suche im Netz wurde blockiert.")}});
    auto backend = std::make_shared<ScriptedBackend>();
    backend->browseFails = true;
    open(backend);
    auto* section = new LanRestoreSection(*container, {}, window.get());
    section->resize(480, 600);
    section->show();
    EXPECT_EQ(section->findButton()->text(), QStringLiteral("FIND DEVICES"));
    QTest::mouseClick(section->findButton(), Qt::LeftButton);
    const auto note = [&] { return textOf(section, "lanRestoreNote"); };
    // The clock has not moved yet, so the scan cannot get past its first retry pause and this note
    // stays up long enough to be seen.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return note() == QString::fromUtf8("Looking for your other devices…"); }));
    EXPECT_FALSE(section->findButton()->isVisibleTo(section));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Waits on the provider's own flag instead of the note, so a wrong note is reported by the
        // comparison below and not as a timeout.
        clock.advance(kLanScanRetryDelayMs);
        return !container->read(lanPeerScanProvider).scanning;
    }));
    // The flag can change before the section has redrawn; one short turn of the event loop lets
    // the note catch up.
    QTest::qWait(1);
    // The reason in the screen's language, never the library's words.
    EXPECT_EQ(note(), QStringLiteral("Die Suche im Netz wurde blockiert."));
    // In the error colour.
    EXPECT_EQ(child<QLabel>(section, "lanRestoreNote")->property("tbText").toString(),
              QStringLiteral("danger"));
    EXPECT_TRUE(section->findButton()->isVisibleTo(section));
    EXPECT_EQ(section->findButton()->text(), QStringLiteral("SCAN AGAIN"));

    backend->browseFails = false;
    // Same name, different keys: matching by name would mark both cards, matching by key marks
    // only the second.
    backend->browsed.push_back({peer("Laptop", "aaaa01", {"ws://192.168.1.9:4/wtp"}),
                                peer("Laptop", "bbbb02", {"ws://192.168.1.10:4/wtp"})});
    QTest::mouseClick(section->findButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->cards().size() == 2; }));
    section->markDone("bbbb02");
    const auto cards = section->cards();
    for (LanRestoreCard* card : cards) {
        // Tests both directions at once: the matching card must be done and the other must not.
        EXPECT_EQ(card->done(), card->peer().publicKeyHex == "bbbb02") << card->peer().publicKeyHex;
    }
}

// A device's card is one surface: its mark and name, tappable anywhere, and once restored a
// tick and what it came from.
TEST_F(LanScreensTest, ADeviceCardIsTappableAndReadsWhatItOffers) {
    // Opened without a backend, which is fine because nothing here turns the server on. The peer
    // is handed to the card directly, so no scan runs either.
    open();
    auto* card = new LanRestoreCard(
        *container, peer("Den PC", "abcdef", {"ws://192.168.1.9:4/wtp"}), {}, window.get());
    card->resize(400, 160);
    card->show();
    EXPECT_EQ(textOf(card, "lanRestoreTitle"), QStringLiteral("Restore from Den PC"));
    EXPECT_EQ(textOf(card, "lanRestoreCaption"),
              QString::fromUtf8("Over your local network — free"));
    EXPECT_EQ(card->accessibleName(),
              QStringLiteral("Restore from Den PC over your local network"));
    EXPECT_EQ(shapeOf(child<QLabel>(card, "lanRestoreMark")->pixmap()),
              shapeOf(widgets::IconKind::Wifi, 24));

    // A tap beside the button starts the copy, which first asks for an identity.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 4));
    // Read straight after the click: the missing identity is noticed before anything asynchronous
    // begins.
    EXPECT_TRUE(card->failureLabel()->isVisible());
    EXPECT_EQ(card->failureLabel()->text(),
              QStringLiteral("Pick an identity in onboarding stage 1 first."));

    // Being done changes the title, the accessible name and the icon, and hides the caption, which
    // only describes an offer.
    card->setDone(true);
    EXPECT_EQ(textOf(card, "lanRestoreTitle"), QStringLiteral("Restored from Den PC"));
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Restored from Den PC"));
    EXPECT_FALSE(child<QLabel>(card, "lanRestoreCaption")->isVisibleTo(card));
    EXPECT_EQ(shapeOf(child<QLabel>(card, "lanRestoreMark")->pixmap()),
              shapeOf(widgets::IconKind::Check, 24));
}

// Both restore cards take the accent on their edge once they have done their work.
TEST_F(LanScreensTest, AFinishedRestoreCardIsEdgedInTheAccent) {
    open();
    auto* lan = new LanRestoreCard(*container, peer("Den PC", "abcdef", {"ws://192.168.1.9:4/wtp"}),
                                   {}, window.get());
    auto* online = new OnlineRestoreCard(*container, {}, window.get());
    // Read from the current look rather than written out, so the test holds for whichever theme is
    // active.
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    // The two cards are handled here as plain frames, which have no setDone(), so each case brings
    // its own call for it.
    struct Case {
        const char* name;
        QFrame* card;
        std::function<void(bool)> finish;
    };
    for (const Case& c : {Case{"lan", lan, [lan](bool done) { lan->setDone(done); }},
                          Case{"online", online, [online](bool done) { online->setDone(done); }}}) {
        c.card->resize(400, 200);
        c.card->show();
        // Pending style changes are applied first, then the card is rendered into an image. The
        // sampled pixel is at the far left, halfway down (y = 100 for a height of 200), which puts
        // it on the straight part of the edge and away from the corners. grab() draws only the
        // card, so it does not matter that the two overlap in the window.
        const auto edge = [&] {
            QApplication::processEvents();
            return c.card->grab().toImage().pixelColor(0, c.card->height() / 2);
        };
        EXPECT_NE(edge(), accent) << c.name;
        c.finish(true);
        EXPECT_EQ(edge(), accent) << c.name;
        // Undoing it must also restore the edge, so the accent cannot be something that is only
        // ever added.
        c.finish(false);
        EXPECT_NE(edge(), accent) << c.name;
    }
}

// Follows a device from the search button through the picker into the saved list. Of the peer's
// two addresses one is saved, with the device's name as its label.
TEST_F(LanScreensTest, APickedDeviceBecomesASavedServerUnderItsName) {
    auto backend = std::make_shared<ScriptedBackend>();
    backend->browsed.push_back(
        {peer("Den PC", "abcdef99", {"ws://192.168.1.9:4/wtp", "ws://127.0.0.1:4/wtp"})});
    // The list is stored as explicitly empty, so the single entry awaited below can only be the
    // picked device.
    open(backend, R"({"willow_sync_endpoints_v1": "[]"})");
    auto* section = new SyncServersSection(*container, window.get());
    section->show();
    QTest::mouseClick(child<QPushButton>(section, "findDevices"), Qt::LeftButton);
    // The sheet is looked up under the window, and without a wait, so the click itself must create
    // it.
    auto* sheet = window->findChild<LanDevicePickerSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheet->findChildren<QFrame*>(QStringLiteral("lanPeerRow")).size() == 1; }));
    QTest::mouseClick(sheet->findChild<QFrame*>(QStringLiteral("lanPeerRow")), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return container->read(syncServerTargetsProvider).size() == 1; }));
    // The private-range address is the best one; the loopback one comes last.
    EXPECT_EQ(container->read(syncServerTargetsProvider)[0],
              (SyncEndpoint{"ws://192.168.1.9:4/wtp", "Den PC"}));
    // Told once the list is stored.
    EXPECT_TRUE(testing::waitUntil([&] {
        return snacks->current() != nullptr &&
               snacks->current()->definition().text ==
                   QStringLiteral("Added \"Den PC\". BACK UP / RESTORE now include it.");
    }));
}

// Checks the way in: the status sheet's button opens the servers sheet, which contains both the
// server list and the LAN card.
TEST_F(LanScreensTest, TheStatusSheetLeadsToTheServersAndTheLanCard) {
    open(std::make_shared<ScriptedBackend>(), R"({"willow_sync_endpoints_v1": "[]"})");
    SyncStatusSheet* status = showSyncStatusSheet(window.get(), *container);
    // From here on the name means the button and hides the fixture's open(), so the fixture must
    // be set up before this line.
    auto* open = status->findChild<QPushButton*>(QStringLiteral("openSyncServers"));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    // Found beneath the status sheet, which is its ancestor, so it is closed first below.
    auto* sheet = status->findChild<SyncServersSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // With no saved servers the section shows a placeholder label instead of rows.
    EXPECT_NE(sheet->servers()->findChild<QLabel*>(QStringLiteral("serversEmpty")), nullptr);
    EXPECT_EQ(textOf(sheet->lanCard(), "lanSyncTitle"), QStringLiteral("Sync over LAN"));
    sheet->close();
    status->close();
}

}  // namespace
}  // namespace tambrel::online::ui
