// Ed25519 throughput: the batch functions behind bridge ids 3 and 4 against libsodium's
// single-signature calls, per thread and with several threads at once (each thread runs its own
// batches, as concurrent bridge jobs do on the pool).
//
//   build/<dir>/bench/ed25519_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "crypto_core/ed25519_batch.h"
#include "willow/ed25519_strict.h"

namespace {

using tambrel::base::Bytes;

constexpr size_t kMessageSize = 200;  // about the size of a signed entry encoding

// Messages, signatures and public keys each lie back to back in one buffer, entry i at i * 200, i
// * 64 and i * 32, so the single-signature rows can index into the same data the batch rows pass
// whole. One seed signs every message.
struct Batch {
    Bytes seed = Bytes(32, 0x5c);
    Bytes publicKey = Bytes(32);
    Bytes secretKey = Bytes(64);
    Bytes messages;
    std::vector<uint32_t> lengths;
    Bytes signatures;
    Bytes publicKeys;

    explicit Batch(size_t n) {
        // sodium_init answers 1 when it has already run, as it does for the second batch built, so
        // only a negative result is a failure.
        if (sodium_init() < 0) std::abort();
        // The key pair comes from the seed the batch signer gets below, so the batch's signatures
        // verify under publicKey in libsodium too.
        crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
        for (size_t i = 0; i < n; ++i) {
            for (size_t k = 0; k < kMessageSize; ++k) {
                // The cast wraps at 256: message 0 starts at byte 0, message 1 at 31, message 2 at
                // 62. The starts differ for all 64 messages, so no two are equal.
                messages.push_back(static_cast<uint8_t>(i * 31 + k));
            }
            lengths.push_back(kMessageSize);
            // The batch check takes a key per message, so the same key is repeated: 64 messages
            // give 2048 bytes.
            publicKeys.insert(publicKeys.end(), publicKey.begin(), publicKey.end());
        }
        signatures = *tambrel::crypto_core::ed25519_batch_sign(seed, messages, lengths);
    }
    [[nodiscard]] const uint8_t* message(size_t i) const {
        return messages.data() + i * kMessageSize;
    }
};

// Both batches are built on the first call, before any timed loop, and then shared read-only by
// all benchmark threads; static initialisation makes the others wait. Any n but 1 gives the
// 64-message batch, so an Arg other than 1 or 64 would make the item counts wrong.
const Batch& batchOf(size_t n) {
    static const Batch small(1);
    static const Batch large(64);
    return n == 1 ? small : large;
}

void BM_LibsodiumSign(benchmark::State& state) {
    const Batch& b = batchOf(64);
    uint8_t signature[64];
    size_t i = 0;
    for (auto _ : state) {
        crypto_sign_detached(signature, nullptr, b.message(i % 64), kMessageSize,
                             b.secretKey.data());
        benchmark::DoNotOptimize(signature);
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_LibsodiumVerify(benchmark::State& state) {
    const Batch& b = batchOf(64);
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i % 64;
        benchmark::DoNotOptimize(crypto_sign_verify_detached(
            b.signatures.data() + 64 * k, b.message(k), kMessageSize, b.publicKey.data()));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The app's own single check: the strict pre-checks, then libsodium.
void BM_StrictVerify(benchmark::State& state) {
    const Batch& b = batchOf(64);
    size_t i = 0;
    for (auto _ : state) {
        const size_t k = i % 64;
        benchmark::DoNotOptimize(tambrel::willow::verify_ed25519_strict(
            b.publicKey, {b.message(k), kMessageSize}, {b.signatures.data() + 64 * k, 64}));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BatchSign(benchmark::State& state) {
    const Batch& b = batchOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto signatures = tambrel::crypto_core::ed25519_batch_sign(b.seed, b.messages, b.lengths);
        benchmark::DoNotOptimize(signatures);
    }
    // One iteration signs the whole batch: 10 iterations at Arg 64 count as 640 signatures. Each
    // thread reports its own count and the library adds them up.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_BatchVerify(benchmark::State& state) {
    const Batch& b = batchOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto verdicts = tambrel::crypto_core::ed25519_batch_verify(b.messages, b.lengths,
                                                                   b.signatures, b.publicKeys);
        benchmark::DoNotOptimize(verdicts);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_LibsodiumSign)->Threads(1);
BENCHMARK(BM_LibsodiumVerify)->Threads(1);
BENCHMARK(BM_StrictVerify)->Threads(1);
// Runs 1, 2, 4 and 8 threads for each batch size. Wall-clock time makes the rate show what added
// threads gain.
BENCHMARK(BM_BatchSign)->Arg(1)->Arg(64)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_BatchVerify)->Arg(1)->Arg(64)->ThreadRange(1, 8)->UseRealTime();

BENCHMARK_MAIN();
