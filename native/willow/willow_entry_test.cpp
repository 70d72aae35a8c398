#include "willow/willow_entry.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "testing/test_util.h"
#include "willow/willow_enums.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::entryOf;
using testing::idOf;
using testing::pathOf;

TEST(WillowPath, TextForms) {
    WillowPath empty;
    EXPECT_EQ(empty.text(), "");
    EXPECT_EQ(empty.toString(), "/");
    EXPECT_EQ(empty.textKey(), "");
    WillowPath nx = pathOf({"n", "x"});
    EXPECT_EQ(nx.text(), "n/x");
    EXPECT_EQ(nx.toString(), "/n/x");
    EXPECT_EQ(nx.textKey(), std::string("n\0x", 3));
}

TEST(WillowPath, CreateRefusesMalformedUtf8) {
    struct Case {
        std::string component;
        bool ok;
    };
    const Case cases[] = {
        {"", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xEF\xBF\xBF", true},
        {"\xFF", false},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // a surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE6\xBC", false},          // cut short
    };
    for (const Case& c : cases) {
        auto path = WillowPath::create({"ok", c.component});
        EXPECT_EQ(path.ok(), c.ok) << base::toHex(base::asBytes(c.component));
        if (!path.ok()) {
            EXPECT_EQ(path.error().text.rfind("path component 1 is not encodable as UTF-8: ", 0), 0u)
                << path.error().text;
        }
    }
}

TEST(WillowPath, OrderIsCodePointOrderWithPrefixesFirst) {
    const WillowPath ordered[] = {
        WillowPath(),
        pathOf({""}),
        pathOf({"a"}),
        pathOf({"a", ""}),
        pathOf({"a", "b"}),
        pathOf({"ab"}),
        pathOf({"b"}),
        pathOf({"\xEF\xBF\xBF"}),      // U+FFFF
        pathOf({"\xF0\x9F\x98\x80"}),  // U+1F600 sorts after U+FFFF
    };
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t j = 0; j < std::size(ordered); ++j) {
            int c = ordered[i].compareTo(ordered[j]);
            EXPECT_EQ(c < 0, i < j) << i << " " << j;
            EXPECT_EQ(c == 0, i == j) << i << " " << j;
        }
    }
    EXPECT_TRUE(pathIsPrefixOf(pathOf({"a"}), pathOf({"a", "b"})));
    EXPECT_TRUE(pathIsPrefixOf(pathOf({"a"}), pathOf({"a"})));
    EXPECT_FALSE(pathIsPrefixOf(pathOf({"a"}), pathOf({"ab"})));
    EXPECT_FALSE(pathIsPrefixOf(pathOf({"a", "b"}), pathOf({"a"})));
}

TEST(PayloadDigest, ChecksLengthAndShowsShortHex) {
    auto bad = PayloadDigest::create(base::Bytes(33));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "PayloadDigest must be 32 bytes (got 33)");
    PayloadDigest d(idOf(0xAB));
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += "ab";
    EXPECT_EQ(d.toHex(), expected);
    EXPECT_EQ(d.toString(), "PayloadDigest(abababababababab\u2026)");
    EXPECT_LT(PayloadDigest(idOf(0x01)), PayloadDigest(idOf(0xF0)));
}

TEST(WillowEntry, CreateChecksInOrder) {
    base::Bytes b31(31), b32(32);
    struct Case {
        base::Bytes ns, ss;
        int64_t length;
        const char* error;
    };
    const Case cases[] = {
        {b31, b31, 0, "namespaceId must be 32 bytes"},
        {b32, b31, -1, "subspaceId must be 32 bytes"},
        {b32, b32, -1, "payloadLength must be non-negative"},
    };
    for (const Case& c : cases) {
        auto entry = WillowEntry::create(c.ns, c.ss, WillowPath(), 0, c.length, PayloadDigest());
        ASSERT_FALSE(entry.ok());
        EXPECT_EQ(entry.error().text, c.error);
        EXPECT_EQ(entry.error().code, base::ErrorCode::InvalidArgument);
    }
    EXPECT_OK(WillowEntry::create(b32, b32, WillowPath(), -1, 0, PayloadDigest()));
}

TEST(WillowEntry, EqualityTextAndJson) {
    WillowEntry a = entryOf(idOf(0x11), idOf(0x22), pathOf({"n", "x"}), 7, 3, idOf(0x33));
    WillowEntry longer = entryOf(idOf(0x11), idOf(0x22), pathOf({"n", "x"}), 7, 4, idOf(0x33));
    EXPECT_EQ(a, entryOf(idOf(0x11), idOf(0x22), pathOf({"n", "x"}), 7, 3, idOf(0x33)));
    EXPECT_NE(a, longer);
    EXPECT_EQ(a.toString(), "WillowEntry(ns=1111111111111111\u2026 path=/n/x ts=7)");
    EXPECT_EQ(a.toJson().dump(), "{\"namespaceId\":\"" + base::toHex(idOf(0x11)) +
                                     "\",\"subspaceId\":\"" + base::toHex(idOf(0x22)) +
                                     "\",\"path\":\"n/x\",\"timestamp\":7,\"payloadLength\":3,"
                                     "\"payloadDigest\":\"" + base::toHex(idOf(0x33)) + "\"}");

    Signature64 t1{}, t2{};
    t2[0] = 1;
    EXPECT_NE(AuthorisedEntry(a, t1), AuthorisedEntry(a, t2));
    EXPECT_EQ(AuthorisedEntry(a, t1), AuthorisedEntry(a, t1));
    auto bad = AuthorisedEntry::create(a, base::Bytes(63));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "authorizationToken must be 64 bytes");
    EXPECT_EQ(AuthorisedEntry(a, t2).toJson().dump(),
              "{\"entry\":" + a.toJson().dump() + ",\"authorizationToken\":\"01" +
                  std::string(126, '0') + "\"}");
}

TEST(EntryKeys, IdentifyBySubspaceAndPathText) {
    const Id32 ns = idOf(0x11), ss = idOf(0x22);
    WillowEntry ab = entryOf(ns, ss, pathOf({"a", "b"}), 1, 1, idOf(0x01));
    WillowEntry joined = entryOf(ns, ss, pathOf({std::string("a\0b", 3)}), 2, 2, idOf(0x01));
    WillowEntry otherDigest = entryOf(ns, ss, pathOf({"a", "b"}), 1, 1, idOf(0x02));
    WillowEntry otherSubspace = entryOf(ns, idOf(0x23), pathOf({"a", "b"}), 1, 1, idOf(0x01));
    WillowEntry empty = entryOf(ns, ss, WillowPath(), 1, 1, idOf(0x01));
    WillowEntry oneEmpty = entryOf(ns, ss, pathOf({""}), 1, 1, idOf(0x01));

    EXPECT_EQ(EntryKey(ab), EntryKey(joined));
    EXPECT_EQ(EntryKey(ab).hash, EntryKey(joined).hash);
    EXPECT_EQ(EntryKey(ab), EntryKey(otherDigest));
    EXPECT_NE(EntryKey(ab), EntryKey(otherSubspace));
    EXPECT_EQ(EntryKey(empty), EntryKey(oneEmpty));
    EXPECT_NE(EntryVersionKey(ab), EntryVersionKey(otherDigest));
    EXPECT_EQ(EntryVersionKey(ab), EntryVersionKey(joined));

    std::unordered_set<EntryKey> keys{EntryKey(ab), EntryKey(joined), EntryKey(otherDigest)};
    EXPECT_EQ(keys.size(), 1u);
    EXPECT_LT(EntryKey(ab).hash, 1u << 30);
}

TEST(EntryKeys, HashFollowsUtf16CodeUnits) {
    // A supplementary character is two UTF-16 code units; the hash walks those, not bytes.
    WillowEntry e = entryOf(idOf(0), idOf(0), pathOf({"\xF0\x9F\x98\x80"}), 0, 0, idOf(0));
    uint32_t h = 0;
    for (int i = 0; i < 32; ++i) h = (h * 31) & ((1u << 30) - 1);
    h = (h * 31 + 0xD83D) & ((1u << 30) - 1);
    h = (h * 31 + 0xDE00) & ((1u << 30) - 1);
    EXPECT_EQ(EntryKey(e).hash, h);
}

TEST(WillowEnums, TextForms) {
    EXPECT_EQ(toText(McAccessMode::Read), "McAccessMode.read");
    EXPECT_EQ(toText(McAccessMode::Write), "McAccessMode.write");
    EXPECT_EQ(memberName(McAccessMode::Write), "write");
    EXPECT_EQ(toText(WillowKeyBlobScope::Device), "WillowKeyBlobScope.device");
    EXPECT_EQ(toText(WillowKeyBlobScope::IcloudSynced), "WillowKeyBlobScope.icloudSynced");
}

}  // namespace
}  // namespace tambrel::willow
