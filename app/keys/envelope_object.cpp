/*
 * Converts an envelope object to and from its TEM1 bytes and gives each route a text name. The
 * encoder appends the fields front to back, and the parser walks the same offsets, checking the
 * size before each read so that it stays inside the view. The functions share no state but both
 * depend on the same offsets, so a layout change has to be made in the two together.
 */
#include "keys/envelope_object.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/coding.h"
#include "core/errors.h"

namespace tambrel::keys {

namespace fmt = envelope_object_format;

namespace {

[[noreturn]] void truncated() { throw FormatError("truncated TEM1 object"); }

}  // namespace

std::string_view toText(EnvelopeRouteId route) {
    switch (route) {
        case EnvelopeRouteId::Passkey:
            return "EnvelopeRouteId.passkey";
        case EnvelopeRouteId::Password:
            return "EnvelopeRouteId.password";
        case EnvelopeRouteId::RecoveryCode:
            return "EnvelopeRouteId.recoveryCode";
    }
    return "EnvelopeRouteId.passkey";
}

base::Bytes encodeEnvelopeObject(const EnvelopeObject& object) {
    if (object.credentialId.size() > fmt::kMaxCredentialIdSize) {
        throw ArgumentError("credentialId too long (>65535) for TEM1");
    }
    base::Bytes out = base::to_bytes(fmt::kMagic);
    // The 12 is the fixed part: magic 4, version 1, route 1 and the two length fields, 2 and 4. A
    // 3-byte id with a 10-byte payload makes 25 bytes.
    out.reserve(12 + object.credentialId.size() + object.payload.size());
    out.push_back(fmt::kVersion);
    out.push_back(static_cast<uint8_t>(object.route));
    base::put_fixed16_be(out, static_cast<uint16_t>(object.credentialId.size()));
    out.insert(out.end(), object.credentialId.begin(), object.credentialId.end());
    base::put_fixed32_be(out, static_cast<uint32_t>(object.payload.size()));
    out.insert(out.end(), object.payload.begin(), object.payload.end());
    return out;
}

EnvelopeObject parseEnvelopeObject(base::ByteView bytes) {
    // Sizes are checked in stages so that the first wrong field decides the error: four wrong
    // bytes report bad magic, not truncation.
    if (bytes.size() < 4) truncated();
    if (!std::equal(fmt::kMagic.begin(), fmt::kMagic.end(), bytes.begin())) {
        throw FormatError("bad TEM1 magic");
    }
    if (bytes.size() < 5) truncated();
    if (bytes[4] != fmt::kVersion) throw FormatError("bad TEM1 version");
    if (bytes.size() < 6) truncated();
    const uint8_t route = bytes[5];
    // This range has to match the enum's values, because the cast below would accept any byte.
    if (route < 1 || route > 3) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(route));
        throw FormatError(std::string("unknown TEM1 routeId 0x") + hex);
    }
    if (bytes.size() < 8) truncated();
    const size_t n = base::decode_fixed16_be(bytes.data() + 6);
    // n is at most 65535, so these sums can't overflow. With n = 3 the payload length starts at
    // offset 11 and at least 15 bytes are needed.
    if (bytes.size() < 8 + n || bytes.size() < 12 + n) truncated();
    const size_t m = base::decode_fixed32_be(bytes.data() + 8 + n);
    // Compared by subtraction: 12 + n + m cannot overflow this way on any size_t width.
    if (bytes.size() - (12 + n) < m) truncated();

    EnvelopeObject object;
    object.route = static_cast<EnvelopeRouteId>(route);
    object.credentialId.assign(bytes.begin() + 8,
                               bytes.begin() + static_cast<std::ptrdiff_t>(8 + n));
    const auto payload = bytes.subspan(12 + n, m);
    object.payload.assign(payload.begin(), payload.end());
    return object;
}

}  // namespace tambrel::keys
