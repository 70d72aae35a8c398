/*
 * Turns WTP requests into bytes and server messages back into values, keeping no state between
 * calls. The request encoders write their tag but no request id; the caller drops that tag and
 * hands the rest to encodeWtpFrame, which writes tag, id and body. Incoming messages are decoded
 * whole: the decoder checks the tag, steps over the id where the message has one, then reads
 * fields in wire order through one ByteReader. A failed read or an unknown code becomes an
 * exception, so a decoder returns a complete value or throws.
 */
#include "sync/wtp/wtp_messages.h"

#include <algorithm>

#include "core/errors.h"
#include "drop/drop_errors.h"
#include "willow/byte_reader.h"
#include "willow/willow_codec.h"

namespace tambrel::sync::wtp {

namespace {

using drop::valueOrThrow;
using willow::ByteReader;

// RequestGet flag bits. Bits 1 and 2 (skip entry, minimum timestamp) belong to other clients.
constexpr uint8_t kGetFlagExpectedDigest = 0x01;
constexpr uint8_t kGetFlagSliceOptions = 0x08;
// ResponseGet content flag bits.
constexpr uint8_t kGetContentEntry = 0x01;
constexpr uint8_t kGetContentPayload = 0x02;
// RequestGetMany.
constexpr uint8_t kQueryTypeRange = 1;
constexpr uint8_t kQueryFlagFingerprint = 0x01;
constexpr uint8_t kQueryFlagCount = 0x02;
constexpr uint8_t kQueryFlagSkipCount = 0x80;
constexpr uint8_t kPayloadsWanted = 0x01;
// Goes in the same place as kPayloadsWanted, the one byte after the listing body, so a request
// carries 0x01, 0x02 or no tail at all.
constexpr uint8_t kDripdropTail = 0x02;
constexpr uint8_t kPutPayloadChunk = 1;
// ResponseGetMany.
constexpr uint8_t kPayloadPresent = 0x01;
// The summary's fields follow its flags byte in the order of these bits: fingerprint, count, total
// size.
constexpr uint8_t kSummaryFingerprint = 0x01;
constexpr uint8_t kSummaryCount = 0x02;
constexpr uint8_t kSummaryTotalSize = 0x04;

// The hidden-roots offer counts only after the dripdrop offer.
constexpr std::array<uint8_t, 3> kDripdropTrailer = {0x44, 0x44, 0x01};
// Begins with the whole of kDripdropTrailer, so a prefix test could not tell the two apart;
// decodeServerSetup compares complete trailers.
constexpr std::array<uint8_t, 6> kDripdropHiddenRootsTrailer = {0x44, 0x44, 0x01, 0x48, 0x52, 0x01};

// Marked noreturn because lookup and expectTag count on control not coming back after a bad code.
[[noreturn]] void formatError(const std::string& text) { throw FormatError(text); }

// Turns the reader's failed result into an exception, which lets decoders chain reads without a
// check after each one.
uint8_t readByte(ByteReader& r) { return valueOrThrow(r.readByte()); }
uint64_t readVar(ByteReader& r) { return valueOrThrow(r.readVarU64()); }

// Reads the tag and checks it, then skips the request id (already used for routing).
void expectTag(ByteReader& r, WtpTag tag, std::string_view name) {
    // Consumes the tag byte alone. The reader then stands at the request id in replies and at the
    // challenge in a server setup, which has no id.
    const uint8_t got = readByte(r);
    if (got != static_cast<uint8_t>(tag)) {
        // std::to_string takes the byte as an int, so tag 5 is reported as "5" and not as a
        // control character.
        formatError("Expected " + std::string(name) + " tag, got " + std::to_string(got));
    }
}

// Maps a wire code to the enumerator with that value. The enumeration must run from 0 to last
// without gaps, and last must be raised at the call when a member is added. With last = 6 for
// WtpResponsePutStatus, code 6 gives Pruned and code 7 throws before the cast.
template <typename E>
E lookup(uint8_t code, uint8_t last, std::string_view what) {
    if (code > last) formatError(std::string(what) + std::to_string(code));
    return static_cast<E>(code);
}

void appendBytes(base::Bytes& out, base::ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Guards the fixed-size fields. They go on the wire without a length, so a wrong size would shift
// whatever follows them.
void checkSize(base::ByteView bytes, size_t size, const char* text) {
    if (bytes.size() != size) throw ArgumentError(text);
}

// Expects exactly 32 bytes, which both create functions check first: the copy runs for the length
// of the source, not of id.
Id32 toId(base::ByteView bytes) {
    Id32 id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

// Listing body without the tag: everything up to and with the ordering and the skip count.
base::Bytes listingBody(const WtpGetManyRequest& request, bool metadata) {
    base::Bytes out;
    appendBytes(out, request.namespaceId);
    out.push_back(kQueryTypeRange);
    appendBytes(out, willow::encodeSubspaceRange(request.subspace));
    appendBytes(out, willow::encodePathRange(request.path));
    appendBytes(out, willow::encodeOpenTimeRange());
    appendBytes(out, encodeCapabilityField(request.capability));
    // The metadata argument decides here, not request.metadata, so that encodeDripdropRequest can
    // keep it off. Metadata gives 0x01 | 0x02 = 0x03, and a plain listing with a skip count gives
    // 0x80.
    uint8_t flags = metadata ? (kQueryFlagFingerprint | kQueryFlagCount) : 0;
    if (request.skipCount) flags |= kQueryFlagSkipCount;
    out.push_back(flags);
    // Both zeros are constant, one byte each; no field of the request feeds them.
    willow::append_var_u64(out, 0);
    willow::append_var_u64(out, 0);
    out.push_back(static_cast<uint8_t>(WtpGetManyOrdering::Either));
    // Presence is what counts, not the value: a skip count of 0 is still written and still sets
    // its flag. The flag test above and this one must agree, or the reader of the message would
    // misplace the end of the body. 300 is written as ac 02.
    if (request.skipCount) willow::append_var_u64(out, *request.skipCount);
    return out;
}

}  // namespace

// ---- Text forms -----------------------------------------------------------------------------

std::string_view toText(WtpAvailability value) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point to
    // a new member. The return after the switch serves values cast from outside the enumeration.
    switch (value) {
        case WtpAvailability::WontTell:
            return "WtpAvailability.wontTell";
        case WtpAvailability::Unavailable:
            return "WtpAvailability.unavailable";
        case WtpAvailability::Depends:
            return "WtpAvailability.depends";
        case WtpAvailability::Available:
            return "WtpAvailability.available";
    }
    return "WtpAvailability.?";
}

std::string_view toText(WtpResponsePutStatus value) {
    switch (value) {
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
    return "WtpResponsePutStatus.?";
}

// Also the source of the table in toText for this enumeration, so a changed name here changes both
// texts.
std::string_view memberName(WtpResponseGetStatus value) {
    switch (value) {
        case WtpResponseGetStatus::Nope:
            return "nope";
        case WtpResponseGetStatus::TooAnnoying:
            return "tooAnnoying";
        case WtpResponseGetStatus::Yay:
            return "yay";
        case WtpResponseGetStatus::NotProcessed:
            return "notProcessed";
        case WtpResponseGetStatus::Unauthorized:
            return "unauthorized";
        case WtpResponseGetStatus::NotFound:
            return "notFound";
        case WtpResponseGetStatus::TooOld:
            return "tooOld";
        case WtpResponseGetStatus::TooOldPleaseHelp:
            return "tooOldPleaseHelp";
        case WtpResponseGetStatus::UnexpectedPayloadDigest:
            return "unexpectedPayloadDigest";
        case WtpResponseGetStatus::UnexpectedTimestamp:
            return "unexpectedTimestamp";
    }
    return "?";
}

std::string_view toText(WtpResponseGetStatus value) {
    // Built once, on the first call, which C++ makes thread-safe for a local static. The returned
    // views point into these strings, so they stay valid after the call. The size 10 covers codes
    // 0 (Nope) to 9 (UnexpectedTimestamp) and must grow with the enumeration.
    static const std::array<std::string, 10> texts = [] {
        std::array<std::string, 10> out;
        for (uint8_t i = 0; i < out.size(); ++i) {
            out[i] = "WtpResponseGetStatus." +
                     std::string(memberName(static_cast<WtpResponseGetStatus>(i)));
        }
        return out;
    }();
    const auto i = static_cast<size_t>(value);
    // The explicit string_view matters: with a bare texts[i] the two arms would meet in a
    // temporary std::string, and the returned view would dangle.
    return i < texts.size() ? std::string_view(texts[i]) : "WtpResponseGetStatus.?";
}

std::string_view toText(WtpResponseGetPayloadStatus value) {
    switch (value) {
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
    return "WtpResponseGetPayloadStatus.?";
}

std::string_view toText(WtpResponseGetManyStatus value) {
    switch (value) {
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
    return "WtpResponseGetManyStatus.?";
}

// ---- Frame ----------------------------------------------------------------------------------

base::Bytes encodeWtpFrame(uint8_t tag, uint64_t requestId, base::ByteView body) {
    base::Bytes out;
    // A 64-bit value in groups of 7 bits needs at most 10 bytes, so tag, id and body fit without a
    // reallocation.
    out.reserve(1 + 10 + body.size());
    out.push_back(tag);
    willow::append_var_u64(out, requestId);
    appendBytes(out, body);
    return out;
}

// Takes a signed value so that a negative one is refused instead of wrapping to a huge unsigned
// number.
base::Bytes encodeVarU64(int64_t value) { return valueOrThrow(willow::encodeVarU64(value)); }

base::Bytes encodeCapabilityField(base::ByteView encodedCapability) {
    base::Bytes out;
    // The length counts the capability's bytes alone: c0 fe becomes 02 c0 fe, and an empty
    // capability becomes a single 00.
    willow::append_var_u64(out, encodedCapability.size());
    appendBytes(out, encodedCapability);
    return out;
}

base::Bytes encodeCapabilityField(const willow::McCapability& capability) {
    return encodeCapabilityField(valueOrThrow(capability.encode()));
}

std::optional<uint64_t> readRequestId(base::ByteView message) {
    // subspan(1) needs at least one byte, hence this test first. The tag's value is not looked at,
    // and a broken id gives nullopt where the decoders would throw.
    if (message.empty()) return std::nullopt;
    ByteReader r(message.subspan(1));
    auto id = r.readVarU64();
    if (!id.ok()) return std::nullopt;
    return *id;
}

// ---- Setup ----------------------------------------------------------------------------------

WtpServerSetup::WtpServerSetup(base::ByteView challenge, bool dripdrop, bool hiddenRoots)
    : m_dripdrop(dripdrop), m_hiddenRoots(hiddenRoots) {
    // Must come before the copy, which writes as many bytes as the challenge has into a 16-byte
    // array.
    checkSize(challenge, kChallengeSize, "challenge must be 16 bytes");
    if (hiddenRoots && !dripdrop) throw ArgumentError("hidden roots are advertised after dripdrop");
    std::copy(challenge.begin(), challenge.end(), m_challenge.begin());
}

WtpServerSetup decodeServerSetup(base::ByteView message) {
    ByteReader r(message);
    expectTag(r, WtpTag::ServerSetup, "ServerSetupMessage");
    const base::Bytes challenge = valueOrThrow(r.readBytes(kChallengeSize));
    // The ten availability bytes are checked and then dropped, yet one above 3 fails the whole
    // setup. They fill bytes 17 to 26, and the trailer starts at 27.
    for (size_t i = 0; i < kAvailabilityCount; ++i) {
        (void)lookup<WtpAvailability>(readByte(r), 3, "Unknown availability: ");
    }
    const base::Bytes trailer = r.rest();
    // An unknown trailer is no error: 44 44 01 00 equals neither constant and simply gives no
    // offers.
    const bool both = std::ranges::equal(trailer, kDripdropHiddenRootsTrailer);
    // Including both here keeps the constructor's rule that hidden roots come with dripdrop, so
    // its second check cannot fire from this call.
    const bool dripdrop = both || std::ranges::equal(trailer, kDripdropTrailer);
    return WtpServerSetup(challenge, dripdrop, both);
}

base::Bytes encodeClientSetup(base::ByteView receiver, base::ByteView signature) {
    checkSize(receiver, 32, "receiver must be 32 bytes");
    checkSize(signature, 64, "signature must be 64 bytes");
    base::Bytes out;
    // 1 tag byte + 32 + 64 = 97.
    out.reserve(97);
    out.push_back(static_cast<uint8_t>(WtpTag::ClientSetup));
    appendBytes(out, receiver);
    appendBytes(out, signature);
    return out;
}

// ---- Get ------------------------------------------------------------------------------------

WtpGetRequest WtpGetRequest::create(base::ByteView namespaceId, base::ByteView subspaceId,
                                    willow::WillowPath path, base::Bytes capability) {
    checkSize(namespaceId, 32, "namespaceId must be 32 bytes");
    checkSize(subspaceId, 32, "subspaceId must be 32 bytes");
    WtpGetRequest request;
    request.namespaceId = toId(namespaceId);
    request.subspaceId = toId(subspaceId);
    request.path = std::move(path);
    request.capability = std::move(capability);
    return request;
}

base::Bytes encodeRequestGet(const WtpGetRequest& request) {
    base::Bytes out;
    out.push_back(static_cast<uint8_t>(WtpTag::RequestGet));
    appendBytes(out, request.namespaceId);
    appendBytes(out, request.subspaceId);
    willow::append_var_path(out, request.path);
    appendBytes(out, encodeCapabilityField(request.capability));
    uint8_t flags = 0;
    // Each flag bit announces an optional field written further down, so its test must match the
    // one that writes the field. Digest and slice options together give 0x09.
    if (request.expectedDigest) flags |= kGetFlagExpectedDigest;
    if (request.sliceOptions) flags |= kGetFlagSliceOptions;
    out.push_back(flags);
    if (request.expectedDigest) appendBytes(out, *request.expectedDigest);
    // The chunk range has no flag and is written in each request: the defaults 0 and 256 give 00
    // 80 02.
    willow::append_var_u64(out, request.fromChunk);
    willow::append_var_u64(out, request.chunksPerRequest);
    if (request.sliceOptions) {
        // Chunk grouping and right skip are always 0 for this client.
        out.push_back(0);
        // A raw byte, not a VarU64: leftSkip 5 makes the group 00 05 00.
        out.push_back(request.sliceOptions->leftSkip);
        out.push_back(0);
    }
    return out;
}

WtpGetResponse decodeResponseGet(base::ByteView message) {
    ByteReader r(message);
    expectTag(r, WtpTag::ResponseGet, "ResponseGet");
    (void)readVar(r);
    WtpGetResponse response;
    response.status = lookup<WtpResponseGetStatus>(readByte(r), 9, "Unknown ResponseGet status: ");
    // Other statuses end the decoding here. Bytes after them are left unread, and payloadStatus
    // keeps its default Nope, which then is not an answer from the server.
    if (response.status != WtpResponseGetStatus::Yay) return response;
    const uint8_t flags = readByte(r);
    if (flags & kGetContentEntry) response.entry = valueOrThrow(r.readAuthorisedEntry());
    // This byte is read whatever the flags say; it sits between the optional entry and the
    // optional payload.
    response.payloadStatus =
        lookup<WtpResponseGetPayloadStatus>(readByte(r), 5, "Unknown payload status: ");
    if (flags & kGetContentPayload) {
        (void)readVar(r);
        // The payload lies between two values that are read and dropped. In 4d 03 09 08 07 00 the
        // 4d is skipped, 3 is the length, 09 08 07 the payload, and the last byte is skipped.
        const uint64_t length = readVar(r);
        response.payload = valueOrThrow(r.readBytes(length));
        (void)readByte(r);
    }
    return response;
}

// ---- Put ------------------------------------------------------------------------------------

base::Bytes encodeRequestPut(const WtpPutRequest& request) {
    base::Bytes out;
    out.push_back(static_cast<uint8_t>(WtpTag::RequestPut));
    appendBytes(out, request.entry.encode());
    appendBytes(out, encodeCapabilityField(request.capability));
    // Written for an empty chunk too; offset and length then still follow, with length 0.
    out.push_back(kPutPayloadChunk);
    willow::append_var_u64(out, request.offset);
    willow::append_var_u64(out, request.chunk.size());
    appendBytes(out, request.chunk);
    return out;
}

WtpPutResponse decodeResponsePut(base::ByteView message) {
    ByteReader r(message);
    expectTag(r, WtpTag::ResponsePut, "ResponsePut");
    (void)readVar(r);
    return {lookup<WtpResponsePutStatus>(readByte(r), 6, "Unknown ResponsePut status: ")};
}

// ---- Listings -------------------------------------------------------------------------------

WtpGetManyRequest WtpGetManyRequest::create(base::ByteView namespaceId, base::Bytes capability) {
    checkSize(namespaceId, 32, "namespaceId must be 32 bytes");
    WtpGetManyRequest request;
    request.namespaceId = toId(namespaceId);
    request.capability = std::move(capability);
    return request;
}

base::Bytes encodeRequestGetMany(const WtpGetManyRequest& request) {
    // The braces make a list of one byte, the tag. Parentheses would ask for 18 zero bytes.
    base::Bytes out{static_cast<uint8_t>(WtpTag::RequestGetMany)};
    appendBytes(out, listingBody(request, request.metadata));
    if (request.payloadsWanted) out.push_back(kPayloadsWanted);
    return out;
}

base::Bytes encodeDripdropRequest(const WtpGetManyRequest& request) {
    base::Bytes out{static_cast<uint8_t>(WtpTag::RequestGetMany)};
    // Passing false switches metadata off, but a skip count in the request still reaches the body.
    appendBytes(out, listingBody(request, false));
    out.push_back(kDripdropTail);
    return out;
}

WtpGetManyResponse decodeResponseGetMany(base::ByteView message) {
    ByteReader r(message);
    expectTag(r, WtpTag::ResponseGetMany, "ResponseGetMany");
    (void)readVar(r);
    WtpGetManyResponse response;
    response.status =
        lookup<WtpResponseGetManyStatus>(readByte(r), 5, "Unknown ResponseGetMany status: ");
    // Entries and metadata are the two statuses with more to read; the rest, YayMatch included,
    // return with the status alone.
    if (response.status == WtpResponseGetManyStatus::YayEntries) {
        const uint64_t count = readVar(r);
        // No reservation by the count a peer claims: every entry takes well over one byte, so
        // the list never outgrows the message.
        for (uint64_t i = 0; i < count; ++i) {
            response.entries.push_back(valueOrThrow(r.readAuthorisedEntry()));
            (void)readVar(r);
        }
        // Ending here leaves payloads as nullopt, which differs from a section in which each entry
        // lacks its payload.
        if (!r.at_end()) {
            if (readByte(r) == kPayloadPresent) {
                std::vector<std::optional<base::Bytes>> payloads;
                // One presence byte per entry in entry order, so payloads[i] belongs to entries[i]
                // and absent ones must still take a slot.
                for (uint64_t i = 0; i < count; ++i) {
                    if (readByte(r) == kPayloadPresent) {
                        const uint64_t length = readVar(r);
                        payloads.emplace_back(valueOrThrow(r.readBytes(length)));
                    } else {
                        payloads.emplace_back(std::nullopt);
                    }
                }
                response.payloads = std::move(payloads);
            }
        }
    } else if (response.status == WtpResponseGetManyStatus::YayMetadata) {
        const uint8_t flags = readByte(r);
        WtpGetManyMetadata metadata;
        if (flags & kSummaryFingerprint) metadata.fingerprint = valueOrThrow(r.read_id32());
        if (flags & kSummaryCount) metadata.count = readVar(r);
        // Read and dropped, so a message cut off inside the total size still throws.
        if (flags & kSummaryTotalSize) (void)readVar(r);
        // Set even when the flags are 0, so a count of 0 can mean either zero or not sent.
        response.metadata = metadata;
    }
    return response;
}

}  // namespace tambrel::sync::wtp
