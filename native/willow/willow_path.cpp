/*
 * Builds, shares, compares and prints paths kept in reference-counted buffers. create checks the
 * UTF-8 and passes on to fromParts; fromParts, leading and sharingWith all end in withHead, which
 * allocates the buffer. A buffer may borrow its first components from another one, its head, and
 * then holds a reference to it. Heads are one level deep: a caller whose source buffer has a head
 * passes that head on, not the buffer. The empty path has no buffer at all, so a null pointer is
 * an ordinary value here.
 */
#include "willow/willow_path.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "willow/codec_error.h"

namespace tambrel::willow {

namespace detail {

namespace {

// Length of a well-formed UTF-8 sequence starting at `i`, or 0 when it is malformed
// (Unicode's table of well-formed byte sequences).
size_t sequence_length(std::string_view text, size_t i) {
    // Requires i to be inside the text, as the first byte is read unchecked.
    auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t b0 = at(i);
    if (b0 < 0x80) return 1;
    size_t left = text.size() - i;
    auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) {
        // The bound is tested before the byte is read, so a sequence cut short by the end of the
        // text counts as malformed.
        return k < left && at(i + k) >= lo && at(i + k) <= hi;
    };
    // 0xC0 and 0xC1 match no branch and end at 0, since they could only begin overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
    // The narrower second-byte ranges here and below refuse what the lead byte alone lets through:
    // overlong forms after 0xE0 and 0xF0, surrogates after 0xED, and values above U+10FFFF after
    // 0xF4.
    if (b0 == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
    if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
    if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b0 == 0xF0) return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
    if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

}  // namespace

// Returns an empty string for well-formed text, else a description of the first fault. It names
// the byte where the bad sequence starts, even if a later byte is at fault: E6 BC alone gives
// "malformed byte 0xe6 at offset 0".
std::string utf8_fault(std::string_view text) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    size_t i = 0;
    while (i < text.size()) {
        // Runs of plain ASCII, which is most of every text, go eight bytes at a time.
        uint64_t word = 0;
        while (text.size() - i >= sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // A set high bit means some byte of the word is not ASCII. The word is not skipped,
            // and one character is checked before words are tried again.
            if ((word & kHighBits) != 0) break;
            i += sizeof word;
        }
        // The word loop may have used up the text, and sequence_length must not be called at its
        // end.
        if (i == text.size()) break;
        size_t n = sequence_length(text, i);
        if (n == 0) {
            static constexpr char kDigits[] = "0123456789abcdef";
            auto b = static_cast<uint8_t>(text[i]);
            return std::string("malformed byte 0x") + kDigits[b >> 4] + kDigits[b & 0xF] +
                   " at offset " + std::to_string(i);
        }
        i += n;
    }
    return {};
}

// Moves i past the character it returns; i must be inside the text. F0 9F 98 80 gives 0x1F << 12 |
// 0x18 << 6 = 0x1F600 and moves i by 4.
uint32_t decode_code_point(std::string_view text, size_t& i) {
    size_t n = sequence_length(text, i);
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(text[i + k])); };
    uint32_t cp = 0;
    switch (n) {
        case 1:
            cp = at(0);
            break;
        case 2:
            cp = ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
            break;
        case 3:
            cp = ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
            break;
        case 4:
            cp = ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) |
                 (at(3) & 0x3F);
            break;
        default:
            // A malformed byte is passed over singly and read as U+FFFD, so a loop over the text
            // still moves forward.
            i += 1;
            return 0xFFFD;
    }
    i += n;
    return cp;
}

}  // namespace detail

base::Result<WillowPath> WillowPath::create(std::vector<std::string> components) {
    for (size_t i = 0; i < components.size(); ++i) {
        std::string fault = detail::utf8_fault(components[i]);
        if (!fault.empty()) {
            return format_error("path component " + std::to_string(i) +
                                " is not encodable as UTF-8: " + fault);
        }
    }
    // The views point into components, which lives until fromParts has copied the bytes.
    std::vector<std::string_view> parts(components.begin(), components.end());
    return fromParts(parts.data(), parts.size());
}

namespace {

// The least a path shares of another's buffer: below this a copy costs no more than the head.
constexpr uint32_t kShareAtLeast = 32;

}  // namespace

WillowPath WillowPath::fromParts(const std::string_view* parts, size_t count) {
    return withHead(nullptr, 0, parts, count);
}

// Makes a path of the first headCount components of head followed by copies of the given parts.
// The head must have no head of its own, and must be kept alive by the caller until the reference
// is taken.
WillowPath WillowPath::withHead(const Rep* head, size_t headCount, const std::string_view* parts,
                                size_t count) {
    WillowPath path;
    if (head == nullptr) headCount = 0;
    if (headCount + count == 0) return path;
    uint64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += parts[i].size();
    // The offsets are 32 bits: far past every limit a path is held to, and out of reach of any
    // path a peer can send.
    if (headCount + count > UINT32_MAX || total > UINT32_MAX) {
        throw std::length_error("path too long");
    }
    // One block holds the Rep, then one end offset for each own component, then their bytes. For
    // {"n", "x"} without a head the offsets are 1 and 2 and the bytes "nx". Borrowed components
    // take no room here.
    void* memory = ::operator new(sizeof(Rep) + count * sizeof(uint32_t) + total);
    auto* rep = new (memory) Rep{{1},
                                 static_cast<uint32_t>(headCount + count),
                                 static_cast<uint32_t>(headCount),
                                 headCount == 0 ? 0 : head->leadingLength(headCount),
                                 headCount == 0 ? nullptr : head};
    // Relaxed order is enough to add a reference, because the caller's path already keeps the head
    // alive.
    if (rep->head != nullptr) rep->head->refs.fetch_add(1, std::memory_order_relaxed);
    auto* ends = reinterpret_cast<uint32_t*>(rep + 1);
    char* bytes = reinterpret_cast<char*>(ends + count);
    uint32_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // An empty view may have a null data pointer, which memcpy must not be given. Its end
        // offset simply repeats the one before.
        if (!parts[i].empty()) std::memcpy(bytes + at, parts[i].data(), parts[i].size());
        at += static_cast<uint32_t>(parts[i].size());
        ends[i] = at;
    }
    path.m_rep = rep;
    return path;
}

// Makes a path of the first n components followed by more, and decides whether the first ones are
// borrowed or copied. n must not exceed size().
WillowPath WillowPath::leading(size_t n, const std::string_view* more, size_t moreCount) const {
    // The buffer the first n components come from, and how many of them it holds.
    const Rep* head = m_rep;
    size_t headCount = n;
    if (m_rep != nullptr && m_rep->head != nullptr) {
        head = m_rep->head;
        headCount = std::min<size_t>(n, m_rep->headCount);
    }
    // Shared only when the components taken are most of the buffer (so that it holds little
    // else alive) and another path holds it too (a buffer of this path's alone is as well
    // copied once into one of the result's own).
    const uint32_t shared = head == nullptr ? 0 : head->leadingLength(headCount);
    // With components of 40 and 10 bytes, taking the first shares 40 of 50 bytes: 80 >= 50, so it
    // can be borrowed. With 40 and 50 bytes, 80 < 90 and it is copied. If the source is this
    // path's head, this path's own count does not matter.
    const bool shares = shared >= kShareAtLeast && 2 * uint64_t{shared} >= head->totalLength() &&
                        (head != m_rep || m_rep->refs.load(std::memory_order_relaxed) > 1);
    // Components before this index are borrowed; the rest, or all when nothing is shared, are
    // copied through views into this path's buffers.
    const size_t from = shares ? headCount : 0;
    std::vector<std::string_view> parts;
    parts.reserve(n - from + moreCount);
    for (size_t i = from; i < n; ++i) parts.push_back(m_rep->component(i));
    parts.insert(parts.end(), more, more + moreCount);
    return withHead(shares ? head : nullptr, from, parts.data(), parts.size());
}

// Drops one reference and frees the buffer when it was the last. Release order publishes this
// thread's use of the buffer, and acquire order makes the other threads' uses visible before it is
// destroyed.
void WillowPath::releaseRep(const Rep* rep) noexcept {
    if (rep != nullptr && rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // A head has no head of its own: this goes one step only.
        const Rep* head = rep->head;
        // The Rep was built by placement new in raw memory, so it is destroyed and freed in two
        // steps. The head pointer was read beforehand.
        rep->~Rep();
        ::operator delete(const_cast<Rep*>(rep));
        releaseRep(head);
    }
}

std::vector<std::string> WillowPath::Components::toVector() const {
    return std::vector<std::string>(begin(), end());
}

bool operator==(const WillowPath::Components& a, const WillowPath::Components& b) {
    // Also covers two empty paths. If just one is empty the sizes differ, so neither pointer is
    // null below this point.
    if (a.m_rep == b.m_rep) return true;
    if (a.size() != b.size()) return false;
    // The end offsets hold every component's length, so equal offsets and equal bytes are
    // equal components.
    if (a.m_rep->head != nullptr || b.m_rep->head != nullptr) {
        // With a head on either side, equal paths may be split differently between head and own
        // buffer, so the raw arrays cannot be matched.
        return std::equal(a.begin(), a.end(), b.begin());
    }
    const size_t n = a.size();
    // The offsets come first: once they agree, both buffers have the same byte length, and a's
    // length is valid for reading b.
    return std::memcmp(a.m_rep->ends(), b.m_rep->ends(), n * sizeof(uint32_t)) == 0 &&
           std::memcmp(a.m_rep->bytes(), b.m_rep->bytes(), a.m_rep->totalLength()) == 0;
}

bool operator==(const WillowPath::Components& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const WillowPath& a, const WillowPath& b) {
    return a.components() == b.components();
}

bool WillowPath::within_limits() const {
    if (size() > static_cast<size_t>(kMaxPathComponents)) return false;
    for (std::string_view c : components()) {
        if (c.size() > static_cast<size_t>(kMaxPathComponentLength)) return false;
    }
    return total_length() <= static_cast<uint64_t>(kMaxPathTotalLength);
}

namespace {
// The early return keeps size() - 1 from wrapping on an empty path. Components are not escaped, so
// {"a/b"} and {"a", "b"} give the same text with "/".
std::string join(const WillowPath& path, char separator) {
    std::string out;
    if (path.empty()) return out;
    out.reserve(path.total_length() + path.size() - 1);
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out.push_back(separator);
        out += path[i];
    }
    return out;
}
}  // namespace

std::string WillowPath::text() const { return join(*this, '/'); }

std::string WillowPath::toString() const { return "/" + text(); }

std::string WillowPath::textKey() const { return join(*this, '\0'); }

// An n beyond the end is cut to the size, and the whole path is returned as a copy that shares the
// buffer.
WillowPath WillowPath::prefix(size_t n) const {
    n = std::min(n, size());
    if (n == size()) return *this;
    return leading(n, nullptr, 0);
}

// Returns an equal path that borrows its common start from other's buffer where that pays, else
// this path as it is.
WillowPath WillowPath::sharingWith(const WillowPath& other) const {
    if (m_rep == nullptr || other.m_rep == nullptr || m_rep == other.m_rep) return *this;
    // Only what other's head-less buffer holds can be shared.
    const size_t most = std::min<size_t>(
        size(), other.m_rep->head != nullptr ? other.m_rep->headCount : other.size());
    size_t common = 0;
    while (common < most && (*this)[common] == other[common]) ++common;
    // Nothing is gained when no component matches, or when this path already borrows at least as
    // many from the same head.
    if (common == 0 || (m_rep->head != nullptr && m_rep->head == other.m_rep->head &&
                        m_rep->headCount >= common)) {
        return *this;
    }
    const Rep* head = other.m_rep->head != nullptr ? other.m_rep->head : other.m_rep;
    const uint32_t shared = head->leadingLength(common);
    if (shared < kShareAtLeast || 2 * uint64_t{shared} < head->totalLength()) return *this;
    std::vector<std::string_view> parts;
    parts.reserve(size() - common);
    for (size_t i = common; i < size(); ++i) parts.push_back((*this)[i]);
    return withHead(head, common, parts.data(), parts.size());
}

// Copies what remains unless start is 0, because a head can supply leading components but not
// trailing ones.
WillowPath WillowPath::suffix(size_t start) const {
    start = std::min(start, size());
    if (start == 0) return *this;
    std::vector<std::string_view> parts(components().begin() + static_cast<ptrdiff_t>(start),
                                        components().end());
    return fromParts(parts.data(), parts.size());
}

WillowPath WillowPath::concat(const WillowPath& suffix) const {
    if (suffix.empty()) return *this;
    if (empty()) return suffix;
    std::vector<std::string_view> more(suffix.components().begin(), suffix.components().end());
    return leading(size(), more.data(), more.size());
}

bool WillowPath::is_prefix_of(const WillowPath& other) const {
    // Also keeps the three-iterator std::equal below from running past the end of other.
    if (size() > other.size()) return false;
    if (m_rep == other.m_rep) return true;
    const Components mine = components();
    return std::equal(mine.begin(), mine.end(), other.components().begin());
}

// The first differing component decides; if none differs, the path with fewer components comes
// first.
int WillowPath::compareTo(const WillowPath& other) const {
    if (m_rep == other.m_rep) return 0;
    const size_t common = std::min(size(), other.size());
    for (size_t i = 0; i < common; ++i) {
        int c = compareCodePoints((*this)[i], other[i]);
        if (c != 0) return c;
    }
    if (size() == other.size()) return 0;
    return size() < other.size() ? -1 : 1;
}

// Byte order of well-formed UTF-8 is code point order: U+FFFF (EF BF BF) precedes U+1F600 (F0
// ...), whereas UTF-16 units would put 0xD83D first. On a common start the shorter text comes
// first.
int compareCodePoints(std::string_view a, std::string_view b) {
    // memcmp compares unsigned bytes, and runs of equal bytes (components that share a long
    // start) go by words.
    const size_t common = std::min(a.size(), b.size());
    if (common > 0) {
        if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace tambrel::willow
