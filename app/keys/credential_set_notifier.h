#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "core/clock.h"
#include "keys/credential.h"
#include "keys/credential_vault.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

// One system's credential set as screens and services see it: loaded from the vault on first
// use, changed only through addCredential and removeAt, each change written to the vault before
// it becomes the value. The value is none while loading and for a system without a set.
//
// Holds references to the vault and clock, which outlive it. UI thread only; callers await each
// change before the next.
class CredentialSetNotifier {
public:
    CredentialSetNotifier(CredentialVault& vault, willow::WillowAddress address,
                          Clock& clock = systemClock());

    [[nodiscard]] const std::optional<CredentialSet>& value() const { return m_value; }
    [[nodiscard]] bool isLoaded() const { return m_loaded; }

    // Reads the set from the vault (once; later calls keep the value).
    QCoro::Task<void> load();

    // The current set, or a new single-credential set when there is none, with `credential`
    // added by CredentialSet::withCredential; written, then made the value.
    QCoro::Task<void> addCredential(Credential credential, bool makePrimary);

    // Removes the credential at `index` (nothing for none or an index outside the list). A
    // removed primary passes to the first remaining credential. With credentials left the set
    // is written; with none left the vault file is deleted and the value becomes none.
    QCoro::Task<void> removeAt(size_t index);

    // Called after every change of the value.
    void setListener(std::function<void()> listener) { m_listener = std::move(listener); }

private:
    [[nodiscard]] int64_t nowMs() const { return m_clock.nowMicros() / 1000; }
    void changed();

    CredentialVault& m_vault;
    willow::WillowAddress m_address;
    Clock& m_clock;
    std::optional<CredentialSet> m_value;
    bool m_loaded = false;
    std::function<void()> m_listener;
};

}  // namespace tambrel::keys
