/*
 * Converts between UTF-8 and UTF-16, leaving the decoding to Qt in one direction and joining
 * surrogate pairs by hand in the other, where appendUtf8() picks the code points and
 * appendCodePoint() writes their bytes.
 */
#include "richtext/utf16_text.h"

#include <QtCore/QString>

namespace tambrel::richtext {
namespace {

// Writes one to four bytes without checking c, so the caller must have replaced lone surrogates
// already. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendCodePoint(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::u16string utf16Of(std::string_view utf8) {
    // Qt's decoder already turns every malformed sequence into U+FFFD.
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    // The explicit length keeps embedded null characters.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<size_t>(text.size()));
}

void appendUtf8(std::string& out, std::u16string_view utf16) {
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t u = utf16[i];
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
        } else if (u >= 0xD800 && u < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
                   utf16[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            appendCodePoint(
                out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(utf16[i + 1]) - 0xDC00));
            // The low half is used up; visited again, it would add a stray U+FFFD.
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, u);
        }
    }
}

std::string utf8Of(std::u16string_view utf16) {
    std::string out;
    // Exact for ASCII; other text grows past it.
    out.reserve(utf16.size());
    appendUtf8(out, utf16);
    return out;
}

}  // namespace tambrel::richtext
