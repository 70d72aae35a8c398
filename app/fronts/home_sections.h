#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tambrel::fronts {

// The kinds of the home screen's preview sections, in order. The deck shows its cards in a
// section of its own; tags, journals and spaces each get a section with a label and a count.
enum class HomeSectionKind { FrontDeck, Tags, Journals, Spaces };

// The outlined icon of a kind: "stacked cards", "price tag", "open book", "speech bubbles".
[[nodiscard]] std::string_view iconOf(HomeSectionKind kind);
// "Tags", "Journals", "Spaces"; "" for the deck, whose section carries no label.
[[nodiscard]] std::string_view labelOf(HomeSectionKind kind);
// The count line: count + " cards" / " tags" / " entries" / " spaces".
[[nodiscard]] std::string countTextOf(HomeSectionKind kind, size_t count);

}  // namespace tambrel::fronts
