#pragma once

#include <QtCore/QString>
#include <exception>
#include <string>

namespace tambrel {

class Error;

// What a person reads of a caught failure, as part of a sentence on screen: an Error's reason,
// without the "Bad state: " lead of a StateError's text (the lead names the kind of failure, for
// logs and tests); a standard exception's message; "unknown error" for anything else (also for a
// null pointer). Screens show this, never what() of an Error.
[[nodiscard]] QString shownReason(const Error& error);
[[nodiscard]] std::string shownReason(const std::exception_ptr& error);

}  // namespace tambrel
