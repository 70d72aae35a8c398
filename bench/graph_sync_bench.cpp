// Graph sync between two devices of one system through our LAN server on the loopback interface
// (HTTP carrier, which asks for hidden roots): the first convergence of a system of members and
// switch atoms from an empty server and an empty second device, then the incremental pass the
// second device runs after one member edit on the first.
//
// Goals, each printed after its run with the figure, its ratio to the goal and what bounds it:
// for 500 members and 20,000 switch atoms (run every time) convergence within 15 s, the
// incremental pass within 150 ms with one fetch of one atom, and no step on the UI thread longer
// than 16 ms (the longest gap between the ticks of a 1 ms timer while the passes run); for 5,000
// members and 200,000 atoms (long: TAMBREL_BENCH_HUGE=1, or =shm for the store in /dev/shm)
// convergence within 3 minutes, each device's peak memory within 1 GiB and the server's within
// 512 MiB.
//
// The server runs in a process of its own (this program again), so its peak is its own; the two
// devices share this one, and each one's peak is this process's over its own steps less what the
// other holds meanwhile. The run keeps to TAMBREL_BENCH_MEMORY_GB (12 GiB by default) for the two
// processes together: a run that would pass it stops there and reports the figures it reached.
//
// Each push is traced step by step: projection and sealing, signing, waits for them, the UI
// thread's share of each PUT, and how long the POST slots of the transport stood partly
// idle. A run with the store in /dev/shm (its fsync costs nothing) shows what the client alone
// allows.
//
// After the convergence the server's store is read back from its files: the bytes of each file,
// and for each line of the entry log the bytes the protocol gives each field (the entry's wire
// encoding, the signature, the capability, the sealed payload) beside the bytes of its text in
// the log; the entries each item makes, and one switch atom's stored bytes beside its own JSON.
//
// TAMBREL_BENCH_GAP_TIMES=1 writes each UI-thread gap over 16 ms to stderr as it ends ("GAP
// start end step ms cpu ms", seconds of CLOCK_MONOTONIC), to be lined up with the samples of
// `perf record -k mono -t <UI thread>`.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/native_client.h"
#include "core/clock.h"
#include "core/heap_policy.h"
#include "core/preferences/preference_store.h"
#include "crypto_core/envelope.h"
#include "graph/graph_node.h"
#include "graph/hlc.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "graph/willow_keystore_interface.h"
#include "lan_bench_support.h"
#include "sync/graph_atom.h"
#include "sync/graph_projection.h"
#include "sync/graph_sync_state.h"
#include "sync/remote_graph_sync.h"
#include "sync/sealed_payload.h"
#include "sync/sync_test_peer.h"
#include "sync/wtp/wtp_session.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "testing/run_task.h"
#include "willow/willow_entry.h"
#include "willow_store/entry_log_format.h"
#include "willow_store/entry_log_reader.h"
#include "willow_store/file_store.h"

namespace {

using tambrel::base::Bytes;
using tambrel::bench::onLoop;
using tambrel::testing::runTask;
namespace fronts = tambrel::fronts;
namespace graph = tambrel::graph;
namespace sync = tambrel::sync;
namespace wtp = tambrel::sync::wtp;
namespace willow = tambrel::willow;

class SystemKeystore final : public graph::WillowKeystoreInterface {
public:
    explicit SystemKeystore(const sync::testpeer::TestSystem& system) : m_blob(64) {
        const auto ns = system.namespaceKey.seed();
        const auto ss = system.subspaceKey.seed();
        std::copy(ns.begin(), ns.end(), m_blob.data());
        std::copy(ss.begin(), ss.end(), m_blob.data() + 32);
    }
    QCoro::Task<willow::WillowAddress> mintOwnedAddress() override {
        throw graph::WillowKeystoreException("not in this benchmark");
        co_return willow::WillowAddress{};
    }
    QCoro::Task<void> ensureUnlocked(willow::WillowAddress) override { co_return; }
    QCoro::Task<bool> hasKeyMaterial(willow::WillowAddress) override { co_return true; }
    QCoro::Task<tambrel::base::SecretBytes> keyBlob(willow::WillowAddress) override {
        co_return tambrel::base::SecretBytes(m_blob.data(), m_blob.size());
    }
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const tambrel::base::SecretBytes&, const willow::WillowAddress&) const override {
        return std::nullopt;
    }

private:
    tambrel::base::SecretBytes m_blob;
};

// The server's store folder: on the disk of the temporary folder, or in /dev/shm.
QTemporaryDir storeFolder(bool inMemory) {
    if (inMemory && QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        return QTemporaryDir(QStringLiteral("/dev/shm/tambrel-graph-sync-bench-XXXXXX"));
    }
    return QTemporaryDir();
}

// A field of a process's /proc status in bytes ("VmHWM", the peak resident set since the last
// reset; "VmRSS", the resident set now), and the reset of the peak; 0 when unreadable.
double procStatusBytes(pid_t pid, const char* field) {
    std::ifstream status(pid == 0 ? std::string("/proc/self/status")
                                  : "/proc/" + std::to_string(pid) + "/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtod(line.c_str() + prefix.size(), nullptr) * 1024;
        }
    }
    return 0;
}
double peakResidentBytes(pid_t pid = 0) { return procStatusBytes(pid, "VmHWM"); }
double residentBytes(pid_t pid = 0) { return procStatusBytes(pid, "VmRSS"); }
void resetPeakResident(pid_t pid = 0) {
    std::ofstream clear(pid == 0 ? std::string("/proc/self/clear_refs")
                                 : "/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
}

// The resident size this process starts from once freed memory is handed back: what a device's
// own process would hold before its store and its sync state.
double trimmedResidentBytes() {
    (void)malloc_trim(0);
    return residentBytes();
}

// The LAN server in a process of its own (this program again, with --serve-lan <folder>), so
// that its memory is its own: it prints its port and serves until its standard input closes.
constexpr const char* kServeLanFlag = "--serve-lan";

int serveLan(const char* folder) {
    tambrel::bridge::NativeClient native;
    runTask(native.ensureNativeReady());
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const auto port = static_cast<uint16_t>(probe.serverPort());
    probe.close();
    (void)runTask(native.nativeStartLanServer({folder, port, "Bench device", /*advertise=*/false}));
    std::printf("port %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    std::thread input([] {
        char buffer[64];
        while (::read(0, buffer, sizeof buffer) > 0) {
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    input.join();
    runTask(native.nativeStopLanServer());
    return 0;
}

class LanServerProcess {
public:
    explicit LanServerProcess(const QString& folder) {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({QString::fromUtf8(kServeLanFlag), folder});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted()) throw std::runtime_error("the LAN server did not start");
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(60'000)) {
            line += m_process.readAll();
        }
        const int at = line.indexOf("port ");
        if (at < 0) throw std::runtime_error("the LAN server gave no port");
        port = static_cast<uint16_t>(line.mid(at + 5).trimmed().toUInt());
    }
    ~LanServerProcess() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(120'000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    LanServerProcess(const LanServerProcess&) = delete;
    LanServerProcess& operator=(const LanServerProcess&) = delete;
    [[nodiscard]] pid_t pid() const { return static_cast<pid_t>(m_process.processId()); }
    uint16_t port = 0;

private:
    QProcess m_process;
};

// The run's memory limit (TAMBREL_BENCH_MEMORY_GB, 12 GiB by default), over the resident sets of
// this process and the server's together: a watcher samples them every 20 ms and, once they pass
// the limit, keeps the figures of that moment and ends the server, so that the pass running ends
// with its requests failed and the run reports how far it came. Should this process grow on by
// more than a tenth of the limit after that, the watcher prints what it saw and ends the program.
class MemoryLimit {
public:
    MemoryLimit(pid_t server, double limitBytes) : m_server(server), m_limit(limitBytes) {
        m_thread = std::thread([this] { watch(); });
    }
    ~MemoryLimit() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

    static double fromEnvironment() {
        const char* text = std::getenv("TAMBREL_BENCH_MEMORY_GB");
        const double gb = text != nullptr ? std::strtod(text, nullptr) : 0;
        return (gb > 0 ? gb : 12.0) * 1073741824.0;
    }
    // The step running now, named in the figures kept when the limit is passed.
    void setStep(const char* step) { m_step.store(step); }
    [[nodiscard]] bool passed() const { return m_passed.load(); }
    // "device 9000 MiB, server 3100 MiB resident while pushing: over the limit of 12288 MiB".
    [[nodiscard]] std::string reached() const {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    [[nodiscard]] double limitBytes() const { return m_limit; }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; })) {
            const double own = residentBytes();
            if (!m_passed.load()) {
                const double server = m_server > 0 ? residentBytes(m_server) : 0;
                if (own + server <= m_limit) continue;
                char text[200];
                std::snprintf(text, sizeof text,
                              "this process %.0f MiB and the server %.0f MiB resident while %s: "
                              "over the limit of %.0f MiB",
                              own / 1048576.0, server / 1048576.0, m_step.load(),
                              m_limit / 1048576.0);
                m_reached = text;
                m_passed.store(true);
                m_ownAtLimit = own;
                if (m_server > 0) ::kill(m_server, SIGKILL);
            } else if (own > m_ownAtLimit + m_limit / 10) {
                std::printf("\nmemory limit passed, %s; this process grew on to %.0f MiB: ended\n",
                            m_reached.c_str(), own / 1048576.0);
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }

    pid_t m_server;
    double m_limit;
    std::atomic<const char*> m_step{"starting"};
    std::atomic<bool> m_passed{false};
    double m_ownAtLimit = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::string m_reached;
    std::thread m_thread;
};

struct LanFixture {
    explicit LanFixture(bool storeInMemory)
        : store(storeFolder(storeInMemory)), server(store.path()) {
        preferences = runTask(tambrel::PreferenceStore::open(dir.filePath("prefs.json")));
        diagnostics = std::make_unique<wtp::TransportDiagnostics>(*preferences);
        runTask(native.ensureNativeReady());
        port = server.port;
    }

    QTemporaryDir dir;
    QTemporaryDir store;
    LanServerProcess server;
    tambrel::bridge::NativeClient native;
    std::unique_ptr<tambrel::PreferenceStore> preferences;
    std::unique_ptr<wtp::TransportDiagnostics> diagnostics;
    sync::NativeClientCrypto crypto{native};
    sync::testpeer::TestSystem system = wtp::testpeer::makeTestSystem(41);
    SystemKeystore keystore{system};
    uint16_t port = 0;
    sync::GraphSyncTrace trace;

    std::shared_ptr<wtp::WtpSession> open() {
        wtp::SubspaceSigner signer =
            [this](willow::WillowAddress,
                   Bytes message) -> QCoro::Task<tambrel::crypto::Ed25519Signature> {
            co_return system.subspaceKey.sign(message);
        };
        auto context = wtp::wtpSessionContext(tambrel::systemClock(), native, *diagnostics);
        return runTask(wtp::openWtpSession(
            system.address(), signer, "ws://127.0.0.1:" + std::to_string(port) + "/wtp", context));
    }
    // Crypto in the application's workers, or natively (one call per atom).
    bool nativeCrypto = false;
    sync::GraphSyncContext context() {
        sync::GraphSyncContext c = sync::graphSyncContextOf(native, crypto, tambrel::systemClock());
        if (!nativeCrypto) c.crypto = nullptr;
        c.trace = &trace;
        return c;
    }
};

// The bytes of every file under the folder.
double folderBytes(const QString& path) {
    double total = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) total += static_cast<double>(QFileInfo(it.next()).size());
    return total;
}

// The mean time of one small write and fsync in the folder: what one durable write costs there.
double fsyncMicros(const QString& folder) {
    QFile file(folder + QStringLiteral("/fsync-probe"));
    if (!file.open(QIODevice::WriteOnly)) return 0;
    constexpr int kRounds = 50;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) {
        file.write(QByteArray(256, 'x'));
        file.flush();
        (void)::fsync(file.handle());
    }
    const double micros = timer.nsecsElapsed() / 1e3 / kRounds;
    file.close();
    file.remove();
    return micros;
}

// ---- What the server's store holds on disk ----------------------------------------------------

// The text the entry log gives a value: a byte string as "[b,b,…]" with every byte in decimal,
// an integer in decimal.
size_t digitCount(uint64_t v) {
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}
size_t byteArrayText(const uint8_t* bytes, size_t n) {
    size_t text = 2 + (n > 0 ? n - 1 : 0);
    for (size_t i = 0; i < n; ++i) text += bytes[i] >= 100 ? 3 : bytes[i] >= 10 ? 2 : 1;
    return text;
}
size_t byteArrayText(const std::string& bytes) {
    return byteArrayText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
template <typename Container>
size_t byteArrayText(const Container& bytes) {
    return byteArrayText(bytes.data(), bytes.size());
}

// One field of the log's records, summed over every line: the bytes the protocol gives it (its
// part of the entry's wire encoding, the token, the capability, the payload) and the bytes of
// its text in the log.
struct FieldBytes {
    const char* name;
    const char* role;
    double protocol = 0;
    double stored = 0;
};

// Every file of the store folder by size, and the entry log read back line by line.
struct StoreBreakdown {
    std::vector<std::pair<std::string, double>> files;
    int64_t lines = 0;
    int64_t unreadLines = 0;
    double logBytes = 0;
    enum Row { Ns, Ss, Path, Timestamp, Length, Digest, Token, Capability, Payload, Check, Rest };
    std::vector<FieldBytes> fields{
        {"ns", "namespace id (entry)"},
        {"ss", "subspace id (entry)"},
        {"path", "path (entry; VarU64 encoding)"},
        {"timestamp", "timestamp (entry; u64)"},
        {"payload_length", "payload length (entry; u64)"},
        {"payload_digest", "payload digest (entry; Bab)"},
        {"auth_token", "signature (token)"},
        {"capability", "write capability"},
        {"payload", "payload (sealed by the app)"},
        {"crc32c", "the log's check value"},
        {"keys, punctuation, LF", "the log's JSON framing"},
    };
    // Bytes of binary values beyond their own size: each byte as a decimal number and a comma.
    double decimalText = 0;
    // The same lines with every byte string as base64 text in quotes instead ("AAEC…").
    double asBase64 = 0;
    // Text of capabilities equal to one an earlier line already holds.
    double repeatedCapability = 0;
    size_t distinctCapabilities = 0;
    // Items (a node or an edge) by how many entries they have, with their lines' bytes. An
    // item's entries share their encrypted path up to its id (the third component): the chain
    // seals equal plaintext prefixes to equal bytes.
    std::map<size_t, std::pair<int64_t, double>> itemsByEntries;

    [[nodiscard]] double protocolBytes() const {
        double sum = 0;
        for (const FieldBytes& f : fields) sum += f.protocol;
        return sum;
    }
};

StoreBreakdown breakdownOfStore(const QString& folder) {
    namespace store = tambrel::willow_store;
    StoreBreakdown out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        out.files.emplace_back(QDir(folder).relativeFilePath(info.filePath()).toStdString(),
                               static_cast<double>(info.size()));
    }
    std::sort(out.files.begin(), out.files.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });

    std::ifstream log(
        (folder + "/" +
         QString::fromUtf8(store::log_format::kFileName.data(),
                           static_cast<qsizetype>(store::log_format::kFileName.size())))
            .toStdString(),
        std::ios::binary);
    std::unordered_set<std::string> capabilities;
    std::unordered_map<std::string, std::pair<size_t, double>> items;
    std::string line;
    auto& f = out.fields;
    while (std::getline(log, line)) {
        out.logBytes += static_cast<double>(line.size()) + 1;
        if (line.empty()) continue;
        auto record = store::parse_disk_record(line);
        if (!record.ok()) {
            ++out.unreadLines;
            continue;
        }
        ++out.lines;
        const store::DiskRecord& r = *record;
        auto path = willow::WillowPath::create(r.path);
        if (!path.ok()) {
            ++out.unreadLines;
            continue;
        }
        const auto entry = willow::WillowEntry::create(
            r.ns, r.ss, *path, static_cast<int64_t>(r.timestamp),
            static_cast<int64_t>(r.payload_length), willow::PayloadDigest(r.payload_digest));
        const double encoded = entry.ok() ? static_cast<double>(entry->encode().size()) : 0;

        size_t pathText = 2 + (r.path.empty() ? 0 : r.path.size() - 1);
        double pathBytes = 0;
        for (const std::string& c : r.path) {
            pathText += byteArrayText(c);
            pathBytes += static_cast<double>(c.size());
        }
        const size_t capabilityText = r.capability ? byteArrayText(*r.capability) : 0;
        const size_t tokenBytes = r.auth_token ? r.auth_token->size() : 0;
        const size_t values[] = {byteArrayText(r.ns),
                                 byteArrayText(r.ss),
                                 pathText,
                                 digitCount(r.timestamp),
                                 digitCount(r.payload_length),
                                 byteArrayText(r.payload_digest),
                                 r.auth_token ? byteArrayText(*r.auth_token) : 4,
                                 capabilityText,
                                 byteArrayText(r.payload)};
        size_t valueText = 0;
        for (size_t i = 0; i < std::size(values); ++i) {
            f[i].stored += static_cast<double>(values[i]);
            valueText += values[i];
        }
        f[StoreBreakdown::Ns].protocol += 32;
        f[StoreBreakdown::Ss].protocol += 32;
        f[StoreBreakdown::Path].protocol += encoded > 0 ? encoded - 32 - 32 - 8 - 8 - 32 : 0;
        f[StoreBreakdown::Timestamp].protocol += 8;
        f[StoreBreakdown::Length].protocol += 8;
        f[StoreBreakdown::Digest].protocol += 32;
        f[StoreBreakdown::Token].protocol += static_cast<double>(tokenBytes);
        f[StoreBreakdown::Capability].protocol += r.capability ? r.capability->size() : 0;
        f[StoreBreakdown::Payload].protocol += static_cast<double>(r.payload.size());
        const size_t marker = line.rfind(store::log_format::kChecksumMarker);
        const size_t checkText =
            r.checksummed && marker != std::string::npos
                ? line.size() - marker - store::log_format::kChecksumMarker.size() - 1
                : 0;
        f[StoreBreakdown::Check].stored += static_cast<double>(checkText);
        f[StoreBreakdown::Rest].stored +=
            static_cast<double>(line.size() + 1 - valueText - checkText);
        out.decimalText += static_cast<double>(values[0] + values[1] + values[5] + values[6] +
                                               capabilityText + values[8]) -
                           static_cast<double>(64 + 32 + tokenBytes + r.payload.size()) -
                           (r.capability ? static_cast<double>(r.capability->size()) : 0) +
                           static_cast<double>(pathText) - pathBytes;
        auto base64Text = [](size_t bytes) { return 2 + 4 * ((bytes + 2) / 3); };
        size_t pathBase64 = 2 + (r.path.empty() ? 0 : r.path.size() - 1);
        for (const std::string& c : r.path) pathBase64 += base64Text(c.size());
        const size_t arrays = values[0] + values[1] + pathText + values[5] +
                              (r.auth_token ? values[6] : 0) + capabilityText + values[8];
        const size_t base64 =
            base64Text(32) * 3 + pathBase64 + (r.auth_token ? base64Text(tokenBytes) : 0) +
            (r.capability ? base64Text(r.capability->size()) : 0) + base64Text(r.payload.size());
        out.asBase64 += static_cast<double>(line.size() + 1 - arrays + base64);
        if (r.capability) {
            const std::string bytes(r.capability->begin(), r.capability->end());
            if (!capabilities.insert(bytes).second) {
                out.repeatedCapability += static_cast<double>(capabilityText);
            }
        }
        auto& item = items[r.path.size() > 2 ? r.path[2] : std::string()];
        item.first += 1;
        item.second += static_cast<double>(line.size()) + 1;
    }
    out.distinctCapabilities = capabilities.size();
    for (const auto& [id, item] : items) {
        auto& group = out.itemsByEntries[item.first];
        group.first += 1;
        group.second += item.second;
    }
    return out;
}

// Heap bytes allocated and not yet freed (glibc's count).
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The memory a server's index of the log holds per entry: the heap a second store opened on the
// same log keeps once it is open (the log's text, read whole while it replays, is freed by then).
// Opening needs the log's size on top, for as long as it replays.
double indexBytesPerEntry(const QString& folder, int64_t lines) {
    namespace store = tambrel::willow_store;
    const std::string path = folder.toStdString() + "/" + std::string(store::log_format::kFileName);
    const double before = heapInUse();
    auto opened = store::persist_store_log(tambrel::base::default_file_system(), path);
    if (!opened.ok() || lines == 0) return 0;
    const double held = heapInUse() - before;
    opened->reset();
    return held / static_cast<double>(lines);
}

// "n/<id>/field 73 B" for each atom a node makes: its path and the size of its canonical text.
std::string atomsOfNode(const graph::GraphNode& node) {
    std::string out;
    for (const sync::GraphAtom& atom : sync::nodeAtoms(node)) {
        std::string path;
        for (const std::string& c : atom.path()) path += (path.empty() ? "" : "/") + c;
        out += (out.empty() ? "" : ", ") + path + " " +
               std::to_string(sync::canonicalTextOf(atom).size()) + " B";
    }
    return out;
}

// Prints where the stored bytes go: per file, per entry and field (the protocol's bytes beside
// the log's text of them), per item, and for one switch atom beside its own JSON.
struct AtomBytes {
    double stored = 0;
    double json = 0;
};
AtomBytes printStoreBreakdown(const StoreBreakdown& s, const graph::InMemoryGraphStore& store,
                              const std::string& atomId) {
    std::printf("  store files:");
    for (const auto& [name, bytes] : s.files) {
        if (bytes >= 1048576.0) {
            std::printf(" %s %.1f MiB;", name.c_str(), bytes / 1048576.0);
        } else {
            std::printf(" %s %.0f B;", name.c_str(), bytes);
        }
    }
    std::printf(" entry log %lld lines (%lld unread)\n", static_cast<long long>(s.lines),
                static_cast<long long>(s.unreadLines));
    if (s.lines == 0) return {};
    const double n = static_cast<double>(s.lines);
    const double protocol = s.protocolBytes();
    std::printf(
        "  per entry: %.0f B stored for %.0f B of the protocol's own (entry encoding, "
        "signature, capability, payload): %.2fx\n",
        s.logBytes / n, protocol / n, protocol > 0 ? s.logBytes / protocol : 0);
    std::printf("    %-22s %-30s %10s %10s\n", "field", "what it is", "protocol", "stored");
    for (const FieldBytes& f : s.fields) {
        std::printf("    %-22s %-30s %8.1f B %8.1f B\n", f.name, f.role, f.protocol / n,
                    f.stored / n);
    }
    const auto& rest = s.fields[StoreBreakdown::Rest];
    const auto& check = s.fields[StoreBreakdown::Check];
    std::printf(
        "  the log's own bytes per entry, %.0f B (%.0f %% of the log):\n"
        "    %.0f B binary written as decimal text (each byte as 1-3 digits and a comma: "
        "3.6 B a byte)\n"
        "    %.0f B JSON keys, brackets and line feed; %.0f B check value; %+.0f B numbers as "
        "text (vs. 8 B each)\n"
        "    of the capability's text, %.0f B is the same capability again (%zu distinct in %lld "
        "lines)\n"
        "    no index, payload or other files on disk: the index is rebuilt in memory at open\n"
        "    with every byte string as base64 text instead, the same lines would take %.0f B per "
        "entry (%.0f %% less)\n",
        (s.logBytes - protocol) / n, 100 * (s.logBytes - protocol) / s.logBytes, s.decimalText / n,
        rest.stored / n, check.stored / n,
        (s.fields[StoreBreakdown::Timestamp].stored + s.fields[StoreBreakdown::Length].stored -
         16 * n) /
            n,
        s.repeatedCapability / n, s.distinctCapabilities, static_cast<long long>(s.lines),
        s.asBase64 / n, 100 * (1 - s.asBase64 / s.logBytes));
    std::printf(
        "    kept, because the record form is the log's shared format (each line a JSON "
        "object of byte arrays that every reader of the file reads, and stands on its own for "
        "replay and damage recovery): a compact form (bytes as base64 text, or binary records) "
        "or a capability kept once would need a new record form that this store reads beside "
        "today's lines and that older builds do not read\n");

    std::string items;
    for (const auto& [entries, group] : s.itemsByEntries) {
        char part[96];
        std::snprintf(part, sizeof part, "%s%lld items of %zu entries (%.0f B each)",
                      items.empty() ? "" : ", ", static_cast<long long>(group.first), entries,
                      group.second / static_cast<double>(group.first));
        items += part;
    }
    std::printf("  entries per item: %s\n", items.c_str());
    if (const auto member = store.nodeById("member_0")) {
        std::printf("  a member makes %zu entries: %s\n", sync::nodeAtoms(*member).size(),
                    atomsOfNode(*member).c_str());
    }
    const auto atom = store.nodeById(atomId);
    if (!atom) return {};
    const auto atoms = sync::nodeAtoms(*atom);
    const std::string json = atom->toJson().dump();
    double sealed = 0;
    size_t canonical = 0;
    for (const sync::GraphAtom& a : atoms) {
        const size_t text = sync::canonicalTextOf(a).size();
        canonical += text;
        sealed += static_cast<double>(tambrel::crypto_core::kEnvelopeOverhead +
                                      tambrel::crypto_core::padded_size(text));
    }
    const auto group = s.itemsByEntries.find(atoms.size());
    const double stored = group != s.itemsByEntries.end()
                              ? group->second.second / static_cast<double>(group->second.first)
                              : 0;
    std::printf(
        "  a switch atom makes %zu entries, one per stamped value: %s\n"
        "  per switch atom: %.0f B stored beside %zu B of JSON (its node; %zu B of canonical "
        "atom texts, sealed into %.0f B: a %zu B envelope and padding to %zu B each): %.0fx\n",
        atoms.size(), atomsOfNode(*atom).c_str(), stored, json.size(), canonical, sealed,
        tambrel::crypto_core::kEnvelopeOverhead, tambrel::crypto_core::kMinPaddedSize,
        json.empty() ? 0 : stored / static_cast<double>(json.size()));
    return {stored, static_cast<double>(json.size())};
}

struct Goal {
    const char* name;
    double figure;
    double goal;
    bool lowerIsBetter;
    std::string bound;
};

void printGoals(const std::string& title, const std::vector<Goal>& goals) {
    std::printf("\n%s\n%-34s %12s %10s %7s  %s\n", title.c_str(), "figure", "measured", "goal",
                "ratio", "bounded by");
    for (const Goal& g : goals) {
        // ratio >= 1 meets the goal
        const double ratio = g.lowerIsBetter ? (g.figure > 0 ? g.goal / g.figure : 0)
                                             : (g.goal > 0 ? g.figure / g.goal : 0);
        std::printf("%-34s %12.3f %10.3f %7.3f  %s%s\n", g.name, g.figure, g.goal, ratio,
                    ratio >= 1 ? "" : "MISSED: ", g.bound.c_str());
    }
    std::fflush(stdout);
}

void addSystem(graph::InMemoryGraphStore& store, int members, int atoms) {
    const int64_t now = tambrel::systemClock().nowMs();
    for (int i = 0; i < members; ++i) {
        tambrel::Json p = tambrel::Json::object();
        p["name"] = "Member " + std::to_string(i);
        p["pronouns"] = "they/them";
        p["color"] = "#336699";
        store.upsertNode(
            graph::GraphNode("member_" + std::to_string(i), graph::NodeType::Member, std::move(p)));
    }
    for (int i = 0; i < atoms; ++i) {
        graph::SwitchAtom atom;
        atom.kind = graph::AtomKind::TambrelSwitch;
        atom.provenance = graph::AtomProvenance::ManualEdit;
        atom.sourceId = "s" + std::to_string(i);
        atom.id = std::string(graph::switchAtomIdPrefix(atom.kind)) + atom.sourceId;
        atom.observedAt = now - atoms + i;
        atom.deviceId = "devA";
        tambrel::Json payload = tambrel::Json::object();
        payload["memberIds"] = tambrel::Json::array({"member_" + std::to_string(i % members)});
        payload["startTime"] = now - int64_t{60000} * (atoms - i);
        atom.payload = std::move(payload);
        store.upsertNode(atom.toNode());
    }
}

// The longest UI-thread gap seen in each step of the passes (by the step running as it ended),
// with the CPU time the thread used in it.
struct GapsByStep {
    const sync::GraphSyncTrace* trace = nullptr;
    std::map<std::string, std::pair<double, double>> longest;
    double longestCpu = 0;  // the most CPU time within one gap
    std::function<void(double, double)> recorder() {
        return [this](double gap, double cpu) {
            if (gap > 16 && std::getenv("TAMBREL_BENCH_GAP_TIMES") != nullptr) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const double end = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
                std::fprintf(stderr, "GAP %.6f %.6f %s %.1f cpu %.1f\n", end - gap / 1e3, end,
                             *trace->step == '\0' ? "(between)" : trace->step, gap, cpu);
            }
            auto& at = longest[trace->step];
            if (gap > at.first) at = {gap, cpu};
            longestCpu = std::max(longestCpu, cpu);
        };
    }
    // "step 21.3 ms (cpu 2.1 ms), ..." for the steps over a frame's share.
    [[nodiscard]] std::string over(double ms) const {
        std::string out;
        char part[100];
        for (const auto& [step, gap] : longest) {
            if (gap.first <= ms) continue;
            std::snprintf(part, sizeof part, "%s%s %.1f ms (cpu %.1f)", out.empty() ? "" : ", ",
                          step.empty() ? "(between passes)" : step.c_str(), gap.first, gap.second);
            out += part;
        }
        return out.empty() ? "no step over " + std::to_string(static_cast<int>(ms)) + " ms" : out;
    }
};

// The most this process held resident within each step of a pass, read at the ticks of the
// loop's timer (from /proc/self/statm, cheap enough for every tick): where a device's peak is.
struct ResidentBySteps {
    const sync::GraphSyncTrace* trace = nullptr;
    std::map<std::string, double> most;
    // Wraps a gap recorder so that each tick also notes the resident size.
    std::function<void(double, double)> around(std::function<void(double, double)> gaps) {
        return [this, gaps = std::move(gaps)](double gap, double cpu) {
            if (gaps) gaps(gap, cpu);
            static const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
            std::ifstream statm("/proc/self/statm");
            double size = 0;
            double resident = 0;
            statm >> size >> resident;
            auto& at = most[trace->step];
            at = std::max(at, resident * page);
        };
    }
    // "step 123 MiB, ..." over `base`.
    [[nodiscard]] std::string text(double base) const {
        std::string out;
        char part[80];
        for (const auto& [step, bytes] : most) {
            if (step.empty()) continue;
            std::snprintf(part, sizeof part, "%s%s %.0f", out.empty() ? "" : ", ", step.c_str(),
                          (bytes - base) / 1048576.0);
            out += part;
        }
        return out;
    }
};

// "step 12.3 ms, ..." for every step of a pass's trace.
std::string stepTimes(const sync::GraphSyncTrace& trace) {
    std::string out;
    char part[80];
    for (const auto& [step, ns] : trace.stepNs) {
        std::snprintf(part, sizeof part, "%s%s %.1f ms", out.empty() ? "" : ", ", step.c_str(),
                      ns / 1e6);
        out += part;
    }
    return out;
}

// What held the push back, from its trace.
std::string pushBound(const sync::GraphSyncTrace& t, double pushSeconds, double uiShare) {
    const double busy = static_cast<double>(t.putBusyNs);
    const double shortShare = busy > 0 ? static_cast<double>(t.pipeShortNs) / busy : 1;
    const double waitShare = pushSeconds > 0 ? t.waitPreparedNs / 1e9 / pushSeconds : 0;
    char text[200];
    if (uiShare >= 0.9) {
        // Slots that look full may only wait for the thread to read their answers.
        std::snprintf(text, sizeof text, "the UI thread: it ran %.0f %% of the push",
                      100 * uiShare);
    } else if (shortShare < 0.2 && waitShare < 0.1) {
        std::snprintf(text, sizeof text,
                      "the server's answers: all %d POST slots busy %.0f %% of the PUT time",
                      t.putSlots, 100 * (1 - shortShare));
    } else if (waitShare >= 0.1) {
        std::snprintf(text, sizeof text,
                      "projection and signing: the PUTs waited for them %.0f %% of the push",
                      100 * waitShare);
    } else {
        std::snprintf(text, sizeof text,
                      "the client between PUTs: %d slots busy only %.0f %% of the PUT time",
                      t.putSlots, 100 * (1 - shortShare));
    }
    return text;
}

// Incremental passes after one edit each, per run.
constexpr int kIncrementalRounds = 5;

void BM_GraphSyncTwoDevices(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    const int atoms = static_cast<int>(state.range(1));
    const bool storeInMemory = state.range(3) != 0;
    LanFixture lan(storeInMemory);
    lan.nativeCrypto = state.range(2) != 0;
    graph::HlcClock clockA("devA", tambrel::systemClock());
    graph::HlcClock clockB("devB", tambrel::systemClock());
    const double fsyncUs = fsyncMicros(lan.store.path());
    MemoryLimit limit(lan.server.pid(), MemoryLimit::fromEnvironment());
    for (auto _ : state) {
        // Each device's own peak: this process's peak over the device's steps, less what the
        // other device holds meanwhile, over the resident size this process starts from.
        const double bare = trimmedResidentBytes();
        const double serverBare = residentBytes(lan.server.pid());
        resetPeakResident();
        resetPeakResident(lan.server.pid());
        auto a = std::make_shared<graph::InMemoryGraphStore>(clockA);
        auto b = std::make_shared<graph::InMemoryGraphStore>(clockB);
        limit.setStep("making device A's system");
        addSystem(*a, members, atoms);
        double longest = 0;
        QElapsedTimer timer;
        lan.trace = {};
        GapsByStep convergeGaps{&lan.trace, {}};
        GapsByStep incGaps{&lan.trace, {}};
        ResidentBySteps residentA{&lan.trace, {}};
        ResidentBySteps residentB{&lan.trace, {}};

        limit.setStep("pushing from device A");
        timer.start();
        const double pushUiCpuStart = tambrel::bench::threadCpuMs();
        sync::RemoteGraphSync pushA(lan.open(), lan.keystore, lan.context());
        std::optional<sync::GraphSyncSummary> pushResult;
        std::string failure;
        try {
            pushResult = onLoop(pushA.runPass(a, lan.system.address()), longest,
                                residentA.around(convergeGaps.recorder()));
        } catch (const std::exception& e) {
            failure = std::string("the push failed: ") + e.what();
        }
        const double pushSeconds = timer.nsecsElapsed() / 1e9;
        const double pushUiShare =
            pushSeconds > 0 ? (tambrel::bench::threadCpuMs() - pushUiCpuStart) / 1e3 / pushSeconds
                            : 0;
        const double pushLongest = longest;
        const double pushPeak = peakResidentBytes();
        const double devicePeakA = pushPeak;
        const double serverPushPeak = peakResidentBytes(lan.server.pid());
        const sync::GraphSyncTrace pushTrace = lan.trace;
        const sync::GraphSyncSummary pushed = pushResult.value_or(sync::GraphSyncSummary{});

        lan.trace = {};
        longest = 0;
        std::optional<sync::GraphSyncSummary> pullResult;
        double pullSeconds = 0;
        double pullPeak = 0;
        double devicePeakB = 0;
        double serverPullPeak = 0;
        double baseB = 0;
        // The most of the pull's listing that had arrived and waited to be read, in bytes.
        int64_t listingUnreadB = 0;
        if (pushResult && !limit.passed()) {
            limit.setStep("pulling to device B");
            const double heldByA = trimmedResidentBytes() - bare;
            baseB = bare + heldByA;
            resetPeakResident();
            resetPeakResident(lan.server.pid());
            timer.restart();
            auto pullSession = lan.open();
            sync::RemoteGraphSync pullB(pullSession, lan.keystore, lan.context());
            try {
                pullResult = onLoop(pullB.runPass(b, lan.system.address()), longest,
                                    residentB.around(convergeGaps.recorder()));
            } catch (const std::exception& e) {
                failure = std::string("the pull failed: ") + e.what();
            }
            listingUnreadB = pullSession->counters().mostListingBytesUnread;
            pullSeconds = timer.nsecsElapsed() / 1e9;
            pullPeak = peakResidentBytes();
            devicePeakB = pullPeak - heldByA;
            serverPullPeak = peakResidentBytes(lan.server.pid());
        }
        const double pullLongest = longest;
        const double serverPeak = std::max(serverPushPeak, serverPullPeak);
        const sync::GraphSyncTrace pullTrace = lan.trace;
        const double storeBytes = folderBytes(lan.store.path());
        const StoreBreakdown stored = breakdownOfStore(lan.store.path());
        const std::string atomId =
            std::string(graph::switchAtomIdPrefix(graph::AtomKind::TambrelSwitch)) + "s0";
        // Every hop of a put between the server's threads wakes one: how many it has tells how
        // far a wake-up may have to look.
        const double serverThreads = procStatusBytes(lan.server.pid(), "Threads") / 1024;
        char peaks[280];
        std::snprintf(peaks, sizeof peaks,
                      "peak memory: device A %.0f MiB, device B %.0f MiB, server %.0f MiB (%.0f "
                      "MiB empty, %.0f threads); this process (both devices) %.0f MiB, %.0f MiB "
                      "bare",
                      devicePeakA / 1048576.0, devicePeakB / 1048576.0, serverPeak / 1048576.0,
                      serverBare / 1048576.0, serverThreads,
                      std::max(pushPeak, pullPeak) / 1048576.0, bare / 1048576.0);
        state.counters["peakAMiB"] = devicePeakA / 1048576.0;
        state.counters["peakBMiB"] = devicePeakB / 1048576.0;
        state.counters["peakServerMiB"] = serverPeak / 1048576.0;
        state.counters["serverThreads"] = serverThreads;
        state.counters["peakMiB"] = std::max(pushPeak, pullPeak) / 1048576.0;
        if (limit.passed()) failure = "stopped at the memory limit: " + limit.reached();
        if (!pullResult || limit.passed()) {
            // No convergence to measure: what the push and the store show, then why.
            std::printf(
                "\n%d members + %d atoms%s: push %.2f s (%lld PUTs, %.0f PUTs/s, the UI thread "
                "ran %.0f %% of it); pull %.2f s; NOT CONVERGED: %s\n"
                "  %s; %.1f MiB on disk\n",
                members, atoms, storeInMemory ? ", store in /dev/shm" : "", pushSeconds,
                static_cast<long long>(pushed.pushed),
                static_cast<double>(pushed.pushed) / pushSeconds, 100 * pushUiShare, pullSeconds,
                failure.c_str(), peaks, storeBytes / 1048576.0);
            if (!limit.passed()) (void)printStoreBreakdown(stored, *a, atomId);
            std::fflush(stdout);
            state.counters["pushS"] = pushSeconds;
            state.counters["entries"] = static_cast<double>(pushed.pushed);
            state.counters["storeMiB"] = storeBytes / 1048576.0;
            state.SkipWithError(failure.c_str());
            continue;
        }
        const sync::GraphSyncSummary& pulled = *pullResult;
        // The log is opened once more for this, read a piece at a time (half a minute for the
        // largest system).
        const double indexBytes = indexBytesPerEntry(lan.store.path(), stored.lines);

        // One member edit on A, pushed from its derived sets; then B's pass. A few rounds, each
        // editing another member: the figures are the median round's (the machine is shared).
        struct IncrementalRound {
            double ms = 0;
            double longest = 0;
            std::optional<sync::GraphSyncSummary> edit;
            sync::GraphSyncSummary pass;
            sync::GraphSyncTrace trace;
            int64_t requests = 0;
            double requestMs = 0;
        };
        std::vector<IncrementalRound> rounds;
        for (int round = 0; round < kIncrementalRounds; ++round) {
            IncrementalRound r;
            a->upsertNode(graph::GraphNode(
                "member_" + std::to_string(round % members), graph::NodeType::Member,
                tambrel::Json{{"name", "Renamed " + std::to_string(round)},
                              {"pronouns", "they/them"},
                              {"color", "#336699"}}));
            sync::RemoteGraphSync editA(lan.open(), lan.keystore, lan.context());
            longest = 0;
            r.edit = onLoop(editA.pushDerivedChanges(a, lan.system.address()), longest);
            auto session = lan.open();
            sync::RemoteGraphSync incB(session, lan.keystore, lan.context());
            lan.trace = {};
            longest = 0;
            timer.restart();
            r.pass = onLoop(incB.runPass(b, lan.system.address()), longest, incGaps.recorder());
            r.ms = timer.nsecsElapsed() / 1e6;
            r.longest = longest;
            r.trace = lan.trace;
            r.requests = session->counters().requests;
            r.requestMs = session->counters().requestMicroseconds / 1e3;
            rounds.push_back(std::move(r));
        }
        // Each round's time with its longest UI step: the first round after the pull builds the
        // kept view from nothing, the later ones patch it.
        std::string roundTimes;
        for (const IncrementalRound& r : rounds) {
            char part[64];
            std::snprintf(part, sizeof part, "%s%ld (UI %.1f)", roundTimes.empty() ? "" : ", ",
                          std::lround(r.ms), r.longest);
            roundTimes += part;
        }
        std::vector<const IncrementalRound*> byTime;
        for (const IncrementalRound& r : rounds) byTime.push_back(&r);
        std::sort(byTime.begin(), byTime.end(),
                  [](const auto* x, const auto* y) { return x->ms < y->ms; });
        const IncrementalRound& median = *byTime[byTime.size() / 2];
        const auto& edit = median.edit;
        const auto& incremental = median.pass;
        const double incrementalMs = median.ms;
        double incLongest = 0;
        for (const IncrementalRound& r : rounds) incLongest = std::max(incLongest, r.longest);
        const sync::GraphSyncTrace& incTrace = median.trace;

        const double convergeSeconds = pushSeconds + pullSeconds;
        const double convergeLongest = std::max(pushLongest, pullLongest);
        const auto puts = static_cast<double>(std::max<int64_t>(pushTrace.puts, 1));
        const double putsPerSecond = static_cast<double>(pushed.pushed) / pushSeconds;
        const double pipeFull =
            pushTrace.putBusyNs > 0
                ? 1 - static_cast<double>(pushTrace.pipeShortNs) / pushTrace.putBusyNs
                : 0;
        state.SetIterationTime(convergeSeconds);
        state.counters["entries"] = static_cast<double>(pushed.pushed);
        state.counters["pushS"] = pushSeconds;
        state.counters["pullS"] = pullSeconds;
        state.counters["convergeS"] = convergeSeconds;
        state.counters["applied"] = static_cast<double>(pulled.applied);
        state.counters["failed"] = static_cast<double>(pushed.failed + pulled.failed);
        state.counters["editPushed"] = edit ? static_cast<double>(edit->pushed) : -1;
        state.counters["incMs"] = incrementalMs;
        state.counters["incApplied"] = static_cast<double>(incremental.applied);
        state.counters["incRequests"] = static_cast<double>(median.requests);
        state.counters["incProjected"] = static_cast<double>(incTrace.mergeProjected);
        state.counters["longestUiMsConverge"] = convergeLongest;
        state.counters["longestUiMsInc"] = incLongest;
        state.counters["putsPerS"] = putsPerSecond;
        state.counters["pipeFull"] = pipeFull;
        state.counters["storeMiB"] = storeBytes / 1048576.0;

        // The trace of the push, step by step.
        std::printf(
            "\n%d members + %d atoms%s%s: push %.2f s (%lld PUTs, %.0f PUTs/s), pull %.2f s\n"
            "  push: projection+sealing %.0f ms on workers, signing %.0f ms, PUTs waited for "
            "them %.0f ms\n"
            "  PUTs: UI thread %.1f us per PUT to start it; some PUT outstanding %.0f ms, of that "
            "fewer than %d %.0f ms (%d slots full %.0f %%); the UI thread ran %.0f %% of the "
            "push\n"
            "  store: fsync %.0f us here (floor of 6 entries per fsync: %.0f PUTs/s); %.1f MiB "
            "on disk\n"
            "  pull: merged items projected %lld in %.0f ms; at most %lld decoded changes held "
            "at once, listing entries held as the fetch begins %lld; the listing's frames waited "
            "unread up to %.1f MiB\n"
            "  %s\n"
            "  incremental rounds (ms, longest UI step): %s\n"
            "  incremental: %.1f ms, %lld requests (%.1f ms awaited in all), %lld applied, %lld "
            "items projected, longest UI "
            "step %.1f ms\n"
            "  incremental steps: %s\n"
            "  pull steps: %s\n"
            "  UI steps over 16 ms: convergence %s; incremental %s\n",
            members, atoms, lan.nativeCrypto ? ", native crypto" : "",
            storeInMemory ? ", store in /dev/shm" : "", pushSeconds,
            static_cast<long long>(pushed.pushed), putsPerSecond, pullSeconds,
            pushTrace.projectNs / 1e6, pushTrace.signNs / 1e6, pushTrace.waitPreparedNs / 1e6,
            pushTrace.putSendNs / 1e3 / puts, pushTrace.putBusyNs / 1e6, pushTrace.putSlots,
            pushTrace.pipeShortNs / 1e6, pushTrace.putSlots, 100 * pipeFull, 100 * pushUiShare,
            fsyncUs, fsyncUs > 0 ? 6e6 / fsyncUs : 0, storeBytes / 1048576.0,
            static_cast<long long>(pullTrace.mergeProjected), pullTrace.mergeProjectNs / 1e6,
            static_cast<long long>(pullTrace.mostChangesHeld),
            static_cast<long long>(pullTrace.stepListingHeld.contains("fetch")
                                       ? pullTrace.stepListingHeld.at("fetch")
                                       : 0),
            static_cast<double>(listingUnreadB) / 1048576.0, peaks, roundTimes.c_str(),
            incrementalMs, static_cast<long long>(median.requests), median.requestMs,
            static_cast<long long>(incremental.applied),
            static_cast<long long>(incTrace.mergeProjected), incLongest,
            stepTimes(incTrace).c_str(), stepTimes(pullTrace).c_str(),
            convergeGaps.over(16).c_str(), incGaps.over(16).c_str());
        std::printf("  resident at most by step, MiB of each device's own: A %s; B %s\n",
                    residentA.text(bare).c_str(), residentB.text(baseB).c_str());

        const AtomBytes atomBytes = printStoreBreakdown(stored, *a, atomId);
        if (indexBytes > 0) {
            std::printf(
                "  memory: the server's index holds %.0f B per entry (%.0f MiB for %lld "
                "entries), measured by opening a second store on the log\n",
                indexBytes, indexBytes * static_cast<double>(stored.lines) / 1048576.0,
                static_cast<long long>(stored.lines));
        }
        state.counters["storedBPerAtom"] = atomBytes.stored;
        state.counters["atomJsonB"] = atomBytes.json;
        state.counters["storedBPerEntry"] =
            stored.lines > 0 ? stored.logBytes / static_cast<double>(stored.lines) : 0;
        state.counters["protocolBPerEntry"] =
            stored.lines > 0 ? stored.protocolBytes() / static_cast<double>(stored.lines) : 0;

        for (const auto* summary : {&pushed, &pulled}) {
            for (const auto& [reason, count] : summary->failures) {
                std::printf("  %s failed: %lld %s\n", summary == &pushed ? "push" : "pull",
                            static_cast<long long>(count), reason.c_str());
            }
        }
        const bool huge = members >= 5'000;
        const std::string title = std::to_string(members) + " members + " + std::to_string(atoms) +
                                  " atoms" + (storeInMemory ? " (store in /dev/shm)" : "");
        std::vector<Goal> goals;
        goals.push_back({"convergence s", convergeSeconds, huge ? 180.0 : 15.0, true,
                         pushBound(pushTrace, pushSeconds, pushUiShare)});
        goals.push_back({"most UI CPU in one step, conv. ms", convergeGaps.longestCpu, 16, true,
                         "the UI thread's own work, without waits for a core"});
        goals.push_back({"longest UI step, convergence ms", convergeLongest, 16, true,
                         std::string(pushLongest >= pullLongest ? "push: " : "pull: ") +
                             convergeGaps.over(16)});
        if (!huge) {
            goals.push_back({"incremental pass ms", incrementalMs, 150, true,
                             "its steps: " + stepTimes(incTrace)});
            goals.push_back(
                {"longest UI step, incremental ms", incLongest, 16, true, incGaps.over(16)});
            goals.push_back({"most UI CPU in one step, inc. ms", incGaps.longestCpu, 16, true,
                             "the UI thread's own work, without waits for a core"});
            goals.push_back({"incremental fetches (atoms applied)",
                             static_cast<double>(incremental.applied), 1, true, "the edit"});
        } else {
            goals.push_back({"device A peak MiB", devicePeakA / 1048576.0, 1024, true,
                             "its store, its projection and what it pushes"});
            goals.push_back({"device B peak MiB", devicePeakB / 1048576.0, 1024, true,
                             "its store, its projection and what it fetches"});
            goals.push_back({"server peak MiB", serverPeak / 1048576.0, 512, true,
                             "the server's index of the entry log and its sessions"});
        }
        printGoals(title, goals);
    }
}
BENCHMARK(BM_GraphSyncTwoDevices)
    ->ArgNames({"members", "atoms", "native", "shm"})
    ->Args({50, 2'000, 0, 0})
    ->Args({50, 2'000, 1, 0})
    ->Args({50, 2'000, 0, 1})
    ->Args({500, 20'000, 0, 0})
    ->Args({500, 20'000, 0, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The projection alone, in-app on workers as a pass makes it, per atom: what bounds every pass
// above.
void BM_ProjectAtomsInApp(benchmark::State& state) {
    graph::HlcClock clock("devA", tambrel::systemClock());
    graph::InMemoryGraphStore store(clock);
    addSystem(store, 50, static_cast<int>(state.range(0)));
    std::vector<sync::GraphItem> items;
    store.forEachNode([&](const graph::GraphNode& node) { items.emplace_back(node); });
    sync::GraphSyncKeys keys{tambrel::SecretBuffer(32), tambrel::SecretBuffer(32)};
    willow::Id32 ns{};
    ns[31] = 1;
    size_t atoms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<sync::GraphItem> batch = items;
        state.ResumeTiming();
        const auto projected =
            runTask(sync::projectGraphItems(keys.clone(), ns, std::move(batch), false, nullptr));
        atoms = 0;
        for (const auto& entries : projected) atoms += entries.size();
    }
    state.counters["atoms"] = static_cast<double>(atoms);
    state.counters["usPerAtom"] = benchmark::Counter(
        static_cast<double>(atoms) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_ProjectAtomsInApp)->Arg(2'000)->Unit(benchmark::kMillisecond);

// The local view of 20,500 items of seven entries each (a pass's first step after loading): on
// this thread in one go (0), as build() makes it (in parts on workers, 1), or a view kept from
// the last pass brought up to date after one item changed, its sorted list included: comparing
// every record (2), or only those of the keys the projection logged since (3).
void BM_LocalEntryView(benchmark::State& state) {
    const bool onWorkers = state.range(0) == 1;
    const bool kept = state.range(0) >= 2;
    const bool fromLog = state.range(0) == 3;
    sync::TrackedProjection snapshot;
    willow::Id32 ns{};
    ns[31] = 1;
    for (int i = 0; i < 20'500; ++i) {
        auto record = std::make_shared<fronts::ProjectedRecord>();
        for (int k = 0; k < 7; ++k) {
            willow::Id32 digest{};
            digest.fill(static_cast<uint8_t>(k + 1));
            auto path = willow::WillowPath::create(
                {".graph", "item-component-" + std::to_string(i), "field-" + std::to_string(k)});
            record->entries.push_back(willow::WillowEntry::create(ns, ns, std::move(*path),
                                                                  1'000 + i, 90,
                                                                  willow::PayloadDigest(digest))
                                          .value());
        }
        snapshot.emplace(sync::nodeItemKey("n" + std::to_string(i)), std::move(record));
    }
    auto update = [&](sync::LocalEntryView& view, fronts::HeldEntries& held) {
        if (fromLog) {
            runTask(view.update(snapshot, held, 1'000'000));
        } else {
            runTask(view.update(snapshot.map(), held, 1'000'000));
        }
    };
    if (kept) {
        fronts::HeldEntries held;
        const auto view = sync::LocalEntryView::kept();
        update(*view, held);
        int round = 0;
        for (auto _ : state) {
            state.PauseTiming();
            const std::string key = sync::nodeItemKey("n" + std::to_string(round++ % 20'500));
            auto edited = std::make_shared<fronts::ProjectedRecord>(*snapshot.at(key));
            edited->revision += 1;
            snapshot.insert_or_assign(key, std::move(edited));
            state.ResumeTiming();
            update(*view, held);
            benchmark::DoNotOptimize(view->offeredCount());
        }
        return;
    }
    for (auto _ : state) {
        fronts::HeldEntries held;
        if (onWorkers) {
            auto view = runTask(sync::LocalEntryView::build(snapshot, held, 1'000'000));
            benchmark::DoNotOptimize(view->offered().size());
        } else {
            const sync::LocalEntryView view(snapshot, held, 1'000'000);
            benchmark::DoNotOptimize(view.offered().size());
        }
    }
}
BENCHMARK(BM_LocalEntryView)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The devices' heap is set up as the program sets up its own; the server's process keeps
    // the allocator's defaults.
    const bool serving = argc == 3 && std::string(argv[1]) == kServeLanFlag;
    if (!serving) tambrel::applyHeapPolicy();
    QCoreApplication app(argc, argv);
    if (serving) return serveLan(argv[2]);
    benchmark::Initialize(&argc, argv);
    // 5,000 members and 200,000 atoms (about 1.43 million entries) take minutes and gigabytes:
    // TAMBREL_BENCH_HUGE=1 runs them on the disk, =shm with the store in /dev/shm.
    if (const char* huge = std::getenv("TAMBREL_BENCH_HUGE"); huge != nullptr) {
        const std::string where(huge);
        benchmark::RegisterBenchmark("BM_GraphSyncTwoDevices", BM_GraphSyncTwoDevices)
            ->ArgNames({"members", "atoms", "native", "shm"})
            ->Args({5'000, 200'000, 0, where == "shm" ? 1 : 0})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
