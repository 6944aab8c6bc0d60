/*
 * Checks the exact text of the Oracle DDL that tOracleConnection builds or sends: CREATE TABLE,
 * sequences, triggers, the stamp index and views. The client calls are answered by scripted rules,
 * so a test first writes the rules for the statements it expects, then opens a tConn with them,
 * takes a mark in the shared log and calls the connection. Executed and Ddl read the log back from
 * that mark, and the result is compared with the expected list, order and blanks included. Tests
 * that just build text compare the returned string or list instead. The alias given to tConn picks
 * the settings section, so one test can cover several configurations.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/lib_vandrel/drivers/oracle/oracledictionary.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::tStandinScript;

// GoogleTest owns the environment and deletes it at the end of the run, so this pointer is
// borrowed and must not be freed. AddGlobalTestEnvironment returns the base type, hence the cast.
// The bracketed names are the aliases that the tests pass to tConn. ENV and UUIDS, also used
// below, have no section in this text.
test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
        "[ORACLE/LOBS]\nUseSecureFiles=1\nTableSpace=DATA1\n"
        "[ORACLE/BASIC]\nLobSpace=LOB1\nCompression=3\nPartKey=PARTITION BY HASH (R_E_C_N_O_)\n"
        "[ORACLE/RAWMEMO]\nMemoAsBlob=0\nStringType=varchar2\nTrimRightSpace=1\nAcceptNullContent=1\n"
        "[ORACLE/SHORT]\nMaxIdentifierLength=8\nStampIndex=0\n")));

// The rules a connection needs for itself, from login to session end. tConn puts them ahead of the
// rules of the test.
tStandinScript Login() {
    tStandinScript script = test::OracleLoginRules("1,2,1");
    return script.Append(test::OracleSessionEnd());
}

// Each statement answered as a whole.
tStandinScript &Answering(tStandinScript &script, const std::vector<std::string> &statements) {
    // A rule without columns, rows or an error line is enough for a statement that just has to
    // succeed. The caller's script is extended in place and handed back, so rules it already holds
    // stay ahead of these.
    for (const std::string &sql : statements)
        script.On(sql);
    return script;
}

// The texts executed since the mark, multi-line ones joined again (the log writes them as they are).
std::vector<std::string> Executed(size_t mark) {
    // The beginnings of log lines that are not statement text. A line starting with none of them
    // is taken as the continuation of an open statement, so a new kind of log entry must be listed
    // here or it would be glued to the SQL before it. In the same way, SQL with an inner line
    // starting with one of these words would be cut short.
    static const char *const words[] = {"PARAM ",     "BIND ",    "ITERS ",  "COMMIT",
                                        "ROLLBACK",   "LOB ",     "HANDLE ", "DESCRIBE ",
                                        "DISCONNECT", "CONNECT ", "ENV ",    "SCRIPT"};
    std::vector<std::string> out;
    // True from an EXECUTE line until the next entry of another kind. Unknown lines outside that
    // span are dropped, which also keeps out.back() from being called on an empty vector.
    bool open = false;
    for (const std::string &line : g_standin->Log().Lines(mark)) {
        if (line.rfind("EXECUTE ", 0) == 0) {
            // Eight is the length of "EXECUTE " with its blank.
            out.push_back(line.substr(8));
            open = true;
            continue;
        }
        bool word = false;
        for (const char *w : words)
            word = word || line.rfind(w, 0) == 0;
        if (word)
            open = false;
        else if (open)
            out.back() += "\n" + line;
    }
    return out;
}

// The DDL among them (the dictionary look-ups left out).
std::vector<std::string> Ddl(size_t mark) {
    // The test is on the beginning of the text, so a CREATE VIEW or CREATE TRIGGER with a SELECT
    // further in is kept.
    std::vector<std::string> out;
    for (const std::string &sql : Executed(mark))
        if (sql.rfind("SELECT", 0) != 0)
            out.push_back(sql);
    return out;
}

// A connected session with its own script. The rules have to be in place before SetUp and Connect,
// because the login itself is answered from them. The checks are EXPECT and not ASSERT, since a
// fatal assertion returns from the function and cannot be used in a constructor; a failed login
// therefore shows up as a failure here and the test still goes on.
struct tConn {
    explicit tConn(const char *alias, const tStandinScript &extra = tStandinScript())
        : conn("ORACLE", alias, "scott", "tiger") {
        tStandinScript script = Login();
        script.Append(extra);
        EXPECT_TRUE(g_standin->Rules(script));
        conn.SetUp();
        EXPECT_TRUE(conn.Connect());
    }
    tOracleConnection conn;
};

// Builds a definition from name, type and length triples. A field of type N gets 2 decimals, the
// others 0. With recno the columns D_E_L_E_T_ and R_E_C_N_O_ follow the given ones, so they also
// come last in the expected CREATE TABLE texts, and the primary key there rests on R_E_C_N_O_.
std::unique_ptr<tTableDefinition>
Table(const char *name, std::vector<std::tuple<const char *, char, int>> fields, bool recno = true) {
    auto def = std::make_unique<tTableDefinition>(name, "ENV");
    for (const auto &[field, type, length] : fields)
        def->AddField(field, type, length, type == 'N' ? 2 : 0, true, true);
    if (recno) {
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    }
    return def;
}

// The text depends on field type, length and settings together. A type M field is a CLOB at length
// 11 and a BLOB at length 10 under ENV, while the same length 10 gives LONG RAW under RAWMEMO.
// Character defaults are padded to the column width, so CHAR(3) has three blanks. Under UUIDS a
// GUID of 32 characters becomes RAW(16), two hexadecimal digits to the byte.
TEST(OracleDdlTest, CreateTableTextPerFieldTypeAndSetting) {
    struct Case {
        const char *alias;
        // A temporary table loses the tablespace and LOB storage clauses that the LOBS settings
        // give to a permanent one, and ends in ON COMMIT PRESERVE ROWS.
        bool temporary;
        std::vector<std::tuple<const char *, char, int>> fields;
        // False leaves out the two control columns and, with them, the primary key constraint.
        bool recno;
        // Compared character by character, so the double blank before COMPRESS and the blank
        // before a closing parenthesis count.
        const char *sql;
    } cases[] = {
        {"ENV",
         false,
         {{"CODE", 'C', 10},
          {"VAL", 'N', 12},
          {"DT", 'D', 8},
          {"OK", 'L', 1},
          {"TS", 'J', 8},
          {"NOTE", 'M', 11},
          {"BIN", 'M', 10}},
         true,
         "CREATE TABLE T1(CODE CHAR(10) DEFAULT '          ' NOT NULL, VAL NUMBER DEFAULT 0.0 NOT NULL, DT "
         "CHAR(8) DEFAULT '        ' NOT NULL, OK CHAR(1) DEFAULT 'F' NOT NULL, TS TIMESTAMP, NOTE CLOB, BIN "
         "BLOB, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL, CONSTRAINT "
         "T1_PK PRIMARY KEY (R_E_C_N_O_) )"},
        {"ENV", false, {{"CODE", 'C', 3}}, false, "CREATE TABLE T1(CODE CHAR(3) DEFAULT '   ' NOT NULL)"},
        {"RAWMEMO",
         false,
         {{"CODE", 'C', 10}, {"BIN", 'M', 10}},
         true,
         "CREATE TABLE T1(CODE VARCHAR2(10), BIN LONG RAW, D_E_L_E_T_ VARCHAR2(1) DEFAULT ' ' NOT NULL, "
         "R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) )"},
        {"LOBS",
         false,
         {{"A", 'M', 10}, {"B", 'M', 11}},
         false,
         "CREATE TABLE T1(A BLOB, B CLOB) TABLESPACE DATA1 LOB(A, B) STORE AS SECUREFILE (TABLESPACE DATA1)"},
        {"BASIC",
         false,
         {{"A", 'M', 10}},
         true,
         "CREATE TABLE T1(A BLOB, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT "
         "NULL, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) ) PARTITION BY HASH (R_E_C_N_O_)  COMPRESS FOR ALL "
         "OPERATIONS LOB(A) STORE AS BASICFILE (TABLESPACE LOB1)"},
        {"LOBS",
         true,
         {{"A", 'M', 10}},
         true,
         "CREATE GLOBAL TEMPORARY TABLE T1(A BLOB, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ "
         "NUMBER "
         "DEFAULT 0.0 NOT NULL, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) ) ON COMMIT PRESERVE ROWS"},
        {"UUIDS",
         false,
         {{"GUID", 'C', 32}, {"S_T_A_M_P_", 'J', 8}},
         false,
         "CREATE TABLE T1(GUID RAW(16) DEFAULT SYS_GUID() , S_T_A_M_P_ TIMESTAMP DEFAULT "
         "SYS_EXTRACT_UTC(SYSTIMESTAMP) )"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        tConn t(c.alias);
        // The UUID fields are named on the connection, not on the definition, and must be set
        // before the text is built.
        if (std::string(c.alias) == "UUIDS")
            t.conn.SetUUIDFields("GUID");
        auto def = Table("T1", c.fields, c.recno);
        def->SetTemporary(c.temporary);
        tString sql;
        t.conn.GetCreateTableSQL(sql, def.get());
        EXPECT_EQ(std::string(sql.c_str()), c.sql);
    }
}

// Names end up unquoted in the SQL, so quotes, semicolons, comment marks, blanks, a link sign or
// an owner prefix must stop the work before any text is made. Length counts for derived names too:
// with a row stamp, ABC leads to ABC_STAMP, nine characters against the limit of eight in the
// SHORT settings.
TEST(OracleDdlTest, BadOrTooLongNamesGetNoTextAndNoStatement) {
    struct Case {
        const char *alias;
        const char *table;
        const char *field;
        bool autoRecno;
        bool stamp;
    } cases[] = {
        {"ENV", "T'X", "A", false, false},          {"ENV", "T;X", "A", false, false},
        {"ENV", "T--", "A", false, false},          {"ENV", "T*/", "A", false, false},
        {"ENV", "T X", "A", false, false},          {"ENV", "T@LINK", "A", false, false},
        {"ENV", "OWN.T", "A", false, false},        {"ENV", "T1", "A'", false, false},
        {"ENV", "T1", "A B", false, false},         {"SHORT", "ABCDE", "A", false, false},
        {"SHORT", "ABCDE", "A", true, false},       {"SHORT", "ABC", "A", false, true},
        {"SHORT", "T1", "ABCDEFGHI", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + " " + c.table + " " + c.field);
        tConn t(c.alias);
        auto def = Table(c.table, {{c.field, 'C', 2}});
        def->SetAutoRecno(c.autoRecno);
        def->SetRowStamp(c.stamp);
        // Taken after the login, so that what connecting executed does not count.
        size_t mark = g_standin->Log().Mark();
        tString sql;
        t.conn.GetCreateTableSQL(sql, def.get());
        EXPECT_TRUE(sql.IsEmpty()) << sql.c_str();
        EXPECT_EQ(t.conn.GetLastErrorCode(), -19);
        // True for the cases whose field is plainly A, where the table name is at fault. In the
        // others the table is T1, and even T1_STAMP has just eight characters, so
        // CreateStampTrigger, which gets no field name, would have nothing to refuse.
        if (c.field[0] == 'A' && c.field[1] == '\0') {
            EXPECT_EQ(t.conn.AfterCreateTable(def.get()), -19);
            EXPECT_FALSE(t.conn.CreateStampTrigger(c.table));
        }
        // Executed is used here and not Ddl, because not even a dictionary look-up may be sent for
        // a refused name.
        EXPECT_EQ(Executed(mark), std::vector<std::string>{});
    }
    // A name of eight fits the short limit when nothing is derived from it.
    tConn t("SHORT");
    // The false matters: it keeps out the control columns and the key constraint, whose name would
    // be ABCDEFGH_PK with eleven characters.
    auto def = Table("ABCDEFGH", {{"A", 'C', 2}}, false);
    tString sql;
    t.conn.GetCreateTableSQL(sql, def.get());
    EXPECT_EQ(std::string(sql.c_str()), "CREATE TABLE ABCDEFGH(A CHAR(2) DEFAULT '  ' NOT NULL)");
}

// What AfterCreateTable sends for an auto-numbered, stamped T1 whose highest number is given, with the sequence
// and both triggers there from before.
std::vector<std::string> AfterCreateStatements(int highest) {
    // The order is part of the check: old objects are dropped first, then the triggers are made,
    // and the index comes last. The sequence continues after the highest number in use, so 41
    // gives START WITH 42 and 0 gives START WITH 1. The test of failed steps picks statements by
    // their position in this list, so adding or moving one means adapting its indexes.
    return {
        "DROP SEQUENCE T1_SEQ",
        "CREATE SEQUENCE T1_SEQ START WITH " + std::to_string(highest + 1),
        "DROP TRIGGER T1_BIR",
        "DROP TRIGGER T1_STAMP",
        "CREATE OR REPLACE TRIGGER T1_BIR\nBEFORE INSERT ON T1\nFOR EACH ROW\nBEGIN\n    SELECT "
        "T1_SEQ.NEXTVAL\n    INTO :new.R_E_C_N_O_\n    FROM dual;\nEND;\n",
        "CREATE OR REPLACE TRIGGER T1_STAMP\nBEFORE UPDATE ON T1\nFOR EACH ROW\nBEGIN\n    "
        "SELECT SYS_EXTRACT_UTC(SYSTIMESTAMP) \n    INTO :NEW.S_T_A_M_P_\n    FROM "
        "DUAL;\nEND;\n",
        "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)",
    };
}

// The dictionary of an auto-numbered, stamped T1 with the highest number given.
tStandinScript Numbered(int highest) {
    // The three objects reported as present are those that the expected list drops. The MAX query
    // supplies the number from which the start of the sequence is worked out.
    tStandinScript script;
    script.On("SELECT MAX(R_E_C_N_O_) FROM T1").Columns({"M:#2:22"}).Row({std::to_string(highest)});
    test::OracleDictionaryHas(script, test::kOracleSequence, "T1_SEQ", true);
    test::OracleDictionaryHas(script, test::kOracleTrigger, "T1_BIR", true);
    return test::OracleDictionaryHas(script, test::kOracleTrigger, "T1_STAMP", true);
}

// The successful run: with a highest number of 41 the full list is sent, in order.
TEST(OracleDdlTest, AfterCreateTableMakesSequenceTriggersAndStampIndex) {
    tStandinScript script = Numbered(41);
    tConn t("ENV", Answering(script, AfterCreateStatements(41)));
    auto def = Table("T1", {{"A", 'C', 2}});
    // The stamp column is added by hand, as SetRowStamp is a separate mark on the definition and
    // the index needs a column to stand on.
    def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    def->SetAutoRecno(true);
    def->SetRowStamp(true);
    size_t mark = g_standin->Log().Mark();
    ASSERT_EQ(t.conn.AfterCreateTable(def.get()), 0) << t.conn.GetLastErrorText();
    EXPECT_EQ(Ddl(mark), AfterCreateStatements(41));
}

// The statements before the failing one are answered, the failing one refused: nothing after it is sent.
TEST(OracleDdlTest, AFailedStepOfAfterCreateTableAnswersMinus19AndStops) {
    const std::vector<std::string> all = AfterCreateStatements(0);
    // Position 1 is CREATE SEQUENCE, 4 is the numbering trigger and 6 is the index, so an early, a
    // middle and the last step are each refused once.
    for (const size_t failing : {size_t{1}, size_t{4}, size_t{6}}) {
        SCOPED_TRACE(all[failing]);
        tStandinScript script;
        script.On(all[failing]).Line("  ora execute 955 ORA-00955: name is already used");
        script.Append(Numbered(0));
        // The range ends before the failing statement. For 4 it holds the three drops and the
        // CREATE SEQUENCE.
        tConn t("ENV", Answering(script, std::vector<std::string>(all.begin(), all.begin() + failing)));
        auto def = Table("T1", {{"A", 'C', 2}});
        def->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
        def->SetAutoRecno(true);
        def->SetRowStamp(true);
        size_t mark = g_standin->Log().Mark();
        EXPECT_EQ(t.conn.AfterCreateTable(def.get()), -19);
        // One more than the answered ones, as the refused statement is logged as well. For 4 that
        // makes five statements, with nothing sent afterwards to undo the earlier ones.
        EXPECT_EQ(Ddl(mark), std::vector<std::string>(all.begin(), all.begin() + failing + 1));
    }
}

// Inside the client's transaction nothing is made (Oracle DDL would commit it): the definition is marked so
// that it is not kept for the process and a later open makes what is missing.
TEST(OracleDdlTest, DescribeRepairsOnlyWhatIsMissing) {
    const std::string stampTrigger = "CREATE OR REPLACE TRIGGER T1_STAMP\nBEFORE UPDATE ON T1\nFOR EACH ROW\nBEGIN\n"
                                     "    SELECT SYS_EXTRACT_UTC(SYSTIMESTAMP) \n    INTO :NEW.S_T_A_M_P_\n    "
                                     "FROM DUAL;\nEND;\n";
    struct Case {
        // Sequence and numbering trigger belong together: finding one of them marks the table as
        // auto-numbered and the other is made. With neither, the table is simply not auto-numbered
        // and nothing is sent.
        bool sequence;
        bool trigger;
        bool stamped; // the table has S_T_A_M_P_ and no stamp trigger
        bool transaction;
        // What DescribeTable has to send. A repair is smaller than AfterCreateTable: no drops are
        // expected, and a missing stamp trigger brings no CREATE INDEX with it.
        std::vector<std::string> ddl;
        // Expected only where something is missing and a transaction is open.
        bool putOff;
    } cases[] = {
        {true,
         false,
         false,
         false,
         {"CREATE OR REPLACE TRIGGER T1_BIR\nBEFORE INSERT ON T1\nFOR EACH ROW\nBEGIN\n    SELECT "
          "T1_SEQ.NEXTVAL\n    INTO :new.R_E_C_N_O_\n    FROM dual;\nEND;\n"},
         false},
        {false, true, false, false, {"CREATE SEQUENCE T1_SEQ START WITH 8"}, false},
        {true, true, false, false, {}, false},
        {false, false, false, false, {}, false},
        {true, false, false, true, {}, true},
        {false, true, false, true, {}, true},
        {false, false, true, false, {stampTrigger}, false},
        {false, false, true, true, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sequence) + std::to_string(c.trigger) + std::to_string(c.stamped) +
                     std::to_string(c.transaction));
        tStandinScript script;
        // The column look-up is answered for T1 as its first parameter. The rows give the
        // definition that DescribeTable fills in from nothing but the table name.
        script.On(test::kOracleColumns)
            .ParamIs(1, "'T1'")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
            .Row({"'A'", "'VARCHAR2'", "2", "2", "'N'"})
            .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
        if (c.stamped)
            script.Row({"'S_T_A_M_P_'", "'TIMESTAMP(6)'", "11", "0", "'Y'"});
        // With 7 as the highest number, a missing sequence has to be made with START WITH 8.
        script.On("SELECT MAX(R_E_C_N_O_) FROM T1").Columns({"M:#2:22"}).Row({"7"});
        test::OracleDictionaryHas(script, test::kOracleSequence, "T1_SEQ", c.sequence);
        test::OracleDictionaryHas(script, test::kOracleTrigger, "T1_BIR", c.trigger);
        // The stamp trigger is missing in every case, but that calls for a repair only when the
        // table has the S_T_A_M_P_ column.
        test::OracleDictionaryHas(script, test::kOracleTrigger, "T1_STAMP", false);
        if (!c.transaction)
            for (const std::string &ddl : c.ddl)
                script.On(ddl);
        tConn t("ENV", script);
        // Has to come after the connection is open and before DescribeTable, which decides by this
        // state whether it may send DDL.
        if (c.transaction) {
            ASSERT_TRUE(t.conn.StrCmtCtl());
        }
        tTableDefinition def("T1", "ENV");
        size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(t.conn.DescribeTable(&def)) << t.conn.GetLastErrorText();
        // Holds inside a transaction too: the table counts as auto-numbered even while its missing
        // half is put off.
        EXPECT_EQ(def.IsAutoRecno(), c.sequence || c.trigger);
        EXPECT_EQ(Ddl(mark), c.ddl);
        EXPECT_EQ(def.IsCompletionPutOff(), c.putOff);
    }
}

// A definition with the control columns a view's master has.
std::unique_ptr<tTableDefinition> Master(bool autoRecno) {
    // R_E_C_D_E_L_ is added after R_E_C_N_O_ here, yet the expected view texts list it before, so
    // the order in the view is not that of the definition.
    auto def = Table("T1", {{"A", 'C', 3}, {"N", 'N', 12}});
    def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    def->SetAutoRecno(autoRecno);
    return def;
}

struct tViewCase {
    // With a second table, 0 joins it by LEFT OUTER JOIN; 1, used in the inner join test further
    // down, by INNER JOIN.
    int viewType;
    // Decides how the insert trigger treats R_E_C_N_O_. When true, the column is left out of the
    // INSERT and the number is read back with CURRVAL; when false, the value given to the view is
    // passed on.
    bool autoRecno;
    bool joined;
    std::vector<std::string> statements;
};

// A view over one table gets triggers only when the table is auto-numbered, while the joined view
// gets them without that. Its update trigger inserts the T2 row when the UPDATE touched none,
// because an outer join also shows T1 rows that have no partner in T2. For the same reason T2.B is
// wrapped in COALESCE, with two blanks for its length of 2.
TEST(OracleDdlTest, ViewStatementsOverOneAndTwoTables) {
    const std::string view1 =
        "CREATE VIEW V1 (VA,VN,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT \n  T1.A,\n  T1.N,\n  "
        "T1.D_E_L_E_T_,\n  T1.R_E_C_D_E_L_,\n  T1.R_E_C_N_O_\n  FROM T1\n )\n";
    const std::string del1 = "CREATE TRIGGER V1_DEL INSTEAD OF DELETE ON V1\nREFERENCING OLD AS O\nFOR EACH "
                             "ROW\nBEGIN\n  DELETE FROM T1 WHERE R_E_C_N_O_ = :O.R_E_C_N_O_;\nEND;\n";
    const tViewCase cases[] = {
        {0, false, false, {view1}},
        {0,
         true,
         false,
         {view1,
          "CREATE TRIGGER V1_INS INSTEAD OF INSERT ON V1\nREFERENCING NEW AS N\nFOR EACH ROW\nDECLARE\n   "
          "NRECNO "
          "NUMBER;\nBEGIN\n  INSERT INTO T1 ( A,N,D_E_L_E_T_,R_E_C_D_E_L_ )\n  VALUES ( COALESCE(:N.VA,'   "
          "'),\n    COALESCE(:N.VN,0),\n    COALESCE(:N.D_E_L_E_T_ ,' '),\n    COALESCE(:N.R_E_C_D_E_L_ "
          ",0));\nSELECT T1_SEQ.CURRVAL INTO NRECNO FROM DUAL;\nEND;\n",
          "CREATE TRIGGER V1_UPD INSTEAD OF UPDATE ON V1\nREFERENCING NEW AS N\nFOR EACH ROW\nBEGIN\n  "
          "UPDATE T1 "
          "SET\n   A = :N.VA,\n   N = :N.VN,\n   D_E_L_E_T_ = :N.D_E_L_E_T_,\n   R_E_C_D_E_L_ = "
          ":N.R_E_C_D_E_L_ "
          "WHERE T1.R_E_C_N_O_ = :N.R_E_C_N_O_;\nEND;\n",
          del1}},
        {0,
         false,
         true,
         {"CREATE VIEW V1 (VA,VN,VB,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT \n  T1.A,\n  T1.N,\n  "
          "COALESCE(T2.B,'  '),\n  T1.D_E_L_E_T_,\n  T1.R_E_C_D_E_L_,\n  T1.R_E_C_N_O_\n  FROM T1\n  LEFT "
          "OUTER JOIN T2 ON T1.R_E_C_N_O_ = T2.R_E_C_N_O_ )\n",
          "CREATE TRIGGER V1_INS INSTEAD OF INSERT ON V1\nREFERENCING NEW AS N\nFOR EACH ROW\nBEGIN\n  "
          "INSERT "
          "INTO T1 ( A,N,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_ )\n  VALUES ( COALESCE(:N.VA,'   '),\n    "
          "COALESCE(:N.VN,0),\n    COALESCE(:N.D_E_L_E_T_ ,' '),\n    COALESCE(:N.R_E_C_D_E_L_ ,0),\n    "
          ":N.R_E_C_N_O_);\n  INSERT INTO T2 ( B,R_E_C_N_O_ )\n  VALUES ( COALESCE(:N.VB,'  '),\n    "
          "COALESCE(:N.R_E_C_N_O_ ,0));\nEND;\n",
          "CREATE TRIGGER V1_UPD INSTEAD OF UPDATE ON V1\nREFERENCING NEW AS N\nFOR EACH ROW\nBEGIN\n  "
          "UPDATE T1 "
          "SET\n   A = :N.VA,\n   N = :N.VN,\n   D_E_L_E_T_ = :N.D_E_L_E_T_,\n   R_E_C_D_E_L_ = "
          ":N.R_E_C_D_E_L_ "
          "WHERE T1.R_E_C_N_O_ = :N.R_E_C_N_O_;\n\n   UPDATE T2 SET B = :N.VB\n   WHERE T2.R_E_C_N_O_ = "
          ":N.R_E_C_N_O_;\n   IF SQL%ROWCOUNT < 1 THEN\n     INSERT INTO T2 ( B,R_E_C_N_O_ )\n     VALUES ( "
          ":N.VB,:N.R_E_C_N_O_ );\n   END IF;\nEND;\n",
          "CREATE TRIGGER V1_DEL INSTEAD OF DELETE ON V1\nREFERENCING OLD AS O\nFOR EACH ROW\nBEGIN\n  "
          "DELETE "
          "FROM T1 WHERE R_E_C_N_O_ = :O.R_E_C_N_O_;\n  DELETE FROM T2 WHERE R_E_C_N_O_ = "
          ":O.R_E_C_N_O_;\nEND;\n"}},
    };
    for (const tViewCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.viewType) + std::to_string(c.autoRecno) + std::to_string(c.joined));
        tConn t("ENV");
        t.conn.SetViewType(c.viewType);
        auto master = Master(c.autoRecno);
        tTableDefinition t2("T2", "ENV");
        t2.AddField("B", 'C', 2, 0, true, true);
        // The view's field names differ from the columns they come from.
        tField va("VA", 'C', 3, 0, true, true), vn("VN", 'N', 12, 2, true, true),
            vb("VB", 'C', 2, 0, true, true);
        // The vector holds plain pointers to the locals above, which must live until BuildViewSQL
        // has returned.
        std::vector<tField *> fields{&va, &vn};
        // Tables and columns run in step with fields: entry i names the source of field i, so T1
        // is added twice for VA and VN. The distinct list names each table once, for the joins.
        tStringList tables, columns, distinct;
        tables.Add("T1");
        tables.Add("T1");
        columns.Add("A");
        columns.Add("N");
        distinct.Add("T1");
        if (c.joined) {
            fields.push_back(&vb);
            tables.Add("T2");
            columns.Add("B");
            distinct.Add("T2");
        }
        tStringList statements;
        ASSERT_TRUE(t.conn.BuildViewSQL(statements, "T1", "V1", fields, *master, tables, columns, distinct));
        std::vector<std::string> got;
        for (int32_t i = 0; i < statements.Count(); ++i)
            got.push_back(statements.Get(i));
        EXPECT_EQ(got, c.statements);
    }
}

// An inner join gives a row only when both tables have one, so no default is needed for a missing
// partner. Compare T2.B here with the COALESCE in the outer join case.
TEST(OracleDdlTest, InnerJoinViewHasNoCoalesceInItsSelectList) {
    tConn t("ENV");
    t.conn.SetViewType(1);
    auto master = Master(false);
    tField va("VA", 'C', 3, 0, true, true), vb("VB", 'C', 2, 0, true, true);
    std::vector<tField *> fields{&va, &vb};
    tStringList tables, columns, distinct;
    tables.Add("T1");
    tables.Add("T2");
    columns.Add("A");
    columns.Add("B");
    distinct.Add("T1");
    distinct.Add("T2");
    tStringList statements;
    ASSERT_TRUE(t.conn.BuildViewSQL(statements, "T1", "V1", fields, *master, tables, columns, distinct));
    // Only the view text is looked at; the triggers are covered by the previous test.
    EXPECT_EQ(
        std::string(statements.Get(0)),
        "CREATE VIEW V1 (VA,VB,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT \n  T1.A,\n  T2.B,\n  "
        "T1.D_E_L_E_T_,\n  T1.R_E_C_D_E_L_,\n  T1.R_E_C_N_O_\n  FROM T1\n  INNER JOIN T2 ON T1.R_E_C_N_O_ = "
        "T2.R_E_C_N_O_ )\n");
}

// A refused view name must leave the statement list empty, so that a caller cannot run half a
// view. VIEWNAME has eight characters and meets the limit by itself, but VIEWNAME_INS would have
// twelve.
TEST(OracleDdlTest, ViewNamesThatCannotBeWrittenBuildNothing) {
    tConn t("SHORT");
    auto master = Master(true);
    tField va("VA", 'C', 3, 0, true, true);
    std::vector<tField *> fields{&va};
    for (const char *view : {"V'1", "V;1", "V--", "V1@L", "V 1", "VIEWNAME"}) {
        SCOPED_TRACE(view);
        tStringList tables, columns, distinct, statements;
        tables.Add("T1");
        columns.Add("A");
        distinct.Add("T1");
        EXPECT_FALSE(t.conn.BuildViewSQL(statements, "T1", view, fields, *master, tables, columns, distinct));
        EXPECT_EQ(statements.Count(), 0);
        tString drop;
        t.conn.GetDropView(drop, view);
        // For VIEWNAME the drop text is left unchecked, since its own length is within the limit
        // and dropping a view needs no trigger name.
        if (std::string(view) != "VIEWNAME") {
            EXPECT_TRUE(drop.IsEmpty());
        }
    }
    tString drop;
    t.conn.GetDropView(drop, "V1");
    EXPECT_EQ(std::string(drop.c_str()), "DROP VIEW V1");
}

// The view and its first trigger succeed and the second trigger is refused. What was made is then
// dropped in reverse order, the view last, and the third trigger is not sent.
TEST(OracleDdlTest, AFailedViewStatementDropsWhatWasMadeAndAnswersTheFirstError) {
    // Short hand-written statements are enough, as ExecViewStatements runs the list it is given.
    const std::vector<std::string> made = {"CREATE VIEW V1 (A)\n  AS ( SELECT T1.A FROM T1 )\n",
                                           "CREATE TRIGGER V1_INS INSTEAD OF INSERT ON V1\nBEGIN NULL; END;\n",
                                           "CREATE TRIGGER V1_UPD INSTEAD OF UPDATE ON V1\nBEGIN NULL; END;\n",
                                           "CREATE TRIGGER V1_DEL INSTEAD OF DELETE ON V1\nBEGIN NULL; END;\n"};
    tStandinScript script;
    script.On(made[2]).Line("  ora execute 24344 ORA-24344: success with compilation error");
    tConn t("ENV", Answering(script, {made[0], made[1], "DROP TRIGGER V1_INS", "DROP VIEW V1"}));
    tStringList statements;
    for (const std::string &sql : made)
        statements.Add(sql.c_str());
    size_t mark = g_standin->Log().Mark();
    EXPECT_FALSE(t.conn.ExecViewStatements("V1", statements));
    // The two drops succeed after the failure, so this also checks that they do not replace the
    // first error.
    EXPECT_NE(std::string(t.conn.GetLastErrorText()).find("24344"), std::string::npos)
        << t.conn.GetLastErrorText();
    std::vector<std::string> ddl = Ddl(mark);
    // Three statements tried and two drops. The check is fatal because the lines below index into
    // the vector.
    ASSERT_EQ(ddl.size(), 5u);
    EXPECT_EQ(ddl[3], "DROP TRIGGER V1_INS");
    EXPECT_EQ(ddl[4], "DROP VIEW V1");
}

TEST(OracleDdlTest, ViewTestReadsOneRow) {
    // The rules have one blank before ORDER BY, while the text sent, checked below, has two. V1 is
    // answered with a column but no row, so an empty view passes as well.
    tConn t("ENV", tStandinScript()
                       .On("SELECT * FROM V1 WHERE ROWNUM <= 1 ORDER BY R_E_C_N_O_")
                       .Columns({"A:#1:3"})
                       .On("SELECT * FROM V2 WHERE ROWNUM <= 1 ORDER BY R_E_C_N_O_")
                       .Line("  ora execute 942 ORA-00942: table or view does not exist"));
    size_t mark = g_standin->Log().Mark();
    EXPECT_TRUE(t.conn.ViewTest("V1"));
    EXPECT_FALSE(t.conn.ViewTest("V2"));
    // Refused by its name alone: the list below has no third statement.
    EXPECT_FALSE(t.conn.ViewTest("V'1"));
    // The parentheses around the vector keep the macro from splitting it at the comma between its
    // elements.
    EXPECT_EQ(Executed(mark),
              (std::vector<std::string>{"SELECT * FROM V1 WHERE ROWNUM <= 1  ORDER BY R_E_C_N_O_",
                                        "SELECT * FROM V2 WHERE ROWNUM <= 1  ORDER BY R_E_C_N_O_"}));
}

} // namespace
} // namespace vandrel
