/*
 * Keeps PluralKit export documents on disk, a first copy that later saves leave alone and a latest
 * copy that they replace, with a small record of times and counts in the preferences. Data runs
 * from the API client into one document, then as one encoded text into the files, and last into
 * the record. File names and record keys both come from pkSnapshotKey, so an id must pass through
 * it to find either. The providers at the end take the system id from the active or the viewed
 * store and read its record. A separate map holds the last sync time by address.
 */
#include "pluralkit/pull/pk_snapshots.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "core/async/on_worker.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "export/portable_time.h"
#include "members/system_node_provider.h"
#include "online/integration_secrets.h"
#include "persistence/graph_persistence_provider.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_export_document.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

namespace {

// Every switch PluralKit holds: about a century back.
constexpr int kAllSwitchesDays = 36500;

// Expects a key already reduced by pkSnapshotKey. The common prefix is what lets
// deleteAllPkSnapshots pick the records out of all the preferences.
std::string metaKey(std::string_view key) {
    return std::string(kPkSnapshotMetaPrefix) + std::string(key);
}

// A time that is missing or not text reads as none and leaves the rest of the record usable,
// unlike a count of the wrong type.
std::optional<int64_t> timeAt(const Json& json, std::string_view key) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return exporting::parseIsoTime(it->get_ref<const std::string&>());
}

// A missing count is 0; one that is there but no integer fails the read.
std::optional<int64_t> countAt(const Json& json, std::string_view key, bool& ok) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return 0;
    if (!it->is_number_integer()) {
        // The caller passes one flag through several counts, so it is cleared here and not set
        // back to true, or a good count could hide an earlier bad one.
        ok = false;
        return std::nullopt;
    }
    return it->get<int64_t>();
}

// Gives 0 for a list that is missing or is no array, so an incomplete document can still be
// counted and saved.
size_t listSize(const Json& document, std::string_view key) {
    const auto it = document.find(key);
    return it != document.end() && it->is_array() ? it->size() : 0;
}

// No system node, a value that is not text and an empty text all mean that the system has no
// PluralKit id. The id is returned as stored; the functions that save and read snapshots reduce it
// themselves.
std::optional<std::string> pkSystemIdOf(const graph::InMemoryGraphStore& store) {
    const auto node = members::firstSystemNode(store);
    if (!node) return std::nullopt;
    const Json* id = node->properties.find("pkSystemId");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
    return id->get<std::string>();
}

// The callers watch the id alone, so saving a record does not by itself cause a new read here.
// That is why refreshPkExportSnapshot and savePkPullSnapshot invalidate pkSnapshotMetaProvider.
std::optional<PkSnapshotMeta> metaFor(state::Ref& ref, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    return readPkSnapshotMeta(*ref.read(preferenceStoreProvider), *id);
}

}  // namespace

// An unset time is left out, which fromJson reads back as none; the counts are written even when
// they are 0.
Json PkSnapshotMeta::toJson() const {
    Json json = Json::object();
    if (firstAt) json["firstAt"] = exporting::formatIsoTime(*firstAt);
    if (latestAt) json["latestAt"] = exporting::formatIsoTime(*latestAt);
    json["switches"] = switches;
    json["members"] = members;
    return json;
}

// Missing fields are tolerated, wrong counts are not: {} gives a record with no times and two
// zeros, while {"members": "12"} gives no record at all.
std::optional<PkSnapshotMeta> PkSnapshotMeta::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    PkSnapshotMeta meta;
    meta.firstAt = timeAt(json, "firstAt");
    meta.latestAt = timeAt(json, "latestAt");
    bool ok = true;
    // The fallback 0 after a bad count does not get out, because ok is tested before the record is
    // returned.
    meta.switches = countAt(json, "switches", ok).value_or(0);
    meta.members = countAt(json, "members", ok).value_or(0);
    if (!ok) return std::nullopt;
    return meta;
}

// Keeps ASCII letters and digits in lower case and drops the rest, so "Sys-Ab" becomes "sysab". As
// the result is part of a file name, dropping dots and slashes also means an id cannot name
// another folder. An id without letters or digits gives an empty key, which the functions below
// treat as no system.
std::string pkSnapshotKey(std::string_view pkSystemId) {
    std::string key;
    for (const char c : pkSystemId) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) key.push_back(lower);
    }
    return key;
}

// These words are part of the file names, so a changed word would leave the files already written
// unfound.
std::string_view pkSnapshotKindName(PkSnapshotKind kind) {
    return kind == PkSnapshotKind::First ? "first" : "latest";
}

QString pkSnapshotDirectory(const QString& supportDirectory) {
    return QDir(supportDirectory).filePath(toQString(kPkSnapshotFolder));
}

// The key "sysab" with the first kind gives "sysab.first.json" in the snapshot folder. The key is
// used as it comes, so callers reduce the id beforehand.
QString pkSnapshotFile(const QString& supportDirectory, std::string_view key, PkSnapshotKind kind) {
    return QDir(pkSnapshotDirectory(supportDirectory))
        .filePath(
            toQString(std::string(key) + "." + std::string(pkSnapshotKindName(kind)) + ".json"));
}

bool hasFirstPkSnapshot(const QString& supportDirectory, std::string_view key) {
    return !key.empty() &&
           QFileInfo::exists(pkSnapshotFile(supportDirectory, key, PkSnapshotKind::First));
}

// Takes the unreduced id. No record, text that does not parse and a record that fromJson refuses
// all give none, so a damaged record costs its times and counts but does not stop the caller.
std::optional<PkSnapshotMeta> readPkSnapshotMeta(const PreferenceStore& preferences,
                                                 std::string_view pkSystemId) {
    const std::string key = pkSnapshotKey(pkSystemId);
    if (key.empty()) return std::nullopt;
    const auto text = preferences.getString(metaKey(key));
    if (!text) return std::nullopt;
    try {
        return PkSnapshotMeta::fromJson(parseJson(*text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tells a snapshot that is not there, which gives none, from a file that exists but cannot be
// opened, which throws. The text is handed back without being parsed.
std::optional<std::string> readPkSnapshotText(const QString& supportDirectory,
                                              std::string_view pkSystemId, PkSnapshotKind kind) {
    const std::string key = pkSnapshotKey(pkSystemId);
    if (key.empty()) return std::nullopt;
    const QString path = pkSnapshotFile(supportDirectory, key, kind);
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("the snapshot file could not be read"), path);
    }
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The result speaks of the record alone: false means that both writes were passed but the
// preferences did not keep the record. The preferences and the clock are references used after
// suspension points, so they must outlive the task, while the other arguments live in the
// coroutine itself.
QCoro::Task<bool> savePkSnapshot(QString supportDirectory, PreferenceStore& preferences,
                                 const Clock& clock, std::string pkSystemId, Json document) {
    const std::string key = pkSnapshotKey(pkSystemId);
    // Nothing is written for an empty key, and the result is true because no record was lost.
    if (key.empty()) co_return true;
    // Both counts have to be taken before the lambda below moves the document away.
    const auto switchCount = static_cast<int64_t>(listSize(document, "switches"));
    const auto memberCount = static_cast<int64_t>(listSize(document, "members"));
    // A system's whole history takes longer than a frame to write out (and to free): its UTF-8
    // text is made on a worker and both copies are written from it.
    auto encode = [document = std::move(document)] {
        const std::string text = toJsonText(document);
        // One shared constant buffer serves both writes, so the text is encoded once and the two
        // files get the same bytes.
        return std::make_shared<const base::Bytes>(text.begin(), text.end());
    };
    auto encoding = onWorker<std::shared_ptr<const base::Bytes>>(std::move(encode));
    const std::shared_ptr<const base::Bytes> text = co_await std::move(encoding);
    // Has to be asked before the write below: afterwards the file exists either way, and the
    // choice of firstAt could not tell a new first copy from an old one.
    const bool firstExisted = hasFirstPkSnapshot(supportDirectory, key);
    if (!firstExisted) {
        auto writing = writeBytesAtomically(
            pkSnapshotFile(supportDirectory, key, PkSnapshotKind::First), text);
        co_await std::move(writing);
    }
    auto writingLatest =
        writeBytesAtomically(pkSnapshotFile(supportDirectory, key, PkSnapshotKind::Latest), text);
    co_await std::move(writingLatest);

    // The record comes after the files, so an exception from a write leaves the earlier record as
    // it was.
    const int64_t now = clock.nowMs();
    const auto stored = readPkSnapshotMeta(preferences, pkSystemId);
    PkSnapshotMeta meta;
    // The stored first time is kept while its file was already there. With a first save at 1000
    // and another at 5000, the record ends with 1000 as firstAt and 5000 as latestAt. A first copy
    // written just now takes the current time, whatever an old record says.
    meta.firstAt = firstExisted && stored && stored->firstAt ? stored->firstAt : std::optional(now);
    meta.latestAt = now;
    meta.switches = switchCount;
    meta.members = memberCount;
    auto storing = preferences.setString(metaKey(key), toJsonText(meta.toJson()));
    const bool kept = co_await std::move(storing);
    if (!kept) log("PkSnapshots", "the snapshot record was not saved");
    co_return kept;
}

// The files go before the record, so a removal that fails throws while the record still stands,
// and the call can be repeated. Files that are already gone are skipped.
QCoro::Task<void> deletePkSnapshots(QString supportDirectory, PreferenceStore& preferences,
                                    std::string pkSystemId) {
    const std::string key = pkSnapshotKey(pkSystemId);
    if (key.empty()) co_return;
    for (const PkSnapshotKind kind : {PkSnapshotKind::First, PkSnapshotKind::Latest}) {
        const QString path = pkSnapshotFile(supportDirectory, key, kind);
        if (QFile::exists(path) && !QFile::remove(path)) {
            throw FileSystemError(QStringLiteral("a PluralKit snapshot could not be deleted"),
                                  path);
        }
    }
    auto removing = preferences.remove(metaKey(key));
    (void)co_await std::move(removing);
}

// Removes the whole folder whatever systems its files belong to, then the records. If the folder
// cannot be removed, it throws before touching a record.
QCoro::Task<void> deleteAllPkSnapshots(QString supportDirectory, PreferenceStore& preferences) {
    QDir folder(pkSnapshotDirectory(supportDirectory));
    if (folder.exists() && !folder.removeRecursively()) {
        throw FileSystemError(QStringLiteral("the PluralKit snapshots could not be deleted"),
                              folder.path());
    }
    for (const std::string& key : preferences.keys()) {
        // Searching backwards from position 0 can match at the start alone, so this is a test for
        // the prefix.
        if (key.rfind(kPkSnapshotMetaPrefix, 0) != 0) continue;
        auto removing = preferences.remove(key);
        (void)co_await std::move(removing);
    }
}

// The system and the members are required, and a failure there reaches the caller. Settings and
// groups are optional: a failed read is logged, and the document is built with no settings or an
// empty group list. The switches come from the caller, so this does not fetch the history itself.
QCoro::Task<Json> buildPkExportSnapshot(PkApiClient& client, std::vector<PkSwitch> switches) {
    auto readingSystem = client.getJson("/systems/@me");
    const Json system = co_await std::move(readingSystem);
    std::optional<Json> settings;
    try {
        auto reading = client.getJson("/systems/@me/settings");
        settings = co_await std::move(reading);
    } catch (const std::exception& e) {
        log("PkSnapshots", std::string("settings not read: ") + e.what());
    }
    auto readingMembers = client.getJsonList("/systems/@me/members");
    std::vector<Json> members = co_await std::move(readingMembers);
    std::vector<Json> groups;
    try {
        auto reading = client.getJsonList("/systems/@me/groups?with_members=true");
        groups = co_await std::move(reading);
    } catch (const std::exception& e) {
        log("PkSnapshots", std::string("groups not read: ") + e.what());
    }
    // Built on a worker: a long history takes longer than a frame.
    auto build = [groups = std::move(groups), members = std::move(members),
                  settings = std::move(settings), switches = std::move(switches), system] {
        return buildPkExportDocument(groups, members, settings, switches, system);
    };
    auto building = onWorker<Json>(std::move(build));
    Json document = co_await std::move(building);
    co_return document;
}

// Without a store, a PluralKit id, the secrets or a token it ends as NotTaken before a client is
// made. Later failures are logged and give NotTaken as well, even if a file was already written by
// then. RecordNotKept means that the save ran through but the preferences did not keep the record.
QCoro::Task<PkSnapshotRefresh> refreshPkExportSnapshot(state::Container& container,
                                                       systems::SyncScope scope) {
    const systems::StoreRef store = scope.activeStore();
    if (!store) co_return PkSnapshotRefresh::NotTaken;
    const std::optional<std::string> pkSystemId = pkSystemIdOf(*store);
    if (!pkSystemId) co_return PkSnapshotRefresh::NotTaken;
    const std::shared_ptr<online::IntegrationSecrets> secrets =
        container.read(online::integrationSecretsProvider);
    if (!secrets) co_return PkSnapshotRefresh::NotTaken;
    const auto address = scope.address();
    auto readingToken =
        readPkApiToken(secrets->tokens, address ? std::optional(address->key()) : std::nullopt);
    const std::optional<std::string> token = co_await std::move(readingToken);
    if (!token) co_return PkSnapshotRefresh::NotTaken;

    const QString supportDirectory = container.read(pkSnapshotSupportDirectoryProvider);
    PreferenceStore& preferences = *container.read(preferenceStoreProvider);
    const Clock& clock = *container.read(systems::clockProvider);
    std::unique_ptr<PkApiClient> client = container.read(pkClientMakerProvider)(*token);
    // The exception is held and not handled at once, so that the client is closed on both paths
    // before the outcome is decided.
    std::exception_ptr failure;
    bool kept = false;
    try {
        auto fetching = fetchPkSwitchesSince(*client, kAllSwitchesDays, {}, clock);
        std::vector<PkSwitch> switches = co_await std::move(fetching);
        auto building = buildPkExportSnapshot(*client, std::move(switches));
        Json document = co_await std::move(building);
        auto saving =
            savePkSnapshot(supportDirectory, preferences, clock, *pkSystemId, std::move(document));
        kept = co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    client->close();
    if (failure) {
        log("refreshPkExportSnapshot", "failed: " + errorMessage(failure));
        co_return PkSnapshotRefresh::NotTaken;
    }
    // Makes the provider read the record again; reached even when the record was not kept, but not
    // after a failure.
    container.invalidate(pkSnapshotMetaProvider);
    co_return kept ? PkSnapshotRefresh::Refreshed : PkSnapshotRefresh::RecordNotKept;
}

// Runs as a side task of a pull: failures are logged and give false, so they do not end the pull.
// Without the front history it saves nothing, as a document lacking switches could otherwise
// replace a fuller latest copy. The client stays open, since it belongs to the caller.
QCoro::Task<bool> savePkPullSnapshot(state::Container& container, PkApiClient& client,
                                     graph::PkId systemId, std::vector<PkSwitch> switches,
                                     bool frontHistoryIncluded) {
    const std::string pkSystemId = systemId.compact();
    if (!frontHistoryIncluded || pkSystemId.empty()) co_return false;
    try {
        auto building = buildPkExportSnapshot(client, std::move(switches));
        Json document = co_await std::move(building);
        auto saving = savePkSnapshot(container.read(pkSnapshotSupportDirectoryProvider),
                                     *container.read(preferenceStoreProvider),
                                     *container.read(systems::clockProvider), pkSystemId,
                                     std::move(document));
        (void)co_await std::move(saving);  // a record not kept is logged by the save
    } catch (...) {
        log("_syncFromPkFetchedData",
            "export snapshot failed: " + errorMessage(std::current_exception()));
        co_return false;
    }
    container.invalidate(pkSnapshotMetaProvider);
    co_return true;
}

// Reads the whole map, sets one entry and writes it all back, so the times of other addresses
// stay.
QCoro::Task<void> writePkLastSyncByAddress(PreferenceStore& preferences, std::string addressKey,
                                           int64_t atMs) {
    Json map = Json::object();
    if (const auto stored = preferences.getString(kPkLastSyncByAddressKey);
        stored && !stored->empty()) {
        try {
            Json parsed = parseJson(*stored);
            // Valid JSON that is no object is dropped for the empty map, because an entry can be
            // set by key just on an object.
            if (parsed.is_object()) map = std::move(parsed);
        } catch (const std::exception&) {
            log("PkSnapshots", "unreadable last-sync map replaced");
        }
    }
    map[addressKey] = exporting::formatIsoTime(atMs);
    auto storing = preferences.setString(kPkLastSyncByAddressKey, toJsonText(map));
    (void)co_await std::move(storing);
}

const state::Provider<QString> pkSnapshotSupportDirectoryProvider{
    "pkSnapshotSupportDirectoryProvider", [](state::Ref& ref) {
        return ref.read(persistence::graphPersistenceProvider)->supportDirectory();
    }};

// The version's value is dropped; watching it is what counts. The pkSystemId sits inside the graph
// and can change while the store stays the same, and a new version makes the id be looked up
// again.
const state::Provider<std::optional<std::string>> activePkSystemIdProvider{
    "activePkSystemIdProvider", [](state::Ref& ref) -> std::optional<std::string> {
        (void)ref.watch(systems::graphVersionProvider);
        const systems::StoreRef store = ref.watch(systems::activeStoreProvider);
        return store ? pkSystemIdOf(*store) : std::nullopt;
    }};

const state::Provider<std::optional<PkSnapshotMeta>> pkSnapshotMetaProvider{
    "pkSnapshotMetaProvider",
    [](state::Ref& ref) { return metaFor(ref, ref.watch(activePkSystemIdProvider)); }};

// The same lookup for the store on view, which may differ from the active one. The dependency list
// names the view providers watched in the body, and viewPkSnapshotMetaProvider repeats them with
// this one added, so the two lists need to change together.
const state::Provider<std::optional<std::string>> viewPkSystemIdProvider{
    "viewPkSystemIdProvider",
    [](state::Ref& ref) -> std::optional<std::string> {
        (void)ref.watch(systems::graphVersionProvider);
        (void)ref.watch(systems::viewAddressProvider);
        const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
        return store ? pkSystemIdOf(*store) : std::nullopt;
    },
    {.dependencies =
         state::dependsOn({&systems::viewAddressProvider, &systems::viewStoreProvider})}};

const state::Provider<std::optional<PkSnapshotMeta>> viewPkSnapshotMetaProvider{
    "viewPkSnapshotMetaProvider",
    [](state::Ref& ref) { return metaFor(ref, ref.watch(viewPkSystemIdProvider)); },
    {.dependencies = state::dependsOn(
         {&systems::viewAddressProvider, &systems::viewStoreProvider, &viewPkSystemIdProvider})}};

}  // namespace tambrel::pluralkit
