#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "shell/color.h"

namespace tambrel::shell {
struct ThemeLook;
}

namespace tambrel::widgets {

// The colours of printed JSON, taken from a look when a raw view is built.
struct JsonHighlightPalette {
    shell::Argb key = 0;
    shell::Argb text = 0;
    shell::Argb number = 0;
    shell::Argb literal = 0;  // true, false and null
    shell::Argb punctuation = 0;
    shell::Argb plain = 0;

    [[nodiscard]] static JsonHighlightPalette fromLook(const shell::ThemeLook& look);
    bool operator==(const JsonHighlightPalette&) const = default;
};

// One piece of a printed line in one style. Text is UTF-8.
struct JsonRun {
    std::string text;
    shell::Argb color = 0;
    std::optional<int> weight;
    bool italic = false;
    bool operator==(const JsonRun&) const = default;
};
using JsonLine = std::vector<JsonRun>;

struct PrintedJson {
    std::vector<JsonLine> lines;
    // Lines past the limit were left out.
    bool truncated = false;
};

// Prints a decoded value as indented, coloured lines: maps and lists open on the line of their
// key and close on a line of their own, two blanks a level, keys and texts as JSON string
// literals, literals in italics. Adjacent text of one style joins into one run. At most
// `maxLines` lines are built: a document of a million lines costs no more than the lines shown.
[[nodiscard]] PrintedJson printJsonLines(const nlohmann::ordered_json& value,
                                         const JsonHighlightPalette& palette,
                                         size_t maxLines = static_cast<size_t>(-1));

// The text of a line, its runs joined.
[[nodiscard]] std::string lineText(const JsonLine& line);

}  // namespace tambrel::widgets
