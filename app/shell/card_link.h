#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/card_ref.h"

namespace tambrel::shell {

// Card links are the graph's own records (one parser for the whole application); the shell adds
// the stored text of a kind.
using graph::CardKind;
using graph::CardRef;
using graph::parseCardLink;

// "CardKind.member", "CardKind.customFront", …
[[nodiscard]] std::string_view toText(CardKind kind);

}  // namespace tambrel::shell
