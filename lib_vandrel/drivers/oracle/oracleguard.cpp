// The guard of an Oracle restructuring, which keeps other sessions' writes off a table while the change runs
// (each of its DDL statements commits, and frees every lock, at once), the take-over of a change whose own
// connection was lost, and the settling of what a change cut short left (its guard, its backup and the record
// on it).

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOracleConnection", text);
}

// ORA-00054: another session holds the table (its uncommitted changes), and NOWAIT does not wait.
constexpr int32_t kResourceBusy = 54;
// The error the guard raises for the write of another session.
constexpr int32_t kGuardError = 20101;
// The longest a comment of Oracle's dictionary holds.
constexpr int kCommentBytes = 4000;
// The record of a rebuild whose every step is done.
constexpr const char *kDone = "DONE";

tString GuardName(const char *table) {
    tString name(table);
    name += "_ALT";
    return name;
}

// A literal: in single quotes, each single quote doubled.
tString Quoted(const tString &text) {
    tString out("'");
    for (const char *p = text.c_str(); *p; ++p) {
        if (*p == '\'')
            out += '\'';
        out += *p;
    }
    out += "'";
    return out;
}

// The lines of a text, without empty ones.
std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool IsDigits(const tString &text) {
    if (text.IsEmpty())
        return false;
    for (const char *p = text.c_str(); *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Whether a trigger's body is the guard's as GuardTable words it: BEGIN IF USERENV('SESSIONID') <> n THEN
// RAISE_APPLICATION_ERROR(-20101, '..'); END IF; END; and nothing else. A trigger of another's that only
// raises the same error is not.
bool IsGuardBody(const tString &body) {
    std::string text;
    for (const char *p = body.c_str(); *p; ++p) {
        const char c = *p == '\t' || *p == '\r' || *p == '\n' ? ' ' : *p;
        if (c != ' ' || (!text.empty() && text.back() != ' '))
            text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    const std::string head = "BEGIN IF USERENV('SESSIONID') <> ";
    const std::string raise = " THEN RAISE_APPLICATION_ERROR(-" + std::to_string(kGuardError) + ", '";
    const std::string tail = "'); END IF; END;";
    if (text.compare(0, head.size(), head) != 0 || text.size() < head.size() + tail.size())
        return false;
    size_t at = head.size();
    const size_t digits = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        ++at;
    if (at == digits || text.compare(at, raise.size(), raise) != 0)
        return false;
    at += raise.size();
    // The message is one quoted text ('' for a quote in it) that ends where the tail begins.
    for (; at < text.size(); ++at)
        if (text[at] == '\'') {
            if (at + 1 < text.size() && text[at + 1] == '\'') {
                ++at;
                continue;
            }
            break;
        }
    return text.compare(at, std::string::npos, tail) == 0;
}

tString Upper(const char *text) {
    tString out(text);
    out.Upper();
    return out;
}

bool Contains(const tString &text, const tString &part) {
    tString upper(text);
    upper.Upper();
    return std::strstr(upper.c_str(), part.c_str()) != nullptr;
}

bool BeginsWith(const tString &text, const char *head) {
    return std::strncmp(text.c_str(), head, std::strlen(head)) == 0;
}

// The record an online change writes on its log: "ONLINE" or, once the copy has the table's name,
// "SWAPPED", then a line "INDEX <name on the copy> <name it takes>" for each index made on the copy.
constexpr const char *kSwapped = "SWAPPED";

} // namespace

bool tOracleConnection::ReadTrigger(const char *name, tString &table, tString &body, bool &found,
                                    const char *where) {
    found = false;
    table.Clear();
    body.Clear();
    tString upper(name);
    upper.Upper();
    // TRIGGER_BODY is a LONG: selected as it is, read as DATA_DEFAULT is.
    tString sql("SELECT TABLE_NAME, TRIGGER_BODY FROM USER_TRIGGERS WHERE TRIGGER_NAME = ");
    sql += GetParamMarker(0);
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(upper.c_str()), upper.Length(), true));
    tOracleStmt stmt(this);
    stmt.SetMemoInQuery(true);
    stmt.SetCutValuesRead(true);
    if (!stmt.ExecuteWithParams(sql.c_str(), &params, where, true, false))
        return false;
    if (!stmt.Fetch())
        return !stmt.FetchFailed();
    if (!stmt.RowHasShape("c")) {
        RefuseAnswerShape(where, name);
        return false;
    }
    table = stmt.FieldAsString(0);
    table.Trim();
    found = true;
    // A body that cannot be read (none, or of another kind) is no body: the trigger is taken as another's.
    const char kind = stmt.RowHasShape("c?") ? stmt.GetColumn(1).Kind : 'X';
    if (kind == 'C')
        body = stmt.FieldAsString(1);
    else if (kind == 'M' && !stmt.GetBlobData(stmt.GetSourceColumn(1), body))
        return false;
    return true;
}

bool tOracleConnection::FindGuard(const char *table, bool &found, bool &ours, const char *where) {
    ours = false;
    tString on, body;
    if (!ReadTrigger(GuardName(table).c_str(), on, body, found, where))
        return false;
    ours = found && on == Upper(table) && IsGuardBody(body);
    return true;
}

namespace {

// -19 for an object of a name a change gives its own that is another's: it is left as it is.
bool RefuseForeign(tOracleConnection &c, const char *where, const char *table, const tString &name,
                   const char *what) {
    tString text;
    text.sprintf(
        Translate("tOracleConnection",
                  "Table [%s]: an object [%s] is there that is not this gateway's (%s); it is left as "
                  "it is and the change is refused. Rename or drop it and send the change again.\n"),
        table, name.c_str(), what);
    c.SetError(-19, where, text.c_str(), true);
    return false;
}

} // namespace

bool tOracleConnection::SettleOnlineRun(const char *table, const char *where) {
    const tString t = Upper(table), log = t + "_LOGOP", fresh = t + "_NEW", old = t + "_OLD";
    if (!IsSafeName(t.c_str(), false) || !IsSafeName(fresh.c_str(), false))
        return true;
    auto exec = [&](const tString &sql) {
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), where, true, false);
    };
    ClearLastError();
    const bool hasLog = CanOpen(log.c_str());
    if (GetLastErrorCode() != 0)
        return false;
    const bool runLog = hasLog && ColumnNames(log.c_str()) == "RECNO,OP,ID";
    // A run's log trigger fires on T (or, once T is renamed, on T_OLD) and writes into its log.
    const tString writes = "INSERT INTO " + log + "(";
    std::vector<tString> triggers;
    bool onOld = false;
    for (const char *suffix : kOracleLogTriggers) {
        const tString name = t + suffix;
        tString on, body;
        bool found = false;
        if (!ReadTrigger(name.c_str(), on, body, found, where))
            return false;
        if (!found)
            continue;
        if ((on != t && on != old) || !Contains(body, writes) || (hasLog && !runLog))
            return RefuseForeign(*this, where, table, name,
                                 Tr("a trigger of the name an online change gives "
                                    "its log triggers"));
        triggers.push_back(name);
        onOld = onOld || on == old;
    }
    tString record;
    if (runLog && !ReadRebuildRecord(log.c_str(), record, where))
        return false;
    // A run writes its record on its log as it makes it: a log of those columns without the record or a
    // log trigger writing into it is another's, and left with the tables beside it.
    if (runLog && triggers.empty() && !BeginsWith(record, "ONLINE") && !BeginsWith(record, kSwapped))
        return true;
    // Nothing of a run: tables of those names are another's, which an online change refuses.
    if (!runLog && triggers.empty())
        return true;
    ClearLastError();
    const bool hasT = CanOpen(t.c_str()), hasOld = CanOpen(old.c_str()), hasFresh = CanOpen(fresh.c_str());
    if (GetLastErrorCode() != 0)
        return false;
    auto isIndex = [&](const tString &name) {
        tString kinds;
        return GetObject(name.c_str(), kinds) && std::strstr(kinds.c_str(), "INDEX") != nullptr;
    };
    // The copy has T's name once T_NEW is gone and the record says so, or (the record not yet written)
    // the key of the copy, or of the old table, has its name of the swap.
    const bool swapped = hasT && hasOld && !hasFresh && runLog &&
                         (BeginsWith(record, kSwapped) || isIndex(fresh + "_PK") || isIndex(old + "_PK"));
    if (GetLastErrorCode() != 0)
        return false;
    tString text;
    if (!hasT) {
        // Between the two renames of the swap T_OLD holds every row: it takes T's name back.
        if (!hasOld || !onOld) {
            text.sprintf(Tr("Table [%s] is not there, beside what an online change of it left (its log %s); "
                            "nothing is touched. Refused.\n"),
                         table, log.c_str());
            SetError(-19, where, text.c_str(), true);
            return false;
        }
        if (!exec("ALTER TABLE " + old + " RENAME TO " + t))
            return false;
    } else if (hasOld && onOld && !swapped) {
        text.sprintf(Tr("Table [%s]: beside it is [%s], which an online change of it renamed, and what this "
                        "change cannot tell; both are kept. Refused.\n"),
                     table, old.c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    if (swapped) {
        // The new T holds every row: the old table goes (its triggers and indexes with it), then the new one
        // gets the names of its key and indexes and the triggers the old one had.
        bool numbered = false, stamped = false;
        for (const auto &[suffix, flag] :
             {std::pair<const char *, bool *>{"_BIR", &numbered}, {"_STAMP", &stamped}}) {
            tString on, body;
            bool found = false;
            if (!ReadTrigger((t + suffix).c_str(), on, body, found, where))
                return false;
            *flag = found && on == old;
        }
        if (!exec("DROP TABLE " + old))
            return false;
        if (isIndex(fresh + "_PK") &&
            (!exec("ALTER INDEX " + fresh + "_PK RENAME TO " + t + "_PK") ||
             !exec("ALTER TABLE " + t + " RENAME CONSTRAINT " + fresh + "_PK TO " + t + "_PK")))
            return false;
        for (const std::string &line : LinesOf(record.c_str())) {
            if (line.rfind("INDEX ", 0) != 0)
                continue;
            const size_t blank = line.find(' ', 6);
            const tString made(line.substr(6, blank == std::string::npos ? 0 : blank - 6).c_str());
            const tString name(blank == std::string::npos ? "" : line.substr(blank + 1).c_str());
            if (!IsSafeName(made.c_str(), false) || !IsSafeName(name.c_str(), false)) {
                RefuseAnswerShape(where, log.c_str());
                return false;
            }
            if (isIndex(made) && !exec("ALTER INDEX " + made + " RENAME TO " + name))
                return false;
        }
        if (numbered && RepairAutoRecno(t.c_str(), true, false) != 0)
            return false;
        if (stamped) {
            tString index;
            if (!isIndex(t + "_ST"))
                CreateStampIndex(index, t.c_str());
            if ((!index.IsEmpty() && !exec(index)) || !CreateStampTrigger(t.c_str()))
                return false;
        }
    } else {
        // Before the swap T holds every row and the log triggers go first, so that writes no longer log.
        for (const tString &name : triggers)
            if (!exec("DROP TRIGGER " + name))
                return false;
        // A copy is the run's beside its log or its triggers, unless the record says it had the table's
        // name already.
        if (hasFresh && !BeginsWith(record, kSwapped) && !exec("DROP TABLE " + fresh))
            return false;
    }
    if (runLog && !exec("DROP TABLE " + log))
        return false;
    const bool finished = swapped || BeginsWith(record, kSwapped);
    text.sprintf(!hasT ? Tr("Table [%s]: an online change of it was cut short during its swap; the table has "
                            "its name and rows as before, and the change's objects were dropped.\n")
                 : finished
                     ? Tr("Table [%s]: an online change of it was cut short after its swap; it was "
                          "finished and its old table dropped.\n")
                     : Tr("Table [%s]: the objects an online change of it left (its log triggers, log and "
                          "copy) were dropped; the table is as it was.\n"),
                 table);
    LogInfo(where, text.c_str());
    return true;
}

bool tOracleConnection::GuardTable(const char *table, const char *where, bool *busy, bool keep) {
    if (busy != nullptr)
        *busy = false;
    const tString name = GuardName(table);
    if (!CheckOracleName(name.c_str(), where))
        return false;
    bool found = false, ours = false;
    if (!FindGuard(table, found, ours, where))
        return false;
    if (found && !ours)
        return RefuseForeign(*this, where, table, name, Tr("a trigger of the name of the guard of a change"));
    tString session;
    {
        tOracleStmt stmt(this);
        if (!stmt.ExecDirect("SELECT USERENV('SESSIONID') FROM DUAL", where, true, false))
            return false;
        if (stmt.Fetch())
            session = stmt.FieldText(0);
        session.Trim();
    }
    if (!IsDigits(session)) {
        RefuseAnswerShape(where, table);
        return false;
    }
    tString message;
    message.sprintf(Tr("Table %s is being restructured; its rows cannot be written until that is done."),
                    table);
    tString sql("CREATE OR REPLACE TRIGGER ");
    sql += name;
    sql += " BEFORE INSERT OR UPDATE OR DELETE ON ";
    sql += GetOwner();
    sql += table;
    sql += " BEGIN IF USERENV('SESSIONID') <> ";
    sql += session;
    sql += " THEN RAISE_APPLICATION_ERROR(-";
    sql += tString(static_cast<int>(kGuardError));
    sql += ", ";
    sql += Quoted(message);
    sql += "); END IF; END;";
    // The trigger's DDL waits for no other session's changes of the table not yet committed: it fails with
    // ORA-00054 as the lock below does.
    bool made = false;
    {
        tOracleStmt stmt(this);
        made = stmt.ExecDirect(sql.c_str(), where, true, false);
    }
    if (!made && GetLastErrorCode() != kResourceBusy)
        return false;
    // Committed at once (and the lock freed by the next DDL): it only tells that no other session has a
    // change of the table pending, which the guard would not stop from being committed later.
    tString lock("LOCK TABLE ");
    lock += GetOwner();
    lock += table;
    lock += " IN EXCLUSIVE MODE NOWAIT";
    tOracleStmt stmt(this);
    if (made && stmt.ExecDirect(lock.c_str(), where, true, false))
        return true;
    const int32_t code = GetLastErrorCode();
    const tString error(GetLastErrorText());
    stmt.Close();
    if (made && !keep)
        DropGuard(table, where);
    if (busy != nullptr)
        *busy = code == kResourceBusy;
    tString text;
    if (code == kResourceBusy)
        text.sprintf(Tr("Table [%s] has changes of another session that are not committed; the restructuring "
                        "is refused and may be sent again once they are. %s"),
                     table, error.c_str());
    else
        text.sprintf(Tr("Table [%s] could not be locked for its restructuring, which is refused. %s"), table,
                     error.c_str());
    SetError(-19, where, text.c_str(), true);
    return false;
}

bool tOracleConnection::DropGuard(const char *table, const char *where) {
    const tString name = GuardName(table);
    bool found = false, ours = false;
    if (!FindGuard(table, found, ours, where))
        return false;
    if (!found)
        return true;
    if (!ours)
        return RefuseForeign(*this, where, table, name, Tr("a trigger of the name of the guard of a change"));
    tString sql("DROP TRIGGER ");
    sql += name;
    tOracleStmt stmt(this);
    return stmt.ExecDirect(sql.c_str(), where, true, false);
}

bool tOracleConnection::RecordRebuild(const char *backup, const std::vector<tString> &added,
                                      const std::vector<tString> &dropped,
                                      const std::vector<tString> &indexes,
                                      const std::vector<std::pair<tString, tString>> &columns,
                                      const char *where, bool write) {
    tString lines;
    auto add = [&](const char *kind, const tString &value) {
        lines += kind;
        lines += " ";
        lines += value;
        lines += "\n";
    };
    for (const tString &name : added)
        add("ADDED", name);
    for (const tString &name : dropped)
        add("DROPPED", name);
    for (const tString &index : indexes)
        add("INDEX", index);
    // A record cut short would take the change back without what it lacks.
    bool fits = lines.Length() < kCommentBytes;
    for (const auto &[name, definition] : columns)
        fits = fits && definition.Length() < kCommentBytes;
    if (!fits) {
        tString text;
        text.sprintf(
            Tr("The record of the rebuild of [%s] (its indexes over the changed columns, the fields it "
               "adds and drops) passes the %d bytes of a comment; the rebuild is refused."),
            backup, kCommentBytes);
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    if (!write)
        return true;
    auto exec = [&](const tString &sql) {
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), where, true, false);
    };
    for (const auto &[name, definition] : columns)
        if (!exec("COMMENT ON COLUMN " + tString(backup) + "." + name + " IS " + Quoted(definition)))
            return false;
    // Written last: a backup whose table comment is there holds every line of the record.
    return exec("COMMENT ON TABLE " + tString(backup) + " IS " +
                Quoted(lines.IsEmpty() ? tString("-") : lines));
}

bool tOracleConnection::ReadRebuildRecord(const char *backup, tString &record, const char *where) {
    record.Clear();
    tOracleStmt stmt(this);
    tString sql("SELECT COMMENTS FROM USER_TAB_COMMENTS WHERE TABLE_NAME = ");
    sql += Quoted(backup);
    if (!stmt.ExecDirect(sql.c_str(), where, true, false))
        return false;
    if (stmt.Fetch() && stmt.RowHasShape("C"))
        record = stmt.FieldAsString(0);
    return true;
}

bool tOracleConnection::MarkRebuildDone(const char *backup, const char *where) {
    tString sql("COMMENT ON TABLE ");
    sql += backup;
    sql += " IS ";
    sql += Quoted(kDone);
    tOracleStmt stmt(this);
    return stmt.ExecDirect(sql.c_str(), where, true, false);
}

bool tOracleConnection::TakeBack(const char *table, const char *backup, const char *where, bool &finished) {
    finished = false;
    auto exec = [&](const tString &sql) {
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), where, true, false);
    };
    // The record: the table comment, then each changed column's.
    tString record;
    if (!ReadRebuildRecord(backup, record, where))
        return false;
    // The backup was made, and the guard kept writes off, before any change of the table: without its
    // record (which comes next) the table is as it was, and the backup only a copy.
    if (record.IsEmpty())
        return DropTable(backup, where);
    if (record == kDone) {
        finished = true;
        return DropTable(backup, where);
    }
    std::vector<std::pair<tString, tString>> columns;
    {
        tOracleStmt stmt(this);
        tString sql("SELECT COLUMN_NAME, COMMENTS FROM USER_COL_COMMENTS WHERE TABLE_NAME = ");
        sql += Quoted(backup);
        sql += " AND COMMENTS IS NOT NULL";
        if (!stmt.ExecDirect(sql.c_str(), where, true, false))
            return false;
        while (stmt.Fetch()) {
            tString name = stmt.FieldAsString(0), definition = stmt.FieldAsString(1);
            name.Trim();
            if (!IsSafeName(name.c_str(), false)) {
                RefuseAnswerShape(where, backup);
                return false;
            }
            columns.emplace_back(name, definition);
        }
    }
    std::vector<tString> added, dropped, indexes;
    for (const std::string &line : LinesOf(record.c_str())) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        const std::string kind = line.substr(0, blank);
        const tString value(line.substr(blank + 1).c_str());
        if (kind == "INDEX")
            indexes.push_back(value);
        else if ((kind == "ADDED" || kind == "DROPPED") && IsSafeName(value.c_str(), false))
            (kind == "ADDED" ? added : dropped).push_back(value);
    }
    tTableDefinition now(table, GetAlias());
    if (!DescribeTable(&now))
        return false;
    // The last step of the rebuild drops the dropped fields, after every other: once one is gone, the table
    // is as the change made it.
    for (const tString &name : dropped)
        if (now.FindField(name.c_str()) == nullptr) {
            finished = true;
            return DropTable(backup, where);
        }
    const tString prefix = "ALTER TABLE " + tString(GetOwner()) + table;
    // Each changed column as it was, whether the change had made it again already or not, with the values of
    // the backup.
    tString adds, copies;
    for (const auto &[name, definition] : columns) {
        if (now.FindField(name.c_str()) != nullptr && !exec(prefix + " DROP COLUMN " + name))
            return false;
        adds += adds.IsEmpty() ? "" : ", ";
        adds += definition;
        copies += copies.IsEmpty() ? "" : ", ";
        copies += name + " = ( select " + name + " FROM " + backup + " where " + backup +
                  ".R_E_C_N_O_ = " + table + ".R_E_C_N_O_)";
    }
    if (!adds.IsEmpty()) {
        if (!exec(prefix + " ADD ( " + adds + " )"))
            return false;
        const int64_t highest = GetRecCount(backup, false);
        if (highest < 0 || !ExecAllBlocks(("UPDATE " + tString(table) + " SET " + copies).c_str(), where,
                                          highest, false, nullptr))
            return false;
    }
    std::vector<tString> gone;
    for (const tString &name : added)
        if (now.FindField(name.c_str()) != nullptr)
            gone.push_back(name);
    if (!gone.empty()) {
        tString sql(prefix);
        sql += " DROP (";
        for (size_t k = 0; k < gone.size(); ++k) {
            sql += k ? ", " : " ";
            sql += gone[k];
        }
        sql += ")";
        if (!exec(sql))
            return false;
    }
    // The indexes the change had dropped (and those the drop of a changed column took with it), where
    // they are not there.
    for (const tString &text : indexes) {
        std::string name;
        {
            const std::string sql = text.c_str();
            const size_t at = sql.find("INDEX ");
            const size_t from = at == std::string::npos ? sql.size() : at + 6;
            name = sql.substr(from, sql.find(' ', from) - from);
        }
        if (!IsSafeName(name.c_str(), false)) {
            RefuseAnswerShape(where, backup);
            return false;
        }
        tString kinds;
        ClearLastError();
        const bool there = GetObject(name.c_str(), kinds) && std::strstr(kinds.c_str(), "INDEX") != nullptr;
        if (GetLastErrorCode() != 0 || (!there && !exec(text)))
            return false;
    }
    // The backup goes only once every row of it has its row in the table to take its values.
    return BackupHoldsEveryRow(table, backup, where, true) && DropTable(backup, where);
}

bool tOracleConnection::SettleLeftovers(const char *table, const char *where, bool *finished) {
    if (finished != nullptr)
        *finished = false;
    tString backup(table);
    backup += "_BKP";
    if (!SettleOnlineRun(table, where))
        return false;
    bool guarded = false, ours = false;
    if (!FindGuard(table, guarded, ours, where))
        return false;
    if (guarded && !ours)
        return RefuseForeign(*this, where, table, GuardName(table),
                             Tr("a trigger of the name of the guard of a change"));
    ClearLastError();
    const bool backedUp = CanOpen(backup.c_str());
    if (GetLastErrorCode() != 0)
        return false;
    if (!guarded && !backedUp)
        return true;
    if (!guarded) {
        // A rebuild done but for the drop of its backup.
        tString record;
        if (!ReadRebuildRecord(backup.c_str(), record, where))
            return false;
        if (record == kDone) {
            if (finished != nullptr)
                *finished = true;
            return DropTable(backup.c_str(), where);
        }
        tString text;
        text.sprintf(Tr("Table [%s]: the backup %s of a rebuild that failed exists; refused.\n"), table,
                     backup.c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    // The guard is made again for this session first: the writes of every other one stay refused, and it
    // stays where that fails.
    if (!GuardTable(table, where, nullptr, true))
        return false;
    bool done = false;
    if (backedUp && !TakeBack(table, backup.c_str(), where, done)) {
        const tString error(GetLastErrorText());
        tString text;
        text.sprintf(Tr("Table [%s]: a change of it was cut short, and settling it from its backup %s "
                        "failed; both are kept, and writes to the table stay refused. %s"),
                     table, backup.c_str(), error.c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    if (!DropGuard(table, where))
        return false;
    if (finished != nullptr)
        *finished = done;
    tString text;
    text.sprintf(!backedUp ? Tr("Table [%s]: a change of it was cut short before it changed the table; the "
                                "table takes writes again.\n")
                 : done ? Tr("Table [%s]: a change of it was cut short after its last step; it was finished, "
                             "its backup dropped, and the table takes writes again.\n")
                        : Tr("Table [%s]: a change of it was cut short; it was taken back from its backup, "
                             "which was dropped, and the table takes writes again.\n"),
                 table);
    LogInfo(where, text.c_str());
    return true;
}

bool tOracleConnection::TakeBackRebuild(const char *table, const char *where, tUndoList &undo,
                                        bool keepBackup, bool backupMade, bool fromRecord, bool &finished) {
    finished = false;
    tString backup(table);
    backup += "_BKP";
    // Past the undo list's steps, what was done is told by the dictionary (a backup and its record).
    if (!IsConnectionLost() && fromRecord) {
        const int32_t code = GetLastErrorCode();
        const tString error(GetLastErrorText());
        const bool settled = SettleLeftovers(table, where, &finished);
        SetError(code, where, error.c_str(), false);
        return settled;
    }
    if (!IsConnectionLost()) {
        if (undo.Run())
            return !keepBackup && (!backupMade || DropTable(backup.c_str(), where)) &&
                   DropGuard(table, where);
        if (!IsConnectionLost())
            return false;
    }
    undo.Forget();
    const int32_t code = GetLastErrorCode();
    const tString error(GetLastErrorText());
    std::unique_ptr<tOracleConnection> fresh = TakeOverChange(table, where);
    bool settled = false;
    if (fresh) {
        settled = fresh->SettleLeftovers(table, where, &finished);
        if (!settled)
            ConsoleLogPrintf(
                Tr("[WARN] Table [%s]: the change of it was cut short by the loss of its connection, "
                   "and settling it on a fresh one failed: %s\n"),
                table, fresh->GetLastErrorText());
        fresh->Disconnect();
    }
    SetError(code, where, error.c_str(), true);
    return settled;
}

std::unique_ptr<tOracleConnection> tOracleConnection::TakeOverChange(const char *table, const char *where) {
    auto fresh = std::make_unique<tOracleConnection>(GetDBMSName(), GetAlias(), GetUser(), GetPassword(),
                                                     UseSysTables());
    fresh->SetUp();
    fresh->SetDBServer(GetDBServer());
    if (!fresh->Connect()) {
        SetError(-19, where, fresh->GetLastErrorText(), true);
        return nullptr;
    }
    // The lost session may still run its last statement, whose uncommitted changes hold the table until the
    // server has ended it and taken them back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        bool busy = false;
        if (fresh->GuardTable(table, where, &busy, true))
            return fresh;
        tDBSessionServices *session = GetDBServer();
        if (!busy || std::chrono::steady_clock::now() > deadline || (session && session->IsTerminated())) {
            SetError(-19, where, fresh->GetLastErrorText(), true);
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

bool tOracleConnection::RefuseOthersTriggers(const char *table, const char *where) {
    const tString t = Upper(table);
    tString sql("SELECT TRIGGER_NAME FROM USER_TRIGGERS WHERE TABLE_NAME = ");
    sql += GetParamMarker(0);
    sql += " ORDER BY 1";
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(t.c_str()), t.Length(), true));
    tOracleStmt stmt(this);
    if (!stmt.ExecuteWithParams(sql.c_str(), &params, where, true, false))
        return false;
    while (stmt.Fetch()) {
        tString name = stmt.FieldAsString(0);
        name.Trim();
        bool gateways = false;
        for (const char *suffix : {"_BIR", "_STAMP", "_ALT"})
            gateways = gateways || name == t + suffix;
        for (const char *suffix : kOracleLogTriggers)
            gateways = gateways || name == t + suffix;
        if (gateways)
            continue;
        tString text;
        text.sprintf(Tr("Table [%s] has the trigger [%s], which the new table of an online change would not "
                        "have; refused. A change in place or rebuilt keeps it.\n"),
                     table, name.c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    }
    return !stmt.FetchFailed();
}

bool tOracleConnection::RefuseObjectsNotMadeAgain(const char *table, const std::vector<tString> *remade,
                                                  const char *where) {
    const tString t = Upper(table);
    auto covered = [&](const tString &column) {
        if (remade == nullptr)
            return true;
        for (const tString &name : *remade)
            if (Upper(name.c_str()) == column)
                return true;
        return false;
    };
    auto refuse = [&](const tString &name, const char *what) {
        tString text;
        text.sprintf(
            Tr("Table [%s] has %s [%s], which this change would not make again; refused before any "
               "change of the table. Drop it, change the table and make it again, or change the table "
               "in place.\n"),
            table, what, name.c_str());
        SetError(-19, where, text.c_str(), true);
        return false;
    };
    {
        // SEARCH_CONDITION is a LONG: read as TRIGGER_BODY is.
        tString sql(
            "SELECT C.CONSTRAINT_NAME, C.CONSTRAINT_TYPE, CC.COLUMN_NAME, C.SEARCH_CONDITION FROM "
            "USER_CONSTRAINTS C LEFT JOIN USER_CONS_COLUMNS CC ON CC.CONSTRAINT_NAME = C.CONSTRAINT_NAME "
            "AND CC.TABLE_NAME = C.TABLE_NAME WHERE C.TABLE_NAME = ");
        sql += Quoted(t);
        sql += " AND C.CONSTRAINT_TYPE IN ('C', 'R', 'U') ORDER BY 1, 3";
        tOracleStmt stmt(this);
        stmt.SetMemoInQuery(true);
        stmt.SetCutValuesRead(true);
        if (!stmt.ExecDirect(sql.c_str(), where, true, false))
            return false;
        while (stmt.Fetch()) {
            if (!stmt.RowHasShape("CCc")) {
                RefuseAnswerShape(where, table);
                return false;
            }
            tString name = stmt.FieldAsString(0), type = stmt.FieldAsString(1),
                    column = stmt.FieldAsString(2);
            name.Trim();
            type.Trim();
            column.Trim();
            tString condition;
            const char kind = stmt.RowHasShape("ccc?") ? stmt.GetColumn(3).Kind : 'X';
            if (kind == 'C')
                condition = stmt.FieldAsString(3);
            else if (kind == 'M' && !stmt.GetBlobData(stmt.GetSourceColumn(3), condition))
                return false;
            // Read apart, the text may carry its terminator: it ends at the first NUL, as a default's does.
            condition = tString(condition.c_str());
            condition.Trim();
            // The NOT NULL rule of a column is a check Oracle words so; the new column carries its own.
            if (type == "C" && !column.IsEmpty() && condition == "\"" + column + "\" IS NOT NULL")
                continue;
            // A check over no column is lost with the table, never with a column.
            if (column.IsEmpty() ? remade != nullptr : !covered(column))
                continue;
            return refuse(name, type == "C"   ? Tr("the check constraint")
                                : type == "R" ? Tr("the foreign key")
                                              : Tr("the unique constraint"));
        }
        if (stmt.FetchFailed())
            return false;
    }
    {
        tString sql("SELECT R.CONSTRAINT_NAME, R.TABLE_NAME, CC.COLUMN_NAME FROM USER_CONSTRAINTS R, "
                    "USER_CONSTRAINTS K, USER_CONS_COLUMNS CC WHERE R.CONSTRAINT_TYPE = 'R' AND "
                    "R.R_CONSTRAINT_NAME = K.CONSTRAINT_NAME AND K.TABLE_NAME = ");
        sql += Quoted(t);
        sql += " AND R.TABLE_NAME <> K.TABLE_NAME AND CC.CONSTRAINT_NAME = K.CONSTRAINT_NAME AND "
               "CC.TABLE_NAME = "
               "K.TABLE_NAME ORDER BY 1, 3";
        tOracleStmt stmt(this);
        if (!stmt.ExecDirect(sql.c_str(), where, true, false))
            return false;
        while (stmt.Fetch()) {
            if (!stmt.RowHasShape("CCC")) {
                RefuseAnswerShape(where, table);
                return false;
            }
            tString name = stmt.FieldAsString(0), of = stmt.FieldAsString(1), column = stmt.FieldAsString(2);
            name.Trim();
            of.Trim();
            column.Trim();
            if (covered(column))
                return refuse(of + "." + name, Tr("a foreign key of another table pointing at it"));
        }
        if (stmt.FetchFailed())
            return false;
    }
    if (remade != nullptr)
        return true;
    tString sql("SELECT GRANTEE, PRIVILEGE FROM USER_TAB_PRIVS WHERE TABLE_NAME = ");
    sql += Quoted(t);
    sql += " AND OWNER = USER ORDER BY 1, 2";
    tOracleStmt stmt(this);
    if (!stmt.ExecDirect(sql.c_str(), where, true, false))
        return false;
    if (stmt.Fetch()) {
        if (!stmt.RowHasShape("CC")) {
            RefuseAnswerShape(where, table);
            return false;
        }
        tString grantee = stmt.FieldAsString(0), privilege = stmt.FieldAsString(1);
        grantee.Trim();
        privilege.Trim();
        return refuse(privilege + " " + Tr("to") + " " + grantee, Tr("the grant"));
    }
    return !stmt.FetchFailed();
}

bool tOracleConnection::ReadComments(const char *table, tString &comment,
                                     std::vector<std::pair<tString, tString>> &columns, const char *where) {
    columns.clear();
    const tString t = Upper(table);
    if (!ReadRebuildRecord(t.c_str(), comment, where))
        return false;
    tOracleStmt stmt(this);
    tString sql("SELECT COLUMN_NAME, COMMENTS FROM USER_COL_COMMENTS WHERE TABLE_NAME = ");
    sql += Quoted(t);
    sql += " AND COMMENTS IS NOT NULL";
    if (!stmt.ExecDirect(sql.c_str(), where, true, false))
        return false;
    while (stmt.Fetch()) {
        tString name = stmt.FieldAsString(0), text = stmt.FieldAsString(1);
        name.Trim();
        if (!IsSafeName(name.c_str(), false)) {
            RefuseAnswerShape(where, table);
            return false;
        }
        columns.emplace_back(name, text);
    }
    return !stmt.FetchFailed();
}

bool tOracleConnection::WriteComments(const char *to, const tString &comment,
                                      const std::vector<std::pair<tString, tString>> &columns,
                                      const tTableDefinition &kept, const char *where) {
    auto exec = [&](const tString &sql) {
        tOracleStmt stmt(this);
        return stmt.ExecDirect(sql.c_str(), where, true, false);
    };
    if (!comment.IsEmpty() && !exec("COMMENT ON TABLE " + tString(to) + " IS " + Quoted(comment)))
        return false;
    for (const auto &[name, text] : columns)
        if (kept.FindField(name.c_str()) != nullptr &&
            !exec("COMMENT ON COLUMN " + tString(to) + "." + name + " IS " + Quoted(text)))
            return false;
    return true;
}

void tOracleConnection::SettleLeftoversAtStart(const char *where) {
    if (IsReadOnly() || GetSettings().DataReadOnly)
        return;
    std::vector<tString> tables;
    auto add = [&](const tString &name) {
        if (std::find(tables.begin(), tables.end(), name) == tables.end())
            tables.push_back(name);
    };
    {
        tString sql;
        GetTableListSQL(sql);
        tOracleStmt stmt(this);
        if (sql.IsEmpty() || !stmt.ExecDirect(sql.c_str(), where, true, false)) {
            ClearLastError();
            return;
        }
        while (stmt.Fetch()) {
            tString name = stmt.FieldAsString(0);
            name.Trim();
            name.Upper();
            for (const char *suffix : {"_BKP", "_LOGOP", "_OLD"}) {
                const int n = static_cast<int>(std::strlen(suffix));
                if (name.Length() > n && std::strcmp(name.c_str() + name.Length() - n, suffix) == 0)
                    add(name.Copy(0, name.Length() - n));
            }
        }
    }
    {
        // A guard left without a backup (a kill between the two) is found by its trigger.
        tOracleStmt stmt(this);
        if (stmt.ExecDirect("SELECT TABLE_NAME FROM USER_TRIGGERS WHERE TRIGGER_NAME = TABLE_NAME || '_ALT' "
                            "ORDER BY 1",
                            where, true, false))
            while (stmt.Fetch()) {
                tString name = stmt.FieldAsString(0);
                name.Trim();
                add(name);
            }
    }
    SettleEachUnaltered(*this, tables, [&](const char *table) { SettleLeftovers(table, where); });
}

} // namespace vandrel
