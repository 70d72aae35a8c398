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

private:
    std::map<std::string, ScreenBuilder, std::less<>> m_builders;
    std::vector<std::string> m_faults;
};

}  // namespace tambrel::ui
