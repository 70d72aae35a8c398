#include "api/bridge_buffers.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "bab/huge_pages.h"

namespace tambrel::api {

// Plain malloc memory: the buffers cross the C interface, and the application hands back exactly
// what it was given.

uint8_t* allocate_buffer(int32_t length) {
    if (length < 0) return nullptr;
    // calloc(0) may return null; one byte keeps a valid, freeable pointer for empty buffers.
    const size_t size = length == 0 ? 1 : static_cast<size_t>(length);
    auto* buffer = static_cast<uint8_t*>(std::calloc(size, 1));
    // A large buffer (a whole payload fed at once) is most likely fresh memory nothing has
    // touched yet: huge pages spare its writer a fault per small page.
    if (buffer != nullptr) bab::advise_huge_pages(buffer, size);
    return buffer;
}

uint8_t* resize_buffer(uint8_t* buffer, int32_t oldLength, int32_t newLength) {
    if (newLength < 0 || oldLength < 0) return nullptr;
    uint8_t* grown = allocate_buffer(newLength);
    if (grown == nullptr) return nullptr;
    if (buffer != nullptr) {
        std::memcpy(grown, buffer,
                    static_cast<size_t>(oldLength < newLength ? oldLength : newLength));
        free_buffer(buffer, oldLength);
    }
    return grown;
}

void free_buffer(uint8_t* buffer, int32_t length) {
    if (buffer == nullptr) return;
    if (length > 0) sodium_memzero(buffer, static_cast<size_t>(length));
    std::free(buffer);
}

}  // namespace tambrel::api
