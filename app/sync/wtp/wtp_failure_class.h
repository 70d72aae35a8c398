#pragma once

#include <QtNetwork/QAbstractSocket>
#include <QtNetwork/QNetworkReply>
#include <string_view>

// How the HTTP client's and the WebSocket's own error codes count for the retry rule of WTP over
// HTTP: a timeout and a connection failure reported by the client are retried like a 408, 425,
// 429 or 5xx answer; everything else (TLS, a broken exchange, a refused operation) is passed on
// at once. Kept as explicit tables so that a new Qt code lands in Other until someone decides.

namespace tambrel::sync::wtp {

enum class WtpFailureClass {
    Timeout,            // the attempt ran out of time: retried
    ConnectionFailure,  // the client could not reach the server or lost it: retried
    Other,              // passed on without a retry
};

[[nodiscard]] WtpFailureClass classifyNetworkError(QNetworkReply::NetworkError error);
[[nodiscard]] WtpFailureClass classifySocketError(QAbstractSocket::SocketError error);

// Whether an HTTP answer with this status is retried (408, 425, 429, 500 and above but 501).
[[nodiscard]] bool isRetryableStatus(int status);

// Throws the exception of the class for `what` ("POST http://host/wtp?token=<redacted>:
// connection refused"): TimeoutError, WtpConnectionFailure or IoError. `what` must already be
// redacted.
[[noreturn]] void throwFailure(WtpFailureClass failureClass, std::string_view what,
                               std::string_view reason);

}  // namespace tambrel::sync::wtp
