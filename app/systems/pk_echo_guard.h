#pragma once

// What this device just wrote to PluralKit, per system: PluralKit sends the change back (its
// dispatch, the next pull), and a write remembered here is known as our own echo rather than a
// change made over there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tambrel::systems {

enum class PkWriteKind { Group, Member, System };

[[nodiscard]] std::string_view toText(PkWriteKind kind);

// The recent writes of one system. A write is keyed by its kind and the PluralKit id or uuid in
// lower case ("system:@me" for the system without an id). Writes older than the window are
// dropped, and no more than the capacity are kept (the oldest go first). UI thread only.
class PkEchoGuard {
public:
    static constexpr int64_t kWindowMs = 120'000;
    static constexpr size_t kCapacity = 256;

    struct Write {
        int64_t atMs = 0;
        std::vector<std::string> fields;  // the keys sent; empty when not known
    };

    explicit PkEchoGuard(std::function<int64_t()> nowMs, int64_t windowMs = kWindowMs,
                         size_t capacity = kCapacity);

    // Notes that the object was just written.
    void noteWrite(PkWriteKind kind, std::optional<std::string> id);
    // The same, with the keys of the body that was sent.
    void noteWriteWithFields(PkWriteKind kind, std::optional<std::string> id, const Json& body);

    // The write of that object within the window, if any.
    [[nodiscard]] std::optional<Write> recentWrite(PkWriteKind kind,
                                                   const std::optional<std::string>& id);
    [[nodiscard]] size_t size() const { return m_writes.size(); }

    [[nodiscard]] static std::string keyOf(PkWriteKind kind, const std::optional<std::string>& id);

private:
    void prune(int64_t now);

    std::function<int64_t()> m_nowMs;
    int64_t m_windowMs;
    size_t m_capacity;
    std::map<std::string, Write> m_writes;
};

}  // namespace tambrel::systems
