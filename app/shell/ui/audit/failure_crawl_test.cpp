// The failure crawl: the screen audit's crawl once more, with every outside service failing. One
// loopback server stands in for the whole world: it is the sync service and its recovery vault,
// a saved device on the network that holds none of the system's keys, and the proxy every other
// request goes through; it answers every request with an error (503, and 502 to a tunnel). On
// every route, every enabled button is pressed once and every item of the menus they open is
// chosen once, and every button of the dialogs and sheets they open is pressed once in the
// dialog opened again. Each press is judged as press_judge.h says: a press that started work
// (it sent a request, showed progress or disabled itself) must tell how that work ended, also
// when it failed before any request, and nothing a press or a page brings up may be a raw error
// (an exception's name, a URL, a bare status code, a JSON body). Stderr never counts. Every
// picture picker hands over a small picture, which the picture broker refuses with a JSON body;
// a document host the proxy cannot look up stands for a name that does not resolve.
//
// The list of presses, what work each started and what it showed goes to
// <build>/screenshots/audit/failure-crawl.txt, its findings beside it.
// TAMBREL_AUDIT_ROUTES=/deck,/settings* runs some routes only; TAMBREL_AUDIT_TRACE=1 prints each
// press.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolTip>
#include <functional>
#include <memory>
#include <set>

#include "core/clock.h"
#include "core/json.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_online_server.h"
#include "core/ui/screen_registry.h"
#include "deck/ui/deck_screen.h"
#include "export/ui/snapshots_page.h"
#include "fronts/front_queries.h"
#include "graph/front_event.h"
#include "graph/graph_node.h"
#include "graph/instant.h"
#include "images/image_upload_config.h"
#include "images/ui/image_file_picker.h"
#include "images/ui/picture_slot_field.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/willow_keystore.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/about_credits_page.h"
#include "onboarding/ui/onboarding_pages.h"
#include "online/sync_endpoints.h"
#include "shell/route_table.h"
#include "shell/router.h"
#include "shell/shell_hooks.h"
#include "shell/ui/application.h"
#include "shell/ui/audit/crawl_support.h"
#include "shell/ui/audit/press_judge.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "systems/graph_version.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "table/table_workspace_state.h"
#include "table/ui/home_table.h"
#include "table/ui/table_workspace.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/look.h"
#include "widgets/perf_hud_layer.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeHttpRequest;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// How long the work a press started may take before its failure shows: the longest time limit
// of the application's own requests (the vault's 20 s) and a little more. The stand-in answers
// at once, so a failure that is reported shows well before.
constexpr int kActionLimitMs = 25'000;
// A press that takes longer than this and passes is not pressed again on another page.
constexpr qint64 kSlowPressMs = 5'000;
constexpr int kMaxPressesPerRoute = 150;

// ---- The failing world and the application ---------------------------------------------------

// A document host whose name the proxy cannot look up (it answers the tunnel 404, as a proxy
// reports a failed lookup), and the picture broker's path on the stand-in.
constexpr char kUnresolvedHost[] = "docs.example.test";
constexpr char kBrokerPath[] = "/broker";

struct Fixture {
    QTemporaryDir home;
    // The picture broker's token, and the picture every picker hands over.
    MemorySecureStorage uploadKeys;
    QString picture;
    // Every outside service: answers every request with an error.
    FakeOnlineServer outside;
    std::unique_ptr<QMainWindow> appWindow;
    std::unique_ptr<Application> app;
    ui::RootView* appRoot = nullptr;
    tambrel::ui::ScreenRegistry screens;
    std::map<std::string, std::string> ids;
    QString error;

    // Requests and WebSocket upgrades that reached the outside so far.
    [[nodiscard]] size_t outsideTraffic() const {
        return outside.httpRequests().size() + outside.webSocketTargets().size();
    }
};
Fixture* g_fixture = nullptr;

QString buildFixture(Fixture& f) {
    f.outside.setHttpHandler([](const FakeHttpRequest& request) {
        FakeHttpAnswer answer;
        // A tunnel for HTTPS is refused; every plain request is answered "unavailable".
        answer.status = request.method == "CONNECT" ? 502 : 503;
        answer.body = "unavailable";
        if (request.method == "CONNECT" && request.target.starts_with(kUnresolvedHost)) {
            answer.status = 404;
        } else if (request.target.ends_with(std::string(kBrokerPath) + "/uploads")) {
            // The broker's own refusal, with its JSON body.
            answer.status = 500;
            answer.body = R"({"error":"internal"})";
        }
        return answer;
    });
    // Every picture picker hands over a small picture, so that each pick starts an upload to the
    // broker.
    f.picture = f.home.filePath(QStringLiteral("picked.png"));
    QImage picked(16, 16, QImage::Format_ARGB32);
    picked.fill(QColor(0x7f, 0xb3, 0xd5));
    if (!picked.save(f.picture, "PNG")) return QStringLiteral("the picture was not written");
    runTask(f.uploadKeys.write("upload_config.auth_token", "crawl-broker-token"));
    const auto extra = [&f](std::vector<state::Override>& overrides) {
        overrides.push_back(
            images::ui::imageFilePickerProvider.overrideWithValue(images::ui::ImageFilePicker(
                [path = f.picture](QWidget*) -> QCoro::Task<std::optional<QString>> {
                    co_return path;
                })));
        overrides.push_back(images::uploadSecureStorageProvider.overrideWithValue(
            static_cast<SecureStorage*>(&f.uploadKeys)));
    };
    // Requests to any other host go through the stand-in as a proxy, which refuses them all.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), f.outside.port()));

    keepBackgroundFailures();
    f.appWindow = std::make_unique<QMainWindow>();
    if (QString failed = startWithFirstSystem(*f.appWindow, f.app, f.appRoot, extra);
        !failed.isEmpty()) {
        return failed;
    }
    ui::RootView& root = *f.appRoot;
    state::Container& container = *root.services()->container;
    auto registry = container.read(systems::systemRegistryProvider);
    const auto address = registry->activeAddress();
    if (!address) return QStringLiteral("no active system");

    // The sync service and its vault are the stand-in; so is a device on the network, saved as
    // a sync server, that holds none of the system's keys. Cloud sync stays off, so that the
    // requests the crawl sees are those its presses start rather than background passes.
    PreferenceStore& preferences = *root.services()->preferences;
    (void)runTask(preferences.setBool("wizmode_unlocked", true));
    (void)runTask(preferences.setString(keys::kSyncEndpointSettingKey, f.outside.wsUrl("/wtp")));
    // Developer mode on with a developer endpoint stored: every page shows the banner that says
    // so at the window's foot, and nothing a press tells may lie under it.
    (void)runTask(container.notifier(wizmodeUnlockedProvider).set(true));
    if (std::shared_ptr<widgets::PerfHud> hud = container.read(widgets::perfHudProvider)) {
        emit hud->bannerChanged();
    }
    (void)runTask(preferences.setString("upload_config.endpoint", f.outside.httpUrl(kBrokerPath)));
    (void)runTask(preferences.setBool("image_import.publish_public", true));
    runTask(
        container.notifier(online::syncServerTargetsProvider)
            .put(online::SyncEndpoint{f.outside.wsUrl("/wtp"), std::string("Attic laptop")}, true));

    auto store = container.read(systems::activeStoreProvider);
    const int64_t now = systemClock().nowMs();
    store->upsertNode(
        graph::GraphNode("m_rowan", graph::NodeType::Member,
                         Json{{"name", "Rowan"}, {"pronouns", "they/them"}, {"color", "#7fb3d5"}}));
    store->upsertNode(graph::GraphNode("t_garden", graph::NodeType::Tag,
                                       Json{{"label", "Garden"}, {"color", "#58d68d"}}));
    graph::FrontEvent front;
    front.id = "fe_rowan";
    front.memberIds = {"m_rowan"};
    front.start = graph::instantFromEpochMs(now - 3600 * 1000);
    front.isLive = true;
    store->upsertNode(graph::frontEventToNode(front));
    runTask(container.notifier(systems::syncNotifierProvider).saveStore(store, std::nullopt, true));
    systems::bumpGraphPersistenceVersion(container);
    f.ids = {{"member", "m_rowan"}, {"tag", "t_garden"}, {"front", "fe_rowan"}};
    if (!waitUntil([&] {
            const auto fronters = container.read(fronts::currentFrontersProvider);
            return fronters.hasData() && fronters.value().size() == 1;
        })) {
        return QStringLiteral("the fixture's front never showed");
    }
    f.appWindow->hide();
    ui::addShellScreens(f.screens);
    return {};
}

// The first text about a failure that lies under the developer banner of `window`'s foot,
// where it shows; empty when none does (or no banner shows).
QString failureUnderBanner(QWidget& window) {
    const auto* banner = window.findChild<QLabel*>(QStringLiteral("wizmodeOverrideBanner"));
    if (banner == nullptr || !banner->isVisible()) return {};
    const QRect covered(banner->mapTo(&window, QPoint(0, 0)), banner->size());
    for (QLabel* label : window.findChildren<QLabel*>()) {
        if (label == banner || !label->isVisible() || !tellsFailure(label->text())) continue;
        bool scrolled = false;
        const QWidget* clippedBy = nullptr;
        if (shownRect(label, &window, &scrolled, &clippedBy).intersects(covered)) {
            return label->text().simplified();
        }
    }
    return {};
}

// A button inside a dialog, and the press (a button, and perhaps one of its menu's items) that
// opens the dialog.
struct DialogPress {
    QString opener;
    QString item;
    QString inside;
};

class FailureCrawl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_fixture = new Fixture;
        const QString root = g_fixture->home.path();
        for (const char* sub : {"/data", "/config", "/runtime"}) QDir().mkpath(root + sub);
        QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
        qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
        tambrel::testing::pointDocumentsAt(root + "/config", root + "/documents");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        g_fixture->error = buildFixture(*g_fixture);
    }
    static void TearDownTestSuite() {
        g_fixture->app.reset();
        g_fixture->appWindow.reset();
        tambrel::testing::drainEvents();
        QDirIterator files(g_fixture->home.path(),
                           QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile::setPermissions(files.next(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner);
        }
        delete g_fixture;
        g_fixture = nullptr;
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }
    void SetUp() override {
        ASSERT_TRUE(g_fixture->error.isEmpty()) << g_fixture->error.toStdString();
    }

    // Presses through `click` (of `pressed`, or of a button and then one of its menu's items)
    // and judges what it led to.
    static PressOutcome press(AuditWindow& window, PopupAnswerer& answerer, QWidget* pressed,
                              const std::function<void()>& click) {
        PressWorld world;
        world.traffic = [] { return g_fixture->outsideTraffic(); };
        world.request = [](size_t index) {
            const auto& requests = g_fixture->outside.httpRequests();
            return index < requests.size() ? QString::fromStdString(requests[index].method + " " +
                                                                    requests[index].target)
                                           : QStringLiteral("a WebSocket");
        };
        world.location = [&window] { return window.root().router().location(); };
        return judgePress(window.window(), pressed, answerer, world, click, kActionLimitMs);
    }
};

// Presses the crawl either cannot reach on its own (a typed address, a chip that is no button,
// a view of the deck) or cannot judge by the work they start (a copy to the clipboard): each is
// pressed here in the same failing world and must end in plain words. Run before the crawl,
// whose presses archive and delete the fixture's records.
TEST_F(FailureCrawl, PressesOutsideTheCrawlSayWhatHappenedInPlainWords) {
    PopupAnswerer answerer;
    qApp->installEventFilter(&answerer);
    // What one press told, and every text it brought up besides.
    const auto said = [](const PressOutcome& outcome) {
        return outcome.shown + QLatin1Char(' ') + outcome.other;
    };

    {
        SCOPED_TRACE("a picture the broker refuses");
        AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
        ASSERT_TRUE(window.open("/member/m_rowan/edit"));
        images::ui::PictureSlotField* avatar = nullptr;
        for (auto* slot : window.window().findChildren<images::ui::PictureSlotField*>()) {
            if (slot->property("role").toString() == QStringLiteral("avatar")) avatar = slot;
        }
        ASSERT_NE(avatar, nullptr);
        const size_t before = g_fixture->outside.httpRequests().size();
        const QPointer<images::ui::PictureSlotField> field(avatar);
        const PressOutcome outcome =
            press(window, answerer, avatar->pickButton(), [&] { avatar->pickButton()->click(); });
        EXPECT_TRUE(outcome.finding().isEmpty()) << outcome.finding().toStdString();
        // The field stays busy while the picture is kept and sent; the judge sees that only as a
        // disabled button, so the end of the work is waited for here.
        ASSERT_TRUE(waitUntil([&] { return field && !field->isBusy(); }, kActionLimitMs));
        settle(window.window());
        bool brokerAsked = false;
        const auto& requests = g_fixture->outside.httpRequests();
        for (size_t i = before; i < requests.size(); ++i) {
            brokerAsked = brokerAsked || requests[i].target.ends_with("/broker/uploads");
        }
        EXPECT_TRUE(brokerAsked);
        QStringList told = shownSnacks();
        for (const QString& text : shownTexts()) told << text;
        const QString snack = shownSnacks().join(QLatin1Char(' '));
        EXPECT_TRUE(tellsFailure(snack)) << snack.toStdString();
        for (const QString& text : told) {
            EXPECT_TRUE(rawErrorPiece(text).isEmpty()) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("broker rejected"))) << text.toStdString();
        }
        dismissSnacks();
    }

    {
        AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
        ASSERT_TRUE(window.open("/"));
        deck::ui::DeckScreen* deck = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The main panel's deck: the side deck's holds no table.
            for (auto* screen : window.window().findChildren<deck::ui::DeckScreen*>()) {
                if (screen->table() != nullptr && screen->table()->workspace() != nullptr) {
                    deck = screen;
                }
            }
            return deck != nullptr;
        }));
        deck->table()->workspace()->state().openOrFocusContainer("portable", std::nullopt);
        exporting::ui::SnapshotsPage* page = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            page = window.window().findChild<exporting::ui::SnapshotsPage*>();
            return page != nullptr && page->isVisible();
        }));
        settle(window.window());

        {
            SCOPED_TRACE("Open URL with a host that does not resolve");
            bool typed = false;
            PressOutcome inner;
            answerer.takeDialog = [&](QDialog& dialog) {
                auto* field =
                    dialog.findChild<QLineEdit*>(QStringLiteral("openPublicDocumentDialogField"));
                auto* open = dialog.findChild<QPushButton*>(
                    QStringLiteral("openPublicDocumentDialogConfirm"));
                if (field == nullptr || open == nullptr) return;
                typed = true;
                field->setText(QStringLiteral("https://%1/system.json").arg(kUnresolvedHost));
                QPointer<QPushButton> target(open);
                inner = press(window, answerer, target, [&] {
                    if (target) target->click();
                });
            };
            (void)press(window, answerer, page->openUrlButton(),
                        [&] { page->openUrlButton()->click(); });
            answerer.takeDialog = nullptr;
            ASSERT_TRUE(typed);
            EXPECT_GT(inner.requests, 0u);
            EXPECT_TRUE(inner.finding().isEmpty()) << inner.finding().toStdString();
            EXPECT_TRUE(tellsFailure(inner.shown)) << inner.shown.toStdString();
            EXPECT_FALSE(
                said(inner).contains(QStringLiteral("host not found"), Qt::CaseInsensitive))
                << said(inner).toStdString();
        }

        {
            SCOPED_TRACE("the Gathermere chip");
            auto* chip = page->findChild<QWidget*>(QStringLiteral("importSourceChip:gathermere"));
            ASSERT_NE(chip, nullptr);
            QToolTip::hideText();
            QTest::mouseClick(chip, Qt::LeftButton);
            EXPECT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, 2000))
                << "the chip's press showed nothing";
            EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("Gathermere")))
                << QToolTip::text().toStdString();
            QToolTip::hideText();
        }
    }

    {
        SCOPED_TRACE("Copy sync diagnostics");
        AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
        ASSERT_TRUE(window.open("/settings/data"));
        auto* copy = window.window().findChild<QPushButton*>(QStringLiteral("copyDiagnostics"));
        ASSERT_NE(copy, nullptr);
        // The crawl's pages show the developer banner, which what they tell must stay clear of.
        EXPECT_TRUE(waitUntil([&] {
            auto* banner =
                window.window().findChild<QLabel*>(QStringLiteral("wizmodeOverrideBanner"));
            return banner != nullptr && banner->isVisible();
        }));
        const QString untouched = QStringLiteral("nothing copied yet");
        QGuiApplication::clipboard()->setText(untouched);
        const PressOutcome outcome = press(window, answerer, copy, [&] { copy->click(); });
        EXPECT_TRUE(outcome.finding().isEmpty()) << outcome.finding().toStdString();
        const QStringList snacks = shownSnacks();
        ASSERT_EQ(snacks.size(), 1) << snacks.join(QStringLiteral(" | ")).toStdString();
        // Either the records went to the clipboard, or the bar says there were none and the
        // clipboard keeps what it held: never an empty list said to be copied.
        QString copied = QGuiApplication::clipboard()->text();
        copied.remove(QRegularExpression(QStringLiteral("\\s")));
        EXPECT_NE(copied, QStringLiteral("[]")) << snacks.front().toStdString();
        EXPECT_FALSE(copied.isEmpty());
        if (QGuiApplication::clipboard()->text() == untouched) {
            EXPECT_FALSE(snacks.front().contains(QStringLiteral("copied"), Qt::CaseInsensitive))
                << snacks.front().toStdString();
        }
        dismissSnacks();
    }
    qApp->removeEventFilter(&answerer);
}

TEST_F(FailureCrawl, EveryFailedActionSaysSoOnScreen) {
    PopupAnswerer answerer;
    qApp->installEventFilter(&answerer);
    QStringList list;
    QStringList findings;
    const auto note = [&](const QString& where, const PressOutcome& outcome) {
        QString line = where + QStringLiteral(": ") +
                       (outcome.work.isEmpty() ? QStringLiteral("no work seen") : outcome.work) +
                       (outcome.navigated ? QStringLiteral(", moved on") : QString());
        line += QStringLiteral(" → ") +
                (outcome.shown.isEmpty() ? QStringLiteral("no failure shown") : outcome.shown);
        if (!outcome.other.isEmpty()) line += QStringLiteral("; ") + outcome.other;
        list << line;
        if (const QString finding = outcome.finding(); !finding.isEmpty()) {
            findings << where + QStringLiteral(": ") + finding;
        }
    };
    // What a press told must not lie under the developer banner.
    const auto noteCovered = [&](const QString& where, QWidget& window) {
        if (const QString text = failureUnderBanner(window); !text.isEmpty()) {
            findings << where +
                            QStringLiteral(": \"%1\" lies under the developer banner").arg(text);
        }
    };
    // The path tails of slow presses that passed, pressed once per crawl.
    std::set<QString> slowPassed;
    for (const RouteDef& route : routeTable()) {
        if (route.redirect != nullptr || g_fixture->screens.find(route.pattern) == nullptr)
            continue;
        if (!routeWanted(route.pattern)) continue;
        // The first-run pages set the active system aside while they are open.
        if (route.pattern.starts_with("/onboarding")) continue;
        const QString pattern =
            QString::fromUtf8(route.pattern.data(), static_cast<qsizetype>(route.pattern.size()));
        const std::string location = locationFor(route, g_fixture->ids);
        AuditWindow window(g_fixture->screens, g_fixture->appRoot->services());
        window.open(location);
        const std::string landed = window.root().router().location();
        // What a page shows as it opens is held to plain words as well.
        for (const QString& text : shownTexts()) {
            if (const QString piece = rawErrorPiece(text); !piece.isEmpty()) {
                findings << pattern +
                                QStringLiteral(": shows a raw error \"%1\" in \"%2\" as it opens")
                                    .arg(piece, text);
            }
        }
        std::set<QString> pressed;
        std::vector<std::pair<QString, QString>> menuItems;
        std::set<std::pair<QString, QString>> chosen;
        std::vector<DialogPress> dialogPresses;
        std::set<QString> dialogChosen;
        int presses = 0;
        const auto backToRoute = [&] {
            if (window.root().router().location() != landed) window.open(location);
        };
        const auto findButton = [&](const QString& path) -> QWidget* {
            for (auto* b : window.window().findChildren<QWidget*>()) {
                if (pressable(b) && b->isVisible() && b->isEnabled() &&
                    widgetPath(b, &window.window()) == path) {
                    return b;
                }
            }
            return nullptr;
        };
        while (presses < kMaxPressesPerRoute) {
            backToRoute();
            QPointer<QWidget> next;
            QString nextPath;
            for (auto* b : window.window().findChildren<QWidget*>()) {
                if (!pressable(b) || !b->isVisible() || !b->isEnabled()) continue;
                // The bar of a failure is what this crawl looks for, not a press of its own.
                if (b->objectName() == QLatin1String("snackBarDismiss") ||
                    b->objectName() == QLatin1String("snackBarClose")) {
                    continue;
                }
                const QString path = widgetPath(b, &window.window());
                if (pressed.count(path) == 0) {
                    next = b;
                    nextPath = path;
                    break;
                }
            }
            if (next == nullptr) break;
            pressed.insert(nextPath);
            // A slow press of a piece many pages share (the LAN card's scan of the network) was
            // judged where it first showed; its repeats elsewhere would only wait it out again.
            const QString tail = nextPath.section(QStringLiteral("…/"), -1);
            if (slowPassed.count(tail) > 0) continue;
            ++presses;
            const QString where = pattern + QStringLiteral(" ") + nextPath;
            trace(where);
            answerer.wantedItem.clear();
            answerer.seenItems.clear();
            answerer.dialogButtons.clear();
            QElapsedTimer took;
            took.start();
            const PressOutcome outcome = press(window, answerer, next, [&] {
                if (next) pressWidget(next);
            });
            if (took.elapsed() > kSlowPressMs && outcome.finding().isEmpty() &&
                nextPath.contains(QStringLiteral("…/"))) {
                slowPassed.insert(tail);
            }
            note(where, outcome);
            noteCovered(where, window.window());
            for (const QString& item : answerer.seenItems) menuItems.emplace_back(nextPath, item);
            for (const QString& inside : answerer.dialogButtons) {
                dialogPresses.push_back({nextPath, QString(), inside});
            }
            answerer.seenItems.clear();
        }
        for (const auto& [buttonPath, item] : menuItems) {
            if (presses >= kMaxPressesPerRoute || !chosen.insert({buttonPath, item}).second) {
                continue;
            }
            backToRoute();
            QPointer<QWidget> button = findButton(buttonPath);
            if (button == nullptr) continue;
            ++presses;
            const QString where =
                pattern + QStringLiteral(" ") + buttonPath + QStringLiteral(" → ") + item;
            trace(where);
            answerer.wantedItem = item;
            answerer.dialogButtons.clear();
            const PressOutcome outcome = press(window, answerer, button, [&] {
                if (button) pressWidget(button);
            });
            answerer.wantedItem.clear();
            note(where, outcome);
            noteCovered(where, window.window());
            for (const QString& inside : answerer.dialogButtons) {
                dialogPresses.push_back({buttonPath, item, inside});
            }
        }
        // Inside the dialogs and sheets: each of their buttons once, in the dialog opened again
        // by the same press, and the work it starts must say so as any other.
        for (const DialogPress& d : dialogPresses) {
            if (presses >= kMaxPressesPerRoute) break;
            if (!dialogChosen
                     .insert(d.opener + QLatin1Char('|') + d.item + QLatin1Char('|') + d.inside)
                     .second) {
                continue;
            }
            backToRoute();
            QPointer<QWidget> button = findButton(d.opener);
            if (button == nullptr) continue;
            ++presses;
            const QString where = pattern + QStringLiteral(" ") + d.opener +
                                  (d.item.isEmpty() ? QString() : QStringLiteral(" → ") + d.item) +
                                  QStringLiteral(" ⇒ ") + d.inside;
            trace(where);
            bool reached = false;
            PressOutcome inner;
            answerer.wantedItem = d.item;
            answerer.takeDialog = [&](QDialog& dialog) {
                answerer.wantedItem.clear();
                for (QWidget* b : dialog.findChildren<QWidget*>()) {
                    if (!pressable(b) || !b->isVisible() || !b->isEnabled() ||
                        widgetPath(b, &dialog) != d.inside) {
                        continue;
                    }
                    reached = true;
                    QPointer<QWidget> target(b);
                    // Waited for on the window: the press may close and delete the dialog.
                    inner = press(window, answerer, target, [&] {
                        if (target) pressWidget(target);
                    });
                    break;
                }
            };
            (void)press(window, answerer, button, [&] {
                if (button) pressWidget(button);
            });
            answerer.takeDialog = nullptr;
            answerer.wantedItem.clear();
            if (reached) {
                note(where, inner);
                noteCovered(where, window.window());
            }
        }
        dismissSnacks();
    }
    qApp->removeEventFilter(&answerer);

    const QString dir = screenshotDir();
    QFile all(dir + QStringLiteral("/failure-crawl.txt"));
    if (all.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        all.write(list.join(QLatin1Char('\n')).toUtf8());
        all.write("\n");
    }
    QFile found(dir + QStringLiteral("/findings-failure-crawl.txt"));
    if (found.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        found.write(findings.join(QLatin1Char('\n')).toUtf8());
        found.write("\n");
    }
    EXPECT_FALSE(list.isEmpty());
    EXPECT_TRUE(findings.isEmpty())
        << findings.size() << " failures not told in plain words (all presses in "
        << all.fileName().toStdString() << "):\n"
        << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
