/*
 * Tests run the add, flush and remove operations end to end against an in-process vault server, a
 * real keystore and a scripted passkey platform. The fixture mints one system whose root seed is
 * unlocked, and hands the container a factory that builds a vault client from the fixture's
 * current fields. A test therefore steers an operation by setting vaultUrl, sessionLocked or
 * vaultTimeoutMs, or by queueing answers, before it starts the operation. Results are then read
 * from three sides: the credential set, the objects the vault holds and the requests the server
 * saw. Passkey tests run on a separate fake clock, which has to be moved on while a task waits for
 * its PRF pause.
 */
#include "recovery/recovery_credentials.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/testing/closed_port.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "graph/willow_keystore_interface.h"
#include "keys/byte_text.h"
#include "keys/device_wrap.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/passkey_channel.h"
#include "keys/recovery_kit.h"
#include "keys/recovery_phrase.h"
#include "keys/root_seed_envelope.h"
#include "keys/root_seed_identity.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "recovery/recovery_errors.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::recovery {
namespace {

using keys::Credential;
using keys::EnvelopeObject;
using keys::EnvelopeRouteId;
using tambrel::testing::errorOf;
using tambrel::testing::FakeEnvelopeVault;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// Mixed case on purpose of the checks below: the stored label and the public email must come back
// exactly as typed here.
const std::string kEmail = "Sky@Example.org";
const std::string kPassword = "correct horse";

// The password wrap key of an envelope, with the envelope's own Argon2 parameters.
keys::WrapKeyProvider passwordKey(std::string password) {
    // The password is captured by value because the provider is called after passwordKey has
    // returned. Throwing without Argon2 parameters makes an envelope of another route fail loudly
    // instead of deriving a key from nothing.
    return [password](keys::RootSeedEnvelopeHeader header) -> QCoro::Task<SecretBuffer> {
        if (!header.argon2Params) throw StateError(QStringLiteral("not a password envelope"));
        keys::Argon2Params params = *header.argon2Params;
        co_return co_await keys::derivePasswordWrapKey(kEmail, password, std::move(params));
    };
}

base::Bytes bytesOf(const QByteArray& q) { return base::Bytes(q.begin(), q.end()); }

// A platform passkey side scripted per method: enrolments and assertions each answer from their
// own queue in order (once it is empty, its last answer repeats), so a test can fail the
// enrolment and still answer the assertion that follows. Each call is stamped with the clock.
class PerMethodPasskeys : public keys::PasskeyPlatformHandler {
public:
    // One scripted outcome. A failCode makes the call throw PasskeyPlatformError with that code,
    // and the map is then never looked at; without one the map is the result.
    struct Answer {
        std::optional<std::string> failCode;
        QVariantMap map;
    };
    void onEnroll(Answer a) { m_enroll.push_back(std::move(a)); }
    void onAssert(Answer a) { m_assert.push_back(std::move(a)); }
    // Counts the calls made under one method name, failed ones included, since call() records
    // before it answers.
    [[nodiscard]] int count(const QString& method) const {
        int n = 0;
        for (const auto& call : calls) n += call.first == method ? 1 : 0;
        return n;
    }

    explicit PerMethodPasskeys(const Clock& clock) : m_clock(clock) {}

    // Records the call first and then answers, so a call that throws still shows up in calls and
    // callTimes. Any method other than "enroll" is served from the assertion queue.
    QCoro::Task<QVariant> call(QString method, QVariantMap arguments) override {
        calls.emplace_back(method, arguments);
        callTimes.push_back(m_clock.nowMs());
        const bool enroll = method == "enroll";
        std::deque<Answer>& queue = enroll ? m_enroll : m_assert;
        std::optional<Answer>& last = enroll ? m_lastEnroll : m_lastAssert;
        if (!queue.empty()) {
            // The answer taken is kept as the last one, so a single queued answer serves every
            // later call of that kind. After onAssert(X) alone, three assertions get X, X and X; a
            // new onAssert(Y) is used from the next call on.
            last = queue.front();
            queue.pop_front();
        }
        // Reached only when nothing was ever scripted for this kind of call, which turns a
        // forgotten script into a failure with its own code.
        if (!last) throw keys::PasskeyPlatformError("NO_RESULT", std::nullopt);
        if (last->failCode) throw keys::PasskeyPlatformError(*last->failCode, std::nullopt);
        co_return QVariant(last->map);
    }

    // Runs parallel to callTimes: the call at index i was made at callTimes[i] on the channel's
    // clock.
    std::vector<std::pair<QString, QVariantMap>> calls;
    std::vector<int64_t> callTimes;

private:
    const Clock& m_clock;
    std::deque<Answer> m_enroll;
    std::deque<Answer> m_assert;
    std::optional<Answer> m_lastEnroll;
    std::optional<Answer> m_lastAssert;
};

// An enrolment result whose credential id is idByte repeated 16 times, so a test can name the id
// by one byte. The PRF bytes (0x5A) differ from those of asserted() (0x6B), which shows whether
// the enrolment or the assertion supplied the wrapping output.
QVariantMap enrolled(uint8_t idByte, bool withPrf) {
    QVariantMap m;
    m["credentialId"] = QByteArray(16, static_cast<char>(idByte));
    if (withPrf) m["prfFirst"] = QByteArray(32, '\x5A');
    return m;
}

// An assertion result for the same kind of id. The signature fields are fixed filler; the tests
// here depend on the id and on whether a PRF output is present.
QVariantMap asserted(uint8_t idByte, bool withPrf) {
    QVariantMap m;
    m["credentialId"] = QByteArray(16, static_cast<char>(idByte));
    m["authenticatorData"] = QByteArray("ad");
    m["clientDataJson"] = QByteArray("{}");
    m["signature"] = QByteArray("sig");
    if (withPrf) m["prfFirst"] = QByteArray(32, '\x6B');
    return m;
}

// Holds everything an operation touches. Members are destroyed in reverse order of declaration, so
// what is declared later may refer to what is declared earlier: the container to prefs, the
// channel to passkeys and channelClock, the keystore to secure.
class RecoveryCredentialsTest : public tambrel::testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        vault.install(server);
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        // Called for each vault client an operation makes, so vaultUrl and vaultTimeoutMs are read
        // at that moment. A test that changes them between two operations affects the second
        // without rebuilding the container.
        keys::EnvelopeCloudVaultFactory factory = [this] {
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(),
                vaultUrl.empty() ? vault.baseUrl(server) : vaultUrl,
                [this, ks = keystore](willow::WillowAddress a, base::Bytes message)
                    -> QCoro::Task<crypto::Ed25519Signature> {
                    // Read at each signature and not when the client is made. The throw comes
                    // before the keystore is asked, so a locked session yields no signature to
                    // send.
                    if (sessionLocked) {
                        throw graph::WillowKeystoreException("session locked for namespace " +
                                                             a.namespace_hex());
                    }
                    return ks->sign(a, std::move(message));
                },
                systemClock(), vaultTimeoutMs);
        };
        // The overrides must be in place before the mint below, which already writes through this
        // container. prefs is passed as a raw pointer, so it has to stay alive as long as the
        // container does.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory)});
        // A system minted from a root seed: the seed is unlocked for this run.
        address = runTask(keys::RootSeedIdentity::init(*container).mint());
    }

    // The container goes first, while prefs, the keystore and the temporary home it was built on
    // still exist.
    void TearDown() override {
        container.reset();
        TempHome::TearDown();
    }

    // The credential set as the container holds it now; no value when the system has none, which
    // is also the state after its last credential is removed.
    std::optional<keys::CredentialSet> set() {
        return runTask(container->notifier(keys::credentialSetProvider(address)).current());
    }
    // Route ids in set order. An absent set and an empty one both give an empty list, so tests
    // that care about the difference check set() itself.
    std::vector<std::string> routes() {
        std::vector<std::string> out;
        if (auto s = set()) {
            for (const auto& c : s->credentials) out.push_back(c.routeId);
        }
        return out;
    }
    // The slot shared by all credentials of the system: password, phrase and passkey objects are
    // all filed here, and so it can hold several at once.
    std::string nsLocator() const {
        return keys::namespaceEnvelopeLocator(address.namespace_hex());
    }
    std::shared_ptr<keys::RootSeedCache> cache() {
        return container->read(keys::rootSeedCacheProvider);
    }
    keys::CredentialVault& credentialVault() {
        return container->read(keys::credentialVaultContextProvider)->vault;
    }
    // Parses the stored bytes again, so a comparison of two slots covers what was really sent and
    // not an object kept in memory.
    EnvelopeObject objectAt(const std::string& locator, size_t i = 0) {
        return keys::parseEnvelopeObject(bytesOf(vault.objects(locator).at(i)));
    }
    // Counts from SetUp on and includes requests the vault turned down. Attempts on
    // unreachableUrl() never arrive at this server and so are not counted.
    size_t requestsOf(const std::string& method) const {
        size_t n = 0;
        for (const auto& r : server.httpRequests()) n += r.method == method ? 1 : 0;
        return n;
    }

    // Runs `task` while moving the channel's fake clock on, so its PRF pause ends.
    template <typename T>
    T runAdvancing(QCoro::Task<T> task) {
        // Optional, so that T needs no default constructor. It is filled only when the task ends
        // without an exception.
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        // The exception is caught here and carried out by hand, because the loop below polls done
        // instead of awaiting the wrapper. The lambda captures the locals by reference, so it must
        // stay in this scope with them.
        auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
            try {
                value.emplace(co_await std::move(inner));
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        };
        auto running = wrapper(std::move(task));
        // Real time, unlike the clock moved below: it bounds the test at 20 seconds if the task
        // never ends.
        QDeadlineTimer deadline(20000);
        while (!done && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // Each turn adds half a second of fake time, so a pause of 2000 ms, for example, would
            // be over after four turns. The fake clock keeps running while the task does other
            // work too, so time differences measured under this helper are lower bounds for a
            // pause and not exact.
            channelClock.advance(500);
        }
        if (!done) throw std::runtime_error("task did not finish");
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }

    // Where nothing listens: the vault cannot be reached.
    [[nodiscard]] std::string unreachableUrl() const {
        return nothingListens.url("http", "/vault/envelope");
    }
    // A missing credential is reported as a failure, because the empty list returned for it would
    // otherwise pass as "nothing is waiting".
    std::vector<std::string> pendingOf(const std::string& credentialId) {
        if (auto s = set()) {
            for (const auto& c : s->credentials) {
                if (c.id == credentialId) return pendingUploadLocators(c);
            }
        }
        ADD_FAILURE() << "no credential " << credentialId;
        return {};
    }

    FakeOnlineServer server;
    FakeEnvelopeVault vault;
    tambrel::testing::ClosedPort nothingListens;
    std::string vaultUrl;  // empty: the fake vault
    bool sessionLocked = false;
    // Lowered by the test with a silent vault, which would otherwise sit out the full default
    // timeout.
    int64_t vaultTimeoutMs = keys::kVaultRequestTimeoutMs;
    std::unique_ptr<PreferenceStore> prefs;
    keys::testing::TestSecureStorage secure;
    std::shared_ptr<keys::WillowKeystore> keystore = std::make_shared<keys::WillowKeystore>(secure);
    std::unique_ptr<state::Container> container;
    willow::WillowAddress address;
    // Separate from the system clock given to the vault client, so moving it on does not touch the
    // time that client sees.
    tambrel::testing::FakeClock channelClock{1'700'000'000'000};
    PerMethodPasskeys passkeys{channelClock};
    keys::PasskeyChannel channel{&passkeys, channelClock, "tambrel.example"};
    // Has no platform handler at all, which is how a desktop without passkey support looks to the
    // code.
    keys::PasskeyChannel unavailable{nullptr, channelClock, "tambrel.example"};
};

TEST_F(RecoveryCredentialsTest, ALockedSeedFailsEveryAdditionBeforeTheVault) {
    // Minted by the keystore alone and not through RootSeedIdentity, so this system has neither a
    // cached root seed nor a wrap file to open.
    const willow::WillowAddress locked = runTask(keystore->mintOwnedAddress());
    const std::string expected = "RootSeedLocked: " + locked.namespace_hex();
    EXPECT_EQ(errorOf(addPasswordLogin(*container, kEmail, kPassword, locked)), expected);
    EXPECT_EQ(errorOf(addRecoveryPhrase(*container, locked)), expected);
    EXPECT_EQ(errorOf(addPasskey(*container, channel, locked, "Key")), expected);
    // Both checks matter: the seed is looked up before the vault is contacted and before the user
    // would be bothered with a passkey prompt.
    EXPECT_TRUE(server.httpRequests().empty());
    EXPECT_TRUE(passkeys.calls.empty());
    EXPECT_FALSE(credentialVault().exists(locked));
}

TEST_F(RecoveryCredentialsTest, OnlyAnExactDeviceWrapFileGivesTheSeed) {
    runTask(keys::persistDeviceWrapFor(address, *cache(), credentialVault()));
    const QString path = credentialVault().deviceWrapFileFor(address);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray good = file.readAll();
    file.close();
    ASSERT_EQ(good.size(), 81);
    // Kept aside for comparison, because the cache is cleared before every case.
    const SecretBuffer seed = std::move(*cache()->get(address.namespace_hex()));

    struct Case {
        const char* name;
        QByteArray bytes;
        bool opens;
    };
    // The first two cases are wrong by one byte in length. The flipped byte leaves the length at
    // 81, so it is turned down for its content and not for its size. The good file comes last,
    // which leaves the seed cached for the check after the loop.
    const Case cases[] = {
        {"80 bytes", good.left(80), false},
        {"82 bytes", good + QByteArray(1, '\0'), false},
        {"one flipped byte", QByteArray(good).replace(40, 1, QByteArray(1, good[40] ^ 1)), false},
        {"81 bytes as written", good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a seed cached earlier would answer, and the file under test would not be
        // read.
        cache()->clear();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        const std::optional<SecretBuffer> found = runTask(rootSeedFor(*container, address));
        ASSERT_EQ(found.has_value(), c.opens);
        // A file that opens also fills the cache; one that does not must leave it empty, or the
        // next lookup would succeed on a bad file.
        EXPECT_EQ(cache()->contains(address.namespace_hex()), c.opens);
        if (found) {
            EXPECT_TRUE(found->equals(seed));
        }
    }
    // Now cached: the file is no longer read.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(runTask(rootSeedFor(*container, address)).has_value());
}

TEST_F(RecoveryCredentialsTest, PasswordLoginFilesTwoObjectsThatOpenWithThePassword) {
    const Credential credential = runTask(addPasswordLogin(*container, kEmail, kPassword, address));
    EXPECT_EQ(credential.routeId, "login.password");
    EXPECT_EQ(credential.label, kEmail);
    EXPECT_EQ(credential.publicText("email"), kEmail);
    EXPECT_EQ(credential.publicText("address"), address.key());
    const std::optional<base::Bytes> id =
        keys::base64UrlDecode(credential.publicText("credentialIdB64Url"));
    // The random id is 16 bytes long once decoded. The same bytes must appear in the filed object,
    // since a removal names the object by this id.
    ASSERT_TRUE(id && id->size() == 16u);

    EXPECT_EQ(requestsOf("PUT"), 2u);
    ASSERT_EQ(vault.objects(keys::passwordLocator(kEmail)).size(), 1u);
    ASSERT_EQ(vault.objects(nsLocator()).size(), 1u);
    const EnvelopeObject object = objectAt(nsLocator());
    // One envelope is sealed and filed twice. Sealing once per slot would give two objects that
    // differ.
    EXPECT_EQ(object, objectAt(keys::passwordLocator(kEmail)));
    EXPECT_EQ(object.route, EnvelopeRouteId::Password);
    EXPECT_EQ(object.credentialId, *id);
    // The credential keeps the sealed payload itself, so its object can be put together again
    // later without the password.
    EXPECT_EQ(keys::base64Encode(object.payload), credential.secret.at("rootSeedEnvelope"));

    const keys::OpenedRootSeed opened =
        runTask(keys::openRootSeedEnvelope(object.payload, passwordKey(kPassword)));
    EXPECT_TRUE(opened.rootSeed.equals(*cache()->get(address.namespace_hex())));
    // A wrong password still derives a key, so the failure shows up when the envelope is opened
    // and not in the key derivation.
    EXPECT_EQ(errorOf(keys::openRootSeedEnvelope(object.payload, passwordKey("wrong"))),
              "EnvelopeOpenFailure: authentication failed");

    const auto stored = set();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->credentials.size(), 1u);
    EXPECT_EQ(stored->credentials[0], credential);
}

TEST_F(RecoveryCredentialsTest, PhraseGivesWordsCodeAndAKitOfTheSameObject) {
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    ASSERT_EQ(added.words.size(), 12u);
    // The words are only another spelling of the 16-byte code: turning them back must give the
    // code that the locator and the wrap key come from.
    EXPECT_TRUE(keys::phraseToRecoveryCode(added.words).equals(added.recoveryCode));
    EXPECT_EQ(added.credential.routeId, "recovery.phrase");
    EXPECT_EQ(added.credential.label, "Recovery phrase");
    const std::string locator = keys::recoveryCodeLocator(added.recoveryCode);
    EXPECT_EQ(added.credential.publicText("locator"), locator);

    EXPECT_EQ(requestsOf("PUT"), 2u);
    const EnvelopeObject object = objectAt(locator);
    EXPECT_EQ(object, objectAt(nsLocator()));
    EXPECT_EQ(object.route, EnvelopeRouteId::RecoveryCode);
    const keys::ParsedRecoveryKit kit = keys::parseRecoveryKit(added.kit);
    EXPECT_EQ(kit.namespaceId, address.namespaceId);
    // The kit carries the very object the vault holds, so either one opens with the same words.
    EXPECT_EQ(kit.object, object);

    const SecretBuffer wrapKey = keys::deriveRecoveryCodeWrapKey(added.recoveryCode);
    const keys::OpenedRootSeed opened = runTask(keys::openRootSeedEnvelope(
        object.payload, [&](keys::RootSeedEnvelopeHeader) -> QCoro::Task<SecretBuffer> {
            // The provider has to give a buffer away, so it hands out a copy and wrapKey itself
            // stays usable.
            co_return wrapKey.clone();
        }));
    EXPECT_TRUE(opened.rootSeed.equals(*cache()->get(address.namespace_hex())));
    EXPECT_EQ(routes(), std::vector<std::string>{"recovery.phrase"});
}

TEST_F(RecoveryCredentialsTest, AFailedPutLeavesTheSetUnchanged) {
    runTask(addPasswordLogin(*container, kEmail, kPassword, address));
    const auto before = set();

    // The first put is refused.
    vault.scriptAnswer(403, "no");
    EXPECT_NE(errorOf(addRecoveryPhrase(*container, address)), "<no error>");
    EXPECT_EQ(set(), before);

    // The second put is refused after the first went through.
    const size_t putsBefore = requestsOf("PUT");
    // The answers are used in the order they were queued, one per request: the email's slot gets
    // 204 and the namespace's slot gets 500.
    vault.scriptAnswer(204);
    vault.scriptAnswer(500, "down");
    EXPECT_NE(errorOf(addPasswordLogin(*container, "other@example.org", kPassword, address)),
              "<no error>");
    // Exactly two more puts show that the first slot was not refused and that the failed second
    // one was not tried again.
    EXPECT_EQ(requestsOf("PUT"), putsBefore + 2);
    EXPECT_EQ(set(), before);
}

TEST_F(RecoveryCredentialsTest, APhraseMadeWithoutTheVaultKeepsItsKitAndIsFiledOnceItAnswers) {
    vaultUrl = unreachableUrl();
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    EXPECT_FALSE(added.uploaded);
    const std::string codeLocator = keys::recoveryCodeLocator(added.recoveryCode);
    // The order is part of the contract: the code's slot first and then the namespace's, the same
    // order in which a flush files them.
    const std::vector<std::string> both{codeLocator, nsLocator()};
    EXPECT_EQ(pendingUploadLocators(added.credential), both);
    EXPECT_EQ(pendingOf(added.credential.id), both);
    EXPECT_EQ(routes(), std::vector<std::string>{"recovery.phrase"});
    // Words plus kit open the system with no vault at all.
    const keys::ParsedRecoveryKit kit = keys::parseRecoveryKit(added.kit);
    EXPECT_EQ(kit.namespaceId, address.namespaceId);
    const SecretBuffer wrapKey = keys::deriveRecoveryCodeWrapKey(added.recoveryCode);
    const keys::OpenedRootSeed opened = runTask(keys::openRootSeedEnvelope(
        kit.object.payload, [&](keys::RootSeedEnvelopeHeader) -> QCoro::Task<SecretBuffer> {
            co_return wrapKey.clone();
        }));
    EXPECT_TRUE(opened.rootSeed.equals(*cache()->get(address.namespace_hex())));

    // Still out of reach: nothing changes.
    EXPECT_EQ(runTask(flushPendingRecoveryUploads(*container, address)),
              PendingUploadResult::Unreachable);
    EXPECT_EQ(pendingOf(added.credential.id), both);

    // Back: the object of the kit is filed under both slots, and nothing waits any more.
    vaultUrl.clear();
    EXPECT_EQ(runTask(flushPendingRecoveryUploads(*container, address)),
              PendingUploadResult::Uploaded);
    // Only the two puts of the successful round count. The attempts made while nothing listened
    // never reached this server.
    EXPECT_EQ(requestsOf("PUT"), 2u);
    EXPECT_EQ(objectAt(codeLocator), kit.object);
    EXPECT_EQ(objectAt(nsLocator()), kit.object);
    EXPECT_TRUE(pendingOf(added.credential.id).empty());
    // The key itself is gone and not left behind as an empty array, so the credential looks like
    // one that was filed at once.
    EXPECT_FALSE(set()->credentials.at(0).publicFields.contains(kPendingUploadKey));
    EXPECT_EQ(runTask(flushPendingRecoveryUploads(*container, address)),
              PendingUploadResult::NothingPending);
    // The count has not moved, so a round with nothing waiting sends no put.
    EXPECT_EQ(requestsOf("PUT"), 2u);
}

TEST_F(RecoveryCredentialsTest, AVaultThatStopsAnsweringMidwayLeavesOnlyTheRestWaiting) {
    // Must be set before the operation starts, because the client takes its timeout when it is
    // made.
    vaultTimeoutMs = 300;
    vault.scriptAnswer(204);
    vault.scriptSilence();
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    EXPECT_FALSE(added.uploaded);
    // The slot that got its 204 is no longer listed, so progress is recorded per slot and not per
    // phrase.
    EXPECT_EQ(pendingOf(added.credential.id), std::vector<std::string>{nsLocator()});

    // A removal asks only for the slot that was filed.
    const size_t before = requestsOf("DELETE");
    runTask(removeRecoveryPhrase(*container, added.credential.id, address));
    ASSERT_EQ(requestsOf("DELETE"), before + 1);
    EXPECT_NE(
        server.httpRequests().back().target.find(keys::recoveryCodeLocator(added.recoveryCode)),
        std::string::npos);
    EXPECT_FALSE(set().has_value());
}

TEST_F(RecoveryCredentialsTest, APhraseThatNeverReachedTheVaultIsRemovedWithoutARequest) {
    vaultUrl = unreachableUrl();
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    vaultUrl.clear();  // even a vault that answers is not asked
    runTask(removeRecoveryPhrase(*container, added.credential.id, address));
    // Covers the puts as well as the delete: the addition went to a closed port, and the removal
    // found both slots still waiting and so had nothing to ask for.
    EXPECT_TRUE(server.httpRequests().empty());
    EXPECT_FALSE(set().has_value());
}

TEST_F(RecoveryCredentialsTest, AFiledPhraseStaysWhenTheVaultIsAwayForItsRemoval) {
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    ASSERT_TRUE(added.uploaded);
    // This phrase has objects in the vault, so unlike one that is still waiting it cannot be
    // dropped without the vault's answer. Dropping it anyway would lose the ids needed to delete
    // them.
    vaultUrl = unreachableUrl();
    const std::string error =
        errorOf(removeRecoveryPhrase(*container, added.credential.id, address));
    EXPECT_TRUE(error.starts_with("VaultDeleteException: ")) << error;
    EXPECT_EQ(routes(), std::vector<std::string>{"recovery.phrase"});
    EXPECT_EQ(vault.objects(nsLocator()).size(), 1u);
}

TEST_F(RecoveryCredentialsTest, WaitingUploadsStayWhenRefusedOrLocked) {
    vaultUrl = unreachableUrl();
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    const std::vector<std::string> waiting = pendingOf(added.credential.id);
    vaultUrl.clear();

    // Answers one put. The refusal ends the round, so the second slot is not tried and both keep
    // waiting.
    vault.scriptAnswer(403, "no");
    EXPECT_EQ(errorOf(flushPendingRecoveryUploads(*container, address)),
              "Bad state: The recovery vault turned the recovery key down, so it isn't saved "
              "online. Try again later, and let us know if it keeps happening.");
    EXPECT_EQ(pendingOf(added.credential.id), waiting);
    // A vault failing on its side is one more round still to come.
    vault.scriptAnswer(500, "down");
    EXPECT_EQ(runTask(flushPendingRecoveryUploads(*container, address)),
              PendingUploadResult::Unreachable);
    EXPECT_EQ(pendingOf(added.credential.id), waiting);

    // Only the signer fails now; the vault can be reached. The result must be Locked and not
    // Unreachable, because unlocking is what helps here.
    sessionLocked = true;
    EXPECT_EQ(runTask(flushPendingRecoveryUploads(*container, address)),
              PendingUploadResult::Locked);
    EXPECT_EQ(pendingOf(added.credential.id), waiting);
    // These are the refused put and the one answered with 500. The locked round adds none, since a
    // request that cannot be signed is not sent.
    EXPECT_EQ(requestsOf("PUT"), 2u);

    // Unlocked, the next round files it; the quiet form never throws.
    sessionLocked = false;
    runTask(flushPendingRecoveryUploadsQuietly(*container, address));
    EXPECT_TRUE(pendingOf(added.credential.id).empty());
}

TEST_F(RecoveryCredentialsTest, ARefusedPutIsItsOwnFailureAndAddsNothing) {
    struct Case {
        const char* name;
        int status;
        const char* body;
    };
    const Case cases[] = {{"unauthorised", 401, "nope"}, {"forbidden", 403, "no"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One answer is enough, as the refusal of the first slot ends the addition. A leftover
        // answer would leak into the next case.
        vault.scriptAnswer(c.status, c.body);
        bool refused = false;
        try {
            (void)runTask(addRecoveryPhrase(*container, address));
        } catch (const keys::VaultPutRefused& e) {
            // The status travels with the exception, so a caller can tell the kinds of refusal
            // apart.
            refused = e.status() == c.status;
        }
        EXPECT_TRUE(refused);
        EXPECT_FALSE(set().has_value());
    }
    // A password has no kit form: an unreachable vault fails it.
    vaultUrl = unreachableUrl();
    bool unreachable = false;
    try {
        (void)runTask(addPasswordLogin(*container, kEmail, kPassword, address));
    } catch (const keys::VaultPutUnreachable&) {
        unreachable = true;
    }
    EXPECT_TRUE(unreachable);
    EXPECT_FALSE(set().has_value());
}

// The vault files the phrase's first slot and refuses the second: nothing is kept on this
// device and what was filed is taken back, so pressing again and again leaves no key behind in
// the vault.
TEST_F(RecoveryCredentialsTest, ARefusalAfterTheFirstSlotTakesItBackAndPilesNothingUp) {
    const std::string refusedSlot = nsLocator();
    // Replaces the handler installed in SetUp. Only puts to the namespace's slot are answered
    // here; the rest, with the deletes that take objects back, goes on to the fake vault, so its
    // contents stay real.
    server.setHttpHandler([this, refusedSlot](const tambrel::testing::FakeHttpRequest& request) {
        if (request.method == "PUT" && request.target.ends_with("/" + refusedSlot)) {
            tambrel::testing::FakeHttpAnswer answer;
            answer.status = 409;
            answer.body = R"({"error":"conflict"})";
            return answer;
        }
        return vault.handle(request);
    });
    // Every press makes a new random phrase with a locator of its own, so objects left behind
    // would pile up under three different locators instead of overwriting each other.
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        bool refused = false;
        try {
            (void)runTask(addRecoveryPhrase(*container, address));
        } catch (const keys::VaultPutRefused& e) {
            refused = e.status() == 409;
        }
        EXPECT_TRUE(refused);
        EXPECT_FALSE(set().has_value());
    }
    const std::string prefix = "/vault/envelope/";
    size_t filed = 0;
    for (const auto& request : server.httpRequests()) {
        // Leaves just the puts that went through, which are the ones under the code locators. The
        // locator is what follows the prefix in the request target.
        if (request.method != "PUT" || request.target.ends_with("/" + refusedSlot)) continue;
        ++filed;
        EXPECT_TRUE(vault.objects(request.target.substr(prefix.size())).empty());
    }
    // Each of the three presses files one object and deletes one, which matches the empty slots
    // checked in the loop.
    EXPECT_EQ(filed, 3u);
    EXPECT_EQ(requestsOf("DELETE"), 3u);
}

// A vault that fails on its side (HTTP 500) took nothing: the phrase is made and kept on this
// device with both slots waiting, so its words and kit are shown once, and a second press does
// not seal yet another key for the vault to refuse.
TEST_F(RecoveryCredentialsTest, AVaultFailingOnItsSideLeavesThePhraseWaitingWithItsWords) {
    // Only the first put gets this answer. Both slots are waiting afterwards, so the second was
    // not tried once the first had failed; it would have been filed otherwise.
    vault.scriptAnswer(500, R"({"error":"internal"})");
    const AddedRecoveryPhrase added = runTask(addRecoveryPhrase(*container, address));
    EXPECT_FALSE(added.uploaded);
    EXPECT_EQ(added.words.size(), 12u);
    EXPECT_FALSE(added.kit.empty());
    EXPECT_EQ(pendingOf(added.credential.id).size(), 2u);
    EXPECT_EQ(routes(), std::vector<std::string>{"recovery.phrase"});
    EXPECT_TRUE(vault.objects(nsLocator()).empty());

    // Once the vault works again the waiting phrase is filed as it is.
    EXPECT_EQ(runTask(flushPendingRecoveryUploads(*container, address)),
              PendingUploadResult::Uploaded);
    EXPECT_TRUE(pendingOf(added.credential.id).empty());
    EXPECT_EQ(vault.objects(nsLocator()).size(), 1u);
}

TEST_F(RecoveryCredentialsTest, TheWaitingSlotsReadBackFromEveryStoredShape) {
    struct Case {
        const char* name;
        Json publicFields;
        std::vector<std::string> expected;
    };
    // A value of the wrong shape is read as nothing waiting. The last case matters most: one bad
    // entry voids the whole list, and "a" is not returned on its own, so a half-read list is never
    // acted on.
    const Case cases[] = {
        {"absent (written before the key existed)", Json::object({{"locator", "L"}}), {}},
        {"two slots", Json::object({{kPendingUploadKey, Json::array({"a", "b"})}}), {"a", "b"}},
        {"not an array", Json::object({{kPendingUploadKey, "a"}}), {}},
        {"an entry not a text", Json::object({{kPendingUploadKey, Json::array({"a", 3})}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Credential credential = keys::testing::credential("id-1", "recovery.phrase", "Phrase");
        credential.publicFields = c.publicFields;
        // The stored form keeps the value as it is, in both directions.
        const Credential read = Credential::fromJson(credential.toJson());
        EXPECT_EQ(read, credential);
        EXPECT_EQ(pendingUploadLocators(read), c.expected);
    }
}

TEST_F(RecoveryCredentialsTest, RemovalsDeleteTheirObjectsThenTheCredential) {
    const Credential password = runTask(addPasswordLogin(*container, kEmail, kPassword, address));
    const AddedRecoveryPhrase phrase = runTask(addRecoveryPhrase(*container, address));
    const std::string codeLocator = keys::recoveryCodeLocator(phrase.recoveryCode);
    // The password's and the phrase's objects share this slot, which makes the next removal a real
    // test that only the phrase's own object goes.
    ASSERT_EQ(vault.objects(nsLocator()).size(), 2u);

    runTask(removeCredential(*container, phrase.credential, address));
    EXPECT_TRUE(vault.objects(codeLocator).empty());
    ASSERT_EQ(vault.objects(nsLocator()).size(), 1u);
    // The object left must be the password's. Deleting the whole slot, or the wrong id in it,
    // would fail here.
    EXPECT_EQ(objectAt(nsLocator()).route, EnvelopeRouteId::Password);
    EXPECT_EQ(routes(), std::vector<std::string>{"login.password"});

    runTask(removeCredential(*container, password, address));
    EXPECT_TRUE(vault.objects(keys::passwordLocator(kEmail)).empty());
    EXPECT_TRUE(vault.objects(nsLocator()).empty());
    EXPECT_FALSE(set().has_value()) << "the last credential takes the vault file with it";
    EXPECT_FALSE(credentialVault().exists(address));
    // No request of the whole test was turned down by the vault, the signed deletes included.
    EXPECT_TRUE(vault.refusals().empty());

    // An id the set does not hold: nothing is sent.
    const size_t sent = server.httpRequests().size();
    // The credential is already gone from the set, so a repeated removal ends without a request
    // and without an error.
    runTask(removePasswordLogin(*container, password.id, address));
    EXPECT_EQ(server.httpRequests().size(), sent);
}

TEST_F(RecoveryCredentialsTest, APasswordWithoutEmailIsDeletedOnlyUnderTheNamespace) {
    Credential bare = keys::testing::credential(Credential::newId(), "login.password", "Old");
    // With no email stored, the email's locator cannot be worked out, which leaves the namespace's
    // slot as the only one to ask.
    bare.publicFields = {{"credentialIdB64Url", keys::base64UrlEncode(base::Bytes(16, 0x33))}};
    runTask(container->notifier(keys::credentialSetProvider(address)).addCredential(bare, false));

    runTask(removeCredential(*container, bare, address));
    ASSERT_EQ(requestsOf("DELETE"), 1u);
    // A delete names both the slot and the credential id, so it touches one object of a slot that
    // several may share.
    EXPECT_EQ(server.httpRequests().back().target,
              "/vault/envelope/" + nsLocator() + "/" + bare.publicText("credentialIdB64Url"));
    // Nothing was filed, so the vault answered 404: that counts as deleted.
    EXPECT_FALSE(set().has_value());
}

TEST_F(RecoveryCredentialsTest, AFailedDeleteKeepsTheCredential) {
    const AddedRecoveryPhrase phrase = runTask(addRecoveryPhrase(*container, address));
    const std::string codeLocator = keys::recoveryCodeLocator(phrase.recoveryCode);
    // The code slot's delete goes through, the namespace slot's is refused.
    vault.scriptAnswer(204);
    vault.scriptAnswer(500, "boom");
    const std::string error =
        errorOf(removeRecoveryPhrase(*container, phrase.credential.id, address));
    EXPECT_TRUE(error.starts_with("VaultDeleteException: ")) << error;
    // The credential stays although its first object was reported deleted. It still holds the id
    // and locator needed to run the removal again for what is left.
    EXPECT_EQ(routes(), std::vector<std::string>{"recovery.phrase"});
    EXPECT_EQ(vault.objects(nsLocator()).size(), 1u);
}

TEST_F(RecoveryCredentialsTest, RemovingAnotherRouteDoesNothing) {
    // This route has no vault objects and no removal of its own here, so neither the set nor the
    // server may notice the call.
    Credential device =
        keys::testing::credential(Credential::newId(), "local.device", "This device");
    runTask(container->notifier(keys::credentialSetProvider(address)).addCredential(device, true));
    runTask(removeCredential(*container, device, address));
    EXPECT_EQ(routes(), std::vector<std::string>{"local.device"});
    EXPECT_TRUE(server.httpRequests().empty());
}

TEST_F(RecoveryCredentialsTest, PasskeyEnrolsSealsUnderThePrfAndFilesOneObject) {
    passkeys.onEnroll({std::nullopt, enrolled(0xA1, true)});
    const Credential credential = runTask(addPasskey(*container, channel, address, "Laptop"));
    EXPECT_EQ(credential.routeId, "passkey");
    EXPECT_EQ(credential.label, "Passkey (Laptop)");
    EXPECT_EQ(credential.publicText("relyingPartyId"), "tambrel.example");
    EXPECT_EQ(credential.publicText("credentialIdB64Url"),
              keys::base64UrlEncode(base::Bytes(16, 0xA1)));
    ASSERT_EQ(passkeys.calls.size(), 1u);
    const QVariantMap& args = passkeys.calls[0].second;
    // The authenticator is given the namespace as its user handle, which ties the passkey to the
    // system and not to the label.
    EXPECT_EQ(args["userHandle"].toString().toStdString(), address.namespace_hex());
    EXPECT_EQ(args["userName"].toString(), "Laptop");
    EXPECT_TRUE(args["excludeCredentials"].toList().isEmpty());

    // One put where the other routes make two: a passkey has no second locator, so its object sits
    // only in the namespace's slot.
    EXPECT_EQ(requestsOf("PUT"), 1u);
    const EnvelopeObject object = objectAt(nsLocator());
    EXPECT_EQ(object.route, EnvelopeRouteId::Passkey);
    // The same 32 bytes that enrolled() hands out, so the envelope opens only if the enrolment's
    // own PRF output was used for sealing.
    const SecretBuffer wrapKey =
        keys::derivePasskeyWrapKey(SecretBuffer(std::vector<uint8_t>(32, 0x5A)));
    const keys::OpenedRootSeed opened = runTask(keys::openRootSeedEnvelope(
        object.payload, [&](keys::RootSeedEnvelopeHeader) -> QCoro::Task<SecretBuffer> {
            co_return wrapKey.clone();
        }));
    EXPECT_TRUE(opened.rootSeed.equals(*cache()->get(address.namespace_hex())));

    // Without a label: "Passkey", and the first passkey is on the exclude list.
    passkeys.onEnroll({std::nullopt, enrolled(0xA2, true)});
    EXPECT_EQ(runTask(addPasskey(*container, channel, address, "")).label, "Passkey");
    ASSERT_EQ(passkeys.calls.size(), 2u);
    const QVariantList exclude = passkeys.calls[1].second["excludeCredentials"].toList();
    ASSERT_EQ(exclude.size(), 1);
    EXPECT_EQ(exclude[0].toByteArray(), QByteArray(16, '\xA1'));
    // With no label to show, the first 8 characters of the namespace stand in as the user name.
    EXPECT_EQ(passkeys.calls[1].second["userName"].toString().toStdString(),
              address.namespace_hex().substr(0, 8));
}

TEST_F(RecoveryCredentialsTest, AnExcludedMatchReusesTheSystemsPasskey) {
    passkeys.onEnroll({std::nullopt, enrolled(0xB1, true)});
    runTask(addPasskey(*container, channel, address, "One"));

    // The authenticator already holds it: no second enrolment, the PRF is asked at once.
    passkeys.onEnroll({"EXCLUDED_MATCH", {}});
    passkeys.onAssert({std::nullopt, asserted(0xB1, true)});
    const int64_t before = channelClock.nowMs();
    const Credential reused = runAdvancing(addPasskey(*container, channel, address, "Again"));
    // The assertion must be asked for before the fake clock has moved on by the delay. A reused
    // passkey is not fresh, so the wait made after a new enrolment does not apply.
    EXPECT_LT(passkeys.callTimes.back() - before, keys::kPrfRetryDelayMs)
        << "no pause for a reused passkey";
    EXPECT_EQ(reused.publicText("credentialIdB64Url"),
              keys::base64UrlEncode(base::Bytes(16, 0xB1)));
    EXPECT_EQ(passkeys.count("enroll"), 2);
    // With a single passkey in the set there is nothing to choose between, so the one assertion is
    // already the PRF request and names the credential.
    EXPECT_EQ(passkeys.count("assert"), 1);
    EXPECT_EQ(passkeys.calls.back().second["credentialId"].toByteArray(), QByteArray(16, '\xB1'));
    // One credential id in the set: the reuse replaced the first credential in place.
    EXPECT_EQ(routes(), std::vector<std::string>{"passkey"});

    // With two of the system's passkeys, the user picks one on the authenticator first.
    passkeys.onEnroll({std::nullopt, enrolled(0xB2, true)});
    runTask(addPasskey(*container, channel, address, "Two"));
    passkeys.onEnroll({"EXCLUDED_MATCH", {}});
    // Carries no PRF output and needs none: this answer only tells which passkey the user chose.
    passkeys.onAssert({std::nullopt, asserted(0xB2, false)});  // the pick
    passkeys.onAssert({std::nullopt, asserted(0xB2, true)});   // the PRF
    const Credential picked = runAdvancing(addPasskey(*container, channel, address, "Picked"));
    EXPECT_EQ(picked.publicText("credentialIdB64Url"),
              keys::base64UrlEncode(base::Bytes(16, 0xB2)));
    // One assertion from the first reuse plus two here, the pick and the PRF request.
    EXPECT_EQ(passkeys.count("assert"), 3);
    EXPECT_TRUE(
        passkeys.calls[passkeys.calls.size() - 2].second["credentialId"].toByteArray().isEmpty())
        << "the pick names no credential";
    // Still two after the reuse: the picked passkey took the place of its earlier credential
    // instead of becoming a third.
    EXPECT_EQ(routes(), (std::vector<std::string>{"passkey", "passkey"}));

    // The pick names a passkey that is not the system's: the enrolment failure goes on.
    passkeys.onEnroll({"EXCLUDED_MATCH", {}});
    // This id is not in the set, so its owner is some other system. Sealing this seed for it would
    // be wrong, and the caller gets the first error, not a new one about the pick.
    passkeys.onAssert({std::nullopt, asserted(0xEE, false)});
    const std::string error = errorOf(addPasskey(*container, channel, address, "Stranger"));
    EXPECT_TRUE(error.starts_with("PasskeyPlatformException(EXCLUDED_MATCH)")) << error;
}

TEST_F(RecoveryCredentialsTest, PasskeyFailuresWriteNothing) {
    // No platform support on this desktop.
    std::string error = errorOf(addPasskey(*container, unavailable, address, "Key"));
    EXPECT_TRUE(error.starts_with("PasskeyPlatformException(UNAVAILABLE)")) << error;

    // An excluded match with no passkey of the system to reuse passes on.
    passkeys.onEnroll({"EXCLUDED_MATCH", {}});
    error = errorOf(addPasskey(*container, channel, address, "Key"));
    EXPECT_TRUE(error.starts_with("PasskeyPlatformException(EXCLUDED_MATCH)")) << error;

    // No PRF output from the enrolment nor from the assertion after the pause.
    PerMethodPasskeys noPrf{channelClock};
    keys::PasskeyChannel noPrfChannel{&noPrf, channelClock, "tambrel.example"};
    noPrf.onEnroll({std::nullopt, enrolled(0xC1, false)});
    noPrf.onAssert({std::nullopt, asserted(0xC1, false)});
    try {
        (void)runAdvancing(addPasskey(*container, noPrfChannel, address, "Key"));
        ADD_FAILURE() << "expected PasskeyPrfUnavailable";
    } catch (const PasskeyPrfUnavailable& e) {
        EXPECT_EQ(std::string(e.what()),
                  "PasskeyPrfUnavailable: this passkey cannot wrap a root seed (no PRF support) "
                  "\u2014 use email + password instead.");
    }
    ASSERT_EQ(noPrf.callTimes.size(), 2u);
    EXPECT_GE(noPrf.callTimes[1] - noPrf.callTimes[0], keys::kPrfRetryDelayMs)
        << "a new enrolment waits before asking for the PRF output";
    // Holds for all three failures above, as nothing in this test clears the server or the set in
    // between.
    EXPECT_TRUE(server.httpRequests().empty());
    EXPECT_FALSE(set().has_value());
}

TEST_F(RecoveryCredentialsTest, ExistingPasskeyIdsSkipsWhatDoesNotDecode) {
    EXPECT_TRUE(runTask(existingPasskeyIds(*container, address)).empty()) << "no set";
    Credential good = keys::testing::credential(Credential::newId(), "passkey", "A");
    good.publicFields = {{"credentialIdB64Url", keys::base64UrlEncode(base::Bytes(16, 0x01))}};
    Credential revoked = keys::testing::credential(Credential::newId(), "passkey", "B");
    revoked.publicFields = {{"credentialIdB64Url", "AgICAg"}};  // unpadded, 4 bytes
    revoked.revokedAt = 9;
    Credential broken = keys::testing::credential(Credential::newId(), "passkey", "C");
    // These characters are outside the base64url alphabet. The entry is skipped and does not fail
    // the whole list.
    broken.publicFields = {{"credentialIdB64Url", "@@@"}};
    Credential other = keys::testing::credential(Credential::newId(), "login.password", "D");
    // Decodes without trouble, so it is left out for its route alone.
    other.publicFields = {{"credentialIdB64Url", "AwMD"}};
    auto& notifier = container->notifier(keys::credentialSetProvider(address));
    // The order of addition is also the order expected of the result, with the two skipped
    // credentials leaving no gap.
    for (const Credential& c : {good, revoked, broken, other}) {
        runTask(notifier.addCredential(c, false));
    }
    EXPECT_EQ(runTask(existingPasskeyIds(*container, address)),
              (std::vector<base::Bytes>{base::Bytes(16, 0x01), base::Bytes(4, 0x02)}));
}

}  // namespace
}  // namespace tambrel::recovery
