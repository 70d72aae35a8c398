#include "bridge/native_client.h"

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QPromise>
#include <QtCore/QTemporaryDir>

#include "bab/slice_stream_encoder.h"
#include "bab/verifiable_stream.h"
#include "bridge/native_client_provider.h"
#include "bridge/native_errors.h"
#include "core/errors.h"
#include "crypto/ed25519.h"
#include "crypto/sha2.h"
#include "drop/payload_digest.h"
#include "testing/run_task.h"
#include "william3/william3.h"

namespace tambrel::bridge {
namespace {

using tambrel::testing::runTask;

// Each test starts with a client of its own (no bridge, no hooks); the library is found through
// the environment setting, as a developer override would name it.
class NativeClientTest : public ::testing::Test {
protected:
    NativeClientTest() {
        const QString folder =
            QFileInfo(QStringLiteral(TAMBREL_NATIVE_LIBRARY_PATH)).absolutePath();
        qputenv(kNativeLibraryDirVariable, folder.toUtf8());
    }
    ~NativeClientTest() override { qunsetenv(kNativeLibraryDirVariable); }

    NativeClient m_native;
};

TEST_F(NativeClientTest, WrappersBeforeTheBridgeIsUpSendNothing) {
    EXPECT_THROW((void)runTask(m_native.runNativeCryptoOp(CryptoOp::Sha256, {})), StateError);
    EXPECT_THROW((void)m_native.runNativeCryptoOpSync(CryptoOp::Sha256, {}), StateError);
    EXPECT_THROW((void)m_native.nativeLanServerStatus(), StateError);
    EXPECT_FALSE(m_native.nativeHooks().nativeDigestHook);
}

TEST_F(NativeClientTest, ReadyInstallsTheHooksOnce) {
    runTask(m_native.ensureNativeReady());
    ASSERT_NE(m_native.nativeBridge(), nullptr);
    const NativeHooks& hooks = m_native.nativeHooks();
    ASSERT_TRUE(hooks.nativeCryptoSyncHook && hooks.nativeDigestHook &&
                hooks.nativeDigestBatchHook && hooks.nativeVerifyOneHook && hooks.nativeOp11Hook);

    const base::Bytes data(3000, 7);
    const auto expected = william3::william3_digest(data);
    const base::Bytes digest(expected.begin(), expected.end());
    EXPECT_EQ(runTask(hooks.nativeDigestHook(data)), digest);
    EXPECT_EQ(hooks.nativeCryptoSyncHook(CryptoOp::Digest, data, {}, 0, true), digest);
    EXPECT_EQ(runTask(hooks.nativeDigestBatchHook({data})), std::vector<base::Bytes>{digest});

    const base::Bytes seed(32, 0x61);
    const auto signature = crypto::Ed25519KeyPair::from_seed(seed)->sign(base::as_bytes("entry"));
    const auto key = *crypto::ed25519_public_key(seed);
    EXPECT_TRUE(runTask(
        hooks.nativeVerifyOneHook(base::to_bytes("entry"), base::Bytes(key.begin(), key.end()),
                                  base::Bytes(signature.begin(), signature.end()))));
    EXPECT_FALSE(runTask(
        hooks.nativeVerifyOneHook(base::to_bytes("entrY"), base::Bytes(key.begin(), key.end()),
                                  base::Bytes(signature.begin(), signature.end()))));

    // Later waits share the finished start; a second set-up is refused and changes nothing.
    NativeBridge* first = m_native.nativeBridge();
    runTask(m_native.ensureNativeReady());
    runTask(m_native.awaitNativeForSigning());
    runTask(m_native.awaitNativeForLan());
    EXPECT_EQ(m_native.nativeBridge(), first);
    EXPECT_THROW(m_native.initNativeBridge(), StateError);
    EXPECT_EQ(m_native.nativeBridge(), first);
}

// Each client's payload digests are its own: one client being ready leaves another's on the
// in-app path, and a client's digests go through its own bridge.
TEST_F(NativeClientTest, PayloadDigestsAreEachClientsOwn) {
    const base::Bytes data(3000, 7);
    const auto expected = william3::william3_digest(data);
    const drop::Digest digest = expected;
    NativeClient other;
    EXPECT_FALSE(other.payloadDigests().native());
    runTask(other.ensureNativeReady());
    EXPECT_TRUE(other.payloadDigests().native());
    EXPECT_FALSE(m_native.payloadDigests().native());
    EXPECT_EQ(other.payloadDigests().blake3Digest(data), digest);
    // The in-app path of the client that is not ready gives the same bytes without a bridge.
    EXPECT_EQ(m_native.payloadDigests().blake3Digest(data), digest);
    EXPECT_EQ(m_native.nativeBridge(), nullptr);
}

// Two clients in one process, as two containers in one test: one being ready gives the other
// no bridge and no hooks; both ready, each works over its own bridge; and one going away leaves
// the other working.
TEST_F(NativeClientTest, TwoClientsShareNoState) {
    auto other = std::make_unique<NativeClient>();
    runTask(m_native.ensureNativeReady());
    EXPECT_TRUE(m_native.nativeHooks().nativeDigestHook);
    EXPECT_EQ(other->nativeBridge(), nullptr);
    EXPECT_FALSE(other->nativeHooks().nativeDigestHook);
    EXPECT_THROW((void)runTask(other->runNativeCryptoOp(CryptoOp::Sha256, {})), StateError);

    runTask(other->ensureNativeReady());
    ASSERT_NE(other->nativeBridge(), nullptr);
    EXPECT_NE(other->nativeBridge(), m_native.nativeBridge());
    const auto sha = crypto::sha256(base::as_bytes("abc"));
    const base::Bytes expected(sha.begin(), sha.end());
    auto fromOther = other->runNativeCryptoOp(CryptoOp::Sha256, base::to_bytes("abc"));
    auto fromFirst = m_native.runNativeCryptoOp(CryptoOp::Sha256, base::to_bytes("abc"));
    EXPECT_EQ(runTask(std::move(fromOther)), expected);
    EXPECT_EQ(runTask(std::move(fromFirst)), expected);

    other.reset();
    EXPECT_EQ(runTask(m_native.runNativeCryptoOp(CryptoOp::Sha256, base::to_bytes("abc"))),
              expected);
}

TEST(NativeClientProviderTest, EachContainerOwnsItsClient) {
    state::Container first;
    state::Container second;
    const auto client = first.read(nativeClientProvider);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(first.read(nativeClientProvider), client);
    EXPECT_NE(second.read(nativeClientProvider), client);
}

TEST_F(NativeClientTest, AStaleLibraryIsRefusedAndTheBridgeStaysDown) {
    EXPECT_THROW(m_native.initNativeBridge(NativeLibrary::open(TAMBREL_NATIVE_STALE_LIBRARY_PATH)),
                 StateError);
    EXPECT_EQ(m_native.nativeBridge(), nullptr);
}

TEST_F(NativeClientTest, AFailedStartIsForgottenAndTriedAgain) {
    // The folder the environment names holds a library of another build under the real name.
    QTemporaryDir folder;
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TAMBREL_NATIVE_STALE_LIBRARY_PATH),
                    QDir(folder.path()).filePath(QString::fromUtf8(kNativeLibraryFileName))));
    qputenv(kNativeLibraryDirVariable, folder.path().toUtf8());
    EXPECT_THROW(runTask(m_native.ensureNativeReady()), StateError);
    EXPECT_EQ(m_native.nativeBridge(), nullptr);
    EXPECT_FALSE(m_native.nativeHooks().nativeDigestHook);

    qputenv(kNativeLibraryDirVariable,
            QFileInfo(QStringLiteral(TAMBREL_NATIVE_LIBRARY_PATH)).absolutePath().toUtf8());
    runTask(m_native.ensureNativeReady());
    EXPECT_TRUE(m_native.nativeHooks().nativeDigestHook);
}

// A verified download through the library's receivers, end to end: open, feed the whole
// stream, read the payload back, close.
TEST_F(NativeClientTest, PayloadVerifierDownloadsAndVerifiesThroughTheLibrary) {
    runTask(m_native.ensureNativeReady());
    base::Bytes payload(3000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 251);
    const auto d = william3::william3_digest(payload);
    auto verifier = runTask(
        m_native.nativeHooks().nativeOp11Hook(base::Bytes(d.begin(), d.end()), payload.size()));
    EXPECT_EQ(verifier.chunkCount(), 3u);
    const base::Bytes stream =
        bab::encode_bab_slice_stream(payload, 0, 3, bab::bab_resume_parameters(3, 0));
    runTask(verifier.append(stream, 0));
    EXPECT_EQ(verifier.nextUnverifiedChunk(), std::nullopt);
    EXPECT_EQ(runTask(verifier.read()), payload);
    runTask(verifier.release());
}

TEST_F(NativeClientTest, PayloadVerifierRefusesAStreamForAnotherDigest) {
    runTask(m_native.ensureNativeReady());
    auto verifier = runTask(m_native.nativeHooks().nativeOp11Hook(base::Bytes(32, 1), 1025));
    const base::Bytes payload(1025, 9);
    const base::Bytes stream =
        bab::encode_bab_slice_stream(payload, 0, 2, bab::bab_resume_parameters(2, 0));
    EXPECT_THROW(runTask(verifier.append(stream, 0)), NativeCallException);
    runTask(verifier.release());
}

TEST(PayloadChunkCountTest, RoundsUpAndCountsTheEmptyPayloadAsOneChunk) {
    EXPECT_EQ(payloadChunkCount(0), 1u);
    EXPECT_EQ(payloadChunkCount(1), 1u);
    EXPECT_EQ(payloadChunkCount(1024), 1u);
    EXPECT_EQ(payloadChunkCount(1025), 2u);
    EXPECT_EQ(payloadChunkCount(4096), 4u);
}

// ---- SharedStart ------------------------------------------------------------------------------

class SharedStartTest : public ::testing::Test {
protected:
    // Each start waits for the test to settle it.
    SharedStart m_start{[this]() -> QCoro::Task<void> {
        ++m_starts;
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        m_gates.push_back(gate);
        co_await gate->future();
    }};
    int m_starts = 0;
    std::vector<std::shared_ptr<QPromise<void>>> m_gates;
};

TEST_F(SharedStartTest, CallersShareOneStartAndAFailureIsForgotten) {
    auto first = m_start.run();
    auto second = m_start.run();
    EXPECT_EQ(m_starts, 1);
    m_gates[0]->setException(std::make_exception_ptr(StateError(QStringLiteral("no library"))));
    m_gates[0]->finish();
    EXPECT_THROW(runTask(std::move(first)), StateError);
    EXPECT_THROW(runTask(std::move(second)), StateError);
    EXPECT_FALSE(m_start.isKept());

    auto third = m_start.run();
    EXPECT_EQ(m_starts, 2);
    m_gates[1]->finish();
    EXPECT_NO_THROW(runTask(std::move(third)));
    EXPECT_NO_THROW(runTask(m_start.run()));
    EXPECT_EQ(m_starts, 2);  // kept after success
}

}  // namespace
}  // namespace tambrel::bridge
