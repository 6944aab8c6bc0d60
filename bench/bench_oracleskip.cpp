// Skip(1) over a table of 100,000 rows through Oracle's ISAM file on the stand-in OCI library (the definition
// from the cache, pages of 50 record numbers, the current record read by its number after every move),
// against a program that makes the same OCI calls through the same entry points: the keyset page select and
// one prepared row read per record, its number bound. The stand-in makes the rows of each page from a
// template (its "series" rule), so no script holds 100,000 rows. Rounds alternate; the best of each side is
// printed. The target is at most 1.2x the direct program's time, judged on the median of the rounds.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bestround.h"
#include "bench/isamskips.h"
#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/oracle/oci8lib.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"

using namespace vandrel;

namespace {

constexpr int kRows = 100000;
constexpr int kPage = 50;
constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

// The logon, the dictionary of T_SKIP (no registered field: its number keeps the size Oracle describes), its
// pages made from a template and its rows by number.
const char *const kScript = R"(clientversion 19.3.0.0.0
on connect
  result success
on ALTER SESSION SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' nls_currency = '$' nls_iso_currency = 'AMERICA' nls_numeric_characters = '.,' nls_date_format = 'YYYYMMDD' nls_date_language = 'AMERICAN' nls_sort = 'BINARY' nls_calendar = 'GREGORIAN'
  result success
on select * from v$version
  columns BANNER:#1:80
  row 'Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production'
contains from gv$session
  columns CODE:#1:64
  row '101,2345,1'
contains FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1
  columns NAME:#1:128 TYPE:#1:64 LEN:#2:22 FORM:#2:22 NUL:#1:1
  row 'A1_COD'|'VARCHAR2'|6|6|'N'
  row 'A1_VAL'|'NUMBER'|22|0|'N'
  row 'D_E_L_E_T_'|'CHAR'|1|1|'N'
  row 'R_E_C_N_O_'|'NUMBER'|22|0|'N'
contains FROM USER_IND_COLUMNS
  columns I:#1:128 C:#1:64 P:#2:22
  row 'T_SKIP_PK'|'R_E_C_N_O_'|1
contains QOR_FIELD WHERE FIELD_TABLE =
  columns FIELD_TABLE:#1:64 FIELD_NAME:#1:64 FIELD_TYPE:#1:1 FIELD_PREC:#2:22 FIELD_DEC:#2:22
on SELECT MAX(R_E_C_N_O_) FROM T_SKIP
  columns M:#2:22
  row 100000
contains FROM T_SKIP WHERE R_E_C_N_O_ >
  columns R_E_C_N_O_:#2:22
  series 50 100000
  row $n
contains FROM T_SKIP TBL WHERE TBL.R_E_C_N_O_ = :1
  columns A1_COD:#1:6 A1_VAL:#2:22 D_E_L_E_T_:#1:1
  row 'CODE01'|?1|' '
)";

const char *const kPageSQL =
    "SELECT  /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T_SKIP WHERE R_E_C_N_O_ > %lld ORDER "
    "BY R_E_C_N_O_";
const char *const kRowSQL = "SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_SKIP TBL WHERE TBL.R_E_C_N_O_ = :1";

struct tBenchState {
    std::filesystem::path dir;
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tOracleConnection> conn;
    tTableCache cache;
    tRecordLockServer engine;
    std::unique_ptr<bench::tEngineSession> services;
    std::unique_ptr<tISAMFile> file;
    // The direct program's own environment and logon.
    OCIEnv *env = nullptr;
    OCIError *err = nullptr;
    OCISvcCtx *svc = nullptr;
};

tBenchState *g_state = nullptr;

#ifdef VANDREL_STANDIN_OCI_PATH
const char *const kStandinPath = VANDREL_STANDIN_OCI_PATH;
#else
const char *const kStandinPath = "";
#endif

bool SetUpState() {
    auto *s = new tBenchState;
    g_state = s;
    s->dir = std::filesystem::temp_directory_path() / ("bench-oracle-" + std::to_string(getpid()));
    std::filesystem::create_directories(s->dir);
    const std::string script = (s->dir / "oci.script").string();
    std::ofstream(script) << kScript;
    ::setenv("VANDREL_STANDIN_SCRIPT", script.c_str(), 1);
    ::unsetenv("VANDREL_STANDIN_LOG");
    std::ofstream((s->dir / "vandrel.ini").string())
        << "[ORACLE]\nClientLibrary=" << kStandinPath
        << "\n[ORACLE/BENCH]\nCheckTempInterval=0\nCheckSharedTempInterval=0\n";
    s->config = std::make_unique<tConfigCache>((s->dir / "vandrel.ini").c_str());
    tDBConnection::SetConfigCache(s->config.get());
    s->conn = std::make_unique<tOracleConnection>("ORACLE", "BENCH", "scott", "tiger");
    s->conn->SetUp();
    if (!s->conn->Connect()) {
        std::fprintf(stderr, "cannot connect: %s\n", s->conn->GetLastErrorText());
        return false;
    }
    s->services = std::make_unique<bench::tEngineSession>(&s->engine);
    SetGlobalTableCache(&s->cache);
    s->conn->SetDBServer(s->services.get());
    tTableDefPtr cached = s->conn->GetCacheTableDef("T_SKIP", s->conn->GetAlias(), true);
    if (!cached) {
        std::fprintf(stderr, "cannot describe T_SKIP: %s\n", s->conn->GetLastErrorText());
        return false;
    }
    s->engine.SetRecCount(cached->GetHashId(), cached->GetFullName(), kRows);
    tCommBuffer buffer;
    s->file.reset(s->conn->CreateISAMFile(&buffer, const_cast<tTableDefinition *>(cached.get()), 1));
    if (!s->file || s->file->Open(buffer, 1) != 0) {
        std::fprintf(stderr, "cannot open T_SKIP: %s\n", s->conn->GetLastErrorText());
        return false;
    }

    const tOCIApi &oci = OCIApi();
    if (oci.OCIEnvCreate(&s->env, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr) !=
            OCI_SUCCESS ||
        oci.OCIHandleAlloc(s->env, reinterpret_cast<void **>(&s->err), OCI_HTYPE_ERROR, 0, nullptr) !=
            OCI_SUCCESS ||
        oci.OCILogon(s->env, s->err, &s->svc, reinterpret_cast<const OraText *>("scott"), 5,
                     reinterpret_cast<const OraText *>("tiger"), 5,
                     reinterpret_cast<const OraText *>("BENCH"), 5) != OCI_SUCCESS) {
        std::fprintf(stderr, "the direct program cannot log on\n");
        return false;
    }
    return true;
}

void TearDownState() {
    if (g_state == nullptr)
        return;
    const tOCIApi &oci = OCIApi();
    if (g_state->svc)
        oci.OCILogoff(g_state->svc, g_state->err);
    if (g_state->err)
        oci.OCIHandleFree(g_state->err, OCI_HTYPE_ERROR);
    if (g_state->env)
        oci.OCIHandleFree(g_state->env, OCI_HTYPE_ENV);
    g_state->file.reset();
    SetGlobalTableCache(nullptr);
    g_state->conn.reset();
    tDBConnection::SetConfigCache(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(g_state->dir, ignored);
    delete g_state;
    g_state = nullptr;
}

void BM_ISAMSkip(benchmark::State &state) {
    bench::SkipWalk(state, *g_state->file);
}

// The same work on the OCI entry points: a page of 50 record numbers after the last one, then the prepared
// read of each record's row with its number bound.
void BM_DirectOCI(benchmark::State &state) {
    const tOCIApi &oci = OCIApi();
    tBenchState &s = *g_state;
    OCIStmt *row = nullptr;
    if (oci.OCIHandleAlloc(s.env, reinterpret_cast<void **>(&row), OCI_HTYPE_STMT, 0, nullptr) !=
            OCI_SUCCESS ||
        oci.OCIStmtPrepare(row, s.err, reinterpret_cast<const OraText *>(kRowSQL),
                           static_cast<ub4>(std::strlen(kRowSQL)), OCI_NTV_SYNTAX,
                           OCI_DEFAULT) != OCI_SUCCESS) {
        state.SkipWithError("prepare failed");
        return;
    }
    double wanted = 0, found = 0, val = 0;
    sb2 wantedInd = 0, foundInd = 0, ind[3] = {};
    char code[7 * 4], deleted[2 * 4];
    OCIBind *bind = nullptr;
    OCIDefine *defines[4] = {};
    oci.OCIBindByPos(row, &bind, s.err, 1, &wanted, sizeof wanted, SQLT_FLT, &wantedInd, nullptr, nullptr, 0,
                     nullptr, OCI_DEFAULT);
    oci.OCIDefineByPos(row, &defines[0], s.err, 1, code, sizeof code, SQLT_STR, &ind[0], nullptr, nullptr,
                       OCI_DEFAULT);
    oci.OCIDefineByPos(row, &defines[1], s.err, 2, &val, sizeof val, SQLT_FLT, &ind[1], nullptr, nullptr,
                       OCI_DEFAULT);
    oci.OCIDefineByPos(row, &defines[2], s.err, 3, deleted, sizeof deleted, SQLT_STR, &ind[2], nullptr,
                       nullptr, OCI_DEFAULT);
    char pageSQL[160];
    double numbers[kPage];
    int have = 0, next = 0;
    for (auto _ : state) {
        if (next == have) {
            const long long after =
                have == 0 || numbers[have - 1] >= kRows ? 0 : static_cast<long long>(numbers[have - 1]);
            std::snprintf(pageSQL, sizeof pageSQL, kPageSQL, after);
            OCIStmt *page = nullptr;
            oci.OCIHandleAlloc(s.env, reinterpret_cast<void **>(&page), OCI_HTYPE_STMT, 0, nullptr);
            if (oci.OCIStmtPrepare(page, s.err, reinterpret_cast<const OraText *>(pageSQL),
                                   static_cast<ub4>(std::strlen(pageSQL)), OCI_NTV_SYNTAX,
                                   OCI_DEFAULT) != OCI_SUCCESS ||
                oci.OCIStmtExecute(s.svc, page, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
                oci.OCIHandleFree(page, OCI_HTYPE_STMT);
                state.SkipWithError("page failed");
                return;
            }
            OCIDefine *define = nullptr;
            oci.OCIDefineByPos(page, &define, s.err, 1, &found, sizeof found, SQLT_FLT, &foundInd, nullptr,
                               nullptr, OCI_DEFAULT);
            have = next = 0;
            while (have < kPage &&
                   oci.OCIStmtFetch(page, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) == OCI_SUCCESS)
                numbers[have++] = found;
            oci.OCIHandleFree(page, OCI_HTYPE_STMT);
            if (have == 0) {
                state.SkipWithError("empty page");
                return;
            }
        }
        wanted = numbers[next++];
        if (oci.OCIStmtExecute(s.svc, row, s.err, 0, 0, nullptr, nullptr, OCI_DEFAULT) != OCI_SUCCESS ||
            oci.OCIStmtFetch(row, s.err, 1, OCI_FETCH_NEXT, OCI_DEFAULT) != OCI_SUCCESS) {
            state.SkipWithError("row failed");
            return;
        }
        benchmark::DoNotOptimize(val + code[0] + deleted[0]);
    }
    oci.OCIHandleFree(row, OCI_HTYPE_STMT);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
#ifndef VANDREL_STANDIN_OCI_PATH
    std::printf("built without the stand-in OCI library: nothing run.\n");
    return 0;
#endif
    if (!SetUpState()) {
        TearDownState();
        return 1;
    }
    const vandrel::bench::tPairTimes t = vandrel::bench::RunAlternating(
        "BM_DirectOCI", BM_DirectOCI, "BM_ISAMSkip", BM_ISAMSkip, kRounds, 0.5);
    if (t.baseline > 0 && t.subject > 0) {
        const vandrel::bench::tSpread ratio = t.Ratio();
        std::printf(
            "Skip(1) over %d rows (best of %d rounds): direct OCI %.2f us, tOracleISAMFile %.2f us; the "
            "rounds at %.3f / %.3f / %.3fx the direct program's time (min / median / max, target <= "
            "1.2)\n",
            kRows, kRounds, t.baseline / 1000.0, t.subject / 1000.0, ratio.Min, ratio.Median, ratio.Max);
        vandrel::bench::Verdict(vandrel::bench::Text("%.3fx the direct program's time", ratio.Median),
                                "<= 1.2x", ratio, 1.2, true, "%.3f");
    }
    TearDownState();
    benchmark::Shutdown();
    return 0;
}
