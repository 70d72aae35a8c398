#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/color.h"

namespace tambrel::widgets {

// What the system views show of one system of the registry.
struct SystemSummary {
    std::string name;
    std::string cutePhrase;
    std::string avatarUrl;
    int64_t memberCount = 0;
    int kindIndex = 0;           // position in the registry's kind list
    std::optional<shell::Argb> accent;  // none: the look's deep accent
};

}  // namespace tambrel::widgets
