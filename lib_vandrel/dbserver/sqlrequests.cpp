// SQL execution requests: one statement run directly (with the managed table and procedure drops and the
// logical delete), one statement run as an array over a list of value rows, and the bulk insert of rows
// into a table with record numbers reserved in the lock engine.

#include <strings.h>

#include <cinttypes>
#include <cstring>
#include <optional>

#include "lib_base/dates.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

constexpr const char *kExec = "tDBServer::ROP_SQLEXEC";
constexpr const char *kExecDrop = "tDBServer::ROP_SQLEXEC(DROP)";
constexpr const char *kExec2 = "tDBServer::ROP_SQLEXEC2";
constexpr const char *kInsert = "tDBServer::ROP_DBINSERT";

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

bool StartsWithNoCase(const tString &text, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return static_cast<size_t>(text.Length()) >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// MSSQL global temporary tables ("dbo.##" between positions 1 and 19) live on the temporary-table
// connection.
bool IsGlobalTempStatement(tDBConnection &connection, const tString &sql) {
    if (connection.GetDBMSType() != DBMS_MSSQL)
        return false;
    const int at = sql.Find("dbo.##");
    return at >= 1 && at <= 19;
}

// The connection a statement runs on, or null with the reply written: 0 alone for an empty statement,
// -19 alone on a read-only connection.
tDBConnection *StatementConnection(tCommBuffer &reply, tDBConnection *connection, const tString &sql,
                                   const char *source) {
    if (connection == nullptr) {
        reply.SetRetCode(COMMAND_FAILED);
        return nullptr;
    }
    if (sql.IsEmpty()) {
        connection->LogWarning(source, Tr("Empty statement received. Nothing to do."));
        reply.SetRetCode(ZQ_NO_ERROR);
        return nullptr;
    }
    if (connection->IsReadOnly()) {
        connection->SetError(COMMAND_FAILED, source,
                             Tr("Execute SQL Statement not supported on READONLY Connection.\n"), true);
        reply.SetRetCode(COMMAND_FAILED);
        return nullptr;
    }
    connection->NoteClientText(sql.c_str());
    return connection;
}

enum class tTextCommit { No, Maybe, Surely };

// The first character of a statement: blanks and comments ("--" or "#" to the end of the line, "/* */")
// skipped.
const char *StatementStart(const char *at) {
    for (;;) {
        while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')
            ++at;
        if ((at[0] == '-' && at[1] == '-') || at[0] == '#') {
            at += std::strcspn(at, "\n");
        } else if (at[0] == '/' && at[1] == '*') {
            const char *end = std::strstr(at + 2, "*/");
            at = end != nullptr ? end + 2 : at + std::strlen(at);
        } else {
            return at;
        }
    }
}

// Whether a statement text commits the DBMS transaction it runs in. Surely when its first statement is a
// COMMIT or an END. Maybe when a statement of it may: a COMMIT behind another statement (the split at each
// ';' does not see quotes, so only a "may"), or one that some DBMSs commit implicitly or that may commit
// inside (definitions, grants, table locks, settings such as autocommit, a transaction begun anew, a
// procedure call). A "may" only sends the kept notices early, which costs other caches a read again.
tTextCommit TextCommit(const tString &sql) {
    tTextCommit result = tTextCommit::No;
    bool first = true;
    for (const char *at = sql.c_str();; first = false) {
        at = StatementStart(at);
        size_t n = 0;
        while ((at[n] >= 'A' && at[n] <= 'Z') || (at[n] >= 'a' && at[n] <= 'z'))
            ++n;
        auto is = [&](const char *word) { return std::strlen(word) == n && strncasecmp(at, word, n) == 0; };
        if (is("COMMIT") || is("END")) {
            if (first)
                return tTextCommit::Surely;
            result = tTextCommit::Maybe;
        }
        for (const char *word : {"CREATE", "ALTER", "DROP", "TRUNCATE", "RENAME", "GRANT", "REVOKE", "LOCK",
                                 "SET", "BEGIN", "START", "CALL"})
            if (is(word))
                result = tTextCommit::Maybe;
        at = std::strchr(at, ';');
        if (at == nullptr)
            return result;
        ++at;
    }
}

} // namespace

void RegisterSqlRequests(tRequestTable &table) {
    table.Add(OP_SQLEXEC, &tDBServer::ROP_SQLEXEC);
    table.Add(OP_SQLEXEC2, &tDBServer::ROP_SQLEXEC2);
    table.Add(OP_DBINSERT, &tDBServer::ROP_DBINSERT);
}

// A transaction the handler opens itself when the client has none: begun on the chosen connection, with
// the session's transaction block kept as for the client's own transactions, and committed or rolled back
// by Finish.
class tDBServer::tOwnTransaction {
public:
    tOwnTransaction(tDBServer &session, tDBConnection &connection, bool wanted)
        : session_(session), connection_(connection) {
        if (!wanted || session.GetConnection()->IsInTransaction())
            return;
        begun_ = connection.StrCmtCtl();
        if (begun_)
            if (tDBProperties *properties = session.GetProperties())
                properties->BeginTransaction();
    }
    ~tOwnTransaction() { Finish(false); }
    // Commits after a success, else rolls back. True when the work stands: committed, or inside the
    // client's transaction. A failed commit (a deferred constraint, say) stored nothing and leaves its error
    // on the connection.
    bool Finish(bool success) {
        if (!begun_)
            return success;
        begun_ = false;
        bool committed = false;
        if (success)
            committed = connection_.Commit();
        if (!committed)
            connection_.Rollback();
        connection_.EndCmtCtl();
        if (tDBProperties *properties = session_.GetProperties())
            properties->EndTransaction();
        return committed;
    }
    bool Begun() const { return begun_; }

private:
    tDBServer &session_;
    tDBConnection &connection_;
    bool begun_ = false;
};

void tDBServer::ROP_SQLEXEC() {
    tString sql;
    if (!ReadSQLText(sql))
        return;
    sql.Trim();
    tDBConnection *connection = StatementConnection(Buffer(), GetConnection(), sql, kExec);
    if (connection == nullptr)
        return;
    // A read may go on after the DBMS rolled the transaction back; anything else waits for the client to
    // hear of it.
    const bool read = connection->IsQueryStatement(sql.c_str()) && !StartsWithNoCase(sql, "EXEC");
    if (!read && RefuseAfterRollback()) {
        Buffer().PutInt(0);
        return;
    }
    if (!read)
        connection->NoteClientSql();
    connection->EndImplicitTran();
    connection->ClearLastError();
    tAutoStatement statement(connection->CreateStatement());
    int16_t status = COMMAND_FAILED;
    int32_t rows = 0;

    // In the logical-delete mode the rows of a DELETE are marked, not removed: the marking UPDATE takes the
    // DELETE's place.
    if (logicalDelete_ && StartsWithNoCase(sql, "DELETE FROM")) {
        tString rest = sql.Copy(11);
        rest.TrimLeft();
        const int blank = rest.FindChar(' ');
        tString update("UPDATE ");
        update += blank < 0 ? rest : rest.Copy(0, blank);
        update += " SET D_E_L_E_T_ = '*'";
        if (blank >= 0)
            update += rest.Copy(blank);
        sql = update;
    }
    if (sql.CompareNoCase("COMMIT") == 0)
        connection->LogWarning(kExec, Tr("Direct COMMIT statement not recommended."));

    bool ran = false;
    if (StartsWithNoCase(sql, "DROP TABLE ")) {
        status = DropTableStatement(sql);
        ran = true;
    } else if (StartsWithNoCase(sql, "DROP PROCEDURE ") && GetDBMSName() == "POSTGRES") {
        status = DropProcedureStatement(*statement.Get(), sql);
        ran = true;
    }
    if (!ran) {
        if (IsGlobalTempStatement(*connection, sql)) {
            tDBConnection *temp = GetTempConnection() ? GetTempConnection() : connection;
            temp->EndImplicitTran();
            temp->ClearLastError();
            tAutoStatement second(temp->CreateStatement());
            if (second->ExecDirect(sql.c_str(), kExec, true, true)) {
                rows = second->GetRowCount();
                status = ZQ_NO_ERROR;
            } else {
                if (temp != connection) {
                    if (*temp->GetLastErrorText() != '\0')
                        connection->SetErrorText(temp->GetLastErrorText(), kExec, false);
                }
                status = COMMAND_FAILED;
            }
        } else if (statement->ExecDirect(sql.c_str(), kExec, true, true)) {
            rows = statement->GetRowCount();
            status = ZQ_NO_ERROR;
        }
        if (status == ZQ_NO_ERROR)
            if (tQORGlobals *globals = QORGlobals(); globals && globals->Settings().LogSummary) {
                tString line;
                line.sprintf("%s,EXEC,,0,%d,%d\n", GetAlias().c_str(), sql.Length(), rows < 0 ? 0 : rows);
                globals->WriteSummaryLog(line.c_str());
            }
    }

    if (status == ZQ_NO_ERROR && Audit().AuditLog && Audit().Level > 1 && Audit().SqlExec) {
        const int32_t audit = WriteAudit("X", "", 0, "", sql.c_str(), "");
        if (audit != 0) {
            const char *text = Tr("Audit Trail connection failed. Audit Trail Database is down and/or Audit "
                                  "Trail Vandrel is down\n");
            if (Audit().DisconnectOnError) {
                connection->SetError(audit, "tDBServer:ROP_SQLEXEC", text, true);
                status = static_cast<int16_t>(audit);
            } else {
                connection->VerboseLog("tDBServer:ROP_SQLEXEC", text, true);
            }
        }
    }

    // What such a text committed in the DBMS is seen by others now: their caches hear of it now, and a later
    // rollback of the client's transaction cannot take the notices back. A failed status does not say that
    // nothing committed (a later statement of the text, or the audit, may have failed): the notices go out
    // then too, and stay kept for the end of the transaction.
    if (connection->IsInTransaction())
        if (const tTextCommit commit = TextCommit(sql); commit != tTextCommit::No) {
            SendKeptChangeNotices();
            if (commit == tTextCommit::Surely && status == ZQ_NO_ERROR)
                releasedInTransaction_.clear();
        }

    Buffer().Reset();
    Buffer().SetRetCode(status);
    Buffer().PutInt(status == ZQ_NO_ERROR ? rows : 0);
    statement->Close();
    connection->BeginImplicitTran();
}

// DROP TABLE of one plain table name. A temporary table of the session goes through the temporary-table
// drop; any other table is dropped under its table lock once the lock engine grants an exclusive open, and
// takes its definition, registration, sequence and triggers with it.
int16_t tDBServer::DropTableStatement(const tString &sql) {
    tDBConnection *connection = GetConnection();
    tString name = sql.Copy(11);
    name.Trim();
    tString warning;
    warning.sprintf(Tr("DIRECT TABLE DROP IS NOT RECOMMENDED. USE ZQ_DELFILE() INSTEAD - TABLE %s"),
                    name.c_str());
    connection->LogWarning(kExec, warning.c_str());
    if (name.IsEmpty() || name.FindChar(' ') >= 0 || name.FindChar(',') >= 0 ||
        !IsSafeSQLName(name.c_str())) {
        tString text;
        text.sprintf(Tr("Invalid table name on DROP TABLE [%s]\n"), name.c_str());
        connection->SetError(COMMAND_FAILED, kExecDrop, text.c_str(), true);
        return COMMAND_FAILED;
    }
    name.Upper();

    if (FindTempTableDef(name.c_str()) != nullptr) {
        if (Settings().TraceTempTables) {
            tString text;
            text.sprintf(Tr("Delete Temporary DBName [%s]\n"), name.c_str());
            connection->LogInfo(kExecDrop, text.c_str());
        }
        const int16_t status = DropSessionTempTable(name.c_str(), kExecDrop);
        if (status == ZQ_NO_ERROR)
            connection->DropStampTrigger(name.c_str(), kExecDrop);
        return status;
    }

    tTableLock lock(GetAlias().c_str(), name.c_str());
    tTableDefPtr definition = connection->GetCacheTableDef(name.c_str(), GetAlias().c_str(), false);
    tRecordLockEngine *engine = GetLockEngine();
    if (definition && engine != nullptr &&
        !engine->SetOpen(GetThreadId(), definition->GetHashId(), definition->GetFullName(), 1, 0)) {
        tString text;
        text.sprintf(Tr("TABLE STILL IN USE : Direct DROP ERROR on Table %s"), name.c_str());
        connection->SetError(FILE_IN_USE, kExecDrop, text.c_str(), true);
        return FILE_IN_USE;
    }
    tString drop("DROP TABLE ");
    drop += name;
    tAutoStatement statement(connection->CreateStatement());
    const bool dropped = statement->ExecDirect(drop.c_str(), kExecDrop, true, true);
    int16_t status = dropped && connection->Unregister(name.c_str(), false) ? ZQ_NO_ERROR : COMMAND_FAILED;
    if (definition) {
        if (engine != nullptr) {
            engine->SetClose(GetThreadId(), definition->GetHashId(), definition->GetFullName(), 0);
            if (status == ZQ_NO_ERROR)
                engine->SetRecCount(definition->GetHashId(), definition->GetFullName(), 0);
        }
        if (!connection->RemoveCacheTableDef(name.c_str(), GetAlias().c_str())) {
            tString text;
            text.sprintf(Tr("[ERROR] Table %s : Unable to delete cached structure.\n"), name.c_str());
            connection->SetError(COMMAND_FAILED, kExecDrop, text.c_str(), true);
            status = COMMAND_FAILED;
        }
    }
    if (dropped) {
        connection->DropInsertTrigger(name.c_str(), kExecDrop);
        connection->DropSequence(name.c_str(), kExecDrop);
        connection->DropStampTrigger(name.c_str(), kExecDrop);
    }
    return status;
}

// DROP PROCEDURE on PostgreSQL drops every visible overload of the function; the name is bound.
int16_t tDBServer::DropProcedureStatement(tStatement &statement, const tString &sql) {
    tDBConnection *connection = GetConnection();
    tString name = sql.Copy(15);
    name.ReplaceChar(';', ' ');
    name.ReplaceChar('\n', ' ');
    name.Lower();
    name.Trim();
    tString query("SELECT cast ( format('DROP FUNCTION %s(%s)', oid::regproc"
                  ", pg_get_function_identity_arguments(oid)) as varchar(4096) ) sqlstr "
                  " FROM   pg_proc"
                  " WHERE  proname = ? "
                  " AND    pg_function_is_visible(oid)");
    connection->ConvertParamMarkers(query);
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(name.c_str()), name.Length(), true));
    statement.SetLongAsChar(true);
    if (!statement.ExecuteWithParams(query.c_str(), &params, kExec, true, false))
        return COMMAND_FAILED;
    tStringList drops;
    while (statement.Fetch()) {
        tString text = statement.FieldText(0);
        text.Trim();
        drops.Add(text.c_str());
    }
    statement.Close();
    for (int32_t i = 0; i < drops.Count(); ++i)
        if (!statement.ExecDirect(drops.Get(i), kExec, true, true))
            return COMMAND_FAILED;
    return ZQ_NO_ERROR;
}

void tDBServer::ROP_SQLEXEC2() {
    tFieldReader fields = Fields();
    tString sql = fields.Text();
    fields.Int();
    const tString rows = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    sql.Trim();
    tDBConnection *connection = StatementConnection(Buffer(), GetConnection(), sql, kExec2);
    if (connection == nullptr || RefuseAfterRollback())
        return;
    const bool globalTemp = IsGlobalTempStatement(*connection, sql);
    tDBConnection *chosen = globalTemp && GetTempConnection() ? GetTempConnection() : connection;
    tOwnTransaction transaction(*this, *chosen, !globalTemp);
    chosen->EndImplicitTran();
    chosen->ClearLastError();
    tAutoStatement statement(chosen->CreateStatement());
    chosen->ConvertParamMarkers(sql);
    const bool ok = transaction.Finish(statement->ExecArrayFromList(sql.c_str(), kExec2, rows.c_str()));
    Buffer().SetRetCode(ok ? ZQ_NO_ERROR : COMMAND_FAILED);
    statement->Close();
    chosen->BeginImplicitTran();
}

void tDBServer::ROP_DBINSERT() {
    tFieldReader fields = Fields();
    tString table = fields.Text();
    tString columns = fields.Text();
    const int32_t length = fields.Length(GetStringSizeLimit());
    std::vector<char> data;
    fields.Bytes(data, length);
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    if (connection == nullptr) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    auto fail = [&](const char *text, int32_t code = COMMAND_FAILED) {
        connection->SetError(code, kInsert, text, true);
        Buffer().SetRetCode(COMMAND_FAILED);
    };
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly)
        return fail(Tr("Insert not supported on READONLY Connection.\n"));
    if (RefuseAfterRollback())
        return;

    const bool nativeTemp = connection->IsNativeTempName(table.c_str());
    tTableDefPtr cached;
    const tTableDefinition *found = nullptr;
    bool named = true;
    if (nativeTemp) {
        table = table.Copy(1);
        named = connection->MakeNativeTempName(table);
        if (named)
            found = FindTempTableDef(table.c_str());
    } else if (IsSafeSQLName(table.c_str())) {
        cached =
            connection->GetCacheTableDef(table.c_str(), GetAlias().c_str(), !IsTempTableName(table.c_str()));
        found = cached.get();
    }
    if (found == nullptr || !named) {
        tString text;
        text.sprintf(Tr("[ERROR] Table definition [%s] not found.\n"), table.c_str());
        return fail(text.c_str());
    }
    std::unique_ptr<tTableDefinition> definition = connection->CopyTableDef(*found);

    TMemoryStream stream;
    if (!data.empty())
        stream.Write(data.data(), static_cast<int32_t>(data.size()));
    stream.Seek(0);
    const int32_t rowCount = data.size() >= 8 ? stream.ReadMSInt() : -1;
    const int32_t valueCount = data.size() >= 8 ? stream.ReadMSInt() : -1;
    const bool autoRecno = definition->IsAutoRecno();

    const bool tempTable = nativeTemp || IsTempTableName(table.c_str());
    tDBConnection *chosen = connection;
    if (tempTable && GetTempConnection() && !IsOracleKind(connection->GetDBMSType()))
        chosen = GetTempConnection();
    chosen->EndImplicitTran();
    chosen->ClearLastError();
    tOwnTransaction transaction(*this, *chosen, !nativeTemp);
    tAutoStatement statement(chosen->CreateStatement());
    int16_t status = COMMAND_FAILED;
    tRecordLockEngine *engine = GetLockEngine();
    const int32_t hashId = definition->GetHashId();
    const char *fullName = definition->GetFullName();
    // The engine learns the table's new highest number only once the rows are stored for good.
    int64_t storedHighest = -1;
    // The lock of the first number given to the rows. Its release tells the table's client caches of them,
    // so it goes once they are committed; inside the client's transaction its commit tells them again.
    int64_t reserved = 0;
    auto finish = [&] {
        if (!transaction.Finish(status == ZQ_NO_ERROR))
            status = COMMAND_FAILED;
        if (reserved > 0) {
            engine->RUnLock(GetThreadId(), hashId, fullName, reserved, 0);
            if (status == ZQ_NO_ERROR && GetConnection()->IsInTransaction())
                LocksReleasedInTransaction(hashId, fullName);
        }
        if (status == ZQ_NO_ERROR && storedHighest >= 0 && engine != nullptr)
            engine->SetRecCount(hashId, fullName, storedHighest);
        Buffer().SetRetCode(status);
        statement->Close();
        chosen->BeginImplicitTran();
    };
    // Failures of the statement itself are already recorded by it.
    auto refuse = [&](const char *text, int32_t code = COMMAND_FAILED) {
        if (text != nullptr)
            chosen->SetError(code, kInsert, text, true);
        status = COMMAND_FAILED;
        finish();
    };

    columns.Upper();
    tArray<tField> bound;
    // The list only points into the copied definition.
    struct tUnbind {
        tArray<tField> &list;
        ~tUnbind() { list.Clear(); }
    } unbind{bound};
    bool hasRecno = false;
    bool hasDeleted = false;
    int32_t listed = 0;
    for (int start = 0; start <= columns.Length();) {
        int comma = columns.FindChar(',', start);
        if (comma < 0)
            comma = columns.Length();
        tString name = columns.Copy(start, comma - start);
        start = comma + 1;
        tField *field = definition->FindField(name.c_str());
        if (field == nullptr) {
            tString text;
            text.sprintf(Tr("[ERROR] Field [%s] not found.\n"), name.c_str());
            return refuse(text.c_str());
        }
        if (name == "R_E_C_N_O_") {
            if (autoRecno)
                return refuse(Tr("[ERROR] Unable to set R_E_C_N_O_ field value.\n"));
            hasRecno = true;
        }
        if (name == "D_E_L_E_T_")
            hasDeleted = true;
        bound.Add(field);
        ++listed;
    }
    const bool supplyRecno = !autoRecno && !hasRecno;
    if (supplyRecno)
        bound.Add(definition->FindField("R_E_C_N_O_"));
    if (bound.Count() > 0 && bound.Get(bound.Count() - 1) == nullptr)
        return refuse(Tr("[ERROR] Field [R_E_C_N_O_] not found.\n"));

    // The counts are the client's: the values of a row must be the listed columns, and the data must hold
    // a length for each value before any record number is reserved.
    const int64_t left = static_cast<int64_t>(data.size()) - 8;
    if (left <= 0 || left > GetStringSizeLimit())
        return refuse(Tr("Data buffer greater than the MaxStringSize configuration."));
    if (rowCount < 0 || valueCount != listed ||
        (rowCount > 0 && static_cast<int64_t>(rowCount) * valueCount * 4 > left)) {
        tString text;
        text.sprintf(Tr("Invalid bulk data: %d rows of %d values for %d columns in %" PRId64 " bytes.\n"),
                     rowCount, valueCount, listed, left < 0 ? int64_t{0} : left);
        return refuse(text.c_str());
    }

    tString owner =
        nativeTemp && chosen->GetDBMSType() == DBMS_DB2 ? tString("SESSION.") : tString(chosen->GetOwner());
    tString insert("INSERT INTO ");
    insert += owner;
    insert += table;
    insert += "(";
    insert += columns;
    if (supplyRecno)
        insert += ",R_E_C_N_O_";
    insert += ") VALUES (?";
    for (int32_t i = 1; i < bound.Count(); ++i)
        insert += ",?";
    insert += ")";
    chosen->ConvertParamMarkers(insert);

    int64_t highest = chosen->GetRecCount(table.c_str(), nativeTemp);
    tQORGlobals *globals = QORGlobals();
    if (globals && globals->Settings().TestLargeRecno && definition->IsLargeRecno() && !nativeTemp &&
        !autoRecno && highest <= 2999999999LL && engine != nullptr)
        engine->SetRecCount(hashId, fullName, 3000000000LL);
    int64_t first = highest + 1;
    if (!nativeTemp) {
        first = engine != nullptr ? engine->NextRecno(GetThreadId(), hashId, fullName, rowCount, 0) : -19;
        if (first < 0)
            return refuse(Tr("GetNextRecno FAILED."), static_cast<int32_t>(first));
        reserved = first;
    }
    const bool inserted =
        statement->ExecArrayFromStream(insert.c_str(), kInsert, bound, stream, rowCount, supplyRecno, first);
    if (!inserted)
        return refuse(nullptr);
    highest = chosen->GetRecCount(table.c_str(), nativeTemp);
    if (!nativeTemp)
        storedHighest = highest;
    if (hasDeleted && definition->GetRecDelPos() >= 0) {
        tString update;
        update.sprintf("UPDATE %s%s SET R_E_C_D_E_L_ = R_E_C_N_O_ WHERE ( R_E_C_N_O_ BETWEEN %" PRId64
                       " AND %" PRId64 " ) AND D_E_L_E_T_ = '*' ",
                       owner.c_str(), table.c_str(), first, highest);
        if (!statement->ExecDirect(update.c_str(), kInsert, true, false))
            return refuse(nullptr);
    }
    status = ZQ_NO_ERROR;
    finish();
}

} // namespace vandrel
