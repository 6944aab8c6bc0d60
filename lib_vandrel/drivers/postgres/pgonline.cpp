// PostgreSQL online restructuring: the new structure is built beside the table as T_NEW, filled in blocks
// while triggers log every change other sessions make to T into T_LOGOP, the log is replayed in cycles, and
// once the lock engine grants the exclusive open, one transaction locks T, replays the rest and swaps T_NEW
// in. T itself is only changed by that last transaction, so a failure anywhere leaves T as it was (with the
// log triggers until the clean-up or the next restructuring of T drops them) or fully restructured.
//
// Statements that need strong PostgreSQL locks on T (trigger set-up, clean-up, swap) run with a short lock
// time-out and are retried, so writers of T never queue behind them for long.

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/onlineexclusive.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgsql.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}

constexpr const char *kOnline = "tPostgresConnection::AlterStructOnline";
constexpr const char *kCopyLabel = "tPostgresConnection::AlterTableAddFields";
constexpr const char *kShortLocks = "SET LOCAL lock_timeout = '200ms'";
constexpr int kMaxIdentifier = 63;
// How long the clean-up after a failure goes on trying while writers of T hold their locks.
constexpr double kCleanUpSeconds = 30;

class tNoStatus : public tStatusAbs {
public:
    void SetStatus(const char *) override {}
};

tString Number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.0f", value);
    return tString(text);
}

} // namespace

// The names an online restructuring of T derives; empty when one of them would pass PostgreSQL's limit.
struct tOnlineNames {
    tString Table, New, Log, Function, Insert, Update, Delete;
    std::vector<tString> Indexes; // temporary names of the indexes on T_NEW, in the order of the old ones

    bool Make(const char *table, size_t indexCount) {
        Table = table;
        New = Table + "_NEW";
        Log = Table + "_LOGOP";
        Function = Table + "_FLOG";
        Insert = Table + "_ILOG";
        Update = Table + "_ULOG";
        Delete = Table + "_DLOG";
        for (size_t i = 0; i < indexCount; ++i)
            Indexes.push_back(Table + "_NI" + std::to_string(i).c_str());
        if (New.Length() + 3 > kMaxIdentifier || Log.Length() > kMaxIdentifier)
            return false;
        for (const tString &name : Indexes)
            if (name.Length() > kMaxIdentifier)
                return false;
        return true;
    }
};

bool tPostgresConnection::RunUnit(const std::function<bool()> &work, bool shortLocks, double deadline,
                                  const char *where, const char *isolation, bool heedStop) {
    for (int attempt = 0;; ++attempt) {
        if (!StrCmtCtl())
            return false;
        bool ok = true;
        bool lockTimeout = false;
        auto step = [&](const char *sql) {
            if (!ok)
                return;
            std::unique_ptr<tPostgresStmt> stmt(NewStmt());
            ok = stmt && stmt->ExecDirect(sql, where, true, false);
            if (!ok && stmt)
                lockTimeout = stmt->IsLockTimeout();
        };
        if (isolation)
            step(isolation);
        if (shortLocks)
            step(kShortLocks);
        m_unitLockTimeout = false;
        if (ok)
            ok = work();
        lockTimeout = lockTimeout || m_unitLockTimeout;
        if (ok)
            ok = Commit();
        if (!ok)
            Rollback();
        EndCmtCtl();
        if (ok)
            return true;
        const bool stopped = heedStop && GetDBServer() && GetDBServer()->IsTerminated();
        const bool late = deadline > 0 && tOnlineExclusive::Now() > deadline;
        if (!lockTimeout || stopped || late || !IsConnected())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 50 : 200));
    }
}

bool tPostgresConnection::ExecUnitStep(const char *sql, const char *where) {
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (stmt && stmt->ExecDirect(sql, where, true, false))
        return true;
    if (stmt && stmt->IsLockTimeout())
        m_unitLockTimeout = true;
    return false;
}

bool tPostgresConnection::DropOnlineObjects(const tOnlineNames &names, tOnlineNew fresh, double deadline,
                                            bool heedStop, bool *found) {
    // A run's own objects as the catalogue shows them: its function, a trigger function whose body writes
    // the run's log; the triggers of the table that call it; its log table by the run's columns; its T_NEW
    // by its key.
    const char *sql =
        "select coalesce((select string_agg(t.tgname, ',') from pg_trigger t where t.tgrelid = "
        "to_regclass(?) and t.tgname in (cast(? as text) || '_ilog', cast(? as text) || '_ulog', cast(? as "
        "text) || '_dlog') and t.tgfoid = f.oid), ''), (f.oid is not null)::int, exists (select 1 from "
        "pg_class c where c.oid = to_regclass(cast(? as text) || '_logop') and c.relkind = 'r' and (select "
        "string_agg(a.attname, ',' order by a.attnum) from pg_attribute a where a.attrelid = c.oid and "
        "a.attnum > 0 and not a.attisdropped) = 'recno,op,id')::int, exists (select 1 from pg_constraint k "
        "where k.conrelid = to_regclass(cast(? as text) || '_new') and k.conname = cast(? as text) || "
        "'_new_pk')::int from (select (select p.oid from pg_proc p where p.oid = to_regprocedure(cast(? as "
        "text) || '_flog()') and p.prorettype = 'trigger'::regtype and position(cast(? as text) || "
        "'_logop' in lower(p.prosrc)) > 0) as oid) f";
    const std::string name = PgLower(names.Table.c_str()).c_str();
    bool any = false;
    const bool ok = RunUnit(
        [&] {
            tString triggers;
            bool function = false, log = false, made = false;
            {
                std::unique_ptr<tPostgresStmt> stmt(NewStmt());
                if (!stmt ||
                    !stmt->ExecTextParams(sql, {name, name, name, name, name, name, name, name, name},
                                          kOnline) ||
                    !stmt->Fetch())
                    return false;
                triggers = stmt->FieldText(0);
                triggers.Trim();
                function = stmt->FieldAsDouble(1) != 0;
                log = stmt->FieldAsDouble(2) != 0;
                made = stmt->FieldAsDouble(3) != 0;
            }
            any = !triggers.IsEmpty() || log;
            tString step;
            for (const tString *trigger : {&names.Insert, &names.Update, &names.Delete}) {
                const std::string lower = PgLower(trigger->c_str()).c_str();
                const std::string listed = std::string(",") + triggers.c_str() + ",";
                if (listed.find("," + lower + ",") == std::string::npos)
                    continue;
                step = "DROP TRIGGER " + *trigger + " on " + names.Table;
                if (!ExecUnitStep(step.c_str(), kOnline))
                    return false;
            }
            if (function && !ExecUnitStep(("DROP FUNCTION " + names.Function + "()").c_str(), kOnline))
                return false;
            if (log && !ExecUnitStep(("DROP TABLE " + names.Log).c_str(), kOnline))
                return false;
            const bool dropNew = fresh == tOnlineNew::Made || (fresh == tOnlineNew::IfLeft && made && any);
            return !dropNew || ExecUnitStep(("DROP TABLE IF EXISTS " + names.New).c_str(), kOnline);
        },
        true, deadline, kOnline, nullptr, heedStop);
    if (found)
        *found = any;
    return ok;
}

namespace {

// The online change's lock of a table: its key pair, from the table's schema and name.
constexpr const char *kOnlineLockKey =
    "1447317580, hashtext(current_schema() || '.' || lower(cast(? as text)))";

} // namespace

bool tPostgresConnection::TakeOnlineLock(const char *table, bool &taken, const char *where) {
    taken = false;
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt ||
        !stmt->ExecTextParams((tString("select pg_try_advisory_lock(") + kOnlineLockKey + ")::int").c_str(),
                              {PgLower(table).c_str()}, where) ||
        !stmt->Fetch())
        return false;
    taken = stmt->FieldAsDouble(0) != 0;
    return true;
}

void tPostgresConnection::ReleaseOnlineLock(const char *table, const char *where) {
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (stmt)
        stmt->ExecTextParams((tString("select pg_advisory_unlock(") + kOnlineLockKey + ")").c_str(),
                             {PgLower(table).c_str()}, where);
}

bool tPostgresConnection::ListOnlineLeftovers(std::vector<tString> &tables, const char *where) {
    tables.clear();
    // A log table of a run's own shape, or a table with a run's log triggers.
    const char *sql =
        "select upper(left(c.relname, length(c.relname) - 6)) from pg_class c where c.relnamespace = "
        "to_regnamespace(current_schema()) and c.relkind = 'r' and c.relname like '%\\_logop' and (select "
        "string_agg(a.attname, ',' order by a.attnum) from pg_attribute a where a.attrelid = c.oid and "
        "a.attnum > 0 and not a.attisdropped) = 'recno,op,id' union select upper(r.relname) from pg_trigger "
        "t join pg_class r on r.oid = t.tgrelid where r.relnamespace = to_regnamespace(current_schema()) and "
        "t.tgname in (r.relname || '_ilog', r.relname || '_ulog', r.relname || '_dlog') order by 1";
    std::unique_ptr<tPostgresStmt> stmt(NewStmt());
    if (!stmt || !stmt->ExecDirect(sql, where, true, false))
        return false;
    while (stmt->Fetch()) {
        tString name = stmt->FieldText(0);
        name.Trim();
        tables.push_back(name);
    }
    return stmt->GetLastError() == 0;
}

bool tPostgresConnection::DropOnlineLeftovers(const char *table, const char *where) {
    tOnlineNames names;
    if (!PgIsIdentifier(table) || !names.Make(table, 0))
        return true;
    // An online change of the table that goes on (from another environment, or on another server) holds
    // its lock: what it made is its own.
    bool taken = false;
    if (!TakeOnlineLock(table, taken, where))
        return false;
    tString text;
    if (!taken) {
        text.sprintf(Tr("Table [%s] is being changed online by another session; refused."), table);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    bool found = false;
    const bool dropped = DropOnlineObjects(names, tOnlineNew::IfLeft,
                                           tOnlineExclusive::Now() + kCleanUpSeconds, false, &found);
    ReleaseOnlineLock(table, where);
    if (!dropped) {
        text.sprintf(
            Tr("Table [%s]: the objects an online change of it left (its log triggers, %s, %s) could "
               "not be dropped."),
            table, names.Log.c_str(), names.New.c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    if (found) {
        text.sprintf(Tr("Table [%s]: the objects an online change of it left were dropped.\n"), table);
        LogInfo(where, text.c_str());
    }
    return true;
}

bool tPostgresConnection::AlterStructOnline(tTableDefinition *definition, tActionFieldList &actions,
                                            tTableDefinition *newDefinition, tStatusAbs *status) {
    tNoStatus none;
    tStatusAbs &progress = status ? *status : none;
    progress.SetStatus("PREPARE");
    if (definition == nullptr || newDefinition == nullptr)
        return false;
    const char *table = definition->GetName();
    if (IsNativeTempName(table)) {
        SetError(-19, kOnline, Tr("Unable to Alter Temporary Table Structure"), true);
        return false;
    }
    if (!CheckAlterNames(*definition, actions, kOnline))
        return false;
    // Row-level security forced on the owner would hide rows from the copy, which runs beside the table's
    // other users: such a table is changed offline.
    bool forced = false;
    if (!ForcesRowSecurity(table, forced, kOnline))
        return false;
    if (forced) {
        tString text;
        text.sprintf(Tr("Table [%s] forces row-level security on its owner: an online copy would not see "
                        "every row; refused."),
                     table);
        SetError(-19, kOnline, text.c_str(), true);
        return false;
    }
    tRestructurePlan plan(*this, RestructureTexts(kOnline), kOnline);
    if (!plan.Prepare(*definition, actions))
        return false;
    // Columns outside the change keep their native type and their values; every column made again its NULL
    // rule. What the table carries beside its columns is made again at the swap, read again there under its
    // lock: what could not be refuses the change now.
    std::vector<tForeignColumn> foreign;
    std::vector<std::string> listed;
    tTableDefinition described(table, GetAlias());
    tTableObjects objects;
    if (!ForeignColumns(table, actions, foreign, listed, kOnline) ||
        !ReadNullRules(table, described, kOnline) || !ReadTableObjects(table, objects, kOnline) ||
        !KeepTableObjects(plan, table, true, {}, {}, objects, kOnline))
        return false;
    // The new table keeps every control column the old one has, whether the new definition names it or not.
    const std::vector<const char *> kept = KeptControls(*definition, listed);
    for (const char *name : kept)
        if (Lists(listed, name) && newDefinition->FindField(name) == nullptr)
            AddControlColumn(*newDefinition, name, 4);
    // The swap makes the stamp trigger when the new table has the column.
    MarkStampColumns(*newDefinition);
    if (!plan.KeepsIndexes(*newDefinition))
        return false;
    const std::vector<tRestructIndex> &indexes = plan.Indexes();
    tOnlineNames names;
    if (!names.Make(table, indexes.size())) {
        SetError(-19, kOnline, Tr("Table name too long for an online restructuring."), true);
        return false;
    }
    // Held to the end of the run, on every way out: nothing of the run is taken for a leftover meanwhile.
    bool taken = false;
    if (!TakeOnlineLock(table, taken, kOnline))
        return false;
    if (!taken) {
        tString text;
        text.sprintf(Tr("Table [%s] is being changed online by another session; refused."), table);
        SetError(-19, kOnline, text.c_str(), true);
        return false;
    }
    struct tRelease {
        tPostgresConnection &Connection;
        const char *Table;
        ~tRelease() { Connection.ReleaseOnlineLock(Table, kOnline); }
    } release{*this, table};
    // Released, once granted, on every way out. AlterOnlineTimeout bounds the wait for it, which begins after
    // the copy (until then it bounds the lock retries of the set-up); a copy however long is not cut short.
    tOnlineExclusive exclusive(*this, *definition);
    bool waiting = false;
    // Whether T_NEW is the run's own: a table of that name the run could not make is not.
    bool madeNew = false;

    // Left-overs of an earlier run, then the log, its function and the triggers: from here on every change
    // to T is logged.
    DropOnlineObjects(names, tOnlineNew::IfLeft, exclusive.Deadline());
    tString function;
    function.sprintf(
        "create or replace function %s_flog() returns trigger\nlanguage plpgsql\nas\n$$\n"
        "declare\nvrecno bigint;\nvop char(1);\nbegin\n"
        "vrecno = coalesce(new.r_e_c_n_o_,old.r_e_c_n_o_);\n"
        "if new.r_e_c_n_o_ is not null and old.r_e_c_n_o_ is not null then\nvop = 'U';\n"
        "if new.r_e_c_n_o_ <> old.r_e_c_n_o_ then\ninsert into %s(recno,op) values(old.r_e_c_n_o_,'D');\n"
        "end if;\n"
        "elsif old.r_e_c_n_o_ is null then\nvop = 'I';\nelsif new.r_e_c_n_o_ is null then\n"
        "vop = 'D';\nend if;\ninsert into %s(recno,op) values(vrecno,vop);\nreturn null;end;\n$$;\n",
        table, names.Log.c_str(), names.Log.c_str());
    bool ok = RunUnit(
        [&] {
            tString sql;
            sql.sprintf("create table %s ( recno bigint , op char(1), id serial )", names.Log.c_str());
            if (!ExecUnitStep(sql.c_str(), kOnline) || !ExecUnitStep(function.c_str(), kOnline))
                return false;
            const char *events[] = {"INSERT", "UPDATE", "DELETE"};
            const tString *triggers[] = {&names.Insert, &names.Update, &names.Delete};
            for (int i = 0; i < 3; ++i) {
                sql.sprintf("CREATE TRIGGER %s AFTER %s ON %s FOR EACH ROW EXECUTE PROCEDURE %s_FLOG()",
                            triggers[i]->c_str(), events[i], table, table);
                if (!ExecUnitStep(sql.c_str(), kOnline))
                    return false;
            }
            return true;
        },
        true, exclusive.Deadline(), kOnline);

    auto finish = [&](bool result) {
        if (!result) {
            const int32_t code = GetLastErrorCode();
            const tString text(GetLastErrorText());
            // The clean-up has a bound of its own: after a stop or the time-out, a writer of T still in its
            // transaction would otherwise make its one try fail and leave the triggers logging on T.
            DropOnlineObjects(names, madeNew ? tOnlineNew::Made : tOnlineNew::Keep,
                              tOnlineExclusive::Now() + kCleanUpSeconds, false);
            SetLastErrorCode(code);
            SetLastErrorTextOnly(text.c_str());
            // A stop (or, from the wait on, the time-out) that cut a step short ends the run as one in the
            // wait does; any other failure is answered with its own error.
            if (waiting || (GetDBServer() && GetDBServer()->IsTerminated()))
                exclusive.ReportStop(kOnline);
        }
        return result;
    };
    if (!ok)
        return finish(false);

    // The new table, filled in blocks; rows written since the plan read the highest number come through the
    // log.
    const int64_t highest = GetRecCount(table, false);
    if (highest < 0) {
        SetError(-19, kOnline, Tr("Unable to read the highest record number."), true);
        return finish(false);
    }
    const std::function<tString(const tField &field)> defaults = KeptDefaults(plan, actions);
    std::vector<std::pair<tString, tString>> sequences;
    if (!SequencesToCarry(table, *newDefinition, foreign, defaults, sequences, kOnline))
        return finish(false);
    tString create;
    newDefinition->SetName(names.New.c_str());
    GetCreateTableSQL(create, newDefinition, defaults, KeptRules(plan, actions, described));
    newDefinition->SetName(table);
    if (create.IsEmpty() || !Exec(create.c_str(), kOnline))
        return finish(false);
    madeNew = true;

    tString columns;
    tString expressions;
    CarriedColumns(actions, columns, expressions, nullptr);
    tString updateColumns;
    tString updateExpressions;
    tString prefix("O.");
    CarriedColumns(actions, updateColumns, updateExpressions, &prefix);
    if (!AddForeignColumns(foreign, names.New.c_str(), *newDefinition, columns, expressions, &updateColumns,
                           &updateExpressions, [&](const char *sql) { return Exec(sql, kOnline); }))
        return finish(false);
    std::vector<const char *> controls{"R_E_C_N_O_"};
    if (GetUnifiedMode() != 2)
        controls.push_back("D_E_L_E_T_");
    for (const char *name : kept)
        if (Lists(listed, name) && newDefinition->FindField(name) != nullptr)
            controls.push_back(name);
    for (const char *control : controls) {
        if (!columns.IsEmpty()) {
            columns += ",";
            expressions += ",";
        }
        columns += control;
        expressions += control;
        if (std::strcmp(control, "R_E_C_N_O_") == 0)
            continue;
        if (!updateColumns.IsEmpty()) {
            updateColumns += ",";
            updateExpressions += ",";
        }
        updateColumns += control;
        updateExpressions += "O.";
        updateExpressions += control;
    }
    tString copy("INSERT INTO ");
    copy += names.New;
    copy += "(";
    copy += columns;
    copy += ") select ";
    copy += expressions;
    copy += " from ";
    copy += table;

    progress.SetPhase("COPYTABLE");
    ok = RunBlocks(copy.c_str(), false, highest, &progress, kCopyLabel);
    progress.SetPhase(nullptr);
    if (!ok)
        return finish(false);

    // The old indexes whose columns survive, under temporary names until the swap.
    std::vector<std::pair<tString, tString>> renames;
    // The stamp index comes back with the stamp trigger at the swap, so it is made once.
    tString stampIndex;
    if (newDefinition->HasRowStamp())
        CreateStampIndex(stampIndex, table);
    for (size_t i = 0; i < indexes.size(); ++i) {
        if ((!stampIndex.IsEmpty() && indexes[i].IsStampIndex()) || !plan.Survives(indexes[i], newDefinition))
            continue;
        if (!CreateIndexLike(indexes[i], names.Indexes[i].c_str(), names.New.c_str(), kOnline))
            return finish(false);
        renames.emplace_back(names.Indexes[i], indexes[i].Name);
    }

    // One replay of the log up to its highest id: rows gone from T leave T_NEW, rows of T missing in T_NEW
    // are copied, and every logged row present in both takes T's values.
    auto replay = [&](double maxId) {
        const tString bound = Number(maxId);
        tString logged("SELECT RECNO FROM ");
        logged += names.Log;
        logged += " WHERE ID <= ";
        logged += bound;
        tString sql("DELETE FROM ");
        sql += names.New;
        sql += " D WHERE D.R_E_C_N_O_ IN ( ";
        sql += logged;
        sql += " ) AND NOT EXISTS ( SELECT 1 FROM ";
        sql += table;
        sql += " O WHERE O.R_E_C_N_O_ = D.R_E_C_N_O_ )";
        if (!ExecUnitStep(sql.c_str(), kOnline))
            return false;
        sql = copy;
        sql += " WHERE R_E_C_N_O_ IN ( ";
        sql += logged;
        sql += " ) AND NOT EXISTS ( SELECT 1 FROM ";
        sql += names.New;
        sql += " N WHERE N.R_E_C_N_O_ = ";
        sql += table;
        sql += ".R_E_C_N_O_ )";
        if (!ExecUnitStep(sql.c_str(), kOnline))
            return false;
        sql = "UPDATE ";
        sql += names.New;
        sql += " D SET ( ";
        sql += updateColumns;
        sql += " ) = ROW( ";
        sql += updateExpressions;
        sql += " ) FROM ";
        sql += table;
        sql += " O WHERE O.R_E_C_N_O_ = D.R_E_C_N_O_ AND O.R_E_C_N_O_ IN ( ";
        sql += logged;
        sql += " )";
        if (!updateColumns.IsEmpty() && !ExecUnitStep(sql.c_str(), kOnline))
            return false;
        sql = "DELETE FROM ";
        sql += names.Log;
        sql += " WHERE ID <= ";
        sql += bound;
        return ExecUnitStep(PgLower(sql.c_str()).c_str(), kOnline);
    };
    auto bounds = [&](double &maxId, double &minId) {
        tString sql("SELECT COALESCE(MAX(ID),0) AS MAXID , COALESCE(MIN(ID),0) AS MINID FROM ");
        sql += names.Log;
        std::unique_ptr<tPostgresStmt> stmt(NewStmt());
        if (!stmt || !stmt->ExecDirect(sql.c_str(), kOnline, true, false) || !stmt->Fetch())
            return false;
        maxId = stmt->FieldAsDouble(0);
        minId = stmt->FieldAsDouble(1);
        return true;
    };

    // Replay cycles, each one snapshot, until the exclusive open is granted.
    exclusive.StartWait();
    waiting = true;
    while (!exclusive.Granted()) {
        ok = RunUnit(
            [&] {
                double maxId = 0, minId = 0;
                if (!bounds(maxId, minId))
                    return false;
                tString text("LOGSYNC,");
                text += Number(minId);
                text += ",";
                text += Number(maxId);
                text += exclusive.Granted() ? ",EXCLUSIVE" : ",SHARED";
                progress.SetStatus(text.c_str());
                return maxId < 1 || replay(maxId);
            },
            false, exclusive.Deadline(), kOnline, "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
        // Without a lock engine nobody opens tables through this server: the table lock of the swap is all.
        if (!ok || !exclusive.TryOpen(kOnline))
            return finish(false);
    }

    // The swap: T locked, the rest of the log replayed, T_NEW renamed into T's place with its key, indexes
    // and sequence, all in one transaction.
    progress.SetStatus("SWAPTABLE");
    ok = RunUnit(
        [&] {
            tString sql("LOCK TABLE ");
            sql += table;
            sql += " IN ACCESS EXCLUSIVE MODE";
            if (!ExecUnitStep(sql.c_str(), kOnline))
                return false;
            double maxId = 0, minId = 0;
            if (!bounds(maxId, minId) || (maxId >= 1 && !replay(maxId)))
                return false;
            // The copy expressions cut what a probe refuses: the values written since the plan are probed
            // again while the lock keeps writers out.
            if (!plan.ProbeAgain())
                return false;
            // A sequence the old table owns, which a default of the new one reads, goes with the new one.
            for (const auto &[sequence, column] : sequences) {
                sql = tString("ALTER SEQUENCE ") + sequence + " OWNED BY " + names.New + "." + column;
                if (!ExecUnitStep(sql.c_str(), kOnline))
                    return false;
            }
            const auto step = [&](const char *statement) { return ExecUnitStep(statement, kOnline); };
            if (!ReadTableObjects(table, objects, kOnline) ||
                !KeepTableObjects(plan, table, true, {}, {}, objects, kOnline) ||
                !DropTableObjects(objects, true, step))
                return false;
            sql = "DROP TABLE ";
            sql += table;
            if (!ExecUnitStep(sql.c_str(), kOnline))
                return false;
            tString sequence(table);
            sequence += "_SEQ";
            if (isSequence(PgLower(sequence.c_str()).c_str()) &&
                !ExecUnitStep((tString("DROP SEQUENCE ") + sequence).c_str(), kOnline))
                return false;
            sql.sprintf("ALTER TABLE %s rename to %s", names.New.c_str(), table);
            if (!ExecUnitStep(sql.c_str(), kOnline))
                return false;
            sql.sprintf("ALTER TABLE %s RENAME CONSTRAINT %s_pk to %s_pk", table, names.New.c_str(), table);
            if (!ExecUnitStep(sql.c_str(), kOnline))
                return false;
            for (const auto &[from, to] : renames) {
                sql.sprintf("ALTER INDEX %s rename to %s", from.c_str(), to.c_str());
                if (!ExecUnitStep(sql.c_str(), kOnline))
                    return false;
            }
            sql.sprintf("DROP TABLE IF EXISTS %s", names.Log.c_str());
            if (!ExecUnitStep(sql.c_str(), kOnline))
                return false;
            sql.sprintf("DROP FUNCTION IF EXISTS %s_FLOG()", table);
            if (!ExecUnitStep(sql.c_str(), kOnline))
                return false;
            if (definition->IsAutoRecno()) {
                tString serial;
                sql.sprintf("select pg_get_serial_sequence('%s', 'r_e_c_n_o_')", PgLower(table).c_str());
                if (!QueryText(sql.c_str(), kOnline, serial) || serial.IsEmpty())
                    return false;
                sql.sprintf("ALTER SEQUENCE %s rename to %s_r_e_c_n_o__seq", serial.c_str(),
                            PgLower(table).c_str());
                if (!ExecUnitStep(sql.c_str(), kOnline))
                    return false;
                const int64_t last = GetRecCount(table, false);
                if (last < 0)
                    return false;
                sql.sprintf("SELECT setval('%s_r_e_c_n_o__seq', %lld, false)", PgLower(table).c_str(),
                            static_cast<long long>(last + 1));
                if (!ExecUnitStep(sql.c_str(), kOnline))
                    return false;
            }
            return AfterCreateTable(newDefinition) == 0 && MakeTableObjects(table, objects, step, kOnline);
        },
        true, exclusive.Deadline(), kOnline);
    return finish(ok);
}

} // namespace vandrel
