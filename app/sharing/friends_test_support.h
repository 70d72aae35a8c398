#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "crypto/ed25519.h"
#include "crypto/sealed_box.h"
#include "crypto/testing/peer_crypto.h"
#include "keys/base64_url_padded.h"
#include "keys/byte_text.h"
#include "keys/willow_keystore.h"
#include "sharing/bucket_publisher.h"
#include "sharing/friend_crypto.h"
#include "sharing/projection_test_support.h"
#include "sync/path_encryption.h"
#include "sync/payload_transfer.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sharing::testing {

// Our LAN server on loopback with a sharing system (owned, or communal on demand) and a friend
// system of a keystore of its own, and the friend's side of reading: sessions as the friend,
// paths derived from a grant, rows fetched with the grant's capability and opened with its key.
class FriendsServerTest : public ProjectionServerTest {
protected:
    void SetUp() override {
        ProjectionServerTest::SetUp();
        m_friendKeystore = std::make_shared<keys::WillowKeystore>(m_friendSecure);
        m_friend = tambrel::testing::runTask(m_friendKeystore->mintOwnedAddress());
    }

    // A communal system in the sharing keystore: a namespace key whose public key ends in an
    // even byte, and a subspace key, stored as one blob.
    willow::WillowAddress mintCommunalAddress() {
        using tambrel::testing::runTask;
        std::optional<crypto::Ed25519KeyPair> ns;
        while (!ns) {
            auto pair = crypto::Ed25519KeyPair::generate();
            if (pair.ok() && (pair->public_key()[31] & 1) == 0) ns = std::move(pair).value();
        }
        auto ss = crypto::Ed25519KeyPair::generate().value();
        base::Bytes blob(ns->seed().begin(), ns->seed().end());
        blob.insert(blob.end(), ss.seed().begin(), ss.seed().end());
        willow::WillowAddress address{};
        address.namespaceId = ns->public_key();
        address.subspaceId = ss.public_key();
        runTask(m_keystore->keyStorage().write(keys::WillowKeystore::storageKeyFor(address),
                                               keys::base64Encode(blob),
                                               keys::WillowKeyBlobScope::Device));
        return address;
    }

    [[nodiscard]] base::Bytes friendKey() const {
        return base::Bytes(m_friend.subspaceId.begin(), m_friend.subspaceId.end());
    }

    std::shared_ptr<sync::wtp::WtpSession> openFriendSession() {
        using tambrel::testing::runTask;
        auto transport = runTask(sync::wtp::openWtpWebSocketTransport(endpoint()));
        std::shared_ptr<keys::WillowKeystore> keystore = m_friendKeystore;
        sync::wtp::SubspaceSigner signer = [keystore](willow::WillowAddress a, base::Bytes m) {
            return keystore->signAsSubspace(a, std::move(m));
        };
        auto session = sync::wtp::WtpSession::create(transport, signer, systemClock());
        (void)runTask(session->handshake(m_friend));
        return session;
    }

    // A session as the sharing system, handshaken for `address`.
    std::shared_ptr<sync::wtp::WtpSession> openSystemSession(const willow::WillowAddress& address) {
        using tambrel::testing::runTask;
        auto transport = runTask(sync::wtp::openWtpWebSocketTransport(endpoint()));
        std::shared_ptr<keys::WillowKeystore> keystore = m_keystore;
        sync::wtp::SubspaceSigner signer = [keystore](willow::WillowAddress a, base::Bytes m) {
            return keystore->signAsSubspace(a, std::move(m));
        };
        auto session = sync::wtp::WtpSession::create(transport, signer, systemClock());
        (void)runTask(session->handshake(address));
        return session;
    }

    // The grant's entry of a category, as the friend reads it from the JSON.
    static Json bucketGrantOf(const Json& grant, const std::string& bucket) {
        for (const Json& entry : grant.at("buckets")) {
            if (entry.at("bucket") == bucket) return entry;
        }
        ADD_FAILURE() << "no grant for " << bucket;
        return Json::object();
    }

    // The entry path of a row below the grant's prefix.
    static std::vector<std::string> rowPathOf(const Json& bucketGrant, const std::string& rowId) {
        std::vector<std::string> path;
        for (const Json& c : bucketGrant.at("pathGrant").at("ciphertext")) {
            path.push_back(keys::base64UrlPaddedEncode(*keys::base64Decode(c.get<std::string>())));
        }
        const base::Bytes subtree =
            *keys::base64Decode(bucketGrant.at("pathGrant").at("subtreeKey").get<std::string>());
        const SecretBuffer key(std::span<const uint8_t>(subtree.data(), subtree.size()));
        const std::vector<base::Bytes> sealed =
            sync::encryptPathChainInApp({base::Bytes(rowId.begin(), rowId.end())}, key);
        path.push_back(keys::base64UrlPaddedEncode(sealed.at(0)));
        return path;
    }

    // The sealed payload of a row, fetched as the friend with the grant's capability.
    base::Bytes fetchSealedRow(const Json& bucketGrant, const std::string& rowId,
                               const willow::WillowAddress& system) {
        using tambrel::testing::runTask;
        auto session = openFriendSession();
        auto request = sync::wtp::WtpGetRequest::create(
            system.namespaceId, system.subspaceId,
            willow::WillowPath::create(rowPathOf(bucketGrant, rowId)).value(),
            *keys::base64Decode(bucketGrant.at("cap").get<std::string>()));
        std::exception_ptr failure;
        base::Bytes sealed;
        try {
            sealed = runTask(
                sync::fetchPayloadVerified(session, request, {}, {uint64_t{16} * 1024 * 1024}));
        } catch (...) {
            failure = std::current_exception();
        }
        runTask(session->close());
        if (failure) std::rethrow_exception(failure);
        return sealed;
    }

    // The row record the friend opens: fetched, then opened with the grant's content key.
    Json readRow(const Json& bucketGrant, const std::string& rowId,
                 const willow::WillowAddress& system) {
        using tambrel::testing::runTask;
        const base::Bytes sealed = fetchSealedRow(bucketGrant, rowId, system);
        const base::Bytes key =
            *keys::base64Decode(bucketGrant.at("contentKey").get<std::string>());
        const sync::OwnedPayloadCipher cipher(
            SecretBuffer(std::span<const uint8_t>(key.data(), key.size())));
        const base::Bytes plain = runTask(cipher.open(sealed));
        return Json::parse(std::string(plain.begin(), plain.end()));
    }

    // Opens a sealed link message with the friend's subspace key.
    Json openLinkMessage(const std::string& sealedBase64) {
        using tambrel::testing::runTask;
        const crypto::Ed25519KeyPair pair = runTask(m_friendKeystore->subspaceKeyPair(m_friend));
        auto opened =
            crypto::open_with_ed25519_seed(pair.seed(), *keys::base64Decode(sealedBase64));
        if (!opened.ok()) throw ArgumentError(opened.error().text);
        return Json::parse(std::string(opened->begin(), opened->end()));
    }

    // A grant for the friend built by the sharing keystore.
    Json grantFor(const willow::WillowAddress& system, OutboundAccess access,
                  std::optional<std::string> scope) {
        using tambrel::testing::runTask;
        FriendCrypto crypto(m_keystore, nullptr, &clock);
        return runTask(crypto.buildGrant(std::move(access), std::move(scope), friendKey(), system))
            .toJson();
    }

    tambrel::testing::FakeClock clock{1'767'323'045'006};
    MemorySecureStorage m_friendSecure;
    std::shared_ptr<keys::WillowKeystore> m_friendKeystore;
    willow::WillowAddress m_friend{};
};

// Puts through the real session, counting them; puts of the listed row paths get their payload
// changed on the way, which the server refuses.
struct CountingPut {
    int puts = 0;
    std::set<std::vector<std::string>> refusedPaths;

    BucketPublisher::PutEntry entry() {
        return [this](std::shared_ptr<sync::wtp::WtpSession> session,
                      sync::wtp::WtpPutRequest request) -> QCoro::Task<sync::wtp::WtpPutResponse> {
            ++puts;
            if (refusedPaths.contains(request.entry.entry().path().components().toVector()) &&
                !request.chunk.empty()) {
                request.chunk.back() ^= 0x01;
            }
            auto putting = sync::putPayloadChunked(std::move(session), std::move(request));
            sync::wtp::WtpPutResponse response = co_await std::move(putting);
            co_return response;
        };
    }
};

// The encrypted path of a row as the system writes it.
inline std::vector<std::string> systemRowPath(keys::WillowKeystore& keystore,
                                              const willow::WillowAddress& address,
                                              PrivacyBucket bucket,
                                              const std::optional<std::string>& scope,
                                              const std::string& rowId) {
    using tambrel::testing::runTask;
    const SecretBuffer pathKey = runTask(deriveBucketPathKey(keystore, address));
    return sync::encryptPathComponentsInApp(bucketRowComponents(bucket, scope, rowId), pathKey)
        .components()
        .toVector();
}

}  // namespace tambrel::sharing::testing
