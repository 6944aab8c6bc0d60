/*
 * Checks the text handling around a client session: splitting a command into name and value,
 * hiding passwords in connection texts, keeping custom audit fields, splitting query values and
 * reading an argument from a received message. The tests share no state and need no server. The
 * first two run tables of inputs with the exact expected text, so a new edge case is one more row.
 * The message test builds raw bytes in a buffer just as a client would send them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbserver/auditfields.h"
#include "lib_vandrel/dbserver/queryvalues.h"
#include "lib_vandrel/dbserver/sessionconfig.h"

namespace vandrel {
namespace {

// The name comes back trimmed and in upper case, while the value keeps its blanks: "
// setuserowstamp = on " gives "SETUSEROWSTAMP" and " on ". An equals sign in first place is part
// of the name, so "=SET_CACHE" has no value.
TEST(SessionConfig, CommandsSplitAtTheFirstEqualsSignAfterTheFirstCharacter) {
    struct Case {
        const char *command, *name, *value;
    } cases[] = {{" setuserowstamp = on ", "SETUSEROWSTAMP", " on "},
                 {"GETTEMPNAME=%SHTMP%", "GETTEMPNAME", "%SHTMP%"},
                 {"A=B=C", "A", "B=C"},
                 {"=SET_CACHE", "=SET_CACHE", ""},
                 {"IS_DDL_TRANSACTION", "IS_DDL_TRANSACTION", ""},
                 {"", "", ""}};
    for (const Case &c : cases) {
        tString name, value;
        SplitCommand(c.command, name, value);
        EXPECT_STREQ(name.c_str(), c.name) << c.command;
        EXPECT_STREQ(value.c_str(), c.value) << c.command;
    }
}

// Five asterisks replace the value whatever its length, even an empty one. A value that starts
// with a brace runs to the closing brace, with }} standing for a literal one, so the semicolon in
// {a}}b;c} does not end it. A brace further inside, as in d{1, quotes nothing.
TEST(SessionConfig, PasswordsOfConnectionTextsAreMasked) {
    struct Case {
        const char *text, *masked;
    } cases[] = {{"DRIVER=x;PWD=secret;UID=u", "DRIVER=x;PWD=*****;UID=u"},
                 {"Server=h; password=p w;Port=1", "Server=h; password=*****;Port=1"},
                 {"DATABASE=d\nUID=u\nPWD=secret\n", "DATABASE=d\nUID=u\nPWD=*****\n"},
                 {"pwd=", "pwd=*****"},
                 {"NOPWD=1;X=PWD=2", "NOPWD=1;X=PWD=2"},
                 // Read as the connection-string parser reads them for the driver.
                 {"PWD={se;cret};UID=u", "PWD=*****;UID=u"},
                 {"PWD ={a}}b;c}\nUID=u", "PWD =*****\nUID=u"},
                 {"DATABASE=d{1;PWD=s", "DATABASE=d{1;PWD=*****"},
                 {"DATABASE={a{b};PWD=s", "DATABASE={a{b};PWD=*****"},
                 {"pwd\t= x;PWD=y", "pwd\t=*****;PWD=*****"}};
    for (const Case &c : cases) {
        tString text(c.text);
        MaskConnectionSecrets(text);
        EXPECT_STREQ(text.c_str(), c.masked) << c.text;
    }
}

TEST(SessionConfig, CustomAuditFieldsStaySortedAndEmptyValuesRemove) {
    tAuditCustomFieldList list;
    list.Apply("MYFIELD", "1");
    list.Apply("AFIELD", "");
    list.Apply("ZFIELD", "z");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_STREQ(list.Get(0).Name.c_str(), "AFIELD");
    EXPECT_STREQ(list.Get(2).Name.c_str(), "ZFIELD");
    // Applying a listed name replaces its value, and an empty value then removes the entry. A new
    // name with an empty value is stored, which is why AFIELD counts among the three above.
    list.Apply("MYFIELD", "2");
    EXPECT_STREQ(list.Find("MYFIELD")->Value.c_str(), "2");
    list.Apply("MYFIELD", "");
    EXPECT_EQ(list.Find("MYFIELD"), nullptr);
    EXPECT_EQ(list.Count(), 2);
}

TEST(SessionConfig, QueryValuesSplitAtTheSeparator) {
    ASSERT_NE(SplitQueryValues(""), nullptr);
    EXPECT_EQ(SplitQueryValues("")->Count(), 0);
    // The literal is broken after the second \x02 because the compiler would read a following c as
    // another hex digit. The two adjacent separators enclose an empty value, so a, empty and c
    // make three.
    auto values = SplitQueryValues(tString("a\x02\x02"
                                           "c",
                                           4));
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->Count(), 3);
}

// Argument lengths below zero or beyond the bytes sent run nothing.
TEST(SessionConfig, ArgumentLengthsAreChecked) {
    struct Case {
        std::string bytes;
        bool ok;
        const char *argument;
    } cases[] = {{std::string("\x06\x03\x00"
                              "abc",
                              6),
                  true, "abc"},
                 {std::string("\x06\x00\x00", 3), true, ""},
                 {std::string("\x06\x04\x00"
                              "abc",
                              6),
                  false, ""},
                 {std::string("\x06\xff\xff"
                              "abc",
                              6),
                  false, ""},
                 {std::string("\x06", 1), false, ""}};
    for (const Case &c : cases) {
        tCommBuffer buffer;
        std::string message(4, '\0');
        // The length prefix counts its own four bytes: a code, two length bytes and "abc" give 4 +
        // 6 = 10.
        const uint32_t length = static_cast<uint32_t>(4 + c.bytes.size());
        std::memcpy(message.data(), &length, 4);
        message += c.bytes;
        buffer.Prepare(static_cast<uint32_t>(message.size()));
        std::memcpy(buffer.GetMessage(), message.data(), message.size());
        buffer.SetReceived(static_cast<int32_t>(message.size()));
        uint8_t code = 0;
        tString argument;
        bool has = true;
        EXPECT_EQ(ReadCodeAndArgument(buffer, code, argument, has), c.ok);
        EXPECT_STREQ(argument.c_str(), c.argument);
    }
}

} // namespace
} // namespace vandrel
