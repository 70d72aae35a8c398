/*
 * Runs the vault client against a fake vault on a local HTTP server, then checks the signed
 * message format and the choice of vault address. The fixture's client and vault each have a clock
 * that starts at the same moment, so a test can move them apart to provoke a clock refusal.
 * Scripted answers stand in for a failing or silent vault, and captured log lines show what was
 * written and that locators were shortened. The later tests need no server: they compare message
 * bytes, verify a signature with the public key, and read the base URL of vaults made from
 * different preferences.
 */
#include "keys/envelope_cloud_vault.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "crypto/testing/peer_crypto.h"
#include "graph/willow_keystore_interface.h"
#include "keys/byte_text.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::errorOf;
using tambrel::testing::FakeEnvelopeVault;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// Milliseconds. The client's clock and the vault's both start here, so signatures are accepted
// unless a test moves one of them.
constexpr int64_t kNow = 1'760'000'000'000;
// Longer than 8 characters, so the log checks can tell the shortened form from the whole locator.
const std::string kLocator = "AbCdEfGh1234567890_-xy";  // 22 characters, as locators are

// Objects made with different bytes differ in their credential id alone, which is enough for the
// vault to keep them side by side in one slot.
EnvelopeObject sampleObject(uint8_t idByte = 0xC0) {
    return {EnvelopeRouteId::RecoveryCode, base::Bytes(16, idByte), base::to_bytes("TSE1 payload")};
}

// Passes the length along, so zero bytes in an encoded object do not cut the comparison short.
QByteArray qbytes(const base::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// Wires a real keystore and a real HTTP client to the fake vault, so a request passes through
// signing, sending and the vault's signature check.
class VaultClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        vault.install(server);
        // The function reads the member at each call, so changing serverNowMs later moves the
        // vault's time as well.
        vault.setClock([this] { return serverNowMs; });
        // The address must come from this keystore: it holds the key that the signer uses for it.
        address = runTask(keystore->mintOwnedAddress());
    }

    // Tests that wait for a time-out pass a short one, since the default would hold them up for 20
    // seconds.
    std::unique_ptr<EnvelopeCloudVault> makeClient(int64_t timeoutMs = kVaultRequestTimeoutMs) {
        return std::make_unique<EnvelopeCloudVault>(std::make_unique<PlatformHttpClient>(),
                                                    vault.baseUrl(server), signer, clock,
                                                    timeoutMs);
    }

    // Members are destroyed in reverse order, so the server and the vault outlive the keystore and
    // the signer below them.
    FakeOnlineServer server;
    FakeEnvelopeVault vault;
    int64_t serverNowMs = kNow;
    tambrel::testing::FakeClock clock{kNow};
    testing::TestSecureStorage storage;
    std::shared_ptr<WillowKeystore> keystore = std::make_shared<WillowKeystore>(storage);
    // Holds its own share of the keystore, so a client's copy of the signer keeps the keystore
    // alive.
    WillowKeystore::Signer signer = [ks = keystore](WillowAddress a, base::Bytes message) {
        return ks->sign(a, std::move(message));
    };
    WillowAddress address;
    testing::CapturedLines lines;
};

// Follows an object through both directions: the bytes put must be the encoded object, and a fetch
// must decode them again.
TEST_F(VaultClientTest, PutThenFetchGivesTheObjectBack) {
    auto client = makeClient();
    runTask(client->putEnvelope(kLocator, sampleObject(), address));

    ASSERT_EQ(server.httpRequests().size(), 1u);
    const auto& put = server.httpRequests()[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/vault/envelope/" + kLocator);
    EXPECT_EQ(put.body, qbytes(encodeEnvelopeObject(sampleObject())));
    EXPECT_TRUE(vault.refusals().empty());

    // A second credential id adds an object instead of replacing the first, and the fetch returns
    // both in the order they were put.
    runTask(client->putEnvelope(kLocator, sampleObject(0xC1), address));
    const EnvelopeFetchResult fetched = runTask(client->fetchEnvelopes(kLocator));
    EXPECT_TRUE(fetched.ok);
    EXPECT_EQ(fetched.objects, (std::vector<EnvelopeObject>{sampleObject(), sampleObject(0xC1)}));
    const auto& get = server.httpRequests().back();
    EXPECT_EQ(get.method, "GET");
    // The header names share this prefix, so one check covers namespace, time and signature.
    for (const auto& [name, value] : get.headers) {
        EXPECT_FALSE(name.starts_with("x-tambrel")) << "reads are not signed";
    }
}

// Goes through the answers a fetch can meet. An empty slot and a body that is no array are ok and
// empty, a bad entry is skipped, and a body that is no JSON is a failure.
TEST_F(VaultClientTest, FetchAnswersWithoutThrowing) {
    auto client = makeClient();
    // Never written: 404, empty and ok.
    EnvelopeFetchResult result = runTask(client->fetchEnvelopes(kLocator));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.objects.empty());

    // A JSON object rather than an array: ok, empty.
    vault.setRawSlotBody("object", R"({"envelopes":[]})");
    result = runTask(client->fetchEnvelopes("object"));
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.objects.empty());

    // One corrupt text, one valid object, one number: the valid one and one log line.
    const std::string good = base64Encode(encodeEnvelopeObject(sampleObject()));
    // Valid base64, but the decoded bytes start with the wrong magic. It therefore fails in
    // parseEnvelopeObject, a step later than the first entry.
    const std::string notAnObject = base64Encode(base::to_bytes("TEM9xxxxxxxx"));
    vault.setRawSlotBody("mixed", QByteArray::fromStdString(R"(["@@not base64@@", ")" + good +
                                                            R"(", 5, ")" + notAnObject + R"("])"));
    result = runTask(client->fetchEnvelopes("mixed"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.objects, std::vector<EnvelopeObject>{sampleObject()});
    size_t skipped = 0;
    for (const auto& l : lines.lines()) {
        skipped +=
            l.find("EnvelopeCloudVault.fetchEnvelopes: skipping bad entry: ") != std::string::npos
                ? 1
                : 0;
    }
    // Four entries give one object and two log lines: the bad base64 and the bad magic are logged,
    // while the number 5 is skipped silently.
    EXPECT_EQ(skipped, 2u);
    EXPECT_TRUE(lines.anyContains("skipping bad entry: bad TEM1 magic"));

    // Not JSON at all: not ok, logged.
    vault.setRawSlotBody("garbage", "<html>oops</html>");
    result = runTask(client->fetchEnvelopes("garbage"));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.objects.empty());
    EXPECT_TRUE(lines.anyContains("EnvelopeCloudVault.fetchEnvelopes: best-effort fetch failed: "));
}

// The result keeps the status without the locator, and the log line carries its first 8
// characters.
TEST_F(VaultClientTest, FetchOfAFailingVaultIsNotOkAndLogsOnlyTheLocatorsStart) {
    auto client = makeClient();
    vault.scriptAnswer(500, "boom");
    const EnvelopeFetchResult result = runTask(client->fetchEnvelopes(kLocator));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "the vault answered 500");
    EXPECT_TRUE(lines.anyContains("EnvelopeCloudVault.fetchEnvelopes: HTTP 500 for AbCdEfGh"));
    for (const auto& l : lines.lines()) EXPECT_EQ(l.find(kLocator), std::string::npos) << l;
}

TEST_F(VaultClientTest, FetchTimeOutIsNotOkWithTheTimeOutsText) {
    auto client = makeClient(100);
    // The vault takes the request and does not answer, so the client's 100 ms limit has to end the
    // wait.
    vault.scriptSilence();
    const EnvelopeFetchResult result = runTask(client->fetchEnvelopes(kLocator));
    EXPECT_FALSE(result.ok);
    // The time-out's own text must survive the shortening of the locator, or the reason would be
    // lost.
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find(kLocator), std::string::npos) << result.error;
    for (const auto& l : lines.lines()) EXPECT_EQ(l.find(kLocator), std::string::npos) << l;
}

// Compares whole sentences, because these texts are shown to the user as they are.
TEST_F(VaultClientTest, PutFailuresGiveTheSentencesScreensShow) {
    auto client = makeClient();
    // A scripted answer serves one request. After the 401 and the 500 are used up, the third put
    // reaches the vault's own checks. This body lacks the word "clock", so the general refusal is
    // expected.
    vault.scriptAnswer(401, "nope");
    EXPECT_EQ(errorOf(client->putEnvelope(kLocator, sampleObject(), address)),
              "Bad state: The recovery vault turned the recovery key down, so it isn't saved "
              "online. Try again later, and let us know if it keeps happening.");
    vault.scriptAnswer(500);
    EXPECT_EQ(errorOf(client->putEnvelope(kLocator, sampleObject(), address)),
              "Bad state: The recovery vault had a problem on its side and saved nothing online. "
              "Try again in a while.");

    // The device clock is ten minutes behind the vault's: the vault's own clock check refuses it.
    clock.setNowMs(kNow - 10 * 60 * 1000);
    EXPECT_EQ(errorOf(client->putEnvelope(kLocator, sampleObject(), address)),
              "Bad state: Recovery key upload failed: this device's date and time look wrong. "
              "Correct them in Settings and try again.");
    EXPECT_EQ(vault.refusals().back(), "clock skew too large");
    clock.setNowMs(kNow);

    // Nothing listens on the port of a server that has gone.
    std::string gone;
    {
        // The server is destroyed at the closing brace while the address text lives on, so the
        // port is real but no longer answers.
        FakeOnlineServer closed;
        gone = closed.httpUrl("/vault/envelope");
    }
    EnvelopeCloudVault unreachable(std::make_unique<PlatformHttpClient>(), gone, signer, clock);
    EXPECT_EQ(errorOf(unreachable.putEnvelope(kLocator, sampleObject(), address)),
              "Bad state: Could not save the recovery key online. Check your connection and try "
              "again.");
    // None of the failed puts may have left an object behind.
    EXPECT_TRUE(vault.objects(kLocator).empty());
}

// A caller files later what could not be sent, but must not mistake a refusal for that.
TEST_F(VaultClientTest, NoAnswerAndARefusalAreTwoFailureClasses) {
    std::string gone;
    {
        FakeOnlineServer closed;
        gone = closed.httpUrl("/vault/envelope");
    }
    EnvelopeCloudVault unreachable(std::make_unique<PlatformHttpClient>(), gone, signer, clock);
    // Runs the task and names the class of its exception. Handlers are tried from top to bottom,
    // so a server failure is caught by its own class first, even if it would match a later handler
    // as well.
    auto classOf = [](QCoro::Task<void> task) -> std::string {
        try {
            runTask(std::move(task));
        } catch (const VaultPutServerFailure& e) {
            return "server failed " + std::to_string(e.status());
        } catch (const VaultPutUnreachable& e) {
            return "unreachable: " + e.message().toStdString();
        } catch (const VaultPutRefused& e) {
            return "refused " + std::to_string(e.status());
        } catch (...) {
            return "other";
        }
        return "none";
    };
    EXPECT_EQ(classOf(unreachable.putEnvelope(kLocator, sampleObject(), address)),
              "unreachable: Could not save the recovery key online. Check your connection and "
              "try again.");
    // Silence until the time-out and a refused connection end in the same class, as no answer came
    // in either case.
    auto client = makeClient(100);
    vault.scriptSilence();
    EXPECT_EQ(classOf(client->putEnvelope(kLocator, sampleObject(), address)),
              "unreachable: Could not save the recovery key online. Check your connection and "
              "try again.");
    // A vault failing on its side took nothing: the object is filed again later, as after no
    // answer; only an answer about the request itself is a refusal.
    vault.scriptAnswer(500);
    EXPECT_EQ(classOf(client->putEnvelope(kLocator, sampleObject(), address)), "server failed 500");
    vault.scriptAnswer(503);
    EXPECT_EQ(classOf(client->putEnvelope(kLocator, sampleObject(), address)), "server failed 503");
    // The word "clock" changes the sentence shown but not the class: it is still a refusal with
    // its status.
    vault.scriptAnswer(401, "clock");
    EXPECT_EQ(classOf(client->putEnvelope(kLocator, sampleObject(), address)), "refused 401");
    vault.scriptAnswer(403);
    EXPECT_EQ(classOf(client->putEnvelope(kLocator, sampleObject(), address)), "refused 403");
}

// What a screen shows of a failed filing is a sentence: no status code, no server body.
TEST_F(VaultClientTest, FailedFilingsSayWhatHappenedWithoutAStatusCode) {
    auto client = makeClient(100);
    // 500 leads to the server failure and 403 and 409 to the refusal, so both kinds of sentence
    // are covered.
    for (const int status : {500, 403, 409}) {
        SCOPED_TRACE(status);
        // The body holds a brace, so the check below would notice server text that leaked into the
        // message.
        vault.scriptAnswer(status, R"({"error":"internal"})");
        try {
            runTask(client->putEnvelope(kLocator, sampleObject(), address));
            // Reached just when no exception came. It records a failure without throwing, so the
            // remaining statuses still run.
            ADD_FAILURE() << "the filing succeeded";
        } catch (const VaultPutFailure& e) {
            const QString shown = e.message();
            EXPECT_FALSE(shown.contains(QString::number(status))) << shown.toStdString();
            EXPECT_FALSE(shown.contains(QLatin1Char('{'))) << shown.toStdString();
            // Both sentences must tell the user that nothing was stored; each of them does so with
            // the word "saved".
            EXPECT_TRUE(shown.contains(QStringLiteral("saved"))) << shown.toStdString();
        }
    }
}

// Signed headers made for one request and sent with another: the vault must refuse each.
struct Misuse {
    std::string name;
    std::string label;
    std::string signedLocator;
    std::string sentLocator;
    std::string refusal;  // empty: accepted
};

// Takes over the fixture's server, keystore and clocks, and adds the case as a parameter.
class VaultSignatureTest : public VaultClientTest, public ::testing::WithParamInterface<Misuse> {};

TEST_P(VaultSignatureTest, PutIsAcceptedOnlyWithItsOwnLabelAndSlot) {
    auto client = makeClient();
    const Misuse& c = GetParam();
    const base::Bytes body = encodeEnvelopeObject(sampleObject());
    // The body is signed as it will be sent, so a refusal can come from the label or the slot and
    // not from the body.
    auto headers =
        runTask(client->signedHeaders(address, c.label, {base::to_bytes(c.signedLocator), body}));
    // Built by hand, because putEnvelope signs with its own label and the slot it sends to and so
    // cannot produce a mismatch.
    HttpRequest request;
    request.method = "PUT";
    request.url = vault.baseUrl(server) + "/" + c.sentLocator;
    request.headers = headers;
    request.body = base::to_string(body);
    PlatformHttpClient http;
    const HttpResponse response = runTask(http.send(request));
    if (c.refusal.empty()) {
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(vault.objects(c.sentLocator).size(), 1u);
    } else {
        EXPECT_EQ(response.status, 401);
        EXPECT_EQ(vault.refusals().back(), c.refusal);
        // The check looks at the slot the request was sent to, where a wrongly accepted object
        // would appear.
        EXPECT_TRUE(vault.objects(c.sentLocator).empty());
    }
}

// The first case is the control: it proves that headers made this way are accepted, so the
// refusals after it are due to the one value that differs. The replay case keeps the label and
// changes the slot.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultSignatureTest,
    ::testing::Values(Misuse{"own label and slot", "tambrel/vault/put/v1", "slotA", "slotA", ""},
                      Misuse{"delete label on a put", "tambrel/vault/delete/v1", "slotA", "slotA",
                             "bad signature"},
                      Misuse{"grant label on a put", "tambrel/projection/grant/v1", "slotA",
                             "slotA", "bad signature"},
                      Misuse{"replayed to another slot", "tambrel/vault/put/v1", "slotA", "slotB",
                             "bad signature"}),
    tambrel::testing::ByCaseName());

TEST_F(VaultClientTest, DeleteRemovesSucceedsWhenGoneAndFailsOtherwise) {
    auto client = makeClient();
    runTask(client->putEnvelope(kLocator, sampleObject(), address));
    // The id must be the text form of the stored object's credential id, since the vault finds the
    // envelope by it.
    const std::string id = base64UrlEncode(sampleObject().credentialId);

    runTask(client->deleteEnvelope(kLocator, id, address));
    EXPECT_TRUE(vault.objects(kLocator).empty());
    EXPECT_EQ(server.httpRequests().back().target, "/vault/envelope/" + kLocator + "/" + id);
    runTask(client->deleteEnvelope(kLocator, id, address));  // 404: already gone
    // Neither delete was turned down for its signature, so the second one ended well because of
    // the 404.
    EXPECT_TRUE(vault.refusals().empty());

    // A scripted 500 shows that a missing envelope is forgiven but a failing vault is not.
    vault.scriptAnswer(500);
    EXPECT_EQ(errorOf(client->deleteEnvelope(kLocator, id, address)),
              "VaultDeleteException: the vault answered 500");
}

// Sends requests the client would not make itself, to show that the vault checks the signature and
// its label.
TEST_F(VaultClientTest, VaultRefusesUnsignedWritesAndDeletesSignedForAnotherRequest) {
    auto client = makeClient();
    runTask(client->putEnvelope(kLocator, sampleObject(), address));
    PlatformHttpClient http;

    HttpRequest unsigned_;
    unsigned_.method = "PUT";
    unsigned_.url = vault.baseUrl(server) + "/" + kLocator;
    // Another id than the stored object's, so an accepted put would raise the slot's count to two.
    unsigned_.body = base::to_string(encodeEnvelopeObject(sampleObject(0xC7)));
    EXPECT_EQ(runTask(http.send(unsigned_)).status, 401);
    EXPECT_EQ(vault.refusals().back(), "missing signature");

    // A delete carrying the headers of a put for the same slot and id.
    const base::Bytes id = sampleObject().credentialId;
    // Address, slot and id are all correct here; the put label is the one thing wrong.
    HttpRequest wrongLabel;
    wrongLabel.method = "DELETE";
    wrongLabel.url = vault.baseUrl(server) + "/" + kLocator + "/" + base64UrlEncode(id);
    wrongLabel.headers = runTask(client->signedHeaders(address, std::string(kVaultPutLabel),
                                                       {base::to_bytes(kLocator), id}));
    EXPECT_EQ(runTask(http.send(wrongLabel)).status, 401);
    EXPECT_EQ(vault.refusals().back(), "bad signature");
    // Still one object: the unsigned put added nothing and the wrongly labelled delete removed
    // nothing.
    EXPECT_EQ(vault.objects(kLocator).size(), 1u);
}

TEST_F(VaultClientTest, DeleteThatCannotBeSignedSendsNothing) {
    auto client = makeClient();
    // A gate that answers false makes the keystore refuse to sign, as in a locked session.
    keystore->setGate([](const WillowAddress&) -> QCoro::Task<bool> { co_return false; });
    const size_t before = server.httpRequests().size();
    const std::string locked =
        errorOf(client->deleteEnvelope(kLocator, base64UrlEncode(base::Bytes(16, 1)), address));
    EXPECT_TRUE(locked.starts_with("VaultDeleteException: could not sign the delete: ")) << locked;
    EXPECT_NE(locked.find("session locked"), std::string::npos) << locked;
    // The gate is opened again first, so the next failure has to come from the id: "*" is not in
    // the base64url alphabet.
    keystore->clearGate();
    EXPECT_TRUE(errorOf(client->deleteEnvelope(kLocator, "not*base64", address))
                    .starts_with("VaultDeleteException: could not sign the delete: "));
    // Both failures must come before the request is sent, so the server's count has not moved.
    EXPECT_EQ(server.httpRequests().size(), before);
}

// Fetch and put treat a closed client differently, as they do other failures: one gives a not-ok
// result, the other throws. The server must see neither request.
TEST_F(VaultClientTest, ClosedClientFailsLikeALostConnection) {
    auto client = makeClient();
    client->close();
    EXPECT_FALSE(runTask(client->fetchEnvelopes(kLocator)).ok);
    EXPECT_EQ(errorOf(client->putEnvelope(kLocator, sampleObject(), address)),
              "Bad state: Could not save the recovery key online. Check your connection and try "
              "again.");
    EXPECT_EQ(server.httpRequests().size(), 0u);
}

// ---- Domain messages ---------------------------------------------------------------------------

TEST(DomainMessage, LayoutIsLabelZeroLengthPrefixedPartsAndTime) {
    // The second part is empty on purpose: it must still show up as a zero length. In all the
    // message has 5 + 6 + 4 + 8 = 23 bytes, with each number's highest byte first.
    const base::Bytes message =
        encodeDomainMessage("L/v1", {base::to_bytes("ab"), base::Bytes{}}, 0x0102030405060708);
    EXPECT_EQ(base::to_hex(message),
              "4c2f763100"        // "L/v1", 0
              "000000026162"      // 2, "ab"
              "00000000"          // 0, nothing
              "0102030405060708"  // time
    );
}

// Microseconds that are not a whole millisecond.
class MicroClock final : public Clock {
public:
    int64_t nowMs() const override { return 1'700'000'000'123; }
    // Divided by 1000 this leaves a remainder of 999, so rounding to the nearest would give ...124
    // where rounding down gives ...123.
    int64_t nowMicros() const override { return 1'700'000'000'123'999; }
    // Timers do nothing here; signing just reads the time.
    TimerId startTimer(int64_t, std::function<void()>) override { return 0; }
    void cancelTimer(TimerId) override {}
};

// Checks the signature as a verifier would, with nothing but the namespace id, the request's parts
// and the time that was sent.
TEST(DomainMessage, SignatureVerifiesUnderTheNamespaceIdAtTheFlooredTime) {
    testing::TestSecureStorage storage;
    WillowKeystore keystore(storage);
    const WillowAddress address = runTask(keystore.mintOwnedAddress());
    MicroClock clock;
    // Borrows the keystore by reference, which is enough because runTask finishes within this
    // test.
    WillowKeystore::Signer signer = [&keystore](WillowAddress a, base::Bytes m) {
        return keystore.sign(a, std::move(m));
    };
    const DomainSignature signature = runTask(
        signDomainMessage("tambrel/vault/put/v1", {base::to_bytes("x")}, address, signer, clock));
    EXPECT_EQ(signature.timeMs, 1'700'000'000'123);
    EXPECT_EQ(signature.namespaceHex, address.namespace_hex());
    EXPECT_EQ(signature.signature.find('='), std::string::npos);
    const auto raw = base64UrlDecode(signature.signature);
    ASSERT_TRUE(raw);
    // The message is rebuilt with the time from the signature, so the check fails if another time
    // was signed than the one reported.
    EXPECT_TRUE(crypto::ed25519_verify(
        address.namespaceId,
        encodeDomainMessage("tambrel/vault/put/v1", {base::to_bytes("x")}, signature.timeMs),
        *raw));
    EXPECT_EQ(signedRequestHeaders(signature), (std::vector<std::pair<std::string, std::string>>{
                                                   {"x-tambrel-namespace", address.namespace_hex()},
                                                   {"x-tambrel-ts", "1700000000123"},
                                                   {"x-tambrel-sig", signature.signature}}));
}

// ---- Base URL and factory --------------------------------------------------------------------

TEST(VaultBaseUrl, FollowsTheSyncEndpointsHost) {
    EXPECT_EQ(vaultBaseUrlForSyncEndpoint("wss://sync.tambrel.app/wtp"),
              "https://sync.tambrel.app/vault/envelope");
    EXPECT_EQ(vaultBaseUrlForSyncEndpoint("ws://127.0.0.1:41420/wtp"),
              "http://127.0.0.1:41420/vault/envelope");
    EXPECT_EQ(vaultBaseUrlForSyncEndpoint("https://host.example:8443/x/y"),
              "https://host.example:8443/vault/envelope");
    // Just the two ends are compared, as a build may define another endpoint and so another host.
    EXPECT_TRUE(defaultEnvelopeVaultBaseUrl().starts_with("https://"));
    EXPECT_TRUE(defaultEnvelopeVaultBaseUrl().ends_with("/vault/envelope"));
}

TEST(VaultFactory, UsesTheDeveloperOverrideWhenOneIsStored) {
    tambrel::testing::MemoryPreferences prefs;
    // The spaces and the last slash are there to be trimmed. The unlock flag is needed as well, or
    // the override would be ignored.
    prefs.open(
        R"({"wizmode_unlocked":true,"wizmode.vault_base_url_override":" http://127.0.0.1:9/v/ "})");
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get())});
    // baseUrl() returns a reference into the new vault, which is a temporary. It lives until the
    // comparison is done, so the reference must not be kept for a later line.
    EXPECT_EQ(container.read(envelopeCloudVaultFactoryProvider)()->baseUrl(),
              "http://127.0.0.1:9/v");

    // Read at each creation: clearing the override gives the default to the next vault.
    ASSERT_TRUE(runTask(prefs->setString("wizmode.vault_base_url_override", "   ")));
    EXPECT_EQ(container.read(envelopeCloudVaultFactoryProvider)()->baseUrl(),
              defaultEnvelopeVaultBaseUrl());

    // With no preferences set up, the factory must still hand out a vault and fall back to the
    // default address.
    state::Container withoutPreferences;
    EXPECT_EQ(withoutPreferences.read(envelopeCloudVaultFactoryProvider)()->baseUrl(),
              defaultEnvelopeVaultBaseUrl());
    prefs.flush();
}

// The sync endpoint is a setting with the built-in endpoint as default: the vault follows it
// to its host, and the vault's own override still wins over both.
TEST(VaultFactory, FollowsTheSyncEndpointSetting) {
    tambrel::testing::MemoryPreferences prefs;
    // Plain ws is accepted here because the host is the loopback address.
    prefs.open(
        R"({"wizmode_unlocked":true,"wizmode.sync_endpoint_override":" ws://127.0.0.1:4242/wtp "})");
    EXPECT_EQ(configuredSyncEndpoint(prefs.get()), "ws://127.0.0.1:4242/wtp");
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get())});
    // Host and port come from the setting, while the vault's path takes the place of the
    // endpoint's own.
    EXPECT_EQ(container.read(envelopeCloudVaultFactoryProvider)()->baseUrl(),
              "http://127.0.0.1:4242/vault/envelope");

    ASSERT_TRUE(runTask(prefs->setString("wizmode.vault_base_url_override", "https://h:1/v")));
    EXPECT_EQ(container.read(envelopeCloudVaultFactoryProvider)()->baseUrl(), "https://h:1/v");
    // Plain http to another machine would carry the recovery envelopes in the clear: refused.
    ASSERT_TRUE(runTask(prefs->setString("wizmode.vault_base_url_override", "http://h:1/v")));
    // A refused override does not lead straight to the built-in address: the sync endpoint setting
    // is still stored, so the vault goes back to following it.
    EXPECT_EQ(container.read(envelopeCloudVaultFactoryProvider)()->baseUrl(),
              "http://127.0.0.1:4242/vault/envelope");

    // Empty and blank texts both count as not set. With the two settings cleared, the built-in
    // endpoint is all that remains.
    ASSERT_TRUE(runTask(prefs->setString("wizmode.vault_base_url_override", "")));
    ASSERT_TRUE(runTask(prefs->setString("wizmode.sync_endpoint_override", "  ")));
    EXPECT_EQ(configuredSyncEndpoint(prefs.get()), builtInSyncEndpoint());
    EXPECT_EQ(container.read(envelopeCloudVaultFactoryProvider)()->baseUrl(),
              defaultEnvelopeVaultBaseUrl());
    EXPECT_EQ(configuredSyncEndpoint(nullptr), builtInSyncEndpoint());
    prefs.flush();
}

// Developer settings are read only while developer mode is unlocked.
TEST(VaultFactory, IgnoresTheDeveloperSettingsWhileLocked) {
    tambrel::testing::MemoryPreferences prefs;
    // Both settings hold values that are accepted once unlocked. The missing unlock flag is
    // therefore the reason they are ignored.
    prefs.open(R"({"wizmode.sync_endpoint_override":"ws://127.0.0.1:4242/wtp",)"
               R"("wizmode.vault_base_url_override":"http://127.0.0.1:9/v"})");
    EXPECT_EQ(configuredSyncEndpoint(prefs.get()), builtInSyncEndpoint());
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get())});
    EXPECT_EQ(container.read(envelopeCloudVaultFactoryProvider)()->baseUrl(),
              defaultEnvelopeVaultBaseUrl());
    prefs.flush();
}

}  // namespace
}  // namespace tambrel::keys
