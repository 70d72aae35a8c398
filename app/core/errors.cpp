/*
 * Builds the error texts and turns caught failures into strings for log lines, either the message
 * or just the class name.
 */
#include "core/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "core/error_kind.h"

namespace tambrel {

// m_what reads the member, not the moved-from parameter, which relies on m_reason being declared
// first.
Error::Error(QString reason) : m_reason(std::move(reason)), m_what(m_reason.toStdString()) {}

Error::Error(const std::string& reason) : Error(QString::fromStdString(reason)) {}

FileSystemError::FileSystemError(const QString& message, QString path, bool notFound)
    : Error(message), m_path(std::move(path)), m_notFound(notFound) {}

std::string errorMessage(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is answered here.
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string errorKindName(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler allocates with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // "tambrel::ArgumentError" has its last "::" at 7, so the name starts at 9.
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace tambrel
