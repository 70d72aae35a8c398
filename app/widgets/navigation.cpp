/*
 * Finds the router and page behind a widget by climbing its parents and reading the properties set
 * on them, then runs the shared navigation actions on that router. The actions look the router up
 * anew on each call and do nothing when no ancestor leads to one.
 */
#include "widgets/navigation.h"

#include <QtWidgets/QWidget>

#include "shell/router.h"

namespace tambrel::widgets {

namespace {

shell::Router* markedRouter(const QWidget* widget) {
    const QVariant mark = widget->property(kRouterProperty);
    // The property holds a bare pointer without ownership, so the router must outlive lookups
    // through its host. markRouterHost() stores it as void*, and this cast must name the same
    // type.
    return mark.isValid() ? static_cast<shell::Router*>(mark.value<void*>()) : nullptr;
}

}  // namespace

void markRouterHost(QWidget* host, shell::Router& router) {
    host->setProperty(kRouterProperty, QVariant::fromValue<void*>(&router));
}

std::optional<PageHandle> pageOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant key = w->property(kPageKeyProperty);
        if (!key.isValid()) continue;
        // The router is sought strictly above the page widget. If none is marked there, the outer
        // loop climbs on to look for an enclosing page.
        for (const QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (shell::Router* router = markedRouter(up)) {
                return PageHandle{router, key.toULongLong()};
            }
        }
    }
    return std::nullopt;
}

shell::Router* routerOf(const QWidget* widget) {
    // The page's router wins; the plain climb serves widgets outside a page, and it also checks
    // the widget itself.
    if (const auto page = pageOf(widget)) return page->router;
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (shell::Router* router = markedRouter(w)) return router;
    }
    return nullptr;
}

void popOrGoHome(const QWidget* context) {
    shell::Router* router = routerOf(context);
    if (router == nullptr) return;
    if (router->canPop()) {
        router->pop();
    } else {
        router->go("/");
    }
}

void navigateBackOrHome(const QWidget* context) {
    shell::Router* router = routerOf(context);
    if (router == nullptr) return;
    if (router->canPop() || router->currentRefusesPop()) {
        router->maybePop();
    } else {
        router->go("/");
    }
}

void goHome(const QWidget* context) {
    if (shell::Router* router = routerOf(context)) router->go("/");
}

void openSettings(const QWidget* context) {
    if (shell::Router* router = routerOf(context)) router->push(kSettingsLocation);
}

}  // namespace tambrel::widgets
