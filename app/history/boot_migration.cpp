/*
 * Brings the stored graph tree up to the current layout and answers what it holds. State lives on
 * disk and in the index, reached through the GraphPersistence argument. Order matters:
 * migrateLegacyGraphJson leaves a folder "graph.json", which is the input runV2ToV3Pass converts,
 * so the pass picks that system up only when it runs afterwards. Listing merges scanned folders
 * with index entries, then settles each address through keystoreAgrees and, failing that,
 * resolveNamespaceFolder.
 */
#include "history/boot_migration.h"

#include <QtCore/QDateTime>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <exception>
#include <map>

#include "base/file_system.h"
#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "graph/system_address.h"
#include "graph/willow_keystore_interface.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_index.h"
#include "persistence/legacy_graph_json.h"

namespace tambrel::history {

namespace {

constexpr std::string_view kPersistenceTag = "GraphPersistence";
constexpr const char* kGraphJson = "graph.json";
constexpr const char* kGraphDrop = "graph.willowdrop";

std::string path(const QString& p) { return p.toStdString(); }

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

bool folderHolds(base::FileSystem& fs, const std::string& folder, const char* file) {
    return fs.exists(join(folder, file));
}

bool holdsGraph(base::FileSystem& fs, const std::string& folder) {
    return folderHolds(fs, folder, kGraphJson) || folderHolds(fs, folder, kGraphDrop);
}

bool isDirectory(base::FileSystem& fs, const std::string& p) { return fs.list_directory(p).ok(); }

// Sorted so that folders are handled, and reported, in the same order on each run. A failed
// listing gives an empty result, which callers cannot tell from an empty folder.
std::vector<std::string> sortedEntries(base::FileSystem& fs, const std::string& folder) {
    auto listed = fs.list_directory(folder);
    if (!listed.ok()) return {};
    std::vector<std::string> names = std::move(*listed);
    std::sort(names.begin(), names.end());
    return names;
}

void throwIfFailed(const base::Status& status, const std::string& file) {
    if (!status.ok()) {
        throw FileSystemError(QString::fromStdString(status.error().text),
                              QString::fromStdString(file));
    }
}

std::string readText(base::FileSystem& fs, const std::string& file) {
    auto bytes = fs.read_file(file);
    if (!bytes.ok()) {
        throw FileSystemError(QString::fromStdString(bytes.error().text),
                              QString::fromStdString(file));
    }
    return std::string(bytes->begin(), bytes->end());
}

// Copies only an exact length: 31 or 33 bytes give none, with no padding or cutting, since a
// changed id would name another namespace.
std::optional<std::array<uint8_t, 32>> thirtyTwo(const std::vector<uint8_t>& bytes) {
    if (bytes.size() != 32) return std::nullopt;
    std::array<uint8_t, 32> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace

// With local 2, skipped 3 and one error this gives "V2ToV3MigrationReport(local=2/+3 skipped,
// errors=1)"; the error texts themselves are not part of it.
std::string V2ToV3MigrationReport::toString() const {
    return "V2ToV3MigrationReport(local=" + std::to_string(local) + "/+" + std::to_string(skipped) +
           " skipped, errors=" + std::to_string(errors.size()) + ")";
}

StoreRef parseLegacyGraphJson(std::string_view text) {
    const Json document = parseJson(text);
    if (!document.is_object()) throw FormatError("graph.json is not a JSON object");
    return persistence::readLegacyGraphJson(document);
}

std::optional<WillowAddress> parseNamespaceFolderAddress(std::string_view name) {
    try {
        auto bytes = thirtyTwo(graph::hexToBytes(name));
        if (!bytes) return std::nullopt;
        WillowAddress address;
        address.namespaceId = *bytes;
        // The folder name carries the namespace alone, so the same 32 bytes stand in for the
        // subspace.
        address.subspaceId = *bytes;
        return address;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<WillowAddress> namespaceFolderFallbackAddress(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    auto decoded = persistence::tryHexToBytes(hex);
    if (!decoded) return std::nullopt;
    auto bytes = thirtyTwo(*decoded);
    if (!bytes) return std::nullopt;
    WillowAddress address;
    address.namespaceId = *bytes;
    address.subspaceId = *bytes;
    return address;
}

// ---- Root graph.json ----------------------------------------------------------------------------

QCoro::Task<std::optional<WillowAddress>> migrateLegacyGraphJson(
    GraphPersistence& persistence, std::optional<WillowAddress> address) {
    base::FileSystem& fs = persistence.fileSystem();
    const std::string legacy = path(persistence.legacyRootGraphFile());
    // Checked before an address is minted, so a start without a root file mints nothing.
    if (!fs.exists(legacy)) co_return std::nullopt;
    if (!address) {
        const auto keystore = persistence.keystore();
        const WillowAddress minted = co_await keystore->mintOwnedAddress();
        address = minted;
    }
    const QString target = persistence.graphJsonFileFor(*address);
    // A document already in the target folder wins: the root file is removed unread, and the
    // address is answered even when the removal fails.
    if (fs.exists(path(target))) {
        const auto removed = fs.remove_file(legacy);
        if (removed.ok()) {
            log(kPersistenceTag, "deleted legacy graph.json (already migrated)");
        } else {
            log(kPersistenceTag, "migration cleanup failed (non-fatal): " + removed.error().text);
        }
        co_return address;
    }
    try {
        // The bytes move as they are: the copy is the same document, whatever its encoding.
        std::string text = readText(fs, legacy);
        auto write = writeBytesAtomically(target, text, &fs);
        co_await std::move(write);
        // The root file may go only when the copy can be seen at its target; a write that returns
        // without leaving a file there keeps the root in place.
        if (fs.exists(path(target))) {
            throwIfFailed(fs.remove_file(legacy), legacy);
            std::optional<Json> summary;
            // The summary is a by-product: a text that cannot be parsed has still been moved, so
            // the index is updated with no summary and the move stands.
            try {
                summary = persistence::summaryOf(*parseLegacyGraphJson(text));
            } catch (const std::exception&) {
                summary.reset();
            }
            auto update = persistence.updateIndexSummary(*address, summary);
            co_await std::move(update);
            log(kPersistenceTag,
                "migrated legacy graph.json → graphs/" + address->namespace_hex() + "/graph.json");
        } else {
            log(kPersistenceTag, "migration copy did not land, leaving legacy graph.json intact");
        }
    } catch (...) {
        log(kPersistenceTag, "migration failed, legacy graph.json left intact: " +
                                 errorMessage(std::current_exception()));
    }
    // Also reached after a logged failure, so an address in the answer does not prove that the
    // document was moved.
    co_return address;
}

// ---- Per-folder graph.json ----------------------------------------------------------------------

QCoro::Task<V2ToV3MigrationReport> runV2ToV3Pass(GraphPersistence& persistence) {
    V2ToV3MigrationReport report;
    if (persistence.supportDirectory().isEmpty()) {
        report.errors.push_back("appSupportDir: no application support folder");
        co_return report;
    }
    base::FileSystem& fs = persistence.fileSystem();
    const std::string graphs = path(persistence.graphsDirectory());
    if (!fs.exists(graphs) && !isDirectory(fs, graphs)) co_return report;

    for (const std::string& name : sortedEntries(fs, graphs)) {
        const std::string folder = join(graphs, name);
        if (!isDirectory(fs, folder)) continue;
        // Folders with other name lengths are not namespace folders and stay out of the report
        // entirely, neither skipped nor an error.
        if (name.size() != 64) continue;
        const std::string document = join(folder, kGraphJson);
        if (!fs.exists(document)) {
            ++report.skipped;
            continue;
        }
        // Decided before the name is decoded and the keystore asked, so a leftover document is
        // cleared even for a system whose keys are absent.
        if (fs.exists(join(folder, kGraphDrop))) {
            // A stale document beside a graph file is deleted, never read.
            const auto removed = fs.remove_file(document);
            if (removed.ok()) {
                ++report.skipped;
            } else {
                report.errors.push_back("delete stale v2 " + name + ": " + removed.error().text);
            }
            continue;
        }
        auto address = parseNamespaceFolderAddress(name);
        if (!address) {
            report.errors.push_back("unparseable namespace hex " + name);
            continue;
        }
        const auto keystore = persistence.keystore();
        const bool hasKeys = co_await keystore->hasKeyMaterial(*address);
        // Without keys the document stays where it is, so a later pass can convert it once the
        // keys are there.
        if (!hasKeys) {
            ++report.skipped;
            continue;
        }
        try {
            // Read, save, delete, in that order: a failure before the removal leaves the document
            // for the next pass. When just the removal fails, the folder is reported as an error
            // although the graph file exists, and the next pass clears the document through the
            // stale branch above.
            StoreRef store = parseLegacyGraphJson(readText(fs, document));
            auto save = persistence.saveGraph(store, *address);
            co_await std::move(save);
            throwIfFailed(fs.remove_file(document), document);
            log("V2ToV3", "migrated local graph for " + name);
            ++report.local;
        } catch (...) {
            const std::string error = errorMessage(std::current_exception());
            report.errors.push_back("local " + name + ": " + error);
            log("V2ToV3", "local migrate failed for " + name + ": " + error);
        }
    }
    co_return report;
}

// ---- What is stored
// -------------------------------------------------------------------------------

std::vector<std::string> scanGraphFolders(GraphPersistence& persistence) {
    base::FileSystem& fs = persistence.fileSystem();
    const std::string graphs = path(persistence.graphsDirectory());
    std::vector<std::string> folders;
    for (const std::string& name : sortedEntries(fs, graphs)) {
        if (name == "index.json") continue;
        const std::string folder = join(graphs, name);
        if (isDirectory(fs, folder) && holdsGraph(fs, folder)) folders.push_back(name);
    }
    return folders;
}

QCoro::Task<bool> hasAnyGraph(GraphPersistence& persistence) {
    base::FileSystem& fs = persistence.fileSystem();
    const std::string graphs = path(persistence.graphsDirectory());
    // An index entry alone proves nothing: its folder must hold a graph file or document. The scan
    // then finds folders the index lacks, and the root file is tried last.
    for (const auto& entry : persistence.readIndex()) {
        if (holdsGraph(fs, join(graphs, entry.addressHex))) co_return true;
    }
    if (!scanGraphFolders(persistence).empty()) co_return true;
    co_return fs.exists(path(persistence.legacyRootGraphFile()));
}

int64_t graphFileTimeOf(GraphPersistence& persistence, const std::string& hex) {
    const QString folder = persistence.graphsDirectory() + "/" + QString::fromStdString(hex);
    // The order decides: with both files present the graph file's time counts, even when the
    // document is newer.
    for (const char* file : {kGraphDrop, kGraphJson}) {
        const QFileInfo info(folder + "/" + QString::fromLatin1(file));
        if (info.exists()) return info.lastModified().toMSecsSinceEpoch();
    }
    return 0;
}

QCoro::Task<bool> canSignFor(graph::WillowKeystoreInterface& keystore, WillowAddress address) {
    const bool has = co_await keystore.hasKeyMaterial(address);
    if (!has) co_return false;
    const base::SecretBytes blob = co_await keystore.keyBlob(address);
    co_return keystore.matchSeedToPublicKey(blob, address).has_value();
}

QCoro::Task<bool> keystoreAgrees(GraphPersistence& persistence, WillowAddress address) {
    // Fetched outside the try block: a missing keystore has to reach the caller, not count as
    // agreement. The shared pointer also covers the reference canSignFor holds while suspended.
    const std::shared_ptr<graph::WillowKeystoreInterface> keystore = persistence.keystore();
    bool agrees = true;
    try {
        const bool has = co_await keystore->hasKeyMaterial(address);
        if (has) {
            auto check = canSignFor(*keystore, address);
            const bool signs = co_await std::move(check);
            if (!signs) {
                logError(
                    "graph_persistence",
                    "indexed address " + address.key() +
                        " names a subspace its key cannot sign for; reopening at the key's own");
                agrees = false;
            }
        }
    } catch (...) {
        log(kPersistenceTag, "keystore check failed for " + address.toString() + ": " +
                                 errorMessage(std::current_exception()));
        // A failing keystore must not move a system to another address, so the indexed one is
        // kept.
        agrees = true;
    }
    co_return agrees;
}

// The text is taken by value because it is used again, in the log and the fallback, after the
// lookup has suspended.
QCoro::Task<std::optional<WillowAddress>> resolveNamespaceFolder(GraphPersistence& persistence,
                                                                 std::string hex) {
    auto bytes = persistence::tryHexToBytes(hex);
    if (!bytes) co_return std::nullopt;
    std::optional<WillowAddress> found;
    try {
        auto id = thirtyTwo(*bytes);
        if (!id) {
            // Caught just below, so a wrong length is logged like a failed lookup and ends as
            // none: "abcd" decodes to 2 bytes, throws here, and the fallback then refuses its 4
            // characters.
            throw ArgumentError("namespace id must be 32 bytes (got " +
                                std::to_string(bytes->size()) + ")");
        }
        const auto keystore = keys::WillowKeystore::concrete(persistence.keystore());
        found = co_await keystore->addressForNamespace(*id);
    } catch (...) {
        log(kPersistenceTag,
            "keystore lookup failed for " + hex + ": " + errorMessage(std::current_exception()));
        found.reset();
    }
    if (found) co_return found;
    co_return namespaceFolderFallbackAddress(hex);
}

QCoro::Task<std::vector<WillowAddress>> listAddresses(GraphPersistence& persistence) {
    struct Candidate {
        std::string hex;
        std::optional<WillowAddress> address;
        int64_t time = 0;
    };
    std::vector<Candidate> candidates;
    // Maps a hex name to its position in candidates. Positions stay valid while entries are only
    // appended or replaced; the sort below breaks them, so the map must not be used after it.
    std::map<std::string, size_t> byHex;
    for (const auto& name : scanGraphFolders(persistence)) {
        byHex[name] = candidates.size();
        candidates.push_back({name, std::nullopt, 0});
    }
    for (const auto& entry : persistence.readIndex()) {
        Candidate c{entry.addressHex, entry.address, 0};
        if (auto it = byHex.find(entry.addressHex); it != byHex.end()) {
            // Replaced in place, so a hex name known to both sources is listed once, with the
            // indexed address.
            candidates[it->second] = c;
        } else {
            byHex[entry.addressHex] = candidates.size();
            candidates.push_back(c);
        }
    }
    for (auto& c : candidates) c.time = graphFileTimeOf(persistence, c.hex);
    // Times 500, 0 and 900 end up as 900, 500, 0. Equal times keep the merge order, scanned
    // folders by name before entries known to the index alone.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.time > b.time; });

    std::vector<WillowAddress> addresses;
    for (const auto& c : candidates) {
        std::optional<WillowAddress> address = c.address;
        if (address) {
            auto check = keystoreAgrees(persistence, *address);
            const bool agrees = co_await std::move(check);
            // Dropping the address sends the system through the folder lookup below, the same path
            // a folder without an index entry takes.
            if (!agrees) address.reset();
        }
        if (!address) {
            auto resolve = resolveNamespaceFolder(persistence, c.hex);
            address = co_await std::move(resolve);
        }
        if (!address) {
            log(kPersistenceTag, "listAddresses: skipping unparseable hex " + c.hex);
            continue;
        }
        addresses.push_back(*address);
    }
    co_return addresses;
}

}  // namespace tambrel::history
