#include "history/held_memory.h"

#include <unordered_map>

namespace tambrel::history {

namespace {

constexpr int64_t kEdgeEstimate = 96;

struct DataUse {
    long holders = 0;
    long heldHere = 0;
};

struct ChunkUse {
    long holders = 0;
    long heldHere = 0;  // by snapshot data that only these entries hold
    size_t newestEntry = 0;
    int64_t bytes = 0;
};

}  // namespace

HeldMemory measureHeldMemory(const std::vector<HistoryEntryPtr>& entries) {
    HeldMemory out;
    out.perEntry.assign(entries.size(), 0);

    // First the snapshot data: data that something else also holds keeps all its chunks alive.
    std::unordered_map<const void*, DataUse> data;
    for (size_t i = 0; i < entries.size(); ++i) {
        out.perEntry[i] = entries[i]->ownedBytes();
        entries[i]->forEachSharedRecords([&](const graph::StoreRecords& records) {
            DataUse& use = data[records.dataKey()];
            use.holders = records.dataHolders();
            ++use.heldHere;
        });
    }

    // Then the chunks of the data only the entries hold. Each such data holds a chunk once, so a
    // chunk with no holders beyond them is freed with the last of those entries.
    std::unordered_map<const void*, ChunkUse> chunks;
    std::unordered_map<const void*, bool> dataSeen;
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i]->forEachSharedRecords([&](const graph::StoreRecords& records) {
            const DataUse& use = data[records.dataKey()];
            if (use.holders > use.heldHere) return;
            const bool first = !dataSeen[records.dataKey()];
            dataSeen[records.dataKey()] = true;
            records.forEachChunk([&](const graph::StoreRecords::ChunkUse& c) {
                ChunkUse& chunk = chunks[c.chunk];
                chunk.holders = c.holders;
                if (first) ++chunk.heldHere;
                chunk.newestEntry = i;
                if (chunk.bytes == 0 && c.holders <= chunk.heldHere) {
                    // Only worked out for chunks that may count; the others may be the store's.
                    chunk.bytes =
                        c.isEdges ? kEdgeEstimate * static_cast<int64_t>(c.records) : c.nodeBytes();
                }
            });
        });
    }
    for (const auto& [key, chunk] : chunks) {
        if (chunk.holders > chunk.heldHere) continue;
        out.perEntry[chunk.newestEntry] += chunk.bytes;
    }
    for (int64_t bytes : out.perEntry) out.total += bytes;
    return out;
}

}  // namespace tambrel::history
