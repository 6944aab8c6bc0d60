// Offline restructuring of an MSSQL table: the rows copied into <T>_BKP, the table made anew from the new
// field list and the rows copied back, all in one transaction, so that a failure leaves the table as it was.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

// What SQL Server keeps of a table beside its columns, indexes and defaults: each row names one object and
// its kind (a trigger, a CHECK, a FOREIGN KEY, a UNIQUE constraint, another table's foreign key pointing at
// it, a privilege, an extended property).
const char *const kTableObjects =
    "SELECT o.name, o.xtype FROM sysobjects o WHERE o.parent_obj = object_id(?) AND o.xtype IN ('TR', 'C', "
    "'F', 'UQ') UNION ALL SELECT o.name, 'RF' FROM sysforeignkeys k, sysobjects o WHERE k.rkeyid = "
    "object_id(?) AND k.fkeyid <> k.rkeyid AND o.id = k.constid UNION ALL SELECT "
    "USER_NAME(grantee_principal_id), "
    "'GR' FROM sys.database_permissions WHERE class = 1 AND major_id = object_id(?) UNION ALL SELECT "
    "CAST(name "
    "AS VARCHAR(128)), 'EP' FROM sys.extended_properties WHERE class = 1 AND major_id = object_id(?)";

} // namespace

bool tMSSQLConnection::RefuseUnkeptObjects(const char *table, const char *where) {
    const std::string object = std::string(GetOwner()) + table;
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(*stmt, kTableObjects, {object, object, object, object}, where))
        return false;
    // The gateway's own triggers: the stamp trigger, made again with the table, and an online run's log.
    std::vector<tString> own;
    for (const char *suffix : {"_STAMP", "_ILOG", "_ULOG", "_DLOG"})
        own.push_back(tString(table) + suffix);
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(0), kind = stmt->FieldText(1);
        name.TrimRight();
        kind.Trim();
        bool gateway = false;
        for (const tString &trigger : own)
            gateway = gateway || (kind == "TR" && name.CompareNoCase(trigger.c_str()) == 0);
        if (gateway)
            continue;
        const char *what = kind == "TR"   ? "the trigger"
                           : kind == "C"  ? "the check"
                           : kind == "F"  ? "the foreign key"
                           : kind == "UQ" ? "the unique constraint"
                           : kind == "RF" ? "the foreign key of another table"
                           : kind == "GR" ? "privileges granted to"
                                          : "the extended property";
        tString text;
        text.sprintf(Tr("Table [%s] has %s [%s], which the table made again would not have; refused.\n"),
                     table, what, LogSafe(name.c_str()).c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    return !stmt->FetchFailed() && stmt->GetLastError() == 0;
}

bool tMSSQLConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    const char *where = "tMSSQLConnection::AlterStructure";
    if (definition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (!CheckRestructureNames(table, actions, where, 4))
        return false;
    tString text;
    auto refuse = [&](const char *format, const char *name) {
        text.sprintf(Tr(format), name);
        SetError(-19, where, text.c_str(), true);
        return false;
    };
    if (IsInTransaction())
        return refuse("Table [%s] cannot be restructured inside a transaction.\n", table);
    tString backup(table);
    backup += "_BKP";
    // A backup left by an earlier run may be the only copy of its rows.
    if (CanOpen(backup.c_str()))
        return refuse("Backup table [%s] exists; restructuring refused.\n", backup.c_str());

    // The copy-back columns and expressions, decided before anything changes.
    tString columns, expressions;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        if (a.Flags & (tActionField::ADDED | tActionField::DROPPED))
            continue;
        const bool typeChanged = (a.Flags & tActionField::TYPE_CHANGED) != 0;
        if (typeChanged && (a.Type != 'C' || a.OldType == 'M'))
            continue;
        const tString name = Bracketed(a.Name.c_str());
        tString expression;
        if (typeChanged && a.OldType == 'N') {
            expression.sprintf("cast( cast( %s as decimal(38,%d) ) as char( %d ) )", name.c_str(),
                               a.OldDecimals, a.Length);
        } else if (!typeChanged && a.Type == 'C' && (a.Flags & tActionField::LENGTH_CHANGED) &&
                   a.Length < a.OldLength) {
            expression.sprintf("substring(%s,1,%d)", name.c_str(), a.Length);
        } else {
            expression = name;
        }
        columns += name;
        columns += ",";
        expressions += expression;
        expressions += ",";
    }
    if (columns.IsEmpty())
        return refuse("Structure too diferent. No data restored from [%s]\n", backup.c_str());
    // Before any DDL: the rows, the changes that would lose values and the indexes as the catalogue has them;
    // the new table is made from the table model, so a column it has no type for would be lost.
    std::vector<const tField *> carried;
    if (!CarriedColumns(*this, where, *definition, actions, carried))
        return false;
    std::vector<tBoundDefault> bound, rebound;
    tRestructurePlan plan(*this, RestructureTexts(where, bound), where);
    std::vector<const char *> controls;
    if (!plan.Prepare(*definition, actions) || !RefuseIndexesNotMadeAgain(table, where) ||
        !RebuildControls(*definition, actions, where, controls) || !RefuseUnkeptObjects(table, where))
        return false;

    const bool unified = GetUnifiedMode() == 2;
    tTableDefinition fresh(table, GetAlias());
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        if (!(a.Flags & tActionField::DROPPED))
            fresh.AddField(a.Name.c_str(), a.Type, a.Length, a.Decimals, true, true);
    }
    if (!unified)
        fresh.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    fresh.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tString control(unified ? "R_E_C_N_O_" : "D_E_L_E_T_,R_E_C_N_O_");
    for (const char *name : controls) {
        fresh.AddField(name, name[0] == 'R' ? 'R' : 'J', 15, 0, false, true);
        control += ",";
        control += name;
    }
    fresh.SetLargeRecno(definition->IsLargeRecno());
    fresh.SetAutoRecno(unified || definition->IsAutoRecno());
    if (!plan.KeepsIndexes(fresh) || !BoundAgain(bound, plan, *definition, fresh, where, rebound))
        return false;
    tString create;
    NewTableSQL(create, fresh, *definition, plan, rebound);
    if (create.IsEmpty() || !StrCmtCtl())
        return false;
    // One transaction: a step that fails rolls the whole run back, and the answer names it.
    const char *step = "";
    const tString qualified = QualifiedName(table);
    bool identityOn = false;
    auto fail = [&]() {
        const std::string error = GetLastErrorText();
        EndIdentityInsert(qualified, identityOn, where);
        const bool undone = Rollback();
        EndCmtCtl();
        return RefuseFailedRebuild(*this, where, table, step, nullptr, error, undone);
    };
    const tString saved = QualifiedName(backup.c_str());
    // The table is locked before its rows are read: a write another session commits before is in the
    // backup (and the probes run again over it), one after waits for the new table.
    step = "lock the table";
    if (!Exec(("SELECT COUNT(*) FROM " + qualified + " WITH (TABLOCKX, HOLDLOCK)").c_str(), where) ||
        !plan.ProbeAgain())
        return fail();
    tString sql("select * into ");
    sql += saved;
    sql += " from ";
    sql += QualifiedName(table);
    step = "copy the table into its backup";
    if (!Exec(sql.c_str(), where))
        return fail();
    tString index(backup);
    index += "IDX";
    sql = "CREATE INDEX ";
    AppendName(sql, index.c_str());
    sql += " ON ";
    sql += saved;
    sql += "(R_E_C_N_O_)";
    GetIndexStorageClause(sql);
    Exec(sql.c_str(), where, false);
    sql = "DROP TABLE ";
    sql += QualifiedName(table);
    step = "drop the table";
    if (!Exec(sql.c_str(), where))
        return fail();
    step = "create the new table";
    if (!Exec(create.c_str(), where))
        return fail();
    // The default objects outlive the old table; the rollback of a failure takes the bindings back.
    step = "bind the defaults again";
    if (!BindAgain(rebound, table, where))
        return fail();

    const bool identity = unified || definition->IsAutoRecno();
    step = "copy the rows back";
    if (identity) {
        sql = "SET IDENTITY_INSERT " + qualified + " ON";
        if (!Exec(sql.c_str(), where))
            return fail();
        identityOn = true;
    }
    tString copy("INSERT INTO ");
    copy += qualified;
    copy += "(" + columns + control + ") select " + expressions + control + " from ";
    copy += saved;
    copy += " ";
    // Rows numbered 0 or below lie outside the blocks, which start above 0.
    tString low(copy);
    low += "WHERE R_E_C_N_O_ <= 0";
    const int64_t highest = GetRecCount(backup.c_str(), false);
    if (!Exec(low.c_str(), where) || highest < 0 ||
        !ExecInBlocks(copy.c_str(), where, highest, false, 0, nullptr))
        return fail();
    if (identity) {
        sql = "SET IDENTITY_INSERT " + qualified + " OFF";
        if (!Exec(sql.c_str(), where))
            return fail();
        identityOn = false;
    }
    // A row the copy left behind would go with the backup: the table must hold as many rows.
    step = "count the rows copied back";
    if (!BackupHoldsEveryRow(table, backup.c_str(), where))
        return fail();

    step = "make the indexes again";
    if (!RemakeIndexes(plan, *definition, fresh, where))
        return fail();
    sql = "DROP TABLE ";
    sql += saved;
    step = "drop the backup";
    if (!Exec(sql.c_str(), where))
        return fail();
    step = "commit";
    if (!Commit())
        return fail();
    return EndCmtCtl();
}

void tMSSQLConnection::EndIdentityInsert(const tString &qualified, bool &on, const char *where) {
    if (!on)
        return;
    const int32_t code = GetLastErrorCode();
    const tString failure(GetLastErrorText());
    if (Exec(("SET IDENTITY_INSERT " + qualified + " OFF").c_str(), where))
        on = false;
    SetLastErrorCode(code);
    SetLastErrorTextOnly(failure.c_str());
}

bool tMSSQLConnection::CheckRestructureNames(const char *table, tActionFieldList &actions, const char *where,
                                             int fieldRoom) {
    if (!CheckName(table, where, 7))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (!CheckName(actions.Get(i)->Name.c_str(), where) ||
            !CheckName(table, where, actions.Get(i)->Name.Length() + fieldRoom))
            return false;
    return true;
}

bool tMSSQLConnection::BoundAgain(const std::vector<tBoundDefault> &bound, const tRestructurePlan &plan,
                                  const tTableDefinition &old, const tTableDefinition &now,
                                  const char *where, std::vector<tBoundDefault> &out) {
    out.clear();
    const char *table = old.GetName();
    // The new table numbers its rows by IDENTITY, which takes no default.
    const bool identity = GetUnifiedMode() == 2 || old.IsAutoRecno();
    tString text;
    auto refuse = [&](const char *format, const tBoundDefault &b, const tString &shown) {
        text.sprintf(Tr(format), LogSafe(b.Column.c_str()).c_str(), table, LogSafe(shown.c_str()).c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    };
    for (const tBoundDefault &b : bound) {
        // Every column the new table has keeps its binding, a control column or a carried one as well as
        // a field of the change; only a column the change drops goes, with its binding.
        const tField *field = now.FindField(b.Column.c_str());
        if (field == nullptr && plan.Drops(b.Column.c_str()))
            continue;
        if (b.Name.IsEmpty())
            return refuse("Column [%s] of table [%s] has a bound default whose name the catalogue does not "
                          "give whole (%s); the table made again would lose it and is refused.\n",
                          b, b.Definition);
        if (field == nullptr)
            return refuse("Column [%s] of table [%s] is not in its new structure, and its bound default %s "
                          "would be lost; refused.\n",
                          b, b.Name);
        if (identity && field->Name.CompareNoCase("R_E_C_N_O_") == 0)
            return refuse("Column [%s] of table [%s] has the bound default %s; the table made again numbers "
                          "its rows there by IDENTITY, which takes no default, and is refused.\n",
                          b, b.Name);
        // Bound by its name, the default needs no text of its own: whatever its value is (the gateway's
        // empty value, a text the scanner cannot word), the new column takes it where it can hold it.
        if (plan.KeepsDefaultObject(b.Column.c_str(), field->Type, field->Length)) {
            out.push_back(b);
            continue;
        }
        // Left unbound, a value that might have fitted would be lost without a word.
        if (plan.DefaultObjectUnjudged(b.Column.c_str(), field->Type, field->Length))
            return refuse("Column [%s] of table [%s] gets shorter, and whether the value of its bound "
                          "default %s still fits it is unknown (its definition cannot be read whole); "
                          "refused.\n",
                          b, b.Name);
        text.sprintf(Tr("Column [%s] of table [%s]: the new column cannot take the value %s of its bound "
                        "default %s, which is left unbound; the column takes the empty default.\n"),
                     LogSafe(b.Column.c_str()).c_str(), table, LogSafe(b.Value.c_str()).c_str(),
                     LogSafe(b.Name.c_str()).c_str());
        LogWarning(where, text.c_str());
    }
    return true;
}

bool tMSSQLConnection::BindAgain(const std::vector<tBoundDefault> &bound, const char *table,
                                 const char *where) {
    for (const tBoundDefault &b : bound) {
        tString sql("EXEC sp_bindefault ");
        AppendLiteral(sql, b.Name.c_str());
        sql += ", ";
        AppendLiteral(sql, (tString(GetOwner()) + table + "." + b.Column).c_str());
        if (!Exec(sql.c_str(), where))
            return false;
    }
    return true;
}

void tMSSQLConnection::NewTableSQL(tString &out, tTableDefinition &fresh, const tTableDefinition &described,
                                   const tRestructurePlan &plan, const std::vector<tBoundDefault> &bound) {
    out.Clear();
    if (!ReadTableFileGroup(described.GetName(), m_keptFileGroup, "tMSSQLConnection::NewTableSQL") ||
        !ReadKeyPlacement(described.GetName(), "tMSSQLConnection::NewTableSQL"))
        return;
    for (int32_t i = 0; i < fresh.GetFieldCount(); ++i) {
        tField &field = *fresh.GetField(i);
        const tField *old = described.FindField(field.Name.c_str());
        field.Nullable = old != nullptr ? old->Nullable : GetSettings().AcceptNullContent;
        // A column whose default is bound again writes none of its own.
        bool rebinds = false;
        for (const tBoundDefault &b : bound)
            rebinds = rebinds || b.Column.CompareNoCase(field.Name.c_str()) == 0;
        field.Default = rebinds ? tString() : plan.DefaultFor(field.Name.c_str(), field.Type, field.Length);
    }
    // The new table keeps the old one's numbering, whatever the session's switch says.
    const bool sessionMode = m_autoRecnoMode;
    m_autoRecnoMode = false;
    m_describedNullRules = true;
    m_keepFileGroup = true;
    m_rebuildPlan = &plan;
    m_rebound = &bound;
    GetCreateTableSQL(out, &fresh);
    m_rebound = nullptr;
    m_rebuildPlan = nullptr;
    m_keepFileGroup = false;
    m_describedNullRules = false;
    m_autoRecnoMode = sessionMode;
}

bool tMSSQLConnection::RemakeIndexes(const tRestructurePlan &plan, const tTableDefinition &definition,
                                     const tTableDefinition &now, const char *where) {
    const char *table = definition.GetName();
    if (!plan.MakeIndexesAgain(plan.AllIndexes(), &now,
                               [&](const tString &sql) { return Exec(sql.c_str(), where); }))
        return false;
    if (now.GetStampPos() >= 0) {
        if (MakeStampTrigger(table) != 0)
            return false;
        // Made once: a stamp index the catalogue listed came back with the others.
        tString stampIndex;
        if (!plan.StampIndexListed())
            CreateStampIndex(stampIndex, table);
        if (!stampIndex.IsEmpty() && !Exec(stampIndex.c_str(), where))
            return false;
    }
    return true;
}

} // namespace vandrel
