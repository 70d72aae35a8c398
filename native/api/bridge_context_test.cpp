#include "api/bridge_context.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "api/bridge_buffers.h"
#include "tambrel_native/bridge_ids.h"

namespace tambrel::api {
namespace {

// Collects the results one reply callback receives.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<int64_t> ports;

    static int32_t receive(int64_t port, const uint8_t*, int32_t, void* context) {
        auto* inbox = static_cast<Inbox*>(context);
        {
            std::lock_guard lock(inbox->mutex);
            inbox->ports.push_back(port);
        }
        inbox->arrived.notify_all();
        return 1;
    }
    std::vector<int64_t> wait_for(size_t count) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return ports.size() >= count; });
        return ports;
    }
};

BridgeContextOptions small() {
    BridgeContextOptions options;
    options.poolThreads = 1;
    options.runtimeThreads = 1;
    return options;
}

// An empty batch digest (id 9): four zero bytes of arguments.
void send_empty_batch(ExportedBridge& bridge, int64_t port) {
    uint8_t* buffer = allocate_buffer(4);
    bridge.dispatcher().dispatch_primary(static_cast<int32_t>(native_api::FunctionId::BatchDigest),
                                         port, ArgumentBuffer(buffer, 4), 4);
}

// Two bridges in one process, each with its own callback: a result reaches the callback of the
// bridge that ran the call and no other.
TEST(ExportedBridgeTest, EachBridgeRepliesThroughItsOwnCallback) {
    ExportedBridge first(small());
    ExportedBridge second(small());
    Inbox firstInbox;
    Inbox secondInbox;
    first.replies().set_reply_callback(&Inbox::receive, &firstInbox);
    second.replies().set_reply_callback(&Inbox::receive, &secondInbox);

    send_empty_batch(first, 1);
    send_empty_batch(second, 2);
    send_empty_batch(first, 3);
    EXPECT_EQ(firstInbox.wait_for(2), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(secondInbox.wait_for(1), (std::vector<int64_t>{2}));

    // Removing one callback leaves the other bridge's in place.
    first.replies().set_reply_callback(nullptr, nullptr);
    send_empty_batch(second, 4);
    EXPECT_EQ(secondInbox.wait_for(2), (std::vector<int64_t>{2, 4}));
    std::lock_guard lock(firstInbox.mutex);
    EXPECT_EQ(firstInbox.ports.size(), 2u);
}

}  // namespace
}  // namespace tambrel::api
