#include "shell/ui/theme_actions.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "core/text.h"
#include "shell/task_helpers.h"
#include "shell/theme_settings.h"
#include "shell/ui/snack_bar.h"

namespace tambrel::shell::ui {

QCoro::Task<void> resetThemeSlot(QWidget* page, state::Container& container, ThemeSlot slot,
                                 ThemeProfile before) {
    QPointer<QWidget> guard(page);
    QCoro::Task<void> reset =
        updateThemeSlot(container, slot, [](const ThemeProfile&) { return ThemeProfile(); });
    co_await std::move(reset);
    if (!guard) co_return;
    state::Container* target = &container;
    showAppSnackBar(
        guard, toQString(themeResetMessage(slot)), QStringLiteral("Undo"), [target, slot, before] {
            startDetached(
                updateThemeSlot(*target, slot, [before](const ThemeProfile&) { return before; }),
                "theme", "undo of a theme reset");
        });
}

}  // namespace tambrel::shell::ui
