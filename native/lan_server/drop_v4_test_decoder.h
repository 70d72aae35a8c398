/*
 * Rebuilds the entries of one dripdrop answer from its frames and refuses the first thing that
 * does not fit. A frame enters at add_dripdrop_frame, which checks its head, passes the rest to
 * DropV4TestDecoder, checks the signature of the decoded entry and appends it to the
 * DecodedDripdrop. The decoder parses through a DropV4TestReader, a bounds-checked cursor over one
 * record. Entries are coded against the one before, so an answer needs one decoder and one
 * DecodedDripdrop of its own, fed in frame order.
 */
#pragma once

// The reader's half of the drop v4 entry format and of dripdrop frames, for the tests (not part
// of the library's interface): written from the reader's layout, independent of the encoder,
// so that every entry the server writes is checked the way a client reads it (payload slices
// verified against the digest, the capability decoded, the signature checked).

#include <optional>
#include <string>
#include <vector>

#include "bab/stream_walk.h"
#include "bab/verifiable_stream.h"
#include "base/bytes.h"
#include "base/result.h"
#include "willow/byte_reader.h"
#include "willow/ed25519_strict.h"
#include "willow/mc_capability.h"
#include "willow/willow_types.h"
#include "wtp_server/wtp_messages.h"
#include "wtp_server/wtp_reader.h"

namespace tambrel::lan_server::testing {

// One entry with its inherited parts filled in: the ids and path are complete, whether or not the
// record spelled them out. The token stays in its encoded form, and payload is set only when the
// record carried a slice.
struct DecodedDropEntry {
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};
    std::vector<std::string> path;
    uint64_t timestamp = 0;
    uint64_t payloadLength = 0;
    willow::Id32 payloadDigest{};
    base::Bytes token;
    willow::Signature64 signature{};
    std::optional<base::Bytes> payload;
    uint8_t flags = 0;
    bool final = false;
};

// Keeps m_pos at or below the record's size as long as skip() is given no more than rest() holds.
// It holds a view, so the record's bytes must outlive it.
class DropV4TestReader {
public:
    explicit DropV4TestReader(base::ByteView record) : m_data(record) {}

    std::optional<uint8_t> byte() {
        if (m_pos >= m_data.size()) return std::nullopt;
        return m_data[m_pos++];
    }
    // Subtracting the position from the size cannot wrap, whereas adding a huge decoded n to the
    // position could. On failure the position stays put.
    std::optional<base::ByteView> take(size_t n) {
        if (m_data.size() - m_pos < n) return std::nullopt;
        auto out = m_data.subspan(m_pos, n);
        m_pos += n;
        return out;
    }
    // Resolves a tag of the given width into its number, reading a big-endian body if the tag
    // announces one. With width 8 the capacity is 252: tag 200 is the value 200, while tag 253
    // takes 1 << 1 = 2 bytes, so 01 00 gives 256. With width 2 the capacity is 0, so a body always
    // follows.
    std::optional<uint64_t> body(uint8_t tag, int width) {
        const uint64_t capacity = (uint64_t{1} << width) - 4;
        if (tag < capacity) return tag;
        const size_t n = size_t{1} << (tag - capacity);
        auto bytes = take(n);
        if (!bytes) return std::nullopt;
        uint64_t v = 0;
        for (uint8_t b : *bytes) v = (v << 8) | b;
        return v;
    }
    std::optional<uint64_t> compact8() {
        auto tag = byte();
        if (!tag) return std::nullopt;
        return body(*tag, 8);
    }
    [[nodiscard]] size_t position() const { return m_pos; }
    [[nodiscard]] base::ByteView rest() const { return m_data.subspan(m_pos); }
    // Unchecked, unlike take(): n must not exceed what rest() holds.
    void skip(size_t n) { m_pos += n; }
    [[nodiscard]] bool at_end() const { return m_pos == m_data.size(); }

private:
    base::ByteView m_data;
    size_t m_pos = 0;
};

// The state a reader carries from one record of a dripdrop answer to the next.
class DropV4TestDecoder {
public:
    base::Result<DecodedDropEntry> decode(base::ByteView record) {
        if (m_finalSeen) return base::Error::corruption("entry after final dripdrop entry");
        DropV4TestReader r(record);
        DecodedDropEntry e;
        auto flags = r.byte();
        if (!flags) return fail("flags");
        e.flags = *flags;
        if (*flags & 0x80) return fail("marker bit set (0x80)");
        e.final = (*flags & 0x40) != 0;
        // The ids of the previous entry stand unless the flags announce new ones.
        e.namespaceId = m_namespace;
        e.subspaceId = m_subspace;
        if (*flags & 0x20) {
            auto id = r.take(32);
            if (!id) return fail("namespace");
            std::copy(id->begin(), id->end(), e.namespaceId.begin());
        }
        if (*flags & 0x10) {
            auto id = r.take(32);
            if (!id) return fail("subspace");
            std::copy(id->begin(), id->end(), e.subspaceId.begin());
        }
        auto shared = r.compact8();
        if (!shared) return fail("shared prefix");
        e.path.assign(m_path.begin(),
                      m_path.begin() +
                          static_cast<std::ptrdiff_t>(std::min<uint64_t>(*shared, m_path.size())));
        auto header = r.byte();
        if (!header) return fail("suffix header");
        // The two bodies follow the header in this order, length before count, so these calls
        // cannot be swapped. Header 0x72 needs neither: 7 bytes in 2 components.
        auto total = r.body(static_cast<uint8_t>(*header >> 4), 4);
        auto count = r.body(static_cast<uint8_t>(*header & 0x0F), 4);
        if (!total || !count) return fail("suffix numbers");
        uint64_t used = 0;
        for (uint64_t i = 0; i < *count; ++i) {
            uint64_t length = 0;
            if (i + 1 < *count) {
                auto l = r.compact8();
                if (!l) return fail("component length");
                length = *l;
            } else {
                // The last component has no length of its own and takes what the others left: with
                // a total of 7 and a first component of 3, it gets 4. The check keeps the
                // subtraction from wrapping.
                if (*total < used) return fail("suffix total");
                length = *total - used;
            }
            auto bytes = r.take(length);
            if (!bytes) return fail("component");
            e.path.emplace_back(bytes->begin(), bytes->end());
            used += length;
        }
        // Matters when the count is 0: the loop never ran, so the total must be 0 too.
        if (used != *total) return fail("suffix total");
        // Flags 0x0B give tag 2 here, a timestamp of 4 bytes.
        auto ts = r.body(static_cast<uint8_t>((*flags >> 2) & 0x03), 2);
        if (!ts) return fail("timestamp");
        e.timestamp = *ts;
        auto length = r.compact8();
        if (!length) return fail("payload length");
        e.payloadLength = *length;
        auto digest = r.take(32);
        if (!digest) return fail("digest");
        std::copy(digest->begin(), digest->end(), e.payloadDigest.begin());
        auto kind = r.byte();
        if (!kind || *kind != 0) return fail("token kind");
        auto tokenLength = r.compact8();
        if (!tokenLength) return fail("token length");
        auto token = r.take(*tokenLength);
        if (!token) return fail("token");
        e.token.assign(token->begin(), token->end());
        // Decoded only to prove that the token parses; the result is dropped.
        willow::ByteReader capabilityReader(*token);
        if (!willow::readCapability(capabilityReader).ok()) return fail("capability");
        auto signature = r.take(64);
        if (!signature) return fail("signature");
        std::copy(signature->begin(), signature->end(), e.signature.begin());

        const uint8_t form = *flags & 0x03;
        if (form == 3) {
            auto k = r.byte();
            if (!k || *k != 0) return fail("slice grouping");
            auto start = r.compact8();
            auto chunks = r.compact8();
            if (!start || !chunks) return fail("slice header");
            auto stream =
                bab::VerifiableStream::create(e.payloadDigest, e.payloadLength, *start, *chunks);
            if (!stream.ok()) return fail(stream.error().text);
            // The stream is fed all that remains of the record and reports how much it used. A
            // slice cut short leaves it incomplete and is refused.
            auto fed = stream->feed(r.rest(), bab::kAllLabels);
            if (!fed.ok() || !fed->complete) return fail("bab slice does not verify");
            // Moves past the slice so that the check for trailing bytes covers this form as well.
            r.skip(fed->bytes_read);
            auto bytes = stream->read_verified(e.payloadLength);
            if (!bytes.ok()) return fail(bytes.error().text);
            e.payload = std::move(bytes).value();
        } else if (form != 0) {
            return fail("payload form");
        }
        if (!r.at_end()) return fail("trailing dripdrop entry bytes");

        // Carried over only once the whole record has passed, so a refused record leaves the state
        // of the last good entry.
        m_namespace = e.namespaceId;
        m_subspace = e.subspaceId;
        m_path = e.path;
        m_finalSeen = e.final;
        return e;
    }

    [[nodiscard]] bool final_seen() const { return m_finalSeen; }

private:
    static base::Error fail(const std::string& what) {
        return base::Error::corruption("Drop v4 entry: " + what);
    }

    willow::Id32 m_namespace{};
    willow::Id32 m_subspace{};
    std::vector<std::string> m_path;
    bool m_finalSeen = false;
};

// The bytes an entry's namespace key signs: namespace, subspace, path (VarU64), timestamp,
// payload length (8 bytes little-endian each), digest.
inline bool dripdrop_signature_valid(const DecodedDropEntry& e) {
    // The namespace id doubles as the public key. A path that WillowPath does not accept counts as
    // an invalid signature.
    auto path = willow::WillowPath::create(e.path);
    if (!path.ok()) return false;
    const base::Bytes message = wtp_server::encode_signed_entry(
        e.namespaceId, e.subspaceId, *path, e.timestamp, e.payloadLength, e.payloadDigest);
    return willow::verify_ed25519_strict(e.namespaceId, message, e.signature);
}

// One decoded dripdrop answer: every entry frame in order, whether the finishing frame came,
// and the frames that asked for an acknowledgement (their 1-based entry positions).
struct DecodedDripdrop {
    std::vector<DecodedDropEntry> entries;
    std::vector<size_t> ackPositions;
    bool finished = false;
};

// Adds one frame; an error for anything a client refuses.
inline base::Status add_dripdrop_frame(DecodedDripdrop& out, DropV4TestDecoder& decoder,
                                       base::ByteView frame, uint64_t requestId) {
    if (frame.size() > 131072) return base::Error::corruption("oversized dripdrop frame");
    wtp_server::WtpReader reader(frame, 1);
    auto id = reader.read_var_u64();
    if (frame.empty() || frame[0] != 22 || !id.ok() || *id != requestId) {
        return base::Error::corruption("wrong dripdrop response identity");
    }
    auto flags = reader.read_byte();
    if (!flags.ok()) return base::Error::corruption("invalid dripdrop flags");
    // The finishing frame carries nothing after its flags and comes once. An answer without
    // entries may finish directly; otherwise the last entry must have been marked final.
    if (*flags == 1) {
        if (!reader.at_end() || out.finished)
            return base::Error::corruption("invalid dripdrop finish");
        if (!out.entries.empty() && !decoder.final_seen()) {
            return base::Error::corruption("dripdrop ended before its final entry");
        }
        out.finished = true;
        return base::ok_status();
    }
    if ((*flags != 2 && *flags != 6) || out.finished) {
        return base::Error::corruption("invalid dripdrop flags");
    }
    auto entry = decoder.decode(frame.subspan(reader.position()));
    if (!entry.ok()) return entry.error();
    // Checked after decoding because the signature covers the full ids and path, which the record
    // may only give relative to the previous entry.
    if (!dripdrop_signature_valid(*entry)) {
        return base::Error::corruption("invalid dripdrop entry signature");
    }
    out.entries.push_back(std::move(entry).value());
    // Taken after the push, so the size is the 1-based position: the third entry records 3.
    if (*flags == 6) out.ackPositions.push_back(out.entries.size());
    return base::ok_status();
}

}  // namespace tambrel::lan_server::testing
