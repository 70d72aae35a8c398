/*
 * Converts the user's words between the record, its JSON object and the stored text, and hands
 * them out in a chosen letter case. Reading and writing walk the same table of keys and member
 * pointers, so the two directions cannot drift apart. fromJson is strict and throws;
 * parseTerminologyText wraps it and turns failures into the built-in words, and the export
 * function builds on that. The word getters pick a field and pass it to applyTerminologyCase.
 */
#include "core/preferences/terminology.h"

#include <QtCore/QString>
#include <array>
#include <utility>

#include "core/errors.h"

namespace tambrel {

namespace {

using Field = std::string Terminology::*;

// The row order is the order in which toJson adds its keys. A renamed key makes words stored under
// the old one read as absent, so they fall back to the built-in ones. A new field needs a row and
// a higher count; a count above the number of rows would leave null pairs that both loops then
// use.
constexpr std::array<std::pair<const char*, Field>, 11> kFields = {{
    {"systemSingular", &Terminology::systemSingular},
    {"systemPlural", &Terminology::systemPlural},
    {"memberSingular", &Terminology::memberSingular},
    {"memberPlural", &Terminology::memberPlural},
    {"frontSingular", &Terminology::frontSingular},
    {"frontPlural", &Terminology::frontPlural},
    {"frontingVerb", &Terminology::frontingVerb},
    {"deckLabel", &Terminology::deckLabel},
    {"tagsLabel", &Terminology::tagsLabel},
    {"flowLabel", &Terminology::flowLabel},
    {"loreLabel", &Terminology::loreLabel},
}};

}  // namespace

// Title does not capitalise anything: "HeadMate" stays as typed. The other cases go through
// QString because case mapping works on characters, not UTF-8 bytes, and can change the length, as
// when "Straße" becomes "STRASSE".
std::string applyTerminologyCase(std::string_view word, TerminologyCase c) {
    switch (c) {
        case TerminologyCase::Title:
            return std::string(word);
        case TerminologyCase::Lower:
            return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()))
                .toLower()
                .toStdString();
        case TerminologyCase::Upper:
            return QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()))
                .toUpper()
                .toStdString();
    }
    // Reached only by a value outside the three members; it keeps a return on every path.
    return std::string(word);
}

const Terminology& Terminology::defaults() {
    static const Terminology kDefaults;
    return kDefaults;
}

// Starts from the built-in words and overwrites those present, so {"deckLabel":"Roster"} changes
// one field and keeps ten. A throw midway discards the local record, and the caller never sees it
// half filled.
Terminology Terminology::fromJson(const Json& json) {
    if (!json.is_object()) throw FormatError("terminology is not a JSON object");
    Terminology out;
    for (const auto& [key, field] : kFields) {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) continue;
        if (!it->is_string()) {
            throw FormatError(QStringLiteral("terminology word %1 is not a text").arg(key));
        }
        // An empty text is still a text and replaces the built-in word.
        out.*field = it->get<std::string>();
    }
    return out;
}

Json Terminology::toJson() const {
    Json out = Json::object();
    for (const auto& [key, field] : kFields) out[key] = this->*field;
    return out;
}

// The plural is a stored word of its own, never derived from the singular, so changing one leaves
// the other alone.
std::string Terminology::systemWord(TerminologyCase c, bool plural) const {
    return word(plural ? systemPlural : systemSingular, c);
}
std::string Terminology::systemWordLower(bool plural) const {
    return systemWord(TerminologyCase::Lower, plural);
}
std::string Terminology::systemWordUpper() const { return systemWord(TerminologyCase::Upper); }

// Takes the plural flag first, while systemWord and frontWord take the case first. Swapped
// arguments do not compile, since a scoped enum and a bool do not convert into each other.
std::string Terminology::memberWord(bool plural, TerminologyCase c) const {
    return word(plural ? memberPlural : memberSingular, c);
}
std::string Terminology::memberWordLower(bool plural) const {
    return memberWord(plural, TerminologyCase::Lower);
}
std::string Terminology::memberWordUpper(bool plural) const {
    return memberWord(plural, TerminologyCase::Upper);
}

std::string Terminology::frontWord(TerminologyCase c, bool plural) const {
    return word(plural ? frontPlural : frontSingular, c);
}
std::string Terminology::frontWordLower(bool plural) const {
    return frontWord(TerminologyCase::Lower, plural);
}
std::string Terminology::frontWordUpper(bool plural) const {
    return frontWord(TerminologyCase::Upper, plural);
}

std::string Terminology::frontingVerbLower() const {
    return word(frontingVerb, TerminologyCase::Lower);
}

Terminology parseTerminologyText(std::string_view text) {
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // must be checked before fromJson sees it.
    Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) return Terminology::defaults();
    try {
        return Terminology::fromJson(json);
    } catch (const FormatError&) {
        return Terminology::defaults();
    }
}

std::string terminologyToJsonText(const Terminology& terminology) {
    return toJsonText(terminology.toJson());
}

Json terminologyJsonFromText(const std::optional<std::string>& text) {
    if (!text || text->empty()) return Terminology::defaults().toJson();
    // Text that cannot be read is therefore exported as the built-in words and raises no error.
    return parseTerminologyText(*text).toJson();
}

}  // namespace tambrel
