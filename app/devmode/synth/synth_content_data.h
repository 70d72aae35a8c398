#pragma once

#include <string_view>
#include <vector>

namespace tambrel::synth {

// The fixed data of the content generators. Order matters wherever a list is drawn from: a
// draw selects an item by its place.

using TextList = std::vector<std::string_view>;

// 48 colours, six hex digits without "#".
[[nodiscard]] const TextList& synthPalette();
// 39 single symbols.
[[nodiscard]] const TextList& synthSymbols();

// ---- Members -----------------------------------------------------------------------------

[[nodiscard]] const TextList& formSuffixes();          // 33
[[nodiscard]] const TextList& displayDecorations();    // 6; the last is the pronoun one
[[nodiscard]] const TextList& pronounPool(int variety);  // by PronounVariety; tame is empty

struct KeyedText {
    std::string_view key;
    std::string_view value;
};
// Canonical colours by catalogue name: the game themes' table and the voice-synth one.
[[nodiscard]] const std::vector<KeyedText>& gameCanonicalColours();
[[nodiscard]] const std::vector<KeyedText>& voiceCanonicalColours();
// Producer name to one of the producer's song titles.
[[nodiscard]] const std::vector<KeyedText>& producerSongs();
// The catalogue name whose members are mostly large.
[[nodiscard]] std::string_view largeScaleName();

// ---- Custom fields and tags --------------------------------------------------------------

struct FieldTemplate {
    std::string_view label;
    std::string_view symbol;
    std::string_view type;
};
[[nodiscard]] const std::vector<FieldTemplate>& fieldTemplates();  // 15

[[nodiscard]] const TextList& versionPool();      // 7
[[nodiscard]] const TextList& catchphrasePool();  // 10
[[nodiscard]] const TextList& notesPool();        // 10
[[nodiscard]] const TextList& outfitPool();       // 9
[[nodiscard]] const TextList& taglinePool();      // 8
[[nodiscard]] const TextList& makerPool();        // 7
[[nodiscard]] const TextList& songFilePool();     // 12

struct TagTemplate {
    std::string_view label;
    std::string_view symbol;
    std::string_view parent;  // empty for a root
};
[[nodiscard]] const std::vector<TagTemplate>& tagTemplates();  // 85, parents first

[[nodiscard]] const TextList& layerPrefixes();  // 40
[[nodiscard]] const TextList& layerNouns();     // 52

// The candidate lists of a member's tag choice.
[[nodiscard]] const TextList& raceChoices();     // 13
[[nodiscard]] const TextList& eraLabels();       // 5
[[nodiscard]] const TextList& factionLabels();   // 15
[[nodiscard]] const TextList& elementLabels();   // 12
[[nodiscard]] const TextList& moodLabels();      // 9
[[nodiscard]] const TextList& statusLabels();    // 7
[[nodiscard]] const TextList& roleLabels();      // 6

[[nodiscard]] const TextList& systemNames();         // 10
[[nodiscard]] const TextList& systemDescriptions();  // 4

// ---- Descriptions ------------------------------------------------------------------------

[[nodiscard]] const TextList& descOpeners();   // 10
[[nodiscard]] const TextList& descBodyLines(); // 20
[[nodiscard]] const TextList& descTrailers();  // 7, two of them empty

// The placeholder pools, in the order a template fill draws them.
enum class ProfileWord {
    Role, Origin, Trait, Trait2, Key, Color, Profile, Range, Age, Love, Hate, Trigger, Duration,
    Bpm, Song, Style, ProducerNote, Status, History, Specialty, Likes, Dislikes, Strengths, Pref,
    Lyric, Catch, Note, Tagline, Update, Year, Name, Partner
};
inline constexpr int kDrawnProfileWords = 29;  // Role to Update: plain picks; Year follows
inline constexpr int kProfileWordCount = 32;
// The word a placeholder names ("producer_note"), in enum order.
[[nodiscard]] std::string_view profileWordText(ProfileWord word);
// The pool a plain pick of the word draws from (Role to Update).
[[nodiscard]] const TextList& profilePool(ProfileWord word);

}  // namespace tambrel::synth
