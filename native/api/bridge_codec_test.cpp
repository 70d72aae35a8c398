#include "api/bridge_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace tambrel::api {
namespace {

base::Bytes hex(std::string_view text) {
    base::Bytes out;
    EXPECT_TRUE(base::from_hex(text, out));
    return out;
}

std::string read_error(const base::Bytes& buffer, int64_t dataLength,
                       base::Status (*read)(BridgeReader&)) {
    BridgeReader reader(buffer.data(), buffer.size());
    auto status = read(reader);
    if (status.ok()) status = reader.finish(dataLength);
    return status.ok() ? "<ok>" : status.error().text;
}

base::Status read_string(BridgeReader& r) {
    auto s = r.string();
    return s.ok() ? base::ok_status() : std::move(s).error();
}

base::Status read_bytes(BridgeReader& r) {
    auto b = r.bytes();
    return b.ok() ? base::ok_status() : std::move(b).error();
}

base::Status read_bytes_view(BridgeReader& r) {
    auto b = r.bytes_view();
    return b.ok() ? base::ok_status() : std::move(b).error();
}

TEST(BridgeCodecTest, ReadingFaults) {
    struct Case {
        const char* name;
        base::Bytes buffer;
        int64_t dataLength;
        base::Status (*read)(BridgeReader&);
        const char* errorStart;  // "" when the read succeeds
    };
    const Case cases[] = {
        {"exact", hex("020000006869"), 6, read_string, ""},
        {"buffer longer than the data", hex("02000000686900000000"), 6, read_string, ""},
        {"trailing byte", hex("02000000686900"), 7, read_string,
         "the arguments end at byte 6 but the data length is 7"},
        {"trailing zero bytes count too", hex("0200000068690000"), 8, read_string,
         "the arguments end at byte 6"},
        {"data length short of the arguments", hex("020000006869"), 5, read_string,
         "the arguments end at byte 6 but the data length is 5"},
        {"length past the end", hex("0500000068"), 5, read_bytes, "failed to fill whole buffer"},
        {"cut length", hex("0200"), 2, read_bytes, "failed to fill whole buffer"},
        {"negative length", hex("ffffffff"), 4, read_bytes, "negative length -1"},
        {"in place: exact", hex("020000006869"), 6, read_bytes_view, ""},
        {"in place: length past the end", hex("0500000068"), 5, read_bytes_view,
         "failed to fill whole buffer"},
        {"in place: negative length", hex("ffffffff"), 4, read_bytes_view, "negative length -1"},
        {"lone continuation byte", hex("0100000080"), 5, read_string, "invalid UTF-8"},
        {"overlong slash", hex("02000000c0af"), 6, read_string, "invalid UTF-8"},
        {"surrogate", hex("03000000eda080"), 7, read_string, "invalid UTF-8"},
        {"past U+10FFFF", hex("04000000f4908080"), 8, read_string, "invalid UTF-8"},
        {"cut sequence", hex("02000000e282"), 6, read_string, "invalid UTF-8"},
        {"four-byte emoji", hex("04000000f09f9982"), 8, read_string, ""},
    };
    for (const auto& c : cases) {
        const std::string error = read_error(c.buffer, c.dataLength, c.read);
        if (std::string(c.errorStart).empty()) {
            EXPECT_EQ(error, "<ok>") << c.name;
        } else {
            EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.name << ": " << error;
        }
    }
}

TEST(BridgeCodecTest, FixedWidthValuesAreLittleEndian) {
    const base::Bytes buffer =
        hex("07"
            "02"
            "3412"
            "78563412"
            "efcdab8967452301");
    BridgeReader reader(buffer.data(), buffer.size());
    EXPECT_EQ(*reader.u8(), 7);
    EXPECT_TRUE(*reader.boolean());  // any non-zero byte is true
    EXPECT_EQ(*reader.u16(), 0x1234);
    EXPECT_EQ(*reader.u32(), 0x12345678u);
    EXPECT_EQ(*reader.u64(), 0x0123456789abcdefu);
    EXPECT_TRUE(reader.finish(static_cast<int64_t>(buffer.size())).ok());
    EXPECT_FALSE(reader.u8().ok());
}

TEST(BridgeCodecTest, Lists) {
    const base::Bytes buffer =
        hex("02000000"
            "01000000"
            "02000000"
            "02000000"
            "0000000001000000aa");
    BridgeReader reader(buffer.data(), buffer.size());
    EXPECT_EQ(*reader.u32_list(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(*reader.bytes_list(), (std::vector<base::Bytes>{{}, {0xaa}}));
    EXPECT_TRUE(reader.finish(static_cast<int64_t>(buffer.size())).ok());

    // A count far beyond the buffer fails without reserving for it.
    const base::Bytes bogus = hex("ffffff7f00");
    BridgeReader r1(bogus.data(), bogus.size());
    EXPECT_EQ(r1.u32_list().error().text.rfind("failed to fill whole buffer", 0), 0u);
    BridgeReader r2(bogus.data(), bogus.size());
    EXPECT_EQ(r2.bytes_list().error().text.rfind("failed to fill whole buffer", 0), 0u);
    const base::Bytes negative = hex("feffffff");
    BridgeReader r3(negative.data(), negative.size());
    EXPECT_EQ(r3.u32_list().error().text.rfind("negative count -2", 0), 0u);
}

// The packed form of a bytes list reads what the list form reads, item by item, and fails where
// it fails with the same message: empty items, a bogus count, a cut or negative length.
TEST(BridgeCodecTest, PackedBytesListReadsAsTheListDoes) {
    struct Case {
        const char* name;
        base::Bytes buffer;
    };
    const Case cases[] = {
        {"empty list", hex("00000000")},
        {"items, one of them empty", hex("03000000"
                                         "026869"
                                         "00000000"
                                         "0100000021")},
        {"count past the items", hex("05000000"
                                     "0100000021")},
        {"cut length", hex("01000000"
                           "0200")},
        {"length past the end", hex("01000000"
                                    "0500000068")},
        {"negative item length", hex("01000000"
                                     "ffffffff")},
        {"negative count", hex("ffffffff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeReader listReader(c.buffer.data(), c.buffer.size());
        BridgeReader packedReader(c.buffer.data(), c.buffer.size());
        auto list = listReader.bytes_list();
        auto packed = packedReader.bytes_list_packed();
        ASSERT_EQ(list.ok(), packed.ok());
        if (!list.ok()) {
            EXPECT_EQ(packed.error().text, list.error().text);
            continue;
        }
        EXPECT_EQ(packedReader.position(), listReader.position());
        const std::vector<base::ByteView> views = packed->views();
        ASSERT_EQ(views.size(), list->size());
        for (size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(base::Bytes(views[i].begin(), views[i].end()), (*list)[i]) << i;
        }
    }
}

TEST(BridgeCodecTest, BytesReadInPlaceLieInTheBuffer) {
    const base::Bytes buffer =
        hex("03000000616263"
            "00000000"
            "01000000ff");
    BridgeReader reader(buffer.data(), buffer.size());
    const auto first = reader.bytes_view();
    const auto empty = reader.bytes_view();
    const auto last = reader.bytes();
    ASSERT_TRUE(first.ok() && empty.ok() && last.ok());
    EXPECT_EQ(first->data(), buffer.data() + 4);
    EXPECT_EQ(base::to_hex(*first), "616263");
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(base::to_hex(*last), "ff");
    EXPECT_TRUE(reader.finish(static_cast<int64_t>(buffer.size())).ok());
}

// A value framed where it lies reads exactly as one framed from a view; with room to spare it
// stays in its own buffer.
TEST(BridgeCodecTest, ValuesFramedInPlace) {
    for (const size_t size : {size_t{0}, size_t{3}, size_t{1} << 20}) {
        for (const size_t room : {size_t{0}, size_t{16}}) {
            base::Bytes value(size);
            for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 7);
            const base::Bytes expected = bytes_result(base::ByteView(value));
            value.reserve(size + room);
            const uint8_t* before = value.data();
            const base::Bytes framed = bytes_result(std::move(value));
            EXPECT_EQ(framed, expected) << size << " " << room;
            if (room >= 5) {
                EXPECT_EQ(framed.data(), before) << size;
            }
        }
    }
}

// A value behind its frame room reads exactly as one framed from a view, in the buffer it came
// in; a buffer without the room is a fault.
TEST(BridgeCodecTest, ValuesBehindTheirFrameRoom) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{1} << 20}) {
        base::Bytes value(size);
        for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 5 + 3);
        const base::Bytes expected = bytes_result(base::ByteView(value));
        base::Bytes roomy(kBytesResultFrame + size, 0xAA);
        std::copy(value.begin(), value.end(), roomy.begin() + kBytesResultFrame);
        const uint8_t* before = roomy.data();
        const base::Bytes framed = framed_bytes_result(std::move(roomy));
        EXPECT_EQ(framed, expected) << size;
        EXPECT_EQ(framed.data(), before) << size;
    }
    EXPECT_THROW((void)framed_bytes_result(base::Bytes(kBytesResultFrame - 1)), std::length_error);
}

TEST(BridgeCodecTest, ResultBuffers) {
    EXPECT_EQ(base::to_hex(error_result("crypto worker stopped")),
              "01"
              "15000000" +
                  base::to_hex(base::as_bytes("crypto worker stopped")));
    EXPECT_EQ(base::to_hex(panic_result("x")), "030100000078");
    EXPECT_EQ(base::to_hex(bytes_result(hex("abcd"))), "0002000000abcd");
    EXPECT_EQ(base::to_hex(BridgeWriter(BridgeResultCode::Success).bool_list({true, false}).take()),
              "00020000000100");
    EXPECT_EQ(base::to_hex(BridgeWriter(BridgeResultCode::Success).bytes_list({}).take()),
              "0000000000");
    EXPECT_EQ(
        base::to_hex(BridgeWriter(BridgeResultCode::Success).u16(41420).string_list({"a"}).take()),
        "00cca1"
        "01000000"
        "0100000061");
}

}  // namespace
}  // namespace tambrel::api
