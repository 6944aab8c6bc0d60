// The session's second connection for temporary tables, and the drops of temporary tables that wait for the
// end of the transaction.

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"

namespace vandrel {

int16_t tDBServer::OpenTempConnection() {
    tDBConnection *connection = GetConnection();
    if (connection == nullptr || tempConnection_)
        return 0;
    const char *dbms = connection->GetDBMSName();
    const char *alias = connection->GetAlias();
    const DBMSType kind = connection->GetDBMSType();
    const bool wanted =
        kind == DBMS_MSSQL ||
        (kind == DBMS_ORACLE && tDBConnection::GetConfigBool(dbms, alias, "OraTempConn", true) &&
         connection->IsInTransaction()) ||
        tDBConnection::GetConfigBool(dbms, alias, "TempTableConn", false);
    if (!wanted)
        return 0;
    std::unique_ptr<tDBConnection> temp =
        CreateDBConnection(dbms, alias, connection->GetUser(), connection->GetPassword(), false, false);
    if (!temp)
        return -19;
    temp->SetDBServer(this);
    if (!temp->Connect())
        return -19;
    if (tDBProperties *properties = GetProperties()) {
        tString id;
        temp->GetDBSessionId(id);
        properties->SetDBSessionLabel(temp->GetSessionIdColumn());
        properties->AddDBSessionId(id.c_str());
    }
    tempConnection_ = std::move(temp);
    return 0;
}

void tDBServer::PostponeTempTableDrop(const char *table) {
    postponedDrops_.Add(table);
}

void tDBServer::FreeTRNTempTables(const char *source) {
    tDBConnection *connection = tempConnection_ ? tempConnection_.get() : GetConnection();
    if (connection == nullptr)
        return;
    while (postponedDrops_.Count() > 0) {
        tString name(postponedDrops_.Get(0));
        postponedDrops_.Delete(0);
        if (Settings().TraceTempTables) {
            tString text;
            text.sprintf("Cleaning up Temporary Table [%s]\n", name.c_str());
            connection->LogInfo("tDBServer::FreeTRNTempTables", text.c_str());
        }
        if (connection->GetDBMSType() == DBMS_ORACLE && GetConnection())
            GetConnection()->ClearTable(name.c_str(), true);
        connection->DropTempTable(name.c_str(), source);
        connection->DropTempSequence(name.c_str(), source);
        connection->DropInsertTrigger(name.c_str(), "tDBServer::ROP_SQLEXEC(DROP)");
    }
}

} // namespace vandrel
