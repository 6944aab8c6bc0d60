#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"

namespace vandrel::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

class MsAlter : public MsTest {
protected:
    // ORDERS with 42 records: CODE, QTY (a number), OLDF, and the indexes ORDERS1 (QTY) and ORDERS2
    // (OLDF, CODE); every column has the default constraint DF_X.
    tStandinScript Catalogue() {
        tStandinScript s;
        s.On("MAX(R_E_C_N_O_)").Columns({"M:I"}).Row({"42"});
        s.On("from syscolumns c , systypes t")
            .Columns({"NAME:C:128", "TYPE:I", "LENGTH:I", "ISNULLABLE:I", "CDEFAULT:I", "STATUS:I", "PREC:I",
                      "TNAME:C:128"})
            .Row({"'CODE'", "39", "6", "0", "5", "0", "6", "'varchar'"})
            .Row({"'QTY'", "62", "8", "0", "5", "0", "53", "'float'"})
            .Row({"'OLDF'", "39", "4", "0", "5", "0", "4", "'varchar'"})
            .Row({"'D_E_L_E_T_'", "39", "1", "0", "5", "0", "1", "'varchar'"})
            .Row({"'R_E_C_N_O_'", "56", "4", "0", "5", "0", "10", "'int'"});
        s.On("FROM sysindexes x, syscolumns c , sysindexkeys k")
            .Columns({"I:C:128", "F:C:128"})
            .Row({"'ORDERS_PK'", "'R_E_C_N_O_'"})
            .Row({"'ORDERS1'", "'QTY'"})
            .Row({"'ORDERS2'", "'OLDF'"})
            .Row({"'ORDERS2'", "'CODE'"});
        s.On("o.id = c.cdefault").Columns({"N:C:128"}).Row({"'DF_X'"});
        return s;
    }
    static void Add(tActionFieldList &list, const char *name, char oldType, int oldLength, int oldDecimals,
                    char type, int length, int decimals, uint16_t flags) {
        auto *a =
            new tActionField(name, type, static_cast<uint16_t>(length), static_cast<uint16_t>(decimals));
        a->OldType = oldType;
        a->OldLength = static_cast<uint16_t>(oldLength);
        a->OldDecimals = static_cast<uint16_t>(oldDecimals);
        a->Flags = flags;
        list.Add(a);
    }
    // Refused with -19 having sent nothing but reads.
    void ExpectRefusedBeforeDDL(bool result, tMSSQLConnection &conn) const {
        EXPECT_FALSE(result);
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        for (const std::string &sql : Texts())
            EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : SentWithParams())
            out.push_back(st.Sql + (st.Params.empty() ? "" : " <" + st.Values() + ">"));
        return out;
    }
};

TEST_F(MsAlter, InPlaceGolden) {
    Script(Catalogue());
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Add(actions, "CODE", 'C', 6, 0, 'C', 10, 0, tActionField::LENGTH_CHANGED);
    Add(actions, "NEWF", 'N', 8, 2, 'N', 8, 2, tActionField::ADDED);
    Add(actions, "QTY", 'N', 8, 0, 'C', 10, 0, tActionField::TYPE_CHANGED | tActionField::LENGTH_CHANGED);
    Add(actions, "OLDF", 'C', 4, 0, 'C', 4, 0, tActionField::DROPPED);
    Add(actions, "VAL", 'N', 8, 2, 'N', 12, 4, tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED);
    ASSERT_TRUE(conn.AlterTable(&def, actions)) << conn.GetLastErrorText();
    const std::string constraints =
        "SELECT o.name FROM sysobjects o, syscolumns c WHERE c.id = object_id(?) AND "
        "c.name = ? AND o.id = c.cdefault AND o.parent_obj = c.id <'dbo.ORDERS',";
    const std::vector<std::string> expected = {
        "SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]",
        "SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name from "
        "syscolumns c "
        ", systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype ORDER BY colid ASC "
        "<'dbo.ORDERS'>",
        "SELECT x.name as indexname, c.name as fieldname FROM sysindexes x, syscolumns c , sysindexkeys k "
        "WHERE x.id "
        "= object_id(?) AND c.id = x.id AND k.id = x.id AND c.colid = k.colid AND k.indid = x.indid  AND "
        "x.indid > "
        "0 AND SUBSTRING(x.name,1,1) != '_' AND INDEXPROPERTY(x.id, x.name, 'IsStatistics') = 0 AND "
        "INDEXPROPERTY(x.id, x.name, 'IsAutoStatistics') = 0 AND k.keyno > 0  ORDER BY x.indid, k.keyno "
        "<'dbo.ORDERS'>",
        constraints + "'QTY'>",
        constraints + "'OLDF'>",
        "DROP INDEX [ORDERS].[ORDERS2]",
        "DROP INDEX [ORDERS].[ORDERS1]",
        "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [DF_X]",
        "sp_rename N'ORDERS.QTY', N'TMPC2'",
        "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [DF_X]",
        "ALTER TABLE dbo.[ORDERS] DROP COLUMN [OLDF]",
        "ALTER TABLE dbo.[ORDERS] ADD [NEWF] FLOAT NOT NULL  CONSTRAINT [ORDERS_NEWF_DF] DEFAULT 0,[QTY] "
        "VARCHAR(10) "
        "NOT NULL  CONSTRAINT [ORDERS_QTY_DF] DEFAULT '          '",
        "UPDATE dbo.[ORDERS] SET QTY = cast( cast( TMPC2 as int ) as char( 10) ) WHERE R_E_C_N_O_ > 0 AND "
        "R_E_C_N_O_ <= 4096",
        constraints + "'CODE'>",
        "ALTER TABLE dbo.[ORDERS] DROP COLUMN  TMPC2",
        "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [DF_X]",
        "ALTER TABLE dbo.[ORDERS] ALTER COLUMN CODE VARCHAR(10) NOT NULL",
        "ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_CODE_DF] DEFAULT '          ' FOR CODE",
        // ORDERS2 lost OLDF and is not made again; ORDERS1 keeps its key.
        "CREATE INDEX [ORDERS1] ON dbo.[ORDERS] ([QTY])",
    };
    EXPECT_THAT(Texts(), ElementsAreArray(expected)) << log_.Text(mark_);
    EXPECT_EQ(actions.Get(0)->Flags, 2048);
    EXPECT_EQ(actions.Get(2)->Flags, 512);
}

TEST_F(MsAlter, ChangesThatLoseValuesAreRefusedBeforeDDL) {
    tStandinScript rules = Catalogue();
    rules.On("WHERE LEN(CODE) > 3").Columns({"N:I"}).Row({"2"});
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    struct tCase {
        const char *name;
        char oldType, type;
        int oldLength, length, oldDecimals;
        uint16_t flags;
    };
    for (const tCase &c : {tCase{"CODE", 'D', 'C', 8, 8, 0, tActionField::TYPE_CHANGED},
                           tCase{"QTY", 'N', 'C', 8, 10, 2, tActionField::TYPE_CHANGED},
                           tCase{"CODE", 'C', 'C', 6, 3, 0, tActionField::LENGTH_CHANGED}}) {
        SCOPED_TRACE(c.name);
        Mark();
        tActionFieldList actions;
        Add(actions, c.name, c.oldType, c.oldLength, c.oldDecimals, c.type, c.length, 0, c.flags);
        ExpectRefusedBeforeDDL(conn.AlterTable(&def, actions), conn);
    }
}

TEST_F(MsAlter, AddFailingWith511RebuildsIndexesOnce) {
    tStandinScript rules = Catalogue();
    rules.On("ADD [NEWF]").Times(1).Diag("42000", 511, "Cannot create a row of size 8100");
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Add(actions, "NEWF", 'N', 8, 2, 'N', 8, 2, tActionField::ADDED);
    ASSERT_TRUE(conn.AlterTable(&def, actions));
    const std::string add =
        "ALTER TABLE dbo.[ORDERS] ADD [NEWF] FLOAT NOT NULL  CONSTRAINT [ORDERS_NEWF_DF] DEFAULT 0";
    EXPECT_THAT(Texts(), ElementsAreArray({std::string("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]"),
                                           add, std::string("DBCC DBREINDEX(N'dbo.ORDERS')"), add}));
    EXPECT_THAT(ErrorLog(), HasSubstr("[RECOVER] Rebuild Indexes SQL feature completed Ok."));
}

class tStatusTexts : public tStatusAbs {
public:
    void SetStatus(const char *text) override { texts.push_back(phase.empty() ? text : phase + "," + text); }
    void SetPhase(const char *p) override { phase = p ? p : ""; }
    std::string phase;
    std::vector<std::string> texts;
};

TEST_F(MsAlter, AddedFieldsOnATableInUse) {
    tStandinScript rules;
    rules.On("MAX(R_E_C_N_O_)").Columns({"M:I"}).Row({"10000"});
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Add(actions, "CODE2", 'C', 3, 0, 'C', 3, 0, tActionField::ADDED);
    Add(actions, "NUM", 'N', 8, 2, 'N', 8, 2, tActionField::ADDED);
    Add(actions, "NOTE", 'M', 10, 0, 'M', 10, 0, tActionField::ADDED);
    tStatusTexts status;
    ASSERT_TRUE(conn.AlterTableAddFields(&def, actions, &def, &status)) << conn.GetLastErrorText();
    std::vector<std::string> own;
    for (const std::string &sql : Texts())
        if (sql.find("[ORDERS]") != std::string::npos)
            own.push_back(sql);
    const std::string fill =
        "UPDATE dbo.[ORDERS] SET CODE2 = '   ' , NUM = 0 WHERE CODE2 IS NULL  AND NUM IS NULL ";
    EXPECT_THAT(own, ElementsAreArray(
                         {std::string("ALTER TABLE dbo.[ORDERS] ADD [CODE2] VARCHAR(3) NULL ,[NUM] "
                                      "FLOAT NULL ,[NOTE] VARBINARY(MAX) NULL "),
                          std::string("ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_CODE2_DF] DEFAULT "
                                      "'   ' FOR CODE2"),
                          std::string("ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_NUM_DF] DEFAULT 0 "
                                      "FOR NUM"),
                          std::string("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]"),
                          fill + " AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
                          fill + " AND R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
                          fill + " AND R_E_C_N_O_ > 8192 AND R_E_C_N_O_ <= 12288"}))
        << log_.Text(mark_);
    EXPECT_THAT(status.texts,
                ElementsAreArray(
                    {"PREPARE", "ADDCOLUMNS", "ADDCONSTRAINTS", "ADJUSTDEFAULT,EXECINBLOCKS,4096,10000",
                     "ADJUSTDEFAULT,EXECINBLOCKS,8192,10000", "ADJUSTDEFAULT,EXECINBLOCKS,12288,10000"}));
    EXPECT_FALSE(conn.GetSettings().AcceptNullContent);
}

class MsOffline : public MsAlter {
protected:
    // ORDERS as the server knows it: CODE, QTY, OLDF; ORDERS1 (QTY) and ORDERS2 (OLDF, CODE).
    void Define(tTableDefinition &def) {
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("QTY", 'N', 8, 0, true, true);
        def.AddField("OLDF", 'C', 4, 0, true, true);
        auto *one = new tIndexDefinition("ORDERS1", false);
        one->AddKey(1);
        def.AddIndex(one);
        auto *two = new tIndexDefinition("ORDERS2", false);
        two->AddKey(2);
        two->AddKey(0);
        def.AddIndex(two);
    }
    static void Actions(tActionFieldList &actions) {
        Add(actions, "CODE", 'C', 6, 0, 'C', 10, 0, tActionField::LENGTH_CHANGED);
        Add(actions, "QTY", 'N', 8, 0, 'C', 10, 0, tActionField::TYPE_CHANGED | tActionField::LENGTH_CHANGED);
        Add(actions, "OLDF", 'C', 4, 0, 'C', 4, 0, tActionField::DROPPED);
        Add(actions, "NEWF", 'N', 8, 2, 'N', 8, 2, tActionField::ADDED);
    }
    // Connects on `rules` and restructures ORDERS with `actions`, or with Actions() when null.
    bool Restructure(const tStandinScript &rules, tActionFieldList *actions = nullptr) {
        Script(rules);
        conn_ = &Connected();
        tTableDefinition def("ORDERS", alias_.c_str());
        Define(def);
        tActionFieldList standard;
        Actions(standard);
        return conn_->AlterStructure(&def, actions ? *actions : standard);
    }
    tMSSQLConnection *conn_ = nullptr;
};

TEST_F(MsOffline, CopyThroughTheBackupInOneTransaction) {
    ASSERT_TRUE(Restructure(Catalogue())) << conn_->GetLastErrorText();
    EXPECT_FALSE(conn_->IsInTransaction());
    const std::string copy = "INSERT INTO dbo.[ORDERS](CODE,QTY,D_E_L_E_T_,R_E_C_N_O_) select CODE,cast( "
                             "cast( QTY as int ) as char( 10 "
                             ") ),D_E_L_E_T_,R_E_C_N_O_ from dbo.[ORDERS_BKP] ";
    const std::vector<std::string> expected = {
        "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?) <'dbo.ORDERS_BKP'>",
        "select * into dbo.[ORDERS_BKP] from dbo.[ORDERS]",
        "CREATE INDEX [ORDERS_BKPIDX] ON dbo.[ORDERS_BKP](R_E_C_N_O_)",
        "DROP TABLE dbo.[ORDERS]",
        "CREATE TABLE dbo.[ORDERS]([CODE] VARCHAR(10) NOT NULL  CONSTRAINT [ORDERS_CODE_DF] DEFAULT '        "
        "  "
        "',[QTY] VARCHAR(10) NOT NULL  CONSTRAINT [ORDERS_QTY_DF] DEFAULT '          ',[NEWF] FLOAT NOT NULL "
        " "
        "CONSTRAINT [ORDERS_NEWF_DF] DEFAULT 0,[D_E_L_E_T_] VARCHAR(1) NOT NULL  CONSTRAINT "
        "[ORDERS_D_E_L_E_T__DF] "
        "DEFAULT ' ',[R_E_C_N_O_] INT NOT NULL  CONSTRAINT [ORDERS_R_E_C_N_O__DF] DEFAULT 0, CONSTRAINT "
        "[ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_) )",
        "SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS_BKP]",
        // The rows numbered 0 or below, then the blocks (42 records: one).
        copy + "WHERE R_E_C_N_O_ <= 0",
        copy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
        // ORDERS2 lost OLDF and is not made again.
        "CREATE INDEX [ORDERS1] ON dbo.[ORDERS] (QTY)",
        "DROP TABLE dbo.[ORDERS_BKP]",
    };
    EXPECT_THAT(Texts(), ElementsAreArray(expected)) << log_.Text(mark_);
    const std::string log = log_.Text(mark_);
    EXPECT_LT(log.find("CONNATTR 102 0"), log.find("EXEC select * into"));
    EXPECT_THAT(log, HasSubstr("EXEC DROP TABLE dbo.[ORDERS_BKP]\nCOMMIT\nCONNATTR 102 1"));
}

// Online restructuring is not made yet: a clear refusal, nothing sent.
TEST_F(MsOffline, OnlineRefusedBeforeAnySQL) {
    Script(Catalogue());
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    Define(def);
    tTableDefinition wanted("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Actions(actions);
    Mark();
    ExpectRefusedBeforeDDL(conn.AlterStructOnline(&def, actions, &wanted, nullptr), conn);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(MsOffline, RefusedWhileABackupExists) {
    tStandinScript rules = Catalogue();
    rules.On("sysstat & 0xf").Columns({"NAME:C:128"}).Row({"'ORDERS_BKP'"});
    const bool done = Restructure(rules);
    ExpectRefusedBeforeDDL(done, *conn_);
    EXPECT_THAT(Texts(),
                ElementsAreArray({std::string("SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) "
                                              "AND id = object_id(?) <'dbo.ORDERS_BKP'>")}));
}

TEST_F(MsOffline, DecimalsThatWouldBeLostAreRefusedBeforeTheCopy) {
    tActionFieldList decimals;
    Add(decimals, "QTY", 'N', 8, 2, 'C', 10, 0, tActionField::TYPE_CHANGED);
    const bool done = Restructure(Catalogue(), &decimals);
    ExpectRefusedBeforeDDL(done, *conn_);
}

TEST_F(MsOffline, AFailedStepRollsTheWholeCopyBack) {
    tStandinScript rules = Catalogue();
    rules.On("CREATE TABLE dbo.[ORDERS]").Diag("42000", 1701, "Creating or altering table failed");
    EXPECT_FALSE(Restructure(rules));
    EXPECT_FALSE(conn_->IsInTransaction());
    const std::string log = log_.Text(mark_);
    EXPECT_THAT(log, HasSubstr("ROLLBACK"));
    EXPECT_EQ(log.find("COMMIT"), std::string::npos);
    EXPECT_EQ(log.find("INSERT INTO"), std::string::npos);
    EXPECT_EQ(log.find("DROP TABLE dbo.[ORDERS_BKP]"), std::string::npos);
}

} // namespace
} // namespace vandrel::test
