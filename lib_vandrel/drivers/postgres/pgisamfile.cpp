/*
 * Supplies PostgreSQL's pieces of the SQL an ISAM file builds. The Add methods work on the shared
 * text in m_sql, so each must be called at its place in the clause order, whereas GetDBLockQuery
 * replaces its caller's string. Questions about one-step execution and filter parsing go to the
 * connection, a plain pointer that must outlive the file.
 */
#include "lib_vandrel/drivers/postgres/pgisamfile.h"

#include <cstdio>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"

namespace vandrel {

tPostgresISAMFile::tPostgresISAMFile(tPostgresConnection *connection,
                                     std::unique_ptr<tTableDefinition> definition, tCommBuffer *buffer,
                                     uint32_t owner)
    : tISAMFile(connection, std::move(definition), buffer, owner), m_postgres(connection) {
    if (connection->GetSettings().PreparedStmt)
        m_currentStmt.reset(connection->CreateStatement());
}

tPostgresISAMFile::~tPostgresISAMFile() = default;

bool tPostgresISAMFile::NeedsEscape(unsigned char c) {
    return c == '\'' || c == '\\';
}

void tPostgresISAMFile::AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) {
    // An escaped character before this one already ended its piece with the operator, so a second
    // would break the expression: a quote then a backslash in mid-text give " || CHR(39) || " and
    // " CHR(92) || ".
    if (!first && !afterEscaped)
        out += " ||";
    char piece[16];
    std::snprintf(piece, sizeof piece, " CHR(%d", static_cast<int>(c));
    out += piece;
    out += last ? ")" : ") || ";
}

bool tPostgresISAMFile::ReadsInOneStep() const {
    return m_postgres->ReadsInOneStep();
}

bool tPostgresISAMFile::SendsRowsAsHeld() const {
    return m_postgres->SendsRowsAsHeld();
}

bool tPostgresISAMFile::RunsInOneStep(const tString &sql) const {
    // The connection's state is asked first, so the text is examined only when one step is
    // possible at all.
    return m_postgres->ReadsInOneStep() &&
           m_postgres->TakesInOneStep(std::string_view(sql.c_str(), static_cast<size_t>(sql.Length())));
}

bool tPostgresISAMFile::ParsesFilter(const tString &condition) {
    tString from(GetOwnerPrefix());
    from += m_definition->GetName();
    return m_postgres->ParsesCondition(from.c_str(), condition.c_str(), "tISAMFile::SetFilter");
}

void tPostgresISAMFile::AddLimit() {
    char text[32];
    std::snprintf(text, sizeof text, " LIMIT %d", static_cast<int>(GetPageSize()));
    m_sql += text;
}

void tPostgresISAMFile::AddCurrentRecnoCond() {
    m_sql += " = ?";
}

void tPostgresISAMFile::AddIndexStorage() {
    if (!m_definition->IsTemporary())
        m_connection->GetIndexStorageClause(m_sql);
}

bool tPostgresISAMFile::GetDBLockQuery(tString &out, int64_t recno) {
    // The longest 64-bit value takes 20 characters with its sign, so the number and its terminator
    // fit.
    char number[24];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(recno));
    out = "SELECT R_E_C_N_O_ FROM ";
    out += GetOwnerPrefix();
    out += m_definition->GetName();
    out += " WHERE R_E_C_N_O_ = ";
    out += number;
    out += " FOR UPDATE";
    return true;
}

} // namespace vandrel
