#pragma once

#include <exception>
#include <string>

namespace tambrel {

// The kind of a caught failure for a log line that must not carry its message (a message may
// hold an address with a token in it): the class name without its namespaces, "ArgumentError"
// rather than the compiler's mangled form.
[[nodiscard]] std::string errorKindName(const std::exception& error);

}  // namespace tambrel
