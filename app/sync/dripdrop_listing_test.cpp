#include "sync/dripdrop_listing.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <map>

#include "bridge/native_client.h"
#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_online_server.h"
#include "drop/drop_errors.h"
#include "drop/verified_stream.h"
#include "sync/payload_transfer.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_http_dripdrop.h"
#include "sync/wtp/wtp_http_transport.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "willow/byte_reader.h"
#include "willow/ed25519_strict.h"
#include "willow/willow_test_util.h"

namespace tambrel::sync {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::runTask;
using testpeer::ScriptedPeer;
using testpeer::TestSystem;
using willow::testing::path_of;
using wtp::WtpSession;

using tambrel::testing::errorOf;

base::Bytes patterned(size_t size, uint8_t seed) {
    base::Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((i * 29 + seed) % 253);
    return out;
}

constexpr int64_t kTime = 1'700'000'000'000'000;

// Runs the event loop until `done` holds or ten seconds have passed: entries are decoded and
// checked on workers.
void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// ---- Records ----------------------------------------------------------------------------------

// One record as a server writes it: flags, ids when asked, the path relative to `previous`,
// the entry's fields, the token and `payloadSection` as the payload form's bytes.
struct RecordParts {
    uint8_t form = 0;
    base::Bytes payloadSection;
    bool withNamespace = true;
    bool withSubspace = true;
    bool last = true;
    uint8_t authKind = 0;
    uint8_t extraFlags = 0;
};

base::Bytes buildRecord(const TestSystem& system, const willow::AuthorisedEntry& authorised,
                        const willow::WillowPath& previous, const RecordParts& parts) {
    const auto& e = authorised.entry();
    const auto ts = willow::compact_u64(static_cast<uint64_t>(e.timestamp()), 2);
    base::Bytes out;
    out.push_back(static_cast<uint8_t>(
        parts.extraFlags | (parts.last ? 0x40 : 0) | (parts.withNamespace ? 0x20 : 0) |
        (parts.withSubspace ? 0x10 : 0) | (ts.tag << 2) | parts.form));
    if (parts.withNamespace) out.insert(out.end(), e.namespaceId().begin(), e.namespaceId().end());
    if (parts.withSubspace) out.insert(out.end(), e.subspaceId().begin(), e.subspaceId().end());
    willow::append_relative_path(out, e.path(), previous);
    out.insert(out.end(), ts.body.begin(), ts.body.end());
    willow::append_compact_u64_byte(out, static_cast<uint64_t>(e.payloadLength()));
    const auto& d = e.payloadDigest().bytes();
    out.insert(out.end(), d.begin(), d.end());
    out.push_back(parts.authKind);
    const base::Bytes cap = system.writeCap();
    willow::append_compact_u64_byte(out, cap.size());
    out.insert(out.end(), cap.begin(), cap.end());
    const auto& sig = authorised.authorizationToken();
    out.insert(out.end(), sig.begin(), sig.end());
    out.insert(out.end(), parts.payloadSection.begin(), parts.payloadSection.end());
    return out;
}

base::Bytes streamOf(const base::Bytes& payload, uint64_t first, uint64_t count, uint8_t height) {
    return drop::encodeBabSlice(payload, first, count, drop::BabStreamOptions{height, 0});
}

base::Bytes concat(base::Bytes a, const base::Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

enum class Outcome { Whole, Slice, NoPayload, Fails };

struct RecordCase {
    const char* name;
    std::function<RecordParts(const base::Bytes& payload)> parts;
    Outcome outcome;
    std::string error;  // its start, for Fails
};

class RecordTest : public ::testing::TestWithParam<RecordCase> {
protected:
    const TestSystem m_system = wtp::testpeer::makeTestSystem(11);
};

// 3 chunks of payload; every form and every refusal the record decoder knows.
TEST_P(RecordTest, DecodesEveryFormAndRefusesWhatIsMalformed) {
    const RecordCase& c = GetParam();
    const base::Bytes payload = patterned(2 * 1024 + 300, 4);
    const auto entry =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", "a"}), kTime, payload);
    const base::Bytes record = buildRecord(m_system, entry, {}, c.parts(payload));
    DripdropDecoder decoder;
    try {
        const DripdropEntry decoded = decoder.decode(record);
        ASSERT_NE(c.outcome, Outcome::Fails) << "decoded";
        EXPECT_EQ(decoded.entry, entry.entry());
        EXPECT_EQ(decoded.signature, entry.authorizationToken());
        EXPECT_TRUE(decoder.finalSeen());
        switch (c.outcome) {
            case Outcome::Whole:
                EXPECT_EQ(decoded.payload, payload);
                EXPECT_EQ(decoded.sliceStart, 0u);
                break;
            case Outcome::Slice:
                EXPECT_EQ(decoded.payload, base::Bytes(payload.begin() + 1024, payload.end()));
                EXPECT_EQ(decoded.sliceStart, 1u);
                break;
            case Outcome::NoPayload:
                EXPECT_FALSE(decoded.payload.has_value());
                break;
            case Outcome::Fails:
                break;
        }
    } catch (const std::exception& e) {
        ASSERT_EQ(c.outcome, Outcome::Fails) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
}

RecordParts withForm(uint8_t form, base::Bytes section) {
    RecordParts p;
    p.form = form;
    p.payloadSection = std::move(section);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RecordTest,
    ::testing::Values(
        RecordCase{"None", [](const base::Bytes&) { return withForm(0, {}); }, Outcome::NoPayload,
                   ""},
        RecordCase{"Raw", [](const base::Bytes& p) { return withForm(1, p); }, Outcome::Whole, ""},
        RecordCase{"RawWithAWrongByte",
                   [](const base::Bytes& p) {
                       base::Bytes wrong = p;
                       wrong[10] ^= 1;
                       return withForm(1, wrong);
                   },
                   Outcome::Fails, "BabVerificationException"},
        RecordCase{"Stream",
                   [](const base::Bytes& p) {
                       base::Bytes s{3};  // chunk count, width-8 tag = the value
                       return withForm(2, concat(s, streamOf(p, 0, 3, 64)));
                   },
                   Outcome::Whole, ""},
        RecordCase{"SliceWithStart",
                   [](const base::Bytes& p) {
                       base::Bytes s{0, 1, 2};  // k-grouping 0, first chunk 1, two chunks
                       return withForm(3, concat(s, streamOf(p, 1, 2, 0)));
                   },
                   Outcome::Slice, ""},
        RecordCase{"Groups",
                   [](const base::Bytes& p) {
                       // Gap 0, one chunk; then gap 0, two chunks.
                       base::Bytes s = concat(base::Bytes{0x81}, streamOf(p, 0, 1, 64));
                       s = concat(concat(s, base::Bytes{0x82}), streamOf(p, 1, 2, 64));
                       return withForm(3, s);
                   },
                   Outcome::Whole, ""},
        RecordCase{"TamperedStream",
                   [](const base::Bytes& p) {
                       base::Bytes stream = streamOf(p, 0, 3, 64);
                       stream[stream.size() - 1] ^= 1;
                       return withForm(2, concat(base::Bytes{3}, stream));
                   },
                   Outcome::Fails, "BabVerificationException"},
        RecordCase{"TruncatedStream",
                   [](const base::Bytes& p) {
                       base::Bytes stream = streamOf(p, 0, 3, 64);
                       stream.resize(stream.size() - 5);
                       return withForm(2, concat(base::Bytes{3}, stream));
                   },
                   Outcome::Fails, "bab stream truncated: buffer ended before the slice completed"},
        RecordCase{"SlicePastTheEnd",
                   [](const base::Bytes& p) {
                       return withForm(3, concat(base::Bytes{0, 2, 2}, streamOf(p, 2, 1, 0)));
                   },
                   Outcome::Fails, "slice exceeds the chunk count"},
        RecordCase{"KGrouping",
                   [](const base::Bytes&) {
                       return withForm(3, base::Bytes{5, 0, 1});
                   },
                   Outcome::Fails, "Drop v4 slice: unsupported k-grouping 5"},
        RecordCase{"MarkerBit",
                   [](const base::Bytes&) {
                       RecordParts r = withForm(0, {});
                       r.extraFlags = 0x80;
                       return r;
                   },
                   Outcome::Fails, "Drop v4 entry: marker bit set (0x80)"},
        RecordCase{"RelativeToken",
                   [](const base::Bytes&) {
                       RecordParts r = withForm(0, {});
                       r.authKind = 1;
                       return r;
                   },
                   Outcome::Fails, "Drop v4 relative auth tokens (flag 0x01) are not supported"},
        RecordCase{"UnknownToken",
                   [](const base::Bytes&) {
                       RecordParts r = withForm(0, {});
                       r.authKind = 7;
                       return r;
                   },
                   Outcome::Fails, "Drop v4 auth: unknown flag 7"},
        RecordCase{"TrailingBytes", [](const base::Bytes&) { return withForm(0, {9}); },
                   Outcome::Fails, "trailing dripdrop entry bytes"}),
    tambrel::testing::ByCaseName());

// A record without the id bits takes them from the previous record, and the first record of an
// answer from 32 zero bytes; nothing may follow the final record.
TEST(DripdropDecoderTest, IdsCarryOverAndTheFinalRecordEndsTheAnswer) {
    const TestSystem system = wtp::testpeer::makeTestSystem(12);
    const auto first = testpeer::signedEntry(system, system.ss(), path_of({"n", "a"}), kTime, {});
    const auto second =
        testpeer::signedEntry(system, system.ss(), path_of({"n", "b"}), kTime + 1, {});
    RecordParts notLast = withForm(0, {});
    notLast.last = false;
    RecordParts bare = withForm(0, {});
    bare.withNamespace = false;
    bare.withSubspace = false;

    DripdropDecoder decoder;
    (void)decoder.decode(buildRecord(system, first, {}, notLast));
    const DripdropEntry carried =
        decoder.decode(buildRecord(system, second, first.entry().path(), bare));
    EXPECT_EQ(carried.entry, second.entry());
    EXPECT_EQ(decoder.decoded(), 2u);
    EXPECT_EQ(errorOf([&]() -> QCoro::Task<int> {
                  (void)decoder.decode(buildRecord(system, second, {}, notLast));
                  co_return 0;
              }()),
              "entry after final dripdrop entry");

    DripdropDecoder fresh;
    const DripdropEntry zeros = fresh.decode(buildRecord(system, first, {}, bare));
    EXPECT_EQ(zeros.entry.namespaceId(), willow::Id32{});
    EXPECT_EQ(zeros.entry.subspaceId(), willow::Id32{});

    EXPECT_EQ(errorOf([&]() -> QCoro::Task<int> {
                  DripdropDecoder d;
                  (void)d.decode({});
                  co_return 0;
              }()),
              "dripdrop entry outside frame bounds");
}

TEST(DripdropDecoderTest, ARunOfRecordsInOneSubspaceSharesOnePairOfIds) {
    const TestSystem system = wtp::testpeer::makeTestSystem(12);
    willow::Id32 other = system.ss();
    other[0] ^= 0xFF;
    const auto first = testpeer::signedEntry(system, system.ss(), path_of({"n", "a"}), kTime, {});
    const auto second =
        testpeer::signedEntry(system, system.ss(), path_of({"n", "b"}), kTime + 1, {});
    const auto third = testpeer::signedEntry(system, system.ss(), path_of({"n", "c"}), kTime, {});
    const auto elsewhere = testpeer::signedEntry(system, other, path_of({"n", "c"}), kTime, {});
    RecordParts full = withForm(0, {});
    full.last = false;
    RecordParts bare = full;
    bare.withNamespace = false;
    bare.withSubspace = false;

    DripdropDecoder decoder;
    const DripdropEntry a = decoder.decode(buildRecord(system, first, {}, full));
    const DripdropEntry b = decoder.decode(buildRecord(system, second, first.entry().path(), bare));
    // The same ids sent again keep the pair; other ids are a pair of their own.
    const DripdropEntry c = decoder.decode(buildRecord(system, third, second.entry().path(), full));
    const DripdropEntry d =
        decoder.decode(buildRecord(system, elsewhere, third.entry().path(), full));
    EXPECT_EQ(a.entry, first.entry());
    EXPECT_EQ(b.entry, second.entry());
    EXPECT_EQ(c.entry, third.entry());
    EXPECT_EQ(d.entry, elsewhere.entry());
    EXPECT_TRUE(b.entry.ids().sharesPairWith(a.entry.ids()));
    EXPECT_TRUE(c.entry.ids().sharesPairWith(a.entry.ids()));
    EXPECT_FALSE(d.entry.ids().sharesPairWith(a.entry.ids()));
    EXPECT_EQ(d.entry.subspaceId(), other);
    EXPECT_EQ(a.entry.subspaceId(), system.ss());
}

// ---- Frames from a scripted server --------------------------------------------------------------

base::Bytes entryFrame(uint64_t id, uint8_t flags, const base::Bytes& record) {
    return wtp::encodeWtpFrame(22, id, concat(base::Bytes{flags}, record));
}
base::Bytes finishFrame(uint64_t id, base::Bytes extra = {}) {
    return wtp::encodeWtpFrame(22, id, concat(base::Bytes{1}, extra));
}

struct StreamCase {
    const char* name;
    // The frames the server answers the dripdrop request with.
    std::function<std::vector<base::Bytes>(uint64_t id, const TestSystem& system)> frames;
    std::string error;  // empty: the listing finishes
    size_t entries;
};

class DripdropStreamTest : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override { session = testpeer::scriptedSession(peer, m_system, m_clock); }
    const TestSystem m_system = wtp::testpeer::makeTestSystem(13);
    FakeClock m_clock;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    std::shared_ptr<WtpSession> session;
};

willow::AuthorisedEntry small(const TestSystem& s, const char* name, int64_t time = kTime) {
    return testpeer::signedEntry(s, s.ss(), path_of({"n", name}), time, {1, 2, 3});
}

TEST_P(DripdropStreamTest, FramesAreCheckedInOrder) {
    const StreamCase& c = GetParam();
    peer->answer = [&](const base::Bytes& sent) {
        if (sent[0] != 18) return std::vector<base::Bytes>{};
        return c.frames(*wtp::readRequestId(sent), m_system);
    };
    std::vector<DripdropEntry> got;
    DripdropConsumer keep = [&](DripdropEntry e) -> QCoro::Task<bool> {
        got.push_back(std::move(e));
        co_return true;
    };
    ListingContext context{&m_clock, {}, {}};
    const std::string error = errorOf(runDripdrop(
        session, wtp::WtpGetManyRequest::create(m_system.ns(), m_system.readCap()), context, keep));
    if (c.error.empty()) {
        EXPECT_EQ(error, "<no error>");
        EXPECT_TRUE(session->isUsable());
    } else {
        EXPECT_EQ(error, c.error);
        // The server may still be streaming: the session is given up.
        EXPECT_FALSE(session->isUsable());
    }
    EXPECT_EQ(got.size(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DripdropStreamTest,
    ::testing::Values(
        StreamCase{"FinishOnly",
                   [](uint64_t id, const TestSystem&) {
                       return std::vector<base::Bytes>{finishFrame(id)};
                   },
                   "", 0},
        StreamCase{"FinishWithAByteAfter",
                   [](uint64_t id, const TestSystem&) {
                       return std::vector<base::Bytes>{finishFrame(id, {0})};
                   },
                   "invalid dripdrop finish", 0},
        StreamCase{"TwoEntries",
                   [](uint64_t id, const TestSystem& s) {
                       RecordParts a = withForm(1, {1, 2, 3});
                       a.last = false;
                       return std::vector<base::Bytes>{
                           entryFrame(id, 2, buildRecord(s, small(s, "a"), {}, a)),
                           entryFrame(id, 6,
                                      buildRecord(s, small(s, "b"), path_of({"n", "a"}),
                                                  withForm(1, {1, 2, 3}))),
                           finishFrame(id)};
                   },
                   "", 2},
        StreamCase{"NoFinalFlag",
                   [](uint64_t id, const TestSystem& s) {
                       RecordParts a = withForm(0, {});
                       a.last = false;
                       return std::vector<base::Bytes>{
                           entryFrame(id, 2, buildRecord(s, small(s, "a"), {}, a)),
                           finishFrame(id)};
                   },
                   "dripdrop ended before its final entry", 1},
        StreamCase{"ForgedSignature",
                   [](uint64_t id, const TestSystem& s) {
                       const TestSystem other = wtp::testpeer::makeTestSystem(14);
                       // Signed by another namespace's key over our namespace's entry.
                       auto e = small(s, "a");
                       auto forged = willow::AuthorisedEntry(
                           e.entry(), other.namespaceKey.sign(e.entry().encode()));
                       return std::vector<base::Bytes>{
                           entryFrame(id, 2, buildRecord(s, forged, {}, withForm(0, {}))),
                           finishFrame(id)};
                   },
                   "invalid dripdrop entry signature", 0},
        StreamCase{"UnknownFlags",
                   [](uint64_t id, const TestSystem&) {
                       return std::vector<base::Bytes>{wtp::encodeWtpFrame(22, id, base::Bytes{4})};
                   },
                   "invalid dripdrop flags", 0}),
    tambrel::testing::ByCaseName());

// Each frame flagged for it is acknowledged with tag 23 and the request id alone.
TEST_F(DripdropStreamTest, AcknowledgesFramesThatAskForIt) {
    uint64_t requestId = 0;
    peer->answer = [&](const base::Bytes& sent) {
        if (sent[0] != 18) return std::vector<base::Bytes>{};
        requestId = *wtp::readRequestId(sent);
        return std::vector<base::Bytes>{
            entryFrame(requestId, 6,
                       buildRecord(m_system, small(m_system, "a"), {}, withForm(0, {}))),
            finishFrame(requestId)};
    };
    DripdropConsumer keep = [](DripdropEntry) -> QCoro::Task<bool> { co_return true; };
    EXPECT_TRUE(runTask(
        runDripdrop(session, wtp::WtpGetManyRequest::create(m_system.ns(), m_system.readCap()),
                    {&m_clock, {}, {}}, keep)));
    ASSERT_EQ(peer->sent.size(), 2u);
    EXPECT_EQ(peer->sent[1], wtp::encodeWtpFrame(23, requestId, {}));
}

// A server that goes quiet mid-answer: the listing fails once 180 s pass without a frame, and
// the session is given up.
TEST_F(DripdropStreamTest, AQuietServerTimesTheListingOut) {
    peer->answer = [&](const base::Bytes& sent) {
        if (sent[0] != 18) return std::vector<base::Bytes>{};
        RecordParts a = withForm(0, {});
        a.last = false;
        return std::vector<base::Bytes>{entryFrame(
            *wtp::readRequestId(sent), 2, buildRecord(m_system, small(m_system, "a"), {}, a))};
    };
    size_t got = 0;
    DripdropConsumer keep = [&got](DripdropEntry) -> QCoro::Task<bool> {
        ++got;
        co_return true;
    };
    auto result = std::make_shared<SharedResult<bool>>();
    auto run = [](QCoro::Task<bool> t, std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<void> {
        try {
            r->resolve(co_await std::move(t));
        } catch (...) {
            r->fail(std::current_exception());
        }
    };
    (void)run(
        runDripdrop(session, wtp::WtpGetManyRequest::create(m_system.ns(), m_system.readCap()),
                    {&m_clock, {}, {}}, keep),
        result);
    // The first entry is checked on workers; then the listing waits for the next frame.
    waitUntil([&] { return got == 1; });
    ASSERT_EQ(got, 1u);
    m_clock.advance(kDripdropFrameWaitMs - 1);
    tambrel::testing::drainEvents();
    EXPECT_FALSE(result->settled());
    m_clock.advance(1);
    waitUntil([&] { return result->settled(); });
    ASSERT_TRUE(result->settled());
    auto wait = [](std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<bool> {
        co_return co_await *r;
    };
    EXPECT_EQ(errorOf(wait(result)), "dripdrop frame did not arrive within 180 s");
    EXPECT_FALSE(session->isUsable());
}

// Two records of one path fail a streamed listing; a page listing drops the second silently.
TEST_F(DripdropStreamTest, ARepeatedPathFailsAStreamedListing) {
    peer->answer = [&](const base::Bytes& sent) {
        if (sent[0] != 18) return std::vector<base::Bytes>{};
        const uint64_t id = *wtp::readRequestId(sent);
        RecordParts a = withForm(1, {1, 2, 3});
        a.last = false;
        return std::vector<base::Bytes>{
            entryFrame(id, 2, buildRecord(m_system, small(m_system, "a"), {}, a)),
            entryFrame(id, 2,
                       buildRecord(m_system, small(m_system, "a", kTime + 5), path_of({"n", "a"}),
                                   withForm(1, {1, 2, 3}))),
            finishFrame(id)};
    };
    willow::Range3d all;
    EXPECT_EQ(errorOf(listEntriesInRange(session, m_system.ns(), all, m_system.readCap(), 2, true,
                                         {&m_clock, {}, {}})),
              "duplicate dripdrop entry");
}

// ---- A consumer slower than the stream --------------------------------------------------------

// A server streaming `count` entries ("e000", ...) with 3-byte raw payloads, one frame each, that
// pauses for an acknowledgement after every 64th frame as ours does over WebSocket. The entry at
// `forgedAt` carries another namespace's signature.
struct PacedAnswer {
    PacedAnswer(const TestSystem& s, size_t count, std::optional<size_t> forgedAt = std::nullopt)
        : system(s) {
        const TestSystem other = wtp::testpeer::makeTestSystem(14);
        willow::WillowPath previous;
        for (size_t i = 0; i < count; ++i) {
            names.push_back("e" + std::to_string(1000 + i).substr(1));
            auto e = small(s, names.back().c_str());
            if (forgedAt == i) {
                e = willow::AuthorisedEntry(e.entry(), other.namespaceKey.sign(e.entry().encode()));
            }
            RecordParts parts = withForm(1, {1, 2, 3});
            parts.last = i + 1 == count;
            records.push_back(buildRecord(s, e, previous, parts));
            previous = e.entry().path();
        }
    }
    // The frames that answer `sent`: the first 64 for the request, 64 more for each
    // acknowledgement, the finish after the last.
    std::vector<base::Bytes> operator()(const base::Bytes& sent) {
        if (sent[0] == 18) {
            id = *wtp::readRequestId(sent);
        } else if (sent[0] == 23) {
            ++acks;
        } else {
            return {};
        }
        std::vector<base::Bytes> out;
        const size_t end = std::min(records.size(), next + 64);
        for (; next < end; ++next) {
            out.push_back(entryFrame(id, next % 64 == 63 ? 6 : 2, records[next]));
        }
        if (next == records.size() && !finishSent) {
            out.push_back(finishFrame(id));
            finishSent = true;
        }
        return out;
    }

    const TestSystem& system;
    std::vector<std::string> names;
    std::vector<base::Bytes> records;
    uint64_t id = 0;
    size_t next = 0;
    int acks = 0;
    bool finishSent = false;
};

// The consumer of a pull: entries gathered into batches of 128 whose payloads are then opened
// together, the first batch's opening held at a gate until it is opened; an opening may fail,
// and the consumer may stop after some entries.
struct BatchOpener {
    std::shared_ptr<SharedResult<bool>> gate = std::make_shared<SharedResult<bool>>();
    std::optional<size_t> failingBatch;
    std::optional<size_t> stopAfter;
    std::vector<std::string> pending;
    std::vector<std::string> applied;
    size_t seen = 0;
    size_t batches = 0;

    QCoro::Task<void> open() {
        std::vector<std::string> batch = std::move(pending);
        pending.clear();
        if (batches++ == 0) (void)co_await *gate;
        if (failingBatch == batches - 1) throw StateError(QStringLiteral("opening failed"));
        applied.insert(applied.end(), batch.begin(), batch.end());
    }
    DripdropConsumer consumer() {
        return [this](DripdropEntry e) -> QCoro::Task<bool> {
            ++seen;
            pending.emplace_back(e.entry.path().components().back());
            if (pending.size() == 128) {
                auto opening = open();
                co_await std::move(opening);
            }
            co_return !stopAfter || seen < *stopAfter;
        };
    }
};

class SlowConsumerTest : public ::testing::Test {
protected:
    void SetUp() override { session = testpeer::scriptedSession(peer, m_system, m_clock); }
    // Starts the dripdrop; its outcome lands in `m_result`.
    void start(DripdropConsumer consumer, SignatureBatchCheck check = {}) {
        auto run = [](QCoro::Task<bool> t,
                      std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<void> {
            try {
                r->resolve(co_await std::move(t));
            } catch (...) {
                r->fail(std::current_exception());
            }
        };
        (void)run(
            runDripdrop(session, wtp::WtpGetManyRequest::create(m_system.ns(), m_system.readCap()),
                        {&m_clock, {}, std::move(check)}, std::move(consumer)),
            m_result);
    }
    // Lets the event loop run until `done` holds, or ten seconds have passed: entries are decoded
    // and checked on workers.
    static void pumpUntil(const std::function<bool()>& done) { waitUntil(done); }
    // Lets the event loop run for a while longer: long enough for workers to check frames the
    // reading should not have taken.
    static void pumpAWhile() {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    uint64_t verified() const { return session->counters().verifiedPayloads; }
    // The outcome's error text, "<no error>", or "<unsettled>".
    std::string outcome() {
        pumpUntil([&] { return m_result->settled(); });
        if (!m_result->settled()) return "<unsettled>";
        auto wait = [](std::shared_ptr<SharedResult<bool>> r) -> QCoro::Task<bool> {
            co_return co_await *r;
        };
        return errorOf(wait(m_result));
    }
    const TestSystem m_system = wtp::testpeer::makeTestSystem(13);
    FakeClock m_clock;
    std::shared_ptr<ScriptedPeer> peer = std::make_shared<ScriptedPeer>();
    std::shared_ptr<WtpSession> session;
    std::shared_ptr<SharedResult<bool>> m_result = std::make_shared<SharedResult<bool>>();
};

// While the first batch is opened, the listing reads, checks and acknowledges two batches more
// and then waits; once the opening ends, every entry is applied once, in order.
TEST_F(SlowConsumerTest, TheStreamGoesOnWhileABatchIsOpened) {
    PacedAnswer server(m_system, 600);
    peer->answer = std::ref(server);
    BatchOpener opener;
    start(opener.consumer());
    pumpUntil([&] { return verified() >= 384; });
    pumpAWhile();
    EXPECT_EQ(verified(), 384u);
    EXPECT_EQ(server.acks, 6);
    EXPECT_EQ(opener.seen, 128u);
    EXPECT_TRUE(opener.applied.empty());

    opener.gate->resolve(true);
    EXPECT_EQ(outcome(), "<no error>");
    EXPECT_EQ(opener.applied,
              std::vector<std::string>(server.names.begin(), server.names.begin() + 512));
    EXPECT_EQ(opener.pending,
              std::vector<std::string>(server.names.begin() + 512, server.names.end()));
    EXPECT_EQ(verified(), 600u);
    EXPECT_TRUE(session->isUsable());
}

// An opening that fails, a listing that fails and a consumer that stops, each while entries
// read ahead wait: the consumer sees the entries before that point once, in order, and nothing
// after it; the dripdrop ends as it would without reading ahead.
struct SlowEndCase {
    const char* name;
    std::optional<size_t> failingBatch;
    std::optional<size_t> forgedAt;
    std::optional<size_t> stopAfter;
    uint64_t readAhead;  // entries verified while the first batch is held
    std::string error;
    size_t seen;
    size_t applied;
};

class SlowEndTest : public SlowConsumerTest, public ::testing::WithParamInterface<SlowEndCase> {};

TEST_P(SlowEndTest, EntriesBeforeTheEndReachTheConsumerOnce) {
    const SlowEndCase& c = GetParam();
    PacedAnswer server(m_system, 600, c.forgedAt);
    peer->answer = std::ref(server);
    BatchOpener opener;
    opener.failingBatch = c.failingBatch;
    opener.stopAfter = c.stopAfter;
    start(opener.consumer());
    pumpUntil([&] { return verified() >= c.readAhead; });
    pumpAWhile();
    EXPECT_EQ(verified(), c.readAhead);

    opener.gate->resolve(true);
    EXPECT_EQ(outcome(), c.error);
    EXPECT_EQ(opener.seen, c.seen);
    EXPECT_EQ(opener.applied,
              std::vector<std::string>(server.names.begin(), server.names.begin() + c.applied));
    // Unfinished over WebSocket: the server would go on streaming, so the session is given up.
    EXPECT_FALSE(session->isUsable());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SlowEndTest,
    ::testing::Values(
        SlowEndCase{"OpeningFails", 1, {}, {}, 384, "Bad state: opening failed", 256, 128},
        SlowEndCase{"ListingFails", {}, 300, {}, 300, "invalid dripdrop entry signature", 300, 256},
        SlowEndCase{"ConsumerStops", {}, {}, 200, 384, "<no error>", 200, 128}),
    tambrel::testing::ByCaseName());

// ---- Signatures checked in runs ----------------------------------------------------------------

// The verdicts of `batch` by the application's own check.
std::vector<bool> strictVerdicts(const SignedMessages& batch) {
    std::vector<bool> out;
    size_t at = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        const base::ByteView message(batch.messages.data() + at, batch.lengths[i]);
        at += batch.lengths[i];
        out.push_back(willow::verify_ed25519_strict(
            base::ByteView(batch.publicKeys.data() + 32 * i, 32), message,
            base::ByteView(batch.signatures.data() + 64 * i, 64)));
    }
    return out;
}

// A native batch check that holds each call until the test lets it answer, or fails every call
// as a library that has gone away would.
struct HeldCheck {
    std::vector<size_t> sizes;
    std::vector<std::shared_ptr<SharedResult<bool>>> gates;
    bool throws = false;

    SignatureBatchCheck check() {
        return [this](base::Bytes messages, std::vector<uint32_t> lengths, base::Bytes signatures,
                      base::Bytes publicKeys) -> QCoro::Task<std::vector<bool>> {
            sizes.push_back(lengths.size());
            if (throws) throw StateError(QStringLiteral("the library is gone"));
            auto gate = std::make_shared<SharedResult<bool>>();
            gates.push_back(gate);
            (void)co_await *gate;
            co_return strictVerdicts(SignedMessages{std::move(messages), std::move(lengths),
                                                    std::move(signatures), std::move(publicKeys)});
        };
    }
};

struct SignatureRunCase {
    const char* name;
    bool native;
    bool nativeThrows;
};

class DripdropSignaturesTest : public ::testing::TestWithParam<SignatureRunCase> {};

// Forty signatures, some bad (at a run's first and last places, either side of a run's border,
// a blocked small-order key, a non-canonical scalar): every verdict is the strict check's, in
// order, in the application and natively, also when the library's calls fail.
TEST_P(DripdropSignaturesTest, EveryVerdictIsTheStrictChecksInOrder) {
    const SignatureRunCase& c = GetParam();
    const TestSystem system = wtp::testpeer::makeTestSystem(16);
    auto batch = std::make_shared<SignedMessages>();
    std::vector<bool> expected;
    for (size_t i = 0; i < 40; ++i) {
        const base::Bytes message = patterned(20 + i, static_cast<uint8_t>(i));
        crypto::Ed25519Signature signature = system.namespaceKey.sign(message);
        willow::Id32 key = system.ns();
        bool valid = true;
        if (i == 0 || i == 15 || i == 16 || i == 39) {
            signature[3] ^= 1;
            valid = false;
        } else if (i == 20) {
            key = willow::Id32{};
            key[0] = 1;  // the identity point
            valid = false;
        } else if (i == 27) {
            std::fill(signature.begin() + 32, signature.end(), 0xFF);
            valid = false;
        }
        batch->add(message, signature, key);
        expected.push_back(valid);
    }
    HeldCheck held;
    held.throws = c.nativeThrows;
    SignatureBatchCheck check = c.native ? held.check() : SignatureBatchCheck{};
    auto result = std::make_shared<SharedResult<std::vector<bool>>>();
    auto run = [](QCoro::Task<std::vector<bool>> t,
                  std::shared_ptr<SharedResult<std::vector<bool>>> r) -> QCoro::Task<void> {
        try {
            r->resolve(co_await std::move(t));
        } catch (...) {
            r->fail(std::current_exception());
        }
    };
    (void)run(verifyDripdropSignatures(batch, check), result);
    if (c.native && !c.nativeThrows) {
        // Every run is asked for before any answers; the last answers first.
        tambrel::testing::waitUntil([&] { return held.gates.size() >= 3; });
        ASSERT_EQ(held.gates.size(), 3u);
        for (auto it = held.gates.rbegin(); it != held.gates.rend(); ++it) (*it)->resolve(true);
    }
    auto wait =
        [](std::shared_ptr<SharedResult<std::vector<bool>>> r) -> QCoro::Task<std::vector<bool>> {
        co_return co_await *r;
    };
    EXPECT_EQ(runTask(wait(result)), expected);
    if (c.native) {
        EXPECT_EQ(held.sizes, (std::vector<size_t>{16, 16, 8}));
    }
}

INSTANTIATE_TEST_SUITE_P(Checks, DripdropSignaturesTest,
                         ::testing::Values(SignatureRunCase{"InTheApplication", false, false},
                                           SignatureRunCase{"Natively", true, false},
                                           SignatureRunCase{"NativeCallsFail", true, true}),
                         tambrel::testing::ByCaseName());

struct StreamRunCase {
    const char* name;
    std::optional<size_t> forgedAt;
    bool nativeThrows;
    std::string error;
    size_t seen;
};

class StreamRunTest : public SlowConsumerTest,
                      public ::testing::WithParamInterface<StreamRunCase> {};

// Sixty-four frames that arrive together are checked as one run, in four native calls at once;
// the calls answer last first, and the consumer still gets the entries in order. A forged entry
// inside the run ends the listing at that entry: the entries before it arrive, none after it.
TEST_P(StreamRunTest, ARunOfFramesIsCheckedTogetherAndDeliveredInOrder) {
    const StreamRunCase& c = GetParam();
    PacedAnswer server(m_system, 64, c.forgedAt);
    peer->answer = std::ref(server);
    HeldCheck held;
    held.throws = c.nativeThrows;
    std::vector<std::string> seen;
    start(
        [&](DripdropEntry e) -> QCoro::Task<bool> {
            seen.emplace_back(e.entry.path().components().back());
            co_return true;
        },
        held.check());
    if (!c.nativeThrows) {
        pumpUntil([&] { return held.gates.size() >= 4; });
        ASSERT_EQ(held.gates.size(), 4u);
        EXPECT_TRUE(seen.empty());
        for (auto it = held.gates.rbegin(); it != held.gates.rend(); ++it) (*it)->resolve(true);
    }
    EXPECT_EQ(outcome(), c.error);
    EXPECT_EQ(held.sizes, (std::vector<size_t>{16, 16, 16, 16}));
    EXPECT_EQ(seen, std::vector<std::string>(server.names.begin(), server.names.begin() + c.seen));
    EXPECT_EQ(verified(), c.seen);
    EXPECT_EQ(session->isUsable(), c.error == "<no error>");
}

INSTANTIATE_TEST_SUITE_P(Runs, StreamRunTest,
                         ::testing::Values(StreamRunCase{"AllValid", {}, false, "<no error>", 64},
                                           StreamRunCase{"ForgedInTheSecondRun", 21, false,
                                                         "invalid dripdrop entry signature", 21},
                                           StreamRunCase{"ForgedFirst", 0, false,
                                                         "invalid dripdrop entry signature", 0},
                                           StreamRunCase{"NativeCallsFail", 40, true,
                                                         "invalid dripdrop entry signature", 40}),
                         tambrel::testing::ByCaseName());

// A record that cannot be decoded in the middle of frames that arrived together: the entries
// before it arrive, checked, then its failure; nothing after it.
TEST_F(SlowConsumerTest, AMalformedRecordInARunEndsTheListingThere) {
    PacedAnswer server(m_system, 64);
    RecordParts broken = withForm(1, {1, 2, 3});
    broken.last = false;
    broken.authKind = 9;
    server.records[30] = buildRecord(m_system, small(m_system, server.names[30].c_str()),
                                     path_of({"n", server.names[29]}), broken);
    peer->answer = std::ref(server);
    std::vector<std::string> seen;
    start([&](DripdropEntry e) -> QCoro::Task<bool> {
        seen.emplace_back(e.entry.path().components().back());
        co_return true;
    });
    EXPECT_EQ(outcome(), "Drop v4 auth: unknown flag 9");
    EXPECT_EQ(seen, std::vector<std::string>(server.names.begin(), server.names.begin() + 30));
    EXPECT_FALSE(session->isUsable());
}

// ---- HTTP answers from the loopback fake ------------------------------------------------------

struct HttpAnswerCase {
    const char* name;
    int status;
    const char* contentType;
    // The answer body, given the request id of the dripdrop.
    std::function<base::Bytes(uint64_t id)> body;
    std::string error;  // empty: finishes
};

base::Bytes lengthPrefixed(const base::Bytes& frame) {
    const auto n = static_cast<uint32_t>(frame.size());
    base::Bytes out{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    return concat(out, frame);
}

class HttpDripdropTest : public ::testing::TestWithParam<HttpAnswerCase> {};

// Over HTTP the answer is one POST's body of length-prefixed frames; what is wrong with it fails
// the listing, and the session stays usable (only the POST is dropped).
TEST_P(HttpDripdropTest, ReadsTheFramesOfOnePostsBody) {
    const HttpAnswerCase& c = GetParam();
    const TestSystem system = wtp::testpeer::makeTestSystem(17);
    tambrel::testing::FakeOnlineServer fake;
    const base::Bytes header = concat(base::Bytes{'W', 'T', 'H', '1'}, base::Bytes(16, 0x5A));
    std::string accept;
    fake.setHttpHandler([&](const tambrel::testing::FakeHttpRequest& request) {
        const base::Bytes body(request.body.begin(), request.body.end());
        if (body == wtp::httpOpeningFrame()) {
            std::array<uint8_t, 16> challenge{};
            const QByteArray answer = [&] {
                const base::Bytes b = concat(header, wtp::testpeer::serverSetup(challenge, true));
                return QByteArray(reinterpret_cast<const char*>(b.data()),
                                  static_cast<qsizetype>(b.size()));
            }();
            return tambrel::testing::FakeHttpAnswer{200, {}, answer};
        }
        const base::Bytes message(body.begin() + 20, body.end());
        if (message[0] == 1) return tambrel::testing::FakeHttpAnswer{204, {}, {}};
        for (const auto& [key, value] : request.headers) {
            if (QByteArray::fromStdString(key).toLower() == "accept") accept = value;
        }
        const base::Bytes answer = c.body(*wtp::readRequestId(message));
        return tambrel::testing::FakeHttpAnswer{
            c.status,
            {{"Content-Type", c.contentType}},
            QByteArray(reinterpret_cast<const char*>(answer.data()),
                       static_cast<qsizetype>(answer.size()))};
    });
    auto transport = runTask(wtp::openWtpHttpTransport(fake.httpUrl("/wtp"), systemClock()));
    wtp::SubspaceSigner signer = [&system](willow::WillowAddress, base::Bytes message)
        -> QCoro::Task<crypto::Ed25519Signature> { co_return system.subspaceKey.sign(message); };
    auto session = WtpSession::create(transport, signer, systemClock());
    (void)runTask(session->handshake(system.address()));
    ASSERT_TRUE(dripdropUsable(*session));

    size_t entries = 0;
    DripdropConsumer count = [&](DripdropEntry) -> QCoro::Task<bool> {
        ++entries;
        co_return true;
    };
    const std::string error =
        errorOf(runDripdrop(session, wtp::WtpGetManyRequest::create(system.ns(), system.readCap()),
                            {&systemClock(), {}, {}}, count));
    EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error);
    EXPECT_EQ(accept, "application/x-tambrel-dripdrop-v1");
    EXPECT_TRUE(session->isUsable());
    // The finish alone came: it waited unread from its arrival until the reader took it.
    if (c.error.empty()) {
        EXPECT_EQ(session->counters().mostListingBytesUnread,
                  static_cast<int64_t>(finishFrame(1).size()));
    }
    runTask(session->close());
}

const char* const kDripdropType = "application/x-tambrel-dripdrop-v1";

QByteArray asQBytes(const base::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// A WTP server over HTTP for the listing's retries: it opens and closes sessions, answers a
// fingerprint request with the fingerprint of the entries `counted` gives, and a streamed listing
// with the frames `stream` gives for the request's id.
tambrel::testing::FakeOnlineServer::HttpHandler listingServer(
    std::function<std::vector<willow::WillowEntry>()> counted,
    std::function<base::Bytes(uint64_t id)> stream) {
    const base::Bytes header = concat(base::Bytes{'W', 'T', 'H', '1'}, base::Bytes(16, 0x33));
    return [header, countedOf = std::move(counted),
            answerOf = std::move(stream)](const tambrel::testing::FakeHttpRequest& request) {
        const base::Bytes body(request.body.begin(), request.body.end());
        if (body == wtp::httpOpeningFrame()) {
            std::array<uint8_t, 16> challenge{};
            return tambrel::testing::FakeHttpAnswer{
                200, {}, asQBytes(concat(header, wtp::testpeer::serverSetup(challenge, true)))};
        }
        const base::Bytes message(body.begin() + 20, body.end());
        if (message[0] == 1) return tambrel::testing::FakeHttpAnswer{204, {}, {}};
        const uint64_t id = *wtp::readRequestId(message);
        bool streamed = false;
        for (const auto& [key, value] : request.headers) {
            streamed |=
                QByteArray::fromStdString(key).toLower() == "accept" && value == kDripdropType;
        }
        if (!streamed) {
            const auto print = willow::fingerprintOf(countedOf());
            return tambrel::testing::FakeHttpAnswer{
                200,
                {},
                asQBytes(testpeer::responseGetManyMetadata(id, print.xorBytes, print.count))};
        }
        return tambrel::testing::FakeHttpAnswer{
            200, {{"Content-Type", kDripdropType}}, asQBytes(answerOf(id))};
    };
}

// The records of `first` and `second`, the first marked as not the last, as one answer's frames.
base::Bytes twoRecords(const TestSystem& system, const willow::AuthorisedEntry& first,
                       const willow::AuthorisedEntry& second, uint64_t id) {
    RecordParts notLast = withForm(1, {1, 2, 3});
    notLast.last = false;
    return concat(
        lengthPrefixed(entryFrame(id, 2, buildRecord(system, first, {}, notLast))),
        lengthPrefixed(entryFrame(
            id, 2, buildRecord(system, second, first.entry().path(), withForm(1, {1, 2, 3})))));
}

// A session over the fake's HTTP carrier, its handshake made for `system`.
std::shared_ptr<WtpSession> openListingSession(const tambrel::testing::FakeOnlineServer& fake,
                                               const TestSystem& system) {
    auto transport = runTask(wtp::openWtpHttpTransport(fake.httpUrl("/wtp"), systemClock()));
    wtp::SubspaceSigner signer = [&system](willow::WillowAddress, base::Bytes message)
        -> QCoro::Task<crypto::Ed25519Signature> { co_return system.subspaceKey.sign(message); };
    auto session = WtpSession::create(transport, signer, systemClock());
    (void)runTask(session->handshake(system.address()));
    return session;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpDripdropTest,
    ::testing::Values(
        HttpAnswerCase{"Finish", 200, kDripdropType,
                       [](uint64_t id) { return lengthPrefixed(finishFrame(id)); }, ""},
        HttpAnswerCase{"AnotherContentType", 200, "application/octet-stream",
                       [](uint64_t id) { return lengthPrefixed(finishFrame(id)); },
                       "WtpHttpTransportException: dripdrop returned HTTP 200"},
        HttpAnswerCase{"SessionGone", 410, kDripdropType, [](uint64_t) { return base::Bytes{}; },
                       "WtpHttpTransportException: the server no longer has this HTTP WTP "
                       "session"},
        HttpAnswerCase{"FrameTooShort", 200, kDripdropType,
                       [](uint64_t) { return base::Bytes{0, 0, 0, 2, 22, 0}; },
                       "WtpHttpTransportException: invalid dripdrop frame length"},
        HttpAnswerCase{"EndsInsideAFrame", 200, kDripdropType,
                       [](uint64_t id) {
                           base::Bytes b = lengthPrefixed(finishFrame(id));
                           b[3] = static_cast<uint8_t>(b[3] + 4);
                           return b;
                       },
                       "WtpHttpTransportException: truncated dripdrop frame"},
        HttpAnswerCase{"AFrameAfterTheFinish", 200, kDripdropType,
                       [](uint64_t id) {
                           return concat(lengthPrefixed(finishFrame(id)),
                                         lengthPrefixed(finishFrame(id)));
                       },
                       "invalid dripdrop flags"},
        HttpAnswerCase{"AnotherRequestsFrame", 200, kDripdropType,
                       [](uint64_t id) { return lengthPrefixed(finishFrame(id + 7)); },
                       "wrong dripdrop response identity"}),
    tambrel::testing::ByCaseName());

// An HTTP server of one dripdrop answer that writes the body a piece at a time, each once the
// last has left for the socket: while its client reads nothing, the rest stays here.
class PacedBodyServer {
public:
    explicit PacedBodyServer(QByteArray body) : m_body(std::move(body)) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_request += socket->readAll();
                if (m_answering || !m_request.contains("\r\n\r\n")) return;
                m_answering = true;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(kDripdropType) +
                              "\r\nContent-Length: " + QByteArray::number(m_body.size()) +
                              "\r\nConnection: close\r\n\r\n");
                writeMore(*socket);
            });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
                if (socket->bytesToWrite() == 0) writeMore(*socket);
            });
        });
    }
    [[nodiscard]] std::string url() const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/wtp";
    }
    [[nodiscard]] bool wroteAll() const { return m_at == m_body.size(); }

private:
    static constexpr qsizetype kPiece = 256 * 1024;
    void writeMore(QTcpSocket& socket) {
        if (m_at == m_body.size()) return;
        const qsizetype n = std::min(kPiece, m_body.size() - m_at);
        socket.write(m_body.constData() + m_at, n);
        m_at += n;
        if (m_at == m_body.size()) socket.disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_body;
    QByteArray m_request;
    bool m_answering = false;
    qsizetype m_at = 0;
};

// A body far larger than the frames a reader may leave untaken, and a reader that takes none
// for longer than the answer's 60 s wait: the reading stops (the server is left holding most of
// the body) and does not time out; once the reader goes on, every frame comes, whole and in
// order, and then the end.
TEST(HttpDripdropReadingTest, WaitsForABehindReaderAndLosesNothing) {
    constexpr size_t kFrames = 512;
    constexpr size_t kFrameBytes = 65536;
    auto frameOf = [](size_t index) {
        base::Bytes frame(kFrameBytes, static_cast<uint8_t>(index));
        frame[0] = static_cast<uint8_t>(index >> 8);
        return frame;
    };
    QByteArray body;
    for (size_t i = 0; i < kFrames; ++i) body += asQBytes(lengthPrefixed(frameOf(i)));
    PacedBodyServer server(body);
    FakeClock clock;
    auto dripdrop = wtp::HttpDripdrop::start(
        server.url(), concat(base::Bytes(wtp::kWtpHttpHeaderSize, 0x33), {23, 1}), clock);
    const std::shared_ptr<wtp::WtpFrameStream> stream = dripdrop->frames();

    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] { return stream->heldBytes() >= wtp::kHttpDripdropHeldMost; }));
    EXPECT_FALSE(tambrel::testing::waitUntil([&] { return server.wroteAll(); },
                                             std::chrono::milliseconds(500)));
    clock.advance(wtp::kHttpDripdropWaitMs + 1000);

    for (size_t i = 0; i < kFrames; ++i) {
        const std::optional<base::Bytes> frame = runTask(stream->next());
        ASSERT_TRUE(frame.has_value()) << "frame " << i;
        ASSERT_EQ(*frame, frameOf(i)) << "frame " << i;
    }
    EXPECT_EQ(runTask(stream->next()), std::nullopt);
    EXPECT_TRUE(server.wroteAll());
}

// A second attempt after a broken HTTP answer: the server starts from the beginning again, what
// the first attempt brought is passed over, and the listing completes with each entry once.
TEST(HttpDripdropRetryTest, ALaterAttemptPassesOverWhatAnEarlierOneBrought) {
    const TestSystem system = wtp::testpeer::makeTestSystem(18);
    const auto a = small(system, "a");
    const auto b = small(system, "b");
    RecordParts notLast = withForm(1, {1, 2, 3});
    notLast.last = false;
    int dripdrops = 0;
    tambrel::testing::FakeOnlineServer fake;
    fake.setHttpHandler(listingServer(
        [&] {
            return std::vector<willow::WillowEntry>{a.entry(), b.entry()};
        },
        [&](uint64_t id) {
            ++dripdrops;
            if (dripdrops == 1) {
                base::Bytes answer =
                    lengthPrefixed(entryFrame(id, 2, buildRecord(system, a, {}, notLast)));
                answer.resize(answer.size() - 1);  // ends inside the record's frame
                return answer;
            }
            return concat(twoRecords(system, a, b, id), lengthPrefixed(finishFrame(id)));
        }));
    auto session = openListingSession(fake, system);

    const RangeListing listing =
        runTask(listEntriesInRange(session, system.ns(), willow::Range3d{}, system.readCap(), 2,
                                   true, {&systemClock(), {}, {}}));
    EXPECT_EQ(dripdrops, 2);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0], a.entry());
    EXPECT_EQ(listing.entries[1], b.entry());
    EXPECT_EQ(listing.inlinePayloads.size(), 2u);
    EXPECT_EQ(listing.requests, 3);
    EXPECT_FALSE(listing.incomplete);
    runTask(session->close());
}

// A streamed listing is whole only when the server's fingerprint of the range is that of the
// entries that came: the same count of other entries leaves it incomplete.
TEST(HttpDripdropRetryTest, AStreamIsWholeOnlyWhenTheServersFingerprintAgrees) {
    const TestSystem system = wtp::testpeer::makeTestSystem(18);
    const auto a = small(system, "a");
    const auto b = small(system, "b");
    // Another payload, so another digest (those of `a` and `b` are alike).
    const auto c = testpeer::signedEntry(system, system.ss(), path_of({"c"}), kTime, {9});
    const struct {
        const char* name;
        std::vector<willow::WillowEntry> counted;  // what the server's fingerprint is of
        bool incomplete;
    } cases[] = {
        {"TheEntriesThatCame", {a.entry(), b.entry()}, false},
        {"AnotherPair", {a.entry(), c.entry()}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        tambrel::testing::FakeOnlineServer fake;
        fake.setHttpHandler(listingServer([&] { return k.counted; },
                                          [&](uint64_t id) {
                                              return concat(twoRecords(system, a, b, id),
                                                            lengthPrefixed(finishFrame(id)));
                                          }));
        auto session = openListingSession(fake, system);
        const RangeListing listing =
            runTask(listEntriesInRange(session, system.ns(), willow::Range3d{}, system.readCap(), 2,
                                       true, {&systemClock(), {}, {}}));
        ASSERT_EQ(listing.entries.size(), 2u);
        EXPECT_EQ(listing.incomplete, k.incomplete);
        runTask(session->close());
    }
}

// A later attempt that repeats what an earlier one brought passes over it; a repeat within the
// later attempt's own answer still fails the listing. The first answer brings `a` whole and
// breaks inside the next frame.
struct RetryCase {
    const char* name;
    std::vector<const char*> second;  // the paths of the second answer, in order; then a finish
    std::vector<const char*> listed;  // the listing's entries, or none for the error
    std::string error;
};

class HttpDripdropRepeatTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(HttpDripdropRepeatTest, RepeatsAcrossAttemptsPassAndWithinOneFail) {
    const RetryCase& c = GetParam();
    const TestSystem system = wtp::testpeer::makeTestSystem(18);
    std::map<std::string, willow::AuthorisedEntry> byName;
    for (const char* name : {"a", "b", "c"}) byName.emplace(name, small(system, name));
    RecordParts notLast = withForm(1, {1, 2, 3});
    notLast.last = false;
    // Each record is framed after the one before it in the answer; the last is marked so.
    auto records = [&](uint64_t id, const std::vector<const char*>& names) {
        base::Bytes out;
        willow::WillowPath previous;
        for (size_t i = 0; i < names.size(); ++i) {
            const auto& e = byName.at(names[i]);
            RecordParts parts = withForm(1, {1, 2, 3});
            parts.last = i + 1 == names.size();
            out = concat(
                out, lengthPrefixed(entryFrame(id, 2, buildRecord(system, e, previous, parts))));
            previous = e.entry().path();
        }
        return out;
    };
    int dripdrops = 0;
    tambrel::testing::FakeOnlineServer fake;
    fake.setHttpHandler(listingServer(
        [&] {
            std::vector<willow::WillowEntry> all;
            for (const auto& [name, e] : byName) all.push_back(e.entry());
            return all;
        },
        [&](uint64_t id) {
            ++dripdrops;
            if (dripdrops > 1)
                return concat(records(id, c.second), lengthPrefixed(finishFrame(id)));
            const base::Bytes whole =
                lengthPrefixed(entryFrame(id, 2, buildRecord(system, byName.at("a"), {}, notLast)));
            base::Bytes broken = lengthPrefixed(entryFrame(
                id, 2,
                buildRecord(system, byName.at("b"), byName.at("a").entry().path(), notLast)));
            broken.resize(broken.size() - 1);  // ends inside the second record's frame
            return concat(whole, broken);
        }));
    auto session = openListingSession(fake, system);

    auto listing = [&] {
        return listEntriesInRange(session, system.ns(), willow::Range3d{}, system.readCap(),
                                  byName.size(), true, {&systemClock(), {}, {}});
    };
    if (!c.error.empty()) {
        EXPECT_EQ(errorOf(listing()), c.error);
        EXPECT_EQ(dripdrops, 2);
        return;
    }
    const RangeListing listed = runTask(listing());
    EXPECT_EQ(dripdrops, 2);
    ASSERT_EQ(listed.entries.size(), c.listed.size());
    for (size_t i = 0; i < c.listed.size(); ++i) {
        EXPECT_EQ(listed.entries[i], byName.at(c.listed[i]).entry()) << i;
    }
    EXPECT_FALSE(listed.incomplete);
    runTask(session->close());
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, HttpDripdropRepeatTest,
    ::testing::Values(RetryCase{"TheSecondFromTheStart", {"a", "b", "c"}, {"a", "b", "c"}, ""},
                      RetryCase{"TheSecondFromWhereTheFirstBroke", {"b", "c"}, {"a", "b", "c"}, ""},
                      RetryCase{"TheSecondRepeatingItsOwnEntry",
                                {"a", "b", "b", "c"},
                                {},
                                "duplicate dripdrop entry"},
                      RetryCase{"TheSecondRepeatingTheFirstsEntryTwice",
                                {"a", "a", "b", "c"},
                                {},
                                "duplicate dripdrop entry"}),
    tambrel::testing::ByCaseName());

// ---- Against our own LAN server ---------------------------------------------------------------

using testpeer::Carrier;

struct ListingCase {
    const char* name;
    Carrier carrier;
    bool wantInline;
    int64_t requests;
};

class LanListingTest : public testpeer::WtpPeerFixture<ListingCase> {
protected:
    LanListingTest() : WtpPeerFixture(15) {}
};

// What was put comes back listed, every entry once, with the payloads the server sends inline
// verified, and the listing knows it is complete.
TEST_P(LanListingTest, ListsWhatWasPutWithVerifiedInlinePayloads) {
    const ListingCase& c = GetParam();
    auto session = open(c.carrier);
    std::vector<willow::AuthorisedEntry> put;
    std::map<std::string, base::Bytes> payloads;
    const size_t sizes[] = {5, 1024, 3000, 70000};
    for (int i = 0; i < 150; ++i) {
        const base::Bytes payload =
            patterned(sizes[i % 4] + static_cast<size_t>(i), static_cast<uint8_t>(i));
        auto e = testpeer::signedEntry(m_system, m_system.ss(),
                                       path_of({"n", "e" + std::to_string(1000 + i)}), kTime + i,
                                       payload);
        ASSERT_EQ(runTask(putPayloadChunked(session, {e, m_system.writeCap(), 0, payload})).status,
                  wtp::WtpResponsePutStatus::Yay);
        payloads[payloadKey(e.entry())] = payload;
        put.push_back(std::move(e));
    }
    // An entry outside the range is not listed.
    const auto outside =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"i", "p"}), kTime, {7});
    ASSERT_EQ(runTask(putPayloadChunked(session, {outside, m_system.writeCap(), 0, {7}})).status,
              wtp::WtpResponsePutStatus::Yay);
    const int64_t before = session->counters().requests;

    willow::Range3d range;
    range.path = willow::PathRangePrefix{path_of({"n"})};
    std::vector<uint64_t> progress;
    ProgressCallback onProgress = [&](uint64_t n) -> QCoro::Task<void> {
        progress.push_back(n);
        co_return;
    };
    // The library's digests and signature checks.
    const ListingContext context = listingContextOf(m_native, systemClock());
    ASSERT_TRUE(context.nativeSignatureCheck);
    const RangeListing listing =
        runTask(listEntriesInRange(session, m_system.ns(), range, m_system.readCap(), put.size(),
                                   c.wantInline, context, onProgress));
    EXPECT_FALSE(listing.incomplete);
    EXPECT_EQ(session->counters().requests - before, listing.requests);
    EXPECT_EQ(listing.requests, c.requests);
    ASSERT_EQ(listing.entries.size(), put.size());
    std::set<std::string> listed;
    for (const auto& e : listing.entries) listed.insert(payloadKey(e));
    EXPECT_EQ(listed.size(), put.size());
    for (const auto& [key, bytes] : listing.inlinePayloads) {
        ASSERT_TRUE(payloads.count(key)) << key;
        EXPECT_EQ(bytes, payloads[key]);
    }
    if (c.wantInline) {
        // The server sends payloads of up to 64 KiB inline.
        EXPECT_EQ(listing.inlinePayloads.size(),
                  put.size() - put.size() / 4 - (put.size() % 4 > 3));
    } else {
        EXPECT_TRUE(listing.inlinePayloads.empty());
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), put.size());
    runTask(session->close());
}

INSTANTIATE_TEST_SUITE_P(
    Carriers, LanListingTest,
    ::testing::Values(
        // One dripdrop and the fingerprint that confirms it.
        ListingCase{"StreamedOverWebSocket", Carrier::WebSocket, true, 2},
        // The same over HTTP, as one POST whose body streams the frames.
        ListingCase{"StreamedOverHttp", Carrier::Http, true, 2},
        // One page holds them all; having the expected count, the listing asks no further.
        ListingCase{"PagedWithoutPayloads", Carrier::WebSocket, false, 1}),
    tambrel::testing::ByCaseName());

// ---- Page listings ----------------------------------------------------------------------------

// A page brings a repeated path (dropped silently), a payload of the right length with a wrong
// digest (listed without it), a good payload and one entry without; the next page is empty.
TEST_F(DripdropStreamTest, PagesKeepOnlyPayloadsWhoseDigestMatches) {
    // Over HTTP, where listings page even though the server offers streams.
    peer = std::make_shared<ScriptedPeer>(wtp::WtpTransport::Kind::Http);
    session = testpeer::scriptedSession(peer, m_system, m_clock);
    const auto good =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", "a"}), kTime, {1, 2});
    const auto bad =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", "b"}), kTime, {3, 4});
    const auto again =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", "a"}), kTime + 9, {5});
    const auto bare =
        testpeer::signedEntry(m_system, m_system.ss(), path_of({"n", "c"}), kTime, {6});
    int pages = 0;
    peer->answer = [&](const base::Bytes& sent) {
        const uint64_t id = *wtp::readRequestId(sent);
        if (++pages > 1) return std::vector<base::Bytes>{testpeer::responseGetManyEntries(id, {})};
        return std::vector<base::Bytes>{testpeer::responseGetManyEntries(
            id, {good, bad, again, bare},
            std::vector<std::optional<base::Bytes>>{base::Bytes{1, 2}, base::Bytes{9, 9},
                                                    base::Bytes{5}, std::nullopt})};
    };
    willow::Range3d all;
    const RangeListing listing = runTask(listEntriesInRange(
        session, m_system.ns(), all, m_system.readCap(), 10, true, {&m_clock, {}, {}}));
    ASSERT_EQ(listing.entries.size(), 3u);
    EXPECT_EQ(listing.entries[0], good.entry());
    EXPECT_EQ(listing.entries[1], bad.entry());
    EXPECT_EQ(listing.entries[2], bare.entry());
    ASSERT_EQ(listing.inlinePayloads.size(), 1u);
    EXPECT_EQ(listing.inlinePayloads.at(payloadKey(good.entry())), (base::Bytes{1, 2}));
    EXPECT_EQ(listing.requests, 2);
    // Fewer than the ten expected came back.
    EXPECT_TRUE(listing.incomplete);
}

// With nothing expected, a page listing asks once.
TEST_F(DripdropStreamTest, ExpectingNothingAsksForOnePage) {
    const auto e = small(m_system, "a");
    peer->answer = [&](const base::Bytes& sent) {
        return std::vector<base::Bytes>{
            testpeer::responseGetManyEntries(*wtp::readRequestId(sent), {e})};
    };
    willow::Range3d all;
    const RangeListing listing = runTask(listEntriesInRange(
        session, m_system.ns(), all, m_system.readCap(), 0, false, {&m_clock, {}, {}}));
    EXPECT_EQ(listing.requests, 1);
    EXPECT_EQ(listing.entries.size(), 1u);
    EXPECT_FALSE(listing.incomplete);
}

// diffEntryLists keys entries by subspace, path and digest: a changed payload is on both sides.
TEST(DiffEntryListsTest, MatchesBySubspacePathAndDigest) {
    const TestSystem s = wtp::testpeer::makeTestSystem(16);
    auto mk = [&](const char* name, uint8_t byte) {
        return testpeer::signedEntry(s, s.ss(), path_of({"n", name}), kTime, {byte});
    };
    const auto same = mk("same", 1);
    const auto changedLocal = mk("changed", 1);
    const auto changedRemote = mk("changed", 2);
    const auto onlyLocal = mk("local", 1);
    const auto onlyRemote = mk("remote", 1);
    const std::vector<willow::WillowEntry> mine = {same.entry(), same.entry(), changedLocal.entry(),
                                                   onlyLocal.entry()};
    const std::vector<willow::WillowEntry> listed = {same.entry(), changedRemote.entry(),
                                                     onlyRemote.entry()};
    const auto [remote, local] = diffEntryLists(mine, listed);
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(remote[0], changedRemote.entry());
    EXPECT_EQ(remote[1], onlyRemote.entry());
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(local[0], changedLocal.entry());
    EXPECT_EQ(local[1], onlyLocal.entry());
    const std::vector<willow::WillowEntry> sameOnly = {same.entry()};
    EXPECT_EQ(diffEntryLists({}, sameOnly).first.size(), 1u);
}

// A first pull has no local entries to diff against: the listed run it hands over is what the
// server lacks nothing of, passed on as it is rather than copied beside itself.
TEST(DiffEntryListsTest, AListedRunAgainstNoLocalEntriesIsHandedOnWhole) {
    const TestSystem s = wtp::testpeer::makeTestSystem(17);
    std::vector<willow::WillowEntry> listed;
    for (const char* name : {"a", "b", "c"}) {
        listed.push_back(
            testpeer::signedEntry(s, s.ss(), path_of({"n", name}), kTime, {1}).entry());
    }
    const std::vector<willow::WillowEntry> expected = listed;
    const willow::WillowEntry* held = listed.data();
    auto [remote, local] = diffEntryLists({}, std::move(listed));
    EXPECT_EQ(remote, expected);
    EXPECT_EQ(remote.data(), held);
    EXPECT_TRUE(local.empty());
}

}  // namespace
}  // namespace tambrel::sync
