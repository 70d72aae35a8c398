// The graph index (graphs/index.json): parseGraphIndex over any text. It refuses with FormatError
// only. The entries it gives are written as an index document and read back the same; merging a
// summary for an entry's own address keeps the list's length.

#include <string>
#include <vector>

#include "app_fuzz.h"
#include "core/errors.h"
#include "persistence/graph_index.h"

using namespace tambrel;
using namespace tambrel::persistence;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<GraphIndexEntry> entries;
    try {
        entries = parseGraphIndex(fuzz::textOf(data, size));
    } catch (const FormatError&) {
        return 0;
    }
    for (const GraphIndexEntry& e : entries) {
        FUZZ_CHECK(!e.addressHex.empty());
        FUZZ_CHECK(!e.summary || e.summary->is_object());
        (void)tryHexToBytes(e.addressHex);
    }

    const std::string text = graphIndexText(entries);
    const std::vector<GraphIndexEntry> back = parseGraphIndex(text);
    FUZZ_CHECK(graphIndexText(back) == text);
    FUZZ_CHECK(back.size() == entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        FUZZ_CHECK(back[i].addressHex == entries[i].addressHex);
        FUZZ_CHECK(back[i].address == entries[i].address);
        FUZZ_CHECK(back[i].summary == entries[i].summary);
    }

    for (const GraphIndexEntry& e : entries) {
        if (!e.address) continue;
        const std::string hex = e.address->namespace_hex();
        bool listed = false;
        for (const GraphIndexEntry& other : entries) listed = listed || other.addressHex == hex;
        const auto merged = mergeIndexSummary(entries, *e.address, std::nullopt);
        FUZZ_CHECK(merged.size() == entries.size() + (listed ? 0 : 1));
        const auto without = withoutIndexEntry(merged, hex);
        for (const GraphIndexEntry& other : without) FUZZ_CHECK(other.addressHex != hex);
    }
    return 0;
}
