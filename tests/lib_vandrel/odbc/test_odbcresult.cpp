// Result columns: which ODBC types are carried and how wide, the memo-order rule, names, fetching and long
// values, through the stand-in driver's described columns.

#include <gtest/gtest.h>

#include "tests/lib_vandrel/odbc/odbctestconn.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

// Checks how a statement turns the columns a driver describes into its own result columns, and how
// it then fetches their values. A test hands a column script and a row to Query, which replaces
// the connection and statement with new ones, runs one fixed select and leaves the statement open.
// The test then reads columns and values from the statement, errors from the connection, and
// warnings from the console text Query captured.
class ODBCResultTest : public tODBCTestBase {
protected:
    // Runs "SELECT * FROM Q" against a stand-in answering with `columns` and `row`; console output captured.
    bool Query(const std::string &dbms, const std::string &columns, const std::string &row, bool memo = false,
               const std::string &ini = "MsgWarnings=1\n") {
        st_.reset(); // a statement never outlives its connection
        conn_ = StandinConnection(
            dbms, "contains SELECT * FROM Q\n  columns " + columns + "\n  row " + row + "\n", ini);
        // On a failed connect st_ stays null and console_ keeps the previous run's text, so
        // callers assert Query's result before using either.
        if (!conn_->Connect())
            return false;
        st_ = std::make_unique<tODBCStatement>(conn_.get());
        st_->SetMemoInQuery(memo);
        ::testing::internal::CaptureStdout();
        // The result waits in a local so that the capture ends on failure too; a capture left open
        // would abort the next CaptureStdout.
        bool ok = st_->ExecDirect("SELECT * FROM Q", "Test::Query", true, true);
        console_ = ::testing::internal::GetCapturedStdout();
        return ok;
    }
    // One letter per column in result order, so a single comparison shows both which columns
    // survived and where they stand.
    std::string Kinds() {
        std::string kinds;
        for (int16_t i = 0; i < st_->GetColumnCount(); ++i)
            kinds += st_->GetColumn(i).Kind;
        return kinds;
    }
    void TearDown() override {
        st_.reset();
        conn_.reset();
        tODBCTestBase::TearDown();
    }

    // Declared before st_, so member destruction, which runs in reverse, also frees the statement
    // first.
    std::unique_ptr<tTestODBCConnection> conn_;
    std::unique_ptr<tODBCStatement> st_;
    // Holds what the last ExecDirect printed; output of Connect and of a later Fetch is not in it.
    std::string console_;
};

TEST_F(ODBCResultTest, CarriesEachTypeAsItsKind) {
    struct {
        const char *dbms;
        const char *column;
        bool memo;
        char kind;
        // Expected width in bytes: 12:20 gives 20 * 4 + 1 = 81, -3:16 gives 16 * 2 + 1 = 33, and
        // the PostgreSQL cap gives 4096 * 4 + 1 = 16385. Memos expect 0.
        int size;
    } cases[] = {
        {"ODBC", "A:=12:20", false, 'C', 81}, // room for four bytes per character
        {"ODBC", "A:=-9:10", false, 'C', 41},
        {"ODBC", "A:=1:18446744073709551615", false, 'C', 32767}, // a size the driver does not know
        {"ODBC", "A:=-8:4611686018427387904", false, 'C', 32767},
        {"ODBC", "A:=-11:36", false, 'C', 37},
        {"ODBC", "A:=4:10", false, 'N', 10},
        {"ODBC", "A:=93:26", false, 'J', 26},
        {"ODBC", "A:=12:0", true, 'M', 0},
        {"ODBC", "A:=-9:0", true, 'M', 0}, // NVARCHAR(MAX) as VARCHAR(MAX)
        {"ODBC", "A:=-1:0", true, 'M', 0},
        {"MSSQL", "A:=-1:0", true, 'M', 0}, // a long text is a memo on every kind but PostgreSQL
        {"MYSQL", "A:=-10:0", true, 'M', 0},
        {"POSTGRES", "A:=-1:8190", false, 'C', 16385}, // text capped at 4096 characters
        {"ORACLE", "A:=-3:16", false, 'C', 33},
        {"DB2", "A:=-99:0", true, 'M', 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.dbms) + " " + c.column);
        // A failed assertion here ends the whole test, while a wrong kind or size below lets the
        // remaining cases run.
        ASSERT_TRUE(Query(c.dbms, c.column, "'x'", c.memo)) << conn_->GetLastErrorText();
        ASSERT_EQ(st_->GetColumnCount(), 1);
        EXPECT_EQ(st_->GetColumn(0).Kind, c.kind);
        EXPECT_EQ(st_->GetColumn(0).Size, c.size);
    }
}

TEST_F(ODBCResultTest, DropsWhatItCannotCarryWithAWarning) {
    ASSERT_TRUE(Query("ODBC", "A:=12:3000 B:=12:9000 C:=-4:100 D:=-150:8 E:=12:0 G:=-9:0 F:C:5",
                      "'a'|'b'|'c'|'d'|'e'|'g'|'f'"));
    EXPECT_EQ(Kinds(), "CC");
    EXPECT_STREQ(st_->GetColumn(1).Name, "F");
    // A is kept despite its warning: 3000 * 4 + 1 = 12001 bytes passes 2047, whereas B is removed.
    EXPECT_NE(console_.find("Column [A] type [12] bind using (12001) bytes exceeded 2047 bytes."),
              std::string::npos)
        << console_;
    EXPECT_NE(console_.find("Column [B] type [12] IGNORED : Precision (9000) TOO BIG"), std::string::npos);
    EXPECT_NE(console_.find("Unsupported column type [-4] in field C - Column removed from result set"),
              std::string::npos);
    EXPECT_NE(console_.find("Unsupported column type [-150] in field D"), std::string::npos);
    // A long column (VARCHAR(MAX), NVARCHAR(MAX)) where memos are not allowed is left out with the same word.
    EXPECT_NE(console_.find("Unsupported column type [12] in field E"), std::string::npos) << console_;
    EXPECT_NE(console_.find("Unsupported column type [-9] in field G"), std::string::npos) << console_;
    ASSERT_TRUE(st_->Fetch());
    EXPECT_STREQ(st_->FieldAsString(0).c_str(), "a");
    // Values stay with their columns after removals: index 1 reads the seventh value, not the
    // second.
    EXPECT_STREQ(st_->FieldAsString(1).c_str(), "f");
}

TEST_F(ODBCResultTest, MemoColumnsMustComeLast) {
    ASSERT_TRUE(Query("ODBC", "M:=-1:0 A:C:5", "'memo'|'x'", true));
    EXPECT_EQ(Kinds(), "C");
    // The query itself succeeds, so the removed memo shows only in the missing column and the
    // connection's error.
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    EXPECT_NE(
        std::string(conn_->GetLastErrorText())
            .find("Invalid Field Order in Query -- Memo fields REMOVED -- They must be grouped at the end of "
                  "the Query.\nQuery: SELECT * FROM Q\n"),
        std::string::npos)
        << conn_->GetLastErrorText();

    ASSERT_TRUE(Query("ODBC", "A:C:5 M:=-1:0", "'x'|'memo'", true));
    EXPECT_EQ(Kinds(), "CM");
    ASSERT_TRUE(st_->Fetch());
    tString memo;
    memo.SetLength(65536);
    // GetBlobData counts columns from 1, unlike GetColumn and FieldAsString, so 2 means M.
    ASSERT_TRUE(st_->GetBlobData(2, memo));
    // Four characters and the ending NUL.
    EXPECT_EQ(memo.Length(), 5);
    EXPECT_STREQ(memo.c_str(), "memo");
}

TEST_F(ODBCResultTest, NamesAreAdjustedForClients) {
    ASSERT_TRUE(Query("ODBC", "id:N a-b:C:3 :C:3", "1|'x'|'y'"));
    EXPECT_STREQ(st_->GetColumn(0).Name, "ID");
    // An unsuitable or empty name becomes CFIELD plus the column's position counted from 1.
    EXPECT_STREQ(st_->GetColumn(1).Name, "CFIELD2");
    EXPECT_STREQ(st_->GetColumn(2).Name, "CFIELD3");

    // This ini text replaces the default one, so MsgWarnings is not set here.
    ASSERT_TRUE(Query("ODBC", "id:N a-b:C:3", "1|'x'", false, "AdjustColName=0\n"));
    EXPECT_STREQ(st_->GetColumn(0).Name, "id");
    EXPECT_STREQ(st_->GetColumn(1).Name, "a-b");
}

TEST_F(ODBCResultTest, ATruncatedValueFailsTheFetch) {
    // the stand-in describes 2 characters and delivers more
    ASSERT_TRUE(Query("ODBC", "A:C:2", "'" + std::string(40, 'z') + "'"));
    EXPECT_FALSE(st_->Fetch());
    EXPECT_EQ(st_->GetLastError(), -19);
    EXPECT_NE(std::string(conn_->GetLastErrorText()).find("01004"), std::string::npos);

    // A statement that has executed nothing must refuse to fetch.
    tODBCStatement closed(conn_.get());
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(closed.Fetch());
    ::testing::internal::GetCapturedStdout();
}

TEST_F(ODBCResultTest, LongValuesComeInPiecesToTheirEnd) {
    std::string big(300000, 'q');
    // Distinct first and last characters reveal a piece lost or misplaced at either end.
    big[0] = 'a';
    big.back() = 'z';
    ASSERT_TRUE(Query("ODBC", "M:=-1:0 S:=-1:0", "'" + big + "'|'short'", true));
    ASSERT_TRUE(st_->Fetch());
    tString value;
    value.SetLength(1000); // the first piece is the text's length less one
    ASSERT_TRUE(st_->GetBlobData(1, value));
    ASSERT_EQ(value.Length(), 300001);
    EXPECT_EQ(std::string(value.c_str()), big);
    tString small;
    small.SetLength(65536);
    // Read after the first memo on the same row, showing that the long read leaves the next column
    // readable.
    ASSERT_TRUE(st_->GetBlobData(2, small));
    EXPECT_EQ(small.Length(), 6);
}

} // namespace
} // namespace vandrel::test
