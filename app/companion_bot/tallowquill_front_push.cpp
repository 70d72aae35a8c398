/*
 * Tells a Tallowquill instance which alter is fronting, and keeps the outcome for the screens. A
 * push starts in pushAiApFronter, which logs its failures, or in pushMemberToTallowquill, which
 * forces the request and throws a sentence for the user. Both ask whether the instance is ready,
 * turn the fronting ids into members with aiApFronters, and hand these to the instance's
 * AiApAlterResolver. The resolver queues the pushes, finds the alter id, skips an unforced repeat
 * and sends the request. AiApResolvers keeps one resolver per instance between pushes, because the
 * queue, the alter table and the last pushed alter live in it. Results go to
 * TallowquillLastPushNotifier, and the time of a successful push goes to the preferences.
 */
#include "companion_bot/tallowquill_front_push.h"

#include <QtCore/QDateTime>

#include "companion_bot/tallowquill_error_text.h"
#include "companion_bot/tallowquill_providers.h"
#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "fronts/front_queries.h"
#include "fronts/sync_scope_front_target.h"
#include "graph/json_value.h"
#include "graph/member_lineage.h"
#include "pluralkit/tallowquill_member_push.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::companion_bot {
namespace {

// An empty string counts as no link, the same as a missing or non-text value.
bool nonEmptyText(const Json& v) { return v.is_string() && !v.get<std::string>().empty(); }

// The count is 1 even when no member is known, as when runAfter catches an error that resolve let
// through.
AiApPushResult failedWith(std::optional<Member> member, std::optional<std::string> alterId,
                          std::exception_ptr error) {
    AiApPushResult r;
    r.status = AiApPushStatus::failed;
    r.member = std::move(member);
    r.alterId = std::move(alterId);
    r.count = 1;
    r.error = std::move(error);
    return r;
}

// An empty display name falls back to the name, so a message does not end up with a blank in place
// of the member.
std::string shownName(const Member& m) {
    return m.displayName && !m.displayName->empty() ? *m.displayName : m.name;
}

// Waits for an earlier push, but never for longer than the chain allows.
QCoro::Task<bool> awaitSettled(std::shared_ptr<SharedResult<bool>> before) {
    // Both outcomes end in true, because the caller needs to know only that the earlier push is
    // over, not how it went. The shared pointer is a by-value parameter, so the coroutine itself
    // keeps the result it waits on alive.
    try {
        (void)co_await *before;
    } catch (...) {
        // An earlier push that failed counts as done.
    }
    co_return true;
}

}  // namespace

std::string toText(AiApPushStatus status) {
    switch (status) {
        case AiApPushStatus::pushed:
            return "AiApPushStatus.pushed";
        case AiApPushStatus::unchanged:
            return "AiApPushStatus.unchanged";
        case AiApPushStatus::unmapped:
            return "AiApPushStatus.unmapped";
        case AiApPushStatus::noFronter:
            return "AiApPushStatus.noFronter";
        case AiApPushStatus::failed:
            return "AiApPushStatus.failed";
    }
    // Reached only by a value outside the enumerators, which then reads as failed.
    return "AiApPushStatus.failed";
}

// Errors compare by identity: two exception_ptr values are equal when they refer to the same
// exception object, so two separate failures with the same text normally differ. Members compare
// by id, name and display name alone, so a change in another field does not make two results
// unequal.
bool AiApPushResult::operator==(const AiApPushResult& other) const {
    const auto sameMember = [](const std::optional<Member>& a, const std::optional<Member>& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a || (a->id == b->id && a->name == b->name && a->displayName == b->displayName);
    };
    return status == other.status && alterId == other.alterId && count == other.count &&
           error == other.error && sameMember(member, other.member);
}

// Looks first in the per-instance map, then, for MossVane alone, in the single "tqAlterId" field.
// With an empty "tqAlterIds" and "tqAlterId" set to "abc", MossVane counts as linked and another
// instance does not. An empty or non-text entry in the map also falls through to the single field.
bool hasTallowquillLink(const Json& properties, TallowquillInstanceId instance) {
    if (!properties.is_object()) return false;
    const Json& ids = graph::valueOrNull(properties, "tqAlterIds");
    if (ids.is_object()) {
        const auto it = ids.find(std::string(fronts::nameOf(instance)));
        if (it != ids.end() && nonEmptyText(*it)) return true;
    }
    return instance == TallowquillInstanceId::MossVane &&
           nonEmptyText(graph::valueOrNull(properties, "tqAlterId"));
}

// The order that the lineage resolver returns is kept, and it matters: AiApAlterResolver::resolve
// pushes the first member of this list. The link test is given to the lineage resolver as a
// predicate, so a link counts only for the instance being pushed.
std::vector<Member> aiApFronters(const graph::InMemoryGraphStore& store,
                                 const std::vector<std::string>& memberIds,
                                 TallowquillInstanceId instance) {
    const graph::MemberLineageResolver resolver(store);
    const std::vector<std::string> ids = resolver.resolve(
        memberIds, [instance](const Json& props) { return hasTallowquillLink(props, instance); });
    std::vector<Member> out;
    out.reserve(ids.size());
    for (const std::string& id : ids) {
        const auto node = store.nodeById(id);
        // Ids without a node, tombstoned nodes and nodes of another type drop out silently, so the
        // result can be shorter than the ids, or empty.
        if (!node || node->isTombstoned() || node->type != graph::NodeType::Member) continue;
        try {
            // One unreadable member is logged and left out, so the remaining fronters can still be
            // pushed.
            out.push_back(graph::memberFromNode(*node));
        } catch (...) {
            log("AI/AP", "member " + id + " could not be read; left out of the push");
        }
    }
    return out;
}

// ---- The resolver ---------------------------------------------------------------------------

AiApAlterResolver::AiApAlterResolver(std::shared_ptr<TallowquillApi> api,
                                     TallowquillInstanceId instance, Clock& clock)
    : m_api(std::move(api)), m_instance(instance), m_clock(&clock) {}

// The methods call shared_from_this, which needs an object already owned by a shared_ptr, and this
// is where that ownership begins. The clock is held as a plain pointer and must outlive the
// resolver.
std::shared_ptr<AiApAlterResolver> AiApAlterResolver::create(std::shared_ptr<TallowquillApi> api,
                                                             TallowquillInstanceId instance,
                                                             Clock& clock) {
    return std::shared_ptr<AiApAlterResolver>(
        new AiApAlterResolver(std::move(api), instance, clock));
}

QCoro::Task<AiApPushResult> AiApAlterResolver::pushFronter(std::vector<Member> members,
                                                           CacheAlterMapping cacheMapping,
                                                           bool force) {
    // Holds the resolver through the suspensions below, since AiApResolvers may drop it while a
    // push is still running.
    auto self = shared_from_this();
    std::shared_ptr<SharedResult<bool>> before = m_inFlight;
    auto mine = std::make_shared<SharedResult<bool>>();
    // Put in place before the work starts, so that a push arriving while this one is suspended
    // finds it and waits. With pushes A, B and C, B waits for A's result and C for B's, which
    // gives a chain in order of arrival.
    m_inFlight = mine;
    auto running =
        runAfter(std::move(before), mine, std::move(members), std::move(cacheMapping), force);
    AiApPushResult result = co_await std::move(running);
    // Only the newest push clears the slot. If a later one has put its own result there, clearing
    // it would let the next push start without waiting for that one.
    if (m_inFlight == mine) m_inFlight.reset();
    co_return result;
}

QCoro::Task<AiApPushResult> AiApAlterResolver::runAfter(std::shared_ptr<SharedResult<bool>> before,
                                                        std::shared_ptr<SharedResult<bool>> mine,
                                                        std::vector<Member> members,
                                                        CacheAlterMapping cache, bool force) {
    // The wait is bounded: after kChainWaitMs this push goes ahead, so one hanging request cannot
    // block the later ones for good. Two requests can therefore overlap, which is why resolve
    // checks m_generation.
    if (before && !before->settled()) {
        try {
            auto waiting = withTimeLimit<bool>(*m_clock, kChainWaitMs, awaitSettled(before),
                                               "the previous AI/AP push");
            (void)co_await std::move(waiting);
        } catch (...) {
            log("AI/AP", std::string(fronts::nameOf(m_instance)) +
                             ": the previous push has not ended; sending this one anyway");
        }
    }
    AiApPushResult result;
    try {
        // Errors are turned into a failed result here so that control reaches the settling of
        // `mine` below.
        auto resolving = resolve(std::move(members), std::move(cache), force);
        result = co_await std::move(resolving);
    } catch (...) {
        result = failedWith(std::nullopt, std::nullopt, std::current_exception());
    }
    // Settled after failures too. Without this the next push in the chain would sit out its whole
    // time limit.
    mine->resolve(true);
    co_return result;
}

QCoro::Task<AiApPushResult> AiApAlterResolver::resolve(std::vector<Member> members,
                                                       CacheAlterMapping cache, bool force) {
    if (members.empty()) co_return AiApPushResult{};
    // Only the first member is looked up and pushed; the others show up just in the count of a
    // successful push. Three fronters give one request for the first of them and a count of 3.
    const Member member = members.front();
    std::optional<std::string> alterId;
    try {
        auto looking = alterFor(member, cache);
        alterId = co_await std::move(looking);
    } catch (const pluralkit::TallowquillApiException& e) {
        // A scope refusal means the alters may not be listed, so the member is handled as having
        // no known alter and the result is unmapped. Other API errors make the push fail.
        if (!e.isScopeRefusal()) {
            co_return failedWith(member, std::nullopt, std::current_exception());
        }
        log("AI/AP",
            "alter lookup refused (" + e.code() + "); treating " + member.id + " as unmapped");
        alterId.reset();
    } catch (...) {
        co_return failedWith(member, std::nullopt, std::current_exception());
    }
    if (!alterId) {
        AiApPushResult r;
        r.status = AiApPushStatus::unmapped;
        r.member = member;
        r.count = 1;
        co_return r;
    }
    // Saves a request when the bot was last told the same alter: if "a1" was pushed and the front
    // resolves to "a1" again, the result is unchanged. With `force` the request goes out
    // regardless.
    if (!force && m_lastPushed == alterId) {
        AiApPushResult r;
        r.status = AiApPushStatus::unchanged;
        r.alterId = alterId;
        r.member = member;
        r.count = 1;
        co_return r;
    }
    // Read before the request and compared after it. If two overlapping pushes both note 4, the
    // one that finishes first stores its alter and raises the number to 5; the other then finds 5
    // and leaves m_lastPushed alone.
    const uint64_t noted = m_generation;
    try {
        auto pushing = m_api->pushFront(*alterId);
        co_await std::move(pushing);
    } catch (...) {
        // m_lastPushed is not touched on failure, so a retry with the same alter is not mistaken
        // for a repeat of this one.
        co_return failedWith(member, alterId, std::current_exception());
    }
    // A push started later that already recorded its alter keeps it.
    if (m_generation == noted) {
        m_lastPushed = alterId;
        ++m_generation;
    }
    AiApPushResult r;
    r.status = AiApPushStatus::pushed;
    r.alterId = alterId;
    r.member = member;
    r.count = int(members.size());
    co_return r;
}

// Goes from the cheapest source to the dearest: the id stored on the member needs no request, and
// only without it is the alter table consulted. No value means that no single alter was found; a
// failed listing is thrown on to resolve, which tells a scope refusal from other errors.
QCoro::Task<std::optional<std::string>> AiApAlterResolver::alterFor(Member member,
                                                                    CacheAlterMapping cache) {
    auto self = shared_from_this();
    if (auto explicitId = alterIdForInstance(member, m_instance)) co_return explicitId;
    auto fetching = table();
    const std::shared_ptr<const AiApMappingTable> held = co_await std::move(fetching);
    if (!held || held->isEmpty()) co_return std::nullopt;
    const AiApMapping mapping = held->resolve(member, std::nullopt);
    // Picking one of several matches could make the bot proxy as the wrong alter, so an ambiguous
    // match ends as unmapped.
    if (mapping.kind == AiApMappingKind::ambiguous) {
        log("AI/AP",
            "several Tallowquill alters answer to \"" + member.name + "\"; refusing to guess");
        co_return std::nullopt;
    }
    // Writes the match back to the member so that later lookups can take the stored id. This is
    // only a shortcut: if the write fails, it is logged and the push carries on with the id found.
    if (mapping.alterId && !mapping.alterId->empty() && cache) {
        try {
            auto caching = cache(member.id, *mapping.alterId);
            co_await std::move(caching);
        } catch (...) {
            log("AI/AP", "caching alter mapping for " + member.id +
                             " failed: " + errorMessage(std::current_exception()));
        }
    }
    // An empty id is treated as no match, so it never reaches pushFront.
    if (mapping.alterId && mapping.alterId->empty()) co_return std::nullopt;
    co_return mapping.alterId;
}

QCoro::Task<std::shared_ptr<const AiApMappingTable>> AiApAlterResolver::table() {
    auto self = shared_from_this();
    // Taken before the listing is requested, so the table's lifetime includes the time the request
    // took.
    const int64_t now = m_clock->nowMs();
    // Copies: the task's return takes its value by move, and the held table must stay.
    if (m_table && now - m_tableAt < kTableLifetimeMs) {
        std::shared_ptr<const AiApMappingTable> held = m_table;
        co_return held;
    }
    // If the listing throws, m_table and m_tableAt keep their old values, and the next call asks
    // again.
    auto listing = listTallowquillAlters(m_api);
    TallowquillListing<TallowquillAlterSummary> alters = co_await std::move(listing);
    m_table = std::make_shared<const AiApMappingTable>(std::move(alters.items));
    m_tableAt = now;
    std::shared_ptr<const AiApMappingTable> fresh = m_table;
    co_return fresh;
}

// ---- The container's resolvers and last results ---------------------------------------------

std::shared_ptr<AiApAlterResolver> AiApResolvers::forInstance(TallowquillInstanceId instance) {
    // An existing resolver is returned with the API object it was created with. A new value of the
    // API provider is used only after that resolver has been dropped.
    if (auto held = this->held(instance)) return held;
    const std::shared_ptr<TallowquillApi> api = m_container->read(tallowQuillApiProvider(instance));
    // Nothing is stored in this case, so a later call tries again once the provider yields an API.
    if (!api) return nullptr;
    auto made =
        AiApAlterResolver::create(api, instance, *m_container->read(systems::clockProvider));
    m_resolvers[instance] = made;
    return made;
}

std::shared_ptr<AiApAlterResolver> AiApResolvers::held(TallowquillInstanceId instance) const {
    const auto it = m_resolvers.find(instance);
    return it == m_resolvers.end() ? nullptr : it->second;
}

// Acts only on a resolver that already exists; without one there is no last pushed alter to
// forget.
void AiApResolvers::forgetLastPushed(TallowquillInstanceId instance) {
    if (auto r = held(instance)) r->forgetLastPushed();
}

const state::Provider<std::shared_ptr<AiApResolvers>> aiApResolversProvider{
    "aiApResolversProvider",
    [](state::Ref& ref) { return std::make_shared<AiApResolvers>(ref.container()); }};

// Changes a copy and hands it to setState, so the change goes through the notifier instead of
// altering the held map in place.
void TallowquillLastPushNotifier::record(TallowquillInstanceId instance, AiApPushResult result) {
    auto next = state();
    next[instance] = std::move(result);
    setState(std::move(next));
}

void TallowquillLastPushNotifier::forget(TallowquillInstanceId instance) {
    // Returns before setState when there is nothing to remove, so no new state is set without
    // need.
    if (!state().contains(instance)) return;
    auto next = state();
    next.erase(instance);
    setState(std::move(next));
}

std::optional<AiApPushResult> TallowquillLastPushNotifier::of(
    TallowquillInstanceId instance) const {
    const auto it = state().find(instance);
    if (it == state().end()) return std::nullopt;
    return it->second;
}

const state::NotifierProvider<TallowquillLastPushNotifier> tallowQuillLastPushProvider{
    "tallowQuillLastPushProvider"};

void recordTallowquillLastPush(state::Container& container, TallowquillInstanceId instance,
                               AiApPushResult result) {
    container.notifier(tallowQuillLastPushProvider).record(instance, std::move(result));
}

// The preferences are optional here: when the store cannot be read, or refuses the write, the time
// provider is still invalidated and reads again.
QCoro::Task<void> noteTallowquillPush(state::Container& container, TallowquillInstanceId instance) {
    PreferenceStore* prefs = nullptr;
    try {
        prefs = container.read(preferenceStoreProvider);
    } catch (...) {
        prefs = nullptr;
    }
    if (prefs != nullptr) {
        // Written as local time with milliseconds and no offset, so whoever parses it has to read
        // it as local time.
        const std::string now =
            toUtf8(QDateTime::fromMSecsSinceEpoch(container.read(systems::clockProvider)->nowMs())
                       .toString(Qt::ISODateWithMs));
        auto noting = prefs->setString(tallowquillInstanceFor(instance).lastPushKey(), now);
        (void)co_await std::move(noting);
    }
    container.invalidate(tallowQuillLastPushTimeProvider(instance));
}

// ---- The pushes -----------------------------------------------------------------------------

namespace {

CacheAlterMapping linkInto(fronts::StoreRef store, TallowquillInstanceId instance) {
    // The captures live in the lambda object, not in the coroutine's frame. The body does not
    // suspend before using them, and alterFor keeps its copy of the callback while it waits; an
    // added co_await would make the body depend on that copy.
    return [store, instance](std::string memberId, std::string alterId) -> QCoro::Task<void> {
        linkMemberToAlter(*store, memberId, instance, alterId);
        co_return;
    };
}

QCoro::Task<bool> aiApReady(state::Container& container, TallowquillInstanceId instance) {
    auto reading = container.future(tallowQuillAiApReadyProvider(instance));
    co_return co_await std::move(reading);
}

}  // namespace

// Errors end in the log, so the caller's task completes normally even when the push failed. The
// container is held by reference and must outlive the task.
QCoro::Task<void> pushAiApFronter(state::Container& container, fronts::StoreRef store,
                                  std::vector<std::string> memberIds,
                                  TallowquillInstanceId instance) {
    try {
        auto asking = aiApReady(container, instance);
        const bool ready = co_await std::move(asking);
        const auto resolvers = container.read(aiApResolversProvider);
        if (!ready) {
            // Dropping the resolver also discards its alter table and last pushed alter, so the
            // first push after the instance is ready again starts with a new lookup and is not
            // skipped as unchanged.
            resolvers->drop(instance);
            co_return;
        }
        // Without a store the member list is empty and there is no caching callback. The resolver
        // then returns a default result, which is recorded like the others.
        std::vector<Member> members =
            store ? aiApFronters(*store, memberIds, instance) : std::vector<Member>{};
        const std::shared_ptr<AiApAlterResolver> resolver = resolvers->forInstance(instance);
        if (!resolver) co_return;
        auto pushing =
            resolver->pushFronter(std::move(members), store ? linkInto(store, instance) : nullptr);
        AiApPushResult result = co_await std::move(pushing);
        // Status and error are copied out first because the result is moved into the record below.
        const AiApPushStatus status = result.status;
        const std::exception_ptr error = result.error;
        // The instance's status row follows the recorded result (TallowquillStatusBinder).
        recordTallowquillLastPush(container, instance, std::move(result));
        if (status == AiApPushStatus::pushed) {
            auto noting = noteTallowquillPush(container, instance);
            co_await std::move(noting);
        } else if (status == AiApPushStatus::failed) {
            log("SyncNotifier", "AI/AP push failed: " + errorMessage(error));
        }
    } catch (...) {
        log("SyncNotifier", "AI/AP push failed: " + errorMessage(std::current_exception()));
    }
}

// Unlike pushAiApFronter, this takes the fronters from the active store itself. It returns quietly
// when the instance is not ready or has no API, and throws when the push is unmapped or failed.
QCoro::Task<void> pushMemberToTallowquill(state::Container& container,
                                          TallowquillInstanceId instance) {
    auto asking = aiApReady(container, instance);
    const bool ready = co_await std::move(asking);
    const auto resolvers = container.read(aiApResolversProvider);
    if (!ready) {
        resolvers->drop(instance);
        co_return;
    }
    const fronts::StoreRef store = container.read(systems::activeStoreProvider);
    const std::vector<std::string> fronting =
        store ? fronts::liveFrontMemberIds(*store) : std::vector<std::string>{};
    if (fronting.empty()) {
        // An empty front sends nothing to the bot; it only replaces the last recorded result with
        // a default one. A missing store ends here too, which makes the dereference below valid.
        recordTallowquillLastPush(container, instance, AiApPushResult{});
        co_return;
    }
    std::vector<Member> members = aiApFronters(*store, fronting, instance);
    const std::shared_ptr<AiApAlterResolver> resolver = resolvers->forInstance(instance);
    if (!resolver) co_return;
    // Forced, so the request is sent even if the same alter was the last one pushed.
    auto pushing = resolver->pushFronter(std::move(members), linkInto(store, instance), true);
    const AiApPushResult result = co_await std::move(pushing);
    // Recorded before the switch, because the unmapped and failed cases leave by throwing and the
    // screens would otherwise keep the earlier result.
    recordTallowquillLastPush(container, instance, result);
    const std::string label(instanceLabel(instance));
    switch (result.status) {
        case AiApPushStatus::pushed: {
            auto noting = noteTallowquillPush(container, instance);
            co_await std::move(noting);
            co_return;
        }
        case AiApPushStatus::unchanged:
        case AiApPushStatus::noFronter:
            co_return;
        case AiApPushStatus::unmapped:
            throw Error(toQString(
                "No " + label + " alter matches " +
                (result.member ? shownName(*result.member) : "that member") +
                ". Set their alter ID on their card, or give them the same name on both sides."));
        case AiApPushStatus::failed:
            // Rethrowing is how the stored exception's type is found. An Error thrown from one
            // handler is not caught by the handler beside it, so it goes straight to the caller.
            // The last throw is reached only when the failed result carries no exception.
            try {
                if (result.error) std::rethrow_exception(result.error);
            } catch (const pluralkit::TallowquillApiException& e) {
                throw Error(tallowquillErrorSentence(e, instance));
            } catch (...) {
                // The error's own text names classes and addresses: the log has it.
                log(LogLevel::Warning, "TallowquillPush",
                    "the push failed: " + errorMessage(result.error));
                throw Error(toQString("Couldn't push your front to " + label + ", so " + label +
                                      " still proxies as before. Check your connection and try "
                                      "again."));
            }
            throw Error(QStringLiteral("The push failed."));
    }
}

// ---- Joined to the installed pushes ---------------------------------------------------------

TallowquillFrontPushes::TallowquillFrontPushes(state::Container& container,
                                               std::shared_ptr<fronts::FrontPushes> inner)
    : m_container(container),
      m_inner(inner ? std::move(inner) : std::make_shared<fronts::NoOpFrontPushes>()) {}

// The namespace is needed: inside this class the bare name would find the method itself. The push
// is handled here alone and is not passed on to m_inner.
QCoro::Task<void> TallowquillFrontPushes::pushAiApFronter(fronts::StoreRef store,
                                                          std::vector<std::string> memberIds,
                                                          TallowquillInstanceId instance) {
    return companion_bot::pushAiApFronter(m_container, std::move(store), std::move(memberIds),
                                          instance);
}

// Both have to forget, since the wrapped pushes may keep a record of their own that the resolvers
// here know nothing about.
void TallowquillFrontPushes::forgetLastPushedAlter(TallowquillInstanceId instance) {
    m_container.read(aiApResolversProvider)->forgetLastPushed(instance);
    m_inner->forgetLastPushedAlter(instance);
}

// The factory is captured by value because the provider calls it after this function has returned.
// A missing factory, or one that returns null, leaves the constructor to put in the no-op pushes.
state::Override tallowquillFrontPushesOverride(MakeFrontPushes makeInner) {
    return fronts::frontPushesProvider.overrideWith([makeInner](state::Ref& ref) {
        state::Container& container = ref.container();
        return std::shared_ptr<fronts::FrontPushes>(std::make_shared<TallowquillFrontPushes>(
            container, makeInner ? makeInner(container) : nullptr));
    });
}

}  // namespace tambrel::companion_bot
