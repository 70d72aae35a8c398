#include "api/bridge_dispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/bridge_codec.h"
#include "base/coding.h"
#include "crypto/ed25519.h"
#include "crypto/sha2.h"
#include "tambrel_native/api.h"
#include "william3/william3.h"

namespace tambrel::api {
namespace {

base::Bytes hex(std::string_view text) {
    base::Bytes out;
    EXPECT_TRUE(base::fromHex(text, out));
    return out;
}

// Argument encoding for the tests, independent of the library's writer.
class Args {
public:
    Args& u8(uint8_t v) {
        m_out.push_back(v);
        return *this;
    }
    Args& u16(uint16_t v) {
        base::putFixed16Le(m_out, v);
        return *this;
    }
    Args& u32(uint32_t v) {
        base::putFixed32Le(m_out, v);
        return *this;
    }
    Args& u64(uint64_t v) {
        base::putFixed64Le(m_out, v);
        return *this;
    }
    Args& bytes(base::ByteView v) {
        u32(static_cast<uint32_t>(v.size()));
        m_out.insert(m_out.end(), v.begin(), v.end());
        return *this;
    }
    Args& text(std::string_view v) { return bytes(base::asBytes(v)); }
    Args& raw(base::ByteView v) {
        m_out.insert(m_out.end(), v.begin(), v.end());
        return *this;
    }
    [[nodiscard]] const base::Bytes& data() const { return m_out; }

private:
    base::Bytes m_out;
};

Args cryptoArgs(uint8_t op, base::ByteView a, base::ByteView b = {}, uint64_t g = 0,
                uint8_t h = 0) {
    return Args().u8(op).bytes(a).bytes(b).u64(g).u8(h);
}

std::string textResult(uint8_t code, std::string_view text) {
    return base::toHex(code == 1 ? errorResult(text) : panicResult(text));
}

class BridgeDispatcherTest : public ::testing::Test {
protected:
    // A buffer as the app hands it over: `slack` spare bytes after the data.
    static ArgumentBuffer buffer(const base::Bytes& data, size_t slack = 0) {
        const auto size = static_cast<int32_t>(data.size() + slack);
        uint8_t* p = allocateBuffer(size);
        std::copy(data.begin(), data.end(), p);
        return ArgumentBuffer(p, size);
    }

    base::Bytes callSync(int32_t id, const Args& args, int32_t dataLength = -1, size_t slack = 0) {
        const int32_t used =
            dataLength >= 0 ? dataLength : static_cast<int32_t>(args.data().size());
        return m_dispatcher.dispatch_sync(id, buffer(args.data(), slack), used);
    }

    base::Bytes callAsync(int32_t id, const Args& args, int32_t dataLength = -1) {
        const int64_t port = m_nextPort++;
        const int32_t used =
            dataLength >= 0 ? dataLength : static_cast<int32_t>(args.data().size());
        m_dispatcher.dispatch_primary(id, port, buffer(args.data()), used);
        return awaitReply(port);
    }

    base::Bytes awaitReply(int64_t port) {
        std::unique_lock lock(m_mutex);
        m_arrived.wait(lock, [&] { return !m_replies[port].empty(); });
        return m_replies[port].front();
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::map<int64_t, std::vector<base::Bytes>> m_replies;
    int64_t m_nextPort = 1;

    ThreadPool m_pool{2};
    BridgeRuntime m_runtime{1};
    BridgeDispatcher m_dispatcher{m_pool, m_runtime, [this](int64_t port, base::Bytes result) {
                                      {
                                          std::lock_guard lock(m_mutex);
                                          m_replies[port].push_back(std::move(result));
                                      }
                                      m_arrived.notify_all();
                                  }};
};

TEST_F(BridgeDispatcherTest, WholeResultBuffers) {
    const auto abc = base::asBytes("abc");
    const auto sha = crypto::sha256(abc);
    const auto digest = william3::william3_digest(abc);
    struct Case {
        const char* name;
        int32_t id;
        Args args;
        std::string expectedHex;
    };
    const Case cases[] = {
        {"id 9, empty list", 9, Args().u32(0), "0000000000"},
        {"id 9, one item", 9, Args().u32(1).bytes(abc),
         "00"
         "01000000"
         "20000000" +
             base::toHex(digest)},
        {"id 1, an operation's error", 1, cryptoArgs(200, abc),
         textResult(1, "unknown crypto operation")},
        {"id 1, bytes", 1, cryptoArgs(4, abc), "0020000000" + base::toHex(sha)},
        {"id 2, bytes", 2, cryptoArgs(4, abc), "0020000000" + base::toHex(sha)},
        {"id 2, an operation's error", 2, cryptoArgs(2, base::Bytes(1025, 0)),
         textResult(1, "chunk exceeds 1024 bytes")},
        {"id 5 until the LAN server is built in", 5, Args().u64(3000),
         textResult(1, kLanBrowseUnavailable)},
        {"id 6 until the LAN server is built in", 6, Args().text("/tmp/x").u16(0).text("Me").u8(1),
         textResult(1, kLanServerUnavailable)},
        {"id 7 until the LAN server is built in", 7, Args(), textResult(1, kLanServerUnavailable)},
        {"id 8 until the LAN server is built in", 8, Args(), textResult(1, kLanServerUnavailable)},
    };
    for (const auto& c : cases) {
        const bool sync = c.id == 2 || c.id == 7;
        const base::Bytes result = sync ? callSync(c.id, c.args) : callAsync(c.id, c.args);
        EXPECT_EQ(base::toHex(result), c.expectedHex) << c.name;
    }
}

TEST_F(BridgeDispatcherTest, FaultsArePanicResults) {
    const auto abc = base::asBytes("abc");
    struct Case {
        const char* name;
        int32_t id;
        Args args;
        int32_t dataLength;  // -1: the encoded size
        const char* textStart;
        bool sync = false;  // through the synchronous dispatcher
    };
    const Case cases[] = {
        {"id 5 with a data length of 7", 5, Args().u64(3000), 7,
         "the arguments end at byte 8 but the data length is 7"},
        {"id 1 with one extra byte", 1, cryptoArgs(4, abc).u8(0), -1,
         "the arguments end at byte 21 but the data length is 22"},
        {"id 7 with a data length of 1", 7, Args().u8(0), 1,
         "the arguments end at byte 0 but the data length is 1", true},
        {"id 2 with a byte length of -1", 2, Args().u8(4).u32(0xFFFFFFFFu), -1,
         "negative length -1", true},
        {"id 6 with invalid UTF-8", 6, Args().text("\xC3\x28").u16(0).text("Me").u8(1), -1,
         "invalid UTF-8"},
        {"id 3 with a negative count", 3,
         Args().bytes(base::Bytes(32, 1)).bytes({}).u32(0xFFFFFFFEu), -1, "negative count -2"},
        {"an id the dispatcher does not serve", 42, Args(), -1, "function id 42"},
        {"a synchronous id at the asynchronous export", 2, cryptoArgs(4, abc), -1,
         "function id 2 is not served by the asynchronous dispatcher"},
    };
    for (const auto& c : cases) {
        const base::Bytes result =
            c.sync ? callSync(c.id, c.args, c.dataLength) : callAsync(c.id, c.args, c.dataLength);
        ASSERT_FALSE(result.empty()) << c.name;
        EXPECT_EQ(result[0], 3) << c.name;
        BridgeReader reader(result.data() + 1, result.size() - 1);
        auto text = reader.string();
        ASSERT_TRUE(text.ok()) << c.name;
        EXPECT_EQ(text->rfind(c.textStart, 0), 0u) << c.name << ": " << *text;
    }
    EXPECT_EQ(callSync(1, cryptoArgs(4, abc))[0], 3);
    EXPECT_EQ(callSync(2, cryptoArgs(4, abc), 100)[0], 3);  // data length beyond the buffer
}

TEST_F(BridgeDispatcherTest, BufferLongerThanTheDataAndAnyNonZeroBool) {
    const base::Bytes chunk(100, 5);
    const base::Bytes asRoot = callSync(2, cryptoArgs(2, chunk, {}, 0, 1));
    EXPECT_EQ(callSync(2, cryptoArgs(2, chunk, {}, 0, 2), -1, 16), asRoot);
    EXPECT_NE(callSync(2, cryptoArgs(2, chunk, {}, 0, 0)), asRoot);
}

TEST_F(BridgeDispatcherTest, SignAndVerifyBatches) {
    const base::Bytes seed(32, 0x5a);
    const base::Bytes messages = hex("0102030405");
    const base::Bytes signed_ =
        callAsync(3, Args().bytes(seed).bytes(messages).u32(2).u32(2).u32(3));
    ASSERT_EQ(signed_.size(), 5u + 128);
    ASSERT_EQ(signed_[0], 0);
    base::Bytes signatures(signed_.begin() + 5, signed_.end());
    signatures[70] ^= 0x01;  // spoil the second

    const auto key = *crypto::ed25519_public_key(seed);
    base::Bytes keys(64);
    std::copy(key.begin(), key.end(), keys.begin());
    std::copy(key.begin(), key.end(), keys.begin() + 32);
    const base::Bytes verified =
        callAsync(4, Args().bytes(messages).u32(2).u32(2).u32(3).bytes(signatures).bytes(keys));
    EXPECT_EQ(base::toHex(verified),
              "00"
              "02000000"
              "0100");

    EXPECT_EQ(base::toHex(callAsync(3, Args().bytes(base::Bytes(31, 1)).bytes({}).u32(0))),
              textResult(1, "seed must be 32 bytes (got 31)"));
}

TEST_F(BridgeDispatcherTest, OverlappingCallsGetOneMessageEach) {
    const base::Bytes big(1 << 20, 7);
    for (int64_t port = 100; port < 110; ++port) {
        const Args args = port % 2 == 0 ? Args().u32(1).bytes(big) : cryptoArgs(4, big);
        m_dispatcher.dispatch_primary(port % 2 == 0 ? 9 : 1, port, buffer(args.data()),
                                      static_cast<int32_t>(args.data().size()));
    }
    for (int64_t port = 100; port < 110; ++port) EXPECT_EQ(awaitReply(port)[0], 0) << port;
    std::lock_guard lock(m_mutex);
    for (int64_t port = 100; port < 110; ++port) EXPECT_EQ(m_replies[port].size(), 1u);
}

}  // namespace
}  // namespace tambrel::api
