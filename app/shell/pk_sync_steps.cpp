/*
 * Wires PluralKit and companion-bot sync into the shell's root and lifecycle steps. The root steps
 * bind the status reporters, bring the stored tokens up to date and follow the background-sync
 * switch; the lifecycle steps pause and resume. What calls share sits in the PkSyncHolder read
 * from the container: its map and subscriptions tell a repeated call what is already bound, and
 * its expiry tells the token work that the container has gone. The token work migrates first and
 * fills in write-back defaults second, so a token just moved can get its default in the same run.
 */
#include "shell/pk_sync_steps.h"

#include <functional>

#include "companion_bot/tallowquill_status_binder.h"
#include "companion_bot/tallowquill_switch_sync.h"
#include "core/async/task_helpers.h"
#include "core/json.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "export/portable_time.h"
#include "online/integration_secrets.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_background_sync.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/pull/pk_snapshots.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "pluralkit/system_storage_status.h"

namespace tambrel::shell {

namespace {

constexpr const char* kBookkeepingTag = "PkTokenBookkeeping";

// Whether the container the work was started in has gone.
using Gone = std::function<bool()>;

// An empty text and a failed read both come back as nullopt, so callers have one "nothing stored"
// case and a bad preference cannot end the bookkeeping.
std::optional<std::string> textPreference(const PreferenceStore& preferences, const char* key) {
    try {
        auto text = preferences.getString(key);
        if (text && !text->empty()) return text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The older token goes into the active system's entry of the built-in host's map: that host is
// the only one "pk_api_token" ever held a token of. The map is written before the older key is
// deleted, so a failure in between leaves the token in both places rather than in none.
QCoro::Task<void> migrateOlderPkToken(online::IntegrationTokenStore& tokens,
                                      PreferenceStore& preferences, std::string activeKey,
                                      Gone gone) {
    using Host = online::IntegrationTokenStore::PkTokenHost;
    Json map;
    try {
        auto reading = tokens.readPkTokenMap(Host::BuiltIn);
        map = co_await std::move(reading);
    } catch (const std::exception&) {
        // Unreadable storage or a map that is no JSON: rewriting it could lose tokens.
        co_return;
    }
    if (gone()) co_return;
    // Any other JSON value, null included, starts over as an empty object, because the steps below
    // look up and set entries by system key.
    if (!map.is_object()) map = Json::object();
    // A non-empty token already in the entry wins: the older key is then neither read nor deleted,
    // and the two times further down are not copied. An entry that is empty or no string counts as
    // missing and is filled.
    if (const auto it = map.find(activeKey);
        it != map.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        co_return;
    }
    // Unlike the map reading above, a failure here is not caught in this function. It reaches
    // bookkeepForActiveSystem, which logs it and still goes on to the write-back defaults.
    auto readingOlder = tokens.readOrThrow(pluralkit::kPkApiTokenKey);
    const std::optional<std::string> older = co_await std::move(readingOlder);
    if (gone() || !older || older->empty()) co_return;
    // Only the active system's entry changes. The whole map is written back, so the tokens of
    // other systems stay as they were read.
    map[activeKey] = *older;
    auto writing = tokens.write(tokens.pkTokenMapKey(Host::BuiltIn), map.dump());
    co_await std::move(writing);
    if (gone()) co_return;
    auto removing = tokens.remove(pluralkit::kPkApiTokenKey);
    co_await std::move(removing);
    if (gone()) co_return;
    // The two times follow only once the token has moved. Each is copied on its own: one that is
    // missing or does not parse is skipped without stopping the other. The older preference keys
    // are read here, not removed.
    if (const auto text = textPreference(preferences, pluralkit::kPkLastSyncKey)) {
        if (const auto at = exporting::parseIsoTime(*text)) {
            auto noting = pluralkit::writePkLastSyncByAddress(preferences, activeKey, *at);
            co_await std::move(noting);
            if (gone()) co_return;
        }
    }
    if (const auto text = textPreference(preferences, pluralkit::kPkLastKnownSwitchAtKey)) {
        if (const auto at = exporting::parseIsoTime(*text)) {
            auto noting = pluralkit::writeFrontSyncBookkeeping(
                preferences, activeKey, pluralkit::kLastKnownPkSwitchAtField, *at);
            co_await std::move(noting);
        }
    }
}

// Switches write-back on for systems that have a token but no stored choice. With no tokens, or
// nothing to add, it returns without writing the preference.
QCoro::Task<void> storeWritebackDefaults(online::IntegrationTokenStore& tokens,
                                         PreferenceStore& preferences, Gone gone) {
    auto reading = pluralkit::readPkTokensByAddress(tokens);
    const pluralkit::PkTokenMap map = co_await std::move(reading);
    if (gone() || map.empty()) co_return;
    std::map<std::string, bool> flags = pluralkit::parseWritebackFlagsByAddress(
        textPreference(preferences, pluralkit::kPkWritebackByAddressKey));
    const std::vector<std::string> added = pkWritebackDefaultAddresses(map, flags);
    if (added.empty()) co_return;
    // The stored flags are the starting point and the result is written whole, so earlier choices
    // survive. With {A: false} stored and B added, the text written holds A as false and B as
    // true.
    for (const std::string& key : added) flags[key] = true;
    Json out = Json::object();
    for (const auto& [key, enabled] : flags) out[key] = enabled;
    auto writing = preferences.setString(pluralkit::kPkWritebackByAddressKey, out.dump());
    (void)co_await std::move(writing);
}

QCoro::Task<void> bookkeepForActiveSystem(state::Container& container) {
    // The container may go while the keyring answers (the window closing): after each step the
    // work stops once the container's holder is gone.
    const std::weak_ptr<PkSyncHolder> life = container.read(pkSyncHolderProvider);
    // The pointer has to be weak: a shared one kept in this coroutine would hold the holder alive
    // by itself, and expired() could never turn true.
    const Gone gone = [life] { return life.expired(); };
    try {
        PreferenceStore* preferences = container.read(preferenceStoreProvider);
        const auto secrets = container.read(online::integrationSecretsProvider);
        const auto registry = container.read(systems::systemRegistryProvider);
        if (preferences == nullptr || !secrets || !registry || !registry->activeAddress()) {
            co_return;
        }
        // The key is copied before the first wait. If the active system changes while the keyring
        // answers, this run still finishes for the system it started with.
        const std::string activeKey = registry->activeAddress()->key();
        // The migration has its own catch so that its failure is logged and the defaults below
        // still run. A failure in the defaults goes to the outer catch and skips the version
        // bumps.
        try {
            auto migrating = migrateOlderPkToken(secrets->tokens, *preferences, activeKey, gone);
            co_await std::move(migrating);
        } catch (const std::exception& e) {
            log(kBookkeepingTag, std::string("older token left in place: ") + e.what());
        }
        if (gone()) co_return;
        auto defaulting = storeWritebackDefaults(secrets->tokens, *preferences, gone);
        co_await std::move(defaulting);
        // The container is used directly after this, and the reference would dangle if it had gone
        // during the wait.
        if (gone()) co_return;
        // Both versions move even when nothing was migrated or added, so whatever follows them
        // cannot take a bump as proof of a change.
        container.notifier(pluralkit::pkTokenMapVersionProvider).bump();
        container.notifier(pluralkit::pkWritebackVersionProvider).bump();
    } catch (const std::exception& e) {
        log(kBookkeepingTag, std::string("skipped: ") + e.what());
    }
}

}  // namespace

// A stored false counts as a choice and is left alone; only a missing flag qualifies. For tokens
// {A: "t", B: "u", C: ""} and flags {A: false} the result is just B: A has a flag and C has no
// token. Keys come out in map order.
std::vector<std::string> pkWritebackDefaultAddresses(
    const std::map<std::string, std::string>& tokensByAddress,
    const std::map<std::string, bool>& storedFlags) {
    std::vector<std::string> out;
    for (const auto& [key, token] : tokensByAddress) {
        if (!token.empty() && !storedFlags.contains(key)) out.push_back(key);
    }
    return out;
}

QCoro::Task<void> runPkTokenBookkeeping(state::Container& container) {
    std::shared_ptr<systems::SystemRegistry> registry;
    try {
        registry = container.read(systems::systemRegistryProvider);
    } catch (const std::exception&) {
        co_return;
    }
    // With an active system the caller waits for the whole run. Otherwise this returns once the
    // listener is set, and the later run is detached.
    if (registry && registry->activeAddress()) {
        auto running = bookkeepForActiveSystem(container);
        co_await std::move(running);
        co_return;
    }
    // No system yet (a first start): run once, when the first one becomes active.
    const auto holder = container.read(pkSyncHolderProvider);
    // A wait left by an earlier call is still listening, so a second call adds nothing; two
    // listeners would start the bookkeeping twice.
    if (holder->bookkeepingWait.isActive()) co_return;
    state::Container* c = &container;
    holder->bookkeepingWait = container.listen(
        systems::activeAddressProvider, [c](const std::optional<systems::SystemId>& active) {
            // A change that leaves no active system keeps the wait in place. The first change that
            // brings one cancels it, so later switches between systems do not start the work from
            // here again.
            if (!active) return;
            c->read(pkSyncHolderProvider)->bookkeepingWait.cancel();
            startDetached(bookkeepForActiveSystem(*c), kBookkeepingTag, "token bookkeeping");
        });
}

// The functions here must all see the same holder: the "already bound" checks depend on it, and
// the bookkeeping takes its end as the sign that the container has gone.
const state::Provider<std::shared_ptr<PkSyncHolder>> pkSyncHolderProvider{
    "pkSyncHolderProvider", [](state::Ref&) { return std::make_shared<PkSyncHolder>(); }};

namespace {

// The id is both the key in PkSyncHolder::reporters and the name in the failure log. Binding gives
// a list because one reporter may need several subscriptions, which are then kept or dropped
// together.
struct Reporter {
    const char* id;
    std::function<std::vector<state::Subscription>(state::Container&)> bind;
};

// Ids must differ from each other: attachSyncReporters skips an id it already holds, so a second
// entry under the same id would not be bound. The list order is the binding order, while the
// holder's map sorts by id.
std::vector<Reporter> syncReporters() {
    using companion_bot::TallowquillInstanceId;
    using companion_bot::TallowquillStatusBinder;
    return {
        {"pluralkit",
         [](state::Container& c) {
             std::vector<state::Subscription> one;
             one.push_back(pluralkit::PkStatusBinder::bind(c));
             return one;
         }},
        {"tallowquill",
         [](state::Container& c) {
             return TallowquillStatusBinder::bind(c, TallowquillInstanceId::MossVane);
         }},
        {"tallowQuillUpstream",
         [](state::Container& c) {
             return TallowquillStatusBinder::bind(c, TallowquillInstanceId::Upstream);
         }},
        {"systemStorage",
         [](state::Container& c) { return pluralkit::SystemStorageStatusBinder::bind(c); }},
    };
}

}  // namespace

void attachSyncReporters(state::Container& container) {
    const auto holder = container.read(pkSyncHolderProvider);
    for (const Reporter& reporter : syncReporters()) {
        if (holder->reporters.count(reporter.id)) continue;
        try {
            // The right side of the assignment runs first, so a bind that throws leaves no entry
            // in the map, and the next call tries that reporter again.
            holder->reporters[reporter.id] = reporter.bind(container);
        } catch (...) {
            log(LogLevel::Error, "sync",
                std::string("bridge for ") + reporter.id +
                    " failed to attach: " + errorMessage(std::current_exception()));
        }
    }
}

// Can be called repeatedly: reporters already bound are passed over, and each switch listener is
// set only while its subscription is inactive. The reporters come first, so they are in place
// before following the switch can start any sync.
void attachPkSync(state::Container& container) {
    const auto holder = container.read(pkSyncHolderProvider);
    attachSyncReporters(container);
    if (!holder->backgroundSwitch.isActive()) {
        holder->backgroundSwitch = pluralkit::followPkBackgroundSyncSwitch(container);
    }
    if (!holder->companionSwitch.isActive()) {
        holder->companionSwitch = companion_bot::followTallowquillSwitchSyncSwitch(container);
    }
}

void addPkSyncSteps(ShellHooks& hooks) {
    hooks.setRootStep(RootStep::AttachSyncBridges, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) attachSyncReporters(*ctx.container);
        co_return;
    });
    hooks.setRootStep(RootStep::PkTokenBookkeeping, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container == nullptr) co_return;
        auto running = runPkTokenBookkeeping(*ctx.container);
        co_await std::move(running);
    });
    // This step binds the reporters too, through attachPkSync, so it does not depend on
    // AttachSyncBridges having run; where that did run, only reporters that failed then are tried
    // again.
    hooks.setRootStep(RootStep::PkBackgroundSyncStart, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) attachPkSync(*ctx.container);
        co_return;
    });
    hooks.setLifecycleStep(LifecycleStep::ResumePkBackgroundSync, [](RootContext& ctx) {
        if (ctx.container == nullptr) return;
        // PluralKit's resume is called whatever the switch says; the check below holds back only
        // the companion's.
        pluralkit::resumePkBackgroundSync(*ctx.container);
        if (ctx.container->read(pkBackgroundSyncEnabledProvider)) {
            companion_bot::onResumeTallowquillSwitchSync(*ctx.container);
        }
    });
    hooks.setLifecycleStep(LifecycleStep::PauseTallowquillSwitchSync, [](RootContext& ctx) {
        if (ctx.container != nullptr) companion_bot::pauseTallowquillSwitchSync(*ctx.container);
    });
}

}  // namespace tambrel::shell
