#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"
#include "tests/support/standinscript.h"
#include "tests/support/testenv.h"

namespace vandrel::test {

// One private schema per test process, named after the pid, that every connection of the process works in
// (search_path set at connect), so tables with fixed names (QOR_PARAM, qortemp) never meet another process's.
// The ini holds one section per alias: [POSTGRES/<alias>] with the connection string and the extra lines.
class tPgTestEnv {
public:
    static tPgTestEnv &Get() {
        static tPgTestEnv env;
        return env;
    }

    std::string Schema() const { return "vp_" + std::to_string(::getpid()); }

    // Writes the ini with every alias the tests use and installs the settings; first call only.
    void Install(const std::string &conn) {
        if (installed_)
            return;
        installed_ = true;
        dir_ = std::filesystem::temp_directory_path() / ("pgdriver-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        std::string withSchema = conn + ";ConnSettings=set search_path to " + Schema();
        auto section = [&](const char *alias, const char *extra, const std::string &cs) {
            return std::string("[POSTGRES/") + alias + "]\nConnectionMode=2\nConnectionString=" + cs + "\n" +
                   extra;
        };
        std::ofstream(dir_ / "vandrel.ini")
            << "[General]\n"
            << section("PGADMIN", "IsamConnection=0\n", conn) << section("PGT", "", withSchema)
            << section("PGLT", "LockTimeout=2\nCODEPAGE=latin1\n", withSchema)
            << section("PGRO", "ReadOnly=1\n", withSchema)
            << section("PGTRIM", "TrimRightSpace=1\nAcceptNullContent=1\n", withSchema)
            << section("PGMEMO", "MEMOADJUSTTYPE=1\n", withSchema)
            << section("PGUNI", "DBUnified=1\nStampIndex=1\n", withSchema)
            << section("PGNOPREP", "PreparedStmt=0\n", withSchema)
            << section("PGLIT", "UseBind=0\n", withSchema) << section("PGRD", "RealDelete=1\n", withSchema)
            << section("PGRAW", "AllowSQLFilter=1\n", withSchema)
            // psqlODBC's level of rollback on errors set to none, in the string and by a login's keys.
            << section("PGRB0", "", withSchema + ";Protocol=7.4-0")
            << section("PGRBLOGIN", "LoginConnectionKeys=Protocol,A1\n", withSchema)
            << section("PGLOCKDB", "UseLockInDB=1\nLockTimeout=5\nMaxLockTimer=60\nSeekBind=0\n", withSchema)
            << section("PGLOCKDBT", "UseLockInDB=1\nLockTimeout=2\n", withSchema)
            << section("PGWAIT", "AlterOnlineTimeout=2\n", withSchema)
            << section("PGWAIT1", "AlterOnlineTimeout=1\n", withSchema)
            // Reached on the port a login names: a relay that counts the round trips (ConnectOn).
            << section("PGPROXY", "LoginConnectionKeys=PORT\n", withSchema)
            << section("PGSTANDIN", "",
                       "DRIVER=" + StandinDriverPath() + ";SCRIPT=" + StandinScript() +
                           ";LOG=" + StandinLog());
        // Clean up once the tests are done, while everything the clean-up uses still exists.
        ::testing::AddGlobalTestEnvironment(new tCleanUp);
        config_ = std::make_unique<tConfigCache>((dir_ / "vandrel.ini").c_str());
        tDBConnection::SetConfigCache(config_.get());
        auto admin = Connect("PGADMIN");
        if (admin) {
            Exec(*admin, "drop schema if exists " + Schema() + " cascade");
            Exec(*admin, "create schema " + Schema());
        }
        // The session-parameter table every connection's destructor cleans.
        if (auto db = Connect("PGT"))
            db->CreateQORParam();
    }

    struct tCleanUp : ::testing::Environment {
        void TearDown() override { Get().CleanUp(); }
    };

    void CleanUp() {
        if (!installed_)
            return;
        installed_ = false;
        if (auto admin = Connect("PGADMIN"))
            Exec(*admin, "drop schema if exists " + Schema() + " cascade");
        tDBConnection::SetConfigCache(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The port the server of VANDREL_TEST_PG listens on (its PORT key), 0 without one.
    static uint16_t ServerPort() {
        const std::string conn = EnvOrEmpty("VANDREL_TEST_PG");
        const size_t at = conn.find("PORT=");
        return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(conn.c_str() + at + 5));
    }

    // A connection of the alias PGPROXY on `port` (a tTcpProxy's in front of the server); null when it
    // cannot connect.
    static std::unique_ptr<tPostgresConnection> ConnectOn(uint16_t port) {
        auto conn = std::make_unique<tPostgresConnection>("POSTGRES", "PGPROXY", "", "");
        conn->SetUp();
        conn->SetLoginConnectionString(("PORT=" + std::to_string(port)).c_str());
        if (!conn->Connect())
            return nullptr;
        return conn;
    }

    static std::unique_ptr<tPostgresConnection> Connect(const char *alias) {
        auto conn = std::make_unique<tPostgresConnection>("POSTGRES", alias, "", "");
        conn->SetUp();
        if (!conn->Connect())
            return nullptr;
        return conn;
    }

    static bool Exec(tPostgresConnection &conn, const std::string &sql) {
        std::unique_ptr<tPostgresStmt> stmt(conn.NewStmt());
        return stmt->ExecDirect(sql.c_str(), "test", true, false);
    }

    // First column of the first row, or "<none>" / "<failed>".
    static std::string Value(tPostgresConnection &conn, const std::string &sql) {
        std::unique_ptr<tPostgresStmt> stmt(conn.NewStmt());
        if (!stmt->ExecDirect(sql.c_str(), "test", true, false))
            return "<failed>";
        if (stmt->GetColumnCount() < 1 || !stmt->Fetch())
            return "<none>";
        tString value = stmt->FieldText(0);
        value.TrimRight();
        return value.c_str();
    }

    // The script and the log of the alias PGSTANDIN, a PostgreSQL environment over the stand-in ODBC driver:
    // a test writes the script before it connects.
    std::string StandinScript() const { return (dir_ / "standin.script").string(); }
    std::string StandinLog() const { return (dir_ / "standin.log").string(); }

    std::string ErrorLog() const {
        std::ifstream in(dir_ / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    bool installed_ = false;
    std::filesystem::path dir_;
    std::unique_ptr<tConfigCache> config_;
};

// Fields and indexes of a definition as a comparable text: name, type, length, decimals, registered (with
// `columns`, also whether it takes NULL and the column type), then each index's keys.
inline std::string DefinitionShape(const tTableDefinition &def, bool columns = false) {
    std::string s;
    for (int i = 0; i < def.GetFieldCount(); ++i) {
        const tField *f = def.GetField(i);
        s += std::string(f->Name.c_str()) + ":" + f->Type + ":" + std::to_string(f->Length) + ":" +
             std::to_string(f->Decimals) + (f->Registered ? ":r" : ":-");
        if (columns)
            s += std::string(f->Nullable ? ":null" : "") + ":" + f->DBTypeName.c_str();
        s += " ";
    }
    for (int i = 0; i < def.GetIndexCount(); ++i) {
        const tIndexDefinition *x = def.GetIndex(i);
        s += std::string("[") + x->Name.c_str();
        for (int k = 0; k < x->GetKeyCount(); ++k)
            s += " " + std::string(def.GetField(x->GetKey(k))->Name.c_str());
        s += "]";
    }
    return s;
}

// Fixture base: skips without a server, installs the environment, connects the default alias.
class PgTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        tPgTestEnv::Get().Install(conn);
        db_ = tPgTestEnv::Connect("PGT");
        ASSERT_TRUE(db_) << "connect failed";
    }
    std::string Value(const std::string &sql) { return tPgTestEnv::Value(*db_, sql); }
    bool Exec(const std::string &sql) { return tPgTestEnv::Exec(*db_, sql); }
    // A table name unique to this process and test.
    static std::string Name(const char *base) { return std::string(base) + "_" + std::to_string(::getpid()); }

    std::unique_ptr<tPostgresConnection> db_;
};

} // namespace vandrel::test
