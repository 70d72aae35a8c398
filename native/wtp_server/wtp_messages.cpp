#include "wtp_server/wtp_messages.h"

#include <string>
#include <utility>

namespace tambrel::wtp_server {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

constexpr std::string_view kConflictingGetFlags =
    "RequestGet: skipEntry and minimumTimestamp cannot both be set";

}  // namespace

std::string_view toText(WtpResponseGetStatus status) {
    switch (status) {
        case WtpResponseGetStatus::Nope:
            return "WtpResponseGetStatus.nope";
        case WtpResponseGetStatus::TooAnnoying:
            return "WtpResponseGetStatus.tooAnnoying";
        case WtpResponseGetStatus::Yay:
            return "WtpResponseGetStatus.yay";
        case WtpResponseGetStatus::NotProcessed:
            return "WtpResponseGetStatus.notProcessed";
        case WtpResponseGetStatus::Unauthorized:
            return "WtpResponseGetStatus.unauthorized";
        case WtpResponseGetStatus::NotFound:
            return "WtpResponseGetStatus.notFound";
        case WtpResponseGetStatus::TooOld:
            return "WtpResponseGetStatus.tooOld";
        case WtpResponseGetStatus::TooOldPleaseHelp:
            return "WtpResponseGetStatus.tooOldPleaseHelp";
        case WtpResponseGetStatus::UnexpectedPayloadDigest:
            return "WtpResponseGetStatus.unexpectedPayloadDigest";
        case WtpResponseGetStatus::UnexpectedTimestamp:
            return "WtpResponseGetStatus.unexpectedTimestamp";
    }
    return "WtpResponseGetStatus.unknown";
}

std::string_view toText(WtpResponseGetPayloadStatus status) {
    switch (status) {
        case WtpResponseGetPayloadStatus::Nope:
            return "WtpResponseGetPayloadStatus.nope";
        case WtpResponseGetPayloadStatus::Yay:
            return "WtpResponseGetPayloadStatus.yay";
        case WtpResponseGetPayloadStatus::NotProcessed:
            return "WtpResponseGetPayloadStatus.notProcessed";
        case WtpResponseGetPayloadStatus::NoRawSlices:
            return "WtpResponseGetPayloadStatus.noRawSlices";
        case WtpResponseGetPayloadStatus::NoAuthenticatedSlices:
            return "WtpResponseGetPayloadStatus.noAuthenticatedSlices";
        case WtpResponseGetPayloadStatus::NoFancyK:
            return "WtpResponseGetPayloadStatus.noFancyK";
    }
    return "WtpResponseGetPayloadStatus.unknown";
}

std::string_view toText(WtpResponseGetManyStatus status) {
    switch (status) {
        case WtpResponseGetManyStatus::Nope:
            return "WtpResponseGetManyStatus.nope";
        case WtpResponseGetManyStatus::NotProcessed:
            return "WtpResponseGetManyStatus.notProcessed";
        case WtpResponseGetManyStatus::Unauthorized:
            return "WtpResponseGetManyStatus.unauthorized";
        case WtpResponseGetManyStatus::YayEntries:
            return "WtpResponseGetManyStatus.yayEntries";
        case WtpResponseGetManyStatus::YayMetadata:
            return "WtpResponseGetManyStatus.yayMetadata";
        case WtpResponseGetManyStatus::YayMatch:
            return "WtpResponseGetManyStatus.yayMatch";
    }
    return "WtpResponseGetManyStatus.unknown";
}

std::string_view toText(WtpResponsePutStatus status) {
    switch (status) {
        case WtpResponsePutStatus::Nope:
            return "WtpResponsePutStatus.nope";
        case WtpResponsePutStatus::TooAnnoying:
            return "WtpResponsePutStatus.tooAnnoying";
        case WtpResponsePutStatus::Yay:
            return "WtpResponsePutStatus.yay";
        case WtpResponsePutStatus::NotProcessed:
            return "WtpResponsePutStatus.notProcessed";
        case WtpResponsePutStatus::Unauthorized:
            return "WtpResponsePutStatus.unauthorized";
        case WtpResponsePutStatus::InvalidAuthorization:
            return "WtpResponsePutStatus.invalidAuthorization";
        case WtpResponsePutStatus::Pruned:
            return "WtpResponsePutStatus.pruned";
    }
    return "WtpResponsePutStatus.unknown";
}

CodecResult<willow::SubspaceRange> decode_subspace_range(WtpReader& reader) {
    TAMBREL_WTP_TRY(kind, reader.read_byte());
    switch (kind) {
        case 0:
            return willow::SubspaceRange{willow::SubspaceRangeAny{}};
        case 1: {
            TAMBREL_WTP_TRY(id, reader.read_id32());
            return willow::SubspaceRange{willow::SubspaceRangeExact{id}};
        }
        case 2: {
            TAMBREL_WTP_TRY(start, reader.read_id32());
            TAMBREL_WTP_TRY(end, reader.read_id32());
            return willow::SubspaceRange{willow::SubspaceRangeBounded{start, end}};
        }
        default:
            return CodecError::invalidTag("SubspaceRange", kind);
    }
}

CodecResult<willow::PathRange> decode_path_range(WtpReader& reader) {
    TAMBREL_WTP_TRY(kind, reader.read_byte());
    switch (kind) {
        case 0:
            return willow::PathRange{willow::PathRangeAll{}};
        case 1: {
            TAMBREL_WTP_TRY(prefix, reader.decode_path());
            return willow::PathRange{willow::PathRangePrefix{std::move(prefix)}};
        }
        case 2: {
            TAMBREL_WTP_TRY(start, reader.decode_path());
            TAMBREL_WTP_TRY(end, reader.decode_path());
            return willow::PathRange{willow::PathRangeBetween{std::move(start), std::move(end)}};
        }
        default:
            return CodecError::invalidTag("PathRange", kind);
    }
}

CodecResult<TimeRange> decode_time_range(WtpReader& reader) {
    TAMBREL_WTP_TRY(kind, reader.read_byte());
    switch (kind) {
        case 0:
            return TimeRange{TimeRangeAll{}};
        case 1: {
            TAMBREL_WTP_TRY(start, reader.read_var_u64());
            return TimeRange{TimeRangeFrom{start}};
        }
        case 2: {
            TAMBREL_WTP_TRY(start, reader.read_var_u64());
            TAMBREL_WTP_TRY(end, reader.read_var_u64());
            return TimeRange{TimeRangeBetween{start, end}};
        }
        default:
            return CodecError::invalidTag("TimeRange", kind);
    }
}

CodecResult<GetManyQuery> decode_request_fields(WtpReader& reader) {
    GetManyQuery query;
    TAMBREL_WTP_TRY(namespaceId, reader.read_id32());
    query.namespaceId = namespaceId;
    TAMBREL_WTP_TRY(kind, reader.read_byte());
    if (kind > 1) return CodecError::invalidTag("GetManyQueryType", kind);
    query.kind = static_cast<GetManyQueryType>(kind);
    TAMBREL_WTP_TRY(subspace, decode_subspace_range(reader));
    TAMBREL_WTP_TRY(path, decode_path_range(reader));
    TAMBREL_WTP_TRY(time, decode_time_range(reader));
    query.range = Range3{std::move(subspace), std::move(path), time};
    if (query.kind == GetManyQueryType::RangeWithValues) {
        TAMBREL_WTP_TRY(first, reader.read_var_u64());
        TAMBREL_WTP_TRY(second, reader.read_var_u64());
        query.kindValues = std::pair{first, second};
    }
    TAMBREL_WTP_TRY(capability, reader.decode_length_prefixed_bytes());
    query.capability = std::move(capability);
    TAMBREL_WTP_TRY(flags, reader.read_byte());
    query.fingerprint = (flags & kQueryFlagFingerprint) != 0;
    query.count = (flags & kQueryFlagCount) != 0;
    query.totalSize = (flags & kQueryFlagTotalSize) != 0;
    query.switch4 = (flags & kQueryFlagSwitch4) != 0;
    query.switch5 = (flags & kQueryFlagSwitch5) != 0;
    query.switch6 = (flags & kQueryFlagSwitch6) != 0;
    if (flags & kQueryFlagValue32) {
        TAMBREL_WTP_TRY(value, reader.read_id32());
        query.value32 = value;
    }
    TAMBREL_WTP_TRY(countLimit, reader.read_var_u64());
    TAMBREL_WTP_TRY(byteLimit, reader.read_var_u64());
    query.countLimit = countLimit;
    query.byteLimit = byteLimit;
    TAMBREL_WTP_TRY(ordering, reader.read_byte());
    if (ordering > 2) return CodecError::invalidTag("GetManyOrdering", ordering);
    query.ordering = static_cast<GetManyOrdering>(ordering);
    if (flags & kQueryFlagSkipCount) {
        TAMBREL_WTP_TRY(skip, reader.read_var_u64());
        query.skipCount = skip;
    }
    return query;
}

CodecResult<RequestGet> decode_request_get(base::ByteView message) {
    WtpReader reader(message, message.empty() ? 0 : 1);
    RequestGet request;
    TAMBREL_WTP_TRY(requestId, reader.read_var_u64());
    request.requestId = requestId;
    TAMBREL_WTP_TRY(namespaceId, reader.read_id32());
    request.namespaceId = namespaceId;
    TAMBREL_WTP_TRY(subspaceId, reader.read_id32());
    request.subspaceId = subspaceId;
    TAMBREL_WTP_TRY(path, reader.decode_path());
    request.path = std::move(path);
    TAMBREL_WTP_TRY(capability, reader.decode_length_prefixed_bytes());
    request.capability = std::move(capability);
    TAMBREL_WTP_TRY(flags, reader.read_byte());
    request.flags = flags;
    request.skipEntry = (flags & kGetFlagSkipEntry) != 0;
    if (request.skipEntry && (flags & kGetFlagMinimumTimestamp)) {
        return CodecError::conflictingFlags(std::string(kConflictingGetFlags));
    }
    if (flags & kGetFlagExpectedDigest) {
        TAMBREL_WTP_TRY(digest, reader.read_id32());
        request.expectedDigest = digest;
    }
    if (flags & kGetFlagMinimumTimestamp) {
        TAMBREL_WTP_TRY(minimum, reader.read_var_u64());
        request.minimumTimestamp = minimum;
    }
    TAMBREL_WTP_TRY(offset, reader.read_var_u64());
    TAMBREL_WTP_TRY(limit, reader.read_var_u64());
    request.payloadOffset = offset;
    request.payloadLimit = limit;
    if (flags & kGetFlagSliceOptions) {
        std::array<uint8_t, 3> options{};
        for (uint8_t& option : options) {
            TAMBREL_WTP_TRY(byte, reader.read_byte());
            option = byte;
        }
        request.sliceOptions = options;
    }
    return request;
}

CodecResult<RequestGetMany> decode_request_get_many(base::ByteView message) {
    WtpReader reader(message, message.empty() ? 0 : 1);
    RequestGetMany request;
    TAMBREL_WTP_TRY(requestId, reader.read_var_u64());
    request.requestId = requestId;
    TAMBREL_WTP_TRY(query, decode_request_fields(reader));
    request.query = std::move(query);
    if (!reader.atEnd()) {
        TAMBREL_WTP_TRY(options, reader.read_byte());
        request.options = options;
    }
    return request;
}

CodecResult<RequestPut> decode_request_put(base::ByteView message) {
    WtpReader reader(message, message.empty() ? 0 : 1);
    RequestPut request;
    TAMBREL_WTP_TRY(requestId, reader.read_var_u64());
    request.requestId = requestId;
    TAMBREL_WTP_TRY(namespaceId, reader.read_id32());
    request.namespaceId = namespaceId;
    TAMBREL_WTP_TRY(subspaceId, reader.read_id32());
    request.subspaceId = subspaceId;
    TAMBREL_WTP_TRY(path, reader.decode_path());
    request.path = std::move(path);
    TAMBREL_WTP_TRY(timestamp, reader.read_u64_le());
    request.timestamp = timestamp;
    TAMBREL_WTP_TRY(payloadLength, reader.read_u64_le());
    request.payloadLength = payloadLength;
    TAMBREL_WTP_TRY(digest, reader.read_id32());
    request.payloadDigest = digest;
    TAMBREL_WTP_TRY(signature, reader.read_signature());
    request.signature = signature;
    TAMBREL_WTP_TRY(capability, reader.decode_length_prefixed_bytes());
    request.capability = std::move(capability);
    TAMBREL_WTP_TRY(type, reader.read_byte());
    if (type > 1) return CodecError::invalidTag("PutPayloadType", type);
    request.payloadType = static_cast<PutPayloadType>(type);
    if (request.payloadType == PutPayloadType::Chunk) {
        TAMBREL_WTP_TRY(offset, reader.read_var_u64());
        request.chunkOffset = offset;
        TAMBREL_WTP_TRY(n, reader.read_var_u64());
        TAMBREL_WTP_TRY(bytes, reader.read_exact_bytes(n));
        request.chunk.assign(bytes.begin(), bytes.end());
    }
    return request;
}

CodecResult<ChallengeResponse> decode_challenge_response(base::ByteView message) {
    WtpReader reader(message, 0);
    TAMBREL_WTP_TRY(tag, reader.read_byte());
    if (tag != kTagChallengeResponse) return CodecError::unexpectedMessageTag(tag);
    ChallengeResponse response;
    TAMBREL_WTP_TRY(receiver, reader.read_id32());
    response.receiver = receiver;
    TAMBREL_WTP_TRY(signature, reader.read_signature());
    response.signature = signature;
    return response;
}

base::Bytes encode_server_setup(bool hiddenRoots, const std::array<uint8_t, 10>& availability,
                                const Challenge& challenge) {
    base::Bytes out;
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
    base::Bytes out;
    out.push_back(kTagResponseGet);
    write_var_u64(out, requestId);
    out.push_back(static_cast<uint8_t>(status));
    if (status != WtpResponseGetStatus::Yay) return out;
    if (payload) out.reserve(out.size() + payload->bytes.size() + 256);
    uint8_t content = 0;
    if (entry) content |= kGetContentEntry;
    if (payload) content |= kGetContentPayload;
    out.push_back(content);
    if (entry) encode_message_entry(out, *entry);
    out.push_back(static_cast<uint8_t>(payloadStatus));
    if (payload) {
        write_var_u64(out, payload->value);
        write_length_prefixed_bytes(out, payload->bytes);
        out.push_back(0);
    }
    return out;
}

base::Bytes encode_status_response_get(uint64_t requestId, WtpResponseGetStatus status) {
    return encode_response_get(requestId, status, nullptr, WtpResponseGetPayloadStatus::Nope,
                               std::nullopt);
}

base::Bytes encode_getmany_response(uint64_t requestId, WtpResponseGetManyStatus status,
                                    std::span<const ListedEntry> entries,
                                    const GetManySummary& summary) {
    base::Bytes out;
    out.push_back(kTagResponseGetMany);
    write_var_u64(out, requestId);
    out.push_back(static_cast<uint8_t>(status));
    if (status == WtpResponseGetManyStatus::YayEntries) {
        write_var_u64(out, entries.size());
        for (const ListedEntry& entry : entries) encode_listed_entry(out, entry);
    } else if (status == WtpResponseGetManyStatus::YayMetadata) {
        uint8_t flags = 0;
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
    write_array(out, entry.namespaceId);
    write_array(out, entry.subspaceId);
    encode_path(out, entry.path);
    write_u64_le(out, entry.timestamp);
    write_u64_le(out, entry.payloadLength);
    write_array(out, entry.payloadDigest);
    write_array(out, entry.signature);
}

void encode_listed_entry(base::Bytes& out, const ListedEntry& entry) {
    encode_message_entry(out, entry.entry);
    write_var_u64(out, entry.trailing);
}

uint64_t listed_entry_size(const ListedEntry& entry) {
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
    base::Bytes out;
    out.push_back(kTagResponsePut);
    write_var_u64(out, requestId);
    out.push_back(static_cast<uint8_t>(status));
    return out;
}

base::Bytes encode_signed_entry(const Id32& namespaceId, const Id32& subspaceId,
                                const WillowPath& path, uint64_t timestamp, uint64_t payloadLength,
                                const Id32& payloadDigest) {
    base::Bytes out;
    write_array(out, namespaceId);
    write_array(out, subspaceId);
    encode_path(out, path);
    write_u64_le(out, timestamp);
    write_u64_le(out, payloadLength);
    write_array(out, payloadDigest);
    return out;
}

bool range_includes_entry(const Range3& range, const MessageEntry& entry) {
    if (!willow::includes(range.subspace, entry.subspaceId)) return false;
    if (!willow::includes(range.path, entry.path)) return false;
    return std::visit(Overloaded{
                          [](const TimeRangeAll&) { return true; },
                          [&](const TimeRangeFrom& from) { return entry.timestamp >= from.start; },
                          [&](const TimeRangeBetween& between) {
                              return between.start <= entry.timestamp &&
                                     entry.timestamp < between.end;
                          },
                      },
                      range.time);
}

bool path_range_selects_dot_paths(const willow::PathRange& range) {
    return std::visit(
        Overloaded{
            [](const willow::PathRangeAll&) { return false; },
            [](const willow::PathRangePrefix& prefix) { return !prefix.prefix.empty(); },
            [](const willow::PathRangeBetween& between) {
                if (between.start.empty()) return false;
                // A NUL byte keeps the component well-formed text, so the path can be built.
                auto bound = WillowPath::create({between.start[0] + std::string(1, '\0')});
                return bound.ok() && between.end.compareTo(*bound) <= 0;
            },
        },
        range);
}

MessageEntry to_message_entry(const willow::WillowEntry& entry, const Signature64& signature) {
    MessageEntry out;
    out.namespaceId = entry.namespaceId();
    out.subspaceId = entry.subspaceId();
    out.path = entry.path();
    out.timestamp = static_cast<uint64_t>(entry.timestamp());
    out.payloadLength = static_cast<uint64_t>(entry.payloadLength());
    out.payloadDigest = entry.payloadDigest().bytes();
    out.signature = signature;
    return out;
}

}  // namespace tambrel::wtp_server
