#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/errors.h"
#include "sync/wtp/wtp_messages.h"

// The failures of a WTP conversation. Each text form starts with the class name, so that a log
// line or a support report tells them apart without the type. No text ever holds a session URL.

namespace tambrel::sync::wtp {

// Session-level failures: "session closed", "transport closed: by peer", "handshake not
// completed", ...
class WtpSessionException : public Error {
    TAMBREL_ERROR_CLASS(WtpSessionException)
public:
    explicit WtpSessionException(const std::string& message)
        : Error("WtpSessionException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// A get the server refused or answered without data. The payload status is none when the
// server gave none (printed "null").
class WtpGetFailedException : public Error {
    TAMBREL_ERROR_CLASS(WtpGetFailedException)
public:
    WtpGetFailedException(WtpResponseGetStatus status,
                          std::optional<WtpResponseGetPayloadStatus> payloadStatus,
                          const std::string& message);
    [[nodiscard]] WtpResponseGetStatus status() const { return m_status; }
    [[nodiscard]] std::optional<WtpResponseGetPayloadStatus> payloadStatus() const {
        return m_payloadStatus;
    }

private:
    WtpResponseGetStatus m_status;
    std::optional<WtpResponseGetPayloadStatus> m_payloadStatus;
};

// Failures of WTP over HTTP.
class WtpHttpTransportException : public Error {
    TAMBREL_ERROR_CLASS(WtpHttpTransportException)
public:
    explicit WtpHttpTransportException(const std::string& message)
        : Error("WtpHttpTransportException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// The server does not speak WTP over HTTP (404, 405, 501): the opener tries the WebSocket.
class WtpHttpUnsupported : public WtpHttpTransportException {
    TAMBREL_ERROR_CLASS(WtpHttpUnsupported)
public:
    explicit WtpHttpUnsupported(int status)
        : WtpHttpTransportException("server does not support HTTP WTP (HTTP " +
                                    std::to_string(status) + ")"),
          m_status(status) {}
    [[nodiscard]] int status() const { return m_status; }

private:
    int m_status;
};

// The server has forgotten the HTTP session (410, or 404 on a session message).
class WtpHttpSessionGone : public WtpHttpTransportException {
    TAMBREL_ERROR_CLASS(WtpHttpSessionGone)
public:
    WtpHttpSessionGone()
        : WtpHttpTransportException("the server no longer has this HTTP WTP session") {}
};

// The HTTP client or the WebSocket could not reach the server or lost the connection: the
// failures a retry may cure. Thrown by the transports' own clients (see wtp_failure_class.h).
class WtpConnectionFailure : public SocketError {
    TAMBREL_ERROR_CLASS(WtpConnectionFailure)
public:
    using SocketError::SocketError;
};

// The short reason word the sync passes log and count per item: "refused (<status>)",
// "connection lost", "failed verification", "timed out", "unreadable" or "failed".
// `isVerificationFailure` recognises the payload verifier's failures, which live elsewhere.
[[nodiscard]] std::string describeSyncFailure(
    const std::exception_ptr& error,
    bool (*isVerificationFailure)(const std::exception&) = nullptr);

}  // namespace tambrel::sync::wtp
