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
    // Before any DDL: the rows, every change that would lose or alter values, the indexes; and the columns
    // beside the change's fields, which the new table keeps or the rebuild is refused.
    tRestructurePlan plan(*this, RestructureTexts(kAlterStructure), kAlterStructure);
    if (!plan.Prepare(*definition, actions))
        return false;
    tTableDefinition described(table, definition->GetEnvironment());
    tRebuildControls kept;
    if (!RebuildControls(*this, kAlterStructure, *definition, actions, described, kept))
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
    const int64_t count = plan.Highest();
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
    // A failure at any step runs the undo list: before T is dropped the backup is only a copy and goes;
    // after, T is made again as it was from the backup, which goes only once that held. The answer names
    // the step.
    const char *step = "";
    tUndoList undo;
    bool inBackup = false;
    // Set when the table was put back only with the gateway's empty defaults.
    bool defaultsLost = false;
    auto refuse = [&]() {
        const char *failed = step;
        std::string error = GetLastErrorText();
        const bool undone = undo.Run();
        if (defaultsLost)
            error += Tr(" The table was put back with the gateway's empty defaults: its columns' own defaults "
                        "were not kept.");
        return RefuseFailedRebuild(*this, kAlterStructure, table, failed, inBackup ? bkp.c_str() : nullptr,
                                   error, undone);
    };

    tTableDefinition backup(bkp.c_str(), GetAlias());
    backup.SetFieldCapacity(actions.Count() + 6);
    backup.SetLargeRecno(definition->IsLargeRecno());
    bool memo = false;
    tString outList;
    // The unchanged actions: what makes T again as it was from the backup, should the rebuild fail.
    tActionFieldList unchanged;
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
        auto *same = new tActionField(a.Name.c_str(), a.OldType, a.OldLength, a.OldDecimals);
        same->OldType = a.OldType;
        same->OldLength = a.OldLength;
        same->OldDecimals = a.OldDecimals;
        same->Flags = 0;
        unchanged.Add(same);
    }
    addControls(backup);
    outList += controls;
    step = "create the backup table";
    tString sql;
    GetCreateTableSQL(sql, &backup, &plan);
    if (sql.IsEmpty() || !Exec(sql.c_str(), kAlterStructure))
        return refuse();
    undo.Push([&] { return DropTable(bkp.c_str(), kAlterStructure); });
    sql = "CREATE INDEX ";
    sql += bkp;
    sql += "IDX ON ";
    sql += m_ownerPrefix;
    sql += bkp;
    sql += "(R_E_C_N_O_)";
    GetIndexStorageClause(sql);
    Exec(sql.c_str(), kAlterStructure, false);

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
    step = "copy the rows into the backup";
    if (!copy(insertSelect(bkp.c_str(), outList, outList, table)))
        return refuse();
    if (memo && !CopyMemos(*this, table, bkp.c_str(), count, actions, false))
        return refuse();
    // Only a backup that holds every row lets the table go.
    step = "count the rows of the backup";
    if (!BackupHoldsEveryRow(table, bkp.c_str(), kAlterStructure))
        return refuse();
    step = "drop the table";
    if (!DropTable(table, kAlterStructure))
        return refuse();

    // Makes T from the backup with the actions' new structure: the table, the rows, the memos, the indexes
    // whose keys all survive and the numbering. `made` tells whether T was created, `filled` whether it
    // holds the rows. Put back (`putBack`), T gets every old index, those over a column the change drops too.
    auto fill = [&](tActionFieldList &list, bool &made, bool &filled, bool putBack) {
        made = false;
        filled = false;
        tTableDefinition rebuilt(table, GetAlias());
        std::vector<tField *> owned; // the columns given their own default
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
            if (field != nullptr && !IsAdded(a)) {
                field->Default = ownDefault(a);
                if (!field->Default.IsEmpty())
                    owned.push_back(field);
            }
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
        const auto create = [&] {
            tString sql;
            GetCreateTableSQL(sql, &rebuilt, &plan);
            return !sql.IsEmpty() && Exec(sql.c_str(), kAlterStructure);
        };
        bool created = create();
        // Put back, the table and its rows come before the defaults: a table whose own defaults the DBMS
        // refuses is made with the gateway's empty ones.
        if (!created && putBack && !owned.empty()) {
            for (tField *field : owned)
                field->Default.Clear();
            created = create();
            defaultsLost = created;
        }
        if (!created)
            return false;
        made = true;
        step = "copy the rows back";
        if (!copy(insertSelect(table, targets, sources, bkp.c_str()) + " "))
            return false;
        if (memo && !CopyMemos(*this, bkp.c_str(), table, count, list, true))
            return false;
        filled = true;
        // The old indexes whose key columns all survive, under their names and with their uniqueness.
        step = "make the indexes again";
        const auto exec = [&](const tString &sql) { return ExecIndex(sql); };
        const bool indexes = putBack ? plan.MakeIndexesBack(plan.AllIndexes(), exec)
                                     : plan.MakeIndexesAgain(plan.AllIndexes(), &rebuilt, exec);
        if (!indexes && !putBack)
            return false;
        step = "number the records";
        return AfterCreateTable(&rebuilt) == 0 && indexes;
    };
    bool made = false, filled = false;
    undo.Forget();
    // Once the rows are back in T the backup goes, even when an index or the numbering could not be made
    // again: the answer then says that the table is not whole.
    undo.Push([&] {
        const bool dropped = !made || DropTable(table, kAlterStructure);
        filled = false;
        const bool whole = dropped && fill(unchanged, made, filled, true);
        inBackup = !filled;
        return filled && DropTable(bkp.c_str(), kAlterStructure) && whole;
    });
    if (!fill(actions, made, filled, false))
        return refuse();
    undo.Forget();
    // The backup goes only once the rows are back.
    if (!DropTable(bkp.c_str(), kAlterStructure)) {
        tString text;
        text.sprintf(Tr("Table [%s] was rebuilt, but its backup [%s] could not be dropped; the next rebuild "
                        "is refused until it is.\n"),
                     table, bkp.c_str());
        LogWarning(kAlterStructure, text.c_str());
    }
    return true;
}

} // namespace vandrel
