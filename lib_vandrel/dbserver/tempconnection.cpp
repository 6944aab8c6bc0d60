// The session's second connection for temporary tables, and the drops of temporary tables that wait for the
// end of the transaction.

#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/translate.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/isam/genericfile.h"

namespace vandrel {

// Manages a session's temporary tables, on a second database connection where one has been opened
// and on the main connection otherwise. OpenTempConnection decides whether that second connection
// is needed, and the drop methods then prefer it whenever it exists. Two lists carry the state:
// postponedDrops_ holds bare names that wait for FreeTRNTempTables, while tempTables_ owns table
// definitions, which DropSessionTempTable removes one by one and FreeTempTables empties. A return
// of 0 from OpenTempConnection means no failure, not that a second connection exists.
int16_t tDBServer::OpenTempConnection() {
    tDBConnection *connection = GetConnection();
    if (connection == nullptr || tempConnection_)
        return 0;
    const char *dbms = connection->GetDBMSName();
    const char *alias = connection->GetAlias();
    const DBMSType kind = connection->GetDBMSType();
    // SQL Server takes the second connection unconditionally. Oracle takes it when OraTempConn is
    // on (the default) and a transaction is running; otherwise TempTableConn, off by default,
    // decides. With the defaults, an Oracle session outside a transaction gets 0 and no second
    // connection, and a later call inside a transaction opens one.
    const bool wanted =
        kind == DBMS_MSSQL ||
        (IsOracleKind(kind) && tDBConnection::GetConfigBool(dbms, alias, "OraTempConn", true) &&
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
    // The member is set only after Connect succeeded. A failed attempt is freed with the local
    // pointer and leaves tempConnection_ empty, so the next call can try again.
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
        // The name is copied and taken off the list before the drops, because Delete removes the
        // entry it came from. A drop that fails therefore cannot keep the loop running, and its
        // name is not retried.
        tString name(postponedDrops_.Get(0));
        postponedDrops_.Delete(0);
        if (Settings().TraceTempTables) {
            tString text;
            text.sprintf("Cleaning up Temporary Table [%s]\n", name.c_str());
            connection->LogInfo("tDBServer::FreeTRNTempTables", text.c_str());
        }
        // On Oracle the ClearTable call goes to the main connection, even when the drops below run
        // on the second one.
        if (IsOracleKind(connection->GetDBMSType()) && GetConnection())
            GetConnection()->ClearTable(name.c_str(), true);
        connection->DropTempTable(name.c_str(), source);
        connection->DropTempSequence(name.c_str(), source);
        connection->DropInsertTrigger(name.c_str(), "tDBServer::ROP_SQLEXEC(DROP)");
    }
}

bool tDBServer::RefuseOpenTempTable(const char *table, const char *shown, const char *source) {
    // Work areas are numbered from 1 up to and including GetFileCount(). The match is
    // case-sensitive and uses table; shown only appears in the message.
    for (int16_t area = 1; area <= GetFileCount(); ++area) {
        tGenericFile *file = GetFile(area);
        if (file && file->IsTempTable() && std::strcmp(table, file->GetTableName()) == 0) {
            tString text;
            text.sprintf(Translate("tDBServer", "TABLE STILL IN USE : FAILED TO DELETE Temporary Table %s"),
                         shown);
            GetConnection()->SetError(FILE_IN_USE, source, text.c_str(), true);
            return true;
        }
    }
    return false;
}

int16_t tDBServer::DropSessionTempTable(const char *table, const char *source) {
    tDBConnection *connection = GetConnection();
    if (RefuseOpenTempTable(table, table, source))
        return FILE_IN_USE;
    // The connection that made the table (the temporary-table connection, where the session has one)
    // drops it and knows it by its definition.
    tDBConnection *ddl = GetTempConnection() ? GetTempConnection() : connection;
    if (!ddl->DropTempTable(table, source)) {
        // The result is read from the main connection, so an error raised on the second one is
        // copied over first. Without the copy, the FILE_IN_USE test would look at whatever error
        // the main connection had last.
        if (ddl != connection)
            connection->CopyLastError(*ddl);
        return connection->GetLastErrorCode() == FILE_IN_USE ? FILE_IN_USE : COMMAND_FAILED;
    }
    // Reached only after a successful drop: a table that could not be dropped keeps its definition
    // in tempTables_, and FreeTempTables tries it again. The results of the sequence and trigger
    // drops do not change the return value.
    RemoveTempTableDef(table);
    ddl->DropTempSequence(table, source);
    ddl->DropInsertTrigger(table, source);
    return ZQ_NO_ERROR;
}

void tDBServer::AddTempTableDef(std::unique_ptr<tTableDefinition> definition) {
    if (!definition || !definition->IsTemporary())
        DoAssert("tempconnection", __LINE__,
                 Translate("tDBServer", "Internal Operation Failed - AddTempTableDef"));
    tempTables_.push_back(std::move(definition));
}

// The returned pointer stays owned by tempTables_ and is valid until the definition is removed
// there. A null name finds nothing.
tTableDefinition *tDBServer::FindTempTableDef(const char *name) {
    for (auto &definition : tempTables_)
        if (name != nullptr && std::strcmp(definition->GetName(), name) == 0) {
            definition->SetTemporary(true);
            return definition.get();
        }
    return nullptr;
}

bool tDBServer::RemoveTempTableDef(const char *name) {
    for (auto it = tempTables_.begin(); it != tempTables_.end(); ++it)
        if (name != nullptr && std::strcmp((*it)->GetName(), name) == 0) {
            tempTables_.erase(it);
            return true;
        }
    return false;
}

void tDBServer::FreeTempTables() {
    tDBConnection *connection = tempConnection_ ? tempConnection_.get() : GetConnection();
    if (connection == nullptr)
        return;
    const char *source = "tDBServer::FreeTempTables";
    // Without a live connection the definitions stay in the list and only the error is set.
    if (!connection->IsConnected()) {
        connection->SetError(
            -24, source, Translate("tDBServer", "Unable to Run FreeTempTables -- No Database Connection\n"),
            true);
        return;
    }
    connection->ClearLastError();
    while (!tempTables_.empty()) {
        tString name(tempTables_.front()->GetName());
        if (Settings().TraceTempTables) {
            tString text;
            text.sprintf(Translate("tDBServer", "Cleaning up Temporary Table [%s]\n"), name.c_str());
            connection->LogInfo(source, text.c_str());
        }
        connection->DropTempTable(name.c_str(), source);
        connection->DropTempSequence(name.c_str(), source);
        // The definition goes whatever the drops returned, which guarantees that the loop ends.
        tempTables_.erase(tempTables_.begin());
    }
}

// True means the caller may go on; having no connection counts as having no transaction. Otherwise
// the error is set on the main connection.
bool tDBServer::CheckNoTransaction(const char *source, const char *table) {
    tDBConnection *connection = GetConnection();
    if (connection == nullptr || !connection->IsInTransaction())
        return true;
    tString text;
    text.sprintf(
        Translate("tDBServer", "[ERROR] (from %s - table %s) Invalid operation with active transaction.\n"),
        source, table);
    connection->SetError(COMMAND_FAILED, source, text.c_str(), true);
    return false;
}

void tDBServer::CloseFileStatements(bool auxiliary) {
    for (int16_t area = 1; area <= GetFileCount(); ++area) {
        tGenericFile *file = GetFile(area);
        if (file == nullptr)
            continue;
        // The auxiliary pass covers query files too, while the other pass leaves their statements
        // open.
        if (auxiliary)
            file->CloseAuxStatement();
        else if (!file->IsQuery())
            file->CloseStatements();
    }
}

} // namespace vandrel
