// MSSQL online restructuring: the new structure is built beside the table as T_NEW and filled in blocks while
// three triggers log every change other sessions make to T into T_LOGOP; the log is replayed in cycles, and
// once the lock engine grants the exclusive open, one transaction locks T, replays the rest and swaps T_NEW
// in. T itself is only changed by that last transaction, so a failure leaves T as it was, and the objects of
// the run (T_NEW, T_LOGOP and the triggers) are dropped again.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/onlineexclusive.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

constexpr const char *kOnline = "tMSSQLConnection::AlterStructOnline";
const char *const kTriggerSuffixes[] = {"_ILOG", "_ULOG", "_DLOG"};

std::string Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// The statement log trigger i runs (its update trigger adds the numbers an update left): a run knows its
// own triggers by it, which a DBA's trigger of the name does not run.
tString LogInsert(const tString &log, int i) {
    const char *ops[] = {"I", "U", "D"};
    return "INSERT INTO " + log + "( RECNO , OP ) SELECT R_E_C_N_O_ , '" + ops[i] + "' FROM " +
           (i == 2 ? "DELETED" : "INSERTED");
}

// The application lock of a run on the table: one name per owner and table.
std::string OnlineLockName(const char *owner, const char *table) {
    std::string name = std::string("vandrel.online.") + owner + table;
    for (char &c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

bool tMSSQLConnection::TakeOnlineLock(const char *table, bool &taken, const char *where) {
    taken = false;
    // Held by the session, so that a run's lock goes with its connection however the run ends.
    double granted = -1;
    if (!QueryNumber("SET NOCOUNT ON; DECLARE @r INT; EXEC @r = sp_getapplock @Resource = ?, @LockMode = "
                     "'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; SELECT @r",
                     {OnlineLockName(GetOwner(), table)}, where, granted))
        return false;
    taken = granted >= 0;
    return true;
}

void tMSSQLConnection::ReleaseOnlineLock(const char *table, const char *where) {
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    ExecParams(*stmt, "EXEC sp_releaseapplock @Resource = ?, @LockOwner = 'Session'",
               {OnlineLockName(GetOwner(), table)}, where, false);
}

bool tMSSQLConnection::DropOnlineObjects(const char *table, const char *where, bool fresh, bool *found) {
    if (found != nullptr)
        *found = false;
    const std::string owner(GetOwner());
    const tString log = tString(table) + "_LOGOP";
    const tString logQualified = QualifiedName(log.c_str());
    auto count = [&](const char *sql, const std::vector<std::string> &values) {
        double n = 0;
        return QueryNumber(sql, values, where, n) ? n : -1.0;
    };
    // A run's objects as the catalogue shows them: its triggers by the log insert they run, its log table by
    // its columns, its new table by the key it names after it.
    bool triggers[3] = {false, false, false};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        const double n = count(
            "SELECT COUNT(*) FROM sysobjects WHERE xtype = 'TR' AND parent_obj = "
            "object_id(?) AND name = ? AND CHARINDEX(?, OBJECT_DEFINITION(id)) > 0",
            {owner + table, std::string(table) + kTriggerSuffixes[i], LogInsert(logQualified, i).c_str()});
        if (n < 0)
            return false;
        triggers[i] = n > 0;
        any = any || triggers[i];
    }
    const double logs = count(
        "SELECT COUNT(*) FROM sysobjects o WHERE o.xtype = 'U' AND o.id = object_id(?) AND (SELECT COUNT(*) "
        "FROM syscolumns c WHERE c.id = o.id) = 3 AND (SELECT COUNT(*) FROM syscolumns c WHERE c.id = o.id "
        "AND ((c.colid = 1 AND c.name = 'RECNO') OR (c.colid = 2 AND c.name = 'OP') OR (c.colid = 3 AND "
        "c.name = 'ID' AND COLUMNPROPERTY(o.id, 'ID', 'IsIdentity') = 1))) = 3",
        {owner + log.c_str()});
    if (logs < 0)
        return false;
    any = any || logs > 0;
    bool dropNew = fresh;
    if (!dropNew && any) {
        const double keys = count("SELECT COUNT(*) FROM sysobjects WHERE xtype = 'PK' AND name = ? AND "
                                  "parent_obj = object_id(?)",
                                  {std::string(table) + "_NEW_PK", owner + table + "_NEW"});
        if (keys < 0)
            return false;
        dropNew = keys > 0;
    }
    if (found != nullptr)
        *found = any;
    tString sql;
    bool all = true;
    for (int i = 0; i < 3; ++i)
        if (triggers[i]) {
            sql = "DROP TRIGGER " + QualifiedName((tString(table) + kTriggerSuffixes[i]).c_str());
            all = Exec(sql.c_str(), where) && all;
        }
    if (logs > 0)
        all = Exec(("DROP TABLE " + logQualified).c_str(), where) && all;
    const tString freshName = tString(table) + "_NEW";
    if (dropNew && CanOpen(freshName.c_str()))
        all = Exec(("DROP TABLE " + QualifiedName(freshName.c_str())).c_str(), where) && all;
    return all;
}

bool tMSSQLConnection::ListOnlineLeftovers(std::vector<tString> &tables, const char *where) {
    tables.clear();
    // A table with triggers of a run's names, or a table of a run's log name: which of them a run made,
    // DropOnlineLeftovers decides.
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    if (!ExecParams(
            *stmt,
            "SELECT p.name FROM sysobjects t, sysobjects p WHERE t.xtype = 'TR' AND p.id = t.parent_obj "
            "AND t.name IN (p.name + '_ILOG', p.name + '_ULOG', p.name + '_DLOG') UNION SELECT "
            "LEFT(name, LEN(name) - 6) FROM sysobjects WHERE xtype = 'U' AND name LIKE '%[_]LOGOP'",
            {}, where))
        return false;
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.TrimRight();
        tables.push_back(name);
    }
    return !stmt->FetchFailed() && stmt->GetLastError() == 0;
}

bool tMSSQLConnection::DropOnlineLeftovers(const char *table, const char *where) {
    if (!IsSafeName(table, false))
        return true;
    // An online change of the table that goes on (in another environment, or on another server) holds its
    // lock: what it made is its own.
    bool taken = false;
    if (!TakeOnlineLock(table, taken, where))
        return false;
    tString text;
    if (!taken) {
        text.sprintf(Tr("Table [%s] is being changed online by another session; refused.\n"), table);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    bool found = false;
    const bool dropped = DropOnlineObjects(table, where, false, &found);
    ReleaseOnlineLock(table, where);
    if (!dropped) {
        text.sprintf(Tr("Table [%s]: the objects an online change of it left (its log triggers, %s_LOGOP, "
                        "%s_NEW) could not be dropped.\n"),
                     table, table, table);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    if (found) {
        text.sprintf(Tr("Table [%s]: the objects an online change of it left were dropped.\n"), table);
        LogInfo(where, text.c_str());
    }
    return true;
}

bool tMSSQLConnection::AlterStructOnline(tTableDefinition *definition, tActionFieldList &actions,
                                         tTableDefinition *newDefinition, tStatusAbs *status) {
    auto report = [status](const char *text) {
        if (status != nullptr)
            status->SetStatus(text);
    };
    report("PREPARE");
    if (definition == nullptr || newDefinition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (IsNativeTempName(table)) {
        SetError(-19, kOnline, Tr("Unable to Alter Temporary Table Structure"), true);
        return false;
    }
    // T_NEW_PK and T_NEW_<field>_DF are the longest names the run derives.
    if (!CheckRestructureNames(table, actions, kOnline, 8))
        return false;
    tString text;
    if (IsInTransaction()) {
        text.sprintf(Tr("Table [%s] cannot be restructured inside a transaction.\n"), table);
        SetError(-19, kOnline, text.c_str(), true);
        return false;
    }

    // The copied columns and their expressions over T, decided before anything is made.
    tString columns, expressions, assignments;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions.Get(i);
        if (a.Flags & (tActionField::ADDED | tActionField::DROPPED))
            continue;
        const bool typeChanged = (a.Flags & tActionField::TYPE_CHANGED) != 0;
        if (typeChanged && (a.Type != 'C' || a.OldType == 'M'))
            continue;
        const char *format = "%s%s";
        const tString name = Bracketed(a.Name.c_str());
        tString plain, prefixed;
        if (typeChanged && a.OldType == 'N') {
            format = "cast( cast( %s%s as decimal(38,%d) ) as char( %d ) )";
            plain.sprintf(format, "", name.c_str(), a.OldDecimals, a.Length);
            prefixed.sprintf(format, "O.", name.c_str(), a.OldDecimals, a.Length);
        } else {
            if ((a.Flags & tActionField::LENGTH_CHANGED) && a.Type == 'C')
                format = a.Length < a.OldLength ? "left(%s%s,%d)" : "left( %s%s + space(%d) , %d)";
            plain.sprintf(format, "", name.c_str(), a.Length, a.Length);
            prefixed.sprintf(format, "O.", name.c_str(), a.Length, a.Length);
        }
        columns += name + ",";
        expressions += plain + ",";
        assignments += name + "=" + prefixed + ",";
    }
    tString control("R_E_C_N_O_");
    tString updates;
    auto carry = [&](const char *name) {
        control += ",";
        control += name;
        if (!updates.IsEmpty())
            updates += ",";
        updates += name;
        updates += " = O.";
        updates += name;
    };
    const bool unified = GetUnifiedMode() == 2;
    if (!unified)
        carry("D_E_L_E_T_");

    // Before any DDL: the rows, the changes that would lose values and the indexes as the catalogue has them,
    // each of them with every key in the new table; the new table is made from the table model, so a column
    // it has no type for would be lost.
    std::vector<const tField *> carried;
    if (!CarriedColumns(*this, kOnline, *definition, actions, carried))
        return false;
    std::vector<tBoundDefault> bound, rebound;
    tRestructurePlan plan(*this, RestructureTexts(kOnline, bound), kOnline);
    std::vector<const char *> controls;
    if (!plan.Prepare(*definition, actions) || !RefuseIndexesNotMadeAgain(table, kOnline) ||
        !RebuildControls(*definition, actions, kOnline, controls) || !RefuseUnkeptObjects(table, kOnline) ||
        !plan.KeepsIndexes(*newDefinition) ||
        !BoundAgain(bound, plan, *definition, *newDefinition, kOnline, rebound))
        return false;
    // The new table is made from the new definition: a control column the table has that it leaves out would
    // go with its values.
    for (const char *name : controls) {
        if (newDefinition->FindField(name) == nullptr) {
            text.sprintf(Tr("Column [%s] of table [%s] is not in its new structure; the restructuring would "
                            "drop it with its values and is refused.\n"),
                         name, table);
            SetError(-19, kOnline, text.c_str(), true);
            return false;
        }
        carry(name);
    }
    const tString qualified = QualifiedName(table);
    const tString fresh = tString(table) + "_NEW";
    const tString freshQualified = QualifiedName(fresh.c_str());
    const tString logQualified = QualifiedName((tString(table) + "_LOGOP").c_str());

    // Held to the end of the run, on every way out: nothing of the run is taken for a leftover meanwhile,
    // and no other run of T starts.
    bool taken = false;
    if (!TakeOnlineLock(table, taken, kOnline))
        return false;
    if (!taken) {
        text.sprintf(Tr("Table [%s] is being changed online by another session; refused.\n"), table);
        SetError(-19, kOnline, text.c_str(), true);
        return false;
    }
    struct tRelease {
        tMSSQLConnection &Connection;
        const char *Table;
        ~tRelease() { Connection.ReleaseOnlineLock(Table, kOnline); }
    } release{*this, table};

    // Left-overs of an earlier run, then T_NEW, the log and its triggers: from here on every change of T is
    // logged. A table of those names a run did not make is someone else's and stays.
    DropOnlineObjects(table, kOnline);
    for (const tString &name : {tString(table) + "_LOGOP", fresh})
        if (CanOpen(name.c_str())) {
            text.sprintf(Tr("Table [%s] is not an online change's own, and the online change of table [%s] "
                            "needs its name; refused.\n"),
                         name.c_str(), table);
            SetError(-19, kOnline, text.c_str(), true);
            return false;
        }
    tString sql;
    newDefinition->SetName(fresh.c_str());
    newDefinition->SetAutoRecno(unified || definition->IsAutoRecno());
    NewTableSQL(sql, *newDefinition, *definition, plan, rebound);
    newDefinition->SetName(table);
    // Released, once granted, on every way out. AlterOnlineTimeout bounds the wait for it, which begins after
    // the copy.
    tOnlineExclusive exclusive(*this, *definition);
    bool waiting = false;
    bool identityOn = false;
    bool madeNew = false;
    auto finish = [&](bool result) {
        if (!result) {
            EndIdentityInsert(freshQualified, identityOn, kOnline);
            const int32_t code = GetLastErrorCode();
            const tString failure(GetLastErrorText());
            // A T_NEW the run could not make is not its own.
            DropOnlineObjects(table, kOnline, madeNew);
            SetLastErrorCode(code);
            SetLastErrorTextOnly(failure.c_str());
            // A stop (or, from the wait on, the time-out) that cut a step short ends the run as one in the
            // wait does; any other failure is answered with its own error.
            if (waiting || (GetDBServer() != nullptr && GetDBServer()->IsTerminated()))
                exclusive.ReportStop(kOnline);
        }
        return result;
    };
    if (sql.IsEmpty() || !Exec(sql.c_str(), kOnline))
        return finish(false);
    madeNew = true;
    sql.sprintf("CREATE TABLE %s ( RECNO %s , OP CHAR(1) , ID INT IDENTITY (1,1) )", logQualified.c_str(),
                definition->IsLargeRecno() ? "BIGINT" : "INT");
    if (!Exec(sql.c_str(), kOnline))
        return finish(false);
    const char *events[] = {"INSERT", "UPDATE", "DELETE"};
    for (int i = 0; i < 3; ++i) {
        // An update that changes a record number logs the number it left as well.
        sql = "CREATE TRIGGER " + QualifiedName((tString(table) + kTriggerSuffixes[i]).c_str()) + " ON " +
              qualified + " AFTER " + events[i] + " AS BEGIN\n" + LogInsert(logQualified, i) +
              (i == 1 ? " UNION ALL SELECT R_E_C_N_O_ , 'D' FROM DELETED WHERE R_E_C_N_O_ NOT IN ( SELECT "
                        "R_E_C_N_O_ FROM INSERTED )"
                      : "") +
              ";\nEND;\n";
        if (!Exec(sql.c_str(), kOnline))
            return finish(false);
    }

    const tString copy = "INSERT INTO " + freshQualified + "(" + columns + control + ") SELECT " +
                         expressions + control + " FROM " + qualified;
    // The field assignments end with a comma for the control columns after them; a unified table without
    // R_E_C_D_E_L_ or stamps has none to set.
    if (updates.IsEmpty() && !assignments.IsEmpty())
        assignments.Delete(assignments.Length() - 1, 1);
    const tString update = "UPDATE " + freshQualified + " SET " + assignments + updates + " FROM " +
                           freshQualified + " AS D  INNER JOIN " + qualified +
                           " AS O ON D.R_E_C_N_O_ = O.R_E_C_N_O_ ";
    if (!Exec("set transaction isolation level read committed", kOnline))
        return finish(false);
    const bool identity = unified || definition->IsAutoRecno();
    if (identity && !Exec(("SET IDENTITY_INSERT " + freshQualified + " ON").c_str(), kOnline))
        return finish(false);
    identityOn = identity;
    const int64_t highest = GetRecCount(table, false);
    if (highest < 0)
        return finish(false);
    if (status != nullptr)
        status->SetPhase("COPYTABLE");
    // Rows numbered 0 or below lie outside the blocks, which start above 0.
    bool ok = Exec((copy + " WHERE R_E_C_N_O_ <= 0").c_str(), kOnline) &&
              ExecInBlocks(copy.c_str(), kOnline, highest, false, 0, status);
    if (status != nullptr)
        status->SetPhase(nullptr);
    if (!ok)
        return finish(false);

    // One replay of the log up to ID m. The log is read under shared locks, so that a change committed while
    // the cycle runs is either seen by every statement or left for the next cycle. Whatever was logged for a
    // number, T decides: the row is copied when T has it and T_NEW not, takes T's values when both have it,
    // and leaves T_NEW when T lost it (a row deleted and written again under its number, a number changed).
    const tString logged = " ( SELECT RECNO from " + logQualified + " WITH (READCOMMITTEDLOCK) WHERE ";
    // With no field copied and no control column to carry (a unified table without R_E_C_D_E_L_ or stamps)
    // a row of T_NEW holds nothing an update could change, and the update is left out.
    std::vector<tString> replay = {"DELETE FROM " + freshQualified + " WHERE R_E_C_N_O_ IN" + logged +
                                   "ID <= ? ) AND R_E_C_N_O_ NOT IN ( SELECT R_E_C_N_O_ FROM " + qualified +
                                   " )"};
    replay.push_back(copy + " WHERE R_E_C_N_O_ IN" + logged + "ID <= ? ) AND R_E_C_N_O_ NOT IN ( SELECT " +
                     "R_E_C_N_O_ FROM " + freshQualified + " )");
    if (!assignments.IsEmpty() || !updates.IsEmpty())
        replay.push_back(update + " WHERE D.R_E_C_N_O_ IN" + logged + "ID <= ? )");
    replay.push_back("DELETE FROM " + logQualified + " WHERE ID <= ? ");
    const tString bounds =
        "SELECT MAX(ID) AS MAXID , MIN(ID) AS MINID FROM " + logQualified + " WITH (READCOMMITTEDLOCK)";
    std::unique_ptr<tODBCStatement> stmt(NewStmt());
    double m = 0;
    auto cycle = [&]() {
        double n = 0;
        if (!ExecParams(*stmt, bounds.c_str(), {}, kOnline))
            return false;
        if (stmt->Fetch()) {
            m = stmt->FieldAsDouble(0);
            n = stmt->FieldAsDouble(1);
        }
        stmt->Close();
        const std::string shown =
            "LOGSYNC," + Number(n) + "," + Number(m) + (exclusive.Granted() ? ",EXCLUSIVE" : ",SHARED");
        report(shown.c_str());
        if (m <= 0)
            return true;
        for (const tString &statement : replay) {
            bool done = ExecParams(*stmt, statement.c_str(), {Number(m)}, kOnline);
            if (!done && stmt->IsLockTimeout())
                done = ExecParams(*stmt, statement.c_str(), {Number(m)}, kOnline);
            stmt->Close();
            if (!done)
                return false;
        }
        return true;
    };

    // Shared cycles until the lock engine grants the exclusive open; a stop of the session or
    // AlterOnlineTimeout ends the wait.
    exclusive.StartWait();
    waiting = true;
    while (!exclusive.Granted())
        if (!cycle() || !exclusive.TryOpen(kOnline))
            return finish(false);

    // The last cycle and the swap in one transaction that first locks T, so that no change slips in
    // between; a failure rolls it all back and leaves T as it was.
    if (!StrCmtCtl())
        return finish(false);
    auto swap = [&]() {
        if (!Exec(("SELECT COUNT(*) FROM " + qualified + " WITH (TABLOCKX, HOLDLOCK)").c_str(), kOnline) ||
            !cycle())
            return false;
        // Under the lock: a value written since the plan that the copy's expressions would cut refuses the
        // change, and rows the log cannot show (a TRUNCATE fires no trigger) leave the two tables unequal.
        auto rows = [&](const tString &name) {
            double n = -1;
            return QueryNumber(("SELECT COUNT(*) FROM " + name).c_str(), {}, kOnline, n) ? n : -1.0;
        };
        if (!plan.ProbeAgain())
            return false;
        const double kept = rows(qualified);
        if (!AllRowsCarried(*this, kOnline, table, kept, rows(freshQualified)))
            return false;
        report("SWAPTABLE");
        if (identity && !Exec(("SET IDENTITY_INSERT " + freshQualified + " OFF").c_str(), kOnline))
            return false;
        identityOn = false;
        // Dropping T drops its log and stamp triggers with it.
        if (!Exec(("DROP TABLE " + qualified).c_str(), kOnline))
            return false;
        tString rename("sp_rename ");
        // The owner as every text writes it: a user name that needs brackets keeps them inside the literal.
        AppendLiteral(rename, (tString(GetOwner()) + fresh).c_str());
        rename += ",";
        AppendLiteral(rename, table);
        if (!Exec(rename.c_str(), kOnline))
            return false;
        rename = "sp_rename ";
        AppendLiteral(rename, (fresh + "_PK").c_str());
        rename += ",";
        AppendLiteral(rename, (tString(table) + "_PK").c_str());
        rename += ",'OBJECT'";
        if (!Exec(rename.c_str(), kOnline))
            return false;
        // The default constraints were named after T_NEW: read them all, then give each T's prefix.
        std::vector<std::string> constraints;
        if (!ExecParams(*stmt, "SELECT name FROM sysobjects WHERE xtype = 'D' AND parent_obj = object_id(?)",
                        {std::string(GetOwner()) + table}, kOnline))
            return false;
        while (stmt->Fetch())
            constraints.emplace_back(stmt->FieldAsString(0).c_str());
        stmt->Close();
        const std::string from = std::string(fresh.c_str()) + "_";
        for (const std::string &name : constraints) {
            if (name.rfind(from, 0) != 0)
                continue;
            rename = "sp_rename ";
            AppendLiteral(rename, name.c_str());
            rename += ",";
            AppendLiteral(rename, (std::string(table) + name.substr(fresh.Length())).c_str());
            rename += ",'OBJECT'";
            if (!Exec(rename.c_str(), kOnline))
                return false;
        }
        // The default objects outlive the old table: bound again to the new one, taken back with the rest.
        return BindAgain(rebound, table, kOnline) && RemakeIndexes(plan, *definition, *newDefinition, kOnline) &&
               Exec(("DROP TABLE " + logQualified).c_str(), kOnline) && Commit();
    };
    ok = swap();
    if (!ok)
        Rollback();
    EndCmtCtl();
    return finish(ok);
}

} // namespace vandrel
