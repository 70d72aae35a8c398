#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "crypto_core/receiver_table.h"

// Test support: a stand-in for the Bab verifier. Its "stream" is the payload's bytes from the
// frontier chunk on; each chunk is compared with the payload registered for the digest, so the
// receiver table's own rules (ids, frontiers, completion, errors) can be tested on their own.
namespace tambrel::crypto_core::testing {

class FakeVerifierRegistry {
public:
    void add(const PayloadDigest& digest, base::Bytes payload) {
        std::lock_guard lock(m_mutex);
        m_payloads[digest] = std::move(payload);
    }

    // While closed, every feed waits (to hold the crypto worker busy).
    void set_gate_open(bool open) {
        {
            std::lock_guard lock(m_mutex);
            m_gateOpen = open;
        }
        m_changed.notify_all();
    }
    void set_throw_on_feed(bool value) {
        std::lock_guard lock(m_mutex);
        m_throwOnFeed = value;
    }
    [[nodiscard]] int feeds_started() const {
        std::lock_guard lock(m_mutex);
        return m_feedsStarted;
    }
    // Verifiers made and not yet released.
    [[nodiscard]] int live_verifiers() const { return m_liveVerifiers->load(); }
    // Shared with each verifier, apart from the mutex (the factory holds it while it makes one):
    // a crypto worker's thread may release its verifiers after this registry has gone.
    [[nodiscard]] std::shared_ptr<std::atomic<int>> verifier_count() const {
        return m_liveVerifiers;
    }

    PayloadStreamVerifierFactory factory();

    void enter_feed() {
        std::unique_lock lock(m_mutex);
        ++m_feedsStarted;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_gateOpen; });
        if (m_throwOnFeed) throw std::runtime_error("injected fault");
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<PayloadDigest, base::Bytes> m_payloads;
    bool m_gateOpen = true;
    bool m_throwOnFeed = false;
    int m_feedsStarted = 0;
    std::shared_ptr<std::atomic<int>> m_liveVerifiers = std::make_shared<std::atomic<int>>(0);
};

class FakeVerifier final : public PayloadStreamVerifier {
public:
    FakeVerifier(FakeVerifierRegistry& registry, base::Bytes expected)
        : m_registry(registry),
          m_count(registry.verifier_count()),
          m_expected(std::move(expected)),
          m_chunks(m_expected.empty() ? 1 : (m_expected.size() + 1023) / 1024) {
        ++*m_count;
    }
    ~FakeVerifier() override { --*m_count; }
    FakeVerifier(const FakeVerifier&) = delete;
    FakeVerifier& operator=(const FakeVerifier&) = delete;

    base::Status feed(base::ByteView stream) override {
        m_registry.enter_feed();
        // Every feed is the stream from the frontier chunk: a cut-off chunk is not kept.
        m_pending.clear();
        m_pending.insert(m_pending.end(), stream.begin(), stream.end());
        while (m_frontier < m_chunks) {
            const size_t start = m_frontier * 1024;
            const size_t length = std::min<size_t>(1024, m_expected.size() - start);
            if (m_pending.size() < length) break;
            if (!std::equal(m_pending.begin(), m_pending.begin() + length,
                            m_expected.begin() + start)) {
                m_pending.clear();
                return base::Error::corruption(
                    "VerificationError { next_node: " + std::to_string(m_frontier) + " }");
            }
            m_pending.erase(m_pending.begin(), m_pending.begin() + length);
            ++m_frontier;
        }
        return base::ok_status();
    }
    uint64_t committed_frontier() const override { return m_frontier; }
    bool is_complete() const override { return m_frontier == m_chunks; }
    base::Result<base::ByteView> payload() const override { return base::ByteView(m_expected); }

private:
    FakeVerifierRegistry& m_registry;
    std::shared_ptr<std::atomic<int>> m_count;
    base::Bytes m_expected;
    uint64_t m_chunks;
    uint64_t m_frontier = 0;
    base::Bytes m_pending;
};

inline PayloadStreamVerifierFactory FakeVerifierRegistry::factory() {
    return [this](const PayloadDigest& digest,
                  uint64_t length) -> base::Result<std::unique_ptr<PayloadStreamVerifier>> {
        std::lock_guard lock(m_mutex);
        auto it = m_payloads.find(digest);
        if (it == m_payloads.end() || it->second.size() != length) {
            return base::Error::not_found("no such payload");
        }
        return std::unique_ptr<PayloadStreamVerifier>(
            std::make_unique<FakeVerifier>(*this, it->second));
    };
}

inline PayloadDigest digest_named(uint8_t tag) {
    PayloadDigest d{};
    d.fill(tag);
    return d;
}

}  // namespace tambrel::crypto_core::testing
