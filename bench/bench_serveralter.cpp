// An online ALTERFILE of 1,000,000 rows through the real server (a character column shrunk, a column added),
// beside what a DBA would type for the same change on a copy of the same table in the same run: CREATE TABLE
// AS SELECT, the same key and index, and a rename swap in one transaction. Target: at most 2x. Needs the
// PostgreSQL server of VANDREL_TEST_PG (skipped with a message when it is not set) and the vandrel binary.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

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
        " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_) select 'C' || (g % 10000), 'NAME-OF-ROW-' || g, g * 1.5, g "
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
    for (const char *table : {"BENCH_ALTER", "BENCH_BASE"})
        if (std::string out = MakeTable(server, table); !out.empty()) {
            std::printf("bench_serveralter: %s could not be made: %s\n", table, out.c_str());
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

    auto start = std::chrono::steady_clock::now();
    const int16_t status = client.Call(
        client.Request(OP_ALTERFILE).Text("BENCH_ALTER").Text(Structure(false)).Text(Structure(true)), reply);
    const double online = Seconds(start);
    if (status != 0) {
        std::printf("bench_serveralter: ALTERFILE failed with %d: %s\n", status, client.Error().c_str());
        return 1;
    }

    start = std::chrono::steady_clock::now();
    const std::string out = server.Db().Run(
        "create table BENCH_BASE_NEW as select A1_COD, substr(A1_NOME, 1, 10)::char(10) as A1_NOME, A1_VAL, "
        "'    '::char(4) as A1_NEW, D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_ from BENCH_BASE; "
        "alter table BENCH_BASE_NEW add constraint BENCH_BASE_NEW_PK primary key (R_E_C_N_O_); "
        "create index BENCH_BASE_NEW1 on BENCH_BASE_NEW (A1_COD, R_E_C_N_O_); "
        "begin; drop table BENCH_BASE; alter table BENCH_BASE_NEW rename to BENCH_BASE; "
        "alter table BENCH_BASE rename constraint BENCH_BASE_NEW_PK to BENCH_BASE_PK; "
        "alter index BENCH_BASE_NEW1 rename to BENCH_BASE1; commit");
    const double direct = Seconds(start);
    if (!out.empty()) {
        std::printf("bench_serveralter: the direct change failed: %s\n", out.c_str());
        return 1;
    }
    const std::string rows = server.Db().Run("select count(*) from BENCH_ALTER");
    std::printf("online ALTERFILE of %d rows through the server: %.2f s (%s rows after)\n", kRows, online,
                rows.c_str());
    std::printf("direct CREATE TABLE AS SELECT, key, index and rename swap: %.2f s\n", direct);
    std::printf("ratio %.2f (target at most 2.00)\n", online / direct);
    vandrel::bench::Verdict(vandrel::bench::Text("%.2fx the direct change", online / direct), "<= 2.00x",
                            online / direct <= 2.0);
    return 0;
}
