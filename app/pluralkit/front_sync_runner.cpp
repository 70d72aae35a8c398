/*
 * Keeps a system's local front and its PluralKit switch in step, one pass at a time.
 * runFrontSyncPass checks for pauses, finds the store and token, builds a client and hands a
 * PassContext to decideAndAct, which snapshots both sides, picks a decision and then adopts,
 * pushes, reports a conflict or only notes times. Store changes are rederived before they are
 * saved, and bookkeeping times in the preferences are written after that. Failures go through
 * handlePkSyncFailure into the shared PkSyncFailureState, whose pauses stop later passes early.
 * Work resumes after each wait only if the container is still alive.
 */
#include "pluralkit/front_sync_runner.h"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>

#include "core/clock.h"
#include "core/log.h"
#include "core/net/api_client.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "fronts/front_derivation.h"
#include "fronts/pending_front_conflict.h"
#include "graph/device_id.h"
#include "graph/drop_store_table.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "history/undo_recording.h"
#include "online/integration_secrets.h"
#include "online/integration_token_store.h"
#include "online/sync_status.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_dispatch.h"
#include "pluralkit/pk_field_merge.h"
#include "pluralkit/pk_front_adoption.h"
#include "pluralkit/pk_member_fields.h"
#include "pluralkit/pk_tokens.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::pluralkit {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::WillowAddress;

const state::NotifierProvider<PkAutoDisconnectNoticeNotifier> pkAutoDisconnectNoticeProvider{
    "pkAutoDisconnectNoticeProvider"};

// One failure state is shared by the passes of a container, so the counts and pauses of one pass
// are seen by the next. It is held in memory only and starts empty with a new container.
const state::Provider<std::shared_ptr<PkSyncFailureState>> pkSyncFailureStateProvider{
    "pkSyncFailureStateProvider",
    [](state::Ref&) { return std::make_shared<PkSyncFailureState>(); }};

const state::Provider<std::string> pkBaseUrlProvider{
    "pkBaseUrlProvider", [](state::Ref&) { return defaultPkBaseUrl(); }};

const state::Provider<PkClientMaker> pkClientMakerProvider{
    "pkClientMakerProvider", [](state::Ref& ref) {
        // The base address is copied into the maker when the provider is first read. Each call
        // then returns a new client with its own HTTP client, owned by the caller.
        return PkClientMaker([base = ref.read(pkBaseUrlProvider)](const std::string& token) {
            return std::make_unique<PkApiClient>(token, std::make_unique<PlatformHttpClient>(),
                                                 base);
        });
    }};

// Gives the token store the same base address that the client maker uses, next to the default one.
// Without integration secrets there is no token store, and nothing happens.
void bindPkTokensToClientHost(state::Container& container) {
    if (const auto secrets = container.read(online::integrationSecretsProvider)) {
        secrets->tokens.setPkClientHost(container.read(pkBaseUrlProvider), defaultPkBaseUrl());
    }
}

// Thrown by runFrontSyncPass before a token is read or a request is made. It does not pass through
// handlePkSyncFailure, so running into a pause neither lengthens it nor counts as a new failure.
PkSyncPausedException::PkSyncPausedException() : Error(QStringLiteral("PkSyncPausedException")) {}

// ---- Failure state ------------------------------------------------------------------------

bool PkSyncFailureState::isPaused(const std::string& key, int64_t nowMs) {
    const auto it = m_pausedUntil.find(key);
    // The end itself is no longer paused: with an end of 5000, a call at 4999 returns true, while
    // one at 5000 returns false and erases the entry. The backoff count stays, so the next failure
    // still gets the longer wait.
    if (it != m_pausedUntil.end() && nowMs < it->second) return true;
    if (it != m_pausedUntil.end()) m_pausedUntil.erase(it);
    return false;
}

// Forgets the wait and both counters, so the next failure of this key starts again at the shortest
// backoff.
void PkSyncFailureState::clear(const std::string& key) {
    m_pausedUntil.erase(key);
    m_backoffs.erase(key);
    m_authFailures.erase(key);
}

void PkSyncFailureState::scheduleBackoff(const std::string& key, int64_t nowMs) {
    // The old count picks the wait and is raised afterwards: the first failure uses entry 0, the
    // second entry 1. Past the end of the table the last entry is used again; with three entries,
    // a fifth failure has n = 4 and is clamped to index 2.
    const int n = m_backoffs[key]++;
    const int index = std::clamp(n, 0, static_cast<int>(std::size(kPkBackoffMs)) - 1);
    m_pausedUntil[key] = nowMs + kPkBackoffMs[index];
}

// Returns the stored end even when it already lies in the past, because only isPaused erases ends
// that have run out. Compare it with the clock before treating the key as paused.
std::optional<int64_t> PkSyncFailureState::pausedUntil(const std::string& key) const {
    const auto it = m_pausedUntil.find(key);
    return it == m_pausedUntil.end() ? std::nullopt : std::optional(it->second);
}

int PkSyncFailureState::backoffCount(const std::string& key) const {
    // Looks the key up with find, since operator[] would add an entry for a key that never failed.
    const auto it = m_backoffs.find(key);
    return it == m_backoffs.end() ? 0 : it->second;
}

int PkSyncFailureState::authFailureCount(const std::string& key) const {
    const auto it = m_authFailures.find(key);
    return it == m_authFailures.end() ? 0 : it->second;
}

namespace {

void logLine(const std::string& message) { log(kFrontSyncLogTag, message); }

// Reads a preference as a JSON object. Missing or empty text, text that does not parse and JSON of
// another kind all give nullopt, so callers have a single "nothing stored" case.
std::optional<Json> storedObject(const PreferenceStore& prefs, const char* key) {
    try {
        const std::optional<std::string> text = prefs.getString(key);
        if (!text || text->empty()) return std::nullopt;
        Json value = parseJson(*text);
        if (value.is_object()) return value;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Walks from the stored object to the record of one system and then to one time field. A gap or
// unreadable value at any level gives nullopt, which the decision takes as "no time known".
std::optional<int64_t> bookkeepingField(const PreferenceStore& prefs, const std::string& key,
                                        const char* field) {
    const std::optional<Json> all = storedObject(prefs, kPkFrontSyncBookkeepingKey);
    if (!all) return std::nullopt;
    const Json& record = graph::valueOrNull(*all, key);
    if (!record.is_object()) return std::nullopt;
    const auto text = graph::textAt(record, field);
    if (!text) return std::nullopt;
    const auto time = parsePkTime(*text);
    return time ? std::optional(pkTimeMillis(*time)) : std::nullopt;
}

std::string isoText(int64_t ms) { return pkTimeText(pkTimeFromMillis(ms)); }

PreferenceStore& prefsOf(state::Container& c) { return *c.read(preferenceStoreProvider); }
const Clock& clockOf(state::Container& c) { return *c.read(systems::clockProvider); }

}  // namespace

namespace detail {

QCoro::Task<AtomStamp> frontSyncStamp(state::Container& c) {
    // The stamp points at the container's clock and does not own it, so it must not outlive that
    // clock. The device id stays "unknown" when there is no identity source.
    AtomStamp stamp{&clockOf(c), "unknown"};
    if (auto ids = c.read(systems::deviceIdentityProvider)) {
        auto reading = ids->deviceIdOrUnknown();
        stamp.deviceId = co_await std::move(reading);
    }
    co_return stamp;
}

QCoro::Task<PkTokenMap> pkTokens(state::Container& c) {
    const auto secrets = c.read(online::integrationSecretsProvider);
    // Without integration secrets the map is empty, which callers treat the same as having no
    // token.
    if (!secrets) co_return PkTokenMap{};
    auto reading = readPkTokensByAddress(secrets->tokens);
    co_return co_await std::move(reading);
}

}  // namespace detail

namespace {

using StoreRef = std::shared_ptr<InMemoryGraphStore>;
using detail::frontSyncStamp;
using detail::pkTokens;

QCoro::Task<void> rederive(StoreRef store, AtomStamp stamp) {
    fronts::DerivationContext context;
    // A stamp without a clock derives as of time 0.
    context.nowMs = stamp.clock ? stamp.clock->nowMs() : 0;
    context.deviceId = stamp.deviceId;
    auto deriving = fronts::rederiveFrontState(std::move(store), std::move(context));
    co_await std::move(deriving);
}

// Saves the store of a system (its graph version bumps with the save).
QCoro::Task<void> saveSystem(state::Container& c, StoreRef store, WillowAddress address) {
    auto saving = c.notifier(systems::syncNotifierProvider).saveStore(std::move(store), address);
    co_await std::move(saving);
}

bool isAuthFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PkSystemNotFound&) {
        return true;
    } catch (const PkUnauthorizedException& e) {
        // A refusal counts against the token when it carries no code or the not-own-system code.
        // One with another code does not, so it raises no auth count.
        return !e.code() || *e.code() == PkNotOwnSystem::kCode;
    } catch (...) {
        return false;
    }
}

// handlePkSyncFailure asks isAuthFailure first, so an error that fits both tests is counted as an
// auth failure and this answer is not used.
bool isBackoffFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PkNotFoundException&) {
        return true;
    } catch (const PkBadRequestException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// PkSystemNotFound, PkNotOwnSystem or a refusal with code 30001: the token is for nothing.
bool meansTokenIsGone(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PkSystemNotFound&) {
        return true;
    } catch (const PkUnauthorizedException& e) {
        // An empty optional never equals the code. A refusal without a code therefore counts as an
        // auth failure but does not cost the user the token: it ends in a pause.
        return e.code() == PkNotOwnSystem::kCode;
    } catch (...) {
        return false;
    }
}

// Last step after repeated auth failures. An error that proves the token useless removes it and
// tears down the dispatch; other errors keep the token and set a long pause. Both ways end with a
// notice whose flag is true for a disconnect and false for a pause.
QCoro::Task<void> pauseOrDisconnectPk(state::Container& c, WillowAddress address,
                                      std::exception_ptr error) {
    const std::string key = address.key();
    auto reading = pkTokens(c);
    const PkTokenMap tokens = co_await std::move(reading);
    // The token may already have been removed by the time the failure is handled; then there is
    // nothing to pause and no notice to show.
    if (!tokens.count(key)) co_return;
    PkSyncFailureState& failures = *c.read(pkSyncFailureStateProvider);
    if (meansTokenIsGone(error)) {
        logLine("auto-disconnecting PK token for " + address.toString() + ": " +
                errorMessage(error));
        // The member links and the conflicts stay: the user may connect again.
        auto disconnecting = disconnectPkToken(c, address, false);
        co_await std::move(disconnecting);
        // Clears the counters along with the token, so a later connection under the same key does
        // not inherit a pause.
        failures.clear(key);
        // Teardown needs the network and may fail. The token is gone by then, so an error is only
        // logged and the notice is still set.
        try {
            auto relay = std::make_unique<PkDispatchRelayClient>(
                defaultPkDispatchRelayBase(&prefsOf(c)), std::make_unique<PlatformHttpClient>());
            auto tearing = tearDownPkDispatch(c, key, std::move(relay));
            co_await std::move(tearing);
        } catch (...) {
            logLine("dispatch teardown failed for " + address.toString() + ": " +
                    errorMessage(std::current_exception()));
        }
        c.notifier(pkAutoDisconnectNoticeProvider).set({address, true});
        co_return;
    }
    logLine("pausing PK sync for " + address.toString() + " (token kept): " + errorMessage(error));
    failures.pauseUntil(key, clockOf(c).nowMs() + kPkAuthPauseMs);
    // The count starts over after the pause; otherwise the first auth failure afterwards would
    // lead straight back here.
    failures.resetAuthFailures(key);
    c.notifier(pkAutoDisconnectNoticeProvider).set({address, false});
}

}  // namespace

// Derives first and saves second, so the saved store already holds the derived front. The store
// pointer is copied for the first step and moved only into the last.
QCoro::Task<void> detail::rederiveAndSave(state::Container& c, StoreRef store,
                                          WillowAddress address, AtomStamp stamp) {
    auto deriving = rederive(store, stamp);
    co_await std::move(deriving);
    auto saving = saveSystem(c, std::move(store), address);
    co_await std::move(saving);
}

// ---- Bookkeeping --------------------------------------------------------------------------

std::optional<int64_t> readLastKnownPkSwitchAt(const PreferenceStore& prefs,
                                               const std::string& addressKey) {
    return bookkeepingField(prefs, addressKey, kLastKnownPkSwitchAtField);
}

std::optional<int64_t> readLastReconciledLocalFrontAt(const PreferenceStore& prefs,
                                                      const std::string& addressKey) {
    return bookkeepingField(prefs, addressKey, kLastReconciledLocalFrontAtField);
}

QCoro::Task<void> writeFrontSyncBookkeeping(PreferenceStore& prefs, std::string addressKey,
                                            std::string field, int64_t timeMs) {
    // Changes one field and writes the whole object back, so other systems and the other field of
    // this one survive. Reading, changing and handing over the text happen without a wait in
    // between, so no other coroutine on this thread can have its write overwritten by an older
    // copy. The shape is address key, then field name, then the time as text.
    Json all = storedObject(prefs, kPkFrontSyncBookkeepingKey).value_or(Json::object());
    Json& record = all[addressKey];
    if (!record.is_object()) record = Json::object();
    record[field] = isoText(timeMs);
    auto writing = prefs.setString(kPkFrontSyncBookkeepingKey, all.dump());
    (void)co_await std::move(writing);
}

QCoro::Task<void> noteLastKnownPkSwitchAt(PreferenceStore& prefs, std::string addressKey,
                                          bool isActive, std::optional<int64_t> timeMs) {
    // No time means nothing was learned, so the stored value stays as it is.
    if (!timeMs) co_return;
    auto writing = writeFrontSyncBookkeeping(prefs, addressKey, kLastKnownPkSwitchAtField, *timeMs);
    co_await std::move(writing);
    // For the active system the time also goes under a single key without an address, which
    // decideAndAct reads when a system has no time of its own.
    if (isActive) {
        auto legacy = prefs.setString(kPkLastKnownSwitchAtKey, isoText(*timeMs));
        (void)co_await std::move(legacy);
    }
}

QCoro::Task<void> noteLastReconciledLocalFront(PreferenceStore& prefs, std::string addressKey,
                                               std::optional<int64_t> fallbackMs,
                                               const InMemoryGraphStore& store) {
    // The newest live start in the store wins and the fallback serves only a store without one.
    // Call this after deriving, so that the store already shows the front that was settled. With
    // neither time, the old value stays.
    std::optional<int64_t> t = latestLiveFrontStart(store);
    if (!t) t = fallbackMs;
    if (!t) co_return;
    auto writing =
        writeFrontSyncBookkeeping(prefs, addressKey, kLastReconciledLocalFrontAtField, *t);
    co_await std::move(writing);
}

bool readSetFrontOption(const PreferenceStore& prefs) {
    const std::optional<Json> options = storedObject(prefs, "pk_import_options");
    if (!options) return true;
    const Json& v = graph::valueOrNull(*options, "setFront");
    // Only a stored boolean counts. {"setFront": false} gives false, while a missing field or the
    // text "false" leaves the option on.
    return v.is_boolean() ? v.get<bool>() : true;
}

// ---- Snapshot -------------------------------------------------------------------------------

namespace {

bool isLiveEventNode(const GraphNode& n) {
    if (n.isTombstoned()) return false;
    const Json& live = graph::valueOrNull(n.properties.json(), "isLive");
    return live.is_boolean() && live.get<bool>();
}

// Only the live events are read whole: a long history costs one flag test per event.
std::vector<graph::FrontEvent> liveEvents(const InMemoryGraphStore& store) {
    std::vector<graph::FrontEvent> out;
    store.forEachNodeOfType(NodeType::FrontEvent, [&](const GraphNode& n) {
        // The raw flag is tested before the node is parsed, and e.isLive is tested again
        // afterwards, so an event must pass both.
        if (!isLiveEventNode(n)) return;
        graph::FrontEvent e = graph::frontEventFromNode(n);
        if (e.isLive) out.push_back(std::move(e));
    });
    return out;
}

}  // namespace

namespace {

// What the live front events say, read in one walk over the events and kept for the store's
// version: an idle pass asks for it several times of a store nobody wrote to meanwhile. It stands
// while the records written since are neither front events nor among the live events it read
// (a pass after an edit of a member reads no event).
struct LiveFrontSummary {
    // Store version for which the summary holds. It moves forward without a new walk when the
    // changes since do not touch the front.
    uint64_t version = 0;
    // Taken from the raw startTime, so an event that cannot be parsed whole still counts here.
    std::optional<int64_t> latestStart;
    std::string fingerprint;
    std::exception_ptr unreadable;  // the first live event that does not read, if any
    // Holds the ids of all events that passed the flag test, including ones that do not parse, so
    // a later change to one of them is noticed.
    std::unordered_set<std::string> liveEventIds;
};

bool summaryStands(const InMemoryGraphStore& store, const LiveFrontSummary& known) {
    const auto changed = store.changedIdsSince(known.version);
    // The store may be unable to list its changes since that version; the summary is then rebuilt.
    if (!changed) return false;
    for (const std::string& id : changed->nodeIds) {
        const GraphNode* node = store.findNode(id);
        // A changed id whose node cannot be found could have been an event, so it also forces a
        // rebuild. The id test catches a former live event that now has another type.
        if (node == nullptr || node->type == NodeType::FrontEvent ||
            known.liveEventIds.contains(id)) {
            return false;
        }
    }
    return true;
}

const LiveFrontSummary& liveFrontSummary(const InMemoryGraphStore& store) {
    static const drop::StoreTable<LiveFrontSummary> table("live front summary");
    if (LiveFrontSummary* known = table.find(store)) {
        if (known->version == store.version()) return *known;
        if (summaryStands(store, *known)) {
            // Moving the version forward keeps the next check short: it looks only at changes made
            // after this one.
            known->version = store.version();
            return *known;
        }
    }
    LiveFrontSummary summary;
    summary.version = store.version();
    // A sorted set makes the fingerprint independent of event order and lists a member once even
    // when several events name them.
    std::set<std::string> ids;
    store.forEachNodeOfType(NodeType::FrontEvent, [&](const GraphNode& n) {
        if (!isLiveEventNode(n)) return;
        summary.liveEventIds.insert(n.id);
        if (auto start = graph::intAt(n.properties.json(), "startTime")) {
            summary.latestStart = std::max(summary.latestStart.value_or(*start), *start);
        }
        // After the first unreadable event the member ids are no longer gathered, since
        // localFrontFingerprint will throw anyway. The walk goes on for the starts and event ids.
        if (summary.unreadable) return;
        try {
            const graph::FrontEvent e = graph::frontEventFromNode(n);
            if (e.isLive) ids.insert(e.memberIds.begin(), e.memberIds.end());
        } catch (...) {
            summary.unreadable = std::current_exception();
        }
    });
    std::string& out = summary.fingerprint;
    // Two live events, one starting at 1000 with members b and a, the other at 2000 with a, give
    // "2000|a,b". A store without live events gives "null|".
    out = summary.latestStart ? std::to_string(*summary.latestStart) : "null";
    out += "|";
    bool first = true;
    for (const std::string& id : ids) {
        if (!first) out += ",";
        out += id;
        first = false;
    }
    table.set(store, std::move(summary));
    // Looks the summary up again because the local one has been moved from and ends with this
    // call. The returned reference points into the table, so read it before the store's summary
    // can be replaced.
    return *table.find(store);
}

}  // namespace

std::optional<int64_t> latestLiveFrontStart(const InMemoryGraphStore& store) {
    return liveFrontSummary(store).latestStart;
}

// Throws the error of the first live event that could not be read, unlike latestLiveFrontStart,
// which still answers. A pass calls this before its first request, so an unreadable front stops it
// before anything is sent or changed.
std::string localFrontFingerprint(const InMemoryGraphStore& store) {
    const LiveFrontSummary& summary = liveFrontSummary(store);
    if (summary.unreadable) std::rethrow_exception(summary.unreadable);
    return summary.fingerprint;
}

// The local half is read before the wait and the PluralKit half after it, so the two may be of
// different moments; decideAndAct checks for that. Without a current switch the PluralKit fields
// stay empty.
QCoro::Task<FrontSyncSnapshot> buildFrontSyncSnapshot(const InMemoryGraphStore& store,
                                                      PkApiClient& client) {
    FrontSyncSnapshot snap;
    std::vector<std::string> liveIds;
    for (const graph::FrontEvent& e : liveEvents(store)) {
        for (const std::string& id : e.memberIds) {
            // Keeps each member once, in the order first met, as one member can be part of several
            // live events.
            if (std::find(liveIds.begin(), liveIds.end(), id) == liveIds.end())
                liveIds.push_back(id);
        }
    }
    snap.localMemberIds = liveIds;
    snap.localFrontStart = latestLiveFrontStart(store);
    for (const std::string& pk : pkIdsForMembers(store, liveIds)) {
        // Both sides store the parsed value, so ids compare equal when only their spelling
        // differs. A local id that does not parse is left out, whereas one from PluralKit raises
        // an error below.
        if (auto parsed = graph::pkIdParse(pk)) snap.localPkIds.insert(parsed->value);
    }
    auto asking = client.getFronters();
    const std::optional<PkSwitch> current = co_await std::move(asking);
    if (!current) co_return snap;
    if (!hasReadableTime(*current)) {
        throw FormatError(QStringLiteral("PluralKit's current switch has no readable time"));
    }
    const auto addId = [&](const std::string& id) {
        const auto parsed = graph::pkIdParse(id);
        // Skipping such a fronter would make PluralKit's front look smaller than it is, and the
        // decision could then change the wrong side.
        if (!parsed)
            throw FormatError(QStringLiteral("PluralKit named a fronter with an unreadable id"));
        snap.pkFronterIds.insert(parsed->value);
    };
    // Fronters may arrive as plain ids or as full members. Both go into the same set, so one named
    // twice counts once.
    for (const std::string& id : current->memberIds) addId(id);
    if (current->members) {
        for (const PkMember& m : *current->members) addId(m.id.received());
        snap.pkMembers = *current->members;
    }
    snap.pkSwitchAt = pkTimeMillis(current->timestamp);
    if (!current->id.empty()) snap.pkSwitchId = current->id;
    co_return snap;
}

// ---- Failures -----------------------------------------------------------------------------

QCoro::Task<void> handlePkSyncFailure(state::Container& container, WillowAddress address,
                                      std::exception_ptr error) {
    PkSyncFailureState& failures = *container.read(pkSyncFailureStateProvider);
    const std::string key = address.key();
    const int64_t now = clockOf(container).nowMs();
    if (isAuthFailure(error)) {
        if (failures.countAuthFailure(key) < kPkAuthFailuresBeforePause) {
            failures.scheduleBackoff(key, now);
        } else {
            auto pausing = pauseOrDisconnectPk(container, address, error);
            co_await std::move(pausing);
        }
    } else if (isBackoffFailure(error)) {
        failures.scheduleBackoff(key, now);
    }
}

QCoro::Task<void> disconnectPk(state::Container& container, WillowAddress address) {
    const systems::SyncScope scope =
        container.notifier(systems::syncNotifierProvider).scopeFor(address);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    // Changed nodes are collected first and written later, so the store is not modified while it
    // is being walked.
    std::vector<GraphNode> cleared;
    for (NodeType type : {NodeType::Member, NodeType::System}) {
        store->forEachNodeOfType(type, [&cleared](const GraphNode& node) {
            if (auto props = clearPkConflictState(node.properties.json())) {
                cleared.push_back(node.withData(std::move(*props)));
            }
        });
    }
    // With no conflict state to clear, returning here avoids an empty undo step and a needless
    // save.
    if (cleared.empty()) co_return;
    // The step captures locals by reference, so it must be awaited before this function returns.
    // Keeping it in a named variable also keeps the captures alive while its coroutine is
    // suspended.
    auto step = [&]() -> QCoro::Task<void> {
        for (const GraphNode& node : cleared) store->upsertNode(node);
        auto saving = scope.saveStore(store);
        co_await std::move(saving);
    };
    auto running = history::runUndoableFor<void>(step, address, "disconnect PluralKit", scope);
    co_await std::move(running);
}

QCoro::Task<void> disconnectPkToken(state::Container& container, WillowAddress address,
                                    bool clearConflicts, bool followUp) {
    auto forgetting = forgetPkToken(container, address.key());
    co_await std::move(forgetting);
    if (clearConflicts) {
        auto clearing = disconnectPk(container, address);
        co_await std::move(clearing);
    }
    // Read after the token is forgotten, so the map shows which other systems are still connected.
    auto reading = pkTokens(container);
    const PkTokenMap left = co_await std::move(reading);
    // A failure reported for the connection just removed has nothing left to attend to: the
    // status sheet must not keep asking about it.
    if (followUp) {
        auto& status = container.notifier(online::syncStatusRegistryProvider);
        // With no token left the status goes offline. With others left, only a standing error is
        // set back to idle; any other health is kept.
        if (left.empty()) {
            status.report(online::SyncProviderId::pluralkit, online::SyncProviderHealth::offline,
                          std::nullopt, true);
        } else if (container.read(online::syncStatusRegistryProvider)
                       .statusOf(online::SyncProviderId::pluralkit)
                       .health == online::SyncProviderHealth::error) {
            status.report(online::SyncProviderId::pluralkit, online::SyncProviderHealth::idle,
                          std::nullopt, true);
        }
    }
    // Background sync is turned off together with the last token, whether or not the status was to
    // be updated.
    if (left.empty()) {
        auto off = container.notifier(pkBackgroundSyncEnabledProvider).set(false);
        (void)co_await std::move(off);
    }
}

// ---- The pass -------------------------------------------------------------------------------

namespace {

// What one pass carries between its steps. It refers to the container and the client without
// owning them; runFrontSyncPass keeps the client alive until decideAndAct has ended.
struct PassContext {
    state::Container& c;
    WillowAddress address;
    std::string key;
    StoreRef store;
    PkApiClient& client;
    // Whether this pass may send anything to PluralKit. When off, a local front that differs is
    // left unsent.
    bool writeBack = false;
    // False until decideAndAct has its snapshot, then set from the registry. Code that runs
    // earlier must not rely on it.
    bool isActive = false;
    AtomStamp stamp;
    // An empty function means there is no such test, and the pass then counts as alive throughout.
    std::function<bool()> alive;
};

// The container went away while the pass waited.
bool gone(const PassContext& p) { return p.alive && !p.alive(); }

// The plan after a completed pass, with what it changed derived and saved.
QCoro::Task<void> runPlan(PassContext& p) {
    auto planning = runFrontSyncPlan(p.client, p.store, p.stamp);
    const FrontSyncPlanOutcome outcome = co_await std::move(planning);
    if (gone(p)) co_return;
    // Overwrites that need the user's consent are offered only for the active system; for another
    // one they are dropped in this pass.
    if (!outcome.confirmations.empty() && p.isActive) {
        p.c.notifier(pendingPkOverwriteProvider).offer({p.address, outcome.confirmations});
    }
    if (outcome.changed) {
        auto deriving = rederive(p.store, p.stamp);
        co_await std::move(deriving);
        if (gone(p)) co_return;
        auto saving = saveSystem(p.c, p.store, p.address);
        co_await std::move(saving);
        if (gone(p)) co_return;
    }
}

// Returns true when the pass ran to its end. False means something stays open: a stale snapshot, a
// conflict, a push overtaken by a local change, or a container that went away.
QCoro::Task<bool> decideAndAct(PassContext& p) {
    PreferenceStore& prefs = prefsOf(p.c);
    // Taken before the first wait, as the mark that isStale compares with later.
    const std::string fingerprint = localFrontFingerprint(*p.store);
    auto snapping = buildFrontSyncSnapshot(*p.store, p.client);
    const FrontSyncSnapshot snap = co_await std::move(snapping);
    if (gone(p)) co_return false;
    // An answer from PluralKit shows that the token works, so the auth count covers only failures
    // in a row.
    p.c.read(pkSyncFailureStateProvider)->resetAuthFailures(p.key);

    std::optional<int64_t> lastKnown = readLastKnownPkSwitchAt(prefs, p.key);
    if (!lastKnown) {
        try {
            if (auto legacy = prefs.getString(kPkLastKnownSwitchAtKey)) {
                if (auto t = parsePkTime(*legacy)) lastKnown = pkTimeMillis(*t);
            }
        } catch (const std::exception&) {
        }
    }
    const std::optional<int64_t> lastReconciled = readLastReconciledLocalFrontAt(prefs, p.key);

    const auto registry = p.c.read(systems::systemRegistryProvider);
    // The snapshot is stale when the registry now holds another store object for the address or
    // the live front differs. An edit to a member's name leaves the fingerprint alone and does not
    // waste the pass.
    const auto isStale = [&] {
        return registry->storeFor(p.address) != p.store ||
               localFrontFingerprint(*p.store) != fingerprint;
    };
    PkSyncFailureState& failures = *p.c.read(pkSyncFailureStateProvider);
    if (isStale()) {
        logLine("discarded stale PK snapshot after local edits");
        failures.clear(p.key);
        co_return false;
    }
    FrontSyncDecision decision =
        decideFrontSync(lastKnown, lastReconciled, snap.localFrontStart, snap.localPkIds,
                        snap.pkFronterIds, snap.pkSwitchAt);
    // Asked after the wait, since the user may have switched systems in the meantime.
    p.isActive = registry->activeAddress() == p.address;
    const bool setFront = readSetFrontOption(prefs);
    // With setFront off, PluralKit may not change the local front. A conflict becomes a push, and
    // an adoption shrinks to noting the time of the switch, with the store left untouched.
    if (!setFront) {
        if (decision == FrontSyncDecision::Conflict) decision = FrontSyncDecision::PushLocal;
        if (decision == FrontSyncDecision::AdoptPk) {
            auto noting = noteLastKnownPkSwitchAt(prefs, p.key, p.isActive, snap.pkSwitchAt);
            co_await std::move(noting);
            if (gone(p)) co_return false;
            failures.clear(p.key);
            co_return true;
        }
    }
    const std::vector<std::string> localPkList(snap.localPkIds.begin(), snap.localPkIds.end());
    const std::vector<std::string> pkList(snap.pkFronterIds.begin(), snap.pkFronterIds.end());

    switch (decision) {
        case FrontSyncDecision::UpToDate: {
            // When PluralKit has no current switch, the time known before is written again, so it
            // is not lost.
            auto known = noteLastKnownPkSwitchAt(prefs, p.key, p.isActive,
                                                 snap.pkSwitchAt ? snap.pkSwitchAt : lastKnown);
            co_await std::move(known);
            if (gone(p)) co_return false;
            auto reconciled =
                noteLastReconciledLocalFront(prefs, p.key, snap.localFrontStart, *p.store);
            co_await std::move(reconciled);
            if (gone(p)) co_return false;
            failures.clear(p.key);
            if (p.writeBack) {
                auto plan = runPlan(p);
                co_await std::move(plan);
                if (gone(p)) co_return false;
            }
            co_return true;
        }
        case FrontSyncDecision::AdoptPk: {
            AdoptPkFront adopt;
            adopt.pkFronterIds = pkList;
            adopt.pkSwitchAt = snap.pkSwitchAt;
            adopt.switchId = snap.pkSwitchId;
            adopt.pkMembers = snap.pkMembers;
            adoptPkFronters(*p.store, p.stamp, adopt);
            auto deriving = rederive(p.store, p.stamp);
            co_await std::move(deriving);
            if (gone(p)) co_return false;
            auto saving = saveSystem(p.c, p.store, p.address);
            co_await std::move(saving);
            if (gone(p)) co_return false;
            // Both times are written only after the save. If the save throws, they keep their old
            // values and the next pass decides from the same starting point.
            auto known = noteLastKnownPkSwitchAt(prefs, p.key, p.isActive, snap.pkSwitchAt);
            co_await std::move(known);
            if (gone(p)) co_return false;
            auto reconciled = noteLastReconciledLocalFront(prefs, p.key, snap.pkSwitchAt, *p.store);
            co_await std::move(reconciled);
            if (gone(p)) co_return false;
            failures.clear(p.key);
            co_return true;
        }
        case FrontSyncDecision::Conflict: {
            // Only the active system shows the conflict to the user. In either case neither
            // bookkeeping time moves, so the conflict is still there for the next pass to find.
            if (p.isActive) {
                fronts::PendingFrontConflict conflict;
                conflict.localPkIds = localPkList;
                conflict.pkFronterIds = pkList;
                conflict.localFrontStartMs = snap.localFrontStart.value_or(0);
                conflict.pkSwitchTimeMs = snap.pkSwitchAt.value_or(0);
                p.c.notifier(fronts::pendingFrontConflictProvider).set(std::move(conflict));
            }
            failures.clear(p.key);
            co_return false;
        }
        case FrontSyncDecision::PushLocal:
            break;
    }
    // Without write-back the local front stays unsent and the times stay as they are, yet the pass
    // counts as finished.
    if (!p.writeBack) {
        failures.clear(p.key);
        co_return true;
    }
    // With no live start, the push is dated now. With setFront off, it must land after the switch
    // it replaces: a local start of 9000 against a switch at 10000 is sent as 11000, while a start
    // of 10500 is kept.
    int64_t ts = snap.localFrontStart.value_or(clockOf(p.c).nowMs());
    if (!setFront && snap.pkSwitchAt && ts <= *snap.pkSwitchAt) ts = *snap.pkSwitchAt + 1000;
    auto creating = p.client.createSwitch(localPkList, pkTimeFromMillis(ts));
    const PkSwitch sw = co_await std::move(creating);
    if (gone(p)) co_return false;
    // Asked before the lines below write to the store, so that the pass cannot mistake its own
    // changes for a local edit.
    const bool raced = isStale();
    // If the reply has no id, the time of the switch as text stands in for it in the recorded
    // atoms.
    const std::string id = sw.id.empty() ? isoText(ts) : sw.id;
    // Records the members from the snapshot, which are the ones that were sent, even if the live
    // front has changed since.
    recordPkSwitchAtoms(*p.store, p.stamp, snap.localMemberIds, localPkList,
                        graph::AtomProvenance::TambrelPhone, id, ts, std::nullopt, true);
    if (raced) {
        logLine("PK push raced a local front change; leaving the new front for the next pass");
    } else {
        // Only a front that was really sent may be marked as paired. After a race the live atoms
        // belong to a newer front that PluralKit has not seen.
        markLiveAtomsPaired(*p.store, sw.id, ts);
    }
    auto deriving = rederive(p.store, p.stamp);
    co_await std::move(deriving);
    if (gone(p)) co_return false;
    auto saving = saveSystem(p.c, p.store, p.address);
    co_await std::move(saving);
    if (gone(p)) co_return false;
    // Noted after a race too, because the new switch exists on PluralKit either way and is this
    // pass's own.
    auto known = noteLastKnownPkSwitchAt(prefs, p.key, p.isActive, ts);
    co_await std::move(known);
    if (gone(p)) co_return false;
    failures.clear(p.key);
    // Leaves before the reconciled time is written, so the newer local front is not recorded as
    // settled and the next pass can deal with it.
    if (raced) co_return false;
    auto reconciled = noteLastReconciledLocalFront(prefs, p.key, ts, *p.store);
    co_await std::move(reconciled);
    if (gone(p)) co_return false;
    auto plan = runPlan(p);
    co_await std::move(plan);
    if (gone(p)) co_return false;
    co_return true;
}

}  // namespace

// Returns false when there is nothing to do: sync is held by the history, or the system has no
// store or no token. A running pause throws instead, and errors from the pass itself are counted
// and then thrown on to the caller.
QCoro::Task<bool> runFrontSyncPass(state::Container& container, WillowAddress address,
                                   std::function<bool()> alive) {
    const auto dead = [&alive] { return alive && !alive(); };
    if (const auto history = container.read(history::historyStackProvider);
        history && history->syncPaused()) {
        co_return false;
    }
    const std::string key = address.key();
    if (container.read(pkSyncFailureStateProvider)->isPaused(key, clockOf(container).nowMs())) {
        throw PkSyncPausedException();
    }
    const StoreRef store = container.read(systems::systemRegistryProvider)->storeFor(address);
    if (!store) co_return false;
    auto reading = pkTokens(container);
    const PkTokenMap tokens = co_await std::move(reading);
    if (dead()) co_return false;
    const auto token = tokens.find(key);
    if (token == tokens.end() || token->second.empty()) co_return false;

    const std::unique_ptr<PkApiClient> client =
        container.read(pkClientMakerProvider)(token->second);
    auto stamping = frontSyncStamp(container);
    AtomStamp stamp = co_await std::move(stamping);
    if (dead()) co_return false;
    PassContext pass{container, address,          key,
                     store,     *client,          isPkWritebackEnabled(prefsOf(container), key),
                     false,     std::move(stamp), alive};
    // C++ does not allow co_await inside a catch block, so the error is kept here and handled
    // after it. This also gives success and failure one place to close the client.
    std::exception_ptr failure;
    bool outcome = false;
    try {
        auto acting = decideAndAct(pass);
        outcome = co_await std::move(acting);
    } catch (...) {
        failure = std::current_exception();
    }
    closeApiClient(*client);
    // If the container has gone, a failure is dropped too, since handling it would need the
    // container.
    if (dead()) co_return false;
    if (failure) {
        auto handling = handlePkSyncFailure(container, address, failure);
        co_await std::move(handling);
        std::rethrow_exception(failure);
    }
    co_return outcome;
}

// Without an active system it returns false. Errors from the pass, including the one for a pause,
// reach the caller.
QCoro::Task<bool> frontSyncActiveSystem(state::Container& container) {
    const auto active = container.read(systems::systemRegistryProvider)->activeAddress();
    if (!active) co_return false;
    auto pass = runFrontSyncPass(container, *active);
    co_return co_await std::move(pass);
}

}  // namespace tambrel::pluralkit
