#pragma once

#include <QtCore/QString>

#include <string>
#include <string_view>

namespace tambrel {

// Model code holds text as UTF-8 std::string; widgets and Qt APIs take QString. These two are
// the only conversions.
inline QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string toUtf8(const QString& text) { return text.toStdString(); }

// Length in UTF-16 code units, the measure the stored formats use for text lengths. Malformed
// UTF-8 counts each bad byte as one unit (as a replacement character).
size_t utf16Length(std::string_view utf8);

// The text without the spaces, tabs and line breaks at either end.
[[nodiscard]] std::string trimmedAscii(std::string_view text);

}  // namespace tambrel
