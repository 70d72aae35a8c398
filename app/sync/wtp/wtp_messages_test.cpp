/*
 * Checks the WTP encoders and decoders against fixed hex messages and short byte lists written by
 * hand. Encoder tests build a request from the shared constants, pass it through framed to swap
 * the bare tag for a tag and id, and compare the bytes with a golden string. Decoder tests go the
 * other way, from golden bytes to fields, and some append or replace bytes to reach one branch.
 * Failure tests run the call through errorOf and look at the exception's text. The constants and
 * the golden strings describe the same values, so a change to one needs the other changed too.
 */
#include "sync/wtp/wtp_messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

#include "core/errors.h"
#include "testing/case_name.h"

namespace tambrel::sync::wtp {
namespace {

// Generated once from the server's own encoders (native/wtp_server) for the values of
// goldenValues(); the client must write and read exactly these bytes.
constexpr std::string_view kGoldenSetup =
    "000102030405060708090a0b0c0d0e0f1003030301010303030101444401";
// kGoldenSetup with 48 52 01 appended, and otherwise the same.
constexpr std::string_view kGoldenSetupHr =
    "000102030405060708090a0b0c0d0e0f1003030301010303030101444401485201";
// Reads as tag 10 (16), id 2a (42), the two ids, a path of two components, the capability with its
// length, flags 00, first chunk 00 and chunk count 80 02 (256).
constexpr std::string_view kGoldenGetFirst =
    "102a111111111111111111111111111111111111111111111111111111111111111122222222222222222222"
    "2222222222222222222222222222222222222222222202016e017802c0fe00008002";
// Differs from the first request in its flags, 01, and in the 32 digest bytes placed before the
// chunk range.
constexpr std::string_view kGoldenGetDigest =
    "102a111111111111111111111111111111111111111111111111111111111111111122222222222222222222"
    "2222222222222222222222222222222222222222222202016e017802c0fe0133333333333333333333333333"
    "33333333333333333333333333333333333333008002";
// After the digest come ac 02 (300), 80 20 (4096) and the slice options 00 05 00.
constexpr std::string_view kGoldenGetResume =
    "102a111111111111111111111111111111111111111111111111111111111111111122222222222222222222"
    "2222222222222222222222222222222222222222222202016e017802c0fe0933333333333333333333333333"
    "33333333333333333333333333333333333333ac028020000500";
// The id takes eight bytes here, so a decoder that stepped over a single byte would lose its
// place. Status 02 and flags 03 follow, then the entry and the payload part.
constexpr std::string_view kGoldenResponseGetYay =
    "11ffffffffffffff0f0203111111111111111111111111111111111111111111111111111111111111111122"
    "2222222222222222222222222222222222222222222222222222222222222202016e026d3100401e18240a06"
    "0005000000000000003333333333333333333333333333333333333333333333333333333333333333444444"
    "4444444444444444444444444444444444444444444444444444444444444444444444444444444444444444"
    "4444444444444444444444444444444444014d0309080700";
// Tag 17, id 3, status 5 (NotFound), with nothing after it.
constexpr std::string_view kGoldenResponseGetNotFound = "110305";
// The end, 01 00 03 05 06 07, is the chunk marker, offset 0, length 3 and the chunk itself.
constexpr std::string_view kGoldenPut =
    "1409111111111111111111111111111111111111111111111111111111111111111122222222222222222222"
    "2222222222222222222222222222222222222222222202016e026d3100401e18240a06000300000000000000"
    "3333333333333333333333333333333333333333333333333333333333333333444444444444444444444444"
    "4444444444444444444444444444444444444444444444444444444444444444444444444444444444444444"
    "444444444444444402c0fe010003050607";
// The last four bytes are the flags, the two constant zeros and the ordering 02; the next three
// goldens vary just this tail.
constexpr std::string_view kGoldenListing =
    "1205111111111111111111111111111111111111111111111111111111111111111101012222222222222222"
    "2222222222222222222222222222222222222222222222220101016e0002c0fe00000002";
// Same as the listing but for flags 03, fingerprint and count together.
constexpr std::string_view kGoldenFingerprint =
    "1205111111111111111111111111111111111111111111111111111111111111111101012222222222222222"
    "2222222222222222222222222222222222222222222222220101016e0002c0fe03000002";
// Flags 80 announce the skip count, which stands after the ordering as ac 02 (300).
constexpr std::string_view kGoldenResumed =
    "1205111111111111111111111111111111111111111111111111111111111111111101012222222222222222"
    "2222222222222222222222222222222222222222222222220101016e0002c0fe80000002ac02";
// The listing with one more byte, 01, asking for payloads.
constexpr std::string_view kGoldenWithPayloads =
    "1205111111111111111111111111111111111111111111111111111111111111111101012222222222222222"
    "2222222222222222222222222222222222222222222222220101016e0002c0fe0000000201";
// Starts with tag 13 (19), id 4, status 3 (YayEntries) and count 2. The 05 after each token is the
// VarU64 that the decoder reads and drops.
constexpr std::string_view kGoldenGetManyEntries =
    "1304030211111111111111111111111111111111111111111111111111111111111111112222222222222222"
    "22222222222222222222222222222222222222222222222202016e026d310a00000000000000050000000000"
    "0000333333333333333333333333333333333333333333333333333333333333333344444444444444444444"
    "4444444444444444444444444444444444444444444444444444444444444444444444444444444444444444"
    "4444444444444444444405111111111111111111111111111111111111111111111111111111111111111122"
    "2222222222222222222222222222222222222222222222222222222222222202016e026d3114000000000000"
    "0005000000000000003333333333333333333333333333333333333333333333333333333333333333555555"
    "5555555555555555555555555555555555555555555555555555555555555555555555555555555555555555"
    "555555555555555555555555555555555505";
// Flags 07 announce all three summary fields: the ab bytes, 0c (12) as the count, and e7 07 (999)
// as the total size, which the decoder drops.
constexpr std::string_view kGoldenGetManyMetadata =
    "13040407abababababababababababababababababababababababababababababababab0ce707";
// Same status with flags 00, so no summary field follows.
constexpr std::string_view kGoldenGetManyEmptyMetadata = "13040400";
constexpr std::string_view kGoldenClientSetup =
    "0122222222222222222222222222222222222222222222222222222222222222226666666666666666666666"
    "6666666666666666666666666666666666666666666666666666666666666666666666666666666666666666"
    "666666666666666666";

// Reads two digits at a time, so "2a" gives 42. A lone digit at the end would be left out, and
// text that is not hex makes std::stoi throw.
base::Bytes hex(std::string_view text) {
    base::Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Returns the exception's text, or "<no error>" when nothing was thrown, so a missing failure
// shows up as a text mismatch. The exception's type is lost here; DecodeFailureKindTest looks at
// that.
template <typename Fn>
std::string errorOf(Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Takes a copy so the caller's bytes stay whole. It needs at least one byte, since erasing from an
// empty container is undefined.
base::Bytes withoutTag(base::Bytes bytes) {
    bytes.erase(bytes.begin());
    return bytes;
}

// Puts an encoder's output into the form that goes on the wire. The tag in the result is the one
// passed here, in place of the encoder's first byte.
base::Bytes framed(WtpTag tag, uint64_t id, base::Bytes encoded) {
    return encodeWtpFrame(static_cast<uint8_t>(tag), id, withoutTag(std::move(encoded)));
}

// The values the golden messages were made of.
Id32 filled(uint8_t value) {
    Id32 id;
    id.fill(value);
    return id;
}
const Id32 kNamespace = filled(0x11);
const Id32 kSubspace = filled(0x22);
const base::Bytes kCapability = {0xc0, 0xfe};
const std::array<uint8_t, 16> kChallenge = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Path n/m1 and a digest of 33 bytes are fixed; token, timestamp and length vary between the
// goldens. The golden entries hold timestamp and length as eight little-endian bytes each, so
// timestamp 10 reads 0a followed by seven zeros.
willow::AuthorisedEntry goldenEntry(uint8_t tokenFill, int64_t timestamp, int64_t length) {
    auto entry = willow::WillowEntry::create(
                     kNamespace, kSubspace, willow::WillowPath::create({"n", "m1"}).value(),
                     timestamp, length, willow::PayloadDigest::create(filled(0x33)).value())
                     .value();
    Signature64 token;
    token.fill(tokenFill);
    return willow::AuthorisedEntry(std::move(entry), token);
}

// ---- Setup ----------------------------------------------------------------------------------

struct SetupCase {
    const char* name;
    base::Bytes trailer;
    bool dripdrop;
    bool hiddenRoots;
};

// The plain TESTs of the same name do not use this fixture. Googletest lists the parameterised
// ones under Trailers/ServerSetupTest, so the two groups do not clash.
class ServerSetupTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(ServerSetupTest, TrailerDecidesTheOffers) {
    const SetupCase& c = GetParam();
    // The server's setup up to its availability bytes, then the case's trailer.
    base::Bytes message = hex(kGoldenSetup);
    // Cuts the 30-byte golden to 27 bytes: tag, challenge and availability. Its own trailer 44 44
    // 01 would otherwise stand before the case's.
    message.resize(1 + 16 + 10);
    message.insert(message.end(), c.trailer.begin(), c.trailer.end());
    const WtpServerSetup setup = decodeServerSetup(message);
    EXPECT_EQ(setup.offersDripdrop(), c.dripdrop);
    EXPECT_EQ(setup.offersHiddenRoots(), c.hiddenRoots);
    EXPECT_EQ(setup.challenge(), kChallenge);
}

// The last three cases hold the comparison to complete trailers: swapped halves, hidden roots
// alone and one extra byte each decode without error and offer nothing.
INSTANTIATE_TEST_SUITE_P(
    Trailers, ServerSetupTest,
    ::testing::Values(
        SetupCase{"Empty", {}, false, false},
        SetupCase{"Dripdrop", {0x44, 0x44, 0x01}, true, false},
        SetupCase{"DripdropAndHiddenRoots", {0x44, 0x44, 0x01, 0x48, 0x52, 0x01}, true, true},
        SetupCase{
            "SixBytesNotStartingWithDripdrop", {0x48, 0x52, 0x01, 0x44, 0x44, 0x01}, false, false},
        SetupCase{"HiddenRootsAlone", {0x48, 0x52, 0x01}, false, false},
        SetupCase{"DripdropWithAnExtraByte", {0x44, 0x44, 0x01, 0x00}, false, false}),
    tambrel::testing::ByCaseName());

// Uses the golden messages uncut, so their trailers are covered as well as those of the table
// above.
TEST(ServerSetupTest, TheServersOwnSetupsDecode) {
    const auto plain = decodeServerSetup(hex(kGoldenSetup));
    EXPECT_TRUE(plain.offersDripdrop());
    EXPECT_FALSE(plain.offersHiddenRoots());
    const auto withRoots = decodeServerSetup(hex(kGoldenSetupHr));
    EXPECT_TRUE(withRoots.offersDripdrop());
    EXPECT_TRUE(withRoots.offersHiddenRoots());
    EXPECT_EQ(withRoots.challenge(), kChallenge);
}

TEST(ServerSetupTest, ConstructorChecks) {
    EXPECT_EQ(errorOf([] { WtpServerSetup(base::Bytes(15, 0), true, false); }),
              "challenge must be 16 bytes");
    // A challenge of the right size gets past the first check, so the rule about the two offers is
    // the one that throws.
    EXPECT_EQ(errorOf([] { WtpServerSetup(base::Bytes(16, 0), false, true); }),
              "hidden roots are advertised after dripdrop");
}

TEST(ClientSetupTest, IsTheServersLayoutAndChecksSizes) {
    Signature64 signature;
    signature.fill(0x66);
    // kSubspace stands in as the receiver because the golden message has 32 bytes of 22 there.
    EXPECT_EQ(encodeClientSetup(kSubspace, signature), hex(kGoldenClientSetup));
    EXPECT_EQ(errorOf([] { (void)encodeClientSetup(base::Bytes(31, 0), base::Bytes(64, 0)); }),
              "receiver must be 32 bytes");
    // The receiver has its proper size here; otherwise its check, which runs first, would hide the
    // signature's.
    EXPECT_EQ(errorOf([] { (void)encodeClientSetup(base::Bytes(32, 0), base::Bytes(63, 0)); }),
              "signature must be 64 bytes");
}

// ---- Decoding failures ----------------------------------------------------------------------

enum class Decoder { Setup, Put, Get, GetMany };

struct DecodeFailureCase {
    const char* name;
    base::Bytes message;
    Decoder decoder;
    // A part of the expected text, not the whole of it.
    const char* text;
};

class DecodeFailureTest : public ::testing::TestWithParam<DecodeFailureCase> {};

TEST_P(DecodeFailureTest, FailsWithItsText) {
    const DecodeFailureCase& c = GetParam();
    const std::string error = errorOf([&] {
        switch (c.decoder) {
            case Decoder::Setup:
                (void)decodeServerSetup(c.message);
                break;
            case Decoder::Put:
                (void)decodeResponsePut(c.message);
                break;
            case Decoder::Get:
                (void)decodeResponseGet(c.message);
                break;
            case Decoder::GetMany:
                (void)decodeResponseGetMany(c.message);
                break;
        }
    });
    // Searches instead of comparing, because a text such as "Buffer underflow at " goes on with a
    // position that the case leaves open. The "<no error>" of a call that did not throw contains
    // none of the expected texts.
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
}

// Availability starts at byte 17, after 1 tag byte and 16 of challenge, so index 4 changes byte
// 21. The bytes around it stay valid, which leaves this one as the cause of the failure.
base::Bytes setupWithAvailability(size_t index, uint8_t value) {
    base::Bytes m = hex(kGoldenSetup);
    m[17 + index] = value;
    return m;
}

// The unknown-code cases use the first value past the enumeration, such as 7 for a put status.
// PayloadStatus sends flags 0, so no entry is expected and 6 lands on the payload status.
// ShortSetup fails at offset 1 because the tag is already consumed and 16 bytes are not left.
// IdOverflow has ten continuation bytes, while a 64-bit id fits in ten bytes altogether.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeFailureTest,
    ::testing::Values(
        DecodeFailureCase{
            "SetupTag", {5}, Decoder::Setup, "Expected ServerSetupMessage tag, got 5"},
        DecodeFailureCase{"FifthAvailability", setupWithAvailability(4, 4), Decoder::Setup,
                          "Unknown availability: 4"},
        DecodeFailureCase{
            "ShortSetup", {0, 1, 2}, Decoder::Setup, "Buffer underflow: need 16 bytes at 1"},
        DecodeFailureCase{"PutTag", {17, 0, 2}, Decoder::Put, "Expected ResponsePut tag, got 17"},
        DecodeFailureCase{"PutStatus", {21, 0, 7}, Decoder::Put, "Unknown ResponsePut status: 7"},
        DecodeFailureCase{"GetTag", {21, 0, 2}, Decoder::Get, "Expected ResponseGet tag, got 21"},
        DecodeFailureCase{"GetStatus", {17, 0, 10}, Decoder::Get, "Unknown ResponseGet status: 10"},
        DecodeFailureCase{
            "PayloadStatus", {17, 0, 2, 0, 6}, Decoder::Get, "Unknown payload status: 6"},
        DecodeFailureCase{
            "GetManyTag", {17, 0, 3}, Decoder::GetMany, "Expected ResponseGetMany tag, got 17"},
        DecodeFailureCase{
            "GetManyStatus", {19, 0, 6}, Decoder::GetMany, "Unknown ResponseGetMany status: 6"},
        DecodeFailureCase{"EndsAfterTheId", {21, 0}, Decoder::Put, "Buffer underflow at "},
        DecodeFailureCase{"IdOverflow",
                          {21, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 2},
                          Decoder::Put,
                          "VarU64 overflow"}),
    tambrel::testing::ByCaseName());

TEST(DecodeFailureKindTest, BadBytesAreFormatErrorsAndShortOnesStateErrors) {
    // Status 9 is present but unknown, whereas the next message ends before its status: the first
    // fault lies in the value, the second in the length.
    EXPECT_THROW((void)decodeResponsePut(base::Bytes{21, 0, 9}), FormatError);
    EXPECT_THROW((void)decodeResponsePut(base::Bytes{21, 0}), StateError);
}

// ---- Frames and integers --------------------------------------------------------------------

TEST(WtpFrameTest, RequestIdsUpToTheFullUnsignedRangeRoundTrip) {
    // 127 is the largest id in one byte and 128 the first in two; the last value needs the full
    // ten.
    for (uint64_t id : {uint64_t{0}, uint64_t{127}, uint64_t{128}, (uint64_t{1} << 53) - 1,
                        std::numeric_limits<uint64_t>::max()}) {
        const base::Bytes frame = encodeWtpFrame(21, id, base::Bytes{2});
        // readRequestId returns the id and decodeResponsePut steps over it in the same frame, so
        // both must agree on its length. The body byte 2 is Yay.
        EXPECT_EQ(readRequestId(frame), id);
        EXPECT_EQ(decodeResponsePut(frame).status, WtpResponsePutStatus::Yay);
    }
    // Nine bytes carry 7 bits each, 63 in all, and the final 01 carries the 64th.
    EXPECT_EQ(encodeWtpFrame(21, std::numeric_limits<uint64_t>::max(), {}),
              (base::Bytes{21, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
    EXPECT_EQ(readRequestId(base::Bytes{}), std::nullopt);
    // 0x80 has its continuation bit set and promises another byte that is not there, so there is
    // no id to return.
    EXPECT_EQ(readRequestId(base::Bytes{21, 0x80}), std::nullopt);
    EXPECT_EQ(errorOf([] { (void)encodeVarU64(-1); }), "VarU64 must be non-negative, got -1");
}

// ---- Get --------------------------------------------------------------------------------------

struct GetRequestCase {
    const char* name;
    std::optional<Id32> expectedDigest;
    uint64_t fromChunk;
    uint64_t chunksPerRequest;
    // nullopt leaves sliceOptions unset, which keeps flag 0x08 and the three option bytes out of
    // the request.
    std::optional<uint8_t> leftSkip;
    std::string_view golden;
};

class RequestGetTest : public ::testing::TestWithParam<GetRequestCase> {};

TEST_P(RequestGetTest, IsTheServersLayout) {
    const GetRequestCase& c = GetParam();
    // create sets the ids, path and capability; the case's values then replace the defaults of the
    // other fields.
    WtpGetRequest r = WtpGetRequest::create(
        kNamespace, kSubspace, willow::WillowPath::create({"n", "x"}).value(), kCapability);
    r.expectedDigest = c.expectedDigest;
    r.fromChunk = c.fromChunk;
    r.chunksPerRequest = c.chunksPerRequest;
    if (c.leftSkip) r.sliceOptions = WtpPayloadSliceOptions{*c.leftSkip};
    EXPECT_EQ(framed(WtpTag::RequestGet, 42, encodeRequestGet(r)), hex(c.golden));
}

// The resume carries flag bits 0 and 3 (0x09) and the slice options 0, left skip, 0.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestGetTest,
    ::testing::Values(GetRequestCase{"First", std::nullopt, 0, 256, std::nullopt, kGoldenGetFirst},
                      GetRequestCase{"WithDigest", filled(0x33), 0, 256, std::nullopt,
                                     kGoldenGetDigest},
                      GetRequestCase{"Resume", filled(0x33), 300, 4096, 5, kGoldenGetResume}),
    tambrel::testing::ByCaseName());

TEST(RequestGetTest, ChecksIdSizes) {
    EXPECT_EQ(errorOf([] {
                  (void)WtpGetRequest::create(base::Bytes(31, 0), base::Bytes(32, 0), {}, {});
              }),
              "namespaceId must be 32 bytes");
    // The namespace is 32 bytes here so that the check after it is reached.
    EXPECT_EQ(
        errorOf([] { (void)WtpGetRequest::create(base::Bytes(32, 0), base::Bytes(1, 0), {}, {}); }),
        "subspaceId must be 32 bytes");
}

TEST(ResponseGetTest, ReadsTheServersYayWithEntryAndPayload) {
    const WtpGetResponse r = decodeResponseGet(hex(kGoldenResponseGetYay));
    EXPECT_EQ(r.status, WtpResponseGetStatus::Yay);
    ASSERT_TRUE(r.entry.has_value());
    // The timestamp and length must match those in the golden entry, since the comparison covers
    // the entry as a whole.
    EXPECT_EQ(*r.entry, goldenEntry(0x44, 1'700'000'000'000'000, 5));
    EXPECT_EQ(r.payloadStatus, WtpResponseGetPayloadStatus::Yay);
    // The length byte 03 decides what is kept; the 4d before it and the 00 after the payload do
    // not show up in the result.
    EXPECT_EQ(r.payload, (base::Bytes{9, 8, 7}));
}

TEST(ResponseGetTest, ARefusalEndsAfterItsStatusWhateverFollows) {
    base::Bytes bytes = hex(kGoldenResponseGetNotFound);
    // If decoding went on past NotFound, the first ff would be taken as flags with the entry bit
    // set, and the read of an entry would run out of bytes.
    bytes.insert(bytes.end(), {0xff, 0xff, 0xff});
    const WtpGetResponse r = decodeResponseGet(bytes);
    EXPECT_EQ(r.status, WtpResponseGetStatus::NotFound);
    EXPECT_FALSE(r.entry.has_value());
    EXPECT_FALSE(r.payload.has_value());
}

// ---- Put --------------------------------------------------------------------------------------

TEST(RequestPutTest, IsTheServersLayout) {
    // Filled in member order: entry, capability, offset, chunk. The entry's length 3 agrees with
    // the three chunk bytes.
    const WtpPutRequest r{goldenEntry(0x44, 1'700'000'000'000'000, 3), kCapability, 0, {5, 6, 7}};
    EXPECT_EQ(framed(WtpTag::RequestPut, 9, encodeRequestPut(r)), hex(kGoldenPut));
}

TEST(ResponsePutTest, EveryStatusDecodesWithItsText) {
    // Listed in code order, because the loop uses the code as the index; a new status needs a text
    // here and a higher bound below.
    const char* texts[] = {
        "WtpResponsePutStatus.nope",         "WtpResponsePutStatus.tooAnnoying",
        "WtpResponsePutStatus.yay",          "WtpResponsePutStatus.notProcessed",
        "WtpResponsePutStatus.unauthorized", "WtpResponsePutStatus.invalidAuthorization",
        "WtpResponsePutStatus.pruned"};
    for (uint8_t code = 0; code <= 6; ++code) {
        const auto status = decodeResponsePut(base::Bytes{21, 1, code}).status;
        EXPECT_EQ(static_cast<uint8_t>(status), code);
        EXPECT_EQ(toText(status), texts[code]);
    }
}

// ---- Listings ---------------------------------------------------------------------------------

struct ListingCase {
    const char* name;
    bool metadata;
    std::optional<uint64_t> skipCount;
    bool payloadsWanted;
    std::string_view golden;
};

class RequestGetManyTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(RequestGetManyTest, IsTheServersLayout) {
    const ListingCase& c = GetParam();
    WtpGetManyRequest r = WtpGetManyRequest::create(kNamespace, kCapability);
    // The golden listings were made for exactly this subspace and the path prefix n, so these two
    // lines belong to their bytes.
    r.subspace = willow::SubspaceRangeExact{kSubspace};
    r.path = willow::PathRangePrefix{willow::WillowPath::create({"n"}).value()};
    r.metadata = c.metadata;
    r.skipCount = c.skipCount;
    r.payloadsWanted = c.payloadsWanted;
    EXPECT_EQ(framed(WtpTag::RequestGetMany, 5, encodeRequestGetMany(r)), hex(c.golden));

    // The dripdrop request is the plain listing body and 0x02, under its own id.
    r.payloadsWanted = false;
    // With both switches off, encodeRequestGetMany gives the listing body with flags for a skip
    // count at most and no tail. The skip count stays set, so the Resumed case also compares a
    // dripdrop request that has one.
    r.metadata = false;
    base::Bytes plain = framed(WtpTag::RequestGetMany, 6, encodeRequestGetMany(r));
    plain.push_back(0x02);
    EXPECT_EQ(framed(WtpTag::RequestGetMany, 6, encodeDripdropRequest(r)), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Listings, RequestGetManyTest,
    ::testing::Values(ListingCase{"Listing", false, std::nullopt, false, kGoldenListing},
                      ListingCase{"Fingerprint", true, std::nullopt, false, kGoldenFingerprint},
                      ListingCase{"Resumed", false, 300, false, kGoldenResumed},
                      ListingCase{"WithPayloads", false, std::nullopt, true, kGoldenWithPayloads}),
    tambrel::testing::ByCaseName());

TEST(RequestGetManyTest, ChecksTheNamespaceSize) {
    // 33 bytes are refused just as a short id is: the check asks for equality, not for a minimum.
    EXPECT_EQ(errorOf([] { (void)WtpGetManyRequest::create(base::Bytes(33, 0), {}); }),
              "namespaceId must be 32 bytes");
}

TEST(ResponseGetManyTest, ReadsTheServersEntries) {
    const auto r = decodeResponseGetMany(hex(kGoldenGetManyEntries));
    EXPECT_EQ(r.status, WtpResponseGetManyStatus::YayEntries);
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0], goldenEntry(0x44, 10, 5));
    EXPECT_EQ(r.entries[1], goldenEntry(0x55, 20, 5));
    // The message stops after the last entry's VarU64, so there is no section marker to read.
    EXPECT_FALSE(r.payloads.has_value());
}

TEST(ResponseGetManyTest, APayloadSectionGivesPayloadsPerEntry) {
    base::Bytes bytes = hex(kGoldenGetManyEntries);
    // Section marker 01, then for the first entry 01 (present), length 03 and "abc", and for the
    // second 00 (absent).
    bytes.insert(bytes.end(), {0x01, 0x01, 0x03, 'a', 'b', 'c', 0x00});
    const auto r = decodeResponseGetMany(bytes);
    ASSERT_TRUE(r.payloads.has_value());
    ASSERT_EQ(r.payloads->size(), 2u);
    EXPECT_EQ((*r.payloads)[0], (base::Bytes{'a', 'b', 'c'}));
    // The absent payload keeps its place, so the list stays as long as the entries.
    EXPECT_EQ((*r.payloads)[1], std::nullopt);

    // Another byte in place of the section marker is consumed and means no payloads.
    base::Bytes without = hex(kGoldenGetManyEntries);
    without.push_back(0x00);
    EXPECT_FALSE(decodeResponseGetMany(without).payloads.has_value());
}

TEST(ResponseGetManyTest, ReadsMetadataAndDefaultsWhatIsMissing) {
    auto r = decodeResponseGetMany(hex(kGoldenGetManyMetadata));
    ASSERT_TRUE(r.metadata.has_value());
    EXPECT_EQ(r.metadata->fingerprint, filled(0xab));
    EXPECT_EQ(r.metadata->count, 12u);

    // Assigning replaces the earlier response completely, so the zeros checked next come from this
    // decoding and not from leftovers.
    r = decodeResponseGetMany(hex(kGoldenGetManyEmptyMetadata));
    ASSERT_TRUE(r.metadata.has_value());
    EXPECT_EQ(r.metadata->fingerprint, Id32{});
    EXPECT_EQ(r.metadata->count, 0u);

    // Status 2 ends the decoding, so the ff after it is not taken for anything.
    r = decodeResponseGetMany(base::Bytes{19, 4, 2, 0xff});
    EXPECT_EQ(r.status, WtpResponseGetManyStatus::Unauthorized);
    EXPECT_TRUE(r.entries.empty());
}

TEST(StatusTextTest, NameTheEnumerationAndTheMember) {
    // This enumeration's texts come from a table built out of memberName, those of the other
    // enumerations from their own switch, so both ways are covered here.
    EXPECT_EQ(toText(WtpResponseGetStatus::UnexpectedPayloadDigest),
              "WtpResponseGetStatus.unexpectedPayloadDigest");
    EXPECT_EQ(toText(WtpResponseGetStatus::TooOldPleaseHelp),
              "WtpResponseGetStatus.tooOldPleaseHelp");
    EXPECT_EQ(toText(WtpResponseGetPayloadStatus::NoAuthenticatedSlices),
              "WtpResponseGetPayloadStatus.noAuthenticatedSlices");
    EXPECT_EQ(toText(WtpResponseGetManyStatus::YayMatch), "WtpResponseGetManyStatus.yayMatch");
    EXPECT_EQ(toText(WtpAvailability::WontTell), "WtpAvailability.wontTell");
}

}  // namespace
}  // namespace tambrel::sync::wtp
