#include <algorithm>

#include "bab/bab_geometry.h"
#include "bab/bab_panic.h"
#include "bab/slice_stream_encoder.h"
#include "bab/stream_walk.h"
#include "bab/verifiable_stream.h"
#include "base/coding.h"
#include "fuzz_check.h"
#include "william3/william3.h"

// Bab stream verification. A 12-byte header describes a payload and a slice of it, the rest of
// the input is fed to the verifier:
//   0-1  payload length (big-endian; up to 64 chunks)    2  payload pattern
//   3    slice start (modulo the chunk count)            4  slice length (modulo what is left)
//   5    bit 0: the rest is a mask laid over the true stream (else the stream itself);
//        bit 1: a whole-payload receiver instead of a slice verifier
//   6-10 the stream parameters (modulus from 1 to 4; a left skip beyond the first chunk's
//        depth is brought back to it, as the verifier requires)
//   11   where the masked true stream is cut (in 1/255ths of its length)
// The digest is always the payload's true one, so a forgery would need a hash collision.
// Properties: nothing stops the verifier (no panic) whatever it is fed; every byte it calls
// verified is the payload's; after any feed the true stream from its next unverified chunk
// completes the slice (a bad feed costs nothing already committed) and the verified bytes are
// the slice's; the stream walk yields the range's chunks in order with node numbers in the tree
// and reports its next node rightly, and the encoder's stream under the same parameters is as
// long as the walk says.

using namespace tambrel;
using namespace tambrel::bab;

namespace {

base::Bytes makePayload(size_t length, uint8_t salt) {
    base::Bytes out(length);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>((i * 131 + salt) % 251);
    return out;
}

base::ByteView sliceBytes(base::ByteView payload, uint64_t first, uint64_t count) {
    const size_t begin = std::min<size_t>(first * kChunkSize, payload.size());
    const size_t end = std::min<size_t>((first + count) * kChunkSize, payload.size());
    return payload.subspan(begin, end - begin);
}

uint8_t chunkDepth(uint64_t chunk, uint64_t chunks) {
    return node_depth(node_of_chunk(chunk, chunks), chunks);
}

void checkWalk(base::ByteView payload, uint64_t first, uint64_t count, uint64_t chunks,
               const StreamParameters& params) {
    StreamWalk walk(first, count, chunks, params);
    uint64_t nextChunk = first;
    uint64_t bytes = 0;
    for (int steps = 0;; ++steps) {
        FUZZ_CHECK(steps < 4 * static_cast<int>(chunks) + 130);
        const auto announced = walk.next_node();
        const StreamItem item = walk.next_item();
        if (item.kind == StreamItem::Kind::End) {
            FUZZ_CHECK(!announced && !walk.next_node());
            FUZZ_CHECK(walk.next_item().kind == StreamItem::Kind::End);
            break;
        }
        FUZZ_CHECK(announced && *announced == item.node_number);
        FUZZ_CHECK(item.node_number <= 2 * chunks - 2);
        if (item.kind == StreamItem::Kind::Chunk) {
            FUZZ_CHECK(item.chunk_index == nextChunk++);
            FUZZ_CHECK(item.node_number == node_of_chunk(item.chunk_index, chunks));
            bytes += chunk_length(item.chunk_index, chunks, payload.size());
        } else {
            bytes += item.label_bytes();
        }
    }
    FUZZ_CHECK(nextChunk == first + count);
    FUZZ_CHECK(encode_bab_slice_stream(payload, first, count, params).size() == bytes);
}

// What the verifier calls verified must be the payload's bytes.
void checkVerified(const VerifiableStream& stream, base::ByteView payload) {
    auto verified = stream.read_verified(payload.size());
    FUZZ_CHECK(verified.ok());
    const base::ByteView want =
        payload.subspan(std::min<size_t>(stream.slice_start() * kChunkSize, payload.size()));
    FUZZ_CHECK(verified->size() <= want.size() &&
               std::equal(verified->begin(), verified->end(), want.begin()));
    if (stream.is_complete()) {
        FUZZ_CHECK(
            *verified ==
            base::Bytes(sliceBytes(payload, stream.slice_start(), stream.slice_length()).begin(),
                        sliceBytes(payload, stream.slice_start(), stream.slice_length()).end()));
    }
}

base::Bytes fedStream(base::ByteView trueStream, base::ByteView rest, bool masked, uint8_t cut) {
    if (!masked) return base::Bytes(rest.begin(), rest.end());
    base::Bytes out(trueStream.begin(),
                    trueStream.begin() + static_cast<ptrdiff_t>(trueStream.size() * cut / 255));
    for (size_t i = 0; i < out.size() && i < rest.size(); ++i) out[i] ^= rest[i];
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    const size_t length = base::decode_fixed16_be(data);
    const base::Bytes payload = makePayload(length, data[2]);
    const Label digest = william3::william3_digest(payload);
    const uint64_t chunks = chunk_count_for_length(length);
    const uint64_t start = data[3] % chunks;
    const uint64_t count = 1 + data[4] % (chunks - start);
    const bool masked = data[5] & 1;
    const bool receiver = data[5] & 2;
    StreamParameters params{static_cast<uint8_t>(1 + data[6] % 4), data[7], data[8], data[9],
                            data[10]};
    const base::ByteView rest(data + 12, size - 12);

    try {
        if (receiver) {
            auto made = BabPayloadReceiver::create(digest, length);
            FUZZ_CHECK(made.ok());
            BabPayloadReceiver& r = *made;
            const base::Bytes trueStream = encode_bab_slice_stream(payload, 0, chunks, kAllLabels);
            (void)r.feed(fedStream(trueStream, rest, masked, data[11]));
            for (int round = 0; !r.is_complete(); ++round) {
                FUZZ_CHECK(round < 2);
                const uint64_t frontier = *r.frontier();
                const auto resumed = encode_bab_slice_stream(payload, frontier, chunks - frontier,
                                                             r.resume_parameters());
                auto fed = r.feed(resumed);
                if (!fed.ok()) {
                    std::fprintf(stderr, "the true stream from chunk %llu does not verify: %s\n",
                                 static_cast<unsigned long long>(frontier),
                                 fed.error().to_text().c_str());
                    std::abort();
                }
            }
            FUZZ_CHECK(r.committed_frontier() == chunks);
            auto whole = r.read_payload();
            FUZZ_CHECK(whole.ok() && *whole == payload);
        } else {
            params.left_skip = std::min(params.left_skip, chunkDepth(start, chunks));
            params.right_skip = std::min(params.right_skip, chunkDepth(start + count - 1, chunks));
            checkWalk(payload, start, count, chunks, params);

            auto made = VerifiableStream::create(digest, length, start, count);
            FUZZ_CHECK(made.ok());
            VerifiableStream& stream = *made;
            const base::Bytes trueStream = encode_bab_slice_stream(payload, start, count, params);
            auto fed = stream.feed(fedStream(trueStream, rest, masked, data[11]), params);
            if (fed.ok()) FUZZ_CHECK(fed->complete == stream.is_complete());
            checkVerified(stream, payload);
            if (!stream.is_complete()) {
                const uint64_t from = *stream.next_unverified_chunk();
                FUZZ_CHECK(from >= start && from < start + count);
                const auto more =
                    encode_bab_slice_stream(payload, from, start + count - from, kAllLabels);
                auto finished = stream.feed(more, kAllLabels);
                if (!finished.ok() || !finished->complete) {
                    std::fprintf(stderr, "the true stream from chunk %llu does not complete: %s\n",
                                 static_cast<unsigned long long>(from),
                                 finished.ok() ? "incomplete" : finished.error().to_text().c_str());
                    std::abort();
                }
            }
            FUZZ_CHECK(stream.is_complete() && !stream.next_unverified_chunk());
            checkVerified(stream, payload);
            // A feed after completion reads nothing.
            auto after = stream.feed(trueStream, params);
            FUZZ_CHECK(after.ok() && after->bytes_read == 0 && after->complete);
        }
    } catch (const BabPanic& panic) {
        std::fprintf(stderr, "the verifier stopped: %s\n", panic.what());
        std::abort();
    }
    return 0;
}
