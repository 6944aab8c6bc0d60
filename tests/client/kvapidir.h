#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/clientconfig.h"

namespace vandrel::test {

// Runs a test inside a fresh temporary directory that holds the given kvapi.ini (none for an empty text),
// with the library's settings forgotten before and after.
class tKvapiDir {
public:
    explicit tKvapiDir(const std::string &ini = "") {
        char pattern[] = "/tmp/kvapi-test-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        if (!ini.empty())
            Write(ini);
        tClientConfig::ResetForTest();
    }
    ~tKvapiDir() {
        std::error_code ignored;
        std::filesystem::current_path(old_, ignored);
        std::filesystem::remove_all(dir_, ignored);
        tClientConfig::ResetForTest();
    }
    void Write(const std::string &ini) { std::ofstream(dir_ + "/kvapi.ini") << ini; }
    const std::string &Path() const { return dir_; }

private:
    std::string dir_;
    std::filesystem::path old_;
};

} // namespace vandrel::test
