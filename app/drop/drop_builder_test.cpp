/*
 * Builds Drops from small item lists and checks them from both ends: the bytes are read back with
 * DropReader, compared with what DropV4Writer produces for the same entries, or passed to
 * verifyDropEntries, some of them after being altered. The fixture holds one seed, the namespace
 * key derived from it and one subspace, and its helpers turn owned test items into the borrowed
 * views the builder takes. Rebuild tests hand the cache of one build to the next. The windowed
 * tests share one item list and one helper with fixed previous records, so their expected
 * timestamps and signatures can be traced by hand.
 */
#include "drop/drop_builder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"
#include "drop/drop_errors.h"
#include "drop/drop_reader.h"
#include "drop/drop_writer.h"
#include "william3/william3.h"
#include "willow/mc_capability.h"
#include "willow/willow_test_util.h"

namespace tambrel::drop {
namespace {

using willow::testing::hex;
using willow::testing::id_of;
using willow::testing::path_of;

// Owns its payload text, whereas DropBuildItem only views one. A list of these has to stay alive
// for as long as a build input made from it is in use.
struct Item {
    willow::WillowPath path;
    std::string payload;
};

class DropBuilderTest : public ::testing::Test {
protected:
    DropBuilderTest() {
        base::Bytes seedBytes(32);
        for (size_t i = 0; i < 32; ++i) seedBytes[i] = static_cast<uint8_t>(i + 1);
        m_seed = std::make_shared<const base::SecretBytes>(seedBytes);
        // The namespace id is the public key of the seed, which is what lets the tests verify an
        // entry's signature against m_ns alone. With an unrelated id the builds would still sign,
        // but those verifications would fail.
        m_ns = crypto::ed25519_public_key(m_seed->view()).value();
    }

    // The payload views point into the strings of `items`, so the returned input is usable only
    // while that list lives and stays unmodified. The digests are left unset, so the build hashes
    // each payload itself.
    DropBuildInput inputOf(const std::vector<Item>& items, int64_t start) {
        DropBuildInput input;
        for (const Item& item : items) {
            input.items.push_back(
                DropBuildItem{item.path, base::as_bytes(item.payload), std::nullopt});
        }
        input.namespaceId = m_ns;
        input.subspaceId = m_ss;
        input.seed = m_seed;
        input.startMicros = start;
        return input;
    }

    // With no previous cache every item is signed and timed from `start` on. A list written in
    // place as the argument lives until the call returns, which is long enough, since the output
    // owns its bytes.
    DropBuildOutput build(const std::vector<Item>& items, int64_t start,
                          std::shared_ptr<const DropSignatureCache> previous = nullptr) {
        DropBuildInput input = inputOf(items, start);
        input.previous = std::move(previous);
        return buildSignedDrop(input);
    }

    std::shared_ptr<const base::SecretBytes> m_seed;
    willow::Id32 m_ns{};
    willow::Id32 m_ss = id_of(0x22);
};

// The first two paths share the component "n" and the third shares nothing with its predecessor.
// The order is not alphabetical, so a build that sorted its items would show up in the tests that
// look entries up by index.
const std::vector<Item> kItems = {
    {path_of({"n", "abc"}), R"({"id":"abc"})"},
    {path_of({"n", "abd"}), R"({"id":"abd"})"},
    {path_of({"e", "x"}), R"({"id":"x"})"},
};

TEST_F(DropBuilderTest, EmptyItemListIsTheHeaderAlone) {
    const DropBuildOutput out = build({}, 1000);
    EXPECT_EQ(base::to_hex(out.bytes), "5732354404");
    // With no entry there is no first namespace id to compare, so the check returns an empty
    // result instead of a mismatch error.
    EXPECT_TRUE(verifyDropEntries(out.bytes, m_ns).payloads.empty());
}

TEST_F(DropBuilderTest, EntriesAreSignedByTheNamespaceKeyOverTheCompactEncoding) {
    const DropBuildOutput out = build(kItems, 5000);
    const auto entries = DropReader::read(out.bytes);
    ASSERT_EQ(entries.size(), 3u);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        // Nothing is cached here, so each item takes one step of the clock: 5000, 5001 and 5002.
        EXPECT_EQ(entries[i].entry.timestamp(), 5000 + static_cast<int64_t>(i));
        EXPECT_EQ(entries[i].entry.subspaceId(), m_ss);
        EXPECT_TRUE(
            crypto::ed25519_verify(m_ns, entries[i].entry.encodeCompact(), entries[i].signature));
    }
    // Passing the subspace turns on the test of each single entry. An entry left out would leave a
    // log line, so the empty log below confirms that none was.
    const VerifiedDrop verified = verifyDropEntries(out.bytes, m_ns, m_ss);
    ASSERT_EQ(verified.payloads.size(), 3u);
    EXPECT_EQ(verified.payloads[1].path, path_of({"n", "abd"}));
    EXPECT_EQ(verified.payloads[1].text, kItems[1].payload);
    EXPECT_TRUE(verified.logLines.empty());
}

TEST_F(DropBuilderTest, UnchangedRebuildGivesIdenticalBytesAndSignsNothing) {
    const DropBuildOutput first = build(kItems, 5000);
    EXPECT_EQ(first.signedEntries, 3u);
    // The later start time makes the byte comparison meaningful: an entry timed anew would carry
    // 9000 or more in place of its cached 5000, 5001 or 5002, and the files would differ.
    const DropBuildOutput second = build(kItems, 9000, first.cache);
    EXPECT_EQ(second.signedEntries, 0u);
    EXPECT_EQ(second.bytes, first.bytes);
}

TEST_F(DropBuilderTest, AChangedPayloadIsTheOnlyEntryResigned) {
    const DropBuildOutput first = build(kItems, 5000);
    std::vector<Item> changed = kItems;
    changed[1].payload = R"({"id":"abd","v":2})";
    const DropBuildOutput second = build(changed, 9000, first.cache);
    EXPECT_EQ(second.signedEntries, 1u);
    const auto before = DropReader::read(first.bytes);
    const auto after = DropReader::read(second.bytes);
    ASSERT_EQ(after.size(), 3u);
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(after[i].entry.timestamp(), before[i].entry.timestamp());
        EXPECT_EQ(after[i].signature, before[i].signature);
    }
    // The changed item is second in the list but gets 9000, not 9001: the clock advances per
    // signed entry, not per item index, and the unchanged item before it used no step.
    EXPECT_EQ(after[1].entry.timestamp(), 9000);
    EXPECT_NE(after[1].signature, before[1].signature);
    EXPECT_TRUE(crypto::ed25519_verify(m_ns, after[1].entry.encodeCompact(), after[1].signature));
    // A path no longer in the items drops out of the cache.
    const DropBuildOutput third = build({kItems[0]}, 9500, second.cache);
    // The cache passed in held three paths. Only the one still among the items is carried over, so
    // caches don't grow with paths that have gone.
    EXPECT_EQ(third.cache->size(), 1u);
}

TEST_F(DropBuilderTest, KnownDigestsAreTakenAsGiven) {
    DropBuildInput input;
    // Deliberately not the digest of "x". Finding it in the output shows that a supplied digest is
    // used without hashing the payload, so callers must supply one only for the very same bytes.
    const willow::PayloadDigest given(id_of(0x5a));
    input.items.push_back(DropBuildItem{path_of({"n", "a"}), base::as_bytes("x"), given});
    input.namespaceId = m_ns;
    input.subspaceId = m_ss;
    input.seed = m_seed;
    const DropBuildOutput out = buildSignedDrop(input);
    EXPECT_EQ(out.digests[0], given);
}

// The first record carries both ids, later ones of the same system neither; n/abc then n/abd
// share one leading component.
TEST_F(DropBuilderTest, WriterLayoutOfTwoRecords) {
    const base::Bytes ns(32, 0x11);
    const base::Bytes ss(32, 0x22);
    const willow::PayloadDigest digest(id_of(0x44));
    willow::Signature64 sig{};
    sig.fill(0x33);
    DropV4Writer writer;
    // The two numbers are the timestamp and the payload length: 1 and 2 here, with "hi" as the two
    // bytes. The writer puts digest and signature out as given, so plain fill bytes do for a
    // layout test.
    writer.add({willow::WillowEntry::create(ns, ss, path_of({"n", "abc"}), 1, 2, digest).value(),
                std::make_shared<const willow::McCapability>(
                    willow::McCapability::namespaceWrite(id_of(0x11))),
                sig, base::as_bytes("hi")});
    // Timestamp 2 and length 0 with an empty view: this record ends after its signature, with no
    // payload bytes behind it.
    writer.add({willow::WillowEntry::create(ns, ss, path_of({"n", "abd"}), 2, 0, digest).value(),
                std::make_shared<const willow::McCapability>(
                    willow::McCapability::namespaceWrite(id_of(0x11))),
                sig,
                {}});
    // The capability contains the namespace id twice and is written in full in both records,
    // unlike the entry's own ids, which the second record leaves out.
    const base::Bytes cap = willow::testing::concat({hex("00 41 40"), ns, ns});
    // The first path is written whole, 6e for "n" and 61 62 63 for "abc". The second keeps only 61
    // 62 64 for "abd", since "n" is taken over from the record before it. Records therefore depend
    // on their predecessor and can't be reordered or cut out by copying bytes.
    const base::Bytes expected = willow::testing::concat({
        hex("57 32 35 44 04"),
        hex("33"),
        ns,
        ss,
        hex("00 42 01 6e 61 62 63"),
        hex("01"),
        hex("02"),
        digest.bytes(),
        cap,
        sig,
        hex("00 00 01 68 69"),
        hex("40"),
        hex("01 31 61 62 64"),
        hex("02"),
        hex("00"),
        digest.bytes(),
        cap,
        sig,
    });
    EXPECT_EQ(base::to_hex(writer.encode()), base::to_hex(expected));
}

TEST_F(DropBuilderTest, WriterRefusesAPayloadOfAnotherLength) {
    DropV4Writer writer;
    try {
        // The entry declares 3 bytes and gets 2. The error has to come from add itself, because
        // encode is never called here.
        writer.add({willow::WillowEntry::create(id_of(1), id_of(2), path_of({"n"}), 1, 3,
                                                willow::PayloadDigest())
                        .value(),
                    std::make_shared<const willow::McCapability>(
                        willow::McCapability::namespaceWrite(id_of(1))),
                    {},
                    base::as_bytes("hi")});
        FAIL() << "no error";
    } catch (const ArgumentError& e) {
        EXPECT_STREQ(e.what(), "Drop entry payload (2 bytes) must match payloadLength (3)");
    }
}

// 1024 bytes are one chunk (the stream is the bytes); 1025 are two (the stream adds the root's
// label pair).
TEST_F(DropBuilderTest, ChunkBoundary) {
    const DropBuildOutput one = build({{path_of({"n", "a"}), std::string(1024, 'x')}}, 1);
    const DropBuildOutput two = build({{path_of({"n", "a"}), std::string(1025, 'x')}}, 1);
    // One byte is the extra payload byte and 64 are the two 32-byte labels. The rest of the record
    // has the same size in both files, so the difference isolates what the second chunk costs.
    EXPECT_EQ(two.bytes.size() - one.bytes.size(), 1u + 64u);
    ASSERT_EQ(verifyDropEntries(two.bytes, m_ns).payloads.size(), 1u);
    EXPECT_EQ(verifyDropEntries(two.bytes, m_ns).payloads[0].text, std::string(1025, 'x'));
}

TEST_F(DropBuilderTest, AnEmptyPayloadIsWrittenWithoutPayloadAndSkippedOnLoad) {
    const DropBuildOutput out = build({{path_of({"n", "a"}), ""}, kItems[0]}, 1);
    // Index 5 is the first byte of the first record, right after the five-byte header. Its low two
    // bits give the payload form.
    EXPECT_EQ(out.bytes[5] & 0x03, 0) << "payload form 0";
    const VerifiedDrop verified = verifyDropEntries(out.bytes, m_ns);
    ASSERT_EQ(verified.payloads.size(), 1u);
    EXPECT_EQ(verified.payloads[0].path, kItems[0].path);
}

TEST_F(DropBuilderTest, ATamperedPayloadLosesOnlyItsEntry) {
    // 20 bytes fit into one chunk, while 3000 bytes need three and so have labels between the
    // payload bytes. Both forms must lead to the same outcome.
    for (size_t length : {20u, 3000u}) {
        SCOPED_TRACE(length);
        std::vector<Item> items = kItems;
        items[1].payload = std::string(length, 'm');
        base::Bytes bytes = build(items, 1).bytes;
        const std::string text(bytes.begin(), bytes.end());
        // The search finds the first run of 16 payload bytes, so the byte changed three places
        // further on is payload and not a label or a header field. The length stays the same,
        // which keeps the file readable and leaves the digest as the only thing that differs.
        const size_t at = text.find(std::string(16, 'm'));
        ASSERT_NE(at, std::string::npos);
        bytes[at + 3] = 'M';
        const VerifiedDrop verified = verifyDropEntries(bytes, m_ns, m_ss);
        ASSERT_EQ(verified.payloads.size(), 2u);
        EXPECT_EQ(verified.payloads[0].path, kItems[0].path);
        EXPECT_EQ(verified.payloads[1].path, kItems[2].path);
        ASSERT_EQ(verified.logLines.size(), 1u);
        // Tag and message are separate fields; the "[Drop] " in front of a finished log line is
        // not part of the message.
        EXPECT_EQ(verified.logLines[0].first, "Drop");
        EXPECT_EQ(verified.logLines[0].second, "bad digest [n, abd]");
    }
}

TEST_F(DropBuilderTest, AFileOfAnotherNamespaceIsRefusedWhole) {
    const DropBuildOutput out = build(kItems, 1);
    try {
        (void)verifyDropEntries(out.bytes, id_of(0x99));
        FAIL() << "no error";
    } catch (const StateError& e) {
        // what() puts "Bad state: " before the error's own message. The file's id comes first and
        // the caller's expected id second.
        EXPECT_EQ(std::string(e.what()),
                  "Bad state: Drop namespace mismatch: file=" + base::to_hex(m_ns) +
                      " expected=" + base::to_hex(id_of(0x99)));
    }
}

// Every entry must belong to the address, not only the first: an entry of another writer is
// dropped with a log line; a file with none of the address's entries is refused as a whole, so
// it is never loaded as an empty graph and saved over.
TEST_F(DropBuilderTest, EntriesOfAnotherWriterAreDropped) {
    const DropBuildOutput own = build(kItems, 1);
    auto entries = DropReader::read(own.bytes);
    DropV4Writer writer;
    const auto cap =
        std::make_shared<const willow::McCapability>(willow::McCapability::namespaceWrite(m_ns));
    for (size_t i = 0; i < entries.size(); ++i) {
        // Only the middle entry moves to another subspace. The first one still matches, so a check
        // that looked at the first entry alone would let the moved one through.
        const willow::Id32 ss = i == 1 ? id_of(0x77) : m_ss;
        writer.add({entries[i].entry.with_subspace(ss), cap, entries[i].signature,
                    base::as_bytes(*entries[i].payload)});
    }
    const base::Bytes mixed = writer.encode();
    const VerifiedDrop verified = verifyDropEntries(mixed, m_ns, m_ss);
    ASSERT_EQ(verified.payloads.size(), 2u);
    ASSERT_EQ(verified.logLines.size(), 1u);
    EXPECT_EQ(verified.logLines[0].second, "foreign entry [n, abd]");
    // Without a subspace only the first entry's namespace is compared, so the moved entry counts
    // like the others.
    EXPECT_EQ(verifyDropEntries(mixed, m_ns).payloads.size(), 3u) << "no subspace given";

    try {
        (void)verifyDropEntries(own.bytes, m_ns, id_of(0x77));
        FAIL() << "no error";
    } catch (const StateError& e) {
        EXPECT_NE(std::string(e.what()).find("Drop subspace mismatch"), std::string::npos);
    }
}

TEST_F(DropBuilderTest, APayloadThatMatchesButIsNotUtf8FailsTheWholeCheck) {
    // The bytes ff and fe never occur in UTF-8. The digest is computed from these same bytes and
    // matches, so the entry gets past the digest step and fails at the text step. Unlike a bad
    // digest, that costs the valid first entry too.
    const DropBuildOutput out = build({kItems[0], {path_of({"n", "bad"}), "\xff\xfe"}}, 1);
    EXPECT_THROW((void)verifyDropEntries(out.bytes, m_ns), FormatError);
}

// The items of the windowed builds below: paths that share leading components with the one
// before and paths that do not, an empty payload and one of several chunks.
std::vector<Item> windowItems() {
    // Items 0 to 2 share "n", items 3 and 4 share "a" and "front", and the last two share nothing
    // with the item before. At 1500 bytes, item 3 takes two chunks. Tests refer to these items by
    // index, so the order matters.
    return {
        {path_of({"n", "abc"}), R"({"id":"abc"})"},
        {path_of({"n", "abd"}), R"({"id":"abd"})"},
        {path_of({"n", "empty"}), ""},
        {path_of({"a", "front", "f1"}), std::string(1500, 'f')},
        {path_of({"a", "front", "f2"}), R"({"id":"f2"})"},
        {path_of({"e", "x"}), R"({"id":"x"})"},
        {path_of({"m", "legacyBridge", "k"}), "bridge"},
    };
}

// A windowed build of `items`: items 1 and 4 as a previous build left them (item 4's payload
// has changed since), the others unknown.
WindowedDropOutput buildInWindows(const std::vector<Item>& items, const willow::Id32& ns,
                                  const willow::Id32& ss,
                                  const std::shared_ptr<const base::SecretBytes>& seed,
                                  size_t window, size_t piece,
                                  std::vector<std::pair<DropSignatureRecord, bool>>* settled) {
    std::vector<DropSignatureRecord> kept(items.size());
    // The digest is the real one for item 1, so this record is kept. Its signature is a fill
    // pattern and its time, 77, lies far below the start time, so both are recognisable in the
    // output as copied, not made anew.
    kept[1] = {willow::PayloadDigest(william3::william3_digest(base::as_bytes(items[1].payload))),
               {},
               77};
    kept[1].signature.fill(0x61);
    // This digest does not match item 4's payload, so the record must be ignored: neither 78 nor
    // its blank signature may appear in the output.
    kept[4] = {willow::PayloadDigest(id_of(0x0d)), {}, 78};
    WindowedDropInput input;
    input.count = items.size();
    input.namespaceId = ns;
    input.subspaceId = ss;
    input.seed = seed;
    input.startMicros = 9000;
    input.window = window;
    input.piece = piece;
    // The view has to be taken after the text is assigned, and from item.text, not from a local
    // string that would be gone when the build reads it. Several threads may run this at once; it
    // only reads `items` and writes to its own item.
    input.render = [&items](size_t i, DropWindowItem& item) {
        item.path = items[i].path;
        item.text = items[i].payload;
        item.payload = base::as_bytes(item.text);
    };
    input.previous = [&kept](size_t i, const willow::WillowPath&) -> const DropSignatureRecord* {
        return i == 1 || i == 4 ? &kept[i] : nullptr;
    };
    if (settled != nullptr) {
        // Sized before the build because the callback stores by index. The callback runs on the
        // calling thread, so the writes need no lock.
        settled->assign(items.size(), {});
        input.settled = [settled](size_t i, const DropSignatureRecord& record, bool signedNow) {
            (*settled)[i] = {record, signedNow};
        };
    }
    return buildWindowedDrop(input);
}

// However the items fall into windows and pieces, and whichever ids are zero, a windowed build
// writes the bytes and layout DropV4Writer writes for the same entries, keeps what it is told
// to keep, and times the other entries one microsecond apart in item order.
TEST_F(DropBuilderTest, AWindowedBuildWritesWhatTheWriterWrites) {
    struct Ids {
        const char* name;
        willow::Id32 ns;
        willow::Id32 ss;
    };
    const Ids idCases[] = {
        {"both ids", m_ns, m_ss},
        {"zero namespace", willow::Id32{}, m_ss},
        {"zero subspace", m_ns, willow::Id32{}},
        {"both zero", willow::Id32{}, willow::Id32{}},
    };
    // With seven items, the default shape is one window with one piece, and 1, 1 puts every item
    // in its own. Shape 3, 2 gives windows of 3, 3 and 1 items, the full ones split into pieces of
    // 2 and 1. Shape 4, 4 cuts between items 3 and 4, which share two components, so path sharing
    // has to work across a window's edge.
    const std::pair<size_t, size_t> shapes[] = {
        {kDropBuildWindow, kDropBuildPiece}, {1, 1}, {2, 1}, {3, 2}, {4, 4}, {6, 5}, {7, 3}};
    const std::vector<Item> items = windowItems();
    for (const Ids& ids : idCases) {
        SCOPED_TRACE(ids.name);
        base::Bytes firstBytes;
        for (const auto& [window, piece] : shapes) {
            SCOPED_TRACE("window " + std::to_string(window) + ", piece " + std::to_string(piece));
            std::vector<std::pair<DropSignatureRecord, bool>> settled;
            const WindowedDropOutput out =
                buildInWindows(items, ids.ns, ids.ss, m_seed, window, piece, &settled);

            const auto entries = DropReader::read(out.bytes);
            ASSERT_EQ(entries.size(), items.size());
            DropV4Writer writer;
            const auto cap = std::make_shared<const willow::McCapability>(
                willow::McCapability::namespaceWrite(ids.ns));
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(entries[i].entry.path(), items[i].path);
                EXPECT_EQ(entries[i].entry.namespaceId(), ids.ns);
                EXPECT_EQ(entries[i].entry.subspaceId(), ids.ss);
                // Timestamp and signature come from the file just read, but the payload comes from
                // the source items. The byte comparison thus covers the payloads too, and the
                // empty item 2 needs no special case.
                writer.add({entries[i].entry, cap, entries[i].signature,
                            base::as_bytes(items[i].payload)});
            }
            std::vector<V4EntryExtent> layout;
            EXPECT_EQ(base::to_hex(out.bytes), base::to_hex(writer.encode(&layout)));
            ASSERT_EQ(out.layout.size(), layout.size());
            for (size_t i = 0; i < layout.size(); ++i) {
                EXPECT_EQ(out.layout[i].start, layout[i].start) << i;
                EXPECT_EQ(out.layout[i].body, layout[i].body) << i;
            }

            // Item 1 keeps its record; every other item is signed, timed from the start on.
            EXPECT_EQ(out.signedEntries, items.size() - 1);
            willow::Signature64 keptSignature;
            keptSignature.fill(0x61);
            EXPECT_EQ(entries[1].entry.timestamp(), 77);
            EXPECT_EQ(entries[1].signature, keptSignature);
            // Expected times are 9000 for item 0, then 9001 to 9005 for items 2 to 6. Item 1 is
            // skipped before the increment because a kept entry uses no time step.
            int64_t next = 9000;
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(settled[i].second, i != 1) << i;
                EXPECT_EQ(settled[i].first.timestamp, entries[i].entry.timestamp()) << i;
                EXPECT_EQ(settled[i].first.signature, entries[i].signature) << i;
                EXPECT_EQ(settled[i].first.digest, entries[i].entry.payloadDigest()) << i;
                if (i == 1) continue;
                EXPECT_EQ(entries[i].entry.timestamp(), next++) << i;
            }
            // The first shape sets the reference for the later ones. It is reset for each id case,
            // since the ids are part of the bytes, and a built file is never empty because it has
            // at least its header.
            if (firstBytes.empty()) {
                firstBytes = out.bytes;
            } else {
                EXPECT_EQ(out.bytes, firstBytes) << "the windows show in the bytes";
            }
        }
    }
}

// buildSignedDrop keeps what its previous cache holds for a path, or without a cache what the
// caller found for the item, and gives then the bytes of the windowed build that keeps the same.
TEST_F(DropBuilderTest, SignedDropKeepsWhatItsCacheOrTheCallerKnows) {
    const std::vector<Item> items = windowItems();
    const WindowedDropOutput windowed = buildInWindows(items, m_ns, m_ss, m_seed, 2, 1, nullptr);
    const auto entries = DropReader::read(windowed.bytes);
    ASSERT_EQ(entries.size(), items.size());
    const DropSignatureRecord kept{entries[1].entry.payloadDigest(), entries[1].signature,
                                   entries[1].entry.timestamp()};
    const DropSignatureRecord stale{willow::PayloadDigest(id_of(0x0d)), {}, 78};
    for (const bool fromCache : {true, false}) {
        SCOPED_TRACE(fromCache ? "cache" : "known");
        // The start time must equal the one buildInWindows uses, or the newly signed entries would
        // differ in time and signature.
        DropBuildInput input = inputOf(items, 9000);
        if (fromCache) {
            auto cache = std::make_shared<DropSignatureCache>();
            (*cache)[items[1].path.textKey()] = kept;
            (*cache)[items[4].path.textKey()] = stale;
            input.previous = std::move(cache);
        } else {
            // Five elements for seven items: the list may end early, and items 5 and 6 then count
            // as unknown. Positions 1 and 4 hold the same two records as the cache case.
            input.known = {std::nullopt, kept, std::nullopt, std::nullopt, stale};
        }
        const DropBuildOutput out = buildSignedDrop(std::move(input));
        // Six entries are signed separately in each build. The files can still be equal because
        // Ed25519 signatures are deterministic: same seed and same message, same signature.
        EXPECT_EQ(base::to_hex(out.bytes), base::to_hex(windowed.bytes));
        EXPECT_EQ(out.signedEntries, windowed.signedEntries);
        ASSERT_EQ(out.cache->size(), items.size());
        EXPECT_EQ(out.cache->at(items[1].path.textKey()).signature, kept.signature);
        // The stale record said 78; the new cache must hold 9003, the time item 4 was signed with,
        // or the next build would start from outdated data.
        EXPECT_EQ(out.cache->at(items[4].path.textKey()).timestamp, entries[4].entry.timestamp());
    }
}

TEST_F(DropBuilderTest, RefusesABadSeedOrAPathBeyondTheLimits) {
    struct Case {
        const char* name;
        std::shared_ptr<const base::SecretBytes> seed;
        std::optional<size_t> longPathAt;
        std::string message;
    };
    const std::string longComponent(static_cast<size_t>(willow::kMaxPathComponentLength) + 1,
                                    'p');
    const Case cases[] = {
        {"no seed", nullptr, std::nullopt, "Seed must have 32 bytes"},
        {"short seed", std::make_shared<const base::SecretBytes>(base::Bytes(31, 1)),
         std::nullopt, "Seed must have 32 bytes"},
        {"long path in the first window", m_seed, 0,
         "path " + path_of({"n", longComponent}).toString() + " exceeds the path limits"},
        {"long path in a later window", m_seed, 5,
         "path " + path_of({"n", longComponent}).toString() + " exceeds the path limits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items = windowItems();
        if (c.longPathAt) items[*c.longPathAt].path = path_of({"n", longComponent});
        // The default window holds all seven items. With windows of two, item 5 falls into the
        // third, so its error arises after earlier windows are done and must still reach the
        // caller with the same message.
        for (const size_t window : {kDropBuildWindow, size_t{2}}) {
            try {
                (void)buildInWindows(items, m_ns, m_ss, c.seed, window, 1, nullptr);
                // A non-fatal failure, so the remaining windows and cases still run.
                ADD_FAILURE() << "no error";
            } catch (const ArgumentError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(PathListText, Form) {
    EXPECT_EQ(pathListText(path_of({"n", "abc"})), "[n, abc]");
    EXPECT_EQ(pathListText(path_of({})), "[]");
}

}  // namespace
}  // namespace tambrel::drop
