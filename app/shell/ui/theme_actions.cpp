/*
 * Resets a theme slot or recolours one role in it, each time by giving updateThemeSlot a function
 * that turns the slot's profile into the new one. The reset waits for its write before it offers
 * an undo; the undo and the colour pick start theirs from callbacks that run later. Those
 * callbacks guard the page with a QPointer but hold the container as a plain pointer, so it has to
 * outlive them.
 */
#include "shell/ui/theme_actions.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "core/text.h"
#include "shell/settings_actions.h"
#include "shell/theme_settings.h"
#include "widgets/color_picker_dialog.h"
#include "widgets/setting_change.h"
#include "widgets/snack_bar.h"

namespace tambrel::shell::ui {

// `before` is the profile the undo restores, so the caller takes it before the reset starts.
// Passed by value, it lives in the coroutine frame across the co_await.
QCoro::Task<void> resetThemeSlot(QWidget* page, state::Container& container, ThemeSlot slot,
                                 ThemeProfile before) {
    QPointer<QWidget> guard(page);
    QCoro::Task<void> reset =
        updateThemeSlot(container, slot, [](const ThemeProfile&) { return ThemeProfile(); });
    // Only SettingNotSavedError is handled here; other exceptions reach whoever awaits this task.
    try {
        co_await std::move(reset);
    } catch (const SettingNotSavedError&) {
        // An undo offered for a reset the file never took would undo nothing lasting.
        if (guard) widgets::showFailureSnackBar(guard, widgets::settingNotSavedSentence());
        co_return;
    }
    // When the page went away during the write, the reset stands and no undo is offered.
    if (!guard) co_return;
    state::Container* target = &container;
    widgets::showAppSnackBar(
        guard,
        QCoreApplication::translate("ThemeActions", "%1 theme reset to its defaults")
            .arg(QCoreApplication::translate("ThemeLook", std::string(label(slot)).c_str())),
        QCoreApplication::translate("ThemeActions", "Undo"), [guard, target, slot, before] {
            // Puts the whole earlier profile back and ignores the one passed in, so changes made
            // to the slot since the reset are replaced too.
            widgets::startSettingChange(
                guard,
                updateThemeSlot(*target, slot, [before](const ThemeProfile&) { return before; }),
                "theme", "undo of a theme reset");
        });
}

widgets::ColorPickerDialog* pickThemeRoleColor(QWidget* page, state::Container& container,
                                               Argb current, ThemeColorRole role, ThemeSlot slot) {
    const QString title =
        QCoreApplication::translate("ThemeLook", std::string(label(slot)).c_str()) +
        QStringLiteral(" \u00b7 ") +
        QCoreApplication::translate("ThemeLook", std::string(label(role)).c_str());
    QPointer<QWidget> guard(page);
    state::Container* target = &container;
    return widgets::showColorPickerDialog(
        page, title, current, [guard, target, current, role, slot](std::optional<Argb> chosen) {
            // No colour chosen, or one equal to the current after opaque(), writes nothing.
            if (!chosen || opaque(*chosen) == opaque(current) || !guard) return;
            const Argb color = *chosen;
            // withColor works on the profile handed in at the update, not on one captured when the
            // picker opened, so other roles changed meanwhile keep their colours.
            widgets::startSettingChange(guard,
                                        updateThemeSlot(*target, slot,
                                                        [role, color](const ThemeProfile& profile) {
                                                            return profile.withColor(role, color);
                                                        }),
                                        "theme", "colour pick");
        });
}

}  // namespace tambrel::shell::ui
