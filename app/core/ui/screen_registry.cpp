/*
 * Maps route patterns to screen builders and lets a widget find its registry through a dynamic
 * property on an ancestor. A wrong or repeated pattern only adds text to m_faults, so the caller
 * has to read faults() to notice it.
 */
#include "core/ui/screen_registry.h"

#include <QtCore/QVariant>

namespace tambrel::ui {

void ScreenRegistry::add(std::string_view pattern, ScreenBuilder builder) {
    if (!builder) return;
    if (shell::findRouteByPattern(pattern) == nullptr) {
        m_faults.push_back("a screen was registered for \"" + std::string(pattern) +
                           "\", which is no route");
        return;
    }
    // emplace leaves an existing entry alone, so the first builder registered for a pattern stays
    // in use.
    if (!m_builders.emplace(std::string(pattern), std::move(builder)).second) {
        m_faults.push_back("two screens were registered for \"" + std::string(pattern) + "\"");
    }
}

const ScreenBuilder* ScreenRegistry::find(std::string_view pattern) const {
    const auto it = m_builders.find(pattern);
    return it == m_builders.end() ? nullptr : &it->second;
}

namespace {
constexpr const char* kScreensProperty = "tbScreenRegistry";
}

void markScreensHost(QWidget* host, const ScreenRegistry* screens) {
    // The property holds a plain void*, hence the const_cast; screensOf gives the const back. A
    // null registry still counts as a mark and ends the walk there.
    host->setProperty(kScreensProperty,
                      QVariant::fromValue<void*>(const_cast<ScreenRegistry*>(screens)));
}

const ScreenRegistry* screensOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant mark = w->property(kScreensProperty);
        if (mark.isValid()) return static_cast<const ScreenRegistry*>(mark.value<void*>());
    }
    return nullptr;
}

}  // namespace tambrel::ui
