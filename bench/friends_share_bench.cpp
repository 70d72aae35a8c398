// Sharing with friends when nothing changed: 5,000 members, 200 spaces and 10 active friends.
// Every friend's rows are built and compared with what was last uploaded, and nothing is sent.
// The goal is at most twice the time of computing the digests of the same rows alone (each
// friend's rows, as the comparison needs them), measured in the same run. A second run changes
// one member and checks that exactly its row and the index go to each friend.

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "bridge/native_client.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "keys/willow_keystore.h"
#include "lan_bench_support.h"
#include "ratio_report.h"
#include "sharing/friends_controller.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace {

using namespace tambrel;
using tambrel::testing::runTask;

constexpr int kMembers = 5000;
constexpr int kSpaces = 200;
constexpr int kFriends = 10;

// The result depends on nothing but the arguments, so the same number and description give an
// equal row again. Every third member has a display name: 6 has one, 7 has none.
Json memberProps(int i, const std::string& desc) {
    Json p = Json::object();
    p["name"] = "Member number " + std::to_string(i);
    if (i % 3 == 0) p["displayName"] = "Shown name " + std::to_string(i);
    p["pronouns"] = "they/them";
    p["avatarUrl"] = "https://cdn.example.test/avatars/" + std::to_string(i) + ".png";
    p["desc"] = desc;
    p["color"] = "#3a7bd5";
    p["friendVisible"] = true;
    return p;
}

// The offset gives all 5,000 ids six digits, from member_100000 to member_104999, so sorting them
// as text also sorts them by number.
std::string memberId(int i) { return "member_" + std::to_string(100000 + i); }

// The system published once to every friend; the puts answer yes without reaching the server,
// so the set-up costs only the sealing, and the benchmark counts what would be sent.
struct ShareFixture {
    // The steps build on each other: the port goes into the server URL, the minted address names
    // the preferences key of the friend list, and the graph and the friends must be complete
    // before the share at the end. That share does the first upload, against which the benchmarks'
    // later shares are compared.
    ShareFixture() {
        port = tambrel::bench::startBenchLanServer(native, folder);
        prefs.open();
        keystore = std::make_shared<keys::WillowKeystore>(secure);
        friendKeys = std::make_shared<keys::WillowKeystore>(friendSecure);
        address = runTask(keystore->mintOwnedAddress());
        friends = std::make_shared<sharing::FriendsPrefsStore>(*prefs);
        graph = std::make_shared<graph::InMemoryGraphStore>();
        graph->upsertNode(graph::GraphNode("sys", graph::NodeType::System,
                                           Json{{"username", "Bench system"}}));
        for (int i = 0; i < kMembers; ++i) {
            graph->upsertNode(graph::GraphNode(memberId(i), graph::NodeType::Member,
                                               memberProps(i, "A member of the bench.")));
        }
        // One running front with three members gives the front row something to carry. It began
        // 323,045,006 ms, a little under four days, before the time set on the fixture's clock.
        graph::FrontEvent live;
        live.id = "front_1";
        live.memberIds = {memberId(1), memberId(2), memberId(3)};
        live.start = graph::instantFromEpochMs(1'767'000'000'000);
        live.isLive = true;
        graph->upsertNode(graph::frontEventToNode(live));
        for (int i = 0; i < kSpaces; ++i) {
            // Every fourth space is a hangout, 50 of the 200, and the others are public. The
            // creation times lie one millisecond apart, so no two spaces share one.
            graph->upsertNode(graph::GraphNode(
                "space_" + std::to_string(1000 + i), graph::NodeType::Space,
                Json{{"title", "Space " + std::to_string(i)},
                     {"kind", "chat"},
                     {"visibility", i % 4 == 0 ? "hangout" : "public"},
                     {"sharedWithFriends", true},
                     {"createdAt", 1'767'000'000'000 + i}}));
        }
        Json list = Json::array();
        for (int i = 0; i < kFriends; ++i) {
            // The friends' addresses come from a second keystore with its own storage, which
            // leaves the system's keystore with the system's address alone.
            const willow::WillowAddress f = runTask(friendKeys->mintOwnedAddress());
            list.push_back(Json{{"id", "friend_" + std::to_string(i)},
                                {"address", f.key()},
                                {"subspaceHex", base::to_hex(f.subspaceId)},
                                {"label", "Friend " + std::to_string(i)},
                                {"state", "active"},
                                {"addedAt", 1}});
        }
        // The list is written straight into the preferences under the key for this namespace,
        // where loadFriends finds it. It has to be there before the first share, or there would be
        // no active friends to send to.
        runTask(prefs->setString(sharing::FriendsPrefsStore::friendsKey(address.namespace_hex()),
                                 list.dump()));

        sharing::FriendsService::Parts parts;
        parts.keystore = keystore;
        parts.store = friends;
        parts.serverUrl = "ws://127.0.0.1:" + std::to_string(port) + "/wtp";
        parts.clock = &clock;
        // This stands in for the upload. It ignores the session and the request, counts the call
        // and reports success, so the service sees the row as stored.
        parts.put = [this](std::shared_ptr<sync::wtp::WtpSession>,
                           sync::wtp::WtpPutRequest) -> QCoro::Task<sync::wtp::WtpPutResponse> {
            ++puts;
            co_return sync::wtp::WtpPutResponse{sync::wtp::WtpResponsePutStatus::Yay};
        };
        // Sessions, unlike puts, are real: this connects to the LAN server and runs the handshake.
        // The count lets the unchanged benchmark see whether a share opened a connection at all.
        parts.openSession =
            [this](willow::WillowAddress a,
                   std::string url) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            ++sessions;
            auto connecting = sync::wtp::openWtpWebSocketTransport(url);
            auto transport = co_await std::move(connecting);
            // The signing callback holds its own reference to the keystore, so it doesn't depend
            // on the fixture or on this coroutine's frame, which is gone once the session has been
            // returned.
            std::shared_ptr<keys::WillowKeystore> k = keystore;
            auto session = sync::wtp::WtpSession::create(
                transport,
                [k](willow::WillowAddress w, base::Bytes m) {
                    return k->signAsSubspace(w, std::move(m));
                },
                systemClock());
            auto shaking = session->handshake(a);
            (void)co_await std::move(shaking);
            // The session is remembered here so that the destructor can close it while the server
            // is still running.
            open.push_back(session);
            co_return session;
        };
        service = std::make_shared<sharing::FriendsService>(std::move(parts));
        sharing::FriendsController::Parts controllerParts;
        // These callbacks capture the fixture itself, so the controller must not outlive it. The
        // graph callback ignores the address it is given, because the fixture has one system.
        controllerParts.service = [this] { return service; };
        controllerParts.activeAddress = [this] { return std::optional(address); };
        controllerParts.storeFor = [this](const willow::WillowAddress&) { return graph; };
        controllerParts.friendsStore = [this] { return friends; };
        controllerParts.clock = &clock;
        controller = sharing::FriendsController::create(std::move(controllerParts));
        share();
    }
    // The order matters. The controller goes first so that no further share can start, then the
    // open sessions are closed while the server can still answer, then the service is released,
    // and the server is stopped last.
    ~ShareFixture() {
        controller.reset();
        for (const auto& s : open) runTask(s->close());
        service.reset();
        runTask(native.nativeStopLanServer());
    }

    // Runs one complete share and returns when it is done. The wrapper turns it into a task with a
    // value and takes the controller as a parameter, so the coroutine's frame keeps its own
    // reference while it runs.
    void share() {
        auto run = [](std::shared_ptr<sharing::FriendsController> c) -> QCoro::Task<bool> {
            auto sharing = c->shareWithFriends();
            co_await std::move(sharing);
            co_return true;
        };
        (void)tambrel::bench::onLoop(run(controller));
    }

    // Each friend's rows of every category, as the comparison sees them.
    std::vector<sharing::BucketRow> rowsOfAllFriends() const {
        std::vector<sharing::BucketRow> out;
        const std::vector<graph::Member> members = sharing::membersOf(*graph);
        const std::vector<sharing::PrivacyAudience> audiences = sharing::audiencesOf(graph.get());
        sharing::SpaceInputs spaces;
        spaces.spaces = sharing::spacesOf(*graph);
        spaces.messagesBySpace = sharing::messagesBySpaceOf(*graph, spaces.spaces);
        spaces.ownSubspaceHex = base::to_hex(address.subspaceId);
        spaces.activeFriends = friends->loadFriends(address.namespace_hex());
        spaces.audiences = audiences;
        // The rows are built again for every friend, even where they come out equal, because a
        // share has to compare them friend by friend. Of the four kinds, the space rows are the
        // ones built with the friend as an input.
        for (const sharing::FriendRecord& f : spaces.activeFriends) {
            // All friends are taken to see the first audience, so the list of audiences must not
            // be empty.
            const sharing::PrivacyAudience& audience = audiences.front();
            out.push_back(sharing::buildProfileRow(*sharing::sharedProfileOf(*graph)));
            out.push_back(
                sharing::buildFrontRow(sharing::frontInputsOf(*graph, members), audience));
            for (sharing::BucketRow& row : sharing::buildMemberRows(members, audience)) {
                out.push_back(std::move(row));
            }
            for (sharing::BucketRow& row : sharing::buildSpaceRows(spaces, audience, f)) {
                out.push_back(std::move(row));
            }
        }
        return out;
    }

    bridge::NativeClient native;
    QTemporaryDir folder;
    uint16_t port = 0;
    MemorySecureStorage secure;
    MemorySecureStorage friendSecure;
    // The service and the controller hold this clock by pointer, and the friends store is built on
    // the preferences below. Both are therefore declared before those objects and destroyed after
    // them.
    tambrel::testing::FakeClock clock{1'767'323'045'006};
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<keys::WillowKeystore> keystore;
    std::shared_ptr<keys::WillowKeystore> friendKeys;
    willow::WillowAddress address{};
    std::shared_ptr<sharing::FriendsPrefsStore> friends;
    std::shared_ptr<graph::InMemoryGraphStore> graph;
    std::shared_ptr<sharing::FriendsService> service;
    std::shared_ptr<sharing::FriendsController> controller;
    std::vector<std::shared_ptr<sync::wtp::WtpSession>> open;
    // Both counters include the set-up share, so the benchmarks compare differences and not
    // totals.
    int puts = 0;
    int sessions = 0;
};

std::unique_ptr<ShareFixture> g_fixture;
// The fixture is built on first use, before the timed loop of whichever benchmark runs first, and
// then shared. Changes made to its graph therefore carry over to later benchmarks.
ShareFixture& fixture() {
    if (!g_fixture) g_fixture = std::make_unique<ShareFixture>();
    return *g_fixture;
}

// Both runs are counted in the bytes of the rows' canonical records, so the ratio of their rates
// is the ratio of their times.
size_t rowBytes() {
    // The sum is taken once and then kept, so the changing description of member 7 doesn't shift
    // the number between benchmarks.
    static const size_t bytes = [] {
        size_t n = 0;
        for (const sharing::BucketRow& row : fixture().rowsOfAllFriends()) {
            n += row.data.dump().size() + row.id.size();
        }
        return n;
    }();
    return bytes;
}

void BM_RowDigestsAlone(benchmark::State& state) {
    // The rows are built before the loop, so what is timed is the digests and not the building of
    // the rows.
    const std::vector<sharing::BucketRow> rows = fixture().rowsOfAllFriends();
    for (auto _ : state) {
        for (const sharing::BucketRow& row : rows) {
            std::string digest = sharing::rowDigest(row);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rowBytes()));
}
BENCHMARK(BM_RowDigestsAlone)->Unit(benchmark::kMillisecond);

void BM_ShareUnchanged(benchmark::State& state) {
    ShareFixture& f = fixture();
    // The earlier totals are noted here. A share that merely opened a session, without putting a
    // row, also counts as a failure below.
    const int puts = f.puts;
    const int sessions = f.sessions;
    for (auto _ : state) {
        f.share();
    }
    if (f.puts != puts || f.sessions != sessions) {
        state.SkipWithError("an unchanged share uploaded something");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rowBytes()));
}
BENCHMARK(BM_ShareUnchanged)->Unit(benchmark::kMillisecond);

// One member changes before each share: its row and the index go to each friend.
void BM_ShareOneChangedMember(benchmark::State& state) {
    ShareFixture& f = fixture();
    // The library may call this function several times while it looks for an iteration count. A
    // counter starting over at 1 could write the description that was uploaded last, and then no
    // row would be sent.
    static int round = 0;  // every change differs, across repetitions too
    for (auto _ : state) {
        state.PauseTiming();
        // The node replaces the one with the same id. Everything but its description stays as it
        // was, so the member's row is the one that differs.
        f.graph->upsertNode(graph::GraphNode(
            memberId(7), graph::NodeType::Member,
            memberProps(7, "Changed " + std::to_string(++round) + " times.")));
        const int before = f.puts;
        state.ResumeTiming();
        f.share();
        state.PauseTiming();
        // Ten friends with a member row and an index each make 20 puts. More would mean that
        // unchanged rows were sent too, fewer that a friend was left out.
        if (f.puts - before != 2 * kFriends) {
            state.SkipWithError("one changed member did not send one row and the index to each");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rowBytes()));
}
// Registered after the other two, since it leaves member 7 changed in the shared graph.
BENCHMARK(BM_ShareOneChangedMember)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int status = tambrel::bench::run_with_goals(
        argc, argv,
        {{"unchanged share vs the rows' digests", "BM_ShareUnchanged", "BM_RowDigestsAlone", 1.0,
          0.5}});
    // Closing the sessions and stopping the server run tasks on the event loop, so the fixture has
    // to go while the application object still exists. Left to static destruction, it would be
    // torn down after main had returned.
    g_fixture.reset();
    return status;
}
