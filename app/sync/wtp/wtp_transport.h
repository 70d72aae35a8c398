#pragma once

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <variant>

#include "base/bytes.h"

namespace tambrel::sync::wtp {

// Receives what a transport brings in: whole WTP messages in arrival order, then at most one
// end, either an error or a plain end.
class WtpTransportListener {
public:
    virtual ~WtpTransportListener() = default;
    virtual void onTransportMessage(base::Bytes message) = 0;
    virtual void onTransportError(std::exception_ptr error) = 0;
    virtual void onTransportDone() = 0;
};

// The single incoming stream of a transport. What arrives before anyone listens is kept and
// handed over, in order, when a listener subscribes; after the end nothing more is delivered.
// Delivery runs inside add()/fail()/end() (or listen()), on the caller's turn of the event
// loop. The listener must stay alive until it is cancelled. UI thread only.
class WtpIncomingStream {
public:
    void add(base::Bytes message);
    void fail(std::exception_ptr error);
    void end();

    // Requires: no listener yet.
    void listen(WtpTransportListener* listener);
    void cancel() { m_listener = nullptr; }
    [[nodiscard]] bool ended() const { return m_ended; }

private:
    struct Done {};
    using Event = std::variant<base::Bytes, std::exception_ptr, Done>;
    void deliver(Event event);

    WtpTransportListener* m_listener = nullptr;
    std::deque<Event> m_buffered;
    bool m_ended = false;
};

// Carries whole WTP messages between a session and a server (see WtpHttpTransport and
// WtpWebSocketTransport). Owned by its session through a shared pointer, which the transport's
// own running coroutines also hold. UI thread only.
class WtpTransport {
public:
    enum class Kind { Http, WebSocket };

    virtual ~WtpTransport() = default;
    [[nodiscard]] virtual Kind kind() const = 0;
    [[nodiscard]] virtual WtpIncomingStream& incoming() = 0;
    // Completes when the message has been handed over (for HTTP: once its answer has been
    // processed).
    [[nodiscard]] virtual QCoro::Task<void> send(base::Bytes message) = 0;
    // Runs once; later calls do nothing.
    [[nodiscard]] virtual QCoro::Task<void> close() = 0;
};

}  // namespace tambrel::sync::wtp
