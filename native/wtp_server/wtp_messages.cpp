/*
 * Turns request bytes into structs and response values into bytes, and tests listed entries
 * against a query's range. The decoders read through one `WtpReader` strictly in wire order, so
 * the order of their statements is the format itself; a flags byte read earlier decides which
 * later fields are present at all. The encoders append to one buffer in the same spirit, starting
 * from a shared response head. Functions keep no state between calls, and signatures and
 * capabilities are only carried here, not judged.
 */
#include "wtp_server/wtp_messages.h"

#include <string>
#include <utility>

namespace tambrel::wtp_server {

namespace {

// Merges several lambdas into one callable for std::visit. The using-declaration puts every base's
// operator() into one overload set; without it the call would be ambiguous between the bases. A
// variant alternative that no lambda accepts fails to compile, so a new kind of range cannot be
// forgotten silently.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces the lambda types from the braces, since a lambda's type has no name to write out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

constexpr std::string_view kConflictingGetFlags =
    "RequestGet: skipEntry and minimumTimestamp cannot both be set";

// The text of an enumerator whose wire values run from 0 without gaps: names[value].
template <typename Enum, size_t N>
std::string_view name_of(Enum value, const std::string_view (&names)[N], std::string_view unknown) {
    // An index past the table gives `unknown` instead of a read beyond it: with ten names, 9 is
    // the last one named and 10 is already unknown.
    const auto index = static_cast<size_t>(value);
    return index < N ? names[index] : unknown;
}

// The three kinds every range of a listing query comes in: a kind byte, then 0: everything;
// 1: one bound (`readBound`), from which the range starts; 2: two bounds, start and end. Any
// other kind is InvalidTag with `what`.
template <typename Range, typename ReadBound, typename MakeAll, typename MakeFrom,
          typename MakeBetween>
CodecResult<Range> decode_range_kind(WtpReader& reader, const char* what, ReadBound readBound,
                                     MakeAll all, MakeFrom from, MakeBetween between) {
    // The bounds are taken as sent, without comparing start and end. A time range whose start lies
    // after its end therefore decodes, and matches no entry in range_includes_entry.
    TAMBREL_WTP_TRY(kind, reader.read_byte());
    switch (kind) {
        case 0:
            return Range{all()};
        // The braces give `start` its own scope: the next case declares the same name, and a jump
        // to a later label may not cross its initialization.
        case 1: {
            TAMBREL_WTP_TRY(start, readBound(reader));
            return Range{from(std::move(start))};
        }
        case 2: {
            TAMBREL_WTP_TRY(start, readBound(reader));
            // Both bounds are read in statements of their own because the evaluation order of
            // function arguments is unspecified; reading them inside the `between` call could swap
            // start and end.
            TAMBREL_WTP_TRY(end, readBound(reader));
            return Range{between(std::move(start), std::move(end))};
        }
        default:
            return CodecError::invalid_tag(what, kind);
    }
}

// The fields RequestGet and RequestPut open with: request id, namespace id, subspace id, path.
template <typename Request>
Outcome<void, CodecError> decode_entry_request_opening(WtpReader& reader, Request& request) {
    // The reader must already stand behind the tag. The fields are filled in place, so after an
    // error the request is partly written, and the callers drop it.
    TAMBREL_WTP_ASSIGN(request.requestId, reader.read_var_u64());
    TAMBREL_WTP_ASSIGN(request.namespaceId, reader.read_id32());
    TAMBREL_WTP_ASSIGN(request.subspaceId, reader.read_id32());
    TAMBREL_WTP_ASSIGN(request.path, reader.decode_path());
    return {};
}

// Tag, request id and status: how every response begins.
template <typename Status>
base::Bytes response_head(uint8_t tag, uint64_t requestId, Status status) {
    // The enumerator's own value becomes the status byte, so renumbering a status changes the wire
    // format.
    base::Bytes out;
    out.push_back(tag);
    write_var_u64(out, requestId);
    out.push_back(static_cast<uint8_t>(status));
    return out;
}

// The six fields of an entry that its signature covers, in their wire order.
void write_entry_fields(base::Bytes& out, const Id32& namespaceId, const Id32& subspaceId,
                        const WillowPath& path, uint64_t timestamp, uint64_t payloadLength,
                        const Id32& payloadDigest) {
    // encode_signed_entry and encode_message_entry both come through here, so the bytes sent ahead
    // of a signature are the ones it covers. Timestamp and length are fixed 8-byte little-endian
    // values, matching read_u64_le in decode_request_put, not the variable-length integers used
    // elsewhere.
    write_array(out, namespaceId);
    write_array(out, subspaceId);
    encode_path(out, path);
    write_u64_le(out, timestamp);
    write_u64_le(out, payloadLength);
    write_array(out, payloadDigest);
}

}  // namespace

// The position in the table is the wire value, so a name inserted in the middle would shift the
// text of every status after it.
std::string_view to_text(WtpResponseGetStatus status) {
    static constexpr std::string_view kNames[] = {
        "WtpResponseGetStatus.nope",
        "WtpResponseGetStatus.tooAnnoying",
        "WtpResponseGetStatus.yay",
        "WtpResponseGetStatus.notProcessed",
        "WtpResponseGetStatus.unauthorized",
        "WtpResponseGetStatus.notFound",
        "WtpResponseGetStatus.tooOld",
        "WtpResponseGetStatus.tooOldPleaseHelp",
        "WtpResponseGetStatus.unexpectedPayloadDigest",
        "WtpResponseGetStatus.unexpectedTimestamp",
    };
    return name_of(status, kNames, "WtpResponseGetStatus.unknown");
}

// Here 1 is yay, while WtpResponseGetStatus has yay at 2. A successful get response carries both
// status bytes, and they must not be mixed up.
std::string_view to_text(WtpResponseGetPayloadStatus status) {
    static constexpr std::string_view kNames[] = {
        "WtpResponseGetPayloadStatus.nope",
        "WtpResponseGetPayloadStatus.yay",
        "WtpResponseGetPayloadStatus.notProcessed",
        "WtpResponseGetPayloadStatus.noRawSlices",
        "WtpResponseGetPayloadStatus.noAuthenticatedSlices",
        "WtpResponseGetPayloadStatus.noFancyK",
    };
    return name_of(status, kNames, "WtpResponseGetPayloadStatus.unknown");
}

// Of the three yay statuses, encode_getmany_response writes a body for yayEntries and yayMetadata;
// yayMatch is complete with the response head.
std::string_view to_text(WtpResponseGetManyStatus status) {
    static constexpr std::string_view kNames[] = {
        "WtpResponseGetManyStatus.nope",         "WtpResponseGetManyStatus.notProcessed",
        "WtpResponseGetManyStatus.unauthorized", "WtpResponseGetManyStatus.yayEntries",
        "WtpResponseGetManyStatus.yayMetadata",  "WtpResponseGetManyStatus.yayMatch",
    };
    return name_of(status, kNames, "WtpResponseGetManyStatus.unknown");
}

std::string_view to_text(WtpResponsePutStatus status) {
    static constexpr std::string_view kNames[] = {
        "WtpResponsePutStatus.nope",         "WtpResponsePutStatus.tooAnnoying",
        "WtpResponsePutStatus.yay",          "WtpResponsePutStatus.notProcessed",
        "WtpResponsePutStatus.unauthorized", "WtpResponsePutStatus.invalidAuthorization",
        "WtpResponsePutStatus.pruned",
    };
    return name_of(status, kNames, "WtpResponsePutStatus.unknown");
}

// A single bound becomes SubspaceRangeExact: it names one subspace and is not the open start of a
// range.
CodecResult<willow::SubspaceRange> decode_subspace_range(WtpReader& reader) {
    return decode_range_kind<willow::SubspaceRange>(
        reader, "SubspaceRange", [](WtpReader& r) { return r.read_id32(); },
        [] { return willow::SubspaceRangeAny{}; },
        [](Id32 id) { return willow::SubspaceRangeExact{id}; },
        [](Id32 start, Id32 end) {
            return willow::SubspaceRangeBounded{start, end};
        });
}

// A single bound becomes a prefix here, not a starting point. Paths are moved along because they
// own their components.
CodecResult<willow::PathRange> decode_path_range(WtpReader& reader) {
    return decode_range_kind<willow::PathRange>(
        reader, "PathRange", [](WtpReader& r) { return r.decode_path(); },
        [] { return willow::PathRangeAll{}; },
        [](WillowPath prefix) { return willow::PathRangePrefix{std::move(prefix)}; },
        [](WillowPath start, WillowPath end) {
            return willow::PathRangeBetween{std::move(start), std::move(end)};
        });
}

// One bound is an inclusive start with no end; two bounds are half-open. The bytes 2, 5, 9 decode
// to TimeRangeBetween{5, 9}, which holds the timestamps 5 to 8.
CodecResult<TimeRange> decode_time_range(WtpReader& reader) {
    return decode_range_kind<TimeRange>(
        reader, "TimeRange", [](WtpReader& r) { return r.read_var_u64(); },
        [] { return TimeRangeAll{}; }, [](uint64_t start) { return TimeRangeFrom{start}; },
        [](uint64_t start, uint64_t end) {
            return TimeRangeBetween{start, end};
        });
}

CodecResult<GetManyQuery> decode_request_fields(WtpReader& reader) {
    GetManyQuery query;
    TAMBREL_WTP_ASSIGN(query.namespaceId, reader.read_id32());
    TAMBREL_WTP_TRY(kind, reader.read_byte());
    // Checked before the cast, so that `query.kind` can only hold one of the two known kinds.
    if (kind > 1) return CodecError::invalid_tag("GetManyQueryType", kind);
    query.kind = static_cast<GetManyQueryType>(kind);
    TAMBREL_WTP_TRY(subspace, decode_subspace_range(reader));
    TAMBREL_WTP_TRY(path, decode_path_range(reader));
    TAMBREL_WTP_TRY(time, decode_time_range(reader));
    query.range = Range3{std::move(subspace), std::move(path), time};
    // These two numbers exist on the wire for this kind alone and sit before the capability.
    // Reading them for the other kind would consume the capability's length.
    if (query.kind == GetManyQueryType::RangeWithValues) {
        TAMBREL_WTP_TRY(first, reader.read_var_u64());
        TAMBREL_WTP_TRY(second, reader.read_var_u64());
        query.kindValues = std::pair{first, second};
    }
    TAMBREL_WTP_ASSIGN(query.capability, reader.decode_length_prefixed_bytes());
    TAMBREL_WTP_TRY(flags, reader.read_byte());
    query.fingerprint = (flags & kQueryFlagFingerprint) != 0;
    query.count = (flags & kQueryFlagCount) != 0;
    query.totalSize = (flags & kQueryFlagTotalSize) != 0;
    query.switch4 = (flags & kQueryFlagSwitch4) != 0;
    query.switch5 = (flags & kQueryFlagSwitch5) != 0;
    query.switch6 = (flags & kQueryFlagSwitch6) != 0;
    // Of the flags, only this one and kQueryFlagSkipCount announce further bytes; the others just
    // set booleans.
    if (flags & kQueryFlagValue32) {
        TAMBREL_WTP_ASSIGN(query.value32, reader.read_id32());
    }
    TAMBREL_WTP_ASSIGN(query.countLimit, reader.read_var_u64());
    TAMBREL_WTP_ASSIGN(query.byteLimit, reader.read_var_u64());
    TAMBREL_WTP_TRY(ordering, reader.read_byte());
    if (ordering > 2) return CodecError::invalid_tag("GetManyOrdering", ordering);
    query.ordering = static_cast<GetManyOrdering>(ordering);
    // Its flag came long before, but the value itself follows the ordering byte. Read any earlier,
    // it would take the place of countLimit.
    if (flags & kQueryFlagSkipCount) {
        TAMBREL_WTP_ASSIGN(query.skipCount, reader.read_var_u64());
    }
    // The reader may still have bytes left: decode_request_get_many looks for an options byte
    // after the query.
    return query;
}

CodecResult<RequestGet> decode_request_get(base::ByteView message) {
    // Skips the tag without checking it. For an empty message the start stays at 0, inside the
    // message's bounds.
    WtpReader reader(message, message.empty() ? 0 : 1);
    RequestGet request;
    if (auto opened = decode_entry_request_opening(reader, request); !opened.ok()) {
        return std::move(opened).error();
    }
    TAMBREL_WTP_ASSIGN(request.capability, reader.decode_length_prefixed_bytes());
    TAMBREL_WTP_ASSIGN(request.flags, reader.read_byte());
    const uint8_t flags = request.flags;
    request.skipEntry = (flags & kGetFlagSkipEntry) != 0;
    // Tested before the optional fields are read, so flags 0x06 are reported as a conflict even
    // when the message ends right there.
    if (request.skipEntry && (flags & kGetFlagMinimumTimestamp)) {
        return CodecError::conflicting_flags(std::string(kConflictingGetFlags));
    }
    // Optional fields come in a fixed order around the two mandatory numbers. Flags 0x05, for
    // example, mean digest, minimum timestamp, offset, limit, and no slice options.
    if (flags & kGetFlagExpectedDigest) {
        TAMBREL_WTP_ASSIGN(request.expectedDigest, reader.read_id32());
    }
    if (flags & kGetFlagMinimumTimestamp) {
        TAMBREL_WTP_ASSIGN(request.minimumTimestamp, reader.read_var_u64());
    }
    TAMBREL_WTP_ASSIGN(request.payloadOffset, reader.read_var_u64());
    TAMBREL_WTP_ASSIGN(request.payloadLimit, reader.read_var_u64());
    if (flags & kGetFlagSliceOptions) {
        // Collected in a local array first, so `sliceOptions` is set only once all three bytes
        // have been read.
        std::array<uint8_t, 3> options{};
        for (uint8_t& option : options) TAMBREL_WTP_ASSIGN(option, reader.read_byte());
        request.sliceOptions = options;
    }
    return request;
}

CodecResult<RequestGetMany> decode_request_get_many(base::ByteView message) {
    WtpReader reader(message, message.empty() ? 0 : 1);
    RequestGetMany request;
    TAMBREL_WTP_ASSIGN(request.requestId, reader.read_var_u64());
    TAMBREL_WTP_ASSIGN(request.query, decode_request_fields(reader));
    // The options byte may be absent: a message that ends with its query keeps the default of
    // `request.options`.
    if (!reader.at_end()) {
        TAMBREL_WTP_ASSIGN(request.options, reader.read_byte());
    }
    return request;
}

CodecResult<RequestPut> decode_request_put(base::ByteView message) {
    WtpReader reader(message, message.empty() ? 0 : 1);
    RequestPut request;
    if (auto opened = decode_entry_request_opening(reader, request); !opened.ok()) {
        return std::move(opened).error();
    }
    // From here to the digest the layout equals the end of write_entry_fields, so the signed
    // encoding can be rebuilt from the decoded fields.
    TAMBREL_WTP_ASSIGN(request.timestamp, reader.read_u64_le());
    TAMBREL_WTP_ASSIGN(request.payloadLength, reader.read_u64_le());
    TAMBREL_WTP_ASSIGN(request.payloadDigest, reader.read_id32());
    TAMBREL_WTP_ASSIGN(request.signature, reader.read_signature());
    TAMBREL_WTP_ASSIGN(request.capability, reader.decode_length_prefixed_bytes());
    TAMBREL_WTP_TRY(type, reader.read_byte());
    if (type > 1) return CodecError::invalid_tag("PutPayloadType", type);
    request.payloadType = static_cast<PutPayloadType>(type);
    // The other payload type has no further fields to read. The chunk is not compared with
    // payloadLength here, whereas StagedUploads::stage requires offset + chunk.size() <=
    // payloadLength, so a caller has to establish that in between.
    if (request.payloadType == PutPayloadType::Chunk) {
        TAMBREL_WTP_ASSIGN(request.chunkOffset, reader.read_var_u64());
        TAMBREL_WTP_TRY(n, reader.read_var_u64());
        TAMBREL_WTP_TRY(bytes, reader.read_exact_bytes(n));
        request.chunk.assign(bytes.begin(), bytes.end());
    }
    return request;
}

CodecResult<ChallengeResponse> decode_challenge_response(base::ByteView message) {
    // Starts at 0, unlike the request decoders, because this one checks the tag itself. The fields
    // add up to 1 + 32 + 64 = 97 bytes, kChallengeResponseSize.
    WtpReader reader(message, 0);
    TAMBREL_WTP_TRY(tag, reader.read_byte());
    if (tag != kTagChallengeResponse) return CodecError::unexpected_message_tag(tag);
    ChallengeResponse response;
    TAMBREL_WTP_ASSIGN(response.receiver, reader.read_id32());
    TAMBREL_WTP_ASSIGN(response.signature, reader.read_signature());
    return response;
}

base::Bytes encode_server_setup(bool hiddenRoots, const std::array<uint8_t, 10>& availability,
                                const Challenge& challenge) {
    base::Bytes out;
    // The largest form: 1 tag + 16 challenge + 10 availability + 3 + 3 extension bytes. Without
    // hidden roots 30 are used.
    out.reserve(33);
    out.push_back(kTagServerSetup);
    write_array(out, challenge);
    write_array(out, availability);
    write_array(out, kDripdropExtension);
    if (hiddenRoots) write_array(out, kHiddenRootsExtension);
    return out;
}

base::Bytes encode_response_get(uint64_t requestId, WtpResponseGetStatus status,
                                const MessageEntry* entry,
                                WtpResponseGetPayloadStatus payloadStatus,
                                const std::optional<PayloadSection>& payload) {
    base::Bytes out = response_head(kTagResponseGet, requestId, status);
    // Any other status ends with the head, and the entry and payload arguments are ignored.
    if (status != WtpResponseGetStatus::Yay) return out;
    // Only a hint to avoid regrowth: the 256 bytes leave room for the entry and the framing, and a
    // longer path just makes the buffer grow.
    if (payload) out.reserve(out.size() + payload->bytes.size() + 256);
    uint8_t content = 0;
    if (entry) content |= kGetContentEntry;
    if (payload) content |= kGetContentPayload;
    out.push_back(content);
    if (entry) encode_message_entry(out, *entry);
    // Written even when there is no payload, so a reader learns why it is missing.
    out.push_back(static_cast<uint8_t>(payloadStatus));
    if (payload) {
        write_var_u64(out, payload->value);
        write_length_prefixed_bytes(out, payload->bytes);
        out.push_back(0);
    }
    return out;
}

// Meant for statuses other than Yay, which give the bare head. Yay would add a zero content byte
// and the Nope payload status.
base::Bytes encode_status_response_get(uint64_t requestId, WtpResponseGetStatus status) {
    return encode_response_get(requestId, status, nullptr, WtpResponseGetPayloadStatus::Nope,
                               std::nullopt);
}

base::Bytes encode_getmany_response(uint64_t requestId, WtpResponseGetManyStatus status,
                                    std::span<const ListedEntry> entries,
                                    const GetManySummary& summary) {
    base::Bytes out = response_head(kTagResponseGetMany, requestId, status);
    if (status == WtpResponseGetManyStatus::YayEntries) {
        write_var_u64(out, entries.size());
        for (const ListedEntry& entry : entries) encode_listed_entry(out, entry);
    } else if (status == WtpResponseGetManyStatus::YayMetadata) {
        uint8_t flags = 0;
        // Tests whether a value is present, not whether it is nonzero: a count of 0 is still
        // flagged and sent. The values must then follow in the order of the flag bits, since
        // nothing else labels them.
        if (summary.fingerprint) flags |= kSummaryFingerprint;
        if (summary.count) flags |= kSummaryCount;
        if (summary.totalSize) flags |= kSummaryTotalSize;
        out.push_back(flags);
        if (summary.fingerprint) write_array(out, *summary.fingerprint);
        if (summary.count) write_var_u64(out, *summary.count);
        if (summary.totalSize) write_var_u64(out, *summary.totalSize);
    }
    return out;
}

void encode_message_entry(base::Bytes& out, const MessageEntry& entry) {
    write_entry_fields(out, entry.namespaceId, entry.subspaceId, entry.path, entry.timestamp,
                       entry.payloadLength, entry.payloadDigest);
    write_array(out, entry.signature);
}

// listed_entry_size predicts the length of this output, so a field added here must be added there
// too.
void encode_listed_entry(base::Bytes& out, const ListedEntry& entry) {
    encode_message_entry(out, entry.entry);
    write_var_u64(out, entry.trailing);
}

// Computes the encoded length without building the bytes. For a path with one 4-byte component and
// trailing 0: 64 for the ids, 1 for the component count, 1 + 4 for the component, 112 for
// timestamp, length, digest and signature, and 1 for trailing, 183 in all.
uint64_t listed_entry_size(const ListedEntry& entry) {
    // Seven bits fit in each byte: 127 takes one, 128 and 300 take two, and 0 still takes one.
    auto varSize = [](uint64_t v) {
        uint64_t n = 1;
        while (v >= 0x80) {
            v >>= 7;
            ++n;
        }
        return n;
    };
    uint64_t size = 32 + 32 + varSize(entry.entry.path.size());
    for (const auto& component : entry.entry.path.components()) {
        size += varSize(component.size()) + component.size();
    }
    return size + 8 + 8 + 32 + 64 + varSize(entry.trailing);
}

base::Bytes encode_response_put(uint64_t requestId, WtpResponsePutStatus status) {
    return response_head(kTagResponsePut, requestId, status);
}

// Equals the start of encode_message_entry's output, without the signature. A change in any of the
// six fields gives different bytes.
base::Bytes encode_signed_entry(const Id32& namespaceId, const Id32& subspaceId,
                                const WillowPath& path, uint64_t timestamp, uint64_t payloadLength,
                                const Id32& payloadDigest) {
    base::Bytes out;
    write_entry_fields(out, namespaceId, subspaceId, path, timestamp, payloadLength, payloadDigest);
    return out;
}

// All three dimensions must match.
bool range_includes_entry(const Range3& range, const MessageEntry& entry) {
    if (!willow::includes(range.subspace, entry.subspaceId)) return false;
    if (!willow::includes(range.path, entry.path)) return false;
    return std::visit(Overloaded{
                          [](const TimeRangeAll&) { return true; },
                          [&](const TimeRangeFrom& from) { return entry.timestamp >= from.start; },
                          [&](const TimeRangeBetween& between) {
                              // The end is exclusive, so adjacent ranges share no entry and a
                              // range with start equal to end is empty.
                              return between.start <= entry.timestamp &&
                                     entry.timestamp < between.end;
                          },
                      },
                      range.time);
}

// Tells whether a range is confined to paths under a single first component. The component's text
// is not examined for a dot here. An empty prefix counts like the full range, since it confines
// nothing.
bool path_range_selects_dot_paths(const willow::PathRange& range) {
    return std::visit(
        Overloaded{
            [](const willow::PathRangeAll&) { return false; },
            [](const willow::PathRangePrefix& prefix) { return !prefix.prefix.empty(); },
            [](const willow::PathRangeBetween& between) {
                // start[0] below needs a component, and a range starting at the empty path is not
                // tied to any first one.
                if (between.start.empty()) return false;
                // A NUL byte keeps the component well-formed text, so the path can be built.
                auto bound =
                    WillowPath::create({std::string(between.start[0]) + std::string(1, '\0')});
                // The bound is the first component with a zero byte added, its immediate successor
                // in lexicographic order. With start {".a"}, an end of {".a", "x"} sorts before
                // {".a\0"} and gives true, while {".b"} sorts after it and gives false. If the
                // bound cannot be built, the answer is false.
                return bound.ok() && between.end.compareTo(*bound) <= 0;
            },
        },
        range);
}

}  // namespace tambrel::wtp_server
