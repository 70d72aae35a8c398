#pragma once

#include <exception>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

namespace tambrel {

// "<type>: <message>" for a caught failure ("tambrel::TimeoutError: took too long"), a file-system
// failure with its file in brackets unless the message names it, the text
// the start-failure screen and the log lines show. Never throws.
[[nodiscard]] std::string describeException(const std::exception_ptr& error);

// Lets `task` run on by itself. A failure that escapes it is written to the log as
// "[tambrel/<scope>] <what> failed: <error>" instead of being dropped unseen, which is what an
// unawaited task would do with it.
void startDetached(QCoro::Task<void> task, std::string scope, std::string what);

}  // namespace tambrel
