#pragma once

namespace tambrel::deck {

// What the deck screen does with one key event before the members view's handler sees it.
enum class DeckScreenKeyOutcome {
    LeaveToField,  // a text field has the focus: the field takes the key
    OpenHelp,      // Shift with "/" opened the keyboard help (consumed)
    CloseHelp,     // Escape or the help key closed it (consumed)
    Swallow,       // the help is open: any other key does nothing (consumed)
    PassOn,        // to the members view's key handler
};

struct DeckScreenKeyInput {
    bool textFieldFocused = false;
    bool keyDown = true;   // a press or a repeat; false for a release
    bool helpKey = false;  // the slash key with Shift
    bool escape = false;
    bool helpOpen = false;
    int windowWidth = 0;
    bool keyboardNavStyleOff = true;  // no vim or emacs style chosen
};

// The keyboard help opens only on windows at least this wide.
inline constexpr int kKeyboardHelpMinWidth = 760;

[[nodiscard]] DeckScreenKeyOutcome deckScreenKey(const DeckScreenKeyInput& in);

}  // namespace tambrel::deck
