/*
 * Checks both HKDF entry points against published vectors, at the edges of the allowed output
 * length, and against a second implementation. The vector and long-info tests send the same input
 * through hkdf_sha256 and hkdf_sha256_into and expect identical hex from both. Where no published
 * answer is at hand, reference_hkdf supplies the expected bytes. It uses the same hmac_sha256 as
 * the extract step, so that function is pinned separately by the vectors' prk values.
 */
#include "crypto/hkdf.h"

#include <gtest/gtest.h>

#include "crypto/hmac.h"
#include "crypto/test_hex.h"
#include "testing/test_util.h"

namespace tambrel::crypto {
namespace {

using testing::hex_of;
using testing::range;
using testing::repeated;

// RFC 5869 appendix A, the three SHA-256 cases. Case 3 has an empty salt and info.
struct HkdfCase {
    const char* name;
    base::Bytes ikm;
    base::Bytes salt;
    base::Bytes info;
    // Output bytes: 42 takes one whole 32-byte block and 10 bytes of a second, 82 takes two blocks
    // and 18 bytes of a third.
    size_t length;
    const char* prk;
    const char* okm;
};

TEST(Hkdf, Rfc5869Sha256) {
    const HkdfCase cases[] = {
        {"A.1", repeated(0x0b, 22), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"A.2", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e"
         "590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"A.3", repeated(0x0b, 22), {}, {}, 42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        auto okm = hkdf_sha256(c.ikm, c.salt, c.info, c.length);
        ASSERT_OK(okm);
        EXPECT_EQ(hex_of(okm->view()), c.okm) << c.name;

        // The extract step is HMAC-SHA-256 keyed with the salt.
        EXPECT_EQ(hex_of(hmac_sha256(c.salt, c.ikm)), c.prk) << c.name;

        // Filled with 0xee beforehand, so a tail the call failed to write would show up in the
        // comparison.
        base::Bytes into(c.length, 0xee);
        ASSERT_OK(hkdf_sha256_into(c.ikm, c.salt, c.info, into));
        EXPECT_EQ(hex_of(into), c.okm) << c.name;
    }
}

TEST(Hkdf, EmptyInputKeyingMaterialIsAccepted) {
    // A locator may be derived from an empty text; HKDF is defined for it.
    auto okm = hkdf_sha256({}, {}, base::as_bytes("label"), 16);
    ASSERT_OK(okm);
    EXPECT_EQ(okm->size(), 16u);
}

TEST(Hkdf, OutputLengthBounds) {
    const auto ikm = repeated(1, 32);
    struct Case {
        size_t length;
        // 8160 is 255 blocks of 32 bytes, the highest number a one-byte counter starting at 1 can
        // reach; 8161 would need block 256.
        bool ok;
    } cases[] = {{0, false}, {1, true}, {8160, true}, {8161, false}};
    for (const auto& c : cases) {
        auto okm = hkdf_sha256(ikm, {}, {}, c.length);
        EXPECT_EQ(okm.ok(), c.ok) << c.length;
        base::Bytes into(c.length);
        EXPECT_EQ(hkdf_sha256_into(ikm, {}, {}, into).ok(), c.ok) << c.length;
        if (!c.ok) {
            EXPECT_EQ(okm.error().code, base::ErrorCode::InvalidArgument);
        }
    }
}

// RFC 5869's definition written out over the HMAC primitive, each block's MAC taken over one
// whole message: T(i) = HMAC(PRK, T(i-1) | info | i).
base::Bytes reference_hkdf(base::ByteView ikm, base::ByteView info, size_t length) {
    // The tests pass an empty salt, while this key is 32 zero bytes. HMAC pads both with zeros to
    // its 64-byte block, so the pseudorandom key is the same.
    const Sha256Digest prk = hmac_sha256(repeated(0, 32), ikm);
    base::Bytes out;
    base::Bytes previous;
    // At the maximum of 8160 bytes the loop ends after i = 255. A longer length would wrap the
    // counter to 0 and leave the RFC's definition.
    for (uint8_t i = 1; out.size() < length; ++i) {
        // Empty in the first round, so T(1) covers only the info and the counter byte.
        base::Bytes message = previous;
        message.insert(message.end(), info.begin(), info.end());
        message.push_back(i);
        const Sha256Digest block = hmac_sha256(prk, message);
        previous.assign(block.begin(), block.end());
        out.insert(out.end(), block.begin(), block.end());
    }
    // Whole blocks were appended, so a length of 42 is cut back here from 64 bytes.
    out.resize(length);
    return out;
}

TEST(Hkdf, InfoOfAnyLength) {
    const base::Bytes ikm = range(0x20, 0x40);
    struct Case {
        // The sizes step over 32,768 and 65,536 bytes and go up to 1 MiB; paired with 33, the last
        // one also needs a single byte of a second block.
        size_t infoSize;
        size_t length;
    } cases[] = {{32768, 32},  {32769, 32},   {32769, 42},  {32769, kHkdfSha256MaxOutput},
                 {65537, 100}, {1 << 20, 32}, {1 << 20, 33}};
    for (const auto& c : cases) {
        base::Bytes info(c.infoSize);
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats (3, 10,
        // 17, ...), so info that was cut short or shifted by a few bytes would change the MAC.
        for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i * 7 + 3);
        const base::Bytes expected = reference_hkdf(ikm, info, c.length);
        auto okm = hkdf_sha256(ikm, {}, info, c.length);
        ASSERT_OK(okm);
        EXPECT_EQ(hex_of(okm->view()), hex_of(expected)) << c.infoSize << " " << c.length;

        base::Bytes into(c.length);
        ASSERT_OK(hkdf_sha256_into(ikm, {}, info, into));
        EXPECT_EQ(hex_of(into), hex_of(expected)) << c.infoSize << " " << c.length;
    }
}

}  // namespace
}  // namespace tambrel::crypto
