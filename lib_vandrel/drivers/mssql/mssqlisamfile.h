#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

class tMSSQLConnection;

// The ISAM file of an MSSQL connection: the ISAM file with SQL Server's texts. A character that cannot stand
// in a quoted literal (below 32, above 125, a quote) is written as CHAR(n) joined to the quoted runs with
// "+"; page selects begin with TOP and the page size; the prepared current-record select binds its record
// number
// (" = ?"); indexes get the connection's storage clause; the filter's contains operator becomes CHARINDEX,
// its substrings SUBSTRING, and its functions SQL Server's; row locks in the database are SELECT ... WITH
// (UPDLOCK), which needs MARS (without it UseLockInDB is switched off for the connection, with one warning).
// Made by tMSSQLConnection::CreateISAMFile; like every ISAM file, used by its session's thread only.
class tMSSQLISAMFile : public tISAMFile {
public:
    // With PreparedStmt on, the current-record statement is made at once.
    tMSSQLISAMFile(tMSSQLConnection *connection, std::unique_ptr<tTableDefinition> definition,
                   tCommBuffer *buffer, uint32_t owner);
    ~tMSSQLISAMFile() override;

    void AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) override;
    bool LiteralClosesForEscape() override { return true; }
    void AddSelectPrefix(bool limit, bool ascending) override;
    void AddCurrentRecnoCond() override;
    void AddIndexStorage() override;
    bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) override;
    bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                         tFilterElement *length) override;
    bool TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                           tString &suffix) override;
    bool GetDBLockQuery(tString &out, int64_t recno) override;

private:
    tMSSQLConnection *MsConn() const;
};

} // namespace vandrel
