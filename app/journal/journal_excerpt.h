#pragma once

// Journal content as a person reads it in a list: the markdown marks taken away and each member
// mention replaced by that member's name, so excerpts and searches see the words the entry
// shows rather than its source.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::journal {

// The shown name of a member id, none for a member the caller does not know.
using MemberNameLookup = std::function<std::optional<std::string>(std::string_view memberId)>;

// The content on one line of plain text: line breaks become single blanks and runs of white
// space one blank, trimmed. Heading, quote and list marks at a line's start, fence and rule
// lines, emphasis, strike, underline and code marks, and backslash escapes are dropped; a link
// or picture keeps its text; an in-app member link ("tambrel://<system>/members/<id>", bare, in
// angle brackets or as a link target without text) becomes the member's name. Links to other
// cards and to members `nameOf` does not know are kept as written. An empty `nameOf` knows no
// member. Never fails.
[[nodiscard]] std::string plainJournalText(std::string_view markdown,
                                           const MemberNameLookup& nameOf);

}  // namespace tambrel::journal
