#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/errors.h"

class QTcpServer;

namespace tambrel {
class Clock;
}

namespace tambrel::companion_bot {

// A failure of the web sign-in component, with the platform's code ("CANCELED", "TIMEOUT",
// "BROWSER") and a message that holds no part of the redirect.
class WebAuthError : public PlatformCallError {
    TAMBREL_ERROR_CLASS(WebAuthError)
public:
    WebAuthError(std::string code, const std::string& message)
        : PlatformCallError(message), m_code(std::move(code)), m_message(message) {}
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_code;
    std::string m_message;
};

// Opens a URL in the system browser; false when none could be opened. The application hands Qt's
// URL opener in; tests follow the page themselves.
using BrowserOpener = std::function<bool(const std::string& url)>;

// The loopback end of a sign-in redirect: a listening socket on 127.0.0.1, bound on a port the
// system chose and kept open until the redirect arrived or the listener is closed, so no other
// program can take the port in between. The first GET of `path` is answered with a page that
// closes itself and settles the wait with the full redirect URL; other requests get 404. UI
// thread only.
class LoopbackRedirectListener {
public:
    // Throws SocketError when no loopback port can be bound.
    explicit LoopbackRedirectListener(std::string path);
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    [[nodiscard]] uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string callbackBase() const;
    // The callback base + the path.
    [[nodiscard]] std::string redirectUri() const;
    [[nodiscard]] bool listening() const;

    // The callback base + the request target of the redirect (path and query).
    [[nodiscard]] QCoro::Task<std::string> waitForRedirect();
    // Ends the wait with WebAuthError "CANCELED" (the user gave up); the socket closes.
    void cancel();
    // Stops listening; a wait still running fails with "CANCELED".
    void close();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::string m_path;
    uint16_t m_port = 0;
};

// Opens `authorizeUrl` in the browser and waits for the redirect at `listener`, at most `limitMs`
// (WebAuthError "TIMEOUT"); a browser that cannot be opened fails with "BROWSER".
[[nodiscard]] QCoro::Task<std::string> runLoopbackWebAuth(std::string authorizeUrl,
                                                          LoopbackRedirectListener& listener,
                                                          BrowserOpener openBrowser, Clock& clock,
                                                          int64_t limitMs);

}  // namespace tambrel::companion_bot
