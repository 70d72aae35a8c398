#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/shared_result.h"
#include "core/json.h"
#include "services/discord/discord_ipc_frame.h"
#include "services/discord/discord_ipc_transport.h"
#include "services/discord/front_presence.h"

namespace tambrel {
class Clock;
}

namespace tambrel::services {

// The RPC conversation with the local Discord client over one connection: the handshake with
// the application id, the one command this application sends (SET_ACTIVITY) matched to its
// reply by nonce, pings answered, close frames obeyed. Nothing here retries or reconnects.
//
// Owned through a shared_ptr: its coroutines keep it alive while they wait. It owns the
// transport and closes it on close() and on destruction, which also fails every waiter.
// Requires: the clock outlives it. UI thread only.
class DiscordRpc : public std::enable_shared_from_this<DiscordRpc> {
public:
    enum class State { Idle, Handshaking, Ready, Closed };

    // How long the handshake and a command wait for Discord.
    static constexpr int64_t kReplyLimitMs = 10'000;
    static constexpr std::string_view kLogTag = "DiscordRpc";

    [[nodiscard]] static std::shared_ptr<DiscordRpc> create(
        std::unique_ptr<DiscordIpcTransport> transport, std::string applicationId,
        int64_t processId, Clock& clock);
    ~DiscordRpc();
    DiscordRpc(const DiscordRpc&) = delete;
    DiscordRpc& operator=(const DiscordRpc&) = delete;

    // READY's data object. Two calls before READY share one wait; each gives up on its own after
    // the reply limit ("handshake timed out"), leaving the state as it is.
    QCoro::Task<Json> handshake();
    // Completes when Discord has answered; none clears what Discord shows.
    QCoro::Task<void> setActivity(std::optional<DiscordActivity> activity);
    // Fails whatever waits with "client is closed" and closes the transport.
    void close();

    [[nodiscard]] State state() const { return m_state; }

private:
    using Waiter = std::shared_ptr<SharedResult<Json>>;

    DiscordRpc(std::unique_ptr<DiscordIpcTransport> transport, std::string applicationId,
               int64_t processId, Clock& clock);
    void send(DiscordIpcOp op, const Json& payload);
    void onData(const std::string& chunk);
    void onFrame(const DiscordIpcMessage& message);
    void failPending(const std::exception_ptr& error);

    std::unique_ptr<DiscordIpcTransport> m_transport;
    std::string m_applicationId;
    int64_t m_processId;
    Clock& m_clock;
    DiscordFrameDecoder m_decoder;
    std::map<std::string, Waiter> m_pending;
    State m_state = State::Idle;
    Waiter m_ready;       // while handshaking
    Json m_readyData;     // once ready
    uint64_t m_nextNonce = 0;
};

}  // namespace tambrel::services
