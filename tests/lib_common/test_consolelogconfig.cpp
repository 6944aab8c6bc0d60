/*
 * Checks that the console log takes its file name and size limit from the configuration cache
 * attached to it, and falls back to a default name without them. The cache is attached by pointer,
 * so each block detaches it with nullptr before it is destroyed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_common/configcache.h"
#include "lib_common/consolelogconfig.h"
#include "lib_common/format.h"

namespace fs = std::filesystem;
using namespace vandrel;

TEST(ConsoleLogConfig, SettingsComeFromTheConfiguration) {
    fs::path dir = fs::temp_directory_path() / ("clc_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string logName = (dir / "console.log").string();
    std::ofstream(dir / "vandrel.ini") << "[General]\nConsoleMaxSize=200\nConsoleFile=" << logName << "\n";
    {
        tConfigCache cache((dir / "vandrel.ini").string().c_str());
        UseConsoleLogSettingsFrom(&cache);
        tString name;
        GetConsoleLogName(name);
        EXPECT_EQ(std::string(name.c_str()), logName);
        SetConsoleLogServiceMode(true);
        ASSERT_TRUE(OpenConsoleLog());
        ConsoleLogPrintf("%s\n", std::string(250, 'q').c_str()); // past 200 bytes: moved
        EXPECT_TRUE(fs::exists(dir / "console.bak"));
        // The long line left with the backup, and an empty file already stands in its place.
        EXPECT_EQ(fs::file_size(logName), 0u);
        CloseConsoleLog();
        SetConsoleLogServiceMode(false);
        UseConsoleLogSettingsFrom(nullptr);
    }
    std::ofstream(dir / "empty.ini") << "[General]\n";
    {
        tConfigCache cache((dir / "empty.ini").string().c_str());
        UseConsoleLogSettingsFrom(&cache);
        tString name;
        GetConsoleLogName(name);
        // No separator is added, so GetProgramDir must return a path that ends with one.
        EXPECT_EQ(std::string(name.c_str()), std::string(GetProgramDir().c_str()) + "dbconsole.log");
        UseConsoleLogSettingsFrom(nullptr);
    }
    fs::remove_all(dir);
}
