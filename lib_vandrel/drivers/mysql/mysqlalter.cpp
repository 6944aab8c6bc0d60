// MySQL table alteration: columns added and dropped in place, and the rebuild of columns that change their
// type or length (made again beside the old ones as work columns, filled in blocks of record numbers, then
// put in place by one statement with the indexes over them); emptying a table and dropping an index.

#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/driverregistry.h"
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

// Whether the copy keeps the values of a column that changes its type: numbers, and the texts of dates,
// logicals and 'A' fields, turned into text.
bool CopyKeepsValues(const tActionField &action) {
    return !(action.Flags & kTypeChanged) ||
           (IsCharType(action.Type) && (action.OldType == 'N' || action.OldType == 'D' ||
                                        action.OldType == 'L' || IsCharType(action.OldType)));
}

// The work column a change fills for the column of action `i`: a name no field can have ('#' is refused in
// a field's name), so that what a change cut short left is known for its own.
constexpr const char *kWorkPrefix = "#ALTER_";

tString WorkColumn(int32_t i) {
    tString out;
    out.sprintf("`%s%d`", kWorkPrefix, static_cast<int>(i));
    return out;
}

// The lock of the changes of one table, across every session and every server on the database (GET_LOCK,
// named after the database and the table): held from a change's first statement to its last, so that work
// columns are taken away only where no change of the table runs. MariaDB frees it with the session.
class tAlterLock {
public:
    tAlterLock(tMySQLConnection &connection, const tString &table) : m_connection(connection) {
        m_name = "concat('#ALTERTABLE_', md5(concat(database(), '.', ";
        connection.AppendLiteral(m_name, table.c_str());
        m_name += ")))";
        m_table = table;
    }
    ~tAlterLock() { Release(); }
    // Waits up to `seconds`; false with -19 recorded when another session holds it, or it cannot be asked.
    bool Take(const char *where, int seconds = 0) {
        tString sql, answer;
        sql.sprintf("select get_lock(%s, %d)", m_name.c_str(), seconds);
        m_held = m_connection.QueryText(sql.c_str(), where, answer) && std::strcmp(answer.c_str(), "1") == 0;
        if (!m_held && m_connection.GetLastErrorCode() == 0) {
            tString text;
            text.sprintf(Tr("Unable to Alter Table -- File %s already being altered by another session of "
                            "the database.\n"),
                         m_table.c_str());
            m_connection.SetError(-19, where, text.c_str(), true);
        }
        return m_held;
    }
    void Release() {
        if (!m_held)
            return;
        m_held = false;
        tString sql, answer;
        sql.sprintf("select release_lock(%s)", m_name.c_str());
        m_connection.QueryText(sql.c_str(), "tMySQLConnection::AlterStructure", answer, false);
    }

private:
    tMySQLConnection &m_connection;
    tString m_name;
    tString m_table;
    bool m_held = false;
};

// LOCK TABLES of one table for writing, for the length of a change: other sessions' reads and writes wait
// for its end (a writer in an open transaction is waited for first). Freed by UNLOCK TABLES, or with the
// session.
class tTableWriteLock {
public:
    explicit tTableWriteLock(tMySQLConnection &connection) : m_connection(connection) {}
    ~tTableWriteLock() {
        if (m_held)
            m_connection.Exec("unlock tables", "tMySQLConnection::AlterStructure", false);
    }
    bool Take(const tString &table, const char *where) {
        tString sql("lock tables ");
        sql += table;
        sql += " write";
        m_held = m_connection.Exec(sql.c_str(), where);
        return m_held;
    }

private:
    tMySQLConnection &m_connection;
    bool m_held = false;
};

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

// The columns a condition as MariaDB writes it reads (upper case): every name outside its texts, in
// backquotes, in double quotes (ANSI_QUOTES) or bare (sql_quote_show_create off). A word that is a function
// or a keyword is taken too: a check taken for one over a changed column is only made again as it was.
// MariaDB writes its texts in single quotes with backslash escapes, whatever the session's sql_mode.
std::vector<std::string> NamesRead(const std::string &clause) {
    std::vector<std::string> out;
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    auto word = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    for (size_t i = 0; i < clause.size(); ++i) {
        const char c = clause[i];
        if (c == '\'') {
            for (++i; i < clause.size() && clause[i] != c; ++i)
                if (clause[i] == '\\')
                    ++i;
        } else if (c == '`' || c == '"') {
            std::string name;
            for (++i; i < clause.size(); ++i) {
                if (clause[i] == c && (i + 1 >= clause.size() || clause[i + 1] != c))
                    break;
                i += clause[i] == c ? 1 : 0;
                name += upper(clause[i]);
            }
            out.push_back(std::move(name));
        } else if (word(c)) {
            std::string name;
            for (; i < clause.size() && word(clause[i]); ++i)
                name += upper(clause[i]);
            --i;
            out.push_back(std::move(name));
        }
    }
    return out;
}

// A condition as MariaDB writes it, for a session under NO_BACKSLASH_ESCAPES: each text's escapes read and
// its quotes doubled, so that the condition made again compares with the same texts. False for a text the
// session cannot write (a NUL byte).
bool ClauseWithoutBackslashes(const std::string &clause, std::string &out) {
    out.clear();
    for (size_t i = 0; i < clause.size(); ++i) {
        out += clause[i];
        if (clause[i] != '\'')
            continue;
        for (++i; i < clause.size() && clause[i] != '\''; ++i) {
            char c = clause[i];
            if (c == '\\' && i + 1 < clause.size()) {
                c = clause[++i];
                switch (c) {
                case '0':
                    return false;
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'Z':
                    c = '\032';
                    break;
                case '%':
                case '_':
                    // LIKE's escapes keep their backslash.
                    out += '\\';
                    break;
                default:
                    break;
                }
            }
            out += c;
            if (c == '\'')
                out += c;
        }
        if (i < clause.size())
            out += '\'';
    }
    return true;
}

} // namespace

bool tMySQLConnection::ShowChecks(const tString &table, std::vector<tShownCheck> &out) {
    out.clear();
    const tMyServer server = ServerKind();
    if (server == tMyServer::MySQL)
        return true;
    tString sql(
        "select level = 'Column', constraint_name, check_clause from information_schema.check_constraints "
        "where constraint_schema = database() and table_name = ");
    AppendLiteral(sql, table.c_str());
    sql += " order by constraint_name";
    std::unique_ptr<tMySQLStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    bool read = server == tMyServer::MariaDB && stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false) &&
                stmt->GetColumnCount() >= 3;
    while (read && stmt->Fetch()) {
        tShownCheck check;
        check.column = stmt->FieldAsDouble(0) != 0;
        tString name = stmt->FieldText(1);
        name.Trim();
        check.name = name.c_str();
        check.clause = stmt->FieldText(2).c_str();
        check.reads = NamesRead(check.clause);
        read = !check.name.empty() && !check.clause.empty();
        if (read && !m_backslashEscapes) {
            std::string written;
            check.writable = ClauseWithoutBackslashes(check.clause, written);
            check.clause = written;
        }
        out.push_back(std::move(check));
    }
    read = read && stmt->GetLastError() == 0;
    if (read)
        return true;
    tString text;
    text.sprintf(
        Tr("Table [%s] cannot be rebuilt: its CHECK constraints, which a column made again must keep, "
           "could not be read.\n"),
        table.c_str());
    SetError(-19, kAlterStructure, text.c_str(), true);
    return false;
}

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
    tAlterLock alterLock(*this, table);
    if (!alterLock.Take(kAlterTable) || !DropInterruptedWork(table, kAlterTable))
        return false;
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

void tMySQLConnection::IndexParts(const tShownIndex &index, tString &head, tString &keys) {
    head.Clear();
    const bool textual = index.kind == "FULLTEXT" || index.kind == "SPATIAL";
    if (textual) {
        head += index.kind.c_str();
        head += " ";
    } else if (index.unique) {
        head += "UNIQUE ";
    }
    head += "INDEX ";
    MyAppendQuotedName(head, index.shownName.c_str());
    keys = "(";
    for (size_t k = 0; k < index.columns.size(); ++k) {
        if (k > 0)
            keys += ", ";
        MyAppendQuotedName(keys, index.columns[k].c_str());
        if (k < index.prefixes.size() && index.prefixes[k] > 0) {
            tString prefix;
            prefix.sprintf("(%d)", static_cast<int>(index.prefixes[k]));
            keys += prefix;
        }
        if (k < index.descending.size() && index.descending[k])
            keys += " DESC";
    }
    keys += ")";
    // BTREE is the server's own choice: written out, it would stop MariaDB making a unique key longer than a
    // B-tree takes into a hash.
    if (index.kind == "HASH")
        keys += " USING HASH";
    if (!index.comment.empty()) {
        keys += " COMMENT ";
        AppendLiteral(keys, index.comment.c_str());
    }
    if (index.ignored)
        keys += " IGNORED";
}

tString tMySQLConnection::CreateIndexText(const tShownIndex &index, const tString &table) {
    tString head, keys;
    IndexParts(index, head, keys);
    return "CREATE " + head + " ON " + table + " " + keys;
}

tString tMySQLConnection::IndexClause(const tShownIndex &index) {
    tString head, keys;
    IndexParts(index, head, keys);
    return head + " " + keys;
}

tString tMySQLConnection::DropIndexText(const tShownIndex &index, const tString &table) {
    tString sql("DROP INDEX ");
    MyAppendQuotedName(sql, index.shownName.c_str());
    sql += " ON ";
    sql += table;
    return sql;
}

tString tMySQLConnection::DropLostIndexes(const std::vector<tShownIndex> &indexes,
                                          const tActionFieldList &actions) {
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

    // What a rebuild of an earlier version left behind may be the only copy of its values: never drop it.
    if (CanOpen(backup.c_str())) {
        tString text;
        text.sprintf(Tr("Table [%s] cannot be rebuilt: the backup table [%s] of an earlier rebuild still "
                        "exists.\n"),
                     table.c_str(), backup.c_str());
        SetError(-19, kAlterStructure, text.c_str(), true);
        return false;
    }
    tAlterLock alterLock(*this, table);
    if (!alterLock.Take(kAlterStructure) || !DropInterruptedWork(table, kAlterStructure))
        return false;
    // Writers wait from here to the end of the change: a write committed after the values are read into
    // the work columns would otherwise be lost with the old column.
    tTableWriteLock writeLock(*this);
    if (!writeLock.Take(table, kAlterStructure))
        return false;

    // Before any DDL: the rows, the changes that would lose values and the indexes as the catalogue has them.
    tRestructurePlan plan(*this, RestructureTexts(), kAlterStructure);
    if (!plan.Prepare(*definition, actions))
        return false;
    if (!work)
        return true;

    // The indexes that hold a re-created column go with it and come back over the new one, in the statement
    // that puts the new columns in place.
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

    std::vector<tShownColumn> before;
    if (!ShowColumns(table, before))
        return false;
    auto shown = [&](const tString &name) -> const tShownColumn * {
        for (const tShownColumn &column : before)
            if (column.name == name.c_str())
                return &column;
        return nullptr;
    };
    // The columns the server sets on every update (ON UPDATE CURRENT_TIMESTAMP), every one of which is there
    // while the values are copied: the copy sets them to themselves first, which keeps every row's value (an
    // UPDATE that changes a row without naming such a column gives it the time of the change).
    tString held;
    for (const tShownColumn &column : before) {
        if (column.onUpdate.empty())
            continue;
        const tString name = MyColumnName(column.shownName.c_str());
        held += name + " = " + name + ", ";
    }
    // MariaDB drops a check with a column it reads (the column's own, or one of the table over that column
    // alone) and refuses the drop of a column that a check over others reads: every check that reads a
    // column made again is made again in the statement that puts the column in place.
    std::vector<tShownCheck> checks;
    if (!ShowChecks(table, checks))
        return false;
    auto readsRecreated = [&](const tShownCheck &check) {
        for (const std::string &column : check.reads) {
            const tActionField *action = actionOf(column);
            if (action && Recreated(*action))
                return true;
        }
        return false;
    };
    auto ownCheck = [&](const tActionField &action) -> const tShownCheck * {
        for (const tShownCheck &check : checks)
            if (check.column && strcasecmp(check.name.c_str(), action.Name.c_str()) == 0)
                return &check;
        return nullptr;
    };
    auto remade = [&](const tShownCheck &check) {
        if (!check.column)
            return readsRecreated(check);
        for (int32_t i = 0; i < actions.Count(); ++i)
            if (Recreated(*actions[i]) && ownCheck(*actions[i]) == &check)
                return true;
        return false;
    };
    for (const tShownCheck &check : checks) {
        if (check.writable || !remade(check))
            continue;
        tString text;
        text.sprintf(
            Tr("Table [%s] cannot be rebuilt in this session: its CHECK constraint [%s] holds a text "
               "that cannot be written under NO_BACKSLASH_ESCAPES.\n"),
            table.c_str(), check.name.c_str());
        SetError(-19, kAlterStructure, text.c_str(), true);
        return false;
    }
    auto wasNullable = [&](const tString &name) {
        const tShownColumn *column = shown(name);
        return column != nullptr && column->nullable;
    };

    tString native;
    // A column as the change makes it, after its name.
    auto columnType = [&](const tActionField &action) {
        tString text;
        GetFieldType(text, action.Type, action.Length, action.Decimals, native, false);
        // A text column made again keeps its own collation, and with it its character set: the table's
        // default could not hold its values, or would compare them otherwise.
        const tShownColumn *old = shown(action.Name);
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
    // A column made again keeps its name as the server has it (its case, a reserved word quoted); an added
    // one is written as CREATEFILE writes it.
    auto columnName = [&](const tActionField &action) {
        const tShownColumn *old = shown(action.Name);
        return old != nullptr && Recreated(action) ? MyColumnName(old->shownName.c_str()) : action.Name;
    };

    // Each column made again is first made beside the old one, as a work column the values are copied into;
    // one statement then drops the old columns and puts the work columns in their place, with the indexes
    // over them. MariaDB carries that statement out whole or not at all (a killed server's included), and
    // until it runs the table keeps every column and value it had: a failure, a lost connection or a killed
    // server leaves it as it was, beside work columns the undo (or the next change of the table, or the
    // server's next start) drops. The columns the change adds come as work columns as well, in the order of
    // the change among the others: the table takes them all at its end in that order.
    std::vector<tString> added;
    tString sql("ALTER TABLE ");
    sql += table;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (!Recreated(action) && !(action.Flags & kAdded))
            continue;
        sql += added.empty() ? " ADD COLUMN " : ", ADD COLUMN ";
        sql += WorkColumn(i);
        sql += " ";
        sql += columnType(action);
        added.push_back(WorkColumn(i));
    }
    const char *step = "add the work columns";
    bool adding = false; // the statement that puts the work columns in place has been sent
    auto fail = [&](const std::string &error) {
        if (added.empty())
            return RefuseFailedRebuild(*this, kAlterStructure, table.c_str(), step, nullptr, error);
        bool left = true;
        const bool undone = DropWorkColumns(table, added, adding, left);
        if (undone && !left) {
            // The last statement went through before the connection was lost: the change is made.
            tString text;
            text.sprintf(Tr("Table [%s] was changed, but the connection to the database was lost before "
                            "it answered; its fields are registered by the next change. %s"),
                         table.c_str(), error.c_str());
            SetError(-19, kAlterStructure, text.c_str(), true);
            return false;
        }
        if (undone)
            return RefuseFailedRebuild(*this, kAlterStructure, table.c_str(), step, nullptr, error);
        tString text;
        text.sprintf(Tr("The change of table [%s] failed at the step \"%s\"; the table keeps its columns and "
                        "values as they were, beside the work columns of the change, which the next change "
                        "of the table or the server's next start drops. %s"),
                     table.c_str(), step, error.c_str());
        SetError(-19, kAlterStructure, text.c_str(), true);
        return false;
    };
    auto failed = [&]() { return fail(GetLastErrorText()); };
    if (!added.empty() && !Exec(sql.c_str(), kAlterStructure)) {
        // Nothing of a statement that failed is made; one whose answer the lost connection took may have
        // been.
        const std::string error = GetLastErrorText();
        if (!IsConnectionLost())
            added.clear();
        return fail(error);
    }

    // The values, converted, into the work columns.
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
        update += WorkColumn(i);
        update += " = ";
        if ((action.Flags & kTypeChanged) && action.OldType == 'N') {
            update += "substring(";
            update += MyNumberText(name.c_str());
            update += ",1,";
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
    }
    step = "copy the values into the work columns";
    if (items && !UpdateEveryBlock(table, update))
        return failed();

    // One statement: the old columns and the columns dropped go, the work columns take their names, and the
    // indexes over the changed columns are made again.
    step = "put the changed columns in place";
    sql = "ALTER TABLE ";
    sql += table;
    sql += DropLostIndexes(indexes, actions);
    bool first = true;
    auto clause = [&](const tString &text) {
        sql += first ? " " : ", ";
        first = false;
        sql += text;
    };
    for (const tShownIndex &index : rebuilt) {
        tString drop("DROP INDEX ");
        MyAppendQuotedName(drop, index.shownName.c_str());
        clause(drop);
    }
    for (const tShownCheck &check : checks)
        if (!check.column && readsRecreated(check)) {
            tString drop("DROP CONSTRAINT ");
            MyAppendQuotedName(drop, check.name.c_str());
            clause(drop);
        }
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &action = *actions[i];
        if (action.Flags & (kDropped | kTypeChanged | kLengthChanged))
            clause("DROP COLUMN " + MyColumnName(action.Name.c_str()));
    }
    // A column made again takes its place in the table again, after the column before it there (in the
    // table's order, so that the one it follows is in place already), with its own check.
    std::vector<bool> placed(static_cast<size_t>(actions.Count()), false);
    tString previous;
    auto change = [&](int32_t i) {
        const tActionField &action = *actions[i];
        tString text = "CHANGE COLUMN " + WorkColumn(i) + " " + columnName(action) + " " + columnType(action);
        if (const tShownCheck *check = Recreated(action) ? ownCheck(action) : nullptr)
            text += tString("CHECK (") + check->clause.c_str() + ")";
        return text;
    };
    for (const tShownColumn &column : before) {
        int32_t i = 0;
        while (i < actions.Count() && actions[i]->Name != column.name.c_str())
            ++i;
        const tActionField *action = i < actions.Count() ? actions[i] : nullptr;
        if (action && (action->Flags & kDropped) && !Recreated(*action))
            continue;
        if (action && Recreated(*action)) {
            clause(change(i) + (previous.IsEmpty() ? tString(" FIRST") : " AFTER " + previous));
            placed[static_cast<size_t>(i)] = true;
            previous = columnName(*action);
        } else {
            previous = MyColumnName(column.shownName.c_str());
        }
    }
    // The columns added come at the table's end, in the order of the change.
    for (int32_t i = 0; i < actions.Count(); ++i)
        if ((Recreated(*actions[i]) || (actions[i]->Flags & kAdded)) && !placed[static_cast<size_t>(i)])
            clause(change(i));
    for (const tShownIndex &index : rebuilt)
        clause("ADD " + IndexClause(index));
    for (const tShownCheck &check : checks)
        if (!check.column && readsRecreated(check)) {
            tString add("ADD CONSTRAINT ");
            MyAppendQuotedName(add, check.name.c_str());
            add += " CHECK (";
            add += check.clause.c_str();
            add += ")";
            clause(add);
        }
    adding = true;
    if (!Exec(sql.c_str(), kAlterStructure))
        return failed();
    return true;
}

bool tMySQLConnection::DropInterruptedWork(const tString &table, const char *where) {
    tString sql("select column_name from information_schema.columns where table_schema = database() and "
                "table_name = ");
    AppendLiteral(sql, table.c_str());
    sql += " and column_name like '#ALTER!_%' escape '!' order by ordinal_position";
    std::vector<std::string> left;
    {
        std::unique_ptr<tMySQLStmt> stmt(NewStmt());
        if (!stmt->ExecDirect(sql.c_str(), where, true, false) || stmt->GetColumnCount() < 1)
            return false;
        while (stmt->Fetch())
            left.emplace_back(stmt->FieldText(0).c_str());
    }
    if (left.empty())
        return true;
    tString drop("ALTER TABLE ");
    drop += table;
    for (size_t k = 0; k < left.size(); ++k) {
        drop += k == 0 ? " DROP COLUMN " : ", DROP COLUMN ";
        MyAppendQuotedName(drop, left[k].c_str());
    }
    if (!Exec(drop.c_str(), where))
        return false;
    tString text;
    text.sprintf(Tr("Table [%s]: a change of it was cut short; its %d work column(s) were dropped, and the "
                    "table is as it was before that change.\n"),
                 table.c_str(), static_cast<int>(left.size()));
    LogWarning(where, text.c_str());
    return true;
}

void tMySQLConnection::DropEveryInterruptedWork() {
    const char *where = "tMySQLConnection::InitialCheckUp";
    std::vector<std::string> tables;
    {
        std::unique_ptr<tMySQLStmt> stmt(NewStmt());
        if (!stmt->ExecDirect(
                "select distinct table_name from information_schema.columns where table_schema = "
                "database() and column_name like '#ALTER!_%' escape '!'",
                where, true, false) ||
            stmt->GetColumnCount() < 1)
            return;
        while (stmt->Fetch())
            tables.emplace_back(stmt->FieldText(0).c_str());
    }
    for (const std::string &name : tables) {
        tString table(name.c_str());
        if (!MyIsIdentifier(table.c_str()))
            continue;
        // A change of the table running now (another session, another server) has it: left to that change.
        tAlterLock lock(*this, table);
        if (lock.Take(where))
            DropInterruptedWork(table, where);
        ClearLastError();
    }
}

bool tMySQLConnection::DropWorkColumns(const tString &table, const std::vector<tString> &work, bool last,
                                       bool &left) {
    left = true;
    auto drop = [&](tMySQLConnection &on) {
        tString sql("ALTER TABLE ");
        sql += table;
        for (size_t k = 0; k < work.size(); ++k) {
            sql += k == 0 ? " DROP COLUMN " : ", DROP COLUMN ";
            sql += work[k];
        }
        return on.Exec(sql.c_str(), kAlterStructure);
    };
    if (!IsConnectionLost())
        return drop(*this);
    // The lost session may still be running its last statement: its change lock, which the server frees as
    // the session ends, says when it is over.
    tMySQLConnection fresh(GetDBMSName(), GetAlias(), GetUser(), GetPassword(), this);
    fresh.SetUp();
    fresh.SetLoginConnectionString(GetLoginConnectionString().c_str());
    if (!fresh.Connect())
        return false;
    bool done = false;
    {
        tAlterLock lock(fresh, table);
        if (lock.Take(kAlterStructure, 60)) {
            tString sql("select count(*) from information_schema.columns where table_schema = database() and "
                        "table_name = ");
            fresh.AppendLiteral(sql, table.c_str());
            sql += " and column_name like '#ALTER!_%' escape '!'";
            tString count;
            if (fresh.QueryText(sql.c_str(), kAlterStructure, count)) {
                const bool some = std::strcmp(count.c_str(), "0") != 0;
                left = some || !last;
                done = !some || drop(fresh);
            }
        }
    }
    fresh.Disconnect();
    return done;
}

bool tMySQLConnection::UpdateEveryBlock(const tString &table, const tString &update) {
    tString sql;
    sql.sprintf("select distinct floor((R_E_C_N_O_ - 1) / %lld) from %s order by 1",
                static_cast<long long>(kBlock), table.c_str());
    std::vector<int64_t> blocks;
    {
        std::unique_ptr<tMySQLStmt> stmt(NewStmt());
        if (!stmt->ExecDirect(sql.c_str(), kAlterStructure, true, false) || stmt->GetColumnCount() < 1)
            return false;
        int64_t block = 0;
        while (stmt->Fetch()) {
            if (!TakeWholeNumber(stmt->FieldAsDouble(0), -kDbMaxRecno, kDbMaxRecno, block, kAlterStructure,
                                 table.c_str(), "a block of R_E_C_N_O_"))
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
        if (!ExecInBlocks(update.c_str(), kAlterStructure, last, false, first))
            return false;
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
    // A number is copied as its decimal digits (MyNumberText), fractions and sign included; the texts of
    // dates and logicals are carried as they are.
    texts.DropsFractions = false;
    texts.LossCondition = [](tLossTest test, const tActionField &a) -> std::optional<tString> {
        tString out;
        tString length;
        length.sprintf("%d", static_cast<int>(a.Length));
        const tString name = MyColumnName(a.Name.c_str());
        if (test == tLossTest::TooManyDigits)
            out = MyNumberTextLost(name.c_str(), a.Length);
        else if (test == tLossTest::CutText)
            out = tString("CHAR_LENGTH(RTRIM(") + name + ")) > " + length;
        else
            return std::nullopt;
        return out;
    };
    return texts;
}

} // namespace vandrel
