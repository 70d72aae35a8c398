#pragma once

#include <cstdint>
#include <optional>

class QWidget;

namespace tambrel::shell {
class Router;
}

namespace tambrel::widgets {

// The router view marks each page widget with its page key, and itself with its router, under
// these properties; the lookups below read them, so shared pieces find their page without
// knowing the view.
inline constexpr const char* kPageKeyProperty = "tbPageKey";
inline constexpr const char* kRouterProperty = "tbRouter";
void markRouterHost(QWidget* host, shell::Router& router);

// A widget with this property true is where the keyboard goes when its page comes back to the
// top and the focus has nowhere better to return (the home table, whose keys need the focus).
inline constexpr const char* kFocusHomeProperty = "tbFocusHome";

// The page a widget sits on: its router and the page's key. Dialogs opened over a screen find
// it through their parent.
struct PageHandle {
    shell::Router* router = nullptr;
    uint64_t key = 0;
};
[[nodiscard]] std::optional<PageHandle> pageOf(const QWidget* widget);
[[nodiscard]] shell::Router* routerOf(const QWidget* widget);

// Closes the top page when there is one below it, else goes to "/". Guards are not asked: the
// caller has decided to leave.
void popOrGoHome(const QWidget* context);

// The back action of screens: asks the top page to close, so an unsaved-edits guard can step
// in; with nothing below it, a page that refuses still gets to decide; otherwise goes to "/".
void navigateBackOrHome(const QWidget* context);

// Goes to "/".
void goHome(const QWidget* context);

// The settings entry point of the home header: opens "/settings" on top of the current page.
inline constexpr const char* kSettingsLocation = "/settings";
void openSettings(const QWidget* context);

}  // namespace tambrel::widgets
