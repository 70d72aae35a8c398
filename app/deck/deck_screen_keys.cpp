/*
 * Order decides here: a focused text field wins over everything, an open help then takes each
 * press, and the help key can open it only after that; releases pass on.
 */
#include "deck/deck_screen_keys.h"

namespace tambrel::deck {

DeckScreenKeyOutcome deckScreenKey(const DeckScreenKeyInput& in) {
    if (in.textFieldFocused) return DeckScreenKeyOutcome::LeaveToField;
    if (in.keyDown) {
        if (in.helpOpen) {
            return in.escape || in.helpKey ? DeckScreenKeyOutcome::CloseHelp
                                           : DeckScreenKeyOutcome::Swallow;
        }
        if (in.helpKey && in.windowWidth >= kKeyboardHelpMinWidth && in.keyboardNavStyleOff) {
            return DeckScreenKeyOutcome::OpenHelp;
        }
    }
    return DeckScreenKeyOutcome::PassOn;
}

}  // namespace tambrel::deck
