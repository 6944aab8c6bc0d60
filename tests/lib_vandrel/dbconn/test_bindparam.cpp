/*
 * Checks how record values become bound SQL parameters: which contents count as null, which are
 * rewritten in the caller's own buffer, and when a separate copy is made. It also covers the date
 * structures, the parameter dump for logs and the conversion of text to numbers.
 */
#include "lib_vandrel/dbconn/bindparam.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vandrel {
namespace {

TEST(BindParam, NullsAndInPlaceRewrites) {
    EXPECT_TRUE(tBindParam('C', nullptr, 10, true).IsNull());
    char empty[11] = {};
    EXPECT_TRUE(tBindParam('C', empty, 10, false).IsNull());
    EXPECT_TRUE(tBindParam('M', empty, 10, false).IsNull());

    char date[9] = {};
    tBindParam emptyDate('D', date, 8, false);
    EXPECT_FALSE(emptyDate.IsNull());
    // An empty 'D' value is bound as eight blanks, not as null, while the blank 'J' value below is
    // null.
    EXPECT_EQ(std::string(date, 8), "        "); // the record image gets the blanks too

    char stamp[9] = "        ";
    EXPECT_TRUE(tBindParam('J', stamp, 8, false).IsNull());

    char logical[2] = "Y";
    tBindParam yes('L', logical, 1, false);
    // Anything but 'T' becomes 'F', and the change lands in the caller's buffer because no copy
    // was asked for.
    EXPECT_EQ(logical[0], 'F');
    char truth[2] = "T";
    tBindParam t('L', truth, 1, false);
    EXPECT_EQ(truth[0], 'T');

    double value = 12.5;
    tBindParam number('N', reinterpret_cast<char *>(&value), 3, false);
    // The length of 3 passed in is ignored for a number: the buffer holds a double, so 8 bytes are
    // bound.
    EXPECT_EQ(number.GetLength(), 8);
    EXPECT_EQ(number.GetIndicator(), 8);
    tBindParam recno('R', reinterpret_cast<char *>(&value), 8, false, tBindParam::kBigIntHint);
    EXPECT_EQ(recno.GetSqlTypeHint(), -5);
}

TEST(BindParam, CopiesAreSeparateAndTerminated) {
    char image[11] = "ABCDEFGHIJ";
    tBindParam copy('C', image, 10, true);
    ASSERT_TRUE(copy.OwnsCopy());
    // Changing the source after binding shows that the copy has its own storage.
    image[0] = 'Z';
    EXPECT_STREQ(static_cast<char *>(copy.GetValue()), "ABCDEFGHIJ");
    EXPECT_NE(copy.GetValue(), image);
    tBindParam inPlace('C', image, 10, false);
    EXPECT_EQ(inPlace.GetValue(), image);
}

TEST(BindParam, DateStructures) {
    char leap[9] = "20240229";
    tBindParamDateTime stamp('J', leap, 8);
    auto *ts = static_cast<tODBCTimestamp *>(stamp.GetValue());
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->year, 2024);
    EXPECT_EQ(ts->month, 2);
    EXPECT_EQ(ts->day, 29);
    EXPECT_EQ(ts->hour + ts->minute + ts->second, 0);
    EXPECT_EQ(ts->fraction, 0u);
    EXPECT_EQ(stamp.GetIndicator(), 8);

    char odd[9] = "20241399";
    tBindParamDate date('D', odd, 8);
    auto *d = static_cast<tODBCDate *>(date.GetValue());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->month, 13); // left to the DBMS to refuse
    EXPECT_EQ(d->day, 99);

    // One blank followed by zero bytes already counts as no date, so no structure is offered.
    char blank[9] = " ";
    EXPECT_EQ(tBindParamDateTime('J', blank, 8).GetValue(), nullptr);
    EXPECT_EQ(tBindParamDate('D', nullptr, 8).GetValue(), nullptr);
}

TEST(BindParam, Dump) {
    tBindParamList list;
    tString text;
    DumpBindParams(list, text);
    EXPECT_TRUE(text.IsEmpty());
    char empty[4] = {};
    double value = 12.5;
    double recno = 42;
    // Longer than the dump shows: 80 characters are printed, followed by the full size of 1000.
    std::string memo(1000, 'm');
    // Trailing blanks have to survive in the dump.
    char name[] = "AB  ";
    list.Add(new tBindParam('C', empty, 3, false));
    list.Add(new tBindParam('N', reinterpret_cast<char *>(&value), 8, false));
    list.Add(new tBindParam('R', reinterpret_cast<char *>(&recno), 8, false));
    list.Add(new tBindParam('M', memo.data(), 1000, false));
    list.Add(new tBindParam('C', name, 4, false));
    DumpBindParams(list, text);
    // 'N' prints with six decimals and 'R' as a whole number, though both are bound from a double.
    EXPECT_EQ(std::string(text.c_str()),
              "\n-- Binded Parameters List --\n#1 [C] [#NULL#]\n#2 [N] [12.500000]\n"
              "#3 [R] [42]\n#4 [M] [" +
                  std::string(80, 'm') + "... (Total Size = 1000 bytes)]\n#5 [C] [AB  ]\n");
}

TEST(BindParam, TextConversionsForBoundNumbers) {
    int32_t i = 0;
    double d = 0;
    EXPECT_TRUE(BindTextToInt32(" -42 ", 5, i));
    EXPECT_EQ(i, -42);
    EXPECT_TRUE(BindTextToInt32("123456", 3, i)); // only the value's length counts
    EXPECT_EQ(i, 123);
    EXPECT_FALSE(BindTextToInt32("12a", 3, i));
    // Above 2147483647, the largest 32-bit value, so it is refused rather than wrapped.
    EXPECT_FALSE(BindTextToInt32("3000000000", 10, i));
    EXPECT_FALSE(BindTextToInt32("   ", 3, i));
    EXPECT_TRUE(BindTextToDouble("12.75", 5, d));
    EXPECT_EQ(d, 12.75);
    // Only a point is taken as the decimal sign.
    EXPECT_FALSE(BindTextToDouble("1,5", 3, d));
    EXPECT_FALSE(BindTextToDouble(nullptr, 3, d));
}

} // namespace
} // namespace vandrel
