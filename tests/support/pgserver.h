#pragma once

#include <string>

#include "tests/support/vandrelprocess.h"

namespace vandrel::test {

// A schema of the test PostgreSQL for one test process (and a tag to tell its sessions apart in
// pg_stat_activity), made on first use and dropped when the process ends.
class tPgSchema {
public:
    // The schema of this process; empty (with the reason in error) when the server cannot be reached.
    static const std::string &Name(const std::string &conn, std::string &error);
};

// Adds the environment POSTGRES/<alias> to a server process: the test PostgreSQL's connection string (mode
// 2), working in this process's schema, with application_name set to appName (default: the alias in lower
// case), plus the given extra lines ("key=value\n..."). Its logins start no shared temporary-table cleanup
// (CheckSharedTempInterval 0), so that its backends are the sessions' own. False when the schema cannot be
// made.
bool AddPgEnvironment(tVandrelProcess &process, const std::string &conn, const std::string &alias,
                      std::string &error, const std::string &appName = "");

// The backends of the test PostgreSQL whose application_name is appName.
int CountPgBackends(const std::string &conn, const std::string &appName);

} // namespace vandrel::test
