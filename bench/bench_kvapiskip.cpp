// ZQ_Skip over 100,000 rows through the client library, the real server and PostgreSQL, beside, in the same
// run and on the same table: the direct keyset program on the driver manager (bench/keysetwalk.h), the same
// program through a relay that only forwards bytes (bench/relay.h: what any hop in the middle costs here) and
// a raw TCP echo round trip on loopback. Target: ZQ_Skip's time per row at most the relayed program's
// plus 1.2 raw round trips, judged on the median of the rounds. The four are measured in alternating slices
// of each round, so that they meet the same load. Needs the PostgreSQL server of VANDREL_TEST_PG (a message
// and nothing run when it is not set) and the vandrel binary.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/keysetwalk.h"
#include "bench/pgbench.h"
#include "bench/rawecho.h"
#include "bench/relay.h"
#include "bench/verdict.h"
#include "client/include/kvapi.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

constexpr int kRows = 100000;
constexpr const char *kTable = "BENCH_KVSKIP";
constexpr int kRounds = vandrel::bench::kVerdictRounds;
// About the size of an OP_SKIP reply of the bench table.
constexpr int kEchoBytes = 80;

struct tBenchState {
    std::unique_ptr<test::tTableServer> server;
    void *conn = nullptr;
    int16_t wa = 0;
    std::unique_ptr<tConfigCache> config;
    std::unique_ptr<tPostgresConnection> raw; // its handle only serves the direct calls
    std::unique_ptr<bench::tRawEcho> echo;
    std::unique_ptr<bench::tRelayProcess> relay;
    // The direct connection through the relay, where there is one.
    std::unique_ptr<bench::tDirectOdbc> relayed;
};

tBenchState *g_state = nullptr;

bool SetUp(const std::string &pg, std::string &why) {
    g_state = new tBenchState;
    tBenchState &s = *g_state;
    // Forked before the server and the echo start threads.
    s.relay = std::make_unique<bench::tRelayProcess>(pg);
    s.server = std::make_unique<test::tTableServer>(pg);
    if (!s.server->Start()) {
        why = "the server did not start: " + s.server->Failure();
        return false;
    }
    if (std::string out = s.server->MakeTable(kTable, kRows); !out.empty()) {
        why = "the table could not be made: " + out;
        return false;
    }
    s.server->Db().Run(std::string("analyze ") + kTable);
    s.conn = ZQ_GetQorConn(0, static_cast<int16_t>(s.server->Port()));
    if (ZQ_Connect(s.conn, "127.0.0.1", test::tTableServer::kEnvironment, "bench") != 0 ||
        (s.wa = ZQ_Open(s.conn, kTable, 1, 0)) <= 0) {
        why = "the client could not open the table";
        return false;
    }
    s.config = bench::InstallBenchSettings("POSTGRES", s.server->ConnectionString());
    s.raw = std::make_unique<tPostgresConnection>("POSTGRES", "BENCH", s.server->User().c_str(),
                                                  s.server->Password().c_str());
    s.raw->SetUp();
    if (!s.raw->Connect()) {
        why = std::string("the direct connection failed: ") + s.raw->GetLastErrorText();
        return false;
    }
    s.relayed = bench::ConnectThroughRelay(tODBCConnection::Api(), *s.relay, s.server->ConnectionString(),
                                           s.server->User(), s.server->Password());
    s.echo = std::make_unique<bench::tRawEcho>(kEchoBytes);
    return true;
}

void TearDown() {
    if (g_state == nullptr)
        return;
    if (g_state->conn != nullptr) {
        ZQ_DisConnect(g_state->conn);
        ZQ_Release(g_state->conn);
    }
    g_state->relayed.reset();
    g_state->raw.reset();
    tDBConnection::SetConfigCache(nullptr);
    delete g_state;
    g_state = nullptr;
}

// One round: the three walks of every row and as many echo round trips, taken in alternating slices of
// kSlice, so that the load of the machine, which changes from second to second, falls on all four alike.
// Each side's time is the sum of its slices.
struct tRound {
    double echo = 0;    // ns per round trip
    double keyset = 0;  // ns per row
    double relayed = 0; // ns per row, the keyset program through the relay (0: no relay)
    double kvapi = 0;   // ns per row
};

constexpr int kSlice = 1000;

// A keyset walk taken slice by slice, with its time.
struct tKeysetSide {
    bench::tKeysetWalker &walker;
    double ns = 0;
    int64_t rows = 0;
    bool done = false;
};

bool RunRound(tKeysetSide &keyset, tKeysetSide *relayed, tRound &round, std::string &why) {
    using clock = std::chrono::steady_clock;
    auto ns = [](clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
    double echoNs = 0, kvapiNs = 0;
    int64_t echoes = 0, kvapiRows = 0;
    std::vector<tKeysetSide *> sides = {&keyset};
    if (relayed != nullptr)
        sides.push_back(relayed);
    for (tKeysetSide *side : sides) {
        side->walker.Restart();
        side->ns = 0;
        side->rows = 0;
        side->done = false;
    }
    auto t0 = clock::now();
    int16_t status = ZQ_First(g_state->conn, g_state->wa);
    kvapiNs += ns(clock::now() - t0);
    auto walking = [&sides] {
        for (const tKeysetSide *side : sides)
            if (!side->done)
                return true;
        return false;
    };
    while (status == 0 || walking()) {
        t0 = clock::now();
        for (int i = 0; i < kSlice; ++i)
            if (!g_state->echo->RoundTrip()) {
                why = "echo failed";
                return false;
            }
        echoNs += ns(clock::now() - t0);
        echoes += kSlice;
        for (tKeysetSide *side : sides) {
            if (side->done)
                continue;
            t0 = clock::now();
            int64_t step = side->walker.Step(kSlice);
            side->ns += ns(clock::now() - t0);
            if (step < 0) {
                why = "the keyset program failed";
                return false;
            }
            side->rows += step;
            side->done = step < kSlice;
        }
        if (status == 0) {
            t0 = clock::now();
            for (int i = 0; i < kSlice && status == 0; ++i) {
                ++kvapiRows;
                status = ZQ_Skip(g_state->conn, g_state->wa, 0, 1);
            }
            kvapiNs += ns(clock::now() - t0);
        }
    }
    if (keyset.rows != kRows || (relayed != nullptr && relayed->rows != kRows) || kvapiRows != kRows) {
        why = "a walk missed rows";
        return false;
    }
    round.echo = echoNs / static_cast<double>(echoes);
    round.keyset = keyset.ns / kRows;
    round.relayed = relayed != nullptr ? relayed->ns / kRows : 0;
    round.kvapi = kvapiNs / kRows;
    return true;
}

// The rounds and the figures; false with why when a walk failed.
bool Measure(std::string &why) {
    const tODBCApi &api = tODBCConnection::Api();
    const std::vector<bench::tKeysetColumn> columns = {{"A1_COD", SQL_C_CHAR},
                                                       {"A1_NOME", SQL_C_CHAR},
                                                       {"A1_VAL", SQL_C_DOUBLE},
                                                       {"D_E_L_E_T_", SQL_C_CHAR}};
    bench::tKeysetWalker direct(api, static_cast<SQLHDBC>(g_state->raw->GetConnHandle()), kTable, columns);
    std::unique_ptr<bench::tKeysetWalker> throughRelay;
    std::unique_ptr<tKeysetSide> relayedSide;
    if (g_state->relayed) {
        throughRelay =
            std::make_unique<bench::tKeysetWalker>(api, g_state->relayed->Handle(), kTable, columns);
        relayedSide = std::make_unique<tKeysetSide>(tKeysetSide{*throughRelay});
    }
    tKeysetSide directSide{direct};
    tRound best;
    // Each round: the round trips ZQ_Skip costs over the relayed keyset program, in its own echo's time.
    std::vector<double> overRelay;
    for (int round = 0; round < kRounds; ++round) {
        tRound r;
        if (!RunRound(directSide, relayedSide.get(), r, why))
            return false;
        if (relayedSide && r.echo > 0)
            overRelay.push_back((r.kvapi - r.relayed) / r.echo);
        const std::string relayed =
            relayedSide ? bench::Text(", through the relay %.2f us", r.relayed / 1000.0) : std::string();
        std::printf("round %d: ZQ_Skip %.2f us per row, keyset program %.2f us%s, raw round trip %.2f us\n",
                    round + 1, r.kvapi / 1000.0, r.keyset / 1000.0, relayed.c_str(), r.echo / 1000.0);
        if (round == 0 || r.echo < best.echo)
            best.echo = r.echo;
        if (round == 0 || r.keyset < best.keyset)
            best.keyset = r.keyset;
        if (round == 0 || r.relayed < best.relayed)
            best.relayed = r.relayed;
        if (round == 0 || r.kvapi < best.kvapi)
            best.kvapi = r.kvapi;
    }
    const double echo = best.echo, keyset = best.keyset, kvapi = best.kvapi, relayedRow = best.relayed;
    auto trips = [echo](double ns) { return echo > 0 ? ns / echo : 0.0; };
    std::printf(
        "ZQ_Skip per row over %d rows (best of %d rounds): client %.2f us, keyset program %.2f us, raw "
        "round trip %.2f us; client = keyset + %.2f round trips\n",
        kRows, kRounds, kvapi / 1000.0, keyset / 1000.0, echo / 1000.0, trips(kvapi - keyset));
    if (relayedSide)
        std::printf("the keyset program through a relay that only forwards bytes: %.2f us = keyset + %.2f "
                    "round trips, the least any hop in the middle costs here; ZQ_Skip = relay + %.2f round "
                    "trips\n",
                    relayedRow / 1000.0, trips(relayedRow - keyset), trips(kvapi - relayedRow));
    // What the client library and the server add is judged against what any hop in the middle costs: the
    // relay that only forwards bytes, not the keyset program alone.
    if (relayedSide) {
        const bench::tSpread spread = bench::Spread(overRelay);
        bench::Verdict(bench::Text("%.1f us a row: relay + %.2f round trips (keyset + %.2f)", kvapi / 1000.0,
                                   spread.Median, trips(kvapi - keyset)),
                       "relay + 1.2 round trips", spread, 1.2, true);
    } else {
        std::printf(
            "verdict: %.1f us a row: keyset + %.2f round trips | relay + 1.2 round trips | no relay to "
            "judge against\n",
            kvapi / 1000.0, trips(kvapi - keyset));
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    const char *pg = bench::PgServer();
    if (pg == nullptr)
        return 0;
    std::string why;
    if (!SetUp(pg, why)) {
        std::printf("bench_kvapiskip: %s\n", why.c_str());
        TearDown();
        return 1;
    }
    bool measured = Measure(why);
    if (!measured)
        std::printf("bench_kvapiskip: %s\n", why.c_str());
    TearDown();
    benchmark::Shutdown();
    return measured ? 0 : 1;
}
