// labels: pg mariadb e2e
// Offline table restructuring through the real server: every plan with its data and indexes checked in the
// database, failures that leave the table as it was, and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/alterstructure.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// The table of MakeTable: A1_COD C6, A1_NOME C20, A1_VAL N, A1_OBS M.
const std::vector<tCol> kBase = {
    {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}};

class AlterFile : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    static int16_t Alter(tTableClient &s, const std::string &table, const std::vector<tCol> &from,
                         const std::vector<tCol> &to) {
        tFrame reply;
        return s.Call(s.Request(OP_ALTERFILE).Text(table).Text(Structure(from)).Text(Structure(to)), reply);
    }
    std::string Make(const std::string &table, int rows) { return server_->MakeTable(table, rows); }
    // The columns but the control ones, "name type(length)" in column order.
    std::string Columns(const std::string &table) {
        return List(
            std::string("select concat(lower(column_name), ' ', data_type, case when "
                        "character_maximum_length is null or data_type like '%text' then '' else "
                        "concat('(', character_maximum_length, ')') end) from information_schema.columns "
                        "where table_schema = ") +
            server_->Db().SchemaExpr() + " and lower(table_name) = lower('" + table +
            "') and lower(column_name) not like 'r\\_e\\_c\\_%' and lower(column_name) <> 'd_e_l_e_t_' "
            "order by ordinal_position");
    }
    // The indexes but the primary key, "name=columns" in name order, lower-case.
    std::string Indexes(const std::string &table) {
        if (IsMySQL())
            return List(
                "select lower(concat(index_name, '=', group_concat(column_name order by seq_in_index "
                "separator ', '))) from information_schema.statistics where table_schema = database() "
                "and table_name = '" +
                table + "' and index_name <> 'PRIMARY' group by index_name order by index_name");
        return Db(
            "select string_agg(indexname || '=' || regexp_replace(indexdef, '.*\\((.*)\\)', '\\1'), ';' "
            "order by indexname) from pg_indexes where tablename = lower('" +
            table + "') and indexname not like '%\\_pk'");
    }
    // A digest of the rows' values in record order, and their count.
    std::string Rows(const std::string &table, const std::string &columns) {
        if (IsMySQL())
            return Db("set session group_concat_max_len = 100000000; select "
                      "concat(md5(group_concat(concat_ws('|', " +
                      columns + ") order by R_E_C_N_O_ separator ',')), ' ', count(*)) from " + table);
        return Db("select md5(string_agg(concat_ws('|', " + columns +
                  "), ',' order by R_E_C_N_O_)) || ' ' || "
                  "count(*) from " +
                  table);
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, AlterFile, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName);

// Each kind of change, in place, in one table of 10,000 rows (three blocks), rows with R_E_C_N_O_ <= 0 too:
// columns, values and indexes as the change asks.
TEST_P(AlterFile, OfflinePlansKeepDataAndIndexes) {
    // Where MariaDB differs: its own column types, the N to C values without a cast, DROP COLUMN taking the
    // column out of the index instead of dropping the index, and a column made again keeping its place.
    struct tPlan {
        const char *What;
        std::vector<tCol> To;
        const char *Columns, *MyColumns;
        const char *Values;                 // the expression over the old table that the new one must hold
        const char *NewValues;              // the same over the new table
        const char *MyValues, *MyNewValues; // nullptr: as on PostgreSQL
        const char *Indexes, *MyIndexes;
    } plans[] = {
        // A1_NOME holds 'NAME' and up to five digits: 9 characters keep every value.
        {"shrink a character column",
         {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 9, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}},
         "a1_cod character(6),a1_val double precision,a1_obs text,a1_nome character(9)",
         "a1_cod varchar(6),a1_nome varchar(9),a1_val double,a1_obs text",
         "A1_COD, rtrim(A1_NOME), A1_VAL",
         "A1_COD, rtrim(A1_NOME), A1_VAL",
         nullptr,
         nullptr,
         "=a1_cod, r_e_c_n_o_",
         "=a1_cod, r_e_c_n_o_"},
        {"widen a character column",
         {{"A1_COD", 'C', 10, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}},
         "a1_cod character(10),a1_nome character(20),a1_val double precision,a1_obs text",
         "a1_cod varchar(10),a1_nome varchar(20),a1_val double,a1_obs text",
         "rtrim(A1_COD), A1_NOME, A1_VAL",
         "rtrim(A1_COD), A1_NOME, A1_VAL",
         nullptr,
         nullptr,
         "=a1_cod, r_e_c_n_o_",
         "=a1_cod, r_e_c_n_o_"},
        {"numeric to character",
         {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'C', 10, 0}, {"A1_OBS", 'M', 10, 0}},
         "a1_cod character(6),a1_nome character(20),a1_obs text,a1_val character(10)",
         "a1_cod varchar(6),a1_nome varchar(20),a1_val varchar(10),a1_obs text",
         "A1_COD, A1_NOME, A1_VAL::text",
         "A1_COD, A1_NOME, rtrim(A1_VAL)",
         "A1_COD, A1_NOME, A1_VAL",
         "A1_COD, A1_NOME, rtrim(A1_VAL)",
         "=a1_cod, r_e_c_n_o_",
         "=a1_cod, r_e_c_n_o_"},
        {"drop one column, add two, widen a number",
         {{"A1_COD", 'C', 6, 0},
          {"A1_VAL", 'N', 14, 4},
          {"A1_OBS", 'M', 10, 0},
          {"A1_NEW", 'C', 3, 0},
          {"A1_QTY", 'N', 5, 0}},
         "a1_cod character(6),a1_val double precision,a1_obs text,a1_new character(3),a1_qty double "
         "precision",
         "a1_cod varchar(6),a1_val double,a1_obs text,a1_new varchar(3),a1_qty double",
         "A1_COD, A1_VAL, '   ', 0",
         "A1_COD, A1_VAL, A1_NEW, A1_QTY",
         nullptr,
         nullptr,
         "=a1_cod, r_e_c_n_o_",
         "=a1_cod, r_e_c_n_o_"},
        // The index goes with its only client key on both: MariaDB would keep it over R_E_C_N_O_ alone.
        {"drop the index column",
         {{"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}},
         "a1_nome character(20),a1_val double precision,a1_obs text",
         "a1_nome varchar(20),a1_val double,a1_obs text",
         "A1_NOME, A1_VAL",
         "A1_NOME, A1_VAL",
         nullptr,
         nullptr,
         "",
         ""},
    };
    auto s = Session();
    int n = 0;
    for (const tPlan &p : plans) {
        SCOPED_TRACE(p.What);
        const std::string table = "ALT_PLAN" + std::to_string(++n);
        ASSERT_EQ(Make(table, 10000), "");
        ASSERT_EQ(Db("update " + table + " set R_E_C_N_O_ = -R_E_C_N_O_ where R_E_C_N_O_ in (7, 4500)"), "");
        const bool my = IsMySQL();
        const std::string before = Rows(table, my && p.MyValues ? p.MyValues : p.Values);
        ASSERT_EQ(Alter(*s, table, kBase, p.To), 0) << s->Error();
        EXPECT_EQ(Columns(table), my ? p.MyColumns : p.Columns);
        EXPECT_EQ(Rows(table, my && p.MyNewValues ? p.MyNewValues : p.NewValues), before);
        const std::string indexes = my ? p.MyIndexes : p.Indexes;
        std::string expected = indexes.empty() ? "" : table + "1" + indexes;
        for (char &c : expected)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Indexes(table), expected);
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        EXPECT_EQ(s->Fields.size(), p.To.size() + 1);
        ASSERT_EQ(s->Close(), 0);
    }
}

// A statement that fails mid-way leaves the table as it was; so do the refusals.
TEST_P(AlterFile, FailuresLeaveTheTableAsItWas) {
    auto s = Session();
    ASSERT_EQ(Make("ALT_FAIL", 9000), "");
    const std::string rows = Rows("ALT_FAIL", "A1_COD, A1_NOME, A1_VAL");
    const std::string columns = Columns("ALT_FAIL");
    // A1_COD holds 'C' and three digits: shortened to 4 characters it keeps every value.
    const std::vector<tCol> to = {{"A1_COD", 'C', 4, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_OBS", 'M', 10, 0}};
    if (IsMySQL()) {
        // The backup an earlier rebuild left may be the only copy of its values: the rebuild is refused, and
        // the backup stays. A type change that would lose the values is refused before any DDL.
        ASSERT_EQ(Db("create table ALT_FAIL_BKP (A1_COD varchar(6), R_E_C_N_O_ int)"), "");
        EXPECT_EQ(Alter(*s, "ALT_FAIL", kBase, to), -19);
        EXPECT_NE(server_->Process().Output().find("backup table [ALT_FAIL_BKP]"), std::string::npos)
            << s->Error();
        EXPECT_EQ(Db("select count(*) from ALT_FAIL_BKP"), "0");
        ASSERT_EQ(Db("drop table ALT_FAIL_BKP"), "");
        std::vector<tCol> lossy = kBase;
        lossy[1].Type = 'N';
        EXPECT_EQ(Alter(*s, "ALT_FAIL", kBase, lossy), -19);
        EXPECT_NE(server_->Process().Output().find("would lose its values"), std::string::npos) << s->Error();
        // A failure midway, once the work columns are there (MariaDB commits each DDL): a trigger refuses the
        // copy of the values into them. The columns stay in their places with their values, and the index
        // over them; the work columns go.
        ASSERT_EQ(Db("create trigger alt_fail_refuse before update on ALT_FAIL for each row signal sqlstate "
                     "'45000' set message_text = 'the copy is refused'"),
                  "");
        const size_t logged = server_->Process().Output().size();
        EXPECT_EQ(Alter(*s, "ALT_FAIL", kBase, to), -19);
        EXPECT_NE(server_->Process().Output().find("copy the values into the work columns", logged),
                  std::string::npos)
            << s->Error();
        EXPECT_EQ(server_->Process().Output().find("could not be taken back"), std::string::npos)
            << s->Error();
        ASSERT_EQ(Db("drop trigger alt_fail_refuse"), "");
    } else {
        // A view of our own over the column: its drop fails after the rename of the shrunk column.
        ASSERT_EQ(Db("create view alt_dep as select a1_cod, a1_val from alt_fail"), "");
        EXPECT_EQ(Alter(*s, "ALT_FAIL", kBase, to), -19);
        ASSERT_EQ(Db("drop view alt_dep"), "");
    }
    EXPECT_EQ(Columns("ALT_FAIL"), columns);
    EXPECT_EQ(Rows("ALT_FAIL", "A1_COD, A1_NOME, A1_VAL"), rows);
    EXPECT_EQ(Indexes("ALT_FAIL"), "alt_fail1=a1_cod, r_e_c_n_o_");
    EXPECT_EQ(Db("select count(*) from information_schema.tables where lower(table_name) = 'alt_fail_bkp'"),
              "0");

    struct tCase {
        const char *What;
        std::string Table, From, To;
    } cases[] = {
        {"three items", "ALT_FAIL", Structure(kBase),
         "A1_COD\x02"
         "C\x02"
         "6"},
        {"a stale old list", "ALT_FAIL", Structure({{"A1_COD", 'C', 6, 0}}),
         Structure({{"A1_COD", 'C', 6, 0}})},
        {"a length above 32767", "ALT_FAIL", Structure(kBase), Structure({{"A1_COD", 'C', 40000, 0}})},
        {"an unknown type", "ALT_FAIL", Structure(kBase), Structure({{"A1_COD", 'Q', 6, 0}})},
        // Letters the structure text once let through to the table model's assertion: Z is refused, F is
        // a number as CREATEFILE takes it, and A1_COD made a number would lose its values.
        {"type Z", "ALT_FAIL", Structure(kBase), Structure({{"A1_COD", 'Z', 6, 0}})},
        {"type F", "ALT_FAIL", Structure(kBase), Structure({{"A1_COD", 'F', 6, 0}})},
        {"a bad field name", "ALT_FAIL", Structure(kBase), Structure({{"A1;COD", 'C', 6, 0}})},
        {"no such table", "ALT_NONE", Structure(kBase), Structure(kBase)},
        // Changes that would lose values, refused before any DDL.
        {"a shortening that cuts values", "ALT_FAIL", Structure(kBase),
         Structure({{"A1_COD", 'C', 3, 0},
                    {"A1_NOME", 'C', 20, 0},
                    {"A1_VAL", 'N', 12, 2},
                    {"A1_OBS", 'M', 10, 0}})},
        {"a number to text shorter than its digits", "ALT_FAIL", Structure(kBase),
         Structure({{"A1_COD", 'C', 6, 0},
                    {"A1_NOME", 'C', 20, 0},
                    {"A1_VAL", 'C', 3, 0},
                    {"A1_OBS", 'M', 10, 0}})},
    };
    for (const tCase &c : cases) {
        tFrame reply;
        EXPECT_EQ(s->Call(s->Request(OP_ALTERFILE).Text(c.Table).Text(c.From).Text(c.To), reply), -19)
            << c.What;
    }
    EXPECT_EQ(Columns("ALT_FAIL"), columns);

    // Open elsewhere: -15. In a transaction: -19.
    auto other = Session();
    ASSERT_EQ(other->Open("ALT_FAIL"), 0) << other->Error();
    EXPECT_EQ(Alter(*s, "ALT_FAIL", kBase, to), -15);
    ASSERT_EQ(other->Close(), 0);
    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
    EXPECT_EQ(Alter(*s, "ALT_FAIL", kBase, to), -19);
    ASSERT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Rows("ALT_FAIL", "A1_COD, A1_NOME, A1_VAL"), rows);

    // The session and the table go on: the same change now succeeds.
    ASSERT_EQ(Alter(*s, "ALT_FAIL", kBase, to), 0) << s->Error();
    EXPECT_EQ(Columns("ALT_FAIL"), IsMySQL() ? "a1_cod varchar(4),a1_nome varchar(20),a1_obs text"
                                             : "a1_nome character(20),a1_obs text,a1_cod character(4)");
    EXPECT_EQ(Indexes("ALT_FAIL"), "alt_fail1=a1_cod, r_e_c_n_o_");
}

// With the CLOB switch on, a binary memo holding bytes keeps its kind through an ALTERFILE that adds a field:
// in place and on the online add-fields path, the bytes as they were.
TEST_P(AlterFile, ClobSwitchKeepsABinaryMemo) {
    const bool my = IsMySQL();
    auto s = Session();
    const std::string clob = "CLOB";
    ASSERT_EQ(s->CodeAndArgument(OP_INTERNALF, 25, &clob), "CLOB ENABLED");
    const std::string bytes = "A1_COD, md5(A1_BIN)";
    const std::vector<tCol> from = {{"A1_COD", 'C', 6, 0},
                                    {"A1_NOME", 'C', 20, 0},
                                    {"A1_VAL", 'N', 12, 2},
                                    {"A1_OBS", 'M', 10, 0},
                                    {"A1_BIN", 'M', 10, 0}};
    std::vector<tCol> to = from;
    to.push_back({"A1_NEW", 'C', 3, 0});
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "online" : "in place");
        const std::string table = online ? "ALT_CLOB2" : "ALT_CLOB1";
        ASSERT_EQ(Make(table, 50), "");
        ASSERT_EQ(Db("alter table " + table + " add A1_BIN " + (my ? "longblob" : "bytea") + "; update " +
                     table + " set A1_BIN = " + (my ? "unhex('00FF0A0D7F80')" : "'\\x00ff0a0d7f80'::bytea") +
                     " where R_E_C_N_O_ % 7 = 3"),
                  "");
        const std::string before = Rows(table, bytes);
        const std::string identity = "select '" + table + "'::regclass::oid";
        const std::string oid = my ? "" : Db(identity);
        if (online) {
            tFrame reply;
            ASSERT_EQ(s->Call(s->Request(OP_CONFIG).Text("SETALTERSTRUCTONLINE=ON"), reply), 0);
        }
        ASSERT_EQ(Alter(*s, table, from, to), 0) << s->Error();
        EXPECT_EQ(Rows(table, bytes), before);
        EXPECT_EQ(Db("select count(*) from " + table + " where A1_BIN is not null"), "7");
        // The add-fields path adds the column to the table itself; a copy would be a table of its own.
        if (online && !my) {
            EXPECT_EQ(Db(identity), oid);
        }
        EXPECT_NE(Columns(table).find("a1_new"), std::string::npos);
    }
}

// A second restructuring of the same table while the first one runs is refused.
TEST_P(AlterFile, SecondAlterOfTheSameTableIsRefused) {
    ASSERT_EQ(Make("ALT_TWICE", 100), "");
    const bool my = IsMySQL();
    // A transaction of our own holds the table until its sleep is cut short, so that the first restructuring
    // waits for it; each step waits until the database shows it, however loaded the machine is. The sleep is
    // long enough that it never ends by itself before the steps are through.
    const std::string holder =
        my ? "start transaction; select count(*) from ALT_TWICE; select sleep(300); commit"
           : "begin; lock table alt_twice in access share mode; select pg_sleep(300); commit";
    const std::string sleeping =
        my ? "from information_schema.processlist where info like 'select sleep(300)%' and id <> "
             "connection_id()"
           : "from pg_stat_activity where query like 'select pg_sleep(300)%' and pid <> pg_backend_pid()";
    const std::string waiting = my ? "select count(*) from information_schema.processlist where state like "
                                     "'Waiting for table metadata "
                                     "lock%' and info like '%ALT_TWICE%'"
                                   : "select count(*) from pg_stat_activity where wait_event_type = 'Lock' "
                                     "and query ilike '%alt_twice%'";
    auto shows = [&](const std::string &sql) {
        for (int i = 0; i < 600; ++i) {
            if (Db(sql) != "0")
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    auto held = std::async(std::launch::async, [&] { return Db(holder); });
    ASSERT_TRUE(shows("select count(*) " + sleeping));
    auto first = Session();
    auto second = Session();
    const std::vector<tCol> to = {
        {"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}};
    auto running = std::async(std::launch::async, [&] { return Alter(*first, "ALT_TWICE", kBase, to); });
    const bool blocked = shows(waiting);
    EXPECT_TRUE(blocked);
    if (blocked) {
        // The first shows in the running restructurings of the environment.
        EXPECT_NE(second->CodeAndArgument(OP_GETINFO, 30, nullptr), "");
        EXPECT_EQ(Alter(*second, "ALT_TWICE", kBase, to), -19);
        EXPECT_NE(second->Error().find("already being altered"), std::string::npos);
    }
    // The holder's sleep ends: MariaDB's returns early and commits, PostgreSQL's is cancelled.
    if (my)
        Db("kill query " + Db("select id " + sleeping));
    else
        Db("select pg_cancel_backend(pid) " + sleeping);
    EXPECT_EQ(running.get(), 0) << first->Error();
    held.get();
    EXPECT_EQ(Columns("ALT_TWICE"), my ? "a1_cod varchar(8),a1_nome varchar(20),a1_val double,a1_obs text"
                                       : "a1_cod character(8),a1_nome character(20),a1_val double "
                                         "precision,a1_obs text");
}

// A DDL transaction of one session is seen by the others; inside it a restructuring keeps the cached
// definition, which the end of the transaction flushes.
TEST_P(AlterFile, DdlTransactionAcrossSessions) {
    ASSERT_EQ(Make("ALT_DDLTX", 50), "");
    auto first = Session();
    auto second = Session();
    auto config = [](tTableClient &s, const std::string &command) {
        tFrame reply;
        return s.Call(s.Request(OP_CONFIG).Text(command), reply) == 0 ? reply.GetText() : "<failed>";
    };
    ASSERT_EQ(config(*first, "BEGIN_DDL_TRANSACTION"), "OK");
    EXPECT_EQ(config(*second, "IS_DDL_TRANSACTION").rfind("YES|", 0), 0u);
    EXPECT_NE(config(*second, "BEGIN_DDL_TRANSACTION"), "OK");
    std::vector<tCol> to = kBase;
    to.push_back({"A1_EXTRA", 'C', 2, 0});
    ASSERT_EQ(Alter(*first, "ALT_DDLTX", kBase, to), 0) << first->Error();
    ASSERT_EQ(second->Open("ALT_DDLTX"), 0) << second->Error();
    EXPECT_EQ(second->Fields.size(), kBase.size() + 1);
    ASSERT_EQ(second->Close(), 0);
    ASSERT_EQ(config(*first, "END_DDL_TRANSACTION"), "OK");
    EXPECT_EQ(config(*second, "IS_DDL_TRANSACTION"), "NO|");
    ASSERT_EQ(second->Open("ALT_DDLTX"), 0) << second->Error();
    EXPECT_EQ(second->Fields.size(), to.size() + 1);
}

} // namespace
} // namespace vandrel::test
