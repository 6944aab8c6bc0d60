// labels: pg mariadb
// Array execution: many rows in one call from a delimited text or a stream of length-prefixed values;
// against PostgreSQL and MariaDB, and through the stand-in driver for what the driver receives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_base/memstream.h"
#include "tests/lib_vandrel/odbc/odbctestconn.h"
#include "tests/support/bulkrows.h"

namespace vandrel::test {
namespace {

class ODBCArrayTest : public tODBCTestBase {
protected:
    // Gives the same n bytes on every run, zero bytes among them: byte 0 is 0, byte 1 is 13 and
    // byte 20 is 260 & 255 = 4. The i / 253 term shifts the sequence as it goes on, so a block
    // that is lost, repeated or moved shows in a comparison.
    static std::string Bytes(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>((i * 13 + i / 253) & 0xFF);
        return s;
    }
};

struct tServer {
    const char *env;
    const char *dbms;
    const char *blobType;
    const char *textType;
    const char *length; // the function giving a value's length in bytes
    bool rowStatus;     // the driver marks the rows of a failed array itself
};
// A server's dbms name also becomes the suffix of its test names, and rowStatus decides which
// lines a failure report must hold.
const tServer kServers[] = {
    {"VANDREL_TEST_PG", "POSTGRES", "bytea", "text", "octet_length", true},
    {"VANDREL_TEST_MYSQL", "MYSQL", "longblob", "longtext", "length", false},
};

// Each test of this class runs once for every entry of kServers and reads its entry with GetParam.
class ODBCArrayServerTest : public ODBCArrayTest, public ::testing::WithParamInterface<tServer> {};

// Loads three rows with generated record numbers and reads them back, then loads three more whose
// middle row repeats an existing key, which must be reported without harm to the stored row.
TEST_P(ODBCArrayServerTest, StreamInsertWithRecordNumbersMemosAndABadRow) {
    const tServer &server = GetParam();
    VANDREL_REQUIRE_ENV(connStr, server.env);
    auto conn = ServerConnection(server.dbms, connStr);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    const std::string table = Unique("bulk");
    ASSERT_TRUE(
        Exec(*conn, "CREATE TABLE " + table +
                        " (r_e_c_n_o_ bigint primary key, name varchar(10), amount float8, flag char(1), "
                        "day char(8), memo " +
                        server.blobType + ", note " + server.textType + ")"))
        << conn->GetLastErrorText();
    const std::string insert =
        "INSERT INTO " + table + " (r_e_c_n_o_, name, amount, flag, day, memo, note) VALUES (?,?,?,?,?,?,?)";

    const std::string memo = Bytes(80000); // over 64 KiB, zero bytes included
    const std::string note(70000, 'n');
    tBulk bulk;
    // The R field gets no value in the stream, as the numbers are generated. Each row below
    // therefore has six values for seven fields.
    bulk.Field("R_E_C_N_O_", 'R').Field("NAME", 'C', 10).Field("AMOUNT", 'N').Field("FLAG", 'L');
    bulk.Field("DAY", 'D').Field("MEMO", 'M', 10).Field("NOTE", 'M', 11);
    bulk.Value("ann").Value("12.5").Value("T").Value("20240131").Value(memo).Value(note);
    bulk.Value("bob").Value("-3").Value("F").Value("20231231").Value("").Value("");
    bulk.Value("cy").Value("0").Value("T").Value("20220101").Value("x").Value("short");
    tODBCStatement st(conn.get());
    // The last arguments ask for generated numbers starting at 1001, so ann, bob and cy become
    // 1001, 1002 and 1003, the keys used in the queries below.
    ASSERT_TRUE(
        st.ExecArrayFromStream(insert.c_str(), "Test::Bulk", bulk.Fields(), bulk.Stream(), 3, true, 1001))
        << conn->GetLastErrorText();
    EXPECT_EQ(st.GetArrayRowCount(), 3);
    // A successful call reads the stream to its end.
    EXPECT_EQ(bulk.Stream().GetDataLength(), 0u);

    EXPECT_EQ(QueryValue(*conn, "SELECT name FROM " + table + " WHERE r_e_c_n_o_ = 1001"), "ann");
    EXPECT_EQ(QueryValue(*conn, "SELECT amount FROM " + table + " WHERE r_e_c_n_o_ = 1002"), "-3");
    EXPECT_EQ(QueryValue(*conn, "SELECT day FROM " + table + " WHERE r_e_c_n_o_ = 1003"), "20220101");
    // Memos arrive with exactly their bytes; empty ones are stored as NULL.
    EXPECT_EQ(QueryValue(*conn, std::string("SELECT ") + server.length + "(memo) FROM " + table +
                                    " WHERE r_e_c_n_o_ = 1001"),
              "80000");
    EXPECT_EQ(QueryValue(*conn, std::string("SELECT ") + server.length + "(note) FROM " + table +
                                    " WHERE r_e_c_n_o_ = 1001"),
              "70000");
    EXPECT_EQ(QueryValue(*conn, std::string("SELECT ") + server.length + "(memo) FROM " + table +
                                    " WHERE r_e_c_n_o_ = 1003"),
              "1");
    EXPECT_EQ(QueryValue(*conn, "SELECT count(*) FROM " + table + " WHERE memo IS NULL AND note IS NULL"),
              "1");
    tString back;
    tODBCStatement blob(conn.get());
    ASSERT_TRUE(blob.GetBlob(("SELECT memo FROM " + table + " WHERE r_e_c_n_o_ = 1001").c_str(), back));
    // The memo has zero bytes in it, so the comparison takes its length from the original; a plain
    // C string would end at the first of them.
    EXPECT_EQ(std::string(back.c_str(), memo.size()), memo);

    // A second insert whose middle row repeats a key: the call fails and the report names the row. (On MySQL
    // rows with memos go one by one, and the rows after the failed one are not processed.)
    tBulk again;
    // This time the record numbers are in the stream and none are generated. The second row brings
    // 1002, which already belongs to bob.
    again.Field("R_E_C_N_O_", 'R').Field("NAME", 'C', 10).Field("MEMO", 'M', 10);
    again.Value("2001").Value("dan").Value("m1").Value("1002").Value("eve").Value("m2");
    again.Value("2003").Value("fay").Value("m3");
    tODBCStatement bad(conn.get());
    EXPECT_FALSE(
        bad.ExecArrayFromStream(("INSERT INTO " + table + " (r_e_c_n_o_, name, memo) VALUES (?,?,?)").c_str(),
                                "Test::Bulk", again.Fields(), again.Stream(), 3, false, 0));
    std::string text = conn->GetLastErrorText();
    EXPECT_NE(text.find("Rows Informed .... 3\n"), std::string::npos) << text;
    // The first letter is left out because PostgreSQL writes "duplicate" and MariaDB "Duplicate".
    EXPECT_NE(text.find("uplicate"), std::string::npos) << text; // the DBMS's own message
    // The report lists the values of the failed row. A memo is given by its length, here 2 for
    // "m2", and not by its content.
    EXPECT_NE(text.find("Row 2 Execute Error\n#1 [1002]\n#2 [eve]\n#3 [2]\n"), std::string::npos) << text;
    // Where the driver does not mark the rows itself, the row after the failure has to be listed
    // as not processed.
    if (!server.rowStatus) {
        EXPECT_NE(text.find("Row 3 Not Processed\n"), std::string::npos) << text;
    }
    EXPECT_EQ(QueryValue(*conn, "SELECT name FROM " + table + " WHERE r_e_c_n_o_ = 1002"), "bob");
    EXPECT_GT(again.Stream().GetDataLength(), 0u); // kept on failure

    Exec(*conn, "DROP TABLE " + table);
}

TEST_P(ODBCArrayServerTest, ListInsertAndItsRefusals) {
    const tServer &server = GetParam();
    VANDREL_REQUIRE_ENV(connStr, server.env);
    auto conn = ServerConnection(server.dbms, connStr);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    const std::string table = Unique("list");
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE " + table + " (a varchar(10), b varchar(10))"))
        << conn->GetLastErrorText();
    const std::string insert = "INSERT INTO " + table + " (a, b) VALUES (?,?)";
    // In the text, \x01 ends a row and \x02 separates its values. The literals are split after
    // some separators because a hex escape takes in every hex digit that follows: without the
    // break, \x02 and the d of "dos" would be read as one character.
    tODBCStatement st(conn.get());
    // The third row has fewer values than the first: the missing one is an empty text.
    ASSERT_TRUE(st.ExecArrayFromList(insert.c_str(), "Test::List",
                                     "one\x02uno\x01two\x02"
                                     "dos\x01six"))
        << conn->GetLastErrorText();
    EXPECT_EQ(st.GetArrayRowCount(), 3);
    // The row of "six" has an empty text in b. A NULL would not match this condition.
    EXPECT_EQ(QueryValue(*conn, "SELECT count(*) FROM " + table + " WHERE b = ''"), "1");

    struct tCase {
        std::string rows;
        const char *text;
    };
    // Rows and columns count from 0 in these messages. The first row sets the measure for the
    // others: "abcde" makes the column 5 wide, so the 7 characters of "abcdefg" are refused, and a
    // row may have fewer values than the first but not more. In the last case 50,000 columns by
    // 50,001 rows are some 2.5 billion values, over 512 MB even at one byte each.
    const tCase cases[] = {
        {"abcde\x02x\x01"
         "abcdefg\x02y",
         "Invalid bind parameter size 7 - Expected 5 (Row 1 Col 0)"},
        {"a\x02" + std::string(513, 'z'), "Invalid bind parameter size 513 - Limit is 512 (Row 0 Col 1)"},
        {"a\x02"
         "b\x01"
         "c\x02"
         "d\x02"
         "e",
         "Invalid bind parameter count 3 - Expected 2 (Row 1)"},
        // 50,000 empty values in the first row and 50,000 rows after it: a small list whose arrays would
        // take gigabytes is refused before any of them is made.
        {std::string(49999, '\x02') + std::string(50000, '\x01'), "the arrays would exceed 512 MB"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.text);
        tODBCStatement refused(conn.get());
        EXPECT_FALSE(refused.ExecArrayFromList(insert.c_str(), "Test::List", c.rows.c_str()));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn->GetLastErrorText()).find(c.text), std::string::npos)
            << conn->GetLastErrorText();
    }
    // The three rows of the first list are still alone in the table, so no refused list was
    // inserted in part.
    EXPECT_EQ(QueryValue(*conn, "SELECT count(*) FROM " + table), "3");
    Exec(*conn, "DROP TABLE " + table);
}

// The DBMS name serves as the test name, which gtest allows only if it is unique in the suite and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, ODBCArrayServerTest, ::testing::ValuesIn(kServers),
                         [](const auto &info) { return std::string(info.param.dbms); });

TEST_F(ODBCArrayTest, GeneratedRecordNumbersAndExactValues) {
    auto conn = StandinConnection("MSSQL", "on INSERT INTO T VALUES (?,?)\n  rowcount 1\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    tBulk bulk;
    bulk.Field("R_E_C_N_O_", 'R').Field("NAME", 'C', 4);
    // One value for each row, since R is generated: one with a trailing blank, one shorter than
    // the field's 4 and one empty.
    bulk.Value("a b ").Value("x").Value("");
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.ExecArrayFromStream("INSERT INTO T VALUES (?,?)", "Test::Bulk", bulk.Fields(),
                                       bulk.Stream(), 3, true, 1001))
        << conn->GetLastErrorText();
    std::string log = StandinLog();
    // The driver is told the array size, 3, so the rows go in one execution.
    EXPECT_NE(log.find("STMTATTR 22 3"), std::string::npos) << log;
    // Each line gives the row, the parameter and the value. The blank of 'a b ' is kept, 'x' is
    // not padded, and the empty text stays a text and does not become NULL.
    EXPECT_NE(log.find("PARAM 1 1 '1001'\nPARAM 1 2 'a b '\nPARAM 2 1 '1002'\nPARAM 2 2 'x'\n"
                       "PARAM 3 1 '1003'\nPARAM 3 2 ''\n"),
              std::string::npos)
        << log;
}

TEST_F(ODBCArrayTest, EmptyAndNonEmptyMemosByDBMSKind) {
    struct tCase {
        const char *dbms;
        const char *memo;
        const char *param; // what the driver receives for the memo
        const char *asked; // how it was asked for, if at all
    };
    // An empty memo is bound as NULL for MSSQL, with no request for data, while for ORACLE it is
    // sent as a value of zero length when the driver asks. A memo with content is sent on request
    // too.
    const tCase cases[] = {
        {"MSSQL", "", "PARAM 1 2 NULL", nullptr},
        {"ORACLE", "", "PARAM 1 2 x''", "NEEDDATA 2 -2\n"},
        {"MSSQL", "ab\0c", "PARAM 1 2 x'61620063'", "NEEDDATA 2 -2\n"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(c.dbms) + " " + c.param);
        auto conn = StandinConnection(c.dbms, "on INSERT INTO T VALUES (?,?)\n  rowcount 1\n");
        ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
        tBulk bulk;
        bulk.Field("NAME", 'C', 4).Field("MEMO", 'M', 10);
        // The length is given explicitly because "ab\0c" has a zero byte inside: its 4 bytes
        // arrive as 61 62 00 63. A further case that is not empty would have to be 4 bytes long as
        // well.
        bulk.Value("k").Value(std::string(c.memo, *c.memo ? 4 : 0));
        tODBCStatement st(conn.get());
        ASSERT_TRUE(st.ExecArrayFromStream("INSERT INTO T VALUES (?,?)", "Test::Bulk", bulk.Fields(),
                                           bulk.Stream(), 1, false, 0))
            << conn->GetLastErrorText();
        std::string log = StandinLog();
        EXPECT_NE(log.find(c.param), std::string::npos) << log;
        // With no request expected, the log may not hold one for any parameter.
        if (c.asked)
            EXPECT_NE(log.find(c.asked), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("NEEDDATA"), std::string::npos) << log;
        // The cases share one log file. It is removed so that a line from this case cannot satisfy
        // the search of the next.
        std::filesystem::remove(dir_ / "standin.log");
    }
}

TEST_F(ODBCArrayTest, StreamsThatDoNotHoldTheirValuesAreRefusedBeforeExecution) {
    struct tCase {
        const char *what;
        // Fills the stream for the case. Raw puts in a length with no bytes behind it, which is
        // how a stream comes to promise more than it holds.
        std::function<void(tBulk &)> build;
        int32_t rows;
        const char *text;
    };
    // Rows and columns count from 1 here, unlike in the list messages. A stream with one value and
    // a count of 2 ends where the length for row 2 should be, and "long" has 4 characters for a
    // field of 2. The last case holds a single value, but 2,000,000,000 rows of 1000 characters
    // would need about two terabytes, so the count has to be checked before memory is taken.
    const tCase cases[] = {
        {"length past the end", [](tBulk &b) { b.Field("A", 'C', 10).Raw(1000); }, 1,
         "value length 1000 with 0 bytes left (Row 1 Col 1)"},
        {"negative length", [](tBulk &b) { b.Field("A", 'C', 10).Raw(-5); }, 1, "value length -5"},
        {"fewer rows than counted", [](tBulk &b) { b.Field("A", 'C', 10).Value("x"); }, 2,
         "the stream ends before the length of a value (Row 2 Col 1)"},
        {"memo past the end", [](tBulk &b) { b.Field("M", 'M', 10).Raw(70000); }, 1, "value length 70000"},
        {"value wider than its field", [](tBulk &b) { b.Field("A", 'C', 2).Value("ok").Value("long"); }, 2,
         "Invalid bind parameter size 4 - Expected 2 (Row 2 Col 1)"},
        {"native date", [](tBulk &b) { b.Field("J", 'J', 8).Value("20240101"); }, 1,
         "Native Date not supported."},
        {"huge row count", [](tBulk &b) { b.Field("A", 'C', 1000).Value("x"); }, 2000000000, "would exceed"},
    };
    auto conn = StandinConnection("MSSQL", "");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.what);
        tBulk bulk;
        c.build(bulk);
        tODBCStatement st(conn.get());
        EXPECT_FALSE(st.ExecArrayFromStream("INSERT INTO T VALUES (?)", "Test::Bulk", bulk.Fields(),
                                            bulk.Stream(), c.rows, false, 0));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn->GetLastErrorText()).find(c.text), std::string::npos)
            << conn->GetLastErrorText();
    }
    // One connection serves all the cases, so this single look at the log covers each of them:
    // nothing was executed.
    EXPECT_EQ(StandinLog().find("EXEC"), std::string::npos) << StandinLog();
}

} // namespace
} // namespace vandrel::test
