/*
 * Drives a whole bridge context through its two dispatchers with hand-encoded argument buffers and
 * checks the reply bytes that come back. A synchronous call returns its buffer directly. An
 * asynchronous one is sent under a fresh port number, and the context's poster copies the reply
 * into a map by port, where the test thread waits for it. That map is shared with the context's
 * threads and guarded by one mutex. The receiver tests open a receiver first, take its id from the
 * reply and pass that id in the later feed, take and close commands.
 */
#include "api/bridge_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/bridge_codec.h"
#include "api/bridge_context.h"
#include "bab/bab_geometry.h"
#include "bab/slice_stream_encoder.h"
#include "bab/verifiable_stream.h"
#include "base/coding.h"
#include "crypto/ed25519.h"
#include "crypto/sha2.h"
#include "lurren_embed/embedded_server.h"
#include "lurren_embed/private_network_test_util.h"
#include "tambrel_native/bridge_ids.h"
#include "william3/william3.h"

namespace tambrel::api {
namespace {

using native_api::CryptoOp;
using native_api::FunctionId;

// Text that does not parse as hex is recorded as a test failure, but the helper still returns, so
// the caller goes on with whatever was decoded.
base::Bytes hex(std::string_view text) {
    base::Bytes out;
    EXPECT_TRUE(base::from_hex(text, out));
    return out;
}

// Argument encoding for the tests, independent of the library's writer.
class Args {
public:
    // Each writer returns the object itself, so that one call's arguments can be chained in the
    // order the decoder reads them.
    Args& u8(uint8_t v) {
        m_out.push_back(v);
        return *this;
    }
    Args& u16(uint16_t v) {
        base::put_fixed16_le(m_out, v);
        return *this;
    }
    Args& u32(uint32_t v) {
        base::put_fixed32_le(m_out, v);
        return *this;
    }
    Args& u64(uint64_t v) {
        base::put_fixed64_le(m_out, v);
        return *this;
    }
    // A four-byte little-endian length, then the data: "abc" becomes 03 00 00 00 61 62 63.
    Args& bytes(base::ByteView v) {
        u32(static_cast<uint32_t>(v.size()));
        m_out.insert(m_out.end(), v.begin(), v.end());
        return *this;
    }
    // Does not check the encoding, which lets a test send invalid UTF-8 where the bridge expects a
    // string.
    Args& text(std::string_view v) { return bytes(base::as_bytes(v)); }
    Args& raw(base::ByteView v) {
        m_out.insert(m_out.end(), v.begin(), v.end());
        return *this;
    }
    [[nodiscard]] const base::Bytes& data() const { return m_out; }

private:
    base::Bytes m_out;
};

// Writes the fields in the order the crypto decoder reads them: operation, `a`, `b`, `g`, `h`.
// With "abc" as `a` and an empty `b` that makes 1 + 4 + 3 + 4 + 8 + 1 = 21 bytes, the figure the
// data length faults below rely on.
Args crypto_args(CryptoOp op, base::ByteView a, base::ByteView b = {}, uint64_t g = 0,
                 uint8_t h = 0) {
    return Args().u8(static_cast<uint8_t>(op)).bytes(a).bytes(b).u64(g).u8(h);
}

// The hex of a whole message result: code 1 builds an Error, any other value a Panic. It comes
// from the library's own result builders, unlike the arguments.
std::string text_result(uint8_t code, std::string_view text) {
    return base::to_hex(code == 1 ? error_result(text) : panic_result(text));
}

// Gives each test its own context with real threads, and keeps every reply it posts.
class BridgeDispatcherTest : public ::testing::Test {
protected:
    // A buffer as the app hands it over: `slack` spare bytes after the data.
    static ArgumentBuffer buffer(const base::Bytes& data, size_t slack = 0) {
        // The slack counts toward the buffer's size but not toward the data length passed with the
        // call. The spare bytes are not written here.
        const auto size = static_cast<int32_t>(data.size() + slack);
        uint8_t* p = allocate_buffer(size);
        std::copy(data.begin(), data.end(), p);
        return ArgumentBuffer(p, size);
    }

    // A `dataLength` of -1 stands for the encoded size; a value from 0 up is passed on as it is,
    // so that a test can state a wrong length.
    base::Bytes call_sync(FunctionId id, const Args& args, int32_t dataLength = -1,
                          size_t slack = 0) {
        return call_sync_on(m_dispatcher, id, args, dataLength, slack);
    }
    static base::Bytes call_sync_on(BridgeDispatcher& dispatcher, FunctionId id, const Args& args,
                                    int32_t dataLength = -1, size_t slack = 0) {
        // Taken from the encoded arguments, not from the buffer, so slack never changes the stated
        // length.
        const int32_t used =
            dataLength >= 0 ? dataLength : static_cast<int32_t>(args.data().size());
        return dispatcher.dispatch_sync(static_cast<int32_t>(id), buffer(args.data(), slack), used);
    }

    base::Bytes call_async(FunctionId id, const Args& args, int32_t dataLength = -1) {
        return call_async_on(m_dispatcher, id, args, dataLength);
    }
    // The dispatcher may belong to a second context: both contexts post into this fixture's map,
    // and the shared port counter keeps their replies apart.
    base::Bytes call_async_on(BridgeDispatcher& dispatcher, FunctionId id, const Args& args,
                              int32_t dataLength = -1) {
        const int64_t port = m_nextPort++;
        const int32_t used =
            dataLength >= 0 ? dataLength : static_cast<int32_t>(args.data().size());
        dispatcher.dispatch_primary(static_cast<int32_t>(id), port, buffer(args.data()), used);
        return await_reply(port);
    }

    // Returns the first reply for the port and leaves it in the map, so that a test can still
    // count the replies afterwards.
    base::Bytes await_reply(int64_t port) {
        std::unique_lock lock(m_mutex);
        // The condition is checked before the first sleep, so a reply that came before the wait
        // began is found as well. Looking up a new port inserts an empty list, which is why the
        // lock has to be held here. There is no time limit: a call that never answers blocks the
        // test.
        m_arrived.wait(lock, [&] { return !m_replies[port].empty(); });
        return m_replies[port].front();
    }

    // Guards `m_replies`, which the posting threads write while the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    // A list for each port instead of a single buffer, so that a second reply to one call would
    // show up and not overwrite the first.
    std::map<int64_t, std::vector<base::Bytes>> m_replies;
    // Touched by the test thread alone, hence outside the mutex.
    int64_t m_nextPort = 1;

    // A LAN host on loopback only: its server binds 127.0.0.1 on a system port, its browses
    // use the loopback interface and a multicast port of their own.
    static lurren_embed::EmbeddedServerOptions lan_options() {
        lurren_embed::EmbeddedServerOptions options;
        options.bindAddress = "127.0.0.1";
        // Port 0 lets the system pick a free port, so a test has to read the real one from the
        // start result.
        options.defaultPort = 0;
        options.ioThreads = 2;
        options.blockingThreads = 2;
        // Lists no addresses of the machine. The start test expects a single URL, the one on
        // 127.0.0.1.
        options.listAddresses = [] {
            return base::Result<std::vector<lurren_embed::Ipv4>>(std::vector<lurren_embed::Ipv4>{});
        };
        options.mdns.interfaces = {0x7F000001};
        options.mdns.port = lurren_embed::testing::detail::free_udp_port();
        return options;
    }

    static BridgeContextOptions context_options() {
        BridgeContextOptions options;
        // Few threads on purpose of size only: the ten overlapping calls of the last test
        // outnumber them, so jobs have to queue.
        options.poolThreads = 2;
        options.runtimeThreads = 1;
        options.lan = lan_options();
        return options;
    }

    // A context whose results reach this fixture, by port (ports are never reused).
    std::unique_ptr<BridgeContext> make_context() {
        return std::make_unique<BridgeContext>(
            [this](int64_t port, base::ByteView result) {
                {
                    // The lock covers only the copy into the map and is released before the
                    // waiters are woken, so they do not wake just to block on it.
                    std::lock_guard lock(m_mutex);
                    // Copies the bytes, because the view is valid only during this call: a taken
                    // payload lies in its receiver's memory, which a later command may free.
                    m_replies[port].emplace_back(result.begin(), result.end());
                }
                // Wakes every waiter; each one checks its own port again.
                m_arrived.notify_all();
            },
            context_options());
    }

    // Declared after the mutex, the condition variable and the map. Members are destroyed in
    // reverse order, so the context goes first, while everything its poster writes to still
    // exists. Moving it above them would break that.
    std::unique_ptr<BridgeContext> m_context = make_context();
    // Bound to the context made just above, so it has to stay below `m_context`.
    BridgeDispatcher& m_dispatcher = m_context->dispatcher();
};

// Compares complete buffers, so that a wrong code, count, length or stray byte fails the test.
TEST_F(BridgeDispatcherTest, WholeResultBuffers) {
    const auto abc = base::as_bytes("abc");
    // The expected digests come from the library's own functions: the test is about how the bridge
    // frames a result, not about the hash values.
    const auto sha = crypto::sha256(abc);
    const auto digest = william3::william3_digest(abc);
    struct Case {
        const char* name;
        FunctionId id;
        Args args;
        std::string expectedHex;
    };
    // A bytes result is the code, a four-byte little-endian length and the data, so 0020000000 is
    // Success followed by 32 bytes. A list has its count in front: one digest gives 00, then
    // 01000000, then 20000000 and the 32 bytes, 41 in all. The status result has one flag byte
    // after the code, 0 when no server runs, and a stop has the code alone.
    const Case cases[] = {
        {"id 9, empty list", FunctionId::BatchDigest, Args().u32(0), "0000000000"},
        {"id 9, one item", FunctionId::BatchDigest, Args().u32(1).bytes(abc),
         "00"
         "01000000"
         "20000000" +
             base::to_hex(digest)},
        {"id 1, an operation's error", FunctionId::CryptoOp,
         crypto_args(static_cast<CryptoOp>(200), abc), text_result(1, "unknown crypto operation")},
        {"id 1, bytes", FunctionId::CryptoOp, crypto_args(CryptoOp::Sha256, abc),
         "0020000000" + base::to_hex(sha)},
        {"id 2, bytes", FunctionId::CryptoOpSync, crypto_args(CryptoOp::Sha256, abc),
         "0020000000" + base::to_hex(sha)},
        {"id 2, an operation's error", FunctionId::CryptoOpSync,
         crypto_args(CryptoOp::ChunkLabel, base::Bytes(1025, 0)),
         text_result(1, "chunk exceeds 1024 bytes")},
        {"id 7 with no server running", FunctionId::LanServerStatus, Args(), "0000"},
        {"id 8 with no server running", FunctionId::LanServerStop, Args(), "00"},
        {"id 5 for no time at all", FunctionId::LanBrowse, Args().u64(0), "0000000000"},
    };
    for (const auto& c : cases) {
        // Ids 2 and 7 are served by the synchronous dispatcher only; sent to the other one they
        // would come back as Panic results.
        const bool sync = c.id == FunctionId::CryptoOpSync || c.id == FunctionId::LanServerStatus;
        const base::Bytes result = sync ? call_sync(c.id, c.args) : call_async(c.id, c.args);
        EXPECT_EQ(base::to_hex(result), c.expectedHex) << c.name;
    }
}

// A malformed call still gets its one answer: a Panic whose text says what was wrong.
TEST_F(BridgeDispatcherTest, FaultsArePanicResults) {
    const auto abc = base::as_bytes("abc");
    struct Case {
        const char* name;
        FunctionId id;
        Args args;
        int32_t dataLength;  // -1: the encoded size
        const char* textStart;
        bool sync = false;  // through the synchronous dispatcher
    };
    // Lengths and counts are read as signed numbers: 0xFFFFFFFF is -1 and 0xFFFFFFFE is -2. A data
    // length has to match the bytes read exactly: one extra byte after the 21 of a crypto call
    // ends the reading at 21 while the length says 22. In the UTF-8 case C3 opens a two-byte
    // character, but 28 cannot continue one.
    const Case cases[] = {
        {"id 5 with a data length of 7", FunctionId::LanBrowse, Args().u64(3000), 7,
         "the arguments end at byte 8 but the data length is 7"},
        {"id 1 with one extra byte", FunctionId::CryptoOp, crypto_args(CryptoOp::Sha256, abc).u8(0),
         -1, "the arguments end at byte 21 but the data length is 22"},
        {"id 7 with a data length of 1", FunctionId::LanServerStatus, Args().u8(0), 1,
         "the arguments end at byte 0 but the data length is 1", true},
        {"id 2 with a byte length of -1", FunctionId::CryptoOpSync,
         Args().u8(static_cast<uint8_t>(CryptoOp::Sha256)).u32(0xFFFFFFFFu), -1,
         "negative length -1", true},
        {"id 6 with invalid UTF-8", FunctionId::LanServerStart,
         Args().text("\xC3\x28").u16(0).text("Me").u8(1), -1, "invalid UTF-8"},
        {"id 3 with a negative count", FunctionId::Ed25519BatchSign,
         Args().bytes(base::Bytes(32, 1)).bytes({}).u32(0xFFFFFFFEu), -1, "negative count -2"},
        {"an id the dispatcher does not serve", static_cast<FunctionId>(42), Args(), -1,
         "function id 42"},
        {"a synchronous id at the asynchronous export", FunctionId::CryptoOpSync,
         crypto_args(CryptoOp::Sha256, abc), -1,
         "function id 2 is not served by the asynchronous dispatcher"},
    };
    for (const auto& c : cases) {
        const base::Bytes result =
            c.sync ? call_sync(c.id, c.args, c.dataLength) : call_async(c.id, c.args, c.dataLength);
        // Stops here on an empty result, since the next lines read its first byte and the bytes
        // after it.
        ASSERT_FALSE(result.empty()) << c.name;
        // 3 is the code of a Panic; an operation's own error has code 1.
        EXPECT_EQ(result[0], 3) << c.name;
        // Starts behind the code byte, so that what is left is the message as a length-prefixed
        // string.
        BridgeReader reader(result.data() + 1, result.size() - 1);
        auto text = reader.string();
        ASSERT_TRUE(text.ok()) << c.name;
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix. The rest of the message is not fixed by the test.
        EXPECT_EQ(text->rfind(c.textStart, 0), 0u) << c.name << ": " << *text;
    }
    // Id 1 belongs to the asynchronous dispatcher, so the synchronous one refuses it. In the
    // second call the id is right, but reading ends at byte 21 while the stated length is 100.
    EXPECT_EQ(call_sync(FunctionId::CryptoOp, crypto_args(CryptoOp::Sha256, abc))[0], 3);
    EXPECT_EQ(call_sync(FunctionId::CryptoOpSync, crypto_args(CryptoOp::Sha256, abc), 100)[0],
              3);  // data length beyond the buffer
}

TEST_F(BridgeDispatcherTest, BufferLongerThanTheDataAndAnyNonZeroBool) {
    const base::Bytes chunk(100, 5);
    // The reference result, with `h` sent as 1 and a buffer of exactly the encoded size.
    const base::Bytes asRoot =
        call_sync(FunctionId::CryptoOpSync, crypto_args(CryptoOp::ChunkLabel, chunk, {}, 0, 1));
    // `h` is 2 here, and the buffer has 134 bytes while the data length stays at 118 (1 + 4 + 100
    // + 4 + 8 + 1). Neither may change the result.
    EXPECT_EQ(call_sync(FunctionId::CryptoOpSync,
                        crypto_args(CryptoOp::ChunkLabel, chunk, {}, 0, 2), -1, 16),
              asRoot);
    // With `h` at 0 the label has to differ. Without this check the equality above would also hold
    // if the flag were ignored.
    EXPECT_NE(
        call_sync(FunctionId::CryptoOpSync, crypto_args(CryptoOp::ChunkLabel, chunk, {}, 0, 0)),
        asRoot);
}

TEST_F(BridgeDispatcherTest, SignAndVerifyBatches) {
    const base::Bytes seed(32, 0x5a);
    const base::Bytes messages = hex("0102030405");
    // The lengths are a list: the count 2, then 2 and 3. They split the five message bytes into
    // 0102 and 030405.
    const base::Bytes signed_ = call_async(FunctionId::Ed25519BatchSign,
                                           Args().bytes(seed).bytes(messages).u32(2).u32(2).u32(3));
    // The code, a four-byte length and two signatures of 64 bytes.
    ASSERT_EQ(signed_.size(), 5u + 128);
    ASSERT_EQ(signed_[0], 0);
    // Drops the five bytes of frame, leaving the signatures end to end as the verify call expects
    // them.
    base::Bytes signatures(signed_.begin() + 5, signed_.end());
    // Byte 70 is offset 6 of the second signature, which covers bytes 64 to 127; the first stays
    // intact.
    signatures[70] ^= 0x01;  // spoil the second

    const auto key = *crypto::ed25519_public_key(seed);
    // Verification takes one 32-byte key for each message, so the same key is written twice.
    base::Bytes keys(64);
    std::copy(key.begin(), key.end(), keys.begin());
    std::copy(key.begin(), key.end(), keys.begin() + 32);
    const base::Bytes verified =
        call_async(FunctionId::Ed25519BatchVerify,
                   Args().bytes(messages).u32(2).u32(2).u32(3).bytes(signatures).bytes(keys));
    // Success, two verdicts, the first true and the second false: a bad signature is a verdict of
    // its own and not an error of the batch.
    EXPECT_EQ(base::to_hex(verified),
              "00"
              "02000000"
              "0100");

    // Reading accepts a seed of any length, so the wrong size is reported by the signing itself,
    // as an Error and not as a Panic.
    EXPECT_EQ(base::to_hex(call_async(FunctionId::Ed25519BatchSign,
                                      Args().bytes(base::Bytes(31, 1)).bytes({}).u32(0))),
              text_result(1, "seed must be 32 bytes (got 31)"));
}

TEST_F(BridgeDispatcherTest, LanServerStartStatusStop) {
    // An array and not a pointer to the literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/tambrel-bridge-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;

    // The name is sent with spaces around it and expected back as "Me" below.
    const base::Bytes started =
        call_async(FunctionId::LanServerStart, Args().text(dir + "/lan").u16(0).text(" Me ").u8(0));
    ASSERT_FALSE(started.empty());
    ASSERT_EQ(started[0], 0) << base::to_hex(started);
    BridgeReader reader(started.data() + 1, started.size() - 1);
    // The reads follow the order in which the server info is written: port, URLs, public key,
    // device name, mDNS flag. Each one moves the reader on, so they cannot be rearranged.
    const uint16_t port = *reader.u16();
    EXPECT_NE(port, 0);
    ASSERT_EQ(*reader.u32(), 1u);
    EXPECT_EQ(*reader.string(), "ws://127.0.0.1:" + std::to_string(port) + "/wtp");
    // 64 hex digits for a 32-byte public key.
    EXPECT_EQ(reader.string()->size(), 64u);
    EXPECT_EQ(*reader.string(), "Me");
    EXPECT_EQ(*reader.u8(), 0);  // no mDNS error
    // Nothing may follow the last field.
    EXPECT_EQ(reader.position(), started.size() - 1);

    // Status: present, then the same fields.
    const base::Bytes status = call_sync(FunctionId::LanServerStatus, Args());
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(base::to_hex(base::ByteView(status).first(2)), "0001");
    EXPECT_EQ(base::ByteView(status).subspan(2).size(), started.size() - 1);
    // The status has a presence byte after its code that the start result lacks, hence the offsets
    // 2 and 1.
    EXPECT_TRUE(std::equal(status.begin() + 2, status.end(), started.begin() + 1));

    // A start with other arguments is an error naming the difference.
    const base::Bytes other = call_async(FunctionId::LanServerStart,
                                         Args().text(dir + "/elsewhere").u16(0).text("Me").u8(0));
    ASSERT_EQ(other[0], 1);

    EXPECT_EQ(base::to_hex(call_async(FunctionId::LanServerStop, Args())), "00");
    EXPECT_EQ(base::to_hex(call_sync(FunctionId::LanServerStatus, Args())), "0000");

    // Cuts the key file in the stopped server's store directory down to five bytes; the next start
    // on that directory has to answer with an Error naming the size.
    std::ofstream(dir + "/lan/server.key", std::ios::binary | std::ios::trunc) << "short";
    EXPECT_EQ(base::to_hex(call_async(FunctionId::LanServerStart,
                                      Args().text(dir + "/lan").u16(0).text("Me").u8(0))),
              text_result(1, "server.key must be exactly 32 bytes, got 5"));
    std::filesystem::remove_all(dir);
}

// Two contexts in one process, as two bridges in one test: the receivers of either crypto path
// and the running server of one are unknown to the other.
TEST_F(BridgeDispatcherTest, TwoContextsShareNoState) {
    // Posts to this fixture as well. As a local it is destroyed before the fixture's mutex and
    // map.
    auto other = make_context();
    BridgeDispatcher& second = other->dispatcher();
    const base::Bytes digest(32, 9);
    auto receiverOf = [](const base::Bytes& opened) {
        EXPECT_EQ(opened.size(), 13u) << base::to_hex(opened);  // Success, length 8, the id
        // The id starts at byte 5, behind the code and the length. A reply of another size yields
        // 0 instead of a read past its end.
        return opened.size() == 13 ? base::decode_fixed64_le(opened.data() + 5) : 0;
    };
    auto take = [](uint64_t receiver) {
        return crypto_args(CryptoOp::ReceiverTake, {}, {}, receiver);
    };
    // No data is ever fed for this digest, so a take in the owning context answers "payload is
    // incomplete". That differs from "unknown receiver" and so shows whether a context knows the
    // id.
    const Args open = crypto_args(CryptoOp::ReceiverOpen, digest, {}, 2000);

    // Through the synchronous export, on this same thread for both.
    const uint64_t direct = receiverOf(call_sync(FunctionId::CryptoOpSync, open));
    EXPECT_EQ(call_sync(FunctionId::CryptoOpSync, take(direct)),
              hex(text_result(1, "payload is incomplete")));
    // Both calls run on one thread, so what keeps the receivers apart has to be the context and
    // not the thread alone.
    EXPECT_EQ(call_sync_on(second, FunctionId::CryptoOpSync, take(direct)),
              hex(text_result(1, "unknown receiver")));

    // Through the crypto workers.
    const uint64_t queued = receiverOf(call_async(FunctionId::CryptoOp, open));
    EXPECT_EQ(call_async(FunctionId::CryptoOp, take(queued)),
              hex(text_result(1, "payload is incomplete")));
    EXPECT_EQ(call_async_on(second, FunctionId::CryptoOp, take(queued)),
              hex(text_result(1, "unknown receiver")));

    // The LAN server.
    char pattern[] = "/tmp/tambrel-bridge-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const base::Bytes started =
        call_async(FunctionId::LanServerStart, Args().text(dir + "/lan").u16(0).text("Me").u8(0));
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started[0], 0) << base::to_hex(started);
    // Four hex digits are two bytes: Success and the presence flag.
    EXPECT_EQ(base::to_hex(call_sync(FunctionId::LanServerStatus, Args())).substr(0, 4), "0001");
    EXPECT_EQ(base::to_hex(call_sync_on(second, FunctionId::LanServerStatus, Args())), "0000");
    EXPECT_EQ(base::to_hex(call_async(FunctionId::LanServerStop, Args())), "00");
    std::filesystem::remove_all(dir);
}

// How a receiver is fed through the dispatchers: the stream in pieces cut at the given chunks,
// one piece (or one chunk) possibly damaged.
struct FeedCase {
    const char* name;
    size_t length;
    std::vector<uint64_t> cuts;  // the chunks each later piece starts at
    bool viaWorker;
    // Counts pieces from 0, where piece 0 starts at chunk 0; empty means that nothing is damaged.
    std::optional<size_t> damagedPiece;
};

class DispatcherFeedTest : public BridgeDispatcherTest,
                           public ::testing::WithParamInterface<FeedCase> {
protected:
    // Sends the same command by either path, so that one test body covers the worker's receivers
    // and those of the calling thread.
    base::Bytes call(const Args& args) {
        return GetParam().viaWorker ? call_async(FunctionId::CryptoOp, args)
                                    : call_sync(FunctionId::CryptoOpSync, args);
    }
};

// The stream is read where it lies in the argument buffer, which the call keeps until the
// receiver is done with it: every piece verifies (or a damaged one fails) exactly as a copy
// would, and the payload taken is the one sent.
TEST_P(DispatcherFeedTest, TheStreamVerifiesInTheArgumentBuffer) {
    const FeedCase& c = GetParam();
    base::Bytes payload(c.length);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13 + 1);
    const auto digest = william3::william3_digest(payload);
    // An empty payload still counts as one chunk; 1025 bytes make 2, and 300 * 1024 + 17 bytes
    // make 301.
    const uint64_t chunks = c.length == 0 ? 1 : (c.length + 1023) / 1024;
    const base::Bytes opened = call(crypto_args(
        CryptoOp::ReceiverOpen, base::Bytes(digest.begin(), digest.end()), {}, c.length));
    ASSERT_EQ(opened.size(), 13u) << base::to_hex(opened);
    const uint64_t receiver = base::decode_fixed64_le(opened.data() + 5);

    // Cuts of 64, 128 and 256 over 301 chunks give the pieces 0 to 63, 64 to 127, 128 to 255 and
    // 256 to 300.
    std::vector<uint64_t> starts{0};
    starts.insert(starts.end(), c.cuts.begin(), c.cuts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        const uint64_t from = starts[i];
        const uint64_t to = i + 1 < starts.size() ? starts[i + 1] : chunks;
        base::Bytes command;
        // A feed's input starts with the number of its first chunk in eight bytes; the encoded
        // stream follows directly.
        base::put_fixed64_le(command, from);
        const base::Bytes piece = bab::encode_bab_slice_stream(
            payload, from, to - from, bab::bab_resume_parameters(chunks, from));
        command.insert(command.end(), piece.begin(), piece.end());
        // An empty optional equals no index, so undamaged cases never get here.
        if (c.damagedPiece == i) command[command.size() - 1] ^= 0x40;
        const base::Bytes answer = call(crypto_args(CryptoOp::ReceiverFeed, command, {}, receiver));
        ASSERT_FALSE(answer.empty());
        if (c.damagedPiece == i) {
            EXPECT_EQ(answer[0], 1) << base::to_hex(answer);
            // The message begins after the code byte and the four-byte length.
            const std::string text(answer.begin() + 5, answer.end());
            EXPECT_EQ(text.rfind("Bab verification failed: ", 0), 0u) << text;
            // Nothing from the damaged piece on is handed out.
            EXPECT_EQ(call(crypto_args(CryptoOp::ReceiverTake, {}, {}, receiver)),
                      hex(text_result(1, "payload is incomplete")));
            return;
        }
        // A feed answers with eight bytes: the chunk it has reached, or UINT64_MAX once the
        // payload is complete. Nine chunks cut at 4 and 8 answer 4, then 8, then UINT64_MAX.
        base::Bytes expected = hex("0008000000");
        base::put_fixed64_le(expected, to == chunks ? UINT64_MAX : to);
        EXPECT_EQ(answer, expected) << "piece " << i;
    }
    base::Bytes taken = hex("00");
    base::put_fixed32_le(taken, static_cast<uint32_t>(payload.size()));
    taken.insert(taken.end(), payload.begin(), payload.end());
    EXPECT_EQ(call(crypto_args(CryptoOp::ReceiverTake, {}, {}, receiver)), taken);
    // A second take answers the same.
    EXPECT_EQ(call(crypto_args(CryptoOp::ReceiverTake, {}, {}, receiver)), taken);
    // Close succeeds with a bytes result of length zero.
    EXPECT_EQ(call(crypto_args(CryptoOp::ReceiverClose, {}, {}, receiver)), hex("0000000000"));
}

// The last argument turns each case's name into part of the test's name, so the names have to be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherFeedTest,
    ::testing::Values(
        FeedCase{"EmptyPayloadOnTheWorker", 0, {}, true, std::nullopt},
        FeedCase{"OneByteOnTheWorker", 1, {}, true, std::nullopt},
        FeedCase{"OneChunkOnTheWorker", 1024, {}, true, std::nullopt},
        FeedCase{"OnePastAChunkOnTheWorker", 1025, {1}, true, std::nullopt},
        FeedCase{"DamagedMiddlePieceOnTheWorker", 300 * 1024 + 17, {64, 128, 256}, true, 1},
        FeedCase{"WholeInOneFeedOnTheWorker", 300 * 1024 + 17, {}, true, std::nullopt},
        FeedCase{"WholeInOneFeedOnTheCaller", 300 * 1024 + 17, {}, false, std::nullopt},
        // Cut where subtrees part and where they do not; the last chunk is partial.
        FeedCase{"InPiecesOnTheWorker", 300 * 1024 + 17, {1, 64, 65, 299}, true, std::nullopt},
        FeedCase{"InPiecesOnTheCaller", 9 * 1024, {4, 8}, false, std::nullopt},
        FeedCase{"DamagedLastPieceOnTheWorker", 300 * 1024 + 17, {64, 256}, true, 2},
        FeedCase{"DamagedFirstPieceOnTheCaller", 9 * 1024, {4}, false, 0}),
    [](const ::testing::TestParamInfo<FeedCase>& param) { return std::string(param.param.name); });

// Receiver commands sent one after another without waiting for their answers run in the order
// they were sent: every piece of a payload fed at once verifies, the take after them hands the
// payload over, and a piece that does not verify fails with everything after it.
TEST_F(BridgeDispatcherTest, ReceiverCommandsSentAtOnceRunInOrder) {
    const base::Bytes payload = [] {
        base::Bytes b(300 * 1024 + 17);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 11 + 5);
        return b;
    }();
    const uint64_t chunks = bab::chunk_count_for_length(payload.size());
    const auto digest = william3::william3_digest(payload);
    // Each round opens a receiver of its own, so the failed one leaves nothing behind for another.
    // The conditions on `damaged` ask whether a piece is set, not which one.
    for (const std::optional<size_t> damaged :
         {std::optional<size_t>{}, std::optional<size_t>{3}}) {
        SCOPED_TRACE(damaged ? "damaged piece 3" : "undamaged");
        const base::Bytes opened =
            call_async(FunctionId::CryptoOp,
                       crypto_args(CryptoOp::ReceiverOpen,
                                   base::Bytes(digest.begin(), digest.end()), {}, payload.size()));
        ASSERT_EQ(opened.size(), 13u) << base::to_hex(opened);
        const uint64_t receiver = base::decode_fixed64_le(opened.data() + 5);
        // The 301 chunks make 19 pieces. The last starts at chunk 288 and has only 13 chunks left,
        // though 16 are asked for.
        constexpr uint64_t kPerPiece = 16;
        std::vector<int64_t> ports;
        // Does not wait for the answer, which is the point of the test: the commands pile up on
        // the worker's queue. The ports are kept in sending order, so a port's index is its
        // piece's index.
        auto send = [&](const Args& args) {
            const int64_t port = m_nextPort++;
            ports.push_back(port);
            m_dispatcher.dispatch_primary(static_cast<int32_t>(FunctionId::CryptoOp), port,
                                          buffer(args.data()),
                                          static_cast<int32_t>(args.data().size()));
        };
        for (uint64_t from = 0; from < chunks; from += kPerPiece) {
            base::Bytes command;
            base::put_fixed64_le(command, from);
            const base::Bytes piece = bab::encode_bab_slice_stream(
                payload, from, kPerPiece, bab::bab_resume_parameters(chunks, from));
            command.insert(command.end(), piece.begin(), piece.end());
            // Before the send, the number of ports is the index of this piece; piece 3 holds
            // chunks 48 to 63.
            if (damaged && ports.size() == *damaged) command[command.size() - 100] ^= 0x08;
            send(crypto_args(CryptoOp::ReceiverFeed, command, {}, receiver));
        }
        send(crypto_args(CryptoOp::ReceiverTake, {}, {}, receiver));
        // Leaves out the last port, which belongs to the take.
        for (size_t i = 0; i + 1 < ports.size(); ++i) {
            const base::Bytes answer = await_reply(ports[i]);
            ASSERT_FALSE(answer.empty());
            // Later pieces are intact themselves but have to fail too, because the receiver
            // stopped at the damaged one.
            if (damaged && i >= *damaged) {
                EXPECT_EQ(answer[0], 1) << "piece " << i << ": " << base::to_hex(answer);
                continue;
            }
            // Piece 0 answers 16. Piece 18 would give 304, which is capped at 301, the end, and so
            // answers UINT64_MAX.
            const uint64_t to = std::min(chunks, (i + 1) * kPerPiece);
            base::Bytes expected = hex("0008000000");
            base::put_fixed64_le(expected, to == chunks ? UINT64_MAX : to);
            EXPECT_EQ(answer, expected) << "piece " << i;
        }
        if (damaged) {
            EXPECT_EQ(await_reply(ports.back()), hex(text_result(1, "payload is incomplete")));
        } else {
            base::Bytes taken = hex("00");
            base::put_fixed32_le(taken, static_cast<uint32_t>(payload.size()));
            taken.insert(taken.end(), payload.begin(), payload.end());
            EXPECT_EQ(await_reply(ports.back()), taken);
        }
        // A receiver whose stream failed can still be closed, with the same answer as a complete
        // one.
        EXPECT_EQ(call_async(FunctionId::CryptoOp,
                             crypto_args(CryptoOp::ReceiverClose, {}, {}, receiver)),
                  hex("0000000000"));
    }
}

// A fetch given up half way: a reply cut short commits only its whole chunks and leaves nothing
// to take, and once the receiver is closed the commands still queued behind the close find no
// receiver; none of them hands out a byte of the payload.
TEST_F(BridgeDispatcherTest, AReceiverClosedMidFetchHandsNothingOut) {
    base::Bytes payload(100 * 1024 + 3);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint64_t chunks = bab::chunk_count_for_length(payload.size());
    const auto digest = william3::william3_digest(payload);
    const base::Bytes opened =
        call_async(FunctionId::CryptoOp,
                   crypto_args(CryptoOp::ReceiverOpen, base::Bytes(digest.begin(), digest.end()),
                               {}, payload.size()));
    ASSERT_EQ(opened.size(), 13u) << base::to_hex(opened);
    const uint64_t receiver = base::decode_fixed64_le(opened.data() + 5);
    // `keep` limits the bytes of the encoded stream, not counting the chunk number in front;
    // SIZE_MAX keeps the whole piece.
    auto feed = [&](uint64_t from, uint64_t count, size_t keep) {
        base::Bytes command;
        base::put_fixed64_le(command, from);
        const base::Bytes piece = bab::encode_bab_slice_stream(
            payload, from, count, bab::bab_resume_parameters(chunks, from));
        command.insert(command.end(), piece.begin(),
                       piece.begin() + static_cast<ptrdiff_t>(std::min(keep, piece.size())));
        return crypto_args(CryptoOp::ReceiverFeed, command, {}, receiver);
    };
    const Args take = crypto_args(CryptoOp::ReceiverTake, {}, {}, receiver);
    // The order is what is tested: the first take meets an open but incomplete receiver, while the
    // last two commands come after the close.
    const std::vector<Args> commands = {
        feed(0, 32, SIZE_MAX),
        feed(32, chunks - 32, 20 * 1024 + 100),  // cut short inside the stream
        take,
        crypto_args(CryptoOp::ReceiverClose, {}, {}, receiver),
        feed(32, chunks - 32, SIZE_MAX),
        take,
    };
    std::vector<int64_t> ports;
    for (const Args& args : commands) {
        // The port at each index belongs to the command at the same index, which the checks below
        // rely on.
        ports.push_back(m_nextPort++);
        m_dispatcher.dispatch_primary(static_cast<int32_t>(FunctionId::CryptoOp), ports.back(),
                                      buffer(args.data()),
                                      static_cast<int32_t>(args.data().size()));
    }
    base::Bytes first = hex("0008000000");
    base::put_fixed64_le(first, 32);
    EXPECT_EQ(await_reply(ports[0]), first);
    const base::Bytes cut = await_reply(ports[1]);
    ASSERT_EQ(cut.size(), 13u) << base::to_hex(cut);
    EXPECT_EQ(cut[0], 0);
    // The cut feed succeeds and reports how far it got. Its 20580 bytes can hold at most 20 whole
    // chunks, so the answer lies above 32 and well below the payload's 101.
    const uint64_t reached = base::decode_fixed64_le(cut.data() + 5);
    EXPECT_GT(reached, 32u);
    EXPECT_LT(reached, chunks);
    EXPECT_EQ(await_reply(ports[2]), hex(text_result(1, "payload is incomplete")));
    EXPECT_EQ(await_reply(ports[3]), hex("0000000000"));
    // This feed is complete and would have verified on an open receiver; after the close the id is
    // simply unknown.
    EXPECT_EQ(await_reply(ports[4]), hex(text_result(1, "unknown receiver")));
    EXPECT_EQ(await_reply(ports[5]), hex(text_result(1, "unknown receiver")));
}

TEST_F(BridgeDispatcherTest, OverlappingCallsGetOneMessageEach) {
    const base::Bytes big(1 << 20, 7);
    // Ports chosen by hand, far above those the counter hands out in a new fixture. Even ones
    // carry a batch digest and odd ones a single hash, five of each, with 1 MiB of input.
    for (int64_t port = 100; port < 110; ++port) {
        const Args args =
            port % 2 == 0 ? Args().u32(1).bytes(big) : crypto_args(CryptoOp::Sha256, big);
        const FunctionId id = port % 2 == 0 ? FunctionId::BatchDigest : FunctionId::CryptoOp;
        m_dispatcher.dispatch_primary(static_cast<int32_t>(id), port, buffer(args.data()),
                                      static_cast<int32_t>(args.data().size()));
    }
    for (int64_t port = 100; port < 110; ++port) EXPECT_EQ(await_reply(port)[0], 0) << port;
    // Taken only after the waits, since `await_reply` locks the same mutex, which cannot be locked
    // twice by one thread.
    std::lock_guard lock(m_mutex);
    for (int64_t port = 100; port < 110; ++port) EXPECT_EQ(m_replies[port].size(), 1u);
}

}  // namespace
}  // namespace tambrel::api
