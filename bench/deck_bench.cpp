// The deck's work per keystroke in the search field, on a system of 5,000 members and 300 tags:
// filter by the search text, keep the scoped subsystem's members, drop the dormant ones, and lay
// out the deck's zones and grid again.
#include <benchmark/benchmark.h>

#include <set>
#include <string>
#include <vector>

#include "deck/deck_state.h"
#include "deck/deck_zones.h"
#include "graph/member.h"

namespace {

using tambrel::graph::Member;
using namespace tambrel::deck;

constexpr int kMembers = 5'000;
constexpr int kTags = 300;

const char* const kWords[] = {"Kestrel", "Ash", "Marrow", "Lune", "Sable", "Wren", "Ivo", "Tamsin"};

struct DeckFixtureData {
    MemberList members;
    std::set<std::string> scope;  // the members of one subsystem tag
    std::set<std::string> dormant;
};

// Built on the first call and shared, unchanged, by the benchmarks below; recomputeDeck asks for
// it before its loop, so the building is not timed.
const DeckFixtureData& data() {
    static const DeckFixtureData d = [] {
        DeckFixtureData out;
        std::vector<Member> all;
        for (int i = 0; i < kMembers; ++i) {
            Member m;
            m.id = "member_" + std::to_string(100000 + i);
            // The second word moves on every eight members, so word pairs repeat after 64: i = 8
            // and i = 72 both begin "Kestrel Ash".
            m.name =
                std::string(kWords[i % 8]) + " " + kWords[(i / 8) % 8] + " " + std::to_string(i);
            if (i % 3 == 0) m.displayName = "Display " + std::to_string(i);
            m.pronouns = i % 2 ? "they/them" : "she/her";
            m.archived = i % 10 == 0;
            for (int t = 0; t < 3; ++t) {
                tambrel::graph::TagRecord tag;
                // The steps of 101 keep a member's three tags distinct: i = 1 gets tag_7, tag_108
                // and tag_209.
                tag.id = "tag_" + std::to_string((i * 7 + t * 101) % kTags);
                m.tags.push_back(tag);
            }
            // The same sum as the first tag's number (t = 0): i = 1 gives 7 and is in scope, i = 5
            // gives 35 and is not.
            if ((i * 7) % kTags < 30) out.scope.insert(m.id);  // about a tenth of the members
            // Each multiple of 50 is also one of 10, so the 100 dormant members are archived too.
            if (i % 50 == 0) out.dormant.insert(m.id);
            // The move comes last, as the sets above still need the id.
            all.push_back(std::move(m));
        }
        out.members = MemberList(std::move(all));
        return out;
    }();
    return d;
}

void recomputeDeck(benchmark::State& state, const char* query, bool scoped) {
    const DeckFixtureData& d = data();
    const std::optional<std::set<std::string>> scope =
        scoped ? std::optional<std::set<std::string>>(d.scope) : std::nullopt;
    // Only whether a zone is set reaches zoneLayout, so each pass lays out one case with a zone
    // and one without.
    const std::optional<std::string> zones[] = {std::string(kFrontOnDeckZone), std::nullopt};
    for (auto _ : state) {
        EmbeddedDeckRoster roster = buildEmbeddedRoster(d.members, tambrel::DeckArchMode::Deck,
                                                        query, scope, false, d.dormant);
        for (const auto& zone : zones) {
            benchmark::DoNotOptimize(
                zoneLayout(false, zone.has_value(), tambrel::ZoneCollapseLevel::Expanded));
        }
        benchmark::DoNotOptimize(cardGridMetrics(tambrel::CardSize::Portrait, 1280));
        benchmark::DoNotOptimize(roster);
    }
    // One more roster, built after the timed loop, gives the number of entries the query leaves.
    state.counters["shown"] = static_cast<double>(
        buildEmbeddedRoster(d.members, tambrel::DeckArchMode::Deck, query, scope, false, d.dormant)
            .size());
}

void BM_DeckTwoWordSearch(benchmark::State& s) { recomputeDeck(s, "kestrel ash", false); }
void BM_DeckOneLetterSearch(benchmark::State& s) { recomputeDeck(s, "a", false); }
// Neither word occurs in the names, display names or pronouns made above, so this is the cost of a
// search that finds nothing.
void BM_DeckNoMatchSearchScoped(benchmark::State& s) { recomputeDeck(s, "zzz qqq", true); }
void BM_DeckEmptySearchScoped(benchmark::State& s) { recomputeDeck(s, "", true); }
void BM_DeckEmptySearchWholeDeck(benchmark::State& s) { recomputeDeck(s, "", false); }

BENCHMARK(BM_DeckTwoWordSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckOneLetterSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckNoMatchSearchScoped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckEmptySearchScoped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckEmptySearchWholeDeck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
