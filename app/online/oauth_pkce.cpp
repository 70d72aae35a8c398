/*
 * Draws the random values of an OAuth sign-in byte by byte from the system's secure source and
 * hashes the verifier into its challenge; the challenge and the state share one base64url encoder.
 */
#include "online/oauth_pkce.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>
#include <array>
#include <cstdint>

namespace tambrel::online {
namespace {

constexpr std::string_view kUnreserved =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
static_assert(kUnreserved.size() == 66);

uint8_t secureByte() { return static_cast<uint8_t>(QRandomGenerator::system()->generate() & 0xFF); }

std::string base64UrlUnpadded(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

}  // namespace

std::string newPkceVerifier() {
    std::string out;
    out.reserve(96);
    while (out.size() < 96) {
        const uint8_t b = secureByte();
        // 198 = 3 × 66: the bytes above it would favour the first characters.
        if (b >= 198) continue;
        // Below 198, three bytes lead to each character: 0, 66 and 132 all give "A".
        out += kUnreserved[b % 66];
    }
    return out;
}

std::string pkceChallenge(std::string_view verifier) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(verifier.data(), static_cast<qsizetype>(verifier.size())),
        QCryptographicHash::Sha256);
    return base64UrlUnpadded(digest);
}

std::string newOAuthState() {
    // May start uninitialized because the loop overwrites all 24 bytes. As 24 is a multiple of 3,
    // the encoding needs no padding.
    QByteArray bytes(24, Qt::Uninitialized);
    for (char& c : bytes) c = static_cast<char>(secureByte());
    return base64UrlUnpadded(bytes);
}

}  // namespace tambrel::online
