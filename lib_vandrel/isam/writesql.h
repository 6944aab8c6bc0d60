#pragma once

#include <cstdint>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/bindparam.h"

namespace vandrel {

class tDBConnection;
class tStatement;
class tTableDefinition;

// Small pieces the record writers of the ISAM file share (inserts, updates, deletes, memos).

// Appends recno in decimal.
void AppendRecnoText(tString &out, int64_t recno);
// Runs the text on the statement: with its parameters when params is given, else directly.
bool RunWriteSQL(tStatement &statement, const tString &sql, tBindParamList *params, const char *source,
                 bool log);
// Records an error whose text is format filled with the table and the record number.
void SetRecnoError(tDBConnection &connection, int32_t code, const char *source, const char *format,
                   const char *table, int64_t recno);
// A field an insert or update writes from the record image: registered, not a memo, not a control column.
bool IsWrittenField(const tTableDefinition &def, int32_t number);

} // namespace vandrel
