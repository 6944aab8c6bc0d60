// The Informix alteration of a table as the gateway makes it (the record-number key, a client's index ending
// in D_E_L_E_T_, the unique key, rows numbered 0): the rebuild through SA1010_BKP keeps every row range,
// index, key part and uniqueness, and a failure at any step leaves the table as it was with no backup left;
// the in-place conversion of a number to text keeps the values of a table whose rows are all numbered 0. Both
// run as one transaction over the table locked first, which a failure rolls back.

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/definitioncopy.h"
#include "tests/support/ifxcatalogtexts.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

// SA1010 as the gateway makes it, numbered by the gateway or by the DBMS (SERIAL), and with an index over
// the number A1_VAL besides when `valIndex` (unique unless `valPlain`).
struct tShape {
    bool serial = false;
    bool valIndex = false;
    // The catalogue also lists this index: over a column it does not list, or with a name of a ';'.
    const char *oddIndex = nullptr;
    bool valPlain = false;
    // The table also has R_E_C_I_N_P_ and S_T_A_M_P_ (made by the gateway, never named by the client).
    bool carried = false;
};

Lines Declared(tShape shape) {
    Lines out = {
        std::string(
            "CREATE TABLE SA1010(A1_COD VARCHAR(10) DEFAULT '          ' NOT NULL, A1_VAL FLOAT DEFAULT "
            "0.0 NOT NULL, D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ ") +
            (shape.serial ? "SERIAL" : "INTEGER DEFAULT 0") +
            " NOT NULL PRIMARY KEY CONSTRAINT SA1010_PK, R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL" +
            (shape.carried ? ", R_E_C_I_N_P_ INTEGER DEFAULT 0 NOT NULL, S_T_A_M_P_ DATE" : "") +
            ") LOCK MODE ROW",
        "CREATE INDEX SA10101 ON SA1010(A1_COD,R_E_C_N_O_,D_E_L_E_T_)",
        "CREATE UNIQUE INDEX SA1010_UNQ ON SA1010(A1_COD,R_E_C_D_E_L_)",
    };
    if (shape.valIndex)
        out.push_back(std::string(shape.valPlain ? "CREATE INDEX" : "CREATE UNIQUE INDEX") +
                      " SA10102 ON SA1010(A1_VAL,R_E_C_N_O_)");
    return out;
}

const Lines kDeclared = Declared({});

class IfxRebuild : public IfxTest {
protected:
    // SA1010 in the stand-in's catalogue as Declared(shape) makes it; `last` its highest number.
    static S Catalogue(long long last, long long rows, tShape shape = {}) {
        S s;
        s.Line("catalogue INFORMIX");
        s.On("SET ISOLATION TO DIRTY READ").On("SET LOCK MODE TO WAIT");
        for (const std::string &ddl : Declared(shape))
            s.Line("declare " + ddl);
        // The driver's reads of systables, syscolumns and sysindexes are answered from the catalogue, but for
        // an index no DDL can declare: then rules answer them (a rule goes before the catalogue).
        if (shape.oddIndex != nullptr) {
            s.On(ifx::TableRead("'sa1010_bkp'")).Columns({"T:C:32"});
            s.Contains("from informix.syscolumns C, informix.systables A where A.tabname = 'sa1010'")
                .Columns({"COLNO:I", "COLNAME:C:128"});
            int colno = 1;
            for (const char *c : {"a1_cod", "a1_val", "d_e_l_e_t_", "r_e_c_n_o_", "r_e_c_d_e_l_"})
                s.Row({std::to_string(colno++), S::Value(c)});
            std::vector<std::string> columns = {"IDXNAME:C:128", "IDXTYPE:C:1"};
            for (int k = 1; k <= 16; ++k)
                columns.push_back("PART" + std::to_string(k) + ":I");
            s.Contains("from informix.sysindexes B, informix.systables A where A.tabname = 'sa1010'")
                .Columns(columns);
            auto index = [&](const char *name, const char *type, std::vector<int> parts) {
                std::vector<std::string> row = {S::Value(name), S::Value(type)};
                parts.resize(16, 0);
                for (int p : parts)
                    row.push_back(std::to_string(p));
                s.Row(row);
            };
            index(" 101_3", "U", {4});
            index("sa10101", "D", {1, 4, 3});
            index("sa1010_unq", "U", {1, 5});
            if (shape.valIndex)
                index("sa10102", "U", {2, 4});
            index(shape.oddIndex, "D",
                  std::string(shape.oddIndex).find(';') == std::string::npos ? std::vector<int>{1, 9}
                                                                             : std::vector<int>{1, 4});
        }
        s.Contains("SELECT MAX(R_E_C_N_O_) FROM SA1010").Columns({"M:N:15:0"}).Row({std::to_string(last)});
        for (const char *table : {"SA1010", "SA1010_BKP"})
            s.On(std::string("SELECT COUNT(*) AS TOTAL FROM ") + table)
                .Columns({"TOTAL:N:15:0"})
                .Row({std::to_string(rows)});
        // No value a change would lose.
        s.On("SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE {*}").Columns({"TOTAL:N:15:0"}).Row({"0"});
        s.On("INSERT INTO {*}");
        return s;
    }
    static std::unique_ptr<tTableDefinition> Definition(const char *alias) {
        auto def = std::make_unique<tTableDefinition>("SA1010", alias);
        def->AddField("A1_COD", 'C', 10, 0, true, true);
        def->AddField("A1_VAL", 'N', 12, 2, true, true);
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
        // As the describe gives them: without D_E_L_E_T_.
        auto cod = std::make_unique<tIndexDefinition>("SA10101", false);
        cod->AddKey(0);
        cod->AddKey(3);
        def->AddIndex(std::move(cod));
        auto unq = std::make_unique<tIndexDefinition>("SA1010_UNQ", false);
        unq->AddKey(0);
        unq->AddKey(4);
        def->AddIndex(std::move(unq));
        return def;
    }
    static tActionField *Action(const char *name, char oldType, char type, int oldLength, int length,
                                int oldDecimals, int decimals, uint16_t flags) {
        auto *f =
            new tActionField(name, type, static_cast<uint16_t>(length), static_cast<uint16_t>(decimals));
        f->OldType = oldType;
        f->OldLength = static_cast<uint16_t>(oldLength);
        f->OldDecimals = static_cast<uint16_t>(oldDecimals);
        f->Flags = flags;
        return f;
    }
    static void AddNew(tActionFieldList &actions) {
        actions.Add(Action("A1_COD", 'C', 'C', 10, 10, 0, 0, 0));
        actions.Add(Action("A1_VAL", 'N', 'N', 12, 12, 2, 2, 0));
        actions.Add(Action("A1_NEW", 'C', 'C', 3, 3, 0, 0, tActionField::ADDED));
    }
    static std::string Before() { return tCatalogueReplay("INFORMIX", kDeclared).Table("SA1010"); }
    // A rebuild that adds A1_NEW (ForceAlterTable off) under the rules: its answer; the log's mark before it.
    bool RebuildAddingAField(const S &rules, size_t &mark, bool serial = false,
                             const std::string &ini = "ForceAlterTable=0") {
        Script(rules);
        tInformixConnection *db = Make(ini);
        auto def = Definition(alias_.c_str());
        def->SetAutoRecno(serial);
        tActionFieldList actions;
        AddNew(actions);
        mark = Mark();
        return db->AlterTable(def.get(), actions);
    }
};

TEST_F(IfxRebuild, KeepsEveryRowEveryIndexWithItsKeysAndUniquenessAndNoBackup) {
    // MAX 0 or below: every row is numbered 0 or below, which no block reaches; their numbers are kept. A
    // definition that does not name R_E_C_D_E_L_ keeps it all the same: the table has it.
    for (const auto &[last, named] : {std::pair{0LL, true}, {-3LL, true}, {5000LL, true}, {5000LL, false}}) {
        SCOPED_TRACE(std::to_string(last) + (named ? "" : ", R_E_C_D_E_L_ not named"));
        Script(Catalogue(last, 7));
        tInformixConnection *db = Make("ForceAlterTable=0");
        auto def = Definition(alias_.c_str());
        if (!named)
            def = WithoutColumn(*def, "R_E_C_D_E_L_");
        tActionFieldList actions;
        AddNew(actions);
        const size_t mark = Mark();
        ASSERT_TRUE(db->AlterTable(def.get(), actions)) << db->GetLastErrorText();
        tCatalogueReplay after("INFORMIX", kDeclared);
        after.Replay(log_, mark);
        EXPECT_EQ(after.Table("SA1010"),
                  "SA1010(A1_COD,A1_VAL,A1_NEW,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) KEY; "
                  "INDEX SA10101(A1_COD,R_E_C_N_O_,D_E_L_E_T_); "
                  "UNIQUE SA1010_UNQ(A1_COD,R_E_C_D_E_L_)")
            << log_.Text(mark);
        EXPECT_FALSE(after.Has("SA1010_BKP"));
        const Lines sent = Sent(mark);
        for (const std::string &expected :
             {std::string(
                  "INSERT INTO SA1010_BKP(A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                  "A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ FROM SA1010 WHERE R_E_C_N_O_ <= 0"),
              std::string(
                  "INSERT INTO SA1010(A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                  "A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ FROM SA1010_BKP  WHERE R_E_C_N_O_ <= 0"),
              std::string("CREATE UNIQUE INDEX SA1010_UNQ ON SA1010 (A1_COD,R_E_C_D_E_L_)")})
            EXPECT_NE(std::find(sent.begin(), sent.end(), expected), sent.end()) << expected << "\n"
                                                                                 << log_.Text(mark);
        EXPECT_EQ(log_.Text(mark).find("CATALOGUE REFUSED"), std::string::npos) << log_.Text(mark);
    }
}

// The control columns the definition does not name come back with the types the gateway gives them, not
// those the describe reads (INTEGER reads as a number with decimals), and keep their values.
TEST_F(IfxRebuild, ControlColumnsTheDefinitionDoesNotNameKeepTheirTypes) {
    tShape shape;
    shape.carried = true;
    Script(Catalogue(5000, 7, shape));
    tInformixConnection *db = Make("ForceAlterTable=0");
    auto def = Definition(alias_.c_str());
    tActionFieldList actions;
    AddNew(actions);
    const size_t mark = Mark();
    ASSERT_TRUE(db->AlterTable(def.get(), actions)) << db->GetLastErrorText();
    const Lines sent = Sent(mark);
    const auto created = std::find_if(sent.begin(), sent.end(), [](const std::string &l) {
        return l.rfind("CREATE TABLE SA1010(", 0) == 0;
    });
    ASSERT_NE(created, sent.end()) << log_.Text(mark);
    EXPECT_NE(created->find("R_E_C_I_N_P_ INTEGER"), std::string::npos) << *created;
    EXPECT_NE(created->find("S_T_A_M_P_ DATE"), std::string::npos) << *created;
    const std::string copied =
        "INSERT INTO SA1010(A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,R_E_C_I_N_P_,"
        "S_T_A_M_P_) SELECT A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,R_E_C_I_N_P_,"
        "S_T_A_M_P_ FROM SA1010_BKP  WHERE R_E_C_N_O_ <= 0";
    EXPECT_NE(std::find(sent.begin(), sent.end(), copied), sent.end()) << log_.Text(mark);
    tCatalogueReplay after("INFORMIX", Declared(shape));
    after.Replay(log_, mark);
    EXPECT_EQ(after.Table("SA1010"),
              "SA1010(A1_COD,A1_VAL,A1_NEW,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,R_E_C_I_N_P_,S_T_A_M_P_) KEY; "
              "INDEX SA10101(A1_COD,R_E_C_N_O_,D_E_L_E_T_); UNIQUE SA1010_UNQ(A1_COD,R_E_C_D_E_L_)")
        << log_.Text(mark);
    EXPECT_EQ(log_.Text(mark).find("CATALOGUE REFUSED"), std::string::npos) << log_.Text(mark);
}

// The new table is numbered by the DBMS (SERIAL) exactly when the old one was, whatever the session's
// AUTORECNO switch says; the backup keeps the numbers as they are.
TEST_F(IfxRebuild, TheNewTableKeepsTheOldNumberingKind) {
    for (bool serial : {false, true}) {
        for (bool sessionSwitch : {false, true}) {
            SCOPED_TRACE(std::string(serial ? "serial table" : "plain table") +
                         (sessionSwitch ? ", AUTORECNO on" : ""));
            Script(Catalogue(5000, 7));
            tInformixConnection *db = Make("ForceAlterTable=0");
            db->SetAutoRecnoMode(sessionSwitch);
            auto def = Definition(alias_.c_str());
            def->SetAutoRecno(serial);
            tActionFieldList actions;
            AddNew(actions);
            const size_t mark = Mark();
            ASSERT_TRUE(db->AlterTable(def.get(), actions)) << db->GetLastErrorText();
            EXPECT_EQ(db->GetAutoRecnoMode(), sessionSwitch);
            for (const tStandinStatement &st : log_.Statements(mark)) {
                if (st.Sql.rfind("CREATE TABLE SA1010_BKP(", 0) == 0) {
                    EXPECT_EQ(st.Sql.find("SERIAL"), std::string::npos) << st.Sql;
                } else if (st.Sql.rfind("CREATE TABLE SA1010(", 0) == 0) {
                    EXPECT_EQ(st.Sql.find("R_E_C_N_O_ SERIAL") != std::string::npos, serial) << st.Sql;
                }
            }
        }
    }
}

// A failure at any step, before the table is dropped and after: rolled back, SA1010 is there as it was (its
// columns with their types, the record numbers SERIAL or not, the key under its own name, the indexes),
// SA1010_BKP is not (it would make a second key of the backup's name), and the answer
// names the step.
TEST_F(IfxRebuild, AFailureAtAnyStepLeavesTheTableAsItWas) {
    const struct {
        const char *fails;
        const char *step;
    } cases[] = {
        {"LOCK TABLE SA1010 IN EXCLUSIVE MODE", "lock the table"},
        {"CREATE TABLE SA1010_BKP", "create the backup table"},
        {"INSERT INTO SA1010_BKP", "copy the rows into the backup"},
        {"DROP TABLE SA1010", "drop the table"},
        {"CREATE TABLE SA1010(", "create the new table"},
        {"FROM SA1010_BKP  WHERE R_E_C_N_O_ > 0", "copy the rows back"},
        {"CREATE UNIQUE INDEX SA1010_UNQ", "make the indexes again"},
    };
    for (bool serial : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.fails) + (serial ? ", SERIAL" : ""));
            S s;
            s.Contains(c.fails).Times(1).Diag("22001", -1279, "Value exceeds string column length.");
            s.Append(Catalogue(5000, 7, {serial}));
            size_t mark = 0;
            EXPECT_FALSE(RebuildAddingAField(s, mark, serial));
            const std::string error = conn_->GetLastErrorText();
            EXPECT_NE(error.find(c.step), std::string::npos) << error;
            EXPECT_NE(error.find("kept as it was"), std::string::npos) << error;
            EXPECT_TRUE(error.find("Value exceeds") != std::string::npos ||
                        error.find("ExecInBlocks") != std::string::npos)
                << error;
            tCatalogueReplay before("INFORMIX", Declared({serial})), after("INFORMIX", Declared({serial}));
            after.ReplayTransactions(log_, mark, {c.fails});
            EXPECT_EQ(after.Describe("SA1010"), before.Describe("SA1010")) << log_.Text(mark);
            EXPECT_FALSE(after.Has("SA1010_BKP")) << log_.Text(mark);
        }
}

// A backup without its table (a rebuild cut short between its drop and the new table) takes the table's name
// again before the change, in a transaction of its own over the backup locked first, and the change goes on;
// a put-back refused leaves the backup as it was and the change is refused before any DDL.
TEST_F(IfxRebuild, ABackupWithoutItsTableTakesItsPlaceFirst) {
    // SA1010 as the rebuild left it: its rows in SA1010_BKP, made with its key and no other index.
    Lines left = kDeclared;
    for (const char *ddl :
         {"DROP INDEX SA10101", "DROP INDEX SA1010_UNQ", "RENAME TABLE SA1010 TO SA1010_BKP"})
        left.push_back(ddl);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the put-back refused" : "put back");
        S s;
        if (refused)
            s.Contains("RENAME TABLE SA1010_BKP TO SA1010")
                .Times(1)
                .Diag("42S01", -310, "Table already exists.");
        s.Append(Catalogue(5000, 7));
        for (size_t i = kDeclared.size(); i < left.size(); ++i)
            s.Line("declare " + left[i]);
        size_t mark = 0;
        EXPECT_EQ(RebuildAddingAField(s, mark), !refused) << conn_->GetLastErrorText();
        const Lines sent = Sent(mark);
        const auto at = [&](const std::string &sql) { return std::find(sent.begin(), sent.end(), sql); };
        ASSERT_NE(at("RENAME TABLE SA1010_BKP TO SA1010"), sent.end()) << log_.Text(mark);
        EXPECT_EQ(at("LOCK TABLE SA1010_BKP IN EXCLUSIVE MODE") + 1, at("RENAME TABLE SA1010_BKP TO SA1010"))
            << log_.Text(mark);
        tCatalogueReplay after("INFORMIX", left);
        after.ReplayTransactions(log_, mark, {"RENAME TABLE SA1010_BKP TO SA1010"});
        if (refused) {
            EXPECT_NE(std::string(conn_->GetLastErrorText()).find("could not be settled: it is kept"),
                      std::string::npos)
                << conn_->GetLastErrorText();
            EXPECT_EQ(at("LOCK TABLE SA1010 IN EXCLUSIVE MODE"), sent.end()) << log_.Text(mark);
            EXPECT_TRUE(after.Has("SA1010_BKP")) << log_.Text(mark);
            EXPECT_FALSE(after.Has("SA1010")) << log_.Text(mark);
        } else {
            EXPECT_FALSE(after.Has("SA1010_BKP")) << log_.Text(mark);
            EXPECT_EQ(after.Table("SA1010"),
                      "SA1010(A1_COD,A1_VAL,A1_NEW,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) KEY")
                << log_.Text(mark);
        }
    }
}

// A failure after the drop (an index refused) is rolled back with every index, the one over a column the
// failed request drops too (a plain one: dropping a key of a unique index is refused before any DDL).
TEST_F(IfxRebuild, TheRollbackPutsBackEveryIndex) {
    S s;
    s.Contains("CREATE UNIQUE INDEX SA1010_UNQ")
        .Times(1)
        .Diag("23000", -371, "Cannot create unique index on column with duplicate data.");
    s.Append(Catalogue(5000, 7, {false, true, nullptr, true}));
    Script(s);
    tInformixConnection *db = Make("ForceAlterTable=0");
    auto def = Definition(alias_.c_str());
    tActionFieldList actions;
    actions.Add(Action("A1_COD", 'C', 'C', 10, 10, 0, 0, 0));
    actions.Add(Action("A1_VAL", 'N', 'N', 12, 12, 2, 2, tActionField::DROPPED));
    actions.Add(Action("A1_NEW", 'C', 'C', 3, 3, 0, 0, tActionField::ADDED));
    const size_t mark = Mark();
    EXPECT_FALSE(db->AlterTable(def.get(), actions));
    const std::string error = db->GetLastErrorText();
    EXPECT_NE(error.find("make the indexes again"), std::string::npos) << error;
    EXPECT_NE(error.find("kept as it was"), std::string::npos) << error;
    tCatalogueReplay after("INFORMIX", Declared({false, true, nullptr, true}));
    after.ReplayTransactions(log_, mark, {"CREATE UNIQUE INDEX SA1010_UNQ"});
    EXPECT_EQ(after.Table("SA1010"),
              tCatalogueReplay("INFORMIX", Declared({false, true, nullptr, true})).Table("SA1010"))
        << log_.Text(mark);
    EXPECT_FALSE(after.Has("SA1010_BKP")) << log_.Text(mark);
}

// Without the highest number the copy-out would run no block and the table would go with its rows.
// A date changed to characters is not copied, in place or by the rebuild: the change is refused before any
// DDL while a row holds a value of it, and goes through when none does.
TEST_F(IfxRebuild, ADateMadeCharactersIsRefusedWhileItHoldsValues) {
    const std::string probe =
        "SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE A1_DAT IS NOT NULL AND TRIM(A1_DAT) <> ''";
    for (const char *mode : {"ForceAlterTable=1", "ForceAlterTable=0"}) {
        for (bool held : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (held ? " held" : " empty"));
            S s;
            s.On(probe).Columns({"TOTAL:N:15:0"}).Row({held ? "2" : "0"});
            s.Append(Catalogue(5000, 7));
            Script(s);
            tInformixConnection *db = Make(mode);
            auto def = Definition(alias_.c_str());
            def->AddField("A1_DAT", 'D', 8, 0, true, true);
            tActionFieldList actions;
            AddNew(actions);
            actions.Add(Action("A1_DAT", 'D', 'C', 8, 8, 0, 0, tActionField::TYPE_CHANGED));
            const size_t mark = Mark();
            const bool ok = db->AlterTable(def.get(), actions);
            const std::string log = log_.Text(mark);
            EXPECT_NE(log.find(probe), std::string::npos) << log;
            if (held) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(conn_->GetLastErrorCode(), -19);
                EXPECT_EQ(log.find("ALTER TABLE"), std::string::npos) << log;
                EXPECT_EQ(log.find("CREATE TABLE"), std::string::npos) << log;
            }
        }
    }
}

// An index the catalogue lists but the change could not make again (a key part over a column it does not
// list, a name no statement may hold) is refused before any DDL, not left behind with success.
TEST_F(IfxRebuild, AnIndexItCannotReadIsRefusedBeforeAnyDdl) {
    for (const char *name : {"sa10103", "sa;10103"}) {
        SCOPED_TRACE(name);
        size_t mark = 0;
        EXPECT_FALSE(RebuildAddingAField(Catalogue(5000, 7, {false, false, name}), mark));
        EXPECT_EQ(conn_->GetLastErrorCode(), -19);
        EXPECT_EQ(log_.Text(mark).find("CATALOGUE"), std::string::npos) << log_.Text(mark);
    }
}

TEST_F(IfxRebuild, AnUnreadableHighestNumberIsRefusedBeforeAnyDdl) {
    S s;
    s.Contains("SELECT MAX(R_E_C_N_O_) FROM SA1010")
        .Diag("HY000", -206, "The specified table is not in the database.");
    s.Append(Catalogue(5000, 7));
    size_t mark = 0;
    EXPECT_FALSE(RebuildAddingAField(s, mark));
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    EXPECT_EQ(log_.Text(mark).find("CATALOGUE"), std::string::npos) << log_.Text(mark);
}

// A backup that holds fewer rows than the table (a copy out that missed some) would lose them with the table:
// the counts differ and the rebuild stops before the drop, rolled back.
TEST_F(IfxRebuild, ARowTheCopyMissedStopsTheRebuildBeforeTheDrop) {
    S s;
    s.On("SELECT COUNT(*) AS TOTAL FROM SA1010_BKP").Columns({"TOTAL:N:15:0"}).Row({"7"});
    s.Append(Catalogue(5000, 8));
    size_t mark = 0;
    EXPECT_FALSE(RebuildAddingAField(s, mark));
    EXPECT_TRUE(log_.Find({"DROP TABLE"}, mark).empty()) << log_.Text(mark);
    tCatalogueReplay after("INFORMIX", kDeclared);
    after.ReplayTransactions(log_, mark);
    EXPECT_EQ(after.Table("SA1010"), Before());
    EXPECT_FALSE(after.Has("SA1010_BKP"));
}

// In place, a number made text on a table whose rows are all numbered 0 (MAX 0) converts the values through
// the work column, rows 0 and below included; on an empty table the new column is only added.
TEST_F(IfxRebuild, InPlaceConversionKeepsTheValuesOfRowsNumberedZero) {
    for (bool rows : {true, false}) {
        SCOPED_TRACE(rows ? "rows numbered 0" : "empty");
        S s;
        s.On("RENAME COLUMN SA1010.A1_VAL TO TMPC1");
        s.On("UPDATE SA1010 SET A1_VAL = cast(cast( TMPC1 as DECIMAL(32,2)) as VARCHAR(14)) {*}");
        s.Append(Catalogue(0, rows ? 3 : 0));
        Script(s);
        tInformixConnection *db = Make();
        auto def = Definition(alias_.c_str());
        tActionFieldList actions;
        actions.Add(Action("A1_COD", 'C', 'C', 10, 10, 0, 0, 0));
        actions.Add(Action("A1_VAL", 'N', 'C', 12, 14, 2, 0,
                           tActionField::TYPE_CHANGED | tActionField::LENGTH_CHANGED |
                               tActionField::DECIMALS_CHANGED));
        const size_t mark = Mark();
        ASSERT_TRUE(db->AlterTable(def.get(), actions)) << db->GetLastErrorText();
        const Lines sent = Sent(mark);
        const Lines expected =
            rows ? Lines{"LOCK TABLE SA1010 IN EXCLUSIVE MODE",
                         "RENAME COLUMN SA1010.A1_VAL TO TMPC1",
                         "ALTER TABLE SA1010 ADD ( A1_VAL VARCHAR(14) DEFAULT '              ' NOT NULL)",
                         "UPDATE SA1010 SET A1_VAL = cast(cast( TMPC1 as DECIMAL(32,2)) as VARCHAR(14)) "
                         "WHERE R_E_C_N_O_ "
                         "<= 0",
                         "ALTER TABLE SA1010 DROP ( TMPC1)",
                         "COMMIT WORK"}
                 : Lines{"LOCK TABLE SA1010 IN EXCLUSIVE MODE", "RENAME COLUMN SA1010.A1_VAL TO TMPC1",
                         "ALTER TABLE SA1010 ADD ( A1_VAL VARCHAR(14) DEFAULT '              ' NOT NULL)",
                         "ALTER TABLE SA1010 DROP ( TMPC1)", "COMMIT WORK"};
        Lines changes;
        for (const std::string &st : sent)
            if (st.rfind("SELECT", 0) != 0 && st.rfind("select", 0) != 0)
                changes.push_back(st);
        EXPECT_EQ(changes, expected) << log_.Text(mark);
    }
}

// In place, an index over a number made text (which goes with its work column) is dropped before the
// change and made again after it under its name, unique, with its whole key list.
TEST_F(IfxRebuild, InPlaceConversionMakesTheIndexOverTheColumnAgain) {
    S s;
    s.On("RENAME COLUMN SA1010.A1_VAL TO TMPC1");
    s.On("UPDATE SA1010 SET A1_VAL = cast(cast( TMPC1 as DECIMAL(32,2)) as VARCHAR(14)) {*}");
    s.Append(Catalogue(5000, 7, {false, true}));
    Script(s);
    tInformixConnection *db = Make();
    auto def = Definition(alias_.c_str());
    tActionFieldList actions;
    actions.Add(Action("A1_COD", 'C', 'C', 10, 10, 0, 0, 0));
    actions.Add(
        Action("A1_VAL", 'N', 'C', 12, 14, 2, 0,
               tActionField::TYPE_CHANGED | tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED));
    const size_t mark = Mark();
    ASSERT_TRUE(db->AlterTable(def.get(), actions)) << db->GetLastErrorText();
    Lines changes;
    for (const std::string &st : Sent(mark))
        if (st.rfind("SELECT", 0) != 0 && st.rfind("select", 0) != 0 &&
            st.find(" WHERE R_E_C_N_O_ > ") == std::string::npos)
            changes.push_back(st);
    EXPECT_EQ(changes,
              (Lines{"LOCK TABLE SA1010 IN EXCLUSIVE MODE", "DROP INDEX SA10102",
                     "RENAME COLUMN SA1010.A1_VAL TO TMPC1",
                     "ALTER TABLE SA1010 ADD ( A1_VAL VARCHAR(14) DEFAULT '              ' NOT NULL)",
                     "UPDATE SA1010 SET A1_VAL = cast(cast( TMPC1 as DECIMAL(32,2)) as VARCHAR(14)) WHERE "
                     "R_E_C_N_O_ <= 0",
                     "CREATE UNIQUE INDEX SA10102 ON SA1010 (A1_VAL,R_E_C_N_O_)",
                     "ALTER TABLE SA1010 DROP ( TMPC1)", "COMMIT WORK"}))
        << log_.Text(mark);
    tCatalogueReplay after("INFORMIX", Declared({false, true}));
    after.ReplayTransactions(log_, mark);
    EXPECT_NE(after.Table("SA1010").find("UNIQUE SA10102(A1_VAL,R_E_C_N_O_)"), std::string::npos)
        << log_.Text(mark);
    EXPECT_EQ(log_.Text(mark).find("CATALOGUE REFUSED"), std::string::npos) << log_.Text(mark);
}

// Each column's own default as sysdefaults keeps it comes back in the new table (and in the backup a failed
// rebuild would make the table again from) as Informix takes it after DEFAULT: a character literal quoted,
// its quotes doubled and the blanks the catalogue pads it with dropped; a number's digits; an expression by
// its name; NULL leaves the column taking NULLs. A number is kept as an encoded form, a blank and its text:
// the text is read. A kind the driver does not know, a number it cannot read, a DATE or DATETIME literal
// leave the gateway's empty value, with one warning that names the default as the catalogue has it; the
// gateway's own blanks leave it without a word.
TEST_F(IfxRebuild, OwnDefaultsComeBackAsInformixTakesThem) {
    struct tCase {
        const char *type;             // sysdefaults.type
        std::string stored;           // sysdefaults.default
        int coltype;                  // of the column, its NOT NULL bit included
        const char *column;           // the column, as Informix keeps its name
        const char *expected;         // its DDL in the new table
        const char *warned = nullptr; // the default as the warning names it; none for no warning
    };
    const std::string pad(240, ' ');
    const tCase cases[] = {
        {"L", "it's A" + pad, 269, "a1_cod", "A1_COD VARCHAR(10) DEFAULT 'it''s A' NOT NULL,"},
        {"L", "          " + pad, 269, "a1_cod", "A1_COD VARCHAR(10) DEFAULT '          ' NOT NULL,"},
        {"U", "", 269, "a1_cod", "A1_COD VARCHAR(10) DEFAULT USER NOT NULL,"},
        {"C", "", 269, "a1_cod", "A1_COD VARCHAR(10) DEFAULT CURRENT NOT NULL,"},
        {"T", "", 269, "a1_cod", "A1_COD VARCHAR(10) DEFAULT TODAY NOT NULL,"},
        {"S", "", 269, "a1_cod", "A1_COD VARCHAR(10) DEFAULT DBSERVERNAME NOT NULL,"},
        {"N", "", 13, "a1_cod", "A1_COD VARCHAR(10) DEFAULT NULL,"},
        {"X", "", 269, "a1_cod", "A1_COD VARCHAR(10) DEFAULT '          ' NOT NULL,", "(sysdefaults type X)"},
        {"L", "  -12.5e2 " + pad, 259, "a1_val", "A1_VAL FLOAT DEFAULT -12.5e2 NOT NULL,"},
        {"L", "35 5" + pad, 259, "a1_val", "A1_VAL FLOAT DEFAULT 5 NOT NULL,"},
        {"L", "3132  12" + pad, 259, "a1_val", "A1_VAL FLOAT DEFAULT 12 NOT NULL,"},
        {"L", "3565 5e" + pad, 259, "a1_val", "A1_VAL FLOAT DEFAULT 0.0 NOT NULL,", "5e"},
        {"L", "5e" + pad, 259, "a1_val", "A1_VAL FLOAT DEFAULT 0.0 NOT NULL,", "5e"},
        {"L", "07e9 2026-01-31" + pad, 263, "a1_val", "A1_VAL FLOAT DEFAULT 0.0 NOT NULL,", "2026-01-31"},
        {"L", "0a3f 2026-01-31 10:00:00" + pad, 266, "a1_val", "A1_VAL FLOAT DEFAULT 0.0 NOT NULL,",
         "2026-01-31 10:00:00"},
        {"L", "0.0" + pad, 259, "a1_val", "A1_VAL FLOAT DEFAULT 0.0 NOT NULL,"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.stored.substr(0, c.stored.find_last_not_of(' ') + 1));
        S rules = Catalogue(5, 5);
        rules
            .Contains("from informix.sysdefaults D, informix.syscolumns C, informix.systables A where "
                      "A.tabname = 'sa1010'")
            .Columns({"COLNAME:C:128", "COLTYPE:I", "TYPE:C:1", "DEFAULT:C:256"})
            .Row({S::Value(c.column), std::to_string(c.coltype), S::Value(c.type), S::Value(c.stored)});
        size_t mark = 0;
        ::testing::internal::CaptureStdout();
        const bool rebuilt = RebuildAddingAField(rules, mark, false, "ForceAlterTable=0\nMsgWarnings=1");
        FlushConsoleLog();
        const std::string console = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(rebuilt) << log_.Text(mark);
        std::vector<std::string> warnings;
        std::istringstream lines(console);
        for (std::string line; std::getline(lines, line);)
            if (line.find("cannot be written back") != std::string::npos)
                warnings.push_back(line);
        if (c.warned == nullptr) {
            EXPECT_TRUE(warnings.empty()) << console;
        } else {
            ASSERT_EQ(warnings.size(), 1u) << console;
            const std::string column = c.column[3] == 'c' ? "A1_COD" : "A1_VAL";
            EXPECT_NE(warnings[0].find("Column [" + column + "] of table [SA1010]: its default " + c.warned +
                                       " cannot be written back"),
                      std::string::npos)
                << warnings[0];
        }
        std::string created, backup;
        for (const std::string &st : Sent(mark)) {
            if (st.rfind("CREATE TABLE SA1010(", 0) == 0)
                created = st;
            if (st.rfind("CREATE TABLE SA1010_BKP(", 0) == 0)
                backup = st;
        }
        EXPECT_NE(created.find(c.expected), std::string::npos) << created;
        EXPECT_NE(backup.find(c.expected), std::string::npos) << backup;
        EXPECT_EQ(log_.Text(mark).find("CATALOGUE REFUSED"), std::string::npos) << log_.Text(mark);
    }
}

} // namespace
} // namespace vandrel::test
