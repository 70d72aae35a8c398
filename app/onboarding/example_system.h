#pragma once

// The example system the about-and-credits page shows as a small live deck. It comes from the
// JSON asset "examples/Examplers.json", which ships inside the program; it is read and parsed
// once per run, and nothing of it ever reaches a store or a setting.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tambrel::state {
class Container;
}

namespace tambrel::onboarding {

struct ExampleMember {
    std::string id;
    std::string name = "?";
    // Opaque 0xRRGGBB, or none.
    std::optional<uint32_t> color;
    std::string avatarUrl;
};

struct ExampleSystem {
    std::string name = "System";
    std::string avatarUrl;
    std::vector<ExampleMember> members;  // in file order
    std::set<std::string> liveMemberIds;
};

// "#" removed anywhere, the rest read as a hexadecimal integer; the low 24 bits are the colour
// (higher digits are dropped: the colour is always opaque). None when the text is no number.
[[nodiscard]] std::optional<uint32_t> parseExampleColor(std::string_view text);

// Reads an example asset. Throws FormatError when the text is not a JSON object or a member has
// no text id; other fields missing or of another type take their defaults.
[[nodiscard]] ExampleSystem parseExampleSystem(std::string_view json);

// The shipped example, parsed on the first call in `container`; every later call there gives the
// same result (none when the asset did not parse). UI thread.
[[nodiscard]] std::shared_ptr<const ExampleSystem> loadExampleSystem(state::Container& container);

}  // namespace tambrel::onboarding
