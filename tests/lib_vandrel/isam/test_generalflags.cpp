/*
 * Checks that General switches read through the file class follow the configuration currently
 * installed, after values change, after the configuration is replaced and with more keys than are
 * remembered. The configuration pointer is shared by the whole process, so each test installs its
 * own through Settings and TearDown takes it out again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/isam/genericfile.h"

namespace vandrel {
namespace {

// The General switches a file reads when it is made.
struct tFlags : tGenericFile {
    static bool Read(const char *key) { return GeneralFlag(key); }
};

class GeneralFlags : public ::testing::Test {
protected:
    // A test's local configuration is already destroyed when this runs, so the installed pointer
    // has to be cleared before anything reads a setting again.
    void TearDown() override {
        tDBConnection::SetConfigCache(nullptr);
        std::error_code ec;
        for (const auto &path : paths)
            std::filesystem::remove(path, ec);
    }
    // The caller owns the result and must keep it while it is installed. The count of paths keeps
    // file names apart within a test.
    std::unique_ptr<tConfigCache> Settings(const std::string &text) {
        std::string path =
            (std::filesystem::temp_directory_path() /
             ("vandrel-flags-" + std::to_string(::getpid()) + "-" + std::to_string(paths.size()) + ".ini"))
                .string();
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the cache opens the file.
        std::ofstream(path) << text;
        paths.push_back(path);
        auto config = std::make_unique<tConfigCache>(path.c_str());
        tDBConnection::SetConfigCache(config.get());
        return config;
    }
    std::vector<std::string> paths;
};

TEST_F(GeneralFlags, ASwitchIsReadAgainWhenTheSettingsChangeOrAreMadeAnew) {
    auto config = Settings("[General]\nLogSummary=1\n");
    EXPECT_TRUE(tFlags::Read("LogSummary"));
    EXPECT_FALSE(tFlags::Read("ThreadInfo"));
    EXPECT_TRUE(tFlags::Read("LogSummary"));

    config->WriteString("General", "LogSummary", "0");
    config->WriteString("General", "ThreadInfo", "1");
    EXPECT_FALSE(tFlags::Read("LogSummary"));
    EXPECT_TRUE(tFlags::Read("ThreadInfo"));

    // Other settings in their place: what the old ones said is not taken for theirs.
    tDBConnection::SetConfigCache(nullptr);
    // Freed before the next one is made, so the new object may get the same address; an address
    // alone could not tell the two apart.
    config.reset();
    auto other = Settings("[General]\nLogSummary=1\n");
    EXPECT_TRUE(tFlags::Read("LogSummary"));
    EXPECT_FALSE(tFlags::Read("ThreadInfo"));
    tDBConnection::SetConfigCache(nullptr);
    // With no configuration installed a switch reads as off, although it was on just before.
    EXPECT_FALSE(tFlags::Read("LogSummary"));
}

TEST_F(GeneralFlags, MoreSwitchesThanAreKeptAndLongNamesAreStillRead) {
    auto config = Settings(
        "[General]\nA1=1\nA2=0\nA3=1\nA4=0\nA5=1\nA6=0\nAVeryLongSwitchNameOfMoreThanThirtyTwoLetters=1\n");
    // The second pass asks again after seven different keys have gone by. Neighbouring values
    // alternate between 1 and 0, so an answer taken from the wrong key would show.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(tFlags::Read("A1"));
        EXPECT_FALSE(tFlags::Read("A2"));
        EXPECT_TRUE(tFlags::Read("A3"));
        EXPECT_FALSE(tFlags::Read("A4"));
        EXPECT_TRUE(tFlags::Read("A5"));
        EXPECT_FALSE(tFlags::Read("A6"));
        EXPECT_TRUE(tFlags::Read("AVeryLongSwitchNameOfMoreThanThirtyTwoLetters"));
    }
}

} // namespace
} // namespace vandrel
