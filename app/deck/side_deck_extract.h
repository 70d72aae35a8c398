#pragma once

// What the side deck writes out: a partial portable document ("ferrywick_version" "0.1") of the
// staged items' records, by section. Member cards become "members" records of their display
// data; record, section and snapshot items give their own records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "deck/side_deck_item.h"

namespace tambrel::deck {

// The document of the items, made at `nowMillis`: the header keys, then each section met, in
// the order first met.
[[nodiscard]] Json buildSideDeckDocument(const std::vector<SideDeckItem>& items, int64_t nowMillis);

// Whether the document holds at least one record.
[[nodiscard]] bool hasExportableRecords(const Json& document);
[[nodiscard]] bool hasExportableRecords(const std::vector<SideDeckItem>& items);

// The document as text indented by two spaces; none when it holds no record.
[[nodiscard]] std::optional<std::string> sideDeckToPortableJson(
    const std::vector<SideDeckItem>& items, int64_t nowMillis);

// The suggested file name: `prefix` ("tambrel_side_deck_" or "tambrel_extract_"), the time in
// epoch milliseconds and ".ferrywick.json".
[[nodiscard]] std::string sideDeckExtractFileName(const std::string& prefix, int64_t nowMillis);

}  // namespace tambrel::deck
