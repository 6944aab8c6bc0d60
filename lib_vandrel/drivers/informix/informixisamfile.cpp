/*
 * Supplies the Informix pieces of the SQL that the base ISAM file assembles. Most methods append
 * to the shared statement text m_sql, so their results depend on the base calling them at the
 * right place in the statement. The constructor reads UseHint and MSCharIndex once; a later change
 * of the configuration doesn't reach an open file.
 */
#include "lib_vandrel/drivers/informix/informixisamfile.h"

#include <cstdio>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"

namespace vandrel {

tInformixISAMFile::tInformixISAMFile(tInformixConnection *connection,
                                     std::unique_ptr<tTableDefinition> definition, tCommBuffer *buffer,
                                     uint32_t owner)
    : tISAMFile(connection, std::move(definition), buffer, owner) {
    if (connection->GetSettings().PreparedStmt)
        m_currentStmt.reset(connection->CreateStatement());
    m_useHint = connection->ConfigBool("UseHint", false);
    m_msCharIndex = connection->ConfigBool("MSCharIndex", false);
}

tInformixISAMFile::~tInformixISAMFile() = default;

tInformixConnection *tInformixISAMFile::InfConn() const {
    return static_cast<tInformixConnection *>(m_connection);
}

// pos counts from 1 and moves on as characters are taken, so on return it stands just past the
// last one copied. Copying ends at length or at a zero byte: O'Neil becomes O''Neil.
bool tInformixISAMFile::EscapeQuotes(tString &out, const char *value, int32_t length, int32_t &pos) {
    for (; pos <= length && value[pos - 1] != '\0'; ++pos) {
        if (value[pos - 1] == '\'')
            out += '\'';
        out += value[pos - 1];
    }
    return true;
}

// Informix refuses a line feed inside a quoted string (unless the server allows new lines there): a value
// holding one is written as a concatenation with CHR(10).
bool tInformixISAMFile::NeedsEscape(unsigned char c) {
    return c == '\n';
}

bool tInformixISAMFile::GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                                     bool escape) {
    return GetConcatenatedFieldData(fieldNo, out, image, pad, quote, escape);
}

void tInformixISAMFile::AddSelectPrefix(bool, bool) {
    if (!m_useHint)
        return;
    char text[32];
    std::snprintf(text, sizeof text, " FIRST %d ", static_cast<int>(GetPageSize()));
    m_sql += text;
}

void tInformixISAMFile::AddSelectHint(int32_t start) {
    // With no order in force there are no key columns to list.
    if (m_orderBy == nullptr && m_order <= 0)
        return;
    const tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr)
        return;
    // A negative start means the first key. The record-number and deletion columns are skipped:
    // for the keys BRANCH, CODE and the record number, a start of 1 adds only " ,CODE".
    for (int32_t i = start < 0 ? 0 : start; i < index->GetKeyCount(); ++i) {
        const int16_t key = index->GetKey(i);
        if (key == m_definition->GetRecnoPos() || key == m_definition->GetDeletedPos() ||
            key == m_definition->GetRecDelPos())
            continue;
        m_sql += " ,";
        m_sql += m_definition->GetField(key)->Name;
    }
}

// The number passed in isn't written; the marker has to be bound before the statement runs.
bool tInformixISAMFile::AddRecnoEquals(int64_t) {
    m_sql += " = ?";
    AddSelectSuffix();
    return true;
}

void tInformixISAMFile::AddCurrentRecnoCond() {
    m_sql += " = ?";
}

void tInformixISAMFile::AddIndexStorage() {
    InfConn()->GetIndexStorageClause(m_sql, m_definition->GetName());
}

} // namespace vandrel
