/*
 * Decides whether an address should be shown the recovery nudge, and turns a captured exception
 * into display text. The nudge needs a DeviceOnly status and no dismissal or running snooze; after
 * that, either enough app sessions or an old enough credential is sufficient. Unavailable inputs
 * count against showing it: a failed status lookup gives false, and a missing session count gives
 * 0.
 */
#include "recovery/ui/recovery_status.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/shown_reason.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "recovery/recovery_nudge.h"
#include "systems/clock_provider.h"

namespace tambrel::recovery::ui {

namespace {

constexpr std::string_view kSessionCountKey = "app_session_count";

}  // namespace

const state::Provider<int64_t> appSessionCountProvider{
    "appSessionCountProvider", [](state::Ref& ref) -> int64_t {
        try {
            PreferenceStore* store = ref.watch(preferenceStoreProvider);
            if (!store) return 0;
            return store->getInt(std::string(kSessionCountKey)).value_or(0);
        } catch (const Error&) {
            // Only Error is absorbed here; other exception types still propagate.
            return 0;
        }
    }};

const state::ProviderFamily<bool, willow::WillowAddress> recoveryNudgeVisibleProvider{
    "recoveryNudgeVisibleProvider", [](state::Ref& ref, const willow::WillowAddress& address) {
        // A set that cannot be read at all (no keystore yet) leaves the status unknown.
        try {
            if (ref.watch(recoveryStatusProvider(address)) != RecoveryStatus::DeviceOnly) {
                return false;
            }
        } catch (const std::exception&) {
            return false;
        }
        const RecoveryNudgeState nudge = ref.watch(recoveryNudgeProvider(address));
        // Sampled once, so the snooze and age checks below compare against the same instant.
        const int64_t now = ref.read(systems::clockProvider)->nowMs();
        switch (nudge.kind) {
            case RecoveryNudgeState::Kind::Loading:
            case RecoveryNudgeState::Kind::Dismissed:
                return false;
            case RecoveryNudgeState::Kind::SnoozedUntil:
                // A snooze ends at its exact timestamp: until 1000, now 999 hides the nudge and
                // now 1000 lets it continue.
                if (nudge.snoozedUntilMs > now) return false;
                break;
            case RecoveryNudgeState::Kind::NeverDismissed:
                break;
        }
        // Strictly greater, so a count equal to the threshold still falls through to the age
        // check.
        if (ref.watch(appSessionCountProvider) > kRecoveryNudgeSessions) return true;
        // Known to be device-only, so the set has loaded.
        const auto set = ref.watch(keys::credentialSetProvider(address));
        if (!set.hasData() || !set.value()) return false;
        // Finds the earliest enrolment: times 500 then 300 leave 300. With no credentials it stays
        // empty and the result is false.
        std::optional<int64_t> first;
        for (const keys::Credential& c : set.value()->credentials) {
            if (!first || c.enrolledAt < *first) first = c.enrolledAt;
        }
        return first && now - *first >= kRecoveryNudgeAgeMs;
    }};

// The pointer must be non-null, as std::rethrow_exception requires. Rethrowing recovers the
// concrete type so that a handler can pick the wording.
std::string failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const keys::detail::NamedKeysError& e) {
        return e.message();
    } catch (const Error& e) {
        return shownReason(e).toStdString();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace tambrel::recovery::ui
