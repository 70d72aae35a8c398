#pragma once

// Fixtures of the session tests (not part of the library's interface): key pairs with the
// namespace kind a test needs, capabilities minted and delegated as the sync client does, a
// session over the real file-backed store in memory, and requests signed like the client's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/ed25519.h"
#include "testing/memory_file_system.h"
#include "william3/william3.h"
#include "willow/entry_signing.h"
#include "willow/mc_capability.h"
#include "willow/willow_address.h"
#include "willow/willow_entry.h"
#include "willow/willow_test_util.h"
#include "willow_store/entry_store.h"
#include "willow_store/file_store.h"
#include "wtp_server/session_step.h"
#include "wtp_server/wtp_server_session.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::wtp_server::testing {

using willow::testing::path_of;

// A deterministic Ed25519 key pair whose seed starts with `tag`; when `ownedNamespace` is given
// the seed is varied until the public key's ownership bit (lowest bit of the last byte) matches.
inline crypto::Ed25519KeyPair key_pair(uint8_t tag, std::optional<bool> ownedNamespace = {}) {
    for (uint32_t attempt = 0;; ++attempt) {
        base::Bytes seed(32, 0);
        seed[0] = tag;
        std::memcpy(seed.data() + 1, &attempt, sizeof attempt);
        auto pair = crypto::Ed25519KeyPair::from_seed(seed);
        if (!ownedNamespace || ((pair->public_key()[31] & 1) != 0) == *ownedNamespace) {
            return std::move(pair).value();
        }
    }
}

inline willow::MessageSigner signer_for(const crypto::Ed25519KeyPair& pair) {
    return [&pair](base::ByteView message) -> base::Result<willow::Signature64> {
        return pair.sign(message);
    };
}

inline base::Bytes encode_capability(const willow::McCapability& capability) {
    return capability.encode().value();
}

// A system as the client holds it: a namespace key (owned or communal), its own subspace key,
// and the root capabilities it mints.
struct TestSystem {
    crypto::Ed25519KeyPair namespaceKey;
    crypto::Ed25519KeyPair subspaceKey;

    [[nodiscard]] willow::Id32 ns() const { return namespaceKey.public_key(); }
    [[nodiscard]] willow::Id32 ss() const { return subspaceKey.public_key(); }
    [[nodiscard]] willow::WillowAddress address() const { return {ns(), ss()}; }

    [[nodiscard]] willow::McCapability capability(willow::McAccessMode mode) const {
        return willow::mintCapability(address(), mode, signer_for(namespaceKey)).value();
    }
    [[nodiscard]] base::Bytes read_cap() const {
        return encode_capability(capability(willow::McAccessMode::Read));
    }
    [[nodiscard]] base::Bytes write_cap() const {
        return encode_capability(capability(willow::McAccessMode::Write));
    }
};

inline TestSystem owned_system(uint8_t tag = 1) {
    return {key_pair(tag, true), key_pair(static_cast<uint8_t>(tag + 100))};
}
inline TestSystem communal_system(uint8_t tag = 2) {
    return {key_pair(tag, false), key_pair(static_cast<uint8_t>(tag + 100))};
}

// A store that forwards to an inner one and can be told to fail or to answer the hooks.
class ScriptedStore : public willow_store::EntryStore {
public:
    explicit ScriptedStore(std::shared_ptr<willow_store::EntryStore> inner)
        : m_inner(std::move(inner)) {}

    bool failFetch = false;
    // Whether the store tells of displaced entries (watch_displaced), as the file store does.
    bool tellDisplaced = true;
    // Run once, as the next lookup_entry begins, before it reads the inner store.
    std::function<void()> beforeLookup;
    // Run once, after the next lookup_entry has read the inner store and before it answers.
    std::function<void()> afterLookup;
    bool failList = false;
    bool failPut = false;
    // Payload reads of the log fail as they do when the log no longer holds what was stored.
    bool failPayloadRead = false;
    std::optional<std::vector<willow_store::StoredEntry>> directAnswer;
    std::optional<willow_store::AreaSummary> summaryAnswer;
    int directCalls = 0;
    int summaryCalls = 0;
    // Called at the start of every put (from the thread that puts), when set.
    std::function<void()> beforePut;
    std::atomic<int> putCalls{0};

    willow_store::StoreResult<willow_store::PutOutcome> put_entry(
        willow_store::StoredEntry entry) override {
        ++putCalls;
        if (beforePut) beforePut();
        if (failPut) return willow_store::StoreError::storage("persist: append: disk full");
        return m_inner->put_entry(std::move(entry));
    }
    // While set, asynchronous puts wait until release_held_puts() runs them, and are answered
    // on the thread that calls it (as a store's writer answers them).
    std::atomic<bool> holdAsyncPuts{false};
    void put_entry_async(willow_store::StoredEntry entry, willow_store::PutDone done) override {
        if (!holdAsyncPuts) return EntryStore::put_entry_async(std::move(entry), std::move(done));
        std::lock_guard lock(m_heldMutex);
        m_held.push_back([this, entry = std::move(entry), done = std::move(done)]() mutable {
            done(put_entry(std::move(entry)));
        });
    }
    size_t held_puts() {
        std::lock_guard lock(m_heldMutex);
        return m_held.size();
    }
    void release_held_puts() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_heldMutex);
            held.swap(m_held);
        }
        for (auto& put : held) put();
    }
    // The held puts made durable in the opposite order of their arrival.
    void release_held_puts_newest_first() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_heldMutex);
            held.swap(m_held);
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)();
    }

    willow_store::StoreResult<std::optional<willow_store::StoredEntry>> fetch_entry(
        const willow::Id32& ns, const willow::Id32& ss,
        const willow_store::StorePath& path) override {
        if (failFetch) return willow_store::StoreError::storage("persist: read");
        return m_inner->fetch_entry(ns, ss, path);
    }
    willow_store::StoreResult<std::optional<willow_store::StoredEntry>> lookup_entry(
        const willow::Id32& ns, const willow::Id32& ss,
        const willow_store::StorePath& path) override {
        if (failList) return willow_store::StoreError::storage("persist: read");
        if (beforeLookup) std::exchange(beforeLookup, nullptr)();
        auto found = m_inner->lookup_entry(ns, ss, path);
        if (afterLookup) std::exchange(afterLookup, nullptr)();
        return found;
    }
    // The inner store's watch, unless the store is to keep quiet about displaced entries.
    std::unique_ptr<willow_store::DisplacedWatch> watch_displaced(
        willow_store::DisplacedEntry displaced) override {
        if (!tellDisplaced) return nullptr;
        return m_inner->watch_displaced(std::move(displaced));
    }
    willow_store::StoreResult<std::vector<willow_store::StoredEntry>> list_namespace(
        const willow::Id32& ns) override {
        if (failList) return willow_store::StoreError::storage("persist: read");
        return m_inner->list_namespace(ns);
    }
    willow_store::StoreResult<std::vector<willow_store::StoredEntry>> list_subspace(
        const willow::Id32& ns, const willow::Id32& ss) override {
        if (failList) return willow_store::StoreError::storage("persist: read");
        return m_inner->list_subspace(ns, ss);
    }
    // Visited as the file store visits: a path range in path order within each subspace.
    willow_store::StoreResult<size_t> visit_path_range(
        const willow::Id32& ns, const std::optional<willow::Id32>& ss,
        const willow::PathRange& range,
        const std::function<void(const willow_store::StoredEntry&)>& visit) override {
        if (failList) return willow_store::StoreError::storage("persist: read");
        return m_inner->visit_path_range(ns, ss, range, visit);
    }
    willow_store::StoreResult<std::shared_ptr<const base::Bytes>> read_payload(
        uint64_t payloadLength, const willow_store::PayloadOnDisk& onDisk) override {
        if (failPayloadRead) {
            return willow_store::StoreError::storage(
                "persist: read payload: the log no longer holds the payload");
        }
        return m_inner->read_payload(payloadLength, onDisk);
    }
    willow_store::StoreResult<std::optional<std::vector<willow_store::StoredEntry>>> range_direct(
        const willow_store::ReadScope&) override {
        ++directCalls;
        return directAnswer;
    }
    willow_store::StoreResult<std::optional<willow_store::AreaSummary>> area_summary(
        const willow_store::ReadScope&) override {
        ++summaryCalls;
        return summaryAnswer;
    }

private:
    std::shared_ptr<willow_store::EntryStore> m_inner;
    std::mutex m_heldMutex;
    std::vector<std::function<void()>> m_held;  // guarded by m_heldMutex
};

inline constexpr uint64_t kNow = 1'700'000'000'000'000ull;  // microseconds

// A session over a fresh file-backed store in memory, with a fixed challenge and clock.
class SessionFixture : public ::testing::Test {
protected:
    // Declared first: the store writes to it until it is destroyed.
    tambrel::testing::MemoryFileSystem m_fs;

    void SetUp() override {
        ASSERT_TRUE(m_fs.create_directories("/data").ok());
        auto opened = willow_store::persist_store_log(m_fs, "/data/store.ndjson");
        ASSERT_TRUE(opened.ok()) << opened.error().to_text();
        fileStore = *opened;
        store = std::make_shared<ScriptedStore>(fileStore);
        session = new_session();
    }

    std::shared_ptr<WtpServerSession> new_session() {
        SessionOptions options;
        options.nowMicros = [this] { return now; };
        options.randomFill = [](std::span<uint8_t> out) {
            for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(0xC0 + i);
            return base::ok_status();
        };
        options.payloadSlicer = [this](const willow::Id32& digest, base::ByteView payload,
                                       uint64_t offset, uint64_t limit,
                                       const std::array<uint8_t, 3>& sliceOptions) {
            return slicer ? slicer(digest, payload, offset, limit, sliceOptions)
                          : PayloadSliceResult{SliceRefused{"no slicer"}};
        };
        options.heldMemory = heldMemory;
        return create_server_session(store, std::move(options)).value();
    }

    // The ChallengeResponse of `key` for this session's challenge.
    base::Bytes challenge_response(const crypto::Ed25519KeyPair& key) const {
        return encode_challenge_response(key.public_key(), key.sign(session->challenge()));
    }
    void prove(const crypto::Ed25519KeyPair& key) {
        ASSERT_TRUE(verify_challenge_response(*session, challenge_response(key)).ok());
    }

    // An entry of `system`'s namespace in `subspace`, signed with the namespace key as the
    // client signs it (the entry's wire bytes).
    RequestPut signed_put(const TestSystem& system, const willow::Id32& subspace,
                          const WillowPath& path, uint64_t timestamp, const base::Bytes& payload,
                          const base::Bytes& capability) const {
        RequestPut put;
        put.requestId = 1;
        put.namespaceId = system.ns();
        put.subspaceId = subspace;
        put.path = path;
        put.timestamp = timestamp;
        put.payloadLength = payload.size();
        put.payloadDigest = william3::william3_digest(payload);
        auto entry = willow::WillowEntry::create(put.namespaceId, put.subspaceId, put.path,
                                                 static_cast<int64_t>(timestamp),
                                                 static_cast<int64_t>(payload.size()),
                                                 willow::PayloadDigest(put.payloadDigest))
                         .value();
        const auto seed = system.namespaceKey.seed();
        put.signature = willow::signEntries(seed, {entry.encode()}).value().at(0);
        put.capability = capability;
        put.payloadType = PutPayloadType::Chunk;
        put.chunk = payload;
        return put;
    }

    // Runs one message through the step; fails the test when the step fails.
    base::Bytes step(const base::Bytes& message) {
        auto answer = wtp_session_step(*session, message);
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().text);
        return answer.ok() ? *answer : base::Bytes{};
    }
    WtpResponsePutStatus put(const RequestPut& request) {
        auto decoded = decode_response_put(step(encode_request_put(request)));
        EXPECT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->requestId, request.requestId);
        return decoded->status;
    }
    DecodedResponseGet get(const RequestGet& request) {
        auto decoded = decode_response_get(step(encode_request_get(request)));
        EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().to_text());
        return decoded.ok() ? *decoded : DecodedResponseGet{};
    }
    DecodedResponseGetMany get_many(const RequestGetMany& request) {
        auto decoded = decode_response_get_many(step(encode_request_get_many(request)));
        EXPECT_TRUE(decoded.ok()) << (decoded.ok() ? "" : decoded.error().to_text());
        return decoded.ok() ? *decoded : DecodedResponseGetMany{};
    }

    // Stores an entry directly (no session), for the read tests.
    void store_entry(const TestSystem& system, const willow::Id32& subspace, const WillowPath& path,
                     uint64_t timestamp, const base::Bytes& payload, bool withPayload = true) {
        RequestPut put = signed_put(system, subspace, path, timestamp, payload, {});
        willow_store::StoredEntry entry;
        entry.namespace_id = put.namespaceId;
        entry.subspace_id = put.subspaceId;
        entry.path = willow_store::StorePath(path.components().toVector());
        entry.timestamp = timestamp;
        entry.payload_length = payload.size();
        entry.payload_digest = put.payloadDigest;
        if (withPayload) entry.payload = std::make_shared<const base::Bytes>(payload);
        entry.auth_token = put.signature;
        auto stored = fileStore->put_entry(std::move(entry));
        ASSERT_TRUE(stored.ok()) << stored.error().to_text();
    }
    // A revocation entry for `receiverKey` in `subspace` of the system's namespace.
    void revoke(const TestSystem& system, const willow::Id32& subspace,
                const willow::Id32& receiverKey) {
        store_entry(system, subspace, revocation_path(receiverKey), 1, base::to_bytes("revoked"));
    }

    uint64_t now = kNow;
    PayloadSliceProducer slicer;
    // Where new sessions count their staged uploads; each its own when null.
    std::shared_ptr<HeldMemory> heldMemory;
    std::shared_ptr<willow_store::FileStore> fileStore;
    std::shared_ptr<ScriptedStore> store;
    std::shared_ptr<WtpServerSession> session;
};

}  // namespace tambrel::wtp_server::testing
