#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace tambrel {
class Clock;
}
namespace tambrel::state {
class Container;
}
namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::table::ui {

// What the home table tells a guided tour that wraps it: how to bring a step's scene on screen
// ("front" or "members"; none for the header's own steps), completing once it is there, and
// what to do when the tour has ended (put the table back as it was).
struct TableTourHost {
    std::function<QCoro::Task<void>(std::optional<std::string> scene)> prepareStep;
    std::function<void()> tourEnded;
};

// The hooks the table offers the screens above it, filled when those register their screens
// (core/ui/screen_registry.h). Either may stay empty: the table then has no tour, and its
// container pages are shown bare.
struct TableScreenHooks {
    // Makes the frame of the home table's guided tour: a widget with a layout, into which the
    // table puts its content. The frame lives as long as the home table.
    std::function<QWidget*(state::Container& container, Clock& clock, TableTourHost host)>
        tourFrame;
    // Wraps a page (a routed page, a container's content) that carries a screen id.
    std::function<QWidget*(const std::string& screenId, QWidget* page)> wrapPage;
};

// The registry's table hooks, made empty on first use.
[[nodiscard]] TableScreenHooks& tableScreenHooks(tambrel::ui::ScreenRegistry& screens);
// The hooks of the registry whose screens show `widget`, or null.
[[nodiscard]] const TableScreenHooks* tableScreenHooksOf(const QWidget* widget);

}  // namespace tambrel::table::ui
