#pragma once

#include <optional>
#include <string>
#include <vector>

#include "systems/system_registry_entry.h"

namespace tambrel::systems {

// What tells apart, where systems are listed side by side, those that go by the same name (letter
// case and outer blanks aside): for each entry, in the order given, none when no other entry has
// its name, else the first digits of its namespace id, as many as it takes (four at least) to
// differ from those of every other entry of that name. A copy of a system (an import added as a
// copy, a system brought over again) keeps the name it was made with; this tail is what a person
// tells them apart by, with the stored names left as they are.
[[nodiscard]] std::vector<std::optional<std::string>> sameNameTails(
    const std::vector<SystemRegistryEntry>& entries);

}  // namespace tambrel::systems
