#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <string>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/restructure.h"

namespace vandrel {

class tTableDefinition;
class tField;

// What a rebuild through a backup table needs to know of the columns beside the fields of a change, for the
// kinds whose new table is made from the actions (DB2, Informix, OpenEdge). Plain functions, no state.

// The control columns the record image carries: D_E_L_E_T_, R_E_C_N_O_, R_E_C_D_E_L_.
bool IsRecordControl(const char *name);
// The control columns the gateway makes beside the record (S_T_A_M_P_, I_N_S_D_T_, R_E_C_I_N_P_): the new
// table gets them with their own types and their values.
bool IsCarriedControl(const char *name);
bool HasAction(const tActionFieldList &actions, const char *name);
// The columns of the definition a rebuild carries over beside the actions' fields (the carried controls);
// false with the -19 error recorded on `connection` (under `where`) when the definition holds a column that
// is neither among the actions nor a control column (a type the table model has no letter for): the rebuild
// is refused before any DDL, as it would drop that column with its values.
class tDBConnection;
bool CarriedColumns(tDBConnection &connection, const char *where, const tTableDefinition &definition,
                    const tActionFieldList &actions, std::vector<const tField *> &carried);
// The control columns beside D_E_L_E_T_ and R_E_C_N_O_ a rebuild keeps, in the order R_E_C_D_E_L_,
// R_E_C_I_N_P_, S_T_A_M_P_, I_N_S_D_T_: each one the table has (`listed`: its columns as the catalogue has
// them, in any case) or the definition names. The definition the server passes may leave one out.
std::vector<const char *> KeptControls(const tTableDefinition &definition,
                                       const std::vector<std::string> &listed);
// The same with the table's columns read from `table`, the table as the catalogue describes it.
std::vector<const char *> KeptControls(const tTableDefinition &definition, const tTableDefinition &table);
// Adds a kept control column to a new table's definition, out of the record image: R_E_C_D_E_L_ and
// R_E_C_I_N_P_ as numbers of `numberLength`, the stamps as date-times.
void AddControlColumn(tTableDefinition &definition, const char *name, int32_t numberLength);
// Marks a new table's definition as stamped (its stamp trigger) and dated on insert exactly when it has the
// S_T_A_M_P_ and I_N_S_D_T_ columns: a definition's flags may say otherwise (the server's may leave a kept
// column out, or carry flags of its own), and a stamp trigger without its column fails every update.
void MarkStampColumns(tTableDefinition &definition);
// The NULL rule of a column a change makes again or restates: one the table has keeps the rule the
// catalogue gives it (`described`, the table as its describe reads it now), whatever the session's; an added
// column, or one the description lacks, takes the session's (`session`), and so does one whose type changes
// from or to a memo or a 'J' date (`oldType`, `newType`), which the gateway makes nullable for its type.
bool KeptNullRule(const char *column, bool added, char oldType, char newType, const tTableDefinition &described,
                  bool session);
// KeptNullRule for the column an action makes in the new table, and for the column as it was (a backup of
// the old table holds its rows as they are).
inline bool NewColumnNullRule(const tActionField &a, const tTableDefinition &described, bool session) {
    return KeptNullRule(a.Name.c_str(), (a.Flags & tActionField::ADDED) != 0, a.OldType, a.Type, described,
                        session);
}
inline bool OldColumnNullRule(const tActionField &a, const tTableDefinition &described, bool session) {
    return KeptNullRule(a.Name.c_str(), false, a.OldType, a.OldType, described, session);
}
// Whether `listed` (as above) holds the column.
bool Lists(const std::vector<std::string> &listed, const char *name);
// The control columns beside D_E_L_E_T_ and R_E_C_N_O_ that a rebuild keeps, taken from the table as the
// catalogue has it and not only from the definition the server passed, which may leave one out.
struct tRebuildControls {
    bool RecDel = false;     // the new table gets R_E_C_D_E_L_: the table has it or the definition names it
    bool CopyRecDel = false; // the table has it: its values are copied
    // The carried controls the table has (S_T_A_M_P_, I_N_S_D_T_, R_E_C_I_N_P_), as the definition names them
    // where it does, otherwise as `described` has them.
    std::vector<const tField *> Carried;
};
// Describes the table afresh into `described` (which the carried fields may point into) and fills `out`;
// false before any DDL: the describe's error, or -19 from CarriedColumns when the definition or the table
// has a column that is neither a control column nor among the change's fields.
bool RebuildControls(tDBConnection &connection, const char *where, const tTableDefinition &definition,
                     const tActionFieldList &actions, tTableDefinition &described, tRebuildControls &out);
// Runs a copy (or an update) of every row: once for the rows numbered 0 or below, which no block reaches,
// through `exec`, then over the blocks of record numbers up to `last`. False at the first failure.
bool RunOnEveryRow(tDBConnection &connection, const char *where, const tString &sql, int64_t last,
                   const std::function<bool(const char *sql)> &exec);
// Records the failure of a rebuild: -19 with the step that failed and its error, saying whether the table
// was put back as it was, its rows wait in `backup` (not null), or the undo itself failed (`undone` false:
// the table may lack an index or its key). Returns false.
bool RefuseFailedRebuild(tDBConnection &connection, const char *where, const char *table, const char *step,
                         const char *backup, const std::string &error, bool undone = true);
// Records the failure of a change in place (no backup table): -19 with the step that failed and its error,
// saying whether what the change had done was taken back (`undone`), so that the table is as it was, or not
// (a change that `adds` columns may then keep them). Returns false.
bool RefuseFailedChange(tDBConnection &connection, const char *where, const char *table, const char *step,
                        const std::string &error, bool undone, bool adds = false);
// A change that runs in a transaction of its own (its commit, rollback and end) is refused inside the
// caller's: it would end that transaction. False with -19 recorded when a transaction is open; true otherwise.
bool NotInTransaction(tDBConnection &connection, const char *where, const char *table);
// "LOCK TABLE <owner><table> IN EXCLUSIVE MODE" on a statement of its own: what a change run as one
// transaction takes the table with first, so that a write another session has not committed is waited for
// and every later one waits for the commit. True on success.
bool LockExclusive(tDBConnection &connection, const char *table, const char *where);
// Runs `work` as one transaction of the connection, which takes the table first with `lock` (LockExclusive),
// for the kinds whose DDL is transactional: committed when `work` answers true,
// rolled back otherwise, and the DBMS rolls it back itself should the connection or the server be lost
// meanwhile. False unless committed: `error` then holds the text of what failed (the lock, the work, the
// commit) and `undone` whether the rollback went through.
bool InOneTransaction(tDBConnection &connection, const std::function<bool()> &lock,
                      const std::function<bool()> &work, std::string &error, bool &undone);
// Under the lock of a change whose plan found the table without rows (and so carries no values): false, with
// -19 recorded, when the table holds a row now (written before the lock), or when it cannot be counted.
bool StillWithoutRows(tDBConnection &connection, const tRestructurePlan &plan, const char *table,
                      const char *where);
// Records the failure of a change run by InOneTransaction: -19 with the step that failed and its error, and
// that the table is as it was, or will be once the database has taken the transaction back. Returns false.
bool RefuseFailedTransaction(tDBConnection &connection, const char *where, const char *table,
                             const char *step, const std::string &error, bool undone);
// What a table keeps beside its columns, indexes and defaults that a rebuild drops with it and does not
// make again, as the driver's catalogue lists it: each a kind and a name. The kinds: "C" a CHECK, "F" a
// foreign key of the table, "RF" a foreign key of another table pointing at it, "TR" a trigger that is not
// the gateway's, "GR" privileges granted to the name, "CM" a comment of the table or of the named column.
struct tUnkeptObject {
    tString Kind;
    tString Name;
};
// Refuses a rebuild of `table` before any DDL where `objects` lists one: -19 naming the first and its kind.
// True when there is none.
bool RefuseUnkeptObjects(tDBConnection &connection, const char *where, const char *table,
                         const std::vector<tUnkeptObject> &objects);
// A backup <T>_BKP of an earlier rebuild that no change of T runs beside (the caller holds T's restructuring
// lock). Where T is gone, `putBack` gives the backup T's place, in one transaction that locks the backup
// first (LockExclusive). Where T is there, both are kept (either may hold the only copy of rows or values:
// the rows a copy back never reached, the writes made since) and the change refused. True when there was no
// backup or it was put back (logged), false with -19 recorded when it stays.
bool SettleLeftBackup(tDBConnection &connection, const char *where, const char *table,
                      const std::function<bool()> &putBack);
// At the first login of a run, on a connection that may write: the tables the table list shows a backup
// <T>_BKP of, each settled by `settle` (the driver's SettleLeftovers) where no change of T goes on
// (SettleEachUnaltered).
void SettleLeftBackupsAtStart(tDBConnection &connection, const char *where,
                              const std::function<bool(const char *table, const char *where)> &settle);
// At the first login of a run: `settle` for each of `tables` that no change goes on for, under its
// restructuring lock taken from the session's lock engine for the while (a table whose lock another holds is
// left to that change); every table where the session has no engine. The last error is cleared afterwards:
// what stays is for the next ALTERFILE of the table.
void SettleEachUnaltered(tDBConnection &connection, const std::vector<tString> &tables,
                         const std::function<void(const char *table)> &settle);
// The last check of an online copy before its swap, under the lock that keeps writers out: the new table
// holds as many rows as the old one (`rows` and `copied`, negative when they could not be counted). Rows
// that no trigger logged (a TRUNCATE fires none) make them differ: false, with -19 recorded on `connection`.
bool AllRowsCarried(tDBConnection &connection, const char *where, const char *table, double rows,
                    double copied);
// "CREATE [UNIQUE] INDEX name ON <prefix><table> (key [DESC],...)": an index made again as the catalogue
// had it; the driver appends its storage clause.
tString IndexText(const tRestructIndex &index, const char *prefix, const char *table);
// "INSERT INTO <prefix><to>(<targets>) SELECT <sources> FROM <prefix><from>": a copy of the rows of a
// rebuild.
tString InsertSelectText(const char *prefix, const char *to, const tString &targets, const tString &sources,
                         const char *from);
// The loss conditions of a kind whose copy writes a number as the text of its value rounded to the old
// decimals: CutText by `textLength` (a format with one %s for the column), TooManyDigits by the digits with
// the decimals (at most `integerDigits` before the point, where given), Fraction (when `rounds`) by value <>
// ROUND(value, old decimals), whatever those decimals (a field without any rounds a fraction too), Filled by
// `filled`.
tString RebuildLossCondition(tLossTest test, const tActionField &action, const char *textLength, bool rounds,
                             const tString &filled, int integerDigits = 0);
// The condition of a row whose number does not fit the new text length when the conversion writes its
// decimals (the old ones) after the point and a sign before a negative one; "1=1" when none fits. `column`:
// the column as the statements name it (default: the field's name); `integerDigits`: the most digits before
// the point the conversion writes (its exact type's), 0 for as many as the text has room for.
tString DigitsLossCondition(const tActionField &action, const char *column = nullptr, int integerDigits = 0);

} // namespace vandrel
