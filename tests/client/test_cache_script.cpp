// labels: pg e2e
// One script of navigation and write calls, run with the client cache off, on, and on under a 1 MB limit on
// the real server and PostgreSQL: every answer is the same in the three runs, and the cache's accounted
// memory never passes the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/client/kvapidir.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// Other literals in the script lean on this count. The code C0890 exists only with at least 890
// rows, the filter on A1_VAL above 1200 matches only rows past 800, and the codes have four
// digits, so from 10000 rows on lpad would cut them and make duplicates.
constexpr int kRows = 900;
constexpr int kBigWidth = 1500; // 900 records of over 1500 bytes: more than the 1 MB limit holds

// One server is shared by the suite, while each call of Run gets its own connection and is
// expected to get a freshly made table. Run turns each call into a line of text, so comparing two
// cache settings comes down to comparing two lists of strings.
class CacheScript : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        // Without the variable server_ stays null and started_ false; SetUp deals with that case.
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
        // This check has to come first: with no database configured server_ is null, and the
        // message of the assertion below dereferences it.
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }
    // Fills the table with rows whose codes run against their record numbers: record 1 gets C0900
    // and 1.5, record 900 gets C0001 and 1350. Walking by code and by record number therefore
    // gives different sequences. Returns the text from Run, which the test requires to be empty.
    static std::string MakeTable(const std::string &name) {
        return server_->Db().Run(
            "create table " + name +
            " (A1_COD char(6) not null default ' ', A1_NOME char(20) not null default ' ', A1_VAL float8 not "
            "null default 0.0, A1_BIG char(" +
            std::to_string(kBigWidth) +
            ") not null default ' ', D_E_L_E_T_ char(1) not null default ' ', R_E_C_N_O_ int4 not null default 0, "
            "R_E_C_D_E_L_ int4 not null default 0, constraint " +
            name + "_PK primary key (R_E_C_N_O_)); create index " + name + "1 on " + name +
            " (A1_COD, R_E_C_N_O_); insert into " + name +
            " (A1_COD, A1_NOME, A1_VAL, A1_BIG, R_E_C_N_O_) select 'C' || lpad((" + std::to_string(kRows + 1) +
            " - g)::text, 4, '0'), 'NAME' || g, g * 1.5, repeat(chr(65 + g % 26), 40) || g, g from "
            "generate_series(1, " + std::to_string(kRows) + ") g");
    }

    // The script's answers, one line a call; memory: the largest total the cache accounted for.
    std::vector<std::string> Run(const std::string &table, bool cache, int64_t &memory, std::string &queries) {
        std::vector<std::string> out;
        void *conn = ZQ_GetQorConn(0, static_cast<int16_t>(server_->Port()));
        // EXPECT is used throughout this function because the ASSERT macros need a function
        // returning void; after a failure here the script still runs on.
        EXPECT_EQ(ZQ_Connect(conn, "127.0.0.1", tTableServer::kEnvironment, "script"), 0);
        if (cache) {
            // Retried while the link connects (longer than the command's short wait on a loaded machine).
            int16_t status = -1;
            // Up to 50 tries with 100 ms between them, so about five seconds of waiting before the
            // status check below fails.
            for (int i = 0; i < 50 && status != 0; ++i) {
                char *reply = nullptr;
                status = ZQ_APICache(conn, "SET_CACHE=ON", &reply);
                ZQ_FreeMem(reply);
                if (status != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_EQ(status, 0);
        }
        const int16_t wa = ZQ_Open(conn, table.c_str(), 0, 0);
        EXPECT_GT(wa, 0);
        // The length is passed explicitly because A1_VAL is compared as its eight raw bytes, which
        // may include zeros that would end a C string early.
        auto field = [&](const char *name, size_t length) {
            const char *value = ZQ_GetInternalFld(conn, wa, name);
            return value != nullptr ? std::string(value, length) : std::string("<none>");
        };
        // Pads the text with spaces to the column width, as char columns hold it; a longer text
        // would be cut to that width.
        auto setText = [&](const char *name, const char *text, size_t length) {
            std::string padded(text);
            padded.resize(length, ' ');
            ZQ_SetInternalFld(conn, wa, name, padded.c_str());
        };
        // The call under test is an argument, so it has finished before the position and fields
        // are read here: the line shows the state the call left behind. A1_BIG loses its padding
        // to keep the lines short.
        auto note = [&](const std::string &what, int16_t status) {
            std::string big = field("A1_BIG", kBigWidth);
            while (!big.empty() && big.back() == ' ')
                big.pop_back();
            out.push_back(what + ": " + std::to_string(status) + " recno " + std::to_string(ZQ_RecNo(conn, wa)) +
                          " bof " + std::to_string(ZQ_Bof(conn, wa)) + " eof " + std::to_string(ZQ_Eof(conn, wa)) +
                          " [" + field("A1_COD", 6) + "|" + field("A1_NOME", 20) + "|" + field("A1_VAL", 8) + "|" +
                          big + "]");
            // Sampling after each noted step keeps the peak, not just the final total. The offset
            // 18 is the length of "total_used_memory:".
            char *info = nullptr;
            ZQ_APICache(conn, "GET_ISAM_INFO", &info);
            if (info != nullptr) {
                const char *total = std::strstr(info, "total_used_memory:");
                if (total != nullptr)
                    memory = std::max<int64_t>(memory, std::atoll(total + 18));
            }
            ZQ_FreeMem(info);
        };
        // Each seventh step goes back, so the walk changes direction and reads records again. With
        // count 40 there are 35 steps forward and 5 back, a net move of 30 if no end is met.
        auto walk = [&](const std::string &what, int count) {
            for (int i = 0; i < count; ++i)
                note(what, ZQ_Skip(conn, wa, 0, i % 7 == 6 ? -1 : 1));
        };

        // The loop leaves key 2 selected, and the seeks, writes and walks on this work area
        // further down run under it.
        for (int key : {1, 2}) {
            const std::string k = "key " + std::to_string(key) + " ";
            note(k + "setkey", ZQ_SetKey(conn, wa, static_cast<int16_t>(key)));
            note(k + "top", ZQ_First(conn, wa));
            walk(k + "walk", 40);
            note(k + "skip 5", ZQ_Skip(conn, wa, 0, 5));
            note(k + "skip -3", ZQ_Skip(conn, wa, 0, -3));
            note(k + "goto 7", ZQ_ChainR(conn, wa, 0, 7));
            note(k + "goto 7 again", ZQ_ChainR(conn, wa, 0, 7));
            note(k + "skip 1 from 7", ZQ_Skip(conn, wa, 0, 1));
            note(k + "skip -1", ZQ_Skip(conn, wa, 0, -1));
            note(k + "goto 0", ZQ_ChainR(conn, wa, 0, 0));
            // Record 950 does not exist, as the table ends at 900; this and the goto 0 above cover
            // positions without a record.
            note(k + "goto past the end", ZQ_ChainR(conn, wa, 0, kRows + 50));
            note(k + "bottom", ZQ_Last(conn, wa));
            note(k + "skip 1 at the end", ZQ_Skip(conn, wa, 0, 1));
            note(k + "bottom again", ZQ_Last(conn, wa));
            note(k + "skip -1 from the end", ZQ_Skip(conn, wa, 0, -1));
            note(k + "top again", ZQ_First(conn, wa));
            note(k + "skip -1 at the top", ZQ_Skip(conn, wa, 0, -1));
        }
        // The second pass repeats the same calls when the cache may already hold their answers.
        // The passes are not compared with each other, only with the same pass of the other runs.
        for (int pass = 0; pass < 2; ++pass) {
            const std::string p = "pass " + std::to_string(pass) + " ";
            note(p + "seek exact", ZQ_Seek2(conn, wa, "C0890", 5, 0));
            // C08905 falls between C0890 and C0891, so no row matches it exactly; the soft seek
            // below uses the same key.
            note(p + "seek exact missing", ZQ_Seek2(conn, wa, "C08905", 6, 0));
            note(p + "seek soft", ZQ_Seek2(conn, wa, "C08905", 6, 1));
            note(p + "seek soft past the end", ZQ_Seek2(conn, wa, "Z", 1, 1));
            note(p + "top", ZQ_First(conn, wa));
            walk(p + "whole walk", kRows + 2);
        }
        // Own writes.
        note("lock 10", ZQ_Lock(conn, wa, 10));
        setText("A1_NOME", "UPDATED10", 20);
        note("update 10", ZQ_UpdateR(conn, wa, 0, 10));
        note("unlock 10", ZQ_UnLock(conn, wa, 10));
        note("goto 10", ZQ_ChainR(conn, wa, 0, 10));
        note("skip from 10", ZQ_Skip(conn, wa, 0, 1));
        ZQ_InitRecord(conn, wa);
        // A000 sorts before all the C codes, so a first record remembered from before the insert
        // would give another answer than the run without a cache.
        setText("A1_COD", "A000", 6);
        setText("A1_NOME", "INSERTED", 20);
        note("insert", ZQ_Write(conn, wa));
        note("top after the insert", ZQ_First(conn, wa));
        note("skip after the insert", ZQ_Skip(conn, wa, 0, 1));
        ZQ_InitRecord(conn, wa);
        // A001 comes right after A000 in code order, so this insert changes what follows the first
        // record, not the first record itself.
        setText("A1_COD", "A001", 6);
        setText("A1_NOME", "WRITE2", 20);
        note("write2", ZQ_Write2(conn, wa, 0, 0));
        note("top after write2", ZQ_First(conn, wa));
        note("seek the write2 record", ZQ_Seek2(conn, wa, "A001", 4, 0));
        note("lock 12", ZQ_Lock(conn, wa, 12));
        note("delete 12", ZQ_DeleteR(conn, wa, 12));
        note("unlock 12", ZQ_UnLock(conn, wa, 12));
        // Record 13 has code C0888 and record 12 has C0889, so in code order the step forward from
        // 13 meets the deleted record, and so does the step back.
        note("goto 13", ZQ_ChainR(conn, wa, 0, 13));
        note("skip over 12", ZQ_Skip(conn, wa, 0, 1));
        note("skip back over 12", ZQ_Skip(conn, wa, 0, -1));
        note("recall 12", ZQ_RecallR(conn, wa, 12));
        note("goto 12", ZQ_ChainR(conn, wa, 0, 12));
        // A second work area of the table with a filter walks first; the unfiltered one then walks the same
        // records: what the filtered one saw must not stand for the whole table.
        const int16_t filtered = ZQ_Open(conn, table.c_str(), 1, 0);
        // Values are 1.5 times the record number, so of the generated rows the filter keeps 801 to
        // 900, with codes C0100 down to C0001. In code order these are the first C codes, the
        // stretch the unfiltered walk crosses next.
        out.push_back("filter " + std::to_string(ZQ_SetKey(conn, filtered, 2)) + " " +
                      std::to_string(ZQ_ChgQuery(conn, filtered, "'A1_VAL *GT 1200'")));
        int16_t status = ZQ_First(conn, filtered);
        for (int i = 0; i < 60 && status == 0; ++i) {
            out.push_back("filtered " + std::to_string(status) + " recno " + std::to_string(ZQ_RecNo(conn, filtered)));
            status = ZQ_Skip(conn, filtered, 0, 1);
        }
        ZQ_Close(conn, filtered);
        note("top after the filtered walk", ZQ_First(conn, wa));
        walk("walk after the filtered walk", 60);
        // An SQL statement of the connection: nothing cached before it is served after it.
        note("goto 20 before the statement", ZQ_ChainR(conn, wa, 0, 20));
        const std::string update = "update " + table + " set A1_NOME = 'BYSQL' where R_E_C_N_O_ in (20, 21)";
        note("execute", ZQ_Execute(conn, update.c_str(), 0));
        note("goto 20 after the statement", ZQ_ChainR(conn, wa, 0, 20));
        note("skip to 21", ZQ_Skip(conn, wa, 0, 1));
        note("skip back to 20", ZQ_Skip(conn, wa, 0, -1));
        // A query run twice: the same rows both times.
        const std::string query = "select A1_COD, A1_NOME from " + table + " where R_E_C_N_O_ <= 30 order by A1_COD";
        for (int run = 0; run < 2; ++run) {
            const int16_t q = ZQ_Query(conn, query.c_str());
            // Only whether the query opened is recorded, not the handle number, which is no part
            // of the answer being compared.
            out.push_back("query " + std::to_string(run) + ": " + std::to_string(q > 0));
            int16_t status = ZQ_First(conn, q);
            int rows = 0;
            while (status == 0 && !ZQ_Eof(conn, q)) {
                const char *code = ZQ_GetInternalFld(conn, q, "A1_COD");
                const char *name = ZQ_GetInternalFld(conn, q, "A1_NOME");
                out.push_back("row " + std::to_string(rows++) + " [" + (code ? std::string(code, 6) : "") + "|" +
                              (name ? std::string(name, 20) : "") + "]");
                status = ZQ_Skip(conn, q, 0, 1);
            }
            out.push_back("query end " + std::to_string(status) + " rows " + std::to_string(rows));
            ZQ_Close(conn, q);
        }
        char *info = nullptr;
        ZQ_APICache(conn, "GET_QUERY_INFO", &info);
        // Handed back apart from the answers because it is meant to differ between the runs. No
        // reply becomes an empty string, which is what the test expects with the cache off.
        queries = info != nullptr ? info : "";
        ZQ_FreeMem(info);
        note("top at the end", ZQ_First(conn, wa));
        walk("last walk", kRows + 3);
        ZQ_Close(conn, wa);
        ZQ_Release(conn);
        return out;
    }

    static tTableServer *server_;
    static bool started_;
};

tTableServer *CacheScript::server_ = nullptr;
bool CacheScript::started_ = false;

TEST_F(CacheScript, AnswersAreTheSameWithTheCacheOffOnAndUnderAMemoryLimit) {
    // The order of the entries matters: the first is the baseline, and the checks below pick the
    // runs by index.
    struct RunOf {
        const char *table;
        bool cache;
        const char *ini;
    } runs[] = {
        {"T_SCR_OFF", false, ""},
        {"T_SCR_ON", true, ""},
        {"T_SCR_1MB", true, "[isamcache]\nmemorylimit=1\n"},
    };
    std::vector<std::vector<std::string>> answers;
    std::vector<int64_t> memories;
    std::vector<std::string> queries;
    for (const RunOf &run : runs) {
        // The script changes its table, so each run needs its own copy with the same starting
        // rows. The table name stays out of the answers, or the comparison would fail.
        ASSERT_EQ(MakeTable(run.table), "") << run.table;
        // Lives until the end of the loop body, so it is in place for the whole of Run and gone
        // before the next run makes its own.
        tKvapiDir dir(run.ini);
        int64_t memory = 0;
        queries.emplace_back();
        answers.push_back(Run(run.table, run.cache, memory, queries.back()));
        memories.push_back(memory);
    }
    // The second run of the query was answered from the cache.
    EXPECT_EQ(queries[0], "");
    // One miss and then one hit is the expected count for two runs of the query. The closing
    // semicolon keeps 10 or 12 hits from matching.
    EXPECT_NE(queries[1].find(";hits:1;"), std::string::npos) << queries[1];
    ASSERT_FALSE(answers[0].empty());
    for (size_t run = 1; run < answers.size(); ++run) {
        // Equal sizes make the indexing below valid. The first differing step ends the test, since
        // the later ones mostly follow from the position it left.
        ASSERT_EQ(answers[run].size(), answers[0].size()) << runs[run].table;
        for (size_t i = 0; i < answers[0].size(); ++i)
            ASSERT_EQ(answers[run][i], answers[0][i]) << runs[run].table << " step " << i;
    }
    EXPECT_EQ(memories[0], 0);
    // Shows that the limit had something to hold back; otherwise the last check could pass just
    // because the script cached little. The check after it rules out a limited run that cached
    // nothing.
    EXPECT_GT(memories[1], 1048576); // the unlimited run cached more than the limit allows
    EXPECT_GT(memories[2], 0);
    EXPECT_LE(memories[2], 1048576);
}

} // namespace
} // namespace vandrel::test
