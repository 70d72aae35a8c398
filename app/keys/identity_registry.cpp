/*
 * Keeps the list of identities in memory and mirrors it to a JSON file. An edit builds a changed
 * copy of the document and hands it to apply, which makes it current, queues a save and tells the
 * listeners without waiting for the write. Loading happens on demand and is shared by concurrent
 * callers; edits made before it completes are merged with what the file held, and saves requested
 * that early wait for the merge. Failed loads and failed background saves are counted and
 * announced to the problem listeners.
 */
#include "keys/identity_registry.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <algorithm>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "graph/random_id.h"

namespace tambrel::keys {

namespace {

[[noreturn]] void wrongType(std::string_view what) {
    throw FormatError("identities: " + std::string(what) + " has the wrong type");
}

// The returned pointer refers into the object, so it is usable only while that object lives
// unchanged.
const Json* find(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absentOrNull(const Json* value) { return value == nullptr || value->is_null(); }

int64_t integerOf(const Json* value, std::string_view what) {
    if (value == nullptr) wrongType(what);
    if (value->is_number_integer()) return value->get<int64_t>();
    if (value->is_number_unsigned()) return static_cast<int64_t>(value->get<uint64_t>());
    if (value->is_number_float()) {
        // Truncated toward zero; a number no int64_t holds has the wrong type too.
        const double d = value->get<double>();
        // The test is written as a negated range so that NaN, which fails every comparison, is
        // rejected too. The upper bound is exclusive because 2^63 itself doesn't fit: 1.9 gives 1,
        // -1.9 gives -1, and 0x1p63 throws.
        if (!(d >= -0x1p63 && d < 0x1p63)) wrongType(what);
        return static_cast<int64_t>(d);
    }
    wrongType(what);
}

std::string textOf(const Json& value, std::string_view what) {
    if (!value.is_string()) wrongType(what);
    return value.get<std::string>();
}

struct FileRead {
    bool ok = false;
    QByteArray bytes;
    QString error;
};

// Runs on a pool thread, so it touches nothing but its own path and reports failure in the result
// instead of throwing. ok is set last; after a read error the bytes may be partial and must not be
// used.
FileRead readWholeFile(const QString& path) {
    FileRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        return result;
    }
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = file.errorString();
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

// ---- Identity ---------------------------------------------------------------------------------

Json Identity::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["label"] = label;
    // An empty credential id is left out, as is a false onlineFanIn further down; fromJson
    // restores both from the field defaults when the keys are absent.
    if (!passkeyCredentialIdB64.empty()) json["passkeyCredentialIdB64"] = passkeyCredentialIdB64;
    Json list = Json::array();
    for (const auto& address : addresses) list.push_back(address.key());
    json["addresses"] = std::move(list);
    json["createdAt"] = createdAt;
    json["updatedAt"] = updatedAt;
    if (onlineFanIn) json["onlineFanIn"] = true;
    return json;
}

// Separates two kinds of bad input. A missing or null id or label gives nullopt, and the document
// reader skips just that entry; a value of the wrong type throws, which makes parse give up the
// whole document.
std::optional<Identity> Identity::fromJson(const Json& json) {
    if (!json.is_object()) wrongType("identity");
    const Json* id = find(json, "id");
    const Json* label = find(json, "label");
    if (absentOrNull(id) || absentOrNull(label)) return std::nullopt;
    Identity identity;
    identity.id = textOf(*id, "id");
    identity.label = textOf(*label, "label");
    const Json* passkey = find(json, "passkeyCredentialIdB64");
    if (!absentOrNull(passkey)) {
        identity.passkeyCredentialIdB64 = textOf(*passkey, "passkeyCredentialIdB64");
    }
    const Json* addresses = find(json, "addresses");
    if (!absentOrNull(addresses)) {
        if (!addresses->is_array()) wrongType("addresses");
        for (const auto& item : *addresses) {
            auto parsed = willow::WillowAddress::parseKey(textOf(item, "address"));
            // An address that doesn't parse is skipped without failing the identity, and a
            // repeated one keeps its first position: A, B, A is read as A, B.
            if (!parsed) continue;
            if (std::find(identity.addresses.begin(), identity.addresses.end(), *parsed) ==
                identity.addresses.end()) {
                identity.addresses.push_back(*parsed);
            }
        }
    }
    // Both timestamps are required: an absent or null one ends in wrongType, unlike the optional
    // fields around them.
    identity.createdAt = integerOf(find(json, "createdAt"), "createdAt");
    identity.updatedAt = integerOf(find(json, "updatedAt"), "updatedAt");
    const Json* fanIn = find(json, "onlineFanIn");
    if (!absentOrNull(fanIn)) {
        if (!fanIn->is_boolean()) wrongType("onlineFanIn");
        identity.onlineFanIn = fanIn->get<bool>();
    }
    return identity;
}

// The id, creation time, credential id and fan-in flag carry over. The update time moves to nowMs
// even when no other change is given, unless the changes name a time of their own.
Identity Identity::copyWith(Changes changes, int64_t nowMs) const {
    Identity out = *this;
    if (changes.label) out.label = std::move(*changes.label);
    if (changes.addresses) out.addresses = std::move(*changes.addresses);
    out.updatedAt = changes.updatedAt.value_or(nowMs);
    return out;
}

bool Identity::holds(const willow::WillowAddress& address) const {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// ---- Document ---------------------------------------------------------------------------------

Json IdentityRegistryDocument::toJson() const {
    Json json = Json::object();
    json["schema"] = kIdentityRegistrySchema;
    if (activeId) json["activeId"] = *activeId;
    Json list = Json::array();
    for (const auto& identity : identities) list.push_back(identity.toJson());
    json["identities"] = std::move(list);
    return json;
}

std::optional<IdentityRegistryDocument> IdentityRegistryDocument::fromJson(const Json& json) {
    if (!json.is_object()) wrongType("document");
    const Json* schema = find(json, "schema");
    // Testing for a number first lets a schema of another type return nullopt like a different
    // version does, since integerOf would throw for it.
    if (schema == nullptr || !schema->is_number() ||
        integerOf(schema, "schema") != kIdentityRegistrySchema) {
        return std::nullopt;
    }
    IdentityRegistryDocument document;
    const Json* active = find(json, "activeId");
    if (!absentOrNull(active)) document.activeId = textOf(*active, "activeId");
    const Json* identities = find(json, "identities");
    if (!absentOrNull(identities)) {
        if (!identities->is_array()) wrongType("identities");
        for (const auto& item : *identities) {
            if (!item.is_object()) wrongType("identities item");
            if (auto identity = Identity::fromJson(item)) {
                document.identities.push_back(std::move(*identity));
            }
        }
    }
    return document;
}

// ---- File -------------------------------------------------------------------------------------

IdentityRegistryFile::IdentityRegistryFile(QString path, Clock& clock)
    : m_path(std::move(path)), m_clock(clock) {}

QString IdentityRegistryFile::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/tambrel/identities.json");
}

// Folds bad JSON, a wrong type and another schema into one nullopt, so read handles them all by
// setting the file aside.
std::optional<IdentityRegistryDocument> IdentityRegistryFile::parse(std::string_view text) {
    try {
        const Json json = parseJson(text);
        if (!json.is_object()) return std::nullopt;
        return IdentityRegistryDocument::fromJson(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QCoro::Task<IdentityRegistryDocument> IdentityRegistryFile::read() {
    // A file that doesn't exist is the normal first start: it gives an empty document and counts
    // as no problem.
    if (!QFile::exists(m_path)) co_return IdentityRegistryDocument::empty();
    QFuture<FileRead> future = QtConcurrent::run(readWholeFile, m_path);
    const FileRead result = co_await future;
    if (!result.ok) {
        // Unreadable is not empty: report it and let the load fail, so no save replaces it.
        throw FileSystemError(result.error, m_path, !QFile::exists(m_path));
    }
    std::optional<IdentityRegistryDocument> document =
        parse(std::string_view(result.bytes.constData(), static_cast<size_t>(result.bytes.size())));
    if (document) co_return std::move(*document);

    // The time in the name keeps earlier set-aside files apart. QFile::rename refuses to replace
    // an existing file, so a clash ends in the error below and not in a lost copy.
    const QString aside = m_path + ".damaged-" + QString::number(m_clock.nowMs());
    if (QFile::rename(m_path, aside)) {
        // The empty document returned here looks the same as the one for a missing file; load
        // compares this counter before and after the read to tell the two cases apart.
        ++m_setAside;
        logError("IdentityRegistry",
                 "identities.json is damaged or of another version; set aside as " +
                     toUtf8(QFileInfo(aside).fileName()));
        co_return IdentityRegistryDocument::empty();
    }
    // Throwing leaves the registry unloaded with the damaged file in place. A save waiting on the
    // load fails with it and never reaches the write.
    throw FileSystemError(QStringLiteral("identities.json is damaged and could not be set aside"),
                          m_path);
}

QCoro::Task<void> IdentityRegistryFile::write(const IdentityRegistryDocument& document) {
    // Not a coroutine: the text is made before anything suspends, so the caller's document
    // need not outlive the call.
    ensureDirectory(m_path);
    return writeBytesAtomically(m_path, toJsonText(document.toJson()));
}

// ---- Registry ---------------------------------------------------------------------------------

IdentityRegistry::IdentityRegistry(IdentityRegistryFile file) : m_file(std::move(file)) {}

// The first caller starts the load and later ones wait on the same shared result. After a failure
// the state is NotLoaded again, so the next call makes a new attempt.
QCoro::Task<void> IdentityRegistry::ensureLoaded() {
    if (m_loadState == LoadState::Loaded) co_return;
    std::shared_ptr<SharedResult<bool>> pending = m_pendingLoad;
    if (m_loadState != LoadState::Loading || !pending) {
        // The shared result and the Loading state are set before load is called, because a QCoro
        // task starts running at once and may finish inside the call, for example when there is no
        // file. load also compares m_pendingLoad with its argument. The local pointer keeps the
        // result alive after load resets the member.
        pending = std::make_shared<SharedResult<bool>>();
        m_pendingLoad = pending;
        m_loadState = LoadState::Loading;
        load(pending);
    }
    (void)co_await *pending;
}

QCoro::Task<void> IdentityRegistry::load(std::shared_ptr<SharedResult<bool>> pending) {
    try {
        const int64_t setAsideBefore = m_file.setAsideCount();
        IdentityRegistryDocument loaded = co_await m_file.read();
        if (m_file.setAsideCount() != setAsideBefore) {
            // The identities the file held are not in the list now, though nothing failed.
            ++m_loadProblems;
            tellProblem();
        }
        // If the member no longer points to this load's result, the load has been superseded: what
        // it read is dropped and the state left alone, but its waiters still have to be released.
        if (m_pendingLoad != pending) {
            pending->resolve(true);
            co_return;
        }
        // Anything in the document by now was put there while the file was unread. The merge takes
        // identities from the file only when their id isn't in memory, then appends those in
        // memory. With A and B in the file and an edited B and a new C in memory, the result is A,
        // edited B, C. An active id chosen in memory wins over the stored one.
        const bool hadChanges = !m_document.isEmpty();
        IdentityRegistryDocument merged;
        for (auto& identity : loaded.identities) {
            const bool known =
                std::any_of(m_document.identities.begin(), m_document.identities.end(),
                            [&](const Identity& current) { return current.id == identity.id; });
            if (!known) merged.identities.push_back(std::move(identity));
        }
        for (const auto& identity : m_document.identities) merged.identities.push_back(identity);
        merged.activeId = m_document.activeId ? m_document.activeId : loaded.activeId;
        m_document = std::move(merged);
        // The state has to be Loaded before scheduleSave, which otherwise would take no snapshot,
        // and before the listeners run, so that a call to ensureLoaded from one of them returns at
        // once.
        m_loadState = LoadState::Loaded;
        m_pendingLoad.reset();
        if (hadChanges) scheduleSave();
        notify();
        pending->resolve(true);
    } catch (...) {
        // The state is reset before the waiters are failed, so one that resumes and calls
        // ensureLoaded again starts a fresh load instead of joining this one.
        if (m_pendingLoad == pending) {
            m_loadState = LoadState::NotLoaded;
            m_pendingLoad.reset();
        }
        ++m_loadProblems;
        tellProblem();
        pending->fail(std::current_exception());
    }
}

// Takes the snapshot now, so a queued save writes the document as it was at this edit. Before
// loading there is no snapshot, and the job fills it in later. The counter goes up before runSave,
// which may run to its end, and count down, within this call.
void IdentityRegistry::scheduleSave() {
    std::optional<IdentityRegistryDocument> snapshot;
    if (m_loadState == LoadState::Loaded) snapshot = m_document;
    ++m_savesInFlight;
    runSave(std::move(snapshot));
}

QCoro::Task<void> IdentityRegistry::runSave(std::optional<IdentityRegistryDocument> snapshot) {
    // The job captures only pointers: g++ 12 destroys a by-value argument of a coroutine called
    // inside co_await twice, so nothing that owns memory is handed to SerialQueue::run by value.
    std::optional<IdentityRegistryDocument>* document = &snapshot;
    try {
        QCoro::Task<void> queued = m_saves.run([this, document]() -> QCoro::Task<void> {
            if (!*document) {
                // Requested before the file was read: write the merged document once it is, so an
                // early save never drops the identities the file holds.
                co_await ensureLoaded();
                *document = m_document;
            }
            co_await m_file.write(**document);
        });
        // Awaiting the job here keeps this coroutine's frame, and with it the snapshot that the
        // job points to, alive until the job is done.
        co_await std::move(queued);
    } catch (const std::exception& e) {
        // The error is not rethrown: nobody awaits this task, and the countdown below has to be
        // reached or savesSettled would wait forever.
        logError("IdentityRegistry", std::string("save failed: ") + e.what());
        ++m_failedSaves;
        // Nobody else learns of it: the edit that asked for the write has long returned.
        tellProblem();
    }
    // Only the last running save releases the waiters: with two in flight, 2 to 1 does nothing and
    // 1 to 0 resolves. The member is emptied before resolving, so a waiter that resumes and starts
    // another save gets a new result to wait on, not the one already resolved.
    if (--m_savesInFlight == 0 && m_savesIdle) {
        auto idle = std::move(m_savesIdle);
        idle->resolve(true);
    }
}

// Completes once no save is in flight, whether the saves succeeded or failed; it doesn't throw for
// a failed one. Waiters share one result, created by the first of them.
QCoro::Task<void> IdentityRegistry::savesSettled() {
    if (m_savesInFlight == 0) co_return;
    if (!m_savesIdle) m_savesIdle = std::make_shared<SharedResult<bool>>();
    auto idle = m_savesIdle;
    (void)co_await *idle;
}

void IdentityRegistry::notify() {
    if (m_disposed) return;
    // Iterates over a copy so that a listener may add or remove listeners while being called. One
    // added during the round is first called in the next, and one removed during it may still be
    // called. An exception from one listener is logged and doesn't stop the rest.
    auto listeners = m_listeners;
    for (auto& [id, listener] : listeners) {
        try {
            listener();
        } catch (const std::exception& e) {
            logError("IdentityRegistry", std::string("listener failed: ") + e.what());
        }
    }
}

// The order matters: the save takes its snapshot from the current document and the listeners read
// it, so the new document has to be in place first.
void IdentityRegistry::apply(IdentityRegistryDocument document) {
    setDocument(std::move(document));
    scheduleSave();
    notify();
}

IdentityRegistry::ListenerId IdentityRegistry::addListener(std::function<void()> listener) {
    // Both kinds of listener draw ids from one counter, which lets removeListener erase from both
    // maps without hitting an unrelated entry. After dispose an id is still returned, but nothing
    // is stored under it.
    const ListenerId id = ++m_nextListener;
    if (!m_disposed) m_listeners.emplace(id, std::move(listener));
    return id;
}

IdentityRegistry::ListenerId IdentityRegistry::addProblemListener(std::function<void()> listener) {
    const ListenerId id = ++m_nextListener;
    if (!m_disposed) m_problemListeners.emplace(id, std::move(listener));
    return id;
}

void IdentityRegistry::removeListener(ListenerId id) {
    m_listeners.erase(id);
    m_problemListeners.erase(id);
}

void IdentityRegistry::tellProblem() {
    auto listeners = m_problemListeners;
    for (auto& [id, listener] : listeners) {
        try {
            listener();
        } catch (const std::exception& e) {
            logError("IdentityRegistry", std::string("problem listener failed: ") + e.what());
        }
    }
}

// ---- Operations -------------------------------------------------------------------------------

Identity IdentityRegistry::createIdentity(std::string label,
                                          std::vector<willow::WillowAddress> addresses) {
    const int64_t now = m_file.clock().nowMs();
    Identity identity;
    identity.id = graph::newUuidV4();
    identity.label = std::move(label);
    for (auto& address : addresses) {
        // Checking against the list built so far drops repeats and keeps the first position: A, B,
        // A becomes A, B.
        if (!identity.holds(address)) identity.addresses.push_back(address);
    }
    identity.createdAt = now;
    identity.updatedAt = now;
    IdentityRegistryDocument next = m_document;
    next.identities.push_back(identity);
    // A new identity becomes the active one at once. The caller gets it back before the save is
    // known to have succeeded; savesSettled is the way to wait for that.
    next.activeId = identity.id;
    apply(std::move(next));
    return identity;
}

// An unknown id changes nothing and causes neither a save nor a notification. The transform reads
// the old entry and runs before apply, so if it throws the registry stays as it was. The copied
// list has the same order, which is why the index found in the old one is valid in it.
void IdentityRegistry::updateIdentity(std::string_view id,
                                      const std::function<Identity(const Identity&)>& transform) {
    const auto& list = m_document.identities;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Identity& identity) { return identity.id == id; });
    if (it == list.end()) return;
    IdentityRegistryDocument next = m_document;
    next.identities[static_cast<size_t>(it - list.begin())] = transform(*it);
    apply(std::move(next));
}

void IdentityRegistry::renameIdentity(std::string_view id, std::string label) {
    const int64_t now = m_file.clock().nowMs();
    updateIdentity(
        id, [&](const Identity& identity) { return identity.copyWith({.label = label}, now); });
}

void IdentityRegistry::addSystemToIdentity(std::string_view id,
                                           const willow::WillowAddress& address) {
    const int64_t now = m_file.clock().nowMs();
    updateIdentity(id, [&](const Identity& identity) {
        // Returning the identity as it is keeps its update time, though updateIdentity still goes
        // on to save and notify.
        if (identity.holds(address)) return identity;
        std::vector<willow::WillowAddress> addresses = identity.addresses;
        addresses.push_back(address);
        return identity.copyWith({.addresses = std::move(addresses)}, now);
    });
}

void IdentityRegistry::removeSystemFromIdentity(std::string_view id,
                                                const willow::WillowAddress& address) {
    const int64_t now = m_file.clock().nowMs();
    updateIdentity(id, [&](const Identity& identity) {
        if (!identity.holds(address)) return identity;
        std::vector<willow::WillowAddress> addresses = identity.addresses;
        addresses.erase(std::remove(addresses.begin(), addresses.end(), address), addresses.end());
        return identity.copyWith({.addresses = std::move(addresses)}, now);
    });
}

// Deleting the active identity leaves none active; no other is chosen in its place. An unknown id
// yields an equal document, which is still saved and announced.
void IdentityRegistry::deleteIdentity(std::string_view id) {
    IdentityRegistryDocument next;
    for (const auto& identity : m_document.identities) {
        if (identity.id != id) next.identities.push_back(identity);
    }
    if (m_document.activeId != id) next.activeId = m_document.activeId;
    apply(std::move(next));
}

void IdentityRegistry::setActiveIdentity(std::string_view id) {
    if (m_document.activeId == id) return;
    const auto& list = m_document.identities;
    // An id that isn't in the list is ignored, so this call can't make the active id point to
    // nothing.
    if (std::none_of(list.begin(), list.end(),
                     [&](const Identity& identity) { return identity.id == id; })) {
        return;
    }
    IdentityRegistryDocument next = m_document;
    next.activeId = std::string(id);
    apply(std::move(next));
}

// Returns a copy, so later edits don't show in it. The result is empty when no id is active and
// also when the active id matches no entry, which a loaded file can cause because fromJson doesn't
// compare the two.
std::optional<Identity> IdentityRegistry::activeIdentity() const {
    if (!m_document.activeId) return std::nullopt;
    for (const auto& identity : m_document.identities) {
        if (identity.id == *m_document.activeId) return identity;
    }
    return std::nullopt;
}

std::vector<willow::WillowAddress> IdentityRegistry::activeIdentityAddresses() const {
    auto active = activeIdentity();
    return active ? active->addresses : std::vector<willow::WillowAddress>{};
}

bool IdentityRegistry::activeOnlineFanIn() const {
    auto active = activeIdentity();
    return active && active->onlineFanIn;
}

// Nothing stops two identities from holding the same address; the first in list order wins.
std::optional<Identity> IdentityRegistry::identityOf(const willow::WillowAddress& address) const {
    for (const auto& identity : m_document.identities) {
        if (identity.holds(address)) return identity;
    }
    return std::nullopt;
}

// Silences the registry but doesn't stop its work: saves in flight go on, and savesSettled can
// still be awaited. The flag keeps new listeners from being stored after the maps are cleared.
void IdentityRegistry::dispose() {
    m_disposed = true;
    m_listeners.clear();
    m_problemListeners.clear();
}

}  // namespace tambrel::keys
