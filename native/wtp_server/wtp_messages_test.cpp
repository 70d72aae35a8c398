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
using willow::testing::idOf;
using willow::testing::pathOf;

Challenge countingChallenge() {
    Challenge c{};
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<uint8_t>(i);
    return c;
}

Signature64 signatureOf(uint8_t fill) {
    Signature64 s{};
    s.fill(fill);
    return s;
}

MessageEntry sampleEntry() {
    MessageEntry e;
    e.namespaceId = idOf(0x11);
    e.subspaceId = idOf(0x22);
    e.path = pathOf({"a", "bc"});
    e.timestamp = 0x0102030405060708ull;
    e.payloadLength = 5;
    e.payloadDigest = idOf(0x33);
    e.signature = signatureOf(0x44);
    return e;
}

base::Bytes bytesOf(const std::array<uint8_t, 32>& id) { return {id.begin(), id.end()}; }

TEST(ServerSetupTest, ThirtyBytesOrThirtyThreeWithHiddenRoots) {
    const base::Bytes plain = encode_server_setup(false, kServerAvailability, countingChallenge());
    EXPECT_EQ(plain, hex("00 000102030405060708090A0B0C0D0E0F 03030301010303030101 444401"));
    EXPECT_EQ(plain.size(), 30u);
    const base::Bytes withHr = encode_server_setup(true, kServerAvailability, countingChallenge());
    EXPECT_EQ(withHr.size(), 33u);
    EXPECT_EQ(base::Bytes(withHr.end() - 6, withHr.end()), hex("44 44 01 48 52 01"));
}

TEST(ResponseGetTest, StatusOnlyAnswers) {
    EXPECT_EQ(encode_status_response_get(7, WtpResponseGetStatus::NotFound), hex("11 07 05"));
    EXPECT_EQ(encode_status_response_get(128, WtpResponseGetStatus::Unauthorized),
              hex("11 80 01 04"));
    // A yay without entry or payload still carries the content flags and the payload status.
    EXPECT_EQ(encode_status_response_get(7, WtpResponseGetStatus::Yay), hex("11 07 02 00 00"));
    // Other statuses end after the status byte even when an entry is handed in.
    const MessageEntry entry = sampleEntry();
    EXPECT_EQ(encode_response_get(1, WtpResponseGetStatus::TooOld, &entry,
                                  WtpResponseGetPayloadStatus::Yay, std::nullopt),
              hex("11 01 06"));
}

TEST(ResponseGetTest, EntryAndPayloadSection) {
    const MessageEntry entry = sampleEntry();
    const base::Bytes payload = base::toBytes("hello");
    const base::Bytes bytes =
        encode_response_get(3, WtpResponseGetStatus::Yay, &entry, WtpResponseGetPayloadStatus::Yay,
                            PayloadSection{9, payload});
    const base::Bytes expected = concat({
        hex("11 03 02 03"), bytesOf(idOf(0x11)), bytesOf(idOf(0x22)), hex("02 01 61 02 62 63"),
        hex("08 07 06 05 04 03 02 01"), hex("05 00 00 00 00 00 00 00"), bytesOf(idOf(0x33)),
        base::Bytes(64, 0x44),
        hex("01"),                   // payload status yay
        hex("09 05 68656C6C6F 00"),  // value, length, bytes, closing byte
    });
    EXPECT_EQ(bytes, expected);

    auto decoded = testing::decodeResponseGet(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toText();
    EXPECT_EQ(decoded->requestId, 3u);
    EXPECT_EQ(decoded->entry, entry);
    EXPECT_EQ(decoded->payloadStatus, WtpResponseGetPayloadStatus::Yay);
    EXPECT_EQ(decoded->payloadValue, 9u);
    EXPECT_EQ(decoded->payload, payload);

    // Entry only, payload status nope.
    const base::Bytes entryOnly = encode_response_get(
        3, WtpResponseGetStatus::Yay, &entry, WtpResponseGetPayloadStatus::Nope, std::nullopt);
    EXPECT_EQ(entryOnly[3], 0x01);
    EXPECT_EQ(entryOnly.back(), 0x00);
    auto entryDecoded = testing::decodeResponseGet(entryOnly);
    ASSERT_TRUE(entryDecoded.ok());
    EXPECT_FALSE(entryDecoded->payload);
}

// The client reads the entry of a ResponseGet as an authorised entry of the Willow library: the
// same bytes must come out of both.
TEST(ResponseGetTest, MessageEntryIsTheAuthorisedEntryEncoding) {
    const MessageEntry entry = sampleEntry();
    auto willowEntry = willow::WillowEntry::create(
        entry.namespaceId, entry.subspaceId, entry.path, static_cast<int64_t>(entry.timestamp),
        static_cast<int64_t>(entry.payloadLength), willow::PayloadDigest(entry.payloadDigest));
    ASSERT_TRUE(willowEntry.ok());
    const willow::AuthorisedEntry authorised(*willowEntry, entry.signature);
    base::Bytes ours;
    encode_message_entry(ours, entry);
    EXPECT_EQ(ours, authorised.encode());
    EXPECT_EQ(encode_signed_entry(entry.namespaceId, entry.subspaceId, entry.path, entry.timestamp,
                                  entry.payloadLength, entry.payloadDigest),
              willowEntry->encode());
    EXPECT_EQ(to_message_entry(*willowEntry, entry.signature), entry);
}

TEST(ResponseGetManyTest, Layouts) {
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::NotProcessed), hex("13 05 01"));
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::Unauthorized), hex("13 05 02"));
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::YayEntries), hex("13 05 03 00"));

    const ListedEntry listed{sampleEntry(), 5};
    const std::vector<ListedEntry> entries{listed, listed};
    const base::Bytes bytes =
        encode_getmany_response(5, WtpResponseGetManyStatus::YayEntries, entries);
    base::Bytes one;
    encode_listed_entry(one, listed);
    EXPECT_EQ(one.size(), listed_entry_size(listed));
    EXPECT_EQ(bytes, concat({hex("13 05 03 02"), one, one}));
    auto decoded = testing::decodeResponseGetMany(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toText();
    EXPECT_EQ(decoded->entries, entries);

    GetManySummary summary;
    summary.fingerprint = idOf(0xAB);
    summary.count = 300;
    summary.totalSize = 1;
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::YayMetadata, {}, summary),
              concat({hex("13 05 04 07"), bytesOf(idOf(0xAB)), hex("AC 02 01")}));
    GetManySummary countOnly;
    countOnly.count = 0;
    EXPECT_EQ(encode_getmany_response(5, WtpResponseGetManyStatus::YayMetadata, {}, countOnly),
              hex("13 05 04 02 00"));
}

TEST(ResponsePutTest, Layout) {
    EXPECT_EQ(encode_response_put(0, WtpResponsePutStatus::Yay), hex("15 00 02"));
    EXPECT_EQ(encode_response_put(300, WtpResponsePutStatus::InvalidAuthorization),
              hex("15 AC 02 05"));
}

// A RequestGet with every optional field, assembled by hand from the layout.
base::Bytes fullRequestGetBytes() {
    return concat({
        hex("10 2A"), bytesOf(idOf(0x01)), bytesOf(idOf(0x02)),
        hex("01 01 78"),     // path ("x")
        hex("03 C0 01 02"),  // capability bytes
        hex("FD"),           // flags: digest, minimumTimestamp, slice options, bits 4-7 set
        bytesOf(idOf(0x03)),
        hex("80 01"),     // minimumTimestamp 128
        hex("05"),        // offset
        hex("06"),        // limit
        hex("07 08 09"),  // slice options
    });
}

TEST(RequestGetCodecTest, DecodesEveryField) {
    auto decoded = decode_request_get(fullRequestGetBytes());
    ASSERT_TRUE(decoded.ok()) << decoded.error().toText();
    EXPECT_EQ(decoded->requestId, 42u);
    EXPECT_EQ(decoded->namespaceId, idOf(0x01));
    EXPECT_EQ(decoded->subspaceId, idOf(0x02));
    EXPECT_EQ(decoded->path, pathOf({"x"}));
    EXPECT_EQ(decoded->capability, hex("C0 01 02"));
    EXPECT_EQ(decoded->expectedDigest, idOf(0x03));
    EXPECT_FALSE(decoded->skipEntry);
    EXPECT_EQ(decoded->minimumTimestamp, 128u);
    EXPECT_EQ(decoded->payloadOffset, 5u);
    EXPECT_EQ(decoded->payloadLimit, 6u);
    EXPECT_EQ(decoded->sliceOptions, (std::array<uint8_t, 3>{7, 8, 9}));
    EXPECT_EQ(testing::encodeRequestGet(*decoded), fullRequestGetBytes());
}

TEST(RequestGetCodecTest, MinimalAndTrailingBytes) {
    const base::Bytes minimal =
        concat({hex("10 00"), bytesOf(idOf(1)), bytesOf(idOf(2)), hex("00 00 00 00 00")});
    auto decoded = decode_request_get(minimal);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toText();
    EXPECT_FALSE(decoded->expectedDigest);
    EXPECT_FALSE(decoded->minimumTimestamp);
    EXPECT_FALSE(decoded->sliceOptions);
    // Whatever follows the last field is not the decoder's business.
    auto withTail = decode_request_get(concat({minimal, hex("FF FF")}));
    ASSERT_TRUE(withTail.ok());
    EXPECT_EQ(withTail->requestId, decoded->requestId);
}

TEST(RequestGetCodecTest, ConflictingFlagsAreRaisedRightAfterTheFlagsByte) {
    // Flags 0x06 and nothing after them: the conflict wins over the missing fields.
    const base::Bytes bytes =
        concat({hex("10 00"), bytesOf(idOf(1)), bytesOf(idOf(2)), hex("00 00 06")});
    auto decoded = decode_request_get(bytes);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, CodecErrorKind::ConflictingFlags);
    EXPECT_EQ(decoded.error().toText(),
              "conflicting flag bits: RequestGet: skipEntry and minimumTimestamp cannot both be "
              "set");
}

TEST(RequestGetCodecTest, TheSingleTagByte) {
    auto decoded = decode_request_get(hex("10"));
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), CodecError::underflow(1, 1, 0));
}

// A query with every optional part: kind 0 with its two values, bounded ranges, the 32-byte value
// and a skip count.
base::Bytes fullQueryBytes() {
    return concat({
        bytesOf(idOf(0x01)),
        hex("00"),                                            // kind 0
        hex("02"), bytesOf(idOf(0x02)), bytesOf(idOf(0x03)),  // subspace interval
        hex("02 01 01 61 01 01 62"),                          // path interval ("a") .. ("b")
        hex("02 0A 14"),                                      // time interval 10 .. 20
        hex("07 08"),                                         // the two values of kind 0
        hex("01 AA"),                                         // capability
        hex("FF"),                                            // every query flag
        bytesOf(idOf(0x04)),
        hex("64"),     // count limit 100
        hex("80 08"),  // byte limit 1024
        hex("01"),     // ordering 1
        hex("03"),     // skip count
    });
}

TEST(GetManyQueryTest, DecodesEveryField) {
    const base::Bytes message = concat({hex("12 09"), fullQueryBytes(), hex("01")});
    auto decoded = decode_request_get_many(message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toText();
    const GetManyQuery& q = decoded->query;
    EXPECT_EQ(decoded->requestId, 9u);
    EXPECT_EQ(q.namespaceId, idOf(0x01));
    EXPECT_EQ(q.kind, GetManyQueryType::RangeWithValues);
    EXPECT_EQ(q.range.subspace,
              willow::SubspaceRange(willow::SubspaceRangeBounded{idOf(0x02), idOf(0x03)}));
    EXPECT_EQ(q.range.path,
              willow::PathRange(willow::PathRangeBetween{pathOf({"a"}), pathOf({"b"})}));
    EXPECT_EQ(q.range.time, TimeRange(TimeRangeBetween{10, 20}));
    EXPECT_EQ(q.kindValues, (std::pair<uint64_t, uint64_t>{7, 8}));
    EXPECT_EQ(q.capability, hex("AA"));
    EXPECT_TRUE(q.fingerprint && q.count && q.totalSize && q.switch4 && q.switch5 && q.switch6);
    EXPECT_EQ(q.value32, idOf(0x04));
    EXPECT_EQ(q.countLimit, 100u);
    EXPECT_EQ(q.byteLimit, 1024u);
    EXPECT_EQ(q.ordering, GetManyOrdering::Order1);
    EXPECT_EQ(q.skipCount, 3u);
    EXPECT_EQ(decoded->options, 1);
    EXPECT_EQ(testing::encodeRequestGetMany(*decoded), message);
}

// The listing body exactly as the sync client lays it out: query type 1, the Willow library's
// range encodings, an open time range, the capability field, flags, two zero values, ordering
// "either", a skip count, and the payloads-wanted byte.
TEST(GetManyQueryTest, ReadsTheClientLayout) {
    auto capability = willow::McCapability::create(idOf(0x10), willow::McAccessMode::Read,
                                                   willow::WillowArea::full(), idOf(0x20));
    ASSERT_TRUE(capability.ok());
    auto capabilityBytes = capability->encode();
    ASSERT_TRUE(capabilityBytes.ok());
    base::Bytes body = bytesOf(idOf(0x10));
    body.push_back(1);
    const base::Bytes subspace =
        willow::encodeSubspaceRange(willow::SubspaceRangeExact{idOf(0x20)});
    const base::Bytes path = willow::encodePathRange(willow::PathRangePrefix{pathOf({"n"})});
    body = concat({body, subspace, path, willow::encodeOpenTimeRange()});
    write_length_prefixed_bytes(body, *capabilityBytes);
    body = concat({body, hex("80 00 00 02 05 01")});
    const base::Bytes message = concat({hex("12 00"), body});

    auto decoded = decode_request_get_many(message);
    ASSERT_TRUE(decoded.ok()) << decoded.error().toText();
    EXPECT_EQ(decoded->query.kind, GetManyQueryType::Range);
    EXPECT_EQ(decoded->query.range.subspace,
              willow::SubspaceRange(willow::SubspaceRangeExact{idOf(0x20)}));
    EXPECT_EQ(decoded->query.range.path, willow::PathRange(willow::PathRangePrefix{pathOf({"n"})}));
    EXPECT_EQ(decoded->query.range.time, TimeRange(TimeRangeAll{}));
    EXPECT_EQ(decoded->query.capability, *capabilityBytes);
    EXPECT_FALSE(decoded->query.isMetadataQuery());
    EXPECT_EQ(decoded->query.countLimit, 0u);
    EXPECT_EQ(decoded->query.byteLimit, 0u);
    EXPECT_EQ(decoded->query.ordering, GetManyOrdering::Either);
    EXPECT_EQ(decoded->query.skipCount, 5u);
    EXPECT_EQ(decoded->options, kGetManyOptionInlinePayloads);
}

TEST(GetManyQueryTest, WithoutOptionsByte) {
    auto decoded = decode_request_get_many(concat({hex("12 09"), fullQueryBytes()}));
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded->options);
}

// A RequestPut with a chunk.
base::Bytes fullRequestPutBytes() {
    return concat({
        hex("14 01"),
        bytesOf(idOf(0x01)),
        bytesOf(idOf(0x02)),
        hex("01 01 70"),
        hex("E8 03 00 00 00 00 00 00"),  // timestamp 1000
        hex("0A 00 00 00 00 00 00 00"),  // payload length 10
        bytesOf(idOf(0x03)),
        base::Bytes(64, 0x04),
        hex("02 40 41"),  // capability
        hex("01"),        // chunk
        hex("04"),        // offset
        hex("03 61 62 63"),
    });
}

TEST(RequestPutCodecTest, DecodesEveryField) {
    auto decoded = decode_request_put(fullRequestPutBytes());
    ASSERT_TRUE(decoded.ok()) << decoded.error().toText();
    EXPECT_EQ(decoded->requestId, 1u);
    EXPECT_EQ(decoded->path, pathOf({"p"}));
    EXPECT_EQ(decoded->timestamp, 1000u);
    EXPECT_EQ(decoded->payloadLength, 10u);
    EXPECT_EQ(decoded->payloadDigest, idOf(0x03));
    EXPECT_EQ(decoded->signature, signatureOf(0x04));
    EXPECT_EQ(decoded->capability, hex("40 41"));
    EXPECT_EQ(decoded->payloadType, PutPayloadType::Chunk);
    EXPECT_EQ(decoded->chunkOffset, 4u);
    EXPECT_EQ(decoded->chunk, base::toBytes("abc"));
    EXPECT_EQ(testing::encodeRequestPut(*decoded), fullRequestPutBytes());

    base::Bytes noPayload = fullRequestPutBytes();
    noPayload.resize(noPayload.size() - 5);
    noPayload.back() = 0;
    auto bare = decode_request_put(noPayload);
    ASSERT_TRUE(bare.ok()) << bare.error().toText();
    EXPECT_EQ(bare->payloadType, PutPayloadType::None);
    EXPECT_TRUE(bare->chunk.empty());
}

TEST(ChallengeResponseTest, LengthsAndTag) {
    const base::Bytes full = testing::encodeChallengeResponse(idOf(0x05), signatureOf(0x06));
    ASSERT_EQ(full.size(), kChallengeResponseSize);
    auto decoded = decode_challenge_response(concat({full, hex("01 02 03")}));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->receiver, idOf(0x05));
    EXPECT_EQ(decoded->signature, signatureOf(0x06));

    EXPECT_EQ(decode_challenge_response({}).error(), CodecError::underflow(0, 1, 0));
    EXPECT_EQ(decode_challenge_response(hex("05")).error(), CodecError::unexpectedMessageTag(5));
    for (size_t length = 1; length < full.size(); ++length) {
        auto result = decode_challenge_response(base::ByteView(full).first(length));
        ASSERT_FALSE(result.ok()) << length;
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
    auto queryWith = [](size_t offset, uint8_t byte) {
        base::Bytes query = fullQueryBytes();
        query[offset] = byte;
        return concat({hex("12 09"), query});
    };
    base::Bytes badOrdering = concat({hex("12 09"), fullQueryBytes()});
    badOrdering[badOrdering.size() - 2] = 3;
    base::Bytes badPayloadType = fullRequestPutBytes();
    badPayloadType[badPayloadType.size() - 6] = 2;
    // Offsets inside fullQueryBytes(): kind at 32, subspace kind at 33, path kind at 98, time
    // kind at 105.
    const Case cases[] = {
        {"GetManyQueryType", queryWith(32, 2), 2}, {"SubspaceRange", queryWith(33, 3), 3},
        {"PathRange", queryWith(98, 3), 3},        {"TimeRange", queryWith(105, 0xFF), 0xFF},
        {"GetManyOrdering", badOrdering, 3},       {"PutPayloadType", badPayloadType, 2},
    };
    for (const Case& c : cases) {
        const CodecError error = c.message[0] == kTagRequestPut
                                     ? decode_request_put(c.message).error()
                                     : decode_request_get_many(c.message).error();
        EXPECT_EQ(error, CodecError::invalidTag(c.what, c.tag))
            << c.what << ": " << error.debugString();
        EXPECT_EQ(error.toText(),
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
    auto errorOf = [](auto result) -> std::optional<CodecError> {
        if (result.ok()) return std::nullopt;
        return result.error();
    };
    const Case cases[] = {
        {"RequestGet", fullRequestGetBytes(),
         [&](base::ByteView m) { return errorOf(decode_request_get(m)); }},
        {"RequestGetMany", concat({hex("12 09"), fullQueryBytes()}),
         [&](base::ByteView m) { return errorOf(decode_request_get_many(m)); }},
        {"RequestPut", fullRequestPutBytes(),
         [&](base::ByteView m) { return errorOf(decode_request_put(m)); }},
        {"ChallengeResponse", testing::encodeChallengeResponse(idOf(1), signatureOf(2)),
         [&](base::ByteView m) { return errorOf(decode_challenge_response(m)); }},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.decode(c.message)) << c.name;
        for (size_t length = 1; length < c.message.size(); ++length) {
            auto error = c.decode(base::ByteView(c.message).first(length));
            ASSERT_TRUE(error) << c.name << " cut at " << length;
            EXPECT_EQ(error->kind, CodecErrorKind::Underflow) << c.name << " cut at " << length;
            EXPECT_EQ(error->at + error->have, length) << c.name << " cut at " << length;
            EXPECT_GT(error->need, error->have) << c.name << " cut at " << length;
        }
    }
}

TEST(RangeIncludesEntryTest, Table) {
    MessageEntry entry = sampleEntry();
    entry.subspaceId = idOf(0x22);
    entry.path = pathOf({"a", "b"});
    entry.timestamp = 100;
    struct Case {
        const char* name;
        Range3 range;
        bool expected;
    };
    const Case cases[] = {
        {"everything", Range3{}, true},
        {"exact subspace", {willow::SubspaceRangeExact{idOf(0x22)}, {}, {}}, true},
        {"other subspace", {willow::SubspaceRangeExact{idOf(0x23)}, {}, {}}, false},
        {"subspace interval", {willow::SubspaceRangeBounded{idOf(0x22), idOf(0x23)}, {}, {}}, true},
        {"subspace interval ends there",
         {willow::SubspaceRangeBounded{idOf(0x21), idOf(0x22)}, {}, {}},
         false},
        {"empty subspace interval",
         {willow::SubspaceRangeBounded{idOf(0x22), idOf(0x22)}, {}, {}},
         false},
        {"prefix", {{}, willow::PathRangePrefix{pathOf({"a"})}, {}}, true},
        {"prefix is the path", {{}, willow::PathRangePrefix{pathOf({"a", "b"})}, {}}, true},
        {"longer prefix", {{}, willow::PathRangePrefix{pathOf({"a", "b", "c"})}, {}}, false},
        {"path interval", {{}, willow::PathRangeBetween{pathOf({"a"}), pathOf({"b"})}, {}}, true},
        {"path interval ends there",
         {{}, willow::PathRangeBetween{pathOf({"a"}), pathOf({"a", "b"})}, {}},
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
    const std::string a0 = std::string("a") + '\0';
    struct Case {
        const char* name;
        willow::PathRange range;
        bool expected;
    };
    const Case cases[] = {
        {"every path", willow::PathRangeAll{}, false},
        {"empty prefix", willow::PathRangePrefix{WillowPath()}, false},
        {"one-component prefix", willow::PathRangePrefix{pathOf({".caps"})}, true},
        {"a to a/z", willow::PathRangeBetween{pathOf({"a"}), pathOf({"a", "z"})}, true},
        {"a to b", willow::PathRangeBetween{pathOf({"a"}), pathOf({"b"})}, false},
        {"a to a+NUL", willow::PathRangeBetween{pathOf({"a"}), pathOf({a0})}, true},
        {"a to a+NUL/x", willow::PathRangeBetween{pathOf({"a"}), pathOf({a0, "x"})}, false},
        {"empty start", willow::PathRangeBetween{WillowPath(), pathOf({"a"})}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_range_selects_dot_paths(c.range), c.expected) << c.name;
    }
}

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
        {toText(G::Nope), "WtpResponseGetStatus.nope"},
        {toText(G::TooAnnoying), "WtpResponseGetStatus.tooAnnoying"},
        {toText(G::Yay), "WtpResponseGetStatus.yay"},
        {toText(G::NotProcessed), "WtpResponseGetStatus.notProcessed"},
        {toText(G::Unauthorized), "WtpResponseGetStatus.unauthorized"},
        {toText(G::NotFound), "WtpResponseGetStatus.notFound"},
        {toText(G::TooOld), "WtpResponseGetStatus.tooOld"},
        {toText(G::TooOldPleaseHelp), "WtpResponseGetStatus.tooOldPleaseHelp"},
        {toText(G::UnexpectedPayloadDigest), "WtpResponseGetStatus.unexpectedPayloadDigest"},
        {toText(G::UnexpectedTimestamp), "WtpResponseGetStatus.unexpectedTimestamp"},
        {toText(static_cast<G>(10)), "WtpResponseGetStatus.unknown"},
        {toText(P::Nope), "WtpResponseGetPayloadStatus.nope"},
        {toText(P::Yay), "WtpResponseGetPayloadStatus.yay"},
        {toText(P::NotProcessed), "WtpResponseGetPayloadStatus.notProcessed"},
        {toText(P::NoRawSlices), "WtpResponseGetPayloadStatus.noRawSlices"},
        {toText(P::NoAuthenticatedSlices), "WtpResponseGetPayloadStatus.noAuthenticatedSlices"},
        {toText(P::NoFancyK), "WtpResponseGetPayloadStatus.noFancyK"},
        {toText(static_cast<P>(6)), "WtpResponseGetPayloadStatus.unknown"},
        {toText(M::Nope), "WtpResponseGetManyStatus.nope"},
        {toText(M::NotProcessed), "WtpResponseGetManyStatus.notProcessed"},
        {toText(M::Unauthorized), "WtpResponseGetManyStatus.unauthorized"},
        {toText(M::YayEntries), "WtpResponseGetManyStatus.yayEntries"},
        {toText(M::YayMetadata), "WtpResponseGetManyStatus.yayMetadata"},
        {toText(M::YayMatch), "WtpResponseGetManyStatus.yayMatch"},
        {toText(static_cast<M>(6)), "WtpResponseGetManyStatus.unknown"},
        {toText(U::Nope), "WtpResponsePutStatus.nope"},
        {toText(U::TooAnnoying), "WtpResponsePutStatus.tooAnnoying"},
        {toText(U::Yay), "WtpResponsePutStatus.yay"},
        {toText(U::NotProcessed), "WtpResponsePutStatus.notProcessed"},
        {toText(U::Unauthorized), "WtpResponsePutStatus.unauthorized"},
        {toText(U::InvalidAuthorization), "WtpResponsePutStatus.invalidAuthorization"},
        {toText(U::Pruned), "WtpResponsePutStatus.pruned"},
        {toText(static_cast<U>(255)), "WtpResponsePutStatus.unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace tambrel::wtp_server
