/*
 * Runs the check-up made at login against a scripted connection and compares the SQL it sends, the
 * report it writes and the error log. The fixture gives each test its own environment name and log
 * file, and an ini file where settings matter. A test then connects, preloads existing objects or
 * failing rules, and calls InitialCheckUp. Since the connection remembers what was created, the
 * cases cover first and repeated logins, restricted environments, failures, a race with another
 * server and index tracing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_common/configcache.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbconn/metadata.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::tEngineSession;
using test::tSQLRecorderConnection;
using test::Unique;

// Keeps the order of execution, which the tests compare. The "CREATE QOR_PARAM" marker of the
// recorder passes the filter as well, so that step can be seen in its place.
std::vector<std::string> DDL(const tSQLRecorderConnection &c) {
    std::vector<std::string> out;
    for (const auto &line : c.log)
        if (line.rfind("CREATE", 0) == 0)
            out.push_back(line);
    return out;
}

class GenericCheckUp : public ::testing::Test {
protected:
    void SetUp() override {
        errorLog = test::UseTempErrorLog();
        env = Unique("CHK");
    }
    void TearDown() override {
        // The configuration is registered in a static of the connection class, so it is unhooked
        // before the object is destroyed; otherwise the next test would find a dangling pointer.
        tDBConnection::SetConfigCache(nullptr);
        config.reset();
        std::error_code ec;
        for (const auto &made : dirs)
            std::filesystem::remove_all(made, ec);
    }
    // May be called several times in a test: each call writes a new directory and replaces the
    // configuration. The tests call it ahead of Connect, so that the connection is set up under
    // the new settings.
    void UseIni(const std::string &text) {
        dir = std::filesystem::temp_directory_path() /
              Unique("vandrel-checkup-" + std::to_string(::getpid()) + "-");
        std::filesystem::create_directories(dir);
        dirs.push_back(dir);
        std::string path = (dir / "vandrel.ini").string();
        // The unnamed stream is closed at the end of this statement, so the text is complete on
        // disk before the configuration opens it.
        std::ofstream(path) << text;
        // Assigning the new object deletes the old one, so the static must let go of it first.
        tDBConnection::SetConfigCache(nullptr);
        config = std::make_unique<tConfigCache>(path.c_str());
        tDBConnection::SetConfigCache(config.get());
    }
    std::unique_ptr<tSQLRecorderConnection> Connect(const char *dbms = "POSTGRES") {
        auto connection = std::make_unique<tSQLRecorderConnection>(dbms, env.c_str());
        connection->SetUp();
        // The connection is given the address of the fixture's session, so it must not outlive the
        // test.
        connection->SetDBServer(&session);
        return connection;
    }
    std::string errorLog;
    std::string env;
    std::filesystem::path dir;
    std::vector<std::filesystem::path> dirs;
    std::unique_ptr<tConfigCache> config;
    // Declared before the session, which takes its address, and so destroyed after it.
    tRecordLockServer engine;
    tEngineSession session{&engine};
};

TEST_F(GenericCheckUp, FirstLoginCreatesTheMetadataTablesAndTheSecondNothing) {
    auto connection = Connect();
    tString report;
    ASSERT_TRUE(connection->InitialCheckUp(report));
    EXPECT_EQ(
        DDL(*connection),
        (std::vector<std::string>{
            "CREATE TABLE QOR_FIELD (FIELD_TABLE C(64,64), FIELD_NAME C(32,32), FIELD_TYPE C(2,2), "
            "FIELD_PREC C(4,4), FIELD_DEC C(4,4))",
            kQorFieldIndex,
            "CREATE QOR_PARAM",
            "CREATE TABLE QOR_IDXSTATS (IDX_ENV C(32,32), IDX_TABLE C(32,32), IDX_NAME C(32,32), "
            "IDX_KEY C(255,255), IDX_USE N(8,0), R_E_C_N_O_ R(15,0))",
            kQorIdxStatsIndex,
            "CREATE TABLE QOR_VIRTUALIDX (IDX_ENV C(32,32), IDX_TABLE C(32,32), IDX_NAME C(32,32), "
            "IDX_KEY C(255,255))",
            kQorVirtualIdxIndex,
            "CREATE TABLE QOR_SP (SP_NOME C(20,20), SP_VERSAO C(20,20), SP_DATA C(8,8), SP_HORA C(8,8), "
            "SP_ASSINAT C(3,3))",
            "CREATE TABLE QOR_VIEW (VIEW_NAME C(32,32), TABLE_NAME C(32,32), FLD_NAME C(32,32), "
            "FLD_ORDER N(4,0))",
            kQorViewIndexUnq,
            kQorViewIndex01,
            kQorViewIndex02,
        }));
    // The statistics are cleared for this environment only.
    std::string clear = "DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = '" + env + "'";
    // The clearing comes last, after all tables are in place.
    EXPECT_EQ(connection->log.back(), clear);
    EXPECT_EQ(connection->cleanCalls, 1);
    std::string text = report.c_str();
    EXPECT_EQ(text.rfind("------------- Generic Connection Check-Up -----------------\n", 0), 0u);
    EXPECT_NE(text.find("Operation Time Limit ......: 12.500 s.\n"), std::string::npos);
    // Missing grants are only a warning: the check-up above has still succeeded.
    EXPECT_NE(text.find("Has Minimal Grants ........: NO - WARNING: User [user] does not have"),
              std::string::npos);
    // 61 characters are the closing line of 59 dashes and two line feeds.
    EXPECT_EQ(text.substr(text.size() - 61),
              "-----------------------------------------------------------\n\n");

    // Only the log is emptied. The set of existing objects stays, and that is what makes the
    // second check-up find everything in place.
    connection->log.clear();
    tString again;
    ASSERT_TRUE(connection->InitialCheckUp(again));
    EXPECT_TRUE(DDL(*connection).empty());
    EXPECT_EQ(connection->log.back(), clear);
}

TEST_F(GenericCheckUp, ReadOnlyAndNonIsamEnvironmentsRunNoDDL) {
    // The last two values are unusable on purpose: "abc" is reported as DISABLED, and level 7
    // gives an empty isolation text.
    UseIni("[POSTGRES]\nReadOnly=1\nLockTimeout=30\nReleaseInactiveConn=abc\nIsolationLevel=7\n");
    auto readOnly = Connect();
    tString report;
    ASSERT_TRUE(readOnly->InitialCheckUp(report));
    // Not even the statistics of the environment are cleared on a read-only connection.
    EXPECT_TRUE(readOnly->log.empty());
    std::string text = report.c_str();
    for (const char *line :
         {"Has Minimal Grants ........: NOT CHECKED\n", "Connection Access Mode ....: READONLY\n",
          "DB LockTimeOut ............: 30 s.\n", "Inactive DBConn Release ...: DISABLED\n",
          "Set Isolation Level .......: \n", "*** PARTIAL CHECKUP COMPLETED ON READ ONLY CONNECTION ***\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    UseIni("[POSTGRES]\nIsamConnection=0\n");
    auto noIsam = Connect();
    report.Clear();
    ASSERT_TRUE(noIsam->InitialCheckUp(report));
    EXPECT_TRUE(noIsam->log.empty());
    text = report.c_str();
    // The message with its line feed is 44 characters long, so this compares the very end of the
    // report.
    EXPECT_EQ(text.substr(text.size() - 44), "Initial CheckUp - ISAM Operations DISABLED.\n");

    auto generic = Connect("ODBC");
    // Here the driver itself lacks ISAM support, which is reported in other words than the ini
    // setting above, but also counts as success.
    generic->supportsISAM = false;
    report.Clear();
    ASSERT_TRUE(generic->InitialCheckUp(report));
    EXPECT_TRUE(generic->log.empty());
    EXPECT_NE(std::string(report.c_str()).find("[INFO] Initial CheckUp - ISAM OPERATIONS NOT SUPPORTED.\n"),
              std::string::npos);
}

TEST_F(GenericCheckUp, AFailedTableFailsTheCheckUpButQorViewIsStillSeenTo) {
    auto connection = Connect();
    // QOR_PARAM is present already, so no marker for its creation appears in the list below.
    connection->existing = {"QOR_PARAM"};
    connection->qorParamCheck = false;
    connection->On("CREATE TABLE QOR_FIELD").fail = true;
    tString report;
    EXPECT_FALSE(connection->InitialCheckUp(report));
    // After the refused QOR_FIELD the statistics, virtual index and SP tables are not tried, while
    // QOR_VIEW and its three indexes still are.
    EXPECT_EQ(DDL(*connection), (std::vector<std::string>{
                                    "CREATE TABLE QOR_FIELD (FIELD_TABLE C(64,64), FIELD_NAME C(32,32), "
                                    "FIELD_TYPE C(2,2), FIELD_PREC C(4,4), FIELD_DEC C(4,4))",
                                    "CREATE TABLE QOR_VIEW (VIEW_NAME C(32,32), TABLE_NAME C(32,32), "
                                    "FLD_NAME C(32,32), FLD_ORDER N(4,0))",
                                    kQorViewIndexUnq,
                                    kQorViewIndex01,
                                    kQorViewIndex02,
                                }));
    EXPECT_TRUE(connection->Matching("QOR_IDXSTATS").empty()) << "no clean-up after a failure";
    std::string log = test::ReadText(errorLog);
    // The report gathered so far is copied into the error log below the failure line.
    EXPECT_NE(log.find("[ERROR] Initial CheckUp FAILED - Environment [" + env +
                       "]\nEnvironment Information : \n"
                       "------------- Generic Connection Check-Up"),
              std::string::npos);

    // The QOR_PARAM check only logs.
    auto second = Connect();
    second->existing = {"QOR_FIELD", "QOR_PARAM", "QOR_IDXSTATS", "QOR_VIRTUALIDX", "QOR_SP", "QOR_VIEW"};
    second->qorParamCheck = false;
    report.Clear();
    EXPECT_TRUE(second->InitialCheckUp(report));
    // The clean-up still runs, so the failed field check did not stop the check-up.
    EXPECT_EQ(second->cleanCalls, 1);
    EXPECT_NE(test::ReadText(errorLog).find("Table QOR_PARAM field PARAM_SESSION check failed."),
              std::string::npos);

    // Of the indexes of QOR_VIEW only QOR_VIEW02 decides; a failure of the other two is logged.
    auto third = Connect();
    // QOR_VIEW is left out, so that the table and its indexes are created and the rules below get
    // their chance.
    third->existing = {"QOR_FIELD", "QOR_PARAM", "QOR_IDXSTATS", "QOR_VIRTUALIDX", "QOR_SP"};
    third->On("QOR_VIEW_UNQ").fail = true;
    third->On("QOR_VIEW01").fail = true;
    report.Clear();
    EXPECT_TRUE(third->InitialCheckUp(report));
    EXPECT_NE(
        test::ReadText(errorLog).find(std::string("Initial CheckUp - index not created: ") + kQorViewIndex01),
        std::string::npos);
    auto fourth = Connect();
    fourth->existing = {"QOR_FIELD", "QOR_PARAM", "QOR_IDXSTATS", "QOR_VIRTUALIDX", "QOR_SP"};
    fourth->On("QOR_VIEW02").fail = true;
    report.Clear();
    EXPECT_FALSE(fourth->InitialCheckUp(report));
}

// Another server's first login makes a table between this one's look and its CREATE.
TEST_F(GenericCheckUp, ATableAnotherServerMadeAfterTheLookCountsAsPresent) {
    // Plays the other server: the table is missing at the first look and present as soon as its
    // CREATE has been logged. The recorder logs a text before refusing it, so a look after the
    // refusal finds the table.
    struct tRacing : tSQLRecorderConnection {
        using tSQLRecorderConnection::tSQLRecorderConnection;
        std::string racer;
        bool CanOpen(const char *name) override {
            return tSQLRecorderConnection::CanOpen(name) ||
                   (name == racer && !Matching("CREATE TABLE " + racer).empty());
        }
    };
    for (const char *table : {"QOR_FIELD", "QOR_IDXSTATS", "QOR_SP", "QOR_VIEW"}) {
        tRacing connection("POSTGRES", env.c_str());
        connection.SetUp();
        connection.SetDBServer(&session);
        connection.racer = table;
        // Stands for the refusal a DBMS gives when the table has meanwhile been made elsewhere.
        connection.On(std::string("CREATE TABLE ") + table).fail = true;
        tString report;
        EXPECT_TRUE(connection.InitialCheckUp(report)) << table;
        EXPECT_EQ(connection.GetLastErrorCode(), 0) << table;
        // The maker of the table makes its indexes.
        EXPECT_TRUE(connection.Matching(std::string("ON ") + table + "(").empty()) << table;
    }
}

TEST_F(GenericCheckUp, TraceIndexPreparesThisEnvironmentsStatistics) {
    UseIni("[POSTGRES]\nTraceIndex=1\n");
    auto connection = Connect();
    connection->existing = {"QOR_FIELD", "QOR_PARAM", "QOR_IDXSTATS", "QOR_VIRTUALIDX", "QOR_SP", "QOR_VIEW"};
    // Describing the table needs this callback; the entry in `existing` only says that it is
    // there.
    connection->tables["QOR_IDXSTATS"] = [](tTableDefinition &d) {
        d.AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
    };
    connection->recCounts["QOR_IDXSTATS"] = 40;
    tString report;
    ASSERT_TRUE(connection->InitialCheckUp(report));
    EXPECT_NE(std::string(report.c_str()).find("LOW Performance Alert : TRACEINDEX is active.\n"),
              std::string::npos);
    // With tracing on, the collected statistics are kept instead of being cleared at login.
    EXPECT_TRUE(connection->Matching("DELETE").empty());
    // One counter for the statistics rows of every environment.
    const char *key = "|QOR_IDXSTATS";
    // The lock engine's counter starts from the 40 rows reported by the table. It is looked up by
    // hash and key together, with nothing in front of the bar where an environment name would
    // stand.
    EXPECT_EQ(engine.RecCount(TableKeyHash(key), key), 40);

    // Without a statistics table to describe the check-up fails.
    env = Unique("CHK");
    auto other = Connect();
    // Only the object names are taken over, not the describing callback, so the table exists but
    // DescribeTable answers false.
    other->existing = connection->existing;
    report.Clear();
    EXPECT_FALSE(other->InitialCheckUp(report));
    EXPECT_NE(test::ReadText(errorLog).find("[ERROR] (TRACEINDEX) Create Index Trace Definition Failed."),
              std::string::npos);
}

} // namespace
} // namespace vandrel
