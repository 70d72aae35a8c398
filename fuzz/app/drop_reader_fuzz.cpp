// The graph file: DropReader::read over any bytes, and for version 4 the walker beside it. The
// reader and every way of walking (gathering payloads or not, from the start or from any point
// a walk saved) must agree: the same entries, or the same failure (class and text) at the same
// entry. A failure is always one of the five classes the load-failure sorting knows. Entries
// that carry their whole payload are written again as version 4 and must read back equal.

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "app_fuzz.h"
#include "drop/drop_errors.h"
#include "drop/drop_format.h"
#include "drop/drop_reader.h"
#include "drop/drop_walk.h"
#include "drop/drop_writer.h"
#include "willow/mc_capability.h"

using namespace tambrel;
using namespace tambrel::drop;

namespace {

// Entries read until the first failure, and the failure.
struct Outcome {
    std::vector<DropEntry> entries;
    bool failed = false;
    const std::type_info* errorType = nullptr;
    std::string errorText;
};

void recordFailure(Outcome& out) {
    try {
        throw;
    } catch (const DropHeaderException& e) {
        out.errorType = &typeid(e);
        out.errorText = e.what();
    } catch (const StateError& e) {
        out.errorType = &typeid(e);
        out.errorText = e.what();
    } catch (const FormatError& e) {
        out.errorType = &typeid(e);
        out.errorText = e.what();
    } catch (const UnsupportedOperationError& e) {
        out.errorType = &typeid(e);
        out.errorText = e.what();
    } catch (const ArgumentError& e) {
        out.errorType = &typeid(e);
        out.errorText = e.what();
    }
    // Anything else escapes and ends the run: the reader promises only those five.
    FUZZ_CHECK(*out.errorType == typeid(DropHeaderException) ||
               *out.errorType == typeid(StateError) || *out.errorType == typeid(FormatError) ||
               *out.errorType == typeid(UnsupportedOperationError) ||
               *out.errorType == typeid(ArgumentError));
    FUZZ_CHECK(!out.errorText.empty());
    out.failed = true;
}

Outcome readAll(base::ByteView bytes) {
    Outcome out;
    try {
        out.entries = DropReader::read(bytes);
    } catch (...) {
        recordFailure(out);
    }
    return out;
}

std::string describe(const DropEntry& e) {
    std::string path;
    for (const auto& c : e.entry.path().components()) path += "/" + base::to_hex(base::as_bytes(c));
    return "ns " + base::to_hex(e.entry.namespaceId()) + " ss " +
           base::to_hex(e.entry.subspaceId()) + " path " + path + " time " +
           std::to_string(e.entry.timestamp()) + " length " +
           std::to_string(e.entry.payloadLength()) + " payload " +
           (e.payload ? std::to_string(e.payload->size()) : std::string("none")) + " first " +
           std::to_string(e.firstChunk);
}

bool sameEntry(const DropEntry& a, const DropEntry& b) {
    const bool same = a.entry == b.entry && a.signature == b.signature && a.payload == b.payload &&
                      a.firstChunk == b.firstChunk;
    if (!same)
        std::fprintf(stderr, "entry %s\nentry %s\n", describe(a).c_str(), describe(b).c_str());
    return same;
}

bool sameFailure(const Outcome& a, const Outcome& b) {
    return a.failed == b.failed &&
           (!a.failed || (*a.errorType == *b.errorType && a.errorText == b.errorText));
}

// The reader gives all entries or none: a walk that fails gave the entries before the failure.
void checkSame(const Outcome& walked, const Outcome& read) {
    if (!sameFailure(walked, read)) {
        std::fprintf(stderr, "walk: %s\nread: %s\n", walked.errorText.c_str(),
                     read.errorText.c_str());
    }
    FUZZ_CHECK(sameFailure(walked, read));
    if (read.failed) return;
    FUZZ_CHECK(walked.entries.size() == read.entries.size());
    for (size_t i = 0; i < read.entries.size(); ++i) {
        FUZZ_CHECK(sameEntry(walked.entries[i], read.entries[i]));
    }
}

// A walk with payloads gathered, as the reader walks: its entries up to the first failure are
// what the other walks are held to.
Outcome walkGathering(base::ByteView bytes) {
    Outcome out;
    try {
        DropWalker walker(bytes, true);
        while (!walker.atEnd()) {
            FUZZ_CHECK(walker.index() == out.entries.size());
            out.entries.push_back(toDropEntry(walker.next()));
        }
    } catch (...) {
        recordFailure(out);
    }
    return out;
}

// A walk that steps over payloads, saving its point before every entry. Its views hold the
// payload only when it lies in the file in one piece; everything else must match.
void walkSkipping(base::ByteView bytes, const Outcome& first, std::vector<DropWalkPoint>& points) {
    Outcome out;
    size_t index = 0;
    try {
        DropWalker walker(bytes, false);
        for (;;) {
            points.push_back(walker.point());
            if (walker.atEnd()) break;
            const DropEntryView& view = walker.next();
            FUZZ_CHECK(index < first.entries.size());
            const DropEntry& expected = first.entries[index];
            FUZZ_CHECK(!view.payloadGathered);
            FUZZ_CHECK(view.hasPayload == expected.payload.has_value());
            DropEntry entry = toDropEntry(view);
            if (view.hasPayload && view.payload.empty() && !expected.payload->empty()) {
                entry.payload = expected.payload;  // in pieces: not gathered
            }
            FUZZ_CHECK(sameEntry(entry, expected));
            ++index;
        }
        FUZZ_CHECK(index == first.entries.size());
    } catch (...) {
        recordFailure(out);
    }
    FUZZ_CHECK(sameFailure(out, first));
    FUZZ_CHECK(out.failed || index == first.entries.size());
}

// One entry from each saved point: the entry the first walk gave there, or, from the point before
// the failing entry, its failure; from the point after the last entry, nothing more.
void walkFromPoints(base::ByteView bytes, const Outcome& first,
                    const std::vector<DropWalkPoint>& points) {
    for (size_t k = 0; k < points.size(); ++k) {
        Outcome out;
        std::optional<DropEntry> entry;
        bool atEnd = false;
        try {
            DropWalker walker(bytes, points[k], true);
            FUZZ_CHECK(walker.index() == k);
            atEnd = walker.atEnd();
            if (!atEnd) entry = toDropEntry(walker.next());
        } catch (...) {
            recordFailure(out);
        }
        if (k < first.entries.size()) {
            FUZZ_CHECK(entry && sameEntry(*entry, first.entries[k]));
        } else if (first.failed) {
            FUZZ_CHECK(sameFailure(out, first));
        } else {
            FUZZ_CHECK(atEnd && !out.failed);
        }
    }
}

// The entries of a file the reader took whose whole payload the file carries (or that have none
// to carry), written again as version 4, read back the same.
void rewrite(const Outcome& read) {
    std::vector<DropEntry> kept;
    for (const DropEntry& e : read.entries) {
        const auto length = static_cast<uint64_t>(e.entry.payloadLength());
        // Frames of no chunks carry nothing, wherever they claim to start.
        const bool whole = e.payload && e.payload->size() == length;
        if (e.firstChunk == 0 && (whole || length == 0)) kept.push_back(e);
    }
    if (kept.empty()) return;
    DropV4Writer writer;
    for (const DropEntry& e : kept) {
        auto cap = std::make_shared<const willow::McCapability>(
            willow::McCapability::namespaceWrite(e.entry.namespaceId()));
        writer.add(DropWriterEntry{e.entry, cap, e.signature,
                                   e.payload ? base::as_bytes(*e.payload) : base::ByteView()});
    }
    const base::Bytes again = writer.encode();
    const std::vector<DropEntry> back = DropReader::read(again);
    FUZZ_CHECK(back.size() == kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        // An empty payload is written as none.
        DropEntry expected = kept[i];
        if (expected.payload && expected.payload->empty()) expected.payload.reset();
        FUZZ_CHECK(sameEntry(back[i], expected));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initApp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::ByteView bytes(data, size);
    const Outcome read = readAll(bytes);

    for (const DropEntry& e : read.entries) {
        std::vector<std::string_view> path;
        FUZZ_CHECK(sameEntry(toDropEntry(viewOf(e, path)), e));
        if (e.payload) {
            (void)payloadMatchesDigest(*e.payload, e.entry.payloadDigest().bytes());
            (void)payloadUtf8Error(path, *e.payload);
        }
    }

    bool v4 = false;
    try {
        v4 = checkDropHeader(bytes) == format::kVersion4;
    } catch (const DropHeaderException& e) {
        FUZZ_CHECK(read.failed && *read.errorType == typeid(DropHeaderException) &&
                   read.errorText == e.what());
    }
    if (v4) {
        const Outcome walked = walkGathering(bytes);
        checkSame(walked, read);
        std::vector<DropWalkPoint> points;
        walkSkipping(bytes, walked, points);
        walkFromPoints(bytes, walked, points);
    }
    rewrite(read);
    return 0;
}
