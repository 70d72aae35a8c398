#pragma once

#include <QtWidgets/QStackedWidget>
#include <cstdint>
#include <map>

namespace tambrel::shell {
class Router;
}

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::shell::ui {

// Shows the router's pages: one widget per page, built by the registered screen of its route
// when the page first appears and destroyed when it leaves the stack; the top page is the one
// shown. Pages of unknown locations, of routes without a registered screen and of screens whose
// builder failed show the not-found page. Pages of routes that carry a screen tip are wrapped in
// the screen tip scope, with the route's name as screen id.
//
// Requires: the router and the registry outlive the view. UI thread only.
class RouterView : public QStackedWidget {
    Q_OBJECT
public:
    RouterView(Router& router, const tambrel::ui::ScreenRegistry& screens,
               QWidget* parent = nullptr);

    [[nodiscard]] Router& router() const { return m_router; }
    // The widget of the top page (the screen itself, inside its screen tip scope when its route
    // has one), or null before the first navigation.
    [[nodiscard]] QWidget* currentPage() const;

private:
    void sync();
    QWidget* build(uint64_t key);

    Router& m_router;
    const tambrel::ui::ScreenRegistry& m_screens;
    // Each page's widget in the stack, and the screen inside it.
    std::map<uint64_t, QWidget*> m_pages;
    std::map<const QWidget*, QWidget*> m_screensOf;
};

}  // namespace tambrel::shell::ui
