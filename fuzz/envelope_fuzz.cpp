#include <array>

#include "base/coding.h"
#include "crypto_core/envelope.h"
#include "fuzz_check.h"

// The "TEP" envelope. The first byte picks the version the envelope is opened under (bit 0) and
// a byte of the envelope to change (the rest); the remaining input is an open command under the
// fixed content key (seeds are envelopes sealed with it) and, read again, a seal command.
// Properties: opening never reads outside the command; an envelope that opens has the layout
// (magic, version, nonce, a padded ciphertext of the payload's padded size, tag); sealing is
// deterministic, gives 44 bytes plus the padded size and opens back to the payload under its own
// version only; an envelope with any one byte changed does not open; a key of the wrong size is
// refused by both.

using namespace tambrel;
using namespace tambrel::crypto_core;

namespace {

const base::Bytes& contentKey() {
    static const base::Bytes* key = [] {
        auto* k = new base::Bytes(32);
        for (size_t i = 0; i < k->size(); ++i) (*k)[i] = static_cast<uint8_t>(0x40 + i);
        return k;
    }();
    return *key;
}

struct Command {
    base::ByteView head;  // the two lengths, the associated data and the nonce context
    base::ByteView rest;
};

std::optional<Command> split(base::ByteView command) {
    if (command.size() < 8) return std::nullopt;
    const uint64_t n = 8 + uint64_t{base::decode_fixed32_be(command.data())} +
                       base::decode_fixed32_be(command.data() + 4);
    if (n > command.size()) return std::nullopt;
    return Command{command.first(n), command.subspan(n)};
}

base::Bytes joined(base::ByteView head, base::ByteView rest) {
    base::Bytes out(head.begin(), head.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t version = (data[0] & 1) ? kEnvelopeVersion2 : kEnvelopeVersion1;
    const size_t flip = data[0] >> 1;
    const base::ByteView command(data + 1, size - 1);
    const base::Bytes& key = contentKey();

    auto opened = open_envelope(command, key, version);
    const auto parts = split(command);
    if (opened.ok()) {
        FUZZ_CHECK(parts.has_value());
        const base::ByteView envelope = parts->rest;
        FUZZ_CHECK(envelope.size() >= kEnvelopeOverhead && envelope[3] == version);
        FUZZ_CHECK(envelope.size() - kEnvelopeOverhead >= opened->size() + 4);
    }
    if (!parts) {
        FUZZ_CHECK(!opened.ok() && opened.error().text == kShortEnvelopeCommand);
        FUZZ_CHECK(!seal_envelope(command, key, version).ok());
        return 0;
    }

    // The same command as a seal command: its rest is the payload.
    auto sealed = seal_envelope(command, key, version);
    FUZZ_CHECK(sealed.ok());
    const base::ByteView payload = parts->rest;
    FUZZ_CHECK(sealed->size() == kEnvelopeOverhead + padded_size(payload.size()));
    FUZZ_CHECK(sealed->at(0) == 'T' && sealed->at(1) == 'E' && sealed->at(2) == 'P' &&
               sealed->at(3) == version);
    auto again = seal_envelope(command, key, version);
    FUZZ_CHECK(again.ok() && *again == *sealed);

    base::Bytes openCommand = joined(parts->head, *sealed);
    auto back = open_envelope(openCommand, key, version);
    FUZZ_CHECK(back.ok() && *back == base::Bytes(payload.begin(), payload.end()));
    const uint8_t otherVersion =
        version == kEnvelopeVersion1 ? kEnvelopeVersion2 : kEnvelopeVersion1;
    FUZZ_CHECK(!open_envelope(openCommand, key, otherVersion).ok());

    const size_t at = parts->head.size() + flip % sealed->size();
    openCommand[at] ^= 0x01;
    FUZZ_CHECK(!open_envelope(openCommand, key, version).ok());
    openCommand[at] ^= 0x01;

    const base::ByteView shortKey(key.data(), key.size() - 1);
    FUZZ_CHECK(!seal_envelope(command, shortKey, version).ok());
    FUZZ_CHECK(!open_envelope(openCommand, shortKey, version).ok());
    return 0;
}
