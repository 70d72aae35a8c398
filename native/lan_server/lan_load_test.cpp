// The load test of the LAN server (gtest name LanServerLoadTest.*): 16 WebSocket sessions and
// 200 HTTP sessions put entries and read them back concurrently over loopback for a bounded
// time (30 s; TAMBREL_LAN_LOAD_SECONDS shortens it), then every entry must be listed by a
// dripdrop and be there again after the store is reopened from its log. The latency
// percentiles are printed and recorded as test properties; nothing is asserted about them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lan_server/lan_server.h"
#include "lan_server/lan_test_client.h"
#include "willow_store/file_store.h"
#include "wtp_server/session_test_util.h"

namespace tambrel::lan_server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace wt = wtp_server::testing;

// Each session gets its own thread in the test, so these two counts add up to 216 concurrent
// clients.
constexpr int kWebSocketClients = 16;
constexpr int kHttpClients = 200;
// A bound on the entries each client writes, besides the time.
constexpr uint64_t kMaxPutsPerClient = 100000;

// A value outside 1 to 30 is not clamped but replaced by the default: "60", "0" and "abc" (strtol
// yields 0) all give 30 s, while "5" gives 5 s.
std::chrono::seconds load_duration() {
    if (const char* text = std::getenv("TAMBREL_LAN_LOAD_SECONDS")) {
        const long seconds = std::strtol(text, nullptr, 10);
        if (seconds > 0 && seconds <= 30) return std::chrono::seconds(seconds);
    }
    return 30s;
}

// Results shared by the client threads. Latencies and errors arrive in one batch per client, so
// the mutex is not taken between requests; puts is atomic because it is raised during the run.
struct Tally {
    std::mutex mutex;
    std::vector<double> latenciesMs;  // guarded by mutex
    std::vector<std::string> errors;  // guarded by mutex
    std::atomic<uint64_t> puts{0};

    void merge(std::vector<double>& latencies, std::vector<std::string>& failed) {
        std::lock_guard lock(mutex);
        latenciesMs.insert(latenciesMs.end(), latencies.begin(), latencies.end());
        errors.insert(errors.end(), failed.begin(), failed.end());
    }
};

// Sorts the caller's vector in place and picks one element without interpolating. With 5 values
// and p = 0.50 the product 2.5 truncates to index 2, the median; with 10 values and p = 0.99 it
// gives index 9, the largest. The min keeps p = 1.0 inside the vector, and an empty vector yields
// 0.
double percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * values.size()));
    return values[index];
}

// One client's loop: put an entry, read it back, compare, until the time is up.
template <typename Call>
void run_client(int client, const testing::WtpWriter& writer, Clock::time_point until, Tally& tally,
                Call call) {
    std::vector<double> latencies;
    std::vector<std::string> errors;
    // Seeding with the client number gives each client its own payload sequence, the same one on
    // every run.
    std::mt19937 rng(static_cast<uint32_t>(client));
    // Every request takes a fresh id within its session: round 0 uses 1 and 2, round 1 uses 3 and
    // 4.
    uint64_t id = 1;
    // The deadline is checked only between rounds, so a put that has started is still read back
    // after the time is up.
    for (uint64_t n = 0; n < kMaxPutsPerClient && Clock::now() < until && errors.empty(); ++n) {
        // Client number and round make each path unique, as in load/3/4 for the fifth round of
        // client 3. No put replaces an earlier entry, which is what lets the test compare entry
        // counts with the number of puts.
        const auto path = wt::path_of({"load", std::to_string(client), std::to_string(n)});
        // Payload sizes run from 64 to 511 bytes.
        base::Bytes payload(64 + rng() % 448);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        auto timed = [&](const base::Bytes& message) {
            const auto start = Clock::now();
            auto answer = call(message);
            // The sample is stored before the answer is examined, so failed calls count in the
            // latencies too.
            latencies.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            return answer;
        };
        auto put = timed(writer.put(id++, path, 1000 + n, payload));
        if (!put.ok()) {
            errors.push_back("client " + std::to_string(client) + " put: " + put.error().text);
            break;
        }
        auto putStatus = wt::decode_response_put(*put);
        if (!putStatus.ok() || putStatus->status != wtp_server::WtpResponsePutStatus::Yay) {
            errors.push_back("client " + std::to_string(client) + " put refused");
            break;
        }
        // Counted only after the server accepted the put, and before the read, so an entry whose
        // read-back fails is still expected in the listing and the log.
        tally.puts.fetch_add(1);
        auto got = timed(writer.get(id++, path));
        if (!got.ok()) {
            errors.push_back("client " + std::to_string(client) + " get: " + got.error().text);
            break;
        }
        auto decoded = wt::decode_response_get(*got);
        if (!decoded.ok() || decoded->payload != payload) {
            // No break is needed here: the loop condition sees the non-empty errors and ends the
            // run.
            errors.push_back("client " + std::to_string(client) + " read back another payload");
        }
    }
    tally.merge(latencies, errors);
}

TEST(LanServerLoadTest, SixteenWebSocketAndTwoHundredHttpSessions) {
    char pattern[] = "/tmp/tambrel-load-XXXXXX";
    // mkdtemp rewrites the X characters in place, so the directory name may be copied only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string logPath = dir + "/store.ndjson";

    boost::asio::io_context io;
    // Without the guard, io.run() would return at once in the threads below, because no work is
    // queued yet.
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> ioThreads;
    for (int i = 0; i < 4; ++i) ioThreads.emplace_back([&] { io.run(); });
    boost::asio::thread_pool blocking(16);

    uint64_t listed = 0;
    const auto system = wt::owned_system(41);
    // The writer keeps a pointer to the namespace key, so system has to outlive it. All client
    // threads share this one writer by const reference.
    testing::WtpWriter writer{&system.namespaceKey, system.ss(), system.write_cap(),
                              system.read_cap()};
    Tally tally;
    {
        // Store handle, server and clients are local to this block, so they are gone before the
        // log is opened a second time below.
        auto store = willow_store::persist_store_log(base::default_file_system(), logPath);
        ASSERT_TRUE(store.ok());
        LanServerOptions options;
        options.store = *store;
        // Port 0 lets the operating system choose a free port, which is read back through port()
        // after the start.
        auto bound = LanServer::bind(io, blocking, "127.0.0.1", 0, options);
        ASSERT_TRUE(bound.ok()) << bound.error().text;
        auto server = std::move(bound).value();
        server->start();
        const uint16_t port = server->port();

        // Every client connects and proves itself before the clock starts.
        std::vector<std::unique_ptr<testing::WsClient>> ws;
        for (int i = 0; i < kWebSocketClients; ++i) {
            ws.push_back(std::make_unique<testing::WsClient>());
            ASSERT_TRUE(ws.back()->connect(port, 30s).ok());
            ASSERT_TRUE(ws.back()->prove(system.subspaceKey).ok());
        }
        std::vector<std::unique_ptr<testing::HttpClient>> http;
        for (int i = 0; i < kHttpClients; ++i) {
            http.push_back(std::make_unique<testing::HttpClient>(port));
            auto opened = http.back()->open(system.subspaceKey);
            ASSERT_TRUE(opened.ok()) << opened.error().text;
        }

        // One deadline for all clients, taken after the last session is open, so the slow setup
        // does not use up load time.
        const auto until = Clock::now() + load_duration();
        std::vector<std::thread> clients;
        for (int i = 0; i < kWebSocketClients; ++i) {
            // The index is captured by value because the loop variable changes while the threads
            // run; everything captured by reference lives until the joins below.
            clients.emplace_back([&, i] {
                run_client(i, writer, until, tally, [&](const base::Bytes& m) {
                    return ws[static_cast<size_t>(i)]->call(m);
                });
            });
        }
        for (int i = 0; i < kHttpClients; ++i) {
            clients.emplace_back([&, i] {
                // The offset numbers the HTTP clients 16 to 215, keeping their paths and seeds
                // apart from those of WebSocket clients 0 to 15.
                run_client(kWebSocketClients + i, writer, until, tally, [&](const base::Bytes& m) {
                    return http[static_cast<size_t>(i)]->call(m);
                });
            });
        }
        // After the joins no thread touches the tally or the sessions, so the code below reads
        // them without the lock and reuses the first HTTP session.
        for (auto& t : clients) t.join();

        const auto listingStart = Clock::now();
        // 999999 goes to both calls and lies above the highest id a client loop can reach, 200000
        // (two for each of 100000 puts).
        auto dripdrop = http.front()->dripdrop_count(writer.listing(999999, 2), 999999);
        ASSERT_TRUE(dripdrop.ok()) << dripdrop.error().text;
        listed = *dripdrop;
        std::printf("LAN load: the dripdrop of every entry took %.1f s\n",
                    std::chrono::duration<double>(Clock::now() - listingStart).count());
        server->stop();
        EXPECT_TRUE(server->wait_stopped(10s));
    }

    // These failures are not fatal, so the count checks below still run and show whether entries
    // were lost as well.
    for (const auto& e : tally.errors) ADD_FAILURE() << e;
    EXPECT_EQ(listed, tally.puts.load());
    const auto reopenStart = Clock::now();
    auto reopened = willow_store::persist_store_log(base::default_file_system(), logPath);
    ASSERT_TRUE(reopened.ok());
    std::printf("LAN load: reopening the store took %.1f s\n",
                std::chrono::duration<double>(Clock::now() - reopenStart).count());
    // The directory was new, so the namespace read from the log should hold exactly the accepted
    // puts.
    EXPECT_EQ((*reopened)->list_namespace(system.ns())->size(), tally.puts.load());

    const double p50 = percentile(tally.latenciesMs, 0.50);
    const double p99 = percentile(tally.latenciesMs, 0.99);
    std::printf(
        "LAN load: %zu requests (%llu entries) from %d WebSocket and %d HTTP sessions; "
        "p50 %.2f ms, p99 %.2f ms\n",
        tally.latenciesMs.size(), static_cast<unsigned long long>(tally.puts.load()),
        kWebSocketClients, kHttpClients, p50, p99);
    ::testing::Test::RecordProperty("requests", std::to_string(tally.latenciesMs.size()));
    ::testing::Test::RecordProperty("p50_ms", std::to_string(p50));
    ::testing::Test::RecordProperty("p99_ms", std::to_string(p99));

    // Dropping the guard and stopping the context makes run() return in all four threads, which
    // can then be joined. The pool is joined next, and the directory is deleted only when both are
    // idle.
    work.reset();
    io.stop();
    for (auto& t : ioThreads) t.join();
    blocking.join();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tambrel::lan_server
