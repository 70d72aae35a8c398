#include "shell/ui/router_view.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <algorithm>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/ui/screen_registry.h"
#include "onboarding/ui/screen_tip_scope.h"
#include "shell/router.h"
#include "shell/ui/not_found_page.h"
#include "widgets/back_gestures.h"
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
    // Every page a person reaches by route is left with the back keys; home has nothing behind.
    if (it->notFound() || it->match.route->pattern != "/") widgets::installBackGestures(widget);
    return widget;
}

QWidget* RouterView::currentPage() const {
    QWidget* shown = currentWidget();
    const auto it = m_screensOf.find(shown);
    return it == m_screensOf.end() ? shown : it->second;
}

namespace {

bool holds(const QWidget* page, const QWidget* widget) {
    return page != nullptr && widget != nullptr && (page == widget || page->isAncestorOf(widget));
}

bool canTakeFocus(const QWidget* page, const QWidget* widget) {
    return holds(page, widget) && widget->isVisible() && widget->isEnabled();
}

// Where the keyboard goes on a page that comes to the top: back where it was on that page, else
// to the part the page names as its focus home (the table), else to the page itself, so the
// page's keys work without a click first.
void focusInto(QWidget* page, QWidget* remembered) {
    QWidget* target = canTakeFocus(page, remembered) ? remembered : nullptr;
    if (target == nullptr) {
        for (QWidget* child : page->findChildren<QWidget*>()) {
            if (child->property(widgets::kFocusHomeProperty).toBool() &&
                canTakeFocus(page, child)) {
                target = child;
                break;
            }
        }
    }
    if (target == nullptr) target = page;
    target->setFocus(Qt::OtherFocusReason);
}

}  // namespace

void RouterView::sync() {
    const auto& pages = m_router.pages();
    // The focus that leaves with a closed or covered page goes to the page now on top, not to
    // wherever the focus chain happens to lead.
    QWidget* shownBefore = currentWidget();
    const bool focusWasShown = holds(shownBefore, QApplication::focusWidget());
    QPointer<QWidget> remembered;
    bool fresh = true;
    if (!pages.empty()) {
        if (const auto top = m_pages.find(pages.back().key); top != m_pages.end()) {
            remembered = top->second->focusWidget();
            fresh = false;
        }
    }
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
    if (pages.empty()) return;
    QWidget* shown = m_pages.at(pages.back().key);
    setCurrentWidget(shown);
    if (!isVisible()) return;
    QWidget* focus = QApplication::focusWidget();
    // A new page may have put the focus where it wants it (its search field, say).
    if (fresh) {
        if (holds(shown, focus)) return;
        remembered = shown->focusWidget();
    }
    const bool focusLost = focus == nullptr || !focus->isVisible();
    // A control of the window's own outside the pages (the button that opened this page, say)
    // would otherwise keep the keys meant for the new page: its Esc and back keys went nowhere.
    const bool focusOutsidePages =
        focus != nullptr && focus->window() == window() && !holds(this, focus);
    if ((shown != shownBefore && (focusWasShown || focusOutsidePages)) ||
        (focusLost && isActiveWindow())) {
        focusInto(shown, remembered);
    }
}

}  // namespace tambrel::shell::ui
