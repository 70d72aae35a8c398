/*
 * Publishes what a system shares with its friends, one category at a time, and withdraws what a
 * friend may no longer have. The publish methods wrap their data in a row builder and put it on a
 * queue that runs operations one after another. An operation walks the stored friends and works
 * out for each one served an audience and a digest of its access, the scope. When the scope has
 * changed, old rows are cleared, a new grant is sent and the record is updated. Rows are then
 * compared with the ledger and uploaded if they differ.
 */
#include "sharing/friends_controller.h"

#include <qcoro/qcorofuture.h>

#include <QtCore/QPromise>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/bytes.h"
#include "core/clock.h"
#include "core/log.h"
#include "crypto/sha2.h"
#include "graph/in_memory_graph_store.h"
#include "graph/text_order.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::sharing {

namespace {

const char* const kNoService = "Friends need an active system and a configured sync server.";
const char* const kNoActiveSystem = "No active system.";
const char* const kNoStore = "Open your own system before sharing.";
const char* const kOldScopeRefused = "Previous sharing could not be cleared. Retry while online.";
const char* const kRegrantRefused =
    "Sharing permissions could not reach this friend. Retry while online.";
const char* const kUploadRefused = "Some shared data could not be updated. Retry while online.";
const char* const kLegacyRefused = "Legacy sharing could not be cleared. Retry while online.";

// Seconds, milliseconds or microseconds since the epoch, as microseconds: removal times and the
// times friends were added do not always come in one unit.
int64_t asMicros(int64_t t) {
    // The size of the number tells its unit. 1'700'000'000 is below 1e11 and taken as seconds,
    // 1'700'000'000'000 is below 1e14 and taken as milliseconds, and both become
    // 1'700'000'000'000'000. The seconds test must come first, as its range lies inside the other,
    // and the bounds keep the products within 1e17, far from overflow.
    if (t > -100'000'000'000 && t < 100'000'000'000) return t * 1'000'000;  // seconds
    if (t > -100'000'000'000'000 && t < 100'000'000'000'000) return t * 1'000;  // milliseconds
    return t;
}

// The removal time of a friend: none when not listed. A listed value that is not a number
// counts as removed at the beginning of time, so a damaged entry never serves a removed friend.
std::optional<int64_t> removalTimeOf(const Json& revokedAt, const std::string& subspaceHex) {
    if (!revokedAt.is_object()) return std::nullopt;
    const auto it = revokedAt.find(subspaceHex);
    if (it == revokedAt.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number()) return static_cast<int64_t>(it->get<double>());
    return std::numeric_limits<int64_t>::min();
}

// True lets the friend be served. A removal at 1'700'000'000 seconds and an addition at
// 1'700'000'500'000'000 microseconds compare as 500 seconds apart, so a friend added again after
// its removal is served. Equal times count as removed.
bool servedAfterRemoval(const FriendRecord& f, const Json& revokedAt) {
    const std::optional<int64_t> removed = removalTimeOf(revokedAt, f.subspaceHex);
    if (!removed) return true;
    // Tested before the comparison because the minimum passes through asMicros unchanged and would
    // be earlier than nearly any addedAt, which would serve the friend.
    if (*removed == std::numeric_limits<int64_t>::min()) return false;
    return asMicros(*removed) < asMicros(f.addedAt);
}

// The live rows of a ledger, index and deletions left out: row id → digest.
std::map<std::string, std::string, graph::TextLess> liveRows(const PublishedLedger& ledger) {
    std::map<std::string, std::string, graph::TextLess> out;
    for (const auto& [id, state] : ledger) {
        if (id != kIndexRowId && !state.deleted) out.emplace(id, state.digest);
    }
    return out;
}

// Whether the ledger's live rows are exactly these rows with these digests.
bool sameRows(const PublishedLedger& ledger,
              const std::map<std::string, std::string, graph::TextLess>& digests) {
    // Both sides are walked in step, so the ledger has to yield its ids in the same text order as
    // digests. With live rows a and c and a deleted b, digests for a and c match; a further d in
    // digests is caught by the final test.
    auto next = digests.begin();
    for (const auto& [id, state] : ledger) {
        if (id == kIndexRowId || state.deleted) continue;
        if (next == digests.end() || next->first != id || next->second != state.digest) {
            return false;
        }
        ++next;
    }
    return next == digests.end();
}

bool anyRefused(const PublishResults& results) {
    return std::any_of(results.begin(), results.end(),
                       [](const auto& r) { return !r.second.refused.empty(); });
}

const PrivacyAudience* audienceWithId(const std::vector<PrivacyAudience>& audiences,
                                      std::string_view id) {
    for (const PrivacyAudience& a : audiences) {
        if (a.id == id) return &a;
    }
    return nullptr;
}

// An audience that lists the friend's subspace wins over the bucket id on the friend's record.
// Without a listing that id is looked up, or the friends audience when the record has none. An id
// that matches no audience gives nullptr, which the caller treats as no audience.
const PrivacyAudience* resolveAudience(const std::vector<PrivacyAudience>& audiences,
                                       const FriendRecord& f) {
    for (const PrivacyAudience& a : audiences) {
        if (std::find(a.friendSubspaces.begin(), a.friendSubspaces.end(), f.subspaceHex) !=
            a.friendSubspaces.end()) {
            return &a;
        }
    }
    return audienceWithId(audiences, f.privacyBucketId.value_or(std::string(kFriendsAudienceId)));
}

// The first record with this id decides: when it is not active there is no result, and the search
// does not go on.
std::optional<FriendRecord> activeFriendWithId(const std::vector<FriendRecord>& friends,
                                               const std::string& id) {
    for (const FriendRecord& f : friends) {
        if (f.id == id) {
            if (f.state == FriendState::active) return f;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The rows of one friend, with the visibility rules applied once more for it.
std::vector<BucketRow> adjustRows(PrivacyBucket category, std::vector<BucketRow> rows,
                                  const std::unordered_set<std::string>& audienceMembers,
                                  const std::map<std::string, const journal::Space*>& friendSpaces,
                                  const FriendRecord& f) {
    std::vector<BucketRow> out;
    out.reserve(rows.size());
    auto inAudience = [&](const std::string& memberId) {
        return audienceMembers.contains(memberId);
    };
    for (BucketRow& row : rows) {
        if (category == PrivacyBucket::space) {
            if (row.id.starts_with("space:")) {
                // Strips the six characters of the prefix, so space:s1 looks up s1. The row's
                // canJoin and visibility are overwritten from the space as read in this run, since
                // the builder may hold a list taken when the operation was queued.
                const auto it = friendSpaces.find(row.id.substr(6));
                if (it == friendSpaces.end()) continue;
                row.data["canJoin"] = canJoin(*it->second, f.id);
                row.data["visibility"] = std::string(journal::nameOf(it->second->visibility));
            } else {
                // Other rows of this category are kept if they name, as a string, a space the
                // friend can both see and join. Testing contains first keeps operator[] from
                // adding a null key.
                const Json* spaceId = row.data.is_object() && row.data.contains("spaceId")
                                          ? &row.data["spaceId"]
                                          : nullptr;
                if (spaceId == nullptr || !spaceId->is_string()) continue;
                const auto it = friendSpaces.find(spaceId->get<std::string>());
                if (it == friendSpaces.end() || !canJoin(*it->second, f.id)) continue;
            }
        } else if (category == PrivacyBucket::member) {
            if (!inAudience(row.id)) continue;
        } else if (category == PrivacyBucket::front && row.data.contains("fronters")) {
            Json kept = Json::array();
            for (const Json& entry : row.data["fronters"]) {
                if (entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
                    inAudience(entry["id"].get<std::string>())) {
                    kept.push_back(entry);
                }
            }
            row.data["fronters"] = std::move(kept);
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace

// Turns what the friend may reach into one hex digest. Equal access must give equal text, or the
// caller would see a new scope and grant again on every run, so categories and members are sorted
// here and the caller has to pass the spaces in a fixed order. A canJoin that flips, or a member
// joining the audience, gives a new scope.
std::string audienceScope(const std::string& recipientSubspaceHex,
                          const std::vector<ScopeSpace>& spaces, const std::string& audienceId,
                          const std::set<PrivacyBucket>& categories,
                          std::vector<std::string> memberIds) {
    Json scope = Json::object();
    scope["recipient"] = recipientSubspaceHex;
    Json list = Json::array();
    for (const ScopeSpace& space : spaces) {
        Json entry = Json::object();
        entry["id"] = space.id;
        entry["canJoin"] = space.canJoin;
        list.push_back(std::move(entry));
    }
    scope["spaces"] = std::move(list);
    scope["audience"] = audienceId;
    std::vector<std::string> names;
    for (PrivacyBucket category : categories) names.emplace_back(nameOf(category));
    // The set orders categories by enum value; sorting by name makes the digest independent of how
    // the enum is arranged.
    std::sort(names.begin(), names.end(), graph::TextLess{});
    scope["categories"] = names;
    if (!std::is_sorted(memberIds.begin(), memberIds.end(), graph::TextLess{})) {
        std::sort(memberIds.begin(), memberIds.end(), graph::TextLess{});
    }
    scope["members"] = memberIds;
    const std::string text = scope.dump();
    const crypto::Sha256Digest digest = crypto::sha256(
        base::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    return base::to_hex(digest);
}

// The methods call shared_from_this, which throws unless a shared_ptr already owns the object, so
// instances have to be made this way.
std::shared_ptr<FriendsController> FriendsController::create(Parts parts) {
    return std::shared_ptr<FriendsController>(new FriendsController(std::move(parts)));
}

const Clock& FriendsController::clock() const {
    return m_parts.clock != nullptr ? *m_parts.clock : systemClock();
}

// The list is reused while the store and its version stay the same. The store is remembered
// through a weak reference, so the cache does not keep it alive. Callers can hold the shared list
// across an await, since a rebuild replaces it and does not change it.
std::shared_ptr<const std::vector<graph::Member>> FriendsController::membersOfStore(
    const systems::StoreRef& store) {
    if (!m_members || m_membersStore.lock() != store || m_membersVersion != store->version()) {
        m_members = std::make_shared<const std::vector<graph::Member>>(membersOf(*store));
        m_membersStore = store;
        m_membersVersion = store->version();
    }
    return m_members;
}

// Missing preconditions throw here, while the queued work answers false for the same conditions.
// The categories go out one after another, and a failure stops the remaining ones without undoing
// those already published.
QCoro::Task<void> FriendsController::shareWithFriends() {
    const std::shared_ptr<FriendsController> self = shared_from_this();
    if (!m_parts.service()) throw FriendsError(kNoService);
    const std::optional<willow::WillowAddress> active = m_parts.activeAddress();
    if (!active) throw FriendsError(kNoActiveSystem);
    const systems::StoreRef store = m_parts.storeFor(*active);
    if (!store) throw StateError(QString::fromUtf8(kNoStore));

    if (std::optional<SharedProfile> profile = sharedProfileOf(*store)) {
        auto publishing = publishProfile(std::move(*profile));
        (void)co_await std::move(publishing);
    }
    const std::shared_ptr<const std::vector<graph::Member>> members = membersOfStore(store);
    // Read before the members are awaited, so members and front are taken from the same state of
    // the store.
    FrontInputs front = frontInputsOf(*store, *members);
    {
        auto publishing = enqueueMembers(members);
        (void)co_await std::move(publishing);
    }
    {
        auto publishing = publishFront(std::move(front));
        (void)co_await std::move(publishing);
    }
    std::vector<journal::Space> spaces = spacesOf(*store);
    auto messages = messagesBySpaceOf(*store, spaces);
    auto publishing = publishSpaces(std::move(messages), std::move(spaces));
    (void)co_await std::move(publishing);
}

QCoro::Task<bool> FriendsController::publishProfile(SharedProfile profile) {
    RowBuilder build = [profile = std::move(profile)](const PrivacyAudience&,
                                                      const FriendRecord&) {
        return std::vector<BucketRow>{buildProfileRow(profile)};
    };
    return enqueue(PrivacyBucket::profile, std::move(build), false);
}

QCoro::Task<bool> FriendsController::publishMembers(std::vector<graph::Member> members) {
    return enqueueMembers(std::make_shared<const std::vector<graph::Member>>(std::move(members)));
}

QCoro::Task<bool> FriendsController::enqueueMembers(
    std::shared_ptr<const std::vector<graph::Member>> shared) {
    RowBuilder build = [shared](const PrivacyAudience& audience, const FriendRecord&) {
        return buildMemberRows(*shared, audience);
    };
    return enqueue(PrivacyBucket::member, std::move(build), false);
}

QCoro::Task<bool> FriendsController::publishFront(FrontInputs front) {
    auto shared = std::make_shared<const FrontInputs>(std::move(front));
    RowBuilder build = [shared](const PrivacyAudience& audience, const FriendRecord&) {
        return std::vector<BucketRow>{buildFrontRow(*shared, audience)};
    };
    return enqueue(PrivacyBucket::front, std::move(build), false);
}

// The address, audiences and friends are read when this is called, not when the operation's turn
// comes. publishCategory reads friends and spaces again and adjusts the rows to them.
QCoro::Task<bool> FriendsController::publishSpaces(
    std::map<std::string, std::vector<journal::SpaceMessage>> messagesBySpace,
    std::vector<journal::Space> spaces) {
    const std::optional<willow::WillowAddress> active = m_parts.activeAddress();
    if (!active) {
        // The lambda captures nothing, so its coroutine does not depend on the closure, which is
        // gone when this statement ends.
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    auto inputs = std::make_shared<SpaceInputs>();
    inputs->spaces = std::move(spaces);
    inputs->messagesBySpace = std::move(messagesBySpace);
    inputs->ownSubspaceHex = base::to_hex(active->subspaceId);
    const systems::StoreRef store = m_parts.storeFor(*active);
    inputs->audiences = audiencesOf(store.get());
    if (const std::shared_ptr<FriendsPrefsStore> friends = m_parts.friendsStore()) {
        for (FriendRecord& f : friends->loadFriends(active->namespace_hex())) {
            if (f.state == FriendState::active) inputs->activeFriends.push_back(std::move(f));
        }
    }
    RowBuilder build = [inputs](const PrivacyAudience& audience, const FriendRecord& f) {
        return buildSpaceRows(*inputs, audience, f);
    };
    // Space rows depend on the invitations and approvals of the single friend, so true keeps them
    // out of the audience cache.
    return enqueue(PrivacyBucket::space, std::move(build), true);
}

// Runs operations in the order they were enqueued. A caller swaps its own unfinished future into
// m_last before its first await, so with A, B and C queued, B waits on A and C on B. A
// default-constructed future is not valid, which lets the first operation start at once.
QCoro::Task<bool> FriendsController::enqueue(PrivacyBucket category, RowBuilder build,
                                             bool perFriend) {
    const std::shared_ptr<FriendsController> self = shared_from_this();
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> previous = std::exchange(m_last, done->future());
    if (previous.isValid() && !previous.isFinished()) co_await previous;
    bool result = false;
    std::exception_ptr failure;
    // The failure is kept until the promise is finished, so the next in line starts whether this
    // one succeeded or not, and the exception reaches this caller alone.
    try {
        auto running = publishCategory(category, std::move(build), perFriend);
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    done->finish();
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

// Returns true when rows were uploaded for at least one friend; withdrawing rows or granting a new
// scope does not count. A refusal throws and leaves the remaining friends for another run. The
// address is read here because the operation may have waited in the queue.
QCoro::Task<bool> FriendsController::publishCategory(PrivacyBucket category, RowBuilder build,
                                                     bool perFriend) {
    const std::shared_ptr<FriendsController> self = shared_from_this();
    const std::optional<willow::WillowAddress> active = m_parts.activeAddress();
    if (!active) co_return false;
    const std::shared_ptr<FriendsPrefsStore> friendsStore = m_parts.friendsStore();
    if (!friendsStore) co_return false;
    const std::string ns = active->namespace_hex();
    {
        const std::vector<FriendRecord> friends = friendsStore->loadFriends(ns);
        // A friend that left, still holding a scope, may have rows to withdraw.
        if (std::none_of(friends.begin(), friends.end(), [](const FriendRecord& f) {
                return f.state == FriendState::active || f.outboundScope.has_value();
            })) {
            co_return false;
        }
    }
    const std::shared_ptr<FriendsService> service = m_parts.service();
    if (!service) co_return false;
    const systems::StoreRef store = m_parts.storeFor(*active);
    if (!store) co_return false;

    const std::vector<PrivacyAudience> audiences = audiencesOf(store.get());
    const std::shared_ptr<const std::vector<graph::Member>> members = membersOfStore(store);
    const std::vector<journal::Space> spaces = spacesOf(*store);
    // Everything read so far belongs to this system. The comparison returns after awaits below, so
    // that work stops once another system has become active.
    if (m_parts.activeAddress() != active) co_return false;
    Json revokedAt = Json::object();
    if (const std::optional<graph::GraphNode> removals = store->nodeById(kRemovalsNodeId)) {
        if (const Json* value = removals->properties.find("revokedAt");
            value != nullptr && value->is_object()) {
            revokedAt = *value;
        }
    }

    // Rows that depend only on the audience, built and compared once per audience.
    struct AudienceRows {
        std::vector<BucketRow> rows;
        std::map<std::string, std::string, graph::TextLess> digests;
    };
    std::map<std::string, AudienceRows> byAudience;
    // The ids of the members in each audience met so far (none without an audience).
    std::map<std::string, std::pair<std::vector<std::string>, std::unordered_set<std::string>>>
        membersByAudience;
    // References into a std::map stay valid when entries are added, so a result can be held while
    // other audiences are looked up. Without an audience the key is removed and the list is empty.
    auto audienceMembers = [&](const PrivacyAudience* audience)
        -> const std::pair<std::vector<std::string>, std::unordered_set<std::string>>& {
        const std::string id = audience ? audience->id : std::string("removed");
        auto it = membersByAudience.find(id);
        if (it != membersByAudience.end()) return it->second;
        std::vector<std::string> ids;
        if (audience) {
            for (const graph::Member& m : *members) {
                if (audienceIncludesMember(*audience, m)) ids.push_back(m.id);
            }
        }
        std::sort(ids.begin(), ids.end(), graph::TextLess{});
        std::unordered_set<std::string> set(ids.begin(), ids.end());
        return membersByAudience.emplace(id, std::make_pair(std::move(ids), std::move(set)))
            .first->second;
    };

    bool result = false;
    for (const FriendRecord& listed : friendsStore->loadFriends(ns)) {
        // Earlier friends' work waited on the network: take this friend as it stands now.
        std::optional<FriendRecord> now;
        for (FriendRecord& stored : friendsStore->loadFriends(ns)) {
            if (stored.id == listed.id) {
                now = std::move(stored);
                break;
            }
        }
        if (!now) continue;
        FriendRecord f = std::move(*now);
        const bool served = f.state == FriendState::active && servedAfterRemoval(f, revokedAt);
        if (!served) {
            // What a friend no longer served was given under its scope is withdrawn.
            if (!f.outboundScope) continue;
            // Only this category is checked and cleared; the others follow when their own
            // operation runs. The record keeps its scope, so those runs still know where to look.
            if (liveRows(friendsStore->loadPublished(ns, category, f.outboundScope)).empty()) {
                continue;
            }
            auto clearing = service->publishBuckets({{category, {}}}, *active, f.outboundScope);
            const PublishResults cleared = co_await std::move(clearing);
            if (anyRefused(cleared)) throw StateError(QString::fromUtf8(kOldScopeRefused));
            if (m_parts.activeAddress() != active) co_return result;
            continue;
        }

        const PrivacyAudience* audience = resolveAudience(audiences, f);
        OutboundAccess access;
        if (audience) {
            for (PrivacyBucket c : audience->categories) access[c] = BucketAccess::read;
        }
        const std::string audienceId = audience ? audience->id : "";
        std::map<std::string, const journal::Space*> friendSpaces;  // ordered by id
        for (const journal::Space& space : spaces) {
            if (canFriendSeeSpace(space, f.id, audienceId, f.subspaceHex)) {
                friendSpaces.emplace(space.id, &space);
            }
        }
        std::vector<ScopeSpace> scopeSpaces;
        {
            // The map compares plain strings, while the scope uses the graph's text order; sorting
            // again ties the digest to that order, whatever the store's.
            std::vector<const journal::Space*> sorted;
            for (const auto& [id, space] : friendSpaces) sorted.push_back(space);
            std::sort(sorted.begin(), sorted.end(),
                      [](const journal::Space* a, const journal::Space* b) {
                          return graph::textLess(a->id, b->id);
                      });
            for (const journal::Space* space : sorted) {
                scopeSpaces.push_back({space->id, canJoin(*space, f.id)});
            }
        }
        // Seeing one space is enough for this category, even when the audience does not list it.
        if (!friendSpaces.empty()) access[PrivacyBucket::space] = BucketAccess::read;
        std::set<PrivacyBucket> scopeCategories;
        for (const auto& [c, a] : access) scopeCategories.insert(c);
        const std::string scope =
            audienceScope(f.subspaceHex, scopeSpaces, audience ? audience->id : "removed",
                          scopeCategories, audienceMembers(audience).first);

        // The order matters: old rows are withdrawn, then the friend gets the grant for the new
        // scope, and the record is stored last. If a step is refused, the exception leaves the old
        // scope on the record, so the next run finds the difference again and repeats the steps.
        if (f.outboundScope != scope) {
            if (f.outboundScope) {
                BucketRowsByCategory empty;
                for (const auto& [c, a] : f.outbound) {
                    if (c == PrivacyBucket::link) continue;
                    if (liveRows(friendsStore->loadPublished(ns, c, f.outboundScope)).empty()) {
                        continue;
                    }
                    empty.push_back({c, {}});
                }
                if (!empty.empty()) {
                    auto clearing =
                        service->publishBuckets(std::move(empty), *active, f.outboundScope);
                    const PublishResults cleared = co_await std::move(clearing);
                    if (anyRefused(cleared)) throw StateError(QString::fromUtf8(kOldScopeRefused));
                }
            }
            const std::optional<willow::WillowAddress> friendAddress =
                willow::WillowAddress::parseKey(f.address);
            if (!friendAddress) {
                log(kLogTag, "a friend's address is not usable; it was left out");
                continue;
            }
            // Link access is added to the grant alone; the record below is given access without
            // it.
            OutboundAccess granted = access;
            granted[PrivacyBucket::link] = BucketAccess::read;
            const base::Bytes friendKey(friendAddress->subspaceId.begin(),
                                        friendAddress->subspaceId.end());
            auto granting = service->crypto().buildGrant(granted, scope, friendKey, *active);
            LinkMessage message;
            message.bundle = co_await std::move(granting);
            message.at = clock().nowMicros();
            auto sending = service->sendLinkMessage(f, std::move(message), *active);
            if (!co_await std::move(sending)) throw StateError(QString::fromUtf8(kRegrantRefused));
            if (m_parts.activeAddress() != active) co_return result;
            // Sending took time, so the update is applied to the record as stored now; writing
            // back f would undo edits made in the meantime. A friend that is no longer active gets
            // no new scope stored.
            const std::optional<FriendRecord> reloaded =
                activeFriendWithId(friendsStore->loadFriends(ns), f.id);
            if (!reloaded) continue;
            f = reloaded->withOutbound(access, scope, clock());
            auto storing = friendsStore->upsertFriend(ns, f);
            (void)co_await std::move(storing);
        }

        // Comes after the scope has been brought up to date, so a friend without access to this
        // category still gets its new grant.
        if (!audience || !access.contains(category)) continue;

        std::vector<BucketRow> rows;
        std::map<std::string, std::string, graph::TextLess> digests;
        // Friends of one audience can share rows because adjustRows uses the friend and its spaces
        // for space rows alone, and those come with perFriend set.
        const auto cached = perFriend ? byAudience.end() : byAudience.find(audience->id);
        if (cached != byAudience.end()) {
            rows = cached->second.rows;
            digests = cached->second.digests;
        } else {
            rows = adjustRows(category, build(*audience, f), audienceMembers(audience).second,
                              friendSpaces, f);
            for (const BucketRow& row : rows) digests[row.id] = rowDigest(row);
            if (!perFriend) byAudience[audience->id] = AudienceRows{rows, digests};
        }
        // Nothing is sent when the ledger already matches, which covers no rows against an empty
        // ledger as well.
        if (sameRows(friendsStore->loadPublished(ns, category, scope), digests)) continue;

        if (m_parts.activeAddress() != active) co_return result;
        const std::optional<FriendRecord> current =
            activeFriendWithId(friendsStore->loadFriends(ns), f.id);
        // The friend has to be active still and under the same bucket id; otherwise these rows
        // were built for an audience it may have left.
        if (!current || current->privacyBucketId != f.privacyBucketId) continue;
        auto uploading = service->publishBuckets({{category, std::move(rows)}}, *active, scope);
        const PublishResults uploaded = co_await std::move(uploading);
        if (anyRefused(uploaded)) throw StateError(QString::fromUtf8(kUploadRefused));
        result = true;
    }

    // The layout from before scopes: withdrawn once it still holds live rows.
    if (!liveRows(friendsStore->loadPublished(ns, category, std::nullopt)).empty() &&
        m_parts.activeAddress() == active) {
        // An empty list under no scope withdraws the old layout's rows. This comes after the loop,
        // so a refusal for some friend throws first and leaves them in place until a later run.
        auto clearing = service->publishBuckets({{category, {}}}, *active, std::nullopt);
        const PublishResults cleared = co_await std::move(clearing);
        if (anyRefused(cleared)) throw StateError(QString::fromUtf8(kLegacyRefused));
    }
    co_return result;
}

// The lambdas ask the container at the time of the call, so a change of service, active system or
// friends store is picked up by the same controller. They hold a plain pointer, so the controller
// must not be used after the container is gone.
const state::Provider<std::shared_ptr<FriendsController>> friendsControllerProvider{
    "friendsControllerProvider", [](state::Ref& ref) -> std::shared_ptr<FriendsController> {
        state::Container* container = &ref.container();
        FriendsController::Parts parts;
        parts.service = [container] { return container->read(friendsServiceProvider); };
        parts.activeAddress = [container] {
            return container->read(systems::activeIssuerProvider);
        };
        parts.storeFor = [container](const willow::WillowAddress& address) -> systems::StoreRef {
            const std::shared_ptr<systems::SystemRegistry> registry =
                container->read(systems::systemRegistryProvider);
            return registry ? registry->storeFor(address) : nullptr;
        };
        parts.friendsStore = [container] { return container->read(friendStoreProvider); };
        parts.clock = ref.read(systems::clockProvider);
        return FriendsController::create(std::move(parts));
    }};

}  // namespace tambrel::sharing
