/*
 * Holds the id list as notifier state: build reads it from the preferences, and add and remove
 * edit a copy and hand it to save. Because save publishes last, isOnOnlineAccount sees a change
 * only once the attempt to store it has ended.
 */
#include "online/online_account_systems.h"

#include <algorithm>
#include <utility>

#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"

namespace tambrel::online {

std::vector<std::string> OnlineAccountSystems::build(state::Ref& ref) {
    m_preferences = ref.read(preferenceStoreProvider);
    if (m_preferences == nullptr) return {};
    try {
        return m_preferences->getStringList(kOnlineAccountSystemsKey)
            .value_or(std::vector<std::string>{});
    } catch (...) {
        // A value of another type: nothing listed.
        return {};
    }
}

QCoro::Task<void> OnlineAccountSystems::add(std::string id) {
    if (id.empty()) co_return;
    std::vector<std::string> next = state();
    if (std::find(next.begin(), next.end(), id) != next.end()) co_return;
    next.push_back(std::move(id));
    co_await save(std::move(next));
}

QCoro::Task<void> OnlineAccountSystems::remove(std::vector<std::string> ids) {
    std::vector<std::string> next = state();
    std::erase_if(next, [&ids](const std::string& id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    });
    // None of the ids was listed, so nothing is written and no listener is told.
    if (next == state()) co_return;
    co_await save(std::move(next));
}

QCoro::Task<void> OnlineAccountSystems::save(std::vector<std::string> next) {
    // Taken before the await: the notifier may be gone when the write ends, and setState must not
    // run then.
    const state::Liveness alive = liveness();
    if (m_preferences != nullptr) {
        auto storing = m_preferences->setStringList(kOnlineAccountSystemsKey, next);
        if (!co_await std::move(storing)) {
            log("OnlineAccountSystems", "the account's systems were changed but not stored");
        }
    }
    // Reached also when storing failed or there are no preferences; the new list then holds only
    // until build reads the preferences again.
    if (alive) setState(std::move(next));
}

const state::NotifierProvider<OnlineAccountSystems> onlineAccountSystemsProvider{
    "onlineAccountSystemsProvider"};

bool isOnOnlineAccount(state::Container& container, const std::string& namespaceHex) {
    if (namespaceHex.empty()) return false;
    const std::vector<std::string>& ids = container.read(onlineAccountSystemsProvider);
    return std::find(ids.begin(), ids.end(), namespaceHex) != ids.end();
}

}  // namespace tambrel::online
