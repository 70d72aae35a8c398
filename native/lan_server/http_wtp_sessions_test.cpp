#include "lan_server/http_wtp_sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/coding.h"
#include "lan_server/http_transport_format.h"
#include "wtp_server/session_test_util.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::lan_server {
namespace {

using namespace std::chrono_literals;
using wtp_server::testing::pathOf;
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
        system = std::make_unique<wt::TestSystem>(wt::ownedSystem(11));
        makeTable(http_transport::kMaxSessions);
    }

    void makeTable(size_t maxSessions) {
        HttpWtpSessionsOptions options;
        options.maxSessions = maxSessions;
        options.sessionOptions.heldMemory = heldMemory;
        options.monotonicNow = [this] { return clock; };
        options.randomFill = [this](std::span<uint8_t> out) {
            std::fill(out.begin(), out.end(), 0);
            const uint64_t id = repeatIds ? 1 : ++nextId;
            std::memcpy(out.data(), &id, sizeof id);
            return base::okStatus();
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
    static wtp_server::Challenge challengeOf(const HttpTransportResponse& opening) {
        wtp_server::Challenge c{};
        std::copy(opening.body.begin() + 21, opening.body.begin() + 37, c.begin());
        return c;
    }

    base::Bytes challengeResponseFor(const wtp_server::Challenge& challenge) const {
        return wt::encodeChallengeResponse(system->subspaceKey.publicKey(),
                                           system->subspaceKey.sign(challenge));
    }

    // An opened and verified session.
    base::Bytes verified() {
        const HttpTransportResponse opening = post({});
        const base::Bytes id(opening.body.begin() + 4, opening.body.begin() + 20);
        EXPECT_EQ(post(frame(id, challengeResponseFor(challengeOf(opening)))).status, 204u);
        return id;
    }

    base::Bytes getMany(uint64_t requestId, std::optional<uint8_t> options = std::nullopt) const {
        wtp_server::RequestGetMany r;
        r.requestId = requestId;
        r.query.namespaceId = system->ns();
        r.query.capability = system->readCap();
        r.options = options;
        return wt::encodeRequestGetMany(r);
    }

    // A RequestGet of the fixture system's entry at `path`.
    base::Bytes getOf(uint64_t requestId, const wtp_server::WillowPath& path) const {
        wtp_server::RequestGet get;
        get.requestId = requestId;
        get.namespaceId = system->ns();
        get.subspaceId = system->ss();
        get.path = path;
        get.capability = system->readCap();
        return wt::encodeRequestGet(get);
    }

    // The status of a RequestPut answer; nope for anything that is not one.
    static wtp_server::WtpResponsePutStatus putStatusOf(const HttpTransportResponse& r) {
        auto decoded = wt::decodeResponsePut(r.body);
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
    EXPECT_EQ(base::toHex(base::ByteView(plain.body).first(4)), "57544831");
    EXPECT_EQ(plain.body[20], 0);  // ServerSetupMessage tag
    EXPECT_EQ(base::toHex(base::ByteView(plain.body).last(3)), "444401");

    const base::Bytes openingFrame(http_transport::kOpeningFrame.begin(),
                                   http_transport::kOpeningFrame.end());
    const HttpTransportResponse hr = post(openingFrame);
    ASSERT_EQ(hr.body.size(), 53u);
    EXPECT_EQ(base::toHex(base::ByteView(hr.body).last(6)), "444401485201");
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
        {"a request before the challenge response", frame(id, getMany(1)), 400},
        {"a challenge response with a bad signature",
         frame(id, wt::encodeChallengeResponse(system->subspaceKey.publicKey(), {})), 401},
    };
    for (const auto& c : cases) {
        const HttpTransportResponse r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.body.empty()) << c.name;
        EXPECT_TRUE(r.contentType.empty()) << c.name;
    }
}

TEST_F(HttpWtpSessionsTest, Handshake) {
    const HttpTransportResponse opening = post({});
    const base::Bytes id(opening.body.begin() + 4, opening.body.begin() + 20);
    const base::Bytes response = challengeResponseFor(challengeOf(opening));
    EXPECT_EQ(post(frame(id, response)).status, 204u);
    EXPECT_EQ(post(frame(id, response)).status, 204u);
    const wtp_server::Challenge other{};
    EXPECT_EQ(post(frame(id, challengeResponseFor(other))).status, 400u);
    const HttpTransportResponse listed = post(frame(id, getMany(1)));
    EXPECT_EQ(listed.status, 200u);
    EXPECT_EQ(listed.contentType, "application/octet-stream");
    EXPECT_EQ(listed.body[0], wtp_server::kTagResponseGetMany);
}

TEST_F(HttpWtpSessionsTest, ReplayCache) {
    const base::Bytes id = verified();
    storeEntry(*system, system->ss(), pathOf({"a"}), 1, base::toBytes("one"));
    const HttpTransportResponse first = post(frame(id, getMany(5)));
    // The store changes; the replay still answers what the first run answered.
    storeEntry(*system, system->ss(), pathOf({"b"}), 1, base::toBytes("two"));
    const HttpTransportResponse again = post(frame(id, getMany(5)));
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.body, first.body);
    EXPECT_NE(post(frame(id, getMany(6))).body.size(), first.body.size());
    // The same id with other bytes.
    EXPECT_EQ(post(frame(id, getMany(5, 1))).status, 409u);
    // An id used by a dripdrop, and a dripdrop under a replayed id.
    EXPECT_EQ(post(frame(id, getMany(7, 2))).status, 200u);
    EXPECT_EQ(post(frame(id, getMany(7))).status, 409u);
    EXPECT_EQ(post(frame(id, getMany(5, 2))).status, 409u);
    // A dripdrop sent again with the same bytes starts again; with other bytes it clashes.
    EXPECT_EQ(post(frame(id, getMany(7, 2))).status, 200u);
    EXPECT_EQ(post(frame(id, getMany(7, 3))).status, 409u);
}

TEST_F(HttpWtpSessionsTest, OldestRepliesAreEvicted) {
    const base::Bytes id = verified();
    (void)post(frame(id, getMany(1)));
    for (uint64_t i = 2; i <= 256; ++i) (void)post(frame(id, getMany(i)));
    // 256 replies cached: id 1 is still there.
    EXPECT_EQ(post(frame(id, getMany(1, 1))).status, 409u);
    (void)post(frame(id, getMany(257)));
    EXPECT_EQ(post(frame(id, getMany(1, 1))).status, 200u);
}

TEST_F(HttpWtpSessionsTest, ReplyTooLargeToCacheEmptiesTheCache) {
    const base::Bytes big(9 * 1024 * 1024, 0x33);
    storeEntry(*system, system->ss(), pathOf({"big"}), 1, big);
    const base::Bytes id = verified();
    EXPECT_EQ(post(frame(id, getMany(1))).status, 200u);
    wtp_server::RequestGet get;
    get.requestId = 2;
    get.namespaceId = system->ns();
    get.subspaceId = system->ss();
    get.path = pathOf({"big"});
    get.capability = system->readCap();
    const HttpTransportResponse large = post(frame(id, wt::encodeRequestGet(get)));
    EXPECT_EQ(large.status, 200u);
    EXPECT_GT(large.body.size(), 8388608u);
    // Neither the earlier reply nor the large one is cached any more.
    EXPECT_EQ(post(frame(id, getMany(1, 1))).status, 200u);
    get.payloadLimit = 1;
    EXPECT_EQ(post(frame(id, wt::encodeRequestGet(get))).status, 200u);
}

// One peer, many sessions, each reading a 300 kB payload: every reply goes to its session's
// replay cache, and together they would hold far more than the server's budget.
TEST_F(HttpWtpSessionsTest, ReplayCachesOfManySessionsStayWithinTheHeldMemory) {
    heldMemory = std::make_shared<wtp_server::HeldMemory>(4u << 20);
    makeTable(http_transport::kMaxSessions);
    storeEntry(*system, system->ss(), pathOf({"p"}), 1, base::Bytes(300000, 0x5A));
    std::vector<base::Bytes> ids;
    base::Bytes firstAnswer;
    size_t answered = 0;
    for (int i = 0; i < 60; ++i) {
        ids.push_back(verified());
        const HttpTransportResponse r = post(frame(ids.back(), getOf(1, pathOf({"p"}))));
        ASSERT_EQ(r.status, 200u);
        ASSERT_GT(r.body.size(), 300000u);
        if (firstAnswer.empty()) firstAnswer = r.body;
        answered += r.body.size();
        ASSERT_LE(heldMemory->held(), heldMemory->budget()) << i;
    }
    EXPECT_GT(answered, 4 * heldMemory->budget());
    EXPECT_LE(heldMemory->peakHeld(), heldMemory->budget());
    EXPECT_GT(heldMemory->held(), heldMemory->budget() / 2);

    // The entry changes: a replay answers what was cached, a request run again the new entry.
    // The newest sessions still replay; the oldest had their replies evicted first.
    storeEntry(*system, system->ss(), pathOf({"p"}), 2, base::Bytes(300000, 0x6B));
    EXPECT_EQ(post(frame(ids.back(), getOf(1, pathOf({"p"})))).body, firstAnswer);
    const HttpTransportResponse rerun = post(frame(ids.front(), getOf(1, pathOf({"p"}))));
    EXPECT_EQ(rerun.status, 200u);
    EXPECT_NE(rerun.body, firstAnswer);
    EXPECT_LE(heldMemory->peakHeld(), heldMemory->budget());
}

// Many sessions each staging the first half of a payload: the oldest uploads make room for the
// newer ones, so an old session must start again, while a recent one completes its payload.
TEST_F(HttpWtpSessionsTest, StagedUploadsOfManySessionsStayWithinTheHeldMemory) {
    heldMemory = std::make_shared<wtp_server::HeldMemory>(4u << 20);
    makeTable(http_transport::kMaxSessions);
    const base::Bytes payload(2 * 131072, 0x7C);
    wtp_server::RequestPut put =
        signedPut(*system, system->ss(), pathOf({"up"}), 1, payload, system->writeCap());
    wtp_server::RequestPut head = put;
    head.chunk.resize(131072);
    wtp_server::RequestPut tail = put;
    tail.requestId = 2;
    tail.chunkOffset = 131072;
    tail.chunk.assign(payload.begin() + 131072, payload.end());

    std::vector<base::Bytes> ids;
    for (int i = 0; i < 40; ++i) {
        ids.push_back(verified());
        ASSERT_EQ(putStatusOf(post(frame(ids.back(), wt::encodeRequestPut(head)))),
                  wtp_server::WtpResponsePutStatus::Yay)
            << i;
        ASSERT_LE(heldMemory->held(), heldMemory->budget()) << i;
    }
    EXPECT_GT(40 * head.chunk.size(), heldMemory->budget());
    EXPECT_LE(heldMemory->peakHeld(), heldMemory->budget());
    EXPECT_GT(heldMemory->evictions(), 0u);

    EXPECT_EQ(putStatusOf(post(frame(ids.front(), wt::encodeRequestPut(tail)))),
              wtp_server::WtpResponsePutStatus::Nope);
    EXPECT_EQ(putStatusOf(post(frame(ids.back(), wt::encodeRequestPut(tail)))),
              wtp_server::WtpResponsePutStatus::Yay);
    auto stored = fileStore->fetch_entry(system->ns(), system->ss(),
                                         willow_store::StorePath(pathOf({"up"}).components()));
    ASSERT_TRUE(stored.ok() && stored->has_value());
    ASSERT_TRUE((*stored)->payload);
    EXPECT_EQ(*(*stored)->payload, payload);
}

// Sessions on threads of their own, each staging an upload and reading a payload into its
// replay cache, with a budget too small for all of them: they evict each other's items while
// they run, and the count stays within the budget.
TEST_F(HttpWtpSessionsTest, SessionsEvictEachOtherWhileTheyRun) {
    heldMemory = std::make_shared<wtp_server::HeldMemory>(1u << 20);
    makeTable(http_transport::kMaxSessions);
    storeEntry(*system, system->ss(), pathOf({"p"}), 1, base::Bytes(100000, 0x5A));
    const wtp_server::RequestPut put = signedPut(*system, system->ss(), pathOf({"up"}), 1,
                                                 base::Bytes(4 * 65536, 0x7C), system->writeCap());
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
                const auto staged = putStatusOf(post(frame(ids[i], wt::encodeRequestPut(head))));
                if (staged != wtp_server::WtpResponsePutStatus::Yay) ++failures;
                if (post(frame(ids[i], getOf(2 * round + 2, pathOf({"p"})))).status != 200) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(heldMemory->evictions(), 0u);
    EXPECT_LE(heldMemory->peakHeld(), heldMemory->budget());
    table.reset();
    EXPECT_EQ(heldMemory->held(), 0u);
}

TEST_F(HttpWtpSessionsTest, DripdropAnswer) {
    storeEntry(*system, system->ss(), pathOf({"a"}), 1, base::toBytes("one"));
    const base::Bytes id = verified();
    HttpTransportResponse r = post(frame(id, getMany(16384, 2)));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.contentType, "application/x-tambrel-dripdrop-v1");
    ASSERT_TRUE(r.stream);
    DripdropFrameResult entry = frame_http_response_body(*r.stream);
    ASSERT_TRUE(std::holds_alternative<base::Bytes>(entry));
    const auto& chunk = std::get<base::Bytes>(entry);
    EXPECT_EQ(base::decodeFixed32Be(chunk.data()), chunk.size() - 4);
    DripdropFrameResult finish = frame_http_response_body(*r.stream);
    ASSERT_TRUE(std::holds_alternative<base::Bytes>(finish));
    // A five-byte frame (tag, a three-byte id, the flags) goes out as nine bytes.
    EXPECT_EQ(base::toHex(std::get<base::Bytes>(finish)), "000000051680800101");
    EXPECT_TRUE(std::holds_alternative<DripdropEnd>(frame_http_response_body(*r.stream)));
    // A malformed dripdrop request is a 400; a listing without the marker an ordinary answer.
    EXPECT_EQ(post(frame(id, {18, 1, 2})).status, 400u);
    EXPECT_EQ(post(frame(id, getMany(20))).contentType, "application/octet-stream");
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

TEST_F(HttpWtpSessionsTest, DrawnIdAlreadyInTheTable) {
    repeatIds = true;
    (void)open();
    const HttpTransportResponse second = post({});
    EXPECT_EQ(second.status, 503u);
    EXPECT_TRUE(second.body.empty());
    EXPECT_EQ(table->size(), 1u);
}

}  // namespace
}  // namespace tambrel::lan_server
