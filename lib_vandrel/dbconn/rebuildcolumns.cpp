// The columns a rebuild through a backup table carries beside the fields of a change.

#include "lib_vandrel/dbconn/rebuildcolumns.h"

#include <strings.h>

#include <cstring>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

// These three are passed over by CarriedColumns, neither carried nor refused; RebuildControls
// reports R_E_C_D_E_L_ through flags of its own. The comparison is exact, so a name in lower case
// does not match.
bool IsRecordControl(const char *name) {
    return std::strcmp(name, "D_E_L_E_T_") == 0 || std::strcmp(name, "R_E_C_N_O_") == 0 ||
           std::strcmp(name, "R_E_C_D_E_L_") == 0;
}

// The columns that may go along although no action names them. Any other column without an action
// makes CarriedColumns refuse.
bool IsCarriedControl(const char *name) {
    return std::strcmp(name, "S_T_A_M_P_") == 0 || std::strcmp(name, "I_N_S_D_T_") == 0 ||
           std::strcmp(name, "R_E_C_I_N_P_") == 0;
}

bool HasAction(const tActionFieldList &actions, const char *name) {
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (actions[i]->Name == name)
            return true;
    return false;
}

// Passes over record controls and columns an action names, collects the carried controls, and
// refuses at the first other column, because a rebuild that left it out would lose its values. The
// pointers in `carried` point into `definition` and are valid only as long as it is; after a
// refusal the list may be partly filled.
bool CarriedColumns(tDBConnection &connection, const char *where, const tTableDefinition &definition,
                    const tActionFieldList &actions, std::vector<const tField *> &carried) {
    carried.clear();
    for (uint16_t i = 0; i < definition.GetFieldCount(); ++i) {
        const tField *f = definition.GetField(i);
        if (IsRecordControl(f->Name.c_str()) || HasAction(actions, f->Name.c_str()))
            continue;
        if (IsCarriedControl(f->Name.c_str())) {
            carried.push_back(f);
            continue;
        }
        tString text;
        text.sprintf(Translate("tDBConnection",
                               "Field [%s] of table [%s] is not among the fields of the change "
                               "and its type [%s] cannot be made again; the rebuild is refused.\n"),
                     f->Name.c_str(), definition.GetName(), f->DBTypeName.c_str());
        connection.SetError(-19, where, text.c_str(), true);
        return false;
    }
    return true;
}

// Answers whether the column admits NULL after the change: by the rule the table has now, or by
// the session's setting when there is none to keep. A NOT NULL column going from 'C' to 'N' stays
// NOT NULL; one going from 'M' to 'C' takes the session's setting; a memo that stays a memo keeps
// the rule it is described with.
bool KeptNullRule(const char *column, bool added, char oldType, char newType, const tTableDefinition &described,
                  bool session) {
    // The gateway makes memos and dates kept as 'J' nullable whatever the session says: their catalogue
    // rule is the type's, not one a DBA chose, and does not hold for the column in another type.
    auto typeRule = [](char type) { return type == 'M' || type == 'J'; };
    if (oldType != newType && (typeRule(oldType) || typeRule(newType)))
        return session;
    // An added column has no earlier rule, so it is not even looked up; like a column missing from
    // `described`, it takes the session's setting.
    const tField *had = added ? nullptr : described.FindField(column);
    return had != nullptr ? had->Nullable : session;
}

bool Lists(const std::vector<std::string> &listed, const char *name) {
    for (const std::string &column : listed)
        if (strcasecmp(column.c_str(), name) == 0)
            return true;
    return false;
}

// A control is kept when either source has it. The result follows the order of the names written
// here, not the table's, and points at string literals, so it outlives both arguments.
std::vector<const char *> KeptControls(const tTableDefinition &definition,
                                       const std::vector<std::string> &listed) {
    std::vector<const char *> out;
    for (const char *name : {"R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_", "I_N_S_D_T_"})
        if (definition.FindField(name) != nullptr || Lists(listed, name))
            out.push_back(name);
    return out;
}

// The local list may go at the return because the result holds none of its pointers.
std::vector<const char *> KeptControls(const tTableDefinition &definition, const tTableDefinition &table) {
    std::vector<std::string> listed;
    for (uint16_t i = 0; i < table.GetFieldCount(); ++i)
        listed.emplace_back(table.GetField(i)->Name.c_str());
    return KeptControls(definition, listed);
}

// The first letter alone decides the type: 'R' makes a number of `numberLength`, anything else a
// 'J' of length 8. That fits the four names KeptControls gives; D_E_L_E_T_ would come out as a 'J'
// and must not be passed.
void AddControlColumn(tTableDefinition &definition, const char *name, int32_t numberLength) {
    const bool number = name[0] == 'R';
    definition.AddField(name, number ? 'R' : 'J', number ? numberLength : 8, 0, false, true);
    MarkStampColumns(definition);
}

// Derives both flags from the columns present, a negative position meaning that the column is
// absent. It clears as well as sets, so it has to run again after columns were added, as
// AddControlColumn does.
void MarkStampColumns(tTableDefinition &definition) {
    definition.SetRowStamp(definition.GetStampPos() >= 0);
    definition.SetRowInsDt(definition.GetInsDtPos() >= 0);
}

// Checks the table twice, as the caller's `definition` knows it and as DescribeTable reads it into
// `described`, since either may have a column the other lacks and each such column can refuse the
// rebuild. The pointers in `out` lead into one or the other, so both must outlive it.
bool RebuildControls(tDBConnection &connection, const char *where, const tTableDefinition &definition,
                     const tActionFieldList &actions, tTableDefinition &described, tRebuildControls &out) {
    out = tRebuildControls();
    std::vector<const tField *> named;
    // Only the verdict matters here; the list of carried columns is taken from `described` below,
    // which shows what the table really has.
    if (!CarriedColumns(connection, where, definition, actions, named))
        return false;
    if (!connection.DescribeTable(&described)) {
        // An error DescribeTable left behind is kept, being closer to the cause; this general text
        // is set only when there is none.
        if (connection.GetLastErrorCode() == 0) {
            tString text;
            text.sprintf(Translate("tDBConnection",
                                   "The columns of table [%s] could not be read; the rebuild is refused.\n"),
                         definition.GetName());
            connection.SetError(-19, where, text.c_str(), true);
        }
        return false;
    }
    std::vector<const tField *> listed;
    if (!CarriedColumns(connection, where, described, actions, listed))
        return false;
    // The values can be copied only if the table as read has the column. With the column in
    // `definition` alone, RecDel is true and CopyRecDel false: wanted, but with nothing to copy
    // from.
    out.CopyRecDel = described.FindField("R_E_C_D_E_L_") != nullptr;
    out.RecDel = out.CopyRecDel || definition.FindField("R_E_C_D_E_L_") != nullptr;
    for (const tField *f : listed) {
        // The caller's own field is preferred to the one read back; a column only the database
        // knows falls back to its description.
        const tField *named = definition.FindField(f->Name.c_str());
        out.Carried.push_back(named != nullptr ? named : f);
    }
    return true;
}

// Runs `sql` over the rows numbered 0 or less in one statement, then hands the same text to
// ExecInBlocks for the rest up to `last`; a failure of the first part keeps the second from
// starting. The condition is appended as plain text, so `sql` must end where a WHERE may follow
// and have none of its own.
bool RunOnEveryRow(tDBConnection &connection, const char *where, const tString &sql, int64_t last,
                   const std::function<bool(const char *sql)> &exec) {
    tString low(sql);
    low += " WHERE R_E_C_N_O_ <= 0";
    return exec(low.c_str()) && connection.ExecInBlocks(sql.c_str(), where, last, false, 0);
}

// Returns false in every case, so that a caller can report and leave in one statement. The text
// tells where the rows are: with a `backup` it names that table and `undone` is not looked at;
// without one, `undone` decides between a table kept as it was and one that may lack an index or
// its key.
bool RefuseFailedRebuild(tDBConnection &connection, const char *where, const char *table, const char *step,
                         const char *backup, const std::string &error, bool undone) {
    tString text;
    if (backup == nullptr && !undone)
        text.sprintf(
            Translate("tDBConnection",
                      "The rebuild of table [%s] failed at the step \"%s\", and putting the table back "
                      "failed too: it may lack an index or its key. %s"),
            table, step, error.c_str());
    else if (backup == nullptr)
        text.sprintf(
            Translate("tDBConnection",
                      "The rebuild of table [%s] failed at the step \"%s\"; the table is kept as it was. %s"),
            table, step, error.c_str());
    else
        text.sprintf(Translate("tDBConnection",
                               "The rebuild of table [%s] failed at the step \"%s\"; its rows are "
                               "in the backup table [%s]. %s"),
                     table, step, backup, error.c_str());
    connection.SetError(-19, where, text.c_str(), true);
    return false;
}

// `adds` counts only when taking back failed: it chooses between a table with columns too many and
// one that may lack something.
bool RefuseFailedChange(tDBConnection &connection, const char *where, const char *table, const char *step,
                        const std::string &error, bool undone, bool adds) {
    tString text;
    // The three texts share one argument list, so each of them, translations included, must take
    // table, step and error in this order.
    text.sprintf(undone ? Translate("tDBConnection",
                                    "The change of table [%s] failed at the step \"%s\"; what it had done was "
                                    "taken back and the table is as it was. %s")
                 : adds ? Translate("tDBConnection",
                                    "The change of table [%s] failed at the step \"%s\", and taking it back "
                                    "failed too: the table may keep the columns added, with their defaults "
                                    "and field metadata. %s")
                        : Translate("tDBConnection",
                                    "The change of table [%s] failed at the step \"%s\", and taking it back "
                                    "failed too: the table may lack a column, an index or a default. %s"),
                 table, step, error.c_str());
    connection.SetError(-19, where, text.c_str(), true);
    return false;
}

// True means there is no open transaction. The question belongs before any step that commits or
// rolls back on its own, as InOneTransaction does.
bool NotInTransaction(tDBConnection &connection, const char *where, const char *table) {
    if (!connection.IsInTransaction())
        return true;
    tString text;
    text.sprintf(Translate("tDBConnection", "Table [%s] cannot be restructured inside a transaction.\n"), table);
    connection.SetError(-19, where, text.c_str(), true);
    return false;
}

// The database holds such a lock until the transaction ends, so this has to run inside one, as the
// `lock` step of InOneTransaction. The owner is put straight before the table's name and has to
// bring its own separator.
bool LockExclusive(tDBConnection &connection, const char *table, const char *where) {
    tString sql("LOCK TABLE ");
    sql += connection.GetOwner();
    sql += table;
    sql += " IN EXCLUSIVE MODE";
    tAutoStatement statement(connection.CreateStatement());
    return statement->ExecDirect(sql.c_str(), where, true, false);
}

// Runs `lock`, then `work`, and commits when both answer true; otherwise it rolls back and leaves
// the connection's message in `error`. `undone` matters only after a false answer: true when
// nothing was begun or the rollback went through, false when the commit or the rollback failed.
bool InOneTransaction(tDBConnection &connection, const std::function<bool()> &lock,
                      const std::function<bool()> &work, std::string &error, bool &undone) {
    undone = true;
    error.clear();
    // Nothing was begun, so there is nothing to roll back or end, and `undone` rightly stays true.
    if (!connection.StrCmtCtl()) {
        error = connection.GetLastErrorText();
        return false;
    }
    // Without the lock the work is not started, but the transaction still has to be closed below.
    bool ok = lock() && work();
    if (ok && !connection.Commit()) {
        ok = false;
        undone = false;
    }
    if (!ok) {
        // Read before the rollback, which runs on the same connection and could replace the
        // message of the step that failed.
        error = connection.GetLastErrorText();
        // The call stands first in the condition so that the rollback is sent even when a failed
        // commit has already made `undone` false.
        undone = connection.Rollback() && undone;
    }
    connection.EndCmtCtl();
    return ok;
}

// Guards a plan that was made for an empty table. The count tells about this moment only, so it is
// of use once others can no longer insert. A plan that reckons with rows passes without a count.
bool StillWithoutRows(tDBConnection &connection, const tRestructurePlan &plan, const char *table,
                      const char *where) {
    if (plan.HasRows())
        return true;
    const double rows = connection.GetTableCount(table, "");
    if (rows == 0)
        return true;
    // A negative count means the table could not be counted: that refuses too, but no text about
    // new rows is set for it.
    if (rows > 0) {
        tString text;
        text.sprintf(Translate("tDBConnection",
                               "Table [%s] got rows while its change was being prepared for a table without "
                               "any; the change is refused and may be sent again.\n"),
                     table);
        connection.SetError(-19, where, text.c_str(), true);
    }
    return false;
}

// For steps that ran in one transaction, with `error` and `undone` as InOneTransaction leaves
// them. Unlike RefuseFailedChange, it has no text about parts left behind, since the steps stand
// or fall together.
bool RefuseFailedTransaction(tDBConnection &connection, const char *where, const char *table,
                             const char *step, const std::string &error, bool undone) {
    tString text;
    text.sprintf(
        undone ? Translate("tDBConnection", "The change of table [%s] failed at the step \"%s\"; it was "
                                            "rolled back and the table is kept as it was. %s")
               : Translate("tDBConnection",
                           "The change of table [%s] failed at the step \"%s\", and its rollback could "
                           "not be sent: the database takes the transaction back as the connection "
                           "ends, and the table is then as it was. %s"),
        table, step, error.c_str());
    connection.SetError(-19, where, text.c_str(), true);
    return false;
}

// True means that no object stands in the way. Otherwise only the first one is named, so a table
// with several is refused again, for the next one, after the first is dealt with.
bool RefuseUnkeptObjects(tDBConnection &connection, const char *where, const char *table,
                         const std::vector<tUnkeptObject> &objects) {
    if (objects.empty())
        return true;
    const tUnkeptObject &o = objects.front();
    // Turns the kind's code into words for the message; a code not listed here still refuses, as
    // "the object".
    const char *what = o.Kind == "C"    ? "the check"
                       : o.Kind == "F"  ? "the foreign key"
                       : o.Kind == "RF" ? "the foreign key of another table"
                       : o.Kind == "TR" ? "the trigger"
                       : o.Kind == "GR" ? "privileges granted to"
                       : o.Kind == "CM" ? "a comment on"
                                        : "the object";
    tString text;
    text.sprintf(Translate("tDBConnection",
                           "Table [%s] has %s [%s], which the table made again would not have; refused.\n"),
                 table, what, LogSafe(o.Name.c_str()).c_str());
    connection.SetError(-19, where, text.c_str(), true);
    return false;
}

// Settles what an interrupted rebuild of `table` left, before a new change begins. True lets the
// change go on: there was no backup, or `putBack` made it the table again. False leaves the backup
// in place with an error set.
bool SettleLeftBackup(tDBConnection &connection, const char *where, const char *table,
                      const std::function<bool()> &putBack) {
    const std::string backup = std::string(table) + "_BKP";
    // For "ORDERS" the backup is "ORDERS_BKP". In the usual case it does not exist and nothing
    // else is done.
    if (!connection.CanOpen(backup.c_str()))
        return true;
    tString text;
    // Beside the table, the backup may hold the only copy of rows or values (a rebuild of an earlier release
    // stopped before its copy back ended, or a copy a DBA made under that name), and the table the writes
    // made since: neither can take the other's place, nor go, without losing one of them.
    if (connection.CanOpen(table)) {
        text.sprintf(
            Translate("tDBConnection",
                      "Table [%s] cannot be changed: the table [%s] is there beside it (the backup of "
                      "a rebuild that was cut short, or a copy made under that name), which may hold "
                      "the only copy of rows or values; both are kept. Drop or rename it once its "
                      "rows are where they belong.\n"),
            table, backup.c_str());
        connection.SetError(-19, where, text.c_str(), true);
        return false;
    }
    // No table: the rebuild was cut short between its drop and the new table, and the backup is the table.
    std::string error;
    bool undone = true;
    // The lock goes on the backup, the only one of the two that exists here. `putBack` runs in the
    // same transaction, so a failure halfway is rolled back rather than leaving a third state.
    if (!InOneTransaction(
            connection, [&] { return LockExclusive(connection, backup.c_str(), where); }, putBack, error,
            undone)) {
        text.sprintf(
            Translate("tDBConnection",
                      "Table [%s] has the backup [%s] of a rebuild that was cut short, which could not "
                      "be settled: it is kept. %s"),
            table, backup.c_str(), error.c_str());
        connection.SetError(-19, where, text.c_str(), true);
        return false;
    }
    text.sprintf(Translate("tDBConnection",
                           "Table [%s]: a rebuild of it was cut short before the new table was made; its "
                           "backup [%s] takes its place again. Indexes other than its key that the backup "
                           "lacks are to be made again.\n"),
                 table, backup.c_str());
    // Logged as information and not set as an error, since the caller goes on with the table.
    connection.LogInfo(where, text.c_str());
    return true;
}

// Calls `settle` for each table while holding the lock named by GetAlterTableLockName, so that a
// backup still in use by a running change is not mistaken for one left behind.
void SettleEachUnaltered(tDBConnection &connection, const std::vector<tString> &tables,
                         const std::function<void(const char *table)> &settle) {
    tDBSessionServices *session = connection.GetDBServer();
    // Without a session or a lock engine there is nobody to ask, and the tables are settled
    // without a lock.
    tRecordLockEngine *engine = session != nullptr ? session->GetLockEngine() : nullptr;
    const uint32_t owner = session != nullptr ? session->GetLockOwnerId() : 0;
    for (const tString &table : tables) {
        // The name ends up as plain text in SQL, as in LockExclusive, so one that does not pass
        // this test is left out.
        if (!connection.IsSafeName(table.c_str(), false))
            continue;
        tString name, holder("the clean-up of a change cut short");
        if (engine != nullptr) {
            engine->GetAlterTableLockName(name, table.c_str());
            // A refused lock means that someone else is at this table: it is skipped without
            // waiting, and the remaining ones still get their turn.
            if (!engine->VLock(owner, name.c_str(), 0, connection.GetAlias(), holder))
                continue;
        }
        settle(table.c_str());
        if (engine != nullptr)
            engine->VUnLock(owner, name.c_str(), 0, connection.GetAlias());
    }
    // What failed for one table must not be taken by the connection's next user for an error of
    // its own.
    connection.ClearLastError();
}

// Looks through the database's table list for names ending in "_BKP" and has `settle` deal with
// the table each belongs to. It returns nothing and clears the errors, so that a failed clean-up
// does not stop the start.
void SettleLeftBackupsAtStart(tDBConnection &connection, const char *where,
                              const std::function<bool(const char *table, const char *where)> &settle) {
    // Settling writes to the database, which a read-only connection must not do.
    if (connection.IsReadOnly() || connection.GetSettings().DataReadOnly)
        return;
    // Filled in a block of its own, so that the listing statement is gone before settling runs its
    // own SQL on the connection.
    std::vector<tString> tables;
    {
        tString sql;
        connection.GetTableListSQL(sql);
        // An empty listing text gives no statement, which ends the clean-up just like a listing
        // that fails.
        tAutoStatement statement(sql.IsEmpty() ? nullptr : connection.CreateStatement());
        if (!statement.Get() || !statement->ExecDirect(sql.c_str(), where, true, false)) {
            connection.ClearLastError();
            return;
        }
        constexpr size_t kSuffix = 4; // "_BKP"
        while (statement->Fetch()) {
            tString name = statement->FieldAsString(0);
            // Padding after the name would hide the suffix, and so would lower case; the name is
            // therefore passed on to `settle` in upper case.
            name.Trim();
            name.Upper();
            // "ORDERS_BKP" has 10 characters, of which the first 6 are kept: "ORDERS". A table
            // called just "_BKP" is left out, as no name would remain.
            if (name.Length() > static_cast<int>(kSuffix) &&
                std::strcmp(name.c_str() + name.Length() - kSuffix, "_BKP") == 0)
                tables.push_back(name.Copy(0, name.Length() - static_cast<int>(kSuffix)));
        }
    }
    // The answer of `settle` is dropped on purpose: one table that cannot be settled does not keep
    // the others waiting.
    SettleEachUnaltered(connection, tables, [&](const char *table) { settle(table, where); });
}

// Compares the two counts before the new copy takes the table's place; a difference either way
// refuses, so 1000 rows against 998 fails as 998 against 1000 does.
bool AllRowsCarried(tDBConnection &connection, const char *where, const char *table, double rows,
                    double copied) {
    // A negative number stands for a failed count. Without the first test, two failed counts would
    // be equal and pass.
    if (rows >= 0 && rows == copied)
        return true;
    tString text;
    if (rows < 0 || copied < 0)
        text.sprintf(Translate("tDBConnection",
                               "The rows of table [%s] and of its new copy could not be counted; the "
                               "restructuring is refused and the table kept as it was.\n"),
                     table);
    else
        text.sprintf(Translate("tDBConnection",
                               "Table [%s] holds %.0f row(s), its new copy %.0f: rows changed in a way no "
                               "trigger logs (a ZAP during the copy); the restructuring is refused and the "
                               "table kept as it was.\n"),
                     table, rows, copied);
    connection.SetError(-19, where, text.c_str(), true);
    return false;
}

// A unique index I1 with the keys A and B, the second descending, on table T gives "CREATE UNIQUE
// INDEX I1 ON T (A,B DESC)" when the prefix is empty. The prefix goes before the table only, not
// before the index name.
tString IndexText(const tRestructIndex &index, const char *prefix, const char *table) {
    tString sql(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
    sql += index.Name;
    sql += " ON ";
    sql += prefix;
    sql += table;
    sql += " (";
    for (size_t k = 0; k < index.Keys.size(); ++k) {
        sql += k > 0 ? "," : "";
        sql += index.Keys[k];
        if (index.IsDescending(k))
            sql += " DESC";
    }
    sql += ")";
    return sql;
}

// `targets` and `sources` are matched by position, so both must list the same number of columns in
// the same order. The text ends with the source table, which leaves room for a WHERE such as the
// one RunOnEveryRow adds.
tString InsertSelectText(const char *prefix, const char *to, const tString &targets, const tString &sources,
                         const char *from) {
    tString sql("INSERT INTO ");
    sql += prefix;
    sql += to;
    sql += "(";
    sql += targets;
    sql += ") SELECT ";
    sql += sources;
    sql += " FROM ";
    sql += prefix;
    sql += from;
    return sql;
}

// Gives the SQL condition that is true for rows whose value the change would damage. An empty text
// means that there is no condition to test, as for OutsideInteger or for Fraction without
// `rounds`, and must not be put after a WHERE.
tString RebuildLossCondition(tLossTest test, const tActionField &a, const char *textLength, bool rounds,
                             const tString &filled, int integerDigits) {
    tString out;
    switch (test) {
    case tLossTest::CutText: {
        tString length;
        // `textLength` is itself a format with one %s for the column: "LENGTH(%s)" for column X
        // and a new length of 10 gives "LENGTH(X) > 10".
        length.sprintf(textLength, a.Name.c_str());
        out.sprintf("%s > %u", length.c_str(), static_cast<unsigned>(a.Length));
        break;
    }
    case tLossTest::TooManyDigits:
        out = DigitsLossCondition(a, nullptr, integerDigits);
        break;
    case tLossTest::Fraction:
        // With two old decimals the condition is X <> ROUND(X,2), true for a stored 1.005 and
        // false for 1.25.
        if (rounds)
            out.sprintf("%s <> ROUND(%s,%u)", a.Name.c_str(), a.Name.c_str(),
                        static_cast<unsigned>(a.OldDecimals));
        break;
    case tLossTest::OutsideInteger:
        break;
    case tLossTest::Filled:
        out = filled;
        break;
    }
    return out;
}

// Finds the numbers too long for a text of a.Length characters. A length of 10 with 2 decimals
// leaves 10 - 3 = 7 places before the point, giving "X >= 1E7 OR X <= -1E6": seven digits fit, but
// only six beside a minus sign. When `integerDigits` is smaller than the room, it is the limit on
// both sides.
tString DigitsLossCondition(const tActionField &a, const char *column, int integerDigits) {
    const char *name = column != nullptr ? column : a.Name.c_str();
    // The decimals take their digits and one place for the point; without decimals there is no
    // point to pay for.
    const int room =
        static_cast<int>(a.Length) - (a.OldDecimals > 0 ? static_cast<int>(a.OldDecimals) + 1 : 0);
    // A length of 3 with 2 decimals leaves 0 places before the point, so no number fits and the
    // condition holds for every row.
    if (room <= 0)
        return "1=1";
    tString out;
    // A negative number takes its sign and at least one digit ("-0.5"): with room for one character
    // before the point, none fits.
    if (room == 1)
        out.sprintf("%s >= 1E1 OR %s < 0", name, name);
    else if (integerDigits > 0 && integerDigits < room)
        // The text has room for the sign beside every digit the conversion writes.
        out.sprintf("%s >= 1E%d OR %s <= -1E%d", name, integerDigits, name, integerDigits);
    else
        out.sprintf("%s >= 1E%d OR %s <= -1E%d", name, room, name, room - 1);
    return out;
}

} // namespace vandrel
