#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "core/state/state_container.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::online {

inline constexpr const char* kOnlineAccountSystemsKey = "online_account_system_ids";

// The systems kept on the Tambrel Online account, as this device knows them: the namespace ids
// (lower-case hex) of the systems whose backup to the service succeeded here, in the order they
// were first backed up. The online page lists them ("YOUR SYSTEMS"); one no longer on this
// device can be taken off the list. Loaded once from the container's preferences; each change
// is stored before it is published. UI thread only.
class OnlineAccountSystems : public state::Notifier<std::vector<std::string>> {
public:
    // Appends the id unless it is listed (an empty id changes nothing).
    QCoro::Task<void> add(std::string id);
    // Takes every given id off the list.
    QCoro::Task<void> remove(std::vector<std::string> ids);

protected:
    std::vector<std::string> build(state::Ref& ref) override;

private:
    QCoro::Task<void> save(std::vector<std::string> next);

    PreferenceStore* m_preferences = nullptr;
};

extern const state::NotifierProvider<OnlineAccountSystems> onlineAccountSystemsProvider;

// Whether the system (its namespace id in lower-case hex) is on the Tambrel Online account as
// this device knows it. Public links are kept by the account, so they are offered only then.
[[nodiscard]] bool isOnOnlineAccount(state::Container& container, const std::string& namespaceHex);

}  // namespace tambrel::online
