/*
 * Converts between recovery codes and BIP39 words through one bit layout: entropy first, its
 * checksum right behind, the whole cut into 11-bit word indexes. The decoder accepts only exact
 * list words, so typed text has to pass through normalizePhrase first. For 16- and 32-byte entropy
 * the encoder and the decoder undo each other.
 */
#include "keys/recovery_phrase.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QString>

#include <algorithm>

#include "core/errors.h"
#include "core/text.h"
#include "crypto/sha2.h"
#include "keys/bip39_english.h"
#include "keys/keys_errors.h"

namespace tambrel::keys {

namespace {

// Reads and writes single bits of a byte buffer, most significant bit of each byte first.
bool bitAt(const uint8_t* bytes, size_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }
// This can only turn bits on, so the buffer has to start as zeros. Bit 11, the first of the second
// word, is 0x10 in byte 1.
void setBit(uint8_t* bytes, size_t bit) { bytes[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8)); }

int indexOf(const std::string& word) {
    const auto& list = bip39EnglishWords();
    // The list is sorted, so a binary search finds any word; equality is exact.
    auto it = std::lower_bound(list.begin(), list.end(), std::string_view(word));
    // lower_bound stops at the first entry not below the word, so a missing word lands on a
    // neighbour or on the end: "explane" stops at "expose".
    if (it == list.end() || *it != word) return -1;
    return static_cast<int>(it - list.begin());
}

}  // namespace

SecretBuffer phraseToRecoveryCode(const std::vector<std::string>& words) {
    if (words.size() != 12 && words.size() != 24) {
        throw InvalidMnemonicException("expected 12 or 24 words, got " +
                                       std::to_string(words.size()));
    }
    const size_t totalBits = words.size() * 11;
    // 132 or 264 bits: entropy then checksum.
    SecretBuffer bits((totalBits + 7) / 8);
    size_t bit = 0;
    for (const auto& word : words) {
        const int index = indexOf(word);
        if (index < 0) throw InvalidMnemonicException("unknown word: \"" + word + "\"");
        for (int b = 10; b >= 0; --b, ++bit) {
            if ((index >> b) & 1) setBit(bits.data(), bit);
        }
    }
    const size_t entropyBytes = words.size() == 12 ? 16 : 32;
    // One checksum bit covers 32 bits of entropy: 16 bytes give 4 and so 12 words (128 + 4 = 132
    // bits), 32 bytes give 8 and so 24 words (264 bits).
    const size_t checksumBits = entropyBytes / 4;
    SecretBuffer entropy = bits.slice(0, entropyBytes);

    unsigned checksum = 0;
    for (size_t i = 0; i < checksumBits; ++i) {
        checksum = (checksum << 1) | (bitAt(bits.data(), entropyBytes * 8 + i) ? 1u : 0u);
    }
    const crypto::Sha256Digest digest = crypto::sha256(entropy.view());
    const unsigned expected = digest[0] >> (8 - checksumBits);
    if (checksum != expected) throw InvalidMnemonicException("checksum mismatch");
    return entropy;
}

std::vector<std::string> recoveryCodeToPhrase(const SecretBuffer& entropy) {
    if (entropy.size() != 16 && entropy.size() != 32) {
        throw ArgumentError("entropy must be 16 or 32 bytes, got " +
                            std::to_string(entropy.size()));
    }
    const size_t checksumBits = entropy.size() / 4;
    SecretBuffer bits(entropy.size() + 1);
    std::copy(entropy.view().begin(), entropy.view().end(), bits.data());
    const crypto::Sha256Digest digest = crypto::sha256(entropy.view());
    // Sixteen zero bytes have a digest that starts with 0x37, so 0x30 is stored here; the last
    // word then reads seven zero bits and 0011, which is index 3, "about".
    bits.data()[entropy.size()] = static_cast<uint8_t>(digest[0] & (0xff << (8 - checksumBits)));

    const auto& list = bip39EnglishWords();
    const size_t count = (entropy.size() * 8 + checksumBits) / 11;
    std::vector<std::string> words;
    words.reserve(count);
    for (size_t w = 0; w < count; ++w) {
        unsigned index = 0;
        for (size_t b = 0; b < 11; ++b) index = (index << 1) | (bitAt(bits.data(), w * 11 + b) ? 1u : 0u);
        words.emplace_back(list[index]);
    }
    return words;
}

std::vector<std::string> normalizePhrase(const std::string& typed) {
    static const QRegularExpression kSpace(QStringLiteral("\\s+"));
    std::vector<std::string> words;
    // Blank text gives no words at all, which phraseToRecoveryCode then refuses with "got 0".
    for (const QString& part : toQString(typed).trimmed().toLower().split(kSpace, Qt::SkipEmptyParts)) {
        words.push_back(toUtf8(part));
    }
    return words;
}

}  // namespace tambrel::keys
