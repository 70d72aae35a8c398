/*
 * Tests the codec without loading the native library: heap-backed functions stand in for the
 * buffer exports, and encoded bytes are compared with hex text or with another writer's output.
 * Result messages are written by hand as hex and passed to decodeNativeResult with a small call
 * frame. The resize log and the free counter are globals, so a test that checks one clears it
 * first, and checks frees only after its writer has left scope.
 */
#include "bridge/native_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bridge/native_bridge.h"
#include "bridge/native_errors.h"
#include "core/errors.h"

namespace tambrel::bridge {
namespace {

// Buffer exports over malloc that record every resize, so the growth rule shows.
std::vector<std::pair<int32_t, int32_t>> g_resizes;
// Counts calls of fakeFree only; the block that fakeResize drops goes straight to std::free and is
// not counted.
int g_frees = 0;

uint8_t* fakeNew(int32_t n) {
    return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(n), 1));
}
// Moves to a new block each time, so a writer that kept its old pointer would be using freed
// memory. The copy relies on newSize being no smaller than oldSize, which the writer's growth rule
// ensures.
uint8_t* fakeResize(uint8_t* p, int32_t oldSize, int32_t newSize) {
    g_resizes.emplace_back(oldSize, newSize);
    auto* q = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(newSize), 1));
    std::memcpy(q, p, static_cast<size_t>(oldSize));
    std::free(p);
    return q;
}
void fakeFree(uint8_t* p, int32_t) {
    ++g_frees;
    std::free(p);
}

// Sets the three functions the writer calls. The writer keeps a pointer to the returned struct, so
// each test holds it in a local declared before its writers.
NativeLibrary::Exports fakeExports() {
    NativeLibrary::Exports e;
    e.bufferNew = fakeNew;
    e.bufferResize = fakeResize;
    e.bufferFree = fakeFree;
    return e;
}

// Copies the used bytes only, leaving out the spare room, and must run while the writer still owns
// its buffer.
base::Bytes written(const NativeArgumentWriter& w) {
    return base::Bytes(w.data(), w.data() + w.used());
}

TEST(NativeCodecTest, EncodingOfEachKind) {
    const auto exports = fakeExports();
    NativeArgumentWriter w(exports);
    w.u8(7)
        .boolean(true)
        .u16(0x1234)
        .u32(0x01020304)
        .u64(5)
        .bytes({})
        .text("hé")
        .bytesList({})
        .u32List({1, 2});
    // Text lengths count bytes, not characters: "hé" has length 3 because é takes two. An empty
    // byte string and an empty list look alike, four zero bytes each.
    EXPECT_EQ(base::to_hex(written(w)),
              "07"
              "01"
              "3412"
              "04030201"
              "0500000000000000"
              "00000000"
              "03000000"
              "68c3a9"
              "00000000"
              "02000000"
              "01000000"
              "02000000");
}

TEST(NativeCodecTest, BufferGrowsToTheLargerOfNeedAndDouble) {
    const auto exports = fakeExports();
    g_resizes.clear();
    g_frees = 0;
    {
        NativeArgumentWriter w(exports);
        w.bytes(base::Bytes(59, 1));  // 63 of 64 bytes: no growth yet
        EXPECT_TRUE(g_resizes.empty());
        w.u8(0);                        // reaches the end: doubles
        w.bytes(base::Bytes(1000, 2));  // needs more than double
        EXPECT_EQ(w.used(), 64 + 1004);
    }
    // The u8 makes the need 64, which reaches the end, so 64 doubles to 128. The length then
    // brings the use to 68, and 1000 more bytes need 1068, above twice 128, so the buffer grows to
    // exactly that.
    EXPECT_EQ(g_resizes, (std::vector<std::pair<int32_t, int32_t>>{{64, 128}, {128, 1068}}));
    EXPECT_EQ(g_frees, 1);  // a writer that was never handed over frees its buffer
}

// A payload and the values after it, as a receiver's feed writes them: one growth, with room
// for what follows, instead of a second one that copies the payload into a buffer twice its size.
TEST(NativeCodecTest, LargeItemLeavesRoomForTheValuesAfterIt) {
    const auto exports = fakeExports();
    g_resizes.clear();
    g_frees = 0;
    {
        NativeArgumentWriter w(exports);
        w.u32(7);
        w.bytes(base::Bytes(NativeArgumentWriter::kLargeItem, 3));
        w.u64(0);
        w.u32(1);
        EXPECT_EQ(w.used(), static_cast<int32_t>(4 + 4 + NativeArgumentWriter::kLargeItem + 12));
    }
    // The first 4 is the u32 already written and the second is the length, 65608 in all. After the
    // payload 65544 bytes are used, and the last 12 bring that to 65556, still short of the end.
    const auto grown = static_cast<int32_t>(4 + 4 + NativeArgumentWriter::kLargeItem +
                                            NativeArgumentWriter::kInitialSize);
    EXPECT_EQ(g_resizes, (std::vector<std::pair<int32_t, int32_t>>{{64, grown}}));
    EXPECT_EQ(g_frees, 1);
}

// Pieces written as one byte string encode exactly as the joined string, and a large one grows
// the buffer once, as bytes() does.
TEST(NativeCodecTest, JoinedPiecesEncodeAsOneByteString) {
    const base::Bytes large(NativeArgumentWriter::kLargeItem, 9);
    const base::Bytes head = {1, 2, 3, 4, 5, 6, 7, 8};
    // No pieces, one empty piece, one filled piece, an empty piece between two others, and a total
    // of 65544 bytes that passes kLargeItem. The views borrow `head` and `large`, which therefore
    // have to outlive this table.
    const std::vector<std::vector<base::ByteView>> cases = {
        {}, {base::ByteView{}}, {head}, {head, base::ByteView{}, head}, {head, large},
    };
    const auto exports = fakeExports();
    for (const auto& pieces : cases) {
        base::Bytes joined;
        for (const auto piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
        NativeArgumentWriter expected(exports);
        expected.u8(1).bytes(joined).u64(2);
        // Cleared after `expected` is written, so the log holds the growths of `w` alone. The
        // small cases fit in the first 64 bytes and cause none.
        g_resizes.clear();
        NativeArgumentWriter w(exports);
        w.u8(1).joinedBytes(pieces).u64(2);
        EXPECT_EQ(written(w), written(expected)) << joined.size();
        EXPECT_LE(g_resizes.size(), 1u) << joined.size();
    }
}

TEST(NativeCodecTest, ReleasedBuffersAreTheCallersToFree) {
    const auto exports = fakeExports();
    g_frees = 0;
    NativeArgumentWriter::Buffer buffer{};
    {
        NativeArgumentWriter w(exports);
        w.u32(1);
        buffer = w.release();
    }
    // Checked after the writer is gone: its destructor must leave a released buffer alone. The
    // fakeFree below would raise the counter, so it comes last.
    EXPECT_EQ(g_frees, 0);
    EXPECT_EQ(buffer.used, 4);
    EXPECT_EQ(buffer.size, NativeArgumentWriter::kInitialSize);
    fakeFree(buffer.data, buffer.size);
}

// Describes a call whose success value is a single byte string. With `decodesErrors` false it
// plays a function that cannot fail, for which an error message is itself unexpected.
NativeCallFrame<base::Bytes> bytesFrame(bool decodesErrors) {
    NativeCallFrame<base::Bytes> frame;
    frame.functionId = FunctionId::CryptoOp;
    frame.decodeSuccess = [](NativeResultReader& r) { return r.bytes(); };
    frame.decodesErrors = decodesErrors;
    return frame;
}

// A bad literal marks the test as failed but does not stop it.
base::Bytes hex(std::string_view text) {
    base::Bytes out;
    EXPECT_TRUE(base::from_hex(text, out));
    return out;
}

TEST(NativeCodecTest, ResultActions) {
    // Action 00, then length 2 as 02 00 00 00, then the two bytes ab cd.
    EXPECT_EQ(decodeNativeResult(hex("0002000000abcd"), bytesFrame(true)), hex("abcd"));
    struct Case {
        const char* name;
        const char* message;
        bool decodesErrors;
        const char* errorStart;
    };
    // In the malformed text, c3 opens a two-byte sequence but 28 is no continuation byte. The
    // trailing case declares one byte, 61, and leaves ff unread. The cut value declares five bytes
    // and carries three.
    const Case cases[] = {
        {"stream closed", "02", true, "Bad state: the native call's reply stream was closed"},
        {"unsupported action", "04", true, "a native result has the unsupported action 4"},
        {"error from a function that cannot fail", "0101000000", false,
         "an error message arrived that cannot be decoded: 0101000000"},
        {"malformed UTF-8 in a message", "0302000000c328", true,
         "a native result holds malformed UTF-8"},
        {"trailing bytes after the value", "000100000061ff", true,
         "a native result has 1 unexpected trailing bytes"},
        {"cut value", "0005000000616263", true, "a native result ended early"},
        {"empty message", "", true, "an empty native result arrived"},
    };
    for (const auto& c : cases) {
        try {
            (void)decodeNativeResult(hex(c.message), bytesFrame(c.decodesErrors));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& e) {
            // rfind with position 0 matches only at the start, so this is a prefix test; the text
            // for a cut value goes on with the wanted size and the offset.
            EXPECT_EQ(std::string(e.what()).rfind(c.errorStart, 0), 0u)
                << c.name << ": " << e.what();
        }
    }
    // Action 01 with the text "bad": the message must arrive as the exception's reason, and only
    // this exception type is caught here.
    try {
        (void)decodeNativeResult(hex("0103000000626164"), bytesFrame(true));
        ADD_FAILURE() << "no error";
    } catch (const NativeCallException& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("bad"));
    }
    // The frame decodes no errors, yet a panic, action 03, must still be read and keep its text.
    try {
        (void)decodeNativeResult(hex("030400000062757374"), bytesFrame(false));
        ADD_FAILURE() << "no panic";
    } catch (const NativePanicException& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("bust"));
    }
}

TEST(NativeCodecTest, StrictUtf8) {
    struct Case {
        const char* hexText;
        bool valid;
    };
    // The refused inputs are a lone continuation byte, an overlong slash, a surrogate, a value
    // past U+10FFFF, a sequence cut after two of its three bytes, and a byte that can never lead.
    const Case cases[] = {{"", true},      {"616263", true}, {"c3a9", true},    {"f09f9982", true},
                          {"80", false},   {"c0af", false},  {"eda080", false}, {"f4908080", false},
                          {"e282", false}, {"ff", false}};
    for (const auto& c : cases) EXPECT_EQ(isStrictUtf8(hex(c.hexText)), c.valid) << c.hexText;
}

}  // namespace
}  // namespace tambrel::bridge
