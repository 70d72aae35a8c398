#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/net/http_client.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "online/integration_secret_sync.h"
#include "online/integration_secrets.h"
#include "online/online_entry_pass.h"
#include "online/online_pass_test_support.h"
#include "sync/entry_sync_test_support.h"
#include "sync/remote_wtp_sync.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

// One device of a system: its keys and cards, and its own keyring and secrets.
struct SecretDevice {
    SecretDevice(uint8_t deviceTag, int64_t nowMs)
        : device(sync::testpeer::makeDevice(41, deviceTag)), clock(nowMs) {
        prefs.open();
        secrets = std::make_unique<IntegrationSecrets>(secure, *prefs, clock,
                                                       "https://sync.test/projection");
        sync::testpeer::addMembers(*device.store, 1);
    }
    ~SecretDevice() { prefs.flush(); }

    sync::testpeer::Device device;
    tambrel::testing::FakeClock clock;
    MemorySecureStorage secure;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<IntegrationSecrets> secrets;
    IntegrationSecretCaches caches;
};

// The secrets ride the full online pass against our LAN server (which has no online service, so
// sessions open without an access token).
class IntegrationSecretPassTest : public sync::testpeer::WtpPeerFixture<int> {
protected:
    IntegrationSecretPassTest() : WtpPeerFixture(41) {}

    OnlinePassContext contextFor(SecretDevice& d) {
        OnlinePassContext c =
            online::testing::passContextFor(d.device, m_http, m_native, *m_diagnostics);
        c.secrets = [this, &d, c](std::shared_ptr<sync::wtp::WtpSession> session)
            -> std::shared_ptr<sync::PassSideSync> {
            IntegrationSecretSync::Parts parts;
            parts.session = std::move(session);
            parts.keystore = d.device.keystore.get();
            parts.ledger = &d.secrets->ledger;
            parts.signNamespace = c.namespaceSigner;
            parts.verification = c.verification;
            parts.listing = c.listing;
            parts.caches = &d.caches;
            return std::make_shared<IntegrationSecretSync>(std::move(parts));
        };
        return c;
    }
    void pass(SecretDevice& d) {
        const OnlinePassContext c = contextFor(d);
        const SyncPassResult result =
            runTask(runOnlineEntryPass(d.device.address(), d.device.store, endpoint(), c));
        EXPECT_TRUE(result.isComplete());
    }
    [[nodiscard]] std::string endpoint() const {
        return "ws://127.0.0.1:" + std::to_string(m_port) + "/wtp";
    }

    PlatformHttpClient m_http;
};

TEST_F(IntegrationSecretPassTest, AConnectionAndItsDisconnectReachTheOtherDevice) {
    SecretDevice a(60, systemClock().nowMs() - 60'000);
    SecretDevice b(61, systemClock().nowMs() - 60'000);
    runTask(a.secrets->tokens.applySlotValue("flor", "flor-token", std::nullopt));
    pass(a);
    pass(b);
    EXPECT_EQ(runTask(b.secrets->tokens.readSlotValue("flor", std::nullopt)), "flor-token");

    a.clock.advance(1'000);
    runTask(a.secrets->tokens.applySlotValue("flor", "", std::nullopt));
    runTask(a.secrets->ledger.noteDisconnect("flor", std::nullopt));
    pass(a);
    pass(b);
    EXPECT_EQ(runTask(b.secrets->tokens.readSlotValue("flor", std::nullopt)), std::nullopt);
}

// A token connected after a pass that had nothing new travels with the next pass, though that
// pass pulls no side data: the listing the push is decided on sees the new token.
TEST_F(IntegrationSecretPassTest, ATokenConnectedBetweenPassesTravelsWithTheNext) {
    SecretDevice a(60, systemClock().nowMs() - 60'000);
    SecretDevice b(61, systemClock().nowMs() - 60'000);
    pass(a);
    pass(a);
    runTask(a.secrets->tokens.applySlotValue("sp", "late-token", std::nullopt));
    pass(a);
    pass(b);
    EXPECT_EQ(runTask(b.secrets->tokens.readSlotValue("sp", std::nullopt)), "late-token");
}

}  // namespace
}  // namespace tambrel::online
