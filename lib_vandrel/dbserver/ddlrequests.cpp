// Table and index DDL of a data session: create and drop tables (regular, shared temporary "%SHTMP%" and
// native temporary ones), the existence test, and the creation and deletion of indexes. The named lock of
// environment and table serialises DDL, opening and definition caching of one table across sessions; the
// lock engine's exclusive open keeps DDL away from tables somebody has open.

#include <ctime>
#include <mutex>
#include <optional>
#include <strings.h>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

// Looks the text up under "tDBServer", the translation context shared by the messages of all
// requests here.
const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

constexpr const char *kCreateSource = "tDBServer::ROP_CREATEFILE";
constexpr const char *kCreateFile = "tDBServer::CreateFile";
constexpr const char *kDeleteSource = "tDBServer::ROP_DELETEFILE";

// The control columns by name. CreateFile keeps them not nullable even when the connection accepts
// null content.
bool IsControlName(const tString &name) {
    return name == "R_E_C_N_O_" || name == "R_E_C_D_E_L_" || name == "D_E_L_E_T_" || name == "R_E_C_I_N_P_";
}

// A new "SH__" name: the time in seconds times 65536 plus a process-wide counter that wraps after 0xFFFF.
tString NewSharedTempName() {
    static std::mutex lock;
    static uint32_t counter = 0;
    uint64_t value;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The counter stays within 16 bits and fills the last four hex digits: second 1 with
        // counter 2 gives 65538, hence "SH__10002". Names repeat within the process only if more
        // than 65536 are made in one second or the clock goes back.
        if (++counter > 0xFFFF)
            counter = 0;
        value = static_cast<uint64_t>(std::time(nullptr)) * 65536ULL + counter;
    }
    tString name;
    name.sprintf("SH__%llX", static_cast<unsigned long long>(value));
    return name;
}

// The session's switches of its connection for new tables (internal commands CLOB, NATIVEDATE, AUTORECNO).
bool ClobSwitch(tDBConnection &connection) {
    return connection.GetSettings().Clob;
}
bool NativeDateSwitch(tDBConnection &connection) {
    return connection.GetSettings().NativeDate;
}
bool AutoRecnoSwitch(tDBConnection &connection) {
    return connection.GetAutoRecnoMode();
}

// AuditAll in "General" wins over everything. Otherwise the table's own key decides, in the
// section of its alias: table T1 of alias ENV1 is looked up as key "T1" in "AUDIT/ENV1". Without a
// configuration nothing is audited.
bool IsAuditable(const char *alias, const char *table) {
    tConfigCache *config = tDBConnection::GetConfigCache();
    if (config == nullptr)
        return false;
    if (config->GetBoolean("General", "AuditAll", false))
        return true;
    tString section("AUDIT/");
    section += alias;
    return config->GetBoolean(section.c_str(), table, false);
}

} // namespace

// Ties the operation codes to their handlers. The two index creation codes have handlers of their
// own but share CreateIndexRequest, which tells them apart by its flag.
void RegisterDDLRequests(tRequestTable &table) {
    table.Add(OP_CREATEFILE, &tDBServer::ROP_CREATEFILE);
    table.Add(OP_DELETEFILE, &tDBServer::ROP_DELETEFILE);
    table.Add(OP_CANOPEN, &tDBServer::ROP_CANOPEN);
    table.Add(OP_CREATEINDEX, &tDBServer::ROP_CREATEINDEX);
    table.Add(OP_CREATEVINDEX, &tDBServer::ROP_CREATEVINDEX);
    table.Add(OP_DELETEINDEX, &tDBServer::ROP_DELETEINDEX);
}

void tDBServer::ROP_CREATEFILE() {
    CreateFile();
}

// Works in three stages: read and check the whole request, build the definition field by field,
// then create the table. Native temporary tables leave on a path of their own, while shared
// temporary and regular ones go on under the table's named lock. Nothing is executed in the
// database for the new table before its definition is complete.
void tDBServer::CreateFile() {
    tDBConnection *connection = GetConnection();
    // The reset drops whatever the buffer holds, request or half-built answer, so a reply consists
    // of the status alone.
    auto reply = [&](int16_t status) {
        Buffer().Reset();
        Buffer().SetRetCode(status);
    };
    if (connection == nullptr) {
        reply(COMMAND_FAILED);
        return;
    }
    if (!connection->SupportsISAM() || !connection->GetSettings().IsamConnection) {
        connection->SetError(COMMAND_FAILED, kCreateSource,
                             Tr("CreateFile not supported when ISAM support is DISABLED.\n"), true);
        reply(COMMAND_FAILED);
        return;
    }
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        connection->SetError(COMMAND_FAILED, kCreateSource,
                             Tr("CreateFile not supported on READONLY Connection.\n"), true);
        reply(COMMAND_FAILED);
        return;
    }

    tCommBuffer &in = Buffer();
    tString name;
    in.GetString(name);
    const int16_t count = in.GetShort();
    // Every entry takes at least a name byte, the type and three int16 values.
    if (in.Overrun() || count < 0 || count > in.GetUnread() / 8) {
        connection->SetError(COMMAND_FAILED, kCreateSource, Tr("Invalid table creation request.\n"), true);
        reply(COMMAND_FAILED);
        return;
    }
    struct tEntry {
        tString Name;
        char Type;
        int16_t Length, NumLength, Decimals;
    };
    // The count was checked against the unread bytes first, so the allocation stays in proportion
    // to the request: 80 unread bytes admit ten entries at most.
    std::vector<tEntry> entries(static_cast<size_t>(count));
    for (tEntry &e : entries) {
        in.GetString(e.Name);
        e.Type = in.GetChar();
        e.Length = in.GetShort();
        e.NumLength = in.GetShort();
        e.Decimals = in.GetShort();
    }
    // The entries are read in full before any is used, so one check here covers every field read
    // in the loop.
    if (in.Overrun()) {
        connection->SetError(COMMAND_FAILED, kCreateSource, Tr("Invalid table creation request.\n"), true);
        reply(COMMAND_FAILED);
        return;
    }
    // From here on the work uses the copies in name and entries; the buffer is free for the reply.
    Buffer().Reset();

    bool sharedTemp = false;
    bool nativeTemp = false;
    if (name == "%SHTMP%") {
        name = NewSharedTempName();
        // The reply carries only a status, so the generated name is kept in the session's
        // configuration.
        Config().LastSharedTempName = name;
        sharedTemp = true;
    } else if (connection->IsNativeTempName(name.c_str())) {
        // The leading marker character is removed before the name is turned into the database's
        // form. ROP_DELETEFILE and ROP_CANOPEN do the same, so all three look up a temporary table
        // under one name.
        name.Delete(0, 1);
        if (!connection->MakeNativeTempName(name)) {
            connection->SetError(COMMAND_FAILED, kCreateSource,
                                 Tr("[ERROR] Native Temporary file not supported.\n"), true);
            reply(COMMAND_FAILED);
            return;
        }
        nativeTemp = true;
    } else {
        name.Trim();
    }
    tString dbms(GetDBMSName());
    dbms.Upper();
    // The transaction check is left out for native temporary tables and for OPENEDGE. A shared
    // temporary table still goes through it.
    if (!(dbms == "OPENEDGE") && !nativeTemp && !CheckNoTransaction(kCreateSource, name.c_str())) {
        reply(COMMAND_FAILED);
        return;
    }
    // The server names its temporary tables itself; every other name must fit the database and, since the
    // table is registered once made, the server's own tables.
    const bool registered = !nativeTemp && !sharedTemp;
    if (!connection->CheckSQLName(name.c_str(), kCreateSource) ||
        (registered && !connection->CheckNameRoom(name.c_str(), tRegistryName::Table, kCreateSource, true,
                                                  connection->TableNameLimit()))) {
        reply(COMMAND_FAILED);
        return;
    }

    auto definition = std::make_unique<tTableDefinition>(name.c_str(), connection->GetAlias());
    definition->SetFieldCapacity(count + 3);
    const int32_t unified = connection->GetUnifiedMode();
    const bool uuidKind = connection->GetDBMSType() == DBMS_ORACLE;
    bool clobField = false;
    for (const tEntry &e : entries) {
        tString fieldName(e.Name);
        fieldName.Trim();
        if (!connection->CheckSQLName(fieldName.c_str(), kCreateSource)) {
            reply(COMMAND_FAILED);
            return;
        }
        // A UUID column is recognised by its name, whatever type the client sent. Its length
        // becomes 32 on Oracle and 36 elsewhere, in place of the requested one, unless the column
        // is numeric or a memo.
        const bool uuid = connection->IsUUIDField(fieldName.c_str());
        const int32_t uuidLength = uuidKind ? 32 : 36;
        char type = e.Type;
        int32_t length = e.Length;
        // Maps the client's type letters to those of the table model. The numeric letters take
        // their size from NumLength: an 'F' with Length 8 and NumLength 15 becomes an 'N' of 15.
        // Other types keep Length unless their case or the UUID rule changes it.
        switch (e.Type) {
        case 'B':
        case 'F':
        case 'P':
        case 'N':
            type = 'N';
            length = e.NumLength;
            break;
        case 'A':
            type = 'C';
            break;
        case 'M':
            // The length tells the two memo kinds apart: 11 asks for a CLOB column, 10 for the
            // ordinary one. One field of 11 is enough to require CLOB support from the database
            // below.
            length = ClobSwitch(*connection) ? 11 : 10;
            clobField = clobField || length == 11;
            break;
        case 'D':
            // Unified mode 2 uses the native date type regardless of the session's switch; in
            // other modes the switch decides.
            type = unified == 2 || NativeDateSwitch(*connection) ? 'J' : 'D';
            break;
        default:
            // A letter the table model does not know is refused here, not asserted on when it is added; 'R'
            // belongs to the control columns.
            if (!tTableDefinition::IsKnownType(type) || type == 'R')
                type = 0;
            break;
        }
        if (uuid && type != 'N' && type != 'M')
            length = uuidLength;
        // Type 0 marks a letter refused above. Negative sizes are refused here too, because the
        // values come straight from the request.
        if (type == 0 || length < 0 || e.Decimals < 0 || e.NumLength < 0) {
            tString text;
            text.sprintf(Tr("[ERROR] Invalid field [%s] in table creation.\n"), fieldName.c_str());
            connection->SetError(COMMAND_FAILED, kCreateSource, text.c_str(), true);
            reply(COMMAND_FAILED);
            return;
        }
        // QOR_FIELD holds the name of a field of a registered type only.
        if (!connection->CheckNameRoom(fieldName.c_str(), tRegistryName::Field, kCreateSource,
                                       registered && tDBConnection::IsRegisteredFieldType(type))) {
            reply(COMMAND_FAILED);
            return;
        }
        tField *field = definition->AddField(fieldName.c_str(), type, length, e.Decimals, true, true);
        if (field == nullptr) {
            connection->SetError(COMMAND_FAILED, kCreateSource, definition->GetLastError(), true);
            reply(COMMAND_FAILED);
            return;
        }
        // Memo, native date and UUID columns accept null whatever the settings say. Other columns
        // follow AcceptNullContent, except the control columns.
        if (type == 'M' || type == 'J' || uuid)
            field->Nullable = true;
        else
            field->Nullable = connection->GetSettings().AcceptNullContent && !IsControlName(fieldName);
    }
    // Unified mode 2 has no D_E_L_E_T_ column and uses R_E_C_I_N_P_ where the other modes have
    // R_E_C_D_E_L_. The control columns are added after the client's fields, so those keep their
    // requested positions.
    if (unified != 2)
        definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    definition->AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    if (connection->GetSettings().UseLargeRecno)
        definition->SetLargeRecno(true);
    definition->AddField(unified == 2 ? "R_E_C_I_N_P_" : "R_E_C_D_E_L_", 'R', 4, 0, false, true);
    // Temporary tables of both kinds go without the stamp and insertion date columns, even when
    // the connection asks for them.
    if (!nativeTemp && !sharedTemp) {
        if (connection->GetSettings().UseRowStamp)
            definition->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
        if (connection->GetSettings().UseRowInsDt)
            definition->AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
    }
    if (clobField && !connection->SupportsClob()) {
        connection->SetError(COMMAND_FAILED, kCreateFile, Tr("Clob Fields not supported.\n"), true);
        reply(COMMAND_FAILED);
        return;
    }

    if (nativeTemp) {
        // Native temporary tables are kept in the session's own list, not in the shared definition
        // cache, so this path needs neither the named lock nor the lock engine.
        if (FindTempTableDef(name.c_str()) != nullptr) {
            tString text;
            text.sprintf(Tr("[ERROR] Temporary Table definition [%s] already exists.\n"), name.c_str());
            connection->SetError(COMMAND_FAILED, kCreateFile, text.c_str(), true);
            reply(COMMAND_FAILED);
            return;
        }
        definition->SetTemporary(true);
        definition->SetAutoRecno(true);
        // The implicit transaction is ended before the DDL and begun again after the reply is set,
        // whether the creation worked or not. ClearLastError keeps an older error from being taken
        // for one of this request.
        connection->EndImplicitTran();
        connection->ClearLastError();
        tString sql;
        connection->GetCreateTableSQL(sql, definition.get());
        // The DDL goes over the session's separate connection for temporary tables when there is
        // one, else over the main one. It must be opened before GetTempConnection is asked for it.
        int16_t status = OpenTempConnection();
        tDBConnection *ddl = GetTempConnection() ? GetTempConnection() : connection;
        if (status == 0) {
            tAutoStatement statement(ddl->CreateStatement());
            if (sql.IsEmpty() || !statement.Get() ||
                !statement->ExecDirect(sql.c_str(), kCreateSource, true, false))
                status = COMMAND_FAILED;
            else
                ddl->NoteTempTableMade();
        }
        if (status == 0 && GetTraceTempTables()) {
            tString text;
            text.sprintf(Tr("Create Temporary Table [%s]\n"), name.c_str());
            connection->LogInfo(kCreateFile, text.c_str());
        }
        if (status == 0)
            status = static_cast<int16_t>(ddl->AfterCreateTable(definition.get()));
        // The session learns of the table only after both the CREATE and AfterCreateTable
        // succeeded. The move gives the definition away, so this has to be its last use.
        if (status == 0)
            AddTempTableDef(std::move(definition));
        reply(status);
        connection->BeginImplicitTran();
        return;
    }

    int16_t status = 0;
    if (sharedTemp)
        status = OpenTempConnection();
    if (status != 0) {
        reply(status);
        return;
    }
    tDBConnection *ddl = sharedTemp && GetTempConnection() ? GetTempConnection() : connection;
    // Held until the method returns, so no other session can open the table or cache its
    // definition between the checks, the creation and the new cache entry.
    tTableLock tableLock(connection->GetAlias(), name.c_str());
    tRecordLockEngine *engine = GetLockEngine();
    if (tTableDefPtr cached = connection->GetCacheTableDef(name.c_str(), connection->GetAlias(), false)) {
        // A cached definition may belong to a table somebody has open. The exclusive open succeeds
        // only if nobody has; it is closed again at once, since the named lock keeps newcomers out
        // from here on. Without a lock engine this cannot be tested and the request is refused.
        if (engine == nullptr ||
            !engine->SetOpen(GetThreadId(), cached->GetHashId(), cached->GetFullName(), 1, 0)) {
            tString text;
            text.sprintf(Tr("[ERROR] Table %s STILL IN USE.\n"), name.c_str());
            connection->SetError(COMMAND_FAILED, kCreateFile, text.c_str(), true);
            reply(COMMAND_FAILED);
            return;
        }
        engine->SetClose(GetThreadId(), cached->GetHashId(), cached->GetFullName(), 0);
        // The old definition must leave the cache before the table is made anew, or other sessions
        // could go on with the old columns.
        connection->RemoveCacheTableDef(name.c_str(), connection->GetAlias());
    }
    // These marks are set before GetCreateTableSQL receives the definition. A shared temporary
    // table gets the automatic record number in every mode.
    if (unified == 2 || AutoRecnoSwitch(*connection))
        definition->SetAutoRecno(true);
    if (sharedTemp) {
        definition->SetAutoRecno(true);
        definition->SetKeepAlive(Settings().SharedTempKeepAlive);
    } else {
        if (connection->GetSettings().UseRowStamp)
            definition->SetRowStamp(true);
        if (connection->GetSettings().UseRowInsDt)
            definition->SetRowInsDt(true);
    }
    // From this point on, each way out must call BeginImplicitTran again, or the session would be
    // left without its implicit transaction.
    connection->EndImplicitTran();
    connection->ClearLastError();
    tString sql;
    ddl->GetCreateTableSQL(sql, definition.get());
    {
        // The inner block ends the statement before AfterCreateTable starts its own work on the
        // same connection.
        tAutoStatement statement(ddl->CreateStatement());
        if (sql.IsEmpty() || !statement.Get() ||
            !statement->ExecDirect(sql.c_str(), kCreateSource, true, false)) {
            reply(COMMAND_FAILED);
            connection->BeginImplicitTran();
            return;
        }
    }
    if (sharedTemp && GetTraceTempTables()) {
        tString text;
        text.sprintf(Tr("Create Shared Temporary Table [%s]\n"), name.c_str());
        connection->LogInfo(kCreateFile, text.c_str());
    }
    if (ddl->AfterCreateTable(definition.get()) != 0) {
        reply(COMMAND_FAILED);
        connection->BeginImplicitTran();
        return;
    }
    // The record number column keeps type 'R' through the CREATE statement and AfterCreateTable;
    // the definition that goes into the cache shows it as the number 'N'.
    if (int16_t pos = definition->GetRecnoPos(); pos >= 0)
        definition->GetField(pos)->Type = 'N';
    // Shared temporary tables are not entered in the server's own tables, so registration, index
    // description and auditing concern regular tables only.
    if (!sharedTemp) {
        auto fail = [&](const char *format) {
            tString text;
            text.sprintf(Tr(format), name.c_str());
            connection->SetError(COMMAND_FAILED, kCreateFile, text.c_str(), true);
            reply(COMMAND_FAILED);
            connection->BeginImplicitTran();
        };
        // Whatever is registered under the name is removed before the new fields are entered; the
        // other way round, Unregister would take away the new entries.
        if (!connection->Unregister(name.c_str(), false)) {
            fail("[ERROR] Table %s : Unable to Unregister Fields.\n");
            return;
        }
        if (!connection->RegisterFields(*definition)) {
            fail("[ERROR] Table %s : Unable to Register Fields.\n");
            return;
        }
        // The definition is completed before it is handed to the cache, because other sessions can
        // find it there once the named lock is released.
        connection->DescribeIndexes(definition.get());
        connection->PrepareTraceIndex(*definition);
        connection->LoadVirtualIndex(*definition);
        connection->LogKeysOutsideImage(*definition);
        definition->SetAuditable(IsAuditable(connection->GetAlias(), definition->GetName()));
    }
    // The cache takes the definition over, and only the pointer it returns may be used afterwards.
    // The new table is empty, so the lock engine's record count starts at 0.
    tTableDefPtr kept = connection->AddCacheTableDef(std::move(definition), connection->GetAlias());
    if (engine && kept)
        engine->SetRecCount(kept->GetHashId(), kept->GetFullName(), 0);
    reply(ZQ_NO_ERROR);
    connection->BeginImplicitTran();
}

// A native temporary table is dropped through the session's own list. Any other name is dropped
// under the named lock and an exclusive open, as a table or as a view.
void tDBServer::ROP_DELETEFILE() {
    tDBConnection *connection = GetConnection();
    tFieldReader fields = Fields();
    tString name = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    auto reply = [&](int16_t status) {
        Buffer().Reset();
        Buffer().SetRetCode(status);
    };
    if (connection == nullptr) {
        reply(COMMAND_FAILED);
        return;
    }
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        connection->SetError(COMMAND_FAILED, kDeleteSource,
                             Tr("Drop Table not supported on READONLY Connection.\n"), true);
        reply(COMMAND_FAILED);
        return;
    }

    if (connection->IsNativeTempName(name.c_str())) {
        tString dbName(name.c_str() + 1);
        int16_t status = 0;
        if (!connection->MakeNativeTempName(dbName)) {
            connection->SetError(COMMAND_FAILED, kDeleteSource,
                                 Tr("[ERROR] Native Temporary file not supported.\n"), true);
            status = COMMAND_FAILED;
        }
        if (GetTraceTempTables()) {
            tString text;
            text.sprintf(Tr("Deleting Temporary Table [%s] DBName [%s]\n"), name.c_str(), dbName.c_str());
            connection->LogInfo(kDeleteSource, text.c_str());
        }
        if (status == 0) {
            // A temporary table still open in the session is refused with FILE_IN_USE, before the
            // implicit transaction is touched.
            if (RefuseOpenTempTable(dbName.c_str(), name.c_str(), kDeleteSource)) {
                reply(FILE_IN_USE);
                return;
            }
            connection->EndImplicitTran();
            connection->ClearLastError();
            // DDL on Oracle commits the running transaction, so the drop waits for its end. The
            // session forgets the definition at once, and the name no longer finds the table
            // although it still exists in the database.
            if (IsOracleKind(connection->GetDBMSType()) && connection->IsInTransaction()) {
                RemoveTempTableDef(dbName.c_str());
                PostponeTempTableDrop(dbName.c_str());
                tString text;
                text.sprintf(Tr("Delete Temporary Table [%s] DBName [%s] INSIDE TRANSACTION POSTPONED TO END "
                                "TRANSACTION \n"),
                             name.c_str(), dbName.c_str());
                connection->LogWarning(kDeleteSource, text.c_str());
                if (GetTraceTempTables())
                    connection->LogInfo(kDeleteSource, text.c_str());
            } else {
                if (IsOracleKind(connection->GetDBMSType()))
                    connection->ClearTable(dbName.c_str(), true);
                // The status comes from the drop alone; the result of clearing the table first on
                // the Oracle kind is not looked at.
                status = DropSessionTempTable(dbName.c_str(), kDeleteSource);
            }
            connection->BeginImplicitTran();
        }
        reply(status);
        return;
    }

    name.Trim();
    if (!CheckNoTransaction(kDeleteSource, name.c_str()) ||
        !connection->CheckSQLName(name.c_str(), kDeleteSource)) {
        reply(COMMAND_FAILED);
        return;
    }
    tTableLock tableLock(connection->GetAlias(), name.c_str());
    tTableDefPtr definition = connection->GetCacheTableDef(name.c_str(), connection->GetAlias(), true);
    tRecordLockEngine *engine = GetLockEngine();
    // Records whether the exclusive open was taken, so that release knows if there is something to
    // close.
    bool opened = false;
    bool view;
    if (definition) {
        // Unlike in CreateFile, the exclusive open is kept through the whole drop and given back
        // by release.
        if (engine == nullptr ||
            !engine->SetOpen(GetThreadId(), definition->GetHashId(), definition->GetFullName(), 1, 0)) {
            tString text;
            text.sprintf(Tr("DROP ERROR : TABLE %s STILL IN USE."), name.c_str());
            connection->SetError(COMMAND_FAILED, kDeleteSource, text.c_str(), true);
            reply(COMMAND_FAILED);
            return;
        }
        opened = true;
        view = definition->IsView();
    } else {
        // With no definition to ask, the database has to say whether the name is a view.
        view = connection->isView(name.c_str());
    }
    // Gives the exclusive open back and, after a successful drop, clears the record count and
    // removes the cached definition. After a refused or failed drop the definition stays, as the
    // table is still there. The result is false only when the cached definition could not be
    // removed.
    auto release = [&](bool dropped) {
        if (!opened)
            return true;
        engine->SetClose(GetThreadId(), definition->GetHashId(), definition->GetFullName(), 0);
        if (!dropped)
            return true;
        engine->SetRecCount(definition->GetHashId(), definition->GetFullName(), 0);
        if (connection->RemoveCacheTableDef(name.c_str(), connection->GetAlias()))
            return true;
        tString text;
        text.sprintf(Tr("[ERROR] Table %s : Unable to delete cached structure.\n"), name.c_str());
        connection->SetError(COMMAND_FAILED, kDeleteSource, text.c_str(), true);
        return false;
    };
    tStringList views;
    // A table that views still refer to is not dropped, and the message lists them, as in "V1,V2".
    // The test is skipped when the name is itself a view.
    if (!view && connection->TableHasView(name.c_str(), views)) {
        tString text;
        text.sprintf(Tr("DROP ERROR : TABLE %s STILL REFERENCED IN VIEW(s) "), name.c_str());
        for (int32_t i = 0; i < views.Count(); ++i) {
            if (i)
                text += ",";
            text += views.Get(i);
        }
        connection->SetError(COMMAND_FAILED, kDeleteSource, text.c_str(), true);
        release(false);
        reply(COMMAND_FAILED);
        return;
    }
    connection->EndImplicitTran();
    connection->ClearLastError();
    {
        // Bound values: the names come from the client.
        tString sql("DELETE FROM QOR_VIRTUALIDX WHERE IDX_ENV = ? AND IDX_TABLE = ?");
        // The parameters are built on pointers into env and table, so both strings must stay alive
        // and unchanged until the statement has run. Both are in upper case for the comparison.
        tString env(connection->GetAlias());
        env.Upper();
        tString table(name);
        table.Upper();
        tBindParamList params;
        params.Add(new tBindParam('C', const_cast<char *>(env.c_str()), env.Length(), true));
        params.Add(new tBindParam('C', const_cast<char *>(table.c_str()), table.Length(), true));
        tAutoStatement statement(connection->CreateStatement());
        if (statement.Get())
            statement->ExecuteWithParams(sql.c_str(), &params, kDeleteSource, true, false);
    }
    bool ok;
    if (view) {
        ok = connection->DropView(name.c_str());
        if (ok)
            connection->UnRegisterView(name.c_str());
    } else {
        // The order matters: the registration is removed only once the table is gone, so a failed
        // drop leaves the table registered.
        ok =
            connection->DropTable(name.c_str(), kDeleteSource) && connection->Unregister(name.c_str(), false);
    }
    if (ok) {
        // The sequence and triggers are removed only after a successful drop, and their results do
        // not change the reply.
        connection->DropSequence(name.c_str(), kDeleteSource);
        connection->DropInsertTrigger(name.c_str(), kDeleteSource);
        connection->DropStampTrigger(name.c_str(), kDeleteSource);
    }
    connection->BeginImplicitTran();
    // Success needs both the drop and the removal of the cached definition; a stale definition
    // left in the cache is reported as a failure even though the table is gone.
    const bool forgotten = release(ok);
    reply(ok && forgotten ? ZQ_NO_ERROR : COMMAND_FAILED);
}

// Answers whether a table exists or, when an index is named, whether the table has that index. The
// session's temporary tables, the definition cache, the database and the virtual indexes are the
// possible sources, chosen by the name and by what is cached.
void tDBServer::ROP_CANOPEN() {
    tDBConnection *connection = GetConnection();
    tFieldReader fields = Fields();
    tString table = fields.Text();
    tString index = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    if (IsTraceActive()) {
        TraceText() += "-- ROP_CANOPEN ";
        if (!table.IsEmpty()) {
            TraceText() += "Table ";
            TraceText() += table;
        }
        if (!index.IsEmpty()) {
            TraceText() += " Index ";
            TraceText() += index;
        }
    }
    bool found = false;
    if (connection == nullptr || table.IsEmpty()) {
        found = false;
    } else if (connection->IsNativeTempName(table.c_str())) {
        tString name(table.c_str() + 1);
        tTableDefinition *definition =
            connection->MakeNativeTempName(name) ? FindTempTableDef(name.c_str()) : nullptr;
        if (definition) {
            // Without an index name the table's definition is answer enough, and found = true
            // keeps the loop from starting.
            found = index.IsEmpty();
            for (int32_t i = 0; i < definition->GetIndexCount() && !found; ++i)
                found = strncasecmp(definition->GetIndex(i)->Name.c_str(), index.c_str(),
                                    static_cast<size_t>(index.Length())) == 0;
        }
    } else if (connection->IsSafeName(table.c_str()) &&
               (index.IsEmpty() || connection->IsSafeName(index.c_str()))) {
        // The named lock keeps DDL of other sessions from changing the table between the look into
        // the cache and the question to the database.
        tTableLock tableLock(connection->GetAlias(), table.c_str());
        if (tTableDefPtr cached =
                connection->GetCacheTableDef(table.c_str(), connection->GetAlias(), false)) {
            found = index.IsEmpty();
            for (int32_t i = 0; i < cached->GetIndexCount() && !found; ++i)
                found = cached->GetIndex(i)->Name.CompareNoCase(index.c_str()) == 0;
        } else {
            // The database is asked only when no definition is cached. Null instead of an empty
            // index name asks for the table alone.
            found = connection->CanOpen(table.c_str(), index.IsEmpty() ? nullptr : index.c_str());
        }
        // A virtual index may be missing from both the cached list and the database, so a named
        // index gets this last look.
        if (!found && !index.IsEmpty())
            found = connection->IsVirtualIndex(index.c_str());
    }
    if (IsTraceActive()) {
        TraceText() += " return ";
        TraceText() += found ? "TRUE" : "FALSE";
    }
    // UNKNOWN_FILE stands for a missing table, a missing index and a name that is not accepted
    // alike; the client cannot tell them apart.
    Buffer().SetRetCode(found ? ZQ_NO_ERROR : UNKNOWN_FILE);
}

// Creates a physical or a virtual index on a table the session has open in the given area.
// virtualOnly is what the client asked for; makeVirtual is what is done, and it also becomes true
// for a view or through the VirtualIndex setting.
void tDBServer::CreateIndexRequest(bool virtualOnly) {
    const char *source = virtualOnly ? "tDBServer::ROP_CREATEVINDEX" : "tDBServer::ROP_CREATEINDEX";
    tDBConnection *connection = GetConnection();
    tFieldReader fields = Fields();
    const int16_t area = fields.Short();
    tString name = fields.Text();
    tString key = fields.Text();
    if (!fields.Complete() || RefuseAfterRollback())
        return;
    Buffer().Reset();
    auto reply = [&](int16_t status) {
        Buffer().Reset();
        Buffer().SetRetCode(status);
    };
    if (connection == nullptr) {
        reply(COMMAND_FAILED);
        return;
    }
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        connection->SetError(COMMAND_FAILED, source,
                             virtualOnly ? Tr("Create Virtual Index not supported on READONLY Connection.\n")
                                         : Tr("Create Index not supported on READONLY Connection.\n"),
                             true);
        reply(COMMAND_FAILED);
        return;
    }
    // The index is made through the open file of the area, so the client must have opened the
    // table first; an area without one gives INVALID_FILE.
    tGenericFile *file = GetFile(area);
    if (file == nullptr) {
        reply(INVALID_FILE);
        return;
    }
    if (file->WritesRefused()) {
        connection->SetError(COMMAND_FAILED, source, Tr("Create Index not supported on READONLY Table.\n"),
                             true);
        reply(COMMAND_FAILED);
        return;
    }
    name.Trim();
    // A physical index's name is held to the database's limit; a virtual one's below, once it is known.
    if (!connection->CheckSQLName(name.c_str(), source) ||
        !connection->CheckNameRoom(name.c_str(), tRegistryName::VirtualIndex, source, false)) {
        reply(COMMAND_FAILED);
        return;
    }
    tTableDefinition *definition = file->GetTableDef();
    const char *table = file->GetTableName();
    bool makeVirtual = virtualOnly;
    // An index asked for on a view is made as a virtual one, with a warning in the log, instead of
    // being refused.
    if (!virtualOnly && definition && definition->IsView()) {
        makeVirtual = true;
        tString text;
        text.sprintf(Tr("Index [%s] OVER VIEW [%s] CREATED AS VIRTUAL INDEX"), name.c_str(), table);
        connection->LogWarning(source, text.c_str());
    }
    // Taken before the existence tests and held to the end, so two sessions cannot both find the
    // name free and then create it.
    tTableLock tableLock(connection->GetAlias(), table);
    // An existing virtual index blocks a new index of either kind, while the test for a physical
    // one below is made only for requests that ask for a virtual index.
    if (connection->IsVirtualIndex(name.c_str())) {
        connection->SetError(COMMAND_FAILED, source,
                             Tr("Unable to create index - Virtual index already exists."), true);
        reply(COMMAND_FAILED);
        return;
    }
    if (virtualOnly && connection->CanOpen(table, name.c_str())) {
        connection->SetError(COMMAND_FAILED, source,
                             Tr("Unable to create virtual index - Physical index already exists."), true);
        reply(COMMAND_FAILED);
        return;
    }
    connection->EndImplicitTran();
    connection->ClearLastError();
    // The setting is read only when the index is still meant to be physical; it can turn a
    // physical request into a virtual one but not the reverse.
    if (!makeVirtual)
        makeVirtual = tDBConnection::GetConfigBool(connection->GetDBMSName(), connection->GetAlias(),
                                                   "VirtualIndex", false);
    bool ok;
    if (makeVirtual) {
        // QOR_VIRTUALIDX holds the index's name and its table's (a temporary table has none: CreateVIndex
        // refuses it).
        constexpr int32_t registryOnly = INT32_MAX;
        // The conditions are evaluated from left to right, so CreateVIndex runs only after both
        // names are found to fit. For a temporary table the name checks are skipped.
        ok = (file->IsTempTable() || (connection->CheckNameRoom(name.c_str(), tRegistryName::VirtualIndex,
                                                                source, true, registryOnly) &&
                                      connection->CheckNameRoom(table, tRegistryName::VirtualIndexTable,
                                                                source, true, registryOnly))) &&
             file->CreateVIndex(name.c_str(), key.c_str());
    } else {
        tDBConnection *indexConnection = nullptr;
        // On the Oracle kind a temporary table's index goes over the temporary tables' connection,
        // which keeps the commit that comes with DDL out of the session's main transaction. In all
        // other cases the null pointer is passed on.
        if (file->IsTempTable() && IsOracleKind(connection->GetDBMSType()))
            indexConnection = GetTempConnection();
        ok = file->CreateIndex(name.c_str(), key.c_str(), indexConnection);
    }
    Buffer().Reset();
    if (ok) {
        Buffer().SetRetCode(ZQ_NO_ERROR);
        // The list follows the return code in the buffer, so the code must be set first; a failure
        // sends the code alone.
        file->SendIndexList(Buffer());
    } else {
        Buffer().SetRetCode(COMMAND_FAILED);
    }
    connection->BeginImplicitTran();
}

void tDBServer::ROP_CREATEINDEX() {
    CreateIndexRequest(false);
}

void tDBServer::ROP_CREATEVINDEX() {
    CreateIndexRequest(true);
}

void tDBServer::ROP_DELETEINDEX() {
    tDBConnection *connection = GetConnection();
    tFieldReader fields = Fields();
    tString table = fields.Text();
    tString index = fields.Text();
    if (!fields.Complete() || RefuseAfterRollback())
        return;
    Buffer().Reset();
    if (connection == nullptr) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    if (connection->IsReadOnly() || connection->GetSettings().DataReadOnly) {
        connection->SetError(COMMAND_FAILED, "tDBServer::ROP_DELETEINDEX",
                             Tr("Drop Index not supported on READONLY Connection.\n"), true);
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    bool ok;
    // An index name drops that one index, passed on as table and index joined by a bar, such as
    // "T1|T1_A". An empty name drops all indexes of the table.
    if (!index.IsEmpty()) {
        tString argument(table);
        argument += "|";
        argument += index;
        ok = DropOneIndex(argument.c_str());
    } else {
        ok = DropAllIndexes(table.c_str());
    }
    // The buffer is reset once more, so anything the drop may have left in it does not precede the
    // return code.
    Buffer().Reset();
    Buffer().SetRetCode(ok ? ZQ_NO_ERROR : COMMAND_FAILED);
}

} // namespace vandrel
