/*
 * Turns card links into CardRef values and back. parseCardLink narrows one view step by step: it
 * checks the scheme, drops the query and fragment, splits off the system, then cuts the path into
 * decoded segments and reads the last two. The word lists of kindOfPath and cardKindPath must
 * change together when a kind is added.
 */
#include "graph/card_ref.h"

#include <QtCore/QByteArray>
#include <vector>

namespace tambrel::graph {
namespace {

std::string percentDecoded(std::string_view s) {
    const QByteArray raw(s.data(), static_cast<qsizetype>(s.size()));
    return QByteArray::fromPercentEncoding(raw).toStdString();
}

// Matches exactly, case included. A word outside the list becomes Unknown instead of failing the
// parse, and toUri then writes "unknown" in its place.
CardKind kindOfPath(std::string_view word) {
    if (word == "members") return CardKind::Member;
    if (word == "tags") return CardKind::Tag;
    if (word == "custom-fronts") return CardKind::CustomFront;
    if (word == "journal") return CardKind::JournalEntry;
    if (word == "front-events") return CardKind::FrontEvent;
    if (word == "media") return CardKind::Media;
    return CardKind::Unknown;
}

}  // namespace

std::string_view cardKindPath(CardKind kind) {
    switch (kind) {
        case CardKind::Member:
            return "members";
        case CardKind::Tag:
            return "tags";
        case CardKind::CustomFront:
            return "custom-fronts";
        case CardKind::JournalEntry:
            return "journal";
        case CardKind::FrontEvent:
            return "front-events";
        case CardKind::Media:
            return "media";
        case CardKind::Unknown:
            return "unknown";
    }
    return "unknown";
}

std::string CardRef::toUri() const {
    return "tambrel://" + system + "/" + std::string(cardKindPath(kind)) + "/" + id;
}

std::optional<CardRef> parseCardLink(std::string_view text) {
    constexpr std::string_view kScheme = "tambrel:";
    if (text.size() < kScheme.size()) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return std::nullopt;
    }
    std::string_view rest = text.substr(kScheme.size());
    // Cut before any splitting, so a slash inside a query never counts as a path separator.
    const size_t end = rest.find_first_of("?#");
    if (end != std::string_view::npos) rest = rest.substr(0, end);
    // With "//" the system address comes first; without it there is none and all is path.
    std::string_view authority;
    // Zero makes the whole rest the path when there is no "//". With "//" but no later slash it
    // becomes npos: the authority takes everything and no path is read.
    size_t slash = 0;
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        slash = rest.find('/');
        authority = rest.substr(0, slash);
    }
    if (authority.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    std::vector<std::string> segments;
    if (slash != std::string_view::npos) {
        std::string_view path = rest.substr(slash);
        while (!path.empty()) {
            const size_t next = path.find('/');
            const std::string_view segment = path.substr(0, next);
            // Decoding follows the split, so "a%2Fb" stays one segment and reads as "a/b".
            if (!segment.empty()) segments.push_back(percentDecoded(segment));
            if (next == std::string_view::npos) break;
            path = path.substr(next + 1);
        }
    }
    // Also keeps the size() - 2 below from wrapping round.
    if (segments.size() < 2) return std::nullopt;
    CardRef ref;
    ref.system = std::string(authority);
    ref.kind = kindOfPath(segments[segments.size() - 2]);
    ref.id = segments.back();
    return ref;
}

}  // namespace tambrel::graph
