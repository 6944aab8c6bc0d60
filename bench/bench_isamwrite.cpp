// Inserts and updates through an ISAM file against, in the same run and on the same table of the server of
// VANDREL_TEST_PG (a message and nothing run when it is not set), the same prepared INSERT and UPDATE run
// directly on the driver manager. Prints rows per second of each and the ratios, for the record. An update
// through the file is two exchanges, the client's positioning (which reads the row the client is sent) and
// the UPDATE; the direct program of the same two prepared statements is printed beside it, the least that
// two exchanges cost.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bestround.h"
#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"

using namespace vandrel;

namespace {

// Times inserts and updates of 5,000 rows through the ISAM file and through plain prepared
// statements, then compares the times. All insert rounds run before the update rounds, because the
// updates address records 1 to 5,000, which the file's first insert round makes. The file works on
// one connection and the direct programs on another, against one table whose rows pile up from
// round to round. The benchmarks share g_state, which main sets up before they run and releases
// once the figures are printed.
constexpr int kRows = 5000;
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

// Members are destroyed in reverse order, which would take buffer away before file, so
// TearDownState resets the file first.
struct tBenchState {
    std::unique_ptr<tConfigCache> config;
    tTableCache cache;
    tRecordLockServer engine;
    bench::tEngineSession session{&engine};
    std::unique_ptr<tPostgresConnection> isam;
    std::unique_ptr<tPostgresConnection> raw;
    std::unique_ptr<tISAMFile> file;
    tCommBuffer buffer;
    std::string table;
    int64_t directRecno = 1000000000; // the direct inserts take numbers far from the file's
};

// Set as soon as setup begins, so that TearDownState can release a state whose setup failed
// halfway.
tBenchState *g_state = nullptr;

bool SetUpState(const std::string &pg) {
    g_state = new tBenchState;
    tBenchState &s = *g_state;
    s.config = bench::InstallBenchSettings("POSTGRES", pg);
    SetGlobalTableCache(&s.cache);
    s.isam = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", "", "");
    s.raw = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", "", "");
    s.isam->SetUp();
    s.raw->SetUp();
    if (!s.isam->Connect() || !s.raw->Connect()) {
        std::fprintf(stderr, "cannot connect: %s\n", s.isam->GetLastErrorText());
        return false;
    }
    s.isam->SetDBServer(&s.session);
    tString report;
    s.isam->InitialCheckUp(report);
    s.table = "bench_write_" + std::to_string(getpid());
    // The only index is that of the primary key, so both ways of inserting have the same index to
    // maintain, and codes may repeat between rounds.
    if (!bench::RunSql(*s.isam,
                       "create table " + s.table +
                           " (code char(10) not null default ' ', name char(30) not null default ' ', "
                           "val float8 not null default 0, d_e_l_e_t_ char(1) not null default ' ', "
                           "r_e_c_n_o_ int4 primary key)"))
        return false;
    tTableDefPtr def = s.isam->GetCacheTableDef(s.table.c_str(), "BENCH", true);
    if (!def)
        return false;
    s.file.reset(s.isam->CreateISAMFile(&s.buffer, const_cast<tTableDefinition *>(def.get()), 1));
    if (!s.file || s.file->Open(s.buffer, 1) != 0)
        return false;
    // The file has the table to itself: updates need no record locks.
    s.file->SetExclusive(true);
    return true;
}

void TearDownState() {
    if (g_state == nullptr)
        return;
    g_state->file.reset();
    if (g_state->isam && g_state->isam->IsConnected() && !g_state->table.empty())
        bench::RunSql(*g_state->isam, "drop table if exists " + g_state->table);
    SetGlobalTableCache(nullptr);
    delete g_state;
    g_state = nullptr;
}

// Copies raw bytes to the field's place in the incoming image. The caller must name a field of the
// table and pass a size that fits its width: text padded with blanks and without a terminator, a
// number as the 8 bytes of a double.
void PutField(tISAMFile &file, const char *name, const void *value, size_t size) {
    const tField *field = file.FindField(name);
    std::memcpy(file.GetIncomingImage() + field->BufferOffset, value, size);
}

void BM_IsamWrite(benchmark::State &state) {
    tISAMFile &file = *g_state->file;
    int64_t rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            // Blanks wipe what the previous record left, so bytes that no PutField covers hold
            // spaces.
            std::memset(file.GetIncomingImage(), ' ', static_cast<size_t>(file.GetRecordLength()));
            char code[16];
            std::snprintf(code, sizeof code, "%010d", i);
            PutField(file, "CODE", code, 10);
            PutField(file, "NAME", "INSERTED BY THE BENCHMARK     ", 30);
            // VAL must be written for each row, since eight blank bytes would read as an unrelated
            // double. Quarters are exact in binary: row 3 stores 0.75.
            double val = i * 0.25;
            PutField(file, "VAL", &val, 8);
            int32_t status = 0;
            if (!file.WriteRecord(status, false)) {
                state.SkipWithError("insert failed");
                return;
            }
            ++rows;
        }
    }
    state.SetItemsProcessed(rows);
}

// Every record the file inserted gets a new name: positioned on, then updated.
void BM_IsamUpdate(benchmark::State &state) {
    tISAMFile &file = *g_state->file;
    int64_t rows = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // The range relies on the file having numbered its first inserts from 1 upwards in a table
        // that was empty.
        for (int64_t recno = 1; recno <= kRows; ++recno) {
            if (!file.Goto(static_cast<double>(recno), true)) {
                state.SkipWithError("goto failed");
                return;
            }
            // The incoming image starts as a copy of the record just read, so that only NAME
            // differs from it; otherwise the other fields would carry bytes of the record handled
            // before.
            std::memcpy(file.GetIncomingImage(), file.GetCurrentImage(),
                        static_cast<size_t>(file.GetRecordLength()));
            char name[40];
            // Eight characters and a number padded to 22 make exactly the 30 bytes of NAME; round
            // 1 gives UPDATED 1 and 21 blanks.
            std::snprintf(name, sizeof name, "UPDATED %-22d", round);
            PutField(file, "NAME", name, 30);
            if (file.UpdateRecord(recno) != 0) {
                state.SkipWithError("update failed");
                return;
            }
            ++rows;
        }
    }
    state.SetItemsProcessed(rows);
}

// Prepares once, outside the timed loop, and then only changes the bound variables, so the timed
// part holds the executes and none of the setup. D_E_L_E_T_ is not in the column list and takes
// its default, a blank.
void BM_DirectInsert(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHSTMT h = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(g_state->raw->GetConnHandle()), &h);
    std::string sql = "INSERT INTO " + g_state->table + "(CODE,NAME,VAL,R_E_C_N_O_) VALUES ( ?,?,?,?)";
    api.SQLPrepare(h, (SQLCHAR *)sql.c_str(), SQL_NTS);
    char code[16], name[32] = "INSERTED BY THE BENCHMARK     ";
    double val = 0;
    SQLINTEGER recno = 0;
    // The lengths are given outright, so the terminators in code and name are not sent.
    SQLLEN codeLen = 10, nameLen = 30;
    api.SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, code, 0, &codeLen);
    api.SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0, name, 0, &nameLen);
    api.SQLBindParameter(h, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &val, 0, nullptr);
    api.SQLBindParameter(h, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recno, 0, nullptr);
    int64_t rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            std::snprintf(code, sizeof code, "%010d", i);
            val = i * 0.25;
            // The counter lives in the state so that later rounds go on where the last one ended:
            // the first takes 1000000001 to 1000005000, the next starts at 1000005001. This keeps
            // the primary key unique.
            recno = static_cast<SQLINTEGER>(++g_state->directRecno);
            if (!SQL_SUCCEEDED(api.SQLExecute(h))) {
                state.SkipWithError("insert failed");
                return;
            }
            ++rows;
        }
    }
    api.SQLFreeHandle(SQL_HANDLE_STMT, h);
    state.SetItemsProcessed(rows);
}

// Updates rows the file inserted, by record number and without reading them first, so that a row
// costs one execute.
void BM_DirectUpdate(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHSTMT h = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(g_state->raw->GetConnHandle()), &h);
    std::string sql = "UPDATE " + g_state->table + " SET NAME = ? WHERE R_E_C_N_O_ = ?";
    api.SQLPrepare(h, (SQLCHAR *)sql.c_str(), SQL_NTS);
    char name[40];
    SQLLEN nameLen = 30;
    // This variable is both the loop counter and the bound parameter, so stepping the loop picks
    // the next record.
    SQLINTEGER recno = 0;
    api.SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0, name, 0, &nameLen);
    api.SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recno, 0, nullptr);
    int64_t rows = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (recno = 1; recno <= kRows; ++recno) {
            std::snprintf(name, sizeof name, "DIRECT %-23d", round);
            if (!SQL_SUCCEEDED(api.SQLExecute(h))) {
                state.SkipWithError("update failed");
                return;
            }
            ++rows;
        }
    }
    api.SQLFreeHandle(SQL_HANDLE_STMT, h);
    state.SetItemsProcessed(rows);
}

// What the file's edit loop sends, run directly: the file's current-record SELECT, fetched and closed, then
// the UPDATE, both prepared once.
void BM_DirectReadUpdate(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    const SQLHDBC dbc = static_cast<SQLHDBC>(g_state->raw->GetConnHandle());
    // Two handles let both statements stay prepared on the one connection.
    SQLHSTMT read = SQL_NULL_HSTMT, update = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &read);
    api.SQLAllocHandle(SQL_HANDLE_STMT, dbc, &update);
    std::string select =
        "SELECT CODE,NAME,VAL,TBL.D_E_L_E_T_ FROM " + g_state->table + " TBL WHERE TBL.R_E_C_N_O_ = ?";
    std::string sql = "UPDATE " + g_state->table + " SET NAME = ? WHERE R_E_C_N_O_ = ?";
    api.SQLPrepare(read, (SQLCHAR *)select.c_str(), SQL_NTS);
    api.SQLPrepare(update, (SQLCHAR *)sql.c_str(), SQL_NTS);
    char code[16], name[40], deleted[4];
    double val = 0;
    SQLLEN codeLen = 0, nameLen = 30, valLen = 0, deletedLen = 0;
    // Bound to both statements, so the read and the update address the same record.
    SQLINTEGER recno = 0;
    api.SQLBindParameter(read, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recno, 0, nullptr);
    api.SQLBindCol(read, 1, SQL_C_CHAR, code, sizeof code, &codeLen);
    api.SQLBindCol(read, 2, SQL_C_CHAR, name, sizeof name, &nameLen);
    api.SQLBindCol(read, 3, SQL_C_DOUBLE, &val, 8, &valLen);
    api.SQLBindCol(read, 4, SQL_C_CHAR, deleted, sizeof deleted, &deletedLen);
    // The new name has its own buffer and length, because each fetch overwrites name and nameLen.
    SQLLEN newNameLen = 30;
    char newName[40];
    api.SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 30, 0, newName, 0, &newNameLen);
    api.SQLBindParameter(update, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recno, 0, nullptr);
    int64_t rows = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (recno = 1; recno <= kRows; ++recno) {
            if (!SQL_SUCCEEDED(api.SQLExecute(read)) || !SQL_SUCCEEDED(api.SQLFetch(read))) {
                state.SkipWithError("read failed");
                return;
            }
            // Ends the cursor so that the SELECT can be executed again for the next record; its
            // preparation and bindings stay.
            api.SQLFreeStmt(read, SQL_CLOSE);
            std::snprintf(newName, sizeof newName, "READ AND UPDATED %-13d", round);
            if (!SQL_SUCCEEDED(api.SQLExecute(update))) {
                state.SkipWithError("update failed");
                return;
            }
            ++rows;
        }
    }
    api.SQLFreeHandle(SQL_HANDLE_STMT, read);
    api.SQLFreeHandle(SQL_HANDLE_STMT, update);
    state.SetItemsProcessed(rows);
}

} // namespace

// A server that is not set ends the run with 0 and a failed setup with 1; a missed target still
// returns 0.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = bench::PgServer();
    if (pg == nullptr)
        return 0;
    if (!SetUpState(pg)) {
        TearDownState();
        return 1;
    }
    // The first inserts make the rows every update round works on.
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_IsamWrite", BM_IsamWrite)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_DirectInsert", BM_DirectInsert)->UseRealTime()->Iterations(1);
    }
    for (int round = 0; round < kRounds; ++round) {
        // The three write different texts to the same records in turn, DIRECT, then UPDATED, then
        // READ AND UPDATED, so each finds a name other than the one it writes.
        benchmark::RegisterBenchmark("BM_DirectUpdate", BM_DirectUpdate)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_IsamUpdate", BM_IsamUpdate)->UseRealTime()->Iterations(1);
        benchmark::RegisterBenchmark("BM_DirectReadUpdate", BM_DirectReadUpdate)
            ->UseRealTime()
            ->Iterations(1);
    }
    vandrel::bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double write = reporter.Best("BM_IsamWrite"), insert = reporter.Best("BM_DirectInsert"),
                 update = reporter.Best("BM_IsamUpdate"), direct = reporter.Best("BM_DirectUpdate"),
                 readUpdate = reporter.Best("BM_DirectReadUpdate");
    // For example, 5000 rows in 500,000,000 ns are 10000 rows per second; without a time the rate
    // is 0 instead of a division by zero.
    auto perSecond = [](double ns) { return ns > 0 ? kRows / (ns / 1e9) : 0.0; };
    if (write > 0 && insert > 0)
        std::printf(
            "insert of %d rows (best of %d rounds): tISAMFile %.0f rows/s, prepared INSERT %.0f rows/s, "
            "ratio %.2f\n",
            kRows, kRounds, perSecond(write), perSecond(insert), write / insert);
    if (update > 0 && direct > 0)
        std::printf("update of %d rows (best of %d rounds): tISAMFile %.0f rows/s (with the positioning), "
                    "prepared UPDATE %.0f rows/s, ratio %.2f\n",
                    kRows, kRounds, perSecond(update), perSecond(direct), update / direct);
    // The last ratio shows what the file adds over the same two statements. With 1.0 s for the
    // UPDATE, 1.8 s for the direct pair and 1.98 s for the file, the ratios are 1.80 and 1.10.
    if (readUpdate > 0 && direct > 0 && update > 0)
        std::printf(
            "the same SELECT and UPDATE run directly, one after the other: %.0f rows/s, ratio %.2f to the "
            "prepared UPDATE; tISAMFile at %.2f of it\n",
            perSecond(readUpdate), readUpdate / direct, update / readUpdate);
    // The verdicts judge the median of the ratios taken round by round, while the lines above
    // divide best times, so the figures can differ.
    const bench::tSpread inserts = bench::Spread(reporter.Ratios("BM_IsamWrite", "BM_DirectInsert"));
    const bench::tSpread updates = bench::Spread(reporter.Ratios("BM_IsamUpdate", "BM_DirectUpdate"));
    if (write > 0 && insert > 0)
        bench::Verdict(bench::Text("insert %.2fx a prepared INSERT", inserts.Median), "<= 1.5x", inserts, 1.5,
                       true);
    if (update > 0 && direct > 0)
        bench::Verdict(bench::Text("update %.2fx a prepared UPDATE", updates.Median), "<= 2.0x", updates, 2.0,
                       true);
    TearDownState();
    benchmark::Shutdown();
    return 0;
}
