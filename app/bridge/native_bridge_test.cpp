/*
 * Runs the native bridge against a real build of the library and checks loading, synchronous and
 * asynchronous calls, payload receivers and the reply router. Most tests open the library through
 * openRealLibrary, drive coroutines with runTask and compare the answers with the in-app SHA-256,
 * William3 and Ed25519 code, so the two sides check each other. An asynchronous answer comes back
 * through a router port and the event loop, which is why tests that post messages by hand drain
 * events before they look at a reply. Counts of open ports and of calls in flight show that
 * nothing is left behind.
 */
#include "bridge/native_bridge.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "bab/bab_geometry.h"
#include "bab/slice_stream_encoder.h"
#include "bab/verifiable_stream.h"
#include "bridge/native_errors.h"
#include "core/errors.h"
#include "crypto/ed25519.h"
#include "crypto/sha2.h"
#include "testing/run_task.h"
#include "william3/william3.h"

namespace tambrel::bridge {
namespace {

using tambrel::testing::runTask;

// The content hash is checked before the exports are bound, so a library of another build stops
// here with an exception and its functions are not reached. The caller gets a library that is
// ready for a bridge or a router.
std::unique_ptr<NativeLibrary> openRealLibrary() {
    auto library = NativeLibrary::open(TAMBREL_NATIVE_LIBRARY_PATH);
    checkNativeContentHash(*library);
    library->bindExports();
    return library;
}

base::Bytes bytesOf(std::string_view text) { return base::to_bytes(text); }

// Turns a failure into its message so that tests can compare texts. A call that succeeds gives a
// marker that matches no expected message, and something thrown that is not a std::exception
// passes through and fails the test.
template <typename Fn>
std::string errorOf(Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(NativeLibraryTest, LoadsTheLibraryOfThisBuild) {
    auto library = NativeLibrary::open(TAMBREL_NATIVE_LIBRARY_PATH);
    // The hash is written out as a number, and the next test looks for the same number in an error
    // text, so both places change together with the library's hash.
    EXPECT_EQ(library->contentHash(), 935425091);
    EXPECT_NO_THROW(checkNativeContentHash(*library));
    EXPECT_NO_THROW(library->bindExports());
}

TEST(NativeLibraryTest, RefusesALibraryOfAnotherBuild) {
    auto library = NativeLibrary::open(TAMBREL_NATIVE_STALE_LIBRARY_PATH);
    // Opening succeeds and the hash can be read although nothing is bound yet; refusing the
    // library is the work of checkNativeContentHash alone.
    EXPECT_EQ(library->contentHash(), 935425092);
    const std::string error = errorOf([&] { checkNativeContentHash(*library); });
    EXPECT_NE(error.find("out of sync"), std::string::npos) << error;
    // The message has to name both hashes, the expected one and the one found, so that a reader
    // can tell which side is out of date.
    EXPECT_NE(error.find("935425091"), std::string::npos) << error;
    EXPECT_NE(error.find("935425092"), std::string::npos) << error;
    // errorOf keeps the text and drops the type, so the exception type needs a second call. The
    // check leaves the library as it was and can be repeated.
    EXPECT_THROW(checkNativeContentHash(*library), StateError);
}

TEST(NativeLibraryTest, MissingFileIsALoadError) {
    EXPECT_THROW((void)NativeLibrary::open("/nonexistent/libtambrel_native.so"),
                 NativeLibraryError);
}

TEST(NativeLibraryTest, LoaderLooksInItsFoldersThenFallsBackToTheBareName) {
    QTemporaryDir empty;
    QTemporaryDir holder;
    // An empty file is enough, because chooseNativeLibraryPath only has to find it by name and the
    // test does not load it.
    QFile file(QDir(holder.path()).filePath(QString::fromUtf8(kNativeLibraryFileName)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    NativeLibraryLoaderConfig config;
    // The folder without the file comes first, so the search has to go on past a miss instead of
    // ending there.
    config.folders = {empty.path().toStdString(), holder.path().toStdString()};
    EXPECT_EQ(chooseNativeLibraryPath(config), file.fileName().toStdString());
    config.folders = {empty.path().toStdString()};
    // With no folder holding the file, the answer is the plain file name with no folder in front.
    EXPECT_EQ(chooseNativeLibraryPath(config), "libtambrel_native.so");
}

class NativeBridgeTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every TEST_F has its own library
    // handle, bridge and router, and its port count starts from zero.
    NativeBridge m_bridge{openRealLibrary()};
};

// The thread on which the coroutine went on after the library's answer.
template <typename T>
QCoro::Task<std::pair<T, QThread*>> withThread(QCoro::Task<T> task) {
    // The thread has to be read after this co_await: only the code below it runs where the answer
    // resumed the coroutine. The value is moved out first so that both can be returned as a pair.
    T value = co_await std::move(task);
    co_return std::pair<T, QThread*>{std::move(value), QThread::currentThread()};
}

TEST_F(NativeBridgeTest, CryptoOperationsBothWays) {
    const auto sha = crypto::sha256(base::as_bytes("abc"));
    const base::Bytes expected(sha.begin(), sha.end());
    auto [value, thread] =
        runTask(withThread(m_bridge.nativeCryptoOp(CryptoOp::Sha256, bytesOf("abc"), {}, 0, true)));
    EXPECT_EQ(value, expected);
    // An answer has to resume its caller on the application's thread, since the users of the
    // bridge keep their state there without locks.
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(m_bridge.nativeCryptoOpSync(CryptoOp::Sha256, bytesOf("abc"), {}, 0, true), expected);
    // The asynchronous call must have closed its port once it was answered, and the synchronous
    // one must not have left one open.
    EXPECT_EQ(m_bridge.router().openPorts(), 0u);

    // The cast sends an operation code the library does not know. A try block is used instead of
    // EXPECT_THROW because the reason inside the exception is compared too, and ADD_FAILURE
    // catches the case where nothing is thrown.
    try {
        (void)runTask(m_bridge.nativeCryptoOp(static_cast<CryptoOp>(200), {}, {}, 0, true));
        ADD_FAILURE() << "no error";
    } catch (const NativeCallException& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("unknown crypto operation"));
    }
    // A chunk holds at most 1024 bytes, so 1025 is the smallest input that is too long. A failure
    // of a synchronous call has the same exception type as that of an asynchronous one.
    EXPECT_THROW(
        (void)m_bridge.nativeCryptoOpSync(CryptoOp::ChunkLabel, base::Bytes(1025, 0), {}, 0, true),
        NativeCallException);
}

TEST_F(NativeBridgeTest, SignAndVerifyBatches) {
    const base::SecretBytes seed(base::Bytes(32, 0x44));
    const base::Bytes messages = bytesOf("onetwothree");
    // Messages travel joined together without separators, and the lengths cut them apart: 3, 3 and
    // 5 split the 11 bytes into "one", "two" and "three".
    const std::vector<uint32_t> lengths = {3, 3, 5};
    base::Bytes signatures = runTask(m_bridge.nativeSignBatch(seed, messages, lengths));
    ASSERT_EQ(signatures.size(), 3u * 64);
    const auto key = *crypto::ed25519_public_key(seed.view());
    base::Bytes keys;
    // The batch wants one 32-byte key for each message even when the signer is the same, so the
    // key is repeated to 96 bytes.
    for (int i = 0; i < 3; ++i) keys.insert(keys.end(), key.begin(), key.end());
    // Byte 64 * 2 + 5 = 133 lies in the third signature (bytes 128 to 191). Changing one bit there
    // must turn only the third verdict false and leave the first two true.
    signatures[64 * 2 + 5] ^= 4;
    auto [verdicts, thread] =
        runTask(withThread(m_bridge.nativeVerifyBatch(messages, lengths, signatures, keys)));
    EXPECT_EQ(verdicts, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());

    // A batch of one (what the single-signature hook sends) gives exactly one verdict.
    const auto one = runTask(m_bridge.nativeVerifyBatch(
        bytesOf("one"), {3}, base::Bytes(signatures.begin(), signatures.begin() + 64),
        base::Bytes(key.begin(), key.end())));
    EXPECT_EQ(one, std::vector<bool>{true});

    // The batch itself is empty, so the 31-byte seed is the only thing to object to. The whole
    // text is compared, which shows that the message arrives with nothing added to it.
    const std::string error =
        errorOf([&] { (void)runTask(m_bridge.nativeSignBatch(base::SecretBytes(31), {}, {})); });
    EXPECT_EQ(error, "seed must be 32 bytes (got 31)");
}

TEST_F(NativeBridgeTest, BatchDigests) {
    // An empty batch is a valid call and gives an empty list, not an error.
    EXPECT_EQ(runTask(m_bridge.nativeDigestBatch({})), std::vector<base::Bytes>{});
    // The items cover a short input, an empty one, which still gets a digest, and one of several
    // chunks: 5000 bytes are four chunks of 1024 and a rest of 904. The digests must come back in
    // the order of the items.
    const std::vector<base::Bytes> items = {bytesOf("a"), {}, base::Bytes(5000, 9)};
    auto [digests, thread] = runTask(withThread(m_bridge.nativeDigestBatch(items)));
    ASSERT_EQ(digests.size(), 3u);
    for (size_t i = 0; i < items.size(); ++i) {
        const auto d = william3::william3_digest(items[i]);
        EXPECT_EQ(digests[i], base::Bytes(d.begin(), d.end())) << i;
    }
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
}

// The LAN server through the bridge: no server at first, then one that is started without
// announcing itself (nothing leaves this machine), answers its status and stops.
TEST_F(NativeBridgeTest, LanServerStartsAnswersItsStatusAndStops) {
    EXPECT_EQ(m_bridge.nativeLanServerStatus(), std::nullopt);
    runTask(m_bridge.nativeStopLanServer());  // stopping nothing is fine

    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    // The server is asked for a port found free by a probe. Another test running beside this
    // one may take it before the server binds it, so a taken port is tried again with another.
    uint16_t port = 0;
    std::optional<LanServerInfo> started;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        QTcpServer probe;
        // Port 0 lets the system pick a free port, which serverPort then reports.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = static_cast<uint16_t>(probe.serverPort());
        // The probe has to let go of the port before the server asks for it, or the test itself
        // would be the one holding it.
        probe.close();
        try {
            started = runTask(m_bridge.nativeStartLanServer(
                {store.path().toStdString(), port, "Test device", /*advertise=*/false}));
        } catch (const std::exception& e) {
            // Only a message that says the port is in use leads to another attempt. Any other
            // failure is thrown on with its type unchanged, so the retries cannot hide it.
            if (std::string_view(e.what()).find("in use") == std::string_view::npos) throw;
        }
    }
    // Five taken ports in a row end the test here, before the empty optional is dereferenced
    // below.
    ASSERT_TRUE(started.has_value());
    const LanServerInfo& info = *started;
    EXPECT_EQ(info.port, port);
    EXPECT_EQ(info.deviceName, "Test device");
    // 64 hex digits stand for a key of 32 bytes.
    EXPECT_EQ(info.publicKeyHex.size(), 64u);
    const auto status = m_bridge.nativeLanServerStatus();
    ASSERT_TRUE(status.has_value());
    // The status has to describe the server that was started, so its key is compared with the one
    // the start returned.
    EXPECT_EQ(status->publicKeyHex, info.publicKeyHex);
    runTask(m_bridge.nativeStopLanServer());
    EXPECT_EQ(m_bridge.nativeLanServerStatus(), std::nullopt);
}

TEST_F(NativeBridgeTest, BadArgumentsArePanics) {
    NativeCallFrame<base::Bytes> frame;
    frame.functionId = FunctionId::CryptoOp;
    frame.encodeArguments = [](NativeArgumentWriter& w) {
        // The first five values are the operation, data, key, parameter and flag in the order the
        // library reads them. The extra byte remains after the last one, and the library must
        // report that as a panic instead of ignoring it. The frame is built by hand because the
        // typed calls cannot produce such arguments.
        w.u8(TAMBREL_OP_SHA256).bytes({}).bytes({}).u64(0).boolean(true).u8(0);  // one too many
    };
    frame.decodeSuccess = [](NativeResultReader& r) { return r.bytes(); };
    EXPECT_THROW((void)runTask(m_bridge.callAsync(frame)), NativePanicException);
    // Both crypto functions take the same arguments, so changing the function id is enough to send
    // the same bad bytes down the synchronous path.
    frame.functionId = FunctionId::CryptoOpSync;
    EXPECT_THROW((void)m_bridge.callSync(frame), NativePanicException);
}

TEST_F(NativeBridgeTest, NegativeSyncLengthIsRefusedAndTheBufferReleased) {
    const auto& exports = m_bridge.library().exports();
    // The buffer is a real one from the library's own allocator, so that takeSyncResult has
    // something valid to give back; only the length is wrong.
    TambrelSyncResult bogus{exports.bufferNew(8), -1};
    NativeCallFrame<base::Bytes> frame;
    frame.decodeSuccess = [](NativeResultReader& r) { return r.bytes(); };
    EXPECT_EQ(errorOf([&] { (void)m_bridge.takeSyncResult(bogus, frame); }),
              "length must be in the range [0, 4611686018427387903].");
}

TEST_F(NativeBridgeTest, EncodingFailuresOfSyncCallsPassThrough) {
    NativeCallFrame<base::Bytes> frame;
    frame.functionId = FunctionId::CryptoOpSync;
    frame.encodeArguments = [](NativeArgumentWriter&) { throw std::runtime_error("boom"); };
    // An ordinary exception from the encoder reaches the caller with a prefix before its text,
    // while the ArgumentError below keeps its own type. Both are thrown while the arguments are
    // still being written, before a call could be made with them.
    EXPECT_EQ(errorOf([&] { (void)m_bridge.callSync(frame); }), "EXECUTE_SYNC_ABORT boom");
    frame.encodeArguments = [](NativeArgumentWriter&) { throw ArgumentError("too long"); };
    EXPECT_THROW((void)m_bridge.callSync(frame), ArgumentError);
}

// Lowest byte first, as the receiver commands expect: 1025 is 0x0401 and becomes 01 04 followed by
// six zero bytes.
base::Bytes le64(uint64_t v) {
    base::Bytes out(8);
    for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// Reads at most eight bytes and takes missing ones as zero, so an empty answer gives 0. Each byte
// is widened before the shift because a shift by 32 or more would not fit an int. Eight bytes of
// 0xFF give the largest uint64_t.
uint64_t readLe64(const base::Bytes& b) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < b.size(); ++i) v |= uint64_t{b[i]} << (8 * i);
    return v;
}

// A receiver of the library from open to close, asynchronously and on the calling thread: the
// payload it hands over is the one fed, whole and as often as it is taken, for payloads of one
// byte, one chunk, one byte past a chunk and many chunks, fed in slices of several sizes.
TEST_F(NativeBridgeTest, ReceiversHandOverWhatVerified) {
    struct Case {
        size_t length;
        uint64_t chunksPerFeed;
    };
    // The lengths sit on both sides of the chunk border: 1024 bytes are one chunk and 1025 are
    // two. The long payload has 301 chunks, so feeds of 64 need five rounds (four full ones and
    // one of 45), while a feed of 301 does it in one.
    const Case cases[] = {
        {1, 1}, {1024, 1}, {1025, 1}, {300 * 1024 + 17, 64}, {300 * 1024 + 17, 301}};
    for (const bool async : {true, false}) {
        // Hides the choice between the two call paths, so the same steps run on both. The number
        // passed along is the payload length when a receiver is opened and the receiver's id in
        // every later step.
        auto run = [&](CryptoOp op, base::Bytes data, uint64_t parameter) {
            if (async)
                return runTask(m_bridge.nativeCryptoOp(op, std::move(data), {}, parameter, false));
            return m_bridge.nativeCryptoOpSync(op, data, {}, parameter, false);
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (async ? "async " : "sync ") << c.length
                                              << " bytes, " << c.chunksPerFeed << " chunks a feed");
            base::Bytes payload(c.length);
            // 253 does not divide 1024, so the pattern shifts from chunk to chunk: chunk 0 starts
            // with 0 and chunk 1 with 1024 % 253 = 12. Chunks put in the wrong order would
            // therefore change the payload.
            for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 253);
            const auto digest = william3::william3_digest(payload);
            const uint64_t chunks = bab::chunk_count_for_length(c.length);
            const uint64_t id = readLe64(
                run(CryptoOp::ReceiverOpen, base::Bytes(digest.begin(), digest.end()), c.length));
            uint64_t frontier = 0;
            base::Bytes answer;
            // The library's answer says where the next slice starts. After the last chunk it is
            // the largest uint64_t, which is above any chunk count here and ends the loop.
            while (frontier < chunks) {
                // A feed command is the number of its first chunk in eight little-endian bytes,
                // followed by the stream, the same layout NativePayloadVerifier::append builds.
                base::Bytes command = le64(frontier);
                const base::Bytes stream =
                    bab::encode_bab_slice_stream(payload, frontier, c.chunksPerFeed,
                                                 bab::bab_resume_parameters(chunks, frontier));
                command.insert(command.end(), stream.begin(), stream.end());
                answer = run(CryptoOp::ReceiverFeed, std::move(command), id);
                frontier = readLe64(answer);
            }
            // All ones is the mark of a complete payload, not a chunk number.
            EXPECT_EQ(answer, base::Bytes(8, 0xFF));
            EXPECT_EQ(run(CryptoOp::ReceiverTake, {}, id), payload);
            EXPECT_EQ(run(CryptoOp::ReceiverTake, {}, id), payload);
            EXPECT_EQ(run(CryptoOp::ReceiverClose, {}, id), base::Bytes{});
        }
    }
    EXPECT_EQ(m_bridge.router().openPorts(), 0u);
}

// A corrupted chunk in the middle fails its feed with the library's error, and nothing can be
// taken after it.
TEST_F(NativeBridgeTest, AReceiverFedACorruptedChunkHandsNothingOver) {
    base::Bytes payload(20 * 1024 + 5);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 241);
    const auto digest = william3::william3_digest(payload);
    const uint64_t chunks = bab::chunk_count_for_length(payload.size());
    const uint64_t id = readLe64(runTask(
        m_bridge.nativeCryptoOp(CryptoOp::ReceiverOpen, base::Bytes(digest.begin(), digest.end()),
                                {}, payload.size(), false)));
    base::Bytes corrupted = payload;
    // The byte is number 3 of chunk 9, out of 21 chunks. The digest was taken and the receiver
    // opened before the change, so the stream encoded from this copy no longer fits the digest the
    // receiver checks against.
    corrupted[9 * 1024 + 3] ^= 0x01;
    base::Bytes command = le64(0);
    const base::Bytes stream =
        bab::encode_bab_slice_stream(corrupted, 0, chunks, bab::bab_resume_parameters(chunks, 0));
    command.insert(command.end(), stream.begin(), stream.end());
    const std::string fed = errorOf([&] {
        (void)runTask(m_bridge.nativeCryptoOp(CryptoOp::ReceiverFeed, command, {}, id, false));
    });
    // Only the start of the message is fixed here; the detail after it is left open.
    EXPECT_NE(fed.find("Bab verification failed: "), std::string::npos) << fed;
    // Taking must fail even though the chunks before the corrupted one were good. The receiver
    // still exists after both failures and has to be closed.
    EXPECT_EQ(errorOf([&] {
                  (void)runTask(m_bridge.nativeCryptoOp(CryptoOp::ReceiverTake, {}, {}, id, false));
              }),
              "payload is incomplete");
    (void)runTask(m_bridge.nativeCryptoOp(CryptoOp::ReceiverClose, {}, {}, id, false));
}

// A byte string taken out of its result message answers exactly as the ordinary decoding: the
// same value, the same errors for messages of any other shape.
TEST(NativeResultTest, ByteStringsTakenOutOfTheMessageDecodeAsCopies) {
    // The first byte is the kind of message and the next four are the length, lowest byte first:
    // 0, 0, 1, 0 is 1 * 65536.
    base::Bytes large = {0, 0, 0, 1, 0};  // Success, 65536 bytes
    for (int i = 0; i < 65536; ++i) large.push_back(static_cast<uint8_t>(i * 3));
    // The broken shapes each miss in one way: the trailing byte has a length of 1 before two
    // bytes, the short value a length of 4 before two, and the cut length has two of its four
    // length bytes.
    const std::vector<std::pair<const char*, base::Bytes>> messages = {
        {"value", {0, 3, 0, 0, 0, 'a', 'b', 'c'}},
        {"empty value", {0, 0, 0, 0, 0}},
        {"large value", large},
        {"trailing byte", {0, 1, 0, 0, 0, 'a', 'b'}},
        {"short value", {0, 4, 0, 0, 0, 'a', 'b'}},
        {"cut length", {0, 1, 0}},
        {"action only", {0}},
        {"empty message", {}},
        {"error", {1, 2, 0, 0, 0, 'n', 'o'}},
        {"panic", {3, 1, 0, 0, 0, 'x'}},
        {"stream closed", {2}},
    };
    NativeCallFrame<base::Bytes> frame;
    frame.decodeSuccess = [](NativeResultReader& r) { return r.bytes(); };
    frame.bytesValue = true;
    for (const auto& [name, message] : messages) {
        // Both optionals stay empty when their decoding throws, so comparing them together with
        // the error texts covers success and failure alike.
        std::optional<base::Bytes> copied;
        const std::string copyError = errorOf([&] { copied = decodeNativeResult(message, frame); });
        std::optional<base::Bytes> taken;
        const std::string takeError =
            errorOf([&] { taken = detail::takeBytesResult(message, frame); });
        EXPECT_EQ(takeError, copyError) << name;
        EXPECT_EQ(taken, copied) << name;
    }
}

// A port opened for a bare value gets just the byte string of a success that carries exactly
// one, and every other message whole; a port opened without gets every message whole. Either way
// the value a caller decodes from it is the one the whole message gives.
TEST(NativeReplyRouterTest, BareValuesLeaveOnlyTheirFrameOut) {
    base::Bytes large = {0, 0, 0, 4, 0};  // Success, 262144 bytes
    for (int i = 0; i < (1 << 18); ++i) large.push_back(static_cast<uint8_t>(i * 7 + 1));
    struct Case {
        const char* name;
        base::Bytes message;
        bool bare;  // what a bare port receives: the value alone
    };
    // The error shaped as a value has the same layout as an empty value except for its first byte,
    // so the router has to look at the kind of message as well as the length before it strips
    // anything.
    const std::vector<Case> cases = {
        {"value", {0, 3, 0, 0, 0, 'a', 'b', 'c'}, true},
        {"empty value", {0, 0, 0, 0, 0}, true},
        {"large value", large, true},
        {"trailing byte", {0, 1, 0, 0, 0, 'a', 'b'}, false},
        {"short value", {0, 4, 0, 0, 0, 'a', 'b'}, false},
        {"cut length", {0, 1, 0}, false},
        {"action only", {0}, false},
        {"error", {1, 2, 0, 0, 0, 'n', 'o'}, false},
        {"error shaped as a value", {1, 0, 0, 0, 0}, false},
        {"panic", {3, 1, 0, 0, 0, 'x'}, false},
        {"stream closed", {2}, false},
    };
    NativeCallFrame<base::Bytes> frame;
    frame.decodeSuccess = [](NativeResultReader& r) { return r.bytes(); };
    frame.bytesValue = true;
    auto library = openRealLibrary();
    // The router works with the library's exports, so it is declared after the library and is
    // destroyed before it.
    NativeReplyRouter router(library->exports());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool barePort : {false, true}) {
            auto open = router.openPort(barePort);
            // The test plays the library's part and calls the reply callback directly, with the
            // router as its context. A result of 1 means that the port took the message.
            ASSERT_EQ(NativeReplyRouter::onReply(open.port, c.message.data(),
                                                 static_cast<int32_t>(c.message.size()), &router),
                      1);
            // The reply is completed through the event loop, so waiting events have to run before
            // the future is checked.
            tambrel::testing::drainEvents();
            ASSERT_TRUE(open.reply.isFinished());
            // takeResult moves the message out and leaves the future invalid, so it is called once
            // and the result is kept.
            const NativeReplyMessage got = open.reply.takeResult();
            const bool expectBare = barePort && c.bare;
            EXPECT_EQ(got.bareValue, expectBare) << "bare port " << barePort;
            if (expectBare) {
                EXPECT_EQ(got.bytes, decodeNativeResult(base::ByteView(c.message), frame));
            } else {
                EXPECT_EQ(got.bytes, c.message) << "bare port " << barePort;
            }
        }
    }
    EXPECT_EQ(router.openPorts(), 0u);
}

TEST(NativeReplyRouterTest, MessagesForPortsNobodyWaitsOnAreRefused) {
    auto library = openRealLibrary();
    NativeReplyRouter router(library->exports());
    const uint8_t message[] = {0};
    // No port with this number was opened, and 0 tells the sender that nobody took the message.
    EXPECT_EQ(NativeReplyRouter::onReply(12345, message, 1, &router), 0);
    auto open = router.openPort();
    EXPECT_EQ(NativeReplyRouter::onReply(open.port, message, 1, &router), 1);
    tambrel::testing::drainEvents();
    EXPECT_TRUE(open.reply.isFinished());
    // The port is answered: a second message is refused.
    EXPECT_EQ(NativeReplyRouter::onReply(open.port, message, 1, &router), 0);
}

TEST(NativeReplyRouterTest, ALateResultForAnEarlierRouterFindsNoPort) {
    auto library = openRealLibrary();
    int64_t earlierPort = 0;
    {
        NativeReplyRouter earlier(library->exports());
        // Only the number outlives the inner block; the router that gave it out is destroyed at
        // the closing brace.
        earlierPort = earlier.openPort().port;
    }
    NativeReplyRouter later(library->exports());
    auto open = later.openPort();
    // Port numbers must not start over with each router, or a late result for the earlier one
    // would land in a call of the later one.
    EXPECT_NE(open.port, earlierPort);
    const uint8_t message[] = {0};
    EXPECT_EQ(NativeReplyRouter::onReply(earlierPort, message, 1, &later), 0);
    EXPECT_EQ(later.openPorts(), 1u);
}

// Two bridges over the library at once (its reply callback is one for the process): each gets
// its own results, and closing one leaves the other's calls and results alone.
TEST(NativeReplyRouterTest, TwoBridgesAtOnceEachGetTheirOwnResults) {
    auto first = std::make_unique<NativeBridge>(openRealLibrary());
    NativeBridge second(openRealLibrary());
    const base::Bytes a(3000, 1);
    const base::Bytes b(5000, 2);
    // Both calls are under way before either is awaited, and they are awaited in reverse order, so
    // a result matched by arrival instead of by port would show up as a wrong digest.
    auto fromFirst = first->nativeDigestBatch({a});
    auto fromSecond = second.nativeDigestBatch({b});
    const auto da = william3::william3_digest(a);
    const auto db = william3::william3_digest(b);
    EXPECT_EQ(runTask(std::move(fromSecond)),
              std::vector<base::Bytes>{base::Bytes(db.begin(), db.end())});
    EXPECT_EQ(runTask(std::move(fromFirst)),
              std::vector<base::Bytes>{base::Bytes(da.begin(), da.end())});

    // This call starts before the first bridge closes and is awaited after it, so the close
    // happens while the call is open.
    auto pending = second.nativeDigestBatch({b});
    first.reset();
    EXPECT_EQ(runTask(std::move(pending)),
              std::vector<base::Bytes>{base::Bytes(db.begin(), db.end())});
    EXPECT_EQ(second.router().openPorts(), 0u);
}

TEST(NativeReplyRouterTest, ClosingTheBridgeFailsCallsStillOpen) {
    auto bridge = std::make_unique<NativeBridge>(openRealLibrary());
    // One mebibyte gives the library some work to do, and the bridge is closed before the event
    // loop has run to deliver a result.
    auto pending = bridge->nativeDigestBatch({base::Bytes(1 << 20, 1)});
    bridge.reset();  // whatever the library posts now finds no callback or no router
    EXPECT_THROW((void)runTask(std::move(pending)), StateError);
    tambrel::testing::drainEvents();
}

// The application's end leaves no job of the library running: a bridge that closes waits out
// the jobs of its calls (their callers are failed), and the program's last step waits out those
// of a bridge still open (their callers get their results).
TEST(NativeReplyRouterTest, TheEndWaitsOutTheLibrarysJobs) {
    for (const bool closeBridge : {true, false}) {
        SCOPED_TRACE(closeBridge ? "the bridge closes" : "the program ends");
        auto bridge = std::make_unique<NativeBridge>(openRealLibrary());
        std::vector<QCoro::Task<std::vector<base::Bytes>>> pending;
        for (int i = 0; i < 4; ++i) {
            // Four jobs of 16 MiB each are large enough to keep the library busy when the wait
            // below begins.
            pending.push_back(bridge->nativeDigestBatch({base::Bytes(16 << 20, uint8_t(i))}));
        }
        if (closeBridge) {
            bridge.reset();
        } else {
            awaitNativeCallsAtExit();
        }
        // The count covers the whole process and is read before any task is run, so it shows that
        // the close or the exit step did the waiting, not runTask.
        EXPECT_EQ(NativeReplyRouter::callsInFlight(), 0u);
        for (auto& call : pending) {
            if (closeBridge) {
                EXPECT_THROW((void)runTask(std::move(call)), StateError);
            } else {
                EXPECT_EQ(runTask(std::move(call)).size(), 1u);
            }
        }
        tambrel::testing::drainEvents();
    }
}

}  // namespace
}  // namespace tambrel::bridge
