#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::graph {

// The kinds of in-app card links, with their path words.
enum class CardKind { Member, Tag, CustomFront, JournalEntry, FrontEvent, Media, Unknown };

// One in-app link to a card: "tambrel://" + system address text + "/" + kind path + "/" + id.
// A value: equal when all three parts are.
struct CardRef {
    std::string system;  // the part between "//" and the path; may be empty
    CardKind kind = CardKind::Unknown;
    std::string id;

    // "tambrel://<system>/<kind path>/<id>".
    [[nodiscard]] std::string toUri() const;
    bool operator==(const CardRef&) const = default;
};

// "members", "tags", "custom-fronts", "journal", "front-events", "media", "unknown".
[[nodiscard]] std::string_view cardKindPath(CardKind kind);

// Reads a card link: only the "tambrel" scheme (either case); the system is the part between "//"
// and the next "/" (empty when there is no "//", as in "tambrel:members/m1", or nothing between,
// as in the links the app writes, "tambrel:///members/m1"); of the non-empty path segments
// (percent-decoded) the next-to-last names the kind and the last is the id. Fewer than two
// segments, white space in the system or another scheme give none. Never fails.
[[nodiscard]] std::optional<CardRef> parseCardLink(std::string_view text);

}  // namespace tambrel::graph
