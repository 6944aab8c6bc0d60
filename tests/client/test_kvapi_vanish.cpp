// labels: pg mariadb e2e
// Moves through the client library onto records whose row another program deleted, or changed to fail the
// work area's filter, after the server had read their page: on the real server and PostgreSQL or MariaDB,
// each move answers the record a file without that row would give (or the end), with that record's own
// fields, checked against the database. The fields every move answers are the row as committed: after a move
// that failed and went back to its start, after another program changed the first or the last record, and
// after the client's own SQL changed the encoding the rows come in.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/include/kvapi.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class KvapiVanish : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    void TearDown() override {
        if (conn_ != nullptr) {
            ZQ_DisConnect(conn_);
            ZQ_Release(conn_);
        }
    }

    std::string Field(const char *name, size_t length) {
        const char *value = ZQ_GetInternalFld(conn_, wa_, name);
        std::string s = value != nullptr ? std::string(value, length) : "";
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
            s.pop_back();
        return s;
    }
    // Status, record number and the record's code and name as the caller sees them.
    std::string Seen(int16_t status) {
        return std::to_string(status) + " " + std::to_string(ZQ_RecNo(conn_, wa_)) + " " +
               Field("A1_COD", 6) + " " + Field("A1_NOME", 20);
    }
    // The same for record recno as the database holds it.
    std::string Held(int16_t status, int recno, const std::string &table) {
        return std::to_string(status) + " " + std::to_string(recno) + " " +
               server_->Db().Run("select concat(trim(A1_COD), ' ', trim(A1_NOME)) from " + table +
                                 " where R_E_C_N_O_ = " + std::to_string(recno));
    }
    // A session of the library as user, in conn_.
    void Connect(const char *user) {
        conn_ = ZQ_GetQorConn(0, static_cast<int16_t>(server_->Port()));
        ASSERT_EQ(ZQ_Connect(conn_, "127.0.0.1", server_->Environment().c_str(), user), 0);
    }
    // A new table of MakeTable named prefix and a letter of its own, open in wa_ (0 when that failed).
    std::string OpenNew(const std::string &prefix, int rows, bool readOnly) {
        const std::string table = prefix + static_cast<char>('A' + tables_++);
        wa_ = 0;
        EXPECT_EQ(server_->MakeTable(table, rows), "");
        wa_ = ZQ_Open(conn_, table.c_str(), readOnly ? 1 : 0, 0);
        EXPECT_GT(wa_, 0);
        return table;
    }
    // A statement of a case on its table: " T " names it.
    static std::string OnTable(std::string sql, const std::string &table) {
        for (size_t at; (at = sql.find(" T ")) != std::string::npos;)
            sql.replace(at, 3, " " + table + " ");
        return sql;
    }
    // Seen and Held with the value besides.
    std::string SeenWithValue(int16_t status) {
        double value = 0;
        if (const char *field = ZQ_GetInternalFld(conn_, wa_, "A1_VAL"))
            std::memcpy(&value, field, sizeof value);
        return Seen(status) + " " + Number(value);
    }
    std::string HeldWithValue(int16_t status, int recno, const std::string &table) {
        return Held(status, recno, table) + " " + HeldValue(recno, table);
    }
    std::string HeldValue(int recno, const std::string &table) {
        const std::string value =
            server_->Db().Run("select A1_VAL from " + table + " where R_E_C_N_O_ = " + std::to_string(recno));
        return value.empty() || value.find_first_not_of("0123456789.-e+") != std::string::npos
                   ? value
                   : Number(std::stod(value));
    }
    static std::string Number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }

    void *conn_ = nullptr;
    int16_t wa_ = 0;
    int tables_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Dbms, KvapiVanish, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName);

// A walk is a skip of 340 records: the window then holds them all.
enum tMove { kFirst, kLast, kNext, kPrior, kWalkOn, kWalkBack };

// 45 records unless a case says (past the server's pages of 40); record n of N has the code C(N+1-n) and the
// value 1.5 n, so the code order (key 2) runs from record N down to record 1.
TEST_P(KvapiVanish, AMoveOntoARecordGoneOrOutOfTheFilterAnswersTheNextThatHolds) {
    const struct {
        const char *name;
        int16_t key;
        const char *filter; // none: nullptr
        std::vector<tMove> before;
        const char *sql; // on the table, after the moves before
        tMove move;
        int16_t status;
        int recno; // where the file stands after the move (at the end: the record a step back reaches)
        int rows = 45;
    } cases[] = {
        {"next gone", 1, nullptr, {kFirst}, "delete from T where R_E_C_N_O_ = 2", kNext, 0, 3},
        {"two next gone", 1, nullptr, {kFirst}, "delete from T where R_E_C_N_O_ in (2, 3)", kNext, 0, 4},
        {"prior gone", 1, nullptr, {kLast}, "delete from T where R_E_C_N_O_ = 44", kPrior, 0, 43},
        // The rest of the window, and the first record of the page after it (before it, backward).
        {"next gone to past the page",
         1,
         nullptr,
         {kFirst},
         "delete from T where R_E_C_N_O_ between 2 and 41",
         kNext,
         0,
         42},
        {"prior gone to past the page",
         1,
         nullptr,
         {kLast},
         "delete from T where R_E_C_N_O_ between 5 and 44",
         kPrior,
         0,
         4},
        {"next gone in key order", 2, nullptr, {kFirst}, "delete from T where R_E_C_N_O_ = 44", kNext, 0, 43},
        {"prior gone in key order", 2, nullptr, {kLast}, "delete from T where R_E_C_N_O_ = 2", kPrior, 0, 3},
        {"first gone", 1, nullptr, {kFirst, kNext}, "delete from T where R_E_C_N_O_ = 1", kFirst, 0, 2},
        {"last gone", 1, nullptr, {kLast, kPrior}, "delete from T where R_E_C_N_O_ = 45", kLast, 0, 44},
        {"last gone in key order",
         2,
         nullptr,
         {kLast, kPrior},
         "delete from T where R_E_C_N_O_ = 1",
         kLast,
         0,
         2},
        {"next gone at the end",
         1,
         nullptr,
         {kLast, kPrior},
         "delete from T where R_E_C_N_O_ = 45",
         kNext,
         -25,
         44},
        {"next out of the filter",
         1,
         "'A1_VAL *LT 1000'",
         {kFirst},
         "update T set A1_VAL = 5000 where R_E_C_N_O_ = 2",
         kNext,
         0,
         3},
        {"prior out of the filter",
         2,
         "'A1_VAL *LT 1000'",
         {kLast},
         "update T set A1_VAL = 5000 where R_E_C_N_O_ = 2",
         kPrior,
         0,
         3},
        {"first out of the filter",
         1,
         "'A1_VAL *LT 1000'",
         {kFirst, kNext},
         "update T set A1_VAL = 5000 where R_E_C_N_O_ = 1",
         kFirst,
         0,
         2},
        // A range a purge deleted, longer than a move reads one record at a time, with the window over it.
        {"next past 300 gone",
         1,
         nullptr,
         {kFirst, kWalkOn, kWalkBack},
         "delete from T where R_E_C_N_O_ between 2 and 301",
         kNext,
         0,
         302,
         400},
        {"prior past 300 gone",
         1,
         nullptr,
         {kLast, kWalkBack, kWalkOn},
         "delete from T where R_E_C_N_O_ between 100 and 399",
         kPrior,
         0,
         99,
         400},
        {"first 300 gone",
         1,
         nullptr,
         {kFirst, kWalkOn},
         "delete from T where R_E_C_N_O_ between 1 and 300",
         kFirst,
         0,
         301,
         400},
        {"last 300 gone",
         1,
         nullptr,
         {kLast, kWalkBack},
         "delete from T where R_E_C_N_O_ between 101 and 400",
         kLast,
         0,
         100,
         400},
        {"next past 300 gone in key order",
         2,
         nullptr,
         {kFirst, kWalkOn, kWalkBack},
         "delete from T where R_E_C_N_O_ between 100 and 399",
         kNext,
         0,
         99,
         400},
    };
    ASSERT_NO_FATAL_FAILURE(Connect("vanish"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = OpenNew("T_VANISH_", c.rows, true);
        ASSERT_GT(wa_, 0);
        ASSERT_EQ(ZQ_SetKey(conn_, wa_, c.key), 0);
        if (c.filter != nullptr)
            ZQ_ChgQuery(conn_, wa_, c.filter);
        auto move = [&](tMove m) {
            if (m == kFirst || m == kLast)
                return m == kFirst ? ZQ_First(conn_, wa_) : ZQ_Last(conn_, wa_);
            const int count = m == kNext ? 1 : m == kPrior ? -1 : m == kWalkOn ? 340 : -340;
            return ZQ_Skip(conn_, wa_, 0, count);
        };
        for (tMove m : c.before)
            ASSERT_EQ(move(m), 0);
        ASSERT_EQ(server_->Db().Run(OnTable(c.sql, table)), "");
        const int16_t status = move(c.move);
        if (c.status == 0) {
            EXPECT_EQ(Seen(status), Held(0, c.recno, table));
        } else {
            // At the end the library shows the record after the last, empty; the file stayed where it was.
            EXPECT_EQ(Seen(status), std::to_string(c.status) + " " + std::to_string(c.rows + 1) + "  ");
            EXPECT_EQ(Seen(move(kPrior)), Held(0, c.recno, table));
        }
        ZQ_Close(conn_, wa_);
    }
}

// A move that fails goes back to the record it started from, which the client holds locked: Skip(0) then
// answers that record's own fields, and an update of it that sets a field to the value the move last read
// (zeros after a read that failed, the record at a page's edge after a skip that met the end) writes it.
TEST_P(KvapiVanish, AFailedMoveAnswersItsStartsRowAndAnUpdateOfItIsWritten) {
    // Record 2's code no longer fits its field: PostgreSQL's holds 12 bytes in 6 characters, MariaDB's
    // column grows to 10 while the field stays 6.
    const std::string unreadable =
        IsMySQL() ? "alter table T modify A1_COD varchar(10) not null default ' '; update T set A1_COD = "
                    "'C004XXXXXX' where R_E_C_N_O_ = 2"
                  : "update T set A1_COD = repeat(chr(196), 6) where R_E_C_N_O_ = 2";
    const struct {
        const char *name;
        int rows;
        bool fromLast;   // the move starts from the last record, else from the first
        std::string sql; // on the table before the move; empty: none
        int count;
        int16_t status;
        double value; // what the update writes: the value the image held after the move
    } cases[] = {
        {"a landing read that fails", 5, false, unreadable, 1, -19, 0.0},
        {"a skip past a page to the end", 60, false, "", 70, -25, 41 * 1.5},
        {"a skip back past a page to the top", 60, true, "", -70, -25, 20 * 1.5},
    };
    ASSERT_NO_FATAL_FAILURE(Connect("failedmove"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = OpenNew("T_FAILEDMOVE_", c.rows, false);
        ASSERT_GT(wa_, 0);
        const int start = c.fromLast ? c.rows : 1;
        ASSERT_EQ(c.fromLast ? ZQ_Last(conn_, wa_) : ZQ_First(conn_, wa_), 0);
        ASSERT_EQ(ZQ_Lock(conn_, wa_, start), 0);
        if (!c.sql.empty()) {
            ASSERT_EQ(server_->Db().Run(OnTable(c.sql, table)), "");
        }
        EXPECT_EQ(ZQ_Skip(conn_, wa_, 0, c.count), c.status);
        EXPECT_EQ(SeenWithValue(ZQ_Skip(conn_, wa_, 0, 0)), HeldWithValue(0, start, table));
        ZQ_SetInternalFld(conn_, wa_, "A1_VAL", &c.value);
        EXPECT_EQ(ZQ_UpdateR(conn_, wa_, 0, start), 0);
        EXPECT_EQ(HeldValue(start, table), Number(c.value));
        ZQ_Close(conn_, wa_);
    }
}

// A request that puts the file on another record without reading it (a delete, a recall or a memo read of
// that record), and a rollback that takes back the row the image holds, leave an image that is not the
// record's row: Skip(0) and the reply to a filter then answer the record's own fields, and an update of it
// that sets a field to the value that image showed writes it.
TEST_P(KvapiVanish, AnAnswerWithoutAMoveIsTheRecordsOwnRow) {
    constexpr int16_t kObs = 4; // A1_OBS, the memo
    auto memoOf2 = [&] {
        char memo[16];
        return ZQ_Blob_Read(conn_, wa_, kObs, 2, memo, sizeof memo);
    };
    const struct {
        const char *name;
        std::string sql;                 // on the table first; empty: none
        std::function<int16_t()> moveTo; // onto record 2 (or on it), from record 1
        bool filterReply;                // the answer is a filter's (cleared), else Skip(0)'s
        double value;                    // the value the image showed after the request
    } cases[] = {
        {"a memo read", "", memoOf2, false, 1.5},
        {"a memo read, then a filter", "", memoOf2, true, 1.5},
        {"a delete", "", [&] { return ZQ_DeleteR(conn_, wa_, 2); }, false, 1.5},
        {"a recall", "update T set D_E_L_E_T_ = '*' where R_E_C_N_O_ = 2",
         [&] { return ZQ_RecallR(conn_, wa_, 2); }, false, 1.5},
        {"a rollback of an update", "",
         [&] {
             const double changed = 5;
             if (ZQ_ChainR(conn_, wa_, 0, 2) != 0 || ZQ_StrCmtCtl(conn_) != 0)
                 return int16_t{-1};
             ZQ_SetInternalFld(conn_, wa_, "A1_VAL", &changed);
             if (ZQ_UpdateR(conn_, wa_, 0, 2) != 0 || ZQ_Rollbk(conn_) != 0)
                 return int16_t{-1};
             return ZQ_EndCmtCtl(conn_);
         },
         false, 5.0},
    };
    ASSERT_NO_FATAL_FAILURE(Connect("answer"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = OpenNew("T_ANSWER_", 5, false);
        ASSERT_GT(wa_, 0);
        if (!c.sql.empty()) {
            ASSERT_EQ(server_->Db().Run(OnTable(c.sql, table)), "");
        }
        ASSERT_EQ(ZQ_First(conn_, wa_), 0);
        char owner[KVAPI_TEXT_SIZE] = "";
        ASSERT_EQ(ZQ_MultLock(conn_, wa_, "2", owner), 0);
        ASSERT_EQ(c.moveTo(), 0);
        int16_t translated = 0;
        const int16_t status =
            c.filterReply ? ZQ_ChgQueryEx(conn_, wa_, "", &translated) : ZQ_Skip(conn_, wa_, 0, 0);
        EXPECT_EQ(SeenWithValue(status), HeldWithValue(0, 2, table));
        ZQ_SetInternalFld(conn_, wa_, "A1_VAL", &c.value);
        EXPECT_EQ(ZQ_UpdateR(conn_, wa_, 0, 2), 0);
        EXPECT_EQ(HeldValue(2, table), Number(c.value));
        ZQ_Close(conn_, wa_);
    }
}

// First and Last onto the record they stood on answer it as another program committed it since, whether or
// not the window holds it already, in record-number and in key order.
TEST_P(KvapiVanish, FirstAndLastAgainAnswerTheRowAsCommittedNow) {
    const struct {
        const char *name;
        int16_t key;
        bool last;
    } cases[] = {
        {"first", 1, false},
        {"last", 1, true},
        {"first in key order", 2, false},
        {"last in key order", 2, true},
    };
    ASSERT_NO_FATAL_FAILURE(Connect("again"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = OpenNew("T_AGAIN_", 45, true);
        ASSERT_GT(wa_, 0);
        ASSERT_EQ(ZQ_SetKey(conn_, wa_, c.key), 0);
        auto move = [&] { return c.last ? ZQ_Last(conn_, wa_) : ZQ_First(conn_, wa_); };
        ASSERT_EQ(move(), 0);
        const int recno = ZQ_RecNo(conn_, wa_);
        const std::string change =
            "update T set A1_NOME = 'CHANGED', A1_VAL = A1_VAL + 1000 where R_E_C_N_O_ = ";
        ASSERT_EQ(server_->Db().Run(OnTable(change + std::to_string(recno), table)), "");
        EXPECT_EQ(SeenWithValue(move()), HeldWithValue(0, recno, table));
        ZQ_Close(conn_, wa_);
    }
}

// A client's own SQL that sets the session's client encoding to one a row's character is missing from
// (LATIN1 beside PostgreSQL's UTF8) fails only the moves onto that row: First and Last still answer the
// records at the ends, whose pages hold it too.
TEST_P(KvapiVanish, AnEncodingTheClientsSqlSetsFailsOnlyTheRowItCannotHold) {
    if (IsMySQL())
        GTEST_SKIP() << "MariaDB's pages bring record numbers only";
    const std::string table = "T_CLIENTENCODING";
    ASSERT_EQ(server_->MakeTable(table, 5), "");
    // U+2192, which LATIN1 lacks.
    ASSERT_EQ(
        server_->Db().Run(OnTable("update T set A1_NOME = 'N' || chr(8594) where R_E_C_N_O_ = 3", table)),
        "");
    const struct {
        const char *name;
        const char *sql;
        bool query; // run as a query (ZQ_Query), else as a statement (ZQ_Execute)
    } cases[] = {
        {"SET client_encoding", "SET client_encoding TO 'LATIN1'", false},
        {"SET NAMES", "set names 'LATIN1'", false},
        {"set_config in a statement", "select set_config('client_encoding', 'LATIN1', false)", false},
        {"set_config in a query", "SELECT set_config('client_encoding', 'LATIN1', false) AS E", true},
        {"a quoted name in capitals after a comment", "SET /* the client's */ \"CLIENT_ENCODING\" = 'LATIN1'",
         false},
        {"SET in a DO block's body", "DO $$ BEGIN SET client_encoding TO 'LATIN1'; END $$", false},
        {"set_config in a quoted DO block",
         "DO 'BEGIN PERFORM set_config(''client_encoding'', ''LATIN1'', false); END'", false},
        {"EXECUTE in a DO block", "DO $b$ BEGIN EXECUTE 'SET NAMES ''LATIN1'''; END $b$", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Connect("encoding"));
        if (c.query) {
            const int16_t query = ZQ_Query(conn_, c.sql);
            ASSERT_GT(query, 0);
            ZQ_Close(conn_, query);
        } else {
            ASSERT_EQ(ZQ_Execute(conn_, c.sql, 0), 0);
        }
        wa_ = ZQ_Open(conn_, table.c_str(), 1, 0);
        ASSERT_GT(wa_, 0);
        EXPECT_EQ(Seen(ZQ_First(conn_, wa_)), Held(0, 1, table));
        EXPECT_EQ(Seen(ZQ_Last(conn_, wa_)), Held(0, 5, table));
        ZQ_Close(conn_, wa_);
        ZQ_DisConnect(conn_);
        ZQ_Release(conn_);
        conn_ = nullptr;
    }
}

} // namespace
} // namespace vandrel::test
