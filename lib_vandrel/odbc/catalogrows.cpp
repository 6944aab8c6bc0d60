// The fetch loop of the drivers' catalogue reads, their reads of the objects a rebuild would not keep and of
// the highest record number.

#include "lib_vandrel/odbc/catalogrows.h"

#include <vector>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

bool EachCatalogueRow(tODBCStatement &statement, int16_t columns, const char *where, const char *table,
                      const std::function<bool()> &row) {
    // Tested before the first fetch, so that `row` can read its fields by index without checking
    // the answer's width itself.
    if (statement.GetColumnCount() < columns) {
        statement.GetConnection()->RefuseAnswerShape(where, table);
        return false;
    }
    while (statement.Fetch())
        if (!row())
            return false;
    // Fetch returns false both at the end and on an error; Drained tells the two apart, so a list
    // cut short is not taken for a complete one.
    return statement.Drained();
}

bool RefuseUnkeptObjectRows(tODBCStatement &statement, const char *where, const char *table,
                            bool keepLeadingBlanks) {
    std::vector<tUnkeptObject> found;
    return EachCatalogueRow(statement, 2, where, table,
                            [&] {
                                // The query gives name then kind, while the struct takes the kind
                                // first, hence the crossed indexes.
                                tUnkeptObject o{statement.FieldText(1), statement.FieldText(0)};
                                o.Kind.Trim();
                                // Trailing blanks are cut in both cases; only the leading ones
                                // depend on the flag.
                                if (keepLeadingBlanks)
                                    o.Name.TrimRight();
                                else
                                    o.Name.Trim();
                                found.push_back(o);
                                return true;
                            }) &&
           RefuseUnkeptObjects(*statement.GetConnection(), where, table, found);
}

int64_t ReadHighestRecno(tODBCStatement &statement, const char *prefix, const char *table,
                         const char *where) {
    tString sql("SELECT MAX(R_E_C_N_O_) FROM ");
    sql += prefix;
    sql += table;
    int64_t highest = 0;
    // The steps run in order and the first failure gives -1. An empty table still yields one row,
    // since MAX without grouping returns NULL there, so a missing row counts as a failed read.
    if (!statement.ExecDirect(sql.c_str(), where, true, false) || statement.GetColumnCount() < 1 ||
        !statement.Fetch() ||
        !statement.GetConnection()->TakeHighestRecno(statement.FieldAsDouble(0), highest, where, table,
                                                     "MAX(R_E_C_N_O_)"))
        return -1;
    return highest;
}

} // namespace vandrel
