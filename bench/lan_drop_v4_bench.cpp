// Encoding dripdrop entries in the drop v4 format: the fixed part alone, and entries carrying
// their payload as a Bab slice (the hashing of the payload's tree dominates).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lan_server/drop_v4_encoder.h"
#include "ratio_report.h"
#include "william3/william3.h"
#include "wtp_server/cap_verify.h"

namespace {

using tambrel::lan_server::DropV4Encoder;
using tambrel::lan_server::DropV4EntryInput;

// With argument 0 the payload view is left unset, which gives the fixed part alone. The payload,
// its digest, the token and the paths are made before the loop, so only encoding is timed.
void BM_DropV4Entry(benchmark::State& state) {
    const size_t payloadSize = static_cast<size_t>(state.range(0));
    tambrel::base::Bytes payload(payloadSize);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
    tambrel::willow::Id32 ns{};
    ns.fill(1);
    const auto token = tambrel::wtp_server::encode_communal_capability(ns, ns);
    // The input holds pointers into this vector, so it must not grow or shrink once the loop
    // starts.
    std::vector<std::vector<std::string>> paths;
    for (int i = 0; i < 64; ++i) paths.push_back({"n", "entry-" + std::to_string(i)});
    DropV4EntryInput input;
    input.namespaceId = ns;
    input.subspaceId.fill(2);
    input.payloadLength = payload.size();
    input.payloadDigest = tambrel::william3::william3_digest(payload);
    input.token = token;
    if (payloadSize > 0) input.payload = tambrel::base::ByteView(payload);
    DropV4Encoder encoder;
    size_t i = 0;
    for (auto _ : state) {
        // The paths rotate and the timestamp rises, so successive entries differ: the first has
        // path 0 and timestamp 1, the 65th path 0 again with timestamp 65.
        input.path = &paths[i++ % paths.size()];
        input.timestamp = i;
        benchmark::DoNotOptimize(encoder.encode(input));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(payloadSize));
}
BENCHMARK(BM_DropV4Entry)->Arg(0)->Arg(1024)->Arg(16384)->Arg(65536);

// The anchor: the plain digest of a payload of the same size.
void BM_Digest(benchmark::State& state) {
    tambrel::base::Bytes payload(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
    for (auto _ : state) benchmark::DoNotOptimize(tambrel::william3::william3_digest(payload));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Each size named in a goal below must be registered both here and for the entry benchmark.
BENCHMARK(BM_Digest)->Arg(16384)->Arg(65536);

// The 0.5 is a rate ratio over equal payload bytes: if the digest takes 100 µs, encoding the entry
// may take up to 200 µs.
std::vector<tambrel::bench::RatioGoal> goals() {
    return {
        {"drop v4 entry 16 KiB / digest", "BM_DropV4Entry/16384", "BM_Digest/16384", 1.0, 0.5},
        {"drop v4 entry 64 KiB / digest", "BM_DropV4Entry/65536", "BM_Digest/65536", 1.0, 0.5},
    };
}

}  // namespace

int main(int argc, char** argv) { return tambrel::bench::run_with_goals(argc, argv, goals()); }
