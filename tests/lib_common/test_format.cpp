/*
 * Checks the text helpers against fixed expected strings, and the counter of running operations
 * against known nesting. Several tests run a table of inputs through one call and print the input
 * when it fails. Some helpers keep state between calls: the conversion buffer of each thread, the
 * program directory, the translator and the master mode names. The tests that change the last
 * three put them back before they end.
 */
#include "lib_common/format.h"

#include "lib_base/translate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

namespace vandrel {
namespace {

// A unit is used from nine tenths of its size: 0.9 * 1024 is 921.6, so 921 is still written as
// bytes and 922 as 0.90 Kb. The limits for Mb and Gb are 943718.4 and 966367641.6, and the table
// holds the whole numbers on both sides of them.
TEST(Format, FormatBytesUnitThresholds) {
    struct Case {
        std::int64_t count;
        const char *text;
    };
    const Case cases[] = {
        {0, "0 bytes."},      {921, "921 bytes."},       {922, "0.90 Kb."},       {943718, "921.60 Kb."},
        {943719, "0.90 Mb."}, {966367641, "921.60 Mb."}, {966367642, "0.90 Gb."}, {5368709120LL, "5.00 Gb."},
    };
    for (const Case &c : cases) {
        char buffer[64];
        EXPECT_STREQ(FormatBytes(c.count, buffer), c.text) << c.count;
    }
}

TEST(Format, FormattersStayInsideTheCallersBuffer) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // With a limit of 5 only "5.00" and its terminator fit, so the unit is cut off and the byte at
    // index 5 keeps its 'x'.
    EXPECT_STREQ(FormatBytes(5368709120LL, buffer, 5), "5.00");
    EXPECT_EQ(buffer[5], 'x');
    char mb[32];
    EXPECT_STREQ(FormatMegabytes(1048576, mb), "1.00 Mb.");
    EXPECT_STREQ(FormatMegabytes(0, mb), "0.00 Mb.");
}

TEST(Format, NumberConversions) {
    EXPECT_STREQ(IntToStr(INT32_MIN), "-2147483648");
    EXPECT_STREQ(ShortToStr(-32768), "-32768");
    EXPECT_STREQ(Int64ToStr(INT64_MIN), "-9223372036854775808");
    // Doubles are rounded to whole numbers, and -0.4 keeps its sign. 3000000000 is above
    // INT32_MAX, so a detour through a 32-bit integer would show here.
    EXPECT_STREQ(DoubleToStr(1234567.6), "1234568");
    EXPECT_STREQ(DoubleToStr(3000000000.0), "3000000000");
    EXPECT_STREQ(DoubleToStr(-0.4), "-0");
    // Too wide for the buffer: written in exponent form, never cut.
    EXPECT_STREQ(DoubleToStr(1e32), "1e+32");
    EXPECT_STREQ(DoubleToStr(-1.5e300), "-1.5e+300");
}

TEST(Format, ConversionsShareOneBufferPerThread) {
    const char *first = IntToStr(1);
    const char *second = DoubleToStr(2);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "2");

    const char *other = nullptr;
    // The text is compared inside the thread because the buffer belongs to it; after the join only
    // the pointer value is used.
    std::thread([&] {
        other = IntToStr(99);
        EXPECT_STREQ(other, "99");
    }).join();
    EXPECT_NE(other, first);
    EXPECT_STREQ(first, "2");
}

TEST(Format, HexToBin) {
    struct Case {
        const char *hex;
        std::string bytes; // appended after the prefix "x"
    };
    const Case cases[] = {
        {"0aff", std::string("\x0a\xff", 2)},
        {"00", std::string(1, '\0')},
        {"0AFF", ""},    // upper case is not hexadecimal here
        {"0af", "\x0a"}, // odd trailing digit ignored
        {"41zz42", "A"}, // decoding stops at the first bad pair
        {"", ""},
        {nullptr, ""},
    };
    for (const Case &c : cases) {
        // The prefix shows that bytes are appended and that the result is the length of the whole
        // string: "0aff" gives 1 + 2 = 3.
        tString out("x");
        int length = HexToBin(c.hex, out);
        EXPECT_EQ(length, 1 + static_cast<int>(c.bytes.size())) << (c.hex ? c.hex : "(null)");
        EXPECT_EQ(std::string(out.c_str() + 1, out.Length() - 1), c.bytes) << (c.hex ? c.hex : "(null)");
    }
}

TEST(Format, BuildString) {
    // The input has the form of __DATE__, which pads a one-digit day with a blank. Text that is no
    // date yields eight zeros.
    EXPECT_STREQ(MakeBuildString("May 17 2022").c_str(), "20220303-20220517");
    EXPECT_STREQ(MakeBuildString("Jan  5 2023").c_str(), "20220303-20230105");
    EXPECT_STREQ(MakeBuildString("dec 31 1999").c_str(), "20220303-19991231");
    EXPECT_STREQ(MakeBuildString("bad").c_str(), "20220303-00000000");

    const tString &build = GetBuildString();
    EXPECT_EQ(&build, &GetBuildString());
    EXPECT_EQ(build, MakeBuildString(__DATE__));
    // Eight digits, a dash and eight digits. A wrong length must end the test here, since the next
    // lines read from offset 9.
    ASSERT_EQ(build.Length(), 17);
    EXPECT_EQ(std::string(build.c_str(), 9), "20220303-");
    EXPECT_EQ(std::string(build.c_str() + 9).find_first_not_of("0123456789"), std::string::npos);
}

TEST(Format, ProgramDir) {
    const tString saved = GetProgramDir();
    struct Case {
        const char *exe;
        const char *dir;
    };
    const Case cases[] = {
        {"/srv/vandrel/bin/vandrel", "/srv/vandrel/bin/"}, {"/vandrel", "/"}, {"vandrel", ""}, {nullptr, ""}};
    for (const Case &c : cases) {
        SetProgramDir(c.exe);
        EXPECT_STREQ(GetProgramDir().c_str(), c.dir) << (c.exe ? c.exe : "(null)");
    }

    SetProgramDir();
    tString dir = GetProgramDir();
    ASSERT_FALSE(dir.IsEmpty());
    EXPECT_EQ(dir.c_str()[dir.Length() - 1], '/');
    EXPECT_EQ(access((std::string(dir.c_str()) + "test_lib_common_format").c_str(), X_OK), 0);
    // SetProgramDir drops what follows the last slash, so a dummy file name "x" is added to get
    // the saved directory back unchanged.
    SetProgramDir(saved.IsEmpty() ? nullptr : (std::string(saved.c_str()) + "x").c_str());
}

TEST(Format, HostAndPlatform) {
    char expected[256] = {};
    // One byte less than the array is offered, so the zeroed last byte ends the string even if
    // gethostname cuts the name.
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    char name[256];
    EXPECT_TRUE(GetHostComputerName(name, sizeof name));
    EXPECT_STREQ(name, expected);
    // There is room for the terminator alone: the call fails but still leaves an empty string.
    char tiny[1] = {'x'};
    EXPECT_FALSE(GetHostComputerName(tiny, sizeof tiny));
    EXPECT_EQ(tiny[0], '\0');

    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    EXPECT_EQ(IsLittleEndian(), first == 1);

#if defined(__x86_64__)
    EXPECT_STREQ(GetOSName().c_str(), "Linux (x64)");
#endif
}

const char *TestTranslator(const char *context, const char *text) {
    if (std::strcmp(context, "Type of Master Mode") == 0 && std::strcmp(text, "Mirror") == 0)
        return "Espelho";
    return text;
}

TEST(Format, NameTables) {
    EXPECT_STREQ(GetLockClientKindName(0), "KVAPI");
    EXPECT_STREQ(GetLockClientKindName(1), "VANDREL");
    EXPECT_STREQ(GetLockClientKindName(2), "SYNC");
    EXPECT_STREQ(GetLockClientKindName(3), "");
    EXPECT_STREQ(GetLockClientKindName(-1), "");

    EXPECT_STREQ(GetMasterModeTypeName(0), "Master");
    // Names are translated when InitMasterModeTypeNames runs, not at lookup, so "Espelho" remains
    // after the translator is removed. The last call of the test rebuilds the table without it.
    SetTranslator(TestTranslator);
    InitMasterModeTypeNames();
    SetTranslator(nullptr);
    EXPECT_STREQ(GetMasterModeTypeName(1), "Espelho");
    EXPECT_STREQ(GetMasterModeTypeName(3), "Recovery");
    EXPECT_STREQ(GetMasterModeTypeName(4), "");
    EXPECT_STREQ(GetMasterModeTypeName(5), "");
    InitMasterModeTypeNames();
}

TEST(Format, AutoRunningCountsNestedOperations) {
    tAutoRunningCount connection;
    EXPECT_EQ(connection.GetRunning(), 0);
    {
        tAutoRunning outer(&connection);
        EXPECT_EQ(connection.GetRunning(), 1);
        {
            tAutoRunning inner(&connection);
            EXPECT_EQ(connection.GetRunning(), 2);
            inner.Leave();
            EXPECT_EQ(connection.GetRunning(), 1);
        } // an early Leave is not repeated by the destructor
        EXPECT_EQ(connection.GetRunning(), 1);
        tAutoRunning none(nullptr);
        none.Leave();
    }
    EXPECT_EQ(connection.GetRunning(), 0);
}

TEST(Format, AutoRunningAcrossThreads) {
    tAutoRunningCount connection;
    std::thread threads[4];
    for (auto &t : threads)
        t = std::thread([&] {
            // Each pass builds and destroys one marker, so a thread counts up and down 10000
            // times. An update lost between threads would show as a final count other than 0.
            for (int i = 0; i < 10000; ++i)
                tAutoRunning marker(&connection);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(connection.GetRunning(), 0);
}

} // namespace
} // namespace vandrel
