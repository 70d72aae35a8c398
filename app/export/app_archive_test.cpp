/*
 * Exercises a system's backup from end to end: export to ZIP bytes, the ZIP format itself, import
 * into another graph store, and the preferences block in both directions. A shared fixture builds
 * a small graph and an in-memory preference store. Tests hand these to an AppArchiveExporter, then
 * run its coroutines to completion with runTask and inspect the archive, the target store or the
 * stored keys. Expected lists are compared as exact vectors, so the order of entries, nodes, edges
 * and skipped keys is part of what is held fixed. Pictures come from lambdas, data URIs and
 * temporary files, so no test needs the network.
 */
#include "export/app_archive.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <string>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "export/app_archive_test_support.h"
#include "export/app_json_import.h"
#include "export/preferences_restore.h"
#include "export/zip_archive.h"
#include "graph/in_memory_graph_store.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::exporting {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;
using tambrel::testing::FakeClock;
using tambrel::testing::MemoryPreferences;
using tambrel::testing::runTask;

// A small system with the records an export must rewrite or leave out.
struct Fixture {
    graph::InMemoryGraphStore store;
    Fixture() {
        // The id has outer spaces and mixed case on purpose: the round trip expects " AbCdE " to
        // arrive as "abcde". The avatar path belongs to this device and is expected to arrive
        // blank.
        put("sys", NodeType::System,
            {{"username", "Moonlit Choir"},
             {"pkSystemId", " AbCdE "},
             {"localAvatarPath", "/home/me/sys.png"}});
        // This pkId is 32 hexadecimal digits and is expected to be left out of the export, whereas
        // the five-letter "QWERT" of m2 is kept and lower-cased to "qwert".
        put("m1", NodeType::Member,
            {{"name", "Ash"},
             {"pkId", "0123456789abcdef0123456789abcdef"},
             {"localAvatarPath", "/home/me/ash.png"}});
        put("m2", NodeType::Member, {{"name", "Birch"}, {"pkId", "QWERT"}});
        put("gone", NodeType::Member, {{"name", "Gone"}});
        // Deleting before the edges are added lets "toGone" point at a node that exists but is no
        // longer live, a different case from "toMissing", whose target id was never put.
        store.deleteNode("gone");
        put("t1", NodeType::Tag, {{"label", "Choir"}});
        // A field atom is a node the round trip expects not to arrive, although nothing here
        // deletes it.
        put("atom", NodeType::FieldAtom, {{"field", "name"}});
        edge("e1", "m1", "t1", EdgeType::TaggedWith);
        edge("e2", "sys", "m2", EdgeType::HasMember);
        edge("toGone", "sys", "gone", EdgeType::HasMember);
        edge("toMissing", "m2", "missing-tag", EdgeType::TaggedWith);
    }
    // Tests call this again with an id the constructor already used, to give that node other
    // properties before exporting.
    void put(const std::string& id, NodeType type, Json props) {
        store.upsertNode(GraphNode(id, type, std::move(props)));
    }
    void edge(const std::string& id, const std::string& from, const std::string& to,
              EdgeType type) {
        store.upsertEdge(GraphEdge(id, from, to, type, Json::object()));
    }
};

// Keeps the order in which the store lists its nodes, so a comparison with a literal vector checks
// order as well as membership.
std::vector<std::string> liveNodeIds(const graph::InMemoryGraphStore& store) {
    std::vector<std::string> out;
    for (const GraphNode& n : store.liveNodes()) out.push_back(n.id);
    return out;
}
std::vector<std::string> liveEdgeIds(const graph::InMemoryGraphStore& store) {
    std::vector<std::string> out;
    for (const GraphEdge& e : store.liveEdges()) out.push_back(e.id);
    return out;
}

class ArchiveTest : public ::testing::Test {
protected:
    // "deck_sort_mode" has no address suffix: it is the value expected for an address that has no
    // sort mode of its own. Tests that store "deck_sort_mode_K" rely on this one staying
    // "alphabetical" beside it.
    void SetUp() override {
        prefs.open(R"({"deck_sort_mode":"alphabetical","pk_live_sync":true})");
    }
    Fixture fixture;
    FakeClock clock;
    MemoryPreferences prefs;
};

TEST_F(ArchiveTest, ExportThenImportRoundTripsTheSystem) {
    // The exporter keeps references to the store and the clock, so both must live longer than it
    // does. Here they are fixture members and the exporter is a local. No image store is given,
    // which the writer must accept.
    AppArchiveExporter exporter(fixture.store, nullptr, clock);
    const Json block = buildPreferencesBlock(*prefs, std::nullopt);
    std::vector<ExportProgress> reports;
    const std::string zip = runTask(exporter.buildExportArchive(
        block, false, [&](const ExportProgress& p) { reports.push_back(p); }));

    const testing::ExportArchiveContents contents = testing::readExportArchive(zip);
    // With images off, the envelope is the sole entry, even though nodes in the fixture name local
    // pictures.
    ASSERT_EQ(contents.archive.entries().size(), 1u);
    EXPECT_EQ(contents.archive.entries()[0].name, "tambrel.json");
    const Json& envelope = contents.envelope;
    // Keys are collected in iteration order, which is not alphabetical ("version" comes before
    // "exportedAt"), so this also depends on Json keeping the order of insertion.
    std::vector<std::string> keys;
    for (const auto& [k, v] : envelope.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"format", "version", "exportedAt", "graph", "appState"}));
    EXPECT_EQ(envelope["version"], 3);
    EXPECT_EQ(envelope["appState"], block);
    EXPECT_EQ(reports.back(), (ExportProgress{ExportStage::Compressing, 1, 1}));

    graph::InMemoryGraphStore target;
    // The target starts with a node that the backup lacks. Its absence from the list below shows
    // that an import replaces the graph instead of merging into it.
    target.upsertNode(GraphNode("old", NodeType::Member, Json{{"name", "Old"}}));
    runTask(importAppJson(envelope, target));
    EXPECT_EQ(liveNodeIds(target), (std::vector<std::string>{"sys", "m1", "m2", "t1"}));
    // Both dangling edges are gone: "toGone" ended at a deleted node and "toMissing" at an unknown
    // id.
    EXPECT_EQ(liveEdgeIds(target), (std::vector<std::string>{"e1", "e2"}));
    const Json sys = target.findNode("sys")->properties.json();
    EXPECT_EQ(sys["pkSystemId"], "abcde");
    // The key itself survives with an empty value, unlike the pkId of m1 below, which disappears
    // altogether.
    EXPECT_EQ(sys["localAvatarPath"], "");
    const Json m1 = target.findNode("m1")->properties.json();
    EXPECT_FALSE(m1.contains("pkId"));
    EXPECT_EQ(m1["name"], "Ash");
    EXPECT_EQ(target.findNode("m2")->properties.json()["pkId"], "qwert");
    // The exporting store keeps its own values.
    EXPECT_EQ(fixture.store.findNode("m1")->properties.json()["pkId"],
              "0123456789abcdef0123456789abcdef");
}

// Each case must end in AppJsonImportError with a reason to show, whether the reading or the
// import refuses it. Another exception type would escape the catch and fail the test. The
// truncated case keeps 40 bytes, which ends inside the first entry's name: a local header takes 30
// bytes and "tambrel.json" another 12.
TEST_F(ArchiveTest, WhatIsNotOursIsRefusedAndChangesNoStore) {
    auto zipOf = [](const char* name, std::string bytes) {
        Archive a;
        a.add(name, std::move(bytes));
        return encodeZip(a, 0);
    };
    // The 600 brackets are closed again, so the text is well-formed JSON and nesting depth is the
    // one reason left to refuse it.
    std::string deep(600, '[');
    deep += std::string(600, ']');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain text", "hello, this is not a zip"},
        {"empty", ""},
        {"zip without envelope", zipOf("other.json", "{}")},
        {"envelope not json", zipOf("tambrel.json", "{\"format\":")},
        {"envelope too deep",
         zipOf("tambrel.json", R"({"format":"tambrel","graph":)" + deep + "}")},
        {"other format", zipOf("tambrel.json", R"({"format":"other","graph":{"nodes":[]}})")},
        {"no graph", zipOf("tambrel.json", R"({"format":"tambrel","version":3})")},
        {"older sections", zipOf("tambrel.json", R"({"system":{"id":"s"},"members":[]})")},
        {"nodes not a list", zipOf("tambrel.json", R"({"format":"tambrel","graph":{"nodes":{}}})")},
        {"bad node", zipOf("tambrel.json",
                           R"({"format":"tambrel","graph":{"nodes":[{"id":"a","type":"nope"}]}})")},
        {"truncated zip",
         zipOf("tambrel.json", R"({"format":"tambrel","graph":{}})").substr(0, 40)},
    };
    for (const auto& c : cases) {
        // A fresh store for each case, so a change made by one input cannot hide behind another.
        // The "keep" node would vanish if an import cleared the store before it had checked the
        // whole envelope.
        graph::InMemoryGraphStore target;
        target.upsertNode(GraphNode("keep", NodeType::Member, Json{{"name", "Keep"}}));
        try {
            const testing::ExportArchiveContents contents = testing::readExportArchive(c.bytes);
            runTask(importAppJson(contents.envelope, target));
            ADD_FAILURE() << c.name << ": imported";
        } catch (const AppJsonImportError& e) {
            EXPECT_FALSE(e.reason().isEmpty()) << c.name;
        }
        // Runs after the catch, so it checks the store as the refused import left it.
        EXPECT_EQ(liveNodeIds(target), (std::vector<std::string>{"keep"})) << c.name;
    }
}

// Four adds give three entries: the second "tambrel.json" takes over the bytes but keeps first
// place. The long run of one character and the empty entry cover the two extremes of compression.
TEST(ZipArchive, EntriesRoundTripAndAddReplacesInPlace) {
    Archive a;
    a.add("tambrel.json", "{}");
    a.add("avatars/m1.png", std::string(100'000, 'x'));
    a.add("empty", "");
    a.add("tambrel.json", "{\"v\":1}");
    const Archive back = decodeZip(encodeZip(a, 1'700'000'000'000));
    ASSERT_EQ(back.entries().size(), 3u);
    EXPECT_EQ(back.entries()[0].name, "tambrel.json");
    EXPECT_EQ(back.entries()[0].bytes, "{\"v\":1}");
    EXPECT_EQ(back.entries()[1].bytes, std::string(100'000, 'x'));
    EXPECT_EQ(back.entries()[2].bytes, "");

    std::string flipped = encodeZip(a, 0);
    // The first entry's data starts at 42 (30 bytes of header and 12 of name), so 44 is its third
    // byte. XOR with a non-zero value is certain to change it.
    flipped[44] = static_cast<char>(flipped[44] ^ 0x55);  // inside the first entry's data
    EXPECT_THROW((void)decodeZip(flipped), FormatError);
}

// The most entries a ZIP without its 64-bit extension can count (65,535 marks that extension).
constexpr size_t kMostZipEntries = 65'534;

std::string entryName(size_t i) { return "members/m" + std::to_string(i) + ".json"; }

// Uses the largest count the plain format can hold, so a counter or a lookup that works for a few
// entries is tried at its limit.
TEST(ZipArchive, AnArchiveOfTheMostEntriesReadsWholeAndInOrder) {
    Archive a;
    // The content is derived from the index, so two entries that swapped their bytes would be
    // noticed. Entry 3, for example, holds "21".
    for (size_t i = 0; i < kMostZipEntries; ++i) a.add(entryName(i), std::to_string(i * 7));
    // Adding a name again replaces that entry in its place, also among many.
    a.add(entryName(40'000), "again");
    const Archive back = decodeZip(encodeZip(a, 0));
    ASSERT_EQ(back.entries().size(), kMostZipEntries);
    for (size_t i = 0; i < kMostZipEntries; ++i) {
        const ArchiveEntry& entry = back.entries()[i];
        ASSERT_EQ(entry.name, entryName(i));
        ASSERT_EQ(entry.bytes, i == 40'000 ? "again" : std::to_string(i * 7)) << entry.name;
        // Compares addresses: find must return the element held in the archive's own list, not an
        // equal copy.
        ASSERT_EQ(back.find(entry.name), &entry);
    }
    // Indexes run from 0 to 65,533, so this name is the first one past the end.
    EXPECT_EQ(back.find("members/m65534.json"), nullptr);
}

// Little-endian 32-bit field of a ZIP header.
void put32At(std::string& zip, size_t at, uint32_t value) {
    // Writes the lowest byte first. For example, 5,001 is 0x1389 and becomes 89 13 00 00. The
    // caller must leave four bytes of room after the offset.
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

TEST(ZipArchive, AnEntryThatInflatesToAnotherSizeThanItsDirectorySaysIsRefused) {
    Archive a;
    a.add("one.json", std::string(5'000, 'a'));
    const std::string zip = encodeZip(a, 0);
    // The central directory entry follows the one local entry; its size field is at 24.
    const size_t central = zip.size() - 22 - (46 + 8);
    // Guards the offset worked out above, which counts a 22-byte end record, a 46-byte directory
    // header and the 8 letters of "one.json". If the encoder added an extra field or a comment,
    // the test would stop here instead of altering unrelated bytes.
    ASSERT_EQ(zip.substr(central, 4), std::string("PK\x01\x02"));
    // One below and one above the true 5,000 catch an inexact comparison; zero and 70,000 catch a
    // reader that takes the field as a buffer size without comparing it afterwards.
    for (const uint32_t size : {4'999u, 5'001u, 0u, 70'000u}) {
        std::string changed = zip;
        put32At(changed, central + 24, size);
        EXPECT_THROW((void)decodeZip(changed), FormatError) << size;
    }
    // The unaltered bytes still decode, so the refusals above come from the size field alone.
    EXPECT_EQ(decodeZip(zip).entries()[0].bytes, std::string(5'000, 'a'));
}

// The valid first entry does not rescue the archive: one nameless entry makes the whole of it
// unreadable.
TEST(ZipArchive, AnEntryWithoutANameIsRefused) {
    Archive a;
    a.add("one.json", "{}");
    a.add("", "nameless");
    EXPECT_THROW((void)decodeZip(encodeZip(a, 0)), FormatError);
}

// Gives each node a different picture source. m1 downloads, and its name ends in "jpg" because the
// query is cut and "JPEG" is normalised. m2 has an empty URL and takes the imported data URI. For
// sys, the MIME type image/png outranks the ".svg" in the URL. The tag also has a URL but is not a
// kind of node whose avatar is bundled.
TEST_F(ArchiveTest, ImagesComeFromLocalFilesImportedDataAndDownloads) {
    Fixture f;
    f.put("m1", NodeType::Member,
          {{"name", "Ash"}, {"avatarUrl", "https://img.example/a.JPEG?s=1"}});
    f.put("m2", NodeType::Member, {{"name", "Birch"}, {"avatarUrl", ""}});
    f.put("sys", NodeType::System,
          {{"username", "Choir"},
           {"avatarUrl", "https://img.example/x.svg"},
           {"avatarMimeType", "image/png"}});
    f.put("t1", NodeType::Tag, {{"label", "Choir"}, {"avatarUrl", "https://img.example/t.png"}});
    AppArchiveExporter exporter(f.store, nullptr, clock);
    std::vector<std::string> fetched;
    // The closure is stored in the exporter and so outlives the coroutine, which reaches its
    // captures through it. The URL is taken by value so that it lives in the coroutine frame.
    exporter.downloadAvatar = [&](std::string url) -> QCoro::Task<std::optional<std::string>> {
        fetched.push_back(url);
        co_return std::optional<std::string>(url.find("x.svg") != std::string::npos ? "SYS"
                                                                                    : "ASH");
    };
    std::vector<ExportProgress> reports;
    const Archive archive = runTask(exporter.writeExportArchive(
        Json::object(), true, [&](const ExportProgress& p) { reports.push_back(p); },
        {{"m2", "data:image/png;base64,QklSQ0g="}}));
    std::vector<std::string> names;
    for (const auto& e : archive.entries()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"tambrel.json", "avatars/m1.jpg", "avatars/m2.webp",
                                               "avatars/sys.png"}));
    // The base64 text decodes to "BIRCH". The entry is still named "webp", the fallback for an
    // empty URL, as the image/png inside the data URI does not affect the name.
    EXPECT_EQ(archive.find("avatars/m2.webp")->bytes, "BIRCH");
    EXPECT_EQ(archive.find("avatars/sys.png")->bytes, "SYS");
    // Just m1 and sys are fetched: the data URI needs no download and the tag's URL is not
    // requested.
    EXPECT_EQ(fetched.size(), 2u);
    // The total counts pictures, including the one from the data URI, not downloads or nodes.
    EXPECT_EQ(reports.back(), (ExportProgress{ExportStage::BundlingImages, 3, 3}));
}

// A member's local picture path comes from whichever device wrote it last: the backup takes a
// picture from it, never another kind of file it may name.
TEST_F(ArchiveTest, ALocalPicturePathGivesOnlyAPicture) {
    // Removes the directory when the test ends, so it must stay in scope until the export has read
    // the files.
    QTemporaryDir dir;
    // Returns the path as stored on the node. The QFile closes on leaving the lambda, which
    // flushes the bytes before the export reads them. EXPECT is used because ASSERT returns
    // without a value, which a lambda returning a string cannot do.
    auto write = [&](const char* name, const std::string& bytes) {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
        return file.fileName().toStdString();
    };
    // The 8-byte PNG signature followed by text that is no valid image body, so acceptance can
    // depend on the leading bytes but not on decoding the picture.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "ASH";
    Fixture f;
    f.put("m1", NodeType::Member, {{"name", "Ash"}, {"localAvatarPath", write("ash.png", png)}});
    // The name ends in ".png" but the content is plain text: the content must decide, or private
    // notes would end up in the backup.
    f.put("m2", NodeType::Member,
          {{"name", "Birch"}, {"localAvatarPath", write("notes.png", "my private notes")}});
    f.put("sys", NodeType::System, {{"username", "Choir"}});
    AppArchiveExporter exporter(f.store, nullptr, clock);
    const Archive archive =
        runTask(exporter.writeExportArchive(Json::object(), true, [](const ExportProgress&) {}));
    std::vector<std::string> names;
    for (const auto& e : archive.entries()) names.push_back(e.name);
    // The refused file is left out quietly; the export itself still succeeds.
    EXPECT_EQ(names, (std::vector<std::string>{"tambrel.json", "avatars/m1.png"}));
    EXPECT_EQ(archive.find("avatars/m1.png")->bytes, png);
}

// The remote picture cache's saved copy goes in before any download; a lookup that fails, or
// that finds nothing, leaves the picture to the download.
TEST_F(ArchiveTest, ACachedAvatarIsUsedAndAFailedLookupFallsBackToTheDownload) {
    Fixture f;
    f.put("m1", NodeType::Member, {{"name", "Ash"}, {"avatarUrl", "https://img.example/a.png"}});
    f.put("m2", NodeType::Member, {{"name", "Birch"}, {"avatarUrl", "https://img.example/b.png"}});
    f.put("m3", NodeType::Member, {{"name", "Cedar"}, {"avatarUrl", "https://img.example/c.png"}});
    AppArchiveExporter exporter(f.store, nullptr, clock);
    std::vector<std::string> fetched;
    exporter.downloadAvatar = [&](std::string url) -> QCoro::Task<std::optional<std::string>> {
        fetched.push_back(url);
        co_return std::optional<std::string>("FETCHED");
    };
    // One URL for each outcome of a lookup: a.png is found, b.png throws, and c.png finds nothing.
    // The exception surfaces when the writer awaits the task, so it has to be caught there and
    // must not end the export.
    exporter.cachedAvatar = [](std::string url) -> QCoro::Task<std::optional<std::string>> {
        if (url.find("a.png") != std::string::npos) co_return std::optional<std::string>("CACHED");
        if (url.find("b.png") != std::string::npos) throw std::runtime_error("cache unreadable");
        co_return std::nullopt;
    };
    // The progress callback is an empty std::function, which would throw if called, so the writer
    // has to test it first.
    const Archive archive = runTask(exporter.writeExportArchive(Json::object(), true, {}));
    EXPECT_EQ(archive.find("avatars/m1.png")->bytes, "CACHED");
    EXPECT_EQ(archive.find("avatars/m2.png")->bytes, "FETCHED");
    EXPECT_EQ(archive.find("avatars/m3.png")->bytes, "FETCHED");
    // The cached a.png is absent from the list, so a hit avoids the request altogether instead of
    // merely winning over its result.
    EXPECT_EQ(fetched,
              (std::vector<std::string>{"https://img.example/b.png", "https://img.example/c.png"}));
}

// Covers the order of precedence: a known MIME type in any letter case beats the path, an unknown
// one such as application/octet-stream falls back to it, and a path with no known extension gives
// "webp". In "a.JPEG?x=1.png" the ".png" belongs to the query and does not count.
TEST(AvatarFileExtension, MimeThenPathElseWebp) {
    const struct {
        const char* path;
        std::optional<std::string> mime;
        const char* ext;
    } cases[] = {
        {"https://x/a.png", "image/jpeg", "jpg"},
        {"https://x/a.JPEG?x=1.png", std::nullopt, "jpg"},
        {"https://x/a.svg", std::nullopt, "webp"},
        {"/a/b", std::nullopt, "webp"},
        {"a.gif", "application/octet-stream", "gif"},
        {"a.webp", "IMAGE/PNG", "png"},
    };
    for (const auto& c : cases) EXPECT_EQ(avatarFileExtension(c.path, c.mime), c.ext) << c.path;
}

TEST_F(ArchiveTest, ThePreferencesBlockCarriesEveryKeyWithItsDefault) {
    (void)runTask(prefs->setString("deck_sort_mode_K", "custom"));
    (void)runTask(
        prefs->setString("pk_import_options", R"({"setFront":false,"syncMemberDetails":3})"));
    (void)runTask(prefs->setString("card_custom_order", R"(["a",2])"));
    (void)runTask(prefs->setString("front_confirmation", "not a flag"));
    // Each value stored above tests a different fallback: a sort mode for one address, an object
    // with one wrongly typed field, a list of mixed types and text where a flag belongs.
    const Json block = buildPreferencesBlock(*prefs, std::string("K"));
    const Json& p = block["preferences"];
    EXPECT_EQ(block["version"], 1);
    EXPECT_EQ(p.size(), 26u);
    EXPECT_EQ(p.begin().key(), "deckSortMode");
    EXPECT_EQ(p["deckSortMode"], "custom");
    // No "deck_sort_mode_other" is stored, so the value without a suffix is used.
    EXPECT_EQ(buildPreferencesBlock(*prefs, std::string("other"))["preferences"]["deckSortMode"],
              "alphabetical");
    EXPECT_EQ(p["pkLiveSync"], true);
    EXPECT_EQ(p["frontConfirmation"], true);
    // Fallback works field by field: the stored false for "setFront" is kept, while the 3 in
    // "syncMemberDetails" is replaced by that field's default, true.
    EXPECT_EQ(p["pkImportOptions"], (Json{{"setFront", false}, {"syncMemberDetails", true}}));
    EXPECT_EQ(p["cardCustomOrder"], (Json{"a", "2"}));
    EXPECT_EQ(p["terminology"]["memberPlural"], "Members");
    // Settings with no default value are still present as null, so they count towards the 26 keys.
    EXPECT_TRUE(p["pickupDelayMs"].is_null());
    EXPECT_TRUE(p["spLastSyncAt"].is_null());
}

// Null does not mean the same for every key: it removes "pk_live_sync" and "has_seen_tour" but
// leaves the stored "dozi_tutorials_enabled" at false. Values are stored first so that a removal
// can be told from a key that was never there.
TEST_F(ArchiveTest, RestoreWritesEachKeyAndSkipsTheWronglyTypedOnes) {
    (void)runTask(prefs->setString("pk_import_options", R"({"setFront":false})"));
    (void)runTask(prefs->setBool("has_seen_tour", true));
    (void)runTask(prefs->setBool("dozi_tutorials_enabled", false));
    (void)runTask(prefs->setString("high_contrast_accent", "#ff0000"));
    const Json block = Json::parse(R"({"version":1,"preferences":{
        "deckSortMode":"custom","frontSyncSource":7,"pkLiveSync":null,
        "doziTutorialsEnabled":null,"doziSeenViews":["a",3],"hasSeenTour":null,
        "hasSeenCredits":"yes","frontConfirmation":false,
        "pkImportOptions":{"setFront":true},"pickupDelayMs":250.7,
        "cardCustomOrder":["x",1],"themeProfiles":null,"centerGrabZone":true}})");
    const std::vector<std::string> skipped =
        runTask(restorePreferencesBlock(*prefs, block, std::string("K")));
    // The result holds the names used in the backup, not the storage keys. One wrong element, the
    // 3 in "doziSeenViews", rejects that whole list, whereas "cardCustomOrder" turns its 1 into
    // the text "1".
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"frontSyncSource", "doziSeenViews", "hasSeenCredits"}));
    EXPECT_EQ(prefs->getString("deck_sort_mode_K"), "custom");
    EXPECT_EQ(prefs->getString("deck_sort_mode"), "alphabetical");
    EXPECT_FALSE(prefs->contains("pk_live_sync"));
    EXPECT_EQ(prefs->getBool("dozi_tutorials_enabled"), false);
    EXPECT_FALSE(prefs->contains("has_seen_tour"));
    EXPECT_EQ(prefs->getBool("front_confirmation"), false);
    // The block's options name just "setFront". The stored text stays as it was, and the key is
    // not reported as skipped.
    EXPECT_EQ(prefs->getString("pk_import_options"), R"({"setFront":false})");
    // The fraction is cut off, not rounded: 250.7 gives 250, where rounding would give 251.
    EXPECT_EQ(prefs->getInt("pickup_delay_ms"), 250);
    EXPECT_EQ(prefs->getString("card_custom_order"), R"(["x","1"])");
    // A null "themeProfiles" also clears the accent setting from which profiles would otherwise be
    // derived.
    EXPECT_FALSE(prefs->contains("high_contrast_accent"));
    EXPECT_EQ(prefs->getBool("center_grab_zone"), true);

    const Json textDelay = Json::parse(R"({"preferences":{"pickupDelayMs":"250"}})");
    EXPECT_TRUE(runTask(restorePreferencesBlock(*prefs, textDelay, std::nullopt)).empty());
    // The 250 stored by the first restore is gone: a delay given as text clears the setting and is
    // not reported as skipped.
    EXPECT_FALSE(prefs->contains("pickup_delay_ms"));
}

// A backup never unlocks developer mode nor points a service elsewhere: the developer keys are
// not part of the block, whatever a file holds.
TEST_F(ArchiveTest, RestoreNeverTakesDeveloperKeys) {
    const Json block = Json::parse(R"({"version":1,"preferences":{
        "wizmodeUnlocked":true,"wizmode_unlocked":true,"wizmodePerfHud":true,
        "wizmode.pk_base_url_override":"https://pk.elsewhere.test/v2",
        "wizmode.sync_endpoint_override":"wss://sync.elsewhere.test/wtp"}})");
    (void)runTask(restorePreferencesBlock(*prefs, block, std::nullopt));
    // Searches all stored keys instead of looking up the five given ones, so a value written under
    // a translated or prefixed name would be found too.
    for (const std::string& key : prefs->keys()) {
        EXPECT_EQ(key.find("wizmode"), std::string::npos) << key;
    }
}

TEST_F(ArchiveTest, RestoringAppStateReloadsTheSettingsHolders) {
    state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                activeAddressKeyProvider.overrideWithValue(std::string("K"))});
    // Loading is asynchronous, so the test waits before reading. That way the true below is the
    // settled value, and the later false can come only from the restore.
    runTask(container.notifier(frontConfirmationProvider).waitLoaded());
    ASSERT_TRUE(container.read(frontConfirmationProvider));

    // No object "appState": nothing is written, nothing reloads.
    for (const char* envelope : {R"({"format":"tambrel"})", R"({"appState":[1]})"}) {
        // An envelope without "appState", or with a list in its place, is no error: the result is
        // an empty list of skipped keys.
        EXPECT_TRUE(runTask(restoreAppState(container, Json::parse(envelope))).empty());
    }
    EXPECT_FALSE(prefs->contains("front_confirmation"));

    const Json envelope = Json::parse(
        R"({"format":"tambrel","appState":{"version":1,"preferences":{"frontConfirmation":false,)"
        R"("deckSortMode":"custom"}}})");
    EXPECT_TRUE(runTask(restoreAppState(container, envelope)).empty());
    // The restore was handed just the container, so the "K" suffix shows that it took the address
    // key from the provider there.
    EXPECT_EQ(prefs->getString("deck_sort_mode_K"), "custom");
    // Waits again because the restore makes the holder load afresh; a holder that kept its earlier
    // value would still read true.
    runTask(container.notifier(frontConfirmationProvider).waitLoaded());
    EXPECT_FALSE(container.read(frontConfirmationProvider));
}

}  // namespace
}  // namespace tambrel::exporting
