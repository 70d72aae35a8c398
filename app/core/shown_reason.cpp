/*
 * Turns a caught failure into text for the screen: the exception_ptr overload rethrows to learn
 * the type and hands an Error to the other overload.
 */
#include "core/shown_reason.h"

#include "core/errors.h"

namespace tambrel {

QString shownReason(const Error& error) {
    static const QString kStateLead = QStringLiteral("Bad state: ");
    QString text = error.reason();
    if (dynamic_cast<const StateError*>(&error) != nullptr && text.startsWith(kStateLead)) {
        text.remove(0, kStateLead.size());
    }
    return text;
}

std::string shownReason(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behavior, so it is answered first.
    if (!error) return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return shownReason(e).toStdString();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tambrel
