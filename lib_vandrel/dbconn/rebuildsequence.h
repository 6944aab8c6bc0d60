#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/restructure.h"

namespace vandrel {

class tDBConnection;
class tTableDefinition;

// The step a change run by ChangeInOneTransaction is at, which its answer names should it fail; Refused
// when the change was refused with an answer of its own, which nothing is added to.
struct tChangeStep {
    const char *Name = "lock the table";
    bool Refused = false;
};

// Runs `work` as one transaction over the table locked first (InOneTransaction with LockExclusive), once
// the plan's probes have run again under the lock: a value written before the lock that the change would
// lose refuses it as Prepare does. `work` names each step it starts in `step` ("commit" last). False unless
// committed; a failure that is no refusal is recorded by RefuseFailedTransaction under the step.
bool ChangeInOneTransaction(tDBConnection &connection, const char *where, const char *table,
                            tRestructurePlan &plan, const std::function<bool(tChangeStep &step)> &work);

// The rebuild of a table through its backup <T>_BKP for the kinds whose DDL is transactional (DB2, Informix,
// OpenEdge), written once: the checks before any DDL (names, no open transaction, a backup left by a rebuild
// cut short, the plan's probes and indexes, the columns beside the change's fields, what the kind refuses),
// then one transaction over the table locked first (ChangeInOneTransaction) whose steps are, in order:
//   - the rows set aside: the table renamed to its backup (a kind that Renames), or the backup made and the
//     rows copied into it, counted, and the table dropped;
//   - the new table made, the rows copied back column by column, numbered and indexed as before;
//   - the backup dropped, and the commit.
// A failure at any step rolls the whole back, which leaves the table as it was, and names the step.
// A kind derives from it and gives its texts and the steps that are its own (how it renames, its catalogue
// reads and refusals, its type names); the object serves one call on the connection's thread.
class tRebuildSequence {
public:
    tRebuildSequence(tDBConnection &connection, const char *where, tTableDefinition &definition,
                     tActionFieldList &actions);
    virtual ~tRebuildSequence();
    tRebuildSequence(const tRebuildSequence &) = delete;
    tRebuildSequence &operator=(const tRebuildSequence &) = delete;

    // The whole rebuild; true when committed, false with the error recorded on the connection.
    bool Run();

protected:
    // ---- what every kind gives
    // The names of the table, of the fields and of those derived from them, checked before any SQL; the kind
    // may write Table() as its statements name it.
    virtual bool CheckNames() = 0;
    // What a rebuild of the table cut short left, settled (SettleLeftBackup).
    virtual bool SettleLeftovers() = 0;
    // The kind's texts for the plan.
    virtual tRestructureTexts Texts() = 0;
    // The kind's refusals once the plan and the columns are read, before any DDL: the objects the table made
    // again would not have (RefuseUnkeptObjects), and what else it must read or refuse first.
    virtual bool BeforeAnyDdl() = 0;
    // The new table's definition: its fields (AddNewFields) and control columns (AddControls).
    virtual void MakeNewTable(tTableDefinition &fresh) = 0;
    // "CREATE TABLE ..." for the new table or the backup, empty when it cannot be written.
    virtual tString CreateText(tTableDefinition &table, bool backup) = 0;
    // A number's value as the text a field changed from 'N' to 'C' takes.
    virtual tString NumberAsText(const tActionField &action) = 0;
    // A text cut to the shorter length of its field.
    virtual tString CutText(const tActionField &action) = 0;

    // ---- what a kind may give
    // A kind that renames the table to its backup, in place of copying the rows into one; RenameToBackup
    // then drops what would stand in the way of the new table and renames, naming its steps in `step`.
    virtual bool Renames() const { return false; }
    virtual bool RenameToBackup(tChangeStep & /*step*/) { return false; }
    // Without Renames: the backup's definition, every field as it was (AddOldFields) and the controls.
    virtual void MakeBackupTable(tTableDefinition & /*backup*/) {}
    // The key or index the backup gets once it is there, run without reporting its failure; empty for none.
    virtual tString BackupKeyText() { return tString(); }
    // Whether the copies carry the field (neither added nor dropped): `back` for the copy into the new
    // table, else the copy into the backup.
    virtual bool Copies(const tActionField & /*action*/, bool /*back*/) { return true; }
    // Whether the copies carry D_E_L_E_T_: both tables have it, unless the date mode is 2.
    virtual bool CopiesDeletedMark();
    // "INSERT INTO <to>(<targets>) SELECT <sources> FROM <from>" of the copy out (`back` false) or back,
    // both tables under the owner.
    virtual tString CopyText(const char *to, const tString &targets, const tString &sources, const char *from,
                             bool back);
    // What the copies leave out and the kind copies itself, from `from` into `to`.
    virtual bool CopyApart(const char * /*from*/, const char * /*to*/, bool /*back*/) { return true; }
    // A check of the new table before the rows go into it, naming its step; true for none.
    virtual bool CheckNewTable(tChangeStep & /*step*/) { return true; }
    // The kind makes the numbering (AfterCreateTable) before the indexes, not after them.
    virtual bool NumbersBeforeIndexes() const { return false; }
    // Runs one CREATE INDEX of the indexes made again.
    virtual bool MakeIndex(const tString &sql) { return Exec(sql.c_str()); }

    // ---- what the kinds share
    bool Exec(const char *sql, bool report = true);
    // A field for every action that is not a removal and that `takes` (all by default), with its new type,
    // length and decimals, the NULL rule the catalogue gives it and, unless added, the default the plan keeps
    // (`defaultFor`, the plan's DefaultFor by default).
    void AddNewFields(tTableDefinition &table,
                      const std::function<bool(const tActionField &)> &takes = nullptr,
                      const std::function<tString(const tActionField &)> &defaultFor = nullptr);
    // A field for every action that is not an addition, as it was: its NULL rule, and its default where
    // `defaults`.
    void AddOldFields(tTableDefinition &table, bool defaults);
    // The control columns: D_E_L_E_T_ where `deleted`, R_E_C_N_O_, R_E_C_D_E_L_ where `recDel`, then the
    // carried ones, the record numbers `numberLength` long.
    void AddControls(tTableDefinition &table, bool deleted, bool recDel, int32_t numberLength);

    tDBConnection &Connection() { return m_connection; }
    const char *Where() const { return m_where; }
    tTableDefinition &Definition() { return m_definition; }
    tActionFieldList &Actions() { return m_actions; }
    tString &Table() { return m_table; }
    const tString &Backup() const { return m_backup; }
    tRestructurePlan &Plan() { return *m_plan; }
    // The table as the catalogue describes it now, and the control columns the rebuild keeps.
    tTableDefinition &Described() { return *m_described; }
    const tRebuildControls &Controls() const { return m_controls; }
    // Known once MakeNewTable has run.
    tTableDefinition &Fresh() { return *m_fresh; }
    // The highest record number of the rows to copy, read under the lock.
    int64_t Highest() const { return m_highest; }

private:
    bool Steps(tChangeStep &step);
    bool Create(tTableDefinition &table, bool backup);
    void KeyBackup();
    bool Copy(const char *to, const tString &targets, const tString &sources, const char *from, bool back);
    bool NumberRecords(tChangeStep &step);
    // The copy lists, each item followed by the next one's ",": the copy out, then the copy back.
    void MakeCopyLists();
    tString ControlList();

    tDBConnection &m_connection;
    const char *m_where;
    tTableDefinition &m_definition;
    tActionFieldList &m_actions;
    tString m_table;
    tString m_backup;
    bool m_carriesToText = true;
    std::unique_ptr<tRestructurePlan> m_plan;
    std::unique_ptr<tTableDefinition> m_described;
    tRebuildControls m_controls;
    std::unique_ptr<tTableDefinition> m_fresh;
    std::unique_ptr<tTableDefinition> m_saved;
    tString m_outColumns;
    tString m_backTargets;
    tString m_backSources;
    int64_t m_highest = -1;
};

} // namespace vandrel
