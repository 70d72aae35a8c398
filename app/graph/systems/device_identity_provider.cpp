#include "graph/systems/device_identity_provider.h"

#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"

namespace tambrel::systems {

namespace {

// The device id's place in the preferences file; none when the container has no preferences.
class PreferenceDeviceIdStore final : public graph::DeviceIdStore {
public:
    explicit PreferenceDeviceIdStore(PreferenceStore* preferences) : m_preferences(preferences) {}

    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        if (m_preferences == nullptr) co_return std::nullopt;
        co_return m_preferences->getString(graph::kDeviceIdPreferenceKey);
    }
    QCoro::Task<void> writeDeviceId(std::string id) override {
        if (m_preferences == nullptr) {
            throw StateError(QStringLiteral("the preferences are not open"));
        }
        const bool written =
            co_await m_preferences->setString(graph::kDeviceIdPreferenceKey, std::move(id));
        if (!written) throw StateError(QStringLiteral("the device id could not be stored"));
    }

private:
    PreferenceStore* m_preferences;
};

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

}  // namespace tambrel::systems
