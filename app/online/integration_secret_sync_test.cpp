#include "online/integration_secret_sync.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "keys/key_derivation.h"
#include "keys/willow_keystore.h"
#include "online/integration_secrets.h"
#include "online/lan_mirror.h"
#include "sync/owned_content_key.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"
#include "sync/wtp/wtp_websocket_transport.h"
#include "sync/wtp_peer_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "willow/mc_capability.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

// Collects the log lines written while it lives.
class LogLines {
public:
    LogLines() {
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { setConsoleSink(m_previous); }
    [[nodiscard]] bool has(const std::string& text) const {
        for (const std::string& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
};

// One device of the test system: the system's namespace seed with a subspace of its own, its own
// keyring, preferences and secrets on a clock of its own, and a session to the shared server.
struct Device {
    MemorySecureStorage keyring;
    keys::WillowKeystore keystore{keyring};
    willow::WillowAddress address;
    tambrel::testing::FakeClock clock;
    MemorySecureStorage secure;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<IntegrationSecrets> secrets;
    std::shared_ptr<sync::wtp::WtpSession> session;
    std::unique_ptr<IntegrationSecretSync> sync;
    std::vector<SecretsApplied> applied;

    using Opener = std::function<std::shared_ptr<sync::wtp::WtpSession>(willow::WillowAddress,
                                                                        sync::wtp::SubspaceSigner)>;

    Device(const SecretBuffer& namespaceSeed, const Opener& open, bridge::NativeClient& client,
           int64_t nowMs)
        : clock(nowMs) {
        address = runTask(keystore.mintWithNamespaceSeed(namespaceSeed.clone()));
        prefs.open();
        secrets = std::make_unique<IntegrationSecrets>(secure, *prefs, clock,
                                                       "https://sync.test/projection");
        secrets->onApplied([this](const SecretsApplied& a) { applied.push_back(a); });
        sync::wtp::SubspaceSigner signer = [this](willow::WillowAddress a, base::Bytes message) {
            return keystore.signAsSubspace(a, std::move(message));
        };
        session = open(address, signer);
        IntegrationSecretSync::Parts parts;
        parts.session = session;
        parts.keystore = &keystore;
        parts.ledger = &secrets->ledger;
        parts.verification = sync::payloadVerificationOf(client);
        parts.listing = {&systemClock(), client.payloadDigests(), {}};
        // Each device its own caches, as two processes have.
        parts.caches = &caches;
        sync = std::make_unique<IntegrationSecretSync>(std::move(parts));
    }
    ~Device() {
        runTask(session->close());
        prefs.flush();
    }

    void connect(const std::string& slot, const std::string& value, bool perSystem = false) {
        runTask(secrets->tokens.applySlotValue(
            slot, value, perSystem ? std::optional(address.key()) : std::nullopt));
    }
    std::optional<std::string> local(const std::string& slot, bool perSystem = false) {
        return runTask(secrets->tokens.readSlotValue(
            slot, perSystem ? std::optional(address.key()) : std::nullopt));
    }
    int64_t push() { return runTask(sync->push(address)); }
    int64_t pull() { return runTask(sync->pull(address)); }

    IntegrationSecretCaches caches;
};

template <typename Param>
class SecretSyncFixture : public sync::testpeer::WtpPeerFixture<Param> {
protected:
    SecretSyncFixture() : sync::testpeer::WtpPeerFixture<Param>(53) {}

    void SetUp() override {
        sync::testpeer::WtpPeerFixture<Param>::SetUp();
        base::Bytes root(32);
        for (size_t i = 0; i < root.size(); ++i) root[i] = static_cast<uint8_t>(0x20 + i);
        m_seed = keys::deriveNamespaceSeed(SecretBuffer(root)).seed.clone();
        const std::string endpoint = "ws://127.0.0.1:" + std::to_string(this->m_port) + "/wtp";
        m_open = [endpoint](willow::WillowAddress address, sync::wtp::SubspaceSigner signer) {
            auto transport = runTask(sync::wtp::openWtpWebSocketTransport(endpoint));
            auto session = sync::wtp::WtpSession::create(transport, signer, systemClock());
            (void)runTask(session->handshake(address));
            return session;
        };
    }
    void TearDown() override {
        a.reset();
        b.reset();
        sync::testpeer::WtpPeerFixture<Param>::TearDown();
    }

    void makeDevices(int64_t aNowMs, int64_t bNowMs) {
        a = std::make_unique<Device>(m_seed, m_open, this->m_native, aNowMs);
        b = std::make_unique<Device>(m_seed, m_open, this->m_native, bNowMs);
    }

    // Puts `plaintext`, sealed with the system's secret keys (or `contentLabel`'s), at the
    // encrypted path ("s", pathSlot) in device A's subspace, as a device holding the keys but
    // not following the rules would; signed with the namespace key unless `asSubspace`.
    sync::wtp::WtpResponsePutStatus putForged(
        const std::string& pathSlot, const std::string& plaintext,
        std::string contentLabel = std::string(kIntegrationContentKeyLabel),
        bool asSubspace = false) {
        Device& d = *a;
        const SecretBuffer pathKey = runTask(sync::deriveOwnedContentKey(
            d.keystore, d.address, std::string(kIntegrationPathKeyLabel)));
        const SecretBuffer contentKey =
            runTask(sync::deriveOwnedContentKey(d.keystore, d.address, contentLabel));
        const willow::WillowPath path = sync::encryptPathComponentsInApp({"s", pathSlot}, pathKey);
        const sync::OwnedPayloadCipher cipher(contentKey.clone());
        const std::string nonce = path.textKey();
        const sync::SealedDigest sealed =
            cipher.encryptWithDigestInApp(base::Bytes(plaintext.begin(), plaintext.end()),
                                          base::Bytes(nonce.begin(), nonce.end()), true);
        auto entry = willow::WillowEntry::create(d.address.namespaceId, d.address.subspaceId, path,
                                                 systemClock().nowMicros(), int64_t(sealed.length),
                                                 sealed.digest)
                         .value();
        const auto ns = runTask(d.keystore.namespaceKeyPair(d.address));
        const auto ss = runTask(d.keystore.subspaceKeyPair(d.address));
        const willow::MessageSigner signer =
            [&ns](base::ByteView m) -> base::Result<willow::Signature64> { return ns.sign(m); };
        const base::Bytes writeCap =
            willow::mintCapability(d.address, willow::McAccessMode::Write, signer)
                .value()
                .encode()
                .value();
        const auto token = asSubspace ? ss.sign(entry.encode()) : ns.sign(entry.encode());
        return runTask(d.session->putOne({willow::AuthorisedEntry(std::move(entry), token),
                                          writeCap, 0, *sealed.envelope}))
            .status;
    }

    SecretBuffer m_seed;
    Device::Opener m_open;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

using IntegrationSecretSyncTest = SecretSyncFixture<int>;

int64_t nowMs() { return systemClock().nowMs(); }

// A connects Simply Plural first, B later with another token: after both exchanged through the
// server, both hold B's token; a PluralKit token of the system travels with it.
TEST_F(IntegrationSecretSyncTest, TheNewerConnectionReachesBothDevices) {
    makeDevices(nowMs() - 5 * 60'000, nowMs());
    a->connect("sp", "token-a");
    a->connect("pk", "pk-token", /*perSystem=*/true);
    b->connect("sp", "token-b");

    EXPECT_EQ(a->push(), 2);
    EXPECT_EQ(a->push(), 0);  // the server holds them already
    EXPECT_EQ(b->push(), 2);  // merges A's, keeps its newer "sp", sends both
    EXPECT_EQ(b->local("sp"), "token-b");
    EXPECT_EQ(b->local("pk", true), "pk-token");
    ASSERT_EQ(b->applied.size(), 1u);
    EXPECT_EQ(b->applied[0].slotNames, std::set<std::string>{"pk"});

    EXPECT_EQ(a->pull(), 1);
    EXPECT_EQ(a->local("sp"), "token-b");
    EXPECT_EQ(a->pull(), 0);
    // A's own entry still holds the old token; its next push brings it in step, then nothing.
    EXPECT_EQ(a->push(), 1);
    EXPECT_EQ(a->push(), 0);
    EXPECT_EQ(b->pull(), 0);
}

// The same millisecond on both devices: both keep the value greater as text.
TEST_F(IntegrationSecretSyncTest, EqualTimesKeepTheGreaterValueOnBothDevices) {
    const int64_t t = nowMs();
    makeDevices(t, t);
    a->connect("flor", "alpha");
    b->connect("flor", "zeta");
    EXPECT_EQ(a->push(), 1);
    EXPECT_EQ(b->push(), 1);
    EXPECT_EQ(a->pull(), 1);
    EXPECT_EQ(b->pull(), 0);
    EXPECT_EQ(a->local("flor"), "zeta");
    EXPECT_EQ(b->local("flor"), "zeta");
}

// A disconnect on A clears the token on B and B's reconnect mark; a reconnect on B spreads back.
TEST_F(IntegrationSecretSyncTest, ADisconnectReachesTheOtherDevice) {
    makeDevices(nowMs() - 60'000, nowMs() - 60'000);
    a->connect("sp", "token");
    ASSERT_EQ(a->push(), 1);
    ASSERT_EQ(b->pull(), 1);
    ASSERT_EQ(b->local("sp"), "token");
    runTask(b->secrets->reconnect.setFlag("sp", true));

    a->clock.advance(1'000);
    a->connect("sp", "");
    runTask(a->secrets->ledger.noteDisconnect("sp", std::nullopt));
    EXPECT_EQ(a->push(), 1);
    EXPECT_EQ(b->pull(), 1);
    EXPECT_EQ(b->local("sp"), std::nullopt);
    EXPECT_FALSE(b->secrets->reconnect.flag("sp"));

    b->clock.advance(5'000);
    b->connect("sp", "fresh");
    EXPECT_EQ(b->push(), 1);
    EXPECT_EQ(a->pull(), 1);
    EXPECT_EQ(a->local("sp"), "fresh");
}

// The pull of one slot (the sign-in code's, around a token refresh) takes only that slot.
TEST_F(IntegrationSecretSyncTest, APullOfOneSlotTakesOnlyThatSlot) {
    makeDevices(nowMs(), nowMs());
    a->connect("sp", "sp-token");
    a->connect("flor", "flor-token");
    ASSERT_EQ(a->push(), 2);
    EXPECT_EQ(runTask(b->sync->pullSlot(b->address, "flor")), 1);
    EXPECT_EQ(b->local("flor"), "flor-token");
    EXPECT_EQ(b->local("sp"), std::nullopt);
    EXPECT_EQ(b->pull(), 1);
    EXPECT_EQ(b->local("sp"), "sp-token");
}

// A full LAN exchange sends the secrets through its push hook only when the listing changed,
// and the other device's exchange takes them.
TEST_F(IntegrationSecretSyncTest, ALanExchangeCarriesTheSecretsWhenTheyChanged) {
    makeDevices(nowMs(), nowMs());
    a->connect("sp", "lan-token");
    int pushes = 0;
    auto sidesOf = [&pushes](Device& d) {
        LanSideSyncs sides;
        sides.secrets = d.sync.get();
        sides.withSecrets = true;
        sides.pushSecrets = [&pushes, &d](willow::WillowAddress address) {
            ++pushes;
            return d.sync->push(std::move(address));
        };
        return sides;
    };
    const LanSideOutcome first =
        runTask(mirrorBlobsAndSecrets(sidesOf(*a), a->address, {}, MirrorPullSummary{}));
    EXPECT_EQ(pushes, 1);
    LanTargetRecord record;
    record.fingerprint = first.fingerprint;
    record.pulled = first.pulled;
    (void)runTask(mirrorBlobsAndSecrets(sidesOf(*a), a->address, record, MirrorPullSummary{}));
    EXPECT_EQ(pushes, 1);  // nothing changed

    (void)runTask(mirrorBlobsAndSecrets(sidesOf(*b), b->address, {}, MirrorPullSummary{}));
    EXPECT_EQ(b->local("sp"), "lan-token");
}

struct BadEntryCase {
    const char* name;
    std::string pathSlot;
    std::function<std::string()> plaintext;
    std::string contentLabel = std::string(kIntegrationContentKeyLabel);
};

using BadEntryTest = SecretSyncFixture<BadEntryCase>;

// An entry that does not open, parse, match its path or name a known slot, or that is stamped
// beyond now + 300 s, is skipped and logged without its value, and never applied.
TEST_P(BadEntryTest, IsSkippedAndNeverApplied) {
    makeDevices(nowMs(), nowMs());
    b->connect("sp", "mine");
    const BadEntryCase& c = GetParam();
    ASSERT_EQ(putForged(c.pathSlot, c.plaintext(), c.contentLabel),
              sync::wtp::WtpResponsePutStatus::Yay);
    LogLines log;
    EXPECT_EQ(b->pull(), 0);
    EXPECT_EQ(b->local("sp"), "mine");
    EXPECT_EQ(b->local("flor"), std::nullopt);
    EXPECT_TRUE(b->applied.empty());
    EXPECT_TRUE(log.has("[IntegrationSecretSync] skip an entry: "));
    for (const std::string& line : log.lines) {
        EXPECT_EQ(line.find("planted"), std::string::npos) << line;
    }
    // B's own entry is never written over a path it cannot read.
    if (c.pathSlot == "sp") {
        EXPECT_EQ(b->push(), 0);
    }
}

std::string payload(const std::string& slot, int64_t at, const std::string& value, int v = 1) {
    return Json{{"at", at}, {"slot", slot}, {"v", v}, {"value", value}}.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BadEntryTest,
    ::testing::Values(
        BadEntryCase{"AnotherVersion", "sp",
                     [] { return payload("sp", nowMs() + 1'000, "planted", 2); }},
        BadEntryCase{"SlotOfAnotherPath", "flor",
                     [] { return payload("sp", nowMs() + 1'000, "planted"); }},
        BadEntryCase{"UnknownSlot", "tallowquill.elsewhere",
                     [] { return payload("tallowquill.elsewhere", nowMs() + 1'000, "planted"); }},
        BadEntryCase{"NotJson", "sp", [] { return std::string("planted, not JSON"); }},
        BadEntryCase{"SealedWithAnotherKey", "sp",
                     [] { return payload("sp", nowMs() + 1'000, "planted"); },
                     "tambrel/content/owned/v2"}),
    [](const ::testing::TestParamInfo<BadEntryCase>& c) { return std::string(c.param.name); });

// A time a little ahead is taken; more than 300 s ahead is refused.
TEST_F(IntegrationSecretSyncTest, AnEntryStampedTooFarAheadIsRefused) {
    makeDevices(nowMs(), nowMs());
    b->connect("sp", "mine");
    ASSERT_EQ(putForged("sp", payload("sp", nowMs() + 301'000, "planted")),
              sync::wtp::WtpResponsePutStatus::Yay);
    LogLines log;
    EXPECT_EQ(b->pull(), 0);
    EXPECT_EQ(b->local("sp"), "mine");
    EXPECT_TRUE(log.has("skip an entry: sp is stamped ahead"));

    ASSERT_EQ(putForged("sp", payload("sp", nowMs() + 200'000, "near")),
              sync::wtp::WtpResponsePutStatus::Yay);
    EXPECT_EQ(b->pull(), 1);
    EXPECT_EQ(b->local("sp"), "near");
}

// The server takes secret entries signed with the namespace key, the one the exchange signs with,
// and refuses the subspace key's signature: a push that signed with the other key would be lost.
TEST_F(IntegrationSecretSyncTest, TheServerVerifiesTheNamespaceKeySignature) {
    makeDevices(nowMs(), nowMs());
    const std::string text = payload("flor", nowMs(), "signed");
    EXPECT_NE(putForged("flor", text, std::string(kIntegrationContentKeyLabel), true),
              sync::wtp::WtpResponsePutStatus::Yay);
    EXPECT_EQ(b->pull(), 0);
    EXPECT_EQ(putForged("flor", text), sync::wtp::WtpResponsePutStatus::Yay);
    EXPECT_EQ(b->pull(), 1);
    EXPECT_EQ(b->local("flor"), "signed");
}

TEST(SecretPayload, ReadsOnlyItsOwnShape) {
    const IntegrationLedgerEntry entry{42, "tok\"en"};
    EXPECT_EQ(encodeSecretPayload("sp", entry), R"({"at":42,"slot":"sp","v":1,"value":"tok\"en"})");
    EXPECT_EQ(parseSecretPayload(encodeSecretPayload("sp", entry)), (SecretPayload{"sp", entry}));
    for (const char* bad :
         {R"({"at":42,"slot":"sp","v":2,"value":"x"})", R"({"at":42,"slot":"sp","value":"x"})",
          R"({"at":"42","slot":"sp","v":1,"value":"x"})", R"({"at":42,"slot":3,"v":1,"value":"x"})",
          R"({"at":42,"slot":"sp","v":1,"value":null})", "[1]", "nope"}) {
        EXPECT_EQ(parseSecretPayload(bad), std::nullopt) << bad;
    }
}

TEST(BoundedCache, EmptiesWhenAnInsertFindsItOverItsLimit) {
    BoundedCache<int> cache;
    for (int i = 0; i < 512; ++i) cache.put("k" + std::to_string(i), i);
    EXPECT_EQ(cache.size(), 512u);
    cache.put("k0", 7);  // an existing key clears as well: the limit is checked first
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(*cache.find("k0"), 7);
    EXPECT_EQ(cache.find("k1"), nullptr);
}

}  // namespace
}  // namespace tambrel::online
