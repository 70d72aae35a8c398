/*
 * Sorts a caught exception into one FailureKind and words it as a single translated sentence. The
 * exception_ptr overloads rethrow to reach the object and pass its address to the pointer
 * overloads, which unwrap QUnhandledException first. Keyring and declined errors bring their own
 * reason; for the rest failureKindOf picks the kind and failureReason the text. What matches no
 * test, like a null pointer or a thrown non-std type, ends as FailureKind::Other.
 */
#include "shell/friendly_error.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QException>
#include <filesystem>
#include <ios>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/declined_error.h"
#include "core/errors.h"
#include "core/secure_storage/secure_storage.h"

namespace tambrel::shell {

namespace {

// An error_code is compared with an errc through its category, so a system-specific number matches
// too where the category maps it to the portable condition.
bool isSocketCondition(const std::error_code& code) {
    using std::errc;
    static const errc kSocket[] = {
        errc::connection_refused, errc::connection_reset,    errc::connection_aborted,
        errc::host_unreachable,   errc::network_unreachable, errc::network_down,
        errc::network_reset,      errc::not_connected,       errc::address_not_available,
        errc::broken_pipe,
    };
    for (const errc e : kSocket) {
        if (code == e) return true;
    }
    return false;
}

QString translated(const char* text) { return QCoreApplication::translate("FriendlyError", text); }

// "Couldn't " + action + " — " + reason.
constexpr const char* kFrame = QT_TRANSLATE_NOOP("FriendlyError", "Couldn't %1 \u2014 %2");

}  // namespace

FailureKind failureKindOf(const std::exception* error) {
    if (error == nullptr) return FailureKind::Other;
    // A failure that crossed QtConcurrent without being a QException arrives wrapped.
    if (const auto* wrapped = dynamic_cast<const QUnhandledException*>(error)) {
        // exception() yields an exception_ptr, so this goes to the other overload, which answers
        // Other for null and rethrows the rest; wrappers inside wrappers unwind by this recursion.
        return failureKindOf(wrapped->exception());
    }
    if (dynamic_cast<const SocketError*>(error)) return FailureKind::Socket;
    // ios_base::failure and filesystem_error both derive from system_error, so they are kept out
    // here to reach their own tests below. Otherwise a filesystem_error carrying timed_out would
    // be Timeout instead of FileSystem.
    if (const auto* sys = dynamic_cast<const std::system_error*>(error);
        sys && !dynamic_cast<const std::ios_base::failure*>(error) &&
        !dynamic_cast<const std::filesystem::filesystem_error*>(error)) {
        if (isSocketCondition(sys->code())) return FailureKind::Socket;
        // A system_error with another code, such as permission_denied, falls through, and ends as
        // Other if no later type test matches.
        if (sys->code() == std::errc::timed_out) return FailureKind::Timeout;
    }
    if (dynamic_cast<const HttpProtocolError*>(error)) return FailureKind::HttpProtocol;
    if (dynamic_cast<const TimeoutError*>(error)) return FailureKind::Timeout;
    if (dynamic_cast<const FileSystemError*>(error) ||
        dynamic_cast<const std::filesystem::filesystem_error*>(error)) {
        return FailureKind::FileSystem;
    }
    if (dynamic_cast<const FormatError*>(error) ||
        dynamic_cast<const nlohmann::json::exception*>(error)) {
        return FailureKind::Format;
    }
    if (dynamic_cast<const PlatformCallError*>(error)) return FailureKind::PlatformCall;
    if (dynamic_cast<const IoError*>(error) || dynamic_cast<const std::ios_base::failure*>(error)) {
        return FailureKind::OtherIo;
    }
    return FailureKind::Other;
}

FailureKind failureKindOf(const std::exception_ptr& error) {
    if (!error) return FailureKind::Other;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The address is good only while the handler runs, so the kind is worked out inside it and
        // only the enum leaves.
        return failureKindOf(&e);
    } catch (...) {
        return FailureKind::Other;
    }
}

// The views cover whole string literals: they never expire, and data() is null-terminated, which
// friendlyErrorSentence relies on when it passes it to translated. A text built at run time would
// break both.
std::string_view failureReason(FailureKind kind) {
    switch (kind) {
        case FailureKind::Socket:
        case FailureKind::HttpProtocol:
            return QT_TRANSLATE_NOOP("FriendlyError",
                                     "the connection dropped. Check your network and try again.");
        case FailureKind::Timeout:
            return QT_TRANSLATE_NOOP("FriendlyError",
                                     "it took too long to respond. Try again in a moment.");
        case FailureKind::FileSystem:
            return QT_TRANSLATE_NOOP("FriendlyError",
                                     "this device wouldn't let us read or write that file.");
        case FailureKind::Format:
            return QT_TRANSLATE_NOOP("FriendlyError", "the data wasn't in the format we expected.");
        case FailureKind::PlatformCall:
            return QT_TRANSLATE_NOOP("FriendlyError", "this device turned the request down.");
        case FailureKind::OtherIo:
            return QT_TRANSLATE_NOOP("FriendlyError",
                                     "something went wrong talking to the network. Try again.");
        case FailureKind::Other:
            // Breaking out, with no default label, lets a value outside the enumerators get the
            // general reason as well.
            break;
    }
    return QT_TRANSLATE_NOOP("FriendlyError",
                             "something went wrong. Try again, and let us know if it sticks.");
}

namespace {

// The sentence's frame and the action in the app's language; an action no translation holds reads
// as the caller wrote it.
std::string sentence(std::string_view action, const QString& reason) {
    // translate needs null-terminated text, which a string_view does not promise, hence the copy.
    const std::string actionText(action);
    // Both places are filled by one arg call. With chained calls, an action such as "save %2"
    // would have its own "%2" replaced by the reason.
    return translated(kFrame).arg(translated(actionText.c_str()), reason).toStdString();
}

// A keyring that cannot be reached, and a change turned down on purpose, say why in their own
// sentence, written for a person; it goes after the dash as it is.
std::string ownReasonSentence(const Error& error, std::string_view action) {
    QString reason = error.reason();
    // The reason continues a sentence after the dash, so "Keyring locked" becomes "keyring
    // locked". The test for empty protects the access to the first character.
    if (!reason.isEmpty()) reason[0] = reason[0].toLower();
    return sentence(action, reason);
}

}  // namespace

std::string friendlyErrorSentence(FailureKind kind, std::string_view action) {
    return sentence(action, translated(failureReason(kind).data()));
}

std::string friendlyErrorSentence(const std::exception_ptr& error, std::string_view action) {
    if (!error) return friendlyErrorSentence(FailureKind::Other, action);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return friendlyErrorSentence(&e, action);
    } catch (...) {
    }
    return friendlyErrorSentence(FailureKind::Other, action);
}

std::string friendlyErrorSentence(const std::exception* error, std::string_view action) {
    // A wrapper that holds nothing is not followed: it goes on to failureKindOf, which makes it
    // Other.
    if (const auto* wrapped = dynamic_cast<const QUnhandledException*>(error);
        wrapped && wrapped->exception()) {
        return friendlyErrorSentence(wrapped->exception(), action);
    }
    if (const auto* keyring = dynamic_cast<const SecureStorageUnavailableError*>(error)) {
        return ownReasonSentence(*keyring, action);
    }
    if (const auto* declined = dynamic_cast<const DeclinedError*>(error)) {
        return ownReasonSentence(*declined, action);
    }
    return friendlyErrorSentence(failureKindOf(error), action);
}

}  // namespace tambrel::shell
