/*
 * Checks which key chords ask for larger or smaller cards, one table row for each chord, with the
 * modifiers passed as separate flags.
 */
#include "deck/card_size_keys.h"

#include <gtest/gtest.h>

#include <Qt>

namespace tambrel::deck {
namespace {

TEST(CardSizeKeys, ChordsMapToTheirIntent) {
    struct Case {
        const char* name;
        int key;
        bool control, meta, shift, alt;
        std::optional<CardSizeIntent> intent;
    };
    const auto larger = CardSizeIntent::Larger;
    const auto smaller = CardSizeIntent::Smaller;
    // The last four rows must give none, each for another reason: neither Ctrl nor Meta, Alt held,
    // Shift with minus, and a key that has no size meaning. Shift is refused for minus but
    // accepted for "=", which is why both keys have a row with it.
    const Case cases[] = {
        {"Ctrl+=", Qt::Key_Equal, true, false, false, false, larger},
        {"Meta+=", Qt::Key_Equal, false, true, false, false, larger},
        {"Ctrl+Shift+=", Qt::Key_Equal, true, false, true, false, larger},
        {"Ctrl+Shift+= as +", Qt::Key_Plus, true, false, true, false, larger},
        {"Meta++", Qt::Key_Plus, false, true, false, false, larger},
        {"Ctrl+-", Qt::Key_Minus, true, false, false, false, smaller},
        {"Meta+-", Qt::Key_Minus, false, true, false, false, smaller},
        {"plain =", Qt::Key_Equal, false, false, false, false, std::nullopt},
        {"Ctrl+Alt+=", Qt::Key_Equal, true, false, false, true, std::nullopt},
        {"Ctrl+Shift+-", Qt::Key_Minus, true, false, true, false, std::nullopt},
        {"Ctrl+J", Qt::Key_J, true, false, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cardSizeIntentFor(c.key, c.control, c.meta, c.shift, c.alt), c.intent) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::deck
