#include "persistence/editor_draft_store.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <memory>
#include <string>

#include "core/secure_storage/memory_secure_storage.h"
#include "keys/keys_providers.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "willow/willow_address.h"

namespace tambrel::persistence {
namespace {

using tambrel::testing::runTask;

willow::WillowAddress systemAt(uint8_t fill) {
    return willow::WillowAddress::create(std::vector<uint8_t>(32, fill),
                                         std::vector<uint8_t>(32, fill))
        .value();
}

class EditorDraftStoreTest : public tambrel::testing::TempHome {
protected:
    std::shared_ptr<keys::CredentialVaultContext> vaultOver(MemorySecureStorage& storage) {
        return std::make_shared<keys::CredentialVaultContext>(storage, root() + "/credentials",
                                                              keys::secureRandom(), clock);
    }
    std::unique_ptr<EditorDraftStore> storeOver(MemorySecureStorage& storage) {
        return std::make_unique<EditorDraftStore>(vaultOver(storage), root() + "/drafts");
    }
    QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    tambrel::testing::FakeClock clock;
    MemorySecureStorage secure;
    willow::WillowAddress system = systemAt(0x31);
};

// What one run of the application kept, the next one (a new store over the same folder and
// keyring) reads back; the file itself holds none of the typed text.
TEST_F(EditorDraftStoreTest, ADraftIsSealedOnDiskAndReadBackAfterARestart) {
    const Json fields = {{"name", "Juniper Moss"}, {"desc", "notes about the garden"}};
    runTask(storeOver(secure)->put(system, "member", "m1", fields));

    std::unique_ptr<EditorDraftStore> next = storeOver(secure);
    const QString path = next->fileFor(system, "member", "m1");
    const QByteArray raw = fileBytes(path);
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.contains("Juniper"));
    EXPECT_FALSE(raw.contains("garden"));
    EXPECT_FALSE(raw.contains("name"));
    EXPECT_TRUE(
        path.startsWith(root() + "/drafts/" + QString::fromStdString(system.namespace_hex())));
    EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath()) & 0x0077, 0);

    const std::optional<Json> read = tambrel::testing::runTask(next->get(system, "member", "m1"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, fields);
    // Another record, kind or system has no draft.
    EXPECT_FALSE(runTask(next->get(system, "member", "m2")).has_value());
    EXPECT_FALSE(runTask(next->get(system, "journalEntry", "m1")).has_value());
    EXPECT_FALSE(runTask(next->get(systemAt(0x32), "member", "m1")).has_value());

    runTask(next->remove(system, "member", "m1"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(runTask(next->get(system, "member", "m1")).has_value());
    runTask(next->remove(system, "member", "m1"));  // nothing to remove: no failure
}

// A record key is never a path: whatever it holds, the draft stays in the system's folder.
TEST_F(EditorDraftStoreTest, RecordKeysNeverLeaveTheSystemsFolder) {
    std::unique_ptr<EditorDraftStore> store = storeOver(secure);
    const QString folder = root() + "/drafts/" + QString::fromStdString(system.namespace_hex());
    for (const std::string key : {"../../escape", "/etc/passwd", "a/b", ""}) {
        const QString path = store->fileFor(system, "member", key);
        EXPECT_EQ(QFileInfo(path).absolutePath(), folder) << key;
        runTask(store->put(system, "member", key, Json{{"name", key}}));
        EXPECT_EQ(runTask(store->get(system, "member", key)), (Json{{"name", key}})) << key;
    }
}

// A draft the keyring cannot open now stays in place and the read says so; a damaged one is
// set aside and read as none.
TEST_F(EditorDraftStoreTest, AnUnopenableDraftStaysAndADamagedOneIsSetAside) {
    std::unique_ptr<EditorDraftStore> store = storeOver(secure);
    runTask(store->put(system, "member", "m1", Json{{"name", "Ash"}}));
    const QString path = store->fileFor(system, "member", "m1");

    MemorySecureStorage otherKeyring;  // no master key in it
    std::unique_ptr<EditorDraftStore> locked = storeOver(otherKeyring);
    EXPECT_THROW(runTask(locked->get(system, "member", "m1")), Error);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(runTask(store->get(system, "member", "m1")), (Json{{"name", "Ash"}}));

    QByteArray raw = fileBytes(path);
    raw[raw.size() - 1] = static_cast<char>(raw[raw.size() - 1] ^ 0x01);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(raw);
    }
    EXPECT_FALSE(runTask(store->get(system, "member", "m1")).has_value());
    EXPECT_FALSE(QFile::exists(path));
    const QStringList aside =
        QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + ".damaged-*"});
    EXPECT_EQ(aside.size(), 1);
}

// A removal asked for after a put never loses to it, however the two are interleaved.
TEST_F(EditorDraftStoreTest, ARemovalAfterAPutWins) {
    std::unique_ptr<EditorDraftStore> store = storeOver(secure);
    auto both = [](EditorDraftStore* s, willow::WillowAddress at) -> QCoro::Task<void> {
        auto putting = s->put(at, "member", "m1", Json{{"name", "Ash"}});
        auto removing = s->remove(at, "member", "m1");
        co_await std::move(putting);
        co_await std::move(removing);
    };
    runTask(both(store.get(), system));
    EXPECT_FALSE(QFile::exists(store->fileFor(system, "member", "m1")));
}

}  // namespace
}  // namespace tambrel::persistence
