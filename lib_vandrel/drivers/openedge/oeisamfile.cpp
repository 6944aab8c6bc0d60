/*
 * Supplies the pieces of SQL text in which an OpenEdge ISAM file differs from tISAMFile. The
 * select hooks append to m_sql, so what they add depends on when the base class calls them.
 * CreateISAMFile makes the object from a copy of the caller's table definition and gives nullptr
 * without one.
 */
#include "lib_vandrel/drivers/openedge/oeisamfile.h"

#include <cstdio>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"

namespace vandrel {

tOpenEdgeISAMFile::tOpenEdgeISAMFile(tOpenEdgeConnection *connection,
                                     std::unique_ptr<tTableDefinition> definition, tCommBuffer *buffer,
                                     uint32_t owner)
    : tISAMFile(connection, std::move(definition), buffer, owner) {
    if (connection->GetSettings().PreparedStmt)
        m_currentStmt.reset(connection->CreateStatement());
}

tOpenEdgeISAMFile::~tOpenEdgeISAMFile() = default;

bool tOpenEdgeISAMFile::NeedsEscape(unsigned char c) {
    return c < 32 || c > 125 || c == '\'';
}

// Writes one byte as CHR(n) with the concatenations it needs: a quote in mid-text gives " ||
// CHR(39) || ". After another escaped byte the leading || is left out, since that byte has already
// written it.
void tOpenEdgeISAMFile::AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) {
    if (!first && !afterEscaped)
        out += " ||";
    char text[24];
    std::snprintf(text, sizeof text, " CHR(%u)", static_cast<unsigned>(c));
    out += text;
    if (!last)
        out += " || ";
}

void tOpenEdgeISAMFile::AddSelectPrefix(bool, bool) {
    // A page size of 0 leaves the select without a row limit.
    if (GetPageSize() == 0)
        return;
    char text[32];
    std::snprintf(text, sizeof text, " TOP %d ", static_cast<int>(GetPageSize()));
    m_sql += text;
}

void tOpenEdgeISAMFile::AddSelectSuffix() {
    m_sql += " WITH (NOLOCK)";
}

void tOpenEdgeISAMFile::AddCurrentRecnoCond() {
    m_sql += " = ?";
}

void tOpenEdgeISAMFile::AddIndexStorage() {
    tString area;
    m_connection->GetIndexStorageClause(area);
    m_sql += area;
}

tISAMFile *tOpenEdgeConnection::CreateISAMFile(tCommBuffer *request, tTableDefinition *definition,
                                               int32_t mode) {
    if (definition == nullptr)
        return nullptr;
    return new tOpenEdgeISAMFile(this, CopyTableDef(*definition), request, static_cast<uint32_t>(mode));
}

} // namespace vandrel
