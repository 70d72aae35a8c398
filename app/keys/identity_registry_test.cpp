#include "keys/identity_registry.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "keys/test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

willow::WillowAddress addressOf(uint8_t fill) {
    willow::WillowAddress a;
    a.namespaceId.fill(fill);
    a.subspaceId.fill(static_cast<uint8_t>(fill + 1));
    return a;
}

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
    QTemporaryDir dir;
    tambrel::testing::FakeClock clock;
    QString path = dir.path() + "/tambrel/identities.json";
    IdentityRegistry registry{IdentityRegistryFile(path, clock)};

    void writeFile(const std::string& text) {
        QDir().mkpath(dir.path() + "/tambrel");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    std::string fileText() {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return "<none>";
        return f.readAll().toStdString();
    }
    QStringList folderEntries() {
        return QDir(dir.path() + "/tambrel").entryList(QDir::Files);
    }
};

TEST_F(IdentityRegistryTest, NoFileLoadsEmptyAndWritesNothing) {
    runTask(registry.ensureLoaded());
    EXPECT_EQ(registry.loadState(), IdentityRegistry::LoadState::Loaded);
    EXPECT_TRUE(registry.document().isEmpty());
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
    EXPECT_EQ(toJsonText(doc.toJson()),
              "{\"schema\":1,\"identities\":[{\"id\":\"i1\",\"label\":\"Me\",\"addresses\":[\"" +
                  addressOf(2).key() + "\",\"" + addressOf(3).key() +
                  "\"],\"createdAt\":10,\"updatedAt\":20},{\"id\":\"i2\",\"label\":\"Them\","
                  "\"passkeyCredentialIdB64\":\"cred\",\"addresses\":[],\"createdAt\":10,"
                  "\"updatedAt\":20,\"onlineFanIn\":true}]}");
    doc.activeId = "i2";
    auto back = IdentityRegistryFile::parse(toJsonText(doc.toJson()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, doc);
}

TEST_F(IdentityRegistryTest, ReadingRules) {
    // A bad address is dropped, an identity without label skipped, the rest kept.
    auto doc = IdentityRegistryFile::parse(
        "{\"schema\":1.0,\"identities\":[{\"id\":\"a\",\"label\":\"A\",\"addresses\":[\"nope\",\"" +
        addressOf(4).key() + "\"],\"createdAt\":1.7,\"updatedAt\":2},{\"id\":\"b\",\"createdAt\":1,"
        "\"updatedAt\":2},{\"id\":\"c\",\"label\":\"C\",\"createdAt\":1,\"updatedAt\":2}]}");
    ASSERT_TRUE(doc.has_value());
    ASSERT_EQ(doc->identities.size(), 2u);
    EXPECT_EQ(doc->identities[0].addresses, std::vector<willow::WillowAddress>{addressOf(4)});
    EXPECT_EQ(doc->identities[0].createdAt, 1);
    EXPECT_EQ(doc->identities[1].id, "c");

    for (const char* bad : {"{\"schema\":2,\"identities\":[]}", "[]", "not json",
                            "{\"schema\":1,\"identities\":[5]}",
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
    edit.identities.push_back(identity("same", "New label"));
    edit.activeId = "same";
    registry.apply(edit);
    EXPECT_EQ(fileText().find("New label"), std::string::npos);
    runTask(registry.ensureLoaded());
    runTask(registry.savesSettled());

    const auto& doc = registry.document();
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
        IdentityRegistry fresh{IdentityRegistryFile(path, clock)};
        runTask(fresh.ensureLoaded());
        EXPECT_TRUE(fresh.document().isEmpty());
        fresh.apply(IdentityRegistryDocument{{identity("n", "New")}, std::nullopt});
        runTask(fresh.savesSettled());
        bool keptOld = false;
        for (const QString& name : folderEntries()) {
            if (!name.startsWith("identities.json.damaged-")) continue;
            QFile f(dir.path() + "/tambrel/" + name);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            keptOld = keptOld || f.readAll().toStdString() == text;
        }
        EXPECT_TRUE(keptOld) << text;
        EXPECT_EQ(IdentityRegistryFile::parse(fileText())->identities.size(), 1u);
        clock.advance(1);
    }
}

TEST_F(IdentityRegistryTest, FailedWriteDoesNotStopLaterWrites) {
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
    EXPECT_EQ(IdentityRegistryFile::parse(fileText())->identities[0].id, "b");
}

}  // namespace
}  // namespace tambrel::keys
