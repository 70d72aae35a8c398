#include "wtp_server/payload_bab.h"

#include "bab/bab_panic.h"
#include "bab/payload_hash_task.h"

namespace tambrel::wtp_server {

PayloadSliceProducer bab_payload_slicer() {
    return [](base::ByteView payload, uint64_t offset, uint64_t limit,
              const std::array<uint8_t, 3>& options) -> PayloadSliceResult {
        bab::PayloadSliceRequest request;
        request.payload.assign(payload.begin(), payload.end());
        request.slice_from = offset;
        request.slice_length = limit;
        request.omit_height = options[0];
        request.left_skip = options[1];
        request.right_skip = options[2];
        try {
            auto slice = bab::bab_payload_hash_task(std::move(request));
            if (!slice.ok()) {
                // The task refuses a request only with an invalid argument; anything else is a
                // failure of the task itself.
                if (slice.error().code == base::ErrorCode::InvalidArgument) {
                    return SliceRefused{slice.error().text};
                }
                return std::move(slice).error();
            }
            return PayloadSlice{slice->chunk_count, std::move(slice->stream)};
        } catch (const bab::BabPanic& panic) {
            return base::Error::internal(std::string("payload slice task failed: ") + panic.what());
        }
    };
}

}  // namespace tambrel::wtp_server
