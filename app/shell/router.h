#pragma once

#include <QtCore/QObject>

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/route_table.h"

namespace tambrel::shell {

class RouteEnvironment;

// A page's say in whether it may be closed: `allowsPop` answers from the page's current state
// (an editor with unsaved edits answers false); when a close was refused, `onRefused` runs and
// decides what happens next (asking the user, for instance). Both run on the UI thread and must
// not throw.
struct PopGuard {
    std::function<bool()> allowsPop;
    std::function<void()> onRefused;
};

// The one router of the window: a stack of pages, each the match of one location of the route
// table. Every navigation runs the top-level redirect and then the matched route's own redirect,
// again on each new location, at most kMaxRedirects times in a row; a location that matches no
// route, or a chain that goes on longer, leaves a not-found page on the stack.
//
//   go(l)       the stack becomes the one page for l
//   push(l)     a page for l on top of the current one
//   replace(l)  the top page is replaced by a page for l
//   pop()       closes the top page when there is one below it
//   maybePop()  the same, but the top page's guard may refuse
//   refresh()   re-runs the redirects for the current location (the facts they read changed)
//
// Pages are told apart by a key unique for the router's life, so a screen can find its own
// page again after the stack moved. `changed` is emitted after every change of the stack.
//
// Requires: `env` outlives the router. UI thread only. Nothing here throws to the caller.
class Router : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 5;

    struct Page {
        uint64_t key = 0;
        std::string text;  // the location this page shows (after redirects)
        RouteMatch match;  // route is null for the not-found page
        [[nodiscard]] bool notFound() const { return match.route == nullptr; }
    };

    explicit Router(RouteEnvironment& env, QObject* parent = nullptr);

    void go(std::string_view location, std::any extra = {});
    void push(std::string_view location, std::any extra = {});
    void replace(std::string_view location, std::any extra = {});
    [[nodiscard]] bool canPop() const { return m_stack.size() > 1; }
    void pop();
    void maybePop();
    void refresh();

    [[nodiscard]] const std::vector<Page>& pages() const { return m_stack; }
    // The top page; requires a first navigation.
    [[nodiscard]] const Page& current() const { return m_stack.back(); }
    [[nodiscard]] bool empty() const { return m_stack.empty(); }
    // The top page's location text, empty before the first navigation.
    [[nodiscard]] std::string location() const;

    // A guard for the page with `key`; it goes away with its page. A null guard removes it.
    void setPopGuard(uint64_t key, std::optional<PopGuard> guard);
    [[nodiscard]] const PopGuard* popGuard(uint64_t key) const;
    // The top page declares it must not be closed right now.
    [[nodiscard]] bool currentRefusesPop() const;

signals:
    void changed();

private:
    Page resolve(std::string_view location, std::any extra);
    void dropGuards();

    RouteEnvironment& m_env;
    std::vector<Page> m_stack;
    std::vector<std::pair<uint64_t, PopGuard>> m_guards;
    uint64_t m_nextKey = 1;
};

}  // namespace tambrel::shell
