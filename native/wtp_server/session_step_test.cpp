/*
 * Drives the session step with encoded messages and checks the decoded answers, first for dispatch
 * and single gets, then for listings and range summaries. The fixtures store entries through a
 * scripted store that can be told to fail, and prove a key to the session, without which requests
 * are answered as not processed. Single gets and listing limits are checked with tables of cases
 * around one well-formed request. The range tests compare the server with a plain scan of what was
 * stored, and run the same requests through a second session placed directly over the file store.
 */
#include "wtp_server/session_step.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bab/payload_hash_task.h"
#include "wtp_server/session_test_util.h"

namespace tambrel::wtp_server {
namespace {

using testing::key_pair;
using testing::owned_system;
using testing::SessionFixture;
using testing::signer_for;
using willow::McAccessMode;
using willow::testing::hex;
using willow::testing::id_of;
using willow::testing::path_of;

using StepTest = SessionFixture;

// Each message fails before any handler looks at the session, so no key has to be proved for these
// cases. The last three carry a known tag but end too early: "12 00" has a request id at position
// 1 and nothing where the 32-byte field at position 2 should start.
TEST_F(StepTest, DispatchFailures) {
    struct Case {
        base::Bytes message;
        std::string error;
    };
    const Case cases[] = {
        {{}, "Empty message"},
        {hex("11"), "Unknown message tag: 0x11"},
        {hex("05 00"), "Unknown message tag: 0x05"},
        {hex("00"), "Unknown message tag: 0x00"},
        {testing::encode_challenge_response(id_of(1), {}), "Unknown message tag: 0x01"},
        {hex("10"), "buffer underflow at position 1: needed 1 bytes, have 0"},
        {hex("12 00"), "buffer underflow at position 2: needed 32 bytes, have 0"},
        {hex("14"), "buffer underflow at position 1: needed 1 bytes, have 0"},
    };
    for (const Case& c : cases) {
        auto answer = wtp_session_step(*session, c.message);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().text, c.error);
    }
    // The session stays usable.
    const auto system = owned_system();
    // NotFound is reached only after the receiver, capability, revocation and area checks have
    // passed, so this one status shows that the session still works in full after the failed
    // messages.
    prove(system.subspaceKey);
    RequestGet request;
    request.namespaceId = system.ns();
    request.subspaceId = system.ss();
    request.capability = system.read_cap();
    EXPECT_EQ(get(request).status, WtpResponseGetStatus::NotFound);
}

// The session has proved no key here, yet the answer is an error and not NotProcessed: the flags
// are rejected while decoding, before the receiver is looked at.
TEST_F(StepTest, ConflictingGetFlagsFailTheStep) {
    RequestGet request;
    request.skipEntry = true;
    request.minimumTimestamp = 1;
    auto answer = wtp_session_step(*session, testing::encode_request_get(request));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().text,
              "conflicting flag bits: RequestGet: skipEntry and minimumTimestamp cannot both be "
              "set");
}

// The answers are compared as raw bytes to pin the encoding: the response tag, which is the
// request tag plus one (0x10 gives 0x11), then the request id, then the byte for NotProcessed,
// which is not the same number in each kind of response.
TEST_F(StepTest, UnprovenSessionProcessesNothing) {
    const auto system = owned_system();
    RequestGet get;
    get.requestId = 4;
    get.namespaceId = system.ns();
    get.capability = system.read_cap();
    EXPECT_EQ(step(testing::encode_request_get(get)), hex("11 04 03"));
    // This listing carries no capability at all; the missing receiver is found first, so the
    // capability is not examined.
    RequestGetMany many;
    many.requestId = 5;
    many.query.namespaceId = system.ns();
    EXPECT_EQ(step(testing::encode_request_get_many(many)), hex("13 05 01"));
    RequestPut put = signed_put(system, system.ss(), path_of({"a"}), 1, {}, system.write_cap());
    put.requestId = 6;
    EXPECT_EQ(step(testing::encode_request_put(put)), hex("15 06 03"));
}

// Three entries at timestamp 100 cover the payload states a get can meet: "doc" with its bytes,
// "bare" whose bytes the store was not given, and "empty", stored the same way as "bare" but with
// nothing to hold. The proved key is the receiver of the system's own read capability.
class RequestGetTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        store_entry(system, system.ss(), path_of({"doc"}), 100, payload);
        store_entry(system, system.ss(), path_of({"bare"}), 100, payload, /*withPayload=*/false);
        store_entry(system, system.ss(), path_of({"empty"}), 100, {}, /*withPayload=*/false);
        prove(system.subspaceKey);
    }
    // A request that succeeds as it stands, so a test changes just the field it is about. The id
    // 77 is checked in the answers.
    RequestGet request_for(const WillowPath& path) const {
        RequestGet request;
        request.requestId = 77;
        request.namespaceId = system.ns();
        request.subspaceId = system.ss();
        request.path = path;
        request.capability = system.read_cap();
        return request;
    }
    // The digest that the stored entries with this payload carry.
    willow::Id32 digest() const { return william3::william3_digest(payload); }

    testing::TestSystem system = owned_system(20);
    base::Bytes payload = base::to_bytes("hello world");
};

TEST_F(RequestGetTest, StatusTable) {
    const willow::Id32 stored = digest();
    // The two neighbours of the stored digest are made by changing the last byte that can move by
    // one. Bytes after it are left alone, which is enough for the ordering: an ending of 12 FF
    // becomes 13 FF, still larger, and 12 00 becomes 11 00, still smaller.
    willow::Id32 larger = stored;
    willow::Id32 smaller = stored;
    for (int i = 31; i >= 0; --i) {
        if (larger[i] != 0xFF) {
            ++larger[i];
            break;
        }
    }
    for (int i = 31; i >= 0; --i) {
        if (smaller[i] != 0x00) {
            --smaller[i];
            break;
        }
    }
    // Receives a delegated capability below but never proves its key to the session.
    const auto stranger = key_pair(21);
    // One change to the base request and the answer it must give. The defaults describe a refusal:
    // no entry and no payload. An absent payload and an empty one are different results, so the
    // field is optional and "" stands for a section of zero bytes.
    struct Case {
        const char* name;
        std::function<void(RequestGet&)> change;
        WtpResponseGetStatus status;
        bool entry = false;
        WtpResponseGetPayloadStatus payloadStatus = WtpResponseGetPayloadStatus::Nope;
        std::optional<std::string> payload = std::nullopt;
    };
    using S = WtpResponseGetStatus;
    using P = WtpResponseGetPayloadStatus;
    const Case cases[] = {
        {"whole payload", [](RequestGet&) {}, S::Yay, true, P::Yay, "hello world"},
        {"offset and limit",
         [](RequestGet& r) {
             // Bytes 2, 3 and 4 of "hello world".
             r.payloadOffset = 2;
             r.payloadLimit = 3;
         },
         S::Yay, true, P::Yay, "llo"},
        {"limit past the end",
         [](RequestGet& r) {
             // Five bytes are left after offset 6, so the limit of 100 is cut to 5.
             r.payloadOffset = 6;
             r.payloadLimit = 100;
         },
         S::Yay, true, P::Yay, "world"},
        {"offset at the end", [](RequestGet& r) { r.payloadOffset = 11; }, S::Yay, true, P::Yay,
         ""},
        {"offset past the end", [](RequestGet& r) { r.payloadOffset = 12; }, S::TooAnnoying},
        {"nothing stored there", [](RequestGet& r) { r.path = path_of({"none"}); }, S::NotFound},
        {"other namespace", [&](RequestGet& r) { r.namespaceId = owned_system(22).ns(); },
         S::Unauthorized},
        {"write capability", [&](RequestGet& r) { r.capability = system.write_cap(); },
         S::Unauthorized},
        {"capability of another receiver",
         [&](RequestGet& r) {
             // The delegation is properly signed, so the capability is refused only because its
             // receiver is not the key this session proved.
             r.capability = testing::encode_capability(system.capability(McAccessMode::Read)
                                                           .delegate(willow::WillowArea::full(),
                                                                     stranger.public_key(),
                                                                     signer_for(system.subspaceKey))
                                                           .value());
         },
         S::Unauthorized},
        {"skipEntry", [](RequestGet& r) { r.skipEntry = true; }, S::Yay, false, P::Nope},
        {"older than the minimum", [](RequestGet& r) { r.minimumTimestamp = 101; }, S::TooOld},
        {"same time, larger expected digest",
         [&](RequestGet& r) {
             // The stored digest sorts below the expected one at the same timestamp, so the stored
             // entry counts as the older of the two.
             r.minimumTimestamp = 100;
             r.expectedDigest = larger;
         },
         S::TooOld},
        {"same time, equal expected digest",
         [&](RequestGet& r) {
             r.minimumTimestamp = 100;
             r.expectedDigest = stored;
         },
         S::Yay, true, P::Yay, "hello world"},
        {"same time, smaller expected digest",
         [&](RequestGet& r) {
             // The digests differ, but beside a minimum timestamp the expected digest only breaks
             // ties, so this is a yay and not UnexpectedPayloadDigest. The case without a minimum
             // further down gives that status for the same digest.
             r.minimumTimestamp = 100;
             r.expectedDigest = smaller;
         },
         S::Yay, true, P::Yay, "hello world"},
        {"newer than the minimum, larger digest",
         [&](RequestGet& r) {
             // The entry at 100 is already newer than 99, so the digests are not compared.
             r.minimumTimestamp = 99;
             r.expectedDigest = larger;
         },
         S::Yay, true, P::Yay, "hello world"},
        {"unexpected digest", [&](RequestGet& r) { r.expectedDigest = smaller; },
         S::UnexpectedPayloadDigest},
        {"expected digest", [&](RequestGet& r) { r.expectedDigest = stored; }, S::Yay, true, P::Yay,
         "hello world"},
        {"payload not held", [](RequestGet& r) { r.path = path_of({"bare"}); }, S::Yay, true,
         P::Nope},
        {"payload not held, skipEntry",
         [](RequestGet& r) {
             // skipEntry is answered before the payload is loaded, so a missing payload makes no
             // difference to the answer.
             r.path = path_of({"bare"});
             r.skipEntry = true;
         },
         S::Yay, false, P::Nope},
        {"empty payload is always held", [](RequestGet& r) { r.path = path_of({"empty"}); }, S::Yay,
         true, P::Yay, ""},
        {"slice refused",
         [](RequestGet& r) {
             // A session without a producer and one whose producer refuses give the same status.
             r.sliceOptions = std::array<uint8_t, 3>{0, 0, 0};
         },
         S::TooAnnoying},
    };
    for (const Case& c : cases) {
        RequestGet request = request_for(path_of({"doc"}));
        // Each case starts from a fresh request for "doc", so no change carries over to the next
        // one.
        c.change(request);
        const testing::DecodedResponseGet answer = get(request);
        EXPECT_EQ(answer.requestId, 77u) << c.name;
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << to_text(answer.status);
        EXPECT_EQ(answer.entry.has_value(), c.entry) << c.name;
        EXPECT_EQ(answer.payloadStatus, c.payloadStatus) << c.name;
        EXPECT_EQ(answer.payload.has_value(), c.payload.has_value()) << c.name;
        if (c.payload && answer.payload) {
            EXPECT_EQ(base::to_string(*answer.payload), *c.payload) << c.name;
            // For a plain section the value is the byte offset where it starts, so it must repeat
            // the offset that was asked for. A limit that was cut does not alter it.
            EXPECT_EQ(answer.payloadValue, request.payloadOffset) << c.name;
        }
        if (answer.entry) {
            EXPECT_EQ(answer.entry->path, request.path) << c.name;
            EXPECT_EQ(answer.entry->timestamp, 100u) << c.name;
        }
    }
}

// The same capability is accepted in the other tests of this fixture, so the refusal can only come
// from the revocation lookup that follows verification.
TEST_F(RequestGetTest, RevokedReceiverIsUnauthorized) {
    revoke(system, system.ss(), system.ss());
    EXPECT_EQ(get(request_for(path_of({"doc"}))).status, WtpResponseGetStatus::Unauthorized);
}

// A reader learns nothing about places outside its granted area: the answer is the same whether
// or not an entry is stored there, and entries outside its time range read as absent.
TEST_F(RequestGetTest, AccessBeforeFacts) {
    // The reader may see one subspace, only under "shared", and only entries from timestamp 50 on.
    // The three bounds are tested apart because they answer differently: a wrong place is
    // Unauthorized, a time before the grant is NotFound.
    const auto reader = key_pair(23);
    willow::WillowArea area;
    area.subspace = willow::SubspaceRangeExact{system.ss()};
    area.path = willow::PathRangePrefix{path_of({"shared"})};
    area.time = willow::EntryTimeRangeSince{50};
    const base::Bytes narrow = testing::encode_capability(
        system.capability(McAccessMode::Read)
            .delegate(area, reader.public_key(), signer_for(system.subspaceKey))
            .value());
    // Same path prefix and same payload, on either side of the granted start at 50: 60 is visible
    // and 40 is not.
    store_entry(system, system.ss(), path_of({"shared", "new"}), 60, payload);
    store_entry(system, system.ss(), path_of({"shared", "old"}), 40, payload);
    // SetUp proved the system's key; the narrow capability names the reader as its receiver, so
    // the session has to know the reader instead.
    prove(reader);

    struct Case {
        const char* name;
        willow::Id32 subspace;
        WillowPath path;
        WtpResponseGetStatus status;
    };
    // The rows come in pairs that must not be told apart: stored and not stored outside the area,
    // and hidden by time and not stored inside it.
    const Case cases[] = {
        {"granted", system.ss(), path_of({"shared", "new"}), WtpResponseGetStatus::Yay},
        {"outside, stored", system.ss(), path_of({"doc"}), WtpResponseGetStatus::Unauthorized},
        {"outside, not stored", system.ss(), path_of({"nothing"}),
         WtpResponseGetStatus::Unauthorized},
        {"other subspace", id_of(0x55), path_of({"shared", "new"}),
         WtpResponseGetStatus::Unauthorized},
        {"inside, before the granted time", system.ss(), path_of({"shared", "old"}),
         WtpResponseGetStatus::NotFound},
        {"inside, not stored", system.ss(), path_of({"shared", "none"}),
         WtpResponseGetStatus::NotFound},
    };
    for (const Case& c : cases) {
        RequestGet request = request_for(c.path);
        request.subspaceId = c.subspace;
        request.capability = narrow;
        // An expected digest that differs must not reveal the entry outside the time range.
        request.expectedDigest = id_of(0x01);
        const auto answer = get(request);
        // Yay in the table marks the one entry the reader may see. The digest sent with each
        // request is wrong, so that row ends in UnexpectedPayloadDigest, while the others must
        // keep their status because access is decided before digests are compared.
        const auto expected = c.status == WtpResponseGetStatus::Yay
                                  ? WtpResponseGetStatus::UnexpectedPayloadDigest
                                  : c.status;
        EXPECT_EQ(answer.status, expected) << c.name << ": " << to_text(answer.status);
    }
}

// A failed lookup yields no entry, which the handler cannot tell from an absent one, so the peer
// gets a status and not an error.
TEST_F(RequestGetTest, StoreFailureReadsAsNotFound) {
    store->failFetch = true;
    EXPECT_EQ(get(request_for(path_of({"doc"}))).status, WtpResponseGetStatus::NotFound);
}

// A payload whose bytes the store's log no longer holds is never sent: the get reads as not
// found, as for any store failure, and no "hello world" of another place goes out instead.
TEST_F(RequestGetTest, APayloadTheLogNoLongerHoldsIsNeverServed) {
    const std::string log = "/data/store.ndjson";
    const std::string text = base::to_string(m_fs.read_file(log).value());
    // The payload as the log writes it, a list of decimal byte values: 104 is "h", 101 is "e" and
    // so on.
    const std::string hello = "[104,101,108,108,111,32,119,111,114,108,100]";
    const size_t at = text.find(hello);
    ASSERT_NE(at, std::string::npos);
    std::string damaged = text;
    // Replaces one digit by another, so the file keeps its length and whatever follows in the log
    // stays at its place. Only the content no longer matches the entry's digest.
    damaged[at + 1] = '0';  // 004: one byte of it other than the one stored
    m_fs.set_contents(log, base::to_bytes(damaged));
    const auto answer = get(request_for(path_of({"doc"})));
    EXPECT_EQ(answer.status, WtpResponseGetStatus::NotFound);
    EXPECT_FALSE(answer.payload);
}

// A stand-alone lambda plays the producer and records its arguments, which shows what the handler
// passes on and how it treats each of the three results: a slice, a refusal and an error.
TEST_F(RequestGetTest, SlicesComeFromTheProducer) {
    base::Bytes seenPayload;
    uint64_t seenOffset = 0;
    uint64_t seenLimit = 0;
    std::array<uint8_t, 3> seenOptions{};
    willow::Id32 seenDigest{};
    // The payload view is copied, since the checks run after the call has ended. A refusal is
    // chosen by the offset, so one producer serves both the successful request and the refused
    // one.
    slicer = [&](const willow::Id32& digest, base::ByteView p, uint64_t offset, uint64_t limit,
                 const std::array<uint8_t, 3>& options) -> PayloadSliceResult {
        seenDigest = digest;
        seenPayload.assign(p.begin(), p.end());
        seenOffset = offset;
        seenLimit = limit;
        seenOptions = options;
        if (offset > 0) return SliceRefused{"slice_from beyond final chunk"};
        return PayloadSlice{1, base::to_bytes("stream")};
    };
    RequestGet request = request_for(path_of({"doc"}));
    request.payloadLimit = 256;
    request.sliceOptions = std::array<uint8_t, 3>{0, 2, 0};
    const auto answer = get(request);
    EXPECT_EQ(answer.status, WtpResponseGetStatus::Yay);
    EXPECT_EQ(answer.payloadStatus, WtpResponseGetPayloadStatus::Yay);
    // The value comes from the producer's slice, not from the request: the offset was 0 and the
    // answer says 1.
    EXPECT_EQ(answer.payloadValue, 1u);
    EXPECT_EQ(answer.payload, base::to_bytes("stream"));
    EXPECT_EQ(seenPayload, payload);
    // The entry's digest, by which the producer may keep the payload's tree.
    EXPECT_EQ(seenDigest, william3::william3_digest(payload));
    // The limit arrives as sent although the payload has only 11 bytes; for slices the handler
    // does not cut it to the payload's size.
    EXPECT_EQ(seenLimit, 256u);
    EXPECT_EQ(seenOptions, (std::array<uint8_t, 3>{0, 2, 0}));

    request.payloadOffset = 1;
    EXPECT_EQ(get(request).status, WtpResponseGetStatus::TooAnnoying);
    // The producer saw the new offset, so the refusal came from it and not from a check made
    // earlier in the handler.
    EXPECT_EQ(seenOffset, 1u);

    // A payload the server does not hold is never handed to the producer.
    seenPayload.clear();
    RequestGet bare = request_for(path_of({"bare"}));
    bare.sliceOptions = std::array<uint8_t, 3>{0, 0, 0};
    const auto notHeld = get(bare);
    EXPECT_EQ(notHeld.payloadStatus, WtpResponseGetPayloadStatus::Nope);
    EXPECT_FALSE(notHeld.payload);
    // The record was cleared just before, so it would hold bytes again if the producer had been
    // called.
    EXPECT_TRUE(seenPayload.empty());

    // Assigning the member also changes the producer of the session that already exists, so this
    // last part needs no new session. Its error must fail the step with the same text, where a
    // refusal would have become a status.
    slicer = [](const willow::Id32&, base::ByteView, uint64_t, uint64_t,
                const std::array<uint8_t, 3>&) -> PayloadSliceResult {
        return base::Error::internal("hashing task failed");
    };
    request.payloadOffset = 0;
    auto failed = wtp_session_step(*session, testing::encode_request_get(request));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, "hashing task failed");
}

// Without an injected producer the session serves slices with the Bab payload hashing task.
TEST_F(RequestGetTest, BabSlicesByDefault) {
    // Default options leave the producer to the session. It is a separate session with its own
    // challenge, so the key has to be proved to it again; the proof made in SetUp belongs to the
    // other one.
    SessionOptions options;
    auto plain = create_server_session(store, options).value();
    ASSERT_TRUE(verify_challenge_response(
                    *plain, testing::encode_challenge_response(
                                system.ss(), system.subspaceKey.sign(plain->challenge())))
                    .ok());
    const base::Bytes big(3000, 0x5A);
    store_entry(system, system.ss(), path_of({"big"}), 100, big);
    RequestGet request = request_for(path_of({"big"}));
    // For this producer the offset counts chunks, not bytes: 1 starts at the second chunk. That is
    // why 3 is refused below, although the payload has 3000 bytes.
    request.payloadOffset = 1;
    request.payloadLimit = 0;
    request.sliceOptions = std::array<uint8_t, 3>{0, 0, 0};
    auto answer = wtp_session_step(*plain, testing::encode_request_get(request));
    ASSERT_TRUE(answer.ok()) << answer.error().text;
    auto decoded = testing::decode_response_get(*answer);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->status, WtpResponseGetStatus::Yay);
    // Runs the same slice through the hashing task directly, so the test needs no fixed stream
    // bytes and checks that the session changes neither the stream nor the chunk count.
    bab::PayloadSliceRequest direct;
    direct.payload = big;
    direct.slice_from = 1;
    auto expected = bab::bab_payload_hash_task(direct);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(decoded->payloadValue, expected->chunk_count);
    EXPECT_EQ(decoded->payload, expected->stream);

    request.payloadOffset = 3;  // three chunks: 0, 1, 2
    auto beyond = testing::decode_response_get(
        wtp_session_step(*plain, testing::encode_request_get(request)).value());
    EXPECT_EQ(beyond->status, WtpResponseGetStatus::TooAnnoying);
}

class GetManyTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        prove(system.subspaceKey);
    }
    // Sets no range and no limits, so the bounds of the answer are the session's own. The options
    // stay absent unless payloads are wanted, which is the ordinary form of the request.
    RequestGetMany listing(bool inlinePayloads = false) const {
        RequestGetMany request;
        request.requestId = 3;
        request.query.namespaceId = system.ns();
        request.query.capability = system.read_cap();
        if (inlinePayloads) request.options = kGetManyOptionInlinePayloads;
        return request;
    }
    // Entries "e0000", "e0001", … (same length, so the store keeps them in this order).
    void store_numbered(int count, size_t payloadSize) {
        // Four digits keep the names equally long up to 9999. The fill byte is the index modulo
        // 256, so neighbouring entries have different payloads unless the size is 0.
        for (int i = 0; i < count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "e%04d", i);
            store_entry(system, system.ss(), path_of({name}), 10,
                        base::Bytes(payloadSize, static_cast<uint8_t>(i)));
        }
    }

    testing::TestSystem system = owned_system(30);
};

TEST_F(GetManyTest, Refusals) {
    // First the right namespace with the wrong access mode, then a read capability for a namespace
    // other than the one the query names.
    RequestGetMany request = listing();
    request.query.capability = system.write_cap();
    EXPECT_EQ(get_many(request).status, WtpResponseGetManyStatus::Unauthorized);
    request.query.capability = owned_system(31).read_cap();
    EXPECT_EQ(get_many(request).status, WtpResponseGetManyStatus::Unauthorized);
}

TEST_F(GetManyTest, CountLimits) {
    store_numbered(5, 1);
    struct Case {
        uint64_t serverLimit;
        uint64_t countLimit;
        uint64_t skip;
        size_t expected;
        const char* first;
    };
    // Columns are server limit, requested limit, skip, entries expected and the first path. With
    // five stored, limits 3 and 4 give min(3, 4) = 3; limit 2 after skipping 1 gives "e0001" and
    // "e0002", because skipping comes before counting. Skipping 9 leaves an empty listing, which
    // is still a yay.
    const Case cases[] = {
        {4096, 0, 0, 5, "e0000"}, {4096, 2, 0, 2, "e0000"}, {3, 0, 0, 3, "e0000"},
        {3, 4, 0, 3, "e0000"},    {4096, 0, 4, 1, "e0004"}, {4096, 2, 1, 2, "e0001"},
        {4096, 0, 9, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The limit is read for each request, so it can be changed on the live session between
        // cases.
        session->maxListingEntries = c.serverLimit;
        RequestGetMany request = listing();
        request.query.countLimit = c.countLimit;
        request.query.skipCount = c.skip;
        const auto answer = get_many(request);
        EXPECT_EQ(answer.status, WtpResponseGetManyStatus::YayEntries);
        ASSERT_EQ(answer.entries.size(), c.expected) << c.serverLimit << "/" << c.countLimit;
        if (c.first) {
            EXPECT_EQ(answer.entries[0].entry.path, path_of({c.first}));
        }
        for (const ListedEntry& e : answer.entries) {
            // The whole payload is reported as available for each entry.
            EXPECT_EQ(e.trailing, e.entry.payloadLength);
        }
    }
}

TEST_F(GetManyTest, CountLimitZeroAnswersAtMost4096) {
    // Four entries more than the session's default limit. The payloads are empty, so the byte
    // limit cannot be what ends the listing.
    store_numbered(4100, 0);
    const auto answer = get_many(listing());
    EXPECT_EQ(answer.entries.size(), 4096u);
}

TEST_F(GetManyTest, ByteLimits) {
    store_numbered(4, 100);
    struct Case {
        uint64_t serverLimit;
        uint64_t byteLimit;
        size_t expected;
    };
    // Each payload has 100 bytes and a total equal to the limit still fits: 300 admits three
    // entries, 299 only two. Server limit 200 wins over a requested 350, and 99 leaves no room
    // even for the first entry.
    const Case cases[] = {
        {67108864, 0, 4}, {67108864, 300, 3}, {67108864, 299, 2},
        {200, 0, 2},      {200, 350, 2},      {67108864, 99, 0},
    };
    for (const Case& c : cases) {
        session->maxListingBytes = c.serverLimit;
        RequestGetMany request = listing();
        request.query.byteLimit = c.byteLimit;
        EXPECT_EQ(get_many(request).entries.size(), c.expected)
            << c.serverLimit << "/" << c.byteLimit;
    }
}

TEST_F(GetManyTest, InlinePayloads) {
    // Four payloads around the single-payload limit of 65536 bytes: a small one, one byte over,
    // exactly at the limit, and one whose bytes were not stored. The order of the paths fixes the
    // order of the answer, so slot i belongs to entry i.
    store_entry(system, system.ss(), path_of({"a"}), 10, base::to_bytes("small"));
    store_entry(system, system.ss(), path_of({"b"}), 10, base::Bytes(65537, 7));
    store_entry(system, system.ss(), path_of({"c"}), 10, base::Bytes(65536, 8));
    store_entry(system, system.ss(), path_of({"d"}), 10, base::to_bytes("gone"), false);
    const auto answer = get_many(listing(true));
    ASSERT_EQ(answer.entries.size(), 4u);
    ASSERT_TRUE(answer.payloads);
    // A payload left out keeps its slot as an absent value; dropping it would shift the ones that
    // follow onto the wrong entries.
    ASSERT_EQ(answer.payloads->size(), 4u);
    EXPECT_EQ((*answer.payloads)[0], base::to_bytes("small"));
    EXPECT_FALSE((*answer.payloads)[1]);  // larger than one inline payload may be
    EXPECT_EQ((*answer.payloads)[2], base::Bytes(65536, 8));
    EXPECT_FALSE((*answer.payloads)[3]);  // not held

    // Without the option there is no payload block.
    EXPECT_FALSE(get_many(listing(false)).payloads);
}

// Listed entries whose payloads the store cannot read back as stored are listed without them:
// the bytes are never guessed, and a get of one fails on its own.
TEST_F(GetManyTest, InlinePayloadsTheStoreCannotReadGoWithoutTheirBytes) {
    store_entry(system, system.ss(), path_of({"a"}), 10, base::to_bytes("small"));
    store_entry(system, system.ss(), path_of({"b"}), 10, base::Bytes{});
    // The entries can still be fetched and listed; just the payload reads fail.
    store->failPayloadRead = true;
    const auto answer = get_many(listing(true));
    ASSERT_EQ(answer.entries.size(), 2u);
    ASSERT_TRUE(answer.payloads);
    ASSERT_EQ(answer.payloads->size(), 2u);
    EXPECT_FALSE((*answer.payloads)[0]);
    // An empty payload needs no read.
    EXPECT_EQ((*answer.payloads)[1], base::Bytes{});
    // The same request succeeds as soon as the store reads again, so the failure has left nothing
    // behind in the session.
    store->failPayloadRead = false;
    EXPECT_EQ((*get_many(listing(true)).payloads)[0], base::to_bytes("small"));
}

TEST_F(GetManyTest, InlineTotalNeverPassesOneMebibyte) {
    // Each payload is exactly at the single-payload limit, so none is left out for its own size
    // and only the total can end the answer.
    store_numbered(20, 65536);
    const auto answer = get_many(listing(true));
    ASSERT_TRUE(answer.payloads);
    uint64_t inlined = 0;
    for (const auto& p : *answer.payloads) {
        if (p) inlined += p->size();
    }
    EXPECT_LE(inlined, 1048576u);
    // The size estimate stops the answer once sixteen such payloads fill the inline budget.
    EXPECT_EQ(answer.entries.size(), 16u);
    EXPECT_EQ(inlined, 16u * 65536);
    // Without inline payloads all twenty fit.
    EXPECT_EQ(get_many(listing(false)).entries.size(), 20u);
}

TEST_F(GetManyTest, EstimatedSizeBoundsTheAnswer) {
    // Payloads too large to inline count 1 byte each in the estimate; long paths fill it.
    const std::string longName(4000, 'x');
    for (int i = 0; i < 600; ++i) {
        store_entry(system, system.ss(), path_of({longName + std::to_string(1000 + i)}), 10,
                    base::to_bytes("p"));
    }
    const auto answer = get_many(listing());
    ASSERT_FALSE(answer.entries.empty());
    ASSERT_LT(answer.entries.size(), 600u);
    // Rebuilds the handler's own sum, starting value included. All entries have the same size, so
    // adding the first one again stands for the next entry left out: it must pass the limit, or
    // the listing stopped too early.
    uint64_t estimate = 32;
    for (const ListedEntry& e : answer.entries) estimate += listed_entry_size(e);
    EXPECT_LE(estimate, 2097152u);
    EXPECT_GT(estimate + listed_entry_size(answer.entries[0]), 2097152u);
}

TEST_F(GetManyTest, Metadata) {
    store_entry(system, system.ss(), path_of({"a"}), 10, base::to_bytes("one"));
    store_entry(system, system.ss(), path_of({"b"}), 10, base::to_bytes("three"));
    // The fingerprint of a range is the XOR of its payload digests, so it does not depend on the
    // order of the entries. The sizes 3 and 5 give the total of 8 below.
    willow::Id32 xorDigest = william3::william3_digest(base::to_bytes("one"));
    const willow::Id32 other = william3::william3_digest(base::to_bytes("three"));
    for (size_t i = 0; i < 32; ++i) xorDigest[i] ^= other[i];

    RequestGetMany request = listing();
    request.query.fingerprint = true;
    request.query.count = true;
    request.query.totalSize = true;
    auto answer = get_many(request);
    EXPECT_EQ(answer.status, WtpResponseGetManyStatus::YayMetadata);
    // All three summary flags are set; with count alone asked for, only that flag may remain.
    EXPECT_EQ(answer.summaryFlags, 7);
    EXPECT_EQ(answer.summary.fingerprint, xorDigest);
    EXPECT_EQ(answer.summary.count, 2u);
    EXPECT_EQ(answer.summary.totalSize, 8u);

    request.query.fingerprint = false;
    request.query.totalSize = false;
    answer = get_many(request);
    EXPECT_EQ(answer.summaryFlags, kSummaryCount);
    EXPECT_EQ(answer.summary.count, 2u);

    // An empty range: zero count and a fingerprint of zeros.
    request.query.fingerprint = true;
    request.query.range.path = willow::PathRangePrefix{path_of({"zzz"})};
    answer = get_many(request);
    EXPECT_EQ(answer.summary.count, 0u);
    EXPECT_EQ(answer.summary.fingerprint, willow::Id32{});

    // A store summary, where the scope allows one, is the answer.
    willow_store::AreaSummary summary;
    // Two entries are stored, so a count of 42 can only have come from the store's scripted
    // answer. The range names one exact subspace, and the capability has no delegation that would
    // rule out the store's summary.
    summary.count = 42;
    store->summaryAnswer = summary;
    request.query.range = Range3{willow::SubspaceRangeExact{system.ss()}, {}, {}};
    EXPECT_EQ(get_many(request).summary.count, 42u);
    EXPECT_EQ(store->summaryCalls, 1);
}

}  // namespace
}  // namespace tambrel::wtp_server

namespace tambrel::wtp_server {
namespace {

using testing::owned_system;
using testing::SessionFixture;
using willow::testing::path_of;

// The figures by which two sets of entries are compared. None depends on the order of the entries,
// so a scan, a summary and a listing can each add theirs up in their own order.
struct AreaSummaryValues {
    uint64_t count = 0;
    uint64_t size = 0;
    willow::Id32 fingerprint{};
    friend bool operator==(const AreaSummaryValues&, const AreaSummaryValues&) = default;
};

// Range summaries over a small store whose paths sit where orders disagree: a path before its
// extensions, short components after longer ones that sort lower ("b" after "aa"), empty
// components, bytes above 0x7F, and two subspaces. Every summary the server gives must equal
// a scan of what was stored, for each listed range and for both halves of every split of it.
class RangeSummaryTest : public SessionFixture {
protected:
    // What the test itself remembers of each stored entry, kept apart from the store so that the
    // expected figures do not rest on the code being tested.
    struct Stored {
        willow::Id32 subspace;
        WillowPath path;
        willow::Id32 digest;
        uint64_t length = 0;
    };

    void SetUp() override {
        SessionFixture::SetUp();
        prove(system.subspaceKey);
        const std::vector<std::vector<std::string>> paths = {
            {"a"},        {"a", "b"}, {"a", ""},     {"aa"},        {"ab"},
            {"b"},        {"ba", "x"}, {"c", "long"}, {"c", "x"},   {"n", "e1000001"},
            {"n", "e2"},  {"n\x01"},   {"\xC3\xA9"},   {"\xEF\xBF\xBF"}, {"zz", "a", "b"},
        };
        // The time goes up with each entry and is part of the payload text, so every payload and
        // digest is different. Equal digests would cancel out in the XOR, and a missing pair could
        // then go unnoticed.
        uint64_t time = 100;
        for (const willow::Id32& subspace : {system.ss(), other()}) {
            for (const auto& components : paths) {
                const WillowPath path = WillowPath::create(components).value();
                const base::Bytes payload =
                    base::to_bytes("p" + std::to_string(time) + components.front());
                store_entry(system, subspace, path, time++, payload);
                stored.push_back(
                    {subspace, path, william3::william3_digest(payload), payload.size()});
            }
        }
        // Entries a listing leaves out unless asked: dot paths, counted only by ranges inside
        // their first component, and a component that is not text, never counted.
        for (const auto& components : std::vector<std::vector<std::string>>{
                 {".hidden"}, {".hidden", "x"}, {".a"}}) {
            const WillowPath path = WillowPath::create(components).value();
            const base::Bytes payload = base::to_bytes("dot" + std::to_string(time));
            store_entry(system, system.ss(), path, time++, payload);
            // Dot paths are remembered as well; scan decides for each range whether they count.
            stored.push_back({system.ss(), path, william3::william3_digest(payload),
                              payload.size()});
        }
        // Put into the file store directly and deliberately not added to stored: if any summary or
        // listing counted this entry, it would no longer match the scan.
        willow_store::StoredEntry raw;
        raw.namespace_id = system.ns();
        raw.subspace_id = system.ss();
        raw.path = willow_store::StorePath({"b", std::string("\xFF\xFE")});
        raw.timestamp = time++;
        raw.payload = std::make_shared<const base::Bytes>();
        raw.payload_digest = william3::william3_digest({});
        ASSERT_TRUE(fileStore->put_entry(std::move(raw)).ok());

        // A second session straight over the file store, whose entries are visited in place
        // (the scripted store visits copies).
        SessionOptions options;
        // Gives this session a fixed challenge. The proof below signs whatever challenge the
        // session reports.
        options.randomFill = [](std::span<uint8_t> out) {
            std::fill(out.begin(), out.end(), uint8_t{7});
            return base::ok_status();
        };
        direct = create_server_session(fileStore, std::move(options)).value();
        ASSERT_TRUE(verify_challenge_response(
                        *direct, testing::encode_challenge_response(
                                     system.subspaceKey.public_key(),
                                     system.subspaceKey.sign(direct->challenge())))
                        .ok());
    }

    // A second subspace the owned namespace's capability reads too.
    static willow::Id32 other() {
        willow::Id32 id{};
        id.fill(0xEE);
        return id;
    }

    // The expected answer, worked out by testing each remembered entry against the range. The time
    // range is not tested, because every range in these tests takes all times.
    AreaSummaryValues scan(const Range3& range) const {
        AreaSummaryValues out;
        for (const Stored& s : stored) {
            if (!willow::includes(range.subspace, s.subspace) ||
                !willow::includes(range.path, s.path)) {
                continue;
            }
            // A path prints with a leading slash, so "/." means that its first component starts
            // with a dot.
            if (s.path.toString().starts_with("/.") && !path_range_selects_dot_paths(range.path)) {
                continue;
            }
            ++out.count;
            out.size += s.length;
            for (size_t i = 0; i < 32; ++i) out.fingerprint[i] ^= s.digest[i];
        }
        return out;
    }

    // Puts one range to the server in three ways and returns the summary for comparison with the
    // scan: the fixture's session, the session over the file store, and a listing added up here. A
    // disagreement between them is reported even if the caller expects the wrong figures.
    AreaSummaryValues ask(const Range3& range) {
        RequestGetMany request;
        request.requestId = 9;
        request.query.namespaceId = system.ns();
        request.query.capability = system.read_cap();
        request.query.range = range;
        request.query.fingerprint = true;
        request.query.count = true;
        request.query.totalSize = true;
        const auto answer = get_many(request);
        EXPECT_EQ(answer.status, WtpResponseGetManyStatus::YayMetadata);
        const AreaSummaryValues out{answer.summary.count.value_or(0),
                                    answer.summary.totalSize.value_or(0),
                                    answer.summary.fingerprint.value_or(willow::Id32{})};
        auto other = testing::decode_response_get_many(
            wtp_session_step(*direct, testing::encode_request_get_many(request)).value());
        EXPECT_TRUE(other.ok());
        if (other.ok()) {
            EXPECT_EQ(other->summary.count, answer.summary.count);
            EXPECT_EQ(other->summary.totalSize, answer.summary.totalSize);
            EXPECT_EQ(other->summary.fingerprint, answer.summary.fingerprint);
        }
        // The listing of the same range holds exactly the entries summarised.
        request.query.fingerprint = request.query.count = request.query.totalSize = false;
        const auto listing = get_many(request);
        EXPECT_EQ(listing.status, WtpResponseGetManyStatus::YayEntries);
        AreaSummaryValues listed;
        for (const ListedEntry& e : listing.entries) {
            ++listed.count;
            listed.size += e.entry.payloadLength;
            for (size_t i = 0; i < 32; ++i) listed.fingerprint[i] ^= e.entry.payloadDigest[i];
        }
        EXPECT_EQ(listed, out);
        return out;
    }

    testing::TestSystem system = owned_system(41);
    std::vector<Stored> stored;
    std::shared_ptr<WtpServerSession> direct;
};

// The subspace range is a function because the system's own subspace is known only once the
// fixture exists.
struct RangeCase {
    const char* name;
    std::function<willow::SubspaceRange(const willow::Id32& own)> subspace;
    willow::PathRange path;
};

TEST_F(RangeSummaryTest, EverySplitMatchesAScan) {
    // The character U+FFFF twice, in UTF-8. The range's end is exclusive, so it has to sort above
    // the stored path that holds U+FFFF once.
    const WillowPath ceiling = path_of({"\xEF\xBF\xBF\xEF\xBF\xBF"});
    const auto exact = [](const willow::Id32& own) {
        return willow::SubspaceRange{willow::SubspaceRangeExact{own}};
    };
    const auto any = [](const willow::Id32&) { return willow::SubspaceRange{}; };
    const auto bounded = [](const willow::Id32&) {
        willow::Id32 high{};
        high.fill(0xFF);
        return willow::SubspaceRange{willow::SubspaceRangeBounded{willow::Id32{}, high}};
    };
    // ExactAToC, for example, must count seven: "a", its two extensions, "aa", "ab", "b" and
    // "ba/x"; "c/long" lies past the end, and the entry under "b" that is not text is left out.
    // The last case gives the string's length, 8, because its final null byte would otherwise end
    // it at ".hidden".
    const RangeCase cases[] = {
        {"ExactAll", exact, willow::PathRangeAll{}},
        {"ExactToCeiling", exact, willow::PathRangeBetween{WillowPath{}, ceiling}},
        {"ExactPrefixA", exact, willow::PathRangePrefix{path_of({"a"})}},
        {"ExactPrefixAsBetween", exact, willow::PathRangeBetween{path_of({"n"}), path_of({"n\x01"})}},
        {"ExactAToC", exact, willow::PathRangeBetween{path_of({"a"}), path_of({"c"})}},
        {"AnyToCeiling", any, willow::PathRangeBetween{WillowPath{}, ceiling}},
        {"AnyAll", any, willow::PathRangeAll{}},
        {"BoundedToCeiling", bounded, willow::PathRangeBetween{WillowPath{}, ceiling}},
        {"ExactDotPrefix", exact, willow::PathRangePrefix{path_of({".hidden"})}},
        {"ExactInsideDot", exact,
         willow::PathRangeBetween{path_of({".hidden"}), path_of({std::string(".hidden\0", 8)})}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Range3 whole{c.subspace(system.ss()), c.path, TimeRangeAll{}};
        const AreaSummaryValues all = scan(whole);
        EXPECT_EQ(ask(whole), all);
        const auto* between = std::get_if<willow::PathRangeBetween>(&c.path);
        // Only ranges with explicit ends can be split below; for the others the comparison of the
        // whole range is the test.
        if (between == nullptr) continue;
        // Split at every stored path strictly inside, as the client's median split may.
        for (const Stored& s : stored) {
            // A path equal to an end would leave one half empty or unchanged. Paths of both
            // subspaces are tried, also for ranges over one of them, since a split point need not
            // be an entry of the range.
            if (!(between->start < s.path && s.path < between->end)) continue;
            SCOPED_TRACE(s.path.toString());
            const Range3 lower{whole.subspace, willow::PathRangeBetween{between->start, s.path},
                               TimeRangeAll{}};
            const Range3 upper{whole.subspace, willow::PathRangeBetween{s.path, between->end},
                               TimeRangeAll{}};
            const AreaSummaryValues low = ask(lower);
            const AreaSummaryValues high = ask(upper);
            EXPECT_EQ(low, scan(lower));
            EXPECT_EQ(high, scan(upper));
            // The split path belongs to the upper half alone, so the counts must add up with no
            // entry lost or counted twice.
            EXPECT_EQ(low.count + high.count, all.count);
        }
    }
}

// Paging through listings with the skip count: the session over the file store goes on where its
// last page stopped (two listings interleaved, a page cut short by its byte limit), and a put
// between pages makes it list afresh. Every page equals that of the session whose store keeps
// no generation, which always lists afresh.
TEST_F(RangeSummaryTest, PagesGoOnWhereTheLastStopped) {
    // Fetches one page and returns it as comparable text: two hex digits of the subspace, then the
    // path. The digits keep equal paths of the two subspaces apart. Zero for limit or bytes leaves
    // the matching bound to the server.
    auto page = [&](const Range3& range, uint64_t skip, uint64_t limit, uint64_t bytes,
                    bool onDirect) {
        RequestGetMany request;
        request.requestId = 3;
        request.query.namespaceId = system.ns();
        request.query.capability = system.read_cap();
        request.query.range = range;
        request.query.countLimit = limit;
        request.query.byteLimit = bytes;
        request.query.skipCount = skip;
        const auto answer =
            onDirect ? testing::decode_response_get_many(
                           wtp_session_step(*direct, testing::encode_request_get_many(request))
                               .value())
                           .value()
                     : get_many(request);
        std::vector<std::string> out;
        for (const ListedEntry& e : answer.entries) {
            out.push_back(base::to_hex(e.entry.subspaceId).substr(0, 2) + e.entry.path.toString());
        }
        return out;
    };
    const Range3 ranges[] = {
        {willow::SubspaceRange{willow::SubspaceRangeExact{system.ss()}},
         willow::PathRangeBetween{path_of({"a"}), path_of({"zz"})}, TimeRangeAll{}},
        {willow::SubspaceRange{}, willow::PathRangeAll{}, TimeRangeAll{}},
    };
    std::vector<std::string> whole[2];
    std::vector<std::string> paged[2];
    // The complete listings, taken in one request each, are what the joined pages must equal at
    // the end.
    for (int r = 0; r < 2; ++r) whole[r] = page(ranges[r], 0, 0, 0, true);
    ASSERT_GT(whole[0].size(), 8u);
    ASSERT_GT(whole[1].size(), 20u);
    // Eight of the twelve rounds ask for four entries with no byte limit, 32 in all, which covers
    // the 30 entries of the wider range even without the short pages. Rounds after the end must
    // come back empty and add nothing.
    for (int round = 0; round < 12; ++round) {
        for (int r = 0; r < 2; ++r) {
            // Every third page is cut short by its byte limit.
            const uint64_t bytes = round % 3 == 2 ? 20 : 0;
            // The skip is the number of entries received so far, not the round times four, so the
            // page after a short one starts right behind it.
            const auto skip = static_cast<uint64_t>(paged[r].size());
            const auto got = page(ranges[r], skip, 4, bytes, true);
            EXPECT_EQ(got, page(ranges[r], skip, 4, bytes, false)) << round << " " << r;
            paged[r].insert(paged[r].end(), got.begin(), got.end());
        }
    }
    EXPECT_EQ(paged[0], whole[0]);
    EXPECT_EQ(paged[1], whole[1]);

    // A put between pages: the next page is that of a fresh listing over the changed store.
    const auto before = page(ranges[1], 0, 5, 0, true);
    // "aaa" sorts between "aa" and "ab" and shifts the entries behind it, so a session that went
    // on in its old listing would differ from the one that lists afresh.
    store_entry(system, system.ss(), path_of({"aaa"}), 500, base::to_bytes("new"));
    EXPECT_EQ(page(ranges[1], 5, 5, 0, true), page(ranges[1], 5, 5, 0, false));
    // The first page was full, so the request with skip 5 was indeed its continuation.
    EXPECT_EQ(before.size(), 5u);
}

}  // namespace
}  // namespace tambrel::wtp_server
