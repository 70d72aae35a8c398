/*
 * Pins the phrase code to the BIP39 standard and to its own error messages. The word list is
 * checked by digest, then reference vectors run through the encoder, an independent seed
 * derivation and the decoder. The remaining tests cover refused phrases, typed text, 24-word
 * phrases and refused entropy lengths. Later tests pick vectors out of kVectors by position, so
 * the order of that table matters.
 */
#include "keys/recovery_phrase.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sstream>

#include "crypto/sha2.h"
#include "keys/bip39_english.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"

namespace tambrel::keys {
namespace {

// EXPECT_TRUE is used because the ASSERT macros need a function returning void; after bad hex the
// helper still returns a buffer, and the test is marked as failed.
SecretBuffer fromHex(std::string_view hex) {
    base::Bytes bytes;
    EXPECT_TRUE(base::from_hex(hex, bytes));
    return SecretBuffer(bytes);
}

// Puts single spaces between words and none at either end. The seed derivation hashes these exact
// bytes, so one extra space would change every seed.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Splits on white space but keeps the case of each word, unlike normalizePhrase, so tests can hand
// the decoder words exactly as written.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Turns the outcome of decoding into a string that tests can compare: the exception's bare
// message, or "decoded" on success. An exception of another type passes through and fails the
// test.
std::string messageOf(const std::vector<std::string>& words) {
    try {
        (void)phraseToRecoveryCode(words);
    } catch (const InvalidMnemonicException& e) {
        return e.message();
    }
    return "decoded";
}

TEST(Bip39WordList, IsTheStandardEnglishList) {
    const auto& words = bip39EnglishWords();
    EXPECT_EQ(words.front(), "abandon");
    EXPECT_EQ(words.back(), "zoo");
    // Hashes the list as a text file with one word per line, each ended by a newline. A word
    // changed, moved, added or dropped gives another digest, so the length needs no check of its
    // own.
    crypto::Sha256 file;
    for (std::string_view w : words) {
        file.update(base::as_bytes(w));
        file.update(base::as_bytes("\n"));
    }
    EXPECT_EQ(base::to_hex(file.finish()),
              "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    // The decoder finds words by binary search, which works only on a list sorted in this same
    // order.
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
}

// The reference vectors of the BIP39 implementation (English, passphrase "TREZOR") for 128- and
// 256-bit entropy: entropy → mnemonic → seed, and the mnemonic back to its entropy.
struct Vector {
    const char* entropy;
    const char* mnemonic;
    const char* seed;
};
// Position 4 has to stay the 24-word all-zero vector and position 8 the one starting with "lava":
// TwentyFourWordsDecodeButRecoverNothing and DecodingFailures use them by index. New vectors
// belong at the end.
const Vector kVectors[] = {
    {"00000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
     "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf1"
     "41630c7a3c4ab7c81b2f001698e7463b04"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank yellow",
     "2e8905819b8723fe2c1d161860e5ee1830318dbf49a83bd451cfb8440c28bd6fa457fe1296106559a3c80937a1c1"
     "069be3a3a5bd381ee6260e8d9739fce1f607"},
    {"80808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
     "d71de856f81a8acc65e6fc851a38d4d7ec216fd0796d0a6827a3ad6ed5511a30fa280f12eb2e47ed2ac03b5c462a"
     "0358d18d69fe4f985ec81778c1b370b652a8"},
    {"ffffffffffffffffffffffffffffffff", "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
     "ac27495480225222079d7be181583751e86f571027b0497b5b5d11218e0a8a13332572917f0f8e5a589620c6f15b"
     "11c61dee327651a14c34e18231052e48c069"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
     "abandon art",
     "bda85446c68413707090a52022edd26a1c9462295029f2e60cd7c4f2bbd3097170af7a4d73245cafa9c3cca8d561"
     "a7c3de6f5d4a10be8ed2a5e608d68f92fcc8"},
    {"7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f7f",
     "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth "
     "useful legal winner thank year wave sausage worth title",
     "bc09fca1804f7e69da93c2f2028eb238c227f2e9dda30cd63699232578480a4021b146ad717fbb7e451ce9eb835f"
     "43620bf5c514db0f8add49f5d121449d3e87"},
    {"8080808080808080808080808080808080808080808080808080808080808080",
     "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount "
     "doctor acoustic avoid letter advice cage absurd amount doctor acoustic bless",
     "c0c519bd0e91a2ed54357d9d1ebef6f5af218a153624cf4f2da911a0ed8f7a09e2ef61af0aca007096df430022f7"
     "a2b6fb91661a9589097069720d015e4e982f"},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo "
     "vote",
     "dd48c104698c30cfe2b6142103248622fb7bb0ff692eebb00089b32d22484e1613912f0a5b694407be899ffd31ed"
     "3992c456cdf60f5d4564b8ba3f05a69890ad"},
    {"7da4a82d135e68ee7e8a4f014686a3ce",
     "lava include region explain simple omit dog slot melt reflect copy reward",
     "dbc357660c90637d17704ff8d876e6992368bdf03e298fd1e20b2897e35abe92f0bf6ffe6ebc3063394b76a9edeba2"
     "f6d1da707ecf8a5f77b5579fe5efbac369"},
    {"00ac97c48106f0aeb8ba061e0250a559b3251dc35854e694780ba51d53a50120",
     "absent gorilla van acoustic humor firm title dolphin bulk barely citizen recall crane moment "
     "aspect appear track phrase actual enforce steel spoon afraid benefit",
     "2e3c58340e28b1e70f1bec7393459fd4c16058aacd6c87d99439616742daf02f9d18d919fe7c74a34a2a9d2b417e9a"
     "9021fcc8f820e257e355762cbbece5eea2"},
    {"5baf069620eff15c71dd97c9a6ee328f",
     "forum join pitch dove yellow purchase shuffle real situate danger million bunker",
     "eed313b15e2b092e3ffd91f3b7d4a0f2168657db0f9824fe723b574f994c9bf292e1518ea6c492ac7e5942eaffde5b"
     "70d8553cb3ebc36975e600da2537f881c5"},
    {"3edc83b60740d77af3afa2fcb82c2f1bc541ee4e2518ddef4996d32453f54a3c",
     "disagree tomato unique attend aspect runway solid violin witness scrap armed daring favorite "
     "warm decade perfect target kid grant play early wide cigar night",
     "4cded2a55162f5243e54f1d36e2e7b748205db85f71f4d0b7fa4450628db50e96a55f285ca7c40cb46d52a384e68c6"
     "03e12d51686608c3f8e2d13bac6effdd50"},
    {"00641669f095b433a304ed0f953f28eb",
     "about camera omit thrive forget border metal oval auto prepare sketch stomach",
     "a3077650807d60f836b25b9696687af1e6c60aaf8195c001481a42bfb166d0bc9107399b6e327e136ebb5de8693bba"
     "ed3d137c9a8383232c55bad4b4e95628d6"},
};

// BIP39's seed: PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase.
std::string bip39Seed(const std::string& mnemonic) {
    // BIP39 asks for NFKD normalisation of phrase and salt; both are plain ASCII here, so their
    // bytes can be used as they are.
    const std::string salt = "mnemonicTREZOR";
    unsigned char out[64];
    // OpenSSL returns 1 on success. The output is 64 bytes, which gives the 128 hex digits of each
    // expected seed.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(mnemonic.data(), static_cast<int>(mnemonic.size()),
                                reinterpret_cast<const unsigned char*>(salt.data()),
                                static_cast<int>(salt.size()), 2048, EVP_sha512(), 64, out),
              1);
    return base::to_hex(base::ByteView(out, 64));
}

TEST(RecoveryPhrase, Bip39ReferenceVectors) {
    for (const auto& v : kVectors) {
        const SecretBuffer entropy = fromHex(v.entropy);
        const std::vector<std::string> words = recoveryCodeToPhrase(entropy);
        EXPECT_EQ(joined(words), v.mnemonic);
        // The seed comes from the encoder's own words through OpenSSL, so this ties the phrase to
        // the published seed without relying on the decoder.
        EXPECT_EQ(bip39Seed(joined(words)), v.seed) << v.entropy;
        EXPECT_TRUE(phraseToRecoveryCode(words).equals(entropy)) << v.entropy;
    }
}

TEST(RecoveryPhrase, DecodingFailures) {
    const std::vector<std::string> valid = split(kVectors[8].mnemonic);
    // These are an empty phrase and the neighbours of the two accepted lengths, 12 and 24.
    for (size_t count : {size_t{0}, size_t{11}, size_t{13}, size_t{23}, size_t{25}}) {
        // The count is checked before any word is looked up.
        EXPECT_EQ(messageOf(std::vector<std::string>(count, "notaword")),
                  "expected 12 or 24 words, got " + std::to_string(count));
    }
    auto unknown = valid;
    // One letter away from "explain", the word at this position, so it shows that near matches are
    // not corrected.
    unknown[3] = "explane";
    EXPECT_EQ(messageOf(unknown), "unknown word: \"explane\"");
    // The decoder does not fold case; that is left to normalizePhrase.
    auto capital = valid;
    capital[0] = "Lava";
    EXPECT_EQ(messageOf(capital), "unknown word: \"Lava\"");

    int mismatches = 0;
    // Twelve words have eleven neighbouring pairs, and no two words of this phrase are equal, so
    // each swap really changes the encoded bits.
    for (size_t i = 0; i + 1 < valid.size(); ++i) {
        auto swapped = valid;
        std::swap(swapped[i], swapped[i + 1]);
        const std::string m = messageOf(swapped);
        if (m == "checksum mismatch") ++mismatches;
        // A swap keeps the count at 12 and all words in the list, so a count or unknown-word
        // message here would be an error.
        EXPECT_TRUE(m == "checksum mismatch" || m == "decoded") << m;
    }
    // With eleven swaps, about 11/16 of one is expected to slip through; the bound leaves room for
    // three. The phrase is fixed, so the result is the same on every run.
    EXPECT_GE(mismatches, 8);  // a swap escapes the 4-bit checksum with probability 1/16
    // messageOf has already shown that this phrase throws; this compares what(), which puts the
    // type name before the message.
    try {
        (void)phraseToRecoveryCode(unknown);
    } catch (const InvalidMnemonicException& e) {
        EXPECT_STREQ(e.what(), "InvalidMnemonicException: unknown word: \"explane\"");
    }
}

// The three spellings differ in case, in space at the ends, and in tabs or runs of spaces between
// words. All have to give the same code once normalizePhrase has run.
TEST(RecoveryPhrase, TypedTextIsNormalisedByTheScreen) {
    const SecretBuffer code = fromHex("7da4a82d135e68ee7e8a4f014686a3ce");
    for (const char* typed :
         {"lava include region explain simple omit dog slot melt reflect copy reward",
          "  LAVA include Region explain simple omit dog slot melt reflect copy reward\n",
          "lava\tinclude  region explain   simple omit dog slot melt reflect copy reward"}) {
        EXPECT_TRUE(phraseToRecoveryCode(normalizePhrase(typed)).equals(code)) << typed;
    }
}

// The decoder accepts 24 words because they are valid BIP39, but deriveRecoveryCodeWrapKey refuses
// the 32 bytes they give. The phrase length alone therefore does not show that a phrase can open
// an envelope.
TEST(RecoveryPhrase, TwentyFourWordsDecodeButRecoverNothing) {
    const SecretBuffer code = phraseToRecoveryCode(split(kVectors[4].mnemonic));
    EXPECT_EQ(code.size(), 32u);
    EXPECT_THROW((void)deriveRecoveryCodeWrapKey(code), EnvelopeOpenFailure);
}

TEST(RecoveryPhrase, EncoderTakesOnly16Or32Bytes) {
    // 24 bytes is a valid BIP39 entropy length (18 words), yet this encoder refuses it; 15 and 33
    // lie just outside the accepted sizes.
    for (size_t size : {size_t{0}, size_t{15}, size_t{24}, size_t{33}}) {
        try {
            (void)recoveryCodeToPhrase(SecretBuffer(size));
            // Reached only if nothing was thrown. FAIL records the failure and returns from the
            // test, so the sizes after this one are not tried.
            FAIL() << size;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.reason().toStdString(),
                      "entropy must be 16 or 32 bytes, got " + std::to_string(size));
        }
    }
}

}  // namespace
}  // namespace tambrel::keys
