/*
 * Checks the frame encoder and decoder against bytes built by hand, so an error shared by both
 * would still show. The decoder is tried with every split of one stream, with a payload of exactly
 * the permitted size, and with a table of malformed frames and their exact messages. The text form
 * of the RPC exception is checked as well.
 */
#include "services/discord/discord_ipc_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/case_name.h"

namespace tambrel::services {
namespace {

// Builds the eight header bytes without using the encoder under test. header(3, 0) is the byte 03
// followed by seven zero bytes.
std::string header(uint32_t opcode, uint32_t length) {
    std::string out;
    for (uint32_t v : {opcode, length}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return out;
}

TEST(DiscordFrame, EncodesLittleEndianHeaderThenTheJsonBody) {
    const std::string bytes = encodeDiscordFrame(DiscordIpcOp::Handshake,
                                                 Json{{"v", 1}, {"client_id", "42"}});
    // The keys stand in the order they were given, so this also relies on Json keeping insertion
    // order.
    const std::string body = R"({"v":1,"client_id":"42"})";
    EXPECT_EQ(bytes, header(0, static_cast<uint32_t>(body.size())) + body);
    // An empty object is written out as two bytes, although the decoder would also take a length
    // of 0 for it.
    EXPECT_EQ(encodeDiscordFrame(DiscordIpcOp::Pong, Json::object()), header(4, 2) + "{}");
}

// Two whole frames and the first 5 bytes of a third, fed in two chunks split at every offset:
// every split yields the same messages in order, and the third waits for its rest.
TEST(DiscordFrame, DecodesTheSameMessagesWhereverTheStreamIsSplit) {
    const std::string first = encodeDiscordFrame(DiscordIpcOp::Frame, Json{{"evt", "READY"}});
    const std::string second = header(3, 0);  // a ping with the empty object
    const std::string third = encodeDiscordFrame(DiscordIpcOp::Close, Json{{"code", 4000}});
    const std::string stream = first + second + third.substr(0, 5);
    const std::vector<DiscordIpcMessage> expected = {
        {DiscordIpcOp::Frame, Json{{"evt", "READY"}}}, {DiscordIpcOp::Ping, Json::object()}};
    // Both ends are included, so an empty chunk is fed first at split 0 and last at the full size.
    for (size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        DiscordFrameDecoder decoder;
        auto got = decoder.feed(stream.substr(0, split));
        const auto rest = decoder.feed(stream.substr(split));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
        // Five bytes are less than a header, so not even the length of the third frame is known
        // yet.
        EXPECT_EQ(decoder.buffered(), 5u);
        const auto last = decoder.feed(third.substr(5));
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(last[0].op, DiscordIpcOp::Close);
        EXPECT_EQ(last[0].payload, (Json{{"code", 4000}}));
        EXPECT_EQ(decoder.buffered(), 0u);
    }
}

TEST(DiscordFrame, AcceptsAPayloadOfExactlyTheCap) {
    DiscordFrameDecoder decoder;
    std::string body = R"({"x":")";
    // The 2 leaves room for the closing quote and brace. The opening takes 6 bytes, so 1,048,568
    // letters bring the body to 1,048,576.
    body += std::string(kMaxDiscordFramePayload - body.size() - 2, 'a');
    body += "\"}";
    ASSERT_EQ(body.size(), kMaxDiscordFramePayload);
    const auto messages = decoder.feed(header(1, kMaxDiscordFramePayload) + body);
    ASSERT_EQ(messages.size(), 1u);
}

// One malformed stream with the message expected for it, without the class name that what() puts
// in front.
struct BadCase {
    const char* name;
    std::string bytes;
    std::string message;
};

class DiscordFrameRefuses : public ::testing::TestWithParam<BadCase> {};

// An exception of another type is not caught here and fails the test too.
TEST_P(DiscordFrameRefuses, WithTheFormatMessage) {
    DiscordFrameDecoder decoder;
    try {
        (void)decoder.feed(GetParam().bytes);
        FAIL() << "no exception";
    } catch (const DiscordIpcProtocolException& e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
}

// Byte positions in the JSON messages count from 1. The broken text has 3 bytes and fails at byte
// 4, just past its end. In the UTF-8 row C3 is byte 7 and needs a continuation byte, but byte 8 is
// a quote.
INSTANTIATE_TEST_SUITE_P(
    Table, DiscordFrameRefuses,
    ::testing::Values(
        // Judged from the header alone: nothing of the claimed body has arrived.
        BadCase{"a length one over the cap", header(1, kMaxDiscordFramePayload + 1),
                "frame claims 1048577 bytes, over the 1048576 cap"},
        BadCase{"the largest length", header(1, 0xFFFFFFFFu),
                "frame claims 4294967295 bytes, over the 1048576 cap"},
        BadCase{"opcode 5", header(5, 2) + "{}", "unknown opcode 5"},
        BadCase{"an array", header(1, 2) + "[]", "body was array, expected a JSON object"},
        BadCase{"a string", header(1, 4) + "\"hi\"", "body was string, expected a JSON object"},
        BadCase{"null", header(1, 4) + "null", "body was null, expected a JSON object"},
        BadCase{"broken JSON", header(1, 3) + "{\"a",
                "body was not valid JSON: malformed JSON at byte 4"},
        BadCase{"malformed UTF-8 in a string", header(1, 8) + "{\"a\":\"\xC3\"}",
                "body was not valid JSON: malformed JSON at byte 8"}),
    testing::ByCaseName());

TEST(DiscordRpcException, TextFormCarriesTheCodeInParentheses) {
    EXPECT_STREQ(DiscordRpcException("Invalid client ID", 4000).what(),
                 "DiscordRpcException: Invalid client ID (code 4000)");
    EXPECT_STREQ(DiscordRpcException("connection closed").what(),
                 "DiscordRpcException: connection closed");
}

}  // namespace
}  // namespace tambrel::services
