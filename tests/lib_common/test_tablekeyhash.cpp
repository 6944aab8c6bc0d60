/*
 * Pins down the hash of table keys: a signed byte-wise rolling sum kept within 0 to 511, with 0
 * for empty and null text.
 */
#include "lib_common/tablekeyhash.h"

#include <gtest/gtest.h>

namespace vandrel {

TEST(TableKeyHash, KnownValues) {
    EXPECT_EQ(TableKeyHash("A"), 65);
    // 65 * 31 + 66 = 2081, and 2081 AND 511 = 33.
    EXPECT_EQ(TableKeyHash("AB"), 33);
    EXPECT_EQ(TableKeyHash("ENV|TABLE"), 447);
    EXPECT_EQ(TableKeyHash("ENV|T1"), 492);
    EXPECT_EQ(TableKeyHash(""), 0);
    EXPECT_EQ(TableKeyHash(static_cast<const char *>(nullptr)), 0);
}

TEST(TableKeyHash, HighBytesCountAsNegative) {
    // 0xFF is -1: h = -1 AND 511 = 511; then "\xFF" "A": -1*31 + 65 = 34
    EXPECT_EQ(TableKeyHash("\xFF"), 511);
    EXPECT_EQ(TableKeyHash("\xFF"
                           "A"),
              34);
    // Long texts stay in range
    std::string longText(10000, 'Z');
    int32_t h = TableKeyHash(longText);
    EXPECT_GE(h, 0);
    EXPECT_LE(h, 511);
}

} // namespace vandrel
