#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"

namespace vandrel::test {

// The settings of unit tests of ISAM files: an ini of the given text in a folder of this process, installed
// as every connection's configuration, with the error log beside it. Removed with the object.
class tIsamTestSettings {
public:
    explicit tIsamTestSettings(const std::string &ini) {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("vandrel-isamunit-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "vandrel.ini") << ini;
        cache_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(cache_.get());
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
    }
    ~tIsamTestSettings() {
        tDBConnection::SetConfigCache(nullptr);
        cache_.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<tConfigCache> cache_;
};

// ISAM files over stand-in connections (no DBMS: every statement fails quietly), one connection per file of
// the environment TEST/alias; the maker keeps the connections alive.
class tStandInFiles {
public:
    std::unique_ptr<tISAMFile> Make(const char *alias, std::unique_ptr<tTableDefinition> definition) {
        connections.push_back(std::make_unique<tStandInConnection>("TEST", alias));
        return std::make_unique<tISAMFile>(connections.back().get(), std::move(definition), nullptr, 1);
    }

    std::vector<std::unique_ptr<tStandInConnection>> connections;
};

} // namespace vandrel::test
