/*
 * Turns the settings of a run into fixed text names, and its speed into a delay. The nameOf
 * overloads differ only in their tables: each hands its own to pick, which uses the enumerator's
 * number as the index, so a table must list its names in the order the header declares the
 * enumerators.
 */
#include "devmode/synth/synth_options.h"

namespace tambrel::synth {

namespace {
// N is deduced from the table, so a value past the last name gives an empty view. A negative value
// casts to a huge size_t and ends the same way.
template <size_t N>
std::string_view pick(const std::string_view (&names)[N], auto value) {
    const auto i = static_cast<size_t>(value);
    return i < N ? names[i] : std::string_view();
}
}  // namespace

std::string_view nameOf(DescLength v) {
    static constexpr std::string_view k[] = {"none", "short", "medium", "long", "mixed"};
    return pick(k, v);
}
std::string_view nameOf(MarkdownIntensity v) {
    static constexpr std::string_view k[] = {"sparse", "normal", "rich", "kitchenSink"};
    return pick(k, v);
}
std::string_view nameOf(PronounVariety v) {
    static constexpr std::string_view k[] = {"tame", "wild", "mixed"};
    return pick(k, v);
}
std::string_view nameOf(AvatarMode v) {
    static constexpr std::string_view k[] = {"all", "mix", "none"};
    return pick(k, v);
}
std::string_view nameOf(PkMix v) {
    static constexpr std::string_view k[] = {"none", "short", "uuidOnly", "mixed"};
    return pick(k, v);
}
std::string_view nameOf(JournalLength v) {
    static constexpr std::string_view k[] = {"short", "medium", "long", "mixed"};
    return pick(k, v);
}
std::string_view nameOf(FuzzSpeed v) {
    static constexpr std::string_view k[] = {"fast", "slowMo", "superSlow"};
    return pick(k, v);
}
std::string_view nameOf(FuzzPhase v) {
    static constexpr std::string_view k[] = {"tags",   "system",   "members",  "archetypes",
                                             "fronts", "journals", "coverage", "done"};
    return pick(k, v);
}

int64_t pacingMicros(FuzzSpeed speed) {
    switch (speed) {
        case FuzzSpeed::Fast:
            return 0;
        case FuzzSpeed::SlowMo:
            return 10'000'000;
        case FuzzSpeed::SuperSlow:
            return 20'000'000;
    }
    // Reached only by a value outside the three enumerators, which then runs without pacing.
    return 0;
}

}  // namespace tambrel::synth
