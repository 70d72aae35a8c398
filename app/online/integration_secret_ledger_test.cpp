/*
 * Checks how two devices' integration secrets converge when their ledgers are exchanged. Each test
 * builds devices with a fake clock and in-memory storage, writes secrets straight into the token
 * store, and lets the ledger pick them up when a view is taken. An exchange feeds one device's
 * view into the other's merge, then does the same in the other direction. Results are read back
 * from the token store, the applied list and the ledger view. The last two tests need no device
 * and check the time rule and the stored text form.
 */
#include "online/integration_secret_ledger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/secure_storage/memory_secure_storage.h"
#include "online/integration_token_store.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

constexpr int64_t kTen = 1'700'000'000'000;  // "10:00"
constexpr const char* kX = "aa:01:o";
constexpr const char* kY = "bb:02:o";

// One device: its keyring, preferences, token store and ledger, on a clock of its own.
struct Device {
    // The ledger keeps references to the token store, the reconnect marks and the clock, so it is
    // built last here and, being declared after them, is destroyed before them.
    explicit Device(int64_t nowMs) : clock(nowMs) {
        prefs.open();
        tokens = std::make_unique<IntegrationTokenStore>(secure, prefs.get());
        reconnect = std::make_unique<IntegrationReconnect>(*prefs, [](std::string) {});
        ledger = std::make_unique<IntegrationSecretLedger>(
            *tokens, *reconnect, clock,
            IntegrationSecretLedger::Hooks{[this](const SecretsApplied& a) { applied.push_back(a); },
                                           {}});
    }
    ~Device() { prefs.flush(); }

    // Goes round the ledger: the value gets its entry, stamped with the device's clock, only when
    // a later ledger call records local values.
    void connect(const std::string& slot, const std::string& value,
                 std::optional<std::string> address = std::nullopt) {
        runTask(tokens->applySlotValue(slot, value, std::move(address)));
    }
    std::optional<std::string> local(const std::string& slot,
                                     std::optional<std::string> address = std::nullopt) {
        return runTask(tokens->readSlotValue(slot, std::move(address)));
    }
    SlotEntries view(const std::string& address) { return runTask(ledger->viewFor(address, true)); }
    std::set<std::string> receive(const std::string& address, SlotEntries entries) {
        return runTask(ledger->mergeRemote(address, std::move(entries)));
    }

    tambrel::testing::FakeClock clock;
    MemorySecureStorage secure;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<IntegrationTokenStore> tokens;
    std::unique_ptr<IntegrationReconnect> reconnect;
    std::unique_ptr<IntegrationSecretLedger> ledger;
    std::vector<SecretsApplied> applied;
};

// Both ways, as one exchange through a peer does.
void exchange(Device& a, Device& b, const std::string& address) {
    b.receive(address, a.view(address));
    a.receive(address, b.view(address));
}

TEST(IntegrationSecretLedger, TheNewerConnectionWinsOnBothDevices) {
    Device a(kTen);
    // B's clock is 300,000 ms ahead, exactly kLedgerFutureLimitMs. Its entry is not further ahead
    // than the limit, so A still accepts it; one more millisecond would have it refused.
    Device b(kTen + 5 * 60'000);
    a.connect("sp", "token-a");
    b.connect("sp", "token-b");
    exchange(a, b, kX);
    EXPECT_EQ(a.local("sp"), "token-b");
    EXPECT_EQ(b.local("sp"), "token-b");
    ASSERT_EQ(a.applied.size(), 1u);
    EXPECT_EQ(a.applied[0].slotNames, std::set<std::string>{"sp"});
    // Nothing changed: a second exchange applies nothing.
    exchange(a, b, kX);
    EXPECT_EQ(a.applied.size(), 1u);
    // B held the newer value from the start, so A's older entry was never written there, not even
    // for a moment.
    EXPECT_TRUE(b.applied.empty());
}

TEST(IntegrationSecretLedger, EqualTimesKeepTheValueGreaterAsText) {
    Device a(kTen);
    Device b(kTen);
    a.connect("flor", "zeta");
    b.connect("flor", "alpha");
    // Both entries are stamped kTen, so the text decides: "zeta" is greater than "alpha" whichever
    // device receives first.
    exchange(a, b, kX);
    EXPECT_EQ(a.local("flor"), "zeta");
    EXPECT_EQ(b.local("flor"), "zeta");
}

TEST(IntegrationSecretLedger, ADisconnectSpreadsAndAReconnectSpreadsAgain) {
    Device a(kTen);
    Device b(kTen);
    a.connect("sp", "token");
    exchange(a, b, kX);
    ASSERT_EQ(b.local("sp"), "token");
    runTask(b.reconnect->setFlag("sp", true));

    a.clock.advance(1'000);
    a.connect("sp", "");
    // Clearing the token alone leaves no trace, because unset slots are not recorded. This call
    // writes the empty value at kTen + 1,000, which beats the token's entry at kTen.
    runTask(a.ledger->noteDisconnect("sp", std::nullopt));
    exchange(a, b, kX);
    EXPECT_EQ(b.local("sp"), std::nullopt);
    // Applying the received disconnect also removes the mark set on B above.
    EXPECT_FALSE(b.reconnect->flag("sp"));

    // An empty local token writes nothing of its own; a new token on B is newer than the
    // disconnect and comes back to A.
    b.clock.advance(5'000);
    // Stamped kTen + 5,000 on B's clock, later than the disconnect at kTen + 1,000.
    b.connect("sp", "fresh");
    exchange(a, b, kX);
    EXPECT_EQ(a.local("sp"), "fresh");
}

TEST(IntegrationSecretLedger, PluralKitTokensTravelOnlyWithTheirSystem) {
    Device a(kTen);
    Device b(kTen);
    a.connect("pk", "pk-x", kX);
    // The token was stored under kX, so a view for kY must not offer it.
    EXPECT_EQ(a.view(kY).count("pk"), 0u);
    exchange(a, b, kY);
    EXPECT_EQ(b.local("pk", kY), std::nullopt);
    exchange(a, b, kX);
    EXPECT_EQ(b.local("pk", kX), "pk-x");
    EXPECT_EQ(b.local("pk", kY), std::nullopt);
}

TEST(IntegrationSecretLedger, WhatIsNotAppliedStaysOutOfTheLedger) {
    Device b(kTen);
    b.connect("sp", "mine");
    // Only "flor" can win: "sp" is 1,000 ms past the future limit, "unknown" is no slot, and the
    // grant's JSON cannot be stored.
    const std::set<std::string> applied = b.receive(
        kX, {{"sp", {kTen + 301'000, "from the future"}},
             {"unknown", {kTen + 1, "x"}},
             {"projection_caps", {kTen + 1, R"({"projectionId":"p"})"}},
             {"flor", {kTen + 1, "flor-token"}}});
    EXPECT_EQ(applied, std::set<std::string>{"flor"});
    EXPECT_EQ(b.local("sp"), "mine");
    const SlotEntries view = b.view(kX);
    EXPECT_EQ(view.at("sp").value, "mine");
    EXPECT_EQ(view.count("unknown"), 0u);
    // The grant that could not be stored is offered again by the next exchange.
    EXPECT_EQ(view.count("projection_caps"), 0u);
}

TEST(IntegrationSecretLedger, TimesOfOneSlotStrictlyIncrease) {
    EXPECT_EQ(nextLedgerTime(std::nullopt, 50), 50);
    EXPECT_EQ(nextLedgerTime(IntegrationLedgerEntry{40, "a"}, 50), 50);
    EXPECT_EQ(nextLedgerTime(IntegrationLedgerEntry{50, "a"}, 50), 51);
    // A clock that reads earlier than the last entry still moves the slot forward, from 90 to 91.
    EXPECT_EQ(nextLedgerTime(IntegrationLedgerEntry{90, "a"}, 50), 91);
}

TEST(IntegrationSecretLedger, TheStoredFormSkipsWhatIsNotOfItsShape) {
    const IntegrationLedger ledger = decodeLedger(
        R"({"global":{"sp":{"at":5,"value":"t"},"flor":{"at":"5","value":"t"},
            "discord":{"at":6,"value":7},"x":3},"aa:01:o":[1],"bb:02:o":{"pk":{"at":9,"value":""}}})");
    // One bad member costs only itself: "flor" has its time as text, "discord" a number as value,
    // and "x" is no object. The scope holding an array leaves no empty scope behind, while the
    // empty "pk" value stays because it records a disconnect.
    EXPECT_EQ(ledger, (IntegrationLedger{{"global", {{"sp", {5, "t"}}}},
                                         {"bb:02:o", {{"pk", {9, ""}}}}}));
    EXPECT_EQ(decodeLedger(encodeLedger(ledger)), ledger);
    EXPECT_TRUE(decodeLedger("not json").empty());
    EXPECT_TRUE(decodeLedger("[1]").empty());
}

}  // namespace
}  // namespace tambrel::online
