// OpenEdge table alteration: added columns in place, every other change by a rebuild through the backup
// table <T>_BKP (rows copied out, the table made again, rows copied back, memos one by one), with the old
// indexes, the sequence and the insert trigger made again afterwards.

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/restructure.h"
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

// The digits of the NUMERIC a number passes through on its way to text.
constexpr int kNumericDigits = 38;

bool IsAdded(const tActionField &a) {
    return (a.Flags & tActionField::ADDED) != 0;
}
bool IsDropped(const tActionField &a) {
    return (a.Flags & tActionField::DROPPED) != 0;
}

// The condition of a row whose column holds more than its empty value.
tString NotEmpty(const tActionField &a) {
    tString sql;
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
    return sql;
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

bool tOpenEdgeConnection::AlterTableAlterNumericFields(const char *table, tActionFieldList &actions) {
    if (!m_enableDecimal)
        return tDBConnection::AlterTableAlterNumericFields(table, actions);
    tString text;
    text.sprintf(Tr("Table [%s]: under EnableDecimal a number's size is the type of its column, which only "
                    "the offline restructuring changes; refused.\n"),
                 table != nullptr ? table : "");
    SetError(-19, "tOpenEdgeConnection::AlterTableAlterNumericFields", text.c_str(), true);
    return false;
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

bool tOpenEdgeConnection::ReadIndexes(const char *table, std::vector<tRestructIndex> &out,
                                      const char *where) {
    out.clear();
    const tString owner = OwnerName();
    tString sql("SELECT IDXNAME, COLNAME, IDXTYPE, IDXORDER FROM SYSPROGRESS.SYSINDEXES WHERE TBL = '");
    sql += table; // a checked name
    sql += "' AND IDXOWNER = '";
    sql += owner;
    sql += "' AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)";
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    if (!stmt->ExecDirect(sql.c_str(), where, true, false))
        return false;
    if (stmt->GetColumnCount() < 4) {
        RefuseAnswerShape(where, table);
        return false;
    }
    std::vector<tRestructIndex> all;
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(0), column = stmt->FieldText(1), type = stmt->FieldText(2),
                order = stmt->FieldText(3);
        name.Trim();
        column.Trim();
        type.Trim();
        order.Trim();
        if (all.empty() || !(all.back().Name == name)) {
            all.emplace_back();
            all.back().Name = name;
            all.back().Unique = type == "U";
        }
        all.back().Keys.push_back(column);
        all.back().Descending.push_back(order == "D");
    }
    if (!stmt->Drained())
        return false;
    for (tRestructIndex &index : all) {
        // The record-number key is made with the table.
        if (index.Keys.size() == 1 && index.Keys[0] == "R_E_C_N_O_")
            continue;
        if (!CheckName(index.Name.c_str(), where))
            return false;
        out.push_back(std::move(index));
    }
    return true;
}

bool tOpenEdgeConnection::ExecIndex(const tString &sql) {
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    if (stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false))
        return true;
    // An index OpenEdge cannot make active online is made inactive, to be activated offline.
    if (stmt->GetLastError() != -210017)
        return false;
    tString inactive(sql);
    inactive += " PRO_ACTIVE 'n'";
    stmt.reset(NewStmt());
    if (!stmt->ExecDirect(inactive.c_str(), kAlterStructure, true, false))
        return false;
    tString text;
    const int at = sql.Find(" INDEX ");
    text.sprintf(Tr("[WARNING] Index %s created as INACTIVE index. This index should be activated through "
                    "OpenEdge IDXACTIVATE feature for PROUTIL App."),
                 at >= 0 ? sql.c_str() + at + 7 : sql.c_str());
    LogError(text.c_str(), false, 0, 1);
    return true;
}

tRestructureTexts tOpenEdgeConnection::RestructureTexts(const char *where) {
    tRestructureTexts texts;
    texts.ReadIndexes = [this, where](const char *table, std::vector<tRestructIndex> &out) {
        return ReadIndexes(table, out, where);
    };
    texts.ReadDefaults = [this, where](const char *table, std::vector<std::pair<tString, tString>> &out) {
        return ReadDefaults(table, out, where);
    };
    // A VARCHAR's width counts characters, a default kept on a shorter column is measured so.
    texts.DefaultLengthInCharacters = true;
    texts.CreateIndex = [this](const tRestructIndex &index, const char *table) {
        tString sql = IndexText(index, m_ownerPrefix.c_str(), table);
        GetIndexStorageClause(sql);
        return sql;
    };
    // The copy back writes a number as the text of its value as NUMERIC with its decimals: more decimals
    // than the field's are rounded away (a fraction too, in a field without decimals over a FLOAT column),
    // and NUMERIC's digits are the most before the point.
    texts.LossCondition = [](tLossTest test, const tActionField &a) {
        return RebuildLossCondition(test, a, "LENGTH(RTRIM(%s))", true, NotEmpty(a),
                                    kNumericDigits - static_cast<int>(a.OldDecimals));
    };
    // A date or a logical changed to characters is not copied (neither in place nor by the rebuild): the
    // change goes through only while no row holds a value of it.
    texts.CarriesToText = false;
    return texts;
}

tString tOpenEdgeConnection::TableLock(const char *table) {
    tString sql("LOCK TABLE ");
    sql += m_ownerPrefix;
    sql += table;
    sql += " IN EXCLUSIVE MODE";
    return sql;
}

bool tOpenEdgeConnection::SettleLeftovers(const char *table, const char *where) {
    tString backup(table);
    backup += "_BKP";
    // The backup holds the table as it was, every column in its own type: the table is made again as the
    // backup is, with every row of it, and numbered again.
    return SettleLeftBackup(
        *this, where, table, [&] { return Exec(TableLock(backup.c_str()).c_str(), where); },
        [&] {
            tTableDefinition described(backup.c_str(), GetAlias());
            if (!DescribeTable(&described))
                return false;
            tTableDefinition made(table, GetAlias());
            tString columns;
            for (uint16_t i = 0; i < described.GetFieldCount(); ++i) {
                const tField *f = described.GetField(i);
                if (tField *field =
                        made.AddField(f->Name.c_str(), f->Type, f->Length, f->Decimals, true, f->Registered))
                    field->Nullable = f->Nullable;
                columns += i > 0 ? "," : "";
                columns += f->Name;
            }
            MarkStampColumns(made);
            tString create;
            GetCreateTableSQL(create, &made, nullptr);
            tString copy("INSERT INTO ");
            copy += m_ownerPrefix;
            copy += table;
            copy += "(";
            copy += columns;
            copy += ") SELECT ";
            copy += columns;
            copy += " FROM ";
            copy += m_ownerPrefix;
            copy += backup;
            return !create.IsEmpty() && Exec(create.c_str(), where) && Exec(copy.c_str(), where) &&
                   DropTable(backup.c_str(), where) && AfterCreateTable(&made) == 0;
        });
}

bool tOpenEdgeConnection::RefuseUnkeptObjects(const char *table, const char *where) {
    const tString owner = OwnerName();
    auto both = [&](const char *tableColumn, const char *ownerColumn) {
        tString out(tableColumn);
        out += " = '";
        out += table; // a checked name
        out += "' AND ";
        out += ownerColumn;
        out += " = '";
        out += owner;
        out += "'";
        return out;
    };
    // Each object on the table with its kind: its CHECK and referential constraints, those of other tables
    // referring to it, its triggers but the numbering one <T>_BIR the gateway makes again, and the privileges
    // of anyone but its owner.
    tString sql("SELECT CNSTRNAME, 'C' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE CNSTRTYPE = 'C' AND ");
    sql += both("TBLNAME", "OWNER");
    sql += " UNION ALL SELECT CNSTRNAME, 'F' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE CNSTRTYPE = 'F' AND ";
    sql += both("TBLNAME", "OWNER");
    sql += " UNION ALL SELECT CNSTRNAME, 'RF' FROM SYSPROGRESS.SYS_REF_CONSTRS WHERE ";
    sql += both("REFTBLNAME", "REFTBLOWNER");
    sql += " AND NOT (";
    sql += both("TBLNAME", "OWNER");
    sql += ") UNION ALL SELECT TRIGGERNAME, 'TR' FROM SYSPROGRESS.SYSTRIGGER WHERE ";
    sql += both("TBL", "TBLOWNER");
    sql += " AND TRIGGERNAME <> '";
    sql += table;
    sql += "_BIR' UNION ALL SELECT GRANTEE, 'GR' FROM SYSPROGRESS.SYSTABAUTH WHERE ";
    sql += both("TBL", "TBLOWNER");
    sql += " AND GRANTEE <> TBLOWNER UNION ALL SELECT GRANTEE, 'GR' FROM SYSPROGRESS.SYSCOLAUTH WHERE ";
    sql += both("TBL", "TBLOWNER");
    sql += " AND GRANTEE <> TBLOWNER";
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    if (!stmt->ExecDirect(sql.c_str(), where, true, false))
        return false;
    if (stmt->GetColumnCount() < 2) {
        RefuseAnswerShape(where, table);
        return false;
    }
    std::vector<tUnkeptObject> found;
    while (stmt->Fetch()) {
        tUnkeptObject o{stmt->FieldText(1), stmt->FieldText(0)};
        o.Kind.Trim();
        o.Name.Trim();
        found.push_back(o);
    }
    return stmt->Drained() && vandrel::RefuseUnkeptObjects(*this, where, table, found);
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
    if (!NotInTransaction(*this, kAlterStructure, table) || !SettleLeftovers(table, kAlterStructure))
        return false;
    // Before any DDL: the rows, every change that would lose or alter values, the indexes; and the columns
    // beside the change's fields, which the new table keeps or the rebuild is refused.
    tRestructurePlan plan(*this, RestructureTexts(kAlterStructure), kAlterStructure);
    if (!plan.Prepare(*definition, actions))
        return false;
    tTableDefinition described(table, definition->GetEnvironment());
    tRebuildControls kept;
    if (!RebuildControls(*this, kAlterStructure, *definition, actions, described, kept) ||
        !RefuseUnkeptObjects(table, kAlterStructure))
        return false;
    const std::vector<const tField *> &carried = kept.Carried;
    // Under EnableDecimal a number is NUMERIC(length,decimals): fewer integer digits overflow and fewer
    // decimals round, so a narrowed number is refused while a row holds a value it would change.
    for (int32_t i = 0; m_enableDecimal && i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (IsAdded(a) || IsDropped(a) || a.OldType != 'N' || a.Type != 'N')
            continue;
        const int digits = static_cast<int>(a.Length) - static_cast<int>(a.Decimals);
        const bool fewerDigits = digits < static_cast<int>(a.OldLength) - static_cast<int>(a.OldDecimals);
        const bool fewerDecimals = a.Decimals < a.OldDecimals;
        if (!fewerDigits && !fewerDecimals)
            continue;
        tString sql("SELECT TOP 1 R_E_C_N_O_ FROM ");
        sql += m_ownerPrefix;
        sql += table;
        sql += " WHERE ";
        if (fewerDigits) {
            tString limit;
            limit.sprintf("1E%d", digits > 0 ? digits : 0);
            sql += a.Name;
            sql += " >= ";
            sql += limit;
            sql += " OR ";
            sql += a.Name;
            sql += " <= -";
            sql += limit;
        }
        if (fewerDecimals) {
            if (fewerDigits)
                sql += " OR ";
            tString round;
            round.sprintf("%s <> ROUND(%s,%d)", a.Name.c_str(), a.Name.c_str(), static_cast<int>(a.Decimals));
            sql += round;
        }
        const int held = QueryRowState(sql.c_str(), kAlterStructure);
        if (held < 0)
            return false;
        if (held > 0) {
            tString text;
            text.sprintf(Tr("Field [%s] of table [%s] holds values its new size %d,%d cannot keep.\n"),
                         a.Name.c_str(), table, static_cast<int>(a.Length), static_cast<int>(a.Decimals));
            SetError(-19, kAlterStructure, text.c_str(), true);
            return false;
        }
    }
    int64_t count = plan.Highest();
    const bool unified = GetUnifiedMode() == 2;
    const bool recDel = kept.CopyRecDel;
    auto addControls = [&](tTableDefinition &def) {
        if (!unified)
            def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        if (recDel)
            def.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
        // The types the gateway gives the carried controls, not those the describe read.
        for (const tField *f : carried)
            AddControlColumn(def, f->Name.c_str(), 15);
    };
    tString controls(unified ? "R_E_C_N_O_" : "D_E_L_E_T_,R_E_C_N_O_");
    if (recDel)
        controls += ",R_E_C_D_E_L_";
    for (const tField *f : carried) {
        controls += ",";
        controls += f->Name;
    }
    auto copy = [&](const tString &head) {
        return RunOnEveryRow(*this, kAlterStructure, head, count,
                             [&](const char *sql) { return Exec(sql, kAlterStructure); });
    };
    const char *step = "lock the table";
    tTableDefinition backup(bkp.c_str(), GetAlias());
    backup.SetFieldCapacity(actions.Count() + 6);
    backup.SetLargeRecno(definition->IsLargeRecno());
    bool memo = false;
    tString outList;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        if (IsAdded(a))
            continue;
        // The backup holds the rows as they are, NULLs too: each column keeps its NULL rule.
        if (tField *field =
                backup.AddField(a.Name.c_str(), a.OldType, a.OldLength, a.OldDecimals, true, true))
            field->Nullable = OldColumnNullRule(a, described, GetSettings().AcceptNullContent);
        memo = memo || a.OldType == 'M';
        if (a.OldType != 'M') {
            outList += a.Name;
            outList += ",";
        }
    }
    addControls(backup);
    outList += controls;
    auto makeBackup = [&] {
        step = "create the backup table";
        tString sql;
        GetCreateTableSQL(sql, &backup, &plan);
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
        return true;
    };

    // The default a column made again keeps: its own where the plan keeps it, else the gateway's (empty).
    // Under EnableDecimal a number keeps its own only while its new NUMERIC size holds it.
    auto ownDefault = [&](const tActionField &a) {
        tString text = plan.DefaultFor(a.Name.c_str(), a.Type, a.Length);
        if (!text.IsEmpty() && m_enableDecimal && std::strchr("BFNPZ", a.Type) != nullptr &&
            !OeNumberFits(text.c_str(), a.Length, a.Decimals))
            text.Clear();
        return text;
    };
    // "INSERT INTO to(targets) SELECT sources FROM from", both tables under the owner.
    auto insertSelect = [&](const char *to, const tString &targets, const tString &sources,
                            const char *from) {
        tString sql("INSERT INTO ");
        sql += m_ownerPrefix;
        sql += to;
        sql += "(";
        sql += targets;
        sql += ") SELECT ";
        sql += sources;
        sql += " FROM ";
        sql += m_ownerPrefix;
        sql += from;
        return sql;
    };
    // Makes T from the backup with the actions' new structure: the table, the rows, the memos, the indexes
    // whose keys all survive and the numbering.
    auto fill = [&](tActionFieldList &list) {
        tTableDefinition rebuilt(table, GetAlias());
        rebuilt.SetFieldCapacity(list.Count() + 6);
        rebuilt.SetLargeRecno(definition->IsLargeRecno());
        rebuilt.SetAutoRecno(definition->IsAutoRecno());
        tString targets, sources;
        for (int32_t i = 0; i < list.Count(); ++i) {
            const tActionField &a = *list[i];
            if (IsDropped(a))
                continue;
            tField *field = rebuilt.AddField(a.Name.c_str(), a.Type, a.Length, a.Decimals, true, true);
            // A column there before keeps its NULL rule; an added one takes the session's.
            if (field != nullptr)
                field->Nullable = NewColumnNullRule(a, described, GetSettings().AcceptNullContent);
            if (field != nullptr && !IsAdded(a))
                field->Default = ownDefault(a);
            if (IsAdded(a) || a.OldType == 'M' || a.Type == 'M')
                continue;
            if ((a.Flags & tActionField::TYPE_CHANGED) && !(a.OldType == 'N' && a.Type == 'C'))
                continue;
            targets += a.Name;
            targets += ",";
            if (a.Flags & tActionField::TYPE_CHANGED) {
                // Through NUMERIC, whose text has every digit and no exponent (a FLOAT's may have one).
                tString text;
                text.sprintf("CAST(CAST(%s AS NUMERIC(%d,%d)) AS VARCHAR(%d)),", a.Name.c_str(),
                             kNumericDigits, static_cast<int>(a.OldDecimals), static_cast<int>(a.Length));
                sources += text;
            } else if ((a.Flags & tActionField::LENGTH_CHANGED) && a.Type == 'C' && a.Length < a.OldLength) {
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
        step = "create the new table";
        tString create;
        GetCreateTableSQL(create, &rebuilt, &plan);
        if (create.IsEmpty() || !Exec(create.c_str(), kAlterStructure))
            return false;
        step = "copy the rows back";
        if (!copy(insertSelect(table, targets, sources, bkp.c_str()) + " "))
            return false;
        if (memo && !CopyMemos(*this, bkp.c_str(), table, count, list, true))
            return false;
        // The old indexes whose key columns all survive, under their names and with their uniqueness.
        step = "make the indexes again";
        if (!plan.MakeIndexesAgain(plan.AllIndexes(), &rebuilt,
                                   [&](const tString &sql) { return ExecIndex(sql); }))
            return false;
        step = "number the records";
        return AfterCreateTable(&rebuilt) == 0;
    };
    // One transaction over the table locked first: a write of another session is either in the table before
    // its rows are read or waits for the rebuilt one, and a failure, a lost connection or a killed server
    // leaves the table as it was, with every row and no backup. The answer names the step that failed.
    bool probed = true;
    std::string error;
    bool undone = true;
    const bool done = InOneTransaction(
        *this, [&] { return Exec(TableLock(table).c_str(), kAlterStructure); },
        [&] {
            // A value written before the lock that the change would lose refuses it, as Prepare does, and a
            // row written since is copied too.
            if (!(probed = plan.ProbeAgain()))
                return false;
            step = "read the highest record number";
            if ((count = GetRecCount(table, false)) < 0 || !makeBackup())
                return false;
            step = "copy the rows into the backup";
            if (!copy(insertSelect(bkp.c_str(), outList, outList, table)))
                return false;
            if (memo && !CopyMemos(*this, table, bkp.c_str(), count, actions, false))
                return false;
            // Only a backup that holds every row lets the table go.
            step = "count the rows of the backup";
            if (!BackupHoldsEveryRow(table, bkp.c_str(), kAlterStructure))
                return false;
            step = "drop the table";
            if (!DropTable(table, kAlterStructure) || !fill(actions))
                return false;
            step = "drop the backup";
            if (!DropTable(bkp.c_str(), kAlterStructure))
                return false;
            step = "commit";
            return true;
        },
        error, undone);
    if (done || !probed)
        return done;
    return RefuseFailedTransaction(*this, kAlterStructure, table, step, error, undone);
}

} // namespace vandrel
