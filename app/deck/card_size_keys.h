#pragma once

#include <optional>

namespace tambrel::deck {

enum class CardSizeIntent { Larger, Smaller };

// The card size a key chord asks for, if any: Ctrl or Meta with "=" (Shift or not), "+" or the
// keypad plus for larger; with "-" or the keypad minus for smaller. Alt never takes part. Key
// repeats count like presses.
[[nodiscard]] std::optional<CardSizeIntent> cardSizeIntentFor(int qtKey, bool control, bool meta,
                                                              bool shift, bool alt);

}  // namespace tambrel::deck
