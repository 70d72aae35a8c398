#include "core/ui/screen_registry.h"

namespace tambrel::ui {

void ScreenRegistry::add(std::string_view pattern, ScreenBuilder builder) {
    if (!builder) return;
    if (shell::findRouteByPattern(pattern) == nullptr) {
        m_faults.push_back("a screen was registered for \"" + std::string(pattern) +
                           "\", which is no route");
        return;
    }
    if (!m_builders.emplace(std::string(pattern), std::move(builder)).second) {
        m_faults.push_back("two screens were registered for \"" + std::string(pattern) + "\"");
    }
}

const ScreenBuilder* ScreenRegistry::find(std::string_view pattern) const {
    const auto it = m_builders.find(pattern);
    return it == m_builders.end() ? nullptr : &it->second;
}

}  // namespace tambrel::ui
