// The one-transaction rebuild through a backup table, and the transaction every such change runs in.

#include "lib_vandrel/dbconn/rebuildsequence.h"

#include <string>
#include <utility>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

namespace {

bool IsAdded(const tActionField &a) {
    return (a.Flags & tActionField::ADDED) != 0;
}

bool IsDropped(const tActionField &a) {
    return (a.Flags & tActionField::DROPPED) != 0;
}

void Append(tString &list, const tString &item) {
    list += item;
    list += ",";
}

} // namespace

bool ChangeInOneTransaction(tDBConnection &connection, const char *where, const char *table,
                            tRestructurePlan &plan, const std::function<bool(tChangeStep &step)> &work) {
    tChangeStep step;
    std::string error;
    bool undone = true;
    const bool done = InOneTransaction(
        connection, [&] { return LockExclusive(connection, table, where); },
        [&] {
            if (!plan.ProbeAgain()) {
                step.Refused = true;
                return false;
            }
            return work(step);
        },
        error, undone);
    if (done || step.Refused)
        return done;
    return RefuseFailedTransaction(connection, where, table, step.Name, error, undone);
}

tRebuildSequence::tRebuildSequence(tDBConnection &connection, const char *where, tTableDefinition &definition,
                                   tActionFieldList &actions)
    : m_connection(connection), m_where(where), m_definition(definition), m_actions(actions),
      m_table(definition.GetName()) {}

tRebuildSequence::~tRebuildSequence() = default;

bool tRebuildSequence::Run() {
    if (!CheckNames())
        return false;
    m_backup = m_table;
    m_backup += "_BKP";
    if (!NotInTransaction(m_connection, m_where, m_table.c_str()) || !SettleLeftovers())
        return false;
    // The plan decides before any DDL: the rows, every change that would lose or alter values, the indexes
    // as the catalogue has them; then the columns beside the change's fields, which the new table keeps or
    // the rebuild is refused.
    tRestructureTexts texts = Texts();
    m_carriesToText = texts.CarriesToText;
    m_plan = std::make_unique<tRestructurePlan>(m_connection, std::move(texts), m_where);
    if (!m_plan->Prepare(m_definition, m_actions))
        return false;
    const char *environment = m_definition.GetEnvironment();
    m_described = std::make_unique<tTableDefinition>(m_table.c_str(), environment);
    if (!RebuildControls(m_connection, m_where, m_definition, m_actions, *m_described, m_controls) ||
        !BeforeAnyDdl())
        return false;
    m_fresh = std::make_unique<tTableDefinition>(m_table.c_str(), environment);
    m_fresh->SetFieldCapacity(m_actions.Count() + 6);
    MakeNewTable(*m_fresh);
    if (!Renames()) {
        m_saved = std::make_unique<tTableDefinition>(m_backup.c_str(), environment);
        m_saved->SetFieldCapacity(m_actions.Count() + 6);
        MakeBackupTable(*m_saved);
    }
    MakeCopyLists();
    // One transaction over the table locked first: a write of another session is either in the table before
    // its rows are read or waits for the rebuilt one, and a failure, a lost connection or a killed server
    // leaves the table as it was, with every row and no backup.
    return ChangeInOneTransaction(m_connection, m_where, m_table.c_str(), *m_plan,
                                  [this](tChangeStep &step) { return Steps(step); });
}

bool tRebuildSequence::Steps(tChangeStep &step) {
    const char *table = m_table.c_str();
    const char *backup = m_backup.c_str();
    if (Renames()) {
        if (!RenameToBackup(step))
            return false;
        KeyBackup();
    }
    // The rows written before the lock are copied too.
    step.Name = "read the highest record number";
    if ((m_highest = m_connection.GetRecCount(Renames() ? backup : table, false)) < 0)
        return false;
    if (!Renames()) {
        step.Name = "create the backup table";
        if (!Create(*m_saved, true))
            return false;
        KeyBackup();
        step.Name = "copy the rows into the backup";
        if (!Copy(backup, m_outColumns, m_outColumns, table, false) || !CopyApart(table, backup, false))
            return false;
        // Only a backup that holds every row lets the table go.
        step.Name = "count the rows of the backup";
        if (!m_connection.BackupHoldsEveryRow(table, backup, m_where))
            return false;
        step.Name = "drop the table";
        if (!m_connection.DropTable(table, m_where))
            return false;
    }
    step.Name = "create the new table";
    if (!Create(*m_fresh, false) || !CheckNewTable(step))
        return false;
    step.Name = "copy the rows back";
    if (!Copy(table, m_backTargets, m_backSources, backup, true) || !CopyApart(backup, table, true))
        return false;
    if (Renames()) {
        // A row the copy left behind would go with the backup: the table must hold every record number of it.
        step.Name = "count the rows copied back";
        if (!m_connection.BackupHoldsEveryRow(table, backup, m_where, true))
            return false;
    }
    if (NumbersBeforeIndexes() && !NumberRecords(step))
        return false;
    // The old indexes whose key columns all survive, under their names, with their uniqueness and every key
    // part: the table is not as asked without them.
    step.Name = "make the indexes again";
    if (!m_plan->MakeIndexesAgain(m_plan->AllIndexes(), m_fresh.get(),
                                  [this](const tString &sql) { return MakeIndex(sql); }))
        return false;
    if (!NumbersBeforeIndexes() && !NumberRecords(step))
        return false;
    step.Name = "drop the backup";
    if (!m_connection.DropTable(backup, m_where))
        return false;
    step.Name = "commit";
    return true;
}

bool tRebuildSequence::Create(tTableDefinition &table, bool backup) {
    const tString sql = CreateText(table, backup);
    return !sql.IsEmpty() && Exec(sql.c_str());
}

void tRebuildSequence::KeyBackup() {
    const tString sql = BackupKeyText();
    if (!sql.IsEmpty())
        Exec(sql.c_str(), false);
}

bool tRebuildSequence::Copy(const char *to, const tString &targets, const tString &sources, const char *from,
                            bool back) {
    // The rows numbered 0 or below (an INSERT through SQL that gave no number) first, then the blocks up to
    // the highest number.
    return RunOnEveryRow(m_connection, m_where, CopyText(to, targets, sources, from, back), m_highest,
                         [this](const char *sql) { return Exec(sql); });
}

bool tRebuildSequence::NumberRecords(tChangeStep &step) {
    step.Name = "number the records";
    return m_connection.AfterCreateTable(m_fresh.get()) == 0;
}

bool tRebuildSequence::Exec(const char *sql, bool report) {
    tAutoStatement statement(m_connection.CreateStatement());
    return statement->ExecDirect(sql, m_where, report, false);
}

bool tRebuildSequence::CopiesDeletedMark() {
    return m_connection.GetUnifiedMode() != 2;
}

tString tRebuildSequence::CopyText(const char *to, const tString &targets, const tString &sources,
                                   const char *from, bool) {
    return InsertSelectText(m_connection.GetOwner(), to, targets, sources, from);
}

void tRebuildSequence::AddNewFields(tTableDefinition &table,
                                    const std::function<bool(const tActionField &)> &takes,
                                    const std::function<tString(const tActionField &)> &defaultFor) {
    const bool session = m_connection.GetSettings().AcceptNullContent;
    for (int32_t i = 0; i < m_actions.Count(); ++i) {
        const tActionField &a = *m_actions[i];
        if (IsDropped(a) || (takes && !takes(a)))
            continue;
        tField *field = table.AddField(a.Name.c_str(), a.Type, a.Length, a.Decimals, true, true);
        if (field == nullptr)
            continue;
        // A field there before keeps its NULL rule, and its own default where it still holds for the column
        // made again; an added one takes the session's rule.
        field->Nullable = NewColumnNullRule(a, *m_described, session);
        if (!IsAdded(a))
            field->Default =
                defaultFor ? defaultFor(a) : m_plan->DefaultFor(a.Name.c_str(), a.Type, a.Length);
    }
}

void tRebuildSequence::AddOldFields(tTableDefinition &table, bool defaults) {
    const bool session = m_connection.GetSettings().AcceptNullContent;
    for (int32_t i = 0; i < m_actions.Count(); ++i) {
        const tActionField &a = *m_actions[i];
        if (IsAdded(a))
            continue;
        // The backup holds the rows as they are, NULLs too.
        tField *field = table.AddField(a.Name.c_str(), a.OldType, a.OldLength, a.OldDecimals, true, true);
        if (field == nullptr)
            continue;
        if (defaults)
            field->Default = m_plan->DefaultFor(a.Name.c_str(), a.OldType, a.OldLength);
        field->Nullable = OldColumnNullRule(a, *m_described, session);
    }
}

void tRebuildSequence::AddControls(tTableDefinition &table, bool deleted, bool recDel, int32_t numberLength) {
    if (deleted)
        table.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    table.AddField("R_E_C_N_O_", 'R', numberLength, 0, false, true);
    if (recDel)
        table.AddField("R_E_C_D_E_L_", 'R', numberLength, 0, false, true);
    // The carried controls take the types the gateway gives them, not those the describe read.
    for (const tField *f : m_controls.Carried)
        AddControlColumn(table, f->Name.c_str(), numberLength);
}

void tRebuildSequence::MakeCopyLists() {
    m_outColumns.Clear();
    m_backTargets.Clear();
    m_backSources.Clear();
    for (int32_t i = 0; i < m_actions.Count(); ++i) {
        const tActionField &a = *m_actions[i];
        if (!IsAdded(a) && !Renames() && Copies(a, false))
            Append(m_outColumns, a.Name);
        if (IsAdded(a) || IsDropped(a) || !Copies(a, true))
            continue;
        const bool retyped = (a.Flags & tActionField::TYPE_CHANGED) != 0;
        // A type change carries the values of a number made text, and of a date, a logical or an 'A' (stored
        // as 'C') where the kind carries their text; any other leaves the new column at its default.
        if (retyped && !(a.Type == 'C' &&
                         (a.OldType == 'N' ||
                          (m_carriesToText && (a.OldType == 'D' || a.OldType == 'L' || a.OldType == 'A')))))
            continue;
        Append(m_backTargets, a.Name);
        if (retyped && a.OldType == 'N')
            Append(m_backSources, NumberAsText(a));
        else if ((a.Flags & tActionField::LENGTH_CHANGED) && a.Type == 'C' && a.Length < a.OldLength)
            Append(m_backSources, CutText(a));
        else
            Append(m_backSources, a.Name);
    }
    const tString controls = ControlList();
    m_outColumns += controls;
    m_backTargets += controls;
    m_backSources += controls;
}

tString tRebuildSequence::ControlList() {
    tString list;
    auto add = [&list](const char *name) {
        if (!list.IsEmpty())
            list += ",";
        list += name;
    };
    if (CopiesDeletedMark())
        add("D_E_L_E_T_");
    add("R_E_C_N_O_");
    if (m_controls.CopyRecDel)
        add("R_E_C_D_E_L_");
    for (const tField *f : m_controls.Carried)
        add(f->Name.c_str());
    return list;
}

} // namespace vandrel
