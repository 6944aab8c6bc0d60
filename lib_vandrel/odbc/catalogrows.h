#pragma once

#include <cstdint>
#include <functional>

namespace vandrel {

class tODBCStatement;

// The rows of a catalogue query `statement` ran, each handed to `row` while it is the fetched one; `row` may
// refuse it (false, with its error recorded). False when the answer has fewer than `columns` columns
// (refused as an answer of another shape, naming `table`, under `where`), when a row was refused, or when
// the fetch stopped on an error before the end of the rows.
bool EachCatalogueRow(tODBCStatement &statement, int16_t columns, const char *where, const char *table,
                      const std::function<bool()> &row);

// The objects of a table a rebuild would not make again, as a catalogue query `statement` ran lists them
// (each row its name, then its kind: tUnkeptObject), refused before any DDL (RefuseUnkeptObjects): true when
// it lists none. The names keep their leading blanks where `keepLeadingBlanks` (the kind's quoted names may
// begin with one); false, with the error recorded, when the read failed.
bool RefuseUnkeptObjectRows(tODBCStatement &statement, const char *where, const char *table,
                            bool keepLeadingBlanks);

// The highest R_E_C_N_O_ of a table, read on `statement` by "SELECT MAX(R_E_C_N_O_) FROM <prefix><table>"
// (a checked name): 0 for an empty table, -1 when the read failed or its answer is no record number.
int64_t ReadHighestRecno(tODBCStatement &statement, const char *prefix, const char *table, const char *where);

} // namespace vandrel
