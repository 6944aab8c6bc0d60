#pragma once

#include <memory>

#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

class tDBConnection;
class tStatement;

// The table definition of an executed query's result: one field per result column that a client record can
// carry, in column order, with an empty table name and the connection's alias as environment. 'C' takes the
// characters the column declares (else its buffer size less the NUL), 'J' and 'K' their size, 'M' 10, 'N' 15
// with 8 decimals, 'R' 15; a column of any other kind is left out with the warning "Column %i Unsupported
// field Type %c on field %s\n" under `origin`. Null when the statement has no result column.
std::unique_ptr<tTableDefinition> BuildResultDefinition(tDBConnection &connection, tStatement &statement,
                                                        const char *origin);

} // namespace vandrel
