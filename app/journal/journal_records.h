#pragma once

// The typed records of journal entries, spaces, space messages and polls, read from the nodes of
// the viewed system's graph, and the JSON forms a message body and a poll are stored in.
//
// Reading is typed: a property of another type than the record states throws GraphTypeError, a
// time beyond ±8,640,000,000,000,000 ms ArgumentError naming "millisecondsSinceEpoch", and a
// message body that is not the text of a JSON object, or a poll option without a text id,
// FormatError. A missing property is never an error: it takes the default the record gives.
// Records are values made afresh on every read; nothing is repaired or written back.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/instant.h"

namespace tambrel::journal {

enum class SpaceKind { Chat, JournalLike };
enum class SpaceVisibility { Local, Public, Hangout, Private };
enum class PollKind { Generic, FronterPicker };

// The stored member names: "chat", "journalLike"; "local", "public", "hangout", "private";
// "generic", "fronterPicker".
[[nodiscard]] std::string_view nameOf(SpaceKind kind);
[[nodiscard]] std::string_view nameOf(SpaceVisibility visibility);
[[nodiscard]] std::string_view nameOf(PollKind kind);

// A missing name, or one that names no member, gives chat.
[[nodiscard]] SpaceKind parseSpaceKind(std::optional<std::string_view> name);
// The named visibility; otherwise public when "sharedWithFriends" is exactly true, else local.
[[nodiscard]] SpaceVisibility parseSpaceVisibility(std::optional<std::string_view> name,
                                                   bool sharedWithFriendsIsTrue);
// A missing name, or one that names no member, gives generic.
[[nodiscard]] PollKind parsePollKind(std::optional<std::string_view> name);

// Ids joined by "||": a missing or empty text is no id; otherwise split at every "||" with no
// cleaning (a trailing separator gives an empty last id). joinIdList is its inverse for lists
// without separators inside ids; the empty list is the empty text.
[[nodiscard]] std::vector<std::string> splitIdList(std::string_view text);
[[nodiscard]] std::string joinIdList(const std::vector<std::string>& ids);

struct PollOption {
    std::string id;
    std::string label;
    std::optional<std::string> memberRef;

    // {"id", "label"[, "memberRef"]} in that order.
    [[nodiscard]] Json toJson() const;
    bool operator==(const PollOption&) const = default;
};

struct Poll {
    std::string question;
    std::vector<PollOption> options;
    PollKind kind = PollKind::Generic;
    bool multiSelect = false;
    bool closed = false;
    std::optional<graph::Instant> closesAt;
    std::optional<std::string> closedReason;

    // {"question", "options", "kind", "multiSelect", "closed"[, "closesAt" ms][, "closedReason"]}.
    [[nodiscard]] Json toJson() const;
    // The same poll marked closed; every other field unchanged.
    [[nodiscard]] Poll closedCopy() const;
    bool operator==(const Poll&) const = default;
};

struct TextMessageBody {
    std::string markdown;
    bool operator==(const TextMessageBody&) const = default;
};

struct PollMessageBody {
    Poll poll;
    bool operator==(const PollMessageBody&) const = default;
};

// What a message carries: markdown text or a poll.
struct MessageBody {
    std::variant<TextMessageBody, PollMessageBody> value;

    [[nodiscard]] static MessageBody ofText(std::string markdown);
    [[nodiscard]] static MessageBody ofPoll(Poll poll);

    [[nodiscard]] const TextMessageBody* text() const {
        return std::get_if<TextMessageBody>(&value);
    }
    [[nodiscard]] const Poll* poll() const {
        const auto* p = std::get_if<PollMessageBody>(&value);
        return p ? &p->poll : nullptr;
    }
    // {"kind":"text","markdown":…} or {"kind":"poll","poll":…}.
    [[nodiscard]] Json toJson() const;
    // toJson as the compact text a message node stores.
    [[nodiscard]] std::string toStoredText() const;
    bool operator==(const MessageBody&) const = default;
};

// A space read from a space node. Equal when every field is equal.
struct Space {
    std::string id;
    std::string title;
    SpaceKind kind = SpaceKind::Chat;
    graph::Instant createdAt{};
    graph::Instant updatedAt{};
    std::vector<std::string> tagIds;
    std::vector<std::string> memberIds;
    bool sharedWithFriends = false;
    SpaceVisibility visibility = SpaceVisibility::Local;
    std::vector<std::string> privacyBucketIds{"friends"};
    std::vector<std::string> invitedFriendIds;
    std::vector<std::string> approvedFriendIds;
    std::map<std::string, int64_t> knockRequests;
    std::optional<std::string> ownerFriendId;
    std::vector<std::string> participantSubspaceHexes;
    std::optional<std::string> legacyTitle;

    bool operator==(const Space&) const = default;
};

// A message of a space, with the id of the space it was reached from.
struct SpaceMessage {
    std::string id;
    std::string spaceId;
    MessageBody body;
    graph::Instant createdAt{};
    graph::Instant updatedAt{};
    std::optional<std::string> authorMemberId;
    std::optional<std::string> replyToId;
    std::vector<std::string> attachments;
    bool pinned = false;

    bool operator==(const SpaceMessage&) const = default;
};

// What the journal screens show of one entry.
struct JournalEntry {
    std::string id;
    std::string title;
    std::string content;
    graph::Instant date{};
    std::vector<std::string> tagIds;
    std::vector<std::string> memberIds;

    // A journal-like space with its first text message (none: empty content). The title is the
    // space's legacyTitle when it has one.
    [[nodiscard]] static JournalEntry fromSpace(const Space& space,
                                                const std::optional<SpaceMessage>& firstText);
    bool operator==(const JournalEntry&) const = default;
};

[[nodiscard]] PollOption parsePollOption(const Json& object);
[[nodiscard]] Poll parsePoll(const Json& object);
// A missing kind counts as "text"; "poll" without a "poll" object reads as empty text; any other
// kind reads as text with its "markdown".
[[nodiscard]] MessageBody parseMessageBody(const Json& object);

[[nodiscard]] Space parseSpace(const graph::GraphNode& node);
[[nodiscard]] SpaceMessage parseSpaceMessage(const graph::GraphNode& node,
                                             std::string_view spaceId);
// A legacy journalEntry node: dated by "entryDate", else "createdAt", else the epoch.
[[nodiscard]] JournalEntry parseJournalEntry(const graph::GraphNode& node);

// The body tests the operations apply to the raw stored text (an absent body is the empty text):
// the member "kind" with that value exactly as the encoder writes it.
[[nodiscard]] bool isStoredTextBody(std::string_view body);
[[nodiscard]] bool isStoredPollBody(std::string_view body);

}  // namespace tambrel::journal
