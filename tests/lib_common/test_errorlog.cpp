/*
 * Exercises LogError on a log file in a fresh directory per test: the form of an entry, the move
 * to a backup, the echo on standard output, many writers at once and writes that fail. The log
 * path is a setting of the process, so SetUp points it at the test's own file before anything is
 * logged. Results are judged from outside, by reading the files back and capturing the standard
 * streams.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/errorlog.h"

namespace fs = std::filesystem;
using namespace vandrel;

namespace {

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("el_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, since old entries
        // would spoil the exact matches.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").string().c_str());
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A missing file reads as an empty string, so a check that some text is absent needs another
    // one that finds text.
    std::string Read(const std::string &name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

} // namespace

TEST_F(ErrorLogTest, EntriesAreDatedLines) {
    EXPECT_TRUE(LogError("first"));
    EXPECT_TRUE(LogError("second\nspans two lines", false, 2));
    std::string log = Read("vandrel.log");
    // LogError ends each entry with a newline. A line break inside a message is kept, and the text
    // after it gets no date of its own.
    std::regex entries(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : first\n\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : second\n)"
                       R"(spans two lines\n$)");
    EXPECT_TRUE(std::regex_match(log, entries)) << log;
}

TEST_F(ErrorLogTest, NewFileFlagLeavesOnlyThatEntry) {
    LogError("old one");
    LogError("old two");
    EXPECT_TRUE(LogError("Log file cleared.\n", true));
    std::string log = Read("vandrel.log");
    EXPECT_EQ(log.find("old"), std::string::npos);
    // The message brings its own newline and LogError still adds one, hence the two.
    EXPECT_NE(log.find(" : Log file cleared.\n\n"), std::string::npos);
}

TEST_F(ErrorLogTest, MovesToTheBackupAtTheLimit) {
    // One byte below the limit, the file still takes the next entry whole and grows past it. The
    // size is judged before writing, so the call after that moves the file first.
    std::ofstream(dir_ / "vandrel.log", std::ios::binary) << std::string(kErrorLogMaxSize - 1, 'a');
    EXPECT_TRUE(LogError("passes the limit"));
    EXPECT_FALSE(fs::exists(dir_ / "vandrel.bak"));
    EXPECT_GT(fs::file_size(dir_ / "vandrel.log"), static_cast<uintmax_t>(kErrorLogMaxSize));
    EXPECT_TRUE(LogError("starts a new file"));
    EXPECT_NE(Read("vandrel.bak").find("passes the limit\n"), std::string::npos);
    std::string log = Read("vandrel.log");
    EXPECT_EQ(log.find("passes"), std::string::npos);
    EXPECT_NE(log.find("starts a new file\n"), std::string::npos);

    // The next move replaces the backup: one generation.
    std::ofstream(dir_ / "vandrel.log", std::ios::binary | std::ios::app)
        << std::string(kErrorLogMaxSize, 'b');
    EXPECT_TRUE(LogError("third"));
    EXPECT_EQ(Read("vandrel.bak").find("passes the limit"), std::string::npos);
    EXPECT_NE(Read("vandrel.bak").find("starts a new file"), std::string::npos);
}

TEST_F(ErrorLogTest, EchoAndFailures) {
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(LogError("echoed text", false, 0, 1));
    std::string out = ::testing::internal::GetCapturedStdout();
    // The closing bracket before BEGINLOG belongs to a prefix whose content is not checked.
    EXPECT_NE(out.find("][BEGINLOG]\necho"), std::string::npos) << out;
    EXPECT_NE(out.find("[BEGINLOG]\nechoed text\n[ENDLOG]\n"), std::string::npos) << out;

    ::testing::internal::CaptureStdout();
    // A null message is refused with a warning, and the caller gets false.
    EXPECT_FALSE(LogError(nullptr));
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[WARN] LogError: Empty message received!\n"), std::string::npos) << out;

    std::string bad = (dir_ / "no/such/dir/vandrel.log").string();
    // The directories in this path do not exist and LogError does not create them, so the file
    // cannot be opened.
    SetErrorLogPath(bad.c_str());
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LogError("lost", false, 0, 1));
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("**** Warning - Could not write " + bad + ". FileOpen or FileCreate error.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("BEGINLOG"), std::string::npos); // no echo for an entry that was not written
}

TEST_F(ErrorLogTest, EntriesOfManyThreadsNeverInterleave) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                LogError(("writer " + std::to_string(t) + " entry " + std::to_string(i) + " " +
                          std::string(60, 'w'))
                             .c_str());
        });
    for (auto &w : writers)
        w.join();
    std::istringstream in(Read("vandrel.log"));
    // The anchors and the exact run of 60 letters make a torn or merged line fail; the count of 8
    // times 50 entries below catches lost ones.
    std::regex entry(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d : writer \d entry \d+ w{60}$)");
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines)
        EXPECT_TRUE(std::regex_match(line, entry)) << line;
    EXPECT_EQ(lines, 400);
}

// An entry that cannot be written (a full disk: /dev/full fails every write) is refused; one line on
// standard error names the file and the error, whatever the number of entries lost, and one more says when
// entries are written again.
TEST_F(ErrorLogTest, FailingWritesAreSaidOnceAndTheirEndToo) {
    const fs::path log = dir_ / "vandrel.log";
    // Through the link the log opens normally and only the writing fails, a different case from a
    // path that cannot be opened.
    fs::create_symlink("/dev/full", log);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LogError("lost one"));
    EXPECT_FALSE(LogError("lost two"));
    std::string errors = ::testing::internal::GetCapturedStderr();
    // Comparing the whole text shows that the second loss added nothing.
    EXPECT_EQ(errors, "[LOG] The log file " + log.string() +
                          " cannot be written (Unix : No space left on device.): its lines are lost until "
                          "writing works again.\n");
    // This removes the link and not the device behind it, so the next entry goes to an ordinary
    // new file.
    fs::remove(log);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(LogError("kept"));
    EXPECT_TRUE(LogError("kept too"));
    // Two entries were written but one line appears: the first success ends the failed state, and
    // the second has nothing to report.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[LOG] The log file " + log.string() + " is written again.\n");
    EXPECT_NE(Read("vandrel.log").find("kept too"), std::string::npos);
}
