/*
 * Checks small helpers for wildcard matching, for address, path and attribute text, and for
 * identifying the operating system. Several helpers write into a tString the caller passes in, and
 * some tests fill it first to show that old text is replaced, not extended. The system checks
 * expect a Linux host, while the code-name lookup covers Windows names as well. The tests share no
 * state and can run in any order.
 */
#include "lib_base/misc.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

namespace vandrel {
namespace {

TEST(MatchWildcard, Cases) {
    struct Case {
        const char *text;
        const char *pattern;
        bool match;
    };
    // The whole text has to match, ignoring case, but an empty or null pattern accepts whatever
    // text is given. For "abcbcd" and "a*bcd", the first try after "a" fails at the second "b";
    // the star then takes "bc" and the remaining "bcd" fits.
    const Case cases[] = {
        {"192.168.0.15", "192.168.*", true},
        {"10.0.0.1", "10.0.0.?", true},
        {"10.0.0.12", "10.0.0.?", false},
        {"10.0.0.", "10.0.0.?", false}, // "?" needs a character
        {"ServerA", "servera", true},
        {"abc", "a*c*", true},
        {"ab", "ab?", false},
        {"ab", "a", false}, // the pattern ends first
        {"a", "ab", false},
        {"anything", "", true},
        {"", "", true},
        {"anything", nullptr, true},
        {"", "*", true},
        {"", "**", true},
        {"a", "a**", true},
        {"10.0.0.100", "10.0.0.1*", true}, // patterns are textual, not address ranges
        {"10.1.2.3", "10.*.3", true},
        {"10.1.2.4", "10.*.3", false},
        {"abcbcd", "a*bcd", true}, // the star must give back what it took first
        {"abcbce", "a*bcd", false},
        {"mississippi", "m*iss*ppi", true},
        {"mississippi", "m*iss*ppx", false},
        {"xyz", "*?", true},
        {"", "?", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.match)
            << "text '" << c.text << "' pattern '" << (c.pattern ? c.pattern : "(null)") << "'";
}

// Many stars against a long text that does not match: a backtracking matcher would take exponential time.
TEST(MatchWildcard, ManyStarsStayFast) {
    std::string text(2000, 'a');
    std::string pattern;
    // Builds "*a" thirty times plus a final "b" that the text does not contain, so the match must
    // fail. No time limit is checked; exponential work would show as a hang.
    for (int i = 0; i < 30; ++i)
        pattern += "*a";
    pattern += "b";
    EXPECT_FALSE(MatchWildcard(text.c_str(), pattern.c_str()));
}

TEST(SystemHelpers, FormatIPAddressPrintsBytesInMemoryOrder) {
    tString out("old");
    FormatIPAddress(inet_addr("127.0.0.1"), out);
    EXPECT_STREQ(out.c_str(), "127.0.0.1");
    FormatIPAddress(inet_addr("255.10.0.200"), out);
    EXPECT_STREQ(out.c_str(), "255.10.0.200");
}

TEST(SystemHelpers, FixPathSeparatorsLeavesSharersAlone) {
    tString path("C:\\Data\\File.DBF");
    // The copy may share its characters with path, so the helper must detach path before changing
    // it in place.
    tString sharer(path);
    // With true the text is lower-cased as well; the call with false below changes just the
    // backslashes.
    FixPathSeparators(path, true);
    EXPECT_STREQ(path.c_str(), "c:/data/file.dbf");
    EXPECT_STREQ(sharer.c_str(), "C:\\Data\\File.DBF");

    tString mixed("/srv/Data\\Sub/File.DBF");
    FixPathSeparators(mixed, false);
    EXPECT_STREQ(mixed.c_str(), "/srv/Data/Sub/File.DBF");
}

TEST(SystemHelpers, FileAttributeLetters) {
    struct Case {
        std::uint32_t attributes;
        const char *letters;
    };
    // Letters come in a fixed order, not bit order: 0x21 gives A for 0x20 before R for 0x01. Bit
    // 0x1000 yields two letters, so the 13 bits of 0x3FF7 make 14 letters. A bit without a letter
    // adds nothing.
    const Case cases[] = {
        {0x10, "D"}, {0x21, "AR"}, {0x1000, "OV"}, {0, ""}, {0x3FF7, "NHSADCREIOPZTV"}, {0x80000000u, ""},
    };
    for (const Case &c : cases) {
        tString out("stale");
        FileAttributesToText(c.attributes, out);
        EXPECT_STREQ(out.c_str(), c.letters) << std::hex << c.attributes;
    }
}

TEST(SystemHelpers, EndsWithNewline) {
    EXPECT_TRUE(EndsWithNewline("line\n"));
    EXPECT_TRUE(EndsWithNewline("line\r"));
    // Just the last character counts, so a blank after the newline makes the answer false. Empty
    // and null texts must be answered without looking for a last character.
    EXPECT_FALSE(EndsWithNewline("line\n "));
    EXPECT_FALSE(EndsWithNewline(""));
    EXPECT_FALSE(EndsWithNewline(nullptr));
}

TEST(SystemHelpers, OperatingSystemIsLinux) {
    EXPECT_EQ(GetOSVersionCode(), kOSLinux);
    tString name;
    GetOSVersionName(name);
    EXPECT_STREQ(name.c_str(), "Linux");

    tOSVersionInfo info;
    ASSERT_TRUE(GetOSVersionInfo(info));
    EXPECT_STREQ(info.SysName, "Linux");
    EXPECT_GT(info.Major, 0);

    // Index 0 has its own entry, "Unknown", distinct from the "Unknown OS" given outside the
    // table. 28 is the last valid index, so 29 and -1 test both sides.
    EXPECT_STREQ(GetOSCodeName(0), "Unknown");
    EXPECT_STREQ(GetOSCodeName(28), "Windows Server 2016");
    EXPECT_STREQ(GetOSCodeName(29), "Unknown OS");
    EXPECT_STREQ(GetOSCodeName(-1), "Unknown OS");
}

} // namespace
} // namespace vandrel
