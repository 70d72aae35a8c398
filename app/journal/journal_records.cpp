/*
 * Turns graph nodes into spaces, messages and journal entries, and writes polls and message bodies
 * back as JSON. The node readers take their fields from the node's properties. A message body
 * needs a second step: it is a text that holds JSON, decoded first and then handed down through
 * parseMessageBody, parsePoll and parsePollOption. Missing fields mostly get a default, while a
 * value of the wrong type usually throws and so refuses the whole record; the exceptions are noted
 * where they occur. The functions share no changing state, so they can be called in any order.
 */
#include "journal/journal_records.h"

#include "core/errors.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"

namespace tambrel::journal {

using graph::GraphNode;
using graph::Instant;

namespace {

// The limit applies on both sides of zero, and the limit itself is still accepted.
inline constexpr int64_t kMaxTimeMs = 8'640'000'000'000'000;

// The range is checked before the conversion, so a stored number that is too large fails with its
// value in the error instead of becoming a time.
Instant instantOfMs(int64_t ms) {
    if (ms > kMaxTimeMs || ms < -kMaxTimeMs) {
        throw ArgumentError("millisecondsSinceEpoch out of range: " + std::to_string(ms));
    }
    return graph::instantFromEpochMs(ms);
}

// A missing time gives none, which lets each caller choose its own fallback. A time that is
// present but out of range throws and is not treated as missing.
std::optional<Instant> readTime(const Json& p, std::string_view key) {
    const auto ms = graph::readOptionalInt(p, key);
    if (!ms) return std::nullopt;
    return instantOfMs(*ms);
}

// Reads lists stored as one text joined with "||", unlike readTextList, which reads a JSON array.
// The two forms are not interchangeable for a property.
std::vector<std::string> readIdList(const Json& p, std::string_view key) {
    const auto text = graph::readOptionalText(p, key);
    return text ? splitIdList(*text) : std::vector<std::string>{};
}

// None means the key is missing or null, while an empty array gives an empty list, so a caller can
// tell "not set" from "set to nothing". One item that is not text fails the whole list.
std::optional<std::vector<std::string>> readTextList(const Json& p, std::string_view key) {
    const Json* v = graph::findKey(p, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_array()) graph::throwWrongType(key, *v, "list");
    std::vector<std::string> out;
    for (const Json& item : *v) {
        if (!item.is_string()) graph::throwWrongType(key, item, "text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

// These names are the stored form that parseSpaceKind matches, so changing one here means changing
// it there and makes stored records read as another kind.
std::string_view nameOf(SpaceKind kind) {
    return kind == SpaceKind::JournalLike ? "journalLike" : "chat";
}

// parseSpaceVisibility compares stored text with these names, so they serve for reading as well.
std::string_view nameOf(SpaceVisibility visibility) {
    switch (visibility) {
        case SpaceVisibility::Local:
            return "local";
        case SpaceVisibility::Public:
            return "public";
        case SpaceVisibility::Hangout:
            return "hangout";
        case SpaceVisibility::Private:
            return "private";
    }
    // Reached just for a value outside the four cases.
    return "local";
}

std::string_view nameOf(PollKind kind) {
    return kind == PollKind::FronterPicker ? "fronterPicker" : "generic";
}

// A missing or unknown name gives Chat, so a kind that is not recognised does not turn a space
// into a journal entry.
SpaceKind parseSpaceKind(std::optional<std::string_view> name) {
    return name == std::optional<std::string_view>("journalLike") ? SpaceKind::JournalLike
                                                                  : SpaceKind::Chat;
}

// A known name wins over the flag: "private" with the flag true stays Private. With a missing or
// unknown name the flag decides, giving Public when true and Local when false. A new visibility
// must be added to the list below, or its name will be read as unknown.
SpaceVisibility parseSpaceVisibility(std::optional<std::string_view> name,
                                     bool sharedWithFriendsIsTrue) {
    for (const auto v : {SpaceVisibility::Local, SpaceVisibility::Public, SpaceVisibility::Hangout,
                         SpaceVisibility::Private}) {
        if (name && *name == nameOf(v)) return v;
    }
    return sharedWithFriendsIsTrue ? SpaceVisibility::Public : SpaceVisibility::Local;
}

PollKind parsePollKind(std::optional<std::string_view> name) {
    return name == std::optional<std::string_view>("fronterPicker") ? PollKind::FronterPicker
                                                                    : PollKind::Generic;
}

std::vector<std::string> splitIdList(std::string_view text) {
    std::vector<std::string> out;
    // Without this test an empty text would give a list with one empty id instead of an empty
    // list.
    if (text.empty()) return out;
    size_t from = 0;
    // For "a||b" the first pass finds the separator at 1, stores "a" and moves on to 3; the second
    // finds none and stores "b". Empty parts are kept, so "a||" gives "a" and an empty id.
    while (true) {
        const size_t at = text.find("||", from);
        if (at == std::string_view::npos) {
            out.emplace_back(text.substr(from));
            return out;
        }
        out.emplace_back(text.substr(from, at - from));
        from = at + 2;
    }
}

// The reverse of splitIdList as long as no id contains "||", since such an id would come back as
// two. An empty list gives an empty text.
std::string joinIdList(const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += "||";
        out += ids[i];
    }
    return out;
}

// ---- JSON forms ------------------------------------------------------------------------------

Json PollOption::toJson() const {
    Json o = Json::object();
    o["id"] = id;
    o["label"] = label;
    // Optional values are left out when unset and not written as null; Poll::toJson does the same.
    if (memberRef) o["memberRef"] = *memberRef;
    return o;
}

Json Poll::toJson() const {
    Json o = Json::object();
    o["question"] = question;
    Json list = Json::array();
    for (const PollOption& option : options) list.push_back(option.toJson());
    o["options"] = std::move(list);
    o["kind"] = std::string(nameOf(kind));
    o["multiSelect"] = multiSelect;
    o["closed"] = closed;
    if (closesAt) o["closesAt"] = graph::epochMsOf(*closesAt);
    if (closedReason) o["closedReason"] = *closedReason;
    return o;
}

// Sets just the flag. The closing time and the reason are carried over as they are, and the poll
// it is called on does not change.
Poll Poll::closedCopy() const {
    Poll copy = *this;
    copy.closed = true;
    return copy;
}

MessageBody MessageBody::ofText(std::string markdown) {
    return MessageBody{TextMessageBody{std::move(markdown)}};
}

MessageBody MessageBody::ofPoll(Poll poll) { return MessageBody{PollMessageBody{std::move(poll)}}; }

Json MessageBody::toJson() const {
    Json o = Json::object();
    if (const Poll* p = poll()) {
        o["kind"] = "poll";
        o["poll"] = p->toJson();
    } else {
        o["kind"] = "text";
        // text() is used unchecked, so this branch relies on a body without a poll holding a text.
        o["markdown"] = text()->markdown;
    }
    return o;
}

std::string MessageBody::toStoredText() const { return toJsonText(toJson()); }

// The id stays that of the space, not a "jrn_" id. Any legacyTitle that is present replaces the
// title, even an empty one. The caller picks the message; with none, or with one that is not text,
// the content keeps its default.
JournalEntry JournalEntry::fromSpace(const Space& space,
                                     const std::optional<SpaceMessage>& firstText) {
    JournalEntry e;
    e.id = space.id;
    e.title = space.legacyTitle.value_or(space.title);
    if (firstText) {
        if (const TextMessageBody* t = firstText->body.text()) e.content = t->markdown;
    }
    e.date = space.createdAt;
    e.tagIds = space.tagIds;
    e.memberIds = space.memberIds;
    return e;
}

// ---- Readers ---------------------------------------------------------------------------------

PollOption parsePollOption(const Json& object) {
    // The id is the one field an option cannot do without, because votes are grouped by it. A
    // missing label becomes empty instead.
    const Json* id = graph::findKey(object, "id");
    if (id == nullptr || !id->is_string()) {
        throw FormatError(QStringLiteral("poll option without a text id"));
    }
    PollOption option;
    option.id = id->get<std::string>();
    option.label = graph::readOptionalText(object, "label").value_or("");
    option.memberRef = graph::readOptionalText(object, "memberRef");
    return option;
}

Poll parsePoll(const Json& object) {
    if (!object.is_object()) graph::throwWrongType("poll", object, "map");
    Poll poll;
    poll.question = graph::readOptionalText(object, "question").value_or("");
    if (const Json* options = graph::findKey(object, "options"); options && !options->is_null()) {
        if (!options->is_array()) graph::throwWrongType("options", *options, "list");
        for (const Json& item : *options) {
            // One item that is not a map fails the whole poll, so no option is silently dropped
            // from the list.
            if (!item.is_object()) graph::throwWrongType("options", item, "map");
            poll.options.push_back(parsePollOption(item));
        }
    }
    // A kind that is not text is treated as missing and gives Generic, where the text fields
    // around it would throw.
    const Json* kind = graph::findKey(object, "kind");
    poll.kind =
        parsePollKind(kind && kind->is_string()
                          ? std::optional<std::string_view>(kind->get_ref<const std::string&>())
                          : std::nullopt);
    poll.multiSelect = graph::readOptionalBool(object, "multiSelect").value_or(false);
    poll.closed = graph::readOptionalBool(object, "closed").value_or(false);
    // Only an integer counts as a closing time; a real number or a text leaves the poll without
    // one rather than failing the whole message.
    if (const Json* at = graph::findKey(object, "closesAt"); at && graph::isInteger(*at)) {
        // An integer outside the accepted range still throws here.
        poll.closesAt = instantOfMs(at->get<int64_t>());
    }
    poll.closedReason = graph::readOptionalText(object, "closedReason");
    return poll;
}

MessageBody parseMessageBody(const Json& object) {
    if (!object.is_object()) throw FormatError(QStringLiteral("message body is not a JSON object"));
    const std::string kind = graph::readOptionalText(object, "kind").value_or("text");
    // A body marked as a poll but without a poll map becomes an empty text message and does not
    // fail. A map that is present but damaged does throw.
    if (kind == "poll") {
        const Json* poll = graph::findKey(object, "poll");
        if (poll && poll->is_object()) return MessageBody::ofPoll(parsePoll(*poll));
        return MessageBody::ofText("");
    }
    // Any kind other than "poll", including an unknown one, ends here and is read as text.
    return MessageBody::ofText(graph::readOptionalText(object, "markdown").value_or(""));
}

Space parseSpace(const GraphNode& node) {
    const Json& p = node.properties.json();
    Space s;
    s.id = node.id;
    s.title = graph::readOptionalText(p, "title").value_or("");
    const auto kind = graph::readOptionalText(p, "kind");
    s.kind = parseSpaceKind(kind ? std::optional<std::string_view>(*kind) : std::nullopt);
    s.createdAt = readTime(p, "createdAt").value_or(Instant{});
    // Must come after createdAt, which stands in for a missing updatedAt. A space with just
    // createdAt 2 therefore sorts by 2 in lists ordered by last update.
    s.updatedAt = readTime(p, "updatedAt").value_or(s.createdAt);
    s.tagIds = readIdList(p, "tagIds");
    s.memberIds = readIdList(p, "memberIds");
    s.sharedWithFriends = graph::readOptionalBool(p, "sharedWithFriends").value_or(false);
    const auto visibility = graph::readOptionalText(p, "visibility");
    // sharedWithFriends has to be read before this call, as it decides the result when the
    // visibility is missing or unknown.
    s.visibility = parseSpaceVisibility(
        visibility ? std::optional<std::string_view>(*visibility) : std::nullopt,
        s.sharedWithFriends);
    // Assigned just when present, so a missing key leaves the member's default in place, whereas
    // the lists below become empty.
    if (auto buckets = readTextList(p, "privacyBucketIds"))
        s.privacyBucketIds = std::move(*buckets);
    s.invitedFriendIds = readTextList(p, "invitedFriendIds").value_or(std::vector<std::string>{});
    s.approvedFriendIds = readTextList(p, "approvedFriendIds").value_or(std::vector<std::string>{});
    if (const Json* knocks = graph::findKey(p, "knockRequests"); knocks && !knocks->is_null()) {
        if (!knocks->is_object()) graph::throwWrongType("knockRequests", *knocks, "map");
        for (const auto& [friendId, at] : knocks->items()) {
            if (!graph::isInteger(at)) graph::throwWrongType("knockRequests", at, "integer");
            // The times stay plain integers and do not pass through instantOfMs, so its range
            // check does not apply to them.
            s.knockRequests.emplace(friendId, at.get<int64_t>());
        }
    }
    s.ownerFriendId = graph::readOptionalText(p, "ownerFriendId");
    s.participantSubspaceHexes =
        readTextList(p, "participantSubspaceHexes").value_or(std::vector<std::string>{});
    s.legacyTitle = graph::readOptionalText(p, "legacyTitle");
    return s;
}

// The space id comes from the caller; the node's own "spaceId" is not consulted.
SpaceMessage parseSpaceMessage(const GraphNode& node, std::string_view spaceId) {
    const Json& p = node.properties.json();
    SpaceMessage m;
    m.id = node.id;
    m.spaceId = std::string(spaceId);
    if (const auto body = graph::readOptionalText(p, "body")) {
        Json decoded;
        // Text that is not JSON is turned into a null value, so it fails in parseMessageBody with
        // the same FormatError as a body such as "[1]".
        try {
            decoded = parseJson(*body);
        } catch (const FormatError&) {
            decoded = Json();  // refused below, like any other body that is not a map
        }
        m.body = parseMessageBody(decoded);
    } else {
        // A message without a body is valid and reads as an empty text.
        m.body = MessageBody::ofText("");
    }
    m.createdAt = readTime(p, "createdAt").value_or(Instant{});
    m.updatedAt = readTime(p, "updatedAt").value_or(m.createdAt);
    m.authorMemberId = graph::readOptionalText(p, "authorMemberId");
    m.replyToId = graph::readOptionalText(p, "replyToId");
    m.attachments = readIdList(p, "attachments");
    m.pinned = graph::readOptionalBool(p, "pinned").value_or(false);
    return m;
}

JournalEntry parseJournalEntry(const GraphNode& node) {
    const Json& p = node.properties.json();
    JournalEntry e;
    e.id = node.id;
    e.title = graph::readOptionalText(p, "title").value_or("");
    e.content = graph::readOptionalText(p, "content").value_or("");
    // Both times are read before one is chosen, so a damaged createdAt fails the entry even when
    // entryDate is good. With createdAt 100 and entryDate 200 the date is 200.
    const auto created = readTime(p, "createdAt");
    const auto entryDate = readTime(p, "entryDate");
    e.date = entryDate.value_or(created.value_or(Instant{}));
    e.tagIds = readIdList(p, "tagIds");
    e.memberIds = readIdList(p, "memberIds");
    return e;
}

// A plain search that avoids decoding the JSON. It needs the exact spelling without spaces, so
// "kind": "text" with a space does not match. Quotes inside a JSON string are escaped, so message
// text that contains these words cannot match by accident.
bool isStoredTextBody(std::string_view body) {
    return body.find(R"("kind":"text")") != std::string_view::npos;
}

// The poll inside a body has a "kind" of its own, but the names written for it are "generic" and
// "fronterPicker", so it cannot be confused with the body's kind.
bool isStoredPollBody(std::string_view body) {
    return body.find(R"("kind":"poll")") != std::string_view::npos;
}

}  // namespace tambrel::journal
