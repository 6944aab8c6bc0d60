// labels: pg
// The ODBC connection against the real PostgreSQL server: connection modes, isolation, transactions and the
// SQLSTATEs the server really sends.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/lib_vandrel/odbc/odbctestconn.h"

namespace vandrel::test {
namespace {

// Adds nothing to the base fixture. The tests open their own connections from the string in
// VANDREL_TEST_PG.
class PGConnectionTest : public tODBCTestBase {};

// Runs the same checks in modes 0, 1 and 2, then disconnects and connects again with the same
// object, which must need no second SetUp.
TEST_F(PGConnectionTest, ConnectsInEveryModeAndAgainAfterDisconnect) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    std::string user, password;
    // The login is taken out of the string and passed to the constructor, so in mode 2 the
    // connection has to put it back itself.
    std::string base = WithoutLogin(pg, &user, &password);
    std::string dsn = Unique("PGDSN");
    // The data source has the same name as the alias of the settings section. It is written once
    // and left in place for all the modes.
    WriteDSN(dsn, DSNBody(pg));
    for (int mode = 0; mode <= 2; ++mode) {
        SCOPED_TRACE(mode);
        WriteSettings("[POSTGRES/" + dsn + "]\nConnectionMode=" + std::to_string(mode) +
                      (mode == 2 ? "\nConnectionString=" + base : std::string()) + "\n");
        tTestODBCConnection conn("POSTGRES", dsn.c_str(), user.c_str(), password.c_str());
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        EXPECT_EQ(conn.GetConnectionMode(), mode);
        EXPECT_EQ(QueryValue(conn, "SELECT current_user"), user);
        EXPECT_STREQ(conn.GetDatabaseName(), "vandrel");
        EXPECT_GE(conn.GetDBMSVersion(), 9.0);
        // Mode 2 works from the connection string and names no data source, so there is no driver
        // entry to report.
        EXPECT_STREQ(conn.GetDataSourceDriver(), mode == 2 ? "" : "test");
        tString report;
        EXPECT_TRUE(conn.ODBCCheckUp(report));
        EXPECT_NE(std::string(report.c_str()).find("ODBC DBMS Name.............: PostgreSQL\n"),
                  std::string::npos)
            << report.c_str();
        EXPECT_TRUE(conn.Disconnect());
        EXPECT_FALSE(conn.IsConnected());
        ASSERT_TRUE(conn.Connect());
        EXPECT_EQ(QueryValue(conn, "SELECT 41 + 1"), "42");
    }
}

TEST_F(PGConnectionTest, AnUnknownLoginFailsWithTheServersReport) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    WriteSettings("[POSTGRES/BADPW]\nConnectionMode=2\nConnectionString=" + WithoutLogin(pg) + "\n");
    // The role does not exist on the server, so the login fails whatever the password is.
    tTestODBCConnection conn("POSTGRES", "BADPW", "no_such_role_here", "not-the-password");
    conn.SetUp();
    EXPECT_FALSE(conn.Connect());
    EXPECT_FALSE(conn.IsConnected());
    std::string text = conn.GetLastErrorText();
    EXPECT_NE(text.find(" ( From tODBCConnection::Connect )"), std::string::npos) << text;
    EXPECT_NE(text.find("no_such_role_here"), std::string::npos) << text;
    // The report names the role but must not give away the password.
    EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
    EXPECT_STREQ(conn.GetLastSQLState(), "08001");
}

TEST_F(PGConnectionTest, SetsEachIsolationLevel) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    auto conn = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    // Indexed by the isolation level, which starts at 1; the empty entry only fills place 0.
    const char *names[] = {"", "read uncommitted", "read committed", "repeatable read", "serializable"};
    for (int level = 1; level <= 4; ++level) {
        conn->SetIsolation(level);
        // PostgreSQL treats read uncommitted like read committed but still shows the name that was
        // set, so all four levels can be told apart.
        EXPECT_EQ(QueryValue(*conn, "SHOW transaction_isolation"), names[level]) << level;
    }
}

TEST_F(PGConnectionTest, CommitKeepsAndRollbackDropsTheWork) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    auto conn = ServerConnection("POSTGRES", pg);
    // A second session is needed to see what is committed, as a session sees its own uncommitted
    // rows.
    auto other = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(conn->Connect() && other->Connect()) << conn->GetLastErrorText();
    std::string table = "vandrel." + Unique("tx");
    // The table is created before the transaction starts and is therefore committed at once; the
    // later Rollback does not remove it.
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE " + table + " (id int primary key)")) << conn->GetLastErrorText();
    ASSERT_TRUE(conn->StrCmtCtl());
    ASSERT_TRUE(Exec(*conn, "INSERT INTO " + table + " VALUES (1)"));
    EXPECT_EQ(QueryValue(*other, "SELECT count(*) FROM " + table), "0"); // not yet visible
    EXPECT_TRUE(conn->Rollback());
    EXPECT_EQ(QueryValue(*conn, "SELECT count(*) FROM " + table), "0");
    // Row 1 was rolled back, so the other session counts 1 after this row is committed, and 2
    // after row 3 is inserted with autocommit on.
    ASSERT_TRUE(Exec(*conn, "INSERT INTO " + table + " VALUES (2)"));
    EXPECT_TRUE(conn->Commit());
    EXPECT_EQ(QueryValue(*other, "SELECT count(*) FROM " + table), "1");
    EXPECT_TRUE(conn->EndCmtCtl());
    ASSERT_TRUE(Exec(*conn, "INSERT INTO " + table + " VALUES (3)")); // autocommit again
    EXPECT_EQ(QueryValue(*other, "SELECT count(*) FROM " + table), "2");
    EXPECT_TRUE(Exec(*conn, "DROP TABLE " + table));
}

TEST_F(PGConnectionTest, ClassifiesTheServersSQLStates) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    auto conn = ServerConnection("POSTGRES", pg);
    auto locker = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(conn->Connect() && locker->Connect()) << conn->GetLastErrorText();
    std::string table = "vandrel." + Unique("st");
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE " + table + " (id int primary key)"));
    ASSERT_TRUE(Exec(*conn, "INSERT INTO " + table + " VALUES (1)"));

    // %T stands for the table, whose name is known only at run time. The second statement has none
    // and is run as it is.
    struct {
        const char *sql;
        const char *state;
    } cases[] = {
        {"INSERT INTO %T VALUES (1)", "23505"},
        {"SELECT * FROM vandrel.no_such_table_here", "42P01"},
    };
    for (const auto &c : cases) {
        std::string sql = c.sql;
        if (size_t at = sql.find("%T"); at != std::string::npos)
            sql.replace(at, 2, table);
        tODBCStatement st(conn.get());
        EXPECT_FALSE(st.ExecDirect(sql.c_str(), "Test::State", true, false)) << sql;
        EXPECT_STREQ(st.GetSQLState(), c.state) << sql;
        EXPECT_STREQ(conn->GetLastSQLState(), c.state) << sql;
        EXPECT_NE(std::string(conn->GetLastErrorText()).find(std::string("(") + c.state + ")"),
                  std::string::npos)
            << conn->GetLastErrorText();
        // An ordinary SQL error must not mark the connection as lost.
        EXPECT_FALSE(conn->HasCriticalError());
    }

    // a row lock held elsewhere, under lock_timeout
    ASSERT_TRUE(locker->StrCmtCtl());
    // Locker holds the row lock until its Rollback below, because its transaction is open.
    ASSERT_TRUE(Exec(*locker, "SELECT * FROM " + table + " WHERE id = 1 FOR UPDATE"));
    // Both sessions are driven from this one thread. Without the timeout the UPDATE would wait for
    // a Rollback that could never be reached.
    ASSERT_TRUE(Exec(*conn, "SET lock_timeout = '200ms'"));
    tODBCStatement blocked(conn.get());
    EXPECT_FALSE(blocked.ExecDirect(("UPDATE " + table + " SET id = 2 WHERE id = 1").c_str(), "Test::Lock",
                                    true, false));
    EXPECT_STREQ(blocked.GetSQLState(), "55P03");
    // 55P03 is PostgreSQL's state for a lock that could not be obtained; it has to count as a lock
    // timeout but not as a lost connection.
    EXPECT_TRUE(blocked.IsLockTimeout());
    EXPECT_FALSE(conn->HasCriticalError());
    EXPECT_TRUE(locker->Rollback());
    EXPECT_TRUE(locker->EndCmtCtl());

    // the backend terminated by another session: the connection is lost
    std::string pid = QueryValue(*conn, "SELECT pg_backend_pid()");
    EXPECT_EQ(QueryValue(*locker, "SELECT pg_terminate_backend(" + pid + ")"), "1");
    // the signal takes a moment to end the backend
    tODBCStatement lost(conn.get());
    // The query is repeated until it fails, at most 50 times with 100 ms between, so about 5
    // seconds are allowed for the backend to end.
    bool ran = true;
    for (int i = 0; i < 50 && ran; ++i) {
        ran = lost.ExecDirect("SELECT 1", "Test::Lost", true, false);
        if (ran)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(ran);
    // 57P01 is the state PostgreSQL sends when a backend is ended by an administrator's command.
    // Unlike the errors above, it has to leave the connection with a critical error.
    EXPECT_STREQ(lost.GetSQLState(), "57P01") << conn->GetLastErrorText();
    EXPECT_TRUE(conn->HasCriticalError());
    // The table is dropped through locker, as the other session is gone.
    EXPECT_TRUE(Exec(*locker, "DROP TABLE " + table));
}

} // namespace
} // namespace vandrel::test
