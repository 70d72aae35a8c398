#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tambrel {

// The letter case a screen asks a word in: as stored (typed), or the whole word lower- or
// upper-cased.
enum class TerminologyCase { Title, Lower, Upper };

// Applies `c` to the whole of `word` (Unicode-aware).
[[nodiscard]] std::string applyTerminologyCase(std::string_view word, TerminologyCase c);

// The user's eleven words for system, member and front (each singular and plural), the fronting
// verb and the deck, tags, flow and lore labels. Words are kept exactly as typed.
//
// JSON form: one object with the eleven field names as keys, each a text; toJson() always
// writes all eleven, in declaration order.
struct Terminology {
    std::string systemSingular = "System";
    std::string systemPlural = "Systems";
    std::string memberSingular = "Member";
    std::string memberPlural = "Members";
    std::string frontSingular = "Front";
    std::string frontPlural = "Fronters";
    std::string frontingVerb = "Fronting";
    std::string deckLabel = "Deck";
    std::string tagsLabel = "Tags";
    std::string flowLabel = "Flow";
    std::string loreLabel = "Lore";

    bool operator==(const Terminology&) const = default;

    // The record of built-in words.
    static const Terminology& defaults();

    // Reads a decoded JSON object: an absent or null key keeps its built-in word, other keys are
    // ignored. Throws FormatError when `json` is no object or a key holds anything but a text.
    static Terminology fromJson(const Json& json);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] static std::string word(std::string_view text, TerminologyCase c) {
        return applyTerminologyCase(text, c);
    }

    [[nodiscard]] std::string systemWord(TerminologyCase c = TerminologyCase::Title,
                                         bool plural = false) const;
    [[nodiscard]] std::string systemWordLower(bool plural = false) const;
    [[nodiscard]] std::string systemWordUpper() const;

    [[nodiscard]] std::string memberWord(bool plural = false,
                                         TerminologyCase c = TerminologyCase::Title) const;
    [[nodiscard]] std::string memberWordLower(bool plural = false) const;
    [[nodiscard]] std::string memberWordUpper(bool plural = false) const;

    [[nodiscard]] std::string frontWord(TerminologyCase c = TerminologyCase::Title,
                                        bool plural = false) const;
    [[nodiscard]] std::string frontWordLower(bool plural = false) const;
    [[nodiscard]] std::string frontWordUpper(bool plural = false) const;

    [[nodiscard]] std::string frontingVerbLower() const;
};

// The stored text read back: the record, or the built-in words on any failure (not JSON, not an
// object, a key that is no text), never a partly filled record.
[[nodiscard]] Terminology parseTerminologyText(std::string_view text);

// The stored form: compact JSON text of toJson().
[[nodiscard]] std::string terminologyToJsonText(const Terminology& terminology);

// For the export of preferences: an absent or empty stored text gives the built-in words'
// object; any other text is read as parseTerminologyText does and written back whole, so an
// export always carries all eleven keys.
[[nodiscard]] Json terminologyJsonFromText(const std::optional<std::string>& text);

}  // namespace tambrel
