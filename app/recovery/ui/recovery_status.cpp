#include "recovery/ui/recovery_status.h"

#include <set>

#include "core/clock.h"
#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "keys/byte_text.h"
#include "keys/envelope_object.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/recovery_kit.h"
#include "recovery/recovery_nudge.h"
#include "systems/clock_provider.h"

namespace tambrel::recovery::ui {

namespace {

constexpr std::string_view kSessionCountKey = "app_session_count";

std::string textAt(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    const auto it = map.find(key);
    return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<keys::Credential> recoveryCredentialsOf(const keys::CredentialSet& set) {
    std::vector<keys::Credential> out;
    for (const keys::Credential& c : set.credentials) {
        if (c.isRecoveryCredential()) out.push_back(c);
    }
    return out;
}

RecoveryStatus recoveryStatusOf(const std::optional<keys::CredentialSet>& set) {
    std::set<std::string> routes;
    if (set) {
        for (const keys::Credential& c : recoveryCredentialsOf(*set)) routes.insert(c.routeId);
    }
    if (routes.empty()) return RecoveryStatus::DeviceOnly;
    if (routes.size() == 1 && *routes.begin() == keys::kRouteLoginPassword) {
        return RecoveryStatus::PasswordOnly;
    }
    return RecoveryStatus::Recoverable;
}

const state::ProviderFamily<std::optional<RecoveryStatus>, willow::WillowAddress>
    recoveryStatusProvider{
        "recoveryStatusProvider",
        [](state::Ref& ref, const willow::WillowAddress& address) -> std::optional<RecoveryStatus> {
            // A set that cannot be read at all (no keystore yet) counts as one that failed.
            try {
                const auto value = ref.watch(keys::credentialSetProvider(address));
                if (!value.hasData()) return std::nullopt;
                return recoveryStatusOf(value.value());
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }};

const state::Provider<int64_t> appSessionCountProvider{
    "appSessionCountProvider", [](state::Ref& ref) -> int64_t {
        try {
            PreferenceStore* store = ref.watch(preferenceStoreProvider);
            if (!store) return 0;
            return store->getInt(std::string(kSessionCountKey)).value_or(0);
        } catch (const Error&) {
            return 0;
        }
    }};

const state::ProviderFamily<bool, willow::WillowAddress> recoveryNudgeVisibleProvider{
    "recoveryNudgeVisibleProvider", [](state::Ref& ref, const willow::WillowAddress& address) {
        if (ref.watch(recoveryStatusProvider(address)) != RecoveryStatus::DeviceOnly) return false;
        const RecoveryNudgeState nudge = ref.watch(recoveryNudgeProvider(address));
        const int64_t now = ref.read(systems::clockProvider)->nowMs();
        switch (nudge.kind) {
            case RecoveryNudgeState::Kind::Loading:
            case RecoveryNudgeState::Kind::Dismissed:
                return false;
            case RecoveryNudgeState::Kind::SnoozedUntil:
                if (nudge.snoozedUntilMs > now) return false;
                break;
            case RecoveryNudgeState::Kind::NeverDismissed:
                break;
        }
        if (ref.watch(appSessionCountProvider) > kRecoveryNudgeSessions) return true;
        // Known to be device-only, so the set has loaded.
        const auto set = ref.watch(keys::credentialSetProvider(address));
        if (!set.hasData() || !set.value()) return false;
        std::optional<int64_t> first;
        for (const keys::Credential& c : set.value()->credentials) {
            if (!first || c.enrolledAt < *first) first = c.enrolledAt;
        }
        return first && now - *first >= kRecoveryNudgeAgeMs;
    }};

base::Bytes recoveryKitForCredential(const willow::WillowAddress& address,
                                     const keys::Credential& credential) {
    const std::string envelopeText = textAt(credential.secret, "rootSeedEnvelope");
    const std::string idText = textAt(credential.publicFields, "credentialIdB64Url");
    if (credential.routeId != keys::kRouteRecoveryPhrase || envelopeText.empty() ||
        idText.empty()) {
        throw FormatError("not a recovery-phrase credential");
    }
    const auto credentialId = keys::base64UrlDecode(idText);
    const auto envelope = keys::base64Decode(envelopeText);
    if (!credentialId || !envelope) throw FormatError("not a recovery-phrase credential");
    const keys::EnvelopeObject object{keys::EnvelopeRouteId::RecoveryCode, *credentialId,
                                      *envelope};
    return keys::encodeRecoveryKit(address.namespaceId, object);
}

std::string failureText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const keys::detail::NamedKeysError& e) {
        return e.message();
    } catch (const Error& e) {
        return e.reason().toStdString();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace tambrel::recovery::ui
