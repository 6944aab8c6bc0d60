// The MSSQL restructuring of a unified table (no D_E_L_E_T_; a deleted row keeps its number in R_E_C_I_N_P_,
// which ends the unique key), offline through ORDERS_BKP and online through ORDERS_NEW: the new table keeps
// R_E_C_I_N_P_ with its values and the unique key comes back unique with its whole key list, as the
// stand-in's catalogue holds ORDERS afterwards; a new structure without R_E_C_I_N_P_ is refused before any
// DDL, and so is a default bound to a record number the new table makes an IDENTITY.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

// ORDERS as CREATEFILE, CREATEINDEX and the unique-key request make it under DBUnified.
const Lines kDeclared = {
    "CREATE TABLE dbo.[ORDERS] ([CODE] VARCHAR(6), [QTY] FLOAT, [R_E_C_N_O_] INT IDENTITY(1,1), "
    "[R_E_C_I_N_P_] INT, CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_))",
    "CREATE INDEX [ORDERS1] ON dbo.[ORDERS] (QTY, R_E_C_N_O_)",
    "CREATE UNIQUE INDEX [ORDERS_UNQ] ON dbo.[ORDERS] (CODE, R_E_C_I_N_P_)",
};

class MsAlterUnified : public MsTest {
protected:
    // The catalogue and the reads of both modes: 42 records, one numbered 0, no value a change would lose;
    // the online log holds entries 5 to 7 in its first cycle and nothing after.
    static tStandinScript Rules() {
        tStandinScript s;
        s.Line("catalogue MSSQL");
        for (const std::string &ddl : kDeclared)
            s.Line("declare " + ddl);
        s.Contains("MAX(R_E_C_N_O_)").Columns({"M:I"}).Row({"42"});
        s.Contains("SELECT COUNT(*) FROM dbo.[ORDERS] WHERE").Columns({"N:I"}).Row({"0"});
        s.Contains("SELECT COUNT(*) FROM dbo.[ORDERS]").Columns({"N:I"}).Row({"42"});
        // The copy holds the table's rows when the online swap counts them.
        s.Contains("SELECT COUNT(*) FROM dbo.[ORDERS_NEW]").Columns({"N:I"}).Row({"42"});
        // So does the backup when the rebuild counts the rows copied back.
        s.Contains("SELECT COUNT(*) FROM dbo.[ORDERS_BKP]").Columns({"N:I"}).Row({"42"});
        s.Contains("INDEXKEY_PROPERTY(x.id, x.indid, k.keyno, 'IsDescending')")
            .Columns({"I:C:128", "F:C:128", "U:I", "D:I", "G:C:128"})
            .Row({"'ORDERS1'", "'QTY'", "0", "0", "'PRIMARY'"})
            .Row({"'ORDERS1'", "'R_E_C_N_O_'", "0", "0", "'PRIMARY'"})
            .Row({"'ORDERS_UNQ'", "'CODE'", "1", "0", "'PRIMARY'"})
            .Row({"'ORDERS_UNQ'", "'R_E_C_I_N_P_'", "1", "0", "'PRIMARY'"});
        // No backup, new table, log or trigger is left from an earlier run.
        s.Contains("sysstat & 0xf").Columns({"NAME:C:128"});
        s.Contains("OBJECT_ID(?,'TR')").Columns({"OBJID:I"});
        s.Contains("MAX(ID) AS MAXID").Times(1).Columns({"MAXID:N", "MINID:N"}).Row({"7", "5"});
        s.Contains("MAX(ID) AS MAXID").Columns({"MAXID:N", "MINID:N"}).Row({"NULL", "NULL"});
        s.Contains("xtype = 'D'").Columns({"NAME:C:128"}).Row({"'ORDERS_NEW_CODE_DF'"});
        s.Contains("SET IDENTITY_INSERT");
        s.Contains("set transaction isolation level read committed");
        s.Contains("INSERT INTO dbo.[ORDERS");
        s.Contains("UPDATE dbo.[ORDERS_NEW]");
        s.Contains("DELETE FROM dbo.[ORDERS_");
        s.Contains("CREATE TRIGGER dbo.[ORDERS_");
        s.Contains("sp_rename");
        return s;
    }
    static void Old(tTableDefinition &def) {
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("QTY", 'N', 8, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def.AddField("R_E_C_I_N_P_", 'R', 15, 0, false, true);
        def.SetAutoRecno(true);
    }
    // CODE made 10 characters long.
    static void Widen(tActionFieldList &actions) {
        auto *code = new tActionField("CODE", 'C', 10, 0);
        code->OldType = 'C';
        code->OldLength = 6;
        code->Flags = tActionField::LENGTH_CHANGED;
        actions.Add(code);
        auto *qty = new tActionField("QTY", 'N', 8, 0);
        qty->OldType = 'N';
        qty->OldLength = 8;
        actions.Add(qty);
    }
    // The new structure as the ALTERFILE request builds it, with or without R_E_C_I_N_P_.
    static void Wanted(tTableDefinition &def, bool recInp) {
        def.AddField("CODE", 'C', 10, 0, true, true);
        def.AddField("QTY", 'N', 8, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def.AddField(recInp ? "R_E_C_I_N_P_" : "R_E_C_D_E_L_", 'R', 15, 0, false, true);
    }
    bool Restructure(bool online, bool recInp = true) {
        Script(Rules());
        conn_ = &Connected("DBUnified=1\n");
        tTableDefinition old("ORDERS", alias_.c_str());
        Old(old);
        tTableDefinition wanted("ORDERS", alias_.c_str());
        Wanted(wanted, recInp);
        tActionFieldList actions;
        Widen(actions);
        return online ? conn_->AlterStructOnline(&old, actions, &wanted, nullptr)
                      : conn_->AlterStructure(&old, actions);
    }
    // ORDERS as the catalogue holds it after the run.
    std::string After() const {
        tCatalogueReplay after("MSSQL", kDeclared);
        after.Replay(log_, mark_);
        return after.Table("ORDERS");
    }
    tMSSQLConnection *conn_ = nullptr;
};

TEST_F(MsAlterUnified, TheUniqueKeyAndRecInpAreKeptOfflineAndOnline) {
    for (bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        ASSERT_TRUE(Restructure(online)) << conn_->GetLastErrorText() << log_.Text(mark_);
        EXPECT_EQ(After(), "ORDERS(CODE,QTY,R_E_C_N_O_,R_E_C_I_N_P_) KEY; INDEX ORDERS1(QTY,R_E_C_N_O_); "
                           "UNIQUE ORDERS_UNQ(CODE,R_E_C_I_N_P_)")
            << log_.Text(mark_);
        const std::string log = log_.Text(mark_);
        EXPECT_THAT(log, ::testing::Not(HasSubstr("CATALOGUE REFUSED")));
        // The copy carries every row's R_E_C_I_N_P_.
        EXPECT_THAT(Sent(), Contains(HasSubstr(online ? "INSERT INTO dbo.[ORDERS_NEW]([CODE],[QTY],R_E_C_N_O_,"
                                                        "R_E_C_I_N_P_) SELECT"
                                                      : "INSERT INTO dbo.[ORDERS]([CODE],[QTY],R_E_C_N_O_,"
                                                        "R_E_C_I_N_P_) select")))
            << log;
        if (online) {
            // A row refreshed by the replay takes T's R_E_C_I_N_P_: a delete during the run is kept.
            EXPECT_THAT(Sent(), Contains(HasSubstr("R_E_C_I_N_P_ = O.R_E_C_I_N_P_"))) << log;
        }
    }
}

// A new structure that leaves R_E_C_I_N_P_ out would make the table without its unique key: refused with
// -19 before any DDL, in both modes.
TEST_F(MsAlterUnified, ANewStructureWithoutRecInpIsRefusedBeforeAnyDdl) {
    ASSERT_FALSE(Restructure(true, false));
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    EXPECT_THAT(std::string(conn_->GetLastErrorText()), HasSubstr("ORDERS_UNQ"));
    for (const std::string &sql : Sent())
        EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
    EXPECT_EQ(After(), tCatalogueReplay("MSSQL", kDeclared).Table("ORDERS"));
}

// A default bound to R_E_C_I_N_P_ (sp_bindefault) is bound again to it in both modes, the column left
// without a default of its own. A table made before DBUnified was switched on numbers its rows itself: its
// record number, made an IDENTITY by the rebuild, can take no default bound to it, and the change is refused
// before any DDL, naming the default.
TEST_F(MsAlterUnified, ABoundDefaultOfAControlColumnIsBoundAgainOrRefusedBeforeAnyDdl) {
    for (const char *column : {"R_E_C_I_N_P_", "R_E_C_N_O_"}) {
        const bool identity = std::string(column) == "R_E_C_N_O_";
        Lines declared = kDeclared;
        if (identity)
            declared[0] = "CREATE TABLE dbo.[ORDERS] ([CODE] VARCHAR(6), [QTY] FLOAT, [R_E_C_N_O_] INT, "
                          "[R_E_C_I_N_P_] INT, CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_))";
        declared.push_back("CREATE DEFAULT [dbo].[ORDERS_BD] AS 0");
        declared.push_back(std::string("EXEC sp_bindefault N'[dbo].[ORDERS_BD]', N'dbo.ORDERS.") + column +
                           "'");
        for (bool online : {false, true}) {
            SCOPED_TRACE(std::string(column) + (online ? ", online" : ", offline"));
            tStandinScript rules;
            std::istringstream in(Rules().Text());
            for (std::string line; std::getline(in, line);)
                if (line.rfind("declare ", 0) != 0)
                    rules.Line(line);
            for (const std::string &ddl : declared)
                rules.Line("declare " + ddl);
            Script(rules);
            conn_ = &Connected("DBUnified=1\n");
            tTableDefinition old("ORDERS", alias_.c_str());
            Old(old);
            old.SetAutoRecno(!identity);
            tTableDefinition wanted("ORDERS", alias_.c_str());
            Wanted(wanted, true);
            tActionFieldList actions;
            Widen(actions);
            const bool done = online ? conn_->AlterStructOnline(&old, actions, &wanted, nullptr)
                                     : conn_->AlterStructure(&old, actions);
            const tCatalogueReplay before("MSSQL", declared);
            tCatalogueReplay after("MSSQL", declared);
            after.Replay(log_, mark_);
            const auto *table = after.Catalogue().FindTable("ORDERS");
            ASSERT_NE(table, nullptr) << log_.Text(mark_);
            const std::string definition =
                before.Catalogue().BoundDefault(*before.Catalogue().FindTable("ORDERS"), column);
            ASSERT_THAT(definition, HasSubstr("[ORDERS_BD]"));
            EXPECT_EQ(after.Catalogue().BoundDefault(*table, column), definition) << log_.Text(mark_);
            if (!identity) {
                EXPECT_TRUE(done) << conn_->GetLastErrorText() << log_.Text(mark_);
                EXPECT_THAT(Sent(), Contains(std::string("EXEC sp_bindefault N'[dbo].[ORDERS_BD]', "
                                                         "N'dbo.ORDERS.R_E_C_I_N_P_'")))
                    << log_.Text(mark_);
                continue;
            }
            EXPECT_FALSE(done);
            EXPECT_EQ(conn_->GetLastErrorCode(), -19);
            EXPECT_THAT(std::string(conn_->GetLastErrorText()), HasSubstr("[dbo].[ORDERS_BD]"));
            EXPECT_THAT(std::string(conn_->GetLastErrorText()), HasSubstr("IDENTITY"));
            for (const std::string &sql : Sent())
                EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
        }
    }
}

} // namespace
} // namespace vandrel::test
