#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "sync/wtp/wtp_errors.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_test_peer.h"
#include "testing/run_task.h"
#include "willow/willow_codec.h"
#include "william3/william3.h"

// Test support for the transfer, listing and reconciliation tests: a transport whose peer is a
// function of each message the session sends, the server answers such peers give, and signed
// entries of a test system. Included by tests only.

namespace tambrel::sync::testpeer {

using wtp::testpeer::TestSystem;

// Answers each sent message with the messages `answer` returns (delivered at once, in order).
class ScriptedPeer final : public wtp::WtpTransport {
public:
    using Answer = std::function<std::vector<base::Bytes>(const base::Bytes& sent)>;

    explicit ScriptedPeer(Kind kind = Kind::WebSocket) : m_kind(kind) {}
    [[nodiscard]] Kind kind() const override { return m_kind; }
    [[nodiscard]] wtp::WtpIncomingStream& incoming() override { return stream; }
    QCoro::Task<void> send(base::Bytes message) override {
        sent.push_back(message);
        if (answer) {
            for (auto& reply : answer(message)) stream.add(std::move(reply));
        }
        co_return;
    }
    QCoro::Task<void> close() override {
        ++closes;
        co_return;
    }

    Answer answer;
    wtp::WtpIncomingStream stream;
    std::vector<base::Bytes> sent;
    int closes = 0;

private:
    Kind m_kind;
};

// A session over `peer` whose handshake (offering dripdrop) has run for `system`.
inline std::shared_ptr<wtp::WtpSession> scriptedSession(std::shared_ptr<ScriptedPeer> peer,
                                                        const TestSystem& system, Clock& clock) {
    wtp::SubspaceSigner signer = [&system](willow::WillowAddress, base::Bytes message)
        -> QCoro::Task<crypto::Ed25519Signature> { co_return system.subspaceKey.sign(message); };
    auto session = wtp::WtpSession::create(peer, signer, clock);
    std::array<uint8_t, 16> challenge{};
    peer->stream.add(wtp::testpeer::serverSetup(challenge, true));
    (void)tambrel::testing::runTask(session->handshake(system.address()));
    peer->sent.clear();
    return session;
}

inline willow::AuthorisedEntry signedEntry(const TestSystem& system, const willow::Id32& subspace,
                                           const willow::WillowPath& path, int64_t timestamp,
                                           const base::Bytes& payload) {
    const auto digest =
        willow::PayloadDigest::create(william3::william3_digest(payload)).value();
    auto entry = willow::WillowEntry::create(system.ns(), subspace, path, timestamp,
                                             static_cast<int64_t>(payload.size()), digest)
                     .value();
    const auto token = system.namespaceKey.sign(entry.encode());
    return willow::AuthorisedEntry(std::move(entry), token);
}

// A ResponseGet: the status, then for yay the entry and the payload section.
inline base::Bytes responseGet(uint64_t requestId, wtp::WtpResponseGetStatus status,
                               const std::optional<willow::AuthorisedEntry>& entry,
                               const std::optional<base::Bytes>& payload) {
    base::Bytes body{static_cast<uint8_t>(status)};
    if (status == wtp::WtpResponseGetStatus::Yay) {
        body.push_back(static_cast<uint8_t>((entry ? 1 : 0) | (payload ? 2 : 0)));
        if (entry) {
            const base::Bytes e = entry->encode();
            body.insert(body.end(), e.begin(), e.end());
        }
        body.push_back(static_cast<uint8_t>(wtp::WtpResponseGetPayloadStatus::Yay));
        if (payload) {
            willow::append_var_u64(body, 0);
            willow::append_var_u64(body, payload->size());
            body.insert(body.end(), payload->begin(), payload->end());
            body.push_back(0);
        }
    }
    return wtp::encodeWtpFrame(static_cast<uint8_t>(wtp::WtpTag::ResponseGet), requestId, body);
}

}  // namespace tambrel::sync::testpeer

namespace tambrel::sync::testpeer {

// A ResponseGetMany with entries and, when given, one payload slot per entry.
inline base::Bytes responseGetManyEntries(
    uint64_t requestId, const std::vector<willow::AuthorisedEntry>& entries,
    const std::optional<std::vector<std::optional<base::Bytes>>>& payloads = std::nullopt) {
    base::Bytes body{static_cast<uint8_t>(wtp::WtpResponseGetManyStatus::YayEntries)};
    willow::append_var_u64(body, entries.size());
    for (const auto& e : entries) {
        const base::Bytes bytes = e.encode();
        body.insert(body.end(), bytes.begin(), bytes.end());
        willow::append_var_u64(body, 0);
    }
    if (payloads) {
        body.push_back(1);
        for (const auto& p : *payloads) {
            body.push_back(p ? 1 : 0);
            if (p) {
                willow::append_var_u64(body, p->size());
                body.insert(body.end(), p->begin(), p->end());
            }
        }
    }
    return wtp::encodeWtpFrame(static_cast<uint8_t>(wtp::WtpTag::ResponseGetMany), requestId, body);
}

// A ResponseGetMany with a fingerprint and a count.
inline base::Bytes responseGetManyMetadata(uint64_t requestId, const willow::Id32& fingerprint,
                                           uint64_t count) {
    base::Bytes body{static_cast<uint8_t>(wtp::WtpResponseGetManyStatus::YayMetadata), 0x03};
    body.insert(body.end(), fingerprint.begin(), fingerprint.end());
    willow::append_var_u64(body, count);
    return wtp::encodeWtpFrame(static_cast<uint8_t>(wtp::WtpTag::ResponseGetMany), requestId, body);
}

}  // namespace tambrel::sync::testpeer
