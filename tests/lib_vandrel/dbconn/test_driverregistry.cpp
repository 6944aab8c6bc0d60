// The driver registry: a DBMS kind without a driver is refused at login, and a driver registered under it is
// reached from a login of the server's data listener with nothing else changed. The listener runs in this
// process, because the driver registered here is not one the server binary has.
#include "lib_vandrel/dbconn/driverregistry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/sockdbserver.h"
#include "lib_vandrel/listeners/listenerparts.h"
#include "lib_vandrel/lockconn/lockconnparts.h"
#include "lib_vandrel/monitor/monitorparts.h"
#include "lib_vandrel/odbc/genericodbc.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel {
namespace {

using test::tRawClient;

TEST(DriverRegistry, RegisteredMakersAreFoundByExactName) {
    tDriverEntry entry;
    EXPECT_TRUE(FindDriver("POSTGRES", entry));
    EXPECT_TRUE(FindDriver("MYSQL", entry));
    EXPECT_TRUE(FindDriver("ODBC", entry));
    EXPECT_FALSE(FindDriver("postgres", entry));
    // DB2 stands for a kind without a driver: the build's own is taken out here.
    UnregisterDriver("DB2");
    EXPECT_FALSE(FindDriver("DB2", entry));
    EXPECT_EQ(CreateDBConnection("DB2", "X", "u", "p", false, false), nullptr);

    RegisterDriver("DB2", {});
    EXPECT_FALSE(FindDriver("DB2", entry)) << "an entry without a maker is no driver";
    EXPECT_EQ(CreateDBConnection("DB2", "X", "u", "p", false, false), nullptr);
    UnregisterDriver("DB2");
}

std::atomic<int> sharedRuns{0}, ownRuns{0};
void SharedHook() {
    ++sharedRuns;
}
void OwnHook() {
    ++ownRuns;
}

// The listener's housekeeping reaches every driver's own report through the registry: a hook that two names
// share runs once, and a driver without one is passed over.
TEST(DriverRegistry, HousekeepingRunsEachDriversHookOnce) {
    tDriverEntry shared;
    shared.housekeeping = &SharedHook;
    tDriverEntry own;
    own.housekeeping = &OwnHook;
    RegisterDriver("VT_ONE", shared);
    RegisterDriver("VT_TWO", shared);
    RegisterDriver("VT_OWN", own);
    RegisterDriver("VT_NONE", {});
    RunDriverHousekeeping();
    EXPECT_EQ(sharedRuns.load(), 1);
    EXPECT_EQ(ownRuns.load(), 1);
    for (const char *name : {"VT_ONE", "VT_TWO", "VT_OWN", "VT_NONE"})
        UnregisterDriver(name);
    RunDriverHousekeeping();
    EXPECT_EQ(sharedRuns.load() + ownRuns.load(), 2);
    tDriverEntry oracle;
    ASSERT_TRUE(FindDriver("ORACLE", oracle));
    EXPECT_NE(oracle.housekeeping, nullptr) << "the Oracle client library's memory report";
}

// A global state and the data listener of this process on a free loopback port, with an environment
// DB2/STANDIN on the stand-in ODBC driver.
class DriverLogin : public ::testing::Test {
protected:
    void SetUp() override {
        UnregisterDriver("DB2");
        char pattern[] = "/tmp/vandrel-drivers-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
        std::ofstream(dir_ + "/standin.script") << "on connect\n  result success\n";
        std::ofstream(dir_ + "/vandrel.ini")
            << "[General]\n[DB2/STANDIN]\nConnectionMode=2\nConnectionString=DRIVER="
            << VANDREL_STANDIN_ODBC_PATH << ";SCRIPT=" << dir_ << "/standin.script\nuser=someone\n";
        registry_ = std::make_unique<tThreadList>();
        registry_->SetShutdownTiming(100, 100, 100);
        globals_ = std::make_unique<tQORGlobals>((dir_ + "/vandrel.ini").c_str(), registry_.get());
        SetQORGlobals(globals_.get());
        tDBConnection::SetConfigCache(&globals_->Config());
        ServerParts() = tServerParts();
        InstallListenerParts(ServerParts());
        InstallDataSessionParts(ServerParts());
        InstallMonitorSessionParts(ServerParts());
        ServerParts().sessionMakers.lock = &MakeLockSession;
        port_ = test::FreeLoopbackPort();
        ASSERT_NE(ServerParts().startDataListener(*globals_, port_, false), nullptr);
    }
    void TearDown() override {
        UnregisterDriver("DB2");
        registry_->Shutdown();
        SetQORGlobals(nullptr);
        globals_->ReleaseAll();
        globals_.reset();
        registry_.reset();
        ServerParts() = tServerParts();
        std::filesystem::remove_all(dir_);
    }

    int16_t Login(std::string &text) {
        tRawClient client;
        if (!client.Connect(static_cast<uint16_t>(port_)))
            return -32768;
        int16_t status = client.Login("DB2/STANDIN", &text);
        if (status == 0)
            client.Disconnect();
        return status;
    }

    std::string dir_;
    std::unique_ptr<tThreadList> registry_;
    std::unique_ptr<tQORGlobals> globals_;
    int port_ = 0;
};

TEST_F(DriverLogin, AKindIsReachableOnceItsDriverIsRegistered) {
    std::string text;
    const int16_t refused = Login(text);
    EXPECT_NE(refused, 0) << "no DB2 driver is registered yet: " << text;

    std::atomic<int> made{0};
    RegisterDriver("DB2",
                   {[&made](const char *dbms, const char *alias, const char *user, const char *password) {
                       ++made;
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tGenericODBCConnection>(dbms, alias, user, password));
                   }});
    text.clear();
    EXPECT_EQ(Login(text), 0) << text;
    EXPECT_GE(made.load(), 1);
}

} // namespace
} // namespace vandrel
