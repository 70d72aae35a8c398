#pragma once

#include <QtCore/QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bab/bab_geometry.h"
#include "bab/slice_stream_encoder.h"
#include "bab/verifiable_stream.h"
#include "base/bytes.h"
#include "core/errors.h"

// Verified byte streams for the application: the application's names over the native Bab
// library it links (native/bab), so the app and the native receivers check and write exactly the
// same streams. Failures become the application's exceptions.
//
// Header-only: everything here is a thin inline wrapper.
//
// Thread-safety: a PayloadSliceState or BabPayloadReceiver is used by one caller at a time; the
// free functions may run on any thread.

namespace tambrel::drop {

using BabDigest = std::array<uint8_t, 32>;

// A stream that does not verify. nextNode() is where verification stands.
class BabVerificationException : public Error {
    TAMBREL_ERROR_CLASS(BabVerificationException)
public:
    explicit BabVerificationException(uint64_t nextNode)
        : Error("BabVerificationException: stream invalid (next node " + std::to_string(nextNode) +
                ")"),
          m_nextNode(nextNode) {}
    [[nodiscard]] uint64_t nextNode() const { return m_nextNode; }

private:
    uint64_t m_nextNode;
};

// Which labels a stream leaves out: those the reader can compute up to groupingHeight (0: none,
// 64: all it can), and the first leftSkip nodes of the path to the first chunk, which the
// reader already holds.
struct BabStreamOptions {
    uint8_t groupingHeight = 0;
    uint8_t leftSkip = 0;
};

[[nodiscard]] inline bab::StreamParameters toStreamParameters(const BabStreamOptions& options) {
    return {1, options.groupingHeight, 0, options.leftSkip, 0};
}

// The number of nodes from the root down to where chunks a and b = a + 1 part, the root counted
// as 1 (8 chunks: frontier 4 gives 1, frontier 2 gives 2, frontier 1 gives 3).
[[nodiscard]] inline uint8_t frontierSkipDepth(uint64_t chunkCount, uint64_t a, uint64_t b) {
    return bab::frontier_skip_depth(chunkCount, a, b);
}

// What a receiver asks for when it resumes at chunk `frontier`: every label, and the nodes
// verified with the earlier chunks left out. The native receivers use the same rule.
[[nodiscard]] inline BabStreamOptions babResumeOptions(uint64_t chunkCount, uint64_t frontier) {
    const bab::StreamParameters p = bab::bab_resume_parameters(chunkCount, frontier);
    return {p.omit_height, p.left_skip};
}

namespace detail {

[[noreturn]] inline void throwVerifyError(const bab::StreamVerifyError& error) {
    throw BabVerificationException(error.next_node);
}

}  // namespace detail

// One slice of one payload, verified as its stream arrives.
class PayloadSliceState {
public:
    struct AppendResult {
        uint64_t bytesRead = 0;
        bool complete = false;
    };

    // Throws ArgumentError "sliceLength must not be zero" or "slice exceeds the chunk count".
    PayloadSliceState(const BabDigest& digest, uint64_t payloadLength, uint64_t sliceLength,
                      uint64_t sliceStart)
        : m_stream(create(digest, payloadLength, sliceStart, sliceLength)) {}

    // Verifies `buffer`: the stream of the chunks from nextUnverifiedChunk() to the slice's end
    // under `options`, possibly cut short. Throws StateError "slice already fully verified;
    // nothing to append" after completion, BabVerificationException when a piece does not
    // verify (what verified before it stays).
    AppendResult append(base::ByteView buffer, const BabStreamOptions& options) {
        if (m_stream.is_complete()) {
            throw StateError(QStringLiteral("slice already fully verified; nothing to append"));
        }
        auto outcome = m_stream.feed(buffer, toStreamParameters(options));
        if (!outcome.ok()) detail::throwVerifyError(outcome.error());
        return {outcome->bytes_read, outcome->complete};
    }

    [[nodiscard]] bool isComplete() const { return m_stream.is_complete(); }
    [[nodiscard]] std::optional<uint64_t> nextNode() const { return m_stream.next_node(); }
    // None once complete.
    [[nodiscard]] std::optional<uint64_t> nextUnverifiedChunk() const {
        return m_stream.next_unverified_chunk();
    }
    [[nodiscard]] uint64_t chunkCount() const { return m_stream.chunk_count(); }

    // Up to maxBytes of the verified bytes from the slice start. Throws StateError
    // "verified byte range missing chunk " + index when a chunk is not held.
    [[nodiscard]] std::vector<uint8_t> readVerified(uint64_t maxBytes) const {
        auto bytes = m_stream.read_verified(maxBytes);
        if (!bytes.ok()) throw StateError(QString::fromStdString(bytes.error().text));
        return std::move(bytes).value();
    }

    // The whole verified slice, handed over without a copy; later reads and takes throw
    // StateError "verified bytes already taken". Throws StateError "slice is incomplete" before
    // completion.
    [[nodiscard]] std::vector<uint8_t> takeVerified() {
        auto bytes = m_stream.take_verified();
        if (!bytes.ok()) throw StateError(QString::fromStdString(bytes.error().text));
        return std::move(bytes).value();
    }

private:
    static bab::VerifiableStream create(const BabDigest& digest, uint64_t payloadLength,
                                        uint64_t sliceStart, uint64_t sliceLength) {
        // Checked where each feed lies; only the verified chunks are copied out of it.
        auto stream = bab::VerifiableStream::create_collecting(digest, payloadLength, sliceStart,
                                                               sliceLength);
        if (!stream.ok()) throw ArgumentError(stream.error().text);
        return std::move(stream).value();
    }

    bab::VerifiableStream m_stream;
};

struct BabSlice {
    std::vector<uint8_t> bytes;  // the slice's payload bytes
    uint64_t streamBytesRead = 0;
};

// Reads one whole slice from the front of `buffer` (a Drop record's Bab section). Throws
// ArgumentError for a slice of 0 chunks or one past the chunk count, FormatError "bab stream
// truncated: buffer ended before the slice completed" when the buffer ends first, and
// BabVerificationException.
[[nodiscard]] inline BabSlice readBabSlice(const BabDigest& digest, uint64_t payloadLength,
                                           uint64_t sliceLength, uint64_t sliceStart,
                                           base::ByteView buffer, const BabStreamOptions& options) {
    PayloadSliceState state(digest, payloadLength, sliceLength, sliceStart);
    const auto result = state.append(buffer, options);
    if (!result.complete) {
        throw FormatError("bab stream truncated: buffer ended before the slice completed");
    }
    return {state.takeVerified(), result.bytesRead};
}

// A verified download of one payload, reply by reply: each reply is the stream from frontier()
// that a server sends for babResumeOptions(chunkCount(), frontier()).
class BabPayloadReceiver {
public:
    BabPayloadReceiver(const BabDigest& digest, uint64_t payloadLength)
        : m_state(digest, payloadLength, bab::chunk_count_for_length(payloadLength), 0) {}

    // Throws StateError when fromChunk is not frontier() (or the payload is complete), and
    // BabVerificationException.
    void append(base::ByteView stream, uint64_t fromChunk) {
        const auto at = frontier();
        if (!at || *at != fromChunk) {
            throw StateError(QStringLiteral("resume does not match committed frontier"));
        }
        (void)m_state.append(stream, babResumeOptions(chunkCount(), fromChunk));
    }

    // The next unverified chunk; none once the payload is verified.
    [[nodiscard]] std::optional<uint64_t> frontier() const { return m_state.nextUnverifiedChunk(); }
    [[nodiscard]] uint64_t chunkCount() const { return m_state.chunkCount(); }
    // The whole payload once verified, else none.
    [[nodiscard]] std::optional<std::vector<uint8_t>> readAll() const {
        if (!m_state.isComplete()) return std::nullopt;
        return m_state.readVerified(UINT64_MAX);
    }
    // The whole payload once verified (handed over without a copy; later reads and takes throw
    // StateError "verified bytes already taken"), else none.
    [[nodiscard]] std::optional<std::vector<uint8_t>> takeAll() {
        if (!m_state.isComplete()) return std::nullopt;
        return m_state.takeVerified();
    }

private:
    PayloadSliceState m_state;
};

// The stream of `count` chunks from `firstChunk` of `payload` under `options` (the Drop writer:
// grouping 0, no skip, all chunks). A count of 0 or a first chunk past the end gives nothing;
// a count past the end is cut there.
[[nodiscard]] inline std::vector<uint8_t> encodeBabSlice(base::ByteView payload,
                                                         uint64_t firstChunk, uint64_t count,
                                                         const BabStreamOptions& options) {
    return bab::encode_bab_slice_stream(payload, firstChunk, count, toStreamParameters(options));
}

}  // namespace tambrel::drop
