#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"
#include "tests/support/rawodbc.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The file group of the table's rows, read before its indexes: an index elsewhere is made again there.
constexpr const char *kTableGroupRead =
    "SELECT FILEGROUP_NAME(groupid) FROM sysindexes WHERE id = object_id(?) AND indid < 2 <'dbo.ORDERS'>";
// The read of the indexes, as the catalogue has them, before a restructuring.
constexpr const char *kIndexRead =
    "SELECT x.name, c.name, INDEXPROPERTY(x.id, x.name, 'IsUnique'), INDEXKEY_PROPERTY(x.id, x.indid, "
    "k.keyno, "
    "'IsDescending'), FILEGROUP_NAME(x.groupid) FROM sysindexes x, syscolumns c, sysindexkeys k WHERE x.id = "
    "object_id(?) AND c.id = x.id AND k.id = x.id AND c.colid = k.colid AND k.indid = x.indid AND x.indid > "
    "0 AND "
    "k.keyno > 0 AND INDEXPROPERTY(x.id, x.name, 'IsStatistics') = 0 AND INDEXPROPERTY(x.id, x.name, "
    "'IsAutoStatistics') = 0 AND x.name NOT IN (SELECT o.name FROM sysobjects o WHERE o.xtype = 'PK' AND "
    "o.parent_obj = x.id) ORDER BY x.indid, k.keyno <'dbo.ORDERS'>";
// What sys.indexes shows of the indexes beside their keys, read with them.
constexpr const char *kIndexKindsRead =
    "SELECT i.name, i.type, i.has_filter, (SELECT COUNT(*) FROM sys.index_columns k WHERE k.object_id = "
    "i.object_id AND k.index_id = i.index_id AND k.is_included_column = 1), i.ignore_dup_key, i.fill_factor, "
    "i.is_padded, i.allow_row_locks, i.allow_page_locks FROM sys.indexes i WHERE i.object_id = object_id(?) "
    "AND i.index_id > 0 AND i.is_primary_key = 0 AND i.is_hypothetical = 0 ORDER BY i.index_id "
    "<'dbo.ORDERS'>";
// The plan's reads before any DDL: the highest number and the rows.
constexpr const char *kHighest = "SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]";
constexpr const char *kCount = "SELECT COUNT(*) FROM dbo.[ORDERS]";
// What the table keeps beside its columns, indexes and defaults, which a rebuild would not make again.
constexpr const char *kObjectsRead =
    "SELECT o.name, o.xtype FROM sysobjects o WHERE o.parent_obj = object_id(?) AND o.xtype IN ('TR', 'C', "
    "'F', 'UQ') UNION ALL SELECT o.name, 'RF' FROM sysforeignkeys k, sysobjects o WHERE k.rkeyid = "
    "object_id(?) AND k.fkeyid <> k.rkeyid AND o.id = k.constid UNION ALL SELECT "
    "USER_NAME(grantee_principal_id), "
    "'GR' FROM sys.database_permissions WHERE class = 1 AND major_id = object_id(?) UNION ALL SELECT "
    "CAST(name "
    "AS VARCHAR(128)), 'EP' FROM sys.extended_properties WHERE class = 1 AND major_id = object_id(?) "
    "<'dbo.ORDERS','dbo.ORDERS','dbo.ORDERS','dbo.ORDERS'>";
// The read of the columns before a rebuild, which carries every control column the table has.
constexpr const char *kColumnRead =
    "SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name from "
    "syscolumns c , systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype ORDER BY colid ASC <'dbo.ORDERS'>";
// The read of the columns' defaults before any DDL, each with whether it is a default constraint.
constexpr const char *kDefaultRead =
    "SELECT c.name, CAST(OBJECT_DEFINITION(c.cdefault) AS NVARCHAR(4000)), OBJECTPROPERTY(c.cdefault, "
    "'IsDefaultCnst'), OBJECT_SCHEMA_NAME(c.cdefault), OBJECT_NAME(c.cdefault) FROM syscolumns c WHERE c.id = "
    "object_id(?) AND c.cdefault <> 0 ORDER BY c.colid <'dbo.ORDERS'>";

class MsAlter : public MsTest {
protected:
    // ORDERS as the gateway makes it, with 42 records, held by the stand-in's catalogue: CODE, QTY (a
    // number), OLDF, the control columns, each with its default constraint ORDERS_<column>_DF, and the
    // record-number key; the client's indexes ORDERS1 (QTY) and ORDERS2 (OLDF, CODE), each ending in
    // R_E_C_N_O_ and D_E_L_E_T_ as CREATEINDEX makes them. Stamped, it has S_T_A_M_P_, its index ORDERS_ST
    // and its trigger. The catalogue answers the describe and follows the DDL; the rules answer the counts
    // (no value would be lost by a probe's change) and the copies, which reach every row.
    static tStandinScript Catalogue(bool stamped = false, const std::string &owner = "dbo") {
        tStandinTable orders("ORDERS");
        orders.Field("CODE", 'C', 6).Field("QTY", 'N', 8).Field("OLDF", 'C', 4);
        orders.Index("ORDERS1", {"QTY"}).Index("ORDERS2", {"OLDF", "CODE"});
        tStandinTable::tShape shape;
        shape.Stamp = stamped;
        orders.Shape(shape);
        tStandinScript s;
        MssqlStandinDeclarations(orders, s, owner);
        const std::string table = owner + ".[ORDERS]";
        for (const char *read : {"SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM ", "SELECT COUNT(*) FROM "})
            for (const std::string &name : {table, owner + ".[ORDERS_BKP]"})
                s.On(read + name).Columns({"N:I"}).Row({"42"});
        s.On("SELECT COUNT(*) FROM " + table + " WHERE {*}").Columns({"N:I"}).Row({"0"});
        // The lock a rebuild takes before it reads the rows.
        s.On("SELECT COUNT(*) FROM " + table + " WITH (TABLOCKX, HOLDLOCK)").Columns({"N:I"}).Row({"42"});
        s.On("UPDATE " + table + " SET {*}");
        s.On("INSERT INTO " + table + "({*}) select {*}");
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
        kHighest,
        kCount,
        // QTY to 10 characters: a fraction its FLOAT may hold (the field has no decimals) would be rounded
        // by the decimal the conversion passes through, and its digits must fit the new length.
        "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] <> ROUND([QTY],0)",
        "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] >= 1E10 OR [QTY] <= -1E9",
        kTableGroupRead,
        kIndexRead,
        kIndexKindsRead,
        kDefaultRead,
        constraints + "'QTY'>",
        constraints + "'OLDF'>",
        "DROP INDEX [ORDERS].[ORDERS1]",
        "DROP INDEX [ORDERS].[ORDERS2]",
        "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_QTY_DF]",
        "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_OLDF_DF]",
        "sp_rename N'ORDERS.QTY', N'TMPC2'",
        "ALTER TABLE dbo.[ORDERS] DROP COLUMN [OLDF]",
        "ALTER TABLE dbo.[ORDERS] ADD [NEWF] FLOAT NOT NULL  CONSTRAINT [ORDERS_NEWF_DF] DEFAULT 0,[QTY] "
        "VARCHAR(10) "
        "NOT NULL  CONSTRAINT [ORDERS_QTY_DF] DEFAULT '          '",
        // Every row gets its value back: those numbered 0 or below, then the blocks.
        "UPDATE dbo.[ORDERS] SET [QTY] = cast( cast( TMPC2 as decimal(38,0) ) as char( 10) ) WHERE "
        "R_E_C_N_O_ "
        "<= 0",
        "UPDATE dbo.[ORDERS] SET [QTY] = cast( cast( TMPC2 as decimal(38,0) ) as char( 10) ) WHERE "
        "R_E_C_N_O_ > 0 "
        "AND "
        "R_E_C_N_O_ <= 4096",
        constraints + "'CODE'>",
        "ALTER TABLE dbo.[ORDERS] DROP COLUMN  TMPC2",
        "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_CODE_DF]",
        "ALTER TABLE dbo.[ORDERS] ALTER COLUMN [CODE] VARCHAR(10) NOT NULL",
        "ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_CODE_DF] DEFAULT '          ' FOR [CODE]",
        // ORDERS2 lost OLDF and is not made again; ORDERS1 keeps its whole key list.
        "CREATE INDEX [ORDERS1] ON dbo.[ORDERS] ([QTY],[R_E_C_N_O_],[D_E_L_E_T_])",
    };
    EXPECT_THAT(Texts(), ElementsAreArray(expected)) << log_.Text(mark_);
    EXPECT_EQ(actions.Get(0)->Flags, 2048);
    EXPECT_EQ(actions.Get(2)->Flags, 512);
    // The table a client then describes: the new columns with their defaults, ORDERS1 back.
    tTableDefinition after("ORDERS", alias_.c_str());
    ASSERT_TRUE(conn.DescribeTable(&after)) << conn.GetLastErrorText();
    std::string columns;
    for (int i = 0; i < after.GetFieldCount(); ++i)
        columns += std::string(after.GetField(i)->Name.c_str()) + " " + after.GetField(i)->Type +
                   std::to_string(after.GetField(i)->Length) + " ";
    EXPECT_EQ(columns, "CODE C10 D_E_L_E_T_ C1 R_E_C_N_O_ R15 R_E_C_D_E_L_ R15 NEWF N15 QTY C10 ");
    EXPECT_THAT(ErrorLog(), ::testing::Not(HasSubstr("DEFAULT CONSTRAINT UNDEFINED")));
    const std::string log = log_.Text(mark_);
    EXPECT_THAT(log, HasSubstr("CATALOGUE ALTER TABLE ORDERS ADD DEFAULT ORDERS_CODE_DF FOR CODE"));
    EXPECT_THAT(log, HasSubstr("CATALOGUE CREATE INDEX ORDERS1"));
}

// A change that would lose or alter values is refused with -19 before any DDL: the probe finds rows whose
// value would be cut, lose decimals beyond its field's (a fraction too, in a field without decimals over its
// FLOAT), or whose digits the new text cannot hold.
TEST_F(MsAlter, ChangesThatLoseValuesAreRefusedBeforeDDL) {
    tStandinScript rules;
    rules.Contains("WHERE LEN([CODE]) > 3").Columns({"N:I"}).Row({"2"});
    rules.Contains("WHERE [QTY] <> ROUND([QTY],2)").Columns({"N:I"}).Row({"3"});
    rules.Contains("WHERE [QTY] >= 1E1 OR [QTY] < 0").Columns({"N:I"}).Row({"1"});
    rules.Contains("WHERE [QTY] <> ROUND([QTY],0)").Columns({"N:I"}).Row({"4"});
    Script(rules.Append(Catalogue()));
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
                           tCase{"QTY", 'N', 'C', 8, 3, 1, tActionField::TYPE_CHANGED},
                           tCase{"QTY", 'N', 'C', 15, 12, 0, tActionField::TYPE_CHANGED},
                           tCase{"CODE", 'C', 'C', 6, 3, 0, tActionField::LENGTH_CHANGED}}) {
        SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(c.length));
        for (bool offline : {false, true}) {
            Mark();
            tActionFieldList actions;
            Add(actions, c.name, c.oldType, c.oldLength, c.oldDecimals, c.type, c.length, 0, c.flags);
            if (!offline) {
                ExpectRefusedBeforeDDL(conn.AlterTable(&def, actions), conn);
            } else if (c.oldType != 'D') {
                // The rebuild carries a date's text; the others it refuses as the change in place does.
                tTableDefinition full("ORDERS", alias_.c_str());
                full.AddField("CODE", 'C', 6, 0, true, true);
                full.AddField("QTY", 'N', 8, 0, true, true);
                Add(actions, "OLDF", 'C', 4, 0, 'C', 4, 0, 0);
                ExpectRefusedBeforeDDL(conn.AlterStructure(&full, actions), conn);
            }
        }
    }
}

// A column resized in place gets back its default as the catalogue has it, where it is one expression of its
// own that the column still holds, otherwise the gateway's empty value; the definition carries none.
TEST_F(MsAlter, AResizedColumnKeepsItsOwnDefault) {
    Script(Catalogue());
    tMSSQLConnection &conn = Connected();
    const auto catalogue = [&](const char *column, const char *text) {
        const std::string table = "ALTER TABLE dbo.[ORDERS] ";
        ASSERT_TRUE(conn.Exec((table + "DROP CONSTRAINT [ORDERS_" + column + "_DF]").c_str(), "test"));
        ASSERT_TRUE(conn.Exec(
            (table + "ADD CONSTRAINT [ORDERS_" + column + "_DF] DEFAULT " + text + " FOR " + column).c_str(),
            "test"));
    };
    struct tCase {
        const char *catalogued;
        int length;
        const char *written; // after DEFAULT; the gateway's empty value when null
    };
    int length = 6;
    for (const tCase &c : {tCase{"('AB')", 7, "('AB')"}, tCase{"(N'AB')", 8, "(N'AB')"},
                           tCase{"(upper('ab'))", 9, "(upper('ab'))"}, tCase{"('  ')", 11, nullptr},
                           tCase{"('F')", 12, "('F')"}, tCase{"('ABCD')", 5, "('ABCD')"},
                           tCase{"('ABCDE')", 4, nullptr}, tCase{"(upper('ab'))", 3, nullptr}}) {
        SCOPED_TRACE(std::string(c.catalogued) + " to " + std::to_string(c.length));
        catalogue("CODE", c.catalogued);
        tTableDefinition def("ORDERS", alias_.c_str());
        def.AddField("CODE", 'C', static_cast<uint16_t>(length), 0, true, true);
        tActionFieldList actions;
        Add(actions, "CODE", 'C', length, 0, 'C', c.length, 0, tActionField::LENGTH_CHANGED);
        Mark();
        ASSERT_TRUE(conn.AlterTable(&def, actions)) << conn.GetLastErrorText();
        length = c.length;
        const std::string empty = "'" + std::string(static_cast<size_t>(length), ' ') + "'";
        const std::vector<std::string> sent = Sent();
        EXPECT_NE(std::find(sent.begin(), sent.end(),
                            "ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_CODE_DF] DEFAULT " +
                                std::string(c.written != nullptr ? c.written : empty.c_str()) + " FOR [CODE]"),
                  sent.end())
            << ::testing::PrintToString(sent);
    }
    // A type change takes the new type's empty value.
    catalogue("QTY", "((5))");
    tTableDefinition def("ORDERS", alias_.c_str());
    def.AddField("QTY", 'N', 8, 0, true, true);
    tActionFieldList actions;
    Add(actions, "QTY", 'N', 8, 0, 'C', 10, 0, tActionField::TYPE_CHANGED | tActionField::LENGTH_CHANGED);
    Mark();
    ASSERT_TRUE(conn.AlterTable(&def, actions)) << conn.GetLastErrorText();
    const std::vector<std::string> sent = Sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(),
                        "ALTER TABLE dbo.[ORDERS] ADD [QTY] VARCHAR(10) NOT NULL  CONSTRAINT [ORDERS_QTY_DF] "
                        "DEFAULT '          '"),
              sent.end())
        << ::testing::PrintToString(sent);
}

// A default's text comes in the client's character set, '?' for a character it cannot hold: a text that
// may have lost one is kept only where, written as the DDL writes it, SQL Server finds it the same as its
// own; otherwise the column takes the gateway's empty value rather than an altered default. A default bound
// to the column (sp_bindefault), whose definition is a CREATE DEFAULT statement, is never written after
// DEFAULT; SQL Server alters no column it is bound to, so the change in place is refused before any DDL,
// naming it.
TEST_F(MsAlter, ADefaultTheReadCouldAlterIsKeptOnlyWhereItComesBackWhole) {
    const std::string check =
        "SELECT COUNT(*) FROM syscolumns c WHERE c.id = object_id(?) AND c.name = ? AND "
        "CAST(OBJECT_DEFINITION(c.cdefault) AS VARBINARY(8000)) = CAST(";
    struct tCase {
        std::string text;
        bool constraint; // a default constraint, not a bound default
        bool same;       // SQL Server finds the text the same as its own
        bool kept;
    };
    for (const tCase &c : {tCase{"('A?B')", true, false, false},
                           tCase{"(N'\xC3\xA9t\xC3\xA9')", true, true, true},
                           tCase{"(N'\xC3\xA9t\xC3\xA9')", true, false, false},
                           tCase{"CREATE DEFAULT D AS 'x'", false, true, false},
                           tCase{"CREATE DEFAULT D AS 'x'", true, true, false}}) {
        SCOPED_TRACE(c.text + (c.constraint ? "" : ", bound") +
                     (c.same ? " comes back" : " does not come back"));
        tStandinScript rules;
        rules.On(std::string(kDefaultRead).substr(0, std::string(kDefaultRead).rfind(" <")))
            .Columns({"name:C:128", "definition:C:4000", "constraint:I", "schema:C:128", "object:C:128"})
            .Row({"CODE", c.text, c.constraint ? "1" : "0", "dbo", "D"});
        std::string literal = "N'";
        for (char ch : c.text)
            literal += ch == '\'' ? std::string("''") : std::string(1, ch);
        rules.On(check + literal + "' AS VARBINARY(8000))").Columns({"N:I"}).Row({c.same ? "1" : "0"});
        Script(rules.Append(Catalogue()));
        tMSSQLConnection &conn = Connected("MsgWarnings=1\n");
        tTableDefinition def("ORDERS", alias_.c_str());
        tActionFieldList actions;
        Add(actions, "CODE", 'C', 6, 0, 'C', 10, 0, tActionField::LENGTH_CHANGED);
        ::testing::internal::CaptureStdout();
        const bool done = conn.AlterTable(&def, actions);
        FlushConsoleLog();
        const std::string console = ::testing::internal::GetCapturedStdout();
        const std::vector<std::string> sent = Sent();
        if (!c.constraint) {
            EXPECT_FALSE(done);
            const std::string error = conn.GetLastErrorText();
            EXPECT_NE(error.find("Column [CODE] of table [ORDERS] has the bound default [dbo].[D]"),
                      std::string::npos)
                << error;
            for (const std::string &sql : sent)
                EXPECT_EQ(sql.find("ALTER TABLE"), std::string::npos) << "DDL before the refusal: " << sql;
            continue;
        }
        ASSERT_TRUE(done) << conn.GetLastErrorText() << log_.Text(mark_);
        EXPECT_NE(std::find(sent.begin(), sent.end(),
                            "ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_CODE_DF] DEFAULT " +
                                (c.kept ? c.text : "'          '") + " FOR [CODE]"),
                  sent.end())
            << ::testing::PrintToString(sent);
        EXPECT_EQ(console.find("has a bound default"), std::string::npos) << console;
    }
}

// A field named as a word of SQL Server's (PLAN, KEY) is altered in place as CREATE TABLE made it: its name
// goes out bracketed, and the client then finds the new lengths.
TEST_F(MsAlter, FieldsNamedAsReservedWordsAreAlteredInPlace) {
    tStandinTable orders("ORDERS");
    orders.Field("PLAN", 'C', 6).Field("KEY", 'C', 8);
    tStandinScript rules;
    MssqlStandinDeclarations(orders, rules, "dbo");
    for (const char *read :
         {"SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]", "SELECT COUNT(*) FROM dbo.[ORDERS]"})
        rules.On(read).Columns({"N:I"}).Row({"42"});
    rules.On("SELECT COUNT(*) FROM dbo.[ORDERS] WHERE LEN([KEY]) > 4").Columns({"N:I"}).Row({"0"});
    rules.On("UPDATE dbo.[ORDERS] SET [KEY] =  substring([KEY],1,4) WHERE {*}");
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Add(actions, "PLAN", 'C', 6, 0, 'C', 10, 0, tActionField::LENGTH_CHANGED);
    Add(actions, "KEY", 'C', 8, 0, 'C', 4, 0, tActionField::LENGTH_CHANGED);
    ASSERT_TRUE(conn.AlterTable(&def, actions)) << conn.GetLastErrorText() << log_.Text(mark_);
    const std::vector<std::string> sent = Sent();
    for (const char *expected :
         {"ALTER TABLE dbo.[ORDERS] ALTER COLUMN [PLAN] VARCHAR(10) NOT NULL",
          "ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_PLAN_DF] DEFAULT '          ' FOR [PLAN]",
          "ALTER TABLE dbo.[ORDERS] ALTER COLUMN [KEY] VARCHAR(4) NOT NULL",
          "ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_KEY_DF] DEFAULT '    ' FOR [KEY]"})
        EXPECT_NE(std::find(sent.begin(), sent.end(), expected), sent.end())
            << expected << "\n" << ::testing::PrintToString(sent);
    tTableDefinition after("ORDERS", alias_.c_str());
    ASSERT_TRUE(conn.DescribeTable(&after)) << conn.GetLastErrorText();
    EXPECT_EQ(after.FindField("PLAN")->Length, 10);
    EXPECT_EQ(after.FindField("KEY")->Length, 4);
}

TEST_F(MsAlter, AddFailingWith511RebuildsIndexesOnce) {
    tStandinScript rules = Catalogue();
    rules.Contains("ADD [NEWF]").Times(1).Diag("42000", 511, "Cannot create a row of size 8100");
    // As SQL Server answers it: the change runs in a transaction, where DBCC DBREINDEX is not allowed.
    rules.Contains("DBCC DBREINDEX")
        .Diag("25000", 226, "DBCC DBREINDEX statement not allowed within multi-statement transaction.");
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Add(actions, "NEWF", 'N', 8, 2, 'N', 8, 2, tActionField::ADDED);
    ASSERT_TRUE(conn.AlterTable(&def, actions));
    const std::string add =
        "ALTER TABLE dbo.[ORDERS] ADD [NEWF] FLOAT NOT NULL  CONSTRAINT [ORDERS_NEWF_DF] DEFAULT 0";
    EXPECT_THAT(Texts(), ElementsAreArray({std::string(kHighest), std::string(kCount),
                                           std::string(kTableGroupRead), std::string(kIndexRead),
                                           std::string(kIndexKindsRead), std::string(kDefaultRead), add,
                                           std::string("ALTER INDEX ALL ON dbo.[ORDERS] REBUILD"), add}));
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
    rules.On(kHighest).Columns({"M:I"}).Row({"10000"});
    Script(rules.Append(Catalogue()));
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
        "UPDATE dbo.[ORDERS] SET [CODE2] = '   ' , [NUM] = 0 WHERE [CODE2] IS NULL  AND [NUM] IS NULL ";
    EXPECT_THAT(own, ElementsAreArray(
                         {std::string("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]"),
                          std::string("ALTER TABLE dbo.[ORDERS] ADD [CODE2] VARCHAR(3) NULL ,[NUM] "
                                      "FLOAT NULL ,[NOTE] VARBINARY(MAX) NULL "),
                          std::string("ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_CODE2_DF] DEFAULT "
                                      "'   ' FOR [CODE2]"),
                          std::string("ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_NUM_DF] DEFAULT 0 "
                                      "FOR [NUM]"),
                          std::string("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]"),
                          fill + " AND R_E_C_N_O_ <= 0", fill + " AND R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
                          fill + " AND R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
                          fill + " AND R_E_C_N_O_ > 8192 AND R_E_C_N_O_ <= 12288"}))
        << log_.Text(mark_);
    EXPECT_THAT(status.texts,
                ElementsAreArray(
                    {"PREPARE", "ADDCOLUMNS", "ADDCONSTRAINTS", "ADJUSTDEFAULT,EXECINBLOCKS,4096,10000",
                     "ADJUSTDEFAULT,EXECINBLOCKS,8192,10000", "ADJUSTDEFAULT,EXECINBLOCKS,12288,10000"}));
    EXPECT_FALSE(conn.GetSettings().AcceptNullContent);
    // The table keeps the defaults bound to its new columns: a later change finds them to drop.
    tStringList drops;
    ASSERT_TRUE(conn.DropColumnConstraints("ORDERS", "NUM", drops));
    ASSERT_EQ(drops.Count(), 1);
    EXPECT_STREQ(drops.Get(0), "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_NUM_DF]");
}

// The highest number unread, the added columns could not be filled in every row: refused before any DDL.
TEST_F(MsAlter, AddedFieldsNeedTheHighestNumber) {
    tStandinScript rules;
    rules.On(kHighest).Diag("42000", 229, "The SELECT permission was denied.");
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    tActionFieldList actions;
    Add(actions, "CODE2", 'C', 3, 0, 'C', 3, 0, tActionField::ADDED);
    ExpectRefusedBeforeDDL(conn.AlterTableAddFields(&def, actions, &def, nullptr), conn);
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
    const std::string copy =
        "INSERT INTO dbo.[ORDERS]([CODE],[QTY],D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) select "
        "[CODE],cast( cast( [QTY] as decimal(38,0) ) as char( 10 ) ),D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ "
        "from dbo.[ORDERS_BKP] ";
    const std::vector<std::string> expected = {
        "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?) <'dbo.ORDERS_BKP'>",
        kHighest,
        kCount,
        "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] <> ROUND([QTY],0)",
        "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] >= 1E10 OR [QTY] <= -1E9",
        kTableGroupRead,
        kIndexRead,
        kIndexKindsRead,
        kDefaultRead,
        // The definition names no R_E_C_D_E_L_: the table's own columns say it is carried.
        kColumnRead,
        kObjectsRead,
        // The new table goes where the rows are, its key made as it was.
        kTableGroupRead,
        "SELECT INDEXPROPERTY(x.id, x.name, 'IsClustered'), FILEGROUP_NAME(x.groupid) FROM sysindexes x "
        "WHERE "
        "x.id = object_id(?) AND x.name IN (SELECT o.name FROM sysobjects o WHERE o.xtype = 'PK' AND "
        "o.parent_obj = x.id) <'dbo.ORDERS'>",
        // The rows read under the lock, and probed again there.
        "SELECT COUNT(*) FROM dbo.[ORDERS] WITH (TABLOCKX, HOLDLOCK)",
        "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] <> ROUND([QTY],0)",
        "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] >= 1E10 OR [QTY] <= -1E9",
        "select * into dbo.[ORDERS_BKP] from dbo.[ORDERS]",
        "CREATE INDEX [ORDERS_BKPIDX] ON dbo.[ORDERS_BKP](R_E_C_N_O_)",
        "DROP TABLE dbo.[ORDERS]",
        "CREATE TABLE dbo.[ORDERS]([CODE] VARCHAR(10) NOT NULL  CONSTRAINT [ORDERS_CODE_DF] DEFAULT '        "
        "  "
        "',[QTY] VARCHAR(10) NOT NULL  CONSTRAINT [ORDERS_QTY_DF] DEFAULT '          ',[NEWF] FLOAT NOT NULL "
        " "
        "CONSTRAINT [ORDERS_NEWF_DF] DEFAULT 0,[D_E_L_E_T_] VARCHAR(1) NOT NULL  CONSTRAINT "
        "[ORDERS_D_E_L_E_T__DF] "
        "DEFAULT ' ',[R_E_C_N_O_] INT NOT NULL  CONSTRAINT [ORDERS_R_E_C_N_O__DF] DEFAULT 0,[R_E_C_D_E_L_] "
        "INT NOT "
        "NULL  CONSTRAINT [ORDERS_R_E_C_D_E_L__DF] DEFAULT 0, CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED "
        "(R_E_C_N_O_) )",
        "SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS_BKP]",
        // The rows numbered 0 or below, then the blocks (42 records: one).
        copy + "WHERE R_E_C_N_O_ <= 0",
        copy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
        // The table must hold every row of its backup.
        "SELECT COUNT(*) FROM dbo.[ORDERS]",
        "SELECT COUNT(*) FROM dbo.[ORDERS_BKP]",
        // ORDERS2 lost OLDF and is not made again; ORDERS1 keeps its whole key list.
        "CREATE INDEX [ORDERS1] ON dbo.[ORDERS] ([QTY],[R_E_C_N_O_],[D_E_L_E_T_])",
        "DROP TABLE dbo.[ORDERS_BKP]",
    };
    EXPECT_THAT(Texts(), ElementsAreArray(expected)) << log_.Text(mark_);
    const std::string log = log_.Text(mark_);
    EXPECT_LT(log.find("CONNATTR 102 0"), log.find("EXEC select * into"));
    EXPECT_THAT(log, HasSubstr("EXEC DROP TABLE dbo.[ORDERS_BKP]\nCATALOGUE DROP TABLE ORDERS_BKP\nCOMMIT\nCONNATTR 102 1"));
}

// ORDERS with a stamp column, its stamp index and trigger, held by the stand-in's catalogue, which refuses an
// index made twice as SQL Server does (1913).
TEST_F(MsOffline, AStampedTableIsRebuiltWithItsStampIndexMadeOnce) {
    tStandinScript rules;
    Script(rules.Append(Catalogue(true)));
    conn_ = &Connected("UseRowStamp=1\nStampIndex=1\n");
    tTableDefinition def("ORDERS", alias_.c_str());
    Define(def);
    def.AddField("S_T_A_M_P_", 'J', 8, 0, true, true);
    auto *stamp = new tIndexDefinition("ORDERS_ST", false);
    stamp->AddKey(def.GetFieldCount() - 1);
    def.AddIndex(stamp);
    tActionFieldList actions;
    Actions(actions);
    EXPECT_TRUE(conn_->AlterStructure(&def, actions)) << conn_->GetLastErrorText() << log_.Text(mark_);
    const std::string log = log_.Text(mark_);
    EXPECT_THAT(log, ::testing::Not(HasSubstr("CATALOGUE REFUSED")));
    // The table afterwards: the stamp index once, ORDERS1 with its whole key list.
    EXPECT_THAT(log, HasSubstr("CATALOGUE CREATE INDEX ORDERS_ST"));
    EXPECT_THAT(Texts(), ::testing::Contains(
                             "CREATE INDEX [ORDERS1] ON dbo.[ORDERS] ([QTY],[R_E_C_N_O_],[D_E_L_E_T_])"));
    size_t made = 0;
    for (const std::string &sql : Texts())
        made += sql.find("INDEX [ORDERS_ST]") != std::string::npos;
    EXPECT_EQ(made, 1u);
}

TEST_F(MsOffline, RefusedWhileABackupExists) {
    tStandinScript rules = Catalogue();
    rules.Line("declare CREATE TABLE dbo.[ORDERS_BKP]([R_E_C_N_O_] INT NOT NULL)");
    const bool done = Restructure(rules);
    ExpectRefusedBeforeDDL(done, *conn_);
    EXPECT_THAT(Texts(),
                ElementsAreArray({std::string("SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) "
                                              "AND id = object_id(?) <'dbo.ORDERS_BKP'>")}));
}

TEST_F(MsOffline, DecimalsThatWouldBeLostAreRefusedBeforeTheCopy) {
    tActionFieldList decimals;
    Add(decimals, "QTY", 'N', 8, 2, 'C', 10, 0, tActionField::TYPE_CHANGED);
    tStandinScript rules;
    rules.Contains("WHERE [QTY] <> ROUND([QTY],2)").Columns({"N:I"}).Row({"3"});
    const bool done = Restructure(rules.Append(Catalogue()), &decimals);
    ExpectRefusedBeforeDDL(done, *conn_);
}

TEST_F(MsOffline, AFailedStepRollsTheWholeCopyBack) {
    tStandinScript rules = Catalogue();
    rules.Contains("CREATE TABLE dbo.[ORDERS]").Diag("42000", 1701, "Creating or altering table failed");
    EXPECT_FALSE(Restructure(rules));
    EXPECT_FALSE(conn_->IsInTransaction());
    const std::string log = log_.Text(mark_);
    EXPECT_THAT(log, HasSubstr("ROLLBACK"));
    EXPECT_EQ(log.find("COMMIT"), std::string::npos);
    EXPECT_EQ(log.find("INSERT INTO"), std::string::npos);
    EXPECT_EQ(log.find("DROP TABLE dbo.[ORDERS_BKP]"), std::string::npos);
    // The rollback took the backup and the drop back: ORDERS is there as it was, the backup is not.
    EXPECT_TRUE(conn_->CanOpen("ORDERS"));
    EXPECT_TRUE(conn_->CanOpen("ORDERS", "ORDERS2"));
    EXPECT_FALSE(conn_->CanOpen("ORDERS_BKP"));
}

// The statuses a restructuring shows, phase words in front, joined by ";".
class tSeenStatus : public tStatusAbs {
public:
    void SetStatus(const char *text) override {
        const std::string status = prefix + (text ? text : "");
        seen += status + ";";
        if (watch)
            watch(status);
    }
    void SetPhase(const char *phase) override { prefix = phase && *phase ? std::string(phase) + "," : ""; }
    std::string seen, prefix;
    std::function<void(const std::string &)> watch; // sees each status as it is set
};

// A session whose lock engine is the test's; owner 1.
class tEngineSession : public tDBSessionServices {
public:
    explicit tEngineSession(tRecordLockEngine &engine) : engine_(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return &engine_; }
    uint32_t GetLockOwnerId() override { return 1; }
    bool IsTerminated() override { return stopped && stopped(); }
    std::function<bool()> stopped;

private:
    tRecordLockEngine &engine_;
};

class MsOnline : public MsOffline {
protected:
    // The log of the run: one cycle finds entries 5 to 7, every later one an empty log; the copies, the
    // replay and the counts under the swap's lock, which find every row copied. The catalogue follows the
    // new table, the log and the triggers, and answers the looks for them and the new table's defaults.
    static tStandinScript Rules(const std::string &owner = "dbo", bool stamped = false) {
        tStandinScript s = Catalogue(stamped, owner);
        const std::string fresh = owner + ".[ORDERS_NEW]", log = owner + ".[ORDERS_LOGOP]";
        const std::string bounds = "SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM " + log + " WITH (READCOMMITTEDLOCK)";
        s.On(bounds).Times(1).Columns({"MAXID:N", "MINID:N"}).Row({"7", "5"});
        s.On(bounds).Columns({"MAXID:N", "MINID:N"}).Row({"NULL", "NULL"});
        s.On("SELECT COUNT(*) FROM " + fresh).Columns({"N:I"}).Row({"42"});
        s.On("SELECT COUNT(*) FROM " + owner + ".[ORDERS] WITH (TABLOCKX, HOLDLOCK)").Columns({"N:I"}).Row({"42"});
        s.On("set transaction isolation level read committed");
        s.On("INSERT INTO " + fresh + "({*}) SELECT {*}");
        s.On("DELETE FROM " + fresh + " WHERE {*}");
        s.On("UPDATE " + fresh + " SET {*}");
        s.On("DELETE FROM " + log + " WHERE ID <= ?");
        return s;
    }
    // The new structure of Actions(): CODE and QTY as 10 characters, NEWF added.
    static void Wanted(tTableDefinition &def) {
        def.AddField("CODE", 'C', 10, 0, true, true);
        def.AddField("QTY", 'C', 10, 0, true, true);
        def.AddField("NEWF", 'N', 8, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    }
    // Restructures ORDERS online with Actions(); `before` sees the old definition first.
    bool Online(const tStandinScript &rules, const std::string &ini = "",
                const std::function<void(tTableDefinition &)> &before = nullptr, const char *user = "sa") {
        Script(rules);
        conn_ = &Connected(ini, user);
        if (session_)
            conn_->SetDBServer(session_.get());
        old_ = std::make_unique<tTableDefinition>("ORDERS", alias_.c_str());
        wanted_ = std::make_unique<tTableDefinition>("ORDERS", alias_.c_str());
        Define(*old_);
        Wanted(*wanted_);
        tActionFieldList actions;
        Actions(actions);
        status_ = tSeenStatus();
        if (before)
            before(*old_);
        return conn_->AlterStructOnline(old_.get(), actions, wanted_.get(), &status_);
    }
    // Restructures ORDERS with Actions() in one mode: "in place" (AlterTable), "offline" (AlterStructure) or
    // "online"; `rules` answer it, the online run's log rules added to them, the catalogue's to the others.
    bool Restructure(const std::string &mode, tStandinScript rules) {
        rules.Append(mode == "online" ? Rules() : Catalogue());
        if (mode == "online")
            return Online(rules);
        Script(rules);
        conn_ = &Connected();
        tTableDefinition def("ORDERS", alias_.c_str());
        tActionFieldList actions;
        Actions(actions);
        if (mode == "offline") {
            Define(def);
            return conn_->AlterStructure(&def, actions);
        }
        return conn_->AlterTable(&def, actions);
    }
    // Each column's default as the catalogue has it now.
    std::map<std::string, std::string> Defaults() {
        std::map<std::string, std::string> out;
        std::unique_ptr<tODBCStatement> stmt(conn_->NewStmt());
        EXPECT_TRUE(tMSSQLConnection::ExecParams(
            *stmt, std::string(kDefaultRead).substr(0, std::string(kDefaultRead).rfind(" <")).c_str(),
            {"dbo.ORDERS"}, "test"));
        while (stmt->Fetch())
            out[stmt->FieldText(0).c_str()] = stmt->FieldText(1).c_str();
        return out;
    }
    std::vector<std::string> Since(const std::string &first) const {
        std::vector<std::string> all = Texts();
        auto at = std::find_if(all.begin(), all.end(),
                               [&](const std::string &t) { return t.rfind(first, 0) == 0; });
        return std::vector<std::string>(at, all.end());
    }
    // What a client finds after a run that failed: ORDERS with its indexes, and nothing the run made (the
    // new table, the log, its triggers).
    void ExpectOnlyOrdersLeft() {
        EXPECT_TRUE(conn_->CanOpen("ORDERS"));
        EXPECT_TRUE(conn_->CanOpen("ORDERS", "ORDERS2"));
        for (const char *table : {"ORDERS_NEW", "ORDERS_LOGOP"})
            EXPECT_FALSE(conn_->CanOpen(table)) << table;
        for (const char *trigger : {"ORDERS_ILOG", "ORDERS_ULOG", "ORDERS_DLOG"})
            EXPECT_FALSE(conn_->isTrigger(trigger)) << trigger;
    }
    std::unique_ptr<tTableDefinition> old_, wanted_;
    tSeenStatus status_;
    std::unique_ptr<tDBSessionServices> session_;
};

// Another session (another server on the same database) finds the table's online lock taken while the run
// logs, whether the run then swaps or fails mid-way, and free again once it has ended.
TEST_F(MsOnline, AnotherSessionFindsTheRunsLockHeldUntilItEnds) {
    const std::string take = "SET NOCOUNT ON; DECLARE @r INT; EXEC @r = sp_getapplock @Resource = "
                             "'VANDREL.ONLINE.DBO.ORDERS', @LockMode = 'Exclusive', @LockOwner = 'Session', "
                             "@LockTimeout = 0; SELECT @r";
    const std::string release =
        "EXEC sp_releaseapplock @Resource = 'VANDREL.ONLINE.DBO.ORDERS', @LockOwner = "
        "'Session'";
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing in its swap" : "swapping");
        tRawOdbcSession other;
        std::string error;
        ASSERT_TRUE(other.Open("DRIVER=" + StandinDriverPath() +
                                   ";SCRIPT=" + (dir_ / "standin.script").string() +
                                   ";LOG=" + (dir_ / "other.log").string(),
                               error))
            << error;
        tStandinScript rules;
        if (fails)
            rules.Contains("sp_rename").Diag("42000", 15248, "Either the parameter or its type is wrong");
        rules.Append(Rules());
        std::vector<std::string> seen;
        auto probe = [&](const std::string &status) {
            if (status.rfind("LOGSYNC", 0) != 0 && status != "SWAPTABLE")
                return;
            std::string granted;
            EXPECT_TRUE(other.Run(take, &granted, error)) << error;
            seen.push_back(status + ":" + granted);
            if (granted == "0")
                other.Run(release, nullptr, error);
        };
        const bool done = Online(rules, "", [&](tTableDefinition &) { status_.watch = probe; });
        EXPECT_EQ(done, !fails) << conn_->GetLastErrorText() << log_.Text(mark_);
        ASSERT_FALSE(seen.empty()) << status_.seen;
        for (const std::string &answer : seen)
            EXPECT_EQ(answer.substr(answer.find(':')), ":-1") << answer;
        std::string granted;
        ASSERT_TRUE(other.Run(take, &granted, error)) << error;
        EXPECT_EQ(granted, "0") << log_.Text(mark_);
    }
}

TEST_F(MsOnline, ReplayLoopUpToTheSwap) {
    ASSERT_TRUE(Online(Rules())) << conn_->GetLastErrorText() << log_.Text(mark_);
    const std::string copy =
        "INSERT INTO dbo.[ORDERS_NEW]([CODE],[QTY],R_E_C_N_O_,D_E_L_E_T_,R_E_C_D_E_L_) SELECT "
        "left( [CODE] + space(10) , 10),cast( cast( [QTY] as decimal(38,0) ) as char( 10 ) ),R_E_C_N_O_,"
        "D_E_L_E_T_,R_E_C_D_E_L_ FROM dbo.[ORDERS]";
    const std::string logged = " ( SELECT RECNO from dbo.[ORDERS_LOGOP] WITH (READCOMMITTEDLOCK) WHERE ";
    const std::string q =
        "SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM dbo.[ORDERS_LOGOP] WITH (READCOMMITTEDLOCK)";
    // Whatever was logged for a number, ORDERS decides: a row deleted and written again, or a number
    // changed by an update (logged under both numbers), ends as ORDERS has it.
    std::vector<std::string> replay = {
        "DELETE FROM dbo.[ORDERS_NEW] WHERE R_E_C_N_O_ IN" + logged +
            "ID <= ? ) AND R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM dbo.[ORDERS] ) <'7'>",
        copy + " WHERE R_E_C_N_O_ IN" + logged +
            "ID <= ? ) AND R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM dbo.[ORDERS_NEW] ) <'7'>",
        "UPDATE dbo.[ORDERS_NEW] SET [CODE]=left( O.[CODE] + space(10) , 10),[QTY]=cast( cast( O.[QTY] as "
        "decimal(38,0) ) as "
        "char( "
        "10 ) ),D_E_L_E_T_ = O.D_E_L_E_T_,R_E_C_D_E_L_ = O.R_E_C_D_E_L_ FROM dbo.[ORDERS_NEW] AS D  INNER "
        "JOIN dbo.[ORDERS] AS O ON "
        "D.R_E_C_N_O_ = O.R_E_C_N_O_  WHERE D.R_E_C_N_O_ IN" +
            logged + "ID <= ? ) <'7'>",
        "DELETE FROM dbo.[ORDERS_LOGOP] WHERE ID <= ?  <'7'>",
    };
    std::vector<std::string> expected = {
        "set transaction isolation level read committed",
        "SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]",
        copy + " WHERE R_E_C_N_O_ <= 0",
        copy + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
        q,
    };
    expected.insert(expected.end(), replay.begin(), replay.end());
    for (const std::string &line : std::vector<std::string>{
             "SELECT COUNT(*) FROM dbo.[ORDERS] WITH (TABLOCKX, HOLDLOCK)",
             q,
             // Under the lock: the number-to-text probes again, and both tables' rows.
             "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] <> ROUND([QTY],0)",
             "SELECT COUNT(*) FROM dbo.[ORDERS] WHERE [QTY] >= 1E10 OR [QTY] <= -1E9",
             "SELECT COUNT(*) FROM dbo.[ORDERS]",
             "SELECT COUNT(*) FROM dbo.[ORDERS_NEW]",
             "DROP TABLE dbo.[ORDERS]",
             "sp_rename N'dbo.ORDERS_NEW',N'ORDERS'",
             "sp_rename N'ORDERS_NEW_PK',N'ORDERS_PK','OBJECT'",
             "SELECT name FROM sysobjects WHERE xtype = 'D' AND parent_obj = object_id(?) <'dbo.ORDERS'>",
             "sp_rename N'ORDERS_NEW_CODE_DF',N'ORDERS_CODE_DF','OBJECT'",
             "sp_rename N'ORDERS_NEW_QTY_DF',N'ORDERS_QTY_DF','OBJECT'",
             "sp_rename N'ORDERS_NEW_NEWF_DF',N'ORDERS_NEWF_DF','OBJECT'",
             "sp_rename N'ORDERS_NEW_D_E_L_E_T__DF',N'ORDERS_D_E_L_E_T__DF','OBJECT'",
             "sp_rename N'ORDERS_NEW_R_E_C_N_O__DF',N'ORDERS_R_E_C_N_O__DF','OBJECT'",
             "sp_rename N'ORDERS_NEW_R_E_C_D_E_L__DF',N'ORDERS_R_E_C_D_E_L__DF','OBJECT'",
             // ORDERS2 lost OLDF and is not made again; ORDERS1 keeps its whole key list.
             "CREATE INDEX [ORDERS1] ON dbo.[ORDERS] ([QTY],[R_E_C_N_O_],[D_E_L_E_T_])",
             "DROP TABLE dbo.[ORDERS_LOGOP]",
             // The run's lock, held from before its first DDL, goes last.
             "EXEC sp_releaseapplock @Resource = ?, @LockOwner = 'Session' <'VANDREL.ONLINE.DBO.ORDERS'>",
         })
        expected.push_back(line);
    EXPECT_THAT(Since("set transaction"), ElementsAreArray(expected)) << log_.Text(mark_);

    // The log and its triggers come before the copy.
    const std::vector<std::string> all = Texts();
    const auto at = [&](const std::string &start) {
        return std::find_if(all.begin(), all.end(),
                            [&](const std::string &t) { return t.rfind(start, 0) == 0; }) -
               all.begin();
    };
    EXPECT_THAT(all, ::testing::Contains("CREATE TABLE dbo.[ORDERS_LOGOP] ( RECNO INT , OP CHAR(1) , ID INT "
                                         "IDENTITY (1,1) )"));
    EXPECT_THAT(log_.Text(mark_),
                HasSubstr("EXEC CREATE TRIGGER dbo.[ORDERS_ULOG] ON dbo.[ORDERS] AFTER UPDATE AS "
                          "BEGIN\nINSERT INTO dbo.[ORDERS_LOGOP]( RECNO , OP ) SELECT R_E_C_N_O_ , "
                          "'U' FROM INSERTED UNION ALL SELECT R_E_C_N_O_ , 'D' FROM DELETED WHERE R_E_C_N_O_ "
                          "NOT IN ( SELECT R_E_C_N_O_ FROM INSERTED );\nEND;\n"));
    EXPECT_LT(at("CREATE TABLE dbo.[ORDERS_NEW]"), at("CREATE TABLE dbo.[ORDERS_LOGOP]"));
    EXPECT_LT(at("CREATE TRIGGER dbo.[ORDERS_DLOG]"), at("set transaction"));
    // The last cycle and the swap are one transaction.
    const std::string log = log_.Text(mark_);
    EXPECT_LT(log.find("CONNATTR 102 0"), log.find("WITH (TABLOCKX, HOLDLOCK)"));
    EXPECT_THAT(log, HasSubstr("EXEC DROP TABLE dbo.[ORDERS_LOGOP]\nCATALOGUE DROP TABLE ORDERS_LOGOP\nCOMMIT\nCONNATTR 102 1"));
    EXPECT_EQ(status_.seen, "PREPARE;COPYTABLE,EXECINBLOCKS,4096,42;LOGSYNC,5,7,SHARED;LOGSYNC,0,0,"
                            "EXCLUSIVE;SWAPTABLE;");
}

// The rebuilt table a client then describes, offline and online, stamped or not: every column it had but the
// dropped one, the added one, each with its default under its own name, whichever of them the server's
// definition names; ORDERS1 made again, ORDERS2 (which lost OLDF) not, and the stamp's trigger.
TEST_F(MsOnline, TheRebuiltTableKeepsEveryColumnItsDefaultsAndTheStampTrigger) {
    const auto columns = [this]() {
        tTableDefinition d("ORDERS", alias_.c_str());
        EXPECT_TRUE(conn_->DescribeTable(&d)) << conn_->GetLastErrorText();
        std::vector<std::string> out;
        for (int i = 0; i < d.GetFieldCount(); ++i)
            out.push_back(d.GetField(i)->Name.c_str());
        return out;
    };
    for (bool online : {false, true})
        for (bool stamped : {false, true}) {
            SCOPED_TRACE(std::string(online ? "online" : "offline") + (stamped ? ", stamped" : ""));
            const std::string ini = stamped ? "UseRowStamp=1\nStampIndex=1\n" : "";
            std::vector<std::string> before;
            const auto stamp = [&](tTableDefinition &def) {
                before = columns();
                if (!stamped)
                    return;
                def.AddField("S_T_A_M_P_", 'J', 8, 0, true, true);
                auto *index = new tIndexDefinition("ORDERS_ST", false);
                index->AddKey(def.GetFieldCount() - 1);
                def.AddIndex(index);
                if (online)
                    wanted_->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
            };
            bool done = false;
            if (online) {
                done = Online(Rules("dbo", stamped), ini, stamp);
            } else {
                Script(Catalogue(stamped));
                conn_ = &Connected(ini);
                tTableDefinition def("ORDERS", alias_.c_str());
                Define(def);
                stamp(def);
                tActionFieldList actions;
                Actions(actions);
                done = conn_->AlterStructure(&def, actions);
            }
            ASSERT_TRUE(done) << conn_->GetLastErrorText() << log_.Text(mark_);
            std::vector<std::string> expected;
            for (const std::string &name : before)
                if (name != "OLDF")
                    expected.push_back(name);
            expected.push_back("NEWF");
            const std::vector<std::string> after = columns();
            EXPECT_THAT(after, ::testing::UnorderedElementsAreArray(expected));
            for (const std::string &name : after) {
                tStringList drops;
                ASSERT_TRUE(conn_->DropColumnConstraints("ORDERS", name.c_str(), drops)) << name;
                ASSERT_EQ(drops.Count(), 1) << name;
                EXPECT_EQ(std::string(drops.Get(0)),
                          "ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_" + name + "_DF]");
            }
            EXPECT_TRUE(conn_->CanOpen("ORDERS", "ORDERS1"));
            EXPECT_FALSE(conn_->CanOpen("ORDERS", "ORDERS2"));
            EXPECT_EQ(conn_->isTrigger("ORDERS_STAMP"), stamped);
        }
}

// Every mode takes each column's default from the catalogue as it stands, never from the definition the
// server passes: one shared through the lock engine carries none, one cached on a master may carry an old
// one. CODE, widened, keeps its own ('AB'); QTY, made text, takes the empty value of its new type.
TEST_F(MsOnline, EveryModeKeepsTheDefaultTheCatalogueHasNow) {
    tStandinScript own;
    own.Line("declare ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_CODE_DF]");
    own.Line("declare ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_CODE_DF] DEFAULT ('AB') FOR CODE");
    own.Line("declare ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_QTY_DF]");
    own.Line("declare ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_QTY_DF] DEFAULT ((7)) FOR QTY");
    const auto defaults = [this]() { return Defaults(); };
    for (const char *mode : {"in place", "offline", "online"})
        for (const char *cached : {"", "('OLD')"}) {
            SCOPED_TRACE(std::string(mode) + ", the definition's default " + (*cached ? cached : "none"));
            const auto stale = [&](tTableDefinition &def) {
                for (const char *name : {"CODE", "QTY"}) {
                    tField *field = def.FindField(name);
                    if (field == nullptr)
                        field = def.AddField(name, name[0] == 'C' ? 'C' : 'N', name[0] == 'C' ? 6 : 8, 0,
                                             true, true);
                    field->Default = cached;
                }
            };
            tActionFieldList actions;
            Actions(actions);
            bool done = false;
            if (std::string(mode) == "online") {
                done = Online(tStandinScript(Rules()).Append(own), "", stale);
            } else {
                Script(tStandinScript(Catalogue()).Append(own));
                conn_ = &Connected();
                ASSERT_EQ(defaults()["CODE"], "('AB')");
                tTableDefinition def("ORDERS", alias_.c_str());
                if (std::string(mode) == "offline")
                    Define(def);
                stale(def);
                done = std::string(mode) == "offline" ? conn_->AlterStructure(&def, actions)
                                                      : conn_->AlterTable(&def, actions);
            }
            ASSERT_TRUE(done) << conn_->GetLastErrorText() << log_.Text(mark_);
            std::map<std::string, std::string> now = defaults();
            EXPECT_EQ(now["CODE"], "('AB')");
            EXPECT_EQ(now["QTY"], "('          ')");
        }
}

// A column that takes NULLs and carries the gateway's own empty value as its default (as an online add makes
// it) keeps a default through both rebuilds: the empty value of its new length.
TEST_F(MsOnline, ANullColumnWithTheGatewaysDefaultKeepsOneThroughARebuild) {
    tStandinScript nullable;
    nullable.Line("declare ALTER TABLE dbo.[ORDERS] ALTER COLUMN CODE VARCHAR(6) NULL");
    const auto takesNulls = [](tTableDefinition &def) { def.FindField("CODE")->Nullable = true; };
    for (bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        bool done = false;
        if (online) {
            done = Online(tStandinScript(Rules()).Append(nullable), "", takesNulls);
        } else {
            Script(tStandinScript(Catalogue()).Append(nullable));
            conn_ = &Connected();
            tTableDefinition def("ORDERS", alias_.c_str());
            Define(def);
            takesNulls(def);
            tActionFieldList actions;
            Actions(actions);
            done = conn_->AlterStructure(&def, actions);
        }
        ASSERT_TRUE(done) << conn_->GetLastErrorText() << log_.Text(mark_);
        EXPECT_EQ(Defaults()["CODE"], "('          ')");
        tTableDefinition after("ORDERS", alias_.c_str());
        ASSERT_TRUE(conn_->DescribeTable(&after)) << conn_->GetLastErrorText();
        EXPECT_TRUE(after.FindField("CODE")->Nullable);
    }
}

// A column the table has that neither the definition nor the change names would go with its values: both
// rebuilds refuse before any DDL, naming it.
TEST_F(MsOnline, AColumnTheChangeDoesNotNameIsRefusedBeforeDDL) {
    for (bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "offline");
        tStandinScript rules = online ? Rules() : Catalogue();
        rules.Line("declare ALTER TABLE dbo.[ORDERS] ADD [EXTRA] VARCHAR(3) NOT NULL CONSTRAINT "
                   "[ORDERS_EXTRA_DF] DEFAULT '   '");
        const bool done = online ? Online(rules) : MsOffline::Restructure(rules);
        ExpectRefusedBeforeDDL(done, *conn_);
        EXPECT_THAT(conn_->GetLastErrorText(), HasSubstr("[EXTRA]"));
    }
    // Online, the new table is made from the new structure: one without the table's R_E_C_D_E_L_ is refused.
    const bool done = Online(Rules(), "", [this](tTableDefinition &) {
        wanted_ = std::make_unique<tTableDefinition>("ORDERS", alias_.c_str());
        for (const char *name : {"CODE", "QTY"})
            wanted_->AddField(name, 'C', 10, 0, true, true);
        wanted_->AddField("NEWF", 'N', 8, 2, true, true);
        wanted_->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        wanted_->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    });
    ExpectRefusedBeforeDDL(done, *conn_);
    EXPECT_THAT(conn_->GetLastErrorText(), HasSubstr("[R_E_C_D_E_L_]"));
}

// A failure in a shared cycle or in the swap leaves ORDERS as it was and drops what the run made.
TEST_F(MsOnline, AFailureDropsTheNewTableTheLogAndTheTriggers) {
    const struct {
        const char *fails;
        bool inSwap;
    } cases[] = {{"CREATE TABLE dbo.[ORDERS_NEW]", false},
                 {"CREATE TRIGGER dbo.[ORDERS_ULOG]", false},
                 {"WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096", false},
                 {"MAX(ID) AS MAXID", false},
                 {"UPDATE dbo.[ORDERS_NEW] SET", false},
                 {"WITH (TABLOCKX, HOLDLOCK)", true},
                 {"sp_rename N'ORDERS_NEW_PK'", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails);
        tStandinScript rules;
        rules.Contains(c.fails).Diag("42000", 15248, "Either the parameter or its type is wrong");
        rules.Append(Rules());
        EXPECT_FALSE(Online(rules));
        ExpectOnlyOrdersLeft();
        const std::string log = log_.Text(mark_);
        EXPECT_EQ(log.find("\nCOMMIT\n"), std::string::npos);
        EXPECT_EQ(log.find("\nROLLBACK\n") != std::string::npos, c.inSwap) << log;
        EXPECT_FALSE(conn_->IsInTransaction());
    }
}

// Under the swap's lock, before anything is dropped: a value written during the run that the copy would
// cut (the probes found none before it), or rows that changed with no trigger logging them (a ZAP), refuse
// the change; the transaction is rolled back and the run's objects dropped, ORDERS as it was.
TEST_F(MsOnline, WritesTheLogCannotCarryRefuseTheSwap) {
    const struct {
        const char *what, *rule, *first, *answer, *error;
    } cases[] = {
        {"a value too long for the text written during the run", "WHERE [QTY] >= 1E10", "0", "1",
         "would not hold"},
        {"rows gone without a trigger", "SELECT COUNT(*) FROM dbo.[ORDERS_NEW]", nullptr, "40", "ZAP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tStandinScript rules;
        if (c.first != nullptr)
            rules.Contains(c.rule).Times(1).Columns({"N:I"}).Row({c.first});
        rules.Contains(c.rule).Columns({"N:I"}).Row({c.answer});
        rules.Append(Rules());
        EXPECT_FALSE(Online(rules));
        EXPECT_EQ(conn_->GetLastErrorCode(), -19);
        EXPECT_THAT(conn_->GetLastErrorText(), HasSubstr(c.error));
        const std::string log = log_.Text(mark_);
        EXPECT_LT(log.find("WITH (TABLOCKX, HOLDLOCK)"), log.find("\nROLLBACK\n")) << log;
        EXPECT_EQ(log.find("\nCOMMIT\n"), std::string::npos);
        EXPECT_THAT(Texts(), ::testing::Not(::testing::Contains(HasSubstr("sp_rename"))));
        ExpectOnlyOrdersLeft();
    }
}

// A column the table model has no type for (a bit, kept out of the record image) would be lost with the old
// table: the rebuild and the online copy refuse before any DDL.
TEST_F(MsOnline, AColumnTheModelCannotCarryIsRefusedBeforeDDL) {
    auto unsupported = [](tTableDefinition &def) {
        tField *flag = def.AddField("FLAG", 'X', 0, 0, false, true);
        ASSERT_NE(flag, nullptr);
        flag->DBTypeName = "bit";
    };
    const bool online = Online(Rules(), "", unsupported);
    ExpectRefusedBeforeDDL(online, *conn_);
    EXPECT_THAT(conn_->GetLastErrorText(), HasSubstr("FLAG"));
    Script(Catalogue());
    conn_ = &Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    Define(def);
    unsupported(def);
    tActionFieldList actions;
    Actions(actions);
    ExpectRefusedBeforeDDL(conn_->AlterStructure(&def, actions), *conn_);
    EXPECT_THAT(conn_->GetLastErrorText(), HasSubstr("FLAG"));
}

// The texts of two settings that change the statements' parts: a unified table has no D_E_L_E_T_ to carry,
// so the update sets the fields and R_E_C_D_E_L_, which this table has; with SchemaAsUser the owner inside
// the literals is the bracketed user, as in every other text.
TEST_F(MsOnline, UnifiedTablesAndOwnersOutsideDbo) {
    ASSERT_TRUE(Online(Rules(), "DBUnified=1\n")) << conn_->GetLastErrorText() << log_.Text(mark_);
    const std::vector<std::string> unified = Texts();
    EXPECT_THAT(unified, ::testing::Contains("SET IDENTITY_INSERT dbo.[ORDERS_NEW] ON"));
    EXPECT_THAT(
        unified,
        ::testing::Contains(HasSubstr(
            "[QTY]=cast( cast( O.[QTY] as decimal(38,0) ) as char( 10 ) ),R_E_C_D_E_L_ = O.R_E_C_D_E_L_ FROM "
            "dbo.[ORDERS_NEW] AS D  INNER "
            "JOIN dbo.[ORDERS] AS O ON D.R_E_C_N_O_ = O.R_E_C_N_O_  WHERE D.R_E_C_N_O_ IN")))
        << log_.Text(mark_);

    ASSERT_TRUE(Online(Rules("[app.x]"), "SchemaAsUser=1\n", nullptr, "app.x"))
        << conn_->GetLastErrorText();
    const std::vector<std::string> owned = Texts();
    EXPECT_THAT(owned, ::testing::Contains("DROP TABLE [app.x].[ORDERS]"));
    EXPECT_THAT(owned, ::testing::Contains("sp_rename N'[app.x].ORDERS_NEW',N'ORDERS'")) << log_.Text(mark_);
    EXPECT_THAT(owned, ::testing::Contains("SELECT name FROM sysobjects WHERE xtype = 'D' AND parent_obj = "
                                           "object_id(?) <'[app.x].ORDERS'>"));
}

// Another session keeps ORDERS open: the shared cycles go on until AlterOnlineTimeout ends the wait.
TEST_F(MsOnline, TimeOutWhileTheTableIsOpenElsewhere) {
    tRecordLockServer engine;
    session_ = std::make_unique<tEngineSession>(engine);
    tStandinScript rules;
    rules.Append(Rules());
    const auto started = std::chrono::steady_clock::now();
    bool held = false;
    EXPECT_FALSE(Online(rules, "AlterOnlineTimeout=2", [&](tTableDefinition &old) {
        held = engine.SetOpen(2, old.GetHashId(), old.GetFullName(), 0, 0);
    }));
    ASSERT_TRUE(held);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(conn_->GetLastErrorCode(), -19);
    EXPECT_THAT(status_.seen, HasSubstr("LOGSYNC,5,7,SHARED;"));
    EXPECT_THAT(status_.seen, ::testing::Not(HasSubstr("SWAPTABLE")));
    ExpectOnlyOrdersLeft();
    // The other session's open stays; ours was never granted.
    EXPECT_FALSE(engine.SetOpen(1, old_->GetHashId(), old_->GetFullName(), 1, 0));
}

// AlterOnlineTimeout bounds the wait for the exclusive open, not the copy before it. With 2 s the copy's
// block takes 2.1 s and another session keeps ORDERS open until the second shared cycle: the run waits for it
// (a second's pause between the cycles) and swaps. With 1 s the block fails after 1.1 s and is answered with
// its own error, not as a stop.
TEST_F(MsOnline, AlterOnlineTimeoutCountsTheWaitNotTheCopy) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the copy fails" : "the copy succeeds");
        tRecordLockServer engine;
        session_ = std::make_unique<tEngineSession>(engine);
        tStandinScript rules;
        rules.Contains("WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096").Delay(fails ? 1100 : 2100);
        if (fails)
            rules.Diag("42000", 1105, "Could not allocate space for object");
        rules.Append(Rules());
        int cycles = 0;
        const bool done = Online(rules, fails ? "AlterOnlineTimeout=1" : "AlterOnlineTimeout=2",
                                 [&](tTableDefinition &old) {
                                     ASSERT_TRUE(engine.SetOpen(2, old.GetHashId(), old.GetFullName(), 0, 0));
                                     status_.watch = [&](const std::string &status) {
                                         if (status.rfind("LOGSYNC,", 0) == 0 && ++cycles == 2)
                                             engine.SetClose(2, old_->GetHashId(), old_->GetFullName(), 0);
                                     };
                                 });
        if (fails) {
            EXPECT_FALSE(done);
            EXPECT_NE(conn_->GetLastErrorCode(), -19) << conn_->GetLastErrorText();
            EXPECT_THAT(conn_->GetLastErrorText(), ::testing::Not(HasSubstr("stopped")));
            EXPECT_THAT(status_.seen, ::testing::Not(HasSubstr("LOGSYNC")));
        } else {
            EXPECT_TRUE(done) << conn_->GetLastErrorCode() << " " << conn_->GetLastErrorText();
            EXPECT_THAT(status_.seen, HasSubstr("LOGSYNC,0,0,SHARED;LOGSYNC,0,0,EXCLUSIVE;SWAPTABLE;"));
        }
        conn_->SetDBServer(nullptr);
    }
}

// The session is stopped while another one keeps ORDERS open, during the copy or in the wait for the
// exclusive open: the run ends at once with -19, without a swap, and drops what it made.
TEST_F(MsOnline, AStopEndsTheRunWithMinus19) {
    for (const char *when : {"COPYTABLE", "LOGSYNC"}) {
        SCOPED_TRACE(when);
        tRecordLockServer engine;
        auto *session = new tEngineSession(engine);
        session_.reset(session);
        session->stopped = [this, when] { return status_.seen.find(when) != std::string::npos; };
        tStandinScript rules;
        rules.Append(Rules());
        EXPECT_FALSE(Online(rules, "", [&](tTableDefinition &old) {
            ASSERT_TRUE(engine.SetOpen(2, old.GetHashId(), old.GetFullName(), 0, 0));
        }));
        EXPECT_EQ(conn_->GetLastErrorCode(), -19);
        EXPECT_THAT(conn_->GetLastErrorText(), HasSubstr("stopped"));
        EXPECT_THAT(status_.seen, ::testing::Not(HasSubstr("SWAPTABLE")));
        ExpectOnlyOrdersLeft();
        EXPECT_FALSE(engine.SetOpen(1, old_->GetHashId(), old_->GetFullName(), 1, 0));
        conn_->SetDBServer(nullptr);
    }
}

// A name that is not safe, or whose derived names would pass 128 characters, is refused before any SQL.
TEST_F(MsOnline, BadNamesAreRefusedBeforeAnySQL) {
    Script(Rules());
    tMSSQLConnection &conn = Connected();
    for (const std::string &name : {std::string("OR]DERS"), std::string("ORD;ERS"), std::string(121, 'T')}) {
        SCOPED_TRACE(name);
        tTableDefinition def(name.c_str(), alias_.c_str());
        Define(def);
        tTableDefinition wanted(name.c_str(), alias_.c_str());
        Wanted(wanted);
        tActionFieldList actions;
        Actions(actions);
        Mark();
        EXPECT_FALSE(conn.AlterStructOnline(&def, actions, &wanted, nullptr));
        EXPECT_EQ(conn.GetLastErrorCode(), -19);
        EXPECT_TRUE(Texts().empty());
    }
}

// Uniqueness comes from the catalogue: an index it lists as unique comes back unique, with its whole key
// list, after a run in place, offline and online; the others come back plain.
TEST_F(MsOnline, UniqueIndexesComeBackUnique) {
    tStandinScript unique;
    unique.Line("declare ALTER DATABASE CURRENT ADD FILEGROUP [IDX]");
    unique.Contains("INDEXKEY_PROPERTY(x.id, x.indid, k.keyno, 'IsDescending')")
        .Columns({"I:C:128", "F:C:128", "U:I", "D:I", "G:C:128"})
        .Row({"'ORDERS1'", "'QTY'", "1", "0", "'PRIMARY'"})
        .Row({"'ORDERS1'", "'D_E_L_E_T_'", "1", "0", "'PRIMARY'"})
        .Row({"'ORDERS2'", "'CODE'", "0", "1", "'IDX'"});
    for (const char *mode : {"in place", "offline", "online"}) {
        SCOPED_TRACE(mode);
        const bool done = Restructure(mode, unique);
        ASSERT_TRUE(done) << conn_->GetLastErrorText() << log_.Text(mark_);
        const std::vector<std::string> texts = Texts();
        EXPECT_THAT(texts, ::testing::Contains(kIndexRead));
        EXPECT_THAT(texts,
                    ::testing::Contains("CREATE UNIQUE INDEX [ORDERS1] ON dbo.[ORDERS] ([QTY],[D_E_L_E_T_])"))
            << log_.Text(mark_);
        // Its direction and its file group come back too.
        EXPECT_THAT(texts,
                    ::testing::Contains("CREATE INDEX [ORDERS2] ON dbo.[ORDERS] ([CODE] DESC) ON [IDX]"));
    }
}

// Every mode refuses before any DDL when the highest record number cannot be read: the rows above it, or
// all of them, would be left behind.
TEST_F(MsOnline, AnUnreadableHighestNumberIsRefusedBeforeDDL) {
    for (const char *mode : {"in place", "offline", "online"}) {
        SCOPED_TRACE(mode);
        tStandinScript rules;
        rules.Contains("MAX(R_E_C_N_O_)").Diag("42000", 229, "The SELECT permission was denied.");
        const bool done = Restructure(mode, rules);
        EXPECT_FALSE(done);
        EXPECT_EQ(conn_->GetLastErrorCode(), -19);
        for (const std::string &sql : Texts())
            EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
    }
}

// The new table keeps the old one's numbering whatever the session's AUTORECNO switch says: without
// IDENTITY it stays without, and an IDENTITY table gets its explicit numbers with IDENTITY_INSERT on.
TEST_F(MsOnline, TheNumberingKindOfTheTableIsKept) {
    for (bool identity : {false, true})
        for (const char *mode : {"offline", "online"}) {
            SCOPED_TRACE(std::string(mode) + (identity ? ", IDENTITY table" : ", numbered by the gateway"));
            const bool online = std::string(mode) == "online";
            Script(online ? Rules() : Catalogue());
            conn_ = &Connected();
            conn_->SetAutoRecnoMode(true);
            tTableDefinition def("ORDERS", alias_.c_str());
            Define(def);
            def.SetAutoRecno(identity);
            tTableDefinition wanted("ORDERS", alias_.c_str());
            Wanted(wanted);
            tActionFieldList actions;
            Actions(actions);
            const bool done = online ? conn_->AlterStructOnline(&def, actions, &wanted, nullptr)
                                     : conn_->AlterStructure(&def, actions);
            ASSERT_TRUE(done) << conn_->GetLastErrorText() << log_.Text(mark_);
            const std::string fresh = online ? "dbo.[ORDERS_NEW]" : "dbo.[ORDERS]";
            bool made = false, insertOn = false;
            for (const std::string &sql : Texts()) {
                if (sql.rfind("CREATE TABLE " + fresh, 0) == 0) {
                    made = true;
                    EXPECT_EQ(sql.find("IDENTITY") != std::string::npos, identity) << sql;
                }
                insertOn = insertOn || sql == "SET IDENTITY_INSERT " + fresh + " ON";
            }
            EXPECT_TRUE(made);
            EXPECT_EQ(insertOn, identity);
            EXPECT_TRUE(conn_->GetAutoRecnoMode());
        }
}

// A unified table without R_E_C_D_E_L_ whose fields are all dropped or added: no field or control column is
// copied, so the replay has nothing to update and sends no UPDATE (its SET list would be empty, which the
// server refuses); the rows logged are still copied and deleted.
TEST_F(MsOnline, NothingToSetSendsNoUpdate) {
    tStandinScript rules;
    rules.Contains("SET  FROM").Diag("42000", 156, "Incorrect syntax near the keyword 'FROM'.");
    rules.Append(Rules());
    rules.Line("declare ALTER TABLE dbo.[ORDERS] DROP CONSTRAINT [ORDERS_R_E_C_D_E_L__DF]");
    rules.Line("declare ALTER TABLE dbo.[ORDERS] DROP COLUMN [R_E_C_D_E_L_]");
    Script(rules);
    conn_ = &Connected("DBUnified=1\n");
    tTableDefinition def("ORDERS", alias_.c_str());
    Define(def);
    tTableDefinition wanted("ORDERS", alias_.c_str());
    wanted.AddField("NEWF", 'N', 8, 2, true, true);
    wanted.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tActionFieldList actions;
    Add(actions, "CODE", 'C', 6, 0, 'C', 6, 0, tActionField::DROPPED);
    Add(actions, "QTY", 'N', 8, 0, 'N', 8, 0, tActionField::DROPPED);
    Add(actions, "OLDF", 'C', 4, 0, 'C', 4, 0, tActionField::DROPPED);
    Add(actions, "NEWF", 'N', 8, 2, 'N', 8, 2, tActionField::ADDED);
    tSeenStatus status;
    ASSERT_TRUE(conn_->AlterStructOnline(&def, actions, &wanted, &status))
        << conn_->GetLastErrorText() << log_.Text(mark_);
    const std::vector<std::string> texts = Texts();
    EXPECT_THAT(texts, ::testing::Not(::testing::Contains(HasSubstr("UPDATE dbo.[ORDERS_NEW]"))));
    EXPECT_THAT(texts,
                ::testing::Contains(HasSubstr(
                    "INSERT INTO dbo.[ORDERS_NEW](R_E_C_N_O_) SELECT R_E_C_N_O_ FROM dbo.[ORDERS] WHERE "
                    "R_E_C_N_O_ IN ( SELECT RECNO from dbo.[ORDERS_LOGOP] WITH (READCOMMITTEDLOCK) WHERE "
                    "ID <= ? )")));
    EXPECT_THAT(texts, ::testing::Contains("DELETE FROM dbo.[ORDERS_LOGOP] WHERE ID <= ?  <'7'>"));
    EXPECT_THAT(texts, ::testing::Contains("sp_rename N'dbo.ORDERS_NEW',N'ORDERS'"));
}

// The catalogue's answers decide what comes back: when the read of the indexes fails (refused, or a
// row that cannot be fetched), every mode stops before any DDL (made plain, the unique indexes would let
// duplicates in); an index the change touches whose name the catalogue gives with a character no name may
// hold is refused with -19 in place before any DDL (its drop could not be written, and the change would run
// with the index still on the column).
TEST_F(MsOnline, CatalogueAnswersStopARunBeforeDDL) {
    for (const char *mode : {"in place", "offline", "online"})
        for (bool refused : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (refused ? ", the read refused" : ", a row cut short"));
            tStandinScript rules;
            rules.Contains("INDEXKEY_PROPERTY(x.id, x.indid, k.keyno, 'IsDescending')");
            if (refused)
                rules.Diag("42000", 229, "The SELECT permission was denied.");
            else // the column is described two characters wide and the row is longer: the fetch fails
                rules.Columns({"I:C:2", "F:C:128", "U:I", "D:I", "G:C:128"})
                    .Row({tStandinScript::Value(std::string(40, 'Z')), "'QTY'", "0", "0", "'PRIMARY'"});
            const bool done = Restructure(mode, rules);
            EXPECT_FALSE(done);
            for (const std::string &sql : Texts())
                EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
        }
    // The defaults' read failing, or giving a default without its text (a login without VIEW DEFINITION),
    // refuses before any DDL: the columns made again would lose their defaults.
    for (const char *mode : {"in place", "offline", "online"})
        for (bool failed : {true, false}) {
            SCOPED_TRACE(std::string(mode) +
                         (failed ? ", the defaults' read failed" : ", a default without text"));
            tStandinScript rules;
            rules.On(std::string(kDefaultRead).substr(0, std::string(kDefaultRead).rfind(" <")));
            if (failed)
                rules.Diag("42000", 229, "The SELECT permission was denied.");
            else
                rules.Columns({"name:C:128", "definition:C:4000", "constraint:I", "schema:C:128", "object:C:128"})
                    .Row({"CODE", "NULL", "1", "dbo", "ORDERS_CODE_DF"});
            EXPECT_FALSE(Restructure(mode, rules));
            // The server's own error where the read failed.
            EXPECT_EQ(conn_->GetLastErrorCode(), failed ? 229 : -19);
            for (const std::string &sql : Texts())
                EXPECT_EQ(sql.rfind("SELECT", 0), 0u) << sql;
        }
    for (const char *name : {"ORD;X", "ORD]X", "ORD'X"}) {
        SCOPED_TRACE(name);
        tStandinScript rules;
        rules.Contains("INDEXKEY_PROPERTY(x.id, x.indid, k.keyno, 'IsDescending')")
            .Columns({"I:C:128", "F:C:128", "U:I", "D:I", "G:C:128"})
            .Row({tStandinScript::Value(name), "'QTY'", "0", "0", "'PRIMARY'"});
        rules.Append(Catalogue());
        Script(rules);
        conn_ = &Connected();
        tTableDefinition def("ORDERS", alias_.c_str());
        tActionFieldList actions;
        Actions(actions);
        ExpectRefusedBeforeDDL(conn_->AlterTable(&def, actions), *conn_);
    }
}

} // namespace
} // namespace vandrel::test
