// Open and close: a table name becomes a work area of the session (a table, a native temporary table or the
// catalogue), and a work area is given back.

#include <optional>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/isam/queryfile.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

constexpr const char *kOpenSource = "tDBServer::ROP_OPEN";

} // namespace

void RegisterOpenRequests(tRequestTable &table) {
    table.Add(OP_OPEN, &tDBServer::ROP_OPEN);
    table.Add(OP_CLOSE, &tDBServer::ROP_CLOSE);
    table.Add(OP_JUSTCLOSE, &tDBServer::ROP_JUSTCLOSE);
}

// Handles an ordinary table in two stages: the open is registered with the lock engine first, and
// only then is a file object created, opened and stored in a work area. A failure after the first
// stage has to undo the registration. The catalogue and native temporary tables branch off before
// it.
void tDBServer::ROP_OPEN() {
    tDBConnection *connection = GetConnection();
    if (connection)
        connection->ClearLastError();
    // The fields come in a fixed order: table name, read-only flag, exclusive flag. They must be
    // read before Buffer().Reset(), because the same buffer then takes the reply.
    tFieldReader fields = Fields();
    tString name = fields.Text();
    bool readOnly = fields.Flag();
    const bool exclusive = fields.Flag();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    if (IsTraceActive()) {
        tString &trace = TraceText();
        trace += "-- Open File ";
        trace += GetAlias();
        trace += "|";
        trace += name;
        if (readOnly)
            trace += " [READONLY]";
        trace += exclusive ? " [EXCLUSIVE]" : " [SHARED]";
    }
    if (connection == nullptr || name.IsEmpty()) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // The catalogue is tested ahead of the ISAM check, so the table list can be read on a
    // connection that has no ISAM support or has it switched off.
    if (name == "QOR_FILES") {
        Catalog();
        return;
    }
    if (!connection->SupportsISAM() || !connection->GetSettings().IsamConnection) {
        connection->SetError(COMMAND_FAILED, kOpenSource,
                             Tr("OpenFile only supported when ISAM support is ENABLED.\n"), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    UpdateLockOwnerInfo();
    // This branch leaves before read-only is forced below, so on a read-only connection a native
    // temporary table still opens with the flag the client sent.
    if (connection->IsNativeTempName(name.c_str())) {
        OpenNativeTempTable(name, readOnly);
        return;
    }
    // A write open is not refused here but turned into a read-only one. The changed flag also
    // skips the view test further down and is what the file finally gets through SetReadOnly.
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        readOnly = true;
        if (IsTraceActive())
            TraceText() += " [FORCED_READONLY]";
    }

    // This only logs a warning; the open goes on with the name as it is.
    if (name.Find("_BKP") > 0) {
        tString text;
        text.sprintf(Tr("Table [%s] has reserved file suffix. Avoid use _BKP table name suffix.\n"),
                     name.c_str());
        connection->LogWarning(kOpenSource, text.c_str());
    }
    const bool sharedTemp = IsTempTableName(name.c_str());
    tRecordLockEngine *engine = GetLockEngine();
    tTableDefPtr definition;
    // The table lock guards the definition (built and shared the first time) and the open's registration,
    // so that a structural change of the table sees the open or the open sees the change; the database
    // round trips of the open run outside it. A cached definition is found and registered under the shared
    // entry, so opens of a cached table do not queue behind each other; only the build takes the lock
    // exclusively (one definition however many sessions open an unseen table at once).
    auto findAndRegister = [&](tNamedLockMode mode, bool create) -> int16_t {
        // The lock lives as long as this lambda call, so a shared attempt has released it before
        // the exclusive attempt asks for it.
        tTableLock tableLock(connection->GetAlias(), name.c_str(), mode);
        // A lock engine that went away in the middle of a call (a SLAVE's master) answered nothing: the
        // table's definition it keeps, or an open elsewhere, is not known.
        definition = connection->GetCacheTableDef(name.c_str(), connection->GetAlias(), create);
        if (!definition)
            return engine != nullptr && engine->LastCallLost() ? LOCKCLIENT_FAILED : COMMAND_FAILED;
        // Returning 0 requires a non-null engine. Code after a successful registration relies on
        // this and uses engine without testing it again.
        if (engine != nullptr && engine->SetOpen(GetThreadId(), definition->GetHashId(),
                                                 definition->GetFullName(), exclusive ? 1 : 0, 0))
            return 0;
        // A refused registration means two different things: FILE_IN_USE when the engine answered
        // no, LOCKCLIENT_FAILED when there is no engine or its answer was lost.
        return engine == nullptr || engine->LastCallLost() ? LOCKCLIENT_FAILED : FILE_IN_USE;
    };
    int16_t found = findAndRegister(tNamedLockMode::Shared, false);
    // Only a plain cache miss leads to the second, building attempt; a table in use or a lost
    // engine would not be helped by it. A shared temporary table is never built here, so a miss
    // for it ends as COMMAND_FAILED.
    if (found == COMMAND_FAILED && !sharedTemp)
        found = findAndRegister(tNamedLockMode::Exclusive, true);
    // FILE_IN_USE sets no error text here and reaches the client as the return code alone; the
    // other two codes also set an error on the connection.
    if (found != 0) {
        if (found == COMMAND_FAILED)
            connection->SetError(COMMAND_FAILED, kOpenSource, Tr("Failed to obtaint Table Definition"), true);
        if (found == LOCKCLIENT_FAILED) {
            tString text;
            text.sprintf(Tr("LOCK ENGINE NOT AVAILABLE - the open of table %s could not be registered.\n"),
                         name.c_str());
            connection->SetError(LOCKCLIENT_FAILED, kOpenSource, text.c_str(), true);
        }
        connection->TakeJoinInfo();
        Buffer().SetRetCode(found);
        return;
    }
    const int32_t hashId = definition->GetHashId();
    const char *fullName = definition->GetFullName();
    // Both values come from definition, so definition must stay in place for as long as this
    // lambda may run.
    auto unregister = [&] { engine->SetClose(GetThreadId(), hashId, fullName, 0); };
    // A view is tested with ViewTest whatever the read-only flag says; the test for views that
    // refer to the table applies to real tables only.
    if (definition->IsView()) {
        if (!connection->ViewTest(name.c_str())) {
            unregister();
            Buffer().SetRetCode(COMMAND_FAILED);
            return;
        }
    } else if (!readOnly) {
        // Only a write open is refused over views; a read-only open asks the database nothing here.
        tStringList views;
        // The names found are joined by commas, so views V1 and V2 end the message with "VIEW(s)
        // V1,V2".
        if (connection->TableHasView(name.c_str(), views)) {
            tString text;
            text.sprintf(Tr("OPEN ERROR : TABLE %s REFERENCED IN VIEW(s) "), name.c_str());
            for (int32_t i = 0; i < views.Count(); ++i) {
                if (i > 0)
                    text += ",";
                text += views.Get(i);
            }
            connection->SetError(COMMAND_FAILED, kOpenSource, text.c_str(), true);
            unregister();
            Buffer().SetRetCode(COMMAND_FAILED);
            return;
        }
    }

    // From here a failure must give the open registration back.
    auto refuse = [&](int16_t status) {
        // The reset matters because some callers get here after the success code and the area
        // number were written; without it the client would receive those ahead of the failure
        // status.
        unregister();
        Buffer().Reset();
        Buffer().SetRetCode(status);
    };
    // A failed cache registration costs a console warning and nothing more; the open continues.
    if (IsCacheNotifyOn() && GetLocation() > 0 &&
        !engine->SetCache(GetThreadId(), hashId, fullName, GetLocation(), 0)) {
        tString text;
        text.sprintf(Tr("Failed to Set Cache Notify to [%s] Location [%i]\n"), fullName, GetLocation());
        ConsoleLogPrintf("[WARN] %s", text.c_str());
    }

    // Work areas are numbered from 1, so a value below 1 means that none is free.
    const int16_t area = GetFreeFileIndex();
    if (area < 1) {
        refuse(COMMAND_FAILED);
        return;
    }
    // The code and the area number go in before Open is handed the same buffer, so anything Open
    // adds comes after them.
    Buffer().SetRetCode(ZQ_NO_ERROR);
    Buffer().PutShort(area);
    tDBConnection *fileConnection = connection;
    // A shared temporary table is opened through the session's temporary connection. If
    // OpenTempConnection succeeds but yields no connection object, the session's main connection
    // is used instead.
    if (sharedTemp) {
        if (OpenTempConnection() != 0) {
            refuse(COMMAND_FAILED);
            return;
        }
        if (tDBConnection *temp = GetTempConnection())
            fileConnection = temp;
    }
    // The unique_ptr destroys the file on each early return below; ownership leaves it only at
    // StoreFile. The cast removes const from a definition taken from the shared cache, so a change
    // made through this pointer would not stay within this session.
    std::unique_ptr<tISAMFile> file(fileConnection->CreateISAMFile(
        &Buffer(), const_cast<tTableDefinition *>(definition.get()), static_cast<int32_t>(GetThreadId())));
    if (!file) {
        refuse(COMMAND_FAILED);
        return;
    }
    file->SetSession(this);
    // The join information comes from the session's main connection, even when the file itself
    // runs on the temporary one.
    file->SetJoins(connection->TakeJoinInfo());
    if (int16_t status = file->Open(Buffer(), area); status != 0) {
        refuse(status);
        return;
    }
    file->SetReadOnly(readOnly);
    file->SetExclusive(exclusive);
    // The count rises only after Open succeeded, so the refusals above have nothing to lower.
    CountOpenFiles(1);
    StoreFile(area, file.release());
}

// A native temporary table of this session: no lock-engine registration and no table lock, exclusive by
// nature.
void tDBServer::OpenNativeTempTable(tString name, bool readOnly) {
    tDBConnection *connection = GetConnection();
    if (IsTraceActive())
        TraceText() += " [TEMP]";
    // The leading character marks the name as native temporary for IsNativeTempName; it is removed
    // before the name is handed to MakeNativeTempName and looked up.
    name.Delete(0, 1);
    if (!connection->MakeNativeTempName(name)) {
        connection->SetError(COMMAND_FAILED, kOpenSource,
                             Tr("[ERROR] Native Temporary file not supported.\n"), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // The definition must already be known to the session: nothing here builds one from the
    // database, and a missing one ends the open.
    tTableDefinition *definition = FindTempTableDef(name.c_str());
    if (definition == nullptr) {
        connection->SetError(COMMAND_FAILED, kOpenSource,
                             Tr("[ERROR] Temporary file definition not found.\n"), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    const int16_t area = GetFreeFileIndex();
    tDBConnection *fileConnection = connection;
    // The temporary connection is preferred when there is one, except on Oracle kinds, where the
    // file stays on the session's main connection.
    if (tDBConnection *temp = GetTempConnection(); temp && !IsOracleKind(connection->GetDBMSType()))
        fileConnection = temp;
    std::unique_ptr<tISAMFile> file;
    // Without a free area no file is created, so the single null test below covers both a full
    // table of work areas and a failed creation.
    if (area > 0)
        file.reset(
            fileConnection->CreateISAMFile(&Buffer(), definition, static_cast<int32_t>(GetThreadId())));
    if (!file) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    Buffer().SetRetCode(ZQ_NO_ERROR);
    Buffer().PutShort(area);
    file->SetSession(this);
    // With no lock-engine registration to give back, clearing the half-written reply and setting
    // the status is all a failed open needs.
    if (int16_t status = file->Open(Buffer(), area); status != 0) {
        Buffer().Reset();
        Buffer().SetRetCode(status);
        return;
    }
    file->SetReadOnly(readOnly);
    file->SetExclusive(true);
    CountOpenFiles(1);
    StoreFile(area, file.release());
}

// The catalogue pseudo-table QOR_FILES: a query file over the DBMS's table list.
void tDBServer::Catalog() {
    tDBConnection *connection = GetConnection();
    tString sql;
    // An empty statement is how a driver says that it has no table list.
    connection->GetTableListSQL(sql);
    if (sql.IsEmpty()) {
        connection->SetError(COMMAND_FAILED, "tDBServer::Catalog", Tr("Catalog not supported"), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    std::unique_ptr<tQueryFile> file(
        connection->GetQueryFile(&Buffer(), static_cast<int32_t>(GetThreadId()), sql.c_str(), nullptr));
    // GetQueryFile was given this buffer, so it is cleared before either reply is written.
    Buffer().Reset();
    if (!file) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    file->SetSession(this);
    file->SetOwner(static_cast<uint32_t>(GetThreadId()));
    const int16_t area = GetFreeFileIndex();
    if (area < 1) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // Every DBMS names its list column its own way; clients know it by one name.
    if (tTableDefinition *definition = file->GetTableDef(); definition && definition->GetFieldCount() > 0)
        definition->GetField(0)->Name = "FNAMF1";
    Buffer().SetRetCode(ZQ_NO_ERROR);
    Buffer().PutShort(area);
    file->Open(Buffer(), area);
    StoreFile(area, file.release());
    CountOpenFiles(1);
}

void tDBServer::ROP_CLOSE() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    if (IsTraceActive()) {
        tString &trace = TraceText();
        if (!file->IsQuery()) {
            trace += "-- Close File ";
            if (tTableDefinition *definition = file->GetTableDef())
                trace += definition->GetFullName();
            trace += " ID  ";
        } else {
            trace += file->IsPreparedQuery() ? "-- Close Prepared Query File ID " : "-- Close Query File ID ";
        }
        trace += tString(static_cast<int>(area));
    }
    // Closing a prepared query only restarts it. The statement and its work area stay for another
    // bind until ROP_SQLFREE closes them.
    if (file->IsPreparedQuery()) {
        file->Restart();
        Buffer().SetRetCode(ZQ_NO_ERROR);
        return;
    }
    // Closing the area and lowering the count undo the StoreFile and CountOpenFiles(1) of the
    // open.
    CloseWorkArea(area);
    CountOpenFiles(-1);
    Buffer().SetRetCode(ZQ_NO_ERROR);
}

void tDBServer::ROP_JUSTCLOSE() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    if (IsTraceActive()) {
        TraceText() += "-- Close Prepared Query File ID ";
        TraceText() += tString(static_cast<int>(area));
    }
    // Other kinds of file are left open and untouched, yet the client still gets ZQ_NO_ERROR.
    if (file->IsPreparedQuery()) {
        file->Restart();
        CountOpenFiles(-1);
    }
    Buffer().SetRetCode(ZQ_NO_ERROR);
}

} // namespace vandrel
