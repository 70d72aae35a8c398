#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tambrel::synth {

class SynthesiserEngine;

// The content generators the run calls: the tag tree (tags stream), the system record and the
// custom-field definitions and members (members stream), and the coverage pass over the
// assembled document (coverage stream).
[[nodiscard]] Json generateTagTree(SynthesiserEngine& engine);
[[nodiscard]] Json generateSystemRecord(SynthesiserEngine& engine);
[[nodiscard]] Json generateCustomFieldDefs(SynthesiserEngine& engine);

struct MemberContext {
    size_t index = 0;
    const Json& tags;
    const Json& fieldDefs;
    const std::vector<std::string>& ids;    // of the members made so far
    const std::vector<std::string>& names;  // likewise
    bool large = false;                     // more than 5000 members: the cheaper path
};
[[nodiscard]] Json generateMember(SynthesiserEngine& engine, const MemberContext& context);

// Patches the document until its dimensions are covered; the notes name each change.
std::vector<std::string> enforceCoverage(SynthesiserEngine& engine, Json& document);
// Dimension -> value -> count over the document as it stands.
[[nodiscard]] Json coverageReport(const Json& document);

// ---- The steps of the generators, each drawing from the stream its generator names -------

// The 15 custom-field definitions; the same for every seed. No draws.
[[nodiscard]] Json customFieldDefinitions();

// A member's name and display name, from its catalogue base.
struct ComposedNames {
    std::optional<std::string> displayName;
    std::string name;
};
[[nodiscard]] ComposedNames composeNames(SynthesiserEngine& engine, std::string_view base);
// "#" and six hex digits, or empty.
[[nodiscard]] std::string pickMemberColor(SynthesiserEngine& engine, std::string_view base);
[[nodiscard]] std::string pickPronouns(SynthesiserEngine& engine);
// "large", "medium" or "small" by the weights of the base.
[[nodiscard]] std::string_view pickScale(SynthesiserEngine& engine, std::string_view base);
[[nodiscard]] bool isLargeScaleName(std::string_view base);
[[nodiscard]] std::optional<std::string> pickMemberPkId(SynthesiserEngine& engine);

// The member's markdown description; empty for the length "none" and about one in twenty else.
[[nodiscard]] std::string generateDescription(SynthesiserEngine& engine, std::string_view name,
                                              const std::vector<std::string>& earlierNames,
                                              bool large);
// Fills every "{word}" of the template that names a profile word; draws every word's value.
[[nodiscard]] std::string fillProfileTemplate(SynthesiserEngine& engine,
                                              std::string_view templateText, std::string_view name,
                                              const std::vector<std::string>& earlierNames);

// A member's tag ids and primary tag id over the tag list.
struct MemberTags {
    Json tagIds = Json::array();
    std::optional<std::string> primaryTagId;
};
[[nodiscard]] MemberTags pickMemberTags(SynthesiserEngine& engine, const Json& tags);
// Field id -> value over the definitions; member links name earlier members.
[[nodiscard]] Json fillCustomFieldValues(SynthesiserEngine& engine, const Json& fieldDefs,
                                         const std::vector<std::string>& earlierIds);
// A label for a generated tag layer at the depth, not among `used`. Tags stream.
[[nodiscard]] std::string makeLayerLabel(SynthesiserEngine& engine, int depth,
                                         const std::set<std::string>& used);

// The reserved host of the generated links.
inline constexpr std::string_view kSynthLinkHost = "fields.example.test";

}  // namespace tambrel::synth
