#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib_base/assertexp.h"
#include "tests/lib_vandrel/drivers/openedge/oetestenv.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

// Since 7 is odd, 256 consecutive bytes take all 256 values, zero included. The i / 256 term
// shifts the next block by one: byte 0 is 0 but byte 256 is 1, so swapping neighbouring blocks
// shows.
std::string Bytes(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return out;
}

// One memo read: the column as the driver describes it, its value, whether the driver tells the total,
// and the text the read gives (a text memo counts the NUL after its characters).
struct tMemoCase {
    const char *name;
    std::string column;
    std::string value; // a row value of the script
    bool noTotal;
    // A std::string, so that a NUL counts: the six characters \x6869 from a text column are
    // expected as 7 bytes, while a binary column gets no NUL added. Null and empty text both
    // expect length 0.
    std::string expected;
};

TEST(OeStatement, MemoReads) {
    tOeTestEnv &env = tOeTestEnv::Get();
    const std::string longText(200000, 'x');
    const std::string mib = Bytes(1 << 20);
    const std::vector<tMemoCase> cases = {
        {"short text", "M:M:0", S::Value("hello"), false, std::string("hello", 6)},
        {"text of the first read exactly", "M:M:0", S::Value(std::string(65534, 'a')), false,
         std::string(65534, 'a') + std::string(1, '\0')},
        {"long text with its total", "M:M:0", S::Value(longText), false, longText + std::string(1, '\0')},
        {"long text in pieces", "M:M:0", S::Value(longText), true, longText + std::string(1, '\0')},
        {"null", "M:M:0", S::Null(), false, ""},
        {"empty text", "M:M:0", S::Value(""), false, ""},
        {"1 MiB of bytes with the total", "M:=-4:0", S::Bytes(mib), false, mib},
        {"1 MiB of bytes in pieces", "M:=-4:0", S::Bytes(mib), true, mib},
        // A binary column's bytes are its value, whatever they look like: the hex text of bytes is that text.
        {"bytes that read as the hex text of others", "M:=-4:0", S::Value("\\x00ff41"), false, "\\x00ff41"},
        {"hex of a text column stays", "M:M:0", S::Value("\\x6869"), false, std::string("\\x6869\0", 7)},
        {"bytes that read as hex, in pieces", "M:=-4:0", S::Value("\\x4142"), true, "\\x4142"},
    };
    for (const tMemoCase &c : cases) {
        SCOPED_TRACE(c.name);
        tStandinScript rules;
        // The rule holds only part of the statement, so it also answers the read below with its
        // WITH (NOLOCK) ending.
        rules.Contains("SELECT M FROM TESTER.T WHERE R_E_C_N_O_ = 1").Columns({c.column}).Row({c.value});
        if (c.noTotal)
            rules.NoTotal("M");
        env.Script(rules);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        // Declared after the connection, so it is destroyed first.
        std::unique_ptr<tOpenEdgeStmt> stmt(conn->NewStmt());
        tString out;
        ASSERT_TRUE(stmt->GetBlob("SELECT M FROM TESTER.T WHERE R_E_C_N_O_ = 1 WITH (NOLOCK)", out));
        ASSERT_EQ(static_cast<size_t>(out.Length()), c.expected.size());
        // Compared by length, past embedded zeros, and inside EXPECT_TRUE so that a mismatch does
        // not print a megabyte.
        EXPECT_TRUE(std::string(out.c_str(), static_cast<size_t>(out.Length())) == c.expected);
    }
}

// A value longer than a string may hold fails the read, told in pieces or with its total, instead of
// growing past the limit.
TEST(OeStatement, MemoPastTheStringLimitFails) {
    tOeTestEnv &env = tOeTestEnv::Get();
    const int32_t saved = GetStringSizeLimit();
    // The scripted value of 300000 characters is three times this limit.
    SetStringSizeLimit(100000);
    for (const bool noTotal : {false, true}) {
        SCOPED_TRACE(noTotal ? "in pieces" : "with its total");
        tStandinScript rules;
        rules.Contains("SELECT M FROM TESTER.T WHERE R_E_C_N_O_ = 1")
            .Columns({"M:M:0"})
            .Row({S::Value(std::string(300000, 'x'))});
        if (noTotal)
            rules.NoTotal("M");
        env.Script(rules);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        std::unique_ptr<tOpenEdgeStmt> stmt(conn->NewStmt());
        tString out;
        EXPECT_FALSE(stmt->GetBlob("SELECT M FROM TESTER.T WHERE R_E_C_N_O_ = 1 WITH (NOLOCK)", out));
        // The code is read from the connection; a false result alone could come from another
        // failure.
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
    }
    SetStringSizeLimit(saved);
}

TEST(OeStatement, MemoWritesBindTheirKind) {
    tOeTestEnv &env = tOeTestEnv::Get();
    // The {v} lets one rule answer the text writes to both records 1 and 2.
    env.Script(tStandinScript()
                   .On("UPDATE TESTER.T SET M = ? WHERE R_E_C_N_O_ = 1")
                   .RowCount(1)
                   .On("UPDATE TESTER.T SET T = ? WHERE R_E_C_N_O_ = {v}")
                   .RowCount(1));
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    // Taken after the connect, so its own statements stay out of the counted texts.
    const size_t mark = env.Log().Mark();
    std::unique_ptr<tOpenEdgeStmt> stmt(conn->NewStmt());
    // The length is given because the first byte is a NUL, which would otherwise end the string at
    // once.
    std::string bytes("\x00\xff\x41", 3);
    EXPECT_TRUE(stmt->ExecParam("UPDATE TESTER.T SET M = ? WHERE R_E_C_N_O_ = 1", bytes.data(), 3, 10));
    std::string text("it's");
    EXPECT_TRUE(stmt->ExecParam("UPDATE TESTER.T SET T = ? WHERE R_E_C_N_O_ = 1", text.data(), 4, 11));
    // Length 0 with a valid pointer must bind an empty text.
    EXPECT_TRUE(stmt->ExecParam("UPDATE TESTER.T SET T = ? WHERE R_E_C_N_O_ = 2", text.data(), 0, 11));
    const std::vector<std::string> got = StatementTexts(env.Log(), mark);
    // Three writes, each a PREPARE followed by its EXECUTE, so the odd indexes hold the bound
    // values.
    ASSERT_EQ(got.size(), 6u) << env.Log().Text(mark);
    EXPECT_EQ(got[0], "PREPARE UPDATE TESTER.T SET M = ? WHERE R_E_C_N_O_ = 1");
    EXPECT_EQ(got[1], "EXECUTE [1 1 x'00ff41']");
    // Only the start is compared, stopping before the quote inside the value.
    EXPECT_EQ(got[3].rfind("EXECUTE [1 1 'it", 0), 0u) << got[3];
    EXPECT_EQ(got[5].rfind("EXECUTE [1 1 ''", 0), 0u) << got[5];
}

TEST(OeStatement, AnotherMemoKindIsAProgrammingError) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script();
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    const size_t mark = env.Log().Mark();
    std::unique_ptr<tOpenEdgeStmt> stmt(conn->NewStmt());
    char byte = 'x';
    bool thrown = false;
    try {
        // Kind 12 is neither the 10 nor the 11 bound above.
        stmt->ExecParam("UPDATE TESTER.T SET M = ? WHERE R_E_C_N_O_ = 1", &byte, 1, 12);
    } catch (tAssertException *e) {
        thrown = true;
        // The assertion is thrown as a pointer, so the catcher frees it.
        delete e;
    }
    EXPECT_TRUE(thrown);
    // The refusal must come before anything is sent, even a PREPARE.
    EXPECT_TRUE(StatementTexts(env.Log(), mark).empty());
}

} // namespace
} // namespace vandrel::test
