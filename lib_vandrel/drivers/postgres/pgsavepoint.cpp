// Statement savepoints: inside an explicit transaction PostgreSQL rejects every statement after a failed one
// until the transaction ends, so a statement that is allowed to fail runs under a savepoint of its own.

#include "lib_vandrel/drivers/postgres/pgconnection.h"

namespace vandrel {

namespace {
constexpr const char *kWhere = "tPostgresConnection::StatementSavepoint";
} // namespace

bool tPostgresConnection::SetStatementSavepoint() {
    if (!IsInTransaction())
        return false;
    return Exec("SAVEPOINT VANDREL_STMT", kWhere);
}

void tPostgresConnection::EndStatementSavepoint(bool failed) {
    if (failed)
        Exec("ROLLBACK TO SAVEPOINT VANDREL_STMT", kWhere);
    Exec("RELEASE SAVEPOINT VANDREL_STMT", kWhere);
}

} // namespace vandrel
