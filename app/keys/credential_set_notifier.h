#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "core/async/serial_queue.h"
#include "core/async/shared_result.h"
#include "core/state/state_container.h"
#include "keys/credential.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

struct CredentialVaultContext;

// One system's credential set as screens and services see it: the notifier of
// credentialSetProvider(address). Its state is loading until the vault file has been read, then
// the set, or none for a system without one; a file that exists but cannot be read at all is the
// state's error. Changes go only through addCredential and removeAt: each is written to the
// vault before it becomes the state, and changes run one after another in call order.
//
// The vault comes from credentialVaultContextProvider. A change waits for the load first, so a
// set that is still being read is never replaced by a fresh one; when the load failed, the
// change fails with the same error and nothing is written. UI thread only.
class CredentialSetNotifier
    : public state::Notifier<state::AsyncValue<std::optional<CredentialSet>>> {
public:
    using Value = state::AsyncValue<std::optional<CredentialSet>>;

    explicit CredentialSetNotifier(willow::WillowAddress address);
    ~CredentialSetNotifier() override;

    [[nodiscard]] const willow::WillowAddress& address() const { return m_address; }

    // The set once the current load has ended (none for a system without one); rethrows the
    // load's failure.
    [[nodiscard]] QCoro::Task<std::optional<CredentialSet>> current();

    // The current set, or a new single-credential set when there is none, with `credential`
    // added by CredentialSet::withCredential; written, then made the state.
    QCoro::Task<void> addCredential(Credential credential, bool makePrimary);

    // Removes the credential at `index` (nothing for none or an index outside the list). A
    // removed primary passes to the first remaining credential. With credentials left the set
    // is written; with none left the vault file is deleted and the state becomes none.
    QCoro::Task<void> removeAt(size_t index);

protected:
    Value build(state::Ref& ref) override;

private:
    struct Load;
    QCoro::Task<void> runLoad(std::shared_ptr<Load> load);
    QCoro::Task<void> runAdd(Credential* credential, bool makePrimary);
    QCoro::Task<void> runRemove(size_t index);
    void publish(std::optional<CredentialSet> set);

    willow::WillowAddress m_address;
    std::shared_ptr<CredentialVaultContext> m_context;
    std::shared_ptr<Load> m_load;
    std::shared_ptr<SerialQueue> m_changes = std::make_shared<SerialQueue>();
    // Expires with the notifier, so a write that ends after disposal touches nothing.
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

}  // namespace tambrel::keys
