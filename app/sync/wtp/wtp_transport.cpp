/*
 * Routes one stream of events to a listener: add(), fail() and end() all pass through deliver(),
 * which buffers until listen() has set one. The first fail() or end() sets m_ended, and later
 * calls return early.
 */
#include "sync/wtp/wtp_transport.h"

namespace tambrel::sync::wtp {

void WtpIncomingStream::add(base::Bytes message) {
    if (m_ended) return;
    deliver(std::move(message));
}

void WtpIncomingStream::fail(std::exception_ptr error) {
    if (m_ended) return;
    m_ended = true;
    deliver(std::move(error));
}

void WtpIncomingStream::end() {
    if (m_ended) return;
    // Set before delivery, so a callback that calls end() or fail() again has no effect.
    m_ended = true;
    deliver(Done{});
}

void WtpIncomingStream::listen(WtpTransportListener* listener) {
    m_listener = listener;
    // The listener is tested on each pass because a callback may cancel() midway; the remaining
    // events then stay buffered.
    while (m_listener && !m_buffered.empty()) {
        Event event = std::move(m_buffered.front());
        m_buffered.pop_front();
        deliver(std::move(event));
    }
}

void WtpIncomingStream::deliver(Event event) {
    if (!m_listener) {
        m_buffered.push_back(std::move(event));
        return;
    }
    if (auto* message = std::get_if<base::Bytes>(&event)) {
        m_listener->onTransportMessage(std::move(*message));
    } else if (auto* error = std::get_if<std::exception_ptr>(&event)) {
        m_listener->onTransportError(*error);
    } else {
        m_listener->onTransportDone();
    }
}

}  // namespace tambrel::sync::wtp
