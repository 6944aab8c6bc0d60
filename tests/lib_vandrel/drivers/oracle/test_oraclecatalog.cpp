#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/lib_vandrel/drivers/oracle/oracledictionary.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::tStandinScript;

// Registered while the program's statics are set up, so it is in place before the tests run.
// googletest owns the environment and deletes it; this pointer must never be deleted here. Each
// section of the text belongs to one alias, and a test picks its settings by the alias it gives
// the connection. ENV has no section in this text, so it shows the driver without IndexSpace and
// TrimRightSpace.
test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
        "[ORACLE/IDXSP]\nIndexSpace=IDX1\n[ORACLE/IDXQUOTE]\nIndexSpace=IDX'1\n[ORACLE/IDXBLANK]\n"
        "IndexSpace=IDX 1\n[ORACLE/IDXSEMI]\nIndexSpace=IDX1;DROP TABLE T1\n[ORACLE/TRIM]\nTrimRightSpace=1\n")));

// The rules every connecting test begins with: the answers to the login and to the end of the
// session. A test adds the rules for its own queries behind them.
tStandinScript Login() {
    tStandinScript script = test::OracleLoginRules("1,2,1");
    return script.Append(test::OracleSessionEnd());
}

// The column query of the base tables (UseSysTables).
const std::string kSysColumns =
    "SELECT C.NAME, DECODE( C.TYPE#, 1, 'VARCHAR2', 2, DECODE(C.SCALE, NULL, DECODE(C.PRECISION#, NULL, "
    "'NUMBER', 'FLOAT'),'NUMBER'), 8, 'LONG', 9, 'VARCHAR', 12, 'DATE', 23, 'RAW', 24, 'LONG RAW', 69, "
    "'ROWID', 96,'CHAR', 105, 'MLSLABEL', 106, 'MLSLABEL', 112, 'CLOB', 113 , 'BLOB' , 'UNDEFINED' ) "
    "DATA_TYPE, C.LENGTH , C.CHARSETFORM , DECODE(SIGN(C.NULL$), -1, 'D', 0, 'Y', 'N') FROM SYS.COL$ C, "
    "SYS.OBJ$ O  WHERE O.OBJ# = C.OBJ#  AND O.NAME = :1 AND O.OWNER# = USERENV('SCHEMAID') AND O.TYPE# IN "
    "(2, 3, 4) AND BITAND(C.PROPERTY, 65576) = 0 ORDER BY C.OBJ#, C.COL#";

// T1 numbers its records through neither a sequence nor an insert trigger.
tStandinScript &NoAutoRecno(tStandinScript &script, const std::string &table = "T1") {
    // Both helpers change the script in place, so the reference the first one returns can be
    // dropped. The names follow from the table: T3 gives T3_SEQ and T3_BIR.
    test::OracleDictionaryHas(script, test::kOracleSequence, table + "_SEQ", false);
    return test::OracleDictionaryHas(script, test::kOracleTrigger, table + "_BIR", false);
}

// The fields of a definition as "NAME:T:length.decimals" joined by blanks.
std::string Shape(const tTableDefinition &def) {
    // Two marks follow the decimals: "n" for a nullable field and "-" for one that is not
    // registered. So "NV:X:0.0n-" is a nullable, unregistered field of type X with no length.
    std::string out;
    for (int i = 0; i < def.GetFieldCount(); ++i) {
        const tField *f = def.GetField(i);
        out += (i ? " " : "") + std::string(f->Name.c_str()) + ":" + f->Type + ":" +
               std::to_string(f->Length) + "." + std::to_string(f->Decimals) + (f->Nullable ? "n" : "") +
               (f->Registered ? "" : "-");
    }
    return out;
}

// Gives the indexes as "NAME(KEY,KEY)" joined by blanks, in the order the definition holds them. A
// key is stored as a field's position, so it is turned back into a name through the same
// definition; a definition without indexes gives an empty string.
std::string Indexes(const tTableDefinition &def) {
    std::string out;
    for (int i = 0; i < def.GetIndexCount(); ++i) {
        const tIndexDefinition *index = def.GetIndex(i);
        out += (i ? " " : "") + std::string(index->Name.c_str()) + "(";
        for (int k = 0; k < index->GetKeyCount(); ++k)
            out += (k ? "," : "") + std::string(def.GetField(index->GetKey(k))->Name.c_str());
        out += ")";
    }
    return out;
}

// Gives the statements logged since the mark, each as its SQL followed by its bound values in
// brackets. A statement without bound values therefore ends in " []", which the expected texts
// below have to carry.
std::vector<std::string> Sqls(size_t mark) {
    std::vector<std::string> out;
    for (const auto &st : g_standin->Log().Statements(mark))
        out.push_back(st.Sql + " [" + st.Values() + "]");
    return out;
}

// Runs the same describe through both sources of column data. In the user views the declared
// character length wins over the byte length (CODE: 12 bytes, 6 characters, length 6) and a RAW
// doubles (16 bytes give 32). In the base tables the length column is used, halved where the
// character set form is 2 (NV: 40 gives 20). Types the driver does not map, such as FLOAT here,
// become X with length 0 and stay unregistered.
TEST(OracleCatalogTest, ColumnsFromTheUserViewsAndFromTheBaseTables) {
    struct Case {
        bool sysTables;
        // Used twice: as the rule that answers the query and as the first statement expected in
        // the log. A change to the driver's query text has to be made here too.
        const char *query;
        // One answer per column: name, type, length, declared length or character set form, and
        // nullability. The user query also selects COLUMN_ID to sort by it, but the rows stop at
        // the fifth value. For nullability 'Y' makes a field nullable, while 'N' and 'D' do not.
        std::vector<std::string> rows;
        const char *shape;
    } cases[] = {
        {false,
         "SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , CHAR_COL_DECL_LENGTH , "
         "NULLABLE , "
         "COLUMN_ID FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1 ORDER BY 6",
         {"'CODE'|'VARCHAR2'|12|6|'N'", "'VAL'|'NUMBER'|22|0|'Y'", "'NOTE'|'CLOB'|4000|0|'Y'",
          "'BIN'|'LONG RAW'|0|0|'Y'", "'RAWC'|'RAW'|16|0|'Y'", "'TS'|'TIMESTAMP(6)'|11|0|'Y'",
          "'NV'|'NVARCHAR2'|40|20|'Y'", "'D_E_L_E_T_'|'CHAR'|1|1|'N'", "'R_E_C_N_O_'|'NUMBER'|22|0|'N'"},
         "CODE:C:6.0 VAL:N:15.6n NOTE:M:11.0n BIN:M:10.0n RAWC:C:32.0n TS:J:8.0n NV:X:0.0n- "
         "D_E_L_E_T_:C:1.0 "
         "R_E_C_N_O_:R:15.0-"},
        {true,
         "SELECT C.NAME, DECODE( C.TYPE#, 1, 'VARCHAR2', 2, DECODE(C.SCALE, NULL, DECODE(C.PRECISION#, NULL, "
         "'NUMBER', 'FLOAT'),'NUMBER'), 8, 'LONG', 9, 'VARCHAR', 12, 'DATE', 23, 'RAW', 24, 'LONG RAW', 69, "
         "'ROWID', 96,'CHAR', 105, 'MLSLABEL', 106, 'MLSLABEL', 112, 'CLOB', 113 , 'BLOB' , 'UNDEFINED' ) "
         "DATA_TYPE, C.LENGTH , C.CHARSETFORM , DECODE(SIGN(C.NULL$), -1, 'D', 0, 'Y', 'N') FROM SYS.COL$ C, "
         "SYS.OBJ$ O  WHERE O.OBJ# = C.OBJ#  AND O.NAME = :1 AND O.OWNER# = USERENV('SCHEMAID') AND O.TYPE# "
         "IN "
         "(2, 3, 4) AND BITAND(C.PROPERTY, 65576) = 0 ORDER BY C.OBJ#, C.COL#",
         {"'CODE'|'VARCHAR2'|6|1|'N'", "'NV'|'VARCHAR2'|40|2|'Y'", "'TS'|'UNDEFINED'|11|0|'Y'",
          "'F'|'FLOAT'|22|0|'D'", "'R_E_C_N_O_'|'NUMBER'|22|0|'N'"},
         "CODE:C:6.0 NV:C:20.0n TS:X:0.0n- F:X:0.0- R_E_C_N_O_:R:15.0-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sysTables ? "SYS" : "USER");
        tStandinScript script = Login();
        script.On(c.query)
            .ParamIs(1, "'T1'")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"});
        // A row line names no query of its own; it goes with the rule written just before it. The
        // rows must therefore be added before the sequence and trigger rules below.
        for (const std::string &row : c.rows)
            script.Line("  row " + row);
        test::OracleDictionaryHas(script, test::kOracleSequence, "T1_SEQ", true);
        test::OracleDictionaryHas(script, test::kOracleTrigger, "T1_BIR", true);
        ASSERT_TRUE(g_standin->Rules(script));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger", c.sysTables);
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        // The name is given in lower case while the rule waits for 'T1', so the describe has to
        // bind it in upper case.
        tTableDefinition def("t1", "ENV");
        size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.DescribeTable(&def)) << conn.GetLastErrorText();
        EXPECT_EQ(Shape(def), c.shape);
        EXPECT_TRUE(def.IsLargeRecno());
        // Follows from the sequence and the trigger scripted as present above; the tests that
        // script both as absent use NoAutoRecno.
        EXPECT_TRUE(def.IsAutoRecno());
        std::vector<std::string> sqls = Sqls(mark);
        // Stops the test before sqls[0] would read from an empty vector. Just the first statement
        // is compared, because the lookups of the sequence and the trigger may follow it.
        ASSERT_GE(sqls.size(), 1u);
        EXPECT_EQ(sqls[0], std::string(c.query) + " ['T1']");
    }
}

// Which character columns keep their trailing blanks: a nullable one follows TrimRightSpace, a not-null
// VARCHAR2 one is trimmed unless its default is blanks as long as the column (default length = length + 3).
TEST(OracleCatalogTest, TrimRightFollowsTheDefaultLengthOfNotNullVarcharColumns) {
    struct Case {
        const char *name;
        bool sysTables;
        const char *env;
        // The default-length query answers with an Oracle error. The describe must still succeed,
        // and the not-null columns are then left untrimmed.
        bool queryFails;
        const char *check; // the default-length query, empty when none goes out
        // The fields whose DefaultMismatch is set, in table order and joined by blanks.
        const char *trimmed;
    } cases[] = {
        {"user", false, "TRIM", false,
         "SELECT COLUMN_NAME, DEFAULT_LENGTH FROM USER_TAB_COLUMNS WHERE TABLE_NAME = 'T1' AND COLUMN_NAME IN "
         "('CODE', 'NAME', 'NODEF') ORDER BY COLUMN_ID []",
         "NAME NODEF NOTE"},
        {"sys", true, "TRIM", false,
         "SELECT C.NAME, C.DEFLENGTH FROM SYS.COL$ C, SYS.OBJ$ O WHERE O.OBJ# = C.OBJ# AND O.NAME = 'T1' AND "
         "C.NAME IN ('CODE', 'NAME', 'NODEF') ORDER BY C.OBJ#, C.COL# []",
         "NAME NODEF NOTE"},
        {"off", false, "ENV", false, "", ""},
        {"failing", false, "TRIM", true,
         "SELECT COLUMN_NAME, DEFAULT_LENGTH FROM USER_TAB_COLUMNS WHERE TABLE_NAME = 'T1' AND COLUMN_NAME IN "
         "('CODE', 'NAME', 'NODEF') ORDER BY COLUMN_ID []",
         "NOTE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tStandinScript script = Login();
        // The default-length query, whole (the expected log line without its empty value list).
        const std::string defaults(c.check);
        if (!defaults.empty()) {
            // Cuts the three characters " []" off the expected log line to get the bare SQL for
            // the rule. This works because the query binds nothing: the table and column names
            // stand in its text.
            script.On(defaults.substr(0, defaults.size() - 3));
            if (c.queryFails)
                script.Line("  ora execute 942 ORA-00942: table or view does not exist");
            else
                script.Columns({"NAME:#1:128", "DEF:#2:22"})
                    .Row({"'CODE'", "9"})
                    .Row({"'NAME'", "4"})
                    .Row({"'NODEF'", "0"})
                    .Row({"'GONE'", "9"});
        }
        NoAutoRecno(script);
        script.On(c.sysTables ? kSysColumns : test::kOracleColumns)
            .ParamIs(1, "'T1'")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"});
        // Against the default lengths above: CODE has 9 = 6 + 3 and keeps its blanks, NAME has 4
        // instead of 7 and NODEF has 0 instead of 6, so both are trimmed. NOTE is nullable and
        // follows the setting without being asked about. FIX is a CHAR and D_E_L_E_T_ is left out
        // of the query, so neither is marked. The answer for GONE, a column the table lacks, must
        // change nothing.
        for (const char *row : {"'CODE'|'VARCHAR2'|6|0|'N'", "'NAME'|'VARCHAR'|4|0|'N'",
                                "'NODEF'|'VARCHAR2'|3|0|'N'", "'FIX'|'CHAR'|5|0|'N'", "'NOTE'|'VARCHAR2'|8|0|'Y'",
                                "'D_E_L_E_T_'|'VARCHAR2'|1|0|'N'"})
            script.Line(std::string("  row ") + row);
        ASSERT_TRUE(g_standin->Rules(script));
        tOracleConnection conn("ORACLE", c.env, "scott", "tiger", c.sysTables);
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tTableDefinition def("t1", c.env);
        size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.DescribeTable(&def)) << conn.GetLastErrorText();
        std::string trimmed;
        for (int i = 0; i < def.GetFieldCount(); ++i)
            if (def.GetField(i)->DefaultMismatch)
                trimmed += (trimmed.empty() ? "" : " ") + std::string(def.GetField(i)->Name.c_str());
        EXPECT_EQ(trimmed, c.trimmed);
        // Keeps just the default-length queries and joins them, so a second such query would break
        // the comparison as surely as a missing one. In the "off" case the text must stay empty.
        std::string check;
        for (const std::string &sql : Sqls(mark))
            if (sql.find("DEFLENGTH") != std::string::npos || sql.find("DEFAULT_LENGTH") != std::string::npos)
                check += sql;
        EXPECT_EQ(check, c.check);
    }
}

// Works through which indexes a describe keeps. T1_PK on R_E_C_N_O_ is recognised as the
// record-number key and not listed; D_E_L_E_T_ is taken out of T11's keys; T12 and T14 each name a
// column the table lacks and are dropped whole, not shortened. The second case has no key on
// R_E_C_N_O_, so one is made. In the third, R_E_C_N_O_ with D_E_L_E_T_ still counts as that key:
// nothing is listed and nothing is made.
TEST(OracleCatalogTest, IndexesDropTheRecnoKeyAndInvalidOnesAndAddAMissingPrimaryKey) {
    struct Case {
        std::vector<std::string> rows;
        const char *indexes;
        bool addsKey;
    } cases[] = {
        {{"'T1_PK'|'R_E_C_N_O_'|1", "'T11'|'CODE'|1", "'T11'|'D_E_L_E_T_'|2", "'T12'|'BOGUS'|1",
          "'T12'|'VAL'|2", "'T13'|'VAL'|1", "'T13'|'R_E_C_N_O_'|2"},
         "T11(CODE) T13(VAL,R_E_C_N_O_)",
         false},
        {{"'T11'|'CODE'|1", "'T14'|'VAL'|1", "'T14'|'NOPE'|2"}, "T11(CODE)", true},
        {{"'T1_PK'|'R_E_C_N_O_'|1", "'T1_PK'|'D_E_L_E_T_'|2"}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.indexes);
        tStandinScript script = Login();
        script.On(test::kOracleIndexColumns).ParamIs(1, "'T1'").Columns({"I:#1:128", "C:#1:64", "P:#2:22"});
        for (const std::string &row : c.rows)
            script.Line("  row " + row);
        // The ALTER gets a rule just in the case that expects it, so the script has no answer
        // ready for a key made in the other cases.
        if (c.addsKey)
            script.On("ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_)");
        ASSERT_TRUE(g_standin->Rules(script));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tTableDefinition def("T1", "ENV");
        // DescribeIndexes looks index columns up among the fields of the definition, so they must
        // be there first. Here they are added by hand in place of a DescribeTable call.
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("VAL", 'N', 15, 6, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.DescribeIndexes(&def));
        EXPECT_EQ(Indexes(def), c.indexes);
        std::vector<std::string> sqls = Sqls(mark);
        EXPECT_EQ(sqls.at(0),
                  "SELECT INDEX_NAME, CAST ( COLUMN_NAME AS VARCHAR(64) ) , COLUMN_POSITION  FROM "
                  "USER_IND_COLUMNS  WHERE TABLE_NAME = :1 ORDER BY 1, 3 ['T1']");
        // The repair has to show as exactly one statement after the index query, with the full
        // text of the ALTER.
        EXPECT_EQ(sqls.size() == 2 &&
                      sqls[1] == "ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) []",
                  c.addsKey);
    }
}

// The key the repair adds goes to IndexSpace only when IndexSpace is a plain name; any other text is left
// out (the key is still made), as for every other index of the driver.
TEST(OracleCatalogTest, RecnoKeyTakesOnlyAPlainIndexSpace) {
    struct Case {
        const char *alias;
        const char *key;
        // The clause as it is appended to other index statements: it brings its own leading blank,
        // and is empty when there is nothing to add.
        const char *index;
    };
    const Case cases[] = {
        {"ENV", "ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_)", ""},
        {"IDXSP", "ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) USING INDEX TABLESPACE IDX1",
         " TABLESPACE IDX1"},
        {"IDXQUOTE", "ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_)", ""},
        {"IDXBLANK", "ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_)", ""},
        {"IDXSEMI", "ALTER TABLE T1 ADD CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_)", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alias);
        // No script and no Connect are needed: both calls below just build text from the settings
        // of the alias. The key text is a whole ALTER statement, in which the tablespace follows
        // USING INDEX; the storage clause is the bare TABLESPACE part.
        tOracleConnection conn("ORACLE", c.alias, "scott", "tiger");
        conn.SetUp();
        tTableDefinition def("T1", c.alias);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        tString key;
        conn.GetRecnoIndex(key, &def);
        EXPECT_STREQ(key.c_str(), c.key);
        tString index;
        conn.GetIndexStorageClause(index);
        EXPECT_STREQ(index.c_str(), c.index);
    }
}

// Puts the smaller dictionary lookups on one connection, then the names that must be refused
// before any SQL goes out. A second connection then meets a column name that is refused after the
// dictionary has answered.
TEST(OracleCatalogTest, ObjectsProceduresTableListAndRecordCount) {
    ASSERT_TRUE(g_standin->Rules(Login()
                                     .On("SELECT DISTINCT OBJECT_TYPE FROM USER_OBJECTS WHERE OBJECT_NAME = :1")
                                     .ParamIs(1, "'PKG'")
                                     .Columns({"T:#1:30"})
                                     .Row({"'PACKAGE BODY'"})
                                     .Row({"'PACKAGE'"})
                                     .Row({"'TABLE'"})
                                     .On("SELECT OBJECT_NAME FROM USER_OBJECTS WHERE OBJECT_TYPE IN "
                                         "('PROCEDURE', 'FUNCTION') AND OBJECT_NAME = :1")
                                     .ParamIs(1, "'NOPROC'")
                                     .Columns({"N:#1:128"})
                                     .On("SELECT MAX(R_E_C_N_O_) FROM T1")
                                     .Columns({"M:#2:22"})
                                     .Row({"NULL"})
                                     .On("SELECT MAX(R_E_C_N_O_) FROM T2")
                                     .Columns({"M:#2:22"})
                                     .Row({"1234567"})));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tString out;
    // The name is bound in upper case, and the kinds are joined with commas in the order of the
    // rows. A kind whose text already occurs in the result is skipped.
    ASSERT_TRUE(conn.GetObject("pkg", out));
    EXPECT_STREQ(out.c_str(), "PACKAGE BODY,TABLE"); // PACKAGE is inside the text already
    EXPECT_FALSE(conn.SPExist("NOPROC"));
    // The count is MAX(R_E_C_N_O_), the highest record number rather than a number of rows. MAX
    // over an empty table gives NULL, which is reported as 0; -1 is kept for a failure.
    EXPECT_EQ(conn.GetRecCount("T1", false), 0);
    EXPECT_EQ(conn.GetRecCount("T2", false), 1234567);
    // Taken before the first refused name, so that the check after the loop covers the refused
    // counts and the refused describes together.
    size_t mark = g_standin->Log().Mark();
    EXPECT_EQ(conn.GetRecCount("T2 --", false), -1);
    EXPECT_EQ(conn.GetRecCount("T2@LINK", false), -1);
    // A described name is written into the ISAM file's SQL: a table the dictionary might know under a quoted
    // identifier is refused before the dictionary is asked.
    for (const char *bad : {"T2 X", "T2'--", "T2;X", "T2*/", "T2@LINK", "OWNER.T2"}) {
        tTableDefinition def(bad, "ENV");
        EXPECT_FALSE(conn.DescribeTable(&def)) << bad;
        EXPECT_EQ(conn.GetLastErrorCode(), -19) << bad;
        EXPECT_FALSE(conn.DescribeIndexes(&def)) << bad;
        EXPECT_EQ(conn.GetLastErrorCode(), -19) << bad;
    }
    // An empty log shows that the names were refused by their text alone, without a query to the
    // server.
    EXPECT_EQ(g_standin->Log().Text(mark), "");
    // ... and so is a column the dictionary knows under a quoted identifier.
    tStandinScript quotedRules = Login();
    // The describe of T3 looks for T3_SEQ and T3_BIR, so the absent objects must carry that
    // table's name instead of the default T1.
    NoAutoRecno(quotedRules, "T3");
    ASSERT_TRUE(
        g_standin->Rules(quotedRules
                             .On(test::kOracleColumns)
                             .ParamIs(1, "'T3'")
                             .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
                             .Row({"'CODE'", "'VARCHAR2'", "6", "6", "'N'"})
                             .Row({"'A\"); --'", "'VARCHAR2'", "6", "6", "'N'"})));
    tOracleConnection quoted("ORACLE", "ENV", "scott", "tiger");
    quoted.SetUp();
    ASSERT_TRUE(quoted.Connect());
    tTableDefinition odd("T3", "ENV");
    // The good column CODE does not save the table: one name that would end a quoted identifier
    // refuses the whole describe.
    EXPECT_FALSE(quoted.DescribeTable(&odd));
    EXPECT_EQ(quoted.GetLastErrorCode(), -19);
    // A refused table name gives -19 as well, so the text is what shows that the field name was
    // the reason.
    EXPECT_NE(std::string(quoted.GetLastErrorText()).find("Invalid field name"), std::string::npos)
        << quoted.GetLastErrorText();
    // Builds the query text without running it, which is why no rule answers it.
    conn.GetTableListSQL(out);
    EXPECT_STREQ(
        out.c_str(),
        "SELECT T.TABLE_NAME FNAMF1 FROM USER_TABLES T  WHERE T.TABLE_NAME NOT LIKE '%FK'  ORDER BY 1");
}

// With the stand-in's catalogue on, the dictionary is answered from what it holds: a table declared as the
// gateway makes it is described with its columns (types, lengths, NULL rules, default lengths), its indexes
// in key order with their uniqueness, its sequence and trigger; the key a describe finds missing is made,
// and the next describe reads it. A name is compared as Oracle compares it, and a query the catalogue does
// not answer (the base tables of UseSysTables) fails as unanswered, never as "no rows".
TEST(OracleCatalogTest, TheDescribeIsReadFromTheCatalogueAndFollowsItsDdl) {
    // T5 has everything a describe looks for, T6 lacks its key, sequence and trigger, and T7 is
    // declared nowhere. The alias TRIM is used so that the default lengths are read too.
    tStandinScript script = Login();
    script.Line("catalogue ORACLE")
        .Line(
            "declare CREATE TABLE T5(CODE VARCHAR2(6) DEFAULT '      ' NOT NULL, NAME VARCHAR2(4) "
            "DEFAULT ' ' NOT NULL, VAL NUMBER DEFAULT 0.0 NOT NULL, NOTE VARCHAR2(8) DEFAULT 'N/A', TS "
            "TIMESTAMP DEFAULT SYSTIMESTAMP, MEMO CLOB, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ "
            "NUMBER DEFAULT 0.0 NOT NULL, R_E_C_D_E_L_ NUMBER DEFAULT 0.0 NOT NULL, CONSTRAINT T5_PK "
            "PRIMARY KEY (R_E_C_N_O_) )")
        .Line("declare CREATE INDEX T51 ON T5 (CODE,R_E_C_N_O_,D_E_L_E_T_)")
        .Line("declare CREATE UNIQUE INDEX T5_UNQ ON T5 (CODE,R_E_C_D_E_L_)")
        .Line("declare CREATE SEQUENCE T5_SEQ")
        .Line("declare CREATE TRIGGER T5_BIR")
        .Line(
            "declare CREATE TABLE T6(CODE CHAR(3) DEFAULT '   ' NOT NULL, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT "
            "NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL)")
        .Line("declare CREATE INDEX T61 ON T6 (CODE,R_E_C_N_O_,D_E_L_E_T_)");
    ASSERT_TRUE(g_standin->Rules(script));
    tOracleConnection conn("ORACLE", "TRIM", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tTableDefinition def("t5", "TRIM");
    ASSERT_TRUE(conn.DescribeTable(&def)) << conn.GetLastErrorText();
    // A NUMBER declared without precision becomes 15.6, while R_E_C_N_O_ and R_E_C_D_E_L_ become
    // type R with 15.0 and are not registered. A timestamp gives J with length 8 and a CLOB gives
    // M.
    EXPECT_EQ(Shape(def), "CODE:C:6.0 NAME:C:4.0 VAL:N:15.6 NOTE:C:8.0n TS:J:8.0n MEMO:M:11.0n D_E_L_E_T_:C:1.0 "
                          "R_E_C_N_O_:R:15.0- R_E_C_D_E_L_:R:15.0-");
    // The blanks of CODE's default are as long as the column, NAME's are not.
    EXPECT_FALSE(def.FindField("CODE")->DefaultMismatch);
    // In numbers: CODE's default text is six blanks, two quotes and one blank behind them, 9 = 6 +
    // 3. NAME's is one blank, two quotes and that same blank, 4 where 4 + 3 = 7 would be needed.
    EXPECT_TRUE(def.FindField("NAME")->DefaultMismatch);
    EXPECT_TRUE(def.IsAutoRecno());
    size_t mark = g_standin->Log().Mark();
    ASSERT_TRUE(conn.DescribeIndexes(&def)) << conn.GetLastErrorText();
    EXPECT_EQ(Indexes(def), "T51(CODE,R_E_C_N_O_) T5_UNQ(CODE,R_E_C_D_E_L_)");
    EXPECT_EQ(Sqls(mark).size(), 1u) << g_standin->Log().Text(mark); // the key is there: nothing is made
    std::vector<tRestructIndex> restruct;
    // Unlike DescribeIndexes this keeps D_E_L_E_T_ among the keys and tells whether an index is
    // unique, so that an index can be made again as it was. The "!" below marks a unique one.
    ASSERT_TRUE(conn.ReadRestructIndexes("T5", &def, restruct, "test")) << conn.GetLastErrorText();
    std::string listed;
    for (const tRestructIndex &ix : restruct) {
        listed += (listed.empty() ? "" : " ") + std::string(ix.Name.c_str()) + (ix.Unique ? "!" : "") + "(";
        for (size_t k = 0; k < ix.Keys.size(); ++k)
            listed += (k ? "," : "") + std::string(ix.Keys[k].c_str());
        listed += ")";
    }
    // (The record-number key stays with the table: a restructuring does not make it again.)
    EXPECT_EQ(listed, "T51(CODE,R_E_C_N_O_,D_E_L_E_T_) T5_UNQ!(CODE,R_E_C_D_E_L_)");
    // Each column's own default as DATA_DEFAULT keeps its text, without the blank Oracle keeps before the
    // clause after it; a column without one is left out.
    std::vector<std::pair<tString, tString>> defaults;
    ASSERT_TRUE(conn.ReadColumnDefaults("t5", defaults, "test")) << conn.GetLastErrorText();
    std::string kept;
    for (const auto &[column, text] : defaults)
        kept += std::string(column.c_str()) + "=" + text.c_str() + ";";
    EXPECT_EQ(kept, "CODE='      ';NAME=' ';VAL=0.0;NOTE='N/A';TS=SYSTIMESTAMP;D_E_L_E_T_=' ';R_E_C_N_O_=0.0;"
                    "R_E_C_D_E_L_=0.0;");
    // DATA_DEFAULT is a LONG: Oracle takes none in a function or a comparison.
    {
        // The statement lives in its own block, so it is gone before the connection is used for
        // the next reads.
        tOracleStmt stmt(&conn);
        EXPECT_FALSE(
            stmt.ExecDirect("SELECT COLUMN_NAME FROM USER_TAB_COLUMNS WHERE TRIM(DATA_DEFAULT) = 'N/A'",
                            "test", true, false));
        EXPECT_NE(std::string(conn.GetLastErrorText()).find("ORA-00997"), std::string::npos)
            << conn.GetLastErrorText();
    }
    // R_E_C_N_O_ was declared NOT NULL, so the answer comes from the column's NULL rule and not
    // from its default.
    EXPECT_FALSE(conn.RecnoAcceptNull("T5"));
    EXPECT_STREQ(conn.ColumnNames("T5").c_str(), "CODE,NAME,VAL,NOTE,TS,MEMO,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_");
    tString kinds;
    ASSERT_TRUE(conn.GetObject("t5_seq", kinds));
    EXPECT_STREQ(kinds.c_str(), "SEQUENCE");
    EXPECT_TRUE(conn.CanOpen("t5"));
    EXPECT_FALSE(conn.CanOpen("T7"));
    // An object the catalogue does not hold makes the call return false, not true with an empty
    // list.
    EXPECT_FALSE(conn.GetObject("T7", kinds));

    // T6 lacks its key and its sequence: the first describe of its indexes makes the key, the second finds it.
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first" : "second");
        // A new definition for each round: what the second round knows about the key can come from
        // the catalogue alone, not from the object the first round filled.
        tTableDefinition six("T6", "TRIM");
        ASSERT_TRUE(conn.DescribeTable(&six)) << conn.GetLastErrorText();
        EXPECT_FALSE(six.IsAutoRecno());
        mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.DescribeIndexes(&six)) << conn.GetLastErrorText();
        EXPECT_EQ(Indexes(six), "T61(CODE,R_E_C_N_O_)");
        const std::vector<std::string> sqls = Sqls(mark);
        // Counts the ALTER instead of all statements, so other queries of the describe do not
        // matter. It is sent once in the first round and not at all in the second.
        EXPECT_EQ(std::count(sqls.begin(), sqls.end(),
                             "ALTER TABLE T6 ADD CONSTRAINT T6_PK PRIMARY KEY (R_E_C_N_O_) []"),
                  first ? 1 : 0)
            << g_standin->Log().Text(mark);
    }
    // The constraint made by the describe is also found as an object of kind INDEX, since a
    // primary key brings its index with it.
    ASSERT_TRUE(conn.GetObject("T6_PK", kinds));
    EXPECT_STREQ(kinds.c_str(), "INDEX");

    // The base tables are not read from the catalogue: the describe fails as unanswered.
    tOracleConnection sys("ORACLE", "ENV", "scott", "tiger", true);
    sys.SetUp();
    ASSERT_TRUE(sys.Connect());
    tTableDefinition bySys("T5", "ENV");
    mark = g_standin->Log().Mark();
    EXPECT_FALSE(sys.DescribeTable(&bySys));
    // The log must name the base-table column query as the one without a rule. This tells an
    // unanswered query from a describe that failed for another reason.
    EXPECT_NE(g_standin->Log().Text(mark).find("NORULE SELECT C.NAME"), std::string::npos)
        << g_standin->Log().Text(mark);
}

// A column's traits are read from the catalogue as the server's release has them: Oracle 23 tells DEFAULT
// ON NULL FOR INSERT AND UPDATE from the plain ON NULL (FOR INSERT ONLY among them); Oracle 19c, which
// lacks DEFAULT_ON_NULL_UPD, is not asked for it and takes both for ON NULL; the stand-in refuses the
// column there (ORA-00904), as it does where no release was read.
TEST(OracleCatalogTest, TheTraitsOfOracle23ReadWhetherOnNullHoldsInAnUpdate) {
    // One column for each way of writing the clause, plus VAL with a plain default, which must not
    // count as ON NULL at all.
    const std::string table =
        "declare CREATE TABLE T8(CODE CHAR(4) DEFAULT ON NULL FOR INSERT AND UPDATE 'AB', NAME CHAR(4) "
        "DEFAULT ON NULL 'CD', NOTE CHAR(4) DEFAULT ON NULL FOR INSERT ONLY 'EF', VAL NUMBER DEFAULT 5, "
        "D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL, CONSTRAINT T8_PK "
        "PRIMARY KEY (R_E_C_N_O_) )";
    // A std::set is walked in sorted order, so the joined text does not depend on the order in
    // which the columns were read.
    auto names = [](const std::set<std::string> &set) {
        std::string out;
        for (const std::string &name : set)
            out += (out.empty() ? "" : ",") + name;
        return out;
    };
    for (const bool release23 : {true, false}) {
        SCOPED_TRACE(release23 ? "23ai" : "19c");
        tStandinScript script =
            test::OracleLoginRules("1,2,1", release23 ? test::kOracle23Banner : test::kOracle19Banner)
                .Append(test::OracleSessionEnd());
        // T8 is declared for both releases, even with the clause that 19c lacks. The declare line
        // is accepted either way, while the same clause in an executed CREATE TABLE is refused
        // further down.
        script.Line("catalogue ORACLE").Line(table);
        ASSERT_TRUE(g_standin->Rules(script));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        const size_t mark = g_standin->Log().Mark();
        tOracleColumnTraits traits;
        ASSERT_TRUE(conn.ReadColumnTraits("T8", traits, "test")) << conn.GetLastErrorText();
        EXPECT_EQ(names(traits.OnNull), "CODE,NAME,NOTE");
        EXPECT_EQ(names(traits.OnNullUpdate), release23 ? "CODE" : "");
        // The lookup takes the name in lower case too. Without the update column, CODE falls back
        // to Insert, the weaker of the two answers.
        EXPECT_EQ(traits.OnNullOf("code"),
                  release23 ? tOracleOnNull::InsertAndUpdate : tOracleOnNull::Insert);
        EXPECT_EQ(traits.OnNullOf("VAL"), tOracleOnNull::No);
        // Comparing the whole list shows that one query is enough, that it is the one for this
        // release, and that 19c is not first asked with the newer column and then again without
        // it.
        EXPECT_EQ(Sqls(mark),
                  (std::vector<std::string>{
                      (release23 ? test::kOracleColumnTraits23 : test::kOracleColumnTraits) + " ['T8']"}));
        if (!release23) {
            tOracleStmt stmt(&conn);
            EXPECT_FALSE(stmt.ExecDirect("SELECT COLUMN_NAME, DEFAULT_ON_NULL_UPD FROM USER_TAB_COLS", "test",
                                         true, false));
            EXPECT_NE(std::string(conn.GetLastErrorText()).find("ORA-00904"), std::string::npos)
                << conn.GetLastErrorText();
        }
        // The DDL clause itself is 23's: an earlier release refuses the column and makes no table.
        tOracleStmt ddl(&conn);
        const bool made = ddl.ExecDirect("CREATE TABLE T9 (C CHAR(4) DEFAULT ON NULL FOR INSERT AND UPDATE 'AB')",
                                         "test", true, false);
        EXPECT_EQ(made, release23) << conn.GetLastErrorText();
        if (!release23) {
            EXPECT_NE(std::string(conn.GetLastErrorText()).find("ORA-00907"), std::string::npos)
                << conn.GetLastErrorText();
        }
        tOracleColumnTraits made9;
        // Reading the traits of a table that was never made succeeds and leaves the sets empty.
        // The empty result is therefore what shows that the refused statement left no table
        // behind.
        ASSERT_TRUE(conn.ReadColumnTraits("T9", made9, "test")) << conn.GetLastErrorText();
        EXPECT_EQ(names(made9.OnNull), release23 ? "C" : "");
    }
}

// Dictionary answers of another shape than the query's (too few columns, a number where a name belongs, a
// text where a number belongs, a number no column can have): each refuses its request with -19 and a text,
// and nothing is read from a column that is not there.
TEST(OracleCatalogTest, AnswersOfAnotherShapeAreRefused) {
    // The shape the column query expects, used by the cases where just a value is wrong. In these
    // descriptions #1 stands for a text column and #2 for a number, as the cases below show by
    // swapping them.
    const std::vector<std::string> kDescribe = {"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22",
                                                "NUL:#1:1"};
    // Picks the query to answer, the fields to prepare and the method to call for a case.
    enum tCall { kDescribeTable, kDescribeIndexes, kRecCount };
    const struct {
        const char *name;
        tCall call;
        std::vector<std::string> columns;
        std::vector<std::string> row;
        const char *text; // in the error text
    } cases[] = {
        {"three columns",
         kDescribeTable,
         {"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22"},
         {"'CODE'", "'CHAR'", "6"},
         "other columns"},
        {"a number for the name",
         kDescribeTable,
         {"NAME:#2:22", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"},
         {"7", "'CHAR'", "6", "6", "'N'"},
         "other columns"},
        {"a text for the length",
         kDescribeTable,
         {"NAME:#1:128", "TYPE:#1:64", "LEN:#1:22", "FORM:#2:22", "NUL:#1:1"},
         {"'CODE'", "'CHAR'", "'6'", "6", "'N'"},
         "other columns"},
        {"no type", kDescribeTable, kDescribe, {"'CODE'", "NULL", "6", "6", "'N'"}, "other columns"},
        {"a length past any column",
         kDescribeTable,
         kDescribe,
         {"'CODE'", "'CHAR'", "1e300", "6", "'N'"},
         "for column [CODE] length"},
        {"a fraction of a declared length",
         kDescribeTable,
         kDescribe,
         {"'CODE'", "'CHAR'", "6", "2.5", "'N'"},
         "for column [CODE] declared length"},
        {"one index column", kDescribeIndexes, {"I:#1:128"}, {"'T11'"}, "other columns"},
        {"a number for the index",
         kDescribeIndexes,
         {"I:#2:22", "C:#1:64", "P:#2:22"},
         {"11", "'CODE'", "1"},
         "other columns"},
        {"a text for the count", kRecCount, {"M:#1:22"}, {"'12'"}, "other columns"},
        {"a count past any record number", kRecCount, {"M:#2:22"}, {"1e300"}, "for MAX(R_E_C_N_O_)"},
        {"a count below any record number", kRecCount, {"M:#2:22"}, {"-1e300"}, "for MAX(R_E_C_N_O_)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tStandinScript script = Login();
        // Scripts the sequence and trigger lookups as usual, so that the scripted answer is left
        // as the reason for a refusal.
        NoAutoRecno(script);
        script
            .On(c.call == kDescribeTable     ? test::kOracleColumns
                : c.call == kDescribeIndexes ? test::kOracleIndexColumns
                                             : std::string("SELECT MAX(R_E_C_N_O_) FROM T1"))
            .Columns(c.columns)
            .Row(c.row);
        ASSERT_TRUE(g_standin->Rules(script));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tTableDefinition def("T1", "ENV");
        // The index cases get the fields their rows may name. CODE is therefore a known column,
        // and the refusal has to come from the shape of the answer, not from a missing field.
        if (c.call == kDescribeIndexes) {
            def.AddField("CODE", 'C', 6, 0, true, true);
            def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        }
        switch (c.call) {
        case kDescribeTable:
            EXPECT_FALSE(conn.DescribeTable(&def));
            break;
        case kDescribeIndexes:
            EXPECT_FALSE(conn.DescribeIndexes(&def));
            break;
        case kRecCount:
            // A value such as 1e300 has to be refused before it is made an integer, because C++
            // leaves the conversion of a floating-point value that does not fit undefined. The
            // result is -1, which cannot be taken for the 0 of an empty table.
            EXPECT_EQ(conn.GetRecCount("T1", false), -1);
            break;
        }
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        // The code is the same in all cases, so the text has to tell them apart: "other columns"
        // for a wrong shape, or the column and quantity whose value is out of range.
        EXPECT_NE(std::string(conn.GetLastErrorText()).find(c.text), std::string::npos)
            << conn.GetLastErrorText();
    }
}

} // namespace
} // namespace vandrel
