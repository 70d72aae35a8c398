/*
 * Drives EmbeddedServerHost from outside, over real sockets on loopback: start, status, stop,
 * restart, port choice, device names, advertising and browsing. The fixture gives each test a
 * temporary folder for stores and a host that is built on the first call to host(), so options
 * reach the server only through that first call. Requests travel over HTTP and WebSocket clients,
 * signed with the fixture's test system. The two-server test builds its own hosts inside a private
 * network instead.
 */
#include "lurren_embed/embedded_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "lan_server/lan_test_client.h"
#include "lurren_embed/private_network_test_util.h"
#include "wtp_server/session_test_util.h"

namespace tambrel::lurren_embed {
namespace {

using lan_server::testing::HttpClient;
using lan_server::testing::WsClient;
using wtp_server::testing::path_of;
namespace wt = wtp_server::testing;

// A socket holding a port on 127.0.0.1 (listening for TCP, bound for UDP).
class HeldPort {
public:
    // With `wanted` 0 the system picks a free port; any other value asks for exactly that one.
    explicit HeldPort(int type, uint16_t wanted = 0) : m_fd(::socket(AF_INET, type, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(wanted);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only a stream socket listens, as datagram sockets have no listen step. Tests that depend
        // on the port being held must check `ok`, because a failed bind does not throw.
        ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             (type != SOCK_STREAM || ::listen(m_fd, 1) == 0);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        // The address was overwritten by getsockname, so this is the port really bound, also when
        // 0 was asked for.
        this->port = ntohs(address.sin_port);
    }
    // The port is given up at the end of the scope. PortSelection uses this to learn a free number
    // and then let the server have it.
    ~HeldPort() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    bool ok = false;
    uint16_t port = 0;

private:
    int m_fd;
};

class EmbeddedServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/tambrel-lan-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        system = std::make_unique<wt::TestSystem>(wt::owned_system(31));
        // The writer holds a pointer into `system`, which must therefore stay alive and unreplaced
        // while the writer is in use.
        writer.namespaceKey = &system->namespaceKey;
        writer.subspace = system->ss();
        writer.writeCapability = system->write_cap();
        writer.readCapability = system->read_cap();
    }
    void TearDown() override {
        // The host goes first: its destructor stops the server and joins its threads, so no server
        // is still using the stores when their folder is deleted.
        m_host.reset();
        std::filesystem::remove_all(m_dir);
    }

    // Keeps tests off the real network and independent of the machine: loopback only,
    // system-chosen ports and a fixed address list. Two I/O threads are the least with which two
    // connections can be seen on different threads.
    static EmbeddedServerOptions test_options() {
        EmbeddedServerOptions options;
        options.bindAddress = "127.0.0.1";
        options.defaultPort = 0;
        options.ioThreads = 2;
        options.blockingThreads = 4;
        // The bytes C0 A8 01 07 are 192.168.1.7. StartStatusStop expects this address in the URL
        // although the listener is bound to loopback, which shows that URLs come from this list
        // and not from the bind address.
        options.listAddresses = [] {
            return base::Result<std::vector<Ipv4>>(std::vector<Ipv4>{0xC0A80107});
        };
        // Advertising tests bring their own; this port is never announced on.
        options.mdns.interfaces = {0x7F000001};
        options.mdns.port = 9;
        return options;
    }

    // The options count only when no host exists yet; later calls ignore them and return the same
    // host. A test that needs other options midway must reset m_host first.
    EmbeddedServerHost& host(EmbeddedServerOptions options = test_options()) {
        if (!m_host) m_host = std::make_unique<EmbeddedServerHost>(std::move(options));
        return *m_host;
    }

    std::string folder(const std::string& name = "store") const { return m_dir + "/" + name; }

    // A failed start is recorded but does not end the test, since ASSERT macros need a void
    // function. The caller then goes on with a default LanServerInfo.
    LanServerInfo start(const std::string& dir, const std::string& name = "Den PC") {
        auto info = host().start_embedded_server(dir, 0, name, false);
        EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().text);
        return info.ok() ? *info : LanServerInfo{};
    }

    std::string m_dir;
    // Null until host() is first called, and again after a reset.
    std::unique_ptr<EmbeddedServerHost> m_host;
    std::unique_ptr<wt::TestSystem> system;
    lan_server::testing::WtpWriter writer;
};

TEST_F(EmbeddedServerTest, StartStatusStop) {
    EXPECT_FALSE(host().lan_server_status());
    // Neither "a" nor "a/b" exists yet, so this also covers the creation of nested folders.
    const LanServerInfo info = start(folder("a/b"));
    EXPECT_NE(info.port, 0);
    EXPECT_EQ(info.urls,
              std::vector<std::string>{"ws://192.168.1.7:" + std::to_string(info.port) + "/wtp"});
    // Two hex digits for each byte of a 32-byte public key.
    EXPECT_EQ(info.public_key_hex.size(), 64u);
    EXPECT_EQ(info.device_name, "Den PC");
    EXPECT_FALSE(info.mdns_error);
    EXPECT_EQ(host().lan_server_status(), info);
    EXPECT_EQ(std::filesystem::file_size(folder("a/b") + "/server.key"), 32u);
    EXPECT_TRUE(std::filesystem::exists(folder("a/b") + "/store.ndjson"));
    HttpClient health(info.port);
    auto answer = health.request(boost::beast::http::verb::get, "/health", {});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(base::to_string(answer->body), "ok");
    host().stop_lan_server();
    EXPECT_FALSE(host().lan_server_status());
    // A second stop finds nothing running and must simply return.
    host().stop_lan_server();
    // The listening socket is gone too, so a fresh client on the old port gets no answer.
    EXPECT_FALSE(HttpClient(info.port).request(boost::beast::http::verb::get, "/health", {}).ok());
}

TEST_F(EmbeddedServerTest, SecondStartWhileRunning) {
    const LanServerInfo info = start(folder());
    // The trailing slash, the spaces round the name and the explicit port all come down to the
    // values already in use, so this counts as the same start and returns the running server's
    // info.
    auto same = host().start_embedded_server(folder() + "/", info.port, "  Den PC ", false);
    ASSERT_TRUE(same.ok()) << same.error().text;
    EXPECT_EQ(*same, info);
    struct Case {
        std::string dir;
        uint16_t port;
        std::string name;
        bool advertise;
        std::string mentions;
    };
    // Each case changes one argument and expects the error to name it. Port 0 is no difference,
    // whatever port the server got, which is why the other three rows can pass it.
    const Case cases[] = {
        {folder("other"), 0, "Den PC", false, "store folder"},
        {folder(), 1, "Den PC", false, "port"},
        {folder(), 0, "Attic", false, "device name \"Den PC\" (asked for \"Attic\")"},
        {folder(), 0, "Den PC", true, "advertising off (asked for on)"},
    };
    for (const auto& c : cases) {
        auto refused = host().start_embedded_server(c.dir, c.port, c.name, c.advertise);
        ASSERT_FALSE(refused.ok()) << c.mentions;
        EXPECT_NE(refused.error().text.find(c.mentions), std::string::npos) << refused.error().text;
    }
    // The refusal comes before the other folder is touched, so no empty store is left behind.
    EXPECT_FALSE(std::filesystem::exists(folder("other")));
    EXPECT_EQ(host().lan_server_status(), info);
}

TEST_F(EmbeddedServerTest, EverythingSurvivesARestart) {
    const LanServerInfo first = start(folder());
    // A short payload, a longer one of 5000 bytes and an empty one, each written once over either
    // transport.
    const std::vector<std::pair<std::string, base::Bytes>> items = {
        {"one", base::to_bytes("first payload")}, {"two", base::Bytes(5000, 0x22)}, {"three", {}}};
    {
        WsClient ws;
        ASSERT_TRUE(ws.connect(first.port).ok());
        ASSERT_TRUE(ws.prove(system->subspaceKey).ok());
        HttpClient http(first.port);
        ASSERT_TRUE(http.open(system->subspaceKey).ok());
        // One counter serves both transports, so no request id repeats: the WebSocket puts take 1,
        // 3 and 5, the HTTP puts 2, 4 and 6.
        uint64_t id = 1;
        for (const auto& [name, payload] : items) {
            auto viaWs = ws.call(writer.put(id++, path_of({"ws", name}), 7, payload));
            ASSERT_TRUE(viaWs.ok());
            EXPECT_EQ(wt::decode_response_put(*viaWs)->status,
                      wtp_server::WtpResponsePutStatus::Yay);
            auto viaHttp = http.call(writer.put(id++, path_of({"http", name}), 7, payload));
            ASSERT_TRUE(viaHttp.ok());
            EXPECT_EQ(wt::decode_response_put(*viaHttp)->status,
                      wtp_server::WtpResponsePutStatus::Yay);
        }
        // Both clients are still connected here, so the stop has to end live connections and not
        // just close the listener.
        host().stop_lan_server();
        // Stopping ended the WebSocket session too.
        EXPECT_TRUE(ws.closed_by_server());
    }
    const LanServerInfo second = start(folder());
    // The key comes from the folder's server.key, so peers that remember this device still
    // recognise it after a restart.
    EXPECT_EQ(second.public_key_hex, first.public_key_hex);
    WsClient ws;
    ASSERT_TRUE(ws.connect(second.port).ok());
    ASSERT_TRUE(ws.prove(system->subspaceKey).ok());
    HttpClient http(second.port);
    ASSERT_TRUE(http.open(system->subspaceKey).ok());
    for (int transport = 0; transport < 2; ++transport) {
        const uint64_t id = 100 + transport;
        auto listed = transport == 0 ? ws.dripdrop(writer.listing(id, 2), id)
                                     : http.dripdrop(writer.listing(id, 2), id);
        ASSERT_TRUE(listed.ok()) << listed.error().text;
        // Three items under "ws" and three under "http" make six entries. Both transports must
        // list all of them, because they share one store.
        ASSERT_EQ(listed->entries.size(), items.size() * 2);
        for (const auto& entry : listed->entries) {
            for (const auto& [name, payload] : items) {
                // The first path component is the transport and the second the item's name, so
                // each item matches two entries.
                if (entry.path[1] != name) continue;
                EXPECT_EQ(entry.payloadLength, payload.size());
                // An absent payload is compared as empty, so item "three" passes whether its
                // payload is missing or present with no bytes.
                EXPECT_EQ(entry.payload.value_or(base::Bytes{}), payload) << name;
            }
        }
    }
    auto got = http.call(writer.get(200, path_of({"ws", "two"})));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(wt::decode_response_get(*got)->payload, items[1].second);
}

// A listing answered from memory is served where its connection's bytes arrived: every request
// of one connection on the one thread that connection was given, and a second connection on the
// other thread, so that no request waits for a hand-over between the server's threads.
TEST_F(EmbeddedServerTest, EachConnectionIsServedOnOneThreadOfItsOwn) {
    // The table reads its clock on the thread that serves a request: that thread is noted.
    struct Seen {
        std::mutex mutex;
        std::set<std::thread::id> threads;  // guarded by mutex
        // Atomic because the server's threads read it while the test thread switches it.
        std::atomic<bool> noting{false};
    };
    // Shared with the clock function, which the host keeps until TearDown, after this test's local
    // variables are gone.
    auto seen = std::make_shared<Seen>();
    EmbeddedServerOptions options = test_options();
    options.server.http.monotonicNow = [seen] {
        // Readings outside a listing call, such as those made while a session opens, must not
        // count as serving a request.
        if (seen->noting) {
            std::lock_guard lock(seen->mutex);
            seen->threads.insert(std::this_thread::get_id());
        }
        return std::chrono::steady_clock::now().time_since_epoch();
    };
    // This has to be the first use of host(); start() below would otherwise build one with the
    // default options.
    host(std::move(options));
    const LanServerInfo info = start(folder());
    std::vector<std::unique_ptr<HttpClient>> clients;
    for (int c = 0; c < 2; ++c) {
        clients.push_back(std::make_unique<HttpClient>(info.port));
        ASSERT_TRUE(clients.back()->open(system->subspaceKey).ok());
    }
    std::vector<std::set<std::thread::id>> servedOn(clients.size());
    uint64_t id = 1;
    // The clients take turns for many rounds, so that a request which only sometimes moves to
    // another thread would still show up as a second id.
    for (int round = 0; round < 40; ++round) {
        for (size_t c = 0; c < clients.size(); ++c) {
            {
                std::lock_guard lock(seen->mutex);
                // Cleared before each call, so that the ids noted belong to this client alone.
                seen->threads.clear();
            }
            seen->noting = true;
            auto listed = clients[c]->call(writer.listing(id++, std::nullopt));
            seen->noting = false;
            ASSERT_TRUE(listed.ok()) << listed.error().text;
            std::lock_guard lock(seen->mutex);
            servedOn[c].insert(seen->threads.begin(), seen->threads.end());
        }
    }
    // Exactly one id means that the clock was read at least once and on the same thread in all 40
    // rounds.
    ASSERT_EQ(servedOn[0].size(), 1u);
    ASSERT_EQ(servedOn[1].size(), 1u);
    EXPECT_NE(*servedOn[0].begin(), *servedOn[1].begin());
}

TEST_F(EmbeddedServerTest, BadKeyFailsTheStartAndIsKept) {
    std::filesystem::create_directories(folder());
    // One byte short of a valid key.
    std::ofstream(folder() + "/server.key", std::ios::binary) << std::string(31, 'k');
    auto started = host().start_embedded_server(folder(), 0, "x", false);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text, "server.key must be exactly 32 bytes, got 31");
    // The start must not replace or extend a key it cannot use, as that would silently change the
    // device's identity.
    EXPECT_EQ(std::filesystem::file_size(folder() + "/server.key"), 31u);
    EXPECT_FALSE(host().lan_server_status());
    // Stopping after a failed start must be harmless.
    host().stop_lan_server();
}

TEST_F(EmbeddedServerTest, PortSelection) {
    // The preferred port when it is free, then a system port while it is taken.
    uint16_t preferred = 0;
    {
        // Finds a number that is free right now; the probe closes at the end of this block so that
        // the server can bind it.
        HeldPort probe(SOCK_STREAM);
        preferred = probe.port;
    }
    EmbeddedServerOptions options = test_options();
    options.defaultPort = preferred;
    const LanServerInfo onPreferred = [&] {
        auto info = host(options).start_embedded_server(folder(), 0, "x", false);
        EXPECT_TRUE(info.ok());
        return info.ok() ? *info : LanServerInfo{};
    }();
    EXPECT_EQ(onPreferred.port, preferred);
    host().stop_lan_server();

    // Takes the port that the stopped server has just released, and holds it to the end of the
    // test.
    HeldPort taken(SOCK_STREAM, preferred);
    ASSERT_TRUE(taken.ok);
    auto fallback = host().start_embedded_server(folder(), 0, "x", false);
    ASSERT_TRUE(fallback.ok()) << fallback.error().text;
    EXPECT_NE(fallback->port, preferred);
    host().stop_lan_server();

    // A port asked for by number gets no fallback: the same conflict that the start above avoided
    // is now an error.
    auto explicitTaken = host().start_embedded_server(folder(), preferred, "x", false);
    ASSERT_FALSE(explicitTaken.ok());
    EXPECT_EQ(explicitTaken.error().text, "Address already in use");
    EXPECT_FALSE(host().lan_server_status());
}

TEST_F(EmbeddedServerTest, DeviceNamesAndLoopbackUrl) {
    EmbeddedServerOptions options = test_options();
    options.listAddresses = [] {
        return base::Result<std::vector<Ipv4>>(usable_lan_addresses({0x7F000001, 0xA9FE0304}));
    };
    auto blank = host(options).start_embedded_server(folder(), 0, "   ", false);
    ASSERT_TRUE(blank.ok());
    EXPECT_EQ(blank->device_name, "Tambrel");
    EXPECT_EQ(blank->urls,
              std::vector<std::string>{"ws://127.0.0.1:" + std::to_string(blank->port) + "/wtp"});
    host().stop_lan_server();
    struct Case {
        const char* given;
        const char* reported;
    };
    // White space beyond ASCII too: a name typed with a no-break or an ideographic space.
    for (const Case& c : {Case{" \tDen  PC \n", "Den  PC"},
                          Case{"\xC2\xA0"
                               "Den PC\xE2\x80\x83",
                               "Den PC"},
                          Case{"\xE3\x80\x80", "Tambrel"}}) {
        // A running server would refuse the next name as a difference, so each round begins
        // stopped.
        host().stop_lan_server();
        auto started = host().start_embedded_server(folder(), 0, c.given, false);
        ASSERT_TRUE(started.ok());
        EXPECT_EQ(started->device_name, c.reported) << c.given;
    }
}

TEST_F(EmbeddedServerTest, FailedAdvertisementsDoNotFailTheStart) {
    // Occupies the port that the responder needs, so creating it fails while the server itself
    // starts normally.
    HeldPort mdnsPort(SOCK_DGRAM);
    ASSERT_TRUE(mdnsPort.ok);
    EmbeddedServerOptions options = test_options();
    options.mdns.port = mdnsPort.port;
    auto noResponder = host(options).start_embedded_server(folder(), 0, "Den PC", true);
    ASSERT_TRUE(noResponder.ok());
    ASSERT_TRUE(noResponder->mdns_error);
    EXPECT_EQ(*noResponder->mdns_error,
              "mDNS responder could not be created: mDNS socket: Address already in use");
    EXPECT_EQ(host().lan_server_status(), *noResponder);
    host().stop_lan_server();

    // The mDNS port is fixed when the host is built, so the second half needs a new host.
    m_host.reset();
    options.mdns.port = lurren_embed::testing::detail::free_udp_port();
    // The 253 name bytes and 3 more in the same TXT entry make 256, one over the limit, so a name
    // of 252 bytes would be the longest to fit.
    auto longName = host(options).start_embedded_server(folder(), 0, std::string(253, 'n'), true);
    ASSERT_TRUE(longName.ok());
    ASSERT_TRUE(longName->mdns_error);
    EXPECT_EQ(*longName->mdns_error,
              "mDNS service could not be registered: TXT entry of 256 bytes is longer than 255 "
              "bytes");
    host().stop_lan_server();
}

TEST_F(EmbeddedServerTest, TwoServersFindEachOtherByMdns) {
    const auto network = lurren_embed::testing::run_in_private_network(
        [&](const lurren_embed::testing::PrivateNetwork& net) {
            EmbeddedServerOptions options = test_options();
            options.mdns = net.mdns;
            // No LAN addresses, so both servers give out loopback URLs that can be reached inside
            // the private network.
            options.listAddresses = [] {
                return base::Result<std::vector<Ipv4>>(std::vector<Ipv4>{});
            };
            // Two servers need two hosts, as one host runs at most one server.
            EmbeddedServerHost alpha(options);
            EmbeddedServerHost beta(options);
            auto a = alpha.start_embedded_server(folder("alpha"), 0, "Alpha", true);
            auto b = beta.start_embedded_server(folder("beta"), 0, "Beta Room", true);
            ASSERT_TRUE(a.ok() && b.ok());
            ASSERT_FALSE(a->mdns_error) << *a->mdns_error;
            ASSERT_FALSE(b->mdns_error) << *b->mdns_error;

            auto seenByAlpha = alpha.browse_lan_peers_blocking(1500);
            ASSERT_TRUE(seenByAlpha.ok()) << seenByAlpha.error().text;
            // Two servers are advertising, but a browse leaves out the host's own.
            ASSERT_EQ(seenByAlpha->size(), 1u);
            const LanPeer& peer = seenByAlpha->front();
            EXPECT_EQ(peer.device_name, "Beta Room");
            EXPECT_EQ(peer.public_key_hex, b->public_key_hex);
            EXPECT_EQ(peer.urls, std::vector<std::string>{
                                     "ws://127.0.0.1:" + std::to_string(b->port) + "/wtp"});
            auto seenByBeta = beta.browse_lan_peers_blocking(1500);
            ASSERT_TRUE(seenByBeta.ok());
            ASSERT_EQ(seenByBeta->size(), 1u);
            EXPECT_EQ(seenByBeta->front().public_key_hex, a->public_key_hex);

            // The URL found leads to the other server.
            WsClient ws;
            ASSERT_TRUE(ws.connect(b->port).ok());
            // The server speaks first: a message arrives although the client has sent nothing.
            EXPECT_TRUE(ws.receive().ok());

            // A stopped server is no longer found; with its own server stopped, a browse
            // excludes nothing.
            beta.stop_lan_server();
            // Beta has withdrawn its advertisement and alpha's own is left out, so nothing
            // remains.
            auto afterStop = alpha.browse_lan_peers_blocking(1000);
            ASSERT_TRUE(afterStop.ok());
            EXPECT_TRUE(afterStop->empty());
            alpha.stop_lan_server();
            // A browse needs no running server, and a duration of zero is accepted.
            auto nothingRuns = beta.browse_lan_peers_blocking(0);
            EXPECT_TRUE(nothingRuns.ok());
        });
    // Looked at only after the run, which is what finds out whether multicast works on this
    // machine.
    if (!network.unusable.empty())
        GTEST_SKIP() << "multicast does not work here: " << network.unusable;
    RecordProperty("private_network_namespace", network.ownNamespace ? "yes" : "no (loopback)");
}

}  // namespace
}  // namespace tambrel::lurren_embed
