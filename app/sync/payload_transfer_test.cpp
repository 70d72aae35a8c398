#include "sync/payload_transfer.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/preferences/preference_store.h"
#include "drop/verified_stream.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "william3/william3.h"
#include "willow/byte_reader.h"
#include "willow/willow_test_util.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::runTask;
using testpeer::ScriptedPeer;
using testpeer::TestSystem;
using willow::testing::path_of;
using wtp::WtpGetRequest;
using wtp::WtpResponseGetStatus;
using wtp::WtpResponsePutStatus;
using wtp::WtpSession;

using tambrel::testing::errorOf;

base::Bytes patterned(size_t size, uint8_t seed) {
    base::Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 131 + seed) % 251);
    return out;
}

constexpr int64_t kTime = 1'700'000'000'000'000;

// ---- Against our own LAN server ---------------------------------------------------------------

using testpeer::Carrier;
enum class Verifier { Native, InApp };

struct TransferCase {
    const char* name;
    Carrier carrier;
    Verifier verifier;
    size_t size;
    uint64_t chunksPerRequest;
    int64_t continuations;  // resumes the fetch needs
};

class LanTransferTest : public testpeer::WtpPeerFixture<TransferCase> {
protected:
    LanTransferTest() : WtpPeerFixture(7) {}

    PayloadVerification verification(Verifier verifier) {
        if (verifier == Verifier::Native) return payloadVerificationOf(m_native);
        return {};
    }
};

// A payload put in pieces comes back whole and verified, resumed from the frontier whenever an
// answer covers only part of it, on both carriers and with both kinds of receiver.
TEST_P(LanTransferTest, PutInPiecesAndFetchedVerifiedWithResume) {
    const TransferCase& c = GetParam();
    auto session = open(c.carrier);
    const base::Bytes payload = patterned(c.size, 3);
    const auto path = path_of({"i", "picture"});
    const auto entry = testpeer::signedEntry(m_system, m_system.ss(), path, kTime, payload);
    const auto put = runTask(putPayloadChunked(session, {entry, m_system.writeCap(), 0, payload}));
    ASSERT_EQ(put.status, WtpResponsePutStatus::Yay);
    const int64_t puts = session->counters().requests;
    EXPECT_EQ(puts, c.size <= kPutPieceBytes
                        ? 1
                        : static_cast<int64_t>((c.size + kPutPieceBytes - 1) / kPutPieceBytes));

    auto request = WtpGetRequest::create(m_system.ns(), m_system.ss(), path, m_system.readCap());
    const base::Bytes fetched = runTask(
        fetchPayloadVerified(session, request, verification(c.verifier),
                             {payloadSizeLimit(PayloadKind::ImageBlob), c.chunksPerRequest}));
    EXPECT_EQ(fetched, payload);
    const auto& counters = session->counters();
    EXPECT_EQ(counters.continuationRequests, c.continuations);
    EXPECT_EQ(counters.verifiedPayloads, 1);
    EXPECT_EQ(counters.verifiedBytes, static_cast<int64_t>(c.size));
    EXPECT_EQ(counters.nativeVerifiedPayloads, c.verifier == Verifier::Native ? 1 : 0);
    EXPECT_EQ(counters.verificationFailures, 0);
    EXPECT_EQ(counters.legacyPayloads, 0);
    runTask(session->close());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanTransferTest,
    ::testing::Values(
        TransferCase{"EmptyNativeWebSocket", Carrier::WebSocket, Verifier::Native, 0, 256, 0},
        TransferCase{"OneByteInAppHttp", Carrier::Http, Verifier::InApp, 1, 256, 0},
        TransferCase{"OnePieceNativeHttp", Carrier::Http, Verifier::Native, 131072, 256, 0},
        TransferCase{"TwoPiecesInAppWebSocket", Carrier::WebSocket, Verifier::InApp, 131073, 256,
                     0},
        // 293 chunks, 64 at a time: the first answer and four resumes.
        TransferCase{"ResumedNativeWebSocket", Carrier::WebSocket, Verifier::Native, 300000, 64, 4},
        TransferCase{"ResumedInAppHttp", Carrier::Http, Verifier::InApp, 300000, 64, 4},
        // One chunk per answer: every resume skips the proof nodes already held.
        TransferCase{"ChunkByChunkNativeHttp", Carrier::Http, Verifier::Native, 9 * 1024 + 5, 1,
                     9}),
    tambrel::testing::ByCaseName());

// ---- Against a scripted peer ------------------------------------------------------------------

class ScriptedTransferTest : public ::testing::Test {
protected:
    void SetUp() override { session = testpeer::scriptedSession(peer, m_system, m_clock); }

    const TestSystem m_system = wtp::testpeer::makeTestSystem(8);
    FakeClock m_clock;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    std::shared_ptr<WtpSession> session;
};

struct PutPiecesCase {
    const char* name;
    size_t size;
    std::vector<WtpResponsePutStatus> answers;      // in order; the rest yay
    std::vector<std::pair<uint64_t, size_t>> sent;  // offset and piece length of each put
    WtpResponsePutStatus result;
};

class PutPiecesTest : public ScriptedTransferTest,
                      public ::testing::WithParamInterface<PutPiecesCase> {};

// Decodes the offset and the piece length of a RequestPut: they follow the entry and the
// capability field, after the chunk marker.
std::pair<uint64_t, size_t> pieceOf(const base::Bytes& message, size_t prefix) {
    willow::ByteReader r(base::ByteView(message).subspan(prefix));
    const uint64_t offset = r.readVarU64().value();
    const uint64_t length = r.readVarU64().value();
    return {offset, static_cast<size_t>(length)};
}

TEST_P(PutPiecesTest, CutsAtTheRequestSizeAndStopsAtTheFirstRefusal) {
    const PutPiecesCase& c = GetParam();
    const base::Bytes payload = patterned(c.size, 1);
    const auto entry =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", "x"}), kTime, payload);
    const base::Bytes cap = m_system.writeCap();
    size_t answered = 0;
    peer->answer = [&](const base::Bytes& sent) {
        const auto status =
            answered < c.answers.size() ? c.answers[answered] : WtpResponsePutStatus::Yay;
        ++answered;
        return std::vector<base::Bytes>{
            wtp::testpeer::responsePut(*wtp::readRequestId(sent), status)};
    };
    const auto response = runTask(putPayloadChunked(session, {entry, cap, 0, payload}));
    EXPECT_EQ(response.status, c.result);
    // Tag, the request id (one byte for these), the entry, the capability field, the marker.
    const size_t prefix = 2 + entry.encode().size() + wtp::encodeCapabilityField(cap).size() + 1;
    std::vector<std::pair<uint64_t, size_t>> pieces;
    for (const auto& m : peer->sent) pieces.push_back(pieceOf(m, prefix));
    EXPECT_EQ(pieces, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PutPiecesTest,
    ::testing::Values(
        PutPiecesCase{"ExactlyOnePiece", 131072, {}, {{0, 131072}}, WtpResponsePutStatus::Yay},
        PutPiecesCase{
            "OneByteMore", 131073, {}, {{0, 131072}, {131072, 1}}, WtpResponsePutStatus::Yay},
        PutPiecesCase{"SecondPieceTooAnnoying",
                      3 * 131072,
                      {WtpResponsePutStatus::Yay, WtpResponsePutStatus::TooAnnoying},
                      {{0, 131072}, {131072, 131072}},
                      WtpResponsePutStatus::TooAnnoying}),
    tambrel::testing::ByCaseName());

TEST_F(ScriptedTransferTest, ChunksPerRequestOutsideItsBoundsFailsBeforeSending) {
    auto request = WtpGetRequest::create(m_system.ns(), m_system.ss(), path_of({"n", "x"}),
                                         m_system.readCap());
    for (uint64_t bad : {uint64_t{0}, uint64_t{4097}}) {
        EXPECT_EQ(errorOf(fetchPayloadVerified(session, request, {}, {1 << 20, bad})),
                  "chunksPerRequest: must be 1..4096");
    }
    EXPECT_TRUE(peer->sent.empty());
    // The bounds themselves are accepted: the request goes out (and is refused here).
    peer->answer = [](const base::Bytes& sent) {
        return std::vector<base::Bytes>{testpeer::responseGet(
            *wtp::readRequestId(sent), WtpResponseGetStatus::NotFound, std::nullopt, std::nullopt)};
    };
    for (uint64_t good : {uint64_t{1}, uint64_t{4096}}) {
        EXPECT_NE(errorOf(fetchPayloadVerified(session, request, {}, {1 << 20, good}))
                      .find("server refused RequestGet"),
                  std::string::npos);
    }
    EXPECT_EQ(peer->sent.size(), 2u);
}

enum class Answer { Tampered, Legacy, LegacyWrongDigest, Stalls, TooLarge, OtherEntry };

struct FetchCase {
    const char* name;
    Answer answer;
    std::string error;  // empty: the fetch succeeds
    int64_t verificationFailures;
    int64_t legacyPayloads;
};

class ScriptedFetchTest : public ScriptedTransferTest,
                          public ::testing::WithParamInterface<std::tuple<FetchCase, Verifier>> {
protected:
    void SetUp() override {
        ScriptedTransferTest::SetUp();
        runTask(m_native.ensureNativeReady());
    }
    bridge::NativeClient m_native;
};

// What a peer may send wrong, with both receivers: nothing that does not verify is returned,
// and the fetch says why.
TEST_P(ScriptedFetchTest, OnlyVerifiedBytesAreReturned) {
    const auto& [c, verifier] = GetParam();
    const base::Bytes payload = patterned(6 * 1024 - 10, 5);  // 6 chunks
    const auto path = path_of({"n", "x"});
    const auto entry = testpeer::signedEntry(m_system, m_system.ss(), path, kTime, payload);
    const base::Bytes stream = drop::encodeBabSlice(payload, 0, 6, drop::babResumeOptions(6, 0));
    int gets = 0;
    peer->answer = [&](const base::Bytes& sent) {
        const uint64_t id = *wtp::readRequestId(sent);
        ++gets;
        base::Bytes body;
        std::optional<willow::AuthorisedEntry> answerEntry = entry;
        switch (c.answer) {
            case Answer::Tampered:
                body = stream;
                body[body.size() - 3] ^= 1;
                break;
            case Answer::Legacy:
                body = payload;
                break;
            case Answer::LegacyWrongDigest:
                body = payload;
                body[0] ^= 1;
                break;
            case Answer::Stalls:
                // The first answer covers two chunks; the resume brings nothing new.
                body = gets == 1 ? drop::encodeBabSlice(payload, 0, 2, drop::babResumeOptions(6, 0))
                                 : base::Bytes{};
                break;
            case Answer::TooLarge:
                body = stream;
                break;
            case Answer::OtherEntry:
                answerEntry = testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", "y"}),
                                                    kTime, payload);
                body = stream;
                break;
        }
        return std::vector<base::Bytes>{
            testpeer::responseGet(id, WtpResponseGetStatus::Yay, answerEntry, body)};
    };
    auto request = WtpGetRequest::create(m_system.ns(), m_system.ss(), path, m_system.readCap());
    PayloadVerification v =
        verifier == Verifier::Native ? payloadVerificationOf(m_native) : PayloadVerification{};
    const uint64_t limit = c.answer == Answer::TooLarge ? payload.size() - 1 : 1 << 20;
    const std::string error = errorOf(fetchPayloadVerified(session, request, v, {limit, 256}));
    if (c.error.empty()) {
        EXPECT_EQ(error, "<no error>");
        EXPECT_EQ(runTask(fetchPayloadVerified(session, request, v, {limit, 256})), payload);
    } else {
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    EXPECT_EQ(session->counters().verificationFailures, c.verificationFailures);
    EXPECT_EQ(session->counters().legacyPayloads, c.legacyPayloads * (c.error.empty() ? 2 : 1));
}

class LargeTamperedFetchTest : public ScriptedTransferTest,
                               public ::testing::WithParamInterface<Verifier> {
protected:
    void SetUp() override {
        ScriptedTransferTest::SetUp();
        runTask(m_native.ensureNativeReady());
    }
    bridge::NativeClient m_native;
};

// A large answer with one wrong byte in a chunk in the middle fails the fetch with the
// verification error, with either receiver, and nothing of it is returned.
TEST_P(LargeTamperedFetchTest, AWrongChunkInTheMiddleFailsTheFetch) {
    const base::Bytes payload = patterned(300 * 1024 + 17, 9);  // 301 chunks
    const auto path = path_of({"i", "large"});
    const auto entry = testpeer::signedEntry(m_system, m_system.ss(), path, kTime, payload);
    base::Bytes stream = drop::encodeBabSlice(payload, 0, 301, drop::babResumeOptions(301, 0));
    stream[stream.size() / 2] ^= 0x10;
    peer->answer = [&](const base::Bytes& sent) {
        return std::vector<base::Bytes>{testpeer::responseGet(
            *wtp::readRequestId(sent), WtpResponseGetStatus::Yay, entry, stream)};
    };
    auto request = WtpGetRequest::create(m_system.ns(), m_system.ss(), path, m_system.readCap());
    const PayloadVerification v =
        GetParam() == Verifier::Native ? payloadVerificationOf(m_native) : PayloadVerification{};
    const std::string error = errorOf(fetchPayloadVerified(session, request, v, {1 << 20, 4096}));
    EXPECT_EQ(error.rfind("BabVerificationException: stream invalid (next node ", 0), 0u) << error;
    EXPECT_EQ(session->counters().verificationFailures, 1);
    EXPECT_EQ(session->counters().verifiedPayloads, 0);
}

INSTANTIATE_TEST_SUITE_P(Receivers, LargeTamperedFetchTest,
                         ::testing::Values(Verifier::Native, Verifier::InApp),
                         [](const ::testing::TestParamInfo<Verifier>& receiver) {
                             return std::string(receiver.param == Verifier::Native ? "Native"
                                                                                   : "InApp");
                         });

// How a scripted peer answers the slices of one fetch.
struct SlicedCase {
    const char* name;
    uint64_t chunksAnswered;  // for each request of 16 chunks
    uint64_t wrongFrom;       // the answer from this chunk has a wrong byte (UINT64_MAX: none)
    uint64_t refusedFrom;     // the request from this chunk is refused (UINT64_MAX: none)
    uint64_t lostFrom;        // the connection is lost sending this request (UINT64_MAX: none)
    std::string error;        // part of the fetch's error; empty: it returns the payload
};

// The chunk a slice request of the fetch asks from, found by encoding each candidate.
uint64_t askedFrom(const base::Bytes& sent, const WtpGetRequest& continued, uint64_t chunks) {
    WtpGetRequest first = continued;  // the first request names no digest yet
    first.expectedDigest.reset();
    for (WtpGetRequest request : {first, continued}) {
        for (uint64_t from = 0; from < chunks; ++from) {
            request.fromChunk = from;
            request.sliceOptions = wtp::WtpPayloadSliceOptions{
                from == 0 ? uint8_t{0} : drop::frontierSkipDepth(chunks, from - 1, from)};
            const base::Bytes body = wtp::encodeRequestGet(request);
            const size_t tail = body.size() - 1;  // the tag, then the request id, come first
            if (sent.size() > tail && std::equal(body.begin() + 1, body.end(), sent.end() - tail)) {
                return from;
            }
        }
    }
    ADD_FAILURE() << "a request the fetch does not send: " << base::to_hex(sent);
    return 0;
}

class SlicedFetchTest : public ScriptedTransferTest,
                        public ::testing::WithParamInterface<std::tuple<SlicedCase, Verifier>> {
protected:
    void SetUp() override {
        ScriptedTransferTest::SetUp();
        runTask(m_native.ensureNativeReady());
    }
    bridge::NativeClient m_native;
};

// A fetch of many slices, with several asked for and (in the library) fed at once: answers that
// end elsewhere than asked still give the whole payload; a wrong chunk, a refusal or a lost
// connection in the middle fails the fetch with its own error, whatever came after it.
TEST_P(SlicedFetchTest, EverySliceVerifiesInOrder) {
    const auto& [c, verifier] = GetParam();
    const base::Bytes payload = patterned(300 * 1024 + 17, 4);  // 301 chunks
    const uint64_t chunks = 301;
    const auto path = path_of({"i", "sliced"});
    const auto entry = testpeer::signedEntry(m_system, m_system.ss(), path, kTime, payload);
    auto request = WtpGetRequest::create(m_system.ns(), m_system.ss(), path, m_system.readCap());
    WtpGetRequest asked = request;
    asked.chunksPerRequest = 16;
    asked.expectedDigest = entry.entry().payloadDigest().bytes();
    peer->answer = [&](const base::Bytes& sent) {
        const uint64_t id = *wtp::readRequestId(sent);
        const uint64_t from = askedFrom(sent, asked, chunks);
        if (from == c.lostFrom) throw wtp::WtpSessionException("connection lost");
        if (from == c.refusedFrom) {
            return std::vector<base::Bytes>{
                testpeer::responseGet(id, WtpResponseGetStatus::Nope, std::nullopt, std::nullopt)};
        }
        base::Bytes body = drop::encodeBabSlice(payload, from, c.chunksAnswered,
                                                drop::babResumeOptions(chunks, from));
        if (from == c.wrongFrom) body[body.size() / 2] ^= 0x04;
        return std::vector<base::Bytes>{
            testpeer::responseGet(id, WtpResponseGetStatus::Yay, entry, body)};
    };
    const PayloadVerification v =
        verifier == Verifier::Native ? payloadVerificationOf(m_native) : PayloadVerification{};
    auto fetching = fetchPayloadVerified(session, request, v, {1 << 20, 16});
    if (c.error.empty()) {
        EXPECT_EQ(runTask(std::move(fetching)), payload);
    } else {
        const std::string error = errorOf(std::move(fetching));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    const auto& counters = session->counters();
    EXPECT_EQ(counters.verifiedPayloads, c.error.empty() ? 1 : 0);
    EXPECT_EQ(counters.verificationFailures, c.wrongFrom != UINT64_MAX ? 1 : 0);
}

std::string slicedCaseName(const ::testing::TestParamInfo<std::tuple<SlicedCase, Verifier>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Verifier::Native ? "Native" : "InApp");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlicedFetchTest,
    ::testing::Combine(
        ::testing::Values(SlicedCase{"AsAsked", 16, UINT64_MAX, UINT64_MAX, UINT64_MAX, ""},
                          SlicedCase{"Shorter", 10, UINT64_MAX, UINT64_MAX, UINT64_MAX, ""},
                          SlicedCase{"Longer", 32, UINT64_MAX, UINT64_MAX, UINT64_MAX, ""},
                          SlicedCase{"WrongChunkInTheMiddle", 16, 80, UINT64_MAX, UINT64_MAX,
                                     "BabVerificationException: stream invalid (next node "},
                          SlicedCase{"RefusedInTheMiddle", 16, UINT64_MAX, 80, UINT64_MAX,
                                     "server refused resume from chunk 80"},
                          SlicedCase{"ConnectionLostInTheMiddle", 16, UINT64_MAX, UINT64_MAX, 80,
                                     "WtpSessionException: connection lost"}),
        ::testing::Values(Verifier::Native, Verifier::InApp)),
    slicedCaseName);

struct InAppCheckCase {
    const char* name;
    size_t size;
    bool corrupted;  // one byte of a chunk in the middle flipped
    bool dropped;    // the receiver and the answer let go while the check runs
};

class InAppPayloadReceiverTest : public ::testing::TestWithParam<InAppCheckCase> {};

// An answer is checked whole before anything of it counts, small ones on the calling thread and
// large ones on a pool thread; a wrong chunk fails the check with the verification error and
// leaves the receiver short of it. The pool thread holds the receiver and the answer itself, so
// that a receiver whose fetch ends while a check runs (dropping both) frees neither under it.
TEST_P(InAppPayloadReceiverTest, ChecksEveryChunkAndOutlivesItsOwner) {
    const InAppCheckCase& c = GetParam();
    const base::Bytes payload = patterned(c.size, 5);
    const uint64_t chunks = bridge::payloadChunkCount(payload.size());
    auto receiver =
        std::make_unique<InAppPayloadReceiver>(william3::william3_digest(payload), payload.size());
    auto answer = std::make_shared<base::Bytes>(
        drop::encodeBabSlice(payload, 0, chunks, drop::babResumeOptions(chunks, 0)));
    if (c.corrupted) (*answer)[answer->size() / 2] ^= 0x20;

    QCoro::Task<void> checking = receiver->append(answer, 0);
    if (c.dropped) {
        receiver.reset();
        answer.reset();
    }
    const std::string error = errorOf(std::move(checking));
    if (c.corrupted) {
        EXPECT_EQ(error.rfind("BabVerificationException: stream invalid (next node ", 0), 0u)
            << error;
    } else {
        EXPECT_EQ(error, "<no error>");
    }
    if (c.dropped) return;
    if (c.corrupted) {
        ASSERT_TRUE(receiver->frontier().has_value());
        EXPECT_LE(*receiver->frontier(), chunks / 2);
        EXPECT_FALSE(receiver->takeAll().has_value());
    } else {
        EXPECT_FALSE(receiver->frontier().has_value());
        EXPECT_EQ(receiver->takeAll(), std::optional<base::Bytes>(payload));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InAppPayloadReceiverTest,
    ::testing::Values(InAppCheckCase{"OneByte", 1, false, false},
                      InAppCheckCase{"SmallCorrupted", 9 * 1024 + 5, true, false},
                      InAppCheckCase{"SmallDropped", 9 * 1024 + 5, false, true},
                      InAppCheckCase{"Large", 4 * 1024 * 1024 + 17, false, false},
                      InAppCheckCase{"LargeCorrupted", 4 * 1024 * 1024 + 17, true, false},
                      InAppCheckCase{"LargeDropped", 4 * 1024 * 1024 + 17, false, true},
                      InAppCheckCase{"LargeCorruptedDropped", 4 * 1024 * 1024 + 17, true, true}),
    tambrel::testing::ByCaseName());

std::string fetchCaseName(const ::testing::TestParamInfo<std::tuple<FetchCase, Verifier>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Verifier::Native ? "Native" : "InApp");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedFetchTest,
    ::testing::Combine(
        ::testing::Values(
            FetchCase{"Tampered", Answer::Tampered,
                      "BabVerificationException: stream invalid (next node ", 1, 0},
            FetchCase{"Legacy", Answer::Legacy, "", 0, 1},
            FetchCase{"LegacyWithAWrongByte", Answer::LegacyWrongDigest,
                      "BabVerificationException: stream invalid (next node ", 1, 0},
            FetchCase{"Stalls", Answer::Stalls,
                      "WtpSessionException: payload incomplete after 2 requests (frontier 2/6 "
                      "chunks)",
                      0, 0},
            FetchCase{"LargerThanItsKindAllows", Answer::TooLarge,
                      "payload of 6134 bytes exceeds the limit of 6133", 0, 0},
            FetchCase{"AnotherEntry", Answer::OtherEntry,
                      "fetched entry does not match the request", 0, 0}),
        ::testing::Values(Verifier::Native, Verifier::InApp)),
    fetchCaseName);

TEST(PayloadSizeLimitTest, PicturesGetTheirSixteenMebibytesAndHeaderSealed) {
    // A 16 MiB picture with its header pads to 32 MiB when sealed.
    EXPECT_EQ(payloadSizeLimit(PayloadKind::ImageBlob), 32u * 1024 * 1024 + 44);
    EXPECT_EQ(payloadSizeLimit(PayloadKind::Card), 8u * 1024 * 1024 + 44);
    EXPECT_EQ(payloadSizeLimit(PayloadKind::Atom), payloadSizeLimit(PayloadKind::Card));
}

TEST(FrontierSkipDepthTest, CountsTheNodesAboveWhereTwoChunksPart) {
    struct Case {
        uint64_t count, frontier;
        uint8_t depth;
    };
    for (const Case& c : {Case{8, 4, 1}, Case{8, 2, 2}, Case{8, 1, 3}, Case{6, 5, 2}, Case{4, 2, 1},
                          Case{4, 1, 2}, Case{4, 3, 2}, Case{5, 4, 1}, Case{2, 1, 1}, Case{8, 7, 3},
                          Case{7, 5, 3}, Case{3, 2, 1}}) {
        EXPECT_EQ(drop::frontierSkipDepth(c.count, c.frontier - 1, c.frontier), c.depth)
            << c.count << "/" << c.frontier;
    }
}

}  // namespace
}  // namespace tambrel::sync
