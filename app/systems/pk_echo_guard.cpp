/*
 * Remembers recent writes in a map from an object's key to the time and fields of its last write.
 * Both note methods store first and prune after, while recentWrite prunes before it looks up, so
 * an expired write is not returned. Ages are measured on the one clock passed in.
 */
#include "systems/pk_echo_guard.h"

#include <algorithm>
#include <cctype>

namespace tambrel::systems {

std::string_view toText(PkWriteKind kind) {
    switch (kind) {
        case PkWriteKind::Group: return "group";
        case PkWriteKind::Member: return "member";
        case PkWriteKind::System: return "system";
    }
    return "system";
}

// A capacity of 0 is raised to 1, so the guard can hold at least one write.
PkEchoGuard::PkEchoGuard(std::function<int64_t()> nowMs, int64_t windowMs, size_t capacity)
    : m_nowMs(std::move(nowMs)), m_windowMs(windowMs), m_capacity(std::max<size_t>(capacity, 1)) {}

std::string PkEchoGuard::keyOf(PkWriteKind kind, const std::optional<std::string>& id) {
    std::string key(toText(kind));
    key += ':';
    if (!id || id->empty()) {
        key += "@me";
        return key;
    }
    for (const char c : *id) key += char(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

// With the default window a write exactly 120000 ms old stays and one of 120001 ms goes. Expired
// writes go first, so live ones are evicted only when the map is still over capacity.
void PkEchoGuard::prune(int64_t now) {
    for (auto it = m_writes.begin(); it != m_writes.end();) {
        it = now - it->second.atMs > m_windowMs ? m_writes.erase(it) : std::next(it);
    }
    while (m_writes.size() > m_capacity) {
        auto oldest = std::min_element(m_writes.begin(), m_writes.end(), [](auto& a, auto& b) {
            return a.second.atMs < b.second.atMs;
        });
        m_writes.erase(oldest);
    }
}

void PkEchoGuard::noteWrite(PkWriteKind kind, std::optional<std::string> id) {
    const int64_t now = m_nowMs();
    // The earlier write is replaced whole, so fields known from it are forgotten too.
    m_writes[keyOf(kind, id)] = Write{now, {}};
    prune(now);
}

void PkEchoGuard::noteWriteWithFields(PkWriteKind kind, std::optional<std::string> id,
                                      const Json& body) {
    const int64_t now = m_nowMs();
    Write write{now, {}};
    if (body.is_object()) {
        for (auto it = body.begin(); it != body.end(); ++it) write.fields.push_back(it.key());
    }
    m_writes[keyOf(kind, id)] = std::move(write);
    prune(now);
}

std::optional<PkEchoGuard::Write> PkEchoGuard::recentWrite(PkWriteKind kind,
                                                           const std::optional<std::string>& id) {
    prune(m_nowMs());
    const auto it = m_writes.find(keyOf(kind, id));
    if (it == m_writes.end()) return std::nullopt;
    return it->second;
}

}  // namespace tambrel::systems
