#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "devmode/synth/catalogue.h"
#include "devmode/synth/synth_options.h"
#include "devmode/synth/synth_random.h"

namespace tambrel {
class Clock;
}

namespace tambrel::synth {

struct SynthContentCache;

// One progress event of a run.
struct SynthProgress {
    FuzzPhase phase = FuzzPhase::Tags;
    double fraction = 0;  // share of the run done, 0 to 1
    int64_t done = 0;
    int64_t total = 0;
    std::optional<SynthProgressDot> point;  // members events only
    bool operator==(const SynthProgress&) const = default;
};
using SynthProgressSink = std::function<void(const SynthProgress&)>;

struct SynthCoverage {
    Json report = Json::object();  // dimension -> value -> count
    std::vector<std::string> patchNotes;
    std::vector<std::string> archetypeNotes;
};

struct SynthesisResult {
    // "format", "version", "exportedAt", "system", "members", "frontHistory", "tags",
    // "customFields", "journalEntries", in this order.
    Json document;
    SynthCoverage coverage;
    std::set<std::string> drawnBases;

    // The document as JSON text, indented by two spaces.
    [[nodiscard]] std::string jsonText() const;
    // The same text, written on a worker.
    [[nodiscard]] QCoro::Task<std::string> encode() const;
};

// The synthesiser of one run: five seeded streams and the theme's character pools. Create one
// per run and drop it after; without enrichment the same options give the same document apart
// from the times laid out from the moment of the run (and the ids built from them).
class SynthesiserEngine {
public:
    explicit SynthesiserEngine(SynthesiserOptions options);

    [[nodiscard]] const SynthesiserOptions& options() const { return m_options; }
    [[nodiscard]] const RarityPools& cataloguePool() const { return m_pool; }
    std::set<std::string>& drawnBases() { return m_drawnBases; }

    // The streams, one per group of generators.
    SynthStream& members() { return m_members; }
    SynthStream& tags() { return m_tags; }
    SynthStream& fronts() { return m_fronts; }
    SynthStream& journals() { return m_journals; }
    SynthStream& coverage() { return m_coverage; }

    // What the content generators look up again and again in one run (tag labels, field
    // kinds); rebuilt whenever they are handed other lists.
    SynthContentCache& contentCache();

    // The whole run on the calling thread. `progress` is called inline with each event;
    // `pace` (may be empty) is called with the fraction after each report. Times come from
    // clock.nowMicros(). Whatever a step throws ends the run.
    SynthesisResult generate(const Clock& clock, const SynthProgressSink& progress,
                             const std::function<void(double)>& pace = {});

    // The run on a worker of the global pool, so that a large run never holds the calling
    // thread. Progress events reach `progress` on the calling thread's event loop, in order and
    // before the result. With a pacing time (pacingMicros of the forge page's speed), the worker
    // spreads the events over at least that long. The clock's nowMicros() is read on the
    // worker; the engine must outlive the run.
    QCoro::Task<SynthesisResult> run(const Clock& clock, SynthProgressSink progress,
                                     int64_t pacingMicros = 0);

private:
    SynthesiserOptions m_options;
    RarityPools m_pool;
    std::set<std::string> m_drawnBases;
    SynthStream m_members;
    SynthStream m_tags;
    SynthStream m_fronts;
    SynthStream m_journals;
    SynthStream m_coverage;
    std::shared_ptr<SynthContentCache> m_contentCache;
};

// How many front events and journal entries a run asks for.
[[nodiscard]] int64_t frontCountFor(const SynthesiserOptions& options);
[[nodiscard]] int64_t journalCountFor(const SynthesiserOptions& options);
// Members between two member events of a run without enrichment.
[[nodiscard]] int64_t memberReportInterval(int memberCount);

}  // namespace tambrel::synth
