// Query files of OpenEdge: the client's text run as it is (with its values bound when it has some) and
// served as a query file of the result's columns, or prepared to be bound and run later.

#include <memory>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/resultdef.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

tQueryFile *tOpenEdgeConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                              tBindParamList *params) {
    const char *where = "tOpenEdgeConnection::GetQueryFile";
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    std::unique_ptr<tStatement> statement(CreateStatement());
    tDBSessionServices *session = GetDBServer();
    if (session != nullptr && session->GetMemoInQuery())
        statement->SetMemoInQuery(true);
    const bool ok = ownedParams != nullptr
                        ? statement->ExecuteWithParams(sql, ownedParams.get(), where, true, true)
                        : statement->ExecDirect(sql, where, true, true);
    if (!ok)
        return nullptr;
    std::unique_ptr<tTableDefinition> definition = BuildResultDefinition(*this, *statement, where);
    if (!definition || definition->GetFieldCount() == 0) {
        tString text;
        text.sprintf(
            Translate("tOpenEdgeConnection", "Query does not return any supported column.\nQuery : %s\n"),
            sql);
        SetError(-19, where, text.c_str(), true);
        return nullptr;
    }
    return new tQueryFile(this, std::move(definition), request, static_cast<uint32_t>(mode),
                          std::move(statement), sql, std::move(ownedParams));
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
