// In-place alteration of an MSSQL table: ALTER TABLE with converted columns moved through TMPC<n> columns,
// the indexes and default constraints in the way dropped first, and the old indexes made again after.

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

namespace {

enum : uint16_t { kConvertToChar = 512, kRecreate = 1024, kWiden = 2048, kShrink = 4096 };

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

} // namespace

void tMSSQLConnection::DropIndex(tString &out, const char *table, const char *index) {
    out.Clear();
    if (!IsSafeName(table, false) || !IsSafeName(index, false))
        return;
    out = "DROP INDEX ";
    AppendName(out, table);
    out += ".";
    AppendName(out, index);
}

bool tMSSQLConnection::DropColumnConstraints(const char *table, const char *column, tStringList &out) {
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(
            *stmt,
            "SELECT o.name FROM sysobjects o, syscolumns c WHERE c.id = object_id(?) AND c.name = ? AND "
            "o.id = c.cdefault AND o.parent_obj = c.id",
            {std::string(GetOwner()) + table, column}, "tMSSQLConnection::DropColumnConstraints"))
        return false;
    while (stmt->GetColumnCount() > 0 && stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.TrimRight();
        if (!IsSafeName(name.c_str(), false))
            continue;
        tString sql("ALTER TABLE ");
        sql += QualifiedName(table);
        sql += " DROP CONSTRAINT ";
        AppendName(sql, name.c_str());
        out.Add(sql.c_str());
    }
    return true;
}

bool tMSSQLConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    const char *where = "tMSSQLConnection::AlterTable";
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (!CheckName(table, where))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckName(actions.Get(i)->Name.c_str(), where) ||
            !CheckName(table, where, actions.Get(i)->Name.Length() + 4))
            return false;
    const bool rebuilds = !GetConfigBool(GetDBMSName(), GetAlias(), "ForceAlterTable", true);
    if (rebuilds)
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &a = *actions.Get(i);
            if ((a.Flags & tActionField::TYPE_CHANGED) ||
                (a.Type == 'C' && (a.Flags & tActionField::LENGTH_CHANGED) && a.OldLength > a.Length))
                return AlterStructure(definition, actions);
        }
    // The change commits or rolls back a transaction of its own: inside the caller's it would end that one.
    if (!NotInTransaction(*this, where, table))
        return false;
    // Before any DDL: the rows, the changes that would lose values and the indexes as the catalogue has them.
    // The defaults bound to columns (sp_bindefault) stay on the columns the change leaves alone.
    std::vector<tBoundDefault> bound;
    tRestructurePlan rule(*this, RestructureTexts(where, bound), where);
    if (!rule.Prepare(*definition, actions))
        return false;
    const int64_t rows = rule.Highest();

    // Plans; a change whose values this mode cannot carry is refused before any DDL.
    bool changed = false;
    std::vector<uint16_t> plans(static_cast<size_t>(actions.Count()), 0);
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        uint16_t plan = 0;
        if (a.Flags & tActionField::TYPE_CHANGED)
            plan = a.OldType == 'N' && a.Type == 'C' ? kConvertToChar : kRecreate;
        else if ((a.Flags & (tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED)) && a.Type == 'C')
            plan = a.OldLength > a.Length ? kShrink : kWiden;
        if (!rule.HasRows() && (plan == kConvertToChar || plan == kShrink))
            plan = kRecreate;
        tString text;
        if (plan == kRecreate && rule.HasRows()) {
            text.sprintf(Tr("Changing field [%s] of table [%s] in place would lose its values; refused."),
                         a.Name.c_str(), table);
            SetError(-19, where, text.c_str(), true);
            return false;
        }
        plans[static_cast<size_t>(i)] = plan;
        changed = changed || plan != 0 || (a.Flags & tActionField::DROPPED);
    }
    // SQL Server alters or drops no column a default is bound to (5074): such a change makes the table again
    // where the session lets it (the rebuild binds the default to the new column), else it is refused before
    // any DDL, naming the default, which the DBA can unbind (sp_unbindefault).
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        if (plans[static_cast<size_t>(i)] == 0 && !(a.Flags & tActionField::DROPPED))
            continue;
        for (const tBoundDefault &b : bound)
            if (b.Column.CompareNoCase(a.Name.c_str()) == 0) {
                if (rebuilds)
                    return AlterStructure(definition, actions);
                tString message;
                message.sprintf(
                    Tr("Column [%s] of table [%s] has the bound default %s, which keeps SQL Server "
                       "from changing or dropping it in place; unbind it (sp_unbindefault) "
                       "first. Refused.\n"),
                    a.Name.c_str(), table, b.Name.IsEmpty() ? "?" : LogSafe(b.Name.c_str()).c_str());
                SetError(-19, where, message.c_str(), true);
                return false;
            }
    }
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (plans[static_cast<size_t>(i)] != 0)
            actions.Get(i)->Flags = plans[static_cast<size_t>(i)];

    tStringList queue;
    std::vector<const tRestructIndex *> dropped;
    if (changed) {
        for (const tRestructIndex &index : rule.Indexes()) {
            bool uses = false;
            for (int32_t i = 0; i < actions.Count() && !uses; ++i)
                uses =
                    (plans[static_cast<size_t>(i)] != 0 || (actions.Get(i)->Flags & tActionField::DROPPED)) &&
                    index.Uses(actions.Get(i)->Name.c_str());
            if (!uses)
                continue;
            // The name comes from the catalogue: one that cannot be written safely is refused before any DDL,
            // or the change would run with the index still on its column.
            if (!CheckName(index.Name.c_str(), where))
                return false;
            dropped.push_back(&index);
            tString sql;
            DropIndex(sql, table, index.Name.c_str());
            queue.Add(sql.c_str());
        }
    }
    tString dropList, addList;
    tStringList renames;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        const uint16_t plan = plans[static_cast<size_t>(i)];
        const bool dropping = plan == kRecreate || (plan == 0 && (a.Flags & tActionField::DROPPED));
        if (a.Flags == kConvertToChar) {
            if (!DropColumnConstraints(table, a.Name.c_str(), queue))
                return false;
            tString rename("sp_rename ");
            tString from(table);
            from += ".";
            from += a.Name;
            AppendLiteral(rename, from.c_str());
            rename += ", ";
            tString to;
            to.sprintf("TMPC%d", i);
            AppendLiteral(rename, to.c_str());
            renames.Add(rename.c_str());
        } else if (dropping) {
            if (!DropColumnConstraints(table, a.Name.c_str(), queue))
                return false;
            if (!dropList.IsEmpty())
                dropList += ",";
            AppendName(dropList, a.Name.c_str());
        }
        if (plan == kConvertToChar || plan == kRecreate || (plan == 0 && (a.Flags & tActionField::ADDED))) {
            if (!addList.IsEmpty())
                addList += ",";
            // A column made again keeps the NULL rule the catalogue gave it, and its own default where the
            // plan keeps it.
            tString dbType;
            DescribedFieldDef(addList, table, definition->FindField(a.Name.c_str()),
                              rule.DefaultFor(a.Name.c_str(), a.Type, a.Length),
                              rule.HasDefault(a.Name.c_str()), a.Name.c_str(), a.Type, a.Length, a.Decimals,
                              dbType, false, false);
        }
    }
    // SQL Server takes DDL inside a transaction: every step from here on is one unit, rolled back whole
    // when one fails, so that the table is as it was (its columns with their values, its indexes and
    // defaults); the answer names the step and says whether the rollback worked.
    if (!StrCmtCtl())
        return false;
    const char *step = "";
    auto fail = [&]() {
        const std::string error = GetLastErrorText();
        const bool undone = Rollback();
        EndCmtCtl();
        return RefuseFailedChange(*this, where, table, step, error, undone);
    };
    auto runList = [&](tStringList &list, const char *origin) {
        while (list.Count() > 0) {
            tString sql(list.Get(0));
            list.Delete(0);
            if (!Exec(sql.c_str(), origin))
                return false;
        }
        return true;
    };
    auto runQueue = [&](const char *origin) { return runList(queue, origin); };
    step = "drop the indexes and defaults in the way";
    if (!runQueue("tMSSQLConnectionAlterTable_0"))
        return fail();
    step = "rename the columns to convert";
    if (!runList(renames, "tMSSQLConnectionAlterTable_0"))
        return fail();
    const tString qualified = QualifiedName(table);
    if (!dropList.IsEmpty()) {
        tString sql("ALTER TABLE ");
        sql += qualified;
        sql += " DROP COLUMN ";
        sql += dropList;
        step = "drop columns";
        if (!Exec(sql.c_str(), "tMSSQLConnectionAlterTable_1"))
            return fail();
    }
    if (!addList.IsEmpty()) {
        tString sql("ALTER TABLE ");
        sql += qualified;
        sql += " ADD ";
        sql += addList;
        std::unique_ptr<tODBCStatement> stmt(NewStmt());
        step = "add columns";
        if (!stmt->ExecDirect(sql.c_str(), "tMSSQLConnectionAlterTable_2a", true, false)) {
            if (stmt->GetLastError() != 511)
                return fail();
            LogError("[RECOVER] Last ADD Column(s) operation FAILED. Automatic recover using Rebuild Indexes "
                     "feature.",
                     false, 0, 1);
            // DBCC DBREINDEX is refused inside a transaction; ALTER INDEX rebuilds the same indexes within it.
            tString reindex("ALTER INDEX ALL ON ");
            reindex += qualified;
            reindex += " REBUILD";
            if (!Exec(reindex.c_str(), "tMSSQLConnectionAlterTable_2b"))
                return fail();
            LogError("[RECOVER] Rebuild Indexes SQL feature completed Ok.", false, 0, 1);
            if (!Exec(sql.c_str(), "tMSSQLConnectionAlterTable_2c"))
                return fail();
        }
    }
    tString assignments;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        tString one;
        if (a.Flags == kConvertToChar)
            one.sprintf("%s = cast( cast( TMPC%d as decimal(38,%d) ) as char( %d) )",
                        Bracketed(a.Name.c_str()).c_str(), i, a.OldDecimals, a.Length);
        else if (a.Flags == kShrink)
            one.sprintf("%s =  substring(%s,1,%d)", Bracketed(a.Name.c_str()).c_str(),
                        Bracketed(a.Name.c_str()).c_str(), a.Length);
        if (one.IsEmpty())
            continue;
        if (!assignments.IsEmpty())
            assignments += ",";
        assignments += one;
    }
    if (!assignments.IsEmpty()) {
        tString sql("UPDATE ");
        sql += qualified;
        sql += " SET ";
        sql += assignments;
        // Rows numbered 0 or below lie outside the blocks, which start above 0.
        step = "carry the values";
        if (!Exec((sql + " WHERE " + kRowsBelowNumbering).c_str(), "tMSSQLConnectionAlterTable_2d") ||
            !ExecInBlocks(sql.c_str(), "tMSSQLConnectionAlterTable_2d", rows, false, 0, nullptr))
            return fail();
    }
    tString tmpcList;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        if (a.Flags == kConvertToChar) {
            if (!tmpcList.IsEmpty())
                tmpcList += ",";
            tmpcList += tString((" TMPC" + std::to_string(i)).c_str());
        } else if (a.Flags == kWiden || a.Flags == kShrink) {
            step = "read the defaults";
            const int32_t queued = queue.Count();
            if (!DropColumnConstraints(table, a.Name.c_str(), queue))
                return fail();
            // The column keeps its NULL rule and its default as the catalogue has it (DefaultFor): one that
            // takes NULLs (AcceptNullContent) may hold them, and NOT NULL would refuse the change.
            const tField *field = definition->FindField(a.Name.c_str());
            const bool nullable = field != nullptr ? field->Nullable : GetSettings().AcceptNullContent;
            tString alter("ALTER TABLE ");
            alter += qualified;
            alter += " ALTER COLUMN ";
            AppendName(alter, a.Name.c_str());
            alter += " ";
            tString dbType;
            GetFieldType(alter, a.Type, a.Length, a.Decimals, dbType, false);
            alter += nullable ? " NULL" : " NOT NULL";
            queue.Add(alter.c_str());
            if (queue.Count() == queued + 1)
                continue;
            tString constraint("ALTER TABLE ");
            constraint += qualified;
            constraint += " ADD CONSTRAINT ";
            AppendDefaultName(constraint, table, a.Name.c_str());
            AppendColumnDefault(constraint, rule.DefaultFor(a.Name.c_str(), a.Type, a.Length), a.Type,
                                a.Length);
            constraint += " FOR ";
            AppendName(constraint, a.Name.c_str());
            queue.Add(constraint.c_str());
        }
    }
    if (!tmpcList.IsEmpty()) {
        tString sql("ALTER TABLE ");
        sql += qualified;
        sql += " DROP COLUMN ";
        sql += tmpcList;
        step = "drop the work columns";
        if (!Exec(sql.c_str(), "tMSSQLConnectionAlterTable_3"))
            return fail();
    }
    step = "resize columns";
    if (!runQueue("tMSSQLConnectionAlterTable_4"))
        return fail();

    // The indexes dropped on the way come back under their names, as the catalogue had them, when all their
    // key columns survive.
    step = "make the indexes again";
    if (!rule.MakeIndexesAgain(dropped, nullptr,
                               [&](const tString &sql) { return Exec(sql.c_str(), where); }))
        return fail();
    step = "commit";
    if (!Commit())
        return fail();
    return EndCmtCtl();
}

} // namespace vandrel

namespace vandrel {

bool tMSSQLConnection::AlterTableAddFields(tTableDefinition *definition, tActionFieldList &actions,
                                           tTableDefinition *newDefinition, tStatusAbs *status) {
    const char *where = "tMSSQLConnection::AlterTableAddFields";
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (!CheckName(table, where))
        return false;
    auto report = [status](const char *text) {
        if (status != nullptr)
            status->SetStatus(text);
    };
    report("PREPARE");
    std::vector<const tActionField *> added;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField *a = actions.Get(i);
        if (!(a->Flags & tActionField::ADDED))
            continue;
        if (!CheckName(a->Name.c_str(), where) || !CheckName(table, where, a->Name.Length() + 4))
            return false;
        added.push_back(a);
    }
    if (added.empty())
        return true;
    // Added columns are nullable, so that rows in use need no value at once.
    tString list;
    bool registered = false;
    const bool acceptNull = GetSettings().AcceptNullContent;
    Settings().AcceptNullContent = true;
    for (const tActionField *a : added) {
        if (!list.IsEmpty())
            list += ",";
        tString dbType;
        GetFieldDef(list, table, a->Name.c_str(), a->Type, a->Length, a->Decimals, false, dbType, false,
                    false);
        registered = registered || a->Type == 'D' || a->Type == 'N' || a->Type == 'L';
    }
    Settings().AcceptNullContent = acceptNull;
    const tString qualified = QualifiedName(table);
    // The fill below reaches every row only up to the highest number: without it nothing is changed.
    const int64_t highest = GetRecCount(table, false);
    if (highest < 0) {
        tString text;
        text.sprintf(Tr("Field [%s] of table [%s]: the highest record number could not be read; refused."),
                     added.front()->Name.c_str(), table);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    // A failure once the columns exist takes back what was done, newest first: the defaults, then the
    // columns with their field metadata rows (deleted only once the columns are gone), so that the table is
    // as it was; the answer names the step and says whether that worked. Only the added fields are
    // registered, in one transaction: the other fields' rows are never touched.
    tUndoList undo;
    const char *step = "add the columns";
    auto fail = [&]() {
        const std::string error = GetLastErrorText();
        const bool undone = undo.Run();
        return RefuseFailedChange(*this, where, table, step, error, undone, true);
    };
    report("ADDCOLUMNS");
    tString sql("ALTER TABLE ");
    sql += qualified;
    sql += " ADD ";
    sql += list;
    if (!Exec(sql.c_str(), where))
        return fail();
    std::vector<tString> names;
    for (const tActionField *a : added)
        names.push_back(a->Name);
    bool written = false;
    undo.Push([&] {
        tString drop("ALTER TABLE ");
        drop += qualified;
        drop += " DROP COLUMN ";
        for (size_t k = 0; k < names.size(); ++k) {
            if (k > 0)
                drop += ",";
            AppendName(drop, names[k].c_str());
        }
        return Exec(drop.c_str(), where) && (!written || UnregisterFields(table, names));
    });
    if (registered && newDefinition != nullptr) {
        step = "register the fields";
        if (!RegisterFields(*newDefinition, &names))
            return fail();
        written = true;
    }
    report("ADDCONSTRAINTS");
    step = "add the defaults";
    tString assignments, condition;
    for (const tActionField *a : added) {
        if (a->Type == 'J' || a->Type == 'M')
            continue;
        tString constraint("ALTER TABLE ");
        constraint += qualified;
        constraint += " ADD CONSTRAINT ";
        AppendDefaultName(constraint, table, a->Name.c_str());
        GetFieldDefValue(constraint, a->Type, a->Length);
        constraint += " FOR ";
        AppendName(constraint, a->Name.c_str());
        if (!Exec(constraint.c_str(), where))
            return fail();
        undo.Push([&, a] {
            tString drop("ALTER TABLE ");
            drop += qualified;
            drop += " DROP CONSTRAINT ";
            AppendDefaultName(drop, table, a->Name.c_str());
            return Exec(drop.c_str(), where);
        });
        assignments += assignments.IsEmpty() ? "UPDATE " + qualified + " SET " : tString(" , ");
        AppendName(assignments, a->Name.c_str());
        assignments += " = ";
        switch (a->Type) {
        case 'A':
        case 'C':
        case 'D':
            assignments += "'";
            for (int i = 0; i < a->Length; ++i)
                assignments += ' ';
            assignments += "'";
            break;
        case 'L':
            assignments += "'F'";
            break;
        default:
            assignments += "0";
            break;
        }
        condition += condition.IsEmpty() ? " WHERE " : " AND ";
        AppendName(condition, a->Name.c_str());
        condition += " IS NULL ";
    }
    if (assignments.IsEmpty())
        return true;
    assignments += condition;
    if (status != nullptr)
        status->SetPhase("ADJUSTDEFAULT");
    // Rows written since the first read may lie above it; rows numbered 0 or below lie outside the blocks,
    // which start above 0.
    step = "fill the rows";
    const int64_t last = std::max(highest, GetRecCount(table, false));
    const bool filled = Exec((assignments + " AND R_E_C_N_O_ <= 0").c_str(), where) &&
                        ExecInBlocks(assignments.c_str(), where, last, true, 0, status);
    if (status != nullptr)
        status->SetPhase(nullptr);
    return filled || fail();
}

} // namespace vandrel
