#pragma once

#include <exception>
#include <string>

namespace tambrel::pluralkit {

// The sentence a failed integration sync shows the user: PluralKit's own errors by class,
// transport failures and time-outs, unreadable answers, state errors and the online service's
// errors. An error of any other kind is logged once as unmapped (its type and text) and reads
// as one plain sentence that names no type.
[[nodiscard]] std::string syncErrorMessage(const std::exception_ptr& error);

}  // namespace tambrel::pluralkit
