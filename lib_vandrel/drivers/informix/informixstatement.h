#pragma once

#include <string>
#include <vector>

#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

class tInformixConnection;

// A statement of an Informix connection: an ODBC statement whose fetch pads every character column with
// blanks to its declared width (a NULL character column reads as blanks), and that runs catalogue queries
// with their values bound as text (ExecTextParams).
// Made by tInformixConnection::CreateStatement and owned by its caller; used by the session's thread only.
// Failures go through the connection's HandleError.
class tInformixStmt : public tODBCStatement {
public:
    explicit tInformixStmt(tInformixConnection *connection);
    ~tInformixStmt() override = default;

    bool Fetch() override;
    // Describes the procedure from sysproccolumns (its name bound), calls "{ call name(?,...)}" with a
    // marker per input (kind 1 or 2, bound by its marker's number) and returns the first row of the result
    // as output fields. 0, or -21 (nothing sent for a name that is no plain name).
    int16_t SPExec(const char *procedure, const char *owner, tDATAFieldList *input,
                   tDATAFieldList *output) override;

    // Executes `sql` with each value bound as a character parameter in marker order; an empty value binds an
    // empty text, not NULL. False on failure, reported unless `report` is off.
    // Passes over the result sets after the procedure's first (the connection serves nothing else while they
    // wait); 0.
    int16_t DrainResults();

    bool ExecTextParams(const char *sql, const std::vector<std::string> &values, const char *where,
                        bool report = true);

    // A list with a memo goes row by row on one prepared text: each field has a buffer bound once, a memo's
    // grown (and bound again) when a longer value comes; an empty memo is sent as NULL. Lists without a memo
    // are the ODBC layer's array execution. The statement is closed afterwards, on failure too.
    bool ExecArrayFromStream(const char *sql, const char *where, tArray<tField> &fields, TMemoryStream &data,
                             int32_t rows, bool generateRecnos, int64_t firstRecno) override;
};

} // namespace vandrel
