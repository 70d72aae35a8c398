#pragma once

// Test support of the sync room (header only, used by *_test.cpp files).

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/preferences/preference_store.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "testing/run_task.h"

namespace tambrel::sync::testpeer {

enum class Carrier { Http, WebSocket };

// Our LAN server, started through the bridge on a free loopback port over a folder of its own,
// and WTP sessions to it for one test system over either carrier: the peer of the end-to-end
// sync tests.
template <typename Param>
class WtpPeerFixture : public ::testing::TestWithParam<Param> {
protected:
    explicit WtpPeerFixture(uint8_t systemSeed)
        : m_system(wtp::testpeer::makeTestSystem(systemSeed)) {}

    void SetUp() override {
        using tambrel::testing::runTask;
        m_preferences = runTask(PreferenceStore::open(m_dir.filePath("prefs.json")));
        m_diagnostics = std::make_unique<wtp::TransportDiagnostics>(*m_preferences);
        runTask(m_native.ensureNativeReady());
        // Port 0: the server takes a free port itself and says which. A port found free by a
        // probe and taken only afterwards could go to another test running beside this one.
        const bridge::LanServerInfo info = runTask(m_native.nativeStartLanServer(
            {m_store.path().toStdString(), 0, "Test device", /*advertise=*/false}));
        m_port = info.port;
        ASSERT_NE(m_port, 0);
    }
    void TearDown() override { tambrel::testing::runTask(m_native.nativeStopLanServer()); }

    std::shared_ptr<wtp::WtpSession> open(Carrier carrier) {
        using tambrel::testing::runTask;
        const std::string endpoint = "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
        wtp::SubspaceSigner signer =
            [this](willow::WillowAddress,
                   base::Bytes message) -> QCoro::Task<crypto::Ed25519Signature> {
            co_return m_system.subspaceKey.sign(message);
        };
        if (carrier == Carrier::Http) {
            auto c = wtp::wtpSessionContext(systemClock(), m_native, *m_diagnostics);
            return runTask(wtp::openWtpSession(m_system.address(), signer, endpoint, c));
        }
        auto transport = runTask(wtp::openWtpWebSocketTransport(endpoint));
        auto session = wtp::WtpSession::create(transport, signer, systemClock());
        (void)runTask(session->handshake(m_system.address()));
        return session;
    }

    const TestSystem m_system;
    QTemporaryDir m_dir;
    std::unique_ptr<PreferenceStore> m_preferences;
    std::unique_ptr<wtp::TransportDiagnostics> m_diagnostics;
    bridge::NativeClient m_native;
    QTemporaryDir m_store;
    uint16_t m_port = 0;
};

}  // namespace tambrel::sync::testpeer
