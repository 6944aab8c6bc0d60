/*
 * Turns the record-by-record access of the generic ISAM layer into Oracle SQL text: optimizer
 * hints, page limits, record-number markers, extra key conditions, row locks and filter functions.
 * The constructor settles two hint switches from the connection and per-table settings, and the
 * select-building methods read them later. Those methods append to the shared m_sql, so the order
 * of the calls is the order of the text, and m_whereWritten tells whether the next condition opens
 * with WHERE or AND. The filter translators and the lock query write to strings passed in by the
 * caller instead.
 */
#include "lib_vandrel/drivers/oracle/oracleisamfile.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oci8.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclesql.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterdialect.h"

namespace vandrel {

namespace {

// The xBase functions Oracle evaluates alike.
const dialect::tFunctionName kFunctions[] = {
    {"LOWER"},
    {"UPPER"},
    {"CHR"},
    {"LEFT", "RPAD"},
    {"ASC", "ASCII"},
    {"LEN", "LENGTH"},
    {"STRTRAN", "REPLACE"},
};

// A per-table hint setting read as a number; -1 when the section has no such key.
int32_t TableHint(const char *alias, const char *suffix, const char *table) {
    tConfigCache *config = tDBConnection::GetConfigCache();
    if (config == nullptr)
        return -1;
    tString section("ORACLE/");
    section += alias;
    section += suffix;
    tString value;
    config->GetString(section.c_str(), table, "", value);
    value.Trim();
    if (value.IsEmpty())
        return -1;
    const char *p = value.c_str();
    if (*p == '-')
        ++p;
    // At most nine digits are accepted, so atoi cannot overflow. A negative number such as -5 gets
    // through, but both calls in the constructor treat anything below zero as not set.
    if (*p == '\0' || std::strspn(p, "0123456789") != std::strlen(p) || std::strlen(p) > 9)
        return -1;
    return std::atoi(value.c_str());
}

} // namespace

// The connection's switches come first and a table's own setting then overrides them, with a
// negative result leaving the default alone. m_useHint keeps the number itself, since 1 asks for
// FIRST_ROWS and 2 for the rownum wrapper of AddLimit.
tOracleISAMFile::tOracleISAMFile(tOracleConnection *connection, std::unique_ptr<tTableDefinition> definition,
                                 tCommBuffer *buffer, uint32_t owner)
    : tISAMFile(connection, std::move(definition), buffer, owner) {
    m_useHint = connection->UseHint();
    m_indexHint = connection->IndexHint();
    const char *table = m_definition->GetName();
    int32_t use = TableHint(connection->GetAlias(), "_USEHINT", table);
    if (use >= 0)
        m_useHint = use;
    int32_t index = TableHint(connection->GetAlias(), "_INDEXHINT", table);
    // Only 1 turns the index hint on; 0, 2 or any other number read turns it off, even when the
    // connection has it on.
    if (index >= 0)
        m_indexHint = index == 1;
    if (connection->GetSettings().PreparedStmt)
        m_currentStmt.reset(connection->CreateStatement());
}

tOracleISAMFile::~tOracleISAMFile() = default;

tOracleConnection *tOracleISAMFile::OraConn() const {
    // The cast holds because the constructor takes nothing but a tOracleConnection.
    return static_cast<tOracleConnection *>(m_connection);
}

const char *tOracleISAMFile::RecnoMarker() const {
    return OraConn()->IsOracleODBC() ? "?" : ":1";
}

bool tOracleISAMFile::NeedsEscape(unsigned char c) {
    return c < 32 || c == '\'';
}

// Writes one character as a CHR call between pieces of a literal. In the middle of a text a quote
// becomes " || CHR(39) || ". After another escaped character the leading bars are dropped, because
// the previous call has already ended with them.
void tOracleISAMFile::AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) {
    char text[40];
    std::snprintf(text, sizeof text, "%s CHR(%u)%s", first || afterEscaped ? "" : " ||",
                  static_cast<unsigned>(c), last ? "" : " || ");
    out += text;
}

// With a page size of 20, m_useHint at 1 and the index hint on, an ascending select gets
// FIRST_ROWS(30) and INDEX_ASC with table and index. An ad-hoc order leaves the hint comment
// empty, a filter drops only the index part, and order 0 names no index here.
void tOracleISAMFile::AddSelectPrefix(bool limit, bool ascending) {
    (void)limit;
    const char *table = m_definition->GetName();
    if ((m_useHint != 1 && !m_indexHint) || strcasecmp(table, "AUDIT_TRAIL") == 0)
        return;
    // A name that is no plain name never reaches the comment.
    if (!IsSafeOracleName(table, 1))
        return;
    m_sql += " /*+ ";
    if (m_orderBy == nullptr) {
        if (m_useHint == 1) {
            char text[40];
            std::snprintf(text, sizeof text, "FIRST_ROWS(%d) ", static_cast<int>(GetPageSize() + 10));
            m_sql += text;
        }
        tIndexDefinition *index = GetCurrentIndex();
        if (m_indexHint && !HasFilter() && index != nullptr && GetOrder() != 0 &&
            IsSafeOracleName(index->Name.c_str(), 1)) {
            m_sql += ascending ? "INDEX_ASC(" : "INDEX_DESC(";
            m_sql += table;
            m_sql += " ";
            m_sql += index->Name;
            m_sql += ") ";
        }
    }
    m_sql += "*/ ";
}

// The first (last) page in one select that numbers the rows of the current order with row_number(), with
// its own hints: the current index (the record-number key in record-number order) unless a filter or an
// ad-hoc order decides. Both ends leave out records numbered 0 or below, so that a walk meets the same
// records both ways. EnforceHint keeps the ISAM layer's page select.
bool tOracleISAMFile::SelectEndPage(bool backward) {
    const char *table = m_definition->GetName();
    if (OraConn()->EnforceHint() || !IsSafeOracleName(table, 1))
        return tISAMFile::SelectEndPage(backward);
    if (HasFilter())
        UseFilteredRowCount();
    else
        UseDefaultRowCount();
    // One number serves both the hint and the rn bound, so a page size of 20 reads up to 30 rows.
    const int32_t rows = GetPageSize() + 10;
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(rows));
    // Must be cleared before any condition is added: a true left from an earlier statement would
    // start the conditions with AND and no WHERE.
    m_whereWritten = false;
    m_sql = "SELECT R_E_C_N_O_ FROM ( ";
    m_sql += backward ? "SELECT " : "select ";
    m_sql += " /*+ FIRST_ROWS(";
    m_sql += number;
    m_sql += ") ";
    if (m_orderBy == nullptr && !HasFilter()) {
        const char *kind = backward ? "INDEX_DESC(" : "INDEX_ASC(";
        tIndexDefinition *index = GetCurrentIndex();
        if (GetOrder() == 0) {
            m_sql += kind;
            m_sql += table;
            m_sql += " ";
            m_sql += table;
            m_sql += "_PK )";
        } else if (index != nullptr && IsSafeOracleName(index->Name.c_str(), 1)) {
            m_sql += kind;
            m_sql += table;
            m_sql += " ";
            m_sql += index->Name;
            m_sql += ")";
        }
    }
    m_sql += " */ R_E_C_N_O_, row_number() over ( ";
    // The direction goes into the numbering, not the outer select. Backward, rn 1 is the last
    // record, so the ascending order by rn returns the page from the end towards the front.
    AddOrderBy(backward);
    // The numbering follows the order of every other page select, the unified mode's NULLS FIRST included.
    AddSelectSuffix();
    m_sql += " ) rn from ";
    m_sql += GetOwnerPrefix();
    m_sql += table;
    AddFilterConditions();
    AddDeletedFilter(nullptr);
    m_sql += m_whereWritten ? " AND R_E_C_N_O_ > 0 " : " WHERE R_E_C_N_O_ > 0 ";
    m_whereWritten = true;
    // The outer select keeps the numbering's order: without it the rows may come in any order.
    m_sql += " ) where rn between 1 and ";
    m_sql += number;
    m_sql += " order by rn";
    return true;
}

void tOracleISAMFile::AddSelectSuffix() {
    if (m_connection->GetUnifiedMode() == 2)
        m_sql += " NULLS FIRST";
}

// The finished statement, its ORDER BY included, is wrapped because Oracle assigns rownum before
// sorting; a limit in the same select would cut the rows first and sort them afterwards. A page
// size of 20 gives rownum < 21, hence 20 rows. Nothing may be appended to the inner select after
// this.
void tOracleISAMFile::AddLimit() {
    if (m_useHint != 2 || GetPageSize() <= 0)
        return;
    char text[48];
    std::snprintf(text, sizeof text, " ) WHERE rownum < %d", static_cast<int>(GetPageSize() + 1));
    tString wrapped("SELECT * FROM ( ");
    wrapped += m_sql;
    wrapped += text;
    m_sql = wrapped;
}

// The record number is not written into the text, so whoever runs the statement has to bind it to
// the marker.
bool tOracleISAMFile::AddRecnoEquals(int64_t) {
    m_sql += " = ";
    m_sql += RecnoMarker();
    return true;
}

void tOracleISAMFile::AddCurrentRecnoCond() {
    m_sql += " = ";
    m_sql += RecnoMarker();
}

// Adds wide-open range conditions on the key columns up to the first one that tells this index
// from the others. For an index on A, B, C beside one on A, B, D the difference is at position 2,
// so with one part already used B and C get conditions.
void tOracleISAMFile::AddKeyWhereHook(int32_t partsUsed, tIndexDefinition *index, int32_t written,
                                      bool backward) {
    if (index == nullptr)
        return;
    int32_t start = partsUsed < 0 ? 0 : partsUsed;
    int32_t limit = 0;
    for (int32_t i = 0; i < m_definition->GetIndexCount(); ++i) {
        const tIndexDefinition *other = m_definition->GetIndex(i);
        if (other == index)
            continue;
        for (int32_t k = 0; k < index->GetKeyCount(); ++k) {
            // An index that ends earlier counts as different at that position. One that matches
            // every part of this key never gets here and leaves the limit as it is.
            if (k >= other->GetKeyCount() || other->GetKey(k) != index->GetKey(k)) {
                if (k > limit)
                    limit = k;
                break;
            }
        }
    }
    // Matters for an index without key parts: the limit becomes -1 and the loop below adds
    // nothing.
    if (limit >= index->GetKeyCount())
        limit = index->GetKeyCount() - 1;
    int32_t count = written;
    for (int32_t k = start; k <= limit; ++k) {
        const tField *field = m_definition->GetField(index->GetKey(k));
        if (field == nullptr || field->Type == 'J')
            continue;
        // WHERE only before a condition written: an order of dates alone gets none.
        if (!m_whereWritten) {
            m_sql += " WHERE ";
            m_whereWritten = true;
        }
        // The count passed in must include the conditions already standing in the WHERE, since at
        // zero no AND is written.
        m_sql += count > 0 ? " AND " : " ";
        AppendColumnExpr(m_sql, *field);
        bool text = field->Type == 'C' || field->Type == 'D' || field->Type == 'L';
        if (text)
            m_sql += backward ? " < chr(255)" : " > chr(0)";
        else
            m_sql += backward ? " < 999999999999999" : " > -999999999999999";
        ++count;
    }
}

void tOracleISAMFile::AddIndexStorage() {
    if (m_definition->IsTemporary())
        return;
    tString clause;
    m_connection->GetIndexStorageClause(clause);
    m_sql += clause;
}

bool tOracleISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    // INSTR takes the searched text before the sought one and returns a position from 1, or 0 when
    // there is no match, hence the comparison with zero.
    dialect::tContainsForm form{"INSTR(", ")>0"};
    form.searchedFirst = true;
    form.guarded = dialect::IsBoolean;
    form.guardHead = " AND ";
    form.guardTail = " IS NOT NULL";
    return dialect::AppendContains(out, form, left, right);
}

// SUBSTR(text,start[,length]); without a length the rest of the field: its width minus the start plus one.
bool tOracleISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                      tFilterElement *length) {
    // For a field 10 wide and a start of 4, the missing length becomes 10 - 4 + 1 = 7.
    return dialect::AppendSubstring(out, {" SUBSTR(", dialect::RestOfField}, text, start, length);
}

bool tOracleISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                        tString &suffix) {
    // Plain renames go first and change only the name and suffix; the cases below build a whole
    // replacement. LEFT can become RPAD because RPAD also cuts: RPAD('ABCDEF',3) is 'ABC', while a
    // shorter text is filled with blanks.
    if (dialect::RenameFunction(kFunctions, name, arguments, suffix))
        return true;
    // TRIM(x) as Oracle's TRIM of both ends, SPACE(n) as n blanks padded from one.
    if (dialect::IsNamed(name, "TRIM") || dialect::IsNamed(name, "SPACE")) {
        tString argument;
        if (!dialect::RenderNode(arguments, argument))
            return false;
        replacement = dialect::IsNamed(name, "TRIM") ? "TRIM(" : "RPAD(' ',";
        replacement += argument;
        replacement += ")";
        return true;
    }
    if (!dialect::IsNamed(name, "EMPTY"))
        return false;
    // EMPTY is translated only for a field, whose type decides the test; any other argument
    // returns false.
    const tField *field = dialect::FieldOf(arguments);
    if (field == nullptr)
        return false;
    // Every column as the file writes it, in the null function where NULLs count as empty.
    tString column;
    AppendColumnExpr(column, *field);
    return dialect::AppendEmptyCondition(replacement, *field, *m_connection, {nullptr}, column);
}

// FOR UPDATE holds the row until the transaction ends. Record 42 with a timeout of 5 ends in "= 42
// FOR UPDATE WAIT 5", which Oracle counts in seconds; with a timeout of zero or below there is no
// WAIT, and Oracle waits until the row is free.
bool tOracleISAMFile::GetDBLockQuery(tString &out, int64_t recno) {
    char number[32];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(recno));
    out = "SELECT R_E_C_N_O_ FROM ";
    out += GetOwnerPrefix();
    out += m_definition->GetName();
    out += " WHERE R_E_C_N_O_ = ";
    out += number;
    out += " FOR UPDATE";
    int32_t timeout = m_connection->GetSettings().LockTimeout;
    if (timeout > 0) {
        std::snprintf(number, sizeof number, " WAIT %d", static_cast<int>(timeout));
        out += number;
    }
    return true;
}

} // namespace vandrel
