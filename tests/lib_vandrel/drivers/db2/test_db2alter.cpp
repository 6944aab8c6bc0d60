// DB2 table alteration over the stand-in ODBC driver: the in-place ALTER TABLE with the REORG check in both
// catalogue forms, and the rebuild through T_BKP, one transaction over the table locked first, which settles
// a backup an earlier rebuild left, refuses before a change that would lose values, copies every row with its
// control columns and makes the old indexes again.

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

class Db2Alter : public Db2Test {
protected:
    // T as it stands: CODE C 10, VAL N 12.2, NOTES M, the control columns.
    static std::unique_ptr<tTableDefinition> Current() {
        auto def = std::make_unique<tTableDefinition>("T", "DB2T");
        def->AddField("CODE", 'C', 10, 0, true, true);
        def->AddField("VAL", 'N', 12, 2, true, true);
        def->AddField("NOTES", 'M', 10, 0, true, true);
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
        return def;
    }
    // T as the gateway made it, held by the stand-in's catalogue, which answers the driver's SYSCAT reads
    // and follows the rebuild's DDL: its columns, an index T1 on CODE and the record-number key T_PK.
    static void Catalogue(tStandinScript &rules) {
        rules.Line("catalogue DB2")
            .Line(
                "declare CREATE TABLE APP.T(CODE VARCHAR(10) NOT NULL  DEFAULT ' ',VAL DOUBLE NOT NULL  "
                "DEFAULT "
                "0.0,NOTES BLOB(52428800),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT "
                "NULL  DEFAULT 0,R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0)")
            .Line("declare CREATE UNIQUE INDEX T_PK ON T(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW "
                  "REVERSE "
                  "SCANS")
            .Line("declare ALTER TABLE APP.T ADD PRIMARY KEY (R_E_C_N_O_)")
            .Line("declare CREATE INDEX T1 ON APP.T (CODE,R_E_C_N_O_) ALLOW REVERSE SCANS");
        rules.On("SELECT MAX(R_E_C_N_O_) FROM APP.{name}").Columns({"M:I"}).Row({"5000"});
        rules.On("SELECT COUNT(*) AS TOTAL FROM APP.T").Columns({"TOTAL:I"}).Row({"5"});
        rules.On("SELECT COUNT(*) AS TOTAL FROM APP.T_BKP").Columns({"TOTAL:I"}).Row({"5"});
        // Every record number of the backup is back in T.
        rules
            .On("SELECT COUNT(*) AS TOTAL FROM APP.T_BKP WHERE NOT EXISTS (SELECT 1 FROM APP.T X WHERE "
                "X.R_E_C_N_O_ = APP.T_BKP.R_E_C_N_O_)")
            .Columns({"TOTAL:I"})
            .Row({"0"});
        // The stand-in keeps no rows: the probes find no value a change would lose, the copies copy.
        rules.On("SELECT COUNT(*) AS TOTAL FROM APP.T WHERE {*}").Columns({"TOTAL:I"}).Row({"0"});
        rules.On("INSERT INTO APP.T({*}) SELECT {*} FROM APP.T_BKP WHERE R_E_C_N_O_ {*}").RowCount(5);
    }
    // The statements since the mark that change something (no catalogue reads).
    Lines Changes() const {
        Lines out;
        for (const std::string &s : Sent())
            if (s.find("SYSCAT") == std::string::npos && s.rfind("SELECT", 0) != 0)
                out.push_back(s);
        return out;
    }
};

TEST_F(Db2Alter, InPlaceWithTheReorgCheck) {
    const std::string tabInfo =
        "SELECT 1 FROM SYSCAT.FUNCTIONS WHERE FUNCSCHEMA='SYSPROC' AND FUNCNAME='ADMIN_GET_TAB_INFO'";
    const struct {
        const char *alias;
        bool function;
        bool pending;
        Lines statements;
    } cases[] = {
        {"DB2T",
         true,
         true,
         {tabInfo,
          "SELECT 1 AS REORG FROM TABLE (SYSPROC.ADMIN_GET_TAB_INFO('APP','T')) WHERE REORG_PENDING='Y'",
          "CALL SYSPROC.ADMIN_CMD ('REORG TABLE APP.T')"}},
        {"DB2RESET",
         false,
         true,
         {tabInfo,
          "SELECT 1 AS REORG FROM SYSIBMADM.ADMINTABINFO WHERE TABSCHEMA = 'APP' AND TABNAME = 'T' AND "
          "REORG_PENDING = 'Y'",
          "CALL SYSPROC.ADMIN_CMD ('REORG TABLE APP.T RESETDICTIONARY')"}},
        {"DB2T",
         true,
         false,
         {tabInfo,
          "SELECT 1 AS REORG FROM TABLE (SYSPROC.ADMIN_GET_TAB_INFO('APP','T')) WHERE REORG_PENDING='Y'"}},
        {"DB2NOREORG", true, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + (c.function ? "" : " without ADMIN_GET_TAB_INFO"));
        tStandinScript rules;
        rules.On(tabInfo).Columns({"X:I"});
        if (c.function)
            rules.Row({"1"});
        rules.On("SELECT 1 AS REORG FROM {*}").Columns({"REORG:I"});
        if (c.pending)
            rules.Row({"1"});
        rules.On(
            "ALTER TABLE APP.T ADD EXTRA DOUBLE NOT NULL DEFAULT 0.0 ALTER CODE SET DATA TYPE VARCHAR(20)");
        rules.On("CALL SYSPROC.ADMIN_CMD ('REORG TABLE APP.T{*}')");
        Rules(rules);
        auto conn = tDb2TestEnv::Connect(c.alias);
        ASSERT_TRUE(conn);
        auto def = Current();
        tActionFieldList actions;
        actions.Add(Action("EXTRA", 'N', 8, 2, tActionField::ADDED, 'N', 8, 2));
        actions.Add(Action("CODE", 'C', 20, 0, tActionField::LENGTH_CHANGED, 'C', 10));
        actions.Add(Action("VAL", 'N', 14, 2, tActionField::LENGTH_CHANGED, 'N', 12, 2));
        Mark();
        EXPECT_TRUE(conn->AlterTable(def.get(), actions));
        Lines expected = {"ALTER TABLE APP.T ADD EXTRA DOUBLE NOT NULL  DEFAULT 0.0 ALTER CODE SET DATA TYPE "
                          "VARCHAR(20)"};
        expected.insert(expected.end(), c.statements.begin(), c.statements.end());
        EXPECT_EQ(Sent(), expected);
    }
    // A numeric width alone needs no statement.
    Rules();
    auto conn = tDb2TestEnv::Connect();
    auto def = Current();
    tActionFieldList actions;
    actions.Add(Action("VAL", 'N', 14, 2, tActionField::LENGTH_CHANGED, 'N', 12, 2));
    Mark();
    EXPECT_TRUE(conn->AlterTable(def.get(), actions));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Db2Alter, RebuildCopiesEveryRowAndMakesTheIndexesAgain) {
    tStandinScript rules;
    Catalogue(rules);
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Current();
    tActionFieldList actions;
    actions.Add(Action("CODE", 'C', 6, 0, tActionField::LENGTH_CHANGED, 'C', 10));
    actions.Add(Action("VAL", 'C', 16, 0, tActionField::TYPE_CHANGED, 'N', 12, 2));
    actions.Add(Action("NOTES", 'M', 10, 0, 0, 'M', 10));
    actions.Add(Action("D_E_L_E_T_", 'C', 1, 0, 0, 'C', 1));
    Mark();
    ASSERT_TRUE(conn->AlterTable(def.get(), actions)) << conn->GetLastErrorText();
    const std::string copy = "INSERT INTO APP.T(CODE,VAL,NOTES,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                             "left(CODE,6),cast(decimal(VAL,12,2) as char(16)),NOTES,D_E_L_E_T_,R_E_C_N_O_,"
                             "R_E_C_D_E_L_ FROM APP.T_BKP WHERE R_E_C_N_O_ ";
    EXPECT_EQ(
        Changes(),
        (Lines{"LOCK TABLE APP.T IN EXCLUSIVE MODE", "DROP INDEX T1", "ALTER TABLE APP.T DROP PRIMARY KEY",
               "DROP INDEX T_PK", "RENAME TABLE APP.T TO T_BKP",
               "CREATE UNIQUE INDEX T_BKP_PK ON T_BKP(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE "
               "SCANS",
               "ALTER TABLE APP.T_BKP ADD PRIMARY KEY (R_E_C_N_O_)",
               "CREATE TABLE APP.T(CODE VARCHAR(6) NOT NULL  DEFAULT '      ',VAL VARCHAR(16) NOT NULL  "
               "DEFAULT '                ',NOTES BLOB(52428800),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',"
               "R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0,R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0)",
               copy + "<= 0", copy + "> 0 AND R_E_C_N_O_ <= 4096", copy + "> 4096 AND R_E_C_N_O_ <= 8192",
               "CREATE UNIQUE INDEX T_PK ON T(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS",
               "ALTER TABLE APP.T ADD PRIMARY KEY (R_E_C_N_O_)",
               "CREATE INDEX T1 ON APP.T (CODE,R_E_C_N_O_) ALLOW REVERSE SCANS", "DROP TABLE APP.T_BKP"}));
    // The blocks go up to the highest number of T_BKP, read after the rename: a record another session
    // added to T until then is copied too.
    const Lines sent = Sent();
    const auto rename = std::find(sent.begin(), sent.end(), "RENAME TABLE APP.T TO T_BKP");
    const auto count = std::find(sent.begin(), sent.end(), "SELECT MAX(R_E_C_N_O_) FROM APP.T_BKP");
    EXPECT_TRUE(rename < count && count != sent.end()) << env_->Log().Text(mark_);
    // T's own is read once, before any DDL, only to refuse a change whose rows could not be numbered.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "SELECT MAX(R_E_C_N_O_) FROM APP.T"), 1);
    // Every step is one transaction, committed once.
    const Lines lines = LogLines();
    const auto off = std::find(lines.begin(), lines.end(), "CONNATTR 102 0");
    EXPECT_TRUE(off < std::find(lines.begin(), lines.end(), "EXEC LOCK TABLE APP.T IN EXCLUSIVE MODE"))
        << env_->Log().Text(mark_);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "COMMIT"), 1) << env_->Log().Text(mark_);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ROLLBACK"), 0) << env_->Log().Text(mark_);
}

TEST_F(Db2Alter, RebuildRefusesWhenValuesWouldBeLost) {
    for (int step = 1; step < 4; ++step) {
        SCOPED_TRACE(step);
        tStandinScript rules;
        if (step == 1)
            rules.Contains("SELECT COUNT(*) AS TOTAL FROM APP.T WHERE CODE <> ' '")
                .Columns({"TOTAL:I"})
                .Row({"1"});
        Catalogue(rules);
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Current();
        tActionFieldList actions;
        if (step < 3) {
            actions.Add(Action("CODE", 'N', 8, 0, tActionField::TYPE_CHANGED, 'C', 10));
            actions.Add(Action("VAL", 'N', 12, 2, 0, 'N', 12, 2));
        } else {
            actions.Add(Action("CODE", 'C', 10, 0, tActionField::DROPPED, 'C', 10));
            actions.Add(Action("VAL", 'C', 16, 0, tActionField::TYPE_CHANGED, 'N', 12, 2));
        }
        actions.Add(Action("NOTES", 'M', 10, 0, 0, 'M', 10));
        Mark();
        const bool ok = conn->AlterTable(def.get(), actions);
        if (step == 1) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(conn->GetLastErrorCode(), -19);
            EXPECT_TRUE(Changes().empty()) << "no DDL before the refusal";
        } else {
            // Step 2: CODE held only blanks, so the rebuild goes on and the copy carries the rows without it;
            // T1 is made again on the new CODE. Step 3: T1 lost its key column and is not made again.
            EXPECT_TRUE(ok) << conn->GetLastErrorText();
            const Lines changes = Changes();
            const std::string copy =
                step == 2 ? "INSERT INTO APP.T(VAL,NOTES,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                            "VAL,NOTES,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ FROM APP.T_BKP WHERE"
                          : "INSERT INTO APP.T(VAL,NOTES,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                            "cast(decimal(VAL,12,2) as char(16)),NOTES,D_E_L_E_T_,R_E_C_N_O_,"
                            "R_E_C_D_E_L_ FROM APP.T_BKP WHERE";
            EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [&](const std::string &s) {
                return s.rfind(copy, 0) == 0;
            })) << env_->Log().Text(mark_);
            EXPECT_EQ(std::count(changes.begin(), changes.end(),
                                 "CREATE INDEX T1 ON APP.T (CODE,R_E_C_N_O_) ALLOW REVERSE SCANS"),
                      step == 2 ? 1 : 0);
        }
    }
}

// A step of the rebuild that fails, before the rename or after it: nothing follows it but the rollback,
// which takes every step back (the catalogue's replay of the transaction holds T as it was). The answer names
// the failed step.
TEST_F(Db2Alter, AFailedRebuildStepIsRolledBackWhole) {
    for (const char *fails :
         {"LOCK TABLE APP.T", "DROP INDEX T1", "RENAME TABLE APP.T TO T_BKP", "CREATE TABLE APP.T(",
          "INSERT INTO APP.T(CODE", "CREATE INDEX T1 ON APP.T", "DROP TABLE APP.T_BKP"}) {
        SCOPED_TRACE(fails);
        tStandinScript rules;
        rules.On(std::string(fails) + "{*}").Times(1).Diag("42704", -204, "SQL0204N refused");
        Catalogue(rules);
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Current();
        tActionFieldList actions;
        actions.Add(Action("CODE", 'C', 6, 0, tActionField::LENGTH_CHANGED, 'C', 10));
        actions.Add(Action("VAL", 'C', 16, 0, tActionField::TYPE_CHANGED, 'N', 12, 2));
        actions.Add(Action("NOTES", 'M', 10, 0, 0, 'M', 10));
        Mark();
        EXPECT_FALSE(conn->AlterTable(def.get(), actions));
        const std::string error = conn->GetLastErrorText();
        EXPECT_TRUE(error.find("SQL0204N") != std::string::npos ||
                    error.find("ExecInBlocks") != std::string::npos)
            << error;
        EXPECT_NE(error.find("failed at the step"), std::string::npos) << error;
        EXPECT_NE(error.find("kept as it was"), std::string::npos) << error;
        const Lines changes = Changes();
        auto failed = std::find_if(changes.begin(), changes.end(),
                                   [&](const std::string &s) { return s.rfind(fails, 0) == 0; });
        ASSERT_NE(failed, changes.end()) << env_->Log().Text(mark_);
        EXPECT_EQ(Lines(failed + 1, changes.end()), Lines()) << env_->Log().Text(mark_);
        const Lines lines = LogLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "ROLLBACK"), 1) << env_->Log().Text(mark_);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "COMMIT"), 0) << env_->Log().Text(mark_);
    }
}

// A table T_BKP beside T (the backup of a rebuild an earlier release cut short, or a copy a DBA made under
// that name) may hold the only copy of rows or values, and T the writes made since: whether T holds every
// record number of it or lacks some (rows a user deleted since, or the copy back never reached), neither is
// dropped nor put in the other's place, and the change is refused before any statement but its reads.
TEST_F(Db2Alter, ABackupBesideItsTableIsKeptWithTheTable) {
    const std::string backup =
        "declare CREATE TABLE APP.T_BKP(CODE VARCHAR(10) NOT NULL  DEFAULT ' ',VAL DOUBLE NOT NULL  DEFAULT "
        "0.0,NOTES BLOB(52428800),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  "
        "DEFAULT 0,R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0)";
    for (const char *missing : {"0", "3"}) {
        SCOPED_TRACE(std::string("rows of the backup T lacks: ") + missing);
        tStandinScript rules;
        rules.Line(backup);
        rules
            .On("SELECT COUNT(*) AS TOTAL FROM APP.T_BKP WHERE NOT EXISTS (SELECT 1 FROM APP.T X WHERE "
                "X.R_E_C_N_O_ = APP.T_BKP.R_E_C_N_O_)")
            .Columns({"TOTAL:I"})
            .Row({missing});
        Catalogue(rules);
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Current();
        tActionFieldList actions;
        actions.Add(Action("CODE", 'C', 6, 0, tActionField::LENGTH_CHANGED, 'C', 10));
        actions.Add(Action("VAL", 'N', 12, 2, 0, 'N', 12, 2));
        actions.Add(Action("NOTES", 'M', 10, 0, 0, 'M', 10));
        Mark();
        EXPECT_FALSE(conn->AlterTable(def.get(), actions));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn->GetLastErrorText()).find("T_BKP"), std::string::npos)
            << conn->GetLastErrorText();
        EXPECT_EQ(Changes(), Lines()) << env_->Log().Text(mark_);
    }
}

TEST_F(Db2Alter, BadNamesGetNoStatement) {
    Rules();
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Current();
    tActionFieldList actions;
    actions.Add(Action("X;DROP", 'C', 5, 0, tActionField::ADDED, 'C', 5));
    Mark();
    EXPECT_FALSE(conn->AlterTable(def.get(), actions));
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_TRUE(Sent().empty());
}

} // namespace
} // namespace vandrel::test
