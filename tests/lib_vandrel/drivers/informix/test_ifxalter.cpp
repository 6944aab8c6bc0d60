// Informix table alteration over the stand-in ODBC driver: the plans of AlterTable with their statements,
// the refusals of the rebuild, and the lock that serialises the RENAME COLUMN and ALTER TABLE statements of
// two sessions (the rebuild's steps and failures: test_ifxrebuild.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/ifxcatalogtexts.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

struct tAction {
    const char *name;
    char oldType, type;
    int oldLength, length, oldDecimals, decimals;
    uint16_t flags;
};

class IfxAlter : public IfxTest {
protected:
    static std::unique_ptr<tTableDefinition> Definition(const char *alias) {
        auto def = std::make_unique<tTableDefinition>("SA1010", alias);
        def->AddField("A1_COD", 'C', 10, 0, true, true);
        def->AddField("A1_VAL", 'N', 12, 2, true, true);
        def->AddField("A1_OLD", 'C', 4, 0, true, true);
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        auto cod = std::make_unique<tIndexDefinition>("SA10101", false);
        cod->AddKey(0);
        cod->AddKey(4);
        def->AddIndex(std::move(cod));
        auto old = std::make_unique<tIndexDefinition>("SA10102", false);
        old->AddKey(2);
        old->AddKey(4);
        def->AddIndex(std::move(old));
        return def;
    }
    // Every field of the definition as an unchanged action, then the changes.
    static void Actions(tActionFieldList &list, const std::vector<tAction> &changes) {
        const tAction base[] = {{"A1_COD", 'C', 'C', 10, 10, 0, 0, 0},
                                {"A1_VAL", 'N', 'N', 12, 12, 2, 2, 0},
                                {"A1_OLD", 'C', 'C', 4, 4, 0, 0, 0}};
        std::vector<tAction> all(std::begin(base), std::end(base));
        for (const tAction &c : changes) {
            bool replaced = false;
            for (tAction &a : all)
                if (std::string(a.name) == c.name) {
                    a = c;
                    replaced = true;
                }
            if (!replaced)
                all.push_back(c);
        }
        for (const tAction &a : all) {
            auto *f = new tActionField(a.name, a.type, static_cast<uint16_t>(a.length),
                                       static_cast<uint16_t>(a.decimals));
            f->OldType = a.oldType;
            f->OldLength = static_cast<uint16_t>(a.oldLength);
            f->OldDecimals = static_cast<uint16_t>(a.oldDecimals);
            f->Flags = a.flags;
            list.Add(f);
        }
    }
    // SA1010 as the gateway made it, without indexes, held by the stand-in's catalogue (which answers the
    // driver's reads of syscolumns and sysindexes and follows the DDL), and the reads and writes of its
    // rows: `last` the highest record number. `fields`: the fields' DDL in place of the gateway's.
    static S Rows(long long last, const std::string &fields = "A1_COD VARCHAR(10) DEFAULT '          ' NOT "
                                                              "NULL,A1_VAL FLOAT DEFAULT 0.0 NOT NULL,A1_OLD "
                                                              "VARCHAR(4) DEFAULT '    ' NOT NULL") {
        S s;
        s.Line("catalogue INFORMIX").Line("declare " + Table("SA1010", fields));
        s.On("SELECT MAX(R_E_C_N_O_) FROM SA1010").Columns({"M:N:15:0"}).Row({std::to_string(last)});
        s.On("SELECT COUNT(*) AS TOTAL FROM SA1010").Columns({"TOTAL:N:15:0"}).Row({last > 0 ? "5" : "0"});
        // The stand-in keeps no rows: a probe finds no value a change would lose; the updates of the
        // conversions and the fills reach the rows.
        s.On("SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE {*}").Columns({"TOTAL:N:15:0"}).Row({"0"});
        s.On("UPDATE SA1010 SET {*}").RowCount(5);
        return s;
    }
    static std::string Table(const std::string &name, const std::string &fields) {
        return "CREATE TABLE " + name + " (" + fields +
               ",D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL,R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL)";
    }
    // The statements sent, the blocks of ExecInBlocks cut at their WHERE.
    Lines SentTexts(size_t mark) const {
        Lines out;
        for (const tStandinStatement &st : log_.Statements(mark)) {
            std::string sql = st.Sql;
            // The plan's row count and catalogue reads of the indexes (checked in test_ifxrebuild.cpp), and
            // the describe of the columns a change restates.
            if (sql == "SELECT COUNT(*) AS TOTAL FROM SA1010" || sql.rfind("select ", 0) == 0 ||
                sql.rfind("SELECT ncols ", 0) == 0)
                continue;
            size_t at = sql.find(" WHERE R_E_C_N_O_ > ");
            if (at != std::string::npos && (sql.rfind("UPDATE", 0) == 0 || sql.rfind("INSERT", 0) == 0))
                sql = sql.substr(0, at) + " <blocks>";
            if (out.empty() || out.back() != sql || sql.find("<blocks>") == std::string::npos)
                out.push_back(sql);
        }
        return out;
    }
};

const char *const kMax = "SELECT MAX(R_E_C_N_O_) FROM SA1010";

// What a change in place sends: the highest number and the probes, then one transaction that locks the table,
// probes its rows again and reads the highest number again under the lock, and runs the DDL.
Lines InPlace(const Lines &probes, const Lines &ddl) {
    Lines out = {kMax};
    out.insert(out.end(), probes.begin(), probes.end());
    out.push_back("LOCK TABLE SA1010 IN EXCLUSIVE MODE");
    out.insert(out.end(), probes.begin(), probes.end());
    out.push_back(kMax);
    out.insert(out.end(), ddl.begin(), ddl.end());
    out.push_back("COMMIT WORK");
    return out;
}

TEST_F(IfxAlter, PlansInPlaceByChange) {
    const std::string cod10 = "VARCHAR(10) DEFAULT '          ' NOT NULL";
    struct tCase {
        const char *name;
        std::string ini;
        long long last; // -1: the highest number cannot be read
        std::vector<tAction> changes;
        Lines sent;
        bool ok = true;
        const char *fields = nullptr; // the fields' DDL in place of the gateway's
    } cases[] = {
        {"add",
         "",
         5,
         {{"A1_NEW", 'C', 'C', 3, 3, 0, 0, 2}},
         InPlace({}, {"ALTER TABLE SA1010 ADD ( A1_NEW VARCHAR(3) DEFAULT '   ' NOT NULL)"})},
        {"add, clean",
         "CleanAddFields=1",
         5,
         {{"A1_NEW", 'C', 'C', 3, 3, 0, 0, 2}, {"A1_N2", 'N', 'N', 5, 5, 0, 0, 2}},
         InPlace({}, {"ALTER TABLE SA1010 ADD ( A1_NEW VARCHAR(3) DEFAULT '   ' NOT NULL,A1_N2 FLOAT DEFAULT "
                      "0.0 NOT NULL)",
                      "UPDATE SA1010 SET A1_NEW = '   ' WHERE R_E_C_N_O_ <= 0",
                      "UPDATE SA1010 SET A1_NEW = '   ' <blocks>"})},
        // Under the lock the probes run whatever the count found: a row may have come since.
        {"number to text, empty table",
         "",
         0,
         {{"A1_VAL", 'N', 'C', 12, 10, 2, 0, 8 | 16 | 32}},
         {kMax, "LOCK TABLE SA1010 IN EXCLUSIVE MODE",
          "SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE A1_VAL <> ROUND(A1_VAL,2)",
          "SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE A1_VAL >= 1E7 OR A1_VAL <= -1E6", kMax,
          "RENAME COLUMN SA1010.A1_VAL TO TMPC1", "ALTER TABLE SA1010 ADD ( A1_VAL " + cod10 + ")",
          "ALTER TABLE SA1010 DROP ( TMPC1)", "COMMIT WORK"}},
        {"number to text with rows",
         "",
         5,
         {{"A1_VAL", 'N', 'C', 12, 10, 2, 0, 8 | 16 | 32}},
         InPlace({"SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE A1_VAL <> ROUND(A1_VAL,2)",
                  "SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE A1_VAL >= 1E7 OR A1_VAL <= -1E6"},
                 {"RENAME COLUMN SA1010.A1_VAL TO TMPC1", "ALTER TABLE SA1010 ADD ( A1_VAL " + cod10 + ")",
                  "UPDATE SA1010 SET A1_VAL = cast(cast( TMPC1 as DECIMAL(32,2)) as VARCHAR(10)) WHERE "
                  "R_E_C_N_O_ <= 0",
                  "UPDATE SA1010 SET A1_VAL = cast(cast( TMPC1 as DECIMAL(32,2)) as VARCHAR(10)) <blocks>",
                  "ALTER TABLE SA1010 DROP ( TMPC1)"})},
        {"shorten",
         "",
         5,
         {{"A1_COD", 'C', 'C', 10, 5, 0, 0, 16}},
         InPlace({"SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE LENGTH(A1_COD) > 5"},
                 {"UPDATE SA1010 SET A1_COD = nvl( substr(A1_COD,1,5) , '     ' )  WHERE R_E_C_N_O_ <= 0",
                  "UPDATE SA1010 SET A1_COD = nvl( substr(A1_COD,1,5) , '     ' )  <blocks>",
                  "ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(5) DEFAULT '     ' NOT NULL)"})},
        // A column that takes NULLs keeps them and its rule, whatever the session's: blanks in their place
        // would change the rows, and could not be taken back.
        {"shorten, a column that takes NULLs",
         "",
         5,
         {{"A1_COD", 'C', 'C', 10, 5, 0, 0, 16}},
         InPlace(
             {"SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE LENGTH(A1_COD) > 5"},
             {"UPDATE SA1010 SET A1_COD = CASE WHEN A1_COD IS NULL THEN NULL ELSE substr(A1_COD,1,5) END  "
              "WHERE R_E_C_N_O_ <= 0",
              "UPDATE SA1010 SET A1_COD = CASE WHEN A1_COD IS NULL THEN NULL ELSE substr(A1_COD,1,5) END  "
              "<blocks>",
              "ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(5))"}),
         true,
         "A1_COD VARCHAR(10),A1_VAL FLOAT DEFAULT 0.0 NOT NULL,A1_OLD VARCHAR(4) DEFAULT '    ' NOT NULL"},
        // Under AcceptNullContent a NOT NULL column stays so.
        {"shorten, nulls accepted",
         "AcceptNullContent=1",
         5,
         {{"A1_COD", 'C', 'C', 10, 5, 0, 0, 16}},
         InPlace({"SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE LENGTH(A1_COD) > 5"},
                 {"UPDATE SA1010 SET A1_COD = nvl( substr(A1_COD,1,5) , '     ' )  WHERE R_E_C_N_O_ <= 0",
                  "UPDATE SA1010 SET A1_COD = nvl( substr(A1_COD,1,5) , '     ' )  <blocks>",
                  "ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(5) DEFAULT '     ' NOT NULL)"})},
        {"widen",
         "",
         5,
         {{"A1_COD", 'C', 'C', 10, 20, 0, 0, 16}},
         InPlace({}, {"ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(20) DEFAULT '" + std::string(20, ' ') +
                      "' NOT NULL)"})},
        {"precision", "", 5, {{"A1_VAL", 'N', 'N', 12, 14, 2, 4, 16 | 32}}, {kMax}},
        // Taken for an empty table, the conversion would drop the column with its values.
        {"number to text, highest number unreadable",
         "",
         -1,
         {{"A1_VAL", 'N', 'C', 12, 10, 2, 0, 8 | 16 | 32}},
         {kMax},
         false},
        {"remove and add",
         "",
         5,
         {{"A1_OLD", 'C', 'C', 4, 4, 0, 0, 4}, {"A1_NEW", 'C', 'C', 3, 3, 0, 0, 2}},
         // The dropped column goes last, once nothing else can fail.
         InPlace({}, {"ALTER TABLE SA1010 ADD ( A1_NEW VARCHAR(3) DEFAULT '   ' NOT NULL)",
                      "ALTER TABLE SA1010 DROP ( A1_OLD)"})},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.last < 0 ? S().On(kMax).Diag("HY000", -206, "The specified table is not in the database.")
               : c.fields ? Rows(c.last, c.fields)
                          : Rows(c.last));
        tInformixConnection *db = Make(c.ini);
        auto def = Definition(alias_.c_str());
        tActionFieldList actions;
        Actions(actions, c.changes);
        const size_t mark = Mark();
        EXPECT_EQ(db->AlterTable(def.get(), actions), c.ok) << db->GetLastErrorText();
        if (!c.ok) {
            EXPECT_EQ(db->GetLastErrorCode(), -19);
        }
        EXPECT_EQ(SentTexts(mark), c.sent);
    }
}

// A column the change alters keeps its own default where it still fits: MODIFY names it again (Informix
// drops a default the statement leaves out). A shrink below a literal, text made a date (its rows would all
// take the default), or a number made text, takes the gateway's empty value.
TEST_F(IfxAlter, ColumnsAlteredInPlaceKeepTheirOwnDefaults) {
    const struct {
        const char *name;
        std::string ini;
        tAction change;
        std::string sent; // the ALTER TABLE that changes the column
    } cases[] = {
        {"widen",
         "",
         {"A1_COD", 'C', 'C', 10, 20, 0, 0, 16},
         "ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(20) DEFAULT 'AB''C' NOT NULL)"},
        {"shorten, the literal fits",
         "",
         {"A1_COD", 'C', 'C', 10, 5, 0, 0, 16},
         "ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(5) DEFAULT 'AB''C' NOT NULL)"},
        {"shorten below the literal",
         "",
         {"A1_COD", 'C', 'C', 10, 3, 0, 0, 16},
         "ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(3) DEFAULT '   ' NOT NULL)"},
        // The session's AcceptNullContent does not make a NOT NULL column take NULLs.
        {"widen, nulls accepted",
         "AcceptNullContent=1",
         {"A1_COD", 'C', 'C', 10, 20, 0, 0, 16},
         "ALTER TABLE SA1010 MODIFY (A1_COD VARCHAR(20) DEFAULT 'AB''C' NOT NULL)"},
        {"text made a date text",
         "",
         {"A1_OLD", 'C', 'D', 4, 8, 0, 0, 8 | 16},
         "ALTER TABLE SA1010 ADD ( A1_OLD VARCHAR(8) DEFAULT '        ' NOT NULL)"},
        {"number made text",
         "",
         {"A1_VAL", 'N', 'C', 12, 10, 2, 0, 8 | 16 | 32},
         "ALTER TABLE SA1010 ADD ( A1_VAL VARCHAR(10) DEFAULT '          ' NOT NULL)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Script(Rows(5, "A1_COD VARCHAR(10) DEFAULT 'AB''C' NOT NULL,A1_VAL FLOAT DEFAULT 5 NOT NULL,A1_OLD "
                       "VARCHAR(4) DEFAULT 'X' NOT NULL"));
        tInformixConnection *db = Make(c.ini);
        auto def = Definition(alias_.c_str());
        tActionFieldList actions;
        Actions(actions, {c.change});
        const size_t mark = Mark();
        ASSERT_TRUE(db->AlterTable(def.get(), actions)) << db->GetLastErrorText() << "\n" << log_.Text(mark);
        const Lines sent = SentTexts(mark);
        EXPECT_NE(std::find(sent.begin(), sent.end(), c.sent), sent.end()) << log_.Text(mark);
        EXPECT_EQ(log_.Text(mark).find("CATALOGUE REFUSED"), std::string::npos) << log_.Text(mark);
    }
}

// A type change that would lose values is refused before any statement, unless the column is empty.
TEST_F(IfxAlter, ATypeChangeThatLosesValuesIsRefusedUnlessTheColumnIsEmpty) {
    for (bool empty : {false, true}) {
        S s;
        s.On("SELECT COUNT(*) AS TOTAL FROM SA1010 WHERE A1_COD IS NOT NULL AND TRIM(A1_COD) <> ''")
            .Columns({"TOTAL:N:15:0"})
            .Row({empty ? "0" : "3"});
        Script(s.Append(Rows(5)));
        tInformixConnection *db = Make();
        auto def = Definition(alias_.c_str());
        tActionFieldList actions;
        Actions(actions, {{"A1_COD", 'C', 'N', 10, 12, 0, 2, 8 | 16 | 32}});
        const size_t mark = Mark();
        EXPECT_EQ(db->AlterTable(def.get(), actions), empty);
        // The empty column goes to a work column, the new one is added, and the work column dropped last.
        EXPECT_EQ(log_.Find({"ALTER TABLE"}, mark).size(), empty ? 2u : 0u);
        if (!empty) {
            EXPECT_EQ(db->GetLastErrorCode(), -19);
        }
    }
}

// A table SA1010_BKP beside SA1010, which may hold the only copy of rows or values while SA1010 holds the
// writes made since, is kept with it, whatever the rows of each: the change is refused before any DDL.
TEST_F(IfxAlter, ABackupBesideItsTableIsKeptWithTheTable) {
    const std::string missing =
        "SELECT COUNT(*) AS TOTAL FROM SA1010_BKP WHERE NOT EXISTS (SELECT 1 FROM SA1010 X "
        "WHERE X.R_E_C_N_O_ = SA1010_BKP.R_E_C_N_O_)";
    for (const char *lacking : {"0", "2"}) {
        SCOPED_TRACE(std::string("rows of the backup SA1010 lacks: ") + lacking);
        S s;
        s.On(missing).Columns({"TOTAL:N:15:0"}).Row({lacking});
        s.Append(Rows(5));
        s.Line("declare " + Table("SA1010_BKP", "A1_COD VARCHAR(10)"));
        s.On("SELECT COUNT(*) AS TOTAL FROM SA1010_BKP").Columns({"TOTAL:N:15:0"}).Row({"5"});
        s.On("INSERT INTO {*} SELECT {*}").RowCount(5);
        Script(s);
        tInformixConnection *db = Make();
        auto def = Definition(alias_.c_str());
        tActionFieldList actions;
        Actions(actions, {{"A1_NEW", 'C', 'C', 3, 3, 0, 0, 2}});
        const size_t mark = Mark();
        EXPECT_FALSE(db->AlterStructure(def.get(), actions));
        EXPECT_EQ(db->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(db->GetLastErrorText()).find("both are kept"), std::string::npos)
            << db->GetLastErrorText();
        EXPECT_EQ(SentTexts(mark), Lines()) << log_.Text(mark);
    }
}

// One session's delayed ALTER TABLE holds back another's RENAME COLUMN and ALTER TABLE; its delayed UPDATE
// holds back nothing.
TEST_F(IfxAlter, TheAlterationLockSerialisesRenamesAndAlterTablesOnly) {
    for (const char *delayed : {"ALTER TABLE SA1010", "UPDATE SA1010"}) {
        SCOPED_TRACE(delayed);
        S s;
        s.On(std::string(delayed) + " {*}").Delay(1500);
        s.Append(Rows(5));
        s.Line("declare " + Table("SB1010", "B1_VAL FLOAT DEFAULT 0.0 NOT NULL"));
        s.On("SELECT MAX(R_E_C_N_O_) FROM SB1010").Columns({"M:N:15:0"}).Row({"5"});
        s.On("SELECT COUNT(*) AS TOTAL FROM SB1010").Columns({"TOTAL:I"}).Row({"5"});
        s.On("SELECT COUNT(*) AS TOTAL FROM SB1010 WHERE {*}").Columns({"TOTAL:N:15:0"}).Row({"0"});
        s.On("UPDATE SB1010 SET {*}").RowCount(5);
        Script(s);
        tInformixConnection *first = Make();
        auto second = std::make_unique<tInformixConnection>("INFORMIX", alias_.c_str(), "", "secret");
        second->SetUp();
        ASSERT_TRUE(second->Connect());
        auto defA = Definition(alias_.c_str());
        tTableDefinition defB("SB1010", alias_.c_str());
        defB.AddField("B1_VAL", 'N', 12, 2, true, true);
        defB.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        tActionFieldList a, b;
        // The first session's ALTER TABLE comes before its UPDATE: a shortened field with a new one.
        Actions(a, {{"A1_COD", 'C', 'C', 10, 5, 0, 0, 16}, {"A1_NEW", 'C', 'C', 3, 3, 0, 0, 2}});
        auto *f = new tActionField("B1_VAL", 'C', 10, 0);
        f->OldType = 'N';
        f->OldLength = 12;
        f->OldDecimals = 2;
        f->Flags = 8 | 16 | 32;
        b.Add(f);
        const size_t mark = Mark();
        auto firstRun = std::async(std::launch::async, [&] { return first->AlterTable(defA.get(), a); });
        // The second starts once the first's delayed statement is in the log.
        for (int i = 0; i < 5000 && log_.Find({delayed}, mark).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(log_.Find({delayed}, mark).empty());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(second->AlterTable(&defB, b)) << second->GetLastErrorText();
        const auto waited = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(firstRun.get());
        // The second's statements come after the first's delayed one ended (its next line in the log).
        const Lines lines = log_.Lines(mark);
        size_t renameAt = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("RENAME COLUMN SB1010.B1_VAL") != std::string::npos)
                renameAt = i + 1;
        }
        ASSERT_GT(renameAt, 0u);
        if (std::string(delayed).rfind("ALTER", 0) == 0) {
            // The lock is held for the whole delay.
            EXPECT_GE(waited, std::chrono::milliseconds(1000));
        } else {
            // Before the first session's next statement, which waits for its UPDATE to end.
            size_t modifyAt = 0;
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find("ALTER TABLE SA1010 MODIFY") != std::string::npos)
                    modifyAt = i + 1;
            EXPECT_LT(renameAt, modifyAt);
        }
        second.reset();
    }
}

// A change in place that restates a column reads the columns' NULL rules first: where that read fails, the
// change is refused before any statement touches the table.
TEST_F(IfxAlter, AFailedReadOfTheRestatedColumnsRefusesTheChangeBeforeAnyDDL) {
    Script(S().Contains("SELECT ncols ").Times(1).Diag("HY000", -242, "Could not open database table.")
               .Append(Rows(5)));
    tInformixConnection *db = Make();
    auto def = Definition(alias_.c_str());
    tActionFieldList actions;
    Actions(actions, {{"A1_COD", 'C', 'C', 10, 20, 0, 0, 16}});
    const size_t mark = Mark();
    EXPECT_FALSE(db->AlterTable(def.get(), actions));
    EXPECT_NE(db->GetLastErrorCode(), 0);
    EXPECT_NE(log_.Text(mark).find("SELECT ncols "), std::string::npos) << log_.Text(mark);
    for (const std::string &sql : SentTexts(mark))
        EXPECT_EQ(sql.rfind("SELECT ", 0), 0u) << sql;
}

// A change in place that fails at any step is rolled back whole: the table, read from the catalogue
// afterwards, has its columns with their types and its unique index as before, and the answer names the step
// and says the rollback went through.
TEST_F(IfxAlter, AFailedStepLeavesTheTableAsItWas) {
    const std::vector<std::string> declared = {
        Table("SA1010", "A1_COD VARCHAR(10) DEFAULT '          ' NOT NULL,A1_VAL FLOAT DEFAULT 0.0 NOT "
                        "NULL,A1_OLD VARCHAR(4) DEFAULT '    ' NOT NULL"),
        "CREATE UNIQUE INDEX SA10103 ON SA1010 (A1_VAL, R_E_C_N_O_, D_E_L_E_T_)"};
    const std::string before = tCatalogueReplay("INFORMIX", declared).Describe("SA1010");
    struct tCase {
        const char *failing; // a fragment of the one statement that fails; empty for none
        const char *step;
    };
    for (const tCase &c :
         {tCase{"LOCK TABLE", "lock the table"},
          tCase{"DROP INDEX", "drop the indexes over the changed columns"},
          tCase{"RENAME COLUMN", "rename the changed columns"},
          tCase{"ALTER TABLE SA1010 ADD", "add the columns"}, tCase{"UPDATE SA1010 SET", "carry the values"},
          tCase{"CREATE UNIQUE INDEX", "make the indexes again"}, tCase{"MODIFY", "drop and resize columns"},
          tCase{"", ""}}) {
        SCOPED_TRACE(c.failing);
        S s;
        if (*c.failing)
            s.Contains(c.failing).Times(1).Diag("HY000", -242, "Could not open database table.");
        s.Append(Rows(5)).Line("declare " + declared[1]);
        Script(s);
        tInformixConnection *db = Make();
        auto def = Definition(alias_.c_str());
        tActionFieldList actions;
        Actions(actions, {{"A1_VAL", 'N', 'C', 12, 10, 2, 0, 8 | 16 | 32},
                          {"A1_COD", 'C', 'C', 10, 5, 0, 0, 16},
                          {"A1_OLD", 'C', 'C', 4, 4, 0, 0, 4},
                          {"A1_NEW", 'C', 'C', 3, 3, 0, 0, 2}});
        const size_t mark = Mark();
        const bool done = db->AlterTable(def.get(), actions);
        EXPECT_EQ(log_.Text(mark).find("CATALOGUE REFUSED"), std::string::npos) << log_.Text(mark);
        tCatalogueReplay after("INFORMIX", declared);
        after.ReplayTransactions(log_, mark, {c.failing});
        if (*c.failing) {
            EXPECT_FALSE(done);
            EXPECT_EQ(db->GetLastErrorCode(), -19);
            const std::string error = db->GetLastErrorText();
            EXPECT_NE(error.find(std::string("\"") + c.step + "\""), std::string::npos) << error;
            EXPECT_NE(error.find("rolled back and the table is kept as it was"), std::string::npos) << error;
            EXPECT_EQ(after.Describe("SA1010"), before) << log_.Text(mark);
        } else {
            EXPECT_TRUE(done) << db->GetLastErrorText();
            EXPECT_EQ(after.Table("SA1010"),
                      "SA1010(A1_COD,D_E_L_E_T_,R_E_C_N_O_,A1_VAL,A1_NEW); UNIQUE SA10103(A1_VAL,R_E_C_N_O_,"
                      "D_E_L_E_T_)")
                << log_.Text(mark);
        }
    }
}

} // namespace
} // namespace vandrel::test
