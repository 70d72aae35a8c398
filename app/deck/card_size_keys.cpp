#include "deck/card_size_keys.h"

#include <Qt>

namespace tambrel::deck {

std::optional<CardSizeIntent> cardSizeIntentFor(int qtKey, bool control, bool meta, bool shift,
                                                bool alt) {
    if (!(control || meta) || alt) return std::nullopt;
    // The keypad's keys arrive as the same key codes with the keypad modifier, which the caller
    // leaves out; Shift with "=" arrives as "+" on most layouts.
    switch (qtKey) {
        case Qt::Key_Equal:
        case Qt::Key_Plus:
            return CardSizeIntent::Larger;
        case Qt::Key_Minus:
            if (shift) return std::nullopt;
            return CardSizeIntent::Smaller;
        default:
            return std::nullopt;
    }
}

}  // namespace tambrel::deck
