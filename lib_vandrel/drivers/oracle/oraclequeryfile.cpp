// Query files of Oracle: the client's text run as it is (the server has turned its "?" markers into :n
// through ConvertParamMarkers; its values are bound when it has some) and served as a query file of the
// result's columns. The server's kind test has refused what is no query before this runs.

#include <memory>

#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

tQueryFile *tOracleConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                            tBindParamList *params) {
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    return RunQueryFile(*this, std::unique_ptr<tStatement>(CreateStatement()), request, mode, sql,
                        std::move(ownedParams), "tOracleConnection::GetQueryFile", "tOracleConnection");
}

tQueryFile *tOracleConnection::PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) {
    const char *where = "tOracleConnection::PrepareStmt";
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    tString text(sql);
    text.TrimRight();
    text.TrimLeft();
    // The server does not number the markers of a prepared text: OCI wants :1, :2, ...
    ConvertParamMarkers(text);
    std::unique_ptr<tStatement> statement(CreateStatement());
    if (!statement->Prepare(text.c_str(), where))
        return nullptr;
    auto definition = std::make_unique<tTableDefinition>("", GetAlias());
    return new tQueryFile(this, std::move(definition), request, static_cast<uint32_t>(mode),
                          std::move(statement), text.c_str());
}

} // namespace vandrel
