// Query files of MySQL: the client's text run as it is (with its values bound when it has some) and served
// as a query file of the result's columns.

#include <memory>

#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlstatement.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

bool tMySQLConnection::IsQueryStatement(const char *sql) {
    if (sql == nullptr)
        return false;
    const char *p = sql;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '(')
        ++p;
    return *p != '#' && tODBCConnection::IsQueryStatement(sql);
}

const char *tMySQLConnection::ReadOnlyTextFault(const char *sql) {
    const bool named =
        SqlNamesAny(sql ? sql : "", GetSqlReadings(), "GET_LOCK RELEASE_LOCK RELEASE_ALL_LOCKS", "");
    return named ? "it calls a function that changes the session or reaches beyond it" : nullptr;
}

tQueryFile *tMySQLConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                           tBindParamList *params) {
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    return RunQueryFile(*this, std::unique_ptr<tStatement>(CreateStatement()), request, mode, sql,
                        std::move(ownedParams), "tMySQLConnection::GetQueryFile", "tMySQLConnection");
}

} // namespace vandrel
