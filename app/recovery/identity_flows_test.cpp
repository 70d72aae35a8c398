/*
 * Runs the identity flows end to end on simulated devices and checks what each flow leaves behind.
 * The fixture keeps one server and one vault for the whole test while newDevice replaces the
 * current device, so a later device learns of an identity only through the vault, a kit or a
 * passkey. runTask drives a flow, or runAdvancing when the passkey channel's clock has to move.
 * The checks then read the registry, the credential set, the files, the key blobs and the request
 * count. Call newDevice before container(), which dereferences the current device.
 */
#include "recovery/identity_flows.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/testing/closed_port.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "graph/node_type.h"
#include "graph/willow_keystore_interface.h"
#include "keys/byte_text.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/passkey_channel.h"
#include "keys/recovery_kit.h"
#include "keys/recovery_phrase.h"
#include "keys/root_seed_envelope.h"
#include "keys/root_seed_identity.h"
#include "keys/secure_random.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_persistence.h"
#include "recovery/pending_identity.h"
#include "recovery/recovery_credentials.h"
#include "recovery/recovery_errors.h"
#include "recovery/recovery_keys.h"
#include "recovery/reroot.h"
#include "systems/fresh_local_system.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::recovery {
namespace {

using keys::Credential;
using keys::EnvelopeObject;
using keys::EnvelopeRouteId;
using keys::testing::qbytes;
using tambrel::testing::errorOf;
using tambrel::testing::FakeEnvelopeVault;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;
using willow::WillowAddress;

const std::string kEmail = "Sky@Example.org";
const std::string kPassword = "correct horse";
const std::string kUnreachableText =
    "Couldn't reach the recovery vault, so your phrase could not be checked. Try again on a "
    "better connection, or use your recovery kit file to restore without one.";
// The same for an email and a password: the sentence names what the person used.
const std::string kUnreachablePasswordText =
    "Couldn't reach the recovery vault, so your email and password could not be checked. Try "
    "again on a better connection.";

base::Bytes bytesOf(const QByteArray& q) { return base::Bytes(q.begin(), q.end()); }

// The platform side of the passkey channel answering each call, whatever its method, with the
// next scripted answer: a map, or a platform failure code.
class SequencedPasskeys : public keys::PasskeyPlatformHandler {
public:
    struct Answer {
        QVariantMap map;
        std::optional<std::string> failCode;
    };
    void then(QVariantMap map) { m_answers.push_back({std::move(map), std::nullopt}); }

    QCoro::Task<QVariant> call(QString method, QVariantMap arguments) override {
        // Recorded before an answer is looked up, so a call that finds the script used up is
        // counted too, and a test can tell one prompt too many.
        calls.push_back({method, arguments});
        if (m_answers.empty()) throw keys::PasskeyPlatformError("NO_RESULT", std::nullopt);
        // Copied out before pop_front, which destroys the element and would leave a reference to
        // it dangling.
        Answer answer = m_answers.front();
        m_answers.pop_front();
        if (answer.failCode) throw keys::PasskeyPlatformError(*answer.failCode, std::nullopt);
        co_return QVariant(answer.map);
    }

    std::vector<keys::testing::ScriptedPasskeyHandler::Call> calls;

private:
    std::deque<Answer> m_answers;
};

// Without `prf` the entry is left out altogether and not sent as empty bytes, which makes the
// channel ask for an assertion after the enrolment.
QVariantMap enrolmentOf(const base::Bytes& id, std::optional<base::Bytes> prf) {
    QVariantMap map;
    map["credentialId"] = qbytes(id);
    if (prf) map["prfFirst"] = qbytes(*prf);
    return map;
}

// The handle travels as the bytes of its text, not as decoded hex: 64 digits make 64 bytes, the
// size that namespaceHandle asks for.
QVariantMap assertionOf(const base::Bytes& id, std::optional<std::string> userHandle,
                        std::optional<base::Bytes> prf) {
    QVariantMap map = keys::testing::assertionAnswer(id, std::move(prf));
    if (userHandle) map["userHandle"] = QByteArray::fromStdString(*userHandle);
    return map;
}

const base::Bytes kPasskeyId(16, 0x42);
// 32 bytes, the length hasPrfOutput demands; the last test uses 31 to fall one short.
const base::Bytes kPrf(32, 0x5A);

// Each test runs on one or more simulated devices that share the online vault: a device is its
// own secure storage, keystore, preferences and application support folder.
class IdentityFlowsTest : public tambrel::testing::TempHome {
protected:
    struct Device {
        keys::testing::TestSecureStorage secure;
        std::shared_ptr<keys::WillowKeystore> keystore;
        std::unique_ptr<PreferenceStore> prefs;
        // Declared last and so destroyed first, because it was given a raw pointer to `prefs`.
        std::unique_ptr<state::Container> container;
    };

    void SetUp() override {
        TempHome::SetUp();
        vault.install(server);
        // A port nothing listens on: the vault of a device without network.
        offlineUrl = nothingListens.url("http", "/vault/envelope");
    }

    void TearDown() override {
        // The device goes first, so its container no longer exists when the base class tears the
        // temporary home down.
        device.reset();
        TempHome::TearDown();
    }

    // Leaves the current device and starts on a fresh one (its own folder, keyring and
    // preferences); `passkeys` null gives the desktop's channel without a platform bridge.
    void newDevice(keys::PasskeyPlatformHandler* passkeys = nullptr) {
        // Dropped before XDG_DATA_HOME changes, so the old container never runs with the new
        // device's folder.
        device.reset();
        const QString home = root() + "/device" + QString::number(++devices);
        // Qt's standard data paths on Linux follow this variable, so each device gets its own
        // application data. The counter is raised first: the folders are device1, device2 and so
        // on.
        qputenv("XDG_DATA_HOME", home.toUtf8());
        auto next = std::make_unique<Device>();
        next->keystore = std::make_shared<keys::WillowKeystore>(next->secure);
        next->prefs = runTask(PreferenceStore::open(home + "/prefs.json"));
        // `offline` is read when a vault is made, not when the device is, so a test can switch the
        // network on or off while it keeps the same container. The keystore is captured by
        // shared_ptr, so a vault can still sign if it outlives the device.
        keys::EnvelopeCloudVaultFactory factory = [this, ks = next->keystore] {
            ++vaultsMade;
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(),
                offline ? offlineUrl : vault.baseUrl(server),
                [ks](WillowAddress a, base::Bytes message) {
                    return ks->sign(a, std::move(message));
                });
        };
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(next->prefs.get()),
            graph::willowKeystoreOverride(next->keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory)};
        channel = std::make_shared<keys::PasskeyChannel>(passkeys, channelClock, "tambrel.example");
        // Without a handler the container keeps its default channel. `channel` is still built,
        // with no platform side, so a test can hand it to a flow directly.
        if (passkeys != nullptr) {
            overrides.push_back(identityPasskeyChannelProvider.overrideWithValue(channel));
        }
        next->container = std::make_unique<state::Container>(std::move(overrides));
        device = std::move(next);
    }

    state::Container& container() { return *device->container; }
    std::shared_ptr<systems::SystemRegistry> registry() {
        return container().read(systems::systemRegistryProvider);
    }
    std::optional<keys::CredentialSet> setOf(const WillowAddress& address) {
        return runTask(container().notifier(keys::credentialSetProvider(address)).current());
    }
    // The primary credential of the system's set (a copy), or an empty one.
    Credential primaryOf(const WillowAddress& address) {
        // A missing set, or a primaryId that names none of the credentials, gives the empty
        // credential; the checks on its fields then fail without the helper throwing.
        const std::optional<keys::CredentialSet> set = setOf(address);
        if (set) {
            for (const Credential& c : set->credentials) {
                if (c.id == set->primaryId) return c;
            }
        }
        return {};
    }
    // Lists the credential vault's folder, where a device wrap appears as the namespace in hex
    // followed by ".rootwrap.bin".
    QStringList credentialFiles() {
        const QString folder =
            container().read(keys::credentialVaultContextProvider)->vault.folder();
        return QDir(folder).entryList(QDir::Files);
    }
    // Counts what minting leaves in the secure storage: none when a flow failed before its mint,
    // one after a single mint, even if the flow failed later.
    size_t keyBlobs() { return runTask(device->secure.keysWithPrefix("willow.kp.")).size(); }
    // Loads through a GraphPersistence of its own, so the answer comes from the disk and not from
    // the store the registry holds in memory.
    bool graphFileOf(const WillowAddress& address) {
        persistence::GraphPersistence files;
        return runTask(files.load(address)) != nullptr;
    }
    size_t requests() const { return server.httpRequests().size(); }
    // at() turns a missing object into an exception, where operator[] would read past the end.
    EnvelopeObject objectAt(const std::string& locator, size_t i = 0) {
        return keys::parseEnvelopeObject(bytesOf(vault.objects(locator).at(i)));
    }

    // A system made on this device with a recovery phrase: its words and kit.
    struct WithPhrase {
        WillowAddress address;
        std::vector<std::string> words;
        base::Bytes kit;
        std::string locator;
    };
    // Call it while the vault is reachable, since the tests look for the filed envelope
    // afterwards. The locator comes from the recovery code, just as restoreWithRecoveryPhrase
    // works it out from the words, so a test can look into the slot directly.
    WithPhrase systemWithPhrase() {
        const WillowAddress address = runTask(systems::createFreshLocalSystem(container(), "Sky"));
        AddedRecoveryPhrase added = runTask(addRecoveryPhrase(container(), address));
        return {address, added.words, added.kit, keys::recoveryCodeLocator(added.recoveryCode)};
    }

    // Runs `task` while moving the passkey channel's clock on, so its pause before a PRF
    // assertion ends.
    template <typename T>
    T runAdvancing(QCoro::Task<T> task) {
        // An optional, so that T needs no default constructor; it stays empty when the task
        // throws.
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        // A coroutine lambda reaches its captures through the lambda object. `wrapper` therefore
        // has to be a named local that lives until the loop is over; called as a temporary, it
        // would leave the captures dangling at the first suspension.
        auto wrapper = [&](QCoro::Task<T> inner) -> QCoro::Task<void> {
            try {
                value.emplace(co_await std::move(inner));
            } catch (...) {
                // Kept and rethrown after the loop, so the test sees the flow's own exception.
                // `done` is set after success and failure alike, as a failed task would otherwise
                // spin until the deadline.
                error = std::current_exception();
            }
            done = true;
        };
        auto running = wrapper(std::move(task));
        QDeadlineTimer deadline(20000);
        // Real time limits the wait to 20 seconds, while each round moves the fake clock by 500
        // ms: a pause of 2000 ms is over after four rounds, however fast they run.
        while (!done && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            channelClock.advance(500);
        }
        if (!done) throw std::runtime_error("task did not finish");
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }

    FakeOnlineServer server;
    FakeEnvelopeVault vault;
    tambrel::testing::ClosedPort nothingListens;
    std::string offlineUrl;
    bool offline = false;
    // Tells that a flow built no vault at all, which a count of requests alone would not show.
    int vaultsMade = 0;
    int devices = 0;
    tambrel::testing::FakeClock channelClock{1'700'000'000'000};
    std::shared_ptr<keys::PasskeyChannel> channel;
    // Declared last, so a device that is still set is destroyed before the server, the clock and
    // the channel it uses.
    std::unique_ptr<Device> device;
};

TEST_F(IdentityFlowsTest, APasswordIdentityIsCreatedOnceAndSignedInEverywhere) {
    newDevice();
    const WillowAddress created =
        runTask(passwordIdentityFlow(container(), true, kEmail, kPassword, ""));

    // Filed under the email's slot and the namespace's, registered under the email, saved.
    ASSERT_EQ(vault.objects(keys::passwordLocator(kEmail)).size(), 1u);
    const EnvelopeObject object = objectAt(keys::passwordLocator(kEmail));
    // Equal objects in both slots show that the envelope was sealed once and filed twice; two
    // sealings would differ at least in their random credential ids.
    EXPECT_EQ(object, objectAt(keys::namespaceEnvelopeLocator(created.namespace_hex())));
    EXPECT_EQ(object.route, EnvelopeRouteId::Password);
    // The name passed in was empty, so the email takes its place.
    EXPECT_EQ(registry()->entryFor(created)->name, kEmail);
    EXPECT_EQ(registry()->activeAddress(), created);
    EXPECT_TRUE(graphFileOf(created));
    // One system node is the mark of a created system; the sign-in on the second device below has
    // none.
    ASSERT_EQ(registry()->storeFor(created)->nodesOfType(graph::NodeType::System).size(), 1u);
    const auto set = setOf(created);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->credentials.size(), 1u);
    const Credential credential = primaryOf(created);
    EXPECT_EQ(credential.routeId, "login.password");
    EXPECT_EQ(credential.label, kEmail);
    EXPECT_EQ(credential.publicText("email"), kEmail);
    EXPECT_EQ(credential.publicText("address"), created.key());
    EXPECT_EQ(credential.publicText("credentialIdB64Url"),
              keys::base64UrlEncode(object.credentialId));
    EXPECT_EQ(credential.secret.at("rootSeedEnvelope"), keys::base64Encode(object.payload));

    // The same email again signs in instead of creating; a wrong password creates nothing.
    const size_t before = requests();
    // `create` is set, but the envelope under this email opens, so the flow signs in. "Other" goes
    // unused, because the system is registered already.
    EXPECT_EQ(runTask(passwordIdentityFlow(container(), true, kEmail, kPassword, "Other")),
              created);
    // Other capitals and outer spaces have to lead to the same slot and also to the same wrap key,
    // or the envelope would be found and not open.
    EXPECT_EQ(runTask(passwordIdentityFlow(container(), false, " sky@example.ORG ", kPassword, "")),
              created);
    // The slot holds one password envelope that does not open, so even with `create` set nothing
    // is minted under the taken email.
    EXPECT_EQ(errorOf(passwordIdentityFlow(container(), true, kEmail, "wrong", "")),
              "No existing system could be recovered with that email and password.");
    EXPECT_EQ(requests(), before + 3);  // three reads, no put
    EXPECT_EQ(registry()->addresses().size(), 1u);
    // The creation and two sign-ins each added a credential for the same envelope, and one
    // remains: a repeated sign-in does not pile up entries.
    EXPECT_EQ(setOf(created)->credentials.size(), 1u);

    // Another device signs in to the same namespace; the content will arrive by sync.
    newDevice();
    const WillowAddress signedIn = runTask(
        runIdentitySetup(container(), PendingIdentity::passwordSignIn(kEmail, kPassword), ""));
    // Compares the namespace alone; the rest of the address is not required to be the same on
    // another device.
    EXPECT_EQ(signedIn.namespaceId, created.namespaceId);
    EXPECT_EQ(registry()->entryFor(signedIn)->name, kEmail);
    EXPECT_EQ(registry()->activeAddress(), signedIn);
    // An empty store: finish seeds a node only for a system created on this device.
    EXPECT_TRUE(registry()->storeFor(signedIn)->nodesOfType(graph::NodeType::System).empty());
    EXPECT_EQ(primaryOf(signedIn).routeId, "login.password");
    // The seed is in the cache and its wrap is on the disk, so both results of the unlocking are
    // checked.
    EXPECT_TRUE(container().read(keys::rootSeedCacheProvider)->contains(signedIn.namespace_hex()));
    EXPECT_TRUE(credentialFiles().contains(QString::fromStdString(signedIn.namespace_hex()) +
                                           ".rootwrap.bin"));
}

TEST_F(IdentityFlowsTest, APhraseRestoresWithItsKitOfflineAndWithoutItOnline) {
    newDevice();
    const WithPhrase original = systemWithPhrase();

    newDevice();
    // A vault made from here on would point at the closed port. The zero count and the unchanged
    // number of requests show that the kit branch does not even try.
    offline = true;
    const size_t before = requests();
    // Set back to zero, so that vaults made for the first device do not count.
    vaultsMade = 0;
    const WillowAddress fromKit =
        runTask(restoreWithRecoveryPhrase(container(), original.kit, "", original.words));
    EXPECT_EQ(vaultsMade, 0);
    EXPECT_EQ(requests(), before);
    EXPECT_EQ(fromKit.namespaceId, original.address.namespaceId);
    // The system was called "Sky" on its first device. The restore does not take that name over
    // but uses the default.
    EXPECT_EQ(registry()->entryFor(fromKit)->name, "My system");
    const Credential credential = primaryOf(fromKit);
    EXPECT_EQ(credential.routeId, "recovery.phrase");
    EXPECT_EQ(credential.label, "Recovery phrase");
    EXPECT_EQ(credential.publicText("locator"), original.locator);
    // The id was read from the kit and matches the object in the vault, so both carry the same
    // envelope.
    EXPECT_EQ(credential.publicText("credentialIdB64Url"),
              keys::base64UrlEncode(objectAt(original.locator).credentialId));
    // Restored offline, the phrase is not known to be online: it waits under both its slots
    // (the card says "Not uploaded yet") and counts as a recovery key.
    EXPECT_EQ(pendingUploadLocators(credential),
              (std::vector<std::string>{original.locator, keys::namespaceEnvelopeLocator(
                                                              original.address.namespace_hex())}));
    EXPECT_EQ(recoveryStatusOf(setOf(fromKit)), RecoveryStatus::Recoverable);

    newDevice();
    // `offline` is still set for this third device. The words are valid, so the failure is about
    // the vault and not about the phrase.
    EXPECT_EQ(errorOf(restoreWithRecoveryPhrase(container(), std::nullopt, "", original.words)),
              kUnreachableText);
    EXPECT_TRUE(registry()->addresses().empty());
    // The container stays the same: the factory reads the flag again for the next vault, so the
    // failed attempt does not stand in the way of the second.
    offline = false;
    const WillowAddress online = runTask(runIdentitySetup(
        container(), PendingIdentity::recoveryPhrase(original.words, std::nullopt), "Restored"));
    EXPECT_EQ(online.namespaceId, original.address.namespaceId);
    EXPECT_EQ(registry()->entryFor(online)->name, "Restored");
    // Found in the vault, the phrase is filed there already.
    EXPECT_TRUE(pendingUploadLocators(primaryOf(online)).empty());
}

TEST_F(IdentityFlowsTest, BadInputEndsWithItsNamedFailureAndRegistersNothing) {
    newDevice();
    const WithPhrase original = systemWithPhrase();

    // A valid phrase whose slot holds only what other routes filed, and one whose slot holds a
    // recovery envelope sealed under another key.
    const SecretBuffer otherRoutesCode = keys::randomSecret(keys::secureRandom(), 16);
    const SecretBuffer unopenableCode = keys::randomSecret(keys::secureRandom(), 16);
    // The payload is filler: the route filter drops the object before anything tries to open it,
    // so the flow ends with an empty list of candidates.
    vault.seedObject(keys::recoveryCodeLocator(otherRoutesCode),
                     qbytes(keys::encodeEnvelopeObject(
                         {EnvelopeRouteId::Password, base::Bytes(16, 9), base::Bytes(100, 1)})));
    {
        // The envelope is well formed and has the right route, but its wrap key is random and not
        // derived from the code. It therefore passes the parser and the filter and fails only when
        // it is opened.
        const SecretBuffer seed = keys::randomRootSeed();
        const keys::NamespaceSeed ns = keys::deriveNamespaceSeed(seed);
        const base::Bytes id(16, 7);
        const base::Bytes sealed =
            keys::sealRootSeedEnvelope(std::nullopt, id, keys::SeedKdfId::RecoveryCode,
                                       keys::randomRootSeed(), ns.namespaceId, seed);
        vault.seedObject(
            keys::recoveryCodeLocator(unopenableCode),
            qbytes(keys::encodeEnvelopeObject({EnvelopeRouteId::RecoveryCode, id, sealed})));
    }
    // Eleven words fail on their count, whatever their checksum would say.
    std::vector<std::string> elevenWords = original.words;
    elevenWords.pop_back();
    std::vector<std::string> unknownWord = original.words;
    unknownWord[3] = "zzzz";
    // The last word carries the checksum: the first other word that breaks it.
    std::vector<std::string> badChecksum = original.words;
    // The last of 12 words holds 7 bits of the code and 4 of the checksum, so a replacement passes
    // by chance about once in 16 times. A candidate that passes is left behind for the next one,
    // and the loop stops at the first that is refused.
    for (const char* candidate : {"abandon", "ability", "able", "about", "above"}) {
        badChecksum.back() = candidate;
        try {
            (void)keys::phraseToRecoveryCode(badChecksum);
        } catch (const keys::InvalidMnemonicException&) {
            break;
        }
    }
    // Three bytes short, so the parser meets the end too early. The words that go with it are
    // valid, which lets the kit's own error come through.
    base::Bytes brokenKit = original.kit;
    brokenKit.resize(brokenKit.size() - 3);

    struct Case {
        const char* name;
        std::function<QCoro::Task<WillowAddress>(state::Container&)> run;
        std::string error;
        bool offline = false;
        // No row sets this, so each row expects a failure before anything is minted; the mint
        // followed by a refused upload is tested on its own after the loop.
        size_t keyBlobs = 0;
    };
    // Keeps copies, because a row runs later and the flow wipes the words it is given. Each call
    // gets its own copy, and those in the table stay intact.
    const auto phrase = [](std::optional<base::Bytes> kit, std::vector<std::string> words) {
        return [kit, words](state::Container& c) {
            return restoreWithRecoveryPhrase(c, kit, "", words);
        };
    };
    // Some rows also pin the order of the checks: the unknown word comes with a good kit and is
    // still what gets reported, because the words are checked before the kit is used.
    const Case cases[] = {
        {"eleven words", phrase(std::nullopt, elevenWords),
         "InvalidMnemonicException: expected 12 or 24 words, got 11"},
        {"an unknown word", phrase(original.kit, unknownWord),
         "InvalidMnemonicException: unknown word: \"zzzz\""},
        {"a broken checksum", phrase(std::nullopt, badChecksum),
         "InvalidMnemonicException: checksum mismatch"},
        {"a kit that does not parse", phrase(brokenKit, original.words), "truncated recovery kit"},
        {"an unreachable vault", phrase(std::nullopt, original.words), kUnreachableText, true},
        {"a password on an unreachable vault",
         [](state::Container& c) { return passwordIdentityFlow(c, true, kEmail, kPassword, ""); },
         kUnreachablePasswordText, true},
        {"a slot of other routes only",
         phrase(std::nullopt, keys::recoveryCodeToPhrase(otherRoutesCode)),
         "No recovery key was found online. On the original device, save a recovery kit or add "
         "a recovery key, then try again."},
        {"an empty slot",
         phrase(std::nullopt,
                keys::recoveryCodeToPhrase(keys::randomSecret(keys::secureRandom(), 16))),
         "No recovery key was found online. On the original device, save a recovery kit or add "
         "a recovery key, then try again."},
        {"a slot whose envelope does not open",
         phrase(std::nullopt, keys::recoveryCodeToPhrase(unopenableCode)),
         "EnvelopeOpenFailure: no envelope opened with this recovery phrase"},
        {"an unknown email signing in",
         [](state::Container& c) {
             // A sign-in and not a creation: with `create` set, an unknown email would mint an
             // identity instead of failing.
             return runIdentitySetup(c, PendingIdentity::passwordSignIn("new@example.org", "pw"),
                                     "");
         },
         "No existing system could be recovered with that email and password."},
        {"a passkey sign-in on this desktop",
         [](state::Container& c) {
             // Goes through the channel the container provides, which newDevice leaves at its
             // default here; the next row passes the fixture's channel straight to the flow.
             return runIdentitySetup(c, PendingIdentity::passkeySignIn(), "");
         },
         "PasskeyPlatformException(UNAVAILABLE): platform passkey bridge not registered"},
        {"a new passkey identity on this desktop",
         [this](state::Container& c) { return createPasskeyIdentity(c, "Laptop", *channel, ""); },
         "PasskeyPlatformException(UNAVAILABLE): platform passkey bridge not registered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each row, so what the checks find in the registry, the folder and the
        // storage was left by that row alone.
        newDevice();
        offline = c.offline;
        const std::string error = errorOf(c.run(container()));
        // Searched for as a part of the text, so a row may name only the telling words, such as
        // "truncated recovery kit". The full text is printed when the search fails.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(registry()->addresses().empty());
        EXPECT_TRUE(credentialFiles().isEmpty()) << credentialFiles().join(",").toStdString();
        EXPECT_EQ(keyBlobs(), c.keyBlobs);
    }

    // A refused upload of a new password identity: its minted key stays, nothing else.
    newDevice();
    offline = false;
    // The answers are used in order: the 404 meets the lookup and reads as an email without
    // envelopes, the 500 meets the first put. The mint lies between the two, which is why one key
    // blob remains.
    vault.scriptAnswer(404);
    vault.scriptAnswer(500, "down");
    EXPECT_NE(errorOf(passwordIdentityFlow(container(), true, "new@example.org", "pw", "")),
              "<no error>");
    EXPECT_TRUE(registry()->addresses().empty());
    EXPECT_TRUE(credentialFiles().isEmpty());
    EXPECT_EQ(keyBlobs(), 1u);
}

TEST_F(IdentityFlowsTest, APasskeyIdentityIsCreatedAndSignedInOnAnotherDevice) {
    SequencedPasskeys passkeys;
    newDevice(&passkeys);
    // The PRF output comes with the enrolment, so no assertion follows and runTask is enough: the
    // channel's clock need not move.
    passkeys.then(enrolmentOf(kPasskeyId, kPrf));
    const WillowAddress created =
        runTask(createPasskeyIdentity(container(), "Laptop", *channel, ""));

    const std::string nsLocator = keys::namespaceEnvelopeLocator(created.namespace_hex());
    ASSERT_EQ(vault.objects(nsLocator).size(), 1u);
    const EnvelopeObject object = objectAt(nsLocator);
    EXPECT_EQ(object.route, EnvelopeRouteId::Passkey);
    EXPECT_EQ(object.credentialId, kPasskeyId);
    // The handle given at the enrolment is the namespace in hex, the very value a sign-in on
    // another device reads back to find the slot.
    EXPECT_EQ(passkeys.calls.at(0).arguments.value("userHandle").toByteArray().toStdString(),
              created.namespace_hex());
    EXPECT_EQ(registry()->entryFor(created)->name, "Laptop");
    EXPECT_TRUE(graphFileOf(created));
    const Credential credential = primaryOf(created);
    EXPECT_EQ(credential.routeId, "passkey");
    EXPECT_EQ(credential.label, "Passkey (Laptop)");
    EXPECT_EQ(credential.publicText("relyingPartyId"), "tambrel.example");
    EXPECT_EQ(credential.publicText("credentialIdB64Url"), keys::base64UrlEncode(kPasskeyId));
    EXPECT_EQ(credential.publicText("address"), created.key());

    // The passkey gives its PRF only when asked by name: the second prompt carries it.
    newDevice(&passkeys);
    // Both devices share the handler, so the enrolment call is dropped before the prompts of the
    // sign-in are counted.
    passkeys.calls.clear();
    // In capitals, so the sign-in works only if the handle is folded to lower case before the
    // locator is made from it.
    const std::string upperHandle =
        QString::fromStdString(created.namespace_hex()).toUpper().toStdString();
    passkeys.then(assertionOf(kPasskeyId, upperHandle, std::nullopt));
    passkeys.then(assertionOf(kPasskeyId, std::nullopt, kPrf));
    const WillowAddress signedIn =
        runTask(runIdentitySetup(container(), PendingIdentity::passkeySignIn(), ""));
    EXPECT_EQ(signedIn.namespaceId, created.namespaceId);
    // No name was given, so the system takes the label of the sign-in.
    EXPECT_EQ(registry()->entryFor(signedIn)->name, "Passkey");
    ASSERT_EQ(passkeys.calls.size(), 2u);
    // The first prompt names no passkey and leaves the choice to the user; the second names the
    // one that answered.
    EXPECT_TRUE(passkeys.calls[0].arguments.value("credentialId").toByteArray().isEmpty());
    EXPECT_EQ(bytesOf(passkeys.calls[1].arguments.value("credentialId").toByteArray()), kPasskeyId);
    // Nothing is saved for a system that was signed in to: finish writes a file only for one it
    // created.
    EXPECT_FALSE(graphFileOf(signedIn));

    // Signing in again with a passkey the set records replaces it in place and makes it primary.
    runTask(container()
                .notifier(keys::credentialSetProvider(signedIn))
                .addCredential(makeThisDeviceCredential(signedIn, 1), true));
    // This device's own credential was made primary just before, so the check on primaryId below
    // proves that the sign-in moved it back to the passkey. The PRF output comes at once, so one
    // answer is enough.
    passkeys.then(assertionOf(kPasskeyId, created.namespace_hex(), kPrf));
    EXPECT_EQ(runTask(signInWithPasskey(container(), "Phone", *channel, "")), signedIn);
    const auto set = setOf(signedIn);
    // Two and not three: the new credential took the place of the earlier passkey entry at index
    // 0, although it was made with another label and an id of its own.
    ASSERT_EQ(set->credentials.size(), 2u);
    EXPECT_EQ(set->credentials[0].routeId, "passkey");
    EXPECT_EQ(set->primaryId, set->credentials[0].id);
    EXPECT_EQ(registry()->addresses().size(), 1u);
}

TEST_F(IdentityFlowsTest, APasskeyWithoutPrfCreatesNoSystem) {
    SequencedPasskeys passkeys;
    newDevice(&passkeys);
    passkeys.then(enrolmentOf(kPasskeyId, std::nullopt));
    // The enrolment gave no PRF output, so the channel asks once more, and this answer has none
    // either. The pause before that second call is why the test uses runAdvancing.
    passkeys.then(assertionOf(kPasskeyId, std::nullopt, std::nullopt));
    std::string error;
    try {
        (void)runAdvancing(createPasskeyIdentity(container(), "", *channel, "Named"));
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_EQ(error,
              "PasskeyPrfUnavailable: this passkey cannot wrap a root seed (no PRF support) \u2014 "
              "use email + password instead.");
    // The enrolment and one assertion: after the second answer without an output there is no third
    // prompt.
    EXPECT_EQ(passkeys.calls.size(), 2u);
    EXPECT_TRUE(registry()->addresses().empty());
    // The flow ends before its vault session begins, so no envelope of the minted namespace is
    // sent out.
    EXPECT_TRUE(server.httpRequests().empty());
}

TEST_F(IdentityFlowsTest, ASignInAssertionMustNameASystemAndGiveItsPrf) {
    // 64 times the digit "a" is a well-formed handle. No system of that name has to exist, since
    // the assertion is judged without asking the vault.
    const std::string handle(64, 'a');
    const base::Bytes otherId(16, 0x43);
    struct Case {
        const char* name;
        std::vector<QVariantMap> answers;
        std::string error;  // empty: the assertion is taken
    };
    const std::string notOurs =
        "PasskeyNotARecoveryCredential: that passkey does not carry a namespace handle Tambrel "
        "recognizes.";
    const std::string noPrf =
        "PasskeyPrfUnavailable: this passkey cannot wrap a root seed (no PRF support) \u2014 use "
        "email + password instead.";
    // A bad handle is settled by the first answer, so those rows queue one. A PRF output that is
    // missing or of the wrong length leads to a second prompt, so those rows queue two.
    const Case cases[] = {
        {"a handle of another application", {assertionOf(kPasskeyId, "user-42", kPrf)}, notOurs},
        {"a handle of 63 hex digits", {assertionOf(kPasskeyId, handle.substr(1), kPrf)}, notOurs},
        {"no handle", {assertionOf(kPasskeyId, std::nullopt, kPrf)}, notOurs},
        {"a PRF output of 31 bytes then none",
         {assertionOf(kPasskeyId, handle, base::Bytes(31, 1)),
          assertionOf(kPasskeyId, std::nullopt, std::nullopt)},
         noPrf},
        {"a second answer for another passkey",
         {assertionOf(kPasskeyId, handle, std::nullopt), assertionOf(otherId, std::nullopt, kPrf)},
         notOurs},
        {"the PRF output at once", {assertionOf(kPasskeyId, handle, kPrf)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SequencedPasskeys passkeys;
        for (const QVariantMap& answer : c.answers) passkeys.then(answer);
        // The function under test needs only a channel, so this test makes no device, and
        // container() must not be used in it.
        keys::PasskeyChannel scripted(&passkeys, channelClock, "tambrel.example");
        if (c.error.empty()) {
            const keys::PasskeyAssertion taken = runTask(discoverableSignInAssertion(scripted));
            EXPECT_EQ(taken.credentialId, kPasskeyId);
            EXPECT_TRUE(taken.prfFirst->equals(kPrf));
        } else {
            EXPECT_EQ(errorOf(discoverableSignInAssertion(scripted)), c.error);
        }
        // Equal counts show that the flow prompted just as often as the row allows: one prompt
        // more would have met an empty script, one less would leave an answer unused.
        EXPECT_EQ(passkeys.calls.size(), c.answers.size());
    }
}

}  // namespace
}  // namespace tambrel::recovery
