#pragma once

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/route_table.h"

namespace tambrel::shell {
class Router;
}

namespace tambrel::shell::ui {

// What a screen builder is given: the route match, the router and the key of the page it
// becomes.
struct ScreenRequest {
    const RouteMatch& match;
    Router& router;
    uint64_t pageKey;
};

// Makes the screen of one page: a new widget without a parent (the router view takes it). May
// throw; the page then shows the not-found page and the failure is logged.
using ScreenBuilder = std::function<QWidget*(const ScreenRequest& request)>;

// Which screen each route of the table opens, by the route's pattern. Subsystem UI libraries
// fill the process's registry with ScreenRegistrar objects; a route nobody registered leads to
// the not-found page rather than to a placeholder pretending to work. Registering one pattern
// twice, or a pattern the table does not hold, keeps nothing new and records a fault.
class ScreenRegistry {
public:
    void add(std::string_view pattern, ScreenBuilder builder);
    [[nodiscard]] const ScreenBuilder* find(std::string_view pattern) const;
    [[nodiscard]] const std::vector<std::string>& faults() const { return m_faults; }

    static ScreenRegistry& registered();

private:
    std::map<std::string, ScreenBuilder, std::less<>> m_builders;
    std::vector<std::string> m_faults;
};

// At namespace scope in a subsystem's ui .cpp:
//   const ScreenRegistrar kMemberScreen("/member/:id", [](const ScreenRequest& r) { ... });
struct ScreenRegistrar {
    ScreenRegistrar(std::string_view pattern, ScreenBuilder builder) {
        ScreenRegistry::registered().add(pattern, std::move(builder));
    }
};

}  // namespace tambrel::shell::ui
