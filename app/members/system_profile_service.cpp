/*
 * Edits the profile kept on a system's System node and removes whole systems from the device. An
 * edit takes the scope's active store, changes a copy of the node's properties, writes the node
 * back and saves; a profile update then sends the changed fields to PluralKit. Changed names
 * gather in "localEdits", and PluralKit values parked in "pkFieldConflicts" are accepted or turned
 * down one field at a time. Removal goes from the token through the registry to files and
 * snapshots, with a wider wipe once no system is left. The factory at the end supplies the
 * preference and file callbacks a caller left empty.
 */
#include "members/system_profile_service.h"

#include <algorithm>

#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "graph/system_address.h"
#include "history/undo_recording.h"
#include "members/field_conflicts.h"
#include "members/member_pushes.h"
#include "members/system_node_provider.h"
#include "persistence/graph_persistence_provider.h"
#include "systems/member_service.h"
#include "systems/pk_echo_guard.h"
#include "systems/system_session.h"

namespace tambrel::members {

namespace {

using systems::StoreRef;
using systems::WillowAddress;

// An empty map becomes an empty object, not null, so clearing the privacy settings still leaves an
// object in the node.
Json privacyJson(const graph::TextMap& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[key] = value;
    return out;
}

// The stored privacy map counts as unchanged when it has the same size (none counts as empty)
// and every given entry equals the stored one.
bool samePrivacy(const Json* stored, const graph::TextMap& given) {
    // A stored value of another kind counts as empty too, so it equals only an empty given map.
    if (stored == nullptr || !stored->is_object()) return given.empty();
    // With equal sizes it is enough to look up the given keys: a stored key that was not given
    // would need a given one to be missing. Stored {a, b} against given {a} already ends here.
    if (stored->size() != given.size()) return false;
    return std::all_of(given.begin(), given.end(), [&](const auto& entry) {
        const Json* value = graph::findKey(*stored, entry.first);
        return value != nullptr && value->is_string() && value->get<std::string>() == entry.second;
    });
}

// The changed names join "localEdits" and the node waits for its write-back.
void markLocalEdits(Json& props, const std::vector<std::string>& changed) {
    // Earlier marks stay and no name is entered twice: ["tag"] with "tag" and "color" changed
    // becomes ["tag", "color"]. A stored value that is not an array is replaced by a new list.
    Json edits = Json::array();
    if (const Json* old = graph::findKey(props, "localEdits"); old != nullptr && old->is_array()) {
        edits = *old;
    }
    for (const std::string& name : changed) {
        if (std::find(edits.begin(), edits.end(), Json(name)) == edits.end()) edits.push_back(name);
    }
    graph::setKey(props, "localEdits", std::move(edits));
    graph::setKey(props, "pending_writeback", true);
}

// Takes one field out of "pkFieldConflicts"; the map goes with its last entry. Answers the value
// that was parked, none when there was none.
std::optional<Json> takePkConflict(Json& props, const std::string& field) {
    // The test is for the key and not for its value, so a parked null comes back as a null Json,
    // which is different from none.
    const Json* parked = graph::findKey(props, "pkFieldConflicts");
    if (parked == nullptr || !parked->is_object() || !parked->contains(field)) {
        return std::nullopt;
    }
    // Both copies are made before props changes: `parked` points into props and must not be read
    // after the erase or setKey below.
    Json value = parked->at(field);
    Json rest = *parked;
    rest.erase(field);
    if (rest.empty()) {
        props.erase("pkFieldConflicts");
    } else {
        graph::setKey(props, "pkFieldConflicts", std::move(rest));
    }
    return value;
}

}  // namespace

// Works from the changed names alone. A name with no PluralKit counterpart, such as "cardArtUrl",
// adds nothing, so the body can come out empty and the caller has to check for that before
// sending.
Json pkSystemBodyOf(const Json& properties, const std::vector<std::string>& changed) {
    static constexpr std::pair<std::string_view, const char*> kPlain[] = {
        {"username", "name"},     {"desc", "description"},     {"tag", "tag"},
        {"pronouns", "pronouns"}, {"avatarUrl", "avatar_url"}, {"bannerUrl", "banner"}};
    Json body = Json::object();
    const auto isChanged = [&](std::string_view key) {
        return std::find(changed.begin(), changed.end(), key) != changed.end();
    };
    for (const auto& [local, remote] : kPlain) {
        if (!isChanged(local)) continue;
        // A changed field without text in the node is left out of the body rather than sent as
        // null.
        if (auto v = graph::textAt(properties, local)) body[remote] = std::string(*v);
    }
    if (isChanged("color")) {
        if (auto color = graph::textAt(properties, "color")) {
            std::string hex(*color);
            // PluralKit takes the color without its hash sign: "#ffaa00" goes out as "ffaa00",
            // while "#fa0" leaves three characters and is not sent.
            std::erase(hex, '#');
            if (hex.size() == 6) body["color"] = hex;
        }
    }
    if (isChanged("pkSystemPrivacy")) {
        if (const Json* privacy = graph::findKey(properties, "pkSystemPrivacy");
            privacy != nullptr && privacy->is_object()) {
            Json out = Json::object();
            for (const auto& [key, value] : privacy->items()) {
                // Entries that are not text are skipped, and if none remain the body gets no
                // "privacy" at all.
                if (value.is_string()) out[key] = value;
            }
            if (!out.empty()) body["privacy"] = std::move(out);
        }
    }
    return body;
}

// Rethrows the error to sort it by type and status: 401 and 403 are tokenRefused, 429 is busy, 503
// is serverTrouble and 404 is refused. Whatever is not a PkSystemRequestError counts as
// unreachable, and so does a null pointer, since nothing is thrown for it.
PkProfilePushFailure pkProfilePushFailureOf(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PkSystemRequestError& e) {
        if (e.status() == 401 || e.status() == 403) return PkProfilePushFailure::tokenRefused;
        if (e.status() == 429) return PkProfilePushFailure::busy;
        if (e.status() >= 500) return PkProfilePushFailure::serverTrouble;
        return PkProfilePushFailure::refused;
    } catch (...) {
    }
    return PkProfilePushFailure::unreachable;
}

// Reads back the kind that updateSystemProfile puts into the published state through
// syncFailedWith.
const PkProfilePushFailure* pkProfilePushFailureOf(const systems::SyncJobState& state) {
    return systems::syncFailureOf<PkProfilePushFailure>(state);
}

SystemProfileService::SystemProfileService(systems::SyncNotifier& notifier,
                                           SystemProfileCallbacks callbacks)
    : m_notifier(notifier), m_callbacks(std::move(callbacks)) {}

// The edit is written and saved first, as one undo step, and only then sent. A failed push is told
// in the result and not thrown, so the caller can tell a saved edit that did not reach PluralKit
// from one that was not saved, which throws.
QCoro::Task<SystemProfileWriteResult> SystemProfileService::updateSystemProfile(
    WillowAddress address, SystemProfileUpdate update) {
    const systems::SyncScope scope = m_notifier.scopeFor(address);
    // A caller may keep this service past its notifier: a push whose answer comes after the
    // notifier went (the window closed, the program ends) touches neither.
    const state::Liveness alive = scope.ref().liveness();
    const StoreRef store = scope.activeStore();
    if (!store) {
        throw StateError(QStringLiteral(
            "The system being edited is no longer loaded. Reopen the editor and retry."));
    }
    auto registry = scope.ref().read(systems::systemRegistryProvider);
    // These two live outside the step because the push reads them after it; the step fills them by
    // reference while this coroutine waits.
    Json written;
    std::vector<std::string> changed;
    auto step = history::runUndoable<void>(
        [&]() -> QCoro::Task<void> {
            std::optional<graph::GraphNode> node = firstSystemNode(*store);
            // The first edit of a system without a System node creates one. Its id comes from the
            // namespace id alone, so the same address leads to the same node id again, and its
            // name starts as the registry's.
            if (!node) {
                Json fresh = Json::object();
                const auto entry = registry->entryFor(address);
                fresh["username"] = entry ? entry->name : std::string();
                fresh["tambrelSystemId"] = graph::systemUuidFor(address);
                node = graph::GraphNode("system_" + graph::bytesToHex({address.namespaceId.begin(),
                                                                       address.namespaceId.end()}),
                                        graph::NodeType::System, std::move(fresh));
            }
            Json props = node->properties.copy();
            const std::pair<const char*, const std::optional<std::string>*> fields[] = {
                {"username", &update.name},
                {"desc", &update.description},
                {"color", &update.color},
                {"avatarUrl", &update.avatarUrl},
                {"cardArtUrl", &update.cardArtUrl},
                {"bannerUrl", &update.bannerUrl},
                {"tag", &update.tag},
                {"pronouns", &update.pronouns}};
            for (const auto& [key, value] : fields) {
                // An unset field is left as it is. An empty string is a given value and is
                // written, which is how a field is cleared.
                if (!*value) continue;
                const auto old = graph::textAt(props, key);
                const bool differs = !old || *old != **value;
                // Card art is marked whenever it is given, even with the same value. It has no
                // counterpart in pkSystemBodyOf, so on its own it leads to no push.
                if (differs || std::string_view(key) == "cardArtUrl") changed.emplace_back(key);
                graph::setKey(props, key, **value);
            }
            // The link id, like the tag display limit below, is saved without joining `changed`: a
            // save of these alone neither marks a local edit nor sends anything.
            if (update.pkSystemId) graph::setKey(props, "pkSystemId", *update.pkSystemId);
            if (update.pkSystemPrivacy) {
                if (!samePrivacy(graph::findKey(props, "pkSystemPrivacy"),
                                 *update.pkSystemPrivacy)) {
                    changed.emplace_back("pkSystemPrivacy");
                }
                graph::setKey(props, "pkSystemPrivacy", privacyJson(*update.pkSystemPrivacy));
            }
            if (update.tagDisplayLimit) {
                const int64_t limit = *update.tagDisplayLimit;
                // 0 to 20 are kept as given; -1 or 21 is stored as 1.
                graph::setKey(props, "tagDisplayLimit", limit >= 0 && limit <= 20 ? limit : 1);
            }
            // Without this guard a save that changed nothing would still set "pending_writeback".
            if (!changed.empty()) markLocalEdits(props, changed);
            // Copied before props is moved into the store, for the registry name and the push.
            written = props;
            store->upsertNode(node->withData(std::move(props)));
            auto save = scope.saveStore(store, address);
            co_await std::move(save);
            // The registry follows only after the save has succeeded, so a failed save does not
            // rename the entry. An empty name leaves the entry's old one in place.
            if (auto entry = registry->entryFor(address)) {
                if (auto name = graph::textAt(written, "username"); name && !name->empty()) {
                    registry->putEntryAndNotify(entry->copyWith({.name = std::string(*name)}));
                }
            }
        },
        "update system", scope);
    co_await std::move(step);

    SystemProfileWriteResult result;
    // The step above was awaited, so the notifier may be gone by now; `alive` has to be tested
    // before m_notifier is used again.
    if (changed.empty() || !alive) co_return result;
    const systems::MemberServiceCallbacks& pk = m_notifier.memberService()->callbacks();
    const auto pkId = graph::textAt(written, "pkSystemId");
    // Sending needs both sync settings on and a linked PluralKit system. Otherwise the edit stays
    // saved, with its names still in "localEdits".
    if (!pk.pkBackgroundSyncEnabled() || !pk.pkWriteBackEnabled() || !pkId || pkId->empty()) {
        co_return result;
    }
    const std::optional<std::string> token = pk.pkTokenFor(address);
    if (!token || token->empty()) co_return result;
    const Json body = pkSystemBodyOf(written, changed);
    // When only card art changed, for example, the body is empty: no request is made and no sync
    // state is published.
    if (body.empty()) co_return result;
    std::unique_ptr<PkSystemClient> client = m_callbacks.pkClientFor(*token);
    if (!client) co_return result;
    // Reported as the other PluralKit pushes are, so the sync status shows how it went.
    m_notifier.publishJobState(systems::SyncJobKind::SyncStarted,
                               systems::SyncJobSource::PluralKit);
    try {
        auto sending = client->updateSystem(body);
        co_await std::move(sending);
        // Set before the test of `alive`, so the caller learns that the push went through even
        // when the notifier has gone.
        result.push = SystemProfileWriteResult::Push::Sent;
        if (!alive) co_return result;
        // Its echo coming back from PluralKit is our own write.
        m_notifier.echoGuardFor(address)->noteWriteWithFields(systems::PkWriteKind::System,
                                                              std::nullopt, body);
        m_notifier.publishJobState(systems::SyncJobKind::SyncCompleted,
                                   systems::SyncJobSource::PluralKit);
    } catch (...) {
        // The result and the log are filled in before `alive` is tested, since neither needs the
        // notifier; only publishing the failure does.
        result.push = SystemProfileWriteResult::Push::Failed;
        result.pushFailure = pushFailureText(std::current_exception());
        result.pushFailureKind = pkProfilePushFailureOf(std::current_exception());
        log("SyncNotifier", "PK updateSystem push failed: " + result.pushFailure);
        if (!alive) co_return result;
        m_notifier.publishJobState(systems::syncFailedWith(
            systems::SyncJobSource::PluralKit,
            "the system profile was not updated: " + result.pushFailure, result.pushFailureKind));
    }
    co_return result;
}

// Each field is an undo step and a save of its own, so a failure midway leaves the earlier fields
// saved. With no values nothing happens, not even the check for a loaded store.
QCoro::Task<void> SystemProfileService::setSystemCustomFields(WillowAddress address,
                                                              graph::TextMap values) {
    const systems::SyncScope scope = m_notifier.scopeFor(address);
    for (auto& [fieldId, value] : values) {
        // Looked up again for every field, because the store can be unloaded or replaced while the
        // previous save is awaited.
        const StoreRef store = scope.activeStore();
        if (!store) {
            throw StateError(QStringLiteral(
                "The system being edited is no longer loaded. Reopen the editor and retry."));
        }
        auto step = history::runUndoable<void>(
            [&]() -> QCoro::Task<void> {
                const std::optional<graph::GraphNode> node = firstSystemNode(*store);
                // Unlike updateSystemProfile, this creates no node: custom fields need a profile
                // that already exists.
                if (!node) {
                    throw StateError(QStringLiteral(
                        "The system being edited has no profile yet. Save it first and retry."));
                }
                Json props = node->properties.copy();
                Json custom = Json::object();
                // Starts from the stored map so that the other custom fields are kept; a stored
                // value that is not an object is replaced.
                if (const Json* old = graph::findKey(props, "customFields");
                    old != nullptr && old->is_object()) {
                    custom = *old;
                }
                custom[fieldId] = value;
                graph::setKey(props, "customFields", std::move(custom));
                store->upsertNode(node->withData(std::move(props)));
                auto save = scope.saveStore(store, address);
                co_await std::move(save);
            },
            "set system custom field", scope);
        co_await std::move(step);
    }
}

// Makes the parked PluralKit value the field's own and takes the field off the local edits.
// Answers the accepted value, or none when there is no store, no system node or nothing parked for
// the field.
QCoro::Task<std::optional<Json>> SystemProfileService::acceptPkSystemField(WillowAddress address,
                                                                           std::string field) {
    const systems::SyncScope scope = m_notifier.scopeFor(address);
    const StoreRef store = scope.activeStore();
    if (!store) co_return std::nullopt;
    std::optional<Json> taken;
    auto step = history::runUndoable<void>(
        [&]() -> QCoro::Task<void> {
            const std::optional<graph::GraphNode> node = firstSystemNode(*store);
            if (!node) co_return;
            Json props = node->properties.copy();
            taken = takePkConflict(props, field);
            // Leaves the step before anything is written, so a field without a conflict causes no
            // save.
            if (!taken) co_return;
            // The value, the cleared mark and the removed conflict go into the store in one write,
            // so no reader sees the conflict gone with the old value still there.
            graph::setKey(props, field, *taken);
            clearLocalEditMark(props, field);
            store->upsertNode(node->withData(std::move(props)));
            auto save = scope.saveStore(store, address);
            co_await std::move(save);
        },
        "accept PK system field", scope);
    co_await std::move(step);
    co_return taken;
}

// The counterpart of acceptPkSystemField: the field keeps its local value and only the parked one
// goes. It saves without an undo step, and answers false when there was nothing to turn down.
QCoro::Task<bool> SystemProfileService::keepLocalPkSystemField(WillowAddress address,
                                                               std::string field) {
    const systems::SyncScope scope = m_notifier.scopeFor(address);
    const StoreRef store = scope.activeStore();
    if (!store) co_return false;
    const std::optional<graph::GraphNode> node = firstSystemNode(*store);
    if (!node) co_return false;
    Json props = node->properties.copy();
    const std::optional<Json> parked = takePkConflict(props, field);
    if (!parked) co_return false;
    // Needs the value returned by takePkConflict, since props no longer holds it by now.
    rememberDismissedConflict(props, field, kPluralKitSource, *parked);
    store->upsertNode(node->withData(std::move(props)));
    auto save = scope.saveStore(store, address);
    co_await std::move(save);
    co_return true;
}

// Checks run from cheap to costly: the typed text, then the token, then the request, so a
// malformed id never reaches the network. A failed request comes back as an outcome instead of an
// exception.
QCoro::Task<PkSystemVerification> SystemProfileService::verifyPkSystemLink(WillowAddress address,
                                                                           std::string idText) {
    using Outcome = PkSystemVerification::Outcome;
    const auto parsed = graph::pkIdParse(idText);
    if (!parsed) co_return PkSystemVerification{Outcome::invalidId, {}, {}};
    const std::optional<std::string> token =
        m_notifier.memberService()->callbacks().pkTokenFor(address);
    // A missing token, an empty one and a callback that gives no client all end as noToken below.
    std::unique_ptr<PkSystemClient> client =
        token && !token->empty() ? m_callbacks.pkClientFor(*token) : nullptr;
    // Nothing is saved by a check: the editor's sentence says what happens to the typed id.
    if (!client) co_return PkSystemVerification{Outcome::noToken, {}, {}};
    try {
        auto asking = client->getSystemById(parsed->value);
        const PkSystemInfo found = co_await std::move(asking);
        // The id handed back is taken from PluralKit's answer and not from the typed text; it is
        // empty if that answer cannot be parsed.
        const auto id = graph::pkIdParse(found.id);
        // An answer without a name is reported as verified, one with a name as linked.
        co_return PkSystemVerification{found.name.empty() ? Outcome::verified : Outcome::linked,
                                       found.name, id ? id->compact() : std::string()};
    } catch (const PkSystemRequestError& e) {
        // PluralKit's own text for a refusal is a status line: it goes to the log.
        log("SystemProfileService", "PK system verify refused (" + std::to_string(e.status()) +
                                        "): " + e.reason().toStdString());
        // The specific statuses come before the general answer at the end: 429 is busy and 502 is
        // serverTrouble, while a 400 falls through to refused.
        if (e.isNotFound()) co_return PkSystemVerification{Outcome::notFound, {}, {}};
        if (e.status() == 401 || e.status() == 403) {
            co_return PkSystemVerification{Outcome::tokenRefused, {}, {}};
        }
        if (e.status() == 429) co_return PkSystemVerification{Outcome::busy, {}, {}};
        if (e.status() >= 500) co_return PkSystemVerification{Outcome::serverTrouble, {}, {}};
        co_return PkSystemVerification{Outcome::refused, {}, {}};
    } catch (...) {
        log("SystemProfileService",
            "PK system verify failed: " + pushFailureText(std::current_exception()));
    }
    // Reached only from the catch-all above, when the request ended without a status from
    // PluralKit; the other paths have returned.
    co_return PkSystemVerification{Outcome::networkError, {}, {}};
}

// The order matters: the token goes first, while a failure can still leave the system whole, and
// the PluralKit id is read before the registry lets go of the store. Files and snapshots follow
// once the system is out of the registry.
QCoro::Task<void> SystemProfileService::forgetSystem(WillowAddress address) {
    auto registry = m_notifier.scopeFor().ref().read(systems::systemRegistryProvider);
    // Asked before the removal, since afterwards the registry can no longer tell.
    const bool wasActive = registry->activeAddress() == address;
    try {
        auto forgetting = m_callbacks.forgetPkToken(address);
        co_await std::move(forgetting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // An unreadable token store is logged and does not hold up the removal. Any other failure
        // stops it here, before the registry or a file is touched.
        if (!m_callbacks.isTokenStoreUnreadable(error)) throw;
        log("SyncNotifier", "PK token not removed for deleted " +
                                graph::shortAddressLabel(address) + ": " + pushFailureText(error));
    }
    // The PluralKit snapshots hold the system in clear: they go with it. A system not loaded is
    // loaded to learn which they are.
    if (registry->isUnloaded(address)) {
        auto loading = registry->loadStore(address);
        (void)co_await std::move(loading);
    }
    // Stays empty when the store could not be had, has no system node or has no id as text; the
    // snapshot step is then skipped.
    std::string pkSystemId;
    if (StoreRef store = registry->storeFor(address)) {
        if (const auto node = firstSystemNode(*store)) {
            if (const Json* id = node->properties.find("pkSystemId"); id && id->is_string()) {
                pkSystemId = id->get<std::string>();
            }
        }
    }
    registry->remove(address);
    std::vector<systems::SystemRegistryEntry> rest = registry->entries();
    // The wipe deletes files and snapshots for all systems and publishes the final state itself,
    // so the steps for a single system below are not needed.
    if (rest.empty()) {
        auto wiping = wipeAfterLastSystem();
        co_await std::move(wiping);
        co_return;
    }
    // Another system becomes active only if the removed one was. It is the one opened last: of two
    // opened on Monday and Tuesday, Tuesday's.
    if (wasActive) {
        rest = systems::byLastOpenedDescending(std::move(rest));
        const WillowAddress next = rest.front().address;
        registry->setActive(next);
        // The next system may not be loaded yet; then there is no store to save and it is only
        // made active.
        if (StoreRef store = registry->storeFor(next)) {
            auto saving = m_notifier.memberService()->callbacks().saveDirect(store, next);
            co_await std::move(saving);
        }
    }
    auto deleting = m_callbacks.deleteSystemFiles(address);
    co_await std::move(deleting);
    if (!pkSystemId.empty()) {
        auto forgettingSnapshots = m_callbacks.deletePkSnapshotsOf(pkSystemId);
        co_await std::move(forgettingSnapshots);
    }
    m_callbacks.reloadImportResult(m_notifier.scopeFor().ref().container());
    m_notifier.bumpGraphVersion();
    // Not a PluralKit event: its status must not take the removal for a sync of its own.
    m_notifier.publishJobState(systems::SyncJobKind::SyncIdle, systems::SyncJobSource::Other);
}

// A failure in the files, keys, companion data or snapshots stops the wipe and reaches the caller;
// only the ledger slots are allowed to fail. The version bump and the idle state come last, after
// the data is gone.
QCoro::Task<void> SystemProfileService::wipeAfterLastSystem() {
    // No address here: the request is not limited to one system.
    auto deleting = m_callbacks.deleteSystemFiles(std::nullopt);
    co_await std::move(deleting);
    // The flag beside each key tells which store holds it: secrets when set, preferences
    // otherwise.
    for (const auto& [secure, key] : kLastSystemWipeKeys) {
        auto removing = secure ? m_callbacks.removeSecret(std::string(key))
                               : m_callbacks.removePreference(std::string(key));
        co_await std::move(removing);
    }
    auto signingOut = m_callbacks.clearCompanionData();
    co_await std::move(signingOut);
    for (std::string_view slot : kLastSystemLedgerSlots) {
        // Caught for each slot separately, so that one failure does not keep the remaining slots
        // from being forgotten.
        try {
            auto forgetting = m_callbacks.forgetLedgerSlot(std::string(slot));
            co_await std::move(forgetting);
        } catch (...) {
            log("SyncNotifier", "ledger slot not forgotten: " + std::string(slot));
        }
    }
    auto snapshots = m_callbacks.deletePkSnapshots();
    co_await std::move(snapshots);
    m_callbacks.reloadImportResult(m_notifier.scopeFor().ref().container());
    m_notifier.bumpGraphVersion();
    m_callbacks.afterWipe();
    m_notifier.publishJobState(systems::SyncJobKind::SyncIdle, systems::SyncJobSource::Other);
}

// Runs once for each service built and fills a copy of the callbacks, so that defaults bound to
// one notifier's Ref do not end up in a service for another. A callback the caller has set is left
// alone.
state::Override systemProfileServiceFactoryOverride(SystemProfileCallbacks callbacks) {
    return systemProfileServiceSlot.factoryOverride([callbacks](systems::SyncNotifier& notifier) {
        SystemProfileCallbacks filled = callbacks;
        state::Ref ref = notifier.scopeFor().ref();
        if (!filled.removePreference) {
            // The Ref is captured by value because the callback lives on in the service after this
            // factory call has ended. The preference store is looked up at each call, not when the
            // service is made.
            filled.removePreference = [ref](std::string key) mutable -> QCoro::Task<void> {
                PreferenceStore* preferences = ref.read(preferenceStoreProvider);
                auto removing = preferences->remove(std::move(key));
                (void)co_await std::move(removing);
            };
        }
        if (!filled.deleteSystemFiles) {
            // Passes the optional address on unchanged, so the one callback serves both the
            // removal of a single system and the full wipe.
            filled.deleteSystemFiles =
                [ref](std::optional<WillowAddress> address) mutable -> QCoro::Task<void> {
                auto persistence = ref.read(persistence::graphPersistenceProvider);
                auto deleting = persistence->deleteSystemFiles(std::move(address));
                co_await std::move(deleting);
            };
        }
        return std::make_shared<SystemProfileService>(notifier, std::move(filled));
    });
}

}  // namespace tambrel::members
