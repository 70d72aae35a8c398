/*
 * Checks the snapshot functions end to end: key derivation, the stored record, the two files on
 * disk, the export document and the backup taken by a pull. The file tests run against a temporary
 * folder, in-memory preferences and a clock that moves only when told, so times and texts can be
 * compared exactly. The export tests read from a fake PluralKit server, and the pull tests build
 * on that same fixture, adding a container whose providers are overridden. Coroutines are driven
 * through runTask, and exceptions thrown inside them reach the test.
 */
#include "pluralkit/pull/pk_snapshots.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "core/net/http_client.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_pluralkit_server.h"
#include "core/text.h"
#include "graph/graph_test_util.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pull/pk_export_document.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "systems/clock_provider.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using graph::testing::J;
using tambrel::testing::runTask;

TEST(PkSnapshotKey, KeepsLowerCaseLettersAndDigits) {
    struct Case {
        const char* id;
        const char* key;
    };
    // The last case shows that only ASCII counts: the leading letter is dropped whole instead of
    // being folded to a plain "a". "--" and "" both end as the empty key, which the other
    // functions take as no snapshot.
    for (const Case& c : {Case{"Abc-De", "abcde"}, Case{"abcde", "abcde"},
                          Case{" x9_Y-z ", "x9yz"}, Case{"--", ""}, Case{"", ""},
                          Case{"ÄbC", "bc"}}) {
        EXPECT_EQ(pkSnapshotKey(c.id), c.key) << c.id;
    }
}

TEST(PkSnapshotMeta, ReadsTheStoredRecordOrNothing) {
    struct Case {
        const char* name;
        const char* stored;  // nullptr: not set
        std::optional<PkSnapshotMeta> expected;
    };
    const int64_t t = 1'709'629'620'000;  // 2024-03-05T09:07:00Z
    // An empty object and a missing value are different results: "{}" reads as a record with no
    // times and zero counts, while an unset preference gives none. A bad time loses only that
    // time, but a bad count rejects the whole record.
    const Case cases[] = {
        {"whole record", R"({"firstAt":"2024-03-05T09:07:00.000Z","latestAt":"2024-03-05T09:07:00.000Z","switches":12,"members":3})",
         PkSnapshotMeta{t, t, 12, 3}},
        {"missing times and counts", R"({})", PkSnapshotMeta{}},
        {"unreadable time", R"({"latestAt":"soon","switches":2})",
         PkSnapshotMeta{std::nullopt, std::nullopt, 2, 0}},
        {"not set", nullptr, std::nullopt},
        {"not JSON", "{oops", std::nullopt},
        {"not an object", "[1]", std::nullopt},
        {"a count that is no integer", R"({"switches":"12"})", std::nullopt},
    };
    for (const Case& c : cases) {
        // Fresh preferences for each case, so the "not set" case cannot see what an earlier case
        // stored.
        tambrel::testing::MemoryPreferences prefs;
        prefs.open();
        if (c.stored) runTask(prefs->setString("pk_snapshot_meta_abcde", c.stored));
        // The record was stored under "abcde" but is asked for as "ABC-DE", so the lookup must
        // derive the key itself.
        EXPECT_EQ(readPkSnapshotMeta(*prefs, "ABC-DE"), c.expected) << c.name;
    }
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    EXPECT_EQ(readPkSnapshotMeta(*prefs, "-"), std::nullopt);
}

TEST(PkSnapshotMeta, WritesTimesOnlyWhenSet) {
    // Compared as text, which also pins the order of the fields and the three-digit milliseconds.
    // The unset firstAt is left out, not written as null, while the zero member count is still
    // written.
    EXPECT_EQ(toJsonText(PkSnapshotMeta{std::nullopt, 1'709'629'620'000, 1, 0}.toJson()),
              R"({"latestAt":"2024-03-05T09:07:00.000Z","switches":1,"members":0})");
}

class PkSnapshotFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
        // usable folder.
        ASSERT_TRUE(dir.isValid());
        prefs.open();
    }

    // Saves at the clock's current time. The returned bool is dropped, but a thrown error passes
    // through, which the unwritable folder test relies on.
    void save(const std::string& id, Json doc) {
        runTask(savePkSnapshot(dir.path(), *prefs, clock, id, std::move(doc)));
    }
    std::string text(const std::string& id, PkSnapshotKind kind) {
        // The marker keeps a missing file distinct from one that exists but is empty.
        return readPkSnapshotText(dir.path(), id, kind).value_or("<none>");
    }

    QTemporaryDir dir;
    tambrel::testing::MemoryPreferences prefs;
    tambrel::testing::FakeClock clock{1'700'000'000'000};
};

// Both spellings give the key "abcde", so the second save finds the first file and replaces only
// the latest. The record keeps firstAt at 1'700'000'000'000, moves latestAt 60'000 ms on, and
// takes its counts from the second document: 2 switches, 0 members.
TEST_F(PkSnapshotFiles, TheFirstStaysAndTheLatestMoves) {
    save("AbC-De", J(R"({"version":2,"members":[{"id":"m1"}],"switches":[]})"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/pk_snapshots/abcde.first.json"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/pk_snapshots/abcde.latest.json"));
    clock.advance(60'000);
    save("abcde", J(R"({"version":2,"members":[],"switches":[{"members":[]},{"members":[]}]})"));

    EXPECT_EQ(text("abcde", PkSnapshotKind::First), R"({"version":2,"members":[{"id":"m1"}],"switches":[]})");
    EXPECT_EQ(text("ABCDE", PkSnapshotKind::Latest),
              R"({"version":2,"members":[],"switches":[{"members":[]},{"members":[]}]})");
    EXPECT_EQ(readPkSnapshotMeta(*prefs, "abcde"),
              (PkSnapshotMeta{1'700'000'000'000, 1'700'000'060'000, 2, 0}));
}

// The file on disk, not the stored record, decides whether a first copy exists. With the file
// gone, the second save writes both files and sets both times to 1'700'000'001'000. The document
// has no "switches", which counts as 0, and the two plain numbers in "members" count as 2.
TEST_F(PkSnapshotFiles, AFirstFileDeletedByHandIsWrittenAgainWithANewFirstTime) {
    save("abcde", J(R"({"members":[1]})"));
    ASSERT_TRUE(QFile::remove(dir.path() + "/pk_snapshots/abcde.first.json"));
    clock.advance(1000);
    save("abcde", J(R"({"members":[1,2]})"));
    EXPECT_EQ(text("abcde", PkSnapshotKind::First), R"({"members":[1,2]})");
    EXPECT_EQ(readPkSnapshotMeta(*prefs, "abcde"),
              (PkSnapshotMeta{1'700'000'001'000, 1'700'000'001'000, 0, 2}));
}

TEST_F(PkSnapshotFiles, AnEmptyKeyWritesAndReadsNothing) {
    save("--", J(R"({"members":[]})"));
    // The empty key must stop the save before the folder is created, not merely before a file is
    // written.
    EXPECT_FALSE(QDir(dir.path() + "/pk_snapshots").exists());
    EXPECT_EQ(readPkSnapshotText(dir.path(), "--", PkSnapshotKind::Latest), std::nullopt);
    // A valid key with no file also gives none; it is not a read error.
    EXPECT_EQ(readPkSnapshotText(dir.path(), "abcde", PkSnapshotKind::Latest), std::nullopt);
}

TEST_F(PkSnapshotFiles, DeletingOneSystemLeavesTheOthers) {
    save("abcde", J(R"({"members":[]})"));
    save("fghij", J(R"({"members":[]})"));
    // Deleting goes through the key as well, so "ABCDE" removes what was saved as "abcde".
    runTask(deletePkSnapshots(dir.path(), *prefs, "ABCDE"));
    EXPECT_EQ(readPkSnapshotText(dir.path(), "abcde", PkSnapshotKind::First), std::nullopt);
    EXPECT_EQ(readPkSnapshotText(dir.path(), "abcde", PkSnapshotKind::Latest), std::nullopt);
    EXPECT_EQ(readPkSnapshotMeta(*prefs, "abcde"), std::nullopt);
    EXPECT_NE(readPkSnapshotMeta(*prefs, "fghij"), std::nullopt);
    EXPECT_NE(readPkSnapshotText(dir.path(), "fghij", PkSnapshotKind::Latest), std::nullopt);

    // "fghij" still has its files and record here, so this call has something of each kind to
    // remove.
    runTask(deleteAllPkSnapshots(dir.path(), *prefs));
    EXPECT_FALSE(QDir(dir.path() + "/pk_snapshots").exists());
    EXPECT_EQ(readPkSnapshotMeta(*prefs, "fghij"), std::nullopt);
}

TEST_F(PkSnapshotFiles, AnUnwritableFolderFailsTheSave) {
    // A plain file where the folder should be.
    QFile blocker(dir.path() + "/pk_snapshots");
    // Opening for writing creates the file. Without it the save could create the folder and
    // succeed, so the test stops if this fails.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_ANY_THROW(save("abcde", J(R"({"members":[]})")));
    // The record is written after the files, so a failed save must leave no record claiming a
    // snapshot.
    EXPECT_EQ(readPkSnapshotMeta(*prefs, "abcde"), std::nullopt);
}

TEST(PkLastSyncByAddress, KeepsOtherAddressesAndReplacesUnreadableMaps) {
    struct Case {
        const char* name;
        const char* stored;
        const char* expected;
    };
    // The old value "x" under "b" is replaced although it is no time, and "a" stays as it was.
    // 1'700'000'000'000 ms is 2023-11-14T22:13:20Z.
    const Case cases[] = {
        {"nothing stored", nullptr, R"({"b":"2023-11-14T22:13:20.000Z"})"},
        {"another address kept", R"({"a":"2020-01-01T00:00:00.000Z","b":"x"})",
         R"({"a":"2020-01-01T00:00:00.000Z","b":"2023-11-14T22:13:20.000Z"})"},
        {"not JSON", "{", R"({"b":"2023-11-14T22:13:20.000Z"})"},
        {"not an object", "[]", R"({"b":"2023-11-14T22:13:20.000Z"})"},
    };
    for (const Case& c : cases) {
        tambrel::testing::MemoryPreferences prefs;
        prefs.open();
        if (c.stored) runTask(prefs->setString("pk_last_sync_by_address", c.stored));
        runTask(writePkLastSyncByAddress(*prefs, "b", 1'700'000'000'000));
        EXPECT_EQ(prefs->getString("pk_last_sync_by_address").value_or(""), c.expected) << c.name;
    }
}

// ---- The export document ------------------------------------------------------------------

TEST(PkExportDocument, GoldenText) {
    const std::vector<Json> members = {
        J(R"({"id":"aaaaa","uuid":"u-a","name":"A"})"),
        J(R"({"id":"bbbbb","uuid":"u-b","name":"B"})"),
    };
    // Groups may name members by uuid or by short id. "u-b" becomes "bbbbb", "aaaaa" stays,
    // "zzzzz" matches no member and is dropped, and the order is kept. The group without a list
    // gets an empty one.
    const std::vector<Json> groups = {
        J(R"({"id":"ggggg","name":"G","members":["u-b","aaaaa","zzzzz"]})"),
        J(R"({"id":"hhhhh","name":"H"})"),
    };
    PkSwitch one;
    one.id = "s1";
    one.timestamp = pkTimeFromMillis(1'709'629'620'000);
    // Resolved like the group lists: "u-a" becomes "aaaaa", "gone" is dropped and "bbbbb" stays.
    one.memberIds = {"u-a", "gone", "bbbbb"};
    // The system's own "version" of 9 must not replace the document's 2, and the switch id "s1"
    // does not appear in the output.
    const Json doc = buildPkExportDocument(groups, members, J(R"({"timezone":"UTC"})"), {one},
                                           J(R"({"id":"abcde","name":"Sys","version":9})"));
    EXPECT_EQ(toJsonText(doc),
              R"({"version":2,"id":"abcde","name":"Sys","config":{"timezone":"UTC"},"accounts":[],)"
              R"("members":[{"id":"aaaaa","uuid":"u-a","name":"A"},{"id":"bbbbb","uuid":"u-b","name":"B"}],)"
              R"("groups":[{"id":"ggggg","name":"G","members":["bbbbb","aaaaa"]},{"id":"hhhhh","name":"H","members":[]}],)"
              R"("switches":[{"timestamp":"2024-03-05T09:07:00.000Z","members":["aaaaa","bbbbb"]}]})");
    // Without settings "config" is left out, while the lists are written even when empty.
    const Json bare = buildPkExportDocument({}, {}, std::nullopt, {}, J(R"({"id":"abcde"})"));
    EXPECT_EQ(toJsonText(bare),
              R"({"version":2,"id":"abcde","accounts":[],"members":[],"groups":[],"switches":[]})");
}

// The group names its member by uuid, so a correct export has to turn it into the short id
// "aaaaa".
class PkExportSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        server.setToken("tok", "abcde");
        server.addSystem(J(R"({"id":"abcde","uuid":"0f3c2b8e-1111-4a2b-9c3d-aabbccddeeff","name":"M"})"));
        server.addMember(J(R"({"id":"aaaaa","uuid":"0f3c2b8e-2222-4a2b-9c3d-aabbccddeeff","name":"A"})"));
        server.addGroup(J(R"({"id":"ggggg","uuid":"0f3c2b8e-3333-4a2b-9c3d-aabbccddeeff","name":"G","members":["0f3c2b8e-2222-4a2b-9c3d-aabbccddeeff"]})"));
    }
    // The last argument is a callback that finishes at once whatever number it gets, so no test
    // waits on it.
    std::unique_ptr<PkApiClient> client(std::string token = "tok") {
        return std::make_unique<PkApiClient>(std::move(token), std::make_unique<PlatformHttpClient>(),
                                             server.baseUrl(),
                                             [](int64_t) -> QCoro::Task<void> { co_return; });
    }
    tambrel::testing::FakePluralKitServer server;
};

TEST_F(PkExportSnapshot, ReadsTheSystemFromPluralKit) {
    server.setSettings(J(R"({"timezone":"Europe/Berlin"})"));
    auto c = client();
    const Json doc = runTask(buildPkExportSnapshot(*c, {}));
    EXPECT_EQ(doc.at("version"), 2);
    EXPECT_EQ(doc.at("name"), "M");
    EXPECT_EQ(doc.at("config").at("timezone"), "Europe/Berlin");
    ASSERT_EQ(doc.at("members").size(), 1u);
    EXPECT_EQ(doc.at("groups").at(0).at("members"), J(R"(["aaaaa"])"));
}

TEST_F(PkExportSnapshot, UnreadableSettingsAreLeftOut) {
    server.setSettings(J("[1]"));  // not an object: the read fails
    auto c = client();
    const Json doc = runTask(buildPkExportSnapshot(*c, {}));
    EXPECT_FALSE(doc.contains("config"));
    EXPECT_EQ(doc.at("members").size(), 1u);
}

TEST_F(PkExportSnapshot, ARefusedTokenReachesTheCaller) {
    auto c = client("wrong");
    // Unlike unreadable settings, a refused token must not shrink into a partial document.
    EXPECT_ANY_THROW(runTask(buildPkExportSnapshot(*c, {})));
}

// ---- The snapshot a pull takes ------------------------------------------------------------

struct PullSnapshotCase {
    const char* name;
    const char* systemId;
    bool frontHistory;
    const char* token;
    bool saved;
    // Kept apart from `saved` because a pull with nothing to take answers false silently; only a
    // real failure leaves a log line.
    bool logsFailure;
};

class PkPullSnapshot : public PkExportSnapshot,
                       public ::testing::WithParamInterface<PullSnapshotCase> {};

TEST_P(PkPullSnapshot, SavedOnlyWithFrontHistoryAndNeverFailsThePull) {
    const PullSnapshotCase& c = GetParam();
    QTemporaryDir dir;
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock{1'700'000'000'000};
    state::Container container({pkSnapshotSupportDirectoryProvider.overrideWithValue(dir.path()),
                                preferenceStoreProvider.overrideWithValue(prefs.get()),
                                systems::clockProvider.overrideWithValue(&clock)});
    std::vector<std::string> lines;
    // The sink holds a reference to `lines`, so the previous one must be put back before `lines`
    // goes out of scope.
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    PkSwitch sw;
    sw.id = "s1";
    sw.timestamp = pkTimeFromMillis(1'699'000'000'000);
    sw.memberIds = {"0f3c2b8e-2222-4a2b-9c3d-aabbccddeeff"};
    auto pk = client(c.token);
    // The same switch is passed twice and both copies must reach the document, so the count below
    // is 2.
    const bool saved = runTask(
        savePkPullSnapshot(container, *pk, graph::PkId(c.systemId), {sw, sw}, c.frontHistory));
    setConsoleSink(previous);

    EXPECT_EQ(saved, c.saved);
    const auto latest = readPkSnapshotText(dir.path(), "abcde", PkSnapshotKind::Latest);
    EXPECT_EQ(latest.has_value(), c.saved);
    if (c.saved) {
        const Json doc = parseJson(*latest);
        EXPECT_EQ(doc.at("switches").size(), 2u);
        EXPECT_EQ(doc.at("switches").at(0).at("members"), J(R"(["aaaaa"])"));
        // Both times come from the clock, not from the switch's own 1'699'000'000'000. The single
        // member is the one read from the server.
        EXPECT_EQ(readPkSnapshotMeta(*prefs, "abcde"),
                  (PkSnapshotMeta{1'700'000'000'000, 1'700'000'000'000, 2, 1}));
    } else {
        EXPECT_EQ(readPkSnapshotMeta(*prefs, "abcde"), std::nullopt);
    }
    // Searches for the text anywhere in a line, since the failure's details follow it.
    const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("[_syncFromPkFetchedData] export snapshot failed: ") != std::string::npos;
    });
    EXPECT_EQ(logged, c.logsFailure);
}

// The first row also uses an id that needs normalising, as the test reads back under "abcde". Only
// the wrong token logs; the other two unsaved rows carry a good token and stay silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PkPullSnapshot,
    ::testing::Values(
        PullSnapshotCase{"with front history", "ABC-DE", true, "tok", true, false},
        PullSnapshotCase{"without front history", "abcde", false, "tok", false, false},
        PullSnapshotCase{"without a system id", "", true, "tok", false, false},
        PullSnapshotCase{"a refused token is logged, not thrown", "abcde", true, "wrong", false,
                         true}),
    tambrel::testing::ByCaseName());

}  // namespace
}  // namespace tambrel::pluralkit
