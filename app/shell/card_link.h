#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tambrel::shell {

// What an in-app card link points at. The order is fixed: stored texts and the kind paths below
// follow it.
enum class CardKind { Member, Tag, CustomFront, JournalEntry, FrontEvent, Media, Unknown };

// "CardKind.member", "CardKind.customFront", …
[[nodiscard]] std::string_view toText(CardKind kind);

// The path segment of a kind in a card link: "members", "tags", "custom-fronts", "journal",
// "front-events", "media", "unknown".
[[nodiscard]] std::string_view kindPath(CardKind kind);

// The kind whose path is exactly `segment` (case matters); Unknown for anything else.
[[nodiscard]] CardKind cardKindFromPath(std::string_view segment);

// A reference to one card: "tambrel://" + system + "/" + kind path + "/" + id. The system is the
// link's host text; the links the app writes itself leave it empty ("tambrel:///members/m1").
struct CardRef {
    std::string system;
    CardKind kind = CardKind::Unknown;
    std::string id;

    [[nodiscard]] std::string toUri() const;
    bool operator==(const CardRef&) const = default;
};

// Reads an in-app card link: the scheme must be "tambrel"; of the non-empty path segments
// (percent-decoded) the second-to-last names the kind and the last is the id; the host is the
// system. Fewer than two segments, another scheme or a text that is no URI give none.
// "tambrel://members/m1" has the system "members" and one segment, so it gives none.
[[nodiscard]] std::optional<CardRef> parseCardLink(std::string_view text);

}  // namespace tambrel::shell
