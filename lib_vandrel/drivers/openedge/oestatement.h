#pragma once

#include <cstdint>

#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

class tOpenEdgeConnection;

// A statement of an OpenEdge connection: an ODBC statement that writes one memo through a bound parameter of
// its memo kind (ExecParam: 10 bytes as LONGVARBINARY, 11 text as LONGVARCHAR) and reads one memo column
// whole (GetBlobData), in 65535-byte pieces when the driver gives no total; a binary column's bytes as they
// are held.
// Made by tOpenEdgeConnection::CreateStatement and owned by its caller; used by the session's thread only.
// Failures go through the connection's HandleError; a memo kind other than 10 or 11 is a programming error.
class tOpenEdgeStmt : public tODBCStatement {
public:
    explicit tOpenEdgeStmt(tOpenEdgeConnection *connection);
    ~tOpenEdgeStmt() override = default;

    // Prepares `sql` (one marker), binds the data as parameter 1 and executes; the statement stays open
    // after a success.
    bool ExecParam(const char *sql, void *data, int32_t length, int32_t type) override;
    // The whole value of a column of the fetched row; a text value counts one NUL after its characters, a
    // NULL is empty. The length of `out` on entry sizes the first read.
    bool GetBlobData(int32_t column, tString &out) override;
};

} // namespace vandrel
