// Index helpers of the internal commands and the index-deletion request: drop one index or all of a table,
// list a table's indexes, tell whether an index is descending, and give the key of a table's unique index.
// Each works on the session connection under the named lock of the table, except the list.

#include <optional>
#include <strings.h>

#include "lib_base/translate.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

// Works on the indexes of one table through the session's connection and its cached table
// definition. An index is either a real one, dropped with a statement the connection builds, or a
// virtual one, which is dropped by deleting its rows from QOR_VIRTUALIDX. The dropping methods
// refuse a read-only connection, take the table lock, make the change and then reload the cached
// definition, so that later lookups see the new set of indexes. The reading methods walk the
// definition's indexes and give false or no text when there is no connection or definition.
const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

// A null text becomes an empty string, which lets DeleteVirtualIndexRows convert the index name
// before it tests whether one was given.
tString Upper(const char *text) {
    tString copy(text ? text : "");
    copy.Upper();
    return copy;
}

// Deletes rows of the environment's virtual indexes; the values are bound, never pasted into the text.
bool DeleteVirtualIndexRows(tDBConnection &connection, const char *table, const char *index,
                            const char *source) {
    // The markers are filled by position, so the parameters must be added in the order
    // environment, table, index.
    tString sql("DELETE FROM QOR_VIRTUALIDX WHERE IDX_ENV = ? AND IDX_TABLE = ?");
    // The parameters are built from raw pointers into these strings, so the strings must stay in
    // scope and unchanged until the statement has run.
    tString env = Upper(connection.GetAlias());
    tString name = Upper(table);
    tString indexName = Upper(index);
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(env.c_str()), env.Length(), true));
    params.Add(new tBindParam('C', const_cast<char *>(name.c_str()), name.Length(), true));
    // A null index leaves the name condition out, and the delete then covers all virtual indexes
    // of the table in this environment.
    if (index != nullptr) {
        sql += " AND IDX_NAME = ?";
        params.Add(new tBindParam('C', const_cast<char *>(indexName.c_str()), indexName.Length(), true));
    }
    tAutoStatement statement(connection.CreateStatement());
    // Failing to get a statement counts the same as a failed execution.
    return statement.Get() && statement->ExecuteWithParams(sql.c_str(), &params, source, true, false);
}

bool ExecuteOnce(tDBConnection &connection, const char *sql, const char *source) {
    tAutoStatement statement(connection.CreateStatement());
    return statement.Get() && statement->ExecDirect(sql, source, true, false);
}

} // namespace

// Takes "table|index" and returns true only if the index was dropped and the cached definition was
// reloaded as well.
bool tDBServer::DropOneIndex(const char *argument) {
    const char *source = "tDBServer::DropOneIndex";
    tDBConnection *connection = GetConnection();
    if (connection == nullptr)
        return false;
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        connection->SetError(COMMAND_FAILED, source, Tr("Drop Index not supported on READONLY Connection\n"),
                             true);
        return false;
    }
    tString text(argument ? argument : "");
    // For "ORDERS|ORDERS_1" the bar is at 6, so the table is the first 6 characters and the index
    // is everything from position 7.
    const int bar = text.FindChar('|');
    if (bar < 0) {
        tString message;
        message.sprintf(Tr("Index not specified on DropIndex [%s]\n"), text.c_str());
        connection->SetError(COMMAND_FAILED, source, message.c_str(), true);
        return false;
    }
    const tString table = text.Copy(0, bar);
    const tString index = text.Copy(bar + 1);
    // The lock object lives until the return, so it covers the drop and the reload together.
    tTableLock lock(connection->GetAlias(), table.c_str());
    bool dropped;
    // A virtual index is removed through its rows, so no DROP statement is built for it.
    if (connection->IsVirtualIndex(index.c_str())) {
        dropped = DeleteVirtualIndexRows(*connection, table.c_str(), index.c_str(), source);
    } else {
        tString sql;
        connection->DropIndex(sql, table.c_str(), index.c_str());
        dropped = ExecuteOnce(*connection, sql.c_str(), source);
    }
    // The reload is skipped when the drop failed, since the definition has not changed then.
    return dropped && connection->ReloadCacheTableDef(table.c_str()) == 0;
}

// Removes the virtual indexes with one delete and the real ones one at a time, in the order of the
// cached definition.
bool tDBServer::DropAllIndexes(const char *table) {
    const char *source = "tDBServer::DropAllIndexes";
    tDBConnection *connection = GetConnection();
    if (connection == nullptr)
        return false;
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        connection->SetError(COMMAND_FAILED, source,
                             Tr("Drop All Indexes not supported on READONLY Connection\n"), true);
        return false;
    }
    tTableLock lock(connection->GetAlias(), table);
    // This pointer keeps the definition in use through the loop; the reload has to wait until the
    // loop no longer needs it.
    tTableDefPtr definition = connection->GetCacheTableDef(table, connection->GetAlias(), true);
    if (!definition)
        return false;
    DeleteVirtualIndexRows(*connection, definition->GetName(), nullptr, source);
    bool dropped = true;
    // The first real index that cannot be dropped ends the loop, and the ones after it stay.
    for (int32_t i = 0; i < definition->GetIndexCount() && dropped; ++i) {
        const tIndexDefinition *index = definition->GetIndex(i);
        if (index->Virtual)
            continue;
        tString sql;
        connection->DropIndex(sql, table, index->Name.c_str());
        dropped = ExecuteOnce(*connection, sql.c_str(), source);
    }
    // Reloads even after a failed drop, because indexes earlier in the list may already be gone.
    if (connection->ReloadCacheTableDef(table) != 0)
        return false;
    return dropped;
}

// Appends entries of the form name, V for virtual or R for real, then the key fields, such as
// "ORD1,R,CODE,DAY;ORD2,V,NAME". The text in out is not cleared first, and it stays as it was when
// there is no definition.
void tDBServer::GetIndexList(const char *table, tString &out) {
    tDBConnection *connection = GetConnection();
    if (connection == nullptr)
        return;
    tTableDefPtr definition = connection->GetCacheTableDef(table, connection->GetAlias(), true);
    if (!definition)
        return;
    for (int32_t i = 0; i < definition->GetIndexCount(); ++i) {
        const tIndexDefinition *index = definition->GetIndex(i);
        if (i > 0 && !out.IsEmpty())
            out += ";";
        out += index->Name;
        out += index->Virtual ? ",V" : ",R";
        for (int32_t k = 0; k < index->GetKeyCount(); ++k) {
            // A key can hold a field number past the table's last field; it has no name to list
            // and is left out.
            const int16_t fieldNo = index->GetKey(k);
            if (fieldNo >= definition->GetFieldCount())
                continue;
            out += ",";
            out += definition->GetField(fieldNo)->Name;
        }
    }
}

// Takes "table.index", split at the first dot, and returns the ReverseScan flag of the first index
// that matches. An unknown index gives false, just like an ascending one.
bool tDBServer::IsIndexReverse(const char *argument) {
    const char *source = "tDBServer::IsIndexReverse";
    tDBConnection *connection = GetConnection();
    if (connection == nullptr)
        return false;
    tString text(argument ? argument : "");
    const int dot = text.FindChar('.');
    if (dot < 0) {
        tString message;
        message.sprintf(Tr("Index not specified on IsIndexReverse [%s]\n"), text.c_str());
        connection->SetError(COMMAND_FAILED, source, message.c_str(), true);
        return false;
    }
    const tString table = text.Copy(0, dot);
    const tString index = text.Copy(dot + 1);
    // An empty name must stop here, since comparing zero characters below would match the first
    // index.
    if (index.IsEmpty())
        return false;
    tTableLock lock(connection->GetAlias(), table.c_str());
    tTableDefPtr definition = connection->GetCacheTableDef(table.c_str(), connection->GetAlias(), true);
    if (!definition)
        return false;
    for (int32_t i = 0; i < definition->GetIndexCount(); ++i) {
        const tIndexDefinition *candidate = definition->GetIndex(i);
        // Compares just the length of the asked name, ignoring case, so a leading part of an index
        // name is enough and the first match in definition order decides.
        if (candidate->Name.Length() >= index.Length() &&
            strncasecmp(candidate->Name.c_str(), index.c_str(), static_cast<size_t>(index.Length())) == 0)
            return candidate->ReverseScan;
    }
    return false;
}

// Gives the key of the index named after the table plus "_unq", ignoring case, as field names
// joined by "+". A key of CODE, DAY and the record number gives "CODE+DAY". The text is empty when
// there is no such index.
void tDBServer::GetUniqueIndexKey(const char *table, tString &out) {
    out.Clear();
    tDBConnection *connection = GetConnection();
    if (connection == nullptr)
        return;
    tTableLock lock(connection->GetAlias(), table);
    tTableDefPtr definition = connection->GetCacheTableDef(table, connection->GetAlias(), true);
    if (!definition)
        return;
    tString wanted(table ? table : "");
    wanted += "_unq";
    for (int32_t i = 0; i < definition->GetIndexCount(); ++i) {
        const tIndexDefinition *index = definition->GetIndex(i);
        if (index->Name.CompareNoCase(wanted.c_str()) != 0)
            continue;
        // The last key field is the record number that makes the key unique.
        for (int32_t k = 0; k + 1 < index->GetKeyCount(); ++k) {
            const int16_t fieldNo = index->GetKey(k);
            if (fieldNo >= definition->GetFieldCount())
                continue;
            // Testing the text and not k avoids a leading "+" when the first key field was
            // skipped.
            if (!out.IsEmpty())
                out += "+";
            out += definition->GetField(fieldNo)->Name;
        }
        return;
    }
}

} // namespace vandrel
