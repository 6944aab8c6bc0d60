#pragma once

#include <cstdint>
#include <memory>

#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

class tMySQLConnection;

// The ISAM file of a MySQL connection: the ISAM file with MySQL's texts. A character value that holds a
// quote, a backslash or a byte below 32 is written as CONCAT('..',CHAR(n USING <charset>),'..'), so that the
// literal means the same bytes whatever the session's backslash rule and compares in the column's collation
// (a bare CHAR(n) would be binary); bytes above 125 stay in the quoted runs, which the connection's
// character set carries. Page selects end with LIMIT and the page size; the prepared current-record select
// binds its record number (" = ?"); row locks in the database are SELECT ... FOR UPDATE; the filter's
// contains operator becomes LOCATE (or the server's mscharindex function) and its substrings SUBSTRING
// (myisamfilter.cpp).
// Made by tMySQLConnection::CreateISAMFile; like every ISAM file, used by its session's thread only.
class tMySQLISAMFile : public tISAMFile {
public:
    // With PreparedStmt on, the current-record statement is made at once.
    tMySQLISAMFile(tMySQLConnection *connection, std::unique_ptr<tTableDefinition> definition,
                   tCommBuffer *buffer, uint32_t owner);
    ~tMySQLISAMFile() override;

    bool NeedsEscape(unsigned char c) override;
    bool GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                      bool escape) override;
    void AddLimit() override;
    void AddCurrentRecnoCond() override;
    bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) override;
    bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                         tFilterElement *length) override;
    bool GetDBLockQuery(tString &out, int64_t recno) override;

private:
    tMySQLConnection *MyConn() const;
};

} // namespace vandrel
