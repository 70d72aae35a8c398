#include "shell/ui/router_view.h"

#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/ui/screen_registry.h"
#include "onboarding/ui/screen_tip_scope.h"
#include "shell/router.h"
#include "shell/ui/not_found_page.h"
#include "widgets/navigation.h"

namespace tambrel::shell::ui {

RouterView::RouterView(Router& router, const tambrel::ui::ScreenRegistry& screens, QWidget* parent)
    : QStackedWidget(parent), m_router(router), m_screens(screens) {
    setObjectName(QStringLiteral("routerView"));
    widgets::markRouterHost(this, m_router);
    tambrel::ui::markScreensHost(this, &m_screens);
    connect(&m_router, &Router::changed, this, &RouterView::sync);
    sync();
}

QWidget* RouterView::build(uint64_t key) {
    const auto& pages = m_router.pages();
    const auto it = std::find_if(pages.begin(), pages.end(),
                                 [key](const Router::Page& p) { return p.key == key; });
    QWidget* widget = nullptr;
    if (!it->notFound()) {
        if (const tambrel::ui::ScreenBuilder* builder = m_screens.find(it->match.route->pattern)) {
            try {
                widget = (*builder)(tambrel::ui::ScreenRequest{it->match, m_router, key});
            } catch (...) {
                logError("router",
                         "the screen of " + std::string(it->match.route->pattern) +
                             " failed to build: " + describeException(std::current_exception()));
            }
        }
    }
    if (widget == nullptr) widget = new NotFoundPage();
    QWidget* screen = widget;
    if (!it->notFound() && it->match.route->tip && !it->match.route->name.empty()) {
        widget = new onboarding::ui::ScreenTipScope(std::string(it->match.route->name), screen);
    }
    m_screensOf[widget] = screen;
    widget->setProperty(widgets::kPageKeyProperty, QVariant::fromValue<qulonglong>(key));
    return widget;
}

QWidget* RouterView::currentPage() const {
    QWidget* shown = currentWidget();
    const auto it = m_screensOf.find(shown);
    return it == m_screensOf.end() ? shown : it->second;
}

void RouterView::sync() {
    const auto& pages = m_router.pages();
    // Pages that left the stack go first, so a screen never sees a stale router state.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        const uint64_t key = it->first;
        const bool kept = std::any_of(pages.begin(), pages.end(),
                                      [key](const Router::Page& p) { return p.key == key; });
        if (kept) {
            ++it;
            continue;
        }
        removeWidget(it->second);
        m_screensOf.erase(it->second);
        it->second->deleteLater();
        it = m_pages.erase(it);
    }
    for (const Router::Page& page : pages) {
        if (m_pages.count(page.key) != 0) continue;
        QWidget* widget = build(page.key);
        m_pages.emplace(page.key, widget);
        addWidget(widget);
    }
    if (!pages.empty()) setCurrentWidget(m_pages.at(pages.back().key));
}

}  // namespace tambrel::shell::ui
