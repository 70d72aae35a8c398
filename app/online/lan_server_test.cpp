/*
 * Drives the LAN server's notifier through starts, stops, renames and health checks, and checks
 * the folder move and the choice of name on their own. Most state tests queue answers in a fake
 * backend, open a container over stored preferences, run one notifier call to its end, and then
 * compare three things: the state, the stored switch and the calls the backend counted. One test
 * leaves the backend out and so runs the library on a real port. The fixture has to be opened
 * before the notifier or the state is asked for, since opening is what makes the container.
 */
#include "online/lan_server.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "bridge/native_errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "testing/canned_http_server.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::online {
namespace {

using tambrel::testing::runTask;

// Whether a socket of this process listens on the TCP port. A port freed by our server can be given
// to another test's server at once, so "nothing answers there" cannot tell whose server stopped;
// the kernel's socket tables can.
bool listensInThisProcess(uint16_t port) {
    // The work takes two passes: collect the inodes of the sockets listening on the port, then see
    // whether a descriptor of this process points at one of them. The tables also list sockets of
    // other processes, so a matching port alone would prove nothing.
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // The columns are told apart by position only, so those before the inode, the tenth,
            // are read even where their values are not used.
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            // The kernel writes the port in hexadecimal after the last colon: 41420 stands there
            // as A1CC, hence base 16.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    std::error_code error;
    // With an error code given, a folder that cannot be opened yields an empty walk, and the
    // answer is then false.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        // A descriptor that cannot be read as a link gives an empty target, which fails the prefix
        // test below and is passed over.
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        // A socket's link reads like "socket:[12345]", 14 characters long: skipping 8 and taking
        // 14 - 9 = 5 leaves "12345", the inode as the tables write it.
        if (target.starts_with("socket:[") &&
            inodes.contains(target.substr(8, target.size() - 9))) {
            return true;
        }
    }
    return false;
}

// A library stand-in that answers starts from a list and counts the calls.
class FakeBackend final : public LanServerBackend {
public:
    QCoro::Task<void> ready() override { co_return; }
    QCoro::Task<LanServerInfo> start(LanServerStartArgs args) override {
        // Recorded before the answer is looked up, so a start that fails is counted too. Tests
        // that expect no further start rely on this, because their queue is empty by then.
        starts.push_back(args);
        // Thrown inside a coroutine, the exception reaches the caller when it awaits the task, not
        // at the call itself.
        if (answers.empty()) throw bridge::NativeCallException("address in use");
        LanServerInfo info = answers.front();
        answers.pop_front();
        co_return info;
    }
    QCoro::Task<void> stop() override {
        // The count and the hook come before the failure, so a refused stop is still counted and a
        // test can look at the stored switch at the moment the stop runs.
        ++stops;
        if (onStop) onStop();
        if (failStop) throw bridge::NativeCallException("stop refused");
        co_return;
    }
    std::optional<LanServerInfo> status() override { return std::nullopt; }
    QCoro::Task<std::vector<LanPeer>> browse(uint64_t) override { co_return {}; }

    // Each successful start takes one answer from the front; an empty queue makes the next start
    // fail with "address in use".
    std::deque<LanServerInfo> answers;
    std::vector<LanServerStartArgs> starts;
    int stops = 0;
    bool failStop = false;
    std::function<void()> onStop;
};

// Gives each test a container whose preferences and both store folders are its own, so a test
// moves and writes nothing in the user's real folders.
class LanServerState : public ::testing::Test {
protected:
    // Without a backend the provider is not overridden and the container builds its usual one over
    // the native library. Extra overrides let a test replace further providers, such as the
    // device's name.
    void open(const std::string& json, std::shared_ptr<LanServerBackend> backend = nullptr,
              std::vector<state::Override> overrides = {}) {
        // The preferences are opened first because the override below takes the store they hold at
        // that moment.
        preferences.open(json);
        overrides.push_back(preferenceStoreProvider.overrideWithValue(preferences.get()));
        overrides.push_back(
            lanStoreFolderProvider.overrideWithValue(folder.filePath("lan_lurren").toStdString()));
        overrides.push_back(legacyLanStoreFolderProvider.overrideWithValue(
            documents.filePath("lan_lurren").toStdString()));
        if (backend) overrides.push_back(lanServerBackendProvider.overrideWithValue(backend));
        container = std::make_unique<state::Container>(std::move(overrides));
    }
    void TearDown() override {
        // The container was given the preferences store, so it goes before the flush. A test may
        // call this itself between cases; the framework then calls it once more, and resetting an
        // empty pointer does nothing.
        container.reset();
        preferences.flush();
    }
    LanServerNotifier& lan() { return container->notifier(lanServerProvider); }
    LanServerNotifier::Value value() { return container->read(lanServerProvider); }
    std::optional<bool> stored() { return preferences->getBool(kLanServerEnabledKey); }
    bool answersHealth(uint16_t port) {
        // The probe keeps only a reference to the client, so the client stays in this scope until
        // the task has ended.
        auto http = makeHttpClient(*container);
        return runTask(probeOwnLanHealth(*http, port));
    }

    // Two separate folders, so that a move from the old place to the new one shows as a file gone
    // here and present there.
    QTemporaryDir folder;
    QTemporaryDir documents;
    testing::MemoryPreferences preferences;
    std::unique_ptr<state::Container> container;
};

// An absent switch counts as off: the state is data holding no server, not loading or an error,
// and waiting for it returns at once with none.
TEST_F(LanServerState, SwitchOffAtStartCallsNothing) {
    auto backend = std::make_shared<FakeBackend>();
    open("{}", backend);
    ASSERT_TRUE(value().hasData());
    EXPECT_FALSE(value().value().has_value());
    EXPECT_FALSE(runTask(lan().current()).has_value());
    EXPECT_TRUE(backend->starts.empty());
}

// Reading the state is what builds the notifier, and with the switch stored on that already begins
// a start; hence loading first and the answer only after waiting.
TEST_F(LanServerState, SwitchOnAtStartStartsTheServer) {
    auto backend = std::make_shared<FakeBackend>();
    backend->answers.push_back({41420, {"ws://192.168.1.7:41420/wtp"}, "ab", "Desk", {}});
    open(R"({"lan_server_enabled": true})", backend);
    EXPECT_TRUE(value().isLoading());
    auto info = runTask(lan().current());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->port, 41420);
    ASSERT_EQ(backend->starts.size(), 1u);
    // The request carries port 0 while the state shows 41420, so the port in the state can only
    // come from the backend's answer.
    EXPECT_EQ(backend->starts[0].port, 0);
    EXPECT_TRUE(backend->starts[0].advertise);
    EXPECT_EQ(backend->starts[0].storeDir, folder.filePath("lan_lurren").toStdString());
    EXPECT_EQ(value().value(), info);
}

// Makes the missing parent folders first, because opening a file for writing does not create them.
// A short write counts as a failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A missing file reads as empty, so comparing with the expected text fails for a lost file as well
// as for a changed one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A store an earlier version left among the person's documents moves into the data folder
// before the server starts, key and entries with it, and the server is started there.
TEST_F(LanServerState, AStoreLeftInDocumentsMovesIntoTheDataFolderAtStart) {
    const QString legacy = documents.filePath("lan_lurren");
    ASSERT_TRUE(writeFile(legacy + "/server_key", "key bytes"));
    // A file one folder deeper shows that the move takes the whole tree and not just the top
    // level.
    ASSERT_TRUE(writeFile(legacy + "/ns/entries.log", "entries"));
    auto backend = std::make_shared<FakeBackend>();
    backend->answers.push_back({41420, {"ws://192.168.1.7:41420/wtp"}, "ab", "Desk", {}});
    open(R"({"lan_server_enabled": true})", backend);
    ASSERT_TRUE(runTask(lan().current()).has_value());

    const QString moved = folder.filePath("lan_lurren");
    ASSERT_EQ(backend->starts.size(), 1u);
    EXPECT_EQ(backend->starts[0].storeDir, moved.toStdString());
    EXPECT_EQ(readFile(moved + "/server_key"), "key bytes");
    EXPECT_EQ(readFile(moved + "/ns/entries.log"), "entries");
    EXPECT_FALSE(QFileInfo::exists(legacy));
}

TEST(LegacyLanStore, MovesOnlyWhatCanMoveAndNeverLosesTheOldFolder) {
    struct Case {
        const char* name;
        bool legacyExists;
        bool targetExists;
        bool targetBlocked;  // a file stands where the target's parent folder would be
        bool expectTarget;
        bool expectLegacyKept;
    };
    // Read the second row as: an old store exists, the target does not and nothing blocks it, so
    // the target is returned, the old folder is gone and the key there reads "old". Only the last
    // row returns the old folder.
    const Case cases[] = {
        {"nothing to move", false, false, false, true, false},
        {"moved", true, false, false, true, false},
        {"the data folder already has a store", true, true, false, true, true},
        {"the move cannot be made", true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, since a store left by one case would change what the next one
        // finds.
        QTemporaryDir root;
        const QString legacy = root.filePath("documents/lan_lurren");
        const QString target = root.filePath("data/tambrel/lan_lurren");
        if (c.legacyExists) {
            ASSERT_TRUE(writeFile(legacy + "/server_key", "old"));
        }
        if (c.targetExists) {
            ASSERT_TRUE(writeFile(target + "/server_key", "new"));
        }
        if (c.targetBlocked) {
            // With a plain file at data/tambrel no folder can be made below it, so neither a
            // rename nor a copy can succeed.
            ASSERT_TRUE(writeFile(root.filePath("data/tambrel"), "a file"));
        }

        const std::string used = moveLegacyLanStore(legacy.toStdString(), target.toStdString());

        EXPECT_EQ(used, c.expectTarget ? target.toStdString() : legacy.toStdString());
        EXPECT_EQ(QFileInfo::exists(legacy), c.expectLegacyKept);
        if (c.expectLegacyKept) {
            EXPECT_EQ(readFile(legacy + "/server_key"), "old");
        }
        // A store already at the target wins: its key still reads "new", so the old one was
        // neither copied over it nor merged into it.
        if (c.targetExists) {
            EXPECT_EQ(readFile(target + "/server_key"), "new");
        }
        if (c.legacyExists && !c.targetExists && c.expectTarget) {
            EXPECT_EQ(readFile(target + "/server_key"), "old");
        }
        // Holds for all four cases, the failed move included: no sibling of the target with this
        // ending is left behind.
        EXPECT_FALSE(QFileInfo::exists(target + ".moving"));
    }
}

// The real library on loopback: on really serves /health, off really closes its listening socket.
TEST_F(LanServerState, OnAndOffThroughTheLibrary) {
    open("{}");
    runTask(lan().enable());
    ASSERT_TRUE(value().hasData()) << value().errorText();
    // Copied out while the server runs, because after the stop the state holds no server and the
    // port is still needed for the last check.
    const std::optional<LanServerInfo> info = value().value();
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->port, 0);
    EXPECT_FALSE(info->urls.empty());
    EXPECT_EQ(stored(), true);
    EXPECT_TRUE(answersHealth(info->port));
    // Checked while the server is on as well, so that the false expected after the stop shows a
    // change and not a lookup that never finds anything.
    EXPECT_TRUE(listensInThisProcess(info->port));
    EXPECT_TRUE(QDir(folder.filePath("lan_lurren")).exists());

    runTask(lan().disable());
    ASSERT_TRUE(value().hasData()) << value().errorText();
    EXPECT_FALSE(value().value().has_value());
    EXPECT_EQ(stored(), false);
    EXPECT_FALSE(listensInThisProcess(info->port));
}

// The two cases keep "never stored" apart from "stored off": a failed start must not turn an
// absent switch into false.
TEST_F(LanServerState, FailedStartLeavesTheSwitchAsItWas) {
    struct Case {
        const char* name;
        const char* prefs;
        std::optional<bool> expected;
    };
    const Case cases[] = {
        {"absent", "{}", std::nullopt},
        {"off", R"({"lan_server_enabled": false})", false},
    };
    for (const Case& c : cases) {
        auto backend = std::make_shared<FakeBackend>();  // no answers: the start fails
        open(c.prefs, backend);
        runTask(lan().enable());
        // The failure is looked for in the state, where its text still holds the backend's
        // message.
        EXPECT_TRUE(value().hasError()) << c.name;
        EXPECT_NE(value().errorText().find("address in use"), std::string::npos) << c.name;
        EXPECT_EQ(stored(), c.expected) << c.name;
        // Ends this case's container before the next case opens the fixture again with other
        // preferences.
        TearDown();
    }
}

TEST_F(LanServerState, FailedStopStillStoresOff) {
    auto backend = std::make_shared<FakeBackend>();
    backend->answers.push_back({41420, {}, "ab", "Desk", {}});
    backend->failStop = true;
    open(R"({"lan_server_enabled": true})", backend);
    (void)runTask(lan().current());
    // Starts out empty, so the check below fails also when the stop never ran. The hook fills it
    // from inside the stop, when the switch had been stored true at the start of the test.
    std::optional<bool> storedAtStop;
    backend->onStop = [&] { storedAtStop = stored(); };
    runTask(lan().disable());
    EXPECT_EQ(storedAtStop, false);  // off is stored before the server is stopped
    EXPECT_EQ(stored(), false);
    EXPECT_TRUE(value().hasError());
    EXPECT_EQ(backend->stops, 1);
}

// The first answer names the port of a local server that replies 503, so the probe after the start
// fails and leads to one stop and a second start, which takes the answer with port 41421.
TEST_F(LanServerState, UnhealthyServerIsRestarted) {
    testing::CannedHttpServer sick("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    const auto sickPort = static_cast<uint16_t>(std::stoi(sick.url("").substr(17)));
    auto backend = std::make_shared<FakeBackend>();
    backend->answers.push_back({sickPort, {}, "ab", "Desk", {}});
    backend->answers.push_back({41421, {}, "ab", "Desk", {}});
    open(R"({"lan_server_enabled": true})", backend);
    runTask(lan().ensureRunning());
    EXPECT_EQ(sick.requests.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // test for a prefix.
    EXPECT_EQ(sick.requests[0].rfind("GET /health ", 0), 0u);
    EXPECT_EQ(backend->stops, 1);
    ASSERT_EQ(backend->starts.size(), 2u);
    EXPECT_EQ(value().value()->port, 41421);
    // The stop within a restart must not store the switch off, as turning the server off by hand
    // does.
    EXPECT_EQ(stored(), true);
}

// The name the device goes by, as a test changes it (a system made, opened or renamed).
class DeviceName final : public state::Notifier<std::string> {
public:
    // Setting the state is what tells the providers watching this one that the name changed.
    void rename(std::string name) { setState(std::move(name)); }

protected:
    std::string build(state::Ref&) override { return "desk"; }
};
const state::NotifierProvider<DeviceName> deviceNameProvider{"deviceNameProvider"};

// A rename sets off the restart without handing the test a task to await, so the test waits for a
// condition instead.
template <typename F>
bool turnUntil(F done) {
    return tambrel::testing::waitUntil(done);
}

// A running server is served under the device's name as it is now: the first system made after
// the server started (or a rename) starts it again under the new name; the same name, or a
// server that is off, starts nothing.
TEST_F(LanServerState, ARunningServerFollowsTheDevicesName) {
    auto backend = std::make_shared<FakeBackend>();
    backend->answers.push_back({41420, {"ws://192.168.1.7:41420/wtp"}, "ab", "desk", {}});
    backend->answers.push_back({41421, {"ws://192.168.1.7:41421/wtp"}, "ab", "Ravens", {}});
    // Watching, rather than reading once, ties the server's name to the notifier above, so each
    // rename reaches the running server.
    open("{}", backend, {lanServerNameProvider.overrideWith([](state::Ref& ref) {
             return ref.watch(deviceNameProvider);
         })});
    runTask(lan().enable());
    ASSERT_EQ(backend->starts.size(), 1u);
    EXPECT_EQ(backend->starts[0].deviceName, "desk");

    auto& name = container->notifier(deviceNameProvider);
    name.rename("Ravens");
    // The fake counts a start before it answers, so two starts alone could be seen while the state
    // is still loading; both conditions are needed.
    ASSERT_TRUE(turnUntil([&] { return backend->starts.size() == 2 && value().hasData(); }));
    EXPECT_EQ(backend->stops, 1);
    EXPECT_EQ(backend->starts[1].deviceName, "Ravens");
    ASSERT_TRUE(value().value().has_value());
    EXPECT_EQ(value().value()->deviceName, "Ravens");
    EXPECT_EQ(stored(), true);

    // Setting the same name again must start nothing. Pending events are run first so that a wrong
    // restart would have its chance to show in the count.
    name.rename("Ravens");
    tambrel::testing::drainEvents();
    EXPECT_EQ(backend->starts.size(), 2u);

    runTask(lan().disable());
    name.rename("Crows");
    tambrel::testing::drainEvents();
    EXPECT_EQ(backend->starts.size(), 2u);
    // One stop belongs to the restart under "Ravens" and one to turning the server off; the rename
    // to "Crows" added none.
    EXPECT_EQ(backend->stops, 2);
}

// A name of blanks only counts as no name at each step, and the one chosen is trimmed: "  Ravens "
// becomes "Ravens", while a blank system name passes the choice on to the host.
TEST(LanServerName, SystemNameThenHostThenFallback) {
    struct Case {
        const char* name;
        std::optional<std::string> system;
        std::string host;
        std::string expected;
    };
    const Case cases[] = {
        {"system", std::string("  Ravens "), "desk", "Ravens"},
        {"blankSystem", std::string("  "), " desk ", "desk"},
        {"noSystem", std::nullopt, "desk", "desk"},
        {"nothing", std::string(""), "  ", "Tambrel"},
    };
    for (const Case& c : cases) EXPECT_EQ(lanServerName(c.system, c.host), c.expected) << c.name;
}

}  // namespace
}  // namespace tambrel::online
