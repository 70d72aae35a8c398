#pragma once

// Test support for the journeys that drive the whole window: waits for a routed page and for a
// shown child, each bounded by time and reported as a test failure when it runs out.

#include <gtest/gtest.h>

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <chrono>
#include <string>

#include "shell/ui/root_view.h"
#include "shell/ui/router_view.h"
#include "testing/run_task.h"

namespace tambrel::shell::journey {

// Long enough for a journey's slowest step under the sanitizers on a loaded machine.
inline constexpr std::chrono::milliseconds kJourneyWait = std::chrono::seconds(30);

// The page of type W the router shows at `location`, once it is on screen; null (and a failure)
// when it never comes.
template <typename W>
W* waitForPage(ui::RootView& root, const std::string& location) {
    W* page = nullptr;
    tambrel::testing::waitUntil(
        [&] {
            if (root.router().location() != location) return false;
            page = qobject_cast<W*>(root.routerView().currentPage());
            return page != nullptr && page->isVisible();
        },
        kJourneyWait);
    if (!page) ADD_FAILURE() << "still at " << root.router().location() << ", not " << location;
    return page;
}

// A shown, laid-out child of `parent` of type W with that object name (a view being replaced
// may still hold a hidden one); null (and a failure) when none comes.
template <typename W>
W* waitForShown(QWidget* parent, const QString& name = {}) {
    W* found = nullptr;
    tambrel::testing::waitUntil(
        [&] {
            for (W* w : parent->findChildren<W*>(name)) {
                if (w->isVisible() && !w->rect().isEmpty()) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        kJourneyWait);
    if (!found) ADD_FAILURE() << "never shown: " << name.toStdString();
    return found;
}

}  // namespace tambrel::shell::journey
