/*
 * Sets up a table file's state, opens it for a client and keeps its row images, page sizes and
 * statements consistent. Construction creates the cache and the main statement and sizes the
 * images from the definition. Open then settles the last record number, resolves the client's
 * joins, which add fields to the definition and so resize the images, and writes the reply last.
 * While a page loads, the cache calls back for record numbers, and the first row may also fill the
 * current image. The closing and invalidating methods drop what would otherwise outlive the
 * statements or rows it came from.
 */
#include "lib_vandrel/isam/isamfile.h"

#include <algorithm>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/listitems.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {
const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

// Page sizes must fit the window of the page cache.
int32_t ClampPageSize(int32_t rows) {
    return std::clamp(rows, 1, tCache::kSlots);
}
} // namespace

tISAMFile::tISAMFile(tDBConnection *connection, std::unique_ptr<tTableDefinition> definition,
                     tCommBuffer *buffer, uint32_t owner)
    : tGenericFile(connection, std::move(definition), owner) {
    // The order matters: m_swap must be known before SizeImages, which allocates the swap image
    // only when it is set, and m_stmt must exist before UseDefaultRowCount can give it a fetch
    // size.
    m_refreshTimer.Start();
    m_cache.reset(new tCache(static_cast<tCacheOwner *>(this)));
    m_stmt.reset(m_connection->CreateStatement());
    m_swap = buffer != nullptr && buffer->GetSwap();
    SizeImages();
    const char *dbms = m_connection->GetDBMSName();
    const char *alias = m_connection->GetAlias();
    m_defaultRowCount = ClampPageSize(tDBConnection::GetConfigInt(dbms, alias, "DefaultRowCount", 40));
    m_filteredRowCount = ClampPageSize(tDBConnection::GetConfigInt(dbms, alias, "FilteredRowCount", 250));
    m_threadInfo = GeneralFlag("ThreadInfo");
    // Virtual, but called from a constructor, so this class's version runs and not a derived
    // class's override.
    UseDefaultRowCount();
}

tISAMFile::~tISAMFile() {
    if (m_logSummary && m_bytesRead + m_bytesInserted + m_bytesUpdated > 0) {
        tString line;
        line.sprintf("%s,ISAM,%s,%.0f,%.0f,%.0f\n", m_connection->GetAlias(), GetTableName(), m_bytesRead,
                     m_bytesInserted, m_bytesUpdated);
        WriteSummaryLog(line.c_str());
    }
    // In a destructor this is also this class's own version; a derived class must end its own
    // extra statements itself.
    CloseStatements();
}

void tISAMFile::SizeImages() {
    // At least one byte, so the images have storage even when the record length is 0.
    size_t length = static_cast<size_t>(std::max(GetRecordLength(), 1));
    m_incoming.assign(length, 0);
    m_current.assign(length, 0);
    // The zeroed image holds no row any more. Pointers taken earlier from GetIncomingImage or
    // GetCurrentImage may dangle after the assigns.
    m_imageRecno = 0;
    if (m_swap)
        m_swapped.assign(length, 0);
    m_fieldMap.assign(m_definition ? m_definition->GetFieldCount() : 0, 1);
}

int32_t tISAMFile::GetRecordLength() const {
    return m_definition ? m_definition->GetRecordLength() : 0;
}

const char *tISAMFile::GetTableName() {
    return m_definition->GetName();
}

tRecordLockEngine *tISAMFile::LockEngine() const {
    return m_session ? m_session->GetLockEngine() : nullptr;
}

// Temporary tables are counted in the DBMS; for others the lock engine is asked, and without a
// session or an engine the answer is 0.
int64_t tISAMFile::AskLastRecno() {
    if (m_definition->IsTemporary())
        return m_connection->GetRecCount(m_definition->GetName(), true);
    tRecordLockEngine *engine = LockEngine();
    return engine ? engine->RecCount(m_definition->GetHashId(), m_definition->GetFullName()) : 0;
}

void tISAMFile::UseDefaultRowCount() {
    // The window's page size and the statement's fetch size change together, so that a page can
    // come in one fetch.
    m_pageSize = m_defaultRowCount;
    if (m_stmt)
        m_stmt->SetFetchRows(m_pageSize);
}

void tISAMFile::UseFilteredRowCount() {
    m_pageSize = m_filteredRowCount;
    if (m_stmt)
        m_stmt->SetFetchRows(m_pageSize);
}

const char *tISAMFile::GetOwnerPrefix() {
    return m_definition->IsTemporary() ? m_connection->GetTempOwner() : m_connection->GetOwner();
}

tField *tISAMFile::FindField(const char *name) const {
    return name ? FindFieldAnyCase(*m_definition, name) : nullptr;
}

// Orders count from 1 while the definition's indexes count from 0: with five indexes, order 3 is
// GetIndex(2) and order 6 gives null. Order 0 may give null too, when no order-by index was made.
tIndexDefinition *tISAMFile::GetCurrentIndex() const {
    if (m_order == 0)
        return m_orderBy.get();
    if (m_order > 0 && m_order <= m_definition->GetIndexCount())
        return m_definition->GetIndex(m_order - 1);
    return nullptr;
}

// Gives the cache the next record number of the running page select. False means that no row came,
// whether the rows ended or the fetch failed.
bool tISAMFile::FetchRecno(int64_t &recno) {
    if (!m_stmt->Fetch())
        return false;
    recno = static_cast<int64_t>(m_stmt->FieldAsDouble(0));
    m_lastFetched = recno;
    // Record number 0 is no record (GoTop answers end of file there): the image stays as it was.
    if (m_mapFirstRow) {
        // Cleared before the row is looked at, so one page load maps at most one row.
        m_mapFirstRow = false;
        // A row that does not go into the image is read again apart, whose read reports it.
        if (recno != 0) {
            const bool mapped = MapToClient(*m_stmt);
            // After a failed mapping, -1 and 0 mark the image as holding no record, so it cannot
            // be taken for this row.
            m_lastRead = mapped ? recno : -1;
            m_imageRecno = mapped ? recno : 0;
            m_pageBrought = m_imageRecno;
            m_readOnMain = mapped;
            m_readFromPage = mapped;
        }
        // The rows after it give the page their numbers only.
        m_stmt->UnbindColumnsFrom(1);
    }
    return true;
}

// Drops the current-record text together with its statement object, whereas CloseStatements closes
// that statement but keeps the object and its text.
void tISAMFile::CloseAuxStatement() {
    DropKeptWrites();
    m_currentSQL.Clear();
    if (m_currentStmt) {
        m_currentStmt->Close();
        m_currentStmt.reset();
    }
}

void tISAMFile::CloseStatements() {
    DropKeptWrites();
    ClosePageStatements();
    if (m_stmt)
        m_stmt->Close();
    if (m_seekStmt)
        m_seekStmt->Close();
    // The seek's parameters and text go with its closed statement, so the next seek cannot match
    // them and take the statement as still prepared.
    m_seekParams.reset();
    m_seekSQL.Clear();
    if (m_currentStmt)
        m_currentStmt->Close();
}

void tISAMFile::InvalidateCache() {
    if (m_cache)
        m_cache->Reset(true);
    // The rows may have changed back: the image is none of them now, and the next read fetches the row.
    m_lastRead = -1;
    m_imageRecno = 0;
}

// Returns 0, or the status of a failed join, in which case the id is not set and nothing has been
// put in the reply.
int16_t tISAMFile::Open(tCommBuffer &reply, int16_t id) {
    const tTableDefinition &def = *m_definition;
    if (!def.IsTemporary() && !def.IsView()) {
        m_lastRecno = AskLastRecno();
        m_refreshTimer.Start();
    } else {
        // Views and temporary tables are counted in the DBMS. A view's count is then handed to the
        // lock engine, which keeps the number by table.
        m_lastRecno = m_connection->GetRecCount(def.GetName(), def.IsTemporary());
        if (def.IsView())
            if (tRecordLockEngine *engine = LockEngine())
                engine->SetRecCount(def.GetHashId(), def.GetFullName(), m_lastRecno);
    }
    if (m_joins && m_joins->Count() > 0) {
        // Must come before the reply is written: joins add fields, which change both the record
        // length and the field list sent below.
        int16_t status = ResolveJoins();
        if (status != 0)
            return status;
    }
    SetId(id);
    // The client reads these parts in sequence, so their order is part of the protocol.
    reply.PutInt(GetRecordLength());
    SendFieldList(reply);
    SendStatus(reply);
    SendIndexList(reply);
    return 0;
}

namespace {

// "Q.C" of a join condition: both parts plain names.
bool SplitQualified(const std::string &text, std::string &qualifier, std::string &column) {
    size_t dot = text.find('.');
    if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos)
        return false;
    qualifier = text.substr(0, dot);
    column = text.substr(dot + 1);
    return IsSafeSQLName(qualifier.c_str(), false) && IsSafeSQLName(column.c_str(), false);
}

// Changes a to z only and leaves other bytes alone, whatever the locale.
std::string UpperAscii(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The words of a join condition: "Q.C", "=" and "AND", blanks and parentheses around them dropped.
std::vector<std::string> ConditionWords(const char *text) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty())
            words.push_back(word);
        word.clear();
    };
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ')') {
            flush();
        } else if (c == '=') {
            flush();
            words.emplace_back("=");
        } else {
            word += c;
        }
    }
    flush();
    return words;
}

} // namespace

// Checks the joins in the client's order, adding their fields to the definition and their checked
// form to m_resolvedJoins. The first bad one ends the work with -19. Open calls it only when
// m_joins has entries.
int16_t tISAMFile::ResolveJoins() {
    const char *where = "tISAMFile::Open";
    // Who a condition may name: the file's table (TBL) and the joined tables so far, by their aliases or,
    // where that is unambiguous, by their table names (written as the aliases, which SQL requires).
    struct tScope {
        std::string alias;
        std::string table;
        // Keeps a joined definition alive for as long as def points into it; null for the file's
        // own table, which m_definition owns.
        tTableDefPtr owned;
        const tTableDefinition *def;
    };
    std::vector<tScope> scopes{{"TBL", m_definition->GetName(), nullptr, m_definition.get()}};
    // An alias match wins over a table-name match, wherever it stands in the list. A table joined
    // twice matches by name twice and gives null, so it must be named by alias. The pointer
    // returned is valid until scopes grows.
    auto findScope = [&scopes](const std::string &qualifier) -> const tScope * {
        std::string name = UpperAscii(qualifier);
        const tScope *byTable = nullptr;
        int tables = 0;
        for (const tScope &scope : scopes) {
            if (UpperAscii(scope.alias) == name)
                return &scope;
            if (UpperAscii(scope.table) == name) {
                byTable = &scope;
                ++tables;
            }
        }
        return tables == 1 ? byTable : nullptr;
    };
    auto refuse = [&](const tString &text) {
        m_connection->SetError(-19, where, text.c_str(), true);
        m_resolvedJoins.clear();
        return static_cast<int16_t>(-19);
    };
    tString text;
    for (int32_t k = 0; k < m_joins->Count(); ++k) {
        const tJoinInfo &join = *m_joins->Get(k);
        if (m_threadInfo)
            ConsoleLogPrintf("[JOIN] Table [%s] Prefix [%s] Fields [%s] Join [%s]\n", join.Table.c_str(),
                             join.Prefix.c_str(), join.Fields.c_str(), join.Join.c_str());
        tTableDefPtr joined;
        // An unsafe name skips the lookup and leaves joined null, so it is refused just as a table
        // without a definition is.
        if (IsSafeSQLName(join.Table.c_str(), false))
            joined = m_connection->GetCacheTableDef(join.Table.c_str(), m_connection->GetAlias(), true);
        if (!joined) {
            text.sprintf(Tr("*** FAILED TO OBTAIN JOIN TABLE DEFINITION *** [%s]\n"), join.Table.c_str());
            return refuse(text);
        }
        tResolvedJoin resolved;
        resolved.Table = joined->GetName();
        resolved.HasDeleted = joined->GetDeletedPos() >= 0;
        if (!join.Prefix.IsEmpty()) {
            if (!IsSafeSQLName(join.Prefix.c_str(), false)) {
                text.sprintf(Tr("Invalid join prefix [%s] on Join Table %s\n"), join.Prefix.c_str(),
                             join.Table.c_str());
                return refuse(text);
            }
            resolved.Alias = join.Prefix;
            resolved.Qualifier = join.Prefix;
        } else {
            // Without a prefix the first join gets alias "TBL0" and qualifier " TBL0", the second
            // "TBL1" and " TBL1".
            resolved.Alias.sprintf("TBL%d", static_cast<int>(k));
            resolved.Qualifier.sprintf(" TBL%d", static_cast<int>(k));
        }
        resolved.Alias.Upper();
        // Also refuses the prefix "TBL", taken by the file's own table, and clashes with generated
        // names: a first join with prefix "TBL1" makes a second one without prefix fail.
        for (const tScope &scope : scopes)
            if (UpperAscii(scope.alias) == resolved.Alias.c_str()) {
                text.sprintf(Tr("Join prefix [%s] used twice\n"), resolved.Alias.c_str());
                return refuse(text);
            }
        // Entered before the condition is read, so that the condition can name this table; tables
        // joined later are not in scope yet.
        scopes.push_back({resolved.Alias.c_str(), joined->GetName(), joined, joined.get()});

        // Fields: NAME or NAME|ALIAS (a '|' in first position counts as none).
        for (const std::string &item : SplitItems(join.Fields.c_str(), ',')) {
            std::string name = item, alias = item;
            size_t bar = item.find('|');
            // "CODE|XCODE" reads column CODE and names it XCODE in this file; plain "CODE" keeps
            // its own name.
            if (bar != std::string::npos && bar > 0) {
                name = item.substr(0, bar);
                alias = item.substr(bar + 1);
            }
            const tField *field =
                IsSafeSQLName(name.c_str(), false) ? FindFieldAnyCase(*joined, name.c_str()) : nullptr;
            if (field == nullptr || !field->RealColumn) {
                text.sprintf("** ERRO : Field %s fot found on Join Table %s\n", name.c_str(),
                             join.Table.c_str());
                return refuse(text);
            }
            alias = UpperAscii(alias);
            // The definition already holds the fields added by this loop, so a name taken by an
            // earlier join is refused as well as one of the table's own.
            if (!IsSafeSQLName(alias.c_str(), false) || m_definition->FindField(alias.c_str()) != nullptr) {
                text.sprintf(Tr("Invalid join field name [%s] on Join Table %s\n"), alias.c_str(),
                             join.Table.c_str());
                return refuse(text);
            }
            if (m_threadInfo)
                ConsoleLogPrintf("[JOIN] ADD Field %s AS %s ...\n", field->Name.c_str(), alias.c_str());
            if (!m_definition->AddField(alias.c_str(), field->Type, field->Length, field->Decimals, true,
                                        false))
                return refuse(tString(m_definition->GetLastError()));
            resolved.Items.emplace_back(field->Name, tString(alias.c_str()));
        }

        // The condition: equalities between columns of the tables in scope, joined by AND.
        std::vector<std::string> words = ConditionWords(join.Join.c_str());
        // An equality takes three words and each further one adds AND and three more, so n of them
        // make 4n - 1: 3, 7, 11. An empty condition is refused.
        bool good = !words.empty() && words.size() % 4 == 3;
        for (size_t i = 0; good && i < words.size(); i += 4) {
            // Here i is at a left operand, i + 1 must be the equals sign and i + 3, unless the
            // words have ended, the AND.
            good = words[i + 1] == "=" && (i + 3 >= words.size() || UpperAscii(words[i + 3]) == "AND");
            // Side 0 is the left operand and side 2 the right one; the step of 2 passes over the
            // equals sign.
            for (size_t side = 0; good && side < 3; side += 2) {
                std::string qualifier, column;
                good = SplitQualified(words[i + side], qualifier, column);
                const tScope *scope = good ? findScope(qualifier) : nullptr;
                const tField *field = scope ? FindFieldAnyCase(*scope->def, column.c_str()) : nullptr;
                good = field != nullptr && field->RealColumn;
                if (good) {
                    if (side == 2)
                        resolved.Condition += " = ";
                    else if (i > 0)
                        resolved.Condition += " AND ";
                    // Written from the scope's alias and the definition's field name, not from the
                    // client's words: if X is the alias of table ORDERS, "orders.code" becomes
                    // "X.CODE" where the definition spells it CODE.
                    resolved.Condition += UpperAscii(scope->alias).c_str();
                    resolved.Condition += '.';
                    resolved.Condition += field->Name;
                }
            }
        }
        if (!good) {
            text.sprintf(
                Tr("Invalid join condition [%s] on Join Table %s: only equalities between columns of "
                   "the joined tables are accepted\n"),
                join.Join.c_str(), join.Table.c_str());
            return refuse(text);
        }
        m_resolvedJoins.push_back(std::move(resolved));
        // The record has grown by the joined fields, so the images and the field map must grow
        // before a row is mapped into them.
        SizeImages();
    }
    return 0;
}

} // namespace vandrel
