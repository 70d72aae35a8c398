/*
 * Stores the share dialog's open action in a screen registry and finds it again from a widget.
 */
#include "widgets/share_dialog_hooks.h"

#include "core/ui/screen_registry.h"

namespace tambrel::widgets {

ShareDialogHooks& shareDialogHooks(tambrel::ui::ScreenRegistry& screens) {
    return screens.hooks<ShareDialogHooks>();
}

std::function<void(QWidget*, sharing::ShareSubject)> shareDialogOpenerOf(const QWidget* widget) {
    const tambrel::ui::ScreenRegistry* screens = tambrel::ui::screensOf(widget);
    const ShareDialogHooks* hooks = screens ? screens->findHooks<ShareDialogHooks>() : nullptr;
    // Returns an empty function without a registry or hooks, so callers must test it before
    // calling.
    return hooks ? hooks->openShareDialog : nullptr;
}

}  // namespace tambrel::widgets
