#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {
constexpr const char *kSavepoint = "VANDREL_STMT";
} // namespace

// PostgreSQL aborts the whole transaction after any failed statement; a statement the file expects may fail
// (a lock that times out, a record number taken meanwhile) runs under a savepoint, so that only the statement
// is undone. The savepoint statements run on a statement of their own: the guarded statement keeps its error.
bool tISAMFile::BeginStatementGuard(const char *source) {
    if (!m_connection->IsInTransaction() || m_connection->GetDBMSType() != DBMS_POSTGRES)
        return false;
    tAutoStatement statement(m_connection->CreateStatement());
    tString sql("SAVEPOINT ");
    sql += kSavepoint;
    return statement.Get() && statement->ExecDirect(sql.c_str(), source, true, false);
}

void tISAMFile::EndStatementGuard(bool active, bool succeeded, const char *source) {
    if (!active)
        return;
    tAutoStatement statement(m_connection->CreateStatement());
    if (statement.Get()) {
        tString sql;
        if (!succeeded) {
            sql = "ROLLBACK TO SAVEPOINT ";
            sql += kSavepoint;
            statement->ExecDirect(sql.c_str(), source, true, false);
            statement->Close();
        }
        sql = "RELEASE SAVEPOINT ";
        sql += kSavepoint;
        statement->ExecDirect(sql.c_str(), source, true, false);
    }
}

} // namespace vandrel
