/*
 * Turns a line of the entry log into a DiskRecord, and a DiskRecord into the StoredEntry the store
 * holds. parse_disk_record runs a LineParser over the line and then checks the CRC if the line
 * carries one; a failure in either step yields a corruption error instead of a record. LineParser
 * is a cursor over borrowed text: its parse methods move m_pos forward, return false on failure
 * and leave the reason in m_error. stored_entry_from_record then settles where the token ends and
 * the payload begins, tests the payload against its length and digest, and shares equal capability
 * buffers through a CapabilityPool. What outlives a call is that pool, one cached digest and one
 * shared empty payload.
 */
#include "willow_store/entry_log_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/unicode_space.h"
#include "william3/william3.h"
#include "willow_store/crc32c.h"
#include "willow_store/entry_log_format.h"

namespace tambrel::willow_store {

namespace {

namespace f = log_format;

// Nesting of ignored values beyond this is refused rather than followed.
constexpr int kMaxDepth = 64;

// The values do three jobs: index into kFieldNames, bit number in parse_object's `seen` mask, and
// position in the array form. The first eight must therefore keep the order of the array's values,
// and kFieldCount must not exceed the bits of an unsigned.
enum Field : unsigned {
    kNs = 0,
    kSs,
    kPathField,
    kTimestampField,
    kLengthField,
    kDigestField,
    kTokenField,
    kPayloadField,
    kChecksumField,
    // After the checksum: not one of the array form's eight values.
    kCapabilityField,
    kFieldCount,
};

// Must list the names in the order of Field, since parse_object turns the position of a match into
// the field number. A Field added without a name here still compiles, but gets an empty name,
// which would match the key "".
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    f::kNamespace,     f::kSubspace,  f::kPath,    f::kTimestamp, f::kPayloadLength,
    f::kPayloadDigest, f::kAuthToken, f::kPayload, f::kChecksum,  f::kCapability,
};

// A strict JSON reader over one line, specialised for log records: byte arrays and integers are
// read straight into their fields, every other value is checked and skipped.
class LineParser {
public:
    // Keeps a view and copies nothing, so the text must outlive the parser. Position and error are
    // not reset between calls: use one parser for one text.
    explicit LineParser(std::string_view text) : m_text(text) {}

    base::Result<DiskRecord> parse_record() {
        DiskRecord record;
        skip_space();
        bool ok = false;
        // The opening character is only looked at here; parse_object and parse_array_form step
        // over it without checking it again.
        if (peek() == '{') {
            ok = parse_object(record);
        } else if (peek() == '[') {
            ok = parse_array_form(record);
        } else {
            fail("not a JSON object or array");
        }
        if (ok) {
            skip_space();
            if (m_pos != m_text.size()) ok = fail("text after the record");
        }
        // The position is where reading stopped, which can be past the cause. An id of 31 bytes,
        // for instance, is reported just after its closing bracket, because the length is known
        // only then.
        if (!ok) return base::Error::corruption(m_error + " at byte " + std::to_string(m_pos));
        return record;
    }

    base::Result<base::Bytes> parse_byte_array() {
        base::Bytes out;
        bool ok = parse_bytes(out);
        if (ok) {
            skip_space();
            if (m_pos != m_text.size()) ok = fail("text after the byte array");
        }
        if (!ok) return base::Error::corruption(m_error + " at byte " + std::to_string(m_pos));
        return out;
    }

    // Meaningful after a successful parse_record. The parser only notes the value;
    // parse_disk_record does the comparison, as it has the whole line.
    [[nodiscard]] bool has_checksum() const { return m_hasChecksum; }
    [[nodiscard]] uint32_t checksum() const { return m_checksum; }

private:
    // Gives '\0' at the end of the text, so callers can compare without a bounds check. A real NUL
    // byte looks the same, so code that must tell the two apart asks at_end.
    char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool at_end() const { return m_pos >= m_text.size(); }

    // Returns false so that a caller can write `return fail(…)`. The first message stays: callers
    // further out may fail again while unwinding, and that must not hide the cause.
    bool fail(std::string text) {
        if (m_error.empty()) m_error = std::move(text);
        return false;
    }

    void skip_space() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
            ++m_pos;
        }
    }

    // Skips white space before the character but not after it. On a mismatch m_pos stays on the
    // unexpected character, which is the position the error reports.
    bool expect(char c) {
        skip_space();
        if (peek() != c) return fail(std::string("expected '") + c + "'");
        ++m_pos;
        return true;
    }

    // An unsigned integer in JSON's integer form (a "-0" reads as 0). A fraction or exponent,
    // a sign on anything else, or a value above `max` fails.
    bool parse_unsigned(uint64_t max, uint64_t& out) {
        skip_space();
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++m_pos;
        }
        if (at_end() || peek() < '0' || peek() > '9') return fail("expected a number");
        uint64_t value = 0;
        // A leading zero is taken alone, so in "07" the 7 is still unread and the digit test below
        // refuses it.
        if (peek() == '0') {
            ++m_pos;
        } else {
            while (!at_end() && peek() >= '0' && peek() <= '9') {
                const uint64_t digit = static_cast<uint64_t>(peek() - '0');
                // Tests before multiplying, so value * 10 + digit cannot wrap. With
                // 1844674407370955161 read so far, a next digit of 5 gives exactly UINT64_MAX and
                // passes, while 6 lowers the limit to 1844674407370955160 and fails.
                if (value > (UINT64_MAX - digit) / 10) return fail("number out of range");
                value = value * 10 + digit;
                ++m_pos;
            }
        }
        if (peek() == '.' || peek() == 'e' || peek() == 'E') return fail("not an integer");
        if (peek() >= '0' && peek() <= '9') return fail("leading zero");
        if (negative && value != 0) return fail("negative number");
        if (value > max) return fail("number out of range");
        out = value;
        return true;
    }

    // [b, b, …] with every b in 0..255.
    bool parse_bytes(base::Bytes& out) {
        if (!expect('[')) return false;
        out.clear();
        skip_space();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            // The fast path: the writer's plain digits.
            uint64_t v = 0;
            // Also what refuses a trailing comma: after "[1," the next character is ']', which is
            // not a number.
            if (!parse_unsigned(255, v)) return false;
            out.push_back(static_cast<uint8_t>(v));
            skip_space();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Reads the whole array first and copies only if the size fits, so `out` is unchanged on
    // failure. `what` is the key name for the message.
    bool parse_id(Id32& out, const char* what) {
        base::Bytes bytes;
        if (!parse_bytes(bytes)) return false;
        if (bytes.size() != out.size()) return fail(std::string(what) + " must hold 32 bytes");
        std::copy(bytes.begin(), bytes.end(), out.begin());
        return true;
    }

    // Components are raw bytes held in std::string; they need not be UTF-8 and may contain NUL.
    // The `component` buffer is reused, which works because parse_bytes clears it at the start.
    bool parse_path(std::vector<std::string>& out) {
        if (!expect('[')) return false;
        out.clear();
        skip_space();
        if (peek() == ']') {
            ++m_pos;
            return true;
        }
        base::Bytes component;
        while (true) {
            if (!parse_bytes(component)) return false;
            out.emplace_back(component.begin(), component.end());
            // Checked as components arrive, so an overlong path is refused at the first one too
            // many instead of being read to its end.
            if (out.size() > kMaxPathComponents) return fail("path has too many components");
            skip_space();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }

    // Accepts null or a byte array of any length. The length is judged later in
    // stored_entry_from_record, so a token of the wrong size does not make the line unreadable.
    bool parse_token(std::optional<base::Bytes>& out) {
        skip_space();
        if (m_text.substr(m_pos, 4) == "null") {
            m_pos += 4;
            out.reset();
            return true;
        }
        base::Bytes bytes;
        if (!parse_bytes(bytes)) return false;
        out = std::move(bytes);
        return true;
    }

    // Reads one UTF-8 sequence starting at m_pos (a byte >= 0x80) and moves past it.
    bool skip_utf8_sequence() {
        const auto* p = reinterpret_cast<const uint8_t*>(m_text.data()) + m_pos;
        const size_t left = m_text.size() - m_pos;
        size_t n = 0;
        uint32_t cp = 0;
        if ((p[0] & 0xE0) == 0xC0) {
            n = 2;
            cp = p[0] & 0x1F;
        } else if ((p[0] & 0xF0) == 0xE0) {
            n = 3;
            cp = p[0] & 0x0F;
        } else if ((p[0] & 0xF8) == 0xF0) {
            n = 4;
            cp = p[0] & 0x07;
        } else {
            return fail("malformed UTF-8");
        }
        // Must come before the loop, which reads p[1] to p[n - 1] and would otherwise run past the
        // view on a sequence cut off at the end of the line.
        if (left < n) return fail("malformed UTF-8");
        for (size_t i = 1; i < n; ++i) {
            if ((p[i] & 0xC0) != 0x80) return fail("malformed UTF-8");
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Indexed by sequence length: the smallest code point that needs that many bytes. Overlong
        // forms fall below it: C0 AF decodes to 0x2F, under the 0x80 for two bytes. Surrogates and
        // values above 0x10FFFF are refused too.
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return fail("malformed UTF-8");
        }
        m_pos += n;
        return true;
    }

    // A string; its unescaped text goes to `out` when given.
    bool parse_string(std::string* out) {
        // With a null `out` the text is still checked in full, escapes and UTF-8 included, so a
        // skipped string must be as well formed as a kept one.
        if (!expect('"')) return false;
        if (out) out->clear();
        while (true) {
            if (at_end()) return fail("unterminated string");
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20) return fail("control character in string");
            if (c == '\\') {
                ++m_pos;
                if (at_end()) return fail("unterminated string");
                const char e = m_text[m_pos++];
                char plain = 0;
                switch (e) {
                    case '"':
                        plain = '"';
                        break;
                    case '\\':
                        plain = '\\';
                        break;
                    case '/':
                        plain = '/';
                        break;
                    case 'b':
                        plain = '\b';
                        break;
                    case 'f':
                        plain = '\f';
                        break;
                    case 'n':
                        plain = '\n';
                        break;
                    case 'r':
                        plain = '\r';
                        break;
                    case 't':
                        plain = '\t';
                        break;
                    case 'u': {
                        uint32_t cp = 0;
                        if (!read_hex4(cp)) return false;
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            uint32_t low = 0;
                            if (m_text.substr(m_pos, 2) != "\\u") return fail("lone surrogate");
                            m_pos += 2;
                            if (!read_hex4(low)) return false;
                            if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            return fail("lone surrogate");
                        }
                        if (out) append_utf8(*out, cp);
                        continue;
                    }
                    default:
                        return fail("bad escape");
                }
                if (out) out->push_back(plain);
                continue;
            }
            if (c >= 0x80) {
                const size_t start = m_pos;
                if (!skip_utf8_sequence()) return false;
                if (out) out->append(m_text.substr(start, m_pos - start));
                continue;
            }
            if (out) out->push_back(static_cast<char>(c));
            ++m_pos;
        }
    }

    bool read_hex4(uint32_t& out) {
        // The subtraction cannot wrap because m_pos never passes the end of the text. Checking all
        // four at once lets the loop index m_text directly.
        if (m_text.size() - m_pos < 4) return fail("bad escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_pos++];
            out <<= 4;
            if (h >= '0' && h <= '9') {
                out |= static_cast<uint32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                out |= static_cast<uint32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                out |= static_cast<uint32_t>(h - 'A' + 10);
            } else {
                return fail("bad escape");
            }
        }
        return true;
    }

    // Encodes in the shortest form. 0xE9, for example, takes the two-byte branch: 0xC0 | 3 and
    // 0x80 | 0x29, giving C3 A9.
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Any JSON number.
    bool skip_number() {
        // Checks the form only and computes no value, so a number of any size passes. For "01" it
        // stops after the 0, and the caller then refuses the 1 because it expects a comma or a
        // closing bracket.
        if (peek() == '-') ++m_pos;
        if (peek() == '0') {
            ++m_pos;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++m_pos;
        } else {
            return fail("bad number");
        }
        if (peek() == '.') {
            ++m_pos;
            if (!(peek() >= '0' && peek() <= '9')) return fail("bad number");
            while (peek() >= '0' && peek() <= '9') ++m_pos;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_pos;
            if (peek() == '+' || peek() == '-') ++m_pos;
            if (!(peek() >= '0' && peek() <= '9')) return fail("bad number");
            while (peek() >= '0' && peek() <= '9') ++m_pos;
        }
        return true;
    }

    // Any JSON value, checked and dropped.
    bool skip_value(int depth) {
        // Bounds the recursion, and with it the stack a line can use. The value of an unknown key
        // starts at depth 1, so 64 nested arrays pass if the innermost is empty, and anything
        // inside that one is refused.
        if (depth > kMaxDepth) return fail("nested too deeply");
        skip_space();
        const char c = peek();
        if (c == '"') return parse_string(nullptr);
        if (c == '{') {
            ++m_pos;
            skip_space();
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            while (true) {
                // Keys inside an ignored object are checked as strings but not compared with each
                // other; duplicates are refused only at the top level of a record.
                if (!parse_string(nullptr) || !expect(':') || !skip_value(depth + 1)) return false;
                skip_space();
                if (peek() == ',') {
                    ++m_pos;
                    skip_space();
                    continue;
                }
                if (peek() == '}') {
                    ++m_pos;
                    return true;
                }
                return fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            ++m_pos;
            skip_space();
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            while (true) {
                if (!skip_value(depth + 1)) return false;
                skip_space();
                if (peek() == ',') {
                    ++m_pos;
                    continue;
                }
                if (peek() == ']') {
                    ++m_pos;
                    return true;
                }
                return fail("expected ',' or ']'");
            }
        }
        // Matches the word without looking at what follows. In "nullx" the x is left over, and the
        // caller refuses it.
        for (std::string_view word : {"true", "false", "null"}) {
            if (m_text.substr(m_pos, word.size()) == word) {
                m_pos += word.size();
                return true;
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) return skip_number();
        return fail("expected a value");
    }

    bool parse_field(unsigned field, DiskRecord& record) {
        switch (field) {
            case kNs:
                return parse_id(record.ns, "ns");
            case kSs:
                return parse_id(record.ss, "ss");
            case kPathField:
                return parse_path(record.path);
            case kTimestampField:
                return parse_unsigned(UINT64_MAX, record.timestamp);
            case kLengthField:
                return parse_unsigned(UINT64_MAX, record.payload_length);
            case kDigestField: {
                Id32 digest{};
                if (!parse_id(digest, "payload_digest")) return false;
                record.payload_digest = digest;
                return true;
            }
            case kTokenField:
                return parse_token(record.auth_token);
            case kPayloadField: {
                // Skipping space first makes the recorded offset point at the '[' itself. Offset
                // and length then cut out exactly the array's text, brackets included and counted
                // from the start of the line, in the shape parse_byte_array accepts.
                skip_space();
                const size_t start = m_pos;
                if (!parse_bytes(record.payload)) return false;
                record.payload_text_offset = start;
                record.payload_text_length = m_pos - start;
                return true;
            }
            case kCapabilityField: {
                // Unlike "auth_token", null is refused here. An empty array passes and gives a
                // present but empty capability, which stored_entry_from_record treats as none.
                base::Bytes bytes;
                if (!parse_bytes(bytes)) return false;
                record.capability = std::move(bytes);
                return true;
            }
            case kChecksumField: {
                uint64_t v = 0;
                if (!parse_unsigned(UINT32_MAX, v)) return false;
                m_hasChecksum = true;
                m_checksum = static_cast<uint32_t>(v);
                return true;
            }
            default:
                return fail("unknown field");
        }
    }

    bool parse_object(DiskRecord& record) {
        ++m_pos;  // '{'
        unsigned seen = 0;
        // Unknown keys have no bit in `seen`, so their names are kept here to find duplicates.
        std::vector<std::string> otherKeys;
        std::string key;
        skip_space();
        if (peek() != '}') {
            while (true) {
                if (!parse_string(&key) || !expect(':')) return false;
                auto it = std::find(kFieldNames.begin(), kFieldNames.end(), key);
                if (it != kFieldNames.end()) {
                    const auto field = static_cast<unsigned>(it - kFieldNames.begin());
                    if (seen & (1u << field)) return fail("duplicate key \"" + key + "\"");
                    seen |= 1u << field;
                    if (!parse_field(field, record)) return false;
                } else {
                    if (std::find(otherKeys.begin(), otherKeys.end(), key) != otherKeys.end()) {
                        return fail("duplicate key");
                    }
                    otherKeys.push_back(key);
                    if (!skip_value(1)) return false;
                }
                skip_space();
                if (peek() == ',') {
                    ++m_pos;
                    skip_space();
                    continue;
                }
                if (peek() == '}') break;
                return fail("expected ',' or '}'");
            }
        }
        ++m_pos;  // '}'
        // Runs after the closing brace because keys may come in any order. The three fields passed
        // over are the optional ones; a new optional field must be added to this test, or older
        // lines without it stop loading.
        for (unsigned field = 0; field < kFieldCount; ++field) {
            if (field == kTokenField || field == kChecksumField || field == kCapabilityField) {
                continue;
            }
            if (!(seen & (1u << field))) {
                return fail("missing key \"" + std::string(kFieldNames[field]) + "\"");
            }
        }
        return true;
    }

    bool parse_array_form(DiskRecord& record) {
        ++m_pos;  // '['
        // kChecksumField serves as the count of the array form's values, so its place right after
        // the payload matters. This form never sets m_hasChecksum, and parse_disk_record therefore
        // takes such a line without a CRC check.
        for (unsigned field = 0; field < kChecksumField; ++field) {
            if (field > 0 && !expect(',')) return fail("the array form needs eight values");
            skip_space();
            if (peek() == ']') return fail("the array form needs eight values");
            if (!parse_field(field, record)) return false;
        }
        if (!expect(']')) return fail("the array form needs eight values");
        return true;
    }

    std::string_view m_text;
    // Never greater than m_text.size(). substr throws for a start beyond the end, and
    // skip_utf8_sequence and read_hex4 subtract it from the size, so a step forward must follow a
    // check that the character is there.
    size_t m_pos = 0;
    std::string m_error;
    bool m_hasChecksum = false;
    uint32_t m_checksum = 0;
};

// Computed on first use and kept, so entries with an empty payload do not hash anew.
const Digest32& empty_payload_digest() {
    static const Digest32 digest = william3::william3_digest(nullptr, 0);
    return digest;
}

}  // namespace

base::Result<DiskRecord> parse_disk_record(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineParser parser(line);
    auto record = parser.parse_record();
    if (!record.ok()) return record;
    // A line without the key is accepted as it stands. `checksummed` is set only after a match, so
    // callers can tell verified lines from the others.
    if (parser.has_checksum()) {
        // The checksum covers the bytes before its own key, which the writer puts last.
        const size_t marker = line.rfind(log_format::kChecksumMarker);
        // The parser accepts the key with white space around it or as the first key, but the
        // marker is then not found. The covered bytes cannot be located, so the line is refused
        // rather than passed unchecked.
        if (marker == std::string_view::npos ||
            crc32c(line.substr(0, marker)) != parser.checksum()) {
            return base::Error::corruption("check value does not match the line");
        }
        record->checksummed = true;
    }
    return record;
}

namespace {

// The writer's own form of a byte array: "[" then bytes as plain decimal (no leading zeros)
// separated by single commas, then "]", and nothing else. None for anything else, which the
// general reader then reads (or refuses).
std::optional<base::Bytes> parse_written_byte_array(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    base::Bytes out;
    if (text.size() == 2) return out;
    // Enough for the whole array, so push_back does not reallocate: n bytes need at least n
    // digits, n - 1 commas and two brackets. "[1,2]" has 5 characters and reserves 2.
    out.reserve(text.size() / 2);
    size_t pos = 1;
    const size_t end = text.size() - 1;
    while (true) {
        const size_t start = pos;
        unsigned value = 0;
        // Stopping at three digits keeps the value at 999 or less, so it cannot overflow. In
        // "1234" the 4 is left over and fails the comma test below.
        while (pos < end && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const size_t digits = pos - start;
        // Zero digits covers "[,1]", "[1,]" and white space; the last test turns away "07" but
        // lets a single "0" through.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out.push_back(static_cast<uint8_t>(value));
        if (pos == end) return out;
        if (text[pos] != ',') return std::nullopt;
        ++pos;
    }
}

}  // namespace

// Tries the quick reader first. Its refusal is not an error: the general parser then reads the
// same text from the start and either accepts it, with white space for instance, or supplies the
// error message.
base::Result<base::Bytes> parse_byte_array(std::string_view text) {
    if (auto written = parse_written_byte_array(text)) return std::move(*written);
    return LineParser(text).parse_byte_array();
}

// One buffer for all empty payloads, so an entry without payload bytes costs no allocation of its
// own.
const std::shared_ptr<const base::Bytes>& shared_empty_payload() {
    static const auto empty = std::make_shared<const base::Bytes>();
    return empty;
}

// The cheap length test goes first, so a payload of the wrong size is never hashed.
bool payload_matches(const base::Bytes& payload, uint64_t payloadLength,
                     const Digest32& payloadDigest) {
    if (payload.size() != payloadLength) return false;
    if (payload.empty()) return empty_payload_digest() == payloadDigest;
    return william3::william3_digest(payload) == payloadDigest;
}

// Returns the pooled buffer with equal contents if there is one, otherwise a new one. Once the
// pool holds kMaxCapabilities, new contents still get a valid buffer, but it is not shared with
// later callers.
std::shared_ptr<const base::Bytes> CapabilityPool::intern(base::Bytes bytes) {
    const std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto it = m_buffers.find(key); it != m_buffers.end()) return it->second;
    bytes.shrink_to_fit();
    auto buffer = std::make_shared<const base::Bytes>(std::move(bytes));
    if (m_buffers.size() < kMaxCapabilities) {
        // The key is taken afresh from `buffer`: the earlier `key` looks into `bytes`, which
        // shrink_to_fit may have reallocated and the move has emptied.
        m_buffers.emplace(
            std::string_view(reinterpret_cast<const char*>(buffer->data()), buffer->size()),
            buffer);
    }
    return buffer;
}

// For a buffer that already exists; it must not be null. Callers should keep the returned pointer
// instead of their own, since it may be an older buffer with the same bytes.
std::shared_ptr<const base::Bytes> CapabilityPool::intern(
    std::shared_ptr<const base::Bytes> buffer) {
    const std::string_view key(reinterpret_cast<const char*>(buffer->data()), buffer->size());
    if (auto it = m_buffers.find(key); it != m_buffers.end()) return it->second;
    if (m_buffers.size() < kMaxCapabilities) m_buffers.emplace(key, buffer);
    return buffer;
}

// Takes the record by value so that its buffers can be moved out. `capabilities` may be null, in
// which case the entry gets a capability buffer of its own.
StoredEntry stored_entry_from_record(DiskRecord record, CapabilityPool* capabilities) {
    StoredEntry entry;
    entry.namespace_id = record.ns;
    entry.subspace_id = record.ss;
    // One buffer of the path's exact size: an entry held for the life of the store keeps only
    // what its bytes need, not the parser's buffers.
    entry.path = StorePath(record.path);
    entry.timestamp = record.timestamp;
    entry.payload_length = record.payload_length;
    entry.payload_digest = record.payload_digest;

    base::Bytes payload;
    constexpr size_t kToken = log_format::kTokenLength;
    // Three layouts are told apart. A 64-byte token is used as given. Otherwise, a payload of at
    // least 64 bytes is split, its first 64 being the token: 69 bytes give a token and 5 bytes of
    // payload. A shorter payload is kept whole and entry.auth_token is not assigned.
    if (record.auth_token && record.auth_token->size() == kToken) {
        std::copy(record.auth_token->begin(), record.auth_token->end(), entry.auth_token.begin());
        payload = std::move(record.payload);
    } else if (record.payload.size() >= kToken) {
        std::copy(record.payload.begin(), record.payload.begin() + kToken,
                  entry.auth_token.begin());
        payload.assign(record.payload.begin() + kToken, record.payload.end());
    } else {
        payload = std::move(record.payload);
    }
    // Tested after the split, as length and digest describe the payload without the token. On a
    // mismatch entry.payload is not assigned, but the entry is still returned with its other
    // fields.
    if (payload_matches(payload, entry.payload_length, entry.payload_digest)) {
        if (payload.empty()) {
            entry.payload = shared_empty_payload();
        } else {
            payload.shrink_to_fit();
            entry.payload = std::make_shared<const base::Bytes>(std::move(payload));
        }
    }
    // An empty or oversized capability is dropped without an error, and the entry is kept without
    // one.
    if (record.capability && !record.capability->empty() &&
        record.capability->size() <= kMaxCapabilityLength) {
        entry.capability = capabilities
                               ? capabilities->intern(std::move(*record.capability))
                               : std::make_shared<const base::Bytes>(std::move(*record.capability));
    }
    return entry;
}

// Applies the same rules as LineParser::skip_utf8_sequence, but to a whole text and without a
// message. Keep the two in step, or a text could pass one and fail the other.
bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time, the common case of the log.
        if (i + 8 <= n) {
            uint64_t word;
            // memcpy allows a load from an unaligned address. The mask tests the top bit of each
            // of the eight bytes, so byte order does not matter. If one is set, the code below
            // goes on byte by byte from the same place.
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Counts Unicode spaces as blank, not just the four characters that skip_space passes over. An
// empty line is blank as well.
bool is_blank_line(std::string_view line) {
    // From the front only: a record's line is long, and its first character settles it.
    while (const size_t n = base::unicode_space_length(line)) line.remove_prefix(n);
    return line.empty();
}

}  // namespace tambrel::willow_store
