// labels: e2e
// Catalogue and query requests through the real server on the DBMS kinds served by the stand-in ODBC
// driver, every statement answered by a rule: GETOBJECT and SPEXIST answer what the kind's catalogue holds,
// OP_QUERY and OP_SQLTOARR give the client the rows of the query, REFRESHFILE describes the table again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/ifxcatalogtexts.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

// What one kind sends for the requests of this suite: the whole statements, with {name} standing for the
// object or procedure name as the statement carries it (a bound value when `bound`), and a fragment of the
// table description that a refresh sends again.
struct tKindTexts {
    const char *Dbms;
    std::string GetObject;
    int GetObjectParam; // the parameter holding the name; 0 when it stands in the text as a literal
    std::string SpExist;
    int SpExistParam;
    const char *Describe;
};

const tKindTexts &Texts(const std::string &dbms) {
    static const std::vector<tKindTexts> kinds = {
        {"MSSQL",
         "SELECT DISTINCT OBJ_TYPE FROM ( SELECT o.name AS OBJ_NAME, o.type_desc AS OBJ_TYPE, "
         "SCHEMA_NAME(o.schema_id) AS OBJ_SCHEMA FROM sys.objects o UNION ALL SELECT i.name, i.type_desc + "
         "' INDEX', SCHEMA_NAME(o.schema_id) FROM sys.indexes i INNER JOIN sys.objects o ON i.object_id = "
         "o.object_id UNION ALL SELECT t.name, t.type_desc, SCHEMA_NAME(o.schema_id) FROM sys.triggers t "
         "INNER JOIN sys.objects o ON t.object_id = o.object_id ) X WHERE OBJ_SCHEMA = ? AND OBJ_NAME = ?",
         2, "SELECT name FROM sysobjects WHERE id = object_id(?) AND type = 'P'", 1,
         "syscolumns c , systypes t"},
        {"DB2",
         "SELECT DISTINCT(OBJECT_TYPE) FROM ( SELECT OBJECTNAME AS OBJECT_NAME, OBJECTTYPE AS OBJECT_TYPE, "
         "OBJECTSCHEMA AS OBJECT_SCHEMA FROM SYSIBMADM.OBJECTOWNERS ) O WHERE OBJECT_SCHEMA = CURRENT_SCHEMA "
         "AND OBJECT_NAME = ?",
         1,
         "SELECT ROUTINENAME FROM SYSIBM.SYSROUTINES WHERE ROUTINESCHEMA = ? AND ROUTINENAME = ? FOR READ "
         "ONLY",
         2, "FROM SYSCAT.COLUMNS"},
        {"INFORMIX", ifx::ObjectKindsRead("'STANDIN'"), 1,
         "SELECT PROCNAME FROM SYSPROCEDURES WHERE UPPER(PROCNAME) = '{name}'", 0,
         "from systables a, syscolumns b"},
        {"OPENEDGE",
         "SELECT OBJECT, TYPE FROM ( SELECT STR.TRIGGERNAME AS OBJECT, 'TRIGGER' AS TYPE FROM "
         "SYSPROGRESS.SYSTRIGGER STR UNION SELECT STB.TBL AS OBJECT, 'TABLE' AS TYPE FROM "
         "SYSPROGRESS.SYSTABLES STB UNION SELECT SID.IDXNAME AS OBJECT, 'INDEX' AS TYPE FROM "
         "SYSPROGRESS.SYSINDEXES SID UNION SELECT SSE.\"SEQ-NAME\" AS OBJECT, 'SEQUENCE' AS TYPE FROM "
         "SYSPROGRESS.SYSSEQUENCES SSE UNION SELECT SDT.DHTYPENAME AS OBJECT, 'TYPE' AS TYPE FROM "
         "SYSPROGRESS.SYSDATATYPES SDT UNION SELECT SPR.PROC_NAME AS OBJECT, 'PROCEDURE' AS TYPE FROM "
         "SYSPROGRESS.SYSPROCEDURES SPR ) O WHERE O.OBJECT = '{name}'",
         0,
         "SELECT PROC_NAME FROM SYSPROGRESS.SYSPROCEDURES WHERE OWNER = 'STANDIN' AND PROC_NAME = '{name}' "
         "WITH (NOLOCK)",
         0, "FROM SYSPROGRESS.SYSCOLUMNS"},
    };
    for (const tKindTexts &k : kinds)
        if (dbms == k.Dbms)
            return k;
    return kinds.front();
}

std::string WithName(std::string text, const std::string &name) {
    const size_t at = text.find("{name}");
    if (at != std::string::npos)
        text.replace(at, 6, name);
    return text;
}

class ObjectRequests : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    bool StrictStandin() const override { return true; }
    void Configure(tTableServer &server) override {
        tStandinScript rules;
        if (server.Dbms().Name() == std::string("DB2")) {
            // No table of the suite has a sequence, and none is a view.
            rules
                .On("SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ "
                    "ONLY")
                .Columns({"SEQNAME:C:128"});
            rules
                .On("SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR READ "
                    "ONLY")
                .Columns({"VIEWNAME:C:128"});
        }
        server.AddStartRules(rules);
    }

    const tKindTexts &Kind() const { return Texts(GetParam().Name()); }

    // A rule of one of the kind's statements on `name`: the whole text, and the name's parameter when bound.
    static tStandinScript &Rule(tStandinScript &rules, const std::string &text, int param,
                                const std::string &name, const std::vector<std::string> &columns) {
        rules.On(WithName(text, name));
        if (param > 0)
            rules.ParamIs(param, S::LoggedText(name));
        return rules.Columns(columns);
    }

    // The native name of the MSSQL temporary table made since the mark, as its CREATE TABLE brackets it
    // (empty when none was made).
    std::string NativeTempName(size_t mark) const {
        const auto made = StandinLog().Find({"CREATE TABLE dbo.[##TMP"}, mark);
        EXPECT_EQ(made.size(), 1u) << StandinLog().Text(mark);
        if (made.size() != 1)
            return "";
        const size_t at = made[0].Sql.find("##TMP");
        return made[0].Sql.substr(at, made[0].Sql.find(']', at) - at);
    }

    // The statements of the kind on the temporary table #TMPE2E of the session, as whole statements.
    // Its native name holds the session's id (and on MSSQL a random part): a {name} in the rules. It is
    // empty when made, and the DBMS numbers its rows from 1.
    tStandinScript TempTableRules() const {
        tStandinScript rules;
        const std::string dbms = GetParam().Name();
        if (dbms == "MSSQL") {
            rules.On(
                "CREATE TABLE dbo.{name}([A1_COD] VARCHAR(6) COLLATE Latin1_General_BIN NOT NULL DEFAULT "
                "'      ',[D_E_L_E_T_] VARCHAR(1) COLLATE Latin1_General_BIN NOT NULL DEFAULT ' ',"
                "[R_E_C_N_O_] BIGINT NOT NULL IDENTITY (1,1),[R_E_C_D_E_L_] BIGINT NOT NULL DEFAULT 0, "
                "PRIMARY KEY CLUSTERED (R_E_C_N_O_) )");
            rules.On("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.{name}")
                .Columns({"MAX_RECNO:I"})
                .Row({"NULL"});
            rules
                .On("SET NOCOUNT ON;INSERT INTO dbo.{name}(A1_COD,D_E_L_E_T_) VALUES ( ?,?); SELECT "
                    "SCOPE_IDENTITY()")
                .ParamIs(1, S::LoggedText("T01   "))
                .Columns({"ID:N:38:0"})
                .Row({"1"});
            rules.On("DROP TABLE dbo.{name}");
        } else if (dbms == "DB2") {
            rules.On(
                "DECLARE GLOBAL TEMPORARY TABLE SESSION.TMPTMPE2E(A1_COD VARCHAR(6) NOT NULL DEFAULT '      "
                "',D_E_L_E_T_ VARCHAR(1) NOT NULL DEFAULT ' ',R_E_C_N_O_ BIGINT NOT NULL GENERATED ALWAYS AS "
                "IDENTITY ,R_E_C_D_E_L_ BIGINT NOT NULL DEFAULT 0) ON COMMIT PRESERVE ROWS");
            rules.On("SELECT MAX(R_E_C_N_O_) FROM SESSION.TMPTMPE2E").Columns({"M:I"}).Row({"NULL"});
            rules.On("INSERT INTO SESSION.TMPTMPE2E(A1_COD,D_E_L_E_T_) VALUES ( 'T01   ',' ')").RowCount(1);
            rules.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
                .Columns({"LASTID:I"})
                .Row({"1"});
            rules.On("DROP TABLE SESSION.TMPTMPE2E");
        } else if (dbms == "INFORMIX") {
            rules.On(
                "CREATE TEMP TABLE {name}(A1_COD VARCHAR(6) DEFAULT '      ' NOT NULL, D_E_L_E_T_ VARCHAR(1) "
                "DEFAULT ' ' NOT NULL, R_E_C_N_O_ SERIAL NOT NULL PRIMARY KEY, R_E_C_D_E_L_ BIGINT DEFAULT 0 "
                "NOT NULL)");
            rules.On("SELECT MAX(R_E_C_N_O_) FROM standin.{name}").Columns({"M:I"}).Row({"NULL"});
            // The serial the DBMS gave is the statement's attribute 1049.
            rules.On("INSERT INTO {name}(A1_COD,D_E_L_E_T_) VALUES ( ?,?)")
                .ParamIs(1, S::LoggedText("T01   "))
                .RowCount(1)
                .StmtAttr(1049, 1);
            rules.On("DROP TABLE {name}");
        } else if (dbms == "OPENEDGE") {
            rules.On("CREATE TABLE STANDIN.{name}(A1_COD VARCHAR(6) NOT NULL DEFAULT '      ',D_E_L_E_T_ "
                     "VARCHAR(1) NOT NULL DEFAULT ' ',R_E_C_N_O_ BIGINT NOT NULL DEFAULT 0,R_E_C_D_E_L_ "
                     "BIGINT NOT "
                     "NULL DEFAULT 0, CONSTRAINT {name} PRIMARY KEY (R_E_C_N_O_) )");
            rules.On("SELECT MAX(R_E_C_N_O_) FROM STANDIN.{name}").Columns({"M:I"}).Row({"NULL"});
            // The sequence and the Java insert trigger that number its rows; the catalogue follows the
            // sequence and answers whether it is there.
            rules.Line("catalogue OPENEDGE");
            rules.On("CREATE SEQUENCE PUB.{name} START WITH 1, INCREMENT BY 1, NOCYCLE");
            rules.On("DROP TRIGGER STANDIN.{name}");
            rules.On("CREATE TRIGGER STANDIN.{name} BEFORE INSERT ON {name} REFERENCING NEWROW FOR EACH ROW "
                     "IMPORT "
                     "import java.sql.*; BEGIN {*} END");
            // The trigger numbers the insert; the session reads the number from the sequence.
            rules.On("INSERT INTO STANDIN.{name}(A1_COD,D_E_L_E_T_) VALUES ( ?,?)")
                .ParamIs(1, S::LoggedText("T01   "))
                .RowCount(1);
            rules.On("SELECT PUB.{name}.CURRVAL FROM SYSPROGRESS.SYSCALCTABLE").Columns({"N:I"}).Row({"1"});
            rules.On("DROP TABLE STANDIN.{name}");
        }
        return rules;
    }

    // Sends a request whose reply holds the status only.
    static int16_t Status(tTableClient &s, const tFrame &request) {
        tFrame reply;
        return s.Call(request, reply);
    }
};

INSTANTIATE_TEST_SUITE_P(MSSQL, ObjectRequests, ::testing::Values(tDbms::StandIn("MSSQL")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(DB2, ObjectRequests, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Informix, ObjectRequests, ::testing::Values(tDbms::StandIn("INFORMIX")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(OpenEdge, ObjectRequests, ::testing::Values(tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);

// GETOBJECT answers every kind the catalogue lists for a name once, in the order met; a name it does not
// know is not found. SPEXIST answers 0 for a procedure the catalogue lists and UNKNOWN_FILE otherwise; a
// name that is no plain name is not looked up.
TEST_P(ObjectRequests, GetObjectAndSpExistAnswerTheCatalogue) {
    const tKindTexts &k = Kind();
    const std::string known = "OBJ_KNOWN";
    const std::string unknown = "OBJ_NONE";
    tStandinScript rules;
    const bool openEdge = std::string(k.Dbms) == "OPENEDGE";
    // OpenEdge's catalogue query names the object beside its kind.
    const std::vector<std::string> kinds = {"TABLE", "INDEX", "TABLE", "TRIGGER"};
    const std::vector<std::string> columns =
        openEdge ? std::vector<std::string>{"OBJECT:C:32", "TYPE:C:16"} : std::vector<std::string>{"T:C:40"};
    Rule(rules, k.GetObject, k.GetObjectParam, known, columns);
    for (const std::string &kind : kinds)
        rules.Row(openEdge ? std::vector<std::string>{S::Value(known), S::Value(kind)}
                           : std::vector<std::string>{S::Value(kind)});
    Rule(rules, k.GetObject, k.GetObjectParam, unknown, columns);

    const std::string procedure = "PROC_E2E";
    const std::string missing = "PROC_NONE";
    // MSSQL names the procedure with its owner.
    const std::string spName = std::string(k.Dbms) == "MSSQL" ? "dbo." : "";
    Rule(rules, k.SpExist, k.SpExistParam, spName + procedure, {"NAME:C:128"}).Row({S::Value(procedure)});
    Rule(rules, k.SpExist, k.SpExistParam, spName + missing, {"NAME:C:128"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");

    auto s = Session();
    const size_t mark = StandinLog().Mark();
    // The reply is the found flag and the kinds, without a status.
    tFrame reply;
    ASSERT_TRUE(s->Client.Call(s->Request(OP_GETOBJECT).Text(known), reply, 60000));
    EXPECT_EQ(reply.GetChar(), 1);
    EXPECT_EQ(reply.GetText(), "TABLE,INDEX,TRIGGER");
    ASSERT_TRUE(s->Client.Call(s->Request(OP_GETOBJECT).Text(unknown), reply, 60000));
    EXPECT_EQ(reply.GetChar(), 0);
    EXPECT_EQ(reply.GetText(), "");

    EXPECT_EQ(Status(*s, s->Request(OP_SPEXIST).Text(procedure)), 0) << s->Error();
    EXPECT_EQ(Status(*s, s->Request(OP_SPEXIST).Text(missing)), UNKNOWN_FILE);
    const size_t beforeBad = StandinLog().Mark();
    EXPECT_EQ(Status(*s, s->Request(OP_SPEXIST).Text("P';DROP TABLE X")), UNKNOWN_FILE);
    // The server's own background work may send statements meanwhile; none carries the name.
    for (const tStandinStatement &st : StandinLog().Statements(beforeBad))
        EXPECT_EQ(st.Sql.find("DROP TABLE"), std::string::npos) << StandinLog().Text(beforeBad);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// OP_QUERY opens the query's result as a work area the client walks; OP_SQLTOARR answers the whole result
// at once, its values bound to the markers, and frees its work area again.
TEST_P(ObjectRequests, QueryAndSqlToArrGiveTheRows) {
    const std::string query = "SELECT A1_COD, A1_VAL FROM Q_ROWS WHERE A1_VAL > 1";
    const std::string bound = "SELECT A1_COD, A1_VAL FROM Q_ROWS WHERE A1_COD >= ?";
    tStandinScript rules;
    rules.On(query).Columns({"A1_COD:C:6", "A1_VAL:N:15:2"});
    rules.Row({S::Value("Q001  "), "1.5"}).Row({S::Value("Q002  "), "3"}).Row({S::Value("Q003  "), "4.5"});
    rules.On(bound).ParamIs(1, S::LoggedText("Q002")).Columns({"A1_COD:C:6", "A1_VAL:N:15:2"});
    rules.Row({S::Value("Q002  "), "3"}).Row({S::Value("Q003  "), "4.5"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");

    auto s = Session();
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(query), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    ASSERT_NE(s->Field("A1_COD"), nullptr);
    ASSERT_NE(s->Field("A1_VAL"), nullptr);
    std::string walked;
    tRecordBlock r;
    for (int16_t status = s->First(&r); status == 0; status = s->Skip(1, &r))
        walked += s->Value(r, "A1_COD") + "=" + s->Value(r, "A1_VAL") + ",";
    EXPECT_EQ(walked, "Q001=1.5,Q002=3,Q003=4.5,");
    EXPECT_EQ(s->Close(), 0);

    ASSERT_EQ(s->Call(s->Request(OP_SQLTOARR).Text(bound).Text("Q002"), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    tTableClient::ReadStatus(reply);
    std::string rows;
    int16_t next = reply.GetShort();
    for (int n = 0; next == 0 && n < 10; ++n, next = reply.GetShort()) {
        const tRecordBlock row = s->ReadRecord(reply);
        rows += s->Value(row, "A1_COD") + "=" + s->Value(row, "A1_VAL") + ",";
    }
    EXPECT_EQ(next, NO_RECORD_FOUND);
    EXPECT_FALSE(reply.Overrun());
    EXPECT_EQ(rows, "Q002=3,Q003=4.5,");
    // The work area is free again: the next query takes it.
    int16_t firstArea = s->Area;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(query), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    EXPECT_EQ(s->Area, firstArea);
    EXPECT_EQ(s->Close(), 0);
    // A statement that writes is no query.
    EXPECT_EQ(s->Call(s->Request(OP_SQLTOARR).Text("DELETE FROM Q_ROWS").Text(""), reply), COMMAND_FAILED);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// REFRESHFILE drops the table's description, so the next open describes it again; a table the catalogue
// does not know is refused, and a name that is no plain name is refused before any statement.
TEST_P(ObjectRequests, RefreshDescribesTheTableAgain) {
    const std::string table = Table(2, "R_");
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t fields = s->Fields.size();
    ASSERT_EQ(s->Close(), 0);
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    EXPECT_TRUE(StandinLog().Find({Kind().Describe}, mark).empty()) << "described without a refresh";
    ASSERT_EQ(s->Close(), 0);

    mark = StandinLog().Mark();
    EXPECT_EQ(Status(*s, s->Request(OP_REFRESHFILE).Text(table)), 0) << s->Error();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    EXPECT_FALSE(StandinLog().Find({Kind().Describe}, mark).empty()) << StandinLog().Text(mark);
    EXPECT_EQ(s->Fields.size(), fields);
    tRecordBlock r;
    ASSERT_EQ(s->First(&r), 0) << s->Error();
    EXPECT_EQ(r.Recno, 1);
    EXPECT_EQ(s->Close(), 0);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);

    // The catalogue knows no such table (OpenEdge's stand-in answers from its own catalogue).
    tStandinScript none;
    const std::string dbms = GetParam().Name();
    if (dbms == "MSSQL")
        none.On("SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name "
                "from "
                "syscolumns c , systypes t WHERE c.id = object_id(?) AND c.xusertype = t.xusertype ORDER BY "
                "colid ASC")
            .ParamIs(1, S::LoggedText("dbo.R_NOSUCHTABLE"))
            .Columns({"name:C:128", "type:I", "length:I", "isnullable:I", "cdefault:I", "status:I", "prec:I",
                      "tname:C:128"});
    else if (dbms == "DB2")
        none.On("SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = ? AND "
                "TABNAME = ? ) ORDER BY COLNO FOR READ ONLY")
            .ParamIs(2, S::LoggedText("R_NOSUCHTABLE"))
            .Columns({"COLNAME:C:128", "TYPENAME:C:128", "LENGTH:I", "IDENTITY:C:1", "NULLS:C:1"});
    else if (dbms == "INFORMIX")
        none.On(ifx::CountRead("ncols", "'r_nosuchtable'", "'STANDIN'")).Columns({"N:I"});
    ASSERT_EQ(server_->AddStandinRules(none), "");
    mark = StandinLog().Mark();
    EXPECT_NE(Status(*s, s->Request(OP_REFRESHFILE).Text("R_NOSUCHTABLE")), 0);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
    mark = StandinLog().Mark();
    EXPECT_EQ(Status(*s, s->Request(OP_REFRESHFILE).Text("X';DROP TABLE Y")), COMMAND_FAILED);
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        EXPECT_EQ(st.Sql.find("DROP TABLE"), std::string::npos) << StandinLog().Text(mark);
}

// A drop of a temporary table that the DBMS refuses reaches the client with its reason through
// OP_SQLEXEC and DELETEFILE (MSSQL drops it on the session's temporary-table connection), and the
// table stays the session's: it still opens, and a later DROP takes it. While a work area has it open
// the DROP is refused before the DBMS sees it.
// It stands ahead of the other temporary-table tests: their rules, which let every drop through, stay on
// the suite's server and would answer first.
TEST_P(ObjectRequests, ARefusedTemporaryTableDropKeepsTheTableAndItsReason) {
    if (GetParam().Name() != std::string("MSSQL"))
        GTEST_SKIP() << "MSSQL's temporary tables live on a connection of their own";
    // A name of this test's own: the other tests' sessions drop their temporary tables when they end.
    const std::string client = "#TMPREF";
    tStandinScript rules;
    rules.On("DROP TABLE dbo.[##TMPTMPREF{*}]")
        .Times(2)
        .Diag("HYT00", 1222, "Lock request time out period exceeded.");
    rules.Append(TempTableRules());
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->CreateCodeTable(client), 0) << s->Error() << StandinLog().Text(mark);
    const std::string native = NativeTempName(mark);
    ASSERT_FALSE(native.empty());
    auto drop = [&] {
        tFrame reply;
        return s->Call(s->Request(OP_SQLEXEC).Char(0).Text("DROP TABLE " + native), reply);
    };
    auto drops = [&](size_t since) { return StandinLog().Find({"DROP TABLE ", native}, since).size(); };

    // Open in a work area: refused, and no DROP is sent.
    size_t step = StandinLog().Mark();
    ASSERT_EQ(s->Open(client), 0) << s->Error() << StandinLog().Text(step);
    step = StandinLog().Mark();
    EXPECT_EQ(drop(), FILE_IN_USE);
    std::string error;
    s->LastError(error);
    EXPECT_NE(error.find("TABLE STILL IN USE"), std::string::npos) << error;
    EXPECT_EQ(drops(step), 0u) << StandinLog().Text(step);
    ASSERT_EQ(s->Close(), 0);

    // The DBMS refuses the drop, by statement and by DELETEFILE: the client reads why.
    for (const char *path : {"exec", "deletefile"}) {
        SCOPED_TRACE(path);
        step = StandinLog().Mark();
        const int16_t status =
            std::string(path) == "exec" ? drop() : Status(*s, s->Request(OP_DELETEFILE).Text(client));
        EXPECT_TRUE(status == COMMAND_FAILED || status == FILE_IN_USE) << status;
        EXPECT_EQ(drops(step), 1u) << StandinLog().Text(step);
        s->LastError(error);
        EXPECT_NE(error.find("Lock request time out period exceeded."), std::string::npos) << error;
        ASSERT_EQ(s->Open(client), 0) << s->Error() << StandinLog().Text(step);
        ASSERT_EQ(s->Close(), 0);
    }

    step = StandinLog().Mark();
    EXPECT_EQ(drop(), 0) << s->Error() << StandinLog().Text(step);
    EXPECT_EQ(drops(step), 1u) << StandinLog().Text(step);
    EXPECT_NE(s->Open(client), 0);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// A native temporary table of the session: CREATEFILE of a name with '#' first makes it under the kind's
// native name, the client opens and writes it (the record number the DBMS gave comes back), REFRESHFILE finds
// it by the client's name, and DELETEFILE drops it.
TEST_P(ObjectRequests, ATemporaryTableIsMadeWrittenAndDropped) {
    const std::string client = "#TMPE2E";
    ASSERT_EQ(server_->AddStandinRules(TempTableRules()), "");
    auto s = Session();
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->CreateCodeTable(client), 0) << s->Error() << StandinLog().Text(mark);
    ASSERT_EQ(s->Open(client), 0) << s->Error() << StandinLog().Text(mark);
    ASSERT_NE(s->Field("A1_COD"), nullptr);
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "T01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 1);
    EXPECT_EQ(Status(*s, s->Request(OP_REFRESHFILE).Text(client)), 0) << s->Error();
    ASSERT_EQ(s->Close(), 0);
    const size_t dropMark = StandinLog().Mark();
    EXPECT_EQ(Status(*s, s->Request(OP_DELETEFILE).Text(client)), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(StandinLog().Find({"DROP TABLE "}, dropMark).size(), 1u) << StandinLog().Text(dropMark);
    if (GetParam().Name() == std::string("OPENEDGE")) {
        // The sequence that numbered its rows went with it: the catalogue no longer lists it.
        const std::string create = "CREATE SEQUENCE PUB.";
        const auto made = StandinLog().Find({create}, mark);
        ASSERT_EQ(made.size(), 1u) << StandinLog().Text(mark);
        std::string seq = made[0].Sql.substr(made[0].Sql.find(create) + create.size());
        seq = seq.substr(0, seq.find_first_of(" \r\n"));
        EXPECT_EQ(StandinLog().Find({"DROP SEQUENCE PUB." + seq}, dropMark).size(), 1u)
            << StandinLog().Text(dropMark);
        tFrame reply;
        ASSERT_EQ(
            s->Call(s->Request(OP_SQLTOARR)
                        .Text("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = '" +
                              seq + "'")
                        .Text(""),
                    reply),
            0)
            << s->Error();
        s->ReadOpenReply(reply);
        tTableClient::ReadStatus(reply);
        EXPECT_EQ(reply.GetShort(), NO_RECORD_FOUND) << seq;
    }
    // Gone for the session: the name no longer opens.
    EXPECT_NE(s->Open(client), 0);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

// A DROP TABLE of a temporary table's native name drops it (on MSSQL through the session's temporary-table
// connection, which knows it by the session's definition), and the session forgets it only then.
TEST_P(ObjectRequests, ATemporaryTableDroppedByStatementIsGone) {
    if (GetParam().Name() != std::string("MSSQL"))
        GTEST_SKIP() << "MSSQL's temporary tables live on a connection of their own; the others drop them on "
                        "the session's";
    const std::string client = "#TMPSQL";
    ASSERT_EQ(server_->AddStandinRules(TempTableRules()), "");
    auto s = Session();
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->CreateCodeTable(client), 0) << s->Error() << StandinLog().Text(mark);
    const std::string native = NativeTempName(mark);
    ASSERT_FALSE(native.empty());
    const size_t dropMark = StandinLog().Mark();
    tFrame reply;
    EXPECT_EQ(s->Call(s->Request(OP_SQLEXEC).Char(0).Text("DROP TABLE " + native), reply), 0)
        << s->Error() << StandinLog().Text(dropMark);
    EXPECT_EQ(StandinLog().Find({"DROP TABLE ", native}, dropMark).size(), 1u) << StandinLog().Text(dropMark);
    EXPECT_NE(s->Open(client), 0);
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

} // namespace
} // namespace vandrel::test
