// labels: pg e2e
// Offline table restructuring through the real server: every plan with its data and indexes checked in the
// database, failures that leave the table as it was, and the refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// One field of an ALTERFILE structure text.
struct tCol {
    std::string Name;
    char Type;
    int Length, Decimals;
};

std::string Structure(const std::vector<tCol> &cols) {
    std::string out;
    for (const tCol &c : cols) {
        if (!out.empty())
            out += '\x01';
        out += c.Name + '\x02' + std::string(1, c.Type) + '\x02' + std::to_string(c.Length) + '\x02' +
               std::to_string(c.Decimals);
    }
    return out;
}

// The table of MakeTable: A1_COD C6, A1_NOME C20, A1_VAL N, A1_OBS M.
const std::vector<tCol> kBase = {
    {"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}};

class AlterFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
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
    std::unique_ptr<tTableClient> Session() {
        auto client = std::make_unique<tTableClient>();
        EXPECT_TRUE(client->Login(server_->Port(), tTableServer::kEnvironment))
            << server_->Process().Output();
        return client;
    }
    std::string Db(const std::string &sql) { return server_->Db().Run(sql); }
    static int16_t Alter(tTableClient &s, const std::string &table, const std::vector<tCol> &from,
                         const std::vector<tCol> &to) {
        tFrame reply;
        return s.Call(s.Request(OP_ALTERFILE).Text(table).Text(Structure(from)).Text(Structure(to)), reply);
    }
    std::string Make(const std::string &table, int rows) { return server_->MakeTable(table, rows); }
    std::string Columns(const std::string &table) {
        return Db("select string_agg(column_name || ' ' || data_type || coalesce('(' || "
                  "character_maximum_length || ')', ''), ',' order by ordinal_position) "
                  "from information_schema.columns where table_schema = current_schema() and table_name = "
                  "lower('" +
                  table + "') and column_name not like 'r_e_c_%' and column_name <> 'd_e_l_e_t_'");
    }
    std::string Indexes(const std::string &table) {
        return Db(
            "select string_agg(indexname || '=' || regexp_replace(indexdef, '.*\\((.*)\\)', '\\1'), ';' "
            "order by indexname) from pg_indexes where tablename = lower('" +
            table + "') and indexname not like '%\\_pk'");
    }
    std::string Rows(const std::string &table, const std::string &columns) {
        return Db("select md5(string_agg(concat_ws('|', " + columns +
                  "), ',' order by R_E_C_N_O_)) || ' ' || "
                  "count(*) from " +
                  table);
    }

    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

// Each kind of change, in place, in one table of 10,000 rows (three blocks), rows with R_E_C_N_O_ <= 0 too:
// columns, values and indexes as the change asks.
TEST_F(AlterFile, OfflinePlansKeepDataAndIndexes) {
    struct tPlan {
        const char *What;
        std::vector<tCol> To;
        const char *Columns;
        const char *Values;    // the expression over the old table that the new one must hold
        const char *NewValues; // the same over the new table
        const char *Indexes;
    } plans[] = {
        {"shrink a character column",
         {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 5, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}},
         "a1_cod character(6),a1_val double precision,a1_obs text,a1_nome character(5)",
         "A1_COD, substr(A1_NOME, 1, 5), A1_VAL",
         "A1_COD, A1_NOME, A1_VAL",
         "=a1_cod, r_e_c_n_o_"},
        {"widen a character column",
         {{"A1_COD", 'C', 10, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}},
         "a1_cod character(10),a1_nome character(20),a1_val double precision,a1_obs text",
         "rtrim(A1_COD), A1_NOME, A1_VAL",
         "rtrim(A1_COD), A1_NOME, A1_VAL",
         "=a1_cod, r_e_c_n_o_"},
        {"numeric to character",
         {{"A1_COD", 'C', 6, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'C', 10, 0}, {"A1_OBS", 'M', 10, 0}},
         "a1_cod character(6),a1_nome character(20),a1_obs text,a1_val character(10)",
         "A1_COD, A1_NOME, A1_VAL::text",
         "A1_COD, A1_NOME, rtrim(A1_VAL)",
         "=a1_cod, r_e_c_n_o_"},
        {"drop one column, add two, widen a number",
         {{"A1_COD", 'C', 6, 0},
          {"A1_VAL", 'N', 14, 4},
          {"A1_OBS", 'M', 10, 0},
          {"A1_NEW", 'C', 3, 0},
          {"A1_QTY", 'N', 5, 0}},
         "a1_cod character(6),a1_val double precision,a1_obs text,a1_new character(3),a1_qty double "
         "precision",
         "A1_COD, A1_VAL, '   ', 0",
         "A1_COD, A1_VAL, A1_NEW, A1_QTY",
         "=a1_cod, r_e_c_n_o_"},
        {"drop the index column",
         {{"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}},
         "a1_nome character(20),a1_val double precision,a1_obs text",
         "A1_NOME, A1_VAL",
         "A1_NOME, A1_VAL",
         ""},
    };
    auto s = Session();
    int n = 0;
    for (const tPlan &p : plans) {
        SCOPED_TRACE(p.What);
        const std::string table = "ALT_PLAN" + std::to_string(++n);
        ASSERT_EQ(Make(table, 10000), "");
        ASSERT_EQ(Db("update " + table + " set R_E_C_N_O_ = -R_E_C_N_O_ where R_E_C_N_O_ in (7, 4500)"), "");
        const std::string before = Rows(table, p.Values);
        ASSERT_EQ(Alter(*s, table, kBase, p.To), 0) << s->Error();
        EXPECT_EQ(Columns(table), p.Columns);
        EXPECT_EQ(Rows(table, p.NewValues), before);
        std::string expected = std::string(p.Indexes).empty() ? "" : table + "1" + p.Indexes;
        for (char &c : expected)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Indexes(table), expected);
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        EXPECT_EQ(s->Fields.size(), p.To.size() + 1);
        ASSERT_EQ(s->Close(), 0);
    }
}

// A statement that fails mid-way leaves the table as it was; so do the refusals.
TEST_F(AlterFile, FailuresLeaveTheTableAsItWas) {
    auto s = Session();
    ASSERT_EQ(Make("ALT_FAIL", 9000), "");
    const std::string rows = Rows("ALT_FAIL", "A1_COD, A1_NOME, A1_VAL");
    const std::string columns = Columns("ALT_FAIL");
    // A view of our own over the column: its drop fails after the rename of the shrunk column.
    ASSERT_EQ(Db("create view alt_dep as select a1_cod, a1_val from alt_fail"), "");
    const std::vector<tCol> to = {{"A1_COD", 'C', 3, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_OBS", 'M', 10, 0}};
    EXPECT_EQ(Alter(*s, "ALT_FAIL", kBase, to), -19);
    EXPECT_EQ(Columns("ALT_FAIL"), columns);
    EXPECT_EQ(Rows("ALT_FAIL", "A1_COD, A1_NOME, A1_VAL"), rows);
    EXPECT_EQ(Indexes("ALT_FAIL"), "alt_fail1=a1_cod, r_e_c_n_o_");
    ASSERT_EQ(Db("drop view alt_dep"), "");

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
        {"a bad field name", "ALT_FAIL", Structure(kBase), Structure({{"A1;COD", 'C', 6, 0}})},
        {"no such table", "ALT_NONE", Structure(kBase), Structure(kBase)},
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
    EXPECT_EQ(Columns("ALT_FAIL"), "a1_nome character(20),a1_obs text,a1_cod character(3)");
}

// A second restructuring of the same table while the first one runs is refused.
TEST_F(AlterFile, SecondAlterOfTheSameTableIsRefused) {
    ASSERT_EQ(Make("ALT_TWICE", 100), "");
    // A transaction of our own holds the table, so that the first restructuring waits for it.
    const std::string holder = "begin; lock table alt_twice in access share mode; select pg_sleep(3); commit";
    auto held = std::async(std::launch::async, [&] { return Db(holder); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto first = Session();
    auto second = Session();
    const std::vector<tCol> to = {
        {"A1_COD", 'C', 8, 0}, {"A1_NOME", 'C', 20, 0}, {"A1_VAL", 'N', 12, 2}, {"A1_OBS", 'M', 10, 0}};
    auto running = std::async(std::launch::async, [&] { return Alter(*first, "ALT_TWICE", kBase, to); });
    // Once the first shows in the running restructurings of the environment.
    const std::string table = "ALT_TWICE";
    for (int i = 0; i < 300 && second->CodeAndArgument(OP_GETINFO, 30, &table).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(second->CodeAndArgument(OP_GETINFO, 30, nullptr), "");
    EXPECT_EQ(Alter(*second, "ALT_TWICE", kBase, to), -19);
    EXPECT_NE(second->Error().find("already being altered"), std::string::npos);
    EXPECT_EQ(running.get(), 0) << first->Error();
    held.get();
    EXPECT_EQ(Columns("ALT_TWICE"),
              "a1_cod character(8),a1_nome character(20),a1_val double precision,a1_obs text");
}

// A DDL transaction of one session is seen by the others; inside it a restructuring keeps the cached
// definition, which the end of the transaction flushes.
TEST_F(AlterFile, DdlTransactionAcrossSessions) {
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
