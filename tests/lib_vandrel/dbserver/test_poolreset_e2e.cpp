// labels: pg mariadb e2e
// A pooled connection through the real server, a pool of one: whatever a login's own SQL texts left on the
// DBMS session (a transaction, autocommit off, a read-only default, another search path or string reading),
// the next login on the same backend writes as on a new connection, and whatever its queries left there (a
// stored function's session settings, a user variable, a client's PREPARE) it sees a new connection's
// session. A login whose new connection is lost in its set-up answers the loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib_common/statuscodes.h"
#include "lib_vandrel/odbc/connstring.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/tcpproxy.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class PoolReset : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    // Per DBMS: the relay of E2ELOST's connections to the database.
    static inline std::map<tDbms, std::unique_ptr<tTcpProxy>> proxies_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() {
        servers_.clear();
        proxies_.clear();
    }
    // A pool of one that only the logins fill: with a minimum of one, the pool's upkeep connects anew while a
    // login holds the pooled connection, and that login's connection is then one too many when it comes back.
    // IsolationLevel=0 written (the default) is read committed on MariaDB at every login; E2ENEW has the
    // same settings without the pool, so that each of its logins shows a new connection's session.
    // E2ELOST pools nothing it connects (DBPoolMax 0), but runs a pooled environment's connect, through a
    // relay that can cut it. E2EPOOLSJIS is E2EPOOL in a character set whose characters may end in a
    // backquote's byte (MariaDB).
    void Configure(tTableServer &server) override {
        std::vector<std::pair<std::string, std::string>> pool = {
            {"UseDBPool", "1"},       {"DBPoolMin", "0"},  {"DBPoolMax", "1"},
            {"DBPoolTimeOut", "600"}, {"DBPoolInfo", "1"}, {"IsolationLevel", "0"}};
        server.AddEnvironment("E2EPOOL", pool);
        pool.emplace_back("Charset", "sjis");
        server.AddEnvironment("E2EPOOLSJIS", pool);
        server.AddEnvironment("E2ENEW", {{"IsolationLevel", "0"}});
        server.AddEnvironment("E2EPOOLIDLE", {{"UseDBPool", "1"},
                                              {"DBPoolMin", "0"},
                                              {"DBPoolMax", "1"},
                                              {"DBPoolInfo", "1"},
                                              {"ReleaseInactiveConn", "1"}});
        tConnString relayed(server.ConnectionString());
        auto &proxy = proxies_[GetParam()];
        proxy = std::make_unique<tTcpProxy>(static_cast<uint16_t>(std::stoi(relayed.Get("PORT"))));
        relayed.Set("PORT", std::to_string(proxy->Port()));
        server.AddEnvironment("E2ELOST", {{"UseDBPool", "1"},
                                          {"DBPoolMin", "0"},
                                          {"DBPoolMax", "0"},
                                          {"ConnectionString", relayed.ToString()}});
        server.AddEnvironment("E2EPOOLRO", {{"UseDBPool", "1"},
                                            {"ReadOnly", "1"},
                                            {"DBPoolMin", "0"},
                                            {"DBPoolMax", "1"},
                                            {"DBPoolTimeOut", "600"},
                                            {"DBPoolInfo", "1"}});
    }

    static int16_t Sql(tTableClient &client, const std::string &text) {
        tFrame reply;
        return client.Call(client.Request(OP_SQLEXEC).Char(0).Text(text), reply);
    }
    // A query's rows as the client reads them (OP_SQLTOARR), the first column of each, joined with ",".
    static std::string Query(tTableClient &client, const std::string &sql) {
        tFrame reply;
        const int16_t status = client.Call(client.Request(OP_SQLTOARR).Text(sql).Text(""), reply);
        if (status != 0)
            return "<" + std::to_string(status) + "> " + client.Error();
        client.ReadOpenReply(reply);
        if (client.Fields.empty())
            return "<no columns>";
        tTableClient::ReadStatus(reply);
        std::string rows;
        while (reply.GetShort() == 0 && !reply.Overrun()) {
            const tRecordBlock record = client.ReadRecord(reply);
            rows += (rows.empty() ? "" : ",") + client.Value(record, client.Fields.front().Name);
        }
        return rows;
    }
    // The DBMS session of the login, from the status line of an error it provokes.
    static std::string Backend(tTableClient &client) {
        client.Open("T_NO_SUCH_TABLE");
        const std::string text = client.Error();
        const size_t at = text.find("DBThread [(ID ");
        return at == std::string::npos ? "" : text.substr(at + 14, text.find(')', at) - at - 14);
    }
    // Logs out and waits until the session has ended and, where its connection goes back to the pool, until
    // the pool holds it: the socket closes before the connection's reset ends, and a login in between would
    // be given a new connection.
    void Logout(std::unique_ptr<tTableClient> &client, bool backToPool) {
        const size_t from = server_->Process().Output().size();
        ASSERT_TRUE(client->Client.Disconnect());
        EXPECT_TRUE(client->Client.WaitClosed());
        client.reset();
        if (backToPool) {
            EXPECT_TRUE(server_->Process().WaitForOutput("] Stored Connection [", 30000, from))
                << server_->Process().Output();
        }
    }
    // Whether another session changes the row at once: no transaction left open holds it.
    bool RowFree(const std::string &table) { return Write(table, "A1_VAL = 9") == "free"; }
    // Another session's change of row 1 that waits for its lock one second at most.
    std::string Write(const std::string &table, const std::string &set) {
        return Db(std::string(IsMySQL() ? "set innodb_lock_wait_timeout = 1" : "set lock_timeout = '1s'") +
                  "; update " + table + " set " + set + " where R_E_C_N_O_ = 1; select 'free'");
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, PoolReset, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName);

TEST_P(PoolReset, TheNextLoginOnTheBackendWritesAsOnANewConnection) {
    const std::string t = Table(2, "PR_");
    // On PostgreSQL the value's backslash is read as written only with standard_conforming_strings on.
    const std::string value = IsMySQL() ? "b1" : "b\\1";
    const std::string shadow = "CREATE TEMPORARY TABLE " + t + " (A1_NOME char(10), R_E_C_N_O_ int)";
    // A text and whether the connection goes back to the pool after it. MariaDB's session cannot be made
    // new (its temporary tables, table locks and current database stay): its connection is closed after a
    // client's own text; a query's named lock is released.
    struct tCase {
        std::string text;
        bool pooled;
    };
    const std::vector<tCase> cases =
        IsMySQL() ? std::vector<tCase>{{"START TRANSACTION", false},
                                       {"SET autocommit=0", false},
                                       {"SET SESSION TRANSACTION READ ONLY", false},
                                       {"LOCK TABLES " + t + " READ", false},
                                       {"USE information_schema", false},
                                       {shadow, false},
                                       {"SELECT GET_LOCK('pr_lock', 0)", true}}
                  : std::vector<tCase>{{"BEGIN", true},
                                       {"SET default_transaction_read_only = on", true},
                                       {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", true},
                                       {"SET search_path = public", true},
                                       {"SET standard_conforming_strings = off", true},
                                       {shadow, true},
                                       {"SELECT pg_advisory_lock(81)", true}};
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.text);
        Write(t, "A1_NOME = 'before'");
        auto a = Session("E2EPOOL");
        const std::string backend = Backend(*a);
        ASSERT_FALSE(backend.empty());
        ASSERT_EQ(Sql(*a, c.text), 0) << a->Error();
        Logout(a, c.pooled);

        auto b = Session("E2EPOOL");
        EXPECT_EQ(Backend(*b) == backend, c.pooled) << server_->Process().Output();
        EXPECT_EQ(Sql(*b, "UPDATE " + t + " SET A1_NOME = '" + value + "' WHERE R_E_C_N_O_ = 1"), 0)
            << b->Error();
        EXPECT_EQ(Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 1"), value);
        EXPECT_TRUE(RowFree(t));
        if (IsMySQL()) {
            EXPECT_EQ(Db("select is_free_lock('pr_lock')"), "1");
        } else {
            EXPECT_EQ(Db("select count(*) from pg_stat_activity where pid = " + backend +
                         " and state like 'idle in transaction%'"),
                      "0");
            EXPECT_EQ(Db("select count(*) from pg_locks where locktype = 'advisory'"), "0");
        }
        Logout(b, !IsMySQL());
    }
}

// A login's query leaves on the session what a new connection does not have: a stored function's session
// settings (a row limit and a time zone), a user variable, a stored function's temporary table of a real
// table's name (holding a copy of its rows, so that a write there finds its record) and, as a text, a
// PREPARE. The next login sees a new connection's session (E2ENEW's): its isolation as IsolationLevel=0 makes
// it, all the rows of its query, the time zone, no user variable and no client's prepared statement, and its
// ISAM update lands in the real table, on the pooled backend where the reset can undo it, on another where it
// cannot. A login's own ISAM work (a temporary table of its own, a locked update in a transaction) leaves
// nothing that keeps its connection from the pool.
TEST_P(PoolReset, TheNextLoginOnTheBackendSeesANewConnectionsSession) {
    const std::string t = Table(3, "PR_");
    const std::string copied = Table(3, "PC_");
    const std::string body = std::string(IsMySQL() ? "create temporary table " : "create temp table ") + t +
                             " as select * from " + copied + "; return 1; end";
    const std::string shadows =
        IsMySQL() ? "DELIMITER //\ncreate or replace function PR_SHADOWS() returns int begin " + body +
                        "//\nDELIMITER ;\nselect 1"
                  : "create or replace function pr_shadows() returns int language plpgsql as $$ begin " +
                        body + " $$; select 1";
    ASSERT_EQ(Db(shadows), "1");
    const std::string function =
        IsMySQL() ? "DELIMITER //\ncreate or replace function PR_SETS() returns int begin set session "
                    "sql_select_limit = 1; set session time_zone = '+05:45'; return 1; end//\nDELIMITER ;\n"
                    "select 1"
                  : "create or replace function pr_sets() returns int language plpgsql as $$ begin perform "
                    "set_config('TimeZone', 'Asia/Kathmandu', false); return 1; end $$; select 1";
    ASSERT_EQ(Db(function), "1");
    const std::string probe =
        IsMySQL()
            ? "select cast(concat_ws('|', @@tx_isolation, @@time_zone, ifnull(@pr_v, 'unset')) as char(80)) "
              "from " +
                  t
            : "select concat_ws('|', current_setting('transaction_isolation'), current_setting('TimeZone'), "
              "(select count(*) from pg_prepared_statements where from_sql)) from " +
                  t;
    std::string fresh;
    {
        auto n = Session("E2ENEW");
        fresh = Query(*n, probe);
        Logout(n, false);
    }
    ASSERT_EQ(std::count(fresh.begin(), fresh.end(), ','), 2) << fresh;
    if (IsMySQL()) {
        EXPECT_EQ(fresh.substr(0, fresh.find('|')), "READ-COMMITTED");
    }
    // A text of login A, as a query or as a client's SQL text, after ISAM work or not, and whether its
    // connection goes back.
    struct tCase {
        std::string text;
        bool query;
        bool isam;
        bool pooled;
    };
    const std::vector<tCase> cases =
        IsMySQL() ? std::vector<tCase>{{"select 1", true, true, true},
                                       {"select PR_SETS()", true, false, false},
                                       {"select @pr_v := 'A''s secret'", true, false, true},
                                       {"select PR_SHADOWS()", true, false, false}}
                  : std::vector<tCase>{{"select 1", true, true, true},
                                       {"select pr_sets()", true, false, true},
                                       {"select pr_shadows()", true, false, true},
                                       {"PREPARE pr_p AS SELECT 1", false, false, true}};
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.text);
        auto a = Session("E2EPOOL");
        const std::string backend = Backend(*a);
        ASSERT_FALSE(backend.empty());
        if (c.isam) {
            EXPECT_EQ(a->CreateCodeTable("#PR_OWN"), 0) << a->Error();
            ASSERT_EQ(a->Open(t), 0) << a->Error();
            EXPECT_EQ(a->Transaction(OP_STRCMTCTL), 0);
            EXPECT_EQ(a->Lock(1), 0) << a->Error();
            EXPECT_EQ(a->Update(1, a->Image({{"A1_COD", "C003"}, {"A1_NOME", "pooled"}})), 0) << a->Error();
            EXPECT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
            EXPECT_EQ(a->Transaction(OP_ENDCMTCTL), 0) << a->Error();
            EXPECT_EQ(a->Close(), 0);
        }
        if (c.query)
            EXPECT_NE(Query(*a, c.text).rfind('<', 0), 0u) << a->Error();
        else
            EXPECT_EQ(Sql(*a, c.text), 0) << a->Error();
        Logout(a, c.pooled);

        auto b = Session("E2EPOOL");
        EXPECT_EQ(Backend(*b) == backend, c.pooled) << server_->Process().Output();
        EXPECT_EQ(Query(*b, probe), fresh);
        const std::string written = "b" + std::to_string(&c - cases.data());
        ASSERT_EQ(b->Open(t), 0) << b->Error();
        EXPECT_EQ(b->Lock(1), 0) << b->Error();
        EXPECT_EQ(b->Update(1, b->Image({{"A1_COD", "C003"}, {"A1_NOME", written}})), 0) << b->Error();
        EXPECT_EQ(b->Close(), 0);
        EXPECT_EQ(Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 1"), written);
        Logout(b, true);
    }
}

// A login's user variables and prepared statements do not reach the next login, whatever their names: quotes
// and backquotes, the longest name, a few thousand of them. A user variable whose name the connection's
// character set cannot give back as the server holds it cannot be named in the reset: a routine's, in a
// character latin1 lacks, or one whose multi-byte character ends in a backquote's byte under sjis (its name
// would end the reset's quoting, and the rest of it would run as the reset's SQL). Its connection goes.
TEST_P(PoolReset, NoUserVariableOrPreparedStatementOfAnyNameReachesTheNextLogin) {
    std::string plain = "select @`a``b` := 1, @'q''x' := 2, @`" + std::string(64, 'v') + "` := 3";
    for (int i = 0; i < 3000; ++i)
        plain += ", @pr_" + std::to_string(i) + " := " + std::to_string(i);
    if (IsMySQL()) {
        ASSERT_EQ(
            Db("set names utf8mb4;\nDELIMITER //\ncreate or replace function PR_NAMES() returns int begin "
               "set @`\xe2\x98\x83` = 'A''s secret'; return 1; end//\nDELIMITER ;\nselect 1"),
            "1");
    }
    // The variables holding a value and whether the row limit is the server's (MariaDB); the client's
    // prepared statements (PostgreSQL).
    const std::string probe = IsMySQL() ? "select concat(count(*), '|', @@sql_select_limit > 1000) from "
                                          "information_schema.USER_VARIABLES where VARIABLE_VALUE is not null"
                                        : "select count(*) from pg_prepared_statements where from_sql";
    struct tCase {
        std::string environment;
        std::string text;
        bool pooled;
    };
    const std::vector<tCase> cases =
        IsMySQL()
            ? std::vector<tCase>{{"E2EPOOL", plain, true},
                                 {"E2EPOOL", "select PR_NAMES()", false},
                                 {"E2EPOOLSJIS",
                                  "select @`\x81\x60`` = 1, SESSION sql_select_limit = 1 #` := 1", false}}
            : std::vector<tCase>{{"E2EPOOL", "PREPARE \"Odd\"\"Q'n\" AS SELECT 1", true},
                                 {"E2EPOOL", "PREPARE MixedCase AS SELECT 1", true},
                                 {"E2EPOOL", "PREPARE \"\xc3\xbcn\xc3\xaf\" AS SELECT 1", true}};
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        auto a = Session(c.environment);
        const std::string backend = Backend(*a);
        ASSERT_FALSE(backend.empty());
        if (IsMySQL())
            EXPECT_NE(Query(*a, c.text).rfind('<', 0), 0u) << a->Error();
        else
            EXPECT_EQ(Sql(*a, c.text), 0) << a->Error();
        Logout(a, c.pooled);

        auto b = Session(c.environment);
        EXPECT_EQ(Backend(*b) == backend, c.pooled) << server_->Process().Output();
        EXPECT_EQ(Query(*b, probe), IsMySQL() ? "0|1" : "0");
        Logout(b, true);
    }
}

// A pooled session that stays idle lets its DBMS connection go, whatever the connection keeps prepared for
// its reset, and its next request connects again.
TEST_P(PoolReset, AnIdlePooledSessionReleasesItsConnection) {
    auto s = Session("E2EPOOLIDLE");
    const std::string backend = Backend(*s);
    ASSERT_FALSE(backend.empty());
    const std::string open = IsMySQL()
                                 ? "select count(*) from information_schema.PROCESSLIST where ID = " + backend
                                 : "select count(*) from pg_stat_activity where pid = " + backend;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Db(open) != "0" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Db(open), "0") << "the idle session's backend " << backend << " stayed";
    EXPECT_EQ(Query(*s, "select 1"), "1");
    EXPECT_NE(Backend(*s), backend);
    Logout(s, true);
}

// A login whose new DBMS connection is lost in the last set-up statements of its connect (the link cut under
// it, as a KILL or a restart of the DBMS does) answers -35 with the DBMS's report of it, not 0 with a session
// that can only answer -35 from then on.
TEST_P(PoolReset, ALoginWhoseConnectionIsLostInItsSetUpAnswersTheLoss) {
    auto first = Session("E2ELOST"); // the environment's check-up, on a link that holds
    Logout(first, false);
    proxies_[GetParam()]->CutWhenSent(IsMySQL() ? "@@max_allowed_packet" : "from pg_settings");
    tRawClient client;
    ASSERT_TRUE(client.Connect(static_cast<uint16_t>(server_->Port())));
    std::string text;
    EXPECT_EQ(client.Login(server_->Environment("E2ELOST"), &text), NO_DB_CONNECTION);
    EXPECT_NE(
        text.find(IsMySQL() ? "( From tMySQLConnection::Connect )" : "( From tPostgresConnection::Connect )"),
        std::string::npos)
        << text;
    EXPECT_TRUE(client.WaitClosed());
}

// Writable and read-only logins of one pooled environment take turns: each writable one writes on the
// pooled backend, a read-only one has a connection of its own and writes nothing.
TEST_P(PoolReset, ReadOnlyAndWritableLoginsTakeTurnsOnThePools) {
    const std::string t = Table(1, "PR_");
    std::string writable;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string value = "w" + std::to_string(round);
        auto w = Session("E2EPOOL");
        const std::string backend = Backend(*w);
        EXPECT_EQ(Sql(*w, "UPDATE " + t + " SET A1_NOME = '" + value + "' WHERE R_E_C_N_O_ = 1"), 0)
            << w->Error();
        EXPECT_EQ(Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 1"), value);
        Logout(w, !IsMySQL());
        auto r = Session("E2EPOOL/READONLY=1");
        EXPECT_NE(Backend(*r), backend);
        EXPECT_NE(Sql(*r, "UPDATE " + t + " SET A1_NOME = 'r' WHERE R_E_C_N_O_ = 1"), 0);
        Logout(r, false);
        EXPECT_EQ(Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 1"), value);
        // On MariaDB the writable login's own text closes its connection.
        EXPECT_TRUE(IsMySQL() || writable.empty() || backend == writable)
            << "the writable pool's backend again";
        writable = backend;
    }
}

// An environment read-only by its settings pools its connections: each login on the pooled backend writes
// nothing.
TEST_P(PoolReset, AReadOnlyEnvironmentPoolsReadOnlyConnections) {
    const std::string t = Table(1, "PR_");
    std::string pooled;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto r = Session("E2EPOOLRO");
        const std::string backend = Backend(*r);
        ASSERT_FALSE(backend.empty()) << server_->Process().Output();
        EXPECT_NE(Sql(*r, "UPDATE " + t + " SET A1_NOME = 'r' WHERE R_E_C_N_O_ = 1"), 0);
        Logout(r, true);
        EXPECT_TRUE(pooled.empty() || backend == pooled);
        pooled = backend;
    }
    EXPECT_NE(Db("select rtrim(A1_NOME) from " + t + " where R_E_C_N_O_ = 1"), "r");
}

} // namespace
} // namespace vandrel::test
