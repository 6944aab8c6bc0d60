#include "lib_vandrel/drivers/db2/db2isamfile.h"

#include <cstdio>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/db2/db2connection.h"

namespace vandrel {

tDB2ISAMFile::tDB2ISAMFile(tDB2Connection *connection, std::unique_ptr<tTableDefinition> definition,
                           tCommBuffer *buffer, uint32_t owner)
    : tISAMFile(connection, std::move(definition), buffer, owner) {
    if (connection->GetSettings().PreparedStmt)
        m_currentStmt.reset(connection->CreateStatement());
}

tDB2ISAMFile::~tDB2ISAMFile() = default;

tDB2Connection *tDB2ISAMFile::Db2Conn() const {
    return static_cast<tDB2Connection *>(m_connection);
}

void tDB2ISAMFile::AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) {
    if (!first && !afterEscaped)
        out += " ||";
    char piece[16];
    std::snprintf(piece, sizeof piece, " CHR(%d)", static_cast<int>(c));
    out += piece;
    if (!last)
        out += " || ";
}

// A character value with a byte that cannot stand inside a literal is written as its quoted runs and CHR(n)
// pieces joined with ||.
bool tDB2ISAMFile::GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                                bool escape) {
    return GetConcatenatedFieldData(fieldNo, out, image, pad, quote, escape);
}

void tDB2ISAMFile::AddSelectSuffix() {
    if (GetPageSize() != 0) {
        char text[96];
        std::snprintf(text, sizeof text, " FETCH FIRST %d ROWS ONLY OPTIMIZE FOR %d ROWS",
                      static_cast<int>(GetPageSize()), static_cast<int>(GetPageSize()));
        m_sql += text;
    }
    m_sql += " FOR READ ONLY";
}

void tDB2ISAMFile::AddCurrentRecnoCond() {
    m_sql += " = ?";
}

void tDB2ISAMFile::AddKeyWhereHook(int32_t, tIndexDefinition *index, int32_t written, bool backward) {
    if (written > 0 || index == nullptr || index->GetKeyCount() == 0)
        return;
    const int16_t key = index->GetKey(0);
    if (key < 0 || key >= m_definition->GetFieldCount())
        return;
    const tField &field = *m_definition->GetField(key);
    // A native date has no range literal that DB2 compares with a DATE, and a range would leave out the empty
    // dates, which are NULL: no condition, and no WHERE for it.
    if (field.Type == 'J')
        return;
    if (!m_whereWritten) {
        m_sql += " WHERE ";
        m_whereWritten = true;
    }
    m_sql += " ";
    AppendColumnExpr(m_sql, field);
    if (field.Type == 'C' || field.Type == 'D' || field.Type == 'L')
        m_sql += backward ? " <= chr(255)" : " >= chr(0)";
    else
        m_sql += backward ? " <= 999999999999999" : " >= -999999999999999";
}

void tDB2ISAMFile::AddIndexStorage() {
    m_connection->GetIndexStorageClause(m_sql);
}

} // namespace vandrel
