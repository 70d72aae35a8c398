/*
 * Keeps the window's stack of pages and decides which page a location leads to. Navigation first
 * calls resolve(), which follows the top-level and route redirects until a location settles, and
 * only then changes the stack and emits `changed`. Guards sit in a list beside the stack, tied to
 * pages by key, so operations that remove pages must also drop the guards left behind.
 */
#include "shell/router.h"

#include <algorithm>

#include "core/log.h"
#include "shell/route_redirect.h"

namespace tambrel::shell {

Router::Router(RouteEnvironment& env, QObject* parent) : QObject(parent), m_env(env) {}

std::string Router::location() const {
    return m_stack.empty() ? std::string() : m_stack.back().text;
}

Router::Page Router::resolve(std::string_view start, std::any extra) {
    std::string text(start);
    int redirects = 0;
    auto redirectTo = [&](std::string next) {
        // A redirect to where we are is no redirect.
        if (next == text) return false;
        text = std::move(next);
        ++redirects;
        return true;
    };
    while (true) {
        // The counter passes the limit on the sixth redirect: five are followed and resolved,
        // while the target of the sixth is logged and becomes a not-found page.
        if (redirects > kMaxRedirects) {
            logError("router", "too many redirects, ending at " + text);
            break;
        }
        const auto location = Location::parse(text);
        if (auto next = topLevelRedirect(text, location ? &*location : nullptr, m_env)) {
            if (redirectTo(std::move(*next))) continue;
        }
        if (!location) break;
        auto match = matchRoute(*location);
        if (!match) break;
        if (match->route->redirect) {
            if (redirectTo(match->route->redirect(*match, m_env))) continue;
            break;  // a route that redirects to itself shows nothing
        }
        match->extra = std::move(extra);
        return Page{m_nextKey++, text, std::move(*match)};
    }
    Page missing{m_nextKey++, text, RouteMatch{}};
    if (auto location = Location::parse(text)) missing.match.location = std::move(*location);
    return missing;
}

void Router::dropGuards() {
    std::erase_if(m_guards, [this](const auto& entry) {
        return std::none_of(m_stack.begin(), m_stack.end(),
                            [&](const Page& page) { return page.key == entry.first; });
    });
}

void Router::go(std::string_view location, std::any extra) {
    // Resolved before the stack is cleared, as `location` may view the text of a page on it.
    Page page = resolve(location, std::move(extra));
    m_stack.clear();
    m_stack.push_back(std::move(page));
    dropGuards();
    emit changed();
}

void Router::push(std::string_view location, std::any extra) {
    // No page leaves, so there are no guards to drop.
    m_stack.push_back(resolve(location, std::move(extra)));
    emit changed();
}

void Router::replace(std::string_view location, std::any extra) {
    Page page = resolve(location, std::move(extra));
    if (!m_stack.empty()) m_stack.pop_back();
    m_stack.push_back(std::move(page));
    dropGuards();
    emit changed();
}

void Router::pop() {
    if (!canPop()) return;
    m_stack.pop_back();
    dropGuards();
    emit changed();
}

void Router::maybePop() {
    if (m_stack.empty()) return;
    // Asked before the depth is checked, so a guard can refuse and run its handler even on the
    // last page.
    if (currentRefusesPop()) {
        // Copied out: the handler may navigate, which can drop the guard it belongs to.
        auto onRefused = popGuard(current().key)->onRefused;
        if (onRefused) onRefused();
        return;
    }
    pop();
}

void Router::refresh() {
    if (m_stack.empty()) return;
    const std::string here = current().text;
    // The extra value is copied, since the current page stays when the location does not change.
    Page page = resolve(here, current().match.extra);
    if (page.text == here) return;
    // A redirect found here replaces the whole stack, not just its top page.
    m_stack.clear();
    m_stack.push_back(std::move(page));
    dropGuards();
    emit changed();
}

void Router::setPopGuard(uint64_t key, std::optional<PopGuard> guard) {
    // Removing first keeps at most one guard per key, so popGuard can stop at the first hit.
    std::erase_if(m_guards, [key](const auto& entry) { return entry.first == key; });
    if (guard) m_guards.emplace_back(key, std::move(*guard));
}

const PopGuard* Router::popGuard(uint64_t key) const {
    for (const auto& [k, guard] : m_guards) {
        if (k == key) return &guard;
    }
    return nullptr;
}

bool Router::currentRefusesPop() const {
    if (m_stack.empty()) return false;
    const PopGuard* guard = popGuard(current().key);
    // A guard without allowsPop never refuses.
    return guard && guard->allowsPop && !guard->allowsPop();
}

}  // namespace tambrel::shell
