// Restructuring of a table as the gateway makes it on ORACLE and TIBERO (the record-number key, a client's
// index ending in D_E_L_E_T_, the unique key over R_E_C_D_E_L_ in its own tablespace, the stamp column and
// its index, the insert-date column, the sequence and its triggers, an unsupported column), in place, rebuilt
// and online. The stand-in's catalogue follows the DDL and refuses what Oracle refuses (a second index of one
// name, a drop of a missing one).

#include <gtest/gtest.h>

#include <strings.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"
#include "tests/lib_vandrel/drivers/oracle/alteractions.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/lib_vandrel/drivers/oracle/oracledictionary.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/definitioncopy.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::Fill;
using test::Joined;
using test::kLen;
using test::kType;
using test::tAction;
using test::tStandinScript;

std::string Environments() {
    std::string ini;
    for (const char *dbms : {"ORACLE", "TIBERO"})
        ini += std::string("[") + dbms + "/REBUILD]\nForceAlterTable=0\n[" + dbms +
               "/NULLS]\nForceAlterTable=0\nAcceptNullContent=1\n";
    // ORACLE over the stand-in ODBC driver, with the same script and a log of its own.
    const std::string odbc =
        "OracleODBC=1\nClientLibrary=libodbc.so.2\nConnectionMode=2\nConnectionString=DRIVER=" +
        test::StandinDriverPath() + ";SCRIPT=@DIR@/oci.script;LOG=@DIR@/odbc.log\n";
    return ini + "[ORACLE/ODBC]\n" + odbc + "[ORACLE/ODBCREBUILD]\nForceAlterTable=0\n" + odbc +
           "[ORACLE/ODBCNULLS]\nForceAlterTable=0\nAcceptNullContent=1\n" + odbc;
}

test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(Environments())));

// A DBMS kind and how the driver reaches it: its environments in place, rebuilding and rebuilding with
// AcceptNullContent.
struct tKind {
    const char *dbms;
    const char *inPlace, *rebuild, *nulls;
    bool odbc;
    const char *banner = test::kOracle19Banner; // an Oracle server's v$version banner
    const char *Marker() const { return odbc ? "?" : ":1"; }
    std::string Name() const { return std::string(dbms) + (odbc ? " over ODBC" : ""); }
    test::tStandinLog Log() const {
        return odbc ? test::tStandinLog((g_standin->dir / "odbc.log").string()) : g_standin->Log();
    }
};

const tKind kOracle{"ORACLE", "ENV", "REBUILD", "NULLS", false};
const tKind kKinds[] = {kOracle,
                        {"TIBERO", "ENV", "REBUILD", "NULLS", false},
                        {"ORACLE", "ODBC", "ODBCREBUILD", "ODBCNULLS", true}};

// The DDL of T1 as the gateway creates it; with `unsupported`, T1 also has XB, a column of a type the table
// model cannot carry, and an index on it.
std::vector<std::string> Declared(bool unsupported) {
    std::vector<std::string> out = {
        std::string("CREATE TABLE T1 (CODE CHAR(4), VAL NUMBER, DT CHAR(8), ") +
            (unsupported ? "XB BINARY_FLOAT, " : "") +
            "D_E_L_E_T_ CHAR(1), R_E_C_N_O_ NUMBER, R_E_C_D_E_L_ NUMBER, S_T_A_M_P_ TIMESTAMP, I_N_S_D_T_ "
            "TIMESTAMP, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_))",
        "CREATE INDEX T11 ON T1 (CODE, R_E_C_N_O_, D_E_L_E_T_)",
        "CREATE UNIQUE INDEX T1_UNQ ON T1 (CODE, R_E_C_D_E_L_)",
        "CREATE INDEX T1_ST ON T1 (S_T_A_M_P_)",
        "CREATE SEQUENCE T1_SEQ",
        "CREATE TRIGGER T1_BIR",
        "CREATE TRIGGER T1_STAMP"};
    if (unsupported)
        out.push_back("CREATE INDEX T1_XB ON T1 (XB)");
    return out;
}

// T1 as the gateway creates it, with `highest` as its highest record number; `more` rules come first, so
// that they win over the fixture's; `nullable`: the column (CODE or VAL) the dictionary holds as nullable.
tStandinScript Fixture(const tKind &kind, long long highest, const tStandinScript &more = {},
                       bool unsupported = false, const std::string &nullable = "") {
    const std::string marker = kind.Marker();
    tStandinScript s;
    s.Line(std::string("catalogue ") + kind.dbms);
    for (const std::string &ddl : Declared(unsupported))
        s.Line("declare " + ddl);
    s.Contains("ALTER SESSION ");
    // Tibero tells itself from Oracle by its version rows.
    if (std::string(kind.dbms) == "TIBERO")
        s.Contains("select * from v$version")
            .Columns({"NAME:#1:30", "VALUE:#1:30"})
            .Row({"'PRODUCT_NAME'", "'Tibero'"})
            .Row({"'PRODUCT_MAJOR'", "'7'"});
    else
        s.Contains("select * from v$version")
            .Columns({"BANNER:#1:80"})
            .Row({std::string("'") + kind.banner + "'"});
    s.Contains("from gv$session")
        .Columns({"CODE:#1:64"})
        .Row({"'1,2,1'"});
    s.Append(more);
    // The gateway's empty defaults, as Oracle keeps their texts; the LONG is a long text over ODBC. A column
    // that takes NULLs has none, as the gateway makes it.
    s.On("SELECT C.COLUMN_NAME, C.DATA_DEFAULT FROM USER_TAB_COLUMNS C WHERE C.TABLE_NAME = " + marker +
         " ORDER BY C.COLUMN_ID")
        .Columns({"NAME:#1:128", kind.odbc ? "D:=-1:0" : "D:#8:0"});
    if (nullable != "CODE")
        s.Row({"'CODE'", "'''    '' '"});
    if (nullable != "VAL")
        s.Row({"'VAL'", "'0.0 '"});
    s.Row({"'DT'", "'''        '' '"})
        .Row({"'D_E_L_E_T_'", "''' '' '"})
        .Row({"'R_E_C_N_O_'", "'0.0 '"})
        .Row({"'R_E_C_D_E_L_'", "'0.0 '"})
        .Row({"'S_T_A_M_P_'", "'SYS_EXTRACT_UTC(SYSTIMESTAMP) '"})
        .Row({"'I_N_S_D_T_'", "'SYS_EXTRACT_UTC(SYSTIMESTAMP) '"});
    s.On(test::OracleColumnTraitsQuery(marker)).Columns(test::kOracleColumnTraitsColumns);
    s.Contains("FROM USER_TAB_COLUMNS")
        .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
        .Row({"'CODE'", "'CHAR'", "4", "4", nullable == "CODE" ? "'Y'" : "'N'"})
        .Row({"'VAL'", "'NUMBER'", "22", "0", nullable == "VAL" ? "'Y'" : "'N'"})
        .Row({"'DT'", "'CHAR'", "8", "8", "'N'"});
    if (unsupported)
        s.Row({"'XB'", "'BINARY_FLOAT'", "4", "0", "'Y'"});
    s.Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
        .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"})
        .Row({"'R_E_C_D_E_L_'", "'NUMBER'", "22", "0", "'N'"})
        .Row({"'S_T_A_M_P_'", "'TIMESTAMP(6)'", "11", "0", "'Y'"})
        .Row({"'I_N_S_D_T_'", "'TIMESTAMP(6)'", "11", "0", "'Y'"})
        .Contains("FROM USER_INDEXES I, USER_IND_COLUMNS C")
        .Columns({"I:#1:128", "U:#1:9", "S:#1:30", "C:#1:64", "D:#1:4"})
        .Row({"'T11'", "'NONUNIQUE'", "'USERS'", "'CODE'", "'ASC'"})
        .Row({"'T11'", "'NONUNIQUE'", "'USERS'", "'R_E_C_N_O_'", "'ASC'"})
        .Row({"'T11'", "'NONUNIQUE'", "'USERS'", "'D_E_L_E_T_'", "'ASC'"})
        .Row({"'T1_PK'", "'UNIQUE'", "'USERS'", "'R_E_C_N_O_'", "'ASC'"})
        .Row({"'T1_ST'", "'NONUNIQUE'", "'USERS'", "'S_T_A_M_P_'", "'ASC'"})
        .Row({"'T1_UNQ'", "'UNIQUE'", "'IDXTS'", "'CODE'", "'ASC'"})
        .Row({"'T1_UNQ'", "'UNIQUE'", "'IDXTS'", "'R_E_C_D_E_L_'", "'ASC'"});
    if (unsupported)
        s.Row({"'T1_XB'", "'NONUNIQUE'", "'USERS'", "'XB'", "'ASC'"});
    s.Contains("FROM USER_IND_COLUMNS")
        .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
        .Row({"'T11'", "'CODE'", "1"})
        .Row({"'T11'", "'R_E_C_N_O_'", "2"})
        .Row({"'T11'", "'D_E_L_E_T_'", "3"})
        .Row({"'T1_PK'", "'R_E_C_N_O_'", "1"})
        .Row({"'T1_ST'", "'S_T_A_M_P_'", "1"})
        .Row({"'T1_UNQ'", "'CODE'", "1"})
        .Row({"'T1_UNQ'", "'R_E_C_D_E_L_'", "2"});
    if (unsupported)
        s.Row({"'T1_XB'", "'XB'", "1"});
    s.Contains("SELECT MAX(R_E_C_N_O_) FROM T1")
        .Columns({"M:#2:22"})
        .Row({std::to_string(highest)})
        .Contains("select max(R_E_C_N_O_) from T1_BKP")
        .Columns({"M:#2:22"})
        .Row({std::to_string(highest)});
    test::RowRules(s, "T1", 3);
    // The dictionary: the sequence and the two triggers of T1 are there, nothing of a run before.
    s.Contains("FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = " + marker)
        .ParamIs(1, "'T1_SEQ'")
        .Columns({"S:#1:128"})
        .Row({"'T1_SEQ'"});
    // Through OCI the catalogue answers for the triggers and tables, a restructuring's guard and backup
    // among them.
    if (kind.odbc) {
        for (const char *trigger : {"T1_BIR", "T1_STAMP"})
            s.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = " + marker)
                .ParamIs(1, std::string("'") + trigger + "'")
                .Columns({"S:#1:128"})
                .Row({std::string("'") + trigger + "'"});
        s.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = " + marker)
            .Columns({"S:#1:128"})
            .Contains("FROM USER_TABLES  WHERE TABLE_NAME =")
            .Columns({"S:#1:128"});
    }
    // Statements on rows and renames the catalogue does not follow.
    for (const char *fragment : {"UPDATE ", "INSERT INTO ", "DELETE FROM ", " RENAME COLUMN ", " MODIFY ",
                                 "ALTER INDEX ", " RENAME CONSTRAINT ", "SET TRANSACTION "})
        s.Contains(fragment);
    s.Contains("SELECT MAX(ID) AS MAXID").Columns({"MAXID:#2:22", "MINID:#2:22"}).Row({"0", "0"});
    s.Contains("SELECT RECNO FROM").Columns({"RECNO:#2:22"});
    return s;
}

// The statements since the mark (dictionary look-ups left out) and the catalogue's refusals.
struct tRun {
    bool ok = false;
    int32_t code = 0;
    std::string error;
    std::vector<std::string> ddl;
    std::vector<std::string> refused;
};

tRun Collect(const tKind &kind, size_t mark, bool ok, tOracleConnection &conn) {
    tRun run;
    run.ok = ok;
    run.code = conn.GetLastErrorCode();
    run.error = conn.GetLastErrorText();
    for (const std::string &line : kind.Log().Lines(mark)) {
        const size_t text = line.rfind("EXECUTE ", 0) == 0 ? 8 : line.rfind("EXEC ", 0) == 0 ? 5 : 0;
        if (text > 0 && strncasecmp(line.c_str() + text, "SELECT", 6) != 0)
            run.ddl.push_back(line.substr(text));
        if (line.rfind("CATALOGUE REFUSED", 0) == 0 || line.find("no rule answers") != std::string::npos)
            run.refused.push_back(line);
    }
    return run;
}

// The position of the first statement that begins with `text`, or -1.
long Find(const std::vector<std::string> &ddl, const std::string &text) {
    for (size_t k = 0; k < ddl.size(); ++k)
        if (ddl[k].rfind(text, 0) == 0)
            return static_cast<long>(k);
    return -1;
}

size_t Count(const std::vector<std::string> &ddl, const std::string &text) {
    size_t n = 0;
    for (const std::string &l : ddl)
        n += l.rfind(text, 0) == 0;
    return n;
}

enum class tMode { InPlace, Rebuild, Online };

// One restructuring of T1 in a mode: in place (AlterTable on ENV), rebuilt (AlterTable on an alias with
// ForceAlterTable off), online (AlterStructOnline, the new definition T1's own with the actions applied;
// online, neither definition names the control column `unnamed` when it is given).
tRun Restructure(const tKind &kind, tMode mode, const std::vector<tAction> &changes, bool nulls = false,
                 const char *unnamed = nullptr) {
    const char *env = nulls ? kind.nulls : mode == tMode::Rebuild ? kind.rebuild : kind.inPlace;
    tOracleConnection conn(kind.dbms, env, "scott", "tiger");
    conn.SetUp();
    EXPECT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    tTableDefinition def("T1", env);
    tActionFieldList actions;
    size_t mark = kind.Log().Mark();
    if (mode != tMode::Online) {
        Fill(actions, changes);
        return Collect(kind, mark, conn.AlterTable(&def, actions), conn);
    }
    // As the request handler gives them: an action for each of the client's fields, the new definition
    // with the control columns after them.
    EXPECT_TRUE(conn.DescribeTable(&def));
    tTableDefinition fresh("T1", env);
    std::vector<tAction> all;
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField *f = def.GetField(i);
        if (!f->Registered || f->Name == "D_E_L_E_T_")
            continue;
        tAction a{f->Name.c_str(), f->Type, f->Type, f->Length, f->Length, 0};
        for (const tAction &c : changes)
            if (f->Name == c.name)
                a = c;
        all.push_back(a);
        fresh.AddField(a.name, a.type, a.length, f->Decimals, true, true);
    }
    Fill(actions, all);
    fresh.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    fresh.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    for (const char *control : {"R_E_C_D_E_L_", "S_T_A_M_P_", "I_N_S_D_T_"})
        if (unnamed == nullptr || std::strcmp(control, unnamed) != 0)
            fresh.AddField(control, control[0] == 'R' ? 'R' : 'J', control[0] == 'R' ? 4 : 8, 0, false, true);
    const std::unique_ptr<tTableDefinition> old = unnamed ? test::WithoutColumn(def, unnamed) : nullptr;
    mark = kind.Log().Mark();
    return Collect(kind, mark, conn.AlterStructOnline(old ? old.get() : &def, actions, &fresh, nullptr),
                   conn);
}

// Every index made again has its whole key list with D_E_L_E_T_ and R_E_C_N_O_, the unique key stays
// unique in its own tablespace, and nothing the catalogue refuses is sent, in every mode.
TEST(OracleRestructure, EveryIndexComesBackWithItsKeysUniquenessAndTablespace) {
    const std::string client = "CREATE INDEX T11 ON T1 (CODE,R_E_C_N_O_,D_E_L_E_T_) TABLESPACE USERS";
    const std::string unique = "CREATE UNIQUE INDEX T1_UNQ ON T1 (CODE,R_E_C_D_E_L_) TABLESPACE IDXTS";
    for (const tKind &kind : kKinds)
        for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
            SCOPED_TRACE(kind.Name() + " mode " + std::to_string(static_cast<int>(mode)));
            ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3)));
            const tRun run = Restructure(kind, mode, {{"CODE", 'C', 'C', 2, 4, kLen}});
            EXPECT_TRUE(run.ok) << run.code << " " << run.error << "\n" << Joined(run.ddl);
            EXPECT_EQ(Joined(run.refused), "");
            if (mode != tMode::Online) {
                EXPECT_EQ(Count(run.ddl, client), 1u) << Joined(run.ddl);
                EXPECT_EQ(Count(run.ddl, unique), 1u) << Joined(run.ddl);
            } else {
                // Online, the indexes are made on the new table before the swap, under names of their own
                // that they give up for their own at the swap.
                for (const auto &[made, name] :
                     {std::pair<std::string, std::string>{"CREATE INDEX T1_NI0 ON T1_NEW (CODE,R_E_C_N_O_,"
                                                          "D_E_L_E_T_) TABLESPACE USERS",
                                                          "ALTER INDEX T1_NI0 RENAME TO T11"},
                      {"CREATE UNIQUE INDEX T1_NI1 ON T1_NEW (CODE,R_E_C_D_E_L_) TABLESPACE IDXTS",
                       "ALTER INDEX T1_NI1 RENAME TO T1_UNQ"}}) {
                    EXPECT_EQ(Count(run.ddl, made), 1u) << Joined(run.ddl);
                    EXPECT_LT(Find(run.ddl, made), Find(run.ddl, "ALTER TABLE T1 RENAME TO T1_OLD"));
                    EXPECT_EQ(Count(run.ddl, name), 1u) << Joined(run.ddl);
                }
            }
            // The stamp index is made once, by the online swap only; the others never touch it.
            EXPECT_EQ(Count(run.ddl, "CREATE INDEX T1_ST"), mode == tMode::Online ? 1u : 0u)
                << Joined(run.ddl);
        }
}

// A change that would lose or alter values is refused with -19 before any DDL, in every mode alike: a
// number with more decimals than its field's (NUMBER has no scale: a fraction in a field without decimals
// too) or more digits than its new text, a text cut by a shorter column (an 'A' text's too).
TEST(OracleRestructure, ALossyChangeIsRefusedBeforeAnyDdl) {
    struct tCase {
        const char *title;
        tAction change;
        std::string probe;
    } cases[] = {
        {"decimals rounded by N to C", {"VAL", 'C', 'N', 10, 15, kType, 2}, "VAL <> ROUND(VAL,2)"},
        {"a fraction in a field without decimals", {"VAL", 'C', 'N', 10, 15, kType}, "VAL <> FLOOR(VAL)"},
        {"digits past the new text", {"VAL", 'C', 'N', 3, 15, kType | kLen}, "VAL >= 1000 OR VAL <= -100"},
        {"digits and decimals past the new text",
         {"VAL", 'C', 'N', 6, 15, kType | kLen, 2},
         "VAL >= 1E3 OR VAL <= -1E2"},
        {"a text cut by a shortening", {"CODE", 'C', 'C', 2, 4, kLen}, "LENGTH(RTRIM(CODE)) > 2"},
        {"an 'A' text cut by a shortening",
         {"CODE", 'C', 'A', 2, 4, kType | kLen},
         "LENGTH(RTRIM(CODE)) > 2"},
        {"a value of another type", {"CODE", 'N', 'C', 15, 4, kType}, "LENGTH(RTRIM(CODE)) > 0"},
        // A date's text takes 8 characters: a shorter one cuts every value, no probe needed.
        {"a date cut by its text", {"DT", 'C', 'D', 6, 8, kType}, "no probe"},
    };
    for (const tCase &c : cases)
        for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
            SCOPED_TRACE(std::string(c.title) + " mode " + std::to_string(static_cast<int>(mode)));
            ASSERT_TRUE(g_standin->Rules(
                Fixture(kOracle, 3, tStandinScript().Contains(c.probe).Columns({"N:#2:22"}).Row({"2"}))));
            const tRun run = Restructure(kOracle, mode, {c.change});
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.code, -19) << run.error;
            EXPECT_EQ(Joined(run.ddl), "");
        }
}

// An 'A' text changed to 'C' ('A' is stored as 'C') keeps its values in every mode: each statement that
// writes CODE reads it from its old values (in place the temporary column, rebuilt its backup, online the
// table).
TEST(OracleRestructure, AnATextChangedToCKeepsItsValues) {
    for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3)));
        const tRun run = Restructure(kOracle, mode, {{"CODE", 'C', 'A', 4, 4, kType}});
        EXPECT_TRUE(run.ok) << run.code << " " << run.error << "\n" << Joined(run.ddl);
        const char *copy = mode == tMode::InPlace ? "UPDATE T1 SET CODE =  substr(TMPC0,1,4)"
                           : mode == tMode::Rebuild
                               ? "UPDATE T1 SET CODE = ( SELECT substr(CODE,1,4) FROM T1_BKP"
                               : "INSERT INTO T1_NEW";
        EXPECT_GE(Count(run.ddl, copy), 1u) << Joined(run.ddl);
        if (mode == tMode::Online) {
            EXPECT_NE(run.ddl[static_cast<size_t>(Find(run.ddl, copy))].find("SUBSTR(CODE,1,4)"),
                      std::string::npos)
                << Joined(run.ddl);
        }
    }
}

// A highest record number that cannot be read refuses the change before any DDL, in every mode.
TEST(OracleRestructure, AnUnreadHighestNumberIsRefusedBeforeAnyDdl) {
    for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_TRUE(
            g_standin->Rules(Fixture(kOracle, 3,
                                     tStandinScript()
                                         .Contains("SELECT MAX(R_E_C_N_O_) FROM T1")
                                         .Line("  ora execute 1013 ORA-01013: user requested cancel"))));
        const tRun run = Restructure(kOracle, mode, {{"CODE", 'C', 'C', 6, 4, kLen}});
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, -19) << run.error;
        EXPECT_EQ(Joined(run.ddl), "");
    }
}

// Rules that answer the first statement holding each fragment with ORA-00054.
tStandinScript Busy(const std::vector<std::string> &fails) {
    tStandinScript rules;
    for (const std::string &statement : fails)
        rules.Contains(statement).Times(1).Line("  ora execute 54 ORA-00054: resource busy");
    return rules;
}

// A column made again keeps the NULL rule the table had for it, whatever the session's AcceptNullContent
// says: a nullable one nullable, so the NULLs the backup holds come back, a NOT NULL one NOT NULL with its
// default. So does the rebuild's undo, which adds the old column back (when the index made again fails), and
// the online copy's new table.
TEST(OracleRestructure, AColumnMadeAgainKeepsItsNullRule) {
    // The column's definition in the first statement that begins with `text`, up to the next column.
    auto column = [](const tRun &run, const std::string &text, const std::string &name) -> std::string {
        const long at = Find(run.ddl, text);
        if (at < 0)
            return "missing: " + text + "\n" + Joined(run.ddl);
        const std::string &sql = run.ddl[at];
        const size_t from = sql.find(name + " ");
        if (from == std::string::npos)
            return "no " + name + " in " + sql;
        size_t end = from;
        for (int depth = 0; end < sql.size(); ++end) {
            if ((sql[end] == ',' || sql[end] == ')') && depth == 0)
                break;
            depth += sql[end] == '(' ? 1 : sql[end] == ')' ? -1 : 0;
        }
        return sql.substr(from, end - from);
    };
    struct tCase {
        const char *title;
        tMode mode;
        std::vector<std::string> fails;
        std::string statement, name; // where the column is made again, and its name there
    } cases[] = {
        {"rebuilt", tMode::Rebuild, {}, "ALTER TABLE T1 ADD (CODE CHAR(6)", "CODE"},
        {"the rebuild's undo", tMode::Rebuild, {"CREATE INDEX T11 "}, "ALTER TABLE T1 ADD ( CODE CHAR(4)", "CODE"},
        {"online", tMode::Online, {}, "CREATE TABLE T1_NEW(", "CODE"},
        {"online, an unchanged column", tMode::Online, {}, "CREATE TABLE T1_NEW(", "VAL"},
    };
    for (const tCase &c : cases)
        for (const bool nullable : {true, false})
            for (const bool nulls : {true, false}) {
                SCOPED_TRACE(std::string(c.title) + (nullable ? ", nullable" : ", not null") +
                             (nulls ? " under AcceptNullContent" : ""));
                ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, Busy(c.fails), false, nullable ? c.name : "")));
                const tRun run = Restructure(kOracle, c.mode, {{"CODE", 'C', 'C', 6, 4, kLen}}, nulls);
                EXPECT_EQ(run.ok, c.fails.empty()) << run.error << "\n" << Joined(run.ddl);
                const std::string made = column(run, c.statement, c.name);
                EXPECT_EQ(made.find("NOT NULL") == std::string::npos, nullable) << made;
                EXPECT_EQ(made.find("DEFAULT") == std::string::npos, nullable) << made;
            }
}

// Rows numbered 0 or below keep their values when no number is above 0: the copy runs unless the table
// holds no row at all.
TEST(OracleRestructure, RowsNumberedZeroKeepTheirValues) {
    const std::string copy = "UPDATE T1 SET CODE =  substr(TMPC0,1,2) WHERE R_E_C_N_O_ <= 0";
    for (int rows : {1, 0}) {
        SCOPED_TRACE(rows);
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 0,
                                             tStandinScript()
                                                 .On("SELECT COUNT(*) FROM T1")
                                                 .Columns({"N:#2:22"})
                                                 .Row({std::to_string(rows)}))));
        const tRun run = Restructure(kOracle, tMode::InPlace, {{"CODE", 'C', 'C', 2, 4, kLen}});
        EXPECT_TRUE(run.ok) << run.error;
        EXPECT_EQ(Count(run.ddl, copy), rows == 1 ? 1u : 0u) << Joined(run.ddl);
        EXPECT_GE(Find(run.ddl, "ALTER TABLE T1 DROP COLUMN TMPC0"), 0) << Joined(run.ddl);
    }
}

// A step that fails midway is answered with its own code and a text that names the step and says whether
// its undo completed (the table as it was, or not), in every mode; the undo of fields added alone drops
// them with their field metadata rows.
TEST(OracleRestructure, AFailedStepIsNamedWithTheOutcomeOfItsUndo) {
    const struct {
        const char *title;
        tMode mode;
        std::vector<std::string> fails; // the statements answered with ORA-00054, the first one of each
        const char *step, *outcome;
        bool swapped = false; // the failure came after the new table took the name
    } cases[] = {
        {"in place, the last drop",
         tMode::InPlace,
         {"DROP COLUMN TMPC0"},
         "\"drop the work and dropped columns\"",
         "taken back and the table is as it was"},
        {"in place, the last drop and the undo's rename",
         tMode::InPlace,
         {"DROP COLUMN TMPC0", "RENAME COLUMN TMPC0 TO CODE"},
         "\"drop the work and dropped columns\"",
         "taking it back failed too"},
        {"rebuilt, the new column",
         tMode::Rebuild,
         {"ADD (CODE CHAR(2)"},
         "\"add the columns\"",
         "the table is kept as it was"},
        {"online, the copy's rename",
         tMode::Online,
         {"ALTER TABLE T1_NEW RENAME TO T1"},
         "\"give the copy the table's name\"",
         "the table is kept as it was"},
        {"online, the copy's rename and the old table's rename back",
         tMode::Online,
         {"ALTER TABLE T1_NEW RENAME TO T1", "ALTER TABLE T1_OLD RENAME TO T1"},
         "\"give the copy the table's name\"",
         "every row of it is in table [T1_OLD]"},
        // After the swap the new T1 stays: its field metadata is written all the same.
        {"online, the key's names after the swap",
         tMode::Online,
         {"ALTER INDEX T1_PK RENAME TO T1_OLD_PK"},
         "\"give the key its names\"",
         "has its new structure",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, Busy(c.fails))));
        const size_t mark = kOracle.Log().Mark();
        const tRun run = Restructure(kOracle, c.mode, {{"CODE", 'C', 'C', 2, 4, kLen}});
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, 54) << run.error;
        EXPECT_NE(run.error.find(c.step), std::string::npos) << run.error;
        EXPECT_NE(run.error.find(c.outcome), std::string::npos) << run.error;
        EXPECT_NE(run.error.find("ORA-00054"), std::string::npos) << run.error;
        if (c.swapped) {
            EXPECT_NE(run.error.find("kept in table [T1_OLD]"), std::string::npos) << run.error;
            const long renamed = Find(run.ddl, "ALTER TABLE T1_NEW RENAME TO T1");
            EXPECT_GE(renamed, 0) << Joined(run.ddl);
            EXPECT_GT(Find(run.ddl, "DELETE FROM QOR_FIELD WHERE FIELD_TABLE ='SCOTT.T1'"), renamed)
                << Joined(run.ddl);
            EXPECT_LT(Find(run.ddl, "DROP TABLE T1_OLD"), 0) << Joined(run.ddl);
        }
        // The table as it was where the undo completed (the rebuild's adds a column back last, as Oracle
        // would).
        if (c.fails.size() > 1 || c.mode != tMode::InPlace)
            continue;
        test::tCatalogueReplay after("ORACLE", Declared(false));
        after.Replay(kOracle.Log(), mark, c.fails);
        EXPECT_EQ(after.Table("T1"), test::tCatalogueReplay("ORACLE", Declared(false)).Table("T1"))
            << Joined(run.ddl);
    }

    // A field added alone whose later step fails: the column goes again, and its field metadata row only
    // once the column is gone; the other fields' rows are never deleted.
    const struct {
        const char *title;
        std::vector<std::string> fails;
        const char *step, *outcome;
        bool written, dropped; // the row of NEWN was written; the undo dropped the column
    } added[] = {
        {"the defaults", {" MODIFY "}, "\"add the defaults\"", "taken back", true, true},
        {"the field metadata row", {"INSERT INTO QOR_FIELD"}, "\"register the fields\"", "taken back", false,
         true},
        {"the defaults and the undo's drop",
         {" MODIFY ", "ALTER TABLE T1 DROP"},
         "\"add the defaults\"",
         "may keep the columns added",
         true,
         false},
    };
    for (const auto &c : added) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, Busy(c.fails))));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        tTableDefinition def("T1", "ENV");
        ASSERT_TRUE(conn.DescribeTable(&def)) << conn.GetLastErrorText();
        tTableDefinition fresh("T1", "ENV");
        for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
            const tField *f = def.GetField(i);
            fresh.AddField(f->Name.c_str(), f->Type, f->Length, f->Decimals, f->Registered, true);
        }
        fresh.AddField("NEWN", 'N', 5, 0, true, true);
        tActionFieldList actions;
        test::Fill(actions, {{"NEWN", 'N', 'N', 5, 5, test::kAdd}});
        const size_t mark = kOracle.Log().Mark();
        const tRun run = Collect(kOracle, mark, conn.AlterTableAddFields(&def, actions, &fresh, nullptr), conn);
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, 54) << run.error;
        EXPECT_NE(run.error.find(c.step), std::string::npos) << run.error;
        EXPECT_NE(run.error.find(c.outcome), std::string::npos) << run.error;
        size_t inserts = 0;
        for (const std::string &sql : run.ddl) {
            EXPECT_NE(sql, "DELETE FROM QOR_FIELD WHERE FIELD_TABLE ='SCOTT.T1'") << Joined(run.ddl);
            if (sql.rfind("INSERT INTO QOR_FIELD", 0) == 0) {
                ++inserts;
                EXPECT_NE(sql.find("'NEWN'"), std::string::npos) << sql;
            }
        }
        EXPECT_EQ(inserts, 1u) << Joined(run.ddl);
        // The registration deletes a row left of NEWN before its insert; the undo deletes the row written
        // only after the column is gone.
        std::vector<long> deletes;
        for (size_t i = 0; i < run.ddl.size(); ++i)
            if (run.ddl[i] == "DELETE FROM QOR_FIELD WHERE FIELD_TABLE ='SCOTT.T1' AND FIELD_NAME ='NEWN'")
                deletes.push_back(static_cast<long>(i));
        ASSERT_FALSE(deletes.empty()) << Joined(run.ddl);
        EXPECT_LT(deletes.front(), Find(run.ddl, "INSERT INTO QOR_FIELD")) << Joined(run.ddl);
        const long unregistered = deletes.size() > 1 ? deletes.back() : -1;
        const long dropped = Find(run.ddl, "ALTER TABLE T1 DROP");
        EXPECT_GE(dropped, 0) << Joined(run.ddl);
        if (c.written && c.dropped)
            EXPECT_GT(unregistered, dropped) << Joined(run.ddl);
        else
            EXPECT_LT(unregistered, 0) << Joined(run.ddl);
        if (!c.dropped)
            continue;
        test::tCatalogueReplay after("ORACLE", Declared(false));
        after.Replay(kOracle.Log(), mark, c.fails);
        EXPECT_EQ(after.Table("T1"), test::tCatalogueReplay("ORACLE", Declared(false)).Table("T1"))
            << Joined(run.ddl);
    }
}

// The columns' defaults as the dictionary gives them (OCI): the gateway's, but CODE's and VAL's, which are
// DATA_DEFAULT's texts as given.
tStandinScript DefaultsOf(const std::string &code, const std::string &val) {
    tStandinScript s;
    s.On(test::kOracleDefaults)
        .Columns({"NAME:#1:128", "D:#8:0"})
        .Row({"'CODE'", code})
        .Row({"'VAL'", val})
        .Row({"'DT'", "'''        '' '"})
        .Row({"'D_E_L_E_T_'", "''' '' '"})
        .Row({"'R_E_C_N_O_'", "'0.0 '"})
        .Row({"'R_E_C_D_E_L_'", "'0.0 '"})
        .Row({"'S_T_A_M_P_'", "'SYS_EXTRACT_UTC(SYSTIMESTAMP) '"})
        .Row({"'I_N_S_D_T_'", "'SYS_EXTRACT_UTC(SYSTIMESTAMP) '"});
    return s;
}

// The rebuild's undo adds a column it dropped back as it was, with its own default: a retyped one too,
// whose new type would take the empty value (ON NULL kept on Oracle; Tibero has a plain default).
TEST(OracleRestructure, TheRebuildsUndoGivesARetypedColumnItsOwnDefaultBack) {
    for (const tKind &kind : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(kind.Name());
        const bool onNull = std::string(kind.dbms) == "ORACLE";
        const std::string declared =
            onNull ? "VAL NUMBER DEFAULT ON NULL 5 NOT NULL" : "VAL NUMBER DEFAULT 5 NOT NULL";
        std::vector<std::string> was = Declared(false);
        const size_t at = was[0].find("VAL NUMBER");
        ASSERT_NE(at, std::string::npos);
        was[0].replace(at, std::strlen("VAL NUMBER"), declared);
        tStandinScript more = Busy({"ALTER TABLE T1 ADD (VAL "});
        more.Append(DefaultsOf("'''    '' '", "'5 '"));
        if (onNull)
            more.On(test::kOracleColumnTraits)
                .Columns(test::kOracleColumnTraitsColumns)
                .Row({"'VAL'", "'YES'", "'NO'", "'NO'"});
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, more)));
        const size_t mark = kind.Log().Mark();
        const tRun run = Restructure(kind, tMode::Rebuild, {{"VAL", 'D', 'N', 8, 15, kType}});
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, 54) << run.error;
        EXPECT_NE(run.error.find("the table is kept as it was"), std::string::npos) << run.error;
        test::tCatalogueReplay before("ORACLE", was), after("ORACLE", was);
        after.Replay(kind.Log(), mark, {"ALTER TABLE T1 ADD (VAL "});
        auto val = [](const test::tCatalogueReplay &replay) {
            const auto *table = replay.Catalogue().FindTable("T1");
            if (table != nullptr)
                for (const auto &[column, written] : table->columns)
                    if (column == "VAL")
                        return written;
            return std::string("no VAL");
        };
        EXPECT_EQ(val(after), val(before)) << Joined(run.ddl);
        EXPECT_NE(val(before).find(onNull ? "DEFAULT ON NULL 5" : "DEFAULT 5"), std::string::npos)
            << val(before);
    }
}

// Oracle 23's DEFAULT ON NULL FOR INSERT AND UPDATE stays so in every mode: CODE, shortened, is made again
// with it (in place through a work column, rebuilt, online). Made again as a plain ON NULL column, an
// UPDATE that sets it to NULL would fail (ORA-01407) where it took the default before.
TEST(OracleRestructure, Oracle23KeepsOnNullForInsertAndUpdate) {
    const tKind kind{"ORACLE", "ENV", "REBUILD", "NULLS", false, test::kOracle23Banner};
    const std::string declared = "DEFAULT ON NULL FOR INSERT AND UPDATE 'AB'";
    std::vector<std::string> was = Declared(false);
    const size_t at = was[0].find("CODE CHAR(4)");
    ASSERT_NE(at, std::string::npos);
    was[0].replace(at, std::strlen("CODE CHAR(4)"), "CODE CHAR(4) " + declared + " NOT NULL");
    for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        tStandinScript more = DefaultsOf("'''AB'' '", "'0.0 '");
        more.On(test::kOracleColumnTraits23)
            .ParamIs(1, "'T1'")
            .Columns(test::kOracleColumnTraits23Columns)
            .Row({"'CODE'", "'YES'", "'NO'", "'NO'", "'YES'"});
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, more)));
        const size_t mark = kind.Log().Mark();
        const tRun run = Restructure(kind, mode, {{"CODE", 'C', 'C', 2, 4, kLen}});
        EXPECT_TRUE(run.ok) << run.code << " " << run.error << "\n" << Joined(run.ddl);
        EXPECT_EQ(Joined(run.refused), "");
        EXPECT_NE(Joined(run.ddl).find("CODE CHAR(2) " + declared), std::string::npos) << Joined(run.ddl);
        test::tCatalogueReplay after("ORACLE", was);
        after.Replay(kind.Log(), mark);
        const auto *table = after.Catalogue().FindTable("T1");
        ASSERT_NE(table, nullptr) << Joined(run.ddl);
        std::string code = "no CODE";
        for (const auto &[column, written] : table->columns)
            if (column == "CODE")
                code = written;
        EXPECT_NE(code.find(declared), std::string::npos) << code << "\n" << Joined(run.ddl);
    }
}

// Online: the copy carries every control column, the replay refreshes them, a pass from T_OLD after the
// rename takes a write committed after the last pass, and the stamp index is made once; the next run on the
// table it leaves is accepted too.
TEST(OracleRestructure, OnlineCarriesControlColumnsAndTheLastWrites) {
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.Name());
        // The shared and the exclusive pass find the log empty; the pass after the rename finds an update of
        // record 9 (committed in between).
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3,
                                             tStandinScript()
                                                 .Contains("SELECT MAX(ID) AS MAXID")
                                                 .Times(2)
                                                 .Columns({"MAXID:#2:22", "MINID:#2:22"})
                                                 .Row({"0", "0"})
                                                 .Contains("SELECT MAX(ID) AS MAXID")
                                                 .Times(1)
                                                 .Columns({"MAXID:#2:22", "MINID:#2:22"})
                                                 .Row({"4", "4"})
                                                 .Contains("SELECT DISTINCT RECNO FROM T1_LOGOP")
                                                 .Times(1)
                                                 .Columns({"RECNO:#2:22"})
                                                 .Row({"9"}))));
        tRun run = Restructure(kind, tMode::Online, {{"CODE", 'C', 'C', 2, 4, kLen}});
        ASSERT_TRUE(run.ok) << run.code << " " << run.error << "\n" << Joined(run.ddl);
        EXPECT_EQ(Joined(run.refused), "");
        const std::string control = "R_E_C_N_O_,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_,I_N_S_D_T_";
        EXPECT_GE(Find(run.ddl, "INSERT INTO T1_NEW(CODE,VAL,DT," + control + ") SELECT "), 0)
            << Joined(run.ddl);
        const long renamed = Find(run.ddl, "ALTER TABLE T1 RENAME TO T1_OLD");
        const long swapped = Find(run.ddl, "ALTER TABLE T1_NEW RENAME TO T1");
        const long refreshed = Find(
            run.ddl, "UPDATE T1_NEW D SET ( CODE,VAL,DT,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_,I_N_S_D_T_ ) = ( "
                     "SELECT substr(O.CODE,1,2),O.VAL,O.DT,O.D_E_L_E_T_,O.R_E_C_D_E_L_,O.S_T_A_M_P_,"
                     "O.I_N_S_D_T_  FROM T1_OLD O  WHERE  O.R_E_C_N_O_  = 9)");
        EXPECT_GT(refreshed, renamed) << Joined(run.ddl);
        EXPECT_LT(refreshed, swapped) << Joined(run.ddl);
        EXPECT_EQ(Count(run.ddl, "CREATE INDEX T1_ST"), 1u) << Joined(run.ddl);

        // The script stays, so the catalogue holds what the run left: a second run is accepted as well.
        run = Restructure(kind, tMode::Online, {{"CODE", 'C', 'C', 2, 2, 0}});
        EXPECT_TRUE(run.ok) << run.code << " " << run.error << "\n" << Joined(run.ddl);
        EXPECT_EQ(Joined(run.refused), "");
    }
}

// Online from definitions that do not name a control column of T1 (neither the table's nor the new one's):
// the new table has it all the same, with its values, and T1 afterwards is the table it was, that column made
// last. Without S_T_A_M_P_ named, the new T1 still gets its stamp trigger and index at the swap.
TEST(OracleRestructure, OnlineKeepsAControlColumnTheDefinitionsDoNotName) {
    const struct {
        const char *unnamed;
        const char *columns;
    } cases[] = {{"R_E_C_D_E_L_", "T1(CODE,VAL,DT,D_E_L_E_T_,R_E_C_N_O_,S_T_A_M_P_,I_N_S_D_T_,R_E_C_D_E_L_)"},
                 {"S_T_A_M_P_", "T1(CODE,VAL,DT,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,I_N_S_D_T_,S_T_A_M_P_)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.unnamed);
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3)));
        const size_t mark = kOracle.Log().Mark();
        const tRun run = Restructure(kOracle, tMode::Online, {{"CODE", 'C', 'C', 4, 4, 0}}, false, c.unnamed);
        ASSERT_TRUE(run.ok) << run.code << " " << run.error << "\n" << Joined(run.ddl);
        EXPECT_EQ(Joined(run.refused), "");
        EXPECT_GE(Find(run.ddl,
                       "INSERT INTO T1_NEW(CODE,VAL,DT,R_E_C_N_O_,D_E_L_E_T_,R_E_C_D_E_L_,S_T_A_M_P_,"
                       "I_N_S_D_T_) SELECT "),
                  0)
            << Joined(run.ddl);
        const long swapped = Find(run.ddl, "ALTER TABLE T1_NEW RENAME TO T1");
        ASSERT_GE(swapped, 0) << Joined(run.ddl);
        EXPECT_GT(Find(run.ddl, "CREATE OR REPLACE TRIGGER T1_STAMP"), swapped) << Joined(run.ddl);
        EXPECT_GT(Find(run.ddl, "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)"), swapped) << Joined(run.ddl);
        test::tCatalogueReplay after("ORACLE", Declared(false));
        after.Replay(kOracle.Log(), mark);
        EXPECT_EQ(after.Table("T1"), std::string(c.columns) +
                                         " KEY; INDEX T11(CODE,R_E_C_N_O_,D_E_L_E_T_); INDEX "
                                         "T1_ST(S_T_A_M_P_); UNIQUE T1_UNQ(CODE,R_E_C_D_E_L_)")
            << Joined(run.ddl);
    }
}

// What an earlier online run left is looked at before anything is made: its T_OLD (the old rows of a run that
// failed after its swap), and a T_LOGOP or T_NEW that no run left (a table of the user's that only shares the
// name), refuse the run, naming the table and asking for a rename, never a drop, since whose it is cannot be
// told; a run's own log and copy are dropped and the run goes on. A log trigger that cannot be dropped keeps
// the log it writes into, and ends the run before anything is made.
TEST(OracleRestructure, OnlineLooksAtWhatAnEarlierRunLeftBeforeAnyDdl) {
    const struct {
        const char *title;
        std::vector<std::string> tables;
        bool runsLog;      // T1_LOGOP has the log's own columns
        const char *named; // the table the refusal names; null: the run goes on
        bool stuckTrigger; // T1_ILOG is there and its drop fails
    } cases[] = {
        {"the old table of a run", {"T1_OLD"}, false, "T1_OLD", false},
        {"a log of the user's", {"T1_LOGOP"}, false, "T1_LOGOP", false},
        {"a copy of the user's", {"T1_NEW"}, false, "T1_NEW", false},
        {"a run's own log and copy", {"T1_LOGOP", "T1_NEW"}, true, nullptr, false},
        {"a log trigger that cannot be dropped", {"T1_LOGOP"}, true, nullptr, true},
    };
    const std::string marker = kOracle.Marker();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        tStandinScript more;
        // The catalogue answers for the tables, which a settling may drop before the run looks again.
        for (const std::string &table : c.tables)
            more.Line("declare CREATE TABLE " + table + " (RECNO NUMBER, OP CHAR(1), ID NUMBER)");
        if (c.runsLog)
            more.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = " + marker)
                .ParamIs(1, "'T1_LOGOP'")
                .Columns({"C:#1:128"})
                .Row({"'RECNO'"})
                .Row({"'OP'"})
                .Row({"'ID'"});
        if (c.stuckTrigger)
            more.Line("declare CREATE TRIGGER T1_ILOG AFTER INSERT ON T1 FOR EACH ROW BEGIN INSERT INTO "
                      "T1_LOGOP( "
                      "RECNO , OP ) VALUES ( :new.R_E_C_N_O_ , 'I' ); END;")
                .Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = " + marker)
                .ParamIs(1, "'T1_ILOG'")
                .Columns({"S:#1:128"})
                .Row({"'T1_ILOG'"})
                .On("DROP TRIGGER T1_ILOG")
                .Line("  ora execute 4021 ORA-04021: timeout occurred while waiting to lock object");
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, more)));
        const tRun run = Restructure(kOracle, tMode::Online, {{"CODE", 'C', 'C', 2, 4, kLen}});
        if (c.stuckTrigger) {
            EXPECT_FALSE(run.ok);
            EXPECT_NE(run.error.find("ORA-04021"), std::string::npos) << run.error;
            EXPECT_EQ(Joined(run.ddl), "DROP TRIGGER T1_ILOG\n");
        } else if (c.named != nullptr) {
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.code, -19) << run.error;
            EXPECT_NE(run.error.find(std::string("a table [") + c.named + "] is there"), std::string::npos)
                << run.error;
            EXPECT_NE(run.error.find("cannot tell whose it is. Rename it (do not drop it"), std::string::npos)
                << run.error;
            EXPECT_EQ(Joined(run.ddl), "");
        } else {
            EXPECT_TRUE(run.ok) << run.code << " " << run.error << "\n" << Joined(run.ddl);
            EXPECT_EQ(Joined(run.refused), "");
            EXPECT_LT(Find(run.ddl, "DROP TABLE T1_LOGOP"), Find(run.ddl, "CREATE TABLE T1_NEW"));
            EXPECT_LT(Find(run.ddl, "DROP TABLE T1_NEW"), Find(run.ddl, "CREATE TABLE T1_NEW"));
            EXPECT_GE(Find(run.ddl, "DROP TABLE T1_NEW"), 0) << Joined(run.ddl);
        }
    }
}

// An index whose name cannot be written again as the dictionary has it (a quoted name in lower case or with a
// blank: written plain it names another index, or none) refuses the change before any DDL, in every mode.
TEST(OracleRestructure, AnIndexOfAQuotedNameIsRefusedBeforeAnyDdl) {
    for (const std::string name : {"t1_low", "T1 X"})
        for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
            SCOPED_TRACE(name + " mode " + std::to_string(static_cast<int>(mode)));
            tStandinScript more;
            more.Contains("FROM USER_INDEXES I, USER_IND_COLUMNS C")
                .Columns({"I:#1:128", "U:#1:9", "S:#1:30", "C:#1:64", "D:#1:4"})
                .Row({"'T11'", "'NONUNIQUE'", "'USERS'", "'CODE'", "'ASC'"})
                .Row({"'T1_PK'", "'UNIQUE'", "'USERS'", "'R_E_C_N_O_'", "'ASC'"})
                .Row({"'" + name + "'", "'NONUNIQUE'", "'USERS'", "'CODE'", "'ASC'"})
                .Contains("FROM USER_IND_COLUMNS")
                .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
                .Row({"'T11'", "'CODE'", "1"})
                .Row({"'T1_PK'", "'R_E_C_N_O_'", "1"})
                .Row({"'" + name + "'", "'CODE'", "1"});
            ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, more)));
            const tRun run = Restructure(kOracle, mode, {{"CODE", 'C', 'C', 2, 4, kLen}});
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.code, -19) << run.error;
            EXPECT_NE(run.error.find(name), std::string::npos) << run.error;
            EXPECT_EQ(Joined(run.ddl), "");
        }
}

// An index whose keys include a column outside the record image (R_E_C_D_E_L_, S_T_A_M_P_, an unsupported
// type) is no order a work area can take; the client's index is.
TEST(OracleRestructure, IndexesOverColumnsOutsideTheImageAreNoOrder) {
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.Name());
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, {}, true)));
        tOracleConnection conn(kind.dbms, kind.inPlace, "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tTableDefinition def("T1", kind.inPlace);
        ASSERT_TRUE(conn.DescribeTable(&def));
        ASSERT_TRUE(conn.DescribeIndexes(&def));
        std::vector<std::string> orders, refused;
        for (int32_t i = 0; i < def.GetIndexCount(); ++i) {
            const tIndexDefinition &index = *def.GetIndex(i);
            (def.FindKeyOutsideImage(index) < 0 ? orders : refused).push_back(index.Name.c_str());
        }
        EXPECT_EQ(orders, std::vector<std::string>{"T11"});
        EXPECT_EQ(refused, (std::vector<std::string>{"T1_ST", "T1_UNQ", "T1_XB"}));
    }
}

// A column the table model cannot carry stays where the table is changed in place or rebuilt (no statement
// names it, and the table afterwards has it with its index); the online copy, which makes the table anew
// from the model, refuses it before any DDL.
TEST(OracleRestructure, AnUnsupportedColumnIsKeptOrTheChangeRefused) {
    for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, {}, true)));
        const size_t mark = kOracle.Log().Mark();
        const tRun run = Restructure(kOracle, mode, {{"CODE", 'C', 'C', 6, 4, kLen}});
        EXPECT_EQ(Joined(run.ddl).find("XB"), std::string::npos) << Joined(run.ddl);
        test::tCatalogueReplay after("ORACLE", Declared(true));
        after.Replay(kOracle.Log(), mark);
        const std::string table = after.Table("T1");
        EXPECT_NE(table.find(",XB,"), std::string::npos) << table;
        EXPECT_NE(table.find("INDEX T1_XB(XB)"), std::string::npos) << table;
        if (mode != tMode::Online) {
            EXPECT_TRUE(run.ok) << run.error;
            continue;
        }
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, -19);
        EXPECT_EQ(Joined(run.ddl), "");
    }
}

// ---- the guard of a rebuild: Oracle commits each DDL statement, and with it every lock of the session, so
// a trigger keeps the writes of every other session off the table from before its backup is made to its
// end, and a rebuild cut short is settled from the record on its backup.

// A connection of the rebuilding alias that writes to T1 as another session would.
struct tOtherSession {
    tOracleConnection conn;
    explicit tOtherSession(const tKind &kind) : conn(kind.dbms, kind.rebuild, "scott", "tiger") {
        conn.SetUp();
        EXPECT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    }
    bool Write() {
        tOracleStmt stmt(&conn);
        return stmt.ExecDirect("UPDATE T1 SET VAL = 7 WHERE R_E_C_N_O_ = 1", "test", false, false);
    }
};

// What is left of a change of T1 beside it, as the dictionary tells: the guard trigger, the backup table.
struct tLeft {
    bool guard = false, backup = false;
};

tLeft LeftOf(const tKind &kind) {
    tOracleConnection conn(kind.dbms, kind.rebuild, "scott", "tiger");
    conn.SetUp();
    EXPECT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    return {conn.isTrigger("T1_ALT"), conn.CanOpen("T1_BKP")};
}

// CODE's type in T1 after the statements since the mark, but the one the connection was lost at (`lost`,
// when given) and those sent on the lost connection afterwards, which the stand-in refuses as a broken
// channel would; "" where T1 lacks an index it had (the indexes compared, not the column order, which the
// column made again changes).
std::string CodeAfter(const tKind &kind, size_t mark, const std::string &lost = "") {
    std::vector<std::string> left;
    if (!lost.empty())
        left.push_back(lost);
    std::string last;
    for (const std::string &line : kind.Log().Lines(mark))
        if (line.rfind("EXECUTE ", 0) == 0)
            last = line.substr(8);
        else if (line == "NOT CONNECTED")
            left.push_back(last);
    test::tCatalogueReplay after(kind.dbms, Declared(false));
    after.Replay(kind.Log(), mark, left);
    const test::tCatalogueReplay before(kind.dbms, Declared(false));
    auto indexes = [](const std::string &table) { return table.substr(table.find(')')); };
    return indexes(after.Table("T1")) == indexes(before.Table("T1")) ? after.ColumnType("T1", "CODE") : "";
}

// Another session's write still to be committed when the rebuild begins refuses it before the table
// changes; one sent while it runs is refused with the guard's error (not lost: it never takes), and once
// the rebuild is done the table takes writes again.
TEST(OracleRestructure, WritesOfOtherSessionsBesideARebuildAreRefusedNeverLost) {
    for (const tKind &kind : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(kind.Name());
        const std::vector<tAction> change = {{"CODE", 'C', 'C', 2, 4, kLen}};
        {
            ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3)));
            tOtherSession other(kind);
            ASSERT_TRUE(other.conn.StrCmtCtl());
            ASSERT_TRUE(other.Write()) << other.conn.GetLastErrorText();
            const size_t mark = kind.Log().Mark();
            const tRun run = Restructure(kind, tMode::Rebuild, change);
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.code, -19);
            EXPECT_EQ(CodeAfter(kind, mark), "CHAR(4)");
            EXPECT_NE(run.error.find("not committed"), std::string::npos) << run.error;
            EXPECT_LT(Find(run.ddl, "create table T1_BKP"), 0) << Joined(run.ddl);
            EXPECT_LT(Find(run.ddl, "ALTER TABLE"), 0) << Joined(run.ddl);
            EXPECT_TRUE(other.conn.Commit());
            other.conn.EndCmtCtl();
            const tLeft left = LeftOf(kind);
            EXPECT_FALSE(left.guard);
            EXPECT_FALSE(left.backup);
            EXPECT_TRUE(other.Write()) << other.conn.GetLastErrorText();
        }
        // Held at its copy back, the rebuild has its guard in place.
        tStandinScript hold;
        hold.Contains("UPDATE T1 SET CODE = ( select").Delay(1500);
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, hold)));
        tOtherSession other(kind);
        const size_t mark = kind.Log().Mark();
        tRun run;
        std::thread rebuild([&] { run = Restructure(kind, tMode::Rebuild, change); });
        bool copying = false;
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !copying && std::chrono::steady_clock::now() < deadline;) {
            for (const std::string &line : kind.Log().Lines(mark))
                copying = copying || line.find("UPDATE T1 SET CODE = ( select") != std::string::npos;
            if (!copying)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(copying);
        EXPECT_FALSE(other.Write());
        EXPECT_EQ(other.conn.GetLastErrorCode(), 20101) << other.conn.GetLastErrorText();
        rebuild.join();
        EXPECT_TRUE(run.ok) << run.error << "\n" << Joined(run.ddl);
        EXPECT_TRUE(other.Write()) << other.conn.GetLastErrorText();
        const tLeft left = LeftOf(kind);
        EXPECT_FALSE(left.guard);
        EXPECT_FALSE(left.backup);
        EXPECT_EQ(CodeAfter(kind, mark), "CHAR(2)");
    }
}

// A rebuild whose connection is lost at a step: a fresh connection settles it at once from the record on
// the backup (taken back, or finished once every step is done); where no fresh connection can be had (as
// for a killed server) the guard and the backup stay, writes of other sessions stay refused, and the next
// ALTERFILE of the table, or the first login of the server's next run, settles it first. Either way the
// table ends as it was or as changed, with no guard and no backup left.
TEST(OracleRestructure, ARebuildCutShortIsSettledFromItsBackup) {
    const struct {
        const char *step;  // the statement the connection is lost at
        const char *after; // CODE's type once settled
    } cases[] = {
        {"COMMENT ON COLUMN T1_BKP.CODE", "CHAR(4)"},
        {"DROP INDEX T11", "CHAR(4)"},
        {"ALTER TABLE T1 DROP COLUMN CODE", "CHAR(4)"},
        {"ALTER TABLE T1 ADD (CODE", "CHAR(4)"},
        {"UPDATE T1 SET CODE = ( select", "CHAR(4)"},
        {"CREATE INDEX T11 ON T1", "CHAR(4)"},
        {"COMMENT ON TABLE T1_BKP IS 'DONE'", "CHAR(4)"},
        // Every step done: the change is made, and answered so.
        {"DROP TABLE T1_BKP", "CHAR(2)"},
    };
    const std::vector<tAction> change = {{"CODE", 'C', 'C', 2, 4, kLen}};
    for (const tKind &kind : {kKinds[0], kKinds[1]})
        for (const auto &c : cases)
            for (const char *then : {"at once", "at the next ALTERFILE", "at the next start"}) {
                SCOPED_TRACE(kind.Name() + ", lost at " + c.step + ", settled " + then);
                const bool atOnce = std::strcmp(then, "at once") == 0;
                tStandinScript lost;
                lost.Contains(c.step).Times(1).Line(
                    "  ora execute 3113 ORA-03113: end-of-file on communication channel");
                ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, lost)));
                tOracleConnection conn(kind.dbms, kind.rebuild, "scott", "tiger");
                conn.SetUp();
                ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
                // The fresh connection's logon fails once where the server is taken to be gone.
                if (!atOnce) {
                    tStandinScript gone;
                    gone.On("connect").Times(1).Line("  ora logon 12541 ORA-12541: TNS:no listener");
                    gone.Append(lost);
                    ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, gone)));
                }
                const size_t mark = kind.Log().Mark();
                tTableDefinition def("T1", kind.rebuild);
                tActionFieldList actions;
                Fill(actions, change);
                const bool made = std::strcmp(c.after, "CHAR(2)") == 0;
                EXPECT_EQ(conn.AlterTable(&def, actions), made) << conn.GetLastErrorText();
                if (atOnce) {
                    if (!made) {
                        EXPECT_NE(std::string(conn.GetLastErrorText()).find("kept as it was"),
                                  std::string::npos)
                            << conn.GetLastErrorText();
                    }
                    const tLeft left = LeftOf(kind);
                    EXPECT_FALSE(left.guard);
                    EXPECT_FALSE(left.backup);
                    EXPECT_EQ(CodeAfter(kind, mark, c.step), c.after);
                    continue;
                }
                const tLeft before = LeftOf(kind);
                // The lost statement's step may be the first or the last of the rebuild.
                if (before.backup) {
                    EXPECT_TRUE(before.guard);
                    tOtherSession other(kind);
                    EXPECT_FALSE(other.Write());
                    EXPECT_EQ(other.conn.GetLastErrorCode(), 20101) << other.conn.GetLastErrorText();
                }
                tOracleConnection next(kind.dbms, kind.rebuild, "scott", "tiger");
                next.SetUp();
                ASSERT_TRUE(next.Connect()) << next.GetLastErrorText();
                if (std::strcmp(then, "at the next start") == 0) {
                    tString report;
                    next.InitialCheckUp(report);
                    const tLeft left = LeftOf(kind);
                    EXPECT_FALSE(left.guard);
                    EXPECT_FALSE(left.backup);
                    EXPECT_EQ(CodeAfter(kind, mark, c.step), c.after);
                    continue;
                }
                // The same change again answers as the first would have.
                tTableDefinition again("T1", kind.rebuild);
                tActionFieldList actionsAgain;
                Fill(actionsAgain, {{"CODE", 'C', 'C', 2, static_cast<uint16_t>(made ? 2 : 4),
                                     static_cast<uint16_t>(made ? 0 : kLen)}});
                EXPECT_TRUE(next.AlterTable(&again, actionsAgain)) << next.GetLastErrorText();
                const tLeft left = LeftOf(kind);
                EXPECT_FALSE(left.guard);
                EXPECT_FALSE(left.backup);
                EXPECT_EQ(CodeAfter(kind, mark, c.step), "CHAR(2)");
                tOtherSession other(kind);
                EXPECT_TRUE(other.Write()) << other.conn.GetLastErrorText();
            }
}

// ---- what an online change cut short left (its log triggers, log, copy and old table) is settled by the
// next change of the table in any mode, or by the first login of a run, where no change of it goes on:
// before the swap T is kept and the run's objects go, between its two renames T_OLD takes T's name back,
// after them the change is finished. Objects of those names that are not a run's are left, and refuse.

// T1 and the objects of a change beside it, as the stand-in's catalogue has them now.
struct tOnlineLeft {
    bool table = false, old = false, copy = false, log = false, logTrigger = false, guard = false;
    std::string Shown() const {
        return std::string(table ? "T1" : "") + (old ? " T1_OLD" : "") + (copy ? " T1_NEW" : "") +
               (log ? " T1_LOGOP" : "") + (logTrigger ? " log-trigger" : "") + (guard ? " T1_ALT" : "");
    }
};

tOnlineLeft OnlineLeftOf(const tKind &kind) {
    tOracleConnection conn(kind.dbms, kind.rebuild, "scott", "tiger");
    conn.SetUp();
    EXPECT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    tOnlineLeft out;
    out.table = conn.CanOpen("T1");
    out.old = conn.CanOpen("T1_OLD");
    out.copy = conn.CanOpen("T1_NEW");
    out.log = conn.CanOpen("T1_LOGOP");
    for (const char *trigger : {"T1_ILOG", "T1_ULOG", "T1_DLOG"}) {
        tString on, body;
        bool found = false;
        EXPECT_TRUE(conn.ReadTrigger(trigger, on, body, found, "test"));
        out.logTrigger = out.logTrigger || found;
    }
    tString on, body;
    EXPECT_TRUE(conn.ReadTrigger("T1_ALT", on, body, out.guard, "test"));
    return out;
}

// The statements of the log since the mark, those a rule failed and those sent on a lost connection left
// out, applied to T1 as declared: CODE's type in T1 then.
std::string OnlineCodeAfter(const tKind &kind, size_t mark, const std::string &lost) {
    std::vector<std::string> left = {lost};
    std::string last;
    for (const std::string &line : kind.Log().Lines(mark))
        if (line.rfind("EXECUTE ", 0) == 0)
            last = line.substr(8);
        else if (line == "NOT CONNECTED")
            left.push_back(last);
    test::tCatalogueReplay after(kind.dbms, Declared(false));
    after.Replay(kind.Log(), mark, left);
    return after.ColumnType("T1", "CODE");
}

TEST(OracleRestructure, AnOnlineChangeCutShortIsSettledByTheNextChangeOrStart) {
    const struct {
        const char *step; // the statement the run's connection is lost at
        bool made;        // the change is there once settled
    } cases[] = {
        {"CREATE OR REPLACE TRIGGER T1_ULOG", false},
        {"INSERT INTO T1_NEW(", false},
        {"ALTER TABLE T1_NEW RENAME TO T1", false},
        {"COMMENT ON TABLE T1_LOGOP IS 'SWAPPED", true},
        {"DROP TRIGGER T1_ILOG", true},
        {"DROP TABLE T1_OLD", true},
    };
    const std::vector<tAction> change = {{"CODE", 'C', 'C', 2, 4, kLen}};
    for (const tKind &kind : {kKinds[0], kKinds[1]})
        for (const auto &c : cases)
            for (const char *then : {"in place", "rebuilt", "online", "at the next start"}) {
                SCOPED_TRACE(kind.Name() + ", lost at " + c.step + ", settled " + then);
                tStandinScript lost;
                lost.Contains(c.step).Times(1).Line(
                    "  ora execute 3113 ORA-03113: end-of-file on communication channel");
                // The fixture describes every table as T1: the log has its own columns.
                lost.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = " + std::string(kind.Marker()))
                    .ParamIs(1, "'T1_LOGOP'")
                    .Columns({"C:#1:128"})
                    .Row({"'RECNO'"})
                    .Row({"'OP'"})
                    .Row({"'ID'"});
                ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, lost)));
                const size_t mark = kind.Log().Mark();
                const tRun run = Restructure(kind, tMode::Online, change);
                EXPECT_FALSE(run.ok);
                const tOnlineLeft before = OnlineLeftOf(kind);
                EXPECT_TRUE(before.log) << before.Shown();
                tOracleConnection next(kind.dbms,
                                       std::strcmp(then, "rebuilt") == 0 ? kind.rebuild : kind.inPlace,
                                       "scott", "tiger");
                next.SetUp();
                ASSERT_TRUE(next.Connect()) << next.GetLastErrorText();
                std::string expected = c.made ? "CHAR(2)" : "CHAR(4)";
                if (std::strcmp(then, "at the next start") == 0) {
                    tString report;
                    next.InitialCheckUp(report);
                } else if (std::strcmp(then, "online") == 0) {
                    // The same change again: made, whichever way the first one was settled.
                    const uint16_t from = c.made ? 2 : 4;
                    const tRun again =
                        Restructure(kind, tMode::Online,
                                    {{"CODE", 'C', 'C', 2, from, static_cast<uint16_t>(c.made ? 0 : kLen)}});
                    EXPECT_TRUE(again.ok) << again.error << "\n" << Joined(again.ddl);
                    expected = "CHAR(2)";
                } else {
                    // A change of another column, in place or rebuilt, settles the run first.
                    tTableDefinition def("T1", next.GetAlias());
                    tActionFieldList actions;
                    Fill(actions, {{"DT", 'C', 'C', 10, 8, kLen}});
                    EXPECT_TRUE(next.AlterTable(&def, actions)) << next.GetLastErrorText();
                }
                const tOnlineLeft left = OnlineLeftOf(kind);
                EXPECT_TRUE(left.table);
                EXPECT_FALSE(left.old || left.copy || left.log || left.logTrigger || left.guard)
                    << left.Shown();
                EXPECT_EQ(OnlineCodeAfter(kind, mark, c.step), expected);
            }
}

// Objects of the names a change gives its own that are another's are left as they are, and the change of
// the table is refused naming them before any DDL, in every mode; the first login of a run leaves them.
TEST(OracleRestructure, ObjectsOfAChangesNamesThatAreAnothersAreLeftAndRefuse) {
    const struct {
        const char *title;
        std::string declared;
        const char *named;
    } cases[] = {
        {"a DBA's trigger of the guard's name",
         "CREATE TRIGGER T1_ALT BEFORE INSERT ON T1 FOR EACH ROW BEGIN :new.VAL := 1; END;", "T1_ALT"},
        {"a guard-like trigger on another table",
         "CREATE TRIGGER T1_ALT BEFORE INSERT ON T1_AUDIT BEGIN RAISE_APPLICATION_ERROR(-20101, 'no'); END;",
         "T1_ALT"},
        {"a DBA's trigger of the guard's name that raises the guard's error",
         "CREATE TRIGGER T1_ALT BEFORE INSERT ON T1 FOR EACH ROW BEGIN IF :new.VAL < 0 THEN "
         "RAISE_APPLICATION_ERROR(-20101, 'no negative values'); END IF; END;",
         "T1_ALT"},
        {"a DBA's trigger of a log trigger's name",
         "CREATE TRIGGER T1_ILOG AFTER INSERT ON T1 FOR EACH ROW BEGIN INSERT INTO T1_AUDIT( RECNO ) VALUES "
         "( "
         ":new.R_E_C_N_O_ ); END;",
         "T1_ILOG"},
    };
    for (const auto &c : cases)
        for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
            SCOPED_TRACE(std::string(c.title) + " mode " + std::to_string(static_cast<int>(mode)));
            tStandinScript more;
            more.Line("declare CREATE TABLE T1_AUDIT (RECNO NUMBER)").Line("declare " + c.declared);
            ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, more)));
            const tRun run = Restructure(kOracle, mode, {{"CODE", 'C', 'C', 2, 4, kLen}});
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.code, -19) << run.error;
            EXPECT_NE(run.error.find(std::string("[") + c.named + "] is there that is not this gateway's"),
                      std::string::npos)
                << run.error;
            EXPECT_EQ(Joined(run.ddl), "");
            tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
            conn.SetUp();
            ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
            if (mode == tMode::InPlace) {
                const size_t mark = kOracle.Log().Mark();
                tString report;
                conn.InitialCheckUp(report);
                // The check-up makes the gateway's own tables; nothing of T1's is touched.
                const std::vector<std::string> ddl = Collect(kOracle, mark, true, conn).ddl;
                for (const char *touch :
                     {"DROP TRIGGER", "CREATE OR REPLACE TRIGGER", "ALTER TABLE T1", "DROP TABLE T1"})
                    EXPECT_LT(Find(ddl, touch), 0) << Joined(ddl);
            }
            tString on, body;
            bool found = false;
            ASSERT_TRUE(conn.ReadTrigger(c.named, on, body, found, "test"));
            EXPECT_TRUE(found);
            EXPECT_NE(c.declared.find(body.c_str()), std::string::npos) << body.c_str();
        }
}

// A guard left without a backup (a kill between the two) is settled at the first login of a run: the
// table takes writes again.
TEST(OracleRestructure, AGuardLeftWithoutABackupIsSettledAtTheNextStart) {
    for (const tKind &kind : {kKinds[0], kKinds[1]}) {
        SCOPED_TRACE(kind.Name());
        tStandinScript lost;
        lost.Contains("create table T1_BKP")
            .Times(1)
            .Line("  ora execute 3113 ORA-03113: end-of-file on communication channel");
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, lost)));
        tOracleConnection conn(kind.dbms, kind.rebuild, "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        // The fresh connection that would take the change over cannot log on, as for a killed server.
        tStandinScript gone;
        gone.On("connect").Times(1).Line("  ora logon 12541 ORA-12541: TNS:no listener");
        gone.Append(lost);
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, gone)));
        tTableDefinition def("T1", kind.rebuild);
        tActionFieldList actions;
        Fill(actions, {{"CODE", 'C', 'C', 2, 4, kLen}});
        EXPECT_FALSE(conn.AlterTable(&def, actions));
        ASSERT_TRUE(LeftOf(kind).guard);
        EXPECT_FALSE(LeftOf(kind).backup);
        {
            tOtherSession other(kind);
            EXPECT_FALSE(other.Write());
        }
        tOracleConnection next(kind.dbms, kind.rebuild, "scott", "tiger");
        next.SetUp();
        ASSERT_TRUE(next.Connect()) << next.GetLastErrorText();
        tString report;
        next.InitialCheckUp(report);
        EXPECT_FALSE(LeftOf(kind).guard);
        tOtherSession other(kind);
        EXPECT_TRUE(other.Write()) << other.conn.GetLastErrorText();
    }
}

// An online change makes a new table: the comments of the table and of the columns it keeps come to it, and
// a trigger of the table that is not the gateway's refuses the change before any DDL, naming it, where the
// change in place and the rebuild, which keep the table, keep it.
TEST(OracleRestructure, AnOnlineChangeKeepsTheCommentsAndRefusesAnothersTrigger) {
    for (const tKind &kind : kKinds) {
        SCOPED_TRACE(kind.Name());
        tStandinScript more;
        more.Line("declare COMMENT ON TABLE T1 IS 'the orders'")
            .Line("declare COMMENT ON COLUMN T1.CODE IS 'the order''s code'");
        ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, more)));
        const size_t mark = kind.Log().Mark();
        const tRun run = Restructure(kind, tMode::Online, {{"CODE", 'C', 'C', 2, 4, kLen}});
        ASSERT_TRUE(run.ok) << run.error << "\n" << Joined(run.ddl);
        EXPECT_EQ(Joined(run.refused), "");
        tOracleConnection conn(kind.dbms, kind.rebuild, "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        tString comment;
        std::vector<std::pair<tString, tString>> columns;
        ASSERT_TRUE(conn.ReadComments("T1", comment, columns, "test")) << conn.GetLastErrorText();
        EXPECT_STREQ(comment.c_str(), "the orders");
        ASSERT_EQ(columns.size(), 1u);
        EXPECT_STREQ(columns[0].first.c_str(), "CODE");
        EXPECT_STREQ(columns[0].second.c_str(), "the order's code");
        EXPECT_EQ(OnlineCodeAfter(kind, mark, ""), "CHAR(2)");
    }
    for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        tStandinScript more;
        more.Line("declare CREATE TRIGGER T1_AUDIT AFTER UPDATE ON T1 FOR EACH ROW BEGIN NULL; END;");
        ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, more)));
        const tRun run = Restructure(kOracle, mode, {{"CODE", 'C', 'C', 2, 4, kLen}});
        if (mode != tMode::Online) {
            EXPECT_TRUE(run.ok) << run.error;
            continue;
        }
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.code, -19);
        EXPECT_NE(run.error.find("has the trigger [T1_AUDIT]"), std::string::npos) << run.error;
        EXPECT_EQ(Joined(run.ddl), "");
    }
}

// Constraints and grants a change would lose refuse it before any DDL, naming the first, in the modes that
// lose them: an online change makes the table anew, a rebuild (and a conversion in place) makes the changed
// column anew. What stays on the table is kept; the NOT NULL checks of the columns are the gateway's own.
TEST(OracleRestructure, ConstraintsAndGrantsTheChangeWouldLoseRefuseIt) {
    struct tCase {
        const char *what;
        std::vector<std::string> declared;
        const char *named;     // in the refusal
        bool inPlace, rebuild; // refused in place, rebuilt (online always refuses)
    };
    const std::string parent = "CREATE TABLE P (ID NUMBER NOT NULL, CONSTRAINT P_PK PRIMARY KEY (ID))";
    const tCase cases[] = {
        {"a check over a kept column",
         {"ALTER TABLE T1 ADD CONSTRAINT T1_CK CHECK (VAL >= 0)"},
         "[T1_CK]",
         false,
         false},
        {"a check over the changed column",
         {"ALTER TABLE T1 ADD CONSTRAINT T1_CC CHECK (CODE <> 'XX')"},
         "[T1_CC]",
         true,
         true},
        {"its foreign key",
         {parent, "ALTER TABLE T1 ADD CONSTRAINT T1_FK FOREIGN KEY (VAL) REFERENCES P (ID)"},
         "[T1_FK]",
         false,
         false},
        {"another's foreign key to it",
         {"CREATE TABLE C1 (ID NUMBER, T1R NUMBER, CONSTRAINT C1_FK FOREIGN KEY (T1R) REFERENCES T1 "
          "(R_E_C_N_O_))"},
         "[C1.C1_FK]",
         false,
         false},
        {"a unique constraint over the changed column",
         {"ALTER TABLE T1 ADD CONSTRAINT T1_UQ UNIQUE (CODE, DT)"},
         "[T1_UQ]",
         true,
         true},
        {"a grant", {"GRANT SELECT, UPDATE ON T1 TO PUBLIC"}, "[SELECT to PUBLIC]", false, false},
    };
    for (const tKind &kind : kKinds)
        for (const tCase &c : cases)
            for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
                SCOPED_TRACE(kind.Name() + ", " + c.what + ", mode " +
                             std::to_string(static_cast<int>(mode)));
                tStandinScript more;
                for (const std::string &ddl : c.declared)
                    more.Line("declare " + ddl);
                ASSERT_TRUE(g_standin->Rules(Fixture(kind, 3, more)));
                const tRun run = Restructure(kind, mode, {{"CODE", 'C', 'C', 2, 4, kLen}});
                const bool refused =
                    mode == tMode::Online || (mode == tMode::InPlace ? c.inPlace : c.rebuild);
                EXPECT_EQ(Joined(run.refused), "");
                if (!refused) {
                    EXPECT_TRUE(run.ok) << run.error << "\n" << Joined(run.ddl);
                    continue;
                }
                EXPECT_FALSE(run.ok);
                EXPECT_EQ(run.code, -19);
                EXPECT_NE(run.error.find(c.named), std::string::npos) << run.error;
                EXPECT_EQ(Joined(run.ddl), "");
            }
}

// A DBA's tables of the names an online change gives its log and copy, the log with the log's columns, are
// no run's: a change in place and the first login leave them.
TEST(OracleRestructure, ADbasTablesOfTheLogsAndCopysNamesAreLeft) {
    tStandinScript more;
    more.Line("declare CREATE TABLE T1_LOGOP (RECNO NUMBER, OP CHAR(1), ID NUMBER)")
        .Line("declare CREATE TABLE T1_NEW (ID NUMBER)");
    more.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = " + std::string(kOracle.Marker()))
        .ParamIs(1, "'T1_LOGOP'")
        .Columns({"C:#1:128"})
        .Row({"'RECNO'"})
        .Row({"'OP'"})
        .Row({"'ID'"});
    ASSERT_TRUE(g_standin->Rules(Fixture(kOracle, 3, more)));
    const tRun run = Restructure(kOracle, tMode::InPlace, {{"DT", 'C', 'C', 10, 8, kLen}});
    EXPECT_TRUE(run.ok) << run.error << "\n" << Joined(run.ddl);
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
    tString report;
    conn.InitialCheckUp(report);
    EXPECT_TRUE(conn.CanOpen("T1_LOGOP"));
    EXPECT_TRUE(conn.CanOpen("T1_NEW"));
}

} // namespace
} // namespace vandrel
