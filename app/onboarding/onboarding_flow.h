#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "willow/willow_address.h"

namespace tambrel::state {
class Container;
class Subscription;
}  // namespace tambrel::state

namespace tambrel::onboarding {

using willow::WillowAddress;

// The text keys of what a visit brought in; a set, so each kind counts once ("lan:" + the key a
// peer announced counts once per peer).
namespace choice {
inline constexpr std::string_view kFresh = "fresh";
inline constexpr std::string_view kOnline = "online";
// Beside kOnline: the server was the one typed on the card, not Tambrel Online.
inline constexpr std::string_view kOnlineCustomServer = "onlineCustomServer";
// Beside kOnline: the system was set up for backups there rather than restored.
inline constexpr std::string_view kOnlineSetUp = "onlineSetUp";
inline constexpr std::string_view kFile = "file";
// Beside kFile: the file was merged into a system already on the device.
inline constexpr std::string_view kFileMerged = "fileMerged";
inline constexpr std::string_view kIntegration = "integration";
inline constexpr std::string_view kLanPrefix = "lan:";
}  // namespace choice

// What the status line above DONE says, first case that holds.
enum class OnboardingStatus {
    ImportRunning,   // an import is writing systems
    RestoreRunning,  // the online restore is writing systems
    SyncRunning,     // an integration sync runs, a pairing waits, or add-new mode is preparing
    FirstRunHint,    // nothing chosen yet, first run
    AddNewHint,      // nothing chosen yet, adding another system
    Summary,         // what was brought in
};

// Where a cancelled visit leads when the page cannot simply be closed.
inline constexpr std::string_view kCancelToCredits = "/credits";
inline constexpr std::string_view kCancelToHome = "/";

// One visit to the systems stage of onboarding: what the visit found at its start, what it
// brought in, and the three ways out (DONE, CANCEL, back). In first-run mode the device has no
// system yet; in add-new mode ("addNew=1") systems exist and the previously active one stays
// inactive for the whole visit: DONE makes the new system active, CANCEL the old one again.
//
// CANCEL removes exactly the systems this visit created (recorded as the cards report them),
// never a system that arrived by other means while the page was open, nor one that was there at
// the start.
//
// The page owns one; `container` must outlive it and every task it started. `onChanged` runs
// after each change of what the page shows. UI thread only.
class OnboardingFlow {
public:
    OnboardingFlow(state::Container& container, bool addNew);
    ~OnboardingFlow();

    void setOnChanged(std::function<void()> onChanged) { m_onChanged = std::move(onChanged); }

    [[nodiscard]] bool addNew() const { return m_addNew; }
    [[nodiscard]] const std::set<std::string>& choices() const { return m_choices; }
    [[nodiscard]] bool hasChoice(std::string_view key) const;
    [[nodiscard]] const std::optional<WillowAddress>& lastAddress() const { return m_last; }
    [[nodiscard]] const std::set<WillowAddress>& addressesAtEntry() const { return m_atEntry; }
    [[nodiscard]] const std::optional<WillowAddress>& activeAtEntry() const {
        return m_activeAtEntry;
    }
    [[nodiscard]] const std::set<WillowAddress>& createdThisVisit() const { return m_created; }
    [[nodiscard]] bool preparing() const { return m_preparing; }
    [[nodiscard]] bool finishing() const { return m_finishing; }
    // Whether an identity was chosen in the first stage.
    [[nodiscard]] bool hasPendingIdentity() const;

    // The shown names of the services that brought systems in, in the order they reported
    // (repeats kept).
    [[nodiscard]] const std::vector<std::string>& integrationSources() const { return m_sources; }
    // A file import (or a restore) is writing a system: leaving now would abandon it.
    [[nodiscard]] bool importInFlight() const;
    // The online or LAN restore of a card runs (it writes a whole system, like an import).
    [[nodiscard]] bool restoring() const { return m_restoring; }
    void setRestoring(bool restoring) {
        m_restoring = restoring;
        changed();
    }
    // An integration sync runs (started, reading, applying) or waits for its review.
    [[nodiscard]] bool syncBusy() const;
    [[nodiscard]] bool busy() const { return syncBusy() || importInFlight() || m_preparing; }

    [[nodiscard]] OnboardingStatus status() const;
    // DONE may run: something was brought in and nothing runs.
    [[nodiscard]] bool canFinish() const { return !m_choices.empty() && !busy() && !m_finishing; }
    // CANCEL is offered only when the device had systems at the start.
    [[nodiscard]] bool offersCancel() const { return !m_atEntry.empty(); }
    // The service named on the start-fresh card as having brought a system in, or none.
    [[nodiscard]] std::optional<std::string> serviceThatBroughtIn() const;

    // Add-new mode, after the page's first frame: waits for `hydration` (the boot hydration),
    // then takes the addresses stored on disk together with the registered ones as the
    // addresses at entry, remembers the active system and makes none active.
    QCoro::Task<void> prepareAddNew(std::function<QCoro::Task<void>()> hydration);

    // The start-fresh card's creation: in add-new mode no system is active while it runs; the
    // pending identity creates the system, which is then recorded as this visit's. Errors
    // propagate and record nothing. Requires a pending identity (StateError otherwise).
    QCoro::Task<void> startFresh(std::string name);

    // A card reports a system it brought in; the registry's active address then is its address.
    void recordBroughtIn(std::string_view key);
    // The connect card reports a service that brought a system in, by its shown name: it counts
    // as the "integration" choice, and the summary and the start-fresh card name it.
    void recordServiceConnected(std::string serviceName);

    // DONE: answers whether the page should go home. Does nothing (false) while finishing or
    // with nothing chosen; otherwise the latest system becomes active.
    bool finish();

    // CANCEL: removes the systems this visit created (registry entry and files; a failure of
    // one step is logged and the next follows), then makes the system that was active at entry
    // active again, else the first registered one, else none. Answers where the page leads when
    // it cannot just be closed: the credits on a first run, else home.
    QCoro::Task<std::string> cancel();

    // The page went by another way than DONE or CANCEL (a screen opened over the route that
    // replaced it). In add-new mode the system set aside comes back: with something brought in,
    // its latest system is active, as DONE makes it; with nothing, the system active at entry
    // (else the first registered one). Does nothing once DONE or CANCEL ran, in first-run mode,
    // or before the preparation set anything aside.
    void leftWithoutAnswer();

private:
    void changed();
    void clearActive();

    state::Container& m_container;
    bool m_addNew;
    bool m_restoring = false;
    std::set<std::string> m_choices;
    std::optional<WillowAddress> m_last;
    std::set<WillowAddress> m_atEntry;
    std::optional<WillowAddress> m_activeAtEntry;
    std::set<WillowAddress> m_created;
    std::vector<std::string> m_sources;
    bool m_preparing = false;
    bool m_finishing = false;
    bool m_cancelling = false;
    std::function<void()> m_onChanged;
    // Follows the file import's in-flight flag.
    std::unique_ptr<state::Subscription> m_importWatch;
    std::unique_ptr<state::Subscription> m_syncWatch;
    // Expires with the flow: a task that resumes after the page went touches nothing.
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

// A creation error as the page shows it: the text as it is, unless it says the platform only
// stores anything over a secure connection, which browser builds meet; then the longer advice.
[[nodiscard]] std::string secureContextMessage(const std::string& error,
                                               std::optional<std::string> host = std::nullopt);

}  // namespace tambrel::onboarding
