#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sessionservices.h"

namespace vandrel::bench {

// What the benchmarks against a real database server share: the server of VANDREL_TEST_PG, the settings of
// the environment BENCH for it, one statement run, and a session that lends a lock engine.

// The connection string of VANDREL_TEST_PG; null, with a message, when it is not set.
inline const char *PgServer() {
    const char *pg = std::getenv("VANDREL_TEST_PG");
    if (pg == nullptr || *pg == '\0') {
        std::printf("VANDREL_TEST_PG is not set: no PostgreSQL server to measure against, nothing run.\n");
        return nullptr;
    }
    return pg;
}

// Installs the settings of environment BENCH of the DBMS: connection mode 2 with the connection string, and
// the extra lines of the section. The settings are read when the cache is made; the file is gone after.
inline std::unique_ptr<tConfigCache> InstallBenchSettings(const char *dbms, const std::string &connection,
                                                          const std::string &extra = "") {
    std::filesystem::path ini =
        std::filesystem::temp_directory_path() / ("vandrel-bench-" + std::to_string(getpid()) + ".ini");
    std::ofstream(ini) << "[General]\nODBC30=1\n[" << dbms << "/BENCH]\nConnectionMode=2\n"
                       << extra << "ConnectionString=" << connection << "\n";
    auto config = std::make_unique<tConfigCache>(ini.c_str());
    tDBConnection::SetConfigCache(config.get());
    std::filesystem::remove(ini);
    return config;
}

// Runs one text on a statement of its own.
inline bool RunSql(tDBConnection &connection, const std::string &sql) {
    std::unique_ptr<tStatement> statement(connection.CreateStatement());
    return statement && statement->ExecDirect(sql.c_str(), "bench", true, false);
}

// A session with nothing but a lock engine.
class tEngineSession : public tDBSessionServices {
public:
    explicit tEngineSession(tRecordLockEngine *engine) : m_engine(engine) {}
    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return m_engine; }

private:
    tRecordLockEngine *m_engine;
};

} // namespace vandrel::bench
