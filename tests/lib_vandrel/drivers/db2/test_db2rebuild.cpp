// The DB2 rebuild through T_BKP of a table as the gateway makes it (the record-number key, a client's index
// ending in D_E_L_E_T_, the unique key, the stamp column, sequence numbering, rows numbered 0), checked by
// what the stand-in's catalogue holds afterwards: every index with its keys and uniqueness, every column, no
// backup left; a failure at any step is rolled back, which leaves the table as it was, and names the step.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "tests/lib_vandrel/drivers/db2/db2testenv.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/definitioncopy.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

// T as CREATEFILE, CREATEINDEX and the unique-key request of the gateway make it on DB2.
const Lines kBase = {
    "CREATE TABLE APP.T(CODE VARCHAR(10) NOT NULL  DEFAULT '          ',VAL DOUBLE NOT NULL  DEFAULT 0.0,"
    "NOTES BLOB(52428800),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0,"
    "R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0,S_T_A_M_P_ DATE)",
    "CREATE UNIQUE INDEX T_PK ON T(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS",
    "ALTER TABLE APP.T ADD PRIMARY KEY (R_E_C_N_O_)",
    "CREATE INDEX T1 ON APP.T(CODE,R_E_C_N_O_,D_E_L_E_T_) ALLOW REVERSE SCANS",
    "CREATE UNIQUE INDEX T_UNQ ON T(CODE,R_E_C_D_E_L_) ALLOW REVERSE SCANS",
    "CREATE SEQUENCE T_SEQ AS BIGINT START WITH 5001 ORDER",
    "CREATE TRIGGER T_BIR BEFORE INSERT ON T",
};

// With `valIndex` also a client's index over the number VAL; `index` names the client's index T1 otherwise
// (quoted, as DB2 would take a name it cannot write plain).
Lines Declared(bool valIndex, const std::string &index = "T1") {
    Lines out = kBase;
    if (index != "T1")
        for (std::string &ddl : out)
            if (ddl.rfind("CREATE INDEX T1 ", 0) == 0)
                ddl = "CREATE INDEX \"" + index + "\" " + ddl.substr(std::string("CREATE INDEX T1 ").size());
    if (valIndex)
        out.push_back("CREATE INDEX T2 ON APP.T(VAL,R_E_C_N_O_,D_E_L_E_T_) ALLOW REVERSE SCANS");
    return out;
}

const Lines kDeclared = Declared(false);

class Db2Rebuild : public Db2Test {
protected:
    // T in the stand-in's catalogue as Declared(valIndex, index) makes it, which answers the driver's reads
    // of it; `extra` adds a column of a type the table model has no letter for; `codeDefault` gives CODE a
    // default of its own in place of the gateway's empty value.
    static S Catalogue(const char *extra = nullptr, bool valIndex = false, const char *index = "T1",
                       const char *codeDefault = nullptr) {
        S rules;
        rules.Line("catalogue DB2");
        for (std::string ddl : Declared(valIndex, index)) {
            const std::string empty = "CODE VARCHAR(10) NOT NULL  DEFAULT '          '";
            if (codeDefault != nullptr && ddl.find(empty) != std::string::npos)
                ddl.replace(ddl.find(empty), empty.size(),
                            std::string("CODE VARCHAR(10) NOT NULL  DEFAULT ") + codeDefault);
            rules.Line("declare " + ddl);
        }
        // The driver's SYSCAT reads are answered from the catalogue.
        if (extra != nullptr)
            rules.Line(std::string("declare ALTER TABLE APP.T ADD ") + extra + " SMALLINT NOT NULL");
        rules.On("SELECT MAX(R_E_C_N_O_) FROM APP.{name}").Columns({"M:I"}).Row({"5000"});
        rules.On("INSERT INTO APP.T({*}");
        // Seven rows, one of them numbered 0.
        rules.On("SELECT COUNT(*) AS TOTAL FROM APP.T").Columns({"TOTAL:I"}).Row({"7"});
        rules.On("SELECT COUNT(*) AS TOTAL FROM APP.T_BKP").Columns({"TOTAL:I"}).Row({"7"});
        // Every record number of the backup is back in T.
        rules
            .On("SELECT COUNT(*) AS TOTAL FROM APP.T_BKP WHERE NOT EXISTS (SELECT 1 FROM APP.T X WHERE "
                "X.R_E_C_N_O_ = APP.T_BKP.R_E_C_N_O_)")
            .Columns({"TOTAL:I"})
            .Row({"0"});
        return rules;
    }
    // The fields of T unchanged and one added: a change the rebuild makes without touching a value.
    static void AddExtra(tActionFieldList &actions) {
        actions.Add(Action("CODE", 'C', 10, 0, 0, 'C', 10));
        actions.Add(Action("VAL", 'N', 15, 6, 0, 'N', 15, 6));
        actions.Add(Action("NOTES", 'M', 10, 0, 0, 'M', 10));
        actions.Add(Action("EXTRA", 'C', 3, 0, tActionField::ADDED, 'C', 3));
    }
    // T as a connection's cache describes it.
    std::unique_ptr<tTableDefinition> Describe(tDB2Connection &conn) {
        auto def = std::make_unique<tTableDefinition>("T", "DB2T");
        EXPECT_TRUE(conn.DescribeTable(def.get()) && conn.DescribeIndexes(def.get()))
            << conn.GetLastErrorText();
        return def;
    }
    std::string Before() const {
        tCatalogueReplay before("DB2", kDeclared);
        return before.Table("T");
    }
};

// A table holding more rows than its backup once the copy is back (a row another session wrote to it), and
// every record number of the backup, lost none: that rebuild is kept too. A definition that does not name
// R_E_C_D_E_L_ keeps it all the same: the table has it.
TEST_F(Db2Rebuild, KeepsEveryIndexWithItsKeysAndUniquenessEveryColumnAndNoBackup) {
    for (const auto &[rows, named] : {std::pair{"7", true}, {"8", true}, {"7", false}}) {
        SCOPED_TRACE(std::string(rows) + (named ? "" : ", R_E_C_D_E_L_ not named"));
        S rules;
        rules.On("SELECT COUNT(*) AS TOTAL FROM APP.T").Columns({"TOTAL:I"}).Row({rows});
        rules.Append(Catalogue());
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Describe(*conn);
        if (!named)
            def = WithoutColumn(*def, "R_E_C_D_E_L_");
        tActionFieldList actions;
        AddExtra(actions);
        Mark();
        ASSERT_TRUE(conn->AlterStructure(def.get(), actions)) << conn->GetLastErrorText();
        tCatalogueReplay after("DB2", kDeclared);
        after.Replay(env_->Log(), mark_);
        EXPECT_EQ(after.Table("T"),
                  "T(CODE,VAL,NOTES,EXTRA,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_) KEY; "
                  "INDEX T1(CODE,R_E_C_N_O_,D_E_L_E_T_); UNIQUE T_PK(R_E_C_N_O_); "
                  "UNIQUE T_UNQ(CODE,R_E_C_D_E_L_)")
            << env_->Log().Text(mark_);
        EXPECT_FALSE(after.Has("T_BKP"));
        const Lines sent = Sent();
        const std::string copy =
            "INSERT INTO APP.T(CODE,VAL,NOTES,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_) "
            "SELECT CODE,VAL,NOTES,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_ FROM APP.T_BKP";
        for (const std::string &expected :
             {copy + " WHERE R_E_C_N_O_ <= 0", copy + " WHERE R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
              std::string("CREATE UNIQUE INDEX T_UNQ ON APP.T (CODE,R_E_C_D_E_L_) ALLOW REVERSE SCANS"),
              std::string("CREATE INDEX T1 ON APP.T (CODE,R_E_C_N_O_,D_E_L_E_T_) ALLOW REVERSE SCANS"),
              std::string("CREATE SEQUENCE T_SEQ AS BIGINT START WITH 5001 ORDER")})
            EXPECT_NE(std::find(sent.begin(), sent.end(), expected), sent.end()) << expected;
        // Nothing made twice, nothing dropped that is not there.
        for (const std::string &line : LogLines())
            EXPECT_EQ(line.rfind("CATALOGUE REFUSED", 0), std::string::npos) << line;
    }
}

// Each step that fails, before the rename and after it: the rollback gives T back with its columns, key and
// indexes, T_BKP is gone (the next rebuild is not refused), and the answer names the step.
TEST_F(Db2Rebuild, AFailureAtAnyStepLeavesTheTableAsItWas) {
    const struct {
        const char *fails;
        const char *step;
    } cases[] = {
        {"LOCK TABLE APP.T IN EXCLUSIVE MODE", "lock the table"},
        {"DROP INDEX T_UNQ", "drop the old indexes"},
        {"RENAME TABLE APP.T TO T_BKP", "rename the table to its backup"},
        {"CREATE TABLE APP.T(", "create the new table"},
        {"INSERT INTO APP.T(CODE,VAL,NOTES,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_) SELECT "
         "CODE,VAL,NOTES,"
         "D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_ FROM APP.T_BKP WHERE R_E_C_N_O_ > 4096",
         "copy the rows back"},
        {"SELECT COUNT(*) AS TOTAL FROM APP.T_BKP", "count the rows copied back"},
        {"CREATE SEQUENCE T_SEQ", "number the records"},
        {"CREATE UNIQUE INDEX T_UNQ ON APP.T", "make the indexes again"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails);
        S rules;
        rules.Contains(c.fails).Times(1).Diag("22001", -302,
                                              "SQL0302N The value of a host variable is too large");
        rules.Append(Catalogue());
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Describe(*conn);
        tActionFieldList actions;
        AddExtra(actions);
        Mark();
        EXPECT_FALSE(conn->AlterStructure(def.get(), actions));
        const std::string error = conn->GetLastErrorText();
        EXPECT_NE(error.find(c.step), std::string::npos) << error;
        EXPECT_TRUE(error.find("SQL0302N") != std::string::npos ||
                    error.find("ExecInBlocks") != std::string::npos)
            << error;
        tCatalogueReplay after("DB2", kDeclared);
        after.ReplayTransactions(env_->Log(), mark_, {c.fails});
        std::string table = after.Table("T");
        EXPECT_EQ(table, Before()) << env_->Log().Text(mark_);
        EXPECT_FALSE(after.Has("T_BKP")) << env_->Log().Text(mark_);
    }
}

// A change that would lose or alter values is probed before any DDL and refused while a row holds one: a
// number whose text (its decimals written) is longer than the new text, a number with more decimals than
// the copy writes, a text cut shorter, a type change that carries nothing.
TEST_F(Db2Rebuild, ALossyChangeIsRefusedBeforeAnyDdl) {
    const struct {
        const char *name;
        char type;
        int length, decimals;
        uint16_t flags;
        const char *probe;
    } cases[] = {
        {"VAL", 'C', 8, 0, tActionField::TYPE_CHANGED, "WHERE VAL >= 1E1 OR VAL < 0"},
        {"VAL", 'C', 30, 0, tActionField::TYPE_CHANGED, "WHERE VAL <> ROUND(VAL,6)"},
        {"CODE", 'C', 4, 0, tActionField::LENGTH_CHANGED, "WHERE LENGTH(RTRIM(CODE)) > 4"},
        {"CODE", 'N', 8, 0, tActionField::TYPE_CHANGED, "WHERE CODE <> ' '"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.probe);
        S rules;
        rules.Contains(std::string("SELECT COUNT(*) AS TOTAL FROM APP.T ") + c.probe)
            .Columns({"TOTAL:I"})
            .Row({"1"});
        rules.Contains("SELECT COUNT(*) AS TOTAL FROM APP.T WHERE").Columns({"TOTAL:I"}).Row({"0"});
        rules.Append(Catalogue());
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Describe(*conn);
        tActionFieldList actions;
        AddExtra(actions);
        for (int32_t i = 0; i < actions.Count(); ++i) {
            tActionField &a = *actions[i];
            if (a.Name == c.name) {
                a.Type = c.type;
                a.Length = static_cast<uint16_t>(c.length);
                a.Decimals = static_cast<uint16_t>(c.decimals);
                a.Flags = c.flags;
            }
        }
        Mark();
        EXPECT_FALSE(conn->AlterStructure(def.get(), actions));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_EQ(env_->Log().Text(mark_).find("CATALOGUE"), std::string::npos) << env_->Log().Text(mark_);
    }
}

// A failure once the old indexes are gone (making one again is refused) is rolled back with every index, the
// one over the column the failed request drops too, and the answer says the table is kept as it was.
TEST_F(Db2Rebuild, TheRollbackPutsBackEveryIndex) {
    S rules;
    rules.Contains("CREATE UNIQUE INDEX T_UNQ ON APP.T")
        .Times(1)
        .Diag("23505", -603, "SQL0603N A unique index cannot be created");
    rules.Append(Catalogue(nullptr, true));
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Describe(*conn);
    tActionFieldList actions;
    AddExtra(actions);
    actions[1]->Flags = tActionField::DROPPED;
    Mark();
    EXPECT_FALSE(conn->AlterStructure(def.get(), actions));
    const std::string error = conn->GetLastErrorText();
    EXPECT_NE(error.find("make the indexes again"), std::string::npos) << error;
    EXPECT_NE(error.find("kept as it was"), std::string::npos) << error;
    tCatalogueReplay after("DB2", Declared(true));
    after.ReplayTransactions(env_->Log(), mark_, {"CREATE UNIQUE INDEX T_UNQ ON APP.T"});
    tCatalogueReplay before("DB2", Declared(true));
    EXPECT_EQ(after.Table("T"), before.Table("T")) << env_->Log().Text(mark_);
    EXPECT_FALSE(after.Has("T_BKP")) << env_->Log().Text(mark_);
}

// A backup without its table (a rebuild cut short after its rename) takes the table's name again before the
// change, in a transaction of its own over the backup locked first, and the change goes on; a put-back
// refused leaves the backup as it was and the change is refused before any DDL of its own.
TEST_F(Db2Rebuild, ABackupWithoutItsTableTakesItsPlaceFirst) {
    // T as the rebuild left it: stripped of its indexes, key and numbering, renamed, with the backup's key.
    Lines left = kDeclared;
    for (const char *ddl :
         {"DROP INDEX T1", "DROP INDEX T_UNQ", "ALTER TABLE APP.T DROP PRIMARY KEY", "DROP INDEX T_PK",
          "DROP TRIGGER T_BIR", "DROP SEQUENCE T_SEQ", "RENAME TABLE APP.T TO T_BKP",
          "CREATE UNIQUE INDEX T_BKP_PK ON T_BKP(R_E_C_N_O_ ASC) ALLOW REVERSE SCANS",
          "ALTER TABLE APP.T_BKP ADD PRIMARY KEY (R_E_C_N_O_)"})
        left.push_back(ddl);
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the put-back refused" : "put back");
        Rules(Catalogue());
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Describe(*conn);
        S rules;
        if (refused)
            rules.Contains("RENAME TABLE APP.T_BKP TO T")
                .Times(1)
                .Diag("42710", -601, "SQL0601N The name of the object to be created is identical");
        rules.Append(Catalogue());
        for (size_t i = kDeclared.size(); i < left.size(); ++i)
            rules.Line("declare " + left[i]);
        Rules(rules);
        tActionFieldList actions;
        AddExtra(actions);
        Mark();
        EXPECT_EQ(conn->AlterStructure(def.get(), actions), !refused) << conn->GetLastErrorText();
        const Lines sent = Sent();
        const auto at = [&](const std::string &sql) { return std::find(sent.begin(), sent.end(), sql); };
        ASSERT_NE(at("RENAME TABLE APP.T_BKP TO T"), sent.end()) << env_->Log().Text(mark_);
        EXPECT_EQ(at("LOCK TABLE APP.T_BKP IN EXCLUSIVE MODE") + 1, at("RENAME TABLE APP.T_BKP TO T"))
            << env_->Log().Text(mark_);
        tCatalogueReplay after("DB2", left);
        after.ReplayTransactions(env_->Log(), mark_, {"RENAME TABLE APP.T_BKP TO T"});
        if (refused) {
            EXPECT_NE(std::string(conn->GetLastErrorText()).find("could not be settled: it is kept"),
                      std::string::npos)
                << conn->GetLastErrorText();
            EXPECT_EQ(at("LOCK TABLE APP.T IN EXCLUSIVE MODE"), sent.end()) << env_->Log().Text(mark_);
            EXPECT_TRUE(after.Has("T_BKP")) << env_->Log().Text(mark_);
            EXPECT_FALSE(after.Has("T")) << env_->Log().Text(mark_);
        } else {
            EXPECT_FALSE(after.Has("T_BKP")) << env_->Log().Text(mark_);
            EXPECT_EQ(after.Table("T"),
                      "T(CODE,VAL,NOTES,EXTRA,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_,S_T_A_M_P_) KEY; "
                      "UNIQUE T_PK(R_E_C_N_O_)")
                << env_->Log().Text(mark_);
        }
    }
}

// An index whose name this connection could not write again is no reason to drop it: the rebuild is refused
// before any DDL instead of answering success without it.
TEST_F(Db2Rebuild, AnIndexItCannotNameIsRefusedBeforeAnyDdl) {
    Rules(Catalogue(nullptr, false, "T;1"));
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Describe(*conn);
    tActionFieldList actions;
    AddExtra(actions);
    Mark();
    EXPECT_FALSE(conn->AlterStructure(def.get(), actions));
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("T;1"), std::string::npos)
        << conn->GetLastErrorText();
    for (const std::string &sql : Sent())
        EXPECT_TRUE(sql.rfind("SELECT", 0) == 0 || sql.rfind("select", 0) == 0) << sql;
}

// A column of a type the table model has no letter for is not among the fields of a change: the rebuild is
// refused before any DDL instead of dropping it with its values.
TEST_F(Db2Rebuild, AColumnOutsideTheModelIsRefusedBeforeAnyDdl) {
    Rules(Catalogue("FLAG"));
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Describe(*conn);
    tActionFieldList actions;
    AddExtra(actions);
    Mark();
    EXPECT_FALSE(conn->AlterStructure(def.get(), actions));
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("FLAG"), std::string::npos);
    EXPECT_EQ(env_->Log().Text(mark_).find("CATALOGUE"), std::string::npos) << env_->Log().Text(mark_);
}

// CODE shortened to 4 keeps its own default 'ÄÖÜ' (six bytes, three characters) where the text columns are
// graphic, whose lengths count characters, and drops it where they count bytes; a text outside ASCII is kept
// only once the catalogue confirms it byte for byte (the client's character set may have lost characters).
TEST_F(Db2Rebuild, AShorterTextKeepsItsDefaultAsTheColumnCountsItsLength) {
    const struct {
        const char *alias, *confirmed;
        bool kept;
    } cases[] = {{"DB2GRAPHIC", "1", true}, {"DB2T", "1", false}, {"DB2GRAPHIC", "0", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + " confirmed " + c.confirmed);
        S rules;
        rules.Contains("SELECT COUNT(*) AS TOTAL FROM APP.T WHERE").Columns({"TOTAL:I"}).Row({"0"});
        rules
            .On("SELECT COUNT(*) AS TOTAL FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = ? AND TABNAME = ? AND "
                "COLNAME = ? AND HEX(\"DEFAULT\") = HEX('''\xC3\x84\xC3\x96\xC3\x9C''') ) FOR READ ONLY")
            .Columns({"TOTAL:I"})
            .Row({c.confirmed});
        rules.Append(Catalogue(nullptr, false, "T1", "'\xC3\x84\xC3\x96\xC3\x9C'"));
        Rules(rules);
        auto conn = tDb2TestEnv::Connect(c.alias);
        ASSERT_TRUE(conn);
        auto def = Describe(*conn);
        tActionFieldList actions;
        AddExtra(actions);
        actions[0]->Length = 4;
        actions[0]->Flags = tActionField::LENGTH_CHANGED;
        Mark();
        ASSERT_TRUE(conn->AlterStructure(def.get(), actions)) << conn->GetLastErrorText();
        std::string create;
        for (const std::string &sql : Sent())
            if (sql.rfind("CREATE TABLE APP.T(", 0) == 0)
                create = sql;
        ASSERT_FALSE(create.empty()) << env_->Log().Text(mark_);
        EXPECT_EQ(create.find("DEFAULT '\xC3\x84\xC3\x96\xC3\x9C'") != std::string::npos, c.kept) << create;
        const std::string type = std::string(c.alias) == "DB2T" ? "VARCHAR" : "VARGRAPHIC";
        if (!c.kept) {
            EXPECT_NE(create.find("CODE " + type + "(4) NOT NULL  DEFAULT '    '"), std::string::npos)
                << create;
        }
    }
}

// A failed read of the columns' defaults refuses the change before any DDL: nothing renamed, nothing made.
TEST_F(Db2Rebuild, AFailedReadOfTheDefaultsIsRefusedBeforeAnyDdl) {
    S rules;
    rules.Contains("\"DEFAULT\",IDENTITY,GENERATED FROM SYSCAT.COLUMNS")
        .Diag("57011", -904, "SQL0904N Unsuccessful execution caused by an unavailable resource");
    rules.Append(Catalogue());
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Describe(*conn);
    tActionFieldList actions;
    AddExtra(actions);
    Mark();
    EXPECT_FALSE(conn->AlterStructure(def.get(), actions));
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("SQL0904N"), std::string::npos)
        << conn->GetLastErrorText();
    for (const std::string &sql : Sent()) {
        EXPECT_EQ(sql.find("RENAME"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("CREATE"), std::string::npos) << sql;
    }
    tCatalogueReplay after("DB2", kDeclared);
    after.Replay(env_->Log(), mark_, {});
    EXPECT_EQ(after.Table("T"), Before());
}

} // namespace
} // namespace vandrel::test
