#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/secret_bytes.h"
#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "sync/lan_server_fixture.h"
#include "sync/remote_wtp_sync.h"
#include "testing/fake_clock.h"

// Test support for the entry sync tests and benchmark: devices of one system (one namespace, a
// subspace each) with a keystore of their key blob, sessions to our LAN server for them, and
// stores of members. Included by tests and benchmarks only.

namespace tambrel::sync::testpeer {

// A keystore holding one key blob: the namespace seed, then the device's subspace seed.
class BlobKeystore final : public graph::WillowKeystoreInterface {
public:
    explicit BlobKeystore(const TestSystem& system) {
        base::Bytes blob(system.namespaceKey.seed().begin(), system.namespaceKey.seed().end());
        blob.insert(blob.end(), system.subspaceKey.seed().begin(), system.subspaceKey.seed().end());
        m_blob = blob;
        m_namespace = system.ns();
    }
    QCoro::Task<willow::WillowAddress> mintOwnedAddress() override {
        throw graph::WillowKeystoreException("not in tests");
        co_return willow::WillowAddress{};
    }
    QCoro::Task<void> ensureUnlocked(willow::WillowAddress) override { co_return; }
    QCoro::Task<bool> hasKeyMaterial(willow::WillowAddress address) override {
        co_return !missing && address.namespaceId == m_namespace;
    }
    QCoro::Task<base::SecretBytes> keyBlob(willow::WillowAddress address) override {
        if (missing || address.namespaceId != m_namespace) {
            throw graph::WillowKeystoreException("no key material for namespace " +
                                                 address.namespace_hex());
        }
        co_return base::SecretBytes(m_blob);
    }
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const base::SecretBytes&, const willow::WillowAddress&) const override {
        return std::nullopt;
    }

    bool missing = false;

private:
    base::Bytes m_blob;
    willow::Id32 m_namespace{};
};

// One device of a system: the system's namespace key, a subspace key of its own.
struct Device {
    TestSystem system;
    std::shared_ptr<BlobKeystore> keystore;
    std::shared_ptr<graph::InMemoryGraphStore> store = std::make_shared<graph::InMemoryGraphStore>();

    [[nodiscard]] willow::WillowAddress address() const { return system.address(); }
};

// Devices made with the same `systemTag` share a namespace; `deviceTag` picks the subspace.
inline Device makeDevice(uint8_t systemTag, uint8_t deviceTag) {
    TestSystem ns = wtp::testpeer::makeTestSystem(systemTag);
    TestSystem ss = wtp::testpeer::makeTestSystem(deviceTag);
    TestSystem system{std::move(ns.namespaceKey), std::move(ss.subspaceKey)};
    auto keystore = std::make_shared<BlobKeystore>(system);
    return Device{std::move(system), std::move(keystore)};
}

inline void addMembers(graph::InMemoryGraphStore& store, int count, const std::string& prefix = "m") {
    for (int i = 0; i < count; ++i) {
        store.upsertNode(graph::GraphNode(prefix + std::to_string(i), graph::NodeType::Member,
                                          Json{{"name", "Member " + std::to_string(i)},
                                               {"pronouns", "they/them"}}));
    }
}

// A WebSocket session to the LAN server at `port` as the device's subspace.
inline std::shared_ptr<wtp::WtpSession> openDeviceSession(const Device& device, uint16_t port) {
    using tambrel::testing::runTask;
    const std::string endpoint = "ws://127.0.0.1:" + std::to_string(port) + "/wtp";
    const TestSystem* system = &device.system;
    wtp::SubspaceSigner signer = [system](willow::WillowAddress, base::Bytes message)
        -> QCoro::Task<crypto::Ed25519Signature> { co_return system->subspaceKey.sign(message); };
    auto transport = runTask(wtp::openWtpWebSocketTransport(endpoint));
    auto session = wtp::WtpSession::create(transport, signer, systemClock());
    (void)runTask(session->handshake(device.address()));
    return session;
}

}  // namespace tambrel::sync::testpeer
