/*
 * Pins the stored bytes of a bridge scope and the behaviour of the state around it. Expected texts
 * are put together by hand from hex and fill bytes, compared with the encoder's output, and in one
 * test read back through the parser. The later tests follow a text through its life: encoded once,
 * handed out from the cache until the scope changes, refused when malformed, and restored into a
 * store's state.
 */
#include "drop/legacy_bridge_state.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include "core/errors.h"
#include "willow/willow_test_util.h"

namespace tambrel::drop {
namespace {

using willow::testing::concat;
using willow::testing::hex;
using willow::testing::id_of;
using willow::testing::path_of;

// QByteArray's default options give the standard alphabet with "=" padding, which the stored form
// uses.
std::string base64(const base::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

// Namespace 0x11 and timestamp 0 are not part of the stored form, so they match what a parse with
// id_of(0x11) fills in; otherwise the round trip could not compare equal.
willow::WillowEntry entry(const willow::Id32& ss, willow::WillowPath path, int64_t length,
                          uint8_t digestFill) {
    return willow::WillowEntry::create(id_of(0x11), ss, std::move(path), 0, length,
                                       willow::PayloadDigest(id_of(digestFill)))
        .value();
}

const base::Bytes kSs = base::Bytes(32, 0x22);

TEST(LegacyBridgeState, EmptyScope) {
    const LegacyBridgeScope scope(id_of(0x22));
    // Version 1, id length 0x20 = 32, the id, then two zero counts: no strings and no entries.
    EXPECT_EQ(encodeLegacyBridgeScope(scope), base64(concat({hex("01 20"), kSs, hex("00 00")})));
}

// Two entries share the component "n": the string table holds it once, entries refer to it by
// index; the length 300 takes a two-byte varint.
TEST(LegacyBridgeState, SharedComponentsAndVarints) {
    LegacyBridgeScope scope(id_of(0x22));
    scope.put(entry(id_of(0x22), path_of({"n", "a"}), 5, 0xd1));
    scope.put(entry(id_of(0x22), path_of({"n", "b"}), 300, 0xd2));
    // 300 is written low group first: 300 & 0x7f = 0x2c, with the continuation bit 0xac, then 300
    // >> 7 = 2, giving "ac 02".
    const std::string expected = base64(concat({
        hex("01 20"),
        kSs,
        hex("03 01 6e 01 61 01 62"),  // strings "n", "a", "b"
        hex("02"),                    // two entries
        hex("02 00 01"),
        base::Bytes(32, 0xd1),
        hex("05"),
        hex("02 00 02"),
        base::Bytes(32, 0xd2),
        hex("ac 02"),
    }));
    EXPECT_EQ(encodeLegacyBridgeScope(scope), expected);

    const auto parsed = parseLegacyBridgeState(expected, id_of(0x11));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->entries().size(), 2u);
    EXPECT_EQ(parsed->entries()[0], entry(id_of(0x22), path_of({"n", "a"}), 5, 0xd1));
    EXPECT_EQ(parsed->entries()[1], entry(id_of(0x22), path_of({"n", "b"}), 300, 0xd2));
    // Finding by path key shows that the parser also fills the scope's index, not just its list.
    EXPECT_NE(parsed->find(path_of({"n", "b"}).textKey()), nullptr);
}

TEST(LegacyBridgeState, ALongComponentGetsATwoByteLength) {
    LegacyBridgeScope scope(id_of(0x22));
    scope.put(entry(id_of(0x22), path_of({std::string(200, 'x')}), 1, 0xd1));
    // 200 needs eight bits, so its length is "c8 01" (0x48 with the continuation bit, then 1). The
    // closing "01 01 00" is one entry with one component, at index 0.
    const std::string expected =
        base64(concat({hex("01 20"), kSs, hex("01 c8 01"), base::Bytes(200, 'x'), hex("01 01 00"),
                       base::Bytes(32, 0xd1), hex("01")}));
    EXPECT_EQ(encodeLegacyBridgeScope(scope), expected);
}

TEST(LegacyBridgeState, ScopeKeyIsUrlSafeBase64WithoutPadding) {
    // 256 one-bits make 42 full groups of six, each 63 or "_". The four left over are padded to
    // 111100 = 60, which is "8".
    EXPECT_EQ(legacyBridgeScopeKey(id_of(0xff)), std::string(42, '_') + "8");
}

TEST(LegacyBridgeState, EncodingsAreCachedUntilTheScopeChanges) {
    LegacyBridgeState state;
    LegacyBridgeScope scope(id_of(0x22));
    scope.put(entry(id_of(0x22), path_of({"n", "a"}), 5, 0xd1));
    state.put(std::move(scope));
    // Filling the scope beforehand does not count; only putting it into the state raises the
    // revision.
    EXPECT_EQ(state.revision(), 1u);
    const auto first = state.encodeScopes();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].second, legacyBridgeScopeKey(id_of(0x22)));
    // A cached encoding is handed out as it is, whatever it holds.
    state.find(first[0].second)->setCachedEncoding("cached");
    EXPECT_EQ(state.encodeScopes()[0].first, "cached");
    // This change goes through the pointer into the state, so the state must notice the dropped
    // cache and encode again.
    state.find(first[0].second)->put(entry(id_of(0x22), path_of({"n", "c"}), 1, 0xd3));
    EXPECT_NE(state.encodeScopes()[0].first, "cached");
}

TEST(LegacyBridgeState, ReadingErrors) {
    // A valid start, so that each case using it fails in the string table or the entries.
    const base::Bytes head = concat({hex("01 20"), kSs});
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // empty: reads as no scope
    } cases[] = {
        {"version 2", base64(concat({hex("02 20"), kSs, hex("00 00")})), ""},
        {"truncated", base64(concat({head, hex("01 05 61")})), "truncated legacy bridge state"},
        {"truncated digest", base64(concat({head, hex("01 01 61 01 01 00"), base::Bytes(10, 1)})),
         "truncated legacy bridge state"},
        {"index past the table",
         base64(concat({head, hex("01 01 61 01 01 01"), base::Bytes(32, 1), hex("00")})),
         "bad legacy bridge index"},
        {"trailing bytes", base64(concat({head, hex("00 00 00")})), "trailing legacy bridge bytes"},
        {"not base64", "!!!!", "legacy bridge state is not base64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            EXPECT_FALSE(parseLegacyBridgeState(c.text, id_of(0x11)).has_value());
            continue;
        }
        try {
            (void)parseLegacyBridgeState(c.text, id_of(0x11));
            ADD_FAILURE() << "no error";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    // The length prefix 0x1f agrees with the 31 bytes that follow, so the text is not truncated;
    // it is the id's size that is refused, with a different error type.
    EXPECT_THROW((void)parseLegacyBridgeState(
                     base64(concat({hex("01 1f"), base::Bytes(31, 2), hex("00 00")})), id_of(0x11)),
                 ArgumentError);
}

TEST(LegacyBridgeState, RestoreKeepsTheStoredTextAndSkipsEmptyScopes) {
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    restoreLegacyBridgeState(store, base64(concat({hex("01 20"), kSs, hex("00 00")})), id_of(0x11));
    EXPECT_EQ(legacyBridgeStates().find(*store), nullptr);

    LegacyBridgeScope scope(id_of(0x22));
    scope.put(entry(id_of(0x22), path_of({"n", "a"}), 5, 0xd1));
    const std::string text = encodeLegacyBridgeScope(scope);
    restoreLegacyBridgeState(store, text, id_of(0x11));
    LegacyBridgeState* state = legacyBridgeStates().find(*store);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->revision(), 1u);
    const auto encoded = encodeLegacyBridgeScopes(*store);
    // One scope only: the empty one restored earlier left nothing behind.
    ASSERT_EQ(encoded.size(), 1u);
    EXPECT_EQ(encoded[0].first, text);
}

}  // namespace
}  // namespace tambrel::drop
