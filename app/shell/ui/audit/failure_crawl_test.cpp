// The failure crawl: the screen audit's crawl once more, with every outside service failing. One
// loopback server stands in for the whole world: it is the sync service and its recovery vault,
// a saved device on the network that holds none of the system's keys, and the proxy every other
// request goes through; it answers every request with an error (503, and 502 to a tunnel). On
// every route, every enabled button is pressed once and every item of the menus they open is
// chosen once, and every button of the dialogs and sheets they open is pressed once in the
// dialog opened again; a press after which a request reached the outside started work, and that
// work's failure must then reach the screen before the action's time limit runs out: a snack
// bar, a dialog, or a message that was not there before the press (stderr never counts).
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
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtNetwork/QNetworkProxy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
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
#include "widgets/labeled_tap_surface.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"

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
constexpr int kMaxPressesPerRoute = 150;
// Nothing more sent for this long: the work has ended.
constexpr int kQuietMs = 1500;

// Words a sentence about a failure holds: a text showing after the work has ended that says one
// of them tells the failure even when the same words were on screen before (a server's row that
// still reads "unreachable" after a recheck).
bool tellsFailure(const QString& text) {
    static const QRegularExpression kWords(
        QStringLiteral("\\b(couldn't|could not|can't|cannot|failed|failure|unreachable|"
                       "unavailable|not reachable|didn't|did not|error|offline|refused|"
                       "went wrong|try again|no connection)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return text.contains(kWords);
}

// What a person presses: buttons, and the tap surfaces of tiles and cards.
bool pressable(QWidget* w) {
    // A synthesiser run or a system made from a colour needs no outside service and would make
    // the fixture's active system a generated one; their pages' own tests drive them.
    if (w->objectName() == QLatin1String("forgeSynthButton") ||
        w->objectName() == QLatin1String("createSystemButton")) {
        return false;
    }
    if (qobject_cast<QAbstractButton*>(w) != nullptr) return true;
    auto* surface = qobject_cast<widgets::LabeledTapSurface*>(w);
    return surface != nullptr && surface->active();
}

void pressWidget(QWidget* w) {
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->click();
    } else {
        // One key press runs the tap (a click's press could close the surface before its
        // release arrives).
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(w, &space);
    }
}

// The texts every visible widget of the application's windows shows, snack bars left out (they
// are looked at on their own).
std::set<QString> shownTexts() {
    std::set<QString> out;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) continue;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!w->isVisible() || qobject_cast<QAbstractButton*>(w) != nullptr) continue;
            bool inSnack = false;
            for (QWidget* p = w; p != nullptr && !inSnack; p = p->parentWidget()) {
                inSnack = qobject_cast<widgets::AppSnackBar*>(p) != nullptr;
            }
            if (inSnack) continue;
            const QString text = shownText(w).simplified();
            if (!text.isEmpty() && qobject_cast<QLineEdit*>(w) == nullptr) out.insert(text);
        }
    }
    return out;
}

// The snack bars showing now, by their text.
QStringList shownSnacks() {
    QStringList out;
    for (QWidget* w : QApplication::allWidgets()) {
        auto* bar = qobject_cast<widgets::AppSnackBar*>(w);
        if (bar != nullptr && bar->isVisible()) out << bar->definition().text;
    }
    return out;
}

void dismissSnacks() {
    for (QWidget* w : QApplication::allWidgets()) {
        auto* bar = qobject_cast<widgets::AppSnackBar*>(w);
        if (bar == nullptr || !bar->isVisible()) continue;
        if (widgets::SnackBarHost* host = widgets::SnackBarHost::of(bar)) host->hideCurrent();
    }
}

// Answers every dialog with cancel once it has said what it says, and every menu as the crawl
// wants: a menu opened while an item is wanted has that item chosen; any other menu lists its
// items and closes.
class PopupAnswerer : public QObject {
public:
    QString wantedItem;
    QStringList seenItems;
    QStringList dialogTexts;  // what each dialog said, in order
    // The buttons of the dialogs cancelled since this was last cleared, by their paths in their
    // dialog: each is pressed later, in a dialog opened again the same way.
    QStringList dialogButtons;
    // When set, the next dialog that shows is handed to it once it has shown, instead of being
    // cancelled (it is cancelled after, if still open).
    std::function<void(QDialog&)> takeDialog;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (w == nullptr || !w->isWindow()) return false;
        if (auto* menu = qobject_cast<QMenu*>(w)) {
            QPointer<QMenu> guard(menu);
            QAction* chosen = nullptr;
            seenItems.clear();
            for (QAction* a : menu->actions()) {
                if (a->isSeparator() || !a->isEnabled() || !a->isVisible() || a->menu()) continue;
                seenItems << a->text();
                if (!wantedItem.isEmpty() && a->text() == wantedItem) chosen = a;
            }
            QTimer::singleShot(0, menu, [guard, chosen] {
                if (!guard) return;
                if (chosen != nullptr) {
                    guard->setActiveAction(chosen);
                    QTest::keyClick(guard, Qt::Key_Return);
                } else {
                    QTest::keyClick(guard, Qt::Key_Escape);
                }
            });
            return false;
        }
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            QStringList said;
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                const QString text = label->text().simplified();
                if (!text.isEmpty()) said << text;
            }
            dialogTexts << (dialog->windowTitle().isEmpty() ? QString()
                                                            : dialog->windowTitle() + ": ") +
                               said.join(QStringLiteral(" / "));
            QPointer<QDialog> guard(dialog);
            if (takeDialog) {
                auto take = std::move(takeDialog);
                takeDialog = nullptr;
                QTimer::singleShot(0, dialog, [guard, take] {
                    if (guard) take(*guard);
                    if (guard && guard->isVisible()) guard->reject();
                });
                return false;
            }
            // The stock file dialog's own buttons make folders and move about the disk: its
            // choice is what the screens act on, and the crawl never gives one.
            const bool fileDialog = qobject_cast<QFileDialog*>(dialog) != nullptr;
            QTimer::singleShot(0, dialog, [this, guard, fileDialog] {
                if (!guard) return;
                for (QWidget* b : fileDialog ? QList<QWidget*>{} : guard->findChildren<QWidget*>()) {
                    if (!pressable(b) || !b->isVisible() || !b->isEnabled()) continue;
                    // A way out starts no work.
                    static const QRegularExpression kWayOut(
                        QStringLiteral("^(cancel|close|back|not now|done|ok|×|✕)$"),
                        QRegularExpression::CaseInsensitiveOption);
                    if (auto* button = qobject_cast<QAbstractButton*>(b);
                        button != nullptr && button->text().trimmed().contains(kWayOut)) {
                        continue;
                    }
                    dialogButtons << widgetPath(b, guard);
                }
                guard->reject();
            });
        }
        return false;
    }
};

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

// What one press led to.
// A button inside a dialog, and the press (a button, and perhaps one of its menu's items) that
// opens the dialog.
struct DialogPress {
    QString opener;
    QString item;
    QString inside;
};

struct PressOutcome {
    size_t requests = 0;  // that reached the outside
    QString firstTarget;  // the first of them
    QString shown;        // the failure as the screen told it, empty when it did not
    QString other;        // whatever else came up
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

    // Presses `press` (a click of a button, or of the button and then a menu item) and waits for
    // what it leads to: when it sent something outside, until the screen says something new or
    // the time limit has passed.
    PressOutcome press(QWidget& window, PopupAnswerer& answerer,
                       const std::function<void()>& click) {
        dismissSnacks();
        settle(window);
        const size_t before = g_fixture->outsideTraffic();
        const std::set<QString> textsBefore = shownTexts();
        const qsizetype dialogsBefore = answerer.dialogTexts.size();
        click();
        settle(window);
        PressOutcome out;
        // A failure told anew counts at once; one that was on screen before the press (a server's
        // row that still reads "Unreachable") only once the work has ended.
        bool standingCounts = false;
        const auto said = [&]() -> QString {
            if (const QStringList snacks = shownSnacks(); !snacks.isEmpty()) {
                return QStringLiteral("snack \"") + snacks.join(QStringLiteral("\", \"")) +
                       QLatin1Char('"');
            }
            if (answerer.dialogTexts.size() > dialogsBefore) {
                return QStringLiteral("dialog \"") +
                       answerer.dialogTexts.mid(dialogsBefore).join(QStringLiteral("\", \"")) +
                       QLatin1Char('"');
            }
            QStringList failing;
            for (const QString& text : shownTexts()) {
                if (tellsFailure(text) && (standingCounts || textsBefore.count(text) == 0)) {
                    failing << text;
                }
            }
            if (!failing.isEmpty()) {
                return QStringLiteral("on screen \"") +
                       failing.mid(0, 3).join(QStringLiteral("\", \"")) + QLatin1Char('"');
            }
            return {};
        };
        // What else came up, for the list: a new page, a form, a progress line.
        const auto fresh = [&]() -> QString {
            QStringList lines;
            for (const QString& text : shownTexts()) {
                if (textsBefore.count(text) == 0) lines << text;
            }
            if (lines.isEmpty()) return {};
            return QStringLiteral("new on screen \"") +
                   lines.mid(0, 3).join(QStringLiteral("\", \"")) + QLatin1Char('"');
        };
        if (g_fixture->outsideTraffic() > before) {
            QElapsedTimer timer;
            timer.start();
            QElapsedTimer quiet;
            quiet.start();
            size_t seen = g_fixture->outsideTraffic();
            // The work may still be under way: it has ended when nothing more went out for a
            // while and the window is still.
            while (timer.elapsed() < kActionLimitMs) {
                settle(window);
                if (g_fixture->outsideTraffic() != seen) {
                    seen = g_fixture->outsideTraffic();
                    quiet.restart();
                }
                standingCounts = quiet.elapsed() > kQuietMs;
                if (!said().isEmpty()) break;
                QCoreApplication::processEvents(
                    QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
            }
        }
        standingCounts = true;
        out.requests = g_fixture->outsideTraffic() - before;
        if (out.requests > 0) {
            const auto& requests = g_fixture->outside.httpRequests();
            out.firstTarget = before < requests.size()
                                  ? QString::fromStdString(requests[before].method + " " +
                                                           requests[before].target)
                                  : QStringLiteral("a WebSocket");
        }
        out.shown = said();
        out.other = fresh();
        return out;
    }
};

TEST_F(FailureCrawl, EveryFailedActionSaysSoOnScreen) {
    PopupAnswerer answerer;
    qApp->installEventFilter(&answerer);
    QStringList list;
    QStringList silent;
    const auto note = [&](const QString& where, const PressOutcome& outcome) {
        QString line = where + QStringLiteral(": ");
        if (outcome.requests == 0) {
            line += QStringLiteral("no outside work");
        } else {
            line += QStringLiteral("%1 request(s), first %2")
                        .arg(outcome.requests)
                        .arg(outcome.firstTarget);
        }
        line += QStringLiteral(" → ") +
                (outcome.shown.isEmpty() ? QStringLiteral("no failure shown") : outcome.shown);
        if (!outcome.other.isEmpty()) line += QStringLiteral("; ") + outcome.other;
        list << line;
        if (outcome.requests > 0 && outcome.shown.isEmpty()) silent << where;
    };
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
            ++presses;
            const QString where = pattern + QStringLiteral(" ") + nextPath;
            trace(where);
            answerer.wantedItem.clear();
            answerer.seenItems.clear();
            answerer.dialogButtons.clear();
            const PressOutcome outcome = press(window.window(), answerer, [&] {
                if (next) pressWidget(next);
            });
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
            const PressOutcome outcome = press(window.window(), answerer, [&] {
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
            if (!dialogChosen.insert(d.opener + QLatin1Char('|') + d.item + QLatin1Char('|') +
                                     d.inside)
                     .second) {
                continue;
            }
            backToRoute();
            QPointer<QWidget> button = findButton(d.opener);
            if (button == nullptr) continue;
            ++presses;
            const QString where =
                pattern + QStringLiteral(" ") + d.opener +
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
                    inner = press(window.window(), answerer, [&] {
                        if (target) pressWidget(target);
                    });
                    break;
                }
            };
            (void)press(window.window(), answerer, [&] {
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
    QStringList findings;
    for (const QString& where : silent) {
        findings << where + QStringLiteral(": its work failed and the screen said nothing");
    }
    QFile found(dir + QStringLiteral("/findings-failure-crawl.txt"));
    if (found.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        found.write(findings.join(QLatin1Char('\n')).toUtf8());
        found.write("\n");
    }
    EXPECT_FALSE(list.isEmpty());
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " silent failures (all presses in "
                                    << all.fileName().toStdString() << "):\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
