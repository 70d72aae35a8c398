/*
 * Runs sizes from below zero up to three gigabytes through formatByteSize and compares the exact
 * text.
 */
#include "widgets/byte_size.h"

#include <gtest/gtest.h>

namespace tambrel::widgets {
namespace {

TEST(FormatByteSize, EachUnitAndItsBoundaries) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    // The unit is chosen before rounding: 1048575 is still below a megabyte, so 1023.999 reads as
    // 1024 KB.
    const Case cases[] = {
        {-5, "0 B"},
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1535, "1 KB"},
        {1536, "2 KB"},
        {123456, "121 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {5 * 1048576 + 104858, "5.1 MB"},
        {int64_t(3) * 1024 * 1048576, "3072.0 MB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatByteSize(c.bytes).toStdString(), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace tambrel::widgets
