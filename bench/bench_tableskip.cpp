// OP_SKIP through the real server, one record per request, beside the same walk of the same PostgreSQL table
// in process through tISAMFile::Skip and a raw TCP echo round trip on loopback, all in the same run. Target:
// the server's time per record at most the in-process walk plus 1.2 raw round trips. Needs the PostgreSQL
// server of VANDREL_TEST_PG (skipped with a message when it is not set) and the vandrel binary.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bestround.h"
#include "bench/rawecho.h"
#include "bench/verdict.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

constexpr int kRows = 2000;
constexpr const char *kTable = "BENCH_SKIP";
// About the size of an OP_SKIP reply of the bench table.
constexpr int kEchoBytes = 80;

// The session an in-process file works for: the lock engine and nothing else.
class tBenchSession : public tDBSessionServices {
public:
    explicit tBenchSession(tRecordLockEngine *engine) : engine_(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return engine_; }

private:
    tRecordLockEngine *engine_;
};

struct tBenchState {
    std::unique_ptr<test::tTableServer> server;
    std::unique_ptr<test::tTableClient> client;
    std::filesystem::path dir;
    std::unique_ptr<tConfigCache> config;
    tTableCache cache;
    tRecordLockServer engine;
    std::unique_ptr<tBenchSession> session;
    std::unique_ptr<tPostgresConnection> connection;
    std::unique_ptr<tISAMFile> file;
    tCommBuffer buffer;
    std::unique_ptr<bench::tRawEcho> echo;
};

tBenchState *g_state = nullptr;

bool SetUp(const std::string &pg, std::string &why) {
    auto *s = new tBenchState;
    g_state = s;
    s->server = std::make_unique<test::tTableServer>(pg);
    if (!s->server->Start()) {
        why = "the server did not start: " + s->server->Failure();
        return false;
    }
    if (std::string out = s->server->MakeTable(kTable, kRows); !out.empty()) {
        why = "the table could not be made: " + out;
        return false;
    }
    s->client = std::make_unique<test::tTableClient>();
    if (!s->client->Login(s->server->Port(), test::tTableServer::kEnvironment) ||
        s->client->Open(kTable) != 0 || s->client->First() != 0) {
        why = "the client could not open the table";
        return false;
    }

    // The same table in process: a connection to the same schema, the file the connection makes.
    s->dir = std::filesystem::temp_directory_path() / ("bench-tableskip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(s->dir);
    std::ofstream(s->dir / "vandrel.ini") << "[General]\nODBC30=1\n[POSTGRES/BENCH]\nConnectionMode=2\n"
                                          << "ConnectionString=" << s->server->ConnectionString() << "\n";
    s->config = std::make_unique<tConfigCache>((s->dir / "vandrel.ini").c_str());
    tDBConnection::SetConfigCache(s->config.get());
    SetGlobalTableCache(&s->cache);
    s->session = std::make_unique<tBenchSession>(&s->engine);
    s->connection = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", s->server->User().c_str(),
                                                          s->server->Password().c_str());
    s->connection->SetUp();
    s->connection->SetDBServer(s->session.get());
    if (!s->connection->Connect()) {
        why = "the in-process connection failed";
        return false;
    }
    tTableDefPtr definition = s->connection->GetCacheTableDef(kTable, "BENCH", true);
    if (!definition) {
        why = std::string("no definition: ") + s->connection->GetLastErrorText();
        return false;
    }
    s->engine.SetRecCount(definition->GetHashId(), definition->GetFullName(), kRows);
    s->file.reset(
        s->connection->CreateISAMFile(&s->buffer, const_cast<tTableDefinition *>(definition.get()), 1));
    if (!s->file || s->file->Open(s->buffer, 1) != 0 || !s->file->GoTop()) {
        why = "the in-process file did not open";
        return false;
    }
    s->echo = std::make_unique<bench::tRawEcho>(kEchoBytes);
    return true;
}

void BM_RawEcho(benchmark::State &state) {
    for (auto _ : state)
        if (!g_state->echo->RoundTrip()) {
            state.SkipWithError("echo failed");
            break;
        }
}

// One record per step, back to the first at the end, as a client without a record cache reads a table.
void BM_InProcessSkip(benchmark::State &state) {
    tISAMFile &file = *g_state->file;
    for (auto _ : state) {
        g_state->buffer.Reset();
        if (!file.Skip(1) && !file.GoTop()) {
            state.SkipWithError("in-process skip failed");
            break;
        }
        file.SendRecord(g_state->buffer);
        file.SendStatus(g_state->buffer);
    }
}

void BM_ServerSkip(benchmark::State &state) {
    test::tTableClient &client = *g_state->client;
    const std::string request = client.Request(OP_SKIP).Short(client.Area).Int(1).Wire();
    for (auto _ : state) {
        int16_t status = bench::FramedExchange(client.Client.Handle(), request);
        if (status == -25)
            status = client.First();
        if (status != 0) {
            state.SkipWithError("OP_SKIP failed");
            break;
        }
    }
}

constexpr int kRounds = vandrel::bench::kShortVerdictRounds;

// Ends the server process with the rest of the state; without this the server outlived the benchmark.
void TearDown() {
    if (g_state == nullptr)
        return;
    g_state->file.reset();
    g_state->connection.reset();
    tDBConnection::SetConfigCache(nullptr);
    SetGlobalTableCache(nullptr);
    if (!g_state->dir.empty())
        std::filesystem::remove_all(g_state->dir);
    delete g_state;
    g_state = nullptr;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = std::getenv("VANDREL_TEST_PG");
    if (pg == nullptr || *pg == '\0') {
        std::printf("bench_tableskip: VANDREL_TEST_PG is not set; skipped\n");
        return 0;
    }
    std::string why;
    if (!SetUp(pg, why)) {
        std::printf("bench_tableskip: %s\n", why.c_str());
        TearDown();
        return 1;
    }
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RegisterBenchmark("BM_RawEcho", BM_RawEcho)->UseRealTime()->MinTime(0.3);
        benchmark::RegisterBenchmark("BM_InProcessSkip", BM_InProcessSkip)->UseRealTime()->MinTime(0.3);
        benchmark::RegisterBenchmark("BM_ServerSkip", BM_ServerSkip)->UseRealTime()->MinTime(0.3);
    }
    bench::tBestRoundReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double echo = reporter.Best("BM_RawEcho");
    const double local = reporter.Best("BM_InProcessSkip");
    const double server = reporter.Best("BM_ServerSkip");
    const double target = local + 1.2 * echo;
    std::printf(
        "OP_SKIP per record (best of %d rounds): server %.2f us, in-process walk %.2f us, raw round trip "
        "%.2f us; target <= %.2f us (in-process + 1.2 round trips): %s; server = in-process + %.2f round "
        "trips\n",
        kRounds, server / 1000.0, local / 1000.0, echo / 1000.0, target / 1000.0,
        server <= target ? "met" : "NOT met", echo > 0 ? (server - local) / echo : 0.0);
    // Each round: the round trips its server walk costs over its in-process walk, in its own echo's time.
    const std::vector<double> &echoes = reporter.Times("BM_RawEcho");
    const std::vector<double> &locals = reporter.Times("BM_InProcessSkip");
    const std::vector<double> &servers = reporter.Times("BM_ServerSkip");
    std::vector<double> trips;
    for (size_t i = 0; i < std::min({echoes.size(), locals.size(), servers.size()}); ++i)
        if (echoes[i] > 0)
            trips.push_back((servers[i] - locals[i]) / echoes[i]);
    const bench::tSpread spread = bench::Spread(trips);
    bench::Verdict(
        bench::Text("%.1f us a record: in-process + %.2f round trips", server / 1000.0, spread.Median),
        "in-process + 1.2 round trips", spread, 1.2, true);
    benchmark::Shutdown();
    TearDown();
    return 0;
}
