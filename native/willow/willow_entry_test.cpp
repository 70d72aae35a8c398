/*
 * Checks paths, digests, entries, shared id pairs, hash-set keys and enum texts by comparing
 * results with literal values. Many tests walk a table in which each row changes one thing, and
 * the streamed label or index names the row that failed. Entries are built by entry_of from
 * namespace, subspace, path, timestamp, payload length and digest, in that order. Equality by
 * value and sharing of one body or id pair are asserted separately, since equal values may be held
 * in different allocations.
 */
#include "willow/willow_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <unordered_set>

#include "testing/test_util.h"
#include "willow/willow_enums.h"
#include "willow/willow_test_util.h"

namespace tambrel::willow {
namespace {

using testing::entry_of;
using testing::id_of;
using testing::path_of;

// Pins the three joined forms apart: text uses "/" between components, toString puts one more "/"
// in front, and textKey uses a NUL.
TEST(WillowPath, TextForms) {
    WillowPath empty;
    EXPECT_EQ(empty.text(), "");
    EXPECT_EQ(empty.toString(), "/");
    EXPECT_EQ(empty.textKey(), "");
    WillowPath nx = path_of({"n", "x"});
    EXPECT_EQ(nx.text(), "n/x");
    EXPECT_EQ(nx.toString(), "/n/x");
    // The length 3 is needed because a string made from the bare literal would stop at the NUL and
    // hold just "n".
    EXPECT_EQ(nx.textKey(), std::string("n\0x", 3));
}

// The component under test sits at index 1, behind a good one, so the error has to name the
// failing position and not simply 0.
TEST(WillowPath, CreateRefusesMalformedUtf8) {
    struct Case {
        std::string component;
        bool ok;
    };
    // The accepted rows include the empty component and U+FFFF, a noncharacter that is still
    // well-formed UTF-8. The refused rows each break a different rule of the encoding.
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
        EXPECT_EQ(path.ok(), c.ok) << base::to_hex(base::as_bytes(c.component));
        if (!path.ok()) {
            // rfind with position 0 is a starts-with test. The byte and offset that follow the
            // prefix differ by row and are not compared.
            EXPECT_EQ(path.error().text.rfind("path component 1 is not encodable as UTF-8: ", 0), 0u)
                << path.error().text;
        }
    }
}

// The array is strictly ascending, so a path's index is its rank. Comparing each pair both ways
// also shows that swapping the operands flips the sign.
TEST(WillowPath, OrderIsCodePointOrderWithPrefixesFirst) {
    // An empty component still counts: {""} follows the empty path, and {"a", ""} follows {"a"}.
    // {"a", "b"} precedes {"ab"} because the first components already decide it, "a" before "ab".
    // A new row must go in at its sorted place.
    const WillowPath ordered[] = {
        WillowPath(),
        path_of({""}),
        path_of({"a"}),
        path_of({"a", ""}),
        path_of({"a", "b"}),
        path_of({"ab"}),
        path_of({"b"}),
        path_of({"\xEF\xBF\xBF"}),      // U+FFFF
        path_of({"\xF0\x9F\x98\x80"}),  // U+1F600 sorts after U+FFFF
    };
    for (size_t i = 0; i < std::size(ordered); ++i) {
        for (size_t j = 0; j < std::size(ordered); ++j) {
            int c = ordered[i].compareTo(ordered[j]);
            EXPECT_EQ(c < 0, i < j) << i << " " << j;
            EXPECT_EQ(c == 0, i == j) << i << " " << j;
        }
    }
    EXPECT_TRUE(path_of({"a"}).is_prefix_of(path_of({"a", "b"})));
    EXPECT_TRUE(path_of({"a"}).is_prefix_of(path_of({"a"})));
    // A prefix is made of whole components, so "a" is no prefix of "ab" although its bytes are.
    EXPECT_FALSE(path_of({"a"}).is_prefix_of(path_of({"ab"})));
    EXPECT_FALSE(path_of({"a", "b"}).is_prefix_of(path_of({"a"})));
}

// Covers the length check, the full hex form and the short form, which shows the first 8 bytes as
// 16 digits and then an ellipsis.
TEST(PayloadDigest, ChecksLengthAndShowsShortHex) {
    auto bad = PayloadDigest::create(base::Bytes(33));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "PayloadDigest must be 32 bytes (got 33)");
    PayloadDigest d(id_of(0xAB));
    std::string expected;
    for (int i = 0; i < 32; ++i) expected += "ab";
    EXPECT_EQ(d.toHex(), expected);
    EXPECT_EQ(d.toString(), "PayloadDigest(abababababababab\u2026)");
    // Holds only if digest bytes compare as unsigned: as signed values 0xF0 would be -16 and sort
    // before 0x01.
    EXPECT_LT(PayloadDigest(id_of(0x01)), PayloadDigest(id_of(0xF0)));
}

// The first two rows break more than the check they expect. Row one has two bad ids, row two a bad
// subspace id and a negative length, so a changed order of checks shows up as a different message.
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
    // The accepted edge: a timestamp of -1 and a payload length of exactly 0.
    EXPECT_OK(WillowEntry::create(b32, b32, WillowPath(), -1, 0, PayloadDigest()));
}

TEST(WillowEntry, EqualityTextAndJson) {
    WillowEntry a = entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 3, id_of(0x33));
    WillowEntry longer = entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 4, id_of(0x33));
    // Built afresh rather than copied, so this equality has to come from the fields and not from a
    // shared body.
    EXPECT_EQ(a, entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 3, id_of(0x33)));
    EXPECT_NE(a, longer);
    EXPECT_EQ(a.toString(), "WillowEntry(ns=1111111111111111\u2026 path=/n/x ts=7)");
    // Comparing the dumped text pins the order of the keys as well as their values. The path
    // appears as "n/x" here, without the leading slash that toString gives it.
    EXPECT_EQ(a.toJson().dump(), "{\"namespaceId\":\"" + base::to_hex(id_of(0x11)) +
                                     "\",\"subspaceId\":\"" + base::to_hex(id_of(0x22)) +
                                     "\",\"path\":\"n/x\",\"timestamp\":7,\"payloadLength\":3,"
                                     "\"payloadDigest\":\"" +
                                     base::to_hex(id_of(0x33)) + "\"}");

    Signature64 t1{}, t2{};
    // One differing token byte is enough to make two authorised entries of the same entry unequal.
    t2[0] = 1;
    EXPECT_NE(AuthorisedEntry(a, t1), AuthorisedEntry(a, t2));
    EXPECT_EQ(AuthorisedEntry(a, t1), AuthorisedEntry(a, t1));
    auto bad = AuthorisedEntry::create(a, base::Bytes(63));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "authorizationToken must be 64 bytes");
    // The token is 64 bytes, so 128 hex digits: "01" for the first byte and 126 zeros for the
    // other 63.
    EXPECT_EQ(AuthorisedEntry(a, t2).toJson().dump(),
              "{\"entry\":" + a.toJson().dump() + ",\"authorizationToken\":\"01" +
                  std::string(126, '0') + "\"}");
}

// Each unequal row differs from the base entry in one field, so a field left out of the comparison
// fails under its own label.
TEST(WillowEntry, EqualOnlyWhenEveryFieldIsWhetherCopiedOrMadeAgain) {
    const WillowEntry a =
        entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 3, id_of(0x33));
    struct Case {
        const char* change;
        WillowEntry entry;
        bool equal;
    };
    const Case cases[] = {
        {"made again", entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 3, id_of(0x33)),
         true},
        {"copied", a, true},
        {"namespace", entry_of(id_of(0x12), id_of(0x22), path_of({"n", "x"}), 7, 3, id_of(0x33)),
         false},
        {"subspace", entry_of(id_of(0x11), id_of(0x23), path_of({"n", "x"}), 7, 3, id_of(0x33)),
         false},
        {"path", entry_of(id_of(0x11), id_of(0x22), path_of({"n", "y"}), 7, 3, id_of(0x33)), false},
        {"shorter path", entry_of(id_of(0x11), id_of(0x22), path_of({"n"}), 7, 3, id_of(0x33)),
         false},
        {"timestamp", entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 8, 3, id_of(0x33)),
         false},
        {"length", entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 4, id_of(0x33)),
         false},
        {"digest", entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 3, id_of(0x34)),
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a == c.entry, c.equal) << c.change;
        // Asked from the other side too, so the result cannot depend on which operand comes first.
        EXPECT_EQ(c.entry == a, c.equal) << c.change;
    }
    // These two lines pick rows by index: 1 is the copy and 0 the entry made again. Reordering the
    // table means changing them as well.
    EXPECT_TRUE(cases[1].entry.sharesBodyWith(a));
    EXPECT_FALSE(cases[0].entry.sharesBodyWith(a));
}

// Follows one shared body through a copy, a change of subspace, a move and the end of its first
// holder.
TEST(WillowEntry, CopiesStandAloneAndAMovedFromEntryReadsAsEmpty) {
    // Held in an optional so that the source can be destroyed midway while its copies live on.
    std::optional<WillowEntry> source =
        entry_of(id_of(0x11), id_of(0x22), path_of({"n", "x"}), 7, 3, id_of(0x33));
    const WillowEntry copy = *source;
    const WillowEntry elsewhere = copy.with_subspace(id_of(0x44));
    EXPECT_EQ(elsewhere.subspaceId(), id_of(0x44));
    EXPECT_EQ(elsewhere.path(), path_of({"n", "x"}));
    EXPECT_EQ(copy.subspaceId(), id_of(0x22));
    // Both holders of the old body still read 0x22, so with_subspace has to build a new body
    // instead of writing to the shared one.
    EXPECT_EQ(source->subspaceId(), id_of(0x22));

    // The move takes the pointer and leaves the source's null, which the accessors then read as
    // the empty entry.
    WillowEntry moved = std::move(*source);
    EXPECT_EQ(moved, copy);
    // NOLINTNEXTLINE(bugprone-use-after-move): what a moved-from entry reads as
    EXPECT_TRUE(source->path().empty());
    EXPECT_EQ(source->timestamp(), 0);
    EXPECT_EQ(source->namespaceId(), Id32{});
    // Destroys the source. The copy and the moved-to entry hold references of their own, so the
    // body must outlive it.
    source.reset();
    EXPECT_EQ(copy.path(), path_of({"n", "x"}));
    EXPECT_EQ(copy.encode(), moved.encode());
}

// Same layered rows as for entries: the first has both ids too short, so it shows that the
// namespace is checked first.
TEST(EntryIds, CreateChecksInOrderAndZerosReadAsTheEmptyEntrysIds) {
    base::Bytes b31(31), b32(32);
    struct Case {
        base::Bytes ns, ss;
        const char* error;
    };
    const Case cases[] = {
        {b31, b31, "namespaceId must be 32 bytes"},
        {b32, b31, "subspaceId must be 32 bytes"},
    };
    for (const Case& c : cases) {
        auto ids = EntryIds::create(c.ns, c.ss);
        ASSERT_FALSE(ids.ok());
        EXPECT_EQ(ids.error().text, c.error);
        EXPECT_EQ(ids.error().code, base::ErrorCode::InvalidArgument);
    }
    EXPECT_EQ(EntryIds().namespaceId(), Id32{});
    EXPECT_EQ(EntryIds().subspaceId(), Id32{});
    // The left side holds no pair and the right side an allocated pair of zeros. The pointers
    // differ, so equality has to compare the ids themselves.
    EXPECT_EQ(EntryIds(), EntryIds(Id32{}, Id32{}));

    // With ids already held there is no id length left to check, and the payload length is what
    // can still fail.
    auto negative = WillowEntry::create(EntryIds(), WillowPath(), 0, -1, PayloadDigest());
    ASSERT_FALSE(negative.ok());
    EXPECT_EQ(negative.error().text, "payloadLength must be non-negative");
}

TEST(EntryIds, EntriesMadeFromOnePairShareItAndEqualThoseMadeFromBytes) {
    const EntryIds ids(id_of(0x11), id_of(0x22));
    const WillowEntry a = *WillowEntry::create(ids, path_of({"n", "a"}), 7, 3, PayloadDigest());
    const WillowEntry b = *WillowEntry::create(ids, path_of({"n", "b"}), 8, 4, PayloadDigest());
    EXPECT_TRUE(a.ids().sharesPairWith(b.ids()));
    EXPECT_EQ(a.namespaceId(), id_of(0x11));
    EXPECT_EQ(b.subspaceId(), id_of(0x22));
    // Equal to the first entry in value, the zero id matching the default digest, but with an id
    // pair of its own.
    const WillowEntry fromBytes =
        entry_of(id_of(0x11), id_of(0x22), path_of({"n", "a"}), 7, 3, Id32{});
    EXPECT_FALSE(fromBytes.ids().sharesPairWith(a.ids()));
    // Neither the bodies nor the pairs are shared here, so the pointer shortcuts do not apply and
    // the fields are compared in full.
    EXPECT_EQ(fromBytes, a);
    EXPECT_EQ(fromBytes.encode(), a.encode());
    EXPECT_EQ(fromBytes.encodeCompact(), a.encodeCompact());
    // Equal pairs made apart are equal; a pair differing in either id is not.
    EXPECT_EQ(fromBytes.ids(), ids);
    EXPECT_NE(EntryIds(id_of(0x12), id_of(0x22)), ids);
    EXPECT_NE(EntryIds(id_of(0x11), id_of(0x23)), ids);
    EXPECT_NE(entry_of(id_of(0x11), id_of(0x23), path_of({"n", "a"}), 7, 3, Id32{}), a);
}

TEST(EntryIds, AReaderKeepsOnePairForARunAndANewOneWhereTheIdsChange) {
    const EntryIds ids(id_of(0x11), id_of(0x22));
    struct Case {
        const char* change;
        Id32 ns, ss;
        bool shared;
    };
    // The swapped row holds the same two ids in exchanged roles, which a check that ignored their
    // places would wrongly reuse.
    const Case cases[] = {
        {"same ids", id_of(0x11), id_of(0x22), true},
        {"namespace", id_of(0x12), id_of(0x22), false},
        {"subspace", id_of(0x11), id_of(0x23), false},
        {"swapped", id_of(0x22), id_of(0x11), false},
    };
    for (const Case& c : cases) {
        const EntryIds next = ids.reusedFor(c.ns, c.ss);
        EXPECT_EQ(next.sharesPairWith(ids), c.shared) << c.change;
        // Whether reused or made new, the result must hold the ids asked for.
        EXPECT_EQ(next.holds(c.ns, c.ss), true) << c.change;
        EXPECT_EQ(next.namespaceId(), c.ns) << c.change;
        EXPECT_EQ(next.subspaceId(), c.ss) << c.change;
    }
    // The pair a copy shares is never changed by a move to another subspace.
    const WillowEntry a = *WillowEntry::create(ids, path_of({"n"}), 7, 3, PayloadDigest());
    const WillowEntry moved = a.with_subspace(id_of(0x44));
    EXPECT_EQ(moved.namespaceId(), id_of(0x11));
    EXPECT_EQ(moved.subspaceId(), id_of(0x44));
    EXPECT_EQ(a.subspaceId(), id_of(0x22));
    EXPECT_EQ(ids.subspaceId(), id_of(0x22));
    // Moving an entry to the subspace it is already in keeps the pair, so no second copy of the
    // same ids is made.
    EXPECT_TRUE(a.with_subspace(id_of(0x22)).ids().sharesPairWith(ids));
}

// The joined entry also has another timestamp and length than the first, so equal keys show that
// neither takes part.
TEST(EntryKeys, IdentifyBySubspaceAndPathText) {
    const Id32 ns = id_of(0x11), ss = id_of(0x22);
    WillowEntry ab = entry_of(ns, ss, path_of({"a", "b"}), 1, 1, id_of(0x01));
    WillowEntry joined = entry_of(ns, ss, path_of({std::string("a\0b", 3)}), 2, 2, id_of(0x01));
    WillowEntry otherDigest = entry_of(ns, ss, path_of({"a", "b"}), 1, 1, id_of(0x02));
    WillowEntry otherSubspace = entry_of(ns, id_of(0x23), path_of({"a", "b"}), 1, 1, id_of(0x01));
    WillowEntry empty = entry_of(ns, ss, WillowPath(), 1, 1, id_of(0x01));
    WillowEntry oneEmpty = entry_of(ns, ss, path_of({""}), 1, 1, id_of(0x01));

    EXPECT_EQ(EntryKey(ab), EntryKey(joined));
    // Equal keys must have equal hashes, or a hash set could look in different buckets and keep
    // both.
    EXPECT_EQ(EntryKey(ab).hash, EntryKey(joined).hash);
    EXPECT_EQ(EntryKey(ab), EntryKey(otherDigest));
    EXPECT_NE(EntryKey(ab), EntryKey(otherSubspace));
    // No components and one empty component both join to the empty text, so they are one key.
    EXPECT_EQ(EntryKey(empty), EntryKey(oneEmpty));
    // The same pair of entries that EntryKey treats as one is told apart here by the digest.
    EXPECT_NE(EntryVersionKey(ab), EntryVersionKey(otherDigest));
    EXPECT_EQ(EntryVersionKey(ab), EntryVersionKey(joined));

    std::unordered_set<EntryKey> keys{EntryKey(ab), EntryKey(joined), EntryKey(otherDigest)};
    EXPECT_EQ(keys.size(), 1u);
    // The hash is masked to 30 bits, so it stays below 1073741824.
    EXPECT_LT(EntryKey(ab).hash, 1u << 30);
}

TEST(EntryKeys, HashFollowsUtf16CodeUnits) {
    // A supplementary character is two UTF-16 code units; the hash walks those, not bytes.
    WillowEntry e = entry_of(id_of(0), id_of(0), path_of({"\xF0\x9F\x98\x80"}), 0, 0, id_of(0));
    uint32_t h = 0;
    // The subspace bytes are all zero, so h is still 0 after these 32 steps. The loop stands for
    // the place of the subspace in the sequence.
    for (int i = 0; i < 32; ++i) h = (h * 31) & ((1u << 30) - 1);
    // U+1F600 less 0x10000 is 0xF600. Its top ten bits, 0x3D, give the unit 0xD83D and its low ten
    // bits, 0x200, give 0xDE00. The hash is therefore 55357 * 31 + 56832 = 1772899, below the
    // mask.
    h = (h * 31 + 0xD83D) & ((1u << 30) - 1);
    h = (h * 31 + 0xDE00) & ((1u << 30) - 1);
    EXPECT_EQ(EntryKey(e).hash, h);
}

// The texts are matched letter for letter: the member part starts in lower case although the
// enumerators do not.
TEST(WillowEnums, TextForms) {
    EXPECT_EQ(to_text(McAccessMode::Read), "McAccessMode.read");
    EXPECT_EQ(to_text(McAccessMode::Write), "McAccessMode.write");
    EXPECT_EQ(member_name(McAccessMode::Write), "write");
    EXPECT_EQ(to_text(WillowKeyBlobScope::Device), "WillowKeyBlobScope.device");
    EXPECT_EQ(to_text(WillowKeyBlobScope::IcloudSynced), "WillowKeyBlobScope.icloudSynced");
}

}  // namespace
}  // namespace tambrel::willow
