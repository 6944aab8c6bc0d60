// labels: pg mariadb e2e
// The SQL calls of the client library through the real server and PostgreSQL: statements and their row
// counts, array executions in and out of a transaction, bulk inserts and their record numbers, queries in
// both forms, queries into text arrays, stored procedures over the value types, the session ids, and
// statements that outlast the reply time-out with keep-alive frames (paced by the client's time-out, on
// MariaDB too), and calls that get none within it from a server that has stopped. Effects are checked in the
// database with its own client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/include/kvapi.h"
#include "lib_vandrel/odbc/connstring.h"
#include "tests/client/kvapidir.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/tcpproxy.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// A data connection of the library, disconnected and released at the end of the scope.
class tConn {
public:
    explicit tConn(int port, const std::string &environment = tTableServer::kEnvironment)
        : handle_(ZQ_GetQorConn(0, static_cast<int16_t>(port))) {
        status_ = ZQ_Connect(handle_, "127.0.0.1", environment.c_str(), "sqlapp");
    }
    ~tConn() {
        ZQ_DisConnect(handle_);
        ZQ_Release(handle_);
    }
    operator void *() const { return handle_; }
    int16_t Status() const { return status_; }
    std::string Error() {
        char text[1024] = "";
        ZQ_GetError(handle_, text, static_cast<int16_t>(sizeof text));
        return text;
    }
    uint32_t Rows() {
        uint32_t rows = 12345;
        ZQ_RowCount(handle_, &rows);
        return rows;
    }
    // A character field of the current record, trailing blanks cut.
    std::string Text(int16_t wa, const char *field, int length) {
        const char *value = ZQ_GetInternalFld(handle_, wa, field);
        if (value == nullptr)
            return "<none>";
        std::string text(value, static_cast<size_t>(length));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
            text.pop_back();
        return text;
    }

private:
    void *handle_;
    int16_t status_;
};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// One real server per fixture; its General settings come from the derived fixture.
class tSqlServer : public ::testing::Test {
protected:
    static tTableServer *Start(const std::vector<std::pair<std::string, std::string>> &general,
                               bool &started) {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return nullptr;
        auto *server = new tTableServer(pg);
        for (const auto &[key, value] : general)
            server->SetGeneral(key, value);
        started = server->Start();
        return server;
    }
};

class KvapiSql : public tSqlServer {
protected:
    static void SetUpTestSuite() { server_ = Start({}, started_); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    std::string Db(const std::string &sql) { return server_->Db().Run(sql); }
    int Port() { return server_->Port(); }

    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(KvapiSql, StatementsAndTheirRowCounts) {
    ASSERT_EQ(server_->MakeTable("T_SQLEXEC", 5), "");
    tKvapiDir dir("[GENERAL]\nReplyTimeout=3\n");
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    EXPECT_EQ(ZQ_Execute(c, "update T_SQLEXEC set A1_VAL = 1 where R_E_C_N_O_ <= 3", 0), 0) << c.Error();
    EXPECT_EQ(c.Rows(), 3u);
    EXPECT_EQ(Db("select count(*) from T_SQLEXEC where A1_VAL = 1"), "3");

    // Only the first length characters run.
    const std::string statement = "update T_SQLEXEC set A1_NOME = 'PREFIX' where R_E_C_N_O_ = 4";
    const std::string both = statement + " or R_E_C_N_O_ = 5";
    EXPECT_EQ(ZQ_Execute(c, both.c_str(), static_cast<int32_t>(statement.size())), 0) << c.Error();
    EXPECT_EQ(c.Rows(), 1u);
    EXPECT_EQ(Db("select string_agg(R_E_C_N_O_::text, ',') from T_SQLEXEC where A1_NOME = 'PREFIX'"), "4");

    // Each statement replaces the count: psqlODBC reports 0 for DDL; a failure leaves 0.
    EXPECT_EQ(ZQ_Execute(c, "create table T_SQLEXEC_DDL (a int)", 0), 0) << c.Error();
    EXPECT_EQ(c.Rows(), 0u);
    EXPECT_EQ(Db("select to_regclass('T_SQLEXEC_DDL') is not null"), "t");
    EXPECT_EQ(ZQ_Execute(c, "update T_SQLEXEC_NOSUCH set a = 1", 0), KVAPI_COMMAND_FAILED);
    EXPECT_EQ(c.Rows(), 0u);
    EXPECT_NE(c.Error(), "");
}

TEST_F(KvapiSql, ArrayExecutionInAndOutOfATransaction) {
    ASSERT_EQ(server_->MakeTable("T_SQLEXEC2", 0), "");
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const char *insert = "insert into T_SQLEXEC2 (A1_COD, R_E_C_N_O_) values (?, ?)";
    EXPECT_EQ(ZQ_Execute2(c, insert, 0,
                          "X1\x02"
                          "101\x01X2\x02"
                          "102"),
              0)
        << c.Error();
    const std::string rows =
        "select string_agg(trim(A1_COD) || '=' || R_E_C_N_O_, ',' order by 1) from T_SQLEXEC2";
    EXPECT_EQ(Db(rows), "X1=101,X2=102");

    ASSERT_EQ(ZQ_StrCmtCtl(c), 0);
    EXPECT_EQ(ZQ_Execute2(c, insert, 0,
                          "X3\x02"
                          "103"),
              0)
        << c.Error();
    ASSERT_EQ(ZQ_Rollbk(c), 0);
    ASSERT_EQ(ZQ_EndCmtCtl(c), 0);
    EXPECT_EQ(Db(rows), "X1=101,X2=102");

    ASSERT_EQ(ZQ_StrCmtCtl(c), 0);
    EXPECT_EQ(ZQ_Execute2(c, insert, 0,
                          "X4\x02"
                          "104"),
              0)
        << c.Error();
    ASSERT_EQ(ZQ_Commit(c, "array"), 0);
    ASSERT_EQ(ZQ_EndCmtCtl(c), 0);
    EXPECT_EQ(Db(rows), "X1=101,X2=102,X4=104");
}

// The rows of a bulk insert: row count, value count, then every value as a length and its bytes.
std::string InsertData(const std::vector<std::vector<std::string>> &rows) {
    std::string data;
    auto put = [&](int32_t v) { data.append(reinterpret_cast<const char *>(&v), 4); };
    put(static_cast<int32_t>(rows.size()));
    put(rows.empty() ? 0 : static_cast<int32_t>(rows[0].size()));
    for (const auto &row : rows)
        for (const auto &value : row) {
            put(static_cast<int32_t>(value.size()));
            data += value;
        }
    return data;
}

TEST_F(KvapiSql, BulkInsertTakesTheNextRecordNumbers) {
    ASSERT_EQ(server_->MakeTable("T_SQLINSERT", 2), "");
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const std::string data = InsertData({{"B1", "ONE"}, {"B2", "TWO"}});
    EXPECT_EQ(ZQ_DBInsert(c, "T_SQLINSERT", "A1_COD,A1_NOME", data.data(), static_cast<int32_t>(data.size())),
              0)
        << c.Error();
    EXPECT_EQ(Db("select string_agg(trim(A1_COD) || '=' || trim(A1_NOME) || '=' || R_E_C_N_O_, ',' order by "
                 "R_E_C_N_O_) from T_SQLINSERT where R_E_C_N_O_ > 2"),
              "B1=ONE=3,B2=TWO=4");
    // A record written through a work area follows them.
    const int16_t wa = ZQ_Open(c, "T_SQLINSERT", 0, 0);
    ASSERT_GT(wa, 0) << c.Error();
    ZQ_InitRecord(c, wa);
    ZQ_SetInternalFld(c, wa, "A1_COD", "W1    ");
    ZQ_SetInternalFld(c, wa, "D_E_L_E_T_", " ");
    ASSERT_EQ(ZQ_Write(c, wa), 0) << c.Error();
    EXPECT_EQ(ZQ_RecNo(c, wa), 5);
    EXPECT_EQ(ZQ_Close(c, wa), 0);

    const std::string bad = InsertData({{"X", "Y"}});
    EXPECT_EQ(ZQ_DBInsert(c, "T_SQLINSERT", "A1_COD,NOFIELD", bad.data(), static_cast<int32_t>(bad.size())),
              KVAPI_COMMAND_FAILED);
    EXPECT_NE(c.Error().find("NOFIELD"), std::string::npos);
    EXPECT_EQ(Db("select count(*) from T_SQLINSERT"), "5");
}

TEST_F(KvapiSql, QueriesInBothForms) {
    ASSERT_EQ(server_->MakeTable("T_SQLQUERY", 150), "");
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();

    // A result kept on the server and read ahead in blocks: 150 rows cross a block of 100.
    const int16_t wa = ZQ_Query(c, "select A1_COD, A1_VAL from T_SQLQUERY order by R_E_C_N_O_");
    ASSERT_GT(wa, 0) << c.Error();
    EXPECT_LT(wa, 16384);
    std::string codes;
    for (int16_t status = ZQ_First(c, wa); status == 0; status = ZQ_Skip(c, wa, 0, 1))
        codes += c.Text(wa, "A1_COD", 6) + "\n";
    EXPECT_EQ(Lines(codes), Lines(Db("select trim(A1_COD) from T_SQLQUERY order by R_E_C_N_O_")));
    EXPECT_EQ(ZQ_Eof(c, wa), 1);
    EXPECT_EQ(ZQ_Close(c, wa), 0);

    // Both forms run only queries.
    const char *update = "update T_SQLQUERY set A1_NOME = 'QUERY2' where R_E_C_N_O_ = 2";
    EXPECT_EQ(ZQ_Query(c, update), KVAPI_COMMAND_FAILED);
    EXPECT_NE(c.Error().find("Invalid Select / Query Statement"), std::string::npos);
    EXPECT_EQ(ZQ_Query2(c, update, ""), KVAPI_COMMAND_FAILED);
    EXPECT_EQ(Db("select count(*) from T_SQLQUERY where A1_NOME = 'QUERY2'"), "0");
    ASSERT_EQ(ZQ_Execute(c, update, 0), 0) << c.Error();

    // The option text is the value list of the markers.
    const char *byKey = "select A1_NOME, A1_VAL from T_SQLQUERY where A1_COD = ? and R_E_C_N_O_ = ?";
    const int16_t keyed = ZQ_Query2(c, byKey,
                                    "C149\x02"
                                    "2");
    ASSERT_GT(keyed, 0) << c.Error();
    ASSERT_EQ(ZQ_First(c, keyed), 0) << c.Error();
    EXPECT_EQ(c.Text(keyed, "A1_NOME", 20), "QUERY2");
    double value = 0;
    std::memcpy(&value, ZQ_GetInternalFld(c, keyed, "A1_VAL"), 8);
    EXPECT_EQ(value, 3.0);
    EXPECT_EQ(ZQ_Skip(c, keyed, 0, 1), KVAPI_NO_RECORD_FOUND);
    EXPECT_EQ(ZQ_Close(c, keyed), 0);
    EXPECT_EQ(ZQ_Query2(c, byKey, "C149"), KVAPI_COMMAND_FAILED);
    EXPECT_NE(c.Error().find("Invalid bind parameter count"), std::string::npos);

    // PostgreSQL has no prepared statements here.
    EXPECT_EQ(ZQ_SqlPrepare(c, "select A1_COD from T_SQLQUERY where R_E_C_N_O_ = ?"), KVAPI_COMMAND_FAILED);
    EXPECT_EQ(ZQ_SqlFree(c, 1), -11);
}

TEST_F(KvapiSql, QueryIntoTextArrays) {
    ASSERT_EQ(server_->MakeTable("T_SQLARR", 10), "");
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    char *structure = nullptr;
    char *rows = nullptr;
    int32_t length = 0;
    ASSERT_EQ(ZQ_SqlToArr(
                  c, "select A1_COD, A1_VAL, date '2024-01-31' as A1_DAT from T_SQLARR where R_E_C_N_O_ = ?",
                  "7", &structure, &rows, &length),
              0)
        << c.Error();
    ASSERT_NE(structure, nullptr);
    ASSERT_NE(rows, nullptr);
    const std::string shape(structure);
    EXPECT_EQ(shape.rfind("A1_COD,C,6,0;A1_VAL,N,", 0), 0u) << shape;
    EXPECT_NE(shape.find(";A1_DAT,D,"), std::string::npos) << shape;
    ASSERT_EQ(length, 6 + 8 + 8);
    EXPECT_EQ(std::string(rows, 6), "C004  ");
    double value = 0;
    std::memcpy(&value, rows + 6, 8);
    EXPECT_EQ(value, 10.5);
    EXPECT_EQ(std::string(rows + 14, 8), "20240131");
    ZQ_FreeMem(structure);
    ZQ_FreeMem(rows);

    // No row: the structure alone.
    structure = nullptr;
    rows = nullptr;
    EXPECT_EQ(
        ZQ_SqlToArr(c, "select A1_COD from T_SQLARR where R_E_C_N_O_ = ?", "99", &structure, &rows, &length),
        0);
    EXPECT_NE(structure, nullptr);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(length, 0);
    ZQ_FreeMem(structure);
}

// The statements PostgreSQL logged for backend `pid` from byte `offset` of its log up to the one holding
// `marker` (sent last, so that what came before it is in the log once it is there); the offset moves past
// it. Each is the text after "statement: " or "execute <name>: ".
std::vector<std::string> LoggedUpTo(const std::string &log, const std::string &pid, const std::string &marker,
                                    std::streamoff &offset) {
    const std::string tag = "[" + pid + "] LOG:  ";
    std::vector<std::string> sent;
    for (int attempt = 0; attempt < 200; ++attempt) {
        sent.clear();
        std::ifstream in(log);
        in.seekg(offset);
        std::streamoff end = offset;
        for (std::string line; std::getline(in, line);) {
            end = in.tellg();
            const size_t at = line.find(tag);
            const size_t colon = at == std::string::npos ? at : line.find(": ", at + tag.size());
            if (colon == std::string::npos)
                continue;
            std::string text = line.substr(colon + 2);
            if (text.find(marker) != std::string::npos) {
                offset = end;
                return sent;
            }
            sent.push_back(text);
        }
        usleep(50000);
    }
    ADD_FAILURE() << "the log never showed " << marker;
    return sent;
}

// A one-value SqlToArr of a text the session has run before: one request to the server and one statement to
// PostgreSQL, the text kept prepared and only bound and executed, with the rows of each value.
TEST_F(KvapiSql, AOneValueSqlToArrIsOneRequestAndOneStatement) {
    const std::string log = EnvOrEmpty("VANDREL_TEST_PG_LOG");
    ASSERT_EQ(server_->MakeTable("T_SQLONE", 10), "");
    tTcpProxy relay(static_cast<uint16_t>(Port()));
    tConn c(relay.Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const char *sql = "select A1_COD, A1_NOME from T_SQLONE where R_E_C_N_O_ = ?";
    auto run = [&](const char *sqlText, const char *key) {
        char *structure = nullptr;
        char *rows = nullptr;
        int32_t length = 0;
        EXPECT_EQ(ZQ_SqlToArr(c, sqlText, key, &structure, &rows, &length), 0) << c.Error();
        std::string out = rows != nullptr ? std::string(rows, static_cast<size_t>(length)) : "";
        ZQ_FreeMem(structure);
        ZQ_FreeMem(rows);
        return out;
    };
    // The backend of the session's connection, and the log from here on.
    double backend = 0;
    const std::string pidRow = run("select pg_backend_pid() as A1_VAL", "");
    ASSERT_EQ(pidRow.size(), sizeof backend);
    std::memcpy(&backend, pidRow.data(), sizeof backend);
    const std::string pid = std::to_string(static_cast<long long>(backend));
    std::streamoff offset = 0;
    if (!log.empty())
        offset = std::ifstream(log, std::ios::ate).tellg();
    int marks = 0;
    auto span = [&] {
        const std::string marker = "end of span " + std::to_string(++marks);
        run(("select '" + marker + "' as A1_COD from T_SQLONE where R_E_C_N_O_ = ?").c_str(), "1");
        return log.empty() ? std::vector<std::string>{} : LoggedUpTo(log, pid, marker, offset);
    };
    span();
    // The first two runs of the text: once in one step, then prepared to be kept.
    EXPECT_EQ(run(sql, "1"), "C010  NAME1               ");
    EXPECT_EQ(run(sql, "2"), "C009  NAME2               ");
    span();
    relay.ResetRoundTrips();
    EXPECT_EQ(run(sql, "3"), "C008  NAME3               ");
    EXPECT_EQ(run(sql, "99"), "");
    EXPECT_EQ(run(sql, "10"), "C001  NAME10              ");
    EXPECT_EQ(relay.RoundTrips(), 3);
    if (!log.empty()) {
        const std::vector<std::string> sent = span();
        ASSERT_EQ(sent.size(), 3u) << ::testing::PrintToString(sent);
        for (const std::string &text : sent)
            EXPECT_NE(text.find("from T_SQLONE where R_E_C_N_O_ = $1"), std::string::npos) << text;
    }
}

// What a SqlToArr run gives the client: its status, the structure text and the rows.
std::string ArrRun(tConn &c, const std::string &sql, const char *key) {
    char *structure = nullptr;
    char *rows = nullptr;
    int32_t length = 0;
    const int16_t status = ZQ_SqlToArr(c, sql.c_str(), key, &structure, &rows, &length);
    std::string out = std::to_string(status) + "|" + (structure != nullptr ? structure : "") + "|" +
                      (rows != nullptr ? std::string(rows, static_cast<size_t>(length)) : "");
    ZQ_FreeMem(structure);
    ZQ_FreeMem(rows);
    return out;
}

// A server whose connections to PostgreSQL run through a relay that counts their exchanges: what a request
// costs on the database side, prepares, describes and savepoints that the statement log leaves out included.
class KvapiSqlCounted : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        tConnString odbc(pg);
        relay_ = std::make_unique<tTcpProxy>(static_cast<uint16_t>(std::stoi(odbc.Get("PORT"))));
        odbc.Set("PORT", std::to_string(relay_->Port()));
        server_ = std::make_unique<tTableServer>(odbc.ToString());
        ASSERT_TRUE(server_->Start()) << server_->Failure();
    }

    std::unique_ptr<tTcpProxy> relay_;
    std::unique_ptr<tTableServer> server_;
};

// A one-value SqlToArr of a text the session keeps prepared is one exchange with PostgreSQL (only binding and
// executing it: no prepare, describe or transaction statement of its own), whatever the value finds; the rows
// are those of each value. Inside a transaction psqlODBC, at its default rollback of a failed statement,
// releases and sets its savepoint before each statement in an exchange of its own: that one protects the
// transaction from a statement that fails (a kept plan whose table changed) and is counted, not left out.
TEST_F(KvapiSqlCounted, AKeptOneValueSqlToArrIsOneExchangeWithTheDatabase) {
    ASSERT_EQ(server_->MakeTable("T_SQLEX", 10), "");
    tConn c(server_->Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const std::string sql = "select A1_COD, A1_NOME from T_SQLEX where R_E_C_N_O_ = ?";
    const struct {
        const char *key;
        const char *rows;
    } runs[] = {
        {"3", "C008  NAME3               "},
        {"99", ""},
        {"10", "C001  NAME10              "},
    };
    const std::string structure = "A1_COD,C,6,0;A1_NOME,C,20,0;|";
    const struct {
        bool inTransaction;
        int exchanges;
    } modes[] = {{false, 1}, {true, 2}};
    for (const auto &[inTransaction, exchanges] : modes) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "outside a transaction");
        if (inTransaction) {
            ASSERT_EQ(ZQ_StrCmtCtl(c), 0) << c.Error();
        }
        // Once in one step, then prepared to be kept.
        for (const char *key : {"1", "2"})
            ASSERT_EQ(ArrRun(c, sql, key).substr(0, 2), "0|") << c.Error();
        for (const auto &run : runs) {
            SCOPED_TRACE(run.key);
            relay_->ResetRoundTrips();
            EXPECT_EQ(ArrRun(c, sql, run.key), "0|" + structure + run.rows);
            EXPECT_EQ(relay_->RoundTrips(), exchanges);
        }
        if (inTransaction) {
            ASSERT_EQ(ZQ_Commit(c, "counted"), 0) << c.Error();
        }
    }
}

// Makes `table` anew with a code (6) and a name (20) and opens it: its work area, or 0.
int16_t MakeCodeNameTable(tConn &c, const char *table) {
    void *d = ZQ_GetCreateStruct(2, 0, 0);
    ZQ_SetCreateField(d, 0, "UL_COD", 'C', 6, 0, 0);
    ZQ_SetCreateField(d, 1, "UL_NAME", 'C', 20, 0, 0);
    ZQ_DeleteFile(c, table);
    if (ZQ_CreateFile(c, table, d) != 0)
        return 0;
    return std::max<int16_t>(ZQ_Open(c, table, 0, 0), 0);
}

// An application's loop (open, first, skip, seek, begin, insert, lock, update, unlock, commit, close) twice,
// with the exchanges each call costs with PostgreSQL. The first round reads in autocommit; the second runs
// every call in transaction mode, which the first round's begin started and its commit did not end, where
// psqlODBC sets its savepoint before each statement. A skip inside the page is one exchange in both rounds
// (the record's read); first is one page that brings the record in both; an exact seek is its page, which
// brings the record, in both (in the second round in one step with its key written in, the savepoint in the
// same exchange). What the client reads is
// the table's, and the round's writes are there.
TEST_F(KvapiSqlCounted, TheLoopsReadsAreAnExchangeAStatementAfterACommitToo) {
    tConn c(server_->Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const char *table = "T_LOOPX";
    int16_t wa = MakeCodeNameTable(c, table);
    ASSERT_GT(wa, 0) << c.Error();
    auto set = [&](const char *field, std::string value, size_t width) {
        value.resize(width, ' ');
        return ZQ_SetInternalFld(c, wa, field, value.c_str()) > 0;
    };
    for (int i = 0; i < 20; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "A%05d", i);
        ZQ_InitRecord(c, wa);
        ASSERT_TRUE(set("UL_COD", code, 6) && set("UL_NAME", "LOADED", 20));
        ASSERT_EQ(ZQ_Write(c, wa), 0) << c.Error();
    }
    ASSERT_EQ(ZQ_CreateIndex(c, wa, "T_LOOPX1", "UL_COD"), 0) << c.Error();
    // The statements the reads keep prepared, prepared once.
    ASSERT_EQ(ZQ_First(c, wa), 0) << c.Error();
    ASSERT_EQ(ZQ_Skip(c, wa, 0, 1), 0) << c.Error();
    ASSERT_EQ(ZQ_SetKey(c, wa, 2), 0) << c.Error();
    ASSERT_EQ(ZQ_Seek2(c, wa, "A00005", 6, 0), 0) << c.Error();
    ASSERT_EQ(ZQ_Close(c, wa), 0);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "the first round" : "the round after a commit");
        std::string counts;
        std::vector<int> exchanges;
        int32_t recno = 0;
        auto call = [&](const char *name, const std::function<int16_t()> &f) {
            relay_->ResetRoundTrips();
            const int16_t status = f();
            exchanges.push_back(relay_->RoundTrips());
            counts += std::string(counts.empty() ? "" : ", ") + name + " " + std::to_string(exchanges.back());
            return status;
        };
        ASSERT_GT(call("open", [&] { return wa = ZQ_Open(c, table, 0, 0); }), 0) << c.Error();
        ASSERT_EQ(call("first", [&] { return ZQ_First(c, wa); }), 0) << c.Error();
        EXPECT_EQ(ZQ_RecNo(c, wa), 1);
        EXPECT_EQ(c.Text(wa, "UL_COD", 6), "A00000");
        ASSERT_EQ(call("skip", [&] { return ZQ_Skip(c, wa, 0, 1); }), 0) << c.Error();
        EXPECT_EQ(ZQ_RecNo(c, wa), 2);
        EXPECT_EQ(c.Text(wa, "UL_COD", 6), "A00001");
        ASSERT_EQ(call("seek",
                       [&] {
                           const int16_t key = ZQ_SetKey(c, wa, 2);
                           return key != 0 ? key : ZQ_Seek2(c, wa, "A00005", 6, 0);
                       }),
                  0)
            << c.Error();
        EXPECT_EQ(ZQ_RecNo(c, wa), 6);
        EXPECT_EQ(c.Text(wa, "UL_NAME", 20), "LOADED");
        ASSERT_EQ(call("begin", [&] { return ZQ_StrCmtCtl(c); }), 0) << c.Error();
        ASSERT_EQ(call("insert",
                       [&] {
                           ZQ_InitRecord(c, wa);
                           if (!set("UL_COD", "R" + std::to_string(round), 6) ||
                               !set("UL_NAME", "INSERTED", 20))
                               return int16_t(-1);
                           const int16_t written = ZQ_Write(c, wa);
                           recno = ZQ_RecNo(c, wa);
                           return written;
                       }),
                  0)
            << c.Error();
        ASSERT_EQ(call("lock", [&] { return ZQ_Lock(c, wa, recno); }), 0) << c.Error();
        ASSERT_EQ(
            call("update", [&] { return set("UL_NAME", "UPDATED", 20) ? ZQ_UpdateR(c, wa, 0, recno) : -1; }),
            0)
            << c.Error();
        ASSERT_EQ(call("unlock", [&] { return ZQ_UnLock(c, wa, recno); }), 0) << c.Error();
        ASSERT_EQ(call("commit", [&] { return ZQ_Commit(c, "loop"); }), 0) << c.Error();
        ASSERT_EQ(call("close", [&] { return ZQ_Close(c, wa); }), 0) << c.Error();
        std::printf("exchanges with the database, round %d: %s\n", round, counts.c_str());
        EXPECT_EQ(exchanges[1], 1) << counts;
        EXPECT_EQ(exchanges[2], 1) << counts;
        EXPECT_EQ(exchanges[3], 1) << counts;
    }
    ASSERT_EQ(ZQ_EndCmtCtl(c), 0) << c.Error();
    wa = ZQ_Open(c, table, 0, 0);
    ASSERT_GT(wa, 0) << c.Error();
    std::string written;
    for (int step = ZQ_First(c, wa); step == 0; step = ZQ_Skip(c, wa, 0, 1))
        if (c.Text(wa, "UL_COD", 6)[0] == 'R')
            written += c.Text(wa, "UL_COD", 6) + ":" + c.Text(wa, "UL_NAME", 20) + ";";
    EXPECT_EQ(written, "R1:UPDATED;R2:UPDATED;");
    ZQ_Close(c, wa);
}

// A seek whose key PostgreSQL refuses before it runs anything (bytes invalid in the client encoding) answers
// an error inside the client's transaction and leaves it going: the commit keeps the row written before.
TEST_F(KvapiSql, ASeekKeyTheDatabaseRefusesLeavesTheTransactionGoing) {
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const char *table = "T_SEEKBAD";
    int16_t wa = MakeCodeNameTable(c, table);
    ASSERT_GT(wa, 0) << c.Error();
    ASSERT_EQ(ZQ_CreateIndex(c, wa, "T_SEEKBAD1", "UL_COD"), 0) << c.Error();
    ASSERT_EQ(ZQ_SetKey(c, wa, 2), 0) << c.Error();
    ASSERT_EQ(ZQ_StrCmtCtl(c), 0) << c.Error();
    ZQ_InitRecord(c, wa);
    ASSERT_GT(ZQ_SetInternalFld(c, wa, "UL_COD", "W1    "), 0);
    ASSERT_GT(ZQ_SetInternalFld(c, wa, "UL_NAME", "WRITTEN             "), 0);
    ASSERT_EQ(ZQ_Write(c, wa), 0) << c.Error();
    EXPECT_LT(ZQ_Seek2(c, wa, "\xE9t\xE9   ", 6, 0), 0);
    ASSERT_EQ(ZQ_Commit(c, "badkey"), 0) << c.Error();
    ASSERT_EQ(ZQ_EndCmtCtl(c), 0) << c.Error();
    EXPECT_EQ(Db("select trim(UL_NAME) from T_SEEKBAD where UL_COD = 'W1'"), "WRITTEN");
    ZQ_Close(c, wa);
}

// A text run again after another session changed its table answers as a new text would: the shape the
// client is given and the rows follow the table as it now is.
TEST_F(KvapiSql, ATextRunAgainFollowsItsChangedTable) {
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    struct tCase {
        const char *name;
        const char *create;
        const char *select;
        const char *change;
        const char *expected;
    };
    const tCase cases[] = {
        {"longer varchar", "create table T_RA(K int, V varchar(10)); insert into T_RA values (1, 'abc')",
         "select V from T_RA where K = ?",
         "alter table T_RA alter V type varchar(40); update T_RA set V = 'abcdefghijklmnopqrstuvwxyz0123'",
         "0|V,C,40,0;|abcdefghijklmnopqrstuvwxyz0123          "},
        {"table made again", "create table T_RA(K int, V int); insert into T_RA values (1, 5)",
         "select * from T_RA where K = ?",
         "drop table T_RA; create table T_RA(K int, W varchar(3), V varchar(2)); insert into T_RA values (1, "
         "'xy', 'z')",
         nullptr},
        {"column added", "create table T_RA(K int, V varchar(4)); insert into T_RA values (1, 'a')",
         "select V, T_RA.* from T_RA where K = ?", "alter table T_RA add column W varchar(5) default 'wide'",
         nullptr},
        {"null then value", "create table T_RA(K int, V varchar(6)); insert into T_RA values (1, null)",
         "select V from T_RA where K = ?", "update T_RA set V = 'filled'", "0|V,C,6,0;|filled"},
    };
    for (const tCase &one : cases) {
        SCOPED_TRACE(one.name);
        ASSERT_EQ(Db(std::string("drop table if exists T_RA; ") + one.create), "");
        // Once in one step, then prepared and kept, then run again on the kept statement.
        for (int i = 0; i < 3; ++i)
            ArrRun(c, one.select, "1");
        ASSERT_EQ(Db(one.change), "");
        const std::string fresh = ArrRun(c, std::string(one.select) + " and 0 = 0", "1");
        if (one.expected != nullptr) {
            EXPECT_EQ(fresh, one.expected);
        }
        EXPECT_EQ(ArrRun(c, one.select, "1"), fresh);
        EXPECT_EQ(ArrRun(c, one.select, "1"), fresh);
    }
    Db("drop table if exists T_RA");
}

// A driver that sizes a column of unknown length by the longest value of the result (psqlODBC's
// UnknownSizes=2) describes the same prepared text with other sizes from one run to the next.
class KvapiSqlSizedByData : public tSqlServer {
protected:
    static void SetUpTestSuite() {
        const std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg + ";UnknownSizes=2;MaxVarcharSize=0");
        started_ = server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

// Run again with longer values than its earlier runs, a kept text gives them whole, as a new text does.
TEST_F(KvapiSqlSizedByData, AKeptTextGivesLongerValuesWhole) {
    ASSERT_EQ(
        server_->Db().Run("drop table if exists T_RB; create table T_RB(K int, V text, W varchar); "
                          "insert into T_RB values (1, 'ab', 'cd'), (2, 'abcdefghijkl', 'cdefghijklmnop')"),
        "");
    tConn c(server_->Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const char *sql = "select V || '' as V, W from T_RB where K = ?";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ArrRun(c, sql, "1"), "0|V,C,2,0;W,C,2,0;|abcd");
    const std::string longer = "0|V,C,12,0;W,C,14,0;|abcdefghijklcdefghijklmnop";
    EXPECT_EQ(ArrRun(c, std::string(sql) + " and 0 = 0", "2"), longer);
    EXPECT_EQ(ArrRun(c, sql, "2"), longer);
    EXPECT_EQ(ArrRun(c, sql, "1"), "0|V,C,2,0;W,C,2,0;|abcd");
}

TEST_F(KvapiSql, StoredProcedureOverTheValueTypes) {
    ASSERT_EQ(
        Db("create function vt_types(a varchar, d varchar, n numeric, l varchar, out r1 varchar, out r2 "
           "numeric) language sql as $$ select a || '|' || to_char(d::date, 'YYYYMMDD') || '|' || l, n * 2 "
           "$$"),
        "");
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    char descriptor[KVAPI_PROCEDURE_SIZE] = "C/008/0/A/003/0/D/010/0/F/008/0/L/001/0/*";
    char data[KVAPI_PROCEDURE_SIZE] = {};
    const double n = 2.25;
    std::memcpy(data, "vt_typesabc2024-01-31", 21);
    std::memcpy(data + 21, &n, 8);
    data[29] = 'T';
    ASSERT_EQ(ZQ_ProcExec(c, descriptor, data), 2) << c.Error();
    EXPECT_STREQ(descriptor, "C/014/0/F/008/0/*");
    EXPECT_EQ(std::string(data, 14), "abc|20240131|T");
    double out = 0;
    std::memcpy(&out, data + 14, 8);
    EXPECT_EQ(out, 4.5);

    char missing[KVAPI_PROCEDURE_SIZE] = "C/008/0/*";
    EXPECT_LT(ZQ_ProcExec(c, missing, const_cast<char *>("vt_nosuch")), 0);
    EXPECT_EQ(ZQ_Execute(c, "select 1", 0), 0) << "the session goes on";
}

TEST_F(KvapiSql, SessionIds) {
    tConn c(Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    EXPECT_GT(ZQ_GetSID(c), 0);
    char id[64] = {};
    const int32_t length = ZQ_GetDBSID(c, id, sizeof id);
    ASSERT_GT(length, 1);
    EXPECT_EQ(static_cast<int32_t>(std::strlen(id)) + 1, length);
    char cut[3] = {'#', '#', '#'};
    EXPECT_EQ(ZQ_GetDBSID(c, cut, sizeof cut), length);
    EXPECT_EQ(std::string(cut), std::string(id, 2));
}

// With the server's default settings, requests that wait on a table another session holds for longer than
// the client's ReplyTimeout live on the keep-alive frames the server paces by that time-out, and answer their
// outcome: an UPDATE by ZQ_Execute, an ALTERFILE and a QUERY, on PostgreSQL and on MariaDB, with reply
// time-outs of 3 s (a 7-s hold) and 40 s (a 44-s hold). Every case runs at once, each on a table of its own,
// so the test takes about the longer hold.
TEST_F(KvapiSql, LongRequestsOutlastTheClientsReplyTimeoutWithTheDefaultPulse) {
    VANDREL_REQUIRE_ENV(mysql, "VANDREL_TEST_MYSQL");
    tTableServer maria(mysql, tDbms::MySQL);
    ASSERT_TRUE(maria.Start()) << maria.Failure();

    enum class tRequest { Update, AlterFile, Query };
    struct tCase {
        tTableServer *server = nullptr;
        tRequest request = tRequest::Update;
        int replyTimeout = 0;
        std::string table;
        std::unique_ptr<tConn> conn;
        // Filled by the case's thread.
        int16_t status = -32768;
        double seconds = 0;
        bool connected = false;
        std::string answer, error, held;
    };
    std::vector<tCase> cases;
    for (tTableServer *server : {server_, &maria})
        for (int replyTimeout : {3, 40})
            for (tRequest request : {tRequest::Update, tRequest::AlterFile, tRequest::Query}) {
                tCase &c = cases.emplace_back();
                c.server = server;
                c.request = request;
                c.replyTimeout = replyTimeout;
                c.table =
                    "T_RT" + std::to_string(replyTimeout) + "_" + std::to_string(static_cast<int>(request));
                ASSERT_EQ(server->MakeTable(c.table, 3), "");
            }
    // The library reads ReplyTimeout when a connection is made: each connection is made beside its kvapi.ini.
    for (int replyTimeout : {3, 40}) {
        tKvapiDir dir("[GENERAL]\nReplyTimeout=" + std::to_string(replyTimeout) + "\n");
        for (tCase &c : cases)
            if (c.replyTimeout == replyTimeout) {
                c.conn = std::make_unique<tConn>(c.server->Port(), c.server->Environment());
                ASSERT_EQ(c.conn->Status(), 0) << c.conn->Error();
            }
    }

    auto run = [&](tCase &c) {
        const tDbShell &db = c.server->Db();
        const bool mysql = c.server->IsMySQL();
        // Unique to this process: another test process may hold its own table of the name.
        const std::string tag = "hold_" + c.table + "_" + std::to_string(::getpid());
        const std::string hold = std::to_string(c.replyTimeout + 4);
        std::thread holder([&] {
            c.held = db.Run(mysql ? "lock tables " + c.table + " write; select sleep(" + hold + ") as " +
                                        tag + "; unlock tables"
                                  : "begin; lock table " + c.table +
                                        " in access exclusive mode; select pg_sleep(" + hold + ") as " + tag);
        });
        // The holder sleeps once it has the lock.
        const std::string holding =
            mysql ? "select count(*) from information_schema.processlist where info like '%as " + tag +
                        "%' and id <> connection_id()"
                  : "select count(*) from pg_stat_activity where query like '%as " + tag +
                        "%' and state = 'active' and pid <> pg_backend_pid()";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (db.Run(holding) != "1" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        tConn &conn = *c.conn;
        const auto start = std::chrono::steady_clock::now();
        switch (c.request) {
        case tRequest::Update:
            c.status =
                ZQ_Execute(conn, ("update " + c.table + " set A1_VAL = 99 where R_E_C_N_O_ = 1").c_str(), 0);
            break;
        case tRequest::AlterFile:
            c.status = ZQ_AlterFile(conn, c.table.c_str(), tTableServer::FieldList(20).c_str(),
                                    tTableServer::FieldList(30).c_str());
            break;
        case tRequest::Query: {
            const int16_t wa =
                ZQ_Query(conn, ("select A1_NOME from " + c.table + " where R_E_C_N_O_ = 2").c_str());
            c.status = wa > 0 ? ZQ_First(conn, wa) : wa;
            if (c.status == 0)
                c.answer = conn.Text(wa, "A1_NOME", 20);
            break;
        }
        }
        c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        c.connected = ZQ_IsConnected(conn) == 1;
        if (c.status != 0)
            c.error = conn.Error();
        holder.join();
    };
    std::vector<std::thread> threads;
    for (tCase &c : cases)
        threads.emplace_back([&run, &c] { run(c); });
    for (std::thread &t : threads)
        t.join();

    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(DbmsName(c.server->Dbms())) + " " + c.table + " (ReplyTimeout " +
                     std::to_string(c.replyTimeout) + ")");
        EXPECT_EQ(c.status, 0) << c.error;
        EXPECT_GT(c.seconds, c.replyTimeout)
            << "the request did not wait on the lock past the reply time-out";
        EXPECT_TRUE(c.connected);
        EXPECT_EQ(c.held.rfind("<failed>", 0), std::string::npos) << c.held;
        const tDbShell &db = c.server->Db();
        switch (c.request) {
        case tRequest::Update:
            EXPECT_EQ(db.Run("select count(*) from " + c.table + " where A1_VAL = 99"), "1");
            break;
        case tRequest::AlterFile:
            EXPECT_EQ(
                db.Run(std::string("select character_maximum_length from information_schema.columns where "
                                   "table_schema = ") +
                       db.SchemaExpr() + " and lower(table_name) = lower('" + c.table +
                       "') and lower(column_name) = 'a1_nome'"),
                "30");
            break;
        case tRequest::Query:
            EXPECT_EQ(c.answer, "NAME2");
            break;
        }
    }
}

// DBPulse 1: a query and a procedure that keep the DBMS busy for 4 seconds are answered after keep-alive
// frames, which the library reads past, and a reply time-out of 3 seconds cuts neither; a call that gets no
// frame within the time-out (a statement, which the server does not pulse, or any call to a server that has
// stopped) ends with -88.
class KvapiSqlPulse : public tSqlServer {
protected:
    static void SetUpTestSuite() { server_ = Start({{"DBPulse", "1"}}, started_); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

TEST_F(KvapiSqlPulse, SlowStatementsAreReadPastTheirKeepAliveFrames) {
    ASSERT_EQ(server_->Db().Run("create function vt_sleep(a numeric, out r numeric) language sql as "
                                "$$ select a from pg_sleep(4) $$"),
              "");
    tKvapiDir dir("[GENERAL]\nReplyTimeout=3\n");
    tConn c(server_->Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const int16_t wa = ZQ_Query(c, "select pg_sleep(4) as slept, 5 as five");
    ASSERT_GT(wa, 0) << c.Error();
    EXPECT_EQ(ZQ_First(c, wa), 0) << c.Error();
    EXPECT_EQ(ZQ_Close(c, wa), 0);

    char descriptor[KVAPI_PROCEDURE_SIZE] = "C/008/0/F/008/0/*";
    char data[KVAPI_PROCEDURE_SIZE] = "vt_sleep";
    const double seven = 7;
    std::memcpy(data + 8, &seven, 8);
    ASSERT_EQ(ZQ_ProcExec(c, descriptor, data), 1) << c.Error();
    EXPECT_STREQ(descriptor, "F/008/0/*");
    double out = 0;
    std::memcpy(&out, data, 8);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(ZQ_IsConnected(c), 1);
}

// A statement, a pack and an index build that wait on a table another session holds for longer than the reply
// time-out live on the server's keep-alive frames and answer their real outcome once the lock goes; the
// database holds each change.
TEST_F(KvapiSqlPulse, LongRequestsAnswerTheirOutcomeAfterALockOutlastsTheReplyTimeout) {
    const std::string table = "T_LONGREQ";
    ASSERT_EQ(server_->MakeTable(table, 4), "");
    // Frames come about every second at DBPulse 1: a reply time-out of 4 s leaves room on a loaded machine.
    tKvapiDir dir("[GENERAL]\nReplyTimeout=4\n");
    tConn c(server_->Port());
    ASSERT_EQ(c.Status(), 0) << c.Error();
    const int16_t wa = ZQ_Open(c, table.c_str(), 0, 0);
    ASSERT_GT(wa, 0) << c.Error();
    for (int32_t recno : {2, 3}) {
        ASSERT_EQ(ZQ_Lock(c, wa, recno), 0) << c.Error();
        ASSERT_EQ(ZQ_DeleteR(c, wa, recno), 0) << c.Error();
        ASSERT_EQ(ZQ_UnLock(c, wa, recno), 0);
    }
    ASSERT_EQ(ZQ_ChainR(c, wa, 0, 1), 0) << c.Error();
    const struct {
        const char *name;
        std::function<int16_t()> call;
        std::string check; // a query on the database and what it must give after the call
        const char *expected;
    } cases[] = {
        {"update", [&] { return ZQ_Execute(c, "update T_LONGREQ set A1_VAL = 99 where R_E_C_N_O_ = 1", 0); },
         "select count(*) from T_LONGREQ where A1_VAL = 99", "1"},
        {"pack", [&] { return ZQ_Pack(c, wa); },
         "select string_agg(r_e_c_n_o_::text, ',' order by r_e_c_n_o_) from T_LONGREQ", "1,4"},
        {"create index", [&] { return ZQ_CreateIndex(c, wa, "T_LONGREQ9", "A1_NOME"); },
         "select count(*) from pg_indexes where schemaname = current_schema() and tablename = 't_longreq' "
         "and "
         "indexname ilike 't_longreq9%'",
         "1"},
    };
    const std::string held =
        "select count(*) from pg_locks l join pg_class r on r.oid = l.relation where "
        "r.relname = 't_longreq' and r.relnamespace = current_schema()::regnamespace and "
        "l.mode = 'AccessExclusiveLock' and l.granted";
    for (const auto &one : cases) {
        SCOPED_TRACE(one.name);
        std::thread holder([&] {
            server_->Db().Run("begin; lock table T_LONGREQ in access exclusive mode; select pg_sleep(5.5)");
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (server_->Db().Run(held) != "1" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = std::chrono::steady_clock::now();
        const int16_t status = one.call();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        holder.join();
        EXPECT_EQ(status, 0) << c.Error();
        EXPECT_GT(seconds, 4) << "the call did not wait on the lock past the reply time-out";
        EXPECT_EQ(ZQ_IsConnected(c), 1);
        EXPECT_EQ(server_->Db().Run(one.check), one.expected);
    }
}

// A server stopped with SIGSTOP sends nothing: a statement and a query each answer -88 after the reply
// time-out, close their connection and say why, the outcome unknown. The server serves on once it runs again.
TEST_F(KvapiSqlPulse, CallsThatGetNoFrameWithinTheReplyTimeoutEnd) {
    tKvapiDir dir("[GENERAL]\nReplyTimeout=2\n");
    auto timed = [](const std::function<int16_t()> &call, double &seconds) {
        const auto start = std::chrono::steady_clock::now();
        const int16_t status = call();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return status;
    };
    double seconds = 0;
    tConn statement(server_->Port()), query(server_->Port());
    ASSERT_EQ(statement.Status(), 0) << statement.Error();
    ASSERT_EQ(query.Status(), 0) << query.Error();
    tVandrelProcess &process = server_->Process();
    ASSERT_TRUE(process.Signal(SIGSTOP));
    // Woken on every way out, so that the suite's server serves the tests after this one.
    struct tWake {
        tVandrelProcess &process;
        ~tWake() { process.Signal(SIGCONT); }
    } wake{process};
    ASSERT_TRUE(process.WaitStopped(10000)) << "the server did not stop";
    const std::pair<tConn *, std::function<int16_t()>> calls[] = {
        {&statement, [&] { return ZQ_Execute(statement, "update T_NOSUCH set a = 1", 0); }},
        {&query, [&] { return ZQ_Query(query, "select 1 as one"); }},
    };
    for (const auto &[conn, call] : calls) {
        EXPECT_EQ(timed(call, seconds), KVAPI_COMM_PROGRAM_ERROR);
        EXPECT_GE(seconds, 1.5);
        EXPECT_LT(seconds, 30);
        EXPECT_EQ(ZQ_IsConnected(*conn), 0);
        const std::string error = conn->Error();
        EXPECT_NE(error.find("ReplyTimeout (2 s)"), std::string::npos) << error;
        EXPECT_NE(error.find("not known"), std::string::npos) << error;
    }
    ASSERT_TRUE(process.Signal(SIGCONT));
    tConn after(server_->Port());
    EXPECT_EQ(after.Status(), 0) << after.Error();
}

} // namespace
} // namespace vandrel::test
