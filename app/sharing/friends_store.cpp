/*
 * Turns friend records and ledgers of published rows into JSON text in the preferences and back,
 * keyed by namespace, category and scope. Reading is lenient about missing members and strict
 * about wrong types. What can't be read is not thrown away: single bad elements are carried over
 * into the next write, and a text that is unreadable as a whole is left untouched. For friends
 * that case throws on saving; for ledgers the save returns false. Each save reads the stored text
 * again first, so it depends on nothing remembered from an earlier load.
 */
#include "sharing/friends_store.h"

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <utility>
#include <variant>

#include "core/clock.h"
#include "core/preferences/preference_store.h"
#include "crypto/sha2.h"
#include "keys/base64_url_padded.h"
#include "sync/graph_atom.h"

namespace tambrel::sharing {
namespace {

// The position in each of these lists is the enum's numeric value: nameOf uses the value as an
// index and named casts the index back. The order must therefore follow the enums. The words are
// also what is stored, so changing one makes existing texts read differently.
constexpr std::array<std::string_view, 5> kFriendStateNames = {"outgoingPending", "incomingPending",
                                                               "active", "declined", "removed"};
constexpr std::array<std::string_view, 2> kInvitePolicyNames = {"open", "disabled"};
constexpr std::array<std::string_view, 2> kBucketAccessNames = {"read", "write"};
// These names are part of the ledger keys and of the row digests as well as of the stored records.
constexpr std::array<std::string_view, 5> kPrivacyBucketNames = {"profile", "front", "member",
                                                                 "space", "link"};

// Compares exactly, including case. For example "member" is found at index 2 and becomes
// PrivacyBucket(2), while "Member" gives none.
template <typename E, size_t N>
std::optional<E> named(const std::array<std::string_view, N>& names, std::string_view name) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

// A stored friends text that is not a JSON array.
struct UnreadableList {};

// False means a value of the wrong type. A missing or null member returns true and leaves out as
// it was, so the caller's default stays in force.
bool readText(const Json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// Differs from readText only in the target: a missing member stays none, which is distinct from a
// stored empty text.
bool readOptionalText(const Json& object, const char* key, std::optional<std::string>& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool readInt(const Json& object, const char* key, int64_t& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    // The JSON library keeps non-negative numbers as unsigned, so a value can exceed what int64_t
    // holds. 9223372036854775807 is accepted, while 9223372036854775808 is refused instead of
    // wrapping to a negative number. A number with a fraction part, even 1.0, is no integer here.
    if (it->is_number_integer() &&
        !(it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))) {
        out = it->get<int64_t>();
        return true;
    }
    return false;
}

bool readBool(const Json& object, const char* key, bool& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// The friends text as stored: none when absent or empty, UnreadableList when it is not a JSON
// array.
std::variant<std::monostate, UnreadableList, Json> storedFriends(const PreferenceStore& prefs,
                                                                 const std::string& key) {
    const std::optional<std::string> text = prefs.getString(key);
    if (!text || text->empty()) return std::monostate{};
    try {
        Json parsed = parseJson(*text);
        // Valid JSON of another shape, such as an object, is as unreadable as broken text. Writers
        // must keep both as they are.
        if (!parsed.is_array()) return UnreadableList{};
        return parsed;
    } catch (const FormatError&) {
        return UnreadableList{};
    }
}

// Returns copies of the elements that fromJson refuses, in their stored order. Uses the same test
// as loadFriends, so each element is either shown as a friend or counted and kept here.
Json unreadableOf(const std::vector<Json>& elements) {
    Json kept = Json::array();
    for (const Json& element : elements) {
        if (!FriendRecord::fromJson(element)) kept.push_back(element);
    }
    return kept;
}

}  // namespace

// The lookups use at, so a value outside the enum's names throws std::out_of_range instead of
// reading past the list.
std::string_view nameOf(FriendState value) { return kFriendStateNames.at(size_t(value)); }
std::string_view nameOf(InvitePolicy value) { return kInvitePolicyNames.at(size_t(value)); }
std::string_view nameOf(BucketAccess value) { return kBucketAccessNames.at(size_t(value)); }
std::string_view nameOf(PrivacyBucket value) { return kPrivacyBucketNames.at(size_t(value)); }
std::string toText(FriendState value) { return "FriendState." + std::string(nameOf(value)); }
std::string toText(InvitePolicy value) { return "InvitePolicy." + std::string(nameOf(value)); }
std::string toText(BucketAccess value) { return "BucketAccess." + std::string(nameOf(value)); }
std::string toText(PrivacyBucket value) { return "PrivacyBucket." + std::string(nameOf(value)); }
std::optional<FriendState> friendStateNamed(std::string_view name) {
    return named<FriendState>(kFriendStateNames, name);
}
std::optional<BucketAccess> bucketAccessNamed(std::string_view name) {
    return named<BucketAccess>(kBucketAccessNames, name);
}
std::optional<PrivacyBucket> privacyBucketNamed(std::string_view name) {
    return named<PrivacyBucket>(kPrivacyBucketNames, name);
}

// ---- Records -----------------------------------------------------------------------------------

std::optional<FriendRecord> FriendRecord::fromJson(const Json& value) {
    // Gives none when the record can't be trusted to survive a rewrite: not an object, no text id,
    // or a known member of the wrong type. Callers keep such elements as raw JSON. Only id is
    // required; all other members may be missing.
    if (!value.is_object()) return std::nullopt;
    FriendRecord r;
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string()) return std::nullopt;
    r.id = id->get<std::string>();
    // Starts as the default's name, so a missing state and a stored "outgoingPending" take the
    // same way through the lookup below.
    std::string state(nameOf(FriendState::outgoingPending));
    // The chain stops at the first member of the wrong type. The half-filled record is then
    // dropped, so nobody sees it.
    bool ok = readText(value, "address", r.address) &&
              readText(value, "subspaceHex", r.subspaceHex) && readText(value, "label", r.label) &&
              readText(value, "state", state) && readInt(value, "addedAt", r.addedAt) &&
              readInt(value, "updatedAt", r.updatedAt) &&
              readOptionalText(value, "inviteId", r.inviteId) &&
              readBool(value, "notifyOnFront", r.notifyOnFront) &&
              readBool(value, "notifySilently", r.notifySilently) &&
              readOptionalText(value, "privacyBucketId", r.privacyBucketId) &&
              readOptionalText(value, "outboundScope", r.outboundScope) &&
              readInt(value, "lastFrontRev", r.lastFrontRev) &&
              readInt(value, "lastLinkAt", r.lastLinkAt);
    if (!ok) return std::nullopt;
    // A text that names no known state does not refuse the record; it is read as outgoingPending,
    // and that is what the next toJson writes.
    r.state = friendStateNamed(state).value_or(FriendState::outgoingPending);

    if (const auto outbound = value.find("outbound");
        outbound != value.end() && !outbound->is_null()) {
        if (!outbound->is_object()) return std::nullopt;
        for (const auto& [key, access] : outbound->items()) {
            const std::optional<PrivacyBucket> bucket = privacyBucketNamed(key);
            // An unknown category is skipped before its value is looked at. So {"chat": 5} loses
            // just that entry, while {"front": 5} refuses the whole record further down.
            if (!bucket) continue;
            if (access.is_null()) {
                // Null and unknown access names both become read, the lesser of the two accesses,
                // so an unclear entry does not grant writing.
                r.outbound[*bucket] = BucketAccess::read;
                continue;
            }
            if (!access.is_string()) return std::nullopt;
            r.outbound[*bucket] =
                bucketAccessNamed(access.get<std::string>()).value_or(BucketAccess::read);
        }
    }
    if (const auto bundle = value.find("inboundBundle");
        bundle != value.end() && !bundle->is_null()) {
        if (!bundle->is_object()) return std::nullopt;
        // Kept as raw JSON. Only its being an object is checked here; its members are left to
        // whoever uses the bundle.
        r.inboundBundle = *bundle;
    }
    return r;
}

// The counterpart of fromJson. Optional members are left out when they have no value, which reads
// back as none.
Json FriendRecord::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["address"] = address;
    out["subspaceHex"] = subspaceHex;
    out["label"] = label;
    out["state"] = std::string(nameOf(state));
    out["addedAt"] = addedAt;
    out["updatedAt"] = updatedAt;
    if (inviteId) out["inviteId"] = *inviteId;
    Json granted = Json::object();
    // Walks the fixed list of categories and not the map, so the members come out in that list's
    // order. An empty outbound is still written, as an empty object.
    for (PrivacyBucket bucket : kPrivacyBuckets) {
        if (auto it = outbound.find(bucket); it != outbound.end()) {
            granted[std::string(nameOf(bucket))] = std::string(nameOf(it->second));
        }
    }
    out["outbound"] = std::move(granted);
    if (inboundBundle) out["inboundBundle"] = *inboundBundle;
    out["notifyOnFront"] = notifyOnFront;
    out["notifySilently"] = notifySilently;
    if (privacyBucketId) out["privacyBucketId"] = *privacyBucketId;
    if (outboundScope) out["outboundScope"] = *outboundScope;
    out["lastFrontRev"] = lastFrontRev;
    out["lastLinkAt"] = lastLinkAt;
    return out;
}

// Works on a copy, so the original record is unchanged and nothing is stored; the caller has to
// save the result. Access and scope are replaced together, and a none scope clears the old one.
FriendRecord FriendRecord::withOutbound(OutboundAccess newOutbound,
                                        std::optional<std::string> newScope,
                                        const Clock& clock) const {
    FriendRecord copy = *this;
    copy.outbound = std::move(newOutbound);
    copy.outboundScope = std::move(newScope);
    // Only updatedAt moves. addedAt, which decides the place in loadFriends, stays.
    copy.updatedAt = clock.nowMicros();
    return copy;
}

// ---- Ledgers -----------------------------------------------------------------------------------

Json PublishedRowState::toJson() const {
    Json out = Json::object();
    out["rev"] = rev;
    out["digest"] = digest;
    // Written only when true, since readLedger takes a missing member as false. This keeps the
    // entry of a live row shorter.
    if (deleted) out["deleted"] = true;
    return out;
}

// Requires that the key is not in the object yet. The ordered object's own insertion searches all
// members first, which makes building a ledger of n rows take on the order of n squared steps;
// appending directly avoids that. A key appended twice would stand in the object twice.
void appendNewMember(Json& object, std::string key, Json value) {
    if (!object.is_object()) object = Json::object();
    // The ordered object type is derived from a vector of pairs, and the cast reaches that vector
    // to skip the search. It stops compiling if Json is changed to a type with another base.
    auto& members = static_cast<std::vector<std::pair<const std::string, Json>>&>(
        object.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key), std::move(value));
}

namespace {

// Whether maps and lists nest deeper than `limit` outside strings (checked before parsing, as
// parseJson does: later walks over a parsed value recurse once per level).
bool nestsDeeper(std::string_view text, size_t limit) {
    // Counts open brackets outside strings. With a limit of 2, "[[1]]" reaches depth 2 and passes,
    // while "[[[" is reported at its third bracket. Whether the kinds of brackets match is left to
    // the parser.
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string and brackets
                // after it are not counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // Guarded by depth > 0 in the condition: the counter is unsigned, and a stray closing
            // bracket would otherwise wrap it to a huge value.
            --depth;
        }
    }
    return false;
}

// The same value with its members in the order the sorted parse gave them.
Json orderedCopy(const nlohmann::json& value) {
    // Recurses once per level, which is why readLedger limits the nesting beforehand. Keys in the
    // sorted source are unique, as appendNewMember requires.
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.items()) appendNewMember(out, key, orderedCopy(member));
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const nlohmann::json& item : value) out.push_back(orderedCopy(item));
        return out;
    }
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>();
    // Has to come before the integer check, which is true for unsigned numbers as well. Read as
    // int64_t, a number above INT64_MAX would turn negative and readInt could no longer refuse it.
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) return value.get<double>();
    return nullptr;
}

}  // namespace

// Has three outcomes: no text gives an empty ledger, a text that is no JSON object sets
// unreadable, and otherwise each member is judged alone. For {"m1":{"rev":5,"digest":"x"},"m2":7},
// m1 goes to entries and m2 to unreadableEntries.
StoredLedger readLedger(const std::optional<std::string>& text) {
    StoredLedger stored;
    if (!text || text->empty()) return stored;
    // A ledger holds one member per row: parsed into a sorted map, since keeping the written
    // order would search every member for each one read. Duplicate ids keep the last value.
    if (text->find('\0') != std::string::npos || nestsDeeper(*text, kMaxJsonDepth)) {
        stored.unreadable = true;
        return stored;
    }
    // Without exceptions the parser returns a discarded value for broken text, which is checked
    // next.
    const nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        stored.unreadable = true;
        return stored;
    }
    for (const auto& [id, sorted] : parsed.items()) {
        const Json value = orderedCopy(sorted);
        PublishedRowState state;
        bool ok = value.is_object() && readInt(value, "rev", state.rev) &&
                  readText(value, "digest", state.digest);
        if (!ok) {
            // Kept with its raw value so that ledgerText can write it back. One bad entry
            // therefore does not make the whole ledger unreadable.
            stored.unreadableEntries[id] = value;
            continue;
        }
        const auto deleted = value.find("deleted");
        // A deleted member that is no boolean counts as false and does not spoil the entry, unlike
        // a bad rev or digest.
        state.deleted = deleted != value.end() && deleted->is_boolean() && deleted->get<bool>();
        // Ids come in byte order, which is the ledger's own for the ids rows have.
        stored.entries.insert_or_assign(stored.entries.end(), id, std::move(state));
    }
    return stored;
}

// Writes the ledger first and then the kept entries that it does not mention.
std::string ledgerText(const PublishedLedger& ledger,
                       const std::map<std::string, Json, graph::TextLess>& keep) {
    Json out = Json::object();
    for (const auto& [id, state] : ledger) appendNewMember(out, id, state.toJson());
    for (const auto& [id, value] : keep) {
        // A fresh state wins over an unreadable one with the same id. The check also keeps the ids
        // unique, which appendNewMember relies on.
        if (!ledger.contains(id)) appendNewMember(out, id, value);
    }
    return toJsonText(out);
}

// The category and the id are hashed along with the data, so equal data under two ids gives two
// digests.
std::string rowDigest(const BucketRow& row) {
    Json record = Json::object();
    record["bucket"] = std::string(nameOf(row.bucket));
    record["id"] = row.id;
    record["data"] = row.data;
    // The digest is taken over this text. Changing the members of record or the form of the text
    // gives digests that no longer equal the ones in stored ledgers.
    const std::string canonical = sync::canonicalValueText(record);
    const crypto::Sha256Digest digest = crypto::sha256(
        base::ByteView(reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size()));
    return keys::base64UrlPaddedEncode(digest);
}

// ---- The store ---------------------------------------------------------------------------------

std::string FriendsPrefsStore::friendsKey(const std::string& ns) { return "friends_v1::" + ns; }

std::string FriendsPrefsStore::invitePolicyKey(const std::string& ns) {
    return "friends_invite_policy_v1::" + ns;
}

// Without a scope the key ends at the category. For namespace "ab" and front it is
// "bucket_published_v1::ab::front", and with the scope "dd" it is
// "bucket_published_v1::ab::front::dd". A scope that is present but empty still adds the
// separator, so it differs from none.
std::string FriendsPrefsStore::publishedKey(const std::string& ns, PrivacyBucket bucket,
                                            const std::optional<std::string>& scope) {
    std::string key = "bucket_published_v1::" + ns + "::" + std::string(nameOf(bucket));
    if (scope) key += "::" + *scope;
    return key;
}

// Gives the same key as publishedKey for the link category with the friend's hex as scope. Each
// friend thus has a separate link ledger.
std::string FriendsPrefsStore::linkPublishedKey(const std::string& ns,
                                                const std::string& friendSubspaceHex) {
    return "bucket_published_v1::" + ns + "::link::" + friendSubspaceHex;
}

InvitePolicy FriendsPrefsStore::invitePolicy(const std::string& ns) const {
    const std::optional<std::string> text = m_prefs->getString(invitePolicyKey(ns));
    // Only the exact text "disabled" switches invites off; a missing or unknown value reads as
    // open.
    return text && *text == "disabled" ? InvitePolicy::disabled : InvitePolicy::open;
}

std::vector<FriendRecord> FriendsPrefsStore::loadFriends(const std::string& ns) const {
    std::vector<FriendRecord> records;
    const auto stored = storedFriends(*m_prefs, friendsKey(ns));
    const Json* list = std::get_if<Json>(&stored);
    // A missing list and an unreadable one both come back empty here. friendsListUnreadable tells
    // the two apart, and a caller should ask it before taking the list for empty.
    if (list == nullptr) return records;
    for (const Json& element : *list) {
        if (std::optional<FriendRecord> record = FriendRecord::fromJson(element)) {
            records.push_back(std::move(*record));
        }
    }
    // Newest first. The sort is stable, so records with the same addedAt keep their stored order.
    std::stable_sort(
        records.begin(), records.end(),
        [](const FriendRecord& a, const FriendRecord& b) { return a.addedAt > b.addedAt; });
    return records;
}

// Counts the elements that loadFriends leaves out. A text that is unreadable as a whole gives 0,
// since there are no single elements to count.
size_t FriendsPrefsStore::unreadableFriendCount(const std::string& ns) const {
    const auto stored = storedFriends(*m_prefs, friendsKey(ns));
    const Json* list = std::get_if<Json>(&stored);
    return list == nullptr ? 0 : unreadableOf(*list).size();
}

bool FriendsPrefsStore::friendsListUnreadable(const std::string& ns) const {
    return std::holds_alternative<UnreadableList>(storedFriends(*m_prefs, friendsKey(ns)));
}

// Replaces the readable records with the given ones; a record left out of the list is removed. As
// this is a coroutine, the exception for an unreadable list reaches the caller when the task is
// awaited.
QCoro::Task<bool> FriendsPrefsStore::saveFriends(std::string ns,
                                                 std::vector<FriendRecord> records) {
    const std::string key = friendsKey(ns);
    const auto stored = storedFriends(*m_prefs, key);
    // Checked before anything is written, so the unreadable text stays in the preferences.
    if (std::holds_alternative<UnreadableList>(stored))
        throw FriendsStoreException(std::string(kUnreadableFriendsList));
    Json out = Json::array();
    for (const FriendRecord& record : records) out.push_back(record.toJson());
    if (const Json* list = std::get_if<Json>(&stored)) {
        // The elements that do not read go behind the new records. Their old places are not kept
        // here, unlike in upsertFriend.
        for (Json& kept : unreadableOf(*list)) out.push_back(std::move(kept));
    }
    auto writing = m_prefs->setString(key, toJsonText(out));
    const bool written = co_await std::move(writing);
    co_return written;
}

// Works on the stored elements and not on loadFriends, whose result is sorted and lacks the
// unreadable ones. Untouched records are written back as they were read, including members that
// fromJson does not know.
QCoro::Task<bool> FriendsPrefsStore::upsertFriend(std::string ns, FriendRecord record) {
    const std::string key = friendsKey(ns);
    const auto stored = storedFriends(*m_prefs, key);
    if (std::holds_alternative<UnreadableList>(stored))
        throw FriendsStoreException(std::string(kUnreadableFriendsList));
    Json out = Json::array();
    bool matched = false;
    if (const Json* list = std::get_if<Json>(&stored)) {
        for (const Json& element : *list) {
            const std::optional<FriendRecord> existing = FriendRecord::fromJson(element);
            // Friends are matched by key and not by id, so a record with a new id still replaces
            // the one for the same subspaceHex, in its place.
            if (existing && existing->subspaceHex == record.subspaceHex) {
                out.push_back(record.toJson());
                matched = true;
            } else {
                // Records that do not read stay exactly as they were, in their place.
                out.push_back(element);
            }
        }
    }
    // A new friend goes to the front. Among records with the same addedAt, the stable sort in
    // loadFriends then shows the latest one first.
    if (!matched) out.insert(out.begin(), record.toJson());
    auto writing = m_prefs->setString(key, toJsonText(out));
    const bool written = co_await std::move(writing);
    co_return written;
}

// Returns the flags along with the entries. Use this one where an unreadable ledger has to be told
// from an empty one.
StoredLedger FriendsPrefsStore::loadPublishedStored(const std::string& ns, PrivacyBucket bucket,
                                                    const std::optional<std::string>& scope) const {
    return readLedger(m_prefs->getString(publishedKey(ns, bucket, scope)));
}

PublishedLedger FriendsPrefsStore::loadPublished(const std::string& ns, PrivacyBucket bucket,
                                                 const std::optional<std::string>& scope) const {
    // Drops the unreadable marks: a ledger that can't be read looks empty here.
    return loadPublishedStored(ns, bucket, scope).entries;
}

// False means that the ledger was not stored, either because the old text is unreadable or because
// the write reported failure.
QCoro::Task<bool> FriendsPrefsStore::savePublished(std::string ns, PrivacyBucket bucket,
                                                   PublishedLedger ledger,
                                                   std::optional<std::string> scope) {
    auto saving = saveLedgerAt(publishedKey(ns, bucket, scope), std::move(ledger));
    const bool saved = co_await std::move(saving);
    co_return saved;
}

StoredLedger FriendsPrefsStore::loadLinkPublishedStored(
    const std::string& ns, const std::string& friendSubspaceHex) const {
    return readLedger(m_prefs->getString(linkPublishedKey(ns, friendSubspaceHex)));
}

PublishedLedger FriendsPrefsStore::loadLinkPublished(const std::string& ns,
                                                     const std::string& friendSubspaceHex) const {
    return loadLinkPublishedStored(ns, friendSubspaceHex).entries;
}

// Follows the same rules as savePublished, under the friend's own link key.
QCoro::Task<bool> FriendsPrefsStore::saveLinkPublished(std::string ns,
                                                       std::string friendSubspaceHex,
                                                       PublishedLedger ledger) {
    auto saving = saveLedgerAt(linkPublishedKey(ns, friendSubspaceHex), std::move(ledger));
    const bool saved = co_await std::move(saving);
    co_return saved;
}

QCoro::Task<bool> FriendsPrefsStore::saveLedgerAt(std::string key, PublishedLedger ledger) {
    // Reads the text again right before writing, so the unreadable entries carried over are those
    // stored now and the caller need not pass them along.
    const StoredLedger stored = readLedger(m_prefs->getString(key));
    // Writing here would destroy a text that may still mean something to another reader, so it is
    // kept and the caller is told.
    if (stored.unreadable) co_return false;
    auto writing = m_prefs->setString(key, ledgerText(ledger, stored.unreadableEntries));
    const bool written = co_await std::move(writing);
    co_return written;
}

// Fills in as much as the arguments allow. Without an active namespace only the message is set.
// Without a store the friends stay empty and the policy keeps its default.
FriendsSettingsState friendsSettingsState(const std::optional<std::string>& activeNamespaceHex,
                                          const FriendsPrefsStore* store,
                                          const std::optional<std::string>& serverUrl) {
    FriendsSettingsState state;
    if (!activeNamespaceHex) {
        state.message =
            QCoreApplication::translate("FriendsSettings", "Create or import a system first.")
                .toStdString();
        return state;
    }
    if (store != nullptr) {
        state.friends = store->loadFriends(*activeNamespaceHex);
        state.invitePolicy = store->invitePolicy(*activeNamespaceHex);
    }
    // The message is set but the friends loaded above stay in the state, so a missing server does
    // not hide them.
    if (!serverUrl) {
        state.message =
            QCoreApplication::translate("FriendsSettings",
                                        "Set a sync server in Settings \u25B8 Backup first. "
                                        "Friends exchange data through it.")
                .toStdString();
    }
    return state;
}

}  // namespace tambrel::sharing
