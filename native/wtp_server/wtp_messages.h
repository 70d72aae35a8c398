#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "willow/ranges.h"
#include "willow/willow_entry.h"
#include "wtp_server/codec_error.h"
#include "wtp_server/wtp_format.h"
#include "wtp_server/wtp_reader.h"

namespace tambrel::wtp_server {

// The WTP messages the sync server reads and writes: status enumerations, the entry forms, the
// listing query with its ranges, the request decoders and the response encoders. All values are
// plain; all functions are pure and thread-safe.

enum class WtpResponseGetStatus : uint8_t {
    Nope = 0,
    TooAnnoying = 1,
    Yay = 2,
    NotProcessed = 3,
    Unauthorized = 4,
    NotFound = 5,
    TooOld = 6,
    TooOldPleaseHelp = 7,
    UnexpectedPayloadDigest = 8,
    UnexpectedTimestamp = 9,
};

enum class WtpResponseGetPayloadStatus : uint8_t {
    Nope = 0,
    Yay = 1,
    NotProcessed = 2,
    NoRawSlices = 3,
    NoAuthenticatedSlices = 4,
    NoFancyK = 5,
};

enum class WtpResponseGetManyStatus : uint8_t {
    Nope = 0,
    NotProcessed = 1,
    Unauthorized = 2,
    YayEntries = 3,
    YayMetadata = 4,
    YayMatch = 5,
};

enum class WtpResponsePutStatus : uint8_t {
    Nope = 0,
    TooAnnoying = 1,
    Yay = 2,
    NotProcessed = 3,
    Unauthorized = 4,
    InvalidAuthorization = 5,
    Pruned = 6,
};

enum class WtpAvailability : uint8_t { WontTell = 0, Unavailable = 1, Depends = 2, Available = 3 };

// Kind 1 is a three-part range; kind 0 is the same range followed by two further values that
// this server carries but gives no meaning.
enum class GetManyQueryType : uint8_t { RangeWithValues = 0, Range = 1 };

// Orderings 0 and 1 are carried and not applied; 2 leaves the order to the server.
enum class GetManyOrdering : uint8_t { Order0 = 0, Order1 = 1, Either = 2 };

enum class PutPayloadType : uint8_t { None = 0, Chunk = 1 };

// "WtpResponseGetStatus.yay" and so on: the enumeration name, a full stop, the member name.
[[nodiscard]] std::string_view to_text(WtpResponseGetStatus status);
[[nodiscard]] std::string_view to_text(WtpResponseGetPayloadStatus status);
[[nodiscard]] std::string_view to_text(WtpResponseGetManyStatus status);
[[nodiscard]] std::string_view to_text(WtpResponsePutStatus status);

// An entry as WTP messages carry it. Timestamps are microseconds since the Unix epoch.
struct MessageEntry {
    Id32 namespaceId{};
    Id32 subspaceId{};
    WillowPath path;
    uint64_t timestamp = 0;
    uint64_t payloadLength = 0;
    Id32 payloadDigest{};
    Signature64 signature{};

    friend bool operator==(const MessageEntry&, const MessageEntry&) = default;
};

// An entry of a listing: the entry and one further value, which this server always sets to the
// entry's payload length.
struct ListedEntry {
    MessageEntry entry;
    uint64_t trailing = 0;

    friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
};

// Time ranges of a listing query, in microseconds, closed at the start and open at the end.
struct TimeRangeAll {
    friend bool operator==(const TimeRangeAll&, const TimeRangeAll&) = default;
};
struct TimeRangeFrom {
    uint64_t start = 0;
    friend bool operator==(const TimeRangeFrom&, const TimeRangeFrom&) = default;
};
struct TimeRangeBetween {
    uint64_t start = 0;
    uint64_t end = 0;
    friend bool operator==(const TimeRangeBetween&, const TimeRangeBetween&) = default;
};
using TimeRange = std::variant<TimeRangeAll, TimeRangeFrom, TimeRangeBetween>;

// The three ranges of a listing query taken together. The subspace and path ranges are the
// Willow library's (any / exactly one / interval; every path / prefix / interval).
struct Range3 {
    willow::SubspaceRange subspace = willow::SubspaceRangeAny{};
    willow::PathRange path = willow::PathRangeAll{};
    TimeRange time = TimeRangeAll{};

    friend bool operator==(const Range3&, const Range3&) = default;
};

// The query of a RequestGetMany, every field kept as decoded.
struct GetManyQuery {
    Id32 namespaceId{};
    GetManyQueryType kind = GetManyQueryType::Range;
    Range3 range;
    // Query kind 0 only.
    std::optional<std::pair<uint64_t, uint64_t>> kindValues;
    base::Bytes capability;
    bool fingerprint = false;     // flag bit 0
    bool count = false;           // flag bit 1
    bool totalSize = false;       // flag bit 2
    std::optional<Id32> value32;  // flag bit 3
    bool switch4 = false;
    bool switch5 = false;
    bool switch6 = false;
    uint64_t countLimit = 0;  // 0: no limit
    uint64_t byteLimit = 0;   // 0: no limit
    GetManyOrdering ordering = GetManyOrdering::Either;
    uint64_t skipCount = 0;  // flag bit 7; 0 when absent

    // Any of the fingerprint, count and total-size flags.
    [[nodiscard]] bool is_metadata_query() const { return fingerprint || count || totalSize; }
    friend bool operator==(const GetManyQuery&, const GetManyQuery&) = default;
};

struct RequestGet {
    uint64_t requestId = 0;
    Id32 namespaceId{};
    Id32 subspaceId{};
    WillowPath path;
    base::Bytes capability;
    uint8_t flags = 0;
    std::optional<Id32> expectedDigest;
    bool skipEntry = false;
    std::optional<uint64_t> minimumTimestamp;
    uint64_t payloadOffset = 0;
    uint64_t payloadLimit = 0;  // 0: up to the end
    std::optional<std::array<uint8_t, 3>> sliceOptions;

    friend bool operator==(const RequestGet&, const RequestGet&) = default;
};

struct RequestGetMany {
    uint64_t requestId = 0;
    GetManyQuery query;
    // The byte after the query, when one follows: bit 0 asks for inline payloads, bit 1 marks a
    // dripdrop request.
    std::optional<uint8_t> options;

    friend bool operator==(const RequestGetMany&, const RequestGetMany&) = default;
};

struct RequestPut {
    uint64_t requestId = 0;
    Id32 namespaceId{};
    Id32 subspaceId{};
    WillowPath path;
    uint64_t timestamp = 0;
    uint64_t payloadLength = 0;
    Id32 payloadDigest{};
    Signature64 signature{};
    base::Bytes capability;
    PutPayloadType payloadType = PutPayloadType::None;
    uint64_t chunkOffset = 0;
    base::Bytes chunk;

    friend bool operator==(const RequestPut&, const RequestPut&) = default;
};

struct ChallengeResponse {
    Id32 receiver{};
    Signature64 signature{};
};

// The summary of a metadata answer; each value is written only when present.
struct GetManySummary {
    std::optional<Id32> fingerprint;
    std::optional<uint64_t> count;
    std::optional<uint64_t> totalSize;
};

// The payload part of a ResponseGet: a value handed back by the payload producer with the bytes.
struct PayloadSection {
    uint64_t value = 0;
    base::ByteView bytes;
};

// Range decoders: a kind byte, then that kind's bounds. An unknown kind is InvalidTag with
// "SubspaceRange", "PathRange" or "TimeRange", before anything else is read.
[[nodiscard]] CodecResult<willow::SubspaceRange> decode_subspace_range(WtpReader& reader);
[[nodiscard]] CodecResult<willow::PathRange> decode_path_range(WtpReader& reader);
[[nodiscard]] CodecResult<TimeRange> decode_time_range(WtpReader& reader);
// The GetManyQuery, from a reader placed right after the request id. Reads nothing after the
// ordering byte and the optional skip count.
[[nodiscard]] CodecResult<GetManyQuery> decode_request_fields(WtpReader& reader);

// Whole-message decoders. Each reads the request id at position 1 and its fields in order;
// none requires the message to end where its last field ends. The tag byte is not checked (the
// session step dispatches on it).
[[nodiscard]] CodecResult<RequestGet> decode_request_get(base::ByteView message);
[[nodiscard]] CodecResult<RequestGetMany> decode_request_get_many(base::ByteView message);
[[nodiscard]] CodecResult<RequestPut> decode_request_put(base::ByteView message);
// Empty: Underflow at 0; a first byte other than 1: UnexpectedMessageTag; then the key and the
// signature. Bytes after the 97th are not read.
[[nodiscard]] CodecResult<ChallengeResponse> decode_challenge_response(base::ByteView message);

// 30 bytes, or 33 with the hidden-roots marker.
[[nodiscard]] base::Bytes encode_server_setup(bool hiddenRoots,
                                              const std::array<uint8_t, 10>& availability,
                                              const Challenge& challenge);
// Any status but yay ends after the status byte. A yay carries the content flags, the entry
// when given, the payload status and the payload section when given (its value, its length,
// its bytes and a closing 0).
[[nodiscard]] base::Bytes encode_response_get(uint64_t requestId, WtpResponseGetStatus status,
                                              const MessageEntry* entry,
                                              WtpResponseGetPayloadStatus payloadStatus,
                                              const std::optional<PayloadSection>& payload);
// A ResponseGet with only the status (a yay gets content flags 0 and payload status 0).
[[nodiscard]] base::Bytes encode_status_response_get(uint64_t requestId,
                                                     WtpResponseGetStatus status);
// The entries are written for yayEntries only, the summary for yayMetadata only.
[[nodiscard]] base::Bytes encode_getmany_response(uint64_t requestId,
                                                  WtpResponseGetManyStatus status,
                                                  std::span<const ListedEntry> entries = {},
                                                  const GetManySummary& summary = {});
void encode_message_entry(base::Bytes& out, const MessageEntry& entry);
void encode_listed_entry(base::Bytes& out, const ListedEntry& entry);
// The length encode_listed_entry appends.
[[nodiscard]] uint64_t listed_entry_size(const ListedEntry& entry);
[[nodiscard]] base::Bytes encode_response_put(uint64_t requestId, WtpResponsePutStatus status);
// Namespace, subspace, path, timestamp, payload length, payload digest: the bytes a RequestPut's
// signature covers and the key of a staged upload.
[[nodiscard]] base::Bytes encode_signed_entry(const Id32& namespaceId, const Id32& subspaceId,
                                              const WillowPath& path, uint64_t timestamp,
                                              uint64_t payloadLength, const Id32& payloadDigest);

// Subspace, path and time ranges all include the entry.
[[nodiscard]] bool range_includes_entry(const Range3& range, const MessageEntry& entry);
// True when every path of the range shares one first component: a prefix of at least one
// component, or an interval that stays below its start's first component followed by a zero
// byte.
[[nodiscard]] bool path_range_selects_dot_paths(const willow::PathRange& range);

}  // namespace tambrel::wtp_server
