/*
 * Gives a test process its own PostgreSQL schema and points server environments at it. The outcome
 * of making the schema is kept in one static record, which later calls reuse. An environment is
 * added only when the schema exists, and its backends are counted by the application_name written
 * into its connection string.
 */
#include "tests/support/pgserver.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "tests/support/rawodbc.h"

namespace vandrel::test {

namespace {

struct tSchemaState {
    std::mutex lock;
    std::string conn;
    std::string name;
    std::string error;
    bool tried = false;
};

tSchemaState &State() {
    static tSchemaState state;
    return state;
}

void DropSchema() {
    tSchemaState &s = State();
    if (s.name.empty())
        return;
    std::string error;
    RawOdbcExec(s.conn, "drop schema if exists " + s.name + " cascade", error);
}

} // namespace

const std::string &tPgSchema::Name(const std::string &conn, std::string &error) {
    tSchemaState &s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // The first call settles the result: a failure is kept with its error and not tried again, and
    // the conn of a later call is ignored.
    if (!s.tried) {
        s.tried = true;
        s.conn = conn;
        // The process id keeps parallel test processes apart (ve_4711 for process 4711).
        std::string name = "ve_" + std::to_string(::getpid());
        if (RawOdbcExec(conn, "drop schema if exists " + name + " cascade", s.error) &&
            RawOdbcExec(conn, "create schema " + name, s.error)) {
            s.name = name;
            // Registered after State() has built its static record, so the handler runs at exit
            // before that record is destroyed.
            std::atexit(DropSchema);
        }
    }
    error = s.error;
    return s.name;
}

bool AddPgEnvironment(tVandrelProcess &process, const std::string &conn, const std::string &alias,
                      std::string &error, const std::string &appName) {
    const std::string &schema = tPgSchema::Name(conn, error);
    if (schema.empty())
        return false;
    std::string app = appName;
    if (app.empty())
        for (char c : alias)
            app += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string section = "POSTGRES/" + alias;
    process.Set(section, "ConnectionMode", "2");
    process.Set(section, "ConnectionString",
                conn + ";ConnSettings={set search_path to " + schema + ";set application_name to '" + app +
                    "'}");
    // No shared temporary-table cleanup job: its connection would show among the environment's backends.
    process.Set(section, "CheckSharedTempInterval", "0");
    return true;
}

// Gives -1 when the query fails, to tell that from a count of 0.
int CountPgBackends(const std::string &conn, const std::string &appName) {
    std::string value, error;
    if (!RawOdbcQueryFirstValue(
            conn, "select count(*) from pg_stat_activity where application_name = '" + appName + "'", value,
            error))
        return -1;
    return std::atoi(value.c_str());
}

} // namespace vandrel::test
