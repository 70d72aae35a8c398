#pragma once

// What the wearable asks of the application, as four request streams the root view listens to:
// switch the front, switch the active system, record seen bases, rebuild the directory. Switch
// requests are held back until watch publishing is known to be on and the stream has a
// listener, and are then delivered in arrival order in a later turn of the event loop;
// switching publishing off drops the held ones.
//
// setWatchPublishing switches the delivery on or off with a publishing stamp that only grows
// within a container. One WatchRequests per container (watchRequestsProvider). UI thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"

namespace tambrel::sharing {

struct WatchSwitchRequest {
    std::vector<std::string> memberIds;
    int64_t timeMs = 0;
    std::string eventId;                       // handed on to the front service unchanged
    std::vector<std::string> upstreamTargets;  // handed on to the front service unchanged
    int protocolVersion = 0;
    std::string idNamespace;
    std::optional<std::string> systemAddress;  // an address text key
    std::optional<int64_t> requestId;
};

struct WatchSystemSwitchRequest {
    std::string address;
    std::optional<int64_t> requestId;
};

struct WatchSeenBasesRequest {
    std::vector<std::string> ids;
    std::optional<int64_t> requestId;
};

struct WatchDirectoryRequest {
    std::optional<int64_t> requestId;
};

// The ids name graph nodes: protocol version 5 or later with the namespace "tambrel.graph".
[[nodiscard]] bool watchIdsAreGraphIds(const WatchSwitchRequest& request);

// A listener registration; dropped when destroyed. May outlive its stream.
class WatchListening {
public:
    WatchListening() = default;
    explicit WatchListening(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    WatchListening(WatchListening&& other) noexcept : m_cancel(std::move(other.m_cancel)) {
        other.m_cancel = nullptr;
    }
    WatchListening& operator=(WatchListening&& other) noexcept;
    WatchListening(const WatchListening&) = delete;
    WatchListening& operator=(const WatchListening&) = delete;
    ~WatchListening() { cancel(); }
    void cancel();

private:
    std::function<void()> m_cancel;
};

// Any number of listeners, called in registration order with each request.
template <typename T>
class WatchRequestStream {
public:
    WatchRequestStream() : m_listeners(std::make_shared<Listeners>()) {}

    [[nodiscard]] WatchListening listen(std::function<void(const T&)> listener) {
        const uint64_t id = m_listeners->next++;
        m_listeners->byId.emplace(id, std::move(listener));
        std::weak_ptr<Listeners> weak = m_listeners;
        return WatchListening([weak, id] {
            if (auto l = weak.lock()) l->byId.erase(id);
        });
    }
    void post(const T& request) {
        const auto copy = m_listeners->byId;
        for (const auto& [id, listener] : copy) listener(request);
    }
    [[nodiscard]] bool hasListener() const { return !m_listeners->byId.empty(); }

private:
    struct Listeners {
        uint64_t next = 1;
        std::map<uint64_t, std::function<void(const T&)>> byId;
    };
    std::shared_ptr<Listeners> m_listeners;
};

class WatchRequests : public std::enable_shared_from_this<WatchRequests> {
public:
    // The switch stream: a new listener also delivers what is held back (when allowed).
    [[nodiscard]] WatchListening listenSwitches(std::function<void(const WatchSwitchRequest&)> l);
    // Holds the request back until delivery is allowed, then delivers it (flush).
    void postSwitch(WatchSwitchRequest request);
    [[nodiscard]] size_t pendingSwitches() const { return m_pending.size(); }

    WatchRequestStream<WatchSystemSwitchRequest> systemSwitches;
    WatchRequestStream<WatchSeenBasesRequest> seenBases;
    WatchRequestStream<WatchDirectoryRequest> directoryRebuilds;

    // Delivers the held-back switches in a later turn of the event loop, in their order, when
    // publishing is known and on and the switch stream has a listener; else does nothing.
    void flushPendingWatchSwitches();

    // The delivery state, as setWatchPublishing leaves it.
    [[nodiscard]] bool publishingKnown() const { return m_known; }
    [[nodiscard]] bool publishing() const { return m_on; }
    [[nodiscard]] int64_t lastStamp() const { return m_lastStamp; }

    // Records the flag and gives the publishing stamp: `nowMs`, or one above the last stamp when
    // that is not below it. On flushes the held switches; off drops them.
    int64_t setPublishing(bool on, int64_t nowMs);

private:
    WatchRequestStream<WatchSwitchRequest> m_switches;
    std::vector<WatchSwitchRequest> m_pending;
    bool m_known = false;
    bool m_on = false;
    int64_t m_lastStamp = 0;
};

// The container's requests, made on first use.
extern const state::Provider<std::shared_ptr<WatchRequests>> watchRequestsProvider;

// Switches the delivery of the wearable's events on or off in `container` (stamped with its
// clock) and tells the wearable's platform. Start-up and the wearable's background run call it
// with true.
void setWatchPublishing(state::Container& container, bool on);

}  // namespace tambrel::sharing
