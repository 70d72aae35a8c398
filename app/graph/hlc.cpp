#include "graph/hlc.h"

#include <array>
#include <cstdint>
#include <memory>

#include "core/clock.h"
#include "graph/device_id.h"
#include "graph/text_order.h"

namespace tambrel::graph {
namespace {

// The value of each base-36 digit (0-9, a-z, A-Z) by character, -1 for any other character.
constexpr std::array<int8_t, 256> kDigitValues = [] {
    std::array<int8_t, 256> values{};
    for (auto& v : values) v = -1;
    for (int c = '0'; c <= '9'; ++c) values[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'z'; ++c) {
        values[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
        values[static_cast<size_t>(c - 'a' + 'A')] = static_cast<int8_t>(c - 'a' + 10);
    }
    return values;
}();

int digitValue(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

// Twelve base-36 digits always fit 63 bits; longer runs are checked for overflow digit by digit.
constexpr size_t kDigitsThatFit = 12;

// Parses a base-36 integer (0-9, a-z, A-Z); none on an empty text, another character or overflow.
std::optional<int64_t> parseBase36(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    const bool mayOverflow = text.size() > kDigitsThatFit;
    for (char c : text) {
        const int digit = digitValue(c);
        if (digit < 0) return std::nullopt;
        if (mayOverflow && value > (INT64_MAX - digit) / 36) return std::nullopt;
        value = value * 36 + digit;
    }
    return value;
}

}  // namespace

std::string toBase36(int64_t value) {
    if (value == 0) return "0";
    const bool negative = value < 0;
    // Work in unsigned so that INT64_MIN has a magnitude.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char buf[16];
    size_t n = 0;
    while (magnitude > 0) {
        const auto digit = static_cast<int>(magnitude % 36);
        buf[n++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        magnitude /= 36;
    }
    std::string out;
    out.reserve(n + 1);
    if (negative) out += '-';
    while (n > 0) out += buf[--n];
    return out;
}

std::string HLC::format() const {
    std::string out = toBase36(ms);
    out += '-';
    out += toBase36(counter);
    out += '-';
    out += nodeId;
    return out;
}

namespace {

// Reads the base-36 part that starts at text[i] and ends at the next "-", and moves i past that
// "-". False for a part that is empty, holds another character, overflows or is not ended.
// Clears `canonical` for an upper-case digit or a leading zero.
bool readStampPart(std::string_view text, size_t& i, int64_t& value, bool& canonical) {
    const size_t begin = i;
    // A plain loop: the parts are a few characters, shorter than a library search pays for.
    size_t end = begin;
    while (end < text.size() && text[end] != '-') ++end;
    if (end == text.size() || end == begin) return false;
    const size_t length = end - begin;
    if (length > kDigitsThatFit) {
        // Long parts are rare: the digit-by-digit overflow check of parseBase36 decides.
        const auto parsed = parseBase36(text.substr(begin, length));
        if (!parsed) return false;
        value = *parsed;
    } else {
        // Twelve digits always fit: no overflow check.
        int64_t v = 0;
        for (size_t k = begin; k < end; ++k) {
            const int digit = digitValue(text[k]);
            if (digit < 0) return false;
            v = v * 36 + digit;
        }
        value = v;
    }
    if (canonical) {
        if (length > 1 && text[begin] == '0') canonical = false;
        for (size_t k = begin; k < end && canonical; ++k) {
            if (text[k] >= 'A' && text[k] <= 'Z') canonical = false;
        }
    }
    i = end + 1;
    return true;
}

}  // namespace

std::optional<HLC> HLC::parse(std::string_view text) {
    bool canonical = true;
    return parse(text, canonical);
}

std::optional<HLC> HLC::parse(std::string_view text, bool& canonical) {
    // Every stamp of a merged or loaded record goes through here.
    canonical = true;
    size_t i = 0;
    int64_t ms = 0;
    int64_t counter = 0;
    if (!readStampPart(text, i, ms, canonical) || !readStampPart(text, i, counter, canonical) ||
        i == text.size()) {
        canonical = false;
        return std::nullopt;
    }
    return HLC{ms, counter, std::string(text.substr(i))};
}

bool HLC::isCanonicalText(std::string_view text) {
    // The same test as parse() followed by format() == text, without building either: two
    // base-36 parts in lower case without leading zeros, each ended by "-", then a node id that
    // is not empty. One pass, as every stamp of a merged record goes through here.
    size_t i = 0;
    for (int part = 0; part < 2; ++part) {
        const size_t begin = i;
        while (i < text.size() && text[i] != '-') {
            const char c = text[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
            ++i;
        }
        if (i == text.size()) return false;
        const size_t length = i - begin;
        if (length == 0 || (length > 1 && text[begin] == '0')) return false;
        // Twelve base-36 digits always fit 63 bits; longer ones may not.
        if (length > 12 && !parseBase36(text.substr(begin, length))) return false;
        ++i;  // the "-"
    }
    return i < text.size();
}

int HLC::compareTo(const HLC& other) const {
    if (ms != other.ms) return ms < other.ms ? -1 : 1;
    if (counter != other.counter) return counter < other.counter ? -1 : 1;
    return compareText(nodeId, other.nodeId);
}

const HLC& zeroStamp() {
    static const HLC kZero{0, 0, "0"};
    return kZero;
}

HlcClock::HlcClock(std::string nodeId, const Clock& wallClock)
    : m_nodeId(std::move(nodeId)), m_wall(&wallClock), m_last{0, 0, m_nodeId} {}

int64_t HlcClock::wallMs() const {
    // Milliseconds by flooring the microsecond count, also before the epoch.
    const int64_t micros = m_wall->nowMicros();
    int64_t ms = micros / 1000;
    if (micros % 1000 < 0) --ms;
    return ms;
}

HLC HlcClock::carried(int64_t ms, int64_t counter) const {
    if (counter >= kCounterLimit) return HLC{ms + 1, 0, m_nodeId};
    return HLC{ms, counter, m_nodeId};
}

HLC HlcClock::last() const {
    const std::lock_guard lock(m_mutex);
    return m_last;
}

void HlcClock::setLastForTesting(HLC last) {
    const std::lock_guard lock(m_mutex);
    m_last = std::move(last);
}

HLC HlcClock::now() {
    const std::lock_guard lock(m_mutex);
    const int64_t w = wallMs();
    const int64_t c = m_last.counter >= kCounterLimit ? kCounterLimit : m_last.counter + 1;
    HLC next = w > m_last.ms ? HLC{w, 0, m_nodeId} : carried(m_last.ms, c);
    m_last = next;
    return next;
}

HLC HlcClock::receive(const HLC& remote) {
    const std::lock_guard lock(m_mutex);
    const int64_t w = wallMs();
    // Saturate so that an extreme wall clock cannot overflow the window.
    const int64_t ceiling = w > INT64_MAX - kMaxDriftMs ? INT64_MAX : w + kMaxDriftMs;
    const int64_t m = remote.ms < ceiling ? remote.ms : ceiling;
    int64_t t = w;
    if (m_last.ms > t) t = m_last.ms;
    if (m > t) t = m;
    // Any counter at or above the limit carries, so saturating the increment changes nothing
    // but keeps a parsed counter near INT64_MAX from overflowing.
    const auto inc = [](int64_t c) { return c >= kCounterLimit ? kCounterLimit : c + 1; };
    int64_t counter;
    if (t == m_last.ms && t == m) {
        counter = inc(m_last.counter > remote.counter ? m_last.counter : remote.counter);
    } else if (t == m_last.ms) {
        counter = inc(m_last.counter);
    } else if (t == m) {
        counter = inc(remote.counter);
    } else {
        counter = 0;
    }
    m_last = carried(t, counter);
    return m_last;
}

void HlcClock::reset(std::string nodeId) {
    const std::lock_guard lock(m_mutex);
    m_nodeId = std::move(nodeId);
    m_last = HLC{0, 0, m_nodeId};
}

void HlcClock::reset(std::string nodeId, const Clock& wallClock) {
    const std::lock_guard lock(m_mutex);
    m_wall = &wallClock;
    m_nodeId = std::move(nodeId);
    m_last = HLC{0, 0, m_nodeId};
}

namespace {

std::unique_ptr<HlcClock>& deviceClockSlot() {
    static std::unique_ptr<HlcClock> slot;
    return slot;
}

}  // namespace

HlcClock& deviceClock() {
    auto& slot = deviceClockSlot();
    if (!slot) slot = std::make_unique<HlcClock>(newDeviceId(), systemClock());
    return *slot;
}

void installDeviceClock(std::string deviceId, const Clock& wallClock) {
    auto& slot = deviceClockSlot();
    if (!slot) {
        slot = std::make_unique<HlcClock>(std::move(deviceId), wallClock);
        return;
    }
    // Reset in place so that stores holding the clock keep a valid reference.
    slot->reset(std::move(deviceId), wallClock);
}

void installDeviceClock(std::string deviceId) {
    installDeviceClock(std::move(deviceId), systemClock());
}

}  // namespace tambrel::graph
