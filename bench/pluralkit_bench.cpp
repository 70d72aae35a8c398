// Reading PluralKit's answers: a /members answer of 5,000 members decoded into member records,
// against a plain JSON parse of the same bytes. A full pull reads such answers on the UI thread.
//
// Front sync on a large system: 200,000 own switch atoms, all already brought to PluralKit, and
// their front events. One pass with nothing to do (its fingerprint, its PluralKit ids and the
// switch plan) against reading the latest atom and the live front; adopting one PluralKit switch
// against the front service's own switch on the same store.
//
// The import form of a full pull: 5,000 members (half paired with local members) and 20,000
// switches turned into import entries and front history, against decoding the same two answers.
//
// The full pull of the same 5,000 members and 20,000 switches from the loopback fake: from the
// press to the open review sheet (goal: under 10 s, no step of the UI thread over 16 ms), and
// the apply after the review against building the same store straight from the import document
// in the same run (goal: the apply at most twice that).
//
// Member sync over the same answer, served from memory: with nothing changed it must send no
// PATCH and take at most twice the decoding; a burst with 50 pending members sends exactly 50.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>

#include <chrono>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/net/http_client.h"
#include "fronts/front_derivation.h"
#include "fronts/front_queries.h"
#include "fronts/front_service.h"
#include "fronts/front_service_test_support.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_front_adoption.h"
#include "pluralkit/pk_member_fields.h"
#include "pluralkit/pk_reconcile.h"
#include "pluralkit/pk_records.h"
#include "pluralkit/pull/pk_import_form.h"
#include "pluralkit/pull/pk_member_resolution.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_pluralkit_server.h"
#include "graph/device_id.h"
#include "import/sp_shaped_importer.h"
#include "online/integration_secrets.h"
#include "pluralkit/pk_system_entry.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_snapshots.h"
#include "pluralkit/pull/pk_sync_apply.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "pluralkit/ui/staged_review_sheet.h"
#include "systems/device_identity_provider.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/memory_preferences.h"
#include "ratio_report.h"
#include "ui_hold.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;

constexpr int kMembers = 5000;

// Members as PluralKit sends them: every field, two proxy tags, a privacy object.
const std::string& membersAnswer() {
    static const std::string text = [] {
        Json list = Json::array();
        for (int i = 0; i < kMembers; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "m%04d", i);
            Json m = Json::object();
            m["id"] = id;
            m["uuid"] = "0f3c2b8e-1111-4a2b-9c3d-" + std::string(8, '0') + std::string(id + 1);
            m["system"] = "abcde";
            m["name"] = "Member " + std::to_string(i);
            m["display_name"] = "Display " + std::to_string(i);
            m["color"] = "a1b2c3";
            m["birthday"] = "2000-01-02";
            m["pronouns"] = "they/them";
            m["avatar_url"] = "https://cdn.example/avatars/" + std::to_string(i) + ".png";
            m["webhook_avatar_url"] = nullptr;
            m["banner"] = nullptr;
            m["description"] = std::string(200, 'd');
            m["created"] = "2021-03-04T05:06:07.123456Z";
            m["proxy_tags"] = Json::array({Json{{"prefix", "m" + std::to_string(i) + ":"}},
                                           Json{{"suffix", "-" + std::to_string(i)}}});
            m["keep_proxy"] = false;
            m["tts"] = false;
            m["autoproxy_enabled"] = true;
            m["message_count"] = i * 3;
            m["last_message_timestamp"] = "2024-01-01T00:00:00Z";
            m["privacy"] = Json{{"visibility", "public"}, {"name_privacy", "private"}};
            list.push_back(std::move(m));
        }
        return list.dump();
    }();
    return text;
}

void BM_PlainParse(benchmark::State& state) {
    const std::string& text = membersAnswer();
    for (auto _ : state) benchmark::DoNotOptimize(parseJson(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_DecodeMembers(benchmark::State& state) {
    const std::string& text = membersAnswer();
    for (auto _ : state) {
        const Json list = parseJson(text);
        std::vector<pluralkit::PkMember> members;
        members.reserve(list.size());
        for (const Json& item : list) members.push_back(pluralkit::PkMember::fromJson(item));
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// PluralKit from memory: the members answer for the list, the fixed settings, and every PATCH
// counted and answered with the member it names.
class MemoryPluralKit final : public HttpClient {
public:
    int patches = 0;
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        HttpResponse answer;
        answer.status = 200;
        if (request.method == "PATCH") {
            ++patches;
            answer.body = R"({"id":"m0000","uuid":"u","name":"x"})";
        } else if (request.url.ends_with("/settings")) {
            answer.body = R"({"member_default_private":true})";
        } else {
            answer.body = membersAnswer();
        }
        co_return answer;
    }
};

// A store holding every PluralKit member linked and already merged, and a reconciler over it
// whose clients talk to `pk`.
struct SyncFixture {
    explicit SyncFixture(std::shared_ptr<MemoryPluralKit> memory) : pk(std::move(memory)) {
        address.namespaceId.fill(7);
        address.namespaceId[31] = 7;
        pluralkit::PkSyncEnvironment env;
        env.clock = &clock;
        env.storeFor = [this](const systems::WillowAddress&) { return store; };
        env.tokens = [this]() -> QCoro::Task<pluralkit::PkTokenMap> {
            pluralkit::PkTokenMap map{{address.key(), "token"}};
            co_return map;
        };
        env.writebackOn = [](const systems::WillowAddress&) { return true; };
        env.openClient = [this](const std::string& token) {
            struct Shared final : HttpClient {
                std::shared_ptr<MemoryPluralKit> to;
                QCoro::Task<HttpResponse> send(HttpRequest r) override {
                    return to->send(std::move(r));
                }
            };
            auto http = std::make_unique<Shared>();
            http->to = pk;
            return std::make_unique<pluralkit::PkApiClient>(token, std::move(http),
                                                            "http://pk.invalid/v2");
        };
        env.saveSystem = [](systems::StoreRef, systems::WillowAddress) -> QCoro::Task<void> {
            co_return;
        };
        reconciler = std::make_unique<pluralkit::PkReconciler>(std::move(env));
        sync();  // creates every member
        sync();  // and merges PluralKit's details into them once
        pk->patches = 0;
    }
    bool sync() {
        reconciler->forgetMemberSyncRun(address);
        return tambrel::testing::runTask(reconciler->memberSync(address));
    }

    std::shared_ptr<MemoryPluralKit> pk;
    tambrel::testing::FakeClock clock;
    systems::WillowAddress address;
    systems::StoreRef store = std::make_shared<graph::InMemoryGraphStore>();
    std::unique_ptr<pluralkit::PkReconciler> reconciler;
};

void BM_MemberSyncUnchanged(benchmark::State& state) {
    SyncFixture f(std::make_shared<MemoryPluralKit>());
    for (auto _ : state) benchmark::DoNotOptimize(f.sync());
    if (f.pk->patches != 0) state.SkipWithError("a sync with nothing changed sent a PATCH");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * membersAnswer().size()));
}

void BM_MemberSyncBurstOf50Changed(benchmark::State& state) {
    SyncFixture f(std::make_shared<MemoryPluralKit>());
    const auto members = f.store->nodesOfType(graph::NodeType::Member);
    for (auto _ : state) {
        state.PauseTiming();
        f.pk->patches = 0;
        for (size_t i = 0; i < 50; ++i) {
            Json props = members[i * 100].properties.json();
            props["name"] = "Renamed " + std::to_string(i);
            props["localEdits"] = "name";
            props["pending_writeback"] = true;
            f.store->upsertNode(graph::GraphNode(members[i * 100].id, graph::NodeType::Member,
                                                 std::move(props)));
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(f.sync());
        state.PauseTiming();
        if (f.pk->patches != 50) state.SkipWithError("the burst did not send exactly 50 PATCHes");
        state.ResumeTiming();
    }
    state.counters["patches"] = f.pk->patches;
}


// ---- Front sync on 200,000 switch atoms ----------------------------------------------------

constexpr int kAtoms = 200'000;
constexpr int kSyncMembers = 1000;
constexpr int64_t kFirst = 1'600'000'000'000;

std::string syncMember(int i) { return "member_" + std::to_string(100000 + i); }

// Each atom a closed switch of one member, paired with PluralKit; the last one live.
std::shared_ptr<graph::InMemoryGraphStore> largeFrontStore() {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->upsertNode(graph::GraphNode("system_1", graph::NodeType::System, Json{{"username", "B"}}));
    for (int i = 0; i < kSyncMembers; ++i) {
        char pk[8];
        std::snprintf(pk, sizeof pk, "p%04d", i);
        store->upsertNode(graph::GraphNode(syncMember(i), graph::NodeType::Member,
                                           Json{{"name", "M" + std::to_string(i)}, {"pkId", pk}}));
    }
    for (int i = 0; i < kAtoms; ++i) {
        graph::SwitchAtom a;
        a.id = "tb_atom_" + std::to_string(i);
        a.kind = graph::AtomKind::TambrelSwitch;
        a.provenance = graph::AtomProvenance::TambrelPhone;
        a.sourceId = a.id;
        const int64_t start = kFirst + int64_t{i} * 60'000;
        a.sourceRev = start;
        const bool live = i == kAtoms - 1;
        a.payload = Json{{"memberIds", {syncMember(i % kSyncMembers)}},
                         {"members", Json::array()},
                         {"startTime", start},
                         {"isLive", live},
                         {"pairedPkTimestamp", pluralkit::pkTimeText(pluralkit::pkTimeFromMillis(start))},
                         {"lastPushedSourceRev", start}};
        if (!live) a.payload["endTime"] = start + 60'000;
        store->upsertNode(a.toNode());
        // The event the derivation makes of it, written at once (deriving 200,000 atoms from
        // nothing would take the benchmark's whole budget).
        graph::FrontEvent e;
        e.id = "fe_" + a.id;
        e.memberIds = {syncMember(i % kSyncMembers)};
        e.start = graph::instantFromEpochMs(start);
        if (!live) e.end = graph::instantFromEpochMs(start + 60'000);
        e.isLive = live;
        e.sourceAtomIds = {a.id};
        store->upsertNode(graph::frontEventToNode(e));
    }
    return store;
}

const std::shared_ptr<graph::InMemoryGraphStore>& frontStore() {
    static const auto store = largeFrontStore();
    return store;
}

// The local half of an up-to-date pass with write-back on: the fingerprint before and after
// the PluralKit call, the device's PluralKit ids and the switch plan, which finds nothing. Before
// each pass a member is renamed (Arg 0: the answers kept for the front stand, as they read no
// member), or an old switch and its event are written again with a note (Arg 1: both the live
// front and the plan are read anew). A pass over a store nobody wrote to since the last one finds
// its answers kept.
void BM_FrontSyncIdlePass(benchmark::State& state) {
    const auto& store = frontStore();
    const bool frontWritten = state.range(0) != 0;
    tambrel::testing::FakeClock clock;
    pluralkit::PkApiClient client("token", std::make_unique<PlatformHttpClient>(), "http://127.0.0.1:9/v2");
    int64_t planned = 0;
    int renames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++renames;
        if (frontWritten) {
            for (const std::string id : {"tb_atom_0", "fe_tb_atom_0"}) {
                const graph::GraphNode* old = store->findNode(id);
                Json props = old->properties.copy();
                props["note"] = renames;
                store->upsertNode(old->withData(std::move(props)));
            }
        } else {
            store->upsertNode(
                graph::GraphNode(syncMember(0), graph::NodeType::Member,
                                 Json{{"name", "M0 " + std::to_string(renames)}, {"pkId", "p0000"}}));
        }
        state.ResumeTiming();
        const std::string before = pluralkit::localFrontFingerprint(*store);
        const auto start = pluralkit::latestLiveFrontStart(*store);
        benchmark::DoNotOptimize(start);
        const std::string after = pluralkit::localFrontFingerprint(*store);
        benchmark::DoNotOptimize(before == after);
        const auto outcome = tambrel::testing::runTask(
            pluralkit::runFrontSyncPlan(client, store, pluralkit::AtomStamp{&clock, "bench"}));
        planned += outcome.changed;
    }
    if (planned) state.SkipWithError("the idle plan changed something");
    state.SetBytesProcessed(state.iterations());
}

// What every screen reads: the latest atom and the live front.
void BM_ReadLatestAtomAndLiveFront(benchmark::State& state) {
    const auto& store = frontStore();
    for (auto _ : state) {
        const auto live = tambrel::testing::runTask(fronts::scanLiveFront(store));
        benchmark::DoNotOptimize(live);
        benchmark::DoNotOptimize(store->nodeById("tb_atom_" + std::to_string(kAtoms - 1)));
    }
    state.SetBytesProcessed(state.iterations());
}

// A copy of the large store whose front was derived once, as it is when the application opens a
// system: its own events and edges, the fingerprint and the derivation's memo of this store, and
// the answer of who fronts that every screen asks for as the system opens.
std::shared_ptr<graph::InMemoryGraphStore> derivedFrontStore(int64_t nowMs) {
    auto store = std::make_shared<graph::InMemoryGraphStore>(*frontStore());
    tambrel::testing::runTask(fronts::rederiveFrontState(store, fronts::DerivationContext{nowMs, "bench"}),
                              std::chrono::minutes(5));
    benchmark::DoNotOptimize(fronts::liveFrontMemberIds(*store));
    return store;
}

// Rounds of adopting one more PluralKit switch into the same system, as a person's switches
// come: each recorded (after ending the local front first when asked) and the front derived
// again.
void adoptRounds(benchmark::State& state, bool endLocalFirst, const std::string& idPrefix) {
    tambrel::testing::FakeClock clock;
    clock.setNowMs(kFirst + int64_t{kAtoms} * 60'000);
    const auto store = derivedFrontStore(clock.nowMs());
    int i = 0;
    for (auto _ : state) {
        clock.advance(1000);
        pluralkit::AdoptPkFront adopt;
        adopt.pkFronterIds = {"p000" + std::to_string(1 + ++i % 5)};
        adopt.pkSwitchAt = clock.nowMs();
        adopt.switchId = idPrefix + std::to_string(i);
        adopt.endLocalFirst = endLocalFirst;
        pluralkit::adoptPkFronters(*store, pluralkit::AtomStamp{&clock, "bench"}, adopt);
        tambrel::testing::runTask(
            fronts::rederiveFrontState(store, fronts::DerivationContext{clock.nowMs(), "bench"}));
    }
    state.SetBytesProcessed(state.iterations());
}

// Adopting one PluralKit switch: recorded and the front derived again.
void BM_AdoptOnePkSwitch(benchmark::State& state) { adoptRounds(state, false, "sw"); }

// Taking PluralKit's front in answer to a front conflict: the local front is ended first (its
// live events and own atoms, the newest PluralKit atom), then the switch is recorded and the
// front derived again.
void BM_AdoptPkFrontOverLocalFront(benchmark::State& state) { adoptRounds(state, true, "swc"); }

// The front service's own switch on the same kind of store.
void BM_FrontServiceSwitch(benchmark::State& state) {
    tambrel::testing::FakeClock clock;
    clock.setNowMs(kFirst + int64_t{kAtoms} * 60'000);
    fronts::NoOpFrontPushes pushes;
    fronts::testing::FakeTarget target;
    target.store = derivedFrontStore(clock.nowMs());
    fronts::FrontService service(target, pushes, clock);
    int i = 0;
    for (auto _ : state) {
        clock.advance(1000);
        ++i;
        tambrel::testing::runTask(service.setFront({syncMember(1 + i % 5)}));
    }
    state.SetBytesProcessed(state.iterations());
}

// ---- Member resolution of 5,000 PluralKit members against 5,000 local members ------------

// Names drawn from small pools of first and last names, as large systems often have, so that
// thousands of pairs share a word; half the local members are already linked, a tenth of the
// PluralKit members share a local member's exact name and a tenth hold a shortened one.
constexpr const char* kFirstNames[] = {"alex", "sam", "robin", "kit",  "jo",   "river",
                                       "ash",  "max", "lee",   "ren",  "sky",  "nova",
                                       "quinn", "eli", "rowan", "sage", "wren", "jules"};
constexpr const char* kLastNames[] = {"stone", "vale", "brook", "hart", "moss", "lake",
                                      "fern", "gray", "north", "wood", "snow", "reed"};

std::string poolName(int i) {
    constexpr int kFirstCount = std::size(kFirstNames);
    constexpr int kLastCount = std::size(kLastNames);
    return std::string(kFirstNames[i % kFirstCount]) + " " +
           kLastNames[(i / kFirstCount) % kLastCount] + " " +
           std::to_string(i);
}

void BM_PlanPkMemberResolution(benchmark::State& state) {
    std::vector<pluralkit::MemberCandidate> candidates;
    std::vector<pluralkit::PkMember> members;
    for (int i = 0; i < kMembers; ++i) {
        char pk[8];
        std::snprintf(pk, sizeof pk, "p%04d", i);
        pluralkit::MemberCandidate c;
        c.id = "member_" + std::to_string(i);
        c.name = poolName(i + kMembers);
        c.displayName = "Display " + std::to_string(i);
        c.pronouns = i % 3 == 0 ? "she/her" : "they/them";
        if (i % 2 == 0) c.pkId = pk;
        candidates.push_back(std::move(c));
        pluralkit::PkMember m;
        m.id = graph::PkId(pk);
        m.uuid = "0f3c2b8e-1111-4a2b-9c3d-" + std::string(8, '0') + std::string(pk + 1);
        m.name = i % 10 == 1   ? poolName(i + kMembers)
                 : i % 10 == 3 ? kFirstNames[i % std::size(kFirstNames)]
                               : poolName(i);
        m.pronouns = "they/them";
        members.push_back(std::move(m));
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pluralkit::planPkMemberResolution(candidates, members, "abcde"));
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
}

// ---- The import form of 5,000 members and 20,000 switches --------------------------------

constexpr int kSwitches = 20'000;

std::string memberShortId(int i) {
    char id[8];
    std::snprintf(id, sizeof id, "m%04d", i);
    return id;
}

// Switches as PluralKit lists them: newest first, one to three fronters each, a minute apart.
const std::string& switchesAnswer() {
    static const std::string text = [] {
        Json list = Json::array();
        const int64_t newest = 1'700'000'000'000;
        for (int i = 0; i < kSwitches; ++i) {
            Json members = Json::array();
            for (int k = 0; k <= i % 3; ++k) {
                members.push_back(memberShortId((i * 7 + k) % kMembers));
            }
            const std::string id = "0f3c2b8e-2222-4a2b-9c3d-" + std::to_string(100000000000 + i);
            list.push_back(Json{{"id", id},
                                {"timestamp", pluralkit::pkTimeText(pluralkit::pkTimeFromMillis(
                                                  newest - int64_t{i} * 60'000))},
                                {"members", std::move(members)}});
        }
        return list.dump();
    }();
    return text;
}

struct DecodedPull {
    std::vector<pluralkit::PkMember> members;
    std::vector<pluralkit::PkSwitch> switches;
};

DecodedPull decodePull() {
    DecodedPull out;
    const Json members = parseJson(membersAnswer());
    out.members.reserve(members.size());
    for (const Json& item : members) out.members.push_back(pluralkit::PkMember::fromJson(item));
    const Json switches = parseJson(switchesAnswer());
    out.switches.reserve(switches.size());
    for (const Json& item : switches) out.switches.push_back(pluralkit::PkSwitch::fromJson(item));
    return out;
}

int64_t pullBytes() {
    return static_cast<int64_t>(membersAnswer().size() + switchesAnswer().size());
}

void BM_DecodePullAnswers(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decodePull());
    state.SetBytesProcessed(state.iterations() * pullBytes());
}

// The local side: 5,000 members, the even ones carrying their PluralKit member's UUID and id;
// the review's decisions link those and create the rest.
void BM_BuildPkImportForm(benchmark::State& state) {
    const DecodedPull pull = decodePull();
    std::vector<graph::GraphNode> local;
    pluralkit::PkMemberDecisions decisions;
    for (int i = 0; i < kMembers; ++i) {
        const pluralkit::PkMember& m = pull.members[i];
        Json props{{"name", "Local " + std::to_string(i)}, {"tambrelId", "t-" + std::to_string(i)}};
        const std::string key = pluralkit::pkMemberKey(m.id.compact(), m.uuid);
        pluralkit::PkMemberDecision d{key, pluralkit::PkMemberResolutionAction::CreateLocal, {}};
        if (i % 2 == 0) {
            props["pkId"] = m.id.compact();
            props["pkUuid"] = m.uuid;
            d.action = pluralkit::PkMemberResolutionAction::LinkExact;
            d.localMemberId = "member_" + std::to_string(i);
        }
        local.emplace_back("member_" + std::to_string(i), graph::NodeType::Member,
                           std::move(props));
        decisions.emplace(key, std::move(d));
    }
    pluralkit::PkSwitch fronters = pull.switches.front();
    for (auto _ : state) {
        const pluralkit::PkLocalMembers index = pluralkit::PkLocalMembers::of(local);
        const pluralkit::PkMemberImport form =
            pluralkit::pkMemberImportEntries(pull.members, decisions, true, index);
        const auto current = pluralkit::pkCurrentFrontMemberIds(fronters, form.references, true);
        benchmark::DoNotOptimize(
            pluralkit::pkSwitchesToFrontHistory(pull.switches, form.references, current, true));
        benchmark::DoNotOptimize(form);
    }
    state.SetBytesProcessed(state.iterations() * pullBytes());
}


// ---- The full pull, from the loopback fake --------------------------------------------------

// The fake PluralKit server holding the pull's system, members and switches (built once). It
// lives and answers on a thread of its own, as PluralKit answers from elsewhere: the longest
// steps of the UI thread are the application's alone.
tambrel::testing::FakePluralKitServer& pullServer() {
    static tambrel::testing::FakePluralKitServer* server = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("fake PluralKit"));
        thread->start();
        auto* home = new QObject;
        home->moveToThread(thread);
        tambrel::testing::FakePluralKitServer* made = nullptr;
        QMetaObject::invokeMethod(
            home,
            [&made] {
                auto* s = new tambrel::testing::FakePluralKitServer();
                s->setToken("bench-token", "abcde");
                s->addSystem(Json{{"id", "abcde"},
                                  {"uuid", "0f3c2b8e-0000-4a2b-9c3d-000000000000"},
                                  {"name", "Bench"},
                                  {"created", "2021-01-01T00:00:00Z"}});
                for (Json& m : parseJson(membersAnswer())) s->addMember(std::move(m));
                std::vector<Json> switches;
                for (Json& sw : parseJson(switchesAnswer())) switches.push_back(std::move(sw));
                s->addSwitches(std::move(switches));
                s->setSettings(Json{{"member_default_private", false}});
                made = s;
            },
            Qt::BlockingQueuedConnection);
        return made;
    }();
    return *server;
}

// One device with no system yet, its PluralKit clients pointed at the fake.
struct PullDevice {
    PullDevice() {
        prefs.open();
        keystore = std::make_shared<systems::testing::FakeKeystore>();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(dir.path() + "/identities.json"))),
            pluralkit::pkConnectionLookupOverride(),
            pluralkit::pkSnapshotSupportDirectoryProvider.overrideWithValue(dir.path()),
            pluralkit::pkClientMakerProvider.overrideWithValue(
                pluralkit::PkClientMaker([](const std::string& t) {
                    return std::make_unique<pluralkit::PkApiClient>(
                        t, std::make_unique<PlatformHttpClient>(), pullServer().baseUrl());
                }))});
        secrets = online::installIntegrationSecrets(*container, keyring);
    }
    ~PullDevice() {
        container.reset();
        prefs.flush();
    }
    const pluralkit::PkSyncReviewPayload* review() {
        return dynamic_cast<const pluralkit::PkSyncReviewPayload*>(
            container->read(systems::syncNotifierProvider).review.get());
    }

    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    systems::testing::RecordingFiles files;
    std::shared_ptr<systems::testing::FakeKeystore> keystore;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
};

// Runs the task with the UI thread's loop turning each millisecond; the longest stretch without
// a turn goes to `held`.
void runMeasured(QCoro::Task<void> task, bench::Held& held) {
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&held] { held.mark(); });
    tick.start();
    held.start();
    auto finishing = [](QCoro::Task<void> t, bench::Held* h) -> QCoro::Task<void> {
        co_await std::move(t);
        h->mark();
        h->done = true;
    }(std::move(task), &held);
    while (!held.done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// The pull, then the review sheet opened over the window as the integrations page opens it.
QCoro::Task<void> pullAndOpenReview(PullDevice* device, QWidget* window,
                                    QPointer<pluralkit::ui::StagedReviewSheet>* sheet) {
    co_await pluralkit::pkSyncRun(*device->container, "bench-token", PkImportOptions{},
                                  std::nullopt, true);
    const auto* shown = device->review();
    if (!shown) throw StateError(QStringLiteral("the pull did not wait for its review"));
    auto opening = pluralkit::ui::openStagedReviewSheet(
        window, shown->plan, shown->summary, QStringLiteral("Nothing merges until you apply."),
        QStringLiteral("Review PluralKit sync"));
    *sheet = co_await std::move(opening);
}

// Listing the 5,000 members from the fake: the longest step the UI thread takes for it (the
// answer is decoded on a worker; goal: no step over 16 ms).
void BM_ListMembersFromFake(benchmark::State& state) {
    (void)pullServer();
    pluralkit::PkApiClient client("bench-token", std::make_unique<PlatformHttpClient>(),
                                  pullServer().baseUrl());
    double longest = 0;
    size_t listed = 0;
    for (auto _ : state) {
        bench::Held held;
        runMeasured(
            [](pluralkit::PkApiClient* c, size_t* count) -> QCoro::Task<void> {
                auto listing = c->listMembers();
                *count = (co_await std::move(listing)).size();
            }(&client, &listed),
            held);
        longest = std::max(longest, held.longestMs);
    }
    if (listed != size_t{kMembers}) state.SkipWithError("the list is not whole");
    state.counters["longest_ui_step_ms"] = longest;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * membersAnswer().size()));
}

void BM_FullPullToOpenReview(benchmark::State& state) {
    (void)pullServer();
    double longest = 0;
    double longestWall = 0;
    // The UI thread's CPU time over all pulls, from the press to the open sheet.
    double uiCpuMs = 0;
    // The window the pull is started from.
    QWidget window;
    window.resize(900, 900);
    window.show();
    bool open = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_unique<PullDevice>();
        QPointer<pluralkit::ui::StagedReviewSheet> sheet;
        state.ResumeTiming();
        bench::Held held;
        const double cpuBefore = bench::Held::cpuMs();
        runMeasured(pullAndOpenReview(device.get(), &window, &sheet), held);
        QCoreApplication::processEvents();
        state.PauseTiming();
        uiCpuMs += bench::Held::cpuMs() - cpuBefore;
        longest = std::max(longest, held.longestMs);
        longestWall = std::max(longestWall, held.longestWallMs);
        open = open && sheet && sheet->isVisible();
        delete sheet.data();
        device.reset();
        state.ResumeTiming();
    }
    if (!open) state.SkipWithError("the review sheet did not open");
    state.counters["longest_ui_step_ms"] = longest;
    state.counters["longest_ui_step_wall_ms"] = longestWall;
    state.counters["ui_cpu_ms_per_pull"] =
        state.iterations() > 0 ? uiCpuMs / static_cast<double>(state.iterations()) : 0.0;
}

void BM_ApplyPull(benchmark::State& state) {
    (void)pullServer();
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto device = std::make_unique<PullDevice>();
        tambrel::testing::runTask(pluralkit::pkSyncRun(*device->container, "bench-token",
                                                       PkImportOptions{}, std::nullopt, true));
        const auto decisions = pluralkit::defaultPkMemberDecisions(device->review()->plan);
        state.ResumeTiming();
        bench::Held held;
        runMeasured(pluralkit::applyPendingPkSync(*device->container, decisions,
                                                  {"members", "system", "frontHistory",
                                                   "currentFront"}),
                    held);
        state.PauseTiming();
        longest = std::max(longest, held.longestMs);
        if (device->container->read(systems::syncNotifierProvider).kind !=
            systems::SyncJobKind::SyncCompleted) {
            state.SkipWithError("the apply did not complete");
        }
        device.reset();
        state.ResumeTiming();
    }
    state.counters["longest_ui_step_ms"] = longest;
    state.SetBytesProcessed(state.iterations() * pullBytes());
}

// The same store built straight from the same answers: the import document and the importer,
// without the network, the connection, the carry-over or the save.
void BM_BuildPullStoreDirectly(benchmark::State& state) {
    const DecodedPull pull = decodePull();
    const pluralkit::PkSystem system = pluralkit::PkSystem::fromJson(
        Json{{"id", "abcde"}, {"uuid", "0f3c2b8e-0000-4a2b-9c3d-000000000000"}, {"name", "Bench"}});
    PullDevice device;
    graph::DeviceIdentity& ids = *device.container->read(systems::deviceIdentityProvider);
    for (auto _ : state) {
        const pluralkit::PkMemberImport form = pluralkit::pkMemberImportEntries(
            pull.members, {}, false, pluralkit::PkLocalMembers{});
        Json document = Json::object();
        document["users"] =
            Json::array({pluralkit::pkSystemUserEntry(system, std::nullopt, "abcde", true)});
        Json members = Json::array();
        for (const Json& e : form.entries) members.push_back(e);
        document["members"] = std::move(members);
        Json history = Json::array();
        for (Json& e : pluralkit::pkSwitchesToFrontHistory(pull.switches, form.references, {},
                                                          false)) {
            history.push_back(std::move(e));
        }
        document["frontHistory"] = std::move(history);
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        importing::SpShapedImporter importer(store, ids, device.clock);
        importing::SpImportOptions options;
        options.source = graph::AtomProvenance::PkApi;
        (void)tambrel::testing::runTask(
            importer.importSpShapedDocument(std::move(document), std::move(options)));
        benchmark::DoNotOptimize(store->nodeCount());
    }
    state.SetBytesProcessed(state.iterations() * pullBytes());
}

BENCHMARK(BM_FrontSyncIdlePass)->ArgName("front_written")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLatestAtomAndLiveFront)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdoptOnePkSwitch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_AdoptPkFrontOverLocalFront)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FrontServiceSwitch)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemberSyncUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemberSyncBurstOf50Changed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanPkMemberResolution)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePullAnswers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPkImportForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListMembersFromFake)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FullPullToOpenReview)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ApplyPull)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildPullStoreDirectly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Member sync gives the event loop turns: it needs one; the review sheet needs widgets.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Decoding may take twice the plain parse at most: a rate at least half the parse's.
    return tambrel::bench::run_with_goals(
        argc, argv,
        {{"members decoded vs plain parse", "BM_DecodeMembers", "BM_PlainParse", 1.0, 0.5},
         // An idle pass may take twice the read of the latest atom and the live front.
         {"idle front sync pass vs live front read", "BM_FrontSyncIdlePass/front_written:0",
          "BM_ReadLatestAtomAndLiveFront", 1.0, 0.5},
         {"pass after a front write vs live front read", "BM_FrontSyncIdlePass/front_written:1",
          "BM_ReadLatestAtomAndLiveFront", 1.0, 0.5},
         // Adopting a PluralKit switch costs no more than the front service's own switch.
         {"adopt one PluralKit switch vs own switch", "BM_AdoptOnePkSwitch/iterations:5",
          "BM_FrontServiceSwitch/iterations:5", 1.0, 1.0},
         // So does taking PluralKit's front over the local one.
         {"adopt PluralKit's front over the local one vs own switch",
          "BM_AdoptPkFrontOverLocalFront/iterations:5", "BM_FrontServiceSwitch/iterations:5", 1.0,
          1.0},
         // The import form of a pull may take twice decoding its answers.
         {"import form vs decoding the pull's answers", "BM_BuildPkImportForm",
          "BM_DecodePullAnswers", 1.0, 0.5},
         // The apply may take twice building the same store straight from its document.
         {"pull apply vs building its store directly", "BM_ApplyPull/iterations:3",
          "BM_BuildPullStoreDirectly/iterations:3", 1.0, 0.5},
         // A sync of unchanged members may take twice decoding PluralKit's answer.
         {"unchanged member sync vs decoding", "BM_MemberSyncUnchanged", "BM_DecodeMembers", 1.0,
          0.5}});
}
