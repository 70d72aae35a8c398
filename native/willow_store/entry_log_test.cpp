/*
 * Checks the log's line format from both ends: what append_disk_record writes, what
 * parse_disk_record and parse_byte_array accept or refuse, and how stored_entry_from_record turns
 * a parsed record into an entry. The expected lines are built by hand from JSON text rather than
 * by the writer, so a mistake shared by writer and reader still shows up. One test joins the two
 * by writing an entry and reading it back. The remaining tests cover the helpers the log relies
 * on: the checksum, blank lines and UTF-8 validity.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "willow_store/crc32c.h"
#include "willow_store/entry_log_format.h"
#include "willow_store/entry_log_reader.h"
#include "willow_store/entry_log_writer.h"
#include "willow_store/store_test_util.h"

namespace tambrel::willow_store {
namespace {

using testing::id;

// Gives a whole JSON array, brackets included: repeat("1", 3) is "[1,1,1]" and a count of 0 gives
// "[]". The number is pasted in as text and not checked.
std::string repeat(const std::string& number, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + number;
    return out + "]";
}

// The eight values of a record with ids of 1s and 2s, digest of 3s and the given rest.
struct Fields {
    // Each member is raw JSON text, not a value, so that a case can put in something no typed
    // field could hold, such as "[01]" or "null". The digest is not computed from the payload,
    // which does no harm here because parsing a line does not compare the two.
    std::string ns = repeat("1", 32);
    std::string ss = repeat("2", 32);
    // Bytes 97 and 98 are "ab", followed by an empty component; fields_entry and the reader's
    // shared checks expect exactly these two.
    std::string path = "[[97,98],[]]";
    std::string timestamp = "7";
    std::string length = "3";
    std::string digest = repeat("3", 32);
    std::string token = repeat("4", 64);
    std::string payload = "[1,2,3]";
};

// The keys stand in the writer's order, since WrittenForm compares whole strings. There is no
// "crc32c" and no "capability", and the closing brace is the last character, so a test can cut it
// off and append further keys.
std::string object_line(const Fields& f) {
    return "{\"ns\":" + f.ns + ",\"ss\":" + f.ss + ",\"path\":" + f.path +
           ",\"timestamp\":" + f.timestamp + ",\"payload_length\":" + f.length +
           ",\"payload_digest\":" + f.digest + ",\"auth_token\":" + f.token +
           ",\"payload\":" + f.payload + "}";
}

// A checksum that started from zero would stay zero over 32 zero bytes, so the last answer pins
// the starting value as well as the polynomial.
TEST(Crc32cTest, KnownAnswers) {
    EXPECT_EQ(crc32c(""), 0u);
    EXPECT_EQ(crc32c("123456789"), 0xE3069283u);
    EXPECT_EQ(crc32c(std::string(32, '\0')), 0x8A9136AAu);
}

// The entry whose written form is object_line(Fields{}).
StoredEntry fields_entry() {
    // These values must change together with the defaults of Fields, or the written-form tests
    // fail.
    StoredEntry e;
    e.namespace_id = id(1);
    e.subspace_id = id(2);
    e.path = StorePath({"ab", ""});
    e.timestamp = 7;
    e.payload_length = 3;
    e.payload_digest = id(3);
    e.auth_token.fill(4);
    e.payload = std::make_shared<const base::Bytes>(base::Bytes{1, 2, 3});
    return e;
}

// Fixes the exact bytes of a line, key order and lack of white space included.
TEST(EntryLogWriterTest, WrittenForm) {
    const StoredEntry e = fields_entry();
    std::string line;
    append_disk_record(line, e);

    std::string expected = object_line(Fields{});
    expected.pop_back();  // the closing brace
    // The right side is worked out before anything is appended, so the checksum covers the text
    // from the opening brace up to, but not including, the comma before "crc32c".
    expected += ",\"crc32c\":" + std::to_string(crc32c(expected)) + "}";
    EXPECT_EQ(line, expected);
}

TEST(EntryLogWriterTest, CapabilityFollowsThePayloadInsideTheCheckedBytes) {
    StoredEntry e = fields_entry();
    // The three values need two, one and three digits, so each length of byte text is written
    // once.
    e.capability = std::make_shared<const base::Bytes>(base::Bytes{64, 0, 255});
    std::string line;
    append_disk_record(line, e);

    std::string expected = object_line(Fields{});
    expected.pop_back();
    expected += ",\"capability\":[64,0,255]";
    expected += ",\"crc32c\":" + std::to_string(crc32c(expected)) + "}";
    EXPECT_EQ(line, expected);
}

TEST(EntryLogWriterTest, EmptyPathAndNoPayload) {
    StoredEntry e;
    // The length is set while no payload is held: an entry can name 500 bytes it does not have,
    // and the line then still carries an empty array.
    e.payload_length = 500;
    std::string line;
    append_disk_record(line, e);
    EXPECT_NE(line.find("\"path\":[],"), std::string::npos);
    EXPECT_NE(line.find("\"payload\":[],"), std::string::npos);
    // The searched text includes both brackets, so it matches only an array of exactly 64 zeros:
    // an unset token is written out in full, not left out.
    EXPECT_NE(line.find("\"auth_token\":" + repeat("0", 64)), std::string::npos);
    // No capability known: no key, so the line reads back as it was.
    EXPECT_EQ(line.find("capability"), std::string::npos);
}

TEST(EntryLogWriterTest, RoundTripsThroughTheReader) {
    // The explicit length 2 keeps the zero byte, at which a plain literal would end. Together with
    // the empty component and the 0xFF byte this shows that path components are arbitrary bytes,
    // not text.
    StoredEntry e = testing::entry(9, 8, {"x", "", std::string("\0\xff", 2)}, 1234567890123,
                                   std::string(300, '\x80'));
    // The largest timestamp has 20 digits and would lose precision if it passed through a double
    // on the way.
    e.timestamp = UINT64_MAX;
    e.capability = testing::capability_bytes(129);
    std::string line;
    append_disk_record(line, e);
    auto record = parse_disk_record(line);
    ASSERT_TRUE(record.ok()) << record.error().text;
    // Looked at before the record is moved into stored_entry_from_record below.
    EXPECT_TRUE(record->checksummed);
    EXPECT_EQ(testing::describe(stored_entry_from_record(std::move(*record))),
              testing::describe(e));
}

// The name becomes part of the test's name, so it must be unique in the table and made of
// characters GoogleTest allows there.
struct ReadCase {
    const char* name;
    std::string line;
    bool accepted;
};

class DiskRecordReaderTest : public ::testing::TestWithParam<ReadCase> {};

// Accepted lines share one set of expectations, so a case that changes the timestamp, path or
// namespace can only be one that is refused.
TEST_P(DiskRecordReaderTest, AcceptsOrRejects) {
    const ReadCase& c = GetParam();
    auto record = parse_disk_record(c.line);
    EXPECT_EQ(record.ok(), c.accepted) << (record.ok() ? "" : record.error().text);
    if (record.ok()) {
        EXPECT_EQ(record->timestamp, 7u);
        EXPECT_EQ(record->path, (std::vector<std::string>{"ab", ""}));
        EXPECT_EQ(record->ns, id(1));
    }
}

// The pointer to member picks which text to replace in a fresh Fields, leaving the other seven
// valid, so a refusal comes from that one value.
ReadCase with_field(const char* name, std::string Fields::*field, std::string value,
                    bool accepted) {
    Fields f;
    f.*field = std::move(value);
    return {name, object_line(f), accepted};
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DiskRecordReaderTest,
    ::testing::Values(
        ReadCase{"Written", object_line(Fields{}), true},
        ReadCase{"CarriageReturn", object_line(Fields{}) + "\r", true},
        ReadCase{"WhiteSpace", "  " + object_line(Fields{}) + " \t", true},
        ReadCase{"OtherKeyOrder",
                 "{\"payload\":[1,2,3],\"ss\":" + repeat("2", 32) +
                     ",\"timestamp\":7,\"ns\":" + repeat("1", 32) +
                     ",\"path\":[[97,98],[]],\"payload_length\":3,\"payload_digest\":" +
                     repeat("3", 32) + "}",
                 true},
        ReadCase{"ExtraKeys",
                 object_line(Fields{}).substr(0, object_line(Fields{}).size() - 1) +
                     ",\"note\":{\"a\":[1.5,-2e3,true,null,\"x\\u00e9\"]}}",
                 true},
        ReadCase{"EscapedKey",
                 "{\"n\\u0073\":" + repeat("1", 32) +
                     object_line(Fields{}).substr(6 + repeat("1", 32).size()),
                 true},
        ReadCase{"ArrayForm",
                 "[" + repeat("1", 32) + "," + repeat("2", 32) + ",[[97,98],[]],7,3," +
                     repeat("3", 32) + ",null,[1,2,3]]",
                 true},
        ReadCase{"Capability",
                 object_line(Fields{}).substr(0, object_line(Fields{}).size() - 1) +
                     ",\"capability\":[64,1]}",
                 true},
        ReadCase{"CapabilityTwice",
                 object_line(Fields{}).substr(0, object_line(Fields{}).size() - 1) +
                     ",\"capability\":[1],\"capability\":[1]}",
                 false},
        ReadCase{"CapabilityNotBytes",
                 object_line(Fields{}).substr(0, object_line(Fields{}).size() - 1) +
                     ",\"capability\":[300]}",
                 false},
        with_field("TokenNull", &Fields::token, "null", true),
        with_field("TokenShort", &Fields::token, "[1,2]", true),
        with_field("MinusZeroByte", &Fields::payload, "[-0]", true),
        with_field("NamespaceShort", &Fields::ns, repeat("1", 31), false),
        with_field("NamespaceLong", &Fields::ns, repeat("1", 33), false),
        with_field("ByteTooLarge", &Fields::payload, "[256]", false),
        with_field("NegativeByte", &Fields::payload, "[-1]", false),
        with_field("FractionByte", &Fields::payload, "[1.0]", false),
        with_field("ExponentByte", &Fields::payload, "[1e1]", false),
        with_field("LeadingZero", &Fields::payload, "[01]", false),
        with_field("TimestampTooLarge", &Fields::timestamp, "18446744073709551616", false),
        with_field("TextComponent", &Fields::path, "[\"ab\"]", false),
        ReadCase{"MissingKey", "{\"ns\":" + repeat("1", 32) + "}", false},
        ReadCase{
            "DuplicateKey",
            object_line(Fields{}).substr(0, object_line(Fields{}).size() - 1) + ",\"timestamp\":7}",
            false},
        ReadCase{
            "DuplicateOtherKey",
            object_line(Fields{}).substr(0, object_line(Fields{}).size() - 1) + ",\"x\":1,\"x\":2}",
            false},
        ReadCase{"TextAfter", object_line(Fields{}) + "x", false},
        ReadCase{"TwoRecords", object_line(Fields{}) + object_line(Fields{}), false},
        ReadCase{"ArrayOfSeven",
                 "[" + repeat("1", 32) + "," + repeat("2", 32) + ",[[97,98],[]],7,3," +
                     repeat("3", 32) + ",null]",
                 false},
        ReadCase{"ArrayOfNine",
                 "[" + repeat("1", 32) + "," + repeat("2", 32) + ",[[97,98],[]],7,3," +
                     repeat("3", 32) + ",null,[1,2,3],5]",
                 false},
        ReadCase{"NotAnObject", "7", false},
        ReadCase{"Truncated", object_line(Fields{}).substr(0, 100), false},
        ReadCase{
            "NonUtf8InString",
            object_line(Fields{}).substr(0, object_line(Fields{}).size() - 1) + ",\"x\":\"\xff\"}",
            false}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return p.param.name; });

// A payload read back from the log is one byte array and nothing else: the writer's form and
// JSON's other spellings of it read, anything that is not exactly one array of bytes fails.
TEST(ByteArrayReaderTest, ReadsOneArrayOfBytesOnly) {
    struct Case {
        const char* text;
        std::optional<base::Bytes> bytes;  // none: refused
    };
    // "[]" is a valid array of no bytes, whereas the empty text is refused; the optional keeps
    // these two apart.
    const Case cases[] = {
        {"[]", base::Bytes{}},
        {"[0]", base::Bytes{0}},
        {"[255,0,7,10,99,100]", base::Bytes{255, 0, 7, 10, 99, 100}},
        {"[ 1 , 2 ]", base::Bytes{1, 2}},
        {"[-0]", base::Bytes{0}},
        {"[256]", std::nullopt},
        {"[1000]", std::nullopt},
        {"[01]", std::nullopt},
        {"[1,]", std::nullopt},
        {"[1,,2]", std::nullopt},
        {"[,1]", std::nullopt},
        {"[1]x", std::nullopt},
        {"[1] [2]", std::nullopt},
        {"1]", std::nullopt},
        {"[1", std::nullopt},
        {"", std::nullopt},
        {"[\"a\"]", std::nullopt},
    };
    for (const Case& c : cases) {
        auto read = parse_byte_array(c.text);
        // An ASSERT, because the lines below take the value or the error according to c.bytes and
        // need the result to be of that kind.
        ASSERT_EQ(read.ok(), c.bytes.has_value()) << c.text;
        if (c.bytes) {
            EXPECT_EQ(*read, *c.bytes) << c.text;
        } else {
            EXPECT_EQ(read.error().code, base::ErrorCode::Corruption) << c.text;
        }
    }
}

// This is 2^64 - 1; the table above refuses the next number, so the two cases enclose the limit.
TEST(DiskRecordReaderTest, TimestampAtTheTopOfItsRange) {
    Fields f;
    f.timestamp = "18446744073709551615";
    auto record = parse_disk_record(object_line(f));
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->timestamp, UINT64_MAX);
}

TEST(DiskRecordReaderTest, ChecksumMustMatch) {
    StoredEntry e = testing::entry(1, 1, {"a"}, 5);
    std::string line;
    append_disk_record(line, e);
    ASSERT_TRUE(parse_disk_record(line).ok());
    std::string changed = line;
    // The quoted key and its colon take 12 characters, so offset 12 is the digit. Turning 5 into 6
    // leaves valid JSON with a valid timestamp, and only the checksum can tell.
    changed[changed.find("\"timestamp\":5") + 12] = '6';
    auto record = parse_disk_record(changed);
    ASSERT_FALSE(record.ok());
    EXPECT_EQ(record.error().text, "check value does not match the line");
}

// Sizes are in bytes. With no token and a payload of 100, the first 64 become the token and 100 -
// 64 = 36 are left; with exactly 64, an empty payload is left and is still held.
TEST(TokenRuleTest, TakesTheTokenFromWhereItIs) {
    struct Case {
        const char* name;
        std::optional<size_t> token;
        size_t payload;
        bool tokenFromPayload;
        size_t payloadLeft;
    };
    const Case cases[] = {
        {"Token64", 64, 30, false, 30},
        {"NoTokenLongPayload", std::nullopt, 100, true, 36},
        {"NoTokenPayload64", std::nullopt, 64, true, 0},
        {"ShortTokenShortPayload", 10, 30, false, 30},
    };
    for (const auto& c : cases) {
        DiskRecord record;
        if (c.token) record.auth_token = base::Bytes(*c.token, 0xAA);
        record.payload.resize(c.payload);
        // Each byte holds its own index, so a token taken from the payload must end in 63. Sizes
        // stay below 256, so no value wraps.
        for (size_t i = 0; i < c.payload; ++i) record.payload[i] = static_cast<uint8_t>(i);
        // The payload left after the token must match the entry to be kept.
        base::Bytes rest(record.payload.end() - static_cast<ptrdiff_t>(c.payloadLeft),
                         record.payload.end());
        // Length and digest describe what is left after the token is taken off, because that is
        // what the entry's payload is compared with.
        record.payload_length = rest.size();
        record.payload_digest = testing::digest_of(rest);
        const StoredEntry e = stored_entry_from_record(record);
        ASSERT_TRUE(e.payload) << c.name;
        EXPECT_EQ(*e.payload, rest) << c.name;
        if (c.tokenFromPayload) {
            EXPECT_EQ(e.auth_token[63], 63) << c.name;
        } else if (c.token == 64u) {
            EXPECT_EQ(e.auth_token[0], 0xAA) << c.name;
        } else {
            // A 10-byte token is not padded or used in part: with too little payload to take one
            // from, the token is all zeros.
            EXPECT_EQ(e.auth_token, Token64{}) << c.name;
        }
    }
}

// An absent capability and one of zero bytes are different inputs with the same result, and the
// two sizes around kMaxCapabilityLength show that the bound itself is still allowed.
TEST(CapabilityRuleTest, KeepsOnlyACapabilityWithinBounds) {
    struct Case {
        const char* name;
        std::optional<size_t> capability;
        bool kept;
    };
    const Case cases[] = {
        {"Missing", std::nullopt, false},
        {"Empty", 0, false},
        {"OneByte", 1, true},
        {"AtTheBound", kMaxCapabilityLength, true},
        {"OverTheBound", kMaxCapabilityLength + 1, false},
    };
    for (const auto& c : cases) {
        DiskRecord record;
        // A full token keeps the rule above from looking for one in the payload, and the digest of
        // nothing fits the default empty payload.
        record.auth_token = base::Bytes(64, 1);
        record.payload_digest = testing::digest_of({});
        if (c.capability) record.capability = *testing::capability_bytes(*c.capability);
        const StoredEntry e = stored_entry_from_record(record);
        ASSERT_EQ(e.capability != nullptr, c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(e.capability->size(), *c.capability) << c.name;
        }
    }
}

TEST(TokenRuleTest, PayloadThatDoesNotMatchIsDropped) {
    DiskRecord record;
    record.auth_token = base::Bytes(64, 1);
    record.payload = base::to_bytes("abc");
    record.payload_length = 3;
    record.payload_digest = testing::digest_of(base::to_bytes("abd"));
    // The length is right here and the digest wrong; the next check reverses that, so each
    // condition is shown to be enough to drop the payload. The record is passed as a copy and can
    // be used again.
    EXPECT_FALSE(stored_entry_from_record(record).payload);
    record.payload_digest = testing::digest_of(base::to_bytes("abc"));
    record.payload_length = 4;
    EXPECT_FALSE(stored_entry_from_record(record).payload);
    // An empty payload of length 0 is held when the digest is that of the empty string.
    record.payload = {};
    record.payload_length = 0;
    record.payload_digest = testing::digest_of({});
    const StoredEntry e = stored_entry_from_record(record);
    // A held empty payload is a non-null pointer to no bytes, distinct from the null that means no
    // payload.
    ASSERT_TRUE(e.payload);
    EXPECT_TRUE(e.payload->empty());
}

TEST(BlankLineTest, UnicodeWhiteSpace) {
    EXPECT_TRUE(is_blank_line(""));
    EXPECT_TRUE(is_blank_line(" \t\v\f\r"));
    // No-break space, em space and ideographic space, of two, three and three bytes.
    EXPECT_TRUE(is_blank_line("\xC2\xA0\xE2\x80\x83\xE3\x80\x80"));
    EXPECT_FALSE(is_blank_line(" x "));
    // A lead byte without its continuation is no character, so the line counts as having content.
    EXPECT_FALSE(is_blank_line("\xC2"));
}

TEST(Utf8Test, Validity) {
    EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough for the fast path"));
    EXPECT_TRUE(is_valid_utf8("\xC3\xA9\xF0\x9F\x98\x80"));
    // The bad byte follows eight good ones, so a check that goes through ASCII in blocks of eight
    // must still look at the remainder.
    EXPECT_FALSE(is_valid_utf8("abcdefgh\xFF"));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));      // cut short
}

}  // namespace
}  // namespace tambrel::willow_store
