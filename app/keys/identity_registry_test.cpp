/*
 * Runs the identity registry and its file holder against real files in temporary folders, with a
 * fake clock supplying the times. Asynchronous calls are driven to their end with runTask. Because
 * apply() only queues its write, a test that expects written content runs savesSettled() before it
 * opens the file. What is on disk is mostly judged by passing the text back through
 * IdentityRegistryFile::parse and comparing it with what the registry holds in memory. Reading
 * waits for ensureLoaded() or an early save, so a test can put a file in place first and load it
 * afterwards.
 */
#include "keys/identity_registry.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <functional>

#include "keys/test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// Different fills give different addresses: addressOf(2) has 2 in each namespace byte and 3 in
// each subspace byte, addressOf(3) has 3 and 4. The sum is an int, so the cast brings it back to a
// byte.
willow::WillowAddress addressOf(uint8_t fill) {
    willow::WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    return a;
}

// The fixed times 10 and 20 differ from each other and from the 1000 that the operations test sets
// on its clock, so a check can tell a stamped identity from an untouched one.
Identity identity(std::string id, std::string label) {
    Identity i;
    i.id = std::move(id);
    i.label = std::move(label);
    i.createdAt = 10;
    i.updatedAt = 20;
    return i;
}

class IdentityRegistryTest : public ::testing::Test {
protected:
    // The order of these members matters: path is built from dir, and registry takes path and
    // keeps a reference to clock. They are destroyed in reverse, so the clock and the folder
    // outlive the registry.
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    QString path = dir.path() + "/tambrel/identities.json";
    IdentityRegistry registry{IdentityRegistryFile(path, clock)};

    // Creates the "tambrel" folder, which the fixture itself does not, and replaces what the file
    // held. The QFile closes on return, so the text is on disk before a load starts. A failed
    // assertion leaves only this helper, not the calling test.
    void writeFile(const std::string& text) {
        QDir().mkpath(dir.path() + "/tambrel");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    // The marker tells a file that cannot be opened from an empty one, and is not JSON, so parse()
    // gives none for it.
    std::string fileText() {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return "<none>";
        return f.readAll().toStdString();
    }
    QStringList folderEntries() { return QDir(dir.path() + "/tambrel").entryList(QDir::Files); }
};

TEST_F(IdentityRegistryTest, NoFileLoadsEmptyAndWritesNothing) {
    runTask(registry.ensureLoaded());
    EXPECT_EQ(registry.loadState(), IdentityRegistry::LoadState::Loaded);
    EXPECT_TRUE(registry.document().isEmpty());
    // Lets a save that the load might have queued finish first; otherwise the missing file below
    // would prove nothing.
    runTask(registry.savesSettled());
    EXPECT_EQ(fileText(), "<none>");
}

TEST_F(IdentityRegistryTest, JsonFormOmitsDefaults) {
    Identity a = identity("i1", "Me");
    a.addresses = {addressOf(2), addressOf(3)};
    Identity b = identity("i2", "Them");
    b.passkeyCredentialIdB64 = "cred";
    b.onlineFanIn = true;
    IdentityRegistryDocument doc{{a, b}, std::nullopt};
    // Comparing the exact text pins the key order as well. The first identity leaves out both
    // optional keys, the second has both, and its empty "addresses" is still written.
    EXPECT_EQ(toJsonText(doc.toJson()),
              "{\"schema\":1,\"identities\":[{\"id\":\"i1\",\"label\":\"Me\",\"addresses\":[\"" +
                  addressOf(2).key() + "\",\"" + addressOf(3).key() +
                  "\"],\"createdAt\":10,\"updatedAt\":20},{\"id\":\"i2\",\"label\":\"Them\","
                  "\"passkeyCredentialIdB64\":\"cred\",\"addresses\":[],\"createdAt\":10,"
                  "\"updatedAt\":20,\"onlineFanIn\":true}]}");
    // Set only now, so the text above shows the key left out and the round trip covers it being
    // present.
    doc.activeId = "i2";
    auto back = IdentityRegistryFile::parse(toJsonText(doc.toJson()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
}

TEST_F(IdentityRegistryTest, ReadingRules) {
    // A bad address is dropped, an identity without label skipped, the rest kept.
    auto doc = IdentityRegistryFile::parse(
        "{\"schema\":1.0,\"identities\":[{\"id\":\"a\",\"label\":\"A\",\"addresses\":[\"nope\",\"" +
        addressOf(4).key() +
        "\"],\"createdAt\":1.7,\"updatedAt\":2},{\"id\":\"b\",\"createdAt\":1,"
        "\"updatedAt\":2},{\"id\":\"c\",\"label\":\"C\",\"createdAt\":1,\"updatedAt\":2}]}");
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->identities.size(), 2u);
    EXPECT_EQ(doc->identities[0].addresses, std::vector<willow::WillowAddress>{addressOf(4)});
    // A fractional time is cut to a whole number, 1.7 to 1, just as schema 1.0 above passes as 1.
    EXPECT_EQ(doc->identities[0].createdAt, 1);
    EXPECT_EQ(doc->identities[1].id, "c");

    // Each of these rejects the whole document, unlike a missing label, which costs only its
    // identity. A missing "createdAt" counts as a wrong type here.
    for (const char* bad :
         {"{\"schema\":2,\"identities\":[]}", "[]", "not json", "{\"schema\":1,\"identities\":[5]}",
          "{\"schema\":1,\"identities\":[{\"id\":\"a\",\"label\":\"A\","
          "\"addresses\":[5],\"createdAt\":1,\"updatedAt\":2}]}",
          "{\"schema\":1,\"identities\":[{\"id\":\"a\",\"label\":\"A\","
          "\"updatedAt\":2}]}",
          "{\"schema\":1,\"activeId\":3}",
          // 2^63: no int64_t holds it.
          "{\"schema\":1,\"identities\":[{\"id\":\"a\",\"label\":\"A\","
          "\"createdAt\":9223372036854775808.0,\"updatedAt\":2}]}"}) {
        EXPECT_FALSE(IdentityRegistryFile::parse(bad).has_value()) << bad;
    }
}

TEST_F(IdentityRegistryTest, EditsBeforeTheLoadSurviveIt) {
    Identity onFile = identity("file-1", "From file");
    Identity clash = identity("same", "Old label");
    writeFile(toJsonText(IdentityRegistryDocument{{onFile, clash}, "file-1"}.toJson()));

    int notified = 0;
    registry.addListener([&] { ++notified; });
    // An edit made before the registry was read (as subsystem 8 makes it, from the current
    // document); its save waits for the read.
    IdentityRegistryDocument edit = registry.document();
    // Shares its id with the second identity on file but has another label, so the merge has to
    // choose between the two.
    edit.identities.push_back(identity("same", "New label"));
    edit.activeId = "same";
    registry.apply(edit);
    // The write is queued behind a load that has not finished, so the file still has its original
    // text.
    EXPECT_EQ(fileText().find("New label"), std::string::npos);
    runTask(registry.ensureLoaded());
    runTask(registry.savesSettled());

    const auto& doc = registry.document();
    // Three entries went in, two on file and one edited, but "same" is merged into one. The edited
    // label and active id win over those on file.
    ASSERT_EQ(doc.identities.size(), 2u);
    EXPECT_EQ(doc.identities[0].id, "file-1");
    EXPECT_EQ(doc.identities[1].label, "New label");
    EXPECT_EQ(doc.activeId, "same");
    EXPECT_EQ(notified, 2);  // the edit and the load
    // The save that followed holds the merged document, file identity included.
    EXPECT_EQ(IdentityRegistryFile::parse(fileText()), doc);
}

TEST_F(IdentityRegistryTest, ConcurrentCallersShareOneLoad) {
    writeFile(toJsonText(IdentityRegistryDocument{{identity("a", "A")}, std::nullopt}.toJson()));
    int notified = 0;
    registry.addListener([&] { ++notified; });
    // A QCoro task starts when it is called, so the first call begins the load and the second
    // joins it before either is awaited. A second load would show as a second notification.
    QCoro::Task<void> first = registry.ensureLoaded();
    QCoro::Task<void> second = registry.ensureLoaded();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(registry.document().identities.size(), 1u);
}

TEST_F(IdentityRegistryTest, ThreeQuickChangesWriteInOrder) {
    runTask(registry.ensureLoaded());
    IdentityRegistryDocument doc;
    for (int i = 0; i < 3; ++i) {
        // The document grows to 1, 2 and then 3 identities, each size queued as its own write.
        // Were the writes out of order, the file would end with fewer than 3.
        doc.identities.push_back(identity("i" + std::to_string(i), "L"));
        registry.apply(doc);
    }
    runTask(registry.savesSettled());
    auto onDisk = IdentityRegistryFile::parse(fileText());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->identities.size(), 3u);
    EXPECT_EQ(folderEntries(), QStringList{"identities.json"});  // no temporaries left
}

TEST_F(IdentityRegistryTest, DamagedOrForeignFileIsSetAsideNotOverwritten) {
    for (const std::string& text : {std::string("{broken"), std::string("{\"schema\":2}")}) {
        writeFile(text);
        // A registry loads its file once, so each text needs a new one.
        IdentityRegistry fresh{IdentityRegistryFile(path, clock)};
        runTask(fresh.ensureLoaded());
        EXPECT_TRUE(fresh.document().isEmpty());
        fresh.apply(IdentityRegistryDocument{{identity("n", "New")}, std::nullopt});
        runTask(fresh.savesSettled());
        bool keptOld = false;
        // The second pass also finds the file set aside by the first, so one entry with the right
        // text is enough.
        for (const QString& name : folderEntries()) {
            if (!name.startsWith("identities.json.damaged-")) continue;
            QFile f(dir.path() + "/tambrel/" + name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            keptOld = keptOld || f.readAll().toStdString() == text;
        }
        EXPECT_TRUE(keptOld) << text;
        EXPECT_EQ(IdentityRegistryFile::parse(fileText())->identities.size(), 1u);
        // The set-aside name ends in milliseconds; moving the clock gives the next pass a name of
        // its own.
        clock.advance(1);
    }
}

TEST_F(IdentityRegistryTest, FailedWriteDoesNotStopLaterWrites) {
    // Loaded while nothing is there, so the folder made next affects only the write.
    runTask(registry.ensureLoaded());
    // A folder where the file should be makes the write fail.
    QDir().mkpath(path);
    testing::CapturedLines lines;
    registry.apply(IdentityRegistryDocument{{identity("a", "A")}, std::nullopt});
    runTask(registry.savesSettled());
    EXPECT_TRUE(lines.anyStartsWith("[tambrel/IdentityRegistry] save failed"));
    QDir(path).removeRecursively();
    registry.apply(IdentityRegistryDocument{{identity("b", "B")}, std::nullopt});
    runTask(registry.savesSettled());
    // Only "b" is there: the second document replaced the first, and the failed write is not
    // retried.
    EXPECT_EQ(IdentityRegistryFile::parse(fileText())->identities[0].id, "b");
}

// Each operation from the same two identities ("a" active, holding address 1; "b" holding
// nothing): whether it wrote (saved and notified) and what the document then holds.
TEST_F(IdentityRegistryTest, OperationsReplaceTheDocumentAndSaveOnlyWhenTheyShould) {
    using Doc = IdentityRegistryDocument;
    // `writes` covers both the notification and the file, since an operation does both or neither;
    // `holds` checks the document in memory afterwards.
    struct Case {
        const char* name;
        std::function<void(IdentityRegistry&)> op;
        bool writes;
        std::function<bool(const Doc&)> holds;
    };
    const auto a1 = addressOf(1);
    const auto a2 = addressOf(2);
    // In the checks, 1000 is a time stamped by the operation, while 10 and 20 are left from
    // identity().
    const Case cases[] = {
        {"rename", [](IdentityRegistry& r) { r.renameIdentity("b", "Bee"); }, true,
         [](const Doc& d) {
             return d.identities[1].label == "Bee" && d.identities[1].updatedAt == 1000 &&
                    d.identities[1].createdAt == 10 && d.activeId == "a";
         }},
        {"rename unknown", [](IdentityRegistry& r) { r.renameIdentity("zz", "X"); }, false,
         [](const Doc& d) { return d.identities[0].label == "A"; }},
        {"add", [&](IdentityRegistry& r) { r.addSystemToIdentity("b", a2); }, true,
         [&](const Doc& d) {
             return d.identities[1].addresses == std::vector{a2} &&
                    d.identities[1].updatedAt == 1000;
         }},
        // Already there: no field changes, but the document is still written.
        {"add present", [&](IdentityRegistry& r) { r.addSystemToIdentity("a", a1); }, true,
         [&](const Doc& d) {
             return d.identities[0].addresses == std::vector{a1} && d.identities[0].updatedAt == 20;
         }},
        {"add unknown", [&](IdentityRegistry& r) { r.addSystemToIdentity("zz", a1); }, false,
         [](const Doc& d) { return d.identities.size() == 2; }},
        {"remove", [&](IdentityRegistry& r) { r.removeSystemFromIdentity("a", a1); }, true,
         [](const Doc& d) {
             return d.identities[0].addresses.empty() && d.identities[0].updatedAt == 1000;
         }},
        {"remove absent", [&](IdentityRegistry& r) { r.removeSystemFromIdentity("b", a1); }, true,
         [](const Doc& d) { return d.identities[1].updatedAt == 20; }},
        {"delete active", [](IdentityRegistry& r) { r.deleteIdentity("a"); }, true,
         [](const Doc& d) {
             // The active id is cleared, not passed on to the identity that remains.
             return d.identities.size() == 1 && d.identities[0].id == "b" && !d.activeId;
         }},
        {"delete other", [](IdentityRegistry& r) { r.deleteIdentity("b"); }, true,
         [](const Doc& d) { return d.identities.size() == 1 && d.activeId == "a"; }},
        // The list is filtered, so an unknown id still writes the unchanged list.
        {"delete unknown", [](IdentityRegistry& r) { r.deleteIdentity("zz"); }, true,
         [](const Doc& d) { return d.identities.size() == 2 && d.activeId == "a"; }},
        {"set active", [](IdentityRegistry& r) { r.setActiveIdentity("b"); }, true,
         [](const Doc& d) { return d.activeId == "b" && d.identities[1].updatedAt == 20; }},
        {"set active same", [](IdentityRegistry& r) { r.setActiveIdentity("a"); }, false,
         [](const Doc& d) { return d.activeId == "a"; }},
        {"set active unknown", [](IdentityRegistry& r) { r.setActiveIdentity("zz"); }, false,
         [](const Doc& d) { return d.activeId == "a"; }},
        {"create",
         [&](IdentityRegistry& r) {
             (void)r.createIdentity("New", {a2, a2});
         },
         true,
         [&](const Doc& d) {
             // In UUID text the version digit is at index 14, after groups of 8 and 4 digits and
             // two hyphens; the length check before it keeps the index in range. The repeated a2
             // is stored once.
             const Identity& made = d.identities.back();
             return d.identities.size() == 3 && d.activeId == made.id && made.id.size() == 36 &&
                    made.id[14] == '4' && made.label == "New" &&
                    made.addresses == std::vector{a2} && made.createdAt == 1000 &&
                    made.updatedAt == 1000 && !made.onlineFanIn &&
                    made.passkeyCredentialIdB64.empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        tambrel::testing::FakeClock caseClock;
        const QString casePath = caseDir.path() + "/identities.json";
        IdentityRegistry r{IdentityRegistryFile(casePath, caseClock)};
        runTask(r.ensureLoaded());
        Identity a = identity("a", "A");
        a.addresses = {a1};
        // setDocument neither saves nor notifies, so a file found later can only come from the
        // operation.
        r.setDocument(Doc{{a, identity("b", "B")}, "a"});
        caseClock.setNowMs(1000);
        int notified = 0;
        // Added after the load, whose own notification would otherwise be counted.
        r.addListener([&] { ++notified; });
        c.op(r);
        runTask(r.savesSettled());
        EXPECT_EQ(notified, c.writes ? 1 : 0);
        EXPECT_EQ(QFile::exists(casePath), c.writes);
        EXPECT_TRUE(c.holds(r.document()));
        if (c.writes) {
            QFile f(casePath);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(IdentityRegistryFile::parse(f.readAll().toStdString()), r.document());
        }
    }
}

TEST_F(IdentityRegistryTest, LookupsFollowDocumentOrderAndTheActiveId) {
    runTask(registry.ensureLoaded());
    Identity first = identity("first", "F");
    first.addresses = {addressOf(5)};
    Identity second = identity("second", "S");
    second.addresses = {addressOf(5), addressOf(6)};
    second.onlineFanIn = true;
    registry.setDocument(IdentityRegistryDocument{{first, second}, "second"});
    // A system held by two identities belongs to the first.
    EXPECT_EQ(registry.identityOf(addressOf(5))->id, "first");
    EXPECT_EQ(registry.identityOf(addressOf(6))->id, "second");
    EXPECT_FALSE(registry.identityOf(addressOf(7)).has_value());
    EXPECT_EQ(registry.activeIdentityAddresses(), second.addresses);
    EXPECT_TRUE(registry.activeOnlineFanIn());
    // An active id that names no identity is kept in the document, but the lookups answer as if
    // none were set.
    registry.setDocument(IdentityRegistryDocument{{first, second}, "gone"});
    EXPECT_FALSE(registry.activeIdentity().has_value());
    EXPECT_TRUE(registry.activeIdentityAddresses().empty());
    EXPECT_FALSE(registry.activeOnlineFanIn());
}

}  // namespace
}  // namespace tambrel::keys
