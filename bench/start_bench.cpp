// Start-up of the real program against a bare Qt Widgets window, each started by this benchmark
// as a process of its own with the paint probe (TAMBREL_PAINT_PROBE), offscreen:
//
//   BareWindow      the anchor: bench/bare_window to its first painted frame
//   FontFloorWindow the same window drawing a line in each font stack of the fresh start's text
//                   theme: the floor a Qt program drawing our first screen's fonts must pay
//   FreshStart      tambrel on a new, empty profile to the first frame that painted the credits
//                   page with its live example deck
//   ReturningStart  tambrel as a returning user: a profile holding the large system of
//                   large_system.h (10,000 members, 200,000 front events), active, the credits
//                   seen; its first frame (first_frame_ms) and the first frame that painted a
//                   card of the deck (deck_ms)
//   GraphLoad       that system's graph file loaded in this process, as the program loads it
//                   at start: the anchor of the deck's goal
//
// wall_ms runs from the start of the process to the probe's line; cpu_ms (all threads, user and
// system) and peak_mib (peak resident memory) are the program's own at that frame. The bare
// window and the fresh start also run on for 3 s (the probe's hold): first_3s_cpu_ms and
// first_3s_peak_mib are their figures once the process is 3 s old, whatever it painted since. The
// keys of the returning profile live in a private keyring session (a D-Bus session bus and GNOME
// Keyring of this benchmark's own), which every started program shares.
//
// The goals, as ratios of figures of one run, follow the table. On a machine shared with other
// work, run with --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true so that
// the figures and their anchors are measured in alternation; the goals use the medians.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/native_exit.h"
#include "core/async/pending_work.h"
#include "core/clock.h"
#include "core/secure_storage/private_keyring_session.h"
#include "core/secure_storage/secret_service_storage.h"
#include "core/state/state_container.h"
#include "counter_figures.h"
#include "fronts/front_derivation.h"
#include "fronts/front_derivation_test_support.h"
#include "graph/graph_node.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "history/load_time_passes.h"
#include "keys/willow_keystore.h"
#include "large_system.h"
#include "onboarding/credits_flag.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "shell/boot_sequence.h"
#include "shell/theme_data.h"
#include "shell/ui/application.h"
#include "shell/ui/root_view.h"
#include "systems/fresh_local_system.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "widgets/look.h"

extern char** environ;

namespace {

using namespace tambrel;

// ---- Started programs -----------------------------------------------------------------------

struct Painted {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMib = 0;
};

// The figures of the probe's hold, beside the painted frames.
inline constexpr const char* kHeld = "held";
// How long the bare window and the fresh start run before their "held" figures.
inline constexpr const char* kHoldMs = "3000";

struct StartResult {
    std::map<std::string, Painted> painted;  // by the probe's name ("first-frame", ...; kHeld)
    std::string error;                       // empty when the probe said "done"
};

// Starts `program` with `overrides` on top of this process's environment (an empty value
// removes the variable), reads the probe's lines from its standard output until it is done
// (at most `timeout`), and waits for it to end.
StartResult startProgram(const std::string& program,
                         const std::map<std::string, std::string>& overrides,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    StartResult result;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (!overrides.contains(name)) env.push_back(entry);
    }
    for (const auto& [name, value] : overrides) {
        if (!value.empty()) env.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    int out[2];
    if (pipe(out) != 0) return {{}, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return {{}, "could not start " + program + ": " + std::strerror(spawned)};
    }

    std::string pending;
    bool done = false;
    result.error = "no \"done\" from the probe";
    while (!done) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const auto left = timeout - std::chrono::duration_cast<std::chrono::milliseconds>(elapsed);
        if (left.count() <= 0) {
            result.error = "timed out";
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, int(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        const double now =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "[PaintProbe] done") {
                done = true;
                result.error.clear();
                continue;
            }
            char name[256];
            double cpu = 0;
            long peak = 0;
            int heldMs = 0;
            if (std::sscanf(line.c_str(), "[PaintProbe] held %d cpu_ms=%lf peak_kib=%ld", &heldMs,
                            &cpu, &peak) == 3) {
                result.painted[kHeld] = {now, cpu, double(peak) / 1024.0};
                continue;
            }
            if (std::sscanf(line.c_str(), "[PaintProbe] painted %255s cpu_ms=%lf peak_kib=%ld",
                            name, &cpu, &peak) == 3) {
                result.painted[name] = {now, cpu, double(peak) / 1024.0};
            }
        }
    }
    if (!done) kill(pid, SIGKILL);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return result;
}

// A folder of its own for each start: the single-instance socket lives there.
std::map<std::string, std::string> runtimeDir(const QTemporaryDir& dir) {
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(dir.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return {{"XDG_RUNTIME_DIR", (dir.path() + QStringLiteral("/runtime")).toStdString()},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

// Adds one start's figures of the frame `name` to the run's counters (averaged over its
// iterations).
void report(benchmark::State& state, const StartResult& r, const std::string& name,
            const std::string& prefix) {
    const auto it = r.painted.find(name);
    if (it == r.painted.end()) return;
    const auto add = [&](const std::string& counter, double value) {
        benchmark::Counter& c = state.counters[prefix + counter];
        c.flags = benchmark::Counter::kAvgIterations;
        c.value += value;
    };
    add("wall_ms", it->second.wallMs);
    add("cpu_ms", it->second.cpuMs);
    add("peak_mib", it->second.peakMib);
}

// ---- The returning user's profile -----------------------------------------------------------

// The keyring of every started program, up from main() until the benchmarks are through.
testing::PrivateKeyringSession* g_keyring = nullptr;

struct ReturningProfile {
    willow::WillowAddress address;
    QString error;
};

// Runs the application in this process once to make its own system, credits seen, then fills
// that system with the large system's members and front events and saves it: what a returning
// user's start finds. The application is gone again before any program starts.
ReturningProfile makeReturningProfile() {
    ReturningProfile out;
    auto window = std::make_unique<QMainWindow>();
    std::unique_ptr<shell::Application> app = shell::startApplication(*window, {});
    shell::ui::RootView* root = nullptr;
    QElapsedTimer waited;
    waited.start();
    while (!root && waited.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        root = qobject_cast<shell::ui::RootView*>(window->centralWidget());
    }
    if (!root || !root->services() || !root->services()->container) {
        out.error = QStringLiteral("the application did not start");
        return out;
    }
    state::Container& container = *root->services()->container;
    try {
        testing::runTask(onboarding::markCreditsSeen(container), std::chrono::seconds(60));
        out.address =
            testing::runTask(systems::createFreshLocalSystem(container, "Benchmark system"),
                             std::chrono::seconds(60));
        const systems::StoreRef store = container.read(systems::activeStoreProvider);
        if (!store) throw std::runtime_error("no active store");
        std::string systemId;
        store->forEachNode([&](const graph::GraphNode& n) {
            if (n.type == graph::NodeType::System) systemId = n.id;
        });
        for (int i = 0; i < bench::kMembers; ++i) {
            store->upsertNode(bench::memberNode(i, "Member " + std::to_string(i)));
            store->upsertEdge(graph::GraphEdge("edge_hm_" + systemId + "_" + bench::memberId(i),
                                               systemId, bench::memberId(i),
                                               graph::EdgeType::HasMember));
        }
        for (int i = 0; i < bench::kEvents; ++i) {
            const graph::GraphNode event = bench::eventNode(i);
            const std::string member = bench::memberId(i % bench::kMembers);
            store->upsertNode(event);
            store->upsertEdge(graph::GraphEdge(graph::frontedByEdgeId(event.id, member), event.id,
                                               member, graph::EdgeType::FrontedBy));
        }
        // As today's application leaves them: every front event comes from a switch atom and
        // was derived from the atoms, which the file records. (A store of front events without
        // atoms is an old file: its first start writes the atoms and derives every event again,
        // until its next save.)
        (void)history::backfillLegacySwitchAtoms(*store, "benchmark", 1'700'000'000'000);
        // Members made by the application carry their own id and the atoms of their fields:
        // without the id the first start gives every member one and saves the whole system;
        // without the atoms every start writes them again until something is saved.
        (void)graph::backfillIdentityIds(*store);
        (void)testing::runTask(history::backfillProvenanceAtoms(store, "benchmark", systemClock()),
                               std::chrono::minutes(1));
        tambrel::testing::deriveFrontEventsFromAtomsNow(
            store, tambrel::testing::switchAtomFingerprint(*store), fronts::DerivationContext{});
        auto persistence = container.read(persistence::graphPersistenceProvider);
        testing::runTask(persistence->saveGraph(store, out.address), std::chrono::minutes(5));
    } catch (const std::exception& e) {
        out.error = QString::fromUtf8(e.what());
    }
    app.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return out;
}

const ReturningProfile& returningProfile() {
    static const ReturningProfile profile = makeReturningProfile();
    return profile;
}

// ---- The benchmarks -------------------------------------------------------------------------

void BM_BareWindow(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        auto env = runtimeDir(dir);
        env["TAMBREL_PAINT_PROBE"] = "bareWindowText";
        env["TAMBREL_PAINT_PROBE_HOLD_MS"] = kHoldMs;
        const StartResult r = startProgram(TAMBREL_BARE_WINDOW, env);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
        state.SetIterationTime(r.painted.at("bareWindowText").wallMs / 1e3);
        report(state, r, "bareWindowText", "");
        report(state, r, kHeld, "first_3s_");
    }
}
BENCHMARK(BM_BareWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The font stacks of the fresh start's text theme (its body and its headings), as the program
// hands them to Qt, for the font floor.
std::string freshStartFontStacks() {
    const shell::TextTheme theme = shell::buildTextTheme(std::nullopt, std::nullopt, 0xFF000000);
    std::string stacks;
    for (const shell::TextRole role :
         {shell::TextRole::BodyMedium, shell::TextRole::HeadlineMedium}) {
        if (!stacks.empty()) stacks += ';';
        stacks +=
            widgets::fontFor(theme.style(role)).families().join(QLatin1Char(',')).toStdString();
    }
    return stacks;
}

void BM_FontFloorWindow(benchmark::State& state) {
    const std::string stacks = freshStartFontStacks();
    for (auto _ : state) {
        QTemporaryDir dir;
        auto env = runtimeDir(dir);
        env["TAMBREL_PAINT_PROBE"] = "bareWindowText";
        env["TAMBREL_PAINT_PROBE_HOLD_MS"] = kHoldMs;
        env["TAMBREL_BARE_WINDOW_FONTS"] = stacks;
        const StartResult r = startProgram(TAMBREL_BARE_WINDOW, env);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
        state.SetIterationTime(r.painted.at("bareWindowText").wallMs / 1e3);
        report(state, r, "bareWindowText", "");
        report(state, r, kHeld, "first_3s_");
    }
}
BENCHMARK(BM_FontFloorWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_FreshStart(benchmark::State& state) {
    for (auto _ : state) {
        // A new profile each start: nothing stored, the credits not seen.
        QTemporaryDir dir;
        auto env = runtimeDir(dir);
        env["XDG_DATA_HOME"] = (dir.path() + QStringLiteral("/data")).toStdString();
        env["XDG_CONFIG_HOME"] = (dir.path() + QStringLiteral("/config")).toStdString();
        env["TAMBREL_PAINT_PROBE"] = "aboutCreditsPage,exampleDeckZone";
        env["TAMBREL_PAINT_PROBE_HOLD_MS"] = kHoldMs;
        const StartResult r = startProgram(TAMBREL_BINARY, env);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
        state.SetIterationTime(r.painted.at("exampleDeckZone").wallMs / 1e3);
        report(state, r, "exampleDeckZone", "");
        report(state, r, "first-frame", "first_frame_");
        report(state, r, kHeld, "first_3s_");
    }
}
BENCHMARK(BM_FreshStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ReturningStart(benchmark::State& state) {
    if (!g_keyring) return state.SkipWithError("no private keyring session");
    if (!returningProfile().error.isEmpty())
        return state.SkipWithError(returningProfile().error.toStdString().c_str());
    for (auto _ : state) {
        QTemporaryDir dir;
        auto env = runtimeDir(dir);
        env["TAMBREL_PAINT_PROBE"] = "deckCard:*";
        const StartResult r = startProgram(TAMBREL_BINARY, env);
        if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
        const Painted& deck = r.painted.at("deckCard:*");
        state.SetIterationTime(deck.wallMs / 1e3);
        report(state, r, "first-frame", "first_frame_");
        report(state, r, "deckCard:*", "deck_");
    }
}
BENCHMARK(BM_ReturningStart)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_GraphLoad(benchmark::State& state) {
    if (!g_keyring) return state.SkipWithError("no private keyring session");
    const ReturningProfile& profile = returningProfile();
    if (!profile.error.isEmpty()) return state.SkipWithError(profile.error.toStdString().c_str());
    SecretServiceStorage storage;
    auto keystore = std::make_shared<keys::WillowKeystore>(storage);
    persistence::GraphPersistenceOptions options;
    options.keystore = [keystore] { return keystore; };
    persistence::GraphPersistence persistence(std::move(options));
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        persistence::StorePtr store =
            testing::runTask(persistence.load(profile.address), std::chrono::minutes(5));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        if (!store) return state.SkipWithError("the graph file did not load");
        state.SetIterationTime(ms / 1e3);
        benchmark::Counter& load = state.counters["load_ms"];
        load.flags = benchmark::Counter::kAvgIterations;
        load.value += ms;
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GraphLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- Goals ----------------------------------------------------------------------------------

// The goals, from the figures of one run.
class GoalReporter : public bench::CounterFigures {
public:
    void printGoals() const {
        std::printf("\n%-46s %10s %10s %7s %6s\n", "goal (same run)", "figure", "anchor", "ratio",
                    "goal");
        const auto goal = [&](const char* what, std::optional<double> figure,
                              std::optional<double> anchor, double limit) {
            if (!figure || !anchor || *anchor <= 0) {
                std::printf("%-46s not run\n", what);
                return;
            }
            const double ratio = *figure / *anchor;
            std::printf("%-46s %10.1f %10.1f %7.2f %6.2f %s\n", what, *figure, *anchor, ratio,
                        limit, ratio <= limit ? "met" : "MISSED");
        };
        const auto plus = [](std::optional<double> v, double add) {
            return v ? std::optional<double>(*v + add) : std::nullopt;
        };
        goal("fresh start CPU ms / bare window", figure("BM_FreshStart", "cpu_ms"),
             figure("BM_BareWindow", "cpu_ms"), 3.0);
        goal("fresh start CPU of the first 3 s / bare window's",
             figure("BM_FreshStart", "first_3s_cpu_ms"), figure("BM_BareWindow", "first_3s_cpu_ms"),
             3.0);
        goal("fresh start peak MiB / bare window", figure("BM_FreshStart", "peak_mib"),
             figure("BM_BareWindow", "peak_mib"), 2.0);
        // The least a Qt program drawing the first screen's fonts loads: what is over it is ours.
        goal("fresh start CPU ms / font floor", figure("BM_FreshStart", "cpu_ms"),
             figure("BM_FontFloorWindow", "cpu_ms"), 3.0);
        goal("fresh start CPU of the first 3 s / font floor's",
             figure("BM_FreshStart", "first_3s_cpu_ms"),
             figure("BM_FontFloorWindow", "first_3s_cpu_ms"), 3.0);
        goal("fresh start peak MiB / font floor", figure("BM_FreshStart", "peak_mib"),
             figure("BM_FontFloorWindow", "peak_mib"), 2.0);
        goal("returning first frame ms / bare window wall",
             figure("BM_ReturningStart", "first_frame_wall_ms"), figure("BM_BareWindow", "wall_ms"),
             2.0);
        goal("returning deck filled ms / (graph load + 100)",
             figure("BM_ReturningStart", "deck_wall_ms"),
             plus(figure("BM_GraphLoad", "load_ms"), 100.0), 1.0);
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The process ends as the program's does: OpenSSL's own clean-up at exit is left out, and the
    // native library's calls are waited out before the process takes itself apart.
    tambrel::prepareProcessEnd();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As the program names itself, so this process finds the profile the programs read.
    QApplication::setApplicationName(QStringLiteral("tambrel"));
    QApplication::setOrganizationName(QString());
    testing::PrivateKeyringSession keyring;
    const QString keyringError = keyring.start();
    if (keyringError.isEmpty()) {
        g_keyring = &keyring;
    } else {
        std::fprintf(stderr, "no private keyring session (%s): the returning start is skipped\n",
                     keyringError.toUtf8().constData());
    }
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printGoals();
    benchmark::Shutdown();
    g_keyring = nullptr;
    keyring.stop();
    tambrel::bridge::awaitNativeCallsAtExit();
    return 0;
}
