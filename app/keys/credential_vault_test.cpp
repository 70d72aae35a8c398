/*
 * Runs the vault against a real temporary folder, a test secure storage and a clock the tests move
 * by hand. Outcomes are checked in three places: the sets handed back, the files left in the
 * folder and the master key item in storage. Several tests write a set, change the file bytes or
 * the stored key, and read again, which tells files that are renamed aside from files that must
 * stay put. runTask drives each coroutine to its end. The JSON rules and the credential matching
 * rules are tested on CredentialSet directly, without sealing anything.
 */
#include "keys/credential_vault.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "keys/byte_text.h"
#include "keys/keys_errors.h"
#include "keys/test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::keys {
namespace {

using tambrel::testing::runTask;
using testing::addressOf;
using testing::credential;

// Members are constructed in the order written and later ones refer to earlier ones: storage uses
// secure, and vault uses storage, a path under dir, and clock. Moving vault higher would hand it
// references to objects that do not exist yet.
class VaultTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    testing::TestSecureStorage secure;
    KeyStorage storage{secure};
    tambrel::testing::FakeClock clock;
    CredentialVault vault{storage, dir.path() + "/credentials", secureRandom(), clock};
    const willow::WillowAddress address = addressOf(0x10);

    // Uses EXPECT because gtest's fatal assertions return without a value and compile only in void
    // functions. A failed open is reported and then yields empty bytes.
    QByteArray fileBytes(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return f.readAll();
    }
    void writeFile(const QString& path, const QByteArray& bytes) {
        // A test may plant a file before the vault has written one, when the credentials folder
        // does not exist yet.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList folderEntries() { return QDir(vault.folder()).entryList(QDir::Files); }

    // Fills the optional fields on the second credential only, so one set covers both the sparse
    // and the full form. The result has createdAt 100, updatedAt 200 and primary c1, because the
    // phrase is added without being made primary.
    CredentialSet sampleSet() {
        Credential device = credential("c1", "local.device", "This device");
        device.publicFields = {{"address", address.key()}};
        Credential phrase = credential("c2", "recovery.phrase", "Recovery phrase");
        phrase.publicFields = {{"locator", "abc"}, {"credentialIdB64Url", "xyz"}};
        phrase.secret = {{"rootSeedEnvelope", "VEVNMQ=="}};
        phrase.delegation = {1, 2, 3};
        phrase.revokedAt = 5;
        phrase.lastUnlockAt = 6;
        phrase.rotationCount = 2;
        CredentialSet set = CredentialSet::single(device, address, 100);
        return set.withCredential(phrase, false, 200);
    }
};

TEST_F(VaultTest, RoundTripKeepsEveryField) {
    const CredentialSet set = sampleSet();
    runTask(vault.putCredentialSet(set));
    auto back = runTask(vault.read(address));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, set);
    EXPECT_TRUE(vault.exists(address));
    EXPECT_EQ(secure.items().at("vault.master.v1").access, KeyStorage::kVaultOptions);
    // Only the file and no temporary is left.
    EXPECT_EQ(folderEntries(),
              QStringList{QString::fromStdString(address.namespace_hex() + ".bin")});
    // Qt keeps permissions as one hex digit per class, with group and other in the low two. The
    // mask 0x0077 therefore requires that neither has any access, as 0700 does.
    EXPECT_EQ(QFile::permissions(vault.folder()) & 0x0077, 0);
}

TEST_F(VaultTest, JsonOmitsEmptyAndUnsetFields) {
    CredentialSet set = CredentialSet::single(credential("c1", "local.device", "This device"),
                                              address, 100);
    // Compares the whole text, so member order counts too. An empty public object is still written
    // as {}, while secret, delegation and the unset times and count are left out.
    EXPECT_EQ(toJsonText(set.toJson()),
              "{\"schema\":3,\"systemAddress\":\"" + address.key() +
                  "\",\"primaryId\":\"c1\",\"createdAt\":100,\"updatedAt\":100,\"credentials\":"
                  "[{\"id\":\"c1\",\"routeId\":\"local.device\",\"label\":\"This device\","
                  "\"public\":{},\"enrolledAt\":1700000000000}]}");
    // The delegation bytes 1, 2, 3 appear as the base64 text AQID.
    const std::string full = toJsonText(sampleSet().toJson());
    EXPECT_NE(full.find("\"secret\":{\"rootSeedEnvelope\":\"VEVNMQ==\"},\"delegation\":\"AQID\","
                        "\"enrolledAt\":1700000000000,\"revokedAt\":5,\"lastUnlockAt\":6,"
                        "\"rotationCount\":2"),
              std::string::npos)
        << full;
}

// Separates two kinds of rejection in fromJson: a wrong schema or address gives none, while a
// wrongly typed value throws FormatError. Between them lie the gaps it tolerates.
TEST_F(VaultTest, ReadingRules) {
    const Json base = sampleSet().toJson();
    // Not a set: none without an exception.
    for (auto mutate : std::vector<std::function<void(Json&)>>{
             [](Json& j) { j["schema"] = 2; }, [](Json& j) { j.erase("schema"); },
             [](Json& j) { j["schema"] = "3"; }, [](Json& j) { j["systemAddress"] = "nope"; }}) {
        // Each mutation works on its own copy, so a rejection can come only from that one change.
        Json j = base;
        mutate(j);
        EXPECT_FALSE(CredentialSet::fromJson(j).has_value()) << j.dump();
    }
    // Lenient fields.
    Json lenient = base;
    lenient.erase("primaryId");
    // A fractional time is accepted and cut to its whole part, so 100.9 reads as 100 and not 101.
    lenient["createdAt"] = 100.9;
    lenient["credentials"][0].erase("id");
    lenient["credentials"][0]["secret"] = nullptr;
    auto read = CredentialSet::fromJson(lenient);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->primaryId, "");
    EXPECT_EQ(read->createdAt, 100);
    // A missing id is replaced by a generated one; 36 characters is the length of a UUID written
    // with hyphens.
    EXPECT_EQ(read->credentials[0].id.size(), 36u);
    // A value of the wrong type is a decode failure.
    for (auto mutate : std::vector<std::function<void(Json&)>>{
             [](Json& j) { j["credentials"] = Json::object(); },
             [](Json& j) { j["credentials"][0]["label"] = 5; },
             [](Json& j) { j["credentials"][0]["public"] = "x"; },
             [](Json& j) { j["credentials"][0]["enrolledAt"] = "x"; },
             [](Json& j) { j["createdAt"] = 0x1p63; },  // no int64_t holds it
             [](Json& j) { j["updatedAt"] = nullptr; }}) {
        Json j = base;
        mutate(j);
        EXPECT_THROW((void)CredentialSet::fromJson(j), FormatError) << j.dump();
    }
}

// Each damaged file is tried twice: through decode() for the exact error, then through read(),
// which must log, return none and move the file aside.
TEST_F(VaultTest, DecodeTable) {
    runTask(vault.putCredentialSet(sampleSet()));  // creates the master key
    const QByteArray good = fileBytes(vault.fileFor(address));

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;  // of decode(); empty: only read() giving none is checked
    };
    QByteArray tampered = good;
    // The ciphertext starts at offset 16, after 4 magic and 12 nonce bytes, so index 20 is its
    // fifth byte. Length and magic stay valid and only the tag check can notice the flipped bit.
    tampered[20] = static_cast<char>(tampered[20] ^ 0x01);
    // Joins magic and nonce directly to the tag, giving 16 + 16 = 32 bytes. That is exactly the
    // minimum size, so it passes the length check, but the tag belongs to a different ciphertext.
    QByteArray emptyCiphertext = good.left(16) + good.right(16);
    const Case cases[] = {
        {"31 bytes", good.left(31), "blob too short"},
        {"32 bytes, right magic", good.left(32), ""},
        {"empty ciphertext", emptyCiphertext, ""},
        {"bad magic", QByteArray("WCV2") + good.mid(4), "bad magic \"WCV2\""},
        {"tampered ciphertext", tampered, "message authentication failed"},
    };
    for (const auto& c : cases) {
        const auto bytes = base::Bytes(c.bytes.begin(), c.bytes.end());
        if (*c.message != '\0') {
            try {
                (void)runTask(vault.decode(bytes));
                // ADD_FAILURE records the problem and lets the remaining cases run, where FAIL
                // would leave the test.
                ADD_FAILURE() << c.name;
            } catch (const CredentialVaultException& e) {
                EXPECT_EQ(e.message(), c.message) << c.name;
            }
        }
        // The previous case's file has been renamed away by now, so every case starts with this
        // path free.
        writeFile(vault.fileFor(address), c.bytes);
        testing::CapturedLines lines;
        EXPECT_FALSE(runTask(vault.read(address)).has_value()) << c.name;
        EXPECT_TRUE(lines.anyStartsWith("[CredentialVault] decode failed for ")) << c.name;
        // Set aside, never left to be overwritten by the next write.
        EXPECT_FALSE(vault.exists(address)) << c.name;
        // The name of a file set aside ends in the clock's milliseconds. Without this step two
        // cases would ask for the same name and the count after the loop would not reach five.
        clock.advance(1);
    }
    EXPECT_EQ(folderEntries().size(), std::size(cases));
    for (const QString& name : folderEntries()) EXPECT_TRUE(name.contains(".bin.damaged-"));
}

TEST_F(VaultTest, ForeignSchemaIsSetAsideToo) {
    Json json = sampleSet().toJson();
    // The change is made before sealing, so the file decrypts correctly and it is the schema check
    // that rejects it.
    json["schema"] = 2;
    const std::string text = json.dump();
    // encode() also creates the master key here, as nothing has been stored yet; read() then finds
    // the same key.
    base::Bytes sealed = runTask(vault.encode(base::as_bytes(text)));
    writeFile(vault.fileFor(address), QByteArray(reinterpret_cast<const char*>(sealed.data()),
                                                 static_cast<qsizetype>(sealed.size())));
    EXPECT_FALSE(runTask(vault.read(address)).has_value());
    EXPECT_FALSE(vault.exists(address));
    EXPECT_EQ(folderEntries().size(), 1);
}

// Set, key and clock are the same for both writes, so differing files point to the nonce.
// Repeating a ChaCha20-Poly1305 nonce under one key would reveal the XOR of the two plaintexts and
// make forgery possible.
TEST_F(VaultTest, FreshNonceEveryWrite) {
    runTask(vault.putCredentialSet(sampleSet()));
    const QByteArray first = fileBytes(vault.fileFor(address));
    runTask(vault.putCredentialSet(sampleSet()));
    const QByteArray second = fileBytes(vault.fileFor(address));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.left(4), "WCV1");
    EXPECT_EQ(runTask(vault.read(address)), sampleSet());
}

TEST_F(VaultTest, LostMasterKeyIsNeverReplacedWhileItsFilesExist) {
    runTask(vault.putCredentialSet(sampleSet()));
    // Deletes the key behind the vault's back while the file it sealed remains.
    runTask(secure.remove("vault.master.v1"));
    testing::CapturedLines lines;
    // Cannot be opened now, but the file is not damaged: it stays where it is.
    EXPECT_FALSE(runTask(vault.read(address)).has_value());
    EXPECT_TRUE(vault.exists(address));
    try {
        // Writing needs the key, so this reaches the creation path. A fresh key would leave the
        // existing file impossible to open, which is why the write must fail even though it
        // targets that very file.
        runTask(vault.putCredentialSet(sampleSet()));
        FAIL() << "a new master key was created";
    } catch (const CredentialVaultException& e) {
        EXPECT_NE(e.message().find("refusing to create a new one"), std::string::npos);
    }
    EXPECT_FALSE(secure.items().contains("vault.master.v1"));

    // With no sealed file left a key is made.
    runTask(vault.remove(address));
    runTask(vault.putCredentialSet(sampleSet()));
    EXPECT_TRUE(secure.items().contains("vault.master.v1"));
}

TEST_F(VaultTest, MasterKeyFailures) {
    // Valid base64 but of 31 bytes, one short of a master key, so the length check is what fails.
    runTask(secure.write("vault.master.v1", base64Encode(base::Bytes(31, 1))));
    try {
        (void)runTask(vault.readMasterKey());
        FAIL();
    } catch (const CredentialVaultException& e) {
        EXPECT_EQ(e.message(), "stored master key is unreadable");
    }
    secure.setUnreadable("vault.master.v1", true);
    try {
        (void)runTask(vault.masterKeyOrCreate());
        FAIL();
    } catch (const SecureStorageError&) {
    }
    // Present but unreadable is never replaced.
    EXPECT_EQ(secure.items().at("vault.master.v1").value, base64Encode(base::Bytes(31, 1)));

    testing::TestSecureStorage noKey;
    KeyStorage noKeyStorage(noKey);
    CredentialVault decoder(noKeyStorage, dir.path() + "/other", secureRandom(), clock);
    // 40 bytes split into 4 magic, 12 nonce, 8 ciphertext and 16 tag. Size and magic pass, so
    // decode() gets as far as looking for the key.
    base::Bytes file(40, 0);
    std::copy_n("WCV1", 4, file.begin());
    try {
        (void)runTask(decoder.decode(file));
        FAIL();
    } catch (const CredentialVaultException& e) {
        EXPECT_EQ(e.message(), "master key missing");
    }
    EXPECT_TRUE(noKey.items().empty());  // the decoder never creates a key
}

// A QCoro::Task starts running when it is called, so the second write begins before the first is
// waited for. Had each made its own key, only one could remain in storage and the other's file
// would no longer open; reading both sets back rules that out.
TEST_F(VaultTest, ConcurrentFirstWritesShareOneMasterKey) {
    QCoro::Task<void> a = vault.putCredentialSet(sampleSet());
    CredentialSet other = sampleSet();
    other.systemAddress = addressOf(0x20);
    QCoro::Task<void> b = vault.putCredentialSet(other);
    runTask(std::move(a));
    runTask(std::move(b));
    EXPECT_EQ(runTask(vault.read(address)), sampleSet());
    EXPECT_EQ(runTask(vault.read(addressOf(0x20))), other);
}

TEST(CredentialSetTest, WithCredentialMatchingRules) {
    const auto address = addressOf(0x30);
    CredentialSet set =
        CredentialSet::single(credential("d1", "local.device", "This device"), address, 1);

    // "local.device" matches by label.
    auto sameLabel = credential("d2", "local.device", "This device");
    // withCredential returns a new set and leaves the original alone, which is why set can be the
    // starting point again below.
    CredentialSet replaced = set.withCredential(sameLabel, false, 2);
    ASSERT_EQ(replaced.credentials.size(), 1u);
    EXPECT_EQ(replaced.credentials[0].id, "d2");
    EXPECT_EQ(replaced.primaryId, "d1");  // not asked to become primary
    EXPECT_EQ(replaced.updatedAt, 2);
    EXPECT_EQ(replaced.createdAt, 1);

    // Passkeys match by credentialIdB64Url, whatever their ids.
    auto pk1 = credential("p1", "passkey", "Passkey");
    pk1.publicFields = {{"credentialIdB64Url", "AAA"}};
    auto pk2 = credential("p2", "passkey", "Passkey (x)");
    pk2.publicFields = {{"credentialIdB64Url", "AAA"}};
    auto pk3 = credential("p1", "passkey", "Passkey");
    pk3.publicFields = {{"credentialIdB64Url", "BBB"}};
    CredentialSet two = set.withCredential(pk1, false, 3);
    ASSERT_EQ(two.credentials.size(), 2u);
    // pk2 has another id and label than pk1 but the same AAA, so it takes pk1's place at index 1
    // and the size stays 2. Passing true also moves the primary to p2.
    CredentialSet same = two.withCredential(pk2, true, 4);
    ASSERT_EQ(same.credentials.size(), 2u);
    EXPECT_EQ(same.credentials[1].label, "Passkey (x)");
    EXPECT_EQ(same.primaryId, "p2");
    // Both carry an id text and they differ: no match even though the ids are equal.
    EXPECT_EQ(two.withCredential(pk3, false, 5).credentials.size(), 3u);

    // An empty primary is taken by the new credential.
    CredentialSet noPrimary = set;
    noPrimary.primaryId.clear();
    EXPECT_EQ(noPrimary.withCredential(pk1, false, 6).primaryId, "p1");
}

}  // namespace
}  // namespace tambrel::keys
