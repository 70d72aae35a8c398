/*
 * Turns bytes into hex text and back, and derives a UUID from the namespace of an address.
 * Encoding and the UUID text share one lower-case digit table, while decoding takes either case,
 * so "0Aff" comes back as "0aff". No state is kept between calls.
 */
#include "graph/system_address.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include "core/errors.h"

namespace tambrel::graph {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The RFC 4122 URL namespace 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr uint8_t kUrlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

}  // namespace

std::string SystemId::toString() const { return "SystemId(" + address.short_label() + ")"; }

std::string bytesToHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

std::vector<uint8_t> hexToBytes(std::string_view text) {
    // The halving rounds down: "abc" gives one byte, and the last character is never looked at,
    // even when it is no hex digit.
    std::vector<uint8_t> out(text.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const int hi = hexDigit(text[2 * i]);
        const int lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            // The offset counts characters, not bytes, so a bad second pair is reported at offset
            // 2.
            throw FormatError("invalid hex pair \"" + std::string(text.substr(2 * i, 2)) +
                              "\" at offset " + std::to_string(2 * i));
        }
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::string shortAddressLabel(const WillowAddress& address) { return address.short_label(); }

std::string systemUuidFor(const WillowAddress& address) {
    const std::string name = "tambrel:system/" + address.namespace_hex();
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    // The namespace bytes must be hashed before the name; the other order would change every UUID.
    sha1.addData(QByteArrayView(reinterpret_cast<const char*>(kUrlNamespace), 16));
    sha1.addData(QByteArrayView(name.data(), static_cast<qsizetype>(name.size())));
    const QByteArray digest = sha1.result();
    uint8_t b[16];
    // SHA-1 yields 20 bytes, of which the UUID keeps the first 16.
    for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(digest[i]);
    // The high half of byte 6 becomes the version, 5, and the top two bits of byte 8 become the
    // variant, binary 10: 0x3c turns into 0x5c, and 0xff into 0xbf.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x50);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    return out;
}

}  // namespace tambrel::graph
