/*
 * Drives the console log through its printf-like calls and compares what reaches standard output
 * with what reaches the log file and its backup. Settings come from a provider that returns the
 * global g_settings, so a test changes that object and then opens the log or forces a move to make
 * the change count. The fixture gives each test its own directory and puts the global provider,
 * service mode and open log back afterwards. Later tests add threads, to check lock order and
 * whole lines, and a device that refuses writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"

namespace fs = std::filesystem;
using namespace vandrel;

namespace {

tConsoleLogSettings g_settings;
std::recursive_mutex *g_providerGate =
    nullptr; // when set, the provider waits for it, as a busy configuration would

tConsoleLogSettings Provider() {
    // The guard lives only for this one statement: the call waits until the gate is free, lets it
    // go again, and then copies the settings without holding it.
    if (g_providerGate)
        std::lock_guard<std::recursive_mutex> wait(*g_providerGate);
    return g_settings;
}

class ConsoleLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep runs side by side out of each other's directory. A
        // leftover of the same name is removed first, since an old backup would spoil the checks
        // that none exists.
        dir_ = fs::temp_directory_path() / ("cl_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The settings are global, so a size limit or a disabled log left by one test would
        // otherwise carry over into the next.
        g_settings = tConsoleLogSettings();
        g_settings.file = (dir_ / "dbconsole.log").string().c_str();
        SetConsoleLogSettingsProvider(&Provider);
        SetConsoleLogServiceMode(false);
    }
    void TearDown() override {
        // The log is closed before its directory is removed, and the provider is taken away so
        // that nothing reads settings between tests.
        CloseConsoleLog();
        SetConsoleLogSettingsProvider(nullptr);
        SetConsoleLogServiceMode(false);
        fs::remove_all(dir_);
    }
    std::string Read(const std::string &name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Tid() {
        char buf[32];
        // The id is that of the calling thread, so the result matches only lines logged by the
        // test's own thread. Five digits is the least width; longer ids are not cut, hence \d{5,}
        // in the patterns.
        std::snprintf(buf, sizeof buf, "[Thread %05ld]", os::GetThreadId());
        return buf;
    }
    fs::path dir_;
};

} // namespace

TEST_F(ConsoleLogTest, ConsoleModeWritesBothWithTheirPrefixes) {
    ASSERT_TRUE(OpenConsoleLog());
    ::testing::internal::CaptureStdout();
    ConsoleLogPrintf("[INFO] value %d\n", 42);
    ConsoleLogPrintf("no line end");
    ConsoleLogPrintf("next\n");
    std::string out = ::testing::internal::GetCapturedStdout();
    // A prefix is written per call, not per line: the text without a line end is followed directly
    // by the prefix of the next call.
    EXPECT_EQ(out, Tid() + "[INFO] value 42\n" + Tid() + "no line end" + Tid() + "next\n");
    std::string file = Read("dbconsole.log");
    std::regex line(R"(^\[\d{8} \d\d:\d\d:\d\d\.\d{3}\]\[Thread \d{5,}\]\[INFO\] value 42\n)");
    EXPECT_TRUE(std::regex_search(file, line)) << file;
    // In the file each prefix starts with the bracket of the date, so the unfinished text must be
    // followed by "[".
    EXPECT_NE(file.find(Tid() + "no line end["), std::string::npos); // runs on into the next prefix
}

TEST_F(ConsoleLogTest, ServiceModeWritesTheFileOnly) {
    SetConsoleLogServiceMode(true);
    ASSERT_TRUE(OpenConsoleLog());
    ::testing::internal::CaptureStdout();
    ConsoleLogPrintf("service line\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(Read("dbconsole.log").find("service line\n"), std::string::npos);
}

TEST_F(ConsoleLogTest, WithoutAFileLinesGoToStandardOutput) {
    // Service mode normally keeps standard output silent. It is set here to show that a line still
    // goes there when no file is open.
    SetConsoleLogServiceMode(true);
    g_settings.enabled = false;
    EXPECT_FALSE(OpenConsoleLog());
    ::testing::internal::CaptureStdout();
    ConsoleLogPrintf("disabled\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), Tid() + "disabled\n");
    EXPECT_FALSE(fs::exists(dir_ / "dbconsole.log"));

    // Before any configuration exists there is no file either.
    SetConsoleLogSettingsProvider(nullptr);
    EXPECT_FALSE(OpenConsoleLog());
    ::testing::internal::CaptureStdout();
    ConsoleLogPrintf("early\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), Tid() + "early\n");
}

TEST_F(ConsoleLogTest, MovesToOneBackupGenerationPastTheLimit) {
    // A prefix takes about 37 bytes, 23 for the time and 14 for a five-digit thread. The 300-byte
    // line therefore passes 100 and moves the file, while "after" comes to about 43 and stays.
    g_settings.maxSize = 100;
    ASSERT_TRUE(OpenConsoleLog());
    SetConsoleLogServiceMode(true);
    std::string big(300, 'x');
    ConsoleLogPrintf("%s\n", big.c_str());
    EXPECT_NE(Read("dbconsole.bak").find(big + "\n"), std::string::npos); // written whole, then moved
    EXPECT_EQ(Read("dbconsole.log"), "");                                 // a new empty file
    ConsoleLogPrintf("after\n");
    EXPECT_NE(Read("dbconsole.log").find("after\n"), std::string::npos);

    std::string second(150, 'y');
    // Together with "after" this passes the limit again, and the second move replaces the backup
    // instead of adding another.
    ConsoleLogPrintf("%s\n", second.c_str());
    std::string backup = Read("dbconsole.bak");
    EXPECT_NE(backup.find(second), std::string::npos);
    EXPECT_EQ(backup.find(big), std::string::npos); // the first backup is gone
    EXPECT_EQ(Read("dbconsole.log"), "");

    // Settings changed meanwhile take effect at the move.
    g_settings.file = (dir_ / "other.log").string().c_str();
    // This line only triggers the move. The log opened after it takes the new name, so the next
    // line is the first one expected in other.log.
    ConsoleLogPrintf("%s\n", big.c_str());
    ConsoleLogPrintf("in other\n");
    EXPECT_NE(Read("other.log").find("in other\n"), std::string::npos);
    tString name;
    GetConsoleLogName(name);
    EXPECT_EQ(std::string(name.c_str()), (dir_ / "other.log").string());
}

TEST_F(ConsoleLogTest, NonPositiveLimitMeansTheDefault) {
    // Taken literally, a limit of 0 would move the file after the first line, so the missing
    // backup shows that another limit is in force.
    g_settings.maxSize = 0;
    SetConsoleLogServiceMode(true);
    ASSERT_TRUE(OpenConsoleLog());
    ConsoleLogPrintf("one\n");
    ConsoleLogPrintf("two\n");
    EXPECT_FALSE(fs::exists(dir_ / "dbconsole.bak"));
    EXPECT_NE(Read("dbconsole.log").find("two\n"), std::string::npos);
}

TEST_F(ConsoleLogTest, MoveDoesNotWaitOnTheSettingsUnderTheLogLock) {
    // A thread that holds the configuration's lock while it logs must not deadlock with a move that reads the
    // configuration.
    g_settings.maxSize = 50;
    SetConsoleLogServiceMode(true);
    ASSERT_TRUE(OpenConsoleLog());
    std::recursive_mutex configLock; // re-entrant, as the configuration's lock is
    std::atomic<bool> held{false};
    std::thread config([&] {
        std::lock_guard<std::recursive_mutex> guard(configLock);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // With its prefix this line is longer than the 50-byte limit too, so this thread may
        // itself call the provider and lock configLock a second time. A mutex that is not
        // re-entrant would not allow that.
        ConsoleLogPrintf("logged under the configuration lock\n");
    });
    while (!held)
        std::this_thread::yield();
    // Set only after the other thread holds configLock and before the mover starts, so the mover's
    // provider call has to wait for that thread. The 100 ms sleep gives the mover time to get
    // there before the other thread logs.
    g_providerGate = &configLock;
    auto mover =
        std::async(std::launch::async, [] { ConsoleLogPrintf("%s\n", std::string(100, 'z').c_str()); });
    // The lock is held for only about 100 ms, so five seconds without an end means the mover is
    // stuck and not merely slow.
    bool finished = mover.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    config.join();
    // configLock is a local variable. The global pointer must not outlive it, or a later provider
    // call would lock a destroyed mutex.
    g_providerGate = nullptr;
    ASSERT_TRUE(finished);
    // Both lines pass the limit, so the order of the threads decides which file ends up with the
    // text.
    EXPECT_NE((Read("dbconsole.bak") + Read("dbconsole.log")).find("logged under the configuration lock"),
              std::string::npos);
}

TEST_F(ConsoleLogTest, AssertionsReachTheLog) {
    ASSERT_TRUE(OpenConsoleLog());
    ::testing::internal::CaptureStdout();
    try {
        DoAssert("list", 585);
    } catch (tAssertException *e) {
        delete e;
    }
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[FATAL] [THROW] DoAssert() Called from [list] line [585] extra [(null)] log [0]"),
              std::string::npos)
        << out;
    EXPECT_NE(Read("dbconsole.log").find("DoAssert() Called from [list]"), std::string::npos);
}

TEST_F(ConsoleLogTest, TaggedLines) {
    SetConsoleLogServiceMode(true);
    ASSERT_TRUE(OpenConsoleLog());
    ConsoleLogTagged("tDBServer::ConnectToDB", "report\n");
    // The leading "][" shows that the tag follows the thread prefix directly, in brackets of its
    // own.
    EXPECT_NE(Read("dbconsole.log").find("][tDBServer::ConnectToDB] report\n"), std::string::npos);
}

TEST_F(ConsoleLogTest, LinesOfManyThreadsNeverInterleaveAcrossMoves) {
    // The 160 lines take about 95 bytes each, some 15000 in all, so the file moves several times
    // while the writers are running.
    g_settings.maxSize = 4000;
    SetConsoleLogServiceMode(true);
    ASSERT_TRUE(OpenConsoleLog());
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 20; ++i)
                ConsoleLogPrintf("writer %d line %d %s\n", t, i, std::string(40, 'v').c_str());
        });
    for (auto &w : writers)
        w.join();
    std::istringstream in(Read("dbconsole.bak") + Read("dbconsole.log"));
    // The whole line must match, with exactly 40 letters at its end, so a line cut by a move or
    // mixed with another thread's fails.
    std::regex line(R"(^\[\d{8} [\d:.]{12}\]\[Thread \d{5,}\]writer \d line \d+ v{40}$)");
    int lines = 0;
    for (std::string l; std::getline(in, l); ++lines)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_GT(lines, 0); // older generations are gone; what is kept is whole
    // The size is checked after a line is written whole, so the file may exceed the limit by a
    // line; 200 bytes leave room for that.
    EXPECT_LE(fs::file_size(dir_ / "dbconsole.log"), 4000u + 200u);
}

// A file whose writes fail (a full disk: /dev/full answers every write so): one line on standard error names
// the file and the error, not one per lost line, and one more says when the file is written again.
TEST_F(ConsoleLogTest, FailingWritesAreSaidOnceAndTheirEndToo) {
    const fs::path log = dir_ / "dbconsole.log";
    // The link stands under the log's own name before the open, so opening succeeds and only the
    // writes fail.
    fs::create_symlink("/dev/full", log);
    ASSERT_TRUE(OpenConsoleLog());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        ConsoleLogPrintf("line %d\n", i);
    std::string errors = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(errors, "[LOG] The log file " + log.string() +
                          " cannot be written (No space left on device): its lines are lost until writing "
                          "works again.\n");
    EXPECT_NE(out.find("line 4\n"), std::string::npos) << "standard output keeps every line";

    // The link is replaced by a regular file between close and open. The failure has to be
    // remembered across both, since the notice of recovery is expected only after the reopening,
    // and once for two lines.
    CloseConsoleLog();
    fs::remove(log);
    ASSERT_TRUE(OpenConsoleLog());
    ::testing::internal::CaptureStderr();
    ConsoleLogPrintf("back\n");
    ConsoleLogPrintf("and on\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[LOG] The log file " + log.string() + " is written again.\n");
    EXPECT_NE(Read("dbconsole.log").find("and on\n"), std::string::npos);
}
