/*
 * Swaps the console log sink for one that appends to a list and puts the earlier sink back on
 * destruction, so nested instances must end in reverse order.
 */
#pragma once

#include <string>
#include <vector>

#include "core/log.h"

namespace tambrel::sharing::testing {

// The log lines written while it lives.
class LogLines {
public:
    LogLines() {
        m_previous = setConsoleSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogLines() { setConsoleSink(m_previous); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    [[nodiscard]] size_t count(const std::string& text) const {
        size_t n = 0;
        // A line that holds the text twice still adds 1.
        for (const std::string& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    [[nodiscard]] bool has(const std::string& text) const { return count(text) > 0; }

    std::vector<std::string> lines;

private:
    ConsoleSink m_previous;
};

}  // namespace tambrel::sharing::testing
