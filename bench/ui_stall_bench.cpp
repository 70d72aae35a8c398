// The UI thread while a person uses the application with the large system: the application runs
// in this process on a returning profile that holds a system of large_system.h's size (10,000
// members, 200,000 front events a minute apart, the last ending now, a tag on every twentieth
// member), under the event-loop watchdog of ui_stall_watchdog.h. The benchmark
//
//   - opens every route the screen audit opens, each in a fresh root view as the audit does
//     (the first-run pages as for adding a system, each left by CANCEL), and
//   - performs the main actions in the application's own window, through its widgets: a switch
//     on the deck (double tap, CONFIRM), a member's profile, editing and saving the member, the
//     timeline's zoom steps and a scrub (tap and drag in its axis), the tag editor (edit and
//     save), the import of a fixture as a system of its own, going back to the large system in
//     the switcher, the switcher's merge of the imported system into it, rewinding the whole
//     undo history (run alone, over three edits it records first, unmeasured), the import of a
//     fixture into the open (large) system, and last the window's close (TAMBREL_STALL_ACTIONS=
//     close: how long until the window is gone, and how long the application's end takes then),
//
// and prints one line per route and action: its longest UI-thread step, what held the thread
// (the step's receiver and event, and the innermost function of the application in the stack
// samples), and whether the step stayed within 16 ms (or 50 ms while a progress indicator showed
// and work ran off the UI thread). Every step over 16 ms follows, with its cause.
//
//   UiStalls/large  the walk above; the figure is its longest step not excused by progress
//   BareLoop        the anchor: a window with one label that a 16 ms timer updates, for 2 s,
//                   under the same watchdog in the same run
//
// The profile is built once per run (the application makes its system, which is then filled,
// saved and read again by a second start, as a returning user's start reads it).
// TAMBREL_AUDIT_ROUTES=/deck,/settings* opens some routes only (none: TAMBREL_AUDIT_ROUTES=-);
// TAMBREL_STALL_ACTIONS=switch,timeline runs the actions whose names hold one of the words
// (none: TAMBREL_STALL_ACTIONS=-); TAMBREL_STALL_IDLE_MS=N leaves the window alone for N ms
// between two actions, its loop waiting for events as a person's idle window's does. Run with
// QT_QPA_PLATFORM=offscreen (set when unset); the profile lives in a temporary folder and the
// keyring in memory. Each route and action leaves a "[stall]" line on stderr as it ends, with the
// resident size, what of it malloc holds in use, the peak resident size during it and how many
// times the application has given freed memory back so far; the process keeps to a resident size
// of TAMBREL_STALL_MEMORY_GB (12 GiB by default; 3.5 is three and a half), and a run that outgrows
// it says in which action; TAMBREL_STALL_MEMBERS=N and TAMBREL_STALL_EVENTS=N make the large
// system smaller (never larger) where that limit is lower. TAMBREL_STALL_CHAINS=1 (or N) adds
// under each step over 16 ms the call chains its stack samples saw most (three, or N).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/native_exit.h"
#include "core/async/pending_work.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/heap_return.h"
#include "core/state/state_container.h"
#include "core/ui/screen_registry.h"
#include "counter_figures.h"
#include "deck/ui/member_card.h"
#include "export/ui/action_history_page.h"
#include "fronts/front_derivation.h"
#include "fronts/front_derivation_test_support.h"
#include "fronts/front_queries.h"
#include "fronts/ui/legacy_timeline_view.h"
#include "fronts/ui/timeline_body.h"
#include "fronts/ui/timeline_views.h"
#include "graph/graph_node.h"
#include "graph/graph_normalizers.h"
#include "history/history_providers.h"
#include "history/load_time_passes.h"
#include "history/undo_recording.h"
#include "import/import_state.h"
#include "import/ui/import_skips_dialog.h"
#include "import/ui/merge_or_new_dialog.h"
#include "large_system.h"
#include "members/ui/member_edit_screen.h"
#include "members/ui/system_switcher_chip.h"
#include "onboarding/onboarding_flow.h"
#include "onboarding/ui/onboarding_pages.h"
#include "online/lan_mirror.h"
#include "persistence/graph_persistence_provider.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "process_memory.h"
#include "shell/route_table.h"
#include "shell/router.h"
#include "shell/ui/application.h"
#include "shell/ui/audit/crawl_support.h"
#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "shell/ui/shell_screens.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "tags/ui/tag_editor_sheet.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "ui_stall_watchdog.h"
#include "widgets/editor_save_button.h"

namespace tambrel::bench {
namespace {

using shell::audit::AuditWindow;
using shell::audit::locationFor;
using shell::audit::settle;
using shell::audit::waitUntil;

StallWatchdog* g_watchdog = nullptr;

// A PluralKit export folded into the open system, and a Simply Plural one brought in as a
// system of its own (the import tests' shapes).
constexpr const char* kPluralKitFile = R"({
  "version": 2, "id": "EXMPL", "uuid": "5f0e4d9a-0000-4000-8000-000000000001",
  "name": "Example", "created": "2020-01-01T00:00:00.000000Z",
  "members": [{"id": "ABCDE", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a1", "name": "Ash"},
              {"id": "FGHIJ", "uuid": "5f0e4d9a-0000-4000-8000-0000000000a2", "name": "Birch"}],
  "switches": [{"timestamp": "2024-01-01T10:00:00.000000Z", "members": ["ABCDE"]}]
})";
constexpr const char* kSimplyPluralFile =
    R"({"users": [{"_id": "usr1", "uid": "usr1", "username": "Lantern"}],
        "members": [{"_id": "m1", "uid": "usr1", "name": "Cedar"},
                    {"_id": "m2", "uid": "usr1", "name": "Fern"}]})";

constexpr int kTaggedEvery = 20;
const char* const kTagId = "t_bench";

// ---- The profile ------------------------------------------------------------------------------

struct Fixture {
    QTemporaryDir home;
    std::unique_ptr<QMainWindow> appWindow;
    std::unique_ptr<shell::Application> app;
    shell::ui::RootView* appRoot = nullptr;
    tambrel::ui::ScreenRegistry screens;
    std::map<std::string, std::string> ids;
    std::optional<willow::WillowAddress> large;
    std::unique_ptr<QTcpServer> refused;
    QString error;
    double buildSeconds = 0;
};
Fixture* g_fixture = nullptr;

state::Container& container() { return *g_fixture->appRoot->services()->container; }

// The large system's size: large_system.h's unless TAMBREL_STALL_MEMBERS / TAMBREL_STALL_EVENTS
// give a smaller one (for a machine that cannot hold the whole walk in its memory).
int sizeFromEnvironment(const char* variable, int fallback) {
    bool given = false;
    const int value = qEnvironmentVariableIntValue(variable, &given);
    return given && value > 0 ? std::min(value, fallback) : fallback;
}
int memberCount() {
    static const int count = sizeFromEnvironment("TAMBREL_STALL_MEMBERS", kMembers);
    return count;
}
int eventCount() {
    static const int count = sizeFromEnvironment("TAMBREL_STALL_EVENTS", kEvents);
    return count;
}

// The large system's front events end now: the timeline's windows around the present hold them.
graph::GraphNode recentEventNode(int i, int64_t now) {
    graph::FrontEvent e;
    const int64_t start = now - int64_t{eventCount() - i} * 60'000;
    e.id = "fe_local_" + std::to_string(start) + "_" + std::to_string(i);
    e.memberIds = {memberId(i % memberCount())};
    e.start = graph::instantFromEpochMs(start);
    e.end = graph::instantFromEpochMs(start + 30'000);
    e.sourceAtomIds = {"tb_atom_" + e.id};
    return graph::frontEventToNode(e);
}

// Fills the active system with the large system and saves it as start_bench's returning profile
// is saved.
QString fillLargeSystem(state::Container& c, const willow::WillowAddress& address) {
    const systems::StoreRef store = c.read(systems::activeStoreProvider);
    if (!store) return QStringLiteral("no active store");
    std::string systemId;
    store->forEachNode([&](const graph::GraphNode& n) {
        if (n.type == graph::NodeType::System) systemId = n.id;
    });
    const int64_t now = systemClock().nowMs();
    store->upsertNode(graph::GraphNode(kTagId, graph::NodeType::Tag,
                                       Json{{"label", "Garden"}, {"color", "#58d68d"}}));
    for (int i = 0; i < memberCount(); ++i) {
        store->upsertNode(memberNode(i, "Member " + std::to_string(i)));
        store->upsertEdge(graph::GraphEdge("edge_hm_" + systemId + "_" + memberId(i), systemId,
                                           memberId(i), graph::EdgeType::HasMember));
        if (i % kTaggedEvery == 0) {
            store->upsertEdge(graph::GraphEdge("edge_tag_" + memberId(i) + "_" + kTagId,
                                               memberId(i), kTagId, graph::EdgeType::TaggedWith,
                                               Json::object()));
        }
    }
    for (int i = 0; i < eventCount(); ++i) {
        const graph::GraphNode event = recentEventNode(i, now);
        const std::string member = memberId(i % memberCount());
        store->upsertNode(event);
        store->upsertEdge(graph::GraphEdge(graph::frontedByEdgeId(event.id, member), event.id,
                                           member, graph::EdgeType::FrontedBy));
    }
    (void)history::backfillLegacySwitchAtoms(*store, "benchmark", 1'700'000'000'000);
    (void)graph::backfillIdentityIds(*store);
    (void)testing::runTask(history::backfillProvenanceAtoms(store, "benchmark", systemClock()),
                           std::chrono::minutes(2));
    tambrel::testing::deriveFrontEventsFromAtomsNow(
        store, tambrel::testing::switchAtomFingerprint(*store), fronts::DerivationContext{});
    auto persistence = c.read(persistence::graphPersistenceProvider);
    testing::runTask(persistence->saveGraph(store, address), std::chrono::minutes(5));
    return {};
}

// Starts the application again over the saved profile and waits until home shows the large
// system.
QString startReturning(Fixture& f) {
    f.appRoot = nullptr;
    f.app.reset();
    f.appWindow.reset();
    tambrel::testing::drainEvents();
    // What the first start held goes back to the system before the second start: the second
    // runs in the memory a returning user's process would have. Part of it is freed on workers.
    tambrel::settlePendingWork();
    malloc_trim(0);
    std::fprintf(stderr, "[stall] the first start is gone, %ld MiB\n", residentMib());
    f.appWindow = std::make_unique<QMainWindow>();
    f.appWindow->resize(1280, 800);
    f.app = shell::startApplication(*f.appWindow, {}, shell::audit::memoryKeystoreSteps());
    f.appWindow->show();
    shell::ui::RootView* root = nullptr;
    if (!waitUntil([&] {
            return (root = qobject_cast<shell::ui::RootView*>(f.appWindow->centralWidget()));
        })) {
        return QStringLiteral("the second start never showed its root view");
    }
    f.appRoot = root;
    const bool loaded = waitUntil(
        [&] {
            if (!root->services() || !root->services()->container) return false;
            const systems::StoreRef store = container().read(systems::activeStoreProvider);
            return root->router().location() == "/" && store && store->findNode(memberId(1));
        },
        300'000);
    if (!loaded) {
        return QStringLiteral("the second start never showed home with the large system (at %1)")
            .arg(QString::fromStdString(root->router().location()));
    }
    settle(*f.appWindow);
    return {};
}

QString buildFixture(Fixture& f) {
    QElapsedTimer clock;
    clock.start();
    // Nothing reaches the network: every connection goes through a proxy port nobody listens on.
    f.refused = std::make_unique<QTcpServer>();
    if (!f.refused->listen(QHostAddress::LocalHost)) return QStringLiteral("no loopback port");
    const quint16 port = f.refused->serverPort();
    f.refused->close();
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));

    f.appWindow = std::make_unique<QMainWindow>();
    if (QString failed = shell::audit::startWithFirstSystem(*f.appWindow, f.app, f.appRoot);
        !failed.isEmpty()) {
        return failed;
    }
    f.large = container().read(systems::systemRegistryProvider)->activeAddress();
    if (!f.large) return QStringLiteral("no active system");
    try {
        if (QString failed = fillLargeSystem(container(), *f.large); !failed.isEmpty()) {
            return failed;
        }
    } catch (const std::exception& e) {
        return QStringLiteral("the large system was not saved: ") + QString::fromUtf8(e.what());
    }
    std::fprintf(stderr, "[stall] the large system (%d members, %d front events) saved, %ld MiB\n",
                 memberCount(), eventCount(), residentMib());
    if (QString failed = startReturning(f); !failed.isEmpty()) return failed;
    std::fprintf(stderr, "[stall] the second start shows it, %ld MiB (%ld MiB in use)\n",
                 residentMib(), mallocInUseMib());

    const systems::StoreRef store = container().read(systems::activeStoreProvider);
    std::string front;
    int64_t latest = 0;
    store->forEachNode([&](const graph::GraphNode& n) {
        if (n.type != graph::NodeType::FrontEvent) return;
        const int64_t start = graph::epochMsOf(graph::frontEventFromNode(n).start);
        if (front.empty() || start >= latest) {
            front = n.id;
            latest = start;
        }
    });
    f.ids = {{"member", memberId(1)}, {"tag", kTagId}, {"front", front}};
    shell::ui::addShellScreens(f.screens);
    f.buildSeconds = double(clock.elapsed()) / 1e3;
    return {};
}

// ---- Driving the widgets ------------------------------------------------------------------------

// A visible widget of type T (and name) under `in`; with `onScreen`, only one some part of which
// shows in its window.
template <typename T>
T* shown(QWidget* in, const QString& name = {}, bool onScreen = true) {
    if (in == nullptr) return nullptr;
    for (T* w : in->findChildren<T*>(name)) {
        if (w->isVisible() && (!onScreen || !w->visibleRegion().isEmpty())) return w;
    }
    return nullptr;
}

// Waits for a shown widget of type T (and name) under `in`; null after `ms`.
template <typename T>
T* waitForShown(QWidget* in, const QString& name = {}, int ms = 30'000, bool onScreen = true) {
    T* out = nullptr;
    waitUntil([&] { return (out = shown<T>(in, name, onScreen)) != nullptr; }, ms);
    return out;
}

// A shown top-level dialog of type T (and name).
template <typename T>
T* shownDialog(const QString& name = {}) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<T*>(w);
        if (d != nullptr && d->isVisible() && (name.isEmpty() || d->objectName() == name)) return d;
    }
    return nullptr;
}

template <typename T>
T* waitForDialog(const QString& name = {}, int ms = 60'000) {
    T* out = nullptr;
    waitUntil([&] { return (out = shownDialog<T>(name)) != nullptr; }, ms);
    return out;
}

void closeDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) d->reject();
    }
    tambrel::testing::drainEvents();
}

// A press as a person makes it: press and release over the widget's middle.
void press(QWidget* w, const QString& what) {
    QPointer<QWidget> target(w);
    g_watchdog->driverStep(QStringLiteral("press ") + what, [&] {
        if (target) QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    });
}

void go(shell::ui::RootView& root, const std::string& location) {
    g_watchdog->driverStep(QStringLiteral("go to ") + QString::fromStdString(location),
                           [&] { root.router().go(location); });
}

// The application's own window, on `location`, settled. False (and the action marked) when no
// page showed.
bool openInApp(const std::string& location) {
    shell::ui::RootView& root = *g_fixture->appRoot;
    g_fixture->appWindow->show();
    go(root, location);
    if (!waitUntil([&] { return root.routerView().currentPage() != nullptr; }, 30'000)) {
        g_watchdog->fail(QStringLiteral("no page at ") + QString::fromStdString(location));
        return false;
    }
    if (!settle(*g_fixture->appWindow)) g_watchdog->fail(QStringLiteral("never settled"));
    return true;
}

// The action under way, for the line a stopped run leaves (written on the UI thread, read by
// the memory guard only as it ends the process).
char g_running[160] = "";

void begin(const QString& action) {
    shell::audit::trace(action);
    qsnprintf(g_running, sizeof g_running, "%s", action.toUtf8().constData());
    resetPeakResident();
    g_watchdog->beginAction(action);
}

// Ends the action and says at once how it went, so that a run that stops later keeps it.
ActionStalls end() {
    ActionStalls a = g_watchdog->endAction();
    g_running[0] = '\0';
    const int returns = g_fixture->appRoot != nullptr && g_fixture->appRoot->services() &&
                                g_fixture->appRoot->services()->container
                            ? container().read(heapReturnProvider)->returnsMade()
                            : -1;
    std::fprintf(
        stderr,
        "[stall] %s: longest step %.1f ms (%s), %d over 16 ms, %ld MiB (%ld MiB in use, peak "
        "%ld MiB, %d returns of freed memory so far)%s%s\n",
        a.action.toUtf8().constData(), a.longest.ms, a.longest.name.toUtf8().constData(),
        int(a.over.size()), residentMib(), mallocInUseMib(), peakResidentMib(), returns,
        a.problem.isEmpty() ? "" : "; ", a.problem.toUtf8().constData());
    return a;
}

// ---- The routes ---------------------------------------------------------------------------------

// The pages for adding a system set the active one aside; CANCEL gives it back.
bool leaveOnboarding(AuditWindow& window) {
    QPointer<onboarding::ui::OnboardingSystemsPage> page =
        qobject_cast<onboarding::ui::OnboardingSystemsPage*>(
            window.root().routerView().currentPage());
    if (page != nullptr &&
        waitUntil([&] { return !page || (page->flow() != nullptr && !page->flow()->preparing()); },
                  30'000)) {
        auto* cancel = window.window().findChild<QPushButton*>(QStringLiteral("onboardingCancel"));
        if (cancel != nullptr && cancel->isVisible() && cancel->isEnabled()) {
            press(cancel, QStringLiteral("CANCEL"));
        }
    }
    return waitUntil(
        [&] {
            return container().read(systems::systemRegistryProvider)->activeAddress().has_value() &&
                   container().read(systems::activeStoreProvider) != nullptr;
        },
        30'000);
}

bool wanted(const QString& variable, const QString& name) {
    const QString only = qEnvironmentVariable(variable.toLatin1().constData());
    if (only.isEmpty()) return true;
    for (const QString& part : only.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (name.contains(part)) return true;
    }
    return false;
}

void openRoutes(std::vector<ActionStalls>& out) {
    if (qEnvironmentVariable("TAMBREL_AUDIT_ROUTES") == QLatin1String("-")) return;
    g_fixture->appWindow->hide();
    for (const shell::RouteDef& route : shell::routeTable()) {
        if (route.redirect != nullptr || g_fixture->screens.find(route.pattern) == nullptr) {
            continue;
        }
        if (!shell::audit::routeWanted(route.pattern)) continue;
        const QString pattern =
            QString::fromUtf8(route.pattern.data(), static_cast<qsizetype>(route.pattern.size()));
        const bool onboarding = route.pattern.starts_with("/onboarding");
        std::string location = locationFor(route, g_fixture->ids);
        if (onboarding) location += "?addNew=1";
        // The fresh root view shows no page until it is sent somewhere: what follows is the
        // route's own cost, as a navigation in a running window has it.
        auto window =
            std::make_unique<AuditWindow>(g_fixture->screens, g_fixture->appRoot->services());
        settle(window->window());
        begin(QStringLiteral("open ") + pattern);
        go(window->root(), location);
        if (!waitUntil([&] { return window->root().routerView().currentPage() != nullptr; },
                       30'000)) {
            g_watchdog->fail(QStringLiteral("no page showed"));
        } else if (!settle(window->window())) {
            g_watchdog->fail(QStringLiteral("never settled"));
        } else if (auto* legacy = window->window().findChild<fronts::ui::LegacyTimelineView*>()) {
            // Its chart comes from a worker, later than the loading page settles: the route's
            // cost runs until the chart, its markers and its first frame are there.
            waitUntil([&] { return legacy->isVisible() && !legacy->building(); }, 60'000);
            settle(window->window());
        } else if (window->window().findChild<QWidget*>(QStringLiteral("memberDetailReading"))) {
            // A member's profile on a large system is read on workers behind a spinner: the
            // route's cost runs until the profile is built.
            waitUntil(
                [&] {
                    return window->window().findChild<QWidget*>(
                               QStringLiteral("memberDetailReading")) == nullptr;
                },
                60'000);
            settle(window->window());
        }
        if (onboarding && !leaveOnboarding(*window)) {
            g_watchdog->fail(QStringLiteral("CANCEL never gave the system back"));
        }
        out.push_back(end());
        // The root view goes with the window, which a navigation in a running window never
        // does: not the route's cost.
        window.reset();
        tambrel::testing::drainEvents();
    }
}

// ---- The actions --------------------------------------------------------------------------------

std::vector<std::string> frontingIds() {
    std::vector<std::string> ids;
    const auto fronters = container().read(fronts::currentFrontersProvider);
    if (fronters.hasData()) {
        for (const auto& m : fronters.value()) ids.push_back(m.id);
    }
    return ids;
}

// On the deck: a double tap on a member's card stages the switch, CONFIRM writes it.
void frontSwitch() {
    if (!openInApp("/")) return;
    QWidget* home = g_fixture->appRoot->routerView().currentPage();
    auto* card = waitForShown<deck::ui::MemberCardView>(home);
    if (card == nullptr) return g_watchdog->fail(QStringLiteral("no member card on the deck"));
    const std::string id = card->member().id;
    QPointer<deck::ui::MemberCardView> guard(card);
    g_watchdog->driverStep(QStringLiteral("double tap a card"), [&] {
        if (guard) guard->doubleTap();
    });
    auto* confirm = waitForShown<QPushButton>(home, QStringLiteral("deckConfirmFront"));
    if (confirm == nullptr) return g_watchdog->fail(QStringLiteral("CONFIRM never showed"));
    press(confirm, QStringLiteral("CONFIRM"));
    if (!waitUntil([&] { return frontingIds() == std::vector<std::string>{id}; }, 60'000)) {
        g_watchdog->fail(QStringLiteral("the switch never showed in the fronters"));
    }
    settle(*g_fixture->appWindow);
}

void openProfile() {
    // From home, as a tap on a name leads there.
    if (!openInApp("/")) return;
    openInApp("/member/" + memberId(1));
}

void editMember() {
    if (!openInApp("/member/" + memberId(1) + "/edit")) return;
    QWidget* page = g_fixture->appRoot->routerView().currentPage();
    auto* name = waitForShown<QLineEdit>(page, QStringLiteral("nameField"));
    auto* screen = page->findChild<members::ui::MemberEditScreen*>();
    if (name == nullptr || screen == nullptr) {
        return g_watchdog->fail(QStringLiteral("no member editor"));
    }
    g_watchdog->driverStep(QStringLiteral("focus the name field"), [&] { name->setFocus(); });
    for (const QChar ch : QStringLiteral(" (edited)")) {
        g_watchdog->driverStep(QStringLiteral("type into the name field"),
                               [&] { QTest::keyClicks(name, QString(ch)); });
        QCoreApplication::processEvents();
    }
    widgets::EditorSaveButton* save = screen->saveButton();
    if (!waitUntil([&] { return save->isVisible(); })) {
        return g_watchdog->fail(QStringLiteral("no save button"));
    }
    press(save, QStringLiteral("save"));
    const std::string edited = "Member 1 (edited)";
    if (!waitUntil([&] {
            const systems::StoreRef store = container().read(systems::activeStoreProvider);
            const graph::GraphNode* n = store ? store->findNode(memberId(1)) : nullptr;
            const Json* named = n != nullptr ? n->properties.find("name") : nullptr;
            return named != nullptr && named->is_string() && named->get<std::string>() == edited &&
                   g_fixture->appRoot->router().location().find("/edit") == std::string::npos;
        })) {
        g_watchdog->fail(QStringLiteral("the edit was never saved"));
    }
    settle(*g_fixture->appWindow);
}

void timelineZoomAndScrub() {
    if (!openInApp("/timeline")) return;
    // The table opens the timeline as one of its containers; when it does not show in the
    // window's size, the timeline's "Full screen" shows it as the same body, full screen.
    fronts::ui::TimelineBody* body = nullptr;
    const auto visibleBody = [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() &&
                (body = shown<fronts::ui::TimelineBody>(top, QString(), false)) != nullptr) {
                return true;
            }
        }
        return false;
    };
    if (!waitUntil(visibleBody, 10'000)) {
        QWidget* home = g_fixture->appRoot->routerView().currentPage();
        g_watchdog->driverStep(QStringLiteral("open the timeline full screen"),
                               [&] { fronts::ui::openTimelineFullScreen(home); });
        waitUntil(visibleBody, 30'000);
    }
    if (body == nullptr) return g_watchdog->fail(QStringLiteral("the timeline never showed"));
    fronts::ui::TimelineModeView* view = body->modeView();
    if (!waitUntil([&] { return view->rowCount() > 0; }, 60'000)) {
        g_watchdog->fail(QStringLiteral("the timeline showed no rows"));
    }
    settle(*g_fixture->appWindow);
    // The controls bar's zoom buttons go by their names; the full-screen toolbar's by what they
    // say ("Zoom out", "Zoom in").
    const auto step = [&](const char* name, const QString& what) {
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : body->window()->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->isEnabled() &&
                (b->objectName() == QLatin1String(name) ||
                 b->accessibleName().compare(what, Qt::CaseInsensitive) == 0)) {
                button = b;
                break;
            }
        }
        if (button == nullptr) return false;
        press(button, what);
        settle(*g_fixture->appWindow);
        return true;
    };
    // Out to coarser buckets over more of the history, and back in.
    int zooms = 0;
    for (int i = 0; i < 4 && step("timelineZoomOut", QStringLiteral("zoom out")); ++i) ++zooms;
    for (int i = 0; i < 2 && step("timelineZoomIn", QStringLiteral("zoom in")); ++i) ++zooms;
    if (zooms == 0) g_watchdog->fail(QStringLiteral("no zoom step"));
    // A tap in the axis strip, then a drag along it.
    QPointer<QWidget> canvas = view->graphCanvas();
    if (!canvas) return g_watchdog->fail(QStringLiteral("no graph canvas"));
    const int left = fronts::ui::kGraphLabelWidth + 20;
    const int right = std::max(left + 40, canvas->width() - 60);
    g_watchdog->driverStep(QStringLiteral("tap the axis"), [&] {
        if (canvas) QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(left, 20));
    });
    settle(*g_fixture->appWindow);
    g_watchdog->driverStep(QStringLiteral("press on the axis"), [&] {
        if (canvas) QTest::mousePress(canvas, Qt::LeftButton, {}, QPoint(left, 20));
    });
    constexpr int kMoves = 12;
    for (int i = 1; i <= kMoves; ++i) {
        const QPoint at(left + (right - left) * i / kMoves, 20);
        g_watchdog->driverStep(QStringLiteral("drag along the axis"), [&] {
            if (canvas) QTest::mouseMove(canvas, at);
        });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
    }
    g_watchdog->driverStep(QStringLiteral("release on the axis"), [&] {
        if (canvas) QTest::mouseRelease(canvas, Qt::LeftButton, {}, QPoint(right, 20));
    });
    settle(*g_fixture->appWindow);
    if (auto* exit = shown<QAbstractButton>(g_fixture->appWindow.get(),
                                            QStringLiteral("timelineExitFullScreen"), false)) {
        press(exit, QStringLiteral("Exit full screen"));
        settle(*g_fixture->appWindow);
    }
}

void tagEditor() {
    if (!openInApp(std::string("/tag/") + kTagId)) return;
    QWidget* page = g_fixture->appRoot->routerView().currentPage();
    auto* edit = waitForShown<QAbstractButton>(page, QStringLiteral("tagEdit"));
    if (edit == nullptr) return g_watchdog->fail(QStringLiteral("no \"Edit tag\""));
    press(edit, QStringLiteral("Edit tag"));
    auto* sheet = waitForDialog<tags::ui::TagEditorSheet>();
    if (sheet == nullptr) return g_watchdog->fail(QStringLiteral("the tag editor never showed"));
    QPointer<tags::ui::TagEditorSheet> guard(sheet);
    settle(*sheet);
    g_watchdog->driverStep(QStringLiteral("type into the label"), [&] {
        sheet->labelField()->setFocus();
        QTest::keyClicks(sheet->labelField(), QStringLiteral(" beds"));
    });
    auto* save = waitForShown<widgets::EditorSaveButton>(sheet);
    if (save == nullptr) return g_watchdog->fail(QStringLiteral("no save in the tag editor"));
    press(save, QStringLiteral("save the tag"));
    if (!waitUntil([&] { return !guard || !guard->isVisible(); }, 60'000)) {
        g_watchdog->fail(QStringLiteral("the tag editor never closed"));
    }
    settle(*g_fixture->appWindow);
}

QString writeFixtureFile(const QString& name, const char* bytes) {
    const QString path = g_fixture->home.path() + QStringLiteral("/") + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
    return path;
}

// Hands a file to the running window as a later start does, answers the merge-or-new question
// with `intoOpen` (the open system) or a system of its own, applies the review and waits until
// the import is done.
void importFile(const QString& name, const char* bytes, bool intoOpen) {
    if (!openInApp("/")) return;
    const QString path = writeFixtureFile(name, bytes);
    bool taken = false;
    g_watchdog->driverStep(QStringLiteral("hand the file to the window"),
                           [&] { taken = g_fixture->app->openFile(path.toStdString()); });
    if (!taken) return g_watchdog->fail(QStringLiteral("the window did not take the file"));
    auto* ask = waitForDialog<importing::ui::MergeOrNewDialog>();
    if (ask == nullptr) return g_watchdog->fail(QStringLiteral("merge-or-new never asked"));
    press(intoOpen ? ask->mergeButton() : ask->newSystemButton(),
          intoOpen ? QStringLiteral("merge into the open system") : QStringLiteral("new system"));
    auto* review = waitForDialog<pluralkit::ui::StagedReviewSheet>();
    if (review == nullptr) return g_watchdog->fail(QStringLiteral("the review never showed"));
    settle(*review);
    press(review->applyButton(), QStringLiteral("Apply"));
    if (!waitUntil(
            [&] {
                return container().read(importing::importNotifierProvider) ==
                           importing::ImportState(importing::ImportDone{}) &&
                       !container().read(online::rawImportInFlightProvider);
            },
            180'000)) {
        g_watchdog->fail(QStringLiteral("the import never finished"));
    }
    if (auto* listed = waitForDialog<importing::ui::ImportSkipsDialog>(QString(), 3000)) {
        press(listed->closeButton(), QStringLiteral("close the list"));
    }
    settle(*g_fixture->appWindow);
}

std::optional<willow::WillowAddress> g_imported;

void importIntoOpen() { importFile(QStringLiteral("Example.json"), kPluralKitFile, true); }

void importAsNew() {
    importFile(QStringLiteral("Lantern.json"), kSimplyPluralFile, false);
    const auto active = container().read(systems::systemRegistryProvider)->activeAddress();
    if (active && active != g_fixture->large) g_imported = active;
    if (!g_imported) g_watchdog->fail(QStringLiteral("no new system"));
}

// Back to the large system, as the switcher's tap on its row does.
void selectLarge() {
    g_fixture->appWindow->show();
    g_watchdog->driverStep(QStringLiteral("choose the large system"), [&] {
        container().read(systems::systemRegistryProvider)->setActive(*g_fixture->large);
    });
    if (!waitUntil(
            [&] {
                const systems::StoreRef store = container().read(systems::activeStoreProvider);
                return store && store->findNode(memberId(1)) != nullptr;
            },
            120'000)) {
        g_watchdog->fail(QStringLiteral("the large system never came back"));
    }
    openInApp("/");
}

// The switcher's merge (what a drop of one system's row on another's runs): the imported
// system folded into the large one, "Merge" answered, removing the merged one declined.
void mergeImported() {
    if (!g_imported) return g_watchdog->fail(QStringLiteral("nothing imported to merge"));
    if (!openInApp("/")) return;
    const willow::WillowAddress source = *g_imported;
    g_watchdog->driverStep(QStringLiteral("drop the imported system on the large one"), [&] {
        startDetached(members::ui::mergeSystemFromSwitcher(g_fixture->appWindow.get(), container(),
                                                           source, *g_fixture->large),
                      "bench", "merge");
    });
    auto* ask = waitForDialog<QDialog>(QStringLiteral("mergeSystemDialog"));
    auto* merge = ask != nullptr
                      ? shown<QPushButton>(ask, QStringLiteral("mergeSystemDialogConfirm"))
                      : nullptr;
    if (merge == nullptr) return g_watchdog->fail(QStringLiteral("the merge never asked"));
    settle(*ask);
    press(merge, QStringLiteral("Merge"));
    auto* offer = waitForDialog<QDialog>(QStringLiteral("removeMergedDialog"), 180'000);
    auto* keep = offer != nullptr
                     ? shown<QPushButton>(offer, QStringLiteral("removeMergedDialogCancel"))
                     : nullptr;
    if (keep == nullptr) {
        g_watchdog->fail(QStringLiteral("the merge never offered to remove the merged system"));
    } else {
        settle(*offer);
        press(keep, QStringLiteral("keep the merged system"));
    }
    settle(*g_fixture->appWindow);
}

// Run without the actions before it, the rewind finds no step to undo: the large system is
// then edited three times the way its screens record an edit (one undoable step of the whole
// store each), before the action's measure starts.
void recordStepsToRewind() {
    const auto stack = container().read(history::historyStackProvider);
    if (!stack || !stack->undoView().empty()) return;
    auto& notifier = container().notifier(systems::syncNotifierProvider);
    for (int i = 0; i < 3; ++i) {
        const systems::StoreRef store = container().read(systems::activeStoreProvider);
        auto edit = [store, i]() -> QCoro::Task<void> {
            store->upsertNode(memberNode(i, "Renamed " + std::to_string(i)));
            co_return;
        };
        auto step = history::runUndoable<void>(edit, "rename a member", notifier.scopeFor());
        testing::runTask(std::move(step), std::chrono::minutes(2));
    }
}

// "/actions": UNDO on the oldest row rewinds through every step.
void rewindHistory() {
    if (!openInApp("/actions")) return;
    auto* page = qobject_cast<exporting::ui::ActionHistoryPage*>(
        g_fixture->appRoot->routerView().currentPage());
    if (page == nullptr) return g_watchdog->fail(QStringLiteral("no history page"));
    QPointer<exporting::ui::ActionHistoryPage> guard(page);
    const auto undoButtons = [&] {
        std::vector<QPushButton*> out;
        if (!guard) return out;
        for (QPushButton* b : guard->rowButtons()) {
            if (b->text().startsWith(QStringLiteral("UNDO"))) out.push_back(b);
        }
        return out;
    };
    if (!waitUntil([&] { return !undoButtons().empty(); }, 30'000)) {
        return g_watchdog->fail(QStringLiteral("no step to undo"));
    }
    const size_t steps = undoButtons().size();
    QPushButton* oldest = undoButtons().back();
    oldest->ensurePolished();
    press(oldest, QStringLiteral("UNDO on the oldest of %1 rows").arg(steps));
    if (!waitUntil([&] { return guard && undoButtons().empty(); }, 180'000)) {
        g_watchdog->fail(QStringLiteral("the history was never rewound"));
    }
    settle(*g_fixture->appWindow);
}

// The window's close as the program makes it (its close button; Ctrl+Q does the same): the close
// itself, until the window is gone, is one step of the walk; then what the program does once
// its event loop has ended (the application's end, and the work left pending). Both figures go
// to stderr and stdout; the application is gone after this action.
void closeWindow() {
    QPointer<QMainWindow> window(g_fixture->appWindow.get());
    QElapsedTimer clock;
    clock.start();
    g_watchdog->driverStep(QStringLiteral("close the window"), [&] {
        if (window) window->close();
    });
    const double goneMs = double(clock.nsecsElapsed()) / 1e6;
    if (window && window->isVisible()) g_watchdog->fail(QStringLiteral("the window stayed open"));
    clock.restart();
    g_fixture->appRoot = nullptr;
    g_fixture->app.reset();
    g_fixture->appWindow.reset();
    tambrel::settlePendingWork();
    const double endMs = double(clock.nsecsElapsed()) / 1e6;
    for (FILE* out : {stderr, stdout}) {
        std::fprintf(out,
                     "[stall] close: the window gone after %.1f ms, the application's end %.1f ms "
                     "after that\n",
                     goneMs, endMs);
        std::fflush(out);
    }
}

struct Action {
    const char* name;
    void (*run)();
    void (*prepare)() = nullptr;  // runs before the action's measure starts
};
constexpr Action kActions[] = {
    {"front switch (deck: double tap, CONFIRM)", &frontSwitch},
    {"open a member's profile", &openProfile},
    {"edit and save a member", &editMember},
    {"timeline zoom and scrub", &timelineZoomAndScrub},
    {"tag editor (edit, save)", &tagEditor},
    {"import a fixture as a new system", &importAsNew},
    {"system switcher: back to the large system", &selectLarge},
    {"system switcher: merge the imported system", &mergeImported},
    {"undo history rewind", &rewindHistory, &recordStepsToRewind},
    // Last: on the large system this import outgrows the memory limit (see main).
    {"import a fixture into the open system", &importIntoOpen},
    // After every other action: the application ends with it.
    {"close the window", &closeWindow},
};

// The window left alone between two actions, as a person leaves it (TAMBREL_STALL_IDLE_MS): the
// loop waits for events, which the walk's own waits never do, so that work the application keeps
// for an idle window runs there, and the next action meets whatever that work still does.
void idleBetweenActions() {
    const int ms = qEnvironmentVariableIntValue("TAMBREL_STALL_IDLE_MS");
    if (ms <= 0) return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void performActions(std::vector<ActionStalls>& out) {
    if (qEnvironmentVariable("TAMBREL_STALL_ACTIONS") == QLatin1String("-")) return;
    for (const Action& a : kActions) {
        const QString name = QString::fromUtf8(a.name);
        if (!wanted(QStringLiteral("TAMBREL_STALL_ACTIONS"), name)) continue;
        if (!out.empty()) idleBetweenActions();
        if (a.prepare != nullptr) a.prepare();
        begin(name);
        a.run();
        closeDialogs();
        out.push_back(end());
    }
    if (g_fixture->appWindow) g_fixture->appWindow->hide();
}

// ---- The report ---------------------------------------------------------------------------------

struct Verdicts {
    double longest = 0;           // of every step
    double longestUnexcused = 0;  // of the steps no progress excuses
    double longestExcused = 0;
    int over = 0;
    int unexcused = 0;
};

Verdicts judge(const std::vector<ActionStalls>& actions) {
    Verdicts v;
    for (const ActionStalls& a : actions) {
        v.longest = std::max(v.longest, a.longest.ms);
        for (const StallStep& s : a.over) {
            ++v.over;
            if (s.excused()) {
                v.longestExcused = std::max(v.longestExcused, s.ms);
            } else {
                ++v.unexcused;
                v.longestUnexcused = std::max(v.longestUnexcused, s.ms);
            }
        }
        if (a.over.empty()) v.longestUnexcused = std::max(v.longestUnexcused, a.longest.ms);
    }
    return v;
}

QString verdict(const StallStep& s) {
    if (s.ms <= kStepGoalMs) return QStringLiteral("ok");
    if (s.excused()) return QStringLiteral("over 16, progress shown");
    return s.ms > kProgressStepGoalMs ? QStringLiteral("OVER 50") : QStringLiteral("OVER 16");
}

std::vector<ActionStalls> g_lastWalk;

void printTable(const std::vector<ActionStalls>& actions) {
    g_watchdog->nameFrames(actions);
    std::printf("\n%-52s %9s %5s %6s  %-24s %s\n", "route / action", "longest", ">16", "steps",
                "verdict", "held by");
    for (const ActionStalls& a : actions) {
        QString held = a.longest.name;
        if (const QString code = g_watchdog->heldBy(a.longest.samples); !code.isEmpty()) {
            held += QStringLiteral(" → ") + code;
        }
        if (!a.problem.isEmpty()) held += QStringLiteral(" [") + a.problem + QLatin1Char(']');
        std::printf("%-52s %6.1f ms %5d %6d  %-24s %s\n", a.action.toUtf8().constData(),
                    a.longest.ms, int(a.over.size()), a.steps,
                    verdict(a.longest).toUtf8().constData(), held.toUtf8().constData());
    }
    std::printf("\nsteps over 16 ms, with what held the thread:\n");
    for (const ActionStalls& a : actions) {
        for (const StallStep& s : a.over) {
            const QString code = g_watchdog->heldBy(s.samples);
            std::printf("  %7.1f ms  %-24s %s: %s%s%s\n", s.ms, verdict(s).toUtf8().constData(),
                        a.action.toUtf8().constData(), s.name.toUtf8().constData(),
                        code.isEmpty() ? "" : " → ", code.toUtf8().constData());
        }
    }
    std::fflush(stdout);
}

// ---- The benchmarks -----------------------------------------------------------------------------

void setFigures(benchmark::State& state, const std::vector<ActionStalls>& actions) {
    const Verdicts v = judge(actions);
    state.SetIterationTime(v.longestUnexcused / 1e3);
    state.counters["longest_ms"] = v.longest;
    state.counters["unexcused_ms"] = v.longestUnexcused;
    state.counters["excused_ms"] = v.longestExcused;
    state.counters["over16"] = v.over;
    state.counters["unexcused"] = v.unexcused;
}

// The anchor: a bare window whose label a 16 ms timer updates for two seconds.
void BM_BareLoop(benchmark::State& state) {
    for (auto _ : state) {
        QMainWindow window;
        auto* label = new QLabel(QStringLiteral("0"), &window);
        window.setCentralWidget(label);
        window.resize(400, 200);
        g_watchdog->beginAction(QStringLiteral("bare loop"));
        window.show();
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, label,
                         [&] { label->setText(QString::number(++ticks)); });
        timer.start(16);
        QElapsedTimer clock;
        clock.start();
        waitUntil([&] { return clock.elapsed() >= 2000; }, 5000);
        timer.stop();
        std::vector<ActionStalls> actions{g_watchdog->endAction()};
        setFigures(state, actions);
    }
}
BENCHMARK(BM_BareLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UiStalls(benchmark::State& state) {
    // Built on the first run that needs it, once.
    static const bool built = [] {
        g_fixture->error = buildFixture(*g_fixture);
        return true;
    }();
    (void)built;
    if (!g_fixture->error.isEmpty()) {
        return state.SkipWithError(g_fixture->error.toUtf8().constData());
    }
    for (auto _ : state) {
        std::vector<ActionStalls> actions;
        openRoutes(actions);
        performActions(actions);
        setFigures(state, actions);
        g_lastWalk = std::move(actions);
    }
    state.counters["profile_s"] = g_fixture->buildSeconds;
}
BENCHMARK(BM_UiStalls)
    ->Name("UiStalls/large")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The goals, from the figures of one run.
class GoalReporter : public CounterFigures {
public:
    void printGoals() const {
        std::printf("\n%-52s %10s %10s %6s\n", "goal (same run)", "figure", "anchor", "goal");
        const auto goal = [&](const char* what, std::optional<double> figure, double limit) {
            const std::optional<double> anchor = this->figure("BM_BareLoop", "longest_ms");
            if (!figure) {
                std::printf("%-52s not run\n", what);
                return;
            }
            std::printf("%-52s %7.1f ms %7.1f ms %6.0f %s\n", what, *figure, anchor.value_or(0),
                        limit, *figure <= limit ? "met" : "MISSED");
        };
        goal("longest UI step not excused by progress, ms",
             figure("UiStalls/large", "unexcused_ms"), kStepGoalMs);
        goal("longest step while progress shows, ms", figure("UiStalls/large", "excused_ms"),
             kProgressStepGoalMs);
        std::fflush(stdout);
    }
};

void setUpProfile() {
    g_fixture = new Fixture;
    const QString root = g_fixture->home.path();
    for (const char* sub : {"/data", "/config", "/runtime"}) QDir().mkpath(root + sub);
    QFile::setPermissions(root + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_DATA_HOME", (root + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8());
    tambrel::testing::pointDocumentsAt(root + "/config", root + "/documents");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QDir::setCurrent(root);
}

void tearDownProfile() {
    g_fixture->appRoot = nullptr;
    g_fixture->app.reset();
    g_fixture->appWindow.reset();
    tambrel::testing::drainEvents();
    QDirIterator files(g_fixture->home.path(),
                       QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile::setPermissions(
            files.next(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    delete g_fixture;
    g_fixture = nullptr;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    using namespace tambrel::bench;
    // The process ends as the program's does: OpenSSL's own clean-up at exit is left out (the
    // threads of Qt's network stack and of the native library may still be ending then), and the
    // native library's calls are waited out before the process takes itself apart.
    tambrel::prepareProcessEnd();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The process keeps to a resident size of its own (TAMBREL_STALL_MEMORY_GB, 12 by default,
    // fractions allowed) rather than take a shared machine's memory: an action that outgrows it
    // ends the run, which says where.
    bool sized = false;
    const double limitGb = qEnvironmentVariable("TAMBREL_STALL_MEMORY_GB").toDouble(&sized);
    const long limitMib = std::lround((sized && limitGb > 0 ? limitGb : 12.0) * 1024);
    std::atomic<bool> finished{false};
    std::thread guard([&finished, limitMib] {
        while (!finished.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (const long mib = residentMib(); mib > limitMib) {
                std::fprintf(stderr,
                             "[stall] the run stopped during %s: %ld MiB resident, over %ld\n",
                             g_running, mib, limitMib);
                std::fflush(stderr);
                std::fflush(stdout);
                _exit(3);
            }
        }
    });
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    WatchedApplication app(argc, argv);
    StallWatchdog watchdog;
    g_watchdog = &watchdog;
    setUpProfile();
    app.watch(&watchdog);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (!g_lastWalk.empty()) printTable(g_lastWalk);
    reporter.printGoals();
    benchmark::Shutdown();
    app.watch(nullptr);
    tearDownProfile();
    g_watchdog = nullptr;
    tambrel::bridge::awaitNativeCallsAtExit();
    finished = true;
    guard.join();
    return 0;
}
