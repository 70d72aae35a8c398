/*
 * Passes links to the listener, or queues them until there is one.
 */
#include "shell/app_link_source.h"

namespace tambrel::shell {

void AppLinkSource::deliver(std::string link) {
    if (m_listener) {
        m_listener(link);
        return;
    }
    if (m_pending.size() == kMaxPending) m_pending.erase(m_pending.begin());
    m_pending.push_back(std::move(link));
}

void AppLinkSource::subscribe(std::function<void(const std::string&)> listener) {
    m_listener = std::move(listener);
    // Taken out before the calls, so subscribing again from inside the listener repeats no link.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& link : pending) {
        if (m_listener) m_listener(link);
    }
}

}  // namespace tambrel::shell
