/*
 * Pins the wire bytes of the WTP messages, together with the range checks and status names that go
 * with them. Encoders are compared with literal hex. Request decoders are fed messages put
 * together by hand, and the fully populated ones are then encoded again by test helpers, so a lost
 * or altered field shows up as a byte difference. The full_*_bytes() builders are shared by the
 * field, invalid-tag and truncation tests, some of which patch or cut them at fixed offsets, so a
 * layout change in a builder must be carried through to those offsets. In the hex, entry
 * timestamps and lengths are eight little-endian bytes, while request ids, limits and offsets are
 * base-128 with the low seven bits first.
 */
#include "wtp_server/wtp_messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "willow/mc_capability.h"
#include "willow/ranges.h"
#include "willow/willow_codec.h"
#include "willow/willow_test_util.h"
#include "wtp_server/wtp_test_util.h"

namespace tambrel::wtp_server {
namespace {

using willow::testing::concat;
using willow::testing::hex;
using willow::testing::id_of;
using willow::testing::path_of;

// Byte i holds the value i, so a shifted, reversed or cut challenge cannot match the expected 00
// to 0F.
Challenge counting_challenge() {
    Challenge c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i);
    return c;
}

// One repeated byte is enough to tell a signature from the ids around it, since the tests give
// neighbouring fields different fill values.
Signature64 signature_of(uint8_t fill) {
    Signature64 s{};
    s.fill(fill);
    return s;
}

// The values are picked to show layout mistakes: the timestamp has eight different bytes, so its
// byte order is visible, and the path components have different lengths. The payload length of 5
// matches the "hello" payload and the trailing value used in the listing test.
MessageEntry sample_entry() {
    MessageEntry e;
    e.namespaceId = id_of(0x11);
    e.subspaceId = id_of(0x22);
    e.path = path_of({"a", "bc"});
    e.timestamp = 0x0102030405060708ull;
    e.payloadLength = 5;
    e.payloadDigest = id_of(0x33);
    e.signature = signature_of(0x44);
    return e;
}

// Turns a fixed-size id into the growable byte type so that concat can join it with hex fragments.
base::Bytes bytes_of(const std::array<uint8_t, 32>& id) { return {id.begin(), id.end()}; }

// The 30 bytes are 1 tag, 16 challenge, 10 availability and 3 closing bytes.
TEST(ServerSetupTest, ThirtyBytesOrThirtyThreeWithHiddenRoots) {
    const base::Bytes plain = encode_server_setup(false, kServerAvailability, counting_challenge());
    EXPECT_EQ(plain, hex("00 000102030405060708090A0B0C0D0E0F 03030301010303030101 444401"));
    EXPECT_EQ(plain.size(), 30u);
    const base::Bytes withHr = encode_server_setup(true, kServerAvailability, counting_challenge());
    EXPECT_EQ(withHr.size(), 33u);
    // Taking the last six bytes shows that the marker comes after the three closing bytes of the
    // plain form and does not replace them.
    EXPECT_EQ(base::Bytes(withHr.end() - 6, withHr.end()), hex("44 44 01 48 52 01"));
}

// The number after the tag 11 is the request id in base-128. 128 does not fit in seven bits, so it
// becomes 80 01: low bits zero with the continuation bit set, then 1.
TEST(ResponseGetTest, StatusOnlyAnswers) {
    EXPECT_EQ(encode_status_response_get(7, WtpResponseGetStatus::NotFound), hex("11 07 05"));
    EXPECT_EQ(encode_status_response_get(128, WtpResponseGetStatus::Unauthorized),
              hex("11 80 01 04"));
    // A yay without entry or payload still carries the content flags and the payload status.
    EXPECT_EQ(encode_status_response_get(7, WtpResponseGetStatus::Yay), hex("11 07 02 00 00"));
    // Other statuses end after the status byte even when an entry is handed in.
    const MessageEntry entry = sample_entry();
    // Both an entry and a payload status of yay are passed in, yet the result is three bytes: a
    // status other than yay must win over the other arguments.
    EXPECT_EQ(encode_response_get(1, WtpResponseGetStatus::TooOld, &entry,
                                  WtpResponseGetPayloadStatus::Yay, std::nullopt),
              hex("11 01 06"));
}

// Covers a yay with both parts, then with the entry alone. The fourth byte holds the content
// flags: 03 for entry and payload section, 01 for the entry only.
TEST(ResponseGetTest, EntryAndPayloadSection) {
    const MessageEntry entry = sample_entry();
    // PayloadSection holds a view, not a copy, so the bytes need a named variable that lives
    // through the encode call.
    const base::Bytes payload = base::to_bytes("hello");
    const base::Bytes bytes =
        encode_response_get(3, WtpResponseGetStatus::Yay, &entry, WtpResponseGetPayloadStatus::Yay,
                            PayloadSection{9, payload});
    // Header 11 03 02 03 is tag, request id 3, status yay and both content flags. The path 02 01
    // 61 02 62 63 reads as two components, "a" with length 1 and "bc" with length 2. The timestamp
    // 0x0102030405060708 appears reversed because fixed-width numbers are little-endian.
    const base::Bytes expected = concat({
        hex("11 03 02 03"), bytes_of(id_of(0x11)), bytes_of(id_of(0x22)), hex("02 01 61 02 62 63"),
        hex("08 07 06 05 04 03 02 01"), hex("05 00 00 00 00 00 00 00"), bytes_of(id_of(0x33)),
        base::Bytes(64, 0x44),
        hex("01"),                   // payload status yay
        hex("09 05 68656C6C6F 00"),  // value, length, bytes, closing byte
    });
    EXPECT_EQ(bytes, expected);

    // Within this namespace testing:: names the project's own helpers, not GoogleTest's. The
    // assertion that follows ends the test on a failed decode, so the result is not dereferenced
    // without a value.
    auto decoded = testing::decode_response_get(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
    EXPECT_EQ(decoded->requestId, 3u);
    EXPECT_EQ(decoded->entry, entry);
    EXPECT_EQ(decoded->payloadStatus, WtpResponseGetPayloadStatus::Yay);
    EXPECT_EQ(decoded->payloadValue, 9u);
    EXPECT_EQ(decoded->payload, payload);

    // Entry only, payload status nope.
    const base::Bytes entryOnly = encode_response_get(
        3, WtpResponseGetStatus::Yay, &entry, WtpResponseGetPayloadStatus::Nope, std::nullopt);
    // Index 3 is the content flags byte only while the request id fits in one byte; an id of 128
    // or more would push it along.
    EXPECT_EQ(entryOnly[3], 0x01);
    // With no payload section the message ends at the payload status, here nope, without a closing
    // byte of its own.
    EXPECT_EQ(entryOnly.back(), 0x00);
    auto entryDecoded = testing::decode_response_get(entryOnly);
    ASSERT_TRUE(entryDecoded.ok());
    // An absent section must decode to no payload at all, which is different from a payload of
    // zero bytes.
    EXPECT_FALSE(entryDecoded->payload);
}

// The client reads the entry of a ResponseGet as an authorised entry of the Willow library: the
// same bytes must come out of both.
TEST(ResponseGetTest, MessageEntryIsTheAuthorisedEntryEncoding) {
    const MessageEntry entry = sample_entry();
    // The library takes signed numbers where MessageEntry has unsigned ones. The sample timestamp
    // starts with byte 01, so it stays positive after the cast.
    auto willowEntry = willow::WillowEntry::create(
        entry.namespaceId, entry.subspaceId, entry.path, static_cast<int64_t>(entry.timestamp),
        static_cast<int64_t>(entry.payloadLength), willow::PayloadDigest(entry.payloadDigest));
    ASSERT_TRUE(willowEntry.ok());
    const willow::AuthorisedEntry authorised(*willowEntry, entry.signature);
    // encode_message_entry writes into a buffer it is given, so starting from an empty one makes
    // the comparison cover exactly its own output.
    base::Bytes ours;
    encode_message_entry(ours, entry);
    EXPECT_EQ(ours, authorised.encode());
    // The signed form stops before the signature. It has to equal the library's encoding of the
    // bare entry, or a signature made over one would not verify over the other.
    EXPECT_EQ(encode_signed_entry(entry.namespaceId, entry.subspaceId, entry.path, entry.timestamp,
                                  entry.payloadLength, entry.payloadDigest),
              willowEntry->encode());
}

// Statuses without a body end after the status byte, but yayEntries always carries a count, so an
// empty listing is 13 05 03 00 and not three bytes.
TEST(ResponseGetManyTest, Layouts) {
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::NotProcessed), hex("13 05 01"));
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::Unauthorized), hex("13 05 02"));
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::YayEntries), hex("13 05 03 00"));

    // The trailing 5 repeats the payload length of the sample entry, as the server does for real
    // listings.
    const ListedEntry listed{sample_entry(), 5};
    const std::vector<ListedEntry> entries{listed, listed};
    const base::Bytes bytes =
        encode_getmany_response(5, WtpResponseGetManyStatus::YayEntries, entries);
    base::Bytes one;
    encode_listed_entry(one, listed);
    // listed_entry_size computes a length that must agree with what encode_listed_entry really
    // appends; a change to the entry layout has to be made in both.
    EXPECT_EQ(one.size(), listed_entry_size(listed));
    // The same entry twice shows that entries follow one another directly after the count, with no
    // separator or per-entry length.
    EXPECT_EQ(bytes, concat({hex("13 05 03 02"), one, one}));
    auto decoded = testing::decode_response_get_many(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
    EXPECT_EQ(decoded->entries, entries);

    // All three values are present, so the flags byte is 07: 1 for the fingerprint, 2 for the
    // count and 4 for the total size. The count 300 becomes AC 02, since 300 = 2 * 128 + 44 and 44
    // with the continuation bit is AC.
    GetManySummary summary;
    summary.fingerprint = id_of(0xAB);
    summary.count = 300;
    summary.totalSize = 1;
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::YayMetadata, {}, summary),
              concat({hex("13 05 04 07"), bytes_of(id_of(0xAB)), hex("AC 02 01")}));
    // A count of zero is still a present value. It sets flag 02 and writes 00; testing the number
    // instead of the optional would lose it.
    GetManySummary countOnly;
    countOnly.count = 0;
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::YayMetadata, {}, countOnly),
              hex("13 05 04 02 00"));
}

// Request id 0 still takes one byte, and 300 takes two, so the status is found after the id and
// not at a fixed position.
TEST(ResponsePutTest, Layout) {
    EXPECT_EQ(encode_response_put(0, WtpResponsePutStatus::Yay), hex("15 00 02"));
    EXPECT_EQ(encode_response_put(300, WtpResponsePutStatus::InvalidAuthorization),
              hex("15 AC 02 05"));
}

// A RequestGet with every optional field, assembled by hand from the layout.
base::Bytes full_request_get_bytes() {
    // FD is binary 1111 1101. Bit 1, skipEntry, has to stay clear because together with bit 2,
    // minimumTimestamp, it makes the decoder report conflicting flags. Bits 0, 2 and 3 each bring
    // a field later in the message, in the order digest, timestamp, slice options, with offset and
    // limit before the slice options.
    return concat({
        hex("10 2A"), bytes_of(id_of(0x01)), bytes_of(id_of(0x02)),
        hex("01 01 78"),     // path ("x")
        hex("03 C0 01 02"),  // capability bytes
        hex("FD"),           // flags: digest, minimumTimestamp, slice options, bits 4-7 set
        bytes_of(id_of(0x03)),
        hex("80 01"),     // minimumTimestamp 128
        hex("05"),        // offset
        hex("06"),        // limit
        hex("07 08 09"),  // slice options
    });
}

TEST(RequestGetCodecTest, DecodesEveryField) {
    auto decoded = decode_request_get(full_request_get_bytes());
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
    EXPECT_EQ(decoded->requestId, 42u);
    EXPECT_EQ(decoded->namespaceId, id_of(0x01));
    EXPECT_EQ(decoded->subspaceId, id_of(0x02));
    EXPECT_EQ(decoded->path, path_of({"x"}));
    EXPECT_EQ(decoded->capability, hex("C0 01 02"));
    EXPECT_EQ(decoded->expectedDigest, id_of(0x03));
    EXPECT_FALSE(decoded->skipEntry);
    EXPECT_EQ(decoded->minimumTimestamp, 128u);
    EXPECT_EQ(decoded->payloadOffset, 5u);
    EXPECT_EQ(decoded->payloadLimit, 6u);
    EXPECT_EQ(decoded->sliceOptions, (std::array<uint8_t, 3>{7, 8, 9}));
    // Bits 4 to 7 of the flags have no field of their own, so this byte comparison is what shows
    // that they survive decoding.
    EXPECT_EQ(testing::encode_request_get(*decoded), full_request_get_bytes());
}

TEST(RequestGetCodecTest, MinimalAndTrailingBytes) {
    // The five zeros are an empty path, an empty capability, no flags, offset 0 and limit 0.
    // Offset and limit are present whatever the flags say.
    const base::Bytes minimal =
        concat({hex("10 00"), bytes_of(id_of(1)), bytes_of(id_of(2)), hex("00 00 00 00 00")});
    auto decoded = decode_request_get(minimal);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
    EXPECT_FALSE(decoded->expectedDigest);
    EXPECT_FALSE(decoded->minimumTimestamp);
    EXPECT_FALSE(decoded->sliceOptions);
    // Whatever follows the last field is not the decoder's business.
    auto withTail = decode_request_get(concat({minimal, hex("FF FF")}));
    ASSERT_TRUE(withTail.ok());
    EXPECT_EQ(withTail->requestId, decoded->requestId);
}

// The order of checks is the point here: reading on before looking at the flags would turn this
// error into an Underflow.
TEST(RequestGetCodecTest, ConflictingFlagsAreRaisedRightAfterTheFlagsByte) {
    // Flags 0x06 and nothing after them: the conflict wins over the missing fields.
    const base::Bytes bytes =
        concat({hex("10 00"), bytes_of(id_of(1)), bytes_of(id_of(2)), hex("00 00 06")});
    auto decoded = decode_request_get(bytes);
    ASSERT_FALSE(decoded.ok());
    // The kind is compared as well as the text, because callers can branch on the kind while the
    // text ends up in messages.
    EXPECT_EQ(decoded.error().kind, CodecErrorKind::ConflictingFlags);
    EXPECT_EQ(decoded.error().to_text(),
              "conflicting flag bits: RequestGet: skipEntry and minimumTimestamp cannot both be "
              "set");
}

TEST(RequestGetCodecTest, TheSingleTagByte) {
    // The tag is not looked at by this decoder, so a message of one byte fails at the request id:
    // at position 1, one byte needed, none there.
    auto decoded = decode_request_get(hex("10"));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), CodecError::underflow(1, 1, 0));
}

// A query with every optional part: kind 0 with its two values, bounded ranges, the 32-byte value
// and a skip count.
base::Bytes full_query_bytes() {
    // Flags FF make both optional parts mandatory: bit 3 the 32-byte value, bit 7 the skip count.
    // The result is 150 bytes long and has no options byte at the end, so callers choose whether
    // to add one. The limits are base-128: 80 08 is 8 * 128 = 1024.
    return concat({
        bytes_of(id_of(0x01)),
        hex("00"),                                                // kind 0
        hex("02"), bytes_of(id_of(0x02)), bytes_of(id_of(0x03)),  // subspace interval
        hex("02 01 01 61 01 01 62"),                              // path interval ("a") .. ("b")
        hex("02 0A 14"),                                          // time interval 10 .. 20
        hex("07 08"),                                             // the two values of kind 0
        hex("01 AA"),                                             // capability
        hex("FF"),                                                // every query flag
        bytes_of(id_of(0x04)),
        hex("64"),     // count limit 100
        hex("80 08"),  // byte limit 1024
        hex("01"),     // ordering 1
        hex("03"),     // skip count
    });
}

// The message is tag 12, request id 9, the query and an options byte of 01.
TEST(GetManyQueryTest, DecodesEveryField) {
    const base::Bytes message = concat({hex("12 09"), full_query_bytes(), hex("01")});
    auto decoded = decode_request_get_many(message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
    const GetManyQuery& q = decoded->query;
    EXPECT_EQ(decoded->requestId, 9u);
    EXPECT_EQ(q.namespaceId, id_of(0x01));
    EXPECT_EQ(q.kind, GetManyQueryType::RangeWithValues);
    EXPECT_EQ(q.range.subspace,
              willow::SubspaceRange(willow::SubspaceRangeBounded{id_of(0x02), id_of(0x03)}));
    EXPECT_EQ(q.range.path,
              willow::PathRange(willow::PathRangeBetween{path_of({"a"}), path_of({"b"})}));
    EXPECT_EQ(q.range.time, TimeRange(TimeRangeBetween{10, 20}));
    EXPECT_EQ(q.kindValues, (std::pair<uint64_t, uint64_t>{7, 8}));
    EXPECT_EQ(q.capability, hex("AA"));
    // These are six of the eight flag bits; the other two, 3 and 7, show up as value32 and
    // skipCount below.
    EXPECT_TRUE(q.fingerprint && q.count && q.totalSize && q.switch4 && q.switch5 && q.switch6);
    EXPECT_EQ(q.value32, id_of(0x04));
    EXPECT_EQ(q.countLimit, 100u);
    EXPECT_EQ(q.byteLimit, 1024u);
    EXPECT_EQ(q.ordering, GetManyOrdering::Order1);
    EXPECT_EQ(q.skipCount, 3u);
    EXPECT_EQ(decoded->options, 1);
    // Encoding the decoded form again must give back the input, including the two kind values and
    // ordering 1, which the server carries without applying.
    EXPECT_EQ(testing::encode_request_get_many(*decoded), message);
}

// The listing body exactly as the sync client lays it out: query type 1, the Willow library's
// range encodings, an open time range, the capability field, flags, two zero values, ordering
// "either", a skip count, and the payloads-wanted byte.
TEST(GetManyQueryTest, ReadsTheClientLayout) {
    // A real capability is used so that the length-prefixed field has the size and content a
    // client would send.
    auto capability = willow::McCapability::create(id_of(0x10), willow::McAccessMode::Read,
                                                   willow::WillowArea::full(), id_of(0x20));
    ASSERT_TRUE(capability.ok());
    auto capabilityBytes = capability->encode();
    ASSERT_TRUE(capabilityBytes.ok());
    base::Bytes body = bytes_of(id_of(0x10));
    // Query kind 1: the range is followed directly by the capability, without the two extra values
    // of kind 0.
    body.push_back(1);
    // The ranges come from the library's encoders, not from hand-written hex, so the test fails if
    // the library and this decoder drift apart.
    const base::Bytes subspace =
        willow::encodeSubspaceRange(willow::SubspaceRangeExact{id_of(0x20)});
    const base::Bytes path = willow::encodePathRange(willow::PathRangePrefix{path_of({"n"})});
    body = concat({body, subspace, path, willow::encodeOpenTimeRange()});
    // The decoder returns the capability without its length prefix, which is why the later
    // comparison is with capabilityBytes alone.
    write_length_prefixed_bytes(body, *capabilityBytes);
    // In order: flags with only bit 7 set, count limit 0, byte limit 0, ordering 2, skip count 5
    // and options 01. Bit 7 is what makes the 05 a skip count; without it the 05 would be read as
    // the options byte.
    body = concat({body, hex("80 00 00 02 05 01")});
    const base::Bytes message = concat({hex("12 00"), body});

    auto decoded = decode_request_get_many(message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
    EXPECT_EQ(decoded->query.kind, GetManyQueryType::Range);
    EXPECT_EQ(decoded->query.range.subspace,
              willow::SubspaceRange(willow::SubspaceRangeExact{id_of(0x20)}));
    EXPECT_EQ(decoded->query.range.path,
              willow::PathRange(willow::PathRangePrefix{path_of({"n"})}));
    EXPECT_EQ(decoded->query.range.time, TimeRange(TimeRangeAll{}));
    EXPECT_EQ(decoded->query.capability, *capabilityBytes);
    // Bit 7 alone must not turn a listing into a metadata query; only the fingerprint, count and
    // total-size flags do that.
    EXPECT_FALSE(decoded->query.is_metadata_query());
    EXPECT_EQ(decoded->query.countLimit, 0u);
    EXPECT_EQ(decoded->query.byteLimit, 0u);
    EXPECT_EQ(decoded->query.ordering, GetManyOrdering::Either);
    EXPECT_EQ(decoded->query.skipCount, 5u);
    EXPECT_EQ(decoded->options, kGetManyOptionInlinePayloads);
}

// An absent options byte decodes to an empty optional and is no error, so it stays distinct from a
// byte of 0.
TEST(GetManyQueryTest, WithoutOptionsByte) {
    auto decoded = decode_request_get_many(concat({hex("12 09"), full_query_bytes()}));
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->options);
}

// A RequestPut with a chunk.
base::Bytes full_request_put_bytes() {
    // The timestamp bytes E8 03 give 232 + 3 * 256 = 1000. The chunk is the three bytes "abc" at
    // offset 4 of a 10-byte payload. Payload type, offset, length and chunk make up the last six
    // bytes, which other tests rely on when they patch from the end.
    return concat({
        hex("14 01"),
        bytes_of(id_of(0x01)),
        bytes_of(id_of(0x02)),
        hex("01 01 70"),
        hex("E8 03 00 00 00 00 00 00"),  // timestamp 1000
        hex("0A 00 00 00 00 00 00 00"),  // payload length 10
        bytes_of(id_of(0x03)),
        base::Bytes(64, 0x04),
        hex("02 40 41"),  // capability
        hex("01"),        // chunk
        hex("04"),        // offset
        hex("03 61 62 63"),
    });
}

TEST(RequestPutCodecTest, DecodesEveryField) {
    auto decoded = decode_request_put(full_request_put_bytes());
    ASSERT_TRUE(decoded.ok()) << decoded.error().to_text();
    EXPECT_EQ(decoded->requestId, 1u);
    EXPECT_EQ(decoded->path, path_of({"p"}));
    EXPECT_EQ(decoded->timestamp, 1000u);
    EXPECT_EQ(decoded->payloadLength, 10u);
    EXPECT_EQ(decoded->payloadDigest, id_of(0x03));
    EXPECT_EQ(decoded->signature, signature_of(0x04));
    EXPECT_EQ(decoded->capability, hex("40 41"));
    EXPECT_EQ(decoded->payloadType, PutPayloadType::Chunk);
    EXPECT_EQ(decoded->chunkOffset, 4u);
    EXPECT_EQ(decoded->chunk, base::to_bytes("abc"));
    EXPECT_EQ(testing::encode_request_put(*decoded), full_request_put_bytes());

    // Removing five bytes drops the offset, the length byte and "abc", leaving the payload type
    // last. Setting it to 0 gives a complete message without a chunk, as type None has no further
    // fields.
    base::Bytes noPayload = full_request_put_bytes();
    noPayload.resize(noPayload.size() - 5);
    noPayload.back() = 0;
    auto bare = decode_request_put(noPayload);
    ASSERT_TRUE(bare.ok()) << bare.error().to_text();
    EXPECT_EQ(bare->payloadType, PutPayloadType::None);
    EXPECT_TRUE(bare->chunk.empty());
}

// The response is 1 tag byte, 32 key bytes and 64 signature bytes, 97 in all, and extra bytes
// after that are ignored.
TEST(ChallengeResponseTest, LengthsAndTag) {
    const base::Bytes full = testing::encode_challenge_response(id_of(0x05), signature_of(0x06));
    ASSERT_EQ(full.size(), kChallengeResponseSize);
    auto decoded = decode_challenge_response(concat({full, hex("01 02 03")}));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->receiver, id_of(0x05));
    EXPECT_EQ(decoded->signature, signature_of(0x06));

    EXPECT_EQ(decode_challenge_response({}).error(), CodecError::underflow(0, 1, 0));
    // The message is too short as well as wrongly tagged; the tag error must come first.
    EXPECT_EQ(decode_challenge_response(hex("05")).error(), CodecError::unexpected_message_tag(5));
    for (size_t length = 1; length < full.size(); ++length) {
        auto result = decode_challenge_response(base::ByteView(full).first(length));
        ASSERT_FALSE(result.ok()) << length;
        // Up to 32 bytes the key is incomplete, from 33 on the signature is. A cut at 20 reports
        // position 1, 32 needed, 19 there; a cut at 33 reports position 33, 64 needed, 0 there.
        const CodecError expected = length <= 32 ? CodecError::underflow(1, 32, length - 1)
                                                 : CodecError::underflow(33, 64, length - 33);
        EXPECT_EQ(result.error(), expected) << length;
    }
}

// Every unknown kind or enumeration byte, each in an otherwise well-formed message.
TEST(InvalidTagTest, EveryEnumeration) {
    struct Case {
        const char* what;
        base::Bytes message;
        uint8_t tag;
    };
    // The offset counts from the start of the query, not the message, because the byte is replaced
    // before the two header bytes are put in front.
    auto queryWith = [](size_t offset, uint8_t byte) {
        base::Bytes query = full_query_bytes();
        query[offset] = byte;
        return concat({hex("12 09"), query});
    };
    base::Bytes badOrdering = concat({hex("12 09"), full_query_bytes()});
    // The query ends with the ordering and a one-byte skip count, so the ordering is second from
    // the end.
    badOrdering[badOrdering.size() - 2] = 3;
    base::Bytes badPayloadType = full_request_put_bytes();
    // Six bytes from the end is the payload type, ahead of the offset, the length byte and the
    // three chunk bytes.
    badPayloadType[badPayloadType.size() - 6] = 2;
    // Offsets inside full_query_bytes(): kind at 32, subspace kind at 33, path kind at 98, time
    // kind at 105.
    const Case cases[] = {
        {"GetManyQueryType", queryWith(32, 2), 2}, {"SubspaceRange", queryWith(33, 3), 3},
        {"PathRange", queryWith(98, 3), 3},        {"TimeRange", queryWith(105, 0xFF), 0xFF},
        {"GetManyOrdering", badOrdering, 3},       {"PutPayloadType", badPayloadType, 2},
    };
    for (const Case& c : cases) {
        // The tag byte picks the decoder, so a case for another kind of request needs a branch
        // here; anything that is not a RequestPut is decoded as a RequestGetMany.
        const CodecError error = c.message[0] == kTagRequestPut
                                     ? decode_request_put(c.message).error()
                                     : decode_request_get_many(c.message).error();
        EXPECT_EQ(error, CodecError::invalid_tag(c.what, c.tag))
            << c.what << ": " << error.debug_string();
        // The tag has to print as a number: the 0xFF case expects 255, not a raw character.
        EXPECT_EQ(error.to_text(),
                  "invalid " + std::string(c.what) + " tag: " + std::to_string(c.tag));
    }
}

// Cutting a message anywhere before its last field fails cleanly, with an Underflow that points
// at the end of what is there.
TEST(TruncationTest, EveryPrefixOfEveryRequestFails) {
    struct Case {
        const char* name;
        base::Bytes message;
        std::function<std::optional<CodecError>(base::ByteView)> decode;
    };
    // Gives the differently typed decoder results one common form: no value on success, the error
    // otherwise.
    auto errorOf = [](auto result) -> std::optional<CodecError> {
        if (result.ok()) return std::nullopt;
        return result.error();
    };
    // The RequestGetMany goes in without its options byte. That byte is optional, so a message cut
    // just before it would still decode and break the rule that each shorter prefix fails.
    const Case cases[] = {
        {"RequestGet", full_request_get_bytes(),
         [&](base::ByteView m) { return errorOf(decode_request_get(m)); }},
        {"RequestGetMany", concat({hex("12 09"), full_query_bytes()}),
         [&](base::ByteView m) { return errorOf(decode_request_get_many(m)); }},
        {"RequestPut", full_request_put_bytes(),
         [&](base::ByteView m) { return errorOf(decode_request_put(m)); }},
        {"ChallengeResponse", testing::encode_challenge_response(id_of(1), signature_of(2)),
         [&](base::ByteView m) { return errorOf(decode_challenge_response(m)); }},
    };
    for (const Case& c : cases) {
        // The uncut message has to decode first; otherwise the failures below could come from a
        // bad sample and not from the cut.
        ASSERT_FALSE(c.decode(c.message)) << c.name;
        for (size_t length = 1; length < c.message.size(); ++length) {
            auto error = c.decode(base::ByteView(c.message).first(length));
            ASSERT_TRUE(error) << c.name << " cut at " << length;
            EXPECT_EQ(error->kind, CodecErrorKind::Underflow) << c.name << " cut at " << length;
            // The error names where the failed read began and how many bytes were left there, so
            // the two add up to the cut length. A ChallengeResponse cut at 40 gives 33 + 7.
            EXPECT_EQ(error->at + error->have, length) << c.name << " cut at " << length;
            EXPECT_GT(error->need, error->have) << c.name << " cut at " << length;
        }
    }
}

// Each row narrows one of the three ranges and leaves the others open, so a wrong result points to
// a single range. Starts are included and ends are not: timestamp 100 is inside 100 to 101 and
// outside 0 to 100.
TEST(RangeIncludesEntryTest, Table) {
    MessageEntry entry = sample_entry();
    entry.subspaceId = id_of(0x22);
    entry.path = path_of({"a", "b"});
    entry.timestamp = 100;
    struct Case {
        const char* name;
        Range3 range;
        bool expected;
    };
    // An empty {} for the time range selects TimeRangeAll because it is the first alternative of
    // the variant; the member's own default initialiser is not used. Putting another alternative
    // first would change what these rows test.
    const Case cases[] = {
        {"everything", Range3{}, true},
        {"exact subspace", {willow::SubspaceRangeExact{id_of(0x22)}, {}, {}}, true},
        {"other subspace", {willow::SubspaceRangeExact{id_of(0x23)}, {}, {}}, false},
        {"subspace interval",
         {willow::SubspaceRangeBounded{id_of(0x22), id_of(0x23)}, {}, {}},
         true},
        {"subspace interval ends there",
         {willow::SubspaceRangeBounded{id_of(0x21), id_of(0x22)}, {}, {}},
         false},
        {"empty subspace interval",
         {willow::SubspaceRangeBounded{id_of(0x22), id_of(0x22)}, {}, {}},
         false},
        {"prefix", {{}, willow::PathRangePrefix{path_of({"a"})}, {}}, true},
        {"prefix is the path", {{}, willow::PathRangePrefix{path_of({"a", "b"})}, {}}, true},
        {"longer prefix", {{}, willow::PathRangePrefix{path_of({"a", "b", "c"})}, {}}, false},
        {"path interval", {{}, willow::PathRangeBetween{path_of({"a"}), path_of({"b"})}, {}}, true},
        {"path interval ends there",
         {{}, willow::PathRangeBetween{path_of({"a"}), path_of({"a", "b"})}, {}},
         false},
        {"time from 0", {{}, {}, TimeRangeFrom{0}}, true},
        {"time from after", {{}, {}, TimeRangeFrom{101}}, false},
        {"time interval", {{}, {}, TimeRangeBetween{100, 101}}, true},
        {"time interval ends there", {{}, {}, TimeRangeBetween{0, 100}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(range_includes_entry(c.range, entry), c.expected) << c.name;
    }
}

TEST(DotPathRangeTest, Table) {
    // The NUL is appended as a character because a string built from the literal "a\0" would stop
    // at the NUL and be just "a".
    const std::string a0 = std::string("a") + '\0';
    struct Case {
        const char* name;
        willow::PathRange range;
        bool expected;
    };
    // "a" followed by NUL is the smallest component greater than "a", so an interval ending there
    // holds only paths whose first component is "a". Ending at a+NUL/x lets in the path a+NUL
    // itself, which has a different first component. An empty prefix or empty start fails because
    // the empty path has no first component to share.
    const Case cases[] = {
        {"every path", willow::PathRangeAll{}, false},
        {"empty prefix", willow::PathRangePrefix{WillowPath()}, false},
        {"one-component prefix", willow::PathRangePrefix{path_of({".caps"})}, true},
        {"a to a/z", willow::PathRangeBetween{path_of({"a"}), path_of({"a", "z"})}, true},
        {"a to b", willow::PathRangeBetween{path_of({"a"}), path_of({"b"})}, false},
        {"a to a+NUL", willow::PathRangeBetween{path_of({"a"}), path_of({a0})}, true},
        {"a to a+NUL/x", willow::PathRangeBetween{path_of({"a"}), path_of({a0, "x"})}, false},
        {"empty start", willow::PathRangeBetween{WillowPath(), path_of({"a"})}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_range_selects_dot_paths(c.range), c.expected) << c.name;
    }
}

// Each enumeration is also given a value without an enumerator. The cast is well defined since the
// underlying type is fixed to uint8_t, and the text must then be "unknown" behind the right
// enumeration name.
TEST(StatusTextTest, EveryWireValueHasItsMemberName) {
    using G = WtpResponseGetStatus;
    using P = WtpResponseGetPayloadStatus;
    using M = WtpResponseGetManyStatus;
    using U = WtpResponsePutStatus;
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {to_text(G::Nope), "WtpResponseGetStatus.nope"},
        {to_text(G::TooAnnoying), "WtpResponseGetStatus.tooAnnoying"},
        {to_text(G::Yay), "WtpResponseGetStatus.yay"},
        {to_text(G::NotProcessed), "WtpResponseGetStatus.notProcessed"},
        {to_text(G::Unauthorized), "WtpResponseGetStatus.unauthorized"},
        {to_text(G::NotFound), "WtpResponseGetStatus.notFound"},
        {to_text(G::TooOld), "WtpResponseGetStatus.tooOld"},
        {to_text(G::TooOldPleaseHelp), "WtpResponseGetStatus.tooOldPleaseHelp"},
        {to_text(G::UnexpectedPayloadDigest), "WtpResponseGetStatus.unexpectedPayloadDigest"},
        {to_text(G::UnexpectedTimestamp), "WtpResponseGetStatus.unexpectedTimestamp"},
        {to_text(static_cast<G>(10)), "WtpResponseGetStatus.unknown"},
        {to_text(P::Nope), "WtpResponseGetPayloadStatus.nope"},
        {to_text(P::Yay), "WtpResponseGetPayloadStatus.yay"},
        {to_text(P::NotProcessed), "WtpResponseGetPayloadStatus.notProcessed"},
        {to_text(P::NoRawSlices), "WtpResponseGetPayloadStatus.noRawSlices"},
        {to_text(P::NoAuthenticatedSlices), "WtpResponseGetPayloadStatus.noAuthenticatedSlices"},
        {to_text(P::NoFancyK), "WtpResponseGetPayloadStatus.noFancyK"},
        {to_text(static_cast<P>(6)), "WtpResponseGetPayloadStatus.unknown"},
        {to_text(M::Nope), "WtpResponseGetManyStatus.nope"},
        {to_text(M::NotProcessed), "WtpResponseGetManyStatus.notProcessed"},
        {to_text(M::Unauthorized), "WtpResponseGetManyStatus.unauthorized"},
        {to_text(M::YayEntries), "WtpResponseGetManyStatus.yayEntries"},
        {to_text(M::YayMetadata), "WtpResponseGetManyStatus.yayMetadata"},
        {to_text(M::YayMatch), "WtpResponseGetManyStatus.yayMatch"},
        {to_text(static_cast<M>(6)), "WtpResponseGetManyStatus.unknown"},
        {to_text(U::Nope), "WtpResponsePutStatus.nope"},
        {to_text(U::TooAnnoying), "WtpResponsePutStatus.tooAnnoying"},
        {to_text(U::Yay), "WtpResponsePutStatus.yay"},
        {to_text(U::NotProcessed), "WtpResponsePutStatus.notProcessed"},
        {to_text(U::Unauthorized), "WtpResponsePutStatus.unauthorized"},
        {to_text(U::InvalidAuthorization), "WtpResponsePutStatus.invalidAuthorization"},
        {to_text(U::Pruned), "WtpResponsePutStatus.pruned"},
        {to_text(static_cast<U>(255)), "WtpResponsePutStatus.unknown"},
    };
    // Both sides are string views, so the characters are compared and not the pointers.
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace tambrel::wtp_server
