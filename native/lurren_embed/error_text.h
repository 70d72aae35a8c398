#pragma once

#include <string>
#include <string_view>

namespace tambrel::lurren_embed {

// The text form of an error with one underlying cause, as the bridge reports errors: the
// message, a blank line, "Caused by:" and the cause indented by four spaces (continuation lines
// of a multi-line cause too).
[[nodiscard]] inline std::string with_cause(std::string_view message, std::string_view cause) {
    std::string out(message);
    out += "\n\nCaused by:\n    ";
    for (char c : cause) {
        out.push_back(c);
        if (c == '\n') out += "    ";
    }
    return out;
}

}  // namespace tambrel::lurren_embed
