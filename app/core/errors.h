#pragma once

#include <QtCore/QException>
#include <QtCore/QString>

#include <exception>
#include <string>

namespace tambrel {

// The base of every failure the application module throws.
//
// reason() is a short sentence safe to show a user ("the file is damaged"); what() carries the
// same text in UTF-8 for logs. Neither ever holds secret material.
//
// Subclasses declare TAMBREL_ERROR_CLASS(Name) in their body so that raise() and clone() keep the
// dynamic type when an error crosses QtConcurrent or co_await of a QFuture.
class Error : public QException {
public:
    explicit Error(QString reason);
    explicit Error(const std::string& reason);
    explicit Error(const char* reason) : Error(QString::fromUtf8(reason)) {}

    [[nodiscard]] const QString& reason() const { return m_reason; }
    [[nodiscard]] const char* what() const noexcept override { return m_what.c_str(); }

    void raise() const override { throw *this; }
    [[nodiscard]] Error* clone() const override { return new Error(*this); }

private:
    QString m_reason;
    std::string m_what;
};

}  // namespace tambrel

#define TAMBREL_ERROR_CLASS(Name)                                   \
public:                                                             \
    void raise() const override { throw *this; }                    \
    [[nodiscard]] Name* clone() const override { return new Name(*this); }

namespace tambrel {

// A state that an operation does not accept; its text form is "Bad state: " + message.
class StateError : public Error {
    TAMBREL_ERROR_CLASS(StateError)
public:
    explicit StateError(const QString& message) : Error(QStringLiteral("Bad state: ") + message) {}
};

// Bad input handed to an operation.
class ArgumentError : public Error {
    TAMBREL_ERROR_CLASS(ArgumentError)
public:
    using Error::Error;
};

// A file could not be read or written. path() names the file; the reason carries the system's
// message.
class FileSystemError : public Error {
    TAMBREL_ERROR_CLASS(FileSystemError)
public:
    FileSystemError(const QString& message, QString path, bool notFound = false);
    [[nodiscard]] const QString& path() const { return m_path; }
    [[nodiscard]] bool isNotFound() const { return m_notFound; }

private:
    QString m_path;
    bool m_notFound;
};

// Malformed data (JSON, a stored format).
class FormatError : public Error {
    TAMBREL_ERROR_CLASS(FormatError)
public:
    using Error::Error;
};

// An operation took longer than allowed.
class TimeoutError : public Error {
    TAMBREL_ERROR_CLASS(TimeoutError)
public:
    using Error::Error;
};

// The failure kinds that screens tell apart (friendlyErrorSentence). Network clients and
// platform bridges throw these, or subclasses of them, so that a screen can say what went wrong
// without knowing the client.

// The socket layer failed: connection refused or reset, host lookup failed, network unreachable.
class SocketError : public Error {
    TAMBREL_ERROR_CLASS(SocketError)
public:
    using Error::Error;
};

// A broken or malformed HTTP exchange.
class HttpProtocolError : public Error {
    TAMBREL_ERROR_CLASS(HttpProtocolError)
public:
    using Error::Error;
};

// A call into a platform service that answered with an error code.
class PlatformCallError : public Error {
    TAMBREL_ERROR_CLASS(PlatformCallError)
public:
    using Error::Error;
};

// Any other input/output failure: TLS handshake or certificate, WebSocket, process streams.
class IoError : public Error {
    TAMBREL_ERROR_CLASS(IoError)
public:
    using Error::Error;
};

// The message of a caught failure for a log line: what() of a standard exception, otherwise
// "unknown error" (also for a null pointer).
[[nodiscard]] std::string errorMessage(const std::exception_ptr& error);

}  // namespace tambrel
