// The fetch loop of the drivers' catalogue reads, and their read of the highest record number.

#include "lib_vandrel/odbc/catalogrows.h"

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

bool EachCatalogueRow(tODBCStatement &statement, int16_t columns, const char *where, const char *table,
                      const std::function<bool()> &row) {
    if (statement.GetColumnCount() < columns) {
        statement.GetConnection()->RefuseAnswerShape(where, table);
        return false;
    }
    while (statement.Fetch())
        if (!row())
            return false;
    return statement.Drained();
}

int64_t ReadHighestRecno(tODBCStatement &statement, const char *prefix, const char *table,
                         const char *where) {
    tString sql("SELECT MAX(R_E_C_N_O_) FROM ");
    sql += prefix;
    sql += table;
    int64_t highest = 0;
    if (!statement.ExecDirect(sql.c_str(), where, true, false) || statement.GetColumnCount() < 1 ||
        !statement.Fetch() ||
        !statement.GetConnection()->TakeHighestRecno(statement.FieldAsDouble(0), highest, where, table,
                                                     "MAX(R_E_C_N_O_)"))
        return -1;
    return highest;
}

} // namespace vandrel
