/*
 * Gives section kinds their display words and evaluates a query tree against a text.
 * SearchQuery::matches calls itself on the children with the same text until it reaches Term
 * nodes, which do the searching. Nothing is kept between calls, so each Term with a non-empty term
 * lowers the whole text again.
 */
#include "graph/fronting/search_query.h"

#include <QtCore/QString>

#include <algorithm>

namespace tambrel::fronting {

std::string_view iconOf(HomeSectionKind kind) {
    switch (kind) {
        case HomeSectionKind::FrontDeck: return "stacked cards";
        case HomeSectionKind::Tags: return "price tag";
        case HomeSectionKind::Journals: return "open book";
        case HomeSectionKind::Spaces: return "speech bubbles";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string_view labelOf(HomeSectionKind kind) {
    switch (kind) {
        case HomeSectionKind::FrontDeck: return "";
        case HomeSectionKind::Tags: return "Tags";
        case HomeSectionKind::Journals: return "Journals";
        case HomeSectionKind::Spaces: return "Spaces";
    }
    return "";
}

std::string countTextOf(HomeSectionKind kind, size_t count) {
    const std::string n = std::to_string(count);
    switch (kind) {
        case HomeSectionKind::FrontDeck: return n + " cards";
        case HomeSectionKind::Tags: return n + " tags";
        case HomeSectionKind::Journals: return n + " entries";
        case HomeSectionKind::Spaces: return n + " spaces";
    }
    return n;
}

bool SearchQuery::matches(std::string_view text) const {
    switch (kind) {
        case Kind::Term: {
            if (term.empty()) return true;
            // QString lowers letters beyond ASCII too, which a byte-wise tolower on UTF-8 would
            // miss.
            const QString hay =
                QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
            const QString needle = QString::fromStdString(term).toLower();
            return hay.contains(needle);
        }
        // Looks at the first child alone; with no child it matches everything.
        case Kind::Not: return children.empty() || !children.front().matches(text);
        // With no children all_of is true and any_of false, so an empty And matches every text and
        // an empty Or none.
        case Kind::And:
            return std::all_of(children.begin(), children.end(),
                               [&](const SearchQuery& c) { return c.matches(text); });
        case Kind::Or:
            return std::any_of(children.begin(), children.end(),
                               [&](const SearchQuery& c) { return c.matches(text); });
    }
    return false;
}

}  // namespace tambrel::fronting
