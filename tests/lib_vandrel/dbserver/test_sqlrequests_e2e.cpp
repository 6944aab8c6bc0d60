// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lib_common/crypto.h"
#include "lib_common/sqltextkey.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// The SQL requests of a raw session: SQL texts behind the plain-text flag byte of a current client.
class tSqlClient : public tTableClient {
public:
    bool flagByte = true;

    tFrame Text(int16_t code, const std::string &sql) const {
        tFrame f = Request(code);
        if (flagByte)
            f.Char(0);
        return f.Text(sql);
    }
    // OP_SQLEXEC: the status, and the row count when the reply carries one (-99 when not).
    int16_t Exec(const std::string &sql, int32_t *rows = nullptr) {
        tFrame reply;
        int16_t status = Call(Text(OP_SQLEXEC, sql), reply);
        if (rows)
            *rows = reply.Remaining() >= 4 ? reply.GetInt() : -99;
        return status;
    }
    int16_t Exec2(const std::string &sql, const std::string &rows) {
        tFrame reply;
        return Call(Request(OP_SQLEXEC2).Text(sql).Int(0).Text(rows), reply);
    }
    // OP_QUERY / OP_QUERY2: the work area on success.
    int16_t Query(const std::string &sql, int16_t *area = nullptr) {
        tFrame reply;
        return OpenReply(Text(OP_QUERY, sql), area);
    }
    int16_t Query2(const std::string &sql, const std::string &values, int16_t *area = nullptr) {
        return OpenReply(Request(OP_QUERY2).Text(sql).Text(values), area);
    }
    int16_t OpenReply(const tFrame &request, int16_t *area) {
        tFrame reply;
        int16_t status = Call(request, reply);
        if (status == 0 && area)
            *area = reply.GetShort();
        return status;
    }
    // OP_DBINSERT of rows of text values (each value a length and its bytes).
    int16_t Insert(const std::string &table, const std::string &columns,
                   const std::vector<std::vector<std::string>> &rows, int32_t rowCount = -1,
                   int32_t values = -1) {
        std::string data;
        auto put = [&](int32_t v) { data.append(reinterpret_cast<const char *>(&v), 4); };
        put(rowCount >= 0 ? rowCount : static_cast<int32_t>(rows.size()));
        put(values >= 0 ? values : rows.empty() ? 0 : static_cast<int32_t>(rows[0].size()));
        for (const auto &row : rows)
            for (const auto &value : row) {
                put(static_cast<int32_t>(value.size()));
                data += value;
            }
        tFrame reply;
        return Call(Request(OP_DBINSERT)
                        .Text(table)
                        .Text(columns)
                        .Int(static_cast<int32_t>(data.size()))
                        .Bytes(data.data(), data.size()),
                    reply);
    }
    int16_t Refresh(const std::string &table) {
        tFrame reply;
        return Call(Request(OP_REFRESHFILE).Text(table), reply);
    }
    // OP_CONFIG: the answer text.
    std::string Config(const std::string &command) {
        tFrame reply;
        return Call(Request(OP_CONFIG).Text(command), reply) == 0 ? reply.GetText() : "<failed>";
    }
    bool Alive() { return Exec("select 1") == 0; }
};

// An enciphered SQL text field: flag 1, IV length and IV, cipher length and cipher text.
tFrame &Enciphered(tFrame &f, const std::string &sql, const char *passPhrase = BuiltInSqlTextPassPhrase()) {
    std::unique_ptr<tCrypto> cipher = tCrypto::Create(0, passPhrase);
    std::vector<uint8_t> out(static_cast<size_t>(tCrypto::CipherLength(static_cast<int64_t>(sql.size()))));
    const int32_t n = cipher->Encrypt(sql.data(), static_cast<int32_t>(sql.size()), out.data());
    int32_t ivLength = 0;
    const uint8_t *iv = cipher->GetIV(ivLength);
    return f.Char(1)
        .Int(ivLength)
        .Bytes(iv, static_cast<size_t>(ivLength))
        .Int(n)
        .Bytes(out.data(), static_cast<size_t>(n));
}

// Sends the request and reads frames until one is not a pulse: the pulses seen and that reply's status.
int16_t CallThroughPulses(tSqlClient &s, const tFrame &request, int &pulses, tFrame &reply) {
    pulses = 0;
    if (!s.Client.Send(request))
        return -32768;
    while (s.Client.Receive(reply, 20000)) {
        const int16_t status = reply.GetShort();
        if (status == -45 && reply.Remaining() == 0) {
            ++pulses;
            continue;
        }
        return status;
    }
    return -32768;
}

class SqlRequests : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    // The MSSQL stand-in keeps the rows the cases write, which they read back as from a DBMS.
    bool KeptRows() const override { return GetParam() == tDbms::StandIn("MSSQL"); }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        server.SetGeneral("CanAcceptKVAPIOutdated", "1");
        server.SetGeneral("MsgWarnings", "1");
    }

    std::unique_ptr<tSqlClient> Session(const std::string &alias = "E2E",
                                        const std::string &build = "20220303") {
        auto client = std::make_unique<tSqlClient>();
        EXPECT_TRUE(client->Client.Connect(static_cast<uint16_t>(server_->Port())));
        tDataHelloFields fields;
        const std::string environment = server_->Environment(alias);
        // Builds up to 20200606 send the environment as it is.
        fields.Environment = build > "20200606" ? tRawClient::EncipherEnvironment(environment) : environment;
        fields.Build = build;
        EXPECT_EQ(client->Client.Login(fields), 0) << server_->Process().Output();
        return client;
    }
    std::string Table(int rows) { return tBothDbmsTest::Table(rows, "S_"); }
    // On a stand-in kind, rules of the client's own statements: the server hands them on as they are.
    void StandinRules(const tStandinScript &rules) {
        if (IsStandIn()) {
            EXPECT_EQ(server_->AddStandinRules(rules), "");
        }
    }
    // How many tables of the schema have the name, whatever case the DBMS keeps; on a stand-in kind 1 until
    // a DROP TABLE of it was sent since the mark.
    std::string TableCount(const std::string &table, size_t mark = 0) {
        if (IsStandIn())
            return Sent({"DROP TABLE ", table}, mark) == 0 ? "1" : "0";
        return Db(std::string("select count(*) from information_schema.tables where table_schema = ") +
                  server_->Db().SchemaExpr() + " and lower(table_name) = lower('" + table + "')");
    }
    // The statements sent since the mark that hold every fragment (stand-in kinds; 0 on a DBMS).
    size_t Sent(const std::vector<std::string> &fragments, size_t mark) const {
        return IsStandIn() ? StandinLog().Find(fragments, mark).size() : 0;
    }
    size_t Mark() const { return IsStandIn() ? StandinLog().Mark() : 0; }
    // On a stand-in kind, nothing since the mark found no rule.
    void ExpectAllAnswered(size_t mark) const {
        if (IsStandIn()) {
            EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, SqlRequests, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(StandIns, SqlRequests,
                         ::testing::Values(tDbms::StandIn("MSSQL"), tDbms::StandIn("DB2"),
                                           tDbms::StandIn("INFORMIX"), tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);

// Row counts of statements, the empty statement, and the managed table drop: refused while any session has
// the table open, carried out once it is closed, and only for one plain table name.
TEST_P(SqlRequests, StatementsAndManagedTableDrop) {
    // On a stand-in kind the statements' row counts and refusals are rules; the rules of the client's texts
    // answer ahead of the table's.
    const std::string table = TableName("S_");
    const std::string update = "update " + table + " set A1_VAL = 1 where R_E_C_N_O_ <= 3";
    tStandinScript rules;
    rules.On(update).RowCount(3);
    rules.On("commit");
    if (GetParam().IsOracle())
        StandinRefuse(rules.On("update nosuchtable set x = 1"), "42S02", 942,
                      "ORA-00942: table or view does not exist");
    else
        StandinRefuse(rules.On("update nosuchtable set x = 1"), "42S02", -204,
                      "NOSUCHTABLE is an undefined name.");
    // The other kinds' catalogues follow the drop.
    if (std::string(GetParam().Name()) == "INFORMIX" || GetParam().IsOracle())
        rules.On("DROP TABLE " + table);
    StandinRules(rules);
    ASSERT_EQ(Table(5), table);
    auto s = Session();
    const size_t mark = Mark();
    int32_t rows = 0;
    EXPECT_EQ(s->Exec(update, &rows), 0) << s->Error();
    EXPECT_EQ(rows, 3);
    if (IsStandIn()) {
        EXPECT_EQ(Sent({update}, mark), 1u) << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select count(*) from " + table + " where A1_VAL = 1"), "3");
    }
    EXPECT_EQ(s->Exec("   ", &rows), 0);
    EXPECT_EQ(rows, -99);
    EXPECT_EQ(s->Exec("commit", &rows), 0);
    EXPECT_EQ(s->Exec("update nosuchtable set x = 1", &rows), -19);
    EXPECT_EQ(rows, 0);

    // A refused drop sends nothing that writes, in whatever case it is written.
    auto refusedDrop = [&](const std::string &sql, int16_t status) {
        const size_t at = Mark();
        EXPECT_EQ(s->Exec(sql, &rows), status) << sql;
        if (IsStandIn()) {
            EXPECT_EQ(StandinBeyondReads(at), "") << sql << "\n" << StandinLog().Text(at);
        }
    };
    auto other = Session();
    ASSERT_EQ(other->Open(table), 0) << other->Error();
    refusedDrop("drop table " + table, -15);
    std::string error;
    EXPECT_EQ(s->LastError(error), 15);
    EXPECT_NE(error.find("TABLE STILL IN USE"), std::string::npos) << error;
    EXPECT_EQ(TableCount(table, mark), "1");
    EXPECT_EQ(other->Close(), 0);
    refusedDrop("drop table if exists " + table, -19);
    refusedDrop("drop table " + table + ", other", -19);
    EXPECT_EQ(TableCount(table, mark), "1");
    std::string lower = table;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(s->Exec("DROP TABLE " + lower), 0) << s->Error();
    EXPECT_EQ(TableCount(table, mark), "0");
    EXPECT_NE(server_->Process().Output().find("DIRECT TABLE DROP IS NOT RECOMMENDED"), std::string::npos);
    ExpectAllAnswered(mark);
}

// DROP PROCEDURE drops every overload of the function (PostgreSQL) or the procedure (MariaDB); other
// routines stay.
TEST_P(SqlRequests, DropProcedureDropsEveryOverload) {
    if (IsStandIn())
        GTEST_SKIP() << "the procedures are made and counted on the database";
    if (IsMySQL()) {
        ASSERT_EQ(Db("create procedure vt_over() begin end; create procedure vt_keep() begin end"), "");
        auto s = Session();
        EXPECT_EQ(s->Exec("DROP PROCEDURE VT_OVER"), 0) << s->Error();
        const std::string count = "select count(*) from information_schema.routines where routine_schema = "
                                  "database() and routine_name = ";
        EXPECT_EQ(Db(count + "'vt_over'"), "0");
        EXPECT_EQ(Db(count + "'vt_keep'"), "1");
        return;
    }
    ASSERT_EQ(Db("create function vt_over(a int) returns int language sql as 'select 1';"
                 "create function vt_over(a text) returns int language sql as 'select 2';"
                 "create function vt_over(a int, b int) returns int language sql as 'select 3';"
                 "create function vt_keep() returns int language sql as 'select 4'"),
              "");
    auto s = Session();
    EXPECT_EQ(s->Exec("DROP PROCEDURE VT_OVER;"), 0) << s->Error();
    EXPECT_EQ(Db("select count(*) from pg_proc where proname = 'vt_over'"), "0");
    EXPECT_EQ(Db("select count(*) from pg_proc where proname = 'vt_keep'"), "1");
    EXPECT_EQ(s->Exec("DROP PROCEDURE vt_none"), 0);
}

// Array execution: in a transaction of its own, inside the client's transaction (rolled back with it), and
// a row shorter than the first refused with nothing kept.
TEST_P(SqlRequests, ArrayExecution) {
    if (!HoldsRows())
        GTEST_SKIP() << "the rows written are read back from the database";
    const std::string table = Table(0);
    auto s = Session();
    const std::string insert = "insert into " + table + " (A1_COD, R_E_C_N_O_) values (?, ?)";
    EXPECT_EQ(s->Exec2(insert, "X1\x02"
                               "101\x01X2\x02"
                               "102"),
              0)
        << s->Error();
    EXPECT_EQ(List("select concat(trim(A1_COD), '=', R_E_C_N_O_) from " + table + " order by 1"),
              "X1=101,X2=102");
    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
    EXPECT_EQ(s->Exec2(insert, "X3\x02"
                               "103"),
              0);
    ASSERT_EQ(s->Transaction(OP_ROLLBACK), 0);
    ASSERT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(s->Exec2(insert, "X4\x02"
                               "104\x01X5"),
              -19);
    EXPECT_EQ(Db("select count(*) from " + table), "2");
}

// Bulk insert: record numbers reserved in order, deleted rows completed, refusals before anything is
// written, and a refusal while another session holds the table's file lock.
TEST_P(SqlRequests, BulkInsert) {
    if (!HoldsRows())
        GTEST_SKIP() << "the record numbers given are read back from the database";
    const std::string table = Table(0);
    auto s = Session();
    EXPECT_EQ(s->Insert(table, "a1_cod,a1_nome", {{"B1", "ONE"}, {"B2", "TWO"}, {"B3", "THREE"}}), 0)
        << s->Error();
    EXPECT_EQ(List("select concat(trim(A1_COD), '=', R_E_C_N_O_) from " + table + " order by R_E_C_N_O_"),
              "B1=1,B2=2,B3=3");
    EXPECT_EQ(s->Insert(table, "A1_COD,D_E_L_E_T_", {{"D1", "*"}}), 0) << s->Error();
    EXPECT_EQ(Db("select R_E_C_N_O_, R_E_C_D_E_L_ from " + table + " where A1_COD = 'D1'"), "4|4");

    std::string error;
    EXPECT_EQ(s->Insert(table, "A1_COD,NOFIELD", {{"X", "Y"}}), -19);
    EXPECT_EQ(s->LastError(error), 19);
    EXPECT_NE(error.find("[ERROR] Field [NOFIELD] not found."), std::string::npos) << error;
    EXPECT_EQ(s->Insert("NOSUCHTABLE", "A1_COD", {{"X"}}), -19);
    EXPECT_EQ(s->Insert(table, "A1_COD", {}, 3, 1), -19);
    EXPECT_EQ(s->LastError(error), 19);
    EXPECT_NE(error.find("Data buffer greater than the MaxStringSize configuration."), std::string::npos)
        << error;

    EXPECT_EQ(s->Transaction(OP_STRCMTCTL), 0);
    EXPECT_EQ(s->Insert(table, "A1_COD", {{"L2"}}), 0) << s->Error();
    EXPECT_EQ(s->Transaction(OP_COMMIT), 0);
    EXPECT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Db("select R_E_C_N_O_ from " + table + " where A1_COD = 'L2'"), "5");
}

// While another session holds the table's file lock, no record number is reserved and nothing inserted.
TEST_P(SqlRequests, BulkInsertUnderAnotherSessionsFileLock) {
    const std::string table = Table(2);
    auto s = Session();
    auto other = Session();
    ASSERT_EQ(other->Open(table), 0) << other->Error();
    if (other->Lock(0, true) == -31)
        GTEST_SKIP() << "file locks of ISAM tables are not served yet";
    const size_t mark = Mark();
    std::string error;
    EXPECT_EQ(s->Insert(table, "A1_COD", {{"L1"}}), -19);
    EXPECT_EQ(s->LastError(error), 15);
    EXPECT_NE(error.find("GetNextRecno FAILED."), std::string::npos) << error;
    if (IsStandIn()) {
        EXPECT_EQ(StandinBeyondReads(mark), "") << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select count(*) from " + table), "2");
    }
}

// OP_QUERY and OP_QUERY2 run only queries; OP_QUERY2 binds its value list to the markers, which must pair up
// with them; work areas are reused; prepared statements are refused on PostgreSQL.
TEST_P(SqlRequests, QueriesAndValueLists) {
    const std::string table = TableName("S_");
    const std::string update = "update " + table + " set A1_NOME = 'QUERY2' where R_E_C_N_O_ = 2";
    const std::string walk = "select A1_COD, A1_NOME from " + table + " order by R_E_C_N_O_";
    const std::string byKey = "select A1_NOME from " + table + " where A1_COD = ? and R_E_C_N_O_ = ?";
    // On a stand-in kind the rows the queries give are rules: the table's rows after the update.
    tStandinScript rules;
    rules.On(update).RowCount(1);
    rules.On(walk).Columns({"A1_COD:C:6", "A1_NOME:C:20"});
    for (int row = 1; row <= 4; ++row)
        rules.Row({tStandinScript::Value("C00" + std::to_string(5 - row)),
                   tStandinScript::Value(row == 2 ? "QUERY2" : "NAME" + std::to_string(row))});
    rules.On(Marked(byKey))
        .ParamIs(1, tStandinScript::LoggedText("C003"))
        .Columns({"A1_NOME:C:20"})
        .Row({"'QUERY2'"});
    rules.On("select 1 as one").Columns({"ONE:I"}).Row({"1"});
    StandinRules(rules);
    ASSERT_EQ(Table(4), table);
    auto s = Session();
    const size_t mark = Mark();
    // The rows the update marked: on a stand-in kind, the updates sent.
    auto updated = [&] {
        return IsStandIn() ? std::to_string(Sent({update}, mark))
                           : Db("select count(*) from " + table + " where A1_NOME = 'QUERY2'");
    };
    EXPECT_EQ(s->Query(update), -19);
    std::string error;
    s->LastError(error);
    EXPECT_NE(error.find("Invalid Select / Query Statement : " + update), std::string::npos) << error;
    EXPECT_EQ(updated(), "0");
    // OP_QUERY2 applies the same test before anything runs.
    EXPECT_EQ(s->Query2(update, ""), -19);
    EXPECT_EQ(updated(), "0");
    ASSERT_EQ(s->Exec(update), 0) << s->Error();
    EXPECT_EQ(updated(), "1");

    int16_t first = 0, second = 0, third = 0;
    ASSERT_EQ(s->Query(walk, &first), 0) << s->Error();
    ASSERT_EQ(s->Query2(byKey,
                        "C003\x02"
                        "2",
                        &second),
              0)
        << s->Error();
    if (IsStandIn()) {
        // The value list is bound to the markers in order, never written into the text.
        const auto bound = StandinLog().Find({Marked(byKey)}, mark);
        ASSERT_EQ(bound.size(), 1u) << StandinLog().Text(mark);
        EXPECT_EQ(bound[0].Values(), "'C003','2'") << StandinLog().Text(mark);
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    s->Area = second;
    tFrame reply;
    ASSERT_TRUE(s->Client.Call(s->Request(OP_FIRST).Short(second), reply));
    EXPECT_EQ(reply.GetShort(), 0);
    reply.GetDouble();
    EXPECT_EQ(reply.GetBytes(6), "QUERY2");

    s->Area = first;
    EXPECT_EQ(s->Close(), 0);
    ASSERT_EQ(s->Query("select 1 as one", &third), 0);
    EXPECT_EQ(third, 1);
    ExpectAllAnswered(mark);

    // A value list of another length than the markers is refused before anything runs.
    for (const char *values : {"C003",
                               "C003\x02"
                               "2\x02"
                               "9",
                               ""}) {
        EXPECT_EQ(s->Query2("select A1_NOME from " + table + " where A1_COD = ? and R_E_C_N_O_ = ?", values),
                  -19)
            << values;
        s->LastError(error);
        EXPECT_NE(error.find("Invalid bind parameter count"), std::string::npos) << error;
    }
    // None of them was sent: the one statement of that text is the query of the right count.
    EXPECT_EQ(Sent({Marked(byKey)}, mark), IsStandIn() ? 1u : 0u) << StandinLog().Text(mark);
    // A text without markers takes no values.
    const size_t unmarked = Mark();
    EXPECT_EQ(s->Query2("select 1 as one", "1"), -19);
    s->LastError(error);
    EXPECT_NE(error.find("Invalid bind parameter count 1 - Expected 0"), std::string::npos) << error;
    EXPECT_EQ(Sent({"select 1 as one"}, unmarked), 0u) << StandinLog().Text(unmarked);
    ExpectAllAnswered(mark);
    // The stand-in kinds prepare statements: their own suites run them.
    if (IsStandIn())
        return;
    tFrame prepared;
    EXPECT_EQ(s->Call(s->Request(OP_SQLPREPARE).Text("select A1_COD from " + table + " where R_E_C_N_O_ = ?"),
                      prepared),
              -19);
    EXPECT_EQ(s->Call(s->Request(OP_SQLFREE).Short(third), prepared), -19);
    EXPECT_EQ(s->Call(s->Request(OP_SQLBIND).Short(9).Short(0), prepared), -10);
    EXPECT_EQ(s->Call(s->Request(OP_SQLFREE).Short(9), prepared), -10);
}

// A hard refresh of a table, one that vanished from the database, and names that are no table.
TEST_P(SqlRequests, RefreshFile) {
    if (IsStandIn())
        GTEST_SKIP() << "the table is changed and dropped on the database";
    const std::string table = Table(3);
    auto s = Session();
    EXPECT_EQ(s->Refresh(table), 0) << s->Error();
    ASSERT_EQ(s->Open(table), 0);
    EXPECT_EQ(s->Close(), 0);
    ASSERT_EQ(Db("alter table " + table + " add column A1_NEW char(3) not null default ' '"), "");
    EXPECT_EQ(s->Refresh(table), 0);
    ASSERT_EQ(s->Open(table), 0);
    EXPECT_NE(s->Field("A1_NEW"), nullptr);
    EXPECT_EQ(s->Close(), 0);
    ASSERT_EQ(Db("drop table " + table), "");
    EXPECT_EQ(s->Refresh(table), -19);
    EXPECT_EQ(s->Refresh("NOSUCHTABLE"), -19);
    EXPECT_EQ(s->Refresh("X;DROP TABLE Y"), -19);
    EXPECT_EQ(s->Refresh("#NOTEMP"), -11);
}

// With logical delete on (internal command 12) a DELETE marks its rows and replies the marking UPDATE's
// row count, whatever the keyword case and with or without a WHERE; turned off, a DELETE removes rows.
TEST_P(SqlRequests, LogicalDeleteMarksRows) {
    const std::string table = TableName("S_");
    // On a stand-in kind the statement that reaches the database is the check, its row count a rule: the
    // marking UPDATE in the DELETE's place, or the DELETE itself.
    const std::string markTwo = "UPDATE " + table + " SET D_E_L_E_T_ = '*' where R_E_C_N_O_ <= 2";
    const std::string removeOne = "DELETE FROM " + table + " WHERE R_E_C_N_O_ = 4";
    const std::string markAll = "UPDATE " + table + " SET D_E_L_E_T_ = '*'";
    tStandinScript rules;
    rules.On(markTwo).RowCount(2);
    rules.On(removeOne).RowCount(1);
    rules.On(markAll).RowCount(3);
    StandinRules(rules);
    ASSERT_EQ(Table(4), table);
    auto s = Session();
    const std::string marks =
        "select count(*), sum(case when D_E_L_E_T_ = '*' then 1 else 0 end) from " + table;
    // The rows and marks of the table; on a stand-in kind the statement sent since the mark, alone.
    auto after = [&](size_t mark, const std::string &dbms, const std::string &sent) {
        if (!IsStandIn())
            return Db(marks) == dbms;
        const auto statements = StandinLog().Statements(mark);
        size_t writes = 0;
        for (const tStandinStatement &st : statements)
            if (st.Sql.find(table) != std::string::npos)
                ++writes;
        return writes == 1 && Sent({sent}, mark) == 1;
    };
    int32_t rows = 0;
    const std::string on = "ON", off = "OFF";
    const size_t start = Mark();
    s->CodeAndArgument(OP_INTERNALF, 12, &on);
    size_t mark = Mark();
    EXPECT_EQ(s->Exec("delete from " + table + " where R_E_C_N_O_ <= 2", &rows), 0) << s->Error();
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(after(mark, "4|2", markTwo)) << (IsStandIn() ? StandinLog().Text(mark) : Db(marks));

    s->CodeAndArgument(OP_INTERNALF, 12, &off);
    mark = Mark();
    EXPECT_EQ(s->Exec(removeOne, &rows), 0) << s->Error();
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(after(mark, "3|2", removeOne)) << (IsStandIn() ? StandinLog().Text(mark) : Db(marks));

    s->CodeAndArgument(OP_INTERNALF, 12, &on);
    mark = Mark();
    EXPECT_EQ(s->Exec("DELETE FROM " + table, &rows), 0) << s->Error();
    EXPECT_EQ(rows, 3);
    EXPECT_TRUE(after(mark, "3|3", markAll)) << (IsStandIn() ? StandinLog().Text(mark) : Db(marks));
    ExpectAllAnswered(start);
}

// With TCSOFTREFRESH on, OP_REFRESHFILE keeps the cached definition (a column added since stays unseen) and
// refuses a table the session has no definition of; turned off, the refresh reloads the definition.
TEST_P(SqlRequests, SoftRefreshKeepsCachedDefinition) {
    if (IsStandIn())
        GTEST_SKIP() << "the table is changed on the database";
    const std::string table = Table(2);
    const std::string uncached = table.substr(0, 36) + "_NEW";
    ASSERT_EQ(server_->MakeTable(uncached, 1), "");
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0);
    EXPECT_EQ(s->Close(), 0);
    ASSERT_EQ(Db("alter table " + table + " add column A1_NEW char(3) not null default ' '"), "");
    ASSERT_EQ(s->Config("TCSOFTREFRESH=ON"), "OK");
    EXPECT_EQ(s->Refresh(table), 0) << s->Error();
    ASSERT_EQ(s->Open(table), 0);
    EXPECT_EQ(s->Field("A1_NEW"), nullptr);
    EXPECT_EQ(s->Close(), 0);
    EXPECT_EQ(s->Refresh(uncached), -11);

    ASSERT_EQ(s->Config("TCSOFTREFRESH=OFF"), "OK");
    EXPECT_EQ(s->Refresh(table), 0) << s->Error();
    ASSERT_EQ(s->Open(table), 0);
    EXPECT_NE(s->Field("A1_NEW"), nullptr);
    EXPECT_EQ(s->Close(), 0);
}

// A stored procedure with character, numeric and logical inputs and its outputs. On the MSSQL stand-in the
// driver's description and the outputs the call writes are scripted; the server binds the inputs, calls it
// with a marker a parameter and answers the outputs, those of input-output integer and decimal parameters
// too, and refuses a call with more inputs than the procedure takes before it runs.
TEST_P(SqlRequests, StoredProcedure) {
    if (IsStandIn() && std::string(GetParam().Name()) != "MSSQL")
        GTEST_SKIP() << "the procedure is made on the database (MSSQL's is scripted)";
    if (IsStandIn()) {
        using S = tStandinScript;
        S rules;
        rules.On("catalog SQLProcedureColumns")
            .Columns({"PROCEDURE_CAT:C:128", "PROCEDURE_SCHEM:C:128", "PROCEDURE_NAME:C:128",
                      "COLUMN_NAME:C:128", "COLUMN_TYPE:I", "DATA_TYPE:I", "TYPE_NAME:C:128", "COLUMN_SIZE:I",
                      "BUFFER_LENGTH:I"});
        for (const auto &[procedure, name, type, data, length] :
             std::vector<std::tuple<const char *, const char *, int, int, int>>{
                 {"vt_proc", "@RETURN_VALUE", 5, 4, 4},
                 {"vt_proc", "@a", 1, 12, 10},
                 {"vt_proc", "@b", 1, 2, 8},
                 {"vt_proc", "@c", 1, 12, 1},
                 {"vt_proc", "@r1", 4, 12, 20},
                 {"vt_proc", "@r2", 4, 2, 8},
                 {"vt_inout", "@n", 2, 4, 4},
                 {"vt_inout", "@d", 2, 3, 8}})
            rules.Row({"NULL", S::Value("dbo"), S::Value(procedure), S::Value(name), std::to_string(type),
                       std::to_string(data), S::Value("t"), "0", std::to_string(length)});
        rules.On("{ call dbo.vt_proc(?,?,?,?,?) }").Line("  out 4 '  abcT  '").Line("  out 5 5");
        rules.On("{ call dbo.vt_inout(?,?) }").Line("  out 1 42").Line("  out 2 3.25");
        ASSERT_EQ(server_->AddStandinRules(rules), "");
        auto s = Session();
        tFrame reply;
        const size_t mark = Mark();
        ASSERT_EQ(s->Call(s->Request(OP_SPEXEC)
                              .Text("vt_proc")
                              .Short(3)
                              .Char('A')
                              .Text("abc")
                              .Char('F')
                              .Double(2.5)
                              .Char('L')
                              .Char('T'),
                          reply),
                  2)
            << s->Error() << StandinLog().Text(mark);
        EXPECT_EQ(reply.GetChar(), 'C');
        EXPECT_EQ(reply.GetText(), "abcT");
        EXPECT_EQ(reply.GetChar(), 'N');
        EXPECT_EQ(reply.GetDouble(), 5.0);
        const std::vector<tStandinStatement> calls = StandinLog().Find({"{ call dbo.vt_proc("}, mark);
        ASSERT_EQ(calls.size(), 1u) << StandinLog().Text(mark);
        EXPECT_EQ(calls[0].Values().rfind("'abc',2.5,'T',", 0), 0u) << calls[0].Values();
        ASSERT_EQ(s->Call(s->Request(OP_SPEXEC).Text("vt_inout").Short(0), reply), 2) << s->Error();
        EXPECT_EQ(reply.GetChar(), 'I');
        EXPECT_EQ(reply.GetDouble(), 42);
        EXPECT_EQ(reply.GetChar(), 'N');
        EXPECT_EQ(reply.GetDouble(), 3.25);
        // Its input-output parameters are its outputs: a value sent for them is one input too many.
        const size_t before = Mark();
        EXPECT_LT(s->Call(s->Request(OP_SPEXEC).Text("vt_inout").Short(1).Char('F').Double(1), reply), 0);
        EXPECT_NE(s->Error().find("Too many parameters."), std::string::npos) << s->Error();
        EXPECT_EQ(Sent({"{ call dbo.vt_inout("}, before), 0u);
        return;
    }
    ASSERT_EQ(Db(IsMySQL()
                     ? "create procedure vt_proc(in a varchar(10), in b double, in c varchar(1), out r1 "
                       "varchar(20), out r2 double) select concat('  ', a, c, '  '), b * 2 into r1, r2"
                     : "create function vt_proc(a varchar, b numeric, c varchar, out r1 varchar, out r2 "
                       "numeric) language sql as $$ select '  ' || a || c || '  ', b * 2 $$"),
              "");
    auto s = Session();
    tFrame reply;
    const int16_t status = s->Call(s->Request(OP_SPEXEC)
                                       .Text("vt_proc")
                                       .Short(4)
                                       .Char('A')
                                       .Text("abc")
                                       .Char('F')
                                       .Double(2.5)
                                       .Char('Q')
                                       .Char('L')
                                       .Char('T'),
                                   reply);
    ASSERT_EQ(status, 2) << s->Error();
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText(), "abcT");
    EXPECT_EQ(reply.GetChar(), 'N');
    EXPECT_EQ(reply.GetDouble(), 5.0);
    EXPECT_LT(s->Call(s->Request(OP_SPEXEC).Text("vt_nosuch").Short(0), reply), 0);
    EXPECT_TRUE(s->Alive());
}

// A read-only environment refuses every path that writes before the DBMS sees it; a writing CTE that
// passes the text test fails in the read-only DBMS session.
TEST_P(SqlRequests, ReadOnlyRefusesEveryWritePath) {
    const std::string table = Table(2);
    auto s = Session("E2ERO");
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    const std::string update = "update " + table + " set A1_VAL = 99";
    struct tCase {
        const char *what;
        tFrame request;
    } cases[] = {
        {"exec", s->Text(OP_SQLEXEC, update)},
        {"exec drop", s->Text(OP_SQLEXEC, "drop table " + table)},
        {"exec2", s->Request(OP_SQLEXEC2).Text(update).Int(0).Text("")},
        {"query", s->Text(OP_QUERY, update)},
        {"query exec", s->Text(OP_QUERY, "EXEC something")},
        {"query2", s->Request(OP_QUERY2).Text(update).Text("")},
        {"sqltoarr", s->Request(OP_SQLTOARR).Text(update).Text("")},
        {"sqltoarr exec", s->Request(OP_SQLTOARR).Text("EXEC something").Text("")},
        {"prepare", s->Request(OP_SQLPREPARE).Text(update)},
        {"spexec", s->Request(OP_SPEXEC).Text("vt_any").Short(0)},
        {"cte", s->Text(OP_QUERY, "with x as (" + update + " returning 1) select * from x")},
    };
    for (const tCase &c : cases) {
        tFrame reply;
        EXPECT_EQ(s->Call(c.request, reply), -19) << c.what;
    }
    EXPECT_EQ(s->Insert(table, "A1_COD", {{"R"}}), -19);
    std::string error;
    s->LastError(error);
    EXPECT_NE(error.find("Insert not supported on READONLY Connection."), std::string::npos) << error;
    if (IsStandIn()) {
        // Nothing that writes reached the DBMS: a refusal there would read as the same -19.
        EXPECT_EQ(StandinBeyondReads(mark), "") << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select count(*), sum(A1_VAL) from " + table), "2|4.5");
    }
    tStandinScript rules;
    rules.On("select count(*) from " + table).Columns({"N:I"}).Row({"2"});
    StandinRules(rules);
    int16_t area = 0;
    EXPECT_EQ(s->Query("select count(*) from " + table, &area), 0) << s->Error();
}

// Malformed requests are refused with a status and the session goes on.
TEST_P(SqlRequests, MalformedRequestsAreRefused) {
    if (!HoldsRows())
        GTEST_SKIP() << "the row written last is read back from the database";
    const std::string table = Table(0);
    auto s = Session();
    auto cipherField = [&](int32_t ivLength, int32_t ivBytes, int32_t cipherLength, int32_t cipherBytes) {
        tFrame f = s->Request(OP_SQLEXEC);
        f.Char(1).Int(ivLength);
        std::string iv(static_cast<size_t>(ivBytes), 'i');
        f.Bytes(iv.data(), iv.size()).Int(cipherLength);
        std::string text(static_cast<size_t>(cipherBytes), 'c');
        return f.Bytes(text.data(), text.size());
    };
    struct tCase {
        const char *what;
        tFrame request;
        int16_t status;
    } cases[] = {
        {"iv short", cipherField(8, 8, 16, 16), -19},
        {"iv negative", cipherField(-1, 0, 16, 16), -19},
        {"iv past the end", cipherField(1000, 16, 16, 16), -19},
        {"cipher not a block multiple", cipherField(16, 16, 15, 15), -19},
        {"cipher negative", cipherField(16, 16, -16, 16), -19},
        {"cipher past the end", cipherField(16, 16, 64, 16), -19},
        {"flag 1 without a cipher", cipherField(16, 16, 16, 16), -19},
        {"text without its end", s->Request(OP_SQLEXEC).Char(0).Bytes("select", 6), -19},
        {"value list longer",
         s->Request(OP_QUERY2)
             .Text("select ?::text")
             .Text("a\x02"
                   "b"),
         -19},
        {"value list shorter", s->Request(OP_QUERY2).Text("select ?::text, ?::text").Text("a"), -19},
        {"procedure count past the request", s->Request(OP_SPEXEC).Text("vt_x").Short(1000), -19},
        {"procedure value cut short", s->Request(OP_SPEXEC).Text("vt_x").Short(1).Char('F').Int(1), -86},
        {"bind count past the request", s->Request(OP_SQLBIND).Short(1).Short(30000), -10},
        {"exec2 cut short", s->Request(OP_SQLEXEC2).Text("select 1"), -86},
    };
    for (const tCase &c : cases) {
        tFrame reply;
        EXPECT_EQ(s->Call(c.request, reply), c.status) << c.what;
        EXPECT_TRUE(s->Alive()) << c.what;
    }
    // A row count the data cannot hold reserves nothing.
    EXPECT_EQ(s->Insert(table, "A1_COD", {{"A"}}, 1000000, 1), -19);
    EXPECT_EQ(s->Insert(table, "A1_COD", {{"A", "B"}}), -19);
    EXPECT_EQ(s->Insert(table, "A1_COD", {{"A"}}), 0) << s->Error();
    EXPECT_EQ(List("select R_E_C_N_O_ from " + table), "1");
    EXPECT_NE(server_->Process().Output().find("Encrypted string received, but there is no encryption method "
                                               "enabled!"),
              std::string::npos);
}

// Without DBPulse a slow query gets its reply alone.
TEST_P(SqlRequests, NoPulseWithoutDBPulse) {
    auto s = Session();
    // A stand-in kind takes two seconds over a query of a table.
    const std::string slow = IsStandIn() ? "select A1_COD from S_SLOW"
                             : IsMySQL() ? "select sleep(2)"
                                         : "select pg_sleep(2)";
    tStandinScript rules;
    rules.On(slow).Delay(2000).Columns({"A1_COD:C:6"});
    StandinRules(rules);
    int pulses = 0;
    tFrame reply;
    EXPECT_EQ(CallThroughPulses(*s, s->Text(OP_QUERY, slow), pulses, reply), 0) << s->Error();
    EXPECT_EQ(pulses, 0);
}

// A client of build 20180808 sends its texts without the flag byte.
TEST_P(SqlRequests, OlderClientSendsNoFlagByte) {
    const std::string table = Table(1);
    tStandinScript rules;
    rules.On("update " + table + " set A1_NOME = 'OLD'").RowCount(1);
    rules.On("select A1_NOME from " + table).Columns({"A1_NOME:C:20"}).Row({"'OLD'"});
    StandinRules(rules);
    auto s = Session("E2E", "20180808");
    s->flagByte = false;
    int32_t rows = 0;
    EXPECT_EQ(s->Exec("update " + table + " set A1_NOME = 'OLD'", &rows), 0) << s->Error();
    EXPECT_EQ(rows, 1);
    int16_t area = 0;
    EXPECT_EQ(s->Query("select A1_NOME from " + table, &area), 0) << s->Error();
}

// A server at SecurityLevel 1 with DBPulse 1: enciphered texts run, and a query or a procedure that keeps
// the DBMS busy for 3 seconds is answered by -45 frames first. A client whose hello does not say it reads
// them elsewhere gets none before the reply of any other request; one that says so gets them there too.
class SqlCipherAndPulse : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    void Configure(tTableServer &server) override {
        server.SetGeneral("SecurityLevel", "1");
        server.SetGeneral("DBPulse", "1");
    }
    std::unique_ptr<tSqlClient> Session(const std::string &features = "") {
        auto client = std::make_unique<tSqlClient>();
        EXPECT_TRUE(client->Login(server_->Port(), Environment(), "tester", features))
            << server_->Process().Output();
        return client;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, SqlCipherAndPulse, ::testing::Values(tDbms::Postgres, tDbms::MySQL),
                         DbmsParamName);

TEST_P(SqlCipherAndPulse, EncipheredTextsAndPulses) {
    ASSERT_EQ(server_->MakeTable("S_CIPHER", 2), "");
    auto s = Session();
    tFrame request = s->Request(OP_SQLEXEC);
    Enciphered(request, "update S_CIPHER set A1_NOME = 'ENC' where R_E_C_N_O_ = 2");
    tFrame reply;
    ASSERT_EQ(s->Call(request, reply), 0) << s->Error();
    EXPECT_EQ(reply.GetInt(), 1);
    EXPECT_EQ(server_->Db().Run("select trim(A1_NOME) from S_CIPHER where R_E_C_N_O_ = 2"), "ENC");
    tFrame query = s->Request(OP_QUERY);
    Enciphered(query, "select A1_NOME from S_CIPHER");
    // A query may outlast the one-second pulse on a loaded machine: its pulses come before the reply.
    int early = 0;
    EXPECT_EQ(CallThroughPulses(*s, query, early, reply), 0) << s->Error();
    tFrame wrongKey = s->Request(OP_SQLEXEC);
    Enciphered(wrongKey, "select 1", "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(s->Call(wrongKey, reply), -19);
    EXPECT_TRUE(s->Alive());

    ASSERT_EQ(Db(IsMySQL() ? "create procedure vt_sleep(in a double, out r double) select a + sleep(3) into r"
                           : "create function vt_sleep(a numeric, out r numeric) language sql as "
                             "$$ select a from pg_sleep(3) $$"),
              "");
    const std::string sleep = IsMySQL() ? "select sleep(3)" : "select pg_sleep(3)";
    int pulses = 0;
    EXPECT_EQ(CallThroughPulses(*s, s->Text(OP_QUERY, sleep), pulses, reply), 0);
    EXPECT_GE(pulses, 1);
    EXPECT_EQ(CallThroughPulses(*s, s->Request(OP_SPEXEC).Text("vt_sleep").Short(1).Char('F').Double(7),
                                pulses, reply),
              1)
        << s->Error();
    EXPECT_GE(pulses, 1);
    // A statement that is not a query or a procedure gets no pulse.
    EXPECT_EQ(CallThroughPulses(*s, s->Text(OP_SQLEXEC, sleep), pulses, reply), 0);
    EXPECT_EQ(pulses, 0);
    auto reads = Session("K");
    EXPECT_EQ(CallThroughPulses(*reads, reads->Text(OP_SQLEXEC, sleep), pulses, reply), 0);
    EXPECT_GE(pulses, 1);
}

INSTANTIATE_TEST_SUITE_P(Oracle, SqlRequests,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

} // namespace
} // namespace vandrel::test
