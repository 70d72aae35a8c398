/*
 * Drives the session-unlock gates through a real keystore over in-memory storage, with a fake
 * clock and a scripted passkey handler standing in for the user. A signature travels from the
 * keystore's sign() to the registry's check, on to the gate of that namespace, and through the
 * channel to the handler, whose recorded calls show how many prompts were opened. The handler
 * answers at once unless a test calls hold(); release() must then follow, or the waiting tasks
 * never finish. Locked outcomes surface as the keystore's exception, and their causes are read
 * from captured log lines.
 */
#include "keys/session_unlock.h"

#include <gtest/gtest.h>

#include "keys/byte_text.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;
using testing::assertionAnswer;
using testing::ownedContentKeyFor;
using testing::ScriptedPasskeyHandler;

// In milliseconds, the unit the fake clock is advanced by; the gate counts microseconds, so
// 86'400'000 × 1000 equals its kLifetimeMicros.
constexpr int64_t kDayMs = 86'400'000;

// The id is stored as base64url text and reaches the handler as raw bytes again, which the first
// prompt test compares. Tests break the credential by erasing one of these public fields.
Credential passkeyCredential(const base::Bytes& id) {
    Credential c;
    c.id = "cred-1";
    c.routeId = std::string(kRoutePasskey);
    c.label = "Passkey";
    c.publicFields = {{"credentialIdB64Url", base64UrlEncode(id)},
                      {"relyingPartyId", "rp.example"}};
    return c;
}

// The member order matters: the keystore refers to the storage, the channel to the handler and
// clock, and the registry to the keystore, channel and clock. Destruction runs in reverse, so each
// object outlives those that refer to it.
class SessionUnlockTest : public ::testing::Test {
protected:
    testing::TestSecureStorage storage;
    WillowKeystore keystore{storage};
    tambrel::testing::FakeClock clock;
    ScriptedPasskeyHandler handler;
    PasskeyChannel channel{&handler, clock, "default.example"};
    SessionUnlockRegistry registry{keystore, channel, clock};
    const base::Bytes credentialId{1, 2, 3, 4};

    void SetUp() override { handler.answer(assertionAnswer(credentialId)); }

    // Starts `count` signatures at once and collects their outcomes once all have finished.
    std::vector<bool> signConcurrently(const WillowAddress& address, int count) {
        // One slot per signature: -1 not finished, 1 signed, 0 refused with the session-locked
        // message, 2 any other keystore exception. The shared pointer keeps the slots alive for as
        // long as a task can write to them.
        auto outcomes = std::make_shared<std::vector<int>>(count, -1);
        std::vector<QCoro::Task<void>> tasks;
        for (int i = 0; i < count; ++i) {
            // The lambda captures nothing and takes its inputs as parameters. Parameters are kept
            // in the coroutine frame, while captures would die with the temporary lambda at the
            // end of this statement, with the task still suspended.
            tasks.push_back([](WillowKeystore& ks, WillowAddress a,
                               std::shared_ptr<std::vector<int>> out,
                               int slot) -> QCoro::Task<void> {
                try {
                    (void)co_await ks.sign(a, base::to_bytes("m"));
                    (*out)[slot] = 1;
                } catch (const WillowKeystoreException& e) {
                    (*out)[slot] =
                        e.message() == "session locked for namespace " + a.namespace_hex() ? 0 : 2;
                }
            }(keystore, address, outcomes, i));
        }
        // Lets every signature get as far as it can before the prompt is answered. release()
        // resolves just the calls held at that moment and leaves holding on, so a call arriving
        // after it would wait forever.
        drainEvents();
        handler.release();
        for (auto& t : tasks) runTask(std::move(t));
        std::vector<bool> result;
        for (int o : *outcomes) {
            // A slot still at -1 or set to 2 fails the test here, so the returned false stands for
            // a locked session alone.
            EXPECT_NE(o, -1);
            EXPECT_NE(o, 2);
            result.push_back(o == 1);
        }
        return result;
    }
};

TEST_F(SessionUnlockTest, NoGateSignsWithoutPrompt) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    EXPECT_NO_THROW((void)runTask(keystore.sign(address, {})));
    EXPECT_TRUE(handler.calls().empty());
}

TEST_F(SessionUnlockTest, TenConcurrentSignsShareOnePromptThatSucceeds) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    ASSERT_TRUE(registry.registerGate(address, passkeyCredential(credentialId)));
    handler.hold();
    const auto outcomes = signConcurrently(address, 10);
    EXPECT_EQ(handler.callCount("assert"), 1u);
    for (bool ok : outcomes) EXPECT_TRUE(ok);

    // The prompt carried the credential, its relying party, a 32-byte challenge and no PRF salt.
    const QVariantMap& args = handler.calls().front().arguments;
    // The comparison is with the decoded bytes 1, 2, 3, 4, not the base64url text held in the
    // credential.
    EXPECT_EQ(args["credentialId"].toByteArray(), testing::qbytes(credentialId));
    EXPECT_EQ(args["relyingPartyId"].toString(), "rp.example");
    EXPECT_EQ(args["challenge"].toByteArray().size(), 32);
    EXPECT_TRUE(args["prfSalt"].toByteArray().isEmpty());
}

TEST_F(SessionUnlockTest, TenConcurrentSignsShareOnePromptThatIsCancelled) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    registry.registerGate(address, passkeyCredential(credentialId));
    testing::CapturedLines lines;
    handler.fail("CANCELED", "user dismissed");
    // Must come after fail(), which switches holding off; in the other order the first prompt
    // would fail at once instead of staying open for all ten callers.
    handler.hold();
    const auto outcomes = signConcurrently(address, 10);
    EXPECT_EQ(handler.callCount("assert"), 1u);
    for (bool ok : outcomes) EXPECT_FALSE(ok);
    EXPECT_EQ(registry.gateFor(address)->state(), SessionUnlockGate::State::Locked);
    EXPECT_TRUE(lines.anyStartsWith("[SessionUnlock] assertion failed: "));
    EXPECT_TRUE(lines.anyStartsWith("[SessionUnlockRegistry] gate refused sign for "));

    // Cancelled leaves it locked: the next signature prompts again.
    handler.answer(assertionAnswer(credentialId));
    EXPECT_NO_THROW((void)runTask(keystore.sign(address, {})));
    // The ten refused signatures account for one prompt and this retry for the second, so a failed
    // outcome is not remembered.
    EXPECT_EQ(handler.callCount("assert"), 2u);
}

TEST_F(SessionUnlockTest, OnePromptUnlocksForTwentyFourHours) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    registry.registerGate(address, passkeyCredential(credentialId));
    (void)runTask(keystore.sign(address, {}));
    EXPECT_EQ(handler.callCount("assert"), 1u);
    // Stops one millisecond short of the deadline: at 86'399'999 ms the first unlock still holds,
    // both for signing and for deriving the owned content key, which passes the same gate.
    clock.advance(kDayMs - 1);
    (void)runTask(keystore.sign(address, {}));
    (void)runTask(ownedContentKeyFor(keystore, address));
    EXPECT_EQ(handler.callCount("assert"), 1u);
    // Now exactly 86'400'000 ms after the unlock, which already counts as expired. The signature
    // made a millisecond earlier did not extend the period, since the deadline is set by the
    // assertion and not by use.
    clock.advance(1);
    (void)runTask(keystore.sign(address, {}));
    EXPECT_EQ(handler.callCount("assert"), 2u);
}

TEST_F(SessionUnlockTest, WithoutAPasskeyBridgeNoGateIsRegistered) {
    // The null handler is what makes the bridge unavailable. The credential used below is well
    // formed, so the refusal to register comes from the channel alone.
    PasskeyChannel unavailable(nullptr, clock, "default.example");
    SessionUnlockRegistry bare(keystore, unavailable, clock);
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    EXPECT_FALSE(bare.registerGate(address, passkeyCredential(credentialId)));
    EXPECT_FALSE(bare.hasGate(address));
    // The system can always be signed (and so saved).
    EXPECT_NO_THROW((void)runTask(keystore.sign(address, {})));
}

TEST_F(SessionUnlockTest, ReplacedGateAnswersOldWaitersAndStaysLocked) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    registry.registerGate(address, passkeyCredential(credentialId));
    handler.hold();
    auto oldGate = registry.gateFor(address);
    // Asks the gate directly, without the keystore, so that the prompt belongs to this gate when
    // the registry replaces it.
    QCoro::Task<bool> waiting = oldGate->ensureUnlocked();
    drainEvents();
    registry.registerGate(address, passkeyCredential(credentialId));
    handler.release();
    // The old attempt succeeds for its own waiter, yet its result must not leak into the
    // replacement: the new gate has its own state and needs its own prompt.
    EXPECT_TRUE(runTask(std::move(waiting)));
    EXPECT_EQ(registry.gateFor(address)->state(), SessionUnlockGate::State::Locked);
    EXPECT_NE(registry.gateFor(address), oldGate);
}

TEST_F(SessionUnlockTest, CredentialWithoutIdNeverUnlocks) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    Credential broken = passkeyCredential(credentialId);
    broken.publicFields.erase("credentialIdB64Url");
    registry.registerGate(address, broken);
    testing::CapturedLines lines;
    // The caller sees just the usual locked-session exception type; the real cause is in the log.
    // The handler's empty call list shows that the attempt failed before any prompt was opened.
    EXPECT_THROW((void)runTask(keystore.sign(address, {})), WillowKeystoreException);
    EXPECT_TRUE(lines.anyContains("EnrolledCredential is missing credentialIdB64Url"));
    EXPECT_TRUE(handler.calls().empty());
}

TEST_F(SessionUnlockTest, UnregisterRemovesTheGate) {
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    registry.registerGate(address, passkeyCredential(credentialId));
    registry.unregisterGate(address);
    // Calls check() itself, since a namespace whose gate was removed must be answered like one
    // that never had a gate.
    EXPECT_TRUE(runTask(registry.check(address)));
    EXPECT_TRUE(handler.calls().empty());
}

TEST(SessionUnlockInstance, NeedsAnInstalledKeystoreAndIsOnePerContainer) {
    tambrel::testing::FakeClock clock;
    PasskeyChannel channel(nullptr, clock, "");
    state::Container container;
    // The failed attach must leave nothing behind: existing() still gives null, and a later attach
    // on the same container can succeed.
    EXPECT_THROW((void)SessionUnlockRegistry::attach(container, channel, clock),
                 WillowKeystoreException);
    EXPECT_EQ(SessionUnlockRegistry::existing(container), nullptr);

    testing::TestSecureStorage storage;
    const std::shared_ptr<WillowKeystore> keystore = WillowKeystore::install(container, storage);
    SessionUnlockRegistry& registry = SessionUnlockRegistry::attach(container, channel, clock);
    EXPECT_EQ(SessionUnlockRegistry::existing(container), &registry);
    // A second attach gives back the same object, so gates registered through the first reference
    // are kept.
    EXPECT_EQ(&SessionUnlockRegistry::attach(container, channel, clock), &registry);
    EXPECT_TRUE(keystore->hasGate());

    state::Container other;
    EXPECT_EQ(SessionUnlockRegistry::existing(other), nullptr);
}

}  // namespace
}  // namespace tambrel::keys
