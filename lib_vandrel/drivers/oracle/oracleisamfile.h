#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

class tOracleConnection;

// The ISAM file of an Oracle or Tibero connection: the ISAM file with Oracle's texts. Page selects carry the
// optimiser hints of the connection and of the table (FIRST_ROWS, INDEX_ASC/INDEX_DESC; none for
// AUDIT_TRAIL, none for a name that is not a plain name, so that no "*/" can end the comment early), or are
// wrapped in a rownum limit (UseHint 2); range conditions steer the optimiser to the current index; a
// character that cannot stand inside a literal is written as a CHR() join; the record number is bound as
// ":1" (OCI) or "?" (ODBC); row locks in the database are SELECT ... FOR UPDATE [WAIT n]; filters translate
// the contains operator to INSTR, substrings to SUBSTR and the xBase functions Oracle has.
// Made by tOracleConnection::CreateISAMFile; used by its session's thread only.
class tOracleISAMFile : public tISAMFile {
public:
    tOracleISAMFile(tOracleConnection *connection, std::unique_ptr<tTableDefinition> definition,
                    tCommBuffer *buffer, uint32_t owner);
    ~tOracleISAMFile() override;

    bool NeedsEscape(unsigned char c) override;
    void AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) override;
    bool LiteralClosesForEscape() override { return true; }
    void AddSelectPrefix(bool limit, bool ascending) override;
    void AddSelectSuffix() override;
    void AddLimit() override;
    bool AddRecnoEquals(int64_t recno) override;
    void AddCurrentRecnoCond() override;
    void AddKeyWhereHook(int32_t partsUsed, tIndexDefinition *index, int32_t written, bool backward) override;
    void AddIndexStorage() override;
    bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) override;
    bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                         tFilterElement *length) override;
    bool TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                           tString &suffix) override;
    bool GetDBLockQuery(tString &out, int64_t recno) override;
    bool SelectEndPage(bool backward) override;

    int32_t GetUseHint() const { return m_useHint; }
    bool GetIndexHint() const { return m_indexHint; }

private:
    tOracleConnection *OraConn() const;
    // The record-number marker of the connection's mode: ":1" over OCI, "?" over ODBC.
    const char *RecnoMarker() const;

    int32_t m_useHint = 1;
    bool m_indexHint = true;
};

} // namespace vandrel
