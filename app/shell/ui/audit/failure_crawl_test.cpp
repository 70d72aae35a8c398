// The failure crawl: the screen audit's crawl once more, with every outside service failing. One
// loopback server stands in for the whole world: it is the sync service and its recovery vault,
// a saved device on the network that holds none of the system's keys, and the proxy every other
// request goes through; it answers every request with an error (503, and 502 to a tunnel). On
// every route, every enabled button is pressed once and every item of the menus they open is
// chosen once, and every button of the dialogs and sheets they open is pressed once in the
// dialog opened again. Each press is judged as press_judge.h says: a press that started work
// (it sent a request, showed progress or disabled itself) must tell how that work ended, also
// when it failed before any request, and nothing a press or a page brings up may be a raw error
// (an exception's name, a URL, a bare status code, a JSON body). Stderr never counts.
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
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <functional>
#include <memory>
#include <set>

#include "core/clock.h"
#include "core/json.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_online_server.h"
#include "core/ui/screen_registry.h"
#include "fronts/front_queries.h"
#include "graph/front_event.h"
#include "graph/graph_node.h"
#include "graph/instant.h"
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
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/look.h"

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

struct Fixture {
    QTemporaryDir home;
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
        return answer;
    });
    // Requests to any other host go through the stand-in as a proxy, which refuses them all.
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), f.outside.port()));

    f.appWindow = std::make_unique<QMainWindow>();
    if (QString failed = startWithFirstSystem(*f.appWindow, f.app, f.appRoot); !failed.isEmpty()) {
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
            if (reached) note(where, inner);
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
