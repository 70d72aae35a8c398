#include "persistence/payload_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/json_value.h"

namespace tambrel::persistence {
namespace {

// Checks a scan result against the full parse of the same text: the fields, the properties map
// (the span decodes to the very map the full parse gives, key order included), the tombstone
// flag and the "__hlc." entries in the map's order.
void expectAgreesWithFullParse(const std::string& text, RecordShape shape) {
    const std::optional<ScannedPayload> scanned = scanRecordPayload(text, shape);
    ASSERT_TRUE(scanned.has_value());
    const Json full = Json::parse(text);
    EXPECT_EQ(scanned->id, full.at("id").get<std::string>());
    EXPECT_EQ(scanned->type, full.at("type").get<std::string>());
    if (shape == RecordShape::Edge) {
        EXPECT_EQ(scanned->from, full.at("from").get<std::string>());
        EXPECT_EQ(scanned->to, full.at("to").get<std::string>());
    }
    Json props = Json::object();
    if (full.contains("properties") && !full.at("properties").is_null()) {
        props = full.at("properties");
    }
    const Json fromSpan =
        scanned->propertiesLength == 0
            ? Json::object()
            : Json::parse(text.substr(scanned->propertiesOffset, scanned->propertiesLength));
    EXPECT_TRUE(graph::deepEquals(fromSpan, props));
    std::vector<std::string> keys;
    std::vector<std::string> spanKeys;
    for (const auto& [k, v] : props.items()) keys.push_back(k);
    for (const auto& [k, v] : fromSpan.items()) spanKeys.push_back(k);
    EXPECT_EQ(spanKeys, keys);
    EXPECT_EQ(scanned->tombstoned, graph::isTombstonedProps(props));

    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [k, v] : props.items()) {
        if (k.rfind(graph::kStampPrefix, 0) != 0) continue;
        expected.emplace_back(k, v.is_string() ? v.get<std::string>() : "<not text>");
    }
    std::vector<std::pair<std::string, std::string>> got;
    for (const ScannedStamp& s : scanned->stamps) {
        got.emplace_back(std::string(s.key), s.isText ? std::string(s.text) : "<not text>");
    }
    EXPECT_EQ(got, expected);
}

bool fullParseAccepts(std::string_view text) {
    try {
        const Json json = Json::parse(text);
        return !json.is_discarded();
    } catch (const std::exception&) {
        return false;
    }
}

std::string nested(size_t depth) {
    // depth counts the record map itself and its properties map.
    std::string inner = "0";
    for (size_t i = 2; i < depth; ++i) inner = "[" + inner + "]";
    return R"({"id":"n","type":"member","properties":{"deep":)" + inner + "}}";
}

TEST(PayloadScanTest, FindsTheFieldsTheFullParseFinds) {
    const struct {
        std::string text;
        RecordShape shape;
    } cases[] = {
        {R"({"id":"n1","type":"member","properties":{"name":"Ann"}})", RecordShape::Node},
        {R"({"id":"n1","type":"member","properties":{}})", RecordShape::Node},
        {R"({"id":"n1","type":"member","properties":null})", RecordShape::Node},
        {R"({"id":"n1","type":"member"})", RecordShape::Node},
        {" \t\r\n{ \"id\" : \"n1\" , \"type\" : \"member\" , \"properties\" : { } } \n",
         RecordShape::Node},
        // Keys after and before the record fields, unknown keys kept out of the record.
        {R"({"x":[1,{"y":null}],"properties":{"a":1},"type":"tag","id":"t"})", RecordShape::Node},
        {R"({"id":"e1","from":"a","to":"b","type":"hasMember","properties":{"k":true}})",
         RecordShape::Edge},
        // "from" and "to" are plain keys of a node.
        {R"({"id":"n","from":1,"to":[],"type":"member","properties":{}})", RecordShape::Node},
        // Every kind of value, escapes and non-ASCII text inside the properties.
        {"{\"id\":\"n\",\"type\":\"member\",\"properties\":{\"s\":\"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t"
         "\\u00e9\\ud83d\\ude00\",\"u\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"n\":-0.5e-3,"
         "\"i\":18446744073709551615,\"z\":0,\"b\":false,\"l\":[[],{},[null]]}}",
         RecordShape::Node},
        // Tombstones: only the boolean true, the last of repeated keys counts.
        {R"({"id":"n","type":"member","properties":{"__tombstone":true}})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{"__tombstone":"true"}})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{"__tombstone":true,"__tombstone":false}})",
         RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{"__tombstone":0,"__tombstone":true}})",
         RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{"t":{"__tombstone":true}}})",
         RecordShape::Node},
        // Stamps: texts and other values, repeated keys take the later value in the first place.
        {R"({"id":"n","type":"member","properties":{"__hlc.node":"s1","__hlc.name":5,)"
         R"("name":"x","__hlc.node":"s2","__vv":{"__hlc.x":"s3"}}})",
         RecordShape::Node},
        {nested(kMaxJsonDepth), RecordShape::Node},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        expectAgreesWithFullParse(c.text, c.shape);
    }
}

TEST(PayloadScanTest, FindsTheEndOfTextsAtEveryPlaceInAWord) {
    // Texts are read a word of eight bytes at a time: put each kind of byte that stops the plain
    // run at every place of the first words, in keys and values, and past the last whole word.
    const struct {
        const char* bytes;
        bool wellFormed;
    } stops[] = {
        {"\\\"", true},      // escaped quote
        {"\\\\", true},      // escaped backslash
        {"\\u00e9", true},   // escaped code point
        {"\xc3\xa9", true},  // two-byte UTF-8
        {"\xf0\x9f\x98\x80", true},
        {"", true},       // the text just ends there
        {"\x01", false},  // raw control character
        {"\x1f", false},
        {"\xff", false},  // never UTF-8
        {"\xc3", false},  // cut sequence
    };
    for (const auto& stop : stops) {
        for (size_t at = 0; at < 19; ++at) {
            const std::string text = std::string(at, 'a') + stop.bytes + std::string(at % 5, 'z');
            const bool escaped = stop.bytes[0] == '\\';
            const struct {
                std::string payload;
                RecordShape shape;
                bool fieldOrKey;  // an escape here leaves the payload to the full parse
            } places[] = {
                {R"({"id":"n","type":"member","properties":{"v":")" + text + R"("}})",
                 RecordShape::Node, false},
                {R"({"id":"n","type":"member","properties":{")" + text + R"(":1}})",
                 RecordShape::Node, true},
                {R"({"id":"e","from":")" + text + R"(","to":"b","type":"hasMember"})",
                 RecordShape::Edge, true},
            };
            for (const auto& place : places) {
                SCOPED_TRACE(place.payload);
                if (!stop.wellFormed) {
                    EXPECT_FALSE(scanRecordPayload(place.payload, place.shape).has_value());
                    EXPECT_FALSE(fullParseAccepts(place.payload));
                } else if (escaped && place.fieldOrKey) {
                    EXPECT_FALSE(scanRecordPayload(place.payload, place.shape).has_value());
                    EXPECT_TRUE(fullParseAccepts(place.payload));
                } else {
                    expectAgreesWithFullParse(place.payload, place.shape);
                }
            }
        }
    }
}

TEST(PayloadScanTest, KeepsEveryStampKeyAndTheLastValueOfARepeatedOne) {
    // Keys of one length and last byte, more of them than fit inline, and a repeat among them.
    std::string props;
    for (char c = 'a'; c <= 'l'; ++c) {
        props += std::string(R"("__hlc.)") + c + R"(x":"s)" + c + R"(",)";
    }
    props += R"("__hlc.cx":"again","__hlc.zz":1,"__hlc.ax":"last")";
    expectAgreesWithFullParse(R"({"id":"n","type":"member","properties":{)" + props + "}}",
                              RecordShape::Node);
}

TEST(PayloadScanTest, RefusesEveryTextTheFullParseRefuses) {
    const std::string head = R"({"id":"n","type":"member","properties":{"v":)";
    const std::string cases[] = {
        head + "}}",                      // no value
        head + "1,}}",                    // trailing comma
        head + "[1,]}}",                  // trailing comma in a list
        head + "01}}",                    // leading zero
        head + "1.}}",                    // no fraction digits
        head + "1e}}",                    // no exponent digits
        head + "-}}",                     // a sign alone
        head + "+1}}",                    // a plus sign
        head + ".5}}",                    // no integer digits
        head + "1e400}}",                 // beyond a double
        head + "tru}}",                   // a cut literal
        head + "True}}",                  // a literal's case
        head + "'a'}}",                   // single quotes
        head + "\"a\\x\"}}",              // unknown escape
        head + "\"\\u12G4\"}}",           // bad hex
        head + "\"\\ud800\"}}",           // high surrogate alone
        head + "\"\\ud800\\u0041\"}}",    // high surrogate before a non-surrogate
        head + "\"\\udc00\"}}",           // low surrogate alone
        head + "\"a\tb\"}}",              // raw control character
        head + "\"\xc0\x80\"}}",          // overlong UTF-8
        head + "\"\xed\xa0\x80\"}}",      // UTF-8 encoded surrogate
        head + "\"\xf5\x80\x80\x80\"}}",  // past U+10FFFF
        head + "\"\xc3\"}}",              // cut sequence
        head + "\"abc}}",                 // unterminated text
        head + "1}",                      // unclosed record
        head + "1}}x",                    // trailing text
        head + "1}}{}",                   // a second document
        R"({"id":"n","type":"member","properties":{"v" 1}})",  // no colon
        R"({"id":"n","type":"member","properties":{v:1}})",    // bare key
        R"({"id":"n" "type":"member"})",                       // no comma
        "",
        "   ",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(scanRecordPayload(text, RecordShape::Node).has_value());
        EXPECT_FALSE(fullParseAccepts(text));
    }
    // Deeper than the cap: the depth-capped parse refuses it as well.
    const std::string deep = nested(kMaxJsonDepth + 1);
    EXPECT_FALSE(scanRecordPayload(deep, RecordShape::Node).has_value());
    EXPECT_THROW(static_cast<void>(parseJson(deep).size()), FormatError);
}

TEST(PayloadScanTest, LeavesToTheFullParseWhatItIsNotSureOf) {
    // Well-formed texts whose fields are escaped, repeated or of another shape: the full parse
    // reads them (or words their record error), so the scan gives them up.
    const struct {
        const char* text;
        RecordShape shape;
    } cases[] = {
        {R"({"id":"n\u0031","type":"member","properties":{}})", RecordShape::Node},
        {R"({"id":"n","type":"mem\u0062er","properties":{}})", RecordShape::Node},
        {R"({"i\u0064":"n","type":"member","properties":{}})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{"na\u006de":"x"}})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{"__tomb\u0073tone":true}})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{"__hlc.node":"s\u0031"}})", RecordShape::Node},
        {R"({"id":"n","id":"m","type":"member","properties":{}})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":{},"properties":{}})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":[]})", RecordShape::Node},
        {R"({"id":"n","type":"member","properties":"x"})", RecordShape::Node},
        {R"({"id":1,"type":"member","properties":{}})", RecordShape::Node},
        {R"({"type":"member","properties":{}})", RecordShape::Node},
        {R"({"id":"n","properties":{}})", RecordShape::Node},
        {R"({})", RecordShape::Node},
        {R"([])", RecordShape::Node},
        {R"("n")", RecordShape::Node},
        {R"({"id":"e","from":"a","type":"hasMember","properties":{}})", RecordShape::Edge},
        {R"({"id":"e","from":"a","to":null,"type":"hasMember","properties":{}})",
         RecordShape::Edge},
        {R"({"id":"n","type":"member","properties":{"v":1e305}})", RecordShape::Node},
        {"\xef\xbb\xbf{\"id\":\"n\",\"type\":\"member\",\"properties\":{}}", RecordShape::Node},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(scanRecordPayload(c.text, c.shape).has_value());
        EXPECT_TRUE(fullParseAccepts(c.text));
    }
}

}  // namespace
}  // namespace tambrel::persistence
