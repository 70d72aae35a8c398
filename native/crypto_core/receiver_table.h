#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "base/bytes.h"
#include "base/result.h"
#include "crypto_core/crypto_operation.h"

namespace tambrel::crypto_core {

// Checks one payload of known WILLIAM3 digest and length against its Bab verifiable stream,
// piece by piece, keeping every chunk that verified. The Bab library provides the real one;
// tests use fakes.
class PayloadStreamVerifier {
public:
    virtual ~PayloadStreamVerifier() = default;

    // Verifies `stream` as the continuation of the stream from the committed frontier. Bytes
    // that stop inside a node are not an error (that node is not committed). A label or chunk
    // that does not verify, or a failing store, gives an error whose text is the decoder's debug
    // form ("VerificationError { next_node: 5 }"); what verified before it stays committed.
    [[nodiscard]] virtual base::Status feed(base::ByteView stream) = 0;
    // The number of leading 1024-byte chunks verified and stored.
    [[nodiscard]] virtual uint64_t committed_frontier() const = 0;
    // Whether the last node of the stream has been verified.
    [[nodiscard]] virtual bool is_complete() const = 0;
    // The verified payload (`length` bytes), where the verifier keeps it: valid until the next
    // call on the verifier or its end. Requires: is_complete(). A failing store read gives the
    // store error's debug form.
    [[nodiscard]] virtual base::Result<base::ByteView> payload() const = 0;
    // The verified payload with kTakeFrameRoom bytes in front of it that the caller may
    // overwrite, where the verifier keeps them (valid as payload()); an empty span when the
    // verifier keeps no such room (the table then frames a copy). Requires: is_complete().
    // Fails as payload().
    [[nodiscard]] virtual base::Result<std::span<uint8_t>> framed_payload() {
        return std::span<uint8_t>();
    }
};

// The room a take leaves in front of the payload for the frame of the bridge result it goes out
// in: its code byte and the payload's 32-bit length.
inline constexpr size_t kTakeFrameRoom = 1 + 4;

using PayloadDigest = std::array<uint8_t, 32>;
using PayloadStreamVerifierFactory =
    std::function<base::Result<std::unique_ptr<PayloadStreamVerifier>>(const PayloadDigest& digest,
                                                                       uint64_t length)>;

// The verifier backed by the Bab library's collecting stream decoder: the factory of every
// receiver table outside tests. Its payload buffer keeps kTakeFrameRoom bytes in front, so that
// a take sends the payload on from where it was verified.
[[nodiscard]] base::Result<std::unique_ptr<PayloadStreamVerifier>> make_bab_payload_verifier(
    const PayloadDigest& digest, uint64_t length);

inline constexpr std::string_view kDigestSize = "digest must be 32 bytes";
inline constexpr std::string_view kReceiverIdExhausted = "receiver id exhausted";
inline constexpr std::string_view kReceiverPayloadTooLarge = "payload too large for a receiver";
inline constexpr std::string_view kUnknownReceiver = "unknown receiver";
inline constexpr std::string_view kShortReceiverCommand = "short receiver command";
inline constexpr std::string_view kResumeMismatch = "resume does not match committed frontier";
inline constexpr std::string_view kBabVerificationFailed = "Bab verification failed: ";
inline constexpr std::string_view kPayloadIncomplete = "payload is incomplete";

// A taken payload crosses the bridge as one byte string with a signed 32-bit length, so a
// receiver for anything longer could never hand its payload over; its store (the whole payload
// in memory) is not even allocated.
inline constexpr uint64_t kMaxReceiverPayloadLength = 0x7FFFFFFF - 64;

// The verifying receivers of one thread (codes 11 to 14): ids count up from 1 and are never
// reused; each receiver holds its payload's verifier.
//
// Not thread-safe: a table belongs to one thread (ThreadReceiverTables keeps one per thread).
class ReceiverTable {
public:
    // `lastId` is the id handed out last (0 for a new table).
    explicit ReceiverTable(PayloadStreamVerifierFactory factory, uint64_t lastId = 0)
        : m_factory(std::move(factory)), m_nextId(lastId) {}
    // The framed copy, payload bytes in the clear, is wiped before it is freed.
    ~ReceiverTable();
    ReceiverTable(const ReceiverTable&) = delete;
    ReceiverTable& operator=(const ReceiverTable&) = delete;

    // Code 11: `a` is the 32-byte expected digest, `length` the payload length. Returns the new
    // id as 8 little-endian bytes.
    [[nodiscard]] CryptoResult open(base::ByteView digest, uint64_t length);
    // Code 12: `command` is the 8-byte little-endian resume chunk, then stream bytes. Returns the
    // new frontier as 8 little-endian bytes, or eight FF bytes once the payload is verified.
    [[nodiscard]] CryptoResult feed(uint64_t id, base::ByteView command);
    // Code 13: the verified payload, preceded by `frameRoom` zero bytes (room for the frame of
    // the result it goes out in, so that the payload is copied just once); the receiver stays
    // open.
    [[nodiscard]] CryptoResult take(uint64_t id, size_t frameRoom = 0) const;
    // Code 13 for a caller that sends the payload on at once: the verified payload preceded by
    // kTakeFrameRoom bytes the caller may overwrite (with the frame of the result it goes out
    // in), where the receiver keeps it, so that nothing is copied. Valid until the next command
    // on this table or its end. The payload of a verifier that keeps no such room is copied
    // into the table's own buffer first. Fails as take; the receiver stays open, and a later
    // take answers the same.
    [[nodiscard]] base::Result<std::span<uint8_t>> take_framed(uint64_t id);
    // Code 14: removes the receiver (its verifier wipes the payload it kept) and the framed copy
    // of the last take_framed; an absent id is not an error. Returns empty bytes.
    [[nodiscard]] CryptoResult close(uint64_t id);

    // Runs receiver command `op` (11 to 14); `frameRoom` as for take.
    [[nodiscard]] CryptoResult run(CryptoOp op, base::ByteView a, uint64_t g, size_t frameRoom = 0);

    [[nodiscard]] size_t size() const { return m_receivers.size(); }

private:
    struct Receiver {
        PayloadDigest expectedDigest{};
        uint64_t length = 0;
        uint64_t chunkCount = 0;
        std::unique_ptr<PayloadStreamVerifier> verifier;
    };

    PayloadStreamVerifierFactory m_factory;
    uint64_t m_nextId;
    std::map<uint64_t, Receiver> m_receivers;
    // Wipes and drops the framed copy.
    void drop_framed_copy();

    // The framed copy of the last take_framed of a verifier without room.
    base::Bytes m_framedCopy;
};

// One owner's receiver tables for the threads that run receiver commands on themselves (the
// synchronous crypto calls, each on its caller's thread): every thread has a table of its own,
// created empty at its first receiver command, and no other owner's table is ever visible.
// A thread's table, with the receivers it holds, is released when the thread ends; the tables
// of threads still running are released with this object.
//
// Thread-safe; each table is used by its own thread only.
class ThreadReceiverTables {
public:
    explicit ThreadReceiverTables(PayloadStreamVerifierFactory factory = make_bab_payload_verifier);
    ~ThreadReceiverTables();
    ThreadReceiverTables(const ThreadReceiverTables&) = delete;
    ThreadReceiverTables& operator=(const ThreadReceiverTables&) = delete;

    // The calling thread's table; valid while this object lives and the thread runs.
    [[nodiscard]] ReceiverTable& for_calling_thread();

    // The tables, shared with the threads' ends, which may come after this object has gone.
    struct Tables;

private:
    std::shared_ptr<Tables> m_tables;
};

}  // namespace tambrel::crypto_core
