#pragma once

#include <QtCore/QException>
#include <QtCore/QString>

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

}  // namespace tambrel
