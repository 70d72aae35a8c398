#pragma once

#include <QtWidgets/QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "shell/route_table.h"

namespace tambrel::shell {
class Router;
}

namespace tambrel::ui {

// What a screen builder is given: the route match, the router and the key of the page it
// becomes.
struct ScreenRequest {
    const shell::RouteMatch& match;
    shell::Router& router;
    uint64_t pageKey;
};

// Makes the screen of one page: a new widget without a parent (the router view takes it). May
// throw; the page then shows the not-found page and the failure is logged.
using ScreenBuilder = std::function<QWidget*(const ScreenRequest& request)>;

// Which screen each route of the table opens, by the route's pattern. The application owns one
// and hands it to each subsystem's screen library (`addXScreens(ScreenRegistry&)`, called from
// the shell's list); a route nobody registered leads to the not-found page rather than to a
// placeholder pretending to work. Registering one pattern twice, or a pattern the table does not
// hold, keeps nothing new and records a fault.
class ScreenRegistry {
public:
    void add(std::string_view pattern, ScreenBuilder builder);
    [[nodiscard]] const ScreenBuilder* find(std::string_view pattern) const;
    [[nodiscard]] const std::vector<std::string>& faults() const { return m_faults; }

    // Hooks a screen room offers to the rooms above it: a room below declares a struct of
    // callbacks, a room above fills it while it registers its screens, and widgets of the room
    // below find it through screensOf. One value per type, made empty on first use.
    template <typename Hooks>
    Hooks& hooks() {
        std::shared_ptr<void>& slot = m_hooks[std::type_index(typeid(Hooks))];
        if (!slot) slot = std::make_shared<Hooks>();
        return *static_cast<Hooks*>(slot.get());
    }
    // The hooks of that type, or null when nobody asked for them.
    template <typename Hooks>
    [[nodiscard]] const Hooks* findHooks() const {
        const auto it = m_hooks.find(std::type_index(typeid(Hooks)));
        return it == m_hooks.end() ? nullptr : static_cast<const Hooks*>(it->second.get());
    }

private:
    std::map<std::string, ScreenBuilder, std::less<>> m_builders;
    std::vector<std::string> m_faults;
    std::map<std::type_index, std::shared_ptr<void>> m_hooks;
};

// Marks `host` as the widget whose subtree shows the screens of `screens` (the router view
// does); screensOf answers the registry of the nearest marked ancestor (itself included), or
// null. Requires: the registry outlives the subtree.
void markScreensHost(QWidget* host, const ScreenRegistry* screens);
[[nodiscard]] const ScreenRegistry* screensOf(const QWidget* widget);

}  // namespace tambrel::ui
