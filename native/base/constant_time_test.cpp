#include "base/constant_time.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::base {
namespace {

// Against a 32-byte id (the size of the keys and ids compared in practice): a difference in the
// first, a middle and the last byte, every length around it, and empty strings.
TEST(ConstantTimeEqual, EqualOnlyForTheSameLengthAndBytes) {
    Bytes id(32);
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes longer = id;
    longer.push_back(0);
    auto flipped = [&](size_t at) {
        Bytes other = id;
        other[at] ^= 0x80;
        return other;
    };
    struct Case {
        std::string name;
        Bytes other;
        bool equal;
    } cases[] = {
        {"same bytes", id, true},
        {"first byte differs", flipped(0), false},
        {"middle byte differs", flipped(16), false},
        {"last byte differs", flipped(31), false},
        {"one byte shorter", Bytes(id.begin(), id.end() - 1), false},
        {"one byte longer", longer, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constant_time_equal(id, c.other), c.equal) << c.name;
        EXPECT_EQ(constant_time_equal(c.other, id), c.equal) << c.name << ", swapped";
    }
    EXPECT_TRUE(constant_time_equal({}, {}));
}

}  // namespace
}  // namespace tambrel::base
