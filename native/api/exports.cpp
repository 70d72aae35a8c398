// The C exports. Each one catches everything: no exception crosses into the application, and a
// fault becomes the Panic result of the call.
#include <algorithm>
#include <exception>
#include <string>
#include <type_traits>

#include "api/bridge_buffers.h"
#include "api/bridge_codec.h"
#include "api/bridge_context.h"
#include "base/log_sink.h"
#include "base/no_destructor.h"
#include "tambrel_native/api.h"

namespace {

// The one ExportedBridge of the process: the exports take no handle to say which they mean. It
// is never destroyed, because the library is never unloaded and its threads may still post
// results while the process exits, after static destructors have run.
tambrel::api::ExportedBridge& exported_bridge() {
    static tambrel::base::NoDestructor<tambrel::api::ExportedBridge> bridge;
    return bridge.get();
}

std::string current_fault() {
    try {
        throw;
    } catch (const std::exception& e) {
        return std::string("the bridge could not start: ") + e.what();
    } catch (...) {
        return "the bridge could not start";
    }
}

TambrelSyncResult to_sync_result(const tambrel::base::Bytes& result) {
    uint8_t* data = tambrel::api::allocate_buffer(static_cast<int32_t>(result.size()));
    if (data == nullptr) return {nullptr, 0};
    std::copy(result.begin(), result.end(), data);
    return {data, static_cast<int32_t>(result.size())};
}

}  // namespace

extern "C" {

int32_t export_content_hash(void) { return TAMBREL_NATIVE_CONTENT_HASH; }

void export_dispatch_primary(int32_t function_id, int64_t port, uint8_t* buffer,
                             int32_t buffer_length, int32_t data_length) {
    tambrel::api::ArgumentBuffer arguments(buffer, buffer_length);
    try {
        exported_bridge().dispatcher().dispatch_primary(function_id, port, std::move(arguments),
                                                        data_length);
    } catch (...) {
        arguments.release();
        try {
            exported_bridge().replies().post_reply(port,
                                                   tambrel::api::panic_result(current_fault()));
        } catch (...) {
        }
    }
}

TambrelSyncResult dispatch_sync(int32_t function_id, uint8_t* buffer, int32_t buffer_length,
                                int32_t data_length) {
    tambrel::api::ArgumentBuffer arguments(buffer, buffer_length);
    try {
        return to_sync_result(exported_bridge().dispatcher().dispatch_sync(
            function_id, std::move(arguments), data_length));
    } catch (...) {
        arguments.release();
        try {
            return to_sync_result(tambrel::api::panic_result(current_fault()));
        } catch (...) {
            return {nullptr, 0};
        }
    }
}

uint8_t* tambrel_buffer_new(int32_t length) { return tambrel::api::allocate_buffer(length); }

uint8_t* tambrel_buffer_resize(uint8_t* buffer, int32_t old_length, int32_t new_length) {
    return tambrel::api::resize_buffer(buffer, old_length, new_length);
}

void tambrel_buffer_free(uint8_t* buffer, int32_t length) {
    tambrel::api::free_buffer(buffer, length);
}

void tambrel_result_free(TambrelSyncResult result) {
    tambrel::api::free_buffer(result.data, result.length);
}

void tambrel_set_reply_callback(TambrelReplyCallback callback, void* context) {
    exported_bridge().replies().set_reply_callback(callback, context);
}

void tambrel_set_log_callback(TambrelLogCallback callback, void* context) {
    static_assert(std::is_same_v<TambrelLogCallback, tambrel::base::LogCallback>);
    tambrel::base::set_log_callback(callback, context);
}

}  // extern "C"
