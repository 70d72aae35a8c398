// The contract every SecureStorage backend keeps, run against the in-memory fake and against
// the desktop Secret Service in a private keyring session that the test starts itself.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

// Qt's "signals" keyword macro clashes with a struct field of the GLib headers.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <memory>

#include "core/secure_storage/memory_secure_storage.h"
#include "core/secure_storage/private_keyring_session.h"
#include "core/secure_storage/secret_service_storage.h"
#include "testing/run_task.h"

namespace tambrel {
namespace {

using testing::runTask;

using testing::PrivateKeyringSession;

// libsecret and GDBus keep one connection to the session bus per process, and a connection to a
// bus that went away is not replaced. So one session serves the whole test program: it starts
// on first use and stops when the program ends. Cases that need another bus (none, or a locked
// keyring) run in a child process of this program.
class SharedKeyring : public ::testing::Environment {
public:
    // Empty when the session runs, else why it could not start.
    static QString ensureStarted() {
        // The flag is set before the start is tried, so a failed start is not repeated: later
        // callers get the stored failure text and skip with the same reason.
        if (!s_started) {
            s_started = true;
            s_session = std::make_unique<PrivateKeyringSession>();
            s_failure = s_session->start();
        }
        return s_failure;
    }
    // Valid only between a call of ensureStarted() and TearDown(); outside that span the pointer
    // is null.
    static PrivateKeyringSession& session() { return *s_session; }

    // The session is null when no test asked for the keyring, for instance when a filter picks
    // only the in-memory tests.
    void TearDown() override {
        if (s_session) s_session->stop();
        s_session.reset();
    }

private:
    // Static, because fixtures reach this state through the class and have no pointer to the
    // registered environment object.
    static inline bool s_started = false;
    static inline QString s_failure;
    static inline std::unique_ptr<PrivateKeyringSession> s_session;
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The constant exists
// only to make the registration run during static initialization, before the tests start.
[[maybe_unused]] const auto* const kSharedKeyring =
    ::testing::AddGlobalTestEnvironment(new SharedKeyring);

// Removes every key, so that each test starts from an empty store.
void clearAll(SecureStorage& storage) {
    // The list of keys is fetched once, before the first removal, so removing entries does not
    // disturb the loop.
    for (const auto& key : runTask(storage.keysWithPrefix(""))) runTask(storage.remove(key));
}

// ---- Backends -----------------------------------------------------------------------------

struct MemoryBackend {
    // An empty text means ready, the same convention as ensureStarted(), so the in-memory runs are
    // not skipped.
    static QString start() { return {}; }
    static std::unique_ptr<SecureStorage> make() { return std::make_unique<MemorySecureStorage>(); }
};

// Each make() gives a new handle on the one shared session, so values left by an earlier test are
// still there. That is why the fixture clears the store before each test.
struct KeyringBackend {
    static QString start() { return SharedKeyring::ensureStarted(); }
    static std::unique_ptr<SecureStorage> make() {
        return std::make_unique<SecretServiceStorage>(20000);
    }
};

// Runs each contract test once per backend. A backend supplies two static functions: start(),
// which returns an empty text or a reason to skip, and make(), which builds the storage.
template <typename Backend>
class SecureStorageContract : public ::testing::Test {
protected:
    void SetUp() override {
        // The start has to come before make(): the first connection a process makes to the session
        // bus is the one it keeps.
        const QString failure = Backend::start();
        if (!failure.isEmpty()) {
            // A skip in SetUp() also keeps the test body from running, so no test sees the null
            // storage pointer.
            GTEST_SKIP() << "no private keyring session: " << failure.toStdString();
        }
        storage = Backend::make();
        clearAll(*storage);
    }

    std::unique_ptr<SecureStorage> storage;
};

using Backends = ::testing::Types<MemoryBackend, KeyringBackend>;
// Gives the typed suites readable names, such as SecureStorageContract/Memory in place of
// SecureStorageContract/0. Every type other than MemoryBackend is labelled SecretService, so a
// third backend needs its own branch.
class BackendNames {
public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, MemoryBackend> ? "Memory" : "SecretService";
    }
};
TYPED_TEST_SUITE(SecureStorageContract, Backends, BackendNames);

// All values are written before the first is read, so a backend that mixed up its keys would
// return the wrong text. The cases cover an empty value, multi-byte UTF-8 and a value of 65536
// characters.
TYPED_TEST(SecureStorageContract, RoundTripsValues) {
    struct Case {
        const char* key;
        std::string value;
    };
    const Case cases[] = {
        {"willow.kp.00ff", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
        {"empty", ""},
        {"unicode", "K\xC3\xA4se \xF0\x9F\x94\x91"},
        {"long", std::string(64 * 1024, 'x')},
    };
    // The this-> is required: the fixture is a template base class here, and its members are not
    // found by plain name.
    for (const auto& c : cases) runTask(this->storage->write(c.key, c.value));
    for (const auto& c : cases) {
        auto read = runTask(this->storage->read(c.key));
        // Stops before the dereference below. It also tells a stored empty value, which must come
        // back as an engaged optional, from an absent key.
        ASSERT_TRUE(read.has_value()) << c.key;
        EXPECT_EQ(*read, c.value) << c.key;
    }
}

// A missing key is an ordinary answer: nullopt from read() and accessOf(), false from contains().
// The remove() has no expectation of its own, but an exception from it would fail the test.
TYPED_TEST(SecureStorageContract, AbsentKeysAreNotErrors) {
    EXPECT_EQ(runTask(this->storage->read("missing")), std::nullopt);
    EXPECT_FALSE(runTask(this->storage->contains("missing")));
    EXPECT_EQ(runTask(this->storage->accessOf("missing")), std::nullopt);
    runTask(this->storage->remove("missing"));
}

TYPED_TEST(SecureStorageContract, OverwriteAndRemove) {
    runTask(this->storage->write("vault.master.v1", "first"));
    runTask(this->storage->write("vault.master.v1", "second"));
    EXPECT_EQ(runTask(this->storage->read("vault.master.v1")), "second");
    EXPECT_TRUE(runTask(this->storage->contains("vault.master.v1")));
    // The exact list shows that the second write replaced the first: an added duplicate would make
    // it two entries long.
    EXPECT_EQ(runTask(this->storage->keysWithPrefix("vault.")),
              std::vector<std::string>{"vault.master.v1"});

    runTask(this->storage->remove("vault.master.v1"));
    EXPECT_FALSE(runTask(this->storage->contains("vault.master.v1")));
    // After removal neither the second value nor the overwritten first one may come back.
    EXPECT_EQ(runTask(this->storage->read("vault.master.v1")), std::nullopt);
}

// The keys are written out of order so that the sorting is really tested. The prefix ends in a
// dot, which leaves out "willow.kpx", while the key equal to the whole prefix counts as a match.
TYPED_TEST(SecureStorageContract, ListsKeysByPrefixSorted) {
    for (const char* key :
         {"willow.kp.bb", "willow.kp.aa", "willow.kpx", "vault.master.v1", "willow.kp."}) {
        runTask(this->storage->write(key, "v"));
    }
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(runTask(this->storage->keysWithPrefix("willow.kp.")),
              (std::vector<std::string>{"willow.kp.", "willow.kp.aa", "willow.kp.bb"}));
    EXPECT_EQ(runTask(this->storage->keysWithPrefix("nothing")), std::vector<std::string>{});
    // The empty prefix matches all five keys written above. The count relies on the store having
    // been cleared in SetUp().
    EXPECT_EQ(runTask(this->storage->keysWithPrefix("")).size(), 5u);
}

TYPED_TEST(SecureStorageContract, KeepsAccessClassPerKeyAndReplacesItOnRewrite) {
    // The three values are chosen so that both fields matter: device and vault differ only in the
    // class, synced and vault only in the flag. A backend that dropped either field would fail
    // below.
    const SecureAccess device{SecureAccessClass::AfterFirstUnlock, false};
    const SecureAccess synced{SecureAccessClass::AfterFirstUnlockThisDevice, true};
    const SecureAccess vault{SecureAccessClass::AfterFirstUnlockThisDevice, false};
    runTask(this->storage->write("a", "1", device));
    runTask(this->storage->write("b", "2", vault));
    EXPECT_EQ(runTask(this->storage->accessOf("a")), device);
    EXPECT_EQ(runTask(this->storage->accessOf("b")), vault);

    // One key holds one value whatever options it was written with.
    runTask(this->storage->write("a", "3", synced));
    EXPECT_EQ(runTask(this->storage->accessOf("a")), synced);
    EXPECT_EQ(runTask(this->storage->read("a")), "3");
    EXPECT_EQ(runTask(this->storage->keysWithPrefix("a")), std::vector<std::string>{"a"});
    // One removal must be enough after a rewrite with other options; an item left over from the
    // first write would still be found by contains().
    runTask(this->storage->remove("a"));
    EXPECT_FALSE(runTask(this->storage->contains("a")));
}

// ---- The real keyring beyond the contract --------------------------------------------------

class SecretServiceSession : public ::testing::Test {
protected:
    void SetUp() override {
        const QString failure = SharedKeyring::ensureStarted();
        if (!failure.isEmpty()) {
            GTEST_SKIP() << "no private keyring session: " << failure.toStdString();
        }
        // This handle serves only to clear the store; the tests open their own.
        SecretServiceStorage storage(20000);
        clearAll(storage);
    }
};

// Writes a recognizable value, proves through a second handle that it was stored, then searches
// the bytes of each file under the session's home directory for it.
TEST_F(SecretServiceSession, SecretNeverReachesAPlainFile) {
    const std::string secret = "tambrel-plaintext-probe-5f1c9a";
    {
        SecretServiceStorage storage(20000);
        runTask(storage.write("vault.master.v1", secret,
                              {SecureAccessClass::AfterFirstUnlockThisDevice, false}));
        // A second handle sees what the first stored: the keyring holds it, not our object.
        SecretServiceStorage other(20000);
        EXPECT_EQ(runTask(other.read("vault.master.v1")), secret);
    }
    // QDir::Hidden is needed because a default listing leaves out dot files and dot directories,
    // and keyring data may lie below one.
    QDirIterator it(SharedKeyring::session().home(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // Counted because the loop would also pass over an empty directory, which would prove nothing.
    int files = 0;
    while (it.hasNext()) {
        QFile file(it.next());
        // A file that can't be opened ends the test, since its content could not be checked.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        EXPECT_FALSE(file.readAll().contains(QByteArray::fromStdString(secret)))
            << file.fileName().toStdString();
        ++files;
    }
    EXPECT_GT(files, 0);  // the login keyring file exists, and it is encrypted
}

// ---- The fake's failure controls, which other modules' tests rely on ------------------------

TEST(MemorySecureStorage, ReadingTwiceGivesTheValueBothTimes) {
    MemorySecureStorage storage;
    runTask(storage.write("k", "secret"));
    EXPECT_EQ(runTask(storage.read("k")), std::optional<std::string>("secret"));
    EXPECT_EQ(runTask(storage.read("k")), std::optional<std::string>("secret"));
    // The write above named no access, so the key reports a default-constructed SecureAccess.
    EXPECT_EQ(runTask(storage.accessOf("k")), std::optional<SecureAccess>(SecureAccess{}));
}

TEST(MemorySecureStorage, UnavailableStoreFailsEveryOperationWithTheNamedError) {
    MemorySecureStorage storage;
    // Stored while the store still works, so that the end of the test can show what survived the
    // outage.
    runTask(storage.write("k", "v"));
    storage.setAvailable(false);
    EXPECT_THROW(runTask(storage.read("k")), SecureStorageUnavailableError);
    EXPECT_THROW(runTask(storage.write("k", "w")), SecureStorageUnavailableError);
    EXPECT_THROW(runTask(storage.remove("k")), SecureStorageUnavailableError);
    EXPECT_THROW(runTask(storage.contains("k")), SecureStorageUnavailableError);
    EXPECT_THROW(runTask(storage.keysWithPrefix("")), SecureStorageUnavailableError);
    storage.setAvailable(true);
    // The original value is back: neither the failed write of "w" nor the failed remove() changed
    // anything.
    EXPECT_EQ(runTask(storage.read("k")), "v");
}

TEST(MemorySecureStorage, UnreadableKeyStillCountsAsPresent) {
    MemorySecureStorage storage;
    runTask(storage.write("vault.master.v1", "key"));
    // Affects reading this one key. Its presence must still be reported, so that a caller can tell
    // a damaged entry from a missing one.
    storage.setUnreadable("vault.master.v1", true);
    EXPECT_THROW(runTask(storage.read("vault.master.v1")), SecureStorageError);
    EXPECT_TRUE(runTask(storage.contains("vault.master.v1")));
    storage.setReadOnly(true);
    EXPECT_THROW(runTask(storage.write("vault.master.v1", "other")), SecureStorageError);
    // Looks at the stored items directly, because read() would throw for this key. The refused
    // write must have left the old value.
    EXPECT_EQ(storage.items().at("vault.master.v1").value, "key");
}

// A key known to be stored may be reported as present, but an unknown one must raise the locked
// error: while locked, the store can't rule out that it exists.
TEST(MemorySecureStorage, LockedStoreFindsStoredKeysButNeverAnswersAbsent) {
    MemorySecureStorage storage;
    runTask(storage.write("willow.kp.aa", "blob"));
    storage.setLocked(true);
    EXPECT_TRUE(runTask(storage.contains("willow.kp.aa")));
    EXPECT_THROW(runTask(storage.contains("willow.kp.bb")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.read("willow.kp.aa")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.write("willow.kp.bb", "other")), KeyringLockedError);
    // Still one item, so the refused write left no trace.
    EXPECT_EQ(storage.items().size(), 1u);
}

// A locked keyring's prompt takes the keyboard each time it shows: refused once, no call shows it
// again (every one fails at once with the locked error) until the person asks to unlock.
TEST(MemorySecureStorage, ARefusedUnlockIsNotAskedAgainUntilThePersonAsks) {
    // The request count follows the prompts: the first unlock() makes it 1, and the calls after it
    // leave it there, a second plain unlock() included. Only UnlockAsk::ByPerson raises it to 2,
    // and the read after that refusal adds nothing.
    MemorySecureStorage storage;
    runTask(storage.write("willow.kp.aa", "blob"));
    storage.setLocked(true);
    EXPECT_THROW(runTask(storage.unlock()), KeyringLockedError);
    EXPECT_EQ(storage.unlockRequestCount(), 1);
    EXPECT_THROW(runTask(storage.read("willow.kp.aa")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.write("willow.kp.bb", "other")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.keysWithPrefix("")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.contains("willow.kp.bb")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.unlock()), KeyringLockedError);
    EXPECT_TRUE(runTask(storage.contains("willow.kp.aa")));
    EXPECT_EQ(storage.unlockRequestCount(), 1);

    EXPECT_THROW(runTask(storage.unlock(UnlockAsk::ByPerson)), KeyringLockedError);
    EXPECT_EQ(storage.unlockRequestCount(), 2);
    EXPECT_THROW(runTask(storage.read("willow.kp.aa")), KeyringLockedError);
    EXPECT_EQ(storage.unlockRequestCount(), 2);
}

TEST(MemorySecureStorage, AnAnsweredPromptOpensTheStoreForTheCallThatAsked) {
    MemorySecureStorage storage;
    runTask(storage.write("willow.kp.aa", "blob"));
    // The second argument makes the prompt succeed. No unlock() is called here: read() itself
    // raises the one request and then returns the value.
    storage.setLocked(true, true);
    EXPECT_EQ(runTask(storage.read("willow.kp.aa")), "blob");
    EXPECT_FALSE(storage.isLocked());
    EXPECT_EQ(storage.unlockRequestCount(), 1);
}

// Puts the store into each of four states and checks whether a notice results, how it starts and
// whether it is marked as locked.
TEST(KeyringNoticeAtStart, SaysOnceWhatIsWrongAndWhatToDo) {
    enum class Store { Open, LockedAnswered, LockedUnanswered, Missing };
    struct Case {
        Store store;
        std::optional<QString> lead;  // how the notice starts, none for no notice
    };
    const Case cases[] = {
        {Store::Open, std::nullopt},
        {Store::LockedAnswered, std::nullopt},
        {Store::LockedUnanswered, QStringLiteral("The system keyring is locked")},
        {Store::Missing, QStringLiteral("No system keyring is running")},
    };
    for (const Case& c : cases) {
        MemorySecureStorage storage;
        if (c.store == Store::LockedAnswered) storage.setLocked(true, true);
        if (c.store == Store::LockedUnanswered) storage.setLocked(true, false);
        if (c.store == Store::Missing) storage.setAvailable(false);
        const std::optional<KeyringNotice> notice = runTask(keyringNoticeAtStart(storage));
        // Must hold before the body below, which dereferences the expected lead. The number
        // printed on failure is the position in Store, so 2 means LockedUnanswered.
        ASSERT_EQ(notice.has_value(), c.lead.has_value()) << static_cast<int>(c.store);
        if (notice) {
            const QString& said = notice->reason;
            EXPECT_TRUE(said.startsWith(*c.lead)) << said.toStdString();
            EXPECT_TRUE(said.contains("Your data is safe")) << said.toStdString();
            EXPECT_TRUE(said.contains("then try again")) << said.toStdString();
            // The flag separates the two notices: true for a locked keyring, false for a missing
            // one.
            EXPECT_EQ(notice->locked, c.store == Store::LockedUnanswered);
        }
        if (c.store == Store::LockedAnswered) {
            // No notice was given because the start check itself got the store unlocked, not
            // because it overlooked the lock.
            EXPECT_FALSE(storage.isLocked());
        }
    }
}

TEST(SecureAccessClass, TextFormsRoundTrip) {
    for (auto c :
         {SecureAccessClass::AfterFirstUnlock, SecureAccessClass::AfterFirstUnlockThisDevice}) {
        EXPECT_EQ(secureAccessClassFromText(toText(c)), c);
    }
    // Unknown text gives no class at all; it is not mapped to a default.
    EXPECT_EQ(secureAccessClassFromText("whenUnlocked"), std::nullopt);
}

// ---- No keyring reachable, or a locked one -------------------------------------------------

constexpr const char* kChildVariable = "TAMBREL_SECRET_SERVICE_CHILD";

// Needs an environment without a bus from the very start of the process, so a normal run skips it
// and runChild() starts it.
TEST(SecretServiceChild, NoSessionBusGivesUnavailable) {
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "runs only as the child of SecretServiceStorage.NoKeyring*";
    }
    SecretServiceStorage storage(20000);
    EXPECT_THROW(runTask(storage.read("k")), SecureStorageUnavailableError);
    EXPECT_THROW(runTask(storage.write("k", "v")), SecureStorageUnavailableError);
    EXPECT_THROW(runTask(storage.keysWithPrefix("")), SecureStorageUnavailableError);
    EXPECT_THROW(runTask(storage.unlock()), SecureStorageUnavailableError);
    // Written as try and catch, since EXPECT_THROW would not give access to the reason and detail
    // of the exception.
    try {
        runTask(storage.contains("k"));
        ADD_FAILURE() << "contains() succeeded without a keyring";
    } catch (const SecureStorageUnavailableError& e) {
        // A sentence for a person, with what to do; the bus's own words stay in the log.
        EXPECT_TRUE(e.reason().contains("No system keyring is running")) << e.what();
        EXPECT_TRUE(e.reason().contains("try again")) << e.what();
        // Checked before the next line because every string contains the empty one: an empty
        // detail would make that check fail with a misleading message.
        EXPECT_FALSE(e.detail().empty());
        EXPECT_FALSE(e.reason().contains(QString::fromStdString(e.detail()))) << e.what();
        EXPECT_FALSE(e.reason().contains("DBus")) << e.what();
    }
}

// Locks every collection of the session, which would break the other keyring tests if they shared
// it. In a child process, ensureStarted() starts a session of its own.
TEST(SecretServiceChild, LockedKeyringIsUnavailableNotEmpty) {
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "runs only as the child of SecretServiceStorage.LockedKeyring*";
    }
    const QString failure = SharedKeyring::ensureStarted();
    // The parent test searches the child's output for the words "no private keyring session" to
    // skip as well, so both texts must change together.
    if (!failure.isEmpty()) GTEST_SKIP() << "no private keyring session: " << failure.toStdString();
    SecretServiceStorage storage(20000);
    // Written before locking, so that there is one key known to be stored and "willow.kp.bb" can
    // stand for one that isn't.
    runTask(storage.write("willow.kp.aa", "blob"));

    GError* error = nullptr;
    // The flag loads the collections along with the service; without it the list fetched below
    // would be null and nothing would be locked.
    SecretService* service =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr) << (error ? error->message : "");
    GList* collections = secret_service_get_collections(service);
    secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    // The caller owns both the list and a reference to each collection, so both are released here.
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    // Comes after the releases because a failed ASSERT returns at once. The message is evaluated
    // only on failure, when error is not null.
    ASSERT_EQ(error, nullptr) << error->message;

    // Nobody can answer the unlock prompt here: the read must fail with the named error rather
    // than report the key as absent.
    EXPECT_THROW(runTask(storage.read("willow.kp.aa")), KeyringLockedError);
    EXPECT_TRUE(runTask(storage.contains("willow.kp.aa")));
    // No answer of a locked keyring says "nothing stored": that answer is what would have a
    // fresh key minted over the one locked away.
    EXPECT_THROW(runTask(storage.contains("willow.kp.bb")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.read("willow.kp.bb")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.keysWithPrefix("willow.kp.")), KeyringLockedError);
    EXPECT_THROW(runTask(storage.unlock()), KeyringLockedError);
    const auto notice = runTask(keyringNoticeAtStart(storage));
    ASSERT_TRUE(notice.has_value());
    EXPECT_TRUE(notice->reason.startsWith("The system keyring is locked"))
        << notice->reason.toStdString();
    EXPECT_TRUE(notice->locked);
    // Asked by the person, the keyring is asked again (and, with nobody to answer here, stays
    // locked).
    const auto again = runTask(keyringNoticeAfterUnlockAsked(storage));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->locked);
}

// An exit code of -1 means that the child did not start or did not finish in time.
struct ChildRun {
    int exitCode = -1;
    QString output;
};

// Runs one SecretServiceChild test in a fresh process of this program.
ChildRun runChild(const QString& test, QProcessEnvironment env) {
    // The environment was passed by value, so the marker reaches the child only and the parent's
    // own child tests stay skipped.
    env.insert(kChildVariable, "1");
    QProcess child;
    child.setProcessEnvironment(env);
    // Error output is merged in, so a failure report in the parent shows everything the child
    // printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SecretServiceChild." + test});
    ChildRun run;
    // Waits up to 90 seconds. After kill() the second wait lets the process end before the
    // QProcess object is destroyed.
    if (!child.waitForFinished(90000)) {
        child.kill();
        child.waitForFinished();
        run.output = "child did not finish";
        return run;
    }
    run.exitCode = child.exitCode();
    run.output = QString::fromUtf8(child.readAll());
    return run;
}

// Points the bus address at a socket path that doesn't exist and the home and data directories at
// an empty temporary one, so a fallback file written to them would be noticed.
TEST(SecretServiceStorage, NoKeyringReachableIsANamedErrorNotAFallback) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.path() + "/no-bus-here");
    env.insert("HOME", dir.path());
    env.insert("XDG_DATA_HOME", dir.path() + "/data");
    env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
    env.remove("DISPLAY");
    const ChildRun run = runChild("NoSessionBusGivesUnavailable", env);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // The exit code is not enough: a child whose test was skipped, or whose filter matched
    // nothing, also exits with 0, but reports 0 tests passed.
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
    // Nothing was written anywhere in place of the missing keyring.
    EXPECT_TRUE(QDir(dir.path())
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                    .isEmpty());
}

TEST(SecretServiceStorage, LockedKeyringIsANamedError) {
    const ChildRun run =
        runChild("LockedKeyringIsUnavailableNotEmpty", QProcessEnvironment::systemEnvironment());
    // Has to come before the checks below: a skipped child would fail the one for a passed test,
    // although the machine merely lacks a keyring session.
    if (run.output.contains("no private keyring session")) {
        GTEST_SKIP() << run.output.toStdString();
    }
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

}  // namespace
}  // namespace tambrel
