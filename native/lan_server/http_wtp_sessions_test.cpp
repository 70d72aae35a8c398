#include "lan_server/http_wtp_sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/coding.h"
#include "base/log_sink.h"
#include "lan_server/http_transport_format.h"
#include "wtp_server/session_test_util.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::lan_server {
namespace {

using namespace std::chrono_literals;
using wtp_server::testing::path_of;
namespace wt = wtp_server::testing;

base::Bytes magic() {
    return base::Bytes(http_transport::kMagic.begin(), http_transport::kMagic.end());
}

// The sessions over the fixture's store, with a fake monotonic clock and session ids counted
// up from 1 (or repeated, to force a collision).
class HttpWtpSessionsTest : public wt::SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        system = std::make_unique<wt::TestSystem>(wt::owned_system(11));
        make_table(http_transport::kMaxSessions);
    }

    void make_table(size_t maxSessions) {
        HttpWtpSessionsOptions options;
        options.maxSessions = maxSessions;
        options.sessionOptions.heldMemory = heldMemory;
        options.monotonicNow = [this] { return clock; };
        options.randomFill = [this](std::span<uint8_t> out) {
            std::fill(out.begin(), out.end(), 0);
            const uint64_t id = repeatIds ? 1 : ++nextId;
            std::memcpy(out.data(), &id, sizeof id);
            return base::ok_status();
        };
        table = std::make_unique<HttpWtpSessions>(store, std::move(options));
    }

    HttpTransportResponse post(const base::Bytes& body) { return table->handle(body); }

    // Opens a session; returns its id.
    base::Bytes open() {
        const HttpTransportResponse r = post({});
        EXPECT_EQ(r.status, 200u);
        EXPECT_GE(r.body.size(), 20u);
        return base::Bytes(r.body.begin() + 4, r.body.begin() + 20);
    }

    base::Bytes frame(const base::Bytes& id, const base::Bytes& message) const {
        base::Bytes out = magic();
        out.insert(out.end(), id.begin(), id.end());
        out.insert(out.end(), message.begin(), message.end());
        return out;
    }

    // The setup message of an opening answer, for the challenge.
    static wtp_server::Challenge challenge_of(const HttpTransportResponse& opening) {
        wtp_server::Challenge c{};
        std::copy(opening.body.begin() + 21, opening.body.begin() + 37, c.begin());
        return c;
    }

    base::Bytes challenge_response_for(const wtp_server::Challenge& challenge) const {
        return wt::encode_challenge_response(system->subspaceKey.public_key(),
                                             system->subspaceKey.sign(challenge));
    }

    // An opened and verified session.
    base::Bytes verified() {
        const HttpTransportResponse opening = post({});
        const base::Bytes id(opening.body.begin() + 4, opening.body.begin() + 20);
        EXPECT_EQ(post(frame(id, challenge_response_for(challenge_of(opening)))).status, 204u);
        return id;
    }

    base::Bytes get_many(uint64_t requestId, std::optional<uint8_t> options = std::nullopt) const {
        wtp_server::RequestGetMany r;
        r.requestId = requestId;
        r.query.namespaceId = system->ns();
        r.query.capability = system->read_cap();
        r.options = options;
        return wt::encode_request_get_many(r);
    }

    // A RequestGet of the fixture system's entry at `path`.
    base::Bytes get_of(uint64_t requestId, const wtp_server::WillowPath& path) const {
        wtp_server::RequestGet get;
        get.requestId = requestId;
        get.namespaceId = system->ns();
        get.subspaceId = system->ss();
        get.path = path;
        get.capability = system->read_cap();
        return wt::encode_request_get(get);
    }

    // The status of a RequestPut answer; nope for anything that is not one.
    static wtp_server::WtpResponsePutStatus put_status_of(const HttpTransportResponse& r) {
        auto decoded = wt::decode_response_put(r.body);
        return r.status == 200 && decoded.ok() ? decoded->status
                                               : wtp_server::WtpResponsePutStatus::Nope;
    }

    std::chrono::nanoseconds clock{1000s};
    // Shared by the table's sessions; the table makes its own when null.
    std::shared_ptr<wtp_server::HeldMemory> heldMemory;
    uint64_t nextId = 0;
    bool repeatIds = false;
    std::unique_ptr<wt::TestSystem> system;
    std::unique_ptr<HttpWtpSessions> table;
};

TEST_F(HttpWtpSessionsTest, Openings) {
    const HttpTransportResponse plain = post({});
    EXPECT_EQ(plain.status, 200u);
    EXPECT_EQ(plain.contentType, "application/octet-stream");
    ASSERT_EQ(plain.body.size(), 50u);
    EXPECT_EQ(base::to_hex(base::ByteView(plain.body).first(4)), "57544831");
    EXPECT_EQ(plain.body[20], 0);  // ServerSetupMessage tag
    EXPECT_EQ(base::to_hex(base::ByteView(plain.body).last(3)), "444401");

    const base::Bytes openingFrame(http_transport::kOpeningFrame.begin(),
                                   http_transport::kOpeningFrame.end());
    const HttpTransportResponse hr = post(openingFrame);
    ASSERT_EQ(hr.body.size(), 53u);
    EXPECT_EQ(base::to_hex(base::ByteView(hr.body).last(6)), "444401485201");
    EXPECT_EQ(table->size(), 2u);
}

TEST_F(HttpWtpSessionsTest, StatusTable) {
    const base::Bytes id = open();
    base::Bytes almostOpening(http_transport::kOpeningFrame.begin(),
                              http_transport::kOpeningFrame.end());
    almostOpening.back() = 0x02;
    base::Bytes badMagic = frame(id, {16});
    badMagic[0] = 'X';
    struct Case {
        const char* name;
        base::Bytes body;
        unsigned status;
    };
    const Case cases[] = {
        {"a 23-byte body that is not the opening frame is a frame for the zero id", almostOpening,
         410},
        {"20 bytes", base::Bytes(20, 1), 400},
        {"1 byte", base::Bytes(1, 0), 400},
        {"21 bytes without the magic", badMagic, 400},
        {"an unknown session", frame(base::Bytes(16, 0xEE), {1}), 410},
        {"a request before the challenge response", frame(id, get_many(1)), 400},
        {"a challenge response with a bad signature",
         frame(id, wt::encode_challenge_response(system->subspaceKey.public_key(), {})), 401},
    };
    for (const auto& c : cases) {
        const HttpTransportResponse r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name;
        EXPECT_TRUE(r.contentType.empty()) << c.name;
    }
}

// Every refusal answers with its status and leaves a line in the server's log: the first of each
// kind at once, the repeats as one count when the table ends, never a byte of the request.
TEST_F(HttpWtpSessionsTest, RefusalsAreLoggedOnceByKind) {
    static std::vector<std::string> lines;
    lines.clear();
    base::set_log_callback([](int, const char* line, void*) { lines.emplace_back(line); }, nullptr);
    struct Reset {
        ~Reset() { base::set_log_callback(nullptr, nullptr); }
    } reset;

    const base::Bytes fresh = open();
    const base::Bytes id = verified();
    ASSERT_EQ(post(frame(id, get_many(1))).status, 200u);
    const base::Bytes otherChallenge = challenge_response_for(wtp_server::Challenge{});
    struct Case {
        const char* name;
        base::Bytes body;
        unsigned status;
        const char* line;  // null: a kind logged before
    };
    const Case cases[] = {
        {"too short", base::Bytes(20, 1), 400, "[lan] refused: 400: malformed transport frame"},
        {"too short again", base::Bytes(1, 0), 400, nullptr},
        {"unknown session", frame(base::Bytes(16, 0xEE), {1}), 410,
         "[lan] refused: 410: unknown session (never opened, idle too long, or evicted)"},
        {"before the challenge response", frame(fresh, get_many(2)), 400,
         "[lan] refused: 400: request before the challenge response"},
        {"challenge response that does not verify",
         frame(fresh, wt::encode_challenge_response(system->subspaceKey.public_key(), {})), 401,
         "[lan] refused: 401: challenge response does not verify"},
        {"another challenge response", frame(id, otherChallenge), 400,
         "[lan] refused: 400: a different challenge response after the first"},
        {"no request id", frame(id, {wtp_server::kTagRequestGet}), 400,
         "[lan] refused: 400: message without a request id"},
        {"request id reused", frame(id, get_of(1, path_of({"a"}))), 409,
         "[lan] refused: 409: request id reused with other bytes"},
        {"a message the session refuses", frame(id, {0xEE, 7}), 400,
         "[lan] refused: 400: message refused by the session"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(c.body).status, c.status);
        if (c.line) expected.emplace_back(c.line);
        EXPECT_EQ(lines, expected);
    }

    heldMemory = std::make_shared<wtp_server::HeldMemory>(2 * kSessionHeldBytes);
    make_table(1);
    expected.emplace_back("[lan] refused 1 more times: 400: malformed transport frame");
    EXPECT_EQ(lines, expected);
    (void)open();
    (void)open();
    expected.emplace_back(
        "[lan] refused: session table full: the least recently seen session was evicted");
    EXPECT_EQ(lines, expected);
    make_table(3);
    (void)open();
    (void)open();
    EXPECT_EQ(post({}).status, 503u);
    expected.emplace_back("[lan] refused: 503: no room in the held memory for another session");
    EXPECT_EQ(lines, expected);
}

TEST_F(HttpWtpSessionsTest, Handshake) {
    const HttpTransportResponse opening = post({});
    const base::Bytes id(opening.body.begin() + 4, opening.body.begin() + 20);
    const base::Bytes response = challenge_response_for(challenge_of(opening));
    EXPECT_EQ(post(frame(id, response)).status, 204u);
    EXPECT_EQ(post(frame(id, response)).status, 204u);
    const wtp_server::Challenge other{};
    EXPECT_EQ(post(frame(id, challenge_response_for(other))).status, 400u);
    const HttpTransportResponse listed = post(frame(id, get_many(1)));
    EXPECT_EQ(listed.status, 200u);
    EXPECT_EQ(listed.contentType, "application/octet-stream");
    EXPECT_EQ(listed.body[0], wtp_server::kTagResponseGetMany);
}

TEST_F(HttpWtpSessionsTest, ReplayCache) {
    const base::Bytes id = verified();
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("one"));
    const HttpTransportResponse first = post(frame(id, get_many(5)));
    // The store changes; the replay still answers what the first run answered.
    store_entry(*system, system->ss(), path_of({"b"}), 1, base::to_bytes("two"));
    const HttpTransportResponse again = post(frame(id, get_many(5)));
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.body, first.body);
    EXPECT_NE(post(frame(id, get_many(6))).body.size(), first.body.size());
    // The same id with other bytes.
    EXPECT_EQ(post(frame(id, get_many(5, 1))).status, 409u);
    // An id used by a dripdrop, and a dripdrop under a replayed id.
    EXPECT_EQ(post(frame(id, get_many(7, 2))).status, 200u);
    EXPECT_EQ(post(frame(id, get_many(7))).status, 409u);
    EXPECT_EQ(post(frame(id, get_many(5, 2))).status, 409u);
    // A dripdrop sent again with the same bytes starts again; with other bytes it clashes.
    EXPECT_EQ(post(frame(id, get_many(7, 2))).status, 200u);
    EXPECT_EQ(post(frame(id, get_many(7, 3))).status, 409u);
}

TEST_F(HttpWtpSessionsTest, OldestRepliesAreEvicted) {
    const base::Bytes id = verified();
    (void)post(frame(id, get_many(1)));
    for (uint64_t i = 2; i <= 256; ++i) (void)post(frame(id, get_many(i)));
    // 256 replies cached: id 1 is still there.
    EXPECT_EQ(post(frame(id, get_many(1, 1))).status, 409u);
    (void)post(frame(id, get_many(257)));
    EXPECT_EQ(post(frame(id, get_many(1, 1))).status, 200u);
}

TEST_F(HttpWtpSessionsTest, ReplyTooLargeToCacheEmptiesTheCache) {
    const base::Bytes big(9 * 1024 * 1024, 0x33);
    store_entry(*system, system->ss(), path_of({"big"}), 1, big);
    const base::Bytes id = verified();
    EXPECT_EQ(post(frame(id, get_many(1))).status, 200u);
    wtp_server::RequestGet get;
    get.requestId = 2;
    get.namespaceId = system->ns();
    get.subspaceId = system->ss();
    get.path = path_of({"big"});
    get.capability = system->read_cap();
    const HttpTransportResponse large = post(frame(id, wt::encode_request_get(get)));
    EXPECT_EQ(large.status, 200u);
    EXPECT_GT(large.body.size(), 8388608u);
    // Neither the earlier reply nor the large one is cached any more.
    EXPECT_EQ(post(frame(id, get_many(1, 1))).status, 200u);
    get.payloadLimit = 1;
    EXPECT_EQ(post(frame(id, wt::encode_request_get(get))).status, 200u);
}

// One peer, many sessions, each reading a 300 kB payload: every reply goes to its session's
// replay cache, and together they would hold far more than the server's budget.
TEST_F(HttpWtpSessionsTest, ReplayCachesOfManySessionsStayWithinTheHeldMemory) {
    heldMemory = std::make_shared<wtp_server::HeldMemory>(4u << 20);
    make_table(http_transport::kMaxSessions);
    store_entry(*system, system->ss(), path_of({"p"}), 1, base::Bytes(300000, 0x5A));
    std::vector<base::Bytes> ids;
    base::Bytes firstAnswer;
    size_t answered = 0;
    for (int i = 0; i < 60; ++i) {
        ids.push_back(verified());
        const HttpTransportResponse r = post(frame(ids.back(), get_of(1, path_of({"p"}))));
        ASSERT_EQ(r.status, 200u);
        ASSERT_GT(r.body.size(), 300000u);
        if (firstAnswer.empty()) firstAnswer = r.body;
        answered += r.body.size();
        ASSERT_LE(heldMemory->held(), heldMemory->budget()) << i;
    }
    EXPECT_GT(answered, 4 * heldMemory->budget());
    EXPECT_LE(heldMemory->peak_held(), heldMemory->budget());
    EXPECT_GT(heldMemory->held(), heldMemory->budget() / 2);

    // The entry changes: a replay answers what was cached, a request run again the new entry.
    // The newest sessions still replay; the oldest had their replies evicted first.
    store_entry(*system, system->ss(), path_of({"p"}), 2, base::Bytes(300000, 0x6B));
    EXPECT_EQ(post(frame(ids.back(), get_of(1, path_of({"p"})))).body, firstAnswer);
    const HttpTransportResponse rerun = post(frame(ids.front(), get_of(1, path_of({"p"}))));
    EXPECT_EQ(rerun.status, 200u);
    EXPECT_NE(rerun.body, firstAnswer);
    EXPECT_LE(heldMemory->peak_held(), heldMemory->budget());
}

// Many sessions each staging the first half of a payload: the oldest uploads make room for the
// newer ones, so an old session must start again, while a recent one completes its payload.
TEST_F(HttpWtpSessionsTest, StagedUploadsOfManySessionsStayWithinTheHeldMemory) {
    heldMemory = std::make_shared<wtp_server::HeldMemory>(4u << 20);
    make_table(http_transport::kMaxSessions);
    const base::Bytes payload(2 * 131072, 0x7C);
    wtp_server::RequestPut put =
        signed_put(*system, system->ss(), path_of({"up"}), 1, payload, system->write_cap());
    wtp_server::RequestPut head = put;
    head.chunk.resize(131072);
    wtp_server::RequestPut tail = put;
    tail.requestId = 2;
    tail.chunkOffset = 131072;
    tail.chunk.assign(payload.begin() + 131072, payload.end());

    std::vector<base::Bytes> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back(verified());
        ASSERT_EQ(put_status_of(post(frame(ids.back(), wt::encode_request_put(head)))),
                  wtp_server::WtpResponsePutStatus::Yay)
            << i;
        ASSERT_LE(heldMemory->held(), heldMemory->budget()) << i;
    }
    EXPECT_GT(40 * head.chunk.size(), heldMemory->budget());
    EXPECT_LE(heldMemory->peak_held(), heldMemory->budget());
    EXPECT_GT(heldMemory->evictions(), 0u);

    EXPECT_EQ(put_status_of(post(frame(ids.front(), wt::encode_request_put(tail)))),
              wtp_server::WtpResponsePutStatus::Nope);
    EXPECT_EQ(put_status_of(post(frame(ids.back(), wt::encode_request_put(tail)))),
              wtp_server::WtpResponsePutStatus::Yay);
    auto stored =
        fileStore->fetch_entry(system->ns(), system->ss(),
                               willow_store::StorePath(path_of({"up"}).components().toVector()));
    ASSERT_TRUE(stored.ok() && stored->has_value());
    ASSERT_TRUE((*stored)->payload);
    EXPECT_EQ(*(*stored)->payload, payload);
}

// Sessions on threads of their own, each staging an upload and reading a payload into its
// replay cache, with a budget too small for all of them: they evict each other's items while
// they run, and the count stays within the budget.
TEST_F(HttpWtpSessionsTest, SessionsEvictEachOtherWhileTheyRun) {
    heldMemory = std::make_shared<wtp_server::HeldMemory>(1u << 20);
    make_table(http_transport::kMaxSessions);
    store_entry(*system, system->ss(), path_of({"p"}), 1, base::Bytes(100000, 0x5A));
    const wtp_server::RequestPut put =
        signed_put(*system, system->ss(), path_of({"up"}), 1, base::Bytes(4 * 65536, 0x7C),
                   system->write_cap());
    constexpr size_t kSessions = 8;
    std::vector<base::Bytes> ids;
    for (size_t i = 0; i < kSessions; ++i) ids.push_back(verified());

    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (size_t i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] {
            for (uint64_t round = 0; round < 20; ++round) {
                wtp_server::RequestPut head = put;
                head.requestId = 2 * round + 1;
                head.chunk.resize(131072);
                const auto staged =
                    put_status_of(post(frame(ids[i], wt::encode_request_put(head))));
                if (staged != wtp_server::WtpResponsePutStatus::Yay) ++failures;
                if (post(frame(ids[i], get_of(2 * round + 2, path_of({"p"})))).status != 200) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(heldMemory->evictions(), 0u);
    EXPECT_LE(heldMemory->peak_held(), heldMemory->budget());
    table.reset();
    EXPECT_EQ(heldMemory->held(), 0u);
}

TEST_F(HttpWtpSessionsTest, DripdropAnswer) {
    store_entry(*system, system->ss(), path_of({"a"}), 1, base::to_bytes("one"));
    const base::Bytes id = verified();
    HttpTransportResponse r = post(frame(id, get_many(16384, 2)));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.contentType, "application/x-tambrel-dripdrop-v1");
    ASSERT_TRUE(r.stream);
    DripdropFrameResult entry = frame_http_response_body(*r.stream);
    ASSERT_TRUE(std::holds_alternative<base::Bytes>(entry));
    const auto& chunk = std::get<base::Bytes>(entry);
    EXPECT_EQ(base::decode_fixed32_be(chunk.data()), chunk.size() - 4);
    DripdropFrameResult finish = frame_http_response_body(*r.stream);
    ASSERT_TRUE(std::holds_alternative<base::Bytes>(finish));
    // A five-byte frame (tag, a three-byte id, the flags) goes out as nine bytes.
    EXPECT_EQ(base::to_hex(std::get<base::Bytes>(finish)), "000000051680800101");
    EXPECT_TRUE(std::holds_alternative<DripdropEnd>(frame_http_response_body(*r.stream)));
    // A malformed dripdrop request is a 400; a listing without the marker an ordinary answer.
    EXPECT_EQ(post(frame(id, {18, 1, 2})).status, 400u);
    EXPECT_EQ(post(frame(id, get_many(20))).contentType, "application/octet-stream");
}

TEST_F(HttpWtpSessionsTest, IdleSessionsAreSweptAtTheNextOpening) {
    const base::Bytes idle = open();
    const base::Bytes fresh = open();
    clock += 1800s;
    EXPECT_EQ(post(frame(fresh, {16})).status, 400u);  // renews fresh; idle is at exactly 1800 s
    (void)open();
    EXPECT_EQ(post(frame(idle, {16})).status, 400u);  // exactly the timeout: kept
    clock += 1801s;
    // An hour without openings: still there.
    EXPECT_EQ(post(frame(idle, {16})).status, 400u);
    clock += 1801s;
    (void)open();
    EXPECT_EQ(post(frame(idle, {16})).status, 410u);
    EXPECT_EQ(post(frame(fresh, {16})).status, 410u);
    EXPECT_EQ(table->size(), 1u);
}

TEST_F(HttpWtpSessionsTest, FullTableEvictsTheLeastRecentlySeen) {
    std::vector<base::Bytes> ids;
    for (size_t i = 0; i < http_transport::kMaxSessions; ++i) {
        ids.push_back(open());
        clock += 1ms;
    }
    // The first one is seen again, so the second is now the least recently seen.
    EXPECT_EQ(post(frame(ids[0], {16})).status, 400u);
    clock += 1ms;
    (void)open();
    EXPECT_EQ(table->size(), http_transport::kMaxSessions);
    EXPECT_EQ(post(frame(ids[1], {16})).status, 410u);
    EXPECT_EQ(post(frame(ids[0], {16})).status, 400u);
    EXPECT_EQ(post(frame(ids[2], {16})).status, 400u);
}

// Every held session counts its own state in the held memory: an opening the memory has no room
// for is refused, and a session's share comes back when it is evicted or the table goes.
TEST_F(HttpWtpSessionsTest, HeldSessionsCountInTheHeldMemory) {
    heldMemory = std::make_shared<wtp_server::HeldMemory>(3 * kSessionHeldBytes);
    make_table(2);
    const base::Bytes first = open();
    EXPECT_EQ(heldMemory->held(), kSessionHeldBytes);
    (void)open();
    (void)open();  // evicts the first
    EXPECT_EQ(post(frame(first, {16})).status, 410u);
    EXPECT_EQ(heldMemory->held(), 2 * kSessionHeldBytes);

    make_table(http_transport::kMaxSessions);  // the old table's sessions give their share back
    EXPECT_EQ(heldMemory->held(), 0u);
    for (int i = 0; i < 3; ++i) (void)open();
    const HttpTransportResponse refused = post({});
    EXPECT_EQ(refused.status, 503u);
    EXPECT_TRUE(refused.body.empty());
    EXPECT_EQ(table->size(), 3u);
    EXPECT_EQ(heldMemory->held(), heldMemory->budget());
    EXPECT_LE(heldMemory->peak_held(), heldMemory->budget());
}

TEST_F(HttpWtpSessionsTest, DrawnIdAlreadyInTheTable) {
    repeatIds = true;
    (void)open();
    const HttpTransportResponse second = post({});
    EXPECT_EQ(second.status, 503u);
    EXPECT_TRUE(second.body.empty());
    EXPECT_EQ(table->size(), 1u);
}


// A request that waits for the store's disk holds no lock the session's other requests need; a
// retry of it meanwhile waits for its answer instead of running it again, and another request
// under its id is refused.
TEST_F(HttpWtpSessionsTest, RequestsOfOneSessionDoNotWaitForAnotherOnesWrite) {
    const base::Bytes id = verified();
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool arrived = false;
    bool released = false;
    store->beforePut = [&] {
        std::unique_lock lock(gateMutex);
        arrived = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return released; });
    };
    wtp_server::RequestPut put =
        signed_put(*system, system->ss(), path_of({"slow"}), 5, base::to_bytes("x"), system->write_cap());
    put.requestId = 1;
    const base::Bytes putFrame = frame(id, wt::encode_request_put(put));
    HttpTransportResponse first;
    std::thread writer([&] { first = post(putFrame); });
    {
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return arrived; });
    }
    // While the put waits for its write: a listing of the same session is answered, and another
    // request under the put's id is refused.
    EXPECT_EQ(post(frame(id, get_many(2))).status, 200u);
    wtp_server::RequestPut other = put;
    other.timestamp = 6;
    EXPECT_EQ(post(frame(id, wt::encode_request_put(other))).status, 409u);
    HttpTransportResponse retried;
    std::thread retry([&] { retried = post(putFrame); });
    {
        std::lock_guard lock(gateMutex);
        released = true;
        gateChanged.notify_all();
    }
    writer.join();
    retry.join();
    EXPECT_EQ(put_status_of(first), wtp_server::WtpResponsePutStatus::Yay);
    EXPECT_EQ(retried.status, 200u);
    EXPECT_EQ(retried.body, first.body);
    EXPECT_EQ(store->putCalls.load(), 1);
}

// The asynchronous form answers everything but a put before it returns; a put is answered once
// the store answers it, on the store's thread, and a retry meanwhile waits for that answer. The
// table keeps the request's bytes alive through the owner it was given.
TEST_F(HttpWtpSessionsTest, AsyncHandlingAnswersAPutWhenTheStoreDoes) {
    const base::Bytes id = verified();
    store->holdAsyncPuts = true;

    std::optional<HttpTransportResponse> listing;
    const auto listingFrame = std::make_shared<const base::Bytes>(frame(id, get_many(1)));
    table->handle_async(*listingFrame, listingFrame,
                        [&](HttpTransportResponse r) { listing = std::move(r); });
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->status, 200u);

    wtp_server::RequestPut put = signed_put(*system, system->ss(), path_of({"later"}), 5,
                                            base::to_bytes("x"), system->write_cap());
    put.requestId = 2;
    const base::Bytes putFrame = frame(id, wt::encode_request_put(put));
    std::mutex answerMutex;
    std::optional<HttpTransportResponse> answer;
    std::thread::id answeredOn;
    {
        auto owned = std::make_shared<const base::Bytes>(putFrame);
        table->handle_async(*owned, owned, [&](HttpTransportResponse r) {
            std::lock_guard lock(answerMutex);
            answer = std::move(r);
            answeredOn = std::this_thread::get_id();
        });
    }
    EXPECT_FALSE(answer.has_value());
    ASSERT_EQ(store->held_puts(), 1u);
    HttpTransportResponse retried;
    std::thread retry([&] { retried = post(putFrame); });
    std::thread releaser([&] {
        // The retry is waiting for the running put (or has not started): either way it gets the
        // put's own answer, and the store sees one put.
        store->release_held_puts();
    });
    const std::thread::id releaserId = releaser.get_id();
    releaser.join();
    retry.join();
    std::lock_guard lock(answerMutex);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answeredOn, releaserId);
    EXPECT_EQ(put_status_of(*answer), wtp_server::WtpResponsePutStatus::Yay);
    EXPECT_EQ(retried.status, 200u);
    EXPECT_EQ(retried.body, answer->body);
    EXPECT_EQ(store->putCalls.load(), 1);
}

}  // namespace
}  // namespace tambrel::lan_server
