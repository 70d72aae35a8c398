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
// builder failed show the not-found page.
//
// Requires: the router and the registry outlive the view. UI thread only.
class RouterView : public QStackedWidget {
    Q_OBJECT
public:
    RouterView(Router& router, const tambrel::ui::ScreenRegistry& screens,
               QWidget* parent = nullptr);

    [[nodiscard]] Router& router() const { return m_router; }
    // The widget of the top page, or null before the first navigation.
    [[nodiscard]] QWidget* currentPage() const { return currentWidget(); }

private:
    void sync();
    QWidget* build(uint64_t key);

    Router& m_router;
    const tambrel::ui::ScreenRegistry& m_screens;
    std::map<uint64_t, QWidget*> m_pages;
};

}  // namespace tambrel::shell::ui
