#pragma once

#include <string>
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

}  // namespace tambrel::synth
