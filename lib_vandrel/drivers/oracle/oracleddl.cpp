// Oracle table creation: the type mapping and column clauses, CREATE [GLOBAL TEMPORARY] TABLE with its
// compression, tablespace and LOB clauses, the record-number sequence and insert trigger, the stamp trigger
// and index, and the drops of those objects. Every name written here is a plain name that, with the longest
// suffix derived from it, fits MaxIdentifierLength; a name that does not gets -19 before any statement.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOracleConnection", text);
}

constexpr const char *kAfterCreate = "tOracleConnection::AfterCreateTable";

// The columns AppendColumnDefinition keeps NOT NULL even when the settings accept NULL content.
// The comparison is case-sensitive, so a lower-case spelling counts as an ordinary column.
bool IsControlColumn(const char *name) {
    return std::strcmp(name, "R_E_C_N_O_") == 0 || std::strcmp(name, "R_E_C_D_E_L_") == 0 ||
           std::strcmp(name, "D_E_L_E_T_") == 0 || std::strcmp(name, "R_E_C_I_N_P_") == 0;
}

void AppendNumber(tString &out, int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
    out += text;
}

} // namespace

// A configured limit of 1 or more wins but is capped at 128, so 200 gives 128. Zero or a negative
// value falls through to the server version: 12.1 gives 30, while 12.2 and 19 give 128.
int32_t tOracleConnection::MaxIdentifierLength() {
    const int32_t n = GetConfigInt(GetDBMSName(), GetAlias(), "MaxIdentifierLength", 0);
    if (n >= 1)
        return std::min<int32_t>(n, 128);
    // Oracle takes names of up to 128 bytes from 12.2 on; older releases and Tibero 30.
    return !m_tibero && (m_version > 12 || (m_version == 12 && m_versionMinor >= 2)) ? 128 : 30;
}

// Names are spliced unquoted into the DDL text, so each goes through here first. room is the
// length of the longest suffix the caller will add: with a limit of 30 and room 6 for _STAMP, a
// table name of 24 characters passes and one of 25 is refused. The null test must stay first,
// since strlen follows it.
bool tOracleConnection::CheckOracleName(const char *name, const char *where, int32_t room) {
    if (name != nullptr && IsSafeName(name, false) &&
        static_cast<int32_t>(std::strlen(name)) + room <= MaxIdentifierLength())
        return true;
    tString text;
    // At most 256 characters of the refused name go into the message, and a null name is shown as
    // empty.
    text.sprintf(Tr("Invalid object name [%.*s] refused."), 256, name ? name : "");
    SetError(-19, where, text.c_str(), true);
    return false;
}

// Appends the type with its length where it takes one, but hands back the bare name: type N gives
// NUMBER in both, while type C has its length in brackets only in out. typeName may be null.
void tOracleConnection::AppendColumnType(tString &out, char type, int32_t length, tString *typeName) {
    tString name;
    switch (type) {
    case 'A':
    case 'C':
        name = GetStringTypeName();
        out += name;
        out += "(";
        AppendNumber(out, length);
        out += ")";
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        name = "NUMBER";
        out += name;
        break;
    case 'D':
    case 'L': {
        tString charType;
        GetCharTypeName(charType, length);
        name = charType;
        out += charType;
        out += "(";
        AppendNumber(out, length);
        out += ")";
        break;
    }
    case 'J':
        name = "TIMESTAMP";
        out += name;
        break;
    case 'M':
        // A memo of length 11 is a CLOB whatever memo type the connection is set to use.
        name = length == 11 ? "CLOB" : m_memoType.c_str();
        out += name;
        break;
    default:
        // Nothing is appended for an unknown type, and typeName keeps its earlier value.
        ConsoleLogPrintf("[tOracleConnection::GetFieldType] UNKNOWN FIELD TYPE %c\n", type);
        return;
    }
    if (typeName != nullptr)
        *typeName = name;
}

void tOracleConnection::GetFieldType(tString &out, tField *field) {
    if (field != nullptr)
        AppendColumnType(out, field->Type, field->Length, &field->DBTypeName);
}

// Writes one column as name, type, default and NOT NULL, in that order, because Oracle wants
// DEFAULT ahead of an inline constraint. A numeric column QTY that refuses NULLs becomes "QTY
// NUMBER DEFAULT 0.0 NOT NULL"; with a kept default of 5 it becomes "QTY NUMBER DEFAULT 5 NOT
// NULL". The early returns below mean that memo, stamp, UUID and J columns never get NOT NULL.
void tOracleConnection::AppendColumnDefinition(tString &out, const char *field, char type, int32_t length,
                                               tString *typeName, const tOracleColumnDefault &kept) {
    out += field;
    out += " ";
    // A UUID column is recognised by its name and becomes RAW(16), whatever type the definition
    // gives it.
    const bool uuid = IsUUIDField(field);
    if (uuid) {
        out += "RAW(16)";
        if (typeName != nullptr)
            *typeName = "RAW";
    } else {
        AppendColumnType(out, type, length, typeName);
    }
    const tString &own = kept.Own;
    auto ownDefault = [&]() {
        out += OracleDefaultKeyword(kept.OnNull);
        out += own;
        out += " ";
    };
    // A memo gets a default only when one was kept from the earlier table; no blank value is made
    // up for it.
    if (type == 'M') {
        if (!own.IsEmpty())
            ownDefault();
        return;
    }
    // These two columns are filled with the server's UTC time on insert, and a kept default is
    // ignored. Later updates of S_T_A_M_P_ are the work of the trigger from CreateStampTrigger.
    if (std::strcmp(field, "S_T_A_M_P_") == 0 || std::strcmp(field, "I_N_S_D_T_") == 0) {
        out += " DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP) ";
        return;
    }
    if (uuid) {
        out += " DEFAULT SYS_GUID() ";
        return;
    }
    if (type == 'J') {
        if (!own.IsEmpty())
            ownDefault();
        return;
    }
    // AcceptNullContent may have been switched for just this column by AppendColumnAsItWas, so it
    // has to be read here and not cached by a caller.
    const bool nullable = GetSettings().AcceptNullContent && !IsControlColumn(field);
    // A column that takes NULLs and had no default keeps having none.
    if (!own.IsEmpty())
        ownDefault();
    else if (!nullable || kept.Had)
        AppendDefaultValue(out, type, length, kept.OnNull);
    // ownDefault already ends in a space, so the leading one is needed only when no kept text was
    // written.
    if (!nullable)
        out += own.IsEmpty() ? " NOT NULL" : "NOT NULL";
}

// Keeps a column's nullability when its table is made again: a column found in the earlier
// definition uses its own Nullable flag, and a new one follows the connection setting.
void tOracleConnection::AppendColumnAsItWas(tString &out, const char *field, char type, int32_t length,
                                            const tTableDefinition *was, tString *typeName,
                                            const tOracleColumnDefault &kept) {
    const tField *had = was != nullptr ? was->FindField(field) : nullptr;
    const bool acceptNull = GetSettings().AcceptNullContent;
    // The flag reaches AppendColumnDefinition through the shared settings, so the saved value must
    // be put back right after the call, or it would carry over to the next column.
    if (had != nullptr)
        Settings().AcceptNullContent = had->Nullable;
    AppendColumnDefinition(out, field, type, length, typeName, kept);
    Settings().AcceptNullContent = acceptNull;
}

const char *OracleDefaultKeyword(tOracleOnNull onNull) {
    switch (onNull) {
    case tOracleOnNull::Insert:
        return " DEFAULT ON NULL ";
    case tOracleOnNull::InsertAndUpdate:
        return " DEFAULT ON NULL FOR INSERT AND UPDATE ";
    case tOracleOnNull::No:
        break;
    }
    return " DEFAULT ";
}

// The lookup upper-cases the column name, so the sets must hold upper-case names. A null column is
// looked up as an empty name.
bool tOracleColumnTraits::Holds(const std::set<std::string> &names, const char *column) {
    std::string upper(column != nullptr ? column : "");
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return names.count(upper) > 0;
}

tOracleOnNull tOracleColumnTraits::OnNullOf(const char *column) const {
    // The wider set is tested first, so a column listed in both keeps its default for updates as
    // well as inserts.
    if (Holds(OnNullUpdate, column))
        return tOracleOnNull::InsertAndUpdate;
    return Holds(OnNull, column) ? tOracleOnNull::Insert : tOracleOnNull::No;
}

// Collects what the rebuilt column must keep: the default's text, whether it had a default at all,
// and how that default treats NULL. Without a plan, as for a new table, nothing is kept. Had with
// an empty Own makes AppendColumnDefinition write the type's empty value even on a nullable
// column.
tOracleColumnDefault tOracleConnection::KeptColumnDefault(const tRestructurePlan *plan,
                                                          const tOracleColumnTraits *traits,
                                                          const char *column, char type, int32_t length) {
    tOracleColumnDefault kept;
    if (plan == nullptr)
        return kept;
    kept.Own = plan->DefaultFor(column, type, static_cast<uint16_t>(length));
    kept.Had = plan->HasDefault(column);
    // Oracle writes the default in place of a NULL: the column made again does so too, with its own text or
    // the empty value that takes its place.
    if (kept.Had && traits != nullptr)
        kept.OnNull = traits->OnNullOf(column);
    return kept;
}

// Writes the empty value for a type. Types not listed get no default at all.
void tOracleConnection::AppendDefaultValue(tString &out, char type, int32_t length, tOracleOnNull onNull) {
    const char *keyword = OracleDefaultKeyword(onNull);
    switch (type) {
    case 'A':
    case 'C':
    case 'D':
        out += keyword;
        out += "'";
        // Oracle treats '' as NULL, which a NOT NULL column would refuse, so the empty text value
        // has to hold at least one blank.
        if (GetSettings().TrimRightSpace)
            out += " ";
        else if (length > 0)
            out += tString(static_cast<int>(length) + 1, ' ');
        out += "'";
        break;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        out += keyword;
        out += "0.0";
        break;
    case 'L':
        out += keyword;
        out += "'F'";
        break;
    default:
        break;
    }
}

void tOracleConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition) {
    if (definition == nullptr) {
        out.Clear();
        return;
    }
    // The longest name derived from the table: T_PK, T_SEQ and T_BIR, T_STAMP.
    int32_t room = definition->GetRecnoPos() >= 0 ? 3 : 0;
    // The tests run from the shortest suffix to the longest, each overwriting the last: a
    // permanent table with both an automatic record number and a row stamp ends at 6. Checking
    // this before CREATE TABLE keeps a name from being accepted for the table and then refused for
    // its trigger.
    if (definition->IsAutoRecno())
        room = 4;
    if (definition->HasRowStamp() && !definition->IsTemporary())
        room = 6;
    GetCreateTableSQL(out, definition, room);
}

// Builds the whole statement in a local string and assigns out only at the end, so an empty out
// means that there was no definition or a name was refused. As it goes it also stores each
// column's database type name in the definition. was, plan and traits matter only when an existing
// table is being rebuilt.
void tOracleConnection::GetCreateTableSQL(tString &out, tTableDefinition *definition, int32_t room,
                                          const tTableDefinition *was, const tRestructurePlan *plan,
                                          const tOracleColumnTraits *traits) {
    const char *where = "tOracleConnection::GetCreateTableSQL";
    out.Clear();
    if (definition == nullptr)
        return;
    const bool temporary = definition->IsTemporary();
    if (!CheckOracleName(definition->GetName(), where, room))
        return;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i)
        if (!CheckOracleName(definition->GetField(i)->Name.c_str(), where))
            return;
    const tConnectionSettings &s = GetSettings();
    // Both tablespaces are optional, so only those that are set are checked.
    for (const tString *space : {&s.TableSpace, &s.LobSpace})
        if (!space->IsEmpty() && !CheckOracleName(space->c_str(), where))
            return;
    const bool secureFiles = GetConfigBool(GetDBMSName(), GetAlias(), "UseSecureFiles", false);

    tString sql(temporary ? "CREATE GLOBAL TEMPORARY TABLE " : "CREATE TABLE ");
    sql += GetOwner();
    sql += definition->GetName();
    sql += "(";
    tString lob;
    bool hasRecno = false;
    for (int32_t i = 0; i < definition->GetFieldCount(); ++i) {
        tField *field = definition->GetField(i);
        if (i > 0)
            sql += ", ";
        AppendColumnAsItWas(sql, field->Name.c_str(), field->Type, field->Length, was, &field->DBTypeName,
                            KeptColumnDefault(plan, traits, field->Name.c_str(), field->Type, field->Length));
        if (field->Type == 'R')
            hasRecno = true;
        if (field->Type == 'M' && !temporary) {
            // The first memo opens the LOB list only if SecureFiles or a LOB tablespace is
            // configured; later ones join a list already open. With memos M1 and M2, LobSpace LOBS
            // and no SecureFiles, the clause ends as " LOB(M1, M2) STORE AS BASICFILE (TABLESPACE
            // LOBS)".
            if (!lob.IsEmpty()) {
                lob += ", ";
                lob += field->Name;
            } else if (secureFiles || !s.LobSpace.IsEmpty()) {
                lob = " LOB(";
                lob += field->Name;
            }
        }
    }
    if (hasRecno) {
        sql += ", CONSTRAINT ";
        sql += definition->GetName();
        sql += "_PK PRIMARY KEY (R_E_C_N_O_) ";
    }
    sql += ")";
    GetPartKeyClause(sql);
    // A temporary table stops here, without compression, tablespace or LOB clauses. PRESERVE ROWS
    // keeps its rows across commits until the session ends; Oracle's default would empty it at
    // each commit.
    if (temporary) {
        sql += " ON COMMIT PRESERVE ROWS";
        out = sql;
        return;
    }
    static const char *const compression[] = {"",
                                              " COMPRESS ",
                                              " COMPRESS FOR DIRECT_LOAD OPERATIONS",
                                              " COMPRESS FOR ALL OPERATIONS",
                                              " COMPRESS BASIC",
                                              " COMPRESS FOR OLTP"};
    // m_compression indexes the table above; 0 or a value out of range adds no clause.
    if (m_compression >= 1 && m_compression <= 5)
        sql += compression[m_compression];
    if (!s.TableSpace.IsEmpty()) {
        sql += " TABLESPACE ";
        sql += s.TableSpace;
    }
    if (!lob.IsEmpty()) {
        lob += secureFiles ? ") STORE AS SECUREFILE" : ") STORE AS BASICFILE";
        // LOB data falls back to the table's own tablespace when it has none set. With neither
        // set, the clause names no tablespace.
        const tString &space = !s.LobSpace.IsEmpty() ? s.LobSpace : s.TableSpace;
        if (!space.IsEmpty()) {
            lob += " (TABLESPACE ";
            lob += space;
            lob += ")";
        }
        sql += lob;
    }
    out = sql;
}

namespace {

// The trigger overwrites whatever record number the INSERT supplied with the sequence's next
// value. It refers to the table's _SEQ, so that sequence has to exist before rows go in.
tString InsertTriggerText(const char *table) {
    tString sql("CREATE OR REPLACE TRIGGER ");
    sql += table;
    sql += "_BIR\nBEFORE INSERT ON ";
    sql += table;
    sql += "\nFOR EACH ROW\nBEGIN\n    SELECT ";
    sql += table;
    sql += "_SEQ.NEXTVAL\n    INTO :new.R_E_C_N_O_\n    FROM dual;\nEND;\n";
    return sql;
}

} // namespace

// Runs after CREATE TABLE and adds the sequence, the triggers and the stamp index. It returns 0 on
// success and -19 at the first failure, leaving in place whatever was made before it.
int32_t tOracleConnection::AfterCreateTable(tTableDefinition *definition) {
    if (definition == nullptr)
        return -19;
    const char *table = definition->GetName();
    const bool stamp =
        definition->HasRowStamp() && !definition->IsTemporary() && definition->GetRecnoPos() >= 0;
    if (!CheckOracleName(table, kAfterCreate, stamp ? 6 : 4))
        return -19;
    tOracleStmt stmt(this);
    if (definition->IsAutoRecno()) {
        // Read before the old sequence is dropped, so a failed read leaves that sequence alone.
        // The new one starts one above the highest number: 42 for a table that reaches 41, and 1
        // when the result is 0.
        const int64_t highest = GetRecCount(table, definition->IsTemporary());
        if (highest < 0) {
            tString text;
            text.sprintf(Tr("Table [%s]: the highest record number could not be read; no sequence made.\n"),
                         table);
            SetError(-19, kAfterCreate, text.c_str(), true);
            return -19;
        }
        DropSequence(table, kAfterCreate);
        tString sql("CREATE SEQUENCE ");
        sql += table;
        sql += "_SEQ START WITH ";
        AppendNumber(sql, highest + 1);
        if (!stmt.ExecDirect(sql.c_str(), kAfterCreate, true, false))
            return -19;
        DropInsertTrigger(table, kAfterCreate);
        // Removes a stamp trigger left under this table name; it is made again below only when
        // stamp holds.
        DropStampTrigger(table, kAfterCreate);
        if (!stmt.ExecDirect(InsertTriggerText(table).c_str(), kAfterCreate, true, false))
            return -19;
    }
    if (stamp) {
        if (!CreateStampTrigger(table))
            return -19;
        tString index;
        CreateStampIndex(index, table);
        if (!index.IsEmpty() && !stmt.ExecDirect(index.c_str(), kAfterCreate, true, false))
            return -19;
    }
    return 0;
}

// Runs DDL that another session may be running at the same time. The error codes listed below
// count as success, since the object is then in place, and the last error is cleared so that
// callers don't see it. Other errors are logged and give false.
bool tOracleConnection::ExecMakeOnce(const char *sql, const char *where) {
    tOracleStmt stmt(this);
    if (stmt.ExecDirect(sql, where, false, false))
        return true;
    switch (GetLastErrorCode()) {
    case 955:
    case 1408:
    case 1430:
    case 2260:
    case 2261:
        ConsoleLogPrintf(Tr("[INFO] ORACLE - Env %s - already there, made by another session: %s\n"),
                         GetAlias(), sql);
        ClearLastError();
        return true;
    default:
        // ShowAllErrors has logged it already.
        if (!GetSettings().ShowAllErrors)
            LogLastError();
        return false;
    }
}

// Restores the missing half of a sequence and trigger pair. With both present there is nothing to
// mend, and with neither the table is taken to have no automatic record number; both cases return
// 0.
int32_t tOracleConnection::RepairAutoRecno(const char *table, bool hasSequence, bool hasTrigger) {
    const char *where = "tOracleConnection::DescribeTable";
    if (hasSequence == hasTrigger)
        return 0;
    if (!CheckOracleName(table, where, 4))
        return -19;
    tOracleStmt stmt(this);
    if (!hasSequence) {
        // The trigger is there without its sequence, so numbering resumes one above the highest
        // record number to avoid duplicates.
        const int64_t highest = GetRecCount(table, false);
        if (highest < 0)
            return -19;
        tString sql("CREATE SEQUENCE ");
        sql += table;
        sql += "_SEQ START WITH ";
        AppendNumber(sql, highest + 1);
        return ExecMakeOnce(sql.c_str(), where) ? 0 : -19;
    }
    // CREATE OR REPLACE doesn't fail when another session has just made the same trigger, so
    // ExecMakeOnce isn't needed here.
    return stmt.ExecDirect(InsertTriggerText(table).c_str(), where, true, false) ? 0 : -19;
}

// Sets S_T_A_M_P_ to UTC time on each row update. Inserts aren't covered, as the column's own
// default fills them in.
bool tOracleConnection::CreateStampTrigger(const char *table) {
    if (!CheckOracleName(table, kAfterCreate, 6))
        return false;
    tString sql("CREATE OR REPLACE TRIGGER ");
    sql += table;
    sql += "_STAMP\nBEFORE UPDATE ON ";
    sql += table;
    sql += "\nFOR EACH ROW\nBEGIN\n    SELECT SYS_EXTRACT_UTC(SYSTIMESTAMP) \n    INTO :new.S_T_A_M_P_\n    "
           "FROM "
           "dual;\nEND;\n";
    // Unquoted names are folded to upper case by Oracle anyway and the text holds no string
    // literals, so this doesn't change its meaning.
    sql.Upper();
    tOracleStmt stmt(this);
    return stmt.ExecDirect(sql.c_str(), kAfterCreate, true, false);
}

// Only builds the text; the caller runs it. An empty out means the index is switched off by
// StampIndex or the name was refused, and AfterCreateTable then goes on without an index.
void tOracleConnection::CreateStampIndex(tString &out, const char *table) {
    out.Clear();
    if (!GetConfigBool(GetDBMSName(), GetAlias(), "StampIndex", true) ||
        !CheckOracleName(table, "tOracleConnection::CreateStampIndex", 3))
        return;
    out = "CREATE INDEX ";
    out += table;
    out += "_ST ON ";
    out += table;
    out += "(S_T_A_M_P_)";
}

// This and the two drops below check the name with its suffix first, so a refused name returns
// false with error -19 and the base class never builds a statement from it.
bool tOracleConnection::DropSequence(const char *table, const char *source) {
    return CheckOracleName(table, source, 4) && tODBCConnection::DropSequence(table, source);
}

bool tOracleConnection::DropInsertTrigger(const char *table, const char *source) {
    return CheckOracleName(table, source, 4) && tODBCConnection::DropInsertTrigger(table, source);
}

bool tOracleConnection::DropStampTrigger(const char *table, const char *source) {
    return CheckOracleName(table, source, 6) && tODBCConnection::DropStampTrigger(table, source);
}

} // namespace vandrel
