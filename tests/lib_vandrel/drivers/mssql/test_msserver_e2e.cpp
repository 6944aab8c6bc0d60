// labels: e2e
// An MSSQL environment through the real server binary and a raw client, over the stand-in ODBC
// driver: filters written into the TOP pages, CREATEFILE, VIEWMULTI, ALTERFILE in place, offline and online,
// and the answers of the internal commands and configuration switches whose capabilities MSSQL has.

#include "client/include/kvapi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "tests/lib_vandrel/dbserver/sessionclient.h"
#include "tests/support/standinsession.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

constexpr const char *kAdminPassword = "ms monitor";

class MsServer : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    void Configure(tTableServer &server) override {
        // Views and triggers are the catalogue's: OBJECT_ID answers from it.
        tStandinScript rules = StandinSessionRules("MSSQL", true);
        // The catalogue follows the DDL from the first login on, whose check-up makes the QOR tables.
        rules.Line("catalogue MSSQL");
        // Every environment's first session clears its index statistics.
        rules.On("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = {v}");
        // CREATEFILE and ALTERFILE write the field kinds of the table again; VIEWMULTI records its view, and
        // no view is made on a master already.
        rules.On("DELETE FROM dbo.QOR_FIELD WHERE FIELD_TABLE ={v}");
        rules.On("INSERT INTO dbo.QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
                 "VALUES({list})");
        rules.On("INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME) VALUES(?,?)");
        rules.On("INSERT INTO QOR_VIEW (VIEW_NAME,TABLE_NAME,FLD_NAME,FLD_ORDER) VALUES({list})");
        // The online copy reads the table at the isolation the swap needs.
        rules.On("set transaction isolation level read committed");
        rules
            .On("SELECT T1.VIEW_NAME AS VNAME, T2.TABLE_NAME as VTABMASTER,MIN(T1.FLD_ORDER) as VRELTYPE "
                "FROM "
                "dbo.QOR_VIEW T1, dbo.QOR_VIEW T2 WHERE T1.TABLE_NAME = ? AND T2.VIEW_NAME = T1.VIEW_NAME "
                "AND "
                "T2.FLD_ORDER = 0 GROUP BY T1.VIEW_NAME , T2.TABLE_NAME")
            .Columns({"VNAME:C:32", "VTABMASTER:C:32", "VRELTYPE:I"});
        // The monitor ends a session's SPIDs.
        rules.On("kill {v}");
        server.AddStartRules(rules);
        server.AddEnvironment("E2EOFF", {{"ForceAlterTable", "0"}});
        server.AddEnvironment("E2EWAIT", {{"AlterOnlineTimeout", "1"}});
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        // The monitor's administrator.
        tString stored;
        EncodeStoredPassword(tString(kAdminPassword), stored, BuiltInPasswordKeys());
        server.SetGeneral("user", "admin");
        server.SetGeneral("password", stored.c_str());
    }

    std::unique_ptr<tSessionClient> Client(const std::string &alias = "E2E") {
        auto client = std::make_unique<tSessionClient>();
        EXPECT_TRUE(client->Login(server_->Port(), Environment(alias))) << server_->Process().Output();
        return client;
    }
    // The statements since the mark that change something (no reads of the catalogue or of the rows).
    std::vector<std::string> Changes(size_t mark) const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : StandinLog().Statements(mark))
            if (st.Sql.rfind("SELECT", 0) != 0 && st.Sql.rfind("select", 0) != 0 &&
                st.Sql.find("QOR_") == std::string::npos && st.Sql.find("sp_") != 0)
                out.push_back(st.Sql);
        return out;
    }
    static std::string Field(const std::string &name, const std::string &type, int length, int decimals) {
        return name + "\x02" + type + "\x02" + std::to_string(length) + "\x02" + std::to_string(decimals);
    }
    // The fields of Table() as ALTERFILE lists them, A1_COD as `code`.
    static std::string Fields(const std::string &code, const std::string &extra = "") {
        return code + "\x01" + Field("A1_NOME", "C", 20, 0) + "\x01" + Field("A1_VAL", "N", 15, 2) + "\x01" +
               Field("A1_OBS", "M", 11, 0) + extra;
    }
    // The database lists a table of Table() among its tables.
    void Exists(const std::string &table) {
        tStandinScript rules;
        rules.Contains("sysstat & 0xf IN (3) AND id = object_id(?)")
            .ParamIs(1, tStandinScript::LoggedText("dbo." + table))
            .Columns({"NAME:C:128"})
            .Row({tStandinScript::Value(table)});
        ASSERT_EQ(server_->AddStandinRules(rules), "");
    }
    static int16_t AlterFile(tTableClient &s, const std::string &table, const std::string &from,
                             const std::string &to) {
        tFrame reply;
        return s.Call(s.Request(OP_ALTERFILE).Text(table).Text(from).Text(to), reply);
    }
    static std::string Join(const std::vector<long> &values) {
        std::string out;
        for (long v : values)
            out += (out.empty() ? "" : ",") + std::to_string(v);
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, MsServer, ::testing::Values(tDbms::StandIn("MSSQL")), DbmsParamName);

// A filter of a value with a quote goes into the TOP pages as an N'' literal with the quote doubled; the
// walk keeps the rows the page answers.
TEST_P(MsServer, FiltersGoIntoTheTopPages) {
    const std::string table = Table(5);
    tStandinScript rules;
    rules.Contains("SELECT  TOP 250 R_E_C_N_O_ FROM dbo." + table +
                   " WHERE R_E_C_N_O_  > 0 AND (A1_COD = N'C''02') ORDER BY R_E_C_N_O_");
    rules.Columns({"R_E_C_N_O_:I"}).Row({"4"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Client();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    bool translated = false;
    s->Filter("'A1_COD *EQ \"C'02\"'", &translated);
    EXPECT_TRUE(translated);
    EXPECT_EQ(Join(s->Walk(1)), "4") << StandinLog().Text(mark);
    EXPECT_TRUE(StandinLog().Find({" LIMIT "}, mark).empty());
    // An empty expression clears it: the pages are the table's own again.
    EXPECT_EQ(s->Filter("", &translated), 0);
    EXPECT_EQ(s->Walk(1).size(), 5u);
}

// CREATEFILE sends MSSQL's CREATE TABLE with bracketed names, named defaults and the clustered key; a name
// that is no plain name, or one past 128 characters, sends no DDL.
TEST_P(MsServer, CreateFileMakesTheTableOrRefusesItsName) {
    auto s = Client();
    auto create = [&](const std::string &name) {
        tFrame reply;
        return s->Call(
            s->Request(OP_CREATEFILE).Text(name).Short(1).Text("A1_COD").Char('C').Short(6).Short(0).Short(0),
            reply);
    };
    // The database would then list the key it made.
    tStandinScript rules;
    rules.Contains("FROM sysindexes x, syscolumns c , sysindexkeys k")
        .ParamIs(1, tStandinScript::LoggedText("dbo.C_MSNEW"))
        .Columns({"INDEXNAME:C:128", "FIELDNAME:C:128"})
        .Row({"'C_MSNEW_PK'", "'R_E_C_N_O_'"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(create("C_MSNEW"), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_THAT(Changes(mark),
                ::testing::ElementsAre(
                    "CREATE TABLE dbo.[C_MSNEW]([A1_COD] VARCHAR(6) NOT NULL  CONSTRAINT [C_MSNEW_A1_COD_DF] "
                    "DEFAULT '      ',[D_E_L_E_T_] VARCHAR(1) NOT NULL  CONSTRAINT [C_MSNEW_D_E_L_E_T__DF] "
                    "DEFAULT ' ',[R_E_C_N_O_] BIGINT NOT NULL  CONSTRAINT [C_MSNEW_R_E_C_N_O__DF] DEFAULT "
                    "0,[R_E_C_D_E_L_] BIGINT NOT NULL  CONSTRAINT [C_MSNEW_R_E_C_D_E_L__DF] DEFAULT 0, "
                    "CONSTRAINT [C_MSNEW_PK] PRIMARY KEY CLUSTERED (R_E_C_N_O_) )"))
        << StandinLog().Text(mark);
    for (const std::string &bad :
         std::vector<std::string>{"W;X", "W'X", "W]X", "W X", "W--", std::string(129, 'W')}) {
        SCOPED_TRACE(bad);
        mark = StandinLog().Mark();
        EXPECT_NE(create(bad), 0);
        EXPECT_TRUE(Changes(mark).empty()) << StandinLog().Text(mark);
    }
}

// VIEWMULTI over a master and a detail table: the joined view and its three INSTEAD OF triggers.
TEST_P(MsServer, ViewMultiMakesTheJoinedViewAndItsTriggers) {
    const std::string master = Table(2, "M_");
    const std::string detail = Table(2, "D_");
    auto s = Client();
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    const std::string view = "V_MSJOIN";
    ASSERT_EQ(s->Call(s->Request(OP_VIEWMULTI)
                          .Text(view)
                          .Text(master)
                          .Text(master + ",A1_COD," + master + ",A1_VAL," + detail + ",A1_NOME"),
                      reply),
              0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_THAT(Changes(mark),
                ::testing::ElementsAre("CREATE VIEW dbo.[" + view +
                                           "] (A1_COD,A1_VAL,A1_NOME,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)",
                                       "CREATE TRIGGER [" + view + "_INS] ON [" + view + "]",
                                       "CREATE TRIGGER [" + view + "_UPD] ON [" + view + "]",
                                       "CREATE TRIGGER [" + view + "_DEL] ON [" + view + "]"))
        << StandinLog().Text(mark);
    // The view is described from the catalogue with the columns it selects, each of its table's type; the
    // view registry names its master.
    tStandinScript registry;
    registry.On("SELECT V.TABLE_NAME FROM dbo.QOR_VIEW V WHERE V.VIEW_NAME = N'" + view + "' AND {*}")
        .Columns({"TABLE_NAME:C:64"})
        .Row({tStandinScript::Value("dbo." + master)});
    registry.On("SELECT T.FIELD_TABLE , {*} dbo.QOR_VIEW V WHERE V.VIEW_NAME = N'" + view + "' {*}")
        .Columns({"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
    registry.On("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[" + view + "]").Columns({"MAX_RECNO:I"}).Row({"2"});
    ASSERT_EQ(server_->AddStandinRules(registry), "");
    ASSERT_TRUE(s->Client.Call(s->Request(OP_STRUCT).Text(view), reply));
    std::vector<std::string> described;
    for (int32_t i = reply.GetInt(); i > 0; --i) {
        const std::string name = reply.GetText();
        const std::string type = reply.GetText();
        reply.GetChar();
        const int32_t length = reply.GetInt();
        reply.GetInt();
        described.push_back(name + " " + type + " " + std::to_string(length) + " " + reply.GetChar());
    }
    EXPECT_THAT(described, ::testing::ElementsAre("A1_COD varchar 6 C", "A1_VAL float 15 N",
                                                  "A1_NOME varchar 20 C", "D_E_L_E_T_ varchar 1 C",
                                                  "R_E_C_D_E_L_ int 15 N", "R_E_C_N_O_ int 15 N"))
        << StandinLog().Text(mark);
}

// A write through a view over a master whose numbers SQL Server gives answers the number the row got. The
// view's INSERT trigger makes it in its own scope, where the batch's SCOPE_IDENTITY() does not see it (SQL
// Server answers NULL); @@IDENTITY does.
TEST_P(MsServer, AWriteThroughAViewOverAnIdentityMasterAnswersTheRowsNumber) {
    tStandinTable::tShape identity;
    identity.Numbering = tStandinTable::tShape::Identity;
    const std::string master = TableName("MI_");
    ASSERT_EQ(server_->MakeTable(master, 2, &identity), "");
    const std::string detail = Table(2, "DI_");
    const std::string view = "V_MSIDENT";
    auto s = Client();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_VIEWMULTI)
                          .Text(view)
                          .Text(master)
                          .Text(master + ",A1_COD," + master + ",A1_VAL," + detail + ",A1_NOME"),
                      reply),
              0)
        << s->Error();
    tStandinScript rules;
    rules.On("SELECT V.TABLE_NAME FROM dbo.QOR_VIEW V WHERE V.VIEW_NAME = N'" + view + "' AND {*}")
        .Columns({"TABLE_NAME:C:64"})
        .Row({tStandinScript::Value("dbo." + master)});
    rules.On("SELECT T.FIELD_TABLE , {*} dbo.QOR_VIEW V WHERE V.VIEW_NAME = N'" + view + "' {*}")
        .Columns(
            {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
    rules.On("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[" + view + "]").Columns({"MAX_RECNO:I"}).Row({"2"});
    rules.On("SELECT TOP 1 * FROM dbo.[" + view + "] ORDER BY R_E_C_N_O_")
        .Columns({"R_E_C_N_O_:I"})
        .Row({"1"});
    // What SQL Server answers after the trigger inserted the master's row numbered 7.
    const std::string insert = "SET NOCOUNT ON;INSERT INTO dbo." + view + "{*}";
    rules.On(insert + "; SELECT @@IDENTITY").Columns({"N:=2:38"}).Row({"7"});
    rules.On(insert + "; SELECT SCOPE_IDENTITY()").Columns({"N:=2:38"}).Row({"NULL"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(s->Open(view), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    double recno = 0;
    EXPECT_EQ(s->Write(s->Image({{"A1_COD", "V1"}, {"A1_NOME", "through"}}), &recno), 0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 7);
    EXPECT_EQ(StandinLog().Find({"SELECT @@IDENTITY"}, mark).size(), 1u) << StandinLog().Text(mark);
}

// ALTERFILE in each of its ways: an added field in place with ALTER TABLE; a code shortened offline to what
// its values need (in an environment that does not force ALTER TABLE) through T_BKP in one transaction; a
// code lengthened online
// (switched on for the session) through T_NEW, its log and triggers, up to the swap in one transaction.
TEST_P(MsServer, AlterFileInPlaceOfflineAndOnline) {
    const std::string code = Field("A1_COD", "C", 6, 0);

    auto s = Client();
    std::string table = Table(2, "P_");
    Exists(table);
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(AlterFile(*s, table, Fields(code), Fields(code, "\x01" + Field("A1_NEW", "C", 3, 0))), 0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_THAT(Changes(mark), ::testing::Contains(HasSubstr("ALTER TABLE dbo.[" + table + "] ADD [A1_NEW]")))
        << StandinLog().Text(mark);

    auto offline = Client("E2EOFF");
    table = Table(2, "F_");
    Exists(table);
    tStandinScript backup;
    backup.Contains("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.[" + table + "_BKP]")
        .Columns({"M:I"})
        .Row({"2"});
    ASSERT_EQ(server_->AddStandinRules(backup), "");
    mark = StandinLog().Mark();
    // A1_COD holds 'C' and three digits: four characters keep every value.
    ASSERT_EQ(AlterFile(*offline, table, Fields(code), Fields(Field("A1_COD", "C", 4, 0))), 0)
        << offline->Error() << StandinLog().Text(mark);
    std::vector<std::string> changes = Changes(mark);
    EXPECT_THAT(StandinLog().Text(mark),
                HasSubstr("EXEC select * into dbo.[" + table + "_BKP] from dbo.[" + table + "]\n"));
    EXPECT_THAT(changes, ::testing::Contains(HasSubstr("select substring([A1_COD],1,4),[A1_NOME],")));
    // The backup goes last, in the transaction, and the catalogue follows it.
    EXPECT_THAT(StandinLog().Text(mark),
                HasSubstr("EXEC DROP TABLE dbo.[" + table + "_BKP]\nCATALOGUE DROP TABLE " + table +
                          "_BKP\nCOMMIT\n"));

    EXPECT_EQ(s->Config("SETALTERSTRUCTONLINE=ON"), "OK");
    table = Table(2, "O_");
    Exists(table);
    // The copy holds the table's rows when the swap counts them.
    tStandinScript copied;
    copied.Contains("SELECT COUNT(*) FROM dbo.[" + table + "_NEW]").Columns({"N:I"}).Row({"2"});
    // Nothing is written to the table meanwhile: its log stays empty.
    copied
        .On("SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM dbo.[" + table +
            "_LOGOP] WITH (READCOMMITTEDLOCK)")
        .Columns({"MAXID:N", "MINID:N"})
        .Row({"NULL", "NULL"});
    ASSERT_EQ(server_->AddStandinRules(copied), "");
    mark = StandinLog().Mark();
    ASSERT_EQ(AlterFile(*s, table, Fields(code), Fields(Field("A1_COD", "C", 8, 0))), 0)
        << s->Error() << StandinLog().Text(mark);
    changes = Changes(mark);
    const std::string t = "dbo.[" + table + "]";
    for (const std::string &made :
         {"CREATE TABLE dbo.[" + table + "_LOGOP] ( RECNO INT , OP CHAR(1) , ID INT IDENTITY (1,1) )",
          "CREATE TRIGGER dbo.[" + table + "_ILOG] ON " + t + " AFTER INSERT AS BEGIN", "DROP TABLE " + t,
          "DROP TABLE dbo.[" + table + "_LOGOP]"})
        EXPECT_THAT(changes, ::testing::Contains(made)) << StandinLog().Text(mark);
    const std::string text = StandinLog().Text(mark);
    EXPECT_THAT(text, HasSubstr("SELECT left( [A1_COD] + space(8) , 8),[A1_NOME],"));
    EXPECT_LT(text.find("WITH (TABLOCKX, HOLDLOCK)"),
              text.find("sp_rename N'dbo." + table + "_NEW',N'" + table + "'"));
    EXPECT_THAT(text, HasSubstr("EXEC DROP TABLE dbo.[" + table + "_LOGOP]\nCATALOGUE DROP TABLE " + table +
                                "_LOGOP\nCOMMIT\n"));
}

// The switches whose capability MSSQL has answer ENABLED or DISABLED (or their own word), never NOT
// SUPPORTED, in the internal commands and in the configuration requests.
TEST_P(MsServer, CapabilitiesAreEnabledOrDisabled) {
    auto s = Client();
    const struct {
        uint8_t code;
        const char *argument;
        const char *answer;
    } internal[] = {
        {25, "CLOB", "CLOB ENABLED"},
        {25, "clob", "CLOB DISABLED"},
        {30, "AUTORECNO", "AUTORECNO ENABLED"},
        {30, "x", "AUTORECNO DISABLED"},
        {31, "NATIVEDATE", "NATIVEDATE ENABLED"},
        {31, "x", "NATIVEDATE DISABLED"},
        {40, "SET_USELOCKINDB_ON", "SET_USELOCKINDB_ON"},
        {40, "GET_USELOCKINDB", "ON"},
        {40, "SET_USELOCKINDB_OFF", "SET_USELOCKINDB_OFF"},
        {40, "SET_USEROWSTAMP_ON", "SET_USEROWSTAMP_ON"},
        {40, "GET_USEROWSTAMP", "ON"},
        {40, "SET_AUTOSTAMP_ON", "SET_AUTOSTAMP_ON"},
        {40, "GET_AUTOSTAMP", "ON"},
    };
    for (const auto &c : internal)
        EXPECT_EQ(s->Internal(c.code, c.argument), c.answer) << int(c.code) << " " << c.argument;
    for (const char *name : {"USEROWSTAMP", "AUTOSTAMP", "USEROWINSDT", "AUTOINSDT", "AUTORECNO"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(s->Config(std::string("SET") + name + "=ON"), "OK");
        EXPECT_EQ(s->Config(std::string("GET") + name), "ON");
        EXPECT_EQ(s->Config(std::string("SET") + name + "=OFF"), "OK");
        EXPECT_EQ(s->Config(std::string("GET") + name), "OFF");
    }
    EXPECT_EQ(s->Config("SETALTERSTRUCTONLINE=ON"), "OK");
    EXPECT_EQ(s->Config("GETALTERSTRUCTONLINE"), "ON");
}

// The session's SQL Server sessions as the server lists them: the main connection's SPID from the login,
// then the child's that a query runs on, after it.
TEST_P(MsServer, SessionListsItsConnectionsSpids) {
    auto s = Client();
    std::smatch found;
    const std::string before = s->Internal(23);
    ASSERT_TRUE(std::regex_search(before, found, std::regex("DBThread \\[\\(SPID ([0-9]+)\\)\\]"))) << before;
    const std::string main = found[1];
    const std::string table = Table(2, "Q_");
    tStandinScript rules;
    rules.Contains("select A1_COD from dbo." + table).Columns({"A1_COD:C:6"}).Row({"'C001'"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text("select A1_COD from dbo." + table), reply), 0)
        << s->Error();
    const std::string after = s->Internal(23);
    ASSERT_TRUE(std::regex_search(after, found, std::regex("DBThread \\[\\(SPID ([0-9]+),([0-9]+)\\)\\]")))
        << after;
    EXPECT_EQ(found[1], main);
    EXPECT_NE(found[2], main);
}

// Two queries open at once share the session's one child (MARS): read in turn, each keeps its own rows, both
// run on that child's connection, and the session lists the child's SPID once.
TEST_P(MsServer, TwoQueriesAtOnceShareOneChild) {
    auto s = Client();
    const std::string table = Table(2, "Q2_");
    const std::string one = "select A1_COD from dbo." + table + " where A1_COD <> 'C002'";
    const std::string two = "select A1_COD from dbo." + table + " where A1_COD = 'C002'";
    tStandinScript rules;
    rules.Contains(one).Columns({"A1_COD:C:6"}).Row({"'C001'"}).Row({"'C003'"});
    rules.Contains(two).Columns({"A1_COD:C:6"}).Row({"'C002'"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    const size_t mark = StandinLog().Mark();
    auto open = [&](const std::string &sql) {
        tFrame reply;
        EXPECT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(sql), reply), 0) << s->Error();
        s->ReadOpenReply(reply);
        return s->Area;
    };
    const int16_t first = open(one);
    const int16_t second = open(two);
    ASSERT_NE(first, second);
    tRecordBlock r;
    auto read = [&](int16_t area, bool skip) {
        s->Area = area;
        EXPECT_EQ(skip ? s->Skip(1, &r) : s->First(&r), 0) << s->Error();
        return s->Value(r, "A1_COD");
    };
    EXPECT_EQ(read(first, false), "C001");
    EXPECT_EQ(read(second, false), "C002");
    EXPECT_EQ(read(first, true), "C003");
    const std::vector<tStandinStatement> a = StandinLog().Find({one}, mark),
                                         b = StandinLog().Find({two}, mark);
    ASSERT_EQ(a.size(), 1u) << StandinLog().Text(mark);
    ASSERT_EQ(b.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(a.front().Conn, b.front().Conn);
    const std::string listed = s->Internal(23);
    EXPECT_TRUE(std::regex_search(listed, std::regex("DBThread \\[\\(SPID [0-9]+,[0-9]+\\)\\]"))) << listed;
}

// The child's link is lost (its SPID killed, a reset link): the query on it fails, the session goes on, and
// the next query runs on a new child and answers its rows. A query still open on the dead child closes.
TEST_P(MsServer, QueryAfterTheChildsLinkIsLostRunsOnANewChild) {
    auto s = Client();
    const std::string table = Table(2, "L_");
    const std::string sql = "select A1_COD from dbo." + table;
    tStandinScript rules;
    rules.Contains(sql + " where 1 = 1").Columns({"A1_COD:C:6"}).Row({"'C001'"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(sql + " where 1 = 1"), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    const int16_t open = s->Area;
    const std::vector<tStandinStatement> ran = StandinLog().Find({sql}, mark);
    ASSERT_EQ(ran.size(), 1u) << StandinLog().Text(mark);
    const int child = ran.front().Conn;

    tStandinScript lost;
    lost.Contains(sql).Conn(child).Diag("08S01", 10054,
                                        "TCP Provider: An existing connection was forcibly closed");
    lost.Contains(sql).Columns({"A1_COD:C:6"}).Row({"'C002'"});
    ASSERT_EQ(server_->AddStandinRules(lost), "");
    EXPECT_NE(s->Call(s->Request(OP_QUERY).Char(0).Text(sql), reply), 0);
    EXPECT_THAT(s->Error(), HasSubstr("forcibly closed"));
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(sql), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    tRecordBlock r;
    EXPECT_EQ(s->First(&r), 0) << s->Error();
    EXPECT_EQ(s->Value(r, "A1_COD"), "C002");
    const std::vector<tStandinStatement> last = StandinLog().Find({sql}, mark);
    ASSERT_FALSE(last.empty());
    EXPECT_NE(last.back().Conn, child);
    s->Area = open;
    EXPECT_EQ(s->Close(), 0) << s->Error();
}

// The monitor ends a session whose statement a cancel does not stop: the server ends the main connection's
// SPID and the child's with "kill <spid>" over a connection of its own, and then the session.
TEST_P(MsServer, MonitorKillEndsTheSessionsSpids) {
    auto s = Client();
    const std::string table = Table(2, "K_");
    tStandinScript rules;
    rules.Contains("select A1_COD from dbo." + table).Columns({"A1_COD:C:6"}).Row({"'C001'"});
    // A statement of its own: the table's rules already answer its updates.
    const std::string slow = "update dbo." + table + " with (tablock) set A1_VAL = 1";
    rules.Contains(slow).Delay(20000).RefuseCancel();
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text("select A1_COD from dbo." + table), reply), 0)
        << s->Error();
    const std::string listed = s->Internal(23);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(listed, found, std::regex("DBThread \\[\\(SPID ([0-9]+),([0-9]+)\\)\\]")))
        << listed;
    const std::string main = found[1], child = found[2];
    const int32_t thread = s->ThreadId();
    ASSERT_GT(thread, 0);

    const size_t mark = StandinLog().Mark();
    ASSERT_TRUE(s->Client.Send(s->Request(OP_SQLEXEC).Char(0).Text(slow)));
    // The statement is under way once the stand-in logs it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (StandinLog().Find({slow}, mark).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(StandinLog().Find({slow}, mark).empty()) << StandinLog().Text(mark);
    void *manager = ZQ_GetManager(static_cast<int16_t>(server_->Port()));
    ASSERT_EQ(ZQ_ConnectManager(manager, "127.0.0.1"), 0);
    EXPECT_EQ(ZQ_SetAuthenticationManager(manager, "Admin", kAdminPassword), 0);
    EXPECT_EQ(ZQ_KillUser(manager, std::to_string(thread).c_str()), 0);
    ZQ_DisconnectManager(manager);
    ZQ_ReleaseManager(manager);
    // The second cancel, of the session's end, stops the statement: the session closes long before the
    // statement's 20 seconds.
    tFrame last;
    s->Client.Receive(last, 15000);
    EXPECT_TRUE(s->Client.WaitClosed(15000));
    std::vector<std::string> kills;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        if (st.Sql.rfind("kill ", 0) == 0)
            kills.push_back(st.Sql);
    EXPECT_THAT(kills, ::testing::ElementsAre("kill " + main, "kill " + child)) << StandinLog().Text(mark);
    EXPECT_THAT(StandinLog().Text(mark), HasSubstr("CANCEL REFUSED"));
}

// Another session keeps the table open: the online ALTERFILE replays its log until AlterOnlineTimeout ends
// the wait with -19, never locks or swaps the table, and the other session goes on reading it.
TEST_P(MsServer, OnlineAlterWaitsForAnOpenElsewhereUntilItsTimeOut) {
    const std::string code = Field("A1_COD", "C", 6, 0);
    const std::string table = Table(2, "W_");
    Exists(table);
    auto holder = Client("E2EWAIT");
    ASSERT_EQ(holder->Open(table), 0) << holder->Error();
    auto s = Client("E2EWAIT");
    EXPECT_EQ(s->Config("SETALTERSTRUCTONLINE=ON"), "OK");
    const size_t mark = StandinLog().Mark();
    EXPECT_EQ(AlterFile(*s, table, Fields(code), Fields(Field("A1_COD", "C", 8, 0))), -19);
    const std::string text = StandinLog().Text(mark);
    EXPECT_THAT(text, HasSubstr("MAX(ID) AS MAXID , MIN(ID) AS MINID FROM dbo.[" + table + "_LOGOP]"));
    EXPECT_EQ(text.find("TABLOCKX"), std::string::npos) << text;
    EXPECT_EQ(text.find("sp_rename"), std::string::npos) << text;
    EXPECT_THAT(Changes(mark), ::testing::Not(::testing::Contains("DROP TABLE dbo.[" + table + "]")));
    EXPECT_EQ(holder->Walk(1).size(), 2u);
    // The table is free again for the next run.
    holder->Close();
}

// A stored procedure through the server: OP_SPEXIST finds it under the owner (the name upper-cased);
// OP_SPEXEC reads its parameters from the driver's description, calls it under the owner with one marker a
// parameter, binds the two arguments and answers the two output values the call wrote. A name that is no
// plain name sends nothing.
TEST_P(MsServer, StoredProcedureRunsWithItsArgumentsAndAnswersItsOutputs) {
    using S = tStandinScript;
    S rules;
    rules.Contains("WHERE id = object_id(?)  AND type = 'P'")
        .ParamIs(1, S::LoggedText("dbo.E2E_PROC"))
        .Columns({"NAME:C:128"})
        .Row({S::Value("E2E_PROC")});
    rules.On("SELECT name FROM sysobjects WHERE id = object_id(?) AND type = 'P'").Columns({"NAME:C:128"});
    // The description: the return value (not bound), @CODE and @QTY in, @NAME and @TOTAL out.
    rules.On("catalog SQLProcedureColumns")
        .Columns({"PROCEDURE_CAT:C:128", "PROCEDURE_SCHEM:C:128", "PROCEDURE_NAME:C:128", "COLUMN_NAME:C:128",
                  "COLUMN_TYPE:I", "DATA_TYPE:I", "TYPE_NAME:C:128", "COLUMN_SIZE:I", "BUFFER_LENGTH:I"});
    for (const auto &[name, type, data, length] :
         std::vector<std::tuple<const char *, int, int, int>>{{"@RETURN_VALUE", 5, 4, 4},
                                                              {"@CODE", 1, 12, 10},
                                                              {"@QTY", 1, 8, 8},
                                                              {"@NAME", 4, 12, 20},
                                                              {"@TOTAL", 4, 8, 8}})
        rules.Row({"NULL", S::Value("dbo"), S::Value("E2E_PROC"), S::Value(name), std::to_string(type),
                   std::to_string(data), S::Value("t"), "0", std::to_string(length)});
    rules.Contains("{ call dbo.E2E_PROC(?,?,?,?) }").Line("  out 3 'Ana Paula'").Line("  out 4 12.5");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Client();
    tFrame reply;
    EXPECT_EQ(s->Call(s->Request(OP_SPEXIST).Text("e2e_proc"), reply), 0) << s->Error();
    EXPECT_NE(s->Call(s->Request(OP_SPEXIST).Text("E2E_NONE"), reply), 0);

    size_t mark = StandinLog().Mark();
    ASSERT_EQ(
        s->Call(s->Request(OP_SPEXEC).Text("E2E_PROC").Short(2).Char('A').Text("C'01").Char('F').Double(2.5),
                reply),
        2)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText(), "Ana Paula");
    EXPECT_EQ(reply.GetChar(), 'N');
    EXPECT_EQ(reply.GetDouble(), 12.5);
    const std::string text = StandinLog().Text(mark);
    EXPECT_THAT(text, HasSubstr("CATALOG SQLProcedureColumns dbo.E2E\\_PROC")) << text;
    const std::vector<tStandinStatement> calls = StandinLog().Find({"{ call dbo.E2E_PROC(?,?,?,?) }"}, mark);
    ASSERT_EQ(calls.size(), 1u) << text;
    EXPECT_EQ(calls[0].Values().rfind("'C'01',2.5,", 0), 0u) << calls[0].Values();

    for (const char *bad : {"E2E;DROP", "E2E PROC", "E2E]X", "E2E'X"}) {
        SCOPED_TRACE(bad);
        mark = StandinLog().Mark();
        EXPECT_LT(s->Call(s->Request(OP_SPEXEC).Text(bad).Short(0), reply), 0);
        EXPECT_NE(s->Call(s->Request(OP_SPEXIST).Text(bad), reply), 0);
        EXPECT_TRUE(StandinLog().Find({"call"}, mark).empty()) << StandinLog().Text(mark);
        EXPECT_TRUE(StandinLog().Find({"sysobjects"}, mark).empty()) << StandinLog().Text(mark);
    }
}

// SETPARAM keeps a session's parameters under its own SQL Server session (@@SPID): two sessions at once each
// find no row of their own and insert theirs on their own connection, with the values bound; a second
// SETPARAM of the name updates the row; a session's end clears its rows on its connection alone, and the
// other session goes on. A read-only session is refused before anything is sent and clears nothing.
TEST_P(MsServer, SetParamKeepsEachSessionsRowsUnderItsSpid) {
    using S = tStandinScript;
    const std::string probe = "SELECT 1 FROM QOR_PARAM  WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID";
    const std::string insert =
        "INSERT INTO QOR_PARAM( PARAM_NAME, PARAM_VALUE, PARAM_SESSION )  VALUES( ? , ? , @@SPID )";
    const std::string update =
        "UPDATE QOR_PARAM  SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = @@SPID";
    S rules;
    // A connection's first probe finds no row; once it has inserted, its row is there.
    rules.On(probe).Times(1).Columns({"ONE:I"});
    rules.On(probe).ParamIs(1, S::LoggedText("E2E_P")).Columns({"ONE:I"}).Row({"1"});
    rules.On(insert).RowCount(1);
    rules.On(update).RowCount(1);
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    const size_t start = StandinLog().Mark();
    auto spid = [](tSessionClient &s) {
        std::smatch found;
        const std::string listed = s.Internal(23);
        return std::regex_search(listed, found, std::regex("DBThread \\[\\(SPID ([0-9]+)\\)\\]"))
                   ? std::stoi(found[1])
                   : -1;
    };
    auto a = Client(), b = Client(), ro = Client("E2ERO");
    const int connA = spid(*a), connB = spid(*b), connRo = spid(*ro);
    ASSERT_GT(connA, 0);
    ASSERT_GT(connB, 0);
    ASSERT_GT(connRo, 0);
    auto setParam = [](tSessionClient &s, const std::string &name, const std::string &value) {
        tFrame reply;
        return s.Call(s.Request(OP_SETPARAM).Text(name).Text(value), reply);
    };
    // The statements of one connection since the mark, each as its text and values.
    auto sent = [&](size_t mark, int conn) {
        std::vector<std::string> out;
        for (const tStandinStatement &st : StandinLog().Statements(mark, conn))
            out.push_back(st.Sql + " <- " + st.Values());
        return out;
    };

    size_t mark = StandinLog().Mark();
    int16_t statusA = -1, statusB = -1;
    std::thread one([&] { statusA = setParam(*a, "E2E_P", "a'1"); });
    std::thread two([&] { statusB = setParam(*b, "E2E_P", ""); });
    one.join();
    two.join();
    EXPECT_EQ(statusA, 0) << a->Error() << StandinLog().Text(mark);
    EXPECT_EQ(statusB, 0) << b->Error() << StandinLog().Text(mark);
    EXPECT_EQ(sent(mark, connA),
              (std::vector<std::string>{probe + " <- 'E2E_P'", insert + " <- 'E2E_P','a'1'"}));
    // An empty value is stored as one blank.
    EXPECT_EQ(sent(mark, connB),
              (std::vector<std::string>{probe + " <- 'E2E_P'", insert + " <- 'E2E_P',' '"}));

    mark = StandinLog().Mark();
    EXPECT_EQ(setParam(*a, "E2E_P", "a2"), 0) << a->Error();
    EXPECT_EQ(sent(mark, connA),
              (std::vector<std::string>{probe + " <- 'E2E_P'", update + " <- 'a2','E2E_P'"}));

    mark = StandinLog().Mark();
    EXPECT_EQ(setParam(*ro, "E2E_P", "r"), -19);
    EXPECT_NE(ro->Error().find("SetParam not supported on READONLY Connection."), std::string::npos)
        << ro->Error();
    EXPECT_EQ(sent(mark, connRo), std::vector<std::string>{}) << StandinLog().Text(mark);

    // A's end clears A's rows, on A's connection; the read-only session's end clears none.
    const std::string clear = "DELETE FROM QOR_PARAM WHERE PARAM_SESSION = @@SPID";
    mark = StandinLog().Mark();
    ASSERT_TRUE(a->Client.Disconnect());
    ASSERT_TRUE(ro->Client.Disconnect());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto ended = [&](int conn) {
        for (const std::string &line : StandinLog().Lines(mark, conn))
            if (line == "DISCONNECT")
                return true;
        return false;
    };
    while (!(ended(connA) && ended(connRo)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ended(connA) && ended(connRo)) << StandinLog().Text(mark);
    EXPECT_EQ(sent(mark, connA), (std::vector<std::string>{clear + " <- "})) << StandinLog().Text(mark);
    EXPECT_EQ(sent(mark, connRo), std::vector<std::string>{}) << StandinLog().Text(mark);
    EXPECT_TRUE(StandinLog().Find({"QOR_PARAM"}, mark, connB).empty()) << StandinLog().Text(mark);

    mark = StandinLog().Mark();
    EXPECT_EQ(setParam(*b, "E2E_P", "b2"), 0) << b->Error();
    EXPECT_EQ(sent(mark, connB),
              (std::vector<std::string>{probe + " <- 'E2E_P'", update + " <- 'b2','E2E_P'"}));
    EXPECT_EQ(StandinUnanswered(start), "") << StandinLog().Text(start);
}

// A seek of a whole key on the index whose statement answers with no result set at all (the stand-in has no
// rule for the key) found nothing: -25 at the end, not an error, and the next seek of the same prepared
// statement reads its own row, not the one of an earlier seek.
TEST_P(MsServer, ASeekWithoutAResultSetFindsNoRecord) {
    const std::string table = Table(10);
    // Keys of the code's whole width are sought with "=".
    StandinSeekKeys(table, 0, {"C005  ", "C007  "});
    auto s = Client();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    ASSERT_EQ(s->SetOrder(1), 0);
    const tStandinTable &t = StandinTable(table);
    auto recnoOf = [&](const std::string &key) {
        for (int recno : t.Order(0))
            if (t.ValueOf(recno, *t.FindField("A1_COD")) == key)
                return static_cast<double>(recno);
        return -1.0;
    };
    // The seek of a key no row holds: a statement that answers no result set at all.
    tStandinScript none;
    none.On("SELECT TOP 40 R_E_C_N_O_, D_E_L_E_T_, A1_COD, A1_NOME, A1_VAL FROM dbo." + table +
            " WHERE A1_COD {*} ? ORDER BY A1_COD,R_E_C_N_O_")
        .ParamIs(1, tStandinScript::LoggedText("C099  "));
    ASSERT_EQ(server_->AddStandinRules(none), "");
    tRecordBlock record;
    tStatusBlock status;
    ASSERT_EQ(s->SeekText("C005  ", false, &record, &status), 0) << s->Error();
    EXPECT_EQ(record.Recno, recnoOf("C005  "));
    const size_t mark = StandinLog().Mark();
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft ? "soft" : "exact");
        EXPECT_EQ(s->SeekText("C099  ", soft, &record, &status), -25) << s->Error();
        EXPECT_TRUE(status.Eof);
        EXPECT_FALSE(status.Found);
    }
    EXPECT_FALSE(StandinLog().Find({"FROM dbo." + table + " WHERE  A1_COD  = "}, mark).empty())
        << StandinLog().Text(mark);
    ASSERT_EQ(s->SeekText("C007  ", false, &record, &status), 0) << s->Error();
    EXPECT_EQ(record.Recno, recnoOf("C007  "));
    EXPECT_EQ(s->Value(record, "A1_COD"), "C007");
    EXPECT_TRUE(status.Found);

    // A statement that cannot say whether it answered a result set (the link lost once it ran) is a failure,
    // never a record not found: the lost link answers as one (-35).
    tStandinScript lost;
    lost.Contains("FROM dbo." + table + " WHERE  A1_COD  = ").Line("  numresultcols error");
    ASSERT_EQ(server_->AddStandinRules(lost), "");
    EXPECT_EQ(s->SeekText("C011  ", false, &record, &status), -35) << s->Error();
}

} // namespace
} // namespace vandrel::test
