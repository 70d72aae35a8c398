#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/json.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

inline constexpr int kIdentityRegistrySchema = 1;

// One identity: a label grouping systems of the device, optionally bound to a passkey. An
// immutable value; addresses keep their insertion order and hold no duplicates.
struct Identity {
    std::string id;  // a random version-4 UUID text when created without one
    std::string label;
    std::string passkeyCredentialIdB64;  // empty when none
    std::vector<willow::WillowAddress> addresses;
    int64_t createdAt = 0;
    int64_t updatedAt = 0;
    bool onlineFanIn = false;

    // Keys "id", "label", "passkeyCredentialIdB64" (when not empty), "addresses", "createdAt",
    // "updatedAt", "onlineFanIn" (only when true).
    [[nodiscard]] Json toJson() const;
    // None when "id" or "label" is absent or null (the identity is skipped); address texts that
    // do not parse are dropped. Throws FormatError for a value of the wrong type.
    [[nodiscard]] static std::optional<Identity> fromJson(const Json& json);

    // A copy with the given values: id, passkey, createdAt and onlineFanIn are kept; updatedAt
    // is the given time, or `nowMs` when none is given.
    struct Changes {
        std::optional<std::string> label = std::nullopt;
        std::optional<std::vector<willow::WillowAddress>> addresses = std::nullopt;
        std::optional<int64_t> updatedAt = std::nullopt;
    };
    [[nodiscard]] Identity copyWith(Changes changes, int64_t nowMs) const;
    [[nodiscard]] bool holds(const willow::WillowAddress& address) const;

    bool operator==(const Identity&) const = default;
};

// The identities of the device (in order) and the active one.
struct IdentityRegistryDocument {
    std::vector<Identity> identities;
    std::optional<std::string> activeId;

    [[nodiscard]] static IdentityRegistryDocument empty() { return {}; }
    [[nodiscard]] bool isEmpty() const { return identities.empty() && !activeId.has_value(); }

    // {"schema":1,"activeId" (when set),"identities":[...]}.
    [[nodiscard]] Json toJson() const;
    // None for another schema; throws FormatError for a value of the wrong type.
    [[nodiscard]] static std::optional<IdentityRegistryDocument> fromJson(const Json& json);

    bool operator==(const IdentityRegistryDocument&) const = default;
};

// The file "identities.json" in the folder "tambrel" of the application support folder.
//
// A file that cannot be read as a document (bad JSON, a wrong type, another schema) is not
// silently treated as empty and later overwritten: it is renamed aside to
// "identities.json.damaged-<ms>", the rename is reported with logError, and the registry starts
// empty. Writes use a unique temporary file, a flush and a rename. UI thread only.
class IdentityRegistryFile {
public:
    explicit IdentityRegistryFile(QString path, Clock& clock = systemClock());

    // The application support folder + "/tambrel/identities.json".
    [[nodiscard]] static QString defaultPath();
    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] Clock& clock() const { return m_clock; }

    // The document of the file: empty when there is none or it was set aside. A file that
    // exists but cannot be read at all throws FileSystemError, so that nothing overwrites it.
    [[nodiscard]] QCoro::Task<IdentityRegistryDocument> read();
    // The document of a file's text, or none when it is not one.
    [[nodiscard]] static std::optional<IdentityRegistryDocument> parse(std::string_view text);
    // Writes the document's compact JSON; failures reach the caller.
    QCoro::Task<void> write(const IdentityRegistryDocument& document);
    // How many times read() has set a damaged file aside.
    [[nodiscard]] int64_t setAsideCount() const { return m_setAside; }

private:
    QString m_path;
    Clock& m_clock;
    int64_t m_setAside = 0;
};

// The device's identities and the active one, loaded once (lazily, shared by all callers) from
// the registry file and written back after every change, one write at a time in call order.
//
// Edits (subsystem 8) replace the document, call scheduleSave() and notify(), in that order;
// apply() does all three. A write requested before the load has finished waits for it and then
// writes the merged document, so the file's identities are never dropped by an early save.
//
// Owns its file holder. Listeners are called on every change (load finished, every edit). UI
// thread only; the registry outlives its pending load and saves.
class IdentityRegistry {
public:
    enum class LoadState { NotLoaded, Loading, Loaded };
    using ListenerId = uint64_t;

    explicit IdentityRegistry(IdentityRegistryFile file);
    IdentityRegistry(const IdentityRegistry&) = delete;
    IdentityRegistry& operator=(const IdentityRegistry&) = delete;

    [[nodiscard]] const IdentityRegistryDocument& document() const { return m_document; }
    [[nodiscard]] LoadState loadState() const { return m_loadState; }

    // Completes when the registry is loaded: at once when loaded, with the pending load while
    // one runs, else starts one. A failed load (the file exists but cannot be read) rethrows
    // here and leaves the registry not loaded, so the next call tries again.
    QCoro::Task<void> ensureLoaded();

    void setDocument(IdentityRegistryDocument document) { m_document = std::move(document); }
    // Queues a write of the current document behind every earlier one; returns at once. A
    // failed write is logged, counted, told to the save-failure listeners, not retried, and
    // does not stop later writes.
    void scheduleSave();
    void notify();
    // setDocument, scheduleSave, notify.
    void apply(IdentityRegistryDocument document);

    // Completes when every write requested so far has finished.
    QCoro::Task<void> savesSettled();

    ListenerId addListener(std::function<void()> listener);
    // Called after each write that failed and each load that could not use the file, once
    // failedSaves() or loadProblems() counts it. removeListener removes it too.
    ListenerId addProblemListener(std::function<void()> listener);
    void removeListener(ListenerId id);
    // How many writes have failed since the registry was made; their changes stay in memory
    // only.
    [[nodiscard]] int64_t failedSaves() const { return m_failedSaves; }
    // How many loads found a file they could not read (the load failed) or a damaged one (set
    // aside, the registry started without it).
    [[nodiscard]] int64_t loadProblems() const { return m_loadProblems; }

    // Ends notification: drops every listener, and later notify() and addListener() do nothing.
    // A load or write already running still completes. Its provider calls this when disposed.
    void dispose();
    [[nodiscard]] bool isDisposed() const { return m_disposed; }

    [[nodiscard]] IdentityRegistryFile& file() { return m_file; }

    // ---- Operations on identities ---------------------------------------------------------
    // Each change below replaces the whole document (identities are never edited in place) and
    // then applies it: save scheduled, listeners notified. Times come from the file's clock.

    // Appends a new identity (fresh UUID, the label, no passkey, the addresses without repeats,
    // created and updated now) and makes it the active one.
    Identity createIdentity(std::string label, std::vector<willow::WillowAddress> addresses);
    // The first identity with `id` replaced by transform(identity), the active id kept. An
    // unknown id changes nothing, saves nothing and notifies nobody.
    void updateIdentity(std::string_view id,
                        const std::function<Identity(const Identity&)>& transform);
    void renameIdentity(std::string_view id, std::string label);
    // Adds (or removes) the address and stamps updatedAt, unless it is there already (or not
    // there); a known id writes the document either way.
    void addSystemToIdentity(std::string_view id, const willow::WillowAddress& address);
    void removeSystemFromIdentity(std::string_view id, const willow::WillowAddress& address);
    // Removes every identity with `id`; clears the active id when it named it. Always writes.
    void deleteIdentity(std::string_view id);
    // Makes `id` the active identity; the current one or an unknown id changes nothing.
    void setActiveIdentity(std::string_view id);

    [[nodiscard]] std::vector<Identity> listIdentities() const { return m_document.identities; }
    // The first identity whose id is the active id; none when unset or unknown.
    [[nodiscard]] std::optional<Identity> activeIdentity() const;
    // The active identity's systems; empty without one.
    [[nodiscard]] std::vector<willow::WillowAddress> activeIdentityAddresses() const;
    [[nodiscard]] bool activeOnlineFanIn() const;
    // The first identity, in document order, holding the address.
    [[nodiscard]] std::optional<Identity> identityOf(const willow::WillowAddress& address) const;

private:
    QCoro::Task<void> load(std::shared_ptr<SharedResult<bool>> pending);
    QCoro::Task<void> runSave(std::optional<IdentityRegistryDocument> snapshot);
    void tellProblem();

    IdentityRegistryFile m_file;
    IdentityRegistryDocument m_document;
    LoadState m_loadState = LoadState::NotLoaded;
    std::shared_ptr<SharedResult<bool>> m_pendingLoad;
    SerialQueue m_saves;
    int m_savesInFlight = 0;
    std::shared_ptr<SharedResult<bool>> m_savesIdle;
    std::map<ListenerId, std::function<void()>> m_listeners;
    std::map<ListenerId, std::function<void()>> m_problemListeners;
    int64_t m_failedSaves = 0;
    int64_t m_loadProblems = 0;
    ListenerId m_nextListener = 0;
    bool m_disposed = false;
};

}  // namespace tambrel::keys
