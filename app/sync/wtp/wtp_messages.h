#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "willow/mc_capability.h"
#include "willow/ranges.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"
#include "willow/willow_types.h"

// The WTP messages as the client writes and reads them: the frame, the setup exchange, gets,
// puts and listings. The layouts are the server's (native/wtp_server); the tests hold the
// client's bytes against the server's own encoder and decoder.
//
// Encoders never fail on well-formed values; the value types check their sizes when built.
// Decoders throw FormatError for malformed bytes, StateError when the message ends early (the
// texts of the Willow byte reader) and ArgumentError for values of the wrong size. All
// functions are pure and thread-safe.

namespace tambrel::sync::wtp {

using willow::Id32;
using willow::Signature64;

// Message tags: the first byte of every message.
enum class WtpTag : uint8_t {
    ServerSetup = 0,
    ClientSetup = 1,
    RequestGet = 16,
    ResponseGet = 17,
    RequestGetMany = 18,
    ResponseGetMany = 19,
    RequestPut = 20,
    ResponsePut = 21,
    DripdropFrame = 22,
    DripdropAck = 23,
};

inline constexpr size_t kChallengeSize = 16;
inline constexpr size_t kAvailabilityCount = 10;

// Each member's code is its position; toText gives "<Enumeration>.<member>".
enum class WtpAvailability : uint8_t { WontTell, Unavailable, Depends, Available };
enum class WtpResponsePutStatus : uint8_t {
    Nope,
    TooAnnoying,
    Yay,
    NotProcessed,
    Unauthorized,
    InvalidAuthorization,
    Pruned,
};
enum class WtpResponseGetStatus : uint8_t {
    Nope,
    TooAnnoying,
    Yay,
    NotProcessed,
    Unauthorized,
    NotFound,
    TooOld,
    TooOldPleaseHelp,
    UnexpectedPayloadDigest,
    UnexpectedTimestamp,
};
enum class WtpResponseGetPayloadStatus : uint8_t {
    Nope,
    Yay,
    NotProcessed,
    NoRawSlices,
    NoAuthenticatedSlices,
    NoFancyK,
};
enum class WtpGetManyOrdering : uint8_t { Either = 2 };
enum class WtpResponseGetManyStatus : uint8_t {
    Nope,
    NotProcessed,
    Unauthorized,
    YayEntries,
    YayMetadata,
    YayMatch,
};

[[nodiscard]] std::string_view toText(WtpAvailability value);
[[nodiscard]] std::string_view toText(WtpResponsePutStatus value);
[[nodiscard]] std::string_view toText(WtpResponseGetStatus value);
[[nodiscard]] std::string_view toText(WtpResponseGetPayloadStatus value);
[[nodiscard]] std::string_view toText(WtpResponseGetManyStatus value);
// The member name alone ("notFound"), as failure reasons show it.
[[nodiscard]] std::string_view memberName(WtpResponseGetStatus value);

// ---- Frame ----------------------------------------------------------------------------------

// Tag, VarU64 request id, body.
[[nodiscard]] base::Bytes encodeWtpFrame(uint8_t tag, uint64_t requestId, base::ByteView body);
// Throws ArgumentError "VarU64 must be non-negative, got <value>" for a negative value.
[[nodiscard]] base::Bytes encodeVarU64(int64_t value);
// VarU64 length, then the capability's encoding.
[[nodiscard]] base::Bytes encodeCapabilityField(const willow::McCapability& capability);
[[nodiscard]] base::Bytes encodeCapabilityField(base::ByteView encodedCapability);
// The request id of a reply (the VarU64 after the tag); none when it cannot be read.
[[nodiscard]] std::optional<uint64_t> readRequestId(base::ByteView message);

// ---- Setup ----------------------------------------------------------------------------------

// The server's setup as the client keeps it.
class WtpServerSetup {
public:
    // Throws ArgumentError "challenge must be 16 bytes" and "hidden roots are advertised after
    // dripdrop".
    WtpServerSetup(base::ByteView challenge, bool dripdrop, bool hiddenRoots);

    [[nodiscard]] const std::array<uint8_t, kChallengeSize>& challenge() const {
        return m_challenge;
    }
    [[nodiscard]] bool offersDripdrop() const { return m_dripdrop; }
    [[nodiscard]] bool offersHiddenRoots() const { return m_hiddenRoots; }

private:
    std::array<uint8_t, kChallengeSize> m_challenge{};
    bool m_dripdrop;
    bool m_hiddenRoots;
};

[[nodiscard]] WtpServerSetup decodeServerSetup(base::ByteView message);

// Tag 1, the receiver (32 bytes), the signature (64 bytes). Throws ArgumentError "receiver must
// be 32 bytes" or "signature must be 64 bytes".
[[nodiscard]] base::Bytes encodeClientSetup(base::ByteView receiver, base::ByteView signature);

// ---- Get ------------------------------------------------------------------------------------

inline constexpr uint64_t kDefaultChunksPerRequest = 256;

struct WtpPayloadSliceOptions {
    uint8_t leftSkip = 0;  // low 8 bits of the split depth
};

struct WtpGetRequest {
    Id32 namespaceId{};
    Id32 subspaceId{};
    willow::WillowPath path;
    base::Bytes capability;  // the McCapability encoding (the read capability)
    std::optional<Id32> expectedDigest;
    uint64_t fromChunk = 0;
    uint64_t chunksPerRequest = kDefaultChunksPerRequest;
    std::optional<WtpPayloadSliceOptions> sliceOptions;

    // Throws ArgumentError "namespaceId must be 32 bytes" / "subspaceId must be 32 bytes".
    [[nodiscard]] static WtpGetRequest create(base::ByteView namespaceId, base::ByteView subspaceId,
                                              willow::WillowPath path, base::Bytes capability);
};

struct WtpGetResponse {
    WtpResponseGetStatus status = WtpResponseGetStatus::Nope;
    std::optional<willow::AuthorisedEntry> entry;
    WtpResponseGetPayloadStatus payloadStatus = WtpResponseGetPayloadStatus::Nope;
    std::optional<base::Bytes> payload;  // verifiable stream bytes
};

// Tag included; the session drops it and frames the rest with a request id.
[[nodiscard]] base::Bytes encodeRequestGet(const WtpGetRequest& request);
[[nodiscard]] WtpGetResponse decodeResponseGet(base::ByteView message);

// ---- Put ------------------------------------------------------------------------------------

struct WtpPutRequest {
    willow::AuthorisedEntry entry;
    base::Bytes capability;  // the McCapability encoding (the write capability)
    uint64_t offset = 0;     // of the chunk within the payload
    base::Bytes chunk;
};

struct WtpPutResponse {
    WtpResponsePutStatus status = WtpResponsePutStatus::Nope;
};

[[nodiscard]] base::Bytes encodeRequestPut(const WtpPutRequest& request);
[[nodiscard]] WtpPutResponse decodeResponsePut(base::ByteView message);

// ---- Listings -------------------------------------------------------------------------------

struct WtpGetManyRequest {
    Id32 namespaceId{};
    willow::SubspaceRange subspace = willow::SubspaceRangeAny{};
    willow::PathRange path = willow::PathRangeAll{};
    base::Bytes capability;
    bool metadata = false;  // fingerprint and count instead of entries
    std::optional<uint64_t> skipCount;
    bool payloadsWanted = false;

    // Throws ArgumentError "namespaceId must be 32 bytes".
    [[nodiscard]] static WtpGetManyRequest create(base::ByteView namespaceId,
                                                  base::Bytes capability);
};

struct WtpGetManyMetadata {
    Id32 fingerprint{};  // zeros when the server gave none
    uint64_t count = 0;
};

struct WtpGetManyResponse {
    WtpResponseGetManyStatus status = WtpResponseGetManyStatus::Nope;
    std::vector<willow::AuthorisedEntry> entries;
    // One item per entry when the server sent a payload section; none for an entry without.
    std::optional<std::vector<std::optional<base::Bytes>>> payloads;
    std::optional<WtpGetManyMetadata> metadata;
};

// Tag included, as encodeRequestGet.
[[nodiscard]] base::Bytes encodeRequestGetMany(const WtpGetManyRequest& request);
// The listing body with the dripdrop tail byte: payloads-wanted and metadata are ignored.
[[nodiscard]] base::Bytes encodeDripdropRequest(const WtpGetManyRequest& request);
[[nodiscard]] WtpGetManyResponse decodeResponseGetMany(base::ByteView message);

}  // namespace tambrel::sync::wtp
