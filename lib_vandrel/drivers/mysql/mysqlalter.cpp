// MySQL table alteration: columns added and dropped in place, and the rebuild of columns that change their
// type or length (saved by record number in <T>_BKP, dropped, added again and filled back in blocks of
// record numbers), with the indexes those columns were part of; emptying a table and dropping an index.

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlsql.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tMySQLConnection", text);
}

const char *const kAlterTable = "tMySQLConnection::AlterTable";
const char *const kAlterStructure = "tMySQLConnection::AlterStructure";

// The record numbers of one round of ExecInBlocks.
constexpr int64_t kBlock = 4096;

constexpr uint16_t kAdded = tActionField::ADDED;
constexpr uint16_t kDropped = tActionField::DROPPED;
constexpr uint16_t kTypeChanged = tActionField::TYPE_CHANGED;
constexpr uint16_t kLengthChanged = tActionField::LENGTH_CHANGED;

bool Recreated(const tActionField &action) {
    return (action.Flags & (kTypeChanged | kLengthChanged)) != 0;
}

bool IsCharType(char type) {
    return type == 'C' || type == 'A';
}

// Whether the copy back keeps the values of a column that changes its type: only numbers turned into text.
bool CopyKeepsValues(const tActionField &action) {
    return !(action.Flags & kTypeChanged) || (action.OldType == 'N' && IsCharType(action.Type));
}

// Columns that take NULL and have no default, when created and when added.
bool IsNullableType(char type) {
    return type == 'M' || type == 'J';
}

// A column the change adds is written as CREATEFILE writes it, bare: a word the connected server refuses as
// a column's name would be refused there too (1064), and every read of the table names its fields bare.
// Refused before any DDL. Which server it is is asked only when a new field is named as a word one of them
// reserves; when that cannot be read, the words of both are refused.
bool RefuseReservedAddition(tMySQLConnection &connection, const tString &table,
                            const tActionFieldList &actions, const char *where) {
    bool asked = false;
    tMyServer server = tMyServer::Unknown;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!(action.Flags & tActionField::ADDED) || !MyIsReservedWord(action.Name.c_str()))
            continue;
        if (!asked) {
            server = connection.ServerKind();
            asked = true;
        }
        if (!MyRefusesColumnName(action.Name.c_str(), server))
            continue;
        const char *who = server == tMyServer::MariaDB ? "MariaDB"
                          : server == tMyServer::MySQL ? "MySQL"
                                                       : Tr("the server");
        tString text;
        text.sprintf(Tr("Table [%s]: the new field [%s] cannot be added: %s reserves the word as a "
                        "column's name.\n"),
                     table.c_str(), action.Name.c_str(), who);
        connection.SetError(-19, where, text.c_str(), true);
        return false;
    }
    return true;
}

} // namespace

bool tMySQLConnection::ClearTable(const char *table, bool) {
    const char *where = "tMySQLConnection::ClearTable";
    tString name(table ? table : "");
    if (!CheckName(name, where))
        return false;
    // TRUNCATE commits an open transaction; inside one the rows go by DELETE, which the transaction keeps.
    tString sql(IsInTransaction() ? "DELETE FROM " : "TRUNCATE TABLE ");
    sql += name;
    return Exec(sql.c_str(), where);
}

void tMySQLConnection::DropIndex(tString &out, const char *table, const char *index) {
    out.Clear();
    tString t(table ? table : "");
    tString i(index ? index : "");
    if (!CheckName(t, "tMySQLConnection::DropIndex") || !CheckName(i, "tMySQLConnection::DropIndex"))
        return;
    out = "DROP INDEX ";
    out += i;
    out += " ON ";
    out += t;
}

void tMySQLConnection::AppendAddedDefault(tString &sql, const tActionField &action) {
    if (action.Type == 'N' || action.Type == 'R') {
        sql += " DEFAULT 0";
        return;
    }
    if (IsNullableType(action.Type))
        return;
    sql += " DEFAULT '";
    const int32_t blanks = GetSettings().TrimRightSpace ? 1 : action.Length;
    for (int32_t i = 0; i < blanks; ++i)
        sql += ' ';
    sql += "'";
}

bool tMySQLConnection::AlterTable(tTableDefinition *definition, tActionFieldList &actions) {
    if (actions.Count() == 0)
        return true;
    if (definition == nullptr)
        return false;
    tString table(definition->GetName());
    if (!CheckName(table, kAlterTable))
        return false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField *action = actions[i];
        if (!CheckName(action->Name, kAlterTable))
            return false;
        if ((action->Flags & kTypeChanged) || (IsCharType(action->Type) && (action->Flags & kLengthChanged)))
            return AlterStructure(definition, actions);
    }
    if (!RefuseReservedAddition(*this, table, actions, kAlterTable))
        return false;

    // Every column added and dropped in one statement, which MariaDB carries out whole or not at all: a
    // failure leaves the table as it was, and the rebuild could do nothing this statement cannot.
    tString sql("ALTER TABLE ");
    sql += table;
    sql += " ";
    bool any = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!(action.Flags & kAdded))
            continue;
        sql += any ? ", " : "ADD (";
        any = true;
        sql += action.Name;
        sql += " ";
        tString native;
        GetFieldType(sql, action.Type, action.Length, action.Decimals, native, false);
        AppendAddedDefault(sql, action);
        sql += IsNullableType(action.Type) ? " " : " NOT NULL ";
    }
    if (any)
        sql += ")";
    bool drops = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!(action.Flags & kDropped))
            continue;
        sql += any || drops ? ", DROP COLUMN " : "DROP COLUMN ";
        drops = true;
        sql += MyColumnName(action.Name.c_str());
    }
    if (!any && !drops)
        return true;
    if (drops) {
        std::vector<tShownIndex> indexes;
        if (!ShowIndexes(table, kAlterTable, indexes) ||
            !RefuseUniqueKeyDrop(table, actions, indexes, kAlterTable))
            return false;
        const tString lost = DropLostIndexes(indexes, actions);
        if (!lost.IsEmpty()) {
            tString head("ALTER TABLE ");
            head += table;
            head += lost;
            sql = head + tString(sql.c_str() + std::strlen("ALTER TABLE ") + table.Length());
        }
    }
    return Exec(sql.c_str(), kAlterTable);
}

bool tMySQLConnection::RefuseUniqueKeyDrop(const tString &table, const tActionFieldList &actions,
                                           const std::vector<tShownIndex> &indexes, const char *where) {
    auto dropsAlone = [&actions](const std::string &column) {
        for (int32_t i = 0; i < actions.Count(); ++i) {
            const tActionField &action = *actions[i];
            if ((action.Flags & kDropped) && !Recreated(action) && action.Name == column.c_str())
                return true;
        }
        return false;
    };
    // MariaDB refuses to drop a key of a unique index that has other keys (and a unique index made again
    // without it would be stricter than the one the client had).
    for (const tShownIndex &index : indexes) {
        if (!index.unique)
            continue;
        const std::string *dropped = nullptr;
        bool kept = false;
        for (const std::string &column : index.columns) {
            if (!dropsAlone(column))
                kept = true;
            else if (dropped == nullptr)
                dropped = &column;
        }
        if (dropped != nullptr && kept) {
            tString text;
            text.sprintf(
                Tr("Table [%s]: its column [%s] cannot be dropped: it is a key of the unique index [%s] "
                   "with other columns.\n"),
                table.c_str(), dropped->c_str(), index.shownName.c_str());
            SetError(-19, where, text.c_str(), true);
            return false;
        }
    }
    return true;
}

bool tMySQLConnection::RefuseFullTextParser(const tString &table, const tShownIndex &index) {
    tString sql("show create table ");
    sql += table;
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false))
        return false;
    if (stmt->GetColumnCount() < 2 || !stmt->Fetch()) {
        tString error;
        error.sprintf(Tr("Table [%s] cannot be rebuilt: its definition could not be read.\n"), table.c_str());
        SetError(-19, kAlterStructure, error.c_str(), true);
        return false;
    }
    if (!MyFullTextHasParser(stmt->FieldText(1).c_str(), index.shownName.c_str()))
        return true;
    tString error;
    error.sprintf(Tr("Table [%s] cannot be rebuilt: its full-text index [%s] has a parser of its own, which "
                     "an index made again would not have.\n"),
                  table.c_str(), index.shownName.c_str());
    SetError(-19, kAlterStructure, error.c_str(), true);
    return false;
}

tString tMySQLConnection::CreateIndexText(const tShownIndex &index, const tString &table) {
    tString sql("CREATE ");
    const bool textual = index.kind == "FULLTEXT" || index.kind == "SPATIAL";
    if (textual) {
        sql += index.kind.c_str();
        sql += " ";
    } else if (index.unique) {
        sql += "UNIQUE ";
    }
    sql += "INDEX ";
    MyAppendQuotedName(sql, index.shownName.c_str());
    sql += " ON ";
    sql += table;
    sql += " (";
    for (size_t k = 0; k < index.columns.size(); ++k) {
        if (k > 0)
            sql += ", ";
        MyAppendQuotedName(sql, index.columns[k].c_str());
        if (k < index.prefixes.size() && index.prefixes[k] > 0) {
            tString prefix;
            prefix.sprintf("(%d)", static_cast<int>(index.prefixes[k]));
            sql += prefix;
        }
        if (k < index.descending.size() && index.descending[k])
            sql += " DESC";
    }
    sql += ")";
    // BTREE is the server's own choice: written out, it would stop MariaDB making a unique key longer than a
    // B-tree takes into a hash.
    if (index.kind == "HASH")
        sql += " USING HASH";
    if (!index.comment.empty()) {
        sql += " COMMENT ";
        AppendLiteral(sql, index.comment.c_str());
    }
    if (index.ignored)
        sql += " IGNORED";
    return sql;
}

tString tMySQLConnection::DropIndexText(const tShownIndex &index, const tString &table) {
    tString sql("DROP INDEX ");
    MyAppendQuotedName(sql, index.shownName.c_str());
    sql += " ON ";
    sql += table;
    return sql;
}

tString tMySQLConnection::DropLostIndexes(const std::vector<tShownIndex> &indexes, const tActionFieldList &actions) {
    tString out;
    for (const tShownIndex &index : indexes) {
        if (index.name == "PRIMARY")
            continue;
        bool dropped = false, kept = false;
        for (const std::string &column : index.columns) {
            bool control = column.empty();
            for (const char *name :
                 {"R_E_C_N_O_", "D_E_L_E_T_", "R_E_C_D_E_L_", "R_E_C_I_N_P_", "S_T_A_M_P_", "I_N_S_D_T_"})
                control = control || strcasecmp(column.c_str(), name) == 0;
            bool gone = false;
            for (int32_t i = 0; i < actions.Count(); ++i)
                gone = gone || ((actions[i]->Flags & kDropped) && !Recreated(*actions[i]) &&
                                strcasecmp(actions[i]->Name.c_str(), column.c_str()) == 0);
            dropped = dropped || gone;
            kept = kept || (!gone && !control);
        }
        if (dropped && !kept) {
            out += " DROP INDEX ";
            MyAppendQuotedName(out, index.shownName.c_str());
            out += ",";
        }
    }
    return out;
}

bool tMySQLConnection::AlterStructure(tTableDefinition *definition, tActionFieldList &actions) {
    if (definition == nullptr)
        return false;
    tString table(definition->GetName());
    // The backup index's name, the longest derived one, must fit too.
    if (!CheckName(table, kAlterStructure, static_cast<int>(std::strlen("_BKPIDX"))))
        return false;
    tString backup(table);
    backup += "_BKP";
    bool work = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField &action = *actions[i];
        if (!CheckName(action.Name, kAlterStructure))
            return false;
        work = work || (action.Flags & (kAdded | kDropped | kTypeChanged | kLengthChanged));
    }
    if (!RefuseReservedAddition(*this, table, actions, kAlterStructure))
        return false;

    // What an earlier rebuild left behind may be the only copy of its values: never drop it here.
    if (CanOpen(backup.c_str())) {
        tString text;
        text.sprintf(Tr("Table [%s] cannot be rebuilt: the backup table [%s] of an earlier rebuild still "
                        "exists.\n"),
                     table.c_str(), backup.c_str());
        SetError(-19, kAlterStructure, text.c_str(), true);
        return false;
    }
    // Before any DDL: the rows, the changes that would lose values and the indexes as the catalogue has them.
    tRestructurePlan plan(*this, RestructureTexts(), kAlterStructure);
    if (!plan.Prepare(*definition, actions))
        return false;
    if (!work)
        return true;

    // The indexes that hold a re-created column are dropped before it (DROP COLUMN would shrink them, or
    // refuse for a unique one) and built again once the values are back.
    std::vector<tShownIndex> indexes;
    if (!ShowIndexes(table, kAlterStructure, indexes) ||
        !RefuseUniqueKeyDrop(table, actions, indexes, kAlterStructure))
        return false;
    auto actionOf = [&actions](const std::string &column) -> const tActionField * {
        for (int32_t i = 0; i < actions.Count(); ++i)
            if (actions[i]->Name == column.c_str())
                return actions[i];
        return nullptr;
    };
    std::vector<tShownIndex> rebuilt;
    for (const tShownIndex &index : indexes) {
        if (index.name == "PRIMARY")
            continue;
        bool touched = false;
        bool expression = false;
        tShownIndex kept = index;
        kept.columns.clear();
        kept.descending.clear();
        kept.prefixes.clear();
        for (size_t k = 0; k < index.columns.size(); ++k) {
            const tActionField *action = actionOf(index.columns[k]);
            touched = touched || (action && Recreated(*action));
            expression = expression || index.columns[k].empty();
            if (!(action && (action->Flags & kDropped) && !Recreated(*action))) {
                kept.columns.push_back(index.columns[k]);
                kept.descending.push_back(k < index.descending.size() && index.descending[k]);
                // A prefix as long as the new column or longer, or on a column that is no longer text, is the
                // whole column.
                // A memo takes a key only with a prefix: it keeps its own, or the whole old text column.
                int32_t prefix = k < index.prefixes.size() ? index.prefixes[k] : 0;
                if (action && Recreated(*action) && action->Type == 'M') {
                    if (prefix <= 0 && IsCharType(action->OldType))
                        prefix = action->OldLength;
                } else if (action && Recreated(*action) &&
                           !(IsCharType(action->Type) && prefix < action->Length)) {
                    prefix = 0;
                }
                kept.prefixes.push_back(prefix);
            }
        }
        // A key part that is no column (an expression) cannot be written again: the changed column would be
        // lost with success, so the change is refused.
        if (touched && expression) {
            tString text;
            text.sprintf(
                Tr("Table [%s] cannot be rebuilt: its index [%s] over a changed column cannot be made "
                   "again.\n"),
                table.c_str(), index.name.c_str());
            SetError(-19, kAlterStructure, text.c_str(), true);
            return false;
        }
        if (touched && !kept.columns.empty())
            rebuilt.push_back(kept);
        // SHOW INDEX does not tell a full-text index's parser: one made again would lose it.
        if (index.kind == "FULLTEXT" && (touched || kept.columns.size() < index.columns.size()) &&
            !RefuseFullTextParser(table, index))
            return false;
    }

    // The columns in their order as the catalogue has them, for an undo that puts a dropped column back where
    // and as it was.
    std::vector<tShownColumn> before;
    if (!ShowColumns(table, before))
        return false;
    auto shown = [&](const tString &name) -> const tShownColumn * {
        for (const tShownColumn &column : before)
            if (column.name == name.c_str())
                return &column;
        return nullptr;
    };
    // The columns the server sets on every update (ON UPDATE CURRENT_TIMESTAMP) that the change leaves alone:
    // each UPDATE of the rebuild and of its undo sets them to themselves first, which keeps every row's value
    // (an UPDATE that changes a row without naming such a column gives it the time of the rebuild).
    tString held;
    for (const tShownColumn &column : before) {
        const tActionField *action = actionOf(column.name);
        if (column.onUpdate.empty() || (action && (Recreated(*action) || (action->Flags & kDropped))))
            continue;
        const tString name = MyColumnName(column.shownName.c_str());
        held += name + " = " + name + ", ";
    }
    auto wasNullable = [&](const tString &name) {
        const tShownColumn *column = shown(name);
        return column != nullptr && column->nullable;
    };

    tString native;
    // A column as the change adds it.
    auto columnText = [&](const tActionField &action) {
        // A column made again keeps its name as the server has it (its case, a reserved word quoted); an
        // added one is written as CREATEFILE writes it.
        const tShownColumn *old = shown(action.Name);
        tString text(old != nullptr && Recreated(action) ? MyColumnName(old->shownName.c_str())
                                                         : action.Name);
        text += " ";
        GetFieldType(text, action.Type, action.Length, action.Decimals, native, false);
        // A text column made again keeps its own collation, and with it its character set: the table's
        // default could not hold its values, or would compare them otherwise.
        if (Recreated(action) && IsCharType(action.Type) && IsCharType(action.OldType) &&
            (native == "varchar" || native == "char") && old != nullptr && !old->collation.empty()) {
            text += " COLLATE ";
            text += old->collation.c_str();
        }
        // A column made again keeps its own default where the plan says it does.
        const tString kept = Recreated(action) && !IsNullableType(action.Type)
                                 ? plan.DefaultFor(action.Name.c_str(), action.Type, action.Length)
                                 : tString();
        if (kept.IsEmpty())
            AppendAddedDefault(text, action);
        else
            text += " DEFAULT " + kept;
        // Memos and dates take NULL as when created (strict mode refuses inserts that leave out a NOT NULL
        // memo); a column that may hold NULL keeps being able to, and so does one made again that could.
        const bool nullable =
            IsNullableType(action.Type) ||
            (Recreated(action) && (GetSettings().AcceptNullContent || wasNullable(action.Name)));
        text += nullable ? " " : " NOT NULL ";
        return text;
    };
    // Runs `update` (an UPDATE of the table from the backup, without WHERE) over the record numbers the
    // backup holds: the blocks that hold saved rows (a block below 0 stands for every number of 0 and below),
    // so that numbers far apart (64-bit record numbers start at 3000000000) cost no empty rounds. The undo's
    // copy runs its blocks itself, since ExecInBlocks ends once the session is told to stop, and an undo that
    // ended there would leave the values in the backup only.
    auto fromBackup = [&](const tString &update, bool undoing) {
        tString sql;
        sql.sprintf("select distinct floor((R_E_C_N_O_ - 1) / %lld) from %s order by 1",
                    static_cast<long long>(kBlock), backup.c_str());
        std::vector<int64_t> blocks;
        {
            std::unique_ptr<tMySQLStmt> stmt(NewStmt());
            if (!stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false) || stmt->GetColumnCount() < 1)
                return false;
            int64_t block = 0;
            while (stmt->Fetch()) {
                if (!TakeWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, block,
                                     kAlterStructure, backup.c_str(), "a block of R_E_C_N_O_"))
                    return false;
                blocks.push_back(block);
            }
        }
        if (!blocks.empty() && blocks.front() < 0) {
            tString below(update);
            below += " WHERE R_E_C_N_O_ <= 0";
            if (!Exec(below.c_str(), kAlterStructure))
                return false;
        }
        for (size_t b = 0; b < blocks.size();) {
            if (blocks[b] < 0) {
                ++b;
                continue;
            }
            size_t end = b + 1;
            while (end < blocks.size() && blocks[end] == blocks[end - 1] + 1)
                ++end;
            const int64_t first = blocks[b] * kBlock, last = (blocks[end - 1] + 1) * kBlock;
            b = end;
            if (!undoing) {
                if (!ExecInBlocks(update.c_str(), kAlterStructure, last, false, first))
                    return false;
                continue;
            }
            for (int64_t lower = first; lower < last; lower += kBlock) {
                tString range;
                range.sprintf(" WHERE R_E_C_N_O_ > %lld AND R_E_C_N_O_ <= %lld",
                              static_cast<long long>(lower), static_cast<long long>(lower + kBlock));
                if (!Exec((update + range).c_str(), kAlterStructure))
                    return false;
            }
        }
        return true;
    };
    auto createIndex = [&](const tShownIndex &index) {
        return Exec(CreateIndexText(index, table).c_str(), kAlterStructure);
    };

    // MariaDB commits each DDL statement: a failure once the backup is made is taken back step by step. The
    // backup keeps the values of every column the change drops or makes again; the undo drops what was
    // added, puts each dropped column back where it was with its values, and makes again every index the
    // change dropped or MariaDB shrank with a dropped column. The backup goes only once all of that worked.
    bool backedUp = false;
    bool added = false;
    std::vector<const tActionField *> dropped;
    const char *step = "";
    auto undo = [&]() {
        bool ok = true;
        tString sql;
        // The indexes as they are now: those made again go first (a unique one would refuse the drop of its
        // column), and one still whole is left alone.
        std::vector<tShownIndex> now;
        ok = ShowIndexes(table, kAlterStructure, now) && ok;
        auto whole = [&](const tShownIndex &index) {
            for (const tShownIndex &there : now)
                if (there.name == index.name)
                    return there.SameAs(index);
            return false;
        };
        auto present = [&](const tShownIndex &index) {
            for (const tShownIndex &there : now)
                if (there.name == index.name)
                    return true;
            return false;
        };
        std::vector<const tShownIndex *> remade;
        for (const tShownIndex &index : indexes) {
            if (index.name == "PRIMARY")
                continue;
            bool madeAgain = false;
            for (const tShownIndex &r : rebuilt)
                madeAgain = madeAgain || r.name == index.name;
            bool touched = madeAgain;
            for (const std::string &column : index.columns)
                for (const tActionField *d : dropped)
                    touched = touched || d->Name == column.c_str();
            // One made again over a new column goes too, whole or not: the drop of that column below would
            // take it away with the column (or be refused for a unique one).
            if (!touched || (whole(index) && !(added && madeAgain)))
                continue;
            remade.push_back(&index);
            if (present(index))
                ok = Exec(DropIndexText(index, table).c_str(), kAlterStructure) && ok;
        }
        if (added)
            for (int32_t i = 0; i < actions.Count(); ++i) {
                const tActionField &action = *actions[i];
                if (!(action.Flags & (kAdded | kTypeChanged | kLengthChanged)))
                    continue;
                sql = "ALTER TABLE " + table + " DROP COLUMN " + MyColumnName(action.Name.c_str());
                ok = Exec(sql.c_str(), kAlterStructure) && ok;
            }
        // Each dropped column comes back as the catalogue had it, after the column before it; the values of
        // every one that is back are copied, whatever else failed.
        tString copy("UPDATE " + table + " SET " + held);
        bool copies = false;
        std::string previous;
        for (const tShownColumn &column : before) {
            bool wasDropped = false;
            for (const tActionField *d : dropped)
                wasDropped = wasDropped || d->Name == column.name.c_str();
            if (wasDropped) {
                sql = "ALTER TABLE " + table + " ADD COLUMN " + column.definition.c_str();
                if (previous.empty()) {
                    sql += " FIRST";
                } else {
                    sql += " AFTER ";
                    MyAppendQuotedName(sql, previous.c_str());
                }
                if (Exec(sql.c_str(), kAlterStructure)) {
                    copy += copies ? ", " : "";
                    copies = true;
                    const tString name = MyColumnName(column.shownName.c_str());
                    copy += name + " = ( select " + name + " FROM " + backup + " where " + backup +
                            ".R_E_C_N_O_ = " + table + ".R_E_C_N_O_)";
                } else {
                    ok = false;
                }
            }
            previous = column.shownName;
        }
        if (copies)
            ok = fromBackup(copy, true) && ok;
        for (const tShownIndex *index : remade)
            ok = createIndex(*index) && ok;
        return ok;
    };
    auto fail = [&](const std::string &error) {
        const bool undone = !backedUp || undo();
        if (backedUp && undone)
            DropTable(backup.c_str(), kAlterStructure);
        if (undone)
            return RefuseFailedRebuild(*this, kAlterStructure, table.c_str(), step, nullptr, error);
        // The rows stay in the table; the backup holds the values of the dropped and changed columns.
        tString text;
        text.sprintf(
            Tr("The rebuild of table [%s] failed at the step \"%s\" and could not be taken back; the "
               "values of its dropped and changed columns are in the backup table [%s], by R_E_C_N_O_. "
               "%s"),
            table.c_str(), step, backup.c_str(), error.c_str());
        SetError(-19, kAlterStructure, text.c_str(), true);
        return false;
    };
    auto failed = [&]() { return fail(GetLastErrorText()); };

    // The backup: every column the change drops or makes again, with its own type, beside R_E_C_N_O_.
    tString sql("create table ");
    sql += backup;
    sql += " select ";
    bool saved = false;
    for (int32_t i = 0; i < actions.Count(); ++i)
        if (Recreated(*actions[i]) || (actions[i]->Flags & kDropped)) {
            sql += MyColumnName(actions[i]->Name.c_str());
            sql += ",";
            saved = true;
        }
    sql += "R_E_C_N_O_ from ";
    sql += table;
    if (saved) {
        step = "save the changed columns";
        if (!Exec(sql.c_str(), kAlterStructure)) {
            const std::string error = GetLastErrorText();
            tString drop("DROP TABLE IF EXISTS ");
            drop += backup;
            Exec(drop.c_str(), kAlterStructure, false);
            return fail(error);
        }
        backedUp = true;
        sql = "CREATE INDEX ";
        sql += backup;
        sql += "IDX ON ";
        sql += backup;
        sql += "(R_E_C_N_O_)";
        Exec(sql.c_str(), "tMYSQLConnection::AlterStructure", false);
    }
    step = "drop the indexes over the changed columns";
    for (const tShownIndex &index : rebuilt)
        if (!Exec(DropIndexText(index, table).c_str(), kAlterStructure))
            return failed();

    // Every column dropped or made again goes in one statement, whole or not at all, with the indexes over
    // nothing else: MariaDB refuses to drop one key of a unique index while another is still there, and the
    // undo then knows exactly what is gone (and makes those indexes again).
    step = "drop the changed columns";
    std::vector<const tActionField *> dropping;
    sql = "ALTER TABLE ";
    sql += table;
    sql += DropLostIndexes(indexes, actions);
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!(action.Flags & (kDropped | kTypeChanged | kLengthChanged)))
            continue;
        sql += dropping.empty() ? " DROP COLUMN " : ", DROP COLUMN ";
        sql += MyColumnName(action.Name.c_str());
        dropping.push_back(&action);
    }
    if (!dropping.empty()) {
        if (!Exec(sql.c_str(), kAlterStructure))
            return failed();
        dropped = dropping;
    }

    sql = "ALTER TABLE ";
    sql += table;
    sql += " ";
    bool any = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!(action.Flags & (kAdded | kTypeChanged | kLengthChanged)))
            continue;
        sql += any ? ", " : "ADD (";
        any = true;
        sql += columnText(action);
    }
    step = "add the new columns";
    if (any) {
        sql += ")";
        if (!Exec(sql.c_str(), kAlterStructure))
            return failed();
        added = true;
    }

    // Copy back.
    tString update("UPDATE ");
    update += table;
    update += " SET ";
    update += held;
    bool items = false;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!Recreated(action) || !CopyKeepsValues(action))
            continue;
        if (items)
            update += ", ";
        items = true;
        tString length;
        length.sprintf("%d", static_cast<int16_t>(action.Length));
        const tString name = MyColumnName(action.Name.c_str());
        update += name;
        update += " = ( select ";
        if (action.Flags & kTypeChanged) {
            update += "substring(cast(";
            update += name;
            update += " as char),1,";
            update += length;
            update += ")";
        } else if (IsCharType(action.Type) && action.Length < action.OldLength) {
            update += "substring(";
            update += name;
            update += ",1,";
            update += length;
            update += ")";
        } else {
            update += name;
        }
        update += " FROM ";
        update += backup;
        update += " where ";
        update += backup;
        update += ".R_E_C_N_O_ = ";
        update += table;
        update += ".R_E_C_N_O_)";
    }
    step = "copy the values back";
    if (items && !fromBackup(update, false))
        return failed();

    step = "make the indexes again";
    for (const tShownIndex &index : rebuilt)
        if (!createIndex(index))
            return failed();
    // The change is made: a backup that will not go is told, not answered as a failure.
    if (saved && !DropTable(backup.c_str(), kAlterStructure)) {
        tString text;
        text.sprintf(Tr("Table [%s] was rebuilt; its backup table [%s] could not be dropped.\n"),
                     table.c_str(), backup.c_str());
        LogWarning(kAlterStructure, text.c_str());
    }
    return true;
}

bool tMySQLConnection::ShowColumns(const tString &table, std::vector<tShownColumn> &out) {
    out.clear();
    tString sql("select upper(column_name), column_type, is_nullable, column_default, collation_name, "
                "version() like '%MariaDB%', extra, data_type, column_name from information_schema.columns "
                "where table_schema = database() and table_name = ");
    AppendLiteral(sql, table.c_str());
    sql += " order by ordinal_position";
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false) || stmt->GetColumnCount() < 9)
        return false;
    while (stmt->Fetch()) {
        tShownColumn column;
        tString name = stmt->FieldText(0);
        name.Trim();
        column.name = name.c_str();
        // A column put back or made again keeps its name's case.
        tString shownName = stmt->FieldText(8);
        shownName.Trim();
        column.shownName = shownName.c_str();
        tString definition;
        MyAppendQuotedName(definition, shownName.c_str());
        definition += " ";
        definition += stmt->FieldText(1);
        tString collation = stmt->FieldText(4);
        collation.Trim();
        column.collation = collation.c_str();
        if (!collation.IsEmpty()) {
            definition += " COLLATE ";
            definition += collation;
        }
        column.nullable = stmt->FieldText(2) == "YES";
        definition += column.nullable ? " NULL" : " NOT NULL";
        // MariaDB writes the default as SQL (a quoted text, a number, NULL, an expression such as
        // current_timestamp()); MySQL writes a text's bare value, and an expression's marked in EXTRA.
        const tString value = stmt->FieldText(3);
        if (!value.IsEmpty()) {
            const tString fallback =
                MyDefaultClauseText(value.c_str(), stmt->FieldAsDouble(5) != 0, stmt->FieldText(6).c_str(),
                                    stmt->FieldText(7).c_str(), m_backslashEscapes);
            column.fallback = fallback.c_str();
            definition += " DEFAULT ";
            definition += fallback;
        }
        column.onUpdate = MyOnUpdateClause(stmt->FieldText(6).c_str()).c_str();
        definition += column.onUpdate.c_str();
        column.definition = definition.c_str();
        out.push_back(std::move(column));
    }
    return !out.empty();
}

tRestructureTexts tMySQLConnection::RestructureTexts() {
    tRestructureTexts texts;
    texts.ReadDefaults = [this](const char *table, std::vector<std::pair<tString, tString>> &out) {
        std::vector<tShownColumn> columns;
        out.clear();
        if (!ShowColumns(tString(table), columns))
            return false;
        for (const tShownColumn &column : columns) {
            // NULL is no default a column made NOT NULL again takes; the control columns' defaults are the
            // driver's own.
            if (column.fallback.empty() || column.fallback == "NULL" ||
                IsRecordControl(column.name.c_str()) || IsCarriedControl(column.name.c_str()))
                continue;
            out.emplace_back(tString(column.name.c_str()), tString(column.fallback.c_str()));
        }
        return true;
    };
    texts.ReadIndexes = [this](const char *table, std::vector<tRestructIndex> &out) {
        std::vector<tShownIndex> shown;
        if (!ShowIndexes(tString(table), kAlterStructure, shown))
            return false;
        out.clear();
        for (const tShownIndex &index : shown) {
            if (index.name == "PRIMARY")
                continue;
            tRestructIndex read;
            read.Name = index.name.c_str();
            read.Unique = index.unique;
            for (const std::string &column : index.columns) {
                read.Keys.emplace_back(column.c_str());
                read.Expression = read.Expression || column.empty();
            }
            read.Descending = index.descending;
            out.push_back(std::move(read));
        }
        return true;
    };
    // CHAR(n) and VARCHAR(n) hold n characters.
    texts.DefaultLengthInCharacters = true;
    // A column named as a reserved word (KEY, ORDER) is probed as the DDL names it.
    texts.ColumnName = [](const char *column) { return MyColumnName(column); };
    texts.TextLength = [](const char *column) {
        return tString("CHAR_LENGTH(RTRIM(") + MyColumnName(column) + "))";
    };
    // A number is copied as its own text, fractions and sign included; dates and logicals are not carried.
    texts.DropsFractions = false;
    texts.CarriesToText = false;
    texts.LossCondition = [](tLossTest test, const tActionField &a) -> std::optional<tString> {
        tString out;
        tString length;
        length.sprintf("%d", static_cast<int>(a.Length));
        const tString name = MyColumnName(a.Name.c_str());
        if (test == tLossTest::TooManyDigits)
            out = tString("CHAR_LENGTH(CAST(") + name + " AS CHAR)) > " + length;
        else if (test == tLossTest::CutText)
            out = tString("CHAR_LENGTH(RTRIM(") + name + ")) > " + length;
        else
            return std::nullopt;
        return out;
    };
    return texts;
}

} // namespace vandrel
