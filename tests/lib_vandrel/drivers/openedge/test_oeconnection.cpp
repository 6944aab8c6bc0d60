/*
 * Runs OpenEdge connections against a scripted data source and compares what they answer and the
 * SQL they send, word for word, with the expected text. A test puts its rules into a
 * tStandinScript, hands them to the shared tOeTestEnv, connects by an alias that picks the
 * settings, and takes a mark in the log; whatever is logged after the mark belongs to the
 * operation under test. Many operations are rows of one table run by a single loop, while longer
 * rebuilds, built texts and refused names have tests of their own. The environment is shared, so a
 * test has to call Script before it connects, or it would run on the rules of an earlier test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/drivers/openedge/oetestenv.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

// The search goes on behind the inserted text, so a `with` that contains `what` is not replaced
// again. Replace("a<S>b<S>", "<S>", "17") finds 1, makes "a17b<S>" and continues at 3, finds 4 and
// ends with "a17b17". `what` must not be empty: an empty text is found at any position and the
// loop would not end.
std::string Replace(std::string text, const std::string &what, const std::string &with) {
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
    return text;
}

// Copies the id into a std::string, so the caller can still use it after the connection is gone,
// as the check of the destructor's DELETE does.
std::string SessionOf(tOpenEdgeConnection &conn) {
    tString id;
    conn.GetDBSessionId(id);
    return id.c_str();
}

// A table of a character field, a number, the deletion mark and the record number.
std::unique_ptr<tTableDefinition> SmallTable(const char *name = "T1", bool autoRecno = false) {
    // The order of the fields counts. The expected CREATE TABLE texts list them this way, and
    // R_E_C_N_O_ is the fourth, which agrees with the 4 in NEWROW.setValue(4, next_id) of the
    // trigger cases.
    auto def = std::make_unique<tTableDefinition>(name, "OE");
    def->AddField("A", 'C', 10, 0, true, true);
    def->AddField("N", 'N', 12, 2, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    // With autoRecno set, AfterCreateTable makes a sequence and a trigger for the table; without
    // it, it sends nothing and returns 0.
    def->SetAutoRecno(autoRecno);
    return def;
}

TEST(OeConnection, ConnectReadsTheSessionIdAndTheOwner) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script();
    // The mark is taken before the connect here, because the login's own statement is what gets
    // compared further down. Tests of a later operation take it after the connect instead.
    const size_t mark = env.Log().Mark();
    auto conn = tOeTestEnv::Connect("OE", "tester");
    ASSERT_TRUE(conn) << env.Log().Text(mark);
    // The owner is the user name in upper case with the dot already on it, so it can be put
    // straight before a table name: "TESTER." and T1 give TESTER.T1.
    EXPECT_EQ(std::string(conn->GetOwner()), "TESTER.");
    EXPECT_EQ(std::string(conn->GetSessionIdColumn()), "USERID");
    EXPECT_FALSE(SessionOf(*conn).empty());
    EXPECT_EQ(conn->GetSettings().IsolationLevel, 2);
    // The whole list is compared, so a second statement during the login would fail the test as
    // much as a changed one.
    EXPECT_EQ(StatementTexts(env.Log(), mark),
              std::vector<std::string>{"SELECT \"_Myconn-UserId\" from pub.\"_MyConnection\""});
    EXPECT_TRUE(conn->SupportsClob() && conn->SupportsAutoRecno() && conn->SupportsNativeDate());
    // An OR under EXPECT_FALSE holds if none of the four is supported; a failure does not tell
    // which one was.
    EXPECT_FALSE(conn->SupportsLockInDB() || conn->SupportsRowStamp() || conn->SupportsRowInsDt() ||
                 conn->SupportsAlterStructOnline());
    // Both calls pass the same SQLSTATE, 23000, which covers integrity violations in general, so
    // the native code has to decide whether it was a duplicate key.
    EXPECT_TRUE(conn->IsDuplicateKey(-10102, "23000"));
    EXPECT_FALSE(conn->IsDuplicateKey(-10101, "23000"));
    EXPECT_EQ(conn->GetUnifiedMode(), 1);

    // Destroyed, the connection removes its session's parameters.
    const std::string session = SessionOf(*conn);
    // The session id has been read above, while the connection existed; after the reset there is
    // nothing left to ask for it.
    const size_t end = env.Log().Mark();
    conn.reset();
    EXPECT_EQ(StatementTexts(env.Log(), end),
              std::vector<std::string>{"DELETE FROM TESTER.QOR_PARAM WHERE PARAM_SESSION = " + session});
}

// The alias decides the settings. OEAREA brings NVARCHAR strings and true decimals (N 12,2 becomes
// NUMERIC(12,2) where OE has FLOAT), OEUNI brings unified mode 2 where OE has 1, and OENOISAM
// drops the DELETE on QOR_PARAM that the destructor sends under OE.
TEST(OeConnection, SettingsOfTheEnvironment) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script();
    auto area = tOeTestEnv::Connect("OEAREA", "");
    ASSERT_TRUE(area);
    // No user means an empty owner and not a lone dot, which before a table name would give the
    // broken text ".T1".
    EXPECT_EQ(std::string(area->GetOwner()), "");
    EXPECT_EQ(std::string(area->GetStringTypeName()), "NVARCHAR");
    EXPECT_TRUE(area->IsEnableDecimal());
    auto unified = tOeTestEnv::Connect("OEUNI");
    ASSERT_TRUE(unified);
    EXPECT_EQ(unified->GetUnifiedMode(), 2);

    // Without IsamConnection the session leaves QOR_PARAM alone.
    auto plain = tOeTestEnv::Connect("OENOISAM");
    ASSERT_TRUE(plain);
    // Taken after the connect, so the login's SELECT is not counted and an empty list speaks for
    // the destructor alone.
    const size_t mark = env.Log().Mark();
    plain.reset();
    EXPECT_TRUE(StatementTexts(env.Log(), mark).empty());

    // A connection that never connected sends nothing when it goes.
    auto idle = std::make_unique<tOpenEdgeConnection>("OPENEDGE", "OE", "tester", "x");
    const size_t idleMark = env.Log().Mark();
    idle.reset();
    // Lines is counted here and not StatementTexts, because the log also holds entries such as
    // DISCONNECT, and a connection that was never opened must not cause one of those either.
    EXPECT_EQ(env.Log().Lines(idleMark).size(), 0u);
}

TEST(OeConnection, SessionIdMissingFailsTheConnect) {
    tOeTestEnv &env = tOeTestEnv::Get();
    tStandinScript rules;
    // The rule names a column but gives no row, so the query succeeds with an empty result. It
    // comes before the login's own rules and so takes the place of the one that would have
    // answered with an id.
    rules.Contains("SELECT \"_Myconn-UserId\"").Columns({"USERID:I"});
    env.Script(rules);
    const size_t mark = env.Log().Mark();
    // Made by hand and not through tOeTestEnv::Connect, so that the result of Connect itself can
    // be checked. SetUp has to come before it.
    auto conn = std::make_unique<tOpenEdgeConnection>("OPENEDGE", "OE", "tester", "x");
    conn->SetUp();
    EXPECT_FALSE(conn->Connect());
    EXPECT_NE(env.ErrorLog().find("[ERROR] OPENEDGE - OE - Unable to get \"_Myconn-UserId\" value."),
              std::string::npos);
    const std::vector<std::string> lines = env.Log().Lines(mark);
    // An assertion and not an expectation, as back() on an empty vector is undefined.
    ASSERT_FALSE(lines.empty());
    // The connection object still exists at this point, so the DISCONNECT comes from the failing
    // Connect and not from the destructor: a login that breaks off half way must not leave its
    // session open.
    EXPECT_EQ(lines.back(), "DISCONNECT");
}

// The user name ends up unquoted in the SQL as the owner, as in DELETE FROM TESTER.QOR_PARAM, so a
// quote, a blank or a semicolon in it would change the statement. Connect therefore refuses the
// name with -35, a different code from the -19 that table, field and index names get.
TEST(OeConnection, UserNamesThatAreNoPlainNameFailTheConnect) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script();
    // Quotes, a semicolon, the dashes of an SQL comment, a lone dash, a blank, a name of 33
    // characters (one more than a plain name may have) and a dot, which would read as owner and
    // table.
    const std::vector<std::string> users = {"a'b", "a\"b", "a;b", "a--b", "a-b", "a b", std::string(33, 'u'),
                                            "x.y"};
    for (const std::string &user : users) {
        const size_t mark = env.Log().Mark();
        tOpenEdgeConnection conn("OPENEDGE", "OE", user.c_str(), "x");
        conn.SetUp();
        EXPECT_FALSE(conn.Connect()) << user;
        EXPECT_EQ(conn.GetLastErrorCode(), -35) << user;
        // No entry of any kind may be logged, so the name has to be refused before the data source
        // is addressed and not after a login.
        EXPECT_TRUE(env.Log().Lines(mark).empty()) << user << "\n" << env.Log().Text(mark);
    }
}

// One operation of a connected connection: the rules it needs before the login's, what it answers and the
// statements it sends, word for word. "<S>" stands for the session id.
struct tGolden {
    // Shown by SCOPED_TRACE in a failure, since all cases share the same lines of the loop.
    const char *name;
    const char *alias;
    // May be nullptr when the answers the loop adds will do. The loop tests it before the call,
    // because calling an empty std::function throws.
    std::function<void(tStandinScript &)> rules;
    // Turns the outcome into text, so that booleans, counts, record numbers and error codes can
    // share one `answer`. A case that also checks the error code appends it after a blank.
    std::function<std::string(tOpenEdgeConnection &)> run;
    std::string answer;
    // Compared in full and in order, and used a second time by the loop to script a plain success
    // for the same statements. An empty list states that the operation sends nothing.
    std::vector<std::string> statements;
};

// Spelled out, because to_string would make a bool 1 or 0, which looks like the counts and codes
// in other answers.
std::string Bool(bool b) {
    return b ? "true" : "false";
}

// The size expected for LVARBINARY and CLOB columns, worked out from the library's constant so
// that the expected texts follow it if it changes.
const std::string kLimit = std::to_string(kDefaultStringSizeLimit - 1024);

// Shared by the two GetObject cases. The inner UNION labels the names of six catalogue tables with
// their kind, and the name looked for is applied once, outside, so one name can come back with
// several kinds.
const char *const kGetObjectT1 =
    "SELECT OBJECT, TYPE FROM ( SELECT STR.TRIGGERNAME AS OBJECT, 'TRIGGER' AS TYPE FROM "
    "SYSPROGRESS.SYSTRIGGER STR UNION SELECT STB.TBL AS OBJECT, 'TABLE' AS TYPE FROM SYSPROGRESS.SYSTABLES "
    "STB UNION SELECT SID.IDXNAME AS OBJECT, 'INDEX' AS TYPE FROM SYSPROGRESS.SYSINDEXES SID UNION SELECT "
    "SSE.\"SEQ-NAME\" AS OBJECT, 'SEQUENCE' AS TYPE FROM SYSPROGRESS.SYSSEQUENCES SSE UNION SELECT "
    "SDT.DHTYPENAME AS OBJECT, 'TYPE' AS TYPE FROM SYSPROGRESS.SYSDATATYPES SDT UNION SELECT SPR.PROC_NAME "
    "AS OBJECT, 'PROCEDURE' AS TYPE FROM SYSPROGRESS.SYSPROCEDURES SPR ) O WHERE O.OBJECT = 'T1'";

// The vector is a local static, built on the first call. By then kLimit, which two of the expected
// texts contain, has been initialised. Callers get a reference to that one vector.
const std::vector<tGolden> &GoldenCases() {
    static const std::vector<tGolden> cases = {
        {"CanOpenTable",
         "OE",
         [](tStandinScript &r) {
             // The rule asks for 'T1' while the case passes "t1", so a row is found only if the
             // name was put into upper case on its way into the SQL.
             r.Contains("SYSTABLES WHERE TBL = 'T1'").Columns({"TBL:C:32"}).Row({"'T1'"});
         },
         [](tOpenEdgeConnection &c) { return Bool(c.CanOpen("t1")); },
         "true",
         {"SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1' AND TBLTYPE = 'T'  AND OWNER = 'TESTER'  "
          "WITH "
          "(NOLOCK)"}},
        {"CanOpenIndex",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.CanOpen("T1", "t1_a")); },
         "false",
         {"SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = 'T1_A' AND TBL = 'T1' AND IDXOWNER = "
          "'TESTER'  WITH (NOLOCK)"}},
        {"CanOpenEmptyIndexTestsTheTable",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.CanOpen("T1", "")); },
         "false",
         {"SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1' AND TBLTYPE = 'T'  AND OWNER = 'TESTER'  "
          "WITH "
          "(NOLOCK)"}},
        {"SPExist",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.SPExist("sp1")); },
         "false",
         {"SELECT PROC_NAME FROM SYSPROGRESS.SYSPROCEDURES WHERE OWNER = 'TESTER' AND PROC_NAME = 'SP1' WITH "
          "(NOLOCK)"}},
        {"isSequence",
         "OE",
         [](tStandinScript &r) { r.Contains("SYSSEQUENCES").Columns({"S:C:32"}).Row({"'x'"}); },
         [](tOpenEdgeConnection &c) { return Bool(c.isSequence("T1_tester_SEQ")); },
         "true",
         {"SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_tester_SEQ'"}},
        {"GetRecCount",
         "OE",
         [](tStandinScript &r) { r.Contains("MAX(R_E_C_N_O_)").Columns({"M:I"}).Row({"500"}); },
         [](tOpenEdgeConnection &c) { return std::to_string(c.GetRecCount("T1", false)); },
         "500",
         {"SELECT MAX(R_E_C_N_O_) FROM TESTER.T1"}},
        {"GetRecCountEmpty",
         "OE",
         [](tStandinScript &r) { r.Contains("MAX(R_E_C_N_O_)").Columns({"M:I"}).Row({"NULL"}); },
         [](tOpenEdgeConnection &c) { return std::to_string(c.GetRecCount("T1", false)); },
         "0",
         {"SELECT MAX(R_E_C_N_O_) FROM TESTER.T1"}},
        {"GetObject",
         "OE",
         [](tStandinScript &r) {
             r.Contains("O.OBJECT = 'T1'").Columns({"OBJECT:C:32", "TYPE:C:12"});
             // The first type is padded and the third repeats it without the padding. The answer
             // "TABLE,INDEX" therefore needs the blanks trimmed before the kinds are compared, a
             // repeated kind dropped and the order of first appearance kept.
             r.Row({"'T1'", "'TABLE    '"}).Row({"'T1'", "'INDEX'"}).Row({"'T1'", "'TABLE'"});
         },
         [](tOpenEdgeConnection &c) {
             tString out;
             const bool found = c.GetObject("T1", out);
             return Bool(found) + " " + out.c_str();
         },
         "true TABLE,INDEX",
         {kGetObjectT1}},
        // A fetch that fails on the second row (a value the driver cannot convert) cuts the list: no answer.
        {"GetObjectFailsOnAListCutByAFailedFetch",
         "OE",
         [](tStandinScript &r) {
             r.Contains("O.OBJECT = 'T1'").Columns({"OBJECT:T", "TYPE:C:12"});
             // The first row converts and would already give TABLE; the second breaks the fetch.
             r.Row({"'2024-01-01 00:00:00'", "'TABLE'"}).Row({"'not a time'", "'INDEX'"});
         },
         [](tOpenEdgeConnection &c) {
             // Starts with a text of its own, so the answer shows whether a failed call wrote part
             // of a list: neither TABLE nor an empty string may replace it.
             tString out("untouched");
             const bool found = c.GetObject("T1", out);
             return Bool(found) + " " + out.c_str();
         },
         "false untouched",
         {kGetObjectT1}},
        {"ClearTable",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.ClearTable("T1", false)); },
         "true",
         {"DELETE FROM TESTER.T1"}},
        {"SetParamInserts",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.SetParam("P1", "it's")); },
         "true",
         {"SELECT PARAM_NAME FROM TESTER.QOR_PARAM WHERE PARAM_NAME = 'P1' AND PARAM_SESSION = <S>",
          "INSERT INTO TESTER.QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES('P1','it''s',<S>)"}},
        {"SetParamUpdates",
         "OE",
         [](tStandinScript &r) { r.Contains("SELECT PARAM_NAME FROM").Columns({"P:C:50"}).Row({"'P''1'"}); },
         [](tOpenEdgeConnection &c) { return Bool(c.SetParam("P'1", "v")); },
         "true",
         {"SELECT PARAM_NAME FROM TESTER.QOR_PARAM WHERE PARAM_NAME = 'P''1' AND PARAM_SESSION = <S>",
          "UPDATE TESTER.QOR_PARAM SET PARAM_VALUE = 'v' WHERE PARAM_NAME = 'P''1' AND PARAM_SESSION = <S>"}},
        {"CheckQORParam",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.CheckQORParam()); },
         "true",
         {"SELECT coltype FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL='QOR_PARAM' and COL='PARAM_SESSION' and "
          "OWNER='TESTER'"}},
        {"CreateQORParamWithAreas",
         "OEAREA",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.CreateQORParam()); },
         "true",
         {"create table TESTER.QOR_PARAM(PARAM_NAME VarChar(50) not null,PARAM_SESSION int not null, "
          "PARAM_VALUE VarChar(50) not null) AREA \"DATA\"",
          "create index QOR_PARAM1 on TESTER.QOR_PARAM( PARAM_SESSION, PARAM_NAME ) AREA \"IDX\""}},
        {"GetInsertedRecno",
         "OE",
         [](tStandinScript &r) { r.Contains("CURRVAL").Columns({"C:I"}).Row({"77"}); },
         [](tOpenEdgeConnection &c) {
             // The sequence asked is named from table and owner, T1_TESTER_SEQ. The temporary
             // definition lives until the end of the full expression, so the pointer holds for the
             // whole call.
             return std::to_string(c.GetInsertedRecno(nullptr, SmallTable().get()));
         },
         "77",
         {"SELECT PUB.T1_TESTER_SEQ.CURRVAL\r\nFROM SYSPROGRESS.SYSCALCTABLE"}},
        {"GetInsertedRecnoWithoutRow",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) {
             // The result is stored first, because the operands of + may be evaluated in any order
             // and the error code could otherwise be read before the call that sets it. Without a
             // row the number is -1 and the code -19.
             const int64_t recno = c.GetInsertedRecno(nullptr, SmallTable().get());
             return std::to_string(recno) + " " + std::to_string(c.GetLastErrorCode());
         },
         "-1 -19",
         {"SELECT PUB.T1_TESTER_SEQ.CURRVAL\r\nFROM SYSPROGRESS.SYSCALCTABLE"}},
        {"GetInsertedRecnoZero",
         "OE",
         [](tStandinScript &r) { r.Contains("CURRVAL").Columns({"C:I"}).Row({"0"}); },
         [](tOpenEdgeConnection &c) {
             const int64_t recno = c.GetInsertedRecno(nullptr, SmallTable().get());
             return std::to_string(recno) + " " + std::to_string(c.GetLastErrorCode());
         },
         "0 -19",
         {"SELECT PUB.T1_TESTER_SEQ.CURRVAL\r\nFROM SYSPROGRESS.SYSCALCTABLE"}},
        {"AfterCreateTableOfAnEmptyTable",
         "OE",
         [](tStandinScript &r) { r.Contains("MAX(R_E_C_N_O_)").Columns({"M:I"}).Row({"NULL"}); },
         [](tOpenEdgeConnection &c) {
             return std::to_string(c.AfterCreateTable(SmallTable("T1", true).get()));
         },
         "0",
         {"SELECT MAX(R_E_C_N_O_) FROM TESTER.T1",
          "SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_TESTER_SEQ'",
          "CREATE SEQUENCE PUB.T1_TESTER_SEQ\r\n START WITH 1,\r\n INCREMENT BY 1,\r\n NOCYCLE",
          "DROP TRIGGER TESTER.T1_BIR",
          "CREATE TRIGGER TESTER.T1_BIR\r\nBEFORE INSERT ON T1\r\nREFERENCING NEWROW\r\nFOR EACH "
          "ROW\r\nIMPORT\r\n"
          "import java.sql.*;\r\nBEGIN\r\nSQLCursor next_id_query = new SQLCursor(\"SELECT TOP 1 "
          "PUB.T1_TESTER_SEQ.NEXTVAL FROM SYSPROGRESS.SYSCALCTABLE\");\r\nnext_id_query.open();\r\n"
          "next_id_query.fetch();\r\nInteger next_id = (Integer)next_id_query.getValue(1,INTEGER);\r\n"
          "next_id_query.close();\r\nNEWROW.setValue(4, next_id);\r\nEND\r\n"}},
        {"AfterCreateTableReplacesTheSequence",
         "OE",
         [](tStandinScript &r) {
             // The highest record number is 500, so the new sequence starts with 501. Starting
             // lower would hand out numbers that rows already have.
             r.Contains("MAX(R_E_C_N_O_)").Columns({"M:I"}).Row({"500"});
             // The sequence exists, so DROP SEQUENCE goes before CREATE SEQUENCE; in the case
             // before, the same look-up finds nothing and no drop is sent. The trigger is dropped
             // in both cases without a look-up.
             r.Contains("SYSSEQUENCES").Columns({"S:C:32"}).Row({"'T1_TESTER_SEQ'"});
         },
         [](tOpenEdgeConnection &c) {
             auto def = SmallTable("T1", true);
             // Large record numbers change the type in the trigger text: Long and BIGINT in place
             // of Integer and INTEGER.
             def->SetLargeRecno(true);
             return std::to_string(c.AfterCreateTable(def.get()));
         },
         "0",
         {"SELECT MAX(R_E_C_N_O_) FROM TESTER.T1",
          "SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_TESTER_SEQ'",
          "DROP SEQUENCE PUB.T1_TESTER_SEQ",
          "CREATE SEQUENCE PUB.T1_TESTER_SEQ\r\n START WITH 501,\r\n INCREMENT BY 1,\r\n NOCYCLE",
          "DROP TRIGGER TESTER.T1_BIR",
          "CREATE TRIGGER TESTER.T1_BIR\r\nBEFORE INSERT ON T1\r\nREFERENCING NEWROW\r\nFOR EACH "
          "ROW\r\nIMPORT\r\n"
          "import java.sql.*;\r\nBEGIN\r\nSQLCursor next_id_query = new SQLCursor(\"SELECT TOP 1 "
          "PUB.T1_TESTER_SEQ.NEXTVAL FROM SYSPROGRESS.SYSCALCTABLE\");\r\nnext_id_query.open();\r\n"
          "next_id_query.fetch();\r\nLong next_id = (long)next_id_query.getValue(1,BIGINT);\r\n"
          "next_id_query.close();\r\nNEWROW.setValue(4, next_id);\r\nEND\r\n"}},
        {"AfterCreateTableOfAPlainTable",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return std::to_string(c.AfterCreateTable(SmallTable().get())); },
         "0",
         {}},
        {"CheckGrants",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.CheckGrants()); },
         "false",
         {"SELECT GRANTEE FROM sysprogress.sysdbauth WHERE GRANTEE = 'tester' AND DBA_ACC = 'y'"}},
        {"Ping",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) { return Bool(c.PingMilliseconds() >= 0); },
         "true",
         {"SELECT 1 FROM SYSPROGRESS.SYSCALCTABLE"}},
        {"AlterTableAddsInPlace",
         "OE",
         nullptr,
         [](tOpenEdgeConnection &c) {
             tActionFieldList actions;
             // A carries no flag, so it is listed but stays out of the SQL.
             actions.Add(new tActionField("A", 'C', 10, 0));
             auto *b = new tActionField("B", 'C', 5, 0);
             // Added fields alone need no rebuild: B and V go into a single ALTER TABLE. As the
             // columns are NOT NULL, each brings a default, five blanks for the five characters of
             // B and 0.0 for V.
             b->Flags = tActionField::ADDED;
             actions.Add(b);
             auto *n = new tActionField("V", 'N', 8, 2);
             n->Flags = tActionField::ADDED;
             actions.Add(n);
             return Bool(c.AlterTable(SmallTable().get(), actions));
         },
         "true",
         {"ALTER TABLE TESTER.T1 ADD (B VARCHAR(5) NOT NULL  DEFAULT '     ', V FLOAT NOT NULL  DEFAULT "
          "0.0)"}},
        {"AlterStructureRebuildsThroughTheBackup",
         "OE",
         [](tStandinScript &r) {
             // One row for each column of an index, in index order. T1_A is made again with its
             // three columns from here, T1_B goes with its dropped column B, and T1_PK gets no
             // CREATE INDEX because the primary key constraint of the new table brings it back.
             r.Contains("FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T1'")
                 .Columns({"IDXNAME:C:32", "COLNAME:C:32", "IDXTYPE:C:1", "IDXORDER:C:1"})
                 .Row({"'T1_A'", "'A'", "'D'", "'A'"})
                 .Row({"'T1_A'", "'R_E_C_N_O_'", "'D'", "'A'"})
                 .Row({"'T1_A'", "'D_E_L_E_T_'", "'D'", "'A'"})
                 .Row({"'T1_B'", "'B'", "'D'", "'A'"})
                 .Row({"'T1_PK'", "'R_E_C_N_O_'", "'U'", "'A'"});
             // The copy runs in blocks of record numbers: first those up to 0, then 1 to 4096.
             // With a maximum of 2 the second block is the last, which is why two INSERT
             // statements are expected in each direction.
             r.Contains("SELECT MAX(R_E_C_N_O_) FROM TESTER.T1").Columns({"M:I"}).Row({"2"});
             // Fits the query on T1 and the one on T1_BKP, so record 2 has its memo copied out to
             // the backup and back again.
             r.Contains("WHERE M IS NOT NULL").Columns({"R_E_C_N_O_:I"}).Row({"2"});
             // The text is also the beginning of the SELECT on T1_BKP, so both directions read the
             // same bytes. The memo starts with a zero byte, where a C string would end, and has
             // to arrive complete as x'00ff' in both EXECUTE entries.
             r.Contains("SELECT M FROM TESTER.T1").Columns({"M:=-4:0"}).Row({"x'00ff'"});
             // No row holds a value the change would lose (none is counted), and the backup holds as many.
             r.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1").Columns({"TOTAL:I"}).Row({"0"});
             // The two counts are read after the copy and before DROP TABLE TESTER.T1. On is given
             // the full statement here, so the table and its backup have separate answers.
             r.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1_BKP").Columns({"TOTAL:I"}).Row({"0"});
             // The defaults: A's own, which it keeps through the shortening, and the gateway's.
             r.Contains("SELECT COL, COLTYPE, DFLT_VALUE FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1'")
                 .Columns({"COL:C:32", "COLTYPE:C:32", "DFLT_VALUE:C:250"})
                 .Row({"'A'", "'varchar'", "'NEW'"})
                 .Row({"'B'", "'varchar'", "'   '"})
                 .Row({"'M'", "'lvarbinary'", "NULL"})
                 .Row({"'D_E_L_E_T_'", "'varchar'", "' '"})
                 .Row({"'R_E_C_N_O_'", "'integer'", "'0'"});
             // The table's own columns, which the rebuild carries whatever the definition names.
             r.Contains("SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1'")
                 .Columns({"COL:C:32", "COLTYPE:C:32", "WIDTH:N:10:0", "NULLFLAG:C:1"})
                 .Row({"'A'", "'varchar'", "10", "'N'"})
                 .Row({"'B'", "'varchar'", "3", "'N'"})
                 .Row({"'M'", "'lvarbinary'", "1048576", "'Y'"})
                 .Row({"'D_E_L_E_T_'", "'varchar'", "1", "'N'"})
                 .Row({"'R_E_C_N_O_'", "'integer'", "4", "'N'"});
             // Not numbered by a sequence.
             r.Contains("FROM SYSPROGRESS.SYSSEQUENCES").Columns({"S:C:32"});
             // Nothing on the table that the rebuild would not make again.
             r.Contains("FROM SYSPROGRESS.SYS_TBL_CONSTRS").Columns({"O:C:32", "K:C:2"});
         },
         [](tOpenEdgeConnection &c) {
             // The definition matches the table as it is before the change; the new shape comes
             // from the actions alone.
             auto def = std::make_unique<tTableDefinition>("T1", "OE");
             def->AddField("A", 'C', 10, 0, true, true);
             def->AddField("B", 'C', 3, 0, true, true);
             def->AddField("M", 'M', 10, 0, true, true);
             def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
             def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
             auto idx = std::make_unique<tIndexDefinition>("T1_A", false);
             // Key 0 is the field A. The definition names this one key, but the expected CREATE
             // INDEX has the three columns that the catalogue gives.
             idx->AddKey(0);
             def->AddIndex(std::move(idx));
             // Key 1 is the field B, which the actions drop, so no CREATE INDEX for T1_B may
             // follow.
             auto lost = std::make_unique<tIndexDefinition>("T1_B", false);
             lost->AddKey(1);
             def->AddIndex(std::move(lost));
             tActionFieldList actions;
             // Shortens A from 10 to 5. Under the table lock, values longer than 5 after RTRIM are
             // counted first. The backup still has A with 10 characters, and substr(A,1,5) cuts it
             // on the way back.
             auto *a = new tActionField("A", 'C', 5, 0);
             a->OldLength = 10;
             a->Flags = tActionField::LENGTH_CHANGED;
             actions.Add(a);
             auto *b = new tActionField("B", 'C', 3, 0);
             // B is copied into the backup with the other columns but is missing from the new T1
             // and from the INSERT that fills it.
             b->Flags = tActionField::DROPPED;
             actions.Add(b);
             // Unchanged, but part of the list so that the new table keeps it. Memos are left out
             // of the INSERT ... SELECT and travel record by record through a prepared UPDATE.
             actions.Add(new tActionField("M", 'M', 10, 0));
             return Bool(c.AlterTable(def.get(), actions));
         },
         "true",
         {"SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP' AND TBLTYPE = 'T'  AND OWNER = "
          "'TESTER'  WITH "
          "(NOLOCK)",
          "SELECT MAX(R_E_C_N_O_) FROM TESTER.T1", "SELECT COUNT(*) AS TOTAL FROM TESTER.T1",
          "SELECT IDXNAME, COLNAME, IDXTYPE, IDXORDER FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T1' AND "
          "IDXOWNER = "
          "'TESTER' AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)",
          "SELECT COL, COLTYPE, DFLT_VALUE FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1' AND OWNER = "
          "'TESTER' ORDER BY ID  WITH (NOLOCK)",
          "SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1' AND OWNER = "
          "'TESTER' ORDER BY ID  WITH (NOLOCK)",
          "SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_TESTER_SEQ'",
          "SELECT CNSTRNAME, 'C' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE CNSTRTYPE = 'C' AND TBLNAME = 'T1' "
          "AND OWNER = 'TESTER' UNION ALL SELECT CNSTRNAME, 'F' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE "
          "CNSTRTYPE = 'F' AND TBLNAME = 'T1' AND OWNER = 'TESTER' UNION ALL SELECT CNSTRNAME, 'RF' FROM "
          "SYSPROGRESS.SYS_REF_CONSTRS WHERE REFTBLNAME = 'T1' AND REFTBLOWNER = 'TESTER' AND NOT (TBLNAME = "
          "'T1' AND OWNER = 'TESTER') UNION ALL SELECT TRIGGERNAME, 'TR' FROM SYSPROGRESS.SYSTRIGGER WHERE TBL "
          "= 'T1' AND TBLOWNER = 'TESTER' AND TRIGGERNAME <> 'T1_BIR' UNION ALL SELECT GRANTEE, 'GR' FROM "
          "SYSPROGRESS.SYSTABAUTH WHERE TBL = 'T1' AND TBLOWNER = 'TESTER' AND GRANTEE <> TBLOWNER UNION ALL "
          "SELECT GRANTEE, 'GR' FROM SYSPROGRESS.SYSCOLAUTH WHERE TBL = 'T1' AND TBLOWNER = 'TESTER' AND "
          "GRANTEE <> TBLOWNER",
          // One transaction over the table locked first, which probes the rows again under the lock.
          "LOCK TABLE TESTER.T1 IN EXCLUSIVE MODE",
          "SELECT COUNT(*) AS TOTAL FROM TESTER.T1 WHERE LENGTH(RTRIM(A)) > 5",
          "SELECT MAX(R_E_C_N_O_) FROM TESTER.T1",
          "CREATE TABLE TESTER.T1_BKP(A VARCHAR(10) NOT NULL  DEFAULT '          ',B VARCHAR(3) NOT NULL  "
          "DEFAULT "
          "'   ',M LVARBINARY(" +
              kLimit +
              "),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0, "
              "CONSTRAINT "
              "T1_BKP_PK PRIMARY KEY (R_E_C_N_O_) )",
          "CREATE INDEX T1_BKPIDX ON TESTER.T1_BKP(R_E_C_N_O_)",
          "INSERT INTO TESTER.T1_BKP(A,B,D_E_L_E_T_,R_E_C_N_O_) SELECT A,B,D_E_L_E_T_,R_E_C_N_O_ FROM "
          "TESTER.T1 WHERE "
          "R_E_C_N_O_ <= 0",
          "INSERT INTO TESTER.T1_BKP(A,B,D_E_L_E_T_,R_E_C_N_O_) SELECT A,B,D_E_L_E_T_,R_E_C_N_O_ FROM "
          "TESTER.T1 WHERE "
          "R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "SELECT R_E_C_N_O_ FROM TESTER.T1 WHERE M IS NOT NULL",
          "PREPARE SELECT M FROM TESTER.T1 WHERE R_E_C_N_O_ = 2 WITH (NOLOCK)", "EXECUTE",
          "PREPARE UPDATE TESTER.T1_BKP SET M = ? WHERE R_E_C_N_O_ = 2", "EXECUTE [1 1 x'00ff']",
          "SELECT COUNT(*) AS TOTAL FROM TESTER.T1", "SELECT COUNT(*) AS TOTAL FROM TESTER.T1_BKP",
          "DROP TABLE TESTER.T1",
          "CREATE TABLE TESTER.T1(A VARCHAR(5) NOT NULL  DEFAULT 'NEW',M LVARBINARY(" + kLimit +
              "),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0, "
              "CONSTRAINT "
              "T1_PK PRIMARY KEY (R_E_C_N_O_) )",
          "INSERT INTO TESTER.T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT substr(A,1,5),D_E_L_E_T_,R_E_C_N_O_ FROM "
          "TESTER.T1_BKP  WHERE R_E_C_N_O_ <= 0",
          "INSERT INTO TESTER.T1(A,D_E_L_E_T_,R_E_C_N_O_) SELECT substr(A,1,5),D_E_L_E_T_,R_E_C_N_O_ FROM "
          "TESTER.T1_BKP  WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "SELECT R_E_C_N_O_ FROM TESTER.T1_BKP WHERE M IS NOT NULL",
          "PREPARE SELECT M FROM TESTER.T1_BKP WHERE R_E_C_N_O_ = 2 WITH (NOLOCK)", "EXECUTE",
          "PREPARE UPDATE TESTER.T1 SET M = ? WHERE R_E_C_N_O_ = 2", "EXECUTE [1 1 x'00ff']",
          "CREATE INDEX T1_A ON TESTER.T1 (A,R_E_C_N_O_,D_E_L_E_T_)", "DROP TABLE TESTER.T1_BKP"}},
        // A table T1_BKP beside T1 (a backup an earlier rebuild left, or a copy made under that name) may
        // hold the only copy of rows or values, and T1 the writes made since: both stay, and the rebuild is
        // refused before any statement but the reads of the catalogue.
        {"AlterStructureKeepsABackupBesideTheTable",
         "OE",
         [](tStandinScript &r) {
             // Both tables exist, which is the state that must be refused. If T1_BKP were missing,
             // as in the case above, the rebuild would go on to read the rows of T1.
             r.Contains("WHERE TBL = 'T1_BKP'").Columns({"TBL:C:32"}).Row({"'T1_BKP'"});
             r.Contains("WHERE TBL = 'T1'").Columns({"TBL:C:32"}).Row({"'T1'"});
             r.Contains("FROM TESTER.T1_BKP WHERE NOT EXISTS").Columns({"TOTAL:I"}).Row({"2"});
         },
         [](tOpenEdgeConnection &c) {
             // The list stays empty: the refusal has to follow from the two look-ups, whatever
             // change is asked for.
             tActionFieldList actions;
             const bool ok = c.AlterStructure(SmallTable().get(), actions);
             return Bool(ok) + " " + std::to_string(c.GetLastErrorCode());
         },
         "false -19",
         {"SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP' AND TBLTYPE = 'T'  AND OWNER = "
          "'TESTER'  WITH "
          "(NOLOCK)",
          "SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1' AND TBLTYPE = 'T'  AND OWNER = 'TESTER'  "
          "WITH "
          "(NOLOCK)"}},
        {"AlterStructureRefusesALossyTypeChange",
         "OE",
         [](tStandinScript &r) {
             // One row has a text in A that is not blank. Changing the column from character to
             // number would put it at risk, so a count above 0 refuses the change with -19, before
             // any lock or DDL.
             r.Contains("WHERE RTRIM(A) <> ''").Columns({"TOTAL:I"}).Row({"1"});
             r.Contains("SELECT MAX(R_E_C_N_O_) FROM TESTER.T1").Columns({"M:I"}).Row({"2"});
             r.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1").Columns({"TOTAL:I"}).Row({"2"});
         },
         [](tOpenEdgeConnection &c) {
             tActionFieldList actions;
             auto *a = new tActionField("A", 'N', 10, 0);
             // The old type belongs to the change: the check on blank text is for a column that
             // was character before.
             a->OldType = 'C';
             a->Flags = tActionField::TYPE_CHANGED;
             actions.Add(a);
             // Type, length and decimals are the same as the old ones and no flag is set, so N is
             // no change and no statement checks its values.
             auto *n = new tActionField("N", 'N', 15, 6);
             n->OldType = 'N';
             n->OldLength = 15;
             n->OldDecimals = 6;
             actions.Add(n);
             const bool ok = c.AlterStructure(SmallTable().get(), actions);
             return Bool(ok) + " " + std::to_string(c.GetLastErrorCode());
         },
         "false -19",
         {"SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP' AND TBLTYPE = 'T'  AND OWNER = "
          "'TESTER'  WITH "
          "(NOLOCK)",
          "SELECT MAX(R_E_C_N_O_) FROM TESTER.T1", "SELECT COUNT(*) AS TOTAL FROM TESTER.T1",
          "SELECT COUNT(*) AS TOTAL FROM TESTER.T1 WHERE RTRIM(A) <> ''"}},
        {"AlterStructureStopsWhenTheValueCheckFails",
         "OE",
         [](tStandinScript &r) {
             // The check itself fails this time. An unknown count must not pass for a count of 0,
             // or the rebuild would go ahead on rows nobody has looked at; the expected statements
             // therefore end with the failed one.
             r.Contains("WHERE RTRIM(A) <> ''").Diag("08S01", -20001, "Communication link failure");
             r.Contains("SELECT MAX(R_E_C_N_O_) FROM TESTER.T1").Columns({"M:I"}).Row({"2"});
             r.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1").Columns({"TOTAL:I"}).Row({"2"});
         },
         [](tOpenEdgeConnection &c) {
             tActionFieldList actions;
             auto *a = new tActionField("A", 'N', 10, 0);
             a->OldType = 'C';
             a->Flags = tActionField::TYPE_CHANGED;
             actions.Add(a);
             auto *n = new tActionField("N", 'N', 15, 6);
             n->OldType = 'N';
             n->OldLength = 15;
             n->OldDecimals = 6;
             actions.Add(n);
             // The answer holds no error code, unlike the case before; what matters is that the
             // call fails and stops.
             return Bool(c.AlterStructure(SmallTable().get(), actions));
         },
         "false",
         {"SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP' AND TBLTYPE = 'T'  AND OWNER = "
          "'TESTER'  WITH "
          "(NOLOCK)",
          "SELECT MAX(R_E_C_N_O_) FROM TESTER.T1", "SELECT COUNT(*) AS TOTAL FROM TESTER.T1",
          "SELECT COUNT(*) AS TOTAL FROM TESTER.T1 WHERE RTRIM(A) <> ''"}},
        {"GetInsertedRecnoKeepsTheErrorOfAFailedRead",
         "OE",
         [](tStandinScript &r) { r.Contains("CURRVAL").Diag("08S01", -20001, "Communication link failure"); },
         [](tOpenEdgeConnection &c) {
             const int64_t recno = c.GetInsertedRecno(nullptr, SmallTable().get());
             // The code is compared with -19 alone. That is what a missing row gives, and here it
             // must not cover the error of the failed read; the exact code is left open.
             return std::to_string(recno) + (c.GetLastErrorCode() == -19 ? " -19" : " its own");
         },
         "-1 its own",
         {"SELECT PUB.T1_TESTER_SEQ.CURRVAL\r\nFROM SYSPROGRESS.SYSCALCTABLE"}},
        {"SetParamStopsWhenItsLookUpFails",
         "OE",
         [](tStandinScript &r) {
             // A failed look-up is not the same as a parameter that is not there. In
             // SetParamInserts an empty result leads to the INSERT; after an error neither INSERT
             // nor UPDATE may follow.
             r.Contains("SELECT PARAM_NAME FROM").Diag("08S01", -20001, "Communication link failure");
         },
         [](tOpenEdgeConnection &c) { return Bool(c.SetParam("P1", "v")); },
         "false",
         {"SELECT PARAM_NAME FROM TESTER.QOR_PARAM WHERE PARAM_NAME = 'P1' AND PARAM_SESSION = <S>"}},
    };
    return cases;
}

// Goes through the cases with a new script and a new connection for each, so neither rules nor an
// error code pass from one to the next.
TEST(OeConnection, GoldenStatements) {
    tOeTestEnv &env = tOeTestEnv::Get();
    for (const tGolden &c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        tStandinScript rules;
        if (c.rules)
            c.rules(rules);
        // The statements the case expects are answered, after its own rules and the fixture's: with success
        // and no rows.
        tStandinScript answers;
        // The expected list doubles as a script. EXECUTE entries carry no SQL of their own and are
        // skipped, and "PREPARE " is cut off by its 8 characters, which leaves the SELECT or
        // UPDATE behind it. rfind(x, 0) == 0 tests whether a text starts with x. The session id is
        // unknown before the connect, so "<S>" becomes the placeholder {v}.
        for (const std::string &s : c.statements)
            if (s.rfind("EXECUTE", 0) != 0)
                answers.On(Replace(s.rfind("PREPARE ", 0) == 0 ? s.substr(8) : s, "<S>", "{v}"));
        env.Script(rules, answers);
        auto conn = tOeTestEnv::Connect(c.alias);
        // Leaves the whole test and not just this round, so the cases after it do not run either.
        ASSERT_TRUE(conn);
        // Behind the connect, so that the login's SELECT does not show up in front of the
        // statements of the case.
        const size_t mark = env.Log().Mark();
        EXPECT_EQ(c.run(*conn), c.answer) << conn->GetLastErrorText();
        std::vector<std::string> expected;
        // Now the connection exists and "<S>" can be replaced by its real id, which makes the
        // comparison exact where the script had to accept any value.
        for (const std::string &s : c.statements)
            expected.push_back(Replace(s, "<S>", SessionOf(*conn)));
        // Read while the connection still lives. The DELETE of its parameters is sent at the end
        // of the round and would otherwise be an extra statement.
        EXPECT_EQ(StatementTexts(env.Log(), mark), expected);
    }
}

// A list of memo record numbers cut off by a failing fetch (here a value the driver cannot convert) must not
// look like its end: the rebuild stops before the table is dropped.
TEST(OeConnection, ARebuildWhoseMemoListFailsPartWayKeepsTheTable) {
    tOeTestEnv &env = tOeTestEnv::Get();
    tStandinScript rules;
    // With 12 as the highest number, one block from 1 to 4096 follows the one up to 0.
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM TESTER.T1").Columns({"M:I"}).Row({"12"});
    // This text does not fit the same query on T1_BKP, so the list that breaks is the one read
    // from T1, during the copy into the backup.
    rules.Contains("FROM TESTER.T1 WHERE M IS NOT NULL")
        .Columns({"R_E_C_N_O_:T"})
        .Row({"'2024-01-01 00:00:00'"})
        .Row({"'not a time'"});
    rules.Contains("SELECT M FROM TESTER.T1").Columns({"M:=-4:0"}).Row({"x'00ff'"});
    // Two rows, neither of which the shortening would cut.
    rules.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1").Columns({"TOTAL:I"}).Row({"2"});
    // Ends in "WHERE " so that it answers the counts with a condition, while the rule above takes
    // the plain count of the table. A count of 0 here lets the shortening pass its check.
    rules.Contains("SELECT COUNT(*) AS TOTAL FROM TESTER.T1 WHERE ").Columns({"TOTAL:I"}).Row({"0"});
    // Declares T1 to the catalogue, where the golden case scripts the answers to the catalogue
    // reads one by one.
    rules.Line("catalogue OPENEDGE")
        .Line("declare CREATE TABLE TESTER.T1 (A VARCHAR(10), M LVARBINARY(1048576), D_E_L_E_T_ VARCHAR(1), "
              "R_E_C_N_O_ INTEGER, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_))");
    // The copy into the backup, in blocks.
    rules
        .On("INSERT INTO TESTER.T1_BKP(A,D_E_L_E_T_,R_E_C_N_O_) SELECT A,D_E_L_E_T_,R_E_C_N_O_ FROM "
            "TESTER.T1 "
            "WHERE {*}")
        .RowCount(1);
    env.Script(rules);
    auto conn = tOeTestEnv::Connect("OE");
    ASSERT_TRUE(conn);
    auto def = std::make_unique<tTableDefinition>("T1", "OE");
    def->AddField("A", 'C', 10, 0, true, true);
    def->AddField("M", 'M', 10, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tActionFieldList actions;
    // Shortening a column is what makes AlterTable rebuild the table; M has no change and is there
    // to be copied.
    auto *a = new tActionField("A", 'C', 5, 0);
    a->OldLength = 10;
    a->Flags = tActionField::LENGTH_CHANGED;
    actions.Add(a);
    actions.Add(new tActionField("M", 'M', 10, 0));
    const size_t mark = env.Log().Mark();
    EXPECT_FALSE(conn->AlterTable(def.get(), actions));
    const std::vector<std::string> sent = StatementTexts(env.Log(), mark);
    // Proves that the rebuild got as far as the memo list. Had it failed earlier, the missing DROP
    // below would say nothing about a broken list.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "SELECT R_E_C_N_O_ FROM TESTER.T1 WHERE M IS NOT NULL"),
              sent.end());
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "DROP TABLE TESTER.T1"), sent.end());
}

// Texts the connection builds without running them.
// OE-1: a rebuild carries every column of the table over, also one the table model has no type for (a bit
// column, described as an unregistered field). The stand-in's catalogue holds T1 and shows the columns it
// has after the rebuild.
TEST(OeConnection, ARebuildKeepsAColumnOutsideTheModel) {
    tOeTestEnv &env = tOeTestEnv::Get();
    tStandinScript rules;
    // ACTIVE stands in the middle of the declared columns, between A and D_E_L_E_T_, which is what
    // the later search for ",ACTIVE," relies on.
    rules.Line("catalogue OPENEDGE")
        .Line("declare CREATE TABLE TESTER.T1(A VARCHAR(10), ACTIVE BIT, D_E_L_E_T_ VARCHAR(1), R_E_C_N_O_ "
              "INTEGER, "
              "CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_))");
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM TESTER.T1").Columns({"M:I"}).Row({"2"});
    // Two rows, none a shortening would cut, both copied: a rebuild that went on would run to its end.
    rules.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1 WHERE {*}").Columns({"TOTAL:I"}).Row({"0"});
    // {*} also fits the counts with a WHERE, so this rule has to stand after the one for those. It
    // fits T1_BKP as well, so table and backup both count 2 rows and the comparison of the two
    // does not stop the rebuild.
    rules.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1{*}").Columns({"TOTAL:I"}).Row({"2"});
    rules.On("INSERT INTO {*}");
    // The same columns as declared above, in the form the rebuild reads them, with ACTIVE as a
    // nullable bit.
    rules.Contains("SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1'")
        .Columns({"COL:C:32", "COLTYPE:C:32", "WIDTH:N:10:0", "NULLFLAG:C:1"})
        .Row({"'A'", "'varchar'", "10", "'N'"})
        .Row({"'ACTIVE'", "'bit'", "1", "'Y'"})
        .Row({"'D_E_L_E_T_'", "'varchar'", "1", "'N'"})
        .Row({"'R_E_C_N_O_'", "'integer'", "4", "'N'"});
    env.Script(rules);
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = std::make_unique<tTableDefinition>("T1", "OE");
    // The definition is filled by the connection itself and not with AddField, so ACTIVE gets into
    // it, or not, just as it would for a table of a real database.
    ASSERT_TRUE(conn->DescribeTable(def.get())) << conn->GetLastErrorText();
    tActionFieldList actions;
    // The change touches A alone. Nothing in the actions mentions ACTIVE, so the rebuild has to
    // find out by itself that the column must be carried over.
    auto *a = new tActionField("A", 'C', 5, 0);
    a->OldLength = 10;
    a->Flags = tActionField::LENGTH_CHANGED;
    actions.Add(a);
    const size_t mark = env.Log().Mark();
    const bool done = conn->AlterTable(def.get(), actions);
    // Either the rebuild is refused before any DDL, or T1 comes back with ACTIVE.
    std::string last;
    // Keeps the last CREATE TABLE of T1. The blank at the end of the prefix leaves out T1_BKP,
    // whose name goes on with an underscore.
    for (const std::string &line : env.Log().Lines(mark))
        if (line.rfind("CATALOGUE CREATE TABLE T1 ", 0) == 0)
            last = line;
    // Both outcomes are accepted, but each has its condition. A rebuild that reports success must
    // have made T1 with ACTIVE, with the commas ruling out a longer name that contains the word.
    // One that refuses must not have dropped T1; the text searched for is also the start of a drop
    // of T1_BKP, so that would fail the test too.
    if (done)
        EXPECT_NE(last.find(",ACTIVE,"), std::string::npos) << env.Log().Text(mark);
    else
        EXPECT_EQ(env.Log().Text(mark).find("CATALOGUE DROP TABLE T1"), std::string::npos)
            << env.Log().Text(mark);
}

TEST(OeConnection, StatementTexts) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script();
    auto conn = tOeTestEnv::Connect("OE");
    ASSERT_TRUE(conn);
    tString out;
    conn->GetTableListSQL(out);
    EXPECT_STREQ(out.c_str(),
                 "SELECT TBL FNAMF1 FROM SYSPROGRESS.SYSTABLES WHERE TBLTYPE = 'T' AND TBL NOT LIKE "
                 "'%FK' AND OWNER = 'TESTER' ORDER BY TBL WITH (NOLOCK)");
    // `out` still holds the table list at this point; the exact match shows that the builder
    // replaces the text and does not append to it. The same goes for DropIndex and
    // GetCreateTableSQL.
    conn->GetRecnoIndex("T1", out);
    EXPECT_STREQ(out.c_str(), "ALTER TABLE TESTER.T1 ADD PRIMARY KEY (R_E_C_N_O_)");
    conn->DropIndex(out, "T1", "T1_A");
    EXPECT_STREQ(out.c_str(), "DROP INDEX T1_A ON TESTER.T1");
    // The expression builders are handed an emptied string, so the checks below do not depend on
    // whether they append.
    out.Clear();
    conn->DateToCharExpr(out, "F");
    // A NULL date turns into eight blanks, the same width as YYYYmmdd, so the result has eight
    // characters either way.
    EXPECT_STREQ(out.c_str(), "COALESCE( TO_CHAR( F , 'YYYYmmdd') , '        ')");
    // Three forms of no date: an empty text, a text that starts with a blank and the word NULL.
    // They must give a plain NULL and not a TO_DATE over something that is no date.
    for (const char *empty : {"", " 2024", "NULL"}) {
        out.Clear();
        conn->CharToDateExpr(out, empty);
        EXPECT_STREQ(out.c_str(), "NULL") << empty;
    }
    out.Clear();
    // The argument is an SQL expression, here a literal with its own quotes, and goes into TO_DATE
    // as it stands.
    conn->CharToDateExpr(out, "'20240131'");
    EXPECT_STREQ(out.c_str(), " TO_DATE( '20240131' , 'YYYYmmdd' ) ");
    tString temp("abc");
    ASSERT_TRUE(conn->MakeNativeTempName(temp));
    // Position 0 means that the name starts with TMP; the text passed in, "abc", does not lead it.
    EXPECT_EQ(temp.Find("TMP"), 0) << temp.c_str();

    auto def = SmallTable();
    def->AddField("M", 'M', 10, 0, true, true);
    // The same type letter as M, but length 11 in place of 10, and the expected column is a CLOB
    // where M is an LVARBINARY.
    def->AddField("T", 'M', 11, 0, true, true);
    def->AddField("J", 'J', 8, 0, true, true);
    def->AddField("L", 'L', 1, 0, true, true);
    def->AddField("D", 'D', 8, 0, true, true);
    // The new fields stand behind R_E_C_N_O_, and the primary key still goes on the record number.
    // M, T and J may be NULL and have no default; L defaults to 'F' and D, a date kept as text, to
    // eight blanks.
    conn->GetCreateTableSQL(out, def.get());
    EXPECT_EQ(std::string(out.c_str()),
              "CREATE TABLE TESTER.T1(A VARCHAR(10) NOT NULL  DEFAULT '          ',N FLOAT NOT NULL  DEFAULT "
              "0.0,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0,M "
              "LVARBINARY(" +
                  kLimit + "),T CLOB(" + kLimit +
                  "),J DATE,L VARCHAR(1) NOT NULL  DEFAULT 'F',D VARCHAR(8) NOT NULL  DEFAULT '        ', "
                  "CONSTRAINT "
                  "T1_PK PRIMARY KEY (R_E_C_N_O_) )");

    auto area = tOeTestEnv::Connect("OEAREA");
    ASSERT_TRUE(area);
    area->GetCreateTableSQL(out, SmallTable().get());
    EXPECT_STREQ(
        out.c_str(),
        "CREATE TABLE TESTER.T1(A NVARCHAR(10) NOT NULL  DEFAULT '          ',N NUMERIC(12,2) NOT NULL  "
        "DEFAULT 0.0,D_E_L_E_T_ NVARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0, "
        "CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) ) AREA \"DATA\"");
    // The clause brings its own leading blank, so it can be added directly behind the closing
    // bracket of a CREATE INDEX.
    out.Clear();
    area->GetIndexStorageClause(out);
    EXPECT_STREQ(out.c_str(), " AREA \"IDX\"");

    // Under OETRIM the ordinary columns A and N lose NOT NULL and their default, while D_E_L_E_T_
    // and R_E_C_N_O_ keep both.
    auto trim = tOeTestEnv::Connect("OETRIM");
    ASSERT_TRUE(trim);
    auto large = SmallTable();
    // Makes the record number BIGINT where the tables above have INTEGER.
    large->SetLargeRecno(true);
    trim->GetCreateTableSQL(out, large.get());
    EXPECT_STREQ(out.c_str(),
                 "CREATE TABLE TESTER.T1(A VARCHAR(10),N FLOAT,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT "
                 "' ',R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) )");
}

// Names from outside: every builder refuses one that is no plain name of at most 32 characters (the room of
// its derived names counted) with -19, before anything is sent.
TEST(OeConnection, BadNamesAreRefusedBeforeAnySQL) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script();
    auto conn = tOeTestEnv::Connect("OE");
    ASSERT_TRUE(conn);
    // The last name has 33 characters, one over the limit, and is otherwise plain, so it tests the
    // length by itself.
    const std::vector<std::string> names = {"T'1", "T\"1", "T;1", "T--1", "T-1", "T 1", std::string(33, 'T')};
    // Each operation reports true if it accepted the name. Where the method gives no bool its
    // result is translated: a count from 0 up, a return code of 0 or a text that is not empty all
    // mean accepted.
    const std::vector<
        std::pair<const char *, std::function<bool(tOpenEdgeConnection &, const std::string &)>>>
        ops = {
            {"CanOpen", [](tOpenEdgeConnection &c, const std::string &n) { return c.CanOpen(n.c_str()); }},
            {"CanOpenIndex",
             [](tOpenEdgeConnection &c, const std::string &n) { return c.CanOpen("T1", n.c_str()); }},
            {"SPExist", [](tOpenEdgeConnection &c, const std::string &n) { return c.SPExist(n.c_str()); }},
            {"isSequence",
             [](tOpenEdgeConnection &c, const std::string &n) { return c.isSequence(n.c_str()); }},
            {"GetObject",
             [](tOpenEdgeConnection &c, const std::string &n) {
                 tString out;
                 return c.GetObject(n.c_str(), out);
             }},
            {"GetRecCount", [](tOpenEdgeConnection &c,
                               const std::string &n) { return c.GetRecCount(n.c_str(), false) >= 0; }},
            {"ClearTable",
             [](tOpenEdgeConnection &c, const std::string &n) { return c.ClearTable(n.c_str(), false); }},
            {"DescribeTable",
             [](tOpenEdgeConnection &c, const std::string &n) {
                 tTableDefinition def(n.c_str(), "OE");
                 return c.DescribeTable(&def);
             }},
            {"CreateTable",
             [](tOpenEdgeConnection &c, const std::string &n) {
                 tString out;
                 c.GetCreateTableSQL(out, SmallTable(n.c_str()).get());
                 return !out.IsEmpty();
             }},
            {"CreateTableField",
             [](tOpenEdgeConnection &c, const std::string &n) {
                 tString out;
                 auto def = SmallTable();
                 // The table name is fine here and one added field has the bad name, so the
                 // builder has to look at the columns too and leave the text empty.
                 def->AddField(n.c_str(), 'C', 3, 0, true, true);
                 c.GetCreateTableSQL(out, def.get());
                 return !out.IsEmpty();
             }},
            {"AfterCreateTable",
             [](tOpenEdgeConnection &c, const std::string &n) {
                 // autoRecno is on, because for a plain table AfterCreateTable has nothing to do
                 // and answers 0, which would count as accepted.
                 return c.AfterCreateTable(SmallTable(n.c_str(), true).get()) == 0;
             }},
            {"DropIndex",
             [](tOpenEdgeConnection &c, const std::string &n) {
                 tString out;
                 c.DropIndex(out, "T1", n.c_str());
                 return !out.IsEmpty();
             }},
            {"AlterStructure",
             [](tOpenEdgeConnection &c, const std::string &n) {
                 tActionFieldList actions;
                 // The field has no flag and asks for no change; its name must be refused all the
                 // same, before the look-up of the backup that AlterStructure otherwise starts
                 // with.
                 actions.Add(new tActionField(n.c_str(), 'C', 3, 0));
                 return c.AlterStructure(SmallTable().get(), actions);
             }},
        };
    for (const auto &[op, run] : ops) {
        for (const std::string &name : names) {
            const size_t mark = env.Log().Mark();
            // One connection serves all combinations, so the -19 of the round before would still
            // be there and satisfy the check even if this operation set no error.
            conn->ClearLastError();
            EXPECT_FALSE(run(*conn, name)) << op << " " << name;
            EXPECT_EQ(conn->GetLastErrorCode(), -19) << op << " " << name;
            EXPECT_TRUE(StatementTexts(env.Log(), mark).empty()) << op << " " << name;
        }
    }
    // A table name that is fine alone but leaves no room for its sequence name.
    const size_t mark = env.Log().Mark();
    // 26 characters are within the 32, but the sequence name adds "_TESTER_SEQ", 11 more, and
    // comes to 37. The name has to be refused before the first statement; otherwise the failure
    // would come half way, with the table already made and its numbering missing.
    EXPECT_NE(conn->AfterCreateTable(SmallTable(std::string(26, 'T').c_str(), true).get()), 0);
    EXPECT_TRUE(StatementTexts(env.Log(), mark).empty());
}

} // namespace
} // namespace vandrel::test
