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
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"
#include "lib_vandrel/odbc/connstring.h"
#include "tests/support/testenv.h"

namespace vandrel::test {

// One private database per test process, latin1_bin as the driver recommends, named after the pid, that every
// connection of the process works in, so that tables with fixed names (QOR_PARAM, the metadata tables) never
// meet another process's; made empty again before each test. The ini holds one section per alias:
// [MYSQL/<alias>] with the connection string (the server's, pointed at that database) and the alias's extra
// lines.
class tMyTestEnv {
public:
    static tMyTestEnv &Get() {
        static tMyTestEnv env;
        return env;
    }

    std::string Database() const { return "vandrel_t" + std::to_string(::getpid()); }

    void Install(const std::string &conn) {
        if (installed_)
            return;
        installed_ = true;
        dir_ = std::filesystem::temp_directory_path() / ("mydriver-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        tConnString own(conn);
        own.Set("DATABASE", Database());
        const std::string db = own.ToString();
        auto section = [&](const char *alias, const char *extra, const std::string &cs) {
            return std::string("[MYSQL/") + alias + "]\nConnectionMode=2\nConnectionString=" + cs + "\n" +
                   extra;
        };
        tConnString ci(db);
        ci.Set("DATABASE", Database() + "_ci");
        tConnString noBackslash(db);
        noBackslash.Set("INITSTMT", "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\n"
            << section("MYADMIN", "IsamConnection=0\n", conn) << section("MYT", "", db)
            << section("MYLT", "LockTimeout=5\nIsolationLevel=2\nStringType= NVarChar \n", db)
            << section("MYCHAR", "StringType=char\n", db)
            << section("MYRO", "ReadOnly=1\nLockTimeout=5\n", db)
            << section("MYTRIM", "TrimRightSpace=1\nAcceptNullContent=1\nMemoAsBlob=0\n", db)
            << section("MYUNI", "DBUnified=1\n", db) << section("MYPREP", "PreparedStmt=1\n", db)
            << section("MYNBE", "", noBackslash.ToString()) << section("MYCI", "", ci.ToString());
        ::testing::AddGlobalTestEnvironment(new tCleanUp);
        config_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config_.get());
    }

    // Empty databases for the next test.
    void Fresh() {
        if (auto admin = Connect("MYADMIN")) {
            Exec(*admin, "drop database if exists " + Database());
            Exec(*admin, "create database " + Database() + " character set latin1 collate latin1_bin");
            // One with the server's usual collation, for the check-up's warning.
            Exec(*admin, "drop database if exists " + Database() + "_ci");
            Exec(*admin,
                 "create database " + Database() + "_ci character set latin1 collate latin1_swedish_ci");
        }
        // The session-parameter table every connection's destructor cleans.
        if (auto db = Connect("MYT"))
            db->CreateQORParam();
    }

    struct tCleanUp : ::testing::Environment {
        void TearDown() override { Get().CleanUp(); }
    };

    void CleanUp() {
        if (!installed_)
            return;
        installed_ = false;
        if (auto admin = Connect("MYADMIN")) {
            Exec(*admin, "drop database if exists " + Database());
            Exec(*admin, "drop database if exists " + Database() + "_ci");
        }
        tDBConnection::SetConfigCache(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static std::unique_ptr<tMySQLConnection> Connect(const char *alias) {
        auto conn = std::make_unique<tMySQLConnection>("MYSQL", alias, "", "");
        conn->SetUp();
        if (!conn->Connect())
            return nullptr;
        return conn;
    }

    static bool Exec(tMySQLConnection &conn, const std::string &sql) {
        std::unique_ptr<tMySQLStmt> stmt(conn.NewStmt());
        return stmt->ExecDirect(sql.c_str(), "test", true, false);
    }

    // First column of the first row, right-trimmed, or "<none>" / "<failed>".
    static std::string Value(tMySQLConnection &conn, const std::string &sql) {
        std::unique_ptr<tMySQLStmt> stmt(conn.NewStmt());
        stmt->SetLongAsChar(true);
        if (!stmt->ExecDirect(sql.c_str(), "test", true, false))
            return "<failed>";
        if (stmt->GetColumnCount() < 1 || !stmt->Fetch())
            return "<none>";
        tString value = stmt->FieldText(0);
        value.TrimRight();
        return value.c_str();
    }

    // The statements the server's general log holds for one connection id, in order (empty without the log).
    // A statement the server refused to prepare is not logged.
    static std::vector<std::string> Statements(const tMySQLConnection &conn) {
        tString id;
        const_cast<tMySQLConnection &>(conn).GetDBSessionId(id);
        std::vector<std::string> out;
        std::string log = EnvOrEmpty("VANDREL_TEST_MYSQL_LOG");
        if (log.empty())
            return out;
        std::ifstream in(log);
        bool mine = false;
        for (std::string line; std::getline(in, line);) {
            std::string command, text;
            if (ParseLogEntry(line, id.c_str(), command, text)) {
                // What the server ran: direct texts, and each execution of a prepared one.
                mine = command == "Query" || command == "Execute";
                if (mine)
                    out.push_back(text);
            } else if (mine && !out.empty() && !IsLogEntry(line)) {
                out.back() += "\n" + line;
            } else {
                mine = false;
            }
        }
        return out;
    }

    // A general-log entry: an optional "yymmdd hh:mm:ss", blanks, the connection id, the command, a tab and
    // its text. True for an entry of the connection `id`.
    static bool ParseLogEntry(const std::string &line, const char *id, std::string &command,
                              std::string &text) {
        size_t p = 0;
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') {
            p = line.find('\t');
            if (p == std::string::npos)
                return false;
        }
        while (p < line.size() && (line[p] == '\t' || line[p] == ' '))
            ++p;
        size_t digits = p;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9')
            ++digits;
        if (digits == p || digits >= line.size() || line[digits] != ' ')
            return false;
        size_t tab = line.find('\t', digits);
        if (tab == std::string::npos || line.compare(p, digits - p, id) != 0)
            return false;
        command = line.substr(digits + 1, tab - digits - 1);
        text = line.substr(tab + 1);
        return true;
    }
    static bool IsLogEntry(const std::string &line) {
        std::string command, text;
        if (line.empty())
            return false;
        size_t p = line.find_first_not_of("\t ", line[0] >= '0' && line[0] <= '9' ? line.find('\t') : 0);
        if (p == std::string::npos)
            return false;
        size_t end = line.find_first_not_of("0123456789", p);
        return end != p && end != std::string::npos && line[end] == ' ' &&
               ParseLogEntry(line, line.substr(p, end - p).c_str(), command, text);
    }

    std::string ErrorLog() const {
        std::ifstream in(dir_ / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    bool installed_ = false;
    std::filesystem::path dir_;
    std::unique_ptr<tConfigCache> config_;
};

// Fixture base: skips without a server, installs the environment, connects the default alias.
class MyTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_MYSQL");
        tMyTestEnv::Get().Install(conn);
        tMyTestEnv::Get().Fresh();
        db_ = tMyTestEnv::Connect("MYT");
        ASSERT_TRUE(db_) << "connect failed";
    }
    std::string Value(const std::string &sql) { return tMyTestEnv::Value(*db_, sql); }
    bool Exec(const std::string &sql) { return tMyTestEnv::Exec(*db_, sql); }

    std::unique_ptr<tMySQLConnection> db_;
};

} // namespace vandrel::test
