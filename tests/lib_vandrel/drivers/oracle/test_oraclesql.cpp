/*
 * Checks the helpers that prepare SQL text for Oracle: numbering the ? markers as binds, placing a
 * long value's marker, vetting object names and writing string literals. The marker helpers edit a
 * tString in place and the literal writer appends to one, so the tests build a new string for each
 * call and compare the text it ends up with. No connection is opened.
 */
#include "lib_vandrel/drivers/oracle/oraclesql.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel {
namespace {

TEST(OracleSqlTest, MarkersAreOnlyThoseOutsideLiteralsNamesAndComments) {
    struct Case {
        const char *sql;
        // A ? that is skipped uses up no number, so the marker after 'Who?' is still :1. An
        // unclosed literal or comment runs to the end of the text.
        const char *converted;
    } cases[] = {
        {"SELECT A FROM T WHERE A = ? AND B = ?", "SELECT A FROM T WHERE A = :1 AND B = :2"},
        {"?", ":1"},
        {"SELECT 'Who?' FROM T WHERE X = ?", "SELECT 'Who?' FROM T WHERE X = :1"},
        {"SELECT 'it''s ?' , \"Q?\" FROM T WHERE X = ?", "SELECT 'it''s ?' , \"Q?\" FROM T WHERE X = :1"},
        {"SELECT A -- why?\nFROM T WHERE A = ?", "SELECT A -- why?\nFROM T WHERE A = :1"},
        {"SELECT /* ? */ A FROM T WHERE A=?", "SELECT /* ? */ A FROM T WHERE A=:1"},
        {"SELECT 'unclosed ?", "SELECT 'unclosed ?"},
        {"SELECT /* unclosed ?", "SELECT /* unclosed ?"},
        // q-quoted literals: a quote inside one ends nothing.
        {"SELECT q'[it's]' FROM T WHERE X = ?", "SELECT q'[it's]' FROM T WHERE X = :1"},
        {"SELECT Q'{?}' || nq'!?'!' FROM T WHERE X = ?", "SELECT Q'{?}' || nq'!?'!' FROM T WHERE X = :1"},
        // A text numbered already is left as it is.
        {"SELECT A FROM T WHERE A = :1 AND B = ':2?'", "SELECT A FROM T WHERE A = :1 AND B = ':2?'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        tString sql(c.sql);
        ConvertMarkersToOCI(sql);
        EXPECT_STREQ(sql.c_str(), c.converted);
    }
}

// The blank and the ? become the two characters of :1, so the statement keeps its length.
TEST(OracleSqlTest, TheFirstMarkerOfALongValueReplacesTheBlankBeforeIt) {
    tString sql("UPDATE T SET M = ? WHERE R_E_C_N_O_ = 5");
    ASSERT_TRUE(ReplaceFirstMarker(sql));
    EXPECT_STREQ(sql.c_str(), "UPDATE T SET M =:1 WHERE R_E_C_N_O_ = 5");
    tString none("UPDATE T SET M = 'a?' WHERE R_E_C_N_O_ = 5");
    EXPECT_FALSE(ReplaceFirstMarker(none));
    EXPECT_STREQ(none.c_str(), "UPDATE T SET M = 'a?' WHERE R_E_C_N_O_ = 5");
}

TEST(OracleSqlTest, OnlyPlainNamesPass) {
    std::string longest = "A" + std::string(127, 'b');
    struct Case {
        // Owns its text, because longest + "c" is a temporary that a plain pointer would outlive.
        std::string name;
        // The number of dotted parts allowed: OWNER.T fails with 1 and passes with 2. An empty
        // part fails even where the count fits, as in O..N with 3.
        int parts;
        bool ok;
    } cases[] = {
        {"CUSTOMER", 1, true},   {"t_x$1#", 1, true},        {longest, 1, true},   {longest + "c", 1, false},
        {"", 1, false},          {"1ABC", 1, false},         {"_ABC", 1, false},   {"A'B", 1, false},
        {"A;B", 1, false},       {"A--", 1, false},          {"A*/", 1, false},    {"A B", 1, false},
        {"T@LINK", 1, false},    {"OWNER.T", 1, false},      {"OWNER.T", 2, true}, {"O.P.N", 3, true},
        {"O.P.N.X", 3, false},   {"O..N", 3, false},         {"O.", 2, false},     {".T", 2, false},
        {"T\xc3\xa9", 1, false}, {"OWNER.T@LINK", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsSafeOracleName(c.name.c_str(), c.parts), c.ok);
    }
}

TEST(OracleSqlTest, LiteralsCarryQuotesAndControlBytesAsChrJoins) {
    struct Case {
        std::string value;
        // The text opens with a quoted run even when that is empty, so a lone quote gives
        // ''||CHR(39).
        const char *literal;
    } cases[] = {
        {"ANNE", "'ANNE'"},
        {"", "''"},
        {"O'Neil", "'O'||CHR(39)||'Neil'"},
        {"'", "''||CHR(39)"},
        {"a\nb", "'a'||CHR(10)||'b'"},
        {"\x01\x1f", "''||CHR(1)||CHR(31)"},
        {"x\x7e\xff", "'x\x7e\xff'"},
        {"'); DROP TABLE T; --", "''||CHR(39)||'); DROP TABLE T; --'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        tString sql;
        AppendOracleLiteral(sql, c.value.c_str());
        EXPECT_STREQ(sql.c_str(), c.literal);
    }
    // Every byte 1..255 is written so that the literal's own quotes are the only ones inside it.
    std::string all;
    // Starts at 1 because the value is passed as a C string, which a zero byte would end.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    tString sql;
    AppendOracleLiteral(sql, all.c_str());
    std::string text = sql.c_str();
    // The closing parenthesis is part of the search, so CHR(10) cannot pass for CHR(1).
    for (int b = 1; b < 32; ++b)
        EXPECT_NE(text.find("CHR(" + std::to_string(b) + ")"), std::string::npos) << b;
    EXPECT_NE(text.find("CHR(39)"), std::string::npos);
    // Index 0 holds byte 1, so index 127 is byte 128; bytes 128 to 255 must appear as one unbroken
    // run.
    EXPECT_NE(text.find(std::string(all.substr(127))), std::string::npos); // bytes above 127 as they are
}

} // namespace
} // namespace vandrel
