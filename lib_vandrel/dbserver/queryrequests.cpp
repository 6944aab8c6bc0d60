// Query and prepared-statement requests (result sets as work areas, parameters bound to a prepared query),
// the refresh of a table's cached definition, and stored-procedure calls.

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/queryvalues.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/dbserver/typedfields.h"
#include "lib_vandrel/isam/queryfile.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

constexpr const char *kRefresh = "tDBServer::ROP_REFRESHFILE";

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

// A statement text EXEC starts with runs a procedure; a read-only session takes none of them as a query.
bool StartsWithExec(const char *sql) {
    // Leading blanks, tabs and line ends are skipped, then four letters are compared without
    // regard to case. So "\n exec p1" and "EXECUTE p1" both match, while "SELECT 1" does not.
    while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n')
        ++sql;
    return strncasecmp(sql, "EXEC", 4) == 0;
}

} // namespace

void RegisterQueryRequests(tRequestTable &table) {
    table.Add(OP_QUERY, &tDBServer::ROP_QUERY);
    table.Add(OP_QUERY2, &tDBServer::ROP_QUERY2);
    table.Add(OP_SQLPREPARE, &tDBServer::ROP_SQLPREPARE);
    table.Add(OP_SQLBIND, &tDBServer::ROP_SQLBIND);
    table.Add(OP_SQLFREE, &tDBServer::ROP_SQLFREE);
    table.Add(OP_REFRESHFILE, &tDBServer::ROP_REFRESHFILE);
    table.Add(OP_SPEXEC, &tDBServer::ROP_SPEXEC);
}

// The work area of a new query, once the text passed the statement-kind test of the session's driver (the
// one test of OP_QUERY, OP_QUERY2, OP_SQLPREPARE and OP_SQLTOARR, before anything runs); a read-only session
// also runs nothing that calls a procedure, and nothing its driver keeps from read-only sessions
// (ReadOnlyTextFault). 0 when the reply (-19) is written.
int16_t tDBServer::QueryWorkArea(const char *source, const tString &sql) {
    tDBConnection *connection = GetConnection();
    // The request is gone after this reset, so callers must have copied every field out of the
    // buffer before they call.
    Buffer().Reset();
    if (connection == nullptr) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return 0;
    }
    // Clearing the old error also serves ROP_SQLPREPARE, which later takes an empty error text to
    // mean that the driver reported nothing itself.
    connection->ClearLastError();
    const bool readOnly = connection->IsReadOnly();
    // The EXEC test counts for read-only sessions only; elsewhere the driver's IsQueryStatement
    // alone decides.
    if (!connection->IsQueryStatement(sql.c_str()) || (readOnly && StartsWithExec(sql.c_str()))) {
        tString text;
        text.sprintf(Tr("Invalid Select / Query Statement : %s"), sql.c_str());
        connection->SetError(COMMAND_FAILED, source, text.c_str(), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return 0;
    }
    // A null fault means the text may run, and a writable session skips the question altogether.
    // The fault is a phrase that is translated and placed inside the message.
    if (const char *fault = readOnly ? connection->ReadOnlyTextFault(sql.c_str()) : nullptr) {
        tString text;
        text.sprintf(Tr("Invalid statement execute due READONLY connection, %s. STMT (%s)"), Tr(fault),
                     sql.c_str());
        connection->SetError(COMMAND_FAILED, source, text.c_str(), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return 0;
    }
    // Callers test for a result below 1, which covers both the refusals above and the lack of a
    // free area. The text is noted as client SQL only once an area is available.
    const int16_t area = GetFreeFileIndex();
    if (area < 1) {
        Buffer().SetRetCode(COMMAND_FAILED);
    } else {
        clientSqlRequest_ = true;
        connection->NoteClientText(sql.c_str());
    }
    return area;
}

// Stores a new query file in a work area and writes the open reply; -19 alone when there is none.
void tDBServer::OpenQueryFile(tGenericFile *file, int16_t area) {
    // The driver had access to this buffer while it created the file, so it is cleared before the
    // reply is started.
    Buffer().Reset();
    if (file == nullptr) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    file->SetSession(this);
    file->SetOwner(static_cast<uint32_t>(GetThreadId()));
    // The order is part of the reply: status, area number, then whatever Open adds to the same
    // buffer. ROP_OPEN answers in the same way.
    Buffer().SetRetCode(ZQ_NO_ERROR);
    Buffer().PutShort(area);
    file->Open(Buffer(), area);
    // The raw pointer is handed over to the work area here; the callers keep no hold on the file
    // after this method.
    StoreFile(area, file);
    CountOpenFiles(1);
    TraceLine("-- Opened Query ID %d\n", static_cast<int>(area));
}

void tDBServer::ROP_QUERY() {
    tString sql;
    if (!ReadSQLText(sql))
        return;
    const int16_t area = QueryWorkArea("tDBServer::ROP_QUERY", sql);
    if (area < 1)
        return;
    tDBConnection *connection = GetConnection();
    // The last argument is null because this request carries no parameter values; ROP_QUERY2
    // passes its list there.
    tQueryFile *file = connection->GetQueryFile(&Buffer(), GetThreadId(), sql.c_str(), nullptr);
    OpenQueryFile(file, area);
}

void tDBServer::ROP_QUERY2() {
    tFieldReader fields = Fields();
    // Not const, unlike the values, because ConvertParamMarkers rewrites this text in place.
    tString sql = fields.Text();
    const tString values = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    const int16_t area = QueryWorkArea("tDBServer::ROP_QUERY2", sql);
    if (area < 1)
        return;
    tDBConnection *connection = GetConnection();
    std::unique_ptr<tBindParamList> params = SplitQueryValues(values);
    // The values are checked against the text as the client sent it, before its markers are
    // converted. A return here leaves nothing open: the area number has not been used yet, and the
    // unique_ptr frees the list.
    if (!QueryValuesFit(*connection, sql, *params, "tDBServer::ROP_QUERY2")) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    connection->ConvertParamMarkers(sql);
    // release() passes the parameter list on to GetQueryFile, so params must not be used after
    // this call.
    tQueryFile *file = connection->GetQueryFile(&Buffer(), GetThreadId(), sql.c_str(), params.release());
    OpenQueryFile(file, area);
}

// A prepared query: the statement prepared, its work area opened without executing it. Drivers without
// prepared statements answer -19.
void tDBServer::ROP_SQLPREPARE() {
    tFieldReader fields = Fields();
    const tString sql = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    const int16_t area = QueryWorkArea("tDBServer::ROP_SQLPREPARE", sql);
    if (area < 1)
        return;
    tDBConnection *connection = GetConnection();
    tQueryFile *file = connection->PrepareStmt(&Buffer(), GetThreadId(), sql.c_str());
    // The general message is set only when the driver left no text of its own, so a real prepare
    // error is not overwritten. It relies on QueryWorkArea having cleared the previous error.
    if (file == nullptr && *connection->GetLastErrorText() == '\0')
        connection->SetError(COMMAND_FAILED, "tDBServer::ROP_SQLPREPARE",
                             Tr("Prepared statements are not supported on this connection.\n"), true);
    if (file != nullptr) {
        file->SetPreparedQuery(true);
        // The structure follows the first bind when the prepare could not describe the result.
        file->SetOpenPending(file->GetTableDef() == nullptr || file->GetTableDef()->GetFieldCount() == 0);
    }
    // A null file is passed on as well, since OpenQueryFile writes the failure reply for it.
    OpenQueryFile(file, area);
}

void tDBServer::ROP_SQLBIND() {
    tCommBuffer &buffer = Buffer();
    // The typed parameters follow these two numbers in the same buffer, so it must not be reset
    // before ReadTypedFields has run.
    const int16_t area = buffer.GetShort();
    const int16_t count = buffer.GetShort();
    if (RequestIsShort())
        return;
    tGenericFile *file = GetFile(area);
    auto *query = dynamic_cast<tQueryFile *>(file);
    // An empty area answers INVALID_FILE; an area that holds some other kind of file answers
    // COMMAND_FAILED. The cast of a null file gives null, so one test catches both.
    if (query == nullptr || !query->IsPreparedQuery()) {
        buffer.Reset();
        buffer.SetRetCode(file == nullptr ? INVALID_FILE : COMMAND_FAILED);
        return;
    }
    tDBConnection *connection = GetConnection();
    auto params = std::make_unique<tDATAFieldList>();
    if (!vandrel::ReadTypedFields(buffer, connection->GetDBMSType(), count, *params)) {
        buffer.Reset();
        buffer.SetRetCode(COMMAND_FAILED);
        return;
    }
    query->SetBofEof(false);
    // Ownership of the parameters goes to the query whether or not the bind succeeds.
    const bool ok = query->BindParams(params.release());
    buffer.Reset();
    buffer.SetRetCode(ok ? ZQ_NO_ERROR : COMMAND_FAILED);
    // Each run is counted as an open: OP_JUSTCLOSE, which ends a run, lowers the count again.
    CountOpenFiles(1);
    // This runs after the return code is set, so the structure follows it in the reply. It happens
    // on the first successful bind only; a failed bind leaves the flag set, and the next one tries
    // again.
    if (ok && query->IsOpenPending()) {
        query->Open(buffer, area);
        query->SetOpenPending(false);
    }
}

void tDBServer::ROP_SQLFREE() {
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    tGenericFile *file = RequestFile(fields, area);
    if (file == nullptr)
        return;
    TraceLine("-- Free Prepared Query ID %d", static_cast<int>(area));
    tDBConnection *connection = GetConnection();
    if (!file->IsPreparedQuery()) {
        Buffer().SetRetCode(COMMAND_FAILED);
        connection->SetError(COMMAND_FAILED, "tDBServer::ROP_SQLFREE",
                             Tr("Invalid SqlFree on non-prepared statement table"), true);
        return;
    }
    // A statement with bound parameters is kept and reported as in use; the area is closed only
    // when none are bound.
    if (file->IsParamsBound()) {
        Buffer().SetRetCode(FILE_IN_USE);
        return;
    }
    CloseWorkArea(area);
    // Takes back the count that OpenQueryFile added when the statement was prepared.
    CountOpenFiles(-1);
    Buffer().SetRetCode(ZQ_NO_ERROR);
}

void tDBServer::ROP_REFRESHFILE() {
    tFieldReader fields = Fields();
    const tString name = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    if (connection == nullptr) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    // RefreshTable uses the connection without testing it, so the null check above has to stay in
    // front of this call.
    Buffer().SetRetCode(RefreshTable(name));
}

// Returns a status and leaves the reply to the caller. There are three ways through: a native
// temporary table gets its last record number updated, a soft refresh or shared temporary table
// keeps its cached definition, and for other tables the definition is built anew and the cache
// entry replaced.
int16_t tDBServer::RefreshTable(const tString &received) {
    tDBConnection *connection = GetConnection();
    tString name = received;
    tRecordLockEngine *engine = GetLockEngine();
    if (connection->IsNativeTempName(name.c_str())) {
        name = name.Copy(1);
        // UNKNOWN_FILE stands until a matching open file is found, and it also covers a name that
        // MakeNativeTempName rejects.
        int16_t status = UNKNOWN_FILE;
        if (connection->MakeNativeTempName(name))
            for (int16_t area = 1; area <= GetFileCount(); ++area) {
                tGenericFile *file = GetFile(area);
                if (file == nullptr)
                    break;
                if (file->IsTempTable() && strcasecmp(file->GetTableName(), name.c_str()) == 0) {
                    // A negative result means no usable count: the file keeps its last record
                    // number, and the refresh still reports success.
                    const int64_t highest = connection->GetRecCount(name.c_str(), true);
                    if (highest >= 0)
                        file->SetLastRecno(highest);
                    status = ZQ_NO_ERROR;
                    break;
                }
            }
        if (status == UNKNOWN_FILE) {
            tString text;
            text.sprintf(Tr("Temporary File %s not found for TCREFRESH"), name.c_str());
            connection->LogWarning(kRefresh, text.c_str());
        }
        TraceLine("-- Refresh File Definition - %s Return %d", name.c_str(), static_cast<int>(status));
        return status;
    }
    // The name is checked before it is used for the cache, the lock names and the database calls
    // below, so this test must stay ahead of them.
    if (!IsSafeSQLName(name.c_str())) {
        tString text;
        text.sprintf(Tr("Invalid table name [%s]\n"), name.c_str());
        connection->SetError(COMMAND_FAILED, kRefresh, text.c_str(), true);
        return COMMAND_FAILED;
    }

    const bool sharedTemp = IsTempTableName(name.c_str());
    // This path never builds a definition. It looks up the cached one, passes the current record
    // count to the lock engine, and answers UNKNOWN_FILE when the table is not cached.
    if (softRefresh_ || sharedTemp) {
        tTableDefPtr definition = connection->FindCacheTableDef(name.c_str(), GetAlias().c_str());
        int16_t status = ZQ_NO_ERROR;
        if (definition) {
            const int64_t highest = connection->GetRecCount(name.c_str(), false);
            if (highest >= 0 && engine != nullptr)
                engine->SetRecCount(definition->GetHashId(), definition->GetFullName(), highest);
            if (sharedTemp) {
                ConsoleLogPrintf(Tr("[INFO] Keepalive refresh on Table %s\n"), definition->GetName());
                // The timer is restarted on a copy, which is then given to the cache; the cached
                // definition, which other sessions may be using, is not modified here.
                std::unique_ptr<tTableDefinition> renewed = connection->CopyTableDef(*definition);
                renewed->RestartTimer();
                connection->RefreshCacheTableDef(*renewed, GetAlias().c_str());
            }
        } else {
            tString text;
            text.sprintf(Tr("File %s not found for TCREFRESH"), name.c_str());
            connection->LogWarning(kRefresh, text.c_str());
            status = UNKNOWN_FILE;
        }
        TraceLine("-- SOFT Refresh File Definition - %s Return %d", name.c_str(), static_cast<int>(status));
        return status;
    }

    if (engine != nullptr) {
        tString lockName;
        tString holder;
        engine->GetAlterTableLockName(lockName, name.c_str());
        // While another holder has the alter lock, the structure may be half changed, so the
        // refresh is refused instead of caching what it would read now. The holder's name is used
        // for the trace only.
        if (engine->ISVLock(lockName.c_str(), 0, GetAlias().c_str(), holder)) {
            if (IsTraceActive()) {
                tString text;
                text.sprintf("-- Unable to Refresh Definition of %s - File is being altered by %s",
                             name.c_str(), holder.c_str());
                connection->LogWarning(kRefresh, text.c_str());
                TraceText() += text;
            }
            return FILE_IN_USE;
        }
        tString ddl;
        // A definition built during a DDL transaction could describe changes that are not
        // committed yet, so this is refused with the same status.
        if (IsDDLTransaction(ddl)) {
            if (IsTraceActive()) {
                tString text;
                text.sprintf(
                    "-- Unable to Refresh File Definition of %s - DDL Transaction Active - Return %d",
                    name.c_str(), static_cast<int>(FILE_IN_USE));
                connection->LogWarning(kRefresh, text.c_str());
                TraceText() += text;
            }
            return FILE_IN_USE;
        }
    }
    // Held until the method returns, so the lookup, the build and the change of the cache happen
    // under one lock. ROP_OPEN locks the same alias and name while it looks up or builds a
    // definition.
    tTableLock lock(GetAlias().c_str(), name.c_str());
    if (name.Find("_BKP") > 0) {
        tString text;
        text.sprintf(Tr("Table [%s] has reserved file suffix. Avoid use _BKP table name suffix.\n"),
                     name.c_str());
        connection->LogWarning(kRefresh, text.c_str());
    }
    int16_t status = ZQ_NO_ERROR;
    tTableDefPtr cached = connection->FindCacheTableDef(name.c_str(), GetAlias().c_str());
    std::unique_ptr<tTableDefinition> built = connection->NewCacheTableDef(name.c_str(), GetAlias().c_str());
    // Four outcomes: old and new present, the entry is replaced; only the old one, it is removed
    // and the refresh fails; only the new one, it is added; neither, the refresh fails. Removing
    // the old entry keeps later opens from using a definition that could no longer be built.
    if (cached && built) {
        connection->RefreshCacheTableDef(*built, GetAlias().c_str());
    } else if (cached) {
        connection->RemoveCacheTableDef(name.c_str(), GetAlias().c_str());
        status = COMMAND_FAILED;
    } else if (built) {
        connection->AddCacheTableDef(std::move(built), GetAlias().c_str());
    } else {
        status = COMMAND_FAILED;
    }
    TraceLine("-- Refresh File Definition - %s Return %d", name.c_str(), static_cast<int>(status));
    return status;
}

void tDBServer::ROP_SPEXEC() {
    tCommBuffer &buffer = Buffer();
    tString name;
    buffer.GetString(name);
    const int16_t count = buffer.GetShort();
    if (RequestIsShort())
        return;
    tDBConnection *connection = GetConnection();
    // Every parameter takes at least its type byte.
    if (connection == nullptr || count < 0 || count > buffer.GetUnread()) {
        buffer.Reset();
        buffer.SetRetCode(COMMAND_FAILED);
        return;
    }
    // A read-only session reaches read-only functions through a query.
    if (connection->IsReadOnly()) {
        connection->SetError(COMMAND_FAILED, "tDBServer::ROP_SPEXEC",
                             Tr("Stored procedure call not supported on READONLY Connection.\n"), true);
        buffer.Reset();
        buffer.SetRetCode(COMMAND_FAILED);
        return;
    }
    // Checked before the parameters are read and before the procedure can run.
    if (RefuseAfterRollback())
        return;
    // A procedure may change the session as a client's text may.
    connection->NoteClientSql();
    // This text grows along with the call and serves the trace, the error log and the audit. A
    // full one looks like "-- CALL P1 ('ABC',13) RETURN (2)".
    tString call;
    call.sprintf("-- CALL %s (", name.c_str());
    tDATAFieldList input;
    for (int16_t i = 0; i < count; ++i) {
        if (i > 0)
            call += ",";
        const char type = buffer.GetChar();
        switch (type) {
        case 'A':
        case 'D': {
            tString value;
            buffer.GetString(value);
            // The length is narrowed to uint16_t just below, so kMaxTypedTextLength must not
            // exceed 65535, or a long text would get a field of the wrong size.
            if (value.Length() > kMaxTypedTextLength) {
                buffer.Reset();
                buffer.SetRetCode(COMMAND_FAILED);
                return;
            }
            auto *field = new tCharField("", 'C', static_cast<uint16_t>(value.Length()));
            field->SetText(value.c_str());
            input.Add(field);
            call += "'";
            call += value;
            call += "'";
            break;
        }
        case 'F': {
            const double value = buffer.GetDouble();
            auto *field = new tNumericField("", 'N', 15);
            field->SetDouble(value);
            input.Add(field);
            tString text;
            // Only the logged text is rounded: 12.75 appears as 13 in the call line, while
            // SetDouble receives 12.75.
            text.sprintf("%.0f", value);
            call += text;
            break;
        }
        case 'L': {
            // The added zero byte makes the single character a C string, which both SetText and
            // the call text need.
            const char value[2] = {buffer.GetChar(), '\0'};
            auto *field = new tCharField("", 'C', 1);
            field->SetText(value, 1);
            input.Add(field);
            call += "'";
            call += value;
            call += "'";
            break;
        }
        default:
            break;
        }
        // This break leaves the loop, not the switch. Reading stops at the first value that runs
        // past the end, so a count that is too high adds no further fields, and the test after the
        // loop ends the request.
        if (buffer.Overrun())
            break;
    }
    if (RequestIsShort())
        return;
    call += ")";
    buffer.Reset();

    tDBProperties *properties = GetProperties();
    // The procedure's name is held in the session properties while it runs. Each guard covers just
    // the assignment or the clearing, so it is not held during SPExec, however long that takes.
    if (properties != nullptr) {
        tWaiting guard(properties);
        properties->StoredProcedure = name;
    }
    // The implicit transaction is ended before the call and begun again after it, whatever the
    // status. An early return added between the two would leave the session without one.
    connection->EndImplicitTran();
    connection->ClearLastError();
    // The state is read once, so TraceBegin and TraceEnd stay paired even if tracing is switched
    // during the call.
    const bool trace = connection->IsTraceOn();
    if (trace)
        connection->TraceBegin("tDBServer::ROP_SPEXEC");
    tDATAFieldList output;
    const int16_t status = connection->SPExec(name.c_str(), &input, &output);
    connection->BeginImplicitTran();
    if (properties != nullptr) {
        tWaiting guard(properties);
        properties->StoredProcedure.Clear();
    }

    // The sign tells the client what follows: a negative code is the failure itself, while zero or
    // more is the number of output values. Two outputs give code 2 and then two pairs of type byte
    // and value.
    if (status < 0) {
        buffer.SetRetCode(status);
        call += " FAILED.";
        LogError(call.c_str());
    } else {
        call += " RETURN (";
        buffer.SetRetCode(static_cast<int16_t>(output.Count()));
        for (int32_t i = 0; i < output.Count(); ++i) {
            tDATAField *field = output.Get(i);
            if (i > 0)
                call += ",";
            buffer.PutChar(field->Type);
            // Type 'C' is sent as trimmed text and every other type as a double. Integers are
            // widened to double, and a field that is neither numeric nor integer is sent as 0.
            if (field->Type == 'C') {
                auto *text = dynamic_cast<tCharField *>(field);
                tString value(text ? text->GetText() : "");
                value.Trim();
                buffer.PutString(value);
                call += "'";
                call += value;
                call += "'";
            } else {
                double value = 0;
                if (auto *number = dynamic_cast<tNumericField *>(field))
                    value = number->GetDouble();
                else if (auto *integer = dynamic_cast<tIntegerField *>(field))
                    value = integer->GetValue();
                buffer.PutDouble(value);
                tString text;
                // The log shows six significant digits, so 1234567 is written as 1.23457e+06; the
                // reply above carries the unshortened double.
                text.sprintf("%g", value);
                call += text;
            }
        }
        call += ")";
    }
    if (trace)
        connection->TraceEnd(call.c_str());

    // Failed calls are audited as well as successful ones, because the call text holds the outcome
    // in both cases by now.
    if (Audit().AuditLog && Audit().Level >= 2 && Audit().ProcExec) {
        const int32_t audit = WriteAudit("X", "", 0, "", call.c_str(), "");
        if (audit != 0) {
            const char *text = Tr("Audit Trail connection failed. Audit Trail Database is down and/or Audit "
                                  "Trail Vandrel is down\n");
            // The reply code is already set and is not changed here. A failed audit either sets an
            // error on the connection or goes to the verbose log, depending on DisconnectOnError.
            if (Audit().DisconnectOnError)
                connection->SetError(audit, "tDBServer:ROP_SPEXEC", text, true);
            else
                connection->VerboseLog("tDBServer:ROP_SPEXEC", text, true);
        }
    }
}

} // namespace vandrel
