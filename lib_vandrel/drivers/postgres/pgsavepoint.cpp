// Statement savepoints: inside an explicit transaction PostgreSQL rejects every statement after a failed one
// until the transaction ends, so a statement that is allowed to fail runs under a savepoint of its own.
// psqlODBC does that itself at its default level of rollback on errors (statement): it sets a savepoint
// before each statement of a transaction and rolls back to it when the statement fails. A savepoint of ours
// would then only add exchanges, so there is one only when the connection chose another level.

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/odbc/connstring.h"
#include "lib_vandrel/odbc/odbclib.h"

namespace vandrel {

namespace {
constexpr const char *kWhere = "tPostgresConnection::StatementSavepoint";

// The level of rollback on errors a psqlODBC Protocol value names ("7.4-2": 2); 2 (statement), the
// driver's default, without a level.
int RollbackLevelOf(const std::string &protocol) {
    const size_t dash = protocol.rfind('-');
    if (dash == std::string::npos || dash + 1 >= protocol.size())
        return 2;
    return std::atoi(protocol.c_str() + dash + 1);
}
} // namespace

bool tPostgresConnection::DriverRollsBackStatements() {
    if (m_rollbackLevel < 0) {
        // Unless the driver is known to set its savepoints, ours run: another driver in psqlODBC's place (a
        // stand-in), or a level that cannot be read.
        m_rollbackLevel = 0;
        if (std::strstr(GetDriverFileName(), "psqlodbc") == nullptr)
            return false;
        const std::string &completed = GetCompletedConnectionString();
        if (!completed.empty()) {
            // psqlODBC answers the connect with the settings it took, from the string, the login's keys or
            // the data source: its level among them, as Protocol or A1.
            tConnString conn(completed);
            if (conn.Has("Protocol"))
                m_rollbackLevel = RollbackLevelOf(conn.Get("Protocol"));
            else if (conn.Has("A1"))
                m_rollbackLevel = RollbackLevelOf(conn.Get("A1"));
        } else {
            // Connected with SQLConnect to the data source named by the alias: its setting.
            const tODBCApi &api = Api();
            if (api.SQLGetPrivateProfileString != nullptr) {
                char buffer[64] = {0};
                api.SQLGetPrivateProfileString(GetAlias(), "Protocol", "", buffer, sizeof buffer, "odbc.ini");
                m_rollbackLevel = RollbackLevelOf(buffer);
            }
        }
    }
    return m_rollbackLevel == 2;
}

bool tPostgresConnection::SetStatementSavepoint() {
    if (!IsInTransaction() || DriverRollsBackStatements())
        return false;
    return Exec("SAVEPOINT VANDREL_STMT", kWhere);
}

void tPostgresConnection::EndStatementSavepoint(bool failed) {
    if (failed)
        Exec("ROLLBACK TO SAVEPOINT VANDREL_STMT", kWhere);
    Exec("RELEASE SAVEPOINT VANDREL_STMT", kWhere);
}

} // namespace vandrel
