// Column types, column definitions and the table DDL of the MSSQL connection: CREATE TABLE, the record-number
// key, the stamp trigger and index, view tests, trigger lists, emptying and dropping temporary tables.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

// Matches with strcmp, so the spelling must agree in case as well.
bool IsOneOf(const char *name, std::initializer_list<const char *> names) {
    for (const char *n : names)
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

} // namespace

// The kept text goes in unquoted because it is already an SQL expression: a kept ('X') gives
// DEFAULT ('X').
void tMSSQLConnection::AppendColumnDefault(tString &out, const tString &kept, char type, int32_t length) {
    if (kept.IsEmpty()) {
        GetFieldDefValue(out, type, length);
        return;
    }
    out += " DEFAULT ";
    out += kept;
}

// Appends the full type to `out` and sets `dbType` to its lower-case name: type D with length 8
// appends VARCHAR(8) and sets varchar. The decimals have no effect, since numbers of every kind
// become FLOAT.
void tMSSQLConnection::GetFieldType(tString &out, char type, uint16_t length, uint16_t, tString &dbType,
                                    bool largeRecno) {
    tString number;
    number.sprintf("%d", static_cast<int16_t>(length));
    switch (type) {
    case 'A':
    case 'C':
        out += GetStringTypeName();
        out += "(";
        out += number;
        out += ")";
        dbType = GetStringTypeName();
        break;
    case 'D':
    case 'L':
        out += "VARCHAR(";
        out += number;
        out += ")";
        dbType = "varchar";
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        out += "FLOAT";
        dbType = "float";
        break;
    case 'J':
        out += "DATETIME";
        dbType = "datetime";
        break;
    case 'M':
        // For type M the length is a selector, not a size: 11 takes m_clobType, any other value
        // m_blobType.
        out += length == 11 ? m_clobType : m_blobType;
        dbType = length == 11 ? m_clobType : m_blobType;
        break;
    case 'R':
        out += largeRecno ? "BIGINT" : "INT";
        dbType = largeRecno ? "bigint" : "int";
        break;
    default:
        // Only logged: nothing is appended to `out`, and `dbType` keeps the caller's value,
        // lower-cased below.
        ConsoleLogPrintf("[tMSSQLConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n", type);
        break;
    }
    dbType.Lower();
}

// Appends an unnamed DEFAULT clause holding the empty value of the type. The callers put a
// CONSTRAINT name before it where they want one.
void tMSSQLConnection::GetFieldDefValue(tString &out, char type, int32_t length) {
    switch (type) {
    case 'A':
    case 'C':
    case 'D':
        if (GetSettings().TrimRightSpace) {
            out += " DEFAULT ' '";
        } else {
            out += " DEFAULT '";
            // Without TrimRightSpace the empty value is blanks up to the column's length, so a
            // length of 3 gives three blanks between the quotes.
            for (int32_t i = 0; i < length; ++i)
                out += ' ';
            out += "'";
        }
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        out += " DEFAULT 0";
        break;
    case 'L':
        out += " DEFAULT 'F'";
        break;
    default:
        ConsoleLogPrintf("[tMSSQLConnection::GetFieldDefValue] Unknown field type %c\n", type);
        break;
    }
}

// Table SA1 and field A1_COD give [SA1_A1_COD_DF]: four characters more than the two names
// together, which is the room GetCreateTableSQL asks CheckName for. Leading # signs are dropped,
// so a ##TMPX table gives a name that begins with TMPX.
void tMSSQLConnection::AppendDefaultName(tString &out, const char *table, const char *field) {
    tString name;
    const char *rest = table ? table : "";
    while (*rest == '#')
        ++rest;
    name += rest;
    name += "_";
    if (field != nullptr)
        name += field;
    name += "_DF";
    AppendName(out, name.c_str());
}

// Writes one column in a fixed order: name, type, collation, NULL rule, default. Besides its
// parameters it reads m_bindsDefault, m_keptDefault and m_hadDefault, which GetCreateTableSQL and
// DescribedFieldDef set around the call; with those clear it writes the column of a new table.
void tMSSQLConnection::GetFieldDef(tString &out, const char *table, const char *field, char type,
                                   uint16_t length, uint16_t decimals, bool temporary, tString &dbType,
                                   bool largeRecno, bool autoRecno) {
    const bool stamp = std::strcmp(field, "S_T_A_M_P_") == 0;
    const bool uuid = !stamp && type != 'M' && IsUUIDField(field);
    // These columns take NULL whatever the session says. For the others AcceptNullContent decides,
    // except for the four control columns named below, which stay NOT NULL.
    bool nullable = type == 'M' || stamp || uuid || type == 'J';
    if (!nullable)
        nullable = GetSettings().AcceptNullContent &&
                   !IsOneOf(field, {"R_E_C_N_O_", "R_E_C_D_E_L_", "D_E_L_E_T_", "R_E_C_I_N_P_"});
    AppendName(out, field);
    out += " ";
    if (uuid) {
        out += "uniqueidentifier";
        dbType = "uniqueidentifier";
    } else {
        GetFieldType(out, type, length, decimals, dbType, largeRecno);
    }
    // Temporary tables live in tempdb, whose collation can differ from this database's. Without
    // the COLLATE clause, comparing such a column with one of an ordinary table could end in a
    // collation conflict.
    if (temporary && !m_collation.IsEmpty() && (type == 'C' || type == 'D' || type == 'L')) {
        out += " COLLATE ";
        out += m_collation;
    }
    // Names the default of a stamp or uuid column; for table T and the stamp column it writes
    // CONSTRAINT [T_S_T_A_M_P__DF]. The table's name goes in as it is, with no # signs removed.
    auto constraint = [&](const char *name) {
        out += " CONSTRAINT ";
        tString text(table);
        text += "_";
        text += name;
        text += "_DF";
        AppendName(out, text.c_str());
    };
    if (!nullable) {
        out += " NOT NULL ";
        // Any one of the four conditions makes the server number the rows. The return after
        // IDENTITY is needed because SQL Server refuses a DEFAULT on an identity column.
        if (GetUnifiedMode() == 2 || m_autoRecnoMode || temporary || autoRecno) {
            if (strcasecmp(field, "R_E_C_N_O_") == 0) {
                out += " IDENTITY (1,1)";
                return;
            }
            // A temporary table's default goes without a constraint name, so the server makes one
            // up.
            if (temporary) {
                GetFieldDefValue(out, type, length);
                return;
            }
        }
        // A default bound to the column comes back bound once the table is made.
        if (m_bindsDefault)
            return;
        out += " CONSTRAINT ";
        AppendDefaultName(out, table, field);
        // m_keptDefault is set only while DescribedFieldDef runs. For a new table the empty text
        // passed here makes AppendColumnDefault write the type's empty value.
        AppendColumnDefault(out, m_keptDefault != nullptr ? *m_keptDefault : tString(), type, length);
    } else if (m_bindsDefault) {
        // So does one bound to a stamp or a uuid column in place of the gateway's own: SQL Server binds no
        // default to a column with a DEFAULT constraint.
        out += " NULL ";
    } else if (stamp) {
        out += " NULL ";
        constraint("S_T_A_M_P_");
        out += " ";
        // The default stamps inserted rows only; later updates are stamped by the trigger that
        // MakeStampTrigger creates.
        out += " DEFAULT GETUTCDATE() ";
    } else if (uuid) {
        out += " NULL ";
        constraint(field);
        out += " ";
        out += " DEFAULT NEWID() ";
    } else {
        out += " NULL ";
        // A column made again that takes NULLs keeps a default the catalogue gave it: its own text where it
        // is kept, else the gateway's empty value (the column's own may be that very value).
        if (m_keptDefault != nullptr && (!m_keptDefault->IsEmpty() || m_hadDefault)) {
            out += " CONSTRAINT ";
            AppendDefaultName(out, table, field);
            AppendColumnDefault(out, *m_keptDefault, type, length);
        }
    }
}

// Hands GetFieldDef what its parameters have no place for, through two members and the session's
// AcceptNullContent. All three must be put back before returning, or the next column written would
// take this one's rules.
void tMSSQLConnection::DescribedFieldDef(tString &out, const char *table, const tField *described,
                                         const tString &kept, bool hadDefault, const char *field, char type,
                                         uint16_t length, uint16_t decimals, tString &dbType, bool largeRecno,
                                         bool autoRecno) {
    const bool acceptNull = GetSettings().AcceptNullContent;
    if (described != nullptr)
        Settings().AcceptNullContent = described->Nullable;
    // Points at the caller's text without copying it, so it must not stay set after this call.
    m_keptDefault = &kept;
    m_hadDefault = hadDefault;
    GetFieldDef(out, table, field, type, length, decimals, false, dbType, largeRecno, autoRecno);
    m_keptDefault = nullptr;
    m_hadDefault = false;
    Settings().AcceptNullContent = acceptNull;
}

// The statement is built in a local text and assigned at the end, so `out` is either empty (null
// definition or a refused name) or complete. On the way each field's DBTypeName is filled in with
// the type chosen for it.
void tMSSQLConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition) {
    const char *where = "tMSSQLConnection::GetCreateTableSQL";
    out.Clear();
    if (definition == nullptr)
        return;
    const char *table = definition->GetName();
    // Constraint names T_PK and T_<field>_DF are made from the table's.
    if (!CheckName(table, where, 3))
        return;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        const tField &field = *definition->GetField(i);
        // The second check makes room for the default's name, table_field_DF. A table name of 100
        // characters passes with a field name of 24 (100 + 24 + 4 = 128) and is refused with one
        // of 25.
        if (!CheckName(field.Name.c_str(), where) ||
            (!definition->IsTemporary() && !CheckName(table, where, field.Name.Length() + 4)))
            return;
    }
    tString sql("CREATE TABLE ");
    sql += QualifiedName(table);
    sql += "(";
    bool hasRecno = false;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tField &field = *definition->GetField(i);
        if (i > 0)
            sql += ",";
        // Worked out afresh for each column and cleared after it, so that one column's bound
        // default does not suppress the next one's DEFAULT. m_rebound is null unless a table is
        // being made again.
        m_bindsDefault = false;
        if (m_rebound != nullptr)
            for (const tBoundDefault &b : *m_rebound)
                m_bindsDefault = m_bindsDefault || b.Column.CompareNoCase(field.Name.c_str()) == 0;
        if (m_describedNullRules)
            DescribedFieldDef(sql, table, &field, field.Default,
                              m_rebuildPlan != nullptr && m_rebuildPlan->HasDefault(field.Name.c_str()),
                              field.Name.c_str(), field.Type, field.Length, field.Decimals, field.DBTypeName,
                              definition->IsLargeRecno(), definition->IsAutoRecno());
        else
            GetFieldDef(sql, table, field.Name.c_str(), field.Type, field.Length, field.Decimals,
                        definition->IsTemporary(), field.DBTypeName, definition->IsLargeRecno(),
                        definition->IsAutoRecno());
        m_bindsDefault = false;
        hasRecno = hasRecno || field.Type == 'R';
    }
    if (hasRecno) {
        sql += ", ";
        // A temporary table's key is left unnamed, and the server names it.
        if (!definition->IsTemporary()) {
            sql += "CONSTRAINT ";
            tString pk(table);
            pk += "_PK";
            AppendName(sql, pk.c_str());
            sql += " ";
        }
        // A table made again keeps its key as it was: clustered or not, and a nonclustered one in its own
        // file group where that is not the table's.
        const bool keptKey = m_keepFileGroup && m_keptKey;
        // The NonClusteredPK setting decides for a new table, or where no key was read for the old
        // one; without the setting the key is clustered.
        const bool nonClustered = keptKey ? !m_keptKeyClustered
                                          : GetConfigBool(GetDBMSName(), GetAlias(), "NonClusteredPK", false);
        sql += nonClustered ? "PRIMARY KEY NONCLUSTERED (R_E_C_N_O_) " : "PRIMARY KEY CLUSTERED (R_E_C_N_O_) ";
        // A clustered key holds the rows themselves, so an ON here would place the whole table;
        // only a nonclustered key gets one. With the table in DATA1, a key in IDX1 adds ON [IDX1],
        // and a key in DATA1 adds nothing.
        if (keptKey && nonClustered && !m_keptKeyGroup.IsEmpty() &&
            m_keptKeyGroup.CompareNoCase(m_keptFileGroup.c_str()) != 0) {
            sql += "ON ";
            AppendName(sql, m_keptKeyGroup.c_str());
            sql += " ";
        }
    }
    sql += ")";
    GetPartKeyClause(sql);
    // A table made again keeps the file group it had, whatever its name; PRIMARY, the default, is written
    // only where the settings would send the table elsewhere.
    const bool kept = m_keepFileGroup && !m_keptFileGroup.IsEmpty();
    // With a kept group of PRIMARY, an empty TableSpace leaves the ON clause out, while a
    // TableSpace of DATA1 makes it ON [PRIMARY], so the table does not move to DATA1. With no kept
    // group TableSpace is used as it is. The expression yields a copy, which the reference keeps
    // alive to the end of the method.
    const tString &space =
        !kept ? GetSettings().TableSpace
        : m_keptFileGroup.CompareNoCase("PRIMARY") == 0 && GetSettings().TableSpace.IsEmpty() ? tString()
                                                                                              : m_keptFileGroup;
    if (!definition->IsTemporary() && !space.IsEmpty()) {
        // A kept name comes from the catalogue and may be any name the server accepts, so
        // bracketing is enough. A configured one must be plain; otherwise the table is still
        // created, without the ON clause and with a warning.
        if (kept || IsSafeName(space.c_str(), false)) {
            sql += " ON ";
            AppendName(sql, space.c_str());
        } else {
            tString text;
            text.sprintf(Tr("Table space [%.*s] is no plain name; the table goes to the default file group."),
                         256, space.c_str());
            LogWarning(where, text.c_str());
        }
    }
    // The WITH clause has to come after ON in CREATE TABLE. Values other than 1 and 2 add no
    // compression.
    if (m_compression == 1)
        sql += " WITH( DATA_COMPRESSION = ROW ) ";
    else if (m_compression == 2)
        sql += " WITH( DATA_COMPRESSION = PAGE ) ";
    out = sql;
}

// Checks the name with room for _PK, then calls the overload below, which does no check of its
// own. `out` stays empty when the name is refused.
void tMSSQLConnection::GetRecnoIndex(tString &out, tTableDefinition *definition) {
    out.Clear();
    if (definition != nullptr && CheckName(definition->GetName(), "tMSSQLConnection::GetRecnoIndex", 3))
        GetRecnoIndex(definition->GetName(), out, false);
}

// The caller must have checked the table's name. Clustering follows the NonClusteredPK setting
// alone; the key read from an old table is not consulted here.
void tMSSQLConnection::GetRecnoIndex(const char *table, tString &out, bool withoutName) {
    out = "ALTER TABLE ";
    out += QualifiedName(table);
    out += " ADD ";
    if (!withoutName) {
        out += "CONSTRAINT ";
        tString pk(table);
        pk += "_PK";
        AppendName(out, pk.c_str());
        out += " ";
    }
    out += GetConfigBool(GetDBMSName(), GetAlias(), "NonClusteredPK", false)
               ? "PRIMARY KEY NONCLUSTERED (R_E_C_N_O_)"
               : "PRIMARY KEY CLUSTERED (R_E_C_N_O_)";
}

// An empty `out` means that no index is to be made, because StampIndex is off or the name with _ST
// would not pass; callers test for that before running it.
void tMSSQLConnection::CreateStampIndex(tString &out, const char *table) {
    out.Clear();
    if (!GetConfigBool(GetDBMSName(), GetAlias(), "StampIndex", true) ||
        !CheckName(table, "tMSSQLConnection::CreateStampIndex", 3))
        return;
    tString index(table);
    index += "_ST";
    out = "CREATE INDEX ";
    AppendName(out, index.c_str());
    out += " ON ";
    AppendName(out, table);
    out += "(S_T_A_M_P_)";
}

int32_t tMSSQLConnection::AfterCreateTable(tTableDefinition *definition) {
    // The trigger finds the changed rows by R_E_C_N_O_, so a table without a record number gets
    // neither trigger nor index.
    if (definition == nullptr || !definition->HasRowStamp() || definition->IsTemporary() ||
        definition->GetRecnoPos() < 0)
        return 0;
    int32_t status = MakeStampTrigger(definition->GetName());
    if (status != 0)
        return status;
    tString index;
    CreateStampIndex(index, definition->GetName());
    // Only the trigger decides the status. If the index cannot be created, the result is still 0,
    // as stamping works without it.
    if (!index.IsEmpty())
        Exec(index.c_str(), "tMSSQLConnection::AfterCreateTable");
    return 0;
}

bool tMSSQLConnection::CreateStampTrigger(const char *table) {
    return MakeStampTrigger(table) == 0;
}

// Makes the trigger anew each time under the name T_STAMP; the 6 in the check is the length of
// _STAMP.
int32_t tMSSQLConnection::MakeStampTrigger(const char *table) {
    const char *where = "tMSSQLConnection::CreateStampTrigger";
    if (!CheckName(table, where, 6))
        return -19;
    tString trigger(table);
    trigger += "_STAMP";
    // CREATE TRIGGER fails when the name is taken, so the old one goes first, in a statement of
    // its own because CREATE TRIGGER must open its batch. The drop's result is not tested: if the
    // old trigger stays, the create fails and gives -19.
    if (isTrigger(trigger.c_str())) {
        tString drop("DROP TRIGGER ");
        AppendName(drop, m_schema.c_str());
        drop += ".";
        AppendName(drop, trigger.c_str());
        Exec(drop.c_str(), where);
    }
    tString sql("CREATE TRIGGER ");
    AppendName(sql, trigger.c_str());
    sql += "\n ON ";
    AppendName(sql, table);
    // The nesting test stops the trigger's own UPDATE from firing it again where the database
    // allows recursive triggers; it also skips updates made from inside another trigger. NOCOUNT
    // keeps the trigger's row count from reaching the client beside that of the real update.
    // INSERTED holds all rows of the statement, so a multi-row update is stamped in one go.
    sql += " FOR UPDATE AS \nBEGIN\n  SET NOCOUNT ON;\n  IF TRIGGER_NESTLEVEL() > 1\n    RETURN\n  UPDATE ";
    AppendName(sql, table);
    sql += " SET S_T_A_M_P_ = GETUTCDATE()  WHERE R_E_C_N_O_ IN ( SELECT R_E_C_N_O_ FROM INSERTED );\nEND\n";
    return Exec(sql.c_str(), where) ? 0 : -19;
}

bool tMSSQLConnection::ViewTest(const char *view) {
    const char *where = "tMSSQLConnection::ViewTest";
    if (!CheckName(view, where))
        return false;
    // Running the query makes the server resolve the view and its tables, and the ORDER BY needs
    // R_E_C_N_O_ among its columns. No row is read, so an empty view passes too.
    tString sql("SELECT TOP 1 * FROM ");
    sql += QualifiedName(view);
    sql += " ORDER BY R_E_C_N_O_";
    return Exec(sql.c_str(), where);
}

// Appends to `out` without clearing it; a refused name leaves it as it was.
void tMSSQLConnection::GetDropView(tString &out, const char *view) {
    if (!CheckName(view, "tMSSQLConnection::GetDropView"))
        return;
    out += "DROP VIEW ";
    out += QualifiedName(view);
}

// The result tells whether `out` holds anything, names already in it included, so pass an empty
// list. False covers both a table without triggers and a failed query.
bool tMSSQLConnection::GetTriggerList(const char *table, tStringList &out) {
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (ExecParams(
            *stmt,
            "SELECT name FROM sysobjects  WHERE parent_obj = OBJECT_ID(? )  AND type = 'TR' ORDER BY 1",
            {std::string(GetOwner()) + (table ? table : "")}, "tMSSQLConnection::GetTriggerList"))
        while (stmt->GetColumnCount() > 0 && stmt->Fetch()) {
            tString name = stmt->FieldText(0);
            name.TrimRight();
            out.Add(name.c_str());
        }
    return out.Count() > 0;
}

bool tMSSQLConnection::ClearTable(const char *table, bool) {
    const char *where = "tMSSQLConnection::ClearTable";
    if (!CheckName(table, where))
        return false;
    // While an online restructuring logs the table's changes, its rows go by DELETE, whose triggers log
    // them: a TRUNCATE fires none, and the copy would keep them.
    tString sql(isTrigger((tString(table) + "_DLOG").c_str()) ? "DELETE FROM " : "TRUNCATE TABLE ");
    sql += QualifiedName(table);
    return Exec(sql.c_str(), where);
}

// Works in a fixed order: prove that the table is the session's own, look for locks if configured,
// shorten the lock time-out, drop, and restore the time-out.
bool tMSSQLConnection::DropTempTable(const char *table, const char *source) {
    const char *where = "tMSSQLConnection::DropTempTable";
    // Only a name this connection made: ##TMP<name>_<own SPID>_<own 16 hex digits>, or one its session made
    // (named by the session's main connection, made and dropped on its temporary-table connection).
    std::string name = table ? table : "";
    const std::string own = "_" + std::string(m_sessionId.c_str()) + "_" + TempSuffix().c_str();
    // With SPID 57 the ending is _57_ and 16 digits, 20 characters, so the name must be longer
    // than 25: something has to stand between ##TMP and the ending. A null table fails the prefix
    // test, so neither the lookup nor IsSafeName sees it.
    const bool mine =
        name.rfind("##TMP", 0) == 0 &&
        ((name.size() > own.size() + 5 && name.compare(name.size() - own.size(), own.size(), own) == 0) ||
         (GetDBServer() != nullptr && GetDBServer()->FindTempTableDef(table) != nullptr));
    if (!mine || !IsSafeName(table, false)) {
        tString text;
        text.sprintf(Tr("Temporary table [%.*s] is not one of this connection's; not dropped."), 256,
                     name.c_str());
        SetError(-19, source, text.c_str(), true);
        return false;
    }
    // Off unless configured. It refuses with -15 when the server shows a lock on the table, and
    // reports the first one found. The tempdb.. prefix is needed because OBJECT_ID otherwise looks
    // in the current database.
    if (GetConfigBool(GetDBMSName(), GetAlias(), "DropTempCheck", false)) {
        std::unique_ptr<tODBCStatement> stmt(NewStmt());
        if (!ExecParams(
                *stmt,
                "SELECT request_session_id, resource_type, request_mode, request_type, request_status FROM "
                "sys.dm_tran_locks WHERE resource_associated_entity_id = object_id(?)",
                {"tempdb.." + name}, source))
            return false;
        if (stmt->GetColumnCount() >= 5 && stmt->Fetch()) {
            tString text;
            text.sprintf(
                Tr("*** UNABLE TO DELETE TEMPORARY TABLE [%s] *** OBJECT STILL IN USE BY SID [%.0f] Resource "
                   "[%s] Mode [%s] Type [%s] Status [%s]"),
                name.c_str(), stmt->FieldAsDouble(0), stmt->FieldText(1).c_str(), stmt->FieldText(2).c_str(),
                stmt->FieldText(3).c_str(), stmt->FieldText(4).c_str());
            SetError(-15, source, text.c_str(), true);
            return false;
        }
    }
    tString sql;
    // Keeps the DROP from waiting long on a lock another session holds. The setting is in seconds
    // and the server takes milliseconds, so the default of 5 sends 5000.
    sql.sprintf("SET LOCK_TIMEOUT %lld",
                static_cast<long long>(GetConfigInt(GetDBMSName(), GetAlias(), "DropTempTimeOut", 5)) * 1000);
    Exec(sql.c_str(), where);
    tString drop("DROP TABLE ");
    drop += QualifiedName(table);
    const bool dropped = Exec(drop.c_str(), source);
    // SET LOCK_TIMEOUT lasts as long as the connection, so the session's value goes back whether
    // or not the drop worked; -1 waits without limit. The result was saved first, so this
    // statement cannot change it.
    if (GetSettings().LockTimeout > 0)
        sql.sprintf("SET LOCK_TIMEOUT %lld", static_cast<long long>(GetSettings().LockTimeout) * 1000);
    else
        sql = "SET LOCK_TIMEOUT -1";
    Exec(sql.c_str(), where);
    return dropped;
}

} // namespace vandrel
