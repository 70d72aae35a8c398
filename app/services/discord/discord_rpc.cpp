#include "services/discord/discord_rpc.h"

#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"

namespace tambrel::services {

namespace {

QCoro::Task<Json> awaitWaiter(std::shared_ptr<SharedResult<Json>> waiter) {
    co_return co_await *waiter;
}

// Waits for `waiter` at most the reply limit; the wait gives up alone, the waiter stays.
QCoro::Task<Json> awaitReply(Clock& clock, std::shared_ptr<SharedResult<Json>> waiter,
                             std::string what) {
    try {
        auto limited = withTimeLimit<Json>(clock, DiscordRpc::kReplyLimitMs,
                                           awaitWaiter(std::move(waiter)), what);
        co_return co_await std::move(limited);
    } catch (const TimeoutError&) {
        throw DiscordRpcException(what + " timed out");
    }
}

}  // namespace

std::shared_ptr<DiscordRpc> DiscordRpc::create(std::unique_ptr<DiscordIpcTransport> transport,
                                               std::string applicationId, int64_t processId,
                                               Clock& clock) {
    std::shared_ptr<DiscordRpc> rpc(
        new DiscordRpc(std::move(transport), std::move(applicationId), processId, clock));
    // The listener holds the client weakly: the transport never keeps its owner alive.
    std::weak_ptr<DiscordRpc> weak = rpc;
    rpc->m_transport->listen(DiscordIpcTransport::Listener{
        [weak](const std::string& chunk) {
            if (const auto self = weak.lock()) self->onData(chunk);
        },
        [weak](std::exception_ptr error) {
            if (const auto self = weak.lock()) self->failPending(error);
        },
        [weak] {
            if (const auto self = weak.lock()) {
                self->failPending(std::make_exception_ptr(DiscordRpcException("connection closed")));
            }
        }});
    return rpc;
}

DiscordRpc::DiscordRpc(std::unique_ptr<DiscordIpcTransport> transport, std::string applicationId,
                       int64_t processId, Clock& clock)
    : m_transport(std::move(transport)),
      m_applicationId(std::move(applicationId)),
      m_processId(processId),
      m_clock(clock) {}

DiscordRpc::~DiscordRpc() { close(); }

void DiscordRpc::send(DiscordIpcOp op, const Json& payload) {
    if (m_state == State::Closed) throw DiscordRpcException("client is closed");
    m_transport->write(encodeDiscordFrame(op, payload));
}

QCoro::Task<Json> DiscordRpc::handshake() {
    const auto self = shared_from_this();
    switch (m_state) {
        case State::Closed:
            throw DiscordRpcException("client is closed");
        case State::Ready:
            co_return m_readyData;
        case State::Idle:
            m_ready = std::make_shared<SharedResult<Json>>();
            m_state = State::Handshaking;
            send(DiscordIpcOp::Handshake, Json{{"v", 1}, {"client_id", m_applicationId}});
            break;
        case State::Handshaking:
            break;
    }
    auto waiting = awaitReply(m_clock, m_ready, "handshake");
    co_return co_await std::move(waiting);
}

QCoro::Task<void> DiscordRpc::setActivity(std::optional<DiscordActivity> activity) {
    const auto self = shared_from_this();
    const std::string nonce = std::to_string(m_nextNonce++);
    auto waiter = std::make_shared<SharedResult<Json>>();
    m_pending[nonce] = waiter;
    std::exception_ptr failure;
    try {
        Json command = Json::object();
        command["cmd"] = "SET_ACTIVITY";
        command["nonce"] = nonce;
        command["args"] = Json{{"pid", m_processId},
                               {"activity", activity ? activity->toJson() : Json(nullptr)}};
        send(DiscordIpcOp::Frame, command);
        auto waiting = awaitReply(m_clock, waiter, "SET_ACTIVITY");
        // Held in a named local: GCC 12 destroys a discarded co_await result twice.
        const Json reply = co_await std::move(waiting);
        (void)reply;
    } catch (...) {
        failure = std::current_exception();
    }
    const auto it = m_pending.find(nonce);
    if (it != m_pending.end() && it->second == waiter) m_pending.erase(it);
    // Settles a waiter the time limit gave up on, so that nothing waits on it any more.
    (void)waiter->fail(std::make_exception_ptr(DiscordRpcException("SET_ACTIVITY ended")));
    if (failure) std::rethrow_exception(failure);
}

void DiscordRpc::close() {
    if (m_state == State::Closed) return;
    failPending(std::make_exception_ptr(DiscordRpcException("client is closed")));
    m_state = State::Closed;
    m_transport->unlisten();
    try {
        m_transport->close();
    } catch (const std::exception& e) {
        log(LogLevel::Warning, kLogTag, std::string("close failed: ") + e.what());
    }
}

void DiscordRpc::onData(const std::string& chunk) {
    std::vector<DiscordIpcMessage> messages;
    try {
        messages = m_decoder.feed(chunk);
    } catch (const DiscordIpcProtocolException& e) {
        log(LogLevel::Warning, kLogTag, e.what());
        failPending(std::make_exception_ptr(DiscordRpcException(e.message())));
        close();
        return;
    }
    // Keeps this client alive while its frames are handled (a close frame may drop the last
    // other reference to it).
    const auto self = shared_from_this();
    for (const DiscordIpcMessage& message : messages) {
        if (m_state == State::Closed) break;
        onFrame(message);
    }
}

void DiscordRpc::onFrame(const DiscordIpcMessage& message) {
    const Json& payload = message.payload;
    switch (message.op) {
        case DiscordIpcOp::Close: {
            std::optional<int64_t> code;
            if (payload.contains("code") && payload["code"].is_number_integer()) {
                code = payload["code"].get<int64_t>();
            }
            std::string text = "Discord closed the connection";
            if (payload.contains("message") && payload["message"].is_string()) {
                text = payload["message"].get<std::string>();
            }
            failPending(std::make_exception_ptr(DiscordRpcException(text, code)));
            close();
            return;
        }
        case DiscordIpcOp::Ping:
            send(DiscordIpcOp::Pong, payload);
            return;
        case DiscordIpcOp::Handshake:
        case DiscordIpcOp::Pong:
            return;
        case DiscordIpcOp::Frame:
            break;
    }
    std::optional<std::string> evt;
    if (payload.contains("evt") && payload["evt"].is_string()) evt = payload["evt"].get<std::string>();
    Json data = Json::object();
    if (payload.contains("data") && payload["data"].is_object()) data = payload["data"];
    if (evt == "READY") {
        if (m_state != State::Handshaking) return;
        m_state = State::Ready;
        m_readyData = data;
        auto ready = std::exchange(m_ready, nullptr);
        (void)ready->resolve(data);
        return;
    }
    if (!payload.contains("nonce") || !payload["nonce"].is_string()) return;
    const auto it = m_pending.find(payload["nonce"].get<std::string>());
    if (it == m_pending.end() || it->second->settled()) return;
    if (evt == "ERROR") {
        std::string text = "Discord rejected the command";
        if (data.contains("message") && data["message"].is_string()) {
            text = data["message"].get<std::string>();
        }
        std::optional<int64_t> code;
        if (data.contains("code") && data["code"].is_number_integer()) {
            code = data["code"].get<int64_t>();
        }
        (void)it->second->fail(std::make_exception_ptr(DiscordRpcException(text, code)));
        return;
    }
    (void)it->second->resolve(data);
}

void DiscordRpc::failPending(const std::exception_ptr& error) {
    if (m_state == State::Handshaking && m_ready) (void)m_ready->fail(error);
    auto pending = std::exchange(m_pending, {});
    for (auto& [nonce, waiter] : pending) (void)waiter->fail(error);
}

}  // namespace tambrel::services
