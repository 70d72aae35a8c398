// The companion bot's link sweep and switch apply against same-run anchors:
//  - a link sweep of 5,000 members against 5,000 alters (the table, the claimed set and the
//    recorded links, the listing already fetched) may take 3× building the name index of the
//    same two lists;
//  - applying five full switch-log pages (500 switches) to a system of 200,000 front events may
//    take 2× applying the same switches through the front service directly;
//  - a member pull of 5,000 alters (listed from the loopback stand-in for the bot) into a
//    5,000-member system may take 2× building the same 5,000 members directly (their nodes and
//    field atoms), and no step of it may hold the UI thread for more than 16 ms.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "companion_bot/tallowquill_alter_write.h"
#include "companion_bot/tallowquill_linker.h"
#include "companion_bot/tallowquill_member_pull.h"
#include "companion_bot/tallowquill_switch_sync.h"
#include "core/async/next_turn.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/testing/fake_tallowquill_server.h"
#include "graph/provenance_atoms.h"
#include "import/import_test_support.h"
#include "loop_stretch.h"
#include "fronts/front_service.h"
#include "fronts/front_service_test_support.h"
#include "graph/willow_keystore_interface.h"
#include "large_system.h"
#include "ratio_report.h"
#include "systems/clock_provider.h"
#include "systems/graph_files.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::bench {
namespace {

using companion_bot::AiApMappingTable;
using companion_bot::LinkMember;
using companion_bot::TallowquillAlterSummary;
using companion_bot::TallowquillInstanceId;

// ---- The link sweep ----------------------------------------------------------------------------

constexpr int kPeople = 5'000;
constexpr const char* kFirst[] = {"alex", "sam", "robin", "kit", "jo", "river", "ash", "max",
                                  "lee", "ren", "sky", "nova", "quinn", "eli", "rowan", "sage"};

// Names from a small pool, as large systems have them: most are unique, a tenth collide.
std::string personName(int i) {
    const int n = i % 10 == 0 ? i / 2 : i;
    return std::string(kFirst[n % std::size(kFirst)]) + " " + std::to_string(n);
}

struct SweepLists {
    std::vector<TallowquillAlterSummary> alters;
    std::vector<LinkMember> members;
    std::shared_ptr<InMemoryGraphStore> store = std::make_shared<InMemoryGraphStore>();
};

const SweepLists& sweepLists() {
    static const SweepLists lists = [] {
        SweepLists l;
        for (int i = 0; i < kPeople; ++i) {
            l.alters.push_back({std::to_string(100000 + i), personName(i), i % 3 ? "" : "Shown " + std::to_string(i), std::nullopt});
            LinkMember m;
            m.member.id = memberId(i);
            m.member.name = i % 2 ? personName(i) : "Shown " + std::to_string(i);
            l.members.push_back(m);
            l.store->upsertNode(GraphNode(m.member.id, NodeType::Member,
                                          Json{{"name", m.member.name}}));
        }
        return l;
    }();
    return lists;
}

// The anchor: the normalised-name index of both lists.
void BM_NameIndexOfBothLists(benchmark::State& state) {
    const SweepLists& l = sweepLists();
    for (auto _ : state) {
        std::unordered_map<std::string, std::vector<size_t>> index;
        index.reserve(l.alters.size() * 2 + l.members.size());
        for (size_t i = 0; i < l.alters.size(); ++i) {
            index[companion_bot::normaliseAlterName(l.alters[i].username)].push_back(i);
            index[companion_bot::normaliseAlterName(l.alters[i].displayName)].push_back(i);
        }
        for (size_t i = 0; i < l.members.size(); ++i) {
            index[companion_bot::normaliseAlterName(l.members[i].member.name)].push_back(i);
        }
        benchmark::DoNotOptimize(index.size());
    }
    state.SetBytesProcessed(state.iterations());
}

// With `recordLinks` false the links are not written: the matching and the claimed set alone.
void BM_LinkSweepOfFiveThousand(benchmark::State& state) {
    const bool recordLinks = state.range(0) != 0;
    const SweepLists& l = sweepLists();
    companion_bot::TallowquillLinker linker(nullptr, companion_bot::TallowquillInstance{}, nullptr);
    // The last round's store copy goes while the clock is paused: freeing 5,000 members is not
    // part of a sweep.
    std::shared_ptr<InMemoryGraphStore> store;
    for (auto _ : state) {
        state.PauseTiming();
        store.reset();
        store = std::make_shared<InMemoryGraphStore>(*l.store);
        std::vector<LinkMember> members = l.members;
        state.ResumeTiming();
        const AiApMappingTable table(l.alters);
        auto report = tambrel::testing::runTask(linker.linkMembers(
            table, std::move(members), false,
            [store, recordLinks](const std::string& memberId, const std::string& alterId) {
                if (!recordLinks) return;
                companion_bot::linkMemberToAlter(*store, memberId, TallowquillInstanceId::MossVane,
                                                 alterId);
            },
            [](const companion_bot::Member&) { return std::optional<std::string>(); }));
        benchmark::DoNotOptimize(report.results.size());
    }
    state.SetBytesProcessed(state.iterations());
}

// ---- The switch apply --------------------------------------------------------------------------

constexpr int kSwitches = companion_bot::kSwitchDrainPageCap * 100;
constexpr int64_t kAfterHistory = kStart + int64_t{kEvents} * 60'000 + 60'000;

const InMemoryGraphStore& historyStore() {
    static const std::unique_ptr<InMemoryGraphStore> store = [] {
        tambrel::testing::FakeClock wall;
        auto s = std::make_unique<InMemoryGraphStore>();
        fill(*s, wall);
        return s;
    }();
    return *store;
}

std::vector<companion_bot::TallowquillSwitchPlan> fivePages() {
    std::vector<companion_bot::TallowquillSwitchPlan> plans;
    for (int i = 0; i < kSwitches; ++i) {
        companion_bot::TallowquillSwitchPlan p;
        p.event.eventId = "bench_" + std::to_string(i);
        p.membersIn = {memberId(i % 7)};
        if (i > 0) p.membersOut = {memberId((i - 1) % 7)};
        p.startMillis = kAfterHistory + int64_t{i} * 60'000;
        plans.push_back(std::move(p));
    }
    companion_bot::planSwitchTimes(plans);
    return plans;
}

void BM_ApplyFivePagesOfSwitches(benchmark::State& state) {
    tambrel::testing::FakeClock clock(kAfterHistory + int64_t{kSwitches} * 60'000);
    systems::testing::RecordingFiles files;
    auto keystore = std::make_shared<systems::testing::FakeKeystore>();
    auto registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    state::Container container({systems::clockProvider.overrideWithValue(&clock),
                                systems::systemRegistryProvider.overrideWithValue(registry),
                                graph::willowKeystoreOverride(keystore),
                                systems::graphFileOpsProvider.overrideWithValue(files.ops())});
    const graph::WillowAddress address = systems::testing::address(1);
    keystore->withKeys.insert(address);
    const auto plans = fivePages();
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_shared<InMemoryGraphStore>(historyStore());
        systems::SystemRegistryEntry entry;
        entry.address = address;
        registry->load(address, store, entry);
        registry->setActive(address);
        state.ResumeTiming();
        auto applied = tambrel::testing::runTask(companion_bot::applyTallowquillSwitches(
            container, address, plans, TallowquillInstanceId::MossVane));
        if (applied != kSwitches) state.SkipWithError("not every switch applied");
    }
    state.SetBytesProcessed(state.iterations());
}

void BM_SameSwitchesThroughTheFrontService(benchmark::State& state) {
    tambrel::testing::FakeClock clock(kAfterHistory + int64_t{kSwitches} * 60'000);
    fronts::NoOpFrontPushes pushes;
    const auto plans = fivePages();
    for (auto _ : state) {
        state.PauseTiming();
        fronts::testing::FakeTarget target;
        target.store = std::make_shared<InMemoryGraphStore>(historyStore());
        fronts::FrontService service(target, pushes, clock);
        std::vector<std::string> front;
        state.ResumeTiming();
        for (const auto& p : plans) {
            std::erase(front, p.membersOut.empty() ? std::string() : p.membersOut.front());
            front.push_back(p.membersIn.front());
            tambrel::testing::runTask(service.setFront(
                front, graph::AtomProvenance::TallowQuillApi, p.startMillis,
                companion_bot::tallowquillSwitchSourceId(p.event.eventId)));
        }
    }
    state.SetBytesProcessed(state.iterations());
}

// The two front-history queries the apply starts from, over 200,000 front events (one UI step).
void BM_LiveFrontQueries(benchmark::State& state) {
    const InMemoryGraphStore& store = historyStore();
    for (auto _ : state) {
        benchmark::DoNotOptimize(companion_bot::latestLiveFrontStart(store));
        benchmark::DoNotOptimize(companion_bot::liveFrontMemberIds(store).size());
    }
    state.SetBytesProcessed(state.iterations());
}

// ---- The member pull ---------------------------------------------------------------------------

// The bot's 5,000 alters, each naming (or, every other one, named like) a member of the system.
struct PullWorld {
    tambrel::testing::FakeTallowquillServer server{"bench-client"};
    std::string token;
    tambrel::testing::FakeClock clock;
    importing::testing::FixedDeviceId ids;
    graph::DeviceIdentity identity{ids};
    std::shared_ptr<InMemoryGraphStore> store = std::make_shared<InMemoryGraphStore>();
    std::vector<Json> fields;  // each member's fields as its alter carries them

    PullWorld() {
        token = server.issueAccessToken();
        for (int i = 0; i < kPeople; ++i) {
            const std::string name = "Person " + std::to_string(i);
            Json alter{{"alterId", std::to_string(700000 + i)},
                       {"username", "person" + std::to_string(i)},
                       {"displayName", name}};
            if (i % 2 == 0) alter["tambrelMemberId"] = memberId(i);
            server.putAlter(alter);
            store->upsertNode(GraphNode(memberId(i), NodeType::Member, Json{{"name", name}}));
            companion_bot::TallowquillAlter full;
            full.alterId = alter["alterId"];
            full.username = alter["username"];
            full.displayName = name;
            full.pronouns = "they/them";
            fields.push_back(companion_bot::alterAsMemberFields(full));
        }
    }
    std::shared_ptr<companion_bot::TallowquillApi> api() {
        companion_bot::TallowquillApiParts parts;
        parts.id = TallowquillInstanceId::MossVane;
        const std::string base = server.baseUrl();
        parts.instance = [base] {
            companion_bot::TallowquillInstance i;
            i.baseUrlOverride = base;
            return i;
        };
        parts.http = std::make_unique<PlatformHttpClient>();
        parts.clock = &clock;
        parts.accessToken = [t = token]() -> QCoro::Task<std::string> { co_return t; };
        return companion_bot::TallowquillApi::create(std::move(parts));
    }
};

PullWorld& pullWorld() {
    static PullWorld world;
    return world;
}

QCoro::Task<companion_bot::TallowquillPullResult> pullOnce(PullWorld& w,
                                                          std::shared_ptr<InMemoryGraphStore> into) {
    companion_bot::TallowquillImporter importer(into, w.api(), TallowquillInstanceId::MossVane,
                                                w.identity, w.clock);
    // As the pull passes progress on: every 25 alters, then a turn of the event loop.
    auto running = importer.run(
        [into](const std::string& memberId, const std::string& alterId) {
            companion_bot::linkMemberToAlter(*into, memberId, TallowquillInstanceId::MossVane,
                                             alterId);
        },
        [](int done, int total) -> QCoro::Task<void> {
            if (done != total && done % 25 != 0) co_return;
            co_await NextTurn{};
        });
    co_return co_await std::move(running);
}

void BM_MemberPullOfFiveThousand(benchmark::State& state) {
    PullWorld& w = pullWorld();
    for (auto _ : state) {
        state.PauseTiming();
        auto into = std::make_shared<InMemoryGraphStore>(*w.store);
        state.ResumeTiming();
        const auto result = tambrel::testing::runTask(pullOnce(w, into));
        if (result.linked != kPeople) state.SkipWithError("not every alter was linked");
    }
    state.SetBytesProcessed(state.iterations());
}

// The anchor: the same 5,000 members built directly, their nodes and field atoms.
void BM_SameMembersBuiltDirectly(benchmark::State& state) {
    PullWorld& w = pullWorld();
    for (auto _ : state) {
        state.PauseTiming();
        auto into = std::make_shared<InMemoryGraphStore>();
        state.ResumeTiming();
        graph::AtomRecorder recorder(w.identity, w.clock);
        for (int i = 0; i < kPeople; ++i) {
            Json props = w.fields[size_t(i)];
            props["tqAlterIds"] = Json{{"mossVane", std::to_string(700000 + i)}};
            into->upsertNode(GraphNode(memberId(i), NodeType::Member, std::move(props)));
            (void)tambrel::testing::runTask(recorder.writeFieldAtoms(
                w.fields[size_t(i)], graph::AtomProvenance::TallowQuillApi, w.clock.nowMs(), *into,
                memberId(i), graph::FieldAtomTargetType::Member, true));
        }
    }
    state.SetBytesProcessed(state.iterations());
}

// The longest the UI thread went without a turn of its event loop during one pull.
void BM_MemberPullLongestStep(benchmark::State& state) {
    PullWorld& w = pullWorld();
    QObject context;
    double longest = 0;
    for (auto _ : state) {
        auto into = std::make_shared<InMemoryGraphStore>(*w.store);
        longest = std::max(longest, longestStretchMs(context, pullOnce(w, into)));
    }
    state.counters["longest_step_ms"] = longest;
    if (longest > 16.0) state.SkipWithError("a step of the pull held the UI thread over 16 ms");
}

BENCHMARK(BM_LiveFrontQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemberPullOfFiveThousand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SameMembersBuiltDirectly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MemberPullLongestStep)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NameIndexOfBothLists)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinkSweepOfFiveThousand)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyFivePagesOfSwitches)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SameSwitchesThroughTheFrontService)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace tambrel::bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return tambrel::bench::run_with_goals(
        argc, argv,
        {// The sweep may take three times the name index of its two lists.
         {"link sweep vs name index of both lists", "BM_LinkSweepOfFiveThousand/1",
          "BM_NameIndexOfBothLists", 1.0, 1.0 / 3.0},
         {"sweep matching (no writes) vs name index", "BM_LinkSweepOfFiveThousand/0",
          "BM_NameIndexOfBothLists", 1.0, 1.0 / 3.0},
         // The member pull may take twice building the same members directly.
         {"member pull vs the same members built", "BM_MemberPullOfFiveThousand/iterations:3",
          "BM_SameMembersBuiltDirectly/iterations:3", 1.0, 0.5},
         // Applying a drain may take twice the front service's own switches.
         {"drain apply vs front service switches", "BM_ApplyFivePagesOfSwitches/iterations:2",
          "BM_SameSwitchesThroughTheFrontService/iterations:1", 1.0, 0.5}});
}
