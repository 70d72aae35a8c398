#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/card_ref.h"

namespace tambrel::shell {

// Card links are the graph's own records (one parser for the whole application); the shell adds
// the stored text of a kind and the reverse lookup of a path word.
using graph::CardKind;
using graph::CardRef;
using graph::parseCardLink;

// "CardKind.member", "CardKind.customFront", …
[[nodiscard]] std::string_view toText(CardKind kind);

// The path segment of a kind in a card link: "members", "tags", "custom-fronts", "journal",
// "front-events", "media", "unknown".
[[nodiscard]] inline std::string_view kindPath(CardKind kind) { return graph::cardKindPath(kind); }

// The kind whose path is exactly `segment` (case matters); Unknown for anything else.
[[nodiscard]] CardKind cardKindFromPath(std::string_view segment);

}  // namespace tambrel::shell
