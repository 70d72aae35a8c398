#include "persistence/payload_scan.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/json.h"
#include "graph/graph_node.h"

namespace tambrel::persistence {
namespace {

// Numbers whose integer digits plus exponent stay below this always fit a double; the full parse
// refuses numbers that do not, so anything larger is left to it.
constexpr int64_t kSafeMagnitude = 300;

// Bytes that end the plain run of a string: the quote, the backslash, control characters and
// the lead bytes of multi-byte sequences.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> stop{};
    for (size_t c = 0; c < 256; ++c) stop[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return stop;
}();

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned hexValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks one payload. Every step returns false at the first thing the scan is not sure of, which
// includes every malformed text; the position is then of no further use.
class Scanner {
public:
    explicit Scanner(std::string_view text)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()) {}

    bool record(RecordShape shape, ScannedPayload& out) {
        skipWhitespace();
        if (!take('{')) return false;
        skipWhitespace();
        if (peek() == '}') return false;  // no id: the full parse words the error
        bool seen[5] = {false, false, false, false, false};
        std::string_view* texts[4] = {&out.id, &out.type, &out.from, &out.to};
        while (true) {
            std::string_view key;
            bool escaped = false;
            if (!string(key, escaped) || escaped) return false;
            skipWhitespace();
            if (!take(':')) return false;
            skipWhitespace();
            const int field = fieldOf(key, shape);
            if (field >= 0) {
                if (seen[field]) return false;
                seen[field] = true;
            }
            if (field >= 0 && field < 4) {
                if (peek() != '"') return false;
                if (!string(*texts[field], escaped) || escaped) return false;
            } else if (field == 4) {
                if (!properties(out)) return false;
            } else if (!value(2)) {
                return false;
            }
            const After next = afterItem('}');
            if (next == After::More) continue;
            if (next == After::Bad) return false;
            break;
        }
        skipWhitespace();
        if (m_p != m_end) return false;
        if (!seen[0] || !seen[1]) return false;
        if (shape == RecordShape::Edge && (!seen[2] || !seen[3])) return false;
        return true;
    }

    // Any one value at `depth` (the depth a map or list opened here would have).
    bool value(size_t depth) {
        switch (peek()) {
            case '{':
                return object(depth);
            case '[':
                return array(depth);
            case '"': {
                std::string_view ignored;
                bool escaped = false;
                return string(ignored, escaped);
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

private:
    // "id" 0, "type" 1, "from" 2, "to" 3 (edges), "properties" 4; -1 for any other key.
    static int fieldOf(std::string_view key, RecordShape shape) {
        if (key == "id") return 0;
        if (key == "type") return 1;
        if (key == "properties") return 4;
        if (shape == RecordShape::Edge) {
            if (key == "from") return 2;
            if (key == "to") return 3;
        }
        return -1;
    }

    char peek() const { return m_p < m_end ? *m_p : '\0'; }

    bool take(char c) {
        if (m_p < m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    void skipWhitespace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }

    // What follows a member of a map or an element of a list: a comma (another item follows),
    // the closing bracket, or anything else (the text is not JSON).
    enum class After { More, Closed, Bad };
    After afterItem(char close) {
        skipWhitespace();
        if (take(',')) {
            skipWhitespace();
            return After::More;
        }
        return take(close) ? After::Closed : After::Bad;
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(m_end - m_p) < word.size()) return false;
        if (std::string_view(m_p, word.size()) != word) return false;
        m_p += word.size();
        return true;
    }

    bool number() {
        take('-');
        int64_t intDigits = 0;
        if (take('0')) {
            intDigits = 1;
        } else {
            if (!isDigit(peek()) || peek() == '0') return false;
            while (isDigit(peek())) {
                ++m_p;
                ++intDigits;
            }
        }
        if (take('.')) {
            if (!isDigit(peek())) return false;
            while (isDigit(peek())) ++m_p;
        }
        int64_t exponent = 0;
        if (peek() == 'e' || peek() == 'E') {
            ++m_p;
            bool negative = false;
            if (!take('+')) negative = take('-');
            if (!isDigit(peek())) return false;
            while (isDigit(peek())) {
                if (exponent < kSafeMagnitude * 10) exponent = exponent * 10 + (*m_p - '0');
                ++m_p;
            }
            if (negative) exponent = 0;  // small numbers round to zero, which is finite
        }
        return intDigits + exponent <= kSafeMagnitude;
    }

    // At the opening quote. `content` is the raw text between the quotes; `escaped` tells
    // whether it holds escapes (and so differs from the decoded text).
    bool string(std::string_view& content, bool& escaped) {
        if (!take('"')) return false;
        const char* start = m_p;
        while (true) {
            skipToStop();
            if (m_p == m_end) return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') break;
            if (c == '\\') {
                escaped = true;
                if (!escape()) return false;
            } else if (c < 0x20) {
                return false;
            } else if (!utf8Sequence()) {
                return false;
            }
        }
        content = std::string_view(start, static_cast<size_t>(m_p - start));
        ++m_p;
        return true;
    }

    // Moves to the next byte of kStringStop, or to the end. Eight bytes are tested at once: in
    // each mask below the lowest flagged byte is exact (a borrow only runs upwards), so the
    // lowest flag of their union is the first stop byte.
    void skipToStop() {
        constexpr uint64_t kOnes = 0x0101010101010101ULL;
        constexpr uint64_t kHigh = 0x8080808080808080ULL;
        auto zeroBytes = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
        uint64_t word = 0;
        while (m_end - m_p >= static_cast<ptrdiff_t>(sizeof word)) {
            std::memcpy(&word, m_p, sizeof word);
            const uint64_t stop = (word & kHigh) | ((word - kOnes * 0x20) & ~word & kHigh) |
                                  zeroBytes(word ^ (kOnes * '"')) |
                                  zeroBytes(word ^ (kOnes * '\\'));
            if (stop != 0) {
                m_p += std::countr_zero(stop) / 8;
                return;
            }
            m_p += sizeof word;
        }
        while (m_p < m_end && !kStringStop[static_cast<unsigned char>(*m_p)]) ++m_p;
    }

    // At a backslash.
    [[gnu::noinline]] bool escape() {
        ++m_p;
        if (m_p == m_end) return false;
        switch (*m_p++) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        unsigned unit = 0;
        if (!hex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate alone
        if (unit < 0xD800 || unit > 0xDBFF) return true;
        // A high surrogate must be followed by an escaped low one.
        if (!take('\\') || !take('u')) return false;
        unsigned low = 0;
        return hex4(low) && low >= 0xDC00 && low <= 0xDFFF;
    }

    bool hex4(unsigned& unit) {
        if (m_end - m_p < 4) return false;
        for (int i = 0; i < 4; ++i) {
            if (!isHex(m_p[i])) return false;
            unit = unit * 16 + hexValue(m_p[i]);
        }
        m_p += 4;
        return true;
    }

    // At a byte of 0x80 or more: one well-formed UTF-8 sequence (no overlong forms, no
    // surrogates, nothing past U+10FFFF).
    [[gnu::noinline]] bool utf8Sequence() {
        const auto lead = static_cast<unsigned char>(*m_p);
        size_t extra = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(m_end - m_p) <= extra) return false;
        for (size_t i = 1; i <= extra; ++i) {
            const auto c = static_cast<unsigned char>(m_p[i]);
            if (c < low || c > high) return false;
            low = 0x80;
            high = 0xBF;
        }
        m_p += extra + 1;
        return true;
    }

    bool object(size_t depth) {
        if (depth > kMaxJsonDepth) return false;
        ++m_p;
        skipWhitespace();
        if (take('}')) return true;
        while (true) {
            std::string_view key;
            bool escaped = false;
            if (peek() != '"' || !string(key, escaped)) return false;
            skipWhitespace();
            if (!take(':')) return false;
            skipWhitespace();
            if (!value(depth + 1)) return false;
            const After next = afterItem('}');
            if (next == After::More) continue;
            return next == After::Closed;
        }
    }

    bool array(size_t depth) {
        if (depth > kMaxJsonDepth) return false;
        ++m_p;
        skipWhitespace();
        if (take(']')) return true;
        while (true) {
            if (!value(depth + 1)) return false;
            const After next = afterItem(']');
            if (next == After::More) continue;
            return next == After::Closed;
        }
    }

    // The value of "properties": null, or the map (depth 2) with its tombstone and stamp keys.
    bool properties(ScannedPayload& out) {
        if (peek() == 'n') {
            out.propertiesOffset = 0;
            out.propertiesLength = 0;
            return literal("null");
        }
        if (peek() != '{') return false;  // the full parse words the error
        const char* open = m_p;
        ++m_p;
        skipWhitespace();
        if (!take('}')) {
            while (true) {
                std::string_view key;
                bool escaped = false;
                if (peek() != '"' || !string(key, escaped) || escaped) return false;
                skipWhitespace();
                if (!take(':')) return false;
                skipWhitespace();
                if (key == graph::kTombstoneKey) {
                    out.tombstoned = peek() == 't';
                    if (!value(3)) return false;
                } else if (key.substr(0, graph::kStampPrefix.size()) == graph::kStampPrefix) {
                    const bool isText = peek() == '"';
                    std::string_view text;
                    if (isText) {
                        if (!string(text, escaped) || escaped) return false;
                    } else if (!value(3)) {
                        return false;
                    }
                    keepStamp(out, key, text, isText);
                } else if (!value(3)) {
                    return false;
                }
                const After next = afterItem('}');
                if (next == After::More) continue;
                if (next == After::Bad) return false;
                break;
            }
        }
        out.propertiesOffset = static_cast<size_t>(open - m_begin);
        out.propertiesLength = static_cast<size_t>(m_p - open);
        return true;
    }

    // A repeated key keeps its first place and takes the later value, as in the decoded map.
    // Keys seen are marked by their length and last byte, so that only a key that may repeat
    // one is compared with the others.
    void keepStamp(ScannedPayload& out, std::string_view key, std::string_view text, bool isText) {
        const uint64_t mark = uint64_t{1}
                              << ((key.size() * 7 + static_cast<unsigned char>(key.back())) & 63);
        if ((m_stampKeys & mark) != 0) {
            for (ScannedStamp& kept : out.stamps) {
                if (kept.key == key) {
                    kept.text = text;
                    kept.isText = isText;
                    return;
                }
            }
        }
        m_stampKeys |= mark;
        ScannedStamp& stamp = out.stamps.emplace_back();
        stamp.key = key;
        stamp.text = text;
        stamp.isText = isText;
    }

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    uint64_t m_stampKeys = 0;
};

}  // namespace

std::optional<ScannedPayload> scanRecordPayload(std::string_view text, RecordShape shape) {
    ScannedPayload out;
    Scanner scanner(text);
    if (!scanner.record(shape, out)) return std::nullopt;
    return out;
}

}  // namespace tambrel::persistence
