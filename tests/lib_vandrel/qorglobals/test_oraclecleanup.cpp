#include "lib_vandrel/lockserver/oraclecleanup.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/dbserver/connectionjob.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/lockhost.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/support/plainodbcconn.h"

namespace vandrel {
namespace {

std::string ReadAll(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lock commands 10 to 12 through the lock engine, one step after the other on a clock the steps move.
TEST(OracleCleanupList, CommandsAsSteps) {
    tManualLockClock clock(85900.0);
    tLockEngineHostDefault host(&clock);
    tRecordLockServer engine(&host);
    struct Step {
        double advance;
        int16_t command;
        const char *arg;
        int16_t status;
        const char *reply;
    };
    const Step steps[] = {
        {0, 10, "PROD", -19, "0"},     // no interval
        {0, 10, "PROD,0", 0, "0"},     // interval 0 never gets a turn
        {0, 11, "PROD", -19, ""},      // unknown environment
        {0, 10, "PROD,300", 0, "1"},   // first: made and given the turn
        {0, 10, "prod,300", 0, "0"},   // one entry whatever the case
        {0, 11, "Prod", 0, ""},        // CLEANING
        {400, 10, "PROD,300", 0, "0"}, // due, but never while cleaning
        {0, 12, "PROD", 0, ""},        // CLEANED at 86300
        {299, 10, "PROD,10", 0, "0"},  // 299 s later, past midnight; the interval stays 300
        {1, 10, "PROD,10", 0, "1"},    // exactly the interval: due
        {0, 10, "OTHER,60", 0, "1"},   // another environment has its own entry
        {0, 12, "NONE", -19, ""},
    };
    for (const Step &s : steps) {
        clock.Advance(s.advance);
        tString out;
        EXPECT_EQ(engine.LockCommand(s.command, s.arg, out), s.status) << s.command << " " << s.arg;
        EXPECT_STREQ(out.c_str(), s.reply) << s.command << " " << s.arg;
    }
    tOracleCleanupList list(&clock);
    EXPECT_TRUE(list.Turn("A", 60));
    EXPECT_STREQ(list.GetStatus("a").c_str(), "UNCLEAN");
    EXPECT_EQ(list.Find("A")->GetInterval(), 60);
}

// The intervals run on the clock's monotonic seconds: the default of a day (86400) comes due after a day,
// across midnight, and again a day after the cleanup ended; a first login gets the turn, a second within
// the interval not; 0 never does.
TEST(OracleCleanupList, ADayLongIntervalComesDueAfterADay) {
    tManualLockClock clock(36000.0);
    tLockEngineHostDefault host(&clock);
    tRecordLockServer engine(&host);
    struct Step {
        double advance;
        int16_t command;
        const char *arg;
        const char *reply;
    };
    const Step steps[] = {
        {0, 10, "PROD,86400", "1"},       // the first login
        {0, 11, "PROD", ""},              //
        {10, 12, "PROD", ""},             // ended at 36010
        {60, 10, "PROD,86400", "0"},      // a second login within the day
        {86339, 10, "PROD,86400", "0"},   // one second short of a day since the end
        {1, 10, "PROD,86400", "1"},       // a day later: the same time of day
        {0, 10, "NEVER,0", "0"},          //
        {200000, 10, "NEVER,0", "0"},     // 0 never comes due
        {0, 10, "WEEK,604800", "1"},      //
        {0, 12, "WEEK", ""},              //
        {604799, 10, "WEEK,604800", "0"}, //
        {1, 10, "WEEK,604800", "1"},      // a week later
    };
    for (const Step &s : steps) {
        clock.Advance(s.advance);
        tString out;
        EXPECT_EQ(engine.LockCommand(s.command, s.arg, out), 0) << s.command << " " << s.arg;
        EXPECT_STREQ(out.c_str(), s.reply) << s.command << " " << s.arg << " at " << clock.MonotonicSeconds();
    }
    // Set moves the monotonic seconds forward by the way to the new time of day.
    const double before = clock.MonotonicSeconds();
    clock.Set(clock.SecondsOfDay() - 1);
    EXPECT_EQ(clock.MonotonicSeconds() - before, 86399);
}

// A full round on the global state's list: turn, begin, the job on its own connection (the stand-in ODBC
// driver), end. The cleanup ends also when the job cannot connect.
class OracleCleanupRound : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vora-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        SetProgramDir((dir_ / "vandrel").c_str());
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        ServerParts() = tServerParts();
    }
    void TearDown() override {
        tDBConnection::SetConfigCache(nullptr);
        globals_.reset();
        std::filesystem::remove_all(dir_);
    }
    void Start(const std::string &script) {
        std::ofstream(dir_ / "case.script") << script;
        std::ofstream(dir_ / "vandrel.ini")
            << "[ODBC/ORA1]\nConnectionMode=2\nConnectionString=DRIVER=" << VANDREL_STANDIN_ODBC_PATH
            << ";SCRIPT=" << (dir_ / "case.script").string() << ";LOG=" << (dir_ / "case.log").string()
            << ";UID=sa;PWD=x\n";
        globals_ = std::make_unique<tQORGlobals>((dir_ / "vandrel.ini").c_str(), nullptr);
        SetQORGlobals(globals_.get());
        tDBConnection::SetConfigCache(&globals_->Config());
    }
    bool WaitStatus(const char *status) {
        for (int i = 0; i < 200; ++i) {
            if (globals_->GetOracleCleanupList().GetStatus("ORA1") == status)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void Round(const std::string &script) {
        Start(script);
        std::unique_ptr<tDBConnection> session = CreateDBConnection("ODBC", "ORA1", "sa", "x", false, false);
        ASSERT_NE(session, nullptr);
        tRecordLockEngine &engine = *globals_->GetLockEngine();
        ASSERT_TRUE(StartOracleCleanupRound(*session, 3600, engine));
        EXPECT_TRUE(WaitStatus("CLEANED")) << globals_->GetOracleCleanupList().GetStatus("ORA1").c_str();
        EXPECT_FALSE(StartOracleCleanupRound(*session, 3600, engine))
            << "the next turn waits for the interval";
    }

    std::filesystem::path dir_;
    std::unique_ptr<tQORGlobals> globals_;
};

TEST_F(OracleCleanupRound, TheJobRunsOnItsOwnConnectionAndEndsTheCleanup) {
    Round("");
    // The job ends its connection after it has marked the cleanup ended.
    std::string log = ReadAll(dir_ / "case.log");
    for (int i = 0; i < 200 && log.find("DISCONNECT") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = ReadAll(dir_ / "case.log");
    }
    EXPECT_NE(log.find("CONNECT "), std::string::npos) << log;
    EXPECT_NE(log.find("DISCONNECT"), std::string::npos) << log;
    // The count is written after the end of the cleanup went out.
    std::string errors = ReadAll(dir_ / "vandrel.log");
    for (int i = 0; i < 200 && errors.find("Orphan temporary tables cleaned") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        errors = ReadAll(dir_ / "vandrel.log");
    }
    EXPECT_NE(errors.find("[INFO][ORACLE] 0 Orphan temporary tables cleaned."), std::string::npos) << errors;
}

// Two SLAVEs of one master ask the master's lock engine (its clock steered) for the turn of one environment
// at the same moment: one of them starts the job, at the first login and again once the interval has passed;
// within the interval, or while another server holds the environment's virtual lock, neither does.
TEST_F(OracleCleanupRound, TwoSlavesOfOneMasterStartOneJob) {
    Start("");
    tManualLockClock clock(80000.0);
    tLockEngineHostDefault host(&clock);
    tRecordLockServer master(&host);
    std::unique_ptr<tDBConnection> first = CreateDBConnection("ODBC", "ORA1", "sa", "x", false, false);
    std::unique_ptr<tDBConnection> second = CreateDBConnection("ODBC", "ORA1", "sa", "x", false, false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto atOnce = [&]() {
        std::atomic<int> ready{0}, started{0};
        auto slave = [&](tDBConnection *session) {
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            if (StartOracleCleanupRound(*session, 86400, master))
                ++started;
        };
        std::thread a(slave, first.get()), b(slave, second.get());
        a.join();
        b.join();
        return started.load();
    };
    // The jobs that have ended (each logs its count after the end of its cleanup went out).
    auto ended = [&](size_t jobs) {
        size_t count = 0;
        for (int i = 0; i < 200; ++i) {
            const std::string errors = ReadAll(dir_ / "vandrel.log");
            count = 0;
            for (size_t at = errors.find("Orphan temporary tables cleaned"); at != std::string::npos;
                 at = errors.find("Orphan temporary tables cleaned", at + 1))
                ++count;
            if (count >= jobs)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return count;
    };
    EXPECT_EQ(atOnce(), 1);
    EXPECT_EQ(ended(1), 1u);
    clock.Advance(3600);
    EXPECT_EQ(atOnce(), 0) << "within the interval";
    clock.Advance(86400); // past midnight, a day after the cleanup ended: due
    tString lockName, holder("ORA1");
    master.GetOracleCleanLockName(lockName, "ORA1");
    ASSERT_TRUE(master.VLock(4242, lockName.c_str(), 0, "", holder));
    EXPECT_EQ(atOnce(), 0) << "while another server takes its turn";
    ASSERT_TRUE(master.VUnLock(4242, lockName.c_str(), 0, ""));
    EXPECT_EQ(atOnce(), 1);
    EXPECT_EQ(ended(2), 2u);
    EXPECT_EQ(atOnce(), 0);
}

// A lock engine whose command 10 or 11 is refused, or throws.
class tFailingCommandEngine : public tRecordLockServer {
public:
    int16_t failing = 0;
    bool throws = false;
    int16_t LockCommand(int16_t command, const char *arg, tString &out) override {
        if (command == failing) {
            if (throws)
                throw std::runtime_error("lost");
            return -44;
        }
        return tRecordLockServer::LockCommand(command, arg, out);
    }
};

// The environment's virtual lock is let go however commands 10 and 11 end, and no job starts unless both
// went through.
TEST_F(OracleCleanupRound, TheVirtualLockIsReleasedWhenTheTurnOrItsMarkFails) {
    Start("");
    std::unique_ptr<tDBConnection> session = CreateDBConnection("ODBC", "ORA1", "sa", "x", false, false);
    ASSERT_NE(session, nullptr);
    const struct {
        int16_t failing;
        bool throws;
    } cases[] = {{10, false}, {11, false}, {10, true}, {11, true}};
    for (const auto &c : cases) {
        tFailingCommandEngine engine;
        engine.failing = c.failing;
        engine.throws = c.throws;
        if (c.throws)
            EXPECT_THROW(StartOracleCleanupRound(*session, 86400, engine), std::runtime_error) << c.failing;
        else
            EXPECT_FALSE(StartOracleCleanupRound(*session, 86400, engine)) << c.failing;
        tString lockName, info;
        engine.GetOracleCleanLockName(lockName, "ORA1");
        EXPECT_FALSE(engine.ISVLock(lockName.c_str(), 0, "", info)) << c.failing << " " << c.throws;
        // Another server may take it now.
        tString holder("OTHER");
        EXPECT_TRUE(engine.VLock(4242, lockName.c_str(), 0, "", holder)) << c.failing << " " << c.throws;
    }
}

TEST_F(OracleCleanupRound, AConnectFailureStillEndsTheCleanup) {
    Round("on connect\n  diag 28000 1017 invalid username/password\n");
    // The job writes its error from its own thread: wait for it, 10 s at most.
    const char *const line = "[ERROR][ORACLE] Failed to execute orphan temporary tables cleanup.";
    std::string errors = ReadAll(dir_ / "vandrel.log");
    for (int i = 0; i < 200 && errors.find(line) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        errors = ReadAll(dir_ / "vandrel.log");
    }
    EXPECT_NE(errors.find(line), std::string::npos) << errors;
}

// A connection whose orphan clean-up throws what is no assertion (it needs no database to connect to).
class tThrowingConnection : public test::tTestODBCConnection {
public:
    using tTestODBCConnection::tTestODBCConnection;
    bool Connect() override { return true; }
    int32_t CleanOrphanTables() override { throw std::runtime_error("out of memory"); }
};

// A connection whose connect throws what is no assertion.
class tConnectThrowingConnection : public test::tTestODBCConnection {
public:
    using tTestODBCConnection::tTestODBCConnection;
    bool Connect() override { throw std::runtime_error("out of memory"); }
};

// Whatever ended the job's work (a failed connect, a connect or work that throws what is no assertion), the
// end of the cleanup goes out, and an end the lock engine refuses is logged behind the job's own line.
TEST_F(OracleCleanupRound, TheEndGoesOutAndARefusedEndIsLoggedWhateverEndedTheWork) {
    RegisterDriver("THROWING", {[](const char *dbms, const char *alias, const char *user,
                                   const char *password) -> std::unique_ptr<tDBConnection> {
                       return std::make_unique<tThrowingConnection>(dbms, alias, user, password);
                   }});
    RegisterDriver("CONNECTTHROWS", {[](const char *dbms, const char *alias, const char *user,
                                        const char *password) -> std::unique_ptr<tDBConnection> {
                       return std::make_unique<tConnectThrowingConnection>(dbms, alias, user, password);
                   }});
    const struct {
        const char *dbms;
        const char *logged;
        const char *console;
    } cases[] = {
        {"ODBC",
         "[ERROR][ORACLE] Failed to execute orphan temporary tables cleanup.\n"
         "[ERROR][ORACLE] Error stopping orphan temporary tables cleanup.",
         ""},
        {"THROWING", "[ERROR][ORACLE] Error stopping orphan temporary tables cleanup.",
         "*** [tOracleCleanUp] UNEXPECTED EXCEPTION FOUND ***"},
        {"CONNECTTHROWS",
         "[ERROR][ORACLE] Failed to execute orphan temporary tables cleanup.\n"
         "[ERROR][ORACLE] Error stopping orphan temporary tables cleanup.",
         "*** [tOracleCleanUp] UNEXPECTED EXCEPTION FOUND ***"},
    };
    // One script for both: the job of the stand-in ODBC driver cannot log on, the throwing one needs none.
    Start("on connect\n  diag 28000 1017 invalid username/password\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dbms);
        const size_t before = ReadAll(dir_ / "vandrel.log").size();
        std::unique_ptr<tDBConnection> session = CreateDBConnection(c.dbms, "ORA1", "sa", "x", false, false);
        ASSERT_NE(session, nullptr);
        tFailingCommandEngine engine;
        engine.failing = 12;
        ::testing::internal::CaptureStdout();
        const bool started = StartOracleCleanupRound(*session, 3600, engine);
        std::string errors;
        for (int i = 0; started && i < 400 && errors.find("Error stopping") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            errors = ReadAll(dir_ / "vandrel.log");
            errors = errors.size() > before ? errors.substr(before) : std::string();
        }
        FlushConsoleLog();
        const std::string console = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(started);
        EXPECT_NE(errors.find(c.logged), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Orphan temporary tables cleaned"), std::string::npos) << errors;
        EXPECT_NE(console.find(c.console), std::string::npos) << console;
    }
    UnregisterDriver("THROWING");
    UnregisterDriver("CONNECTTHROWS");
}

// A connection whose orphan clean-up asserts (it needs no database to connect to).
class tAssertingConnection : public test::tTestODBCConnection {
public:
    using tTestODBCConnection::tTestODBCConnection;
    bool Connect() override { return true; }
    int32_t CleanOrphanTables() override { DoAssert("oraclecleanup", 7, "orphan list broken"); }
};

// An assertion inside the job's work is caught and logged with the job's own line, and the end of the
// cleanup (command 12) still goes out, so the environment does not stay CLEANING.
TEST_F(OracleCleanupRound, AnAssertionInTheJobIsLoggedAndTheCleanupStillEnds) {
    RegisterDriver("ASSERTING", {[](const char *dbms, const char *alias, const char *user,
                                    const char *password) -> std::unique_ptr<tDBConnection> {
                       return std::make_unique<tAssertingConnection>(dbms, alias, user, password);
                   }});
    Start("");
    tAssertingConnection session("ASSERTING", "ORA1", "sa", "x");
    tRecordLockEngine &engine = *globals_->GetLockEngine();
    ::testing::internal::CaptureStdout();
    const bool started = StartOracleCleanupRound(session, 3600, engine);
    const bool cleaned = started && WaitStatus("CLEANED");
    FlushConsoleLog();
    const std::string console = ::testing::internal::GetCapturedStdout();
    UnregisterDriver("ASSERTING");
    ASSERT_TRUE(started);
    EXPECT_TRUE(cleaned) << globals_->GetOracleCleanupList().GetStatus("ORA1").c_str();
    EXPECT_NE(
        console.find("[tOracleCleanUp][tAssertException] orphan list broken in file oraclecleanup at line 7"),
        std::string::npos)
        << console;
    EXPECT_EQ(ReadAll(dir_ / "vandrel.log").find("Orphan temporary tables cleaned"), std::string::npos);
}

} // namespace
} // namespace vandrel
