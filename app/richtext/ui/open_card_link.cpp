/*
 * Resolves a card reference to a route and pushes it on the router found for the widget, returning
 * the resolution either way.
 */
#include "richtext/ui/open_card_link.h"

#include "shell/router.h"
#include "widgets/navigation.h"

namespace tambrel::richtext::ui {

shell::CardRouteResult openCardLink(const QWidget* context, const graph::CardRef& ref,
                                    std::string_view activePkSystemId) {
    shell::CardRouteResult result = shell::cardDetailRoute(ref, activePkSystemId);
    if (const auto* route = std::get_if<shell::CardRoute>(&result)) {
        // A null context does not reach routerOf, and without a router nothing is pushed.
        if (shell::Router* router = context ? widgets::routerOf(context) : nullptr) {
            router->push(route->location);
        }
    }
    return result;
}

}  // namespace tambrel::richtext::ui
