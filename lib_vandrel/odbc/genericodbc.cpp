#include "lib_vandrel/odbc/genericodbc.h"

#include <atomic>
#include <memory>

#include "lib_base/translate.h"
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

tGenericODBCConnection::~tGenericODBCConnection() {
    if (IsConnected())
        Disconnect();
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
    const int16_t count = statement.GetColumnCount();
    if (count <= 0)
        return nullptr;
    auto definition = std::make_unique<tTableDefinition>("", GetAlias());
    definition->SetFieldCapacity(count);
    for (int16_t i = 0; i < count; ++i) {
        const tColumnRecord &column = statement.GetColumn(i);
        char type = column.Kind;
        int32_t length = 0;
        int32_t decimals = 0;
        switch (type) {
        case 'C': {
            // The client sees the declared length; the wider buffer only carries the DBMS's multi-byte text.
            auto *odbc = dynamic_cast<tODBCStatement *>(&statement);
            int32_t declared = odbc != nullptr ? odbc->GetDeclaredChars(i) : 0;
            length = declared > 0 ? declared : column.Size - 1;
            break;
        }
        case 'J':
        case 'K':
            length = column.Size;
            break;
        case 'M':
            length = 10;
            break;
        case 'N':
            length = 15;
            decimals = 8;
            break;
        case 'R':
            length = 15;
            break;
        default: {
            tString text;
            text.sprintf(Tr("Column %i Unsupported field Type %c on field %s\n"), static_cast<int>(i),
                         type ? type : '?', column.Name);
            LogWarning(kQueryWhere, text.c_str());
            continue;
        }
        }
        definition->AddField(column.Name, type, length, decimals, true, true);
    }
    return definition;
}

tQueryFile *tGenericODBCConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                                 tBindParamList *params) {
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected())
        return nullptr;
    std::unique_ptr<tStatement> statement(CreateStatement());
    tDBSessionServices *session = GetDBServer();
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
    tQueryFileMaker maker = g_queryFileMaker.load();
    if (maker == nullptr) {
        SetError(-19, "tGenericConnection::GetQueryFile", Tr("Query files are not available.\n"), true);
        return nullptr;
    }
    return maker(this, definition.release(), request, mode, statement.release(), sql, ownedParams.release());
}

} // namespace vandrel
