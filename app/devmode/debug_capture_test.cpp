#include "devmode/debug_capture.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "devmode/wizmode_diagnostics.h"
#include "graph/in_memory_graph_store.h"

namespace tambrel::devmode {
namespace {

// A key pair made for the test; the application itself never holds a secret key.
struct TestKeys {
    TestKeys() {
        EXPECT_GE(sodium_init(), 0);
        crypto_box_keypair(publicKey.data(), secretKey.data());
    }
    CaptureKey publicKey{};
    CaptureKey secretKey{};
};

TEST(DebugCapture, SealedCapturesOpenWithTheSecretKeyAndDifferEachTime) {
    const TestKeys keys;
    for (const size_t size : {size_t{0}, size_t{1}, size_t{32}, size_t{33}, size_t{5000}}) {
        const std::string payload(size, 'x');
        const std::vector<uint8_t> a = sealDebugCapture(keys.publicKey, payload);
        const std::vector<uint8_t> b = sealDebugCapture(keys.publicKey, payload);
        EXPECT_EQ(a.size(), kCaptureHeaderSize + crypto_box_SEALBYTES + size);
        EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "TLOG");
        EXPECT_NE(a, b) << "a fresh ephemeral key each time";
        EXPECT_EQ(openDebugCapture(keys.publicKey, keys.secretKey, a), payload);
        EXPECT_EQ(openDebugCapture(keys.publicKey, keys.secretKey, b), payload);
    }
}

TEST(DebugCapture, EveryChangedByteOrAnotherKeyFailsToOpen) {
    const TestKeys keys;
    const TestKeys other;
    const std::vector<uint8_t> file = sealDebugCapture(keys.publicKey, "{\"h\":{}}");
    for (size_t i = 0; i < file.size(); ++i) {
        std::vector<uint8_t> changed = file;
        changed[i] ^= 0x01;
        EXPECT_THROW((void)openDebugCapture(keys.publicKey, keys.secretKey, changed),
                     CaptureFormatError)
            << "byte " << i;
    }
    std::vector<uint8_t> cut(file.begin(), file.end() - 1);
    EXPECT_THROW((void)openDebugCapture(keys.publicKey, keys.secretKey, cut), CaptureFormatError);
    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    EXPECT_THROW((void)openDebugCapture(keys.publicKey, keys.secretKey, longer), CaptureFormatError);
    EXPECT_THROW((void)openDebugCapture(other.publicKey, other.secretKey, file), CaptureFormatError);
    EXPECT_THROW((void)openDebugCapture(keys.publicKey, keys.secretKey, {}), CaptureFormatError);
}

TEST(DebugCapture, ThePayloadHoldsNoUnredactedLine) {
    const std::vector<CapturedLogLine> phone{
        {1, "PluralKit", "I", "GET https://api.pk.test/v2/systems?token=abcdef123456 failed"},
        {2, "mail", "W", "sent to someone@example.com"},
        {3, "auth", "E", "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl"},
    };
    const std::string payload = debugCapturePayload({"2026.1.2+7", "abc1234", 99}, phone, {});
    for (const char* secret : {"abcdef123456", "someone@example.com", "eyJhbGciOiJIUzI1NiJ9"}) {
        EXPECT_EQ(payload.find(secret), std::string::npos) << secret << " in " << payload;
    }
    const Json doc = Json::parse(payload);
    EXPECT_EQ(doc["h"].dump(),
              R"({"appVersion":"2026.1.2+7","buildStamp":"abc1234","gitSha":"abc1234",)"
              R"("capturedAtMs":99,"deviceModel":"linux","platform":"linux"})");
    EXPECT_EQ(doc["phone"].size(), 3u);
    EXPECT_TRUE(doc["watch"].is_array());
}

TEST(DebugCapture, ShapeAndPerfLinesFollowTheLog) {
    const Json shape = wizmodeDiagnostics("/deck", nullptr);
    const std::vector<CapturedLogLine> lines =
        captureLines({{1, "app", "D", "hello"}}, shape, "Tambrel perf report\n\nframes=0\n", 7);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], (CapturedLogLine{7, "shape", "I",
                                         R"({"signedIntoWizmode":true,"route":"/deck","store":"none"})"}));
    EXPECT_EQ(lines[2], (CapturedLogLine{7, "perf", "I", "Tambrel perf report"}));
    EXPECT_EQ(lines[3].message, "frames=0");
    EXPECT_EQ(captureLines({}, Json::object(), "", 7).size(), 0u);
}

TEST(DebugCapture, TheDumpCountsLiveNodesOfEachKind) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    const Json dump = wizmodeDiagnostics("/", store);
    EXPECT_FALSE(dump.contains("store"));
    ASSERT_EQ(dump["nodeCounts"].size(), graph::kNodeTypeCount);
    EXPECT_EQ(dump["nodeCounts"].begin().key(), "system");
    EXPECT_EQ(dump["nodeCounts"]["member"], 0);
}

TEST(DebugCapture, LinesFromAListTakeTheirDefaults) {
    struct Case {
        const char* json;
        CapturedLogLine line;
    };
    const Case cases[] = {
        {R"({})", {0, "unknown", "D", ""}},
        {R"({"t":12.9,"s":"watch","l":"W","m":"hi"})", {12, "watch", "W", "hi"}},
        {R"({"t":"x","s":5})", {0, "unknown", "D", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(capturedLineFromJson(Json::parse(c.json)), c.line) << c.json;
}

TEST(DebugCapture, KeysAreSixtyFourHexDigits) {
    EXPECT_TRUE(parseCaptureKey(std::string(64, 'a')));
    EXPECT_FALSE(parseCaptureKey(std::string(63, 'a')));
    EXPECT_FALSE(parseCaptureKey(std::string(64, 'g')));
    EXPECT_TRUE(buildCapturePublicKey()) << "the build setting is a key";
}

}  // namespace
}  // namespace tambrel::devmode
