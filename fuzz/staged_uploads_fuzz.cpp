#include <map>

#include "fuzz_check.h"
#include "wtp_server/staged_uploads.h"

// The staged uploads of one session, fed a sequence of chunks and checked against a model of
// their contract after every one. Each operation is 4 bytes, then its chunk:
//   upload key (1 byte; its high four bits choose the payload length), offset (2 bytes
//   big-endian), chunk length (1 byte), then the chunk's bytes
// The payload length belongs to the key, as it does in a session (the key is the entry the put
// signs, its length included); a chunk past the payload's end is not offered, as a session never
// offers one.
// Properties: the outcome and the staged state are what the contract says: a new upload only at
// offset 0 and while fewer than the upload limit are staged, no gap, overlapping bytes must
// repeat the staged ones, a refused chunk changes no staged byte, and a completed payload is the
// staged prefix with the chunk's new bytes, after which the upload is gone.

using namespace tambrel;
using wtp_server::StagedUploads;

namespace {

constexpr uint64_t kLengths[16] = {0,   1,   2,    3,    7,    16,   100,   255,
                                   256, 300, 1000, 1024, 1025, 4096, 40000, 65535};

struct Model {
    std::map<base::Bytes, base::Bytes> uploads;
    uint64_t total = 0;

    StagedUploads::Result stage(const base::Bytes& key, uint64_t length, uint64_t offset,
                                base::ByteView chunk) {
        auto it = uploads.find(key);
        if (it == uploads.end()) {
            if (uploads.size() >= wtp_server::kMaxStagedUploads || offset != 0) return {};
            it = uploads.emplace(key, base::Bytes{}).first;
        }
        base::Bytes& staged = it->second;
        if (offset > staged.size()) return {};
        for (size_t i = 0; i < chunk.size() && offset + i < staged.size(); ++i) {
            if (staged[offset + i] != chunk[i]) return {};
        }
        const size_t covered = std::min<size_t>(staged.size() - offset, chunk.size());
        if (chunk.size() - covered > wtp_server::kMaxStagedBytes - total) return {};
        staged.insert(staged.end(), chunk.begin() + static_cast<ptrdiff_t>(covered), chunk.end());
        total += chunk.size() - covered;
        if (staged.size() != length) return {StagedUploads::Outcome::Incomplete, {}};
        StagedUploads::Result done{StagedUploads::Outcome::Complete, staged};
        total -= staged.size();
        uploads.erase(it);
        return done;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StagedUploads uploads;
    Model model;
    base::ByteView input(data, size);
    while (input.size() >= 4) {
        const uint8_t keyByte = input[0];
        const uint64_t offset = (uint64_t{input[1]} << 8) | input[2];
        const size_t n = std::min<size_t>(input[3], input.size() - 4);
        const base::ByteView chunk = input.subspan(4, n);
        input = input.subspan(4 + n);

        const base::Bytes key{keyByte};
        const uint64_t length = kLengths[keyByte >> 4];
        if (offset + chunk.size() > length) continue;

        const auto got = uploads.stage(key, length, offset, chunk);
        const auto want = model.stage(key, length, offset, chunk);
        FUZZ_CHECK(got.outcome == want.outcome);
        FUZZ_CHECK(got.payload == want.payload);
        if (got.outcome == StagedUploads::Outcome::Complete) {
            FUZZ_CHECK(got.payload.size() == length && !uploads.staged_length(key));
        }
        FUZZ_CHECK(uploads.upload_count() == model.uploads.size());
        FUZZ_CHECK(uploads.staged_bytes() == model.total);
        const auto it = model.uploads.find(key);
        const auto staged = uploads.staged_length(key);
        FUZZ_CHECK(staged.has_value() == (it != model.uploads.end()));
        if (staged) FUZZ_CHECK(*staged == it->second.size());
    }
    return 0;
}
