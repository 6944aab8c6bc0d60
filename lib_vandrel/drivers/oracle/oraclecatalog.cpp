// The Oracle data dictionary read back: the columns and indexes of a table (from USER_TAB_COLUMNS and
// USER_IND_COLUMNS, or with UseSysTables from SYS.COL$, SYS.OBJ$, SYS.IND$ and SYS.ICOL$), the kind of an
// object, stored procedures, the table list and the record count. Names reach the dictionary as bound
// parameters; names written into SQL pass IsSafeName first.

#include <cstdint>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

const char *const kContext = "tOracleConnection";

const char *Tr(const char *text) {
    return Translate(kContext, text);
}

tString Upper(const char *text) {
    tString out(text ? text : "");
    out.Upper();
    return out;
}

// The columns kept out of the record image. D_E_L_E_T_ stays in it, as in every other kind: the deletion mark
// an image carries is what SET DELETED's steps and an insert marked deleted read.
bool IsControlColumn(const char *name) {
    for (const char *c : {"R_E_C_N_O_", "R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_", "I_N_S_D_T_"})
        if (std::strcmp(name, c) == 0)
            return true;
    return false;
}

bool Begins(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// ORA-00054: the table is held by another session's transaction (DDL does not wait for it).
constexpr int32_t kResourceBusy = 54;

// One name as the bound character parameter of the dictionary queries (NULL when empty).
std::unique_ptr<tBindParamList> NameParam(const tString &name) {
    auto params = std::make_unique<tBindParamList>();
    params->Add(new tBindParam('C', const_cast<char *>(name.c_str()), name.Length(), true));
    return params;
}

// A text as a literal of the default-length query: in single quotes, each single quote doubled.
void AppendQuoted(tString &sql, const char *text) {
    sql += '\'';
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '\'')
            sql += '\'';
        sql += *p;
    }
    sql += '\'';
}

} // namespace

// The dictionary is asked with the name bound, but the ISAM file and the catalogue write the described name
// into their SQL (FROM, FOR UPDATE, hints, the record-number key): a name that is no plain name (a quoted
// identifier of the database included) is refused before any call.
bool tOracleConnection::DescribableName(tTableDefinition *definition, const char *where) {
    tString name(definition->GetName());
    if (definition->IsTemporary())
        ToNativeTempName(name);
    if (IsSafeName(name.c_str(), false))
        return true;
    SetError(-19, where, Tr("Invalid table name.\n"), true);
    return false;
}

bool tOracleConnection::DescribeTable(tTableDefinition *definition) {
    const char *where = "tOracleConnection::DescribeTable";
    if (definition == nullptr || !DescribableName(definition, where))
        return false;
    tString table(definition->GetName());
    tString sql;
    if (m_useSysTables) {
        sql =
            "SELECT C.NAME, DECODE( C.TYPE#, 1, 'VARCHAR2', 2, decode(c.scale, null, decode(c.precision#, "
            "null, "
            "'NUMBER', 'FLOAT'),'NUMBER'), 8, 'LONG', 9, 'VARCHAR', 12, 'DATE', 23, 'RAW', 24, 'LONG RAW', "
            "69, "
            "'ROWID', 96,'CHAR', 105, 'MLSLABEL', 106, 'MLSLABEL', 112, 'CLOB', 113 , 'BLOB' , 'UNDEFINED' ) "
            "DATA_TYPE, C.LENGTH , c.charsetform , decode(sign(c.null$), -1, 'D', 0, 'Y', 'N') FROM SYS.COL$ "
            "C, "
            "SYS.OBJ$ O  WHERE O.OBJ# = C.OBJ#  AND O.NAME = ";
        sql += GetParamMarker(0);
        sql +=
            " AND O.OWNER# = userenv('SCHEMAID') AND O.TYPE# IN (2, 3, 4) AND BITAND(C.PROPERTY, 65576) = 0 "
            "ORDER BY C.OBJ#, C.COL#";
    } else {
        sql = "SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , CHAR_COL_DECL_LENGTH , "
              "NULLABLE , COLUMN_ID FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = ";
        sql += GetParamMarker(0);
        sql += " ORDER BY 6";
    }
    sql.Upper();
    std::unique_ptr<tBindParamList> params = NameParam(table);
    tOracleStmt stmt(this);
    bool result = stmt.ExecuteWithParams(sql.c_str(), params.get(), where, true, false) && stmt.Fetch();
    std::vector<tString> notNullChars;
    if (result) {
        do {
            if (!stmt.RowHasShape("CCNnc")) {
                RefuseAnswerShape(where, table.c_str());
                result = false;
                break;
            }
            tString name = stmt.FieldAsString(0);
            name.TrimRight();
            // The column names go into the ISAM file's SQL as they are: a quoted identifier of the
            // dictionary fails the description.
            if (!IsSafeName(name.c_str(), false)) {
                tString text;
                text.sprintf(Tr("Invalid field name [%.128s] in table [%s].\n"), name.c_str(), table.c_str());
                SetError(-19, where, text.c_str(), true);
                result = false;
                break;
            }
            tString type = stmt.FieldAsString(1);
            type.TrimRight();
            // A length or form past any column's is no answer to go on.
            int32_t length = 0, form = 0;
            if (!TakeWholeNumber(stmt.FieldAsDouble(2), 0, 65535, length, where, table.c_str(),
                                 (tString("column [") + name + "] length").c_str()) ||
                !TakeWholeNumber(stmt.FieldAsDouble(3), 0, 65535, form, where, table.c_str(),
                                 (tString("column [") + name + "] declared length").c_str())) {
                result = false;
                break;
            }
            tString nullText = Upper(stmt.FieldAsString(4).c_str());
            nullText.TrimRight();
            bool nullable = nullText == "Y";
            if (m_useSysTables) {
                if (form > 1)
                    length /= 2;
            } else if (form != 0 && form < length) {
                length = form;
            }
            bool registered = !IsControlColumn(name.c_str());
            if (strcasecmp(name.c_str(), "S_T_A_M_P_") == 0) {
                definition->SetRowStamp(true);
                nullable = true;
                registered = false;
            } else if (strcasecmp(name.c_str(), "I_N_S_D_T_") == 0) {
                definition->SetRowInsDt(true);
                nullable = true;
                registered = false;
            }
            const char *t = type.c_str();
            char kind = 'X';
            int32_t size = 0, decimals = 0;
            if (Begins(t, "CHAR") || std::strcmp(t, "VARCHAR") == 0 || std::strcmp(t, "VARCHAR2") == 0) {
                kind = 'C';
                size = length;
            } else if (Begins(t, "NUMBER")) {
                if (name == "R_E_C_N_O_") {
                    kind = 'R';
                    size = 15;
                    definition->SetLargeRecno(true);
                } else {
                    kind = 'N';
                    size = 15;
                    decimals = 6;
                }
            } else if (Begins(t, "LONG RAW")) {
                kind = 'M';
                size = 10;
                if (GetSettings().MsgWarnings) {
                    tString text;
                    text.sprintf(
                        Tr("WARNING : Usage of LONG RAW field (%s) on table (%s) leads to high memory "
                           "usage. Use BLOB type instead.\n"),
                        name.c_str(), table.c_str());
                    LogWarning(where, text.c_str());
                }
            } else if (Begins(t, "BLOB")) {
                kind = 'M';
                size = 10;
            } else if (Begins(t, "CLOB")) {
                kind = 'M';
                size = 11;
            } else if (Begins(t, "DATE") || Begins(t, "TIMESTAMP")) {
                kind = 'J';
                size = 8;
            } else if (Begins(t, "RAW")) {
                kind = 'C';
                size = length * 2;
            } else {
                tString text;
                text.sprintf(
                    Tr("[WARNING] (tOracleConnection::DescribeTable) Table [%s] unsupported field [%s] "
                       "type [%s].\n"),
                    table.c_str(), name.c_str(), t);
                ConsoleLogPrintf("[WARN] %s", text.c_str());
                registered = false;
            }
            tField *field = definition->AddField(name.c_str(), kind, size, decimals, registered, true);
            if (field == nullptr)
                continue;
            field->Nullable = nullable;
            field->DBTypeName = type;
            if (field->Type == 'C') {
                if (nullable)
                    field->DefaultMismatch = GetSettings().TrimRightSpace;
                else if ((type == "VARCHAR" || type == "VARCHAR2") && name != "D_E_L_E_T_")
                    notNullChars.push_back(name);
            }
        } while (stmt.Fetch());
    }
    stmt.Close();

    // A not-null VARCHAR2 column is made with a blank default as long as the column when values keep their
    // trailing blanks; any other default marks a column whose values are stored right-trimmed. The
    // dictionary's default length counts the quotes and one blank after them.
    if (!notNullChars.empty() && GetSettings().TrimRightSpace) {
        tString list;
        for (size_t i = 0; i < notNullChars.size(); ++i) {
            if (i > 0)
                list += ", ";
            AppendQuoted(list, notNullChars[i].c_str());
        }
        tString check;
        if (m_useSysTables) {
            check = "SELECT C.NAME, C.DEFLENGTH FROM SYS.COL$ C, SYS.OBJ$ O WHERE O.OBJ# = C.OBJ# AND O.NAME = ";
            AppendQuoted(check, table.c_str());
            check += " AND C.NAME IN (";
            check += list;
            check += ") ORDER BY C.OBJ#, C.COL#";
        } else {
            check = "SELECT COLUMN_NAME, DEFAULT_LENGTH FROM USER_TAB_COLUMNS WHERE TABLE_NAME = ";
            AppendQuoted(check, table.c_str());
            check += " AND COLUMN_NAME IN (";
            check += list;
            check += ") ORDER BY COLUMN_ID";
        }
        check.Upper();
        tOracleStmt defaults(this);
        if (defaults.ExecDirect(check.c_str(), where, true, false)) {
            while (defaults.Fetch()) {
                // An answer of another shape, or a default length no SMALLINT holds, tells nothing.
                int32_t d = 0;
                if (!defaults.RowHasShape("Cn") ||
                    !DbWholeNumber(defaults.FieldAsDouble(1), INT16_MIN, INT16_MAX, d))
                    continue;
                tString name = defaults.FieldAsString(0);
                name.TrimRight();
                tField *field = definition->FindField(name.c_str());
                if (field == nullptr)
                    continue;
                const int32_t v = d <= 0 ? d : d - 3;
                field->DefaultMismatch = field->Length != v;
            }
        }
        defaults.Close();
    }

    // A view numbers its rows through its master table's sequence (AdjustView took it over): it has neither
    // of its own to look for or repair.
    if (definition->IsView())
        return result;
    // A missing sequence or insert trigger of the record numbers is re-created beside the one that is there
    // (not inside the client's transaction, which Oracle DDL would commit, nor on a read-only connection).
    tString sequence = Upper(table.c_str());
    sequence += "_SEQ";
    tString trigger = Upper(table.c_str());
    trigger += "_BIR";
    const bool hasSequence = IsSafeName(sequence.c_str(), true) && isSequence(sequence.c_str());
    const bool hasTrigger = IsSafeName(sequence.c_str(), true) && isTrigger(trigger.c_str());
    if (hasSequence || hasTrigger) {
        definition->SetAutoRecno(true);
        if (GetConfigBool("General", "", "ThreadInfo", false))
            ConsoleLogPrintf(Tr("[INFO] Table [%s] using AUTORECNO SEQUENCE .\n"), table.c_str());
        // Inside the client's transaction the repair waits for a later open, which the definition, not
        // kept for the process, leaves to come.
        if (hasSequence != hasTrigger && !IsReadOnly()) {
            if (IsInTransaction())
                definition->SetCompletionPutOff(true);
            else
                RepairAutoRecno(Upper(table.c_str()).c_str(), hasSequence, hasTrigger);
        }
    }
    return result && AddAutoColumns(definition, where);
}

// Another session's open writes on a table keep DDL out (ORA-00054): what the statement was to make is left,
// with a warning, to a later open (the definition is marked so and not kept), and the table is described as
// it is. Any other failure is the caller's.
bool tOracleConnection::PutOffWhenBusy(tTableDefinition *definition, const char *what, const char *where) {
    if (GetLastErrorCode() != kResourceBusy)
        return false;
    tString text;
    text.sprintf(Tr("WARNING - ORACLE - Env %s Table %s - Unable to ADD %s WHILE THE TABLE IS IN USE.\n"),
                 GetAlias(), definition->GetName(), what);
    LogWarning(where, text.c_str());
    ClearLastError();
    definition->SetCompletionPutOff(true);
    return true;
}

// The row stamp and the insert date a session asks for (UseRowStamp, UseRowInsDt and its AUTOSTAMP and
// AUTOINSDT switches) are added to a table that lacks them, and a table with a stamp gets its stamp trigger
// back when it was dropped. Oracle commits DDL: nothing is added inside the client's transaction, and the
// definition is marked for the next open to add it.
bool tOracleConnection::AddAutoColumns(tTableDefinition *definition, const char *where) {
    const tString table(definition->GetName());
    // A read-only connection describes the table as it is: it makes no column.
    const bool canAdd = !definition->IsTemporary() && definition->GetRecnoPos() >= 0 && !IsReadOnly();
    // false: the DDL failed; added: the column is there now. The column comes with its default in one
    // statement, so that no lock met between two steps leaves it without one.
    auto addColumn = [&](const char *column, const char *label, bool &added) {
        added = false;
        tString text;
        if (IsInTransaction()) {
            text.sprintf(Tr("WARNING - ORACLE - Env %s Table %s - Unable to ADD %s COLUMN WITHIN A TRANSACION.\n"),
                         GetAlias(), table.c_str(), label);
            LogWarning(where, text.c_str());
            definition->SetCompletionPutOff(true);
            return true;
        }
        text.sprintf(Tr("[INFO] ORACLE - Env %s Table %s - Add %s Column.\n"), GetAlias(), table.c_str(), label);
        LogError(text.c_str());
        tString sql;
        sql.sprintf("ALTER TABLE %s ADD %s TIMESTAMP DEFAULT SYS_EXTRACT_UTC(SYSTIMESTAMP)", table.c_str(), column);
        sql.Lower();
        if (!ExecMakeOnce(sql.c_str(), where)) {
            const tString what = tString(label) + " COLUMN";
            return PutOffWhenBusy(definition, what.c_str(), where);
        }
        tField *field = definition->AddField(column, 'J', 8, 0, false, true);
        if (field != nullptr)
            field->Nullable = true;
        added = true;
        return true;
    };
    bool added = false;
    if (GetSettings().UseRowStamp && !definition->HasRowStamp() && canAdd && GetAutoStampAdjust()) {
        if (!addColumn("S_T_A_M_P_", "STAMP", added))
            return false;
        if (added) {
            definition->SetRowStamp(true);
            if (!AddStampIndex(definition, where))
                return false;
        }
    }
    // A stamp trigger missing inside the client's transaction is made by a later open, as the columns are.
    if (definition->HasRowStamp() && definition->GetRecnoPos() >= 0 && !IsReadOnly()) {
        tString trigger = Upper(table.c_str());
        trigger += "_STAMP";
        if (IsSafeName(trigger.c_str(), true) && !isTrigger(trigger.c_str())) {
            if (IsInTransaction())
                definition->SetCompletionPutOff(true);
            else if (!CreateStampTrigger(table.c_str()))
                return false;
        }
    }
    if (GetSettings().UseRowInsDt && !definition->HasRowInsDt() && canAdd && GetAutoInsDtAdjust()) {
        if (!addColumn("I_N_S_D_T_", "INSDT", added))
            return false;
        if (added)
            definition->SetRowInsDt(true);
    }
    return true;
}

// The stamp's index (when StampIndex asks for one); a lock another session holds puts it off.
bool tOracleConnection::AddStampIndex(tTableDefinition *definition, const char *where) {
    tString index;
    CreateStampIndex(index, definition->GetName());
    return index.IsEmpty() || ExecMakeOnce(index.c_str(), where) ||
           PutOffWhenBusy(definition, "STAMP INDEX", where);
}

bool tOracleConnection::DescribeIndexes(tTableDefinition *definition) {
    const char *where = "tOracleConnection::DescribeIndexes";
    if (definition == nullptr || !DescribableName(definition, where))
        return false;
    tString table = Upper(definition->GetName());
    tString sql;
    if (m_useSysTables) {
        sql = "SELECT OBJI.NAME INDEX_NAME, COL.NAME COLUMN_NAME FROM SYS.OBJ$ OBJ, SYS.IND$ IND, SYS.OBJ$ "
              "OBJI, "
              "SYS.ICOL$ ICOL, SYS.COL$ COL  WHERE OBJ.name = ";
        sql += GetParamMarker(0);
        sql += " AND OBJ.OWNER# = USERENV('SCHEMAID') AND OBJ.OBJ# = IND.BO# AND IND.OBJ# = OBJI.OBJ# AND "
               "IND.OBJ# "
               "= ICOL.OBJ# AND OBJ.OBJ# = COL.OBJ# AND ICOL.COL# = COL.COL# ORDER BY OBJI.NAME, ICOL.POS#";
    } else {
        sql = "SELECT INDEX_NAME, CAST ( COLUMN_NAME AS VARCHAR(64) ) , COLUMN_POSITION  FROM "
              "USER_IND_COLUMNS  "
              "WHERE TABLE_NAME = ";
        sql += GetParamMarker(0);
        sql += " ORDER BY 1, 3";
    }
    sql.Upper();
    std::unique_ptr<tBindParamList> params = NameParam(table);
    tOracleStmt stmt(this);
    if (!stmt.ExecuteWithParams(sql.c_str(), params.get(), where, true, false))
        return false;
    const int16_t recnoPos = definition->GetRecnoPos();
    const int16_t deletedPos = static_cast<int16_t>(definition->GetFieldNo("D_E_L_E_T_"));
    bool recnoIndex = false;
    const int16_t stampPos = static_cast<int16_t>(definition->GetFieldNo("S_T_A_M_P_"));
    bool stampIndex = false; // an index over the stamp alone
    std::unique_ptr<tIndexDefinition> current;
    bool invalid = false;
    auto finish = [&]() {
        if (!current)
            return;
        const std::vector<int16_t> &keys = current->Keys;
        if (keys.size() == 1 && stampPos >= 0 && keys[0] == stampPos)
            stampIndex = true;
        if ((keys.size() == 1 && keys[0] == recnoPos) ||
            (keys.size() == 2 && keys[0] == recnoPos && keys[1] == deletedPos)) {
            recnoIndex = true;
        } else if (!keys.empty() && !invalid) {
            definition->AddIndex(std::move(current));
        } else {
            ConsoleLogPrintf(Tr("[ORACLE] Index Definition IGNORED / INVALID -- Index %s of table %s\n"),
                             current->Name.c_str(), table.c_str());
        }
        current.reset();
        invalid = false;
    };
    while (stmt.Fetch()) {
        if (!stmt.RowHasShape("CC")) {
            RefuseAnswerShape(where, table.c_str());
            return false;
        }
        tString index = stmt.FieldAsString(0);
        index.TrimRight();
        tString column = stmt.FieldAsString(1);
        column.TrimRight();
        if (!current || !(current->Name == index)) {
            finish();
            current = std::make_unique<tIndexDefinition>(index.c_str(), false);
        }
        if (column == "D_E_L_E_T_")
            continue;
        uint16_t number = definition->GetFieldNo(column.c_str());
        if (number == 0xFFFF) {
            ConsoleLogPrintf(Tr("[ORACLE] Index Field %s IGNORED -- NOT FOUND on index %s of table %s\n"),
                             column.c_str(), index.c_str(), table.c_str());
            invalid = true;
            continue;
        }
        current->AddKey(static_cast<int16_t>(number));
    }
    finish();
    stmt.Close();
    // Oracle commits before DDL: inside the client's transaction the key, and a stamp index a lock kept out
    // before, wait for a later open, as they do when another session's writes hold the table.
    const bool canMake = !IsReadOnly() && !definition->IsView() && IsSafeName(definition->GetName(), false);
    if (!recnoIndex && recnoPos >= 0 && canMake) {
        if (IsInTransaction()) {
            definition->SetCompletionPutOff(true);
        } else {
            tString ddl;
            GetRecnoIndex(definition->GetName(), ddl, false);
            if (!ExecMakeOnce(ddl.c_str(), where))
                PutOffWhenBusy(definition, "PRIMARY KEY", where);
        }
    }
    // (Once this describe has put something off, the next open tries again.) As with the key, a stamp index
    // that cannot be made is logged and the open goes on.
    if (definition->HasRowStamp() && !stampIndex && recnoPos >= 0 && canMake &&
        !definition->IsCompletionPutOff()) {
        tString ddl;
        CreateStampIndex(ddl, definition->GetName());
        if (!ddl.IsEmpty() && IsInTransaction())
            definition->SetCompletionPutOff(true);
        else if (!ddl.IsEmpty())
            AddStampIndex(definition, where);
    }
    return true;
}

void tOracleConnection::GetRecnoIndex(const char *table, tString &out, bool noTablespace) {
    out = "ALTER TABLE ";
    out += GetOwner();
    out += table;
    out += " ADD CONSTRAINT ";
    out += table;
    out += "_PK PRIMARY KEY (R_E_C_N_O_)";
    if (!noTablespace)
        AppendIndexSpace(out, " USING INDEX TABLESPACE ");
}

void tOracleConnection::GetRecnoIndex(tString &out, tTableDefinition *definition) {
    out = tString();
    if (definition != nullptr && IsSafeName(definition->GetName(), false))
        GetRecnoIndex(definition->GetName(), out, false);
}

bool tOracleConnection::GetObject(const char *name, tString &out) {
    tString upper = Upper(name);
    std::unique_ptr<tBindParamList> params = NameParam(upper);
    tOracleStmt stmt(this);
    tString sql("SELECT DISTINCT OBJECT_TYPE FROM USER_OBJECTS WHERE OBJECT_NAME = ");
    sql += GetParamMarker(0);
    bool found = false;
    if (stmt.ExecuteWithParams(sql.c_str(), params.get(), "tOracleConnection::GetObject", true, false)) {
        while (stmt.Fetch() && stmt.RowHasShape("C")) {
            tString type = stmt.FieldAsString(0);
            type.TrimRight();
            if (!found) {
                out = type;
                found = true;
            } else if (std::strstr(out.c_str(), type.c_str()) == nullptr) {
                out += ",";
                out += type;
            }
        }
    }
    stmt.Close();
    return found;
}

bool tOracleConnection::SPExist(const char *procedure) {
    tString upper = Upper(procedure);
    std::unique_ptr<tBindParamList> params = NameParam(upper);
    tString sql = m_useSysTables ? "SELECT NAME FROM SYS.OBJ$ WHERE NAME = "
                                 : "SELECT OBJECT_NAME FROM USER_OBJECTS "
                                   "WHERE OBJECT_TYPE IN ('PROCEDURE', "
                                   "'FUNCTION') AND OBJECT_NAME = ";
    sql += GetParamMarker(0);
    if (m_useSysTables)
        sql += " AND OWNER# = userenv('SCHEMAID') AND TYPE# = 7";
    tOracleStmt stmt(this);
    bool found =
        stmt.ExecuteWithParams(sql.c_str(), params.get(), "tOracleConnection::SPExist", true, false) &&
        stmt.Fetch();
    stmt.Close();
    return found;
}

bool tOracleConnection::DictionaryHas(const char *query, const char *name, const char *where) {
    const tString upper = Upper(name);
    std::unique_ptr<tBindParamList> params = NameParam(upper);
    tString sql(query);
    sql += GetParamMarker(0);
    tOracleStmt stmt(this);
    const bool found = stmt.ExecuteWithParams(sql.c_str(), params.get(), where, false, false) && stmt.Fetch();
    stmt.Close();
    return found;
}

bool tOracleConnection::isView(const char *name) {
    return DictionaryHas("SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = ", name,
                         "tOracleConnection::isView");
}

bool tOracleConnection::isSequence(const char *name) {
    return DictionaryHas("SELECT SEQUENCE_NAME FNAMF1 FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = ", name,
                         "tOracleConnection::isSequence");
}

bool tOracleConnection::isTrigger(const char *name) {
    return DictionaryHas("SELECT TRIGGER_NAME FNAMF1 FROM USER_TRIGGERS  WHERE TRIGGER_NAME = ", name,
                         "tOracleConnection::isTrigger");
}

// A table or view of the schema: the name upper-cased and bound (twice with views), the whole text
// upper-cased, errors logged.
bool tOracleConnection::CanOpen(const char *table) {
    if (!IsSafeName(table, true))
        return false;
    const tString name = Upper(table);
    std::unique_ptr<tBindParamList> params = NameParam(name);
    tString sql;
    if (m_useSysTables) {
        sql = "SELECT NAME FROM SYS.OBJ$  WHERE NAME = ";
        sql += GetParamMarker(0);
        sql += " AND OWNER# = userenv('SCHEMAID')  AND TYPE# IN (2,3,4)";
    } else {
        sql = "SELECT TABLE_NAME FNAMF1 FROM USER_TABLES  WHERE TABLE_NAME = ";
        sql += GetParamMarker(0);
        if (m_viewEnabled) {
            sql += " UNION SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = ";
            sql += GetParamMarker(1);
            params->Add(new tBindParam('C', const_cast<char *>(name.c_str()), name.Length(), true));
        }
    }
    sql.Upper();
    tOracleStmt stmt(this);
    const bool found =
        stmt.ExecuteWithParams(sql.c_str(), params.get(), "tOracleConnection::CanOpen", true, false) &&
        stmt.Fetch();
    stmt.Close();
    return found;
}

tString tOracleConnection::ColumnNames(const char *table) {
    const tString upper = Upper(table);
    std::unique_ptr<tBindParamList> params = NameParam(upper);
    tString sql("SELECT COLUMN_NAME FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = ");
    sql += GetParamMarker(0);
    sql += " ORDER BY COLUMN_ID";
    tString out;
    tOracleStmt stmt(this);
    if (stmt.ExecuteWithParams(sql.c_str(), params.get(), "tOracleConnection::ColumnNames", true, false))
        while (stmt.Fetch()) {
            tString column = stmt.FieldAsString(0);
            column.TrimRight();
            if (!out.IsEmpty())
                out += ",";
            out += column;
        }
    stmt.Close();
    return out;
}

void tOracleConnection::GetTableListSQL(tString &out) {
    out = "SELECT T.TABLE_NAME FNAMF1 FROM USER_TABLES T  WHERE T.TABLE_NAME NOT LIKE '%FK' ";
    if (m_viewEnabled)
        out += " UNION SELECT V.VIEW_NAME FNAMF1 FROM USER_VIEWS V  WHERE V.VIEW_NAME IN ( SELECT "
               "TV.VIEW_NAME FROM "
               "QOR_VIEW TV )";
    out += " ORDER BY 1";
    out.Upper();
}

int64_t tOracleConnection::GetRecCount(const char *table, bool) {
    if (!IsSafeName(table, true)) {
        SetError(-19, "tOracleConnection::GetRecCount", Tr("Invalid table name."), true);
        return -1;
    }
    tString sql("SELECT MAX(R_E_C_N_O_) FROM ");
    sql += GetOwner();
    sql += table;
    tOracleStmt stmt(this);
    const char *where = "tOracleConnection::GetRecCount";
    int64_t count = -1;
    if (stmt.ExecDirect(sql.c_str(), where, true, false) && stmt.Fetch()) {
        if (!stmt.RowHasShape("n"))
            RefuseAnswerShape(where, table);
        else if (!TakeHighestRecno(stmt.FieldAsDouble(0), count, where, table, "MAX(R_E_C_N_O_)"))
            count = -1;
    }
    stmt.Close();
    return count;
}

} // namespace vandrel
