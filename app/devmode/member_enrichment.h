#pragma once

// Enrichment of generated members by the on-device text generator: each member's name, display
// name and description may be replaced by what the generator proposes in the voice of the
// chosen theme. A failed request never stops the work; the member keeps its generated texts.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/preferences/setting_enums.h"
#include "devmode/synth/synth_engine.h"
#include "devmode/text_generation.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::devmode {

// At most this many generator calls are outstanding at once.
inline constexpr int kMaxPendingEnrichments = 4;

// What one generator answer yields: each a non-empty trimmed text, or none.
struct MemberTextReply {
    std::optional<std::string> name;
    std::optional<std::string> displayName;
    std::optional<std::string> desc;
    bool operator==(const MemberTextReply&) const = default;
};

// One enrichment pass: the theme read when the run started and the generator to call.
struct MemberEnricher {
    OrchardTheme theme = OrchardTheme::Woodland;
    TextGenerator generate;
};

// The first JSON object of the answer: "name", "displayName" (else "display_name") and "desc"
// (else "description"), each taken only when it is a text that is not blank. Never fails: an
// answer without a readable object is the empty reply.
[[nodiscard]] MemberTextReply parseMemberTextReply(std::string_view text);

// The prompt input of a generated member at `index` of a run.
[[nodiscard]] MemberPromptInput promptInputFor(const Json& member, int64_t index, const Json& tags,
                                               const synth::SynthesiserOptions& options);

// One call (768 tokens, temperature 0.95); after a refusal one retry with the gentler prompt
// (512 tokens, 0.85). Any other failure, and a second refusal, reaches the caller.
[[nodiscard]] QCoro::Task<MemberTextReply> requestEnrichment(const MemberEnricher& enricher,
                                                             const MemberPromptInput& request);

// Applies one reply to the member; fields the reply lacks stay as generated.
void applyMemberTextReply(Json& member, const MemberTextReply& reply);

// Enriches every member of a generated document in order, with at most four requests
// outstanding, and reports each started member as a members event (fraction, done of total and
// the member's dot). Completes once every request ended; never fails because of one.
//
// Requires: the document, the enricher and the sink outlive the task. UI thread only.
[[nodiscard]] QCoro::Task<void> enrichGeneratedMembers(const MemberEnricher& enricher,
                                                       Json& document,
                                                       synth::SynthesiserOptions options,
                                                       synth::SynthProgressSink progress);

// The moving average in the logarithm, weight 0.3 for the new sample; the sample alone without
// a previous average.
[[nodiscard]] double nextPerItemEma(std::optional<double> previous, double sampleMs);

// After an enriched run: stores the new per-member average (elapsed ms / members) in
// fuzzPerItemEmaProvider. Nothing happens when either figure is not above 0.
QCoro::Task<void> updatePerItemEma(state::Container& container, int64_t memberCount,
                                   int64_t elapsedMs);

}  // namespace tambrel::devmode
