#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "graph/text_order.h"

namespace tambrel {
class Clock;
class PreferenceStore;
}  // namespace tambrel

// What this device knows about a system's friends and what it has published to them, in the
// preferences file, keyed by the namespace hex of the system's address:
//
//   "friends_v1::<ns>"                          JSON array of friend records
//   "friends_invite_policy_v1::<ns>"            "disabled", else open
//   "bucket_published_v1::<ns>::<cat>[::<scope>]"  published-row ledger of a category
//   "bucket_published_v1::<ns>::link::<friend>"  ledger of the link channel to one friend
//
// Friend records enter the preferences from elsewhere; this store reads them and writes back
// every field it does not change. Nothing it cannot read is ever dropped: a record that does
// not read is kept as it stands and written back in its place, and a list or ledger text that
// does not read at all is never written over.

namespace tambrel::sharing {

enum class FriendState { outgoingPending, incomingPending, active, declined, removed };
enum class InvitePolicy { open, disabled };
enum class BucketAccess { read, write };
// The categories of shared data, in the order every walk over all of them takes.
enum class PrivacyBucket { profile, front, member, space, link };

inline constexpr std::array<PrivacyBucket, 5> kPrivacyBuckets = {
    PrivacyBucket::profile, PrivacyBucket::front, PrivacyBucket::member, PrivacyBucket::space,
    PrivacyBucket::link};

// Member names, as stored and exchanged.
[[nodiscard]] std::string_view nameOf(FriendState value);
[[nodiscard]] std::string_view nameOf(InvitePolicy value);
[[nodiscard]] std::string_view nameOf(BucketAccess value);
[[nodiscard]] std::string_view nameOf(PrivacyBucket value);
// "FriendState.active" and so on.
[[nodiscard]] std::string toText(FriendState value);
[[nodiscard]] std::string toText(InvitePolicy value);
[[nodiscard]] std::string toText(BucketAccess value);
[[nodiscard]] std::string toText(PrivacyBucket value);
[[nodiscard]] std::optional<FriendState> friendStateNamed(std::string_view name);
[[nodiscard]] std::optional<BucketAccess> bucketAccessNamed(std::string_view name);
[[nodiscard]] std::optional<PrivacyBucket> privacyBucketNamed(std::string_view name);

using OutboundAccess = std::map<PrivacyBucket, BucketAccess>;

// One friend of one system.
struct FriendRecord {
    std::string id;
    std::string address;      // the friend system's address key
    std::string subspaceHex;  // identifies the friend: matching, scopes, the link channel
    std::string label;
    FriendState state = FriendState::outgoingPending;
    int64_t addedAt = 0;
    int64_t updatedAt = 0;  // microseconds since the epoch when this system writes it
    std::optional<std::string> inviteId;
    OutboundAccess outbound;  // categories last granted
    std::optional<Json> inboundBundle;
    bool notifyOnFront = false;
    bool notifySilently = true;
    std::optional<std::string> privacyBucketId;
    std::optional<std::string> outboundScope;  // the audience scope last granted
    int64_t lastFrontRev = 0;
    int64_t lastLinkAt = 0;

    // None when the value is not an object, has no text "id", or holds a present value of the
    // wrong kind (an outbound entry of a category whose access is not text included). Unknown
    // states read as outgoingPending, unknown access names as read, outbound keys that name no
    // category are dropped.
    [[nodiscard]] static std::optional<FriendRecord> fromJson(const Json& value);
    // The keys in the stored order; optional fields only when set, "outbound" always.
    [[nodiscard]] Json toJson() const;
    // A copy with the two fields replaced and updatedAt the clock's time in microseconds.
    [[nodiscard]] FriendRecord withOutbound(OutboundAccess newOutbound,
                                            std::optional<std::string> newScope,
                                            const Clock& clock) const;

    bool operator==(const FriendRecord&) const = default;
};

// What was last published under one row id.
struct PublishedRowState {
    int64_t rev = 0;
    std::string digest;
    bool deleted = false;

    // {"rev", "digest"} and "deleted": true only for a deletion.
    [[nodiscard]] Json toJson() const;
    bool operator==(const PublishedRowState&) const = default;
};

// Row id → state, in code-unit order of the ids; "_index" holds the index row's.
using PublishedLedger = std::map<std::string, PublishedRowState, graph::TextLess>;
inline constexpr std::string_view kIndexRowId = "_index";

// A stored ledger as read: the entries that read, the ones that did not (kept as they stand and
// written back unless a new state replaces them), and whether the text was readable at all.
struct StoredLedger {
    PublishedLedger entries;
    std::map<std::string, Json, graph::TextLess> unreadableEntries;
    bool unreadable = false;  // the text is not a JSON object: nothing of it is used or replaced
};

// Adds a member to a JSON object without looking for the key first: for keys known to be new
// (taken from a map), where the object's own insert would search every member each time.
void appendNewMember(Json& object, std::string key, Json value);

// Reads a ledger text (absent or empty: an empty ledger). An entry that is not an object, or
// whose "rev" is not an integer or "digest" not text, is kept aside; "deleted" is true only for
// the literal true.
[[nodiscard]] StoredLedger readLedger(const std::optional<std::string>& text);
// The ledger as one JSON object, the unreadable entries kept unless the ledger has the id.
[[nodiscard]] std::string ledgerText(const PublishedLedger& ledger,
                                     const std::map<std::string, Json, graph::TextLess>& keep = {});

// One item of shared data.
struct BucketRow {
    PrivacyBucket bucket = PrivacyBucket::profile;
    std::string id;
    Json data = Json::object();
};

// SHA-256 of the canonical compact JSON of {"bucket", "id", "data"} (keys sorted at every level
// in code-unit order), in URL-safe base64 with padding: 44 characters.
[[nodiscard]] std::string rowDigest(const BucketRow& row);

// A write the store refused so as not to replace what it cannot read.
class FriendsStoreException : public Error {
    TAMBREL_ERROR_CLASS(FriendsStoreException)
public:
    using Error::Error;
};

inline constexpr std::string_view kUnreadableFriendsList =
    "The friends list on this device can't be read, so it was left as it is.";

// The friends keys of the preferences. Every operation takes the namespace hex first and reads
// or writes the preferences at once. Requires: the preferences outlive the store. UI thread only.
class FriendsPrefsStore {
public:
    explicit FriendsPrefsStore(PreferenceStore& prefs) : m_prefs(&prefs) {}

    [[nodiscard]] static std::string friendsKey(const std::string& ns);
    [[nodiscard]] static std::string invitePolicyKey(const std::string& ns);
    [[nodiscard]] static std::string publishedKey(const std::string& ns, PrivacyBucket bucket,
                                                  const std::optional<std::string>& scope);
    [[nodiscard]] static std::string linkPublishedKey(const std::string& ns,
                                                      const std::string& friendSubspaceHex);

    // disabled only for the exact text "disabled".
    [[nodiscard]] InvitePolicy invitePolicy(const std::string& ns) const;

    // The readable records, latest addedAt first (ties keep their stored order). Empty when the
    // text is absent, empty, not JSON or not an array; records that do not read are left out.
    [[nodiscard]] std::vector<FriendRecord> loadFriends(const std::string& ns) const;
    // How many stored elements do not read as records (0 for a list that does not read at all).
    [[nodiscard]] size_t unreadableFriendCount(const std::string& ns) const;
    // Whether a stored friends text exists that is not a JSON array.
    [[nodiscard]] bool friendsListUnreadable(const std::string& ns) const;

    // Writes the records in order, followed by the stored elements that do not read. Throws
    // FriendsStoreException (nothing written) when the stored text does not read at all.
    QCoro::Task<bool> saveFriends(std::string ns, std::vector<FriendRecord> records);
    // Replaces every record with the new record's subspaceHex in place, or puts it first; the
    // elements that do not read stay where they are. Throws as saveFriends.
    QCoro::Task<bool> upsertFriend(std::string ns, FriendRecord record);

    [[nodiscard]] StoredLedger loadPublishedStored(const std::string& ns, PrivacyBucket bucket,
                                                   const std::optional<std::string>& scope) const;
    [[nodiscard]] PublishedLedger loadPublished(const std::string& ns, PrivacyBucket bucket,
                                                const std::optional<std::string>& scope) const;
    // Writes the ledger, keeping the stored entries that do not read. Answers false and writes
    // nothing when the stored text does not read at all.
    QCoro::Task<bool> savePublished(std::string ns, PrivacyBucket bucket, PublishedLedger ledger,
                                    std::optional<std::string> scope);
    [[nodiscard]] StoredLedger loadLinkPublishedStored(const std::string& ns,
                                                       const std::string& friendSubspaceHex) const;
    [[nodiscard]] PublishedLedger loadLinkPublished(const std::string& ns,
                                                    const std::string& friendSubspaceHex) const;
    QCoro::Task<bool> saveLinkPublished(std::string ns, std::string friendSubspaceHex,
                                        PublishedLedger ledger);

private:
    QCoro::Task<bool> saveLedgerAt(std::string key, PublishedLedger ledger);

    PreferenceStore* m_prefs;
};

// What the friends settings show: the friends of the active system, its invite policy, and an
// explanation shown instead of the feature when it cannot work yet.
struct FriendsSettingsState {
    std::vector<FriendRecord> friends;
    InvitePolicy invitePolicy = InvitePolicy::open;
    std::optional<std::string> message;

    bool operator==(const FriendsSettingsState&) const = default;
};

// "Create or import a system first." without an active system (no friends then, whatever the
// preferences hold); the friends and policy of the system's namespace otherwise, with "Set a
// sync server in Settings ▸ Backup first. Friends exchange data through it." while there is no
// server URL. The texts are translated.
[[nodiscard]] FriendsSettingsState friendsSettingsState(
    const std::optional<std::string>& activeNamespaceHex, const FriendsPrefsStore* store,
    const std::optional<std::string>& serverUrl);

}  // namespace tambrel::sharing
