#pragma once

// Shared by the ODBC layer tests: a concrete connection over tODBCConnection, and a fixture that gives each
// test its own directory, settings file, odbc.ini, error log and unique object names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/odbc/connstring.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"
#include "tests/support/plainodbcconn.h"
#include "tests/support/testenv.h"

namespace vandrel::test {

// One test's files. The settings turn ODBC 3.0 on (a fixture may clear odbc30_ before SetUp); the first load
// in the process decides the level for all.
class tODBCTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = std::filesystem::temp_directory_path() /
               ("vodbc-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" + name);
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        WriteSettings("");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Installs a settings file made of `ini` and the General section this fixture needs.
    void WriteSettings(const std::string &ini) {
        std::string path = (dir_ / ("vandrel" + std::to_string(settingsCount_++) + ".ini")).string();
        std::ofstream(path) << ini << "\n[General]\nODBC30=" << (odbc30_ ? 1 : 0) << "\n";
        // Connections of earlier settings may still read the old cache: keep every one to the end.
        static std::vector<std::unique_ptr<tConfigCache>> keep;
        keep.push_back(std::make_unique<tConfigCache>(path.c_str()));
        tDBConnection::SetConfigCache(keep.back().get());
    }

    // Writes odbc.ini with one data source and points the driver manager at it.
    void WriteDSN(const std::string &dsn, const std::string &body) {
        std::string path = (dir_ / "odbc.ini").string();
        std::ofstream(path, std::ios::app) << "[ODBC Data Sources]\n"
                                           << dsn << "=test\n\n[" << dsn << "]\n"
                                           << body << "\n";
        ::setenv("ODBCINI", path.c_str(), 1);
    }

    // A data source body from a DRIVER=...;SERVER=...;PORT=...;DATABASE=... connection string; user and
    // password are left out, so that the connection supplies them.
    static std::string DSNBody(const std::string &connStr) {
        tConnString conn(connStr);
        std::string body;
        for (const auto &p : conn.Pairs()) {
            if (tConnString::IsPasswordKey(p.key) || p.key == "UID" || p.key == "USER")
                continue;
            body += p.key + "=" + p.value + "\n";
            if (p.key == "SERVER")
                body += "Servername=" + p.value + "\n";
        }
        return body;
    }

    // The connection string without user and password, and those two apart.
    static std::string WithoutLogin(const std::string &connStr, std::string *user = nullptr,
                                    std::string *password = nullptr) {
        tConnString conn(connStr);
        if (user)
            *user = conn.Has("UID") ? conn.Get("UID") : conn.Get("USER");
        if (password)
            *password = conn.Has("PWD") ? conn.Get("PWD") : conn.Get("PASSWORD");
        conn.Remove("UID");
        conn.Remove("USER");
        conn.Remove("PWD");
        conn.Remove("PASSWORD");
        return conn.ToString();
    }

    // A name no other test process uses: prefix, pid and a counter, lower case.
    static std::string Unique(const std::string &prefix) {
        static std::atomic<int> n{0};
        return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
    }

    std::string ReadFile(const std::filesystem::path &path) const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string ErrorLog() const { return ReadFile(dir_ / "vandrel.log"); }

    // A connection string of the stand-in driver with a script; its log is StandinLog().
    std::string StandinConnStr(const std::string &script) {
        std::ofstream(dir_ / "standin.script") << script;
        return std::string("DRIVER=") + VANDREL_STANDIN_ODBC_PATH +
               ";SCRIPT=" + (dir_ / "standin.script").string() + ";LOG=" + (dir_ / "standin.log").string() +
               ";";
    }
    std::string StandinLog() const { return ReadFile(dir_ / "standin.log"); }

    // A connection of the DBMS kind to the stand-in driver answering from `script`, in connection mode 2,
    // with its settings section ("DBMS/alias") extended by `ini`. Set up, not yet connected.
    std::unique_ptr<tTestODBCConnection> StandinConnection(const std::string &dbms, const std::string &script,
                                                           const std::string &ini = "",
                                                           const char *user = "sa",
                                                           const char *password = "secret") {
        std::string alias = Unique("ENV");
        WriteSettings("[" + dbms + "/" + alias +
                      "]\nConnectionMode=2\nConnectionString=" + StandinConnStr(script) + "\n" + ini);
        auto conn = std::make_unique<tTestODBCConnection>(dbms.c_str(), alias.c_str(), user, password);
        conn->SetUp();
        return conn;
    }

    // A connection of the DBMS kind to a real server, in connection mode 2 with the server's connection
    // string less its login, which the connection supplies as its user and password. Set up, not connected.
    std::unique_ptr<tTestODBCConnection> ServerConnection(const std::string &dbms, const std::string &connStr,
                                                          const std::string &ini = "") {
        std::string user, password;
        std::string base = WithoutLogin(connStr, &user, &password);
        std::string alias = Unique("ENV");
        WriteSettings("[" + dbms + "/" + alias + "]\nConnectionMode=2\nConnectionString=" + base + "\n" +
                      ini);
        auto conn = std::make_unique<tTestODBCConnection>(dbms.c_str(), alias.c_str(), user.c_str(),
                                                          password.c_str());
        conn->SetUp();
        return conn;
    }

    // Runs a text on a statement of its own; false with the connection's error text on failure.
    static bool Exec(tDBConnection &conn, const std::string &sql) {
        tODBCStatement st(static_cast<tODBCConnection *>(&conn));
        return st.ExecDirect(sql.c_str(), "Test::Exec", true, false);
    }
    // A fetched value as text: numbers in %.15g, time stamps as serial date-times.
    static std::string ColumnText(tStatement &st, int16_t column) {
        char buffer[64];
        switch (st.GetColumn(column).Kind) {
        case 'N':
        case 'R':
            std::snprintf(buffer, sizeof buffer, "%.15g", st.FieldAsDouble(column));
            return buffer;
        case 'J':
            std::snprintf(buffer, sizeof buffer, "%.6f", st.FieldAsDateTime(column));
            return buffer;
        default:
            return st.FieldAsString(column).c_str();
        }
    }
    // The first column of the first row as text ("<none>" without a row, "<error>" on failure).
    static std::string QueryValue(tDBConnection &conn, const std::string &sql) {
        tODBCStatement st(static_cast<tODBCConnection *>(&conn));
        if (!st.ExecDirect(sql.c_str(), "Test::Query", true, false))
            return "<error>";
        if (!st.Fetch())
            return "<none>";
        return ColumnText(st, 0);
    }

    // A connection's statement handles are kept and taken again by its next statements: on a table with
    // rows (1, 'anne') and (2, 'bob') in columns id and name, a handle taken again runs the next statement
    // on fresh rows and with nothing bound by its last one, a commit on the connection shows in the database
    // (checked on `admin`), and a disconnect lets go of the kept handles.
    static void CheckHandlesTakenAgain(tTestODBCConnection &conn, tDBConnection &admin,
                                       const std::string &table) {
        const std::string byId = "SELECT name, id FROM " + table + " WHERE id = ?";
        tODBCStatement first(&conn);
        ASSERT_TRUE(first.Prepare(byId.c_str(), "Test::Prepare")) << conn.GetLastErrorText();
        ASSERT_TRUE(first.ExecRecnoStmt(byId.c_str(), 1, "Test::Recno")) << conn.GetLastErrorText();
        ASSERT_TRUE(first.Fetch());
        EXPECT_STREQ(first.FieldAsString(0).c_str(), "anne");
        void *handle = first.GetHandle();
        const size_t kept = conn.GetKeptStatementHandles();
        first.Close();
        EXPECT_EQ(conn.GetKeptStatementHandles(), kept + 1);

        // The first statement's parameter was bound by address into it (still alive): the same text prepared
        // on its handle has no value for its marker.
        tODBCStatement second(&conn);
        ASSERT_TRUE(second.Prepare(byId.c_str(), "Test::Prepare")) << conn.GetLastErrorText();
        EXPECT_EQ(second.GetHandle(), handle);
        EXPECT_FALSE(second.ExecSqlStmt("Test::Unbound", nullptr));
        EXPECT_STREQ(second.GetSQLState(), "07002");
        second.Close();

        // Rows changed since are read fresh, into the columns of this statement only.
        ASSERT_TRUE(Exec(admin, "UPDATE " + table + " SET name = 'carl' WHERE id = 1"));
        tODBCStatement third(&conn);
        ASSERT_TRUE(third.ExecDirect(("SELECT name FROM " + table + " ORDER BY id").c_str(), "Test::Select",
                                     true, false))
            << conn.GetLastErrorText();
        EXPECT_EQ(third.GetHandle(), handle);
        ASSERT_EQ(third.GetColumnCount(), 1);
        ASSERT_TRUE(third.Fetch());
        EXPECT_STREQ(third.FieldAsString(0).c_str(), "carl");
        ASSERT_TRUE(third.Fetch());
        EXPECT_STREQ(third.FieldAsString(0).c_str(), "bob");
        EXPECT_FALSE(third.Fetch());
        third.Close();

        // A transaction ended on the connection: the committed row is in the database, the rolled back one
        // not.
        ASSERT_TRUE(conn.StrCmtCtl());
        ASSERT_TRUE(Exec(conn, "INSERT INTO " + table + " (id, name) VALUES (7, 'kept')"));
        EXPECT_TRUE(conn.Commit());
        ASSERT_TRUE(Exec(conn, "INSERT INTO " + table + " (id, name) VALUES (8, 'dropped')"));
        EXPECT_TRUE(conn.Rollback());
        EXPECT_TRUE(conn.EndCmtCtl());
        EXPECT_EQ(QueryValue(admin, "SELECT count(*) FROM " + table + " WHERE id IN (7, 8)"), "1");
        EXPECT_EQ(QueryValue(admin, "SELECT name FROM " + table + " WHERE id = 7"), "kept");

        // The handles go with the disconnect; the connection made again allocates new ones.
        EXPECT_GT(conn.GetKeptStatementHandles(), 0u);
        ASSERT_TRUE(conn.Disconnect());
        EXPECT_EQ(conn.GetKeptStatementHandles(), 0u);
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        EXPECT_EQ(QueryValue(conn, "SELECT name FROM " + table + " WHERE id = 2"), "bob");
    }

    std::filesystem::path dir_;
    int settingsCount_ = 0;
    bool odbc30_ = true;
};

} // namespace vandrel::test
