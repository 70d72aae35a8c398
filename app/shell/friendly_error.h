#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tambrel::shell {

// What kind of failure a screen is looking at, tested in this order.
enum class FailureKind {
    Socket,
    HttpProtocol,
    Timeout,
    FileSystem,
    Format,
    PlatformCall,
    OtherIo,
    Other,
};

// The kind of a caught failure; a null pointer (no failure value) is Other.
[[nodiscard]] FailureKind failureKindOf(const std::exception_ptr& error);
[[nodiscard]] FailureKind failureKindOf(const std::exception* error);

// The reason sentence of a kind in the source language, e.g. "it took too long to respond. Try
// again in a moment." (friendlyErrorSentence words it in the app's language).
[[nodiscard]] std::string_view failureReason(FailureKind kind);

// "Couldn't " + action + " — " + reason: one sentence for any failure, never failing itself,
// in the app's language. The action is a short verb phrase in the user's words ("save this",
// "reach PluralKit"), translated where the translation holds it, else shown as written.
[[nodiscard]] std::string friendlyErrorSentence(const std::exception_ptr& error,
                                                std::string_view action);
[[nodiscard]] std::string friendlyErrorSentence(const std::exception* error,
                                                std::string_view action);
[[nodiscard]] std::string friendlyErrorSentence(FailureKind kind, std::string_view action);

}  // namespace tambrel::shell
