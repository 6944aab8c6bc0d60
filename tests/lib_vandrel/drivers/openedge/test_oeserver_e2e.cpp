// labels: e2e
// The OPENEDGE kind through the real server binary and client library on its stand-in: a filter in the
// pages, SQL with a hostile value, a prepared query bound, refreshed and freed, SETPARAM, CREATEFILE,
// ALTERFILE in place and rebuilt through T_BKP with its memo, and a view refused.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "lib_common/commbuffer.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

class OeServer : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    void Configure(tTableServer &server) override {
        tStandinScript rules;
        // The catalogue follows the DDL from the first login on, so a test's CREATEFILE is followed before
        // any table of the test's is written.
        rules.Line("catalogue OPENEDGE");
        // SETPARAM looks for the session's row, finds none and writes it.
        rules.On("SELECT PARAM_NAME FROM STANDIN.QOR_PARAM WHERE PARAM_NAME = {v} AND PARAM_SESSION = {v}")
            .Columns({"PARAM_NAME:C:50"});
        rules.On("INSERT INTO STANDIN.QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES({list})");
        // CREATEFILE and ALTERFILE write the field kinds of the table again.
        rules.On("DELETE FROM STANDIN.QOR_FIELD WHERE FIELD_TABLE ={v}");
        rules.On("INSERT INTO STANDIN.QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
                 "VALUES({list})");
        // No view is made on a table.
        rules.On("SELECT VIEW_NAME from STANDIN.QOR_VIEW where TABLE_NAME = ? GROUP BY VIEW_NAME ORDER BY "
                 "VIEW_NAME")
            .Columns({"VIEW_NAME:C:32"});
        server.AddStartRules(rules);
    }

    static std::string Field(const std::string &name, const std::string &type, int length, int decimals) {
        return name + "\x02" + type + "\x02" + std::to_string(length) + "\x02" + std::to_string(decimals);
    }
    // The statements since the mark that change something (no catalogue or QOR_ reads).
    std::vector<std::string> Changes(size_t mark) {
        std::vector<std::string> out;
        for (const tStandinStatement &st : StandinLog().Statements(mark))
            if (st.Sql.rfind("SELECT", 0) != 0 && st.Sql.rfind("select", 0) != 0 &&
                st.Sql.find("QOR_") == std::string::npos)
                out.push_back(st.Sql);
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, OeServer, ::testing::Values(tDbms::StandIn("OPENEDGE")), DbmsParamName);

// A filter goes into the pages as an OpenEdge condition, its quote doubled; OP_SQLEXEC runs its text as
// it came; SETPARAM writes the session's QOR_PARAM row with its quotes doubled; a prepared query runs with
// each bound value (never written into its text), is run again on a new value and freed.
TEST_P(OeServer, FilterSqlSetParamAndAPreparedQuery) {
    const std::string table = Table(5);
    tStandinScript rules;
    rules
        .Contains("FROM STANDIN." + table +
                  " WHERE R_E_C_N_O_  > 0 AND (A1_COD = 'C''02') ORDER BY R_E_C_N_O_")
        .Columns({"R_E_C_N_O_:I"})
        .Row({"4"});
    const std::string query = "SELECT A1_COD FROM STANDIN." + table + " WHERE A1_COD = ?";
    rules.Contains(query).Columns({"A1_COD:C:6"}).Row({tStandinScript::Value("C'02  ")});
    rules.Contains("UPDATE STANDIN." + table + " SET A1_NOME = 'x''y'").RowCount(1);
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    size_t mark = StandinLog().Mark();
    bool translated = false;
    s->Filter("'A1_COD *EQ \"C'02\"'", &translated);
    EXPECT_TRUE(translated);
    EXPECT_EQ(s->Walk(1), std::vector<long>{4}) << StandinLog().Text(mark);
    EXPECT_EQ(StandinLog()
                  .Find({"SELECT  TOP 250 R_E_C_N_O_ FROM STANDIN." + table +
                         " WHERE R_E_C_N_O_  > 0 AND (A1_COD = 'C''02') ORDER BY R_E_C_N_O_ WITH (NOLOCK)"},
                        mark)
                  .size(),
              1u)
        << StandinLog().Text(mark);

    tFrame reply;
    mark = StandinLog().Mark();
    const std::string update = "UPDATE STANDIN." + table + " SET A1_NOME = 'x''y' WHERE R_E_C_N_O_ = 1";
    EXPECT_EQ(s->Call(s->Request(OP_SQLEXEC).Char(0).Text(update), reply), 0) << s->Error();
    EXPECT_EQ(StandinLog().Find({update}, mark).size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(s->Call(s->Request(OP_SETPARAM).Text("E2E'P").Text("V'1"), reply), 0) << s->Error();
    const auto inserts = StandinLog().Find({"INSERT INTO STANDIN.QOR_PARAM("}, mark);
    ASSERT_EQ(inserts.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Sql.substr(0, inserts[0].Sql.rfind(',')),
              "INSERT INTO STANDIN.QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES('E2E''P','V''1'");

    ASSERT_EQ(s->Call(s->Request(OP_SQLPREPARE).Text(query), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    const int16_t area = reply.GetShort();
    ASSERT_GT(area, 0);
    for (const std::string value : {"C'02", "x'--"}) {
        SCOPED_TRACE(value);
        const size_t run = StandinLog().Mark();
        ASSERT_EQ(s->Call(s->Request(OP_SQLBIND).Short(area).Short(1).Char('A').Text(value), reply), 0)
            << s->Error() << StandinLog().Text(run);
        s->Area = area;
        EXPECT_EQ(s->First(), 0) << s->Error() << StandinLog().Text(run);
        const auto runs = StandinLog().Find({query}, run);
        ASSERT_FALSE(runs.empty()) << StandinLog().Text(run);
        EXPECT_EQ(runs.back().Sql, query);
        EXPECT_NE(runs.back().Values().find(value), std::string::npos) << runs.back().Values();
        ASSERT_EQ(s->Call(s->Request(OP_JUSTCLOSE).Short(area), reply), 0) << s->Error();
    }
    EXPECT_EQ(s->Call(s->Request(OP_SQLFREE).Short(area), reply), 0) << s->Error();
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        EXPECT_EQ(st.Sql.find("x'--"), std::string::npos) << st.Sql;
}

// CREATEFILE makes the table under the owner with its key constraint; ALTERFILE that only adds a field
// changes the table in place; a view is refused with the driver's text.
TEST_P(OeServer, CreateFileAlterFileInPlaceAndAViewRefused) {
    auto s = Session();
    ASSERT_TRUE(s);
    size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->CreateCodeTable("C_NEW"), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(
        Changes(mark),
        (std::vector<std::string>{
            "CREATE TABLE STANDIN.C_NEW(A1_COD VARCHAR(6) NOT NULL  DEFAULT '      ',D_E_L_E_T_ VARCHAR(1) "
            "NOT NULL  DEFAULT ' ',R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0,R_E_C_D_E_L_ BIGINT NOT NULL  "
            "DEFAULT 0, CONSTRAINT C_NEW_PK PRIMARY KEY (R_E_C_N_O_) )"}))
        << StandinLog().Text(mark);

    const std::string table = Table(2);
    const std::string old = Field("A1_COD", "C", 6, 0) + "\x01" + Field("A1_NOME", "C", 20, 0) + "\x01" +
                            Field("A1_VAL", "N", 15, 2) + "\x01" + Field("A1_OBS", "M", 11, 0);
    mark = StandinLog().Mark();
    ASSERT_EQ(
        s->Call(
            s->Request(OP_ALTERFILE).Text(table).Text(old).Text(old + "\x01" + Field("A1_NEW", "C", 5, 0)),
            reply),
        0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(Changes(mark), (std::vector<std::string>{"ALTER TABLE STANDIN." + table +
                                                       " ADD (A1_NEW VARCHAR(5) NOT NULL  DEFAULT '     ')"}))
        << StandinLog().Text(mark);

    mark = StandinLog().Mark();
    EXPECT_EQ(s->Call(s->Request(OP_VIEWONE).Text("V_ONE").Text(table), reply), -19);
    EXPECT_NE(s->Error().find("CreateView not supported on OPENEDGE."), std::string::npos) << s->Error();
    for (const std::string &sql : Changes(mark))
        EXPECT_EQ(sql.find("V_ONE"), std::string::npos) << StandinLog().Text(mark);
}

// ALTERFILE that turns a number into a character field rebuilds the table through T_BKP: both copies
// carry the rows with their control columns (the memo column apart), each memo is copied on its own with
// its bytes bound, T_BKP goes only after the copy back, and the index comes back by its name.
TEST_P(OeServer, AlterFileRebuildsThroughTheBackupWithItsMemo) {
    // The longest name a table numbered by a sequence may have with the owner STANDIN: the backup, which
    // has no sequence, is four characters longer.
    const std::string table = "R_REBUILDS_A_MEMO_20";
    const std::string bkp = table + "_BKP";
    const std::string memo = "memo's; -- end";
    tStandinScript rules;
    for (const std::string &from : {table, bkp}) {
        rules.Contains("SELECT R_E_C_N_O_ FROM STANDIN." + from + " WHERE A1_OBS IS NOT NULL")
            .Columns({"R_E_C_N_O_:I"})
            .Row({"2"});
        rules.Contains("SELECT A1_OBS FROM STANDIN." + from + " WHERE R_E_C_N_O_ = 2")
            .Columns({"A1_OBS:M:0"})
            .Row({tStandinScript::Value(memo)});
    }
    // The rebuild counts the rows before the copy, and finds no value the new text would not hold.
    rules.On("SELECT COUNT(*) AS TOTAL FROM STANDIN." + table).Columns({"TOTAL:I"}).Row({"2"});
    rules.On("SELECT COUNT(*) AS TOTAL FROM STANDIN." + table + " WHERE {*}").Columns({"TOTAL:I"}).Row({"0"});
    // The copies each way, the backup holding both rows; each memo is copied to its row.
    for (const auto &[to, from] : {std::pair{bkp, table}, std::pair{table, bkp}}) {
        rules.On("INSERT INTO STANDIN." + to + "({*}) SELECT {*} FROM STANDIN." + from + " {*}");
        rules.On("UPDATE STANDIN." + to + " SET A1_OBS = ? WHERE R_E_C_N_O_ = 2").RowCount(1);
    }
    rules.On("SELECT COUNT(*) AS TOTAL FROM STANDIN." + bkp).Columns({"TOTAL:I"}).Row({"2"});
    // Ahead of the table's own rules, so that the memo read answers the memo.
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->MakeTable(table, 2), "");
    const std::string old = Field("A1_COD", "C", 6, 0) + "\x01" + Field("A1_NOME", "C", 20, 0) + "\x01" +
                            Field("A1_VAL", "N", 15, 2) + "\x01" + Field("A1_OBS", "M", 11, 0);
    const std::string wanted = Field("A1_COD", "C", 6, 0) + "\x01" + Field("A1_NOME", "C", 20, 0) + "\x01" +
                               Field("A1_VAL", "C", 18, 0) + "\x01" + Field("A1_OBS", "M", 11, 0);
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_ALTERFILE).Text(table).Text(old).Text(wanted), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    const std::string t = "STANDIN." + table, b = "STANDIN." + bkp;
    const std::string columns = "(A1_COD,A1_NOME,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_)";
    const std::string list = " SELECT A1_COD,A1_NOME,A1_VAL,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ FROM ";
    // The number comes back as the text of its digits with its decimals.
    const std::string back =
        " SELECT A1_COD,A1_NOME,CAST(CAST(A1_VAL AS NUMERIC(38,2)) AS VARCHAR(18)),D_E_L_E_T_,"
        "R_E_C_N_O_,R_E_C_D_E_L_ FROM ";
    const std::string rest =
        "A1_OBS CLOB(52428800),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ "
        "INTEGER NOT NULL  DEFAULT 0,R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0, CONSTRAINT ";
    const std::string head = "(A1_COD VARCHAR(6) NOT NULL  DEFAULT '      ',A1_NOME VARCHAR(20) NOT NULL  "
                             "DEFAULT '" +
                             std::string(20, ' ') + "',";
    EXPECT_EQ(Changes(mark),
              (std::vector<std::string>{
                  "LOCK TABLE " + t + " IN EXCLUSIVE MODE",
                  "CREATE TABLE " + b + head + "A1_VAL FLOAT NOT NULL  DEFAULT 0.0," + rest + bkp +
                      "_PK PRIMARY KEY (R_E_C_N_O_) )",
                  "CREATE INDEX " + bkp + "IDX ON " + b + "(R_E_C_N_O_)",
                  "INSERT INTO " + b + columns + list + t + " WHERE R_E_C_N_O_ <= 0",
                  "INSERT INTO " + b + columns + list + t + " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
                  "UPDATE " + b + " SET A1_OBS = ? WHERE R_E_C_N_O_ = 2", "DROP TABLE " + t,
                  "CREATE TABLE " + t + head + "A1_VAL VARCHAR(18) NOT NULL  DEFAULT '" +
                      std::string(18, ' ') + "'," + rest + table + "_PK PRIMARY KEY (R_E_C_N_O_) )",
                  "INSERT INTO " + t + columns + back + b + "  WHERE R_E_C_N_O_ <= 0",
                  "INSERT INTO " + t + columns + back + b + "  WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
                  "UPDATE " + t + " SET A1_OBS = ? WHERE R_E_C_N_O_ = 2",
                  "CREATE INDEX " + table + "1 ON " + t + " (A1_COD,R_E_C_N_O_)", "DROP TABLE " + b}))
        << StandinLog().Text(mark);
    // Each copy binds the memo's own bytes: no NUL, nothing cut.
    const auto copies = StandinLog().Find({"SET A1_OBS = ? WHERE R_E_C_N_O_ = 2"}, mark);
    ASSERT_EQ(copies.size(), 2u) << StandinLog().Text(mark);
    for (const tStandinStatement &copy : copies)
        EXPECT_EQ(copy.Values(), "'" + memo + "'") << copy.Sql;
}

// Every name CREATEFILE takes opens: a table of 25 characters (no sequence; room for its rebuild's names)
// is described and read. A native temporary table of a long client name gets a name that leaves room for
// its sequence: it is made with its sequence and insert trigger, written to, and dropped.
TEST_P(OeServer, LongNamesOpenAndTemporaryTablesAreMade) {
    const std::string table = "T_NAME_OF_25_CHARACTERS_X";
    ASSERT_EQ(server_->MakeTable(table, 2), "");
    auto s = Session();
    ASSERT_TRUE(s);
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Open(table), 0) << s->Error() << StandinLog().Text(mark);
    tRecordBlock record;
    ASSERT_EQ(s->First(&record), 0) << s->Error();
    EXPECT_EQ(record.Recno, 1);
    ASSERT_EQ(s->Close(), 0);

    const std::string client = "#ORDERS_OF_THE_LONG_DAY";
    // A new table's highest number is NULL.
    ASSERT_EQ(server_->AddStandinRules(tStandinScript()
                                           .Contains("SELECT MAX(R_E_C_N_O_) FROM STANDIN.TMP")
                                           .Columns({"M:I"})
                                           .Row({"NULL"})),
              "");
    mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->CreateCodeTable(client), 0) << s->Error() << StandinLog().Text(mark);
    // The native name comes back under its owner.
    const std::string answered = s->CodeAndArgument(OP_INTERNALF, 32, &client);
    ASSERT_EQ(answered.rfind("STANDIN.TMP", 0), 0u) << answered;
    const std::string native = answered.substr(8);
    EXPECT_LE(native.size() + std::string("_STANDIN_SEQ").size(), 32u) << native;
    const std::string text = StandinLog().Text(mark);
    EXPECT_EQ(StandinLog().Find({"CREATE TABLE STANDIN." + native + "("}, mark).size(), 1u) << text;
    EXPECT_FALSE(StandinLog().Find({native + "_STANDIN_SEQ"}, mark).empty()) << text;
    EXPECT_FALSE(StandinLog().Find({"CREATE TRIGGER", native + "_BIR"}, mark).empty()) << text;
    mark = StandinLog().Mark();
    ASSERT_EQ(s->Call(s->Request(OP_DELETEFILE).Text(client), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(StandinLog().Find({"DROP TABLE STANDIN." + native}, mark).size(), 1u)
        << StandinLog().Text(mark);

    // With the session's auto-numbering switched on, CREATEFILE makes a numbered table: its sequence and
    // insert trigger follow the table.
    ASSERT_EQ(server_->AddStandinRules(tStandinScript()
                                           .Contains("SELECT MAX(R_E_C_N_O_) FROM STANDIN.C_NUMBERED")
                                           .Columns({"M:I"})
                                           .Row({"NULL"})),
              "");
    const std::string on = "AUTORECNO";
    EXPECT_EQ(s->CodeAndArgument(OP_INTERNALF, 30, &on), "AUTORECNO ENABLED");
    mark = StandinLog().Mark();
    ASSERT_EQ(s->CreateCodeTable("C_NUMBERED"), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_FALSE(StandinLog().Find({"CREATE SEQUENCE PUB.C_NUMBERED_STANDIN_SEQ"}, mark).empty())
        << StandinLog().Text(mark);
    EXPECT_FALSE(StandinLog().Find({"CREATE TRIGGER", "C_NUMBERED_BIR"}, mark).empty())
        << StandinLog().Text(mark);
}

// OP_SPEXEC on OpenEdge: the parameters come from the driver's description of the procedure under the
// owner; the inputs are bound in their order and the outputs the call wrote reach the client, a character
// value trimmed. A call the DBMS refuses answers its failure with the DBMS text, a wrong count or type of
// values is refused before anything is sent, and the session goes on.
TEST_P(OeServer, StoredProcedureInputsOutputsAndRefusals) {
    using S = tStandinScript;
    S rules;
    rules.On("catalog SQLProcedureColumns")
        .Columns({"PROCEDURE_CAT:C:128", "PROCEDURE_SCHEM:C:128", "PROCEDURE_NAME:C:128", "COLUMN_NAME:C:128",
                  "COLUMN_TYPE:I", "DATA_TYPE:I", "TYPE_NAME:C:128", "COLUMN_SIZE:I", "BUFFER_LENGTH:I"});
    // CODE and QTY in, NAME and COUNT out; a same-named procedure of another owner adds nothing.
    for (const auto &[owner, name, type, data, length] :
         std::vector<std::tuple<const char *, const char *, int, int, int>>{{"STANDIN", "CODE", 1, 12, 10},
                                                                            {"STANDIN", "QTY", 1, 8, 8},
                                                                            {"STANDIN", "NAME", 4, 12, 20},
                                                                            {"STANDIN", "COUNT", 4, 4, 4},
                                                                            {"OTHER", "EXTRA", 1, 12, 5}})
        rules.Row({"NULL", S::Value(owner), S::Value("OE_PROC"), S::Value(name), std::to_string(type),
                   std::to_string(data), S::Value("t"), "0", std::to_string(length)});
    const std::string call = "{ call STANDIN.OE_PROC(?,?,?,?) }";
    rules.On(call).Times(1).Line("  out 3 '  Ana Paula  '").Line("  out 4 12");
    rules.On(call).Diag("HY000", -20122, "Procedure OE_PROC failed: no such code");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    ASSERT_TRUE(s);
    // The code, then the quantity and one more text as far as the count goes.
    auto request = [&](int16_t count) {
        tFrame f = s->Request(OP_SPEXEC).Text("OE_PROC").Short(count).Char('A').Text("C'01");
        if (count > 1)
            f.Char('F').Double(2.5);
        return count > 2 ? f.Char('A').Text("x") : f;
    };

    size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(request(2), reply), 2) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText(), "Ana Paula");
    EXPECT_EQ(reply.GetChar(), 'I');
    EXPECT_EQ(reply.GetDouble(), 12.0);
    EXPECT_EQ(reply.Remaining(), 0u);
    EXPECT_NE(StandinLog().Text(mark).find("CATALOG SQLProcedureColumns STANDIN.OE\\_PROC"),
              std::string::npos)
        << StandinLog().Text(mark);
    const std::vector<tStandinStatement> calls = StandinLog().Find({call}, mark);
    ASSERT_EQ(calls.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(calls[0].Values().rfind("'C'01',2.5,", 0), 0u) << calls[0].Values();

    mark = StandinLog().Mark();
    EXPECT_EQ(s->Call(request(2), reply), -21);
    EXPECT_NE(s->Error().find("no such code"), std::string::npos) << s->Error();
    EXPECT_EQ(StandinLog().Find({call}, mark).size(), 1u) << StandinLog().Text(mark);

    const struct {
        const char *What;
        tFrame Request;
        const char *Text;
    } refused[] = {
        {"one value of two", request(1), "Insufficient number of parameters."},
        {"three values of two", request(3), "Too many parameters."},
        {"a number for the code",
         s->Request(OP_SPEXEC).Text("OE_PROC").Short(2).Char('F').Double(1).Char('F').Double(2.5),
         "Invalid parameter type."},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.What);
        mark = StandinLog().Mark();
        EXPECT_EQ(s->Call(c.Request, reply), -21);
        EXPECT_NE(s->Error().find(c.Text), std::string::npos) << s->Error();
        EXPECT_TRUE(StandinLog().Find({"call"}, mark).empty()) << StandinLog().Text(mark);
    }
}

// An auto-numbered table made by CREATEFILE through the server: the table, the sequence that starts at the
// highest number and the trigger that numbers each row; an append sends no record number and answers the
// one the sequence gave; an append refused as a collision on the record-number key is tried again, takes
// the sequence's next number and answers that one.
TEST_P(OeServer, AutoNumberedTableMadeByCreateFileAppendsAndRetriesACollision) {
    const std::string table = "C_AUTONUM";
    const std::string insert = "INSERT INTO STANDIN." + table + "(";
    tStandinScript rules;
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM STANDIN." + table).Columns({"M:I"}).Row({"NULL"});
    rules
        .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = 'E2E' AND IDX_TABLE = '" + table +
            "' ORDER BY 1")
        .Columns({"IDX_NAME:C:32", "IDX_KEY:C:250"});
    rules.Contains(insert).Times(1).RowCount(1);
    rules.Contains(insert).Times(1).Diag("23000", -10102,
                                         "Index " + table + "_PK: uniqueness constraint violation");
    rules.Contains(insert).RowCount(1);
    rules.Contains("PUB." + table + "_STANDIN_SEQ.CURRVAL").Times(1).Columns({"C:I"}).Row({"1"});
    rules.Contains("PUB." + table + "_STANDIN_SEQ.CURRVAL").Columns({"C:I"}).Row({"3"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    ASSERT_TRUE(s);
    const std::string on = "AUTORECNO";
    ASSERT_EQ(s->CodeAndArgument(OP_INTERNALF, 30, &on), "AUTORECNO ENABLED");
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->CreateCodeTable(table), 0) << s->Error() << StandinLog().Text(mark);
    // The log keeps a statement of many lines as it went out; its statements list each by its first line.
    const std::string sequence = "CREATE SEQUENCE PUB." + table + "_STANDIN_SEQ";
    const std::string trigger = "CREATE TRIGGER STANDIN." + table + "_BIR";
    EXPECT_EQ(Changes(mark),
              (std::vector<std::string>{
                  "CREATE TABLE STANDIN." + table +
                      "(A1_COD VARCHAR(6) NOT NULL  DEFAULT '      ',D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT "
                      "' ',R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0,R_E_C_D_E_L_ BIGINT NOT NULL  DEFAULT 0, "
                      "CONSTRAINT " +
                      table + "_PK PRIMARY KEY (R_E_C_N_O_) )",
                  sequence + "\r", "DROP TRIGGER STANDIN." + table + "_BIR", trigger + "\r"}))
        << StandinLog().Text(mark);
    const std::string text = StandinLog().Text(mark);
    // The sequence starts after the highest number, at 1 in an empty table.
    EXPECT_NE(text.find(sequence + "\r\n START WITH 1,\r\n INCREMENT BY 1,\r\n NOCYCLE\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(trigger + "\r\nBEFORE INSERT ON " + table +
                        "\r\nREFERENCING NEWROW\r\nFOR EACH ROW\r\nIMPORT\r\nimport java.sql.*;\r\nBEGIN\r\n"
                        "SQLCursor next_id_query = new SQLCursor(\"SELECT TOP 1 PUB." +
                        table +
                        "_STANDIN_SEQ.NEXTVAL FROM SYSPROGRESS.SYSCALCTABLE\");\r\nnext_id_query.open();\r\n"
                        "next_id_query.fetch();\r\nLong next_id = (long)next_id_query.getValue(1,BIGINT);\r\n"
                        "next_id_query.close();\r\nNEWROW.setValue(3, next_id);\r\nEND\r\n"),
              std::string::npos)
        << text;

    ASSERT_EQ(s->Open(table), 0) << s->Error();
    for (const auto &[code, expected, inserts] :
         std::vector<std::tuple<const char *, double, size_t>>{{"A01", 1, 1}, {"A02", 3, 2}}) {
        SCOPED_TRACE(code);
        mark = StandinLog().Mark();
        double recno = 0;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", code}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
        EXPECT_EQ(recno, expected);
        const auto sent = StandinLog().Find({insert}, mark);
        ASSERT_EQ(sent.size(), inserts) << StandinLog().Text(mark);
        for (const tStandinStatement &st : sent)
            EXPECT_EQ(st.Sql.find("R_E_C_N_O_"), std::string::npos) << st.Sql;
        EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
    }
}

// On an auto-numbered table a duplicate that is not a collision of record numbers is not tried again: one
// that names another unique index is the client's at its word; one that names no index has the number the
// refused try took read back from the sequence and the table asked for it, and a number not held, or not
// known, leaves the refusal as it was. One INSERT each, and the client gets the duplicate.
TEST_P(OeServer, AnAutoNumberedDuplicateThatIsNotACollisionIsNotTriedAgain) {
    const struct {
        const char *Table;
        const char *Message;
        bool ReadsBack; // the sequence's number is read back
        bool ReadFails; // and that read fails
    } cases[] = {
        {"C_AUTODA", "uniqueness constraint violation", true, false},
        {"C_AUTODB", "uniqueness constraint violation", true, true},
        {"C_AUTODC", "Index C_AUTODC_UQ: uniqueness constraint violation", false, false},
    };
    auto s = Session();
    ASSERT_TRUE(s);
    const std::string on = "AUTORECNO";
    ASSERT_EQ(s->CodeAndArgument(OP_INTERNALF, 30, &on), "AUTORECNO ENABLED");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Table);
        const std::string table = c.Table;
        const std::string insert = "INSERT INTO STANDIN." + table + "(";
        const std::string currval = "PUB." + table + "_STANDIN_SEQ.CURRVAL";
        const std::string probe = "SELECT R_E_C_N_O_ FROM STANDIN." + table + " WHERE R_E_C_N_O_ = ";
        tStandinScript rules;
        rules.Contains("SELECT MAX(R_E_C_N_O_) FROM STANDIN." + table).Columns({"M:I"}).Row({"NULL"});
        rules
            .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = 'E2E' AND IDX_TABLE = '" +
                table + "' ORDER BY 1")
            .Columns({"IDX_NAME:C:32", "IDX_KEY:C:250"});
        rules.Contains(insert).Diag("23000", -10102, c.Message);
        if (c.ReadFails)
            rules.Contains(currval).Diag("HY000", -20000, "sequence read failed");
        else
            rules.Contains(currval).Columns({"C:I"}).Row({"4"});
        // Number 4 is not held: the refusal was on another key.
        rules.On(probe + "4").Columns({"R_E_C_N_O_:I"});
        ASSERT_EQ(server_->AddStandinRules(rules), "");
        ASSERT_EQ(s->CreateCodeTable(table), 0) << s->Error();
        ASSERT_EQ(s->Open(table), 0) << s->Error();

        const size_t mark = StandinLog().Mark();
        double recno = 0;
        EXPECT_EQ(s->Write(s->Image({{"A1_COD", "A01"}}), &recno), -37) << StandinLog().Text(mark);
        EXPECT_NE(s->Error().find("uniqueness constraint violation"), std::string::npos) << s->Error();
        EXPECT_EQ(StandinLog().Find({insert}, mark).size(), 1u) << StandinLog().Text(mark);
        EXPECT_EQ(StandinLog().Find({currval}, mark).size(), c.ReadsBack ? 1u : 0u)
            << StandinLog().Text(mark);
        EXPECT_EQ(StandinLog().Find({probe}, mark).size(), c.ReadsBack && !c.ReadFails ? 1u : 0u)
            << StandinLog().Text(mark);
        EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
        ASSERT_EQ(s->Close(), 0) << s->Error();
    }
}

} // namespace
} // namespace vandrel::test
