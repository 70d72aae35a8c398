#pragma once

// The companion bot's switch log brought into the active system's front history. The inbox
// drains an instance's log from the stored cursor (at most five pages a drain), skips the
// application's own echoes, events that change nothing and repeats, and plans the rest as
// switches of members; the applying side records them as the application's own switch atoms
// ("tq_switch_" + event id) in one undoable step, never pushed back to the bot. The cursor only
// moves forward, and only after the plans were applied and saved.
//
// The pass over every configured instance runs in the fronting loop's 7 s schedule
// (fronts::TallowquillSwitchSync); this file gives it its pass, its hold and its owner.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_instance.h"
#include "core/state/state_container.h"
#include "fronts/switch_sync.h"
#include "graph/in_memory_graph_store.h"
#include "graph/system_address.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::companion_bot {

enum class TallowquillSwitchDrainStatus { disabled, notLinked, noScope, planned, upToDate, failed };
// "TallowquillSwitchDrainStatus.planned", ...
[[nodiscard]] std::string toText(TallowquillSwitchDrainStatus status);

struct TallowquillSwitchPlan {
    TallowquillSwitchEvent event;
    std::vector<std::string> membersIn;   // zero or one
    std::vector<std::string> membersOut;  // zero or one, never the member switched in
    int64_t startMillis = 0;
    std::optional<int64_t> endMillis;
    bool live = false;
};

struct TallowquillSwitchDrainResult {
    TallowquillSwitchDrainStatus status = TallowquillSwitchDrainStatus::upToDate;
    std::vector<TallowquillSwitchPlan> plans;
    int64_t cursor = 0;  // 0 when the drain failed or did not run
    int ownEchoes = 0;
    int unchanged = 0;
    int unmapped = 0;
    std::exception_ptr error;  // failed only
};

struct TallowquillSwitchSyncReport {
    TallowquillInstanceId instance = TallowquillInstanceId::MossVane;
    TallowquillSwitchDrainStatus status = TallowquillSwitchDrainStatus::disabled;
    int applied = 0;
    bool operator==(const TallowquillSwitchSyncReport&) const = default;
};

// Only the last plan is live; a plan ends where the next one starts when that is later.
void planSwitchTimes(std::vector<TallowquillSwitchPlan>& plans);

// An alter id to the member linked to it, or none.
using ResolveSwitchMember =
    std::function<QCoro::Task<std::optional<std::string>>(std::string alterId)>;

inline constexpr int kSwitchDrainPageCap = 5;

// One instance's switch log and its stored cursor. Holds a share of the API client; the
// preferences must outlive it.
class TallowquillSwitchInbox {
public:
    TallowquillSwitchInbox(std::shared_ptr<TallowquillApi> api, TallowquillInstance instance,
                           PreferenceStore* preferences);

    // Checked in order: not enabled, not linked, no scope. Then at most five pages from the
    // stored cursor; a page whose cursor does not grow while more are said to wait ends the
    // drain (logged). A scope refusal gives noScope, any other read failure failed (logged);
    // both drop what was read and leave the cursor.
    [[nodiscard]] QCoro::Task<TallowquillSwitchDrainResult> drain(
        bool enabled, bool hasScope, bool linked, std::string clientId,
        ResolveSwitchMember resolveMember);
    [[nodiscard]] int64_t storedCursor() const;
    // Stores the cursor when it is greater than the stored one.
    [[nodiscard]] QCoro::Task<void> raiseCursor(int64_t cursor);

private:
    std::shared_ptr<TallowquillApi> m_api;
    TallowquillInstance m_instance;
    PreferenceStore* m_preferences;
};

// ---- Front history and links ----------------------------------------------------------------

// The greatest start of a live front event with members and end of any event; none without.
[[nodiscard]] std::optional<int64_t> latestLiveFrontStart(const graph::InMemoryGraphStore& store);
// The members of the live front event with the greatest start (the first of equals).
[[nodiscard]] std::vector<std::string> liveFrontMemberIds(const graph::InMemoryGraphStore& store);

// The source id of the own switch atom a bot event becomes.
[[nodiscard]] std::string tallowquillSwitchSourceId(const std::string& eventId);

// Applies the plans to the system's store as one undoable step "sync companion switches": each
// plan from the live front as it stands, skipping plans older than the watermark and those
// already recorded; for mossVane the members flagged to ignore its switches are left out. When
// any applied, the front is derived again and the store saved. The count applied; none when the
// system has no store or cannot be edited (nothing applied, nothing saved). A failed save
// passes on.
[[nodiscard]] QCoro::Task<std::optional<int>> applyTallowquillSwitches(
    state::Container& container, std::optional<graph::WillowAddress> address,
    std::vector<TallowquillSwitchPlan> plans, TallowquillInstanceId instance);

// ---- The service -------------------------------------------------------------------------------

// The loop, its pass over every configured instance and the last report of each instance.
// Made by its provider; a pass in flight keeps it alive.
//
// Requires: the container (and its preferences) outlive every pass; a pass that finds the
// provider disposed between instances stops. UI thread only.
class TallowquillSwitchService : public std::enable_shared_from_this<TallowquillSwitchService> {
public:
    // The service with its loop, paused; the container must outlive it.
    [[nodiscard]] static std::shared_ptr<TallowquillSwitchService> create(
        state::Container& container);
    explicit TallowquillSwitchService(state::Container& container);

    [[nodiscard]] fronts::TallowquillSwitchSync& loop() { return *m_loop; }
    [[nodiscard]] const std::map<TallowquillInstanceId, TallowquillSwitchSyncReport>& reports()
        const {
        return m_reports;
    }
    // Passes hold back while a front conflict waits or undo paused syncing.
    [[nodiscard]] bool held() const;
    // The provider let go of the service: passes stop and the loop stays paused.
    void dispose();
    // Every configured instance in turn; stops after the instance during which the loop was
    // paused. An instance's failure is logged and reported as failed.
    [[nodiscard]] QCoro::Task<void> pass();
    [[nodiscard]] QCoro::Task<TallowquillSwitchSyncReport> syncInstance(
        TallowquillInstance instance);

private:
    void makeLoop();
    state::Container* m_container;
    bool m_disposed = false;
    std::unique_ptr<fronts::TallowquillSwitchSync> m_loop;
    std::map<TallowquillInstanceId, TallowquillSwitchSyncReport> m_reports;
};

extern const state::Provider<std::shared_ptr<TallowquillSwitchService>>
    tallowQuillSwitchSyncProvider;

// From paused only: the timer armed and a pass when due.
void resumeTallowquillSwitchSync(state::Container& container);
void pauseTallowquillSwitchSync(state::Container& container);
// Return to the foreground: resumed when paused, else the timer re-armed and a pass when due.
void onResumeTallowquillSwitchSync(state::Container& container);
// Follows the background-sync switch: on resumes the loop, off pauses it.
[[nodiscard]] state::Subscription followTallowquillSwitchSyncSwitch(state::Container& container);

}  // namespace tambrel::companion_bot
