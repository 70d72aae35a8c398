/*
 * Checks SecretBuffer's base64 conversion in both directions, its strictness on input, and its
 * ownership rules: no copying, an emptied source after a move, and independent clones.
 */
#include "core/secret_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace tambrel {
namespace {

// Checked at compile time, so an added copy constructor or string conversion breaks the build.
static_assert(!std::is_copy_constructible_v<SecretBuffer>);
static_assert(!std::is_convertible_v<SecretBuffer, std::string>);

TEST(SecretBuffer, Base64RoundTripsEveryLengthAroundAGroup) {
    // Base64 works in groups of three bytes, so 0 to 7 covers the empty buffer and each remainder,
    // with and without a full group before it.
    for (size_t size = 0; size <= 7; ++size) {
        SecretBuffer buffer(size);
        for (size_t i = 0; i < size; ++i) buffer.data()[i] = static_cast<uint8_t>(0xf0 + i);
        std::string text = buffer.toBase64();
        EXPECT_EQ(text.size() % 4, 0u) << size;
        auto back = SecretBuffer::fromBase64(text);
        ASSERT_TRUE(back.has_value()) << size;
        EXPECT_TRUE(back->equals(buffer)) << size;
        wipeString(text);
        EXPECT_TRUE(text.empty());
    }
}

TEST(SecretBuffer, KnownBase64) {
    const uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a'};
    // Five bytes are one full group and two left over, hence eight characters with one "=".
    EXPECT_EQ(SecretBuffer(bytes, sizeof bytes).toBase64(), "Zm9vYmE=");
}

TEST(SecretBuffer, RejectsTextThatIsNotStrictStandardBase64) {
    for (const char* text : {"Zm9vYmE", "Zm9vYmE=x", "Zm9v YmE=", "Zm9vYmE-", "Zm9vYm_=", "*"}) {
        EXPECT_FALSE(SecretBuffer::fromBase64(text).has_value()) << text;
    }
    // Empty text is valid and gives an empty buffer, which differs from the nullopt of refused
    // text.
    auto empty = SecretBuffer::fromBase64("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(SecretBuffer, MoveLeavesSourceEmptyAndCloneIsIndependent) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    SecretBuffer a(bytes, 4);
    // Cloned before the move, to keep the expected bytes once a is empty.
    SecretBuffer copy = a.clone();
    SecretBuffer b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_TRUE(b.equals(copy));
    copy.data()[0] = 9;
    EXPECT_FALSE(b.equals(copy));
    EXPECT_TRUE(b.slice(1, 2).equals(std::span<const uint8_t>(bytes + 1, 2)));
    b.wipe();
    EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace tambrel
