#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tambrel::shell {

// The process's source of app links: the link this start was given and every link a later start
// hands over. Links that arrive before anyone listens are kept, in order, and handed to the
// first listener when it subscribes; after that each link goes straight to it. At most
// kMaxPending links are kept (a burst of starts cannot grow the queue without bound; the oldest
// go first).
//
// UI thread only.
class AppLinkSource {
public:
    static constexpr size_t kMaxPending = 16;

    void deliver(std::string link);
    // Replaces any earlier listener; pending links are handed over at once.
    void subscribe(std::function<void(const std::string&)> listener);
    void unsubscribe() { m_listener = nullptr; }

    [[nodiscard]] size_t pending() const { return m_pending.size(); }

private:
    std::vector<std::string> m_pending;
    std::function<void(const std::string&)> m_listener;
};

}  // namespace tambrel::shell
