#include "core/json.h"

#include "core/errors.h"

namespace tambrel {
namespace {

// Whether the text opens more than maxDepth maps or lists at once. Brackets inside strings do
// not count. One pass with a counter, never recursion, so the check itself is safe on any input.
// The count is exact for well-formed text; on malformed text it may be off, but the parser then
// refuses that text anyway.
bool nestsDeeperThan(std::string_view text, size_t maxDepth) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > maxDepth) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace

Json parseJson(std::string_view text, size_t maxDepth) {
    // The parser takes a NUL byte for the end of the text and ignores whatever follows. No JSON
    // text holds one (a string escapes it), so wherever it stands the text is malformed.
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
        throw FormatError("malformed JSON at byte " + std::to_string(nul + 1));
    }
    if (nestsDeeperThan(text, maxDepth)) {
        throw FormatError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    }
    // The parser's own messages quote the text they read last; only the position is kept.
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        throw FormatError("malformed JSON at byte " + std::to_string(e.byte));
    } catch (const Json::out_of_range&) {
        throw FormatError("malformed JSON: a number is out of range");
    }
}

}  // namespace tambrel
