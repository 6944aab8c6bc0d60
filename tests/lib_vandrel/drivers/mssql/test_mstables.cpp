#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The table the DDL cases make: a code, a number, a binary memo and the control columns.
std::unique_ptr<tTableDefinition> Orders(const char *name = "ORDERS", bool temporary = false) {
    auto def = std::make_unique<tTableDefinition>(name, "E");
    def->AddField("CODE", 'C', 6, 0, true, true);
    def->AddField("VAL", 'N', 12, 2, true, true);
    def->AddField("NOTES", 'M', 10, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    // One flag drives both settings, so a temporary ORDERS also numbers its own rows:
    // CreateTemporary expects IDENTITY (1,1) for R_E_C_N_O_ where the permanent table has DEFAULT
    // 0.
    def->SetTemporary(temporary);
    def->SetAutoRecno(temporary);
    return def;
}

// One operation of the connection: its settings, the answers of the stand-in, the text or status it gives
// and every statement it sends (with its bound values as <'a','b'>).
struct tDDLCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    // Lines of key=value, each ended by a newline; an empty string leaves the connection at its
    // defaults.
    std::string ini;
    // May be null. It adds to the script that already holds the catalogue and ORDERS, so a case
    // declares only what differs from that start.
    std::function<void(tStandinScript &)> rules;
    // Turns whatever the connection returns into one string, so that calls giving flags, numbers,
    // codes or texts can all be compared by the same test body.
    std::function<std::string(tMSSQLConnection &)> operation;
    std::string result;
    // The complete list in the order sent. An empty list is a check of its own: the operation may
    // only build text and must send nothing.
    std::vector<std::string> statements;
};

// Declared ahead of its definition because Declared() below already needs the text.
extern const char *kPermanent;

// Serves the TEST_P body and the TEST_F tests alike. A TEST_F test has no parameter set, so it
// must not call GetParam.
class MsTables : public MsTest, public ::testing::WithParamInterface<tDDLCase> {
protected:
    // ORDERS as CreatePermanent makes it, held by the stand-in's catalogue, which follows the DDL and answers
    // the looks for the table, its indexes and triggers.
    static tStandinScript Declared() {
        tStandinScript s;
        s.Line("catalogue MSSQL");
        // The text of ORDERS ends in ON [DATA1], so the filegroup is declared before the table
        // that names it.
        s.Line("declare ALTER DATABASE CURRENT ADD FILEGROUP [DATA1]");
        s.Line(std::string("declare ") + kPermanent);
        return s;
    }
};

// The single body behind the cases: catalogue first, then the case's own rules, then the
// operation, then the comparison of result and statements.
TEST_P(MsTables, Golden) {
    const tDDLCase &c = GetParam();
    tStandinScript rules = Declared();
    if (c.rules)
        c.rules(rules);
    // The script is in place before the connection opens, so the answers are ready for whatever
    // the connection asks.
    Script(rules);
    tMSSQLConnection &conn = Connected(c.ini);
    // The operation must run before the statements are collected below; on a mismatch the error
    // log is printed with it.
    EXPECT_EQ(c.operation(conn), c.result) << ErrorLog();
    std::vector<std::string> texts;
    // Bound values are appended to the statement text, so a wrong parameter fails like a wrong
    // statement. For example, the look for a trigger with one value becomes "SELECT
    // OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_STAMP'>"; a statement without values stays as it is.
    for (const tStandinStatement &st : SentWithParams())
        texts.push_back(st.Sql + (st.Params.empty() ? "" : " <" + st.Values() + ">"));
    // Compares number, order and exact text, doubled blanks included, so one extra query fails the
    // case.
    EXPECT_THAT(texts, ElementsAreArray(c.statements)) << log_.Text(mark_);
}

std::string Text(const tString &t) {
    return t.c_str();
}
std::string Bool(bool b) {
    return b ? "true" : "false";
}
// The temporary name of this connection's session: ##TMP<name>_<spid>_<16 hex digits>.
std::string OwnTemp(tMSSQLConnection &conn) {
    // MakeNativeTempName rewrites its argument in place. The name carries the session's number, so
    // it has to come from the same connection that will later drop the table.
    tString name("ORDERS");
    conn.MakeNativeTempName(name);
    return name.c_str();
}

// Used twice: as the expected text of CreatePermanent and as the declaration that fills the
// catalogue, so a change here moves the starting point of the other cases too. The default of CODE
// has six blanks because the column is six wide. CreateWithOddTableSpace cuts this text at " ON
// [DATA1]", so that clause must keep its spelling and stay behind the column list.
const char *kPermanent =
    "CREATE TABLE dbo.[ORDERS]([CODE] VARCHAR(6) NOT NULL  CONSTRAINT [ORDERS_CODE_DF] "
                         "DEFAULT '      ',[VAL] FLOAT "
                         "NOT NULL  CONSTRAINT [ORDERS_VAL_DF] DEFAULT 0,[NOTES] VARBINARY(MAX) NULL "
                         ",[D_E_L_E_T_] VARCHAR(1) NOT NULL  "
                         "CONSTRAINT [ORDERS_D_E_L_E_T__DF] DEFAULT ' ',[R_E_C_N_O_] INT NOT NULL  "
                         "CONSTRAINT [ORDERS_R_E_C_N_O__DF] "
                         "DEFAULT 0, CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_) ) ON [DATA1] "
                         "WITH( DATA_COMPRESSION = PAGE ) ";

// The trigger's text spans lines; the statement lists hold its first line, StampTriggerText the whole.
const char *kStampTriggerHead = "CREATE TRIGGER [ORDERS_STAMP]";
// The trigger updates the very table it watches; the nesting test makes it return when it was
// fired from inside another trigger, its own update included. Selecting the numbers from INSERTED
// stamps all rows of a multi-row update. The line breaks count, since StampTriggerText looks for
// this text as a whole.
const char *kStampTrigger =
    "CREATE TRIGGER [ORDERS_STAMP]\n ON [ORDERS] FOR UPDATE AS \nBEGIN\n  SET NOCOUNT ON;\n"
    "  IF TRIGGER_NESTLEVEL() > 1\n    RETURN\n  UPDATE [ORDERS] SET S_T_A_M_P_ = GETUTCDATE() "
    " WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM INSERTED );\nEND\n";

// Returns the text from the output argument and, on the way, checks a side effect: building the
// DDL also writes the database type into the definition's fields. That is why the definition is
// kept in a variable until after the call.
std::string CreateOrders(tMSSQLConnection &c) {
    tString sql;
    auto def = Orders();
    c.GetCreateTableSQL(sql, def.get());
    EXPECT_STREQ(def->GetField(0)->DBTypeName.c_str(), "varchar");
    return Text(sql);
}

// Cases appear as Cases/MsTables.Golden/<name>, the last part taken from the lambda at the end of
// the list. GoogleTest builds a fresh fixture object for each of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, MsTables,
    ::testing::Values(
        tDDLCase{
            "CreatePermanent", "TableSpace=DATA1\nCompression=2\n", nullptr, CreateOrders, kPermanent, {}},
        // A table space that is no plain name is left out (and logged), never written into the text.
        tDDLCase{"CreateWithOddTableSpace",
                 "TableSpace=DATA1 ; DROP TABLE X\n",
                 nullptr,
                 CreateOrders,
                 std::string(kPermanent, std::strstr(kPermanent, " ON [DATA1]")),
                 {}},
        tDDLCase{
            "CreateTemporary",
            "TableSpace=DATA1\nNonClusteredPK=1\nTrimRightSpace=1\n",
            nullptr,
            [](tMSSQLConnection &c) {
                // The name is passed in its finished ##TMP form. The expected text shows what a
                // temporary table leaves out even though TableSpace is set: no ON clause and no
                // constraint names. It also has a binary collation on the character columns, a
                // one-blank default for the six-wide CODE, and a nonclustered key.
                tString sql;
                auto def = Orders("##TMPORDERS_5_0123456789ABCDEF", true);
                c.GetCreateTableSQL(sql, def.get());
                return Text(sql);
            },
            "CREATE TABLE dbo.[##TMPORDERS_5_0123456789ABCDEF]([CODE] VARCHAR(6) COLLATE Latin1_General_BIN "
            "NOT "
            "NULL  DEFAULT ' ',[VAL] FLOAT NOT NULL  DEFAULT 0,[NOTES] VARBINARY(MAX) NULL ,[D_E_L_E_T_] "
            "VARCHAR(1) COLLATE Latin1_General_BIN NOT NULL  DEFAULT ' ',[R_E_C_N_O_] INT NOT NULL  IDENTITY "
            "(1,1), PRIMARY KEY NONCLUSTERED (R_E_C_N_O_) )",
            {}},
        tDDLCase{
            "ColumnKinds",
            "AcceptNullContent=1\n",
            nullptr,
            [](tMSSQLConnection &c) {
                // GetFieldDef appends to its first argument, so the four definitions collect in
                // one string with bars between them; type is overwritten by each call and ends
                // with that of the last.
                tString out, type;
                c.GetFieldDef(out, "ORDERS", "S_T_A_M_P_", 'J', 8, 0, false, type, false, false);
                out += "|";
                // With AcceptNullContent=1 a character column becomes NULL and loses its default,
                // while R_E_C_N_O_ in the next call stays NOT NULL with DEFAULT 0.
                c.GetFieldDef(out, "ORDERS", "CODE", 'C', 6, 0, false, type, false, false);
                out += "|";
                // The only call here with the flag before the last set, and the only one to give
                // BIGINT; the tables made elsewhere in these cases have INT.
                c.GetFieldDef(out, "ORDERS", "R_E_C_N_O_", 'R', 15, 0, false, type, true, false);
                out += "|";
                // The length of a memo selects its kind: 11 gives VARCHAR(MAX), while the 10 used
                // in Orders() gives VARBINARY(MAX). DescribeMapsTheCatalogue checks the same pair
                // in the other direction.
                c.GetFieldDef(out, "ORDERS", "NOTES", 'M', 11, 0, false, type, false, false);
                out += "|" + tString(type);
                return Text(out);
            },
            "[S_T_A_M_P_] DATETIME NULL  CONSTRAINT [ORDERS_S_T_A_M_P__DF]  DEFAULT GETUTCDATE() |[CODE] "
            "VARCHAR(6) NULL |[R_E_C_N_O_] BIGINT NOT NULL  CONSTRAINT [ORDERS_R_E_C_N_O__DF] DEFAULT "
            "0|[NOTES] VARCHAR(MAX) NULL |varchar(max)",
            {}},
        tDDLCase{
            "RecnoKeyAndStampIndex",
            "StampIndex=1\n",
            nullptr,
            [](tMSSQLConnection &c) {
                tString key, named, index;
                // Two overloads with the output in different places. By table name the key comes
                // out unnamed; by definition it is a named constraint, ORDERS_PK.
                c.GetRecnoIndex("ORDERS", key, true);
                auto def = Orders();
                c.GetRecnoIndex(named, def.get());
                c.CreateStampIndex(index, "ORDERS");
                return Text(key) + "|" + Text(named) + "|" + Text(index);
            },
            "ALTER TABLE dbo.[ORDERS] ADD PRIMARY KEY CLUSTERED (R_E_C_N_O_)|ALTER TABLE dbo.[ORDERS] ADD "
            "CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_)|CREATE INDEX [ORDERS_ST] ON "
            "[ORDERS](S_T_A_M_P_)",
            {}},
        tDDLCase{"AfterCreateMakesTriggerAndIndex",
                 "",
                 [](tStandinScript &s) {
                     // Adds the stamp column to the catalogue's ORDERS, because both the trigger
                     // and the index that the operation creates refer to S_T_A_M_P_.
                     s.Line("declare ALTER TABLE dbo.[ORDERS] ADD S_T_A_M_P_ DATETIME NULL CONSTRAINT [ORDERS_S_T_A_M_P__DF] "
                    "DEFAULT GETUTCDATE()");
                 },
                 [](tMSSQLConnection &c) {
                     auto def = Orders();
                     // The row stamp is switched on in the definition, and AfterCreateTable then
                     // looks for the trigger, makes it and adds the index. The index comes without
                     // any setting; the next case turns it off with StampIndex=0.
                     def->SetRowStamp(true);
                     return std::to_string(c.AfterCreateTable(def.get()));
                 },
                 "0",
                 {"SELECT OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_STAMP'>", kStampTriggerHead,
                  "CREATE INDEX [ORDERS_ST] ON [ORDERS](S_T_A_M_P_)"}},
        tDDLCase{"StampTriggerRemade",
                 "StampIndex=0\n",
                 [](tStandinScript &s) {
                     s.Line("declare ALTER TABLE dbo.[ORDERS] ADD S_T_A_M_P_ DATETIME NULL CONSTRAINT [ORDERS_S_T_A_M_P__DF] "
                    "DEFAULT GETUTCDATE()");
                     // With the trigger already in the catalogue, the look finds it and a DROP
                     // TRIGGER must come before the new CREATE. The body declared here is only a
                     // placeholder, as the look goes by name.
                     s.Line("declare CREATE TRIGGER [ORDERS_STAMP] ON [ORDERS] FOR UPDATE AS BEGIN END");
                 },
                 [](tMSSQLConnection &c) {
                     auto def = Orders();
                     def->SetRowStamp(true);
                     return std::to_string(c.AfterCreateTable(def.get()));
                 },
                 "0",
                 {"SELECT OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_STAMP'>",
                  "DROP TRIGGER [dbo].[ORDERS_STAMP]", kStampTriggerHead}},
        tDDLCase{"StampTriggerFails",
                 "",
                 [](tStandinScript &s) {
                     // The server refuses the trigger. The expected list ends at that statement,
                     // so after the failure no index is attempted and the caller gets -19 instead
                     // of 0.
                     s.Contains("CREATE TRIGGER").Diag("42000", 2714, "There is already an object");
                 },
                 [](tMSSQLConnection &c) {
                     auto def = Orders();
                     def->SetRowStamp(true);
                     return std::to_string(c.AfterCreateTable(def.get()));
                 },
                 "-19",
                 {"SELECT OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_STAMP'>", kStampTriggerHead}},
        // The table truncated holds no rows: the catalogue answers the count.
        tDDLCase{"ClearAndCount",
                 "",
                 nullptr,
                 [](tMSSQLConnection &c) {
                     // Kept in a variable of its own so that the clearing surely runs before the
                     // count; within one expression of + the order of the two calls would be open.
                     const std::string cleared = Bool(c.ClearTable("ORDERS", false));
                     // The lower-case name goes out as ORDERS. With false as second argument the
                     // count comes from MAX(R_E_C_N_O_), which is null on an empty table and has
                     // to be given as 0.
                     return cleared + "|" + std::to_string(c.GetRecCount("orders", false));
                 },
                 "true|0",
                 {"SELECT OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_DLOG'>", "TRUNCATE TABLE dbo.[ORDERS]",
                  "SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[ORDERS]"}},
        // While an online restructuring's triggers log the table, a ZAP deletes the rows so that they log it.
        tDDLCase{"ClearWhileLogged",
                 "",
                 [](tStandinScript &s) {
                     // TRUNCATE TABLE does not fire DELETE triggers, so with ORDERS_DLOG present
                     // the rows have to go through a DELETE for the trigger to see them.
                     s.Line("declare CREATE TRIGGER [ORDERS_DLOG] ON [ORDERS] AFTER DELETE AS BEGIN END");
                     // The number of rows deleted does not reach the result; the case expects
                     // plain success.
                     s.On("DELETE FROM dbo.[ORDERS]").RowCount(42);
                 },
                 [](tMSSQLConnection &c) { return Bool(c.ClearTable("ORDERS", false)); },
                 "true",
                 {"SELECT OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_DLOG'>", "DELETE FROM dbo.[ORDERS]"}},
        tDDLCase{"ViewsAndTriggers",
                 "",
                 [](tStandinScript &s) {
                     // The catalogue answers the trigger list; the test's view is read by its rule.
                     s.Line("declare CREATE TRIGGER [ORDERS_STAMP] ON [ORDERS] FOR UPDATE AS BEGIN END");
                     // A second trigger on the same table, so that the count in the result, 2,
                     // shows that the whole list is read and not just its first row.
                     s.Line("declare CREATE TRIGGER [ORDERS_LOG] ON [ORDERS] AFTER DELETE AS BEGIN END");
                     s.Line("declare CREATE VIEW dbo.[V_ORDERS] AS SELECT * FROM dbo.[ORDERS]");
                     // A rule without columns or rows is enough here: ViewTest succeeds when the
                     // statement runs, whatever the view holds.
                     s.On("SELECT TOP 1 * FROM dbo.[V_ORDERS] ORDER BY R_E_C_N_O_");
                 },
                 [](tMSSQLConnection &c) {
                     tString drop;
                     // Only builds the text, which is why no DROP VIEW stands in the expected
                     // statements.
                     c.GetDropView(drop, "V_ORDERS");
                     tStringList triggers;
                     // The trigger list is read before the view is tested, each into its own
                     // variable, because the expected statements fix that order.
                     const bool listed = c.GetTriggerList("ORDERS", triggers);
                     const std::string tested = Bool(c.ViewTest("V_ORDERS"));
                     return tested + "|" + Text(drop) + "|" + Bool(listed) + std::to_string(triggers.Count());
                 },
                 "true|DROP VIEW dbo.[V_ORDERS]|true2",
                 {"SELECT name FROM sysobjects  WHERE parent_obj = OBJECT_ID(? )  AND type = 'TR' ORDER BY 1 "
                  "<'dbo.ORDERS'>",
                  "SELECT TOP 1 * FROM dbo.[V_ORDERS] ORDER BY R_E_C_N_O_"}},
        tDDLCase{"TableListViews",
                 "ViewEnabled=1\n",
                 nullptr,
                 [](tMSSQLConnection &c) {
                     tString sql;
                     // Builds the query and sends nothing. With ViewEnabled=1 it accepts the
                     // object kinds 2 and 3, whereas the existence test of the next case, without
                     // that setting, asks for 3 alone.
                     c.GetTableListSQL(sql);
                     return Text(sql);
                 },
                 "SELECT name FNAMF1 FROM sysobjects WHERE sysstat & 0xf in (2,3) and name not like '#%' and "
                 "name not "
                 "like '%FK' ORDER BY name",
                 {}},
        tDDLCase{
            "ExistenceTests",
            "",
            [](tStandinScript &s) {
                // Only ORDERS1 exists, so the looks for ORDERS1 and ORDERS2 must differ in their
                // answer.
                s.Line("declare CREATE INDEX [ORDERS1] ON dbo.[ORDERS] ([CODE],[R_E_C_N_O_],[D_E_L_E_T_])");
                // Answers only for the upper-case name with its owner, so SPExist must turn p_test
                // into dbo.P_TEST before binding it.
                s.On("SELECT name FROM sysobjects WHERE id = object_id(?) AND type = 'P'")
                    .ParamIs(1, "'dbo.P_TEST'")
                    .Columns({"NAME:C:128"})
                    .Row({"'P_TEST'"});
            },
            [](tMSSQLConnection &c) {
                // Given an index, CanOpen asks sysindexes only; without one, as for GONE, it asks
                // for the table itself. The separate additions keep the four queries in the order
                // of the list.
                std::string out = Bool(c.CanOpen("ORDERS", "ORDERS1"));
                out += Bool(c.CanOpen("ORDERS", "ORDERS2"));
                out += Bool(c.CanOpen("GONE"));
                return out + Bool(c.SPExist("p_test"));
            },
            "truefalsefalsetrue",
            {"SELECT name FROM sysindexes WHERE name = ? AND id = object_id( ?) AND indid > 0  "
             "<'ORDERS1','dbo.ORDERS'>",
             "SELECT name FROM sysindexes WHERE name = ? AND id = object_id( ?) AND indid > 0  "
             "<'ORDERS2','dbo.ORDERS'>",
             "SELECT name FROM sysobjects WHERE sysstat & 0xf IN (3) AND id = object_id(?) <'dbo.GONE'>",
             "SELECT name FROM sysobjects  WHERE id = object_id(?)  AND type = 'P' <'dbo.P_TEST'>"}},
        tDDLCase{
            "ObjectTypesAndLocks",
            "",
            [](tStandinScript &s) {
                // Three rows become two entries: the clustered index is left out of the result,
                // and the trailing blank of 'USER_TABLE ' is trimmed.
                s.Contains("SELECT DISTINCT OBJ_TYPE")
                    .Columns({"T:C:60"})
                    .Row({"'NONCLUSTERED INDEX'"})
                    .Row({"'CLUSTERED INDEX'"})
                    .Row({"'USER_TABLE '"});
                s.Contains("FROM sys.dm_tran_locks")
                    .Columns({"S:I", "RT:C:60", "RM:C:60", "RQ:C:60", "ST:C:60"})
                    .Row({"53", "'OBJECT'", "'IX'", "'LOCK'", "'GRANT'"});
            },
            [](tMSSQLConnection &c) {
                // The text starts with "x;" to show that GetObjectLockInfo adds to what its
                // argument holds rather than replacing it.
                tString types, locks("x;");
                const bool found = c.GetObject("ORDERS", types);
                c.GetObjectLockInfo("dbo.ORDERS", locks);
                return Bool(found) + "|" + Text(types) + "|" + Text(locks);
            },
            "true|NONCLUSTERED "
            "INDEX,USER_TABLE|x;spid=53,restype=OBJECT,reqmode=IX,reqtype=LOCK,reqstat=GRANT;",
            {"SELECT DISTINCT OBJ_TYPE FROM ( SELECT o.name AS OBJ_NAME, o.type_desc AS OBJ_TYPE, "
             "SCHEMA_NAME(o.schema_id) AS OBJ_SCHEMA FROM sys.objects o UNION ALL SELECT i.name, i.type_desc "
             "+ ' "
             "INDEX', SCHEMA_NAME(o.schema_id) FROM sys.indexes i INNER JOIN sys.objects o ON i.object_id = "
             "o.object_id UNION ALL SELECT t.name, t.type_desc, SCHEMA_NAME(o.schema_id) FROM sys.triggers t "
             "INNER JOIN sys.objects o ON t.object_id = o.object_id ) X WHERE OBJ_SCHEMA = ? AND OBJ_NAME = "
             "? "
             "<'dbo','ORDERS'>",
             "SELECT request_session_id, resource_type, request_mode, request_type, request_status FROM "
             "sys.dm_tran_locks WHERE resource_associated_entity_id = object_id(?) <'dbo.ORDERS'>"}},
        tDDLCase{
            "DescribeAddsStampAndInsertDateColumns",
            "UseRowStamp=1\nUseRowInsDt=1\n",
            [](tStandinScript &s) {
                // The catalogue query reports only CODE and R_E_C_N_O_, so both date columns are
                // missing and the describe has to add them.
                s.Contains("from syscolumns c , systypes t")
                    .Columns({"NAME:C:128", "TYPE:I", "LENGTH:I", "ISNULLABLE:I", "CDEFAULT:I", "STATUS:I",
                              "PREC:I", "TNAME:C:128"})
                    .Row({"'CODE'", "39", "6", "0", "5", "0", "6", "'varchar'"})
                    .Row({"'R_E_C_N_O_'", "56", "4", "0", "5", "0", "10", "'int'"});
            },
            [](tMSSQLConnection &c) {
                // These switches go with the two settings of the case; with them on, a describe is
                // no longer a pure read but alters the table. The stamp column also gets an index
                // and a trigger, while the insert date needs neither, since its default fills it
                // when the row is made.
                c.SetAutoStampAdjust(true);
                c.SetAutoInsDtAdjust(true);
                tTableDefinition def("ORDERS", c.GetAlias());
                std::string out = Bool(c.DescribeTable(&def)) + "|";
                // Read after the describe has returned: the added columns must stand in the
                // definition too, behind those the catalogue reported.
                for (int i = 0; i < def.GetFieldCount(); ++i)
                    out += std::string(def.GetField(i)->Name.c_str()) + " ";
                return out + Bool(def.HasRowStamp()) + Bool(def.HasRowInsDt());
            },
            "true|CODE R_E_C_N_O_ S_T_A_M_P_ I_N_S_D_T_ truetrue",
            {"SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name from "
             "syscolumns c , systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype ORDER BY "
             "colid ASC <'dbo.ORDERS'>",
             "ALTER TABLE [ORDERS] ADD S_T_A_M_P_ DATETIME NULL CONSTRAINT [ORDERS_S_T_A_M_P__DF] DEFAULT "
             "GETUTCDATE()",
             "CREATE INDEX [ORDERS_ST] ON [ORDERS](S_T_A_M_P_)",
             // Looked for by the describe, then by the trigger's maker before it makes it.
             "SELECT OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_STAMP'>",
             "SELECT OBJECT_ID(?,'TR') AS OBJID <'dbo.ORDERS_STAMP'>", kStampTriggerHead,
             "ALTER TABLE [ORDERS] ADD I_N_S_D_T_ DATETIME NULL CONSTRAINT [ORDERS_I_N_S_D_T__DF] DEFAULT "
             "GETUTCDATE()"}},
        tDDLCase{"RecnoAcceptNull",
                 "",
                 [](tStandinScript &s) { s.Contains("SELECT isnullable").Columns({"N:I"}).Row({"1"}); },
                 [](tMSSQLConnection &c) { return Bool(c.RecnoAcceptNull("ORDERS")); },
                 "true",
                 {"SELECT isnullable FROM syscolumns  WHERE name = 'R_E_C_N_O_'  AND id = object_id(?) "
                  "<'dbo.ORDERS'>"}}),
    [](const ::testing::TestParamInfo<tDDLCase> &info) { return std::string(info.param.name); });

TEST_F(MsTables, StampTriggerText) {
    Script(Declared());
    tMSSQLConnection &conn = Connected();
    // The statement lists hold just the first line of the trigger, so the full text is looked for
    // in the log, where it follows the word EXEC.
    EXPECT_TRUE(conn.CreateStampTrigger("ORDERS"));
    EXPECT_THAT(log_.Text(mark_), HasSubstr(std::string("EXEC ") + kStampTrigger));
}

TEST_F(MsTables, DropTemporarySequenceAndLockCheck) {
    // Starts from an empty script without the catalogue, so the answers to the lock query come
    // solely from the rules below.
    tStandinScript rules;
    // Answers a single time, with one lock held by session 61. After that the rule is used up and
    // the next one, which has columns but no rows, takes over; their order is what makes the table
    // busy first and free later.
    rules.Contains("FROM sys.dm_tran_locks")
        .Times(1)
        .Columns({"S:I", "RT:C:60", "RM:C:60", "RQ:C:60", "ST:C:60"})
        .Row({"61", "'OBJECT'", "'IS'", "'LOCK'", "'GRANT'"});
    // The second look finds the table free.
    rules.On("SELECT request_session_id, resource_type, request_mode, request_type, request_status FROM "
             "sys.dm_tran_locks WHERE resource_associated_entity_id = object_id(?)")
        .Columns({"S:I", "RT:C:60", "RM:C:60", "RQ:C:60", "ST:C:60"});
    // The {v} takes any value, as the timeout is set twice with different numbers; the {*} in the
    // next rule stands for the generated table name.
    rules.On("SET LOCK_TIMEOUT {v}");
    rules.On("DROP TABLE dbo.[{*}]");
    Script(rules);
    tMSSQLConnection &conn = Connected("DropTempCheck=1\nDropTempTimeOut=5\n");
    // The name must be this session's own, since a table of another session is refused without a
    // query, as BadNamesRefusedBeforeAnySQL shows.
    const std::string name = OwnTemp(conn);
    EXPECT_FALSE(conn.DropTempTable(name.c_str(), "test::Drop"));
    // A table still locked gives -15, apart from the -19 used for refused names and failed DDL.
    EXPECT_EQ(conn.GetLastErrorCode(), -15);
    EXPECT_THAT(conn.GetLastErrorText(),
                HasSubstr("*** UNABLE TO DELETE TEMPORARY TABLE [" + name +
                          "] *** OBJECT STILL IN USE BY SID [61] Resource [OBJECT] Mode [IS] "
                          "Type [LOCK] Status [GRANT]"));
    // Only the lock query went out, so no DROP was tried on the busy table.
    ASSERT_EQ(Sent().size(), 1u);
    // Moves the mark, so that the list compared below holds only the statements of the second
    // attempt.
    Mark();
    EXPECT_TRUE(conn.DropTempTable(name.c_str(), "test::Drop"));
    // DropTempTimeOut=5 counts seconds and the server wants milliseconds, hence 5000. The closing
    // -1 puts the session back to waiting without limit, so the short timeout does not affect
    // later statements.
    std::vector<std::string> expected = {
        "SELECT request_session_id, resource_type, request_mode, request_type, "
        "request_status FROM sys.dm_tran_locks WHERE resource_associated_entity_id "
        "= object_id(?)",
        "SET LOCK_TIMEOUT 5000", "DROP TABLE dbo.[" + name + "]", "SET LOCK_TIMEOUT -1"};
    EXPECT_THAT(Sent(), ElementsAreArray(expected));
    // The lock query looks the object up in tempdb, while the DROP before it names the table under
    // dbo.
    EXPECT_EQ(SentWithParams()[0].Values(), "'tempdb.." + name + "'");
}

// Names from outside: every text builder refuses them with -19 before anything is sent.
TEST_F(MsTables, BadNamesRefusedBeforeAnySQL) {
    tMSSQLConnection &conn = Connected();
    // One character more than the 128 that SQL Server allows for an identifier.
    const std::string longName(129, 'A');
    // 126 characters pass on their own, but _PK makes 129 and _STAMP makes 132.
    const std::string derivedTooLong(126, 'B'); // fits, but <name>_PK or <name>_STAMP does not
    for (const std::string &bad :
         {std::string("T]; DROP TABLE X --"), std::string("O'BRIEN"), std::string("A;B"), std::string("A--B"),
          std::string("A*/B"), std::string("A B"), longName}) {
        SCOPED_TRACE(bad);
        // Clears the error after each check, so that a -19 left by one call cannot make the next
        // one pass.
        auto check = [&](bool refused, const char *what) {
            EXPECT_TRUE(refused) << what;
            EXPECT_EQ(conn.GetLastErrorCode(), -19) << what;
            conn.ClearLastError();
        };
        tString out;
        auto def = Orders(bad.c_str());
        conn.GetCreateTableSQL(out, def.get());
        // The text builders report a refusal by leaving their output empty, other calls by false,
        // and the count by -1.
        check(out.IsEmpty(), "create");
        check(!conn.ClearTable(bad.c_str(), false), "truncate");
        check(conn.GetRecCount(bad.c_str(), false) == -1, "count");
        check(!conn.ViewTest(bad.c_str()), "view test");
        check(!conn.CreateStampTrigger(bad.c_str()), "trigger");
        check(!conn.DescribeTable(def.get()), "describe");
        check(!conn.DropTempTable(bad.c_str(), "test"), "drop temp");
        tString temp(bad.c_str());
        // A refused name must also come back unchanged, as MakeNativeTempName works on its
        // argument in place.
        check(!conn.MakeNativeTempName(temp) && temp == bad.c_str(), "temp name");
        // Emptied again so that a text wrongly left by the first builder cannot spoil the check of
        // this one.
        out.Clear();
        conn.CreateStampIndex(out, bad.c_str());
        check(out.IsEmpty(), "stamp index");
    }
    tString out;
    auto def = Orders(derivedTooLong.c_str());
    // The definition's name is valid here; the text is refused because of the name of its key
    // constraint.
    conn.GetCreateTableSQL(out, def.get());
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(conn.CreateStampTrigger(derivedTooLong.c_str()));
    // ##TMP, the SPID and 16 hex digits carry a 110-character name past 128.
    tString temp(std::string(110, 'C').c_str());
    // Five characters of ##TMP, the 110, two underscores, at least one digit of the session and 16
    // hex digits make 134 or more.
    EXPECT_FALSE(conn.MakeNativeTempName(temp));
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    // Covers the whole test up to this point: none of the refused calls may have reached the
    // server.
    EXPECT_TRUE(Sent().empty()) << log_.Text(mark_);
    // Another session's temporary table is not this connection's to drop.
    EXPECT_FALSE(conn.DropTempTable("##TMPORDERS_99999_0123456789ABCDEF", "test"));
    EXPECT_TRUE(Sent().empty());
}

// A catalogue as SQL Server reports it: each legacy type code, the control columns, indexes.
TEST_F(MsTables, DescribeMapsTheCatalogue) {
    // Each row stands for one mapping, and the shape string below lists the outcomes in the same
    // order. Columns and Row apply to the rule opened last, so the rows must follow their own
    // Contains.
    tStandinScript rules;
    rules.Contains("from syscolumns c , systypes t").ParamIs(1, "'dbo.ORDERS'");
    rules.Columns({"NAME:C:128", "TYPE:I", "LENGTH:I", "ISNULLABLE:I", "CDEFAULT:I", "STATUS:I", "PREC:I",
                   "TNAME:C:128"});
    rules.Row({"'CODE'", "39", "20", "0", "5", "0", "20", "'varchar'"});
    // The length comes from the precision and not from the bytes: 40 bytes of nvarchar with
    // precision 20 give C20.
    rules.Row({"'NAME'", "39", "40", "0", "5", "0", "20", "'nvarchar'"});
    // A varchar of length -1 is VARCHAR(MAX) and becomes a memo of length 11; the image in the
    // next row becomes one of length 10.
    rules.Row({"'NOTES'", "39", "-1", "1", "0", "0", "-1", "'varchar'"});
    rules.Row({"'PIC'", "34", "16", "1", "0", "0", "0", "'image'"});
    // Mapped to a character field of 36, the length of a GUID written out with its hyphens.
    rules.Row({"'G'", "36", "16", "1", "0", "0", "0", "'uniqueidentifier'"});
    rules.Row({"'VAL'", "62", "8", "0", "5", "0", "53", "'float'"});
    rules.Row({"'D_T'", "61", "8", "1", "0", "0", "23", "'datetime'"});
    // A type with no counterpart: the field is kept as X with length 0 but not registered, which
    // the trailing minus in the shape shows.
    rules.Row({"'FLAG'", "104", "1", "0", "5", "0", "1", "'bit'"});
    rules.Row({"'D_E_L_E_T_'", "39", "1", "0", "5", "0", "1", "'varchar'"});
    // The only row with status 128, and a bigint: from it the definition must learn that the
    // server numbers the rows and that the numbers are large. It is reported as R15 and not
    // registered.
    rules.Row({"'R_E_C_N_O_'", "63", "8", "0", "0", "128", "19", "'bigint'"});
    rules.Contains("FROM sysindexes x, syscolumns c , sysindexkeys k").Columns({"I:C:128", "F:C:128"});
    // Four indexes are reported and one remains. ORDERS_PK is the primary key and is not listed;
    // ORDERS1 keeps CODE, its deletion column not being counted; ORDERS2 names a column the table
    // lacks; ORDERS3 has nothing but the deletion column, so no key is left.
    rules.Row({"'ORDERS_PK'", "'R_E_C_N_O_'"});
    rules.Row({"'ORDERS1'", "'CODE'"});
    rules.Row({"'ORDERS1'", "'D_E_L_E_T_'"});
    rules.Row({"'ORDERS2'", "'GONE'"});
    rules.Row({"'ORDERS3'", "'D_E_L_E_T_'"});
    Script(rules);
    tMSSQLConnection &conn = Connected("MsgWarnings=1\n");
    tTableDefinition def("ORDERS", alias_.c_str());
    // The table is described before its indexes, because the index columns are matched against the
    // fields already in the definition.
    ASSERT_TRUE(conn.DescribeTable(&def)) << conn.GetLastErrorText();
    ASSERT_TRUE(conn.DescribeIndexes(&def)) << conn.GetLastErrorText();
    std::string shape;
    for (int i = 0; i < def.GetFieldCount(); ++i) {
        const tField &f = *def.GetField(i);
        // Gives for example "CODE:C20.0" for a registered field and "FLAG:X0.0-" for one that is
        // not.
        shape += std::string(f.Name.c_str()) + ":" + f.Type + std::to_string(f.Length) + "." +
                 std::to_string(f.Decimals) + (f.Registered ? "" : "-") + " ";
    }
    EXPECT_EQ(shape, "CODE:C20.0 NAME:C20.0 NOTES:M11.0 PIC:M10.0 G:C36.0 VAL:N15.6 D_T:J8.0 FLAG:X0.0- "
                     "D_E_L_E_T_:C1.0 R_E_C_N_O_:R15.0- ");
    EXPECT_TRUE(def.IsAutoRecno());
    EXPECT_TRUE(def.IsLargeRecno());
    EXPECT_TRUE(def.GetField(4)->Nullable);
    // An assertion that stops the test, since the next lines read index 0.
    ASSERT_EQ(def.GetIndexCount(), 1);
    EXPECT_STREQ(def.GetIndex(0)->Name.c_str(), "ORDERS1");
    EXPECT_EQ(def.GetIndex(0)->GetKeyCount(), 1);
    // One query for the columns and one for the indexes; a third statement would mean that a key
    // was added although ORDERS_PK is there.
    EXPECT_EQ(Sent().size(), 2u) << "no primary key is added beside ORDERS_PK";
}

TEST_F(MsTables, DescribeAddsMissingRecnoKey) {
    tStandinScript rules;
    rules.Contains("from syscolumns c , systypes t")
        .Columns({"NAME:C:128", "TYPE:I", "LENGTH:I", "ISNULLABLE:I", "CDEFAULT:I", "STATUS:I", "PREC:I",
                  "TNAME:C:128"})
        .Row({"'CODE'", "39", "6", "0", "5", "0", "6", "'varchar'"})
        .Row({"'R_E_C_N_O_'", "56", "4", "0", "5", "0", "10", "'int'"});
    // No index at all, the key neither: the describe adds the key.
    rules.Contains("FROM sysindexes x, syscolumns c , sysindexkeys k").Columns({"I:C:128", "F:C:128"});
    // Lets the ALTER succeed, so that DescribeIndexes can return true after adding the key.
    rules.On("ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_)");
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tTableDefinition def("ORDERS", alias_.c_str());
    ASSERT_TRUE(conn.DescribeTable(&def));
    ASSERT_TRUE(conn.DescribeIndexes(&def));
    // The key is added by DescribeIndexes once its query has come back empty, so it must be the
    // last statement sent.
    EXPECT_EQ(Sent().back(),
              "ALTER TABLE dbo.[ORDERS] ADD CONSTRAINT [ORDERS_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_)");

    tStandinScript none;
    none.Contains("from syscolumns c , systypes t")
        .Columns({"NAME:C:128", "TYPE:I", "LENGTH:I", "ISNULLABLE:I", "CDEFAULT:I", "STATUS:I", "PREC:I",
                  "TNAME:C:128"})
        .Row({"'FLAG'", "104", "1", "0", "5", "0", "1", "'bit'"});
    // Replaces the rules while the same connection stays open. The table now has nothing but a bit
    // column, which alone cannot make a usable definition, so the describe fails instead of
    // returning an empty table.
    Script(none);
    tTableDefinition bits("BITS", alias_.c_str());
    EXPECT_FALSE(conn.DescribeTable(&bits));
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_THAT(conn.GetLastErrorText(), HasSubstr("Table [BITS] DOES NOT HAVE ANY SUPPORTED COLUMN."));
}

} // namespace
} // namespace vandrel::test

namespace vandrel::test {
namespace {

// A view over ORDERS and AUX: the view text, and the three triggers once a second table joins in.
TEST_F(MsTables, JoinedViewAndItsTriggers) {
    // No script is loaded, because BuildViewSQL only fills a list of texts and does not run them.
    tMSSQLConnection &conn = Connected();
    auto master = Orders();
    tField code("CODE", 'C', 6, 0, true, true);
    tField note("NOTE", 'C', 5, 0, true, true);
    // This list, tables and columns run in parallel: entry 0 makes the view's CODE from
    // ORDERS.CODE, entry 1 makes NOTE from AUX.REMARK. The pointers refer to the local fields,
    // which must outlive the call.
    std::vector<tField *> fields = {&code, &note};
    tStringList tables, columns, distinct, statements;
    for (const char *t : {"ORDERS", "AUX"})
        tables.Add(t);
    for (const char *c : {"CODE", "REMARK"})
        columns.Add(c);
    // Names each joined table once, unlike tables, which has one entry per field; the joins and
    // the triggers depend on how many there are.
    for (const char *t : {"ORDERS", "AUX"})
        distinct.Add(t);
    ASSERT_TRUE(conn.BuildViewSQL(statements, "ORDERS", "V_ORD", fields, *master, tables, columns, distinct));
    // The view and its triggers for insert, update and delete, in that order; the indexes 0 to 3
    // used below rely on it.
    ASSERT_EQ(statements.Count(), 4);
    // A row of ORDERS may have no partner in AUX, so the outer join can give null; COALESCE turns
    // that into five blanks, the width of NOTE. The master's columns need no such cover.
    EXPECT_STREQ(statements.Get(0), "CREATE VIEW dbo.[V_ORD] (CODE,NOTE,D_E_L_E_T_,R_E_C_N_O_)\n"
                                    "  AS ( SELECT \n  [ORDERS].CODE,\n  COALESCE([AUX].REMARK,'     '),\n"
                                    "  [ORDERS].D_E_L_E_T_,\n  [ORDERS].R_E_C_N_O_\n  FROM dbo.[ORDERS]\n"
                                    "  LEFT OUTER JOIN [AUX] ON [ORDERS].R_E_C_N_O_ = [AUX].R_E_C_N_O_ )\n");
    const std::string insert = statements.Get(1);
    // The view spans two tables, so an insert has to be split by hand: the trigger walks the
    // inserted rows with a cursor and holds one row in variables typed after the view's fields.
    EXPECT_THAT(
        insert,
        HasSubstr("CREATE TRIGGER [V_ORD_INS] ON [V_ORD]\nINSTEAD OF INSERT AS\nBEGIN\n"
                  "  DECLARE @vCODE VARCHAR(6);\n  DECLARE @vNOTE VARCHAR(5);\n"
                  "  DECLARE @vD_E_L_E_T_ CHAR(1);\n  DECLARE @vR_E_C_N_O_ INT;\n\n"
                  "  DECLARE [ORDERS_CURSOR] CURSOR FOR\n  SELECT CODE,NOTE,D_E_L_E_T_,R_E_C_N_O_\n"));
    // The auxiliary column gets the value of its view field.
    EXPECT_THAT(
        insert,
        HasSubstr("    INSERT INTO [AUX] ( REMARK,R_E_C_N_O_ )\n      VALUES (COALESCE(@vNOTE,'     '),\n"
                  "      @vR_E_C_N_O_ );\n"));
    EXPECT_THAT(std::string(statements.Get(2)), HasSubstr("    UPDATE [AUX] SET REMARK = @vNOTE\n"));
    // Deleting needs no cursor: the rows of both tables share R_E_C_N_O_, so the numbers in
    // DELETED select them all at once.
    EXPECT_THAT(
        std::string(statements.Get(3)),
        HasSubstr("  DELETE FROM [AUX] WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM DELETED );\nEND;\n"));

    // One table without automatic numbers: the view alone; a bad column name: nothing.
    tStringList one, oneColumns, oneDistinct, alone;
    one.Add("ORDERS");
    // ORDERS stands twice because two fields come from it, while oneDistinct has it once.
    one.Add("ORDERS");
    oneColumns.Add("CODE");
    // The closing bracket would end a quoted name early, so the whole view is refused with -19 and
    // the list stays empty, not half filled.
    oneColumns.Add("NOTE]");
    oneDistinct.Add("ORDERS");
    EXPECT_FALSE(conn.BuildViewSQL(alone, "ORDERS", "V_ONE", fields, *master, one, oneColumns, oneDistinct));
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_EQ(alone.Count(), 0);

    // A master with no deletion columns (as in unified mode): the column list names what the select carries.
    tTableDefinition bare("ORDERS", "E");
    bare.AddField("CODE", 'C', 6, 0, true, true);
    bare.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    std::vector<tField *> codeOnly = {&code};
    tStringList bareTables, bareColumns, bareDistinct, bareView;
    bareTables.Add("ORDERS");
    bareColumns.Add("CODE");
    bareDistinct.Add("ORDERS");
    ASSERT_TRUE(conn.BuildViewSQL(bareView, "ORDERS", "V_BARE", codeOnly, bare, bareTables, bareColumns,
                                  bareDistinct));
    // With one table and no automatic numbering, writes can go straight through the view, so no
    // triggers are made.
    ASSERT_EQ(bareView.Count(), 1);
    // D_E_L_E_T_ is absent from both the column list and the select; the two must match in number,
    // or the server would reject the view.
    EXPECT_STREQ(bareView.Get(0),
                 "CREATE VIEW dbo.[V_BARE] (CODE,R_E_C_N_O_)\n  AS ( SELECT \n  [ORDERS].CODE,\n"
                 "  [ORDERS].R_E_C_N_O_\n  FROM dbo.[ORDERS] )\n");
}

} // namespace
} // namespace vandrel::test
