/*
 * Checks how an MSSQL connection opens, what it sends and the SQL texts it builds, with a scripted
 * server in place of a real one. A table of cases drives Connect through versions, drivers,
 * failures and settings, comparing the exact statements sent and the state left behind. The other
 * tests open or only make a connection, call a few methods and compare results, the last error and
 * the statements logged since mark_. The script has to be written before the step that needs its
 * answers, and rules placed ahead of the fixture's answer first.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"

namespace vandrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// These three texts are compared whole and in order with what the connect sends, so any change to
// the wording of a statement must be made here too.
constexpr const char *kSpid = "SELECT @@SPID AS PARAM_SESSION";
constexpr const char *kOwnRows = "DELETE FROM QOR_PARAM WHERE PARAM_SESSION = @@SPID";
constexpr const char *kCollation =
    "select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO";

// One connect: what the script and the settings say, and what the connection did.
struct tConnectCase {
    // Becomes the suffix of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores, as gtest requires.
    const char *name;
    std::vector<std::string> scriptAfterFixture; // lines that replace the fixture's answers
    std::vector<std::string> scriptBefore;       // rules that answer before the fixture's
    std::string ini;
    bool connects;
    bool mars;
    // Expected level after Connect, which can differ from the one in ini. Like mars it is compared
    // only when the connect succeeds, so the failing cases just carry 0.
    int isolation;
    std::vector<std::string> statements; // every statement sent, in order
    std::string logged;                  // in the error log ("" nothing asked)
};

// The TEST_F tests below share this fixture but have no parameter, so they must not call
// GetParam(), which gtest aborts on outside a TEST_P.
class MsConnect : public MsTest, public ::testing::WithParamInterface<tConnectCase> {};

TEST_P(MsConnect, StepsAndOutcome) {
    const tConnectCase &c = GetParam();
    tStandinScript before, after;
    for (const std::string &line : c.scriptBefore)
        before.Line(line);
    Script(before);
    if (!c.scriptAfterFixture.empty()) {
        for (const std::string &line : c.scriptAfterFixture)
            after.Line(line);
        tStandinScript both;
        // Order matters: a rule placed before the fixture answers in its stead, while an info line
        // has to come after the fixture to replace its value. This overwrites the script written
        // above, so the before rules are appended again.
        both.Append(before).Include(StandinFixture("MSSQL")).Append(after);
        both.WriteTo((dir_ / "standin.script").string());
    }
    tMSSQLConnection &conn = Make(c.ini);
    // Marked just before Connect, so that the statements and the DISCONNECT looked for below
    // belong to this connect alone.
    mark_ = log_.Mark();
    EXPECT_EQ(conn.Connect(), c.connects) << ErrorLog();
    EXPECT_THAT(Sent(), ElementsAreArray(c.statements)) << log_.Text();
    if (!c.logged.empty()) {
        EXPECT_THAT(ErrorLog(), HasSubstr(c.logged));
    }
    if (c.connects) {
        EXPECT_TRUE(conn.IsConnected());
        EXPECT_EQ(conn.HasMars(), c.mars);
        EXPECT_EQ(conn.GetSettings().IsolationLevel, c.isolation);
    } else {
        // A failed connect leaves no half-made session open.
        EXPECT_FALSE(conn.IsConnected());
        // A refused version fails before any statement is sent, so that case expects an empty list
        // and a DISCONNECT is not asked of it.
        if (c.statements.size() > 0) {
            EXPECT_THAT(log_.Text(mark_), HasSubstr("DISCONNECT"));
        }
    }
}

const std::vector<std::string> kPlain = {kSpid, kOwnRows, kCollation};

// The statement lists show where each connect stops: SpidFails after the first statement,
// CollationFails after the third. MARS missing is only logged and the connect goes on.
// MarsDrivers=MSODBCSQL, libTDS accepts libtdsodbc.so, so the blank after the comma and the case
// do not count. ReadSnapshot=1 gives level 2 when the database has the option on, even over
// IsolationLevel=4; when it is off, the level is 1 and a message is logged. LockTimeout=5 is in
// seconds and is sent as 5000, since SET LOCK_TIMEOUT takes milliseconds.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsConnect,
    ::testing::Values(
        tConnectCase{"Default", {}, {}, "", true, true, 1, kPlain, ""},
        tConnectCase{"Version65Refused",
                     {"info DBMS_VER 06.50.0201"},
                     {},
                     "",
                     false,
                     false,
                     0,
                     {},
                     "VERSION 6 NOT SUPPORTED."},
        tConnectCase{"Version80WithoutMars",
                     {"info DBMS_VER 08.00.2039"},
                     {},
                     "",
                     true,
                     false,
                     1,
                     kPlain,
                     "[MSSQL] MARS not available for MSSQL Version 8.000000"},
        tConnectCase{"OldDriverWithoutMars",
                     {"info DRIVER_NAME SQLSRV32.DLL"},
                     {},
                     "",
                     true,
                     false,
                     1,
                     kPlain,
                     "[ERROR][MSSQL] MARS not available with ODBC Driver SQLSRV32.DLL"},
        tConnectCase{"DriverPathBaseName",
                     {"info DRIVER_NAME /opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.3.so.2.1"},
                     {},
                     "",
                     true,
                     true,
                     1,
                     kPlain,
                     ""},
        tConnectCase{"MarsDriversSetting",
                     {"info DRIVER_NAME libtdsodbc.so"},
                     {},
                     "MarsDrivers=MSODBCSQL, libTDS\n",
                     true,
                     true,
                     1,
                     kPlain,
                     ""},
        tConnectCase{"SpidFails",
                     {},
                     {"contains SELECT @@SPID", "  diag 42000 4060 Cannot open database"},
                     "",
                     false,
                     false,
                     0,
                     {kSpid},
                     "Unable to get @@SPID value."},
        tConnectCase{"CollationFails",
                     {},
                     {"contains DATABASEPROPERTYEX", "  diag 42000 4060 Cannot open database"},
                     "",
                     false,
                     false,
                     0,
                     kPlain,
                     "Unable to get Current DB Collation value."},
        tConnectCase{"SnapshotOn",
                     {},
                     {"contains SELECT DB_NAME()", "  columns N:C:128", "  row 'SALES'",
                      "contains is_read_committed_snapshot_on", "  columns S:I", "  row 1"},
                     "ReadSnapshot=1\nIsolationLevel=4\n",
                     true,
                     true,
                     2,
                     {kSpid, kOwnRows, kCollation, "SELECT DB_NAME()",
                      "select is_read_committed_snapshot_on from sys.databases where name = N'SALES'"},
                     ""},
        tConnectCase{"SnapshotOff",
                     {},
                     {"contains SELECT DB_NAME()", "  columns N:C:128", "  row 'SALES'",
                      "contains is_read_committed_snapshot_on", "  columns S:I", "  row 0"},
                     "ReadSnapshot=1\n",
                     true,
                     true,
                     1,
                     {kSpid, kOwnRows, kCollation, "SELECT DB_NAME()",
                      "select is_read_committed_snapshot_on from sys.databases where name = N'SALES'"},
                     "Failed to set READ COMMITTED SNAPSHOT Isolation"},
        tConnectCase{"RepeatableReadKept", {}, {}, "IsolationLevel=3\n", true, true, 3, kPlain, ""},
        tConnectCase{"LockTimeout",
                     {},
                     {},
                     "LockTimeout=5\n",
                     true,
                     true,
                     1,
                     {kSpid, kOwnRows, kCollation, "SET LOCK_TIMEOUT 5000"},
                     ""}),
    [](const ::testing::TestParamInfo<tConnectCase> &info) { return std::string(info.param.name); });

// The type name given in the settings comes back in upper case, but the collation keeps the
// server's own spelling. MemoAsBlob=0 turns the memo type into IMAGE.
TEST_F(MsConnect, SettingsOfTheConnection) {
    tMSSQLConnection &plain = Connected("ClobType=nvarchar(max)\nMemoAsBlob=0\nCompression=2\n");
    EXPECT_STREQ(plain.GetClobType(), "NVARCHAR(MAX)");
    EXPECT_STREQ(plain.GetBlobType(), "IMAGE");
    EXPECT_EQ(plain.GetCompression(), 2);
    EXPECT_STREQ(plain.GetOwner(), "dbo.");
    EXPECT_STREQ(plain.GetCollation(), "Latin1_General_BIN");
    tString id;
    plain.GetDBSessionId(id);
    EXPECT_FALSE(id.IsEmpty());
    EXPECT_STREQ(plain.GetSessionIdColumn(), "SPID");

    // Made but not connected: the owner prefix comes from the user name and SchemaAsUser alone.
    // The prefix is bracketed and ends with a dot, ready to go before a table name, while the
    // schema name is plain.
    tMSSQLConnection &app = Make("SchemaAsUser=1\n", "APP");
    EXPECT_STREQ(app.GetOwner(), "[APP].");
    EXPECT_STREQ(app.GetSchemaName(), "APP");
}

// The cleared names are held in static state, not per connection. The first check therefore needs
// a name that nothing else in the same process has cleared. Connecting clears the name of the
// connection's own alias.
TEST_F(MsConnect, AnsiNPWOncePerNameWhateverTheCase) {
    EXPECT_FALSE(tMSSQLConnection::IsAnsiNPWCleared("NPW_Source"));
    tMSSQLConnection::ClearAnsiNPW("NPW_Source");
    EXPECT_TRUE(tMSSQLConnection::IsAnsiNPWCleared("npw_source"));
    EXPECT_FALSE(tMSSQLConnection::IsAnsiNPWCleared("NPW_Other"));
    Connected();
    EXPECT_TRUE(tMSSQLConnection::IsAnsiNPWCleared(alias_.c_str()));
}

TEST_F(MsConnect, DestructorRemovesOwnParameters) {
    Connected();
    // Clearing the fixture's list destroys the connection, and its destructor deletes the
    // session's rows before it disconnects. The connect sends the same DELETE, but that one lies
    // before the mark, so exactly one is expected.
    connections_.clear();
    EXPECT_THAT(Sent(), ElementsAre(kOwnRows)) << log_.Text(mark_);
    EXPECT_THAT(log_.Text(mark_), HasSubstr("DISCONNECT"));
}

// SetParam looks for the name first, then updates or inserts. The script makes OLD exist and NEW
// not, so both branches run.
TEST_F(MsConnect, QorParamTable) {
    tStandinScript rules;
    // Any column type but the expected one makes CheckQORParam return false; the table created
    // below has PARAM_SESSION as int.
    rules.Contains("syscolumns.name='PARAM_SESSION'").Columns({"NAME:C:128"}).Row({"'bigint'"});
    // Answers a row only when the first parameter is 'OLD'. The lookup of 'NEW' falls through to
    // the rule below, which has a column but no row, and so leads to the INSERT.
    rules.Contains("SELECT 1 FROM QOR_PARAM").ParamIs(1, "'OLD'").Columns({"ONE:I"}).Row({"1"});
    rules.Contains("DELETE FROM dbo.QOR_PARAM WHERE").RowCount(3);
    // The text sent has two blanks before WHERE and this rule has one, so the rules match without
    // regard to the number of blanks. The list compared at the end does keep them.
    rules.On("SELECT 1 FROM QOR_PARAM WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID").Columns({"ONE:I"});
    rules.On("UPDATE QOR_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID")
        .RowCount(1);
    rules.On("INSERT INTO QOR_PARAM( PARAM_NAME, PARAM_VALUE, PARAM_SESSION ) VALUES( ? , ? , @@SPID )")
        .RowCount(1);
    rules.On("create table QOR_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, PARAM_VALUE "
             "VarChar(50) not null)");
    rules.On("create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )");
    Script(rules);
    tMSSQLConnection &conn = Connected();
    EXPECT_FALSE(conn.CheckQORParam());
    EXPECT_TRUE(conn.SetParam("OLD", "1"));
    EXPECT_TRUE(conn.SetParam("NEW", "2"));
    EXPECT_TRUE(conn.CreateQORParam());
    // The result is the row count of the DELETE, scripted as 3. The permission query goes out
    // first.
    EXPECT_EQ(conn.CleanQorParam(), 3);
    std::vector<std::string> texts;
    // Parameters are shown after the text in the order they are bound: the UPDATE has the value
    // first and the name second, as in <'1','OLD'>.
    for (const tStandinStatement &st : SentWithParams())
        texts.push_back(st.Sql + (st.Params.empty() ? "" : " <" + st.Values() + ">"));
    EXPECT_THAT(
        texts,
        ElementsAre(
            "SELECT systypes.name FROM syscolumns INNER JOIN sysobjects ON (syscolumns.id = sysobjects.id) "
            "INNER JOIN systypes ON (syscolumns.xtype = systypes.xtype) WHERE "
            "syscolumns.name='PARAM_SESSION' and sysobjects.name='QOR_PARAM'",
            "SELECT 1 FROM QOR_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID <'OLD'>",
            "UPDATE QOR_PARAM  SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID "
            "<'1','OLD'>",
            "SELECT 1 FROM QOR_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID <'NEW'>",
            "INSERT INTO QOR_PARAM( PARAM_NAME, PARAM_VALUE, PARAM_SESSION )  VALUES( ? , ? , @@SPID ) "
            "<'NEW','2'>",
            "create table QOR_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, PARAM_VALUE "
            "VarChar(50) not null)",
            "create index QOR_PARAM1 on QOR_PARAM( PARAM_SESSION, PARAM_NAME )",
            "SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE')",
            "DELETE FROM dbo.QOR_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( SELECT session_id "
            "FROM sys.dm_exec_sessions )"));
}

// Without VIEW SERVER STATE, sys.dm_exec_sessions shows a login only its own session, so the
// cleaning would delete the rows of sessions still alive. The answer 0 must therefore stop it
// before the DELETE, with 0 rows reported.
TEST_F(MsConnect, CleanQorParamNeedsViewServerState) {
    tStandinScript rules;
    rules.Contains("HAS_PERMS_BY_NAME").Columns({"G:I"}).Row({"0"});
    Script(rules);
    tMSSQLConnection &conn = Connected();
    EXPECT_EQ(conn.CleanQorParam(), 0);
    EXPECT_THAT(Sent(), ElementsAre("SELECT HAS_PERMS_BY_NAME(NULL, NULL, 'VIEW SERVER STATE')"));
}

TEST_F(MsConnect, KillOnlyOfDigits) {
    Script(tStandinScript().On("kill 52"));
    tMSSQLConnection &conn = Connected();
    EXPECT_EQ(conn.KillInDatabase("52"), 0);
    // The id becomes part of the statement text, so only digits may pass. The refused ones cover a
    // second statement, an empty text, eleven digits, a blank inside and a sign.
    for (const char *bad : {"52; shutdown", "", "12345678901", "5 2", "-1"}) {
        EXPECT_EQ(conn.KillInDatabase(bad), -19) << bad;
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
    }
    // Only the good id reached the server: each refusal came before anything was sent.
    EXPECT_THAT(Sent(), ElementsAre("kill 52"));
}

// The native code decides, not the SQLSTATE: 1205 is a lock conflict with an empty state, and 2627
// is none even with 40001. 2601 comes from a unique index and 2627 from a key constraint, and both
// count as duplicates. A connection that was never opened is enough for these answers.
TEST_F(MsConnect, NativeErrorClasses) {
    tMSSQLConnection &conn = Make();
    for (int code : {2601, 2627})
        EXPECT_TRUE(conn.IsDuplicateKey(code, "23000")) << code;
    EXPECT_FALSE(conn.IsDuplicateKey(1205, "40001"));
    for (int code : {1205, 1222})
        EXPECT_TRUE(conn.IsLockConflict(code, "")) << code;
    EXPECT_FALSE(conn.IsLockConflict(2627, "40001"));
    EXPECT_TRUE(conn.IsUserRaisedError(50000));
    EXPECT_TRUE(conn.IsUserRaisedError(547));
    EXPECT_FALSE(conn.IsUserRaisedError(2627));
    EXPECT_EQ(conn.GetDateBindType(), 11);
}

TEST_F(MsConnect, SessionTexts) {
    tMSSQLConnection &conn = Connected();
    tString out;
    tTableDefinition table("T", "ENV");
    // NOCOUNT ON keeps the insert's row count from coming ahead of the SELECT that returns the new
    // number. SCOPE_IDENTITY() leaves out numbers made by triggers in other scopes.
    conn.AdjustInsertSQL(out, "INSERT INTO dbo.T (A) VALUES (1)", 0, table);
    EXPECT_STREQ(out.c_str(), "SET NOCOUNT ON;INSERT INTO dbo.T (A) VALUES (1); SELECT SCOPE_IDENTITY()");
    // Through a view the number is made by its insert trigger, in the trigger's scope.
    table.SetView(true);
    conn.AdjustInsertSQL(out, "INSERT INTO dbo.V (A) VALUES (1)", 0, table);
    EXPECT_STREQ(out.c_str(), "SET NOCOUNT ON;INSERT INTO dbo.V (A) VALUES (1); SELECT @@IDENTITY");
    out.Clear();
    conn.DateToCharExpr(out, "D_ATE");
    // Style 112 gives yyyymmdd, so a NULL date becomes eight blanks, the same width as a real one.
    EXPECT_STREQ(out.c_str(), "ISNULL( convert( varchar(8) , D_ATE , 112 ) , '        ' )");
    // A text that is empty or starts with a blank stands for no date, even when digits follow the
    // blank.
    for (const char *none : {"NULL", "", " 20240101"}) {
        out.Clear();
        conn.CharToDateExpr(out, none);
        EXPECT_STREQ(out.c_str(), "NULL") << none;
    }
    out.Clear();
    conn.CharToDateExpr(out, "D_ATE");
    EXPECT_STREQ(out.c_str(), "convert( datetime , D_ATE , 112 ) ");
    out.Clear();
    conn.AppendLiteral(out, "O'Brien");
    // The quote inside the value is doubled, so the literal does not end early.
    EXPECT_STREQ(out.c_str(), "N'O''Brien'");
    EXPECT_EQ(conn.Ping(0), 0u);
    // The expressions are built in memory only, and Ping(0) sends no statement either.
    EXPECT_TRUE(Sent().empty());
}

TEST_F(MsConnect, TemporaryNamesOfTwoConnectionsDiffer) {
    tMSSQLConnection &a = Connected();
    tMSSQLConnection &b = Connected();
    tString first("orders"), second("orders"), again("orders");
    ASSERT_TRUE(a.MakeNativeTempName(first));
    ASSERT_TRUE(b.MakeNativeTempName(second));
    ASSERT_TRUE(a.MakeNativeTempName(again));
    // The parts are the table name in upper case, the session number and 16 hexadecimal digits.
    // Names starting with ## are visible to all sessions of the server, so two connections using
    // the same table name must not get equal ones.
    const std::regex shape("##TMPORDERS_[0-9]+_[0-9A-F]{16}");
    EXPECT_TRUE(std::regex_match(first.c_str(), shape)) << first.c_str();
    EXPECT_TRUE(std::regex_match(second.c_str(), shape)) << second.c_str();
    EXPECT_STRNE(first.c_str(), second.c_str());
    // One connection names a table the same way each time: the name made at creation opens it again.
    EXPECT_STREQ(first.c_str(), again.c_str());
    EXPECT_THAT(first.c_str(), HasSubstr(std::string("_") + a.GetSessionIdText() + "_"));
    // The other connection's table is not this one's to drop, even under an equal SPID.
    const size_t before = Sent().size();
    EXPECT_FALSE(a.DropTempTable(second.c_str(), "test"));
    EXPECT_EQ(a.GetLastErrorCode(), -19);
    // The count is unchanged, so the refusal came from the name alone, without asking the server.
    EXPECT_EQ(Sent().size(), before);
}

TEST_F(MsConnect, InsertedRecnoWithoutRow) {
    // The insert gives no identity row.
    Script(tStandinScript().On(
        "SET NOCOUNT ON;INSERT INTO dbo.ORDERS DEFAULT VALUES ; SELECT SCOPE_IDENTITY()"));
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    std::unique_ptr<tODBCStatement> stmt(conn.NewStmt());
    ASSERT_TRUE(
        stmt->ExecDirect("SET NOCOUNT ON;INSERT INTO dbo.ORDERS DEFAULT VALUES ; SELECT SCOPE_IDENTITY()",
                         "test", true, false));
    // -1 tells the caller that no record number was obtained, and the last error names the table.
    EXPECT_EQ(conn.GetInsertedRecno(stmt.get(), &def), -1);
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_THAT(conn.GetLastErrorText(), HasSubstr("Unexpected value -1 on table ORDERS"));
}

TEST_F(MsConnect, ConnectionDescription) {
    tStandinScript rules;
    rules.Contains("Local_TCP_Port").Columns({"P:I"}).Row({"1433"});
    rules.Contains("local_net_address").Columns({"A:C:48"}).Row({"'10.0.0.7'"});
    // The rules ahead of the fixture's (whose address they replace), the server name after its own.
    tStandinScript script;
    script.Append(rules).Include(StandinFixture("MSSQL")).Info("SERVER_NAME", "HOST\\INST");
    script.WriteTo((dir_ / "standin.script").string());
    tMSSQLConnection &conn = Connected();
    tString first, second, address;
    conn.GetConnStrInfo(first);
    conn.GetConnStrInfo(second);
    EXPECT_THAT(first.c_str(), HasSubstr("PORT=1433\n"));
    EXPECT_THAT(first.c_str(), HasSubstr("INSTANCE=INST\n"));
    // The instance, taken from the part of HOST\INST after the backslash, is written by the first
    // call only; the second call on the same connection leaves it out.
    EXPECT_THAT(second.c_str(), Not(HasSubstr("INSTANCE=")));
    EXPECT_TRUE(conn.GetDBAddress(address));
    EXPECT_STREQ(address.c_str(), "10.0.0.7");
}

} // namespace
} // namespace vandrel::test
