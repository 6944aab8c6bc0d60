#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"

namespace vandrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// These three are what a new child sends, in this order, before its first query.
constexpr const char *kSpid = "SELECT @@SPID AS PARAM_SESSION";
constexpr const char *kOwnRows = "DELETE FROM QOR_PARAM WHERE PARAM_SESSION = @@SPID";
constexpr const char *kCollation =
    "select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO";

// The session's side of the pool: its list of DBMS session ids and what it holds.
class tFakeSession : public tDBSessionServices {
public:
    bool IsTraceActive() override { return trace; }
    void TraceLog(const char *, double, const char *text, bool) override { traced.emplace_back(text); }
    void AppendThreadStatus(tString &) override {}
    // Registering the same id twice keeps one entry, so a test can compare the list exactly even
    // when several queries share a child.
    void AddDBSessionId(const char *label, const char *id) override {
        this->label = label;
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.emplace_back(id);
    }
    // Removing an id that is not in the list does nothing.
    void RemoveDBSessionId(const char *id) override { std::erase(ids, std::string(id)); }
    bool HasTempTables() override { return tempTables; }

    bool trace = false;
    bool tempTables = false;
    std::string label;
    std::vector<std::string> ids;
    std::vector<std::string> traced;
};

class MsPool : public MsTest {
protected:
    // `first` goes before every other rule, `extra` after the query's.
    void Rules(bool mars, const std::string &extra = "", const std::string &first = "") {
        // The order matters: a rule placed earlier wins over a later one that matches the same
        // statement. That is how a lost link given as `first` overrides the answer for SELECT A
        // FROM T.
        tStandinScript rules;
        if (!first.empty())
            rules.Line(first);
        rules.Contains("SELECT A FROM T").Columns({"A:C:5"}).Row({"'x'"}).Row({"'y'"});
        // A plan child's mode, a procedure that returns no result set, the session's parameters at a close.
        rules.On("SET SHOWPLAN_ALL ON")
            .On("EXEC P_NOTHING")
            .On("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = @@SPID");
        if (!extra.empty())
            rules.Line(extra);
        tStandinScript after;
        // This driver name makes HasMars answer false. It is appended after the fixture so that it
        // is the one in effect.
        if (!mars)
            after.Info("DRIVER_NAME", "SQLSRV32.DLL");
        tStandinScript all;
        all.Append(rules).Include(StandinFixture("MSSQL")).Append(after);
        // Calling Rules again replaces the script. Connections already open follow the new rules
        // as well as those opened later, which lets a test break a child in the middle of its
        // life.
        all.WriteTo((dir_ / "standin.script").string());
    }
    tMSSQLConnection &Main(const std::string &ini = "") {
        tMSSQLConnection &conn = Connected(ini);
        // With the session attached, children opened for queries enter their ids in session_.
        conn.SetDBServer(&session_);
        return conn;
    }
    // The caller owns the query file; a query that fails gives a null pointer.
    std::unique_ptr<tQueryFile> Query(tMSSQLConnection &conn, const char *sql = "SELECT A FROM T") {
        return std::unique_ptr<tQueryFile>(conn.GetQueryFile(nullptr, 1, sql, nullptr));
    }
    // What the session does when it closes a query's work area.
    void Close(tMSSQLConnection &main, std::unique_ptr<tQueryFile> &file) {
        // The connection is read before the file is freed, and the file is freed before the
        // release, because the release may delete the child the file reads on. A query that ran on
        // the main connection has nothing to release.
        tDBConnection *used = file->GetConnection();
        file.reset();
        if (used != &main)
            main.ReleasePoolConnection(used);
    }
    // A rule that fails every SELECT of that child as a reset link does.
    static std::string LinkLost(int conn) {
        // The conn line limits the rule to one connection number, taken from the statement log, so
        // the main connection and other children go on answering. 08S01 is the ODBC state for a
        // communication link failure.
        return "contains SELECT\n  conn " + std::to_string(conn) +
               "\n  diag 08S01 10054 TCP Provider: An existing connection was forcibly closed";
    }
    static std::string Spid(tDBConnection *conn) {
        tString id;
        conn->GetDBSessionId(id);
        return id.c_str();
    }

    tFakeSession session_;
};

TEST_F(MsPool, MarsSharesOneChild) {
    Rules(true);
    tMSSQLConnection &main = Main();
    ASSERT_TRUE(main.HasMars());
    auto first = Query(main);
    auto second = Query(main);
    ASSERT_TRUE(first && second) << main.GetLastErrorText();
    // Both read in turn on the one child: MARS lets its result sets stay open together.
    EXPECT_TRUE(first->GoTop());
    EXPECT_TRUE(second->GoTop());
    EXPECT_TRUE(first->Skip(1));
    EXPECT_EQ(first->GetConnection(), second->GetConnection());
    EXPECT_NE(first->GetConnection(), &main);
    EXPECT_EQ(session_.label, "SPID");
    EXPECT_THAT(session_.ids, ElementsAre(Spid(first->GetConnection())));
    Close(main, first);
    Close(main, second);
    // Two queries were closed, but they shared one child, so the pool holds one.
    EXPECT_EQ(main.GetPool()->Count(), 1);
    EXPECT_TRUE(main.HasPoolConnections());
    tString info;
    main.GetDBSessionInfo(info);
    // The main connection's id comes first, then the pooled child's, separated by a bar.
    EXPECT_EQ(std::string(info.c_str()), Spid(&main) + "|" + Spid(main.GetPool()->Get(0)));
}

// A child is a separate connection with its own transaction, so at these levels a query made
// inside the caller's transaction runs on the main connection to be part of it. The rule ends with
// the transaction: the next query gets a child again.
TEST_F(MsPool, MarsTransactionAtLevels2To4UsesTheMainConnection) {
    for (const std::string ini : {"IsolationLevel=4\n", "IsolationLevel=3\n"}) {
        SCOPED_TRACE(ini);
        Rules(true);
        tMSSQLConnection &main = Main(ini);
        ASSERT_TRUE(main.StrCmtCtl());
        auto file = Query(main);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->GetConnection(), &main);
        Close(main, file);
        EXPECT_TRUE(main.EndCmtCtl());
        // Outside the transaction the shared child serves again.
        auto after = Query(main);
        ASSERT_TRUE(after);
        EXPECT_NE(after->GetConnection(), &main);
    }
}

// SHOWPLAN_ALL stays on for the connection that set it, and an ordinary query there would get a
// plan in place of its rows. The plan query therefore has a child that never enters the pool, even
// with MARS.
TEST_F(MsPool, PlanModeGetsItsOwnChildDeletedAtClose) {
    Rules(true);
    tMSSQLConnection &main = Main();
    auto plan = Query(main, "#PLAN2#SELECT A FROM T");
    ASSERT_TRUE(plan) << main.GetLastErrorText();
    // The query is the last statement sent, so its connection number is the child's.
    const int child = log_.Statements(mark_).back().Conn;
    std::vector<std::string> onChild;
    for (const tStandinStatement &st : log_.Statements(mark_, child))
        onChild.push_back(st.Sql);
    // The #PLAN2# prefix is taken off before the query is sent, and the mode is set just ahead of
    // it.
    EXPECT_THAT(onChild, ElementsAre(kSpid, kOwnRows, kCollation, "SET SHOWPLAN_ALL ON", "SELECT A FROM T"));
    EXPECT_EQ(main.GetPool()->Count(), 0);
    Close(main, plan);
    EXPECT_EQ(main.GetPool()->Count(), 0);
    EXPECT_TRUE(session_.ids.empty());
    // One mode is out of range and the other is not a number; both get the same refusal.
    for (const char *bad : {"#PLAN9#SELECT A FROM T", "#PLANX SELECT A FROM T"}) {
        EXPECT_FALSE(Query(main, bad));
        EXPECT_EQ(main.GetLastErrorCode(), -19);
        EXPECT_THAT(main.GetLastErrorText(),
                    HasSubstr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 5."));
    }
}

TEST_F(MsPool, WithoutMarsEachQueryHoldsAChildAndTheyArePooled) {
    Rules(false);
    tMSSQLConnection &main = Main();
    ASSERT_FALSE(main.HasMars());
    auto first = Query(main);
    auto second = Query(main);
    ASSERT_TRUE(first && second);
    tDBConnection *a = first->GetConnection();
    tDBConnection *b = second->GetConnection();
    EXPECT_NE(a, b);
    EXPECT_EQ(session_.ids.size(), 2u);
    Close(main, first);
    Close(main, second);
    // Without MARS the pool counts idle children only, and a child waiting there is off the
    // session's list.
    EXPECT_EQ(main.GetPool()->Count(), 2);
    EXPECT_TRUE(session_.ids.empty());
    auto third = Query(main);
    ASSERT_TRUE(third);
    // The child released first is reused first, which leaves the other one alone in the pool.
    EXPECT_EQ(third->GetConnection(), a);
    EXPECT_EQ(main.GetPool()->Count(), 1);
    Close(main, third);
}

TEST_F(MsPool, PoolLimitDeletesTheSecondReleased) {
    Rules(false);
    // With room for one idle child, the first release fills the pool and the second child is
    // deleted.
    tMSSQLConnection &main = Main("MAXPOOLCOUNT=1\n");
    auto first = Query(main);
    auto second = Query(main);
    ASSERT_TRUE(first && second);
    const std::string deleted = Spid(second->GetConnection());
    Close(main, first);
    // Marking here leaves only the statements of the second close in Sent.
    Mark();
    Close(main, second);
    EXPECT_EQ(main.GetPool()->Count(), 1);
    // The deleted child cleaned up its own rows and left the session's list at once.
    EXPECT_THAT(Sent(), ElementsAre("DELETE FROM QOR_PARAM WHERE PARAM_SESSION = @@SPID"));
    EXPECT_TRUE(session_.ids.empty());
}

TEST_F(MsPool, ClosePoolConnectionsTracesEachDisconnect) {
    Rules(false);
    tMSSQLConnection &main = Main();
    // Closing an empty pool is allowed and does not stop later queries from getting children.
    main.ClosePoolConnections();
    auto first = Query(main);
    auto second = Query(main);
    Close(main, first);
    Close(main, second);
    // Tracing is turned on only now, so the two entries come from the two disconnects.
    session_.trace = true;
    main.ClosePoolConnections();
    EXPECT_EQ(main.GetPool()->Count(), 0);
    ASSERT_EQ(session_.traced.size(), 2u);
    EXPECT_THAT(session_.traced[0], HasSubstr("-- Disconnect from MSSQL/" + alias_ + " ("));
}

TEST_F(MsPool, ChildThatCannotConnect) {
    Rules(false);
    tMSSQLConnection &main = Main();
    // The main connection is already up when the script changes, so only the child's connect is
    // refused. The child's error must reach the main connection, as the caller has no child to
    // ask, and nothing may stay in the pool or on the session's list.
    tStandinScript refuse;
    refuse.On("connect").Diag("08001", 17, "SQL Server does not exist or access denied");
    tStandinScript all;
    all.Append(refuse).Include(StandinFixture("MSSQL")).Info("DRIVER_NAME", "SQLSRV32.DLL");
    all.WriteTo((dir_ / "standin.script").string());
    EXPECT_FALSE(Query(main));
    EXPECT_THAT(main.GetLastErrorText(), HasSubstr("SQL Server does not exist"));
    EXPECT_EQ(main.GetPool()->Count(), 0);
    EXPECT_TRUE(session_.ids.empty());
}

TEST_F(MsPool, QueryWithoutColumnsAndFailingQuery) {
    Rules(false, "contains SELECT BAD\n  diag 42S02 208 Invalid object name 'BAD'");
    tMSSQLConnection &main = Main();
    EXPECT_FALSE(Query(main, "SELECT BAD"));
    EXPECT_THAT(main.GetLastErrorText(), HasSubstr("Invalid object name 'BAD'"));
    // The child came from nowhere: made for the query, deleted with it.
    EXPECT_EQ(main.GetPool()->Count(), 0);
    // The procedure runs without an error but returns no columns, so the refusal comes from the
    // query file's side and carries -19 instead of a server message.
    EXPECT_FALSE(Query(main, "EXEC P_NOTHING"));
    EXPECT_EQ(main.GetLastErrorCode(), -19);
    EXPECT_THAT(main.GetLastErrorText(), HasSubstr("Query does not return any supported column."));
    EXPECT_TRUE(session_.ids.empty());
}

// An administrator's kill of the child's SPID, or a reset link: every later statement of that child fails.
TEST_F(MsPool, ChildWhoseLinkIsGoneIsDeletedAndTheNextQueryMakesANewOne) {
    for (const bool mars : {true, false}) {
        SCOPED_TRACE(mars ? "MARS" : "no MARS");
        // The previous pass can leave its child's id in the list, and the checks below compare the
        // whole list.
        session_.ids.clear();
        Rules(mars);
        tMSSQLConnection &main = Main();
        auto first = Query(main);
        ASSERT_TRUE(first) << main.GetLastErrorText();
        tDBConnection *dead = first->GetConnection();
        const int child = log_.Statements(mark_).back().Conn;
        // Without MARS the child has to be back in the pool for the next query to pick it up; with
        // MARS the shared child is picked even while the first file is open.
        if (!mars)
            Close(main, first);
        Rules(mars, "", LinkLost(child));
        EXPECT_FALSE(Query(main));
        EXPECT_THAT(main.GetLastErrorText(), HasSubstr("forcibly closed"));
        // The session goes on: only the child's link is lost.
        EXPECT_FALSE(main.HasCriticalError());
        EXPECT_EQ(main.GetPool()->Count(), 0);
        EXPECT_TRUE(session_.ids.empty());
        // The rule for the lost link is still in force, but it names the old child's number, so a
        // new child answers normally.
        auto next = Query(main);
        ASSERT_TRUE(next) << main.GetLastErrorText();
        EXPECT_NE(log_.Statements(mark_).back().Conn, child);
        EXPECT_TRUE(next->GoTop());
        EXPECT_THAT(session_.ids, ElementsAre(Spid(next->GetConnection())));
        if (mars) {
            // The query file still open on the dead child keeps it until it is closed.
            EXPECT_EQ(first->GetConnection(), dead);
            // Releasing the dead child must not put it back: the count stays at one, the new
            // child.
            Close(main, first);
            EXPECT_EQ(main.GetPool()->Count(), 1);
            EXPECT_EQ(main.GetPool()->Get(0), next->GetConnection());
        }
        Close(main, next);
        EXPECT_EQ(main.GetPool()->Count(), 1);
    }
}

// A statement error that leaves the link up (a syntax error, a constraint) keeps the child in the pool.
TEST_F(MsPool, ChildSurvivesErrorsThatLeaveItsLinkUp) {
    for (const bool mars : {true, false}) {
        SCOPED_TRACE(mars ? "MARS" : "no MARS");
        // Neither state reports a lost link, unlike the 08S01 of LinkLost, so the child is not
        // marked as critically failed.
        Rules(mars, "contains SELECT BAD\n  diag 42000 102 Incorrect syntax near 'BAD'\n"
                    "contains SELECT DUP\n  diag 23000 2627 Violation of PRIMARY KEY constraint");
        tMSSQLConnection &main = Main();
        auto first = Query(main);
        ASSERT_TRUE(first) << main.GetLastErrorText();
        tDBConnection *child = first->GetConnection();
        Close(main, first);
        for (const char *failing : {"SELECT BAD", "SELECT DUP"}) {
            EXPECT_FALSE(Query(main, failing));
            EXPECT_FALSE(child->HasCriticalError());
            ASSERT_EQ(main.GetPool()->Count(), 1);
            // The pool must give back the very same child, not a new one in its place.
            EXPECT_EQ(main.GetPool()->Get(0), child);
        }
    }
}

// A read of a query file found the shared child's link gone: the next query does not try it again, and the
// session is not idle while that file is open. A failed reread frees the file's statement, yet the file still
// reads on the child, so the child must outlive the file and not only its open statements.
TEST_F(MsPool, MarsChildFoundDeadByAReadIsNotUsedAgain) {
    for (const bool reread : {false, true}) {
        SCOPED_TRACE(reread ? "reread failed" : "statement still open");
        session_.ids.clear();
        Rules(true);
        tMSSQLConnection &main = Main();
        auto first = Query(main);
        ASSERT_TRUE(first) << main.GetLastErrorText();
        if (reread) {
            const int child = log_.Statements(mark_).back().Conn;
            ASSERT_TRUE(first->GoTop());
            // Moving off the first row makes the later GoTop send the query again, and it then
            // meets the lost link.
            first->Skip(1);
            Rules(true, "", LinkLost(child));
            EXPECT_FALSE(first->GoTop());
            ASSERT_TRUE(first->GetConnection()->HasCriticalError());
        } else {
            // Marks the child as failed by hand, with the file's statement still open.
            first->GetConnection()->SetCriticalError(true);
        }
        auto next = Query(main);
        ASSERT_TRUE(next) << main.GetLastErrorText();
        EXPECT_NE(next->GetConnection(), first->GetConnection());
        // The dead child's id has left the list although the first file still reads on it.
        EXPECT_THAT(session_.ids, ElementsAre(Spid(next->GetConnection())));
        Close(main, next);
        // The new child is idle by now, so it is the first file, still open on the dead child,
        // that keeps the check false. Closing that file deletes the dead child and leaves the new
        // one in the pool.
        EXPECT_FALSE(main.CheckPoolConnections());
        Close(main, first);
        EXPECT_TRUE(main.CheckPoolConnections());
        EXPECT_EQ(main.GetPool()->Count(), 1);
    }
}

// Temporary tables, an open transaction and an open statement on a pooled child are tried one at a
// time, each undone before the next, so every false answer has a single cause.
TEST_F(MsPool, IdleCheck) {
    Rules(false);
    tMSSQLConnection &main = Main();
    EXPECT_TRUE(main.CheckPoolConnections());
    auto first = Query(main);
    tMSSQLConnection *child = static_cast<tMSSQLConnection *>(first->GetConnection());
    Close(main, first);
    EXPECT_TRUE(main.CheckPoolConnections());
    // The pooled child is attached to the session by hand so that the tempTables flag reaches it.
    child->SetDBServer(&session_);
    session_.tempTables = true;
    EXPECT_FALSE(main.CheckPoolConnections());
    session_.tempTables = false;
    ASSERT_TRUE(child->StrCmtCtl());
    EXPECT_FALSE(main.CheckPoolConnections());
    ASSERT_TRUE(child->EndCmtCtl());
    std::unique_ptr<tODBCStatement> open(child->NewStmt());
    ASSERT_TRUE(open->ExecDirect("SELECT A FROM T", "test", true, false));
    EXPECT_FALSE(main.CheckPoolConnections());
    // Freeing the statement is enough to make the child idle again.
    open.reset();
    EXPECT_TRUE(main.CheckPoolConnections());
}

TEST_F(MsPool, PreparedStatementsStayOnTheMainConnection) {
    Rules(true);
    tMSSQLConnection &main = Main();
    // MARS is on, so a plain query would get the shared child here; a prepared one must not. Its
    // text contains SELECT A FROM T, so the same rule answers it.
    std::unique_ptr<tQueryFile> file(main.PrepareStmt(nullptr, 1, "SELECT A FROM T WHERE A = ?"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetConnection(), &main);
    EXPECT_THAT(log_.Text(mark_), HasSubstr("PREPARE SELECT A FROM T WHERE A = ?"));
}

} // namespace
} // namespace vandrel::test
