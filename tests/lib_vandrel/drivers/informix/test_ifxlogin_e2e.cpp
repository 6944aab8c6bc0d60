// labels: e2e
// The INFORMIX kind through the real server binary and client library over the stand-in ODBC driver: the
// login with its session statements and check-up, the internal switches the kind does not support, and a
// table of the fixture writer walked both ways in both orders, and inserts into a table with a SERIAL record
// number, which take the number the DBMS issued; a 1 MiB memo both ways, SQL, a prepared query bound twice,
// a procedure call, GETOBJECT and SETPARAM with their values bound, and a view refused. (Locks and seeks of
// two sessions: the LocksAndSeeks suite.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "lib_common/commbuffer.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

class IfxLogin : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
};

INSTANTIATE_TEST_SUITE_P(Dbms, IfxLogin, ::testing::Values(tDbms::StandIn("INFORMIX")), DbmsParamName);

TEST_P(IfxLogin, LoginRunsTheSessionStatementsAndTheCheckUp) {
    const size_t mark = StandinLog().Mark();
    auto s = Session();
    std::vector<std::string> sent;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        sent.push_back(st.Sql);
    auto has = [&](const std::string &sql) {
        for (const std::string &line : sent)
            if (line == sql)
                return true;
        return false;
    };
    for (const char *sql : {"SET ISOLATION TO DIRTY READ", "SET LOCK MODE TO WAIT",
                            "select dbinfo('sessionid') as param_session from systables where tabid = 1",
                            "SELECT FIRST 1 DBINFO('dbhostname') FROM systables"})
        EXPECT_TRUE(has(sql)) << sql << "\n" << StandinLog().Text(mark);
    // The procedure is in place: the check-up asks and makes nothing.
    EXPECT_EQ(StandinLog().Find({"Create procedure"}, mark).size(), 0u);

    for (const auto &[argument, reply] :
         std::vector<std::pair<std::string, std::string>>{{"SET_USELOCKINDB_ON", "USELOCKINDB NOT SUPPORTED"},
                                                          {"SET_USEROWSTAMP_ON", "ROWSTAMP NOT SUPPORTED"},
                                                          {"SET_AUTOSTAMP_ON", "AUTOSTAMP NOT SUPPORTED"}})
        EXPECT_EQ(s->CodeAndArgument(OP_INTERNALF, 40, &argument), reply);
}

TEST_P(IfxLogin, ATableIsWalkedBothWaysInBothOrders) {
    const std::string table = Table(45);
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    auto join = [](const std::vector<long> &values) {
        std::string out;
        for (long v : values)
            out += (out.empty() ? "" : ",") + std::to_string(v);
        return out;
    };
    for (int16_t order : {0, 1}) {
        ASSERT_EQ(s->SetOrder(order), 0);
        std::vector<int> up = StandinTable(table).Order(order - 1);
        EXPECT_EQ(join(s->Walk(1)), join(std::vector<long>(up.begin(), up.end()))) << "order " << order;
        EXPECT_EQ(join(s->Walk(-1)), join(std::vector<long>(up.rbegin(), up.rend()))) << "order " << order;
    }
    // The pages went out in Informix's form: the owner before the table, no LIMIT.
    EXPECT_FALSE(
        StandinLog().Find({"FROM standin." + table + " WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_"}).empty());
    EXPECT_TRUE(StandinLog().Find({"LIMIT"}).empty());
    EXPECT_EQ(s->Close(), 0);
}

// A table whose record number is SERIAL: the insert lists no record number, the number is the one the
// DBMS issued (statement attribute 1049), and no query asks for it.
TEST_P(IfxLogin, InsertsTakeTheNumberTheDbmsIssued) {
    const std::string table = "T_IFXSERIAL";
    tStandinTable definition = tTableServer::E2ETable(table, 3);
    tStandinTable::tShape serial;
    serial.Numbering = tStandinTable::tShape::Identity;
    definition.Shape(serial);
    tStandinScript catalogue;
    InformixStandinCatalog(definition, catalogue);
    const std::string text = catalogue.Text();
    tStandinScript rules;
    rules.Contains("INSERT INTO standin." + table).StmtAttr(1049, 41, true);
    rules.Line(text.substr(0, text.size() - 1));
    ASSERT_EQ(server_->AddStandinRules(rules), "");

    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    for (double expected : {41.0, 42.0}) {
        double recno = -1;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}, {"A1_NOME", "it's"}}), &recno), 0) << s->Error();
        EXPECT_EQ(recno, expected);
    }
    const std::vector<tStandinStatement> inserts = StandinLog().Find({"INSERT INTO standin." + table}, mark);
    ASSERT_EQ(inserts.size(), 2u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Sql.find("R_E_C_N_O_"), std::string::npos) << inserts[0].Sql;
    EXPECT_TRUE(StandinLog().Find({"MAX(R_E_C_N_O_)"}, mark).empty()) << StandinLog().Text(mark);
    EXPECT_EQ(s->Close(), 0);
}

// A page the DBMS cannot send because the connection broke is no missing record: the answer is -35, not -25,
// whether the driver says so with SQLSTATE 08S01 or with Informix's -25582 under HY000.
TEST_P(IfxLogin, ALostConnectionIsNoMissingRecord) {
    for (const auto &[table, state, native] : std::vector<std::tuple<std::string, std::string, int>>{
             {"T_IFXLOST", "08S01", -11020}, {"T_IFXLOSTNET", "HY000", -25582}}) {
        SCOPED_TRACE(state);
        tStandinScript catalogue;
        InformixStandinCatalog(tTableServer::E2ETable(table, 3), catalogue);
        tStandinScript rules;
        rules.Contains("FROM standin." + table + " WHERE R_E_C_N_O_  > 0")
            .Diag(state, native, "Connection broken.");
        rules.Line(catalogue.Text().substr(0, catalogue.Text().size() - 1));
        ASSERT_EQ(server_->AddStandinRules(rules), "");
        auto s = Session();
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        EXPECT_EQ(s->First(), -35) << s->Error();
    }
}

// CREATEFILE makes the table in Informix's form; one whose name is no plain name sends nothing. ALTERFILE
// adds a column in place.
TEST_P(IfxLogin, CreateFileAndAlterFile) {
    auto s = Session();
    auto create = [&](const std::string &name) {
        tFrame reply;
        return s->Call(
            s->Request(OP_CREATEFILE).Text(name).Short(1).Text("A1_COD").Char('C').Short(6).Short(0).Short(0),
            reply);
    };
    // The stand-in keeps no catalogue here: the new table's DDL is taken as it is written, and checked below.
    tStandinScript rules;
    rules.On("CREATE TABLE standin.W_IFXNEW({*}) LOCK MODE ROW");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(create("W_IFXNEW"), 0) << s->Error();
    EXPECT_EQ(
        StandinLog()
            .Find({"CREATE TABLE standin.W_IFXNEW(A1_COD VARCHAR(6) DEFAULT '      ' NOT NULL, D_E_L_E_T_ "
                   "VARCHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ BIGINT DEFAULT 0 NOT NULL PRIMARY KEY "
                   "CONSTRAINT W_IFXNEW_PK, R_E_C_D_E_L_ BIGINT DEFAULT 0 NOT NULL) LOCK MODE ROW"},
                  mark)
            .size(),
        1u)
        << StandinLog().Text(mark);
    for (const std::string &bad :
         std::vector<std::string>{"W;X", "W'X", "W]X", "W X", std::string(129, 'W')}) {
        mark = StandinLog().Mark();
        EXPECT_NE(create(bad), 0) << bad;
        EXPECT_TRUE(StandinLog().Find({"CREATE"}, mark).empty()) << StandinLog().Text(mark);
    }

    const std::string table = Table(3);
    tStandinScript alter;
    alter.On("SELECT COUNT(*) AS TOTAL FROM standin." + table).Columns({"TOTAL:I"}).Row({"3"});
    alter.On("ALTER TABLE standin." + table + " ADD ( A1_NEW VARCHAR(3) DEFAULT '   ' NOT NULL)");
    ASSERT_EQ(server_->AddStandinRules(alter), "");
    // A1_COD C6, A1_NOME C20, A1_VAL N15.2, A1_OBS M, then a new A1_NEW C3.
    const std::string base = std::string("A1_COD\x02"
                                         "C\x02"
                                         "6\x02"
                                         "0\x01"
                                         "A1_NOME\x02"
                                         "C\x02"
                                         "20\x02"
                                         "0\x01") +
                             "A1_VAL\x02"
                             "N\x02"
                             "15\x02"
                             "2\x01"
                             "A1_OBS\x02"
                             "M\x02"
                             "11\x02"
                             "0";
    mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_ALTERFILE)
                          .Text(table)
                          .Text(base)
                          .Text(base + "\x01"
                                       "A1_NEW\x02"
                                       "C\x02"
                                       "3\x02"
                                       "0"),
                      reply),
              0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(
        StandinLog()
            .Find({"ALTER TABLE standin." + table + " ADD ( A1_NEW VARCHAR(3) DEFAULT '   ' NOT NULL)"}, mark)
            .size(),
        1u)
        << StandinLog().Text(mark);
}

// A memo of 1 MiB of every byte value but 0 goes out whole as the update's one bound value, in the
// transaction that rolls it back; one of 1 MiB with NULs in it comes back whole from its read.
TEST_P(IfxLogin, AMemoOfOneMiBGoesOutAndComesBackByteForByte) {
    const std::string table = "T_IFXMEMO";
    std::string memo(1 << 20, 'm');
    for (size_t i = 0; i < memo.size(); i += 4099)
        memo[i] = static_cast<char>(1 + i % 255);
    std::string back(1 << 20, 'b');
    for (size_t i = 0; i < back.size(); i += 257)
        back[i] = static_cast<char>(i % 256);
    tStandinTable definition = tTableServer::E2ETable(table, 0);
    for (int r = 1; r <= 3; ++r)
        definition.Record({{"A1_COD", "C00" + std::to_string(r)}, {"A1_OBS", r == 2 ? back : std::string()}});
    ASSERT_EQ(server_->AddStandinRules(StandinTableRules("INFORMIX", definition)), "");
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    int16_t ordinal = 0;
    for (size_t i = 0; i < s->Fields.size(); ++i)
        if (s->Fields[i].Name == "A1_OBS")
            ordinal = static_cast<int16_t>(i + 1);
    ASSERT_GT(ordinal, 0);
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(s->Lock(1), 0) << s->Error();
    ASSERT_EQ(s->BlobWrite(ordinal, memo), 0) << s->Error();
    ASSERT_EQ(s->Update(1, s->Image({{"A1_COD", "M01"}})), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_ROLLBACK), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
    const std::vector<tStandinStatement> writes = StandinLog().Find({"SET A1_OBS = ?"}, mark);
    ASSERT_EQ(writes.size(), 1u) << StandinLog().Text(mark).substr(0, 2000);
    const std::vector<std::string> lines = StandinLog().Lines(mark, writes.front().Conn);
    const std::string bound = tStandinScript::Bytes(memo);
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.rfind("PARAM ", 0) == 0 && line.find(bound) != std::string::npos;
    });
    ASSERT_NE(at, lines.end()) << StandinLog().Text(mark).substr(0, 2000);
    EXPECT_EQ(at->substr(at->size() - bound.size()), bound);
    EXPECT_NE(std::find_if(at, lines.end(),
                           [](const std::string &l) { return l.find("ROLLBACK") != std::string::npos; }),
              lines.end());

    std::string read;
    ASSERT_TRUE(s->BlobRead(ordinal, 2, read)) << s->Error();
    // Every byte, then the NUL that ends a text memo for the client (as on every kind but MySQL's blobs).
    EXPECT_EQ(read.size(), back.size() + 1);
    EXPECT_TRUE(read == back + std::string(1, '\0'));
    EXPECT_EQ(s->Close(), 0);
}

// SQL through OP_SQLEXEC reaches the DBMS as it came and answers the row count; a prepared query runs with
// its value bound (never written into the text) each time it is bound again, and is freed.
TEST_P(IfxLogin, SqlAndAPreparedQueryBoundTwice) {
    const std::string table = Table(2);
    // A table of no rule of the fixture writer: the rule below answers the update.
    const std::string update = "update standin.T_IFXSQL set A1_VAL = 1 where A1_COD = 'x''y'";
    const std::string sql = "SELECT A1_COD FROM standin." + table + " WHERE A1_COD = ?";
    tStandinScript rules;
    rules.Contains(update).RowCount(2);
    rules.Contains(sql).Columns({"A1_COD:C:6"}).Row({tStandinScript::Value("C'02")});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_SQLEXEC).Char(0).Text(update), reply), 0) << s->Error();
    EXPECT_EQ(reply.GetInt(), 2) << StandinLog().Text(mark);
    EXPECT_EQ(StandinLog().Find({update}, mark).size(), 1u) << StandinLog().Text(mark);

    mark = StandinLog().Mark();
    ASSERT_EQ(s->Call(s->Request(OP_SQLPREPARE).Text(sql), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    const int16_t area = reply.GetShort();
    ASSERT_GT(area, 0);
    for (const std::string value : {"C'02", "x'--;"}) {
        SCOPED_TRACE(value);
        const size_t run = StandinLog().Mark();
        ASSERT_EQ(s->Call(s->Request(OP_SQLBIND).Short(area).Short(1).Char('A').Text(value), reply), 0)
            << s->Error() << StandinLog().Text(run);
        s->Area = area;
        tRecordBlock record;
        ASSERT_EQ(s->First(&record), 0) << s->Error() << StandinLog().Text(run);
        const auto runs = StandinLog().Find({sql}, run);
        ASSERT_FALSE(runs.empty()) << StandinLog().Text(run);
        EXPECT_EQ(runs.back().Sql, sql);
        EXPECT_EQ(runs.back().Values(), "'" + value + "'");
        ASSERT_EQ(s->Call(s->Request(OP_JUSTCLOSE).Short(area), reply), 0) << s->Error();
    }
    EXPECT_EQ(s->Call(s->Request(OP_SQLFREE).Short(area), reply), 0) << s->Error();
    EXPECT_EQ(s->Call(s->Request(OP_SQLBIND).Short(area).Short(0), reply), -10);
    // The table's definition read again: the catalogue once more.
    mark = StandinLog().Mark();
    EXPECT_EQ(s->Call(s->Request(OP_REFRESHFILE).Text(table), reply), 0) << s->Error();
    EXPECT_FALSE(StandinLog().Find({"from systables a, syscolumns b"}, mark).empty())
        << StandinLog().Text(mark);
}

// An input-output text parameter whose output is far longer than the client's input: the server binds it to
// a buffer of the declared length and answers the output whole, after the result row.
TEST_P(IfxLogin, AnInputOutputTextComesBackWholeThroughTheServer) {
    using S = tStandinScript;
    const std::string longOut(250, 'Y');
    S rules;
    rules.Contains("from sysproccolumns where procid").ParamIs(1, S::LoggedText("vt_inout"));
    rules.Columns({"PARAMNAME:C:128", "PARAMATTR:I", "PARAMTYPE:I", "PARAMLEN:I"});
    rules.Row({S::Value("io"), "2", "13", "255"});
    rules.Contains("{ call vt_inout(?)}")
        .Columns({"OUT1:C:5"})
        .Row({S::Value("ok")})
        .Line("  out 1 '" + longOut + "'");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_SPEXEC).Text("vt_inout").Short(1).Char('A').Text("ab"), reply), 2)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText().substr(0, 2), "ok");
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText(), longOut);
    const auto calls = StandinLog().Find({"{ call vt_inout(?)}"}, mark);
    ASSERT_EQ(calls.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(calls[0].Values(), "'ab'");
    // The session goes on.
    EXPECT_EQ(s->Call(s->Request(OP_SPEXEC).Text("vt_inout").Short(1).Char('A').Text("cd"), reply), 2)
        << s->Error();
}

// A procedure described from sysproccolumns (its name bound) and called with its one input marker; its
// result row is the answer. SETPARAM and GETOBJECT bind their values; a view is refused with its text and
// nothing made.
TEST_P(IfxLogin, ProcedureSetParamGetObjectAndTheRefusedView) {
    const std::string table = Table(1);
    using S = tStandinScript;
    S rules;
    rules.Contains("from sysproccolumns where procid").ParamIs(1, S::LoggedText("vt_proc"));
    rules.Columns({"PARAMNAME:C:128", "PARAMATTR:I", "PARAMTYPE:I", "PARAMLEN:I"});
    rules.Row({S::Value("a"), "1", "0", "10"}).Row({S::Value("r"), "4", "2", "4"});
    rules.Contains("{ call vt_proc(?)}").Columns({"OUT1:C:5", "OUT2:N:15:2"}).Row({S::Value("ok"), "2.5"});
    rules.Contains("where object_name = lower(?)")
        .ParamIs(1, S::LoggedText(table))
        .Columns({"OBJECT_TYPE:C:20"})
        .Row({S::Value("TABLE")});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_SPEXEC).Text("vt_proc").Short(1).Char('A').Text("it's"), reply), 2)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText().substr(0, 2), "ok");
    EXPECT_EQ(reply.GetChar(), 'N');
    EXPECT_EQ(reply.GetDouble(), 2.5);
    const auto calls = StandinLog().Find({"{ call vt_proc(?)}"}, mark);
    ASSERT_EQ(calls.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(calls[0].Values().substr(0, 5), "'it's") << calls[0].Values();
    mark = StandinLog().Mark();
    EXPECT_LT(s->Call(s->Request(OP_SPEXEC).Text("vt_x;drop").Short(0), reply), 0);
    EXPECT_TRUE(StandinLog().Find({"call"}, mark).empty()) << StandinLog().Text(mark);

    mark = StandinLog().Mark();
    for (const auto &[name, value] :
         std::vector<std::pair<std::string, std::string>>{{"E2E'P", "V1"}, {"E2E_EMPTY", ""}})
        EXPECT_EQ(s->Call(s->Request(OP_SETPARAM).Text(name).Text(value), reply), 0) << s->Error();
    const auto inserts =
        StandinLog().Find({"INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION)"}, mark);
    ASSERT_EQ(inserts.size(), 2u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Values(), "'E2E'P','V1'");
    // The server stores an empty value as one blank; the driver sends it as text, never NULL.
    EXPECT_EQ(inserts[1].Values(), "'E2E_EMPTY',' '");

    mark = StandinLog().Mark();
    ASSERT_TRUE(s->Client.Call(s->Request(OP_GETOBJECT).Text(table), reply));
    EXPECT_EQ(reply.GetChar(), 1);
    EXPECT_EQ(reply.GetText(), "TABLE");
    const auto objects = StandinLog().Find({"object_name = lower(?)"}, mark);
    ASSERT_EQ(objects.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(objects[0].Values(), "'" + table + "'");

    mark = StandinLog().Mark();
    ASSERT_EQ(s->Call(s->Request(OP_VIEWONE).Text("V_IFX").Text(table), reply), -19);
    EXPECT_NE(s->Error().find("CreateView not supported on INFORMIX."), std::string::npos) << s->Error();
    EXPECT_TRUE(StandinLog().Find({"CREATE VIEW"}, mark).empty()) << StandinLog().Text(mark);
    EXPECT_TRUE(StandinLog().Find({"INSERT INTO QOR_VIEW"}, mark).empty()) << StandinLog().Text(mark);
}

} // namespace
} // namespace vandrel::test
