/*
 * Drives a session against a scripted transport and a fake clock, so replies, errors, the end of
 * the stream and the passing of time happen when a test says so. The fixture creates the session;
 * most tests first run handshake(), which queues the server's setup and empties the sent list, and
 * then start requests with put(). Started launches a task without waiting for it, and
 * drainEvents() lets pending work run before the outcome is looked at. The tests at the end, and
 * two in the middle, check frame byte counts, id wrapping and failure texts without a session.
 */
#include "sync/wtp/wtp_session.h"

#include <gtest/gtest.h>

#include "core/async/shared_result.h"
#include "crypto/testing/peer_crypto.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_test_peer.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "willow/willow_test_util.h"

namespace tambrel::sync::wtp {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// A transport the test drives: it keeps what the session sends and lets the test deliver
// messages, errors and the end.
class ScriptedTransport final : public WtpTransport {
public:
    [[nodiscard]] Kind kind() const override { return kindToReport; }
    [[nodiscard]] WtpIncomingStream& incoming() override { return stream; }
    QCoro::Task<void> send(base::Bytes message) override {
        // Thrown before the push, so a failed send leaves nothing in sent; being inside a
        // coroutine, the exception reaches whoever awaits the send.
        if (failSends) throw WtpConnectionFailure("send failed");
        sent.push_back(std::move(message));
        co_return;
    }
    QCoro::Task<void> close() override {
        // Counted rather than flagged, so a test can tell that a second close of the session did
        // not close the transport again.
        ++closes;
        co_return;
    }

    Kind kindToReport = Kind::WebSocket;
    WtpIncomingStream stream;
    std::vector<base::Bytes> sent;
    bool failSends = false;
    int closes = 0;
};

using tambrel::testing::errorOf;

const std::array<uint8_t, 16> kChallenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Starts a task and keeps its outcome for the test to look at once it has ended.
template <typename T>
struct Started {
    // Shared with the running coroutine, which can still settle it if this object goes out of
    // scope first.
    std::shared_ptr<SharedResult<T>> result = std::make_shared<SharedResult<T>>();
    explicit Started(QCoro::Task<T> task) {
        // The lambda captures nothing on purpose: parameters are copied or moved into the
        // coroutine frame, while captures would live in the lambda object, which is gone when the
        // constructor returns. The task it yields is dropped, so each exception has to be caught
        // here and stored, or no one would see it.
        auto run = [](QCoro::Task<T> t, std::shared_ptr<SharedResult<T>> r) -> QCoro::Task<void> {
            try {
                r->resolve(co_await std::move(t));
            } catch (...) {
                r->fail(std::current_exception());
            }
        };
        (void)run(std::move(task), result);
    }
    [[nodiscard]] bool done() const { return result->settled(); }
    T value() { return runTask(awaitIt(result)); }
    std::string error() { return errorOf(awaitIt(result)); }
    // Takes the pointer by value so that the suspended coroutine keeps the result alive.
    static QCoro::Task<T> awaitIt(std::shared_ptr<SharedResult<T>> r) { co_return co_await *r; }
};

class WtpSessionTest : public ::testing::Test {
protected:
    void SetUp() override { m_session = WtpSession::create(m_transport, signer(), m_clock); }
    // Every owner closes its session when the pass ends (finishWtpSession): a request still
    // waiting holds the session, and only the close fails it, before the clock goes.
    void TearDown() override {
        // Also runs after tests that closed the session themselves, so it relies on close() being
        // repeatable.
        runTask(m_session->close());
        // Lets the waiters woken by the close finish while the fixture's members still exist.
        drainEvents();
    }

    SubspaceSigner signer() {
        // Records what the session asks to have signed and for whom. The address does not choose
        // the key: the test system's subspace key signs whatever is passed in.
        return [this](willow::WillowAddress address,
                      base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
            signedMessages.push_back(message);
            signedFor.push_back(address);
            co_return m_system.subspaceKey.sign(message);
        };
    }

    // The server's setup arrives before the session listens; the handshake answers it.
    void handshake(bool hiddenRoots = true) {
        m_transport->stream.add(testpeer::serverSetup(kChallenge, hiddenRoots));
        (void)runTask(m_session->handshake(m_system.address()));
        // Drops the ClientSetup, so that index 0 in sent is the first request after the handshake.
        m_transport->sent.clear();
    }

    // The request id of the n-th message sent since the handshake.
    uint64_t sentId(size_t n) const { return *readRequestId(m_transport->sent.at(n)); }

    // Takes any id, including one that no request is waiting for.
    void reply(uint64_t id) {
        m_transport->stream.add(testpeer::responsePut(id, WtpResponsePutStatus::Yay));
    }

    QCoro::Task<base::Bytes> put() {
        return m_session->request(WtpTag::RequestPut, base::Bytes{1, 2, 3});
    }

    const testpeer::TestSystem m_system = testpeer::makeTestSystem(3);
    FakeClock m_clock;
    std::shared_ptr<ScriptedTransport> m_transport = std::make_shared<ScriptedTransport>();
    // Declared after the clock and the transport, so this reference to the session is released
    // before they are destroyed.
    std::shared_ptr<WtpSession> m_session;
    std::vector<base::Bytes> signedMessages;
    std::vector<willow::WillowAddress> signedFor;
};

// Only the 16 challenge bytes are signed, as the subspace of the address, and ClientSetup
// carries that subspace and the signature, which the server's own check accepts.
TEST_F(WtpSessionTest, HandshakeSignsExactlyTheChallengeAndSendsClientSetup) {
    m_transport->stream.add(testpeer::serverSetup(kChallenge, true));
    const WtpServerSetup setup = runTask(m_session->handshake(m_system.address()));
    EXPECT_TRUE(setup.offersHiddenRoots());
    ASSERT_EQ(signedMessages.size(), 1u);
    EXPECT_EQ(signedMessages[0], base::Bytes(kChallenge.begin(), kChallenge.end()));
    EXPECT_EQ(signedFor[0], m_system.address());
    ASSERT_EQ(m_transport->sent.size(), 1u);
    const auto response = testpeer::parseClientSetup(m_transport->sent[0]);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->receiver, m_system.ss());
    EXPECT_TRUE(crypto::ed25519_verify(m_system.ss(), kChallenge, response->signature));
    EXPECT_TRUE(m_session->isUsable());
    EXPECT_TRUE(m_session->serverOffersDripdrop());

    // A second handshake is refused without sending anything, and the refusal does not harm the
    // session already set up.
    EXPECT_EQ(errorOf(m_session->handshake(m_system.address())),
              "WtpSessionException: handshake already started");
    EXPECT_EQ(m_transport->sent.size(), 1u);
    EXPECT_TRUE(m_session->isUsable());
}

TEST_F(WtpSessionTest, RequestsBeforeTheHandshakeAreRefused) {
    EXPECT_FALSE(m_session->serverOffersDripdrop());
    EXPECT_EQ(errorOf(put()), "WtpSessionException: handshake not completed");
    // The refusal comes before the transport is reached.
    EXPECT_TRUE(m_transport->sent.empty());
}

TEST_F(WtpSessionTest, RepliesAreMatchedByIdInAnyOrderAndStrangersDropped) {
    handshake();
    Started<base::Bytes> first(put());
    Started<base::Bytes> second(put());
    drainEvents();
    ASSERT_EQ(m_transport->sent.size(), 2u);
    // The handshake uses up no id, so the first request gets 0.
    EXPECT_EQ(sentId(0), 0u);
    EXPECT_EQ(sentId(1), 1u);

    reply(99);  // nobody waits for 99
    reply(1);
    drainEvents();
    // The second request finishes while the first still waits: matching goes by id, not by the
    // order of sending.
    EXPECT_FALSE(first.done());
    ASSERT_TRUE(second.done());
    EXPECT_EQ(*readRequestId(second.value()), 1u);
    reply(0);
    drainEvents();
    EXPECT_EQ(decodeResponsePut(first.value()).status, WtpResponsePutStatus::Yay);

    // Ids run on by one per request and per dripdrop.
    Started<std::shared_ptr<WtpFrameStream>> stream(
        m_session->dripdrop(WtpGetManyRequest::create(m_system.ns(), m_system.readCap())));
    Started<base::Bytes> third(put());
    drainEvents();
    EXPECT_EQ(sentId(2), 2u);
    EXPECT_EQ(sentId(3), 3u);
    // Four messages went out, but the dripdrop is not counted here: three calls of put() give 3.
    EXPECT_EQ(m_session->counters().requests, 3);
    EXPECT_EQ(m_session->counters().failures, 0);
}

// The bytes a stream holds count each frame from its arrival until it is taken; the most is
// kept, and a frame that comes after the close is neither kept nor counted.
TEST(WtpFrameStreamTest, CountsTheBytesOfFramesNotTakenYet) {
    auto stream = std::make_shared<WtpFrameStream>();
    stream->add(base::Bytes(10, 1));
    stream->add(base::Bytes(20, 2));
    stream->add(base::Bytes(30, 3));
    EXPECT_EQ(stream->heldBytes(), 60u);
    EXPECT_EQ(runTask(stream->next()), base::Bytes(10, 1));
    EXPECT_EQ(stream->heldBytes(), 50u);
    stream->add(base::Bytes(40, 4));
    // 60 held, minus the 10 taken, plus the new 40 gives 90. That is the peak, above the earlier
    // 60; taking 20 and 30 then leaves 40.
    EXPECT_EQ(stream->heldBytes(), 90u);
    EXPECT_EQ(runTask(stream->next()), base::Bytes(20, 2));
    EXPECT_EQ(runTask(stream->next()), base::Bytes(30, 3));
    EXPECT_EQ(stream->heldBytes(), 40u);
    EXPECT_EQ(stream->mostHeldBytes(), 90u);
    // Closing keeps what is already queued: the 40-byte frame can still be taken, and only then
    // does next() give nullopt.
    stream->close();
    stream->add(base::Bytes(500, 5));
    EXPECT_EQ(stream->heldBytes(), 40u);
    EXPECT_EQ(stream->mostHeldBytes(), 90u);
    EXPECT_EQ(runTask(stream->next()), base::Bytes(40, 4));
    EXPECT_EQ(runTask(stream->next()), std::nullopt);
    EXPECT_EQ(stream->heldBytes(), 0u);
}

TEST(WtpRequestIdTest, WrapsToZeroAfterTwoToThe53MinusOne) {
    EXPECT_EQ(followingRequestId(0), 1u);
    // The largest id is 2^53 - 1: the value before it still steps up by one, and the largest
    // itself goes back to 0.
    EXPECT_EQ(followingRequestId((uint64_t{1} << 53) - 2), (uint64_t{1} << 53) - 1);
    EXPECT_EQ(followingRequestId((uint64_t{1} << 53) - 1), 0u);
}

// A request that outlives 180 s fails with its own text; its late reply completes nothing,
// not even a later request.
TEST_F(WtpSessionTest, ARequestTimesOutAndItsLateReplyIsDropped) {
    handshake();
    Started<base::Bytes> slow(put());
    drainEvents();
    // One millisecond short of the limit, so the request must still be waiting; the next advance
    // reaches exactly 180000 ms, which already counts as timed out.
    m_clock.advance(kWtpRequestTimeoutMs - 1);
    drainEvents();
    EXPECT_FALSE(slow.done());
    m_clock.advance(1);
    drainEvents();
    ASSERT_TRUE(slow.done());
    EXPECT_EQ(slow.error(), "WTP request 0 timed out after 180000 ms");
    // The timed-out request is no longer registered, which is why the reply with id 0 further down
    // finds no one.
    EXPECT_EQ(m_session->pendingRequests(), 0u);

    // This request gets id 1. The id of the timed-out one is not reused, so the late reply cannot
    // be taken for its answer.
    Started<base::Bytes> later(put());
    drainEvents();
    reply(0);
    drainEvents();
    EXPECT_FALSE(later.done());
    reply(1);
    drainEvents();
    EXPECT_TRUE(later.done());
    // The timeout is the one failure counted; the dropped reply adds none.
    EXPECT_EQ(m_session->counters().failures, 1);
}

// Two requests and one dripdrop wait when the transport fails: all three get that one error,
// and later requests name it.
TEST_F(WtpSessionTest, ATransportErrorFailsEveryOutstandingRequestAndDripdrop) {
    handshake();
    Started<base::Bytes> a(put());
    Started<base::Bytes> b(put());
    Started<std::shared_ptr<WtpFrameStream>> opened(
        m_session->dripdrop(WtpGetManyRequest::create(m_system.ns(), m_system.readCap())));
    drainEvents();
    // Opening a dripdrop completes without any answer from the server; its frames are awaited
    // separately through next().
    auto stream = opened.value();
    // Started on an empty stream, so the error has to wake a reader that is already waiting.
    Started<std::optional<base::Bytes>> frame(stream->next());

    m_transport->stream.fail(std::make_exception_ptr(WtpConnectionFailure("link down")));
    drainEvents();
    EXPECT_EQ(a.error(), "link down");
    EXPECT_EQ(b.error(), "link down");
    EXPECT_EQ(frame.error(), "link down");
    EXPECT_FALSE(m_session->isUsable());
    // A request made afterwards gets a session error with the transport's text appended, unlike
    // the waiters, which got the bare text.
    EXPECT_EQ(errorOf(put()), "WtpSessionException: transport closed: link down");
}

TEST_F(WtpSessionTest, APlainEndFailsWaitersAndNamesThePeer) {
    handshake();
    Started<base::Bytes> waiting(put());
    Started<std::shared_ptr<WtpFrameStream>> opened(
        m_session->dripdrop(WtpGetManyRequest::create(m_system.ns(), m_system.readCap())));
    drainEvents();
    auto stream = opened.value();
    m_transport->stream.end();
    drainEvents();
    EXPECT_EQ(waiting.error(), "WtpSessionException: transport closed");
    // This read starts after the end and still throws instead of giving nullopt, so a listing that
    // was cut off cannot be mistaken for a finished one.
    EXPECT_EQ(errorOf(stream->next()), "WtpSessionException: dripdrop connection closed");
    EXPECT_EQ(errorOf(put()), "WtpSessionException: transport closed: by peer");
}

// Frames reach their dripdrop by id; the finishing frame ends the stream.
TEST_F(WtpSessionTest, DripdropFramesReachTheirStreamUntilTheFinish) {
    handshake();
    Started<std::shared_ptr<WtpFrameStream>> opened(
        m_session->dripdrop(WtpGetManyRequest::create(m_system.ns(), m_system.readCap())));
    drainEvents();
    auto stream = opened.value();
    // The second byte is the request id. This dripdrop is the first message after the handshake,
    // so its frames carry 0, and the one with 7 must not show up in its stream.
    const base::Bytes entryFrame = {22, 0, 2, 0xaa};
    m_transport->stream.add({22, 7, 2, 0xbb});  // another listing's frame
    m_transport->stream.add(entryFrame);
    m_transport->stream.add({22, 0, 1});
    EXPECT_EQ(runTask(stream->next()), entryFrame);
    // The finishing frame is itself handed to the reader; nullopt comes on the read after it.
    EXPECT_EQ(runTask(stream->next()), (base::Bytes{22, 0, 1}));
    EXPECT_EQ(runTask(stream->next()), std::nullopt);
}

TEST_F(WtpSessionTest, DripdropNeedsTheServersOffer) {
    m_transport->stream.add(
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3});
    (void)runTask(m_session->handshake(m_system.address()));
    // The handshake itself succeeds with this setup; what is refused is the dripdrop.
    EXPECT_FALSE(m_session->serverOffersDripdrop());
    EXPECT_EQ(
        errorOf(m_session->dripdrop(WtpGetManyRequest::create(m_system.ns(), m_system.readCap()))),
        "WtpSessionException: dripdrop unavailable");
}

TEST_F(WtpSessionTest, NoDripdropOverHttpYet) {
    // Set before the handshake. The server's setup is the usual one that offers dripdrop, so the
    // refusal below comes from the kind of transport.
    m_transport->kindToReport = WtpTransport::Kind::Http;
    handshake();
    EXPECT_EQ(
        errorOf(m_session->dripdrop(WtpGetManyRequest::create(m_system.ns(), m_system.readCap()))),
        "WtpSessionException: dripdrop unavailable");
    EXPECT_TRUE(m_transport->sent.empty());
}

TEST_F(WtpSessionTest, CloseFailsWaitersOnceAndClosesTheTransport) {
    handshake();
    Started<base::Bytes> waiting(put());
    drainEvents();
    runTask(m_session->close());
    drainEvents();
    EXPECT_EQ(waiting.error(), "WtpSessionException: session closed");
    EXPECT_EQ(m_transport->closes, 1);
    EXPECT_EQ(errorOf(put()), "WtpSessionException: session is closed");

    // The second close does nothing to the transport, whose count stays at 1.
    runTask(m_session->close());
    EXPECT_EQ(m_transport->closes, 1);
    // The put() refused after the close is not counted, so the single request from before it
    // remains.
    EXPECT_EQ(m_session->counters().requests, 1);
}

// A handshake that waits for the setup is woken by close.
TEST_F(WtpSessionTest, CloseDuringTheHandshakeFailsIt) {
    // No setup was queued, so the handshake is left waiting for one.
    Started<WtpServerSetup> handshaking(m_session->handshake(m_system.address()));
    drainEvents();
    runTask(m_session->close());
    drainEvents();
    EXPECT_EQ(handshaking.error(), "WtpSessionException: session closed");
    // A handshake that failed leaves no setup behind.
    EXPECT_FALSE(m_session->setup().has_value());
}

TEST_F(WtpSessionTest, ASendFailureCountsAndReachesTheCaller) {
    handshake();
    m_transport->failSends = true;
    // The caller gets the transport's own error, not one wrapped by the session.
    EXPECT_EQ(errorOf(put()), "send failed");
    EXPECT_EQ(m_session->counters().failures, 1);
    // The request is taken off the waiting list as well, since no reply can come for a message
    // that was not sent.
    EXPECT_EQ(m_session->pendingRequests(), 0u);
}

struct FailureCase {
    const char* name;
    // Held as an exception_ptr so that one table can carry exceptions of unrelated types.
    std::exception_ptr error;
    const char* reason;
};

class DescribeSyncFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DescribeSyncFailureTest, GivesTheReasonWord) {
    EXPECT_EQ(describeSyncFailure(GetParam().error), GetParam().reason);
}

// A refusal names its status in brackets, while the other cases give a fixed phrase; in none of
// them does the exception's own message, such as "gone" or "slow", appear. The last case shows the
// general word for an error without a phrase of its own.
INSTANTIATE_TEST_SUITE_P(
    Reasons, DescribeSyncFailureTest,
    ::testing::Values(
        FailureCase{"Refused",
                    std::make_exception_ptr(WtpGetFailedException(WtpResponseGetStatus::NotFound,
                                                                  std::nullopt, "gone")),
                    "refused (notFound)"},
        FailureCase{"Session", std::make_exception_ptr(WtpSessionException("session closed")),
                    "connection lost"},
        FailureCase{"Timeout", std::make_exception_ptr(TimeoutError("slow")), "timed out"},
        FailureCase{"Format", std::make_exception_ptr(FormatError("bad")), "unreadable"},
        FailureCase{"Other", std::make_exception_ptr(WtpHttpTransportException("x")), "failed"}),
    tambrel::testing::ByCaseName());

// A missing payload status is written as null rather than left out, so the text keeps the same
// shape in both cases.
TEST(WtpGetFailedExceptionTest, TextFormNamesBothStatuses) {
    EXPECT_STREQ(WtpGetFailedException(WtpResponseGetStatus::Yay,
                                       WtpResponseGetPayloadStatus::NoRawSlices, "no data")
                     .what(),
                 "WtpGetFailedException(WtpResponseGetStatus.yay, "
                 "payload=WtpResponseGetPayloadStatus.noRawSlices): no data");
    EXPECT_STREQ(WtpGetFailedException(WtpResponseGetStatus::Nope, std::nullopt, "m").what(),
                 "WtpGetFailedException(WtpResponseGetStatus.nope, payload=null): m");
}

}  // namespace
}  // namespace tambrel::sync::wtp
