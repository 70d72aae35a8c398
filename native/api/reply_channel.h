#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "tambrel_native/api.h"

namespace tambrel::api {

// The application's reply callback, process-wide. Posting takes a shared lock and registering an
// exclusive one, so once setReplyCallback() returns no call of the old callback is running and
// the application may release its context. Thread-safe.
void setReplyCallback(TambrelReplyCallback callback, void* context);

// Hands one result buffer to the callback. A result that finds no callback, or that the
// application refuses (its port is closed), is dropped with a warning on the log sink; the work
// it reports has already happened.
void postReply(int64_t port, base::ByteView result);

}  // namespace tambrel::api
