/*
 * Maps a key press to save, discard or cancel for the chosen keyboard style, and gives each choice
 * its text; both functions are stateless.
 */
#include "shell/unsaved_edits.h"

namespace tambrel::shell {

std::string_view toText(UnsavedEditsChoice choice) {
    switch (choice) {
        case UnsavedEditsChoice::Save:
            return "UnsavedEditsChoice.save";
        case UnsavedEditsChoice::Discard:
            return "UnsavedEditsChoice.discard";
        case UnsavedEditsChoice::Cancel:
            return "UnsavedEditsChoice.cancel";
    }
    // A value outside the enum reads as cancel, the choice that neither saves nor discards.
    return "UnsavedEditsChoice.cancel";
}

std::optional<UnsavedEditsChoice> unsavedEditsChoiceForKey(KeyboardNavStyle style, int key,
                                                           Qt::KeyboardModifiers modifiers) {
    // The comparisons below are exact, so the keypad flag must go first. Other modifiers still
    // count: Ctrl+Shift+S is not Control alone and answers nothing in Emacs style.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    switch (style) {
        case KeyboardNavStyle::Off:
            return std::nullopt;
        case KeyboardNavStyle::Vim:
            if (mods != Qt::NoModifier) return std::nullopt;
            if (key == Qt::Key_S) return UnsavedEditsChoice::Save;
            if (key == Qt::Key_D) return UnsavedEditsChoice::Discard;
            if (key == Qt::Key_Escape) return UnsavedEditsChoice::Cancel;
            return std::nullopt;
        case KeyboardNavStyle::Emacs:
            if (mods != Qt::ControlModifier) return std::nullopt;
            if (key == Qt::Key_S) return UnsavedEditsChoice::Save;
            if (key == Qt::Key_D) return UnsavedEditsChoice::Discard;
            if (key == Qt::Key_G) return UnsavedEditsChoice::Cancel;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tambrel::shell
