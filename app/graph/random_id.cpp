#include "graph/random_id.h"

#include <sodium.h>

#include <stdexcept>

namespace tambrel::graph {
namespace {

void ensureSodium() {
    // sodium_init is idempotent and thread-safe; it fails only when no entropy source exists,
    // and then no id may be made at all.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::vector<uint8_t> secureRandomBytes(size_t count) {
    ensureSodium();
    std::vector<uint8_t> out(count);
    if (count > 0) randombytes_buf(out.data(), count);
    return out;
}

std::string newUuidV4() {
    auto b = secureRandomBytes(16);
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

std::string newMemberId() { return "member_" + newUuidV4(); }

}  // namespace tambrel::graph
