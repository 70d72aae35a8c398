#pragma once

#include <functional>

#include "sharing/share_subject.h"

class QWidget;

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::widgets {

// How profile pages open the share dialog of a public link, which lives in a screen room above
// them: that room fills the hook while it registers its screens (core/ui/screen_registry.h),
// and the pages find it through the registry whose screens show them. Without it a page offers
// no share action.
struct ShareDialogHooks {
    // Opens the dialog over `from` for the subject; it owns itself and ends when closed.
    std::function<void(QWidget* from, sharing::ShareSubject subject)> openShareDialog;
};

// The registry's share hooks, made empty on first use.
[[nodiscard]] ShareDialogHooks& shareDialogHooks(tambrel::ui::ScreenRegistry& screens);
// The open action of the registry whose screens show `widget`; empty when there is none.
[[nodiscard]] std::function<void(QWidget*, sharing::ShareSubject)> shareDialogOpenerOf(
    const QWidget* widget);

}  // namespace tambrel::widgets
