/*
 * Implements a connection that runs SQL through the driver manager and turns results into query
 * files. The registered factory creates the connection, Connect allocates the handles before the
 * base class connects, and GetQueryFile executes a statement, derives a table definition from it
 * and passes both to a maker callback. That callback sits in one process-wide atomic shared by the
 * connections and has to be installed before the first query.
 */
#include "lib_vandrel/odbc/genericodbc.h"

#include <atomic>
#include <memory>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/dbconn/resultdef.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tGenericODBCConnection", text);
}

std::atomic<tQueryFileMaker> g_queryFileMaker{nullptr};

constexpr const char *kQueryWhere = "tGenericODBCConnection::GetQueryFile";

} // namespace

tGenericODBCConnection::tGenericODBCConnection(const char *dbmsName, const char *alias, const char *user,
                                               const char *password)
    : tODBCConnection(dbmsName, alias, user, password, nullptr) {
    Settings().IsamConnection = false;
}

// Disconnects here, while this class's part of the object still exists; in a base destructor,
// virtual calls would no longer reach its overrides.
tGenericODBCConnection::~tGenericODBCConnection() {
    if (IsConnected())
        Disconnect();
}

void RegisterGenericODBCDriver() {
    RegisterDriver("ODBC", {[](const char *dbms, const char *alias, const char *user, const char *password) {
                       return std::unique_ptr<tDBConnection>(
                           std::make_unique<tGenericODBCConnection>(dbms, alias, user, password));
                   }});
}

void tGenericODBCConnection::SetQueryFileMaker(tQueryFileMaker maker) {
    g_queryFileMaker.store(maker);
}

tStatement *tGenericODBCConnection::CreateStatement() {
    return new tODBCStatement(this);
}

bool tGenericODBCConnection::Connect() {
    if (!AllocHandles())
        return false;
    return tODBCConnection::Connect();
}

std::unique_ptr<tTableDefinition> tGenericODBCConnection::BuildQueryDefinition(tStatement &statement) {
    return BuildResultDefinition(*this, statement, kQueryWhere);
}

tQueryFile *tGenericODBCConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                                 tBindParamList *params) {
    // Takes ownership first, so that the early returns below free the parameter list too.
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected())
        return nullptr;
    std::unique_ptr<tStatement> statement(CreateStatement());
    tDBSessionServices *session = GetDBServer();
    // Either the session or the configuration can switch memos on; the session may be null. The
    // flag is set before the statement executes.
    if ((session != nullptr && session->GetMemoInQuery()) ||
        GetConfigBool(GetDBMSName(), GetAlias(), "MemoInQuery", false))
        statement->SetMemoInQuery(true);

    bool ok;
    if (ownedParams != nullptr)
        ok = statement->ExecuteWithParams(sql, ownedParams.get(), kQueryWhere, true, true);
    else
        ok = statement->ExecDirect(sql, kQueryWhere, true, true);
    if (!ok)
        return nullptr;

    if (statement->GetColumnCount() <= 0) {
        tString text;
        text.sprintf(Tr("Query does not return any supported column.\nQuery : %s\n"), sql);
        SetError(-19, "tGenericConnection::GetQueryFile", text.c_str(), true);
        return nullptr;
    }
    std::unique_ptr<tTableDefinition> definition = BuildQueryDefinition(*statement);
    // Looked up after the statement has run, so a missing maker yields -19 although the SQL was
    // executed.
    tQueryFileMaker maker = g_queryFileMaker.load();
    if (maker == nullptr) {
        SetError(-19, "tGenericConnection::GetQueryFile", Tr("Query files are not available.\n"), true);
        return nullptr;
    }
    return maker(this, definition.release(), request, mode, statement.release(), sql, ownedParams.release());
}

} // namespace vandrel
