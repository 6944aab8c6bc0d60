// labels: mariadb
// The ODBC connection and statement against the real MariaDB server: the same basics as on PostgreSQL.

#include <gtest/gtest.h>

#include "tests/lib_vandrel/odbc/odbctestconn.h"

namespace vandrel::test {
namespace {

// Works with two sessions on one table: conn_ is the one under test, admin_ prepares the data,
// sees only what conn_ has committed, and cleans up.
class MariaDBTest : public tODBCTestBase {
protected:
    // Connects both sessions and creates a table with two rows, returning false at the first step
    // that fails. The extra settings go to conn_ alone, so admin_ can still write when conn_ is
    // read-only. InnoDB is named because the rollback test needs an engine with transactions.
    bool Open(const std::string &ini = "") {
        const char *my = std::getenv("VANDREL_TEST_MYSQL");
        conn_ = ServerConnection("MYSQL", my ? my : "", ini);
        if (!conn_->Connect())
            return false;
        admin_ = ServerConnection("MYSQL", my ? my : "");
        if (!admin_->Connect())
            return false;
        table_ = Unique("t");
        return Exec(*admin_, "CREATE TABLE " + table_ +
                                 " (id int primary key, name varchar(20), body longtext) ENGINE=InnoDB") &&
               Exec(*admin_, "INSERT INTO " + table_ + " VALUES (1, 'anne', NULL), (2, 'bob', NULL)");
    }
    // Also runs when Open() failed halfway or was never called, hence the checks. The table is
    // dropped while admin_ is still connected, and the base cleans up after both sessions are
    // gone.
    void TearDown() override {
        if (admin_ && admin_->IsConnected() && !table_.empty())
            Exec(*admin_, "DROP TABLE IF EXISTS " + table_);
        conn_.reset();
        admin_.reset();
        tODBCTestBase::TearDown();
    }
    // The session matters: conn_ would also count its own uncommitted rows, admin_ does not.
    std::string Count(tDBConnection &c) { return QueryValue(c, "SELECT count(*) FROM " + table_); }

    std::unique_ptr<tTestODBCConnection> conn_;
    std::unique_ptr<tTestODBCConnection> admin_;
    // Stays empty until both sessions are connected, which tells TearDown() whether there may be a
    // table to drop.
    std::string table_;
};

TEST_F(MariaDBTest, ConnectsThroughADataSourceAndAConnectionString) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    std::string user, password;
    // The login is split off because it is passed to the constructor and not through the data
    // source.
    WithoutLogin(my, &user, &password);
    std::string dsn = Unique("MYDSN");
    WriteDSN(dsn, DSNBody(my));
    // Mode 1 has no ConnectionString here, so the data source must be enough in both modes.
    for (int mode : {0, 1}) {
        WriteSettings("[MYSQL/" + dsn + "]\nConnectionMode=" + std::to_string(mode) + "\n");
        tTestODBCConnection conn("MYSQL", dsn.c_str(), user.c_str(), password.c_str());
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << mode << conn.GetLastErrorText();
        EXPECT_EQ(QueryValue(conn, "SELECT DATABASE()"), "vandrel");
        EXPECT_GE(conn.GetDBMSVersion(), 10.0);
        EXPECT_TRUE(conn.Disconnect());
    }
    // The third way in: Open() connects with the connection string from the environment.
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    EXPECT_EQ(QueryValue(*conn_, "SELECT 6 * 7"), "42");
}

TEST_F(MariaDBTest, ExecutesDirectlyAndPrepared) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    std::string sql = "SELECT name FROM " + table_ + " WHERE id = ?";
    tODBCStatement st(conn_.get());
    ASSERT_TRUE(st.Prepare(sql.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
    // Row 2 is asked for before row 1, so a result or parameter left from the first run would show
    // as "bob" in the second.
    for (int64_t id : {2, 1}) {
        ASSERT_TRUE(st.ExecRecnoStmt(sql.c_str(), id, "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch());
        EXPECT_STREQ(st.FieldAsString(0).c_str(), id == 1 ? "anne" : "bob");
        // Ends this run's result so that the same statement object can be executed again in the
        // next pass.
        EXPECT_TRUE(st.ReleasePreparedStmt());
    }
    tODBCStatement upd(conn_.get());
    // No row has an id above 5. An update that touches nothing is still a success, with a count of
    // 0.
    ASSERT_TRUE(upd.ExecDirect(("UPDATE " + table_ + " SET name = 'x' WHERE id > 5").c_str(), "Test::Upd",
                               true, false));
    EXPECT_EQ(upd.GetRowCount(), 0);

    tODBCStatement dup(conn_.get());
    EXPECT_FALSE(dup.ExecDirect(("INSERT INTO " + table_ + " VALUES (1, 'again', NULL)").c_str(), "Test::Dup",
                                true, false));
    // Row 1 exists already, so the primary key refuses the insert. The server's own number comes
    // through, and the error is not taken for a lost connection.
    EXPECT_EQ(conn_->GetLastErrorCode(), 1062);
    EXPECT_STREQ(dup.GetSQLState(), "23000");
    EXPECT_FALSE(conn_->HasCriticalError());
}

TEST_F(MariaDBTest, CommitAndRollbackAndIsolation) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    conn_->SetIsolation(4);
    // Read through conn_ itself, because the isolation level belongs to the session.
    EXPECT_EQ(QueryValue(*conn_, "SELECT @@tx_isolation"), "SERIALIZABLE");
    conn_->SetIsolation(2);
    EXPECT_EQ(QueryValue(*conn_, "SELECT @@tx_isolation"), "READ-COMMITTED");
    ASSERT_TRUE(conn_->StrCmtCtl());
    ASSERT_TRUE(Exec(*conn_, "INSERT INTO " + table_ + " VALUES (3, 'c', NULL)"));
    EXPECT_TRUE(conn_->Rollback());
    // Counted through admin_: the insert of row 3 has been undone and the two original rows
    // remain.
    EXPECT_EQ(Count(*admin_), "2");
    // No second StrCmtCtl is needed, since Rollback leaves the transaction mode on.
    ASSERT_TRUE(Exec(*conn_, "INSERT INTO " + table_ + " VALUES (4, 'd', NULL)"));
    EXPECT_TRUE(conn_->Commit());
    EXPECT_TRUE(conn_->EndCmtCtl());
    // Two original rows plus row 4; row 3 never became visible.
    EXPECT_EQ(Count(*admin_), "3");
}

TEST_F(MariaDBTest, AHandleTakenAgainCarriesNothingOfItsLastStatement) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    CheckHandlesTakenAgain(*conn_, *admin_, table_);
}

// A statement that leaves results unread (a procedure's second result, most rows of a long one) hands its
// handle on with none of them, with the results kept by the driver and with them streamed from the server.
TEST_F(MariaDBTest, AKeptHandleLeavesNoUnreadResultBehind) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    const std::string proc = Unique("p");
    // Calling it yields two result sets, so reading one row leaves the rest of the first and all
    // of the second pending.
    ASSERT_TRUE(Exec(*admin_, "CREATE PROCEDURE " + proc + "() BEGIN SELECT id FROM " + table_ +
                                  " ORDER BY id; SELECT 'second'; END"));
    const std::string byId = "SELECT name FROM " + table_ + " WHERE id = ?";
    for (const char *results : {"", ";NO_CACHE=1;FORWARDONLY=1"}) {
        auto conn = ServerConnection("MYSQL", std::string(my) + results);
        ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
        // The sequence table is generated by MariaDB, which gives 50000 rows without filling a
        // table.
        for (const std::string &sql :
             {"CALL " + proc + "()", std::string("SELECT seq FROM seq_1_to_50000")}) {
            tODBCStatement left(conn.get());
            ASSERT_TRUE(left.ExecDirect(sql.c_str(), "Test::Left", true, false)) << conn->GetLastErrorText();
            ASSERT_TRUE(left.Fetch()) << conn->GetLastErrorText();
            // Noted before Close(), which gives the handle up.
            void *handle = left.GetHandle();
            left.Close();

            tODBCStatement next(conn.get());
            ASSERT_TRUE(next.Prepare(byId.c_str(), "Test::Prepare")) << conn->GetLastErrorText();
            // Without this the test would prove nothing: a fresh handle could not carry leftovers.
            EXPECT_EQ(next.GetHandle(), handle);
            ASSERT_TRUE(next.ExecRecnoStmt(byId.c_str(), 2, "Test::Recno"))
                << results << conn->GetLastErrorText();
            ASSERT_TRUE(next.Fetch()) << conn->GetLastErrorText();
            EXPECT_STREQ(next.FieldAsString(0).c_str(), "bob");
            // The id is the primary key, so exactly one row fits; a second one could only come
            // from the earlier statement.
            EXPECT_FALSE(next.Fetch());
            // A second statement at once, on a handle of its own.
            EXPECT_EQ(QueryValue(*conn, "SELECT 6 * 7"), "42") << results << sql;
        }
    }
    // TearDown() drops only the table, so the procedure has to go here.
    EXPECT_TRUE(Exec(*admin_, "DROP PROCEDURE " + proc));
}

TEST_F(MariaDBTest, ReadOnlyIsRefusedByTheTextCheckAndByTheServer) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    // Only conn_ becomes read-only; admin_ still creates the function below.
    ASSERT_TRUE(Open("ReadOnly=1\n")) << conn_->GetLastErrorText();
    tODBCStatement st(conn_.get());
    EXPECT_FALSE(st.ExecDirect(("DELETE FROM " + table_).c_str(), "Test::RO", true, false));
    // The code is the connection's own and not a server number, so the refusal came from the text
    // check.
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    // a write the text check takes for a query (a function that deletes): the server refuses it
    std::string fn = Unique("wipe");
    ASSERT_TRUE(Exec(*admin_, "CREATE FUNCTION " + fn +
                                  "() RETURNS INT MODIFIES SQL DATA BEGIN DELETE FROM " + table_ +
                                  "; RETURN 1; END"))
        << admin_->GetLastErrorText();
    tODBCStatement sly(conn_.get());
    EXPECT_FALSE(sly.ExecDirect(("SELECT " + fn + "()").c_str(), "Test::RO", true, false));
    // This state comes from the server, which shows that the statement got past the text check and
    // was stopped there.
    EXPECT_STREQ(sly.GetSQLState(), "25006") << conn_->GetLastErrorText();
    // Both rows are still in place, so neither the DELETE nor the function took effect.
    EXPECT_EQ(Count(*admin_), "2");
    Exec(*admin_, "DROP FUNCTION " + fn);
}

TEST_F(MariaDBTest, AColumnNamedByALongExpressionIsKept) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    // MariaDB names the column after the whole expression, which the 64-byte record cuts.
    const std::string text(100, 'x');
    // The expression is 110 characters long: 100 for the text and 10 for concat, parentheses and
    // quotes. The name may be cut, but the value must arrive with all 100.
    EXPECT_EQ(QueryValue(*conn_, "SELECT concat('" + text + "')"), text);
}

TEST_F(MariaDBTest, LongValuesTravelWhole) {
    VANDREL_REQUIRE_ENV(my, "VANDREL_TEST_MYSQL");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    std::string text;
    // Each line carries its number, so a lost or repeated piece changes the text. The accented
    // letter takes two bytes, so "row 0" makes a line of 9 bytes, and a piece may end in the
    // middle of a character.
    for (int i = 0; text.size() < 90000; ++i)
        text += "row " + std::to_string(i) + " \xc3\xa9\n";
    ASSERT_TRUE(Exec(*conn_, "UPDATE " + table_ + " SET body = '" + text + "' WHERE id = 2"))
        << conn_->GetLastErrorText();
    tODBCStatement st(conn_.get());
    tString out;
    ASSERT_TRUE(st.GetBlob(("SELECT body FROM " + table_ + " WHERE id = 2").c_str(), out))
        << conn_->GetLastErrorText();
    // Length() is one more than the number of bytes in the text, so the comparison below takes
    // only text.size() of them.
    ASSERT_EQ(out.Length(), static_cast<int>(text.size()) + 1);
    EXPECT_EQ(std::string(out.c_str(), text.size()), text);
}

} // namespace
} // namespace vandrel::test
