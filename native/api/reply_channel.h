#pragma once

#include <cstdint>
#include <shared_mutex>

#include "base/bytes.h"
#include "tambrel_native/api.h"

namespace tambrel::api {

// The application's reply callback: where the results of asynchronous calls go. Posting takes a
// shared lock and registering an exclusive one, so once set_reply_callback() returns no call of
// the old callback is running and the application may release its context. Thread-safe.
class ReplyChannel {
public:
    ReplyChannel() = default;
    ReplyChannel(const ReplyChannel&) = delete;
    ReplyChannel& operator=(const ReplyChannel&) = delete;

    // Replaces the callback; null removes it.
    void set_reply_callback(TambrelReplyCallback callback, void* context);

    // Hands one result buffer to the callback. A result that finds no callback, or that the
    // application refuses (its port is closed), is dropped with a warning on the log sink; the
    // work it reports has already happened.
    void post_reply(int64_t port, base::ByteView result);

private:
    std::shared_mutex m_mutex;
    TambrelReplyCallback m_callback = nullptr;  // guarded by m_mutex
    void* m_context = nullptr;                  // guarded by m_mutex
};

}  // namespace tambrel::api
