#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/db2/db2statement.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/support/standinscript.h"

namespace vandrel::test {

// DB2 environments over the stand-in ODBC driver for in-process driver tests: one ini per process with a
// section [DB2/<alias>] per setting combination the tests use, each naming the stand-in with the process's
// script and log. A test writes its script (the DB2 login fixture and its own rules) before it connects and
// reads the statements its connection sent from the log.
class tDb2TestEnv {
public:
    static tDb2TestEnv &Get() {
        static tDb2TestEnv env;
        env.Install();
        return env;
    }

    std::string Script() const { return (dir_ / "db2.script").string(); }
    const tStandinLog &Log() const { return log_; }
    std::string ErrorLog() const {
        std::ifstream in(dir_ / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Writes the script: the login fixture, then the rules (tried first, so they win over the fixture's).
    // With `afterFixture` the rules come after it: their info lines then win over the fixture's.
    void Rules(const tStandinScript &rules, bool afterFixture = false) const {
        tStandinScript script;
        if (!afterFixture)
            script.Append(rules);
        script.Include(StandinFixture("DB2"));
        if (afterFixture)
            script.Append(rules);
        ASSERT_TRUE(script.WriteTo(Script()));
    }

    static std::unique_ptr<tDB2Connection> Make(const char *alias, const char *user = "app") {
        auto conn = std::make_unique<tDB2Connection>("DB2", alias, user, "secret");
        conn->SetUp();
        return conn;
    }
    static std::unique_ptr<tDB2Connection> Connect(const char *alias = "DB2T", const char *user = "app") {
        auto conn = Make(alias, user);
        if (!conn->Connect())
            return nullptr;
        return conn;
    }

private:
    void Install() {
        if (installed_)
            return;
        installed_ = true;
        dir_ = std::filesystem::temp_directory_path() / ("db2driver-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        log_ = tStandinLog((dir_ / "db2.log").string());
        const std::string conn =
            "DRIVER=" + StandinDriverPath() + ";SCRIPT=" + Script() + ";LOG=" + log_.Path();
        auto section = [&](const char *alias, const char *extra) {
            return std::string("[DB2/") + alias + "]\nConnectionMode=2\nConnectionString=" + conn + "\n" +
                   extra;
        };
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\nMaxStringSize=50\n"
            << section("DB2T", "") << section("DB2ISO2", "IsolationLevel=2\nLockTimeout=30\n")
            << section("DB2TRIM", "TrimRightSpace=1\n") << section("DB2NULL", "AcceptNullContent=1\n")
            << section("DB2SPACE", "Compression=1\nTableSpace=DATA1\nIndexSpace=IDX1\n")
            << section("DB2IDXONLY", "Compression=2\nIndexSpace=IDX1\n") << section("DB2UNI", "DBUnified=1\n")
            << section("DB2VIEW", "ViewEnabled=1\nViewType=1\n")
            << section("DB2MEMO", "MEMOADJUSTMAXSIZE=1\n") << section("DB2NOREORG", "CheckReorg=0\n")
            << section("DB2RESET", "ReorgResetDict=1\n") << section("DB2RO", "ReadOnly=1\n")
            << section("DB2GRAPHIC", "StringType=VARGRAPHIC\n");
        config_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config_.get());
        ::testing::AddGlobalTestEnvironment(new tCleanUp(this));
    }
    struct tCleanUp : ::testing::Environment {
        explicit tCleanUp(tDb2TestEnv *env) : env(env) {}
        void TearDown() override {
            tDBConnection::SetConfigCache(nullptr);
            std::error_code ec;
            if (EnvOrEmptyKeep())
                return;
            std::filesystem::remove_all(env->dir_, ec);
        }
        static bool EnvOrEmptyKeep() {
            const char *keep = std::getenv("VANDREL_KEEP_STANDIN");
            return keep != nullptr && std::string(keep) == "1";
        }
        tDb2TestEnv *env;
    };

    bool installed_ = false;
    std::filesystem::path dir_;
    tStandinLog log_;
    std::unique_ptr<tConfigCache> config_;
};

// Fixture base: the environment installed, a mark in the stand-in's log, and helpers that read back the
// statements sent since the mark as "TEXT [values]" lines.
class Db2Test : public ::testing::Test {
protected:
    void SetUp() override { env_ = &tDb2TestEnv::Get(); }

    void Rules(const tStandinScript &rules = tStandinScript(), bool afterFixture = false) {
        env_->Rules(rules, afterFixture);
        mark_ = env_->Log().Mark();
    }
    void Mark() { mark_ = env_->Log().Mark(); }
    // The statements since the mark: the text, then " [" the bound values "]" when it had any.
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : env_->Log().Statements(mark_)) {
            std::string line = st.Sql;
            if (!st.Params.empty())
                line += " [" + st.Values() + "]";
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> LogLines() const { return env_->Log().Lines(mark_); }
    // One field action of an ALTERFILE: the new name, type, width and decimals, the flags, the old ones.
    static tActionField *Action(const char *name, char type, int length, int decimals, uint16_t flags,
                                char oldType, int oldLength, int oldDecimals = 0) {
        auto *a =
            new tActionField(name, type, static_cast<uint16_t>(length), static_cast<uint16_t>(decimals));
        a->OldType = oldType;
        a->OldLength = static_cast<uint16_t>(oldLength);
        a->OldDecimals = static_cast<uint16_t>(oldDecimals);
        a->Flags = flags;
        return a;
    }

    tDb2TestEnv *env_ = nullptr;
    size_t mark_ = 0;
};

} // namespace vandrel::test
