// An online ALTERFILE of 1,000,000 rows through the real server (a character column shrunk to a size its
// values still fit, a column added), beside what a DBA would type for the same change on a copy of the same
// table in the same run: CREATE TABLE AS SELECT, the same key and index, and a rename swap in one transaction,
// in rounds of two fresh tables each. Target: at most 2x, judged on the median of the rounds. Needs the
// PostgreSQL server of VANDREL_TEST_PG (skipped with a message when it is not set) and the vandrel binary.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"

using namespace vandrel;

namespace {

constexpr int kRows = 1000000;

std::string MakeTable(test::tTableServer &server, const std::string &table) {
    return server.Db().Run(
        "create table " + table +
        " (A1_COD char(6) not null default '      ', A1_NOME char(20) not null default ' ', "
        "A1_VAL float8 not null default 0.0, D_E_L_E_T_ char(1) not null default ' ', "
        "R_E_C_N_O_ int4 not null default 0, R_E_C_D_E_L_ int4 not null default 0, constraint " +
        table + "_PK primary key (R_E_C_N_O_)); create index " + table + "1 on " + table +
        " (A1_COD, R_E_C_N_O_); insert into " + table +
        " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_) select 'C' || (g % 10000), 'NM' || g, g * 1.5, g "
        "from generate_series(1, " +
        std::to_string(kRows) + ") g; vacuum analyze " + table);
}

double Seconds(const std::chrono::steady_clock::time_point &start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Structure(bool withNew) {
    std::string s = std::string("A1_COD\x02"
                                "C\x02"
                                "6\x02"
                                "0\x01") +
                    "A1_NOME\x02"
                    "C\x02" +
                    (withNew ? "10" : "20") +
                    "\x02"
                    "0\x01"
                    "A1_VAL\x02"
                    "N\x02"
                    "12\x02"
                    "2";
    if (withNew)
        s += "\x01"
             "A1_NEW\x02"
             "C\x02"
             "4\x02"
             "0";
    return s;
}

// One round: the online change of `alter` through the server and the direct change of `base`, in seconds;
// false with a message when a step failed.
bool Round(test::tTableServer &server, test::tTableClient &client, const std::string &alter,
           const std::string &base, double &online, double &direct) {
    for (const std::string &table : {alter, base})
        if (std::string out = MakeTable(server, table); !out.empty()) {
            std::printf("bench_serveralter: %s could not be made: %s\n", table.c_str(), out.c_str());
            return false;
        }
    test::tFrame reply;
    auto start = std::chrono::steady_clock::now();
    const int16_t status = client.Call(
        client.Request(OP_ALTERFILE).Text(alter).Text(Structure(false)).Text(Structure(true)), reply);
    online = Seconds(start);
    if (status != 0) {
        std::printf("bench_serveralter: ALTERFILE failed with %d: %s\n", status, client.Error().c_str());
        return false;
    }

    start = std::chrono::steady_clock::now();
    const std::string out = server.Db().Run(
        "create table " + base +
        "_NEW as select A1_COD, substr(A1_NOME, 1, 10)::char(10) as A1_NOME, A1_VAL, "
        "'    '::char(4) as A1_NEW, D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_ from " +
        base + "; alter table " + base + "_NEW add constraint " + base +
        "_NEW_PK primary key (R_E_C_N_O_); create index " + base + "_NEW1 on " + base +
        "_NEW (A1_COD, R_E_C_N_O_); begin; drop table " + base + "; alter table " + base + "_NEW rename to " +
        base + "; alter table " + base + " rename constraint " + base + "_NEW_PK to " + base +
        "_PK; alter index " + base + "_NEW1 rename to " + base + "1; commit");
    direct = Seconds(start);
    if (!out.empty()) {
        std::printf("bench_serveralter: the direct change failed: %s\n", out.c_str());
        return false;
    }
    const std::string rows = server.Db().Run("select count(*) from " + alter);
    std::printf("online ALTERFILE of %d rows through the server: %.2f s (%s rows after); direct CREATE TABLE "
                "AS SELECT, key, index and rename swap: %.2f s; ratio %.2f\n",
                kRows, online, rows.c_str(), direct, online / direct);
    // Neither is used again; a million rows each is room the next rounds need.
    server.Db().Run("drop table if exists " + base + "; drop table if exists " + alter);
    return true;
}

} // namespace

int main() {
    const char *pg = std::getenv("VANDREL_TEST_PG");
    if (pg == nullptr || *pg == '\0') {
        std::printf("bench_serveralter: VANDREL_TEST_PG is not set; skipped\n");
        return 0;
    }
    test::tTableServer server(pg);
    if (!server.Start()) {
        std::printf("bench_serveralter: the server did not start: %s\n", server.Failure().c_str());
        return 1;
    }
    test::tTableClient client;
    if (!client.Login(server.Port(), test::tTableServer::kEnvironment)) {
        std::printf("bench_serveralter: the login failed\n");
        return 1;
    }
    test::tFrame reply;
    if (client.Call(client.Request(OP_CONFIG).Text("SETALTERSTRUCTONLINE=ON"), reply) != 0 ||
        reply.GetText() != "OK") {
        std::printf("bench_serveralter: the session cannot switch to online restructuring\n");
        return 1;
    }
    // A table of its own for each round: the server keeps the definition of a table it changed.
    std::vector<double> ratios;
    for (int round = 1; round <= vandrel::bench::kVerdictRounds; ++round) {
        double online = 0, direct = 0;
        if (!Round(server, client, "BENCH_ALTER" + std::to_string(round),
                   "BENCH_BASE" + std::to_string(round), online, direct))
            return 1;
        ratios.push_back(online / direct);
    }
    const vandrel::bench::tSpread ratio = vandrel::bench::Spread(ratios);
    std::printf("ratio of the rounds %.2f / %.2f / %.2f (min / median / max, target at most 2.00)\n",
                ratio.Min, ratio.Median, ratio.Max);
    vandrel::bench::Verdict(vandrel::bench::Text("%.2fx the direct change", ratio.Median), "<= 2.00x", ratio,
                            2.0, true);
    return 0;
}
