/*
 * Carries out what a person can do with a linked Tallowquill instance: sign in, sync, switch the
 * mirroring, unlink, choose the primary proxy backend. It offers the linking, syncing and
 * unlinking to the import page as one link object. Linking runs in a fixed order: sign-in, refresh
 * and link sweep, pull, then push, with the counts gathered into one outcome. The actions share
 * state through the container's providers, which cache what they read, so each action writes first
 * and invalidates afterwards. The container is passed by reference through coroutines and must
 * outlive them.
 */
#include "companion_bot/tallowquill_card_actions.h"

#include <vector>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_front_push.h"
#include "companion_bot/tallowquill_linker.h"
#include "companion_bot/tallowquill_matcher_providers.h"
#include "companion_bot/tallowquill_oauth.h"
#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/tallowquill_status.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "import/import_sources.h"
#include "import/integration_catalogue.h"
#include "import/integration_status.h"
#include "online/lan_mirror.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::companion_bot {
namespace {

// A provider that throws is treated like a missing store. Callers must expect null and decide what
// an action without preferences means.
PreferenceStore* preferencesOf(state::Container& container) {
    try {
        return container.read(preferenceStoreProvider);
    } catch (...) {
        return nullptr;
    }
}

// Goes the opposite way to integrationSourceOf, from the import page's source to the instance.
TallowquillInstanceId instanceOfSource(importing::IntegrationSource source) {
    return tallowquillInstanceConfig(source);
}

// A value with no data yet gives nullopt and leaves the default to the caller. When T is itself an
// optional the result is nested, which is why the pull times below are flattened with
// value_or(std::nullopt).
template <typename T>
std::optional<T> loadedValue(state::Container& container, const state::AsyncValue<T>& value) {
    (void)container;
    if (!value.hasData()) return std::nullopt;
    return value.value();
}

// Lowers the import flag when the link ends, however it ends.
struct ImportFlag {
    // Null until raise is called, so a flag that was never raised lowers nothing on destruction.
    state::Container* container = nullptr;
    void raise(state::Container& c) {
        container = &c;
        c.notifier(online::rawImportInFlightProvider).set(true);
    }
    // As a local of the coroutine it is destroyed on a normal return and on an exception alike, so
    // a failed pull cannot leave the flag standing.
    ~ImportFlag() {
        if (container != nullptr) container->notifier(online::rawImportInFlightProvider).set(false);
    }
};

}  // namespace

// Upstream is tested for by name and any other value becomes MossVane, so a further instance would
// need its own case here.
importing::IntegrationSource integrationSourceOf(TallowquillInstanceId instance) {
    return instance == TallowquillInstanceId::Upstream ? importing::IntegrationSource::TallowQuill
                                                       : importing::IntegrationSource::MossVane;
}

// Everything cached about the instance is dropped before the sweep starts, so that the sweep and
// the page read the new sign-in rather than answers from the signed-out state.
QCoro::Task<std::optional<TallowquillLinkSweepReport>> afterTallowquillSignIn(
    state::Container& container, TallowquillInstanceId instance) {
    container.invalidate(tallowQuillLinkedProvider(instance));
    container.invalidate(tallowQuillAiApScopeProvider(instance));
    container.invalidate(tallowQuillAltersWriteScopeProvider(instance));
    container.invalidate(tallowQuillAccountProvider(instance));
    container.invalidate(tallowQuillAiApReadyProvider(instance));
    container.invalidate(tallowQuillMatcherProvider(instance));
    container.invalidate(tallowQuillMappingsProvider(instance));
    container.invalidate(tallowQuillEditableInstancesProvider);
    reportTallowquillStatus(container, instance, online::SyncProviderHealth::idle);
    auto sweeping = sweepTallowquillLinks(container, instance, {});
    co_return co_await std::move(sweeping);
}

// The result says whether the store took the value. Without a store there is nothing to refuse it,
// so the result stays true.
QCoro::Task<bool> setTallowquillAiApEnabled(state::Container& container, bool on,
                                            TallowquillInstanceId instance) {
    bool stored = true;
    if (PreferenceStore* prefs = preferencesOf(container)) {
        // The key comes from the instance's own record, so switching one instance leaves the other
        // as it was.
        auto storing = prefs->setBool(tallowquillInstanceFor(instance, prefs).aiApEnabledKey(), on);
        stored = co_await std::move(storing);
    }
    // The store keeps a refused value in memory, so the switch reads it back either way.
    container.invalidate(tallowQuillAiApEnabledProvider(instance));
    // These are invalidated only after the awaited write; earlier, a reader could cache the old
    // setting again.
    container.invalidate(tallowQuillAiApReadyProvider(instance));
    container.invalidate(tallowQuillMappingsProvider(instance));
    co_return stored;
}

// The steps run strictly in order, and an exception from an await ends the rest. The status
// therefore turns offline only after the sign-in has been cleared and the disconnect noted.
QCoro::Task<void> unlinkTallowquill(state::Container& container, TallowquillInstanceId instance) {
    const std::shared_ptr<TallowquillOAuth> oauth =
        container.read(tallowQuillOAuthProvider(instance));
    if (oauth) {
        auto revoking = oauth->revokeAndClear();
        co_await std::move(revoking);
    }
    const TallowquillInstance record = tallowquillInstanceFor(instance, preferencesOf(container));
    auto noting =
        importing::noteIntegrationDisconnect(container, record.integrationName(), std::nullopt);
    co_await std::move(noting);
    // The push is off for this session whatever the file answers, and an unlinked instance is
    // never pushed to, so a refused write here changes nothing the person would see.
    auto switching = setTallowquillAiApEnabled(container, false, instance);
    (void)co_await std::move(switching);
    // Only this instance's resolvers and last push are forgotten; another linked instance keeps
    // its own.
    container.read(aiApResolversProvider)->drop(instance);
    container.notifier(tallowQuillLastPushProvider).forget(instance);
    container.invalidate(tallowQuillLinkedProvider(instance));
    container.invalidate(tallowQuillAiApScopeProvider(instance));
    container.invalidate(tallowQuillAltersWriteScopeProvider(instance));
    container.invalidate(tallowQuillAccountProvider(instance));
    container.invalidate(tallowQuillAiApReadyProvider(instance));
    container.invalidate(tallowQuillEditableInstancesProvider);
    reportTallowquillStatus(container, instance, online::SyncProviderHealth::offline);
}

// The choice is kept per system, in one JSON object from address key to backend name. With no
// active system or no store nothing is written and the result is true; false means the store
// refused the write.
QCoro::Task<bool> setPrimaryProxyBackend(state::Container& container,
                                         richtext::ProxyBackend backend) {
    const std::optional<graph::SystemId> active = container.read(systems::activeAddressProvider);
    if (!active) co_return true;
    PreferenceStore* prefs = preferencesOf(container);
    if (prefs == nullptr) co_return true;
    Json byAddress = Json::object();
    try {
        // Stored text that parses but is not an object is passed over, leaving the map empty, just
        // as unparsable text does.
        if (const auto stored = prefs->getString(kPrimaryProxyBackendKey)) {
            Json parsed = parseJson(*stored);
            if (parsed.is_object()) byAddress = std::move(parsed);
        }
    } catch (...) {
        byAddress = Json::object();  // unreadable: replaced by this choice
    }
    // Only the active system's entry changes. With {"a":"pluralkit"} stored and b active, choosing
    // tallowQuill gives {"a":"pluralkit","b":"tallowquill"}.
    byAddress[active->address.key()] =
        backend == richtext::ProxyBackend::tallowQuill ? "tallowquill" : "pluralkit";
    auto storing = prefs->setString(kPrimaryProxyBackendKey, toJsonText(byAddress));
    const bool stored = co_await std::move(storing);
    // Both are refreshed even after a refused write, so what is shown comes from the store and not
    // from the request.
    container.invalidate(primaryProxyBackendProvider);
    container.invalidate(effectivePrimaryProxyBackendProvider);
    co_return stored;
}

// Builds the chat command to copy, the prefix depending on the instance: "tq;ap " or "mv;ap "
// followed by the application id.
std::string aiApFollowCommand(const TallowquillInstance& instance) {
    const std::string prefix = instance.id == TallowquillInstanceId::Upstream ? "tq;" : "mv;";
    return prefix + "ap " + std::string(aiApApplicationId());
}

namespace {

// The pull and, unless it failed, the push; the pull's result.
QCoro::Task<std::optional<TallowquillPullResult>> pullAndPush(state::Container& container,
                                                              TallowquillInstanceId instance) {
    auto pulling = pullTallowquillMembers(container, instance);
    std::optional<TallowquillPullResult> pulled = co_await std::move(pulling);
    // A failed pull is recognised by the sync notifier's state, not by its return value, so the
    // state must be read here before the push. An empty result without that state still goes on to
    // the push.
    const systems::SyncJobState& job = container.notifier(systems::syncNotifierProvider).state();
    if (job.kind == systems::SyncJobKind::SyncFailed) {
        throw Error(job.message);  // the pull's own sentence, shown as it stands
    }
    auto pushing = pushMemberToTallowquill(container, instance);
    co_await std::move(pushing);
    co_return pulled;
}

}  // namespace

QCoro::Task<void> syncTallowquillFromImport(state::Container& container,
                                            TallowquillInstanceId instance) {
    auto syncing = pullAndPush(container, instance);
    (void)co_await std::move(syncing);
}

// Returns nullopt only when the person cancels the sign-in. Other sign-in failures throw an Error
// with a sentence fit for the screen, and a failed pull throws its own.
QCoro::Task<std::optional<importing::CompanionBotLinkOutcome>> connectTallowquillFromImport(
    state::Container& container, TallowquillInstanceId instance,
    importing::CompanionBotLinkSteps steps) {
    using Step = importing::CompanionBotLinkStep;
    // The step callback is optional, and calling an empty std::function would throw.
    const auto tell = [&steps](Step step) {
        if (steps) steps(step);
    };
    const std::shared_ptr<TallowquillOAuth> oauth =
        container.read(tallowQuillOAuthProvider(instance));
    if (!oauth) throw Error(QStringLiteral("This device cannot keep a sign-in."));
    std::exception_ptr failed;
    try {
        tell(Step::OpeningBrowser);
        // The sign-in opens the browser before it first waits: from here on it waits for the
        // person to finish there.
        auto signing = oauth->signIn();
        tell(Step::WaitingForSignIn);
        co_await std::move(signing);
        tell(Step::BringingIn);
    } catch (const TallowquillOAuthCanceled&) {
        // Cancelling is handled before the general case so that it is neither logged nor shown as
        // an error.
        co_return std::nullopt;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // The error's own text names classes and addresses: it goes to the log, the screen
        // gets the sentence.
        log(LogLevel::Warning, "TallowquillLink", "sign-in failed: " + describeException(failed));
        throw Error(QString::fromStdString(
            tallowquillSignInSentence(failed, std::string(instanceLabel(instance)))));
    }
    // Raised only once the sign-in is through, so the time spent in the browser does not count as
    // an import. It then covers the sweep, the pull and the push.
    ImportFlag flag;
    flag.raise(container);
    importing::CompanionBotLinkOutcome outcome;
    auto following = afterTallowquillSignIn(container, instance);
    const std::optional<TallowquillLinkSweepReport> sweep = co_await std::move(following);
    // The sweep counts are filled in only if at least one member was linked or created. A sweep
    // with 3 ambiguous and nothing else leaves them unset.
    if (sweep && sweep->countOf(TallowquillLinkStatus::linked) +
                         sweep->countOf(TallowquillLinkStatus::created) >
                     0) {
        using S = TallowquillLinkStatus;
        const auto count = [&](S status) { return static_cast<int>(sweep->countOf(status)); };
        // Unusable names are added to the failures: 1 failed and 2 unusable are reported as 3.
        outcome.sweep = importing::CompanionBotLinkOutcome::SweepCounts{
            count(S::linked), count(S::created), count(S::ambiguous),
            count(S::failed) + count(S::unusableName)};
        log(LogLevel::Info, "TallowquillLink", reportTallowquillLinkSweep(*sweep, instance));
    }
    // If this throws, the sign-in and the links made by the sweep stay in place; only the outcome
    // is lost.
    auto syncing = pullAndPush(container, instance);
    const std::optional<TallowquillPullResult> pulled = co_await std::move(syncing);
    if (pulled) {
        outcome.created = pulled->created;
        outcome.matched = pulled->linked;
    }
    // Done after the pull, so that the next read finds the new time.
    container.invalidate(tallowQuillLastPullTimeProviderFamily(instance));
    container.invalidate(importing::lastSyncTimeProvider);
    try {
        // By now the linking is complete, so trouble in reading the readiness must not turn it
        // into a failure.
        auto ready = container.future(tallowQuillAiApReadyProvider(instance));
        outcome.mirrored = co_await std::move(ready);
    } catch (...) {
        outcome.mirrored = false;  // unreadable: not said to mirror
    }
    co_return outcome;
}

state::Override companionBotLinkOverride() {
    return importing::companionBotLinkProvider.overrideWith([](state::Ref& ref) {
        // The closures below keep this pointer after the callback has returned, so the container
        // has to outlive the link object.
        state::Container* container = &ref.container();
        importing::CompanionBotLink link;
        for (const TallowquillInstance& i :
             configuredTallowquillInstances(preferencesOf(*container))) {
            link.instanceSources.push_back(integrationSourceOf(i.id));
        }
        // Rebuilt as the sign-ins and pulls change, so the page follows them.
        const bool linked[2] = {
            loadedValue(*container,
                        ref.watch(tallowQuillLinkedProvider(TallowquillInstanceId::MossVane)))
                .value_or(false),
            loadedValue(*container,
                        ref.watch(tallowQuillLinkedProvider(TallowquillInstanceId::Upstream)))
                .value_or(false)};
        // The same order as linked: index 0 is MossVane, index 1 Upstream. The slot function below
        // must agree with it, or one instance would show the other's state.
        const std::optional<int64_t> pulled[2] = {
            loadedValue(*container, ref.watch(tallowQuillLastPullTimeProviderFamily(
                                        TallowquillInstanceId::MossVane)))
                .value_or(std::nullopt),
            loadedValue(*container, ref.watch(tallowQuillLastPullTimeProviderFamily(
                                        TallowquillInstanceId::Upstream)))
                .value_or(std::nullopt)};
        // The page knows just two answers here, so every state other than Ready is shown as not
        // configured.
        const importing::CompanionBotAvailability available[2] = {
            ref.watch(tallowQuillAvailabilityProvider(TallowquillInstanceId::MossVane)) ==
                    TallowquillAvailability::Ready
                ? importing::CompanionBotAvailability::Ready
                : importing::CompanionBotAvailability::NotConfigured,
            ref.watch(tallowQuillAvailabilityProvider(TallowquillInstanceId::Upstream)) ==
                    TallowquillAvailability::Ready
                ? importing::CompanionBotAvailability::Ready
                : importing::CompanionBotAvailability::NotConfigured};
        const auto slot = [](importing::IntegrationSource s) {
            return instanceOfSource(s) == TallowquillInstanceId::MossVane ? 0 : 1;
        };
        // The arrays are captured by value, because they are locals of this callback. The getters
        // thus return a snapshot, and newer values arrive through a rebuild when a watched
        // provider changes.
        link.availability = [available, slot](importing::IntegrationSource s) {
            return available[slot(s)];
        };
        link.signedIn = [linked, slot](importing::IntegrationSource s) { return linked[slot(s)]; };
        link.lastPullTime = [pulled, slot](importing::IntegrationSource s) {
            return pulled[slot(s)];
        };
        // Unlike the getters, the actions go through the container at the time of the call, so
        // they act on the current sign-in and not on the snapshot.
        link.link = [container](importing::IntegrationSource s) {
            return connectTallowquillFromImport(*container, instanceOfSource(s));
        };
        link.linkWithSteps = [container](importing::IntegrationSource s,
                                         importing::CompanionBotLinkSteps steps) {
            return connectTallowquillFromImport(*container, instanceOfSource(s), std::move(steps));
        };
        // Reaches the same sign-in object that connectTallowquillFromImport is waiting on. When
        // that wait ends as canceled, the link returns nullopt. Without a sign-in object there is
        // nothing to cancel.
        link.cancelLink = [container](importing::IntegrationSource s) {
            if (const auto oauth = container->read(tallowQuillOAuthProvider(instanceOfSource(s)))) {
                oauth->cancelSignIn();
            }
        };
        link.sync = [container](importing::IntegrationSource s) {
            return syncTallowquillFromImport(*container, instanceOfSource(s));
        };
        link.disconnect = [container](importing::IntegrationSource s) {
            return unlinkTallowquill(*container, instanceOfSource(s));
        };
        return link;
    });
}

}  // namespace tambrel::companion_bot
