#pragma once

#include <cstdint>
#include <string_view>

#include "devmode/synth/catalogue.h"

namespace tambrel::synth {

// The settings of one synthesiser run. Shares are fractions from 0 to 1.
enum class DescLength { None, Short, Medium, Long, Mixed };
enum class MarkdownIntensity { Sparse, Normal, Rich, KitchenSink };
enum class PronounVariety { Tame, Wild, Mixed };
enum class AvatarMode { All, Mix, None };
enum class PkMix { None, Short, UuidOnly, Mixed };
// Paragraphs per journal entry: 1; 2 to 3; 6 to 11; 1 to 4.
enum class JournalLength { Short, Medium, Long, Mixed };
// Pacing: none; the run lasts at least 10 s; at least 20 s.
enum class FuzzSpeed { Fast, SlowMo, SuperSlow };
// The phases a run reports, in the order it reports them.
enum class FuzzPhase { Tags, System, Members, Archetypes, Fronts, Journals, Coverage, Done };

[[nodiscard]] std::string_view nameOf(DescLength v);
[[nodiscard]] std::string_view nameOf(MarkdownIntensity v);
[[nodiscard]] std::string_view nameOf(PronounVariety v);
[[nodiscard]] std::string_view nameOf(AvatarMode v);
[[nodiscard]] std::string_view nameOf(PkMix v);
[[nodiscard]] std::string_view nameOf(JournalLength v);
[[nodiscard]] std::string_view nameOf(FuzzSpeed v);
[[nodiscard]] std::string_view nameOf(FuzzPhase v);

// The pause a run spreads its progress over: 0, 10 s or 20 s.
[[nodiscard]] int64_t pacingMicros(FuzzSpeed speed);

struct SynthesiserOptions {
    int memberCount = 50000;   // 10 to 500000
    int tagDepth = 7;          // 1 to 32
    uint32_t seed = 13477964;  // the seed colour's 24-bit RGB value
    double archivedShare = 0.35;
    double displayNameShare = 0.45;
    DescLength descLength = DescLength::Mixed;
    MarkdownIntensity markdownIntensity = MarkdownIntensity::KitchenSink;
    PronounVariety pronounVariety = PronounVariety::Mixed;
    double emptyPronounShare = 0.1;
    AvatarMode avatarMode = AvatarMode::Mix;
    double emptyColorShare = 0.05;
    int tagsPerMemberMin = 1;
    int tagsPerMemberMax = 6;
    double customFieldFillRate = 0.55;
    PkMix pkMix = PkMix::None;
    double pkPresence = 0.7;
    int frontCap = 2000;  // 0, 50, 100, 250, 500, 1000, 2000 or 5000
    double coFrontRate = 0.3;
    double customStatusShare = 0.25;
    int journalCount = 5000;  // 0 to 100000
    JournalLength journalLength = JournalLength::Mixed;
    bool coverageEnforcement = true;
    bool archetypeSlots = true;
    GenerationTheme theme = GenerationTheme::GensokyoForge;

    // True exactly for the voice-synth theme.
    [[nodiscard]] bool voiceSynth() const { return theme == GenerationTheme::VocaloidFields; }
};

}  // namespace tambrel::synth
