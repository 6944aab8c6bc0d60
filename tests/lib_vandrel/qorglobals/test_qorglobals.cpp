/*
 * Exercises the server's global state object from its ini settings to its start sequence. The
 * fixture writes an ini file into a temporary folder, builds the object from it and registers it
 * as the process-wide instance; tests then query it or call Start. Listeners, jobs and links come
 * from replaceable hooks in ServerParts(), which the tests fill with recorders, so the order of
 * start steps can be compared as a list. The mirror tests add a scripted partner engine behind a
 * fake link and log its lock commands together with the listener's start. Hooks must be installed
 * before the object is made and started.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/sockserver.h"
#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

using namespace vandrel;

namespace {

// A file that cannot be opened gives an empty string, so searching a log that was never written
// simply finds nothing.
std::string ReadAll(const std::string &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A folder with a vandrel.ini; the program directory and the error log point into it.
class GlobalsTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name into its argument, so the pattern has to be a writable array.
    // ServerParts() is shared by the whole process and is reset here so that no hook of an earlier
    // test can run.
    void SetUp() override {
        char pattern[] = "/tmp/vandrel-globals-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
        ServerParts() = tServerParts();
    }
    // The global object goes first, while its hooks and folder still exist. Resetting the hooks
    // afterwards drops lambdas that point into the test that is ending.
    void TearDown() override {
        globals_.reset();
        ServerParts() = tServerParts();
        std::filesystem::remove_all(dir_);
    }
    // The returned reference is valid only until the next Make or a reset of globals_. When an
    // object already exists, the new one is constructed before the old one is destroyed; tests
    // that must avoid this overlap reset globals_ first.
    tQORGlobals &Make(const std::string &ini) {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the constructor gets its path.
        std::ofstream(dir_ + "/vandrel.ini") << ini;
        globals_ = std::make_unique<tQORGlobals>((dir_ + "/vandrel.ini").c_str(), nullptr);
        // Only a raw pointer is registered; ownership stays with globals_. Free functions such as
        // GetServerMode() give their answers from this registration.
        SetQORGlobals(globals_.get());
        return *globals_;
    }
    std::string ErrorLog() { return ReadAll(dir_ + "/vandrel.log"); }

    std::string dir_;
    std::unique_ptr<tQORGlobals> globals_;
};

// Mode is trimmed and compared without regard to case: " slave " becomes SLAVE. An unknown word
// falls back to standalone but stays in ModeText in upper case, and the error log names it. A
// master calls itself START as long as Start has not run.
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
        // The log would otherwise keep a message from the previous case and spoil the check for
        // its absence.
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

// Port 0 makes the master address unusable: the manager hook is not called and the log reports
// db1/0. GetMasterAddress returns false but still fills in the host.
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

// The check returns 0 for an unused name, 1 for a name already used with the same database and 2
// for a name tied to another database. Case does not matter, so "Erp" on TEST collides with "ERP"
// on PROD; the message shows the caller's spelling and the database already registered.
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

    // The count runs 1, 2, 1, 2, so the peak is 2 although there were three increments.
    g.IncConnectionCount();
    g.IncConnectionCount();
    g.DecConnectionCount();
    g.IncConnectionCount();
    EXPECT_EQ(g.GetConnectionCount(), 2);
    EXPECT_EQ(g.GetConnectionPeak(), 2);
}

// There are 32768 ids, 0 to 32767. The range assertions must come before the lookup because the id
// is used as an index into seen. Once the ids are used up the result is -1; freeing 1234 leaves it
// as the only free id, so the next request has to return it. A second free of the same id is
// refused.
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
    // The date takes the first eight characters, so the first comma is at index 8.
    EXPECT_EQ(line[8], ',');
}

// The setting counts in units of 1048576 bytes, is held between 50 and 500, and 1024 bytes are
// added. So 20 gives 50 * 1048576 + 1024 = 52429824, the same as no setting, 120 is taken as it
// is, and 800 is cut to 500.
TEST_F(GlobalsTest, SessionThreadsTakeTheClampedStringLimit) {
    struct {
        const char *setting;
        int32_t limit;
    } cases[] = {{"", 50 * 1048576 + 1024},
                 {"MaxStringSize=20\n", 50 * 1048576 + 1024},
                 {"MaxStringSize=120\n", 120 * 1048576 + 1024},
                 {"MaxStringSize=800\n", 500 * 1048576 + 1024}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.setting);
        Make(std::string("[General]\n") + c.setting);
        int32_t limit = 0;
        // The limit is applied and read on the same new thread. It is compared only after the
        // join, so the captured local is not accessed by two threads at once.
        std::thread session([&] {
            ApplySessionStringLimit();
            limit = GetStringSizeLimit();
        });
        session.join();
        EXPECT_EQ(limit, c.limit);
        globals_.reset();
    }
}

TEST_F(GlobalsTest, ProcessFigures) {
    tQORGlobals &g = Make("[General]\n");
    EXPECT_EQ(g.GetProcessMemory(), 0); // not yet initialised
    g.InitPerformanceCounters();
    double memory = g.GetProcessMemory();
    EXPECT_GT(memory, 100);
    EXPECT_GE(g.GetVirtualMemoryUsed(), memory);
    // A value needs clock ticks between two samples; before that the counter's -998 passes through.
    usleep(300 * 1000);
    double cpu = g.GetCPUUsage();
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 100);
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

// Stands in for the startable parts and notes the order in which they are asked for. The hooks
// keep a pointer to this object, so it must stay in place after Install and be alive whenever a
// hook runs.
struct tRecordingParts {
    std::vector<std::string> steps;
    tIdleListener data, monitor;
    int32_t dataPort = 0;
    bool dataTls = false;

    void Install() {
        tServerParts &p = ServerParts();
        // Returning null here, or from the monitor job hook, does not make Start fail, unlike a
        // null data listener.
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

// Jobs come before listeners, and the data listener before the monitor listener. Port 0 leaves out
// the data listener, and a missing MonitorPort leaves out the monitor listener. A master starts
// neither the pulse nor the pool job.
TEST_F(GlobalsTest, StartRunsThePartsInOrder) {
    struct {
        const char *ini;
        std::vector<std::string> steps;
    } cases[] = {
        {"[General]\nPort=7000\nMonitorPort=7001\nDBPulse=2\n",
         {"pulse", "monitorjob", "pooljob", "data", "monitor"}},
        {"[General]\nPort=7000\n", {"pulse", "monitorjob", "pooljob", "data"}},
        {"[General]\nPort=0\nMonitorPort=7001\n", {"pulse", "monitorjob", "pooljob", "monitor"}},
        {"[General]\nPort=0\nMode=MASTER\n", {"monitorjob"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.ini);
        tRecordingParts parts;
        parts.Install();
        tQORGlobals &g = Make(c.ini);
        ASSERT_TRUE(g.Start(7890, 0));
        EXPECT_EQ(parts.steps, c.steps);
        // Destroys the global object while the listeners in parts, whose pointers it was given,
        // still exist.
        globals_.reset();
    }
}

// A null data listener makes Start return false at once, so the monitor listener is not even asked
// for.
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

// Port 0 is a valid choice, not an error: Start succeeds, no listener is created, and the 7890
// passed to Start does not replace the configured 0.
TEST_F(GlobalsTest, NoSocketsWithPortZero) {
    tQORGlobals &g = Make("[General]\nPort=0\n");
    EXPECT_TRUE(g.Start(7890, 0));
    EXPECT_EQ(g.Settings().Port, 0);
    EXPECT_EQ(g.GetDataListener(), nullptr);
    EXPECT_NE(g.GetBanner().Find("Vandrel 4.2 Server Started - Build 20220303-"), -1);
}

// The mode name changes from START to MASTER during Start. With no partner to take a context id
// from, the lock server ends up with one of 16 upper-case hex digits.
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

// The mirror's partner as the remote engine over the SYNC link: a real engine holding locks, answering the
// lock commands of the mirror step from a script.
class tPartnerEngine : public tRecordLockServer {
public:
    std::vector<std::string> masterModes; // answers to GETMASTERMODE, the last one repeated
    std::string syncAnswer = "ENABLEMIRRORSYNC STATUS OK";
    // Belongs to the link state, so the log can still be read by the test however long the engine
    // lives. It must be set before the first LockCommand.
    std::vector<int16_t> *commands = nullptr;

    int16_t LockCommand(int16_t command, const char *, tString &out) override {
        commands->push_back(command);
        switch (command) {
        case 7:
            out = masterModes.front().c_str();
            // The last answer is kept, so the list never runs empty: "1", "1", "0" answers 1, 1, 0
            // and then 0 for each further question.
            if (masterModes.size() > 1)
                masterModes.erase(masterModes.begin());
            return 0;
        case 3:
            out = "10.0.0.9,7890,42;";
            return 0;
        case 4:
            out = syncAnswer.c_str();
            return 0;
        case 2:
            out = "RELEASELOCKSYNC OK";
            return 0;
        default:
            out = "OK";
            return 0;
        }
    }
};

// Script and record of a fake link. It lives in the fixture because the link itself is handed over
// to the global state; a test sets the answers before Start and reads the results afterwards.
struct tLinkState {
    bool connected = true;
    bool started = false;
    int references = 0;
    std::vector<std::string> masterModes{"0"};
    std::string syncAnswer = "ENABLEMIRRORSYNC STATUS OK";
    std::vector<int16_t> commands;
    std::string partnerContext;
};

class tFakeLink : public tLockClientLink {
public:
    explicit tFakeLink(tLinkState &state) : state_(state) {}
    int32_t GetStatus() override { return state_.connected ? kLinkOK : kLinkConnect; }
    bool StartLink() override { return state_.started = true; }
    bool IsConnected() override { return state_.connected; }
    void AddReference() override { ++state_.references; }
    void ReleaseReference() override { --state_.references; }
    // Each call makes a new engine with its own copy of the scripted answers, while the commands
    // go into the one shared log.
    std::unique_ptr<tRecordLockEngine> CreateRemoteEngine(bool) override {
        auto partner = std::make_unique<tPartnerEngine>();
        partner->masterModes = state_.masterModes;
        partner->syncAnswer = state_.syncAnswer;
        partner->commands = &state_.commands;
        partner->SetContextId("0123456789ABCDEF");
        state_.partnerContext = partner->GetContextId();
        // This lock is what the mirror has to copy; the test later asks for the same one with 501
        // instead of 500 and expects a refusal.
        EXPECT_TRUE(partner->RLock(500, TableKeyHash("PG/PROD|T1"), "PG/PROD|T1", 7, 0));
        return partner;
    }
    std::unique_ptr<tRecordLockEngine> CreateSessionEngine(bool verbose, int32_t &location) override {
        location = 0;
        return CreateRemoteEngine(verbose);
    }

private:
    tLinkState &state_;
};

class MirrorStepTest : public GlobalsTest {
protected:
    // The order matters: the base SetUp clears the hooks, Install fills them, and the data
    // listener hook is then replaced by one that also writes to the command log.
    void SetUp() override {
        GlobalsTest::SetUp();
        InitMasterModeTypeNames();
        parts_.Install();
        ServerParts().createLockClientLink = [this](tQORGlobals &, int32_t kind, const char *server,
                                                    int32_t port, int32_t) -> tLockClientLink * {
            EXPECT_EQ(kind, 2);
            EXPECT_STREQ(server, "mirror1");
            EXPECT_EQ(port, 7990);
            return new tFakeLink(link_);
        };
        // The listener's start shows up among the lock commands as -1.
        ServerParts().startDataListener = [this](tQORGlobals &, int32_t, bool) -> tSockServer * {
            parts_.steps.push_back("data");
            link_.commands.push_back(-1);
            return &parts_.data;
        };
    }
    tQORGlobals &MakeMaster() {
        return Make("[General]\nMode=MASTER\nPort=7000\nMirrorServer=mirror1\nMirrorPort=7990\n");
    }

    // Both outlive the global object, since TearDown destroys that before the fixture's members go
    // away.
    tRecordingParts parts_;
    tLinkState link_;
};

// The three 7s are answered 1, 1 and 0 before command 1 goes out. Command 3 then fetches the
// client list that the server remembers, -1 marks the listener's start, 4 switches on mirror sync
// and 2 releases the lock sync. The server ends as MIRROR and takes over the partner's context id
// instead of making its own.
TEST_F(MirrorStepTest, BecomesTheMirrorOfAMasterPartner) {
    link_.masterModes = {"1", "1", "0"};
    tQORGlobals &g = MakeMaster();
    ASSERT_TRUE(g.Start(7890, 0));
    EXPECT_STREQ(g.GetModeName(), "MIRROR");
    // The network starts after the partner's locks are loaded and before mirror sync is switched on.
    EXPECT_EQ(link_.commands, (std::vector<int16_t>{7, 7, 7, 1, 3, -1, 4, 2}));
    EXPECT_EQ(parts_.steps, (std::vector<std::string>{"monitorjob", "data"})); // no pool job
    EXPECT_EQ(g.GetRememberedClientList(), "10.0.0.9,7890,42;");
    EXPECT_EQ(g.GetLockServer()->GetContextId(), link_.partnerContext);
    EXPECT_EQ(link_.references, 0); // the pairing gives its reference back; the global state owns the link
    // The partner's locks were copied.
    EXPECT_FALSE(g.GetLockServer()->RLock(501, TableKeyHash("PG/PROD|T1"), "PG/PROD|T1", 7, 0));
}

// The partner is reachable here, but its answer to command 4 is not the OK text, and that makes
// the whole Start fail.
TEST_F(MirrorStepTest, FailsWhenMirrorSyncCannotStart) {
    link_.syncAnswer = "ENABLEMIRRORSYNC FAILED";
    EXPECT_FALSE(MakeMaster().Start(7890, 0));
}

// No connection is not an error: the link is started, but no lock command is sent, so the log
// holds only the listener's -1. The server carries on as MASTER with a context id of its own.
TEST_F(MirrorStepTest, UnreachableMirrorLeavesAMaster) {
    link_.connected = false;
    tQORGlobals &g = MakeMaster();
    ASSERT_TRUE(g.Start(7890, 0));
    EXPECT_STREQ(g.GetModeName(), "MASTER");
    EXPECT_TRUE(link_.started);
    EXPECT_EQ(link_.commands, (std::vector<int16_t>{-1}));
    EXPECT_NE(g.GetLockServer()->GetContextId(), "");
    EXPECT_EQ(parts_.steps, (std::vector<std::string>{"monitorjob", "data"}));
}

} // namespace
