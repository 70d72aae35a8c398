/*
 * Maps each kind of home section to its fixed texts: an icon description, a label and a count
 * line.
 */
#include "fronts/home_sections.h"

namespace tambrel::fronts {

std::string_view iconOf(HomeSectionKind kind) {
    switch (kind) {
        case HomeSectionKind::FrontDeck:
            return "stacked cards";
        case HomeSectionKind::Tags:
            return "price tag";
        case HomeSectionKind::Journals:
            return "open book";
        case HomeSectionKind::Spaces:
            return "speech bubbles";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so that
    // compilers can warn when a new kind is not handled; the same holds for the two switches
    // below.
    return "";
}

std::string_view labelOf(HomeSectionKind kind) {
    switch (kind) {
        case HomeSectionKind::FrontDeck:
            return "";
        case HomeSectionKind::Tags:
            return "Tags";
        case HomeSectionKind::Journals:
            return "Journals";
        case HomeSectionKind::Spaces:
            return "Spaces";
    }
    return "";
}

// The noun does not follow the number: a count of 1 gives "1 entries".
std::string countTextOf(HomeSectionKind kind, size_t count) {
    const std::string n = std::to_string(count);
    switch (kind) {
        case HomeSectionKind::FrontDeck:
            return n + " cards";
        case HomeSectionKind::Tags:
            return n + " tags";
        case HomeSectionKind::Journals:
            return n + " entries";
        case HomeSectionKind::Spaces:
            return n + " spaces";
    }
    return n;
}

}  // namespace tambrel::fronts
