// Bab verifiable streams against plain hashing of the same bytes: the WILLIAM3 digest alone,
// encoding a whole payload's stream (hash into a store, then stream it out), verifying that
// stream (every label sent, and only the labels beside the range), and the server's payload
// hashing task for one slice.
//
// Read bytes_per_second (payload bytes). The goals, printed after the table as ratios of the
// same run: encoding a whole payload's stream and verifying it with every label at no less than
// 0.67 of the digest's rate at the same size. Verification is measured into a decoder that keeps
// the whole stream (the reference), in place on the caller's stream, and in place with the
// verified chunks copied out (the receivers' and Drop readers' decoder); the receivers then hand
// the payload over (taken) or copy it (read).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bab/bab_geometry.h"
#include "bab/payload_hash_task.h"
#include "bab/slice_stream_encoder.h"
#include "bab/verifiable_stream.h"
#include "base/coding.h"
#include "crypto_core/receiver_table.h"
#include "random_input.h"
#include "ratio_report.h"
#include "william3/william3.h"

namespace {

using namespace tambrel::bab;
using tambrel::base::Bytes;
using tambrel::bench::randomInput;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {16 * kKiB, 256 * kKiB, 4 * kMiB, 32 * kMiB}) b->Arg(size);
}

void BM_Digest(benchmark::State& state) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tambrel::william3::william3_digest(payload));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Digest)->Apply(sizes);

void BM_EncodeWhole(benchmark::State& state) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    const uint64_t chunks = chunk_count_for_length(payload.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_bab_slice_stream(payload, 0, chunks, kAllLabels));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeWhole)->Apply(sizes);

// The same stream appended to a buffer the caller keeps from one payload to the next, as the LAN
// server's Drop encoder appends to its reply: no fresh pages to fault in, no copy out.
void BM_EncodeWholeIntoBuffer(benchmark::State& state) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    const uint64_t chunks = chunk_count_for_length(payload.size());
    Bytes sink;
    for (auto _ : state) {
        sink.clear();
        append_bab_slice_stream(william3_scheme(), payload, 0, chunks, kAllLabels, sink);
        benchmark::DoNotOptimize(sink.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeWholeIntoBuffer)->Apply(sizes);

enum class Decoder { Copying, InPlace, Collecting };

void verify(benchmark::State& state, StreamParameters params, Decoder kind = Decoder::Copying) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    const uint64_t chunks = chunk_count_for_length(payload.size());
    const Bytes stream = encode_bab_slice_stream(payload, 0, chunks, params);
    const Label digest = tambrel::william3::william3_digest(payload);
    for (auto _ : state) {
        auto verifier = kind == Decoder::InPlace
                            ? VerifiableStream::create_in_place(digest, payload.size(), 0, chunks)
                        : kind == Decoder::Collecting
                            ? VerifiableStream::create_collecting(digest, payload.size(), 0, chunks)
                            : VerifiableStream::create(digest, payload.size(), 0, chunks);
        auto outcome = verifier->feed(stream, params);
        if (!outcome.ok() || !outcome->complete) state.SkipWithError("stream did not verify");
        benchmark::DoNotOptimize(verifier);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_VerifyAllLabels(benchmark::State& state) { verify(state, kAllLabels); }
BENCHMARK(BM_VerifyAllLabels)->Apply(sizes);

void BM_VerifyBoundaryOnly(benchmark::State& state) { verify(state, kBoundaryLabelsOnly); }
BENCHMARK(BM_VerifyBoundaryOnly)->Apply(sizes);

// The same checks on the caller's stream where it lies: no chunk is copied into a store, nothing
// but the verified label pairs is kept or wiped.
void BM_VerifyAllLabelsInPlace(benchmark::State& state) {
    verify(state, kAllLabels, Decoder::InPlace);
}
BENCHMARK(BM_VerifyAllLabelsInPlace)->Apply(sizes);

void BM_VerifyBoundaryOnlyInPlace(benchmark::State& state) {
    verify(state, kBoundaryLabelsOnly, Decoder::InPlace);
}
BENCHMARK(BM_VerifyBoundaryOnlyInPlace)->Apply(sizes);

// Checked in place, the verified chunks copied out as they verify: what the receivers and the
// Drop readers use.
void BM_VerifyAllLabelsCollecting(benchmark::State& state) {
    verify(state, kAllLabels, Decoder::Collecting);
}
BENCHMARK(BM_VerifyAllLabelsCollecting)->Apply(sizes);

void BM_VerifyBoundaryOnlyCollecting(benchmark::State& state) {
    verify(state, kBoundaryLabelsOnly, Decoder::Collecting);
}
BENCHMARK(BM_VerifyBoundaryOnlyCollecting)->Apply(sizes);

// A receiver given the whole stream in one reply, then asked for the payload: taken (handed
// over, as the application's receivers and Drop readers do), or read (a copy, as the bridge's
// receiver command does, which may be repeated).
void receiverWhole(benchmark::State& state, bool take) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    const uint64_t chunks = chunk_count_for_length(payload.size());
    const Label digest = tambrel::william3::william3_digest(payload);
    const Bytes stream = encode_bab_slice_stream(payload, 0, chunks, kAllLabels);
    for (auto _ : state) {
        BabPayloadReceiver receiver = BabPayloadReceiver::create(digest, payload.size()).value();
        if (!receiver.feed(stream).ok() || !receiver.is_complete()) {
            state.SkipWithError("stream did not verify");
        }
        auto bytes = take ? receiver.take_payload() : receiver.read_payload();
        if (!bytes.ok()) state.SkipWithError("payload not handed out");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ReceiverWhole(benchmark::State& state) { receiverWhole(state, true); }
BENCHMARK(BM_ReceiverWhole)->Apply(sizes);

void BM_ReceiverWholeRead(benchmark::State& state) { receiverWhole(state, false); }
BENCHMARK(BM_ReceiverWholeRead)->Apply(sizes);

// The library's receiver commands (open, one feed of the whole stream, take, close) on one
// thread's table: the take is a copy, since the command may be repeated.
void BM_ReceiverTableWhole(benchmark::State& state) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    const uint64_t chunks = chunk_count_for_length(payload.size());
    const Label digest = tambrel::william3::william3_digest(payload);
    Bytes command;
    tambrel::base::put_fixed64_le(command, 0);
    append_bab_slice_stream(william3_scheme(), payload, 0, chunks, kAllLabels, command);
    tambrel::crypto_core::ReceiverTable table(tambrel::crypto_core::make_bab_payload_verifier);
    for (auto _ : state) {
        auto id = table.open(digest, payload.size());
        if (!id.ok()) {
            state.SkipWithError("open failed");
            break;
        }
        const uint64_t handle = tambrel::base::decode_fixed64_le(id->data());
        if (!table.feed(handle, command).ok()) state.SkipWithError("stream did not verify");
        auto bytes = table.take(handle);
        if (!bytes.ok()) state.SkipWithError("payload not handed out");
        benchmark::DoNotOptimize(bytes);
        (void)table.close(handle);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReceiverTableWhole)->Apply(sizes);

// A receiver fed in replies of 256 chunks, each resumed from its frontier.
void BM_ReceiverInReplies(benchmark::State& state) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    const uint64_t chunks = chunk_count_for_length(payload.size());
    const Label digest = tambrel::william3::william3_digest(payload);
    std::vector<Bytes> replies;
    for (uint64_t f = 0; f < chunks; f += 256) {
        replies.push_back(
            encode_bab_slice_stream(payload, f, 256, bab_resume_parameters(chunks, f)));
    }
    for (auto _ : state) {
        BabPayloadReceiver receiver = BabPayloadReceiver::create(digest, payload.size()).value();
        for (const Bytes& reply : replies) {
            if (!receiver.feed(reply).ok()) state.SkipWithError("reply did not verify");
        }
        if (!receiver.is_complete()) state.SkipWithError("download incomplete");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReceiverInReplies)->Apply(sizes);

// The server's answer to one authenticated slice request: the whole payload is hashed, one
// 256-chunk slice from the middle streamed out.
void BM_PayloadHashTask(benchmark::State& state) {
    const Bytes& payload = randomInput(static_cast<size_t>(state.range(0)));
    const uint64_t chunks = chunk_count_for_length(payload.size());
    for (auto _ : state) {
        PayloadSliceRequest request{payload, chunks / 2, 256, 0, 0, 0};
        benchmark::DoNotOptimize(bab_payload_hash_task(std::move(request)));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PayloadHashTask)->Apply(sizes);

std::vector<tambrel::bench::RatioGoal> goals() {
    std::vector<tambrel::bench::RatioGoal> out;
    for (const char* size : {"4194304", "33554432"}) {
        const std::string digest = std::string("BM_Digest/") + size;
        const std::string mib = std::to_string(std::stoll(size) / kMiB) + " MiB";
        out.push_back({"encode whole " + mib + " / digest", std::string("BM_EncodeWhole/") + size,
                       digest, 1.0, 0.67});
        out.push_back({"encode into the caller's buffer " + mib + " / digest",
                       std::string("BM_EncodeWholeIntoBuffer/") + size, digest, 1.0, 0.67});
        out.push_back({"verify all labels " + mib + " / digest",
                       std::string("BM_VerifyAllLabels/") + size, digest, 1.0, 0.67});
        out.push_back({"verify boundary only " + mib + " / digest",
                       std::string("BM_VerifyBoundaryOnly/") + size, digest, 1.0, 0.67});
        out.push_back({"verify all labels in place " + mib + " / digest",
                       std::string("BM_VerifyAllLabelsInPlace/") + size, digest, 1.0, 0.67});
        out.push_back({"verify boundary only in place " + mib + " / digest",
                       std::string("BM_VerifyBoundaryOnlyInPlace/") + size, digest, 1.0, 0.67});
        out.push_back({"verify all labels, collecting " + mib + " / digest",
                       std::string("BM_VerifyAllLabelsCollecting/") + size, digest, 1.0, 0.67});
        out.push_back({"verify boundary only, collecting " + mib + " / digest",
                       std::string("BM_VerifyBoundaryOnlyCollecting/") + size, digest, 1.0, 0.67});
        out.push_back({"receiver, whole stream " + mib + " / digest",
                       std::string("BM_ReceiverWhole/") + size, digest, 1.0, 0.67});
        out.push_back({"receiver, whole stream, read (copy) " + mib + " / digest",
                       std::string("BM_ReceiverWholeRead/") + size, digest, 1.0, 0.67});
        out.push_back({"receiver commands, whole stream, take " + mib + " / digest",
                       std::string("BM_ReceiverTableWhole/") + size, digest, 1.0, 0.67});
        out.push_back({"receiver, replies of 256 chunks " + mib + " / digest",
                       std::string("BM_ReceiverInReplies/") + size, digest, 1.0, 0.67});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) { return tambrel::bench::run_with_goals(argc, argv, goals()); }
