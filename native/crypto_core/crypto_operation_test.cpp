/*
 * Checks the operation codes from the outside, by running each one through run_crypto_operation
 * and comparing bytes or exact error texts. Expected values come from published vectors, from the
 * hash and HMAC functions called directly, or from a second operation whose result must agree. The
 * `run` helper builds fresh state for each call, so the tests do not depend on their order; the
 * one test of missing state bypasses it. Many error cases break two rules at once, to pin which
 * check comes first.
 */
#include "crypto_core/crypto_operation.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "crypto/hmac.h"
#include "crypto_core/crypto_core_test_util.h"
#include "crypto_core/envelope.h"
#include "crypto_core/gzip_codec.h"
#include "crypto_core/receiver_table.h"
#include "william3/william3.h"
#include "william3/william3_pool.h"

namespace tambrel::crypto_core {
namespace {

using testing::bytes_of;
using testing::concat;
using testing::error_text;
using testing::hex;
using testing::pattern;
using testing::value_of;

// Each call with state of its own: none of the operations tested here keeps any between calls.
CryptoResult run(CryptoOp op, base::ByteView a, base::ByteView b = {}, uint64_t g = 0,
                 bool h = false) {
    ReceiverTable receivers(make_bab_payload_verifier);
    william3::LazyWilliam3Pool pool(william3::kBatchDigestWorkers);
    return run_crypto_operation(op, a, b, g, h, {&receivers, &pool});
}

// The expected value for unkeyed hashes, taken from the library directly so that it does not pass
// through the operation codes under test.
base::Bytes digest_of(base::ByteView data) {
    const auto d = william3::william3_digest(data);
    return base::Bytes(d.begin(), d.end());
}

// ---- Known answers from the standards, through the operation codes ---------------------------

struct VectorCase {
    const char* name;
    CryptoOp op;
    base::Bytes a;
    base::Bytes b;
    // Lowercase, since it is compared as text with the output of to_hex.
    const char* expectedHex;
};

// The empty SHA-256 case passes a second input on purpose: the result must be the plain hash,
// which shows that this code does not read `b`.
TEST(CryptoOperationTest, StandardVectors) {
    const VectorCase cases[] = {
        {"SHA-256 abc",
         CryptoOp::Sha256,
         bytes_of("abc"),
         {},
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"SHA-256 empty",
         CryptoOp::Sha256,
         {},
         bytes_of("ignored key"),
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"HMAC RFC 4231 case 1", CryptoOp::HmacSha256, bytes_of("Hi There"), base::Bytes(20, 0x0b),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"HMAC RFC 4231 case 2", CryptoOp::HmacSha256, bytes_of("what do ya want for nothing?"),
         bytes_of("Jefe"), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"HMAC RFC 4231 case 6 (key longer than a block)", CryptoOp::HmacSha256,
         bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"), base::Bytes(131, 0xaa),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // RFC 5869 case 3 (no salt, no info); the operation gives the first 32 bytes.
        {"HKDF RFC 5869 case 3",
         CryptoOp::HkdfSha256,
         {},
         base::Bytes(22, 0x0b),
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
    };
    for (const auto& c : cases) {
        auto result = run(c.op, c.a, c.b);
        EXPECT_EQ(base::to_hex(value_of(result)), c.expectedHex) << c.name;
    }
}

TEST(CryptoOperationTest, HkdfUsesTheFirstArgumentAsInfo) {
    const base::Bytes ikm = bytes_of("input keying material");
    const base::Bytes info = bytes_of("tambrel/e2e/path/kdf/v1");
    // Extract with the RFC's default salt (32 zero bytes), then one expand block.
    const auto prk = crypto::hmac_sha256(base::Bytes(32, 0), ikm);
    // The 01 is the block counter HKDF appends to the info. A SHA-256 block is already the 32
    // bytes the operation returns, so no second round is needed. Were info and keying material
    // swapped in the operation, the results would differ.
    const auto okm = crypto::hmac_sha256(prk, concat({info, hex("01")}));
    EXPECT_EQ(value_of(run(CryptoOp::HkdfSha256, info, ikm)), base::Bytes(okm.begin(), okm.end()));
}

TEST(CryptoOperationTest, HkdfTakesAnInfoOfAnyLength) {
    const base::Bytes ikm = bytes_of("input keying material");
    const auto prk = crypto::hmac_sha256(base::Bytes(32, 0), ikm);
    // Sizes on both sides of 32768 and one far beyond it, so that a fixed buffer or a length limit
    // for the info would show up.
    for (size_t size : {32768u, 32769u, 200000u}) {
        const base::Bytes info = pattern(size);
        const auto okm = crypto::hmac_sha256(prk, concat({info, hex("01")}));
        EXPECT_EQ(value_of(run(CryptoOp::HkdfSha256, info, ikm)),
                  base::Bytes(okm.begin(), okm.end()))
            << size;
    }
}

TEST(CryptoOperationTest, EmptyKeysAreValidForHmacAndHkdf) {
    EXPECT_EQ(value_of(run(CryptoOp::HmacSha256, bytes_of("m"), {})).size(), 32u);
    EXPECT_EQ(value_of(run(CryptoOp::HkdfSha256, bytes_of("info"), {})).size(), 32u);
}

// ---- WILLIAM3 codes ---------------------------------------------------------------------------

TEST(CryptoOperationTest, CodesZeroAndOneAreTheSameDigest) {
    const base::Bytes data = pattern(3000);
    const base::Bytes key(32, 7);
    // Without a key both codes must give the plain digest; with one they must agree with each
    // other and differ from the plain digest, which shows that the key is really used.
    EXPECT_EQ(value_of(run(CryptoOp::Digest, data)), digest_of(data));
    EXPECT_EQ(value_of(run(CryptoOp::DigestKeyed, data)), digest_of(data));
    EXPECT_EQ(value_of(run(CryptoOp::Digest, data, key)),
              value_of(run(CryptoOp::DigestKeyed, data, key)));
    EXPECT_NE(value_of(run(CryptoOp::Digest, data, key)), digest_of(data));
    EXPECT_EQ(value_of(run(CryptoOp::Digest, {})), digest_of({}));
    for (CryptoOp op : {CryptoOp::Digest, CryptoOp::DigestKeyed}) {
        // One byte short and one byte long of the only accepted key length.
        for (size_t keyLength : {31u, 33u}) {
            EXPECT_EQ(error_text(run(op, data, base::Bytes(keyLength, 1))),
                      "WILLIAM3 key must be 32 bytes");
        }
    }
}

TEST(CryptoOperationTest, ChunkLabels) {
    EXPECT_TRUE(run(CryptoOp::ChunkLabel, pattern(1024)).ok());
    // The length is checked before the key.
    EXPECT_EQ(error_text(run(CryptoOp::ChunkLabel, pattern(1025), base::Bytes(5, 0))),
              "chunk exceeds 1024 bytes");
    EXPECT_EQ(error_text(run(CryptoOp::ChunkLabel, pattern(10), base::Bytes(5, 0))),
              "WILLIAM3 key must be 32 bytes");
    // A one-chunk string is its own root.
    for (size_t n : {0u, 1u, 64u, 1000u, 1024u}) {
        EXPECT_EQ(value_of(run(CryptoOp::ChunkLabel, pattern(n), {}, 0, true)),
                  digest_of(pattern(n)))
            << n;
    }
    // Clearing the root flag changes the label, so an inner label cannot pass for the digest of
    // the same bytes.
    EXPECT_NE(value_of(run(CryptoOp::ChunkLabel, pattern(100), {}, 0, false)),
              digest_of(pattern(100)));
}

TEST(CryptoOperationTest, ParentLabelsRebuildTheTree) {
    // Two full chunks, the smallest input here with a parent node. The chunk labels are made with
    // the root flag off, since only the top node carries it, and the operation is told nothing of
    // their position. Joined left then right, with 2048 as the counter and the root flag set, they
    // must give the digest of all 2048 bytes.
    const base::Bytes data = pattern(2048);
    const base::Bytes left = value_of(run(CryptoOp::ChunkLabel, base::ByteView(data).first(1024)));
    const base::Bytes right =
        value_of(run(CryptoOp::ChunkLabel, base::ByteView(data).subspan(1024)));
    EXPECT_EQ(value_of(run(CryptoOp::ParentLabel, concat({left, right}), {}, 2048, true)),
              digest_of(data));

    const base::Bytes key(32, 9);
    // The same two labels under a key must give another parent, so the key has to enter inner
    // nodes as well as chunks.
    EXPECT_NE(value_of(run(CryptoOp::ParentLabel, concat({left, right}), key, 2048, true)),
              value_of(run(CryptoOp::ParentLabel, concat({left, right}), {}, 2048, true)));
    for (size_t n : {63u, 65u}) {
        // The three-byte key is wrong too, yet the size of the labels is what gets reported: that
        // check comes first.
        EXPECT_EQ(error_text(run(CryptoOp::ParentLabel, pattern(n), base::Bytes(3, 0))),
                  "parent requires two 32-byte labels");
    }
}

TEST(CryptoOperationTest, BatchDigest) {
    // A record of length zero is still a record and yields the digest of the empty string, while
    // an empty list yields no bytes at all.
    EXPECT_EQ(value_of(run(CryptoOp::BatchDigest, hex("00000000"))), digest_of({}));
    EXPECT_EQ(value_of(run(CryptoOp::BatchDigest, {})), base::Bytes{});
    EXPECT_EQ(error_text(run(CryptoOp::BatchDigest, hex("000000"))), "short batch header");
    // The header promises five bytes and one follows.
    EXPECT_EQ(error_text(run(CryptoOp::BatchDigest, hex("0000000541"))), "short batch input");
    // One complete record, then a short header: nothing is hashed.
    EXPECT_EQ(error_text(run(CryptoOp::BatchDigest, hex("000000014100"))), "short batch header");

    const base::Bytes a = pattern(5000);
    const base::Bytes b = bytes_of("b");
    // The same record appears twice and must be answered twice, each digest in the place of its
    // record: repeats are not merged and the order is kept, even though the records differ widely
    // in size.
    const auto result = value_of(run(CryptoOp::BatchDigest, testing::framed({a, b, a})));
    EXPECT_EQ(result, concat({digest_of(a), digest_of(b), digest_of(a)}));
}

// ---- Gzip -------------------------------------------------------------------------------------

TEST(CryptoOperationTest, GzipOfNothing) {
    const base::Bytes member = value_of(run(CryptoOp::Gzip, {}));
    // A gzip member has at least a 10-byte header and an 8-byte trailer.
    ASSERT_GE(member.size(), 18u);
    // The header is compared whole, its modification time being zero, so that equal input does not
    // give output that varies with the clock.
    EXPECT_EQ(base::to_hex(base::ByteView(member).first(10)), "1f8b08000000000004ff");
    // The trailer holds the CRC-32 and the length of the data, both zero for empty data.
    EXPECT_EQ(base::to_hex(base::ByteView(member).last(8)), "0000000000000000");
    EXPECT_EQ(value_of(run(CryptoOp::Gunzip, member)), base::Bytes{});
}

TEST(CryptoOperationTest, GzipRoundTrip) {
    for (size_t n : {1u, 1000u, 70000u, 300000u}) {
        const base::Bytes data = pattern(n);
        const base::Bytes member = value_of(run(CryptoOp::Gzip, data));
        // The same ten bytes as for empty input: the header does not depend on the data.
        EXPECT_EQ(base::to_hex(base::ByteView(member).first(10)), "1f8b08000000000004ff");
        EXPECT_EQ(value_of(run(CryptoOp::Gunzip, member)), data) << n;
    }
}

// A hand-made member with every optional header field: extra, name, comment and header CRC.
base::Bytes member_with_header_fields(base::ByteView data, bool goodHeaderCrc) {
    // The member is compressed normally first; its deflate data and trailer are then reused behind
    // a header built by hand, so only the header differs from what the operation writes.
    const base::Bytes plain = value_of(run(CryptoOp::Gzip, data));
    // The flag byte 1e is the sum of 02 (header CRC), 04 (extra), 08 (name) and 10 (comment). The
    // fields must follow in the order gzip sets: extra, name, comment, CRC.
    base::Bytes header =
        hex("1f8b08"
            "1e"
            "00000000"
            "00ff");
    // The extra field starts with its length as a little-endian u16, here 3, and the three bytes
    // follow. Name and comment carry no length and end at a zero byte instead.
    header.insert(header.end(), {0x03, 0x00, 'x', 'y', 'z'});
    for (char c : std::string("name")) header.push_back(static_cast<uint8_t>(c));
    header.push_back(0);
    for (char c : std::string("comment")) header.push_back(static_cast<uint8_t>(c));
    header.push_back(0);
    // FHCRC: the low 16 bits of the CRC-32 of the header bytes before it.
    auto crc = static_cast<uint16_t>(crc32_z(0L, header.data(), header.size()));
    // One flipped bit is enough to make the check fail while the rest of the member stays valid.
    if (!goodHeaderCrc) crc ^= 1;
    base::put_fixed16_le(header, crc);
    // Skips the plain 10-byte header that the new one replaces.
    return concat({header, base::ByteView(plain).subspan(10)});
}

TEST(CryptoOperationTest, GunzipReadsOptionalHeaderFields) {
    const base::Bytes data = pattern(3000);
    EXPECT_EQ(value_of(run(CryptoOp::Gunzip, member_with_header_fields(data, true))), data);
    // A wrong header CRC is reported with the same text as a wrong trailer.
    EXPECT_EQ(error_text(run(CryptoOp::Gunzip, member_with_header_fields(data, false))),
              "corrupt gzip stream does not have a matching checksum");
}

TEST(CryptoOperationTest, GunzipFailures) {
    const base::Bytes data = pattern(5000);
    const base::Bytes member = value_of(run(CryptoOp::Gzip, data));
    // Returns a copy of the good member with one byte replaced, so each case has a single fault
    // and the others are not affected.
    auto with = [&](size_t index, uint8_t value) {
        base::Bytes copy = member;
        copy[index] = value;
        return copy;
    };
    // The flag 08 announces a name, and 65536 letters follow. The zero after them ends the name
    // properly, so its length is the fault and not a missing end.
    base::Bytes longName = hex("1f8b0808000000000003");
    longName.insert(longName.end(), 65536, 'n');
    longName.push_back(0);

    struct Case {
        const char* name;
        base::Bytes input;
        const char* error;
    };
    // Offsets follow the gzip layout: byte 2 is the method, byte 3 the flags, the last eight bytes
    // are the CRC-32 and then the length, both little-endian. Byte 20 lies ten bytes into the
    // deflate data, and dropping three bytes leaves five of the trailer. In the last case the
    // first deflate byte, ff, selects the reserved block type, so decoding fails at once.
    const Case cases[] = {
        {"not gzip", bytes_of("plain text here"), "invalid gzip header"},
        {"method other than deflate", with(2, 7), "invalid gzip header"},
        {"reserved flag", with(3, 0x20), "invalid gzip header"},
        {"cut inside the header", base::Bytes(member.begin(), member.begin() + 6),
         "unexpected end of gzip stream"},
        {"name over the limit", longName, "gzip header field too long"},
        {"cut inside the deflate data", base::Bytes(member.begin(), member.begin() + 20),
         "incomplete deflate stream"},
        {"cut inside the trailer", base::Bytes(member.begin(), member.end() - 3),
         "unexpected end of gzip stream"},
        {"bad CRC-32", with(member.size() - 8, member[member.size() - 8] ^ 0xFF),
         "corrupt gzip stream does not have a matching checksum"},
        {"bad size", with(member.size() - 1, 0x7F),
         "corrupt gzip stream does not have a matching checksum"},
        {"corrupt deflate data", concat({hex("1f8b08000000000004ff"), hex("ff")}),
         "corrupt deflate stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(run(CryptoOp::Gunzip, c.input)), c.error) << c.name;
}

TEST(CryptoOperationTest, GunzipStopsAtItsLimit) {
    const base::Bytes zeros(1 << 20, 0);
    const base::Bytes member = value_of(run(CryptoOp::Gzip, zeros));
    // The member is tiny next to the 1048576 bytes it expands to, so the limit below has to act on
    // the output and not on the input.
    EXPECT_LT(member.size(), 5000u);
    // One byte less than the data needs must fail, and the text names the limit given, 1048575. A
    // limit of exactly the data's size, on the next line, is still accepted.
    EXPECT_EQ(error_text(run(CryptoOp::Gunzip, member, {}, zeros.size() - 1)),
              "decompressed data exceeds 1048575 bytes");
    EXPECT_EQ(value_of(run(CryptoOp::Gunzip, member, {}, zeros.size())), zeros);
    EXPECT_EQ(value_of(run(CryptoOp::Gunzip, member, {}, 0)), zeros);  // 0: the default limit
}

// ---- Seal and digest, versions, unknown codes -------------------------------------------------

TEST(CryptoOperationTest, SealAndDigest) {
    const base::Bytes key(32, 3);
    const base::Bytes command = testing::envelope_command({}, bytes_of("ctx"), pattern(400));
    // The command is sealed here and again by each combined call below. The comparisons hold
    // because sealing the same command with the same key and version gives the same envelope each
    // time.
    const base::Bytes envelope = value_of(run(CryptoOp::SealEnvelope, command, key, 0x31));
    const base::Bytes bare = value_of(run(CryptoOp::SealAndDigest, command, key, 0x31, false));
    // 32 bytes of digest and 8 of length; the envelope itself is left out when the flag is off.
    ASSERT_EQ(bare.size(), 40u);
    EXPECT_EQ(base::Bytes(bare.begin(), bare.begin() + 32),
              value_of(run(CryptoOp::Digest, envelope)));
    EXPECT_EQ(base::decode_fixed64_le(bare.data() + 32), envelope.size());
    // With the flag on, the same 40 bytes come first and the envelope follows them unchanged.
    EXPECT_EQ(value_of(run(CryptoOp::SealAndDigest, command, key, 0x31, true)),
              concat({bare, envelope}));
    // 0x30 fits in a byte, so it passes the range check and is turned down by the sealing code,
    // with a text of its own.
    EXPECT_EQ(error_text(run(CryptoOp::SealAndDigest, command, key, 0x30)),
              "invalid envelope version");
}

TEST(CryptoOperationTest, VersionAbove255FailsFirst) {
    // The command and key are empty and would be invalid themselves, so getting the version error
    // proves that it is checked before them. 0x131 is the telling value: cut to a byte it would be
    // 0x31, a version the test above seals with.
    for (CryptoOp op : {CryptoOp::SealEnvelope, CryptoOp::OpenEnvelope, CryptoOp::SealAndDigest}) {
        EXPECT_EQ(error_text(run(op, {}, {}, 256)), "invalid version") << int(op);
        EXPECT_EQ(error_text(run(op, {}, {}, 0x131)), "invalid version") << int(op);
    }
}

TEST(CryptoOperationTest, StatefulCodesWithoutTheirStateAreUnknown) {
    for (CryptoOp op : {CryptoOp::ReceiverOpen, CryptoOp::ReceiverTake, CryptoOp::BatchDigest}) {
        // The empty braces leave both state pointers null. The call goes straight to
        // run_crypto_operation because `run` would supply a table and a pool.
        EXPECT_EQ(error_text(run_crypto_operation(op, hex("00000000"), {}, 1, false, {})),
                  "unknown crypto operation")
            << int(op);
    }
}

TEST(CryptoOperationTest, UnknownCodes) {
    // The two unused codes between named ones, the first code past the last named one, and the far
    // end of the range. Key, parameter and flag are filled in to show that they do not change the
    // answer.
    for (int op : {15, 16, 24, 100, 255}) {
        EXPECT_EQ(error_text(run(static_cast<CryptoOp>(op), pattern(5), pattern(3), 7, true)),
                  "unknown crypto operation")
            << op;
    }
}

}  // namespace
}  // namespace tambrel::crypto_core
