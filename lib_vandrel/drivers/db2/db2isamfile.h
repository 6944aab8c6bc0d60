#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

class tDB2Connection;

// The ISAM file of a DB2 connection: the ISAM file with DB2's texts. A quote and every byte below 32 or
// above 125 in a character value is written as a CHR(n) piece joined to the quoted runs with ||; page
// selects end with FETCH FIRST n ROWS ONLY OPTIMIZE FOR n ROWS and FOR READ ONLY; a first page on an index
// gets a range condition on its first key field; the prepared current-record select binds its record number
// (" = ?"); CREATE INDEX allows reverse scans; the filter's contains operator becomes LOCATE, substrings
// SUBSTR and the xBase functions DB2's own (db2isamfilter.cpp). No row locks in the database.
// Made by tDB2Connection::CreateISAMFile; like every ISAM file, used by its session's thread only.
class tDB2ISAMFile : public tISAMFile {
public:
    // With PreparedStmt on, the current-record statement is made at once.
    tDB2ISAMFile(tDB2Connection *connection, std::unique_ptr<tTableDefinition> definition,
                 tCommBuffer *buffer, uint32_t owner);
    ~tDB2ISAMFile() override;

    void AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) override;
    bool GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                      bool escape) override;
    void AddSelectSuffix() override;
    void AddCurrentRecnoCond() override;
    void AddKeyWhereHook(int32_t partsUsed, tIndexDefinition *index, int32_t written, bool backward) override;
    void AddIndexStorage() override;
    bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) override;
    bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                         tFilterElement *length) override;
    bool TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                           tString &suffix) override;
    bool GetDBLockQuery(tString &, int64_t) override { return false; }
    bool LiteralClosesForEscape() override { return true; }

private:
    tDB2Connection *Db2Conn() const;
};

} // namespace vandrel
