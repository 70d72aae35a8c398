/*
 * Holds the nudge state of one system in memory and mirrors the user's decisions into two
 * preference keys. build fetches the store and the clock, starts load and returns Loading at once;
 * load later turns the stored values into a state. dismiss and snooze set the state first and
 * write afterwards.
 */
#include "recovery/recovery_nudge.h"

#include <optional>

#include "core/async/next_turn.h"
#include "core/clock.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "systems/clock_provider.h"

namespace tambrel::recovery {

namespace {

// A value of another type than the key's is treated as never written.
template <typename Get>
auto readOrNone(Get get) -> decltype(get()) {
    // Only PreferenceTypeError becomes none; other exceptions pass on to load. The callable must
    // return an optional, since nullopt has to convert to its result type.
    try {
        return get();
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string recoveryNudgeDismissedKey(const willow::WillowAddress& address) {
    return kRecoveryNudgeDismissedPrefix + address.key();
}

std::string recoveryNudgeSnoozeKey(const willow::WillowAddress& address) {
    return kRecoveryNudgeSnoozePrefix + address.key();
}

RecoveryNudgeNotifier::RecoveryNudgeNotifier(willow::WillowAddress address) : m_address(address) {}

RecoveryNudgeState RecoveryNudgeNotifier::build(state::Ref& ref) {
    // Set before load is called: a QCoro task starts at once, so load copies m_store during that
    // call, before its first wait.
    m_store = ref.read(preferenceStoreProvider);
    m_clock = ref.read(systems::clockProvider);
    (void)load();
    return RecoveryNudgeState::loading();
}

QCoro::Task<void> RecoveryNudgeNotifier::load() {
    // Liveness, store and address are copied into the coroutine's frame before the wait, because
    // the notifier may be gone when it resumes.
    const state::Liveness alive = liveness();
    PreferenceStore* store = m_store;
    const willow::WillowAddress address = m_address;
    // The state cannot change while the build that started this load still runs.
    co_await NextTurn{};
    // The liveness test comes first, as state() must not be reached on a destroyed notifier.
    if (!alive || state().kind != RecoveryNudgeState::Kind::Loading) co_return;
    const std::optional<bool> dismissed =
        readOrNone([&] { return store->getBool(recoveryNudgeDismissedKey(address)); });
    const std::optional<int64_t> snoozedUntil =
        readOrNone([&] { return store->getInt(recoveryNudgeSnoozeKey(address)); });
    if (dismissed.value_or(false)) {
        setState(RecoveryNudgeState::dismissed());
    } else if (!snoozedUntil) {
        setState(RecoveryNudgeState::neverDismissed());
    } else {
        // The time is not compared with the clock, so one already past still gives SnoozedUntil;
        // expiry is left to the reader of the state.
        setState(RecoveryNudgeState::snoozedUntil(*snoozedUntil));
    }
}

QCoro::Task<bool> RecoveryNudgeNotifier::dismiss() {
    if (state().kind == RecoveryNudgeState::Kind::Dismissed) co_return true;
    setState(RecoveryNudgeState::dismissed());
    // The store outlives the notifier, which may be gone once the write completes.
    QCoro::Task<bool> writing = m_store->setBool(recoveryNudgeDismissedKey(m_address), true);
    co_return co_await std::move(writing);
}

QCoro::Task<bool> RecoveryNudgeNotifier::snooze() {
    if (state().kind == RecoveryNudgeState::Kind::Dismissed) co_return true;
    // Computed once, so that state and store hold the same time: at 1'000 ms both get
    // 2'592'001'000, which needs 64 bits.
    const int64_t until = m_clock->nowMs() + kRecoveryNudgeSnoozeMs;
    setState(RecoveryNudgeState::snoozedUntil(until));
    QCoro::Task<bool> writing = m_store->setInt(recoveryNudgeSnoozeKey(m_address), until);
    co_return co_await std::move(writing);
}

const state::NotifierProviderFamily<RecoveryNudgeNotifier, willow::WillowAddress>
    recoveryNudgeProvider{"recoveryNudgeProvider", [](const willow::WillowAddress& address) {
                              return std::make_unique<RecoveryNudgeNotifier>(address);
                          }};

}  // namespace tambrel::recovery
