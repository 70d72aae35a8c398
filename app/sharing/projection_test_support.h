#pragma once

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "keys/willow_keystore.h"
#include "online/projection_capability.h"
#include "sync/payload_transfer.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "testing/run_task.h"
#include "willow/mc_capability.h"

namespace tambrel::sharing::testing {

// Our LAN server on a free loopback port over a folder of its own (the peer projections are
// written to), and a system whose keys live in a keystore over in-memory secure storage.
class ProjectionServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        using tambrel::testing::runTask;
        runTask(m_native.ensureNativeReady());
        // Port 0: the server takes a free port itself and says which (a probed one could go to
        // another test running beside this one before the server binds it).
        m_port = runTask(m_native.nativeStartLanServer(
                             {m_store.path().toStdString(), 0, "Test device", /*advertise=*/false}))
                     .port;
        ASSERT_NE(m_port, 0);
        m_keystore = std::make_shared<keys::WillowKeystore>(m_secure);
        m_address = runTask(m_keystore->mintOwnedAddress());
    }
    void TearDown() override { tambrel::testing::runTask(m_native.nativeStopLanServer()); }

    [[nodiscard]] std::string endpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }

    std::shared_ptr<sync::wtp::WtpSession> openSession() {
        using tambrel::testing::runTask;
        auto transport = runTask(sync::wtp::openWtpWebSocketTransport(endpoint()));
        std::shared_ptr<keys::WillowKeystore> keystore = m_keystore;
        sync::wtp::SubspaceSigner signer = [keystore](willow::WillowAddress a, base::Bytes m) {
            return keystore->signAsSubspace(a, std::move(m));
        };
        auto session = sync::wtp::WtpSession::create(transport, signer, systemClock());
        (void)runTask(session->handshake(m_address));
        return session;
    }

    // The reader's side: fetches the entry at `path` of the system and opens it with the
    // capability's content key. (The sharing server reads for the bot with access of its own;
    // the test stands in for it with a read capability of the system.)
    std::string readProjection(const std::vector<std::string>& path,
                               const online::ProjectionCapability& capability) {
        using tambrel::testing::runTask;
        auto session = openSession();
        const willow::Signature64 minted = runTask(m_keystore->sign(
            m_address, willow::minting_message(willow::McAccessMode::Read, m_address.subspaceId)));
        const willow::MessageSigner signer =
            [&minted](base::ByteView) -> base::Result<willow::Signature64> { return minted; };
        base::Bytes readCap = willow::mintCapability(m_address, willow::McAccessMode::Read, signer)
                                  .value()
                                  .encode()
                                  .value();
        auto request = sync::wtp::WtpGetRequest::create(m_address.namespaceId, m_address.subspaceId,
                                                        willow::WillowPath::create(path).value(),
                                                        std::move(readCap));
        base::Bytes sealed =
            runTask(sync::fetchPayloadVerified(session, request, {}, {uint64_t{16} * 1024 * 1024}));
        runTask(session->close());
        const sync::OwnedPayloadCipher cipher(SecretBuffer(
            std::span<const uint8_t>(capability.contentKey.data(), capability.contentKey.size())));
        const base::Bytes plain = runTask(cipher.open(std::move(sealed)));
        return std::string(plain.begin(), plain.end());
    }

    bridge::NativeClient m_native;
    QTemporaryDir m_store;
    uint16_t m_port = 0;
    MemorySecureStorage m_secure;
    std::shared_ptr<keys::WillowKeystore> m_keystore;
    willow::WillowAddress m_address{};
};

}  // namespace tambrel::sharing::testing
