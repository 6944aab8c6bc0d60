// The view registry of the connection base: which views (QOR_VIEW) use a table.

#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"

namespace vandrel {

bool tDBConnection::TableHasView(const char *table, tStringList &views) {
    tString sql("SELECT VIEW_NAME from ");
    sql += GetOwner();
    sql += "QOR_VIEW where TABLE_NAME = ? GROUP BY VIEW_NAME ORDER BY VIEW_NAME";
    // The table's name as the registry writes it: with the catalogue owner prefix.
    tString name(GetCatalogOwner());
    name += table ? table : "";
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(name.c_str()), name.Length(), true));
    tAutoStatement statement(CreateStatement());
    if (statement.Get() &&
        statement->ExecuteWithParams(sql.c_str(), &params, "tDBConnection::TableHasView", true, false)) {
        while (statement->Fetch()) {
            tString view = statement->FieldAsString(0);
            view.Trim();
            views.Add(view.c_str());
        }
    }
    return views.Count() > 0;
}

} // namespace vandrel
