#include "systems/device_identity_provider.h"

#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"

namespace tambrel::systems {

QCoro::Task<std::optional<std::string>> PreferenceDeviceIdStore::readDeviceId() {
    if (m_preferences == nullptr) co_return std::nullopt;
    co_return m_preferences->getString(graph::kDeviceIdPreferenceKey);
}

QCoro::Task<void> PreferenceDeviceIdStore::writeDeviceId(std::string id) {
    if (m_preferences == nullptr) throw StateError(QStringLiteral("the preferences are not open"));
    // Held in a local before it is awaited: g++ 12 may end temporaries inside co_await early.
    QCoro::Task<bool> write =
        m_preferences->setString(graph::kDeviceIdPreferenceKey, std::move(id));
    const bool stored = co_await std::move(write);
    if (!stored) {
        // The cause goes with the error, so the start-failure screen says what to fix.
        std::string cause;
        if (m_preferences->isReadOnly()) {
            cause = "the preferences file could not be read, and is not written over";
        } else {
            cause = m_preferences->lastSaveFailure().value_or("the preferences were not saved");
        }
        throw FileSystemError(
            QStringLiteral("the device id could not be stored: ") + QString::fromStdString(cause),
            m_preferences->path());
    }
}

namespace {

// The identity together with the store it reads from, in one allocation the provider keeps.
struct KeptIdentity {
    explicit KeptIdentity(PreferenceStore* preferences) : store(preferences), identity(store) {}
    PreferenceDeviceIdStore store;
    graph::DeviceIdentity identity;
};

}  // namespace

std::shared_ptr<graph::DeviceIdentity> buildDeviceIdentity(state::Ref& ref) {
    PreferenceStore* preferences = nullptr;
    try {
        preferences = ref.read(preferenceStoreProvider);
    } catch (const StateError&) {
        // No preferences in this container: the id cannot be kept.
    }
    auto kept = std::make_shared<KeptIdentity>(preferences);
    return std::shared_ptr<graph::DeviceIdentity>(kept, &kept->identity);
}

const state::Provider<std::shared_ptr<graph::DeviceIdentity>> deviceIdentityProvider{
    "deviceIdentityProvider", buildDeviceIdentity};

}  // namespace tambrel::systems
