/*
 * Builds a synthetic document from a seed and a set of options. The steps run in a fixed order
 * because later ones read what earlier ones made: members take the tags and field definitions,
 * fronts and journal entries take ids from the members, and coverage is patched and counted on the
 * assembled document. run and encode move the slow work to a worker thread and hand it raw
 * pointers, so the engine, the clock and the result must stay alive until the task ends.
 */
#include "devmode/synth/synth_engine.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QObject>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "core/clock.h"
#include "devmode/synth/archetypes.h"
#include "devmode/synth/fronts_journal.h"
#include "devmode/synth/synth_content.h"
#include "export/portable_time.h"

namespace tambrel::synth {

namespace {

// Rounds the milliseconds down for negative times too, so the rest stays within 0 to 999: -1500
// gives -2 ms and 500, where plain division would give -1 and -500.
std::string isoTime(int64_t micros) {
    const int64_t ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return exporting::formatIsoTime(ms, static_cast<int>(micros - ms * 1000));
}

// Puts an empty text where the key is missing or holds no string, so that ids and names taken from
// one list with the same skipArchived stay aligned by index.
std::vector<std::string> textsOf(const Json& list, const char* key, bool skipArchived) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const Json& item : list) {
        if (skipArchived && item.value("archived", false) == true) continue;
        const Json value = item.value(key, Json());
        out.push_back(value.is_string() ? value.get<std::string>() : std::string());
    }
    return out;
}

}  // namespace

std::string SynthesisResult::jsonText() const { return document.dump(2); }

QCoro::Task<std::string> SynthesisResult::encode() const {
    // Handed over by pointer: a copy of a large text would hold this thread.
    const Json* tree = &document;
    // The work is named before it is awaited: g++ 12 mishandles temporaries inside co_await.
    QFuture<std::shared_ptr<std::string>> encoding =
        QtConcurrent::run([tree] { return std::make_shared<std::string>(tree->dump(2)); });
    const std::shared_ptr<std::string> text = co_await encoding;
    co_return std::move(*text);
}

// Each stream gets a seed of its own, so that extra draws from one do not shift the numbers of
// another. generate does not seed them again; to repeat a document, start with a new engine.
SynthesiserEngine::SynthesiserEngine(SynthesiserOptions options)
    : m_options(options),
      m_pool(buildRarityPools(options.theme)),
      m_members(streamSeed(options.seed, "members")),
      m_tags(streamSeed(options.seed, "tags")),
      m_fronts(streamSeed(options.seed, "fronts")),
      m_journals(streamSeed(options.seed, "journals")),
      m_coverage(streamSeed(options.seed, "coverage")) {}

// Three events per member up to the cap: with a cap of 50, 60 members give 50 and 10 members give
// 30. The product is taken in 64 bits, so a large member count cannot overflow it.
int64_t frontCountFor(const SynthesiserOptions& options) {
    return std::max<int64_t>(0,
                             std::min<int64_t>(3 * int64_t(options.memberCount), options.frontCap));
}

// Two entries per member at most: 5 members and a journalCount of 20 give 10.
int64_t journalCountFor(const SynthesiserOptions& options) {
    return std::max<int64_t>(
        0, std::min<int64_t>(options.journalCount, 2 * int64_t(options.memberCount)));
}

// Never 0, as generate divides by it: 60 members give 1, 250 give 2.
int64_t memberReportInterval(int memberCount) { return std::max(1, memberCount / 100); }

SynthesisResult SynthesiserEngine::generate(const Clock& clock, const SynthProgressSink& progress,
                                            const std::function<void(double)>& pace) {
    auto report = [&](FuzzPhase phase, double fraction, int64_t done, int64_t total,
                      std::optional<SynthProgressDot> point = std::nullopt) {
        if (progress) progress(SynthProgress{phase, fraction, done, total, point});
    };
    auto paceTo = [&](double fraction) {
        if (pace) pace(fraction);
    };
    const int count = std::max(0, m_options.memberCount);
    const bool large = count > 5000;

    report(FuzzPhase::Tags, 0, 0, 1);
    Json tags = generateTagTree(*this);
    paceTo(0.05);
    report(FuzzPhase::Tags, 0.05, 1, 1);

    Json system = generateSystemRecord(*this);
    Json fieldDefs = generateCustomFieldDefs(*this);
    paceTo(0.07);
    report(FuzzPhase::System, 0.07, 1, 1);

    Json members = Json::array();
    std::vector<std::string> ids;
    std::vector<std::string> names;
    ids.reserve(static_cast<size_t>(count));
    names.reserve(static_cast<size_t>(count));
    const int64_t interval = memberReportInterval(count);
    for (int i = 0; i < count; ++i) {
        Json member = generateMember(
            *this, MemberContext{static_cast<size_t>(i), tags, fieldDefs, ids, names, large});
        // Read before the member is moved away. Both lists grow by one entry per member, so the
        // next member is given the ids and names of those before it.
        const Json id = member.value("id", Json(""));
        const Json name = member.value("name", Json(""));
        ids.push_back(id.is_string() ? id.get<std::string>() : std::string());
        names.push_back(name.is_string() ? name.get<std::string>() : std::string());
        members.push_back(std::move(member));
        // With 250 members the interval is 2: indexes 0, 2 and so on to 248 are reported, and 249
        // because it is the last.
        if (i % interval != 0 && i != count - 1) continue;
        // Members take the span from 0.07 to 0.72: the 125th of 250 gives 0.395.
        const double f = double(i + 1) / double(count) * 0.65 + 0.07;
        report(FuzzPhase::Members, f, i + 1, count, memberProgressDot(members.back(), size_t(i)));
        paceTo(f);
    }

    std::vector<std::string> archetypeNotes;
    if (m_options.archetypeSlots)
        archetypeNotes = applyArchetypes(m_coverage, members, tags, fieldDefs);
    paceTo(0.75);
    report(FuzzPhase::Archetypes, 0.75, int64_t(archetypeNotes.size()),
           int64_t(archetypeNotes.size()));

    // Archived members are left out of the fronts but not of the journal entries. Both lists must
    // be made before the members are moved into the document.
    Json fronts = generateFrontHistory(m_fronts, m_options, textsOf(members, "id", true),
                                       frontCountFor(m_options), clock.nowMicros());
    paceTo(0.85);
    report(FuzzPhase::Fronts, 0.85, int64_t(fronts.size()), int64_t(fronts.size()));

    std::vector<std::string> tagIds = textsOf(tags, "id", false);
    Json journals = generateJournalEntries(m_journals, m_options, textsOf(members, "id", false),
                                           textsOf(members, "name", false), tagIds,
                                           journalCountFor(m_options), clock.nowMicros());
    paceTo(0.93);
    report(FuzzPhase::Journals, 0.93, int64_t(journals.size()), int64_t(journals.size()));

    SynthesisResult result;
    Json& document = result.document;
    document = Json::object();
    document["format"] = "tambrel";
    document["version"] = 2;
    document["exportedAt"] = isoTime(clock.nowMicros());
    document["system"] = std::move(system);
    document["members"] = std::move(members);
    document["frontHistory"] = std::move(fronts);
    document["tags"] = std::move(tags);
    document["customFields"] = std::move(fieldDefs);
    document["journalEntries"] = std::move(journals);

    if (m_options.coverageEnforcement)
        result.coverage.patchNotes = enforceCoverage(*this, document);
    paceTo(1.0);
    const auto patches = int64_t(result.coverage.patchNotes.size());
    report(FuzzPhase::Coverage, 1.0, patches, patches);

    // Counted after the patches, so that the report describes the document as it is returned.
    result.coverage.report = coverageReport(document);
    result.coverage.archetypeNotes = std::move(archetypeNotes);
    paceTo(1.0);
    report(FuzzPhase::Done, 1.0, 1, 1);
    result.drawnBases = m_drawnBases;
    return result;
}

QCoro::Task<SynthesisResult> SynthesiserEngine::run(const Clock& clock, SynthProgressSink progress,
                                                    int64_t pacingMicros) {
    // Events are posted to a receiver of this thread: they arrive in order, and before the
    // worker's result, which is posted after them.
    auto receiver = std::make_shared<QObject>();
    QObject* target = receiver.get();
    auto sink = std::make_shared<SynthProgressSink>(std::move(progress));
    // The event is copied into the queued call, which runs after this function has returned. An
    // empty sink is caught here because generate cannot see it: the function it receives is post,
    // which is not empty.
    auto post = [target, sink](const SynthProgress& event) {
        if (!*sink) return;
        QMetaObject::invokeMethod(
            target, [sink, event] { (*sink)(event); }, Qt::QueuedConnection);
    };
    const auto start = std::chrono::steady_clock::now();
    // A fraction is a due time measured from the start of the run, not a pause. With 2,000,000
    // micros, 0.25 is due at 500 ms: a step that ends at 300 ms sleeps for 200, a late one not at
    // all.
    auto pace = [start, pacingMicros](double fraction) {
        if (pacingMicros <= 0) return;
        const auto due = std::chrono::microseconds(
            std::llround(double(pacingMicros) * std::clamp(fraction, 0.0, 1.0)));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed < due) std::this_thread::sleep_for(due - elapsed);
    };
    const Clock* time = &clock;
    // Handed over by pointer, for the same reason as the text: no copy on this thread.
    // Named before it is awaited: g++ 12 destroyed the captures of a lambda made inside the
    // co_await after the coroutine's frame was gone.
    QFuture<std::shared_ptr<SynthesisResult>> generating =
        QtConcurrent::run([this, time, post, pace] {
            return std::make_shared<SynthesisResult>(generate(*time, post, pace));
        });
    const std::shared_ptr<SynthesisResult> result = co_await generating;
    co_return std::move(*result);
}

}  // namespace tambrel::synth
