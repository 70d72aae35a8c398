#pragma once

#include <memory>

#include "core/state/state_container.h"
#include "keys/envelope_cloud_vault.h"

namespace tambrel::recovery {

// One vault client for one operation, made by envelopeCloudVaultFactoryProvider and closed when
// the operation ends however it ends (a failed put or fetch included). The container must
// outlive the session. UI thread only.
class VaultSession {
public:
    explicit VaultSession(state::Container& container)
        : m_vault(container.read(keys::envelopeCloudVaultFactoryProvider)()) {}
    ~VaultSession() {
        if (m_vault) m_vault->close();
    }
    VaultSession(const VaultSession&) = delete;
    VaultSession& operator=(const VaultSession&) = delete;

    keys::EnvelopeCloudVault* operator->() const { return m_vault.get(); }

private:
    std::unique_ptr<keys::EnvelopeCloudVault> m_vault;
};

}  // namespace tambrel::recovery
