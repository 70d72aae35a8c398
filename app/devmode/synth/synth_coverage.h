#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "devmode/synth/synth_engine.h"

namespace tambrel::synth {

// Dimension -> value -> count (above 0) over a generated document; every dimension is present.
// Throws FormatError when a generated record lacks a key the count reads or holds another type.
[[nodiscard]] Json buildCoverageReport(const Json& document);

// The number of depths in the report's "tagDepthHit".
[[nodiscard]] int coverageDepthCount(const SynthCoverage& coverage);
// "covered=k/n depths=d patches=p arch=a".
[[nodiscard]] std::string coverageSummary(const SynthCoverage& coverage);

}  // namespace tambrel::synth
