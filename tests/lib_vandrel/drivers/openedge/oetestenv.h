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
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinsession.h"

namespace vandrel::test {

// OpenEdge environments over the stand-in ODBC driver, one ini per test process: [OPENEDGE/<alias>] with the
// stand-in's connection string and the alias's settings. A test writes the script (the login fixture and its
// own rules) before it connects, and reads the statements of the log after a mark.
class tOeTestEnv {
public:
    static tOeTestEnv &Get() {
        static tOeTestEnv env;
        env.Install();
        return env;
    }

    std::string ScriptPath() const { return (dir_ / "oe.script").string(); }
    std::string LogPath() const { return (dir_ / "oe.log").string(); }
    tStandinLog Log() const { return tStandinLog(LogPath()); }

    // The script: the test's rules, then the login fixture (the first rule that matches answers), then the
    // rules tried after the fixture's.
    void Script(const tStandinScript &rules = tStandinScript(),
                const tStandinScript &after = tStandinScript()) const {
        tStandinScript script;
        script.Append(rules);
        script.Append(
            StandinIndexTraceClearing("OPENEDGE", {"OE", "OETRIM", "OEAREA", "OEUNI", "OERO", "OENOISAM"}));
        script.Include(StandinFixture("OPENEDGE"));
        script.Append(after);
        script.WriteTo(ScriptPath());
    }

    // A connected OpenEdge connection of the alias as `user`; null when it did not connect.
    static std::unique_ptr<tOpenEdgeConnection> Connect(const char *alias = "OE",
                                                        const char *user = "tester") {
        auto conn = std::make_unique<tOpenEdgeConnection>("OPENEDGE", alias, user, "secret");
        conn->SetUp();
        if (!conn->Connect())
            return nullptr;
        return conn;
    }

    std::string ErrorLog() const {
        std::ifstream in(dir_ / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void Install() {
        if (installed_)
            return;
        installed_ = true;
        dir_ = std::filesystem::temp_directory_path() / ("oedriver-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        const std::string cs =
            "DRIVER=" + StandinDriverPath() + ";SCRIPT=" + ScriptPath() + ";LOG=" + LogPath();
        auto section = [&](const char *alias, const char *extra) {
            return std::string("[OPENEDGE/") + alias + "]\nConnectionMode=2\nConnectionString=" + cs + "\n" +
                   extra;
        };
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\n"
            << section("OE", "") << section("OETRIM", "TrimRightSpace=1\nAcceptNullContent=1\n")
            << section("OEAREA", "TableSpace=DATA\nIndexSpace=IDX\nEnableDecimal=1\nStringType= nvarchar \n")
            << section("OEUNI", "DBUnified=1\n") << section("OERO", "ReadOnly=1\n")
            << section("OENOISAM", "IsamConnection=0\n");
        config_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config_.get());
        ::testing::AddGlobalTestEnvironment(new tCleanUp(dir_));
        Script();
    }

    struct tCleanUp : ::testing::Environment {
        explicit tCleanUp(std::filesystem::path dir) : dir_(std::move(dir)) {}
        void TearDown() override {
            tDBConnection::SetConfigCache(nullptr);
            std::error_code ec;
            if (std::getenv("VANDREL_KEEP_STANDIN") == nullptr)
                std::filesystem::remove_all(dir_, ec);
        }
        std::filesystem::path dir_;
    };

    bool installed_ = false;
    std::filesystem::path dir_;
    std::unique_ptr<tConfigCache> config_;
};

// The statements since a mark as the log holds them: each EXEC text (line ends inside it kept, so a CR LF of
// the SQL reads "\r\n"), each PREPARE text, and each EXECUTE followed by its parameters in brackets.
inline std::vector<std::string> StatementTexts(const tStandinLog &log, size_t mark) {
    static const char *const kWords[] = {"EXEC ",     "EXECUTE",     "PREPARE ",   "PARAM ",   "CONNECT",
                                         "CONNATTR ", "STMTATTR ",   "DISCONNECT", "COMMIT",   "ROLLBACK",
                                         "CANCEL",    "MORERESULTS", "NEEDDATA ",  "CATALOG ", "SCRIPT "};
    std::vector<std::string> lines;
    for (const std::string &line : log.Lines(mark)) {
        bool starts = false;
        for (const char *w : kWords)
            starts = starts || line.rfind(w, 0) == 0;
        if (starts || lines.empty())
            lines.push_back(line);
        else
            lines.back() += "\n" + line;
    }
    std::vector<std::string> out;
    for (const std::string &line : lines) {
        if (line.rfind("EXEC ", 0) == 0)
            out.push_back(line.substr(5));
        else if (line.rfind("PREPARE ", 0) == 0)
            out.push_back("PREPARE " + line.substr(8));
        else if (line.rfind("EXECUTE", 0) == 0)
            out.push_back("EXECUTE");
        else if (line.rfind("PARAM ", 0) == 0 && !out.empty())
            out.back() += " [" + line.substr(6) + "]";
    }
    return out;
}

} // namespace vandrel::test
