#include "lib_vandrel/drivers/oracle/oracleconnection.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oci8.h"
#include "lib_vandrel/drivers/oracle/oci8lib.h"
#include "lib_vandrel/drivers/oracle/oracledriver.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"
#include "lib_vandrel/isam/queryfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::tStandinScript;

// Registered during static initialisation, so googletest sets the environment up before the first
// test runs. Googletest owns the object and deletes it, so this pointer must not be deleted here.
// The text is configuration with one section per DBMS name and alias: the alias a test passes to
// its connection picks the section. M2A and M2B hold the same parts in a different order, and M2C
// leaves out UID. ENV, used by most of the tests, has no section in this text.
test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
        "[ORACLE/SESS]\nAnsiDateFormat=0\n"
        "[ORACLE/M2A]\nConnectionMode=2\nConnectionString=ORCL/UID=bob/PWD=s3cr3t\n"
        "[ORACLE/M2B]\nConnectionMode=2\nConnectionString=ORCL/PWD=s3cr3t/UID=bob\n"
        "[ORACLE/M2C]\nConnectionMode=2\nConnectionString=ORCL/PWD=s3cr3t\n"
        "[ORACLE/OPTS]\nClientConnectOptions=1\n")));

using test::kClearSessionParamsSql;
using test::kOracleSessionIdSql;
using test::kTiberoSessionIdSql;

// Returns a new script by value, so a test can chain its own rules after the login rules without
// changing what the next test gets.
tStandinScript OracleLogin() {
    return test::OracleLoginRules();
}

// Gives only the SQL texts, in the order they were sent. Bound values are dropped, and so are log
// lines that are no statements, such as the CONNECT line, which is why tests read that one through
// Lines.
std::vector<std::string> Sqls(const test::tStandinLog &log, size_t mark) {
    std::vector<std::string> out;
    for (const auto &st : log.Statements(mark))
        out.push_back(st.Sql);
    return out;
}

// The alias decides the date format of the session: SESS has AnsiDateFormat=0 in its section and
// expects DD-MON-YY, while ENV expects YYYYMMDD. The rest of the ALTER SESSION text is the same
// for both.
TEST(OracleConnectionTest, OracleLoginSendsTheSessionSetupAndReadsVersionAndSessionId) {
    struct Case {
        const char *alias;
        const char *dateFormat;
    } cases[] = {{"ENV", "YYYYMMDD"}, {"SESS", "DD-MON-YY"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alias);
        // The same string serves as the script's rule and as the expected log entry, so it must
        // match the driver's text to the character, including the two blanks after SESSION.
        const std::string alter =
            std::string("ALTER SESSION  SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' "
                        "nls_currency = '$' nls_iso_currency = 'AMERICA' nls_numeric_characters "
                        "= '.,' nls_date_format = '") +
            c.dateFormat + "' nls_date_language = 'AMERICAN' nls_sort = 'BINARY' nls_calendar = 'GREGORIAN'";
        // The ALTER text differs by case, so the script is built and installed anew in each round,
        // before Connect sends its first statement.
        ASSERT_TRUE(g_standin->Rules(OracleLogin().On(alter)));
        tOracleConnection conn("ORACLE", c.alias, "scott", "tiger");
        conn.SetUp();
        size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        EXPECT_EQ(conn.GetVersion(), 19);
        EXPECT_FALSE(conn.IsTibero());
        EXPECT_FALSE(conn.BindNumbersAsText());
        // The id is made of comma-separated numbers, the same form that KillInDatabase takes apart
        // in a later test.
        tString id;
        conn.GetDBSessionId(id);
        EXPECT_STREQ(id.c_str(), "12,345,1");
        // The order matters here: the version query goes first in a Tibero login too, where no
        // ALTER SESSION follows it. The session parameters are cleared once the session is set up,
        // and the session id is read last.
        EXPECT_EQ(Sqls(g_standin->Log(), mark),
                  (std::vector<std::string>{"select * from v$version", alter, kClearSessionParamsSql,
                                            kOracleSessionIdSql}));
        EXPECT_EQ(g_standin->Log().Lines(mark).at(0),
                  std::string("CONNECT UID=scott;PWD=***;DBQ=") + c.alias);
        // A new mark leaves the login out of the comparison. Disconnect clears the session
        // parameters once more, so the same text is expected at both ends of a session.
        mark = g_standin->Log().Mark();
        EXPECT_TRUE(conn.Disconnect());
        EXPECT_EQ(Sqls(g_standin->Log(), mark), (std::vector<std::string>{kClearSessionParamsSql}));
    }
}

// The configured string has the form target/UID=user/PWD=password. For M2A and M2B, bob replaces
// the scott given to the constructor, whichever of the two parts comes first. M2C names no user,
// so scott stays.
TEST(OracleConnectionTest,
     AConfiguredConnectionStringGivesTargetUserAndPasswordAndNoPasswordStaysInTheTarget) {
    struct Case {
        const char *alias;
        const char *user;
    } cases[] = {{"M2A", "bob"}, {"M2B", "bob"}, {"M2C", "scott"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alias);
        ASSERT_TRUE(g_standin->Rules(OracleLogin()));
        tOracleConnection conn("ORACLE", c.alias, "scott", "tiger");
        conn.SetUp();
        size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        // The log masks the password whatever it is, so this line proves the user and the target:
        // DBQ must be ORCL alone, with the /UID and /PWD parts cut off.
        EXPECT_EQ(g_standin->Log().Lines(mark).at(0),
                  std::string("CONNECT UID=") + c.user + ";PWD=***;DBQ=ORCL");
        // The mask covers only the PWD part of the line. A password left inside the target would
        // show up in plain text after DBQ, so the whole text since the mark is searched for it.
        EXPECT_EQ(g_standin->Log().Text(mark).find("s3cr3t"), std::string::npos);
        conn.Disconnect();
    }
}

// The login rules here answer with version 6 and session id 7,8,1. After the version query no
// ALTER SESSION goes out, and the session id is read with Tibero's own query instead of Oracle's.
TEST(OracleConnectionTest, TiberoIsToldByItsVersionTableAndSkipsTheSessionSetup) {
    ASSERT_TRUE(g_standin->Rules(test::TiberoLoginRules("6", "7,8,1")));
    tOracleConnection conn("TIBERO", "TB", "tb", "pw", true);
    conn.SetUp();
    size_t mark = g_standin->Log().Mark();
    ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    EXPECT_TRUE(conn.IsTibero());
    // The Oracle login test expects false here, so this flag is what separates the two servers
    // when numbers are bound.
    EXPECT_TRUE(conn.BindNumbersAsText());
    EXPECT_FALSE(conn.GetOracleOption("x"));
    EXPECT_FALSE(conn.UseSysTables());
    EXPECT_EQ(conn.GetVersion(), 6);
    EXPECT_EQ(
        Sqls(g_standin->Log(), mark),
        (std::vector<std::string>{"select * from v$version", kClearSessionParamsSql, kTiberoSessionIdSql}));
}

// Two kinds of failure are told apart. A refused logon (1017) is reported but leaves
// HasCriticalError false, while 3113 on execute and 3114 on fetch set it, since the session behind
// them is gone.
TEST(OracleConnectionTest, AFailedLogonIsReportedAndACriticalCodeEndsTheSession) {
    // The script holds nothing but the failing logon, because Connect must stop there and send no
    // statement.
    ASSERT_TRUE(g_standin->Rules(tStandinScript().On("connect").Line(
        "  ora logon 1017 ORA-01017: invalid username/password; logon denied")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "bad");
    conn.SetUp();
    EXPECT_FALSE(conn.Connect());
    EXPECT_EQ(conn.GetLastErrorCode(), 1017);
    // The error text is built from the code and the server's own message, as "Error : 1017 -
    // ORA-01017...".
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("Error : 1017 - ORA-01017"), std::string::npos)
        << conn.GetLastErrorText();
    EXPECT_FALSE(conn.HasCriticalError());

    ASSERT_TRUE(
        g_standin->Rules(OracleLogin()
                             .On("SELECT BROKEN FROM DUAL")
                             .Line("  ora execute 3113 ORA-03113: end-of-file on communication channel")));
    // A second connection object is used, so the 1017 recorded on the first one cannot be mistaken
    // for the result of this part.
    tOracleConnection good("ORACLE", "ENV", "scott", "tiger");
    good.SetUp();
    ASSERT_TRUE(good.Connect());
    std::unique_ptr<tStatement> stmt(good.CreateStatement());
    EXPECT_FALSE(stmt->ExecDirect("SELECT BROKEN FROM DUAL", "test", true, false));
    EXPECT_EQ(good.GetLastErrorCode(), 3113);
    EXPECT_TRUE(good.HasCriticalError());

    // A connection lost while rows are read is no end of the rows: the session is ended, not "no record".
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT LOST FROM DUAL")
                                     .Columns({"A:#2:22"})
                                     .Row({"1"})
                                     .Row({"2"})
                                     .Line("  ora fetch:2 3114 ORA-03114: not connected to ORACLE")));
    tOracleConnection lost("ORACLE", "ENV", "scott", "tiger");
    lost.SetUp();
    ASSERT_TRUE(lost.Connect());
    std::unique_ptr<tStatement> rows(lost.CreateStatement());
    ASSERT_TRUE(rows->ExecDirect("SELECT LOST FROM DUAL", "test", true, false));
    EXPECT_TRUE(rows->Fetch());
    // The script fails the second fetch although a second row is listed. Fetch returns false here
    // just as it does at the end of the rows, so a caller has to look at the connection's error to
    // tell a lost session from a finished result.
    EXPECT_FALSE(rows->Fetch());
    EXPECT_EQ(lost.GetLastErrorCode(), 3114);
    EXPECT_TRUE(lost.HasCriticalError());
}

// Outside a transaction a statement runs with MODE 32 and OCI commits it by itself, so no COMMIT
// line follows. Inside one it runs with MODE 0 and its changes wait for an explicit commit.
TEST(OracleConnectionTest, TransactionsCommitOnlyWhileOpenAndStatementsFollowTheRule) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin().On("UPDATE T SET A = {v}")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    std::unique_ptr<tStatement> stmt(conn.CreateStatement());
    size_t mark = g_standin->Log().Mark();
    EXPECT_TRUE(conn.Commit()); // no transaction: nothing sent
    ASSERT_TRUE(conn.StrCmtCtl());
    ASSERT_TRUE(conn.StrCmtCtl()); // the second does nothing
    ASSERT_TRUE(stmt->ExecDirect("UPDATE T SET A = 1", "test", true, false));
    EXPECT_TRUE(conn.Commit());
    // Commit and Rollback end the work done so far but leave the transaction open, as the next
    // line checks. EndCmtCtl is what closes it, after a commit of its own, and this gives the
    // sequence COMMIT, ROLLBACK, COMMIT in the log.
    EXPECT_TRUE(conn.Rollback());
    EXPECT_TRUE(conn.IsInTransaction());
    EXPECT_TRUE(conn.EndCmtCtl());
    EXPECT_FALSE(conn.IsInTransaction());
    ASSERT_TRUE(stmt->ExecDirect("UPDATE T SET A = 2", "test", true, false));
    // The log holds nothing for the Commit made before StrCmtCtl, nor for the two StrCmtCtl calls.
    // The second UPDATE shows that the connection returned to MODE 32 after EndCmtCtl.
    EXPECT_EQ(g_standin->Log().Text(mark),
              "EXECUTE UPDATE T SET A = 1\nITERS 1 MODE 0\nCOMMIT\nROLLBACK\nCOMMIT\n"
              "EXECUTE UPDATE T SET A = 2\nITERS 1 MODE 32\n");
}

// Shows how the type letter of a parameter decides the form in which its bytes reach the server:
// text for 'C', 'D' and 'L', a number for 'N' and a timestamp for 'J'.
TEST(OracleConnectionTest, StatementsBindByLetterAndTiberoNumbersAsText) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin().On("INSERT INTO T VALUES ({list})")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tOracleStmt stmt(&conn);
    // The parameters below are given the addresses of these locals, so the locals must stay alive
    // and unmoved until the statement has run.
    char text[] = "C001";
    double number = 12.5;
    char date[] = "20240229";
    char logical[] = "T";
    char stamp[] = "20240229";
    tBindParamList params;
    params.Add(new tBindParam('C', text, 4, false));
    // A number is handed over as the raw bytes of the double, not as digits, so the length is 8,
    // the size of the double.
    params.Add(new tBindParam('N', reinterpret_cast<char *>(&number), 8, false));
    params.Add(new tBindParam('D', date, 8, false));
    params.Add(new tBindParam('L', logical, 1, false));
    // Eight digits carry no time, so the value becomes midnight of that day: 20240229 is logged as
    // ts'2024-02-29 00:00:00'.
    params.Add(new tBindParamDateTime('J', stamp, 8));
    size_t mark = g_standin->Log().Mark();
    ASSERT_TRUE(
        stmt.ExecuteWithParams("INSERT INTO T VALUES (:1, :2, :3, :4, :5)", &params, "test", true, false))
        << conn.GetLastErrorText();
    auto st = g_standin->Log().Statements(mark);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].Values(), "'C001',12.5,'20240229','T',ts'2024-02-29 00:00:00'");
}

// A statement runs a text again with new values only after ExecuteWithParams ran it with values: after any
// other use (a text run whole, one run with a number, a close, a run whose values failed to bind) nothing
// is run with values it was not written for.
TEST(OracleConnectionTest, OnlyATextRunWithValuesRunsAgainWithNewOnes) {
    // This text is the one run with values first. The script also answers the texts that the uses
    // below run in between, so those succeed and change the state of the statement.
    const char *seek = "SELECT A FROM T WHERE A = :1";
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On(seek)
                                     .Columns({"A:#1:2"})
                                     .Row({"'K1'"})
                                     .On("UPDATE T SET A = 1")
                                     .On("SELECT A FROM T WHERE R = :1")
                                     .Columns({"A:#1:2"})));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    char key[] = "K1";
    tBindParamList params;
    // The parameter refers to the bytes of key rather than to a copy. Changing key[1] later
    // therefore changes the value of the next run without building a new list.
    params.Add(new tBindParam('C', key, 2, false));
    // Each entry is one thing that can happen between the first run and the repeated one. "none"
    // is the control: with nothing in between, the repeated run must succeed.
    const std::vector<std::pair<std::string, std::function<void(tOracleStmt &)>>> uses = {
        {"none", [](tOracleStmt &) {}},
        {"ExecDirect",
         [](tOracleStmt &st) { ASSERT_TRUE(st.ExecDirect("UPDATE T SET A = 1", "test", true, false)); }},
        {"ExecWithNumber",
         [](tOracleStmt &st) { ASSERT_TRUE(st.ExecWithNumber("SELECT A FROM T WHERE R = :1", 3, "test")); }},
        {"Close", [](tOracleStmt &st) { st.Close(); }},
        // A text whose values could not be bound ran nothing: neither it nor the one before runs again.
        {"FailedBind",
         [seek](tOracleStmt &st) {
             // ExecuteWithParams cannot bind the letter 'X', so it fails even though the text is
             // the very one that ran before. After that, the earlier run no longer counts as
             // repeatable either.
             char odd[] = "?";
             tBindParamList unknown;
             unknown.Add(new tBindParam('X', odd, 1, false));
             ASSERT_FALSE(st.ExecuteWithParams(seek, &unknown, "test", true, false));
         }},
    };
    for (const auto &[name, use] : uses) {
        SCOPED_TRACE(name);
        tOracleStmt stmt(&conn);
        key[1] = '1';
        ASSERT_TRUE(stmt.ExecuteWithParams(seek, &params, "test", true, false)) << conn.GetLastErrorText();
        use(stmt);
        // The value changes after the use and before the mark, so 'K2' in the log can only come
        // from ExecSqlStmt, not from the first run, which sent 'K1'.
        key[1] = '2';
        const size_t mark = g_standin->Log().Mark();
        const bool ran = stmt.ExecSqlStmt("test", &params);
        const auto sent = g_standin->Log().Statements(mark);
        if (name == "none") {
            EXPECT_TRUE(ran) << conn.GetLastErrorText();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].Sql, seek);
            EXPECT_EQ(sent[0].Values(), "'K2'");
        } else {
            // The false result is not enough by itself: a statement sent with stale values could
            // fail too. The empty log proves that the refusal comes before the server is asked.
            EXPECT_FALSE(ran);
            EXPECT_EQ(sent.size(), 0u) << g_standin->Log().Text(mark);
        }
        stmt.Close();
    }
}

// The connection is never opened here: checking names and building literals need no server.
TEST(OracleConnectionTest, NamesAndLiteralsOfTheConnection) {
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    // The second argument decides whether an owner part is accepted: SCOTT.T passes with true and
    // fails with false. A name with '@' is refused even with true.
    EXPECT_TRUE(conn.IsSafeName("SCOTT.T", true));
    EXPECT_FALSE(conn.IsSafeName("SCOTT.T", false));
    EXPECT_FALSE(conn.IsSafeName("T@LINK", true));
    tString sql("SELECT ");
    // The literal is appended to the text already in the string. A quote is not doubled but put in
    // as CHR(39), so a'b is split into 'a' and 'b' joined around it.
    conn.AppendLiteral(sql, "a'b");
    EXPECT_STREQ(sql.c_str(), "SELECT 'a'||CHR(39)||'b'");
    // A name that fails the check sends nothing.
    size_t mark = g_standin->Log().Mark();
    EXPECT_FALSE(conn.CanOpen("T'; DROP TABLE X; --"));
    // The result is -1 and not 0, because 0 would read as an empty table.
    EXPECT_EQ(conn.GetRecCount("T X", false), -1);
    EXPECT_EQ(g_standin->Log().Text(mark), "");
}

// Registration has to come first, since FindDriver looks the name up in the registry. Both names
// lead to the same class, and the connection keeps the name it was made with, which is what tells
// the two apart here.
TEST(OracleConnectionTest, TheFactoryMakesOracleAndTiberoConnections) {
    RegisterOracleDriver();
    for (const char *dbms : {"ORACLE", "TIBERO"}) {
        SCOPED_TRACE(dbms);
        tDriverEntry entry;
        ASSERT_TRUE(FindDriver(dbms, entry));
        std::unique_ptr<tDBConnection> conn = entry.makeConnection(dbms, "ENV", "u", "p");
        ASSERT_NE(dynamic_cast<tOracleConnection *>(conn.get()), nullptr);
        EXPECT_STREQ(conn->GetDBMSName(), dbms);
    }
}

// A query file turns a result set into records: the table definition is built from the result's
// columns, and a column is read from the record image at the offset the definition gives.
TEST(OracleConnectionTest, AQueryFileServesTheResultColumnsAndRefusesAResultWithoutAny) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT CODE, NAME FROM Q WHERE CODE > {v}")
                                     .Columns({"CODE:#1:6", "NAME:#1:20"})
                                     .Row({"'000001'", "'Alpha'"})
                                     .Row({"'000002'", "'Beta'"})
                                     .On("UPDATE Q SET NAME = {v}")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tCommBuffer buffer;
    size_t mark = g_standin->Log().Mark();
    // The parameter refers to these bytes, so they must live as long as the query file may bind
    // them. Static storage gives them that.
    static char low[] = "000000";
    auto *params = new tBindParamList; // the query file owns it
    params->Add(new tBindParam('C', low, 6, false));
    std::unique_ptr<tQueryFile> file(
        conn.GetQueryFile(&buffer, 7, "SELECT CODE, NAME FROM Q WHERE CODE > :1", params));
    ASSERT_NE(file, nullptr) << conn.GetLastErrorText();
    const tTableDefinition &def = *file->GetTableDef();
    ASSERT_EQ(def.GetFieldCount(), 2);
    // The definition comes from what the server describes: the column scripted as CODE:#1:6
    // becomes a field CODE of type 'C' and length 6.
    EXPECT_STREQ(def.GetField(0)->Name.c_str(), "CODE");
    EXPECT_EQ(def.GetField(0)->Type, 'C');
    EXPECT_EQ(def.GetField(0)->Length, 6);
    EXPECT_EQ(def.GetField(1)->Length, 20);
    std::vector<std::string> codes;
    // The image is a block of fixed-width fields, so the text is taken with its explicit length of
    // 6 and not up to a terminating zero. GoTop gives the first record, and Skip(1) returns false
    // after the last.
    for (bool ok = file->GoTop(); ok; ok = file->Skip(1))
        codes.emplace_back(file->GetRecordImage() + def.GetField(0)->BufferOffset, 6);
    EXPECT_EQ(codes, (std::vector<std::string>{"000001", "000002"}));
    // The server turned the client's marker into :1 before (ConvertParamMarkers); the value is bound.
    auto st = g_standin->Log().Statements(mark);
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st[0].Sql, "SELECT CODE, NAME FROM Q WHERE CODE > :1");
    EXPECT_EQ(st[0].Values(), "'000000'");
    file.reset();

    // The script lets this UPDATE succeed, so the null result comes from the missing columns and
    // not from a server error. The caller gets no file, and -19 with a reason on the connection.
    EXPECT_EQ(conn.GetQueryFile(&buffer, 7, "UPDATE Q SET NAME = 'x'", nullptr), nullptr);
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("Query does not return any supported column"),
              std::string::npos);
}

// A value OCI cut to its buffer comes with a row "with information": the row fails, naming the column, and is
// never served as if the value were whole. A LONG is read into 32766 bytes, so one of 5000 comes back whole.
TEST(OracleConnectionTest, ARowHoldingAValueCutToItsBufferFailsNamingTheColumn) {
    const std::string longText(5000, 'L');
    const std::string tooLong(40000, 'T');
    const std::string accented = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"; // 5 characters, 10 bytes
    // TXT is described with size 0, so the size of its buffer cannot come from the description.
    // NAME is described with 5, and the accented value needs 10 bytes for its 5 characters.
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT CODE, TXT FROM L")
                                     .Columns({"CODE:#1:6", "TXT:#8:0"})
                                     .Row({"'A'", "'" + longText + "'"})
                                     .Row({"'B'", "'" + tooLong + "'"})
                                     .On("SELECT CODE, NAME FROM N")
                                     .Columns({"CODE:#1:6", "NAME:#1:5"})
                                     .Row({"'A'", "'abcde'"})
                                     .Row({"'B'", "'" + accented + "'"})));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    struct Case {
        const char *sql;
        std::string first;   // the second column of the first row
        const char *failure; // of the second row
    } cases[] = {
        {"SELECT CODE, TXT FROM L", longText,
         "Column TXT holds a value of more than 32767 bytes, longer than the "
         "32766 bytes it is read into"},
        // Multi-byte text past the bytes a character takes in the client's character set (here one).
        {"SELECT CODE, NAME FROM N", "abcde",
         "Column NAME holds a value of 10 bytes, longer than the 5 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        tOracleStmt stmt(&conn);
        ASSERT_TRUE(stmt.ExecDirect(c.sql, "test", true, false)) << conn.GetLastErrorText();
        ASSERT_TRUE(stmt.Fetch()) << conn.GetLastErrorText();
        // Columns count from 0, so 1 is TXT or NAME. The comparison stands inside EXPECT_TRUE, so
        // a failure does not print two texts of 5000 characters.
        EXPECT_TRUE(std::string(stmt.FieldAsString(1).c_str()) == c.first);
        // The false from Fetch alone would look like the end of the rows. FetchFailed makes the
        // difference, and the connection's error names the column and both sizes.
        EXPECT_FALSE(stmt.Fetch());
        EXPECT_TRUE(stmt.FetchFailed());
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn.GetLastErrorText()).find(c.failure), std::string::npos)
            << conn.GetLastErrorText();
        // A reader that tells a cut value itself gets the row.
        tOracleStmt reader(&conn);
        // Set before the statement runs. With it the second row is served instead of failing, and
        // the caller takes on the duty of asking FieldWasCut for a column before it trusts the
        // value.
        reader.SetCutValuesRead(true);
        ASSERT_TRUE(reader.ExecDirect(c.sql, "test", true, false));
        ASSERT_TRUE(reader.Fetch());
        EXPECT_FALSE(reader.FieldWasCut(1));
        ASSERT_TRUE(reader.Fetch());
        EXPECT_TRUE(reader.FieldWasCut(1));
        EXPECT_FALSE(reader.FetchFailed());
    }
}

// The session of the scheduling test: only its lock engine matters.
class tLockSession : public tDBSessionServices {
public:
    explicit tLockSession(tRecordLockEngine *engine) : engine(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return engine; }
    // Borrowed: the engine must outlive the session, which does not delete it.
    tRecordLockEngine *engine;
};

// One recorded call of the cleanup round. The alias is copied because the connection is only lent
// to the call, and the engine is kept as an address to be compared.
struct tRoundCall {
    std::string alias;
    int32_t interval;
    tRecordLockEngine *engine;
};
// RecordRound is a plain function with no object of its own, so its calls are collected here. The
// test clears the list before each Connect.
std::vector<tRoundCall> g_rounds;

// Takes the place of the real cleanup round: it notes its arguments, cleans nothing and reports
// success.
bool RecordRound(const tDBConnection &session, int32_t interval, tRecordLockEngine &engine) {
    g_rounds.push_back({session.GetAlias(), interval, &engine});
    return true;
}

// The expected interval follows the environment: HOURLY passes on its configured 3600, ENV has
// none written here and gets 86400, and NOCLEAN's 0 stops the round. A refused logon still hands
// the environment over once, as the third case shows. Without a session there is no lock engine to
// pass, so the last case expects no round.
TEST(OracleConnectionTest, ALoginHandsItsEnvironmentToTheCleanupRoundUnlessTheIntervalIsZero) {
    // Written before the connections are made, so that they find the value when they log on.
    ASSERT_TRUE(g_standin->config->WriteString("ORACLE/NOCLEAN", "CheckTempInterval", "0"));
    ASSERT_TRUE(g_standin->config->WriteString("ORACLE/HOURLY", "CheckTempInterval", "3600"));
    tRecordLockServer engine;
    tLockSession session(&engine);
    SetOracleCleanupRound(&RecordRound);
    g_rounds.clear();
    struct Case {
        const char *alias;
        bool logonFails;
        bool withSession;
        int32_t interval; // 0: no round
    } cases[] = {{"ENV", false, true, 86400},
                 {"HOURLY", false, true, 3600},
                 {"HOURLY", true, true, 3600},
                 {"NOCLEAN", false, true, 0},
                 {"ENV", false, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + (c.logonFails ? " failing" : "") +
                     (c.withSession ? "" : " alone"));
        // The login rules stay in the script, and the failing logon is added to them for the one
        // case that needs it.
        tStandinScript script = OracleLogin();
        if (c.logonFails)
            script.On("connect").Line("  ora logon 1017 ORA-01017: invalid username/password; logon denied");
        ASSERT_TRUE(g_standin->Rules(script));
        tOracleConnection conn("ORACLE", c.alias, "scott", "tiger");
        conn.SetUp();
        if (c.withSession)
            conn.SetDBServer(&session);
        // Cleared directly before Connect, so that what is recorded afterwards belongs to this
        // login alone.
        g_rounds.clear();
        EXPECT_EQ(conn.Connect(), !c.logonFails);
        if (c.interval == 0) {
            EXPECT_TRUE(g_rounds.empty());
        } else {
            ASSERT_EQ(g_rounds.size(), 1u);
            EXPECT_EQ(g_rounds[0].alias, c.alias);
            EXPECT_EQ(g_rounds[0].interval, c.interval);
            EXPECT_EQ(g_rounds[0].engine, &engine);
        }
        // The connection holds a pointer to the session, so it is taken away before the connection
        // is destroyed.
        conn.SetDBServer(nullptr);
    }
    // The hook is shared by the connections of the process. Left in place, it would record the
    // logins of the tests that follow.
    SetOracleCleanupRound(nullptr);
}

// Uses one connection for several services in turn, with a new mark before each check of the log,
// so the order of the blocks matters little except that Connect comes first.
TEST(OracleConnectionTest, SessionServicesKillLogActionInsertedRecnoAndImplicitTransactions) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT T1_SEQ.CURRVAL FROM dual")
                                     .Columns({"V:#2:22"})
                                     .Row({"41"})
                                     .On("SELECT T0_SEQ.CURRVAL FROM dual")
                                     .Columns({"V:#2:22"})
                                     .Row({"0"})
                                     .On("ALTER SYSTEM DISCONNECT SESSION {v} IMMEDIATE")
                                     .On("BEGIN DBMS_APPLICATION_INFO.SET_ACTION({v}); END;")
                                     .On("UPDATE T SET A = {v}")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());

    // Only sid,serial#[,inst_id] in digits reach the command, the instance as '@inst_id'.
    size_t mark = g_standin->Log().Mark();
    // The wrong ids cover a missing serial number (12), too many parts (1,2,3,4), an empty part
    // (,5), letters, a quote and a semicolon. They are refused with -19, and the log must stay
    // empty because the id becomes part of the command text.
    for (const char *bad : {"", "12", "12,x", "1,2,3,4", "1,2' OR '1", ",5", "1;2"})
        EXPECT_EQ(conn.KillInDatabase(bad), -19) << bad;
    EXPECT_EQ(g_standin->Log().Text(mark), "");
    // With three parts the instance gets an '@' in front, so 12,345,1 is sent as '12,345,@1'. With
    // two parts the id is sent as it stands.
    EXPECT_EQ(conn.KillInDatabase("12,345,1"), 0);
    EXPECT_EQ(conn.KillInDatabase("12,345"), 0);
    EXPECT_EQ(Sqls(g_standin->Log(), mark),
              (std::vector<std::string>{"ALTER SYSTEM DISCONNECT SESSION '12,345,@1' IMMEDIATE",
                                        "ALTER SYSTEM DISCONNECT SESSION '12,345' IMMEDIATE"}));

    mark = g_standin->Log().Mark();
    // The two arguments are joined with " : " and bound as the value of :1. The quotes in them
    // therefore stay data and cannot change the block that is run.
    EXPECT_TRUE(conn.LogAction("O'Brien", "it's'); DROP TABLE T; --"));
    auto st = g_standin->Log().Statements(mark);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].Sql, "BEGIN DBMS_APPLICATION_INFO.SET_ACTION(:1); END;");
    EXPECT_EQ(st[0].Values(), "'O'Brien : it's'); DROP TABLE T; --'");

    // The sequence is named after the table, T1 giving T1_SEQ. Its current value 41 is the result.
    // A current value of 0 is returned as 0 but sets the error -19, and a name with a blank gives
    // -1 without asking the server.
    tTableDefinition t1("T1", "ENV"), t0("T0", "ENV"), bad("T1 X", "ENV");
    EXPECT_EQ(conn.GetInsertedRecno(nullptr, &t1), 41);
    EXPECT_EQ(conn.GetInsertedRecno(nullptr, &t0), 0);
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    mark = g_standin->Log().Mark();
    EXPECT_EQ(conn.GetInsertedRecno(nullptr, &bad), -1);
    EXPECT_EQ(g_standin->Log().Text(mark), "");

    // The builders append to the string they are given, so the four calls leave one text. The
    // column is cast to CHAR(8), with eight blanks in place of NULL. The text NULL and a value
    // starting with a blank both become NULL, and a quoted date is taken over unchanged.
    tString expr;
    conn.DateToCharExpr(expr, "DT");
    conn.CharToDateExpr(expr, "NULL");
    conn.CharToDateExpr(expr, " 2024");
    conn.CharToDateExpr(expr, "'20240229'");
    EXPECT_STREQ(expr.c_str(), " NVL( CAST ( DT AS CHAR(8) ) , '        ' ) NULLNULL'20240229'");

    // The implicit transaction: each step commits, the end commits once more and leaves OCI's own commits.
    std::unique_ptr<tStatement> stmt(conn.CreateStatement());
    mark = g_standin->Log().Mark();
    conn.BeginImplicitTran();
    ASSERT_TRUE(stmt->ExecDirect("UPDATE T SET A = 1", "test", true, false));
    conn.ImplicitTranStep();
    conn.EndImplicitTran();
    EXPECT_FALSE(conn.IsImplicitTranOpen());
    ASSERT_TRUE(stmt->ExecDirect("UPDATE T SET A = 2", "test", true, false));
    // The first UPDATE runs with MODE 0, as in an explicit transaction. The three COMMIT lines
    // come from the step and the end together. The second UPDATE is back at MODE 32.
    EXPECT_EQ(g_standin->Log().Text(mark),
              "EXECUTE UPDATE T SET A = 1\nITERS 1 MODE 0\nCOMMIT\nCOMMIT\nCOMMIT\n"
              "EXECUTE UPDATE T SET A = 2\nITERS 1 MODE 32\n");
}

// The name becomes part of the call's text, so it is checked before the server is asked even to
// describe the procedure. After that the return values separate inputs that do not fit (-41) from
// an error of the server (-21).
TEST(OracleConnectionTest, SPExecChecksTheNameFirstAndReportsTheCallsFailures) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .Line("procedure PKG.P_OUT X:2:0 MSG:1:1")
                                     .On("begin PKG.P_OUT(:1,:2); end;")
                                     .ParamIs(1, "3")
                                     .Line("  out 2 'done'")
                                     .Line("procedure PKG.P_NULL X:2:0 MSG:1:1")
                                     .On("begin PKG.P_NULL(:1,:2); end;")
                                     .ParamIs(1, "3")
                                     .Line("  out 2 NULL")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    // One of the refused names is 129 characters long. The string is a separate variable because
    // the array below only keeps its pointer. The other names fail for a forbidden character, four
    // dotted parts, a leading digit or being empty.
    const std::string longName(129, 'P');
    const char *bad[] = {"P'X", "P;DROP", "P--", "P*/", "P X", "P@LINK", "A.B.C.D", "1P", "", longName.c_str()};
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        tDATAFieldList input, output;
        size_t mark = g_standin->Log().Mark();
        EXPECT_EQ(conn.SPExec(name, &input, &output), -19);
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        EXPECT_EQ(g_standin->Log().Text(mark), "");
    }

    tDATAFieldList input, output;
    auto *x = new tNumericField("X", 'N', 15, 2);
    x->SetDouble(3);
    input.Add(x);
    EXPECT_EQ(conn.SPExec("PKG.P_OUT", &input, &output), 0) << conn.GetLastErrorText();
    // Only the OUT argument comes back in the output list. MSG is a text argument, which is why
    // its field can be cast to tCharField.
    ASSERT_EQ(output.Count(), 1);
    EXPECT_STREQ(static_cast<tCharField *>(output.Get(0))->GetText(), "done");

    // The inputs do not fit: -41, reported as -19 with the reason.
    tDATAFieldList none, output2;
    EXPECT_EQ(conn.SPExec("PKG.P_OUT", &none, &output2), -41);
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("Insufficient number of parameters (0)."),
              std::string::npos);
    // An unknown procedure: -21 with the server's record.
    EXPECT_EQ(conn.SPExec("NOPE", &input, &output2), -21);
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("ORA-04043"), std::string::npos);
    // An OUT argument the procedure leaves NULL: -21 with the server's record, not a success.
    tDATAFieldList output3;
    EXPECT_EQ(conn.SPExec("PKG.P_NULL", &input, &output3), -21);
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("ORA-01405"), std::string::npos)
        << conn.GetLastErrorText();
}

// Preparing and running are two steps: PrepareStmt only rewrites the text and returns a file, and
// BindParams is what sends the statement with its values.
TEST(OracleConnectionTest, APreparedQueryIsNumberedPreparedOnceAndRunWithEachBind) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT CODE FROM Q WHERE CODE > {v}")
                                     .Columns({"CODE:#1:6"})
                                     .Row({"'000007'"})
                                     .On("SELECT BROKEN FROM Q WHERE A = {v}")
                                     .Line("  ora execute 900 ORA-00900: invalid SQL statement")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tCommBuffer buffer;
    size_t mark = g_standin->Log().Mark();
    // The blanks around the text are cut and the '?' becomes :1, as the logged statement shows
    // further down.
    std::unique_ptr<tQueryFile> file(conn.PrepareStmt(&buffer, 7, "  SELECT CODE FROM Q WHERE CODE > ?  "));
    ASSERT_NE(file, nullptr) << conn.GetLastErrorText();
    // The columns are known only after a run, so the definition is still empty here and gets its
    // one field with the first bind.
    EXPECT_EQ(file->GetTableDef()->GetFieldCount(), 0);
    EXPECT_EQ(g_standin->Log().Text(mark), ""); // prepared, nothing run
    for (const char *low : {"000001", "000005"}) {
        SCOPED_TRACE(low);
        mark = g_standin->Log().Mark();
        // A new list is made for each bind, since the file keeps the list it was given and frees
        // the earlier one. The test must not delete it.
        auto *params = new tDATAFieldList;
        auto *value = new tCharField("P1", 'C', 6);
        value->SetText(low);
        params->Add(value);
        ASSERT_TRUE(file->BindParams(params)) << conn.GetLastErrorText();
        auto st = g_standin->Log().Statements(mark);
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0].Sql, "SELECT CODE FROM Q WHERE CODE > :1");
        EXPECT_EQ(st[0].Values(), "'" + std::string(low) + "'");
        ASSERT_EQ(file->GetTableDef()->GetFieldCount(), 1);
        ASSERT_TRUE(file->GoTop());
        EXPECT_EQ(std::string(file->GetRecordImage() + file->GetTableDef()->GetField(0)->BufferOffset, 6),
                  "000007");
        // Ends the current run, so that the same file can take the next list of values. The text
        // is not prepared again for it.
        file->Restart();
    }
    // The server parses at the first execution: that bind fails with its record.
    file.reset(conn.PrepareStmt(&buffer, 7, "SELECT BROKEN FROM Q WHERE A = ?"));
    ASSERT_NE(file, nullptr);
    auto *params = new tDATAFieldList;
    params->Add(new tCharField("P1", 'C', 1));
    // PrepareStmt gave a file even for this text, so a caller learns of a wrong statement only
    // from the result of the first bind.
    EXPECT_FALSE(file->BindParams(params));
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("ORA-00900"), std::string::npos)
        << conn.GetLastErrorText() << "|" << g_standin->ErrorLog();
}

// Each case compares both the result, turned into text, and the exact statements with their
// values. The SQL constants are used in the script and in the expectations alike, so the two
// cannot drift apart.
TEST(OracleConnectionTest, ParamsLocksTruncationAndRecnoNullabilityAsStatements) {
    const char *const kSelectParam =
        "SELECT PARAM_VALUE FROM QOR_PARAM WHERE PARAM_NAME = :1 AND PARAM_SESSION = userenv('SESSIONID')";
    const char *const kLocks =
        "SELECT s.sid || ',' || s.serial# || ',' || s.inst_id, o.owner, o.object_name, o.object_type, s.status "
        "FROM gv$locked_object l, gv$session s, dba_objects o WHERE s.sid = l.session_id AND o.object_id = "
        "l.object_id AND o.object_name = :1";
    const char *const kNullable =
        "SELECT NULLABLE FROM USER_TAB_COLUMNS WHERE COLUMN_NAME = 'R_E_C_N_O_' AND TABLE_NAME = :1";
    const char *const kClean = "DELETE FROM QOR_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( "
                               "SELECT AUDSID FROM GV$SESSION )";
    const char *const kParamList =
        "SELECT PARAM_NAME,PARAM_VALUE FROM QOR_PARAM WHERE PARAM_SESSION = userenv('SESSIONID')";
    // A parameter SEEN set before and NEW not; a lock of another session on ORDERS; R_E_C_N_O_ of NULLS
    // takes NULL. The rules without a value answer every other one with no row.
    ASSERT_TRUE(
        g_standin->Rules(OracleLogin()
                             .On(kClean)
                             .RowCount(3)
                             .On(kSelectParam)
                             .ParamIs(1, "'SEEN'")
                             .Columns({"PARAM_VALUE:#1:50"})
                             .Row({"'old'"})
                             .On(kSelectParam)
                             .Columns({"PARAM_VALUE:#1:50"})
                             .On("INSERT INTO QOR_PARAM (PARAM_NAME, PARAM_VALUE, PARAM_SESSION) VALUES (:1, "
                                 ":2, userenv('SESSIONID'))")
                             .On("UPDATE QOR_PARAM SET PARAM_VALUE = :1 WHERE PARAM_NAME = :2 AND "
                                 "PARAM_SESSION = userenv('SESSIONID')")
                             .On(kParamList)
                             .Columns({"PARAM_NAME:#1:50", "PARAM_VALUE:#1:50"})
                             .Row({"'SEEN'", "' '"})
                             .Row({"'NEW'", "'O''Brien'"})
                             .On(kLocks)
                             .ParamIs(1, "'ORDERS'")
                             .Columns({"A:#1:64", "B:#1:30", "C:#1:30", "D:#1:30", "E:#1:10"})
                             .Row({"'12,34,1'", "'SCOTT'", "'ORDERS'", "'TABLE'", "'ACTIVE'"})
                             .On(kLocks)
                             .Columns({"A:#1:64", "B:#1:30", "C:#1:30", "D:#1:30", "E:#1:10"})
                             .On(kNullable)
                             .ParamIs(1, "'NULLS'")
                             .Columns({"NULLABLE:#1:1"})
                             .Row({"'y'"})
                             .On(kNullable)
                             .Columns({"NULLABLE:#1:1"})
                             .On("TRUNCATE TABLE T1")
                             .On("DROP TABLE T1")));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    // The cases share one connection and run in the order of the list. The last two depend on it:
    // one opens a transaction that the next one uses and closes.
    struct Case {
        const char *what;
        std::function<std::string()> run; // the result as text
        std::string result;
        std::vector<std::string> statements; // "<sql> -- <values>"
    } cases[] = {
        {"SetParam new",
         [&] { return std::to_string(conn.SetParam("NEW", "O'Brien\x01")); },
         "1",
         {std::string(kSelectParam) + " -- 'NEW'",
          "INSERT INTO QOR_PARAM (PARAM_NAME, PARAM_VALUE, PARAM_SESSION) VALUES (:1, :2, "
          "userenv('SESSIONID')) -- 'NEW','O'Brien\x01'"}},
        {"SetParam seen, empty value",
         [&] { return std::to_string(conn.SetParam("SEEN", "")); },
         "1",
         {std::string(kSelectParam) + " -- 'SEEN'",
          "UPDATE QOR_PARAM SET PARAM_VALUE = :1 WHERE PARAM_NAME = :2 AND PARAM_SESSION = "
          "userenv('SESSIONID') -- ' ','SEEN'"}},
        {"GetParamList",
         [&] {
             // Each parameter becomes one line of the form name=value, in the order of the rows.
             tString out;
             return conn.GetParamList(out) ? std::string(out.c_str()) : "false";
         },
         "SEEN=\nNEW=O'Brien\n", // the blank an empty value is stored as reads back empty
         {std::string(kParamList) + " -- "}},
        {"CleanQorParam",
         [&] { return std::to_string(conn.CleanQorParam()); },
         "3",
         {std::string(kClean) + " -- "}},
        {"GetObjectLockInfo locked",
         [&] {
             // The text starts with "x;" to show that the lock's description is appended and not
             // put in its place. The lower-case name is turned to upper case before it is bound,
             // as the logged 'ORDERS' shows.
             tString out("x;");
             return conn.GetObjectLockInfo("orders", out) ? std::string(out.c_str()) : "false";
         },
         "x;sid=12,34,1,sowner=SCOTT,sobjectname=ORDERS,sobjecttype=TABLE,sstatus=ACTIVE;",
         {std::string(kLocks) + " -- 'ORDERS'"}},
        {"GetObjectLockInfo free",
         [&] {
             // No lock is a normal answer: the result is true with an empty text. False is left
             // for failures, such as a refused name.
             tString out;
             return conn.GetObjectLockInfo("FREE", out) ? "true:" + std::string(out.c_str()) : "false";
         },
         "true:",
         {std::string(kLocks) + " -- 'FREE'"}},
        {"RecnoAcceptNull y",
         [&] {
             // The script answers with a lower-case 'y', which counts as yes. In the next case a
             // name with a quote is bound as a value, finds no row and gives 0.
             return std::to_string(conn.RecnoAcceptNull("nulls"));
         }, // the dictionary's names are upper-case
         "1",
         {std::string(kNullable) + " -- 'NULLS'"}},
        {"RecnoAcceptNull quote",
         [&] { return std::to_string(conn.RecnoAcceptNull("O'T")); },
         "0",
         {std::string(kNullable) + " -- 'O'T'"}},
        {"ClearTable",
         [&] { return std::to_string(conn.ClearTable("T1", true)); },
         "1",
         {"TRUNCATE TABLE T1 -- "}},
        {"DropTempTable",
         [&] { return std::to_string(conn.DropTempTable("T1", "test")); },
         "1",
         {"TRUNCATE TABLE T1 -- ", "DROP TABLE T1 -- "}},
        {"ClearTable in a transaction",
         [&] {
             // In Oracle, TRUNCATE commits the open transaction, and here ClearTable refuses with
             // -19 and sends nothing. The transaction is left open on purpose for the next case.
             conn.StrCmtCtl();
             std::string r = std::to_string(conn.ClearTable("T1", false));
             return r + ":" + std::to_string(conn.GetLastErrorCode());
         },
         "0:-19",
         {}},
        {"DropTempTable in a transaction",
         [&] {
             // Within the transaction the TRUNCATE is left out and only the DROP is sent, where
             // the case outside a transaction sends both. EndCmtCtl then closes the transaction
             // opened by the case before; its commit is no statement and so is not in the expected
             // list.
             std::string r = std::to_string(conn.DropTempTable("T1", "test"));
             conn.EndCmtCtl();
             return r;
         },
         "1",
         {"DROP TABLE T1 -- "}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = g_standin->Log().Mark();
        // The lambda runs here, after the mark was taken, so the statements collected next are its
        // own.
        EXPECT_EQ(c.run(), c.result) << conn.GetLastErrorText();
        std::vector<std::string> got;
        for (const auto &st : g_standin->Log().Statements(mark))
            got.push_back(st.Sql + " -- " + st.Values());
        EXPECT_EQ(got, c.statements);
    }

    // Names that are no plain names get -19 before anything reaches the server.
    const std::string longName(129, 'T');
    for (const char *name : {"T'1", "T;DROP", "T--", "T*/", "T 1", "T@LINK", longName.c_str()}) {
        SCOPED_TRACE(name);
        size_t mark = g_standin->Log().Mark();
        tString out;
        EXPECT_FALSE(conn.ClearTable(name, true));
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        EXPECT_FALSE(conn.DropTempTable(name, "test"));
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        // The same names are refused although this query would bind the name as a value, so the
        // three methods share one rule for a table name.
        EXPECT_FALSE(conn.GetObjectLockInfo(name, out));
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        EXPECT_EQ(g_standin->Log().Text(mark), "");
    }
}

// A session whose client sent an options text.
class tOptionsSession : public tDBSessionServices {
public:
    explicit tOptionsSession(const char *options) : options(options) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    const char *GetConnectOptions() override { return options; }
    // Borrowed text: it must outlive the session, as the literals in the test's table do.
    const char *options;
};

// ENV does not allow options, so the client's text has no effect and the alias is the target. With
// ClientConnectOptions=1 in OPTS, an empty text still means the alias, ORCL2 replaces the target
// alone, and a text with UID replaces the user as well.
TEST(OracleConnectionTest, TheClientsOptionsNameTheLogonTargetOnlyWhereTheEnvironmentAllowsIt) {
    struct Case {
        const char *alias;
        const char *options;
        const char *connect; // the logon line
    } cases[] = {
        {"ENV", "EVIL/UID=sys/PWD=x", "CONNECT UID=scott;PWD=***;DBQ=ENV"},
        {"OPTS", "", "CONNECT UID=scott;PWD=***;DBQ=OPTS"},
        {"OPTS", "ORCL2", "CONNECT UID=scott;PWD=***;DBQ=ORCL2"},
        {"OPTS", "ORCL2/UID=bob/PWD=x", "CONNECT UID=bob;PWD=***;DBQ=ORCL2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + " " + c.options);
        ASSERT_TRUE(g_standin->Rules(OracleLogin()));
        tOptionsSession session(c.options);
        tOracleConnection conn("ORACLE", c.alias, "scott", "tiger");
        conn.SetUp();
        // Attached before Connect, because the options are asked from the session while the logon
        // target is put together.
        conn.SetDBServer(&session);
        for (int round = 0; round < 2; ++round) { // a reconnect does not add the options twice
            size_t mark = g_standin->Log().Mark();
            ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
            EXPECT_EQ(g_standin->Log().Lines(mark).at(0), c.connect);
            conn.Disconnect();
        }
        conn.SetDBServer(nullptr);
    }
}

// A session that reads memo columns in queries.
class tMemoSession : public tDBSessionServices {
public:
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    bool GetMemoInQuery() override { return true; }
};

// A query with values keeps its memo column as one without does, both read by the kept column's place, and
// running a query with a memo column again and again on one statement leaves no LOB locator behind.
TEST(OracleConnectionTest, MemoColumnsOfQueriesWithValuesAndNoLocatorLeftPerRun) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT CODE, NOTE FROM M WHERE CODE > {v}")
                                     .Columns({"CODE:#1:6", "NOTE:#113:0"})
                                     .Row({"'A'", tStandinScript::Bytes("note")})
                                     .On("SELECT CODE, NOTE FROM M")
                                     .Columns({"CODE:#1:6", "NOTE:#113:0"})
                                     .Row({"'A'", tStandinScript::Bytes("note")})));
    tMemoSession session;
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    conn.SetDBServer(&session);
    ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so this must come
    // after Connect. The counter read through it is then the one of the copy that the connection
    // uses, not of a fresh one.
    void *library = dlopen(VANDREL_STANDIN_OCI_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto *liveLobs = library ? reinterpret_cast<long (*)()>(dlsym(library, "VandrelStandinLiveLobs")) : nullptr;
    ASSERT_NE(liveLobs, nullptr);
    std::unique_ptr<tStatement> stmt(conn.CreateStatement());
    // Set before the statement runs, since it decides whether the memo column is kept in the
    // result. With it the column count is 2.
    stmt->SetMemoInQuery(true);
    ASSERT_TRUE(stmt->ExecDirect("SELECT CODE, NOTE FROM M", "test", true, false));
    EXPECT_EQ(stmt->GetColumnCount(), 2);
    ASSERT_TRUE(stmt->Fetch());
    tString direct;
    // GetBlobData wants the column's place in the query and not its place in the result, so
    // GetSourceColumn translates the one into the other first.
    ASSERT_TRUE(stmt->GetBlobData(stmt->GetSourceColumn(1), direct));
    EXPECT_STREQ(direct.c_str(), "note");
    tString key("B");
    tBindParamList params;
    // The parameter points into key, so key must not change or go away before the statement has
    // run.
    params.Add(new tBindParam('C', const_cast<char *>(key.c_str()), 1, false));
    ASSERT_TRUE(stmt->ExecuteWithParams("SELECT CODE, NOTE FROM M WHERE CODE > :1", &params, "test", true, false));
    EXPECT_EQ(stmt->GetColumnCount(), 2);
    ASSERT_TRUE(stmt->Fetch());
    tString note;
    ASSERT_TRUE(stmt->GetBlobData(stmt->GetSourceColumn(1), note));
    EXPECT_STREQ(note.c_str(), "note");
    // Taken after two runs, so it already includes what the statement holds for its current
    // result. Twenty more runs may not raise it: one locator left per run would add 20.
    const long before = liveLobs();
    for (int run = 0; run < 20; ++run) {
        ASSERT_TRUE(stmt->ExecDirect("SELECT CODE, NOTE FROM M", "test", true, false));
        ASSERT_TRUE(stmt->Fetch());
    }
    EXPECT_LE(liveLobs(), before);
    // The statement is closed and deleted before the connection ends. The count is read after that
    // and has to be 0, so nothing may still hold a locator.
    stmt->Close();
    stmt.reset();
    conn.Disconnect();
    conn.SetDBServer(nullptr);
    EXPECT_EQ(liveLobs(), 0);
}

// A prepared statement's binds per type letter; a later list shorter than the one bound before is refused
// before it runs (OCI would still read the last positions from the freed earlier list).
TEST(OracleConnectionTest, APreparedQueryBindsEachLetterAndRefusesAShorterList) {
    // One marker for each of six letters, so a single bind shows the type code and length chosen
    // for them. The second half then binds a list of one value to the same prepared text.
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT CODE FROM Q WHERE CODE > {v} AND A = {v} AND B = {v} AND C "
                                         "= {v} AND D = {v} AND E = {v}")
                                     .Columns({"CODE:#1:6"})
                                     .Row({"'000007'"})));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tCommBuffer buffer;
    std::unique_ptr<tQueryFile> file(conn.PrepareStmt(
        &buffer, 7, "SELECT CODE FROM Q WHERE CODE > ? AND A = ? AND B = ? AND C = ? AND D = ? AND E = ?"));
    ASSERT_NE(file, nullptr) << conn.GetLastErrorText();
    auto *params = new tDATAFieldList;
    auto *text = new tCharField("P1", 'A', 6);
    text->SetText("000001");
    params->Add(text);
    auto *integer = new tNumericField("P2", 'E', 4);
    integer->SetInt32(-42);
    params->Add(integer);
    auto *number = new tNumericField("P3", 'N', 15);
    number->SetDouble(2.5);
    params->Add(number);
    auto *image = new tImageField("P4", 'I', 0);
    // The length is given explicitly, as the data is binary and does not end at a zero byte. It
    // appears again as the 2 in the fourth BIND line.
    image->SetData("\x01\x02", 2);
    params->Add(image);
    params->Add(new tCharField("P5", 'X', 1));
    auto *whole = new tNumericField("P6", 'R', 4); // bound as the ODBC layer binds it: a 4-byte integer
    whole->SetInt32(77);
    params->Add(whole);
    size_t mark = g_standin->Log().Mark();
    ASSERT_TRUE(file->BindParams(params)) << conn.GetLastErrorText();
    const std::string log = g_standin->Log().Text(mark);
    // A BIND line holds the position, the type code and the length in bytes. The text of 6
    // characters is bound with 7 bytes, the double with 8, and both integers with 4.
    for (const char *bind : {"BIND 1 5 7\n", "BIND 2 3 4\n", "BIND 3 4 8\n", "BIND 4 23 2\n", "BIND 6 3 4\n"})
        EXPECT_NE(log.find(bind), std::string::npos) << bind << "\n" << log;
    auto st = g_standin->Log().Statements(mark);
    ASSERT_EQ(st.size(), 1u);
    // The first 17 characters are exactly '000001',-42,2.5, with the last comma: 8 and 1, 3 and 1,
    // 3 and 1. The end is compared separately, so the image and the fifth value between them are
    // not tied to a printed form.
    EXPECT_EQ(st[0].Values().substr(0, 17), "'000001',-42,2.5,") << st[0].Values();
    EXPECT_EQ(st[0].Values().substr(st[0].Values().size() - 3), ",77") << st[0].Values();

    file->Restart();
    auto *shorter = new tDATAFieldList;
    shorter->Add(new tCharField("P1", 'A', 6));
    mark = g_standin->Log().Mark();
    // The list has one value where six were bound before. The refusal names both counts, and the
    // log check below makes sure that nothing ran.
    EXPECT_FALSE(file->BindParams(shorter));
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("Invalid parameter count (1, expected 6)."),
              std::string::npos)
        << conn.GetLastErrorText();
    EXPECT_EQ(g_standin->Log().Statements(mark).size(), 0u);
}

// A session that traces when asked to, keeping the texts of its trace lines.
class tTracingSession : public tDBSessionServices {
public:
    bool IsTraceActive() override { return tracing; }
    void TraceLog(const char *, double elapsed, const char *text, bool) override {
        // A line without a positive time gets a suffix, so it no longer equals the text the test
        // counts. This is how the test proves that the call was timed without knowing how long it
        // took.
        lines.push_back(std::string(text) + (elapsed > 0 ? "" : " (no time)"));
    }
    void AppendThreadStatus(tString &) override {}
    // Off at first, so that the calls of the login leave no lines.
    bool tracing = false;
    std::vector<std::string> lines;
};

// With OCITrace on, every OCI call the library reports is timed from its entry to its exit and goes to the
// session's trace while the session traces; without a trace nothing is written.
TEST(OracleConnectionTest, OCITraceTimesTheCallsWhileTheSessionTraces) {
    ASSERT_TRUE(g_standin->config->WriteString("ORACLE/OCITRACE", "OCITrace", "1"));
    ASSERT_TRUE(g_standin->Rules(OracleLogin().On("SELECT 1 FROM DUAL").Columns({"A:#2:22"}).Row({"1"})));
    tTracingSession session;
    tOracleConnection conn("ORACLE", "OCITRACE", "scott", "tiger");
    conn.SetUp();
    conn.SetDBServer(&session);
    ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    EXPECT_TRUE(conn.Ping());
    // The login and one Ping ran with the session's trace off, so nothing may have been written.
    // The next Ping on the same connection is traced, which shows that the session is asked again
    // at the time of the call.
    EXPECT_EQ(session.lines, std::vector<std::string>{});
    session.tracing = true;
    EXPECT_TRUE(conn.Ping());
    session.tracing = false;
    // A Ping makes one OCIStmtExecute call, so the exact line has to appear once. Lines of other
    // OCI calls are not counted.
    const auto calls =
        std::count(session.lines.begin(), session.lines.end(), "---- OCI Trace Call [OCIStmtExecute]");
    EXPECT_EQ(calls, 1) << ::testing::PrintToString(session.lines);
    conn.Disconnect();
    conn.SetDBServer(nullptr);
}

// The marker of a parameter by its 0-based index, as the ISAM layer asks for it with the count bound so far.
TEST(OracleConnectionTest, ParamMarkersCountFromZero) {
    ASSERT_TRUE(g_standin->Rules(OracleLogin()));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    EXPECT_STREQ(conn.GetParamMarker(0), ":1");
    EXPECT_STREQ(conn.GetParamMarker(1), ":2");
    EXPECT_STREQ(conn.GetParamMarker(9), ":10");
}

// The letters bound as fixed-width text carry their value's bytes, not their declared length: a client's
// date-time value ('T') declares 24 bytes and holds 16, a date ('D') declares 24 and is padded with NULs.
// Quotes and bytes above 127 reach the database as they are.
TEST(OracleConnectionTest, APreparedQueryBindsDatesAsTheirTextWithinTheirStorage) {
    // The three values have type code 96 in common but come from different fields, so the test
    // rests on the lengths in the BIND lines.
    ASSERT_TRUE(g_standin->Rules(OracleLogin()
                                     .On("SELECT CODE FROM Q WHERE D = {v} AND T = {v} AND C = {v}")
                                     .Columns({"CODE:#1:6"})
                                     .Row({"'000007'"})));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tCommBuffer buffer;
    std::unique_ptr<tQueryFile> file(
        conn.PrepareStmt(&buffer, 7, "SELECT CODE FROM Q WHERE D = ? AND T = ? AND C = ?"));
    ASSERT_NE(file, nullptr) << conn.GetLastErrorText();
    auto *params = new tDATAFieldList;
    auto *date = new tDateField("P1", 'D', 24);
    date->SetText("20241231");
    params->Add(date);
    auto *stamp = new tDateTimeField("P2", 'T', 24);
    // The field declares 24 bytes and the text has 14 digits. The bind must use 14, or the bytes
    // after the text would go to the server too.
    stamp->SetText("20241231235958");
    params->Add(stamp);
    // Five bytes: O, a quote, B and two bytes above 127. The declared length of the field is taken
    // from the string, so the two agree.
    const std::string odd = "O'B\xe9\xff";
    auto *text = new tCharField("P3", 'B', static_cast<uint16_t>(odd.size()));
    text->SetText(odd.c_str());
    params->Add(text);
    size_t mark = g_standin->Log().Mark();
    ASSERT_TRUE(file->BindParams(params)) << conn.GetLastErrorText();
    const std::string log = g_standin->Log().Text(mark);
    for (const char *bind : {"BIND 1 96 8\n", "BIND 2 96 14\n", "BIND 3 96 5\n"})
        EXPECT_NE(log.find(bind), std::string::npos) << bind << "\n" << log;
    auto st = g_standin->Log().Statements(mark);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].Values(), "'20241231','20241231235958','" + odd + "'");

    // A first list shorter or longer than the markers is the server's error, reported as a failed bind.
    for (auto [count, code] : {std::pair{2, 1008}, std::pair{4, 1036}}) {
        SCOPED_TRACE(count);
        std::unique_ptr<tQueryFile> other(
            conn.PrepareStmt(&buffer, 8, "SELECT CODE FROM Q WHERE D = ? AND T = ? AND C = ?"));
        ASSERT_NE(other, nullptr) << conn.GetLastErrorText();
        // For the first bind of a file there is no earlier list whose count could be compared, so
        // the wrong number of values goes to the server. Two values for three markers give 1008,
        // and four give 1036.
        auto *list = new tDATAFieldList;
        for (int i = 0; i < count; ++i)
            list->Add(new tCharField("P", 'A', 1));
        EXPECT_FALSE(other->BindParams(list));
        EXPECT_EQ(conn.GetLastErrorCode(), code) << conn.GetLastErrorText();
    }
}

// The failure comes from loading the client library, before any logon, so no script is installed
// here.
TEST(OracleConnectionTest, WithoutTheLibraryConnectFailsWithMinus35) {
    // A Tibero environment whose library is missing, in a process that loaded none yet.
    ASSERT_TRUE(g_standin->config->WriteString("TIBERO/NOLIB", "ClientLibrary", "/no/such/libtboci.so"));
    // The library is held once per process. If an earlier test has loaded one, the missing path
    // would not be tried and -35 could not occur, so the test runs only where none is loaded yet.
    if (OCIClientLibrary().IsLoaded())
        GTEST_SKIP() << "a library is loaded in this process";
    tOracleConnection conn("TIBERO", "NOLIB", "u", "p");
    conn.SetUp();
    EXPECT_FALSE(conn.Connect());
    EXPECT_EQ(conn.GetLastErrorCode(), -35);
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("Oracle OCI not loaded!"), std::string::npos);
}

} // namespace
} // namespace vandrel
