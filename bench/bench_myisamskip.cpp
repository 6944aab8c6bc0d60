// Skip(1) over 100,000 rows through MySQL's ISAM file, as a session drives it (the definition from the cache,
// pages of 40 record numbers, the current record read after every move), against a program that makes the
// same calls straight on the driver manager: the same keyset page select, run directly, and one prepared row
// read per record. The file is measured twice: with the environment's PreparedStmt on, which reads the
// current record through a prepared statement as the program does, and with MySQL's default (off), which
// executes each read directly. Rounds alternate; the verdict is the median of the rounds' speeds, the best of
// each side is printed. Needs the MariaDB server of
// VANDREL_TEST_MYSQL (skipped with a message when it is not set) and works in a database of its own, dropped
// at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bestround.h"
#include "bench/isamskips.h"
#include "bench/verdict.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/odbc/connstring.h"

using namespace vandrel;

namespace {

constexpr int kRows = 100000;
constexpr int kPage = 40;
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

// What a file needs of its session: the lock engine.
class tBenchSession : public tDBSessionServices {
public:
    explicit tBenchSession(tRecordLockEngine *engine) : m_engine(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return m_engine; }

private:
    tRecordLockEngine *m_engine;
};

struct tBenchState {
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tMySQLConnection> admin;
    std::unique_ptr<tMySQLConnection> prepared; // PreparedStmt on
    std::unique_ptr<tMySQLConnection> plain;    // PreparedStmt off, MySQL's default
    std::unique_ptr<tMySQLConnection> raw;      // its handles only serve the direct calls
    tTableCache cache;
    tRecordLockServer engine;
    std::unique_ptr<tBenchSession> services;
    std::unique_ptr<tISAMFile> preparedFile;
    std::unique_ptr<tISAMFile> plainFile;
    std::string database;
};

tBenchState *g_state = nullptr;

bool Run(tMySQLConnection &conn, const std::string &sql) {
    std::unique_ptr<tMySQLStmt> stmt(conn.NewStmt());
    if (stmt->ExecDirect(sql.c_str(), "bench", true, false))
        return true;
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), conn.GetLastErrorText());
    return false;
}

std::unique_ptr<tMySQLConnection> Connect(const char *alias) {
    auto conn = std::make_unique<tMySQLConnection>("MYSQL", alias, "", "");
    conn->SetUp();
    if (!conn->Connect()) {
        std::fprintf(stderr, "cannot connect %s: %s\n", alias, conn->GetLastErrorText());
        return nullptr;
    }
    return conn;
}

// The file as the dispatcher opens it: the cached definition, the connection's factory, Open.
bool OpenFile(tBenchState &s, tMySQLConnection &conn, std::unique_ptr<tISAMFile> &file, uint32_t owner) {
    conn.SetDBServer(s.services.get());
    tTableDefPtr cached = conn.GetCacheTableDef("SKIPS", conn.GetAlias(), true);
    if (!cached)
        return false;
    s.engine.SetRecCount(cached->GetHashId(), cached->GetFullName(), kRows);
    tCommBuffer buffer;
    file.reset(conn.CreateISAMFile(&buffer, const_cast<tTableDefinition *>(cached.get()), owner));
    return file && file->Open(buffer, 1) == 0;
}

bool SetUpState(const std::string &server) {
    auto *s = new tBenchState;
    g_state = s;
    s->database = "vandrel_b" + std::to_string(getpid());
    tConnString own(server);
    own.Set("DATABASE", s->database);
    const std::string section = "ConnectionMode=2\nConnectionString=" + own.ToString() + "\n";
    std::filesystem::path ini =
        std::filesystem::temp_directory_path() / ("bench-myisam-" + std::to_string(getpid()));
    std::ofstream(ini) << "[General]\nODBC30=1\n[MYSQL/BADMIN]\nIsamConnection=0\nConnectionMode=2\n"
                       << "ConnectionString=" << server << "\n[MYSQL/BPREP]\nPreparedStmt=1\n"
                       << section << "[MYSQL/BPLAIN]\n"
                       << section;
    s->config = std::make_unique<tConfigCache>(ini.c_str());
    tDBConnection::SetConfigCache(s->config.get());
    s->admin = Connect("BADMIN");
    if (!s->admin ||
        !Run(*s->admin, "create database " + s->database + " character set latin1 collate latin1_bin"))
        return false;
    s->prepared = Connect("BPREP");
    s->plain = Connect("BPLAIN");
    s->raw = Connect("BPLAIN");
    std::filesystem::remove(ini);
    if (!s->prepared || !s->plain || !s->raw)
        return false;

    tTableDefinition def("SKIPS", "BPREP");
    def.AddField("CODE", 'C', 6, 0, true, true);
    def.AddField("NAME", 'C', 30, 0, true, true);
    def.AddField("VAL", 'N', 12, 2, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tString create;
    s->prepared->GetCreateTableSQL(create, &def);
    if (!Run(*s->prepared, create.c_str()) ||
        !Run(*s->prepared,
             "insert into SKIPS (CODE, NAME, VAL, D_E_L_E_T_, R_E_C_N_O_) select lpad(seq % 97, 6, "
             "'0'), concat('name ', seq), seq * 1.25, ' ', seq from seq_1_to_" +
                 std::to_string(kRows)))
        return false;

    s->services = std::make_unique<tBenchSession>(&s->engine);
    SetGlobalTableCache(&s->cache);
    s->prepared->SetDBServer(s->services.get());
    tString report;
    if (!s->prepared->InitialCheckUp(report)) {
        std::fprintf(stderr, "check-up failed: %s\n", report.c_str());
        return false;
    }
    return OpenFile(*s, *s->prepared, s->preparedFile, 1) && OpenFile(*s, *s->plain, s->plainFile, 2);
}

void TearDownState() {
    if (g_state == nullptr)
        return;
    g_state->preparedFile.reset();
    g_state->plainFile.reset();
    SetGlobalTableCache(nullptr);
    g_state->prepared.reset();
    g_state->plain.reset();
    g_state->raw.reset();
    if (g_state->admin)
        Run(*g_state->admin, "drop database if exists " + g_state->database);
    delete g_state;
    g_state = nullptr;
}

void BM_ISAMSkipPrepared(benchmark::State &state) {
    bench::SkipWalk(state, *g_state->preparedFile);
}

void BM_ISAMSkipUnprepared(benchmark::State &state) {
    bench::SkipWalk(state, *g_state->plainFile);
}

// The same work on the driver manager: a page of 40 record numbers after the last one, executed directly as
// the file does, then the prepared read of each record's row.
void BM_DirectODBC(benchmark::State &state) {
    const tODBCApi &api = tODBCConnection::Api();
    SQLHDBC hdbc = g_state->raw->GetConnHandle();
    SQLHSTMT row = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &row);
    const char *rowSQL = "SELECT CODE,NAME,VAL,TBL.D_E_L_E_T_ FROM SKIPS TBL WHERE TBL.R_E_C_N_O_ = ?";
    if (!SQL_SUCCEEDED(api.SQLPrepare(row, (SQLCHAR *)rowSQL, SQL_NTS))) {
        state.SkipWithError("prepare failed");
        return;
    }
    SQLBIGINT wanted = 0, found = 0;
    SQLLEN wantedInd = 0, foundInd = 0;
    api.SQLBindParameter(row, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &wanted, 0, &wantedInd);
    char pageSQL[128];
    char code[7 * 4], name[31 * 4], deleted[2 * 4];
    double val = 0;
    SQLLEN ind[4];
    SQLBIGINT numbers[kPage];
    int have = 0, next = 0;
    bool rowBound = false;
    for (auto _ : state) {
        if (next == have) {
            SQLBIGINT after = have == 0 || numbers[have - 1] >= kRows ? 0 : numbers[have - 1];
            std::snprintf(
                pageSQL, sizeof pageSQL,
                "SELECT R_E_C_N_O_ FROM SKIPS WHERE R_E_C_N_O_  > %lld ORDER BY R_E_C_N_O_ LIMIT %d",
                static_cast<long long>(after), kPage);
            SQLHSTMT page = SQL_NULL_HSTMT;
            api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &page);
            if (!SQL_SUCCEEDED(api.SQLExecDirect(page, (SQLCHAR *)pageSQL, SQL_NTS))) {
                state.SkipWithError("page failed");
                return;
            }
            api.SQLBindCol(page, 1, SQL_C_SBIGINT, &found, 0, &foundInd);
            have = next = 0;
            while (have < kPage && SQL_SUCCEEDED(api.SQLFetch(page)))
                numbers[have++] = found;
            api.SQLFreeHandle(SQL_HANDLE_STMT, page);
            if (have == 0) {
                state.SkipWithError("empty page");
                return;
            }
        }
        wanted = numbers[next++];
        if (!SQL_SUCCEEDED(api.SQLExecute(row))) {
            state.SkipWithError("row failed");
            return;
        }
        if (!rowBound) {
            api.SQLBindCol(row, 1, SQL_C_CHAR, code, sizeof code, &ind[0]);
            api.SQLBindCol(row, 2, SQL_C_CHAR, name, sizeof name, &ind[1]);
            api.SQLBindCol(row, 3, SQL_C_DOUBLE, &val, 0, &ind[2]);
            api.SQLBindCol(row, 4, SQL_C_CHAR, deleted, sizeof deleted, &ind[3]);
            rowBound = true;
        }
        if (!SQL_SUCCEEDED(api.SQLFetch(row))) {
            state.SkipWithError("fetch failed");
            return;
        }
        api.SQLFreeStmt(row, SQL_CLOSE);
        benchmark::DoNotOptimize(val + code[0] + name[0] + deleted[0]);
    }
    api.SQLFreeHandle(SQL_HANDLE_STMT, row);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *server = std::getenv("VANDREL_TEST_MYSQL");
    if (server == nullptr || *server == '\0') {
        std::printf("VANDREL_TEST_MYSQL is not set: no MariaDB server to measure against, nothing run.\n");
        return 0;
    }
    if (!SetUpState(server)) {
        TearDownState();
        return 1;
    }
    vandrel::bench::tPairTimes p = vandrel::bench::RunAlternating(
        "BM_DirectODBC", BM_DirectODBC, "BM_ISAMSkipPrepared", BM_ISAMSkipPrepared, kRounds, 0.5);
    vandrel::bench::tPairTimes u = vandrel::bench::RunAlternating(
        "BM_DirectODBC", BM_DirectODBC, "BM_ISAMSkipUnprepared", BM_ISAMSkipUnprepared, kRounds, 0.5);
    if (p.baseline > 0 && p.subject > 0 && u.subject > 0) {
        const double direct = std::min(p.baseline, u.baseline);
        std::printf(
            "Skip(1) over %d rows (best of %d rounds): direct ODBC %.2f us; tMySQLISAMFile with "
            "PreparedStmt on %.2f us, speed %.3fx of direct (target >= 1.0); with PreparedStmt off (the "
            "default) %.2f us, %.3fx\n",
            kRows, kRounds, direct / 1000.0, p.subject / 1000.0, direct / p.subject, u.subject / 1000.0,
            direct / u.subject);
        // The speed of each round against the direct program's beside it.
        std::vector<double> speeds;
        for (double ratio : p.ratios)
            speeds.push_back(1.0 / ratio);
        const vandrel::bench::tSpread speed = vandrel::bench::Spread(speeds);
        vandrel::bench::Verdict(vandrel::bench::Text("%.3fx the direct program", speed.Median), ">= 1.0x",
                                speed, 1.0, false, "%.3f");
    }
    TearDownState();
    benchmark::Shutdown();
    return 0;
}
