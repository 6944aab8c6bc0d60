// The portable SQL work of the connection base; drivers override what their DBMS does differently.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/sqlident.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBConnection", text);
}

// Width of a record-number range, not a number of rows: where the numbers have gaps, a block
// touches fewer rows.
constexpr int64_t kBlockSize = 4096;
// A block that keeps hitting lock time-outs is given up after this many retries: a row lock held by a hung
// session must not keep a pack running for ever.
constexpr int kLockTimeoutRetries = 10;
// Used by PackTable as an exclusive lower bound, so the first row it can reach has number
// 3000000001. The value does not fit a signed 32-bit integer, hence the 64-bit type.
constexpr int64_t kLargeRecnoStart = 3000000000LL;

void AppendInt(tString &text, int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value));
    text += buffer;
}

// A text shorter than the prefix fails at its own terminator, so nothing behind it is read; an
// empty prefix matches any text.
bool StartsWithNoCase(const char *text, const char *prefix) {
    for (; *prefix; ++text, ++prefix)
        if (std::toupper(static_cast<unsigned char>(*text)) !=
            std::toupper(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

} // namespace

// Exact name first, then the same name in any case (catalogues differ in the case they report).
tField *FindFieldAnyCase(const tTableDefinition &definition, const char *name) {
    if (tField *field = definition.FindField(name))
        return field;
    // If several names differ only in case, the first in definition order wins.
    for (uint16_t i = 0; i < definition.GetFieldCount(); ++i) {
        tField *field = definition.GetField(i);
        if (field->Name.CompareNoCase(name) == 0)
            return field;
    }
    return nullptr;
}

// Quotes inside the value are doubled, so O'Neil becomes 'O''Neil'; a null value gives the empty
// literal ''. Text values that go into the statements built here should pass through this method,
// or a quote in them would end the literal early.
void tDBConnection::AppendLiteral(tString &sql, const char *value) {
    sql += '\'';
    for (const char *p = value ? value : ""; *p; ++p) {
        if (*p == '\'')
            sql += '\'';
        sql += *p;
    }
    sql += '\'';
}

void tDBConnection::AppendDefaultClause(tString &out, char type, int32_t length, const char *origin) {
    constexpr int32_t kMaxDefaultBlanks = 252;
    switch (type) {
    case 'A':
    case 'C':
    case 'D': {
        out += "default '";
        // With TrimRightSpace the default is a single blank whatever the length. Otherwise a
        // column of 10 gets 10 blanks and one of 300 gets 252; a length of zero or less gives an
        // empty literal.
        int32_t blanks = GetSettings().TrimRightSpace ? 1 : std::min(length, kMaxDefaultBlanks);
        for (int32_t i = 0; i < blanks; ++i)
            out += ' ';
        out += "'";
        break;
    }
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'Z':
        out += "default 0.0";
        break;
    case 'L':
        out += "default 'F'";
        break;
    case 'R':
        out += "default 0";
        break;
    default:
        // An unknown letter is only logged and out stays as it was, so the caller's column text
        // simply has no default clause.
        ConsoleLogPrintf("[%s] Unknown field type %c\n", origin, type);
        break;
    }
}

bool tDBConnection::IsSafeName(const char *name, bool allowOwner) {
    return IsSafeSQLName(name, allowOwner);
}

// Gate for methods that put an object name into SQL text unquoted: names cannot go through
// AppendLiteral, so they are checked before the statement is built. A refusal leaves -19 on the
// connection. The precision in the format bounds how much of an overlong name reaches the message.
bool tDBConnection::CheckSQLName(const char *name, const char *source) {
    if (IsSafeName(name))
        return true;
    tString text;
    text.sprintf(Tr("Invalid object name [%.*s].\n"), kMaxSQLNameLength, name ? name : "");
    SetError(-19, source, text.c_str(), false);
    return false;
}

// Tests a name against two limits that measure different things. The database limit applies to the
// part after the last dot, the registry limit to the whole text, because that is what the server's
// own tables store. For "own.ABC" the database compares 3 characters and the registry 7.
bool tDBConnection::CheckNameRoom(const char *name, tRegistryName kind, const char *source, bool registered,
                                  int32_t databaseLimit) {
    const char *text = name ? name : "";
    const char *dot = std::strrchr(text, '.');
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    const int32_t part = static_cast<int32_t>(std::strlen(dot ? dot + 1 : text));
    // A databaseLimit of zero or less means the connection's general identifier limit.
    const int32_t database = databaseLimit > 0 ? databaseLimit : IdentifierLimit();
    // INT32_MAX switches the registry limit off for names that are not registered.
    int32_t registry = INT32_MAX;
    if (registered) {
        const char *owner = GetCatalogOwner();
        // The catalogue owner's length goes into the calculation because registry rows store the
        // owner in front of the name.
        registry = RegistryNameRoom(kind, owner ? static_cast<int32_t>(std::strlen(owner)) : 0);
    }
    if (part <= database && length <= registry)
        return true;
    const char *what = kind == tRegistryName::Field          ? "field"
                       : kind == tRegistryName::VirtualIndex ? "index"
                                                             : "table";
    tString message;
    // When both limits are exceeded, the database's is the one reported.
    if (part > database)
        message.sprintf(Tr("[ERROR] The %s name [%.*s] has %d characters: the database takes %d.\n"), what,
                        kMaxSQLNameLength, text, part, database);
    else
        message.sprintf(
            Tr("[ERROR] The %s name [%.*s] has %d characters: the server's own tables hold %d.\n"), what,
            kMaxSQLNameLength, text, length, registry);
    SetError(-19, source, message.c_str(), true);
    return false;
}

bool tDBConnection::SupportsTransactionalDDL() {
    return GetDBMSType() == DBMS_POSTGRES || GetDBMSType() == DBMS_MSSQL;
}

// Runs one statement on a statement object of its own, which is released on return, so no result
// can be read afterwards. Failing to get a statement object gives false just like a failing
// execution.
bool tDBConnection::ExecOwnStatement(const char *sql, const char *source) {
    tAutoStatement statement(CreateStatement());
    return statement.Get() && statement->ExecDirect(sql, source, true, false);
}

// The refusal names the constraint or index that holds the duplicate ahead of the duplicate value, which
// is the client's ("Violation of PRIMARY KEY constraint 'T_PK'. ... The duplicate key value is (5).",
// "duplicate key value violates unique constraint "t_pk" DETAIL: Key ..."): the first name quoted after
// "constraint" or "index" is the one refused, and only the record-number key T_PK counts, as the gateway
// names it. A value that holds the key's name further on does not, nor the statement the text carries after
// the DBMS's message (" ( From <where> )").
bool tDBConnection::IsRecnoKeyViolation(const tTableDefinition &definition) {
    // A view has no key of its own; the violated key belongs to its master table, so the expected
    // name is built from that one. Any owner prefix is dropped before "_PK" is added.
    const char *table = definition.IsView() ? definition.GetMasterName() : definition.GetName();
    if (const char *dot = std::strrchr(table, '.'))
        table = dot + 1;
    const std::string key = std::string(table) + "_PK";
    const char *error = GetLastErrorText();
    const char *from = std::strstr(error, " ( From ");
    // The search ends where the appended statement text begins, since that text could itself
    // contain the words and quotes looked for.
    const char *limit = from != nullptr ? from : error + std::strlen(error);
    const char *named = nullptr;
    for (const char *at = error; at < limit && named == nullptr; ++at) {
        for (const char *word : {"constraint ", "index "}) {
            const size_t length = std::strlen(word);
            // The word must be followed directly by a quote; a message that merely mentions a
            // constraint or index does not match. Both quote characters are accepted, and the one
            // found must also close the name.
            if (strncasecmp(at, word, length) == 0 && (at[length] == '\'' || at[length] == '"')) {
                named = at + length;
                break;
            }
        }
    }
    if (named == nullptr)
        return false;
    const char quote = *named++;
    const char *end = named;
    while (end < limit && *end != quote)
        ++end;
    // A name without a closing quote ahead of the limit was cut off and cannot be compared.
    if (end == limit)
        return false;
    // Moving past each dot drops schema and table qualifiers: "dbo.T.T_PK" is compared as "T_PK".
    // Comparing the length as well stops a longer name such as "T_PK2" from matching on its first
    // characters.
    for (const char *dot = named; dot < end; ++dot)
        if (*dot == '.')
            named = dot + 1;
    return static_cast<size_t>(end - named) == key.size() && strncasecmp(named, key.c_str(), key.size()) == 0;
}

bool tDBConnection::ExecInBlocks(const char *sql, const char *source, int64_t lastRecno, bool hasWhere,
                                 int64_t firstRecno, tStatusAbs *status) {
    // Each pass covers the numbers above lower up to and including lower + 4096. From 0 to 10000
    // the ranges are 1-4096, 4097-8192 and 8193-12288, so the last one may reach past lastRecno.
    // When firstRecno is not below lastRecno nothing is executed and the result is true.
    for (int64_t lower = firstRecno; lower < lastRecno; lower += kBlockSize) {
        if (status) {
            tString progress("EXECINBLOCKS,");
            AppendInt(progress, lower + kBlockSize);
            progress += ",";
            AppendInt(progress, lastRecno);
            status->SetStatus(progress.c_str());
        }
        tString block(sql);
        // The range is simply appended, so sql must end where a condition can follow, and hasWhere
        // must tell the truth about it. An OR at the top level of the caller's condition would
        // need parentheses, because AND binds tighter and the range would limit only its last
        // part.
        block += hasWhere ? " AND R_E_C_N_O_ > " : " WHERE R_E_C_N_O_ > ";
        AppendInt(block, lower);
        block += " AND R_E_C_N_O_ <= ";
        AppendInt(block, lower + kBlockSize);
        bool done = false;
        // A terminated session is noticed before each block and again after each lock time-out;
        // either way the block counts as not done and the method fails.
        bool stopped = m_session && m_session->IsTerminated();
        // Every attempt uses a new statement object. Only a lock time-out is retried: the first
        // try plus ten retries make at most eleven executions of a block, and any other error ends
        // the loop at once.
        for (int retry = 0; !stopped; ++retry) {
            tAutoStatement statement(CreateStatement());
            if (!statement.Get())
                break;
            done = statement->ExecDirect(block.c_str(), source, true, false);
            if (done || !statement->IsLockTimeout() || retry >= kLockTimeoutRetries)
                break;
            stopped = m_session && m_session->IsTerminated();
        }
        if (!done) {
            // The first figure is the record number reached, not a count of changed rows. No
            // rollback happens here, so what becomes of the earlier blocks depends on the caller's
            // transaction.
            tString text;
            text.sprintf(Tr("ExecInBlocks operation FAILED. Processed %lld of %lld record(s)."),
                         static_cast<long long>(lower), static_cast<long long>(lastRecno));
            SetErrorText(text.c_str(), source, true);
            return false;
        }
    }
    return true;
}

// Removes the rows marked as deleted for good. The table name is taken from the cached definition
// rather than from the argument, and the work goes through ExecInBlocks so that no single
// statement locks all marked rows of a big table.
bool tDBConnection::PackTable(const char *table) {
    const char *source = "tDBConnection::PackTable";
    if (!CheckSQLName(table, source))
        return false;
    tTableDefPtr definition = GetCacheTableDef(table, GetAlias(), true);
    if (!definition)
        return false;
    // The result serves as the upper end of the record-number ranges; a negative value means it
    // could not be read.
    int64_t last = GetRecCount(definition->GetName(), false);
    if (last < 0)
        return false;
    // Starting at the large bound skips all numbers up to 3000000000, which saves some 730000
    // empty blocks when a table's numbering begins there. Other tables start at 0, so that record
    // number 1 falls in the first block.
    int64_t first = 0;
    if (!definition->IsAutoRecno() && definition->IsLargeRecno() && GetTestLargeRecno())
        first = kLargeRecnoStart;
    tString sql("DELETE FROM ");
    sql += GetOwner();
    sql += definition->GetName();
    sql += " WHERE D_E_L_E_T_ = '*'";
    return ExecInBlocks(sql.c_str(), source, last, true, first);
}

// Decides whether a table matches its backup. Without more the row counts must be equal, and only
// counts are compared; with more the table may hold additional rows, but each record number of the
// backup must be found in it.
bool tDBConnection::BackupHoldsEveryRow(const char *table, const char *backup, const char *source, bool more) {
    const double inTable = GetTableCount(table, "");
    const double copied = GetTableCount(backup, "");
    if (inTable < 0 || copied < 0)
        return false;
    tString text;
    // A table with fewer rows than its backup must lack some of them, so even with more the answer
    // is known without the slower NOT EXISTS query.
    if (!more || inTable < copied) {
        if (inTable == copied)
            return true;
        text.sprintf(Tr("Table [%s] holds %.0f rows and its backup %.0f."), table, inTable, copied);
        SetError(-19, source, text.c_str(), false);
        return false;
    }
    // The condition is run over the backup, so it refers to the backup by its full name, while the
    // alias X keeps the columns of the inner table apart. Each row counted is a backup row whose
    // record number the table lacks.
    tString absent("NOT EXISTS (SELECT 1 FROM ");
    absent += GetOwner();
    absent += table;
    absent += " X WHERE X.R_E_C_N_O_ = ";
    absent += GetOwner();
    absent += backup;
    absent += ".R_E_C_N_O_)";
    const double missing = GetTableCount(backup, absent.c_str());
    if (missing == 0)
        return true;
    // A negative count means the query failed: the answer is still false, but no message about
    // missing rows is set.
    if (missing > 0) {
        text.sprintf(Tr("Table [%s] lacks %.0f of the rows of its backup [%s]."), table, missing, backup);
        SetError(-19, source, text.c_str(), false);
    }
    return false;
}

// Returns -1 on a refused name or a failed query, which callers must tell apart from an empty
// table's 0. The condition goes into the statement unchanged, so it has to be complete SQL without
// the word WHERE, and its literals must already be quoted.
double tDBConnection::GetTableCount(const char *table, const char *condition) {
    const char *source = "tDBConnection::GetTableCount";
    if (!CheckSQLName(table, source))
        return -1;
    tString sql("SELECT COUNT(*) AS TOTAL FROM ");
    sql += GetOwner();
    sql += table;
    if (condition && *condition) {
        sql += " WHERE ";
        sql += condition;
    }
    tAutoStatement statement(CreateStatement());
    if (!statement.Get() || !statement->ExecDirect(sql.c_str(), source, true, false))
        return -1;
    return statement->Fetch() ? statement->FieldAsDouble(0) : 0;
}

// Without an index name this is the plain table test. With one, the answer comes from the cached
// table definition and not from a new catalogue query, so it is only as fresh as the cache.
bool tDBConnection::CanOpen(const char *table, const char *index) {
    if (index == nullptr || *index == '\0')
        return CanOpen(table);
    tTableDefPtr definition = GetCacheTableDef(table, GetAlias(), false);
    if (!definition)
        return false;
    for (int32_t i = 0; i < definition->GetIndexCount(); ++i)
        if (definition->GetIndex(i)->Name.CompareNoCase(index) == 0)
            return true;
    return false;
}

// Replaces the table's unique index T_UNQ by one over the given key fields plus a technical
// column. Returns 0 on success, -11 when the table has no definition and -19 for other failures.
// All names are checked before the first change; after that the steps run in order: missing
// column, its values in deleted rows, drop of the old index, creation of the new one.
int32_t tDBConnection::UniqueKey(const char *tableName, const char *keyExpression) {
    const char *source = "tDBConnection::UniqueKey";
    tString table(tableName ? tableName : "");
    table.Trim();
    table.Upper();
    tString key(keyExpression ? keyExpression : "");
    key.Upper();
    // Key expressions may join fields with '+' or ','; one separator is enough for the loop below.
    key.ReplaceChar('+', ',');
    if (!CheckSQLName(table.c_str(), source))
        return -19;
    tTableDefPtr definition = GetCacheTableDef(table.c_str(), GetAlias(), false);
    if (!definition)
        return -11;
    if (definition->IsView()) {
        SetError(-19, source, Tr("Unable to create unique index over a VIEW"), true);
        return -19;
    }

    // Every key field must be a column of the table before anything is changed.
    tString keyFields;
    // Cuts the key at its commas and rebuilds it with the names as the definition spells them:
    // "branch + code" ends as the definition's names for BRANCH and CODE joined by a comma.
    // Letting start equal the length covers a key ending in a comma, whose last item is empty and
    // skipped like other empty ones.
    for (int start = 0; start <= key.Length();) {
        int comma = key.FindChar(',', start);
        int end = comma < 0 ? key.Length() : comma;
        tString item = key.Copy(start, end - start);
        item.Trim();
        start = end + 1;
        if (item.IsEmpty())
            continue;
        tField *field = FindFieldAnyCase(*definition, item.c_str());
        if (!field || !IsSafeName(field->Name.c_str(), false)) {
            tString text;
            text.sprintf(Tr("Unable to create unique index - field [%.*s] not found on table [%s]"),
                         kMaxSQLNameLength, item.c_str(), table.c_str());
            SetError(-19, source, text.c_str(), true);
            return -19;
        }
        if (!keyFields.IsEmpty())
            keyFields += ",";
        keyFields += field->Name;
    }

    tString indexName(table);
    indexName += "_UNQ";
    // Asked before the alteration and the drop, because the answer later decides whether a drop is
    // needed and whether there is an old index to restore.
    bool oldExists = CanOpen(table.c_str(), indexName.c_str());
    tString dropText;
    DropIndex(dropText, table.c_str(), indexName.c_str());
    // An empty key expression asks only for removal: the old index is dropped if there is one, and
    // having none is a success.
    if (keyFields.IsEmpty())
        return !oldExists || ExecOwnStatement(dropText.c_str(), source) ? 0 : -19;

    // The technical column ends the index key, so rows with equal key fields can coexist when
    // their values in this column differ.
    const char *column = GetUnifiedMode() == 2 ? "R_E_C_I_N_P_" : "R_E_C_D_E_L_";
    if (!FindFieldAnyCase(*definition, column)) {
        // AlterTable is given the ordinary columns without change flags and the new one flagged
        // ADDED. The columns starting with R_E_C_ and the deletion mark are left out of the list.
        tActionFieldList actions;
        for (uint16_t i = 0; i < definition->GetFieldCount(); ++i) {
            tField *field = definition->GetField(i);
            if (StartsWithNoCase(field->Name.c_str(), "R_E_C_") ||
                field->Name.CompareNoCase("D_E_L_E_T_") == 0)
                continue;
            actions.Add(new tActionField(field->Name.c_str(), field->Type, field->Length, field->Decimals));
        }
        auto added = new tActionField(column, 'R', 4, 0);
        added->Flags = tActionField::ADDED;
        actions.Add(added);
        // The cached definition may be in use elsewhere and is only read, so AlterTable works on a
        // private copy.
        std::unique_ptr<tTableDefinition> altered = CopyTableDef(*definition);
        if (!AlterTable(altered.get(), actions))
            return -19;
        // The cached description lacks the new column now.
        RemoveCacheTableDef(table.c_str(), GetAlias());
    }
    // Gives each deleted row its own record number in the column. Two deleted rows 7 and 9 with
    // the same key A are then indexed as (A,7) and (A,9) and do not block the unique index. Rows
    // that already hold the right value are not written again.
    if (std::strcmp(column, "R_E_C_D_E_L_") == 0) {
        tString update("UPDATE ");
        update += GetOwner();
        update += table;
        update += " SET R_E_C_D_E_L_ = R_E_C_N_O_";
        update += " WHERE D_E_L_E_T_ = '*' AND";
        update += " R_E_C_N_O_ != R_E_C_D_E_L_";
        if (!ExecOwnStatement(update.c_str(), source))
            return -19;
    }

    tString create("CREATE UNIQUE INDEX ");
    create += indexName;
    create += " ON ";
    if (GetDBMSType() == DBMS_OPENEDGE)
        create += GetOwner();
    create += table;
    create += "(";
    create += keyFields;
    create += ",";
    create += column;
    create += ")";
    tString storage;
    GetIndexStorageClause(storage);
    create += storage;

    // Creates the index on a separate statement object so that its error code can be examined. On
    // OpenEdge alone, error -210017 leads to a second try that creates the index inactive; this
    // counts as success, and the log tells the administrator that it must still be activated.
    auto createIndex = [&]() {
        tAutoStatement statement(CreateStatement());
        if (!statement.Get())
            return false;
        if (statement->ExecDirect(create.c_str(), source, true, false))
            return true;
        if (GetDBMSType() != DBMS_OPENEDGE || statement->GetLastError() != -210017)
            return false;
        tString inactive(create);
        inactive += " PRO_ACTIVE 'n'";
        if (!statement->ExecDirect(inactive.c_str(), source, true, false))
            return false;
        tString text;
        text.sprintf(
            Tr("[WARNING] Index %s created as INACTIVE index. This index should be activated through "
               "OpenEdge IDXACTIVATE feature for PROUTIL App."),
            indexName.c_str());
        LogError(text.c_str(), false, 0, 1);
        return true;
    };

    if (SupportsTransactionalDDL()) {
        // Drop and create are one unit: a failed create leaves the old index in place.
        StrCmtCtl();
        bool ok = (!oldExists || ExecOwnStatement(dropText.c_str(), source)) && createIndex();
        if (ok)
            ok = Commit();
        else
            Rollback();
        EndCmtCtl();
        return ok ? 0 : -19;
    }
    // The old index has the same name as the new one, so it must go first. From here on a failed
    // creation leaves the table without a unique index unless the code below rebuilds it.
    if (oldExists && !ExecOwnStatement(dropText.c_str(), source))
        return -19;
    if (createIndex())
        return 0;
    if (oldExists) {
        // Without transactional DDL, put the previous unique index back from the definition.
        for (int32_t i = 0; i < definition->GetIndexCount(); ++i) {
            tIndexDefinition *index = definition->GetIndex(i);
            // An index marked Virtual or without key columns gives nothing to create, so it is
            // passed over.
            if (index->Name.CompareNoCase(indexName.c_str()) != 0 || index->Virtual ||
                index->GetKeyCount() == 0)
                continue;
            tString restore("CREATE UNIQUE INDEX ");
            restore += indexName;
            restore += " ON ";
            if (GetDBMSType() == DBMS_OPENEDGE)
                restore += GetOwner();
            restore += table;
            restore += "(";
            // The key list is taken whole from the old definition, so no technical column is
            // appended here.
            for (int32_t k = 0; k < index->GetKeyCount(); ++k) {
                if (k)
                    restore += ",";
                restore += definition->GetField(index->GetKey(k))->Name;
            }
            restore += ")";
            restore += storage;
            // The outcome of the rebuild is not passed on: the method returns -19 in either case,
            // because the index that was asked for does not exist.
            ExecOwnStatement(restore.c_str(), source);
            break;
        }
    }
    return -19;
}

// Only writes the statement into out; running it is up to the caller. The table is not needed for
// this general form and is there for a DBMS whose syntax names it.
void tDBConnection::DropIndex(tString &out, const char * /*table*/, const char *index) {
    out.Clear();
    if (!IsSafeName(index))
        return; // an empty text fails when executed
    out = "DROP INDEX ";
    out += index;
}

// Writes the statement text without executing it; a refused name leaves out empty. No owner is
// accepted within the name because the connection's owner is put in front of it.
void tDBConnection::DropTriggerByName(tString &out, const char * /*table*/, const char *trigger) {
    out.Clear();
    if (!IsSafeName(trigger, false))
        return;
    out = "DROP TRIGGER ";
    out += GetOwner();
    out += trigger;
}

bool tDBConnection::DropTable(const char *table, const char *source) {
    if (!CheckSQLName(table, source))
        return false;
    tString sql("DROP TABLE ");
    sql += GetOwner();
    sql += table;
    return ExecOwnStatement(sql.c_str(), source);
}

// Differs from DropTable in the owner put before the name: temporary tables are addressed through
// GetTempOwner.
bool tDBConnection::DropTempTable(const char *table, const char *source) {
    if (!CheckSQLName(table, source))
        return false;
    tString sql("DROP TABLE ");
    sql += GetTempOwner();
    sql += table;
    return ExecOwnStatement(sql.c_str(), source);
}

// Builds the name of the sequence behind a table's record numbers. For table T1 it is "T1_SEQ"; on
// OpenEdge the upper-case user is added, so user bob gets "T1_BOB_SEQ". The drop methods use it so
// that both derive the same name.
tString tDBConnection::RecnoSequenceName(const char *prefix, const char *table) {
    tString name(prefix);
    name += table;
    if (GetDBMSType() == DBMS_OPENEDGE) {
        tString user(GetUser());
        user.Upper();
        name += "_";
        name += user;
    }
    name += "_SEQ";
    return name;
}

bool tDBConnection::DropSequence(const char *table, const char *source) {
    if (!CheckSQLName(table, source))
        return false;
    tString name = RecnoSequenceName("", table);
    // A missing sequence gives false, so the caller cannot tell it from a failed drop by the
    // result alone.
    if (!isSequence(name.c_str()))
        return false;
    // The PUB qualifier is added only after the existence test, which works with the bare name.
    if (GetDBMSType() == DBMS_OPENEDGE)
        name.Insert(0, "PUB.");
    // The finished name holds parts that the first check did not see, such as the user name and
    // the PUB qualifier, so it is checked again before it goes into the statement.
    if (!CheckSQLName(name.c_str(), source))
        return false;
    return ExecOwnStatement(("DROP SEQUENCE " + name).c_str(), source);
}

bool tDBConnection::DropTempSequence(const char *table, const char *source) {
    if (!CheckSQLName(table, source))
        return false;
    bool openEdge = GetDBMSType() == DBMS_OPENEDGE;
    // Except on OpenEdge the temporary owner is already part of the name, for the existence test
    // as well as for the drop.
    tString name = RecnoSequenceName(openEdge ? "" : GetTempOwner(), table);
    if (!isSequence(name.c_str()))
        return false;
    if (openEdge)
        name.Insert(0, "PUB.");
    if (!CheckSQLName(name.c_str(), source))
        return false;
    return ExecOwnStatement(("DROP SEQUENCE " + name).c_str(), source);
}

bool tDBConnection::DropInsertTrigger(const char *table, const char *source) {
    if (!CheckSQLName(table, source))
        return false;
    tString name(table);
    name += "_BIR";
    // Here a missing trigger gives false, unlike in DropStampTrigger.
    if (!isTrigger(name.c_str()))
        return false;
    return ExecOwnStatement(("DROP TRIGGER " + name).c_str(), source);
}

bool tDBConnection::DropStampTrigger(const char *table, const char *source) {
    if (!CheckSQLName(table, source))
        return false;
    tString name(table);
    name += "_STAMP";
    // A table without a stamp trigger is already in the wanted state, so this is a success and
    // callers may use the method without testing first.
    if (!isTrigger(name.c_str()))
        return true;
    return ExecOwnStatement(("DROP TRIGGER " + name).c_str(), source);
}

bool tDBConnection::DropTrigger(const char *trigger) {
    const char *source = "tDBConnection::DropTrigger";
    // Refused before the name is looked at, so a read-only connection reports this reason even for
    // an invalid name.
    if (IsReadOnly()) {
        SetError(-19, source, Tr("Drop Trigger not supported on READONLY Connection\n"), true);
        return false;
    }
    if (!CheckSQLName(trigger, source))
        return false;
    tString sql("DROP TRIGGER ");
    sql += trigger;
    return ExecOwnStatement(sql.c_str(), source);
}

// Brings QOR_FIELD in line with changed numeric columns. The first failing update stops the loop
// and updates already made are not undone here, so a caller that needs all or nothing must hold a
// transaction open.
bool tDBConnection::AlterTableAlterNumericFields(const char *table, tActionFieldList &actions) {
    const char *source = "tDBConnection::AlterTableAlterNumericFields";
    constexpr uint16_t both = tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        tActionField *action = actions[i];
        // Only columns whose sole change is length, decimals or both are handled. The mask test
        // rejects any further flag: LENGTH_CHANGED with DECIMALS_CHANGED passes, LENGTH_CHANGED
        // with ADDED does not.
        if (action->Type != 'N' || action->Flags == 0 || (action->Flags & ~both) != 0)
            continue;
        tString sql("UPDATE ");
        sql += GetOwner();
        sql += "QOR_FIELD SET FIELD_PREC = ";
        AppendInt(sql, action->Length);
        sql += ",FIELD_DEC = ";
        AppendInt(sql, action->Decimals);
        sql += " WHERE FIELD_TABLE = ";
        tString owned(GetCatalogOwner());
        owned += table ? table : "";
        AppendLiteral(sql, owned.c_str());
        sql += "  AND FIELD_NAME = ";
        AppendLiteral(sql, action->Name.c_str());
        sql += " ";
        if (!ExecOwnStatement(sql.c_str(), source))
            return false;
    }
    return true;
}

// Corrects the types and sizes read from the DBMS catalogue by the QOR_FIELD rows, changing the
// definition in place. Messages are gathered over all rows and logged together. Inconsistent rows
// make the result false only with AdjustError set, while a failed query is always false.
bool tDBConnection::AdjustFields(tTableDefinition *definition) {
    const char *source = "tDBConnection::AdjustFields";
    tConfigCache *config = GetConfigCache();
    bool adjustError = config && config->GetBoolean("General", "AdjustError", false);
    tString sql;
    if (definition->IsView()) {
        // A view has no rows under its own name: QOR_VIEW leads from each view column to the table
        // and field it comes from.
        sql = "SELECT T.FIELD_TABLE , T.FIELD_NAME , T.FIELD_TYPE , T.FIELD_PREC , T.FIELD_DEC FROM ";
        sql += GetOwner();
        sql += "QOR_FIELD T, ";
        sql += GetOwner();
        sql += "QOR_VIEW V WHERE V.VIEW_NAME = ";
        AppendLiteral(sql, definition->GetName());
        sql += " AND T.FIELD_TABLE = V.TABLE_NAME AND T.FIELD_NAME = V.FLD_NAME ORDER BY 1,2";
    } else {
        sql = "SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM ";
        sql += GetOwner();
        sql += "QOR_FIELD WHERE FIELD_TABLE =";
        tString owned(GetCatalogOwner());
        owned += definition->GetName();
        AppendLiteral(sql, owned.c_str());
        sql += " ORDER BY 1,2";
    }
    tAutoStatement statement(CreateStatement());
    if (!statement.Get() || !statement->ExecDirect(sql.c_str(), source, true, false))
        return false;

    // Registered numeric columns are counted beforehand, because a column without a QOR_FIELD row
    // never shows up in the loop and is noticed only by comparing the two totals.
    int32_t counted = 0;
    for (uint16_t i = 0; i < definition->GetFieldCount(); ++i)
        if (definition->GetField(i)->Type == 'N' && definition->GetField(i)->Registered)
            ++counted;
    int32_t adjusted = 0;
    bool result = true;
    tString errors;
    const char *table = definition->GetName();
    while (statement->Fetch()) {
        tString name = statement->FieldAsString(1);
        name.Trim();
        // A row whose field the definition does not have is passed over silently.
        tField *field = FindFieldAnyCase(*definition, name.c_str());
        if (!field)
            continue;
        tString type = statement->FieldAsString(2);
        type.Trim();
        char t = type.IsEmpty() ? ' ' : type[0];
        char f = field->Type;
        // Equal letters need no correction, except for 'N', where precision and decimals still
        // have to be taken from the row.
        if (t == f && t != 'N')
            continue;
        tString text;
        switch (t) {
        case 'B':
        case 'F':
        case 'N':
        case 'P':
        case 'R':
        case 'Z':
            // All these letters count as numeric, but only for a column the DBMS also reports as
            // numeric. The type stays 'N'. Values outside 0 to 65535 become 0 instead of wrapping
            // in the 16-bit members: 70000 gives 0, not 4464.
            if (f == 'N') {
                long prec = std::strtol(statement->FieldAsString(3).c_str(), nullptr, 10);
                long dec = std::strtol(statement->FieldAsString(4).c_str(), nullptr, 10);
                field->Length = static_cast<uint16_t>(prec < 0 || prec > 65535 ? 0 : prec);
                field->Decimals = static_cast<uint16_t>(dec < 0 || dec > 65535 ? 0 : dec);
                if (field->Registered)
                    ++adjusted;
            } else {
                text.sprintf(Tr("Table %s QOR_Field %s invalid conversion from [%c] to [%s].\n"), table,
                             name.c_str(), f, type.c_str());
            }
            break;
        case 'D':
            // A character column of 8 becomes a date. A time stamp of length 8 keeps its type 'J'
            // without a message; anything else is reported.
            if (f == 'C' && field->Length == 8)
                field->Type = 'D';
            else if (!(f == 'J' && field->Length == 8))
                text.sprintf(Tr("Table %s QOR_Field %s invalid conversion from [%c / %i] to [%s].\n"), table,
                             name.c_str(), f, static_cast<int>(field->Length), type.c_str());
            break;
        case 'L':
            // Logical columns are stored as a single character, so only type 'C' with length 1 can
            // be turned into 'L'.
            if (f == 'C' && field->Length == 1)
                field->Type = 'L';
            else
                text.sprintf(Tr("Table %s QOR_Field %s invalid conversion from [%c] to [%s].\n"), table,
                             name.c_str(), f, type.c_str());
            break;
        case 'M':
            // QOR_FIELD cannot turn a column into a memo: it must already be reported as 'M', and
            // such a column was passed by above.
            text.sprintf(Tr("Table %s QOR_Field %s invalid conversion from [%c] to [%s].\n"), table,
                         name.c_str(), f, type.c_str());
            break;
        default:
            text.sprintf(Tr("Table %s QOR_Field %s invalid type [%s].\n"), table, name.c_str(), type.c_str());
            break;
        }
        if (!text.IsEmpty()) {
            errors += text;
            result = false;
        }
    }
    // With five registered numeric columns and rows for four of them, 4 < 5 gives a warning and
    // marks the result as incomplete.
    if (adjusted < counted) {
        tString text;
        text.sprintf(Tr("Table %s has %i numeric fields on DBMS, but %i was adjusted using QOR_FIELD.\n"),
                     table, counted, adjusted);
        LogWarning(source, text.c_str());
        result = false;
    }
    // Without AdjustError the definition is accepted as far as it could be corrected; the
    // collected messages are still logged below.
    if (!result) {
        if (adjustError) {
            tString text;
            text.sprintf(
                Tr("[ERROR] INCOMPLETE OR INVALID QOR_FIELD DEFINITION : Table [%s] Env ( %s/%s ).\n"), table,
                GetDBMSName(), GetAlias());
            errors += text;
        } else {
            result = true;
        }
    }
    if (!errors.IsEmpty())
        LogError(errors.c_str(), false, 0, 1);
    return result;
}

// Links a view to its master table, which must itself have a definition. The master's name is set
// on the view, as is the kind of automatic record number if it uses one, since the view's rows
// come from that table.
bool tDBConnection::AdjustView(tTableDefinition *definition) {
    const char *source = "tDBConnection::AdjustView";
    tString sql("SELECT V.TABLE_NAME FROM ");
    sql += GetOwner();
    sql += "QOR_VIEW V WHERE V.VIEW_NAME = ";
    AppendLiteral(sql, definition->GetName());
    // The row with a blank field name and order 0 describes the view as a whole; the others
    // describe single columns.
    sql += " AND V.FLD_NAME = '                                ' AND V.FLD_ORDER = 0";
    tString master;
    {
        // The inner block releases the statement before the master's definition is requested,
        // which may need statements of its own.
        tAutoStatement statement(CreateStatement());
        if (statement.Get() && statement->ExecDirect(sql.c_str(), source, true, false) &&
            statement->Fetch()) {
            master = statement->FieldAsString(0);
            master.Trim();
            // The stored name can carry the owner: "dbo.T1" is reduced to "T1". Searching from
            // position 1 ignores a dot in first place.
            int dot = master.FindChar('.', 1);
            if (dot > 0)
                master = master.Copy(dot + 1);
        }
    }
    tTableDefPtr masterDef;
    if (!master.IsEmpty() && IsSafeName(master.c_str(), false))
        masterDef = GetCacheTableDef(master.c_str(), GetAlias(), true);
    if (masterDef) {
        definition->SetMasterName(master.c_str());
        if (masterDef->IsAutoRecno())
            definition->SetAutoRecnoKind(masterDef->GetAutoRecnoKind());
        return true;
    }
    tString text;
    text.sprintf(Tr("View [%s] Error - Master Definition [%s] empty or not found.\n"), definition->GetName(),
                 master.c_str());
    SetError(-19, source, text.c_str(), true);
    return false;
}

// Returns -19 for a refused procedure name and -1 when no statement can be made; otherwise the
// statement's own result is passed through.
int16_t tDBConnection::SPExec(const char *procedure, tDATAFieldList *input, tDATAFieldList *output) {
    if (!CheckSQLName(procedure, "tDBConnection::SPExec"))
        return -19;
    tAutoStatement statement(CreateStatement());
    if (!statement.Get())
        return -1;
    return statement->SPExec(procedure, GetOwner(), input, output);
}

std::unique_ptr<tTableDefinition> tDBConnection::CopyTableDef(const tTableDefinition &definition) {
    return std::make_unique<tTableDefinition>(definition);
}

// Appends a string of flags to out, whose positions callers rely on. A missing name gives "*" and
// an unknown table "N", both with false. A known table gives nine characters: a permanent table
// with only a deletion mark yields "SNSNNNPNN".
bool tDBConnection::GetTableProperties(const char *table, tString &out) {
    if (!table || !*table) {
        out += "*";
        return false;
    }
    const tTableDefinition *definition = nullptr;
    tTableDefPtr cached;
    bool native = IsNativeTempName(table);
    if (native) {
        // The first character of a native temporary name is skipped, and MakeNativeTempName turns
        // the rest into the name under which the session keeps the definition.
        tString name(table + 1);
        if (!MakeNativeTempName(name)) {
            out += "N";
            return false;
        }
        // These definitions belong to the session and not to the shared cache, so without a
        // session the table counts as unknown.
        definition = m_session ? m_session->FindTempTableDef(name.c_str()) : nullptr;
    } else if (IsSafeName(table)) {
        cached = GetCacheTableDef(table, GetAlias(), true);
        definition = cached.get();
    }
    if (!definition) {
        out += "N";
        return false;
    }
    auto yesNo = [&out](bool on) { out += on ? "S" : "N"; };
    out += "S";
    yesNo(definition->IsAutoRecno());
    yesNo(definition->GetDeletedPos() >= 0);
    yesNo(definition->GetRecDelPos() >= 0);
    yesNo(definition->GetRecInpPos() >= 0);
    yesNo(definition->HasTimeStampField());
    out += native ? "T" : "P";
    yesNo(definition->GetStampPos() >= 0);
    yesNo(definition->GetInsDtPos() >= 0);
    return true;
}

} // namespace vandrel
