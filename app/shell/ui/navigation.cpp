/*
 * Finds the router a widget sits under by walking up its parents, and offers back, home and
 * settings moves on it. Each move asks routerOf first and does nothing when no router is found.
 */
#include "shell/ui/navigation.h"

#include <QtWidgets/QWidget>

#include "shell/router.h"
#include "shell/ui/router_view.h"

namespace tambrel::shell::ui {

// Takes the nearest widget, itself included, with a valid page key, then the nearest RouterView
// strictly above it. A key with no view above it gives no page.
std::optional<PageHandle> pageOf(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant key = w->property(RouterView::kPageKeyProperty);
        if (!key.isValid()) continue;
        for (const QWidget* up = w->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (const auto* view = qobject_cast<const RouterView*>(up)) {
                return PageHandle{&view->router(), key.toULongLong()};
            }
        }
    }
    return std::nullopt;
}

Router* routerOf(const QWidget* widget) {
    if (const auto page = pageOf(widget)) return page->router;
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (const auto* view = qobject_cast<const RouterView*>(w)) return &view->router();
    }
    return nullptr;
}

void popOrGoHome(const QWidget* context) {
    Router* router = routerOf(context);
    if (router == nullptr) return;
    if (router->canPop()) {
        router->pop();
    } else {
        router->go("/");
    }
}

void navigateBackOrHome(const QWidget* context) {
    Router* router = routerOf(context);
    if (router == nullptr) return;
    // A page that refuses to pop also goes to maybePop(), even with nothing to pop, so going to
    // "/" does not bypass the refusal.
    if (router->canPop() || router->currentRefusesPop()) {
        router->maybePop();
    } else {
        router->go("/");
    }
}

void goHome(const QWidget* context) {
    if (Router* router = routerOf(context)) router->go("/");
}

void openSettings(const QWidget* context) {
    if (Router* router = routerOf(context)) router->push(kSettingsLocation);
}

}  // namespace tambrel::shell::ui
