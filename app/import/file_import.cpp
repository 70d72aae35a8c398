#include "import/file_import.h"

#include <qcoro/qcorofuture.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStringDecoder>
#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "core/async/on_worker.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "core/state/state_container.h"
#include "export/app_archive.h"
#include "graph/willow_keystore_interface.h"
#include "images/image_asset.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "import/ampersand_importer.h"
#include "import/import_archive.h"
#include "import/import_document.h"
#include "import/service_clients.h"
#include "keys/keys_providers.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::importing {
namespace {

constexpr std::string_view kLogTag = "ImportNotifier";

// Where in the import a failure came from: the words a person reads first depend on it.
enum class FailedAt { Decoding, Archive, Applying };

constexpr std::string_view kNotReadable = "This file is not an export Tambrel can read: ";
constexpr std::string_view kFileTrouble =
    "A file on this device could not be read or written, so nothing was imported - check that "
    "there is free space and try again.";
constexpr std::string_view kUnexpectedImportFailure =
    "The import stopped on a problem Tambrel did not expect, so nothing was imported - try again, "
    "and send a report if it keeps happening.";

// What a failed import shows: a plain sentence, and the reader's own words (byte offsets, the
// format's terms) for the details line.
FileImportFailed failureOf(const std::exception_ptr& error, FailedAt at) {
    const std::string_view formatPrefix =
        at == FailedAt::Archive ? "Invalid archive - " : "Invalid JSON - ";
    using Why = FileImportFailed::Why;
    // The sentence shown is plain; the cause behind it goes to the log.
    log(LogLevel::Warning, std::string(kLogTag), "import failed: " + errorMessage(error));
    try {
        std::rethrow_exception(error);
    } catch (const FormatError& e) {
        std::string plain;
        Why why = Why::Stated;
        switch (at) {
            case FailedAt::Decoding:
                plain = "its text is damaged or cut short.";
                why = Why::TextDamaged;
                break;
            case FailedAt::Archive:
                plain = "the archive is damaged or holds no export.";
                why = Why::ArchiveDamaged;
                break;
            case FailedAt::Applying:
                plain = "some of its records are not in the shape its format needs.";
                why = Why::RecordsMisshapen;
                break;
        }
        return {std::string(kNotReadable) + plain,
                std::string(formatPrefix) + e.reason().toStdString(), why};
    } catch (const ImportTypeError& e) {
        return {std::string(kNotReadable) + "it holds no system records.",
                std::string(formatPrefix) + e.reason().toStdString(), Why::NoSystemRecords};
    } catch (const UnrecognisedExportError& e) {
        return {e.reason().toStdString(), {}, Why::Unrecognised};
    } catch (const FileSystemError&) {
        // The system's words for it name a path and a code: they went to the log above.
        return {std::string(kFileTrouble), {}, Why::FileTrouble};
    } catch (const Error& e) {
        return {shownReason(e).toStdString(), {}};
    } catch (...) {
        // Another library's text is not ours to show: it may hold a request or a path.
        return {std::string(kUnexpectedImportFailure), {}, Why::Unexpected};
    }
}

// Blank bytes are no export of any kind.
bool isBlank(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
}

// The key material a system made for an import was given: its key blob in secure storage and
// its credential files. Each removal that fails is logged; the next one follows.
QCoro::Task<void> forgetKeyMaterial(state::Container& container, systems::WillowAddress address) {
    std::shared_ptr<keys::CredentialVaultContext> vault;
    try {
        vault = container.read(keys::credentialVaultContextProvider);
    } catch (...) {
        // No keystore in this container: nothing was stored for the system.
        co_return;
    }
    try {
        auto removing =
            vault->keyStorage.remove(graph::WillowKeystoreInterface::storageKeyFor(address));
        co_await std::move(removing);
    } catch (...) {
        logError(kLogTag, "could not remove the key of the discarded system: " +
                              errorMessage(std::current_exception()));
    }
    try {
        auto removing = vault->vault.remove(address);
        co_await std::move(removing);
    } catch (...) {
        logError(kLogTag, "could not remove the credentials of the discarded system: " +
                              errorMessage(std::current_exception()));
    }
    const QString wrap = vault->vault.deviceWrapFileFor(address);
    if (QFile::exists(wrap) && !QFile::remove(wrap)) {
        logError(kLogTag, "could not remove the device wrap of the discarded system");
    }
}

// Whether this container has looked for an unfinished import of the previous run, or has begun
// an import of its own (whose note is then never taken for an old one).
struct InterruptedImportCheck {
    bool done = false;
};
const state::Provider<std::shared_ptr<InterruptedImportCheck>> interruptedImportCheckProvider{
    "interruptedImportCheckProvider",
    [](state::Ref&) { return std::make_shared<InterruptedImportCheck>(); }};

// Writes the note whole or not at all (a temporary renamed over it). FileSystemError when it
// cannot be written.
void writeUnfinishedImportNote(const QString& path, const std::string& fileName,
                               const std::optional<systems::WillowAddress>& address) {
    Json note = Json::object();
    note["file"] = fileName;
    if (address) note["address"] = address->key();
    const std::string bytes = note.dump();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        throw FileSystemError(
            QStringLiteral("Could not write to the data folder: %1").arg(file.errorString()), path);
    }
}

// The note written on a worker: its flush to disk takes longer than a frame. FileSystemError
// when it cannot be written.
QCoro::Task<void> writeNoteOnWorker(QString path, std::string fileName,
                                    std::optional<systems::WillowAddress> address) {
    auto write = [path = std::move(path), fileName = std::move(fileName),
                  address = std::move(address)] {
        writeUnfinishedImportNote(path, fileName, address);
        return true;
    };
    auto writing = onWorker<bool>(std::move(write));
    (void)co_await std::move(writing);
}

// A note written on a worker while the new system's graph file waits for it: the system's
// write lock is held until the note is on disk (or failed), so no graph file of the system is
// ever on disk before a note that names it. A failure is logged; the import goes on.
QCoro::Task<void> nameSystemInNote(std::shared_ptr<persistence::GraphPersistence> files,
                                   QString path, std::string fileName,
                                   systems::WillowAddress address) {
    auto job = [path = std::move(path), fileName = std::move(fileName),
                address]() -> QCoro::Task<void> {
        try {
            auto writing = writeNoteOnWorker(path, fileName, address);
            co_await std::move(writing);
        } catch (...) {
            logError(kLogTag, "could not name the new system in the import note: " +
                                  errorMessage(std::current_exception()));
        }
    };
    auto holding = files->runUnderWriteLock(address, std::move(job));
    co_await std::move(holding);
}

// A registered address that was not there before the import began and has no graph file yet:
// the system the import is making, caught before its first save. A system that was already
// stored (a sibling still loading in the background) always has its file.
std::optional<systems::WillowAddress> systemBeingMade(
    const systems::SystemRegistry& registry, const persistence::GraphPersistence& files,
    const std::vector<systems::WillowAddress>& before) {
    for (const systems::WillowAddress& address : registry.addresses()) {
        if (std::find(before.begin(), before.end(), address) != before.end()) continue;
        if (QFile::exists(files.dropFileFor(address)) ||
            QFile::exists(files.graphJsonFileFor(address))) {
            continue;
        }
        return address;
    }
    return std::nullopt;
}

QCoro::Task<Json> decodeOnWorker(std::string text) {
    // The document is moved out of the worker's hands: a copy of a large document, or freeing
    // the one a future keeps, would hold the UI thread.
    auto decode = [text = std::move(text)] { return decodeImportJson(text); };
    auto decoding = onWorker<Json>(std::move(decode));
    Json document = co_await std::move(decoding);
    co_return document;
}

ApplyImportOptions applyOptions(state::Container& container, const FileImportRequest& request) {
    ApplyImportOptions options;
    if (request.createSystem) {
        options.createSystem = [&container, create = request.createSystem,
                                created = request.created, noted = request.noted,
                                fileName = request.fileName]() -> QCoro::Task<void> {
            const std::shared_ptr<systems::SystemRegistry> registry =
                container.read(systems::systemRegistryProvider);
            const std::shared_ptr<persistence::GraphPersistence> files =
                container.read(persistence::graphPersistenceProvider);
            // A sign-in may lead to a system already on the device: that one is not this
            // import's to remove again.
            const std::vector<systems::WillowAddress> before = registry->addresses();
            // The note comes before anything of the new system is written; it names the system
            // as soon as the registry holds it, which is before its graph file is saved.
            const QString note = unfinishedImportNotePath(container);
            container.read(interruptedImportCheckProvider)->done = true;
            {
                auto writing = writeNoteOnWorker(note, fileName, std::nullopt);
                co_await std::move(writing);
            }
            *noted = true;
            auto named = std::make_shared<bool>(false);
            // The note naming the system is written while the system is being made; it is
            // awaited before the import goes on, so it never lands after the note's removal.
            auto naming = std::make_shared<std::optional<QCoro::Task<void>>>();
            const auto listener = registry->addListener(
                [registry, files, before, note, fileName, created, named, naming] {
                    if (*named) return;
                    const std::optional<systems::WillowAddress> made =
                        systemBeingMade(*registry, *files, before);
                    if (!made) return;
                    *named = true;
                    if (created) *created = *made;
                    naming->emplace(nameSystemInNote(files, note, fileName, *made));
                });
            std::exception_ptr failure;
            systems::WillowAddress address;
            try {
                auto creating = create();
                address = co_await std::move(creating);
            } catch (...) {
                failure = std::current_exception();
            }
            registry->removeListener(listener);
            if (naming->has_value()) {
                auto written = std::move(**naming);
                naming->reset();
                co_await std::move(written);
            }
            if (failure) std::rethrow_exception(failure);
            if (std::find(before.begin(), before.end(), address) == before.end()) {
                if (created) *created = address;
                if (!*named) {
                    auto writing = writeNoteOnWorker(note, fileName, address);
                    co_await std::move(writing);
                }
            }
        };
    }
    options.askDuplicate = request.askDuplicate;
    options.newSystem = request.newSystem;
    // Every file import goes into the active system: a new one was created and made active
    // before the import starts.
    options.intoActive = true;
    options.review = request.review;
    if (request.newSystem) options.restoreAppState = true;
    options.spAvatarBackfill = request.spAvatarBackfill;
    if (!options.spAvatarBackfill) {
        // A Simply Plural export's pictures come in as with the service's own import, shown on
        // the import page as they arrive.
        if (auto fetch = container.read(serviceClientsProvider).spAvatarBackfill) {
            options.spAvatarBackfill = [&container, fetch](StoreRef store) {
                ImportNotifier& notifier = container.notifier(importNotifierProvider);
                return fetch(container, std::move(store), [&notifier](int fetched, int total) {
                    notifier.reportAvatarBackfillProgress(fetched, total);
                });
            };
        }
    }
    return options;
}

// Applies a decoded document and turns any failure into FileImportFailed.
QCoro::Task<void> applyDocument(state::Container& container, Json document,
                                const FileImportRequest& request, ApplyImportOptions options) {
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    std::exception_ptr failure;
    try {
        auto applying = applyImportedStore(container, std::move(document), std::move(options));
        const std::optional<AppliedImport> applied = co_await std::move(applying);
        if (applied && request.onApplied) request.onApplied(*applied);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) notifier.set(failureOf(failure, FailedAt::Applying));
}

QCoro::Task<void> applyDocument(state::Container& container, Json document,
                                const FileImportRequest& request) {
    auto applying =
        applyDocument(container, std::move(document), request, applyOptions(container, request));
    co_await std::move(applying);
}

// The system this import created, if it did: given by the caller, or made during the apply.
std::optional<systems::WillowAddress> createdBy(const FileImportRequest& request) {
    if (request.createdAddress) return request.createdAddress;
    if (request.created && *request.created) return *request.created;
    return std::nullopt;
}

// The end of every file import: a system made for an import that did not go through is removed,
// then the note of this import, whose outcome is now whole or absent.
QCoro::Task<void> endFileImport(state::Container& container, const FileImportRequest& request) {
    auto discarding = discardSystemAfterFailedImport(container, createdBy(request));
    co_await std::move(discarding);
    if (!request.noted || !*request.noted) co_return;
    const QString note = unfinishedImportNotePath(container);
    if (QFile::exists(note) && !QFile::remove(note)) {
        logError(kLogTag, "could not remove the import note");
    }
    *request.noted = false;
}

// The id an archived avatar's file names: its last part up to the last ".", when that "." is not
// the part's first character.
std::optional<std::string> archivedAvatarId(std::string_view name) {
    const std::string_view part = name.substr(name.rfind('/') + 1);
    const size_t dot = part.rfind('.');
    if (part.empty() || dot == std::string_view::npos || dot == 0) return std::nullopt;
    return std::string(part.substr(0, dot));
}

// Every file an archive holds, by name: what a portable document inside it refers to.
exporting::AssetOverrides archiveFiles(const exporting::Archive& archive) {
    exporting::AssetOverrides out;
    for (const exporting::ArchiveEntry& entry : archive.entries()) {
        if (entry.name.ends_with('/')) continue;
        out.emplace(entry.name, entry.bytes);
    }
    return out;
}

}  // namespace

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    interruptedImportProvider = state::simpleValueProvider<std::optional<std::string>>(
        "interruptedImportProvider", std::nullopt);

QString unfinishedImportNotePath(state::Container& container) {
    return container.read(persistence::graphPersistenceProvider)->supportDirectory() +
           QStringLiteral("/unfinished_import.json");
}

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    unremovedImportProvider = state::simpleValueProvider<std::optional<std::string>>(
        "unremovedImportProvider", std::nullopt);

QCoro::Task<void> removeInterruptedImport(state::Container& container) {
    bool found = false;
    std::string fileName;
    try {
        const std::shared_ptr<InterruptedImportCheck> check =
            container.read(interruptedImportCheckProvider);
        if (check->done) co_return;
        check->done = true;
        const QString path = unfinishedImportNotePath(container);
        QFile file(path);
        if (!file.exists()) co_return;
        found = true;
        std::optional<systems::WillowAddress> address;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            file.close();
            const Json note =
                Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
            if (note.is_object()) {
                fileName = note.value("file", std::string());
                address = systems::WillowAddress::parseKey(note.value("address", std::string()));
            }
        }
        if (address) {
            // The store was never loaded: its files, key and credentials go as after a failed
            // import of this run.
            auto files = container.read(persistence::graphPersistenceProvider);
            auto deleting = files->deleteSystemFiles(*address);
            co_await std::move(deleting);
            auto forgetting = forgetKeyMaterial(container, *address);
            co_await std::move(forgetting);
        }
        if (!QFile::remove(path)) {
            logError(kLogTag, "could not remove the note of the unfinished import");
        }
        log(kLogTag, address ? "removed the system of an import the last run left unfinished"
                             : "the last run left an import unfinished before its system");
        container.notifier(interruptedImportProvider).set(fileName);
    } catch (...) {
        logError(kLogTag, "could not remove the system of an unfinished import: " +
                              errorMessage(std::current_exception()));
        if (found) container.notifier(unremovedImportProvider).set(fileName);
    }
}

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<PendingFileImport>>>
    pendingFileImportProvider = state::simpleValueProvider<std::optional<PendingFileImport>>(
        "pendingFileImportProvider", std::nullopt);

QCoro::Task<void> restoreImageAssets(const exporting::Archive& archive,
                                     std::shared_ptr<images::ImageAssetStore> images) {
    const exporting::ArchiveEntry* index = archive.find("image_assets/index.json");
    if (index == nullptr || !images) co_return;
    Json decoded;
    try {
        decoded = decodeImportJson(decodeUtf8Strict(index->bytes));
    } catch (const std::exception&) {
        co_return;
    }
    const auto assets = decoded.find("assets");
    if (assets == decoded.end() || !assets->is_array()) co_return;
    for (const Json& element : *assets) {
        if (!element.is_object()) continue;
        const auto path = element.find("localPath");
        if (path == element.end() || !path->is_string()) continue;
        const exporting::ArchiveEntry* blob =
            archive.find("image_assets/blobs/" + path->get<std::string>());
        if (blob == nullptr) blob = archive.find(path->get<std::string>());
        if (blob == nullptr) continue;
        try {
            auto putting = images->putAsset(images::ImageAsset::fromJson(element), blob->bytes);
            (void)co_await std::move(putting);
        } catch (...) {
            logError(kLogTag, "restore asset failed: " + errorMessage(std::current_exception()));
        }
    }
}

QCoro::Task<int> restoreArchivedAvatars(state::Container& container,
                                        const exporting::Archive& archive, StoreRef store) {
    std::vector<const exporting::ArchiveEntry*> files;
    for (const exporting::ArchiveEntry& entry : archive.entries()) {
        if (isAvatarArchiveEntry(entry.name, !entry.name.ends_with('/'))) files.push_back(&entry);
    }
    if (files.empty() || !store) co_return 0;
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    const int total = static_cast<int>(files.size());
    notifier.reportAvatarBackfillProgress(0, total);
    // Members first, then the system: a member's URL wins should the two share an id.
    std::map<std::string, std::string> urls;
    for (const graph::NodeType type : {graph::NodeType::Member, graph::NodeType::System}) {
        for (const graph::GraphNode& node : store->nodesOfType(type)) {
            const Json& props = node.properties.json();
            const auto url = props.find("avatarUrl");
            if (url == props.end() || !url->is_string() ||
                url->get_ref<const std::string&>().empty()) {
                continue;
            }
            urls.emplace(node.id, url->get<std::string>());
        }
    }
    const auto cache = container.read(images::avatarCacheManagerProvider);
    int restored = 0;
    for (const exporting::ArchiveEntry* file : files) {
        const std::optional<std::string> id = archivedAvatarId(file->name);
        if (!id) continue;
        const auto url = urls.find(*id);
        if (url == urls.end()) continue;
        auto storing = cache->storeFresh(url->second, file->bytes);
        (void)co_await std::move(storing);
        ++restored;
        notifier.reportAvatarBackfillProgress(restored, total);
    }
    co_return restored;
}

bool isDropBytes(std::string_view bytes) { return bytes.size() >= 4 && bytes.starts_with("W25D"); }

bool isZipBytes(std::string_view bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K';
}

bool isArchiveBytes(std::string_view bytes) { return isDropBytes(bytes) || isZipBytes(bytes); }

std::string importFileExtension(std::string_view fileName) {
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string out(fileName.substr(dot + 1));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string systemNameFromFile(std::string_view fileName, std::string_view fallback) {
    const QString stem = QString::fromUtf8(fileName.substr(0, fileName.find('.'))).trimmed();
    return stem.isEmpty() ? std::string(fallback) : stem.toStdString();
}

std::string decodeUtf8Strict(std::string bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (decoder.hasError()) throw FormatError("The file is not valid UTF-8 text.");
    (void)text;
    return bytes;
}

QCoro::Task<void> discardSystemAfterFailedImport(state::Container& container,
                                                 std::optional<systems::WillowAddress> created) {
    if (!created) co_return;
    const ImportState state = container.read(importNotifierProvider);
    if (!std::holds_alternative<FileImportFailed>(state) &&
        !std::holds_alternative<ImportIdle>(state)) {
        co_return;
    }
    const auto registry = container.read(systems::systemRegistryProvider);
    registry->remove(*created);
    try {
        auto files = container.read(persistence::graphPersistenceProvider);
        auto deleting = files->deleteSystemFiles(*created);
        co_await std::move(deleting);
    } catch (...) {
        logError(kLogTag, "could not delete the files of the discarded system: " +
                              errorMessage(std::current_exception()));
    }
    // Nothing of a system that never came to be stays: no key, no credentials.
    auto forgetting = forgetKeyMaterial(container, *created);
    co_await std::move(forgetting);
    registry->setActive(std::nullopt);
    auto clearing = container.notifier(systems::legacyActiveStoreProvider).setStore(nullptr);
    (void)co_await std::move(clearing);
    container.notifier(systems::syncNotifierProvider).flushNow();
}

QCoro::Task<void> importJsonFile(state::Container& container, std::string text,
                                 FileImportRequest request) {
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    notifier.set(ImportReading{});
    std::exception_ptr failure;
    Json document;
    try {
        auto decoding = decodeOnWorker(std::move(text));
        document = co_await std::move(decoding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        notifier.set(failureOf(failure, FailedAt::Decoding));
    } else {
        auto applying = applyDocument(container, std::move(document), request);
        co_await std::move(applying);
    }
    auto ending = endFileImport(container, request);
    co_await std::move(ending);
}

QCoro::Task<void> importArchiveBytes(state::Container& container, std::string bytes,
                                     FileImportRequest request) {
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    notifier.set(ImportReading{});
    std::exception_ptr failure;
    Json document;
    try {
        if (bytes.size() > kMaxImportBytes) throw FormatError("The file exceeds 32 MB.");
        document = readAmpersandBackup(
            base::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        notifier.set(failureOf(failure, FailedAt::Archive));
    } else {
        auto applying = applyDocument(container, std::move(document), request);
        co_await std::move(applying);
    }
    auto ending = endFileImport(container, request);
    co_await std::move(ending);
}

QCoro::Task<void> importArchive(state::Container& container, std::string bytes,
                                FileImportRequest request) {
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    notifier.set(ImportReading{});
    std::exception_ptr failure;
    exporting::Archive archive;
    Json document;
    try {
        archive = openImportArchive(bytes);
        const auto& entries = archive.entries();
        const auto root = std::find_if(entries.begin(), entries.end(),
                                       [](const auto& e) { return isRootJsonEntry(e.name); });
        if (root == entries.end()) rootJsonMissing();
        auto decoding = decodeOnWorker(decodeUtf8Strict(root->bytes));
        document = co_await std::move(decoding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        notifier.set(failureOf(failure, FailedAt::Archive));
    } else {
        ApplyImportOptions options = applyOptions(container, request);
        options.assetOverrides = archiveFiles(archive);
        options.beforeApplying = [&container, &archive](StoreRef store) -> QCoro::Task<void> {
            auto restoring = restoreArchivedAvatars(container, archive, std::move(store));
            (void)co_await std::move(restoring);
        };
        auto applying = applyDocument(container, std::move(document), request, std::move(options));
        co_await std::move(applying);
        if (std::holds_alternative<ImportDone>(container.read(importNotifierProvider))) {
            auto restoring =
                restoreImageAssets(archive, container.read(images::activeImageStoreProvider));
            co_await std::move(restoring);
        }
    }
    auto ending = endFileImport(container, request);
    co_await std::move(ending);
}

QCoro::Task<void> importFileBytes(state::Container& container, std::string bytes,
                                  std::string fileName, FileImportRequest request) {
    if (request.fileName.empty()) request.fileName = fileName;
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    const std::string extension = importFileExtension(fileName);
    std::optional<FileImportFailed> refusal;
    if (bytes.size() > kMaxImportBytes) {
        refusal = FileImportFailed{"The file exceeds 32 MB.", {}, FileImportFailed::Why::TooLarge};
    } else if (isBlank(bytes)) {
        refusal = FileImportFailed{"The file is empty.", {}, FileImportFailed::Why::Empty};
    } else if (extension == "zip" && !isArchiveBytes(bytes)) {
        // Named as an archive, but its bytes are none: reading them as text would only say
        // that they are not text.
        std::string lowerName = fileName;
        std::transform(lowerName.begin(), lowerName.end(), lowerName.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool ours = lowerName.ends_with(exporting::kArchiveExtension);
        refusal = FileImportFailed{
            ours ? std::string("This file is not a Tambrel export, or it is damaged.")
                 : std::string(kNotReadable) + "it is not an archive, or it is damaged.",
            "Invalid archive - the file does not begin as a ZIP or Drop archive.",
            ours ? FileImportFailed::Why::NotOurArchive : FileImportFailed::Why::NotAnArchive};
    } else if (extension == "ampdb" || extension == "ampar") {
        auto importing = importArchiveBytes(container, std::move(bytes), std::move(request));
        co_await std::move(importing);
        co_return;
    } else if (isArchiveBytes(bytes)) {
        auto importing = importArchive(container, std::move(bytes), std::move(request));
        co_await std::move(importing);
        co_return;
    } else {
        try {
            std::string text = decodeUtf8Strict(std::move(bytes));
            auto importing = importJsonFile(container, std::move(text), request);
            co_await std::move(importing);
            co_return;
        } catch (const FormatError& e) {
            refusal = FileImportFailed{std::string(kNotReadable) + "it is not text.",
                                       e.reason().toStdString(), FileImportFailed::Why::NotText};
        }
    }
    // Refused before any reader started: nothing was written.
    notifier.set(std::move(*refusal));
    auto ending = endFileImport(container, request);
    co_await std::move(ending);
}

}  // namespace tambrel::importing
