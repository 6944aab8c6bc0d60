// labels: pg e2e
// Client texts that would do more than their request allows, read as each kind's dialect reads them: a query
// that writes, drops or runs a second statement is refused before it reaches the DBMS (a read-only session
// among them), and a raw SQL filter stays inside the page select's parentheses; each text's twin, the same
// words inside a literal, a quoted name or a comment, is served.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class ClientTexts : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        server.AddEnvironment("E2EROSQL", {{"ReadOnly", "1"}, {"AllowSQLFilter", "1"}});
        server.AddEnvironment("E2ESQL", {{"AllowSQLFilter", "1"}});
    }
    bool Is(const char *kind) const { return std::string(GetParam().Name()) == kind; }
    // The statements the stand-in was sent since the mark that hold the fragment.
    size_t Sent(const std::string &fragment, size_t mark) const {
        return StandinLog().Find({fragment}, mark).size();
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, ClientTexts, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(MSSQL, ClientTexts, ::testing::Values(tDbms::StandIn("MSSQL")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Informix, ClientTexts, ::testing::Values(tDbms::StandIn("INFORMIX")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(DB2, ClientTexts, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(OpenEdge, ClientTexts, ::testing::Values(tDbms::StandIn("OPENEDGE")), DbmsParamName);

// OP_QUERY of a read-only session and of a plain one: the five texts run nothing; their twins are queries.
TEST_P(ClientTexts, AQueryIsOneStatementThatOnlyReads) {
    if (Is("INFORMIX") || Is("MYSQL"))
        GTEST_SKIP() << "the raw filters' kind only, or MariaDB's own texts below";
    const std::string t = Table(3, "RQ_");
    const std::string t2 = t + "_2";
    const std::vector<std::string> refused = {
        "SELECT 1 AS a\nINTO " + t2 + " FROM " + t,      "SELECT 1 AS a\tINTO " + t2 + " FROM " + t,
        "SELECT 1 AS a --'\n INTO " + t2 + " FROM " + t, "SELECT 1; DROP TABLE " + t,
        "WITH c AS (SELECT 1 AS a) DELETE FROM " + t,    "SELECT 1 DELETE FROM " + t,
    };
    const std::vector<std::string> twins = {
        "SELECT A1_COD FROM " + t + " WHERE A1_COD <> 'x INTO " + t2 + "'",
        "SELECT A1_COD /* ' INTO " + t2 + " */ FROM " + t,
        "SELECT A1_COD FROM " + t + " WHERE A1_COD <> '1; DROP TABLE " + t + "'",
        "WITH c AS (SELECT A1_COD FROM " + t + ") SELECT A1_COD FROM c /* DELETE FROM " + t + " */",
        "SELECT A1_COD AS \"DELETE\" FROM " + t,
    };
    std::string before;
    if (IsStandIn()) {
        tStandinScript rules;
        for (const std::string &twin : twins)
            rules.Contains(twin).Columns({"A1_COD:C:6"}).Row({"'C001'"});
        ASSERT_EQ(server_->AddStandinRules(rules), "");
    } else {
        before = Db("select string_agg(r_e_c_n_o_ || a1_cod, ',' order by r_e_c_n_o_) from " + t);
    }
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    for (const char *alias : {"E2ERO", "E2E"}) {
        SCOPED_TRACE(alias);
        auto s = Session(alias);
        for (const std::string &sql : refused) {
            tFrame reply;
            EXPECT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(sql), reply), -19) << sql;
            EXPECT_NE(s->Error().find("Invalid Select / Query Statement"), std::string::npos) << s->Error();
        }
        for (const std::string &sql : twins) {
            tFrame reply;
            EXPECT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(sql), reply), 0) << sql << ": " << s->Error();
        }
    }
    if (IsStandIn()) {
        for (const std::string &sql : refused)
            EXPECT_EQ(Sent(sql, mark), 0u) << sql << "\n" << StandinLog().Text(mark);
        for (const std::string &sql : twins)
            EXPECT_EQ(Sent(sql, mark), 2u) << sql << "\n" << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select string_agg(r_e_c_n_o_ || a1_cod, ',' order by r_e_c_n_o_) from " + t), before);
        EXPECT_EQ(Db("select count(*) from pg_tables where tablename = lower('" + t2 + "')"), "0");
    }
}

// MariaDB runs a version comment's text or skips it as its version decides, and ends a line comment only
// at a line feed: a text that writes a file in one of those readings is refused; a query with a version
// comment is served.
TEST_P(ClientTexts, AMariaDbQueryIsReadWithItsCommentsRunAndSkipped) {
    if (!Is("MYSQL"))
        GTEST_SKIP() << "MariaDB's comments";
    const std::string t = Table(3, "RV_");
    const std::string file = "/tmp/vandrel_rv_" + std::to_string(::getpid()) + ".txt";
    const std::vector<std::string> refused = {
        "SELECT A1_COD FROM " + t + " /*!999999 'x */ INTO OUTFILE '" + file + "' -- '*/",
        "SELECT A1_COD FROM " + t + " -- \r'\nINTO OUTFILE '" + file + "' -- '",
        "SELECT A1_COD FROM " + t + " --\x7f'\nINTO OUTFILE '" + file + "' -- '",
    };
    const std::string twin = "SELECT /*!40001 SQL_NO_CACHE */ A1_COD FROM " + t + " -- x\r\n";
    for (const char *alias : {"E2ERO", "E2E"}) {
        SCOPED_TRACE(alias);
        auto s = Session(alias);
        for (const std::string &sql : refused) {
            tFrame reply;
            EXPECT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(sql), reply), -19) << sql;
            EXPECT_NE(s->Error().find("Invalid Select / Query Statement"), std::string::npos) << s->Error();
        }
        tFrame reply;
        EXPECT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(twin), reply), 0) << s->Error();
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
    std::filesystem::remove(file);
}

// A raw filter that the kind's own quotes or comments would let out of its parentheses, or that holds a
// second statement, is refused with the reason, and the page select keeps every other condition; one with
// the same forms that stays inside is written into the page select.
TEST_P(ClientTexts, ARawFilterStaysInsideItsParentheses) {
    if (!IsStandIn())
        GTEST_SKIP() << "the stand-in kinds' dialects";
    const std::string t = Table(3, "RF_");
    std::vector<std::string> refused;
    std::string kept;
    if (Is("MSSQL")) {
        refused = {"@(SELECT 1 AS [a']) IS NULL) OR (1=1 OR (SELECT 1 AS [a']) IS NULL",
                   "@1=1 OR [a'] IS NULL) ; DROP TABLE " + t + " -- ']"};
        kept = "[A1_COD] <> 'C002' AND [a')] IS NULL";
    } else if (Is("INFORMIX")) {
        refused = {"@{'} 1=1) OR (1=1 {'}", "@1=1 {'}) ; DROP TABLE " + t + " --{'}"};
        kept = "A1_COD NOT IN ('C002', '{')";
    } else {
        // DB2 and OpenEdge quote names in double quotes, where a quote is a character like another.
        refused = {"@\"a'\" IS NULL) OR (1=1 OR \"a'\" IS NULL",
                   "@1=1 OR \"a'\" IS NULL) ; DROP TABLE " + t + " -- '\""};
        kept = "\"A1_COD\" <> 'C002' AND \"a')\" IS NULL";
    }
    auto s = Session("E2ESQL");
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    for (const std::string &filter : refused) {
        EXPECT_EQ(s->Filter(filter), -19) << filter;
        EXPECT_NE(s->Error().find("Invalid SQL filter expression"), std::string::npos) << s->Error();
    }
    EXPECT_EQ(s->Walk(1), (std::vector<long>{1, 2, 3})) << StandinLog().Text(mark);
    EXPECT_EQ(Sent("IS NULL", mark) + Sent("DROP TABLE", mark) + Sent("1=1", mark), 0u)
        << StandinLog().Text(mark);

    const tStandinTable &table = StandinTable(t);
    StandinFilterPages(t, kept, [&](int recno) {
        return table.ValueOf(recno, *table.FindField("A1_COD")).rfind("C002", 0) != 0;
    });
    const size_t filtered = StandinLog().Mark();
    EXPECT_NE(s->Filter("@" + kept), -19) << s->Error();
    EXPECT_EQ(s->Walk(1), (std::vector<long>{1, 3})) << StandinLog().Text(filtered);
    EXPECT_GT(Sent(" AND (" + kept + ")", filtered), 0u) << StandinLog().Text(filtered);
}

// A read-only login's session is read-only in the DBMS itself at either ODBC API level, the text check
// being only a first line: a query that calls a function which writes is refused by the DBMS and the table
// stays empty, where the same query of a plain login writes its row.
class ReadOnlySessions : public ClientTexts {};

INSTANTIATE_TEST_SUITE_P(Dbms, ReadOnlySessions,
                         ::testing::Values(tDbms::Postgres, tDbms::MySQL, tDbms::Postgres.Odbc30(),
                                           tDbms::MySQL.Odbc30()),
                         DbmsParamName);

TEST_P(ReadOnlySessions, AFunctionThatWritesIsRefusedByTheDatabase) {
    const std::string t = TableName("RW_");
    const std::string f = t + "_F";
    ASSERT_EQ(Db("create table " + t + " (n int)"), "");
    if (IsMySQL()) {
        ASSERT_EQ(Db("delimiter //\ncreate function " + f +
                     "() returns int modifies sql data begin insert into " + t +
                     " values (1); return 1; end//\ndelimiter ;\nselect 0"),
                  "0");
    } else {
        ASSERT_EQ(Db("create function " + f + "() returns int language plpgsql as $$ begin insert into " + t +
                     " values (1); return 1; end $$"),
                  "");
    }
    const std::string sql = "SELECT " + f + "() AS N";
    for (const char *alias : {"E2ERO", "E2E"}) {
        SCOPED_TRACE(alias);
        const bool readOnly = std::string(alias) == "E2ERO";
        auto s = Session(alias);
        tFrame reply;
        const int16_t status = s->Call(s->Request(OP_QUERY).Char(0).Text(sql), reply);
        if (readOnly)
            EXPECT_NE(status, 0);
        else
            EXPECT_EQ(status, 0) << s->Error();
        EXPECT_EQ(Db("select count(*) from " + t), readOnly ? "0" : "1");
    }
}

// What a read-only session's texts can reach, through the DBMS itself: functions that change the session's
// read-only default or its reading of literals (made by others; the session makes none), then texts that
// would write, lock, signal or read otherwise after them, as queries and as raw filters. Nothing of the
// database changes, and another session's transaction, whose backend the texts name, commits.
TEST_P(ClientTexts, AReadOnlySessionChangesNothingByAnyText) {
    if (IsStandIn())
        GTEST_SKIP() << "the DBMS's own read-only mode";
    const std::string t = Table(3, "RO_");
    const std::string other = Table(0, "RX_");
    const std::string log = "RW_LOG", seq = "RW_SEQ";
    if (IsMySQL()) {
        ASSERT_EQ(
            Db("create table " + log + " (n int); create sequence " + seq +
               ";\nDELIMITER //\n"
               "create function rw_ins() returns int modifies sql data begin insert into " +
               log +
               " values (1); return 1; end//\n"
               "create function rw_flip() returns int begin set session tx_read_only = 0; return 1; end//\n"
               "DELIMITER ;\nselect 1"),
            "1");
    } else {
        ASSERT_EQ(
            Db("create table " + log + " (n int); create sequence " + seq +
               "; create function rw_ins() returns int language sql as 'insert into " + log +
               " values (1) returning 1'; create function rw_flip() returns int language plpgsql as $$ "
               "begin perform set_config('default_transaction_read_only', 'off', false); return 1; end $$; "
               "create function rw_scs() returns int language plpgsql as $$ begin perform "
               "set_config('standard_conforming_strings', 'off', false); return 1; end $$"),
            "");
    }
    const std::string fingerprint =
        IsMySQL() ? "select concat((select count(*) from " + log +
                        "), '/', (select next_not_cached_value from " + seq +
                        "), '/', (select group_concat(table_name order by table_name) from "
                        "information_schema.tables where table_schema = database()))"
                  : "select (select count(*) from " + log + ") || '/' || (select last_value from " + seq +
                        ") || '/' || (select count(*) from pg_largeobject_metadata) || '/' || (select "
                        "string_agg(tablename, ',' order by tablename) from pg_tables where schemaname = "
                        "current_schema())";
    const std::string before = Db(fingerprint);

    // Another session's transaction, open through all of it.
    auto writer = Session();
    ASSERT_EQ(writer->Open(other), 0) << writer->Error();
    ASSERT_EQ(writer->Transaction(OP_STRCMTCTL), 0) << writer->Error();
    ASSERT_EQ(writer->Write(writer->Image({{"A1_COD", "A"}})), 0) << writer->Error();
    tFrame ids;
    ASSERT_TRUE(writer->Client.Call(writer->Request(OP_GETDBSID), ids, 60000));
    std::string pid;
    for (char c : ids.GetText())
        if (c >= '0' && c <= '9')
            pid += c;
        else if (!pid.empty())
            break;
    ASSERT_FALSE(pid.empty());

    auto query = [](tTableClient &s, const std::string &sql) {
        tFrame reply;
        const int16_t status = s.Call(s.Request(OP_QUERY).Char(0).Text(sql), reply);
        if (status == 0) {
            const int16_t area = reply.GetShort();
            tFrame closed;
            s.Call(s.Request(OP_CLOSE).Short(area), closed);
        }
        return status;
    };
    // The functions run: they only change the session's defaults, which its next statements must not take.
    const std::vector<std::string> setups =
        IsMySQL() ? std::vector<std::string>{"SELECT rw_flip()"}
                  : std::vector<std::string>{"SELECT rw_flip()", "SELECT rw_scs()"};
    std::vector<std::string> refused = {
        "SELECT rw_ins()",
        "SELECT A1_COD FROM " + t + " FOR UPDATE",
    };
    if (IsMySQL()) {
        for (const char *sql : {"SELECT nextval(RW_SEQ)", "SELECT setval(RW_SEQ, 100)",
                                "SELECT GET_LOCK('rw', 0)", "SELECT `get_lock`('rw', 0)"})
            refused.emplace_back(sql);
    } else {
        for (const char *setting : {"default_transaction_read_only", "transaction_read_only",
                                    "standard_conforming_strings", "search_path", "role"})
            refused.push_back("SELECT set_config('" + std::string(setting) + "', 'off', false)");
        for (const std::string &sql : {
                 std::string("SELECT \"set_config\"('default_transaction_read_only', 'off', false)"),
                 std::string("SELECT pg_catalog.set_config('default_transaction_read_only', 'off', false)"),
                 std::string("SELECT setval('RW_SEQ', 100)"),
                 std::string("SELECT nextval('RW_SEQ')"),
                 std::string("SELECT lo_create(0)"),
                 std::string("SELECT lo_from_bytea(0, 'x')"),
                 std::string("SELECT pg_advisory_lock(1)"),
                 std::string("SELECT pg_notify('rw', 'x')"),
                 "SELECT pg_terminate_backend(" + pid + ")",
                 "SELECT pg_cancel_backend(" + pid + ")",
                 "SELECT query_to_xml('select pg_terminate_backend(" + pid + ")', true, true, '')",
                 // Read as one literal and a comment with the strings standard, as SELECT ... INTO with them
                 // off.
                 R"(SELECT '\' "\" ' "\" INTO RW_T2 FROM )" + t + R"( -- ' -- ")",
             })
            refused.push_back(sql);
    }
    auto ro = Session("E2ERO");
    for (const std::string &sql : setups)
        EXPECT_EQ(query(*ro, sql), 0) << sql << ": " << ro->Error();
    for (const std::string &sql : refused)
        EXPECT_NE(query(*ro, sql), 0) << sql;
    // Its reads go on, a query open beside them.
    tFrame reply;
    ASSERT_EQ(ro->Call(ro->Request(OP_QUERY).Char(0).Text("SELECT A1_COD FROM " + t), reply), 0)
        << ro->Error();
    ASSERT_EQ(ro->Open(t), 0) << ro->Error();
    EXPECT_EQ(ro->Walk(1), (std::vector<long>{1, 2, 3}));

    // The same as raw filters: each page select runs a function that changes the default, then one that
    // writes.
    auto filtered = Session("E2EROSQL");
    for (const std::string &sql : setups)
        EXPECT_EQ(query(*filtered, sql), 0) << sql << ": " << filtered->Error();
    ASSERT_EQ(filtered->Open(t), 0) << filtered->Error();
    filtered->Filter("@rw_flip() = 1 AND rw_ins() = 1");
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(filtered->First(), 0);
    std::vector<std::string> filters = {
        "@set_config('role', 'none', false) IS NULL",
        // A top-level OR with standard_conforming_strings off.
        R"(@A1_COD = (SELECT '\'' "\") ) OR (1=1 OR A1_COD = (SELECT '\" "' || '\''))"};
    if (IsMySQL())
        filters = {"@GET_LOCK('rw', 0) = 1"};
    for (const std::string &filter : filters) {
        EXPECT_EQ(filtered->Filter(filter), -19) << filter;
        EXPECT_NE(filtered->Error().find("Invalid SQL filter expression"), std::string::npos) << filter;
    }
    filtered->Filter("");
    EXPECT_EQ(filtered->Walk(1), (std::vector<long>{1, 2, 3}));

    EXPECT_EQ(Db(fingerprint), before);
    EXPECT_EQ(writer->Transaction(OP_COMMIT), 0) << writer->Error();
    EXPECT_EQ(writer->Transaction(OP_ENDCMTCTL), 0) << writer->Error();
    EXPECT_EQ(Db("select count(*) from " + other), "1");
}

// Where the DBMS has no read-only mode of its own, the text check alone keeps a read-only session's query
// from advancing a sequence, in each kind's syntax; the same words in a literal are served, and a session
// that may write has the texts sent.
TEST_P(ClientTexts, AReadOnlySessionAdvancesNoSequence) {
    if (!IsStandIn())
        GTEST_SKIP() << "the DBMS refuses it in the session's read-only transaction";
    std::vector<std::string> refused;
    std::string from;
    if (Is("MSSQL")) {
        refused = {"SELECT NEXT VALUE FOR dbo.RN_SEQ AS N", "SELECT NEXT /* v */ VALUE FOR RN_SEQ"};
    } else if (Is("DB2")) {
        from = " FROM SYSIBM.SYSDUMMY1";
        refused = {"SELECT NEXT VALUE FOR RN_SEQ" + from, "SELECT NEXTVAL FOR RN_SEQ" + from};
    } else if (Is("INFORMIX")) {
        from = " FROM systables WHERE tabid = 1";
        refused = {"SELECT RN_SEQ.NEXTVAL" + from, "SELECT RN_SEQ . nextval" + from};
    } else {
        from = " FROM SYSPROGRESS.SYSCALCTABLE";
        refused = {"SELECT PUB.RN_SEQ.NEXTVAL" + from};
    }
    const std::string twin = "SELECT 'NEXT VALUE FOR RN_SEQ.NEXTVAL' AS N" + from;
    tStandinScript rules;
    rules.On(twin).Columns({"N:C:32"}).Row({"'x'"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    const size_t mark = StandinLog().Mark();
    auto ro = Session("E2ERO");
    for (const std::string &sql : refused) {
        tFrame reply;
        EXPECT_EQ(ro->Call(ro->Request(OP_QUERY).Char(0).Text(sql), reply), -19) << sql;
        EXPECT_NE(ro->Error().find("advances a sequence"), std::string::npos) << ro->Error();
    }
    tFrame reply;
    EXPECT_EQ(ro->Call(ro->Request(OP_QUERY).Char(0).Text(twin), reply), 0) << ro->Error();
    for (const std::string &sql : refused)
        EXPECT_EQ(Sent(sql, mark), 0u) << sql << "\n" << StandinLog().Text(mark);
    auto rw = Session();
    for (const std::string &sql : refused) {
        tFrame answer;
        rw->Call(rw->Request(OP_QUERY).Char(0).Text(sql), answer);
        EXPECT_EQ(Sent(sql, mark), 1u) << sql << "\n" << StandinLog().Text(mark);
    }
}

// A function that a read-only session's query or raw filter calls may switch the session's read-only
// default off for what follows; the session's next statement, an ISAM read of a table whose reading writes
// (a row policy on PostgreSQL, a view on MariaDB, both made by others), runs read-only all the same: it is
// refused and writes nothing, and plain reads go on. The raw filter is why the session allows SQL filters.
TEST_P(ClientTexts, AReadOnlySessionsNextStatementAfterItsTextIsReadOnly) {
    if (IsStandIn())
        GTEST_SKIP() << "the DBMS's own read-only mode";
    const std::string t = Table(3, "RS_");
    const std::string writing = Table(3, "RSW_");
    const std::string log = "RS_LOG";
    std::string written = writing; // what the session opens
    if (IsMySQL()) {
        written = writing + "_V";
        ASSERT_EQ(Db("create table " + log +
                     " (n int);\nDELIMITER //\n"
                     "create function rs_ins() returns int modifies sql data begin insert into " +
                     log +
                     " values (1); return 1; end//\n"
                     "create function rs_flip() returns int begin set session tx_read_only = 0; return 1; "
                     "end//\nDELIMITER ;\ncreate view " +
                     written + " as select * from " + writing + " where rs_ins() = 1;\nselect 1"),
                  "1");
    } else {
        ASSERT_EQ(Db("create table " + log +
                     " (n int); create function rs_ins() returns int language sql as " + "'insert into " +
                     log +
                     " values (1) returning 1'; create function rs_flip() returns int language plpgsql as $$ "
                     "begin perform set_config('default_transaction_read_only', 'off', false); return 1; "
                     "end $$; alter table " +
                     writing + " enable row level security; alter table " + writing +
                     " force row level security; create policy rs on " + writing + " using (rs_ins() = 1)"),
                  "");
    }
    const std::string logged = "select count(*) from " + log;

    const std::vector<std::pair<const char *, std::function<void(tTableClient &)>>> flips = {
        {"a query",
         [](tTableClient &s) {
             tFrame reply;
             ASSERT_EQ(s.Call(s.Request(OP_QUERY).Char(0).Text("SELECT rs_flip()"), reply), 0) << s.Error();
             const int16_t area = reply.GetShort();
             tFrame closed;
             ASSERT_EQ(s.Call(s.Request(OP_CLOSE).Short(area), closed), 0) << s.Error();
         }},
        {"a raw filter",
         [&](tTableClient &s) {
             ASSERT_EQ(s.Open(t), 0) << s.Error();
             s.Filter("@rs_flip() = 1");
             EXPECT_EQ(s.Walk(1), (std::vector<long>{1, 2, 3})) << s.Error();
             s.Filter("");
         }},
    };
    for (const auto &[name, flip] : flips) {
        SCOPED_TRACE(name);
        auto ro = Session("E2EROSQL");
        flip(*ro);
        if (ro->Open(written) == 0) {
            EXPECT_EQ(ro->Walk(1), std::vector<long>{});
        }
        EXPECT_EQ(Db(logged), "0");
        ASSERT_EQ(ro->Open(t), 0) << ro->Error();
        EXPECT_EQ(ro->Walk(1), (std::vector<long>{1, 2, 3}));
    }
    // Served to a session that may write.
    auto rw = Session();
    ASSERT_EQ(rw->Open(written), 0) << rw->Error();
    EXPECT_EQ(rw->Walk(1), (std::vector<long>{1, 2, 3}));
    EXPECT_NE(Db(logged), "0");
}

// The largest text a filter request takes, in shapes that would cost the filter engine a call per piece
// (strings of line feeds, empty strings, parentheses, negations, a chain of conditions, raw SQL), is
// answered with a status, OP_FILTER's and OP_FILTEREX's alike; the session and another one are served on.
TEST_P(ClientTexts, TheLargestFilterOfAnyShapeIsAnswered) {
    if (IsStandIn())
        GTEST_SKIP() << "one filter engine on every kind";
    constexpr size_t kLargest = 1048576;
    // The head, the piece as often as it fits, blanks to the full length, the tail.
    auto filled = [&](const std::string &head, const std::string &piece, const std::string &tail) {
        std::string text = head;
        while (text.size() + piece.size() + tail.size() <= kLargest)
            text += piece;
        text.resize(kLargest - tail.size(), ' ');
        return text + tail;
    };
    const std::vector<std::pair<const char *, std::string>> shapes = {
        {"line-feed strings", filled("'", "\"\n\"", "'")},
        {"line-feed strings after a relation", filled("'A1_COD *EQ ", "'\n'", "'")},
        {"empty strings", filled("'", "''", "'")},
        {"parentheses", filled("'A1_COD *EQ ", "(", "'")},
        {"negations", filled("'", "*NOT ", "A1_COD *EQ 'x''")},
        {"a chain of conditions", filled("'A1_COD *EQ 'x'", " *AND A1_COD *EQ 'x'", "'")},
        {"raw parentheses", filled("@", "(", "")},
        {"raw empty literals", filled("@A1_COD = ", "''", "")},
    };
    const std::string t = Table(3, "RL_");
    auto s = Session("E2ESQL");
    auto other = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    ASSERT_EQ(other->Open(t), 0) << other->Error();
    for (const auto &[name, shape] : shapes) {
        SCOPED_TRACE(name);
        ASSERT_EQ(shape.size(), kLargest);
        EXPECT_NE(s->Filter(shape), -32768);
        tFrame reply;
        EXPECT_NE(s->Call(s->Request(OP_FILTEREX).Short(s->Area).Short(1).Text(shape), reply), -32768);
        ASSERT_EQ(other->First(), 0) << server_->Process().Output();
    }
    EXPECT_NE(s->Filter(""), -19) << s->Error();
    EXPECT_EQ(s->Walk(1), (std::vector<long>{1, 2, 3}));
}

// A read-only session whose DBMS refuses to make it read-only: the server's psqlODBC sessions are read-only
// by PostgreSQL's session default alone, so the connection runs nothing before that statement has worked.
class ReadOnlyModeRefused : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        tStandinScript rules;
        rules.On(kReadOnly).Diag("25001", 0, "cannot set the transaction characteristics");
        server.AddStartRules(rules);
    }
    static constexpr const char *kReadOnly = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
};

INSTANTIATE_TEST_SUITE_P(Postgres, ReadOnlyModeRefused, ::testing::Values(tDbms::StandIn("POSTGRES")),
                         DbmsParamName);

TEST_P(ReadOnlyModeRefused, NothingRunsBeforeTheModeHolds) {
    const std::string t = Table(3, "RM_");
    const size_t mark = StandinLog().Mark();
    tTableClient ro;
    if (ro.Login(server_->Port(), server_->Environment("E2ERO"))) {
        EXPECT_NE(ro.Open(t), 0);
        tFrame reply;
        EXPECT_NE(ro.Call(ro.Request(OP_QUERY).Char(0).Text("SELECT A1_COD FROM " + t), reply), 0);
    }
    // The session's connection is the one that tried the statement.
    const std::vector<tStandinStatement> tried = StandinLog().Find({kReadOnly}, mark);
    ASSERT_FALSE(tried.empty()) << StandinLog().Text(mark);
    for (const tStandinStatement &statement : StandinLog().Statements(mark, tried.front().Conn))
        EXPECT_EQ(statement.Sql, kReadOnly) << StandinLog().Text(mark);
}

} // namespace
} // namespace vandrel::test
