#pragma once

// Shared by the MSSQL driver tests: connections of the driver to the stand-in ODBC driver, answering from the
// MSSQL login fixture and the rules a test adds, with the statements they sent read back from its log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {

class MsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("vmssql-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        log_ = tStandinLog((dir_ / "standin.log").string());
        Script(tStandinScript());
    }
    void TearDown() override {
        connections_.clear();
        tDBConnection::SetConfigCache(nullptr);
        cache_.reset();
        std::error_code ignored;
        if (std::getenv("VANDREL_KEEP_STANDIN") == nullptr)
            std::filesystem::remove_all(dir_, ignored);
    }

    // The script: the login fixture, then `extra`; later lines of the same info key win, earlier rules
    // answer first.
    void Script(const tStandinScript &extra, bool fixtureFirst = false) {
        tStandinScript script;
        if (fixtureFirst)
            script.Include(StandinFixture("MSSQL")).Append(extra);
        else
            script.Append(extra).Include(StandinFixture("MSSQL"));
        script.WriteTo((dir_ / "standin.script").string());
    }
    // Lines after the fixture (info lines that replace the fixture's).
    void ScriptAfterFixture(const tStandinScript &extra) { Script(extra, true); }

    // A connection of environment MSSQL/<alias> with `ini` in its section; set up, not connected.
    tMSSQLConnection &Make(const std::string &ini = "", const char *user = "sa") {
        static std::atomic<int> n{0};
        alias_ = "ENV" + std::to_string(::getpid()) + "_" + std::to_string(n++);
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\n[MSSQL/" << alias_
            << "]\nConnectionMode=2\nConnectionString=DRIVER=" << StandinDriverPath()
            << ";SCRIPT=" << (dir_ / "standin.script").string() << ";LOG=" << log_.Path() << ";LOGTAG=1\n"
            << ini << "\n";
        keep_.push_back(std::move(cache_));
        cache_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(cache_.get());
        connections_.push_back(std::make_unique<tMSSQLConnection>("MSSQL", alias_.c_str(), user, "secret"));
        connections_.back()->SetUp();
        return *connections_.back();
    }
    // Made and connected; the log mark is set after the connect.
    tMSSQLConnection &Connected(const std::string &ini = "", const char *user = "sa") {
        tMSSQLConnection &conn = Make(ini, user);
        EXPECT_TRUE(conn.Connect()) << ErrorLog() << log_.Text();
        mark_ = log_.Mark();
        return conn;
    }

    // The statements since the mark.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : log_.Statements(mark_))
            out.push_back(st.Sql);
        return out;
    }
    std::vector<tStandinStatement> SentWithParams() const { return log_.Statements(mark_); }
    void Mark() { mark_ = log_.Mark(); }
    std::string ErrorLog() const {
        std::ifstream in(dir_ / "vandrel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
    tStandinLog log_;
    size_t mark_ = 0;
    std::string alias_;
    std::unique_ptr<tConfigCache> cache_;
    std::vector<std::unique_ptr<tConfigCache>> keep_;
    std::vector<std::unique_ptr<tMSSQLConnection>> connections_;
};

} // namespace vandrel::test
