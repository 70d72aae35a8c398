#pragma once

// Whether the home deck may nudge the user to protect a system that lives only on this device:
// the user's "Not now" and "Never show again for this system" decisions, kept per system in the
// preferences file.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <string>

#include "core/state/state_container.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
class PreferenceStore;
}  // namespace tambrel

namespace tambrel::recovery {

// How long "Not now" keeps the nudge away: 30 days.
inline constexpr int64_t kRecoveryNudgeSnoozeMs = 2'592'000'000;

// The preference keys of one system: the prefix followed by the address's text key.
inline constexpr const char* kRecoveryNudgeDismissedPrefix = "recovery_nudge_dismissed_";
inline constexpr const char* kRecoveryNudgeSnoozePrefix = "recovery_nudge_snooze_until_";

[[nodiscard]] std::string recoveryNudgeDismissedKey(const willow::WillowAddress& address);
[[nodiscard]] std::string recoveryNudgeSnoozeKey(const willow::WillowAddress& address);

struct RecoveryNudgeState {
    enum class Kind {
        Loading,         // the preferences have not been read yet
        NeverDismissed,  // no stored decision: the nudge may show
        SnoozedUntil,    // put off until `snoozedUntilMs` (epoch ms)
        Dismissed,       // never again for this system
    };
    Kind kind = Kind::Loading;
    int64_t snoozedUntilMs = 0;  // only for SnoozedUntil

    static RecoveryNudgeState loading() { return {}; }
    static RecoveryNudgeState neverDismissed() { return {Kind::NeverDismissed, 0}; }
    static RecoveryNudgeState snoozedUntil(int64_t ms) { return {Kind::SnoozedUntil, ms}; }
    static RecoveryNudgeState dismissed() { return {Kind::Dismissed, 0}; }

    bool operator==(const RecoveryNudgeState&) const = default;
};

// One system's nudge state: the notifier of recoveryNudgeProvider(address). It starts as
// loading and reads both keys on the next turn; an action taken before that read wins over it.
// The actions change the state at once and then store the decision. A stored snooze time is
// never removed, and the dismissed flag wins when both are stored.
//
// Reads the preferences and the clock through preferenceStoreProvider and
// systems::clockProvider; both outlive the container. UI thread only.
class RecoveryNudgeNotifier : public state::Notifier<RecoveryNudgeState> {
public:
    explicit RecoveryNudgeNotifier(willow::WillowAddress address);

    [[nodiscard]] const willow::WillowAddress& address() const { return m_address; }

    // Reads both keys and sets the state, unless it is no longer loading by then. A stored value
    // of another type counts as absent.
    QCoro::Task<void> load();
    // "Never show again for this system": dismissed at once, then the flag is stored. Nothing
    // when already dismissed. Answers whether the preferences took the change (true when there
    // was nothing to store).
    QCoro::Task<bool> dismiss();
    // "Not now": snoozed until now + 30 days at once, then the time is stored. Nothing when
    // dismissed. Answers as dismiss does.
    QCoro::Task<bool> snooze();

protected:
    RecoveryNudgeState build(state::Ref& ref) override;

private:
    willow::WillowAddress m_address;
    PreferenceStore* m_store = nullptr;
    Clock* m_clock = nullptr;
};

extern const state::NotifierProviderFamily<RecoveryNudgeNotifier, willow::WillowAddress>
    recoveryNudgeProvider;

}  // namespace tambrel::recovery
