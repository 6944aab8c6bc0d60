/*
 * Supplies the MySQL wording for SQL that the base ISAM file assembles. Values and lock queries
 * are written to the caller's string, while the page limit and record condition are appended to
 * m_sql, so they depend on what the base has already put there. Values that need no special
 * treatment go back to the base class.
 */
#include "lib_vandrel/drivers/mysql/mysqlisamfile.h"

#include <cstdio>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"

namespace vandrel {

tMySQLISAMFile::tMySQLISAMFile(tMySQLConnection *connection, std::unique_ptr<tTableDefinition> definition,
                               tCommBuffer *buffer, uint32_t owner)
    : tISAMFile(connection, std::move(definition), buffer, owner) {
    if (connection->GetSettings().PreparedStmt)
        m_currentStmt.reset(connection->CreateStatement());
}

tMySQLISAMFile::~tMySQLISAMFile() = default;

tMySQLConnection *tMySQLISAMFile::MyConn() const {
    // The cast holds because the constructor accepts only a tMySQLConnection.
    return static_cast<tMySQLConnection *>(m_connection);
}

bool tMySQLISAMFile::NeedsEscape(unsigned char c) {
    return c < 32 || c == '\'' || c == '\\';
}

bool tMySQLISAMFile::GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                                  bool escape) {
    // A field number out of range appends nothing and still returns true.
    if (fieldNo < 0 || fieldNo >= m_definition->GetFieldCount())
        return true;
    const tField &field = *m_definition->GetField(fieldNo);
    int32_t end = 0;
    if (!quote || !escape || !CharNeedsEscape(field, image, end))
        return tISAMFile::GetFieldData(fieldNo, out, image, pad, quote, escape);
    const unsigned char *value = reinterpret_cast<const unsigned char *>(image + field.BufferOffset);
    const int32_t length = field.Length;

    // CONCAT('ab',CHAR(39 USING latin1),'cd'): every escaped byte between two quoted runs.
    char piece[80];
    out += "CONCAT(";
    // After each step a quoted run is open, so the closing "')" fits whatever came last. The value
    // a'b gives CONCAT('a',CHAR(39 USING latin1),'b'); a leading quote has no run to close, and a
    // trailing one leaves an empty '' at the end.
    for (int32_t i = 0; i < end; ++i) {
        if (NeedsEscape(value[i])) {
            std::snprintf(piece, sizeof piece, "%sCHAR(%u USING %s),'", i > 0 ? "'," : "",
                          static_cast<unsigned>(value[i]), MyConn()->GetCharset());
            out += piece;
        } else {
            if (i == 0)
                out += '\'';
            out += static_cast<char>(value[i]);
        }
    }
    if (pad && end < length) {
        out += "','";
        for (int32_t i = end; i < length; ++i)
            out += ' ';
    }
    out += "')";
    return true;
}

void tMySQLISAMFile::AddLimit() {
    if (GetPageSize() != 0) {
        char text[32];
        std::snprintf(text, sizeof text, " LIMIT %d", static_cast<int>(GetPageSize()));
        m_sql += text;
    }
    tISAMFile::AddLimit();
}

void tMySQLISAMFile::AddCurrentRecnoCond() {
    m_sql += " = ?";
}

// The row lock lasts until the transaction ends, so the query must run inside one; under
// autocommit the lock is gone at once.
bool tMySQLISAMFile::GetDBLockQuery(tString &out, int64_t recno) {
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
