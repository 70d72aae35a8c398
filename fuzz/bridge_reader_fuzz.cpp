#include <string>
#include <vector>

#include "api/bridge_codec.h"
#include "fuzz_check.h"
#include "willow/willow_path.h"

// The bridge's argument reader. The first byte n says how many of the following bytes are a
// program: each names the next value to read (its value modulo 9: u8, bool, u16, u32, u64,
// bytes, string, u32 list, bytes list); the rest of the input is the caller's buffer, read value
// by value until one fails, then finished against the buffer's length.
// Properties: a value that was read encodes back with the writer to exactly the bytes it took
// (a bool to the byte's truth), the position moving by that many; a string read is UTF-8 by the
// Willow library's check too, and the two checks agree on every buffer; finish accepts exactly
// the position; the result buffers start with their code and decode back to their message.

using namespace tambrel;
using api::BridgeReader;
using api::BridgeWriter;

namespace {

void checkTaken(base::ByteView buffer, size_t before, size_t after, const base::Bytes& encoded) {
    FUZZ_CHECK(after >= before && after - before == encoded.size() - 1);
    FUZZ_CHECK(std::equal(encoded.begin() + 1, encoded.end(), buffer.begin() + before));
}

// Reads one value of kind `op`; false when the read failed.
bool readOne(uint8_t op, BridgeReader& reader, base::ByteView buffer) {
    const size_t before = reader.position();
    BridgeWriter writer(api::BridgeResultCode::Success);
    switch (op % 9) {
        case 0: {
            auto v = reader.u8();
            if (!v.ok()) return false;
            writer.u8(*v);
            break;
        }
        case 1: {
            auto v = reader.boolean();
            if (!v.ok()) return false;
            FUZZ_CHECK(reader.position() == before + 1 && *v == (buffer[before] != 0));
            return true;
        }
        case 2: {
            auto v = reader.u16();
            if (!v.ok()) return false;
            writer.u16(*v);
            break;
        }
        case 3: {
            auto v = reader.u32();
            if (!v.ok()) return false;
            writer.u32(*v);
            break;
        }
        case 4: {
            auto v = reader.u64();
            if (!v.ok()) return false;
            writer.u64(*v);
            break;
        }
        case 5: {
            auto v = reader.bytes();
            if (!v.ok()) return false;
            writer.bytes(*v);
            break;
        }
        case 6: {
            auto v = reader.string();
            if (!v.ok()) return false;
            FUZZ_CHECK(willow::detail::utf8_fault(*v).empty());
            writer.string(*v);
            break;
        }
        case 7: {
            auto v = reader.u32_list();
            if (!v.ok()) return false;
            writer.count(v->size());
            for (uint32_t x : *v) writer.u32(x);
            break;
        }
        case 8: {
            auto v = reader.bytes_list();
            if (!v.ok()) return false;
            writer.bytes_list(*v);
            break;
        }
    }
    checkTaken(buffer, before, reader.position(), writer.take());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t programLength = std::min<size_t>(data[0], size - 1);
    const base::ByteView program(data + 1, programLength);
    const base::ByteView buffer(data + 1 + programLength, size - 1 - programLength);

    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    FUZZ_CHECK(api::is_valid_utf8(text) == willow::detail::utf8_fault(text).empty());

    // A null buffer reads as empty whatever length comes with it.
    BridgeReader none(nullptr, buffer.size());
    FUZZ_CHECK(!none.u8().ok() && none.finish(0).ok());

    BridgeReader reader(buffer.empty() ? nullptr : buffer.data(), buffer.size());
    for (uint8_t op : program) {
        if (!readOne(op, reader, buffer)) break;
    }
    const auto at = static_cast<int64_t>(reader.position());
    FUZZ_CHECK(reader.finish(at).ok());
    FUZZ_CHECK(!reader.finish(at + 1).ok() && !reader.finish(-1).ok());
    if (at > 0) FUZZ_CHECK(!reader.finish(at - 1).ok());

    if (api::is_valid_utf8(text)) {
        for (auto [result, code] :
             {std::pair{api::error_result(text), api::BridgeResultCode::Error},
              std::pair{api::panic_result(text), api::BridgeResultCode::Panic},
              std::pair{api::bytes_result(buffer), api::BridgeResultCode::Success}}) {
            FUZZ_CHECK(!result.empty() && result[0] == static_cast<uint8_t>(code));
            BridgeReader back(result.data() + 1, result.size() - 1);
            auto message = back.bytes();
            FUZZ_CHECK(message.ok() && *message == base::Bytes(buffer.begin(), buffer.end()));
            FUZZ_CHECK(back.finish(static_cast<int64_t>(result.size() - 1)).ok());
        }
    }
    return 0;
}
