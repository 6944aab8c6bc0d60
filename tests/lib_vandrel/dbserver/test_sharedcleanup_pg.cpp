// labels: pg
// The shared temporary-table cleanup on the test PostgreSQL: which SH__ tables go, which stay, the election
// per alias and interval, and a job that cannot connect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "lib_base/dates.h"
#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/connectionjob.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/support/pgserver.h"
#include "tests/support/rawodbc.h"
#include "tests/support/testenv.h"

namespace vandrel {
namespace {

// A file that cannot be opened gives an empty string, so a search in it simply finds nothing.
std::string ReadAll(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own directory, ini file and global objects, and points unqualified table
// names at the test's schema through the search path. The connection settings used by the jobs
// carry the same path as the helpers here, so both see the same tables.
class SharedCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        conn_ = conn;
        std::string error;
        schema_ = test::tPgSchema::Name(conn_, error);
        ASSERT_FALSE(schema_.empty()) << error;
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = std::filesystem::temp_directory_path() / ("vshc-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetProgramDir((dir_ / "vandrel").c_str());
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        ServerParts() = tServerParts();
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before tQORGlobals reads it. The braces around ConnSettings keep its value
        // together as one connection attribute.
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\n[POSTGRES/SHT]\nConnectionMode=2\nConnectionString=" << conn_
            << ";ConnSettings={set search_path to " << schema_ << "}\n"
            << "[ODBC/NOWHERE]\nConnectionMode=2\nConnectionString=DRIVER=" << VANDREL_STANDIN_ODBC_PATH
            << ";SCRIPT=" << (dir_ / "case.script").string() << ";LOG=" << (dir_ / "case.log").string()
            << "\n"
            << "[POSTGRES/NEVER]\nCheckSharedTempInterval=0\n";
        std::ofstream(dir_ / "case.script") << "on connect\n  diag 08001 1 no route to host\n";
        // The registry comes first because the globals are given a pointer to it. TearDown
        // releases the two in the opposite order.
        registry_ = std::make_unique<tThreadList>();
        globals_ = std::make_unique<tQORGlobals>((dir_ / "vandrel.ini").c_str(), registry_.get());
        SetQORGlobals(globals_.get());
        tDBConnection::SetConfigCache(&globals_->Config());
    }
    void TearDown() override {
        // Jobs the elections started end before what they use goes.
        if (registry_)
            registry_->Shutdown();
        // The configuration set in SetUp lives inside globals_, so the pointer to it has to be
        // cleared before globals_ is destroyed.
        tDBConnection::SetConfigCache(nullptr);
        globals_.reset();
        registry_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Db(const std::string &sql) {
        std::string error;
        EXPECT_TRUE(test::RawOdbcExec(conn_, "set search_path to " + schema_ + "; " + sql, error)) << error;
        return error;
    }
    // A failed query comes back as text starting with "<failed>", so a comparison with an expected
    // value shows the driver's error.
    std::string Value(const std::string &sql) {
        std::string value, error;
        if (!test::RawOdbcQueryFirstValue(conn_ + ";ConnSettings={set search_path to " + schema_ + "}", sql,
                                          value, error))
            return "<failed> " + error;
        return value;
    }
    // pg_class lists sequences and views as well as tables, so this also serves to check a table's
    // sequence. Names must be given in lower case, as PostgreSQL folds unquoted identifiers,
    // although the job prints them in upper case.
    int Relations(const std::string &name) {
        return std::atoi(
            Value("select count(*) from pg_class c join pg_namespace n on n.oid = c.relnamespace "
                  "where n.nspname = '" +
                  schema_ + "' and c.relname = '" + name + "'")
                .c_str());
    }
    // Runs one cleanup on the test's thread, its console lines captured.
    std::string RunJob(const char *dbms, const char *alias) {
        std::unique_ptr<tDBConnection> session = CreateDBConnection(dbms, alias, "", "", false, false);
        EXPECT_NE(session, nullptr);
        // Execute is called directly and leaves the job alive, so the job is deleted here once its
        // output has been collected.
        auto *job = new tSharedCleanupJob(*session, globals_->GetLockEngine());
        ::testing::internal::CaptureStdout();
        job->Execute();
        std::string out = ::testing::internal::GetCapturedStdout();
        delete job;
        return out;
    }

    std::string conn_;
    std::string schema_;
    std::filesystem::path dir_;
    std::unique_ptr<tThreadList> registry_;
    std::unique_ptr<tQORGlobals> globals_;
};

TEST_F(SharedCleanup, DropsWhatNobodyUsesAndKeepsTheRest) {
    // Leftovers of an earlier run are dropped first. The four SH__ tables cover the cases: unused,
    // recently used, open in a session, and unused but held by a view. PostgreSQL refuses to drop
    // a table that a view depends on unless told to cascade. The table t_keep lacks the prefix and
    // must never be considered.
    Db("drop table if exists sh__old, sh__fresh, sh__open, sh__viewed, t_keep cascade; "
       "create or replace function vsh_noop() returns trigger language plpgsql as $$ begin return new; end "
       "$$; "
       "create table sh__old (r_e_c_n_o_ serial primary key, a int); "
       "create trigger sh__old_bir before insert on sh__old for each row execute function vsh_noop(); "
       "create table sh__fresh (r_e_c_n_o_ serial primary key); "
       "create table sh__open (r_e_c_n_o_ serial primary key); "
       "create table sh__viewed (r_e_c_n_o_ serial primary key); "
       "create view v_sh__viewed as select * from sh__viewed; "
       "create table t_keep (r_e_c_n_o_ serial primary key)");
    // Used 100 s ago with a keep-alive of 300 s.
    auto fresh = std::make_unique<tTableDefinition>("SH__FRESH", "SHT");
    fresh->SetKeepAlive(300);
    // The timer holds seconds of the day, so shortly after midnight the subtraction has to wrap
    // into the previous day: at second 40, 40 - 100 + 86400 gives 86340.
    fresh->SetTimerStart(GetSecondsOfDay() - 100 + (GetSecondsOfDay() < 100 ? 86400 : 0));
    globals_->GetTableCache()->AddTable(std::move(fresh), "SHT");
    // Open in a session of this or another instance.
    tRecordLockEngine &engine = *globals_->GetLockEngine();
    // The lock engine knows an open table by alias and upper-case name joined with a bar. The key
    // must match the one the job builds, or the table would look unused.
    const char *openKey = "SHT|SH__OPEN";
    ASSERT_TRUE(engine.SetOpen(4711, TableKeyHash(openKey), openKey, 0, 0));

    std::string out = RunJob("POSTGRES", "SHT");
    EXPECT_NE(out.find("[INFO] [POSTGRES/SHT] Cleanup Shared Temporary Table SH__OLD OK"), std::string::npos)
        << out;
    EXPECT_NE(out.find("[INFO] [POSTGRES/SHT] Cleanup Shared Temporary Table SH__VIEWED ***FAILED***"),
              std::string::npos)
        << out;
    // Tables that are still in use are passed over silently, so their names must not appear in the
    // output at all.
    EXPECT_EQ(out.find("SH__FRESH"), std::string::npos) << out;
    EXPECT_EQ(out.find("SH__OPEN"), std::string::npos) << out;

    EXPECT_EQ(Relations("sh__old"), 0);
    // PostgreSQL names the sequence of a serial column after table, column and "seq". As the
    // column name ends in an underscore, two of them meet before "seq".
    EXPECT_EQ(Relations("sh__old_r_e_c_n_o__seq"), 0);
    EXPECT_EQ(Value("select count(*) from pg_trigger where tgname = 'sh__old_bir'"), "0");
    EXPECT_EQ(Relations("sh__fresh"), 1);
    EXPECT_EQ(Relations("sh__open"), 1);
    EXPECT_EQ(Relations("sh__viewed"), 1);
    EXPECT_EQ(Relations("sh__viewed_r_e_c_n_o__seq"), 1) << "a failed drop leaves its sequence";
    EXPECT_EQ(Relations("t_keep"), 1);
    // The job gave its registrations back: the table it skipped is still the session's alone.
    tString opens;
    engine.GetOpen(TableKeyHash(openKey), openKey, opens);
    EXPECT_EQ(std::string(opens.c_str()).rfind("4711,0,1,", 0), 0u) << opens.c_str();
    // Each entry ends with a semicolon, so a single one means that just session 4711 is
    // registered. An entry left behind by the job would add a second.
    EXPECT_EQ(std::count(opens.c_str(), opens.c_str() + opens.Length(), ';'), 1) << opens.c_str();
    // One table that cannot be dropped is reported on the console only. This log text stands for a
    // cleanup that failed as a whole.
    EXPECT_EQ(ReadAll(dir_ / "vandrel.log").find("Failed to execute"), std::string::npos);
    // The view goes first, because sh__viewed cannot be dropped while it exists.
    Db("drop view v_sh__viewed; drop table sh__fresh, sh__open, sh__viewed, t_keep");
}

TEST_F(SharedCleanup, OneJobPerAliasAndInterval) {
    tRecordLockEngine &engine = *globals_->GetLockEngine();
    auto session = CreateDBConnection("POSTGRES", "SHT", "", "", false, false);
    auto other = CreateDBConnection("POSTGRES", "OTHERSHT", "", "", false, false);
    EXPECT_TRUE(ElectSharedCleanup(*session, engine));
    // The first call took the turn for this alias, so a second one within the interval is refused,
    // even from the same session.
    EXPECT_FALSE(ElectSharedCleanup(*session, engine));
    // OTHERSHT has no section in the ini file and still wins its turn, so the election does not
    // depend on one.
    EXPECT_TRUE(ElectSharedCleanup(*other, engine)) << "another alias has its own turn";

    auto never = CreateDBConnection("POSTGRES", "NEVER", "", "", false, false);
    // The ini file sets CheckSharedTempInterval to 0 for this alias, which switches the cleanup
    // off: even the first call is refused.
    EXPECT_FALSE(ElectSharedCleanup(*never, engine));
}

TEST_F(SharedCleanup, AJobThatCannotConnectLogsAndDropsNothing) {
    std::string out = RunJob("ODBC", "NOWHERE");
    EXPECT_EQ(out.find("Cleanup Shared Temporary Table"), std::string::npos) << out;
    EXPECT_NE(
        ReadAll(dir_ / "vandrel.log").find("[ERROR] Failed to execute shared temporary tables cleanup."),
        std::string::npos);
    // The driver's own log shows that a connect was really tried, so the logged error does not
    // come from a step before it.
    EXPECT_NE(ReadAll(dir_ / "case.log").find("CONNECT "), std::string::npos);
}

} // namespace
} // namespace vandrel
