#include "sync/wtp/wtp_failure_class.h"

#include <string>

#include "sync/wtp/wtp_errors.h"

namespace tambrel::sync::wtp {

WtpFailureClass classifyNetworkError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::TimeoutError:
        case QNetworkReply::ProxyTimeoutError:
            return WtpFailureClass::Timeout;
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::UnknownProxyError:
            return WtpFailureClass::ConnectionFailure;
        default:
            // TLS failures, redirect trouble, protocol errors, an operation we cancelled
            // ourselves and every HTTP-level code (those arrive as answers, not failures).
            return WtpFailureClass::Other;
    }
}

WtpFailureClass classifySocketError(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::SocketTimeoutError:
        case QAbstractSocket::ProxyConnectionTimeoutError:
            return WtpFailureClass::Timeout;
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::RemoteHostClosedError:
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::TemporaryError:
        case QAbstractSocket::UnknownSocketError:
        case QAbstractSocket::ProxyConnectionRefusedError:
        case QAbstractSocket::ProxyConnectionClosedError:
        case QAbstractSocket::ProxyNotFoundError:
            return WtpFailureClass::ConnectionFailure;
        default:
            return WtpFailureClass::Other;
    }
}

bool isRetryableStatus(int status) {
    // 501 is final: a server that does not implement WTP over HTTP will not learn it within the
    // retry budget, and its answer must reach the WebSocket fallback before the opener's limit.
    if (status == 501) return false;
    return status == 408 || status == 425 || status == 429 || status >= 500;
}

void throwFailure(WtpFailureClass failureClass, std::string_view what, std::string_view reason) {
    const std::string text = std::string(what) + ": " + std::string(reason);
    switch (failureClass) {
        case WtpFailureClass::Timeout:
            throw TimeoutError(text);
        case WtpFailureClass::ConnectionFailure:
            throw WtpConnectionFailure(text);
        case WtpFailureClass::Other:
            break;
    }
    throw IoError(text);
}

}  // namespace tambrel::sync::wtp
