/*
 * Each case changes one default input and checks the outcome of deckScreenKey, covering the width
 * limit, the navigation style, and the precedence of text field and open help.
 */
#include "deck/deck_screen_keys.h"

#include <gtest/gtest.h>

namespace tambrel::deck {
namespace {

using Outcome = DeckScreenKeyOutcome;

// 1000 is above the 760 minimum, so the width never decides a case that does not set it.
DeckScreenKeyInput wide() {
    DeckScreenKeyInput in;
    in.windowWidth = 1000;
    return in;
}

TEST(DeckScreenKeys, TheHelpOpensClosesAndHoldsTheKeysWhileOpen) {
    struct Case {
        const char* name;
        DeckScreenKeyInput in;
        Outcome outcome;
    };
    // Applies the change to a fresh input, so no case sees another's settings.
    auto with = [](auto change) {
        DeckScreenKeyInput in = wide();
        change(in);
        return in;
    };
    const Case cases[] = {
        {"help key opens", with([](auto& i) { i.helpKey = true; }), Outcome::OpenHelp},
        {"759 wide never opens", with([](auto& i) {
             i.helpKey = true;
             i.windowWidth = 759;
         }),
         Outcome::PassOn},
        {"760 wide opens", with([](auto& i) {
             i.helpKey = true;
             i.windowWidth = 760;
         }),
         Outcome::OpenHelp},
        {"a vim or emacs style never opens", with([](auto& i) {
             i.helpKey = true;
             i.keyboardNavStyleOff = false;
         }),
         Outcome::PassOn},
        {"open: Escape closes", with([](auto& i) {
             i.helpOpen = true;
             i.escape = true;
         }),
         Outcome::CloseHelp},
        {"open: the help key closes", with([](auto& i) {
             i.helpOpen = true;
             i.helpKey = true;
         }),
         Outcome::CloseHelp},
        {"open: j does nothing", with([](auto& i) { i.helpOpen = true; }), Outcome::Swallow},
        {"open: a release passes on", with([](auto& i) {
             i.helpOpen = true;
             // Even an open help holds presses only; the release is left to the next handler.
             i.keyDown = false;
         }),
         Outcome::PassOn},
        {"a text field keeps every key", with([](auto& i) {
             i.textFieldFocused = true;
             // The help key is set as well: without the field's precedence this input would answer
             // OpenHelp.
             i.helpKey = true;
         }),
         Outcome::LeaveToField},
        {"other keys reach the deck", wide(), Outcome::PassOn},
    };
    for (const Case& c : cases) EXPECT_EQ(deckScreenKey(c.in), c.outcome) << c.name;
}

}  // namespace
}  // namespace tambrel::deck
