#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib_base/sockserver.h"
#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

using namespace vandrel;

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A folder with a vandrel.ini; the program directory and the error log point into it.
class GlobalsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vandrel-globals-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
        ServerParts() = tServerParts();
    }
    void TearDown() override {
        globals_.reset();
        ServerParts() = tServerParts();
        std::filesystem::remove_all(dir_);
    }
    tQORGlobals &Make(const std::string &ini) {
        std::ofstream(dir_ + "/vandrel.ini") << ini;
        globals_ = std::make_unique<tQORGlobals>((dir_ + "/vandrel.ini").c_str(), nullptr);
        SetQORGlobals(globals_.get());
        return *globals_;
    }
    std::string ErrorLog() { return ReadAll(dir_ + "/vandrel.log"); }

    std::string dir_;
    std::unique_ptr<tQORGlobals> globals_;
};

TEST_F(GlobalsTest, ModeFromSettings) {
    struct {
        const char *setting;
        int32_t mode;
        const char *name;
        const char *text;
        bool invalid;
    } cases[] = {
        {"", SERVER_STANDALONE, "STANDALONE", "STANDALONE", false},
        {"Mode= slave \n", SERVER_SLAVE, "SLAVE", "SLAVE", false},
        {"Mode=master\n", SERVER_MASTER, "START", "MASTER", false},
        {"Mode=Primary\n", SERVER_STANDALONE, "STANDALONE", "PRIMARY", true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.setting);
        std::filesystem::remove(dir_ + "/vandrel.log");
        tQORGlobals &g = Make(std::string("[General]\n") + c.setting);
        EXPECT_EQ(g.GetServerMode(), c.mode);
        EXPECT_EQ(GetServerMode(), c.mode);
        EXPECT_STREQ(g.GetModeName(), c.name);
        EXPECT_STREQ(g.Settings().ModeText.c_str(), c.text);
        EXPECT_EQ(ErrorLog().find("[tQORGlobals] Invalid Mode [PRIMARY]. Using default STANDALONE MODE.") !=
                      std::string::npos,
                  c.invalid);
    }
}

TEST_F(GlobalsTest, SlaveWithoutMasterPortHasNoManager) {
    bool created = false;
    ServerParts().createMasterManager = [&](int32_t) {
        created = true;
        return std::unique_ptr<tMasterManager>();
    };
    tQORGlobals &g = Make("[General]\nMode=SLAVE\nMasterServer=db1\nMasterPort=0\n");
    EXPECT_FALSE(created);
    EXPECT_EQ(g.GetMasterManager(), nullptr);
    EXPECT_NE(ErrorLog().find("[VANDREL] Invalid Master Configuration (db1/0)"), std::string::npos);
    tString host;
    int32_t port = -1;
    EXPECT_FALSE(g.GetMasterAddress(host, port));
    EXPECT_STREQ(host.c_str(), "db1");
}

TEST_F(GlobalsTest, ConnectionNamesAndCounts) {
    tQORGlobals &g = Make("[General]\n");
    tString message;
    EXPECT_EQ(g.CheckConnectionName("ERP", "PROD", message), 0);
    g.AddConnectionName("ERP", "PROD", "check-up of ERP");
    EXPECT_EQ(g.CheckConnectionName("erp", "prod", message), 1);
    EXPECT_EQ(g.CheckConnectionName("Erp", "TEST", message), 2);
    EXPECT_STREQ(
        message.c_str(),
        "[ERROR] Unable to connect to TEST/Erp (This connection name already used to PROD database).");
    tString checkups;
    g.GetConnectionCheckups(checkups);
    EXPECT_STREQ(checkups.c_str(), "check-up of ERP\n");

    g.IncConnectionCount();
    g.IncConnectionCount();
    g.DecConnectionCount();
    g.IncConnectionCount();
    EXPECT_EQ(g.GetConnectionCount(), 2);
    EXPECT_EQ(g.GetConnectionPeak(), 2);
}

TEST_F(GlobalsTest, ConnectionIdsAreUniqueUntilFreedAndRunOut) {
    tQORGlobals &g = Make("[General]\n");
    std::vector<bool> seen(32768);
    for (int i = 0; i < 32768; ++i) {
        int32_t id = g.NewConnectionId();
        ASSERT_GE(id, 0);
        ASSERT_LT(id, 32768);
        ASSERT_FALSE(seen[static_cast<size_t>(id)]) << id;
        seen[static_cast<size_t>(id)] = true;
    }
    EXPECT_EQ(g.NewConnectionId(), -1);
    EXPECT_TRUE(g.FreeConnectionId(1234));
    EXPECT_FALSE(g.FreeConnectionId(1234));
    EXPECT_EQ(g.NewConnectionId(), 1234);
}

TEST_F(GlobalsTest, SummaryLogOnlyWhenEnabled) {
    Make("[General]\n").WriteSummaryLog("ERP,EXEC,,0,25,3\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/dbsummary.log"));
    globals_.reset();
    Make("[General]\nLogSummary=1\n").WriteSummaryLog("ERP,EXEC,,0,25,3\n");
    std::string line = ReadAll(dir_ + "/dbsummary.log");
    // date,time,thread,record
    EXPECT_NE(line.find("," + std::to_string(gettid()) + ",ERP,EXEC,,0,25,3\n"), std::string::npos) << line;
    EXPECT_EQ(line[8], ',');
}

// A listener that is never started: the start routine only keeps its pointer.
class tIdleListener : public tSockServer {
public:
    tIdleListener() : tSockServer(nullptr) {}
    void checkInstances() override {}
    int32_t GetThreadType() override { return 7; }
    const char *GetClassName() override { return "tIdleListener"; }
    bool GetStatusFlag() override { return false; }
    void StatusNotifyA() override {}
    void StatusNotifyB() override {}
    void StatusNotifyC() override {}
    tString GetStatusText() override { return tString(); }
    tString GetStatusText2() override { return tString(); }
};

struct tRecordingParts {
    std::vector<std::string> steps;
    tIdleListener data, monitor;
    int32_t dataPort = 0;
    bool dataTls = false;

    void Install() {
        tServerParts &p = ServerParts();
        p.startPulse = [this](tQORGlobals &) {
            steps.push_back("pulse");
            return nullptr;
        };
        p.startMonitorJob = [this](tQORGlobals &) {
            steps.push_back("monitorjob");
            return nullptr;
        };
        p.startPoolJob = [this](tQORGlobals &) {
            steps.push_back("pooljob");
            return true;
        };
        p.startDataListener = [this](tQORGlobals &, int32_t port, bool tls) -> tSockServer * {
            steps.push_back("data");
            dataPort = port;
            dataTls = tls;
            return &data;
        };
        p.startMonitorListener = [this](tQORGlobals &, int32_t) -> tSockServer * {
            steps.push_back("monitor");
            return &monitor;
        };
    }
};

TEST_F(GlobalsTest, StartRunsThePartsInOrder) {
    struct {
        const char *ini;
        std::vector<std::string> steps;
    } cases[] = {
        {"[General]\nPort=7000\nMonitorPort=7001\nDBPulse=2\n",
         {"pulse", "monitorjob", "pooljob", "data", "monitor"}},
        {"[General]\nPort=7000\n", {"monitorjob", "pooljob", "data"}},
        {"[General]\nPort=0\nMonitorPort=7001\n", {"monitorjob", "pooljob", "monitor"}},
        {"[General]\nPort=0\nMode=MASTER\n", {"monitorjob"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.ini);
        tRecordingParts parts;
        parts.Install();
        tQORGlobals &g = Make(c.ini);
        ASSERT_TRUE(g.Start(7890, 0));
        EXPECT_EQ(parts.steps, c.steps);
        globals_.reset();
    }
}

TEST_F(GlobalsTest, StartFailsWhenTheListenerCannotListen) {
    tRecordingParts parts;
    parts.Install();
    bool monitorAsked = false;
    ServerParts().startDataListener = [](tQORGlobals &, int32_t, bool) -> tSockServer * { return nullptr; };
    ServerParts().startMonitorListener = [&](tQORGlobals &, int32_t) -> tSockServer * {
        monitorAsked = true;
        return nullptr;
    };
    EXPECT_FALSE(Make("[General]\nPort=7000\nMonitorPort=7001\n").Start(7890, 0));
    EXPECT_FALSE(monitorAsked);
}

TEST_F(GlobalsTest, NoSocketsWithPortZero) {
    tQORGlobals &g = Make("[General]\nPort=0\n");
    EXPECT_TRUE(g.Start(7890, 0));
    EXPECT_EQ(g.Settings().Port, 0);
    EXPECT_EQ(g.GetDataListener(), nullptr);
    EXPECT_NE(g.GetBanner().Find("Vandrel 4.2 Server Started - Build 20220303-"), -1);
}

TEST_F(GlobalsTest, MasterWithoutMirrorGetsANewContextId) {
    InitMasterModeTypeNames();
    tQORGlobals &g = Make("[General]\nPort=0\nMode=MASTER\n");
    EXPECT_STREQ(g.GetModeName(), "START");
    ASSERT_TRUE(g.Start(7890, 0));
    EXPECT_STREQ(g.GetModeName(), "MASTER");
    std::string id = g.GetLockServer()->GetContextId();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
}

} // namespace
