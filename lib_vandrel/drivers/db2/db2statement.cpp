/*
 * Runs a statement whose text values are first turned into a temporary parameter list, in marker
 * order, and then handed to the shared ODBC execution.
 */
#include "lib_vandrel/drivers/db2/db2statement.h"

#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/drivers/db2/db2connection.h"

namespace vandrel {

tDB2Stmt::tDB2Stmt(tDB2Connection *connection) : tODBCStatement(connection) {}

bool tDB2Stmt::ExecTextParams(const char *sql, const std::vector<std::string> &values, const char *where,
                              bool report, bool emptyAsText) {
    tBindParamList params;
    for (const std::string &value : values) {
        auto *param =
            new tBindParam('C', const_cast<char *>(value.c_str()), static_cast<int32_t>(value.size()), false);
        // The indicator carries the length, so 0 sends an empty text where a NULL would otherwise
        // be bound.
        if (emptyAsText && value.empty())
            *param->GetIndicatorPtr() = 0;
        params.Add(param);
    }
    return ExecuteWithParams(sql, &params, where, report, false);
}

} // namespace vandrel
