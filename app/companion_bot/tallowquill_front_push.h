#pragma once

// Telling each companion-bot instance who fronts, for its auto-proxy (AI/AP): after every switch
// the first fronter that maps to an alter is pushed to every instance whose AI/AP is ready. One
// resolver per instance serialises that instance's pushes, remembers the last alter sent and
// keeps the alter listing for ten minutes; pushes to different instances run side by side.

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_linker.h"
#include "core/json.h"
#include "core/state/state_container.h"
#include "fronts/front_pushes.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"

namespace tambrel {
class Clock;
template <typename T>
class SharedResult;
}  // namespace tambrel

namespace tambrel::companion_bot {

enum class AiApPushStatus { pushed, unchanged, unmapped, noFronter, failed };
// "AiApPushStatus.pushed" and the like.
[[nodiscard]] std::string toText(AiApPushStatus status);

struct AiApPushResult {
    AiApPushStatus status = AiApPushStatus::noFronter;
    std::optional<std::string> alterId;
    // The member whose alter was looked up.
    std::optional<Member> member;
    // pushed: the members fronting; unchanged, unmapped, failed: 1; noFronter: 0.
    int count = 0;
    std::exception_ptr error;  // failed only

    // The same outcome for the same member (by id and names) with the same failure object.
    bool operator==(const AiApPushResult& other) const;
};

// The member properties hold an alter id for the instance ("tqAlterIds", or for mossVane the
// older "tqAlterId"), non-empty.
[[nodiscard]] bool hasTallowquillLink(const Json& properties, TallowquillInstanceId instance);

// The fronters of `memberIds` as the bot sees them: fusions and forms without their own link
// replaced by the members they stand for, custom fronts dropped, each once, in order; ids
// without a live, readable member node are left out.
[[nodiscard]] std::vector<Member> aiApFronters(const graph::InMemoryGraphStore& store,
                                               const std::vector<std::string>& memberIds,
                                               TallowquillInstanceId instance);

// Records a found alter id on a member (the link writer), so the next push needs no listing.
using CacheAlterMapping =
    std::function<QCoro::Task<void>(std::string memberId, std::string alterId)>;

// One instance's pushes. Made with create(); UI thread only. The clock outlives the resolver.
class AiApAlterResolver : public std::enable_shared_from_this<AiApAlterResolver> {
public:
    static constexpr int64_t kTableLifetimeMs = 600'000;
    // How long a push waits for the one before it before it goes ahead anyway: longer than any
    // request may take, so only a request that never ends is overtaken.
    static constexpr int64_t kChainWaitMs = 45'000;

    [[nodiscard]] static std::shared_ptr<AiApAlterResolver> create(
        std::shared_ptr<TallowquillApi> api, TallowquillInstanceId instance, Clock& clock);

    // One push, run after this resolver's pushes already started. Never throws.
    [[nodiscard]] QCoro::Task<AiApPushResult> pushFronter(std::vector<Member> members,
                                                          CacheAlterMapping cacheMapping,
                                                          bool force = false);
    // The member's own alter id, else the listing's answer (cached back through
    // `cacheMapping`); none when no alter or several answer.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> alterFor(Member member,
                                                                   CacheAlterMapping cacheMapping);
    // The held table while it is younger than ten minutes, else a fresh listing's. A failed
    // listing passes on and keeps the held table.
    [[nodiscard]] QCoro::Task<std::shared_ptr<const AiApMappingTable>> table();

    // The next push goes out even for the alter sent last.
    void forgetLastPushed() { m_lastPushed.reset(); ++m_generation; }
    [[nodiscard]] const std::optional<std::string>& lastPushed() const { return m_lastPushed; }
    [[nodiscard]] TallowquillInstanceId instance() const { return m_instance; }

private:
    AiApAlterResolver(std::shared_ptr<TallowquillApi> api, TallowquillInstanceId instance,
                      Clock& clock);
    QCoro::Task<AiApPushResult> resolve(std::vector<Member> members, CacheAlterMapping cache,
                                        bool force);
    QCoro::Task<AiApPushResult> runAfter(std::shared_ptr<SharedResult<bool>> before,
                                         std::shared_ptr<SharedResult<bool>> mine,
                                         std::vector<Member> members, CacheAlterMapping cache,
                                         bool force);

    std::shared_ptr<TallowquillApi> m_api;
    TallowquillInstanceId m_instance;
    Clock* m_clock;
    std::optional<std::string> m_lastPushed;
    // Bumped by every change of m_lastPushed, so an older push never overwrites a later one.
    uint64_t m_generation = 0;
    std::shared_ptr<const AiApMappingTable> m_table;
    int64_t m_tableAt = 0;
    std::shared_ptr<SharedResult<bool>> m_inFlight;
};

// The resolver of each instance, made on the first push and dropped when a push finds AI/AP
// not ready. The container keeps one (aiApResolversProvider).
class AiApResolvers {
public:
    explicit AiApResolvers(state::Container& container) : m_container(&container) {}
    // The instance's resolver, made when there is none; none without an API client.
    [[nodiscard]] std::shared_ptr<AiApAlterResolver> forInstance(TallowquillInstanceId instance);
    [[nodiscard]] std::shared_ptr<AiApAlterResolver> held(TallowquillInstanceId instance) const;
    void drop(TallowquillInstanceId instance) { m_resolvers.erase(instance); }
    void forgetLastPushed(TallowquillInstanceId instance);

private:
    state::Container* m_container;
    std::map<TallowquillInstanceId, std::shared_ptr<AiApAlterResolver>> m_resolvers;
};
extern const state::Provider<std::shared_ptr<AiApResolvers>> aiApResolversProvider;

// The last push result of each instance (none before the first push, and after an unlink).
class TallowquillLastPushNotifier
    : public state::Notifier<std::map<TallowquillInstanceId, AiApPushResult>> {
public:
    void record(TallowquillInstanceId instance, AiApPushResult result);
    void forget(TallowquillInstanceId instance);
    [[nodiscard]] std::optional<AiApPushResult> of(TallowquillInstanceId instance) const;

protected:
    std::map<TallowquillInstanceId, AiApPushResult> build(state::Ref&) override { return {}; }
};
extern const state::NotifierProvider<TallowquillLastPushNotifier> tallowQuillLastPushProvider;

void recordTallowquillLastPush(state::Container& container, TallowquillInstanceId instance,
                               AiApPushResult result);
// Stores now as the instance's last push time and refreshes tallowQuillLastPushTimeProvider.
QCoro::Task<void> noteTallowquillPush(state::Container& container,
                                      TallowquillInstanceId instance);

// The push after a switch: nothing unless AI/AP is ready (then the resolver is dropped);
// otherwise the fronters' first alter through the instance's resolver, the result recorded.
// Failures are logged and never reach the switch. Never throws.
QCoro::Task<void> pushAiApFronter(state::Container& container, fronts::StoreRef store,
                                  std::vector<std::string> memberIds,
                                  TallowquillInstanceId instance);

// The push the import page asks for: the live front of the viewed system, forced. Completes
// quietly when not wanted or done; fails with an Error whose reason is the sentence for the user
// when no alter matches or the push failed.
QCoro::Task<void> pushMemberToTallowquill(state::Container& container,
                                          TallowquillInstanceId instance);

// The front service's pushes with the companion bot's filled in; every other push goes to
// `inner`. Requires: the container outlives the pushes. UI thread only.
class TallowquillFrontPushes : public fronts::FrontPushes {
public:
    TallowquillFrontPushes(state::Container& container,
                           std::shared_ptr<fronts::FrontPushes> inner);

    bool pkBackgroundSyncEnabled() override { return m_inner->pkBackgroundSyncEnabled(); }
    void kickPkBackgroundSync() override { m_inner->kickPkBackgroundSync(); }
    QCoro::Task<void> deletePairedPkSwitch(std::optional<graph::WillowAddress> address,
                                           std::string switchId) override {
        return m_inner->deletePairedPkSwitch(std::move(address), std::move(switchId));
    }
    QCoro::Task<void> pushPluralSyncFront(fronts::StoreRef store,
                                          std::vector<std::string> memberIds) override {
        return m_inner->pushPluralSyncFront(std::move(store), std::move(memberIds));
    }
    QCoro::Task<void> pushAiApFronter(fronts::StoreRef store, std::vector<std::string> memberIds,
                                      TallowquillInstanceId instance) override;
    void forgetLastPushedAlter(TallowquillInstanceId instance) override;
    QCoro::Task<void> pushWatchFront(fronts::StoreRef store) override {
        return m_inner->pushWatchFront(std::move(store));
    }

    [[nodiscard]] fronts::FrontPushes& inner() { return *m_inner; }

private:
    state::Container& m_container;
    std::shared_ptr<fronts::FrontPushes> m_inner;
};

// The container's front pushes: the companion bot's joined to the pushes `makeInner` builds
// (none: pushes that do nothing).
using MakeFrontPushes = std::function<std::shared_ptr<fronts::FrontPushes>(state::Container&)>;
[[nodiscard]] state::Override tallowquillFrontPushesOverride(MakeFrontPushes makeInner);

}  // namespace tambrel::companion_bot
