/*
 * Checks how LAN peers are probed, turned into sync targets and gathered by the scan notifier,
 * with no real browse of the network. A scripted backend hands out one browse result after
 * another, and a fake clock replaces the waits between attempts. The fixture overrides both
 * providers in a container, starts a scan through the notifier and reads the outcome back as
 * state. Scans are coroutines, so the Qt event loop has to turn and the clock has to move before
 * they can finish.
 */
#include "online/lan_discovery.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtNetwork/QTcpServer>
#include <deque>
#include <functional>
#include <map>

#include "bridge/native_errors.h"
#include "core/async/shared_result.h"
#include "systems/clock_provider.h"
#include "testing/canned_http_server.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Browses answer from a list (an empty list: nothing found); a null entry is a refusal.
class FakeBrowser final : public LanServerBackend {
public:
    QCoro::Task<void> ready() override {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // reaches the scan where it awaits ready(), not at the call.
        if (readyFails) {
            throw bridge::NativeLibraryError(
                "libtambrel_native.so: cannot open shared object file");
        }
        co_return;
    }
    QCoro::Task<LanServerInfo> start(LanServerStartArgs) override { co_return LanServerInfo{}; }
    QCoro::Task<void> stop() override { co_return; }
    std::optional<LanServerInfo> status() override {
        // With no key set there is no own server, so the scan has no announcement of its own to
        // leave out.
        if (ownKey.empty()) return std::nullopt;
        return LanServerInfo{1, {}, ownKey, "Me", {}};
    }
    QCoro::Task<std::vector<LanPeer>> browse(uint64_t ms) override {
        // Noted before the gate, so a test can see that a browse has begun while it is still held
        // back.
        browseMs.push_back(ms);
        if (gate) (void)co_await *gate;
        if (answers.empty()) co_return std::vector<LanPeer>{};
        // The entry is taken off the list before it is examined, so a refusal uses up one answer
        // just as a result does.
        auto next = answers.front();
        answers.pop_front();
        if (!next) throw bridge::NativeCallException("multicast unavailable");
        co_return *next;
    }

    std::string ownKey;
    bool readyFails = false;
    std::deque<std::optional<std::vector<LanPeer>>> answers;
    std::vector<uint64_t> browseMs;
    // Set: browses wait for it.
    std::shared_ptr<SharedResult<bool>> gate;
};

// Answers health probes by URL without any network: 200 for the listed ones, a refusal else.
class ListedHealth final : public HttpClient {
public:
    explicit ListedHealth(std::vector<std::string> healthy) : m_healthy(std::move(healthy)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // Noted before the lookup, so refused probes count too.
        asked.push_back(request.url);
        for (const auto& url : m_healthy) {
            if (url == request.url) co_return HttpResponse{200, {}, "ok"};
        }
        throw SocketError("connection refused");
    }
    std::vector<std::string> asked;

private:
    std::vector<std::string> m_healthy;
};

// Port 0 lets the system pick a free port; the listener closes when probe goes out of scope, which
// leaves a port number that nobody listens on.
uint16_t closedPort() {
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return static_cast<uint16_t>(probe.serverPort());
}

std::string wsUrl(uint16_t port) { return "ws://127.0.0.1:" + std::to_string(port) + "/wtp"; }
uint16_t portOf(const testing::CannedHttpServer& s) {
    return static_cast<uint16_t>(std::stoi(s.url("").substr(17)));
}

TEST(LanPeerProbe, KeepsOnlyTheAddressesThatAnswer) {
    // Private first by rank, yet only the carrier-grade NAT address answers.
    ListedHealth http({"http://100.64.1.2:41420/health"});
    LanPeer peer{"Desk", "k1", {"ws://192.168.1.9:41420/wtp", "ws://100.64.1.2:41420/wtp"}};
    LanPeer probed = runTask(probePeerUrls(http, peer));
    EXPECT_EQ(probed.urls, std::vector<std::string>{"ws://100.64.1.2:41420/wtp"});
    EXPECT_EQ(http.asked.size(), 2u);

    // When no address answers, the peer keeps all of them instead of ending up with an empty list.
    ListedHealth none({});
    EXPECT_EQ(runTask(probePeerUrls(none, peer)), peer);  // as announced

    // A lone address comes back without a probe: this client would refuse it, and its list of
    // questions stays empty.
    ListedHealth untouched({});
    LanPeer single{"Solo", "k2", {"ws://10.0.0.3:41420/wtp"}};
    EXPECT_EQ(runTask(probePeerUrls(untouched, single)), single);
    EXPECT_TRUE(untouched.asked.empty());
}

TEST(LanPeerTarget, BestAddressLabelledWithTheAnnouncedName) {
    // The link-local 169.254 address is listed first, yet the private one must be chosen, so rank
    // decides and not the order of the announcement.
    const LanPeer peer{"Desk", "k1", {"ws://169.254.1.1:1/wtp", "ws://192.168.1.9:1/wtp"}};
    EXPECT_EQ(syncTargetForPeer(peer), (SyncEndpoint{"ws://192.168.1.9:1/wtp", "Desk"}));
    EXPECT_EQ(syncTargetForPeer(LanPeer{"", "k", {"ws://10.0.0.1:1/wtp"}}).label, std::nullopt);
}

class LanScan : public ::testing::Test {
protected:
    LanScan()
        : container({lanServerBackendProvider.overrideWithValue(
                         std::static_pointer_cast<LanServerBackend>(browser)),
                     systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))}) {}

    LanPeerScanNotifier& scanner() { return container.notifier(lanPeerScanProvider); }
    LanDiscoveryState state() { return container.read(lanPeerScanProvider); }

    // Runs a scan to its end, moving the fake clock on whenever the scan waits for it.
    void drive(QCoro::Task<void> task) {
        // Set by the wrapper once the task has ended, which tells the loop when to stop pumping.
        bool done = false;
        auto wrap = [](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
            co_await std::move(t);
            *flag = true;
        };
        auto running = wrap(std::move(task), &done);
        // Each round gives the event loop 5 ms of real time and then moves the fake clock 100 ms,
        // so 1000 rounds cover up to 100 s of fake waiting. A scan that never ends fails the
        // assertion below instead of hanging the test.
        for (int i = 0; i < 1000 && !done; ++i) {
            QEventLoop loop;  // lets loopback sockets move as well as posted work
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            if (!done) clock.advance(100);
        }
        ASSERT_TRUE(done);
    }

    // Members are built in the order they are declared. The container's overrides take this
    // pointer and the clock's address, so both must stand above the container, which is then also
    // destroyed before them.
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    testing::FakeClock clock;
    state::Container container;
};

TEST_F(LanScan, DropsOwnAnnouncementAndProbesOnLoopback) {
    testing::CannedHttpServer healthy(kOk);
    testing::CannedHttpServer solo(kOk);
    const uint16_t dead = closedPort();
    browser->ownKey = "me";
    // "Me" carries the own key and must vanish although its address answers. "Desk" has one dead
    // and one live address and must keep just the live one.
    browser->answers.push_back(std::vector<LanPeer>{
        {"Me", "me", {wsUrl(portOf(healthy))}},
        {"Desk", "k1", {wsUrl(dead), wsUrl(portOf(healthy))}},
        {"Solo", "k2", {wsUrl(portOf(solo))}},
        {"Gone", "k3", {wsUrl(dead), wsUrl(closedPort())}},
    });
    drive(scanner().scan());
    const LanDiscoveryState s = state();
    EXPECT_FALSE(s.scanning);
    EXPECT_FALSE(s.error);
    ASSERT_EQ(s.peers.size(), 3u);
    EXPECT_EQ(s.peers[0].deviceName, "Desk");
    EXPECT_EQ(s.peers[0].urls, std::vector<std::string>{wsUrl(portOf(healthy))});
    EXPECT_EQ(s.peers[1].deviceName, "Solo");
    EXPECT_TRUE(solo.requests.empty());     // a single address is not probed
    EXPECT_EQ(s.peers[2].urls.size(), 2u);  // nothing answered: all kept
    // A single entry also proves that a first browse that finds peers is not followed by another
    // attempt.
    EXPECT_EQ(browser->browseMs, std::vector<uint64_t>{3000});
}

TEST_F(LanScan, AttemptsUntilPeersOrFourTimes) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::vector<LanPeer>>> answers;
        size_t browses;
        size_t peers;
        std::optional<std::string> error;
        bool libraryMissing = false;
    };
    const std::vector<LanPeer> one{{"Desk", "k1", {"ws://10.0.0.3:41420/wtp"}}};
    // An empty answer list makes each browse find nothing, hence four browses and no error in the
    // first case. Four refusals report an error, while three refusals and then an empty answer do
    // not. In the last case ready() throws, so no browse is made.
    const Case cases[] = {
        {"onlyThisDevice", {}, 4, 0, std::nullopt},
        {"failThenFound", {std::nullopt, one}, 2, 1, std::nullopt},
        {"allFail",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         4,
         0,
         kLanBrowseRefusedReason},
        {"failThenNothing",
         {std::nullopt, std::nullopt, std::nullopt, std::vector<LanPeer>{}},
         4,
         0,
         std::nullopt},
        // The system's words for a library it cannot open are for the log.
        {"libraryMissing", {}, 0, 0, kLanScanFailedReason, true},
    };
    // The cases share one notifier: the peer found by the second case must be gone after the
    // third, which expects none.
    for (const Case& c : cases) {
        browser->answers.assign(c.answers.begin(), c.answers.end());
        browser->readyFails = c.libraryMissing;
        browser->browseMs.clear();
        drive(scanner().scan());
        EXPECT_EQ(browser->browseMs.size(), c.browses) << c.name;
        EXPECT_EQ(state().peers.size(), c.peers) << c.name;
        EXPECT_EQ(state().error, c.error) << c.name;
        EXPECT_FALSE(state().scanning) << c.name;
    }
}

TEST_F(LanScan, NewerScanWins) {
    const std::vector<LanPeer> fresh{{"Fresh", "k9", {"ws://10.0.0.9:41420/wtp"}}};
    // The first scan takes the empty answer and the second takes the peer, whose single address
    // needs no probe.
    browser->answers = {std::vector<LanPeer>{}, fresh};
    bool firstDone = false;
    // The lambda is a temporary that is gone after this statement while its coroutine lives on, so
    // the notifier and the flag are passed as parameters and not captured.
    auto first = [](LanPeerScanNotifier& n, bool* done) -> QCoro::Task<void> {
        co_await n.scan();
        *done = true;
    }(scanner(), &firstDone);
    // The first scan found nothing and waits 1.2 s; the second finds a peer at once.
    QCoreApplication::processEvents();
    drive(scanner().scan());
    EXPECT_EQ(state().peers, fresh);
    // Lets the older scan run out: it must end without replacing the newer result and, as the
    // count below shows, without browsing again.
    drive(std::move(first));
    EXPECT_TRUE(firstDone);
    EXPECT_EQ(state().peers, fresh);
    EXPECT_EQ(browser->browseMs.size(), 2u);
}

// The window (and with it the container) closes while a browse runs: the scan ends without
// touching what the container held.
TEST(LanScanLifetime, AScanWhoseContainerWentEndsWithoutTouchingIt) {
    auto browser = std::make_shared<FakeBrowser>();
    browser->gate = std::make_shared<SharedResult<bool>>();
    browser->answers = {std::vector<LanPeer>{{"Peer", "k1", {"ws://10.0.0.9:41420/wtp"}}}};
    testing::FakeClock clock;
    // Held by pointer so that it can be destroyed in the middle of the test; the browser and the
    // clock stay alive in the test itself.
    auto container = std::make_unique<state::Container>(std::vector<state::Override>{
        lanServerBackendProvider.overrideWithValue(
            std::static_pointer_cast<LanServerBackend>(browser)),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    auto scanning = container->notifier(lanPeerScanProvider).scan();
    QCoreApplication::processEvents();
    // Makes sure that the scan is really suspended inside the browse before the container goes.
    ASSERT_EQ(browser->browseMs.size(), 1u);
    container.reset();
    // Resumes the browse with a peer in hand after the container is gone, the moment at which the
    // scan could still try to write its state.
    browser->gate->resolve(true);
    runTask(std::move(scanning));
}

}  // namespace
}  // namespace tambrel::online
