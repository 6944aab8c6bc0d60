// labels: pg
// ODBC statements against the real PostgreSQL server: direct and prepared execution, row counts, the
// read-only refusal on every path, long values, and cancel from a second thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "lib_base/stringz.h"
#include "tests/lib_vandrel/odbc/odbctestconn.h"

namespace vandrel::test {
namespace {

class PGStatementTest : public tODBCTestBase {
protected:
    // A connected connection and a fresh table T(id int key, name varchar(20), amount numeric(10,2),
    // born timestamp, body text, data bytea) with two rows.
    bool Open(const std::string &ini = "") {
        const char *pg = std::getenv("VANDREL_TEST_PG");
        conn_ = ServerConnection("POSTGRES", pg ? pg : "", ini);
        if (!conn_->Connect())
            return false;
        table_ = "vandrel." + Unique("st");
        auto admin = ServerConnection("POSTGRES", pg ? pg : "");
        if (!admin->Connect())
            return false;
        return Exec(*admin,
                    "CREATE TABLE " + table_ +
                        " (id int primary key, name varchar(20), amount numeric(10,2), born timestamp, "
                        "body text, data bytea)") &&
               Exec(*admin, "INSERT INTO " + table_ +
                                " VALUES (1, 'anne', 12.50, '2001-02-03 04:05:06', 'a', NULL), "
                                "(2, 'bob', -3, NULL, NULL, '\\x0001ff')");
    }
    void TearDown() override {
        if (conn_ && !table_.empty()) {
            const char *pg = std::getenv("VANDREL_TEST_PG");
            auto admin = ServerConnection("POSTGRES", pg ? pg : "");
            if (admin->Connect())
                Exec(*admin, "DROP TABLE IF EXISTS " + table_);
        }
        conn_.reset();
        tODBCTestBase::TearDown();
    }
    std::string Count() { return QueryValue(*conn_, "SELECT count(*) FROM " + table_); }
    // Open() with kept handles given again with their plans, and a second connection that changes the
    // table under them.
    bool OpenKeepingPlans() {
        if (!Open())
            return false;
        conn_->reusePrepared = true;
        const char *pg = std::getenv("VANDREL_TEST_PG");
        admin_ = ServerConnection("POSTGRES", pg ? pg : "");
        return admin_->Connect();
    }

    std::unique_ptr<tTestODBCConnection> conn_;
    std::unique_ptr<tTestODBCConnection> admin_;
    std::string table_;
};

TEST_F(PGStatementTest, DirectExecutionBindsEveryColumnKind) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    tODBCStatement st(conn_.get());
    ASSERT_TRUE(st.ExecDirect(("SELECT id, name, amount, born, body FROM " + table_ + " ORDER BY id").c_str(),
                              "Test::Select", true, true))
        << conn_->GetLastErrorText();
    ASSERT_EQ(st.GetColumnCount(), 5);
    EXPECT_STREQ(st.GetColumn(0).Name, "ID");
    std::string kinds;
    for (int16_t i = 0; i < 5; ++i)
        kinds += st.GetColumn(i).Kind;
    EXPECT_EQ(kinds, "NCNJC");
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.FieldAsDouble(0), 1.0);
    EXPECT_STREQ(st.FieldAsString(1).c_str(), "anne");
    EXPECT_DOUBLE_EQ(st.FieldAsDouble(2), 12.5);
    EXPECT_GT(st.FieldAsDateTime(3), 36900.0); // 2001-02-03
    EXPECT_LT(st.FieldAsDateTime(3), 36926.0);
    ASSERT_TRUE(st.Fetch());
    EXPECT_STREQ(st.FieldAsString(1).c_str(), "bob");
    EXPECT_EQ(st.FieldAsDateTime(3), 0.0); // NULL
    EXPECT_STREQ(st.FieldAsString(4).c_str(), "");
    EXPECT_FALSE(st.Fetch());
}

TEST_F(PGStatementTest, PreparedStatementsRunManyTimes) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    tODBCStatement st(conn_.get());
    std::string sql = "SELECT name FROM " + table_ + " WHERE id = ?";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(st.ExecRecnoStmt(sql.c_str(), 1, "Test::Recno")); // not prepared yet
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "tODBCStatement::ExecRecnoStmt ERROR : Cannot execute non-prepared Statement"),
              std::string::npos);
    ASSERT_TRUE(st.Prepare(sql.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
    const char *expected[] = {"anne", "bob", "anne"};
    int64_t ids[] = {1, 2, 1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(st.ExecRecnoStmt(sql.c_str(), ids[i], "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch());
        EXPECT_STREQ(st.FieldAsString(0).c_str(), expected[i]);
        EXPECT_FALSE(st.Fetch());
        EXPECT_TRUE(st.ReleasePreparedStmt());
        EXPECT_TRUE(st.IsPrepared());
    }
    ASSERT_TRUE(st.ExecRecnoStmt(sql.c_str(), 3, "Test::Recno"));
    EXPECT_FALSE(st.Fetch());

    tODBCStatement byNumber(conn_.get());
    ASSERT_TRUE(byNumber.ExecWithNumber(sql.c_str(), 2.0, "Test::Number")) << conn_->GetLastErrorText();
    ASSERT_TRUE(byNumber.Fetch());
    EXPECT_STREQ(byNumber.FieldAsString(0).c_str(), "bob");

    // a failed prepared execution reports and closes (psqlODBC checks the text only when it executes)
    tODBCStatement bad(conn_.get());
    if (bad.Prepare("SELECT nothing FROM nowhere_at_all", "Test::Bad")) {
        EXPECT_FALSE(bad.ExecSqlStmt("Test::Bad", nullptr));
    }
    EXPECT_STREQ(bad.GetSQLState(), "42P01");
    EXPECT_EQ(bad.GetHandle(), nullptr);
    EXPECT_FALSE(bad.IsPrepared());
}

TEST_F(PGStatementTest, RowCountsTellAnUpdateThatMatchedNothing) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    tODBCStatement st(conn_.get());
    ASSERT_TRUE(st.ExecDirect(("UPDATE " + table_ + " SET name = 'x'").c_str(), "Test::Update", true, false));
    EXPECT_EQ(st.GetRowCount(), 2);
    ASSERT_TRUE(st.ExecDirect(("UPDATE " + table_ + " SET name = 'y' WHERE id = 99").c_str(), "Test::Update",
                              true, false));
    EXPECT_EQ(st.GetRowCount(), 0);
    int32_t before = conn_->GetOpenStatements();
    st.Close();
    st.Close();
    EXPECT_EQ(conn_->GetOpenStatements(), before - 1);
}

TEST_F(PGStatementTest, AHandleTakenAgainCarriesNothingOfItsLastStatement) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    auto admin = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(admin->Connect()) << admin->GetLastErrorText();
    CheckHandlesTakenAgain(*conn_, *admin, table_);
}

// What a statement leaves on its handle stays with it: the next statement on the kept handle sees neither the
// result the last one left unread nor a plan from before the table changed. A connection lost with handles
// kept lets go of them at the disconnect, and the connection made again runs on new ones.
TEST_F(PGStatementTest, AKeptHandleOutlivesNeitherItsResultsNorItsPlanNorTheConnection) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    auto admin = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(admin->Connect()) << admin->GetLastErrorText();
    {
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(
            st.ExecDirect("SELECT 1 AS a UNION ALL SELECT 3; SELECT 2 AS b", "Test::Two", true, false))
            << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch());
    }
    ASSERT_GT(conn_->GetKeptStatementHandles(), 0u);
    EXPECT_EQ(QueryValue(*conn_, "SELECT 42"), "42");

    const std::string byId = "SELECT * FROM " + table_ + " WHERE id = ?";
    int16_t columns = 0;
    for (int round = 0; round < 2; ++round) {
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 2, "Test::Recno")) << conn_->GetLastErrorText();
        if (round == 0) {
            columns = st.GetColumnCount();
            ASSERT_TRUE(Exec(*admin, "ALTER TABLE " + table_ + " ADD COLUMN extra int DEFAULT 9"));
            continue;
        }
        ASSERT_EQ(st.GetColumnCount(), columns + 1);
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        EXPECT_EQ(ColumnText(st, static_cast<int16_t>(columns)), "9");
    }

    const std::string pid = QueryValue(*conn_, "SELECT pg_backend_pid()");
    ASSERT_EQ(QueryValue(*admin, "SELECT pg_terminate_backend(" + pid + ")"), "1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QueryValue(*admin, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid) != "0" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(QueryValue(*conn_, "SELECT 1"), "<error>");
    EXPECT_TRUE(conn_->HasCriticalError());
    EXPECT_GT(conn_->GetKeptStatementHandles(), 0u);
    EXPECT_TRUE(conn_->Disconnect());
    EXPECT_EQ(conn_->GetKeptStatementHandles(), 0u);
    ASSERT_TRUE(conn_->Connect()) << conn_->GetLastErrorText();
    EXPECT_EQ(QueryValue(*conn_, "SELECT name FROM " + table_ + " WHERE id = 2"), "bob");
}

// With prepared handles given again, a text prepared again runs on the handle that holds its plan: the plans
// the server holds stay as they were made (a statement run in one step meanwhile takes a handle without one);
// a plan whose result columns changed with its table is prepared again, and the statement reads the new
// columns.
TEST_F(PGStatementTest, AHandleGivenAgainWithItsPlanRunsItAndPreparesItAgainWhenItsTableChanged) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    conn_->reusePrepared = true;
    auto admin = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(admin->Connect()) << admin->GetLastErrorText();
    const std::string plans =
        "SELECT count(*) || ' ' || string_agg(name || prepare_time::text, ',' ORDER BY name) FROM "
        "pg_prepared_statements";
    const std::string byId = "SELECT * FROM " + table_ + " WHERE id = ?";
    const std::string byName = "SELECT id FROM " + table_ + " WHERE name = ?";
    void *handle = nullptr;
    std::string made;
    int16_t columns = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        tODBCStatement other(conn_.get());
        ASSERT_TRUE(other.Prepare(byName.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(other.ExecRecnoStmt(byName.c_str(), 2, "Test::Recno")) << conn_->GetLastErrorText();
        EXPECT_FALSE(other.Fetch());
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 2, "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        EXPECT_EQ(ColumnText(st, 1), "bob");
        if (round == 0) {
            handle = st.GetHandle();
            columns = st.GetColumnCount();
        }
        EXPECT_EQ(st.GetHandle(), handle);
        if (round == 2) {
            ASSERT_EQ(st.GetColumnCount(), columns + 1);
            EXPECT_EQ(ColumnText(st, columns), "9");
        }
        st.Close();
        other.Close();
        const std::string now = QueryValue(*conn_, plans);
        if (round == 0) {
            made = now;
        } else if (round == 1) {
            EXPECT_EQ(now, made);
            ASSERT_TRUE(Exec(*admin, "ALTER TABLE " + table_ + " ADD COLUMN extra int DEFAULT 9"));
        }
    }
    EXPECT_EQ(made.rfind("2 ", 0), 0u) << made;
}

// A statement on a handle given again with its plan runs it; a later run of that statement is not prepared
// again when its table changed since its columns were read: it fails rather than answer with other columns,
// and the handle goes back holding no plan. A plan the server let go of (DEALLOCATE ALL) is prepared again on
// the first run of the handle that held it.
TEST_F(PGStatementTest, AHandleGivenAgainPreparesAStaleOrGonePlanOnItsFirstRunOnly) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(OpenKeepingPlans()) << conn_->GetLastErrorText();
    const std::string byId = "SELECT * FROM " + table_ + " WHERE id = ?";
    int16_t columns = 0;
    void *handle = nullptr;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 2, "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        EXPECT_EQ(ColumnText(st, 1), "bob");
        if (round == 0) {
            columns = st.GetColumnCount();
            handle = st.GetHandle();
            continue;
        }
        EXPECT_EQ(st.GetHandle(), handle);
        ASSERT_TRUE(Exec(*admin_, "ALTER TABLE " + table_ + " ADD COLUMN extra int DEFAULT 9"));
        ASSERT_TRUE(st.ReleasePreparedStmt()) << conn_->GetLastErrorText();
        EXPECT_FALSE(st.ExecRecnoStmt(byId.c_str(), 1, "Test::Recno"));
        EXPECT_STREQ(conn_->GetLastSQLState(), "0A000") << conn_->GetLastErrorText();
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            ASSERT_TRUE(Exec(*conn_, "DEALLOCATE ALL"));
        }
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 1, "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_EQ(st.GetColumnCount(), columns + 1);
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        EXPECT_EQ(ColumnText(st, 1), "anne");
        EXPECT_EQ(ColumnText(st, columns), "9");
    }
}

// A plan kept from before its column was retyped holds the parameter type it read from the old column: the
// UPDATE on the handle that holds it is prepared again, as a new handle would, and writes the value.
TEST_F(PGStatementTest, AKeptUpdateWhoseColumnWasRetypedIsPreparedAgain) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(OpenKeepingPlans()) << conn_->GetLastErrorText();
    const std::string update = "UPDATE " + table_ + " SET name = ? WHERE id = ?";
    void *handle = nullptr;
    for (const char *value : {"5", "6"}) {
        SCOPED_TRACE(value);
        tODBCStatement st(conn_.get());
        tBindParamList params;
        char name[2] = {value[0], '\0'};
        char id[] = "2";
        params.Add(new tBindParam('C', name, 1, false));
        params.Add(new tBindParam('C', id, 1, false));
        ASSERT_TRUE(st.ExecuteWithParams(update.c_str(), &params, "Test::Update", false, false))
            << conn_->GetLastErrorText();
        if (handle == nullptr) {
            handle = st.GetHandle();
            st.Close();
            ASSERT_TRUE(Exec(*admin_, "ALTER TABLE " + table_ + " ALTER COLUMN name TYPE int USING id"));
            continue;
        }
        EXPECT_EQ(st.GetHandle(), handle);
    }
    EXPECT_EQ(QueryValue(*admin_, "SELECT name || '/' || pg_typeof(name) FROM " + table_ + " ORDER BY id"),
              "1/integer");
    EXPECT_EQ(QueryValue(*admin_, "SELECT string_agg(name::text, ',' ORDER BY id) FROM " + table_), "1,6");
}

// A kept plan gone stale is prepared again inside a transaction without ending it: the driver rolls the
// refused run back to its own savepoint, so the row the transaction wrote before is read and committed.
TEST_F(PGStatementTest, AStalePlanMetInsideATransactionKeepsWhatTheTransactionWrote) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(OpenKeepingPlans()) << conn_->GetLastErrorText();
    const std::string byId = "SELECT * FROM " + table_ + " WHERE id = ?";
    int16_t columns = 0;
    {
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 2, "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        columns = st.GetColumnCount();
    }
    ASSERT_TRUE(Exec(*admin_, "ALTER TABLE " + table_ + " ADD COLUMN extra int DEFAULT 9"));
    ASSERT_TRUE(conn_->StrCmtCtl()) << conn_->GetLastErrorText();
    ASSERT_TRUE(Exec(*conn_, "INSERT INTO " + table_ + " (id, name) VALUES (3, 'carl')"));
    {
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 3, "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        EXPECT_EQ(ColumnText(st, 1), "carl");
        ASSERT_EQ(st.GetColumnCount(), columns + 1);
        EXPECT_EQ(ColumnText(st, columns), "9");
    }
    ASSERT_TRUE(conn_->Commit()) << conn_->GetLastErrorText();
    ASSERT_TRUE(conn_->EndCmtCtl()) << conn_->GetLastErrorText();
    EXPECT_EQ(QueryValue(*admin_, "SELECT name FROM " + table_ + " WHERE id = 3"), "carl");
}

// A statement run in one step takes no kept plan: the one kept stays on the server as it was made, and the
// next statement that prepares its text runs it on the handle that holds it.
TEST_F(PGStatementTest, AStatementRunInOneStepLeavesTheKeptPlansAlone) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    conn_->reusePrepared = true;
    conn_->onceDirect = true;
    const std::string plans = "SELECT count(*) || ' ' || string_agg(name || prepare_time::text, ',') FROM "
                              "pg_prepared_statements";
    const std::string byId = "SELECT name FROM " + table_ + " WHERE id = ?";
    void *handle = nullptr;
    {
        tODBCStatement st(conn_.get());
        ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 2, "Test::Recno")) << conn_->GetLastErrorText();
        handle = st.GetHandle();
    }
    const std::string made = QueryValue(*conn_, plans);
    ASSERT_EQ(made.rfind("1 ", 0), 0u) << made;
    {
        tODBCStatement st(conn_.get());
        tBindParamList params;
        char id[] = "1";
        params.Add(new tBindParam('C', id, 1, false));
        ASSERT_TRUE(st.ExecuteWithParams(byId.c_str(), &params, "Test::Once", true, false))
            << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        EXPECT_EQ(ColumnText(st, 0), "anne");
        EXPECT_NE(st.GetHandle(), handle);
    }
    EXPECT_EQ(QueryValue(*conn_, plans), made);
    tODBCStatement st(conn_.get());
    ASSERT_TRUE(st.Prepare(byId.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
    ASSERT_TRUE(st.ExecRecnoStmt(byId.c_str(), 2, "Test::Recno")) << conn_->GetLastErrorText();
    EXPECT_EQ(st.GetHandle(), handle);
    ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
    EXPECT_EQ(ColumnText(st, 0), "bob");
    EXPECT_EQ(QueryValue(*conn_, plans), made);
}

// With as many handles kept as may be, each holding its own text's plan, a further text takes the handle
// kept longest: its plan goes, the others stay, and as many handles stay kept.
TEST_F(PGStatementTest, ATextThatFindsEveryKeptHandleHoldingAPlanTakesTheOneKeptLongest) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    conn_->reusePrepared = true;
    const auto text = [&](int n) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "plan%02d", n);
        return "SELECT name, '" + std::string(tag) + "' AS tag FROM " + table_ + " WHERE id = ?";
    };
    void *first = nullptr;
    for (int n = 1; n <= 17; ++n) {
        SCOPED_TRACE(n);
        tODBCStatement st(conn_.get());
        const std::string sql = text(n);
        ASSERT_TRUE(st.Prepare(sql.c_str(), "Test::Prepare")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.ExecRecnoStmt(sql.c_str(), 1, "Test::Recno")) << conn_->GetLastErrorText();
        ASSERT_TRUE(st.Fetch()) << conn_->GetLastErrorText();
        EXPECT_EQ(ColumnText(st, 0), "anne");
        if (n == 1)
            first = st.GetHandle();
        if (n == 17) {
            EXPECT_EQ(st.GetHandle(), first) << "a new handle, and the one kept longest freed at the close";
        }
    }
    EXPECT_EQ(conn_->GetKeptStatementHandles(), 16u);
    // The tags are put together in the query so that its own text holds none of them.
    EXPECT_EQ(QueryValue(*conn_, "SELECT count(*) || ' ' || "
                                 "count(*) FILTER (WHERE strpos(statement, 'plan' || '01') > 0) || ' ' || "
                                 "count(*) FILTER (WHERE strpos(statement, 'plan' || '02') > 0) || ' ' || "
                                 "count(*) FILTER (WHERE strpos(statement, 'plan' || '17') > 0) "
                                 "FROM pg_prepared_statements"),
              "16 0 1 1");
}

TEST_F(PGStatementTest, ReadOnlyRefusesWritesOnEveryPathAndTheServerRefusesWhatSlipsThrough) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open("ReadOnly=1\n")) << conn_->GetLastErrorText();
    ASSERT_TRUE(conn_->IsReadOnly());
    std::string update = "UPDATE " + table_ + " SET name = 'z' WHERE id = ?";
    {
        tODBCStatement st(conn_.get());
        EXPECT_FALSE(st.ExecDirect(("DELETE FROM " + table_).c_str(), "Test::RO", true, false));
        EXPECT_EQ(conn_->GetLastErrorCode(), -19);
        EXPECT_NE(
            std::string(conn_->GetLastErrorText())
                .find("Invalid statement execute due READONLY connection. STMT (DELETE FROM " + table_ + ")"),
            std::string::npos)
            << conn_->GetLastErrorText();
    }
    {
        tODBCStatement st(conn_.get());
        EXPECT_FALSE(st.Prepare(update.c_str(), "Test::RO"));
        EXPECT_FALSE(st.IsPrepared());
        EXPECT_FALSE(st.ExecRecnoStmt(update.c_str(), 1, "Test::RO"));
    }
    {
        tODBCStatement st(conn_.get());
        EXPECT_FALSE(st.ExecWithNumber(update.c_str(), 1, "Test::RO"));
    }
    {
        tODBCStatement st(conn_.get());
        tString out;
        EXPECT_FALSE(st.GetBlob(("DELETE FROM " + table_ + " RETURNING body").c_str(), out));
    }
    EXPECT_EQ(Count(), "2");
    EXPECT_EQ(QueryValue(*conn_, "SELECT name FROM " + table_ + " WHERE id = 1"), "anne");

    // a query whose parenthesis opens a write is no query for the text check
    tODBCStatement cte(conn_.get());
    EXPECT_FALSE(
        cte.ExecDirect(("WITH d AS (DELETE FROM " + table_ + " RETURNING id) SELECT id FROM d").c_str(),
                       "Test::RO", true, false));
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    // a query that writes through a function passes the text check; the server itself refuses it
    auto admin = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(admin->Connect());
    ASSERT_TRUE(Exec(*admin, "CREATE SEQUENCE " + table_ + "_seq"));
    tODBCStatement sly(conn_.get());
    EXPECT_FALSE(sly.ExecDirect(("SELECT nextval('" + table_ + "_seq')").c_str(), "Test::RO", true, false));
    EXPECT_STREQ(sly.GetSQLState(), "25006") << conn_->GetLastErrorText();
    EXPECT_TRUE(Exec(*admin, "DROP SEQUENCE " + table_ + "_seq"));
    EXPECT_EQ(Count(), "2");
}

TEST_F(PGStatementTest, LongValuesTravelWhole) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    std::string text;
    for (int i = 0; text.size() < 100000; ++i)
        text += "line " + std::to_string(i) + " \xc3\xa9t\xc3\xa9\n"; // UTF-8 in the value
    ASSERT_TRUE(Exec(*conn_, "UPDATE " + table_ + " SET body = '" + text +
                                 "', data = decode(repeat('ab01', 40000), "
                                 "'hex') WHERE id = 1"))
        << conn_->GetLastErrorText();

    tODBCStatement st(conn_.get());
    tString out;
    ASSERT_TRUE(st.GetBlob(("SELECT body FROM " + table_ + " WHERE id = 1").c_str(), out))
        << conn_->GetLastErrorText();
    ASSERT_EQ(out.Length(), static_cast<int>(text.size()) + 1); // the value and its NUL
    EXPECT_EQ(std::string(out.c_str(), text.size()), text);

    tODBCStatement bin(conn_.get());
    tString data;
    ASSERT_TRUE(bin.GetBlob(("SELECT data FROM " + table_ + " WHERE id = 1").c_str(), data))
        << conn_->GetLastErrorText();
    ASSERT_EQ(data.Length(), 80000); // bytes as they are held, no NUL after them
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data.c_str());
    EXPECT_EQ(p[0], 0xab);
    EXPECT_EQ(p[1], 0x01);
    EXPECT_EQ(p[79998], 0xab);
    EXPECT_EQ(p[79999], 0x01);

    tODBCStatement none(conn_.get());
    EXPECT_FALSE(none.GetBlob(("SELECT body FROM " + table_ + " WHERE id = 42").c_str(), out));
    EXPECT_EQ(conn_->GetLastErrorCode(), -25);
    EXPECT_NE(std::string(conn_->GetLastErrorText()).find("Failed to retrieve MEMO field (SQL_NO_DATA)"),
              std::string::npos);

    // a bound text column is never cut short: the fetch fails instead
    tODBCStatement fetch(conn_.get());
    ASSERT_TRUE(
        fetch.ExecDirect(("SELECT body FROM " + table_ + " WHERE id = 1").c_str(), "Test::Long", true, true));
    ASSERT_EQ(fetch.GetColumnCount(), 1);
    EXPECT_FALSE(fetch.Fetch());
    EXPECT_EQ(fetch.GetLastError(), -19);
    const std::string cut = conn_->GetLastErrorText();
    EXPECT_NE(cut.find("01004) in column BODY"), std::string::npos) << cut;
}

TEST_F(PGStatementTest, AValueBeyondTheStringLimitIsRefused) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    ASSERT_TRUE(Exec(*conn_, "UPDATE " + table_ + " SET body = repeat('x', 200000) WHERE id = 2"));
    int32_t saved = GetStringSizeLimit();
    SetStringSizeLimit(100000 + 1024);
    tODBCStatement st(conn_.get());
    tString out;
    bool ok = st.GetBlob(("SELECT body FROM " + table_ + " WHERE id = 2").c_str(), out);
    SetStringSizeLimit(saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.Length(), 0);
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    EXPECT_NE(
        std::string(conn_->GetLastErrorText())
            .find(
                "FIELD CONTENT TOO BIG (200000 bytes). Increase MAXSTRINGSIZE configuration. (Current set = "
                "100000 bytes)."),
        std::string::npos)
        << conn_->GetLastErrorText();
}

TEST_F(PGStatementTest, ASecondThreadCancelsTheRunningStatement) {
    VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
    ASSERT_TRUE(Open()) << conn_->GetLastErrorText();
    EXPECT_TRUE(conn_->CancelRunningStmt()); // nothing running
    tODBCStatement st(conn_.get());
    EXPECT_TRUE(st.CancelStmt()); // no handle
    // the text is unique to this process, so the watcher finds this very query running on the server
    std::string sql = "SELECT pg_sleep(10) AS " + Unique("nap");
    auto watcher = ServerConnection("POSTGRES", pg);
    ASSERT_TRUE(watcher->Connect());
    auto started = std::chrono::steady_clock::now();
    std::future<bool> run =
        std::async(std::launch::async, [&] { return st.ExecDirect(sql.c_str(), "Test::Sleep", true, true); });
    bool running = false;
    for (int i = 0; i < 100 && !running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = QueryValue(*watcher,
                             "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '" +
                                 sql + "'") == "1";
    }
    ASSERT_TRUE(running);
    bool cancelled = conn_->CancelRunningStmt();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(run.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_STREQ(st.GetSQLState(), "57014") << conn_->GetLastErrorText();
    EXPECT_FALSE(conn_->HasCriticalError());
    EXPECT_EQ(QueryValue(*conn_, "SELECT 1"), "1"); // the connection goes on
}

} // namespace
} // namespace vandrel::test
