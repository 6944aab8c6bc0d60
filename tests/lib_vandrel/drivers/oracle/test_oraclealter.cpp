#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/oracle/alteractions.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/lib_vandrel/drivers/oracle/oracledictionary.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::Fill;
using test::Joined;
using test::kAdd;
using test::kDrop;
using test::kLen;
using test::kType;
using test::tAction;
using test::tStandinScript;

test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
        "[ORACLE/REBUILD]\nForceAlterTable=0\n[ORACLE/WAIT]\nAlterOnlineTimeout=1\n"
        "[ORACLE/IDXSP]\nIndexSpace=IDX1\n[ORACLE/IDXBAD]\nIndexSpace=IDX;1\n[ORACLE/"
        "NAME10]\nMaxIdentifierLength=10\n")));

tStandinScript Login() {
    return tStandinScript()
        .Contains("select * from v$version")
        .Columns({"BANNER:#1:80"})
        .Row({"'Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production'"})
        .Contains("from gv$session")
        .Columns({"CODE:#1:64"})
        .Row({"'1,2,1'"})
        .Append(test::OracleSessionEnd());
}

// T1 has no sequence and no trigger of its own, and no table of an earlier run or rebuild is there.
tStandinScript &NothingLeft(tStandinScript &script) {
    test::OracleDictionaryHas(script, test::kOracleSequence, "T1_SEQ", false);
    for (const char *trigger : {"T1_BIR", "T1_STAMP", "T1_ILOG", "T1_ULOG", "T1_DLOG", "T1_ALT"}) {
        test::OracleDictionaryHas(script, test::kOracleTrigger, trigger, false);
        script.On(test::kOracleTriggerBody)
            .ParamIs(1, std::string("'") + trigger + "'")
            .Columns(test::kOracleTriggerBodyColumns);
    }
    for (const char *table : {"T1_BKP", "T1_NEW", "T1_LOGOP", "T1_OLD"})
        test::OracleDictionaryHas(script, test::kOracleTable, table, false);
    return script;
}

// The texts executed since the mark, multi-line ones joined again, dictionary look-ups left out, and the
// rebuild's guard and the record on its backup too (test_oraclerestructure.cpp follows them on the
// catalogue).
std::vector<std::string> Ddl(size_t mark) {
    std::vector<std::string> out;
    for (const std::string &line : g_standin->Log().Lines(mark))
        if (line.rfind("EXECUTE ", 0) == 0 && strncasecmp(line.c_str() + 8, "SELECT", 6) != 0 &&
            line.rfind("EXECUTE CREATE OR REPLACE TRIGGER T1_ALT ", 0) != 0 &&
            line != "EXECUTE LOCK TABLE T1 IN EXCLUSIVE MODE NOWAIT" &&
            line.rfind("EXECUTE COMMENT ON ", 0) != 0)
            out.push_back(line.substr(8));
    return out;
}

// The rebuild's guard and record, which the catalogue would follow.
tStandinScript Guard() {
    return tStandinScript()
        .On("SELECT USERENV('SESSIONID') FROM DUAL")
        .Columns({"S:#2:22"})
        .Row({"$conn"})
        .Contains("CREATE OR REPLACE TRIGGER T1_ALT ")
        .Contains("LOCK TABLE T1 IN EXCLUSIVE MODE NOWAIT")
        .Contains("COMMENT ON ")
        .Contains("FROM USER_TAB_COMMENTS")
        .Columns({"C:#1:4000"})
        .Contains("FROM USER_COL_COMMENTS")
        .Columns({"N:#1:128", "C:#1:4000"})
        .On("SELECT TRIGGER_NAME FROM USER_TRIGGERS WHERE TABLE_NAME = :1 ORDER BY 1")
        .Columns({"T:#1:128"})
        .Contains("FROM USER_CONSTRAINTS")
        .Columns({"N:#1:128", "T:#1:1", "C:#1:128", "S:#1:4000"})
        .Contains("FROM USER_TAB_PRIVS")
        .Columns({"G:#1:128", "P:#1:40"});
}

// T1 (CODE C 4, VAL N, DT D 8, D_E_L_E_T_, R_E_C_N_O_) with index T11 (CODE) and T12 (VAL), highest number
// as given; more rules first, so that they win.
tStandinScript Table(long long highest, const tStandinScript &more = tStandinScript(),
                     std::vector<std::string> extraColumns = {}) {
    tStandinScript script = Login();
    script.Append(more);
    script.Append(Guard());
    script.On(test::kOracleColumns)
        .ParamIs(1, "'T1'")
        .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
        .Row({"'CODE'", "'CHAR'", "4", "4", "'N'"})
        .Row({"'VAL'", "'NUMBER'", "22", "0", "'N'"})
        .Row({"'DT'", "'CHAR'", "8", "8", "'N'"});
    for (const std::string &c : extraColumns)
        script.Row({"'" + c + "'", "'CHAR'", "4", "4", "'N'"});
    script.Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
        .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
    // The gateway's empty defaults, as Oracle keeps their texts.
    script.On(test::kOracleDefaults)
        .ParamIs(1, "'T1'")
        .Columns({"NAME:#1:128", "D:#1:4000"})
        .Row({"'CODE'", "'''    '' '"})
        .Row({"'VAL'", "'0.0 '"})
        .Row({"'DT'", "'''        '' '"});
    for (const std::string &c : extraColumns)
        script.Row({"'" + c + "'", "'''    '' '"});
    script.Row({"'D_E_L_E_T_'", "''' '' '"})
        .Row({"'R_E_C_N_O_'", "'0.0 '"})
        .On(test::kOracleColumnTraits)
        .ParamIs(1, "'T1'")
        .Columns(test::kOracleColumnTraitsColumns)
        .On(test::kOracleIndexColumns)
        .ParamIs(1, "'T1'")
        .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
        .Row({"'T1_PK'", "'R_E_C_N_O_'", "1"})
        .Row({"'T11'", "'CODE'", "1"})
        .Row({"'T12'", "'VAL'", "1"})
        .On(test::kOracleRestructIndexes)
        .ParamIs(1, "'T1'")
        .Columns({"I:#1:128", "U:#1:9", "S:#1:30", "C:#1:64", "D:#1:4"})
        .Row({"'T1_PK'", "'UNIQUE'", "NULL", "'R_E_C_N_O_'", "'ASC'"})
        .Row({"'T11'", "'NONUNIQUE'", "NULL", "'CODE'", "'ASC'"})
        .Row({"'T12'", "'NONUNIQUE'", "NULL", "'VAL'", "'ASC'"})
        .On("SELECT MAX(R_E_C_N_O_) FROM T1")
        .Columns({"M:#2:22"})
        .Row({std::to_string(highest)});
    NothingLeft(script);
    return test::RowRules(script, "T1", highest > 0 ? 3 : 0);
}

// CODE's and VAL's defaults as Oracle keeps their texts (a LONG; `code` and `val`, script values), the
// other columns' the gateway's.
tStandinScript Defaults(const std::string &code, const std::string &val = "'0.0 '") {
    return tStandinScript()
        .On(test::kOracleDefaults)
        .ParamIs(1, "'T1'")
        .Columns({"NAME:#1:128", "D:#8:0"})
        .Row({"'CODE'", code})
        .Row({"'VAL'", val})
        .Row({"'D_E_L_E_T_'", "''' '' '"})
        .Row({"'R_E_C_N_O_'", "'0.0 '"});
}

// CODE and VAL with defaults of their own: CODE's with the line end the DDL wrote after it.
tStandinScript OwnDefaults() {
    return Defaults("x'274142270a'", "'5 '");
}

// A default of 5,020 bytes, longer than the 4,000 a LONG is read into: its first 4,000 are an expression
// as well ('AB'||'CD'...), which a cut read would take for the default.
std::string LongDefault() {
    std::string text = "'AB'";
    for (int i = 0; i < 666; ++i)
        text += "||'CD'";
    for (int i = 0; i < 170; ++i)
        text += "||'EF'";
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// A rule's rows of T1's indexes or defaults whose second fetch fails, the connection lost.
tStandinScript LostAtTheSecondRow(tStandinScript script) {
    return script.Line("  ora fetch:2 3113 ORA-03113: end-of-file on communication channel");
}

struct tAlterCase {
    const char *title;
    const char *alias;
    long long highest;
    tStandinScript more;
    std::vector<tAction> actions;
    bool ok;
    std::vector<std::string> ddl;
    int code = 0; // the error answered, when the case names one
    const char *banner = nullptr; // the server's version banner, when not Login's ("": v$version refused)
    const char *says = nullptr;   // a part of the error's text, when the case names one
};

void RunAlter(const tAlterCase &c) {
    SCOPED_TRACE(c.title);
    // The statements the case expects are answered as a whole, after its own rules (which refuse one).
    tStandinScript rules = c.more;
    for (const std::string &sql : c.ddl)
        rules.On(sql);
    tStandinScript version;
    if (c.banner != nullptr && *c.banner == '\0')
        version.Contains("select * from v$version")
            .Line("  ora execute 942 ORA-00942: table or view does not exist");
    else if (c.banner != nullptr)
        version.Contains("select * from v$version")
            .Columns({"BANNER:#1:80"})
            .Row({std::string("'") + c.banner + "'"});
    ASSERT_TRUE(g_standin->Rules(version.Append(Table(c.highest, rules))));
    tOracleConnection conn("ORACLE", c.alias, "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tTableDefinition def("T1", c.alias);
    tActionFieldList actions;
    Fill(actions, c.actions);
    size_t mark = g_standin->Log().Mark();
    EXPECT_EQ(conn.AlterTable(&def, actions), c.ok) << conn.GetLastErrorText();
    // A refusal before any statement is -19; a failed statement or read answers its own error.
    if (!c.ok && c.ddl.empty() && c.code == 0) {
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
    }
    if (!c.ok) {
        EXPECT_NE(conn.GetLastErrorCode(), 0);
    }
    if (c.code != 0) {
        EXPECT_EQ(conn.GetLastErrorCode(), c.code);
    }
    if (c.says != nullptr) {
        EXPECT_NE(std::string(conn.GetLastErrorText()).find(c.says), std::string::npos)
            << conn.GetLastErrorText();
    }
    EXPECT_EQ(Ddl(mark), c.ddl);
}

TEST(OracleAlterTest, InPlaceAlterationAgainstTheLog) {
    const tAlterCase cases[] = {
        {"widen with an index",
         "ENV",
         10,
         {},
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) DEFAULT '      '",
          "CREATE INDEX T11 ON T1 (CODE)"}},
        // An index made again goes to IndexSpace; one that is no plain name is left out.
        {"widen with an index in the index tablespace",
         "IDXSP",
         10,
         {},
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) DEFAULT '      '",
          "CREATE INDEX T11 ON T1 (CODE) TABLESPACE IDX1"}},
        {"widen with an index, IndexSpace no plain name",
         "IDXBAD",
         10,
         {},
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) DEFAULT '      '",
          "CREATE INDEX T11 ON T1 (CODE)"}},
        // MODIFY keeps the default it does not name: a column's own default is not written over.
        {"widen a column with a default of its own",
         "ENV",
         10,
         OwnDefaults(),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6)", "CREATE INDEX T11 ON T1 (CODE)"}},
        // A default whose text the plan would not write back (a line end or backslash in it, a prefixed
        // literal) is still the column's own: MODIFY names none over it.
        {"widen a column with a default of a line end inside",
         "ENV",
         10,
         Defaults("x'27410a4227'"),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6)", "CREATE INDEX T11 ON T1 (CODE)"}},
        {"widen a column with a default of a backslash",
         "ENV",
         10,
         Defaults("x'27415c4227'"),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6)", "CREATE INDEX T11 ON T1 (CODE)"}},
        {"widen a column with a q-quoted default",
         "ENV",
         10,
         Defaults("x'71275b41425d27'"),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6)", "CREATE INDEX T11 ON T1 (CODE)"}},
        // DEFAULT NULL is how Oracle keeps a default taken away: the column has none, and a widening
        // gives it the gateway's empty value.
        {"widen a column whose default was taken away",
         "ENV",
         10,
         Defaults("'NULL '"),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) DEFAULT '      '",
          "CREATE INDEX T11 ON T1 (CODE)"}},
        {"widen a column whose default was taken away, in parentheses",
         "ENV",
         10,
         Defaults("x'28206e756c6c20290a'"),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) DEFAULT '      '",
          "CREATE INDEX T11 ON T1 (CODE)"}},
        // A failed fetch is no end of the rows: the change is refused before any DDL with its error.
        {"a failed read of the defaults",
         "ENV",
         10,
         LostAtTheSecondRow(Defaults("'''AB'' '")),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         false,
         {},
         3113},
        {"a failed read of the indexes",
         "ENV",
         10,
         LostAtTheSecondRow(tStandinScript()
                                .On(test::kOracleRestructIndexes)
                                .ParamIs(1, "'T1'")
                                .Columns({"I:#1:128", "U:#1:9", "S:#1:30", "C:#1:64", "D:#1:4"})
                                .Row({"'T1_PK'", "'UNIQUE'", "NULL", "'R_E_C_N_O_'", "'ASC'"})
                                .Row({"'T11'", "'NONUNIQUE'", "NULL", "'CODE'", "'ASC'"})
                                .Row({"'T12'", "'NONUNIQUE'", "NULL", "'VAL'", "'ASC'"})),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         false,
         {},
         3113},
        // A column made again keeps its own default where it still fits; one retyped takes the empty value.
        {"shorten and retype columns with defaults of their own",
         "ENV",
         3,
         OwnDefaults(),
         {{"CODE", 'C', 'C', 2, 4, kLen}, {"VAL", 'C', 'N', 10, 15, kType}},
         true,
         {"DROP INDEX T11", "DROP INDEX T12", "ALTER TABLE T1 RENAME COLUMN CODE TO TMPC0",
          "ALTER TABLE T1 RENAME COLUMN VAL TO TMPC1",
          "ALTER TABLE T1 ADD ( CODE CHAR(2) DEFAULT 'AB' NOT NULL,VAL CHAR(10) DEFAULT '          ' NOT "
          "NULL "
          ")",
          "UPDATE T1 SET CODE =  substr(TMPC0,1,2),VAL = TO_CHAR( CAST ( TMPC1 AS INTEGER ) ) WHERE "
          "R_E_C_N_O_ "
          "<= 0",
          "UPDATE T1 SET CODE =  substr(TMPC0,1,2),VAL = TO_CHAR( CAST ( TMPC1 AS INTEGER ) ) WHERE "
          "R_E_C_N_O_ "
          "> 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "CREATE INDEX T12 ON T1 (VAL)",
          "ALTER TABLE T1 DROP ( TMPC0,TMPC1 )"}},
        {"shorten through TMPC, copied in blocks",
         "ENV",
         5000,
         {},
         {{"VAL", 'N', 'N', 15, 15, 0}, {"CODE", 'C', 'C', 2, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 RENAME COLUMN CODE TO TMPC1",
          "ALTER TABLE T1 ADD ( CODE CHAR(2) DEFAULT '  ' NOT NULL )",
          "UPDATE T1 SET CODE =  substr(TMPC1,1,2) WHERE R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE =  substr(TMPC1,1,2) WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "UPDATE T1 SET CODE =  substr(TMPC1,1,2) WHERE R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
          "CREATE INDEX T11 ON T1 (CODE)", "ALTER TABLE T1 DROP COLUMN TMPC1"}},
        {"N, D and L to C keep their values",
         "ENV",
         3,
         {},
         {{"VAL", 'C', 'N', 10, 15, kType | kLen}, {"DT", 'C', 'D', 8, 8, kType}},
         true,
         {"DROP INDEX T12", "ALTER TABLE T1 RENAME COLUMN VAL TO TMPC0",
          "ALTER TABLE T1 RENAME COLUMN DT TO TMPC1",
          "ALTER TABLE T1 ADD ( VAL CHAR(10) DEFAULT '          ' NOT NULL,DT CHAR(8) DEFAULT '        ' NOT "
          "NULL "
          ")",
          "UPDATE T1 SET VAL = TO_CHAR( CAST ( TMPC0 AS INTEGER ) ),DT =  substr(TMPC1,1,8) WHERE R_E_C_N_O_ "
          "<= 0",
          "UPDATE T1 SET VAL = TO_CHAR( CAST ( TMPC0 AS INTEGER ) ),DT =  substr(TMPC1,1,8) WHERE R_E_C_N_O_ "
          "> 0 "
          "AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T12 ON T1 (VAL)", "ALTER TABLE T1 DROP ( TMPC0,TMPC1 )"}},
        {"a lossy change of a column with values is refused after the count",
         "ENV",
         3,
         tStandinScript()
             .Contains("SELECT COUNT(*) FROM T1 WHERE LENGTH(RTRIM(CODE)) > 0")
             .Columns({"N:#2:22"})
             .Row({"2"}),
         {{"CODE", 'N', 'C', 15, 4, kType}},
         false,
         {}},
        {"a lossy change of an empty column is made",
         "ENV",
         3,
         tStandinScript().Contains("SELECT COUNT(*) FROM T1").Columns({"N:#2:22"}).Row({"0"}),
         {{"CODE", 'N', 'C', 15, 4, kType}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 RENAME COLUMN CODE TO TMPC0",
          "ALTER TABLE T1 ADD ( CODE NUMBER DEFAULT 0.0 NOT NULL )", "CREATE INDEX T11 ON T1 (CODE)",
          "ALTER TABLE T1 DROP COLUMN TMPC0"}},
        {"empty table: no copy",
         "ENV",
         0,
         {},
         {{"CODE", 'C', 'C', 2, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 RENAME COLUMN CODE TO TMPC0",
          "ALTER TABLE T1 ADD ( CODE CHAR(2) DEFAULT '  ' NOT NULL )", "CREATE INDEX T11 ON T1 (CODE)",
          "ALTER TABLE T1 DROP COLUMN TMPC0"}},
        {"numeric length only: nothing", "ENV", 3, {}, {{"VAL", 'N', 'N', 17, 15, kLen}}, true, {}},
        {"add and drop; the index of a dropped column is not made again",
         "ENV",
         3,
         {},
         {{"NEWC", 'C', 'C', 3, 3, kAdd}, {"VAL", 'N', 'N', 15, 15, kDrop}},
         true,
         {"DROP INDEX T12", "ALTER TABLE T1 ADD ( NEWC CHAR(3) DEFAULT '   ' NOT NULL )",
          "ALTER TABLE T1 DROP COLUMN VAL"}},
        {"a failed add takes back the renames and the index drop",
         "ENV",
         3,
         tStandinScript()
             .Contains("ALTER TABLE T1 ADD")
             .Line("  ora execute 1430 ORA-01430: column being added already exists"),
         {{"CODE", 'C', 'C', 2, 4, kLen}},
         false,
         {"DROP INDEX T11", "ALTER TABLE T1 RENAME COLUMN CODE TO TMPC0",
          "ALTER TABLE T1 ADD ( CODE CHAR(2) DEFAULT '  ' NOT NULL )",
          "ALTER TABLE T1 RENAME COLUMN TMPC0 TO CODE", "CREATE INDEX T11 ON T1 (CODE)"}},
        {"a failed last drop takes everything back",
         "ENV",
         3,
         tStandinScript().Contains("DROP COLUMN TMPC0").Line("  ora execute 54 ORA-00054: resource busy"),
         {{"CODE", 'C', 'C', 2, 4, kLen}},
         false,
         {"DROP INDEX T11", "ALTER TABLE T1 RENAME COLUMN CODE TO TMPC0",
          "ALTER TABLE T1 ADD ( CODE CHAR(2) DEFAULT '  ' NOT NULL )",
          "UPDATE T1 SET CODE =  substr(TMPC0,1,2) WHERE R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE =  substr(TMPC0,1,2) WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "ALTER TABLE T1 DROP COLUMN TMPC0", "DROP INDEX T11",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 RENAME COLUMN TMPC0 TO CODE",
          "CREATE INDEX T11 ON T1 (CODE)"}},
        {"bad field name: nothing at all", "ENV", 3, {}, {{"CO'DE", 'C', 'C', 2, 4, kLen}}, false, {}},
    };
    for (const tAlterCase &c : cases)
        RunAlter(c);
}

// The columns' traits are asked of the releases that have them, in the form each takes: a release without
// the dictionary's columns (Oracle 10g lacks VIRTUAL_COLUMN, 11g DEFAULT_ON_NULL and IDENTITY_COLUMN)
// refuses a query that names one, and every change would fail there. A widened column whose gateway's
// empty default is ON NULL keeps ON NULL with the default of its new length; a virtual column is never
// widened as a plain one. Oracle 23 is asked whether ON NULL holds in an UPDATE too (DEFAULT_ON_NULL_UPD,
// which the releases before refuse), and a widened column that is so stays so. A release not known
// (v$version refused, a banner naming none) is asked the 23 form, then the 12c one, then the 11g one, then
// taken for one without traits; an identity column's sequence in DATA_DEFAULT tells it on any release.
TEST(OracleAlterTest, ColumnTraitsAreReadAsTheReleaseHasThem) {
    const std::string eleven = "SELECT COLUMN_NAME, 'NO', 'NO', VIRTUAL_COLUMN FROM USER_TAB_COLS WHERE "
                               "TABLE_NAME = :1 AND VIRTUAL_COLUMN = 'YES'";
    auto traits = [](const std::string &query, const std::vector<std::string> &code) {
        tStandinScript rule;
        rule.On(query)
            .ParamIs(1, "'T1'")
            .Columns(code.size() == 5 ? test::kOracleColumnTraits23Columns : test::kOracleColumnTraitsColumns)
            .Row(code);
        return rule;
    };
    auto unknown = [](tStandinScript script, const std::string &fragment) {
        return script.Contains(fragment).Line("  ora execute 904 ORA-00904: invalid identifier");
    };
    // CODE widened: ON NULL kept where the 12c form is read, refused where the 11g one finds it virtual.
    auto onNullKept = [&](const char *title, const char *banner) {
        return tAlterCase{title,
                          "ENV",
                          10,
                          traits(test::kOracleColumnTraits, {"'CODE'", "'YES'", "'NO'", "'NO'"}),
                          {{"CODE", 'C', 'C', 6, 4, kLen}},
                          true,
                          {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) DEFAULT ON NULL '      '",
                           "CREATE INDEX T11 ON T1 (CODE)"},
                          0,
                          banner};
    };
    auto virtualRefused = [&](const char *title, const char *banner) {
        return tAlterCase{title,
                          "ENV",
                          10,
                          unknown(traits(eleven, {"'CODE'", "'NO'", "'NO'", "'YES'"}), "DEFAULT_ON_NULL"),
                          {{"CODE", 'C', 'C', 6, 4, kLen}},
                          false,
                          {},
                          0,
                          banner,
                          "column CODE is a virtual column"};
    };
    // CODE widened on Oracle 23: ON NULL as the 23 form gives it, FOR INSERT AND UPDATE where it says so.
    auto onNull23 = [&](const char *title, const char *update, const std::string &written) {
        return tAlterCase{title,
                          "ENV",
                          10,
                          traits(test::kOracleColumnTraits23, {"'CODE'", "'YES'", "'NO'", "'NO'", update}),
                          {{"CODE", 'C', 'C', 6, 4, kLen}},
                          true,
                          {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) " + written + " '      '",
                           "CREATE INDEX T11 ON T1 (CODE)"},
                          0,
                          test::kOracle23Banner};
    };
    const tAlterCase cases[] = {
        onNull23("Oracle 23ai: ON NULL FOR INSERT AND UPDATE kept", "'YES'",
                 "DEFAULT ON NULL FOR INSERT AND UPDATE"),
        onNull23("Oracle 23ai: ON NULL for an insert alone", "'NO'", "DEFAULT ON NULL"),
        {"Oracle 10g: no traits read",
         "ENV",
         10,
         unknown({}, " USER_TAB_COLS "),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"DROP INDEX T11", "ALTER TABLE T1 MODIFY CODE CHAR(6) DEFAULT '      '",
          "CREATE INDEX T11 ON T1 (CODE)"},
         0,
         "Oracle Database 10g Enterprise Edition Release 10.2.0.5.0 - 64bit Production"},
        virtualRefused("Oracle 11g: the virtual columns alone",
                       "Oracle Database 11g Enterprise Edition Release 11.2.0.4.0 - 64bit Production"),
        onNullKept("Oracle 19c: ON NULL kept", nullptr),
        onNullKept("version unread: the 12c form where the 23 one is refused", ""),
        virtualRefused("a banner without a release: the 11g form where the 12c one is refused",
                       "Oracle Database Enterprise Edition - Production"),
        {"version unread, neither form: an identity told by its sequence",
         "ENV",
         10,
         unknown(Defaults("'''    '' '", "'\"STANDIN\".\"ISEQ$$_70001\".nextval'"), " USER_TAB_COLS "),
         {{"VAL", 'C', 'N', 10, 15, kType}},
         false,
         {},
         0,
         "",
         "column VAL is an identity column"},
        {"version unread, the traits read failing otherwise",
         "ENV",
         10,
         tStandinScript()
             .Contains(" USER_TAB_COLS ")
             .Line("  ora execute 1031 ORA-01031: insufficient privileges"),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         false,
         {},
         1031,
         ""},
    };
    for (const tAlterCase &c : cases)
        RunAlter(c);
}

TEST(OracleAlterTest, LeftoversOfAFailedRunAreRefusedBeforeAnyChange) {
    // TMPC columns in the table.
    ASSERT_TRUE(g_standin->Rules(Table(3, {}, {"TMPC0"})));
    {
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tTableDefinition def("T1", "ENV");
        tActionFieldList actions;
        Fill(actions, {{"CODE", 'C', 'C', 2, 4, kLen}});
        size_t mark = g_standin->Log().Mark();
        EXPECT_FALSE(conn.AlterTable(&def, actions));
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        EXPECT_EQ(Ddl(mark), std::vector<std::string>{});
    }
    // A backup table of a failed rebuild.
    ASSERT_TRUE(g_standin->Rules(Table(3, tStandinScript()
                                              .Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1")
                                              .ParamIs(1, "'T1_BKP'")
                                              .Columns({"T:#1:30"})
                                              .Row({"'T1_BKP'"}))));
    tOracleConnection conn("ORACLE", "REBUILD", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    tTableDefinition def("T1", "REBUILD");
    tActionFieldList actions;
    Fill(actions, {{"CODE", 'C', 'C', 2, 4, kLen}});
    size_t mark = g_standin->Log().Mark();
    EXPECT_FALSE(conn.AlterTable(&def, actions));
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_EQ(Ddl(mark), std::vector<std::string>{});
}

TEST(OracleAlterTest, RebuildThroughTheBackupTable) {
    const std::string copy =
        "UPDATE T1 SET CODE = ( select substr(CODE,1,2) FROM T1_BKP where T1_BKP.R_E_C_N_O_ = "
        "T1.R_E_C_N_O_), VAL = ( SELECT TO_CHAR(CAST( VAL AS INTEGER )) FROM T1_BKP where "
        "T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_)";
    const tAlterCase cases[] = {
        {"shorten and N to C",
         "REBUILD",
         3,
         tStandinScript().Contains("select max(R_E_C_N_O_) from T1_BKP").Columns({"M:#2:22"}).Row({"3"}),
         {{"CODE", 'C', 'C', 2, 4, kLen},
          {"VAL", 'C', 'N', 10, 15, kType},
          {"DT", 'D', 'D', 8, 8, kDrop},
          {"MEMO", 'M', 'M', 10, 10, kAdd}},
         true,
         {"create table T1_BKP as ( select CODE,VAL,R_E_C_N_O_ from T1)",
          "CREATE INDEX T1_BKPIDX ON T1_BKP (R_E_C_N_O_)", "DROP INDEX T11", "DROP INDEX T12",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 DROP COLUMN VAL",
          "ALTER TABLE T1 ADD (CODE CHAR(2) DEFAULT '  ' NOT NULL , VAL CHAR(10) DEFAULT '          ' NOT "
          "NULL , "
          "MEMO BLOB)",
          copy + " WHERE R_E_C_N_O_ <= 0", copy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "CREATE INDEX T12 ON T1 (VAL)", "ALTER TABLE T1 DROP COLUMN DT",
          "DROP TABLE T1_BKP"}},
        {"a failed add puts the old columns back with their values and keeps no backup",
         "REBUILD",
         3,
         tStandinScript()
             .Contains("select max(R_E_C_N_O_) from T1_BKP")
             .Columns({"M:#2:22"})
             .Row({"3"})
             .Contains("ALTER TABLE T1 ADD (CODE CHAR(2)")
             .Line("  ora execute 1430 ORA-01430: column being added already exists"),
         {{"CODE", 'C', 'C', 2, 4, kLen}},
         false,
         {"create table T1_BKP as ( select CODE,R_E_C_N_O_ from T1)",
          "CREATE INDEX T1_BKPIDX ON T1_BKP (R_E_C_N_O_)", "DROP INDEX T11",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 ADD (CODE CHAR(2) DEFAULT '  ' NOT NULL )",
          "ALTER TABLE T1 ADD ( CODE CHAR(4) DEFAULT '    ' NOT NULL )",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ "
          "<= 0",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ "
          "> 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "DROP TABLE T1_BKP"}},
        // The changed column keeps its own default, and so does the old one its undo adds back.
        {"a failed add of a column with a default of its own puts it back with that default",
         "REBUILD",
         3,
         OwnDefaults()
             .Contains("select max(R_E_C_N_O_) from T1_BKP")
             .Columns({"M:#2:22"})
             .Row({"3"})
             .Contains("ALTER TABLE T1 ADD (CODE CHAR(6)")
             .Line("  ora execute 1430 ORA-01430: column being added already exists"),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         false,
         {"create table T1_BKP as ( select CODE,R_E_C_N_O_ from T1)",
          "CREATE INDEX T1_BKPIDX ON T1_BKP (R_E_C_N_O_)", "DROP INDEX T11",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 ADD (CODE CHAR(6) DEFAULT 'AB' NOT NULL )",
          "ALTER TABLE T1 ADD ( CODE CHAR(4) DEFAULT 'AB' NOT NULL )",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "DROP TABLE T1_BKP"}},
        // A default longer than a LONG is read into is unknown: the column made again takes the empty
        // value, never the cut text.
        {"a widened column with a default too long to read",
         "REBUILD",
         3,
         Defaults(LongDefault())
             .Contains("select max(R_E_C_N_O_) from T1_BKP")
             .Columns({"M:#2:22"})
             .Row({"3"}),
         {{"CODE", 'C', 'C', 6, 4, kLen}},
         true,
         {"create table T1_BKP as ( select CODE,R_E_C_N_O_ from T1)",
          "CREATE INDEX T1_BKPIDX ON T1_BKP (R_E_C_N_O_)", "DROP INDEX T11",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 ADD (CODE CHAR(6) DEFAULT '      ' NOT NULL )",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "DROP TABLE T1_BKP"}},
        {"a failed index of the backup drops the backup, the table untouched",
         "REBUILD",
         3,
         tStandinScript()
             .Contains("CREATE INDEX T1_BKPIDX")
             .Line("  ora execute 1652 ORA-01652: unable to extend"),
         {{"CODE", 'C', 'C', 2, 4, kLen}},
         false,
         {"create table T1_BKP as ( select CODE,R_E_C_N_O_ from T1)",
          "CREATE INDEX T1_BKPIDX ON T1_BKP (R_E_C_N_O_)", "DROP TABLE T1_BKP"},
         1652},
        {"a copy-back failing in its second block puts every value back from the whole backup",
         "REBUILD",
         5000,
         tStandinScript()
             .Contains(
                 "SUBSTR(CODE,1,2) FROM T1_BKP WHERE T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE R_E_C_N_O_ > "
                 "4096")
             .Line("  ora execute 1555 ORA-01555: snapshot too old")
             .Contains("select max(R_E_C_N_O_) from T1_BKP")
             .Columns({"M:#2:22"})
             .Row({"5000"}),
         {{"CODE", 'C', 'C', 2, 4, kLen}},
         false,
         {"create table T1_BKP as ( select CODE,R_E_C_N_O_ from T1)",
          "CREATE INDEX T1_BKPIDX ON T1_BKP (R_E_C_N_O_)", "DROP INDEX T11",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 ADD (CODE CHAR(2) DEFAULT '  ' NOT NULL )",
          "UPDATE T1 SET CODE = ( select substr(CODE,1,2) FROM T1_BKP where T1_BKP.R_E_C_N_O_ = "
          "T1.R_E_C_N_O_) "
          "WHERE R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE = ( select substr(CODE,1,2) FROM T1_BKP where T1_BKP.R_E_C_N_O_ = "
          "T1.R_E_C_N_O_) "
          "WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "UPDATE T1 SET CODE = ( select substr(CODE,1,2) FROM T1_BKP where T1_BKP.R_E_C_N_O_ = "
          "T1.R_E_C_N_O_) "
          "WHERE R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 ADD ( CODE CHAR(4) DEFAULT '    ' NOT NULL )",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
          "CREATE INDEX T11 ON T1 (CODE)", "DROP TABLE T1_BKP"},
         1555},
        {"a failed drop of the dropped columns, the last step, takes the whole rebuild back",
         "REBUILD",
         3,
         tStandinScript()
             .Contains("DROP COLUMN DT")
             .Line("  ora execute 54 ORA-00054: resource busy")
             .Contains("select max(R_E_C_N_O_) from T1_BKP")
             .Columns({"M:#2:22"})
             .Row({"3"}),
         {{"CODE", 'C', 'C', 2, 4, kLen}, {"DT", 'D', 'D', 8, 8, kDrop}},
         false,
         {"create table T1_BKP as ( select CODE,R_E_C_N_O_ from T1)",
          "CREATE INDEX T1_BKPIDX ON T1_BKP (R_E_C_N_O_)", "DROP INDEX T11",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 ADD (CODE CHAR(2) DEFAULT '  ' NOT NULL )",
          "UPDATE T1 SET CODE = ( select substr(CODE,1,2) FROM T1_BKP where T1_BKP.R_E_C_N_O_ = "
          "T1.R_E_C_N_O_) "
          "WHERE R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE = ( select substr(CODE,1,2) FROM T1_BKP where T1_BKP.R_E_C_N_O_ = "
          "T1.R_E_C_N_O_) "
          "WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "ALTER TABLE T1 DROP COLUMN DT", "DROP INDEX T11",
          "ALTER TABLE T1 DROP COLUMN CODE", "ALTER TABLE T1 ADD ( CODE CHAR(4) DEFAULT '    ' NOT NULL )",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ <= 0",
          "UPDATE T1 SET CODE = ( select CODE FROM T1_BKP where T1_BKP.R_E_C_N_O_ = T1.R_E_C_N_O_) WHERE "
          "R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
          "CREATE INDEX T11 ON T1 (CODE)", "DROP TABLE T1_BKP"},
         54},
    };
    for (const tAlterCase &c : cases)
        RunAlter(c);
}

class tStatusLog : public tStatusAbs {
public:
    void SetStatus(const char *text) override { texts.push_back(phase + text); }
    void SetPhase(const char *p) override {
        phase = p && *p ? std::string(p) + "," : "";
        if (phase == "COPYTABLE,")
            std::this_thread::sleep_for(std::chrono::milliseconds(copyMs));
    }
    std::vector<std::string> texts;
    std::string phase;
    int copyMs = 0; // the copy takes this long
};

// The added number is registered (its size lives in QOR_FIELD alone), then filled in blocks. Only the added
// field's row is written (a row left of it deleted first), the other fields' rows are left alone; a
// registration that fails answers the failure, and the column goes again.
TEST(OracleAlterTest, AddFieldsFillsExistingRowsInBlocks) {
    const std::string update = "UPDATE T1 SET NUM = 0.0 WHERE NUM IS NULL ";
    const std::string registerNum = "INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,"
                                    "FIELD_DEC) VALUES('SCOTT.T1','NUM','P','15','4')";
    const std::string leftover = "DELETE FROM QOR_FIELD WHERE FIELD_TABLE ='SCOTT.T1' AND FIELD_NAME ='NUM'";
    const std::vector<std::string> expected = {
        "ALTER TABLE T1 ADD ( NUM NUMBER )", "ALTER TABLE T1 MODIFY NUM NUMBER DEFAULT 0.0",
        update + " AND R_E_C_N_O_ <= 0", update + " AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
        update + " AND R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
        update + " AND R_E_C_N_O_ > 8192 AND R_E_C_N_O_ <= 12288"};
    for (const bool registers : {true, false}) {
        SCOPED_TRACE(registers);
        tStandinScript rules;
        if (!registers)
            rules.On(registerNum).Line("  ora execute 1653 ORA-01653: unable to extend table QOR_FIELD");
        for (const std::string &sql : expected)
            rules.On(sql);
        rules.On(registerNum).On(leftover).On("ALTER TABLE T1 DROP COLUMN NUM");
        ASSERT_TRUE(g_standin->Rules(Table(10000, rules)));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tTableDefinition def("T1", "ENV");
        tTableDefinition fresh("T1", "ENV");
        fresh.AddField("NUM", 'N', 15, 4, true, true);
        tActionFieldList actions;
        Fill(actions, {{"NUM", 'N', 'N', 15, 15, kAdd}});
        tStatusLog status;
        size_t mark = g_standin->Log().Mark();
        EXPECT_EQ(conn.AlterTableAddFields(&def, actions, &fresh, &status), registers)
            << conn.GetLastErrorText();
        if (!registers) {
            EXPECT_EQ(conn.GetLastErrorCode(), 1653);
            EXPECT_EQ(Ddl(mark), (std::vector<std::string>{expected[0], leftover, registerNum,
                                                           "ALTER TABLE T1 DROP COLUMN NUM"}));
            continue;
        }
        std::vector<std::string> ddl = Ddl(mark);
        EXPECT_EQ(ddl, (std::vector<std::string>{expected[0], leftover, registerNum, expected[1], expected[2],
                                                 expected[3], expected[4], expected[5]}));
        EXPECT_EQ(status.texts, (std::vector<std::string>{"PREPARE", "ADDCOLUMNS", "ADDCONSTRAINTS",
                                                          "ADJUSTDEFAULT,EXECINBLOCKS,4096,10000",
                                                          "ADJUSTDEFAULT,EXECINBLOCKS,8192,10000",
                                                          "ADJUSTDEFAULT,EXECINBLOCKS,12288,10000"}));
    }
}

} // namespace
} // namespace vandrel

namespace vandrel {
namespace {

// T1 restructured online: CODE shortened to 2, VAL from N to C 10, DT dropped, MEMO added.
struct tOnlineRun {
    bool ok = false;
    int32_t code = 0;
    std::string error;
    std::vector<std::string> ddl;
    std::vector<std::string> status;
};

// A session with a lock engine, told to stop once the status shows a phase.
class tStoppedAt : public tDBSessionServices {
public:
    tStoppedAt(tRecordLockEngine &engine, std::string phase) : engine_(engine), phase_(std::move(phase)) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return &engine_; }
    uint32_t GetLockOwnerId() override { return 1; }
    bool IsTerminated() override {
        for (const std::string &t : *seen)
            if (t.find(phase_) != std::string::npos)
                return true;
        return false;
    }
    const std::vector<std::string> *seen = nullptr;

private:
    tRecordLockEngine &engine_;
    std::string phase_;
};

// What an online run of T1 sends beside the dictionary reads, after the rules of a case: whole statements, the
// copies, replays and triggers with placeholders for their column lists and bodies, which the cases read
// back from the log.
tStandinScript OnlineStatements() {
    tStandinScript s;
    s.On("CREATE TABLE T1_NEW({*})")
        .On("CREATE TABLE T1_LOGOP ( RECNO NUMBER , OP CHAR(1) , ID NUMBER GENERATED ALWAYS AS IDENTITY )")
        .On("INSERT INTO T1_NEW({*}) SELECT {*} FROM {name}{*}")
        .On("CREATE INDEX {name} ON T1_NEW ({*})")
        .On("SET TRANSACTION ISOLATION LEVEL SERIALIZABLE")
        .On("SELECT DISTINCT RECNO FROM T1_LOGOP WHERE ID <= {v}")
        .Columns({"RECNO:#2:22"})
        .On("DELETE FROM T1_NEW D WHERE D.R_E_C_N_O_ IN {*}")
        .On("UPDATE T1_NEW D SET ( {*}")
        .On("DELETE FROM T1_LOGOP WHERE ID <= {v}")
        .On("ALTER TABLE {name} RENAME TO {name}")
        .On("ALTER INDEX {name} RENAME TO {name}")
        .On("ALTER TABLE {name} RENAME CONSTRAINT {name} TO {name}")
        .On("DROP INDEX T1_ST")
        .On("CREATE INDEX T1_ST ON T1(S_T_A_M_P_)");
    for (const char *trigger : {"T1_ILOG", "T1_ULOG", "T1_DLOG", "T1_BIR", "T1_STAMP"})
        s.On(std::string("CREATE OR REPLACE TRIGGER ") + trigger + " {*}").On(std::string("DROP TRIGGER ") + trigger);
    for (const char *table : {"T1_NEW", "T1_LOGOP", "T1_OLD"})
        s.On(std::string("DROP TABLE ") + table);
    return s;
}

// `alias` names the environment; `stamped` gives T1 (and the new definition) S_T_A_M_P_.
tOnlineRun RunOnline(const tStandinScript &more, tStoppedAt *session = nullptr,
                     tRecordLockEngine *holder = nullptr, const char *alias = "ENV", bool stamped = false,
                     int copyMs = 0) {
    tOnlineRun out;
    tStandinScript rules = more;
    EXPECT_TRUE(g_standin->Rules(Table(3, rules.Append(OnlineStatements()),
                                       stamped ? std::vector<std::string>{"S_T_A_M_P_"}
                                               : std::vector<std::string>{})));
    tOracleConnection conn("ORACLE", alias, "scott", "tiger");
    conn.SetUp();
    EXPECT_TRUE(conn.Connect());
    tTableDefinition def("T1", alias);
    EXPECT_TRUE(conn.DescribeTable(&def));
    tTableDefinition fresh("T1", alias);
    fresh.AddField("CODE", 'C', 2, 0, true, false);
    fresh.AddField("VAL", 'C', 10, 0, true, false);
    fresh.AddField("MEMO", 'M', 10, 0, true, false);
    fresh.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    fresh.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    if (stamped)
        fresh.AddField("S_T_A_M_P_", 'C', 4, 0, true, true);
    tActionFieldList actions;
    Fill(actions, {{"CODE", 'C', 'C', 2, 4, kLen},
                   {"VAL", 'C', 'N', 10, 15, kType},
                   {"DT", 'D', 'D', 8, 8, kDrop},
                   {"MEMO", 'M', 'M', 10, 10, kAdd}});
    tStatusLog status;
    status.copyMs = copyMs;
    if (session) {
        session->seen = &status.texts;
        conn.SetDBServer(session);
    }
    // Another session keeps T open.
    if (holder) {
        EXPECT_TRUE(holder->SetOpen(2, def.GetHashId(), def.GetFullName(), 0, 0));
    }
    size_t mark = g_standin->Log().Mark();
    out.ok = conn.AlterStructOnline(&def, actions, &fresh, &status);
    conn.SetDBServer(nullptr);
    out.code = conn.GetLastErrorCode();
    out.error = conn.GetLastErrorText();
    out.ddl = Ddl(mark);
    out.status = status.texts;
    return out;
}

tStandinScript NoLog() {
    return tStandinScript()
        .On("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM T1_LOGOP")
        .Columns({"MAXID:#2:22", "MINID:#2:22"})
        .Row({"0", "0"});
}

const std::vector<std::string> kPrepared = {
    "CREATE TABLE T1_NEW(CODE CHAR(2) DEFAULT '  ' NOT NULL, VAL CHAR(10) DEFAULT '          ' NOT NULL, "
    "MEMO "
    "BLOB, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ NUMBER DEFAULT 0.0 NOT NULL, CONSTRAINT "
    "T1_NEW_PK PRIMARY KEY (R_E_C_N_O_) )",
    "CREATE TABLE T1_LOGOP ( RECNO NUMBER , OP CHAR(1) , ID NUMBER GENERATED ALWAYS AS IDENTITY )",
    "CREATE OR REPLACE TRIGGER T1_ILOG ",
    "CREATE OR REPLACE TRIGGER T1_ULOG ",
    "CREATE OR REPLACE TRIGGER T1_DLOG ",
};
const std::string kCopy =
    "INSERT INTO T1_NEW(CODE,VAL,R_E_C_N_O_,D_E_L_E_T_) SELECT SUBSTR(CODE,1,2),TO_CHAR(CAST( "
    "VAL AS INTEGER )),R_E_C_N_O_,D_E_L_E_T_ FROM T1";
const std::vector<std::string> kSwap = {
    "ALTER TABLE T1 RENAME TO T1_OLD",
    // The pass from T1_OLD after the rename.
    "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE",
    "ALTER TABLE T1_NEW RENAME TO T1",
    "DROP TRIGGER T1_ILOG",
    "DROP TRIGGER T1_ULOG",
    "DROP TRIGGER T1_DLOG",
    "ALTER INDEX T1_PK RENAME TO T1_OLD_PK",
    "ALTER TABLE T1_OLD RENAME CONSTRAINT T1_PK TO T1_OLD_PK",
    "ALTER INDEX T1_NEW_PK RENAME TO T1_PK",
    "ALTER TABLE T1 RENAME CONSTRAINT T1_NEW_PK TO T1_PK",
    // The indexes made on T1_NEW before the swap take their names.
    "ALTER INDEX T11 RENAME TO T1_OI0",
    "ALTER INDEX T1_NI0 RENAME TO T11",
    "ALTER INDEX T12 RENAME TO T1_OI1",
    "ALTER INDEX T1_NI1 RENAME TO T12",
    "DROP TABLE T1_OLD",
    "DROP TABLE T1_LOGOP",
};
// Made on the new table after the copy, before the passes: one that fails leaves T1 as it was.
const std::vector<std::string> kIndexes = {"CREATE INDEX T1_NI0 ON T1_NEW (CODE)",
                                           "CREATE INDEX T1_NI1 ON T1_NEW (VAL)"};
constexpr const char *kSerializable = "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(OracleOnlineTest, CopyPassesAndSwap) {
    // No writer: the copy, a shared pass that finds the log empty and takes the exclusive open, an exclusive
    // pass that finds it empty again, the swap; each pass its own serializable transaction.
    tOnlineRun run = RunOnline(NoLog());
    EXPECT_TRUE(run.ok) << run.code;
    EXPECT_EQ(Joined(run.ddl), Joined(Concat({kPrepared,
                                              {kCopy + " WHERE R_E_C_N_O_ <= 0",
                                               kCopy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096"},
                                              kIndexes,
                                              {kSerializable, kSerializable},
                                              kSwap})));
    EXPECT_EQ(Joined(run.status), Joined({"PREPARE", "COPYTABLE,EXECINBLOCKS,4096,3", "LOGSYNC,0,0,SHARED",
                                          "LOGSYNC,0,0,EXCLUSIVE", "SWAPTABLE"}));

    // A writer logged ids 1..5 (an update of record 7 among them): the pass replays up to 5 and trims the
    // log in the same transaction; the refresh takes T's values through "O.".
    run = RunOnline(tStandinScript()
                        .Contains("SELECT MAX(ID) AS MAXID")
                        .Times(1)
                        .Columns({"MAXID:#2:22", "MINID:#2:22"})
                        .Row({"5", "1"})
                        .Contains("SELECT DISTINCT RECNO FROM T1_LOGOP WHERE ID <= 5")
                        .Columns({"RECNO:#2:22"})
                        .Row({"7"})
                        .Append(NoLog()));
    EXPECT_TRUE(run.ok) << run.code;
    // Whatever was logged for a number, T decides: a row deleted and written again under its number stays
    // with T's values, a number changed by an update (logged under both) leaves its old row and brings the
    // new one.
    const std::vector<std::string> replay = {
        kSerializable,
        "DELETE FROM T1_NEW D WHERE D.R_E_C_N_O_ IN ( SELECT RECNO FROM T1_LOGOP WHERE ID <= 5 ) AND NOT "
        "EXISTS ( SELECT 1 FROM T1 O WHERE O.R_E_C_N_O_ = D.R_E_C_N_O_ )",
        kCopy + " WHERE R_E_C_N_O_ IN ( SELECT RECNO FROM T1_LOGOP WHERE ID <= 5 ) AND R_E_C_N_O_ NOT IN ( "
                "SELECT R_E_C_N_O_ FROM T1_NEW )",
        "UPDATE T1_NEW D SET ( CODE,VAL,D_E_L_E_T_ ) = ( SELECT substr(O.CODE,1,2),TO_CHAR(CAST( O.VAL AS "
        "INTEGER "
        ")),O.D_E_L_E_T_  FROM T1 O  WHERE  O.R_E_C_N_O_  = 7)  WHERE D.R_E_C_N_O_ = 7 AND EXISTS ( SELECT 1 "
        "FROM T1 WHERE R_E_C_N_O_ = 7) ",
        "DELETE FROM T1_LOGOP WHERE ID <= 5",
    };
    EXPECT_EQ(Joined(run.ddl), Joined(Concat({kPrepared,
                                              {kCopy + " WHERE R_E_C_N_O_ <= 0",
                                               kCopy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096"},
                                              kIndexes,
                                              replay,
                                              {kSerializable},
                                              kSwap})));
    ASSERT_GE(run.status.size(), 4u);
    EXPECT_EQ(run.status[2], "LOGSYNC,1,5,SHARED");
    EXPECT_EQ(run.status[3], "LOGSYNC,0,0,EXCLUSIVE");
}

TEST(OracleOnlineTest, AFailureBeforeTheNewTableIsInPlaceLeavesTOpenableAndNoLogObjects) {
    // The run's objects (its log with the log's own columns, its copy, its triggers) exist for the clean-up
    // to find them; there is no T1_OLD.
    tStandinScript present;
    for (const char *trigger : {"T1_ILOG", "T1_ULOG", "T1_DLOG"})
        test::OracleDictionaryHas(present, test::kOracleTrigger, trigger, true);
    for (const char *table : {"T1", "T1_NEW", "T1_LOGOP"})
        test::OracleDictionaryHas(present, test::kOracleTable, table, true);
    present.On("SELECT COLUMN_NAME FROM USER_TAB_COLUMNS WHERE TABLE_NAME = :1 ORDER BY COLUMN_ID")
        .ParamIs(1, "'T1_LOGOP'")
        .Columns({"C:#1:30"})
        .Row({"'RECNO'"})
        .Row({"'OP'"})
        .Row({"'ID'"});
    const std::vector<std::string> cleanup = {"DROP TRIGGER T1_ILOG", "DROP TRIGGER T1_ULOG",
                                              "DROP TRIGGER T1_DLOG", "DROP TABLE T1_LOGOP",
                                              "DROP TABLE T1_NEW"};
    struct tCase {
        const char *title;
        const char *failing;
        int32_t code;
        std::vector<std::string> then; // after the failed statement
    } cases[] = {
        {"the copy", "WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096", 1653, cleanup},
        {"the creation of a log trigger", "CREATE OR REPLACE TRIGGER T1_ULOG", 4098, cleanup},
        {"the log trim of a pass", "DELETE FROM T1_LOGOP", 60, cleanup},
        {"the rename of T", "ALTER TABLE T1 RENAME TO T1_OLD", 54, cleanup},
        // An index of T (a unique one over duplicates, say) is made on the new table before the swap.
        {"an index on the new table", "CREATE INDEX T1_NI1 ON T1_NEW", 1452, cleanup},
        {"the rename of T_NEW", "ALTER TABLE T1_NEW RENAME TO T1", 54,
         Concat({{"ALTER TABLE T1_OLD RENAME TO T1"}, cleanup})},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.title);
        tOnlineRun run = RunOnline(tStandinScript()
                                       .Contains(c.failing)
                                       .Line("  ora execute " + std::to_string(c.code) + " ORA-0" +
                                             std::to_string(c.code) + ": failed")
                                       .Append(present)
                                       .Contains("SELECT MAX(ID) AS MAXID")
                                       .Times(1)
                                       .Columns({"MAXID:#2:22", "MINID:#2:22"})
                                       .Row({"5", "1"})
                                       .Append(NoLog()));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, c.code);
        // The failed statement runs once, and the clean-up follows it.
        size_t at = run.ddl.size(), seen = 0;
        for (size_t k = 0; k < run.ddl.size(); ++k)
            if (run.ddl[k].find(c.failing) != std::string::npos) {
                at = k;
                ++seen;
            }
        ASSERT_EQ(seen, 1u);
        EXPECT_EQ(Joined(std::vector<std::string>(run.ddl.begin() + at + 1, run.ddl.end())), Joined(c.then));
    }
}

// A stop during the copy or in the wait for the exclusive open (T held by another session) ends the run
// with -19, no swap, and the run's objects dropped.
TEST(OracleOnlineTest, AStopEndsTheRunWithMinus19) {
    for (const char *phase : {"COPYTABLE", "LOGSYNC"}) {
        SCOPED_TRACE(phase);
        tRecordLockServer engine;
        tStoppedAt session(engine, phase);
        tOnlineRun run = RunOnline(NoLog(), &session, &engine);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, -19);
        EXPECT_EQ(Joined(run.status).find("SWAPTABLE"), std::string::npos);
        EXPECT_EQ(Joined(run.status).find("EXCLUSIVE"), std::string::npos);
        for (const std::string &ddl : run.ddl)
            EXPECT_EQ(ddl.find("RENAME"), std::string::npos) << ddl;
    }
}

// A pass that meets ORA-08177 (another transaction changed a row it replays) is rolled back and run again
// over the same log rows; one that keeps meeting it ends the run with -19 after five tries, before any swap.
TEST(OracleOnlineTest, ASerializationFailureRunsThePassAgain) {
    const std::string trim = "DELETE FROM T1_LOGOP WHERE ID <= 5";
    auto count = [](const std::vector<std::string> &lines, const std::string &text) {
        size_t n = 0;
        for (const std::string &l : lines)
            n += l == text;
        return n;
    };
    struct tCase {
        int failures; // of the log trim
        bool ok;
        size_t trims;
    } cases[] = {{2, true, 3}, {99, false, 5}};
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.failures);
        tOnlineRun run = RunOnline(tStandinScript()
                                       .Contains("DELETE FROM T1_LOGOP")
                                       .Times(c.failures)
                                       .Line("  ora execute 8177 ORA-08177: can't serialize access for this "
                                             "transaction")
                                       .Contains("SELECT MAX(ID) AS MAXID")
                                       .Times(std::min(c.failures + 1, 5))
                                       .Columns({"MAXID:#2:22", "MINID:#2:22"})
                                       .Row({"5", "1"})
                                       .Append(NoLog()));
        EXPECT_EQ(run.ok, c.ok);
        EXPECT_EQ(count(run.ddl, trim), c.trims) << Joined(run.ddl);
        if (c.ok) {
            EXPECT_EQ(Joined(std::vector<std::string>(run.ddl.end() - static_cast<long>(kSwap.size()),
                                                      run.ddl.end())),
                      Joined(kSwap));
            continue;
        }
        EXPECT_EQ(run.code, -19);
        EXPECT_EQ(Joined(run.status).find("SWAPTABLE"), std::string::npos);
        for (const std::string &ddl : run.ddl)
            EXPECT_EQ(ddl.find("RENAME"), std::string::npos) << ddl;
    }
}

// A stop that comes while a pass meets ORA-08177 ends the run at once, not after the tries left.
TEST(OracleOnlineTest, AStopDuringTheRetriesEndsTheRun) {
    tRecordLockServer engine;
    tStoppedAt session(engine, "LOGSYNC");
    tOnlineRun run = RunOnline(tStandinScript()
                                   .Contains("DELETE FROM T1_LOGOP")
                                   .Line("  ora execute 8177 ORA-08177: can't serialize access for this "
                                         "transaction")
                                   .Contains("SELECT MAX(ID) AS MAXID")
                                   .Columns({"MAXID:#2:22", "MINID:#2:22"})
                                   .Row({"5", "1"})
                                   .Append(NoLog()),
                               &session, &engine);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.code, -19);
    size_t trims = 0;
    for (const std::string &l : run.ddl)
        trims += l == "DELETE FROM T1_LOGOP WHERE ID <= 5";
    EXPECT_EQ(trims, 1u) << Joined(run.ddl);
}

// Another session keeps T open: the shared passes go on until AlterOnlineTimeout (1 s here) ends the wait
// with -19; the table is never taken exclusively nor swapped.
TEST(OracleOnlineTest, AlterOnlineTimeoutEndsTheWait) {
    tRecordLockServer engine;
    tStoppedAt session(engine, "NEVER");
    tOnlineRun run = RunOnline(NoLog(), &session, &engine, "WAIT");
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.code, -19);
    const std::string status = Joined(run.status);
    EXPECT_NE(status.find("LOGSYNC,0,0,SHARED"), std::string::npos) << status;
    EXPECT_EQ(status.find("EXCLUSIVE"), std::string::npos) << status;
    EXPECT_EQ(status.find("SWAPTABLE"), std::string::npos) << status;
    for (const std::string &ddl : run.ddl)
        EXPECT_EQ(ddl.find("RENAME"), std::string::npos) << ddl;
}

// AlterOnlineTimeout bounds the wait for the exclusive open, not the copy before it: a copy longer than the
// time-out, with nobody holding T, still ends in the swap; a failure after it is answered with its own error.
TEST(OracleOnlineTest, AlterOnlineTimeoutDoesNotCountTheCopy) {
    tRecordLockServer engine;
    tStoppedAt session(engine, "NEVER");
    tOnlineRun run = RunOnline(NoLog(), &session, nullptr, "WAIT", false, 1100);
    EXPECT_TRUE(run.ok) << run.code;
    EXPECT_NE(Joined(run.status).find("SWAPTABLE"), std::string::npos) << Joined(run.status);

    run = RunOnline(tStandinScript()
                        .Contains("WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096")
                        .Line("  ora execute 1653 ORA-01653: failed")
                        .Append(NoLog()),
                    &session, nullptr, "WAIT", false, 1100);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.code, 1653);
}

// After the last pass from T1_OLD, which no writer reaches: a value written during the run that the
// shortening of CODE would cut (the probes before the copy found none), or a row count the copy does not
// match (rows gone with no trigger logging them, a ZAP), refuses the change; T1 gets its name back.
TEST(OracleOnlineTest, WritesTheLogCannotCarryRefuseTheSwap) {
    for (const char *rule :
         {"SELECT COUNT(*) FROM T1_OLD WHERE LENGTH(RTRIM(CODE)) > 2", "@SELECT COUNT(*) FROM T1_NEW"}) {
        SCOPED_TRACE(rule);
        tStandinScript more;
        if (rule[0] == '@')
            more.On(rule + 1).Columns({"N:#2:22"}).Row({"2"});
        else
            more.Contains(rule).Columns({"N:#2:22"}).Row({"1"});
        tOnlineRun run = RunOnline(more.Append(NoLog()));
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, -19);
        const std::string all = Joined(run.ddl);
        EXPECT_NE(all.find("ALTER TABLE T1_OLD RENAME TO T1\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("ALTER TABLE T1_NEW RENAME TO T1\n"), std::string::npos) << all;
    }
}

// The last pass from T1_OLD fails (a statement of it, or a stop while it meets ORA-08177), and so does the
// rename of T1_OLD back: T1 is not there by its name and T1_OLD holds every row. The answer names T1_OLD and
// asks for the rename, and the clean-up never drops T1_OLD.
TEST(OracleOnlineTest, AnOldTableThatCannotGetItsNameBackIsNamedAndKept) {
    const struct {
        const char *title;
        const char *failure; // the last pass's trim of the log fails with it
        bool stopped;
        int32_t code;
    } cases[] = {
        {"a failed statement", "  ora execute 1653 ORA-01653: failed", false, 1653},
        {"a stop", "  ora execute 8177 ORA-08177: can't serialize access for this transaction", true, -19},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        tRecordLockServer engine;
        tStoppedAt session(engine, c.stopped ? "SWAPTABLE" : "NEVER");
        // The shared and the exclusive pass find the log empty; the last pass finds entries 1 to 5.
        const tOnlineRun run = RunOnline(tStandinScript()
                                             .On("ALTER TABLE T1_OLD RENAME TO T1")
                                             .Line("  ora execute 54 ORA-00054: resource busy")
                                             .Contains("DELETE FROM T1_LOGOP")
                                             .Line(c.failure)
                                             .Contains("SELECT MAX(ID) AS MAXID")
                                             .Times(2)
                                             .Columns({"MAXID:#2:22", "MINID:#2:22"})
                                             .Row({"0", "0"})
                                             .Contains("SELECT MAX(ID) AS MAXID")
                                             .Columns({"MAXID:#2:22", "MINID:#2:22"})
                                             .Row({"5", "1"}),
                                         &session);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, c.code) << run.error;
        for (const char *said :
             {"\"replay the log from the old table\"", "table [T1] is not there by its name",
              "every row of it is in table [T1_OLD]", "Rename [T1_OLD] to [T1]"})
            EXPECT_NE(run.error.find(said), std::string::npos) << said << "\n" << run.error;
        EXPECT_EQ(run.error.find("stopped") != std::string::npos, c.stopped) << run.error;
        const std::string all = Joined(run.ddl);
        EXPECT_NE(all.find("ALTER TABLE T1 RENAME TO T1_OLD\n"), std::string::npos) << all;
        EXPECT_EQ(all.find("DROP TABLE T1_OLD"), std::string::npos) << all;
        EXPECT_EQ(all.find("ALTER TABLE T1_NEW RENAME TO T1"), std::string::npos) << all;
    }
}

// The catalogue's sequence, insert trigger and stamp trigger of T1 (the run's log triggers are not there).
tStandinScript Numbered() {
    tStandinScript rules;
    rules.Contains("FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1")
        .ParamIs(1, "'T1_SEQ'")
        .Columns({"S:#1:128"})
        .Row({"'T1_SEQ'"});
    for (const char *trigger : {"T1_BIR", "T1_STAMP"})
        rules.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
            .ParamIs(1, std::string("'") + trigger + "'")
            .Columns({"S:#1:128"})
            .Row({std::string("'") + trigger + "'"});
    return rules;
}

// The stamp index made on the new T during the swap is not made a second time with the old indexes. The
// stand-in's catalogue holds T1 with its stamp index and refuses a second T1_ST as Oracle does (ORA-00955).
TEST(OracleOnlineTest, AStampedTableGetsItsStampIndexOnce) {
    tStandinScript more;
    more.Line("catalogue ORACLE")
        .Line("declare CREATE TABLE T1 (CODE CHAR(4), VAL NUMBER, DT CHAR(8), D_E_L_E_T_ CHAR(1), R_E_C_N_O_ "
              "NUMBER, S_T_A_M_P_ CHAR(4), CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_))")
        .Line("declare CREATE INDEX T11 ON T1 (CODE)")
        .Line("declare CREATE INDEX T12 ON T1 (VAL)")
        .Line("declare CREATE INDEX T1_ST ON T1 (S_T_A_M_P_)")
        .Line("declare CREATE SEQUENCE T1_SEQ")
        .Line("declare CREATE TRIGGER T1_BIR")
        .Line("declare CREATE TRIGGER T1_STAMP");
    more.Contains("FROM USER_INDEXES I, USER_IND_COLUMNS C")
        .Columns({"I:#1:128", "U:#1:9", "S:#1:30", "C:#1:64", "D:#1:4"})
        .Row({"'T11'", "'NONUNIQUE'", "NULL", "'CODE'", "'ASC'"})
        .Row({"'T12'", "'NONUNIQUE'", "NULL", "'VAL'", "'ASC'"})
        .Row({"'T1_PK'", "'UNIQUE'", "NULL", "'R_E_C_N_O_'", "'ASC'"})
        .Row({"'T1_ST'", "'NONUNIQUE'", "NULL", "'S_T_A_M_P_'", "'ASC'"});
    const tOnlineRun run = RunOnline(more.Append(Numbered()).Append(NoLog()), nullptr, nullptr, "ENV", true);
    EXPECT_TRUE(run.ok) << run.code << "\n" << Joined(run.ddl);
}

// T_NEW takes no name of its own but its key's (T_NEW_PK): a stamped table whose name leaves T_NEW the room
// of that key, though not that of T's stamp trigger, is restructured online.
TEST(OracleOnlineTest, TheNewTableNeedsTheRoomOfItsKeyOnly) {
    const tOnlineRun run = RunOnline(Numbered().Append(NoLog()), nullptr, nullptr, "NAME10", true);
    EXPECT_TRUE(run.ok) << run.code << "\n" << Joined(run.ddl);
    EXPECT_NE(Joined(run.ddl).find("CREATE TABLE T1_NEW("), std::string::npos) << Joined(run.ddl);
}

// An auto-numbered and stamped T1: after the renames the insert trigger (over the sequence that stays), the
// stamp index and the stamp trigger are made on the new T, then T_OLD goes and the indexes come back.
// A failure at a swap statement after the new T is in place keeps T and T_OLD (nothing of the old rows is
// dropped) and answers that failure; T has its triggers, no log trigger is left, and the new structure's
// field metadata is written last, since T has that structure.
TEST(OracleOnlineTest, AnAutoNumberedStampedTableIsSwappedWithItsTriggers) {
    const std::vector<std::string> triggers = {
        "DROP TRIGGER T1_BIR", "CREATE OR REPLACE TRIGGER T1_BIR",     "DROP TRIGGER T1_STAMP",
        "DROP INDEX T1_ST",    "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)", "CREATE OR REPLACE TRIGGER T1_STAMP"};
    tOnlineRun run = RunOnline(Numbered().Append(NoLog()), nullptr, nullptr, "ENV", true);
    ASSERT_TRUE(run.ok) << run.code;
    const std::vector<std::string> swap =
        Concat({std::vector<std::string>(kSwap.begin(), kSwap.begin() + 10), triggers,
                std::vector<std::string>(kSwap.begin() + 10, kSwap.end())});
    ASSERT_GE(run.ddl.size(), swap.size());
    // Each statement of the swap begins with its line (a trigger's body follows on the next lines).
    const std::vector<std::string> tail(run.ddl.end() - static_cast<long>(swap.size()), run.ddl.end());
    for (size_t k = 0; k < swap.size(); ++k)
        EXPECT_EQ(tail[k].rfind(swap[k], 0), 0u) << k << ": " << tail[k] << "\n" << Joined(run.ddl);
    // The copy takes the stamp along.
    EXPECT_NE(Joined(run.ddl).find(",R_E_C_N_O_,D_E_L_E_T_,S_T_A_M_P_) SELECT"), std::string::npos);

    struct tCase {
        const char *failing;
        size_t oldDrops; // tries of DROP TABLE T1_OLD
    } cases[] = {
        {"ALTER INDEX T1_PK RENAME TO T1_OLD_PK", 0},
        {"ALTER TABLE T1 RENAME CONSTRAINT T1_NEW_PK TO T1_PK", 0},
        {"CREATE OR REPLACE TRIGGER T1_STAMP", 0},
        {"ALTER INDEX T1_NI1 RENAME TO T12", 0},
        {"DROP TABLE T1_OLD", 1},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.failing);
        const std::string unregister = "DELETE FROM QOR_FIELD WHERE FIELD_TABLE ='SCOTT.T1'";
        run = RunOnline(tStandinScript()
                            .Contains(c.failing)
                            .Line("  ora execute 54 ORA-00054: resource busy")
                            .On(unregister)
                            // The new structure's rows, whatever its fields.
                            .Contains("INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,")
                            .Append(Numbered())
                            .Append(NoLog()),
                        nullptr, nullptr, "ENV", true);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, 54);
        const std::string all = Joined(run.ddl);
        // T stays the new table: its rename is never taken back, and T_OLD is kept unless it was dropped.
        EXPECT_EQ(all.find("ALTER TABLE T1_OLD RENAME TO T1"), std::string::npos) << all;
        size_t drops = 0;
        for (const std::string &l : run.ddl)
            drops += l == "DROP TABLE T1_OLD";
        EXPECT_EQ(drops, c.oldDrops) << all;
        for (const char *made : {"DROP TRIGGER T1_ILOG", "DROP TRIGGER T1_ULOG", "DROP TRIGGER T1_DLOG",
                                 "CREATE OR REPLACE TRIGGER T1_BIR", "CREATE OR REPLACE TRIGGER T1_STAMP"})
            EXPECT_NE(all.find(made), std::string::npos) << made << "\n" << all;
        // The log and its record stay for the next change of the table to finish the swap; then only the
        // new structure's field metadata is written.
        EXPECT_EQ(std::find(run.ddl.begin(), run.ddl.end(), "DROP TABLE T1_LOGOP"), run.ddl.end()) << all;
        const auto unregistered = std::find(run.ddl.begin(), run.ddl.end(), unregister);
        ASSERT_NE(unregistered, run.ddl.end()) << all;
        for (auto at = unregistered + 1; at != run.ddl.end(); ++at)
            EXPECT_EQ(at->rfind("INSERT INTO QOR_FIELD(", 0), 0u) << *at;
    }
}

} // namespace
} // namespace vandrel
