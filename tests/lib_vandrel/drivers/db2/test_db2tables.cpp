// DB2 table creation, session parameters, views and alteration over the stand-in ODBC driver: the DDL of
// definitions by settings, the sequence and trigger after a creation, the record number of the row just
// inserted, QOR_PARAM rows, the view statements, the in-place ALTER TABLE with the REORG check, and the
// rebuild through T_BKP.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "tests/lib_vandrel/drivers/db2/db2testenv.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

class Db2Tables : public Db2Test {
protected:
    static std::unique_ptr<tTableDefinition> Def(const char *name, bool temporary = false) {
        auto def = std::make_unique<tTableDefinition>(name, "DB2T");
        def->AddField("CODE", 'C', 10, 0, true, true);
        def->AddField("VAL", 'N', 12, 2, true, true);
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def->SetTemporary(temporary);
        return def;
    }
    static std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }
};

TEST_F(Db2Tables, CreateTableTextsBySettings) {
    const std::string code = "CODE VARCHAR(10) NOT NULL  DEFAULT '" + Blanks(10) + "'";
    const std::string rest = "VAL DOUBLE NOT NULL  DEFAULT 0.0,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',";
    const struct {
        const char *alias;
        bool temporary;
        std::string sql;
    } cases[] = {
        {"DB2T", false,
         "CREATE TABLE APP.T(" + code + "," + rest + "R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0)"},
        {"DB2TRIM", false,
         "CREATE TABLE APP.T(CODE VARCHAR(10) NOT NULL  DEFAULT ' ',VAL DOUBLE NOT NULL  DEFAULT "
         "0.0,D_E_L_E_T_ "
         "VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0)"},
        {"DB2NULL", false,
         "CREATE TABLE APP.T(CODE VARCHAR(10),VAL DOUBLE,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' "
         "',R_E_C_N_O_ "
         "INTEGER NOT NULL  DEFAULT 0)"},
        {"DB2UNI", false, "CREATE TABLE APP.T(" + code + "," + rest + "R_E_C_N_O_ INTEGER NOT NULL )"},
        {"DB2SPACE", false,
         "CREATE TABLE APP.T(" + code + "," + rest +
             "R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0) COMPRESS YES IN DATA1 INDEX IN IDX1"},
        {"DB2IDXONLY", false,
         "CREATE TABLE APP.T(" + code + "," + rest + "R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0)"},
        {"DB2SPACE", true,
         "DECLARE GLOBAL TEMPORARY TABLE SESSION.T(" + code + "," + rest +
             "R_E_C_N_O_ INTEGER NOT NULL  GENERATED ALWAYS AS IDENTITY ) ON COMMIT PRESERVE ROWS"},
    };
    Rules();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + (c.temporary ? " temporary" : ""));
        auto conn = tDb2TestEnv::Make(c.alias);
        auto def = Def("T", c.temporary);
        tString sql;
        conn->GetCreateTableSQL(sql, def.get());
        EXPECT_EQ(std::string(sql.c_str()), c.sql);
        EXPECT_STREQ(def->GetField(0)->DBTypeName.c_str(), "VARCHAR");
    }
}

// A column a rebuild makes again with its own default gets that text in place of the gateway's empty
// value, a NULL column (AcceptNullContent) too; a control column keeps the gateway's.
TEST_F(Db2Tables, AColumnMadeAgainKeepsItsOwnDefault) {
    const struct {
        const char *alias;
        std::string sql;
    } cases[] = {
        {"DB2T", "CREATE TABLE APP.T(CODE VARCHAR(10) NOT NULL  DEFAULT 'C0',VAL DOUBLE NOT NULL  DEFAULT "
                 "5,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0)"},
        {"DB2NULL", "CREATE TABLE APP.T(CODE VARCHAR(10) DEFAULT 'C0',VAL DOUBLE DEFAULT 5,D_E_L_E_T_ "
                    "VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0)"},
    };
    Rules();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alias);
        auto conn = tDb2TestEnv::Make(c.alias);
        auto def = Def("T");
        for (const auto &[field, text] : {std::pair{0, "'C0'"}, {1, "5"}, {2, "'X'"}, {3, "7"}})
            def->GetField(field)->Default = text;
        tString sql;
        conn->GetCreateTableSQL(sql, def.get());
        EXPECT_EQ(std::string(sql.c_str()), c.sql);
    }
}

TEST_F(Db2Tables, ColumnTypesAndDefaults) {
    Rules();
    auto conn = tDb2TestEnv::Make("DB2T");
    const struct {
        char type;
        int width;
        const char *name;
        bool large;
        std::string clause;
    } cases[] = {
        {'C', 300, "A", false, "A VARCHAR(300) NOT NULL  DEFAULT '" + Blanks(252) + "'"},
        {'C', 0, "A", false, "A VARCHAR(0) NOT NULL  DEFAULT ''"},
        {'D', 8, "A", false, "A VARCHAR(8) NOT NULL  DEFAULT '" + Blanks(8) + "'"},
        {'L', 1, "A", false, "A VARCHAR(1) NOT NULL  DEFAULT 'F'"},
        {'J', 8, "A", false, "A DATE"},
        {'M', 10, "A", false, "A BLOB(52428800)"},
        {'M', 11, "A", false, "A CLOB(52428800)"},
        {'R', 15, "R_E_C_N_O_", true, "R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0"},
        {'R', 15, "R_E_C_D_E_L_", false, "R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0"},
    };
    for (const auto &c : cases) {
        tString out;
        conn->GetCreateField(out, c.name, c.type, c.width, 0, false, nullptr, c.large);
        EXPECT_EQ(std::string(out.c_str()), c.clause) << c.type << c.width;
    }
    tString temp("t1");
    EXPECT_TRUE(conn->MakeNativeTempName(temp));
    EXPECT_STREQ(temp.c_str(), "TMPT1");
}

TEST_F(Db2Tables, BadNamesGetNoDdl) {
    Rules();
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    for (const std::string &name : {std::string("T'"), std::string("T;DROP"), std::string(125, 'T')}) {
        Mark();
        auto def = Def(name.c_str());
        tString sql;
        conn->GetCreateTableSQL(sql, def.get());
        EXPECT_TRUE(sql.IsEmpty()) << name;
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(conn->AfterCreateTable(def.get()), 0);
        EXPECT_TRUE(Sent().empty());
    }
    auto def = Def("T");
    def->AddField("X Y", 'C', 2, 0, true, true);
    tString sql;
    conn->GetCreateTableSQL(sql, def.get());
    EXPECT_TRUE(sql.IsEmpty());
}

TEST_F(Db2Tables, AfterCreateTableMakesTheKeyAndTheSequenceFromTheCount) {
    const struct {
        const char *count; // the MAX(R_E_C_N_O_) answer; null: the count fails
        bool autoRecno;
        int result;
        Lines statements;
        const char *fails = nullptr; // a statement the database refuses
        const char *state = "";      // with this SQLSTATE
    } cases[] = {
        {"NULL", false, 0, {}},
        {"100", true, 0, {"CREATE SEQUENCE T_SEQ AS BIGINT START WITH 101 ORDER", "CREATE TRIGGER T_BIR"}},
        {"NULL", true, 0, {"CREATE SEQUENCE T_SEQ AS BIGINT START WITH 1 ORDER", "CREATE TRIGGER T_BIR"}},
        {nullptr, true, -19, {}},
        // A table emptied in place keeps its key, which DB2 refuses to add twice: the table is made, and its
        // sequence starts again from the count.
        {"100",
         true,
         0,
         {"CREATE SEQUENCE T_SEQ AS BIGINT START WITH 101 ORDER", "CREATE TRIGGER T_BIR"},
         "ALTER TABLE APP.T ADD PRIMARY KEY",
         "42889"},
        {"NULL", false, 0, {}, "ALTER TABLE APP.T ADD PRIMARY KEY", "42889"},
        // Any other refusal leaves a table without its record-number key: no made table, numbered or not.
        {"100", true, -19, {}, "ALTER TABLE APP.T ADD PRIMARY KEY", "42704"},
        {"NULL", false, -19, {}, "ALTER TABLE APP.T ADD PRIMARY KEY", "42704"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.count ? c.count : "failing count") + (c.autoRecno ? " auto" : ""));
        tStandinScript rules;
        if (c.fails)
            rules.Contains(c.fails).Diag(c.state, std::string(c.state) == "42889" ? -624 : -204,
                                         "SQL0624N The table already has a primary key.");
        rules.Contains("SELECT MAX(R_E_C_N_O_) FROM APP.T");
        if (c.count)
            rules.Columns({"M:I"}).Row({c.count});
        else
            rules.Diag("42704", -204, "APP.T is an undefined name");
        // T is there without its key; its sequence and trigger are not: the catalogue follows what is made.
        rules.Line("catalogue DB2")
            .Line("declare CREATE TABLE APP.T (A VARCHAR(3), D_E_L_E_T_ VARCHAR(1), "
                  "R_E_C_N_O_ INTEGER)");
        rules.On("SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ ONLY")
            .Columns({"SEQNAME:C:128"});
        rules
            .On("SELECT TRIGNAME FROM SYSCAT.TRIGGERS WHERE ( TRIGNAME = ? AND TRIGSCHEMA = ? ) FOR READ "
                "ONLY")
            .Columns({"TRIGNAME:C:128"});
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Def("T");
        def->SetAutoRecno(c.autoRecno);
        Mark();
        EXPECT_EQ(conn->AfterCreateTable(def.get()), c.result);
        Lines ddl;
        for (const std::string &s : Sent())
            if (s.find("SYSCAT") == std::string::npos && s.find("MAX(") == std::string::npos)
                ddl.push_back(s);
        Lines expected = {
            "CREATE UNIQUE INDEX T_PK ON T(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS",
            "ALTER TABLE APP.T ADD PRIMARY KEY (R_E_C_N_O_)"};
        expected.insert(expected.end(), c.statements.begin(), c.statements.end());
        EXPECT_EQ(ddl, expected);
        // The log writes each line of a statement on a line of its own.
        if (c.autoRecno && c.count && c.result == 0) {
            EXPECT_NE(env_->Log().Text(mark_).find(
                          "EXEC CREATE TRIGGER T_BIR\nBEFORE INSERT ON T\nREFERENCING NEW AS "
                          "NEWREC\nFOR EACH ROW\nSET NEWREC.R_E_C_N_O_ = T_SEQ.NEXTVAL\n"),
                      std::string::npos)
                << env_->Log().Text(mark_);
        }
    }
    Rules();
    auto conn = tDb2TestEnv::Connect();
    auto temp = Def("T", true);
    Mark();
    EXPECT_EQ(conn->AfterCreateTable(temp.get()), 0);
    EXPECT_TRUE(Sent().empty());
}

// A ZAP clears the table and then makes its key as after a creation, though the table still has it. The
// stand-in's catalogue holds T with its key (and, auto-numbered, its sequence and trigger) and refuses the
// second index T_PK (-601) and the second primary key (-624) as DB2 does: the ZAP succeeds all the same, the
// table keeps its one key, and an auto-numbered table gets its sequence again from 1.
TEST_F(Db2Tables, AZapKeepsTheKeyAndStartsTheSequenceAgain) {
    for (const bool autoRecno : {false, true}) {
        SCOPED_TRACE(autoRecno ? "auto-numbered" : "plain");
        tStandinScript rules;
        rules.Line("catalogue DB2")
            .Line("declare CREATE TABLE APP.T(CODE VARCHAR(10) NOT NULL, VAL DOUBLE NOT NULL, D_E_L_E_T_ "
                  "VARCHAR(1) NOT NULL, R_E_C_N_O_ INTEGER NOT NULL)")
            .Line("declare CREATE UNIQUE INDEX T_PK ON T(R_E_C_N_O_ ASC)")
            .Line("declare ALTER TABLE APP.T ADD PRIMARY KEY (R_E_C_N_O_)");
        if (autoRecno)
            rules.Line("declare CREATE SEQUENCE T_SEQ AS BIGINT START WITH 41 ORDER")
                .Line("declare CREATE TRIGGER T_BIR BEFORE INSERT ON T");
        rules.On("DELETE FROM APP.T").RowCount(40);
        rules.On("SELECT MAX(R_E_C_N_O_) FROM APP.T").Columns({"M:I"}).Row({"NULL"});
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Def("T");
        def->SetAutoRecnoKind(autoRecno ? 1 : 0);
        Mark();
        // What the ISAM layer's ZAP does: ClearTable, then AfterCreateTable on the same table.
        ASSERT_TRUE(conn->ClearTable("T", false)) << conn->GetLastErrorText();
        EXPECT_EQ(conn->AfterCreateTable(def.get()), 0) << conn->GetLastErrorText();
        const std::string log = env_->Log().Text(mark_);
        EXPECT_NE(log.find("CATALOGUE REFUSED 42889 -624 "), std::string::npos) << log;
        if (autoRecno) {
            EXPECT_NE(log.find("CATALOGUE DROP SEQUENCE T_SEQ\n"), std::string::npos) << log;
            EXPECT_NE(log.find("EXEC CREATE SEQUENCE T_SEQ AS BIGINT START WITH 1 ORDER\nCATALOGUE CREATE "
                               "SEQUENCE T_SEQ\n"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("CATALOGUE CREATE TRIGGER T_BIR\n"), std::string::npos) << log;
        }
        // What the next session sees: the record-number key is there, so opening the table makes none.
        tTableDefinition described("T", "DB2T");
        ASSERT_TRUE(conn->DescribeTable(&described)) << conn->GetLastErrorText();
        Mark();
        ASSERT_TRUE(conn->DescribeIndexes(&described)) << conn->GetLastErrorText();
        EXPECT_EQ(Sent(),
                  (Lines{"SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES WHERE TABNAME = "
                         "? AND TABSCHEMA = ? FOR READ ONLY ['T','APP']",
                         "SELECT COLNAME FROM SYSCAT.INDEXCOLUSE  WHERE INDSCHEMA = ? AND INDNAME = ? "
                         "ORDER BY COLSEQ FOR READ ONLY ['APP','T_PK']"}));
        EXPECT_EQ(described.GetIndexCount(), 0);
        EXPECT_EQ(conn->isSequence("T_SEQ"), autoRecno);
    }
}

TEST_F(Db2Tables, InsertedRecordNumbersBothWays) {
    tStandinScript rules;
    rules.Contains("T_SEQ.CURRVAL").Columns({"LASTID:I"}).Row({"12"});
    rules.Contains("IDENTITY_VAL_LOCAL()").Columns({"LASTID:I"}).Row({"0"});
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    Mark();
    auto def = Def("T");
    EXPECT_EQ(conn->GetInsertedRecno(nullptr, def.get()), 12);
    auto temp = Def("T", true);
    EXPECT_EQ(conn->GetInsertedRecno(nullptr, temp.get()), 0);
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("Unexpected value 0"), std::string::npos);
    EXPECT_EQ(Sent(), (Lines{"SELECT T_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY",
                             "SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY"}));
}

// A view takes its numbering kind from its master: over an identity master the number is the identity's,
// over a sequence-numbered one the master's sequence's. A view over an identity master that an insert
// trigger writes numbers the row inside the trigger, out of IDENTITY_VAL_LOCAL()'s sight: its insert is
// refused before it is sent. Whether the trigger is there is asked once for the description and its copies.
TEST_F(Db2Tables, InsertedRecordNumbersOfAViewFollowItsMaster) {
    const struct {
        uint8_t kind;
        bool insertTrigger;
        bool readable;
        int64_t recno;
        const char *sent; // the number's read
    } cases[] = {
        {1, false, true, 5, "SELECT M_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY"},
        {1, true, true, 5, "SELECT M_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY"},
        {2, false, true, 9, "SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY"},
        {2, true, false, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.insertTrigger ? " with insert trigger" : ""));
        tStandinScript rules;
        auto &trigger =
            rules.Contains("FROM SYSCAT.TRIGGERS").ParamIs(1, "'V_INS'").Columns({"TRIGNAME:C:128"});
        if (c.insertTrigger)
            trigger.Row({"'V_INS'"});
        rules.On("SELECT M_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
            .Columns({"LASTID:I"})
            .Row({"5"});
        rules.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
            .Columns({"LASTID:I"})
            .Row({"9"});
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto view = Def("V");
        view->SetView(true);
        view->SetMasterName("M");
        view->SetAutoRecnoKind(c.kind);
        Mark();
        const tTableDefinition copy(*view);
        for (const tTableDefinition *asked : {static_cast<const tTableDefinition *>(view.get()), &copy})
            EXPECT_EQ(conn->InsertNumberReadable(*asked, "test"), c.readable) << conn->GetLastErrorText();
        size_t triggerReads = 0;
        for (const std::string &line : Sent())
            triggerReads += line.find("SYSCAT.TRIGGERS") != std::string::npos ? 1 : 0;
        EXPECT_EQ(triggerReads, c.kind == 2 ? 1u : 0u);
        if (!c.readable) {
            EXPECT_EQ(conn->GetLastErrorCode(), -19);
            EXPECT_NE(std::string(conn->GetLastErrorText()).find("IDENTITY master [M]"), std::string::npos)
                << conn->GetLastErrorText();
            continue;
        }
        Mark();
        EXPECT_EQ(conn->GetInsertedRecno(nullptr, view.get()), c.recno) << conn->GetLastErrorText();
        Lines reads;
        for (const std::string &line : Sent())
            if (line.find("LASTID") != std::string::npos)
                reads.push_back(line);
        EXPECT_EQ(reads, Lines{c.sent});
    }
}

// A view over an identity master kept as having no insert trigger, given one since: the insert through it
// reads no number (NULL at the insert's level), so the catalogue is asked again; the trigger found is kept
// and the next insert is refused before it is sent, asking nothing.
TEST_F(Db2Tables, AViewWhoseNumberReadsNullIsAskedAgainForItsTrigger) {
    tStandinScript rules;
    rules.Contains("FROM SYSCAT.TRIGGERS").ParamIs(1, "'V_INS'").Times(1).Columns({"TRIGNAME:C:128"});
    rules.Contains("FROM SYSCAT.TRIGGERS").ParamIs(1, "'V_INS'").Columns({"TRIGNAME:C:128"}).Row({"'V_INS'"});
    rules.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
        .Columns({"LASTID:I"})
        .Row({"NULL"});
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    auto view = Def("V");
    view->SetView(true);
    view->SetMasterName("M");
    view->SetAutoRecnoKind(2);
    Mark();
    auto triggerReads = [&] {
        size_t n = 0;
        for (const std::string &line : Sent())
            n += line.find("SYSCAT.TRIGGERS") != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(conn->InsertNumberReadable(*view, "test")) << conn->GetLastErrorText();
    EXPECT_EQ(conn->GetInsertedRecno(nullptr, view.get()), -1);
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("insert trigger"), std::string::npos)
        << conn->GetLastErrorText();
    EXPECT_EQ(triggerReads(), 2u);
    EXPECT_FALSE(conn->InsertNumberReadable(*view, "test"));
    EXPECT_EQ(triggerReads(), 2u);
}

// Over an identity-numbered master a view of that table alone is written through directly (no INSTEAD OF
// trigger, so that the insert's number is the session's), and a view joining it to another table, whose
// inserts could never tell their number, is not made.
TEST_F(Db2Tables, ViewsOverAnIdentityMaster) {
    Rules();
    auto owner = tDb2TestEnv::Make("DB2VIEW", "app");
    owner->SetOwner("app");
    tTableDefinition master("M", "DB2VIEW");
    master.AddField("A", 'C', 3, 0, true, true);
    master.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    master.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    master.SetAutoRecnoKind(2);
    tField va("VA", 'C', 3, 0, true, true);
    tField vb("VB", 'N', 8, 2, true, true);
    for (const int tableCount : {1, 2}) {
        SCOPED_TRACE(tableCount);
        tStringList statements, tables, columns, distinct;
        for (int t = 0; t < tableCount; ++t) {
            tables.Add(t == 0 ? "M" : "J");
            columns.Add(t == 0 ? "A" : "B");
            distinct.Add(t == 0 ? "M" : "J");
        }
        std::vector<tField *> fields = {&va, &vb};
        fields.resize(static_cast<size_t>(tableCount));
        const bool built =
            owner->BuildViewSQL(statements, "M", "V", fields, master, tables, columns, distinct);
        EXPECT_EQ(built, tableCount == 1);
        Lines made;
        for (int32_t i = 0; i < statements.Count(); ++i)
            made.emplace_back(statements.Get(i));
        if (built) {
            EXPECT_EQ(made, Lines{"CREATE VIEW APP.V (VA,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n  M.A,\n  "
                                  "M.D_E_L_E_T_,\n  M.R_E_C_N_O_\n  FROM APP.M\n )\n"});
        }
    }
}

TEST_F(Db2Tables, SetParamInsertsThenUpdatesWithBoundValues) {
    for (bool present : {false, true}) {
        tStandinScript rules;
        if (present)
            rules.Contains("SELECT 1 FROM QOR_PARAM").Columns({"X:I"}).Row({"1"});
        rules.On("SELECT 1 FROM QOR_PARAM WHERE PARAM_NAME = ? AND PARAM_SESSION = ?").Columns({"X:I"});
        rules.On("UPDATE QOR_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = ?")
            .RowCount(1);
        rules.On("INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES( ? , ? , ? )")
            .RowCount(1);
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        tString id;
        conn->GetDBSessionId(id);
        const std::string s = "'" + std::string(id.c_str()) + "'";
        Mark();
        EXPECT_TRUE(conn->SetParam("K'1", ""));
        Lines expected = {"SELECT 1 FROM QOR_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = ? ['K'1'," + s +
                          "]"};
        expected.push_back(
            present ? "UPDATE QOR_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = ? "
                      "['','K'1'," +
                          s + "]"
                    : "INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES( ? , ? , ? ) "
                      "['K'1',''," +
                          s + "]");
        EXPECT_EQ(Sent(), expected);
    }
}

TEST_F(Db2Tables, ViewsOfOneAndTwoTables) {
    Rules();
    // The views are made in the schema SALES, which the login user viewer does not own.
    auto conn = tDb2TestEnv::Make("DB2T", "viewer");
    conn->SetOwner("sales");
    tTableDefinition master("M", "DB2T");
    master.AddField("A", 'C', 3, 0, true, true);
    master.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    master.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tField va("VA", 'C', 3, 0, true, true);
    tField vb("VB", 'N', 8, 2, true, true);
    {
        tStringList statements, tables, columns, distinct;
        tables.Add("M");
        columns.Add("A");
        distinct.Add("M");
        std::vector<tField *> fields = {&va};
        ASSERT_TRUE(conn->BuildViewSQL(statements, "M", "V", fields, master, tables, columns, distinct));
        ASSERT_EQ(statements.Count(), 2);
        EXPECT_STREQ(statements.Get(0),
                     "CREATE VIEW SALES.V (VA,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n  M.A,\n  "
                     "M.D_E_L_E_T_,\n  M.R_E_C_N_O_\n  FROM SALES.M\n )\n");
        EXPECT_STREQ(statements.Get(1), "GRANT ALL ON V TO viewer");
    }
    {
        tStringList statements, tables, columns, distinct;
        tables.Add("M");
        tables.Add("J");
        columns.Add("A");
        columns.Add("B");
        distinct.Add("M");
        distinct.Add("J");
        std::vector<tField *> fields = {&va, &vb};
        ASSERT_TRUE(conn->BuildViewSQL(statements, "M", "V", fields, master, tables, columns, distinct));
        ASSERT_EQ(statements.Count(), 5);
        EXPECT_STREQ(statements.Get(0),
                     "CREATE VIEW SALES.V (VA,VB,D_E_L_E_T_,R_E_C_N_O_)\n  AS ( SELECT \n  M.A,\n  "
                     "COALESCE(J.B,0),\n  M.D_E_L_E_T_,\n  M.R_E_C_N_O_\n  FROM SALES.M\n  LEFT "
                     "OUTER JOIN J ON M.R_E_C_N_O_ = J.R_E_C_N_O_ )\n");
        // The NEWREC side names the view's fields, the table side their columns.
        EXPECT_STREQ(statements.Get(2),
                     "CREATE TRIGGER V_INS INSTEAD OF INSERT ON V\nREFERENCING NEW AS NEWREC\nFOR "
                     "EACH ROW\nBEGIN\n  INSERT INTO M ( A,D_E_L_E_T_,R_E_C_N_O_ )\n  VALUES ( "
                     "COALESCE(NEWREC.VA,'   '),\n    COALESCE(NEWREC.D_E_L_E_T_ ,' '),\n    "
                     "NEWREC.R_E_C_N_O_);\n  INSERT INTO J ( B,R_E_C_N_O_ )\n  VALUES ( "
                     "COALESCE(NEWREC.VB,0),\n    NEWREC.R_E_C_N_O_);\nEND\n");
        EXPECT_STREQ(
            statements.Get(3),
            "CREATE TRIGGER V_UPD INSTEAD OF UPDATE ON V\nREFERENCING NEW AS NEWREC\nFOR EACH ROW\nBEGIN\n  "
            "DECLARE SQLSTATE CHAR(5);\n  DECLARE RCOUNT INTEGER;\n  UPDATE M SET\n   A = NEWREC.VA,\n   "
            "D_E_L_E_T_ = NEWREC.D_E_L_E_T_ WHERE M.R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\n\n   UPDATE J SET B = "
            "NEWREC.VB\n   WHERE J.R_E_C_N_O_ = NEWREC.R_E_C_N_O_;\n   GET DIAGNOSTICS RCOUNT = ROW_COUNT;\n "
            "  "
            "IF RCOUNT < 1 THEN\n     INSERT INTO J ( B,R_E_C_N_O_ )\n     VALUES ( "
            "NEWREC.VB,NEWREC.R_E_C_N_O_ "
            ");\n   END IF;\nEND\n");
        EXPECT_STREQ(statements.Get(4),
                     "CREATE TRIGGER V_DEL INSTEAD OF DELETE ON V\nREFERENCING OLD AS OLDREC\nFOR "
                     "EACH ROW\nBEGIN\n  DELETE FROM M WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\n  "
                     "DELETE FROM J WHERE R_E_C_N_O_ = OLDREC.R_E_C_N_O_;\nEND\n");
    }
    // The login user owning the view grants nothing to itself; view type 1 joins inner.
    auto owner = tDb2TestEnv::Make("DB2VIEW", "app");
    owner->SetOwner("app");
    tStringList statements, tables, columns, distinct;
    tables.Add("M");
    tables.Add("J");
    columns.Add("A");
    columns.Add("B");
    distinct.Add("M");
    distinct.Add("J");
    std::vector<tField *> fields = {&va, &vb};
    ASSERT_TRUE(owner->BuildViewSQL(statements, "M", "V", fields, master, tables, columns, distinct));
    ASSERT_EQ(statements.Count(), 4);
    EXPECT_NE(std::string(statements.Get(0)).find("  J.B,\n"), std::string::npos);
    EXPECT_NE(std::string(statements.Get(0)).find("  INNER JOIN J ON"), std::string::npos);
    // A view whose name leaves no room for its triggers' is refused when it needs them.
    for (const int tableCount : {1, 2}) {
        SCOPED_TRACE(tableCount);
        const std::string longName(125, 'V');
        tStringList longStatements, longTables, longColumns, longDistinct;
        for (int t = 0; t < tableCount; ++t) {
            longTables.Add(t == 0 ? "M" : "J");
            longColumns.Add(t == 0 ? "A" : "B");
            longDistinct.Add(t == 0 ? "M" : "J");
        }
        std::vector<tField *> longFields = {&va, &vb};
        longFields.resize(static_cast<size_t>(tableCount));
        const bool built = owner->BuildViewSQL(longStatements, "M", longName.c_str(), longFields, master,
                                               longTables, longColumns, longDistinct);
        EXPECT_EQ(built, tableCount == 1);
        if (!built) {
            EXPECT_EQ(owner->GetLastErrorCode(), -19);
        }
    }
    // A master without D_E_L_E_T_ (a table of the unified date mode) selects none either; one with
    // R_E_C_D_E_L_ names it between the mark and the record number, as in its column list.
    for (const bool recDel : {false, true}) {
        SCOPED_TRACE(recDel);
        tTableDefinition bare("M", "DB2T");
        bare.AddField("A", 'C', 3, 0, true, true);
        bare.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        if (recDel)
            bare.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
        tStringList statements, tables, columns, distinct;
        tables.Add("M");
        columns.Add("A");
        distinct.Add("M");
        std::vector<tField *> fields = {&va};
        ASSERT_TRUE(owner->BuildViewSQL(statements, "M", "V", fields, bare, tables, columns, distinct));
        EXPECT_STREQ(statements.Get(0),
                     recDel ? "CREATE VIEW APP.V (VA,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT \n  M.A,\n  "
                              "M.R_E_C_D_E_L_,\n  M.R_E_C_N_O_\n  FROM APP.M\n )\n"
                            : "CREATE VIEW APP.V (VA,R_E_C_N_O_)\n  AS ( SELECT \n  M.A,\n  M.R_E_C_N_O_\n  "
                              "FROM APP.M\n )\n");
    }
    // Over an auto-numbered master the insert trigger keeps the master's number in a variable as wide as
    // the master's record number.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large);
        tTableDefinition numbered("M", "DB2T");
        numbered.AddField("A", 'C', 3, 0, true, true);
        numbered.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        numbered.SetAutoRecno(true);
        numbered.SetLargeRecno(large);
        tStringList statements, tables, columns, distinct;
        tables.Add("M");
        columns.Add("A");
        distinct.Add("M");
        std::vector<tField *> fields = {&va};
        ASSERT_TRUE(owner->BuildViewSQL(statements, "M", "V", fields, numbered, tables, columns, distinct));
        ASSERT_GE(statements.Count(), 2);
        const std::string insert = statements.Get(1);
        EXPECT_NE(insert.find(large ? "DECLARE\n   NRECNO BIGINT;\n" : "DECLARE\n   NRECNO INTEGER;\n"),
                  std::string::npos)
            << insert;
        EXPECT_NE(insert.find("SELECT R_E_C_N_O_ INTO NRECNO FROM NEW TABLE ("), std::string::npos) << insert;
    }
    tString drop;
    owner->GetDropView(drop, "V");
    EXPECT_STREQ(drop.c_str(), "DROP VIEW APP.V");
}

} // namespace
} // namespace vandrel::test
