/*
 * Turns request structs into message bytes and response bytes back into structs. The encoders
 * append to one growing buffer, so the order of their statements is the wire layout: a tag byte
 * first, then the fields, with kind and flag bytes announcing what follows. The response decoders
 * wrap the message in a WtpReader, check the tag, read the fields in the same strict order and
 * refuse bytes left over at the end. A failed read ends the decoding with its error.
 */
#pragma once

// The client's half of the messages, for the tests and the fuzz target (not part of the
// library's interface): request encoders and response decoders written from the same layouts
// as the server's decoders and encoders, so that every message can be checked both ways.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "willow/ranges.h"
#include "wtp_server/wtp_format.h"
#include "wtp_server/wtp_messages.h"
#include "wtp_server/wtp_reader.h"

namespace tambrel::wtp_server::testing {

namespace detail {

// Merges several lambdas into one callable, so that std::visit picks the one whose parameter
// matches the alternative held. An alternative without a lambda is a compile error, which catches
// a range kind added later.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lambda types cannot be written out, so this guide deduces them from the braced arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace detail

// A kind byte, then only fixed-size ids, so the kind alone tells a reader the length: 1 byte for
// 0, 33 for 1 and 65 for 2.
inline void encode_subspace_range(base::Bytes& out, const willow::SubspaceRange& range) {
    std::visit(detail::Overloaded{
                   [&](const willow::SubspaceRangeAny&) { out.push_back(0); },
                   [&](const willow::SubspaceRangeExact& exact) {
                       out.push_back(1);
                       write_array(out, exact.id);
                   },
                   [&](const willow::SubspaceRangeBounded& bounded) {
                       out.push_back(2);
                       write_array(out, bounded.start);
                       write_array(out, bounded.end);
                   },
               },
               range);
}

// Nothing is written between start and end, so the form with two paths relies on encode_path
// output showing where a path stops.
inline void encode_path_range(base::Bytes& out, const willow::PathRange& range) {
    std::visit(detail::Overloaded{
                   [&](const willow::PathRangeAll&) { out.push_back(0); },
                   [&](const willow::PathRangePrefix& prefix) {
                       out.push_back(1);
                       encode_path(out, prefix.prefix);
                   },
                   [&](const willow::PathRangeBetween& between) {
                       out.push_back(2);
                       encode_path(out, between.start);
                       encode_path(out, between.end);
                   },
               },
               range);
}

// The bounds are written as given, without checking their order, so a test can also send an
// inverted range.
inline void encode_time_range(base::Bytes& out, const TimeRange& range) {
    std::visit(detail::Overloaded{
                   [&](const TimeRangeAll&) { out.push_back(0); },
                   [&](const TimeRangeFrom& from) {
                       out.push_back(1);
                       write_var_u64(out, from.start);
                   },
                   [&](const TimeRangeBetween& between) {
                       out.push_back(2);
                       write_var_u64(out, between.start);
                       write_var_u64(out, between.end);
                   },
               },
               range);
}

// The flags byte stands after the capability and announces value32 directly behind it and
// skipCount at the very end. The conditions that set those two bits must match the ones that write
// the fields, or a reader loses its place.
inline void encode_query(base::Bytes& out, const GetManyQuery& query) {
    write_array(out, query.namespaceId);
    out.push_back(static_cast<uint8_t>(query.kind));
    encode_subspace_range(out, query.range.subspace);
    encode_path_range(out, query.range.path);
    encode_time_range(out, query.range.time);
    // Only this kind carries the pair, and the kind byte written earlier tells the reader so. A
    // missing pair goes out as two zeros to keep the layout, which makes it look the same as an
    // explicit 0, 0.
    if (query.kind == GetManyQueryType::RangeWithValues) {
        const auto values = query.kindValues.value_or(std::pair<uint64_t, uint64_t>{0, 0});
        write_var_u64(out, values.first);
        write_var_u64(out, values.second);
    }
    write_length_prefixed_bytes(out, query.capability);
    uint8_t flags = 0;
    if (query.fingerprint) flags |= kQueryFlagFingerprint;
    if (query.count) flags |= kQueryFlagCount;
    if (query.totalSize) flags |= kQueryFlagTotalSize;
    if (query.value32) flags |= kQueryFlagValue32;
    if (query.switch4) flags |= kQueryFlagSwitch4;
    if (query.switch5) flags |= kQueryFlagSwitch5;
    if (query.switch6) flags |= kQueryFlagSwitch6;
    // A skip count of 0 is expressed by leaving out both the bit and the field, so an explicit
    // zero cannot be produced here.
    if (query.skipCount != 0) flags |= kQueryFlagSkipCount;
    out.push_back(flags);
    // Besides skipCount, value32 is the only flag with bytes behind it; the other six are complete
    // as bits.
    if (query.value32) write_array(out, *query.value32);
    write_var_u64(out, query.countLimit);
    write_var_u64(out, query.byteLimit);
    out.push_back(static_cast<uint8_t>(query.ordering));
    if (query.skipCount != 0) write_var_u64(out, query.skipCount);
}

// The flags byte is rebuilt from the optional fields; bits 4 to 7 of `flags` are kept.
inline base::Bytes encode_request_get(const RequestGet& request) {
    base::Bytes out{kTagRequestGet};
    write_var_u64(out, request.requestId);
    write_array(out, request.namespaceId);
    write_array(out, request.subspaceId);
    encode_path(out, request.path);
    write_length_prefixed_bytes(out, request.capability);
    // Clearing the low four bits first removes stale ones: flags of 0xF5 with no optional field
    // set go out as 0xF0.
    uint8_t flags = request.flags & 0xF0;
    if (request.expectedDigest) flags |= kGetFlagExpectedDigest;
    if (request.skipEntry) flags |= kGetFlagSkipEntry;
    if (request.minimumTimestamp) flags |= kGetFlagMinimumTimestamp;
    if (request.sliceOptions) flags |= kGetFlagSliceOptions;
    out.push_back(flags);
    // The optional fields are not kept together. Digest and timestamp precede the offset and
    // limit, which are written in every request, and the slice options follow them.
    if (request.expectedDigest) write_array(out, *request.expectedDigest);
    if (request.minimumTimestamp) write_var_u64(out, *request.minimumTimestamp);
    write_var_u64(out, request.payloadOffset);
    write_var_u64(out, request.payloadLimit);
    if (request.sliceOptions) write_array(out, *request.sliceOptions);
    return out;
}

inline base::Bytes encode_request_get_many(const RequestGetMany& request) {
    base::Bytes out{kTagRequestGetMany};
    write_var_u64(out, request.requestId);
    encode_query(out, request.query);
    // Nothing earlier in the message announces this byte; it shows only as a byte left after the
    // query.
    if (request.options) out.push_back(*request.options);
    return out;
}

// The signature and capability are written as given and not checked against the entry, so a test
// can send a request that does not verify.
inline base::Bytes encode_request_put(const RequestPut& request) {
    base::Bytes out{kTagRequestPut};
    write_var_u64(out, request.requestId);
    // Taken from encode_signed_entry instead of being written field by field, so the entry's bytes
    // in the message cannot drift from that function's encoding.
    base::Bytes signedPart =
        encode_signed_entry(request.namespaceId, request.subspaceId, request.path,
                            request.timestamp, request.payloadLength, request.payloadDigest);
    out.insert(out.end(), signedPart.begin(), signedPart.end());
    write_array(out, request.signature);
    write_length_prefixed_bytes(out, request.capability);
    out.push_back(static_cast<uint8_t>(request.payloadType));
    // For other payload types the message ends at the type byte, and chunkOffset and chunk are
    // ignored even when set.
    if (request.payloadType == PutPayloadType::Chunk) {
        write_var_u64(out, request.chunkOffset);
        write_length_prefixed_bytes(out, request.chunk);
    }
    return out;
}

// One tag byte, 32 of key and 64 of signature make 97 bytes with no length fields. The two
// arguments are not checked against each other, so a key can be paired with another key's
// signature.
inline base::Bytes encode_challenge_response(const Id32& receiver, const Signature64& signature) {
    base::Bytes out{kTagChallengeResponse};
    write_array(out, receiver);
    write_array(out, signature);
    return out;
}

// Reads from the reader's current position and leaves it just behind the entry, so that callers
// can go on with the fields that follow. Timestamp and payload length are fixed eight-byte
// little-endian values here, unlike the variable-length integers around an entry.
inline CodecResult<MessageEntry> decode_message_entry(WtpReader& reader) {
    MessageEntry entry;
    TAMBREL_WTP_TRY(ns, reader.read_id32());
    TAMBREL_WTP_TRY(ss, reader.read_id32());
    TAMBREL_WTP_TRY(path, reader.decode_path());
    TAMBREL_WTP_TRY(timestamp, reader.read_u64_le());
    TAMBREL_WTP_TRY(length, reader.read_u64_le());
    TAMBREL_WTP_TRY(digest, reader.read_id32());
    TAMBREL_WTP_TRY(signature, reader.read_signature());
    entry.namespaceId = ns;
    entry.subspaceId = ss;
    entry.path = std::move(path);
    entry.timestamp = timestamp;
    entry.payloadLength = length;
    entry.payloadDigest = digest;
    entry.signature = signature;
    return entry;
}

// For a status other than Yay nothing after the status is read, so payloadStatus keeps its default
// and the optionals stay empty.
struct DecodedResponseGet {
    uint64_t requestId = 0;
    WtpResponseGetStatus status = WtpResponseGetStatus::Nope;
    std::optional<MessageEntry> entry;
    WtpResponseGetPayloadStatus payloadStatus = WtpResponseGetPayloadStatus::Nope;
    // Filled together with payload, from the integer that stands before the payload bytes.
    std::optional<uint64_t> payloadValue;
    std::optional<base::Bytes> payload;
};

// Fails with Invalid "ResponseGet" when bytes follow the message's end.
inline CodecResult<DecodedResponseGet> decode_response_get(base::ByteView message) {
    WtpReader reader(message, 0);
    TAMBREL_WTP_TRY(tag, reader.read_byte());
    if (tag != kTagResponseGet) return CodecError::unexpected_message_tag(tag);
    DecodedResponseGet out;
    TAMBREL_WTP_TRY(id, reader.read_var_u64());
    TAMBREL_WTP_TRY(status, reader.read_byte());
    out.requestId = id;
    // An unknown status byte passes through the cast. Since only Yay has a body, anything behind
    // another status is then reported as trailing bytes.
    out.status = static_cast<WtpResponseGetStatus>(status);
    if (out.status == WtpResponseGetStatus::Yay) {
        TAMBREL_WTP_TRY(content, reader.read_byte());
        if (content & kGetContentEntry) {
            TAMBREL_WTP_TRY(entry, decode_message_entry(reader));
            out.entry = std::move(entry);
        }
        // Stands between the two optional blocks and is read whichever content bits are set, even
        // when neither is.
        TAMBREL_WTP_TRY(payloadStatus, reader.read_byte());
        out.payloadStatus = static_cast<WtpResponseGetPayloadStatus>(payloadStatus);
        if (content & kGetContentPayload) {
            TAMBREL_WTP_TRY(value, reader.read_var_u64());
            TAMBREL_WTP_TRY(bytes, reader.decode_length_prefixed_bytes());
            // The payload block is closed by a byte that must be 0, so a wrong payload length
            // tends to show up here.
            TAMBREL_WTP_TRY(closing, reader.read_byte());
            if (closing != 0) return CodecError::invalid("ResponseGet", "closing byte");
            out.payloadValue = value;
            out.payload = std::move(bytes);
        }
    }
    if (!reader.at_end()) return CodecError::invalid("ResponseGet", "trailing bytes");
    return out;
}

// The status decides what is filled: YayEntries gives entries and possibly payloads, YayMetadata
// gives summaryFlags and summary, and any other status gives neither.
struct DecodedResponseGetMany {
    uint64_t requestId = 0;
    WtpResponseGetManyStatus status = WtpResponseGetManyStatus::Nope;
    std::vector<ListedEntry> entries;
    // One slot per entry when an inline payload block follows.
    std::optional<std::vector<std::optional<base::Bytes>>> payloads;
    // Kept as received, so a test can compare the whole byte and not just the bits decoded here.
    std::optional<uint8_t> summaryFlags;
    GetManySummary summary;
};

inline CodecResult<DecodedResponseGetMany> decode_response_get_many(base::ByteView message) {
    WtpReader reader(message, 0);
    TAMBREL_WTP_TRY(tag, reader.read_byte());
    if (tag != kTagResponseGetMany) return CodecError::unexpected_message_tag(tag);
    DecodedResponseGetMany out;
    TAMBREL_WTP_TRY(id, reader.read_var_u64());
    TAMBREL_WTP_TRY(status, reader.read_byte());
    out.requestId = id;
    out.status = static_cast<WtpResponseGetManyStatus>(status);
    if (out.status == WtpResponseGetManyStatus::YayEntries) {
        TAMBREL_WTP_TRY(n, reader.read_var_u64());
        // The vector grows as entries arrive and nothing is reserved from n, so a count larger
        // than the message holds ends in a read error and not in a huge allocation.
        for (uint64_t i = 0; i < n; ++i) {
            TAMBREL_WTP_TRY(entry, decode_message_entry(reader));
            TAMBREL_WTP_TRY(trailing, reader.read_var_u64());
            out.entries.push_back(ListedEntry{std::move(entry), trailing});
        }
        // No flag announces the payload block; bytes left after the entries mean that it is there.
        // With n = 0 it is the marker alone, and payloads is then present but empty.
        if (!reader.at_end()) {
            TAMBREL_WTP_TRY(marker, reader.read_byte());
            if (marker != 1) return CodecError::invalid("ResponseGetMany", "payload marker");
            std::vector<std::optional<base::Bytes>> payloads;
            // Slot i belongs to entry i. An absent payload still takes a slot, as nullopt, to keep
            // the two vectors aligned, and differs from a present payload of zero length.
            for (uint64_t i = 0; i < n; ++i) {
                TAMBREL_WTP_TRY(present, reader.read_byte());
                if (present == 1) {
                    TAMBREL_WTP_TRY(bytes, reader.decode_length_prefixed_bytes());
                    payloads.emplace_back(std::move(bytes));
                } else if (present == 0) {
                    payloads.emplace_back(std::nullopt);
                } else {
                    return CodecError::invalid("ResponseGetMany", "payload slot");
                }
            }
            out.payloads = std::move(payloads);
        }
    } else if (out.status == WtpResponseGetManyStatus::YayMetadata) {
        TAMBREL_WTP_TRY(flags, reader.read_byte());
        out.summaryFlags = flags;
        // The fields follow in this fixed order with no gaps for missing ones: if only the count
        // and total size bits are set, the first integer is the count.
        if (flags & kSummaryFingerprint) {
            TAMBREL_WTP_TRY(fingerprint, reader.read_id32());
            out.summary.fingerprint = fingerprint;
        }
        if (flags & kSummaryCount) {
            TAMBREL_WTP_TRY(count, reader.read_var_u64());
            out.summary.count = count;
        }
        if (flags & kSummaryTotalSize) {
            TAMBREL_WTP_TRY(total, reader.read_var_u64());
            out.summary.totalSize = total;
        }
    }
    if (!reader.at_end()) return CodecError::invalid("ResponseGetMany", "trailing bytes");
    return out;
}

struct DecodedResponsePut {
    uint64_t requestId = 0;
    WtpResponsePutStatus status = WtpResponsePutStatus::Nope;
};

// The status is the last byte whatever its value, so the message is just tag, request id and
// status.
inline CodecResult<DecodedResponsePut> decode_response_put(base::ByteView message) {
    WtpReader reader(message, 0);
    TAMBREL_WTP_TRY(tag, reader.read_byte());
    if (tag != kTagResponsePut) return CodecError::unexpected_message_tag(tag);
    TAMBREL_WTP_TRY(id, reader.read_var_u64());
    TAMBREL_WTP_TRY(status, reader.read_byte());
    if (!reader.at_end()) return CodecError::invalid("ResponsePut", "trailing bytes");
    return DecodedResponsePut{id, static_cast<WtpResponsePutStatus>(status)};
}

}  // namespace tambrel::wtp_server::testing
