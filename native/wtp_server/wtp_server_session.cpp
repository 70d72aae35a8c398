#include "wtp_server/wtp_server_session.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log_sink.h"
#include "crypto/init.h"
#include "crypto/random.h"
#include "willow/ed25519_strict.h"
#include "willow_store/entry_log_reader.h"
#include "wtp_server/cap_verify.h"
#include "wtp_server/payload_bab.h"

namespace tambrel::wtp_server {

namespace {

uint64_t system_now_micros() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    return micros < 0 ? 0 : static_cast<uint64_t>(micros);
}

bool is_dot_path(const WillowPath& path) {
    return !path.empty() && !path[0].empty() && path[0][0] == '.';
}

// The subspace a range names when it names exactly one.
const willow::Id32* exact_subspace(const willow::SubspaceRange& range) {
    const auto* exact = std::get_if<willow::SubspaceRangeExact>(&range);
    return exact ? &exact->id : nullptr;
}

// True when the capability's granted area includes every entry of the subspace, whatever their
// paths and times; the area may still narrow paths and times, which callers filter per entry.
bool grants_subspace(const willow::McCapability& capability, const willow::Id32& subspaceId) {
    if (capability.delegations().empty()) {
        return capability.is_owned() || capability.userKey() == subspaceId;
    }
    const auto& area = capability.delegations().back().area.subspace;
    const auto* exact = std::get_if<willow::SubspaceRangeExact>(&area);
    return exact == nullptr || exact->id == subspaceId;
}

// Entry filter shared by both listings: ranges and granted area.
bool query_and_capability_include(const GetManyQuery& query, const willow::McCapability& capability,
                                  const MessageEntry& entry) {
    return range_includes_entry(query.range, entry) &&
           capability_grants_entry(capability, entry.subspaceId, entry.path, entry.timestamp);
}

// Path order of stored components against a path's: bytewise (string_view compares bytes as
// unsigned char), then a path before its extensions; the order of WillowPath::compareTo.
int compare_components(const willow_store::StorePath& a, const willow::WillowPath& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (const int c = std::string_view(a[i]).compare(b[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool path_range_includes(const willow::PathRange& range, const willow_store::StorePath& path) {
    if (const auto* prefix = std::get_if<willow::PathRangePrefix>(&range)) {
        const auto& p = prefix->prefix.components();
        if (p.size() > path.size()) return false;
        for (size_t i = 0; i < p.size(); ++i) {
            if (path[i] != p[i]) return false;
        }
        return true;
    }
    if (const auto* between = std::get_if<willow::PathRangeBetween>(&range)) {
        return compare_components(path, between->start) >= 0 &&
               compare_components(path, between->end) < 0;
    }
    return true;
}

bool time_range_includes(const TimeRange& range, uint64_t timestamp) {
    if (const auto* from = std::get_if<TimeRangeFrom>(&range)) return timestamp >= from->start;
    if (const auto* between = std::get_if<TimeRangeBetween>(&range)) {
        return between->start <= timestamp && timestamp < between->end;
    }
    return true;
}

// The dot-path rule and the query's three ranges, on a stored entry as it is.
bool stored_entry_in_ranges(const GetManyQuery& query, bool dotPathsSelected,
                            const willow_store::StoredEntry& stored) {
    const willow_store::StorePath& path = stored.path;
    if (!path.empty() && !path[0].empty() && path[0][0] == '.' && !dotPathsSelected) {
        return false;
    }
    return willow::includes(query.range.subspace, stored.subspace_id) &&
           path_range_includes(query.range.path, path) &&
           time_range_includes(query.range.time, stored.timestamp);
}

// Puts listing candidates of one namespace into the store's order (that of its index keys): by
// subspace id, then by path with a path before its extensions and sibling components by length
// first, then bytes. Sorted in place, comparing the paths' own buffers: a listing of a whole
// large namespace takes no room beside its entries.
void sort_in_store_order(WtpServerSession::ListingCandidates& candidates) {
    using Candidate = WtpServerSession::ListingCandidate;
    std::sort(candidates.entries.begin(), candidates.entries.end(),
              [&](const Candidate& a, const Candidate& b) {
                  if (a.subspace != b.subspace) {
                      return candidates.subspace_of(a) < candidates.subspace_of(b);
                  }
                  const size_t common = std::min(a.path.size(), b.path.size());
                  for (size_t i = a.path.known_common(b.path); i < common; ++i) {
                      const std::string_view x = a.path[i];
                      const std::string_view y = b.path[i];
                      if (x.size() != y.size()) return x.size() < y.size();
                      if (const int c = x.compare(y); c != 0) return c < 0;
                  }
                  return a.path.size() < b.path.size();
              });
}

constexpr auto kLatestTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// For a capability without delegations (it grants whole subspaces): whether a stored entry that
// lies in the query's ranges is one the listing gives (it has a message form and the capability
// grants it), decided on the stored entry's subspace, path and timestamp in place. The listing's
// own checks after converting the entry answer the same.
bool granted_in_place(const willow::McCapability& capability, const willow::Id32& subspaceId,
                      const willow_store::StorePath& path, bool timestampFits) {
    for (const std::string_view component : path) {
        if (validate_utf8(base::as_bytes(component))) return false;
    }
    if (!timestampFits) return false;
    return capability.is_owned() || subspaceId == capability.userKey();
}

void add_to_summary(willow_store::AreaSummary& summary, uint64_t count, uint64_t length,
                    const willow_store::Digest32& digest) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    summary.count += count;
    summary.total_payload_length =
        length > kMax - summary.total_payload_length ? kMax : summary.total_payload_length + length;
    for (size_t i = 0; i < digest.size(); ++i) summary.fingerprint[i] ^= digest[i];
}

}  // namespace

WtpServerSession::WtpServerSession(CreationKey, std::shared_ptr<willow_store::EntryStore> store,
                                   SessionOptions options, const Challenge& challenge)
    : stagedUploads(options.heldMemory),
      m_store(std::move(store)),
      m_options(std::move(options)),
      m_challenge(challenge) {}

std::optional<willow::Id32> WtpServerSession::receiver() const {
    std::lock_guard lock(m_receiverMutex);
    return m_receiver;
}

void WtpServerSession::set_receiver(const willow::Id32& key) {
    std::lock_guard lock(m_receiverMutex);
    m_receiver = key;
}

uint64_t WtpServerSession::now_micros() const {
    return m_options.nowMicros ? m_options.nowMicros() : system_now_micros();
}

base::Bytes WtpServerSession::setup_message() const {
    return encode_server_setup(hrRequested, kServerAvailability, m_challenge);
}

base::Result<std::shared_ptr<WtpServerSession>> create_server_session(
    std::shared_ptr<willow_store::EntryStore> store, SessionOptions options) {
    if (!store) return base::Error::invalid_argument("session needs a store");
    Challenge challenge{};
    base::Status drawn =
        options.randomFill ? options.randomFill(challenge) : crypto::random_fill(challenge);
    if (!drawn.ok()) return base::Error::unavailable("challenge: " + drawn.error().text);
    if (!options.heldMemory) options.heldMemory = std::make_shared<HeldMemory>();
    if (!options.payloadSlicer) {
        if (!options.payloadTrees) {
            options.payloadTrees = std::make_shared<PayloadTreeCache>(options.heldMemory);
        }
        options.payloadSlicer = bab_payload_slicer(options.payloadTrees);
    }
    return std::make_shared<WtpServerSession>(WtpServerSession::CreationKey{}, std::move(store),
                                              std::move(options), challenge);
}

base::Status verify_challenge_response(WtpServerSession& session, base::ByteView message) {
    auto response = decode_challenge_response(message);
    if (!response.ok()) return response.error().to_error();
    TAMBREL_RETURN_IF_ERROR(crypto::initialize());
    // Small-order points (the blocked keys) and non-canonical encodings are not acceptable
    // receivers: every signature check of this server would refuse them later anyway.
    if (willow::isBlockedPublicKey(response->receiver) ||
        crypto_core_ed25519_is_valid_point(response->receiver.data()) != 1) {
        return base::Error::invalid_argument(
            "Invalid receiver pubkey: not a valid Ed25519 curve point");
    }
    if (!willow::verify_ed25519_strict(response->receiver, session.challenge(),
                                       response->signature)) {
        return base::Error::invalid_argument(
            "Challenge signature invalid: signature does not verify for this key");
    }
    session.set_receiver(response->receiver);
    return base::ok_status();
}

std::optional<SessionEntry> to_session_entry(const willow_store::StoredEntry& stored) {
    std::vector<std::string> components;
    components.reserve(stored.path.size());
    for (const std::string_view component : stored.path) {
        if (validate_utf8(base::as_bytes(component))) return std::nullopt;
        components.emplace_back(component);
    }
    auto path = WillowPath::create(std::move(components));
    if (!path.ok()) return std::nullopt;
    SessionEntry out;
    out.entry.namespaceId = stored.namespace_id;
    out.entry.subspaceId = stored.subspace_id;
    out.entry.path = std::move(path).value();
    out.entry.timestamp = stored.timestamp;
    out.entry.payloadLength = stored.payload_length;
    out.entry.payloadDigest = stored.payload_digest;
    out.entry.signature = stored.auth_token;
    if (stored.payload && stored.payload->size() == stored.payload_length) {
        out.payload = stored.payload;
    } else if (stored.payload_on_disk.held()) {
        out.payload_on_disk = stored.payload_on_disk;
    }
    out.capability = stored.capability;
    return out;
}

base::Result<std::shared_ptr<const base::Bytes>> load_payload(const WtpServerSession& session,
                                                              const SessionEntry& entry) {
    if (entry.entry.payloadLength == 0) return willow_store::shared_empty_payload();
    if (entry.payload) return entry.payload;
    if (!entry.payload_on_disk.held()) return std::shared_ptr<const base::Bytes>();
    auto read = session.store()->read_payload(entry.entry.payloadLength, entry.payload_on_disk);
    if (!read.ok()) {
        base::log(base::LogLevel::Error, "wtp",
                  "a stored payload was refused: " + read.error().to_text());
        return base::Error::io_error(read.error().to_text());
    }
    return std::move(*read);
}

std::optional<SessionEntry> fetch_stored_entry(const WtpServerSession& session,
                                               const willow::Id32& namespaceId,
                                               const willow::Id32& subspaceId,
                                               const WillowPath& path) {
    const willow_store::StorePath storePath = willow_store::store_path_of(path);
    if (!storePath.within_limits()) return std::nullopt;
    auto fetched = session.store()->fetch_entry(namespaceId, subspaceId, storePath);
    if (!fetched.ok()) {
        base::log(base::LogLevel::Error, "wtp",
                  "a stored entry could not be read: " + fetched.error().to_text());
        return std::nullopt;
    }
    if (!fetched->has_value()) return std::nullopt;
    return to_session_entry(**fetched);
}

WillowPath revocation_path(const willow::Id32& receiverKey) {
    return WillowPath::create({"caps", "revoked", base::to_hex(receiverKey)}).value();
}

bool check_revocation(const WtpServerSession& session, const willow::Id32& namespaceId,
                      const willow::Id32& subspaceId, const willow::Id32& receiverKey) {
    const WillowPath path = revocation_path(receiverKey);
    auto fetched =
        session.store()->fetch_entry(namespaceId, subspaceId, willow_store::store_path_of(path));
    return fetched.ok() && fetched->has_value();
}

std::optional<willow_store::ReadScope> scope_read_query(const WtpServerSession& session,
                                                        const GetManyQuery& query,
                                                        const willow::McCapability& capability) {
    const willow::Id32* subspace = exact_subspace(query.range.subspace);
    if (subspace == nullptr || !std::holds_alternative<TimeRangeAll>(query.range.time)) {
        return std::nullopt;
    }
    const auto receiver = session.receiver();
    if (!receiver || capability.receiver() != *receiver) return std::nullopt;
    if (!grants_subspace(capability, *subspace)) return std::nullopt;
    if (check_revocation(session, query.namespaceId, *subspace, capability.receiver())) {
        return std::nullopt;
    }
    willow_store::ReadScope scope;
    scope.namespace_id = query.namespaceId;
    scope.subspace_id = *subspace;
    scope.path_range = query.range.path;
    scope.selects_dot_paths = path_range_selects_dot_paths(query.range.path);
    return scope;
}

std::optional<std::vector<SessionEntry>> list_scope_direct(const WtpServerSession& session,
                                                           const GetManyQuery& query,
                                                           const willow::McCapability& capability) {
    auto scope = scope_read_query(session, query, capability);
    if (!scope) return std::nullopt;
    auto answer = session.store()->range_direct(*scope);
    if (!answer.ok() || !answer->has_value()) return std::nullopt;
    std::vector<SessionEntry> out;
    for (const willow_store::StoredEntry& stored : **answer) {
        auto entry = to_session_entry(stored);
        // A store's own answer is held to the same ranges and granted area as a listing, so a
        // store hook can never hand out more than the capability reads.
        if (entry && query_and_capability_include(query, capability, entry->entry)) {
            out.push_back(std::move(*entry));
        }
    }
    return out;
}

namespace {

// The general listing, each entry it gives handed to `give` with the stored entry it came from
// (the reference lives for the call); false on a store failure, after which what was given does
// not count.
template <typename Give>
bool list_filtered(const WtpServerSession& session, const GetManyQuery& query,
                   const willow::McCapability& capability, ListingWindow window, Give&& give) {
    const willow::Id32& receiver = capability.receiver();
    std::optional<willow::Id32> only;
    if (const willow::Id32* subspace = exact_subspace(query.range.subspace)) {
        if (check_revocation(session, query.namespaceId, *subspace, receiver)) return true;
        only = *subspace;
    }
    const bool dotPathsSelected = path_range_selects_dot_paths(query.range.path);

    // The next page of a listing this session read from the same store goes on where the last
    // page stopped.
    using Candidate = WtpServerSession::ListingCandidate;
    const std::optional<uint64_t> generation = session.store()->generation();
    std::shared_ptr<const WtpServerSession::ListingCandidates> candidates;
    WtpServerSession::ListingCandidates* consumed = nullptr;
    size_t first = 0;
    uint64_t passed = 0;
    if (generation) {
        if (auto resumed = session.listing_cursors().resume(query, *generation, window.skip)) {
            candidates = std::move(resumed->candidates);
            first = resumed->index;
            passed = window.skip;
        }
    }
    if (!candidates) {
        // The ranges are tested on the stored components first, in place, so that a listing of
        // a small range out of a large store keeps only the entries it may return, and of those
        // only their places: the page looks its own entries up.
        auto found = std::make_shared<WtpServerSession::ListingCandidates>();
        auto visited = session.store()->visit_path_range(
            query.namespaceId, only, query.range.path,
            [&](const willow_store::StoredEntry& candidate) {
                if (stored_entry_in_ranges(query, dotPathsSelected, candidate)) {
                    found->add(candidate.subspace_id, candidate.path,
                               candidate.timestamp <= kLatestTime);
                }
            });
        if (!visited.ok()) return false;
        // The store may visit in another order; the listing keeps the store's own.
        if (!std::holds_alternative<willow::PathRangeAll>(query.range.path)) {
            sort_in_store_order(*found);
        }
        found->entries.shrink_to_fit();
        // A listing read to its end in one go from candidates of its own is their last
        // reader: each is dropped once passed, so that the candidates and what the caller keeps
        // of the entries given are never held whole at once.
        if (window.limit == std::numeric_limits<uint64_t>::max()) consumed = found.get();
        candidates = std::move(found);
    }
    const std::deque<Candidate>& listed = candidates->entries;
    const size_t total = listed.size();
    size_t dropped = 0;

    std::map<willow::Id32, bool> revokedBySubspace;
    auto revoked = [&](const willow::Id32& subspace) {
        auto [it, inserted] = revokedBySubspace.try_emplace(subspace, false);
        if (inserted) it->second = check_revocation(session, query.namespaceId, subspace, receiver);
        return it->second;
    };
    // Entries before the window are only counted: without delegations they are checked in
    // place, so paging through a large range looks up and converts only the page.
    const bool bySubspace = capability.delegations().empty();
    uint64_t given = 0;
    // Where a page starting at each skip count from window.skip on would go on from.
    std::vector<size_t> resumeAt;
    size_t i = first;
    for (; i < total; ++i) {
        if (given >= window.limit) break;
        if (consumed && i > dropped) {
            consumed->entries.pop_front();
            ++dropped;
        }
        const Candidate& candidate = listed[i - dropped];
        if (bySubspace && passed < window.skip) {
            const willow::Id32& subspaceId = candidates->subspace_of(candidate);
            if (granted_in_place(capability, subspaceId, candidate.path, candidate.timestampFits) &&
                !revoked(subspaceId)) {
                ++passed;
            }
            continue;
        }
        // Gone since it was listed: a fresh listing would not give it either.
        auto stored = session.store()->lookup_entry(
            query.namespaceId, candidates->subspace_of(candidate), candidate.path);
        if (!stored.ok()) return false;
        if (!stored->has_value()) continue;
        auto entry = to_session_entry(**stored);
        if (!entry) continue;
        if (is_dot_path(entry->entry.path) && !dotPathsSelected) continue;
        if (!query_and_capability_include(query, capability, entry->entry)) continue;
        if (revoked(entry->entry.subspaceId)) continue;
        if (passed++ < window.skip) continue;
        resumeAt.push_back(i);
        give(**stored, std::move(*entry));
        ++given;
    }
    // A listing that stopped short is likely to be asked for its next page.
    if (generation && i < total && passed == window.skip + given) {
        resumeAt.push_back(i);
        session.listing_cursors().remember(query, *generation, std::move(candidates), window.skip,
                                           std::move(resumeAt));
    } else if (generation && i == total) {
        session.listing_cursors().forget(query);
    }
    return true;
}

}  // namespace

std::vector<SessionEntry> list_entries_filtered(const WtpServerSession& session,
                                                const GetManyQuery& query,
                                                const willow::McCapability& capability,
                                                ListingWindow window) {
    std::vector<SessionEntry> out;
    const bool listed = list_filtered(session, query, capability, window,
                                      [&](const willow_store::StoredEntry&, SessionEntry&& entry) {
                                          out.push_back(std::move(entry));
                                      });
    if (!listed) return {};
    return out;
}

bool visit_entries_filtered(const WtpServerSession& session, const GetManyQuery& query,
                            const willow::McCapability& capability, ListingWindow window,
                            const std::function<void(const willow_store::StoredEntry&)>& give) {
    return list_filtered(
        session, query, capability, window,
        [&](const willow_store::StoredEntry& stored, SessionEntry&&) { give(stored); });
}

void WtpServerSession::ListingCandidates::add(const willow::Id32& subspaceId,
                                              const willow_store::StorePath& path,
                                              bool timestampFits) {
    uint32_t slot = 0;
    if (!subspaces.empty() && subspaces.back() == subspaceId) {
        slot = static_cast<uint32_t>(subspaces.size() - 1);
    } else {
        const auto [held, added] =
            m_slots.try_emplace(subspaceId, static_cast<uint32_t>(subspaces.size()));
        if (added) subspaces.push_back(subspaceId);
        slot = held->second;
    }
    entries.push_back({path, slot, timestampFits});
}

void WtpServerSession::ListingCursors::forget(const GetManyQuery& query) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_cursors, [&](const Cursor& c) {
        return c.namespaceId == query.namespaceId && c.range == query.range &&
               c.capability == query.capability;
    });
}

std::optional<WtpServerSession::ListingCursors::Resumed> WtpServerSession::ListingCursors::resume(
    const GetManyQuery& query, uint64_t generation, uint64_t skip) {
    std::lock_guard lock(m_mutex);
    for (Cursor& c : m_cursors) {
        if (c.generation != generation || c.namespaceId != query.namespaceId ||
            !(c.range == query.range) || c.capability != query.capability) {
            continue;
        }
        if (skip < c.firstSkip || skip - c.firstSkip >= c.resumeAt.size()) continue;
        c.used = ++m_uses;
        return Resumed{c.candidates, c.resumeAt[skip - c.firstSkip]};
    }
    return std::nullopt;
}

void WtpServerSession::ListingCursors::remember(
    const GetManyQuery& query, uint64_t generation,
    std::shared_ptr<const ListingCandidates> candidates, uint64_t firstSkip,
    std::vector<size_t> resumeAt) {
    std::lock_guard lock(m_mutex);
    Cursor* slot = nullptr;
    for (Cursor& c : m_cursors) {
        if (c.namespaceId == query.namespaceId && c.range == query.range &&
            c.capability == query.capability) {
            slot = &c;
            break;
        }
    }
    if (slot == nullptr && m_cursors.size() < kCursors) slot = &m_cursors.emplace_back();
    if (slot == nullptr) {
        slot = &*std::min_element(m_cursors.begin(), m_cursors.end(),
                                  [](const Cursor& a, const Cursor& b) { return a.used < b.used; });
    }
    slot->namespaceId = query.namespaceId;
    slot->range = query.range;
    slot->capability = query.capability;
    slot->generation = generation;
    slot->candidates = std::move(candidates);
    slot->firstSkip = firstSkip;
    slot->resumeAt = std::move(resumeAt);
    slot->used = ++m_uses;
}

willow_store::AreaSummary summarize_entries_filtered(const WtpServerSession& session,
                                                     const GetManyQuery& query,
                                                     const willow::McCapability& capability) {
    const willow::Id32& receiver = capability.receiver();
    std::optional<willow::Id32> only;
    if (const willow::Id32* subspace = exact_subspace(query.range.subspace)) {
        if (check_revocation(session, query.namespaceId, *subspace, receiver)) return {};
        only = *subspace;
    }
    const bool dotPathsSelected = path_range_selects_dot_paths(query.range.path);
    // Without delegations the capability grants whole subspaces, so the entry's path is not
    // needed as a WillowPath; a delegated area is tested on one, built only for entries the
    // query's ranges already hold.
    const bool bySubspace = capability.delegations().empty();

    // Revocations are looked up after the visit (the visit may not call the store), so the
    // summary is kept per subspace until then.
    std::map<willow::Id32, willow_store::AreaSummary> bySubspaceId;
    auto visited = session.store()->visit_path_range(
        query.namespaceId, only, query.range.path, [&](const willow_store::StoredEntry& stored) {
            if (!stored_entry_in_ranges(query, dotPathsSelected, stored)) return;
            if (bySubspace) {
                if (!granted_in_place(capability, stored.subspace_id, stored.path,
                                      stored.timestamp <= kLatestTime)) {
                    return;
                }
            } else {
                for (const std::string_view component : stored.path) {
                    if (validate_utf8(base::as_bytes(component))) return;
                }
                auto path = WillowPath::create(stored.path.components());
                if (!path.ok() || !capability_grants_entry(capability, stored.subspace_id, *path,
                                                           stored.timestamp)) {
                    return;
                }
            }
            add_to_summary(bySubspaceId[stored.subspace_id], 1, stored.payload_length,
                           stored.payload_digest);
        });
    if (!visited.ok()) return {};

    willow_store::AreaSummary out;
    for (const auto& [subspace, part] : bySubspaceId) {
        if (!only && check_revocation(session, query.namespaceId, subspace, receiver)) continue;
        add_to_summary(out, part.count, part.total_payload_length, part.fingerprint);
    }
    return out;
}

}  // namespace tambrel::wtp_server
