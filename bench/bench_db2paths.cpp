// The statements of the main paths of an ISAM file on a table of 1,000 records (cold and cached open, GoTop,
// Skip(1) to the end and back, 100 seeks, 20 inserts, 20 updates): the DB2 driver's over the stand-in ODBC
// driver, from its log, beside the PostgreSQL driver's on the server of VANDREL_TEST_PG, from that server's
// statement log VANDREL_TEST_PG_LOG (as scripts/test sets both; without them only the DB2 column is
// printed). PostgreSQL runs twice: as it is, its pages bringing the record a move lands on, and with pages
// of record numbers only, the form DB2's page selects have (a client encoding other than the server's,
// LATIN1 beside UTF8, leaves the record out of its pages), where a move onto a page's first record reads it
// apart. The target is DB2 against the second: a ratio of at most 1.0 on every path but the cold open, whose
// statements are printed (the catalogue reads of the DB2 description); its verdict line is scripts/bench's.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/db2/db2paths.h"
#include "tests/support/standinscript.h"

using namespace vandrel;
using vandrel::test::tPathStatements;

namespace {

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// The PostgreSQL driver's paths in the environment POSTGRES/alias, counted in the server's log by its
// backend's process id. A marker query ends each span, so that what was sent before it is in the log when it
// is read.
std::vector<tPathStatements> PostgresPaths(const char *alias, const std::string &log, std::string &failure) {
    std::vector<tPathStatements> paths;
    tTableCache cache;
    SetGlobalTableCache(&cache);
    tRecordLockServer engine;
    bench::tEngineSession session(&engine);
    tPostgresConnection db("POSTGRES", alias, "", "");
    db.SetUp();
    if (!db.Connect()) {
        failure = std::string("cannot connect: ") + db.GetLastErrorText();
        SetGlobalTableCache(nullptr);
        return paths;
    }
    db.SetDBServer(&session);
    tString report;
    db.InitialCheckUp(report);
    const std::string table = "bench_paths_" + std::to_string(getpid());
    const std::string n = std::to_string(test::kPathRecords);
    if (!bench::RunSql(db, "create table " + table +
                               " (k1_cod char(8) not null default ' ', k1_val float8 not null default 0, "
                               "d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary key)") ||
        !bench::RunSql(db, "insert into " + table +
                               " select 'K' || lpad(g::text, 7, '0'), g, ' ', g from "
                               "generate_series(1, " +
                               n + ") g") ||
        !bench::RunSql(db, "create index " + table + "1 on " + table + " (k1_cod, r_e_c_n_o_, d_e_l_e_t_)") ||
        !bench::RunSql(db, "analyze " + table)) {
        failure = std::string("cannot make the table: ") + db.GetLastErrorText();
        SetGlobalTableCache(nullptr);
        return paths;
    }
    tString pid;
    db.GetDBSessionId(pid);
    const std::string tag = "[" + std::string(pid.c_str()) + "] LOG:  ";
    std::streamoff offset = 0;
    int marks = 0;
    auto sent = [&]() {
        std::vector<std::string> out;
        const std::string marker = "SELECT 'end of span " + std::to_string(++marks) + "'";
        bench::RunSql(db, marker);
        for (int attempt = 0; attempt < 100; ++attempt, usleep(50000)) {
            out.clear();
            std::ifstream in(log);
            in.seekg(offset);
            std::string line;
            while (std::getline(in, line)) {
                const size_t at = line.find(tag);
                const size_t colon = at == std::string::npos ? at : line.find(": ", at + tag.size());
                if (colon == std::string::npos)
                    continue;
                const std::string text = line.substr(colon + 2);
                if (text.find(marker) != std::string::npos) {
                    offset = in.tellg();
                    return out;
                }
                out.push_back(text);
            }
        }
        return out;
    };
    paths = test::RunIsamPaths(db, table, sent, failure);
    bench::RunSql(db, "drop table if exists " + table);
    SetGlobalTableCache(nullptr);
    return paths;
}

// The DB2 driver's paths over the stand-in, counted in its log.
std::vector<tPathStatements> Db2Paths(const std::filesystem::path &dir, std::string &failure) {
    std::vector<tPathStatements> paths;
    const test::tStandinTable table = test::PathTable("SP1010");
    test::tStandinScript script = test::Db2PathRules(table);
    script.Include(test::StandinFixture("DB2"));
    if (!script.WriteTo((dir / "db2.script").string())) {
        failure = "cannot write the stand-in's script";
        return paths;
    }
    test::tStandinLog log((dir / "db2.log").string());
    tTableCache cache;
    SetGlobalTableCache(&cache);
    tRecordLockServer engine;
    bench::tEngineSession session(&engine);
    tDB2Connection db("DB2", "BENCH", "standin", "secret");
    db.SetUp();
    if (!db.Connect()) {
        failure = std::string("cannot connect to the stand-in: ") + db.GetLastErrorText();
        SetGlobalTableCache(nullptr);
        return paths;
    }
    db.SetDBServer(&session);
    size_t mark = log.Mark();
    auto sent = [&]() {
        std::vector<std::string> out;
        for (const test::tStandinStatement &st : log.Statements(mark))
            out.push_back(st.Params.empty() ? st.Sql : st.Sql + " [" + st.Values() + "]");
        mark = log.Mark();
        return out;
    };
    paths = test::RunIsamPaths(db, table.Name(), sent, failure);
    SetGlobalTableCache(nullptr);
    return paths;
}

} // namespace

int main() {
    if (test::StandinDriverPath().empty()) {
        std::printf("built without the stand-in ODBC driver: nothing run.\n");
        return 0;
    }
    const std::string pg = Env("VANDREL_TEST_PG"), pgLog = Env("VANDREL_TEST_PG_LOG");
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vandrel-bench-db2paths-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string standin = "DRIVER=" + test::StandinDriverPath() +
                                ";SCRIPT=" + (dir / "db2.script").string() +
                                ";LOG=" + (dir / "db2.log").string();
    const std::filesystem::path ini = dir / "vandrel.ini";
    std::ofstream(ini) << "[General]\nODBC30=1\n[DB2/BENCH]\nConnectionMode=2\nConnectionString=" << standin
                       << "\n[POSTGRES/BENCH]\nConnectionMode=2\nConnectionString=" << pg
                       << "\n[POSTGRES/NUMBERS]\nConnectionMode=2\nCODEPAGE=LATIN1\nConnectionString=" << pg
                       << "\n";
    auto config = std::make_unique<tConfigCache>(ini.c_str());
    tDBConnection::SetConfigCache(config.get());

    std::string db2Failure, pgFailure;
    const std::vector<tPathStatements> db2 = Db2Paths(dir, db2Failure);
    std::vector<tPathStatements> postgres, numbers;
    if (pg.empty() || pgLog.empty()) {
        std::printf("VANDREL_TEST_PG or VANDREL_TEST_PG_LOG is not set: the DB2 counts only.\n");
    } else {
        postgres = PostgresPaths("BENCH", pgLog, pgFailure);
        if (pgFailure.empty())
            numbers = PostgresPaths("NUMBERS", pgLog, pgFailure);
    }
    tDBConnection::SetConfigCache(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!db2Failure.empty())
        std::printf("DB2 paths failed: %s\n", db2Failure.c_str());
    if (!pgFailure.empty())
        std::printf("PostgreSQL paths failed: %s\n", pgFailure.c_str());

    std::printf(
        "Statements per path on a table of %d records (DB2 over the stand-in, PostgreSQL from its log, "
        "as it is and with pages of record numbers only; the ratio is DB2's against the second)\n",
        test::kPathRecords);
    std::printf("%-30s %8s %10s %10s %7s\n", "path", "DB2", "PostgreSQL", "numbers", "ratio");
    const bool measured = db2Failure.empty() && pgFailure.empty() && !numbers.empty();
    bool met = measured;
    std::string worst;
    double highest = 0;
    size_t worstSent = 0;
    for (size_t i = 0; i < db2.size(); ++i) {
        const tPathStatements &path = db2[i];
        const bool havePg = i < numbers.size() && i < postgres.size() && numbers[i].Path == path.Path &&
                            postgres[i].Path == path.Path;
        if (!havePg) {
            std::printf("%-30s %8zu %10s %10s %7s\n", path.Path.c_str(), path.Sent.size(), "-", "-", "-");
            continue;
        }
        const size_t other = numbers[i].Sent.size();
        const bool cold = path.Path == "cold open";
        // A path PostgreSQL does without a statement takes none on DB2 either.
        const double ratio = other == 0 ? (path.Sent.empty() ? 0.0 : 1e9)
                                        : static_cast<double>(path.Sent.size()) / static_cast<double>(other);
        char shown[32] = "more";
        if (ratio < 1e9)
            std::snprintf(shown, sizeof shown, "%.2f", ratio);
        std::printf("%-30s %8zu %10zu %10zu %7s%s\n", path.Path.c_str(), path.Sent.size(),
                    postgres[i].Sent.size(), other, shown,
                    cold          ? "  (the description, named below)"
                    : ratio > 1.0 ? "  ABOVE THE TARGET"
                                  : "");
        if (cold)
            continue;
        if (ratio > 1.0)
            met = false;
        // The highest ratio; of equal ones the path of the most statements.
        if (worst.empty() || ratio > highest || (ratio == highest && path.Sent.size() > worstSent)) {
            highest = ratio;
            worstSent = path.Sent.size();
            worst = path.Path + " " + std::to_string(path.Sent.size()) + " against " + std::to_string(other);
        }
    }
    if (!db2.empty()) {
        std::printf("The DB2 cold open's statements (the SYSCAT description of the table and its keys):\n");
        for (const std::string &s : db2[0].Sent)
            std::printf("  %s\n", s.c_str());
    }
    if (!postgres.empty()) {
        std::printf("The PostgreSQL cold open's statements:\n");
        for (const std::string &s : postgres[0].Sent)
            std::printf("  %s\n", s.c_str());
    }
    if (measured)
        bench::CountedVerdict(bench::Text("DB2 / PostgreSQL with pages of record numbers, at most %.2f (%s)",
                                          highest, worst.c_str()),
                              "<= 1.0 on every path but the cold open", met);
    else
        std::printf("target: not measured\n");
    // A side that failed is a failed run, not a figure without a target.
    return db2Failure.empty() && pgFailure.empty() ? 0 : 1;
}
