// Query files of OpenEdge: the client's text run as it is (with its values bound when it has some) and
// served as a query file of the result's columns, or prepared to be bound and run later.

#include <memory>

#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

tQueryFile *tOpenEdgeConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                              tBindParamList *params) {
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    return RunQueryFile(*this, std::unique_ptr<tStatement>(CreateStatement()), request, mode, sql,
                        std::move(ownedParams), "tOpenEdgeConnection::GetQueryFile", "tOpenEdgeConnection");
}

tQueryFile *tOpenEdgeConnection::PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) {
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    std::unique_ptr<tStatement> statement(CreateStatement());
    if (!statement->Prepare(sql, "tOpenEdgeConnection::PrepareStmt"))
        return nullptr;
    auto definition = std::make_unique<tTableDefinition>("", GetAlias());
    return new tQueryFile(this, std::move(definition), request, static_cast<uint32_t>(mode),
                          std::move(statement), sql);
}

} // namespace vandrel
