/*
 * Sends put requests to a session and checks both the answer and what is left behind: the stored
 * entry, the staged bytes and the log lines. The fixture proves one receiver key before each test,
 * and its helpers build a signed whole-payload put that a test then cuts into chunks or alters.
 * Fields covered by the signature must be signed again after a change, while the chunk, its
 * offset, the payload type and the capability can be changed freely. Since staged uploads and
 * cached signature checks live in the session, the order of puts within a test is part of what it
 * checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log_sink.h"
#include "wtp_server/session_step.h"
#include "wtp_server/session_test_util.h"

namespace tambrel::wtp_server {
namespace {

using testing::communal_system;
using testing::key_pair;
using testing::owned_system;
using testing::SessionFixture;
using testing::signer_for;
using willow::McAccessMode;
using willow::testing::id_of;
using willow::testing::path_of;
using S = WtpResponsePutStatus;

// Timestamps are in microseconds: 3600 seconds times 1,000,000.
constexpr uint64_t kHour = 3600000000ull;

// GoogleTest builds a new fixture object for each test, so uploads, stored entries and refusal
// counts are not carried over from one test to the next through its members.
class PutTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // Capabilities are checked against the key proven here. A test that writes as another
        // receiver has to call prove again, as the revocation and communal tests do.
        prove(system.subspaceKey);
    }
    RequestPut put_of(const WillowPath& path, const base::Bytes& payload,
                      uint64_t timestamp = testing::kNow) const {
        // The result carries the whole payload as one chunk, with a signature over the namespace,
        // subspace, path, timestamp, payload length and digest. Changing one of those afterwards
        // makes the put answer InvalidAuthorization unless it is signed again.
        return signed_put(system, system.ss(), path, timestamp, payload, system.write_cap());
    }
    // Cuts the bytes from `from` up to but not including `to` out of a put that still holds its
    // whole payload. Both are indexes into the present chunk, so `to` must not exceed its size and
    // a put that was already cut must not be passed in. Length, digest and signature stay those of
    // the whole entry, which lets the server join the pieces.
    RequestPut chunk_of(RequestPut put, uint64_t from, uint64_t to) const {
        put.chunkOffset = from;
        put.chunk = base::Bytes(put.chunk.begin() + static_cast<ptrdiff_t>(from),
                                put.chunk.begin() + static_cast<ptrdiff_t>(to));
        return put;
    }
    // Looks only in the system's own subspace; tests that write elsewhere call fetch_stored_entry
    // themselves.
    std::optional<SessionEntry> stored(const WillowPath& path) const {
        return fetch_stored_entry(*session, system.ns(), system.ss(), path);
    }

    // Valid write capabilities of the system, delegated from the subspace key to itself over and
    // over: the longest whose encoding is at most `limit` bytes, and the next, which is longer.
    std::pair<base::Bytes, base::Bytes> chains_around(size_t limit) const {
        // The undelegated capability is taken as fitting without being measured, so `limit` must
        // be at least its encoded size.
        willow::McCapability capability = system.capability(McAccessMode::Write);
        base::Bytes within = testing::encode_capability(capability);
        for (;;) {
            capability = capability
                             .delegate(willow::WillowArea::full(), system.ss(),
                                       signer_for(system.subspaceKey))
                             .value();
            base::Bytes next = testing::encode_capability(capability);
            // Each round adds one delegation and so lengthens the encoding, which ends the loop.
            // At this point `within` still holds the round before, so the pair lies on either side
            // of the limit.
            if (next.size() > limit) return {std::move(within), std::move(next)};
            within = std::move(next);
        }
    }

    testing::TestSystem system = owned_system(40);
};

// Each case starts from a put that would be accepted and changes one thing, so the expected status
// can be put down to that change.
TEST_F(PutTest, StatusTable) {
    const auto stranger = key_pair(41);
    const auto elsewhere = owned_system(42);
    // The lambdas below hold this by reference, as they do the two systems, so it must outlive the
    // table.
    const auto chains = chains_around(willow_store::kMaxCapabilityLength);
    struct Case {
        const char* name;
        std::function<void(RequestPut&)> change;
        WtpResponsePutStatus status;
        bool storesPayload;
    };
    const Case cases[] = {
        {"whole payload", [](RequestPut&) {}, S::Yay, true},
        {"read capability", [&](RequestPut& p) { p.capability = system.read_cap(); },
         S::Unauthorized, false},
        {"capability of another receiver",
         [&](RequestPut& p) {
             // The chain itself is valid, but it ends at a key this session has not proven.
             p.capability = testing::encode_capability(system.capability(McAccessMode::Write)
                                                           .delegate(willow::WillowArea::full(),
                                                                     stranger.public_key(),
                                                                     signer_for(system.subspaceKey))
                                                           .value());
         },
         S::Unauthorized, false},
        {"capability of another namespace",
         [&](RequestPut& p) { p.capability = elsewhere.write_cap(); }, S::Unauthorized, false},
        {"tampered capability", [&](RequestPut& p) { p.capability[70] ^= 1; }, S::Unauthorized,
         false},
        {"capability longer than the store keeps",
         [&](RequestPut& p) { p.capability = chains.second; }, S::Unauthorized, false},
        {"capability just within the bound", [&](RequestPut& p) { p.capability = chains.first; },
         S::Yay, true},
        {"outside the granted area",
         [&](RequestPut& p) {
             willow::WillowArea area;
             area.path = willow::PathRangePrefix{path_of({"granted"})};
             p.capability = testing::encode_capability(
                 system.capability(McAccessMode::Write)
                     .delegate(area, system.ss(), signer_for(system.subspaceKey))
                     .value());
         },
         S::Unauthorized, false},
        {"signed with the subspace key",
         [&](RequestPut& p) {
             // The capability still passes, so the refusal comes from the entry signature: this
             // system's entries must be signed with the namespace key.
             p.signature = system.subspaceKey.sign(
                 encode_signed_entry(p.namespaceId, p.subspaceId, p.path, p.timestamp,
                                     p.payloadLength, p.payloadDigest));
         },
         S::InvalidAuthorization, false},
        {"signature of other fields", [](RequestPut& p) { p.timestamp += 1; },
         S::InvalidAuthorization, false},
        {"no payload",
         [](RequestPut& p) {
             // The entry is accepted on its own and stored with a null payload, although its
             // length and digest still describe one.
             p.payloadType = PutPayloadType::None;
             p.chunk.clear();
         },
         S::Yay, false},
        {"first offset not 0",
         [](RequestPut& p) {
             // Bytes 3 to 7 lie inside the 12-byte payload, so bounds are not the reason for the
             // refusal: no upload exists yet that could continue at 3.
             p.chunkOffset = 3;
             p.chunk.resize(4);
         },
         S::Nope, false},
        {"chunk past the end", [](RequestPut& p) { p.chunk.push_back(0); }, S::Nope, false},
        {"offset past the end",
         [](RequestPut& p) {
             // The payload has 12 bytes, so the offset is 13. The chunk is empty to show that the
             // offset alone is enough for a refusal.
             p.chunkOffset = p.payloadLength + 1;
             p.chunk.clear();
         },
         S::Nope, false},
        {"empty chunk before the end", [](RequestPut& p) { p.chunk.clear(); }, S::Nope, false},
        {"first chunk only", [](RequestPut& p) { p.chunk.resize(3); }, S::Yay, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A path of its own for each case (t0, t1 and so on) keeps an entry stored by one case
        // from answering for the next.
        const WillowPath path = path_of({"t" + std::to_string(n++)});
        RequestPut request = put_of(path, base::to_bytes("some payload"));
        c.change(request);
        const WtpResponsePutStatus status = put(request);
        EXPECT_EQ(status, c.status) << c.name << ": " << to_text(status);
        auto entry = stored(path);
        // An accepted first chunk answers Yay while the upload is still open, so here Yay does not
        // mean that an entry was stored.
        const bool shouldStore = c.status == S::Yay && c.name != std::string("first chunk only");
        EXPECT_EQ(entry.has_value(), shouldStore) << c.name;
        if (entry) {
            EXPECT_EQ(entry->payload != nullptr, c.storesPayload) << c.name;
        }
    }
}

// Every refused put leaves a line in the server's log: the first of each kind at once, the
// repeats as one count when the session ends, and never a byte of the entry or its keys.
TEST_F(PutTest, RefusalsAreLoggedOnceByKind) {
    // The log callback is a plain function pointer, so its lambda can't capture; it reaches the
    // lines only because they are static. Static data outlives a run of the test, hence the clear.
    static std::vector<std::string> lines;
    lines.clear();
    base::set_log_callback([](int, const char* line, void*) { lines.emplace_back(line); }, nullptr);
    for (int i = 0; i < 3; ++i) {
        RequestPut forged = put_of(path_of({"f" + std::to_string(i)}), base::to_bytes("abc"));
        // Changing the timestamp after signing invalidates the signature. Three such puts give one
        // line at once and leave two for the closing count.
        forged.timestamp += 1;
        ASSERT_EQ(put(forged), S::InvalidAuthorization);
    }
    RequestPut tooLong = put_of(path_of({"c"}), base::to_bytes("abc"));
    tooLong.chunk.push_back(0);
    ASSERT_EQ(put(tooLong), S::Nope);
    ASSERT_EQ(put(put_of(path_of({"ok"}), base::to_bytes("abc"))), S::Yay);
    // Of five puts, three are forged, one is too long and one succeeds. Only the first refusal of
    // each kind has been logged so far, and the success adds nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"[wtp] put refused: entry signature invalid",
                                               "[wtp] put refused: payload chunk out of bounds"}));
    // Ending the session writes the summary, so the callback must still be set here. The
    // out-of-bounds kind occurred once and gets no summary line, which makes three lines in total.
    session.reset();
    base::set_log_callback(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "[wtp] put refused 2 more times in the session: entry signature invalid");
}

TEST_F(PutTest, TheStoreKeepsTheCapabilityOfAPut) {
    base::Bytes withTail = system.write_cap();
    // The trailing bytes are not part of the capability, and they do not stop the put from being
    // accepted.
    withTail.insert(withTail.end(), 40000, 7);
    RequestPut request = put_of(path_of({"kept"}), base::to_bytes("abc"));
    request.capability = withTail;
    ASSERT_EQ(put(request), S::Yay);
    auto entry = stored(path_of({"kept"}));
    ASSERT_TRUE(entry && entry->capability);
    // Exactly the encoding, without what followed it.
    EXPECT_EQ(*entry->capability, system.write_cap());
}

// With a length of 0 the first, empty chunk already reaches the end, so a single put completes the
// upload. In StatusTable an empty chunk is refused because bytes are still due.
TEST_F(PutTest, EmptyPayloadCompletesAtOnce) {
    const RequestPut request = put_of(path_of({"empty"}), {});
    EXPECT_EQ(put(request), S::Yay);
    auto entry = stored(path_of({"empty"}));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->entry.payloadLength, 0u);
}

TEST_F(PutTest, ChunksWithOverlap) {
    const base::Bytes payload = base::to_bytes("0123456789");
    const RequestPut whole = put_of(path_of({"p"}), payload);
    EXPECT_EQ(put(chunk_of(whole, 0, 6)), S::Yay);
    EXPECT_FALSE(stored(path_of({"p"})));
    RequestPut differing = chunk_of(whole, 4, 10);
    // Index 0 of this chunk is payload offset 4, which is already staged as '4'. Repeated bytes
    // must match the staged ones.
    differing.chunk[0] = 'X';
    EXPECT_EQ(put(differing), S::Nope);
    // Staged uploads are looked up by the entry's signed encoding, so chunks belong together only
    // when all these fields agree.
    const base::Bytes key =
        encode_signed_entry(whole.namespaceId, whole.subspaceId, whole.path, whole.timestamp,
                            whole.payloadLength, whole.payloadDigest);
    // The refused chunk changed nothing: offsets 0 to 5 remain staged, and the correct chunk can
    // still follow. It repeats offsets 4 and 5 and adds 6 to 9.
    EXPECT_EQ(session->stagedUploads.staged_length(key), 6u);
    EXPECT_EQ(put(chunk_of(whole, 4, 10)), S::Yay);
    auto entry = stored(path_of({"p"}));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->payload);
    EXPECT_EQ(*entry->payload, payload);
    // Completing an upload must release its slot and its bytes, since both count towards the
    // session's limits.
    EXPECT_EQ(session->stagedUploads.upload_count(), 0u);
    EXPECT_EQ(session->stagedUploads.staged_bytes(), 0u);
}

// The entry's signature is checked once for a payload sent in pieces; a later piece with other
// signature bytes is checked again, and refused when they do not verify.
TEST_F(PutTest, AChunkedPutChecksItsSignatureOnce) {
    const RequestPut whole = put_of(path_of({"q"}), base::to_bytes("0123456789"));
    EXPECT_EQ(put(chunk_of(whole, 0, 4)), S::Yay);
    RequestPut forged = chunk_of(whole, 4, 8);
    forged.signature[0] ^= 1;
    EXPECT_EQ(put(forged), S::InvalidAuthorization);
    // The first chunk had nothing to reuse and the forged one differs from the remembered
    // signature, so neither counts as a hit. The two chunks that follow do, which gives 2.
    EXPECT_EQ(session->verifiedEntrySignatures.hits(), 0u);
    EXPECT_EQ(put(chunk_of(whole, 4, 8)), S::Yay);
    EXPECT_EQ(put(chunk_of(whole, 8, 10)), S::Yay);
    EXPECT_EQ(session->verifiedEntrySignatures.hits(), 2u);
    const auto entry = stored(path_of({"q"}));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->payload);
    EXPECT_EQ(*entry->payload, base::to_bytes("0123456789"));
}

TEST_F(PutTest, DigestMismatchDropsThePayload) {
    // The entry is authentic, the payload sent for it is not.
    RequestPut request = put_of(path_of({"d"}), base::to_bytes("abcdef"));
    // Replaced after signing and with the same length, so signature and bounds still pass and only
    // the digest can tell. It is compared once the last byte has arrived, so the first half
    // answers Yay.
    request.chunk = base::to_bytes("abcdeX");
    EXPECT_EQ(put(chunk_of(request, 0, 3)), S::Yay);
    EXPECT_EQ(put(chunk_of(request, 3, 6)), S::Nope);
    EXPECT_FALSE(stored(path_of({"d"})));
    EXPECT_EQ(session->stagedUploads.upload_count(), 0u);
    // Sending it again starts a new upload at offset 0.
    RequestPut good = put_of(path_of({"d"}), base::to_bytes("abcdef"));
    // Had the three earlier bytes been left staged, this chunk would have continued them. The
    // refusal shows that the failed upload is gone.
    EXPECT_EQ(put(chunk_of(good, 3, 6)), S::Nope);
    EXPECT_EQ(put(good), S::Yay);
    EXPECT_TRUE(stored(path_of({"d"})));
}

TEST_F(PutTest, UploadCountAndSizeLimits) {
    // Each put sends one of two bytes, so all 64 uploads stay open and the next one finds no slot.
    for (int i = 0; i < 64; ++i) {
        const RequestPut request = put_of(path_of({"u" + std::to_string(i)}), base::to_bytes("xy"));
        EXPECT_EQ(put(chunk_of(request, 0, 1)), S::Yay) << i;
    }
    const RequestPut extra = put_of(path_of({"u64"}), base::to_bytes("xy"));
    EXPECT_EQ(put(chunk_of(extra, 0, 1)), S::Nope);
    // Even an empty payload is staged on its way, so it waits too; an entry without payload
    // needs no staging and is still stored.
    EXPECT_EQ(put(put_of(path_of({"empty"}), {})), S::Nope);
    RequestPut bare = put_of(path_of({"bare"}), base::to_bytes("xy"));
    bare.payloadType = PutPayloadType::None;
    EXPECT_EQ(put(bare), S::Yay);

    // A payload one byte over 64 MiB answers nope for every chunk; the digest is never computed.
    RequestPut huge = put_of(path_of({"huge"}), base::to_bytes("x"));
    huge.payloadLength = kMaxPutPayloadLength + 1;
    // The length is part of the signed bytes. Without a new signature the put would answer
    // InvalidAuthorization and never get as far as the size limit.
    huge.signature = system.namespaceKey.sign(
        encode_signed_entry(huge.namespaceId, huge.subspaceId, huge.path, huge.timestamp,
                            huge.payloadLength, huge.payloadDigest));
    EXPECT_EQ(put(huge), S::Nope);
    // One byte at this offset ends exactly at the declared length, so the chunk is within bounds
    // and is refused all the same.
    huge.chunkOffset = kMaxPutPayloadLength;
    EXPECT_EQ(put(huge), S::Nope);
}

TEST_F(PutTest, StagedBytesOfTheSessionAreBounded) {
    RequestPut big = put_of(path_of({"big"}), base::Bytes(kMaxPutPayloadLength, 1));
    // Leaves room for exactly 10 more bytes: the 11-byte chunk below is refused and the 10-byte
    // one fills the session to its limit.
    big.chunk.resize(kMaxStagedBytes - 10);
    EXPECT_EQ(put(big), S::Yay);
    RequestPut small = put_of(path_of({"small"}), base::Bytes(20, 2));
    EXPECT_EQ(put(chunk_of(small, 0, 11)), S::Nope);
    EXPECT_EQ(put(chunk_of(small, 0, 10)), S::Yay);
    EXPECT_EQ(session->stagedUploads.staged_bytes(), kMaxStagedBytes);
}

TEST_F(PutTest, ChunkTheServerHasNoRoomForAnswersTooAnnoying) {
    heldMemory = std::make_shared<HeldMemory>(100000);
    // A session made before the replacement would not use the new limit, and a new session has no
    // proven receiver, so both steps are repeated.
    session = new_session();
    prove(system.subspaceKey);
    const RequestPut wide = put_of(path_of({"wide"}), base::Bytes(2 * kStagedBlockSize, 5));
    EXPECT_EQ(put(chunk_of(wide, 0, kStagedBlockSize)), S::Yay);
    // The rest needs a second block beside the first, more than the whole server may hold.
    EXPECT_EQ(put(chunk_of(wide, kStagedBlockSize, 2 * kStagedBlockSize)), S::TooAnnoying);
    // The refused chunk leaves the first block in place. A shortage of server memory answers
    // TooAnnoying, whereas the session's own limits above answer Nope.
    EXPECT_EQ(session->stagedUploads.staged_bytes(), kStagedBlockSize);
    EXPECT_FALSE(stored(path_of({"wide"})));
    // A payload that fits is still taken.
    EXPECT_EQ(put(put_of(path_of({"narrow"}), base::Bytes(1000, 6))), S::Yay);
    EXPECT_TRUE(stored(path_of({"narrow"})));
}

// The limit applies to the empty path and to paths whose first component starts with a dot; an
// empty first component is not one of them. Exactly 24 hours ahead is still accepted and one
// microsecond more is not, measured from testing::kNow.
TEST_F(PutTest, FarFutureEntriesUnderSystemPaths) {
    struct Case {
        const char* name;
        WillowPath path;
        uint64_t ahead;
        WtpResponsePutStatus status;
    };
    const Case cases[] = {
        {"dot path 25 h ahead", path_of({".caps", "x"}), 25 * kHour, S::Nope},
        {"empty path 25 h ahead", WillowPath(), 25 * kHour, S::Nope},
        {"letter path 25 h ahead", path_of({"caps"}), 25 * kHour, S::Yay},
        {"dot path 24 h ahead", path_of({".a"}), 24 * kHour, S::Yay},
        {"dot path 24 h and 1 us ahead", path_of({".b"}), 24 * kHour + 1, S::Nope},
        {"empty first component", path_of({"", "x"}), 25 * kHour, S::Yay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(put(put_of(c.path, base::to_bytes("v"), testing::kNow + c.ahead)), c.status)
            << c.name;
    }
}

TEST_F(PutTest, ChunkForAStoredEntryStoresNothing) {
    const RequestPut request = put_of(path_of({"s"}), base::to_bytes("stored"));
    EXPECT_EQ(put(request), S::Yay);
    // A late chunk that does not even fit is answered yay, and nothing is staged.
    EXPECT_EQ(put(chunk_of(request, 3, 6)), S::Yay);
    EXPECT_EQ(session->stagedUploads.upload_count(), 0u);
}

// Chunks for an entry that the store holds without its payload are staged like any other
// payload; the last one never answers yay unless the store now serves the payload.
TEST_F(PutTest, ChunksForAnEntryStoredWithoutPayloadNeverVanish) {
    const base::Bytes payload = base::to_bytes("late payload");
    RequestPut bare = put_of(path_of({"late"}), payload);
    bare.payloadType = PutPayloadType::None;
    bare.chunk.clear();
    EXPECT_EQ(put(bare), S::Yay);
    ASSERT_TRUE(stored(path_of({"late"})));
    // The null payload is the starting point of the test: the entry is known, but its bytes are
    // still missing.
    EXPECT_FALSE(stored(path_of({"late"}))->payload);

    const RequestPut whole = put_of(path_of({"late"}), payload);
    EXPECT_EQ(put(chunk_of(whole, 0, 4)), S::Yay);
    const WtpResponsePutStatus last = put(chunk_of(whole, 4, payload.size()));
    auto entry = stored(path_of({"late"}));
    ASSERT_TRUE(entry);
    // Compares two truths instead of fixing one outcome: Yay with a payload passes, and so does
    // another answer without one. Yay with the payload missing fails.
    EXPECT_EQ(last == S::Yay, entry->payload != nullptr);
}

// The store attaches a payload to an equal stored entry that lacks one, so a payload may follow
// its entry. TODO: enable once willow_store's put_entry attaches the payload; until then the
// last chunk answers nope (see the test above).
TEST_F(PutTest, PayloadArrivesAfterTheEntry) {
    const base::Bytes payload = base::to_bytes("late payload");
    RequestPut bare = put_of(path_of({"late"}), payload);
    bare.payloadType = PutPayloadType::None;
    bare.chunk.clear();
    EXPECT_EQ(put(bare), S::Yay);

    const RequestPut whole = put_of(path_of({"late"}), payload);
    EXPECT_EQ(put(chunk_of(whole, 0, 4)), S::Yay);
    EXPECT_EQ(put(chunk_of(whole, 4, payload.size())), S::Yay);
    auto entry = stored(path_of({"late"}));
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->payload);
    EXPECT_EQ(*entry->payload, payload);

    RequestGet get;
    get.namespaceId = system.ns();
    get.subspaceId = system.ss();
    get.path = path_of({"late"});
    get.capability = system.read_cap();
    EXPECT_EQ(SessionFixture::get(get).payload, payload);
}

// Requests of one session may run at once: uploads staged from several threads neither lose nor
// mix their bytes.
TEST_F(PutTest, ConcurrentUploadsOfOneSession) {
    constexpr int kThreads = 8;
    std::vector<RequestPut> requests;
    for (int t = 0; t < kThreads; ++t) {
        requests.push_back(
            put_of(path_of({"c" + std::to_string(t)}), base::Bytes(5000, static_cast<uint8_t>(t))));
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it while the threads run. The requests
        // are shared by reference and only read.
        threads.emplace_back([&, t] {
            // Ten chunks of 500 bytes, sent in order within a thread because each must continue
            // its upload; only the order between threads is left open.
            for (uint64_t from = 0; from < 5000; from += 500) {
                auto answer = wtp_session_step(
                    *session, testing::encode_request_put(chunk_of(requests[t], from, from + 500)));
                auto decoded = testing::decode_response_put(answer.value());
                if (decoded->status != S::Yay) ++failures;
            }
        });
    }
    // Joining first means that no request is still running when the session's counters and the
    // store are read.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(session->stagedUploads.upload_count(), 0u);
    EXPECT_EQ(session->stagedUploads.staged_bytes(), 0u);
    for (int t = 0; t < kThreads; ++t) {
        auto entry = stored(path_of({"c" + std::to_string(t)}));
        ASSERT_TRUE(entry && entry->payload) << t;
        EXPECT_EQ(*entry->payload, base::Bytes(5000, static_cast<uint8_t>(t)));
    }
}

TEST_F(PutTest, StoreFailureAnswersNope) {
    store->failPut = true;
    EXPECT_EQ(put(put_of(path_of({"f"}), base::to_bytes("x"))), S::Nope);
    store->failPut = false;
    // The same put succeeds on the second try, so a failed store leaves nothing in the session
    // that blocks a repeat.
    EXPECT_EQ(put(put_of(path_of({"f"}), base::to_bytes("x"))), S::Yay);
}

TEST_F(PutTest, RevocationHidesOneSubspaceOnly) {
    const auto device = key_pair(43);
    const base::Bytes cap =
        testing::encode_capability(system.capability(McAccessMode::Write)
                                       .delegate(willow::WillowArea::full(), device.public_key(),
                                                 signer_for(system.subspaceKey))
                                       .value());
    const willow::Id32 s1 = id_of(0x61);
    const willow::Id32 s2 = id_of(0x62);
    // The revocation names one subspace and one receiver. Both puts below use the same capability
    // and receiver, so only the subspace can account for their different answers.
    revoke(system, s1, device.public_key());
    prove(device);
    EXPECT_EQ(put(signed_put(system, s1, path_of({"a"}), testing::kNow, base::to_bytes("1"), cap)),
              S::Unauthorized);
    EXPECT_EQ(put(signed_put(system, s2, path_of({"a"}), testing::kNow, base::to_bytes("1"), cap)),
              S::Yay);
}

// The sync client's own way of writing into a communal namespace: its subspace key answers the
// challenge, its minted communal write capability authorises the put, and the entry is signed
// with the namespace key over the entry's wire bytes.
TEST_F(PutTest, ClientSignedCommunalPutIsAccepted) {
    const auto communal = communal_system(44);
    // The namespace's lowest bit in its last byte marks it as communal when clear; the test stops
    // here if the key gives another kind.
    ASSERT_EQ(communal.ns()[31] & 1, 0);
    prove(communal.subspaceKey);
    const base::Bytes payload = base::to_bytes("communal card");
    const RequestPut request = signed_put(communal, communal.ss(), path_of({"n", "card"}),
                                          testing::kNow, payload, communal.write_cap());
    EXPECT_EQ(put(request), S::Yay);
    auto entry = fetch_stored_entry(*session, communal.ns(), communal.ss(), path_of({"n", "card"}));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->entry.signature, request.signature);

    // The same capability does not reach into another subspace.
    EXPECT_EQ(put(signed_put(communal, id_of(0x70), path_of({"n"}), testing::kNow, payload,
                             communal.write_cap())),
              S::Unauthorized);
}

}  // namespace
}  // namespace tambrel::wtp_server
