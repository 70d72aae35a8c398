/*
 * Answers a get-many request that carries the dripdrop option with a stream of frames, one per
 * listed entry and a finish frame at the end. The request is decoded and its read capability
 * checked before anything is listed; the listing then keeps either whole fields or only places
 * (subspace and path). A place is looked up in the store when its frame is made, while a watch
 * keeps the earlier form of entries that puts replace, so that the stream sends what was listed.
 * The stream's mutex guards the position, entry list and displaced entries that both sides use.
 */
#include "lan_server/dripdrop.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_set>

#include "lan_server/dripdrop_format.h"
#include "wtp_server/cap_verify.h"
#include "wtp_server/wtp_format.h"
#include "wtp_server/wtp_messages.h"
#include "wtp_server/wtp_reader.h"

namespace tambrel::lan_server {

namespace dd = dripdrop;
using wtp_server::SessionEntry;

struct DripdropStreamAccess {
    static DripdropFrameResult next(DripdropStream& s);
    // Lists `stored` into the stream as the listing is taken.
    static void add(DripdropStream& s, const willow_store::StoredEntry& stored);
    // The listing is taken (or, when not `listed`, failed: the stream then lists nothing).
    static void end_listing(DripdropStream& s, bool listed);
};

namespace {

constexpr uint8_t kUnconstrainedFlagsMask =
    wtp_server::kQueryFlagValue32 | wtp_server::kQueryFlagSwitch4 | wtp_server::kQueryFlagSwitch5 |
    wtp_server::kQueryFlagSwitch6;

// A limit of 0 counts as no limit. skipCount is not looked at: a request may skip entries, and
// both ways of listing honour it.
bool is_unconstrained(const wtp_server::GetManyQuery& query) {
    return query.kind == wtp_server::GetManyQueryType::Range && query.countLimit == 0 &&
           query.byteLimit == 0 && !query.value32 && !query.switch4 && !query.switch5 &&
           !query.switch6;
}

// The payload that goes with a listed entry: held by the store, small enough, and exactly the
// listed one. A store failure stops the stream; anything else sends the entry without payload.
using PayloadHandle = std::shared_ptr<const base::Bytes>;

base::Result<PayloadHandle> inline_payload(willow_store::EntryStore& store,
                                           const willow::Id32& namespaceId,
                                           const willow::Id32& subspaceId,
                                           const willow_store::StorePath& path,
                                           const DripdropStream::ListedFields& e) {
    if (e.payload_length == 0 || e.payload_length > dd::kMaxInlinePayload) return PayloadHandle();
    if (!path.within_limits()) return base::Error::invalid_argument("invalid stored path");
    auto fetched = store.fetch_entry(namespaceId, subspaceId, path);
    if (!fetched.ok()) return base::Error::io_error(fetched.error().to_text());
    const auto& stored = *fetched;
    // The place may hold a newer entry by now. Digest and length are compared with the listed
    // ones, so that a successor's payload does not go out under the listed entry's fields.
    if (!stored || !stored->has_payload() || stored->payload_digest != e.payload_digest ||
        stored->payload_length != e.payload_length) {
        return PayloadHandle();
    }
    if (stored->payload) {
        return stored->payload->size() == e.payload_length ? stored->payload : PayloadHandle();
    }
    // Read back from the store's log and checked there: bytes that no longer match stop the
    // stream rather than go out.
    auto read = store.read_payload(stored->payload_length, stored->payload_on_disk);
    if (!read.ok()) return base::Error::io_error(read.error().to_text());
    return std::move(*read);
}

DripdropStream::ListedFields fields_of(const willow_store::StoredEntry& stored) {
    return {stored.timestamp, stored.payload_length, stored.payload_digest, stored.auth_token};
}

// Sign of (subspace `a`, path `pa`) against (`b`, `pb`) in the store's index order: subspace id
// bytes, then paths component by component, each by length first, then bytes; a path before its
// extensions.
int compare_places(const willow::Id32& a, const willow_store::StorePath& pa, const willow::Id32& b,
                   const willow_store::StorePath& pb) {
    if (const int c = std::memcmp(a.data(), b.data(), a.size()); c != 0) return c;
    const size_t common = std::min(pa.size(), pb.size());
    // Components before known_common(pb) are skipped, so it must count only components equal in
    // both paths.
    for (size_t i = pa.known_common(pb); i < common; ++i) {
        const std::string_view x = pa[i];
        const std::string_view y = pb[i];
        // A shorter component comes first whatever its bytes: "b" sorts before "aa".
        if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        if (const int c = x.compare(y); c != 0) return c;
    }
    return pa.size() < pb.size() ? -1 : (pa.size() > pb.size() ? 1 : 0);
}

// A place as one text: the subspace id, then each component's length and bytes.
std::string place_key(const willow::Id32& subspaceId, const willow_store::StorePath& path) {
    std::string key(reinterpret_cast<const char*>(subspaceId.data()), subspaceId.size());
    // The lengths keep different paths apart: "ab", "c" gives 2:ab1:c and "a", "bc" gives 1:a2:bc,
    // where bare joining would give abc for both.
    for (const std::string_view component : path) {
        key += std::to_string(component.size());
        key += ':';
        key += component;
    }
    return key;
}

}  // namespace

// Stores an entry in compact form: its subspace id and capability go into shared tables, and the
// entry keeps only their 32-bit numbers (capability 0 means none). Comparing with the last one
// added spares the map lookup while neighbours share it.
void DripdropStream::ListedEntries::push_back(const willow::Id32& subspaceId,
                                              willow_store::StorePath path,
                                              std::shared_ptr<const base::Bytes> capability,
                                              const ListedFields* fields) {
    Listed entry{std::move(path), 0, 0};
    if (m_subspaces.empty() || m_subspaces.back() != subspaceId) {
        const auto [slot, added] =
            m_subspaceSlots.try_emplace(subspaceId, static_cast<uint32_t>(m_subspaces.size()));
        if (added) m_subspaces.push_back(subspaceId);
        entry.subspace = slot->second;
    } else {
        entry.subspace = static_cast<uint32_t>(m_subspaces.size() - 1);
    }
    if (!capability) {
        entry.capability = 0;
    } else if (!m_capabilities.empty() && m_capabilities.back() == capability) {
        entry.capability = static_cast<uint32_t>(m_capabilities.size());
    } else {
        // The key is the address, not the bytes: equal capabilities behind two handles get two
        // numbers. m_capabilities holds the handle, so an address cannot be reused while its slot
        // exists.
        const auto [slot, added] = m_capabilitySlots.try_emplace(
            capability.get(), static_cast<uint32_t>(m_capabilities.size() + 1));
        if (added) m_capabilities.push_back(std::move(capability));
        entry.capability = slot->second;
    }
    // Entries live in blocks of kBlock, so that sent ones can be freed a block at a time. The
    // field blocks run in step with them, which needs the caller to give fields for every entry of
    // a list or for none.
    if (m_size % kBlock == 0) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(kBlock);
        if (fields) {
            m_fieldBlocks.emplace_back();
            m_fieldBlocks.back().reserve(kBlock);
        }
    }
    m_blocks.back().push_back(std::move(entry));
    if (fields) m_fieldBlocks.back().push_back(*fields);
    ++m_size;
}

// Binary search for the first entry not before the place, then a check that it is the place;
// m_size means not found. The entries must be in index order, and `from` must not lie in a block
// already released, whose entries are gone.
size_t DripdropStream::ListedEntries::find(size_t from, const willow::Id32& subspaceId,
                                           const willow_store::StorePath& path) const {
    size_t low = from;
    size_t high = m_size;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        const Listed& at = (*this)[middle];
        if (compare_places(subspace_of(at), at.path, subspaceId, path) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == m_size) return m_size;
    const Listed& at = (*this)[low];
    return compare_places(subspace_of(at), at.path, subspaceId, path) == 0 ? low : m_size;
}

// Acts only when `i` is the start of a block: i = 2 * kBlock frees block 1. Swapping with an empty
// vector gives up the memory, which clear() would keep, and the emptied block keeps its place, so
// that later indexes still find theirs.
void DripdropStream::ListedEntries::release_block_before(size_t i) {
    if (i == 0 || i % kBlock != 0 || i / kBlock > m_blocks.size()) return;
    std::vector<Listed>().swap(m_blocks[i / kBlock - 1]);
    if (!m_fieldBlocks.empty()) std::vector<ListedFields>().swap(m_fieldBlocks[i / kBlock - 1]);
}

void DripdropStream::ListedEntries::clear() {
    m_blocks.clear();
    m_fieldBlocks.clear();
    m_size = 0;
    m_subspaces.clear();
    m_subspaceSlots.clear();
    m_capabilities.clear();
    m_capabilitySlots.clear();
}

DripdropStream::DripdropStream(const willow::Id32& namespaceId,
                               std::shared_ptr<willow_store::EntryStore> store, uint64_t requestId)
    : m_namespaceId(namespaceId), m_store(std::move(store)), m_requestId(requestId) {
    // Set before the listing starts, so that an entry replaced while the listing runs is told too.
    // The callback holds `this`, so the stream must stay at its address as long as the watch
    // lives.
    m_watch = m_store->watch_displaced(
        [this](const willow_store::StoredEntry& entry) { keep_displaced(entry); });
}

DripdropStream::DripdropStream(const std::vector<SessionEntry>& entries,
                               std::shared_ptr<willow_store::EntryStore> store, uint64_t requestId)
    : m_store(std::move(store)), m_requestId(requestId) {
    // Each entry is kept with its fields, so no lookup and no watch are needed. With no entries
    // the namespace is not set here, and only the finish frame, which does not use it, goes out.
    for (const SessionEntry& entry : entries) {
        const wtp_server::MessageEntry& e = entry.entry;
        m_namespaceId = e.namespaceId;
        const ListedFields fields{e.timestamp, e.payloadLength, e.payloadDigest, e.signature};
        m_entries.push_back(e.subspaceId, willow_store::store_path_of(e.path), entry.capability,
                            &fields);
    }
}

DripdropStream::~DripdropStream() {
    // The watch ends first, so that no put tells this stream of an entry while it goes.
    m_watch.reset();
}

size_t DripdropStream::entries_left() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size() - m_next;
}

// Called through the watch with the form of an entry that a put replaced; keeps it under the
// entry's index when it is listed and still to be sent.
void DripdropStream::keep_displaced(const willow_store::StoredEntry& entry) {
    if (entry.namespace_id != m_namespaceId) return;
    std::lock_guard lock(m_mutex);
    try {
        // The listing may not have reached this place yet, and then find() below misses it. The
        // key lets add() keep the form in which the listing shows it.
        if (m_listing) m_displacedWhileListing.insert(place_key(entry.subspace_id, entry.path));
        // The entry being looked up for its frame is still to go out as listed.
        const size_t from = m_lookingUp != kNone ? m_lookingUp : m_next;
        const size_t at = m_entries.find(from, entry.subspace_id, entry.path);
        // The first one told is the one listed; later ones replaced that.
        if (at != m_entries.size()) m_displaced.try_emplace(at, entry);
    } catch (...) {
        // Nothing may be thrown into the put that called. The flag makes next() fail on entries it
        // looks up, rather than send one that may have changed.
        m_lostDisplaced = true;
    }
}

// True only for a get-many request that decodes and does not set the dripdrop option; a missing
// options byte counts as not set. A request that does not decode gives false.
bool answers_from_memory(base::ByteView message) {
    if (message.empty() || message[0] != wtp_server::kTagRequestGetMany) return false;
    wtp_server::WtpReader reader(message, 1);
    if (!reader.read_var_u64().ok()) return false;
    if (!wtp_server::decode_request_fields(reader).ok()) return false;
    if (reader.at_end()) return true;
    auto options = reader.read_byte();
    return options.ok() && (*options & wtp_server::kGetManyOptionDripdrop) == 0;
}

// Gives one of three answers: NotDripdrop, an error, or the stream. A get-many request whose id or
// fields do not decode is an error even though its option was not read yet; an unexpected tail
// matters only once the option is set.
DripdropRequestResult wtp_dripdrop_request(const wtp_server::WtpServerSession& session,
                                           base::ByteView message) {
    if (message.empty() || message[0] != wtp_server::kTagRequestGetMany) return NotDripdrop{};
    wtp_server::WtpReader reader(message, 1);
    auto requestId = reader.read_var_u64();
    if (!requestId.ok()) return requestId.error().to_error();
    auto query = wtp_server::decode_request_fields(reader);
    if (!query.ok()) return query.error().to_error();
    if (reader.at_end()) return NotDripdrop{};
    auto options = reader.read_byte();
    if (!options.ok() || (*options & wtp_server::kGetManyOptionDripdrop) == 0) return NotDripdrop{};
    if (!reader.at_end()) return base::Error::invalid_argument("unexpected dripdrop request tail");
    if (query->is_metadata_query()) {
        return base::Error::invalid_argument("dripdrop cannot request metadata");
    }
    if (!is_unconstrained(*query)) {
        return base::Error::invalid_argument("dripdrop requires an unconstrained range listing");
    }
    const auto receiver = session.receiver();
    if (!receiver) return base::Error::invalid_argument("setup required");
    auto capability = wtp_server::check_read_capability(
        query->capability, *receiver, query->namespaceId, &session.verifiedCapabilities);
    if (!capability.ok()) return base::Error::invalid_argument("unauthorised dripdrop");

    if (auto direct = wtp_server::list_scope_direct(session, *query, *capability)) {
        // The skip is capped at the list's size, so that erase stays inside: a skip of 25 on 10
        // entries removes all 10. The visited listing below gets its skip through ListingWindow.
        const auto skip =
            static_cast<std::ptrdiff_t>(std::min<uint64_t>(query->skipCount, direct->size()));
        direct->erase(direct->begin(), direct->begin() + skip);
        return std::make_unique<DripdropStream>(*direct, session.store(), *requestId);
    }
    // The entries are kept as the listing visits them: the whole listing is never held in its
    // message form.
    auto stream = std::make_unique<DripdropStream>(query->namespaceId, session.store(), *requestId);
    const bool listed = wtp_server::visit_entries_filtered(
        session, *query, *capability, wtp_server::ListingWindow{query->skipCount},
        [&](const willow_store::StoredEntry& stored) {
            DripdropStreamAccess::add(*stream, stored);
        });
    // Needed also after a failed listing: the stream is still returned, and then sends just the
    // finish frame.
    DripdropStreamAccess::end_listing(*stream, listed);
    return stream;
}

void DripdropStreamAccess::add(DripdropStream& s, const willow_store::StoredEntry& stored) {
    std::lock_guard lock(s.m_mutex);
    // Without a watch no put would be told, so the fields and the capability are kept as they are
    // now.
    if (!s.m_watch) {
        const DripdropStream::ListedFields fields = fields_of(stored);
        s.m_entries.push_back(stored.subspace_id, stored.path, stored.capability, &fields);
        return;
    }
    s.m_entries.push_back(stored.subspace_id, stored.path, nullptr);
    // Displaced after it was looked up (or before, when this is its successor): this is the
    // form it is listed in.
    if (!s.m_displacedWhileListing.empty() &&
        s.m_displacedWhileListing.contains(place_key(stored.subspace_id, stored.path))) {
        s.m_displaced.try_emplace(s.m_entries.size() - 1, stored);
    }
}

// Locked because puts may be calling keep_displaced meanwhile. Once the listing is over, a
// displaced entry matters only if find() meets it, so the keys are dropped and their memory freed.
void DripdropStreamAccess::end_listing(DripdropStream& s, bool listed) {
    std::lock_guard lock(s.m_mutex);
    if (!listed) {
        s.m_entries.clear();
        s.m_displaced.clear();
    }
    s.m_listing = false;
    std::unordered_set<std::string>().swap(s.m_displacedWhileListing);
}

// Makes one frame: tag, request id, kind byte and, for an entry, its encoding. m_finished,
// m_entriesSent and m_encoder are used outside the mutex, so only one thread at a time may ask for
// frames. m_next moves on before the lookup, so a call after an error does not try the same entry
// again.
DripdropFrameResult DripdropStreamAccess::next(DripdropStream& s) {
    if (s.m_finished) return DripdropEnd{};
    base::Bytes frame{wtp_server::kTagDripdropFrame};
    wtp_server::write_var_u64(frame, s.m_requestId);
    size_t at = 0;
    DripdropStream::Listed kept;
    willow::Id32 subspaceId{};
    std::optional<DripdropStream::ListedFields> fields;
    const base::Bytes* capability = nullptr;
    bool final = false;
    {
        std::lock_guard lock(s.m_mutex);
        if (s.m_next == s.m_entries.size()) {
            frame.push_back(dd::kFrameFinish);
            s.m_finished = true;
            // The listing is spent; its payload handles need not live until the stream is
            // dropped.
            s.m_entries.clear();
            s.m_displaced.clear();
            s.m_next = 0;
            return frame;
        }
        // The block behind the position is freed only now: during the previous call keep_displaced
        // could still search from an entry in it.
        s.m_entries.release_block_before(s.m_next);
        at = s.m_next++;
        kept = s.m_entries[at];
        subspaceId = s.m_entries.subspace_of(kept);
        if (const DripdropStream::ListedFields* listed = s.m_entries.fields(at)) {
            fields = *listed;
            // Stays valid after the lock is released, because the capability table is emptied only
            // by clear().
            capability = s.m_entries.capability_of(kept);
        }
        final = s.m_next == s.m_entries.size();
        // Makes keep_displaced search from this entry on, although m_next has already passed it.
        // The store is then called without the mutex, which keep_displaced takes.
        if (!fields) s.m_lookingUp = at;
    }
    // A listing of places looks the entry up: it is as listed unless a put displaced it, and
    // then the stream kept it as it was.
    std::shared_ptr<const base::Bytes> heldCapability;
    if (!fields) {
        auto current = s.m_store->lookup_entry(s.m_namespaceId, subspaceId, kept.path);
        willow_store::StoredEntry entry;
        {
            std::lock_guard lock(s.m_mutex);
            s.m_lookingUp = DripdropStream::kNone;
            if (!current.ok()) return base::Error::io_error(current.error().to_text());
            if (s.m_lostDisplaced) {
                return base::Error::internal("dripdrop could not keep a listed entry that changed");
            }
            // The kept form goes first, since the store may already hold the successor. It is
            // taken in the same locked step that resets m_lookingUp, so no put can come between
            // the two.
            if (auto displaced = s.m_displaced.find(at); displaced != s.m_displaced.end()) {
                entry = std::move(displaced->second);
                s.m_displaced.erase(displaced);
            } else if (*current) {
                entry = std::move(**current);
            } else {
                return base::Error::internal("a listed entry left the store unannounced");
            }
        }
        fields = fields_of(entry);
        // Keeps alive the bytes that `capability` and later `token` point to, until the frame is
        // encoded.
        heldCapability = std::move(entry.capability);
        capability = heldCapability.get();
    }
    // Counted before the test, so that entries kAckInterval, 2 * kAckInterval and so on ask for an
    // ack.
    ++s.m_entriesSent;
    frame.push_back(s.m_entriesSent % dd::kAckInterval == 0 ? dd::kFrameEntryAck : dd::kFrameEntry);

    auto payload = inline_payload(*s.m_store, s.m_namespaceId, subspaceId, kept.path, *fields);
    if (!payload.ok()) return std::move(payload).error();

    // The token is the capability the entry was put under. Entries the store logged before it
    // kept capabilities carry the communal write capability of their namespace instead: a token
    // the reader can decode (it checks the signature by the namespace key, not the token).
    base::Bytes fallbackToken;
    if (!capability) {
        fallbackToken = wtp_server::encode_communal_capability(s.m_namespaceId, s.m_namespaceId);
    }
    const base::ByteView token =
        capability ? base::ByteView(*capability) : base::ByteView(fallbackToken);
    // The components as strings are made now, for this entry only.
    const std::vector<std::string> components = kept.path.components();
    // The input only points to the components, token and payload, so all three have to live until
    // the encoding is done.
    DropV4EntryInput input;
    input.namespaceId = s.m_namespaceId;
    input.subspaceId = subspaceId;
    input.path = &components;
    input.timestamp = fields->timestamp;
    input.payloadLength = fields->payload_length;
    input.payloadDigest = fields->payload_digest;
    input.token = token;
    input.signature = fields->auth_token;
    if (*payload) input.payload = base::ByteView(**payload);
    input.final = final;

    base::Bytes encoded;
    try {
        encoded = encode_drop_v4_entry(s.m_encoder, input);
    } catch (const std::exception& fault) {
        return base::Error::internal(std::string("dripdrop entry encoding failed: ") +
                                     fault.what());
    }
    frame.insert(frame.end(), encoded.begin(), encoded.end());
    // The limit covers the whole frame, tag and request id included; a frame of exactly
    // kMaxFrameBytes passes.
    if (frame.size() > dd::kMaxFrameBytes) {
        return base::Error::out_of_range("dripdrop entry exceeds frame limit");
    }
    return frame;
}

DripdropFrameResult wtp_dripdrop_stream(DripdropStream& stream) {
    return DripdropStreamAccess::next(stream);
}

bool DripdropFrameHeader::ack_requested() const { return (flags & dd::kFrameAckRequested) != 0; }

// Reads the start of a frame as next() writes it: tag, request id, kind byte. The tag is skipped
// and not checked, and what follows the kind byte is not looked at.
std::optional<DripdropFrameHeader> read_dripdrop_frame_header(base::ByteView frame) {
    if (frame.empty()) return std::nullopt;
    wtp_server::WtpReader reader(frame, 1);
    auto id = reader.read_var_u64();
    if (!id.ok()) return std::nullopt;
    auto flags = reader.read_byte();
    if (!flags.ok()) return std::nullopt;
    return DripdropFrameHeader{*id, *flags};
}

// The ack must be the tag and this stream's request id and nothing more: another id, or one byte
// behind it, gives false.
bool is_dripdrop_ack(base::ByteView message, uint64_t requestId) {
    if (message.empty() || message[0] != wtp_server::kTagDripdropAck) return false;
    wtp_server::WtpReader reader(message, 1);
    auto id = reader.read_var_u64();
    return id.ok() && *id == requestId && reader.at_end();
}

}  // namespace tambrel::lan_server
