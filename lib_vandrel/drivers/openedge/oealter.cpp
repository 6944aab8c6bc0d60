// OpenEdge table alteration: added columns in place, every other change by a rebuild through the backup
// table <T>_BKP (rows copied out, the table made again, rows copied back, memos one by one), with the old
// indexes, the sequence and the insert trigger made again afterwards.

#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oesql.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOpenEdgeConnection", text);
}

const char *const kAlterTable = "tOpenEdgeConnection::AlterTable";
const char *const kAlterStructure = "tOpenEdgeConnection::AlterStructure";

bool IsAdded(const tActionField &a) {
    return (a.Flags & tActionField::ADDED) != 0;
}
bool IsDropped(const tActionField &a) {
    return (a.Flags & tActionField::DROPPED) != 0;
}

// A type change the copy back cannot carry: all but N to C (C length changes are cut by substr).
bool IsLossy(const tActionField &a) {
    if (IsAdded(a) || IsDropped(a) || !(a.Flags & tActionField::TYPE_CHANGED))
        return false;
    return !(a.OldType == 'N' && a.Type == 'C');
}

// The condition of a row whose column holds more than its empty value.
void AppendNotEmpty(tString &sql, const tActionField &a) {
    switch (a.OldType) {
    case 'A':
    case 'C':
    case 'D':
        sql += "RTRIM(";
        sql += a.Name;
        sql += ") <> ''";
        break;
    case 'L':
        sql += a.Name;
        sql += " NOT IN ('F',' ')";
        break;
    case 'M':
    case 'J':
        sql += a.Name;
        sql += " IS NOT NULL";
        break;
    default:
        sql += a.Name;
        sql += " <> 0";
        break;
    }
}

} // namespace

bool tOpenEdgeConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    tString columns;
    bool early = false;
    int added = 0;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (!IsAdded(a)) {
            if (a.Flags != 0) {
                early = true;
                break;
            }
            continue;
        }
        if (!CheckName(a.Name.c_str(), kAlterTable))
            return false;
        if (added++ > 0)
            columns += ", ";
        tString native;
        AppendColumnDef(columns, a.Name.c_str(), a.Type, a.Length, a.Decimals, native, false);
    }
    if (early || added == 0)
        return AlterStructure(definition, actions);
    if (!CheckName(table, kAlterTable))
        return false;
    tString sql("ALTER TABLE ");
    sql += m_ownerPrefix;
    sql += table;
    sql += " ADD (";
    sql += columns;
    sql += ")";
    return Exec(sql.c_str(), kAlterTable);
}

// Copies the memo values of the actions' memo columns row by row: the record numbers of the non-null
// values, then for each one a read and a parameterised update with the field's own kind and bytes.
static bool CopyMemos(tOpenEdgeConnection &conn, const char *source, const char *destination, int64_t highest,
                      tActionFieldList &actions, bool intoRebuilt) {
    const tString owner = conn.GetOwner();
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (IsAdded(a) || a.OldType != 'M' || a.Type != 'M' || (intoRebuilt && IsDropped(a)))
            continue;
        std::vector<int64_t> recnos;
        recnos.reserve(static_cast<size_t>(highest > 0 && highest < 1000000 ? highest : 0));
        {
            tString sql("SELECT R_E_C_N_O_ FROM ");
            sql += owner;
            sql += source;
            sql += " WHERE ";
            sql += a.Name;
            sql += " IS NOT NULL";
            std::unique_ptr<tOpenEdgeStmt> stmt(conn.NewStmt());
            if (!stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false))
                return false;
            int64_t recno = 0;
            while (stmt->GetColumnCount() > 0 && stmt->Fetch()) {
                if (!conn.TakeWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, recno,
                                          kAlterStructure, source, "R_E_C_N_O_"))
                    return false;
                recnos.push_back(recno);
            }
            // A fetch that failed part way would leave the rest of the memos behind, and the table they are
            // in is dropped after the copy.
            if (!stmt->Drained())
                return false;
        }
        // The kind the value is written with: the destination column's.
        const int32_t kind = (intoRebuilt ? a.Length : a.OldLength) == 11 ? 11 : 10;
        for (int64_t r : recnos) {
            const char *number = DoubleToStr(static_cast<double>(r));
            tString read("SELECT ");
            read += a.Name;
            read += " FROM ";
            read += owner;
            read += source;
            read += " WHERE R_E_C_N_O_ = ";
            read += number;
            read += " WITH (NOLOCK)";
            tString value;
            std::unique_ptr<tOpenEdgeStmt> reader(conn.NewStmt());
            if (!reader->GetBlob(read.c_str(), value))
                return false;
            reader.reset();
            int32_t length = value.Length();
            // A character read counts the NUL after its text; the column holds the text alone.
            if (length > 0 && value.c_str()[length - 1] == '\0' && kind == 11)
                --length;
            tString write("UPDATE ");
            write += owner;
            write += destination;
            write += " SET ";
            write += a.Name;
            write += " = ? WHERE R_E_C_N_O_ = ";
            write += number;
            std::unique_ptr<tOpenEdgeStmt> writer(conn.NewStmt());
            if (!writer->ExecParam(write.c_str(), const_cast<char *>(value.c_str()), length, kind))
                return false;
        }
    }
    return true;
}

bool tOpenEdgeConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (!CheckName(table, kAlterStructure, static_cast<int>(std::strlen("_BKPIDX"))))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckName(actions[i]->Name.c_str(), kAlterStructure))
            return false;
    tString bkp(table);
    bkp += "_BKP";
    // A backup left by a rebuild that did not end may hold the only copy of the rows.
    if (CanOpen(bkp.c_str())) {
        tString text;
        text.sprintf(Tr("Table [%s] exists: a former rebuild of [%s] did not end; it is kept.\n"),
                     bkp.c_str(), table);
        SetError(-19, kAlterStructure, text.c_str(), true);
        return false;
    }
    // A type change that would lose values is refused unless the column holds only its empty value.
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (!IsLossy(a))
            continue;
        tString sql("SELECT TOP 1 R_E_C_N_O_ FROM ");
        sql += m_ownerPrefix;
        sql += table;
        sql += " WHERE ";
        AppendNotEmpty(sql, a);
        const int held = QueryRowState(sql.c_str(), kAlterStructure);
        // A check that failed says nothing about the column: no DDL on a guess.
        if (held < 0)
            return false;
        if (held > 0) {
            tString text;
            text.sprintf(Tr("Field [%s] of table [%s] holds values its new type %c cannot keep.\n"),
                         a.Name.c_str(), table, a.Type);
            SetError(-19, kAlterStructure, text.c_str(), true);
            return false;
        }
    }
    const int64_t count = GetRecCount(table, false);
    if (count < 0)
        return false;
    const bool unified = GetUnifiedMode() == 2;
    const bool recDel = definition->FindField("R_E_C_D_E_L_") != nullptr;
    auto addControls = [&](tTableDefinition &def) {
        if (!unified)
            def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        if (recDel)
            def.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    };
    tString controls(unified ? "R_E_C_N_O_" : "D_E_L_E_T_,R_E_C_N_O_");
    if (recDel)
        controls += ",R_E_C_D_E_L_";

    tTableDefinition backup(bkp.c_str(), GetAlias());
    backup.SetFieldCapacity(actions.Count() + 3);
    backup.SetLargeRecno(definition->IsLargeRecno());
    bool memo = false;
    tString outList;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (IsAdded(a))
            continue;
        backup.AddField(a.Name.c_str(), a.OldType, a.OldLength, a.OldDecimals, true, true);
        memo = memo || a.OldType == 'M';
        if (a.OldType != 'M') {
            outList += a.Name;
            outList += ",";
        }
    }
    addControls(backup);
    outList += controls;
    tString sql;
    GetCreateTableSQL(sql, &backup);
    if (sql.IsEmpty() || !Exec(sql.c_str(), kAlterStructure))
        return false;
    sql = "CREATE INDEX ";
    sql += bkp;
    sql += "IDX ON ";
    sql += m_ownerPrefix;
    sql += bkp;
    sql += "(R_E_C_N_O_)";
    GetIndexStorageClause(sql);
    Exec(sql.c_str(), kAlterStructure, false);

    // Rows numbered 0 or below lie outside every block: one statement of their own.
    auto copy = [&](const tString &head) {
        tString low(head);
        low += " WHERE R_E_C_N_O_ <= 0";
        return Exec(low.c_str(), kAlterStructure) &&
               ExecInBlocks(head.c_str(), kAlterStructure, count, false, 0);
    };
    tString head("INSERT INTO ");
    head += m_ownerPrefix;
    head += bkp;
    head += "(";
    head += outList;
    head += ") SELECT ";
    head += outList;
    head += " FROM ";
    head += m_ownerPrefix;
    head += table;
    if (!copy(head))
        return false;
    if (memo && !CopyMemos(*this, table, bkp.c_str(), count, actions, false))
        return false;
    if (!DropTable(table, kAlterStructure))
        return false;

    tTableDefinition rebuilt(table, GetAlias());
    rebuilt.SetFieldCapacity(actions.Count() + 3);
    rebuilt.SetLargeRecno(definition->IsLargeRecno());
    rebuilt.SetAutoRecno(definition->IsAutoRecno());
    tString targets, sources;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (IsDropped(a))
            continue;
        rebuilt.AddField(a.Name.c_str(), a.Type, a.Length, a.Decimals, true, true);
        if (IsAdded(a) || a.OldType == 'M' || a.Type == 'M')
            continue;
        if ((a.Flags & tActionField::TYPE_CHANGED) && !(a.OldType == 'N' && a.Type == 'C'))
            continue;
        targets += a.Name;
        targets += ",";
        if ((a.Flags & tActionField::LENGTH_CHANGED) && a.Type == 'C' && a.Length < a.OldLength) {
            tString cut;
            cut.sprintf("substr(%s,1,%d),", a.Name.c_str(), static_cast<int>(a.Length));
            sources += cut;
        } else {
            sources += a.Name;
            sources += ",";
        }
    }
    addControls(rebuilt);
    targets += controls;
    sources += controls;
    GetCreateTableSQL(sql, &rebuilt);
    if (sql.IsEmpty() || !Exec(sql.c_str(), kAlterStructure))
        return false;
    head = "INSERT INTO ";
    head += m_ownerPrefix;
    head += table;
    head += "(";
    head += targets;
    head += ") SELECT ";
    head += sources;
    head += " FROM ";
    head += m_ownerPrefix;
    head += bkp;
    head += " ";
    if (!copy(head))
        return false;
    if (memo && !CopyMemos(*this, bkp.c_str(), table, count, actions, true))
        return false;

    // The old indexes whose key columns all survive, under their names.
    for (int32_t i = 0; i < definition->GetIndexCount(); ++i) {
        const tIndexDefinition &index = *definition->GetIndex(i);
        tString keys;
        bool whole = index.GetKeyCount() > 0;
        for (int32_t k = 0; whole && k < index.GetKeyCount(); ++k) {
            const tField *field = definition->GetField(index.GetKey(k));
            whole = field != nullptr && rebuilt.FindField(field->Name.c_str()) != nullptr;
            if (whole) {
                keys += k > 0 ? "," : "";
                keys += field->Name;
            }
        }
        if (!whole || !CheckName(index.Name.c_str(), kAlterStructure)) {
            tString text;
            text.sprintf(
                Tr("Index [%s] of table [%s] lost a key column in the rebuild; it is not made again.\n"),
                index.Name.c_str(), table);
            LogWarning(kAlterStructure, text.c_str());
            continue;
        }
        sql = "CREATE INDEX ";
        sql += index.Name;
        sql += " ON ";
        sql += m_ownerPrefix;
        sql += table;
        sql += " (";
        sql += keys;
        sql += ")";
        GetIndexStorageClause(sql);
        if (!Exec(sql.c_str(), kAlterStructure))
            return false;
    }
    if (AfterCreateTable(&rebuilt) != 0)
        return false;
    // The backup goes only once the rows are back.
    return DropTable(bkp.c_str(), kAlterStructure);
}

} // namespace vandrel
