// The MSSQL change in place seen from the table afterwards: the stand-in's catalogue follows its DDL, and
// SQL Server takes DDL back with the transaction, so a step that fails leaves the table as it was (columns
// with their types, the key, every index with its uniqueness) and a finished change leaves the new one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

// ORDERS as the gateway makes it: the record-number key, the unique ORDERS1 (QTY) and ORDERS2 (OLDF, CODE),
// both ending in R_E_C_N_O_ and D_E_L_E_T_.
const std::vector<std::string> kDeclared = {
    "CREATE TABLE dbo.[ORDERS] ([CODE] VARCHAR(6), [QTY] FLOAT, [OLDF] VARCHAR(4), [D_E_L_E_T_] VARCHAR(1), "
    "[R_E_C_N_O_] INT, CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_))",
    "CREATE UNIQUE INDEX [ORDERS1] ON dbo.[ORDERS] (QTY, R_E_C_N_O_, D_E_L_E_T_)",
    "CREATE INDEX [ORDERS2] ON dbo.[ORDERS] (OLDF, CODE, R_E_C_N_O_, D_E_L_E_T_)",
};

class MsInPlace : public MsTest {
protected:
    // The catalogue, and the reads before the change: 42 rows, no value a probe would find lost, the
    // indexes as the catalogue lists them, one default constraint per column.
    static tStandinScript Table() {
        tStandinScript s;
        s.Line("catalogue MSSQL");
        for (const std::string &ddl : kDeclared)
            s.Line("declare " + ddl);
        s.On("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]").Columns({"M:I"}).Row({"42"});
        s.On("SELECT COUNT(*) FROM dbo.[ORDERS]").Columns({"N:I"}).Row({"42"});
        s.On("SELECT COUNT(*) FROM dbo.[ORDERS] WHERE {*}").Columns({"N:I"}).Row({"0"});
        s.Contains("INDEXKEY_PROPERTY(x.id, x.indid, k.keyno, 'IsDescending')")
            .Columns({"I:C:128", "F:C:128", "U:I", "D:I", "G:C:128"});
        for (const char *key : {"QTY", "R_E_C_N_O_", "D_E_L_E_T_"})
            s.Row({"'ORDERS1'", tStandinScript::Value(key), "1", "0", "'PRIMARY'"});
        for (const char *key : {"OLDF", "CODE", "R_E_C_N_O_", "D_E_L_E_T_"})
            s.Row({"'ORDERS2'", tStandinScript::Value(key), "0", "0", "'PRIMARY'"});
        s.On("UPDATE dbo.[ORDERS] SET {*}").RowCount(42);
        return s;
    }
    static void Add(tActionFieldList &list, const char *name, char oldType, int oldLength, char type,
                    int length, uint16_t flags) {
        auto *a = new tActionField(name, type, static_cast<uint16_t>(length), 0);
        a->OldType = oldType;
        a->OldLength = static_cast<uint16_t>(oldLength);
        a->Flags = flags;
        list.Add(a);
    }
};

// CODE widened, QTY turned into characters, OLDF dropped, NEWF added; each case fails one step (none: the
// change completes). A failure answers -19 naming the step, rolls the transaction back, and the table is
// as it was; the finished change has the new columns and ORDERS1 back, unique.
TEST_F(MsInPlace, AFailedStepLeavesTheTableAsItWas) {
    const std::string before = tCatalogueReplay("MSSQL", kDeclared).Describe("ORDERS");
    struct tCase {
        const char *failing; // a fragment of the statement that fails; empty for none
        const char *step;
    };
    for (const tCase &c :
         {tCase{"DROP INDEX", "drop the indexes and defaults in the way"},
          tCase{"sp_rename", "rename the columns to convert"},
          tCase{"UPDATE dbo.[ORDERS] SET", "carry the values"}, tCase{"ALTER COLUMN [CODE]", "resize columns"},
          tCase{"CREATE UNIQUE INDEX [ORDERS1]", "make the indexes again"}, tCase{"", ""}}) {
        SCOPED_TRACE(c.failing);
        tStandinScript rules;
        if (*c.failing)
            rules.Contains(c.failing).Diag("42000", 5074, "The object depends on the column.");
        Script(rules.Append(Table()));
        tMSSQLConnection &conn = Connected();
        tTableDefinition def("ORDERS", alias_.c_str());
        tActionFieldList actions;
        Add(actions, "CODE", 'C', 6, 'C', 10, tActionField::LENGTH_CHANGED);
        Add(actions, "QTY", 'N', 8, 'C', 10, tActionField::TYPE_CHANGED | tActionField::LENGTH_CHANGED);
        Add(actions, "OLDF", 'C', 4, 'C', 4, tActionField::DROPPED);
        Add(actions, "NEWF", 'C', 3, 'C', 3, tActionField::ADDED);
        const bool done = conn.AlterTable(&def, actions);
        const std::string log = log_.Text(mark_);
        EXPECT_THAT(log, ::testing::Not(HasSubstr("NORULE")));
        EXPECT_THAT(log, ::testing::Not(HasSubstr("CATALOGUE REFUSED")));
        tCatalogueReplay after("MSSQL", kDeclared);
        after.ReplayTransactions(log_, mark_, {c.failing});
        if (*c.failing) {
            EXPECT_FALSE(done);
            EXPECT_EQ(conn.GetLastErrorCode(), -19);
            EXPECT_THAT(conn.GetLastErrorText(), HasSubstr(std::string("\"") + c.step + "\""));
            EXPECT_THAT(conn.GetLastErrorText(), HasSubstr("taken back and the table is as it was"));
            EXPECT_THAT(log, HasSubstr("ROLLBACK"));
            EXPECT_EQ(after.Describe("ORDERS"), before) << log;
        } else {
            EXPECT_TRUE(done) << conn.GetLastErrorText();
            EXPECT_THAT(log, HasSubstr("COMMIT"));
            EXPECT_EQ(
                after.Table("ORDERS"),
                "ORDERS(CODE,D_E_L_E_T_,R_E_C_N_O_,QTY,NEWF) KEY; UNIQUE ORDERS1(QTY,R_E_C_N_O_,D_E_L_E_T_)")
                << log;
        }
    }
}

// Inside the caller's transaction the change, which commits or rolls back its own, is refused before any
// statement: the caller's transaction stays open, to be ended by the caller.
TEST_F(MsInPlace, InsideTheCallersTransactionIsRefused) {
    Script(Table());
    tMSSQLConnection &conn = Connected();
    ASSERT_TRUE(conn.StrCmtCtl());
    Mark();
    tTableDefinition def("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Add(actions, "CODE", 'C', 6, 'C', 10, tActionField::LENGTH_CHANGED);
    Add(actions, "NEWF", 'C', 3, 'C', 3, tActionField::ADDED);
    EXPECT_FALSE(conn.AlterTable(&def, actions));
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_THAT(conn.GetLastErrorText(), HasSubstr("inside a transaction"));
    EXPECT_TRUE(conn.IsInTransaction());
    EXPECT_THAT(Sent(), ::testing::IsEmpty());
    EXPECT_THAT(log_.Text(mark_), ::testing::Not(HasSubstr("COMMIT")));
    EXPECT_TRUE(conn.Rollback());
    EXPECT_TRUE(conn.EndCmtCtl());
}

// Dropping QTY, a key of the unique ORDERS1, would leave the table without that uniqueness: refused with -19
// before any DDL, in place and by the rebuild.
TEST_F(MsInPlace, DroppingAKeyOfAUniqueIndexIsRefusedBeforeDDL) {
    tStandinScript rules;
    rules.Contains("sysstat & 0xf").Columns({"NAME:C:128"});
    Script(rules.Append(Table()));
    tMSSQLConnection &conn = Connected();
    for (bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "rebuild" : "in place");
        Mark();
        tTableDefinition def("ORDERS", alias_.c_str());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("QTY", 'N', 8, 0, true, true);
        def.AddField("OLDF", 'C', 4, 0, true, true);
        tActionFieldList actions;
        Add(actions, "CODE", 'C', 6, 'C', 6, 0);
        Add(actions, "QTY", 'N', 8, 'N', 8, tActionField::DROPPED);
        Add(actions, "OLDF", 'C', 4, 'C', 4, 0);
        EXPECT_FALSE(rebuild ? conn.AlterStructure(&def, actions) : conn.AlterTable(&def, actions));
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        EXPECT_THAT(conn.GetLastErrorText(), HasSubstr("is a key of the unique index [ORDERS1]"));
        for (const std::string &sql : Sent())
            EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
    }
}

} // namespace
} // namespace vandrel::test
