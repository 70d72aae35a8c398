/*
 * Checks the bytes that the v4 drop encoder produces, both against hand-written hex and offsets
 * and by reading them back with a test decoder. EntryFixture supplies a complete entry that each
 * encoder test alters in the few fields it cares about and turns into encoder input. Because
 * entries are written relative to the previous one, a test either starts with a fresh encoder or
 * reuses one on purpose to see what gets left out. A decoder carries the same kind of state, so it
 * has to see the same entries in the same order as its encoder.
 */
#include "lan_server/drop_v4_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bab/bab_test_util.h"
#include "bab/slice_stream_encoder.h"
#include "lan_server/drop_v4_test_decoder.h"
#include "william3/william3.h"
#include "wtp_server/cap_verify.h"

namespace tambrel::lan_server {
namespace {

using testing::DropV4TestDecoder;

willow::Id32 id_of(uint8_t fill) {
    willow::Id32 id{};
    id.fill(fill);
    return id;
}

// The defaults make a small entry: both ids differ from a fresh encoder's zero ids, so both are
// written in a first entry. The token is built from fixed ids and does not follow changes to ns or
// ss; the encoder copies it without looking inside.
struct EntryFixture {
    willow::Id32 ns = id_of(1);
    willow::Id32 ss = id_of(2);
    std::vector<std::string> path{"a"};
    uint64_t timestamp = 5;
    base::Bytes payload;
    bool withPayload = false;
    bool final = false;
    base::Bytes token = wtp_server::encode_communal_capability(id_of(1), id_of(1));

    // The result points into this fixture (path, token, payload), so the fixture must outlive the
    // encode call and must not be changed between the two.
    DropV4EntryInput input() const {
        DropV4EntryInput in;
        in.namespaceId = ns;
        in.subspaceId = ss;
        in.path = &path;
        in.timestamp = timestamp;
        in.payloadLength = payload.size();
        // Length and digest describe the payload even when withPayload is false, since an entry
        // names its payload whether or not the bytes travel with it.
        in.payloadDigest = william3::william3_digest(payload);
        in.token = token;
        in.signature.fill(0x5A);
        // With withPayload set and no bytes, the optional holds an empty view, which is a
        // different input from no payload at all.
        if (withPayload) in.payload = base::ByteView(payload);
        in.final = final;
        return in;
    }
};

// A tag of width w holds values below 2^w - 4 directly: 252 for width 8, 12 for width 4 and 0 for
// width 2. The four tags above that announce a body of 1, 2, 4 or 8 bytes.
TEST(CompactU64Test, ShortestFormForEachWidth) {
    struct Case {
        uint64_t value;
        int width;
        uint8_t tag;
        const char* bodyHex;
    };
    // The rows sit on both sides of each boundary. For example, 70000 at width 4 is not below 12
    // and needs four bytes, so its tag is 12 + 2 = 14 and its body 00011170. At width 2 even 0 has
    // a body.
    const Case cases[] = {
        {0, 8, 0, ""},
        {251, 8, 251, ""},
        {252, 8, 252, "fc"},
        {255, 8, 252, "ff"},
        {256, 8, 253, "0100"},
        {65535, 8, 253, "ffff"},
        {65536, 8, 254, "00010000"},
        {4294967295ull, 8, 254, "ffffffff"},
        {4294967296ull, 8, 255, "0000000100000000"},
        {11, 4, 11, ""},
        {12, 4, 12, "0c"},
        {256, 4, 13, "0100"},
        {70000, 4, 14, "00011170"},
        {0, 2, 0, "00"},
        {255, 2, 0, "ff"},
        {256, 2, 1, "0100"},
        {65536, 2, 2, "00010000"},
        {4294967296ull, 2, 3, "0000000100000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compact_u64_tag(c.value, c.width), c.tag) << c.value << " width " << c.width;
        base::Bytes body;
        write_compact_u64_body(body, c.value, c.width);
        EXPECT_EQ(base::to_hex(body), c.bodyHex) << c.value << " width " << c.width;
    }
}

TEST(DropV4EncoderTest, FirstEntryKnownBytes) {
    EntryFixture f;
    f.path = {"ab"};
    f.timestamp = 7;
    f.final = true;
    DropV4Encoder encoder;
    const base::Bytes bytes = encoder.encode(f.input());
    const auto digest = william3::william3_digest({});
    const std::string expected = "70"  // final | namespace | subspace, 1-byte timestamp, no payload
                                 + base::to_hex(f.ns) + base::to_hex(f.ss) +
                                 "00"    // shared prefix
                                 "21"    // suffix: 2 bytes in 1 component
                                 "6162"  // "ab", the last component without its length
                                 "07"    // timestamp
                                 "00"    // payload length
                                 + base::to_hex(digest) +
                                 "00"  // token kind
                                 "41"  // token length 65
                                 + base::to_hex(f.token) + base::to_hex(base::Bytes(64, 0x5A));
    EXPECT_EQ(base::to_hex(bytes), expected);
}

TEST(DropV4EncoderTest, RepeatedPlaceLeavesOutIdsAndPath) {
    EntryFixture f;
    f.path = {"x", "y"};
    DropV4Encoder encoder;
    (void)encoder.encode(f.input());
    const base::Bytes second = encoder.encode(f.input());
    // 0x30 covers the namespace and subspace flags together; with both clear, the shared prefix
    // count comes right after the flags byte.
    EXPECT_EQ(second[0] & 0x30, 0);
    EXPECT_EQ(second[1], 2);  // shared prefix: both components
    // Zero suffix bytes in zero components: both nibbles hold their value, so no body bytes
    // follow.
    EXPECT_EQ(second[2], 0x00);
    EXPECT_EQ(second[3], 5);  // the timestamp follows at once
}

TEST(DropV4EncoderTest, SuffixAfterSharedPrefix) {
    EntryFixture f;
    f.path = {"a", "b", "c"};
    DropV4Encoder encoder;
    (void)encoder.encode(f.input());
    // Only "d" and "e" differ from the previous path. "d" carries its length, while the reader
    // gets that of "e" from the total: 2 - 1 = 1.
    f.path = {"a", "b", "d", "e"};
    const base::Bytes bytes = encoder.encode(f.input());
    // flags, shared 2, header 0x22, length 1, "d", "e", then the timestamp.
    EXPECT_EQ(base::to_hex(base::ByteView(bytes).subspan(1, 6)), "022201646505");
}

TEST(DropV4EncoderTest, LongComponentLength) {
    EntryFixture f;
    // 252 is the smallest length that no longer fits a width-8 tag, so the component's length
    // takes two bytes: tag 252, then body 252.
    f.path = {std::string(252, 'q'), "z"};
    DropV4Encoder encoder;
    const base::Bytes bytes = encoder.encode(f.input());
    const size_t at = 1 + 64 + 1;  // flags, ids, shared prefix
    // Total 253 (width-4 tag 12 and one byte), count 2 in the nibble.
    EXPECT_EQ(bytes[at], 0xC2);
    EXPECT_EQ(bytes[at + 1], 253);
    EXPECT_EQ(bytes[at + 2], 252);
    EXPECT_EQ(bytes[at + 3], 252);
}

TEST(DropV4EncoderTest, TimestampWidths) {
    struct Case {
        uint64_t timestamp;
        uint8_t tag;
        size_t bytes;
    };
    const Case cases[] = {{0, 0, 1},     {255, 0, 1},           {256, 1, 2},          {65535, 1, 2},
                          {65536, 2, 4}, {4294967295ull, 2, 4}, {4294967296ull, 3, 8}};
    for (const auto& c : cases) {
        EntryFixture f;
        // An empty path equals a fresh encoder's path, which keeps the path part at two bytes, so
        // the entry's size varies only with the timestamp.
        f.path = {};
        f.timestamp = c.timestamp;
        DropV4Encoder encoder;
        const base::Bytes bytes = encoder.encode(f.input());
        EXPECT_EQ((bytes[0] >> 2) & 3, c.tag) << c.timestamp;
        // flags, ids, shared prefix 0, header 0, then the timestamp and a 1-byte length 0.
        EXPECT_EQ(bytes.size(), 1 + 64 + 2 + c.bytes + 1 + 32 + 1 + 1 + f.token.size() + 64)
            << c.timestamp;
        // A new decoder per case matches the new encoder, as both must start from the same empty
        // state.
        DropV4TestDecoder decoder;
        auto decoded = decoder.decode(bytes);
        ASSERT_TRUE(decoded.ok()) << decoded.error().text;
        EXPECT_EQ(decoded->timestamp, c.timestamp);
    }
}

TEST(DropV4EncoderTest, PayloadSections) {
    struct Case {
        size_t length;
        bool given;
        uint8_t form;
        uint64_t chunks;
    };
    // An empty payload that is given and a payload that is withheld both yield form 0. Chunk
    // counts round up over 1024-byte chunks: 1025 bytes make 2 and 300000 make 293.
    const Case cases[] = {{0, true, 0, 0},      {10, false, 0, 0},    {1, true, 3, 1},
                          {1024, true, 3, 1},   {1025, true, 3, 2},   {5000, true, 3, 5},
                          {65536, true, 3, 64}, {65537, true, 3, 65}, {300000, true, 3, 293}};
    for (const auto& c : cases) {
        EntryFixture f;
        f.payload.resize(c.length);
        for (size_t i = 0; i < c.length; ++i) f.payload[i] = static_cast<uint8_t>(i * 7 + 3);
        f.withPayload = c.given;
        DropV4Encoder encoder;
        const base::Bytes bytes = encoder.encode(f.input());
        EXPECT_EQ(bytes[0] & 3, c.form) << c.length;
        DropV4TestDecoder decoder;
        auto decoded = decoder.decode(bytes);
        ASSERT_TRUE(decoded.ok()) << c.length << ": " << decoded.error().text;
        EXPECT_EQ(decoded->payloadLength, c.length);
        if (c.form == 0) {
            EXPECT_FALSE(decoded->payload.has_value()) << c.length;
            // Ends with the signature.
            EXPECT_EQ(base::to_hex(base::ByteView(bytes).last(64)),
                      base::to_hex(base::Bytes(64, 0x5A)));
            continue;
        }
        ASSERT_TRUE(decoded->payload.has_value()) << c.length;
        EXPECT_EQ(*decoded->payload, f.payload) << c.length;
        // The section follows the signature: marker 0, first chunk 0, the chunk count.
        const base::Bytes signature(64, 0x5A);
        // The signature precedes the payload section, so a search from the front meets it first;
        // adding 64 steps past it to the section's marker.
        const auto end =
            std::search(bytes.begin(), bytes.end(), signature.begin(), signature.end()) + 64;
        base::Bytes header{0, 0};
        // The count's width varies: 64 is a single byte, while 293 becomes tag 253 and body 0125.
        // The stream's start is therefore computed from the header's size.
        write_compact_u64(header, c.chunks);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), end)) << c.length;
        // Then the stream, written straight into the entry, byte for byte what a filled store
        // streams out, and nothing after it.
        const base::Bytes stream = bab::testing::encode_bab_slice_stream_via_store(
            f.payload, 0, c.chunks, bab::kAllLabels);
        const auto streamAt = end + static_cast<ptrdiff_t>(header.size());
        // Must stop the test on a mismatch, because the comparison below takes no end for the
        // entry's bytes and would read past them if they were too few.
        ASSERT_EQ(static_cast<size_t>(bytes.end() - streamAt), stream.size()) << c.length;
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), streamAt)) << c.length;
    }
}

TEST(DropV4EncoderTest, SequenceDecodesWithTheReadersState) {
    DropV4Encoder encoder;
    DropV4TestDecoder decoder;
    // Successive steps replace the last component, extend the path, drop to the empty path, start
    // afresh from it and finally repeat the path unchanged.
    const std::vector<std::vector<std::string>> paths = {{"n", "1"}, {"n", "2"}, {"n", "2", "x"},
                                                         {},         {"e", "1"}, {"e", "1"}};
    for (size_t i = 0; i < paths.size(); ++i) {
        EntryFixture f;
        // The namespace changes only at index 4, so indexes 1 to 3 and 5 leave it out, while the
        // alternating subspace is written every time.
        f.ns = id_of(i < 4 ? 1 : 3);
        f.ss = id_of(i % 2 == 0 ? 2 : 4);
        f.path = paths[i];
        f.timestamp = 1000 * i;
        f.payload = base::to_bytes("payload " + std::to_string(i));
        // Entries 0 and 3 go without payload bytes, so the decoder must find the next entry's
        // state right after both forms.
        f.withPayload = i % 3 != 0;
        f.final = i + 1 == paths.size();
        const base::Bytes bytes = encoder.encode(f.input());
        EXPECT_EQ((bytes[0] & 0x40) != 0, f.final) << i;
        auto decoded = decoder.decode(bytes);
        ASSERT_TRUE(decoded.ok()) << i << ": " << decoded.error().text;
        EXPECT_EQ(decoded->namespaceId, f.ns) << i;
        EXPECT_EQ(decoded->subspaceId, f.ss) << i;
        EXPECT_EQ(decoded->path, f.path) << i;
        EXPECT_EQ(decoded->timestamp, f.timestamp) << i;
        EXPECT_EQ(decoded->payload.has_value(), f.withPayload) << i;
        EXPECT_EQ(encoder.previous_path(), f.path) << i;
    }
}

// A fresh encoder already holds zero ids, so a zero namespace counts as repeated even in the first
// entry. Only the subspace flag, 0x10, is set, and a reader starting from zero ids recovers the
// same namespace.
TEST(DropV4EncoderTest, ZeroIdsOfAFirstEntryAreLeftOut) {
    EntryFixture f;
    f.ns = {};
    f.ss = id_of(9);
    DropV4Encoder encoder;
    const base::Bytes bytes = encoder.encode(f.input());
    EXPECT_EQ(bytes[0] & 0x30, 0x10);
}

}  // namespace
}  // namespace tambrel::lan_server
