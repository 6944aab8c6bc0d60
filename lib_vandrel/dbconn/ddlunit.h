#pragma once

#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel {

// Makes a group of DDL statements one unit where the DBMS's DDL is transactional and the connection is not
// already inside a transaction: transaction mode from construction to Finish (or destruction, which rolls
// back), and always left again afterwards. Elsewhere it does nothing and the statements stand one by one.
// One thread, on the stack of the operation that runs the statements.
class tDDLUnit {
public:
    explicit tDDLUnit(tDBConnection &connection)
        : m_connection(connection),
          m_active(connection.SupportsTransactionalDDL() && !connection.IsInTransaction()) {
        if (m_active)
            m_active = m_connection.StrCmtCtl();
    }
    ~tDDLUnit() { Finish(false); }
    tDDLUnit(const tDDLUnit &) = delete;
    tDDLUnit &operator=(const tDDLUnit &) = delete;

    // Commits (ok) or rolls back; answers whether the unit's work stands.
    bool Finish(bool ok) {
        if (!m_active)
            return ok;
        m_active = false;
        if (ok)
            ok = m_connection.Commit();
        if (!ok)
            m_connection.Rollback();
        m_connection.EndCmtCtl();
        return ok;
    }
    bool IsActive() const { return m_active; }

private:
    tDBConnection &m_connection;
    bool m_active;
};

} // namespace vandrel
