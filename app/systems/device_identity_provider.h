#pragma once

#include <memory>

#include "core/state/state_container.h"
#include "graph/device_id.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::systems {

// The device id's place in the preferences file. Without preferences (null) nothing is stored:
// reads find no id and writes fail with StateError. A write the file refuses fails with
// FileSystemError. `preferences` must outlive this store.
class PreferenceDeviceIdStore final : public graph::DeviceIdStore {
public:
    explicit PreferenceDeviceIdStore(PreferenceStore* preferences) : m_preferences(preferences) {}

    QCoro::Task<std::optional<std::string>> readDeviceId() override;
    QCoro::Task<void> writeDeviceId(std::string id) override;

private:
    PreferenceStore* m_preferences;
};

// The device id of this installation, kept in the preferences under "tambrel_device_id"
// (created on first use). The field atoms of hand edits are stamped with it. In a container
// without open preferences the id cannot be kept: every use then reads as "unknown".
[[nodiscard]] std::shared_ptr<graph::DeviceIdentity> buildDeviceIdentity(state::Ref& ref);
extern const state::Provider<std::shared_ptr<graph::DeviceIdentity>> deviceIdentityProvider;

}  // namespace tambrel::systems
