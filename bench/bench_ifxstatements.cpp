// The statements each main path of an ISAM session sends through the Informix driver, beside what the
// PostgreSQL driver sends for the same work: a cold and a cached open, GoTop, Skip(1) forward and back over
// 1,000 records, 100 seeks, 10 inserts and 10 updates. The Informix driver runs over the stand-in ODBC
// driver (a table of the fixture writer, its record number SERIAL, so that inserts take the DBMS's number),
// whose log gives its statements; the PostgreSQL driver runs on the server of VANDREL_TEST_PG, whose
// statement log VANDREL_TEST_PG_LOG (log_statement=all, as scripts/test starts it) gives its own. PostgreSQL
// runs twice: as it is, its pages bringing the record a move lands on, and with pages of record numbers
// only, the form Informix's page selects have (a client encoding other than the server's, LATIN1 beside
// UTF8, leaves the record out of its pages), where a move onto a page's first record reads it apart. Prints
// each path's counts and the ratio of Informix's to the second; the target is at most 1.0 but for the cold
// open, and its verdict line is scripts/bench's. Without the PostgreSQL server or its log only the Informix
// counts are printed.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/pgbench.h"
#include "bench/verdict.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/support/standinscript.h"
#include "tests/support/standintable.h"

using namespace vandrel;

namespace {

constexpr int kRows = 1000;
constexpr int kSeeks = 100;
constexpr int kWrites = 10;

const char *const kPaths[] = {"cold open",         "cached open", "GoTop",   "Skip(1) forward",
                              "Skip(-1) backward", "100 seeks",   "inserts", "updates"};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

std::string Code(int r) {
    char text[16];
    std::snprintf(text, sizeof text, "K%05d", r);
    return text;
}

std::vector<std::string> SeekKeys() {
    std::vector<std::string> keys;
    for (int k = 0; k < kSeeks; ++k)
        keys.push_back(Code(1 + k * (kRows / kSeeks)));
    return keys;
}

// Runs the paths on a table of the connection; `sent` answers the statements since its last call. The
// counts per path, or an empty list with the reason.
std::vector<size_t> RunPaths(tDBConnection &db, tRecordLockEngine &engine, const std::string &name,
                             const std::function<size_t()> &sent, std::string &why) {
    std::vector<size_t> counts;
    tCommBuffer buffer;
    auto open = [&](bool cold) -> std::unique_ptr<tISAMFile> {
        tTableDefPtr def = db.GetCacheTableDef(name.c_str(), db.GetAlias(), true);
        if (!def)
            return nullptr;
        if (cold)
            engine.SetRecCount(def->GetHashId(), def->GetFullName(), db.GetRecCount(name.c_str(), false));
        std::unique_ptr<tISAMFile> file(db.CreateISAMFile(&buffer, const_cast<tTableDefinition *>(def.get()), 1));
        if (!file || file->Open(buffer, 1) != 0)
            return nullptr;
        return file;
    };
    sent();
    std::unique_ptr<tISAMFile> file = open(true);
    counts.push_back(sent());
    std::unique_ptr<tISAMFile> cached = open(false);
    counts.push_back(sent());
    if (!file || !cached) {
        why = std::string("the table does not open: ") + db.GetLastErrorText();
        return {};
    }
    if (!file->GoTop()) {
        why = "GoTop found no record";
        return {};
    }
    counts.push_back(sent());
    int visited = 1;
    while (file->Skip(1))
        ++visited;
    counts.push_back(sent());
    while (file->Skip(-1))
        ++visited;
    counts.push_back(sent());
    if (visited != 2 * kRows) {
        why = "the walks met " + std::to_string(visited) + " records";
        return {};
    }
    file->SetOrder(1);
    for (const std::string &key : SeekKeys())
        if (file->KeyToRecord(key.data(), static_cast<int32_t>(key.size()), false) != 0) {
            why = "no record of the key " + key;
            return {};
        }
    counts.push_back(sent());

    file->SetOrder(0);
    file->SetExclusive(true);
    auto put = [&](const std::string &value) {
        const tField *f = file->FindField("K1_COD");
        char *at = file->GetIncomingImage() + f->BufferOffset;
        std::memset(at, ' ', static_cast<size_t>(f->GetBufferSize()));
        std::memcpy(at, value.data(), std::min(value.size(), static_cast<size_t>(f->GetBufferSize())));
    };
    for (int i = 0; i < kWrites; ++i) {
        std::memset(file->GetIncomingImage(), 0, static_cast<size_t>(file->GetRecordLength()));
        put("N" + std::to_string(i));
        int32_t status = 0;
        if (!file->WriteRecord(status, false)) {
            why = std::string("an insert failed: ") + db.GetLastErrorText();
            return {};
        }
    }
    counts.push_back(sent());
    for (int r = 100; r < 100 + kWrites; ++r) {
        if (!file->Goto(r, true)) {
            why = "no record " + std::to_string(r);
            return {};
        }
        std::memcpy(file->GetIncomingImage(), file->GetCurrentImage(), static_cast<size_t>(file->GetRecordLength()));
        put("U" + std::to_string(r));
        if (file->UpdateRecord(r) != 0) {
            why = std::string("an update failed: ") + db.GetLastErrorText();
            return {};
        }
    }
    counts.push_back(sent());
    return counts;
}

// A session with nothing but a lock engine, for each driver's connection.
struct tSide {
    std::unique_ptr<tConfigCache> config;
    tTableCache cache;
    tRecordLockServer engine;
    bench::tEngineSession session{&engine};
};

std::vector<size_t> InformixCounts(std::string &why) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vandrel-bench-ifx-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string scriptPath = (dir / "standin.script").string();
    const std::string logPath = (dir / "standin.log").string();

    test::tStandinTable table("SK1010");
    table.Field("K1_COD", 'C', 6).Field("K1_VAL", 'N', 10, 2).Index("SK10101", {"K1_COD"});
    for (int r = 1; r <= kRows; ++r)
        table.Record({{"K1_COD", Code(r)}, {"K1_VAL", std::to_string(r)}});
    table.PageSize(40);
    test::tStandinScript catalogue;
    test::InformixStandinCatalog(table, catalogue);
    std::string text = catalogue.Text();
    const std::string integer = "'r_e_c_n_o_'|4|258|";
    if (text.find(integer) != std::string::npos)
        text.replace(text.find(integer), integer.size(), "'r_e_c_n_o_'|4|262|");
    test::tStandinScript script;
    script.Contains("INSERT INTO standin.SK1010(").StmtAttr(1049, kRows + 1, true);
    test::InformixStandinSeeks(table, 0, SeekKeys(), script);
    script.Line(text.substr(0, text.size() - 1));
    script.Include(test::StandinFixture("INFORMIX"));
    script.WriteTo(scriptPath);

    std::vector<size_t> counts;
    {
        tSide side;
        side.config = bench::InstallBenchSettings("INFORMIX",
                                                  "DRIVER=" + test::StandinDriverPath() + ";SCRIPT=" + scriptPath +
                                                      ";LOG=" + logPath,
                                                  "DefaultRowCount=40\n");
        SetGlobalTableCache(&side.cache);
        tInformixConnection db("INFORMIX", "BENCH", "standin", "secret");
        db.SetUp();
        db.SetDBServer(&side.session);
        if (!db.Connect()) {
            why = std::string("the Informix stand-in does not connect: ") + db.GetLastErrorText();
        } else {
            test::tStandinLog log(logPath);
            size_t seen = log.Statements().size();
            auto sent = [&] {
                const size_t now = log.Statements().size();
                const size_t count = now - seen;
                seen = now;
                return count;
            };
            counts = RunPaths(db, side.engine, "SK1010", sent, why);
        }
        SetGlobalTableCache(nullptr);
        tDBConnection::SetConfigCache(nullptr);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return counts;
}

// The statements PostgreSQL logged for one backend since the last call, read up to a marker statement.
class tPgLog {
public:
    tPgLog(std::string path, tDBConnection &db) : m_path(std::move(path)), m_db(db) {
        std::ifstream in(m_path);
        in.seekg(0, std::ios::end);
        m_offset = in.tellg();
        tString pid;
        db.GetDBSessionId(pid);
        m_tag = "[" + std::string(pid.c_str()) + "] LOG:  ";
    }
    // -1 when the marker never showed.
    long Since() {
        const std::string marker = "SELECT 'end of span " + std::to_string(++m_marks) + "'";
        bench::RunSql(m_db, marker);
        for (int attempt = 0; attempt < 200; ++attempt) {
            std::ifstream in(m_path);
            in.seekg(m_offset);
            std::string line;
            long count = 0;
            while (std::getline(in, line)) {
                const size_t at = line.find(m_tag);
                const size_t colon = at == std::string::npos ? at : line.find(": ", at + m_tag.size());
                if (colon == std::string::npos)
                    continue;
                if (line.substr(colon + 2) == marker) {
                    m_offset = in.tellg();
                    return count;
                }
                ++count;
            }
            usleep(50000);
        }
        return -1;
    }

private:
    std::string m_path;
    tDBConnection &m_db;
    std::streamoff m_offset = 0;
    std::string m_tag;
    int m_marks = 0;
};

// numbersOnly: pages of record numbers only.
std::vector<size_t> PostgresCounts(const char *pg, const char *logPath, bool numbersOnly, std::string &why) {
    tSide side;
    side.config = bench::InstallBenchSettings("POSTGRES", pg, numbersOnly ? "CODEPAGE=LATIN1\n" : "");
    SetGlobalTableCache(&side.cache);
    std::vector<size_t> counts;
    {
        tPostgresConnection db("POSTGRES", "BENCH", "", "");
        db.SetUp();
        db.SetDBServer(&side.session);
        const std::string table = "bench_ifxcount_" + std::to_string(getpid());
        tString report;
        if (!db.Connect()) {
            why = std::string("PostgreSQL does not connect: ") + db.GetLastErrorText();
        } else if (db.InitialCheckUp(report),
                   !bench::RunSql(db, "create table " + table +
                                          " (k1_cod char(6) not null default ' ', k1_val float8 not null default "
                                          "0, d_e_l_e_t_ char(1) not null default ' ', r_e_c_n_o_ int4 primary "
                                          "key, r_e_c_d_e_l_ int4 not null default 0)") ||
                       !bench::RunSql(db, "create index " + table + "1 on " + table + " (k1_cod, r_e_c_n_o_)") ||
                       !bench::RunSql(db, "insert into " + table +
                                              " (k1_cod, k1_val, r_e_c_n_o_) select 'K' || lpad(g::text, 5, "
                                              "'0'), g, g from generate_series(1, " +
                                              std::to_string(kRows) + ") g")) {
            why = std::string("the PostgreSQL table is not made: ") + db.GetLastErrorText();
        } else {
            tPgLog log(logPath, db);
            bool lost = false;
            auto sent = [&]() -> size_t {
                const long n = log.Since();
                lost = lost || n < 0;
                return n < 0 ? 0 : static_cast<size_t>(n);
            };
            counts = RunPaths(db, side.engine, table, sent, why);
            if (lost) {
                why = "the PostgreSQL log never showed a marker";
                counts.clear();
            }
            bench::RunSql(db, "drop table if exists " + table);
        }
    }
    SetGlobalTableCache(nullptr);
    tDBConnection::SetConfigCache(nullptr);
    return counts;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string why;
    const std::vector<size_t> informix = InformixCounts(why);
    if (informix.size() != kPathCount) {
        std::printf("bench_ifxstatements: %s\n", why.c_str());
        return 1;
    }
    std::vector<size_t> postgres, numbers;
    const char *pg = std::getenv("VANDREL_TEST_PG");
    const char *pgLog = std::getenv("VANDREL_TEST_PG_LOG");
    if (pg == nullptr || *pg == '\0' || pgLog == nullptr || *pgLog == '\0') {
        std::printf("VANDREL_TEST_PG or VANDREL_TEST_PG_LOG is not set: the Informix counts alone.\n");
    } else {
        postgres = PostgresCounts(pg, pgLog, false, why);
        if (postgres.size() == kPathCount)
            numbers = PostgresCounts(pg, pgLog, true, why);
        if (numbers.size() != kPathCount) {
            std::printf("bench_ifxstatements: %s\n", why.c_str());
            return 1;
        }
    }
    std::printf("Statements per path on a table of %d records (PostgreSQL as it is and with pages of record "
                "numbers only; the ratio is Informix's against the second)\n",
                kRows);
    std::printf("%-20s %10s %12s %10s %8s\n", "path", "Informix", "PostgreSQL", "numbers", "ratio");
    bool met = true;
    size_t worst = 1;
    double highest = -1;
    for (size_t i = 0; i < kPathCount; ++i) {
        if (numbers.empty()) {
            std::printf("%-20s %10zu\n", kPaths[i], informix[i]);
            continue;
        }
        const double ratio =
            numbers[i] == 0 ? (informix[i] == 0 ? 1.0 : 99.0) : double(informix[i]) / double(numbers[i]);
        if (i > 0 && ratio > 1.0)
            met = false;
        // The highest ratio; of equal ones the path of the most statements.
        if (i > 0 && (ratio > highest || (ratio == highest && informix[i] > informix[worst]))) {
            highest = ratio;
            worst = i;
        }
        std::printf("%-20s %10zu %12zu %10zu %8.2f\n", kPaths[i], informix[i], postgres[i], numbers[i],
                    ratio);
    }
    if (!numbers.empty())
        bench::CountedVerdict(
            bench::Text("Informix / PostgreSQL with pages of record numbers, at most %.2f (%s %zu "
                        "against %zu)",
                        highest, kPaths[worst], informix[worst], numbers[worst]),
            "<= 1.0 on every path but the cold open", met);
    benchmark::Shutdown();
    return 0;
}
