#include "core/errors.h"

namespace tambrel {

Error::Error(QString reason) : m_reason(std::move(reason)), m_what(m_reason.toStdString()) {}

Error::Error(const std::string& reason) : Error(QString::fromStdString(reason)) {}

FileSystemError::FileSystemError(const QString& message, QString path, bool notFound)
    : Error(message), m_path(std::move(path)), m_notFound(notFound) {}

std::string errorMessage(const std::exception_ptr& error) {
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tambrel
