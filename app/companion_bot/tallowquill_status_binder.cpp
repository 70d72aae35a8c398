/*
 * Keeps the sync status row of one bot instance in step with its providers. Three listeners feed
 * the row: readiness sets it to offline or idle, the stored push time fills in a missing time, and
 * a new push result is turned into health, message and time by reportPush. The readiness listener
 * is added first, because the one for the time only completes a row that already exists. The
 * container must outlive the returned subscriptions, whose callbacks point back to it.
 */
#include "companion_bot/tallowquill_status_binder.h"

#include <memory>
#include <optional>

#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/tallowquill_status.h"
#include "online/sync_status.h"
#include "pluralkit/tallowquill_member_push.h"
#include "systems/clock_provider.h"

namespace tambrel::companion_bot {

namespace {

using online::SyncProviderHealth;

// An empty display name counts as none and gives way to the plain name. Without a member the
// result is empty, and reportPush puts its own words in that place.
std::string memberNameOf(const AiApPushResult& result) {
    if (!result.member) return {};
    if (result.member->displayName && !result.member->displayName->empty()) {
        return *result.member->displayName;
    }
    return result.member->name;
}

// The sentence for a failed push: the bot's own answer, or a plain one for anything else (the
// technical cause is in the log already).
std::string failureSentence(const std::exception_ptr& error) {
    try {
        // A null pointer must not be rethrown; it skips the handlers and ends in the general
        // sentence at the bottom.
        if (error) std::rethrow_exception(error);
    } catch (const pluralkit::TallowquillApiException& e) {
        // Singled out because the user has to act on it, whereas the other answers are passed on
        // in the bot's own words.
        if (e.isTokenRejection()) {
            return "The sign-in was rejected. Disconnect and connect the account again.";
        }
        return e.message();
    } catch (...) {
    }
    return "Front push failed";
}

}  // namespace

void TallowquillStatusBinder::reportPush(state::Container& container,
                                         TallowquillInstanceId instance,
                                         const AiApPushResult& result) {
    auto& registry = container.notifier(online::syncStatusRegistryProvider);
    const online::SyncProviderId id = syncProviderOf(instance);
    const int64_t now = container.read(systems::clockProvider)->nowMs();
    const std::string name = memberNameOf(result);
    switch (result.status) {
        case AiApPushStatus::pushed:
            if (result.count < 2) {
                registry.report(id, SyncProviderHealth::idle, std::nullopt, true, now);
            } else {
                // For a member named Ana and a count of 3 the row reads "Ana sent · 3 fronting",
                // or "Front sent · 3 fronting" without a name. The clear flag is false because
                // there is a message to show.
                registry.report(id, SyncProviderHealth::idle,
                                (name.empty() ? std::string("Front") : name) + " sent · " +
                                    std::to_string(result.count) + " fronting",
                                false, now);
            }
            return;
        case AiApPushStatus::noFronter:
            // Healthy and not an error; no time is given because nothing was sent.
            registry.report(id, SyncProviderHealth::idle,
                            "Nobody fronting — Discord keeps the last one");
            return;
        case AiApPushStatus::unmapped:
            registry.report(
                id, SyncProviderHealth::error,
                "No alter matches " + (name.empty() ? std::string("this member") : name));
            return;
        case AiApPushStatus::unchanged:
            registry.report(id, SyncProviderHealth::idle, std::nullopt, true);
            return;
        case AiApPushStatus::failed:
            registry.report(id, SyncProviderHealth::error, failureSentence(result.error));
            return;
    }
}

std::vector<state::Subscription> TallowquillStatusBinder::bind(state::Container& container,
                                                               TallowquillInstanceId instance) {
    // The callbacks run after this function has returned, so they capture this pointer by value
    // and not the reference parameter.
    state::Container* held = &container;
    const online::SyncProviderId id = syncProviderOf(instance);
    std::vector<state::Subscription> subscriptions;
    state::ListenOptions immediately;
    // Makes the first two listeners report the current state during bind, without waiting for a
    // change.
    immediately.fireImmediately = true;
    subscriptions.push_back(container.listen(
        tallowQuillAiApReadyProvider(instance),
        [held, id, instance](const state::AsyncValue<bool>& ready) {
            // While readiness is loading or has failed, the row stays as it is.
            if (!ready.hasData()) return;
            auto& registry = held->notifier(online::syncStatusRegistryProvider);
            if (!ready.value()) {
                registry.report(id, SyncProviderHealth::offline, std::nullopt, true);
                return;
            }
            // The time may not have loaded yet. The row is then reported without one, and the next
            // listener adds it later.
            const auto last = held->read(tallowQuillLastPushTimeProvider(instance));
            registry.report(id, SyncProviderHealth::idle, std::nullopt, true,
                            last.hasData() ? last.value() : std::nullopt);
        },
        immediately));
    subscriptions.push_back(container.listen(
        tallowQuillLastPushTimeProvider(instance),
        [held, id](const state::AsyncValue<std::optional<int64_t>>& time) {
            if (!time.hasData() || !time.value()) return;
            const online::SyncStatusState state = held->read(online::syncStatusRegistryProvider);
            const auto known = state.statuses.find(id);
            if (known == state.statuses.end()) return;
            const online::SyncProviderStatus& status = known->second;
            // An offline row shows no push time, and a time already present is kept, so the one
            // reportPush has just set is not replaced by the stored one.
            if (status.health == SyncProviderHealth::offline || status.lastMs) return;
            // Repeats the current health and passes false for clearing, so that only the time is
            // added and a message on the row stays.
            held->notifier(online::syncStatusRegistryProvider)
                .report(id, status.health, std::nullopt, false, *time.value());
        },
        immediately));
    // The notifier holds every instance's result: only a new one of this instance reports.
    auto seen = std::make_shared<std::optional<AiApPushResult>>(
        container.notifier(tallowQuillLastPushProvider).of(instance));
    subscriptions.push_back(container.listen(
        tallowQuillLastPushProvider,
        [held, instance, seen](const std::map<TallowquillInstanceId, AiApPushResult>& results) {
            const auto found = results.find(instance);
            if (found == results.end()) {
                // Forgets the last result once it is gone, so that an equal one arriving later is
                // reported again.
                seen->reset();
                return;
            }
            if (*seen && **seen == found->second) return;
            *seen = found->second;
            reportPush(*held, instance, found->second);
        }));
    return subscriptions;
}

}  // namespace tambrel::companion_bot
