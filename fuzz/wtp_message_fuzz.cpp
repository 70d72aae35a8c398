#include <string_view>

#include "fuzz_check.h"
#include "willow/willow_path.h"
#include "wtp_server/cap_verify.h"
#include "wtp_server/wtp_messages.h"
#include "wtp_server/wtp_test_util.h"

// The decoders of the WTP messages the sync server reads, fed any bytes as one whole message.
// Properties: no decoder crashes or reads past the message; a failure is a codec error with a
// text, and a shortage of bytes points exactly at the end of the message; a decoded request
// encodes back to bytes that decode to the same request; the codec's UTF-8 check agrees with the
// Willow library's.

using namespace tambrel;
using namespace tambrel::wtp_server;

namespace {

template <typename T>
void checkOutcome(const CodecResult<T>& result, size_t size) {
    if (result.ok()) return;
    const CodecError& error = result.error();
    FUZZ_CHECK(!error.to_text().empty());
    FUZZ_CHECK(!error.debug_string().empty());
    if (error.kind == CodecErrorKind::Underflow) {
        FUZZ_CHECK(error.at + error.have == size);
        FUZZ_CHECK(error.need > error.have);
    }
}

template <typename T, typename Decode, typename Encode>
void roundTrip(const CodecResult<T>& decoded, Decode decode, Encode encode) {
    if (!decoded.ok()) return;
    const base::Bytes again = encode(*decoded);
    auto redecoded = decode(again);
    FUZZ_CHECK(redecoded.ok());
    FUZZ_CHECK(*redecoded == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::ByteView message(data, size);

    auto get = decode_request_get(message);
    checkOutcome(get, size);
    roundTrip(get, decode_request_get, testing::encode_request_get);

    auto many = decode_request_get_many(message);
    checkOutcome(many, size);
    roundTrip(many, decode_request_get_many, testing::encode_request_get_many);
    if (many.ok()) {
        const GetManyQuery& query = many->query;
        (void)path_range_selects_dot_paths(query.range.path);
        MessageEntry entry;
        if (const auto* exact = std::get_if<willow::SubspaceRangeExact>(&query.range.subspace)) {
            entry.subspaceId = exact->id;
            FUZZ_CHECK(range_includes_entry(Range3{query.range.subspace, {}, {}}, entry));
        }
        (void)range_includes_entry(query.range, entry);
        // A capability is opaque to the codec; its checks take whatever bytes came.
        (void)check_read_capability(query.capability, entry.subspaceId, query.namespaceId);
    }

    auto put = decode_request_put(message);
    checkOutcome(put, size);
    roundTrip(put, decode_request_put, testing::encode_request_put);
    if (put.ok()) {
        auto capability = decode_write_capability(put->capability);
        if (capability.ok()) {
            (void)capability_grants_entry(*capability, put->subspaceId, put->path, put->timestamp);
            (void)capability_grants_place(*capability, put->subspaceId, put->path);
        }
    }

    auto challenge = decode_challenge_response(message);
    checkOutcome(challenge, size);

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(validate_utf8(message).has_value() == !willow::detail::utf8_fault(text).empty());
    return 0;
}
