/*
 * Starts, stops and renames a LAN server that runs behind the native bridge, and publishes its
 * condition as a loading, data or error value. Providers supply the backend, the store folders and
 * the name; the notifier reads them, moves an older store into place, starts the server and
 * settles a shared Run that current() waits on. State holding no info means the server is off. The
 * coroutines keep their own copy of the life flag and test it after a wait before they touch the
 * notifier again, because the notifier may be destroyed while they are suspended.
 */
#include "online/lan_server.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QSysInfo>
#include <utility>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/async/next_turn.h"
#include "core/async/on_worker.h"
#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "online/lan_urls.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kTag = "lan";

// Forwards to a NativeClient that it holds by reference, so whoever creates it must keep that
// client alive for as long as the backend and its pending tasks are in use.
class NativeLanServerBackend final : public LanServerBackend {
public:
    explicit NativeLanServerBackend(bridge::NativeClient& native) : m_native(native) {}

    QCoro::Task<void> ready() override {
        auto wait = m_native.awaitNativeForLan();
        co_await std::move(wait);
    }
    QCoro::Task<LanServerInfo> start(LanServerStartArgs args) override {
        auto call = m_native.nativeStartLanServer(std::move(args));
        co_return co_await std::move(call);
    }
    QCoro::Task<void> stop() override {
        auto call = m_native.nativeStopLanServer();
        co_await std::move(call);
    }
    std::optional<LanServerInfo> status() override {
        try {
            // A throwing status call is reported as no status, so callers have one "nothing known"
            // case to handle and need no try block of their own.
            return m_native.nativeLanServerStatus();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    QCoro::Task<std::vector<LanPeer>> browse(uint64_t milliseconds) override {
        auto call = m_native.nativeBrowseLanPeers(milliseconds);
        co_return co_await std::move(call);
    }

private:
    bridge::NativeClient& m_native;
};

}  // namespace

std::shared_ptr<LanServerBackend> makeNativeLanServerBackend(bridge::NativeClient& native) {
    return std::make_shared<NativeLanServerBackend>(native);
}

std::shared_ptr<LanServerBackend> buildLanServerBackend(state::Ref& ref) {
    // The backend keeps the client alive, as the container does.
    std::shared_ptr<bridge::NativeClient> native = ref.read(bridge::nativeClientProvider);
    // Joins the native backend to a share of its client. Members are destroyed in reverse order of
    // declaration, so inner goes before client and its reference never outlives the object it
    // points to; keep the two in this order.
    struct Owning final : LanServerBackend {
        std::shared_ptr<bridge::NativeClient> client;
        std::shared_ptr<LanServerBackend> inner;
        QCoro::Task<void> ready() override { return inner->ready(); }
        QCoro::Task<LanServerInfo> start(LanServerStartArgs args) override {
            return inner->start(std::move(args));
        }
        QCoro::Task<void> stop() override { return inner->stop(); }
        std::optional<LanServerInfo> status() override { return inner->status(); }
        QCoro::Task<std::vector<LanPeer>> browse(uint64_t ms) override { return inner->browse(ms); }
    };
    auto backend = std::make_shared<Owning>();
    backend->client = native;
    backend->inner = makeNativeLanServerBackend(*native);
    return backend;
}

std::string defaultLanStoreFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Without a data folder there is no place for the store, so this throws, while
    // legacyLanStoreFolder() returns an empty string because a missing old folder merely means
    // there is nothing to move.
    if (data.isEmpty()) {
        throw StateError(QStringLiteral("Unable to get application data directory"));
    }
    // Forward slashes matter beyond the join: moveLegacyLanStore() compares the two folders as
    // plain text.
    return QDir::fromNativeSeparators(data).toStdString() + "/" + kLanStoreFolderName;
}

std::string legacyLanStoreFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) return {};
    return QDir::fromNativeSeparators(documents).toStdString() + "/" + kLanStoreFolderName;
}

namespace {

// Copies every file and folder below `from` into `to`, which must not exist yet. False at the
// first file that cannot be copied.
bool copyTree(const QString& from, const QString& to) {
    QDir source(from);
    if (!QDir().mkpath(to)) return false;
    // Hidden and system entries are left out of a listing unless asked for, and the copy has to be
    // complete because the source is deleted afterwards. Dropping "." and ".." keeps the recursion
    // from walking back into the same folder or its parent.
    const auto entries =
        source.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString destination = to + QLatin1Char('/') + entry.fileName();
        // This test has to come before isDir(), which is also true for a link that points to a
        // folder.
        if (entry.isSymLink()) {
            // A link inside the store is no part of it: a copy must never follow one elsewhere.
            continue;
        }
        if (entry.isDir()) {
            if (!copyTree(entry.filePath(), destination)) return false;
        } else if (!QFile::copy(entry.filePath(), destination)) {
            return false;
        } else {
            QFile::setPermissions(destination, entry.permissions());
        }
    }
    return true;
}

}  // namespace

// Returns the folder the server should use for this start. That is the target, except when a
// needed move fails, in which case it is the legacy folder. With legacy "/docs/store" and target
// "/data/store", a plain rename is tried first; if it fails, the tree is copied to
// "/data/store.moving", renamed to "/data/store", and "/docs/store" is deleted last.
std::string moveLegacyLanStore(const std::string& legacy, const std::string& target) {
    if (legacy.empty() || legacy == target) return target;
    const QString from = QString::fromStdString(legacy);
    const QString to = QString::fromStdString(target);
    const QFileInfo source(from);
    // An existing target wins and the legacy folder is left alone. This makes repeated calls
    // harmless: if a copy succeeded but the old folder could not be removed, the next start stops
    // here and uses the target.
    if (!source.isDir() || source.isSymLink() || QFileInfo::exists(to)) return target;
    // A rename does not create missing parent folders, so the target's parent has to exist first.
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (QDir().rename(from, to)) {
        log(LogLevel::Info, kTag, "moved the LAN server's store into the application data folder");
        return target;
    }
    // Another file system: copy beside the target first, so a half copy never stands where the
    // server would take it for its store.
    const QString partial = to + QStringLiteral(".moving");
    // Clears what an interrupted copy may have left. QFile::copy refuses to overwrite, so a single
    // leftover file would make copyTree() fail on each later attempt.
    QDir(partial).removeRecursively();
    if (!copyTree(from, partial) || !QDir().rename(partial, to)) {
        QDir(partial).removeRecursively();
        log(LogLevel::Warning, kTag,
            "the LAN server's store could not be moved into the application data folder; it "
            "stays where it was and the move is tried again at the next start");
        // The target still does not exist at this point, so the check at the top lets the next
        // call try the move again.
        return legacy;
    }
    // The source is deleted only once the full copy stands under its final name. Failing to delete
    // it is just logged, since the target is already complete.
    if (!QDir(from).removeRecursively()) {
        log(LogLevel::Warning, kTag,
            "the LAN server's store was copied into the application data folder but its old "
            "folder could not be removed");
    } else {
        log(LogLevel::Info, kTag, "moved the LAN server's store into the application data folder");
    }
    return target;
}

// Picks the first name that is not blank after trimming. A system name of "  Den " gives "Den";
// one of "   " falls through to the host name, and if that is blank too, to kLanFallbackName.
std::string lanServerName(const std::optional<std::string>& systemName,
                          const std::string& hostName) {
    if (systemName) {
        std::string name = trimmedAscii(*systemName);
        if (!name.empty()) return name;
    }
    std::string host = trimmedAscii(hostName);
    if (!host.empty()) return host;
    return kLanFallbackName;
}

std::string lanServerName(state::Container& container) {
    std::optional<std::string> systemName;
    try {
        // The same lookup as in lanServerNameProvider, but with plain reads, so the caller gets
        // the name as it is now and is not told of later changes.
        if (auto active = container.read(systems::activeAddressProvider)) {
            auto registry = container.read(systems::systemRegistryProvider);
            if (auto entry = registry->entryFor(active->address)) systemName = entry->name;
        }
    } catch (const std::exception&) {
        // A registry that cannot be read leaves the host name to name the server.
    }
    return lanServerName(systemName, QSysInfo::machineHostName().toStdString());
}

// Asks over the loopback address, so a true answer shows that the port responds on this machine,
// not that other devices can reach it. The client is taken by reference and must live until the
// task ends.
QCoro::Task<bool> probeOwnLanHealth(HttpClient& http, uint16_t port) {
    auto asking =
        answersHealth(http, "http://127.0.0.1:" + std::to_string(port), kOwnLanHealthLimitMs);
    co_return co_await std::move(asking);
}

// Empty when the backend has no status to give, which includes a native status call that threw.
std::string ownLanServerId(LanServerBackend& backend) {
    auto status = backend.status();
    return status ? status->publicKeyHex : std::string();
}

// ---- LanServerNotifier --------------------------------------------------------------------------

struct LanServerNotifier::Run {
    SharedResult<std::optional<LanServerInfo>> result;
};

LanServerNotifier::LanServerNotifier() = default;
// The flag is shared with suspended coroutines and the name listener, which outlive this object's
// members; setting it to false is how they learn to leave those members alone.
LanServerNotifier::~LanServerNotifier() { *m_life = false; }

LanServerNotifier::Value LanServerNotifier::build(state::Ref& ref) {
    m_container = &ref.container();
    ref.listen(lanServerNameProvider, [this, life = m_life](const std::string& name) {
        // Only a running server with another name has anything to follow; a rename while
        // nothing is served (or at the last turn before the loop ends) starts no task.
        if (*life && !m_servedName.empty() && name != m_servedName) {
            startDetached(followName(name), "lan", "LAN server rename");
        }
    });
    auto run = std::make_shared<Run>();
    // Set on each path before build() returns, so current() finds a run to wait on even when the
    // server is off.
    m_run = run;
    bool enabled = false;
    try {
        enabled = ref.read(preferenceStoreProvider)->getBool(kLanServerEnabledKey).value_or(false);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag, std::string("LAN server switch unreadable: ") + e.what());
    }
    // An unreadable switch counts as off, because enabled keeps its initial false. The run is
    // resolved at once, so waiters get an empty result and do not hang.
    if (!enabled) {
        run->result.resolve(std::nullopt);
        return Value::data(std::nullopt);
    }
    // The start publishes its outcome, which a build may not do: it begins on the next turn.
    auto startLater = [](LanServerNotifier* self, std::shared_ptr<bool> life,
                         std::shared_ptr<Run> pending) -> QCoro::Task<void> {
        co_await NextTurn{};
        if (!*life) co_return;
        auto starting = self->runStart(std::move(pending), nullptr);
        co_await std::move(starting);
    };
    // The lambda captures nothing and takes its values as parameters, because a coroutine copies
    // its parameters into its own frame. Captures would stay in the lambda object, which is gone
    // once build() returns.
    startDetached(startLater(this, m_life, run), "lan", "LAN server start");
    return Value::loading();
}

// Opens a new attempt: later calls to current() wait on this run, and the state turns to loading.
// The caller must pass the run on to runStart() or runStop(), which settle it.
std::shared_ptr<LanServerNotifier::Run> LanServerNotifier::begin() {
    auto run = std::make_shared<Run>();
    m_run = run;
    setState(state().loadingAgain());
    return run;
}

// Carries out one start and settles run. A non-null stored asks for the switch to be written as on
// and receives whether that worked; null, used by the start from build() and by a rename, leaves
// the preference untouched.
QCoro::Task<void> LanServerNotifier::runStart(std::shared_ptr<Run> run,
                                              std::shared_ptr<bool> stored) {
    std::shared_ptr<bool> life = m_life;
    try {
        state::Container& container = *m_container;
        // The shared pointer lives in the coroutine's frame, so the backend survives the waits
        // below.
        std::shared_ptr<LanServerBackend> backend = container.read(lanServerBackendProvider);
        const std::string target = container.read(lanStoreFolderProvider);
        const std::string legacy = container.read(legacyLanStoreFolderProvider);
        // Moving the store may copy a whole folder tree, so it runs on a worker. The paths are
        // captured by value, and the start waits for the result because it decides which folder
        // the server opens.
        auto moving =
            onWorker<std::string>([legacy, target] { return moveLegacyLanStore(legacy, target); });
        const std::string folder = co_await std::move(moving);
        if (!*life) co_return;
        const std::string name = container.read(lanServerNameProvider);
        LanServerStartArgs args{folder, 0, name, /*advertise=*/true};
        auto ready = backend->ready();
        co_await std::move(ready);
        auto starting = backend->start(std::move(args));
        LanServerInfo info = co_await std::move(starting);
        if (!*life) co_return;
        // Written only after the server has started, so a start that fails does not turn the
        // switch on.
        if (stored) {
            auto write =
                container.read(preferenceStoreProvider)->setBool(kLanServerEnabledKey, true);
            *stored = co_await std::move(write);
            if (!*stored) log(LogLevel::Warning, kTag, "the LAN server switch could not be stored");
            if (!*life) co_return;
        }
        m_servedName = name;
        // The state takes its value first, because the next line moves info away.
        setState(Value::data(info));
        run->result.resolve(std::move(info));
    } catch (...) {
        // The error goes to the state and to those waiting on the run, and is not thrown again.
        // Callers such as enable() therefore return normally after a failed start.
        std::exception_ptr error = std::current_exception();
        if (!*life) co_return;
        setState(Value::error(error));
        run->result.fail(error);
    }
}

QCoro::Task<void> LanServerNotifier::runStop(std::shared_ptr<Run> run) {
    std::shared_ptr<bool> life = m_life;
    try {
        std::shared_ptr<LanServerBackend> backend = m_container->read(lanServerBackendProvider);
        auto ready = backend->ready();
        co_await std::move(ready);
        auto stopping = backend->stop();
        co_await std::move(stopping);
        if (!*life) co_return;
        // An empty served name marks that nothing is running, which makes the name listener and
        // followName() ignore renames. It is cleared only after the stop succeeded.
        m_servedName.clear();
        setState(Value::data(std::nullopt));
        run->result.resolve(std::nullopt);
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        if (!*life) co_return;
        setState(Value::error(error));
        run->result.fail(error);
    }
}

// The result speaks only of the preference write. It starts as true and changes only if the write
// reports failure, so a start that fails before the write still returns true and shows its error
// in the state.
QCoro::Task<bool> LanServerNotifier::enable() {
    auto stored = std::make_shared<bool>(true);
    auto starting = runStart(begin(), stored);
    co_await std::move(starting);
    co_return *stored;
}

QCoro::Task<bool> LanServerNotifier::disable() {
    std::shared_ptr<bool> life = m_life;
    // Begun before the write, so the state already shows loading while the preference is being
    // stored.
    auto run = begin();
    // Off is stored before the stop, so a stop that fails still leaves the switch off.
    auto write = m_container->read(preferenceStoreProvider)->setBool(kLanServerEnabledKey, false);
    const bool stored = co_await std::move(write);
    if (!stored) log(LogLevel::Warning, kTag, "the LAN server switch could not be stored");
    if (!*life) co_return stored;
    auto stopping = runStop(std::move(run));
    co_await std::move(stopping);
    co_return stored;
}

QCoro::Task<void> LanServerNotifier::followName(std::string name) {
    std::shared_ptr<bool> life = m_life;
    // Not inside the notification that brought the name: the restart publishes states.
    co_await NextTurn{};
    if (!*life) co_return;
    // Checked again because the turn in between may have brought a stop or another start. The name
    // passed in only decides whether to restart; runStart() reads the provider anew, so after
    // quick renames from "A" to "B" to "C" the server takes "C".
    const Value& value = state();
    if (value.isLoading() || !value.hasData() || !value.value() || m_servedName.empty() ||
        name == m_servedName) {
        co_return;
    }
    log(LogLevel::Info, kTag, "serving under the system's new name");
    try {
        auto run = begin();
        std::shared_ptr<LanServerBackend> backend = m_container->read(lanServerBackendProvider);
        // Stops the backend directly, since runStop() would publish an "off" state and settle the
        // run that runStart() still has to complete.
        auto stopping = backend->stop();
        co_await std::move(stopping);
        if (!*life) co_return;
        auto starting = runStart(std::move(run), nullptr);
        co_await std::move(starting);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag,
            std::string("restarting under the new name failed: ") + e.what());
    }
}

QCoro::Task<std::optional<LanServerInfo>> LanServerNotifier::current() {
    // Reading the provider runs its build (and so its start) when it has not run yet.
    (void)m_container->read(lanServerProvider);
    // A local copy pins the run being waited on, since begin() may replace m_run in the meantime.
    // A failed run makes the wait throw, which ensureRunning() turns into a warning.
    std::shared_ptr<Run> run = m_run;
    co_return co_await run->result;
}

QCoro::Task<void> LanServerNotifier::ensureRunning() {
    std::shared_ptr<bool> life = m_life;
    try {
        auto waiting = current();
        (void)co_await std::move(waiting);
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag, std::string("LAN server did not start: ") + e.what());
        co_return;
    }
    if (!*life) co_return;
    // With the server switched off the wait above ends normally with an empty result, and
    // checkHealth() then returns without probing.
    co_await checkHealth();
}

QCoro::Task<void> LanServerNotifier::checkHealth() {
    std::shared_ptr<bool> life = m_life;
    try {
        const Value& value = state();
        if (!value.hasData() || !value.value()) co_return;
        // Copied out before the probe suspends, so nothing read from the state has to last across
        // the wait.
        const uint16_t port = value.value()->port;
        std::unique_ptr<HttpClient> http = makeHttpClient(*m_container);
        auto probing = probeOwnLanHealth(*http, port);
        const bool healthy = co_await std::move(probing);
        if (!*life || healthy) co_return;
        log(LogLevel::Warning, kTag,
            "server stopped answering on " + std::to_string(port) + "; restarting");
        std::shared_ptr<LanServerBackend> backend = m_container->read(lanServerBackendProvider);
        // Has its own try block so that a failing stop, quite possible with a server that no
        // longer answers, is logged and does not prevent the restart below.
        try {
            auto stopping = backend->stop();
            co_await std::move(stopping);
        } catch (const std::exception& e) {
            log(LogLevel::Warning, kTag,
                std::string("stopping the LAN server failed: ") + e.what());
        }
        if (!*life) co_return;
        co_await enable();
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kTag, std::string("LAN server health check failed: ") + e.what());
    }
}

const state::Provider<std::shared_ptr<LanServerBackend>> lanServerBackendProvider{
    "lanServerBackendProvider", buildLanServerBackend};

const state::Provider<std::string> lanStoreFolderProvider{
    "lanStoreFolderProvider", [](state::Ref&) { return defaultLanStoreFolder(); }};

const state::Provider<std::string> legacyLanStoreFolderProvider{
    "legacyLanStoreFolderProvider", [](state::Ref&) { return legacyLanStoreFolder(); }};

const state::Provider<std::string> lanServerNameProvider{
    "lanServerNameProvider", [](state::Ref& ref) {
        std::optional<std::string> systemName;
        try {
            // Watching the content version makes a rename inside the registry recompute this
            // value, and watching the active address does the same for a switch to another system.
            // The new name then reaches the listener set up in build().
            ref.watch(systems::registryContentVersionProvider);
            if (auto active = ref.watch(systems::activeAddressProvider)) {
                auto registry = ref.read(systems::systemRegistryProvider);
                if (auto entry = registry->entryFor(active->address)) systemName = entry->name;
            }
        } catch (const std::exception&) {
            // A registry that cannot be read leaves the host name to name the server.
        }
        return lanServerName(systemName, QSysInfo::machineHostName().toStdString());
    }};

const state::NotifierProvider<LanServerNotifier> lanServerProvider{"lanServerProvider"};

}  // namespace tambrel::online
