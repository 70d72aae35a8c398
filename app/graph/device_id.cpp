#include "graph/device_id.h"

#include "graph/random_id.h"

namespace tambrel::graph {

std::string newDeviceId() {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto bytes = secureRandomBytes(6);
    std::string out;
    out.reserve(12);
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

// QCoro's Task moves from whatever co_return names, so each co_return below hands it a copy and
// never the cached member itself.
QCoro::Task<std::string> DeviceIdentity::currentDeviceId() {
    if (m_cached) co_return std::string(*m_cached);
    auto stored = co_await m_store->readDeviceId();
    std::string id;
    if (stored && !stored->empty()) {
        id = std::move(*stored);
    } else {
        id = newDeviceId();
        co_await m_store->writeDeviceId(id);
    }
    // Another call may have finished first; the first cached id stays.
    if (!m_cached) m_cached = std::move(id);
    co_return std::string(*m_cached);
}

QCoro::Task<std::string> DeviceIdentity::deviceIdOrUnknown(std::optional<std::string> given) {
    if (given && !given->empty()) co_return std::string(*given);
    try {
        co_return co_await currentDeviceId();
    } catch (...) {
        co_return std::string("unknown");
    }
}

}  // namespace tambrel::graph
