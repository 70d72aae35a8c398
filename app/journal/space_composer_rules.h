#pragma once

// The rules of the space page's composer and thread that need no widget: who speaks, which
// proxy tag a text is wrapped in, which members the speaker search finds, and what a quote of a
// message says.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/member.h"
#include "graph/member_list.h"
#include "journal/journal_records.h"

namespace tambrel::journal {

// The member whose proxy tag wraps the composer text, the text between the tags (trimmed at
// both ends), and the tag's parts ("" for an absent part).
struct ProxyTagMatch {
    graph::Member member;
    std::string text;
    std::string prefix;
    std::string suffix;
};

// A proxy match the user turned off: its tags and member.
struct DismissedProxyMatch {
    std::string prefix;
    std::string suffix;
    std::string memberId;
    bool operator==(const DismissedProxyMatch&) const = default;
};

// The proxy tag that wraps `text` (its trailing white space removed; a tag must start it): of
// every member's tags in order, the one with the longest prefix and suffix together (in UTF-16
// code units), the first met among equals. A tag with neither part is passed over. None when no
// tag wraps the text; the inner text may be empty.
[[nodiscard]] std::optional<ProxyTagMatch> matchProxyTags(std::string_view text,
                                                         graph::MemberRange members);

// The composer's match: none while proxy-tag authoring is off, or when the match is the one
// the user dismissed (same tags, same member).
[[nodiscard]] std::optional<ProxyTagMatch> composerProxyMatch(
    bool authoringOn, std::string_view text, graph::MemberRange members,
    const std::optional<DismissedProxyMatch>& dismissed);

// Who speaks: the chosen member when set, else the first fronter, else the first member, else
// none.
[[nodiscard]] std::optional<std::string> currentSpeakerId(const std::optional<std::string>& chosen,
                                                         graph::MemberRange fronters,
                                                         graph::MemberRange members);

// The speaker search: all members for a blank query, otherwise those (in order) whose name,
// display name or pronouns contain the query trimmed, case ignored.
[[nodiscard]] std::vector<graph::Member> filterSpeakers(const std::vector<graph::Member>& members,
                                                        std::string_view query);

// What a quote of the message says: a text's markdown trimmed with every line break made a
// blank, a poll's question; "" when that is empty (the caller puts its own word in).
[[nodiscard]] std::string messageQuoteText(const SpaceMessage& message);

// Whether a message may be answered: replies are one level deep.
[[nodiscard]] inline bool canReplyTo(const SpaceMessage& message) {
    return !message.replyToId.has_value();
}

}  // namespace tambrel::journal
